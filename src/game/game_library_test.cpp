// The game's library as a movie loads it: the record holds the method
// numbers and unbound entries its manifest expects, a movie's 24-byte stub
// finds it, and symbol 0 binds the document class Main (a Sprite), whose
// constructor is no pending body; every class of the block
// then resolves and fills its link cells, and the vocabulary and asset
// tables hold their 299 and 247 constants.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "api/library/api_library.h"
#include "movie_writer.h"
#include "player/core/player/platform_player.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/headless_player_test.h"
#include "player/script/player_script_core.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/printer/text_printer.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pc/link.h"
#include "vm/exec/pc/record.h"

namespace game::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;

// The counts of the manifest's expect line, read from the manifest itself
// so the test follows the declarations without a copy of the figures.
std::map<std::string, uint64_t> expectedCounts() {
  std::ifstream in(TQ_GAME_MANIFEST);
  std::stringstream text;
  text << in.rdbuf();
  std::smatch line;
  std::string s = text.str();
  std::map<std::string, uint64_t> counts;
  if (!std::regex_search(s, line, std::regex(R"(expect([^;]*);)"))) return counts;
  std::string items = line[1];
  std::regex item(R"(([a-z-]+) ([0-9]+))");
  for (auto it = std::sregex_iterator(items.begin(), items.end(), item); it != std::sregex_iterator(); ++it)
    counts[(*it)[1]] = std::stoull((*it)[2]);
  return counts;
}

TEST(GameLibrary, TheRecordHoldsTheCountsItsManifestExpects) {
  std::map<std::string, uint64_t> want = expectedCounts();
  ASSERT_TRUE(want.count("methods") && want.count("none") && want.count("classes"));
  const pc::AotAbcInfo& r = game::gen::kRecord;
  EXPECT_EQ(r.methodCount, want["methods"]);
  uint64_t unbound = 0;
  for (uint64_t i = 0; i < r.methodCount; ++i) unbound += r.functions[i] == nullptr;
  // Only interface members and interface constructors have no entry.
  EXPECT_EQ(unbound, want["none"]);
  EXPECT_EQ(r.classCount, want["classes"]);
  EXPECT_EQ(r.nativeMethods == nullptr || r.nativeMethods[0].method == -1, true);  // a movie has no natives
}

class GameLibraryLoadTest : public testing::HeadlessPlayerTest {
 protected:
  void SetUp() override {
    api_library::registerWithPlayer();
    registerMovieRecord(&game::gen::kRecord);
    PlayerScriptCore::resetUncompiledAlertForTest();
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    before_ = core()->console().outputStream();
    core()->console().setOutputStream(&console_);
  }
  void TearDown() override {
    core()->console().setOutputStream(before_);
    stopPlayer();
    endGlobals();
  }
  std::vector<uint8_t> movie(const std::vector<uint8_t>& block, const std::string& documentClass) {
    MovieWriter w(14);
    w.frameHeader(0, 1280 * 20, 0, 800 * 20).fileAttributes(8).doScriptBlock(0, "", block);
    w.symbolClass({{0, documentClass}});
    w.showFrame().end();
    return w.file(BodyForm::kPlain);
  }
  std::string console() const { return console_.data() ? console_.data() : ""; }

  StringOutputBuffer console_;
  TextOutputStream* before_ = nullptr;
};

TEST_F(GameLibraryLoadTest, TheStubLoadsEveryClassAndBindsMain) {
  std::vector<uint8_t> stub(4, 0);
  stub.insert(stub.end(), game::gen::kRecord.digest.bytes, game::gen::kRecord.digest.bytes + 20);
  std::vector<uint8_t> file = movie(stub, "Main");
  ASSERT_EQ(player_->loadRootMovie(file.data(), file.size()), 0);
  LoadedMovie* m = player_->rootTimeline();
  runToFrame(*m, 0);
  ClassClosure* main = core()->movieRootClass(m);
  ASSERT_NE(main, nullptr);
  Toplevel* top = core()->movieToplevel(m);
  ClassClosure* sprite = core()->apiClass(top, api_classes::kSprite);
  EXPECT_TRUE(main->instanceTraits()->subtypeOf(sprite->instanceTraits()));
  // Main's constructor is built: it runs the start-up (this bare player has
  // no local store, so it stops early); no pending body answers it.
  EXPECT_EQ(console().find("not implemented yet: Main"), std::string::npos) << console();
  // Every class, its class object and every script of the block resolve in
  // the movie's toplevel: bases, interfaces and member types all found, and
  // every link cell of the record filled from the VM's own traits.
  ConstantPool* pool = main->instanceTraits()->pool();
  std::vector<std::string> refused;
  for (auto* list : {&pool->instanceTraits, &pool->classTraits, &pool->scriptTraits})
    for (uint32_t i = 0; i < list->size(); ++i) {
      Traits* t = (*list)[i];
      TryFrame frame;
      frame.beginTry(core());
      frame.setCatchAction(TryFrame::kCatchAllHost);
      try {
        prepareTraits(top, t);
      } catch (const ScriptException& x) {
        frame.beginCatch();
        std::string line = t->name() ? utf8Text(t->name()) : std::string("?");
        refused.push_back(line + ": " + utf8Text(core()->atomToString(x.exception->value())));
        core()->setCurrentException(nullptr);
      }
      frame.endTry();
    }
  std::string all;
  for (const std::string& r : refused) all += r + "\n";
  EXPECT_TRUE(refused.empty()) << all;
  EXPECT_EQ(pool->instanceTraits.size(), game::gen::kRecord.classCount);
  // The tables other work reads by name: the task vocabulary of the
  // progress model and the asset table, each class-level slots only.
  auto classSlots = [&](const char* name) -> size_t {
    for (uint32_t i = 0; i < pool->instanceTraits.size(); ++i)
      if (pool->instanceTraits[i]->name() && utf8Text(pool->instanceTraits[i]->name()) == name)
        return pool->classTraits[i]->fetchBindings()->slotCount();
    return 0;
  };
  EXPECT_EQ(classSlots("GameEngine"), 299u);
  EXPECT_EQ(classSlots("AssetFactory"), 247u);
  EXPECT_EQ(pc::unfilledCells(&game::gen::kRecord), 0u);
}

}  // namespace
}  // namespace tq
