// The game's test documents through tq-play: a movie carrying the game
// library's stub and then the test library's, whose document class puts
// the shell's classes through their paths and traces what it sees. Each
// test compares those traces with what the classes are meant to do.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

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

// The design size, both stubs, symbol 0 the document class.
std::vector<uint8_t> gameDocMovie(const std::string& documentClass) {
  MovieWriter w(14);
  w.frameHeader(0, 1280 * 20, 0, 800 * 20, 60 << 8, 2).fileAttributes(8);
  w.doScriptBlock(0, "", stubOf(game::gen::kRecord)).doScriptBlock(0, "", stubOf(gamedocs::gen::kRecord));
  w.symbolClass({{0, documentClass}});
  w.showFrame().showFrame().end();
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
      "load worker caught TypeError: Error #1009: Cannot access a property or method of a null object reference.",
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

}  // namespace
}  // namespace tq
