#!/usr/bin/env bash
# One host of the fleet, run by unshare in a mount namespace of its own:
# a private /srv filled from HOST_DIR/srv, private /run and /tmp, and
# overlays on /etc, /usr and /var, so that what the host installs and
# writes stays in the namespace and goes with it. Then its sshd, in the
# foreground, with the config, host key and authorized key in HOST_DIR/ssh.
# usage: host.sh HOST_DIR
set -euo pipefail
from=$1

mount -t tmpfs -o mode=0755 fleet-srv /srv
cp -a "$from/srv/." /srv/
mkdir -m 0700 /srv/fleet /srv/fleet/ssh
cp "$from"/ssh/* /srv/fleet/ssh/
for dir in etc usr var; do
  layer=/srv/fleet/layers/$dir
  mkdir -p "$layer/upper" "$layer/work"
  mount -t overlay "fleet-$dir" -o "lowerdir=/$dir,upperdir=$layer/upper,workdir=$layer/work" "/$dir"
done
mount -t tmpfs -o mode=0755 fleet-run /run
mkdir -m 0755 /run/sshd
mount -t tmpfs -o mode=1777 fleet-tmp /tmp
exec /usr/sbin/sshd -D -e -f /srv/fleet/ssh/sshd_config
