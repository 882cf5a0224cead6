#!/usr/bin/env bash
# The Debian packages as a user makes and meets them: a fresh build of the
# source tree for the prefix /usr, `cpack -G DEB`, then the control fields
# and file lists of addline and libaddline-dev, and both unpacked into a
# temporary root (never installed) where the tool inserts into and undoes on
# an example file with a change log under the packaged registry directory,
# and the C host example builds against the packaged header and library with
# pkg-config. Leaves the packages in WORK/out for lintian.
# usage: debian_package_test.sh SOURCE_DIR WORK VERSION GENERATOR CXX CC STATIC_RUNTIME
set -euo pipefail
source_dir=$1 work=$2 version=$3 generator=$4 cxx=$5 cc=$6 static_runtime=$7
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work"
build=$work/build out=$work/out root=$work/root

cmake -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
  -DADDLINE_BUILD_TESTS=OFF -DADDLINE_BUILD_BENCHMARKS=OFF \
  -DADDLINE_STATIC_RUNTIME="$static_runtime" >/dev/null
cmake --build "$build" --parallel 2 >/dev/null
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out"

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
runtime=$out/addline_${version}_${arch}.deb
dev=$out/libaddline-dev_${version}_${arch}.deb
for deb in "$runtime" "$dev"; do
  [ -f "$deb" ] || fail "no $(basename "$deb") in $(ls "$out")"
  dpkg-deb -I "$deb"
done

# check_fields DEB NAME=VALUE...: the control fields of DEB.
check_fields() {
  local deb=$1 pair got name
  shift
  for pair in "$@"; do
    got=$(dpkg-deb -f "$deb" "${pair%%=*}")
    [ "$got" = "${pair#*=}" ] || fail "$(basename "$deb"): ${pair%%=*} is '$got', not '${pair#*=}'"
  done
  for name in Maintainer Description; do
    [ -n "$(dpkg-deb -f "$deb" "$name")" ] || fail "$(basename "$deb"): no $name"
  done
}
check_fields "$runtime" Package=addline Source=addline "Version=$version" "Architecture=$arch" \
  Section=utils Priority=optional
check_fields "$dev" Package=libaddline-dev Source=addline "Version=$version" \
  "Architecture=$arch" Section=libdevel Priority=optional "Depends=addline (= $version)"
# The runtime package's Depends comes from its binaries' own needs: the C
# library, and the C++ run time only when it is not linked in.
depends=$(dpkg-deb -f "$runtime" Depends)
[[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\) ]] || fail "Depends is '$depends'"
if [ "$static_runtime" = ON ]; then
  [[ $depends != *libstdc++* ]] || fail "Depends names the linked-in C++ run time: $depends"
else
  [[ $depends == *libstdc++* ]] || fail "Depends lacks the C++ run time: $depends"
fi

# The dynamic linker's cache is renewed by a trigger; other packages find
# the library through the shlibs file.
control=$work/control
dpkg-deb -e "$runtime" "$control"
grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "no ldconfig trigger"
grep -qx "libaddline 1 addline (= $version)" "$control/shlibs" \
  || fail "shlibs: $(cat "$control/shlibs")"

# check_files DEB < EXPECTED: every file and link of DEB, and nothing else.
# Directories count only where they are the point: the registry's.
check_files() {
  local deb=$1 expected paths actual
  expected=$(sort)
  paths=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
  actual=$({ grep -v '/$' <<<"$paths"; grep -x '\./var/lib/addline/registry/HKEY_LOCAL_MACHINE/' <<<"$paths" || true; } | sort)
  [ "$actual" = "$expected" ] || fail "$(basename "$deb") holds:
$actual
instead of:
$expected"
}
check_files "$runtime" <<EOF
./$lib/libaddline.so.1 -> libaddline.so.$version
./$lib/libaddline.so.$version
./usr/bin/addline
./usr/share/bash-completion/completions/addline
./usr/share/doc/addline/changelog.gz
./usr/share/doc/addline/copyright
./usr/share/man/man1/addline.1.gz
./var/lib/addline/registry/HKEY_LOCAL_MACHINE/
EOF
check_files "$dev" <<EOF
./$lib/cmake/addline/addlineConfig.cmake
./$lib/cmake/addline/addlineConfigVersion.cmake
./$lib/cmake/addline/addlineTargets-release.cmake
./$lib/cmake/addline/addlineTargets.cmake
./$lib/libaddline.so -> libaddline.so.1
./$lib/pkgconfig/addline.pc
./usr/include/addline.h
./usr/share/doc/libaddline-dev/changelog.gz
./usr/share/doc/libaddline-dev/copyright
EOF
# grep -q stops reading at its first match; with pipefail, the writer's
# SIGPIPE would then fail the check, so whole outputs are taken first.
listing=$(dpkg-deb -c "$runtime")
grep -Eq '^drwxr-xr-x root/root .* \./var/lib/addline/registry/$' <<<"$listing" \
  || fail "the registry directory is not root's, mode 755"

dpkg -x "$runtime" "$root"
dpkg -x "$dev" "$root"

# Both copyright files carry LICENSE, in Debian's form.
for package in addline libaddline-dev; do
  copyright=$root/usr/share/doc/$package/copyright
  grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$copyright" \
    || fail "$package's copyright file lacks LICENSE's holder"
  while IFS= read -r line; do
    [ -z "$line" ] || grep -qxF " $line" "$copyright" || fail "$package's copyright file lacks: $line"
  done < <(sed -n '/^Permission/,$p' "$source_dir/LICENSE")
done
changelog=$(zcat "$root/usr/share/doc/addline/changelog.gz")
grep -q "^addline ($version) " <<<"${changelog%%$'\n'*}" \
  || fail "changelog does not start with version $version"
zcat "$root/usr/share/man/man1/addline.1.gz" | cmp -s - "$source_dir/docs/addline.1" \
  || fail "the manual page is not docs/addline.1"

tool=$root/usr/bin/addline
version_text=$("$tool" --version)
[ "${version_text%%$'\n'*}" = "addline $version" ] || fail "the tool says $version_text"
grep -q '^License MIT' <<<"$version_text" || fail "--version names no license: $version_text"
# The completion that the package installs completes the commands.
completed=$(bash -c 'source "$1"; COMP_WORDS=(addline se); COMP_CWORD=1; _addline; echo "${COMPREPLY[*]}"' \
  bash "$root/usr/share/bash-completion/completions/addline")
[ "$completed" = "set" ] || fail "the completion offers '$completed' for 'addline se'"

# The registry stand-in in the packaged directory, with a key made for it.
export ADDLINE_REGISTRY_ROOT=$root/var/lib/addline/registry
mkdir -p "$ADDLINE_REGISTRY_ROOT/HKEY_LOCAL_MACHINE/Software/Demo"
cp "$source_dir/examples/example.ini" "$work/example.ini"
"$tool" insert -b '[General]' -e '[' -a 'port=' -A -c ';' \
  --log-key 'Software\Demo' --log-value Changes "$work/example.ini" 'port2=9090'
cmp "$work/example.ini" "$source_dir/examples/example-installed.ini" \
  || fail "the packaged tool left a wrong file: $(cat -A "$work/example.ini")"
logged=$("$tool" log --log-key 'Software\Demo' --log-value Changes)
grep -q 'port2=9090' <<<"$logged" \
  || fail "the change log lacks the insertion"
"$tool" undo --log-key 'Software\Demo' --log-value Changes
cmp "$work/example.ini" "$source_dir/examples/example.ini" \
  || fail "undo did not restore the file: $(cat -A "$work/example.ini")"

# The development files and the library: the C host example built with
# pkg-config alone, run on the packaged library (the temporary root stands
# in for the system's library directory).
export PKG_CONFIG_PATH=$root/$lib/pkgconfig LD_LIBRARY_PATH=$root/$lib
[ "$(pkg-config --modversion addline)" = "$version" ] || fail "pkg-config version"
# shellcheck disable=SC2046
"$cc" $(pkg-config --cflags addline) "$source_dir/examples/c/host.c" -o "$work/host" \
  $(pkg-config --libs addline)
cp "$source_dir/examples/example.ini" "$work/host.ini"
loaded=$(ldd "$work/host")
grep -q "libaddline.so.1 => $root/$lib/libaddline.so.1" <<<"$loaded" \
  || fail "the host does not load the packaged library: $(ldd "$work/host")"
"$work/host" "$work/host.ini"
cmp "$work/host.ini" "$source_dir/examples/example-installed.ini" \
  || fail "the host built against the package left a wrong file"
echo "ok: $runtime $dev"
