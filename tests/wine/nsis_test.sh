#!/usr/bin/env bash
# A real installer as a client: builds the NSIS example against the built
# DLL, runs it silently under Wine, then checks the installed file and the
# change-log record in the registry.
# usage: nsis_test.sh makensis addline-example.nsi addline.dll WORKDIR
set -euo pipefail
makensis=$1 script=$2 dll=$3 work=$4
. "$(dirname "$0")/wine_util.sh"
rm -rf "$work" && mkdir -p "$work"

"$makensis" -V2 -DADDLINE_DLL="$dll" -DOUTFILE="$work/addline-example-setup.exe" "$script"

instdir='C:\addline-nsis-test'
status=0
wine_run "$work/addline-example-setup.exe" /S "/D=$instdir" || status=$?
[ "$status" -eq 0 ] || fail "the installer exited with $status"

installed="$WINEPREFIX/drive_c/addline-nsis-test/example.ini"
expected=$(printf '; Example configuration\r\n[General]\r\nname=demo\r\n; port=80\r\nport=8080\r\nport2=9090\r\n\r\n[Paths]\r\nbin=C:\\demo\\bin\r\n' | hex)
[ "$(hex "$installed")" = "$expected" ] || fail "installed example.ini: $(cat -A "$installed")"
[ ! -e "$installed.temp" ] || fail "temporary file left behind"

# One record: path, line, section begin, section end, comment marker.
record=$(counted_hex "$instdir\\example.ini")$(counted_hex 'port2=9090')$(counted_hex '[General]')$(counted_hex '[')$(counted_hex ';')
query=$(wine_run reg query 'HKLM\Software\addline example' /v ChangeLog | tr -d '\r')
echo "$query"
value=$(awk '$1 == "ChangeLog" && $2 == "REG_BINARY" {print tolower($3)}' <<<"$query")
[ "$value" = "$record" ] || fail "change log is '$value', expected '$record'"
echo "ok"
