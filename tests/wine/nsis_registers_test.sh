#!/usr/bin/env bash
# The macros of addline.nsh with their arguments in registers (see
# nsis_registers.nsi): each call's result, error flag, message and the
# twenty registers as they must be, and the file as the calls left it.
# usage: nsis_registers_test.sh makensis nsis_registers.nsi KITDIR example.ini WORKDIR
set -euo pipefail
makensis=$1 script=$2 kit=$3 example=$4 work=$5
. "$(dirname "$0")/wine_util.sh"
rm -rf "$work" && mkdir -p "$work"

conf="$work/app.ini"
conf_win=$(windows_path "$conf")
cp "$example" "$conf"
paths="$work/paths.nsh"
{
  printf '!define CONF_FILE "%s"\n' "$conf_win"
  printf '!define RESULTS "%s"\n' "$(windows_path "$work/results.txt")"
} >"$paths"
"$makensis" -V2 -DADDLINE_NSIS_DIR="$kit/nsis" -DPATHS="$paths" -DOUTFILE="$work/setup.exe" "$script"
status=0
wine_run "$work/setup.exe" /S || status=$?
[ "$status" -eq 0 ] || fail "the installer exited with $status"
tr -d '\r' <"$work/results.txt" >"$work/got.txt"

markers='v0|v1|v2|v3|v4|v5|v6|v7|v8|v9|r0|r1|r2|r3|r4|r5|r6|r7|r8|r9'
# The markers with register N (0-19: $0-$9, $R0-$R9) holding VALUE, for
# each N VALUE pair.
registers() {
  local -a r
  IFS='|' read -ra r <<<"$markers"
  while [ $# -gt 0 ]; do r[$1]=$2; shift 2; done
  (IFS='|'; echo "${r[*]}")
}
line='say="hi \"there\"" C:\dir\'
{
  echo "AddLineEx|0|clear||$(registers 10 "$conf_win" 11 port2=9090 12 'Software\addline registers test' 13 '[General]' 14 '[' 15 port= 16 1 17 ';' 18 ChangeLog 19 0)"
  echo "AddLine|4|errors|addline.dll gave 4: the section begin marker is not in the file (system error 1168)|$(registers 0 4 1 x=1 2 '' 3 '[Missing]' 4 '' 5 '' 6 0 7 ';' 8 '')"
  echo "AddLineEx6|6|errors|addline.dll gave 6: the change log could not be read or written (system error 2)|$(registers 1 "$line" 2 6)"
  echo "AddLineRemove|0|clear||$(registers 13 0 14 "$line" 15 '[Paths]' 16 '[' 17 ';' 18 4)"
  echo "AddLineRemove7|7|errors|addline.exe remove gave 7: the line is no longer where it was put (addline: line '$line' not found as a whole line in its section of $conf_win)|$(registers 10 7)"
  echo "AddLineUndoEx|0|clear||$(registers 17 0 18 ChangeLog 19 0)"
} >"$work/expected.txt"
head -6 "$work/got.txt" | diff "$work/expected.txt" - >&2 || fail "the macros' results differ (above: expected, below: got)"
# The last undo finds no change log: 6, with the tool's own reason.
IFS='|' read -r name result flag message rest < <(sed -n 7p "$work/got.txt")
[ "$name|$result|$flag" = "AddLineUndo|6|errors" ] || fail "AddLineUndo: $name|$result|$flag"
[[ "$message" == "addline.exe undo gave 6: the change log could not be read or written (addline: "* ]] ||
  fail "AddLineUndo's message: $message"
[ "$rest" = "$(registers 8 Nothing 9 6 | cut -d'|' -f1-20)" ] || fail "AddLineUndo's registers: $rest"
# Every line came out again.
cmp "$conf" "$example" || fail "app.ini: $(cat -A "$conf")"
echo "ok"
