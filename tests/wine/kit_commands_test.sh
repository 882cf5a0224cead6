#!/usr/bin/env bash
# The command lines that the kit's docs/installers.md gives for building the
# NSIS example and the Windows Installer example, run exactly as written:
# those that name the unpacked kit in a directory that holds it under its
# own name, the others in a directory laid out as a source tree with its
# win32 build. Each must succeed and leave its installer in the directory.
# usage: kit_commands_test.sh makensis KITDIR KITNAME SOURCE_DIR BUILD_DIR WORKDIR
set -euo pipefail
makensis=$1 kit=$2 name=$3 source=$4 build=$5 work=$6
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work/unpacked" "$work/tree/build"
cp -r "$kit" "$work/unpacked/$name"
ln -s "$source/examples" "$source/nsis" "$source/wix" "$work/tree/"
ln -s "$build" "$work/tree/build/win32"
export PATH="$(dirname "$makensis"):$PATH"

# The lines of the document's sh blocks that build an installer.
mapfile -t commands < <(awk '/^```sh$/ {inside = 1; next} /^```$/ {inside = 0}
  inside && (/^makensis / || /wixl-build\.py /)' "$kit/docs/installers.md")
[ ${#commands[@]} -ge 3 ] || fail "only ${#commands[@]} build commands in docs/installers.md"
for command in "${commands[@]}"; do
  case "$command" in
    *"$name/"*) dir="$work/unpacked" ;;
    *) dir="$work/tree" ;;
  esac
  case "$command" in
    makensis*) made=addline-example-setup.exe ;;
    *) made=addline-example.msi ;;
  esac
  rm -f "$dir/$made"
  echo "in $dir: $command" >&2
  (cd "$dir" && bash -c "$command") >&2 || fail "failed: $command"
  [ -s "$dir/$made" ] || fail "no $made after: $command"
done
echo "ok"
