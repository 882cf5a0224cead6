#!/usr/bin/env bash
# A Unicode installer on a path that no ANSI code page holds and that is
# longer than MAX_PATH, beside a directory that a best fit of the path would
# name: the installer inserts a line with such characters into the UTF-8
# file with ${AddLineEx}, the decoy stays as it was, the change log's record
# lists the path and line exactly through addline.exe log --json, and the
# uninstaller gives the file back its bytes. Also: a literal AFTER other
# than 0 or 1 stops the compilation, one in a variable gives 1 with error
# 87, and ADDLINE_LOG_FIRST with a missing key gives 6 before the file is
# touched.
# usage: nsis_wide_test.sh makensis nsis_wide.nsi KITDIR WORKDIR
set -euo pipefail
makensis=$1 script=$2 kit=$3 work=$4
. "$(dirname "$0")/wine_util.sh"
rm -rf "$work" && mkdir -p "$work"

long=$(printf 'd%.0s' $(seq 1 100))
rel="addline-wide-test/Łukasz/张三/$long/$long/$long"
dir="$WINEPREFIX/drive_c/$rel"
decoy="$WINEPREFIX/drive_c/addline-wide-test/Lukasz"
conf_win="C:\\${rel//\//\\}\\app.ini"
rm -rf "$WINEPREFIX/drive_c/addline-wide-test" && mkdir -p "$dir" "$decoy"
before=$(printf '\xef\xbb\xbf[General]\r\nname=demo\r\ntext=see [Paths] below\r\n[Paths]\r\nbin=x\r\n')
printf '%s' "$before" >"$dir/app.ini"
printf '%s' "$before" >"$decoy/app.ini"
[ ${#conf_win} -gt 260 ] || fail "the path is only ${#conf_win} characters"

# The paths as NSIS reads them: UTF-8 with a mark.
paths="$work/paths.nsh"
{
  printf '\xef\xbb\xbf'
  printf '!define CONF_FILE "%s"\n' "$conf_win"
  printf '!define RESULTS "%s"\n' "$(windows_path "$work/results.txt")"
  printf '!define UNINSTALLER "%s"\n' "$(windows_path "$work/uninstall.exe")"
} >"$paths"
setup="$work/setup.exe"
"$makensis" -V2 -DADDLINE_NSIS_DIR="$kit/nsis" -DPATHS="$paths" -DOUTFILE="$setup" "$script"

status=0
wine_run "$setup" /S || status=$?
cat "$work/results.txt" >&2
[ "$status" -eq 0 ] || fail "the installer exited with $status"
grep -q '^after-true 1 87' "$work/results.txt" || fail "AFTER true: $(cat "$work/results.txt")"
grep -q '^log-first 6 2' "$work/results.txt" || fail "log first: $(cat "$work/results.txt")"
grep -q '^insert 0 0' "$work/results.txt" || fail "insert: $(cat "$work/results.txt")"
line='user=张三 Łukasz café'
expected=$(printf '\xef\xbb\xbf[General]\r\nname=demo\r\ntext=see [Paths] below\r\n%s\r\n[Paths]\r\nbin=x\r\n' "$line")
[ "$(hex "$dir/app.ini")" = "$(printf '%s' "$expected" | hex)" ] || fail "app.ini after install: $(cat -A "$dir/app.ini")"
[ "$(hex "$decoy/app.ini")" = "$(printf '%s' "$before" | hex)" ] || fail "the decoy changed: $(cat -A "$decoy/app.ini")"
[ "$(ls "$dir")" = app.ini ] || fail "left beside the file: $(ls "$dir")"

# The record, as the tool reads it.
wine_run "$kit/bin/addline.exe" log --log-key 'Software\addline wide test' \
  --log-value ChangeLog --json >"$work/log.json"
python3 - "$work/log.json" "$conf_win" "$line" <<'PY' || fail "log --json: $(cat "$work/log.json")"
import json, sys
records = json.load(open(sys.argv[1], encoding="utf-8"))
assert len(records) == 1, records
r = records[0]
assert r["utf8"] is True, r
assert r["confFile"] == sys.argv[2], (r["confFile"], sys.argv[2])
assert r["line"] == sys.argv[3], r["line"]
assert (r["sectionBegin"], r["sectionEnd"], r["commentMarker"]) == ("[General]", "[", ";"), r
PY

status=0
wine_run "$work/uninstall.exe" /S "_?=$(windows_path "$work")" || status=$?
[ "$status" -eq 0 ] || fail "the uninstaller exited with $status"
[ "$(hex "$dir/app.ini")" = "$(printf '%s' "$before" | hex)" ] || fail "app.ini after uninstall: $(cat -A "$dir/app.ini")"
[ "$(hex "$decoy/app.ini")" = "$(printf '%s' "$before" | hex)" ] || fail "the decoy changed on uninstall"
[ "$(ls "$dir")" = app.ini ] || fail "left beside the file after uninstall: $(ls "$dir")"

# A literal AFTER other than 0 or 1 is a compile-time error.
sed 's/ \$1 ";" "" \$0/ true ";" "" $0/' "$script" >"$work/literal.nsi"
if "$makensis" -V1 -DADDLINE_NSIS_DIR="$kit/nsis" -DPATHS="$paths" \
    -DOUTFILE="$work/literal.exe" "$work/literal.nsi" >"$work/literal.log" 2>&1; then
  fail "a literal AFTER of true compiled"
fi
grep -q 'AFTER is `true`; it must be 0 or 1' "$work/literal.log" || fail "no AFTER message: $(cat "$work/literal.log")"
rm -rf "$WINEPREFIX/drive_c/addline-wide-test"
echo "ok"
