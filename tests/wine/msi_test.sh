#!/usr/bin/env bash
# addline's Windows Installer custom actions as a package author meets them:
# the test package (msi/test-product.wxs) built with wixl and
# wix/wixl-build.py from wix/addline.wxs, run by Wine's msiexec on files in a
# directory with Polish and Chinese names (beside a best-fit decoy), with
# lines from properties: an ANSI file, a UTF-8 and a UTF-16LE file with
# marks. Installation, a row that cannot be scheduled, a row that fails, a
# later failing action (rollback of an installation and of an
# uninstallation), repair, a feature added and removed, the user's edits
# between installation and uninstallation, uninstallation; every time the
# files byte for byte and the registry checked. Last, a reader holding the
# file open during the installation.
# usage: msi_test.sh wixl-build.py addline.wxs test-product.wxs addline.dll
#                    test_actions.dll hold_file.exe addline.exe example.ini WORKDIR
set -euo pipefail
build=$1 fragment=$2 product=$3 dll=$4 actions=$5 holder=$6 tool=$7 example=$8 work=$9
. "$(dirname "$0")/wine_util.sh"
rm -rf "$work" && mkdir -p "$work"

package="$work/test.msi"
python3 "$build" -D AddLineDll="$dll" -D TestActions="$actions" -o "$package" \
  "$product" "$fragment"
code=$(msiinfo export "$package" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" {print $2}')
[[ "$code" =~ ^\{[0-9A-F-]{36}\}$ ]] || fail "no product code: '$code'"
product_key="Software\\addline\\Installer\\$code"

top="$WINEPREFIX/drive_c/addline-msi-test"
dir="$top/Łukasz/张三"
decoy="$top/Lukasz"
confdir='C:\addline-msi-test\Łukasz\张三\'
userline='user=张三'
wideline='lib=C:\Łukasz\张三'

# The files as the other application left them. utf8.ini holds the user's
# own copy of the line that B_User inserts, behind the place it goes to.
utf16() { printf '\xff\xfe'; printf "$@" | iconv -f utf-8 -t utf-16le; }
original_app=$(cat "$example"; echo x)
original_app=${original_app%x}
original_utf8=$(printf '\xef\xbb\xbf[Other]\r\nuser=x\r\n[Users]\r\nadmin=1\r\n%s\r\nx' "$userline")
original_utf8=${original_utf8%x}
rm -rf "$top" && mkdir -p "$dir" "$decoy"
for d in "$dir" "$decoy"; do
  printf '%s' "$original_app" >"$d/app.ini"
  printf '%s' "$original_utf8" >"$d/utf8.ini"
  utf16 '[Paths]\r\nbin=C:\\bin\r\n' >"$d/utf16.ini"
done
cp "$dir/app.ini" "$work/O-app.ini"
cp "$dir/utf8.ini" "$work/O-utf8.ini"
cp "$dir/utf16.ini" "$work/O-utf16.ini"

# The files after the installation: A_Port and E_Port3 behind port=8080
# (E_Port3, the later row, right behind it), B_User at the start of
# [Users], C_Wide behind bin= and F_Accent at the start of [Paths].
general_tail='port=8080\r\nport3=9090\r\nport2=9090\r\n'
printf '; Example configuration\r\n[General]\r\nname=demo\r\n; port=80\r\n%b\r\n[Paths]\r\nbin=C:\\demo\\bin\r\n' \
  "$general_tail" >"$work/I-app.ini"
users() {
  printf '\xef\xbb\xbf[Other]\r\nuser=x\r\n[Users]\r\n'
  for ((i = 0; i < $1; i++)); do printf '%s\r\n' "$userline"; done
  printf 'admin=1\r\n%s\r\n' "$userline"
}
users 1 >"$work/I-utf8.ini"
utf16 '[Paths]\r\naccent=café\r\nbin=C:\\bin\r\n%s\r\n' "$wideline" >"$work/I-utf16.ini"

log="$work/msiexec.log"
# Runs msiexec on the package with the directory and lines as properties;
# prints its exit status (1603 arrives as 67).
msiexec_status() {
  local s=0
  wine_run msiexec "$@" "CONFDIR=$confdir" "USERLINE=$userline" "WIDELINE=$wideline" \
    /qn /l*v "$(windows_path "$log")" >&2 || s=$?
  grep -a '^AddLine' "$log" >&2 || true
  echo "$s"
}
# The three files are (prefix O: as the other application left them, I:
# as installed, ...).
files_are() {
  local name=$1
  for f in app.ini utf8.ini utf16.ini; do
    cmp -s "$dir/$f" "$work/$name-$f" ||
      fail "$f after $2 is $(cat -A "$dir/$f"), not $(cat -A "$work/$name-$f")"
  done
  for f in app.ini utf8.ini utf16.ini; do
    cmp -s "$decoy/$f" "$work/O-$f" || fail "the decoy's $f changed after $2"
  done
}
registry_snapshot() {
  wine_run reg export 'HKLM\Software\addline' "$(windows_path "$work/$1.reg")" >/dev/null 2>&1 ||
    : >"$work/$1.reg"
}
no_registry() {
  ! wine_run reg query 'HKLM\Software\addline' >/dev/null 2>&1 ||
    fail "HKLM\\Software\\addline is left after $1: $(wine_run reg query 'HKLM\Software\addline' /s)"
}
no_journal() {
  ! wine_run reg query "HKLM\\$product_key\\Journal" >/dev/null 2>&1 ||
    fail "a rollback journal is left after $1"
}
log_has() {
  grep -aqF "$1" "$log" || fail "the log lacks '$1': $(grep -a '^AddLine' "$log")"
}
# The records of the product's change log, as the tool lists them, one
# "FILE|LINE" per record.
records() {
  wine_run "$tool" log --log-key "$product_key" --log-value ChangeLog --json >"$work/log.json"
  python3 -c '
import json, sys
for r in json.load(open(sys.argv[1], encoding="utf-8")):
    print(r["confFile"].rsplit("\\", 1)[-1] + "|" + r["line"])' "$work/log.json"
}

# Installs with the properties "$@", which must fail (1603) and leave the
# files as the other application left them and no key behind.
install_fails() {
  local what=$1 status
  shift
  status=$(msiexec_status /i "$(windows_path "$package")" "$@")
  [ "$status" -eq 67 ] || fail "the installation with $what exited with $status, not 1603"
  files_are O "the installation with $what"
  no_registry "the installation with $what"
}

# A row that cannot be carried out is refused before anything changes.
install_fails Y_Bad BADROW=1
log_has 'AddLine row "Y_Bad": inserting into "C:\addline-msi-test\'
log_has 'app.ini" failed with result 1'
log_has 'InsertAfter must be 0 or 1'

# A row that fails when it is carried out: the rows before it are rolled
# back.
install_fails Z_Fail FAILROW=1
log_has 'AddLine row "Z_Fail": inserting into "C:\addline-msi-test\'
log_has 'app.ini" failed with result 4 (the section begin marker is not in the file)'
log_has 'AddLine rollback of row "A_Port"'

# A later step fails: every file is given back.
install_fails "a failing action after it" FAILAFTER=1

status=$(msiexec_status /i "$(windows_path "$package")")
[ "$status" -eq 0 ] || fail "the installation exited with $status"
log_has 'AddLine row "D_Extra": its component is neither installed nor removed now.'
files_are I "the installation"
no_journal "the installation"
[ "$(records)" = "$(printf 'app.ini|port2=9090\nutf8.ini|%s\nutf16.ini|%s\napp.ini|port3=9090\nutf16.ini|accent=café' "$userline" "$wideline")" ] ||
  fail "the change log after the installation: $(records)"
registry_snapshot installed

# The uninstallation fails after it took every line out: the files and the
# product's keys are as installed again.
status=$(msiexec_status /x "$(windows_path "$package")" FAILAFTER=1)
[ "$status" -eq 67 ] || fail "the failing uninstallation exited with $status, not 1603"
log_has 'took "port2=9090" out of'
files_are I "the rolled back uninstallation"
registry_snapshot rolled-back
cmp -s "$work/installed.reg" "$work/rolled-back.reg" ||
  fail "the registry after the rolled back uninstallation differs: $(diff <(iconv -f utf-16 -t utf-8 "$work/installed.reg") <(iconv -f utf-16 -t utf-8 "$work/rolled-back.reg"))"

# Wine does not give its own record of the product's components back when
# an uninstallation rolls back: the package is installed once more, which
# inserts nothing where a row says once, and B_User's line a second time.
status=$(msiexec_status /i "$(windows_path "$package")")
[ "$status" -eq 0 ] || fail "the second installation exited with $status"
users 2 >"$work/I2-utf8.ini"
cp "$work/I-app.ini" "$work/I2-app.ini"
cp "$work/I-utf16.ini" "$work/I2-utf16.ini"
files_are I2 "the second installation"

# A repair: the rows that say once add nothing, B_User a third copy.
status=$(msiexec_status /i "$(windows_path "$package")" REINSTALL=ALL REINSTALLMODE=omus)
[ "$status" -eq 0 ] || fail "the repair exited with $status"
log_has 'holds the line already; nothing was inserted.'
users 3 >"$work/I3-utf8.ini"
cp "$work/I-app.ini" "$work/I3-app.ini"
cp "$work/I-utf16.ini" "$work/I3-utf16.ini"
files_are I3 "the repair"
[ "$(records | grep -c 'utf8.ini|')" -eq 3 ] || fail "the change log after the repair: $(records)"

# A feature added and removed: its row's line comes and goes. Wine also
# reinstalls the features that are installed already, so B_User, which does
# not say once, may add a copy each time: utf8.ini holds as many copies at
# the start of [Users] as the change log has records of it.
user_copies() { records | grep -c 'utf8.ini|' || true; }
status=$(msiexec_status /i "$(windows_path "$package")" ADDLOCAL=Extra)
[ "$status" -eq 0 ] || fail "adding the feature Extra exited with $status"
printf '; Example configuration\r\n[General]\r\nname=demo\r\n; port=80\r\n%b\r\n[Paths]\r\nbin=C:\\demo\\bin\r\nextra=1\r\n' \
  "$general_tail" >"$work/X-app.ini"
users "$(user_copies)" >"$work/X-utf8.ini"
cp "$work/I-utf16.ini" "$work/X-utf16.ini"
files_are X "adding the feature Extra"
status=$(msiexec_status /i "$(windows_path "$package")" REMOVE=Extra)
[ "$status" -eq 0 ] || fail "removing the feature Extra exited with $status"
users "$(user_copies)" >"$work/I3-utf8.ini"
files_are I3 "removing the feature Extra"
records | grep -q '^app.ini|extra=1$' && fail "the change log keeps extra=1: $(records)"

# The user edits the file: a line of their own at the top, and E_Port3's
# line taken out by hand. The uninstallation takes out the lines that are
# where the installation put them, leaves the rest, and still succeeds.
printf '; edited by the user\r\n; Example configuration\r\n[General]\r\nname=demo\r\n; port=80\r\nport=8080\r\nport2=9090\r\n\r\n[Paths]\r\nbin=C:\\demo\\bin\r\n' >"$dir/app.ini"
printf '; edited by the user\r\n%s' "$original_app" >"$work/U-app.ini"
cp "$work/O-utf8.ini" "$work/U-utf8.ini"
cp "$work/O-utf16.ini" "$work/U-utf16.ini"
status=$(msiexec_status /x "$(windows_path "$package")")
[ "$status" -eq 0 ] || fail "the uninstallation exited with $status"
log_has 'the line "port3=9090" is no longer where the installation put it'
files_are U "the uninstallation"
no_registry "the uninstallation"

# A reader holds app.ini open during the installation. One that shares
# everything (a virus scanner, an indexer) is no obstacle: the installation
# and the uninstallation succeed. One that opened it as the C library's fopen
# does, sharing no deletion, keeps the replacement off: after the bounded
# wait the row fails with result 3 and every file is given back.
hold() {
  rm -f "$work/held.$2"
  wine_run "$holder" "$(windows_path "$1")" "$(windows_path "$work/held.$2")" ${3:+"$3"} &
  for _ in $(seq 1 100); do [ -e "$work/held.$2" ] && return 0; sleep 0.1; done
  fail "the reader did not open $1"
}
release() { rm -f "$work/held.$1"; wait; }
printf '%s' "$original_app" >"$dir/app.ini"
hold "$dir/app.ini" scanner all
status=$(msiexec_status /i "$(windows_path "$package")")
[ "$status" -eq 0 ] || { release scanner; fail "the installation beside a scanner exited with $status"; }
files_are I "the installation beside a scanner"
status=$(msiexec_status /x "$(windows_path "$package")")
release scanner
[ "$status" -eq 0 ] || fail "the uninstallation beside a scanner exited with $status"
files_are O "the uninstallation beside a scanner"
no_registry "the uninstallation beside a scanner"
hold "$dir/app.ini" app
status=$(msiexec_status /i "$(windows_path "$package")")
release app
[ "$status" -eq 67 ] || fail "the installation beside a reader that shares no deletion exited with $status, not 1603"
log_has 'app.ini" failed with result 3 (the file could not be replaced), system error 32'
files_are O "the installation beside a reader that shares no deletion"
no_registry "the installation beside a reader that shares no deletion"
rm -rf "$top"
echo "ok"
