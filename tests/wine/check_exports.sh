#!/usr/bin/env bash
# Checks the built DLL as a loader sees it: exactly the four exports,
# AddLineToConfFile at ordinal 1 and its extended and wide forms after it;
# imports from Windows system DLLs only (no C++ or GCC run-time DLLs); a
# version resource; an import library that names the export; and a tool
# that carries the library's flows itself, with imports from Windows system
# DLLs only, so that one process runs one engine.
# usage: check_exports.sh OBJDUMP addline.dll addline.lib addline.exe
set -euo pipefail
objdump=$1 dll=$2 implib=$3 tool=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
# The DLL names in the import directory of the `objdump -p` output $1.
imports_of() { grep -E '^[[:space:]]*DLL Name:' <<<"$1" | awk '{print $3}'; }
# Fails, naming the importer $1, unless every DLL named in $2 is a Windows
# system DLL.
system_imports_only() {
  while read -r name; do
    case "${name,,}" in
      kernel32.dll | advapi32.dll | msvcrt.dll | user32.dll | ntdll.dll) ;;
      *) fail "$1 imports $name, which is not a Windows system DLL" ;;
    esac
  done <<<"$2"
}

headers=$("$objdump" -p "$dll")

# The export directory: four functions, ordinal base 1, the four names.
grep -Eq '^Ordinal Base[[:space:]]+1$' <<<"$headers" || fail "ordinal base is not 1"
grep -Eq 'Export Address Table[[:space:]]+0*4$' <<<"$headers" || fail "not exactly four exported functions"
grep -Eq '\[Name Pointer/Ordinal\] Table[[:space:]]+0*4$' <<<"$headers" || fail "not exactly four exported names"
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | grep '\[' | grep -v 'Table')
echo "exports: $names"
# binutils print "[   0] AddLineToConfFile" (index 0 = ordinal base + 0),
# newer ones also "+base[   1]".
for export in "0 1 AddLineToConfFile" "1 2 AddLineToConfFileExA" "2 3 AddLineToConfFileW" "3 4 AddLineToConfFileExW"; do
  read -r index ordinal name <<<"$export"
  grep -Eq "^[[:space:]]*\[ *$index\] (\+base\[ *$ordinal\] [0-9a-f]+ )?$name\$" <<<"$names" \
    || fail "the export is not $name at ordinal $ordinal"
done

imports=$(imports_of "$headers")
echo "imports:" $imports
system_imports_only "the DLL" "$imports"

grep -q "Resource Directory \[\.rsrc\]" <<<"$headers" || fail "no resource directory (version resource)"

symbols=$("$objdump" -t "$implib" 2>/dev/null)
grep -q '__imp__AddLineToConfFile' <<<"$symbols" \
  || fail "the import library $implib does not name AddLineToConfFile"

tool_imports=$(imports_of "$("$objdump" -p "$tool")")
echo "tool imports:" $tool_imports
system_imports_only "the tool" "$tool_imports"
echo "ok"
