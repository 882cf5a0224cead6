#!/usr/bin/env bash
# One command from a clean clone: installs what the comparison needs (when
# run as root or with sudo; sed, ansible and crudini are optional and skipped
# when they cannot be had), builds the release preset and runs
# bench/compare.py, which prints the table and writes results.md,
# results.csv and perf.png to build/bench-results (or --out DIR).
#
#   bench/compare.sh [--sizes 1,8,64] [--runs 7] [--shapes a,b] [--no-others]
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
install() {
  [ $# -eq 0 ] && return 0
  command -v apt-get >/dev/null || return 1
  echo "installing: $*"
  $sudo apt-get update -q >/dev/null || return 1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$@" >/dev/null
}
# The build needs these; the comparison tools and the plot are nice to have.
install $(missing cmake g++ make libgtest-dev libbenchmark-dev python3 time)
install $(missing python3-matplotlib crudini ansible sed) ||
  echo "could not install every optional tool; the missing ones are skipped"

cmake --preset release >/dev/null
jobs=$(nproc); [ "$jobs" -le 6 ] || jobs=6
cmake --build build/release -j "$jobs" --target addline_tool addline_floor addline_shape >/dev/null

# The Python that has matplotlib (Debian's, when another one comes first).
python=python3
if ! python3 -c 'import matplotlib' 2>/dev/null && [ -x /usr/bin/python3 ]; then
  python=/usr/bin/python3
fi
exec "$python" bench/compare.py --build build/release "$@"
