#!/usr/bin/env bash
# Undo time against the number of records: N copies of a line taken out of
# one file by `remove --all` with a change log, then undone; prints the
# seconds that the undo took for each N. Undo of consecutive records of one
# file is one replacement of the file and one rewrite of the change log, so
# the time should grow with N (the planning of each record on the file's
# text) rather than with N fsyncs and N rewrites of a change log of N
# records.
#
#   bench/undo_scaling.sh [TOOL] [N ...]    (default: build/release/addline,
#                                             500 2000 8000)
set -euo pipefail
tool=${1:-build/release/addline}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(500 2000 8000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ADDLINE_REGISTRY_ROOT=$work/registry
mkdir -p "$ADDLINE_REGISTRY_ROOT/HKEY_LOCAL_MACHINE/Software/Bench"
chmod -R 755 "$ADDLINE_REGISTRY_ROOT"
printf '%8s %10s\n' records seconds
for n in "${sizes[@]}"; do
  conf=$work/app.conf
  { for ((i = 0; i < n; i++)); do printf 'k=%d\ncopy=1\n' "$i"; done; } >"$conf"
  "$tool" remove --all --log-key 'Software\Bench' --log-value "Log$n" \
    "$conf" copy=1 >/dev/null
  start=$(date +%s.%N)
  "$tool" undo --log-key 'Software\Bench' --log-value "Log$n" >/dev/null
  end=$(date +%s.%N)
  [ "$(grep -c '^copy=1$' "$conf")" -eq "$n" ] || { echo "undo of $n records lost lines" >&2; exit 1; }
  awk -v n="$n" -v s="$start" -v e="$end" 'BEGIN { printf "%8d %10.3f\n", n, e - s }'
done
