// tq-play's --debug targets and the connection settings' text form.
#include "diagnostics/debugger/player_debug_session.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

// Each text is parsed into a fresh record. A port after "listen" lands in port and one after a
// host or "prompt" in connectPort: "listen:9000" gives 9000 and 0, "debug.example:7000" gives 0
// and 7000.
TEST(DebuggerTarget, CommandLineForms) {
  struct Case {
    const char* text;
    bool ok;
    // Both are false when a machine is named or is to be asked for; empty text alone selects
    // localhost.
    bool localhost, listen;
    const char* machine;
    int port, connectPort;
    bool prompt = false;
  };
  // A 0 in a port column means the text gave no port, so "host:0" is refused rather than read as
  // that. 65536 is one past the largest port, and 99999999999 does not fit in 32 bits, so it must
  // not wrap into range.
  const Case cases[] = {
      {"", true, true, false, "", 0, 0},
      {"listen", true, false, true, "", 0, 0},
      {"listen:9000", true, false, true, "", 9000, 0},
      {"10.1.2.3", true, false, false, "10.1.2.3", 0, 0},
      {"debug.example:7000", true, false, false, "debug.example", 0, 7000},
      {"host:0", false, false, false, "", 0, 0},
      {"host:65536", false, false, false, "", 0, 0},
      {"host:", false, false, false, "", 0, 0},
      {"host:12a", false, false, false, "", 0, 0},
      {":7935", false, false, false, "", 0, 0},
      {"prompt", true, false, false, "", 0, 0, true},
      {"prompt:7000", true, false, false, "", 0, 7000, true},
      {"prompt:", false, false, false, "", 0, 0},
      {"listen:99999999999", false, false, false, "", 0, 0},
  };
  for (const Case& c : cases) {
    DebuggerSettings s;
    // A wrong verdict ends the whole test here, so the rows after it do not run.
    ASSERT_EQ(parseDebuggerTarget(c.text, &s), c.ok) << c.text;
    // The remaining columns of a refused row are only filler; the state of the record after a
    // refusal is not checked here.
    if (!c.ok) continue;
    EXPECT_EQ(s.localhost, c.localhost) << c.text;
    EXPECT_EQ(s.listen, c.listen) << c.text;
    EXPECT_EQ(s.machine, c.machine) << c.text;
    EXPECT_EQ(s.port, c.port) << c.text;
    EXPECT_EQ(s.connectPort, c.connectPort) << c.text;
    // Only "prompt" asks for the debugger's machine.
    EXPECT_EQ(s.dontShow, !c.prompt) << c.text;
  }
}

// What the text form reads: every key, and the lines refused (the record
// left as it was): no key, an unknown key, a boolean in another spelling,
// a port out of range, a machine that is no host name.
TEST(DebuggerSettingsText, LinesReadIntoTheRecord) {
  // The values differ from what the lines set, so a change shows. listenForConnection keeps its
  // default, which the rows expect to be false.
  DebuggerConnectionSettings base;
  base.localhost = true;
  base.machine = "old";
  base.dontShow = true;
  base.port = 7;
  struct Case {
    const char* line;
    bool ok;
    bool localhost, dontShow, listen;
    const char* machine;
    int32_t port;
  };
  // Each row holds the whole record expected afterwards, so a line that also touches another field
  // fails. Port 0 is accepted here, unlike on the command line, and "0000000000080" is refused
  // although its value, 80, is in range.
  const Case cases[] = {
      {"debuggerLocalhost=false", true, false, true, false, "old", 7},
      {"debuggerDontShow=false", true, true, false, false, "old", 7},
      {"debuggerListenForConnection=true", true, true, true, true, "old", 7},
      {"debuggerMachine=10.0.0.2", true, true, true, false, "10.0.0.2", 7},
      {"debuggerMachine=fe80::1%eth0", true, true, true, false, "fe80::1%eth0", 7},
      {"debuggerMachine=", true, true, true, false, "", 7},
      {"debuggerPort=65535", true, true, true, false, "old", 65535},
      {"debuggerPort=0", true, true, true, false, "old", 0},
      {"debuggerPort=65536", false, true, true, false, "old", 7},
      {"debuggerPort=-1", false, true, true, false, "old", 7},
      {"debuggerPort=", false, true, true, false, "old", 7},
      {"debuggerPort=0000000000080", false, true, true, false, "old", 7},
      {"debuggerLocalhost=TRUE", false, true, true, false, "old", 7},
      {"debuggerLocalhost=1", false, true, true, false, "old", 7},
      {"debuggerMachine=a b", false, true, true, false, "old", 7},
      {"debuggerMachine=evil;rm", false, true, true, false, "old", 7},
      {"gain=50", false, true, true, false, "old", 7},
      {"debuggerLocalhost", false, true, true, false, "old", 7},
      {"=true", false, true, true, false, "old", 7},
  };
  for (const Case& c : cases) {
    // A new copy for each line keeps the rows independent of their order.
    DebuggerConnectionSettings s = base;
    EXPECT_EQ(readDebuggerSettingsLine(c.line, &s), c.ok) << c.line;
    EXPECT_EQ(s.localhost, c.localhost) << c.line;
    EXPECT_EQ(s.dontShow, c.dontShow) << c.line;
    EXPECT_EQ(s.listenForConnection, c.listen) << c.line;
    EXPECT_EQ(s.machine, c.machine) << c.line;
    EXPECT_EQ(s.port, c.port) << c.line;
  }
  // 254 characters is one too many; substr(1) drops one, and the remaining 253 are accepted.
  const std::string longName(254, 'a');
  DebuggerConnectionSettings s = base;
  EXPECT_FALSE(readDebuggerSettingsLine("debuggerMachine=" + longName, &s));
  EXPECT_TRUE(readDebuggerSettingsLine("debuggerMachine=" + longName.substr(1), &s));
}

// The text reads back as the record it was written from; a machine that
// could not be read back (a line break in what was typed) is written empty
// rather than as lines of its own.
TEST(DebuggerSettingsText, WrittenTextReadsBack) {
  DebuggerConnectionSettings s;
  s.localhost = false;
  s.machine = "debug.example";
  s.dontShow = true;
  s.listenForConnection = true;
  s.port = 9000;
  const std::string text = debuggerSettingsText(s);
  // The exact text fixes the key order and the line break after the last line, which the loop
  // below relies on.
  EXPECT_EQ(text,
            "debuggerLocalhost=false\ndebuggerMachine=debug.example\ndebuggerDontShow=true\n"
            "debuggerListenForConnection=true\ndebuggerPort=9000\n");
  DebuggerConnectionSettings back;
  size_t from = 0;
  // Each line is passed without its break: the first one ends at 23, so the next search starts at
  // 24. Text after the last break would not be read.
  for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    EXPECT_TRUE(readDebuggerSettingsLine(text.substr(from, end - from), &back));
  // Comparing the texts covers all five fields at once.
  EXPECT_EQ(debuggerSettingsText(back), text);

  s.machine = "10.0.0.2\ndebuggerListenForConnection=false";
  // With true here, the record's own line ends in "=true", so a "=false" found below could only
  // have come from the machine name.
  s.listenForConnection = true;
  const std::string injected = debuggerSettingsText(s);
  EXPECT_NE(injected.find("debuggerMachine=\n"), std::string::npos) << injected;
  EXPECT_EQ(injected.find("debuggerListenForConnection=false"), std::string::npos) << injected;
}

}  // namespace
}  // namespace tq
