#!/usr/bin/env bash
# The example product (examples/wix/addline-example.wxs) as the kit's reader
# builds it, with the unpacked kit's wix/addline.wxs, wix/wixl-build.py and
# bin/addline.dll, run by Wine's msiexec on another application's file:
# installed with the file named on the command line, the file is
# examples/example-installed.ini byte for byte; repaired without it (the
# package remembers the file), it stays so; uninstalled, it is
# examples/example.ini again and the product's keys are gone; the same with
# rollback disabled, and then into a file that holds the line already,
# which leaves no key behind.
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
  wine_run msiexec "$@" /qn /l*v "$(windows_path "$work/msiexec.log")" >&2 || s=$?
  grep -a '^AddLine' "$work/msiexec.log" >&2 || true
  [ "$s" -eq 0 ] || fail "msiexec $* exited with $s"
}
no_keys() {
  ! wine_run reg query 'HKLM\Software\addline' >/dev/null 2>&1 || fail "HKLM\\Software\\addline is left $1"
  ! wine_run reg query 'HKLM\Software\addline example' >/dev/null 2>&1 ||
    fail "HKLM\\Software\\addline example is left $1"
}
# The file is not at the default place: only the command line of the
# installation names it.
conffile='CONFFILE=C:\addline-msi-example\demo.ini'

run_msiexec /i "$(windows_path "$package")" "$conffile"
cmp "$conf" "$examples/example-installed.ini" || fail "demo.ini after install: $(cat -A "$conf")"
run_msiexec /i "$(windows_path "$package")" REINSTALL=ALL REINSTALLMODE=omus
grep -aqF 'inserting "port2=9090" into "C:\addline-msi-example\demo.ini"' "$work/msiexec.log" &&
  ! grep -aqF 'its File is' "$work/msiexec.log" ||
  fail "the package did not remember the file that the installation was given"
cmp "$conf" "$examples/example-installed.ini" || fail "demo.ini after repair: $(cat -A "$conf")"
run_msiexec /x "$(windows_path "$package")"
cmp "$conf" "$examples/example.ini" || fail "demo.ini after uninstall: $(cat -A "$conf")"
no_keys "after the uninstallation"

# With rollback disabled nothing is journaled, and nothing is left either.
run_msiexec /i "$(windows_path "$package")" "$conffile" DISABLEROLLBACK=1
cmp "$conf" "$examples/example-installed.ini" || fail "demo.ini after install without rollback: $(cat -A "$conf")"
! grep -aq 'AddLineRollback' "$work/msiexec.log" || fail "a rollback action was scheduled with rollback disabled"
run_msiexec /x "$(windows_path "$package")" DISABLEROLLBACK=1
cmp "$conf" "$examples/example.ini" || fail "demo.ini after uninstall without rollback: $(cat -A "$conf")"
no_keys "after the uninstallation without rollback"
# A file that holds the line already gets no second copy and no record, and
# the actions leave no key of their own.
cp "$examples/example-installed.ini" "$conf"
run_msiexec /i "$(windows_path "$package")" "$conffile" DISABLEROLLBACK=1
grep -aqF 'holds the line already' "$work/msiexec.log" || fail "the line was inserted again"
! wine_run reg query 'HKLM\Software\addline' >/dev/null 2>&1 ||
  fail "HKLM\\Software\\addline is left by an installation that changed nothing"
run_msiexec /x "$(windows_path "$package")" DISABLEROLLBACK=1
cmp "$conf" "$examples/example-installed.ini" || fail "the line that the file held before went: $(cat -A "$conf")"
no_keys "after an installation that changed nothing"
rm -rf "$(dirname "$conf")"
echo "ok"
