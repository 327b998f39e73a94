#!/usr/bin/env bash
# Prepares this machine to run the 32-bit product DLL's tests: this kernel
# runs no 32-bit code, so 32-bit Wine runs under qemu's i386 user-mode
# emulator. Idempotent; what takes long is kept in a cache folder outside the
# clone ($TORVA_I386_CACHE, default /var/cache/torva-i386) and reused:
#   qemu-i386       qemu's i386 emulator built from Debian's qemu source with
#                   the patches in emulated-i386/ (each says why it is needed)
#   wineprefix      a 32-bit Wine prefix whose COM1..COM9 lead into ports/
#                   (COM1..COM4 are made pseudo-terminals by the test runner)
#                   and whose mount manager never starts, so that nothing
#                   rewrites those links
# It changes the machine: the i386 architecture and Debian's source lists for
# apt, the packages below, and a binfmt_misc entry "torva-i386" that hands
# i386 ELF programs to qemu-i386. The entry is left disabled; the test runner
# enables it only for the emulated run. Undo: scripts/setup-emulated-i386.sh
# --remove-binfmt (or `echo -1 > /proc/sys/fs/binfmt_misc/torva-i386`), and
# remove the cache folder.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${TORVA_I386_CACHE:-/var/cache/torva-i386}
patches=("$repo"/scripts/emulated-i386/*.patch)
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/torva-i386
wine=/usr/lib/wine/wine
# How qemu's own binfmt configuration recognises an i386 ELF program.
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

say() { echo "setup-emulated-i386: $*"; }
elapsed() { echo "$(( $(date +%s) - $1 )) s"; }

install_packages() {
  local refresh=0 missing=() package
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    refresh=1
  fi
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    add_source_lists
    refresh=1
  fi
  for package in wine32:i386 meson ninja-build python3 pkg-config libglib2.0-dev zlib1g-dev dpkg-dev; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  if [ "$refresh" = 1 ] || [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# Source lists beside the binary ones, from the same archives.
add_source_lists() {
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/torva-deb-src.sources
  else
    grep -hE '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >/etc/apt/sources.list.d/torva-deb-src.list
  fi
}

qemu_stamp() { cat "${patches[@]}" | sha256sum | cut -d' ' -f1; }

build_qemu() {
  if [ -x "$cache/qemu-i386" ] && [ "$(cat "$cache/qemu-i386.stamp" 2>/dev/null)" = "$(qemu_stamp)" ]; then
    return 0
  fi
  local start=$(date +%s) work=$cache/qemu-build
  say "building qemu-i386 from Debian's qemu source"
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$work" && apt-get source -qq qemu >/dev/null 2>&1)
  local source
  source=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qemu-*' | head -n1)
  [ -n "$source" ] || { say "apt-get source qemu gave no source tree"; exit 1; }
  for patch in "${patches[@]}"; do patch -d "$source" -p1 --quiet <"$patch"; done
  mkdir -p "$source/build"
  (cd "$source/build" &&
    ../configure --target-list=i386-linux-user --without-default-features \
      --disable-werror --disable-docs >"$work/configure.log" 2>&1 &&
    ninja -j2 qemu-i386 >"$work/build.log" 2>&1) || {
    say "building qemu failed; logs in $work"
    exit 1
  }
  install -m 755 "$source/build/qemu-i386" "$cache/qemu-i386.new"
  mv "$cache/qemu-i386.new" "$cache/qemu-i386"
  qemu_stamp >"$cache/qemu-i386.stamp"
  rm -rf "$work"
  # A registration holds the old binary open (F flag): make it anew.
  [ -e "$entry" ] && echo -1 >"$entry"
  say "qemu-i386 built in $(elapsed "$start")"
}

register_binfmt() {
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
  if [ -e "$entry" ] && grep -qx "interpreter $cache/qemu-i386" "$entry" && grep -q '^flags: .*F' "$entry"; then
    return 0
  fi
  [ -e "$entry" ] && echo -1 >"$entry"
  # F: the kernel opens qemu-i386 now, so Wine's own 32-bit children run
  # under it whatever their mount namespace or working directory.
  echo ":torva-i386:M::${i386_magic}:${i386_mask}:$cache/qemu-i386:F" >"$binfmt/register"
  echo 0 >"$entry"
  say "registered $cache/qemu-i386 for i386 programs (entry disabled until a run enables it)"
}

# The prefix's own settings: COM1..COM9 lead into ports/, and the mount
# manager never starts. At each start of a prefix it unlinks and links again
# every COM port: a service process that died in between (seen under
# emulation) left COM1 without a link, and Wine falls back to the machine's
# own first serial port for a COM port that has none. With it off, the links
# this script sets stay as set (and the test runner checks them before every
# test).
prefix_reg() {
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
  for n in $(seq 1 9); do printf '"COM%s"="%s/com%s"\n' "$n" "$cache/ports" "$n"; done
  printf '\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\MountMgr]\n"Start"=dword:00000004\n'
}

# A prefix is made anew when its settings change or Wine is upgraded (Wine
# would update the prefix at its next start and turn the mount manager on).
prefix_stamp() { { prefix_reg; stat -c %Y /usr/share/wine/wine.inf; } | sha256sum | cut -d' ' -f1; }

mount_manager_off() {
  awk '/^\[/ { in_key = ($1 == "[System\\\\CurrentControlSet\\\\Services\\\\MountMgr]") }
       in_key && $0 == "\"Start\"=dword:00000004" { found = 1 }
       END { exit !found }' "$1"
}

# Runs a Wine program in the 32-bit prefix with the emulator enabled. Under
# emulation Wine's helpers may crash on their way out after their work is
# done, so the exit status says little: callers check what was made.
in_prefix() {
  echo 1 >"$entry"
  (
    export WINEPREFIX=$cache/wineprefix WINEARCH=win32 LC_ALL=C WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    unset DISPLAY
    "$@" </dev/null >>"$cache/wineboot.log" 2>&1 9>&- || echo "($* ended with status $?)" >>"$cache/wineboot.log"
  )
  echo 0 >"$entry"
}

# A fresh prefix maps COM1 to the machine's console device: the settings are
# written while the prefix's first start is still up, its server is then
# stopped, and the links are set now, before any program of the prefix can
# open a port.
make_prefix() {
  local prefix=$cache/wineprefix n
  [ "$(cat "$prefix/.torva-ready" 2>/dev/null)" = "$(prefix_stamp)" ] && return 0
  local start=$(date +%s)
  say "making the 32-bit Wine prefix"
  rm -rf "$prefix"
  mkdir -p "$cache/ports"
  : >"$cache/wineboot.log"
  prefix_reg >"$cache/prefix.reg"
  in_prefix "$wine" wineboot --init
  in_prefix "$wine" regedit "$cache/prefix.reg"
  in_prefix /usr/lib/wine/wineserver -k
  in_prefix /usr/lib/wine/wineserver -w
  if [ ! -f "$prefix/drive_c/windows/system32/kernel32.dll" ]; then
    say "the 32-bit prefix was not made; see $cache/wineboot.log"
    exit 1
  fi
  mount_manager_off "$prefix/system.reg" || {
    say "the prefix's registry still starts the mount manager; see $cache/wineboot.log"
    exit 1
  }
  for n in $(seq 1 9); do
    grep -qF "\"COM$n\"=\"$cache/ports/com$n\"" "$prefix/system.reg" || {
      say "the prefix's registry lacks the COM$n mapping; see $cache/wineboot.log"
      exit 1
    }
    ln -sfn "$cache/ports/com$n" "$prefix/dosdevices/com$n"
  done
  prefix_stamp >"$prefix/.torva-ready"
  say "prefix made in $(elapsed "$start"); COM1..COM9 lead into $cache/ports"
}

remove_binfmt() {
  [ -e "$entry" ] && echo -1 >"$entry"
  say "binfmt_misc entry torva-i386 removed"
}

# Everything in place: nothing to change, so no need to wait for an emulated
# run that holds the lock.
all_in_place() {
  dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed' &&
    [ "$(cat "$cache/qemu-i386.stamp" 2>/dev/null)" = "$(qemu_stamp)" ] &&
    grep -qsx "interpreter $cache/qemu-i386" "$entry" &&
    [ "$(cat "$cache/wineprefix/.torva-ready" 2>/dev/null)" = "$(prefix_stamp)" ]
}

if [ "${1:-}" != --remove-binfmt ] && all_in_place; then
  say "in place (cached in $cache)"
  exit 0
fi
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [ "${1:-}" = --remove-binfmt ]; then
  remove_binfmt
  exit 0
fi
install_packages
build_qemu
register_binfmt
make_prefix
