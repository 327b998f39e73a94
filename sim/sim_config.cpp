/*
 * Turns configuration text into calls on Simulator. Each line loses everything from '#' on and is
 * split into whitespace tokens; the first token picks an entry of kSettings, whose function checks
 * the token count, parses machine lists and numbers within fixed inclusive ranges, and then
 * changes each listed machine. Faults go through kFaultKinds and Simulator::ChangeFaults, and
 * scripted replies through ParseScripted. Errors come back as text in `*error`; ApplyConfigText
 * adds the line number and stops at the first failing line.
 */
#include "sim/sim_config.h"

#include "helpers/number_text.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace sim {
namespace {

using Tokens = std::vector<std::string>;

// Upper bounds: status and register values are 16-bit words, reply delays are in milliseconds, and
// pace is a baud rate.
constexpr long kMaxWord = 0xFFFF;
constexpr long kMaxDelayMs = 600'000;
constexpr long kMaxBaud = 4'000'000;

Tokens Split(const std::string& line) {
  // With no '#', find gives npos and the whole line is kept; a blank line or a comment-only line
  // gives no tokens.
  std::istringstream words(line.substr(0, line.find('#')));
  return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

// Returns false so that callers can write `return Fail(...)` or `ok || Fail(...)`.
bool Fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// Decimal, or hexadecimal after 0x (or always, with `hex`).
bool ParseNumber(const std::string& text, long low, long high, const char* what, long* value,
                 std::string* error, bool hex = false) {
  const std::optional<long long> number = helpers::ReadNumber(text, hex);
  // Both bounds are inclusive, and the message names what was parsed: "status '70000' is not a
  // number from 0 to 65535".
  if (!number || *number < low || *number > high) {
    return Fail(error, std::string(what) + " '" + text + "' is not a number from " +
                           std::to_string(low) + " to " + std::to_string(high));
  }
  *value = static_cast<long>(*number);
  return true;
}

// "0-9,20" into 0, 1, ..., 9, 20.
bool ParseList(const std::string& text, long low, long high, const char* what,
               std::vector<int>* items, std::string* error) {
  std::istringstream parts(text);
  for (std::string part; std::getline(parts, part, ',');) {
    // The dash is searched from the second character on, so a '-' in first place is left to
    // ParseNumber instead of being read as a range.
    const std::size_t dash = part.find('-', 1);
    long first = 0;
    long last = 0;
    if (!ParseNumber(part.substr(0, dash), low, high, what, &first, error)) return false;
    last = first;
    // The upper end is parsed with `first` as its lower bound, so "9-3" is rejected; "0-9,20"
    // gives 0 to 9 and then 20.
    if (dash != std::string::npos &&
        !ParseNumber(part.substr(dash + 1), first, high, what, &last, error)) {
      return false;
    }
    // Items are appended to what `items` already holds, and duplicates are kept: "3,3" gives 3
    // twice.
    for (long item = first; item <= last; ++item) items->push_back(static_cast<int>(item));
  }
  // Empty text yields no parts and ends here as "no machine in ''".
  return !items->empty() || Fail(error, std::string("no ") + what + " in '" + text + "'");
}

bool ExpectCount(const Tokens& tokens, std::size_t low, std::size_t high, const char* form,
                 std::string* error) {
  if (tokens.size() >= low && tokens.size() <= high) return true;
  // tokens[0] is always the keyword, since ApplyConfigLine returns early when there are no tokens.
  return Fail(error, std::string("'") + tokens[0] + "' is written '" + form + "'");
}

bool ApplyMachineList(Simulator& simulator, const Tokens& tokens, std::string* error) {
  std::vector<int> machines;
  if (!ExpectCount(tokens, 2, 2, "machines LIST", error) ||
      !ParseMachineList(tokens[1], &machines, error)) {
    return false;
  }
  // Replaces the whole set: every machine is made absent, then only the listed ones present, so
  // "machines 0-9,20" leaves 11 machines.
  for (int m = 0; m < kMachines; ++m) simulator.SetPresent(m, false);
  for (int m : machines) simulator.SetPresent(m, true);
  return true;
}

bool ApplyStatus(Simulator& simulator, const Tokens& tokens, std::string* error) {
  std::vector<int> machines;
  long status = 0;
  if (!ExpectCount(tokens, 4, 4, "machine M status V", error)) return false;
  // The third token must be exactly "status".
  if (tokens[2] != "status") return Fail(error, "'machine' is written 'machine M status V'");
  if (!ParseMachineList(tokens[1], &machines, error) ||
      !ParseNumber(tokens[3], 0, kMaxWord, "status", &status, error)) {
    return false;
  }
  for (int m : machines) simulator.SetStatus(m, static_cast<std::uint16_t>(status));
  return true;
}

bool ApplyRegisters(Simulator& simulator, const Tokens& tokens, std::string* error) {
  std::vector<int> machines;
  long address = 0;
  // Keyword, machine list and address, then between 1 and kRegisters values.
  if (!ExpectCount(tokens, 4, 3 + kRegisters, "register M ADDR V...", error) ||
      !ParseMachineList(tokens[1], &machines, error) ||
      !ParseNumber(tokens[2], 0, kRegisters - 1, "register", &address, error)) {
    return false;
  }
  // The values fill address, address+1, ...; the last one must still be below kRegisters, e.g.
  // "register 3 120 500 501 502" ends at 122.
  if (address + static_cast<long>(tokens.size()) - 3 > kRegisters) {
    return Fail(error, "the values run past register " + std::to_string(kRegisters - 1));
  }
  std::vector<std::uint16_t> values;
  // Every value is parsed before any machine changes, so one bad value leaves all registers
  // untouched.
  for (std::size_t i = 3; i < tokens.size(); ++i) {
    long value = 0;
    if (!ParseNumber(tokens[i], 0, kMaxWord, "value", &value, error)) return false;
    values.push_back(static_cast<std::uint16_t>(value));
  }
  for (int m : machines) simulator.SetRegisters(m, static_cast<int>(address), values);
  return true;
}

bool ApplyReadOnly(Simulator& simulator, const Tokens& tokens, std::string* error) {
  std::vector<int> machines;
  std::vector<int> addresses;
  if (!ExpectCount(tokens, 3, 3, "readonly M LIST", error) ||
      !ParseMachineList(tokens[1], &machines, error) ||
      !ParseList(tokens[2], 0, kRegisters - 1, "register", &addresses, error)) {
    return false;
  }
  for (int m : machines) {
    // Only marks registers read-only; no line here clears a mark.
    for (int address : addresses) simulator.SetReadOnly(m, address, true);
  }
  return true;
}

// A fault's arguments, after the kind.
struct FaultKind {
  const char* name;
  const char* form;
  // Gets the tokens after the kind and returns false when they are not in the kind's form; `error`
  // is set only when a number fails to parse.
  bool (*apply)(MachineFaults& faults, const Tokens& args, std::string* error);
};

bool SetCount(int* field, const Tokens& args, long high, const char* what, std::string* error) {
  long value = 0;
  // Exactly one argument, within 0 to `high`; a wrong count fails without a message.
  if (args.size() != 1 || !ParseNumber(args[0], 0, high, what, &value, error)) return false;
  *field = static_cast<int>(value);
  return true;
}

const FaultKind kFaultKinds[] = {
    {"silent", "silent",
     [](MachineFaults& f, const Tokens& args, std::string*) {
       f.silent = true;
       return args.empty();
     }},
    {"silent-after", "silent-after N",
     [](MachineFaults& f, const Tokens& args, std::string* error) {
       return SetCount(&f.silentAfterReplies, args, 1'000'000'000, "reply count", error);
     }},
    {"bad-checksum", "bad-checksum N",
     [](MachineFaults& f, const Tokens& args, std::string* error) {
       return SetCount(&f.badChecksumReplies, args, 1'000'000'000, "reply count", error);
     }},
    {"wrong-codes", "wrong-codes N",
     [](MachineFaults& f, const Tokens& args, std::string* error) {
       return SetCount(&f.wrongCodeReplies, args, 1'000'000'000, "reply count", error);
     }},
    {"nack", "nack I (0 to 9)",
     [](MachineFaults& f, const Tokens& args, std::string* error) {
       // The position of an acknowledgement word, 0 to kDataWords - 1.
       return SetCount(&f.nackIndex, args, kDataWords - 1, "position", error);
     }},
    {"cut", "cut K (0 to 35)",
     [](MachineFaults& f, const Tokens& args, std::string* error) {
       // At most kFrameSize - 1, so a cut reply always lacks at least one byte.
       return SetCount(&f.cutAfterBytes, args, kFrameSize - 1, "byte count", error);
     }},
    {"delay", "delay MS",
     [](MachineFaults& f, const Tokens& args, std::string* error) {
       return SetCount(&f.replyDelayMs, args, kMaxDelayMs, "delay", error);
     }},
    {"echo-word", "echo-word W (in place of the machine and block number)",
     [](MachineFaults& f, const Tokens& args, std::string* error) {
       return SetCount(&f.fixedEchoWord, args, 0xFFFF, "word", error);
     }},
    {"noise", "noise HH... (hexadecimal bytes)",
     [](MachineFaults& f, const Tokens& args, std::string* error) {
       // Replaces any earlier noise, and every argument is read as hexadecimal, so "10" is the
       // byte 0x10.
       f.noiseBeforeReply.clear();
       for (const std::string& arg : args) {
         long byte = 0;
         if (!ParseNumber(arg, 0, 0xFF, "byte", &byte, error, true)) return false;
         f.noiseBeforeReply.push_back(static_cast<std::uint8_t>(byte));
       }
       return !args.empty();
     }},
    {"none", "none",
     [](MachineFaults& f, const Tokens& args, std::string*) {
       // Resets every fault of the machine to its default.
       f = MachineFaults{};
       return args.empty();
     }},
};

// The kinds in table order, for the error about an unknown kind.
std::string FaultNames() {
  std::string names;
  for (const FaultKind& kind : kFaultKinds) names += std::string(names.empty() ? "" : ", ") + kind.name;
  return names;
}

bool ApplyFault(Simulator& simulator, const Tokens& tokens, std::string* error) {
  std::vector<int> machines;
  // Keyword, machine list and kind, then at most 64 arguments.
  if (!ExpectCount(tokens, 3, 3 + 64, "fault M KIND [ARG...]", error) ||
      !ParseMachineList(tokens[1], &machines, error)) {
    return false;
  }
  for (const FaultKind& kind : kFaultKinds) {
    if (tokens[2] != kind.name) continue;
    const Tokens args(tokens.begin() + 3, tokens.end());
    // Cleared so that a wrong argument count, which sets no message, reports only the form below
    // and no earlier text.
    error->clear();
    const auto apply = [&](MachineFaults& faults) { return kind.apply(faults, args, error); };
    for (int m : machines) {
      if (!simulator.ChangeFaults(m, apply)) {
        // A parse error and the form are joined: "reply count 'x' is not a number from 0 to
        // 1000000000; the fault is written 'fault M bad-checksum N'".
        return Fail(error, (error->empty() ? "" : *error + "; ") + "the fault is written 'fault M " +
                               kind.form + "'");
      }
    }
    return true;
  }
  return Fail(error, "unknown fault '" + tokens[2] + "' (one of " + FaultNames() + ")");
}

bool ParseScripted(const std::string& entry, ScriptedReply* reply, std::string* error) {
  struct Named {
    const char* name;
    ReplyFault fault;
  };
  static constexpr Named kEntries[] = {{"ok", ReplyFault::kNone},
                                       {"silent", ReplyFault::kSilent},
                                       {"bad-checksum", ReplyFault::kBadChecksum},
                                       {"wrong-codes", ReplyFault::kWrongCodes}};
  for (const Named& named : kEntries) {
    if (entry == named.name) {
      *reply = ScriptedReply{named.fault, 0};
      return true;
    }
  }
  // Only "cut:K" remains; "cut:" leaves an empty number and fails in ParseNumber.
  long bytes = 0;
  if (entry.rfind("cut:", 0) != 0) {
    return Fail(error, "unknown scripted reply '" + entry +
                           "' (one of ok, silent, bad-checksum, wrong-codes, cut:K)");
  }
  if (!ParseNumber(entry.substr(4), 0, kFrameSize - 1, "byte count", &bytes, error)) return false;
  *reply = ScriptedReply{ReplyFault::kCut, static_cast<int>(bytes)};
  return true;
}

bool ApplyScript(Simulator& simulator, const Tokens& tokens, std::string* error) {
  std::vector<int> machines;
  if (!ExpectCount(tokens, 3, 10'000, "script M ENTRY...", error) ||
      !ParseMachineList(tokens[1], &machines, error)) {
    return false;
  }
  // One reply for each entry, all parsed before any machine is scripted, so a bad entry leaves
  // every machine as it was; each listed machine gets the same list.
  std::vector<ScriptedReply> replies(tokens.size() - 2);
  for (std::size_t i = 2; i < tokens.size(); ++i) {
    if (!ParseScripted(tokens[i], &replies[i - 2], error)) return false;
  }
  for (int m : machines) simulator.Script(m, replies);
  return true;
}

bool ApplyPace(Simulator& simulator, const Tokens& tokens, std::string* error) {
  long baud = 0;
  if (!ExpectCount(tokens, 2, 2, "pace BAUD", error) ||
      !ParseNumber(tokens[1], 0, kMaxBaud, "baud rate", &baud, error)) {
    return false;
  }
  simulator.SetPacing(static_cast<std::uint32_t>(baud));
  return true;
}

struct Setting {
  const char* keyword;
  bool (*apply)(Simulator& simulator, const Tokens& tokens, std::string* error);
};

// Keywords are compared exactly, so "machines" and "machine" pick different entries.
constexpr Setting kSettings[] = {
    {"machines", ApplyMachineList}, {"machine", ApplyStatus}, {"register", ApplyRegisters},
    {"readonly", ApplyReadOnly},    {"fault", ApplyFault},    {"script", ApplyScript},
    {"pace", ApplyPace},
};

}  // namespace

bool ParseSettingNumber(const std::string& text, long low, long high, const char* what, long* value,
                        std::string* error) {
  // Lets other code read numbers as settings do: decimal or 0x-hexadecimal, within inclusive
  // bounds.
  return ParseNumber(text, low, high, what, value, error);
}

bool ParseMachineList(const std::string& text, std::vector<int>* machines, std::string* error) {
  return ParseList(text, 0, kMachines - 1, "machine", machines, error);
}

bool ApplyConfigLine(Simulator& simulator, const std::string& line, std::string* error) {
  const Tokens tokens = Split(line);
  // A blank or comment-only line succeeds and changes nothing.
  if (tokens.empty()) return true;
  for (const Setting& setting : kSettings) {
    if (tokens[0] == setting.keyword) return setting.apply(simulator, tokens, error);
  }
  return Fail(error, "unknown setting '" + tokens[0] +
                         "' (machines, machine, register, readonly, fault, script, pace)");
}

bool ApplyConfigText(Simulator& simulator, const std::string& text, std::string* error) {
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    // Lines count from 1, blank and comment lines included; the first failing line stops the text,
    // and the lines before it stay applied.
    ++number;
    if (!ApplyConfigLine(simulator, line, error)) {
      *error = "line " + std::to_string(number) + ": " + *error;
      return false;
    }
  }
  return true;
}

}  // namespace sim
