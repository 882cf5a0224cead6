#!/usr/bin/env bash
# A major upgrade of a package built with wixl-build.py from
# msi/upgrade-product.wxs and wix/addline.wxs, run by Wine's msiexec: the
# old product goes before the new one is installed (the MajorUpgrade's
# default schedule, after InstallValidate), so that the new product's row
# that says once finds no line of the old one and inserts its own; after
# the upgrade the file holds each line once, the new product's records list
# them, and its uninstallation gives the file back its bytes. A Schedule
# that the source gives places RemoveExistingProducts there: after
# InstallFinalize, the old product goes after the new one came, and the
# new one takes over the record of the line that its row that says once
# found, so that the old one leaves it; the file and the records are the
# same.
# usage: msi_upgrade_test.sh wixl-build.py addline.wxs upgrade-product.wxs
#                            addline.dll addline.exe WORKDIR
set -euo pipefail
build=$1 fragment=$2 product=$3 dll=$4 tool=$5 work=$6
. "$(dirname "$0")/wine_util.sh"
rm -rf "$work" && mkdir -p "$work"

package() {
  python3 "$build" -D AddLineDll="$dll" -D Version="$1" -D Schedule="$2" -o "$work/$3" \
    "$product" "$fragment"
}
# The sequence number of an action of the InstallExecuteSequence.
sequence_of() {
  msiinfo export "$work/$1" InstallExecuteSequence | tr -d '\r' |
    awk -F'\t' -v a="$2" '$1 == a {print $3}'
}
package 1.0.0 afterInstallValidate old.msi
package 1.0.1 afterInstallValidate new.msi
package 1.0.1 afterInstallFinalize late.msi
[ "$(sequence_of new.msi RemoveExistingProducts)" -eq $(($(sequence_of new.msi InstallValidate) + 1)) ] ||
  fail "RemoveExistingProducts is at $(sequence_of new.msi RemoveExistingProducts)"
[ "$(sequence_of late.msi RemoveExistingProducts)" -eq $(($(sequence_of late.msi InstallFinalize) + 1)) ] ||
  fail "RemoveExistingProducts of Schedule=afterInstallFinalize is at $(sequence_of late.msi RemoveExistingProducts)"
code=$(msiinfo export "$work/new.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" {print $2}')

top="$WINEPREFIX/drive_c/addline-msi-upgrade"
trap 'rm -rf "$top"' EXIT
rm -rf "$top" && mkdir -p "$top"
printf 'a=1\r\n' >"$top/app.ini"
log="$work/msiexec.log"
msiexec_status() {
  local s=0
  wine_run msiexec "$@" /qn /l*v "$(windows_path "$log")" >&2 || s=$?
  echo "$s"
}
is() { cmp -s "$top/app.ini" <(printf "$1") || fail "app.ini after $2 is $(cat -A "$top/app.ini")"; }

# The upgrade in one run, then its uninstallation.
upgrade() {
  local status
  status=$(msiexec_status /i "$(windows_path "$work/old.msi")")
  [ "$status" -eq 0 ] || fail "the old product's installation exited with $status"
  is 'a=1\r\nonce=1\r\neach=1\r\n' "the old product's installation"
  status=$(msiexec_status /i "$(windows_path "$work/$1")")
  [ "$status" -eq 0 ] || fail "the upgrade by $1 exited with $status"
  is 'a=1\r\nonce=1\r\neach=1\r\n' "the upgrade by $1"
  [ -z "${3:-}" ] || grep -aqF "$3" "$log" || fail "the log of the upgrade by $1 lacks '$3'"
  records=$(wine_run "$tool" log --log-key "Software\\addline\\Installer\\$2" --log-value ChangeLog --json |
    python3 -c 'import json, sys; print(" ".join(r["line"] for r in json.load(sys.stdin)))')
  [ "$records" = "once=1 each=1" ] || fail "the new product's records after the upgrade by $1: $records"
  status=$(msiexec_status /x "$(windows_path "$work/$1")")
  [ "$status" -eq 0 ] || fail "the uninstallation of $1 exited with $status"
  is 'a=1\r\n' "the uninstallation of $1"
  ! wine_run reg query 'HKLM\Software\addline' >/dev/null 2>&1 || fail "HKLM\\Software\\addline is left after $1"
}
upgrade new.msi "$code"
# Removed after the new product's installation, the old product leaves the
# line that the row that says once found to the new product, which takes
# over its record.
upgrade late.msi "$(msiinfo export "$work/late.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" {print $2}')" \
  'which this installation upgrades, inserted; its record passes to this product.'
echo "ok"
