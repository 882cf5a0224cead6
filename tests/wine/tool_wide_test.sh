#!/usr/bin/env bash
# The tool under Wine with arguments beyond the ANSI code page: a path with
# Polish and Chinese names beside a best-fit decoy, longer than MAX_PATH,
# and a line that only a UTF-8 file can hold. insert changes the named file
# and names it exactly in --json; a line that the ANSI file cannot hold
# gives 1 and changes nothing; remove gives the file its bytes back.
# usage: tool_wide_test.sh addline.exe WORKDIR
set -euo pipefail
tool=$1 work=$2
. "$(dirname "$0")/wine_util.sh"
rm -rf "$work" && mkdir -p "$work"
run() { wine_run "$tool" "$@"; }

long=$(printf 'd%.0s' $(seq 1 100))
rel="addline-tool-wide/Łukasz/张三/$long/$long/$long"
dir="$WINEPREFIX/drive_c/$rel"
decoy="$WINEPREFIX/drive_c/addline-tool-wide/Lukasz"
rm -rf "$WINEPREFIX/drive_c/addline-tool-wide" && mkdir -p "$dir" "$decoy"
win="C:\\${rel//\//\\}"
before=$(printf '[General]\r\nname=demo\r\n')
for d in "$dir" "$decoy"; do
  printf '%s' "$before" >"$d/ansi.ini"
  printf '\xef\xbb\xbf%s' "$before" >"$d/utf8.ini"
done

line='user=张三 Łukasz café'
run insert --json -b '[General]' "$win\\utf8.ini" "$line" >"$work/out.json" || fail "insert into the UTF-8 file exited with $?"
python3 - "$work/out.json" "$win\\utf8.ini" <<'PY' || fail "insert --json: $(cat "$work/out.json")"
import json, sys
out = json.load(open(sys.argv[1], encoding="utf-8"))
assert out["result"] == 0 and out["changed"] is True, out
assert out["file"] == sys.argv[2], (out["file"], sys.argv[2])
assert out["encoding"] == "UTF-8", out
PY
expected=$(printf '\xef\xbb\xbf[General]\r\n%s\r\nname=demo\r\n' "$line")
[ "$(hex "$dir/utf8.ini")" = "$(printf '%s' "$expected" | hex)" ] || fail "utf8.ini: $(cat -A "$dir/utf8.ini")"

status=0
run insert -b '[General]' "$win\\ansi.ini" "$line" 2>"$work/stderr" || status=$?
[ "$status" -eq 1 ] || fail "a line the ANSI file cannot hold: exit $status, not 1"
[ "$(hex "$dir/ansi.ini")" = "$(printf '%s' "$before" | hex)" ] || fail "ansi.ini changed: $(cat -A "$dir/ansi.ini")"

run remove -b '[General]' "$win\\utf8.ini" "$line" || fail "remove exited with $?"
[ "$(hex "$dir/utf8.ini")" = "$(printf '\xef\xbb\xbf%s' "$before" | hex)" ] || fail "utf8.ini after remove: $(cat -A "$dir/utf8.ini")"
for f in ansi.ini utf8.ini; do
  [ "$(hex "$decoy/$f")" = "$(printf '%s%s' "$([ $f = utf8.ini ] && printf '\xef\xbb\xbf')" "$before" | hex)" ] || fail "the decoy's $f changed"
done
[ "$(ls "$dir" | tr '\n' ' ')" = "ansi.ini utf8.ini " ] || fail "left beside the files: $(ls "$dir")"
rm -rf "$WINEPREFIX/drive_c/addline-tool-wide"
echo "ok"
