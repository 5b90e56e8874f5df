#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/core/player/player_test_support.h"
#include "player/core/runtime/debugger_outlet.h"
#include "surface/image/bitmap_size_rule.h"

namespace tq {
namespace {

// The networking mode's names, the bitmap limits by version (the player's
// answers are the one rule's).
TEST(SecurityQueryTables, BitmapLimitsByVersion) {
  struct Case {
    int32_t version, width, height;
    bool allowed;
  } cases[] = {
      {10, 8191, 2048, true},  {9, 8191, 2048, false},   {10, 8192, 1, false},     {12, 8192, 1, false},
      {13, 8192, 1, true},     {9, 2880, 2880, true},    {9, 2881, 1, false},      {12, 4096, 4096, false},
      {12, 4095, 4096, true},  {13, 107374183, 1, false}, {13, 107374182, 1, true}, {13, 32768, 16384, false},
      {13, -1, 1, false},      {10, 0, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isBitmapSizeAllowed(c.version, c.width, c.height), c.allowed) << c.version << " " << c.width << "x"
                                                                            << c.height;
}

class MessagePlatform final : public testing::StubContainer {
 public:
  std::string localizedText(int32_t id) override {
    switch (id) {
      case 57: return "ok: ";
      case 58: return "warning: ";
      case 59: return prefixEmpty ? "" : "error: ";
      case 7: return "blocked %s from %s (100%%)";
      default: return {};
    }
  }
  bool prefixEmpty = false;
};

class SecurityDebugger final : public PlayerDebuggerOutlet {
 public:
  void moviePassword(const std::string&) override {}
  bool frameService() override { return false; }
  void frameProcessed() override {}
  void trace(const std::string& line) override { seen.push_back(line); }
  bool connected() const override { return on; }
  void shutdown() override {}
  bool on = true;
  std::vector<std::string> seen;
};

class SecurityMessagesTest : public testing::PlayerTest {
 protected:
  void SetUp() override {
    testing::ensureHeap();
    clock_ = std::make_unique<VirtualClock>(1'000'000);
    platform_ = std::make_unique<testing::SteppingPlatform>(*clock_);
    globals_ = std::make_unique<CoreGlobals>();
    player_ = createPlayer(globals_.get(), nullptr, nullptr, &messages_, makePlainScriptCore);
    ASSERT_NE(player_, nullptr);
    serial_ = player_->serial();
    auto d = std::make_unique<SecurityDebugger>();
    debugger_ = d.get();
    player_->setDebugger(std::move(d));
  }
  MessagePlatform messages_;
  SecurityDebugger* debugger_ = nullptr;
};

// Levels 2 and 3 reach a connected debugger with their prefix; level 0
// goes nowhere without the policy log, and levels 1 and others write
// nothing; an empty prefix or text writes nothing.
TEST_F(SecurityMessagesTest, LevelsPrefixesAndSilentCases) {
  player_->logSecurityMessage(3, 7, false, {"a.example", "b.example"});
  player_->logSecurityMessage(2, 7, false, {"x"});
  player_->logSecurityMessage(0, 7, false, {"x"});
  player_->logSecurityMessage(1, 7, false, {"x"});
  player_->logSecurityMessage(4, 7, false, {"x"});
  player_->logSecurityMessage(3, 99, false, {"x"});  // no text
  messages_.prefixEmpty = true;
  player_->logSecurityMessage(3, 7, false, {"x"});
  ASSERT_EQ(debugger_->seen.size(), 2u);
  EXPECT_EQ(debugger_->seen[0], "error: blocked a.example from b.example (100%)\n");
  EXPECT_EQ(debugger_->seen[1], "warning: blocked x from  (100%)\n");
  debugger_->on = false;
  messages_.prefixEmpty = false;
  player_->logSecurityMessage(3, 7, false, {"x"});
  EXPECT_EQ(debugger_->seen.size(), 2u);
}

// An argument cannot forge a line or a format: control bytes are written
// as \xNN, a "%s" or "%n" inside an argument stays text.
TEST_F(SecurityMessagesTest, ArgumentsStayInsideTheirLine) {
  player_->logSecurityMessage(3, 7, false, {std::string("evil\nerror: forged\0x", 20), "%s%n%d"});
  ASSERT_EQ(debugger_->seen.size(), 1u);
  EXPECT_EQ(debugger_->seen[0], "error: blocked evil\\x0Aerror: forged\\x00x from %s%n%d (100%)\n");
  EXPECT_EQ(player_->formatLocalizedMessage(7, {}), "blocked  from  (100%)");
}

// The networking mode's names and the player's bitmap answers by the
// governing version; the maker's settings host needs a remote root.
TEST_F(SecurityMessagesTest, NetworkingModeNamesAndBitmapSides) {
  const char* names[] = {"all", "internal", "none"};
  for (int32_t mode = 0; mode < 3; ++mode) {
    player_->setNetworkingMode(mode);
    EXPECT_STREQ(player_->getSandboxTypeName(), names[mode]);
  }
  player_->setNetworkingMode(0);
  EXPECT_FALSE(player_->isMakerSettingsHost());  // no root context
  const int32_t v = player_->getRootMovieVersion();
  EXPECT_EQ(player_->isBitmapSizeAllowed(8191, 2048), isBitmapSizeAllowed(v, 8191, 2048));
  EXPECT_EQ(player_->maxBitmapSide(), v >= 13 ? 107374182 : v < 10 ? 2880 : 8192);
  EXPECT_EQ(player_->maxBitmapSideFor(7), v >= 13 ? 107374182 : 2880);
  EXPECT_EQ(player_->maxBitmapSideFor(8), v >= 13 ? 107374182 : 4095);
}

}  // namespace
}  // namespace tq
