// The game screen's test documents through tq-play: the screen over the
// game's start-up, its operations called by the document, replies handed
// in as the recognizer's channel would hand them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/testdocs/game_doc_movie.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

class ScreenDocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    bundle = fs::temp_directory_path() / ("tq_screen_docs_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  void TearDown() override { fs::remove_all(bundle); }

  // tq-play headless on the document's movie; its trace lines without
  // their prefix, and everything it wrote.
  std::vector<std::string> play(const std::string& documentClass, int frames, std::string* all) {
    std::string error;
    const std::vector<uint8_t> movie = gamedocs_movie::gameDocMovie(TQ_GAME_ASSETS_DIR, documentClass, &error);
    EXPECT_FALSE(movie.empty()) << error;
    fs::create_directories(bundle / "app" / "workers");
    fs::copy_file(TQ_VECL_MOVIE, bundle / "app" / "workers" / "vecl.qpv", fs::copy_options::overwrite_existing);
    std::ofstream(bundle / "app" / "game.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
    const fs::path out = bundle / "out.txt";
    const std::string command = "cd '" + bundle.string() + "' && XDG_DATA_HOME='" + (bundle / "data").string() + "' '" +
                                TQ_PLAY_PATH + "' --headless --frames " + std::to_string(frames) +
                                " app 'app:/game.qpv' >'" + out.string() + "' 2>&1";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
    *all = gamedocs_movie::textOf(out);
    std::vector<std::string> lines;
    for (size_t at = all->find("trace: "); at != std::string::npos; at = all->find("trace: ", at + 1))
      lines.push_back(all->substr(at + 7, all->find('\n', at) - at - 7));
    return lines;
  }

  fs::path bundle;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The lines starting with one of the prefixes, in order.
[[maybe_unused]] std::vector<std::string> starting(const std::vector<std::string>& lines, std::initializer_list<std::string> prefixes) {
  std::vector<std::string> kept;
  for (const std::string& l : lines)
    for (const std::string& p : prefixes)
      if (l.rfind(p, 0) == 0) {
        kept.push_back(l);
        break;
      }
  return kept;
}

// The screen as the start-up leaves it (hidden, every widget in the
// display order, the extra strip past the design's right edge), the
// listener table per game mode (a removal never added or made twice
// changes nothing; the last column is the native application's "keyDown",
// which the level menu holds too), then a Trainer level 0 without stars:
// 10 tasks; an unreadable reply shown in red is never judged; a wrong one
// is judged and offers the reset button; replies that are not the
// recognizer's nine ints are dropped with one line each; two right replies
// advance the progress once; the tenth's next-task event ends the level
// with the won panel and the level's first star; a reply on the panel is
// dropped.
TEST_F(ScreenDocsTest, TheTrainersLevelRunsItsTasksAndJudgesOnlyTheRecognizersReplies) {
  std::string all;
  const std::vector<std::string> lines = play("tq.gamedocs.ScreenFlowDoc", 3, &all);
  const std::string dropped = "GameView: a recognizer reply that is not an Array of 9 ints is dropped";
  std::vector<std::string> want = {
      "order true false 1580 200 800 true true false",
      // back, fraction bottom/left/top, check, fraction reset, board reset,
      // show/hide/reset notepad, split, clock, recreate, wheel N, wheel NW, key.
      "listeners 0 false 0000000000000001 1000001111000001 0000000000000001 0000000000000001",
      "listeners 0 true 0000000000000001 1111110111000001 0000000000000001 0000000000000001",
      "listeners 1 false 0000000000000001 1000001111110001 0000000000000001 0000000000000001",
      "listeners 2 false 0000000000000001 1000001111001001 0000000000000001 0000000000000001",
      "listeners 3 false 0000000000000001 1000001111001001 0000000000000001 0000000000000001",
      "listeners 4 false 0000000000000001 1000001111000111 0000000000000001 0000000000000001",
      "listeners 5 false 0000000000000001 1000001111010111 0000000000000001 0000000000000001",
      "task 0 asks 1",
      "level 10 10 true true true",
      "start answered false progress 0 reset false notepad true won false lost false timer false judged 0 made 1",
      "unreadable answered false progress 0 reset true notepad true won false lost false timer false judged 0 made 1",
      "wrong answered false progress 0 reset true notepad true won false lost false timer false judged 1 made 1",
      "board reset answered false progress 0 reset false notepad true won false lost false timer false judged 1 made 1",
      dropped, dropped, dropped, dropped,
      "dropped answered false progress 0 reset false notepad true won false lost false timer false judged 1 made 1",
      "two right answered true progress 1 reset false notepad false won false lost false timer true judged 2 made 1"};
  for (int n = 1; n < 10; ++n) want.push_back("task " + std::to_string(n) + " asks " + std::to_string(1 + n % 9));
  for (const char* l :
       {"tenth answered true progress 10 reset false notepad false won false lost false timer true judged 11 made 10",
        "won answered true progress 10 reset false notepad false won true lost false timer false judged 11 made 10",
        "stars 1",
        "reply on the panel answered true progress 10 reset false notepad false won true lost false timer false "
        "judged 11 made 10",
        "done"})
    want.push_back(l);
  EXPECT_EQ(joined(lines), joined(want)) << all;
  EXPECT_EQ(all.find("Error"), std::string::npos) << all;
}

// After a won Trainer level: the restart forgets the recent tasks and
// plays 11 tasks (one star); the notepad clears an old drawing after a new
// task and keeps it (offering its reset button) within the same task; the
// back key leaves the level (50 in a row: the first leaves, the screen's
// listeners are gone, the rest reach the level menu's own), another key
// does nothing; back within the won panel's 2000 ms records nothing. Vora
// Ziza: the clock with the 3rd right answer, the next after 4 more, none
// while one shows or a warp runs; the notepad during the warp keeps 1/240
// and the warp ends by the world's call (twice harmless); without a warp
// the notepad slows the world to 1/240 and back, hiding a shown clock and
// showing it again. The wheel hides after its second direction. The board
// reset button of a fraction game only hides itself.
TEST_F(ScreenDocsTest, TheLevelsEndRestartWaysOutAndMiniGameControlsKeepTheirRules) {
  std::string all;
  const std::vector<std::string> lines = play("tq.gamedocs.ScreenEndDoc", 3, &all);
  std::vector<std::string> want;
  for (int n = 0; n < 10; ++n) want.push_back("task " + std::to_string(n) + " asks " + std::to_string(1 + n % 9));
  for (const char* l :
       {"won answered true progress 10 reset false notepad false won true lost false timer false judged 10 made 10",
        "forget", "task 0 asks 1", "restart 11 11",
        "restarted answered false progress 0 reset false notepad true won false lost false timer false judged 10 made 1",
        "notepad new task true false false true false", "notepad same task true true true", "notepad reset false false",
        "notepad hidden false true true", "other key true", "back key false false 0000000000000001 false",
        "task 1 asks 2", "back before the panel false true false"})
    want.push_back(l);
  for (int n = 2; n < 15; ++n) want.push_back("task " + std::to_string(n) + " asks " + std::to_string(1 + n % 9));
  for (const char* l : {"clock 001000110000 5 5 true true", "notepad in warp true true false", "warp ended true false",
                        "warp ended again true false", "notepad slows true true true true",
                        "notepad clock stays hidden false", "hint 175 440", "wheel one false true 1",
                        "wheel two false false 0 false", "fraction reset false", "done"})
    want.push_back(l);
  EXPECT_EQ(joined(lines), joined(want)) << all;
  EXPECT_EQ(all.find("Error"), std::string::npos) << all;
}

}  // namespace
}  // namespace tq
