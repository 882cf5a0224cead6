#!/usr/bin/env bash
# A real installer as a client: builds the NSIS example with the unpacked
# Windows kit's addline.nsh, which takes the DLL and the tool from the kit,
# runs it silently under Wine on another application's configuration file,
# checks the file and the change-log record, then runs the uninstaller and
# checks that the file is byte for byte its original and the change log is
# gone. Nothing of addline stays behind: not in the install directory, not
# in the temporary directory where the macros run it. Also: an uninstall
# after the line was taken out by hand reports the tool's exit status,
# without the file nothing installs, a DLL that cannot be loaded is a
# failure, not success, and a line with quotes and an accented letter
# reaches the file as the same code page bytes that the tool writes.
# usage: nsis_test.sh makensis addline-example.nsi KITDIR example.ini WORKDIR
set -euo pipefail
makensis=$1 script=$2 kit=$3 example=$4 work=$5
. "$(dirname "$0")/wine_util.sh"
rm -rf "$work" && mkdir -p "$work"

instdir='C:\addline-nsis-test'
installed="$WINEPREFIX/drive_c/addline-nsis-test"
conf_win='C:\addline-nsis-test-app\app.ini'
conf="$WINEPREFIX/drive_c/addline-nsis-test-app/app.ini"
setup="$work/addline-example-setup.exe"

"$makensis" -V2 -DADDLINE_NSIS_DIR="$kit/nsis" -DCONF_FILE="$conf_win" \
  -DOUTFILE="$setup" "$script"

# Runs a program, prints its exit status.
status_of() { local s=0; wine_run "$@" >&2 || s=$?; echo "$s"; }
install() { status_of "$setup" /S "/D=$instdir"; }
# _?= makes the uninstaller run from where it is, so that this waits for it.
uninstall() { status_of "$installed/uninstall.exe" /S "_?=$instdir"; }
log_key_exists() { wine_run reg query 'HKLM\Software\addline example' >/dev/null 2>&1; }
# Copies of addline that the macros extracted to a temporary directory and
# left behind.
leftovers() {
  find "$WINEPREFIX/drive_c/users" "$WINEPREFIX/drive_c/windows/temp" \
    \( -iname addline.dll -o -iname addline.exe \) 2>/dev/null || true
}

# The other application's file, as its own installer left it.
rm -rf "$installed" "$(dirname "$conf")" && mkdir -p "$(dirname "$conf")"
cp "$example" "$conf"

# Without the file there is nothing to extend, and nothing is installed.
mv "$conf" "$conf.away"
status=$(install)
[ "$status" -eq 2 ] || fail "installer without the configuration file exited with $status, not 2"
[ ! -e "$installed" ] || fail "installer without the configuration file installed $(ls "$installed")"
! log_key_exists || fail "installer without the configuration file created the change log key"
mv "$conf.away" "$conf"

status=$(install)
[ "$status" -eq 0 ] || fail "the installer exited with $status"
[ "$(ls "$installed")" = uninstall.exe ] || fail "installed: $(ls "$installed")"
[ -z "$(leftovers)" ] || fail "the installer left $(leftovers)"
expected=$(printf '; Example configuration\r\n[General]\r\nname=demo\r\n; port=80\r\nport=8080\r\nport2=9090\r\n\r\n[Paths]\r\nbin=C:\\demo\\bin\r\n' | hex)
[ "$(hex "$conf")" = "$expected" ] || fail "app.ini after install: $(cat -A "$conf")"
[ ! -e "$conf.temp" ] || fail "temporary file left behind"

# One tagged record, as every wide call writes: inserted (0), the flags of
# the call (0x01 at line start, 0x80 after), UTF-8 strings, code page 1252
# for a file without a mark, the path, line, section begin, section end and
# comment marker, and the anchor as tagged field 3.
body=$(le32_hex 0)$(le32_hex 0x81)$(le32_hex 65001)$(le32_hex 1252)
body+=$(counted_hex "$conf_win")$(counted_hex 'port2=9090')$(counted_hex '[General]')$(counted_hex '[')$(counted_hex ';')
body+=$(le32_hex 3)$(counted_hex 'port=')
record=feffffff$(le32_hex $((${#body} / 2)))$body
query=$(wine_run reg query 'HKLM\Software\addline example' /v ChangeLog | tr -d '\r')
echo "$query"
value=$(awk '$1 == "ChangeLog" && $2 == "REG_BINARY" {print tolower($3)}' <<<"$query")
[ "$value" = "$record" ] || fail "change log is '$value', expected '$record'"

status=$(uninstall)
[ "$status" -eq 0 ] || fail "the uninstaller exited with $status"
cmp "$conf" "$example" || fail "app.ini after uninstall: $(cat -A "$conf")"
[ ! -e "$conf.temp" ] || fail "temporary file left behind by the uninstaller"
! log_key_exists || fail "change log key left behind"
[ -z "$(leftovers)" ] || fail "the uninstaller left $(leftovers)"
# An uninstaller run with _?= cannot delete itself, nor so its directory.
[ "$(ls "$installed")" = uninstall.exe ] || fail "left in the install directory: $(ls "$installed")"
rm -rf "$installed"

# The line taken out by hand: undo exits with 7, the uninstaller passes that
# on, leaves the file alone and still removes the change log.
status=$(install)
[ "$status" -eq 0 ] || fail "the second installer exited with $status"
cp "$example" "$conf"
status=$(uninstall)
[ "$status" -eq 7 ] || fail "uninstall of a line removed by hand exited with $status, not 7"
cmp "$conf" "$example" || fail "app.ini after the failed undo: $(cat -A "$conf")"
! log_key_exists || fail "change log key left behind after the failed undo"
[ "$(ls "$installed")" = uninstall.exe ] || fail "left in the install directory: $(ls "$installed")"
rm -rf "$installed"

# A DLL that cannot be loaded: the macro reports -1, never 0, which the
# installer turns into its exit code 2; the file keeps its bytes.
printf 'not a DLL' >"$work/broken.dll"
"$makensis" -V2 -DADDLINE_NSIS_DIR="$kit/nsis" -DADDLINE_DLL="$work/broken.dll" \
  -DCONF_FILE="$conf_win" -DOUTFILE="$work/broken-setup.exe" "$script"
status=$(status_of "$work/broken-setup.exe" /S "/D=$instdir")
[ "$status" -eq 2 ] || fail "installer with a broken DLL exited with $status, not 2"
cmp "$conf" "$example" || fail "app.ini after the broken DLL: $(cat -A "$conf")"
rm -rf "$installed"
wine_run reg delete 'HKLM\Software\addline example' /f >/dev/null 2>&1 || true

# Quotes and a character outside ASCII, from a Unicode installer: the file
# gets the line's code page 1252 bytes, as the kit's tool inserts them.
"$makensis" -V2 -DADDLINE_NSIS_DIR="$kit/nsis" -DCONF_FILE="$conf_win" \
  -DOUTFILE="$work/strings-setup.exe" "$(dirname "$0")/nsis_strings.nsi"
cp "$example" "$conf"
status=$(status_of "$work/strings-setup.exe" /S)
[ "$status" -eq 0 ] || fail "the installer with quotes and an accent exited with $status"
cp "$example" "$work/by-tool.ini"
wine_run "$kit/bin/addline.exe" insert -x -b '[General]' -e '[' -A -c ';' \
  "$(windows_path "$work/by-tool.ini")" 'title="caf\xe9'"'"'s"' >&2
cmp "$conf" "$work/by-tool.ini" || fail "the installer inserted $(cat -A "$conf")"
grep -q "title=\"caf$(printf '\351')'s\"" "$conf" || fail "no ANSI line in $(cat -A "$conf")"
echo "ok"
