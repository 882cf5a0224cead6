#!/usr/bin/env bash
# Checks the built DLL as a loader sees it: exactly the exports of
# src/api/exports.txt, undecorated, at their ordinals (AddLineToConfFile at
# 1, its extended and wide forms, the Windows Installer custom actions);
# imports from KERNEL32, ADVAPI32, msvcrt and msi alone (no C++ or GCC
# run-time DLLs, no USER32); a version resource; an import library that
# names the export; and a tool that carries the library's flows itself, with
# imports from KERNEL32, ADVAPI32 and msvcrt alone, so that one process runs
# one engine.
# usage: check_exports.sh OBJDUMP addline.dll addline.lib addline.exe exports.txt
set -euo pipefail
objdump=$1 dll=$2 implib=$3 tool=$4 list=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
# The DLL names in the import directory of the `objdump -p` output $1.
imports_of() { grep -E '^[[:space:]]*DLL Name:' <<<"$1" | awk '{print $3}'; }
# Fails, naming the importer $1, unless the DLLs named in $2 are exactly
# those of $3 (lower case, sorted, one line).
imports_are() {
  local got
  got=$(tr 'A-Z' 'a-z' <<<"$2" | sort | tr '\n' ' ' | sed 's/ $//')
  [ "$got" = "$3" ] || fail "$1 imports '$got', not '$3'"
}

headers=$("$objdump" -p "$dll")

# The export directory: ordinal base 1 and the names of the list.
mapfile -t entries < <(grep -Ev '^(#|$)' "$list" | awk '{print $2, $1}' | sort -n)
count=${#entries[@]}
grep -Eq '^Ordinal Base[[:space:]]+1$' <<<"$headers" || fail "ordinal base is not 1"
grep -Eq "Export Address Table[[:space:]]+0*$count\$" <<<"$headers" || fail "not exactly $count exported functions"
grep -Eq "\[Name Pointer/Ordinal\] Table[[:space:]]+0*$count\$" <<<"$headers" || fail "not exactly $count exported names"
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | grep '\[' | grep -v 'Table')
echo "exports: $names"
# binutils print "[   0] AddLineToConfFile" (index 0 = ordinal base + 0),
# newer ones also "+base[   1]"; no name carries a stdcall decoration.
for entry in "${entries[@]}"; do
  read -r ordinal name <<<"$entry"
  index=$((ordinal - 1))
  grep -Eq "^[[:space:]]*\[ *$index\] (\+base\[ *$ordinal\] [0-9a-f]+ )?$name\$" <<<"$names" \
    || fail "the export is not $name at ordinal $ordinal"
done
! grep -q '@' <<<"$names" || fail "a decorated export name: $names"

imports=$(imports_of "$headers")
echo "imports:" $imports
imports_are "the DLL" "$imports" "advapi32.dll kernel32.dll msi.dll msvcrt.dll"

grep -q "Resource Directory \[\.rsrc\]" <<<"$headers" || fail "no resource directory (version resource)"

symbols=$("$objdump" -t "$implib" 2>/dev/null)
grep -q '__imp__AddLineToConfFile' <<<"$symbols" \
  || fail "the import library $implib does not name AddLineToConfFile"

tool_imports=$(imports_of "$("$objdump" -p "$tool")")
echo "tool imports:" $tool_imports
imports_are "the tool" "$tool_imports" "advapi32.dll kernel32.dll msvcrt.dll"
echo "ok"
