#!/usr/bin/env bash
# Checks that every C and C++ source in the repository is formatted as
# .clang-format says; prints each difference and fails on any. Fix with
# `clang-format -i FILE`.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
command -v "$clang_format" >/dev/null || {
  echo "$clang_format not found (scripts/install-deps.sh installs it)" >&2
  exit 1
}
if ! git ls-files -z '*.cc' '*.h' '*.c' | xargs -0 -r "$clang_format" --dry-run --Werror; then
  echo "not formatted as .clang-format says: see above" >&2
  exit 1
fi
