#!/usr/bin/env bash
# The command-line tool under Wine on real files: the README's example,
# the exit codes of a failure, and the reason it prints.
# usage: tool_test.sh addline.exe example.ini WORKDIR ini_read.exe
set -euo pipefail
tool=$1 example=$2 work=$3 ini_read=$4
. "$(dirname "$0")/wine_util.sh"
rm -rf "$work" && mkdir -p "$work"

run() { wine_run "$tool" "$@"; }

# The README's example: after the live port= line of [General].
cp "$example" "$work/example.ini"
run insert -b '[General]' -e '[' -a 'port=' -A -c ';' "$(windows_path "$work/example.ini")" 'port2=9090' \
  || fail "insert exited with $?"
expected=$(printf '; Example configuration\r\n[General]\r\nname=demo\r\n; port=80\r\nport=8080\r\nport2=9090\r\n\r\n[Paths]\r\nbin=C:\\demo\\bin\r\n' | hex)
[ "$(hex "$work/example.ini")" = "$expected" ] || fail "example.ini after insert: $(cat -A "$work/example.ini")"
[ ! -e "$work/example.ini.temp" ] || fail "temporary file left behind"

# Escapes reach the DLL as bytes.
printf 'a=1\r\n' >"$work/escapes.ini"
run insert -x -A "$(windows_path "$work/escapes.ini")" 'b=\xe9' || fail "insert -x exited with $?"
[ "$(hex "$work/escapes.ini")" = "$(printf 'a=1\r\nb=\xe9\r\n' | hex)" ] || fail "escapes.ini: $(cat -A "$work/escapes.ini")"

# Failures: the exit status is the result code, stderr names the reason.
status=0
run insert "$(windows_path "$work/missing.ini")" 'x=1' 2>"$work/stderr" || status=$?
[ "$status" -eq 2 ] || fail "missing file: exit $status, not 2"
grep -q 'cannot read .*missing.ini: .' "$work/stderr" || fail "missing file: stderr $(cat "$work/stderr")"
[ ! -e "$work/missing.ini" ] || fail "missing file was created"

status=0
run insert -b '[Nowhere]' "$(windows_path "$work/example.ini")" 'x=1' 2>"$work/stderr" || status=$?
[ "$status" -eq 4 ] || fail "missing section: exit $status, not 4"

status=0
run insert --log-key 'Software\addline-tool-test\missing' --log-value log \
  "$(windows_path "$work/escapes.ini")" 'c=3' 2>"$work/stderr" || status=$?
[ "$status" -eq 6 ] || fail "missing log key: exit $status, not 6"
grep -q 'no change-log record could be appended' "$work/stderr" || fail "missing log key: stderr $(cat "$work/stderr")"
! grep -q 'was changed' "$work/stderr" || fail "missing log key: stderr $(cat "$work/stderr")"
# The change log is checked before the file is touched.
[ "$(hex "$work/escapes.ini")" = "$(printf 'a=1\r\nb=\xe9\r\n' | hex)" ] || fail "missing log key changed escapes.ini: $(cat -A "$work/escapes.ini")"

# --create takes back the file it made when the call then fails, and only
# that file: one that was there already stays.
status=0
run insert --create -b '[Nowhere]' "$(windows_path "$work/taken-back.ini")" 'x=1' 2>"$work/stderr" || status=$?
[ "$status" -eq 4 ] || fail "failed --create: exit $status, not 4"
[ ! -e "$work/taken-back.ini" ] || fail "failed --create left its file behind"
: >"$work/was-there.ini"
status=0
run insert --create -b '[Nowhere]' "$(windows_path "$work/was-there.ini")" 'x=1' 2>"$work/stderr" || status=$?
[ "$status" -eq 4 ] || fail "failed --create on an existing file: exit $status, not 4"
[ -e "$work/was-there.ini" ] || fail "failed --create removed a file it did not make"

# --json names the file by its full Windows path; --backup keeps the old
# content beside it; --create makes a missing file.
printf 'a=1\r\n' >"$work/json.ini"
(cd "$work" && wine_run "$tool" insert --json --backup json.ini 'b=2') >"$work/stdout" || fail "insert --json exited with $?"
grep -qi '"file": "Z:\\\\.*json.ini"' "$work/stdout" || fail "insert --json printed $(cat "$work/stdout")"
grep -q '"changed": true, "result": 0' "$work/stdout" || fail "insert --json printed $(cat "$work/stdout")"
[ "$(hex "$work/json.ini.bak")" = "$(printf 'a=1\r\n' | hex)" ] || fail "json.ini.bak: $(cat -A "$work/json.ini.bak")"
run insert --create "$(windows_path "$work/created.ini")" 'c=3' || fail "insert --create exited with $?"
[ "$(hex "$work/created.ini")" = "$(printf 'c=3\r\n' | hex)" ] || fail "created.ini: $(cat -A "$work/created.ini")"

# An LF file keeps its line breaks; --once inserts the line a single time.
printf '[a]\nb=2\n' >"$work/lf.ini"
for _ in 1 2; do
  run insert --once -i -b '[A]' -e '[' --end-optional -A "$(windows_path "$work/lf.ini")" 'n=1' || fail "insert into lf.ini exited with $?"
done
[ "$(hex "$work/lf.ini")" = "$(printf '[a]\nb=2\nn=1\n' | hex)" ] || fail "lf.ini: $(cat -A "$work/lf.ini")"

version=$(run --version | tr -d '\r')
[[ "${version%%$'\n'*}" =~ ^addline\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$version'"
grep -q '^License MIT' <<<"$version" || fail "--version names no license: '$version'"

# This tool has no regular expressions: -E is a usage error that says so.
status=0
run insert -E -a 'port=.*' "$(windows_path "$work/lf.ini")" 'n=2' 2>"$work/stderr" || status=$?
[ "$status" -eq 64 ] || fail "-E: exit $status, not 64"
grep -q 'built without them (RE2)' "$work/stderr" || fail "-E: stderr $(cat "$work/stderr")"

# --ini: the key lands in the section that Windows' own reader sees it in,
# for INI files as Windows programs write them. Each row: the file, the
# section named, the key the tool puts in, the key that must stay where it
# is (its section and value).
ini_case() {
  local name=$1 content=$2 section=$3 key=$4 other_section=$5 other=$6 value=$7
  printf "$content" >"$work/$name.ini"
  local file
  file=$(windows_path "$work/$name.ini")
  for _ in 1 2; do
    run insert --once --ini "$section" -A "$file" "$key=1" || fail "--ini $name: exit $?"
  done
  local read
  read=$(wine_run "$ini_read" "$file" "$section" "$key" | tr -d '\r')
  [ "$read" = 1 ] || fail "--ini $name: Windows reads $section/$key as '$read': $(cat -A "$work/$name.ini")"
  read=$(wine_run "$ini_read" "$file" "$other_section" "$other" | tr -d '\r')
  [ "$read" = "$value" ] || fail "--ini $name: Windows reads $other_section/$other as '$read': $(cat -A "$work/$name.ini")"
}
ini_case plain '[General]\r\nname=demo\r\n[Paths]\r\nbin=C:\\bin\r\n' General port Paths bin 'C:\bin'
ini_case other-case '[general]\r\nname=demo\r\n[PATHS]\r\nbin=x\r\n' Paths port general name demo
ini_case blanks '  [ Paths ]  \r\nbin=x\r\n[Last]\r\nk=2' Paths port Last k 2
ini_case commented '[General]\r\n; [Paths]\r\nname=demo\r\n[Paths]\r\nbin=x\r\n' General port Paths bin x
ini_case backslash-value '[Paths]\r\nbin=C:\\x\\\r\n[General]\r\nname=demo\r\n' Paths port General name demo
ini_case last-without-break '[General]\r\nname=demo\r\n[Paths]\r\nbin=x' Paths port General name demo
status=0
run insert --ini Nowhere "$(windows_path "$work/plain.ini")" 'x=1' 2>"$work/stderr" || status=$?
[ "$status" -eq 4 ] || fail "--ini of a missing section: exit $status, not 4"

# A new file gets this system's line break; --validate's program decides.
run insert --create -A "$(windows_path "$work/new.ini")" 'a=1' || fail "insert --create exited with $?"
[ "$(hex "$work/new.ini")" = "$(printf 'a=1\r\n' | hex)" ] || fail "new.ini: $(cat -A "$work/new.ini")"
status=0
run insert --validate 'cmd /c exit 3 %s' "$(windows_path "$work/new.ini")" 'b=2' 2>"$work/stderr" || status=$?
[ "$status" -eq 9 ] || fail "a refusing --validate: exit $status, not 9"
[ "$(hex "$work/new.ini")" = "$(printf 'a=1\r\n' | hex)" ] || fail "new.ini after a refusal: $(cat -A "$work/new.ini")"
run insert --validate 'cmd /c type %s' "$(windows_path "$work/new.ini")" 'b=2' 2>"$work/stderr" \
  || fail "an accepting --validate: exit $? $(cat "$work/stderr")"
grep -q 'b=2' "$work/stderr" || fail "--validate's program did not see the new content: $(cat "$work/stderr")"
[ "$(hex "$work/new.ini")" = "$(printf 'b=2\r\na=1\r\n' | hex)" ] || fail "new.ini: $(cat -A "$work/new.ini")"
echo "ok"
