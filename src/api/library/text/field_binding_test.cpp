// Text fields of a script-2 movie bound to variables, as the player files
// them: under the variable's full path from the clip that holds them, out
// of the table when they leave, re-filed when script names another
// variable (which a field bound before shows at once).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/library/api_player_fixture.h"
#include "api/library/api_library.h"
#include "api/library/text/text_field_natives.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/rooted_vector.h"
#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"
#include "player/display/input/stage_controls.h"
#include "player/display/input/stage_focus.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script/player_script_core.h"
#include "player/script2/stage_clip_tree.h"
#include "netbase/security/context_table.h"
#include "player/core/security/player_contexts.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "text/fields/field_core.h"
#include "text/fields/set_text.h"
#include "text/fields/text_edit.h"

namespace tq {
namespace {

using moviewriter::MovieWriter;

class FieldBindingTest : public ApiPlayerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    // Fields live on a stage; script-2 clips are its nodes.
    auto stage = std::make_unique<PlayerStage>(*player_, "");
    tree_ = std::make_unique<StageClipTree>(*player_, *stage);
    player_->setScreen(std::move(stage));
    player_->setClipTree(tree_.get());
  }
  void TearDown() override {
    if (table_) player_->setSecurityContexts(nullptr, nullptr);
    table_.reset();
    player_->setClipTree(nullptr);
    tree_.reset();
    stopPlayer();
    endGlobals();
  }
  // A version-8 movie: field "a" bound to v (initial text "one"), field
  // "b" bound to w, "c", unbound and auto-sized, and "d", multiline and one
  // line high, bound to "lines", on the root.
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
    w.defineEditText(5, 0, 4000, 0, 360, field("lines", nullptr, 0x0020));  // multiline
    const char* names[] = {"a", "b", "c", "d"};
    for (uint16_t k = 0; k < 4; ++k) {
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
    script2::setVariableText(player_->script2(), clipOf(n), name, value);
  }
  script2::Script2Timeline* clipOf(CoreDisplayObject* n) {
    return player_->timelineOfNode(reinterpret_cast<script2::Script2Node*>(n->parent()));
  }
  script2::Script2Value name(const char* text) {
    return script2::Script2Value::fromName(player_->script2().names().newMovieString(text));
  }
  // A member of the clip holding n, boxed as script reads `v.scroll`: a
  // bound value's box records its variable path. (The player boxes no
  // primitive yet: its wrapper classes are not built; the box is made
  // here as boxPrimitive makes it.)
  script2::Script2Value boxOf(CoreDisplayObject* n, const char* member) {
    script2::Script2Runtime& rt = player_->script2();
    script2::Script2Value v;
    if (!script2::getVariable(rt, clipOf(n), name(member), &v, nullptr, 0)) return {};
    script2::Script2Value box = script2::Script2Value::newObject(rt);
    const script2::Script2Value path = v.getBoundPath();
    if (path.kind() == script2::kKindName) box.object()->setBoundPath(path);
    return box;
  }
  double numberOf(const script2::Script2Value& box, const char* member) {
    script2::Script2Value v;
    if (!box.object() || !script2::getMemberByName(player_->script2(), box.object(), member, &v, 0, nullptr))
      return -1;
    return script2::script2ToNumber(player_->script2(), v);
  }
  static void edit(CoreDisplayObject* n, const char* text) { text::setText(text::fieldCoreOf(n)->edit(), text, false); }

  std::unique_ptr<StageClipTree> tree_;
  std::vector<uint8_t> movie_;
  // Security contexts, for a test that loads its movie after useContexts.
  void useContexts() {
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
    player_->setSecurityContexts(table_.get(), &config_);
  }
  RuntimeSecurityConfiguration config_{"app-runtime:/tq", ""};
  std::unique_ptr<SecurityContextTable> table_;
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

// A store into a variable marks only the fields bound to it, and the
// frame's pass refreshes those; a read takes what a field shows unless a
// store waits for the field; a deletion empties its fields.
TEST_F(FieldBindingTest, StoresMarkTheirFieldsAndReadsTakeTheFieldsText) {
  load();
  CoreDisplayObject *a = named("a"), *b = named("b");
  ASSERT_TRUE(a && b);
  BoundFieldTable& table = player_->boundFields();
  EXPECT_FALSE(table.isMarked(a) || table.isMarked(b)) << "the pass took the marks of new bindings";
  store(a, "v", "two");
  store(a, "unbound", "x");
  EXPECT_TRUE(table.isMarked(a));
  EXPECT_FALSE(table.isMarked(b)) << "w was not stored";
  EXPECT_EQ(shown(a), "one") << "the store waits for the pass";
  EXPECT_EQ(variable(a, "v"), "two") << "a read does not take the text of a field the store waits for";
  frames(1);
  EXPECT_EQ(shown(a), "two");
  EXPECT_FALSE(table.isMarked(a));

  // The field changed as script's text would change it: reads take its text.
  store(b, "w", "x");
  frames(1);
  edit(b, "typed");
  EXPECT_EQ(variable(b, "w"), "typed");
  EXPECT_EQ(variable(b, "_root.w"), "typed") << "by any path";
  frames(1);
  EXPECT_EQ(shown(b), "typed") << "no store reached w: the pass leaves b alone";
  // A number the field shows as its digits stays a number.
  auto* root = player_->scriptObjectOf(clipOf(a));
  ASSERT_NE(root, nullptr);
  root->setMember(name("w"), script2::Script2Value::fromInt(player_->script2(), 5), 0);
  frames(1);
  EXPECT_EQ(shown(b), "5");
  script2::Script2Value five;
  ASSERT_TRUE(script2::getVariable(player_->script2(), clipOf(b), name("w"), &five, nullptr, 0));
  EXPECT_EQ(five.kind(), script2::kKindInt);

  // Deleting the variable empties its fields at once.
  EXPECT_TRUE(root->deleteMember(name("v")));
  EXPECT_EQ(shown(a), "");
  EXPECT_EQ(variable(a, "v"), "-");
}

// A store into a global object reaches no clip: the fields of _global's
// variables are looked at every frame.
TEST_F(FieldBindingTest, GlobalVariablesFieldsAreLookedAtEveryFrame) {
  useContexts();
  load();
  CoreDisplayObject* b = named("b");
  ASSERT_NE(b, nullptr);
  api::natives::setFieldVariable(b, "_global.g");
  EXPECT_EQ(filed("_global:g"), "b");
  frames(1);
  SecurityContextScope in(player_->securityContexts(),
                          player_->movieSecurityContext(reinterpret_cast<TimelineThread*>(clipOf(b))));
  script2::Script2Object* global = player_->globalObject(true);
  ASSERT_NE(global, nullptr);
  global->setMember(name("g"), script2::Script2Value::fromCString(player_->script2(), "global", 8), 0);
  frames(1);
  EXPECT_EQ(shown(b), "global");
}

// `v.scroll` and `v.maxscroll` of a bound value answer its field's scroll
// (1-based), after the field took a store that waited for it; a store into
// scroll scrolls the field.
TEST_F(FieldBindingTest, ABoundValueAnswersItsFieldsScroll) {
  load();
  CoreDisplayObject* d = named("d");
  ASSERT_NE(d, nullptr);
  store(d, "lines", "1\r2\r3\r4\r5\r6");
  frames(1);
  text::RichEdit& e = text::fieldCoreOf(d)->edit();
  const int32_t most = e.maxScrollV();
  ASSERT_GT(most, 2) << shown(d);
  script2::Script2Value box = boxOf(d, "lines");
  EXPECT_EQ(numberOf(box, "scroll"), 1);
  EXPECT_EQ(numberOf(box, "maxscroll"), most + 1);
  player_->setTextFieldScroll(box.object(), 2);
  EXPECT_EQ(e.scrollV, 2);
  EXPECT_EQ(numberOf(box, "scroll"), 3);
  player_->setTextFieldScroll(box.object(), 1000);
  EXPECT_EQ(e.scrollV, most) << "clamped by the field";

  // A store waiting for the field is taken first.
  store(d, "lines", "1\r2");
  const double flushed = numberOf(box, "maxscroll");
  EXPECT_EQ(flushed, e.maxScrollV() + 1);
  EXPECT_EQ(shown(d), "1\n2");
  EXPECT_LT(e.maxScrollV(), most);
  EXPECT_FALSE(player_->boundFields().isMarked(d));

  // A value no field shows has no scroll of its own.
  store(d, "other", "1\r2\r3");
  EXPECT_EQ(numberOf(boxOf(d, "other"), "scroll"), -1) << "no field: the box has no scroll member";
}

// Focus by a variable's name: the field bound to the variable the text
// names takes the keyboard focus.
TEST_F(FieldBindingTest, AVariablesNameFocusesItsField) {
  load();
  CoreDisplayObject *a = named("a"), *b = named("b");
  ASSERT_TRUE(a && b);
  auto* stage = dynamic_cast<PlayerStage*>(player_->screen());
  StageFocus& focus = stage->controls().focus();
  EXPECT_TRUE(api::natives::focusFieldOfVariable(*player_, clipOf(a), "v"));
  EXPECT_EQ(focus.focus(), a);
  EXPECT_TRUE(api::natives::focusFieldOfVariable(*player_, clipOf(a), "_root.w"));
  EXPECT_EQ(focus.focus(), b);
  EXPECT_FALSE(api::natives::focusFieldOfVariable(*player_, clipOf(a), "nothing"));
  EXPECT_FALSE(api::natives::focusFieldOfVariable(*player_, clipOf(a), ""));
  EXPECT_EQ(focus.focus(), b) << "a name no field is bound to leaves the focus";
  b->list().removeObjectAtDepth(b->parent(), b->depth());
  EXPECT_FALSE(api::natives::focusFieldOfVariable(*player_, clipOf(a), "w")) << "b left: filed nowhere";
}

// The field's variable is read and written as code of the field's movie:
// a getter on the variable sees that movie's security context current,
// whatever context was current before.
SecurityContext* gContextSeen = nullptr;
CorePlayer* gGetterPlayer = nullptr;

TEST_F(FieldBindingTest, AFieldReadsItsVariableInItsMoviesSecurityContext) {
  useContexts();
  load();
  CoreDisplayObject* a = named("a");
  ASSERT_NE(a, nullptr);
  SecurityContextTable* table = player_->securityContexts();
  ASSERT_NE(table, nullptr);
  SecurityContext* movie = player_->movieSecurityContext(reinterpret_cast<TimelineThread*>(clipOf(a)));
  ASSERT_NE(movie, nullptr);
  auto* root = player_->scriptObjectOf(clipOf(a));
  gGetterPlayer = player_;
  ASSERT_TRUE(root->addNativeAccessor(
      name("g"),
      [](script2::NativeCallRecord* r) {
        if (r->method != 0) return;
        gContextSeen = gGetterPlayer->securityContexts()->currentContext();
        r->result = script2::Script2Value::fromCString(*r->rt, "got", 8);
      },
      0, 1, 0));
  NullSecurityContextScope none(table);
  ASSERT_EQ(table->currentContext(), nullptr);
  api::natives::setFieldVariable(a, "g");
  frames(1);
  EXPECT_EQ(shown(a), "got");
  EXPECT_EQ(gContextSeen, movie);
  EXPECT_EQ(table->currentContext(), nullptr) << "the context before is back";
  gGetterPlayer = nullptr;
}

// A version-8 movie with clip "m" on the root holding field "f" bound to
// t (initial text "first") and clip "inner" holding field "g" bound to u.
void loadNested(std::vector<uint8_t>& movie, int version = 8) {
  MovieWriter w(version);
  w.frameHeader(0, 11000, 0, 8000, 12 << 8, 10);
  auto field = [](const char* variable, const char* text) {
    MovieWriter::EditText f;
    f.flags = 0x0001 | 0x0004 | 0x0008 | (text ? 0x0080 : 0);
    f.fontId = 99;
    f.height = 240;
    f.variableName = variable;
    if (text) f.initialText = text;
    return f;
  };
  w.defineEditText(2, 0, 4000, 0, 600, field("t", "first"));
  w.defineEditText(3, 0, 4000, 0, 600, field("u", nullptr));
  MovieWriter inner(version);
  MovieWriter::Placement g;
  g.character = 3;
  g.name = "g";
  inner.placeObject2(g).showFrame();
  w.defineSprite(4, inner);
  MovieWriter outer(version);
  MovieWriter::Placement f;
  f.character = 2;
  f.name = "f";
  outer.placeObject2(f);
  MovieWriter::Placement in;
  in.character = 4;
  in.depth = 2;
  in.name = "inner";
  outer.placeObject2(in).showFrame();
  w.defineSprite(5, outer);
  MovieWriter::Placement m;
  m.character = 5;
  m.name = "m";
  w.placeObject2(m);
  for (int k = 0; k < 10; ++k) w.showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
}

// The runtime's table of bound values by path: a store into a member a
// field watches files the member's cell under the variable's path; the
// member's deletion, and its clip's going, take it out.
TEST_F(FieldBindingTest, BoundMembersAreFiledByPathWithTheirCells) {
  loadNested(movie_);
  ASSERT_EQ(player_->loadRootMovie(movie_.data(), movie_.size()), 0);
  frames(2);
  CoreDisplayObject *f = named("f"), *g = named("g");
  ASSERT_TRUE(f && g);
  script2::Script2Runtime& rt = player_->script2();
  auto cellOf = [&](CoreDisplayObject* n, const char* member) -> script2::BoundVariableCell* {
    script2::Script2Value v;
    if (!script2::getVariable(rt, clipOf(n), name(member), &v, nullptr, 0) || (v.word() & 7) != script2::kTagBound)
      return nullptr;
    return static_cast<script2::BoundVariableCell*>(script2::wordPointer(v.word()));
  };
  auto filedCell = [&](const char* path) { return rt.boundCell(name(path).string()); };

  store(f, "t", "one");
  store(g, "u", "two");
  store(f, "plain", "x");
  ASSERT_NE(cellOf(f, "t"), nullptr) << "the store bound t: a field watches it";
  EXPECT_EQ(filedCell("_level0/m:t"), cellOf(f, "t"));
  EXPECT_EQ(filedCell("_level0/m/inner:u"), cellOf(g, "u"));
  EXPECT_EQ(cellOf(f, "plain"), nullptr);
  EXPECT_EQ(filedCell("_level0/m:plain"), nullptr) << "no field watches plain";
  frames(1);
  EXPECT_EQ(shown(f), "one");

  // A deletion takes the member's cell out; a store binds it again.
  auto* m = player_->scriptObjectOf(clipOf(f));
  ASSERT_TRUE(m->deleteMember(name("t")));
  EXPECT_EQ(filedCell("_level0/m:t"), nullptr);
  store(f, "t", "back");
  EXPECT_EQ(filedCell("_level0/m:t"), cellOf(f, "t"));
  ASSERT_NE(filedCell("_level0/m:t"), nullptr);

  // The clip going takes its members' cells out.
  CoreDisplayObject* inner = g->parent();
  script2::Script2Object* innerObject = player_->scriptObjectOf(clipOf(g));
  ASSERT_NE(innerObject, nullptr);
  inner->list().removeObjectAtDepth(inner->parent(), inner->depth());
  innerObject->teardown();
  EXPECT_EQ(filedCell("_level0/m/inner:u"), nullptr);
  EXPECT_NE(filedCell("_level0/m:t"), nullptr) << "m's stay";
}

// A movie before version 7 folds case: a store by another spelling
// files the member's cell under the field's path, found by any spelling,
// and its deletion by yet another takes it out.
TEST_F(FieldBindingTest, BoundCellsOfACaseFoldingMovieAreFiledByAnySpelling) {
  loadNested(movie_, 6);
  ASSERT_EQ(player_->loadRootMovie(movie_.data(), movie_.size()), 0);
  frames(2);
  CoreDisplayObject* f = named("f");
  ASSERT_NE(f, nullptr);
  script2::Script2Runtime& rt = player_->script2();
  ASSERT_FALSE(rt.caseSensitive());
  store(f, "T", "one");
  EXPECT_NE(rt.boundCell(name("_LEVEL0/M:t").string()), nullptr);
  auto* m = player_->scriptObjectOf(clipOf(f));
  ASSERT_TRUE(m->deleteMember(name("t")));
  EXPECT_EQ(rt.boundCell(name("_level0/m:t").string()), nullptr);
}

// Renaming a clip changes the paths below it: its members and those of
// the clips below it hold their plain values again (out of the table), and
// every field below files its variable under the new path and shows the
// variable's value at once; stores reach the fields by the new path only.
TEST_F(FieldBindingTest, RenamingAClipRebindsTheFieldsBelowIt) {
  loadNested(movie_);
  ASSERT_EQ(player_->loadRootMovie(movie_.data(), movie_.size()), 0);
  frames(2);
  CoreDisplayObject *f = named("f"), *g = named("g");
  ASSERT_TRUE(f && g);
  EXPECT_EQ(filed("_level0/m:t"), "f");
  EXPECT_EQ(filed("_level0/m/inner:u"), "g");
  EXPECT_EQ(shown(f), "first");
  store(f, "t", "one");
  store(g, "u", "two");
  frames(1);
  script2::Script2Runtime& rt = player_->script2();
  auto filedCell = [&](const char* path) { return rt.boundCell(name(path).string()); };
  ASSERT_NE(filedCell("_level0/m:t"), nullptr);
  store(f, "t", "waiting");  // for the frame's pass

  tree_->setClipProperty(clipOf(f), 13, script2::Script2Value::fromCString(rt, "n", 8));
  EXPECT_EQ(f->parent()->name(), "n");
  EXPECT_EQ(filed("_level0/m:t"), "");
  EXPECT_EQ(filed("_level0/n:t"), "f");
  EXPECT_EQ(filed("_level0/m/inner:u"), "");
  EXPECT_EQ(filed("_level0/n/inner:u"), "g") << "a field two clips down";
  EXPECT_EQ(filedCell("_level0/m:t"), nullptr) << "the old paths' cells are gone";
  EXPECT_EQ(filedCell("_level0/m/inner:u"), nullptr);
  script2::Script2Value t;
  ASSERT_TRUE(script2::getVariable(rt, clipOf(f), name("t"), &t, nullptr, 0));
  EXPECT_NE(t.word() & 7, uintptr_t(script2::kTagBound)) << "t holds its plain value again";
  EXPECT_EQ(shown(f), "waiting") << "the rebound field took t's value at once";
  EXPECT_FALSE(player_->boundFields().isMarked(f));
  EXPECT_EQ(shown(g), "two");

  // Stores find the fields by the new path, and bind under it.
  store(f, "t", "renamed");
  store(g, "u", "below");
  EXPECT_TRUE(player_->boundFields().isMarked(f));
  EXPECT_NE(filedCell("_level0/n:t"), nullptr);
  frames(1);
  EXPECT_EQ(shown(f), "renamed");
  EXPECT_EQ(shown(g), "below");

  // A null name changes nothing; the same name rebinds in place.
  tree_->setClipProperty(clipOf(f), 13, script2::Script2Value::fromWord(script2::kWordNull));
  EXPECT_EQ(filed("_level0/n:t"), "f");
  tree_->setClipProperty(clipOf(f), 13, script2::Script2Value::fromCString(rt, "n", 8));
  EXPECT_EQ(filed("_level0/n:t"), "f");
  EXPECT_EQ(shown(f), "renamed");
}

}  // namespace
}  // namespace tq
