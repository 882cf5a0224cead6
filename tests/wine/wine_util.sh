# Helpers for the shell tests that run Windows programs under Wine; sourced.
: "${WINEPREFIX:?}" "${ADDLINE_WINE:=wine}"

# Runs a Windows program, in the locale that the test asks for.
wine_run() { env ${ADDLINE_WINE_LOCALE:+LC_ALL="$ADDLINE_WINE_LOCALE"} "$ADDLINE_WINE" "$@"; }

fail() { echo "FAIL: $*" >&2; exit 1; }

# The Windows name of a Unix path, through Wine's Z: drive.
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }

# The bytes of a file (or of stdin) as lower-case hex.
hex() { od -An -v -tx1 "$@" | tr -d ' \n'; }

# A 32-bit little-endian number as hex.
le32_hex() {
  local n=$(($1))
  printf '%02x%02x%02x%02x' $((n & 255)) $((n >> 8 & 255)) $((n >> 16 & 255)) $((n >> 24 & 255))
}

# A counted string of the change log: 32-bit little-endian length, bytes.
counted_hex() {
  le32_hex ${#1}
  printf '%s' "$1" | hex
}
