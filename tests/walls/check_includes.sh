#!/bin/bash
# The walls between the driver's subsystems and the programs around it, as
# the sources' includes keep them (the driver's folders share one include
# path, so the build alone cannot):
# - the serial library knows nothing of the driver;
# - the driver reaches the serial library through its interface, never a backend;
# - the driver knows nothing of the programs around it;
# - the programs reach the driver only through its public header, and the
#   serial library only through its interface.
# Prints every include that breaks one, and fails when there is any.
set -u
root=${1:?usage: check_includes.sh PROJECT_DIRECTORY}
cd "$root" || exit 2

serial_interface='serial/(serial_port|device_state|line_settings)\.h'
programs_serial='serial/(serial_port|device_state|line_settings|line_read|serial_line|pseudo_terminal)\.h'
broken=0

# Includes of `pattern` in the C++ files under `folders`, less those matching `allowed`.
breaches() {
  local rule=$1 pattern=$2 allowed=$3
  shift 3
  local found
  found=$(grep -rnE --include='*.h' --include='*.cpp' "^#include \"($pattern)" "$@" 2>/dev/null |
          grep -vE "#include \"($allowed)\"" || true)
  if [[ -n $found ]]; then
    echo "$rule:"
    echo "$found" | sed 's/^/  /'
    broken=1
  fi
}

breaches "the serial library includes the driver" \
  'host|lifecycle|protocol|address' 'host/record_layout\.h' src/serial
breaches "the driver reaches a serial backend" \
  'serial/' "$serial_interface" src/host src/lifecycle src/protocol src/address
breaches "the driver includes a program's code" \
  'hostlib|tools|gateway|sim|helpers|hostlog|bench|tests' '$^' src
breaches "a program reaches into the driver" \
  'host/|lifecycle/|protocol/|address/|serial/' "host/torva\.h|host/platform\.h|$programs_serial" \
  hostlib tools gateway sim helpers hostlog bench

if (( broken )); then exit 1; fi
echo "walls kept: the serial library, the driver and the programs include only what they may"
