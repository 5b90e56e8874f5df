#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "app/demo/demo.h"
#include "standin/host/capture.h"

namespace tq::demo {
namespace {

// Paths of this process alone: ctest runs the tests of one program side by
// side, and sanitizer and release suites may run at once.
std::string processTemp(const std::string& name) {
  return ::testing::TempDir() + "/" + name + "." + std::to_string(getpid());
}

std::string processDir() {
  std::string dir = processTemp("tq_demo");
  mkdir(dir.c_str(), 0700);
  return dir;
}

std::string writeScenario(const std::string& text) {
  std::string path = processTemp("demo_scenario.txt");
  std::ofstream(path) << text;
  return path;
}

// The headless run is exact: its capture matches the golden image byte for
// byte. (To refresh the golden after a deliberate change, run
// tq-demo --scenario <this scenario> --capture-dir <dir> and copy demo.png.)
TEST(Demo, HeadlessCaptureMatchesItsGolden) {
  std::string scenario = writeScenario(
      "frame 1 touch down 1 600 400\n"
      "frame 4 touch move 1 640 420\n"
      "frame 6 touch up 1 640 420\n"
      "frame 8 capture demo.png\n");
  std::string dir = processDir();
  const char* argv[] = {"tq-demo", "--scenario", scenario.c_str(), "--capture-dir", dir.c_str()};
  ASSERT_EQ(runDemo(5, argv), 0);
  int w = 0, h = 0, gw = 0, gh = 0;
  std::vector<uint8_t> got, golden;
  ASSERT_EQ(standin::host::readPng(dir + "/demo.png", w, h, got), "");
  ASSERT_EQ(standin::host::readPng(TQ_DEMO_GOLDEN, gw, gh, golden), "");
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 800);
  EXPECT_EQ(w, gw);
  EXPECT_EQ(h, gh);
  EXPECT_TRUE(got == golden) << "the capture differs from the golden image";
  std::remove((dir + "/demo.png").c_str());
  std::remove(scenario.c_str());
  rmdir(dir.c_str());
}

TEST(Demo, WindowedRunPresentsInRealTime) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  std::string scenario = writeScenario("frame 30 capture window.png\nframe 31 quit\n");
  std::string dir = processDir();
  const char* argv[] = {"tq-demo", "--window", "--scenario", scenario.c_str(), "--capture-dir", dir.c_str()};
  ASSERT_EQ(runDemo(6, argv), 0);
  standin::host::ScreenImage screen = standin::host::screenImage();
  // Real time drops the refreshes a slow machine misses; at least one frame
  // reached the window.
  EXPECT_EQ(screen.width, 1280);
  EXPECT_GE(screen.presents, 1u);
  std::remove((dir + "/window.png").c_str());
  std::remove(scenario.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace tq::demo
