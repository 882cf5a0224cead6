#!/usr/bin/env bash
# Installs what the builds and tests need on a fresh Debian 12 machine; does
# nothing for what is already there. Needs root (or sudo).
#   install-deps.sh          everything: every preset and its tests
#   install-deps.sh --tool   only what the tool preset needs to build
set -euo pipefail

packages=(
  cmake g++ make libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-mingw-w64-i686-win32 wine wine32:i386 wine64 nsis wixl msitools
  strace python3 pkgconf acl attr locales
  dpkg-dev file lintian
  clang libclang-rt-14-dev clang-format
  ansible-core python3-apt openssh-server openssh-client sudo util-linux
)
if [ "${1:-}" = "--tool" ]; then
  packages=(cmake g++ make)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -q '^i386$' || $sudo dpkg --add-architecture i386
fi
echo "installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
