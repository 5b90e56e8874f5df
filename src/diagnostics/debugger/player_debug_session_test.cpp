// tq-play's --debug targets.
#include "diagnostics/debugger/player_debug_session.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(DebuggerTarget, CommandLineForms) {
  struct Case {
    const char* text;
    bool ok;
    bool localhost, listen;
    const char* machine;
    int port, connectPort;
    bool prompt = false;
  };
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
    ASSERT_EQ(parseDebuggerTarget(c.text, &s), c.ok) << c.text;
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

}  // namespace
}  // namespace tq
