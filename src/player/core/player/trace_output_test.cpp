// The player's one trace path: sink, console line, telemetry, debugger.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "player/core/player/player_test_support.h"
#include "player/core/runtime/debugger_outlet.h"
#include "player/core/runtime/telemetry_span.h"

namespace tq {
namespace {

class TraceMetrics final : public PlayerTelemetryOutlet {
 public:
  bool active() override { return on; }
  uint64_t now() override { return 0; }
  void metric(const char*, int64_t) override {}
  void textMetric(const char* name, const char* text) override {
    if (std::string(name) == ".trace") seen.push_back(text);
  }
  void span(const char*, uint64_t, bool) override {}
  void enableTag(const uint8_t*) override {}
  void frameService() override {}
  void shutdown() override {}
  bool on = true;
  std::vector<std::string> seen;
};

class TraceDebugger final : public PlayerDebuggerOutlet {
 public:
  void moviePassword(const std::string&) override {}
  bool frameService() override { return false; }
  void frameProcessed() override {}
  void trace(const std::string& line) override { seen.push_back(line); }
  void shutdown() override {}
  std::vector<std::string> seen;
};

class TraceOutputTest : public testing::PlayerTest {
 protected:
  void attach() {
    auto metrics = std::make_unique<TraceMetrics>();
    metrics_ = metrics.get();
    player_->setTelemetry(std::move(metrics));
    auto debugger = std::make_unique<TraceDebugger>();
    debugger_ = debugger.get();
    player_->setDebugger(std::move(debugger));
    player_->setTraceSink([this](std::string_view line) { sunk_.emplace_back(line); });
  }
  TraceMetrics* metrics_ = nullptr;
  TraceDebugger* debugger_ = nullptr;
  std::vector<std::string> sunk_;
};

// Every step hears each line once and whole; without the configuration's
// switches nothing goes to the console line.
TEST_F(TraceOutputTest, EachLineReachesSinkTelemetryAndDebuggerOnce) {
  attach();
  ::testing::internal::CaptureStderr();
  player_->traceOutput("hello");
  const std::string longLine(10'000'000, 'x');
  player_->traceOutput(longLine);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(sunk_.size(), 2u);
  EXPECT_EQ(sunk_[0], "hello");
  EXPECT_EQ(sunk_[1].size(), longLine.size());
  ASSERT_EQ(debugger_->seen.size(), 2u);
  EXPECT_EQ(debugger_->seen[1].size(), longLine.size());
  ASSERT_EQ(metrics_->seen.size(), 2u);
  EXPECT_EQ(metrics_->seen[0], "hello");
  // A session that records nothing hears nothing.
  metrics_->on = false;
  player_->traceOutput("quiet");
  EXPECT_EQ(metrics_->seen.size(), 2u);
  EXPECT_EQ(sunk_.back(), "quiet");
}

// Without sink, telemetry or debugger a line goes nowhere (and nothing
// fails).
TEST_F(TraceOutputTest, WithNothingAttachedALineGoesNowhere) {
  ::testing::internal::CaptureStderr();
  player_->traceOutput("nobody");
  player_->traceFormatted("%d", 3);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A formatted line is formatted whole: 5,000 characters arrive as 5,000,
// not cut at a 2,048-byte buffer.
TEST_F(TraceOutputTest, FormattedLinesAreNotTruncated) {
  attach();
  const std::string part(4990, 'y');
  player_->traceFormatted("%s:%05d:", part.c_str(), 42);
  player_->traceFormatted("short %s", "line");
  ASSERT_EQ(sunk_.size(), 2u);
  EXPECT_EQ(sunk_[0].size(), 4997u);
  EXPECT_EQ(sunk_[0].substr(4990), ":00042:");
  EXPECT_EQ(sunk_[1], "short line");
}

// With either configuration switch on, the line and a line feed go to the
// console line (standard error, which the trace log captures).
TEST_F(TraceOutputTest, ConfigurationSwitchesSendTheConsoleLine) {
  for (const char* config : {"TraceOutputFileEnable=1\n", "ErrorReportingEnable=1\n"}) {
    testing::TempFolders folders("trace_output");
    // Opening the trace log sends standard error to it: the test's own
    // comes back afterwards.
    const int savedError = ::dup(2);
    folders.writeBundle("tq.cfg", config);
    // The user file is read only in a debugger player, whose globals this
    // test's own are.
    delete player_;
    globals_->destroy();
    globals_ = std::make_unique<CoreGlobals>();
    globals_->setBundleFolder(folders.bundle.string());
    globals_->setDebugger(true);
    player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlainScriptCore);
    ASSERT_NE(player_, nullptr);
    serial_ = player_->serial();
    ASSERT_TRUE(globals_->config().traceOutputFileEnable || globals_->config().errorReportingEnable) << config;
    ::testing::internal::CaptureStderr();
    player_->traceOutput("hello");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("hello\n"), std::string::npos) << config << err;
    ::dup2(savedError, 2);
    ::close(savedError);
  }
}

}  // namespace
}  // namespace tq
