// Text fields of a script-2 movie bound to variables, as the player files
// them: under the variable's full path from the clip that holds them, out
// of the table when they leave, re-filed when script names another
// variable (which a field bound before shows at once).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/library/api_library.h"
#include "api/library/text_field_natives.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/rooted_vector.h"
#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/display/list/display_list.h"
#include "player/display/list/display_node.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script/player_script_core.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/core/paths.h"
#include "text/fields/field_core.h"
#include "text/fields/text_edit.h"

namespace tq {
namespace {

using moviewriter::MovieWriter;

class FieldBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_library::registerWithPlayer();
    testing::ensureHeap();
    clock_ = std::make_unique<VirtualClock>();
    platform_ = std::make_unique<HeadlessPlatformPlayer>(clock_.get());
    globals_ = std::make_unique<CoreGlobals>();
    player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlayerScriptCore);
    ASSERT_NE(player_, nullptr);
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
    // Fields live on a stage; script-2 clips are its nodes.
    auto stage = std::make_unique<PlayerStage>(*player_, "");
    tree_ = std::make_unique<StageClipTree>(*player_, *stage);
    player_->setScreen(std::move(stage));
    player_->setClipTree(tree_.get());
  }
  void TearDown() override {
    player_->setClipTree(nullptr);
    tree_.reset();
    scope_.reset();
    delete player_;
    globals_->destroy();
  }
  // A version-8 movie: field "a" bound to v (initial text "one"), field
  // "b" bound to w, and "c", unbound and auto-sized, on the root.
  void load() {
    MovieWriter w(8);
    w.frameHeader(0, 11000, 0, 8000, 12 << 8, 10);
    auto field = [](const char* variable, const char* text, uint16_t more = 0) {
      MovieWriter::EditText f;
      f.flags = 0x0001 | 0x0004 | 0x0008 | (text ? 0x0080 : 0) | more;
      f.fontId = 99;
      f.height = 240;
      f.variableName = variable;
      if (text) f.initialText = text;
      return f;
    };
    w.defineEditText(2, 0, 4000, 0, 600, field("v", "one"));
    w.defineEditText(3, 0, 4000, 0, 600, field("w", nullptr));
    w.defineEditText(4, 0, 4000, 0, 600, field("", "c", 0x4000));  // auto-size
    const char* names[] = {"a", "b", "c"};
    for (uint16_t k = 0; k < 3; ++k) {
      MovieWriter::Placement at;
      at.character = uint16_t(2 + k);
      at.depth = uint16_t(1 + k);
      at.name = names[k];
      w.placeObject2(at);
    }
    for (int f = 0; f < 10; ++f) w.showFrame();
    w.end();
    movie_ = w.file(moviewriter::BodyForm::kPlain);
    ASSERT_EQ(player_->loadRootMovie(movie_.data(), movie_.size()), 0);
    frames(2);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      clock_->advanceMicroseconds(84'000);
      player_->DoPlay(true);
    }
  }
  CoreDisplayObject* named(const char* name) {
    auto* stage = dynamic_cast<PlayerStage*>(player_->screen());
    CoreDisplayObject* root = stage ? stage->stage().rootObject() : nullptr;
    for (CoreDisplayObject* n = root; n; n = CoreDisplayObject::nextInTree(n, root))
      if (n->name() == name && n->kind() == DisplayCharacterDef::kEditText) return n;
    return nullptr;
  }
  std::string filed(const char* path) {
    RootedVector<CoreDisplayObject*> found(player_->collector());
    if (player_->hasBoundFields()) player_->boundFields().find(path, true, found);
    std::string s;
    for (CoreDisplayObject* n : found) s += (s.empty() ? "" : ",") + n->name();
    return s;
  }
  static std::string shown(CoreDisplayObject* n) {
    text::FieldCore* f = text::fieldCoreOf(n);
    return f ? text::plainText(f->edit(), 0, f->edit().length(), "\n") : "-";
  }
  std::string variable(CoreDisplayObject* n, const char* name) {
    auto* clip = player_->timelineOfNode(reinterpret_cast<script2::Script2Node*>(n->parent()));
    char* v = script2::getVariableText(player_->script2(), clip, name);
    std::string s = v ? v : "-";
    std::free(v);
    return s;
  }
  void store(CoreDisplayObject* n, const char* name, const char* value) {
    auto* clip = player_->timelineOfNode(reinterpret_cast<script2::Script2Node*>(n->parent()));
    script2::setVariableText(player_->script2(), clip, name, value);
  }

  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<HeadlessPlatformPlayer> platform_;
  std::unique_ptr<CoreGlobals> globals_;
  CorePlayer* player_ = nullptr;
  std::unique_ptr<CollectorEnterScope> scope_;
  std::unique_ptr<StageClipTree> tree_;
  std::vector<uint8_t> movie_;
};

TEST_F(FieldBindingTest, FieldsAreFiledByPathAndRefiledWhenTheirVariableChanges) {
  load();
  CoreDisplayObject *a = named("a"), *b = named("b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(filed("_level0:v"), "a");
  EXPECT_EQ(filed("_level0:w"), "b");
  EXPECT_EQ(variable(a, "v"), "one") << "the missing v took a's initial text";

  // A rebinding shows the new variable's value at once.
  store(a, "w", "two");
  api::natives::setFieldVariable(a, "w");
  EXPECT_EQ(shown(a), "two");
  EXPECT_EQ(filed("_level0:v"), "");
  EXPECT_EQ(filed("_level0:w"), "a,b") << "newest first";
  // To a missing variable: the initial text, which the variable takes.
  api::natives::setFieldVariable(a, "_root.m:x");
  EXPECT_EQ(filed("_level0:w"), "b");
  EXPECT_EQ(filed("_level0/m:x"), "a") << "a clip that does not exist: the textual path";
  EXPECT_EQ(shown(a), "one");
  EXPECT_EQ(variable(a, "x"), "-") << "no clip m holds x";

  // Unbound: filed nowhere, and later stores leave the field.
  api::natives::setFieldVariable(a, "");
  EXPECT_EQ(filed("_level0/m:x"), "");
  store(a, "w", "three");
  frames(1);
  EXPECT_EQ(shown(a), "one");
  EXPECT_EQ(shown(b), "three") << "b still follows w";

  // Bound again by script: filed, and the value comes with the next frame.
  api::natives::setFieldVariable(a, "w");
  EXPECT_EQ(filed("_level0:w"), "a,b");
  frames(1);
  EXPECT_EQ(shown(a), "three");

  // Leaving the list takes a field out of the table.
  b->list().removeObjectAtDepth(b->parent(), b->depth());
  EXPECT_EQ(filed("_level0:w"), "a");
}

// Auto-size of a field whose binding is not taken over yet measures the
// variable's value; a store after that waits for the frame's pass.
TEST_F(FieldBindingTest, AutoSizeTakesANewBindingsValueBeforeMeasuring) {
  load();
  CoreDisplayObject* c = named("c");
  ASSERT_NE(c, nullptr);
  text::RichEdit& e = text::fieldCoreOf(c)->edit();
  const int32_t narrow = e.definedBounds[1] - e.definedBounds[0];
  store(c, "long", "a much longer text than c");
  api::natives::setFieldVariable(c, "long");
  e.autoSizeDone = 0;
  text::autoSizeField(e);
  EXPECT_EQ(shown(c), "a much longer text than c");
  EXPECT_GT(e.definedBounds[1] - e.definedBounds[0], narrow + 1000) << "the box measured the variable's text";
  store(c, "long", "later");
  e.autoSizeDone = 0;
  text::autoSizeField(e);
  EXPECT_EQ(shown(c), "a much longer text than c") << "a store within the frame is the pass's";
  frames(1);
  EXPECT_EQ(shown(c), "later");
}

}  // namespace
}  // namespace tq
