// End-to-end figures on pseudo-terminals: time on a paced line against the
// wire-time limit, the peer's overhead above its own wire time through the
// same pacing relay, giving up on a silent machine, the CPU spent waiting,
// heap allocations while polling, a full poll cycle of 100 machines, and the
// CPU a block read takes on a paced line (with figure 1), a block read
// through a serial device server against a local pseudo-terminal (9), and
// the first contact after a start with a machine that does not echo its
// number (10).
//
//   torva-bench-wire [--report-dir=DIR] [--figures=1,3,4,6,7,9,10]
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bare_client.h"
#include "cpu_time.h"
#include "figure_report.h"
#include "heap_counter.h"
#include "hostlib/device_server.h"
#include "hostlib/port_names.h"
#include "bench_session.h"
#include "latency_samples.h"
#include "modbus_peer.h"
#include "paced_line.h"
#include "support/ser2net_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExchangeWireBytes = 72;  // a 36-byte request and a 36-byte reply
constexpr int kMachine = 1;
constexpr int kFirstRegister = 120;
constexpr int kReplyTimeoutMs = 1000;
constexpr int kPolledMachines = 100;

struct PacedRate {
  std::uint32_t baud;
  double limit;  // measured / wire time may not exceed this
  const char* target;
  int transactions;  // per figure, for a median
  double mostCpuUs;  // the driver's CPU per block read may not exceed this; 0: no such bound
};
constexpr PacedRate kPacedRates[] = {{19200, 1.01, "within 1 %", 40, 0}, {115200, 1.03, "within 3 %", 200, 100}};
// The driver's CPU per block read against the bare client's.
constexpr double kCpuAgainstBareLimit = 1.5;

double WireMicroseconds(std::uint32_t baud, int bytes) { return bytes * 10e6 / baud; }

// The best case shows what the driver needs when the shared machine lets it run.
std::string MedianAndBest(const LatencySamples& samples) {
  return FormatMicroseconds(samples.Median()) + ", best " + FormatMicroseconds(samples.Percentile(0));
}

class WireBench {
 public:
  explicit WireBench(std::string reportDir)
      : reportDir_(std::move(reportDir)), report_(reportDir_.empty() ? "" : reportDir_ + "/figures.md") {}

  void WireEfficiency(const PacedRate& rate, Pacer pacer);
  void PacedAgainstPeer(const PacedRate& rate);
  void GivingUp();
  void NoAllocation();
  void FullPollCycle(Pacer pacer);
  void BehindDeviceServer(const PacedRate& rate, bool characterDelay);
  void FirstContact();
  int misses() const { return report_.misses(); }

 private:
  void AddAgainstWire(const std::string& number, const std::string& what, Pacer pacer,
                      const LatencySamples& samples, double wireUs, const PacedRate& rate);
  // The bare client on a line of its own with the same pacer, turn about with
  // the driver, shows what the line, the pacer and the machine cost any program.
  void AddAgainstBare(const std::string& number, const std::string& what, Pacer pacer,
                      const LatencySamples& torva, const LatencySamples& bare, const PacedRate& rate);
  // 8. What the driver's thread spends on a block read against the bare client's.
  void AddCpuAgainstBare(Pacer pacer, const PacedRate& rate, double torvaUs, double bareUs);
  void KeepDistribution(const LatencySamples& samples, const std::string& name) const {
    if (!reportDir_.empty()) samples.WriteDistribution(reportDir_ + "/" + name + ".dat");
  }

  std::string reportDir_;
  FigureReport report_;
};

void WireBench::AddAgainstWire(const std::string& number, const std::string& what, Pacer pacer,
                               const LatencySamples& samples, double wireUs, const PacedRate& rate) {
  const double ratio = samples.Median() / wireUs;
  report_.Add({number, what + ", " + PacerName(pacer) + " at " + FormatBaud(rate.baud) + ", median of " +
                   std::to_string(samples.size()),
               MedianAndBest(samples), "wire time " + FormatMicroseconds(wireUs), ratio, rate.target,
               ratio <= rate.limit});
}

void WireBench::AddAgainstBare(const std::string& number, const std::string& what, Pacer pacer,
                               const LatencySamples& torva, const LatencySamples& bare, const PacedRate& rate) {
  const double ratio = torva.Median() / bare.Median();
  report_.Add({number, what + " against the bare client on the same kind of line, turn about, " +
                           PacerName(pacer) + " at " + FormatBaud(rate.baud),
               MedianAndBest(torva), "bare client " + MedianAndBest(bare), ratio, rate.target,
               ratio <= rate.limit});
}

void WireBench::AddCpuAgainstBare(Pacer pacer, const PacedRate& rate, double torvaUs, double bareUs) {
  const double ratio = torvaUs / bareUs;
  const bool withinCeiling = rate.mostCpuUs == 0 || torvaUs <= rate.mostCpuUs;
  report_.Add({"8", "CPU of the driver's thread per block read (getrusage), against the bare client's on the same "
                    "kind of line, turn about, " + std::string(PacerName(pacer)) + " at " + FormatBaud(rate.baud) + ", " +
                        std::to_string(rate.transactions) + " each",
               FormatMicroseconds(torvaUs), "bare client " + FormatMicroseconds(bareUs), ratio,
               "at most " + FormatNumber(kCpuAgainstBareLimit, 1) + "x" +
                   (rate.mostCpuUs == 0 ? "" : ", and " + FormatMicroseconds(rate.mostCpuUs)),
               ratio <= kCpuAgainstBareLimit && withinCeiling});
}

// 1. One exchange needs 72 byte times on the wire. 8. The CPU the block reads take.
void WireBench::WireEfficiency(const PacedRate& rate, Pacer pacer) {
  PacedLine line(pacer, rate.baud);
  hostside::DriverSession host(&KelMain);
  if (!StartAtLineRate(host, line.portName(), kReplyTimeoutMs)) throw std::runtime_error("ColdStart failed");
  hostside::RegisterBlock values{};
  const double exchangeUs = WireMicroseconds(rate.baud, kExchangeWireBytes);
  PacedLine bareLine(pacer, rate.baud);
  BareClient bare(bareLine.portName());
  LatencySamples torvaReads;
  LatencySamples bareReads;
  double torvaCpuUs = 0;
  double bareCpuUs = 0;
  for (int i = 0; i < rate.transactions; ++i) {
    ChargeCpu(torvaCpuUs, [&] { return torvaReads.Time([&] { return ReadInto(host, kMachine, kFirstRegister, values); }); });
    ChargeCpu(bareCpuUs, [&] { return bareReads.Time([&] { return bare.RoundTrip(); }); });
  }
  AddAgainstWire("1", "Block read", pacer, torvaReads, exchangeUs, rate);
  AddAgainstBare("1", "Block read", pacer, torvaReads, bareReads, rate);
  AddCpuAgainstBare(pacer, rate, torvaCpuUs / rate.transactions, bareCpuUs / rate.transactions);
  AddAgainstWire("1", "Single register write (two exchanges)", pacer, TimeEach(rate.transactions, [&] {
                   return WriteOne(host, kMachine, kFirstRegister, 7);
                 }), 2 * exchangeUs, rate);
  AddAgainstWire("1", "Ten-register block write (two exchanges)", pacer, TimeEach(rate.transactions, [&] {
                   return host.WriteRegisters(kMachine, kFirstRegister, values).outcome == hostside::Outcome::kDone;
                 }), 2 * exchangeUs, rate);
}

// 3. Both protocols through the same relay: client, pseudo-terminal pair,
// relay, pseudo-terminal pair, server. Transactions alternate between the two,
// so that both meet the same load of a shared machine. What counts is what
// each spends beyond its own bytes on the wire.
void WireBench::PacedAgainstPeer(const PacedRate& rate) {
  const int count = rate.transactions * 8;  // the overheads compared are small beside the spread
  PacedLine machines(Pacer::kRelay, rate.baud);
  hostside::DriverSession host(&KelMain);
  if (!StartAtLineRate(host, machines.portName(), kReplyTimeoutMs)) throw std::runtime_error("ColdStart failed");
  hostside::RegisterBlock block{};

  PtyPair modbusNear;
  PtyPair modbusFar;
  ModbusServer server(modbusFar.slaveName());
  PacingRelay modbusWire(modbusNear.master(), modbusFar.master(), rate.baud);
  ModbusClient client(modbusNear.slaveName());
  std::uint16_t registers[kModbusRegisters];

  LatencySamples torva;
  LatencySamples modbus;
  for (int i = 0; i < count; ++i) {
    torva.Time([&] { return ReadInto(host, kMachine, kFirstRegister, block); });
    modbus.Time([&] { return client.ReadTen(registers); });
  }
  const double torvaOverUs = torva.Median() - WireMicroseconds(rate.baud, kExchangeWireBytes);
  const double modbusOverUs = modbus.Median() - WireMicroseconds(rate.baud, kModbusReadWireBytes);
  const double ratio = torvaOverUs / modbusOverUs;
  report_.Add({"3", "Peer, paced by the relay at " + FormatBaud(rate.baud) +
                        ": median time above own wire time, torva block read (72 bytes) against libmodbus "
                        "reading ten registers (33 bytes), " + std::to_string(count) + " each",
               FormatMicroseconds(torvaOverUs) + " (of " + MedianAndBest(torva) + ")",
               "libmodbus " + FormatMicroseconds(modbusOverUs) + " (of " + MedianAndBest(modbus) + ")",
               ratio, "below 1 (less overhead)", ratio < 1.0});
  KeepDistribution(torva, "torva-paced-" + std::to_string(rate.baud));
  KeepDistribution(modbus, "modbus-paced-" + std::to_string(rate.baud));
}

// 4 and 5. A silent machine: three attempts, each ending after one reply
// time-out, and no CPU burnt while the driver waits.
void WireBench::GivingUp() {
  constexpr int kSilentMachine = 42;
  constexpr double kSlackUs = 5000;
  constexpr double kCpuLimit = 0.01;
  struct Case {
    int timeoutMs;
    int reads;
  };
  SimulatorOnPty line;
  line.simulator().SetPresent(kSilentMachine, false);
  double cpuUs = 0;
  double wallUs = 0;
  for (const Case& silent : {Case{50, 7}, Case{100, 5}, Case{500, 3}}) {
    hostside::DriverSession host(&KelMain);
    if (!StartAt19200(host, line.portName(), silent.timeoutMs)) throw std::runtime_error("ColdStart failed");
    LatencySamples samples;
    for (int i = 0; i < silent.reads; ++i) {
      host.Enable(kSilentMachine);
      const double cpuBefore = ThreadCpuMicroseconds();
      const auto start = Clock::now();
      const bool gaveUp = host.ReadBlock(kSilentMachine, kFirstRegister).outcome == hostside::Outcome::kNoAnswer;
      const auto elapsed = Clock::now() - start;
      if (!gaveUp) continue;
      samples.Add(elapsed);
      cpuUs += ThreadCpuMicroseconds() - cpuBefore;
      wallUs += std::chrono::duration<double, std::micro>(elapsed).count();
    }
    const double threeTimeoutsUs = 3 * silent.timeoutMs * 1000.0;
    report_.Add({"4", "Giving up: block read of a silent machine, reply time-out " +
                          std::to_string(silent.timeoutMs) + " ms, median of " +
                          std::to_string(samples.size()),
                 FormatMicroseconds(samples.Median()), "3 time-outs " + FormatMicroseconds(threeTimeoutsUs),
                 samples.Median() / threeTimeoutsUs, "within 3 time-outs + 5 ms",
                 samples.Median() <= threeTimeoutsUs + kSlackUs});
  }
  report_.Add({"5", "Waiting costs nothing: CPU time of the driver's thread (getrusage) over all silent reads above",
               FormatMicroseconds(cpuUs), "wall " + FormatMicroseconds(wallUs), cpuUs / wallUs, "below 1 %",
               cpuUs / wallUs < kCpuLimit});
}

// 6. Polling every machine with reads and writes, counting the heap
// allocations made on this (the driver's) thread; the simulator's own thread
// is not counted.
void WireBench::NoAllocation() {
  constexpr int kCycles = 10;
  if (!AllocationCounterSees()) throw std::runtime_error("the allocation counter does not see allocations");
  SimulatorOnPty line;
  hostside::DriverSession host(&KelMain);
  StartCountingAllocations();
  const bool started = StartAt19200(host, line.portName(), kReplyTimeoutMs);
  // ColdStart obtains the status table from the heap: proof that the count
  // reaches into the driver's library.
  const long atStart = StopCountingAllocations();
  if (!started) throw std::runtime_error("ColdStart failed");
  if (atStart == 0) throw std::runtime_error("the allocation counter does not see the driver's allocations");
  hostside::RegisterBlock values{};
  const auto pollOnce = [&](int machine) {
    return ReadInto(host, machine, kFirstRegister, values) &&
           WriteOne(host, machine, kFirstRegister, 5) &&
           host.WriteRegisters(machine, kFirstRegister, values).outcome == hostside::Outcome::kDone;
  };
  for (int machine = 0; machine < kPolledMachines; ++machine) pollOnce(machine);  // warm up
  int exchanges = 0;
  bool allDone = true;
  StartCountingAllocations();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    for (int machine = 0; machine < kPolledMachines; ++machine) {
      allDone = pollOnce(machine) && allDone;
      exchanges += 5;  // one for the read, two for each write
    }
  }
  const long allocations = StopCountingAllocations();
  report_.Add({"6", "No allocation in steady state: heap allocations on the driver's thread, " +
                        std::to_string(kCycles) + " polls of 100 machines (block read, single write, block write)" +
                        (allDone ? "" : ", **some requests failed**"),
               std::to_string(allocations) + " allocations (ColdStart: " + std::to_string(atStart) + ")",
               std::to_string(exchanges) + " exchanges",
               static_cast<double>(allocations) / exchanges, "0 per exchange", allocations == 0 && allDone});
}

// 7. One block from each of 100 machines on a line paced at 115,200 baud; the
// bare client makes as many round trips in its cycle.
void WireBench::FullPollCycle(Pacer pacer) {
  constexpr PacedRate kRate{115200, 1.03, "within 3 %", 9, 0};
  PacedLine line(pacer, kRate.baud);
  hostside::DriverSession host(&KelMain);
  if (!StartAtLineRate(host, line.portName(), kReplyTimeoutMs)) throw std::runtime_error("ColdStart failed");
  PacedLine bareLine(pacer, kRate.baud);
  BareClient bare(bareLine.portName());
  hostside::RegisterBlock values{};
  LatencySamples torvaCycles;
  LatencySamples bareCycles;
  for (int cycle = 0; cycle < kRate.transactions; ++cycle) {
    torvaCycles.Time([&] {
      bool allDone = true;
      for (int machine = 0; machine < kPolledMachines; ++machine) {
        allDone = ReadInto(host, machine, kFirstRegister, values) && allDone;
      }
      return allDone;
    });
    bareCycles.Time([&] {
      bool allDone = true;
      for (int i = 0; i < kPolledMachines; ++i) allDone = bare.RoundTrip() && allDone;
      return allDone;
    });
  }
  const std::string what = "Full poll cycle, 100 machines, one block each";
  AddAgainstWire("7", what, pacer, torvaCycles, kPolledMachines * WireMicroseconds(kRate.baud, kExchangeWireBytes),
                 kRate);
  AddAgainstBare("7", what, pacer, torvaCycles, bareCycles, kRate);
}

}  // namespace

// 9. A line behind a serial device server: ser2net on loopback, reached by
// rfc2217://, between the driver and a line paced by the simulator, turn
// about with the same read on a local pseudo-terminal so paced.
void WireBench::BehindDeviceServer(const PacedRate& rate, bool characterDelay) {
  PacedLine localLine(Pacer::kSimulator, rate.baud);
  PacedLine servedLine(Pacer::kSimulator, rate.baud);
  Ser2netServer server(servedLine.portName(), rate.baud, characterDelay);
  std::string error;
  if (!server.Start(&error)) throw std::runtime_error(error);
  const hostside::LineParameters line{rate.baud, 8, 0, 0};
  const std::unique_ptr<hostside::DeviceServerLink> link =
      hostside::StartDeviceServerLink(hostside::ParseDeviceServerUrl(server.Rfc2217Url()), line);
  const hostside::DeviceServerStatus status = link->WaitReady(hostside::kConnectTimeout + hostside::kSettingsConfirmTimeout);
  if (!status.connected || !status.problem.empty()) {
    throw std::runtime_error(hostside::DeviceServerTrouble(link->address(), status));
  }
  hostside::DriverSession local(&KelMain);
  hostside::DriverSession served(&KelMain);
  if (!StartAtLineRate(local, localLine.portName(), kReplyTimeoutMs) ||
      served.Start(hostside::StartSettings{hostside::DriverPortName(link->driverSide()), kReplyTimeoutMs, line}) !=
          kResultDone) {
    throw std::runtime_error("ColdStart failed");
  }
  hostside::RegisterBlock values{};
  LatencySamples localReads;
  LatencySamples servedReads;
  for (int i = 0; i < rate.transactions; ++i) {
    localReads.Time([&] { return ReadInto(local, kMachine, kFirstRegister, values); });
    servedReads.Time([&] { return ReadInto(served, kMachine, kFirstRegister, values); });
  }
  const double ratio = servedReads.Median() / localReads.Median();
  report_.Add({"9", std::string("Block read through a serial device server (ser2net on loopback, rfc2217://, ") +
                        (characterDelay ? "its default character delay" : "chardelay: false") +
                        ") against the same read on a local pseudo-terminal, turn about, paced by the simulator at " +
                        FormatBaud(rate.baud) +
                        ", " + std::to_string(rate.transactions) + " each",
               MedianAndBest(servedReads), "local " + MedianAndBest(localReads), ratio, rate.target,
               ratio <= rate.limit});
}

// 10. The first read after a start of a machine that carries a fixed word in
// place of its number waits until no reply to a request from before the
// start can come (the late-reply horizon: one second at this time-out); one
// that echoes its number is read at once.
void WireBench::FirstContact() {
  constexpr int kTimeoutMs = 100;
  constexpr int kFixedWordMachine = 4;
  constexpr int kStarts = 5;
  constexpr double kHorizonUs = 1e6;
  SimulatorOnPty line;
  sim::MachineFaults faults;
  faults.fixedEchoWord = 0;
  line.simulator().SetFaults(kFixedWordMachine, faults);
  LatencySamples echoing;
  LatencySamples fixedWord;
  for (int i = 0; i < kStarts; ++i) {
    for (const int machine : {kMachine, kFixedWordMachine}) {
      hostside::DriverSession host(&KelMain);
      const auto start = Clock::now();
      hostside::RegisterBlock values;
      if (!StartAt19200(host, line.portName(), kTimeoutMs) || !ReadInto(host, machine, kFirstRegister, values)) {
        throw std::runtime_error("the first read after a start failed");
      }
      (machine == kMachine ? echoing : fixedWord).Add(Clock::now() - start);
    }
  }
  const double boundUs = kHorizonUs + 2 * kTimeoutMs * 1000.0;
  report_.Add({"10", "First contact: a start and the first block read of a machine that carries 0 in place of its "
                     "number, reply time-out 100 ms, median of " + std::to_string(kStarts),
               MedianAndBest(fixedWord), "one that echoes " + MedianAndBest(echoing),
               fixedWord.Median() / echoing.Median(), "within 1 s + 2 time-outs", fixedWord.Median() <= boundUs});
}

int main(int argc, char** argv) {
  WireBench bench(ArgumentValue(argc, argv, "report-dir", ""));
  const std::string chosen = "," + ArgumentValue(argc, argv, "figures", "1,3,4,6,7,9,10") + ",";
  const auto wanted = [&](const char* number) { return chosen.find(std::string(",") + number + ",") != std::string::npos; };
  // The simulator paces as asked; the relay, which never spins, shows how much
  // of what is measured the simulator's own pacing adds on a busy machine.
  constexpr Pacer kPacers[] = {Pacer::kSimulator, Pacer::kRelay};
  if (wanted("1")) {
    for (const Pacer pacer : kPacers) {
      for (const PacedRate& rate : kPacedRates) bench.WireEfficiency(rate, pacer);
    }
  }
  if (wanted("3")) for (const PacedRate& rate : kPacedRates) bench.PacedAgainstPeer(rate);
  if (wanted("4")) bench.GivingUp();  // with figure 5
  if (wanted("6")) bench.NoAllocation();
  if (wanted("7")) {
    for (const Pacer pacer : kPacers) bench.FullPollCycle(pacer);
  }
  if (wanted("9")) {
    for (const bool characterDelay : {true, false}) {
      for (const PacedRate& rate : kPacedRates) bench.BehindDeviceServer(rate, characterDelay);
    }
  }
  if (wanted("10")) bench.FirstContact();
  std::printf("%d figure(s) missed their target\n", bench.misses());
  return 0;
}
