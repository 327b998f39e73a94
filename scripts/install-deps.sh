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
# npm registry, as the lock file in tests/sparkplug pins them, on the
# machine's Node.js (Debian's where there is none). They go under build/, out
# of the sources; the host finds them through NODE_PATH.
if ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
host_sources="$(dirname "$0")/../tests/sparkplug"
host_packages="$(dirname "$0")/../build/sparkplug-host"
if ! cmp -s "$host_sources/package-lock.json" "$host_packages/node_modules/.installed-lock.json" 2>/dev/null; then
  echo "Installing the Sparkplug test host's npm packages in build/sparkplug-host"
  mkdir -p "$host_packages"
  cp "$host_sources/package.json" "$host_sources/package-lock.json" "$host_packages/"
  npm ci --prefix "$host_packages" --no-audit --no-fund --loglevel=error
  cp "$host_sources/package-lock.json" "$host_packages/node_modules/.installed-lock.json"
fi
