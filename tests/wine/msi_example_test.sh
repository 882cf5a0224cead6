#!/usr/bin/env bash
# The example product (examples/wix/addline-example.wxs) as the kit's reader
# builds it, with the unpacked kit's wix/addline.wxs, wix/wixl-build.py and
# bin/addline.dll, run by Wine's msiexec on another application's file:
# installed, the file is examples/example-installed.ini byte for byte;
# repaired, it stays so; uninstalled, it is examples/example.ini again and
# the product's keys are gone; the same with rollback disabled.
# usage: msi_example_test.sh addline-example.wxs KITDIR EXAMPLESDIR WORKDIR
set -euo pipefail
product=$1 kit=$2 examples=$3 work=$4
. "$(dirname "$0")/wine_util.sh"
rm -rf "$work" && mkdir -p "$work"

package="$work/addline-example.msi"
python3 "$kit/wix/wixl-build.py" -D AddLineDll="$kit/bin/addline.dll" -o "$package" \
  "$product" "$kit/wix/addline.wxs"

conf="$WINEPREFIX/drive_c/addline-msi-example/demo.ini"
rm -rf "$(dirname "$conf")" && mkdir -p "$(dirname "$conf")"
cp "$examples/example.ini" "$conf"
run_msiexec() {
  local s=0
  wine_run msiexec "$@" 'CONFFILE=C:\addline-msi-example\demo.ini' /qn \
    /l*v "$(windows_path "$work/msiexec.log")" >&2 || s=$?
  grep -a '^AddLine' "$work/msiexec.log" >&2 || true
  [ "$s" -eq 0 ] || fail "msiexec $* exited with $s"
}

run_msiexec /i "$(windows_path "$package")"
cmp "$conf" "$examples/example-installed.ini" || fail "demo.ini after install: $(cat -A "$conf")"
run_msiexec /i "$(windows_path "$package")" REINSTALL=ALL REINSTALLMODE=omus
cmp "$conf" "$examples/example-installed.ini" || fail "demo.ini after repair: $(cat -A "$conf")"
run_msiexec /x "$(windows_path "$package")"
cmp "$conf" "$examples/example.ini" || fail "demo.ini after uninstall: $(cat -A "$conf")"
! wine_run reg query 'HKLM\Software\addline' >/dev/null 2>&1 || fail "HKLM\\Software\\addline is left"

# With rollback disabled nothing is journaled, and nothing is left either.
run_msiexec /i "$(windows_path "$package")" DISABLEROLLBACK=1
cmp "$conf" "$examples/example-installed.ini" || fail "demo.ini after install without rollback: $(cat -A "$conf")"
! grep -aq 'AddLineRollback' "$work/msiexec.log" || fail "a rollback action was scheduled with rollback disabled"
run_msiexec /x "$(windows_path "$package")" DISABLEROLLBACK=1
cmp "$conf" "$examples/example.ini" || fail "demo.ini after uninstall without rollback: $(cat -A "$conf")"
! wine_run reg query 'HKLM\Software\addline' >/dev/null 2>&1 || fail "HKLM\\Software\\addline is left without rollback"
rm -rf "$(dirname "$conf")"
echo "ok"
