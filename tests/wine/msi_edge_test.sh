#!/usr/bin/env bash
# addline's Windows Installer custom actions where an installer author's
# package goes wrong or outlives its components (msi/edge-product.wxs, and
# msi/edge-other.wxs, which shares a component with it), run by Wine's
# msiexec (after wixl-build.py refused a source that wixl cannot build): a
# marker whose bracket is not escaped; a file and a line that hold brackets
# and braces, in the log as they are; a repair without the file's and the
# line's properties of the installation's command line; the uninstallation of the whole
# product with a component whose condition is false now, one that the other
# product keeps, a permanent one (whose row relies on another row's copy of
# its line), a file that became a directory and a row
# whose component the package does not have. Every time the files byte for
# byte and the product's records.
# usage: msi_edge_test.sh wixl-build.py addline.wxs edge-product.wxs
#                         edge-other.wxs addline.dll addline.exe example.ini WORKDIR
set -euo pipefail
build=$1 fragment=$2 product=$3 other=$4 dll=$5 tool=$6 example=$7 work=$8
. "$(dirname "$0")/wine_util.sh"
rm -rf "$work" && mkdir -p "$work"

package="$work/edge.msi" other_package="$work/other.msi"
# wixl writes text beyond ASCII wrongly, or crashes on it, whatever the
# Codepage: wixl-build.py refuses such a source before wixl runs, and says
# where the text is.
python3 -c '
import sys
text = open(sys.argv[1], encoding="utf-8").read()
open(sys.argv[2], "w", encoding="utf-8").write(text.replace("default.ini", "\u5f20\u4e09.ini"))' \
  "$product" "$work/beyond-ascii.wxs"
! python3 "$build" -D AddLineDll="$dll" -o "$work/beyond-ascii.msi" "$work/beyond-ascii.wxs" \
  "$fragment" 2>"$work/beyond-ascii.err" || fail "wixl-build.py took a Property beyond ASCII"
grep -qF 'Property Value="C:\addline-msi-edge\张三.ini" holds text beyond ASCII' "$work/beyond-ascii.err" ||
  fail "wixl-build.py said: $(cat "$work/beyond-ascii.err")"
[ ! -e "$work/beyond-ascii.msi" ] || fail "wixl-build.py wrote a package beyond ASCII"
python3 "$build" -D AddLineDll="$dll" -o "$package" "$product" "$fragment"
python3 "$build" -o "$other_package" "$other"
code=$(msiinfo export "$package" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" {print $2}')
product_key="Software\\addline\\Installer\\$code"

top="$WINEPREFIX/drive_c/addline-msi-edge"
cleanup() {
  wine_run msiexec /x "$(windows_path "$other_package")" /qn >/dev/null 2>&1 || true
  wine_run reg delete 'HKLM\Software\addline' /f >/dev/null 2>&1 || true
  rm -rf "$top"
}
trap cleanup EXIT
rm -rf "$top" && mkdir -p "$top/other"
cp "$example" "$top/other/demo.ini"
small=(cond.ini shared.ini perm.ini dir.ini)
for f in "${small[@]}"; do printf 'a=1\r\n' >"$top/$f"; done
: >"$top/[x]{y}.ini"

log="$work/msiexec.log"
msiexec_status() {
  local s=0
  wine_run msiexec "$@" /qn /l*v "$(windows_path "$log")" >&2 || s=$?
  grep -a '^AddLine' "$log" >&2 || true
  echo "$s"
}
log_has() {
  grep -aqF "$1" "$log" || fail "the log lacks '$1': $(grep -a '^AddLine' "$log")"
  # The line of a hidden property is in none of the actions' messages.
  ! grep -a '^AddLine' "$log" | grep -qF 'port2=9090' ||
    fail "the log shows the hidden line: $(grep -a '^AddLine' "$log" | grep -F port2=9090)"
}
is() { cmp -s "$1" <(printf "$2") || fail "$1 after $3 is $(cat -A "$1")"; }
records() {
  wine_run "$tool" log --log-key "$product_key" --log-value ChangeLog --json >"$work/log.json"
  python3 -c '
import json, sys
for r in json.load(open(sys.argv[1], encoding="utf-8")):
    print(r["confFile"].rsplit("\\", 1)[-1] + "|" + r["line"])' "$work/log.json"
}

# A marker whose bracket is not escaped formats to nothing: the row is
# refused before anything changes, with its key.
status=$(msiexec_status /i "$(windows_path "$package")" PORTLINE=port2=9090 BADROW=1)
[ "$status" -eq 67 ] || fail "the installation with V_Bad exited with $status, not 1603"
log_has 'AddLine row "V_Bad": inserting into "C:\addline-msi-edge\cond.ini" failed with result 1'
log_has 'SectionBegin "[B]" formats to nothing'
is "$top/cond.ini" 'a=1\r\n' "the refused installation"
! wine_run reg query 'HKLM\Software\addline' >/dev/null 2>&1 || fail "a key is left after the refused installation"

# The file and a line come from the command line (the line is hidden, and
# no message shows it). Brackets and braces of a path and a line reach the
# log as they are.
status=$(msiexec_status /i "$(windows_path "$package")" 'CONFFILE=C:\addline-msi-edge\other\demo.ini' \
  PORTLINE=port2=9090 CONDROW=1)
[ "$status" -eq 0 ] || fail "the installation exited with $status"
log_has 'AddLine row "Q_Brackets": inserted "k=[x]{y}" into "C:\addline-msi-edge\[x]{y}.ini" at byte 0.'
log_has 'AddLine row "P_Path": inserting (a hidden line) into "C:\addline-msi-edge\other\demo.ini"; section begin "[General]", section end "[", anchor "port=", comment marker ";", after, flags 9.'
cmp -s "$top/other/demo.ini" "$(dirname "$example")/example-installed.ini" ||
  fail "demo.ini after the installation: $(cat -A "$top/other/demo.ini")"
is "$top/[x]{y}.ini" 'k=[x]{y}\r\n' "the installation"
for f in cond shared perm dir; do is "$top/$f.ini" "a=1\\r\\n$f=1\\r\\n" "the installation"; done
status=$(msiexec_status /i "$(windows_path "$other_package")")
[ "$status" -eq 0 ] || fail "the installation of the other product exited with $status"

# A repair without the properties: the row's line is where the installation
# put it, and the repair goes there, with the line that the installation
# inserted; the default file, which does not exist, is not looked at.
status=$(msiexec_status /i "$(windows_path "$package")" REINSTALL=ALL REINSTALLMODE=omus CONDROW=1)
[ "$status" -eq 0 ] || fail "the repair exited with $status"
log_has 'AddLine row "P_Path": its File is "C:\addline-msi-edge\default.ini" now, but its line went into "C:\addline-msi-edge\other\demo.ini" when it was installed'
log_has 'AddLine row "P_Path": its Line "[PORTLINE]" formats to nothing now; the reinstallation takes (a hidden line), as it was installed.'
[ ! -e "$top/default.ini" ] || fail "the repair made default.ini"
cmp -s "$top/other/demo.ini" "$(dirname "$example")/example-installed.ini" ||
  fail "demo.ini after the repair: $(cat -A "$top/other/demo.ini")"
[ "$(records | grep -c '^demo.ini|')" -eq 1 ] || fail "the records after the repair: $(records)"

# The whole product goes: every line with it, whether its component's
# condition is false now or another product keeps the component, but the
# permanent component's, which stays with its record; S_SharedToo's line,
# which T_Perm found there and relies on, stays too, its record passing to
# T_Perm. The file that became
# a directory holds no line and does not stop the uninstallation, and
# neither does a row whose component the package does not have (one more
# row in the installed product's cached package, as an update could leave
# it).
rm "$top/dir.ini" && mkdir "$top/dir.ini"
cached=$(grep -a '^Property(S): DATABASE = ' "$log" | head -1 | tr -d '\r' | sed 's/.*= C:\\//; s/\\/\//g')
[ -f "$WINEPREFIX/drive_c/$cached" ] || fail "no cached package: '$cached'"
msiinfo export "$package" AddLine >"$work/AddLine.idt"
printf 'W_Gone\tNoSuchComponent\tC:\\addline-msi-edge\\gone.ini\tgone=1\t\t\t\t\t1\t8\r\n' >>"$work/AddLine.idt"
msibuild "$WINEPREFIX/drive_c/$cached" -i "$work/AddLine.idt"
status=$(msiexec_status /x "$(windows_path "$package")")
[ "$status" -eq 0 ] || fail "the uninstallation exited with $status"
log_has 'names no file that could hold the line'
log_has 'AddLine row "T_Perm": its component is permanent'
log_has 'AddLine row "S_SharedToo": row "T_Perm", which stays installed, inserts the same line once'
cmp -s "$top/other/demo.ini" "$example" || fail "demo.ini after the uninstallation: $(cat -A "$top/other/demo.ini")"
is "$top/[x]{y}.ini" '' "the uninstallation"
for f in cond shared; do is "$top/$f.ini" 'a=1\r\n' "the uninstallation"; done
is "$top/perm.ini" 'a=1\r\nperm=1\r\n' "the uninstallation"
[ "$(records)" = "perm.ini|perm=1" ] || fail "the records after the uninstallation: $(records)"
echo "ok"
