#!/usr/bin/env bash
# create: makes a fresh Wine prefix at $WINEPREFIX (removing an old one).
# stop: ends the Wine server of that prefix, and with it its programs.
set -euo pipefail
: "${WINEPREFIX:?}" "${ADDLINE_WINE:=wine}" "${ADDLINE_WINESERVER:=wineserver}"
case "${1:-}" in
  create)
    "$ADDLINE_WINESERVER" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    "$ADDLINE_WINE" wineboot --init >/dev/null 2>&1
    "$ADDLINE_WINESERVER" -w
    grep -q '^#arch=win32' "$WINEPREFIX/system.reg"
    echo "Wine prefix ready at $WINEPREFIX"
    ;;
  stop)
    "$ADDLINE_WINESERVER" -k 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 create|stop" >&2
    exit 2
    ;;
esac
