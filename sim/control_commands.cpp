/*
 * Turns one command line into one reply line for a simulator that is serving. ControlSession::Run
 * splits the line on whitespace, RunWords looks the first word up in kCommands, checks the word
 * count and calls the handler, and Formatted renders the resulting Reply as text or as a JSON
 * object. Several handlers rebuild a configuration line and hand it to ApplyConfigLine, so they
 * accept what that function accepts. The reply form is a flag of the session that handlers reach
 * through Steering, so "json on" changes that session's replies from its own reply on.
 */
#include "sim/control_commands.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "helpers/closest_word.h"
#include "helpers/line_text.h"
#include "sim/sim_config.h"

namespace sim {
namespace {

using Tokens = std::vector<std::string>;
using Json = nlohmann::ordered_json;

// Registers `show M` lists by name before it only counts the rest.
constexpr std::size_t kRegistersShown = 20;
// The upper bound of COUNT in "show M ADDR COUNT", further cut so the range ends at the last
// register.
constexpr long kMostRegistersAsked = 100;

// In text form only ok and text are written; fields are merged into the JSON object and ignored
// otherwise.
struct Reply {
  bool ok = true;
  std::string text;  // after "ok ", or the error
  Json fields = Json::object();
};

Reply Refused(std::string why) { return Reply{false, std::move(why)}; }

Reply Done() { return Reply{}; }

// What the commands work on: the simulator, and the reader's reply form.
struct Steering {
  Simulator& simulator;
  bool& jsonReplies;
};

// A command is accepted only when its total word count lies between fewestWords and mostWords;
// "set" needs at least four words (set, M, ADDR, one value).
struct ControlCommand {
  const char* name;
  const char* form;
  std::size_t fewestWords;  // the command's name included
  std::size_t mostWords;
  Reply (*run)(Steering& steering, const Tokens& words);
};

// Words are rejoined with single spaces, so the spacing of the command line is not kept in the
// configuration line.
std::string Joined(Tokens::const_iterator from, Tokens::const_iterator to) {
  std::string text;
  for (auto word = from; word != to; ++word) text += (text.empty() ? "" : " ") + *word;
  return text;
}

// Most commands say what a configuration line says, in words of their own.
Reply AsConfigLine(Simulator& simulator, const std::string& line) {
  std::string error;
  return ApplyConfigLine(simulator, line, &error) ? Done() : Refused(error);
}

Reply SetRegisters(Steering& steering, const Tokens& words) {
  return AsConfigLine(steering.simulator, "register " + Joined(words.begin() + 1, words.end()));
}

// Worked example: "status 3 0x10" becomes the configuration line "machine 3 status 0x10".
Reply SetStatus(Steering& steering, const Tokens& words) {
  return AsConfigLine(steering.simulator, "machine " + words[1] + " status " + words[2]);
}

// fault, script, readonly and pace are written as their configuration lines.
Reply SameAsConfigLine(Steering& steering, const Tokens& words) {
  return AsConfigLine(steering.simulator, Joined(words.begin(), words.end()));
}

// A list that fails to parse is refused before any machine is changed; otherwise change runs for
// each listed machine in the order ParseMachineList gives.
Reply ForEachMachine(const std::string& list, const std::function<void(int machine)>& change) {
  std::vector<int> machines;
  std::string error;
  if (!ParseMachineList(list, &machines, &error)) return Refused(error);
  for (int machine : machines) change(machine);
  return Done();
}

Reply Silence(Steering& steering, const Tokens& words) {
  return ForEachMachine(words[1], [&](int m) { steering.simulator.SetPresent(m, false); });
}

Reply Revive(Steering& steering, const Tokens& words) {
  return ForEachMachine(words[1], [&](int m) { steering.simulator.SetPresent(m, true); });
}

// Faults go back to a default-constructed MachineFaults, and any scripted replies of the machine
// are dropped as well.
Reply Clear(Steering& steering, const Tokens& words) {
  return ForEachMachine(words[1], [&](int m) {
    steering.simulator.SetFaults(m, MachineFaults{});
    steering.simulator.ClearScript(m);
  });
}

// The faults as their configuration words, "bad-checksum 3" (counts left).
std::vector<std::string> FaultWords(const MachineFaults& faults) {
  // Fields tested with >= 0 are shown even at zero, while fields tested with > 0 are left out when
  // zero; "silent" is a word without an argument.
  std::vector<std::string> words;
  const auto add = [&](bool on, const char* kind, int argument) {
    if (on) words.push_back(fmt::format("{} {}", kind, argument));
  };
  if (faults.silent) words.emplace_back("silent");
  add(faults.silentAfterReplies >= 0, "silent-after", faults.silentAfterReplies);
  add(faults.badChecksumReplies > 0, "bad-checksum", faults.badChecksumReplies);
  add(faults.wrongCodeReplies > 0, "wrong-codes", faults.wrongCodeReplies);
  add(faults.nackIndex >= 0, "nack", faults.nackIndex);
  add(faults.cutAfterBytes >= 0, "cut", faults.cutAfterBytes);
  if (!faults.noiseBeforeReply.empty()) words.push_back("noise " + helpers::HexBytes(faults.noiseBeforeReply));
  add(faults.replyDelayMs > 0, "delay", faults.replyDelayMs);
  add(faults.fixedEchoWord >= 0, "echo-word", faults.fixedEchoWord);
  return words;
}

// "0-3,5,9-10".
std::string MachineListText(const std::vector<int>& machines) {
  // Only runs of ascending neighbours are joined: {0,1,2,3,5,9,10} gives "0-3", then ",5", then
  // ",9-10"; an empty list gives "none".
  std::string text;
  for (std::size_t i = 0; i < machines.size();) {
    std::size_t last = i;
    while (last + 1 < machines.size() && machines[last + 1] == machines[last] + 1) ++last;
    text += (text.empty() ? "" : ",") + std::to_string(machines[i]);
    if (last > i) text += "-" + std::to_string(machines[last]);
    i = last + 1;
  }
  return text.empty() ? "none" : text;
}

// "0120=500 0121=501" and the same as JSON, {"120": 500, ...}.
void AddRegisters(const std::vector<std::uint16_t>& registers, const std::vector<int>& addresses,
                  std::string& text, Json& fields) {
  Json values = Json::object();
  for (int address : addresses) {
    // Text pads each address to four digits (120 becomes 0120), while the JSON key is the plain
    // number "120"; addresses must lie within registers.
    text += fmt::format(" {:04}={}", address, registers[address]);
    values[std::to_string(address)] = registers[address];
  }
  fields["registers"] = values;
}

Reply ShowLine(const Simulator& simulator) {
  std::vector<int> answering;
  std::vector<int> faulty;
  for (int m = 0; m < kMachines; ++m) {
    const MachineState state = simulator.State(m);
    if (state.present) answering.push_back(m);
    // A machine counts as having faults when any fault word applies or scripted replies are still
    // pending.
    if (!FaultWords(state.faults).empty() || state.scriptedReplies > 0) faulty.push_back(m);
  }
  Reply reply;
  reply.text = fmt::format("line: machines answering {}; machines with faults {}; pace {}", MachineListText(answering),
                           MachineListText(faulty), simulator.Pacing() == 0 ? "off" : std::to_string(simulator.Pacing()));
  reply.fields = Json{{"answering", answering}, {"faults_on", faulty}, {"pace", simulator.Pacing()}};
  return reply;
}

Reply ShowMachine(const Simulator& simulator, int machine) {
  const MachineState state = simulator.State(machine);
  const std::vector<std::string> faults = FaultWords(state.faults);
  std::vector<int> nonZero;
  for (int address = 0; address < kRegisters; ++address) {
    if (state.registers[address] != 0) nonZero.push_back(address);
  }
  // Worked example: with 25 non-zero registers, the first 20 in address order are listed and the
  // text ends "and 5 more not 0".
  const std::size_t listed = std::min(nonZero.size(), kRegistersShown);
  Reply reply;
  std::string faultText;
  for (const std::string& fault : faults) faultText += (faultText.empty() ? "" : ", ") + fault;
  reply.text = fmt::format("machine {:02}: {}, status {}, faults: {}, {} scripted replies, registers:", machine,
                           state.present ? "answering" : "silenced", helpers::WordHex(state.status),
                           faults.empty() ? "none" : faultText, state.scriptedReplies);
  reply.fields = Json{{"machine", machine},
                      {"answering", state.present},
                      {"status", state.status},
                      {"faults", faults},
                      {"scripted_replies", state.scriptedReplies}};
  AddRegisters(state.registers, {nonZero.begin(), nonZero.begin() + static_cast<long>(listed)}, reply.text,
               reply.fields);
  // The header ends in "registers:", so " all 0" completes it when no register is set.
  if (nonZero.empty()) reply.text += " all 0";
  if (listed < nonZero.size()) {
    reply.text += fmt::format(" and {} more not 0 (show {} ADDR COUNT)", nonZero.size() - listed, machine);
    reply.fields["registers_not_listed"] = nonZero.size() - listed;
  }
  return reply;
}

Reply ShowRegisters(const Simulator& simulator, int machine, const Tokens& words) {
  long first = 0;
  long count = 1;
  std::string error;
  // Because first is at most kRegisters - 1 and count at most kRegisters - first, first + count
  // never passes the last register; COUNT defaults to 1.
  if (!ParseSettingNumber(words[2], 0, kRegisters - 1, "register", &first, &error) ||
      (words.size() > 3 && !ParseSettingNumber(words[3], 1, std::min(kMostRegistersAsked, kRegisters - first),
                                               "count", &count, &error))) {
    return Refused(error);
  }
  std::vector<int> addresses;
  for (long address = first; address < first + count; ++address) addresses.push_back(static_cast<int>(address));
  Reply reply;
  reply.text = fmt::format("machine {:02} registers:", machine);
  reply.fields = Json{{"machine", machine}};
  AddRegisters(simulator.State(machine).registers, addresses, reply.text, reply.fields);
  return reply;
}

// Word count picks the view: "show" is the line, "show M" the machine, and three or four words a
// register range; M here is one number, not a list.
Reply Show(Steering& steering, const Tokens& words) {
  if (words.size() == 1) return ShowLine(steering.simulator);
  long machine = 0;
  std::string error;
  if (!ParseSettingNumber(words[1], 0, kMachines - 1, "machine", &machine, &error)) return Refused(error);
  if (words.size() == 2) return ShowMachine(steering.simulator, static_cast<int>(machine));
  return ShowRegisters(steering.simulator, static_cast<int>(machine), words);
}

Reply ChooseReplyForm(Steering& steering, const Tokens& words) {
  if (words[1] != "on" && words[1] != "off") return Refused("json is written 'json on' or 'json off'");
  steering.jsonReplies = words[1] == "on";
  return Done();
}

// Declared ahead because kCommands points at it, and its body in turn walks kCommands.
Reply Help(Steering& steering, const Tokens& words);

// The order here is the order help lists the commands in; lookup takes the first entry whose name
// matches.
const ControlCommand kCommands[] = {
    {"set", "set M ADDR V...", 4, 3 + kRegisters, SetRegisters},
    {"status", "status M V", 3, 3, SetStatus},
    {"silence", "silence M", 2, 2, Silence},
    {"revive", "revive M", 2, 2, Revive},
    {"fault", "fault M KIND [ARG...]", 3, 3 + 64, SameAsConfigLine},
    {"clear", "clear M", 2, 2, Clear},
    {"script", "script M ENTRY...", 3, 10'000, SameAsConfigLine},
    {"readonly", "readonly M LIST", 3, 3, SameAsConfigLine},
    {"pace", "pace BAUD", 2, 2, SameAsConfigLine},
    {"show", "show [M [ADDR [COUNT]]]", 1, 4, Show},
    {"json", "json on|off", 2, 2, ChooseReplyForm},
    {"help", "help", 1, 1, Help},
};

Reply Help(Steering&, const Tokens&) {
  Reply reply;
  reply.text = "commands:";
  Json forms = Json::array();
  for (const ControlCommand& command : kCommands) {
    // Only the first form is preceded by a space; each later one follows "; ".
    reply.text += std::string(&command == kCommands ? " " : "; ") + command.form;
    forms.push_back(command.form);
  }
  reply.fields = Json{{"commands", forms}};
  return reply;
}

// On an unknown word the loop has run through every entry, so names holds all command names for
// the suggestion.
Reply RunWords(Steering& steering, const Tokens& words) {
  std::vector<std::string> names;
  for (const ControlCommand& command : kCommands) {
    names.emplace_back(command.name);
    if (words[0] != command.name) continue;
    if (words.size() < command.fewestWords || words.size() > command.mostWords) {
      return Refused(fmt::format("'{}' is written '{}'", command.name, command.form));
    }
    return command.run(steering, words);
  }
  return Refused("unknown command '" + words[0] + "'" + helpers::DidYouMean(words[0], names) + "; help lists them");
}

// ordered_json keeps insertion order, so "ok" and then "error" lead the object; a field with
// either key would replace it through update.
std::string Formatted(const Reply& reply, bool json) {
  if (json) {
    Json object{{"ok", reply.ok}};
    if (!reply.ok) object["error"] = reply.text;
    object.update(reply.fields);
    return object.dump();
  }
  if (!reply.ok) return "error: " + reply.text;
  return reply.text.empty() ? "ok" : "ok " + reply.text;
}

}  // namespace

std::string ControlSession::Run(const std::string& line) {
  std::istringstream stream(line);
  const Tokens words{std::istream_iterator<std::string>(stream), std::istream_iterator<std::string>()};
  // Any line whose first word starts with '#' is a comment, even after leading spaces; both cases
  // return no reply at all.
  if (words.empty() || words[0].front() == '#') return "";
  Steering steering{simulator_, jsonReplies_};
  const Reply reply = RunWords(steering, words);
  // jsonReplies_ is read after the command ran, so the reply to "json on" is already a JSON object
  // and the reply to "json off" is text.
  return Formatted(reply, jsonReplies_);
}

}  // namespace sim
