#!/usr/bin/env bash
# A plant on one machine: a broker (Debian's mosquitto on a loopback port,
# with a configuration of its own), three lines of simulated machines with a
# gateway each, and a subscriber that shows the plant-wide view: every
# line's status, its machines' values as they change, and the answer to a
# write sent through the broker. Each gateway serves its line's web view on
# a loopback port of its own; the script prints each page's address.
#   scripts/plant-demo.sh [--built] [SECONDS]   (default 20)
# --built runs the programs already built in build/release as they are:
# nothing is installed or built.
set -euo pipefail
cd "$(dirname "$0")/.."
built=false
if [[ ${1:-} == --built ]]; then
  built=true
  shift
fi
seconds=${1:-20}
torva=$PWD/build/release/bin/torva
if $built; then
  for needed in "$torva" /usr/sbin/mosquitto "$(command -v mosquitto_sub || echo mosquitto_sub)"; do
    [[ -x $needed ]] || { echo "plant-demo: $needed is missing: run scripts/plant-demo.sh without --built" >&2; exit 1; }
  done
else
  scripts/install-deps.sh
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" >/dev/null
fi

work=$(mktemp -d /tmp/torva-plant-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
cat >"$work/mosquitto.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous true
persistence false
log_dest none
CONF
chmod 644 "$work/mosquitto.conf"
/usr/sbin/mosquitto -c "$work/mosquitto.conf" &
pids+=($!)
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
echo "broker: mosquitto on 127.0.0.1:$port"

for line in press-shop assembly paint; do
  cat >"$work/$line.toml" <<JOB
[line]
name = "$line"
probe_interval_ms = 5000

[broker]
port = $port

[publish]
heartbeat_ms = 5000
metrics_ms = 5000

[[group]]
name = "fast"
interval_ms = 500
  [[group.tag]]
  name = "spindle_speed"
  address = "010120"
  unit = "rpm"
  writable = true
  [[group.tag]]
  name = "part_count"
  address = "020128"
  type = "u32"

[[group]]
name = "slow"
interval_ms = 2000
  [[group.tag]]
  name = "coolant_temp"
  address = "030005"
  type = "i16"
  scale = 0.1
  unit = "degC"
JOB
  "$torva" gateway "$work/$line.toml" --check | sed "s/^/$line: /"
  web=$(free_port)
  "$torva" gateway "$work/$line.toml" --http "127.0.0.1:$web" 2>"$work/$line.log" &
  pids+=($!)
  echo "$line: web view on http://127.0.0.1:$web/"
done

echo "plant-wide view (torva/+/status and torva/+/m/+/data) for $seconds s:"
mosquitto_sub -p "$port" -V mqttv5 -v -t 'torva/+/status' -t 'torva/+/m/+/data' -t 'torva/+/cmd/ack' &
pids+=($!)
sleep 3
echo "write: spindle_speed of press-shop to 2400, answered on torva/press-shop/cmd/ack"
mosquitto_pub -p "$port" -V mqttv5 -t torva/press-shop/cmd -m '{"id":"demo-1","tag":"spindle_speed","value":2400,"verify":true}'
sleep "$seconds"
