// The commands that steer a simulator while it serves: the reply to each good
// and bad command, and what the good ones change.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/control_commands.h"

namespace {

// The replies to `commands`, run in order by one session on `simulator`.
std::vector<std::string> Replies(sim::Simulator& simulator, const std::vector<std::string>& commands) {
  // One session runs every command, so settings that belong to a session, such as json mode, carry
  // over to later commands. The simulator is changed in place, so callers can inspect it
  // afterwards.
  sim::ControlSession session(simulator);
  std::vector<std::string> replies;
  for (const std::string& command : commands) replies.push_back(session.Run(command));
  return replies;
}

// Whitespace and tabs around words and a trailing carriage return are accepted. A blank line, or
// one starting with '#', gets an empty reply. Command names are case-sensitive, so "SET" is
// refused.
TEST(ControlCommands, EachCommandGetsItsReply) {
  struct Case {
    const char* command;
    const char* reply;
  };
  // Some refusals come from derived bounds. "set 3 9999 1 2" would put its second value at
  // register 10000. "show 7 9999 2" may show only one register because 9999 is the last. In
  // "revive 9-2" the range's second end must be at least its first, 9.
  const Case cases[] = {
      {"set 3 120 500 0x1F5", "ok"},
      {"  set\t3 120 1  ", "ok"},
      {"set 3 120 1\r", "ok"},
      {"status 0-9,20 0x10", "ok"},
      {"silence 4", "ok"},
      {"revive 4", "ok"},
      {"fault 6 bad-checksum 3", "ok"},
      {"clear 0-99", "ok"},
      {"script 5 silent ok cut:10", "ok"},
      {"readonly 3 121,130-139", "ok"},
      {"pace 19200", "ok"},
      {"json off", "ok"},
      {"", ""},
      {"   ", ""},
      {"# a comment", ""},
      {"show", "ok line: machines answering 0-99; machines with faults none; pace off"},
      {"show 7", "ok machine 07: answering, status 0x0000, faults: none, 0 scripted replies, registers: all 0"},
      {"show 7 9998 2", "ok machine 07 registers: 9998=0 9999=0"},
      {"show 7 0", "ok machine 07 registers: 0000=0"},
      {"sett 3 1 1", "error: unknown command 'sett' (did you mean \"set\"?); help lists them"},
      {"poke 3", "error: unknown command 'poke'; help lists them"},
      {"SET 3 1 1", "error: unknown command 'SET'; help lists them"},
      {"set 3 120", "error: 'set' is written 'set M ADDR V...'"},
      {"set 100 0 1", "error: machine '100' is not a number from 0 to 99"},
      {"set 3 10000 1", "error: register '10000' is not a number from 0 to 9999"},
      {"set 3 9999 1 2", "error: the values run past register 9999"},
      {"set 3 0 65536", "error: value '65536' is not a number from 0 to 65535"},
      {"set 3 0 -1", "error: value '-1' is not a number from 0 to 65535"},
      {"status 3", "error: 'status' is written 'status M V'"},
      {"status 3 x", "error: status 'x' is not a number from 0 to 65535"},
      {"silence", "error: 'silence' is written 'silence M'"},
      {"silence 4 5", "error: 'silence' is written 'silence M'"},
      {"revive 9-2", "error: machine '2' is not a number from 9 to 99"},
      {"fault 4", "error: 'fault' is written 'fault M KIND [ARG...]'"},
      {"fault 4 zap", "error: unknown fault 'zap' (one of silent, silent-after, bad-checksum, wrong-codes, nack, cut, "
                      "delay, echo-word, noise, none)"},
      {"fault 4 cut 36", "error: byte count '36' is not a number from 0 to 35; the fault is written 'fault M cut K "
                         "(0 to 35)'"},
      {"fault 4 silent now", "error: the fault is written 'fault M silent'"},
      {"clear", "error: 'clear' is written 'clear M'"},
      {"script 5 maybe", "error: unknown scripted reply 'maybe' (one of ok, silent, bad-checksum, wrong-codes, cut:K)"},
      {"pace fast", "error: baud rate 'fast' is not a number from 0 to 4000000"},
      {"show 100", "error: machine '100' is not a number from 0 to 99"},
      {"show 1-2", "error: machine '1-2' is not a number from 0 to 99"},
      {"show 7 9999 2", "error: count '2' is not a number from 1 to 1"},
      {"show 7 0 101", "error: count '101' is not a number from 1 to 100"},
      {"show 7 0 10 1", "error: 'show' is written 'show [M [ADDR [COUNT]]]'"},
      {"json yes", "error: json is written 'json on' or 'json off'"},
      {"help me", "error: 'help' is written 'help'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A fresh simulator for each case keeps one command's effect out of another case's reply.
    sim::Simulator simulator;
    EXPECT_EQ(Replies(simulator, {c.command}).at(0), c.reply);
  }
}

// Each case runs its commands in order on a fresh simulator, ignores the replies and then checks
// state through the simulator's accessors. Several cases check what a refused command leaves
// untouched.
TEST(ControlCommands, GoodCommandsChangeTheMachines) {
  struct Case {
    std::vector<std::string> commands;
    std::function<void(const sim::Simulator&)> check;
  };
  const Case cases[] = {
      {{"set 3 120 500 0x1F5"},
       [](const sim::Simulator& s) {
         // 0x1F5 is 501 and is written to register 121, the one after 120. The neighbours 119 and
         // 122 stay 0.
         EXPECT_EQ(s.Register(3, 119), 0);
         EXPECT_EQ(s.Register(3, 120), 500);
         EXPECT_EQ(s.Register(3, 121), 501);
         EXPECT_EQ(s.Register(3, 122), 0);
       }},
      {{"set 1-2,5 9999 7"},
       [](const sim::Simulator& s) {
         // "1-2,5" names machines 1, 2 and 5 only. Machine 3 lies inside the span but was not
         // listed.
         for (int m : {1, 2, 5}) EXPECT_EQ(s.Register(m, 9999), 7) << m;
         EXPECT_EQ(s.Register(3, 9999), 0);
       }},
      {{"status 3 0x10", "status 3 17"}, [](const sim::Simulator& s) { EXPECT_EQ(s.Status(3), 17); }},
      {{"silence 4,6"},
       [](const sim::Simulator& s) {
         // Only the listed machines go quiet; machine 5, between them, keeps answering.
         EXPECT_FALSE(s.Present(4));
         EXPECT_TRUE(s.Present(5));
         EXPECT_FALSE(s.Present(6));
       }},
      {{"silence 4-6", "revive 5"},
       [](const sim::Simulator& s) {
         // Reviving 5 undoes its silencing alone; 4 and 6 from the range stay silent.
         EXPECT_FALSE(s.Present(4));
         EXPECT_TRUE(s.Present(5));
       }},
      {{"fault 6 bad-checksum 3", "fault 6 wrong-codes 2", "fault 6 noise 02 ff"},
       [](const sim::Simulator& s) {
         // Faults of different kinds add up on one machine. The hex words "02 ff" become the noise
         // bytes 0x02 and 0xFF.
         EXPECT_EQ(s.Faults(6).badChecksumReplies, 3);
         EXPECT_EQ(s.Faults(6).wrongCodeReplies, 2);
         EXPECT_EQ(s.Faults(6).noiseBeforeReply, (std::vector<std::uint8_t>{0x02, 0xFF}));
       }},
      {{"fault 6 silent", "script 6 silent ok", "silence 6", "clear 6"},
       [](const sim::Simulator& s) {
         // clear drops the machine's faults and scripted replies but keeps its silencing.
         EXPECT_FALSE(s.Faults(6).silent);
         EXPECT_EQ(s.State(6).scriptedReplies, 0u);
         EXPECT_FALSE(s.Present(6)) << "clear leaves a silenced machine silenced";
       }},
      {{"script 5 silent ok cut:10"}, [](const sim::Simulator& s) { EXPECT_EQ(s.State(5).scriptedReplies, 3u); }},
      {{"readonly 3 121,130-131"},
       [](const sim::Simulator& s) {
         // The list "121,130-131" expands to three addresses; 120 was never listed.
         for (int address : {121, 130, 131}) EXPECT_TRUE(s.ReadOnly(3, address)) << address;
         EXPECT_FALSE(s.ReadOnly(3, 120));
       }},
      {{"pace 9600"}, [](const sim::Simulator& s) { EXPECT_EQ(s.Pacing(), 9600u); }},
      {{"set 3 120 1", "set 3 120 0x10000", "set 3 121 2 x"},
       [](const sim::Simulator& s) {
         // 0x10000 is 65536, one past the 16-bit range, and 'x' is not a number. Each refused set
         // writes nothing, so register 121 stays 0 even though its value 2 was valid.
         EXPECT_EQ(s.Register(3, 120), 1) << "a refused set changes nothing";
         EXPECT_EQ(s.Register(3, 121), 0) << "a refused set changes nothing";
       }},
      {{"fault 4 bad-checksum 2", "fault 4 nack 10"},
       [](const sim::Simulator& s) { EXPECT_EQ(s.Faults(4).badChecksumReplies, 2) << "a refused fault keeps the others"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands.back());
    sim::Simulator simulator;
    Replies(simulator, c.commands);
    c.check(simulator);
  }
}

TEST(ControlCommands, ShowTellsTheStateOfTheLineAndOfAMachine) {
  sim::Simulator simulator;
  const std::vector<std::string> replies = Replies(
      simulator, {"silence 10-99", "revive 20", "set 3 120 500 501", "status 3 0x10", "fault 3 bad-checksum 3",
                  "fault 3 noise 02 02 FF", "script 3 silent", "fault 9 delay 30", "pace 19200", "show", "show 3"});
  // replies[9] answers "show". Silencing 10-99 and reviving 20 leaves answering machines listed as
  // the ranges "0-9,20".
  EXPECT_EQ(replies[9], "ok line: machines answering 0-9,20; machines with faults 3,9; pace 19200");
  // The status 0x10 is printed as four hex digits, 0x0010. Only registers that are not zero are
  // listed, with four-digit addresses.
  EXPECT_EQ(replies[10],
            "ok machine 03: answering, status 0x0010, faults: bad-checksum 3, noise 02 02 FF, 1 scripted replies, "
            "registers: 0120=500 0121=501");
}

TEST(ControlCommands, ShowListsTheFirstRegistersNotZeroAndCountsTheRest) {
  sim::Simulator simulator;
  // Twenty-five registers, 1000 to 1024, all hold 9. The text reply lists the first twenty, up to
  // 1019, counts the other five, and never prints 1020.
  std::vector<std::uint16_t> values(25, 9);
  simulator.SetRegisters(8, 1000, values);
  const std::string reply = Replies(simulator, {"show 8"}).at(0);
  EXPECT_NE(reply.find("registers: 1000=9 1001=9"), std::string::npos) << reply;
  EXPECT_NE(reply.find("1019=9 and 5 more not 0 (show 8 ADDR COUNT)"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("1020="), std::string::npos) << reply;
}

// json mode belongs to the session, not to the simulator: two sessions on one simulator reply in
// their own forms.
TEST(ControlCommands, JsonRepliesAreOneObjectEachForThisSessionOnly) {
  sim::Simulator simulator;
  sim::ControlSession scripted(simulator);
  sim::ControlSession typed(simulator);
  EXPECT_EQ(scripted.Run("json on"), R"({"ok":true})");
  EXPECT_EQ(scripted.Run("set 3 120 500 501"), R"({"ok":true})");
  EXPECT_EQ(typed.Run("status 3 2"), "ok") << "another session keeps its text replies";
  // A refused command in json mode gives ok false, with the same text that the plain error reply
  // carries.
  EXPECT_EQ(scripted.Run("set 3"), R"({"ok":false,"error":"'set' is written 'set M ADDR V...'"})");

  const auto machine = nlohmann::json::parse(scripted.Run("show 3"));
  EXPECT_EQ(machine["machine"], 3);
  EXPECT_EQ(machine["answering"], true);
  EXPECT_EQ(machine["status"], 2);
  // In json, register addresses are decimal keys without the zero padding used in text ("0120").
  EXPECT_EQ(machine["registers"], (nlohmann::json{{"120", 500}, {"121", 501}}));
  EXPECT_EQ(machine["faults"], nlohmann::json::array());

  // Silencing 0-97 leaves machines 98 and 99 answering. Pace was never set, so it reads 0.
  scripted.Run("silence 0-97");
  scripted.Run("fault 98 cut 20");
  const auto line = nlohmann::json::parse(scripted.Run("show"));
  EXPECT_EQ(line["answering"], (nlohmann::json{98, 99}));
  EXPECT_EQ(line["faults_on"], (nlohmann::json{98}));
  EXPECT_EQ(line["pace"], 0);

  const auto help = nlohmann::json::parse(scripted.Run("help"));
  EXPECT_EQ(help["commands"].size(), 12u);
  EXPECT_EQ(scripted.Run("json off"), "ok");
  // After "json off" the session is back to text. With no count, show gives the one register asked
  // for.
  EXPECT_EQ(scripted.Run("show 3 121"), "ok machine 03 registers: 0121=501");
}

TEST(ControlCommands, HelpNamesEveryCommandInOneLine) {
  sim::Simulator simulator;
  const std::string help = Replies(simulator, {"help"}).at(0);
  // The help reply must be a single line, with no newline in it.
  EXPECT_EQ(help.find('\n'), std::string::npos);
  for (const char* form : {"set M ADDR V...", "status M V", "silence M", "revive M", "fault M KIND [ARG...]",
                           "clear M", "script M ENTRY...", "readonly M LIST", "pace BAUD", "show [M [ADDR [COUNT]]]",
                           "json on|off"}) {
    EXPECT_NE(help.find(form), std::string::npos) << form;
  }
}

}  // namespace
