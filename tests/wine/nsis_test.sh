#!/usr/bin/env bash
# A real installer as a client: builds the NSIS example against the built
# DLL and tool, runs it silently under Wine on another application's
# configuration file, checks the file and the change-log record, then runs
# the uninstaller and checks that the file is byte for byte its original and
# the change log is gone. Also: an uninstall after the line was taken out by
# hand reports the tool's exit status, and without the file nothing installs.
# usage: nsis_test.sh makensis addline-example.nsi addline.dll addline.exe example.ini WORKDIR
set -euo pipefail
makensis=$1 script=$2 dll=$3 tool=$4 example=$5 work=$6
. "$(dirname "$0")/wine_util.sh"
rm -rf "$work" && mkdir -p "$work"

instdir='C:\addline-nsis-test'
installed="$WINEPREFIX/drive_c/addline-nsis-test"
conf_win='C:\addline-nsis-test-app\app.ini'
conf="$WINEPREFIX/drive_c/addline-nsis-test-app/app.ini"
setup="$work/addline-example-setup.exe"

"$makensis" -V2 -DADDLINE_DLL="$dll" -DADDLINE_EXE="$tool" -DCONF_FILE="$conf_win" \
  -DOUTFILE="$setup" "$script"

# Runs a program, prints its exit status.
status_of() { local s=0; wine_run "$@" >&2 || s=$?; echo "$s"; }
install() { status_of "$setup" /S "/D=$instdir"; }
# _?= makes the uninstaller run from where it is, so that this waits for it.
uninstall() { status_of "$installed/uninstall.exe" /S "_?=$instdir"; }
log_key_exists() { wine_run reg query 'HKLM\Software\addline example' >/dev/null 2>&1; }

# The other application's file, as its own installer left it.
rm -rf "$installed" "$(dirname "$conf")" && mkdir -p "$(dirname "$conf")"
cp "$example" "$conf"

# Without the file there is nothing to extend, and nothing is installed.
mv "$conf" "$conf.away"
status=$(install)
[ "$status" -eq 2 ] || fail "installer without the configuration file exited with $status, not 2"
[ ! -e "$installed" ] || fail "installer without the configuration file installed $(ls "$installed")"
! log_key_exists || fail "installer without the configuration file created the change log key"
mv "$conf.away" "$conf"

status=$(install)
[ "$status" -eq 0 ] || fail "the installer exited with $status"
for f in addline.exe addline.dll uninstall.exe; do
  [ -f "$installed/$f" ] || fail "$f not installed"
done
expected=$(printf '; Example configuration\r\n[General]\r\nname=demo\r\n; port=80\r\nport=8080\r\nport2=9090\r\n\r\n[Paths]\r\nbin=C:\\demo\\bin\r\n' | hex)
[ "$(hex "$conf")" = "$expected" ] || fail "app.ini after install: $(cat -A "$conf")"
[ ! -e "$conf.temp" ] || fail "temporary file left behind"

# One record: path, line, section begin, section end, comment marker.
record=$(counted_hex "$conf_win")$(counted_hex 'port2=9090')$(counted_hex '[General]')$(counted_hex '[')$(counted_hex ';')
query=$(wine_run reg query 'HKLM\Software\addline example' /v ChangeLog | tr -d '\r')
echo "$query"
value=$(awk '$1 == "ChangeLog" && $2 == "REG_BINARY" {print tolower($3)}' <<<"$query")
[ "$value" = "$record" ] || fail "change log is '$value', expected '$record'"

status=$(uninstall)
[ "$status" -eq 0 ] || fail "the uninstaller exited with $status"
cmp "$conf" "$example" || fail "app.ini after uninstall: $(cat -A "$conf")"
[ ! -e "$conf.temp" ] || fail "temporary file left behind by the uninstaller"
! log_key_exists || fail "change log key left behind"
# An uninstaller run with _?= cannot delete itself, nor so its directory.
[ "$(ls "$installed")" = uninstall.exe ] || fail "left in the install directory: $(ls "$installed")"
rm -rf "$installed"

# The line taken out by hand: undo exits with 7, the uninstaller passes that
# on, leaves the file alone and still removes the tool and the change log.
status=$(install)
[ "$status" -eq 0 ] || fail "the second installer exited with $status"
cp "$example" "$conf"
status=$(uninstall)
[ "$status" -eq 7 ] || fail "uninstall of a line removed by hand exited with $status, not 7"
cmp "$conf" "$example" || fail "app.ini after the failed undo: $(cat -A "$conf")"
! log_key_exists || fail "change log key left behind after the failed undo"
[ "$(ls "$installed")" = uninstall.exe ] || fail "left in the install directory: $(ls "$installed")"
rm -rf "$installed"
echo "ok"
