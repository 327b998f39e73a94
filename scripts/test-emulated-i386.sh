#!/usr/bin/env bash
# The genuine 32-bit product DLL through its suites, under 32-bit Wine on
# emulated i386 (see "The 32-bit product under emulation" in docs/building.md).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/setup-emulated-i386.sh
cmake --preset win32-emulated >/dev/null
cmake --build --preset win32-emulated -j "$(nproc)"
start=$(date +%s)
status=0
ctest --preset win32-emulated || status=$?
echo "=== win32-emulated: tests took $(( $(date +%s) - start )) s"
exit "$status"
