// The game's test documents through tq-play: a movie carrying the game
// library's stub and then the test library's, whose document class puts
// the shell's classes through their paths and traces what it sees. Each
// test compares those traces with what the classes are meant to do.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "font_writer.h"
#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "stroke_generator.h"
#include "game/testdocs/game_doc_movie.h"
#include "vm/exec/pc/record.h"


namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

using gamedocs_movie::textOf;

std::vector<uint8_t> gameDocMovie(const std::string& documentClass) {
  std::string error;
  std::vector<uint8_t> movie = gamedocs_movie::gameDocMovie(TQ_GAME_ASSETS_DIR, documentClass, &error);
  if (movie.empty()) ADD_FAILURE() << error;
  return movie;
}

class GameDocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    bundle = fs::temp_directory_path() / ("tq_game_docs_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  void TearDown() override {
    if (!std::getenv("TQ_GAME_DOCS_KEEP")) fs::remove_all(bundle);
  }

  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(bundle / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  struct Run {
    int status = -1;
    std::string out, err;
  };
  // tq-play headless on app:/<movie>, its data folder inside the bundle.
  // With a scenario, its input is played (tq-play --scenario); `options`
  // go to tq-play as they are.
  Run play(const std::string& movie, int frames = 3, const std::string& scenario = "",
           const std::string& options = "") {
    const fs::path out = bundle / "stdout.txt", err = bundle / "stderr.txt";
    std::string input;
    if (!scenario.empty()) {
      std::ofstream(bundle / "scenario.txt") << scenario;
      input = "--scenario '" + (bundle / "scenario.txt").string() + "' ";
    }
    std::string command = "cd '" + bundle.string() + "' && XDG_DATA_HOME='" + (bundle / "data").string() + "' '" +
                          TQ_PLAY_PATH + "' --headless --frames " + std::to_string(frames) + " " + input +
                          options + " app 'app:/" + movie + "' >'" + out.string() + "' 2>'" + err.string() + "'";
    int raw = std::system(command.c_str());
    Run r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    auto slurp = [](const fs::path& p) {
      std::ifstream in(p, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }
  // The trace lines of a run, without their prefix.
  static std::vector<std::string> traces(const std::string& out) {
    std::vector<std::string> lines;
    for (size_t at = out.find("trace: "); at != std::string::npos; at = out.find("trace: ", at + 1))
      lines.push_back(out.substr(at + 7, out.find('\n', at) - at - 7));
    return lines;
  }
  static std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }
  // The document class's movie played for three frames: it ends well and
  // traces exactly `want`.
  void expectDocTraces(const std::string& documentClass, const std::vector<std::string>& want) {
    put("app/game.qpv", gameDocMovie(documentClass));
    Run r = play("game.qpv");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(joined(traces(r.out)), joined(want)) << r.err;
  }

  fs::path bundle;
};

std::string n(uint32_t v) { return std::to_string(v); }

// The group operations of the static configuration: derived colours
// (offset before factor, clamped, truncated), the darkened side borders,
// apps 2 to 21 only, one game mode at a time with Vora Ziza alone hiding
// the common background, the option records counting past their last
// record, and the screenshot folder's default.
TEST_F(GameDocsTest, TheStaticConfigurationSetsItsGroupsAsItsRulesSay) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.SettingsDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> want = {
      "fonts MainAppFont MainAppFontRu",
      // 0xFFF8EE: (255-20)*1.1 = 258.5 -> 255, (248-20)*1.1 = 250.8 -> 250, (238-20)*1.1 = 239.8 -> 239.
      "aux " + n(0xFFFAEF),
      // 0x069BCD: 6*0.5 = 3, 155*2 = 310 -> 255, 205-300 < 0 -> 0.
      "aux down " + n(0x03FF00),
      "bundle true Main 30 -10 4 true -2",
      // Two thirds of 0x069BCD and of 0xFF6B6B, channel by channel.
      "side borders " + n(0x046788) + " " + n(0xAA4747),
      "colours " + n(0x102030) + " " + n(0x102030) + " " + n(0x405060) + " " + n(0x405060) + " " + n(0x405060) + " " +
          n(0x405060) + " " + n(0x405060) + " " + n(0x405060) + " " + n(0x708090) + " " + n(0x708090),
      "custom border true " + n(0xABCDEF),
      "sky true 0.5 0.25 2 1 10 -20 30 0",
      "main view true 1",
      "promo true " + n(0xFFA200),
      "bundle mode true 32",
      "app 1 Main 30",
      "app 21 true last 20 -5 3 0 false",
      "game type 18 11 true false true true",
      "start modes true false false false false false false true",
      "trainer false true false false false false false true",
      "vora ziza true false false false false false false false",
      "vivavor false false true false false false false true",
      "trick shot false false false true false false false true",
      "vir azid false false false false true false false true",
      "attack false false false false false true false true",
      "drag and drop false false false false false false true true",
      "type width kept 180",
      "widths 250 180",
      "cleared 0 0 false false true true 138 172 false false",
      // Only the first "%" takes the number.
      "ranges 2 up to 10 10 20 and % 20 32 true false false true",
      "more ranges 7 0.1 0 plain six 60",
      "null title caught TypeError: Error #1009: Cannot access a property or method of a null object reference.",
      "types 5 a d 24 true true false",
      "flags 2 true false true false 3 false true",
      "screenshots true app-storage:/App Screenshots/",
      "screenshots given /tmp/shots",
      "load worker caught Error: Error #2058: There was an error decompressing the data.",
      "done",
  };
  EXPECT_EQ(joined(traces(r.out)), joined(want)) << r.err;
}

// The files of the local store under the run's data folder, with their bytes.
std::map<std::string, std::string> storeFiles(const fs::path& data) {
  std::map<std::string, std::string> files;
  if (!fs::exists(data)) return files;
  for (const auto& e : fs::recursive_directory_iterator(data))
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      files[fs::relative(e.path(), data).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  return files;
}

// What a fresh progress model reads back: app 1, the US notation, no first
// times, range 3 (index 2) when ranges 1 and 2 are off, no stars, level 0
// open, the star level closed until 35 stars.
const std::vector<std::string> kFreshProgress = {
    "selected app 1",
    "notation 1 1",
    "first flags false false false",
    "choice 2 0",
    "stars 0 false",
    "level 0 0 1 0 0",
    "level 1 0 0 0 0",
    "level 14 1 0 0 35",
    "bundle totals 0 0",
    "done",
};

// First run: both objects get their keys and one flush each; the second
// run reads the same back and writes nothing, so the store's files keep
// their bytes and their times.
TEST_F(GameDocsTest, TheProgressModelStoresItsDefaultsOnceAndReadsThemBack) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.ProgressDoc"));
  Run first = play("game.qpv");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(joined(traces(first.out)), joined(kFreshProgress)) << first.err;
  auto stored = storeFiles(bundle / "data");
  ASSERT_EQ(stored.size(), 2u) << first.out;
  std::map<std::string, fs::file_time_type> times;
  for (const auto& [name, bytes] : stored) times[name] = fs::last_write_time(bundle / "data" / name);
  Run second = play("game.qpv");
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(joined(traces(second.out)), joined(kFreshProgress)) << second.err;
  EXPECT_EQ(storeFiles(bundle / "data"), stored);
  for (const auto& [name, when] : times) EXPECT_EQ(fs::last_write_time(bundle / "data" / name), when) << name;
}

// Stars per level and per storage suffix, over two runs: what the first
// run recorded is read back by the second.
TEST_F(GameDocsTest, LevelsEarnTheirStarsOncePerCompletionUpToTheirMost) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.LevelsDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(traces(r.out)), joined({
                                       "regular 3 3",
                                       "big star 1 4",
                                       "unknown type 0 4 true",
                                       "unlocked 1 0",
                                       "other choice 0 0",
                                       "suffix 3 0 0 false",
                                       "suffix totals 4 1 0",
                                       "suffix 3 reset 4 0 false",
                                       "random true true",
                                       "done",
                                   }))
      << r.err;
  // The next start reads suffix 0's stars back.
  put("app/game.qpv", gameDocMovie("tq.gamedocs.ProgressDoc"));
  Run again = play("game.qpv");
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  const std::vector<std::string> lines = traces(again.out);
  ASSERT_EQ(lines.size(), kFreshProgress.size()) << again.out;
  EXPECT_EQ(lines[8], "bundle totals 4 0");
}

// Damaged stored values (a million-element table, totals two thousand
// arrays deep, a range of 9, a type that is text, notations 7 and 0) each
// take their default with one line saying so, and the next start finds
// the defaults stored; a progress file cut in half is set aside by the
// store and the model starts fresh.
TEST_F(GameDocsTest, DamagedStoredProgressTakesItsDefaultsAndIsStoredAgain) {
  // Local shared objects belong to the movie's path: every document here
  // is written as the same file in turn.
  put("app/game.qpv", gameDocMovie("tq.gamedocs.DamageDoc"));
  Run damage = play("game.qpv");
  ASSERT_EQ(damage.status, 0) << damage.out << damage.err;
  EXPECT_EQ(joined(traces(damage.out)), "progress flush flushed\nconfig flush flushed\n");
  put("app/game.qpv", gameDocMovie("tq.gamedocs.ProgressDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> want = {
      // A fresh table comes with fresh totals: the deep ones are replaced
      // before they are read.
      "GameEngine: the stored gameProgress is unreadable; its default is stored",
      "GameEngine: the stored mathLocalization is unreadable; its default is stored",
      "GameEngine: the stored decimalLocalization is unreadable; its default is stored",
  };
  want.insert(want.end(), kFreshProgress.begin(), kFreshProgress.begin() + 3);
  want.push_back("GameEngine: the stored gameTaskRange is unreadable; its default is stored");
  want.push_back("GameEngine: the stored gameTaskType is unreadable; its default is stored");
  want.insert(want.end(), kFreshProgress.begin() + 3, kFreshProgress.end());
  EXPECT_EQ(joined(traces(r.out)), joined(want)) << r.err;
  Run again = play("game.qpv");
  EXPECT_EQ(joined(traces(again.out)), joined(kFreshProgress)) << again.err;

  // The progress file cut in half.
  for (const auto& [name, bytes] : storeFiles(bundle / "data"))
    if (name.find("appData") != std::string::npos) fs::resize_file(bundle / "data" / name, bytes.size() / 2);
  Run cut = play("game.qpv");
  ASSERT_EQ(cut.status, 0) << cut.out << cut.err;
  EXPECT_EQ(joined(traces(cut.out)), joined(kFreshProgress)) << cut.err;
}

// The addition practice app: its settings in their order (copies taking the
// colours just set), bundle mode outside a debugger, ten buttons with the
// suffixes 2n - 1, 2n, 2n + 19, 2n + 20 in English (the system language
// here), German when forced (over a forced Russian) and Russian when
// forced; button n chooses game type 30 and mode 107 + n, buttons 11 to 20
// nothing.
TEST_F(GameDocsTest, TheAppConfigurationWritesItsSettingsAndButtons) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.ConfigDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> want = {
      "switches true true false _30",
      "colours " + n(0xFFF8EE) + " " + n(0x0B8375) + " " + n(0xFF6F3C) + " " + n(0x0B8375) + " " + n(0xFF6F3C) + " " +
          n(0x0B8375) + " " + n(0x0B8375) + " " + n(0xFFF8EE) + " " + n(0x0B8375) + " " + n(0x0B8375),
      "auxiliary " + n(0x939393) + " " + n(0xFFDFD3) + " " + n(0xEDFFDA) + " true " + n(0x0B8375),
      "transforms 1.1 -85 -35 -107 1.3 -40 -10 -20",
      "others true " + n(0x939393) + " 8 " + n(0x07574E) + " false " + n(0xC43034),
      "config true 32 false false false",
  };
  const char* layout[] = {"layout v space 5",    "layout height 65",     "layout main width 700",
                          "layout side width 200", "layout title size 40", "layout star size 35"};
  for (const char* language : {"en", "de", "ru"}) {
    want.insert(want.end(), std::begin(layout), std::end(layout));
    for (int b = 1; b <= 10; ++b) {
      const std::string title = std::string(language) == "en"   ? "Adding " + std::to_string(b)
                                : std::string(language) == "de" ? std::to_string(b) + " addieren"
                                                                : "Сложение числа " + std::to_string(b);
      want.push_back("button " + title + " " + std::to_string(2 * b - 1) + " " + std::to_string(2 * b) + " " +
                     std::to_string(2 * b + 19) + " " + std::to_string(2 * b + 20) + " 0");
    }
  }
  want.push_back("chosen 30 110 false");
  want.push_back("buttons 11 and 20 1 0");
  want.push_back("done");
  EXPECT_EQ(joined(traces(r.out)), joined(want)) << r.err;
}

// Every row of the routing table reaches its generator: the game screen
// gets it, or (its family not built yet) making it raises the error that
// names it. A game type and mode with no generator (type 3, type 40's
// modes without three-numbers rules, an unknown type) clear the pair the
// game screen had, with one line naming them.
TEST_F(GameDocsTest, TheLoaderRoutesEveryGameTypeAndModeToItsGenerator) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.LoaderDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  struct Row {
    int type, mode;
    const char* generator;
  };
  const Row rows[] = {
      {1, 0, "SimleMathTaskManager"}, {1, 6, "SimleMathTaskManager"}, {17, 7, "KindergartenManager"},
      {17, 17, "KindergartenManager"}, {18, 17, "FirstGradeThreeOperandsManager"},
      {18, 118, "FirstGradeRelationManager"}, {18, 11, "FirstGradeManager"}, {19, 23, "FirstGradeRelationManager"},
      {19, 18, "FirstGradeManager"}, {20, 28, "SecondGradeThreeOperandsManager"},
      {20, 33, "SecondGradeThreeOperandsManager"}, {20, 26, "SecondGradeManager"},
      {21, 120, "SecondGradeBalanceEquationsManager"}, {21, 35, "SecondGradeManager"}, {22, 42, "SecondGradeManager"},
      {23, 51, "ThirdGradeThreeOperandsManager"}, {23, 52, "ThirdGradeThreeOperandsManager"},
      {23, 121, "ThirdGradeBalanceEquationsManager"}, {23, 119, "ThirdGradeBalanceEquationsManager"},
      {23, 49, "ThirdGradeManager"}, {24, 123, "ThirdGradeBalanceEquationsManager"},
      {24, 59, "ThirdGradeBalanceEquationsManager"}, {24, 55, "ThirdGradeManager"},
      {25, 67, "ThirdGradeThreeOperandsManager"}, {25, 60, "ThirdGradeManager"}, {26, 69, "ThirdGradeManager"},
      {27, 88, "ThirdGradeThreeOperandsManager"}, {27, 89, "NumbersToFractionsManager"},
      {27, 83, "ThirdGradeFractionsManager"}, {27, 84, "ThirdGradeFractionsManager"},
      {27, 85, "ThirdGradeSimpleFractionsManager"}, {27, 124, "FractionsToNumbersManager"},
      {27, 86, "ThirdGradeManager"}, {28, 97, "FourthGradeThreeOperandsManager"}, {28, 90, "FourthGradeManager"},
      {29, 98, "FirstGradeManager"}, {30, 108, "FirstGradeManager"}, {34, 125, "ThreeNumbersManager"},
      {35, 141, "FractionsWholeNumbersManager"}, {35, 132, "ThreeFractionsManager"},
      {36, 144, "ThirdGradeThreeOperandsManager"}, {36, 145, "NumbersToFractionsManager"},
      {36, 146, "FractionsToNumbersManager"}, {36, 147, "FractionsToNumbersManager"}, {36, 148, "NumNumManager"},
      {36, 149, "NumNumManager"}, {36, 203, "NumNumManager"}, {36, 142, "ThreeNumbersManager"},
      {37, 159, "FractionsToNumbersManager"}, {37, 158, "NumbersToFractionsManager"},
      {37, 150, "ThreeNumbersManager"}, {38, 160, "ThreeFractionsManager"},
      {39, 169, "FractionsWholeNumbersManager"}, {39, 171, "FractionsWholeNumbersManager"},
      {39, 174, "FractionsWholeNumbersManager"}, {39, 175, "FractionsWholeNumbersManager"},
      {39, 170, "ThreeFractionsManager"}, {40, 180, "ThreeNumbersManager"}, {40, 181, "ThreeNumbersManager"},
      {40, 183, "ThreeNumbersManager"}, {40, 184, "ThreeNumbersManager"},
      {41, 186, "ThirdGradeSimpleFractionsManager"}, {41, 192, "FractionsWholeNumbersManager"},
      {41, 194, "FractionsWholeNumbersManager"}, {41, 195, "FractionsToNumbersManager"},
      {41, 187, "ThreeFractionsManager"}, {42, 196, "ThreeNumbersManager"}, {42, 197, "ThreeNumbersManager"},
      {42, 198, "ThreeNumbersManager"}, {42, 199, "ThreeNumbersManager"},
      {42, 200, "FourthGradeThreeOperandsManager"}, {43, 215, "ThreeNumbersManager"},
  };
  const std::vector<std::string> lines = traces(r.out);
  size_t at = 0;
  for (const Row& row : rows) {
    const std::string head = "route " + std::to_string(row.type) + " " + std::to_string(row.mode) + " ";
    while (at < lines.size() && lines[at].rfind("route ", 0) != 0) ++at;
    ASSERT_LT(at, lines.size()) << head << "\n" << joined(lines);
    const std::string& line = lines[at++];
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    const bool made = line.find("[object " + std::string(row.generator) + "]") != std::string::npos ||
                      line.find("::" + std::string(row.generator) + "]") != std::string::npos;
    const bool named = line.find("::" + std::string(row.generator) + " ") != std::string::npos;
    EXPECT_TRUE(made || named) << line;
  }
  std::vector<std::string> tail(lines.begin() + at, lines.end());
  EXPECT_EQ(joined(tail), joined({
                              "GameManagerLoader: no task generator for game type 3 mode 0",
                              "cleared 3 0 true true",
                              "GameManagerLoader: no task generator for game type 40 mode 178",
                              "cleared 40 178 true true",
                              "GameManagerLoader: no task generator for game type 40 mode 185",
                              "cleared 40 185 true true",
                              "GameManagerLoader: no task generator for game type 99 mode 1",
                              "cleared 99 1 true true",
                              "done",
                          }));
}

// The screens the start-up makes are hidden until they activate, each then
// setting its view code; the selection screen registers the app
// configuration's storage rows; the game
// screen holds its bottom child; addStats sets the worker compression.
TEST_F(GameDocsTest, TheScreensKeepTheirBookkeeping) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.ViewsDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Rows 0 to 20 of seven suffixes: row 0 and the rows of no button all
  // zeros, row b the shipped 2b - 1, 2b, 2b + 19, 2b + 20 and the three
  // derived from the last two.
  std::string suffixes = "0,0,0,0,0,0,0";
  for (int b = 1; b <= 20; ++b) {
    suffixes += " ";
    if (b > 10) {
      suffixes += "0,0,0,0,0,0,0";
      continue;
    }
    for (int v : {2 * b - 1, 2 * b, 2 * b + 19, 2 * b + 20, 2 * b + 119, 2 * b + 120, 2 * b + 220})
      suffixes += std::to_string(v) + (v == 2 * b + 220 ? "" : ",");
  }
  EXPECT_EQ(joined(traces(r.out)), joined({
                                       "selection false " + suffixes,
                                       "selection active true 3",
                                       "info false",
                                       "info active true 1",
                                       "levels false lzma",
                                       "levels active true 0",
                                       "game false 41",
                                       "drag and drop false",
                                       "done",
                                   }))
      << r.err;
}

// The range and type option buttons: each row from its start, closing the
// gaps of the buttons not in use (a hidden range row lifts the type row to
// 600; column1X moves only the range row); the stored choice marked; a
// click through the display list stores, sounds and refreshes the level
// buttons once, on the chosen button (100 times) nothing; no listener
// before enabling, one after enabling twice, none after disabling; a
// redraw keeps the marks; a range and type out of bounds mark nothing. Each
// level selection screen refreshes its level buttons once as it is made.
TEST_F(GameDocsTest, OptionButtonsLayOutMarkTheChoiceAndStoreAClick) {
  expectDocTraces("tq.gamedocs.OptionsDoc", {
      "levels refreshed",
      "plain all 140,600,184.00 354,600,184.00 568,600,184.00 782,600,184.00 996,600,184.00 1210,600,184.00 | 140,700,184.00 354,700,184.00 568,700,184.00 782,700,184.00",
      "layout all 140,600,184.00 354,600,184.00 568,600,184.00 782,600,184.00 996,600,184.00 1210,600,184.00 | 140,700,152.20 322.2,700,152.20 504.4,700,152.20 686.55,700,188.20",
      "levels refreshed",
      "plain no first range - 140,600,184.00 354,600,184.00 568,600,184.00 782,600,184.00 996,600,184.00 | 140,700,188.20 358.2,700,188.20 576.4,700,188.20 794.55,700,188.20",
      "layout no first range - 140,600,184.00 354,600,184.00 568,600,184.00 782,600,184.00 996,600,184.00 | 140,700,152.20 322.2,700,152.20 504.4,700,152.20 686.55,700,188.20",
      "levels refreshed",
      "plain ranges hidden - - - - - - | 140,600,188.20 358.2,600,188.20 576.4,600,188.20 794.55,600,188.20",
      "layout ranges hidden - - - - - - | 140,600,152.20 322.2,600,152.20 504.4,600,152.20 686.55,600,188.20",
      "levels refreshed",
      "plain no second type 140,600,184.00 354,600,184.00 568,600,184.00 - - - | 140,700,188.20 - 358.2,700,188.20 576.4,700,188.20",
      "layout no second type 140,600,184.00 354,600,184.00 568,600,184.00 - - - | 140,700,152.20 - 322.2,700,152.20 504.4,700,188.20",
      "levels refreshed",
      "plain types hidden - 140,600,184.00 - 354,600,184.00 - 568,600,184.00 | - - - -",
      "layout types hidden - 140,600,184.00 - 354,600,184.00 - 568,600,184.00 | - - - -",
      "levels refreshed",
      "plain column 200 200,600,184.00 414,600,184.00 - - - - | 140,700,188.20 358.2,700,188.20 - -",
      "layout column 200 200,600,184.00 414,600,184.00 - - - - | 140,700,152.20 322.2,700,152.20 - -",
      "levels refreshed",
      "made eeeeee|eeee 10",
      "levels refreshed",
      "marked Aeeeee|Aeee",
      "not listening Aeeeee|Aeee 0",
      "click",
      "levels refreshed",
      "range 3 eeAeee|Aeee 2 0",
      "range 3 again eeAeee|Aeee 2",
      "click",
      "levels refreshed",
      "type 4 eeAeee|eeeA 2 3",
      "redrawn eeAeee|eeeA",
      "disabled eeAeee|eeeA 2",
      "levels refreshed",
      "out of bounds eeeeee|eeee",
      "done",
  });
}

// The level selection screen with bundle mode off and on: its children
// bottom to top (the back button centred in the first cell, the option
// buttons, the information button, the level containers, the star level
// last); level button N starts level N - 1 with one click sound, the task
// mode and type, 100 clicks on one button leaving once; the star level 14;
// the back key only in bundle mode, consumed, another key ignored; the
// information button by its rule; the locked looks after a reset; the
// drag-and-drop mode refused without its screen, without the generator
// with it.
TEST_F(GameDocsTest, TheLevelSelectionScreenLaysOutLaunchesAndGoesBack) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.LevelScreenDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string options =
      "BitmapButton@140,600 BitmapButton@354,600 BitmapButton@568,600 BitmapButton@782,600 BitmapButton@996,600 "
      "BitmapButton@1210,600 BitmapButton@140,700 BitmapButton@354,700 BitmapButton@568,700 BitmapButton@782,700 "
      "SimpleButton@1046,693";
  auto grid = [](int first) {
    std::string cells;
    for (int cell = first; cell < 15; ++cell)
      cells += " StartGameButton@" + std::to_string(140 + 216 * (cell % 5)) + "," + std::to_string(20 + 192 * (cell / 5));
    return cells;
  };
  std::vector<std::string> want;
  for (const std::string mode : {"plain", "bundle"}) {
    const bool bundle = mode == "bundle";
    want.push_back(mode + " made false " + (bundle ? "SimpleButton@160,40 " : "") + options + grid(bundle ? 1 : 0));
    // Levels 1 to 14 (13 in bundle mode), then the star level.
    std::vector<int> levels;
    for (int level = 0; level < (bundle ? 13 : 14); ++level) levels.push_back(level);
    levels.push_back(14);
    for (size_t i = 0; i < levels.size(); ++i)
      for (const std::string& line : {mode + " container " + std::to_string(i) + " 0 true", std::string("click"),
                                      std::string("start 109 2"), "game level " + std::to_string(levels[i]),
                                      mode + " left false"})
        want.push_back(line);
    for (const std::string& line : {
             mode + " info shown false",
         })
      want.push_back(line);
    if (bundle) want.push_back("click");
    for (const std::string& line : {
             mode + (bundle ? " back key true 3 false" : " back key false 0 true"),
             mode + " other key false 0 true",
             std::string("click"),
             mode + " info pressed 1 false",
             mode + " math switch true",
             mode + " a star true true",
             mode + " reset false",
             std::string("MainView: level 0 is for the drag-and-drop screen, which this game does not have; the level selection "
                         "screen stays"),
             mode + " no drag and drop screen 0 true",
             std::string("click"),
             std::string("drag and drop level 0"),
             std::string("click"),
         })
      want.push_back(line);
  }
  want.push_back("done");
  EXPECT_EQ(joined(traces(r.out)), joined(want)) << r.err;
}

// The selection screen's block through the layout operations. Sizes are
// measured: a 700 x 65 face with its border of 4 is 704 x 69. The shipped
// ten rows 5 apart, each face's title centred, the star 8 in from the
// bottom right corner and its count ("---" until the stars are read) 8 to
// its left; the stand-in document object has no frame size, so the block
// centres on (0, 0). A "Right" first at 19 + 7; a tall button then a short
// one, the next row below the tall one; double rows (the side button
// untitled, with the sling picture 200 high scaled to 53 on a 65 high
// button and kept on a 220 high one); dialog rows recording their seven
// suffixes; an explicit place, the next row below it; the twenty-first
// button and later refused with one line each, writing no row; the
// Russian format only for titles and only when forced.
TEST_F(GameDocsTest, SelectionScreenButtonsLayOutInRowsWithTheirFaces) {
  expectDocTraces("tq.gamedocs.SelectionLayoutDoc", {
      "shipped block 288,32.5 704x735",
      "shipped 0,0 704x69 | 0,74 704x69 | 0,148 704x69 | 0,222 704x69 | 0,296 704x69 | 0,370 704x69 | 0,444 704x69 | 0,518 704x69 | 0,592 704x69 | 0,666 704x69",
      "shipped up 'Adding 1'@261,9.25/40/MainAppFont star@656,21 '---'@606.2,18.65/35/MainAppFont",
      "shipped down 'Adding 1'@261,9.25/40/MainAppFont star@656,21 '---'@606.2,18.65/35/MainAppFont",
      "shipped rows 0,0,0,0,0,0,0 1,2,21,22,121,122,222 3,4,23,24,123,124,224 19,20,39,40,139,140,240 0,0,0,0,0,0,0 21",
      "right first 26,0 184x94",
      "tall short 0,0 1004x104 | 1023,0 184x54 | 0,124 1004x54",
      "double 0,0 1004x69 | 1023,0 184x69 | 0,74 1004x69 | 1023,74 184x69",
      "double main 'double'@443.9,9.25/40/MainAppFont star@956,21 '---'@900.8,15.75/40/MainAppFont",
      "double side ''@90,32.5/40/MainAppFont star@136,21 '---'@80.8,15.75/40/MainAppFont sling 31.8x53@6,6",
      "double side down ''@90,32.5/40/MainAppFont star@136,21 '---'@80.8,15.75/40/MainAppFont sling 31.8x53@6,6",
      "sling kept 'big'@469.1,86.75/40/MainAppFont star@956,176 '---'@900.8,170.75/40/MainAppFont sling 120x200@6,6",
      "dialog right 0,0 1004x94 | 1023,0 1004x94 | 50,600 304x84 | 0,704 1004x94",
      "dialog rows 1,2,21,22,121,122,222 3,4,23,24,123,124,224 0,0,0,0,0,0,0",
      "explicit 'e'@145.75,22.55/30/MainAppFont star@256,36 '---'@222.4,42.35/20/MainAppFont",
      "SelectionView: the block holds at most 20 game buttons; the button twenty-one is not added",
      "SelectionView: the block holds at most 20 game buttons; the button twenty-two is not added",
      "SelectionView: the block holds at most 20 game buttons; the button twenty-three is not added",
      "full 20 5,6,7,8,107,108,208 21",
      "forced russian 'ru'@479.1,21.75/40/MainAppFontRu star@956,46 '---'@900.8,40.75/40/MainAppFont",
      "latin 'en'@475,21.75/40/MainAppFont star@956,46 '---'@900.8,40.75/40/MainAppFont",
      "done",
  });
}

// The selection screen over a progress model: the block, the overlay
// (1880 x 1000 from (-300, -100), black at alpha 0x80) and the dialog; made
// hidden and deaf; activated, view 3 with every count "0" and no sound;
// the totals of game button 1 summed over its seven suffixes (1, 21, 122,
// 222) and read only on activation, again after a reset of one suffix;
// 100 clicks on button 7 open the dialog once, with one click sound, over
// the overlay, the game buttons disabled; closing sounds nothing; with two
// force flags Vivavor wins and 100 clicks on button 3 hand over once with
// suffix 25, the rendering scale reset, the level selection screen shown.
TEST_F(GameDocsTest, TheSelectionScreenShowsStarsOpensTheDialogAndHandsOver) {
  expectDocTraces("tq.gamedocs.SelectionScreenDoc", {
      "children 3 -300,-100 1880x1000 2147483648",
      "made false false false true true 0",
      "made counts --- ---",
      "active true false false true true 3",
      "no stars 0 0 0",
      // Its right edge 8 units left of the star (at 656), whatever the text.
      "count placed 621.75,18.65 26.25x44.7",
      "totals 1 1 1 2 1",
      "before activation 0",
      "stars 5 5 1 0",
      "after a reset 3 3",
      "click",
      "dialog true true true false false 3",
      "closed true false false true true 3",
      "config button 3",
      "click",
      "forced false false false false false 0",
      "forced to 25 true false 1 true",
      "click",
      "SelectionView: game button 1 has no progress record of its own; its click opens nothing",
      "SelectionView: game button 1 has no progress record of its own; its click opens nothing",
      "no row true 7 false 3",
      "done",
  });
}

// A game button whose storage row the layout never filled would hand over
// with suffix 0, the progress record of no button, mixing its stars with
// every other such button's: its click traces one line and opens nothing,
// with a force flag set and without.
TEST_F(GameDocsTest, AGameButtonWithoutAStorageRowOfItsOwnOpensNothing) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.SelectionScreenDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> seen = traces(r.out);
  const std::string refusal =
      "SelectionView: game button 1 has no progress record of its own; its click opens nothing";
  EXPECT_EQ(std::count(seen.begin(), seen.end(), refusal), 2) << r.out;
  // Still shown, the stored suffix untouched, no dialog, still view 3.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "no row true 7 false 3"), seen.end()) << r.out;
}

// The game mode dialog: the star texts "---" before the first opening;
// the grids (panel 1100 x 700 with its outline of 5 for five modes or
// more, 477 up to four; columns at 135.5 and 565.5, rows at 26, 243, 460;
// one or two buttons centred vertically, an odd last one horizontally;
// Drag and Drop offered only with its screen; seven modes a fourth row,
// the panel 217 higher, the seventh centred in it); opened for button 2
// and then button 1, every mode's stars by its column; the back key
// consumed and closing with one click only while open, another key
// ignored; the close button; Trainer handing over with column 0 once for
// 100 clicks, the mode set and the scale reset, no button or key heard
// after; the level selection screen's back key returning; Drag and Drop
// with column 6.
TEST_F(GameDocsTest, TheGameModeDialogLaysOutItsModesAndHandsOverByColumn) {
  expectDocTraces("tq.gamedocs.ModeDialogDoc", {
      "fresh stars ---,---,---,---,---,---,---,---,---,---,---,---,---,---",
      "shipped 0,0 1105x705 1013,6 80x80 trainer@135.5,26 voraziza@565.5,26 vivavor@135.5,243 trickshot@565.5,243 virazid@135.5,460 mathattack@565.5,460",
      "no dnd screen 0,0 1105x705 1013,6 80x80 trainer@135.5,26 voraziza@565.5,26 vivavor@135.5,243 trickshot@565.5,243 virazid@135.5,460 mathattack@565.5,460",
      "no dnd modes 0,0 1105x705 1013,6 80x80 trainer@135.5,26 voraziza@565.5,26 vivavor@135.5,243 trickshot@565.5,243 virazid@135.5,460 mathattack@565.5,460",
      "one 0,0 1105x482 1013,6 80x80 vivavor@350.5,139",
      "two 0,0 1105x482 1013,6 80x80 trainer@135.5,139 mathattack@565.5,139",
      "three 0,0 1105x482 1013,6 80x80 trainer@135.5,26 voraziza@565.5,26 vivavor@350.5,243",
      "four 0,0 1105x482 1013,6 80x80 trainer@135.5,26 voraziza@565.5,26 vivavor@135.5,243 trickshot@565.5,243",
      "five 0,0 1105x705 1013,6 80x80 trainer@135.5,26 voraziza@565.5,26 vivavor@135.5,243 trickshot@565.5,243 virazid@350.5,460",
      "seven 0,0 1105x922 1013,6 80x80 dnd@135.5,26 trainer@565.5,26 voraziza@135.5,243 vivavor@565.5,243 trickshot@135.5,460 virazid@565.5,460 mathattack@350.5,677",
      "switch plain 0 0,0 1105x705 trainer@135.5,26 voraziza@565.5,26 vivavor@135.5,243 trickshot@565.5,243 virazid@135.5,460 mathattack@565.5,460",
      "switch to dnd -61 0,0 1105x922 dnd@135.5,26 trainer@565.5,26 voraziza@135.5,243 vivavor@565.5,243 trickshot@135.5,460 virazid@565.5,460 mathattack@350.5,677",
      "switch back 47.5 0,0 1105x705 trainer@135.5,26 voraziza@565.5,26 vivavor@135.5,243 trickshot@565.5,243 virazid@135.5,460 mathattack@565.5,460",
      "described false,false,true,true",
      "click",
      "button 2 1,1,0,0,0,0,0,0,0,0,0,0,0,0 trainer@135.5,26 voraziza@565.5,26 vivavor@135.5,243 trickshot@565.5,243 virazid@135.5,460 mathattack@565.5,460",
      "click",
      "back key true false true true",
      "back key closed false",
      "click",
      "button 1 0,0,1,1,0,0,1,1,1,1,0,0,0,0",
      "other key false true",
      "click",
      "closed false true",
      "click",
      "config button 1",
      "click",
      "trainer 1 true true 1 false false 0",
      "after the choice 1 0",
      "click",
      "back to selection true 3 true",
      "click",
      "seven open dnd@135.5,26 trainer@565.5,26 voraziza@135.5,243 vivavor@565.5,243 trickshot@135.5,460 virazid@565.5,460 mathattack@350.5,677",
      "config button 2",
      "click",
      "drag and drop 224 true false 0",
      "click",
      "done",
  });
}

// The task modes' option buttons after a game choice's reset, as the mode
// table gives them: all six ranges and four types without titles (0),
// range 1 left out (2, 3), a range width with no range and type set A at
// the reset type width (11), five digits at scale 0.7 (58), the game
// buttons' "1 ... %" pair (108 to 117), five ranges at width 160 (120),
// decimal titles at width 260 (145), set F with its own width (86); a
// mode without a row, a negative one, another game type and the flags
// reach only the activation. The generators are not built, so loading
// one raises 1001 after the settings are written; a type without a
// generator traces that line.
TEST_F(GameDocsTest, ATaskModeChoosesItsOptionButtonsFromTheModeTable) {
  expectDocTraces("tq.gamedocs.ModesDoc", {
      "mode 30 0 scale 1 ranges 138 6 false false 1:null@NaN=0 2:null@NaN=0 3:null@NaN=0 4:null@NaN=0 5:null@NaN=0 6:null@NaN=0 types 172 4 false false 1:null@NaN 2:null@NaN 3:null@NaN 4:null@NaN active 30 0 false false false false",
      "mode 30 2 scale 1 ranges 138 5 false false 2:null@NaN=0 3:null@NaN=0 4:null@NaN=0 5:null@NaN=0 6:null@NaN=0 types 172 4 false false 1:null@NaN 2:null@NaN 3:null@NaN 4:null@NaN active 30 2 false false false false",
      "mode 30 3 scale 1 ranges 138 5 false false 2:null@NaN=0 3:null@NaN=0 4:null@NaN=0 5:null@NaN=0 6:null@NaN=0 types 172 4 false false 1:null@NaN 2:null@NaN 3:null@NaN 4:null@NaN active 30 3 false false false false",
      "mode 30 11 scale 1 ranges 180 0 false true types 172 4 true false 1:1+2=?@45 2:1+?=3@45 3:?+1=3@45 4:?+?=?@45 active 30 11 false false false false",
      "mode 30 58 scale 0.7 ranges 180 4 true false 1:5000@40=5000 2:9999@40=9999 3:50000@40=50000 4:99999@40=99999 types 172 0 false true active 30 58 false false false false",
      "mode 30 108 scale 1 ranges 180 2 true false 1:1 ... 10@45=10 2:1 ... 20@45=20 types 172 0 false true active 30 108 false false false false",
      "mode 30 117 scale 1 ranges 180 2 true false 1:1 ... 10@45=10 2:1 ... 20@45=20 types 172 0 false true active 30 117 false false false false",
      "mode 30 120 scale 0.8 ranges 160 5 true false 1:10@40=10 2:20@40=20 3:30@40=30 4:50@40=50 5:99@40=99 types 172 0 false true active 30 120 false false false false",
      "mode 30 145 scale 0.7 ranges 260 2 true false 1:0,01 ... 9,99@40=10 2:0,001 ... 99,999@40=20 types 172 0 false true active 30 145 false false false false",
      "mode 30 86 scale 0.65 ranges 240 3 true false 1:0,1 ... 9,9@40=10 2:0,01 ... 9,99@40=20 3:0,001 ... 9,999@40=30 types 172 4 true false 1:1,1+2,2=?@42 2:1,1+?=3,3@42 3:?+2,2=3,3@42 4:?+?=?@42 active 30 86 false false false false",
      "mode 30 4 scale 1 ranges 138 0 false true types 172 0 false true active 30 4 false false false false",
      "mode 30 999 scale 1 ranges 138 0 false true types 172 0 false true active 30 999 false false false false",
      "mode 30 -1 scale 1 ranges 138 0 false true types 172 0 false true active 30 -1 false false false false",
      "mode 17 108 scale 1 ranges 180 2 true false 1:1 ... 10@45=10 2:1 ... 20@45=20 types 172 0 false true active 17 108 false false false false",
      "mode 30 108 scale 1 ranges 180 2 true false 1:1 ... 10@45=10 2:1 ... 20@45=20 types 172 0 false true active 30 108 true false true true",
      "done",
  });
}

// The option button texts of the modes that switch buttons on without
// titles: plain type texts centred, by the sign notation (0 and 3 as 2);
// the multiplication dot a narrow dash over a space; the rows that share
// texts; out-of-range numbers (the fourth text, or nothing); the range
// limits; fractions and mixed numbers placed part by part; a fraction
// mode's range without a row draws nothing; the word fallbacks.
TEST_F(GameDocsTest, OptionButtonTextsFollowTheModeTheNumberAndTheNotation) {
  expectDocTraces("tq.gamedocs.ButtonTextsDoc", {
      "t 0 2 1 '1+?=3'@-14.3,5.1/60x1",
      "t 2 1 2 '2 3=?'@1.3,5.1/60x1 '-'@58.0,-18.0/74x0.30999755859375",
      "t 2 1 1 '2\u00D73=?'@-14.3,5.1/60x1",
      "t 2 1 0 '2 3=?'@1.3,5.1/60x1 '-'@58.0,-18.0/74x0.30999755859375",
      "t 2 1 3 '2 3=?'@1.3,5.1/60x1 '-'@58.0,-18.0/74x0.30999755859375",
      "t 3 1 1 '6\u00F73=?'@11.8,13.8/45x1",
      "t 125 1 1 '6\u00F73=?'@11.8,13.8/45x1",
      "t 125 1 2 '6:3=?'@23.0,13.8/45x1",
      "t 176 2 2 'a:?=c'@25.5,13.8/45x1",
      "t 193 2 2 'a:?=c'@25.5,13.8/45x1",
      "t 170 1 2 'a b=?'@24.0,13.8/45x1 '-'@69.0,6.0/45x0.4199981689453125",
      "t 191 1 2 'a b=?'@24.0,13.8/45x1 '-'@69.0,6.0/45x0.4199981689453125",
      "t 91 7 2 '? ?=?'@28.2,13.8/45x1 '-'@65.0,6.0/45x0.4199981689453125",
      "t 0 7 1 nothing",
      "t 2 5 2 nothing",
      "t 42 3 1 'Type 3'@4.9,10.9/50x1",
      "r 2 1 1 '10'@51.9,5.1/60x1",
      "r 0 6 1 '1000'@13.7,5.1/60x1",
      "r 0 7 1 nothing",
      "r 186 4 1 '1'@34.0,-16.0/44x1 '-'@-11.0,1.0/44x6 '100'@13.0,22.0/44x1 '...'@73.0,-9.0/44x1 '99'@113.0,-16.0/44x1 '-'@83.0,1.0/44x6 '100'@108.0,22.0/44x1",
      "r 190 3 1 '1'@39.0,-16.0/44x1 '-'@10.0,1.0/44x4.1999969482421875 '50'@26.0,22.0/44x1 '...'@73.0,-9.0/44x1 '49'@106.0,4.0/44x1 '49'@149.0,-16.0/44x1 '-'@134.0,1.0/44x4.1999969482421875 '50'@150.0,22.0/44x1",
      "r 170 3 1 nothing",
      "r 83 5 1 nothing",
      "r 42 6 1 'Range 6'@7.2,16.8/40x1",
      "done",
  });
}

// The shared drawing: at most two commas become points, only in point
// notation with the decimal switch shown; a label is as wide drawn as
// measured; automatic width is the title's width plus twice the side
// space, otherwise the set width; state 2 alone draws the down colours
// (fill and border); top pictures centred and offset, sharing the pixels;
// recolouring keeps every pixel's alpha.
TEST_F(GameDocsTest, TheSharedDrawingLaysOutButtonsLabelsAndPictures) {
  expectDocTraces("tq.gamedocs.DrawDoc", {
      "title plain 1,5 to 2,5 or 3,5",
      "title point 1.5 to 2.5 or 3,5",
      "title comma 1,5 to 2,5 or 3,5",
      "label true true 3 4 false true",
      "auto width true 1 true",
      "fixed width 172 true true",
      "fills " + n(0x069BCD) + " " + n(0xFF6B6B) + " " + n(0x069BCD) + " 0",
      "borders " + n(0x123456) + " " + n(0x654321),
      "format 40 " + n(0xFFF8EE),
      // (100 - 41) / 2 = 29.5 -> 29, (60 - 21) / 2 = 19.5 -> 19.
      "layered 2 29 19 true true",
      "two layered 3 34 16 35 27",
      "recoloured " + n(0xFF00FF00) + " 0 128",
      "done",
  });
}

// The start-up on tq-play's 1280 x 800 stage in English: scale 1 and no
// offsets, US signs and the decimal point, the selection screen first (the
// app is in bundle mode), the colour layer shown for want of a custom
// background, the configuration stored; no worker movie: one line says the
// game plays without the recognizer. A notation the device stored wins
// over the language's.
TEST_F(GameDocsTest, TheStartUpFitsConfiguresAndShowsTheSelectionScreen) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.ShellDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> start = {
      "fit 1 0 0 0 0",
      "notation 1 1",
      // The view code of the selection screen; the level selection hidden;
      // the colour, sky and ground layers and four screens.
      "first screen 3 true false 7",
      "stored 1 1 1",
      "layers true true 1880 true",
      "done",
  };
  std::vector<std::string> want = start;
  want.push_back("Main: the recognizer worker movie workers/vecl.qpv could not be read; playing without it: "
                 "Error #2035: URL Not Found. URL: app:/workers/vecl.qpv");
  EXPECT_EQ(joined(traces(r.out)), joined(want)) << r.err;

  put("app/game.qpv", gameDocMovie("tq.gamedocs.NotationDoc"));
  Run stored = play("game.qpv");
  EXPECT_EQ(joined(traces(stored.out)), "notation stored flushed\n") << stored.err;
  put("app/game.qpv", gameDocMovie("tq.gamedocs.ShellDoc"));
  Run again = play("game.qpv");
  std::vector<std::string> lines = traces(again.out);
  ASSERT_GE(lines.size(), 4u) << again.out;
  EXPECT_EQ(lines[1], "notation 2 2");
  EXPECT_EQ(lines[3], "stored 1 2 2");
}

// With a worker movie beside the game, the start-up loads it, makes the
// worker and publishes both channels to it; the worker's reply is taken
// and dropped without error.
TEST_F(GameDocsTest, TheStartUpConnectsTheRecognizerWorker) {
  fs::create_directories(bundle / "app" / "workers");
  put("app/workers/vecl.qpv", gameDocMovie("tq.gamedocs.WorkerDoc"));
  put("app/game.qpv", gameDocMovie("tq.gamedocs.ShellDoc"));
  Run r = play("game.qpv", 10);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> lines = traces(r.out);
  std::string all = joined(lines);
  EXPECT_NE(all.find("worker channels true true\n"), std::string::npos) << all << r.err;
  EXPECT_EQ(all.find("could not be read"), std::string::npos) << all;
  EXPECT_EQ(all.find("Error"), std::string::npos) << all << r.err;
}

// The progress bar: one grey mark per task centred on the design width
// (ten of the 24-pixel mark pictures 15 apart: 375 wide, at 640 - 187.5;
// thirty: 1155 wide, at 62.5, inside the width), green one by one,
// complete after the last; a second start is all grey again; past its 30
// marks nothing changes and nothing fails.
TEST_F(GameDocsTest, TheProgressBarTurnsItsMarksGreenUpToItsLast) {
  expectDocTraces("tq.gamedocs.WidgetsDoc", {
      "ten 20 0 452.5 false",
      "nine answered 20 9 452.5 false",
      "ten answered 20 10 452.5 true",
      "again 20 0 452.5 false",
      "forty 60 30 62.5 false",
      "done",
  });
}

// A value after another takes the pictures it shares with the last one
// again (the same objects, placed and smoothed anew, whatever was done to
// them), makes those of another colour, keeps them over a clear, and never
// takes back a picture someone put elsewhere.
TEST_F(GameDocsTest, TheOperandTakesItsPicturesAgainForTheNextValue) {
  expectDocTraces("tq.gamedocs.OperandReuseDoc", {
      "swapped Img2 Img1",
      "same pictures true true 0 0 true",
      "red Img2W Img1W",
      "red made false",
      "after clear true true",
      "one again Img1",
      "elsewhere false true",
      "many Img2W Img6W Img1W Img7W Img3W Img8W",
      "done",
  });
}

// The operand widget, picture by picture (each named by its asset's
// constant), each at the previous one's right edge:
// a lone question mark takes no sign or separator; question parts stay
// plain in colour; brackets with and without the plus sign; zero and six
// digits; the separator's zeros before and after; the notations' signs
// and separators; recolouring the last value, also after clear; the
// decimal numbers of the worked results and 0.1 + 0.2; past six digits
// (and the least int) nothing changes; a reduced scale halves the width.
// Then the picture holder, centred and offset or left as it is.
TEST_F(GameDocsTest, TheOperandDrawsValuesPictureByPicture) {
  expectDocTraces("tq.gamedocs.OperandDoc", {
      "new true 0",
      "lone question ImgQuestion",
      "green with question Img3R ImgQuestion",
      "bracketed negative ImgBracketLeft ImgMinus Img5 ImgBracketRight",
      "bracketed with sign ImgBracketLeft ImgPlus Img5 ImgBracketRight",
      "bracketed ImgBracketLeft Img5 ImgBracketRight",
      "zero Img0",
      "six digits Img9 Img9 Img9 Img9 Img9 Img9",
      "comma after Img7 ImgDot Img0",
      "comma before Img0 ImgDot Img5",
      "zero shift Img0 Img5",
      "times us ImgMultiplyEN",
      "divide us ImgDivideEN",
      "times eu ImgMultiply",
      "comma eu Img0 ImgComma Img5",
      "red Img1W Img2W",
      "red colour 2 false",
      "normal again Img1 Img2",
      "normal colour 1",
      "green again Img1R Img2R",
      "cleared 0 true 0",
      "red after clear Img1W Img2W",
      "float Img1 Img2 ImgDot Img5",
      "float Img0 ImgDot Img5",
      "float Img0 ImgDot Img0 Img5",
      "float Img3",
      "float Img0 ImgDot Img3",
      "float red negative ImgMinusRed Img0W ImgDotRed Img5W",
      "seven digits Img4 Img2",
      "least int Img4 Img2",
      "reduced 60 0.5",
      // A 40 x 30 picture centred, 10 lower.
      "held 1 -20 -5 true",
      "held plain 0 0 false",
      "done",
  });
}

// Every constant of the asset table, through the asset build the bundle
// embeds: a picture constructs a bitmap of its listed size, a sound a
// sound as long as its samples at 22,050 Hz, the data a byte array of the
// packed worker's length; each construction is a new object, and a pixel
// written into one picture leaves its twin's as it was. A table instance
// binds its fonts without error.
TEST_F(GameDocsTest, AllAssetsConstructWithTheirKindAndSize) {
  const fs::path assets = TQ_GAME_ASSETS_DIR;
  // What each constant should give, from the committed list and the build.
  std::map<std::string, std::string> sizeOfId;  // movie id -> "W H", samples or bytes
  std::map<std::string, std::string> classOfId;
  std::istringstream built(textOf(assets / "assets.txt"));
  for (std::string line; std::getline(built, line);) {
    std::istringstream w(line);
    std::string word, id, rest;
    w >> word >> id;
    if (word == "symbol") {
      w >> rest;
      classOfId[id] = rest.substr(std::string("AssetFactory_").size());
    } else if (word == "sound") {
      while (w >> rest && rest != "samples") {
      }
      w >> sizeOfId[id];
    } else if (word == "binary") {
      w >> rest >> rest;
      sizeOfId[id] = std::to_string(fs::file_size(assets / rest));
    }
  }
  std::map<std::string, std::string> builtSize;
  for (const auto& [id, constant] : classOfId)
    if (sizeOfId.count(id)) builtSize[constant] = sizeOfId[id];
  std::vector<std::string> want;
  std::istringstream listed(textOf(fs::path(TQ_GAME_ASSETS_LIST)));
  for (std::string line; std::getline(listed, line);) {
    std::istringstream w(line);
    std::string kind, constant, name, width, height;
    w >> kind >> constant >> name >> width >> height;
    // The notepad's button pictures belong to its class, not to the table.
    if (constant.find("Notepad") != std::string::npos) continue;
    if (kind == "picture") {
      want.push_back("asset " + constant + " glint.display::Bitmap " + width + " " + height + " true true");
    } else if (kind == "sound") {
      ASSERT_TRUE(builtSize.count(constant)) << constant;
      char ms[32];
      std::snprintf(ms, sizeof ms, "%.17g", std::stod(builtSize[constant]) / 22.05);
      want.push_back("asset " + constant + " glint.media::Sound " + ms + " true");
    } else if (kind == "data") {
      ASSERT_TRUE(builtSize.count(constant)) << constant;
      want.push_back("asset " + constant + " glint.utils::ByteArray " + builtSize[constant] + " true");
    }
  }
  ASSERT_EQ(want.size(), 247u);
  want.push_back("table made");

  put("app/game.qpv", gameDocMovie("tq.gamedocs.AssetsDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> seen = traces(r.out);
  // A sound's length is a Number: compared to the millisecond's hundredth.
  ASSERT_EQ(seen.size(), want.size()) << r.out << r.err;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i].find(" glint.media::Sound ") == std::string::npos) {
      EXPECT_EQ(seen[i], want[i]);
      continue;
    }
    std::istringstream a(seen[i]), b(want[i]);
    std::string wa, wb, ca, cb, ka, kb, da, db;
    double la = 0, lb = 0;
    a >> wa >> ca >> ka >> la >> da;
    b >> wb >> cb >> kb >> lb >> db;
    EXPECT_EQ(ca + " " + ka + " " + da, cb + " " + kb + " " + db) << seen[i];
    EXPECT_NEAR(la, lb, 0.01) << seen[i];
  }
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
}


// The stroke recorders on a table of stroke scripts (each case on a fresh
// recorder over a board and a screen that trace what they are asked):
// taps, box edges, areas opened during a stroke and sorted at its end,
// merges keeping the strokes' order, the 800-pixel line, sweeps past the
// extents, crossings-out with and without neighbours, and the ninth area
// hiding every box. FractionRAM answers exactly as RAM does. Then 3,000
// seeded random strokes on each, checked between strokes: every area has
// strokes of two or more points, its box covers them padded by 12, the list
// is sorted, sprite slots are 0-7 or 999, at most eight boxes show.
TEST_F(GameDocsTest, TheRecordersGroupStrokesIntoAreasAsTheirScriptsSay) {
  const std::vector<std::string> ram = {
      "RAM tap false n=0 boxes 0",
      "RAM mark true n=1 88:88:122:132:0:1:4:100 boxes 1",
      "RAM edge true n=1 88:88:122:132:0:1:4:100 boxes 1",
      "RAM edge true n=1 88:88:142:152:0:2:8:100/122 boxes 1",
      "RAM edge true n=2 88:88:142:152:0:2:8:100/122 110.5:28:135:62:1:1:4:122.5 boxes 2",
      "RAM opened true n=1 288:88:322:132:0:1:4:300 boxes 1",
      "RAM opened during n=2 288:88:322:132:0:1:4:300 88:88:122:132:999:0:0: boxes 1",
      "RAM opened true n=2 88:88:132:142:1:1:6:100 288:88:322:132:0:1:4:300 boxes 2",
      "RAM merge true n=1 88:88:122:122:0:1:4:100 boxes 1",
      "RAM merge true n=2 88:88:122:122:0:1:4:100 288:288:322:332:1:1:4:300 boxes 2",
      "RAM merge true n=3 88:88:122:122:0:1:4:100 288:288:322:332:1:1:4:300 488:88:522:122:2:1:4:500 boxes 3",
      "RAM merge during n=2 88:88:122:122:999:2:8:100/500 288:288:322:332:1:1:4:300 boxes 1",
      "RAM merge true n=2 78:88:522:122:3:3:18:100/500/500 288:288:322:332:1:1:4:300 boxes 2",
      "RAM long true n=1 88:588:888:612:0:1:10:100 boxes 1",
      "screen reset button off",
      "task hide incorrect answer",
      "board reset",
      "RAM long false n=0 boxes 0",
      "RAM sweep true n=1 188:88:222:122:0:1:4:200 boxes 1",
      "RAM sweep true n=2 188:88:222:122:0:1:4:200 388:88:422:122:1:1:4:400 boxes 2",
      "screen reset button off",
      "task hide incorrect answer",
      "board reset",
      "RAM sweep false n=0 boxes 0",
      "RAM cross sole true n=1 188:168:212:232:0:1:4:200 boxes 1",
      "screen reset button off",
      "task hide incorrect answer",
      "board reset",
      "RAM cross sole false n=0 boxes 0",
      "RAM cross last true n=1 188:168:212:232:0:1:4:200 boxes 1",
      "RAM cross last true n=2 188:168:212:232:0:1:4:200 388:168:412:232:1:1:4:400 boxes 2",
      "board clear 358 138 84 124",
      "RAM cross last true n=1 188:168:212:232:0:1:4:200 boxes 1",
      "board clear 158 138 84 124",
      "screen reset button off",
      "task hide incorrect answer",
      "RAM cross last false n=0 boxes 0",
      "RAM cross beside true n=1 188:168:212:232:0:1:4:200 boxes 1",
      "RAM cross beside true n=2 188:168:212:232:0:1:4:200 248:208:272:242:1:1:4:260 boxes 2",
      "board clear 248 143 14 65",
      "board clear 248 242 14 25",
      "board clear 158 138 90 134",
      "SPECIAL CLEAR",
      "RAM cross beside true n=1 248:208:272:242:1:1:4:260 boxes 1",
      "RAM cross above true n=1 188:168:212:232:0:1:4:200 boxes 1",
      "RAM cross above true n=2 188:168:212:232:0:1:4:200 248:288:272:412:1:1:4:260 boxes 2",
      "board clear 158 138 109 134",
      "RAM cross above true n=1 248:288:272:412:1:1:4:260 boxes 1",
      "RAM cross short true n=1 188:168:212:232:0:1:4:200 boxes 1",
      "RAM cross short true n=2 188:168:212:232:0:1:4:200 388:168:412:232:1:1:4:400 boxes 2",
      "RAM cross short true n=2 158:138:215:272:2:2:12:200/170 388:168:412:232:1:1:4:400 boxes 2",
      "RAM nine true n=1 38:88:67:122:0:1:4:50 boxes 1",
      "RAM nine true n=2 38:88:67:122:0:1:4:50 138:88:167:122:1:1:4:150 boxes 2",
      "RAM nine true n=3 38:88:67:122:0:1:4:50 138:88:167:122:1:1:4:150 238:88:267:122:2:1:4:250 boxes 3",
      "RAM nine true n=4 38:88:67:122:0:1:4:50 138:88:167:122:1:1:4:150 238:88:267:122:2:1:4:250 338:88:367:122:3:1:4:350 boxes 4",
      "RAM nine true n=5 38:88:67:122:0:1:4:50 138:88:167:122:1:1:4:150 238:88:267:122:2:1:4:250 338:88:367:122:3:1:4:350 438:88:467:122:4:1:4:450 boxes 5",
      "RAM nine true n=6 38:88:67:122:0:1:4:50 138:88:167:122:1:1:4:150 238:88:267:122:2:1:4:250 338:88:367:122:3:1:4:350 438:88:467:122:4:1:4:450 538:88:567:122:5:1:4:550 boxes 6",
      "RAM nine true n=7 38:88:67:122:0:1:4:50 138:88:167:122:1:1:4:150 238:88:267:122:2:1:4:250 338:88:367:122:3:1:4:350 438:88:467:122:4:1:4:450 538:88:567:122:5:1:4:550 638:88:667:122:6:1:4:650 boxes 7",
      "RAM nine true n=8 38:88:67:122:0:1:4:50 138:88:167:122:1:1:4:150 238:88:267:122:2:1:4:250 338:88:367:122:3:1:4:350 438:88:467:122:4:1:4:450 538:88:567:122:5:1:4:550 638:88:667:122:6:1:4:650 738:88:767:122:7:1:4:750 boxes 8",
      "RAM nine true n=9 38:88:67:122:0:1:4:50 138:88:167:122:1:1:4:150 238:88:267:122:2:1:4:250 338:88:367:122:3:1:4:350 438:88:467:122:4:1:4:450 538:88:567:122:5:1:4:550 638:88:667:122:6:1:4:650 738:88:767:122:7:1:4:750 838:88:867:122:999:1:4:850 boxes 0",
      "RAM nine true n=9 38:88:72:132:0:2:8:50/50 138:88:167:122:1:1:4:150 238:88:267:122:2:1:4:250 338:88:367:122:3:1:4:350 438:88:467:122:4:1:4:450 538:88:567:122:5:1:4:550 638:88:667:122:6:1:4:650 738:88:767:122:7:1:4:750 838:88:867:122:999:1:4:850 boxes 0",
      "board clear 128 8 54 184",
      "RAM nine true n=8 38:88:72:132:0:2:8:50/50 238:88:267:122:2:1:4:250 338:88:367:122:3:1:4:350 438:88:467:122:4:1:4:450 538:88:567:122:5:1:4:550 638:88:667:122:6:1:4:650 738:88:767:122:7:1:4:750 838:88:867:122:999:1:4:850 boxes 0",
      "RAM nine true n=8 38:88:72:132:0:2:8:50/50 238:88:272:142:2:2:8:250/250 338:88:367:122:3:1:4:350 438:88:467:122:4:1:4:450 538:88:567:122:5:1:4:550 638:88:667:122:6:1:4:650 738:88:767:122:7:1:4:750 838:88:867:122:999:1:4:850 boxes 1",
  };
  std::vector<std::string> want = ram;
  for (const std::string& line : ram)
    want.push_back(line.rfind("RAM ", 0) == 0 ? "Fraction" + line : line);
  put("app/game.qpv", gameDocMovie("tq.gamedocs.RecorderDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> seen = traces(r.out);
  ASSERT_GE(seen.size(), want.size()) << r.out;
  EXPECT_EQ(joined(std::vector<std::string>(seen.begin(), seen.begin() + std::ptrdiff_t(want.size()))), joined(want));
  // One mark's faint box: alpha 0.1 (kept in 256ths), no mouse (nor the recorder's), the
  // padded box 88..122 x 88..132 drawn with a 2-pixel line. The random
  // run's own clears are not compared: only its verdicts.
  std::vector<std::string> verdicts;
  for (size_t i = want.size(); i < seen.size(); ++i)
    if (seen[i].find(" property ") != std::string::npos || seen[i].rfind("box ", 0) == 0 || seen[i] == "done")
      verdicts.push_back(seen[i]);
  EXPECT_EQ(joined(verdicts), "box 0.09765625 false false 87 87 36 46\nRAM property 3000 0 -1 true true\nFractionRAM property 3000 0 -1 true true\ndone\n");
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
}


// The strokes of `text` laid out by strokegen (seed 1), moved by (dx, dy).
std::vector<strokegen::Area> written(const std::string& text, double dx = 0, double dy = 0) {
  std::string error;
  auto glyphs = strokegen::loadDigitGlyphs(strokegen::kDefaultFontPath, strokegen::kDefaultOutlineFontPath, nullptr,
                                           &error);
  EXPECT_TRUE(glyphs) << error;
  if (!glyphs) return {};
  auto areas = strokegen::layoutText(*glyphs, text, 1, &error);
  EXPECT_TRUE(areas) << error;
  if (!areas) return {};
  for (strokegen::Area& a : *areas) {
    for (auto& s : a.strokes)
      for (size_t i = 0; i + 1 < s.size(); i += 2) s[i] += dx, s[i + 1] += dy;
    a.left += dx, a.right += dx, a.top += dy, a.bottom += dy;
  }
  return *areas;
}

strokegen::Area stroke(std::vector<double> points) {
  strokegen::Area a;
  a.strokes.push_back(std::move(points));
  return a;
}

// A scribble down through the middle half of an area's box, from above it
// to below it.
strokegen::Area crossingOut(const strokegen::Area& a) {
  const double mid = (a.left + a.right) / 2, quarter = (a.right - a.left) / 4;
  std::vector<double> points;
  for (int i = 0; i <= 8; ++i) {
    const double t = i / 8.0;
    points.push_back(mid - quarter + 2 * quarter * t);
    points.push_back(a.top - 15 + (a.bottom - a.top + 30) * t);
  }
  return stroke(points);
}

// Scenario lines "frame N ..." as "at <N / 60 s> ...": a headless run
// without captures presents no frames to count.
std::string onTheClock(const std::string& frames) {
  std::istringstream lines(frames);
  std::string out, line;
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ', 6);
    out += "at " + std::to_string(std::stoll(line.substr(6, space - 6)) * 50 / 3) + line.substr(space) + "\n";
  }
  return out;
}

// The lines of `traced` that start with `prefix`.
std::string linesStarting(const std::vector<std::string>& traced, const std::string& prefix) {
  std::string out;
  for (const std::string& l : traced)
    if (l.rfind(prefix, 0) == 0) out += l + "\n";
  return out;
}

// The game's start-up with the recognizer worker, and the test board fed
// from the mouse by a strokegen scenario: "-12", a sweep wider than 800
// pixels, "3.5", the 5 crossed out, a sweep, "7", and a tap. Each stroke's
// outcome is traced in order; each changed list is sent and answered once,
// in order; the worker's answers name what was written.
TEST_F(GameDocsTest, TheRecordersAreasWrittenWithTheMouseReachTheWorkerAndAreAnswered) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.RecoDoc"));
  fs::create_directories(bundle / "app" / "workers");
  fs::copy_file(TQ_VECL_MOVIE, bundle / "app" / "workers" / "vecl.qpv");

  std::vector<strokegen::Area> script = written("-12");
  const strokegen::Area sweep = stroke({-40, 60, 200, 60, 400, 60, 600, 60, 800, 60});
  script.push_back(sweep);
  const std::vector<strokegen::Area> threeFive = written("3.5");
  script.insert(script.end(), threeFive.begin(), threeFive.end());
  script.push_back(crossingOut(threeFive.back()));
  script.push_back(sweep);
  const std::vector<strokegen::Area> seven = written("7");
  script.insert(script.end(), seven.begin(), seven.end());
  script.push_back(stroke({300, 300}));
  int64_t end = 0;
  // The board sits at (100, 200) of the stage; writing starts once the
  // worker had time to start.
  const std::string scenario = onTheClock(strokegen::scenarioLines(script, 100, 200, 1, 30, &end));
  Run r = play("game.qpv", int(end) + 120, scenario);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> seen = traces(r.out);
  EXPECT_EQ(linesStarting(seen, "worker ready"), "worker ready\n") << r.out;
  // Each area "<left>:<top>:<right>:<bottom>:<sprite>:<strokes>:<numbers>:<first x of each stroke>".
  EXPECT_EQ(linesStarting(seen, "stroke"),
            "stroke 1 true n=1 -12:38:62:62:0:1:22:0\n"
            "stroke 2 true n=2 -12:38:62:62:0:1:22:0 58:-12:105:112:1:1:42:70\n"
            "stroke 3 true n=3 -12:38:62:62:0:1:22:0 58:-12:105:112:1:1:42:70 101:-12:182:112:2:1:88:113\n"
            "stroke 4 false n=0\n"
            "stroke 5 true n=1 -12:-12:86:112:3:1:76:0\n"
            "stroke 6 true n=2 -12:-12:86:112:3:1:76:0 80:76:106:112:4:1:8:94\n"
            "stroke 7 true n=3 -12:-12:86:112:3:1:76:0 80:76:106:112:4:1:8:94 102:-12:200:112:5:1:70:179\n"
            "stroke 8 true n=2 -12:-12:86:112:3:1:76:0 80:76:106:112:4:1:8:94\n"
            "stroke 9 false n=0\n"
            "stroke 10 true n=1 26:-12:90:112:6:1:50:78\n"
            "stroke 11 true n=1 -12:-12:90:112:7:2:88:78/0\n"
            "stroke 12 false n=1 -12:-12:90:112:7:2:88:78/0\n")
      << r.out << r.err;
  // The sweeps clear the board; the crossing-out clears the 5's ink only.
  EXPECT_EQ(linesStarting(seen, "board"), "board reset\nboard clear 102 -39 98 178\nboard reset\n") << r.out;
  // One reply per list sent, in order: a lone minus (10: no number), 1
  // with its minus, -12, 3, 3 with its separator, 3.5, 3 with the
  // separator again, 1 (the 7's first stroke) and 7.
  EXPECT_EQ(linesStarting(seen, "sent"), "sent 1\nsent 2\nsent 3\nsent 1\nsent 2\nsent 3\nsent 2\nsent 1\nsent 1\n");
  EXPECT_EQ(linesStarting(seen, "reply"),
            "reply 10,10,-1,-1,-1,-1,-1,-1,-1\n"
            "reply -1,1,-1,-1,-1,-1,-1,1,-1\n"
            "reply -1,1,2,-1,-1,-1,-1,1,-1\n"
            "reply -1,3,-1,-1,-1,-1,-1,-1,-1\n"
            "reply -1,3,-1,-1,-1,-1,-1,-1,1\n"
            "reply -1,3,5,-1,-1,-1,-1,-1,1\n"
            "reply -1,3,-1,-1,-1,-1,-1,-1,1\n"
            "reply -1,1,-1,-1,-1,-1,-1,-1,-1\n"
            "reply -1,7,-1,-1,-1,-1,-1,-1,-1\n")
      << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
}


// Damaged pointer input on the same document: a move and a lift with no
// press, a press far off the stage dragged further off, two presses
// without a lift, and a 3,000-point scribble. Each lift gets one outcome,
// each list sent one reply, and a 7 written afterwards is still read as 7.
TEST_F(GameDocsTest, TheRecorderDocumentTakesDamagedPointerInputAndStillReadsWhatFollows) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.RecoDoc"));
  fs::create_directories(bundle / "app" / "workers");
  fs::copy_file(TQ_VECL_MOVIE, bundle / "app" / "workers" / "vecl.qpv");
  std::string frames = "frame 30 touch move 0 300 300\nframe 31 touch up 0 300 300\n"
                       "frame 32 touch down 0 -5000 99999\nframe 33 touch move 0 5000 -99999\n"
                       "frame 34 touch up 0 5000 -99999\n"
                       "frame 35 touch down 0 400 300\nframe 36 touch down 0 410 310\n"
                       "frame 37 touch move 0 420 320\nframe 38 touch up 0 420 320\n";
  // The scribble: 3,000 points over a 60-pixel square, one a frame.
  frames += "frame 40 touch down 0 600 300\n";
  int64_t frame = 41;
  for (int i = 1; i < 3000; ++i)
    frames += "frame " + std::to_string(frame++) + " touch move 0 " + std::to_string(600 + (i * 37) % 60) + " " +
              std::to_string(300 + (i * 53) % 60) + "\n";
  frames += "frame " + std::to_string(frame++) + " touch up 0 600 300\n";
  // A sweep clears it, then a 7.
  frames += "frame " + std::to_string(frame++) + " touch down 0 50 260\n";
  for (int x = 150; x <= 1050; x += 100) frames += "frame " + std::to_string(frame++) + " touch move 0 " + std::to_string(x) + " 260\n";
  frames += "frame " + std::to_string(frame++) + " touch up 0 1050 260\n";
  int64_t end = 0;
  frames += strokegen::scenarioLines(written("7"), 100, 200, 1, frame + 1, &end);
  Run r = play("game.qpv", int(end) + 120, onTheClock(frames));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> seen = traces(r.out);
  const std::string strokes = linesStarting(seen, "stroke");
  // Six lifts after a press (the second press without a lift is no new
  // touch); the lift without one is not a stroke.
  EXPECT_EQ(std::count(strokes.begin(), strokes.end(), '\n'), 6) << strokes;
  EXPECT_NE(strokes.find("stroke 1 false n=0\n"), std::string::npos) << strokes;  // off the stage: wider than 800
  const std::string sent = linesStarting(seen, "sent"), replies = linesStarting(seen, "reply");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), std::count(replies.begin(), replies.end(), '\n')) << r.out;
  // The scribble's 6,000 numbers reach the worker whole.
  EXPECT_NE(strokes.find(":1:6000:500\n"), std::string::npos) << strokes;
  ASSERT_GE(replies.size(), 32u) << r.out;
  EXPECT_EQ(replies.substr(replies.size() - 32), "reply -1,7,-1,-1,-1,-1,-1,-1,-1\n") << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The first frame of a document, captured by tq-play, against its
// reviewed golden in testdocs/goldens (TQ_UPDATE_GOLDENS=1 rewrites it;
// look at it before committing).
class GameCaptureTest : public GameDocsTest {
 protected:
  Run captured(const std::string& documentClass, const std::string& golden) {
    put("app/game.qpv", gameDocMovie(documentClass));
    Run r = play("game.qpv", 2, "", "--capture-dir '" + (bundle / "frames").string() + "'");
    GoldenImage frame;
    EXPECT_TRUE(readGoldenPng((bundle / "frames" / "frame_00000.png").string(), frame)) << r.out << r.err;
    if (!frame.rgba.empty()) checkGoldenImage(TQ_GAME_GOLDENS_DIR, golden, frame);
    return r;
  }
};

// The notation switches: the selected half in the down colour (any side
// but 1 selects the right), the samples of each type at their places, the
// dot of the US signs made of two narrowed dashes, a border on request,
// no texts for another type; the shared format keeps the last label's
// size and colour. Captured against the reviewed golden.
TEST_F(GameCaptureTest, TheNotationSwitchesShowTheSelectedHalfAndTheirSamples) {
  Run r = captured("tq.gamedocs.SwitchDoc", "notation_switches");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // DESIGN_BUTTON_DOWN_COLOR 0xFF6B6B, DESIGN_BUTTON_COLOR 0x069BCD.
  const std::string signs = "2×2@63,-30,1 2 2@355,-30,1 -@407,-33,0.4199981689453125 -@407,-30,0.4199981689453125";
  EXPECT_EQ(joined(traces(r.out)), joined({
                                       "signs left ff6b6b 69bcd " + signs,
                                       "signs right 69bcd ff6b6b " + signs,
                                       "decimal left ff6b6b 69bcd 2.2@77,-30,1 2,2@355,-30,1",
                                       "decimal right 69bcd ff6b6b 2.2@77,-30,1 2,2@355,-30,1",
                                       "division left ff6b6b 69bcd 4÷2@60,-30,1 4:2@353,-30,1",
                                       "division other 69bcd ff6b6b 4÷2@60,-30,1 4:2@353,-30,1",
                                       "bordered 69bcd ff6b6b 2.2@77,-30,1 2,2@355,-30,1",
                                       // 554 x 121 and half the 8-pixel line on each side.
                                       "bordered size 562 129 false",
                                       "no texts ff6b6b 69bcd",
                                       "plain size 554 121 2",
                                       "format 110 " + n(0xFFF8EE) + " " + n(0xFFF8EE),
                                       "selectable true",
                                       "done",
                                   }))
      << r.err;
}

// "3 + ? = 7" plain, with its answer red and green, the US and the EU
// multiplication and division signs, decimals with the point and the
// comma (0.1 + 0.2 shown as 0.3), a bracketed negative and six digits.
TEST_F(GameCaptureTest, TaskLinesDrawTheirOperandsInEachColourAndNotation) {
  Run r = captured("tq.gamedocs.TaskLineDoc", "task_lines");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(traces(r.out)), joined({"lines 43 880 760", "done"})) << r.err;
}

// Option buttons with automatic width off (all as wide as the setting) and
// on (each as wide as its title, the setting left at the last), in both
// states; a decimal range title in the point notation; the empty buttons;
// pictures layered centred, recoloured after layering (the copies share
// the pixels); labels centred and placed.
TEST_F(GameCaptureTest, OptionButtonsLabelsAndLayeredPicturesDrawAsReviewed) {
  Run r = captured("tq.gamedocs.OptionDoc", "option_buttons");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(traces(r.out)), joined({"types fixed 176 176 172", "types auto 125.35 161.1 narrower", "done"}))
      << r.err;
}

// The option button texts as drawn: the plain type texts of mode 0 and of
// mode 2 in the four notations (0 and 3 the same as 2), "Type 3" and
// "Range 6" for mode 42, mode 91's fourth text for a number past its texts,
// mode 125's division sign in both notations, mode 170's text, the range
// texts of mode 2, and the fraction ranges of modes 186 and 190 (with the
// whole part), mode 0's range in notation 3. Captured against the reviewed
// golden.
TEST_F(GameCaptureTest, OptionButtonTextsDrawAsReviewed) {
  Run r = captured("tq.gamedocs.ButtonTextsCaptureDoc", "option_button_texts");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(traces(r.out)), "faces 16\n") << r.err;
}

// The level containers on a fresh progress model (level 0 open, the star
// level needing 35 stars): the first level has no locked look; a locked
// level opens on refresh once the level before has a star; five stars show
// the three-star picture; the star level short of its stars shows
// "20 / 35" with the single star 6 pixels right of it and stays locked,
// at 35 it opens and hides them; earned, it takes the earned looks; in
// bundle mode it looks two levels back; the background plate is recoloured
// under everything at (-4, -4).
TEST_F(GameDocsTest, LevelContainersShowTheirLockStarsAndTheStarTotal) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.LevelButtonDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string stars = " ImgStars_0:v ImgStars_1:v ImgStars_2:v ImgStars_3:v";
  EXPECT_EQ(joined(traces(r.out)),
            joined({
                "first built 1 button:v" + stars,
                "first 1 button:v ImgStars_0:v ImgStars_1:h ImgStars_2:h ImgStars_3:h",
                "first five stars 1 button:v ImgStars_0:h ImgStars_1:h ImgStars_2:h ImgStars_3:v",
                "third built 0 ImgBtn_3_Disabled:v button:h" + stars,
                "third locked 0 ImgBtn_3_Disabled:v button:h ImgStars_0:h ImgStars_1:h ImgStars_2:h ImgStars_3:h",
                "third opened 1 ImgBtn_3_Disabled:h button:v ImgStars_0:v ImgStars_1:h ImgStars_2:h ImgStars_3:h",
                "third two stars 1 ImgBtn_3_Disabled:h button:v ImgStars_0:h ImgStars_1:h ImgStars_2:v ImgStars_3:h",
                // Centred under the 120-pixel button: x = 60 - (40 + label) / 2 - 4.
                "star built 0 ImgBtn_Star_Disabled:v button:h '20 / 35':v@-39.8,106 ImgStar:v@117.8,120",
                "star short 0 ImgBtn_Star_Disabled:v button:h '20 / 35':v@-39.8,106 ImgStar:v@117.8,120",
                "star reached 1 ImgBtn_Star_Disabled:h button:v '35 / 35':h@-39.8,106 ImgStar:h@117.8,120",
                "star earned ImgBtn_Star ImgBtn_Star_H",
                "bundle star 0 ImgBtn_Star_Disabled:v button:h '3 / 35':v@-26.45,106 ImgStar:v@104.45,120",
                "bundle star two back empty 0 ImgBtn_Star_Disabled:v button:h '3 / 35':h@-26.45,106 "
                "ImgStar:h@104.45,120",
                "plate -4 -4 " + n(0x336699),
                "done",
            }))
      << r.err;
}

// The overlay refreshes on the first frame past a second since its last
// refresh, showing the frames counted since then (the refresh frame counts
// as the first of the next count), the memory in megabytes with at most
// one decimal and the largest seen.
TEST_F(GameDocsTest, TheStatisticsOverlayRefreshesPastEachSecond) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.StatsDoc"));
  Run r = play("game.qpv", 200);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> lines = traces(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "before stage 0 1000 0");
  long lastTime = 0, lastFrame = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    long ms = 0, frame = 0, fps = 0;
    double mem = 0, most = 0;
    char rest = 0;
    // The document sees the new text one frame after the overlay wrote it.
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "stats %ld %ld %ld %lf/%lf%c", &ms, &frame, &fps, &mem, &most, &rest), 5);
    EXPECT_GT(ms - lastTime, 1000);
    EXPECT_EQ(fps, i == 1 ? frame - 2 : frame - lastFrame);
    EXPECT_GT(mem, 0);
    EXPECT_GE(most, mem);
    EXPECT_DOUBLE_EQ(mem * 10, double(long(mem * 10 + 0.5)));
    lastTime = ms;
    lastFrame = frame;
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The won and lost panels: their layout, the won panel's stars by level
// type and stored count (three at most, the big star on the star level,
// none for another type), the restart button hiding its panel before the
// game screen hears it, and on the stage a touch on the lost panel's
// button (the hidden won panel's button under the same touch takes none).
TEST_F(GameDocsTest, TheWonAndLostPanelsShowTheLevelsStarsAndRestartHidden) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.PanelsDoc"));
  Run r = play("game.qpv", 40, onTheClock("frame 10 touch down 0 640 420\nframe 11 touch up 0 640 420\n"
                                           "frame 14 touch down 0 640 420\nframe 15 touch up 0 640 420\n"
                                           "frame 16 touch up 0 640 420\n"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(traces(r.out)),
            // Background 560 x 300 within its 5-pixel border; the pictures
            // centred on it, above the button's row at 160.
            "won bg565x305@0,0:v ImgYouWonSingleBigStar@212.5,10:h ImgYouWonStars1@102.5,20:h "
            "ImgYouWonStars2@102.5,20:h ImgYouWonStars3@102.5,20:h button@222.5,160:v\n"
            "lost bg565x305@0,0:v ImgGameLostFace@215,20:v button@222.5,160:v\n"
            "stars level 0 none h h h h\n"
            "stars level 0 first h v h h\n"
            "stars level 0 second h h v h\n"
            "stars level 0 third h h h v\n"
            "stars level 0 fourth h h h v\n"
            "stars star level none v h h h\n"
            "stars star level won v h h h\n"
            "stars unknown type h h h h\n"
            "restart h v\n"
            "restart h h\n"
            "done 357.5 357.5\n"
            "pressed 640 420 glint.display::SimpleButton\n"
            "restart h h\n");
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Two puffs at one place on their 17 ms timers: half size, centred on
// their origin, growing by 0.05 a tick to 0.95 at most, each removed on its
// tenth tick and independent of the other.
TEST_F(GameDocsTest, PuffsGrowFromHalfSizeAndAreGoneOnTheirTenthTick) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.EffectsDoc"));
  Run r = play("game.qpv", 30);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string expected = "puff 300 200 0.5 1 -60\npuff 300 200 0.5 1 -60\n";
  for (int tick = 1; tick <= 9; ++tick) {
    char scale[8];
    std::snprintf(scale, sizeof scale, "%.2f", 0.5 + 0.05 * tick);
    expected += "tick " + std::to_string(tick) + " 2 " + scale + " " + scale + "\n";
  }
  expected += "tick 10 0 \ndone\n";
  EXPECT_EQ(joined(traces(r.out)), expected);
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The Varer Arad world, seeded: three borders (none at the top), the
// slingshot's zone, 1/90 s steps under gravity; the very first level; the
// free-space test's cases (edge and corner touches and a plus-sign
// crossing are free); a bar's angles; the difficulty table by the most
// bars of seeded levels; 10,000 base levels per difficulty within the
// placing rules; a standing level resumed; a bar turned a full circle,
// unwrapped, and the level taken down during the turn; the guided level's
// snap onto the shadow (57 and 237 snap, 60 and 50 do not), none once a
// level is won; a bounce at full speed; a bird meeting the target and a
// cup wall in one step explodes the target once; a fading bird's touch of
// the target is ignored; the end call of a target explosion whose game
// was stopped and restarted 100 ms after the hit is dropped.
TEST_F(GameDocsTest, TheVarerAradWorldGeneratesItsLevelsTurnsItsBarsAndEndsEachBirdOnce) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.TrickShotDoc"));
  Run r = play("game.qpv", 400, "", "--random-seed 5");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(traces(r.out)),
            // bodies newest first; the slingshot's zone 490..790 under y 490
            "built 3 3 2 1 490 790 490 1 9.81\n"
            // blocker, bar, the cup's floor and walls, target, borders; the
            // bar at (100, 600), -45, its shadow and record at 55
            "first 9 6 7 6 6 6 5 3 2 1 100 600 -45 55 55 1 true false\n"
            "free edge touch true corner touch true plus sign true corner inside false box inside false apart true "
            "same box true zone corner false\n"
            "angles true true -45 55\n"
            "resumed 4 true true\n"
            // the stand-in has no stage to listen on
            "circled 360 false\n"
            "destroyed in turn 3 3 2 1 true false 0 false false false\n"
            // let go at, the angle after, the hint set, the hint from the bird
            "snap at 57 55 true 25 -190 at 237 55 true 25 -190 at 60 60 false -427.95 -293.9 at 50 50 false "
            "-427.95 -293.9 at -123 55 true 25 -190 at 415 55 true 25 -190 at 184 184 false -427.95 -293.9\n"
            "snap by touch 55 25 -190\n"
            "snap hidden 55 true 1 2\n"
            "after first win 57.019 1 2\n"
            "shadow after release 57.019\n"
            "bounce true\n"
            "Option 2\n"
            "one step 1 true true false\n"
            "fading true 3 0 false true\n"
            "Option 2\n"
            // the one-step test's explosion runs too
            "hit 2 0\n"
            "restarted 2\n"
            "done 0 0 true true\n"
            // progress, tasks, the most bars: 2 + 3, 3, 4, 5, 6, 7, 8 or 10
            "difficulty 0 10 5 2 14 5 3 14 6 5 14 7 11 14 10 13 14 10 2 15 6 4 20 8 10 20 12 0 21 6 1 21 6 2 21 7 "
            "6 21 10 8 21 12\n"
            // difficulty, fewest and most bars, all within the rules
            "sweep 1 5 5 true\n"
            "sweep 2 6 6 true\n"
            "sweep 3 7 7 true\n"
            "sweep 4 8 8 true\n"
            "sweep 5 8 9 true\n"
            "sweep 6 9 10 true\n"
            "sweep 7 10 12 true\n"
            "swept\n")
      << r.err;
}

// The Vivavor world, seeded: four sensor borders; the very first level
// (planet at 840, 400 of radius 90 reaching 220, the target 182.2 beyond
// it); the pull just inside the atmosphere's edge as the rule gives it and
// none just outside, two planets' pulls added up, none while fading; the
// layouts A-G by progress for 10 and 15 tasks (planets per level over
// 1,000 seeded levels, recreation from D on, B's planet up to about 129.2
// and wholly in the right half, every target planet on the screen with its
// target in reach); the level taken down to its four borders with
// the bird and target gone; a bird meeting the target and its planet in
// one step only explodes the target; a fading bird's touch of the target
// is ignored; the end calls of a target explosion and a puff whose game
// was stopped and restarted 100 ms after the hits are dropped.
TEST_F(GameDocsTest, TheVivavorWorldPullsBuildsItsLayoutsAndEndsEachBirdOnce) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.VivavorDoc"));
  Run r = play("game.qpv", 80, "", "--random-seed 5");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(traces(r.out)),
            "built 4 3 2 4 1 290 510\n"
            // bodies newest first: target, planet, the borders
            "first 6 7 6 3 2 4 1 840 400 90 220 182.2 71.565 true false\n"
            "pull edge 0.409 0\n"
            "rule edge 0.409 0\n"
            "pull beyond 0 0\n"
            "pull both 0.028 -0.127\n"
            "rule both 0.028 -0.127\n"
            "pull fading 0 0\n"
            // layout, tasks, progress, fewest and most planets, recreation,
            // the largest target planet's radius, its atmosphere's leftmost x,
            // every target planet on the screen, every target in reach
            "layout A 10 0 1 1 false 99 306 true true\n"
            "layout A 10 1 1 1 false 99 302 true true\n"
            "layout B 10 2 1 1 false 128 640 true true\n"
            "layout C 10 3 1 1 false 99 780 true true\n"
            "layout D 10 4 2 2 true 99 780 true true\n"
            "layout E 10 5 3 3 true 99 780 true true\n"
            "layout F 10 6 4 4 true 99 780 true true\n"
            "layout G 10 7 4 5 true 99 780 true true\n"
            "layout G 10 9 4 5 true 99 780 true true\n"
            "layout B 15 0 1 1 false 129 640 true true\n"
            "layout B 15 1 1 1 false 129 640 true true\n"
            "layout C 15 2 1 1 false 99 780 true true\n"
            "layout D 15 3 2 2 true 99 780 true true\n"
            "layout E 15 5 3 3 true 99 780 true true\n"
            "layout F 15 7 4 4 true 99 780 true true\n"
            "layout G 15 8 4 5 true 99 780 true true\n"
            "destroyed 4 3 2 4 1 false false false\n"
            // target explosions, puffs, bird and target removal asked, fading
            "one step 1 0 true true false\n"
            "fading true 3 0 false true\n"
            "hits 2 1 0 0\n"
            "restarted 2 1\n"
            // effects gone, no miss counted, no progress, the new level standing
            "done 0 0 0 0 true false\n")
      << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
}

// The Vozo Zovova world on the game screen: its floor and base; the level
// table (level 11's 0.42, level 14's fourteen waves, a level past the table
// changing nothing); a wave of three bodies and two welds per target in
// single file towards the base point at the level's slowest speed and spin;
// the adaptation's bounds; the wheel's eight directions on a bird flying
// right at 10; nine birds at most; the contact rules' edge cases; the win a
// frame after the last hit; the notepad's and the clock's slow motion
// through the game screen, 1201 slow frames; the bird limits from the game
// screen's layout; 10^5 frames with restarts leaving only the fixed bodies.
TEST_F(GameDocsTest, TheVozoZovovaWorldSendsItsWavesSplitsByTheWheelAndKeepsItsRules) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.AttackDoc"));
  Run r = play("game.qpv", 3, "", "--random-seed 5");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(traces(r.out)),
            // the slingshot picture (the base box over it, 4 short), its top centre the aim
            "built 2 sling 590 645 100 150 aim 640 645\n"
            "fixed 1 true -10000.301 779.7 20000.601 120.6\n"
            "fixed 3 true 589.7 644.7 100.6 146.6\n"
            // waves, distance, min and max speed, min and max spin; 15 keeps 14's
            "level 0 7 410 0.3 2 0.3 1.1\n"
            "level 11 11 330 0.42 2.85 0.3 1.65\n"
            "level 14 14 300 0.45 3 0.3 1.8\n"
            "level 15 14 300 0.45 3 0.3 1.8\n"
            // bodies, joints, the first's y, speed, spin, the gaps, on the line, one
            // velocity, vx less the line's slope (0: straight down when x0 = 640)
            "wave 11 6 -60 0.3 0.3 -120 -120 true true 0\n"
            // strip and core offsets, kinematic blocker, sensors, target numbers
            "flight -37 0 true true true 1 3\n"
            // the debug drawing's child, the floor's width, its left and bottom
            "debug draw 1 20001 -10001 901\n"
            // the next speed from 0.4, the spin in its bounds, the kill reset
            "adapt 205 0.3 true 10000\n"
            "adapt 820 0.8 true 10000\n"
            "adapt 4000 2 true 10000\n"
            // direction, the split bird's velocity, birds, presses
            "wheel 1 0 -14.14 3 1\n"
            "wheel 2 10 -10 3 1\n"
            "wheel 3 14.14 0 3 1\n"
            "wheel 4 10 10 3 1\n"
            "wheel 5 0 14.14 3 1\n"
            "wheel 6 -10 10 3 1\n"
            "wheel 7 -14.14 0 3 1\n"
            "wheel 8 -10 -10 3 1\n"
            "nine 3 9 9 2\n"
            "gone 0 1\n"
            // the contact rules
            "twice 0 0\n"
            "strip 1 true\n"
            "strip gone false true false\n"
            "base 1 true true true false\n"
            "stopped 2 0 0\n"
            // a bird bounced back off a blocker that did not move
            "bounce 10 0 300 true false\n"
            "stop game\n"
            "won panel\n"
            "won 7 false 2\n"
            // the notepad's 1/240 and back; the clock's warp from frame 0 to 1201
            "notepad 1 1\n"
            "clock true 1 0\n"
            "warp 1201 1201 1\n"
            // not-a-number limits ignored; an infinite top refused by the
            // physics; the game screen's layout 100 and 50 pixels out
            "limits -20 1300 -20\n"
            "infinite 2 true\n"
            "limits -120 1400 -70\n"
            "long 2 0 true\n"
            "done\n")
      << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
}

// The Vir Azid world on the game screen: its floor and the target's two
// bodies welded; the level goals (0.67 down by 0.03, a level past the
// table keeping the last) and first speeds; a flight level at its height,
// the strip on its weld, the step 1/60 s even with the notepad open; a park
// (disabled, hidden, its speed and spin kept, not moving); the relaunch in
// the frame after the picture passed 1338; the hit rate over ten birds
// and weighted past ten, several hits before a bird, the bounds; the
// contact rules; a flown hit; no hit at a relaunch from a bird resting
// where the strip was parked; the bar to the win at targetHit; the wheel
// hiding with the next task; hostile bird limits; 10^5 frames with
// restarts leaving only the fixed bodies; then on the document's timer an
// explosion filling a step, and one whose game restarted 100 ms after the
// hit, its end call dropped. The difficulty's own lines are read apart:
// the first four in full, all of them in form.
TEST_F(GameDocsTest, TheVirAzidWorldAdaptsItsTargetFillsTheBarAndDropsALeftGamesHit) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.VirAzidDoc"));
  Run r = play("game.qpv", 120, "", "--random-seed 5");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> lines = traces(r.out), adapted, rest;
  for (const std::string& l : lines) (l.rfind("Make game ", 0) == 0 ? adapted : rest).push_back(l);
  ASSERT_GE(adapted.size(), 4u) << r.out;
  EXPECT_EQ(std::vector<std::string>(adapted.begin(), adapted.begin() + 4),
            (std::vector<std::string>{"Make game easier 0<0.67", "Make game harder1>0.67", "Make game harder2>0.67",
                                      "Make game harder3>0.67"}));
  for (const std::string& l : adapted)
    EXPECT_TRUE(l.rfind("Make game easier ", 0) == 0 ? l.find('<') != std::string::npos
                                                      : l.rfind("Make game harder", 0) == 0 && l.find('>') != std::string::npos)
        << l;
  EXPECT_EQ(joined(rest),
            "floor true -10000.301 779.7 20000.601\n"
            // bodies, the weld, kinematic solid bouncy block, light sensor strip 37 above, ids
            "built 3 1 1 true false 1 true true -37 4 3\n"
            // goal, first speed and spin
            "level 0 0.67 2.69 1.085\n"
            "level 7 0.46 5.42 2.03\n"
            "level 14 0.25 8.15 2.975\n"
            "level 15 0.25 8.15 2.975\n"
            // launched, block and strip enabled, shown; x, y, speed, spin
            "launched true true true true -60 100.044 2.69 1.085\n"
            "height true 0\n"
            // a second: 2.69 x 30 pixels on, level, the strip 37 from the centre, 1/60 s
            "flight 80.7 0 37 1\n"
            "parked false false false false -60 100 2.69 1.085\n"
            "parked still true -60 0\n"
            // frames, the picture past 1338 the frame before, relaunched from -60
            "crossed 4 true 1338.95 true 0\n"
            "first bird 0 1 1 1 1 true true\n"
            "several 3 3\n"
            "window 10 0.5 0 1\n"
            // 0.8 x 5 / 10 + 0.2 x 5 / 11
            "window 11 0.491 1 0\n"
            "weighted 1.08\n"
            "bounds 1 0.5 14 5\n"
            "no bird 1 0\n"
            // the contact rules
            "strip 1 1 true 2\n"
            "hit parked false false false false -60 100 2.69 1.085\n"
            "hit birds 0 false\n"
            "parked strip 1 1 false 0\n"
            "floor and block 1 1\n"
            "flown hit 1 1 false 0\n"
            // a bird where the strip was parked: no hit at the relaunch, the strip on the block
            "relaunch clear 0 0 true 37\n"
            // the bar
            "bar 1 true\n"
            "bar 2 true\n"
            "stop game\n"
            "won panel\n"
            "bar 3 false\n"
            "full 3\n"
            // the wheel
            "press 3\n"
            "hide wheel true\n"
            "press 9\n"
            "hide wheel false\n"
            "two of three 1\n"
            "hide wheel true\n"
            "hide wheel true\n"
            "hide wheel false\n"
            // NaN ignored; infinite refused by the physics; the screen's layout
            "limits -20 1300 -20 100\n"
            "infinite 3 true\n"
            "limits -120 1400 -70 50\n"
            "long 3 1 true\n"
            // the explosion's end in the running game: a step filled, the target flying
            "ended 0 1 true\n"
            "restarted 1 0\n"
            // the left game's explosion gone: no step, no relaunch over the new game
            "done 0 0 true true true\n")
      << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
}

// The Vora Ziza world as built: pictures in stacking order, the fifteen
// bodies and nine joints, the carts on their line; defence walls made,
// replaced, removed, at most ten, odd levels taken as whole ones from 0 to
// 10; the carts settled on their axles and driven; the flying target's
// kinds in turn, a second launch ignored; the start line beyond the
// visible edge, at most 1645, and refused (the cart kept) when it is no
// number; a cart's and the base's explosions stage by stage until gone.
TEST_F(GameDocsTest, TheVoraZizaWorldIsBuiltWithItsCartsFloorTargetAndSlingshot) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.WorldDoc"));
  Run r = play("game.qpv", 40, "", "--random-seed 7");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> seen = traces(r.out);
  // The cart moved to a start line that is no number stays where the
  // physics left it.
  auto kept = std::find_if(seen.begin(), seen.end(), [](const std::string& l) { return l.rfind("cart2 at no", 0) == 0; });
  ASSERT_NE(kept, seen.end()) << r.out;
  EXPECT_EQ(kept->find("NaN"), std::string::npos) << *kept;
  seen.erase(kept);
  EXPECT_EQ(joined(seen),
            "pictures ImgPhysicsBrick110x12@0,0 ImgPhysicsWheel20@0,0 ImgPhysicsWheel20@0,0 ImgTarget@0,0 ImgPhysicsBrick110x12@0,0 ImgPhysicsWheel20@0,0 ImgPhysicsWheel20@0,0 ImgTarget@0,0 ImgPhysicsBrick110x12@0,0 ImgPhysicsWheel20@0,0 ImgPhysicsWheel20@0,0 ImgTarget@0,0 ImgTarget@0,0 ImgSling@122,632 BirdTrjectory@0,0 BirdTrjectory@0,0 BirdTrjectory@0,0 BirdTrjectory@0,0 BirdTrjectory@0,0 BirdTrjectory@0,0 BirdTrjectory@0,0 BirdTrjectory@0,0 BirdTrjectory@0,0 ImgSlingFront@122,636\n"
            "built 15 9 24 14 13 5 5 4 12 5 5 3 11 5 5 2 15 1\n"
            "cart1 399.99999046325684 772.9999923706055 0\n"
            "cart2 550.0000190734863 772.9999923706055 0\n"
            "cart3 700.0000190734863 772.9999923706055 0\n"
            "defence 3 16 10 25 6 14 13 5 5 4 12 5 5 3 11 5 5 2 15 1\n"
            "level 3 true true false\n"
            "defence 3 again 16 10 25 6 14 13 5 5 4 12 5 5 3 11 5 5 2 15 1\n"
            "level 3 true true false\n"
            "defence 0 15 9 24 14 13 5 5 4 12 5 5 3 11 5 5 2 15 1\n"
            "level 0 false false false\n"
            "defence 2.9 16 10 25 6 14 13 5 5 4 12 5 5 3 11 5 5 2 15 1\n"
            "level 2 true true false\n"
            "defence 12.7 16 10 25 6 14 13 5 5 4 12 5 5 3 11 5 5 2 15 1\n"
            "level 10 true true false\n"
            "defence -3 15 9 24 14 13 5 5 4 12 5 5 3 11 5 5 2 15 1\n"
            "level 0 false false false\n"
            "defence NaN 15 9 24 14 13 5 5 4 12 5 5 3 11 5 5 2 15 1\n"
            "level 0 false false false\n"
            "defence 8 16 10 25 6 14 13 5 5 4 12 5 5 3 11 5 5 2 15 1\n"
            "level 8 true true false\n"
            "removed twice 15 9 24 14 13 5 5 4 12 5 5 3 11 5 5 2 15 1\n"
            "increased twelve times 10\n"
            "cart2 at ten 16 10 25 6 14 13 5 5 4 12 5 5 3 11 5 5 2 15 1\n"
            "settled true 764\n"
            "driven left true true\n"
            "cart3 parked 5000.000152587891 772.9999923706055 0.25\n"
            "cart3 refused 5000.000152587891 772.9999923706055 0.25\n"
            "target built 1 1200 400 false 0 0 1\n"
            "target parked 1 1615 440 false 0 0 1\n"
            "target launched 2 1615 440 true -2 -0.800000011920929 0.009999999776482582\n"
            "target again 2 1615 440 true -2 -0.800000011920929 0.009999999776482582\n"
            "target launched 3 1615 70 true -2 0 0.007799999788403511\n"
            "target again 3 1615 70 true -2 0 0.007799999788403511\n"
            "target launched 1 1615 540 true -2 -2.9000000953674316 0.026000000536441803\n"
            "target again 1 1615 540 true -2 -2.9000000953674316 0.026000000536441803\n"
            "target launched 2 1615 440 true -2 -0.800000011920929 0.009999999776482582\n"
            "target again 2 1615 440 true -2 -0.800000011920929 0.009999999776482582\n"
            "start design 1385\n"
            "start wider 1505\n"
            "start widest 1645\n"
            "start infinite offset 1645\n"
            "start offset no number NaN\n"
            // The debug drawing's child spans the floor (x -10000 to 10000, down to 860).
            "debug draw 1 20001 -10001 861\n"
            "blast 0 h0.4 v0.4 h0.4 | h0.4 v0.4 h0.4 400 700 210 690\n"
            "blast 1 h0.4 v0.5 h0.4 | h0.4 v0.5 h0.4\n"
            "blast 2 h0.4 v0.6 h0.4 | h0.4 v0.6 h0.4\n"
            "blast 3 h0.4 v0.7 h0.4 | h0.4 v0.7 h0.4\n"
            "blast 4 h0.4 v0.8 h0.4 | h0.4 v0.8 h0.4\n"
            "blast 5 h0.4 v0.9 h0.4 | h0.4 v0.9 h0.4\n"
            "blast 6 h0.4 v1.0 h0.4 | h0.4 v1.0 h0.4\n"
            "blast 7 h0.4 v0.9 v0.5 | h0.4 v0.9 v0.5\n"
            "blast 8 h0.4 v0.8 v0.6 | h0.4 v0.8 v0.6\n"
            "blast 9 h0.4 v0.7 v0.7 | h0.4 v0.7 v0.7\n"
            "blast 10 h0.4 v0.6 v0.8 | h0.4 v0.6 v0.8\n"
            "blast 11 h0.4 v0.5 v0.9 | h0.4 v0.5 v0.9\n"
            "blast 12 h0.4 v0.4 v1.0 | h0.4 v0.4 v1.0\n"
            "blast 13 v0.5 h0.4 v0.9 | v0.5 h0.4 v0.9\n"
            "blast 14 v0.6 h0.4 v0.8 | v0.6 h0.4 v0.8\n"
            "blast 15 v0.7 h0.4 v0.7 | v0.7 h0.4 v0.7\n"
            "blast 16 v0.8 h0.4 v0.6 | v0.8 h0.4 v0.6\n"
            "blast 17 v0.9 h0.4 v0.5 | v0.9 h0.4 v0.5\n"
            "blast 18 v1.0 h0.4 v0.4 | v1.0 h0.4 v0.4\n"
            "blast 19 v0.9 h0.4 h0.4 | v0.9 h0.4 h0.4\n"
            "blast 20 v0.8 h0.4 h0.4 | v0.8 h0.4 h0.4\n"
            "blast 21 v0.7 h0.4 h0.4 | v0.7 h0.4 h0.4\n"
            "blast 22 v0.6 h0.4 h0.4 | v0.6 h0.4 h0.4\n"
            "blast 23 v0.5 h0.4 h0.4 | v0.5 h0.4 h0.4\n"
            "blast 24 v0.4 h0.4 h0.4 | v0.4 h0.4 h0.4\n"
            "blast 25 v0.3 h0.4 h0.4 | v0.3 h0.4 h0.4\n"
            "blast 26 v0.2 h0.4 h0.4 | v0.2 h0.4 h0.4\n"
            "blast 27 gone | gone\n"
            "done 24\n");
  // Each refused value is named once on the debug output, and the world
  // steps on.
  EXPECT_EQ(r.err,
            "PhysicsWorld: setTransform refused: a non-finite position\n"
            "PhysicsWorld: setTransform refused: a non-finite position\n"
            "PhysicsWorld: setTransform refused: a non-finite angle\n"
            "PhysicsWorld: setMotorSpeed refused: a non-finite speed\n"
            "PhysicsWorld: setMotorSpeed refused: a non-finite speed\n"
            "PhysicsWorld: setTransform refused: a non-finite position\n");
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The attack logic: the level settings (cart count, slowest and fastest
// speed, defence range, aggression, launch points by the seeded draw), the
// adjusters at their bounds (-2.4 not slowed under a -2 minimum, -2.5 to
// -1.7), two hits in one frame, won over a cart past the line in the same
// frame, the flying target at the base, a cart past the line; 60,000
// seeded frames of play with the spacing within 140..810, never more carts
// launched than the level's, the body slots flat.
TEST_F(GameDocsTest, TheAttackLogicSetsItsLevelsAdaptsAndEndsGames) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.AIDoc"));
  Run r = play("game.qpv", 3, "", "--random-seed 11 --audio-capture '" + (bundle / "audio.wav").string() + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(traces(r.out)),
            "params 0 0 20 -1.8 -5 0 5 40 13\n"
            "params 13 3 36 -2.1 -7 4 7 55 9,16,22\n"
            "params 14 0 36 -3 -7 4 8 55 5,10,15,20,25,30\n"
            "params 5 1 26 -1.9 -5.75 1 6 46 9,16\n"
            "params 7 2 29 -2 -6.125 2 6 49 9,16\n"
            "params 10 5 33 -2.1 -6.625 3 7 52 9,16,22\n"
            "decrease speed false true -1.7\n"
            "bounds false false false\n"
            "two hits 2 2 false false\n"
            "won past the line true false\n"
            "target at the base true 1 150 650\n"
            "cart past the line true 210 690\n"
            "long run 3 0 true true 2 0 true 17\n"
            "done\n");
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// A Vora Ziza game over the game's start-up: the preview against the
// flight, 1,000 restarts, a late answer; then keys grant birds and touches
// aim and release them (the waiting bird armed only by a grant), birds
// vanish on the floor, the second launch offers the split; a lift with no
// press, presses with no bird, a second finger and 100 taps change nothing.
TEST_F(GameDocsTest, AVoraZizaGameTakesBirdsByAnswerAndShotsByTouch) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.PlayDoc"));
  std::string frames = "frame 20 key down 4\nframe 20 key up 4\n"
                       "frame 24 touch down 0 150 650\nframe 26 touch move 0 120 680\n"
                       "frame 28 touch move 0 70 690\nframe 30 touch up 0 70 690\n"
                       // Damaged input: a lift with no press, presses with no bird armed.
                       "frame 100 touch up 0 150 650\nframe 101 touch down 0 150 650\nframe 102 touch up 0 150 650\n"
                       // A second bird, a second finger on it, released short.
                       "frame 110 key down 4\nframe 110 key up 4\n"
                       "frame 112 touch down 0 145 655\nframe 113 touch down 1 150 650\n"
                       "frame 114 touch move 0 100 600\nframe 115 touch up 1 150 650\nframe 116 touch up 0 100 600\n";
  // A hundred taps in one frame with no bird waiting.
  for (int i = 0; i < 100; ++i) frames += "frame 200 touch down 0 150 650\nframe 200 touch up 0 150 650\n";
  Run r = play("game.qpv", 300, onTheClock(frames),
               "--random-seed 3 --audio-capture '" + (bundle / "audio.wav").string() + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(traces(r.out)),
            "aimed 90 700 0\n"
            // The nine dots lie within half a pixel of the bird's flight.
            "preview true 223 622 755 638\n"
            // 1,000 restarts: the same bodies, no slot more, no listener left.
            "restarts true true false false false\n"
            // An answer after the game ended arms no bird.
            "late answer false false\n"
            "started true\n"
            "Main: the recognizer worker movie workers/vecl.qpv could not be read; playing without it: Error #2035: "
            "URL Not Found. URL: app:/workers/vecl.qpv\n"
            "birds 1 0 destroyed 0\n"
            "bird granted\n"
            "show task false\n"
            "answer input\n"
            "birds 1 1 destroyed 0\n"
            "bird granted\n"
            "show task false\n"
            "answer input\n"
            // The second launch offers the split.
            "split button\n"
            "birds 2 2 destroyed 0\n"
            "birds 2 1 destroyed 0\n"
            "birds 2 0 destroyed 0\n");
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The slingshot's and the world's rules at their edges, called directly
// over the game's start-up; then 100,000 frames of the world's own frame
// with a bird launched every 40 frames and games restarted as they end.
TEST_F(GameDocsTest, TheSlingshotsAndWorldsRulesHoldAtTheirEdges) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.RulesDoc"));
  Run r = play("game.qpv", 3, "", "--random-seed 5 --audio-capture '" + (bundle / "audio.wav").string() + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> seen = traces(r.out);
  seen.erase(std::remove_if(seen.begin(), seen.end(), [](const std::string& l) { return l.rfind("Main:", 0) == 0; }),
             seen.end());
  // The long play: its games end through the game screen in pairs, then
  // its figures: 2,500 birds, games ended and restarted, the body slots
  // (under 40), the bird list (under 20) and the bodies alive flat.
  auto over = std::find_if(seen.begin(), seen.end(), [](const std::string& l) { return l.rfind("game over frame", 0) == 0; });
  ASSERT_NE(over, seen.end()) << r.out;
  std::vector<std::string> tail(over + 1, seen.end());
  seen.erase(over + 1, seen.end());
  ASSERT_GE(tail.size(), 4u) << r.out;
  EXPECT_EQ(tail[tail.size() - 2], "long play 2500 true true true true");
  EXPECT_EQ(tail.back(), "done");
  for (size_t i = 0; i + 2 < tail.size(); i += 2) {
    EXPECT_EQ(tail[i], "stop game");
    EXPECT_TRUE(tail[i + 1] == "won panel" || tail[i + 1] == "lost panel") << tail[i + 1];
  }
  EXPECT_EQ(tail.size() % 2, 0u);
  EXPECT_EQ(r.out.find("Error #1"), std::string::npos) << r.out;
  EXPECT_EQ(joined(seen),
            // Inside the reach; pinned at x 150; on the 100-pixel circle.
            "pull 140 640 140.0000 640.0000\n"
            "pull 170 650 150.0000 650.0000\n"
            "pull 300 650 150.0000 650.0000\n"
            "pull 0 650 60.0000 650.0000\n"
            "pull 160 800 150.0000 749.7500\n"
            "pull 60 550 89.2500 579.2500\n"
            "show task false\n"
            "grab -5 3\n"
            "answer input\n"
            // At rest: (1.9, 0) m/s; the first launch offers no split.
            "release at rest 0 1.9000 0.0000 1\n"
            // Offsets at the heading +-45 degrees, three radii out; velocities
            // turned by +-10 degrees; the split bird unchanged.
            "split 1 10.0000 10.0000 3.0000 4.0000\n"
            "split 2 9.8727 10.8910 2.2598 4.4602\n"
            "split 3 10.8910 10.1273 3.6490 3.4183\n"
            "slots oooo\n"
            // Listed twice, destroyed once; the last fired one hides the split.
            "removed --oo 1 0\n"
            "split after removal --oo\n"
            "reused ooooo\n"
            "contact bird target1 7 true false false false false 33 0\n"
            "contact target2 bird 8 false true false false false 33 0\n"
            "contact bird target3 7 false false true false false 33 0\n"
            "contact bird flying 7 false false false true false 33 0\n"
            "contact bird base  false false false false false NaN 0\n"
            "contact bird bird  false false false false false NaN 0\n"
            "contact wheel bird 8 false false false false false NaN 1\n"
            "contact flying base  false false false false true 33 0\n"
            "contact floor flying  false false false true false 33 0\n"
            "contact flying cart  false false false false false NaN 0\n"
            // Slow motion ends in the frame that counts 1201.
            "warp frame 1200 0\n"
            "warp frame 1201 1\n"
            // The game-over frame: the panel, no checks, no count.
            "stop game\n"
            "won panel\n"
            "game over frame 1201 true false false\n");
}

// The handwriting surfaces on a table of mouse scripts (seeded Math.random):
// the ink read back through getVector lies where the interpolation puts the
// stamps (5-pixel steps along the longer axis, y when both are equal, the
// end point, never the board's press point), blocks past the bitmap's edge
// are skipped but their points still sent, the more opaque pixel wins, a
// lift reaching the board and the stage ends the stroke once, and only new
// rightmost points are reported, and a crossing-out clears the crossed
// mark's box through the board's resetPartial. The notepad paints its press point, steps
// by 4 and shows its reset button; resetBoard clears the ink and the flag.
TEST_F(GameDocsTest, TheBoardsAndTheNotepadPaintTheirStrokesAsTheirRulesSay) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.BoardDoc"));
  Run r = play("game.qpv", 10, "", "--random-seed 5");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> seen = traces(r.out);
  std::string cases = linesStarting(seen, "case ") + linesStarting(seen, "step6") + linesStarting(seen, "notepad notepad");
  // The ink counts differ with the seed only at the brushes' rims; the
  // verdicts ("bad") do not.
  std::string verdicts;
  for (std::istringstream in(cases); std::getline(in, cases);) {
    const size_t ink = cases.find(" ink ");
    verdicts += (ink == std::string::npos ? cases : cases.substr(0, ink) + cases.substr(cases.find(" sends"))) + "\n";
  }
  EXPECT_EQ(verdicts,
            "case tap bad 0 sends 0\n"
            "case short bad 0 sends 1 1:4\n"
            "case right bad 0 sends 1 1:4\n"
            "case left bad 0 sends 1 1:4\n"
            "case down bad 0 sends 1 1:4\n"
            "case diagonal bad 0 sends 1 1:4\n"
            "case edge bad 0 sends 1 1:6\n"
            "case corner bad 0 sends 1 1:6\n"
            "case far bad 0 sends 1 1:4\n"
            "case repeat bad 0 sends 1 1:4\n"
            "case out bad 0 sends 1 1:4\n"
            "case stage bad 0 sends 1 1:4\n"
            "case disabled bad 0 sends 0\n"
            "case rightmost bad 0 sends 2 1:10 2:14\n"
            "case overlap opaquer 0 true\n"
            "case reset bad 0 sends 1 1:4\n"
            "case crossed bad 0 sends 3 1:4 2:8 1:4\n"  // the crossed-out mark's box cleared, the first mark kept
            "case fraction right bad 0 sends 1 1:4\n"
            "case fraction edge bad 0 sends 1 1:4\n"
            "case notepad tap bad 0 sends 0\n"
            "case notepad short bad 0 sends 0\n"
            "case notepad right bad 0 sends 0\n"
            "case notepad diagonal bad 0 sends 0\n"
            "case notepad edge bad 0 sends 0\n"
            "case notepad reset bad 0 sends 0\n"
            "step6 104\n"  // short
            "step6 123\n"  // right
            "step6 177\n"  // left
            "step6 300\n"  // down
            "step6 120\n"  // diagonal
            "step6 3\n"    // edge
            "step6 1478\n" "step6 1479\n"  // corner
            "step6 100\n"  // far
            "step6 110\n"  // repeat
            "step6 110\n"  // out
            "step6 110\n"  // stage
            "step6 110\n"  // disabled
            "step6 110\n" "step6 120\n" "step6 54\n"  // rightmost: the second stroke starts afresh
            "step6 140\n" "step6 120\n"  // overlap: each stroke's first move
            "step6 140\n"  // reset
            "notepad notepad tap true true\n"
            "notepad notepad short true true\n"
            "notepad notepad right true true\n"
            "notepad notepad diagonal true true\n"
            "notepad notepad edge true true\n"
            "notepad notepad reset false true\n")
      << r.out << r.err;
  // The notepad's five button pictures (its reset face is the table's bottom button).
  EXPECT_EQ(linesStarting(seen, "notepad button"),
            "notepad button 100 100\nnotepad button 100 100\nnotepad button 86 100\nnotepad button 160 100\n"
            "notepad button 160 100\n");
  // The only error is the missing recognizer worker's (none is needed:
  // the lists go to a channel back to this worker).
  EXPECT_EQ(r.out.find("Error #"), r.out.find("Error #2035: URL Not Found. URL: app:/workers/vecl.qpv")) << r.out;
  EXPECT_EQ(r.out.find("Error #", r.out.find("Error #") + 1), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
}

// The board's keep-alive stamp through tq-play: not started by the board's
// making (no dot before the first stroke), started when a stroke ends,
// stamping brush 1 into the block from (10, 10) every 500 ms of the
// virtual clock while nobody writes.
TEST_F(GameDocsTest, TheBoardsKeepAliveStampStartsWhenAStrokeEnds) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.BoardDoc"));
  const std::string frames = "frame 70 touch down 0 600 300\nframe 71 touch move 0 640 300\nframe 72 touch up 0 640 300\n";
  Run r = play("game.qpv", 130, onTheClock(frames), "--random-seed 3");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string ink = linesStarting(traces(r.out), "ink");
  std::istringstream lines(ink);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  // Frame 60: nothing written, no dot. Frame 120: the stroke and the dot.
  EXPECT_EQ(first, "ink 0 keepalive 0") << ink;
  EXPECT_EQ(second.find("ink 0 "), std::string::npos) << ink;
  EXPECT_EQ(second.find(" keepalive 0"), std::string::npos) << ink;
  EXPECT_EQ(linesStarting(traces(r.out), "sent"), "sent 1  1:4\n") << r.out;
}

// Hostile strokes through tq-play on a board on the stage: a stroke of
// 10^4 points, strokes running past each edge of the ink bitmap and back,
// and a second finger put down and lifted mid-stroke. Each stroke is sent
// once with every point the first finger made (a stroke running out past
// an edge ends where the finger leaves the board, a mouseOut, with its
// press point alone, which the recorder drops: nothing is sent, nothing is
// painted past the edge); afterwards the keep-alive dot is stamped.
TEST_F(GameDocsTest, TheBoardTakesHostileStrokesAndSendsEachOnce) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.BoardDoc"));
  std::string frames;
  int64_t frame = 10;
  auto at = [&](const std::string& what) { frames += "frame " + std::to_string(frame) + " touch " + what + "\n"; };
  at("down 0 400 400");
  for (int i = 1; i < 10000; ++i) {
    if (i % 10 == 0) ++frame;
    at("move 0 " + std::to_string(400 + (i * 37) % 200) + " " + std::to_string(400 + (i * 53) % 200));
  }
  ++frame;
  at("up 0 400 400");
  const char* edges[] = {"100 500", "-400 500", "100 520", "700 100", "700 -400", "720 100",
                         "1400 500", "1900 500", "1400 520", "700 950", "700 1500", "720 950"};
  for (int e = 0; e < 4; ++e) {
    frame += 2;
    at(std::string("down 0 ") + edges[3 * e]);
    ++frame;
    at(std::string("move 0 ") + edges[3 * e + 1]);
    ++frame;
    at(std::string("move 0 ") + edges[3 * e + 2]);
    ++frame;
    at(std::string("up 0 ") + edges[3 * e + 2]);
  }
  frame += 2;
  at("down 0 200 700");
  ++frame;
  at("move 0 220 700");
  at("down 1 900 300");
  ++frame;
  at("move 1 950 350");
  at("move 0 260 700");
  ++frame;
  at("up 1 950 350");
  at("move 0 300 700");
  ++frame;
  at("up 0 300 700");
  Run r = play("game.qpv", int(frame) + 90, onTheClock(frames), "--random-seed 9");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> seen = traces(r.out);
  const std::string sent = linesStarting(seen, "sent");
  // One message per list sent; the long stroke whole.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 2) << sent;
  EXPECT_EQ(sent.substr(0, sent.find('\n')), "sent 1  1:20000") << sent;
  // The second finger adds nothing: the last stroke's four points.
  std::vector<std::string> lists;
  for (std::istringstream in(sent); std::getline(in, lists.emplace_back());) {}
  lists.pop_back();
  ASSERT_GE(lists.size(), 2u);
  auto numbers = [](const std::string& l) {
    int total = 0;
    for (size_t c = l.find(':'); c != std::string::npos; c = l.find(':', c + 1)) total += std::stoi(l.substr(c + 1));
    return total;
  };
  EXPECT_EQ(numbers(lists.back()) - numbers(lists[lists.size() - 2]), 8) << sent;
  const std::string ink = linesStarting(seen, "ink");
  ASSERT_FALSE(ink.empty()) << r.out;
  const std::string last = ink.substr(ink.rfind("ink", ink.size() - 2));
  EXPECT_EQ(last.find("ink 0 "), std::string::npos) << last;
  EXPECT_EQ(last.find(" keepalive 0\n"), std::string::npos) << last;
  EXPECT_EQ(r.out.find("Error #", r.out.find("Error #") + 1), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
}


// The sound manager over a fake sound clock (the document ends each sound
// by dispatching "soundComplete" on its channel): the fourteen effects each
// made from its asset and played by its own operation; the spoken table by
// mode and language; forced requests queue, the last one winning, unforced ones
// are lost; a read-out speaks number, operator word by the game mode,
// number, equals, result and tells the engine once; a read-out asked
// during a sound waits for it; praises never repeat within four; stopSound
// keeps the chain's step until the reset. After a reset the old sound's end
// changes nothing and the next sound's end is still heard; the success
// effect keeps its own channel, so stopSound stops the spoken sound; with
// no drag-and-drop screen the ends tell no one.
TEST_F(GameDocsTest, TheSoundManagerPlaysQueuesAndReportsItsSpokenSoundsAsItsRulesSay) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.SoundDoc"));
  Run r = play("game.qpv", 3, "", "--random-seed 4 --audio-capture '" + (bundle / "audio.wav").string() + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> seen = traces(r.out);
  std::string got;
  for (const std::string& l : seen) {
    if (l == "done") break;
    got += l + "\n";
  }
  // The ten praises: none twice within any four in a row.
  std::vector<int> praises;
  const size_t from = got.find("case read-out queued"), to = got.find("case praises");
  std::istringstream in(got.substr(from, to - from));
  for (std::string l; std::getline(in, l);)
    if (l.rfind("play ", 0) == 0 && std::stoi(l.substr(5)) >= 13) praises.push_back(std::stoi(l.substr(5)));
  ASSERT_EQ(praises.size(), 11u) << got;  // the lone praise case's, then the ten
  for (size_t i = 1; i < praises.size(); ++i)
    for (size_t j = i + 1; j < praises.size() && j < i + 4; ++j) EXPECT_NE(praises[i], praises[j]) << got;
  EXPECT_EQ(got,
            "table true 2 19 19\n"
            "table true 1 19 19\n"
            "table true 0 none\n"
            "table false 2 none\n"
            "table false 1 none\n"
            "table false 0 none\n"
            // The fourteen effects, each of its asset class, each operation playing its own.
            "effects 14\n"
            "play 100\n"
            "play 101\n"
            "play 102\n"
            "play 103\n"
            "play 104\n"
            "play 105\n"
            "play 106\n"
            "play 107\n"
            "play 108\n"
            "play 109\n"
            "play 110\n"
            "play 111\n"
            "play 112\n"
            "play 113\n"
            "play 1\n"
            "end\n"
            "play 3\n"
            "end\n"
            "case forced twice playing false progress 0 queued 0\n"
            "play 1\n"
            "end\n"
            "case unforced lost playing false progress 0 queued 0\n"
            "play 7\n"
            "end\n"
            "play 0\n"
            "end\n"
            "play 3\n"
            "end\n"
            "play 12\n"
            "end\n"
            "play 4\n"
            "end\n"
            "engine finish\n"
            "case read-out 218 playing false progress 0 queued 0\n"
            "play 7\n"
            "end\n"
            "play 11\n"
            "end\n"
            "play 3\n"
            "end\n"
            "play 12\n"
            "end\n"
            "play 4\n"
            "end\n"
            "engine finish\n"
            "case read-out 215 playing false progress 0 queued 0\n"
            "play 5\n"
            "end\n"
            "play 7\n"
            "end\n"
            "play 0\n"
            "end\n"
            "play 3\n"
            "end\n"
            "play 12\n"
            "end\n"
            "play 4\n"
            "end\n"
            "engine finish\n"
            "case read-out queued playing false progress 0 queued 0\n"
            "play 13\n"
            "end\n"
            "engine finish\n"
            "case praise playing false progress 0 queued 0\n"
            "play 14\n"
            "end\n"
            "engine finish\n"
            "play 16\n"
            "end\n"
            "engine finish\n"
            "play 13\n"
            "end\n"
            "engine finish\n"
            "play 17\n"
            "end\n"
            "engine finish\n"
            "play 14\n"
            "end\n"
            "engine finish\n"
            "play 16\n"
            "end\n"
            "engine finish\n"
            "play 18\n"
            "end\n"
            "engine finish\n"
            "play 17\n"
            "end\n"
            "engine finish\n"
            "play 14\n"
            "end\n"
            "engine finish\n"
            "play 13\n"
            "end\n"
            "engine finish\n"
            "case praises playing false progress 0 queued 0\n"
            "play 7\n"
            "end\n"
            "play 0\n"
            "case stopped playing false progress 2 queued 0\n"
            "play 7\n"
            "end\n"
            "play 0\n"
            "case stopped reset playing false progress 0 queued 0\n"
            "play 13\n"
            "play 14\n"
            "end entry 13\n"
            "end\n"
            "engine finish\n"
            "case reset then new playing false progress 0 queued 0\n"
            "play 5\n"
            "end entry 5\n"
            "play 6\n"
            "case success during spoken playing true progress 0 queued 0\n"
            "play 5\n"
            "hooked 5 false\n"
            "case stop during success playing false progress 0 queued 0\n"
            "end success\n"
            "engine finish\n"
            "end success\n"
            "case success end playing false progress 0 queued 0\n"
            "play 13\n"
            "end\n"
            "end success\n"
            "case no engine playing false progress 0 queued 0\n"
            "play 13\n"
            "engine finish\n"
            "case silent praise playing false progress 0 queued 0\n"
            "play 7\n"
            "end\n"
            "play 0\n"
            "play 3\n"
            "end\n"
            "play 12\n"
            "end\n"
            "play 4\n"
            "end\n"
            "engine finish\n"
            "case silent part playing false progress 0 queued 0\n"
            "play 5\n"
            "end\n"
            "play 6\n"
            "case silent queue playing false progress 0 queued 0\n"
            "play 7\n"
            "play 0\n"
            "play 3\n"
            "play 12\n"
            "play 4\n"
            "engine finish\n"
            "case silent read-out playing false progress 0 queued 0\n")
      << got;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
}

// The drag-and-drop screen and engine over the game's start-up (mode 215,
// English, a counting sound manager), their rules called directly with the
// timers' ticks fired by hand: the seeded traces in order. The praise over
// 1,000 right answers is a random praise about 60 % of the time and the
// read-out about 40 %; without a language always the plain success sound.
TEST_F(GameDocsTest, TheDragAndDropScreenAndEngineKeepTheirRules) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.DragAndDropDoc"));
  Run r = play("game.qpv", 30, "", "--random-seed 5");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> seen = traces(r.out);
  std::vector<std::string> shares;
  for (auto it = seen.begin(); it != seen.end();) {
    if (it->rfind("shares ", 0) == 0 || (it->rfind("no language ", 0) == 0 && std::isdigit((*it)[12]))) {
      shares.push_back(*it);
      it = seen.erase(it);
    } else {
      ++it;
    }
  }
  ASSERT_EQ(shares.size(), 2u) << r.out;
  int praises = 0, readOuts = 0, plain = 0, praises2 = 0, readOuts2 = 0, plain2 = 0;
  ASSERT_EQ(std::sscanf(shares[0].c_str(), "shares %d %d plain %d", &praises, &readOuts, &plain), 3) << shares[0];
  ASSERT_EQ(std::sscanf(shares[1].c_str(), "no language %d %d plain %d", &praises2, &readOuts2, &plain2), 3)
      << shares[1];
  EXPECT_EQ(praises + readOuts, 1000);
  EXPECT_EQ(plain, 0);
  EXPECT_NEAR(praises, 600, 50);
  EXPECT_EQ(praises2, praises);
  EXPECT_EQ(readOuts2, readOuts);
  EXPECT_EQ(plain2, 200);
  const std::vector<std::string> want = {
      // The layout: back button, slots and signs, progress bar, tiles; the tile
      // of 10 on top (17); the zones the slots less 40 a side; all hidden.
      "layout 5,5 240,50 474,110 474,110 587,50 821,119 936,50 0,15 15,345 276,345 538,345 799,345 1061,345 15,567 276,567 538,567 799,567 1061,567 last 17",
      "zones 280,90,140,140 627,90,140,140 976,90,140,140",
      "hidden true hidden hidden hidden hidden hidden hidden slot 220x220 values 120",
      // A slot shows only the picture of its value, 0 the question mark.
      "slot 0:0 7:7 10:10 0:0",
      // 6 .. 18 tasks for levels 0 .. 12, then 20; none has 19.
      "tasks 0:6 1:7 12:18 13:20 14:20 huge:20 marks 40 nineteen false",
      // 600 draws per mode and range: 1-6 or 1-10, never a pair of the two
      // tasks before (which do come back later), the slots and answer by mode.
      "draws range 0 mode 215 1-6 repeats 0 returns yes wrong 0",
      "draws range 0 mode 216 1-6 repeats 0 returns yes wrong 0",
      "draws range 0 mode 217 1-6 repeats 0 returns yes wrong 0",
      "draws range 0 mode 218 1-6 repeats 0 returns yes wrong 0",
      "draws range 0 mode 219 1-6 repeats 0 returns yes wrong 0",
      "draws range 0 mode 220 1-6 repeats 0 returns yes wrong 0",
      "draws range 3 mode 215 1-10 repeats 0 returns yes wrong 0",
      "draws range 3 mode 216 1-10 repeats 0 returns yes wrong 0",
      "draws range 3 mode 217 1-10 repeats 0 returns yes wrong 0",
      "draws range 3 mode 218 1-10 repeats 0 returns yes wrong 0",
      "draws range 3 mode 219 1-10 repeats 0 returns yes wrong 0",
      "draws range 3 mode 220 1-10 repeats 0 returns yes wrong 0",
      // The margin alone is wrong (the tile glides home in 24 ticks, the
      // progress unmoved); any overlap with the zone is right, over two slots
      // too; a wrong number, another slot, a drop far off the stage wrong.
      "drop margin-left wrong home 799,567 progress 0",
      "drop margin-top wrong home 1061,345 progress 0",
      "drop margin-right wrong home 1061,567 progress 0",
      "drop margin-bottom wrong home 538,345 progress 0",
      "drop corner right",
      "drop two-slots right",
      "drop centre right",
      "drop wrong-number wrong home 276,567 progress 0",
      "drop operand-slot wrong home 15,345 progress 0",
      "drop far-away wrong home 538,345 progress 0",
      // The right-answer sequence: touches off at the drop, 8 glide ticks onto
      // the slot, the back key and button doing nothing, the praise, its end,
      // the pause, then the next task fading in over 20 ticks.
      "sound spoken 5",
      "sequence judged right back enabled false listening false",
      "glide 7 at slot false pause false",
      "glide 8 at slot true pause true",
      "back during the glide stays",
      "sound praise",
      "praise asked, tile in slot true after-pause false back stays",
      "praise ended, after-pause true",
      "next task: tile home true progress 1 shown true alpha 0 back enabled true",
      "fade 19 0.949219 20 1 sign plus alpha 1",
      "read-outs of the task's numbers: wrong 0",
      // Level 0: after six right answers the level is recorded, the star
      // sound plays, the level menu shows, no seventh task.
      "level 0 after 5 progress 5 shown true",
      "level 0 done: stars 0->1 star sound 1 screen hidden menu shown view 0 equation hidden",
      // Touches: a tap speaks and drags on top; a second finger changes
      // nothing; the lift judges at home (no distance), the mouseOut after it
      // nothing; a gliding tile grabbed stops there and glides on from there.
      "sound spoken 7",
      "tap down drag true index 17 of 18",
      "second finger drag false gliding false",
      "tap up drag false step 0,0 right false",
      "out after up step 0",
      // Touches: a tap speaks and drags on top; a second finger changes
      // nothing; the lift judges at home (no distance), the mouseOut after it
      // nothing; a gliding tile grabbed stops there and glides on from there.
      "sound spoken 7",
      // Touches: a tap speaks and drags on top; a second finger changes
      // nothing; the lift judges at home (no distance), the mouseOut after it
      // nothing; a gliding tile grabbed stops there and glides on from there.
      "sound spoken 7",
      "grabbed gliding: stopped true kept true",
      "glides from there true",
      // The slots speak their numbers (the question mark nothing), the signs
      // plus (11), minus (0) and equals (12); without a language nothing.
      "sound spoken 3",
      "sound spoken 11",
      "sound spoken 0",
      // The slots speak their numbers (the question mark nothing), the signs
      // plus (11), minus (0) and equals (12); without a language nothing.
      "sound spoken 3",
      "sound spoken 12",
      "touched the equation 3 3",
      "no language touches done",
      // A quick move out judges the drop once; leaving in the praise stops the
      // sound, and entering again starts afresh with nothing pending; leaving
      // in a drag sends the tile home unjudged; 100 taps; the back key.
      "quick move out judged right drag false",
      "left during the praise: stops 1 shown false",
      "entered again: resets 1 progress 0 marks 16 tile home true pending false alpha 0 fading true back on",
      "left during a drag: judged false drag false gliding home true",
      "100 taps: asked 200 drag false home true progress 0",
      "back key: shown false menu true stars 0->0",
      // A mode other than 215 to 220 does not start.
      "DragAndDropTaskView: game mode 107 is not a drag-and-drop mode (215 to 220); back to the level selection screen",
      "mode 107: shown false menu true",
      // 1,000 tasks (50 levels): the display list flat; over 1,000 more the
      // memory too; then level 0 for the frames.
      "1000 tasks: levels 50 children same marks same",
      "Main: the recognizer worker movie workers/vecl.qpv could not be read; playing without it: Error #2035: URL Not Found. URL: app:/workers/vecl.qpv",
      "memory over 1000 tasks: flat",
      "play 1 + 2 scale 1 offsets 0 0",
      "frame drag - right - progress 0 task 1+2 view 4",
  };
  EXPECT_EQ(joined(seen), joined(want)) << r.err;
  EXPECT_EQ(r.out.find("Error #1"), std::string::npos) << r.out;
}

// The information screen: made hidden with the logo centred at y 20, the
// back button 5 units inside the corner, the reset button centred on the
// third row and the notice line at 745; the switches by flag (neither, the
// decimal one alone on the middle row, the sign one alone there, both on
// rows 1 and 2), the reset button hidden on a fresh store and shown once
// level 1 has a star; a tap erasing with the trash sound, hiding it and
// keeping it hidden on the next opening; two taps on the sign switch
// restoring it, each stored; stored values 0 and 7 showing the right half,
// a tap then storing 1; the faces' texts and the division forms; the back
// key consumed, another key not, none heard once left. Last, a reset whose
// store's folder is a file: the flush fails, the button stays, the progress
// stays in the model and in the store's data, no trash sound.
TEST_F(GameDocsTest, TheInformationScreenSwitchesNotationsAndResetsOnlyWhatItCanWrite) {
  expectDocTraces("tq.gamedocs.InfoDoc", {
      "made false 6 440,20 5,5 80x80 363,609 554x121 363 745",
      "flags false false 1 false@287/L false@448/L false",
      "flags false true 1 false@287/L true@448/L false",
      "flags true false 1 true@448/L false@448/L false",
      "flags true true 1 true@287/L true@448/L false",
      "played true true",
      "trash",
      "reset false false",
      "reopened false",
      "click",
      "math tap 2 2 true@287/R",
      "click",
      "math tap again 1 1 true@287/L",
      "click",
      "decimal tap 2 2 true@448/R",
      "odd 0 true@287/R",
      "click",
      "odd tapped 1 true@287/L",
      "odd 7 true@287/R",
      "click",
      "odd tapped 1 true@287/L",
      "faces 2\u00D72|2 2|-|- 2.2|2,2",
      "division 4\u00F72|4:2",
      "other key false 1 true",
      "click",
      "back key true 0 false",
      "back key again false 0",
      "InfoView: the progress is kept, as its store could not be written: Error: Error #2130: Unable to flush SharedObject.",
      "unwritable true true true 1",
      "done",
  });
}

// The multi-app set's strip (apps 1, 3, 7 and 21; faces 200 x 140 with a
// border of 2: 202 x 142): right and left columns centred vertically at the
// visible edge (x 1082 and -2), top and bottom rows (y -2 and 662), a side
// outside 1 ... 4 leaving both in place with every button at (0, 0); the
// block beside it; margins 6 and -2; circles of radius 60 whatever the
// width; app 1's face active. Switching 1 -> 3 -> 1: the store name, the
// stored choice, app 3's rows and its stars (2, seeded) and the faces; a
// second click on the current app does nothing (no sound, no layout).
// Numbers 0, 22, -5, an absent app 5 and an app shown without a
// configuration change nothing; a damaged stored choice (0, 22, -5) starts
// on app 1 with no face active. Scrolling: the strip centred on the
// current app's button (329), its arrows at the screen's top and bottom,
// the lower one 70 high; ticks of 8 units stopping at 400 and -162 (400 - 562); 21 buttons with
// the margin -2, 10^4 ticks ending at their limit.
TEST_F(GameDocsTest, TheMultiAppStripLaysOutSwitchesAppsAndScrollsWithinItsLimits) {
  const std::string four = "0,0 202x142 A | 0,140 202x142 n | 0,280 202x142 n | 0,420 202x142 n";
  const std::string none = "0,0 202x142 n | 0,140 202x142 n | 0,280 202x142 n | 0,420 202x142 n";
  const std::string on3 = "0,0 202x142 n | 0,140 202x142 A | 0,280 202x142 n | 0,420 202x142 n";
  std::vector<std::string> want = {
      "layout app 1",
      "position 1 1082,107 192,328.5 0,0 202x142 A | 0,148 202x142 n | 0,296 202x142 n | 0,444 202x142 n",
      "layout app 1",
      "position 2 -2,107 389,328.5 0,0 202x142 A | 0,148 202x142 n | 0,296 202x142 n | 0,444 202x142 n",
      "layout app 1",
      "position 3 227,-2 288,399.5 0,0 202x142 A | 208,0 202x142 n | 416,0 202x142 n | 624,0 202x142 n",
      "layout app 1",
      "position 4 227,662 288,262.5 0,0 202x142 A | 208,0 202x142 n | 416,0 202x142 n | 624,0 202x142 n",
      "layout app 1",
      "position 5 0,0 0,0 0,0 202x142 A | 0,0 202x142 n | 0,0 202x142 n | 0,0 202x142 n",
      "layout app 1",
      "margin -2 " + four,
      "layout app 1",
      "circles 0,0 122x122 A | 0,120 122x122 n | 0,240 122x122 n | 0,360 122x122 n",
      "layout app 1",
      "layout app 1",
      "start 1 appData 1 App 1 set 1 0 2 " + four,
      "click",
      "layout app 3",
      "to 3 3 appData3 3 App 3 set 1 2 2 " + on3,
      "3 again 3 appData3 3 App 3 set 1 2 2 " + on3,
      "click",
      "layout app 1",
      "to 1 1 appData 1 App 1 set 1 0 2 " + four,
  };
  for (const char* n : {"0", "22", "-5", "5", "2"})
    want.push_back(std::string("SelectionView: app ") + n +
                   " is not an app of this set with a configuration; the set stays on app 1");
  want.push_back("refused 1 appData 1 App 1 set 1 0 2 " + four);
  for (const char* n : {"0", "22", "-5"}) {
    want.push_back("layout app 1");
    want.push_back(std::string("SelectionView: app ") + n +
                   " is not an app of this set with a configuration; the set stays on app 1");
    want.push_back(std::string("stored ") + n + " 1 appData " + none);
  }
  for (const std::string& line : {
           std::string("click"), std::string("layout app 1"), "scrolling 1082,329 562 1079,0 1079,730 " + four,
           std::string("down 1 337"), std::string("down 101 400"), std::string("up 1 392"),
           std::string("up 1001 -162"), std::string("click"), std::string("layout app 1"),
           std::string("21 buttons 21 2942 1082,329 0,2800 202x142"), std::string("21 up -2542"),
           std::string("click"), std::string("done")})
    want.push_back(line);
  expectDocTraces("tq.gamedocs.MultiAppDoc", want);
}

// The multi-app set under the start-up, on the player's clock with a
// scenario's touches (the strip at the right edge, app 1's button centred
// at y 400, app 3's below it): a tap on app 3's button switches (its rows
// and its seeded stars); a touch on app 1's button that wobbles 10 units
// moves the strip 10 and still switches back; one dragged 11 units moves
// it and does not switch; a touch 16.7 ms after that drag (inside the
// 17 ms window) is heard at once; a drag of 11 up, then a tap on app 7's
// button 66 ms later switches. The next start comes back on app 7.
TEST_F(GameDocsTest, TheMultiAppStripTellsTapsFromDragsOnThePlayersClockAndTheNextStartKeepsTheApp) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.MultiAppSeedDoc"));
  ASSERT_EQ(play("game.qpv").status, 0);
  put("app/game.qpv", gameDocMovie("tq.gamedocs.MultiAppMain"));
  Run r = play("game.qpv", 45,
               onTheClock("frame 5 touch down 0 1180 540\nframe 6 touch up 0 1180 540\n"
                          "frame 10 touch down 0 1180 400\nframe 11 touch move 0 1180 410\n"
                          "frame 12 touch up 0 1180 410\n"
                          "frame 16 touch down 0 1180 540\nframe 17 touch move 0 1180 551\n"
                          "frame 18 touch up 0 1180 551\n"
                          "frame 19 touch down 0 1180 560\nframe 20 touch up 0 1180 560\n"
                          "frame 24 touch down 0 1180 560\nframe 25 touch move 0 1180 549\n"
                          "frame 26 touch up 0 1180 549\n"
                          "frame 30 touch down 0 1180 680\nframe 31 touch up 0 1180 680\n"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(linesStarting(traces(r.out), "state") + linesStarting(traces(r.out), "click") +
                linesStarting(traces(r.out), "layout"),
            "state 1 appData 1 strip 329 Adding 1 0\n"
            "state 3 appData3 3 strip 329 App 3 set 1 2\n"
            "state 3 appData3 3 strip 339 App 3 set 1 2\n"
            "state 1 appData 1 strip 339 Adding 1 0\n"
            "state 1 appData 1 strip 350 Adding 1 0\n"
            "state 3 appData3 3 strip 350 App 3 set 1 2\n"
            "state 3 appData3 3 strip 339 App 3 set 1 2\n"
            "state 7 appData7 7 strip 339 App 7 set 1 0\n"
            "click\nclick\nclick\nclick\n"
            "layout app 3\nlayout app 3\nlayout app 7\n")
      << r.out;
  Run again = play("game.qpv", 3);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(linesStarting(traces(again.out), "state"), "state 7 appData7 7 strip 49 App 7 set 1 0\n") << again.out;
}

// A hostile store for the next start: the stored app 22 (no app of the
// set) and app 3's progress of the wrong type. The start stays on app 1
// with the strip centred on its button; switching to app 3 takes fresh
// progress in place of the damaged table (the fresh table comes with fresh
// totals) and shows no stars; moves 10^4 units off the screen move nothing,
// and a drag over the list in steps past its end leaves it at its limit.
TEST_F(GameDocsTest, AHostileMultiAppStoreStartsOnAppOneAndSwitchesToFreshProgress) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.MultiAppHostileDoc"));
  ASSERT_EQ(play("game.qpv").status, 0);
  put("app/game.qpv", gameDocMovie("tq.gamedocs.MultiAppMain"));
  Run r = play("game.qpv", 30,
               onTheClock("frame 5 touch down 0 1180 540\nframe 6 touch up 0 1180 540\n"
                          "frame 10 touch down 0 1180 700\nframe 11 touch move 0 1180 10500\n"
                          "frame 12 touch move 0 1180 -9500\nframe 13 touch move 0 1180 600\n"
                          "frame 14 touch move 0 1180 450\nframe 15 touch move 0 1180 300\n"
                          "frame 16 touch move 0 1180 150\nframe 17 touch move 0 1180 0\n"
                          "frame 18 touch up 0 1180 0\n"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> seen = traces(r.out);
  EXPECT_EQ(linesStarting(seen, "SelectionView") + linesStarting(seen, "GameEngine") + linesStarting(seen, "state"),
            "SelectionView: app 22 is not an app of this set with a configuration; the set stays on app 1\n"
            "GameEngine: the stored gameProgress is unreadable; its default is stored\n"
            "state 1 appData 22 strip 329 Adding 1 0\n"
            "state 3 appData3 3 strip 329 App 3 set 1 0\n"
            "state 3 appData3 3 strip 229 App 3 set 1 0\n"
            "state 3 appData3 3 strip 79 App 3 set 1 0\n"
            "state 3 appData3 3 strip -71 App 3 set 1 0\n"
            "state 3 appData3 3 strip -162 App 3 set 1 0\n")
      << r.out;
}
// App 3's store cut in half on the disk: the switch to app 3 opens it as
// damaged, with fresh progress and no stars, and the set goes on.
TEST_F(GameDocsTest, ATruncatedPerAppStoreOpensFreshOnTheSwitch) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.MultiAppSeedDoc"));
  ASSERT_EQ(play("game.qpv").status, 0);
  const fs::path store = bundle / "data" / "app" / "Local Store" / "#SharedObjects" / "game.qpv" / "appData3_30.sol";
  ASSERT_TRUE(fs::exists(store));
  fs::resize_file(store, fs::file_size(store) / 2);
  put("app/game.qpv", gameDocMovie("tq.gamedocs.MultiAppMain"));
  Run r = play("game.qpv", 12, onTheClock("frame 5 touch down 0 1180 540\nframe 6 touch up 0 1180 540\n"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(linesStarting(traces(r.out), "state"),
            "state 1 appData 1 strip 329 Adding 1 0\nstate 3 appData3 3 strip 329 App 3 set 1 0\n")
      << r.out;
  EXPECT_NE((r.out + r.err).find("appData3_30.sol"), std::string::npos) << r.out << r.err;
}
// The arrows held on the player's clock: the lower one moves the strip up
// to its limit (-162) and no further, the upper one down to 400; a drag
// that goes on onto an arrow ends as a lift would, and a tap after the
// 17 ms window switches. No state leaves the limits.
TEST_F(GameDocsTest, TheMultiAppArrowsHoldTheStripWithinItsLimitsAndADragOntoOneEnds) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.MultiAppMain"));
  Run r = play("game.qpv", 240,
               onTheClock("frame 5 touch down 0 1180 765\nframe 105 touch up 0 1180 765\n"
                          "frame 110 touch down 0 1180 35\nframe 210 touch up 0 1180 35\n"
                          "frame 215 touch down 0 1180 470\nframe 216 touch move 0 1180 455\n"
                          "frame 217 touch move 0 1180 30\nframe 218 touch up 0 1180 30\n"
                          "frame 222 touch down 0 1180 600\nframe 223 touch up 0 1180 600\n"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string states = linesStarting(traces(r.out), "state");
  EXPECT_NE(states.find("state 1 appData 1 strip -162 Adding 1 0\n"), std::string::npos) << states;
  EXPECT_NE(states.find("state 1 appData 1 strip 400 Adding 1 0\n"), std::string::npos) << states;
  EXPECT_LT(states.find("strip -162"), states.find("strip 400")) << states;
  std::istringstream lines(states);
  for (std::string line; std::getline(lines, line);) {
    const double y = std::stod(line.substr(line.find("strip ") + 6));
    EXPECT_GE(y, -162) << line;
    EXPECT_LE(y, 400) << line;
  }
  const size_t last = states.rfind("state ", states.size() - 2);
  EXPECT_EQ(states.substr(last), "state 3 appData3 3 strip 385 App 3 set 1 0\n") << states;
  EXPECT_EQ(linesStarting(traces(r.out), "layout"), "layout app 3\n") << r.out;
}
}  // namespace
}  // namespace tq
