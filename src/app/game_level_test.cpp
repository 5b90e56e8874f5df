// The game played as a new user would: tq-app starts build/game-bundle
// with an empty data folder, the scenario taps its way from the selection
// screen through the game mode dialog and the level selection into Vora
// Ziza's level 1, writes every answer as strokegen touch lines on the
// answer board (the board, the stroke recorder, the recognizer worker on
// its own thread and the task generator judge it: nothing is set from
// outside) and aims and releases the bird each right answer reloads, until
// the twenty-first cart falls and the won panel shows its star, its sound
// found in the run's sound capture. Later starts on the same data folder
// show the star kept and leave the store unwritten, and play a
// drag-and-drop level; the first task is played in a window too.
//
// The scenario is src/app/testdata/game_level.scenario.in with its own
// lines expanded here:
//   task <frame> <name> <text>  the task line captured at <frame>; it must
//                               equal its golden before the answer below it
//                               is written, else the run stops naming it
//   write <frame> <text> <seed> strokegen's strokes of <text> from <seed>,
//                               one point a frame from <frame>, on the board
//   shoot <frame> <x> <y>       the bird grabbed in the slingshot, pulled to
//                               (x, y) and let go at <frame>
//   check <frame> <name>        a capture compared with the golden
//                               level_<name>
// Headless runs are exact (the seed, the virtual clock and the worker's
// busy token fix every reply, timer and contact), so each capture equals
// its golden byte for byte; TQ_UPDATE_GOLDENS=1 rewrites them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game_run_test_support.h"
#include "play_test_support.h"
#include "standin/host/xvfb_test_support.h"
#include "stroke_generator.h"
#include "surface/image/golden_png_test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::bytesOf;
using testing::writtenText;

// Where the answer goes: the board's point (0, 0) on the stage, at scale 1,
// just right of the task line's "=".
constexpr double kBoardX = 350, kBoardY = 300;
// The task line's band of the 1280 x 800 stage.
constexpr int kTaskLeft = 40, kTaskTop = 250, kTaskWidth = 760, kTaskHeight = 100;

// One comparison of a run, named by the step it belongs to.
struct Check {
  enum Kind { kCapture, kTaskLine } kind;
  std::string step;     // what the scenario was doing
  std::string capture;  // the capture file
  std::string golden;   // level_<name>
  int64_t frame = 0;    // when it is captured
};

struct Scenario {
  std::string lines;
  std::vector<Check> checks;
};

// The template with its task, write, shoot and check lines expanded.
Scenario expand(const fs::path& templatePath) {
  Scenario s;
  std::ifstream in(templatePath);
  EXPECT_TRUE(in) << templatePath;
  std::string step = "start-up";
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      // A comment names the step the lines below it take.
      step = line.substr(line.find_first_not_of("# "));
      continue;
    }
    std::istringstream words(line);
    std::string verb;
    int64_t frame = 0;
    words >> verb >> frame;
    if (verb == "task") {
      std::string name, text;
      words >> name >> text;
      const std::string capture = "task_" + name + ".png";
      s.lines += "frame " + std::to_string(frame) + " capture " + capture + "\n";
      s.checks.push_back(
          {Check::kTaskLine, step + ": task " + name + " \"" + text + "\"", capture, "level_task_" + name, frame});
    } else if (verb == "write") {
      std::string text;
      uint64_t seed = 1;
      words >> text >> seed;
      int64_t end = 0;
      s.lines += strokegen::scenarioLines(writtenText(text, seed), kBoardX, kBoardY, 1, frame, &end);
    } else if (verb == "shoot") {
      int x = 0, y = 0;
      words >> x >> y;
      const std::string to = std::to_string(x) + " " + std::to_string(y);
      s.lines += "frame " + std::to_string(frame - 6) + " touch down 0 150 650\nframe " + std::to_string(frame - 4) +
                 " touch move 0 120 680\nframe " + std::to_string(frame - 2) + " touch move 0 " + to + "\nframe " +
                 std::to_string(frame) + " touch up 0 " + to + "\n";
    } else if (verb == "check") {
      std::string name;
      words >> name;
      s.lines += "frame " + std::to_string(frame) + " capture " + name + ".png\n";
      s.checks.push_back({Check::kCapture, step + ": " + name, name + ".png", "level_" + name, frame});
    } else {
      s.lines += line + "\n";
    }
  }
  return s;
}

// The lines of a scenario in frame order (strokes and shots may overlap).
std::string inFrameOrder(const std::string& lines) {
  std::vector<std::pair<int64_t, std::string>> ordered;
  std::istringstream in(lines);
  for (std::string l; std::getline(in, l);) ordered.emplace_back(std::stoll(l.substr(6)), l);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [frame, l] : ordered) out += l + "\n";
  return out;
}

// Every comparison of a run in one place: each failure names its step.
void verify(const std::vector<Check>& checks, const fs::path& captures) {
  for (const Check& c : checks) {
    SCOPED_TRACE(c.step);
    GoldenImage frame;
    ASSERT_TRUE(readGoldenPng((captures / c.capture).string(), frame)) << "no capture " << c.capture;
    if (c.kind == Check::kTaskLine) {
      GoldenImage band;
      band.w = kTaskWidth;
      band.h = kTaskHeight;
      for (int y = 0; y < kTaskHeight; ++y) {
        const auto row = frame.rgba.begin() + (size_t(kTaskTop + y) * size_t(frame.w) + kTaskLeft) * 4;
        band.rgba.insert(band.rgba.end(), row, row + kTaskWidth * 4);
      }
      frame = band;
    }
    checkGoldenImage(TQ_LEVEL_GOLDENS_DIR, c.golden, frame);
    // A task that differs stops the run here: the answers after it would
    // be written to another task.
    if (c.kind == Check::kTaskLine && ::testing::Test::HasFailure()) return;
  }
}

// The praise of a right tile: one of the six, or the task read out (its
// first word "one": each drag-and-drop run here asks 1 + 3).
const std::vector<std::string> kPraise = {"gutgemacht.mp3", "klasse.mp3",      "spitze.mp3", "super.mp3",
                                          "dasstimmt.mp3",  "ganaurichtig.mp3", "d1.mp3"};

// That one of the spoken assets `names` (in the assets' folder `language`)
// starts in `heard` within a frame period of sample `due`, at least 0.9
// alike by normalised cross-correlation; the best of them is taken.
void expectHeard(const std::vector<double>& heard, const std::string& what, const std::string& language,
                 const std::vector<std::string>& names, long due) {
  SCOPED_TRACE(what);
  std::string best;
  std::pair<long, double> at{-1, 0};
  for (const std::string& name : names) {
    const std::vector<double> sound = testing::decodedAsset(TQ_GAME_ASSETS_DIR, language + "/" + name);
    EXPECT_FALSE(sound.empty()) << name;
    const auto onset = testing::onsetOf(heard, sound, due);
    if (onset.second > at.second) best = name, at = onset;
  }
  SCOPED_TRACE(best);
  EXPECT_GE(at.second, 0.9);
  EXPECT_LE(std::abs(at.first - due), 735) << "onset " << at.first << ", due " << due;
}

fs::path templateFile(const std::string& name) { return fs::path(TQ_APP_TESTDATA_DIR) / name; }

std::string bytesAsText(const fs::path& path) {
  const std::vector<uint8_t> bytes = bytesOf(path);
  return std::string(bytes.begin(), bytes.end());
}

class GameLevel : public ::testing::Test {
 public:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tq-game-level-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  // tq-app on the game bundle as the game's own start: a data folder of
  // its own, 1280 x 800, seed 3.
  testing::CommandRun play(const std::string& scenario, const std::string& name, const std::string& language = "en",
                           const std::string& more = "", const std::string& data = "data",
                           const std::string& bundle = TQ_GAME_BUNDLE) {
    std::ofstream(root / (name + ".txt")) << inFrameOrder(scenario);
    return run(name, language, more, data, "", bundle);
  }
  // The same with the scenario file root/<name>.txt as it is.
  testing::CommandRun run(const std::string& name, const std::string& language, const std::string& more,
                          const std::string& data, const std::string& env = "",
                          const std::string& bundle = TQ_GAME_BUNDLE) {
    return testing::runCommand(env + "XDG_DATA_HOME='" + (root / data).string() + "' " + TQ_APP_PATH +
                                   " --capture-dir '" + (root / name).string() + "' --scenario '" +
                                   (root / (name + ".txt")).string() + "' --device 1280x800 --random-seed 3 --language " +
                                   language + " " + more + " '" + bundle + "'",
                               1800);
  }
  // The drag-and-drop start of `templatePath` on `bundle` (a drag-and-drop
  // test configuration speaking `language`) on the data folder: the right
  // tile dragged onto the question mark. Its number is spoken in the frame
  // after its touch; the praise (one of the six, or the task read out,
  // "one plus ...") 600 ms after the tile's eight glide ticks (1000/24 ms
  // each, 20 frames) from its drop. Each is found in the capture by its
  // asset's decoded samples, at least 0.9 alike, within a frame of its due.
  void playDragAndDrop(const fs::path& templatePath, const std::string& language, const std::string& bundle) {
    const Scenario drag = expand(templatePath);
    testing::CommandRun r = play(drag.lines, "dragdrop", language,
                                 "--audio-capture '" + (root / "dragdrop.wav").string() + "'", "data", bundle);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(r.has("Error")) << r.out;
    verify(drag.checks, root / "dragdrop");
    const std::vector<double> heard = testing::heardIn(root / "dragdrop.wav");
    expectHeard(heard, "the touched tile's number", language, {"d4.mp3"}, (80 + 1) * 735);
    expectHeard(heard, "the praise", language, kPraise, (83 + 1 + 20 + 36) * 735);
  }
  // The level's template up to its line starting with `cut`, then `tail`,
  // expanded.
  Scenario levelUpTo(const std::string& cut, const std::string& tail) {
    const std::string lines = bytesAsText(templateFile("game_level.scenario.in"));
    const fs::path t = root / "cut.scenario.in";
    std::ofstream(t) << lines.substr(0, lines.find(cut)) + tail;
    return expand(t);
  }
  fs::path root;
};

// Every file and folder of a data folder, a line each: its path, its size
// and a hash of its bytes (files) and, `withTimes`, its last write time to
// the nanosecond, so a file written again with the same bytes shows too,
// as does a file made and removed again in a folder.
std::string storeOf(const fs::path& data, bool withTimes = true) {
  std::vector<std::string> lines;
  if (!fs::exists(data)) return "";
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    std::string line = fs::relative(e.path(), data).string();
    if (e.is_regular_file()) {
      uint64_t hash = 1469598103934665603ull;
      const std::vector<uint8_t> bytes = bytesOf(e.path());
      for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
      line += " " + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(hash);
    }
    if (withTimes) line += ", written " + std::to_string(e.last_write_time().time_since_epoch().count());
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Vora Ziza's level 1 on a fresh data folder: the road to it, the first
// task answered wrong, unreadably and right, and every later task's answer
// reloading the bird that hits the coming cart (and once the flying
// target), each task checked on screen before its answer is written, up
// to the won panel with its star and the won sound, then the restart.
// Then a second start on the same data folder: the selection screen shows
// the star won, the level selection level 1's star and level 2 unlocked,
// and a start that changes nothing leaves every store file as it was. Then
// a third, the drag-and-drop test configuration: one tile dragged right,
// its spoken number and the praise.
TEST_F(GameLevel, ANewUserPlaysVoraZizaLevelOneTaskByTask) {
  const Scenario level = expand(templateFile("game_level.scenario.in"));
  testing::CommandRun r = play(level.lines, "level", "en", "--audio-capture '" + (root / "level.wav").string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  verify(level.checks, root / "level");
  if (HasFailure()) return;
  {
    // The won sound starts with the won panel: in the frame after the one
    // that first shows the panel (a sound a frame starts is heard from
    // the next, as the game's other sounds are), within a frame period, at
    // least 0.9 alike with its asset. Only its start is compared: the
    // restart's tap plays over the rest.
    SCOPED_TRACE("the won panel's sound");
    const auto panel = std::find_if(level.checks.begin(), level.checks.end(),
                                    [](const Check& c) { return c.golden == "level_won"; });
    ASSERT_NE(panel, level.checks.end());
    std::vector<double> won = testing::decodedAsset(TQ_GAME_ASSETS_DIR, "won.mp3");
    ASSERT_GT(won.size(), 735u * 15);
    won.resize(735 * 15);
    const long due = long(panel->frame + 1) * 735;
    const auto [onset, peak] = testing::onsetOf(testing::heardIn(root / "level.wav"), won, due);
    EXPECT_GE(peak, 0.9);
    EXPECT_LE(std::abs(onset - due), 735) << "onset " << onset << ", due " << due;
  }
  const std::string stored = storeOf(root / "data");
  ASSERT_NE(stored, "");
  const Scenario again = expand(templateFile("game_level_again.scenario.in"));
  testing::CommandRun second = play(again.lines, "again");
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_FALSE(second.has("Error")) << second.out;
  verify(again.checks, root / "again");
  EXPECT_EQ(storeOf(root / "data"), stored) << "the second start rewrote the store";

  // A third start on the same folder, the drag-and-drop test configuration.
  playDragAndDrop(templateFile("game_level_dragdrop.scenario.in"), "en", TQ_GAME_DRAGDROP_BUNDLE);
}

// Stars are recorded when the won panel appears, not when the last cart
// falls: the back key pressed between the two leaves level 1 without a
// star: the level selection equals the fresh start's.
TEST_F(GameLevel, TheBackKeyBeforeTheWonPanelRecordsNoStar) {
  const Scenario level = levelUpTo("# the twenty-first cart destroyed",
                                   "# the back key after the last cart falls, before the won panel\n"
                                   "frame 26600 touch down 0 45 45\nframe 26601 touch up 0 45 45\n"
                                   "check 26700 levels\nframe 26701 quit\n");
  testing::CommandRun r = play(level.lines, "back");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  verify(level.checks, root / "back");
}

// In German: the start-up's selection screen, the road to level 1 and one
// answer, the task line in the EU notation before and after it; then the
// drag-and-drop configuration spoken in German: the right tile's number and
// the praise in German.
TEST_F(GameLevel, InGermanTheGameStartsAndTakesAnAnswer) {
  const Scenario level = expand(templateFile("game_level_de.scenario.in"));
  testing::CommandRun r = play(level.lines, "de", "de");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  verify(level.checks, root / "de");

  // The configuration's one button in place of the first of six.
  std::string lines = bytesAsText(templateFile("game_level_dragdrop.scenario.in"));
  for (size_t at = lines.find(" 640 224"); at != std::string::npos; at = lines.find(" 640 224"))
    lines.replace(at, 8, " 640 399");
  lines.replace(lines.find("check 70 dnd_task"), 17, "check 70 dnd_de_task");
  const fs::path t = root / "dragdrop_de.scenario.in";
  std::ofstream(t) << lines;
  playDragAndDrop(t, "de", TQ_GAME_DRAGDROP_DE_BUNDLE);
}

// The level's first task in a window under a private Xvfb server, on the
// real clock: the road to level 1, the wrong answer, the scribble and the
// right one, then the back button out to the level selection. The window
// gets the same lines five seconds later (a window's start-up takes the
// real time it needs) as `at` lines; no picture is compared (the real
// clock decides which frames are drawn), but the recognizer's trace lines
// and the store the run leaves equal those of the same lines headless.
TEST_F(GameLevel, TheFirstTaskPlaysTheSameInAWindow) {
  standin::host::testing::XvfbDisplay x("1400x900x24");
  ASSERT_TRUE(x.ok()) << x.why();
  const Scenario first = levelUpTo("# task 1:", "# the back button out of the level\n"
                                                "frame 240 touch down 0 45 45\nframe 241 touch up 0 45 45\n"
                                                "frame 300 quit\n");
  std::ofstream(root / "headless.txt") << inFrameOrder(first.lines);
  testing::CommandRun headless = run("headless", "en", "", "headless-data");
  ASSERT_EQ(headless.status, 0) << headless.out;
  EXPECT_FALSE(headless.has("Error")) << headless.out;
  verify(first.checks, root / "headless");
  // The window: the lines as times, its captures left out.
  std::string scenario;
  std::istringstream frames(inFrameOrder(first.lines));
  for (std::string l; std::getline(frames, l);) {
    if (l.find(" capture ") != std::string::npos) continue;
    const int64_t frame = std::stoll(l.substr(6)) + 300;
    scenario += "at " + std::to_string(frame * 1000 / 60) + l.substr(l.find(' ', 6)) + "\n";
  }
  std::ofstream(root / "window.txt") << scenario;
  testing::CommandRun window = run("window", "en", "--window", "window-data",
                                   "DISPLAY=" + x.name() + " SDL_VIDEODRIVER=x11 ");
  ASSERT_EQ(window.status, 0) << window.out;
  EXPECT_FALSE(window.has("Error")) << window.out;
  ASSERT_NE(testing::traceLinesOf(headless.out), "");
  EXPECT_EQ(testing::traceLinesOf(window.out), testing::traceLinesOf(headless.out)) << window.out;
  ASSERT_NE(storeOf(root / "headless-data", false), "");
  EXPECT_EQ(storeOf(root / "window-data", false), storeOf(root / "headless-data", false));
}

}  // namespace
}  // namespace tq
