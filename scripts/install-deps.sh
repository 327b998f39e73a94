#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine (as root);
# packages already present are left alone.
set -euo pipefail
packages=(
  cmake ninja-build g++ googletest libbenchmark-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools binutils-mingw-w64-i686
  wine64 socat libmodbus-dev clang libclang-rt-14-dev gnuplot-nox valgrind
  libcli11-dev libfmt-dev nlohmann-json3-dev libedit-dev
  libtomlplusplus-dev libmosquitto-dev libsqlite3-dev mosquitto mosquitto-clients openssl
  libcpp-httplib-dev chromium
  lintian ser2net libprotobuf-c-dev protobuf-c-compiler
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Sparkplug B tests' host application: Eclipse Tahu's packages from the
# npm registry, as the lock file pins them, on the machine's Node.js (Debian's
# where there is none).
if ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
host_dir="$(dirname "$0")/../tests/sparkplug"
if ! cmp -s "$host_dir/package-lock.json" "$host_dir/node_modules/.installed-lock.json" 2>/dev/null; then
  echo "Installing the Sparkplug test host's npm packages"
  npm ci --prefix "$host_dir" --no-audit --no-fund --loglevel=error
  cp "$host_dir/package-lock.json" "$host_dir/node_modules/.installed-lock.json"
fi
