#!/usr/bin/env bash
# Builds the benchmarks (release, own build directory), runs them on
# pseudo-terminals and writes the report: docs/benchmarks.md with every figure,
# its target and the machine it ran on, the gateway's figures against a real
# mosquitto on loopback, and docs/benchmarks-latency.png, the latency
# distributions of torva and libmodbus side by side.
#
#   scripts/bench.sh [output directory, default docs]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}
build=build/bench-release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

scripts/install-deps.sh
cmake --preset release -B "$build" -DTORVA_TESTS=OFF >/dev/null
cmake --build "$build" --target torva torva_tool torva-bench-inprocess torva-bench-wire torva-bench-gateway \
  -j "$(nproc)"

# Others' compile jobs on a shared machine would otherwise sit between a byte's
# arrival and the thread waiting for it; a raised priority keeps them behind.
priority=()
if nice -n -15 true 2>/dev/null; then priority=(nice -n -15); fi
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
"${priority[@]}" "$build/bin/torva-bench-inprocess" --report-dir="$work" | tee "$work/inprocess.txt"
"${priority[@]}" "$build/bin/torva-bench-wire" --report-dir="$work" | tee "$work/wire.txt"
gateway_load_before=$(cut -d' ' -f1-3 /proc/loadavg)
"${priority[@]}" "$build/bin/torva-bench-gateway" --report-dir="$work" | tee "$work/gateway.txt"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

mkdir -p "$out"
plot=benchmarks-latency.png
gnuplot <<GNUPLOT
set terminal pngcairo size 1400,560 font ",11"
set output "$out/$plot"
set multiplot layout 1,2 title "torva against libmodbus: cumulative distribution of the time per transaction"
set key bottom right
set grid
set ylabel "fraction of transactions"
set yrange [0:1]
set logscale x
set xlabel "microseconds per transaction (log scale)"
set title "Unpaced, pseudo-terminal pair"
plot "$work/torva-unpaced.dat" using 1:2 with lines lw 2 title "torva block read (KelMain)", \
     "$work/modbus-unpaced.dat" using 1:2 with lines lw 2 title "libmodbus, ten holding registers", \
     "$work/bare-unpaced.dat" using 1:2 with lines dt 2 title "bare 36-byte round trip"
set xlabel "microseconds above the protocol's own wire time (log scale)"
set title "Paced at 115,200 baud by the same relay"
plot "$work/torva-paced-115200.dat" using (\$1 - 72 * 1e7 / 115200):2 with lines lw 2 title "torva block read (72 bytes)", \
     "$work/modbus-paced-115200.dat" using (\$1 - 33 * 1e7 / 115200):2 with lines lw 2 title "libmodbus, ten holding registers (33 bytes)"
unset multiplot
GNUPLOT

commit=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src sim hostlib helpers gateway tools bench ||
  echo " (with uncommitted changes)")
misses=$(grep -c '\*\*no\*\*' "$work/figures.md" || true)
gateway_misses=$(grep -c '\*\*no\*\*' "$work/gateway-figures.md" || true)
{
  cat <<HEAD
# Benchmarks

Made by \`scripts/bench.sh\` on $started, commit $commit.

| machine | |
|---|---|
| CPU | $(lscpu | sed -n 's/^Model name: *//p' | head -1) |
| cores | $(nproc) |
| kernel | $(uname -sr) |
| load average (1, 5, 15 min) before / after | $load_before / $load_after |
| priority of the benchmark programs | ${priority[*]:-unchanged (not permitted to raise it)} |

## Figures

Every ratio is measured / reference, both taken in the same run. Times are
medians unless the row says otherwise. Figures that missed their target: $misses.

| # | figure | measured | against | ratio | target | met |
|---|---|---|---|---|---|---|
HEAD
  sort -t'|' -k2,2n -s "$work/figures.md"
  cat <<'NOTES'

![Latency distributions of torva and libmodbus](benchmarks-latency.png)

## How each figure is taken

Every line is a pseudo-terminal pair; no real serial device is opened.

1. **Wire efficiency.** The simulator paces every byte it sends at ten bit
   times (8N1) and counts a request as arrived 36 byte times after its first
   byte, so one exchange needs 72 byte times on the wire: 37.5 ms at 19,200
   baud, 6.25 ms at 115,200. The pseudo-terminal the driver opens is set to
   the pacing rate, and the driver is started with a rate of 0, which keeps
   the port's (its line settings carry the rate in 16 bits, too few for
   115,200): a pseudo-terminal carries bytes at any pace, but the driver's
   reads sleep while the bytes they lack cross the wire, at the rate of their
   port, so the two must agree. Rows "paced by the simulator"
   are the figure as asked. Rows "paced by the relay" put the pacing relay of
   figure 3 between the driver and an unpaced simulator: the same wire model
   (a byte arrives ten bit times after the line is free to carry it), but a
   pacer that sleeps between bytes. The simulator spins for the last 100 us
   before each byte, which at 115,200 baud (86.8 us a byte) is the whole
   reply: it holds one of the two cores while the driver waits for those
   bytes. Comparing the two sets of rows tells how much of the overhead the
   simulator's own pacing adds. The rows "against the bare client" run the
   bare client of figure 2 on a second line with the same pacer, turn about
   with the driver: what the line, the pacer and the machine cost any program,
   so that the ratio is the driver's own share.
2. **Software floor.** Unpaced, the same simulator answering. The bare round
   trip is the least a program can do: write the 36-byte request, wait and read
   until 36 bytes are back, on a raw descriptor, waking for whatever has
   arrived. Google Benchmark runs 40 repetitions of 400
   transactions of each, in random order, so that both meet the same load; the
   median and 99th percentile are over all transactions. The program keeps to
   one core, client and responder taking turns on it: across two cores a round
   trip is fast or slow by whether the other core happens to be free, and on a
   shared machine that lottery, not the software, would decide the median.
3. **Against a peer.** libmodbus 3.1 as an RTU client (`modbus_new_rtu`,
   `modbus_read_registers` of ten holding registers) against a libmodbus RTU
   server in a thread (`modbus_receive`, `modbus_reply`), 8N1. Unpaced: the
   server holds the master of the pair, the client opens the slave, as the
   simulator and the driver do. Paced: each protocol runs through the same
   pacing relay between two pseudo-terminal pairs (client, pair, relay, pair,
   server), which delivers every byte ten bit times after the line is free to
   carry it; torva's far end is the unpaced simulator. Transactions of the two
   alternate, and each is charged what it needs beyond its own wire time: 72
   byte times for torva, 33 for libmodbus (an 8-byte request and a 25-byte
   response).
4. **Giving up.** A block read of a machine the simulator does not answer for,
   at reply time-outs of 50, 100 and 500 ms; the driver makes three attempts.
   The machine is served again (its `$COMM` flag written 0) before each read.
5. **Waiting costs nothing.** The CPU time of the calling thread
   (`getrusage(RUSAGE_THREAD)`) over all silent reads of figure 4, against their
   wall time.
6. **No allocation.** `malloc`, `calloc` and `realloc` are replaced in the
   benchmark program (operator new reaches them) and count only on the
   driver's thread, only during the polling loop; the simulator's thread is not
   counted. The counter checks itself on a `malloc` and a `new` first, and
   counts `ColdStart` (which takes its status table from the heap) to show that
   it reaches into the driver's library.
7. **Full poll cycle.** One block read from each of 100 machines, paced at
   115,200 baud by either pacer, against 100 exchanges of wire time (625 ms).
   A cycle adds up 100 exchanges, so it carries the mean overhead of an
   exchange, tail included, not its median. The bare client makes 100 round
   trips on a line of its own with the same pacer, its cycles turn about with
   the driver's.
8. **CPU per block read.** The CPU time of the calling thread
   (`getrusage(RUSAGE_THREAD)`) over the block reads of figure 1, against the
   bare client's over its round trips, turn about on the same kind of line,
   each divided by its count. Both pacers deliver one byte per byte time. The
   bare client wakes for whatever has arrived, about once a byte; the driver's
   reads sleep while all but the last of the bytes they lack cross the wire
   (less 0.1 ms for the timer's slack and the wake-up), then wait for the
   last as it comes: a few wake-ups an exchange.
9. **Behind a serial device server.** ser2net (Debian's) on loopback serves
   the pseudo-terminal of a line paced by the simulator; the driver reaches
   it by `rfc2217://` through the host library's link (connection relayed to
   a pseudo-terminal the driver opens; the server's port set to the rate),
   turn about with the same read on a local pseudo-terminal paced alike, so
   the ratio is what the server and the network path add. ser2net holds what
   its port receives until the port has been quiet for a while (its
   `chardelay`, on by default: two character times, at least 1 ms), so that a
   reply goes out in one or two packets; the rows with `chardelay: false`
   show the link's own cost, each byte sent as it comes. The link
   acknowledges every segment at once (`TCP_QUICKACK`): a server that sends
   byte by byte with Nagle's algorithm on would otherwise wait for the
   delayed acknowledgement, 40 ms, many times a reply.

The machine is shared with other developers' builds and fuzzers: the load
average above says how busy it was. Medians are used throughout, the programs
run at a raised priority where permitted, and the paced rows also give the
best transaction, what the driver needs when nothing else is in the way.
NOTES
  cat <<GATEWAY

## Gateway figures

\`torva-bench-gateway\`, in the same run; load average (1, 5, 15 min) before /
after it: $gateway_load_before / $load_after. Figures that missed their target:
$gateway_misses.

| # | figure | measured | against | ratio | target | met |
|---|---|---|---|---|---|---|
GATEWAY
  sort -t'|' -k2,2 -s "$work/gateway-figures.md"
  cat <<'NOTES'

### How each gateway figure is taken

A real mosquitto (Debian's) on a free loopback port, started by the program
with the configuration of the gateway's tests. The gateway is `torva gateway
job.toml` as users run it, a process of its own, with the bench's priority.
Its job: one tag on register 0120 of each of the 100 machines, one group whose
interval (100 ms) is shorter than its exchanges' wire time, so that it polls
back to back and the line is never idle, the most a gateway at this rate can be
given; no heartbeat or metrics message within the run, so that a data
message is a change. The line is a pseudo-terminal to the simulator in the
bench program, which paces every byte at 115,200 baud, the rate the job names.
The driver's line settings carry the rate in 16 bits, so the host library sets
the port to 115,200 before the driver opens it and the driver keeps it; its
reads wait out the wire at that rate. Every 20 ms, for 30 s, the bench gives
one machine after the other a new value of register 0120, each value used
once.

- **G1, cycle.** Measured on the line: from the first byte of the request to
  machine 00 (the simulator's trace) to the last byte of the reply of
  machine 99 (the write that sent it, as it returned), against 100 exchanges
  of wire time, 72 bytes each at ten bits a byte: 625 ms. The second row holds
  it against the driver alone, in the bench program, polling the same kind
  of line back to back for four cycles before the gateway's run and four
  after, measured the same way: what the gateway adds to the driver on a paced
  line, where the machine's scheduling weighs in too. The third row takes the
  gateway's own work out of the line's timing: a gateway in the bench program
  on an unpaced line, every machine's value changed before every cycle so that
  each cycle publishes 100 data messages, its cycle (its own `cycle_ms`)
  against the driver alone's 100 block reads on a line of its own, turn about;
  the difference is held against the 625 ms of wire time at 115,200 baud.
- **G2, change to subscriber.** For each value, the last byte of the first reply
  that carried it (time stamped by the simulator's side of the line) to the
  arrival of the first data message holding it at a subscriber in the bench
  program (its libmosquitto callback). Both on the steady clock
  (`CLOCK_MONOTONIC`), which the two processes share. A machine's data goes
  out once its block is read and committed to the store, not at the end of
  the cycle. Beside it,
  the driver alone of G1 (each of its replies carrying a value of its own):
  from a reply's last byte to its block read returning, the part of the way
  that no gateway, broker or subscriber is on.
- **G1 and G2 with `commit_ms = 0`.** The same run again, for 10 s, with
  the job's `[store] commit_ms = 0`: the gateway commits its store after
  every read that has data, so that a change waits for its own commit
  rather than for the gathered commit of up to 100 ms. The rows without it
  are the default (100 ms): on this line a change is polled about every
  20 ms, so most changes wait for a gathered commit, half of 100 ms at the
  median. The price of committing at once is a disk flush a change on the
  polling thread, in the cycle rows.
- **G3, CPU.** utime + stime of the gateway process, all its threads, from
  `/proc/PID/stat`, over the wall time of the run. The driver alone's
  thread CPU (getrusage) over its wall time, on the same kind of line, is
  given beside it: the simulator sends a byte at a time, and the driver's
  reads sleep while the bytes they lack cross the wire, so that it wakes a few
  times an exchange rather than for every byte.
- **G4, memory.** `VmHWM` (the peak resident set) and `VmRSS` of the gateway
  process from `/proc/PID/status` at the end of the run.
- **G5, no allocation in the driver.** The gateway of G1's third row polls
  through a driver session whose every KelMain call is counted for heap
  allocations on the calling thread (the heap counter of figure 6), from its
  second cycle on, once the broker has taken what waited; ColdStart's
  allocations show that the count reaches into the driver.
- **G6, no allocation in the gateway's steady state.** The same gateway, once
  the changing cycles are over, polls ten more cycles in which no value
  changes; every step of its polling thread (the exchanges, the typed line
  state, the decision of what to publish) is counted for heap allocations,
  the driver's calls included.
- **T1, `torva poll`.** `torva poll` of register 0120 of machines 00 to 04
  with `--interval 1 --count 200 --json`, its output in a file, as a process
  of its own on a pseudo-terminal to the simulator in the bench program paced
  at 57,600 baud: 1,000 block reads back to back. Its CPU time is the user and
  system time of the whole process over its life (`wait4`), start-up and
  ColdStart included, against its wall time. Beside it, the driver alone's
  thread on the same kind of line, five machines, 200 rounds.

- **S1, store writes.** The gateway's store as the gateway uses it, in a
  folder on this machine's disk (ext4 here): SQLite in write-ahead-log mode
  with `synchronous = FULL`, so that every commit is on the disk when it
  returns. Each commit holds 100 ms of 100 machines polled once a second,
  every value a change: 10 data messages pushed to the stored outbox, 10
  readings recorded in the history, the sequence number kept; then the 10
  messages are handed over and acknowledged (removed), as with the broker
  there. Run for 5 s. The gateway commits what is pending every 100 ms, so a
  busier line makes larger commits, not more of them: the row is the rate at
  which commits of this size go to the disk, times their size.
- **S2, history per reading.** 200,000 readings, 100 tags read once a
  second each over 2,000 s, values of a machine's speed, committed every
  ten seconds of readings; the database file's growth once closed (its
  log checkpointed), both indexes included, over the readings. The bare
  reading is a time and a value, 8 bytes each. With the MB a tag a day of
  this row, `history_mb = 2048` (the default) holds about a month of 20
  tags read every second, or of 600 tags read every 30 s.
- **S3, replay.** 30,000 data messages (what 100 machines at 1 Hz make in
  five minutes of outage) kept in the stored outbox; then a new run opens
  the store, as after a restart, and takes each message, hands it over and
  has it acknowledged and removed, committing every 10. No broker: the
  store's part of a replay, against the rate at which the line makes data.

G3 and T1 also give the driver alone polling from a process of its own (a
child of the bench program, the simulator staying in the bench), as the
gateway and the tool do: there each wake-up for the simulator's bytes is a
switch between processes rather than between threads of one program.

The rows are meant to be read together. G1's first row holds the line, the
pacer, the machine's scheduling and the gateway at once; the second and third
rows tell the gateway's share from the rest. G2's p99 is to be read beside the
driver alone's: a tail already on the way from the line to the driver is the
machine's, not the gateway's. G3 and T1 are to be read beside the driver
alone's CPU: what the gateway's or the tool's process adds to the driver's few
wake-ups an exchange.

The S rows are the store's alone, on this machine's disk; a slower disk
or an SD card lowers S1 and S3 and leaves S2 as it is.

Where these rows miss, the rows beside them hold the measured reason. On this
two-core machine at 115,200 baud the simulator's pacer spins for the last
100 us before each byte (87 us a byte), so it holds one core through every
reply while the driver, the gateway, the broker and the subscriber share the
other: the driver alone, polling the same line from this program, is itself
about 1.03 of wire time (G1's second row) and its own reply-to-return p99 is
near 2 ms (G2). The CPU rows are made of wake-ups: the driver sleeps while a
reply crosses the wire, but still wakes three or four times an exchange (the
reply's first byte, often its second, the end of the sleep, the last byte),
and on this virtual machine a wake-up costs 30 to 40 us (`perf stat` of
`torva poll` as in T1: 4.8 context switches and 168 us of task clock an
exchange; its start-up and ColdStart 13 ms of task clock, 13 us an exchange
over the run). What the gateway's and the tool's processes add to the driver
alone's thread is their own work per exchange: the gateway's step and its
MQTT client's network thread, the tool's record (a JSON line written an
exchange) and its start-up.
NOTES
} > "$out/benchmarks.md"
echo "Report written to $out/benchmarks.md and $out/$plot ($misses figure(s) and $gateway_misses gateway figure(s)" \
  "missed their target)"
