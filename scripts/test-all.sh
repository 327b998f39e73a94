#!/usr/bin/env bash
# Builds the three targets and runs every test: natively under AddressSanitizer
# and UBSan, the 64-bit Windows build under Wine, the checks of the 32-bit
# product DLL and its suites under 32-bit Wine on emulated i386; then a minute
# of each fuzz target; then the packages, the Debian one installed, checked and
# removed again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
for preset in native win64 win32; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
for preset in native win64 win32; do
  echo "=== $preset: tests"
  ctest --preset "$preset"
done
echo "=== win32-emulated: configure, build and tests"
scripts/test-emulated-i386.sh
echo "=== fuzz: a minute of each target"
scripts/fuzz.sh 60
echo "=== packages: the Debian package installed, checked and removed; the Windows zip"
scripts/test-package.sh
echo "=== all tests passed"
