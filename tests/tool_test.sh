#!/usr/bin/env bash
# The command-line tool: exit codes, messages and escapes, on real files.
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
passes=0

# check NAME EXPECTED_STATUS EXPECTED_STDERR_PATTERN -- COMMAND...
# An empty pattern asks for an empty stderr.
check() {
  local name=$1 want=$2 pattern=$3
  shift 4
  "$@" >"$dir/out" 2>"$dir/err"
  local got=$?
  local stderr_ok=1
  if [ -z "$pattern" ]; then
    [ -s "$dir/err" ] && stderr_ok=0
  else
    grep -q -E -- "$pattern" "$dir/err" || stderr_ok=0
  fi
  if [ "$got" -ne "$want" ] || [ "$stderr_ok" -eq 0 ]; then
    echo "FAIL: $name: status $got (want $want), stderr: $(cat "$dir/err")"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
}

# expect_file NAME PATH PRINTF_FORMAT
expect_file() {
  if ! cmp -s "$2" <(printf "$3"); then
    echo "FAIL: $1: file holds $(od -c "$2" | head -3)"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
}

f=$dir/a.ini
printf '[s]\r\nk=1\r\n;k=2\r\n[t]\r\n' >"$f"
check "insert after anchor" 0 '' -- "$tool" insert -b '[s]' -e '[t]' -a k= -A -c ';' "$f" 'n=1'
expect_file "insert after anchor" "$f" '[s]\r\nk=1\r\nn=1\r\n;k=2\r\n[t]\r\n'

printf 'a=1\r\n' >"$f"
check "escapes" 0 '' -- "$tool" insert -x --comment='\x3b' "$f" 'x\ty\\z'
expect_file "escapes" "$f" 'x\ty\\z\r\na=1\r\n'

check "missing file" 2 'cannot read .*missing.ini: No such file' -- "$tool" insert "$dir/missing.ini" x
check "section begin missing" 4 "section begin '\[nope\]' not found" -- "$tool" insert -b '[nope]' "$f" x
check "section end missing" 5 "section end '\[nope\]' not found" -- "$tool" insert -e '[nope]' "$f" x
check "empty line" 1 'must not be empty' -- "$tool" insert "$f" ''
check "usage: operands" 64 'insert takes FILE and LINE' -- "$tool" insert "$f"
check "usage: unknown option" 64 'unknown option --bogus' -- "$tool" insert --bogus "$f" x
check "usage: NUL escape" 64 'bad escape' -- "$tool" insert -x "$f" 'a\x00'
check "usage: no command" 64 'a command is needed' -- "$tool"
check "help" 0 '' -- "$tool" --help
check "version" 0 '' -- "$tool" --version

if command -v flock >/dev/null; then
  flock "$f" sleep 1 &
  sleep 0.3
  check "file in use" 2 'in use by another program' -- "$tool" insert "$f" x
  wait
fi

reg=$dir/registry
mkdir -p "$reg/HKEY_LOCAL_MACHINE/Software"
check "log to a missing key" 6 'was changed, but no change-log record' -- \
  env ADDLINE_REGISTRY_ROOT="$reg" "$tool" insert --log-key 'Software\Nope' --log-value Log "$f" y
check "log" 0 '' -- env ADDLINE_REGISTRY_ROOT="$reg" "$tool" insert --log-key 'Software' --log-value Log "$f" z
[ -f "$reg/HKEY_LOCAL_MACHINE/Software/Log" ] && passes=$((passes + 1)) || { echo "FAIL: log value missing"; failures=$((failures + 1)); }

echo "tool: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
