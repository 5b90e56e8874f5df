// tq-play run as a program on what goes wrong: a script that never returns,
// damaged movies, a root served over loopback HTTP that is there, missing
// or refused. Every failure must be said in one line and end the program
// with a non-zero status; nothing may hang.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "vm/exec/pc/record.h"

namespace testdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

std::vector<uint8_t> recordStub() {
  std::vector<uint8_t> stub(4, 0);
  stub.insert(stub.end(), testdoc::gen::kRecord.digest.bytes, testdoc::gen::kRecord.digest.bytes + 20);
  return stub;
}

// A script-3 movie of the test record with `documentClass` as symbol 0;
// a script-limits tag of `limitSeconds` when that is not 0.
MovieWriter recordMovie(const std::string& documentClass, uint16_t limitSeconds = 0) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
  if (limitSeconds) {
    moviewriter::TagBody limits;
    limits.u16(256).u16(limitSeconds);
    w.tag(65, limits);
  }
  w.doScriptBlock(0, "", recordStub()).symbolClass({{0, documentClass}});
  w.showFrame().showFrame().end();
  return w;
}

struct FailRun {
  int status = -1;
  std::string out;
  double seconds = 0;
  bool has(const std::string& s) const { return out.find(s) != std::string::npos; }
  size_t at(const std::string& s) const { return out.find(s); }
  size_t count(const std::string& s) const {
    size_t n = 0;
    for (size_t i = out.find(s); i != std::string::npos; i = out.find(s, i + 1)) ++n;
    return n;
  }
};

// Runs a shell command line, its output and status gathered; a run that
// outlives `killAfter` seconds is killed (status 137 from timeout's KILL).
FailRun runCommand(const std::string& command, int killAfter = 60) {
  const std::string line = "timeout -s KILL " + std::to_string(killAfter) + " " + command + " 2>&1";
  FailRun r;
  const auto start = std::chrono::steady_clock::now();
  FILE* p = popen(line.c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

class PlayFailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-fail-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  void TearDown() override { fs::remove_all(bundle); }
  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(bundle / "app" / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  FailRun play(const std::string& url, int frames = 10, int killAfter = 60) {
    return runCommand(std::string(TQ_PLAY_PATH) + " --frames " + std::to_string(frames) + " " +
                          (bundle / "app").string() + " '" + url + "'",
                      killAfter);
  }
  fs::path bundle;
};

// A constructor that loops for ever under a 1 s script limit, through
// tq-play's own virtual-clock run loop: the catchable timeout comes after
// the limit, the script catches it and goes on, the uncatchable one ends
// it one more period later; both are said, once each, and the frames go on.
TEST_F(PlayFailTest, ARunawayDocumentClassIsTimedOutThenEnded) {
  put("runaway.qpv", recordMovie("tq.testdoc.Runaway", 1).file(BodyForm::kPlain));
  FailRun r = play("app:/runaway.qpv", 5);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.count("Error #1502: a script ran past the script limit of 1000 ms"), 1u) << r.out;
  EXPECT_EQ(r.count("Error #1503: a script ran past the script limit of 1000 ms"), 1u) << r.out;
  EXPECT_LT(r.at("Error #1502"), r.at("Error #1503")) << r.out;
  EXPECT_LT(r.at("Error #1503"), r.at("frame 1")) << r.out;
  EXPECT_FALSE(r.has("document class constructed")) << r.out;
  // Each timeout comes at most one watchdog wake (1 s) after its deadline:
  // about 4 s at worst, far below the kill.
  EXPECT_LT(r.seconds, 20.0) << r.out;
}

}  // namespace
}  // namespace tq
