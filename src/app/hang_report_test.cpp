// The tests' watchdog: a program that has not answered in time leaves
// every thread's stack of it and of the children it forked in the test's
// output before it is killed, whether it was started as a Child (the
// window tests) or by runCommand (the tq-app and tq-play runs).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "play_test_support.h"
#include "standin/host/xvfb_test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

// Gone, or a zombie nobody has reaped yet: no longer running.
bool ended(int pid) {
  const std::string stat = standin::host::testing::readProcFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

int childOf(const std::string& out) {
  const size_t at = out.find("hanging, child ");
  return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 15);
}

void expectEveryStack(const std::string& report) {
  for (const char* frame : {"hangFixtureWaitsOnAThread", "std::thread::join", "hangFixtureChildPauses"})
    EXPECT_NE(report.find(frame), std::string::npos) << frame << " missing from:\n" << report;
}

TEST(HangReport, AChildThatDoesNotAnswerLeavesEveryStackAndIsKilled) {
  const fs::path out = fs::temp_directory_path() / ("tq-hang-" + std::to_string(getpid()) + ".txt");
  standin::host::testing::Child hung({TQ_HANG_FIXTURE_PATH}, {}, out.string());
  auto said = [&] {
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (childOf(said()) == 0 && std::chrono::steady_clock::now() < by)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int child = childOf(said());
  ASSERT_GT(child, 0) << said();
  const pid_t pid = hung.pid();
  EXPECT_EQ(hung.wait(1), -1);
  expectEveryStack(hung.stacks());
  EXPECT_TRUE(ended(pid));
  // The forked child, left to init, is killed too.
  const auto reaped = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended(child) && std::chrono::steady_clock::now() < reaped)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended(child));
  fs::remove(out);
}

TEST(HangReport, ACommandThatOutlivesItsLimitEndsItsOutputWithEveryStack) {
  const testing::CommandRun r = testing::runCommand(TQ_HANG_FIXTURE_PATH, 2);
  EXPECT_EQ(r.status, 137);
  EXPECT_TRUE(r.has("hanging, child ")) << r.out;
  EXPECT_TRUE(r.has("killed after 2 s")) << r.out;
  expectEveryStack(r.out);
  const int child = childOf(r.out);
  ASSERT_GT(child, 0);
  const auto reaped = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended(child) && std::chrono::steady_clock::now() < reaped)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended(child));
}

// A run that ends in time keeps its status and its whole output (more
// than a pipe holds), with no stacks.
TEST(HangReport, ACommandThatEndsInTimeKeepsItsStatusAndOutput) {
  struct Case {
    const char* line;
    int status;
    size_t size;
  };
  for (const Case& c : {Case{"printf 'a\\n' >&2; exit 3", 3, 2}, Case{"head -c 300000 /dev/zero | tr '\\0' x", 0, 300000},
                        Case{"kill -9 $$", -1, 0}}) {
    SCOPED_TRACE(c.line);
    const testing::CommandRun r = testing::runCommand(c.line, 30);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.size(), c.size);
    EXPECT_FALSE(r.has("stacks of process"));
  }
}

}  // namespace
}  // namespace tq
