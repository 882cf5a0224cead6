#!/usr/bin/env bash
# An ANSI installer in code page 932 (nsis_ansi.nsi): a line and a section
# begin marker that end in a character whose second byte is that of a
# backslash (表, 0x95 0x5C) reach the DLL and the tool as they are, so that
# ${AddLine} inserts the line and ${AddLineRemove} takes it out again, and
# the file has its bytes again.
# usage: nsis_ansi_test.sh makensis nsis_ansi.nsi KITDIR WORKDIR
set -euo pipefail
makensis=$1 script=$2 kit=$3 work=$4
. "$(dirname "$0")/wine_util.sh"
rm -rf "$work" && mkdir -p "$work"

conf="$work/app.ini"
printf '[\x95\x5c]\r\nx=1\r\n[Other]\r\n' >"$conf"
cp "$conf" "$work/original.ini"
printf 'name=C:\\\x95\x5c\r\n[\x95\x5c\r\n' >"$work/strings.txt"
paths="$work/paths.nsh"
{
  printf '!define CONF_FILE "%s"\n' "$(windows_path "$conf")"
  printf '!define STRINGS "%s"\n' "$(windows_path "$work/strings.txt")"
  printf '!define RESULTS "%s"\n' "$(windows_path "$work/results.txt")"
} >"$paths"
build_and_run_installer "$makensis" "$kit" "$script" "$paths" "$work"
got=$(tr -d '\r' <"$work/results.txt" | iconv -f cp932 -t utf-8)
[ "$got" = "$(printf 'insert 0 clear \nremove 0 clear ')" ] || fail "the calls gave: $got"
cmp -s "$conf" "$work/original.ini" || fail "app.ini is $(od -c "$conf")"
echo "ok"
