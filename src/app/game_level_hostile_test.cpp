// The game bundle under tq-app as a careless or unlucky player meets it, on
// the real road to a Vora Ziza level (game button 1, the mode dialog's
// Vora Ziza, level 1) with the seeded task "6+1=": scribbles across the
// whole board, strokes far faster than the worker answers, the lifecycle
// changing mid-stroke and mid-flight, touches and the back key on a panel,
// quits while the store is written, a kill mid-level, a bundle without its
// worker, and twenty restarts of the level. Each run must end as the game
// defines, with no other line than the start-up's and the worker's.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "game_hostile_support.h"
#include "play_test_support.h"
#include "standin/host/capture.h"
#include "standin/host/xvfb_test_support.h"
#include "stroke_generator.h"
#include "surface/image/golden_png_test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using game_test::bundleWithDocument;
using game_test::bytesOf;
using game_test::writtenText;

std::string slurpFile(const fs::path& path) {
  const std::vector<uint8_t> bytes = bytesOf(path);
  return std::string(bytes.begin(), bytes.end());
}

// Places on the 1280x800 screen.
constexpr int kGameButton[] = {640, 67}, kVoraZiza[] = {853, 175}, kLevelOne[] = {416, 80};
constexpr int kBack[] = {45, 45}, kResetBoard[] = {1195, 400}, kPanelRestart[] = {640, 420};
// Where the answer to the task line goes (board point (0, 0) of strokegen).
constexpr int kAnswerX = 320, kAnswerY = 250;
// The bird waiting in the slingshot, and the pull that shoots it at the
// carts.
constexpr int kBird[] = {150, 650}, kPull[] = {70, 690};
// The level's seeded first task is 6 + 1.
constexpr const char* kFirstAnswer = "7";

// Scenario lines by frame; written in frame order (lines of one frame keep
// the order they were added in).
class Scenario {
 public:
  void line(int64_t frame, const std::string& what) { lines_.emplace_back(frame, what); }
  void tap(int64_t frame, const int (&at)[2]) {
    line(frame, "touch down 0 " + std::to_string(at[0]) + " " + std::to_string(at[1]));
    line(frame + 1, "touch up 0 " + std::to_string(at[0]) + " " + std::to_string(at[1]));
  }
  // Game button 1, Vora Ziza, level 1: the level's first task is up from
  // frame 30 on.
  int64_t road() {
    tap(3, kGameButton);
    tap(7, kVoraZiza);
    tap(14, kLevelOne);
    return 30;
  }
  // `text` written on the answer board from `frame` on; answers the frame
  // after its last touch.
  int64_t write(int64_t frame, const std::string& text) {
    int64_t end = 0;
    std::istringstream touches(strokegen::scenarioLines(writtenText(text), kAnswerX, kAnswerY, 1, frame, &end));
    for (std::string l; std::getline(touches, l);) {
      const size_t cut = l.find(' ', 6);
      line(std::stoll(l.substr(6, cut - 6)), l.substr(cut + 1));
    }
    return end;
  }
  // The waiting bird pulled back and let go; answers the release frame.
  int64_t shoot(int64_t frame) {
    line(frame, "touch down 0 " + std::to_string(kBird[0]) + " " + std::to_string(kBird[1]));
    line(frame + 2, "touch move 0 120 680");
    line(frame + 4, "touch move 0 " + std::to_string(kPull[0]) + " " + std::to_string(kPull[1]));
    line(frame + 6, "touch up 0 " + std::to_string(kPull[0]) + " " + std::to_string(kPull[1]));
    return frame + 6;
  }
  std::string text() const {
    std::vector<std::pair<int64_t, std::string>> ordered = lines_;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [frame, what] : ordered) out += "frame " + std::to_string(frame) + " " + what + "\n";
    return out;
  }

 private:
  std::vector<std::pair<int64_t, std::string>> lines_;
};

// The lines of a run other than the start-up's, the worker's own traces,
// the sound library's complaints about a machine without a sound card and
// the leak checker's summary of the suppressions it used (between two
// lines of dashes, in the sanitizer build).
std::string unexpectedLines(const std::string& out) {
  std::string other;
  std::istringstream in(out);
  bool suppressions = false;
  for (std::string l; std::getline(in, l);) {
    if (l.size() >= 20 && l.find_first_not_of('-') == std::string::npos) {
      suppressions = !suppressions;
      continue;
    }
    if (suppressions || l.rfind("start-up: ", 0) == 0 || l.rfind("trace: [worker ", 0) == 0 ||
        l.rfind("ALSA lib ", 0) == 0 || l.empty())
      continue;
    other += l + "\n";
  }
  return other;
}

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  uint32_t at(int x, int y) const {
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return uint32_t(rgba[i]) << 16 | uint32_t(rgba[i + 1]) << 8 | rgba[i + 2];
  }
};

Image readImage(const fs::path& path) {
  Image image;
  EXPECT_EQ(standin::host::readPng(path.string(), image.width, image.height, image.rgba), "") << path;
  if (image.rgba.size() != size_t(image.width) * size_t(image.height) * 4) image = Image{};
  return image;
}

// Whether a bird waits in the slingshot: its red body covers the pouch.
bool birdWaits(const Image& frame) {
  if (frame.width != 1280) return false;
  int red = 0;
  for (int y = kBird[1] - 8; y <= kBird[1] + 8; ++y)
    for (int x = kBird[0] - 8; x <= kBird[0] + 8; ++x) {
      const uint32_t c = frame.at(x, y);
      red += (c >> 16) > 0xC0 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60;
    }
  return red > 40;
}

class GameLevelHostile : public ::testing::Test {
 public:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tq-game-hostile-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    data = root / "data";
  }
  void TearDown() override { fs::remove_all(root); }

  std::string command(const fs::path& bundle, const std::string& scenarioFile, const fs::path& captures) const {
    return "XDG_DATA_HOME='" + data.string() + "' " + TQ_APP_PATH + " --capture-dir '" + captures.string() +
           "' --scenario '" + scenarioFile + "' --device 1280x800 --language en --random-seed 3 '" + bundle.string() +
           "'";
  }
  // tq-app headless on `bundle` (the game's by default) playing `s`,
  // capturing into root/<captures>.
  testing::CommandRun play(const Scenario& s, const std::string& captures = "cap",
                           const fs::path& bundle = TQ_GAME_BUNDLE, int timeoutSeconds = 600) {
    const std::string file = (root / (captures + ".txt")).string();
    std::ofstream(file) << s.text();
    return testing::runCommand(command(bundle, file, root / captures), timeoutSeconds);
  }
  // The same started and left running, its output in root/<captures>.out.
  // Its presents go to root/<captures>.frames (--frame-log).
  standin::host::testing::Child start(const Scenario& s, const std::string& captures) {
    std::ofstream(root / (captures + ".txt")) << s.text();
    fs::create_directories(root / captures);
    return standin::host::testing::Child(
        {TQ_APP_PATH, "--capture-dir", (root / captures).string(), "--scenario", (root / (captures + ".txt")).string(),
         "--frame-log", (root / (captures + ".frames")).string(), "--device", "1280x800", "--language", "en",
         "--random-seed", "3", TQ_GAME_BUNDLE},
        {"XDG_DATA_HOME=" + data.string()}, (root / (captures + ".out")).string());
  }
  Image shot(const std::string& name, const std::string& captures = "cap") const {
    return readImage(root / captures / name);
  }
  // The store's files, each with its bytes.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> store() const {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    if (!fs::exists(data)) return files;
    for (const auto& e : fs::recursive_directory_iterator(data))
      if (e.is_regular_file()) files.emplace_back(fs::relative(e.path(), data).string(), bytesOf(e.path()));
    std::sort(files.begin(), files.end());
    return files;
  }

  fs::path root, data;
};

// A scribble of 10^4 points over the whole screen and beyond it, started
// on the board; then 500 short strokes, one a frame, far faster than the
// worker answers. The board takes them (an unreadable answer, never
// judged), its reset button clears it, and the right answer still arms a
// bird. The worker answers every request and the run ends cleanly.
TEST_F(GameLevelHostile, ScribblesAndAFloodOfStrokesLeaveTheLevelPlayable) {
  Scenario s;
  int64_t at = s.road() + 20;
  s.line(at, "touch down 0 330 300");
  for (int k = 0; k < 10000; ++k)
    s.line(at + k / 100, "touch move 0 " + std::to_string(-500 + (k * 37) % 2300) + " " +
                             std::to_string(-300 + (k * 53) % 1400));
  at += 100;
  s.line(at, "touch up 0 600 300");
  at += 60;
  for (int k = 0; k < 500; ++k, ++at) {
    const int x = 330 + k % 60, y = 260 + k % 7;
    s.line(at, "touch down 0 " + std::to_string(x) + " " + std::to_string(y));
    s.line(at, "touch move 0 " + std::to_string(x + 9) + " " + std::to_string(y + 5));
    s.line(at, "touch up 0 " + std::to_string(x + 9) + " " + std::to_string(y + 5));
  }
  at += 120;
  s.line(at, "capture flooded.png");
  s.tap(at + 1, kResetBoard);
  at = s.write(at + 10, kFirstAnswer) + 30;
  s.line(at, "capture armed.png");
  s.line(at + 1, "quit");
  testing::CommandRun r = play(s);
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000);
  EXPECT_EQ(unexpectedLines(r.out), "");
  // The flood is read as it comes, never judged: no bird before the right
  // answer, one after it.
  EXPECT_FALSE(birdWaits(shot("flooded.png")));
  EXPECT_TRUE(birdWaits(shot("armed.png")));
}

// The player resigning and coming back, and going to the background and
// back (foreground, then active, as the system does), in the middle of a
// stroke and while the bird flies: the first answer's stroke with a
// resignation in it is judged (a bird is armed); the next task's answer
// ("10" for 1 + 9) is written as the bird flies, with a resignation and a
// trip to the background in its strokes, and is judged too (a bird is
// armed again); the level ends in the same lost panel as the run without
// them.
TEST_F(GameLevelHostile, LifecycleChangesMidStrokeAndMidFlightPlayOn) {
  auto level = [&](bool lifecycle) {
    Scenario s;
    const int64_t start = s.road() + 20;
    const int64_t answered = s.write(start, kFirstAnswer);
    if (lifecycle) {
      s.line(start + 5, "resign");
      s.line(start + 10, "activate");
    }
    s.line(answered + 30, "capture armed.png");
    const int64_t released = s.shoot(answered + 40);
    const int64_t next = s.write(released + 1, "10");
    if (lifecycle) {
      s.line(released + 3, "resign");
      s.line(released + 6, "activate");
      s.line(released + 12, "background");
      s.line(released + 16, "foreground");
      s.line(released + 17, "activate");
    }
    s.line(released + 20, "capture flight.png");
    s.line(next + 150, "capture rearmed.png");
    s.line(4200, "capture lost.png");
    s.line(4201, "quit");
    return s;
  };
  testing::CommandRun plain = play(level(false), "plain");
  ASSERT_EQ(plain.status, 0) << plain.out.substr(0, 4000);
  testing::CommandRun r = play(level(true), "lifecycle");
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000);
  EXPECT_EQ(unexpectedLines(r.out), "");
  EXPECT_TRUE(birdWaits(shot("armed.png", "lifecycle")));
  EXPECT_FALSE(birdWaits(shot("flight.png", "lifecycle")));
  EXPECT_TRUE(birdWaits(shot("rearmed.png", "plain")));
  EXPECT_TRUE(birdWaits(shot("rearmed.png", "lifecycle")));
  EXPECT_EQ(bytesOf(root / "lifecycle" / "lost.png"), bytesOf(root / "plain" / "lost.png"));
  // The lost panel: the restart arrow on the panel's cream face.
  EXPECT_EQ(shot("lost.png", "lifecycle").at(400, 250), 0xFFF8EEu);
}

// The lost panel (the first cart past the base, no bird shot) under a
// hundred taps off its restart button in one frame and the Escape key:
// nothing changes. The back button still leads out to the level
// selection, as on the road in.
TEST_F(GameLevelHostile, TouchesAndKeysOnThePanelChangeNothingAndTheBackButtonLeadsOut) {
  Scenario s;
  s.road();
  s.line(13, "capture levels.png");
  s.line(4200, "capture lost.png");
  for (int k = 0; k < 100; ++k) {
    const int x = 20 + (k * 97) % 1240, y = 150 + (k * 31) % 600;
    if (std::abs(x - kPanelRestart[0]) < 100 && std::abs(y - kPanelRestart[1]) < 100) continue;  // the arrow
    s.line(4210, "touch down 1 " + std::to_string(x) + " " + std::to_string(y));
    s.line(4210, "touch up 1 " + std::to_string(x) + " " + std::to_string(y));
  }
  s.line(4215, "key down 41");
  s.line(4215, "key up 41");
  s.line(4230, "capture tapped.png");
  s.tap(4240, kBack);
  s.line(4260, "capture out.png");
  s.line(4261, "quit");
  testing::CommandRun r = play(s);
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000);
  EXPECT_EQ(unexpectedLines(r.out), "");
  EXPECT_EQ(shot("lost.png").at(400, 250), 0xFFF8EEu);
  EXPECT_EQ(bytesOf(root / "cap" / "tapped.png"), bytesOf(root / "cap" / "lost.png"));
  EXPECT_EQ(bytesOf(root / "cap" / "out.png"), bytesOf(root / "cap" / "levels.png"));
}

// Waits until `file` exists (the run has reached the frame of that
// capture; the file may still be being written); false when the child
// ended first or 600 s passed.
bool reached(const standin::host::testing::Child& child, const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(file)) return true;
    if (!child.running()) return fs::exists(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The game's start on the data folder: the selection screen, then the
// Vora Ziza level selection of game button 1.
Scenario startScreens() {
  Scenario s;
  s.line(2, "capture selection.png");
  s.tap(3, kGameButton);
  s.tap(7, kVoraZiza);
  s.line(13, "capture levels.png");
  s.line(14, "quit");
  return s;
}

// Stars stored by an earlier start (the seeding document, as a level won
// would store them), then the game killed mid-level with SIGKILL once the
// bird flies (the frame seen through its capture), then a new start: it
// shows the stars as a start before the kill does, every store file whole
// (none set aside as damaged), and no line beyond the start-up's.
TEST_F(GameLevelHostile, AKillMidLevelLeavesTheStoreWholeAndTheStarsKept) {
  const fs::path seed = root / "seed";
  bundleWithDocument(seed, "tq.gamedocs.StarSeedDoc");
  Scenario quit;
  quit.line(2, "quit");
  testing::CommandRun seeded = play(quit, "seeding", seed, 120);
  ASSERT_TRUE(seeded.has("trace: seeded 2 1\n")) << seeded.out;
  // What a start shows before the kill, on a copy of the store.
  const fs::path kept = root / "kept";
  fs::copy(data, kept, fs::copy_options::recursive);
  testing::CommandRun before = play(startScreens(), "before");
  ASSERT_EQ(before.status, 0) << before.out;

  fs::remove_all(data);
  fs::copy(kept, data, fs::copy_options::recursive);
  Scenario level;
  const int64_t answered = level.write(level.road() + 20, kFirstAnswer);
  const int64_t released = level.shoot(answered + 40);
  level.line(released + 20, "capture flying.png");
  // Written once the frame above is written whole.
  level.line(released + 21, "capture reached.png");
  // Far beyond the kill: the run is never at its end when killed.
  level.line(released + 1000000, "quit");
  standin::host::testing::Child game = start(level, "level");
  ASSERT_TRUE(reached(game, root / "level" / "reached.png")) << slurpFile(root / "level.out");
  ASSERT_TRUE(game.running());
  ::kill(game.pid(), SIGKILL);
  game.wait(60);
  EXPECT_FALSE(birdWaits(shot("flying.png", "level")));
  // The frame log keeps the presents up to the kill, each line whole: the
  // last at least as late as the flying frame's (the world moves every
  // frame then, so each of those frames presents).
  const std::string frames = slurpFile(root / "level.frames");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), '\n');
  const size_t lastLine = frames.rfind('\n', frames.size() - 2);
  const long long lastPresent = std::stoll(frames.substr(lastLine == std::string::npos ? 0 : lastLine + 1));
  EXPECT_GE(lastPresent, (released + 20) * 1000000 / 60) << frames.substr(lastLine == std::string::npos ? 0 : lastLine);

  testing::CommandRun after = play(startScreens(), "after");
  ASSERT_EQ(after.status, 0) << after.out;
  EXPECT_EQ(unexpectedLines(after.out), "");
  for (const auto& [name, bytes] : store()) {
    EXPECT_EQ(name.find(".damaged"), std::string::npos) << name;
    EXPECT_GT(bytes.size(), 0u) << name;
  }
  for (const char* name : {"selection.png", "levels.png"})
    EXPECT_EQ(bytesOf(root / "after" / name), bytesOf(root / "before" / name)) << name;
  // The stars are there: the selection screen as reviewed over a store
  // holding them.
  GoldenImage selection;
  ASSERT_TRUE(readGoldenPng((root / "after" / "selection.png").string(), selection));
  checkGoldenImage(TQ_GAME_GOLDENS_DIR, "road_selection_1280x800_stars", selection);
}

// Quit asked again and again while the close writes the store (a second
// quit in the same frame, a third and the system's terminate in the next),
// mid-level: the run ends once, cleanly, the store as a single quit leaves
// it, and the next start finds it whole.
TEST_F(GameLevelHostile, QuitsDuringTheStoresFlushEndTheRunOnceAndKeepTheStoreWhole) {
  auto level = [&](bool hostile) {
    Scenario s;
    const int64_t answered = s.write(s.road() + 20, kFirstAnswer);
    const int64_t released = s.shoot(answered + 40);
    s.line(released + 10, "quit");
    if (hostile) {
      s.line(released + 10, "quit");
      s.line(released + 11, "quit");
      s.line(released + 11, "terminate");
    }
    return s;
  };
  testing::CommandRun once = play(level(false), "once");
  ASSERT_EQ(once.status, 0) << once.out;
  const auto single = store();
  ASSERT_FALSE(single.empty());
  fs::remove_all(data);
  testing::CommandRun r = play(level(true), "hostile");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(unexpectedLines(r.out), "");
  EXPECT_EQ(store(), single);
  testing::CommandRun next = play(startScreens(), "next");
  ASSERT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(unexpectedLines(next.out), "");
  EXPECT_FALSE(next.has("damaged")) << next.out;
}

// A copy of the bundle without its worker movie: the game says so once
// and plays on; a written answer brings no reply (no bird is armed), and
// the back button still leads out to the level selection.
TEST_F(GameLevelHostile, ABundleWithoutItsWorkerPlaysOnWithoutRepliesAndTheBackButtonLeadsOut) {
  const fs::path bundle = root / "bundle";
  fs::copy(TQ_GAME_BUNDLE, bundle, fs::copy_options::recursive);
  fs::remove(bundle / "workers" / "vecl.qpv");
  Scenario s;
  s.road();
  s.line(13, "capture levels.png");
  const int64_t answered = s.write(50, kFirstAnswer);
  s.line(answered + 60, "capture written.png");
  s.tap(answered + 70, kBack);
  s.line(answered + 90, "capture out.png");
  s.line(answered + 91, "quit");
  testing::CommandRun r = play(s, "cap", bundle);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(unexpectedLines(r.out),
            "trace: Main: the recognizer worker movie workers/vecl.qpv could not be read; playing without it: Error "
            "#2035: URL Not Found. URL: app:/workers/vecl.qpv\n");
  EXPECT_FALSE(birdWaits(shot("written.png")));
  EXPECT_EQ(bytesOf(root / "cap" / "out.png"), bytesOf(root / "cap" / "levels.png"));
}

// The resident memory (VmRSS) of a process, in KiB; 0 when unknown.
long residentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(status, l);)
    if (l.rfind("VmRSS:", 0) == 0) return std::atol(l.c_str() + 6);
  return 0;
}

// The level left by the back button and started again twenty times, each
// time answered and a bird shot: the resident memory after the twentieth
// start is within 10 % of that after the first (each read as the run
// reaches the start's capture).
TEST_F(GameLevelHostile, ResidentMemoryStaysFlatOverTwentyRestarts) {
  Scenario s;
  int64_t at = s.road();
  constexpr int kStarts = 21;  // the first start, then twenty restarts
  for (int n = 0; n < kStarts; ++n) {
    const int64_t answered = s.write(at + 20, kFirstAnswer);
    const int64_t released = s.shoot(answered + 40);
    s.line(released + 60, "capture start" + std::to_string(n) + ".png");
    s.tap(released + 70, kBack);
    s.tap(released + 80, kLevelOne);
    at = released + 81 + 30;
  }
  s.line(at + 1000000, "quit");
  standin::host::testing::Child game = start(s, "restarts");
  ASSERT_TRUE(reached(game, root / "restarts" / "start1.png")) << slurpFile(root / "restarts.out");
  const long first = residentKib(game.pid());
  ASSERT_TRUE(reached(game, root / "restarts" / ("start" + std::to_string(kStarts - 1) + ".png")))
      << slurpFile(root / "restarts.out");
  const long last = residentKib(game.pid());
  game.wait(0);
  EXPECT_EQ(unexpectedLines(slurpFile(root / "restarts.out")), "");
  ASSERT_GT(first, 0);
  EXPECT_LE(double(last), first * 1.1) << "first " << first << " KiB, last " << last << " KiB";
  std::printf("resident memory kib: after the first restart %ld, after the twentieth %ld\n", first, last);
}

}  // namespace
}  // namespace tq
