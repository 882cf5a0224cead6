"""Configuration files in the shapes that Debian's packages install them in
(openssh-server's sshd_config, sudo's sudoers, php's php.ini, mariadb's
my.cnf, a systemd service), cut down to what the tests edit, and the
programs that read them, where this machine has them."""
import os
import shutil
import subprocess

SSHD_CONFIG = b"""\
# This is the sshd server system-wide configuration file.  See
# sshd_config(5) for more information.

# The strategy used for options in the default sshd_config shipped with
# OpenSSH is to specify options with their default value where
# possible, but leave them commented.  Uncommented options override the
# default value.

#Port 22
#AddressFamily any
#ListenAddress 0.0.0.0

# Authentication:

#LoginGraceTime 2m
#PermitRootLogin prohibit-password
#StrictModes yes
#MaxAuthTries 6

#PubkeyAuthentication yes

# To disable tunneled clear text passwords, change to no here!
#PasswordAuthentication yes
#PermitEmptyPasswords no

KbdInteractiveAuthentication no

UsePAM yes

X11Forwarding yes
PrintMotd no

# Allow client to pass locale environment variables
AcceptEnv LANG LC_*

# override default of no subsystems
Subsystem\tsftp\t/usr/lib/openssh/sftp-server

# Example of overriding settings on a per-user basis
#Match User anoncvs
#\tX11Forwarding no
#\tAllowTcpForwarding no
"""

SUDOERS = b"""\
#
# This file MUST be edited with the 'visudo' command as root.
#
# See the man page for details on how to write a sudoers file.
#
Defaults\tenv_reset
Defaults\tmail_badpass
Defaults\tsecure_path="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

# Host alias specification

# User alias specification

# Cmnd alias specification

# User privilege specification
root\tALL=(ALL:ALL) ALL

# Allow members of group sudo to execute any command
%sudo\tALL=(ALL:ALL) ALL
"""

PHP_INI = b"""\
[PHP]

;;;;;;;;;;;;;;;;;;;
; About php.ini   ;
;;;;;;;;;;;;;;;;;;;
; PHP's initialization file, generally called php.ini, is responsible for
; configuring many of the aspects of PHP's behavior.

; Default Value: Off
; Development Value: Off
; Production Value: Off
short_open_tag = Off

; Maximum amount of memory a script may consume
; https://php.net/memory-limit
memory_limit = 128M

;extension=bz2
;extension=curl
extension=mbstring

[CLI Server]
; Whether the CLI web server uses ANSI color coding in its terminal output.
cli_server.color = On

[Date]
; Defines the default timezone used by the date functions
; https://php.net/date.timezone
;date.timezone =

[mail function]
; For Win32 only.
SMTP = localhost
smtp_port = 25
"""

MY_CNF = b"""\
# The MariaDB configuration file
#
# The MariaDB/MySQL tools read configuration files in the following order:
# 0. "/etc/mysql/my.cnf" symlinks to this file, reason why all the rest is read.
# 1. "/etc/mysql/mariadb.cnf" (this file) to set global defaults,

[client-server]
# Port or socket location where to connect
# port = 3306
socket = /run/mysqld/mysqld.sock

[mysqld]
#
# * Basic Settings
#
user                    = mysql
pid-file                = /run/mysqld/mysqld.pid
basedir                 = /usr
#datadir                 = /var/lib/mysql
#tmpdir                  = /tmp

# Instead of skip-networking the default is now to listen only on
# localhost which is more compatible and is not less secure.
bind-address            = 127.0.0.1

#
# * Fine Tuning
#
#key_buffer_size        = 128M
#max_allowed_packet     = 1G
#max_connections        = 100

[mysqldump]
quick
quote-names
max_allowed_packet      = 16M
"""

# A service whose ExecStart= goes on over a continuation line that starts
# with '[' after its blanks, as shell tests do.
SYSTEMD_UNIT = b"""\
[Unit]
Description=Example application
After=network.target

[Service]
Type=simple
ExecStartPre=/bin/sh -c 'mkdir -p /run/app; \\
  [ -w /run/app ] && echo ready'
ExecStart=/bin/true
# Restart=on-failure

[Install]
WantedBy=multi-user.target
"""


def sshd_settings(test, path):
    """The settings that sshd reads from `path` (sshd -T, with a host key of
    the test's own and sshd's run directory in a mount namespace of its
    own), as a dict of lower-case keyword to value; skips the test where
    that cannot run."""
    sshd = "/usr/sbin/sshd"
    if os.geteuid() != 0 or not os.path.exists(sshd) or not shutil.which(
            "unshare") or not shutil.which("ssh-keygen"):
        test.skipTest("needs root, sshd, unshare and ssh-keygen")
    key = os.path.join(os.path.dirname(path), "host_key")
    if not os.path.exists(key):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                        key], check=True, capture_output=True)
    run = subprocess.run(
        ["unshare", "-m", "sh", "-c",
         "mount -t tmpfs none /run && mkdir /run/sshd && exec \"$0\" -T -f "
         "\"$1\" -h \"$2\"", sshd, path, key], capture_output=True)
    if run.returncode != 0 and b"mount" in run.stderr:
        test.skipTest("no mount namespace here: " + run.stderr.decode())
    test.assertEqual(run.returncode, 0, run.stderr)
    settings = {}
    for line in run.stdout.decode().splitlines():
        keyword, _, value = line.partition(" ")
        settings.setdefault(keyword, value)
    return settings


def systemd_verify(test, path):
    """systemd-analyze verify on a unit file: its exit status and messages;
    skips the test where it cannot run here."""
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        test.skipTest("systemd-analyze is not installed")
    run = subprocess.run([analyze, "verify", path], capture_output=True)
    if b"Failed to initialize manager" in run.stderr or (
            b"Failed to" in run.stderr and b"bus" in run.stderr):
        test.skipTest("systemd-analyze cannot run here: " +
                      run.stderr.decode())
    return run.returncode, run.stderr.decode()


def visudo_check(test, path):
    """visudo -cf on a sudoers file: its exit status and messages."""
    visudo = shutil.which("visudo") or "/usr/sbin/visudo"
    if not os.path.exists(visudo):
        test.skipTest("visudo is not installed")
    run = subprocess.run([visudo, "-cf", path], capture_output=True)
    return run.returncode, (run.stdout + run.stderr).decode()
