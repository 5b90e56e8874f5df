// The game's test documents through tq-play: a movie carrying the game
// library's stub and then the test library's, whose document class puts
// the shell's classes through their paths and traces what it sees. Each
// test compares those traces with what the classes are meant to do.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "font_writer.h"
#include "movie_writer.h"
#include "vm/exec/pc/record.h"

namespace game::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace gamedocs::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

std::vector<uint8_t> stubOf(const pc::AotAbcInfo& record) {
  std::vector<uint8_t> stub(4, 0);
  stub.insert(stub.end(), record.digest.bytes, record.digest.bytes + 20);
  return stub;
}

std::string textOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

moviewriter::FontDefinition assetFont(const std::string& path, const std::vector<uint16_t>& codes, int32_t emSquare,
                                      const std::string& name) {
  return moviewriter::fontFromFile((fs::path(TQ_GAME_ASSETS_DIR) / path).string(), codes, emSquare, name);
}

// The design size, both stubs, the asset build's pictures, sounds, data and
// fonts bound to the game's asset classes as the bundle binds them, symbol
// 0 the document class, two frames.
std::vector<uint8_t> gameDocMovie(const std::string& documentClass) {
  moviewriter::setDescriptionFontReader(&assetFont);
  const std::string description = "movie version 14 size 25600 16000 rate 60 attributes 8\n"
                                  "script game file game.stub flags 0\nscript gamedocs file docs.stub flags 0\n" +
                                  textOf(fs::path(TQ_GAME_ASSETS_DIR) / "assets.txt") + "symbol 0 " + documentClass +
                                  "\nframe\nframe\n";
  auto readFile = [](const std::string& name, std::vector<uint8_t>& bytes) {
    if (name == "game.stub" || name == "docs.stub") {
      bytes = stubOf(name == "game.stub" ? game::gen::kRecord : gamedocs::gen::kRecord);
      return true;
    }
    std::ifstream in(fs::path(TQ_GAME_ASSETS_DIR) / name, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return bool(in) || !bytes.empty();
  };
  MovieWriter w(14);
  std::string error;
  if (!moviewriter::buildFromDescription(description, readFile, w, &error)) {
    ADD_FAILURE() << error;
    return {};
  }
  return w.file(BodyForm::kPlain);
}

class GameDocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    bundle = fs::temp_directory_path() / ("tq_game_docs_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  void TearDown() override { fs::remove_all(bundle); }

  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(bundle / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  struct Run {
    int status = -1;
    std::string out, err;
  };
  // tq-play headless on app:/<movie>, its data folder inside the bundle.
  Run play(const std::string& movie, int frames = 3) {
    const fs::path out = bundle / "stdout.txt", err = bundle / "stderr.txt";
    std::string command = "cd '" + bundle.string() + "' && XDG_DATA_HOME='" + (bundle / "data").string() + "' '" +
                          TQ_PLAY_PATH + "' --headless --frames " + std::to_string(frames) + " app 'app:/" + movie +
                          "' >'" + out.string() + "' 2>'" + err.string() + "'";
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
// configuration's forty storage suffixes, four per button; the game
// screen holds its bottom child; addStats sets the worker compression.
TEST_F(GameDocsTest, TheScreensKeepTheirBookkeeping) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.ViewsDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string suffixes;
  for (int b = 1; b <= 10; ++b)
    suffixes += (b > 1 ? " " : "") + std::to_string(2 * b - 1) + " " + std::to_string(2 * b) + " " +
                std::to_string(2 * b + 19) + " " + std::to_string(2 * b + 20);
  EXPECT_EQ(joined(traces(r.out)), joined({
                                       "selection false " + suffixes,
                                       "selection active true 3",
                                       "info false",
                                       "info active true 1",
                                       "levels false lzma",
                                       "levels active true 0",
                                       "game false 1",
                                       "drag and drop false",
                                       "done",
                                   }))
      << r.err;
}

// The shared drawing: at most two commas become points, only in point
// notation with the decimal switch shown; a label is as wide drawn as
// measured; automatic width is the title's width plus twice the side
// space, otherwise the set width; state 2 alone draws the down colours
// (fill and border); top pictures centred and offset, sharing the pixels;
// recolouring keeps every pixel's alpha.
TEST_F(GameDocsTest, TheSharedDrawingLaysOutButtonsLabelsAndPictures) {
  put("app/game.qpv", gameDocMovie("tq.gamedocs.DrawDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(traces(r.out)), joined({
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
                                   }))
      << r.err;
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
  put("app/game.qpv", gameDocMovie("tq.gamedocs.WidgetsDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(traces(r.out)), joined({
                                       "ten 20 0 452.5 false",
                                       "nine answered 20 9 452.5 false",
                                       "ten answered 20 10 452.5 true",
                                       "again 20 0 452.5 false",
                                       "forty 60 30 62.5 false",
                                       "done",
                                   }))
      << r.err;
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
  put("app/game.qpv", gameDocMovie("tq.gamedocs.OperandDoc"));
  Run r = play("game.qpv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(traces(r.out)), joined({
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
                                   }))
      << r.err;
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

}  // namespace
}  // namespace tq
