#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/demo/demo.h"
#include "standin/host/capture.h"
#include "standin/host/xvfb_test_support.h"
#include "standin/uikit/application.h"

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

// A marker at a corner of the screen is cut there, as the stripes are at the
// left edge: only its quarter inside the drawable is white, the rest is
// neither drawn elsewhere nor shifted in.
TEST(Demo, AMarkerAtACornerIsCutToTheScreen) {
  const auto bounds = standin::uikit::UIScreen::mainScreen()->bounds();
  const double scale = standin::uikit::UIScreen::mainScreen()->scale();
  const int half = static_cast<int>(32 * scale) / 2;
  struct Case {
    double x, y;  // the touch, in points
    int cornerX, cornerY;  // the white quarter's corner pixel on the screen's corner
  };
  const Case cases[] = {{0, 0, 0, 0}, {bounds.size.width - 1, bounds.size.height - 1, 1279, 799}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cornerX);
    std::string scenario = writeScenario("frame 1 touch down 1 " + std::to_string(c.x) + " " + std::to_string(c.y) +
                                         "\nframe 3 capture corner.png\n");
    std::string dir = processDir();
    const char* argv[] = {"tq-demo", "--scenario", scenario.c_str(), "--capture-dir", dir.c_str()};
    ASSERT_EQ(runDemo(5, argv), 0);
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    ASSERT_EQ(standin::host::readPng(dir + "/corner.png", w, h, px), "");
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 800);
    auto white = [&](int x, int y) {
      const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
      return p[0] == 255 && p[1] == 255 && p[2] == 255;
    };
    const int sx = c.cornerX == 0 ? 1 : -1, sy = c.cornerY == 0 ? 1 : -1;
    // The white runs along the screen's edges from the corner.
    int row = 0, column = 0;
    while (row < w && white(c.cornerX + sx * row, c.cornerY)) ++row;
    while (column < h && white(c.cornerX, c.cornerY + sy * column)) ++column;
    EXPECT_GE(row, half - 1);
    EXPECT_LE(row, half + 1);
    EXPECT_EQ(row, column);
    EXPECT_TRUE(white(c.cornerX + sx * (row - 1), c.cornerY + sy * (column - 1)));
    EXPECT_FALSE(white(c.cornerX + sx * row, c.cornerY + sy * column));
    std::remove((dir + "/corner.png").c_str());
    std::remove(scenario.c_str());
    rmdir(dir.c_str());
  }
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

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program's own command line: its options, help on stdout, anything
// else refused by name.
TEST(Demo, CommandLinesThatAreNotRunsAnswerAtOnce) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;  // in the output
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: tq-demo [--window]"},
      {{"--bogus"}, 2, "tq-demo: unknown option '--bogus'"},
      {{"--capture-dir", "/tmp", "stray"}, 2, "unknown option 'stray'"},
      {{"--scenario"}, 2, "--scenario needs a value"},
  };
  const std::string out = processTemp("demo_out.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv = {TQ_DEMO_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    standin::host::testing::Child demo(argv, {}, out);
    EXPECT_EQ(demo.wait(60), c.status) << demo.stacks();
    EXPECT_NE(readText(out).find(c.says), std::string::npos) << readText(out);
  }
  // Help goes to standard output alone.
  FILE* p = popen((std::string(TQ_DEMO_PATH) + " --help 2>/dev/null").c_str(), "r");
  ASSERT_TRUE(p);
  char line[256] = {};
  EXPECT_TRUE(std::fgets(line, sizeof line, p));
  pclose(p);
  EXPECT_EQ(std::string(line).rfind("usage: tq-demo", 0), 0u) << line;
  std::remove(out.c_str());
}

// On a real X server the window shows the frames: a shot of it, read back
// from the server, equals a headless frame. (With SDL's own GL renderer
// behind the window surface the demo found no GL context there and the
// window stayed black.) A windowed run keeps real time, so the shot is of
// whichever frame was up; the stripes repeat every 80 frames, so the
// headless frames 20 to 99 hold every picture the window can show.
TEST(Demo, WindowOnAnXServerShowsTheHeadlessFrames) {
  standin::host::testing::XvfbDisplay x;
  if (!x.ok()) GTEST_SKIP() << x.why();
  const std::string dir = processDir(), out = processTemp("demo_out.txt");
  const std::string windowed = processTemp("demo_windowed.txt");
  std::ofstream(windowed) << "frame 20 capture windowed.png\nframe 3600 quit\n";
  standin::host::testing::Child demo({TQ_DEMO_PATH, "--window", "--scenario", windowed, "--capture-dir", dir},
                                     {"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11"}, out);
  while (demo.running() && access((dir + "/windowed.png").c_str(), F_OK) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(demo.running()) << readText(out);
  standin::host::testing::WindowShot shot = standin::host::testing::xwdWindow(x.name(), "tq", dir + "/shot.xwd");
  demo.wait(0);  // stops it: the shot is all it was for
  ASSERT_EQ(shot.error, "") << readText(out);
  ASSERT_EQ(shot.width, 1280);
  ASSERT_EQ(shot.height, 800);

  std::string headless;
  for (int f = 20; f < 100; ++f) headless += "frame " + std::to_string(f) + " capture h" + std::to_string(f) + ".png\n";
  const std::string scenario = writeScenario(headless);
  const char* argv[] = {"tq-demo", "--scenario", scenario.c_str(), "--capture-dir", dir.c_str()};
  ASSERT_EQ(runDemo(5, argv), 0);
  int best = 256, bestFrame = -1;
  for (int f = 20; f < 100 && best > 1; ++f) {
    int w = 0, h = 0;
    std::vector<uint8_t> frame;
    const std::string path = dir + "/h" + std::to_string(f) + ".png";
    ASSERT_EQ(standin::host::readPng(path, w, h, frame), "");
    const int d = standin::host::testing::largestDifference(shot, w, h, frame);
    if (d < best) best = d, bestFrame = f;
  }
  EXPECT_LE(best, 1) << "closest headless frame " << bestFrame << " differs by " << best;
  for (int f = 20; f < 100; ++f) std::remove((dir + "/h" + std::to_string(f) + ".png").c_str());
  for (const char* name : {"/windowed.png", "/shot.xwd"}) std::remove((dir + name).c_str());
  for (const std::string& path : {scenario, windowed, out}) std::remove(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace tq::demo
