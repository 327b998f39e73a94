#!/usr/bin/env bash
# Builds the packages of torva with CPack and prints their paths:
#   scripts/package.sh [deb] [zip]    (both when none is named)
# deb: the Debian package of the Linux programs, from the release settings in
#      build/package (its own build directory, the targets it holds only);
# zip: the 32-bit Windows DLL with its tool and simulator, from the win32
#      preset's build directory (build/win32), which scripts/test-all.sh builds too.
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(deb zip)
jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

# Builds the targets the package holds in DIR, then packs them into
# DIR/packages; prints the path of the package, the one file there of type EXT.
pack() {
  local dir=$1 ext=$2
  shift 2
  cmake --build "$dir" -j "$jobs" --target "$@" >&2
  rm -rf "$dir/packages"
  (cd "$dir" && cpack -B "$PWD/packages" >&2)
  ls "$dir"/packages/*."$ext"
}

for kind in "${kinds[@]}"; do
  case $kind in
    deb)
      cmake --preset release -B build/package -DTORVA_TESTS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
        "${launcher[@]}" >&2
      pack build/package deb torva_tool torva-sim torva bramel torva_package_files
      ;;
    zip)
      cmake --preset win32 -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >&2
      pack build/win32 zip torva_tool torva-sim torva bramel
      ;;
    *)
      echo "usage: scripts/package.sh [deb] [zip]" >&2
      exit 2
      ;;
  esac
done
