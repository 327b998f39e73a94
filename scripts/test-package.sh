#!/usr/bin/env bash
# Checks the packages as an integrator meets them. The Debian package is built
# (scripts/package.sh), installed into this machine with dpkg (as root), its
# programs, example job and service checked where they are installed, lintian
# run on it, and it is purged again, also when a check fails. The Windows zip
# is built from build/win32 and its files and its product DLL checked.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "run as root: the package is installed into the system and removed again"
version=$(sed -n 's/^project(torva VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt's project()"

# The machine is left as it was: refuse to touch a torva installed or a user
# torva made by someone else.
status=$(dpkg-query -W -f='${Status}' torva 2>/dev/null || true)
case $status in
  "" | *not-installed) ;;
  *) fail "torva is on this machine already ($status)" ;;
esac
getent passwd torva >/dev/null && fail "a user torva exists here already"
scratch=$(mktemp -d)
installed=
cleanup() {
  if [ -n "$installed" ]; then dpkg -P torva >/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

check_deb() {
  local deb=$1
  [ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fail "$deb is version $(dpkg-deb -f "$deb" Version), not $version-1"
  installed=yes
  dpkg -i "$deb" >/dev/null
  cd "$scratch"

  local shown
  shown=$(torva --version)
  [ "$shown" = "torva $version
driver library: /usr/lib/torva/libtorva.so" ] || fail "torva --version shows [$shown]"
  torva gateway /usr/share/doc/torva/examples/example.toml --check >/dev/null \
    || fail "the example job does not pass torva gateway --check"
  # The service's program reads the same job as the tool's command.
  torva-gateway /usr/share/doc/torva/examples/example.toml --check >/dev/null \
    || fail "the example job does not pass torva-gateway --check"
  [ "$(torva-gateway --version)" = "torva-gateway $version" ] || fail "torva-gateway --version shows $(torva-gateway --version)"
  local demo
  demo=$(torva demo 2>&1) || fail "torva demo failed: $demo"
  grep -qE '^\S+ +010005 +1005 ' <<<"$demo" || fail "torva demo read no value from machine 01: $demo"
  torva-sim --help >/dev/null || fail "torva-sim --help failed"
  local help page target
  help=$(torva gateway --help)
  page=$(grep -o '/usr/share/doc/torva/[a-z.]*' <<<"$help") || fail "torva gateway --help names no installed page: $help"
  [ -f "$page" ] || fail "torva gateway --help points at $page, which the package does not install"
  # Every picture and page the installed gateway.md links is installed beside it.
  for target in $(grep -oE '\]\([^)#:]+\)' /usr/share/doc/torva/gateway.md | sed -E 's/^\]\((.*)\)$/\1/'); do
    [ -e "/usr/share/doc/torva/$target" ] || fail "gateway.md links $target, which the package does not install"
  done
  id -nG torva | grep -qw dialout || fail "the service's user torva is not in dialout"
  if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify --man=no /lib/systemd/system/torva-gateway@.service || fail "systemd-analyze verify"
  fi
  cd - >/dev/null

  dpkg -P torva >/dev/null
  installed=
  [ ! -e /usr/lib/torva ] || fail "/usr/lib/torva is left after the purge"
  getent passwd torva >/dev/null && fail "the user torva is left after the purge"
  true
}

echo "=== the Debian package"
deb=$(scripts/package.sh deb)
check_deb "$deb"
echo "lintian $(basename "$deb"):"
lintian --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2) || fail "lintian finds errors"
echo "ok: $deb ($(du -h "$deb" | cut -f1))"

echo "=== the Windows zip"
zip=$(realpath "$(scripts/package.sh zip)")
top=torva-$version-win32
expected="$top/BRAMEL.dll
$top/INSTALL.txt
$top/licences/gcc-mingw-w64-base.txt
$top/licences/libcli11-dev.txt
$top/licences/libfmt-dev.txt
$top/licences/mingw-w64-i686-dev.txt
$top/licences/nlohmann-json3-dev.txt
$top/torva-sim.exe
$top/torva.dll
$top/torva.exe"
listed=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
[ "$listed" = "$expected" ] || fail "the zip holds [$listed], expected [$expected]"
unpacked=$scratch/zip
mkdir "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
objdump=i686-w64-mingw32-objdump
tests/product/check-dll.sh "$objdump" "$unpacked/$top/torva.dll"
for program in torva.exe torva-sim.exe; do
  grep -q 'file format pei-i386' <<<"$("$objdump" -f "$unpacked/$top/$program")" || fail "$program is not a 32-bit program"
done
for file in torva.dll torva.exe torva-sim.exe; do
  strings -el "$unpacked/$top/$file" | grep -qx "$version" || fail "$file has no version resource of $version"
done
grep -q "torva $version" "$unpacked/$top/INSTALL.txt" || fail "INSTALL.txt does not name version $version"
echo "ok: $zip ($(du -h "$zip" | cut -f1))"
