// The game bundle (build/game-bundle, written by tq-game-bundle) through
// the drivers: tq-app starts it headless on three devices and languages;
// its worker movie answers a request with the unreadable reply; the fonts
// of the asset build register under the game's names; the bundle tool
// refuses damaged sources in one line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "game_hostile_support.h"
#include "movie_writer.h"
#include "game_run_test_support.h"
#include "play_test_support.h"
#include "standin/host/capture.h"
#include "stroke_generator.h"
#include "standin/host/xvfb_test_support.h"
#include "surface/image/golden_png_test_support.h"
#include "vm/exec/pc/record.h"

namespace workerdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace textdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sounddoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using game_test::bundleWithDocument;
using game_test::bytesOf;
using game_test::writtenText;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;


std::vector<std::string> tracedLines(const std::string& out, const std::string& first);
using testing::bytesOf;
using testing::writtenText;

class GameBundleTest : public ::testing::Test {
 public:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tq-game-bundle-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  std::string env() const { return "XDG_DATA_HOME='" + (root / "data").string() + "' "; }
  // tq-app on `bundle` playing `scenario` (written to root/s.txt) headless
  // at 1280x800 with seed 3, capturing into root/cap; `after` follows the
  // bundle on the command line (the invoke's "-- ...").
  testing::CommandRun playScenario(const fs::path& bundle, const std::string& scenario, const std::string& after = "",
                                   int timeoutSeconds = 300) {
    std::ofstream(root / "s.txt") << scenario;
    return playWrittenScenario(bundle, after, timeoutSeconds);
  }
  // The same with the scenario already in root/s.txt.
  testing::CommandRun playWrittenScenario(const fs::path& bundle, const std::string& after = "",
                                          int timeoutSeconds = 300) {
    return testing::runCommand(env() + TQ_APP_PATH + " --capture-dir '" + (root / "cap").string() + "' --scenario '" +
                                   (root / "s.txt").string() + "' --device 1280x800 --random-seed 3 '" +
                                   bundle.string() + "'" + (after.empty() ? "" : " " + after),
                               timeoutSeconds);
  }
  // `events` (frame, event) with a collection ("G") 10 frames before and a
  // memory sample ("M") at every `sampleStep` frames from `firstSample` to
  // `frames`, played in frame order and quit after `frames`; the samples'
  // collector and private KiB, in order.
  testing::CommandRun playWithMemorySamples(const fs::path& bundle, std::vector<std::pair<int, std::string>> events,
                                            int frames, int firstSample, int sampleStep, const std::string& after,
                                            std::vector<double>* collector, std::vector<double>* privateKib) {
    for (int at = firstSample; at <= frames; at += sampleStep) {
      events.push_back({at - 10, "key down 10"});  // G: a collection
      events.push_back({at - 10, "key up 10"});
      events.push_back({at, "key down 16"});  // M: the sample
      events.push_back({at, "key up 16"});
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string scenario;
    for (const auto& [frame, event] : events) scenario += "frame " + std::to_string(frame) + " " + event + "\n";
    scenario += "frame " + std::to_string(frames + 1) + " quit\n";
    testing::CommandRun r = playScenario(bundle, scenario, after, 3000);
    for (const std::string& line : tracedLines(r.out, "")) {
      std::istringstream words(line);
      std::string memory, kib;
      double c = 0, p = 0;
      if (words >> memory >> kib >> c >> p && memory == "memory") collector->push_back(c), privateKib->push_back(p);
    }
    return r;
  }
  fs::path root;
};

// A bird granted and shot from the same pull every 30 frames from frame
// 1690 on, then the won panel captured at frame 40000.
std::string shotEveryThirtyFrames() {
  std::string scenario;
  for (int t = 1690; t < 40000; t += 30) {
    const std::string at = "frame " + std::to_string(t);
    scenario += at + " key down 4\n" + at + " key up 4\n";
    scenario += "frame " + std::to_string(t + 4) + " touch down 0 150 650\nframe " + std::to_string(t + 6) +
                " touch move 0 120 680\nframe " + std::to_string(t + 8) + " touch move 0 70 690\nframe " +
                std::to_string(t + 10) + " touch up 0 70 690\n";
  }
  return scenario + "frame 40000 capture won.png\nframe 40001 quit\n";
}

TEST_F(GameBundleTest, TheBundleHoldsItsDescriptorMoviesAndWorkerAndPlays) {
  const fs::path bundle = TQ_GAME_BUNDLE;
  for (const char* name : {"Info.plist", "META-INF/ZOA/application.xml", "game.qpv", "workers/vecl.qpv"})
    EXPECT_TRUE(fs::is_regular_file(bundle / name)) << name;
  const std::vector<uint8_t> plist = bytesOf(bundle / "Info.plist");
  EXPECT_NE(std::string(plist.begin(), plist.end()).find("<string>org.tq.game</string>"), std::string::npos);
  const std::vector<uint8_t> xml = bytesOf(bundle / "META-INF/ZOA/application.xml");
  EXPECT_NE(std::string(xml.begin(), xml.end()).find("<id>org.tq.game</id>"), std::string::npos);
  // 1280 x 800 at 60 frames a second, every asset embedded once.
  const std::string listing =
      testing::runCommand(std::string(TQ_MOVIEWRITER_PATH) + " list '" + (bundle / "game.qpv").string() + "'").out;
  EXPECT_NE(listing.find("frame (0,0)-(25600,16000) rate 60"), std::string::npos) << listing.substr(0, 400);
  auto count = [&](const std::string& s) {
    size_t n = 0;
    for (size_t i = listing.find(s); i != std::string::npos; i = listing.find(s, i + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("tag 21 image"), 198u);  // the asset table's 194 and the notepad's four
  EXPECT_EQ(count("tag 14 sound"), 52u);
  EXPECT_EQ(count("tag 87 "), 1u);
  EXPECT_EQ(count("tag 75 "), 2u);
  // tq-play holds the records too: the movie loads and its document class
  // is made.
  testing::CommandRun r = testing::runCommand(env() + TQ_PLAY_PATH + " --frames 3 '" + bundle.string() +
                                              "' app:/game.qpv", 120);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("document class constructed")) << r.out;
  EXPECT_FALSE(r.has("Error #")) << r.out;
}

// The notation the game stored in its app configuration object
// ("<math> <decimal>", each an AMF3 integer after its key), or "" when it
// is not there.
std::string storedNotation(const fs::path& data) {
  const std::vector<uint8_t> sol =
      bytesOf(data / "org.tq.game" / "Local Store" / "#SharedObjects" / "game.qpv" / "appConfig_30.sol");
  const std::string text(sol.begin(), sol.end());
  std::string out;
  for (const char* key : {"mathLocalization", "decimalLocalization"}) {
    const size_t at = text.find(key);
    const size_t value = at + std::strlen(key);
    if (at == std::string::npos || value + 2 >= text.size() || text[value] != 0x11 || text[value + 1] != 0x04)
      return "";
    out += (out.empty() ? "" : " ") + std::to_string(int(uint8_t(text[value + 2])));
  }
  return out;
}

// tq-app on the bundle, headless, on three devices and in three languages:
// the game's own document class starts without error, stores the
// notation the language asks for, and the first frame is presented at the
// device's size, filled by the game's background colour layer.
TEST_F(GameBundleTest, TqAppStartsTheBundleHeadlessOnDevicesAndLanguages) {
  struct Case {
    const char* device;
    const char* language;
    const char* notation;  // stored: math signs, decimal separator
    int width, height;  // the frame: the screen in points (the bundle asks no high resolution)
  } cases[] = {{"1280x800", "de", "2 2", 1280, 800},
               {"1024x768@2", "ru", "2 2", 1024, 768},
               {"812x375@3", "en", "1 1", 812, 375}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const fs::path captures = root / c.device, data = root / (std::string("data-") + c.device);
    std::ofstream(root / "s.txt") << "frame 2 capture first.png\nframe 3 quit\n";
    testing::CommandRun r = testing::runCommand(
        "XDG_DATA_HOME='" + data.string() + "' " + TQ_APP_PATH + " --capture-dir '" + captures.string() +
            "' --scenario '" + (root / "s.txt").string() + "' --device " + c.device + " --language " + c.language +
            " '" + TQ_GAME_BUNDLE + "'",
        120);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(r.has("Error")) << r.out;
    EXPECT_EQ(storedNotation(data), c.notation) << r.out;
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_EQ(standin::host::readPng((captures / "first.png").string(), w, h, rgba), "") << r.out;
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    // DESIGN_MAIN_BG_COLOR, not the movie's white background, left of the
    // block of game buttons.
    const size_t middle = (size_t(h / 2) * size_t(w) + size_t(w / 10)) * 4;
    EXPECT_EQ(rgba[middle] << 16 | rgba[middle + 1] << 8 | rgba[middle + 2], 0xFFF8EE);
    // The whole frame as reviewed.
    GoldenImage frame;
    ASSERT_TRUE(readGoldenPng((captures / "first.png").string(), frame));
    std::string name = std::string("game_first_") + c.device + "_" + c.language;
    std::replace(name.begin(), name.end(), '@', 'x');
    checkGoldenImage(TQ_PLAY_GOLDEN_DIR, name, frame);
  }
}

// Two starts on one data folder: the first stores the progress and the
// app configuration, the second finds them and writes nothing (every
// stored file keeps its inode and change time), and both present the same
// first frame. A damaged progress file is set aside and stored afresh.
TEST_F(GameBundleTest, ASecondStartWritesNothingAndADamagedStoreIsStoredAfresh) {
  const fs::path data = root / "data";
  std::ofstream(root / "s.txt") << "frame 2 capture first.png\nframe 3 quit\n";
  auto start = [&](const fs::path& captures) {
    return testing::runCommand("XDG_DATA_HOME='" + data.string() + "' " + TQ_APP_PATH + " --capture-dir '" +
                                   captures.string() + "' --scenario '" + (root / "s.txt").string() +
                                   "' --device 1280x800 --language de '" + TQ_GAME_BUNDLE + "'",
                               120);
  };
  auto stored = [&] {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
      struct stat st {};
      if (!e.is_regular_file() || ::stat(e.path().c_str(), &st) != 0) continue;
      files.push_back(e.path().filename().string() + " " + std::to_string(st.st_ino) + " " +
                      std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec));
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  testing::CommandRun first = start(root / "one");
  ASSERT_EQ(first.status, 0) << first.out;
  const std::vector<std::string> before = stored();
  ASSERT_EQ(before.size(), 2u);  // appConfig_30.sol and appData_30.sol
  testing::CommandRun second = start(root / "two");
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_FALSE(second.has("Error")) << second.out;
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(bytesOf(root / "one" / "first.png"), bytesOf(root / "two" / "first.png"));

  // The progress file cut in half: set aside with one line, the progress
  // starts afresh and is stored whole again, and the game starts as before.
  const fs::path progress = data / "org.tq.game" / "Local Store" / "#SharedObjects" / "game.qpv" / "appData_30.sol";
  const std::vector<uint8_t> whole = bytesOf(progress);
  fs::resize_file(progress, whole.size() / 2);
  testing::CommandRun damaged = start(root / "three");
  EXPECT_EQ(damaged.status, 0) << damaged.out;
  EXPECT_TRUE(damaged.has("appData_30.sol is damaged")) << damaged.out;
  EXPECT_EQ(bytesOf(progress), whole);
  EXPECT_EQ(bytesOf(fs::path(progress.string() + ".damaged")).size(), whole.size() / 2);
  EXPECT_EQ(bytesOf(root / "one" / "first.png"), bytesOf(root / "three" / "first.png"));
}

// The traced lines of a run from the first that starts with `first`, the
// start-up's ("Main: ...") left out.
std::vector<std::string> tracedLines(const std::string& out, const std::string& first = "") {
  std::vector<std::string> lines;
  for (size_t at = out.find("trace: " + first); at != std::string::npos; at = out.find("trace: ", at + 1)) {
    const std::string line = out.substr(at + 7, out.find('\n', at) - at - 7);
    if (line.rfind("Main:", 0) != 0) lines.push_back(line);
  }
  return lines;
}
// The same lines as one text, each ended by a newline.
std::string tracedText(const std::string& out, const std::string& first = "") {
  std::string text;
  for (const std::string& line : tracedLines(out, first)) text += line + "\n";
  return text;
}

// The start-up under tq-app, through a document class that is the game's
// Main and traces what it set: the design fits each device's screen in
// stage pixels (the scale, the offsets, the root's x and y), and the
// notation follows the language: "de" and "ru" EU signs and a comma, "pt"
// US signs and a comma, "en" US signs and a point; a preferred code with a
// region reaches the game as its language ("de-AT" as "de"). A notation
// the device stored wins over the language.
TEST_F(GameBundleTest, TheGameFitsTheDeviceAndTakesItsNotationFromTheLanguage) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.ShellDoc");
  std::ofstream(root / "s.txt") << "frame 2 quit\n";
  auto start = [&](const std::string& device, const std::string& language, const fs::path& data) {
    return testing::runCommand("XDG_DATA_HOME='" + data.string() + "' " + TQ_APP_PATH + " --scenario '" +
                                   (root / "s.txt").string() + "' --device " + device + " --language " + language +
                                   " '" + bundle.string() + "'",
                               120);
  };
  struct Fit {
    const char* device;
    const char* fit;  // mScale, mXOffset, mYOffset, x, y
  } fits[] = {{"1280x800", "fit 1 0 0 0 0"},
              {"1600x1000", "fit 1.25 0 0 0 0"},
              {"2048x1536", "fit 1.6 0 128 0 128"},
              {"2436x1125", "fit 1.40625 318 0 318 0"},
              // The bundle asks no high resolution: the stage is the
              // screen in points, 1024 x 768 at two pixels a point.
              {"1024x768@2", "fit 0.8 0 64 0 64"}};
  for (const Fit& c : fits) {
    SCOPED_TRACE(c.device);
    testing::CommandRun r = start(c.device, "en", root / (std::string("fit-") + c.device));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has(std::string("trace: ") + c.fit + "\n")) << r.out;
    // The colour layer measures its 1880 pixels, as under tq-play.
    EXPECT_TRUE(r.has("trace: layers true true 1880 true\n")) << r.out;
    EXPECT_TRUE(r.has("trace: done\n")) << r.out;
  }
  struct Notation {
    const char* language;
    const char* notation;  // math signs, decimal separator
  } notations[] = {{"de", "2 2"}, {"ru", "2 2"}, {"pt", "1 2"}, {"en", "1 1"}, {"pt-BR", "1 2"},
                   // The device's language is its preferred code's first
                   // tag, so an Austrian German device reports "de".
                   {"de-AT", "2 2"}};
  for (const Notation& c : notations) {
    SCOPED_TRACE(c.language);
    const fs::path data = root / (std::string("lang-") + c.language);
    testing::CommandRun r = start("1280x800", c.language, data);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has(std::string("trace: notation ") + c.notation + "\n")) << r.out;
    EXPECT_TRUE(r.has(std::string("trace: stored 1 ") + c.notation + "\n")) << r.out;
    EXPECT_EQ(storedNotation(data), c.notation);
  }
  // Stored by an earlier run in German, kept when the device says "en";
  // and the EU notation stored, kept under "pt".
  {
    const fs::path data = root / "stored";
    start("1280x800", "de", data);
    testing::CommandRun r = start("1280x800", "en", data);
    EXPECT_TRUE(r.has("trace: notation 2 2\n")) << r.out;
    testing::CommandRun pt = start("1280x800", "pt", data);
    EXPECT_TRUE(pt.has("trace: notation 2 2\n")) << pt.out;
    EXPECT_EQ(storedNotation(data), "2 2");
  }
}

// The screenshot key as a debugger build has it (the document class turns
// it on before the start-up): "A" writes nothing, each "S" the next
// "screen<n>.png" in "App Screenshots" of the app's storage folder, the
// stage 1:1, or scaled up to the store size for the three listed screens.
// A link in that folder named like the next picture is refused in one
// line, and what it points to stays as it was.
// The platform's key presses reach the application object: "A" is
// ignored, each press of "S" writes the next picture, whichever object
// holds the focus.
TEST_F(GameBundleTest, APlatformKeyPressOfSWritesAScreenshot) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.KeyScreenshotDoc");
  const fs::path folder = root / "data" / "org.tq.game" / "Local Store" / "App Screenshots";
  auto run = [&](const std::string& scenario) {
    std::ofstream(root / "s.txt") << scenario;
    return testing::runCommand("XDG_DATA_HOME='" + (root / "data").string() + "' " + TQ_APP_PATH +
                                   " --scenario '" + (root / "s.txt").string() + "' --device 1024x768 '" +
                                   bundle.string() + "'",
                               120);
  };
  // HID usages: 4 is "A", 22 is "S".
  testing::CommandRun r = run(
      "frame 2 key down 4\nframe 2 key up 4\nframe 2 key down 22\nframe 2 key up 22\n"
      "frame 3 key down 22\nframe 3 key up 22\nframe 5 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  std::vector<std::string> names;
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"screen1.png", "screen2.png"})) << r.out;
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_EQ(standin::host::readPng((folder / "screen1.png").string(), w, h, rgba), "");
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);
  // Key codes the game has no use for, and a release without a press,
  // write nothing more and fail nothing.
  r = run("frame 2 key up 22\nframe 2 key down 0\nframe 2 key down 65535\nframe 3 key up 65535\nframe 4 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(GameBundleTest, TheScreenshotKeyWritesTheStageIntoTheAppStorageFolder) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.ScreenshotDoc");
  std::ofstream(root / "s.txt") << "frame 4 quit\n";
  auto start = [&](const std::string& device, const fs::path& data) {
    return testing::runCommand("XDG_DATA_HOME='" + data.string() + "' " + TQ_APP_PATH + " --scenario '" +
                                   (root / "s.txt").string() + "' --device " + device + " --language en '" +
                                   bundle.string() + "'",
                               120);
  };
  auto folderOf = [](const fs::path& data) { return data / "org.tq.game" / "Local Store" / "App Screenshots"; };
  struct Case {
    const char* device;
    int width, height;
  } cases[] = {{"1024x768", 1024, 768}, {"1280x960", 2732, 2048}, {"1422x800", 2208, 1242}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const fs::path data = root / (std::string("data-") + c.device);
    testing::CommandRun r = start(c.device, data);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("trace: done\n")) << r.out;
    EXPECT_FALSE(r.has("Error")) << r.out;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folderOf(data))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"screen1.png", "screen2.png", "screen3.png"}));
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_EQ(standin::host::readPng((folderOf(data) / "screen1.png").string(), w, h, rgba), "");
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    // The stage's colour, opaque, left of the block of game buttons.
    const size_t middle = (size_t(h / 2) * size_t(w) + size_t(w / 10)) * 4;
    EXPECT_EQ(rgba[middle] << 16 | rgba[middle + 1] << 8 | rgba[middle + 2], 0xFFF8EE);
    EXPECT_EQ(rgba[middle + 3], 255);
    EXPECT_EQ(bytesOf(folderOf(data) / "screen1.png"), bytesOf(folderOf(data) / "screen3.png"));
  }
  // A link named like the first picture, to a file elsewhere or to
  // nothing. In the storage folder the platform refuses it (an item whose
  // real path leaves its folder does not exist there); in a folder of the
  // game's own choosing the screenshot itself does, in one line a press.
  std::ofstream(root / "elsewhere.txt") << "keep";
  for (const char* target : {"elsewhere.txt", "missing.png"}) {
    SCOPED_TRACE(target);
    const fs::path data = root / (std::string("data-link-") + target), home = root / (std::string("home-") + target);
    fs::create_directories(folderOf(data));
    fs::create_symlink(root / target, folderOf(data) / "screen1.png");
    bundleWithDocument(bundle, "tq.gamedocs.ScreenshotDoc");
    testing::CommandRun r = start("1024x768", data);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("trace: done\n")) << r.out;
    EXPECT_EQ(r.count("trace: Error: Error #3001: File or directory access denied.\n"), 3u) << r.out;

    fs::create_directories(home / "shots");
    fs::create_symlink(root / target, home / "shots" / "screen1.png");
    bundleWithDocument(bundle, "tq.gamedocs.HomeScreenshotDoc");
    r = testing::runCommand("HOME='" + home.string() + "' XDG_DATA_HOME='" + (root / "data-home").string() + "' " +
                                TQ_APP_PATH + " --scenario '" + (root / "s.txt").string() + "' --device 1024x768 '" +
                                bundle.string() + "'",
                            120);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("trace: done\n")) << r.out;
    EXPECT_EQ(r.count("trace: Main: the screenshot " + (home / "shots" / "screen1.png").string() +
                      " leads out of its folder; nothing is written\n"),
              3u)
        << r.out;
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "shots"), fs::directory_iterator()), 1);
    const std::vector<uint8_t> kept = bytesOf(root / "elsewhere.txt");
    EXPECT_TRUE(std::string(kept.begin(), kept.end()) == "keep") << kept.size() << " bytes";
    EXPECT_FALSE(fs::exists(root / "missing.png"));
  }
}

// Display objects measure themselves under tq-app as under tq-play: the
// option buttons take their widths from their drawings and centre their
// titles by them, so tq-app's first frame equals tq-play's reviewed one.
TEST_F(GameBundleTest, TqAppMeasuresDisplayObjectsForTheLayout) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.OptionDoc");
  std::ofstream(root / "s.txt") << "frame 2 capture first.png\nframe 3 quit\n";
  testing::CommandRun r = testing::runCommand(env() + TQ_APP_PATH + " --capture-dir '" + (root / "cap").string() +
                                                  "' --scenario '" + (root / "s.txt").string() +
                                                  "' --device 1280x800 '" + bundle.string() + "'",
                                              120);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: types fixed 176 176 172\n")) << r.out;
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "first.png").string(), frame)) << r.out;
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "option_buttons", frame);
}

// The road from the selection screen to a level under tq-app, tapped as a
// child would on three devices (the stand-in host's profiles): the
// selection screen first, game button 1 opening the game mode dialog over
// the darkened screen, Trainer handing over to the level selection screen,
// range 2 picked, level 1 handed to the game screen (whose start of a
// level is still a trace line: the game screen's own start is not built).
// A second start over a store holding stars shows them on the game button,
// in the dialog and on the level grid. Every capture as reviewed.
TEST_F(GameBundleTest, TqAppTakesTheRoadFromTheSelectionScreenToALevel) {
  const fs::path bundle = root / "bundle", seed = root / "seed";
  bundleWithDocument(bundle, "tq.gamedocs.RoadDoc");
  bundleWithDocument(seed, "tq.gamedocs.StarSeedDoc");
  struct Device {
    const char* name;
    double scale, x, y;  // the game frame on the screen
  } devices[] = {{"1280x800", 1, 0, 0}, {"1920x1080", 1.35, 96, 0}, {"1024x768", 0.8, 0, 64}};
  for (const Device& d : devices) {
    SCOPED_TRACE(d.name);
    auto at = [&](double x, double y) {
      return std::to_string(int(d.x + x * d.scale)) + " " + std::to_string(int(d.y + y * d.scale));
    };
    auto tap = [&](int frame, double x, double y) {
      return "frame " + std::to_string(frame) + " touch down 0 " + at(x, y) + "\nframe " +
             std::to_string(frame + 1) + " touch up 0 " + at(x, y) + "\n";
    };
    // Game button 1, Trainer in the dialog, range 2, level 1.
    const std::string scenario = "frame 2 capture selection.png\n" + tap(3, 640, 67) + "frame 6 capture dialog.png\n" +
                                 tap(7, 425, 175) + tap(10, 446, 642) + "frame 13 capture levels.png\n" +
                                 tap(14, 416, 80) + "frame 17 capture game.png\nframe 18 quit\n";
    std::ofstream(root / "s.txt") << scenario;
    const fs::path data = root / (std::string("data-") + d.name);
    for (const bool stars : {false, true}) {
      if (stars) {
        std::ofstream(root / "q.txt") << "frame 2 quit\n";
        testing::CommandRun seeded = testing::runCommand("XDG_DATA_HOME='" + data.string() + "' " + TQ_APP_PATH +
                                                             " --scenario '" + (root / "q.txt").string() +
                                                             "' --device " + d.name + " '" + seed.string() + "'",
                                                         120);
        ASSERT_TRUE(seeded.has("trace: seeded 2 1\n")) << seeded.out;
      }
      const fs::path captures = root / (std::string(d.name) + (stars ? "-stars" : ""));
      testing::CommandRun r = testing::runCommand(
          "XDG_DATA_HOME='" + data.string() + "' " + TQ_APP_PATH + " --capture-dir '" + captures.string() +
              "' --scenario '" + (root / "s.txt").string() + "' --device " + d.name + " --language en '" +
              bundle.string() + "'",
          120);
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_FALSE(r.has("Error")) << r.out;
      std::string traced;
      for (size_t p = r.out.find("trace: "); p != std::string::npos; p = r.out.find("trace: ", p + 1)) {
        const std::string line = r.out.substr(p + 7, r.out.find('\n', p) - p - 7);
        if (line.rfind("Main:", 0) != 0) traced += line + "\n";
      }
      // The selection screen first (view 3); one click for the dialog, one
      // for the hand-over, one for the range (the second start finds range
      // 2 stored, so the tap on it changes nothing), one for the level.
      EXPECT_EQ(traced, stars ? "road 3 true 3 0\nclick\nclick\nclick\ngame level 0\n"
                              : "road 3 true 0 0\nclick\nclick\nclick\nclick\ngame level 0\n")
          << r.out;
      for (const char* shot : {"selection", "dialog", "levels"}) {
        GoldenImage frame;
        ASSERT_TRUE(readGoldenPng((captures / (std::string(shot) + ".png")).string(), frame)) << r.out;
        checkGoldenImage(TQ_GAME_GOLDENS_DIR,
                         std::string("road_") + shot + "_" + d.name + (stars ? "_stars" : ""), frame);
      }
    }
  }
}

// A hostile progress store (star totals negative, huge, of the wrong type,
// truncated, beside one whole total of 2, and 10^5 keys the game does not
// know): the start-up completes, game button 1 shows the 2 and button 2
// nothing, and a start that earns no star writes nothing back.
TEST_F(GameBundleTest, AHostileProgressStoreShowsOnlyWholeStarTotalsAndIsNotWrittenBack) {
  const fs::path bundle = root / "bundle", hostile = root / "hostile", data = root / "data";
  bundleWithDocument(bundle, "tq.gamedocs.RoadDoc");
  bundleWithDocument(hostile, "tq.gamedocs.HostileStoreDoc");
  std::ofstream(root / "s.txt") << "frame 2 quit\n";
  auto start = [&](const fs::path& b) {
    return testing::runCommand(env() + TQ_APP_PATH + " --scenario '" + (root / "s.txt").string() +
                                   "' --device 1280x800 '" + b.string() + "'",
                               120);
  };
  ASSERT_EQ(start(bundle).status, 0);
  testing::CommandRun written = start(hostile);
  ASSERT_TRUE(written.has("trace: hostile store flushed\n")) << written.out;
  const fs::path progress = data / "org.tq.game" / "Local Store" / "#SharedObjects" / "game.qpv" / "appData_30.sol";
  const std::vector<uint8_t> before = bytesOf(progress);
  ASSERT_GT(before.size(), 100000u);
  testing::CommandRun r = start(bundle);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: road 3 true 2 0\n")) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  EXPECT_EQ(bytesOf(progress), before);
}

// A hundred taps in one frame on game button 1, then on Trainer, then on
// level 1: one dialog, one hand-over, one level, each with one click.
TEST_F(GameBundleTest, AHundredTapsInOneFrameTakeEachStepOfTheRoadOnce) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.RoadDoc");
  std::string scenario;
  auto taps = [&](int frame, const char* at) {
    for (int i = 0; i < 100; ++i)
      scenario += "frame " + std::to_string(frame) + " touch down 0 " + at + "\nframe " + std::to_string(frame) +
                  " touch up 0 " + at + "\n";
  };
  taps(3, "640 67");
  taps(6, "425 175");
  taps(9, "416 80");
  scenario += "frame 12 quit\n";
  std::ofstream(root / "s.txt") << scenario;
  testing::CommandRun r = testing::runCommand(env() + TQ_APP_PATH + " --device 1280x800 --scenario '" +
                                                  (root / "s.txt").string() + "' '" + bundle.string() + "'",
                                              120);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced;
  for (size_t p = r.out.find("trace: "); p != std::string::npos; p = r.out.find("trace: ", p + 1)) {
    const std::string line = r.out.substr(p + 7, r.out.find('\n', p) - p - 7);
    if (line.rfind("Main:", 0) != 0) traced += line + "\n";
  }
  EXPECT_EQ(traced, "road 3 true 0 0\nclick\nclick\nclick\ngame level 0\n") << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
}

// The same road in a window under a private Xvfb server: the same traces,
// and the captures of the presented screen equal the headless goldens.
TEST_F(GameBundleTest, TqAppTakesTheRoadInAWindow) {
  standin::host::testing::XvfbDisplay x("1400x900x24");
  ASSERT_TRUE(x.ok()) << x.why();
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.RoadDoc");
  auto tap = [](int frame, const char* at) {
    return "frame " + std::to_string(frame) + " touch down 0 " + at + "\nframe " + std::to_string(frame + 10) +
           " touch up 0 " + at + "\n";
  };
  // A second between steps: a window presents its frames as they come,
  // later than the player makes them when the machine is busy.
  std::ofstream(root / "s.txt") << "frame 60 capture selection.png\n" + tap(120, "640 67") +
                                       "frame 180 capture dialog.png\n" + tap(240, "425 175") + tap(300, "446 642") +
                                       "frame 360 capture levels.png\n" + tap(420, "416 80") + "frame 480 quit\n";
  testing::CommandRun r = testing::runCommand("DISPLAY=" + x.name() + " SDL_VIDEODRIVER=x11 " + env() + TQ_APP_PATH +
                                                  " --window --device 1280x800 --language en --capture-dir '" +
                                                  (root / "cap").string() + "' --scenario '" +
                                                  (root / "s.txt").string() + "' '" + bundle.string() + "'",
                                              180);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced;
  for (size_t p = r.out.find("trace: "); p != std::string::npos; p = r.out.find("trace: ", p + 1)) {
    const std::string line = r.out.substr(p + 7, r.out.find('\n', p) - p - 7);
    if (line.rfind("Main:", 0) != 0) traced += line + "\n";
  }
  EXPECT_EQ(traced, "road 3 true 0 0\nclick\nclick\nclick\nclick\ngame level 0\n") << r.out;
  for (const char* shot : {"selection", "dialog", "levels"}) {
    GoldenImage frame;
    ASSERT_TRUE(readGoldenPng((root / "cap" / (std::string(shot) + ".png")).string(), frame)) << r.out;
    checkGoldenImage(TQ_GAME_GOLDENS_DIR, std::string("road_") + shot + "_1280x800", frame);
  }
}

// A game movie whose stub names no library the drivers hold ends the run
// with the verifier's error, before any frame is captured.
TEST_F(GameBundleTest, AGameMovieWithAWrongStubIsAVerifyError) {
  const fs::path bundle = root / "bundle";
  fs::copy(TQ_GAME_BUNDLE, bundle, fs::copy_options::recursive);
  std::vector<uint8_t> movie = bytesOf(bundle / "game.qpv");
  // The script block (tag 82, short form): flags, "game", then the stub's
  // four flag bytes and 20-byte digest.
  const std::vector<uint8_t> head = {uint8_t((82 << 6) | 33), uint8_t(82 >> 2), 0, 0, 0, 0, 'g', 'a', 'm', 'e', 0};
  auto at = std::search(movie.begin(), movie.end(), head.begin(), head.end());
  ASSERT_NE(at, movie.end());
  for (auto p = at + long(head.size()) + 4; p != at + long(head.size()) + 24; ++p) *p ^= 0x5A;
  std::ofstream(bundle / "game.qpv", std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  std::ofstream(root / "s.txt") << "frame 2 capture first.png\nframe 3 quit\n";
  testing::CommandRun r = testing::runCommand(env() + TQ_APP_PATH + " --capture-dir '" + (root / "cap").string() +
                                                  "' --scenario '" + (root / "s.txt").string() + "' '" +
                                                  bundle.string() + "'",
                                              120);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.has("VerifyError: Error #1107")) << r.out;
  EXPECT_TRUE(r.has("script block stub names no precompiled library")) << r.out;
  // The movie stopped loading because the player stopped, not for memory.
  EXPECT_TRUE(r.has("app:/game.qpv: the player stopped while it loaded")) << r.out;
  EXPECT_FALSE(r.has("out of memory")) << r.out;
  EXPECT_FALSE(fs::exists(root / "cap" / "first.png")) << r.out;
}

// The bundle's worker movie is the recognizer, run from a main movie's
// bytes as the game screen runs it: a message that is no area list gets
// the unreadable reply (10 in the first two elements, nothing else read).
TEST_F(GameBundleTest, TheBundlesWorkerIsTheRecognizerAndRefusesANonAreaMessage) {
  fs::create_directories(root / "app");
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "",
                                                                               testing::recordStubOf(workerdoc::gen::kRecord));
  moviewriter::TagBody b;
  b.u16(40).u32(0).bytes(bytesOf(fs::path(TQ_GAME_BUNDLE) / "workers" / "vecl.qpv"));
  w.tag(87, b);
  w.symbolClass({{0, "tq.workerdoc.Main"}, {40, "tq.workerdoc.WorkerMovie"}});
  w.showFrame().showFrame().end();
  const std::vector<uint8_t> movie = w.file(BodyForm::kPlain);
  std::ofstream(root / "app" / "main.qpv", std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  testing::CommandRun r = testing::runCommand(
      env() + TQ_PLAY_PATH + " --frames 12 '" + (root / "app").string() + "' app:/main.qpv", 120);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: workerState running frame 0\n")) << r.out;
  EXPECT_TRUE(r.has("trace: answer 10,10,-1,-1,-1,-1,-1,-1,-1 frame 0\n")) << r.out;
  EXPECT_FALSE(r.has("Error #")) << r.out;
}

// The asset build's fonts, embedded by its description lines, are known
// to the text engine under the game's names, with their glyphs.
TEST_F(GameBundleTest, TheAssetFontsRegisterUnderTheGamesNames) {
  fs::create_directories(root / "app");
  std::ifstream lines(fs::path(TQ_GAME_ASSETS_DIR) / "assets.txt");
  const std::vector<uint8_t> stub = testing::recordStubOf(textdoc::gen::kRecord);
  std::ofstream(root / "fonts.stub", std::ios::binary)
      .write(reinterpret_cast<const char*>(stub.data()), std::streamsize(stub.size()));
  std::string description = "movie version 14 size 11000 8000 rate 60 attributes 8\nscript fonts file " +
                            (root / "fonts.stub").string() + " flags 0\n";
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("font ", 0) == 0) description += line + "\n";
  description += "symbol 0 tq.textdoc.Fonts\nframe\n";
  std::ofstream(root / "d.txt") << description;
  // The movie writer's command reads the fonts relative to where it runs.
  testing::CommandRun built = testing::runCommand("cd '" + std::string(TQ_GAME_ASSETS_DIR) + "' && " +
                                                  TQ_MOVIEWRITER_PATH + " build '" + (root / "d.txt").string() +
                                                  "' '" + (root / "app" / "fonts.qpv").string() + "'");
  ASSERT_EQ(built.status, 0) << built.out;
  testing::CommandRun r =
      testing::runCommand(env() + TQ_PLAY_PATH + " --frames 2 '" + (root / "app").string() + "' app:/fonts.qpv", 120);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: fonts 2\n")) << r.out;
  // Name, style, type, then whether it has the glyphs of "Wavy 0123", of
  // the empty text and of "Wavy" with an accented letter.
  EXPECT_TRUE(r.has("trace: font MainAppFont regular embedded true true true\n")) << r.out;
  EXPECT_TRUE(r.has("trace: font MainAppFontRu regular embedded true true true\n")) << r.out;
}

// Each sound of the asset build, embedded by its description line and
// bound to a Sound class, plays through the player: its length is its
// samples at 22,050 Hz, it completes, and the mixed capture is not silent.
TEST_F(GameBundleTest, TheAssetSoundsPlayThroughSound) {
  fs::create_directories(root / "app");
  std::ifstream lines(fs::path(TQ_GAME_ASSETS_DIR) / "assets.txt");
  int sounds = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("sound ", 0) != 0) continue;
    ++sounds;
    std::istringstream words(line);
    std::string word, id, samples;
    words >> word >> id >> word >> word >> word >> samples;
    SCOPED_TRACE("sound " + id);
    std::string description = "movie version 14 size 11000 8000 rate 60 attributes 8\nscript s file s.stub flags 0\n";
    description += "sound 1" + line.substr(line.find(' ', 6)) + "\n";
    description += "symbol 0 tq.sounddoc.Player\nsymbol 1 tq.sounddoc.Beep\n";
    for (int f = 0; f < 120; ++f) description += "frame\n";
    MovieWriter w(14);
    std::string error;
    auto readFile = [](const std::string& name, std::vector<uint8_t>& bytes) {
      bytes = testing::recordStubOf(sounddoc::gen::kRecord);
      return name == "s.stub";
    };
    ASSERT_TRUE(moviewriter::buildFromDescription(description, readFile, w, &error)) << error;
    const std::vector<uint8_t> movie = w.file(BodyForm::kPlain);
    std::ofstream(root / "app" / "s.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
    const fs::path wav = root / "s.wav";
    testing::CommandRun r = testing::runCommand(env() + TQ_PLAY_PATH + " --frames 150 --audio-capture '" +
                                                    wav.string() + "' '" + (root / "app").string() + "' app:/s.qpv",
                                                120);
    EXPECT_EQ(r.status, 0) << r.out;
    const double ms = std::stod(samples) / 22.05;
    const size_t at = r.out.find("trace: beep ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NEAR(std::stod(r.out.substr(at + 12)), ms, 0.01) << r.out.substr(at, 80);
    // (The document class's own refusals are traced as caught errors; its
    // play from 50 ms finds nothing to play in the 50 ms click.)
    EXPECT_TRUE(r.has("trace: complete ")) << r.out;
    const std::vector<uint8_t> captured = bytesOf(wav);
    double energy = 0;
    for (size_t i = 44; i + 1 < captured.size(); i += 2) {
      const double v = int16_t(captured[i] | captured[i + 1] << 8);
      energy += v * v;
    }
    EXPECT_GT(energy, 1e9) << "silent";
  }
  EXPECT_EQ(sounds, 52);
}

// A damaged source is refused in one line naming it, exit 1.
TEST_F(GameBundleTest, TheBundleToolRefusesDamagedSources) {
  const fs::path src = root / "src";
  fs::copy(TQ_GAME_BUNDLE_SOURCE, src, fs::copy_options::recursive);
  auto tool = [&](const std::string& assets = TQ_GAME_ASSETS_DIR) {
    return testing::runCommand(std::string(TQ_GAME_BUNDLE_TOOL) + " '" + src.string() + "' '" + assets + "' '" +
                               (root / "out").string() + "'");
  };
  {
    testing::CommandRun r = tool();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(bytesOf(root / "out" / "game.qpv"), bytesOf(fs::path(TQ_GAME_BUNDLE) / "game.qpv"));
  }
  std::ofstream(src / "game.txt") << "movie version 14 size 100 100 rate 60\nframe\n";
  testing::CommandRun noAssets = tool();
  EXPECT_EQ(noAssets.status, 1);
  EXPECT_TRUE(noAssets.has("game.txt has no line \"assets\"")) << noAssets.out;
  std::ofstream(src / "game.txt") << "movie version 14 size 100 100 rate 60\nassets\nshape 1 rect 0 0 bogus\nframe\n";
  testing::CommandRun bad = tool();
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.has("tq-game-bundle: " + (src / "game.txt").string() + ": line")) << bad.out;
  testing::CommandRun missing = tool((root / "nowhere").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.has("cannot read " + (root / "nowhere" / "assets.txt").string())) << missing.out;
  testing::CommandRun usage = testing::runCommand(std::string(TQ_GAME_BUNDLE_TOOL) + " one two");
  EXPECT_EQ(usage.status, 2);
}



// The lines of `out` that start with `prefix`.
std::string tracedStarting(const std::string& out, const std::string& prefix) {
  std::istringstream in(out);
  std::string line, lines;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) lines += line + "\n";
  return lines;
}

// The recorder document in a copy of the bundle under tq-app, with the
// bundle's own recognizer worker, written on by a strokegen scenario: "-12",
// a sweep wider than 800 pixels, "3.5", the 5 crossed out, a sweep, "7".
// Each stroke's outcome and each reply come in order (the worker's lines
// marked with its id), the run ends cleanly.
TEST_F(GameBundleTest, TqAppReadsWhatTheScenarioWritesOnTheRecordersBoard) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.RecoDoc");
  auto one = [](std::vector<double> points) {
    strokegen::Area a;
    a.strokes.push_back(std::move(points));
    return a;
  };
  std::vector<strokegen::Area> script = writtenText("-12");
  const strokegen::Area sweep = one({-40, 60, 200, 60, 400, 60, 600, 60, 800, 60});
  script.push_back(sweep);
  const std::vector<strokegen::Area> threeFive = writtenText("3.5");
  script.insert(script.end(), threeFive.begin(), threeFive.end());
  // Down through the middle half of the 5's box, from above it to below.
  const strokegen::Area& five = threeFive.back();
  std::vector<double> cross;
  for (int i = 0; i <= 8; ++i)
    cross.insert(cross.end(), {(five.left + five.right) / 2 - (five.right - five.left) / 4 + (five.right - five.left) / 2 * i / 8.0,
                               five.top - 15 + (five.bottom - five.top + 30) * i / 8.0});
  script.push_back(one(cross));
  script.push_back(sweep);
  const std::vector<strokegen::Area> seven = writtenText("7");
  script.insert(script.end(), seven.begin(), seven.end());
  int64_t end = 0;
  std::ofstream(root / "s.txt") << strokegen::scenarioLines(script, 100, 200, 1, 30, &end) << "frame " << end + 120
                                << " quit\n";
  testing::CommandRun r = testing::runCommand("XDG_DATA_HOME='" + (root / "data").string() + "' " + TQ_APP_PATH +
                                                  " --scenario '" + (root / "s.txt").string() +
                                                  "' --device 1280x800 '" + bundle.string() + "'",
                                              300);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedStarting(r.out, "trace: stroke"),
            "trace: stroke 1 true n=1 -12:38:62:62:0:1:22:0\n"
            "trace: stroke 2 true n=2 -12:38:62:62:0:1:22:0 58:-12:105:112:1:1:42:70\n"
            "trace: stroke 3 true n=3 -12:38:62:62:0:1:22:0 58:-12:105:112:1:1:42:70 101:-12:182:112:2:1:88:113\n"
            "trace: stroke 4 false n=0\n"
            "trace: stroke 5 true n=1 -12:-12:86:112:3:1:76:0\n"
            "trace: stroke 6 true n=2 -12:-12:86:112:3:1:76:0 80:76:106:112:4:1:8:94\n"
            "trace: stroke 7 true n=3 -12:-12:86:112:3:1:76:0 80:76:106:112:4:1:8:94 102:-12:200:112:5:1:70:179\n"
            "trace: stroke 8 true n=2 -12:-12:86:112:3:1:76:0 80:76:106:112:4:1:8:94\n"
            "trace: stroke 9 false n=0\n"
            "trace: stroke 10 true n=1 26:-12:90:112:6:1:50:78\n"
            "trace: stroke 11 true n=1 -12:-12:90:112:7:2:88:78/0\n")
      << r.out;
  EXPECT_EQ(tracedStarting(r.out, "trace: reply"),
            "trace: reply 10,10,-1,-1,-1,-1,-1,-1,-1\n"
            "trace: reply -1,1,-1,-1,-1,-1,-1,1,-1\n"
            "trace: reply -1,1,2,-1,-1,-1,-1,1,-1\n"
            "trace: reply -1,3,-1,-1,-1,-1,-1,-1,-1\n"
            "trace: reply -1,3,-1,-1,-1,-1,-1,-1,1\n"
            "trace: reply -1,3,5,-1,-1,-1,-1,-1,1\n"
            "trace: reply -1,3,-1,-1,-1,-1,-1,-1,1\n"
            "trace: reply -1,1,-1,-1,-1,-1,-1,-1,-1\n"
            "trace: reply -1,7,-1,-1,-1,-1,-1,-1,-1\n")
      << r.out;
  // The worker's own lines carry its id.
  EXPECT_TRUE(r.has("trace: [worker 2] Exit C: 002\n")) << r.out;
  EXPECT_FALSE(r.has("Error #")) << r.out;
}

// The task line in a copy of the bundle under tq-app: "3 + ? = 7" unread,
// red, green and in the EU signs, each band of 200 rows (the left 640
// columns) equal to the golden the task documents' test compares tq-play's
// capture with. The line is laid out from its pictures' widths, which
// tq-app answers from its stage as tq-play does (without the stage's clip
// tree every width read 0 and the line collapsed onto its left edge).
TEST_F(GameBundleTest, TheTaskLineShowsAsItsGoldensUnderTqApp) {
  const fs::path bundle = root / "bundle", captures = root / "tasks";
  bundleWithDocument(bundle, "tq.gamedocs.TaskCaptureDoc");
  std::ofstream(root / "s.txt") << "frame 2 capture first.png\nframe 3 quit\n";
  testing::CommandRun r = testing::runCommand("XDG_DATA_HOME='" + (root / "data").string() + "' " + TQ_APP_PATH +
                                                  " --capture-dir '" + captures.string() + "' --scenario '" +
                                                  (root / "s.txt").string() + "' --device 1280x800 '" +
                                                  bundle.string() + "'",
                                              120);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: band 3 245\n")) << r.out;
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_EQ(standin::host::readPng((captures / "first.png").string(), w, h, rgba), "") << r.out;
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 800);
  const fs::path goldens = fs::path(TQ_GAME_BUNDLE_SOURCE) / ".." / ".." / "game" / "testdocs" / "testdata";
  const char* names[] = {"task_line_unread", "task_line_red", "task_line_green", "task_line_eu"};
  for (int band = 0; band < 4; ++band) {
    SCOPED_TRACE(names[band]);
    int gw = 0, gh = 0;
    std::vector<uint8_t> golden;
    ASSERT_EQ(standin::host::readPng((goldens / (std::string(names[band]) + ".png")).string(), gw, gh, golden), "");
    ASSERT_EQ(gw, 640);
    ASSERT_EQ(gh, 200);
    size_t differing = 0;
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw * 4; ++x)
        differing += rgba[(size_t(band * 200 + y) * size_t(w)) * 4 + size_t(x)] != golden[(size_t(y) * gw) * 4 + size_t(x)];
    EXPECT_EQ(differing, 0u);
  }
}

// A Vora Ziza game under tq-app on the bundle, level 0, seeded: key
// presses grant birds (a correct answer's stand-in), touches aim and
// release them, the traces come in order and the frame of the first bird
// in flight is as reviewed (the bird rising past the slingshot). Damaged touches (a lift with no press, presses
// with no bird armed, a second finger on the bird, a hundred taps in one
// frame) change nothing and fail nothing.
TEST_F(GameBundleTest, TqAppPlaysAVoraZizaGameByKeysAndTouches) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.PlayDoc");
  std::string scenario = "frame 20 key down 4\nframe 20 key up 4\n"
                         "frame 24 touch down 0 150 650\nframe 26 touch move 0 120 680\n"
                         "frame 28 touch move 0 70 690\nframe 30 touch up 0 70 690\n"
                         "frame 40 capture rising.png\nframe 45 capture flight.png\n"
                         "frame 100 touch up 0 150 650\nframe 101 touch down 0 150 650\nframe 102 touch up 0 150 650\n"
                         "frame 110 key down 4\nframe 110 key up 4\n"
                         "frame 112 touch down 0 145 655\nframe 113 touch down 1 150 650\n"
                         "frame 114 touch move 0 100 600\nframe 115 touch up 1 150 650\nframe 116 touch up 0 100 600\n";
  for (int i = 0; i < 100; ++i) scenario += "frame 200 touch down 0 150 650\nframe 200 touch up 0 150 650\n";
  scenario += "frame 300 quit\n";
  std::ofstream(root / "s.txt") << scenario;
  testing::CommandRun r = playWrittenScenario(bundle, "", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string traced = tracedText(r.out);
  EXPECT_EQ(traced,
            "aimed 90 700 0\n"
            "preview true 223 622 755 638\n"
            "restarts true true false false false\n"
            "late answer false false\n"
            "started true\n"
            "birds 1 0 destroyed 0\n"
            "bird granted\n"
            "show task false\n"
            "answer input\n"
            "birds 1 1 destroyed 0\n"
            "bird granted\n"
            "show task false\n"
            "answer input\n"
            "split button\n"
            "birds 2 2 destroyed 0\n"
            "birds 2 1 destroyed 0\n"
            "birds 2 0 destroyed 0\n")
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  // The bird climbs past the slingshot between the two frames.
  GoldenImage rising, frame;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "rising.png").string(), rising)) << r.out;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "flight.png").string(), frame)) << r.out;
  EXPECT_NE(rising.rgba, frame.rgba);
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "vora_ziza_flight", frame);
}

// tq-app --audio-capture on the bundle: sound plays into a capture on the
// virtual clock (44,100 frames a second of it, as tq-play's), written as
// WAV when the run ends, from the moment the sound output opens (as
// tq-play's): the first bird's launch is heard as the capture starts, then
// the silence after it runs on to the end of the run. The same run
// captured twice is the same bytes. An empty file name is refused (exit
// 2), a file that cannot be written fails the run (exit 1).
TEST_F(GameBundleTest, TqAppCapturesTheBundlesSoundOnTheVirtualClock) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.PlayDoc");
  std::ofstream(root / "s.txt") << "frame 20 key down 4\nframe 20 key up 4\n"
                                   "frame 24 touch down 0 150 650\nframe 26 touch move 0 120 680\n"
                                   "frame 28 touch move 0 70 690\nframe 30 touch up 0 70 690\n"
                                   "frame 120 quit\n";
  auto run = [&](const std::string& wav) {
    return testing::runCommand(env() + TQ_APP_PATH + " --audio-capture '" + wav + "' --scenario '" +
                                   (root / "s.txt").string() + "' --device 1280x800 --random-seed 3 '" +
                                   bundle.string() + "'",
                               300);
  };
  const fs::path wav = root / "run.wav";
  testing::CommandRun r = run(wav.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("audio written to " + wav.string())) << r.out;
  const std::vector<uint8_t> captured = bytesOf(wav);
  ASSERT_GT(captured.size(), 44u);
  EXPECT_EQ(std::string(captured.begin(), captured.begin() + 4), "RIFF");
  // In frames of 1/60 s: the run after its first sound, less than its 120.
  const double frames = double((captured.size() - 44) / 4) / 735;
  EXPECT_GT(frames, 60) << frames;
  EXPECT_LT(frames, 120) << frames;
  auto energy = [&](double from, double to) {
    double e = 0;
    for (size_t i = size_t(from * 735); i < size_t(to * 735) && 44 + i * 4 + 3 < captured.size(); ++i)
      for (int c = 0; c < 2; ++c) {
        const double v = int16_t(captured[44 + i * 4 + 2 * c] | captured[44 + i * 4 + 2 * c + 1] << 8);
        e += v * v;
      }
    return e;
  };
  // The launch (half a second of noise), then silence to the end.
  EXPECT_GT(energy(0, 10), 1e11);
  EXPECT_EQ(energy(40, frames), 0.0);
  testing::CommandRun again = run((root / "again.wav").string());
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(bytesOf(root / "again.wav"), captured);

  testing::CommandRun empty = testing::runCommand(env() + TQ_APP_PATH + " --audio-capture '' '" + bundle.string() + "'");
  EXPECT_EQ(empty.status, 2);
  EXPECT_TRUE(empty.has("tq-app: --audio-capture needs a value")) << empty.out;
  fs::create_directories(root / "folder.wav");
  testing::CommandRun unwritable = run((root / "folder.wav").string());
  EXPECT_EQ(unwritable.status, 1) << unwritable.out;
  EXPECT_TRUE(unwritable.has("tq-app: cannot write " + (root / "folder.wav").string())) << unwritable.out;
}

// A Vora Ziza game under tq-app with no answer given: a cart rolls past
// the slingshot's base, the game stops and the lost panel shows where the
// game screen has it. Answers and touches after the end arm no bird.
TEST_F(GameBundleTest, TqAppLosesAVoraZizaGameWhenACartPassesTheBase) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.PlayDoc");
  std::ofstream(root / "s.txt") << "frame 4900 key down 4\nframe 4900 key up 4\n"
                                   "frame 4902 touch down 0 150 650\nframe 4904 touch move 0 70 690\n"
                                   "frame 4906 touch up 0 70 690\nframe 4910 touch up 0 70 690\n"
                                   "frame 5000 capture lost.png\nframe 5001 quit\n";
  testing::CommandRun r = playWrittenScenario(bundle, "", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string traced = tracedText(r.out);
  // The late answer is taken ("bird granted") but arms nothing: no task
  // shown, no answer input, no bird in the count.
  const std::string tail = "started true\nbirds 1 0 destroyed 0\nstop game\nlost panel\nbird granted\n";
  ASSERT_GE(traced.size(), tail.size()) << r.out;
  EXPECT_EQ(traced.substr(traced.size() - tail.size()), tail) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "lost.png").string(), frame)) << r.out;
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "vora_ziza_lost", frame);
}

// A bird shot as the first cart comes near destroys it (the count goes to
// one) and the cart's explosion frame is as reviewed.
TEST_F(GameBundleTest, TqAppShowsACartExplodingUnderAShotBird) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.PlayDoc");
  std::ofstream(root / "s.txt") << "frame 1690 key down 4\nframe 1690 key up 4\n"
                                   "frame 1694 touch down 0 150 650\nframe 1696 touch move 0 120 680\n"
                                   "frame 1698 touch move 0 70 690\nframe 1700 touch up 0 70 690\n"
                                   "frame 1800 capture explosion.png\nframe 1801 quit\n";
  testing::CommandRun r = playWrittenScenario(bundle, "", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string traced = tracedText(r.out, "started");
  EXPECT_EQ(traced,
            "started true\n"
            "birds 1 0 destroyed 0\n"
            "bird granted\n"
            "show task false\n"
            "answer input\n"
            "birds 1 1 destroyed 0\n"
            "birds 1 1 destroyed 1\n"
            "birds 1 0 destroyed 1\n")
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "explosion.png").string(), frame)) << r.out;
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "vora_ziza_cart_explosion", frame);
}

// A bird shot every 30 frames from the same pull walls off the carts'
// lane: level 0's twenty carts are destroyed, the game stops and the won
// panel shows the level's first star. The later answers arm no bird.
TEST_F(GameBundleTest, TqAppWinsAVoraZizaGameAndShowsTheWonPanel) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.PlayDoc");
  testing::CommandRun r = playScenario(bundle, shotEveryThirtyFrames(), "", 600);
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000);
  std::vector<std::string> ends;  // the lines from the twentieth cart on, bird grants left out
  const size_t from = r.out.find("trace: birds 4 4 destroyed 20\n");
  ASSERT_NE(from, std::string::npos) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  for (size_t at = from; at != std::string::npos; at = r.out.find("trace: ", at + 1)) {
    const std::string line = r.out.substr(at + 7, r.out.find('\n', at) - at - 7);
    if (line != "bird granted") ends.push_back(line);
  }
  EXPECT_EQ(ends, (std::vector<std::string>{"birds 4 4 destroyed 20", "stop game", "won panel", "birds 4 0 destroyed 20"}));
  EXPECT_FALSE(r.has("lost panel"));
  EXPECT_FALSE(r.has("Error"));
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "won.png").string(), frame));
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "vora_ziza_won", frame);
}

// The physics movie under tq-app starts the level its first invoke names
// (none: level 0), with that level's cart count (20 + L on a level never
// won, 36 on the star level 14); a key press then grants a bird. An
// argument that is not a whole level 0..14 is refused and starts nothing,
// so the key press grants nothing either. "vivavor" with a level and a
// task count starts the Vivavor world instead, refusing them alike,
// "trickshot" the Varer Arad world and "virazid" the Vir Azid world.
TEST_F(GameBundleTest, TqAppStartsTheVoraZizaLevelItsInvokeNames) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  std::ofstream(root / "s.txt") << "frame 5 key down 4\nframe 5 key up 4\nframe 8 quit\n";
  struct Case {
    const char* arguments;  // after "--"
    std::vector<std::string> traced;
  } cases[] = {
      {"", {"level 0 carts 20", "bird granted"}},
      {"-- 0", {"level 0 carts 20", "bird granted"}},
      {"-- 5", {"level 5 carts 25", "bird granted"}},
      {"-- 13 extra", {"level 13 carts 33", "bird granted"}},
      {"-- 14", {"level 14 carts 36", "bird granted"}},
      {"-- 15", {"level refused 15"}},
      {"-- -1", {"level refused -1"}},
      {"-- 1.5", {"level refused 1.5"}},
      {"-- 0x3", {"level refused 0x3"}},
      {"-- 007", {"level refused 007"}},
      {"-- ' 5'", {"level refused  5"}},
      {"-- ''", {"level refused "}},
      {"-- five", {"level refused five"}},
      // Vivavor by name: [level [tasks]], the same whole-number rule.
      {"-- vivavor", {"vivavor level 0 tasks 10 planets 1", "bird granted"}},
      {"-- vivavor 4 12", {"vivavor level 4 tasks 12 planets 1", "bird granted"}},
      {"-- vivavor 15", {"level refused 15"}},
      {"-- vivavor 3 0", {"level refused 0"}},
      {"-- vivavor 3 100", {"level refused 100"}},
      {"-- vivavor x", {"level refused x"}},
      // Varer Arad likewise (its guided very first level until one is won).
      {"-- trickshot", {"trickshot level 0 tasks 10 bars 1", "bird granted", "hint 180 370"}},
      {"-- trickshot 4 12", {"trickshot level 4 tasks 12 bars 1", "bird granted", "hint 180 370"}},
      {"-- trickshot 15", {"level refused 15"}},
      {"-- trickshot 3 0", {"level refused 0"}},
      {"-- trickshot 2 1x", {"level refused 1x"}},
      // Vir Azid likewise, its first flight at the level's first speed and spin.
      {"-- virazid 14 3", {"virazid level 14 tasks 3", "target launched y 263 speed 8.15 spin 2.975", "bird granted"}},
      {"-- virazid 15", {"level refused 15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    testing::CommandRun r = testing::runCommand(env() + TQ_APP_PATH + " --scenario '" + (root / "s.txt").string() +
                                                    "' --device 1280x800 --random-seed 3 '" + bundle.string() + "' " +
                                                    c.arguments,
                                                120);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(tracedLines(r.out), c.traced) << r.out;
    EXPECT_FALSE(r.has("Error")) << r.out;
  }
}

// The physics movie, level 0, seeded: keys grant birds, touches aim and
// release them; the second launch offers the split and a hundred taps on
// its button in one frame split the bird once (the button hides with the
// first). A bird shot as the first cart comes near destroys it, its blast
// where the cart was hit.
TEST_F(GameBundleTest, TqAppSplitsOnceForAHundredTapsAndTracesTheCartDestroyed) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  auto shot = [](int t) {
    const std::string at = "frame " + std::to_string(t);
    return at + " key down 4\n" + at + " key up 4\nframe " + std::to_string(t + 4) +
           " touch down 0 150 650\nframe " + std::to_string(t + 6) + " touch move 0 120 680\nframe " +
           std::to_string(t + 8) + " touch move 0 70 690\nframe " + std::to_string(t + 10) + " touch up 0 70 690\n";
  };
  std::string scenario = shot(20) + shot(60);
  for (int i = 0; i < 100; ++i) scenario += "frame 75 touch down 1 1200 80\nframe 75 touch up 1 1200 80\n";
  // The button is hidden now: taps on its place split nothing.
  scenario += "frame 78 capture split.png\n";
  for (int i = 0; i < 10; ++i) scenario += "frame 80 touch down 1 1200 80\nframe 80 touch up 1 1200 80\n";
  scenario += shot(1690) + "frame 1800 capture explosion.png\nframe 1801 quit\n";
  std::ofstream(root / "s.txt") << scenario;
  testing::CommandRun r = playWrittenScenario(bundle, "-- 0", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            (std::vector<std::string>{"level 0 carts 20", "bird granted", "birds alive 1", "bird granted", "split button",
                                      "birds alive 2",
                                      // both birds still up, the split's two beside them
                                      "split 4 4", "birds alive 4", "bird granted", "birds alive 1", "carts destroyed 1",
                                      "cart explosion 856 730"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "split.png").string(), frame)) << r.out;
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "vora_ziza_split", frame);
  ASSERT_TRUE(readGoldenPng((root / "cap" / "explosion.png").string(), frame)) << r.out;
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "vora_ziza_physdoc_explosion", frame);
}

// The physics movie at level 3 with no shot: a cart passes the
// slingshot's base, the game stops and the lost panel shows; a bird being
// pulled as the game ends launches nothing when let go, and an answer
// after that arms nothing.
TEST_F(GameBundleTest, TqAppLosesTheInvokedLevelWhenACartPassesTheBase) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  // A bird granted and pulled before the loss (near frame 3850) is let go
  // after it; then a later answer and a touch.
  std::ofstream(root / "s.txt") << "frame 3700 key down 4\nframe 3700 key up 4\n"
                                   "frame 3704 touch down 0 150 650\nframe 3706 touch move 0 70 690\n"
                                   "frame 3950 touch up 0 70 690\nframe 4000 capture lost.png\n"
                                   "frame 6000 key down 4\nframe 6000 key up 4\n"
                                   "frame 6002 touch down 0 150 650\nframe 6006 touch up 0 70 690\nframe 6100 quit\n";
  testing::CommandRun r = playWrittenScenario(bundle, "-- 3", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  // The base's blast over the slingshot, then the game screen's calls.
  EXPECT_EQ(tracedLines(r.out), (std::vector<std::string>{"level 3 carts 23", "bird granted", "base explosion 210 690",
                                                           "stop game", "lost", "bird granted"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "lost.png").string(), frame)) << r.out;
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "vora_ziza_physdoc_lost", frame);
}

// The physics movie, level 0, a bird granted and shot every 30 frames:
// the twenty carts are destroyed in turn, each traced with its blast in
// the carts' lane, the flying target comes and goes, and the game ends
// won with the level's first star; no loss.
TEST_F(GameBundleTest, TqAppWinsTheInvokedLevelWithItsStar) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  testing::CommandRun r = playScenario(bundle, shotEveryThirtyFrames(), "-- 0", 600);
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000);
  std::vector<std::string> lines;  // grants and split offers left out
  for (const std::string& line : tracedLines(r.out))
    if (line != "bird granted" && line != "split button" && line.rfind("birds alive", 0) != 0) lines.push_back(line);
  // Where each cart was hit: its target's height, x in the lane (the
  // first three measured as they come, then spaced); the flying target
  // launched at the eleventh and shot down in the air.
  const int xs[20] = {856, 1010, 1010, 1010, 1006, 1005, 1001, 1005, 1001, 1001,
                      1009, 996, 1000, 974,  964,  935,  908,  911,  931,  947};
  std::vector<std::string> expected = {"level 0 carts 20"};
  for (int n = 1; n <= 20; ++n) {
    expected.push_back("carts destroyed " + std::to_string(n));
    if (n == 11) expected.push_back("flying target launched");
    expected.push_back("cart explosion " + std::to_string(xs[n - 1]) + " 730");
    if (n == 12) expected.insert(expected.end(), {"flying target parked", "cart explosion 393 562"});
  }
  expected.insert(expected.end(), {"stop game", "won stars 1"});
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(r.has("Error"));
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "won.png").string(), frame));
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "vora_ziza_physdoc_won", frame);
}

// A Vivavor shot: the bird grabbed where it waits (its rest place on the
// inner circle), pulled to (x, y) and let go; at frame t.
std::string vivavorShot(int t, int x, int y) {
  const std::string at = "frame " + std::to_string(t);
  return at + " touch down 0 148 644\nframe " + std::to_string(t + 2) + " touch move 0 " + std::to_string(x) + " " +
         std::to_string(y) + "\nframe " + std::to_string(t + 4) + " touch up 0 " + std::to_string(x) + " " +
         std::to_string(y) + "\n";
}

// A touch on the first Varer Arad bar (at 100, 600, turned to -45) at its
// end, moved round its centre in steps and let go at 56 degrees, within
// five of its shadow's 55.
std::string trickShotTurn(int t) {
  std::string s = "frame " + std::to_string(t) + " touch down 2 135 565\n";
  int k = 1;
  for (int deg : {-20, 10, 30, 56}) {
    const double a = deg / 57.29577951308232;
    s += "frame " + std::to_string(t + k++) + " touch move 2 " + std::to_string(int(std::lround(100 + 50 * std::cos(a)))) +
         " " + std::to_string(int(std::lround(600 + 50 * std::sin(a)))) + "\n";
  }
  return s + "frame " + std::to_string(t + k) + " touch up 2 129 641\n";
}

// A pull of the waiting Varer Arad bird (at rest at about 608, 664) to
// (x, y) and its release.
std::string trickShotPull(int t, int x, int y) {
  const std::string at = "frame " + std::to_string(t);
  return at + " touch down 0 608 664\nframe " + std::to_string(t + 2) + " touch move 0 " + std::to_string(x) + " " +
         std::to_string(y) + "\nframe " + std::to_string(t + 4) + " touch up 0 " + std::to_string(x) + " " +
         std::to_string(y) + "\n";
}

// The physics movie's Varer Arad world, seeded, the very first level with
// one task: a key grants the reload (the hint points at the bar), the bar
// turned by touch onto its shadow snaps to it and the hint moves beside
// the bird; grabbed, the hint moves to the target; a pull down and right
// sends the bird under the blocker onto the bar and up into the cup; the
// explosion over, the task is answered and the game won. The preview's
// dots lie on the free flight within half a pixel.
TEST_F(GameBundleTest, TqAppWinsTheVeryFirstVarerAradLevelWithTheBarTurnedOntoItsShadow) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  std::ofstream(root / "s.txt") << "frame 10 capture varer_arad_first.png\nframe 20 key down 4\nframe 20 key up 4\n" +
                                       trickShotTurn(24) + "frame 32 capture varer_arad_turned.png\n" +
                                       trickShotPull(40, 738, 678) +
                                       "frame 110 capture varer_arad_flight.png\nframe 500 capture varer_arad_won.png\n"
                                       "frame 501 quit\n";
  testing::CommandRun r = playWrittenScenario(bundle, "-- trickshot 0 1", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            (std::vector<std::string>{"trickshot level 0 tasks 1 bars 1", "bird granted", "hint 180 370",
                                      "hint 632.95 473.9", "shadow true", "hint 840 100", "bird launched",
                                      "preview true 0.795", "Option 2", "target explosion 800 300", "stop game",
                                      "won stars 1", "progress 1"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  GoldenImage frame;
  for (const char* name : {"varer_arad_first", "varer_arad_turned", "varer_arad_flight", "varer_arad_won"}) {
    ASSERT_TRUE(readGoldenPng((root / "cap" / (std::string(name) + ".png")).string(), frame)) << r.out;
    checkGoldenImage(TQ_GAME_GOLDENS_DIR, name, frame);
  }
}

// Hostile touches on the very first Varer Arad level: ten thousand moves
// circling the bar five times one way and five times back (it ends where
// it began, unwrapped, not on its shadow); then the turn onto the shadow
// and the winning shot, and a second finger holding and turning the bar
// while the target's explosion ends the level: the turn is dropped with
// the level, and the later moves and lift change nothing.
TEST_F(GameBundleTest, TqAppTakesTenThousandMovesRoundAVarerAradBarAndATurnWhileTheLevelGoes) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  std::string scenario = "frame 20 key down 4\nframe 20 key up 4\nframe 22 touch down 2 135 565\n";
  for (int i = 1; i <= 10000; ++i) {
    // Five turns forth in the first half, five back in the second.
    const double turns = i <= 5000 ? 5.0 * i / 5000 : 5.0 * (10000 - i) / 5000;
    const double a = (-45 + 360 * turns) / 57.29577951308232;
    scenario += "frame " + std::to_string(23 + (i - 1) / 1000) + " touch move 2 " +
                std::to_string(100 + 50 * std::cos(a)) + " " + std::to_string(600 + 50 * std::sin(a)) + "\n";
  }
  scenario += "frame 34 touch up 2 135 565\n" + trickShotTurn(36) + trickShotPull(50, 738, 678) +
              "frame 230 touch down 2 129 641\n";
  for (int t = 231; t <= 400; ++t)
    scenario += "frame " + std::to_string(t) + " touch move 2 " + std::to_string(100 + (t % 2 ? 40 : 20)) + " " +
                std::to_string(600 + (t % 2 ? 30 : 45)) + "\n";
  scenario += "frame 402 touch up 2 120 645\nframe 420 quit\n";
  std::ofstream(root / "s.txt") << scenario;
  testing::CommandRun r = playWrittenScenario(bundle, "-- trickshot 0 1", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  // The held turn ends with the level (traced at the next frame), after
  // the won game's lines.
  EXPECT_EQ(tracedLines(r.out),
            (std::vector<std::string>{"trickshot level 0 tasks 1 bars 1", "bird granted", "hint 180 370",
                                      "shadow false", "hint 632.95 473.9", "shadow true", "hint 840 100",
                                      "bird launched", "preview true 0.795", "Option 2", "target explosion 800 300",
                                      "stop game", "won stars 1", "shadow true", "progress 1"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
}

// Three misses of one reload on the very first Varer Arad level: each bird
// shot straight up bounces off the blocker down into the bottom border and
// fades; the third pauses the world and shows the task, and the bars are
// no longer touchable (a turn of the bar afterwards starts nothing).
// Hostile touches on the way: a lift with no press, a press on nothing.
TEST_F(GameBundleTest, TqAppShowsTheTaskAfterThreeVarerAradMissesAndLocksTheBars) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  std::ofstream(root / "s.txt") << "frame 20 key down 4\nframe 20 key up 4\nframe 24 touch up 3 600 600\n"
                                   "frame 25 touch down 1 1000 100\nframe 26 touch up 1 1000 100\n" +
                                       trickShotPull(30, 640, 780) + trickShotPull(180, 640, 780) +
                                       trickShotPull(330, 640, 780) + trickShotTurn(470) + "frame 500 quit\n";
  testing::CommandRun r = playWrittenScenario(bundle, "-- trickshot 0 5", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  // The hint points at the bar for each readied bird and at the target
  // for each grab; no preview line, as each bird meets the blocker first.
  EXPECT_EQ(tracedLines(r.out),
            (std::vector<std::string>{"trickshot level 0 tasks 5 bars 1", "bird granted", "hint 180 370",
                                      "hint 840 100", "bird launched", "hint 180 370", "misses 1", "hint 840 100",
                                      "bird launched", "hint 180 370", "misses 2", "hint 840 100", "bird launched",
                                      "show task", "misses 3"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
}

// The physics movie's Vivavor world, seeded, the very first level (its
// planet at 840, 400, the target beyond it from the slingshot) with one
// task: a key grants the reload, a pull below and left of the slingshot
// bends the bird round the planet into the target; the explosion over,
// the one task is answered and the game is won with the level's star
// (the movie traces the progress bar at its next frame).
TEST_F(GameBundleTest, TqAppWinsTheVeryFirstVivavorLevelWithAPullRoundThePlanet) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  std::ofstream(root / "s.txt") << "frame 10 capture vivavor_first.png\nframe 20 key down 4\nframe 20 key up 4\n" +
                                       vivavorShot(30, 7, 720) +
                                       "frame 60 capture vivavor_flight.png\nframe 400 capture vivavor_won.png\n"
                                       "frame 401 quit\n";
  testing::CommandRun r = playWrittenScenario(bundle, "-- vivavor 0 1", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            (std::vector<std::string>{"vivavor level 0 tasks 1 planets 1", "bird granted", "bird launched",
                                      "preview true 0.04", "target explosion 1013 342", "stop game", "won stars 1",
                                      "progress 1"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  GoldenImage frame;
  for (const char* name : {"vivavor_first", "vivavor_flight", "vivavor_won"}) {
    ASSERT_TRUE(readGoldenPng((root / "cap" / (std::string(name) + ".png")).string(), frame)) << r.out;
    checkGoldenImage(TQ_GAME_GOLDENS_DIR, name, frame);
  }
}

// A Vivavor pull down and right of the slingshot, clear of the planet:
// the nine preview dots shown while aiming lie on the bird's flight, each
// where the bird is 25 steps after its step count (the dots start at the
// slingshot's centre), within half a pixel.
TEST_F(GameBundleTest, TqAppVivavorPreviewDotsLieOnTheFlight) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  std::ofstream(root / "s.txt") << "frame 20 key down 4\nframe 20 key up 4\n" + vivavorShot(30, 222, 662) +
                                       "frame 200 quit\n";
  testing::CommandRun r = playWrittenScenario(bundle, "-- vivavor 0 1", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = tracedLines(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{"vivavor level 0 tasks 1 planets 1", "bird granted", "bird launched"}))
      << r.out;
  EXPECT_EQ(lines[3].rfind("preview true ", 0), 0u) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
}

// A thousand touches in one frame on the waiting Vivavor bird (ten
// fingers, each down, moved and lifted) launch it once, and it still wins
// the one-task game; an answer after the game ended builds no level and
// arms no bird, so the touches after it launch nothing.
TEST_F(GameBundleTest, TqAppLaunchesOneVivavorBirdForAThousandTouchesAndNoneAfterTheGame) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  std::string scenario = "frame 20 key down 4\nframe 20 key up 4\n";
  for (int i = 0; i < 1000; ++i) {
    const std::string finger = std::to_string(i % 10);
    scenario += "frame 24 touch down " + finger + " 148 644\nframe 24 touch move " + finger +
                " 7 720\nframe 24 touch up " + finger + " 7 720\n";
  }
  scenario += "frame 500 key down 4\nframe 500 key up 4\n" + vivavorShot(504, 7, 720) + "frame 600 quit\n";
  std::ofstream(root / "s.txt") << scenario;
  testing::CommandRun r = playWrittenScenario(bundle, "-- vivavor 0 1", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            (std::vector<std::string>{"vivavor level 0 tasks 1 planets 1", "bird granted", "bird launched",
                                      "preview true 0.04", "target explosion 1013 342", "stop game", "won stars 1",
                                      "progress 1", "bird granted"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
}

// Three misses of one reload on the very first Vivavor level: a planet
// (the puff, the miss counted when it has gone), the bottom border (the
// twenty-frame fade) and the planet again; the third pauses the world and
// shows the task (the movie traces the count at its next frame), and a
// fourth pull launches nothing. Hostile touches on
// the way: a lift with no press, a press away from the bird.
TEST_F(GameBundleTest, TqAppShowsTheTaskAfterThreeVivavorMisses) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  std::ofstream(root / "s.txt") << "frame 20 key down 4\nframe 20 key up 4\nframe 25 touch up 3 600 600\n"
                                   "frame 26 touch down 1 900 100\nframe 27 touch up 1 900 100\n" +
                                       vivavorShot(30, 20, 673) + vivavorShot(200, 180, 460) +
                                       vivavorShot(400, 20, 673) + vivavorShot(600, 20, 673) +
                                       "frame 700 capture vivavor_task.png\nframe 701 quit\n";
  testing::CommandRun r = playWrittenScenario(bundle, "-- vivavor 0 5", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            (std::vector<std::string>{"vivavor level 0 tasks 5 planets 1", "bird granted", "bird launched",
                                      "preview true 0.04", "poof 748 433", "misses 1", "bird launched", "misses 2",
                                      "bird launched", "preview true 0.04", "poof 748 433", "show task", "misses 3"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "vivavor_task.png").string(), frame)) << r.out;
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "vivavor_task", frame);
}

// A Vozo Zovova shot straight up: the waiting bird (640, 655) pulled down
// to 135 pixels below the rest point and let go. At frame t.
std::string attackShot(int t) {
  return "frame " + std::to_string(t) + " touch down 0 640 655\nframe " + std::to_string(t + 2) +
         " touch move 0 640 760\nframe " + std::to_string(t + 4) + " touch up 0 640 760\n";
}

// The game screen's eight wheel buttons, north first, clockwise.
constexpr int kWheelButtons[8][2] = {{950, 578}, {1005, 603}, {1030, 658}, {1005, 713},
                                     {950, 738},  {895, 713},  {870, 658},  {895, 603}};

// The physics movie's Vozo Zovova world on the game screen, seeded, level
// 0: the first wave falls in single file at the level's slowest speed; a
// granted bird shot up shows the wheel, a press on its north button splits
// the shot into three, and of 99 presses in one frame over its eight
// buttons the first (north-east) splits the three into nine and hides the
// wheel; the others meet hidden buttons.
TEST_F(GameBundleTest, TqAppSplitsAVozoZovovaShotIntoNineBirds) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  std::string scenario = "frame 10 capture attack_wave.png\nframe 20 key down 4\nframe 20 key up 4\n" + attackShot(24);
  auto press = [&](int frame, int button) {
    const std::string at = std::to_string(kWheelButtons[button][0]) + " " + std::to_string(kWheelButtons[button][1]);
    scenario += "frame " + std::to_string(frame) + " touch down 1 " + at + "\nframe " + std::to_string(frame) +
                " touch up 1 " + at + "\n";
  };
  press(40, 0);
  for (int i = 1; i < 100; ++i) press(42, i % 8);
  scenario += "frame 44 capture attack_nine.png\nframe 200 quit\n";
  std::ofstream(root / "s.txt") << scenario;
  testing::CommandRun r = playWrittenScenario(bundle, "-- attack 0", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            (std::vector<std::string>{"attack level 0 waves 7", "wave 1 x0 667 speed 0.3", "bird granted",
                                      "launch 0 -13.5", "birds alive 1", "wheel shown", "birds alive 3", "birds alive 9",
                                      "wheel hidden"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  GoldenImage frame;
  for (const char* name : {"attack_wave", "attack_nine"}) {
    ASSERT_TRUE(readGoldenPng((root / "cap" / (std::string(name) + ".png")).string(), frame)) << r.out;
    checkGoldenImage(TQ_GAME_GOLDENS_DIR, name, frame);
  }
}

// Vozo Zovova pulls: the bird stays between 30 and 145 pixels from the
// rest point (640, 625), on whole pixels, and flies away from the pull at
// 0.1 world units a second per pixel: 300 left stops at 145 (x 495), the
// rest point itself goes 30 to the right, a pull past the circle down and
// right stops on it.
TEST_F(GameBundleTest, TqAppLaunchesVozoZovovaBirdsFromWithinTheSlingshotsCircles) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  struct Pull {
    int x, y;
    const char* launch;
  } pulls[] = {{340, 625, "launch 14.5 0"}, {640, 625, "launch -3 0"}, {640, 700, "launch 0 -7.5"},
               {900, 900, "launch -10 -10.5"}};
  std::string scenario;
  int t = 20;
  for (const Pull& p : pulls) {
    const std::string at = std::to_string(p.x) + " " + std::to_string(p.y);
    scenario += "frame " + std::to_string(t) + " key down 4\nframe " + std::to_string(t) + " key up 4\nframe " +
                std::to_string(t + 2) + " touch down 0 640 655\nframe " + std::to_string(t + 4) + " touch move 0 " + at +
                "\nframe " + std::to_string(t + 6) + " touch up 0 " + at + "\n";
    t += 40;
  }
  scenario += "frame " + std::to_string(t) + " quit\n";
  std::ofstream(root / "s.txt") << scenario;
  testing::CommandRun r = playWrittenScenario(bundle, "-- attack 0", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> launches;
  for (const std::string& line : tracedLines(r.out))
    if (line.rfind("launch ", 0) == 0) launches.push_back(line);
  std::vector<std::string> want;
  for (const Pull& p : pulls) want.push_back(p.launch);
  EXPECT_EQ(launches, want) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
}

// Hostile touches on the Vozo Zovova slingshot: a thousand in one frame
// (ten fingers, each down, moved and lifted on the waiting bird) launch it
// once; a lift with no press does nothing; a bird being pulled when the
// game is left and started again ("R") launches nothing when let go, and
// the next answer arms a bird of the new game.
TEST_F(GameBundleTest, TqAppLaunchesOneVozoZovovaBirdForAThousandTouchesAndNoneAfterTheGame) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  std::string scenario = "frame 20 key down 4\nframe 20 key up 4\n";
  for (int i = 0; i < 1000; ++i) {
    const std::string finger = std::to_string(i % 10);
    scenario += "frame 24 touch down " + finger + " 640 655\nframe 24 touch move " + finger +
                " 640 760\nframe 24 touch up " + finger + " 640 760\n";
  }
  scenario += "frame 60 touch up 3 640 655\n"
              "frame 70 key down 4\nframe 70 key up 4\nframe 72 touch down 0 640 655\nframe 74 touch move 0 600 760\n"
              "frame 76 key down 21\nframe 76 key up 21\nframe 80 touch up 0 600 760\n"
              "frame 90 key down 4\nframe 90 key up 4\nframe 100 quit\n";
  std::ofstream(root / "s.txt") << scenario;
  testing::CommandRun r = playWrittenScenario(bundle, "-- attack 0", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            (std::vector<std::string>{"attack level 0 waves 7", "wave 1 x0 667 speed 0.3", "bird granted",
                                      "launch 0 -13.5", "birds alive 1", "wheel shown", "bird granted",
                                      "stop game bodies 2 joints 0", "restart", "wave 1 x0 866 speed 0.3",
                                      "wheel hidden", "bird granted"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
}

// Memory stays flat over 40,000 frames of Vozo Zovova (20,000 under the
// address sanitizer; the world's own 10^5-frame run is the test
// document's): a bird shot every 60 frames and split twice by the wheel,
// the level left and started again every 5,000 frames ("R"), the memory
// sampled after a collection every 5,000 frames from 10,000 on; each stop
// leaves only the floor and the base.
TEST_F(GameBundleTest, TqAppKeepsVozoZovovaMemoryFlatOverALongRunWithRestarts) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kFrames = 20000;
#else
  constexpr int kFrames = 40000;
#endif
  constexpr int kFirstSample = 10000, kSampleStep = 5000;
  std::vector<std::pair<int, std::string>> events;  // by frame, in order
  for (int t = 20; t + 60 < kFrames; t += 60) {
    events.push_back({t, "key down 4"});
    events.push_back({t, "key up 4"});
    events.push_back({t + 2, "touch down 0 640 655"});
    events.push_back({t + 4, "touch move 0 600 760"});
    events.push_back({t + 6, "touch up 0 600 760"});
    events.push_back({t + 10, "touch down 1 950 578"});
    events.push_back({t + 10, "touch up 1 950 578"});
    events.push_back({t + 12, "touch down 1 1005 603"});
    events.push_back({t + 12, "touch up 1 1005 603"});
  }
  for (int t = 5000; t < kFrames; t += 5000) {
    events.push_back({t + 30, "key down 21"});  // R: left and started again
    events.push_back({t + 30, "key up 21"});
  }
  std::vector<double> collector, privateKib;
  testing::CommandRun r = playWithMemorySamples(bundle, events, kFrames, kFirstSample, kSampleStep, "-- attack 0",
                                                &collector, &privateKib);
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000);
  EXPECT_FALSE(r.has("Error")) << r.out.substr(r.out.find("Error") > 3000 ? r.out.find("Error") - 3000 : 0, 4000);
  int stops = 0, keptOnlyTheFixedBodies = 0;
  for (const std::string& line : tracedLines(r.out))
    if (line.rfind("stop game bodies", 0) == 0) ++stops, keptOnlyTheFixedBodies += line == "stop game bodies 2 joints 0";
  ASSERT_EQ(collector.size(), size_t((kFrames - kFirstSample) / kSampleStep + 1)) << r.out.substr(0, 4000);
  EXPECT_GE(stops, kFrames / 5000 - 1);
  EXPECT_EQ(keptOnlyTheFixedBodies, stops);
  for (size_t i = 1; i < collector.size(); ++i)
    EXPECT_LT(collector[i] - collector[0], 4 * 1024) << "sample " << i << " beside the first";
}

// Vozo Zovova's star level with no shot: the lowest target of the first
// wave reaches the slingshot, its blast over the slingshot ends the game
// (the world keeps only its floor and base) and the lost panel shows; its
// restart starts the level again with a new wave.
TEST_F(GameBundleTest, TqAppLosesAVozoZovovaRunAtTheBase) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  std::ofstream(root / "s.txt") << "frame 2800 capture attack_base.png\nframe 3000 capture attack_lost.png\n"
                                   "frame 3020 touch down 1 640 380\nframe 3021 touch up 1 640 380\nframe 3030 quit\n";
  testing::CommandRun r = playWrittenScenario(bundle, "-- attack 14", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            (std::vector<std::string>{"attack level 14 waves 14", "wave 1 x0 667 speed 0.45", "base explosion 640 720",
                                      "stop game bodies 2 joints 0", "lost", "restart", "wave 1 x0 866 speed 0.45"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  GoldenImage frame;
  for (const char* name : {"attack_base", "attack_lost"}) {
    ASSERT_TRUE(readGoldenPng((root / "cap" / (std::string(name) + ".png")).string(), frame)) << r.out;
    checkGoldenImage(TQ_GAME_GOLDENS_DIR, name, frame);
  }
}

// A Vir Azid shot at frame t from the waiting bird (640, 655) pulled to
// (x, 760) and let go.
std::string virAzidShot(int t, int x) {
  return "frame " + std::to_string(t) + " touch down 0 640 655\nframe " + std::to_string(t + 2) + " touch move 0 " +
         std::to_string(x) + " 760\nframe " + std::to_string(t + 4) + " touch up 0 " + std::to_string(x) + " 760\n";
}

// The physics movie's Vir Azid world on the game screen, seeded, level 0
// with a bar of two: the target flies in from the left at the level's
// first speed; a granted bird shot up and left meets its strip (the
// harder step after the easier one of the launch), the target parks and,
// once its explosion has gone, a step of the bar fills and the next target
// flies (its spin one easier step down); a second shot fills the bar: the
// game stops with the target's two bodies and their weld left, and the won
// panel shows.
TEST_F(GameBundleTest, TqAppFillsTheVirAzidBarWithTwoHitsToTheWonPanel) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  std::ofstream(root / "s.txt") << "frame 20 key down 4\nframe 20 key up 4\n" + virAzidShot(304, 730) +
                                       "frame 380 key down 4\nframe 380 key up 4\n" + virAzidShot(720, 670) +
                                       "frame 815 capture virazid_hit.png\nframe 870 capture virazid_won.png\n"
                                       "frame 871 quit\n";
  testing::CommandRun r = playWrittenScenario(bundle, "-- virazid 0 2", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            (std::vector<std::string>{"virazid level 0 tasks 2", "target launched y 263 speed 2.69 spin 1.085",
                                      "bird granted", "Make game easier 0<0.67", "launch -8 -12.1", "birds alive 1",
                                      "wheel shown", "bird granted", "Make game harder1>0.67",
                                      "target explosion 450 263", "target parked", "wheel hidden",
                                      "target launched y 159 speed 2.69 spin 1.074", "progress 1",
                                      "Make game easier 0.5<0.67", "launch -3 -13.5", "birds alive 1", "wheel shown",
                                      "Make game harder1>0.67", "target explosion 482 159", "target parked",
                                      "wheel hidden", "stop game bodies 3 joints 1", "won stars 1", "progress 2"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  GoldenImage frame;
  for (const char* name : {"virazid_hit", "virazid_won"}) {
    ASSERT_TRUE(readGoldenPng((root / "cap" / (std::string(name) + ".png")).string(), frame)) << r.out;
    checkGoldenImage(TQ_GAME_GOLDENS_DIR, name, frame);
  }
}

// Restarted 100 ms after a hit (frame 382), within the target's 459 ms
// explosion, under a storm of touches: a lift with no press, then in the
// restart's frame two hundred presses and lifts on the waiting bird's
// place and the wheel's buttons. The explosion's end reaches a game that
// is not its own and is dropped: no step of the new game's bar fills and
// its first flight is not launched again; no bird flies for the touches
// (none was granted in the new game).
TEST_F(GameBundleTest, TqAppDropsTheVirAzidHitOfAGameRestartedDuringItsExplosion) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  std::string scenario = "frame 20 key down 4\nframe 20 key up 4\n" + virAzidShot(304, 730) +
                         "frame 387 touch up 5 640 655\nframe 388 key down 21\nframe 388 key up 21\n";
  for (int i = 0; i < 200; ++i) {
    const int x = i % 2 ? 640 : kWheelButtons[i % 8][0], y = i % 2 ? 655 : kWheelButtons[i % 8][1];
    scenario += "frame 388 touch down 1 " + std::to_string(x) + " " + std::to_string(y) + "\nframe 388 touch up 1 " +
                std::to_string(x) + " " + std::to_string(y) + "\n";
  }
  scenario += "frame 460 quit\n";
  std::ofstream(root / "s.txt") << scenario;
  testing::CommandRun r = playWrittenScenario(bundle, "-- virazid 0 2", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            (std::vector<std::string>{"virazid level 0 tasks 2", "target launched y 263 speed 2.69 spin 1.085",
                                      "bird granted", "Make game easier 0<0.67", "launch -8 -12.1", "birds alive 1",
                                      "wheel shown", "Make game harder1>0.67", "target explosion 450 263",
                                      "target parked", "wheel hidden", "stop game bodies 3 joints 1", "restart",
                                      "target launched y 150 speed 2.69 spin 1.085"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
}

// Left and started again 100 ms after a target reached the base (before its
// 459 ms blast is over): the blast's end call reaches a game that is not
// its own and is dropped, so no lost panel shows over the new game, which
// runs on with its first wave.
TEST_F(GameBundleTest, TqAppDropsTheVozoZovovaLossOfAGameLeftDuringItsBlast) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  // The blast shows at frame 2898 or so; "R" six frames later.
  std::ofstream(root / "s.txt") << "frame 2904 key down 21\nframe 2904 key up 21\nframe 3500 quit\n";
  testing::CommandRun r = playWrittenScenario(bundle, "-- attack 14", 300);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            (std::vector<std::string>{"attack level 14 waves 14", "wave 1 x0 667 speed 0.45", "base explosion 640 720",
                                      "stop game bodies 2 joints 0", "restart", "wave 1 x0 866 speed 0.45"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
}

// Memory stays flat over a long run of the physics movie: level 0, a bird
// shot every 30 frames and the panel's restart pressed between shots (a
// game won or lost every 20,000 frames or so), 40,000 frames in all, the
// memory sampled after a collection every 5,000 frames from 10,000 on.
// The collector's pages in use may not rise by 4 MiB over the first
// sample (a picture or script object kept per frame adds 9 MiB or more by
// the last). Under the address sanitizer the run is 20,000 frames (a
// sanitizer pass more than a leak bound there).
TEST_F(GameBundleTest, TqAppKeepsItsMemoryFlatOverALongRunWithRestarts) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kFrames = 20000;
#else
  constexpr int kFrames = 40000;
#endif
  std::vector<std::pair<int, std::string>> events;  // by frame, in order
  for (int t = 1690; t + 30 < kFrames; t += 30) {
    events.push_back({t, "key down 4"});
    events.push_back({t, "key up 4"});
    events.push_back({t + 4, "touch down 0 150 650"});
    events.push_back({t + 8, "touch move 0 70 690"});
    events.push_back({t + 10, "touch up 0 70 690"});
    events.push_back({t + 20, "touch down 1 640 380"});  // the panel's restart button
    events.push_back({t + 21, "touch up 1 640 380"});
  }
  constexpr int kFirstSample = 10000, kSampleStep = 5000;
  std::vector<double> collector, privateKib;
  testing::CommandRun r =
      playWithMemorySamples(bundle, events, kFrames, kFirstSample, kSampleStep, "-- 0", &collector, &privateKib);
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000);
  EXPECT_FALSE(r.has("Error")) << r.out.substr(r.out.find("Error") > 3000 ? r.out.find("Error") - 3000 : 0, 4000);
  int restarts = 0;
  for (const std::string& line : tracedLines(r.out)) restarts += line == "restart";
  ASSERT_EQ(collector.size(), size_t((kFrames - kFirstSample) / kSampleStep + 1)) << r.out.substr(0, 4000);
  EXPECT_GE(restarts, 1);
  for (size_t i = 1; i < collector.size(); ++i)
    EXPECT_LT(collector[i] - collector[0], 4 * 1024) << "sample " << i << " beside the first";
  // The private memory is printed, not bounded: on a loaded machine the
  // allocator's per-thread arenas alone grew it by 28 MiB in this run.
  std::printf("private memory kib: first %.0f, last %.0f\n", privateKib.front(), privateKib.back());
}

// A thousand touches in one frame on the waiting bird (ten fingers, each
// down, moved and lifted) launch it once (one bird flies, and the split is
// offered only at the second launch, when the next granted bird is shot).
TEST_F(GameBundleTest, TqAppLaunchesOnceForAThousandTouchesInAFrame) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.physdoc.PhysDoc");
  std::string scenario = "frame 20 key down 4\nframe 20 key up 4\n";
  for (int i = 0; i < 1000; ++i) {
    const std::string finger = std::to_string(i % 10);
    scenario += "frame 24 touch down " + finger + " 150 650\nframe 24 touch move " + finger +
                " 90 690\nframe 24 touch up " + finger + " 90 690\n";
  }
  scenario += "frame 60 touch up 3 150 650\n"  // a lift with no press
              "frame 70 key down 4\nframe 70 key up 4\nframe 74 touch down 0 150 650\n"
              "frame 76 touch move 0 70 690\nframe 78 touch up 0 70 690\nframe 90 quit\n";
  std::ofstream(root / "s.txt") << scenario;
  testing::CommandRun r = testing::runCommand(env() + TQ_APP_PATH + " --scenario '" + (root / "s.txt").string() +
                                                  "' --device 1280x800 --random-seed 3 '" + bundle.string() + "'",
                                              300);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            (std::vector<std::string>{"level 0 carts 20", "bird granted", "birds alive 1", "bird granted", "split button",
                                      "birds alive 2"}))
      << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
}

// The game screen's layout through the stand-in host's device profile: at
// 16:10 no margins (back button at 5, 5; the right column 5 units from
// 1280; the progress bar at 15); a wider screen moves the back button left
// and the right column right into the side margins; a taller one moves
// the top row and the progress bar up into the top margin, the reset
// buttons staying centred on the design's height.
TEST_F(GameBundleTest, TheGameScreenFollowsTheScreensMargins) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.ScreenLayoutDoc");
  struct Case {
    std::string device, want;
  };
  const Case cases[] = {
      // The right column takes the board reset button's x, so the narrower
      // buttons end 60 units short of its right edge.
      {"1280x800", "layout 0 0\nback 5 5 80\nnotepad right 1215 5 100\nhide notepad right 1215 5 100\ncheck right 1275 5 100\nrecreate right 1215 5 100\nclock right 1110 5 100\nboard reset right 1275 350 100\nnotepad reset right 1275 350 100\nfraction reset right 1275 350 100\nprogress 0 15 0\n"},
      {"1920x1080", "layout 71.1111111111111 0\nback -66.1 5 80\nnotepad right 1286.1 5 100\nhide notepad right 1286.1 5 100\ncheck right 1346.1 5 100\nrecreate right 1286.1 5 100\nclock right 1181.1 5 100\nboard reset right 1346.1 350 100\nnotepad reset right 1346.1 350 100\nfraction reset right 1346.1 350 100\nprogress 0 15 0\n"},
      {"1024x768", "layout 0 80\nback 5 -75 80\nnotepad right 1215 -75 100\nhide notepad right 1215 -75 100\ncheck right 1275 -75 100\nrecreate right 1215 -75 100\nclock right 1110 -75 100\nboard reset right 1275 350 100\nnotepad reset right 1275 350 100\nfraction reset right 1275 350 100\nprogress 0 -65 0\n"},
  };
  for (const Case& c : cases) {
    std::ofstream(root / "s.txt") << "frame 3 quit\n";
    testing::CommandRun r = testing::runCommand(env() + TQ_APP_PATH + " --scenario '" + (root / "s.txt").string() +
                                                    "' --device " + c.device + " '" + bundle.string() + "'",
                                                300);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string traced = tracedText(r.out);
    EXPECT_EQ(traced, c.want) << c.device;
    EXPECT_FALSE(r.has("Error")) << r.out;
  }
}

// The hand-written level's scenario: see the test below.
std::string handWrittenLevel() {
  std::string scenario;
  int64_t at = 20, end = 0;
  auto write = [&](const std::string& text) {
    scenario += strokegen::scenarioLines(writtenText(text), 250, 300, 1, at, &end);
    at = end + 60;
  };
  auto resetBoard = [&] {
    scenario += "frame " + std::to_string(at) + " touch down 0 1195 400\nframe " + std::to_string(at + 1) +
                " touch up 0 1195 400\n";
    at += 10;
  };
  write("-");
  scenario += "frame " + std::to_string(at - 30) + " capture unreadable.png\n";
  resetBoard();
  write("1");
  at += 150;
  write("5");
  resetBoard();
  write("2");
  at += 150;
  for (int n = 2; n < 10; ++n) {
    write(std::to_string(1 + n % 9));
    at += 150;
  }
  scenario += "frame " + std::to_string(at) + " capture won.png\n";
  // Writing on the won panel and pressing where the reset button was
  // change nothing.
  at += 10;
  write("1");
  resetBoard();
  scenario += "frame " + std::to_string(at + 60) + " quit\n";
  return scenario;
}

// Its traces without the start-up's and the worker's lines.
std::string screenTraces(const std::string& out) {
  std::string traced;
  for (size_t at = out.find("trace: "); at != std::string::npos; at = out.find("trace: ", at + 1)) {
    const std::string line = out.substr(at + 7, out.find('\n', at) - at - 7);
    if (line.rfind("Main:", 0) != 0 && line.rfind("[worker", 0) != 0 && line.rfind("at ", 0) != 0 &&
        line.rfind("up ", 0) != 0)
      traced += line + "\n";
  }
  return traced;
}

const char kHandWrittenLevelTraces[] =
            "task 0 asks 1\n"
            "board -100 -100 true\n"
            "screen false 0 false false false true\n"
            "screen false 0 true false false true\n"
            "screen false 0 false false false true\n"
            "screen true 1 false false false true\n"
            "task 1 asks 2\n"
            "screen false 1 false false false true\n"
            "screen false 1 true false false true\n"
            "screen false 1 false false false true\n"
            "screen true 2 false false false true\n"
            "task 2 asks 3\n"
            "screen false 2 false false false true\n"
            "screen true 3 false false false true\n"
            "task 3 asks 4\n"
            "screen false 3 false false false true\n"
            "screen false 3 true false false true\n"
            "screen true 4 false false false true\n"
            "task 4 asks 5\n"
            "screen false 4 false false false true\n"
            "screen true 5 false false false true\n"
            "task 5 asks 6\n"
            "screen false 5 false false false true\n"
            "screen true 6 false false false true\n"
            "task 6 asks 7\n"
            "screen false 6 false false false true\n"
            "screen false 6 true false false true\n"
            "screen true 7 false false false true\n"
            "task 7 asks 8\n"
            "screen false 7 false false false true\n"
            "screen true 8 false false false true\n"
            "task 8 asks 9\n"
            "screen false 8 false false false true\n"
            "screen true 9 false false false true\n"
            "task 9 asks 1\n"
            "screen false 9 false false false true\n"
            "screen true 10 false false false true\n"
            "screen true 10 false true false true\n";

// A Trainer level 0 on the real game screen under tq-app, with the bundle's
// recognizer worker, the answers written as strokegen touch lines where
// the task's answer goes: a lone "-" is unreadable (the board reset button
// comes, nothing is judged), the reset button clears it, "1" is right;
// a wrong "5", reset, "2"; then each task's digit. Each right answer turns
// a progress mark green and the next task comes 2000 ms later; the tenth
// ends the level with the won panel. Lines "screen <answered> <progress>
// <reset button> <won> <lost> <screen shown>" as they change. The
// captures show the ink and the unreadable answer, and the won panel over
// ten green marks; the audio capture holds the won chord from the panel's
// frame. Touches on the won panel change nothing.
TEST_F(GameBundleTest, TqAppPlaysATrainerLevelWrittenByHandToTheWonPanel) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.ScreenPlayDoc");
  const std::string scenario = handWrittenLevel();
  std::ofstream(root / "s.txt") << scenario;
  const fs::path wav = root / "level.wav";
  testing::CommandRun r = testing::runCommand(env() + TQ_APP_PATH + " --capture-dir '" + (root / "cap").string() +
                                                  "' --audio-capture '" + wav.string() + "' --scenario '" +
                                                  (root / "s.txt").string() + "' --device 1280x800 --random-seed 3 '" +
                                                  bundle.string() + "'",
                                              600);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(screenTraces(r.out), kHandWrittenLevelTraces) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  // On the virtual clock each reply lands in the frame after the stroke's
  // lift: every answer shown (the reset button coming, or the task
  // answered) is one frame after the last lift before it.
  std::vector<int> lags;
  int lift = -1, at = -1;
  std::string before;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind("trace: up ", 0) == 0) lift = std::stoi(l.substr(10));
    if (l.rfind("trace: at ", 0) == 0) at = std::stoi(l.substr(10));
    if (l.rfind("trace: screen ", 0) != 0) continue;
    std::istringstream now(l.substr(14)), was(before);
    std::string answered, progress, reset, wasAnswered, wasProgress, wasReset;
    now >> answered >> progress >> reset;
    was >> wasAnswered >> wasProgress >> wasReset;
    if (!before.empty() && ((answered == "true" && wasAnswered == "false") || (reset == "true" && wasReset == "false")))
      lags.push_back(at - lift);
    before = l.substr(14);
  }
  EXPECT_EQ(lags, std::vector<int>(14, 1)) << r.out;
  // The next task, and after the tenth the won panel, come on the player's
  // clock 2000 ms (120 frames at 60 Hz) after the right answer.
  std::vector<int> waits;
  int answeredAt = -1;
  std::istringstream again(r.out);
  for (std::string l; std::getline(again, l);) {
    if (l.rfind("trace: at ", 0) == 0) at = std::stoi(l.substr(10));
    if (l.rfind("trace: screen ", 0) != 0) continue;
    std::istringstream now(l.substr(14));
    std::string answered, progress, reset, won;
    now >> answered >> progress >> reset >> won;
    if (answered == "true" && won == "false" && answeredAt < 0) {
      answeredAt = at;
    } else if (answeredAt >= 0 && (answered == "false" || won == "true")) {
      waits.push_back(at - answeredAt);
      answeredAt = -1;
    }
  }
  EXPECT_EQ(waits, std::vector<int>(10, 120)) << r.out;
  // The won sound starts with the won panel: the level plays no sound
  // before it, and the capture runs from the first sound to the run's end,
  // so it spans the frames from the panel to the quit (within the capture
  // clock's rounding) and opens with the won chord, 1.2 s, then silence.
  int wonAt = -1;
  std::istringstream third(r.out);
  for (std::string l; std::getline(third, l);) {
    if (l.rfind("trace: at ", 0) == 0) at = std::stoi(l.substr(10));
    if (wonAt < 0 && l.rfind("trace: screen ", 0) == 0) {
      std::istringstream now(l.substr(14));
      std::string answered, progress, reset, won;
      now >> answered >> progress >> reset >> won;
      if (won == "true") wonAt = at;
    }
  }
  const size_t quitLine = scenario.rfind(" quit");
  const int quitAt = std::stoi(scenario.substr(scenario.rfind("frame ", quitLine) + 6));
  const std::vector<uint8_t> captured = bytesOf(wav);
  ASSERT_GT(captured.size(), 44u) << r.out;
  const double frames = double((captured.size() - 44) / 4) / 735;
  auto energy = [&](double from, double to) {
    double e = 0;
    for (size_t i = size_t(std::max(0.0, from) * 735); i < size_t(to * 735) && 44 + i * 4 + 3 < captured.size(); ++i)
      for (int c = 0; c < 2; ++c) {
        const double v = int16_t(captured[44 + i * 4 + 2 * c] | captured[44 + i * 4 + 2 * c + 1] << 8);
        e += v * v;
      }
    return e;
  };
  ASSERT_GT(wonAt, 0) << r.out;
  const double sincePanel = quitAt - wonAt;
  EXPECT_NEAR(frames, sincePanel, sincePanel * 0.06) << frames;
  EXPECT_GT(energy(0, 10), 1e9);
  EXPECT_EQ(energy(frames - 60, frames), 0.0);
  for (const char* name : {"unreadable", "won"}) {
    GoldenImage frame;
    ASSERT_TRUE(readGoldenPng((root / "cap" / (std::string(name) + ".png")).string(), frame)) << r.out;
    checkGoldenImage(TQ_GAME_GOLDENS_DIR, std::string("game_screen_") + name, frame);
  }
}

// The same level in a window on an X server, on the real clock: the same
// tasks, answers and progress to the won panel, whose capture is the
// headless golden.
TEST_F(GameBundleTest, TqAppPlaysTheHandWrittenTrainerLevelInAWindow) {
  standin::host::testing::XvfbDisplay x("1400x900x24");
  if (!x.ok()) GTEST_SKIP() << x.why();
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.ScreenPlayDoc");
  // On the real clock a slow start (a sanitizer build on a loaded machine)
  // can still be running when the first strokes' frames come: the level
  // starts 300 frames (5 s) later than headless.
  std::string scenario;
  std::istringstream level(handWrittenLevel());
  for (std::string l; std::getline(level, l);)
    scenario += "frame " + std::to_string(std::stoll(l.substr(6)) + 300) + l.substr(l.find(' ', 6)) + "\n";
  std::ofstream(root / "s.txt") << scenario;
  testing::CommandRun r = testing::runCommand("DISPLAY=" + x.name() + " SDL_VIDEODRIVER=x11 " + env() + TQ_APP_PATH +
                                                  " --window --capture-dir '" + (root / "cap").string() +
                                                  "' --scenario '" + (root / "s.txt").string() +
                                                  "' --device 1280x800 --random-seed 3 '" + bundle.string() + "'",
                                              600);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(screenTraces(r.out), kHandWrittenLevelTraces) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "won.png").string(), frame)) << r.out;
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "game_screen_won", frame);
}

// The same level under hostile input: a 10^4-point stroke past every edge
// of the ink; 500 strokes, one a frame, far faster
// than the worker answers (the replies queue and are taken one an event;
// once a right answer lands the rest are dropped, so the progress stays
// at one); strokes during the 2000 ms before the next task paint and judge
// nothing; the player resigning and coming back in the middle of a stroke
// leaves the stroke to finish and be judged, as does a second finger
// pressed and lifted during it; then the worker is ended (one
// line), a written answer brings no reply and changes nothing, and the
// back button still leads out of the level.
TEST_F(GameBundleTest, TqAppKeepsTheTrainerLevelWholeUnderHostileInput) {
  const fs::path bundle = root / "bundle";
  bundleWithDocument(bundle, "tq.gamedocs.ScreenPlayDoc");
  std::string scenario;
  int64_t at = 20, end = 0;
  auto line = [&](int64_t frame, const std::string& what) { scenario += "frame " + std::to_string(frame) + " " + what + "\n"; };
  // A stroke of 10^4 points, 100 a frame, zigzagging past every edge of
  // the board's ink.
  line(at, "touch down 0 -50 300");
  for (int k = 0; k < 10000; ++k) {
    const int x = -500 + (k * 37) % 2300, y = -300 + (k * 53) % 1400;
    line(at + k / 100, "touch move 0 " + std::to_string(x) + " " + std::to_string(y));
  }
  at += 100;
  line(at, "touch up 0 -50 300");
  at += 60;
  for (int k = 0; k < 500; ++k, ++at) {
    const int x = 240 + k % 60, y = 320 + k % 7;
    line(at, "touch down 0 " + std::to_string(x) + " " + std::to_string(y));
    line(at, "touch move 0 " + std::to_string(x + 9) + " " + std::to_string(y + 5));
    line(at, "touch up 0 " + std::to_string(x + 9) + " " + std::to_string(y + 5));
  }
  at += 300;
  line(at, "touch down 0 1195 400");
  line(at + 1, "touch up 0 1195 400");
  at += 10;
  scenario += strokegen::scenarioLines(writtenText("1"), 250, 300, 1, at, &end);
  // Within the 2000 ms after the right answer: the next task's answer.
  scenario += strokegen::scenarioLines(writtenText("2"), 250, 300, 1, end + 20, &end);
  at = end + 200;
  // The next task's answer, the player resigning and back mid-stroke.
  const std::string two = strokegen::scenarioLines(writtenText("2"), 250, 300, 1, at, &end);
  line(at + 5, "resign");
  line(at + 8, "activate");
  // A second finger down and up mid-stroke.
  line(at + 10, "touch down 1 700 600");
  line(at + 12, "touch up 1 700 600");
  scenario += two;
  at = end + 200;
  line(at, "key down 4");
  line(at + 1, "key up 4");
  scenario += strokegen::scenarioLines(writtenText("3"), 250, 300, 1, at + 30, &end);
  at = end + 120;
  line(at, "touch down 0 45 45");
  line(at + 1, "touch up 0 45 45");
  line(at + 60, "quit");
  // In frame order (the lifecycle lines sit inside a stroke's lines).
  std::vector<std::pair<int64_t, std::string>> ordered;
  std::istringstream lines(scenario);
  for (std::string l; std::getline(lines, l);) ordered.emplace_back(std::stoll(l.substr(6)), l);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  scenario.clear();
  for (const auto& [frame, l] : ordered) scenario += l + "\n";
  std::ofstream(root / "s.txt") << scenario;
  testing::CommandRun r = testing::runCommand(env() + TQ_APP_PATH + " --scenario '" + (root / "s.txt").string() +
                                                  "' --device 1280x800 --random-seed 3 '" + bundle.string() + "'",
                                              600);
  ASSERT_EQ(r.status, 0) << r.out;
  std::string screens;
  for (size_t at = r.out.find("trace: "); at != std::string::npos; at = r.out.find("trace: ", at + 1)) {
    const std::string l = r.out.substr(at + 7, r.out.find('\n', at) - at - 7);
    if (l.rfind("screen true", 0) == 0 || l.rfind("task", 0) == 0 || l.rfind("worker", 0) == 0 ||
        l.rfind("GameView", 0) == 0 || l.rfind("screen false 2 false false false false", 0) == 0)
      screens += l + "\n";
  }
  EXPECT_EQ(screens,
            "task 0 asks 1\n"
            "screen true 1 false false false true\n"
            "task 1 asks 2\n"
            "screen true 2 false false false true\n"
            "task 2 asks 3\n"
            "worker ends\n"
            "GameView: the recognizer worker has ended; written answers are no longer read\n"
            "screen false 2 false false false false\n")
      << r.out.substr(r.out.size() > 6000 ? r.out.size() - 6000 : 0);
  EXPECT_FALSE(r.has("Error")) << r.out;
}

// A test configuration's bundle (build/game-bundle-<name>, written from
// game_bundle/configurations/<name>.txt).
fs::path configuredBundle(const std::string& name) { return fs::path(TQ_BUILD_DIR) / ("game-bundle-" + name); }

// A tap at (x, y) on frames `frame` and `frame` + 1.
std::string tapAt(int frame, int x, int y) {
  return "frame " + std::to_string(frame) + " touch down 0 " + std::to_string(x) + " " + std::to_string(y) +
         "\nframe " + std::to_string(frame + 1) + " touch up 0 " + std::to_string(x) + " " + std::to_string(y) + "\n";
}

// The centre of selection button n of `rows` (65 high, 5 apart, the block
// centred on the 800-unit frame).
int selectionButtonY(int n, int rows) { return (800 - (rows * 70 - 5)) / 2 + 70 * (n - 1) + 32; }


// A scenario on a configuration bundle's virtual frames: taps, answers
// written as strokegen touch lines, captures.
struct ConfiguredScenario {
  std::string lines;
  int64_t at = 3;
  // Selection button n of `rows`, Trainer in the game mode dialog, level 1
  // on the level selection screen: the game screen shows the first task.
  void trainerLevel(int n, int rows) {
    tap(640, selectionButtonY(n, rows));
    tap(425, 175);
    tap(416, 80);
    at += 10;
  }
  void tap(int x, int y, int after = 4) {
    lines += tapAt(int(at), x, y);
    at += after;
  }
  // `text` written with its ink's top left at (x, y), 100 pixels a digit
  // at scale 1; the recognizer's verdict lands within 30 frames.
  void write(const std::string& text, double x, double y, double scale = 1) {
    int64_t end = 0;
    lines += strokegen::scenarioLines(writtenText(text), x, y, scale, at, &end);
    at = end + 60;
  }
  void capture(const std::string& name) { lines += "frame " + std::to_string(at - 30) + " capture " + name + "\n"; }
  std::string quit() { return lines + "frame " + std::to_string(at) + " quit\n"; }
};

// The configured game's traces: its tasks and screen states ("task ...",
// "screen ...") and the chosen buttons, the start-up's and the worker's
// lines left out. While the right answer is written the recognizer may
// read its first strokes as a wrong answer, in a frame that depends on the
// worker thread: a state showing the reset button right before the
// accepting state is left out.
std::string configuredTraces(const std::string& out) {
  std::vector<std::string> kept;
  for (const std::string& line : tracedLines(out)) {
    if (line.rfind("task", 0) != 0 && line.rfind("screen", 0) != 0 && line.rfind("configuration", 0) != 0) continue;
    if (line.rfind("screen true ", 0) == 0 && !kept.empty() && kept.back().rfind("screen false ", 0) == 0 &&
        kept.back().find(" true false false true") != std::string::npos)
      kept.pop_back();
    kept.push_back(line);
  }
  std::string traced;
  for (const std::string& line : kept) traced += line + "\n";
  return traced;
}

// The "grades" configuration under tq-app: its selection screen shows its
// eight described buttons (captured), and each tapped button with Trainer
// in the game mode dialog chooses its row's game type and mode; the shipped
// bundle is untouched by the configurations.
TEST_F(GameBundleTest, ATestConfigurationLaysOutItsButtonsAndRoutesEachToItsGame) {
  const int rows[][2] = {{20, 26}, {23, 121}, {42, 197}, {38, 164}, {27, 85}, {35, 141}, {17, 7}, {36, 203}};
  for (int n : {1, 3, 8}) {
    SCOPED_TRACE(n);
    testing::CommandRun r = playScenario(configuredBundle("grades"),
                                         "frame 2 capture selection.png\n" + tapAt(3, 640, selectionButtonY(n, 8)) +
                                             tapAt(7, 425, 175) + "frame 12 quit\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(r.has("Error")) << r.out;
    EXPECT_EQ(tracedStarting(r.out, "trace: configuration"), "trace: configuration button " + std::to_string(n) + " " +
                                                      std::to_string(rows[n - 1][0]) + " " +
                                                      std::to_string(rows[n - 1][1]) + "\n")
        << r.out;
    GoldenImage frame;
    ASSERT_TRUE(readGoldenPng((root / "cap" / "selection.png").string(), frame)) << r.out;
    if (n == 1) checkGoldenImage(TQ_GAME_GOLDENS_DIR, "configuration_grades_selection", frame);
  }
  EXPECT_NE(bytesOf(configuredBundle("grades") / "game.qpv"), bytesOf(fs::path(TQ_GAME_BUNDLE) / "game.qpv"));
  EXPECT_EQ(bytesOf(configuredBundle("grades") / "workers" / "vecl.qpv"),
            bytesOf(fs::path(TQ_GAME_BUNDLE) / "workers" / "vecl.qpv"));
}

constexpr int kDndTileX[5] = {15, 276, 538, 799, 1061}, kDndTileY[2] = {345, 567};

// The drag-and-drop road and drags as scenario lines, each step `pace`
// times as many frames apart as headless needs, through selection button
// `button` of six.
std::string dragAndDropScenario(int pace, int button = 1, int start = 0) {
  auto at = [&](int frame) { return "frame " + std::to_string(start + frame * pace) + " "; };
  std::string s;
  for (auto [frame, x, y] : {std::tuple{3, 640, selectionButtonY(button, 6)}, {7, 425, 80}, {11, 416, 80}})
    s += at(frame) + "touch down 0 " + std::to_string(x) + " " + std::to_string(y) + "\n" + at(frame + 1) +
         "touch up 0 " + std::to_string(x) + " " + std::to_string(y) + "\n";
  s += at(70) + "capture task.png\n";
  // Damaged input first: tile 10 dragged far off the stage with a second
  // finger on tile 9 meanwhile, then 100 taps in one frame on tile 9.
  s += at(72) + "touch down 0 1171 677\n" + at(73) + "touch down 1 909 677\n" + at(74) +
       "touch move 0 -20000 30000\n" + at(75) + "touch up 1 909 677\n" + at(76) + "touch up 0 -20000 30000\n";
  for (int i = 0; i < 100; ++i) s += at(77) + "touch down 0 909 677\n" + at(77) + "touch up 0 909 677\n";
  int frame = 80;
  for (int n = 1; n <= 10; ++n, frame += 6) {
    const int x = kDndTileX[(n - 1) % 5] + 110, y = kDndTileY[(n - 1) / 5] + 110;
    s += at(frame) + "touch down 0 " + std::to_string(x) + " " + std::to_string(y) + "\n" + at(frame + 1) +
         "touch move 0 " + std::to_string((x + 1046) / 2) + " " + std::to_string((y + 160) / 2) + "\n" +
         at(frame + 2) + "touch move 0 1046 160\n" + at(frame + 3) + "touch up 0 1046 160\n";
  }
  return s + at(160) + "capture inslot.png\n" + at(400) + "capture next.png\n" + at(401) + "quit\n";
}

// What the run of dragAndDropScenario shows (see below); the capture of the
// tile in its slot only where `inSlot` (in a window the reward's pauses run
// on while frames come late, so that moment has no fixed frame). With
// `minus` the task is a - b; `numbers` gets a, b and the number in the
// slot.
void checkDragAndDropRun(const testing::CommandRun& r, const fs::path& captures, bool inSlot, bool minus = false,
                         int* numbers = nullptr) {
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  GoldenImage task, inslot, next;
  ASSERT_TRUE(readGoldenPng((captures / "task.png").string(), task)) << r.out;
  ASSERT_TRUE(readGoldenPng((captures / "inslot.png").string(), inslot)) << r.out;
  ASSERT_TRUE(readGoldenPng((captures / "next.png").string(), next)) << r.out;
  ASSERT_EQ(task.w, 1280);
  // Two 220-unit pictures alike inside their rounded corners (what lies
  // under a corner shows through it).
  auto same = [](const GoldenImage& a, int ax, int ay, const GoldenImage& b, int bx, int by) {
    for (int y = 30; y < 190; ++y)
      for (int x = 30; x < 190; ++x)
        for (int c = 0; c < 4; ++c)
          if (a.rgba[4 * ((ay + y) * a.w + ax + x) + c] != b.rgba[4 * ((by + y) * b.w + bx + x) + c]) return false;
    return true;
  };
  // The number a slot shows: the tile whose picture it holds, 0 for none.
  auto shown = [&](const GoldenImage& img, int sx) {
    int found = 0;
    for (int n = 1; n <= 10; ++n)
      if (same(img, sx, 50, task, kDndTileX[(n - 1) % 5], kDndTileY[(n - 1) / 5])) found = found ? -1 : n;
    return found;
  };
  const int a = shown(task, 240), b = shown(task, 587), c = shown(inslot, 936);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_EQ(shown(task, 936), 0) << "the question mark";
  if (inSlot) {
    EXPECT_EQ(c, minus ? a - b : a + b) << a << (minus ? " - " : " + ") << b;
  }
  if (numbers) numbers[0] = a, numbers[1] = b, numbers[2] = c;
  if (inSlot && c > 0) {
    const int x = kDndTileX[(c - 1) % 5], y = kDndTileY[(c - 1) / 5];
    EXPECT_FALSE(same(inslot, x, y, task, x, y)) << "the right tile's place is empty";
  }
  auto pixel = [](const GoldenImage& img, int x, int y, int c) { return int(img.rgba[4 * (y * img.w + x) + c]); };
  // The first of six marks (24 wide, 15 apart, centred): grey, then green.
  EXPECT_EQ(pixel(task, 543, 27, 0), pixel(task, 543, 27, 1));
  EXPECT_GT(pixel(next, 543, 27, 1), pixel(next, 543, 27, 0) + 40);
  EXPECT_EQ(pixel(next, 582, 27, 0), pixel(next, 582, 27, 1));
  EXPECT_EQ(shown(next, 936), 0) << "a new task asks again";
  for (int n = 1; n <= 10; ++n) {
    const int x = kDndTileX[(n - 1) % 5], y = kDndTileY[(n - 1) / 5];
    EXPECT_TRUE(same(next, x, y, task, x, y)) << "tile " << n << " is home";
  }
}

// The "dragdrop" configuration under tq-app, by touch: selection button 1
// (mode 215), Drag and Drop in the game mode dialog, level 1; then each of
// the ten tiles dragged by touch lines onto the question mark in turn. The
// wrong ones glide home, the right one is taken: captured in the slot with
// the equation's numbers adding up (each slot's picture is a tile's), its
// place in the tray empty; later the first progress mark green and a new
// task asked, every tile home. Damaged touches before (a drag far off the
// stage, a second finger, 100 taps in a frame) leave all of that as it is.
// The first touch speaks its number: the sound capture starts with it.
TEST_F(GameBundleTest, TheDragAndDropConfigurationPlaysLevelOneByTouch) {
  testing::CommandRun r = playScenario(configuredBundle("dragdrop"), dragAndDropScenario(1),
                                       "--audio-capture '" + (root / "audio.wav").string() + "'");
  checkDragAndDropRun(r, root / "cap", true);
  EXPECT_EQ(tracedStarting(r.out, "trace: configuration"), "trace: configuration button 1 30 215\n") << r.out;
  // Its buttons choose drag-and-drop modes: the dialog offers all seven.
  EXPECT_EQ(tracedStarting(r.out, "trace: mode dialog"),
            "trace: mode dialog closed\n"
            "trace: mode dialog dnd@135.5,26 trainer@565.5,26 voraziza@135.5,243 vivavor@565.5,243 "
            "trickshot@135.5,460 virazid@565.5,460 mathattack@350.5,677\n"
            "trace: mode dialog closed\n")
      << r.out;
  const std::vector<uint8_t> audio = bytesOf(root / "audio.wav");
  double energy = 0;
  for (size_t i = 44; i + 1 < audio.size() && i < 44 + 4 * 735 * 30; i += 2) {
    const double v = int16_t(audio[i] | audio[i + 1] << 8);
    energy += v * v;
  }
  EXPECT_GT(energy, 1e9) << "the spoken number of the first touch";
}

// An English spoken asset as the player plays it (game_run_test_support.h).
std::vector<double> decodedSpeech(const std::string& name) {
  return testing::decodedAsset(TQ_GAME_ASSETS_DIR, "en/" + name);
}

using testing::onsetOf;

// Mode 218 (selection button 4, a - b asked) by the same touch lines. The
// sound capture holds the first touch's spoken number ("ten"); the right
// answer is praised after its glide (8 ticks of 1000/24
// ms) and pause (600 ms), here (seeded) by the read-out of the task, "a
// minus b equals c", each word as the one before ends. Every word is found
// in the capture by its asset's decoded samples (peak at least 0.9) within
// a frame of where it is due.
TEST_F(GameBundleTest, TheDragAndDropConfigurationSpeaksTheTouchAndTheReadOut) {
  // The read-out and the pause after it run past the headless road's end:
  // the next task is captured later.
  std::string scenario = dragAndDropScenario(1, 4);
  scenario.resize(scenario.rfind("frame 400 capture"));
  scenario += "frame 540 capture next.png\nframe 541 quit\n";
  testing::CommandRun r = playScenario(configuredBundle("dragdrop"), scenario,
                                       "--audio-capture '" + (root / "audio.wav").string() + "' --random-seed 2");
  int task[3] = {};
  checkDragAndDropRun(r, root / "cap", true, true, task);
  EXPECT_EQ(tracedStarting(r.out, "trace: configuration"), "trace: configuration button 4 30 218\n") << r.out;
  ASSERT_GT(task[2], 0);
  const std::vector<double> heard = testing::heardIn(root / "audio.wav");
  const int drop = 80 + 6 * (task[2] - 1) + 3;
  auto number = [](int n) { return "d" + std::to_string(n) + ".mp3"; };
  // The touch's word and the read-out's first are due in the frame after
  // their cause (capture frame n is the scenario's frame n - 1); each later
  // word (-1) in the frame after the one before ends, when its end is
  // reported and the next is asked.
  const std::pair<std::string, long> words[] = {{number(10), (72 + 1) * 735},
                                                {number(task[0]), (drop + 1 + 20 + 36) * 735},
                                                {"minus.mp3", -1},
                                                {number(task[1]), -1},
                                                {"gleich.mp3", -1},
                                                {number(task[2]), -1}};
  long due = 0;
  for (const auto& [name, at] : words) {
    SCOPED_TRACE(name);
    const std::vector<double> word = decodedSpeech(name);
    ASSERT_FALSE(word.empty());
    if (at >= 0) due = at;
    const auto [onset, peak] = onsetOf(heard, word, due);
    EXPECT_GE(peak, 0.9);
    EXPECT_LE(std::abs(onset - due), 735) << onset << " " << due;
    due = onset + long(word.size()) + 735;
  }
}

// The same in a window under a private Xvfb server, its steps eight times
// as far apart (a window presents its frames as they come): the sum asked,
// then later the next task with the first mark green and every tile home.
TEST_F(GameBundleTest, TheDragAndDropConfigurationPlaysLevelOneInAWindow) {
  standin::host::testing::XvfbDisplay x("1400x900x24");
  ASSERT_TRUE(x.ok()) << x.why();
  // 300 frames later: a slow start on the real clock (the sanitizer build
  // on a loaded machine) can still be running when the first taps come.
  std::ofstream(root / "s.txt") << dragAndDropScenario(8, 1, 300);
  testing::CommandRun r = testing::runCommand("DISPLAY=" + x.name() + " SDL_VIDEODRIVER=x11 " + env() + TQ_APP_PATH +
                                                  " --window --device 1280x800 --random-seed 3 --capture-dir '" +
                                                  (root / "cap").string() + "' --scenario '" +
                                                  (root / "s.txt").string() + "' '" +
                                                  configuredBundle("dragdrop").string() + "'",
                                              240);
  checkDragAndDropRun(r, root / "cap", false);
}

// The "nodragdrop" configuration: the drag-and-drop screen built and its
// dialog button allowed, but no game button choosing one of its modes. The
// game mode dialog opened on selection button 1 offers the other six modes
// only, laid out as six (the trace and the capture); then the run quits.
TEST_F(GameBundleTest, WithoutDragAndDropModesTheGameModeDialogOffersNoDragAndDrop) {
  testing::CommandRun r = playScenario(configuredBundle("nodragdrop"),
                                       tapAt(3, 640, selectionButtonY(1, 2)) + "frame 6 capture dialog.png\nframe 7 quit\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  EXPECT_EQ(tracedText(r.out, "mode dialog"),
            "mode dialog closed\n"
            "mode dialog trainer@135.5,26 voraziza@565.5,26 vivavor@135.5,243 trickshot@565.5,243 "
            "virazid@135.5,460 mathattack@565.5,460\n")
      << r.out;
  GoldenImage dialog;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "dialog.png").string(), dialog)) << r.out;
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "configuration_nodragdrop_dialog", dialog);
}

// The "dragdropswitch" configuration: a multi-app set whose app 1 has no
// drag-and-drop mode and whose app 3 has one. The game mode dialog is built
// once, on app 1: opened there it offers six modes; closed, the set
// switched to app 3 by its strip button, opened again on app 3's button it
// offers seven, its panel drawn anew for them and centred again (the
// capture).
TEST_F(GameBundleTest, AnAppSwitchChangesWhetherTheBuiltGameModeDialogOffersDragAndDrop) {
  testing::CommandRun r = playScenario(configuredBundle("dragdropswitch"),
                                       tapAt(3, 540, 398) + tapAt(7, 1140, 93) + tapAt(10, 1180, 540) +
                                           tapAt(14, 540, 398) + "frame 17 capture switched.png\nframe 18 quit\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  EXPECT_EQ(tracedText(r.out, "mode dialog"),
            "mode dialog closed\n"
            "mode dialog trainer@135.5,26 voraziza@565.5,26 vivavor@135.5,243 trickshot@565.5,243 "
            "virazid@135.5,460 mathattack@565.5,460\n"
            "mode dialog closed\n"
            "mode dialog dnd@135.5,26 trainer@565.5,26 voraziza@135.5,243 vivavor@565.5,243 "
            "trickshot@135.5,460 virazid@565.5,460 mathattack@350.5,677\n")
      << r.out;
  GoldenImage switched;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "switched.png").string(), switched)) << r.out;
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "configuration_dragdropswitch_app3_dialog", switched);
}

// The "multiapp" configuration under tq-app (apps 1, 3, 7 and 21, the strip
// scrolling at the right edge, each app one button of its own game): a tap
// on app 3's bundle button shows app 3's button with its stars (3, seeded
// under its record; captured: the face of app 3 active) and the button
// chooses app 3's game; the next start comes back on app 3, its button
// choosing the same game. The start-up's first selection screen, made
// before the configuration installs the apps' configurations, refuses the
// stored app once; the configuration's screen then switches to it.
TEST_F(GameBundleTest, TheMultiAppConfigurationSwitchesToAppThreeAndTheNextStartComesBackOnIt) {
  const fs::path seed = root / "seed";
  bundleWithDocument(seed, "tq.gamedocs.MultiAppSeedDoc");
  ASSERT_EQ(playScenario(seed, "frame 2 quit\n").status, 0);
  const std::string pick = tapAt(8, 400, 399) + tapAt(12, 425, 175);
  testing::CommandRun r = playScenario(configuredBundle("multiapp"),
                                       "frame 2 capture first.png\n" + tapAt(3, 1180, 540) +
                                           "frame 6 capture switched.png\n" + pick + "frame 16 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  EXPECT_EQ(tracedText(r.out, "configuration"), "configuration button 1 23 121\n") << r.out;
  GoldenImage first, switched;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "first.png").string(), first)) << r.out;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "switched.png").string(), switched)) << r.out;
  // App 1's face (y 329 to 471) active first, app 3's (471 to 611) after.
  auto orange = [](const GoldenImage& g, int y) {
    const uint8_t* px = &g.rgba[size_t(4 * (y * g.w + 1120))];
    return px[0] == 0xFF && px[1] == 0x6F && px[2] == 0x3C;
  };
  EXPECT_TRUE(orange(first, 350));
  EXPECT_FALSE(orange(first, 560));
  EXPECT_FALSE(orange(switched, 350));
  EXPECT_TRUE(orange(switched, 560));
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "configuration_multiapp_app3", switched);

  testing::CommandRun again = playScenario(configuredBundle("multiapp"), tapAt(3, 400, 399) + tapAt(7, 425, 175) +
                                                                            "frame 11 quit\n");
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(tracedText(again.out),
            "SelectionView: app 3 is not an app of this set with a configuration; the set stays on app 1\n"
            "configuration button 1 23 121\n")
      << again.out;
}

// The "multiapp" configuration over a hostile store (the stored app 22,
// app 3's progress of the wrong type): both selection screens of the start
// refuse 22 and stay on app 1, whose face is then not marked; a tap on app
// 3's button switches to fresh progress (one line) and its button chooses
// app 3's game.
TEST_F(GameBundleTest, TheMultiAppConfigurationStartsOnAppOneOverAHostileStore) {
  const fs::path hostile = root / "hostile";
  bundleWithDocument(hostile, "tq.gamedocs.MultiAppHostileDoc");
  ASSERT_EQ(playScenario(hostile, "frame 2 quit\n").status, 0);
  testing::CommandRun r = playScenario(configuredBundle("multiapp"),
                                       tapAt(3, 1180, 540) + tapAt(8, 400, 399) + tapAt(12, 425, 175) +
                                           "frame 16 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  const std::string refused =
      "SelectionView: app 22 is not an app of this set with a configuration; the set stays on app 1\n";
  EXPECT_EQ(tracedText(r.out), refused + refused +
                                   "GameEngine: the stored gameProgress is unreadable; its default is stored\n"
                                   "configuration button 1 23 121\n")
      << r.out;
}

// The same switch in a window under a private Xvfb server: app 3's screen
// as the headless run captures it, and the choice of its button.
TEST_F(GameBundleTest, TheMultiAppConfigurationSwitchesInAWindow) {
  standin::host::testing::XvfbDisplay x("1400x900x24");
  ASSERT_TRUE(x.ok()) << x.why();
  const fs::path seed = root / "seed";
  bundleWithDocument(seed, "tq.gamedocs.MultiAppSeedDoc");
  ASSERT_EQ(playScenario(seed, "frame 2 quit\n").status, 0);
  auto tap = [](int frame, const char* at) {
    return "frame " + std::to_string(frame) + " touch down 0 " + at + "\nframe " + std::to_string(frame + 10) +
           " touch up 0 " + at + "\n";
  };
  std::ofstream(root / "s.txt") << tap(60, "1180 540") + "frame 120 capture switched.png\n" + tap(180, "400 399") +
                                       tap(240, "425 175") + "frame 300 quit\n";
  testing::CommandRun r = testing::runCommand("DISPLAY=" + x.name() + " SDL_VIDEODRIVER=x11 " + env() + TQ_APP_PATH +
                                                  " --window --device 1280x800 --language en --capture-dir '" +
                                                  (root / "cap").string() + "' --scenario '" +
                                                  (root / "s.txt").string() + "' '" +
                                                  configuredBundle("multiapp").string() + "'",
                                              180);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedText(r.out), "configuration button 1 23 121\n") << r.out;
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "switched.png").string(), frame)) << r.out;
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "configuration_multiapp_app3", frame);
}

// The information screen under tq-app, reached from app 1's level
// selection screen of the "multiapp" configuration (whose button asks for
// both notation switches): a tap on each switch stores the other notation
// at once, the back button returns to the level selection screen; the
// screen captured (golden `info_screen.png`).
TEST_F(GameBundleTest, TheInformationScreenStoresTheNotationItsSwitchesChoose) {
  testing::CommandRun r =
      playScenario(configuredBundle("multiapp"), tapAt(3, 400, 399) + tapAt(7, 425, 175) + tapAt(11, 1086, 733) +
                                                     "frame 14 capture info.png\n" + tapAt(15, 640, 347) +
                                                     tapAt(18, 640, 508) + "frame 21 capture switched.png\n" +
                                                     tapAt(22, 45, 45) + "frame 25 capture back.png\nframe 26 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  EXPECT_EQ(tracedText(r.out), "configuration button 1 20 26\n") << r.out;
  EXPECT_EQ(storedNotation(root / "data"), "2 2") << r.out;
  GoldenImage info, switched, back;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "info.png").string(), info)) << r.out;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "switched.png").string(), switched)) << r.out;
  ASSERT_TRUE(readGoldenPng((root / "cap" / "back.png").string(), back)) << r.out;
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "info_screen", info);
  EXPECT_NE(info.rgba, switched.rgba);
  EXPECT_NE(switched.rgba, back.rgba);
}

// A description's settings and operations hold over the shipped app
// configuration's own: its button colour, set by an operation and then by
// a setting, is the colour the rebuilt selection screen draws its one
// button in.
TEST_F(GameBundleTest, AConfigurationsSettingsHoldOverTheShippedAppConfiguration) {
  const fs::path description = root / "colours.txt", bundle = root / "colours";
  for (const bool setting : {false, true}) {
    SCOPED_TRACE(setting);
    std::ofstream(description) << "call setBackgroundAndMainButtonColors 0xFFF8EE 0x0000FF 0xFF6F3C\n"
                               << (setting ? "DESIGN_BUTTON_COLOR 0xFF0000\n" : "") << "button 20 26 0000 One\n";
    testing::CommandRun tool = testing::runCommand(std::string(TQ_GAME_BUNDLE_TOOL) + " --configuration '" +
                                                   description.string() + "' '" + TQ_GAME_BUNDLE_SOURCE + "' '" +
                                                   TQ_GAME_ASSETS_DIR + "' '" + bundle.string() + "'");
    ASSERT_EQ(tool.status, 0) << tool.out;
    testing::CommandRun r = playScenario(bundle, "frame 2 capture one.png\nframe 3 quit\n");
    EXPECT_FALSE(r.has("Error")) << r.out;
    EXPECT_EQ(tracedStarting(r.out, "trace: configuration"), "") << r.out;
    GoldenImage frame;
    ASSERT_TRUE(readGoldenPng((root / "cap" / "one.png").string(), frame)) << r.out;
    const uint8_t* px = &frame.rgba[size_t(4 * (selectionButtonY(1, 1) * frame.w + 320))];
    EXPECT_EQ(px[0], setting ? 255 : 0);
    EXPECT_EQ(px[2], setting ? 0 : 255);
  }
}

// Descriptions the configured start-up cannot take: one trace line naming
// the line and why, then the uncaught Error, no game; the tool refuses a description it
// cannot read.
TEST_F(GameBundleTest, ADamagedConfigurationStopsTheStartUpNamingItsLine) {
  const struct {
    const char* description;
    const char* traced;
  } cases[] = {
      {"# fine\nbutton 20 26 0000 Second grade\nbutton 20 x 0000 Bad\n",
       "configuration line 3: a button is: button TYPE MODE FLAGS TITLE (FLAGS four of 0 and 1)"},
      {"button 20 26 01 Short flags\n", "configuration line 1: a button is"},
      {"button 20 26 0000\n", "configuration line 1: a button is"},
      {"app 22\n", "configuration line 1: an app is named by a number from 1 to 21"},
      {"after NUMBER_OF_RANGES 0\n", "configuration line 1: an after line follows a button"},
      {"button 20 26 0000 A\nafter button 1 1 0000 B\n", "configuration line 2: an after line is"},
      {"trace everything\n", "configuration line 1: what is traced is: trace game-screen or trace mode-dialog"},
      {"trace mode-dialog game-screen\n", "configuration line 1: what is traced is: trace game-screen or trace mode-dialog"},
      {"ENABLE_DRAG_N_DROP_MODE\n", "configuration line 1: a setting is: NAME VALUE"},
      {"ENABLE_DRAG_N_DROP_MODE maybe\n", "configuration line 1: 'maybe' is not a value"},
      {"BUTTON_TITLE \"open\n", "configuration line 1: a text without its closing quote"},
      {"\n\nNO_SUCH_SETTING true\n", "configuration line 3: the settings have no NO_SUCH_SETTING"},
      {"call noSuchOperation 1\n", "configuration line 1: the settings have no noSuchOperation"},
      {"call MULTI_APP_BUNDLE 1\n", "configuration line 1: TypeError"},
      {"call enableMultiAppBundle \"a\" 1 2 3 4 5 6 7 8\n", "configuration line 1: a call takes at most 8 arguments"},
      {"call enableAdditionalApp 2 x\n", "configuration line 1: 'x' is not a value"},
  };
  const fs::path description = root / "bad.txt", bundle = root / "bad";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::ofstream(description) << c.description;
    testing::CommandRun tool = testing::runCommand(std::string(TQ_GAME_BUNDLE_TOOL) + " --configuration '" +
                                                   description.string() + "' '" + TQ_GAME_BUNDLE_SOURCE + "' '" +
                                                   TQ_GAME_ASSETS_DIR + "' '" + bundle.string() + "'");
    ASSERT_EQ(tool.status, 0) << tool.out;
    testing::CommandRun r = playScenario(bundle, "frame 2 quit\n");
    EXPECT_TRUE(r.has(std::string("trace: ") + c.traced)) << r.out;
    // The document's error is the player's uncaught error; nothing of the
    // game is built after it.
    EXPECT_EQ(tracedLines(r.out).size(), 2u) << r.out;
  }
  testing::CommandRun missing = testing::runCommand(std::string(TQ_GAME_BUNDLE_TOOL) + " --configuration '" +
                                                    (root / "nowhere.txt").string() + "' '" + TQ_GAME_BUNDLE_SOURCE +
                                                    "' '" + TQ_GAME_ASSETS_DIR + "' '" + bundle.string() + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.has("cannot read " + (root / "nowhere.txt").string())) << missing.out;
}

// The grade generators end to end on the "grades" configuration, headless
// under tq-app with a fixed seed, in the Trainer: per level a wrong answer
// written where the task's answer goes (red, the board's reset button
// shown), the reset, the right answer (green, its progress mark). A
// second-grade sum, a third-grade balance equation, and a signed-integer
// task whose negative right operand is bracketed: 5 - (-3) = 8, green.
TEST_F(GameBundleTest, TheGradeGeneratorsPlayEndToEndInTheTrainer) {
  const struct {
    const char* name;
    int button, seed;
    const char* wrong;
    const char* right;
    double x, y;  // where the answer is written
    const char* traced;
  } levels[] = {
      {"second_grade", 1, 3, "13", "12", 420, 200,
       "task\n"
       "screen false 0 true false false false bird false 0\n"
       "configuration button 1 20 26\n"
       "task mNumOperand1=NaN mNumOperand2=NaN mNumResult=NaN mTaskType=0\n"
       "screen false 0 true false false false\n"
       "task mNumOperand1=1 mNumOperand2=11 mNumResult=12 mTaskType=0\n"
       "screen false 0 false false false true\n"
       "screen false 0 true false false true\n"
       "screen false 0 false false false true\n"
       "screen true 1 false false false true\n"},
      {"balance", 2, 3, "2", "1", 300, 200,
       "task\n"
       "screen false 0 true false false false bird false 0\n"
       "configuration button 2 23 121\n"
       "task mNumLeftOperand1=NaN mNumLeftOperand2=NaN mNumRightOperand1=NaN mNumRightOperand2=NaN mTaskType=0\n"
       "screen false 0 true false false false\n"
       "task mNumLeftOperand1=17 mNumLeftOperand2=1 mNumRightOperand1=12 mNumRightOperand2=6 mTaskType=1\n"
       "screen false 0 false false false true\n"
       "screen false 0 true false false true\n"
       "screen false 0 false false false true\n"
       "screen true 1 false false false true\n"},
      {"signed", 3, 42, "2", "8", 420, 200,
       "task\n"
       "screen false 0 true false false false bird false 0\n"
       "configuration button 3 42 197\n"
       "task mNumOperand1=NaN mNumOperand2=NaN mNumResult=NaN mTaskType=0\n"
       "screen false 0 true false false false\n"
       "task mNumOperand1=5 mNumOperand2=-3 mNumResult=8 mTaskType=0\n"
       "screen false 0 false false false true\n"
       "screen false 0 true false false true\n"
       "screen false 0 false false false true\n"
       "screen true 1 false false false true\n"},
  };
  for (const auto& level : levels) {
    SCOPED_TRACE(level.name);
    ConfiguredScenario play;
    play.trainerLevel(level.button, 8);
    play.write(level.wrong, level.x, level.y);
    play.capture(std::string(level.name) + "_wrong.png");
    play.tap(1195, 400, 10);
    play.write(level.right, level.x, level.y);
    play.capture(std::string(level.name) + "_right.png");
    std::ofstream(root / "s.txt") << play.quit();
    testing::CommandRun r = testing::runCommand(
        env() + TQ_APP_PATH + " --capture-dir '" + (root / "cap").string() + "' --scenario '" +
            (root / "s.txt").string() + "' --device 1280x800 --random-seed " + std::to_string(level.seed) + " '" +
            configuredBundle("grades").string() + "'",
        300);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(r.has("Error")) << r.out;
    EXPECT_EQ(configuredTraces(r.out), level.traced) << r.out;
    for (const char* verdict : {"_wrong", "_right"}) {
      const std::string shot = std::string(level.name) + verdict;
      GoldenImage frame;
      ASSERT_TRUE(readGoldenPng((root / "cap" / (shot + ".png")).string(), frame)) << r.out;
      checkGoldenImage(TQ_GAME_GOLDENS_DIR, "configuration_" + shot, frame);
    }
  }
}

// A level of the "grades" configuration played in a scenario: its
// selection button, the game mode (Trainer or Vora Ziza), the answers,
// the captures they take, the traces they give.
struct ConfiguredLevel {
  const char* name;
  int button;
  bool voraZiza;
  std::function<void(ConfiguredScenario&)> answers;
  std::vector<const char*> captures;
  const char* traced;
};

// A fraction part: its input button at (bx, by), an earlier writing wiped
// when `again`, `text` written at (wx, wy), the board closed.
void fractionPart(ConfiguredScenario& play, int bx, int by, const std::string& text, double wx, double wy,
                  bool again = false) {
  play.tap(bx, by, 10);
  if (again) play.tap(1195, 400, 10);
  play.write(text, wx, wy, 0.8);
  play.tap(1195, 55, 10);
  play.at += 30;
}

// A single-board answer: `wrong` written, captured, the board reset,
// `right` written, captured.
void wrongThenRight(ConfiguredScenario& play, const std::string& wrong, const std::string& right,
                    const std::string& name, double x, double y) {
  play.write(wrong, x, y);
  play.capture(name + "_wrong.png");
  play.tap(1195, 400, 10);
  play.write(right, x, y);
  play.capture(name + "_right.png");
}

const ConfiguredLevel kFractionLevels[] = {
    {"fraction", 4, false,
     [](ConfiguredScenario& play) {
       fractionPart(play, 500, 300, "7", 440, 250);
       fractionPart(play, 500, 424, "15", 440, 380);
       play.capture("fraction_wrong.png");
       fractionPart(play, 576, 300, "50", 440, 250, true);
       fractionPart(play, 600, 424, "56", 440, 380, true);
       play.capture("fraction_right.png");
     },
     {"fraction_wrong", "fraction_right"},
     "task\n"
     "screen false 0 true false false false bird false 0\n"
     "configuration button 4 38 164\n"
     "task mLOperandFraction=0:0/1 mROperandFraction=0:0/1 mResultFraction=0:0/1 mTaskType=0\n"
     "screen false 0 true false false false\n"
     "task mLOperandFraction=0:1/7 mROperandFraction=0:6/8 mResultFraction=0:25/28 mTaskType=0\n"
     "screen false 0 false false false true\n"
     "screen true 1 false false false true\n"},
    {"lowest_terms", 5, false,
     [](ConfiguredScenario& play) {
       fractionPart(play, 256, 283, "2", 200, 240);
       fractionPart(play, 256, 422, "8", 200, 380);
       play.capture("lowest_terms_unreduced.png");
       fractionPart(play, 332, 283, "1", 200, 240, true);
       fractionPart(play, 332, 422, "4", 200, 380, true);
       play.capture("lowest_terms_right.png");
     },
     {"lowest_terms_unreduced", "lowest_terms_right"},
     "task\n"
     "screen false 0 true false false false bird false 0\n"
     "configuration button 5 27 85\n"
     "task mLeftFraction=0:0/1 mRightFraction=0:0/1 mTaskType=0\n"
     "screen false 0 true false false false\n"
     "task mLeftFraction=0:2/8 mRightFraction=0:1/4 mTaskType=0\n"
     "screen false 0 false false false true\n"
     "screen true 1 false false false true\n"},
    {"whole_part", 6, false,
     [](ConfiguredScenario& play) {
       fractionPart(play, 310, 354, "4", 200, 300);
       play.capture("whole_part_right.png");
     },
     {"whole_part_right"},
     "task\n"
     "screen false 0 true false false false bird false 0\n"
     "configuration button 6 35 141\n"
     "task mNumOperand2=NaN mLOperandFraction=0:0/1 mResultFraction=0:0/1\n"
     "screen false 0 true false false false\n"
     "task mNumOperand2=8 mLOperandFraction=0:1/2 mResultFraction=0:4/1\n"
     "screen false 0 false false false true\n"
     "screen true 1 false false false true\n"},
    {"kindergarten", 7, false,
     [](ConfiguredScenario& play) { wrongThenRight(play, "5", "4", "kindergarten", 420, 200); },
     {"kindergarten_wrong", "kindergarten_right"},
     "task\n"
     "screen false 0 true false false false bird false 0\n"
     "configuration button 7 17 7\n"
     "task mNumOperand1=NaN mNumOperand2=NaN mNumResult=NaN mTaskType=0\n"
     "screen false 0 true false false false\n"
     "task mNumOperand1=1 mNumOperand2=3 mNumResult=4 mTaskType=0\n"
     "screen false 0 false false false true\n"
     "screen false 0 true false false true\n"
     "screen false 0 false false false true\n"
     "screen true 1 false false false true\n"},
    {"rounding", 8, false,
     [](ConfiguredScenario& play) { wrongThenRight(play, "0.56", "0.57", "rounding", 420, 330); },
     {"rounding_wrong", "rounding_right"},
     "task\n"
     "screen false 0 true false false false bird false 0\n"
     "configuration button 8 36 203\n"
     "task mNumOperand1=NaN mNumResult=NaN mTaskType=0\n"
     "screen false 0 true false false false\n"
     "task mNumOperand1=0.565 mNumResult=0.57 mTaskType=0\n"
     "screen false 0 false false false true\n"
     "screen false 0 true false false true\n"
     "screen false 0 false false false true\n"
     "screen true 1 false false false true\n"},
    {"vora_ziza", 4, true,
     [](ConfiguredScenario& play) {
       fractionPart(play, 500, 238, "50", 440, 190);
       fractionPart(play, 500, 364, "56", 440, 320);
       play.capture("vora_ziza_right.png");
     },
     {"vora_ziza_right"},
     "task\n"
     "screen false 0 true false false false bird false 0\n"
     "configuration button 4 38 164\n"
     "task mLOperandFraction=0:0/1 mROperandFraction=0:0/1 mResultFraction=0:0/1 mTaskType=0\n"
     "task mLOperandFraction=0:1/7 mROperandFraction=0:6/8 mResultFraction=0:25/28 mTaskType=0\n"
     "screen false 0 false false false true bird false 0\n"
     "task mLOperandFraction=0:2/6 mROperandFraction=0:1/2 mResultFraction=0:5/6 mTaskType=0\n"
     "screen true 0 false false false true bird true 1\n"},
};
// Level `level` played under tq-app with seed 3, headless or in a window
// (there 300 frames later: a slow start on the real clock can still be
// running when the first taps come); its traces and captures checked.
void playConfiguredLevel(const fs::path& root, const std::string& env, const ConfiguredLevel& level,
                         const std::string& display = "") {
  SCOPED_TRACE(level.name);
  ConfiguredScenario play;
  if (!display.empty()) play.at += 300;
  play.tap(640, selectionButtonY(level.button, 8));
  play.tap(level.voraZiza ? 855 : 425, 175);
  play.tap(416, 80);
  play.at += 20;
  level.answers(play);
  std::ofstream(root / "s.txt") << play.quit();
  testing::CommandRun r = testing::runCommand(
      (display.empty() ? "" : "DISPLAY=" + display + " SDL_VIDEODRIVER=x11 ") + env + TQ_APP_PATH +
          (display.empty() ? "" : " --window") + " --capture-dir '" + (root / "cap").string() + "' --scenario '" +
          (root / "s.txt").string() + "' --device 1280x800 --random-seed 3 '" + configuredBundle("grades").string() +
          "'",
      600);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  // On the real clock the world's frames before the next task draw from
  // the same random sequence a varying number of times: the next task's
  // values are left out there.
  // And a state that lasts less than a frame there (the empty task the
  // level shows before its first one, with its screen line) may never be
  // drawn, so never traced: it is left out on both sides.
  auto compared = [&](std::string traced) {
    if (display.empty()) return traced;
    const std::string empty = "task mLOperandFraction=0:0/1 mROperandFraction=0:0/1 mResultFraction=0:0/1";
    for (size_t at; (at = traced.find(empty)) != std::string::npos;) {
      size_t end = traced.find('\n', at);
      end = end == std::string::npos ? traced.size() : end + 1;
      if (traced.compare(end, 7, "screen ") == 0) {
        const size_t screenEnd = traced.find('\n', end);
        end = screenEnd == std::string::npos ? traced.size() : screenEnd + 1;
      }
      traced.erase(at, end - at);
    }
    const size_t accepted = traced.find("screen false 0 false false false true bird");
    if (accepted == std::string::npos) return traced;
    const size_t next = traced.find("task ", accepted);
    return next == std::string::npos ? traced : traced.substr(0, next) + traced.substr(traced.find('\n', next) + 1);
  };
  EXPECT_EQ(compared(configuredTraces(r.out)), compared(level.traced)) << r.out;
  // The Vora Ziza world's carts move with those frames too.
  if (!display.empty() && level.voraZiza) return;
  for (const char* shot : level.captures) {
    GoldenImage frame;
    ASSERT_TRUE(readGoldenPng((root / "cap" / (std::string(shot) + ".png")).string(), frame)) << r.out;
    checkGoldenImage(TQ_GAME_GOLDENS_DIR, std::string("configuration_") + shot, frame);
  }
}

// The fraction, kindergarten and rounding generators end to end on the
// "grades" configuration, headless under tq-app with a fixed seed. A
// fraction's parts are entered one at a time: its input button opens the
// part's board, the answer is written on it, the close button (top right)
// closes it; a part written before is opened, wiped with the board's reset
// button and written again. In the Trainer: 1/7 + 6/8 answered 7/15 (red),
// then 50/56, its value unreduced (green); 2/8 in lowest terms answered
// 2/8 (stays red), then 1/4 (green); 8 x 1/2 answered by its whole part 4
// alone (green); a kindergarten sum and a rounding task (0.565 to 0.57,
// halves upward) each wrong, then right. In Vora Ziza a right fraction
// answer arms exactly one bird. Each verdict is captured.
TEST_F(GameBundleTest, TheFractionKindergartenAndRoundingGeneratorsPlayEndToEnd) {
  for (const ConfiguredLevel& level : kFractionLevels) playConfiguredLevel(root, env(), level);
}

// The fraction level and the Vora Ziza bird in a window under Xvfb.
TEST_F(GameBundleTest, TheFractionLevelPlaysEndToEndInAWindow) {
  standin::host::testing::XvfbDisplay x("1400x900x24");
  if (!x.ok()) GTEST_SKIP() << x.why();
  for (const ConfiguredLevel& level : kFractionLevels)
    if (std::string(level.name) == "fraction" || std::string(level.name) == "vora_ziza")
      playConfiguredLevel(root, env(), level, x.name());
}

// Sums within a range on the "ranges" configuration, whose button gives
// the ranges 2 and 10: range 2 has too few sums for a level, so none
// starts and one line names the game type, the mode and the range value;
// range 10 plays, its sum answered right.
TEST_F(GameBundleTest, SumsWithinARangeOfTwoStartNoLevelAndWithinTenPlay) {
  for (const bool ten : {false, true}) {
    SCOPED_TRACE(ten);
    ConfiguredScenario play;
    play.tap(640, selectionButtonY(1, 1));
    play.tap(425, 175);
    if (ten) play.tap(446, 642);
    play.tap(416, 80);
    play.at += 20;
    if (ten) play.write("7", 420, 200);
    std::ofstream(root / "s.txt") << play.quit();
    testing::CommandRun r = testing::runCommand(env() + TQ_APP_PATH + " --scenario '" + (root / "s.txt").string() +
                                                    "' --device 1280x800 --random-seed 3 '" +
                                                    configuredBundle("ranges").string() + "'",
                                                300);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(r.has("Error")) << r.out;
    std::string traced = configuredTraces(r.out);
    EXPECT_EQ(traced.substr(traced.find("configuration")),
              ten ? "configuration button 1 34 215\n"
                    "task mNumOperand1=NaN mNumOperand2=NaN mNumResult=NaN mTaskType=0\n"
                    "screen false 0 true false false false\n"
                    "task mNumOperand1=1 mNumOperand2=6 mNumResult=7 mTaskType=0\n"
                    "screen false 0 false false false true\n"
                    "screen true 1 false false false true\n"
                  : "configuration button 1 34 215\n"
                    "task mNumOperand1=NaN mNumOperand2=NaN mNumResult=NaN mTaskType=0\n"
                    "screen false 0 true false false false\n"
                    "screen false 0 false false false true\n")
        << r.out;
    EXPECT_EQ(r.has("trace: ThreeNumbersManager: too few tasks to start a level for game type 34 mode 215 range value 2\n"),
              !ten)
        << r.out;
  }
}

// Hostile entry on the fraction level (1/7 + 6/8): the numerator's board
// opened and closed a thousand times in one frame, parts written as 0, as
// a lone minus (unreadable), negative and as 999999, a numerator given
// without its denominator, the player deactivated and activated with a
// board open. Nothing is accepted or crashes on the way; the right answer
// 50/56 afterwards is accepted once and shows as the plain level's does.
TEST_F(GameBundleTest, TheFractionLevelStaysWholeUnderHostileEntry) {
  ConfiguredScenario play;
  play.trainerLevel(4, 8);
  play.at = 40;
  for (int i = 0; i < 1000; ++i)
    play.lines += "frame 40 touch down 0 500 300\nframe 40 touch up 0 500 300\nframe 40 touch down 0 1195 55\n"
                  "frame 40 touch up 0 1195 55\n";
  play.at = 50;
  fractionPart(play, 500, 300, "0", 440, 250);
  fractionPart(play, 500, 424, "-", 440, 380);
  play.capture("hostile_parts.png");
  // The numerator's button stays where an empty part leaves it.
  fractionPart(play, 500, 300, "-5", 440, 250, true);
  fractionPart(play, 500, 424, "999999", 440, 380, true);
  play.capture("hostile_wrong.png");
  // Each input button sits 14 px behind its part as written.
  fractionPart(play, 692, 300, "50", 440, 250, true);
  play.tap(788, 424, 10);
  play.lines += "frame " + std::to_string(play.at) + " resign\nframe " + std::to_string(play.at + 5) + " activate\n";
  play.at += 10;
  play.tap(1195, 400, 10);
  play.write("56", 440, 380, 0.8);
  play.tap(1195, 55, 10);
  play.at += 30;
  play.capture("fraction_right.png");
  std::ofstream(root / "s.txt") << play.quit();
  testing::CommandRun r = testing::runCommand(env() + TQ_APP_PATH + " --capture-dir '" + (root / "cap").string() +
                                                  "' --scenario '" + (root / "s.txt").string() +
                                                  "' --device 1280x800 --random-seed 3 '" +
                                                  configuredBundle("grades").string() + "'",
                                              600);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  // The traces of the plain level: nothing accepted before 50/56, once.
  EXPECT_EQ(configuredTraces(r.out), kFractionLevels[0].traced) << r.out;
  for (const char* shot : {"hostile_parts", "hostile_wrong", "fraction_right"}) {
    GoldenImage frame;
    ASSERT_TRUE(readGoldenPng((root / "cap" / (std::string(shot) + ".png")).string(), frame)) << r.out;
    checkGoldenImage(TQ_GAME_GOLDENS_DIR, std::string("configuration_") + shot, frame);
  }
}

}  // namespace
}  // namespace tq
