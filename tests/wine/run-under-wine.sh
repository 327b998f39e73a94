#!/usr/bin/env bash
# Runs one Windows test program under Wine.
#   run-under-wine.sh BUILD_DIR PROGRAM [ARGS...]
# COM1..COM4 of the prefix lead to pseudo-terminals: COM1<->COM2 and
# COM3<->COM4 are the two ends of two null-modem cables made by ptylink for
# the length of the run; COM5..COM9 lead to nothing. A fresh prefix maps COM1
# to the machine's console, so the mapping is written before any program of
# the prefix opens a port, and no test starts while a COM name leads elsewhere.
#
# A 64-bit program runs in a prefix of the build's own. A 32-bit program runs
# in the 32-bit prefix that scripts/setup-emulated-i386.sh made (in
# $TORVA_I386_CACHE, default /var/cache/torva-i386), under 32-bit Wine on
# qemu's i386 emulator: its binfmt_misc entry is enabled for the length of the
# run only, and one such run at a time holds the prefix.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
wineserver=/usr/lib/wine/wineserver

# The machine field of the PE header: 014c for i386, 8664 for x86-64.
pe_machine() {
  local header
  header=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tx2 -j$((header + 4)) -N2 "$1" | tr -d ' '
}

# ptylink is a native helper: build it here, the cross build cannot.
ptylink="$build_dir/ptylink"
if [ ! -x "$ptylink" ] || [ "$here/ptylink.cpp" -nt "$ptylink" ]; then
  g++ -O2 -std=c++20 -pthread -o "$ptylink" "$here/ptylink.cpp" -lutil
fi

# Every COM name a test may open leads into ports/: COM1..COM4 to the two
# cables, COM5..COM9 to files never made (COM9 is the tests' missing port).
# Wine's mount manager then gives the machine's own serial devices COM10 and
# up, which no test opens.
com_numbers="1 2 3 4 5 6 7 8 9"

ports_reg() {
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
  for n in $com_numbers; do printf '"COM%s"="%s/com%s"\n' "$n" "$ports" "$n"; done
}

# The prefix's mount manager applies the Ports key when it starts, so the
# server is ended before and after writing it; the marker holds the key as
# written.
prepare_own_prefix() {
  ports_reg >"$build_dir/wine-ports.reg"
  cmp -s "$build_dir/wine-ports.reg" "$WINEPREFIX/.torva-ports" && return 0
  "$wineserver" -k 9>&- 2>/dev/null || true
  "$wine" wineboot --init >/dev/null 2>&1 9>&- || true
  "$wine" regedit "$build_dir/wine-ports.reg" >/dev/null 2>&1 9>&-
  "$wineserver" -w 9>&-
  cp "$build_dir/wine-ports.reg" "$WINEPREFIX/.torva-ports"
}

# Refuses to run a test while any COM name it may open leads anywhere else
# than into ports/ (a fresh prefix's COM1 is the machine's console).
check_com_links() {
  local n target
  for n in $com_numbers; do
    target=$(readlink "$WINEPREFIX/dosdevices/com$n" || true)
    if [ "$target" != "$ports/com$n" ]; then
      echo "run-under-wine: COM$n of $WINEPREFIX leads to '$target', not to $ports/com$n" >&2
      exit 1
    fi
  done
}

use_own_prefix() {
  export WINEPREFIX="$build_dir/wineprefix"
  wine=/usr/lib/wine/wine64
  ports="$build_dir/wine-ports"
  persist="-p 10"
  mkdir -p "$ports"
  exec 9>"$build_dir/wineprefix.lock"
  flock 9
  prepare_own_prefix
  exec 9>&-
}

# The emulated prefix is the machine's: held for the whole run (fd 9, which
# no Wine process inherits). Its mount manager never starts, so the links
# its setup made stay as they are.
use_emulated_prefix() {
  local cache=${TORVA_I386_CACHE:-/var/cache/torva-i386}
  export WINEPREFIX="$cache/wineprefix" WINEARCH=win32
  # glibc's C.UTF-8 locale archive would be mapped over memory 32-bit Wine needs.
  export LC_ALL=C
  # Nothing here needs menu entries: the menu builder then ends at once.
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
  wine=/usr/lib/wine/wine
  ports="$cache/ports"
  # The server and services outlive the run by two minutes (the delay must
  # be attached to -p), for the next test program: they start once a run.
  persist=-p120
  binfmt_entry=/proc/sys/fs/binfmt_misc/torva-i386
  if [ ! -f "$WINEPREFIX/.torva-ready" ] || [ ! -e "$binfmt_entry" ] || [ ! -x "$wine" ]; then
    echo "run-under-wine: no emulated i386 here; run scripts/setup-emulated-i386.sh first" >&2
    exit 1
  fi
  exec 9>"$cache/lock"
  flock 9
  echo 1 >"$binfmt_entry"
}

end_emulated_run() {
  echo 0 >"$binfmt_entry"
}

emulated=0
if [ "$(pe_machine "$1")" = 014c ]; then
  emulated=1
  use_emulated_prefix
else
  use_own_prefix
fi

link_pids=()
cleanup() {
  for pid in "${link_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$emulated" = 1 ]; then end_emulated_run; fi
}
trap cleanup EXIT

# The wineserver and Wine's background services outlive the test program:
# they are started here, detached from the test's output, so that their
# diagnostics (the wineserver dumps its state when a line hangs up) stay out
# of the test log and CTest is not left waiting on a pipe they hold. None of
# them stands between the test and its ports: one that crashes leaves the
# test alone.
"$wineserver" $persist </dev/null >/dev/null 2>&1 9>&- || true
"$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
check_com_links

mkdir -p "$ports"
for pair in "1 2" "3 4"; do
  set -- $pair "$@"
  a=$1 b=$2
  shift 2
  rm -f "$ports/com$a" "$ports/com$b"
  "$ptylink" "$ports/com$a" "$ports/com$b" >/dev/null 9>&- &
  link_pids+=($!)
done
for n in 1 2 3 4; do
  for _ in $(seq 100); do [ -L "$ports/com$n" ] && break; sleep 0.05; done
done
export TORVA_WINE_PORTS=1
"$wine" "$@" 9>&-
