#!/usr/bin/env bash
# Installs what is missing, checks the formatting of the C and C++ sources,
# then builds and runs every test suite: the native build and, cross-built,
# the 32-bit Windows DLL under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
echo "=== format"
scripts/check-format.sh
jobs=$(nproc)

for preset in $(scripts/presets.sh); do
  echo "=== preset $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
