// The script-2 Selection through the native class table: the indexes with
// and without a focused field, the order setSelection keeps, the argument
// counts, the focus paths, and the version rules of setFocus on clips.
// The text layer is not linked here: a small input target stands in for
// its fields (an 11-unit text each, indexes clamped as the fields clamp).
#include "player/script2/selection_natives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>

#include "player/display/input/stage_controls.h"
#include "player/display/input/text_input_target.h"
#include "player/script2/clip_operations.h"
#include "player/script2/clip_tree_fixture.h"
#include "script2/natives/natives.h"

namespace tq {
namespace {

using script2::Script2Value;

class Fields final : public TextInputTarget {
 public:
  bool insertText(CoreDisplayObject*, const std::u16string&) override { return false; }
  bool setComposition(CoreDisplayObject*, const std::u16string&, int32_t, int32_t) override { return false; }
  void confirmComposition(CoreDisplayObject*, const std::u16string&, bool) override {}
  bool textBounds(CoreDisplayObject*, int32_t, int32_t, SRECT*) override { return false; }
  bool compositionRange(CoreDisplayObject*, int32_t*, int32_t*) override { return false; }
  bool isVerticalLayout(CoreDisplayObject*) override { return false; }
  bool selectionRange(CoreDisplayObject*, int32_t*, int32_t*, bool*) override { return false; }
  void selectRange(CoreDisplayObject* n, int32_t begin, int32_t end) override {
    selections[n] = {std::clamp(begin, 0, 11), std::clamp(end, 0, 11)};
  }
  bool fieldSelection(CoreDisplayObject* n, int32_t* first, int32_t* second) override {
    *first = selections[n].first;
    *second = selections[n].second;
    return true;
  }
  bool textInRange(CoreDisplayObject*, int32_t, int32_t, std::u16string*) override { return false; }
  bool hasCompositionListener(CoreDisplayObject*) override { return false; }
  std::map<CoreDisplayObject*, std::pair<int32_t, int32_t>> selections;
};

// Level 0 holds clip "a"; "a" holds an input field "field" at depth 2
// below a clip "box" at depth 1, which holds a field "deep".
moviewriter::MovieWriter fieldMovie(int version) {
  moviewriter::MovieWriter w(version);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
  moviewriter::MovieWriter::EditText e;
  e.flags = 0x0001 | 0x0080;
  e.fontId = 99;
  e.initialText = "hello world";
  w.defineEditText(1, 0, 2000, 0, 400, e);
  moviewriter::MovieWriter box(version);
  moviewriter::MovieWriter::Placement deep;
  deep.depth = 1;
  deep.character = 1;
  deep.name = "deep";
  box.placeObject2(deep).showFrame();
  w.defineSprite(3, box);
  moviewriter::MovieWriter outer(version);
  moviewriter::MovieWriter::Placement b;
  b.depth = 1;
  b.character = 3;
  b.name = "box";
  outer.placeObject2(b);
  moviewriter::MovieWriter::Placement f;
  f.depth = 2;
  f.character = 1;
  f.name = "field";
  outer.placeObject2(f).showFrame();
  w.defineSprite(2, outer);
  moviewriter::MovieWriter::Placement a;
  a.depth = 1;
  a.character = 2;
  a.name = "a";
  w.placeObject2(a).showFrame();
  return w;
}

class SelectionNativesTest : public testing::ContextClipTreeTest {
 protected:
  void SetUp() override {
    ContextClipTreeTest::SetUp();
    setTextInputTarget(&fields_);
  }
  void TearDown() override {
    setTextInputTarget(nullptr);
    ContextClipTreeTest::TearDown();
  }
  void startFields(int version) {
    startStage(fieldMovie(version).file(moviewriter::BodyForm::kPlain));
    if (HasFatalFailure()) return;
    player_->DoPlay(true);
  }
  Script2Value call(uint32_t method, std::initializer_list<Script2Value> args = {}, bool caller = true) {
    Script2Value a[3];
    int count = 0;
    for (const Script2Value& v : args)
      if (count < 3) a[count++] = v;
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2SelectionClass, method, false, &fn);
    return script2::callNativeFunction(rt(), fn.object(), Script2Value(), a, count, false,
                                       caller ? CorePlayer::script2TimelineOf(player_->rootTimeline()) : nullptr);
  }
  std::string text(const Script2Value& v) { return valueText(v); }
  std::string indexes() { return text(call(0)) + " " + text(call(1)) + " " + text(call(2)); }
  Script2Value n(double x) { return Script2Value::fromNumber(rt(), x); }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt(), t, 8); }
  CoreDisplayObject* focus() { return stage_->controls().focus().focus(); }

  Fields fields_;
};

TEST_F(SelectionNativesTest, TheFocusedFieldsSelectionKeepsItsOrder) {
  startFields(8);
  inContext([&] {
    EXPECT_EQ(indexes(), "-1 -1 -1");
    call(5, {n(5), n(2)});  // no focused field: nothing
    EXPECT_TRUE(fields_.selections.empty());
    EXPECT_EQ(text(call(4, {s("a.field")})), "true");
    ASSERT_NE(focus(), nullptr);
    EXPECT_EQ(text(call(3)), "_level0.a.field");
    struct Case {
      std::initializer_list<double> args;
      const char* read;
    };
    const Case cases[] = {
        {{5, 2}, "2 5 2"},  {{7}, "2 5 2"},         {{1, 2, 3}, "2 5 2"},
        {{-3, 99}, "0 11 11"}, {{3, double(NAN)}, "0 3 0"}, {{4, 4}, "4 4 4"},
    };
    for (const Case& c : cases) {
      Script2Value a[3];
      int count = 0;
      for (double v : c.args) a[count++] = n(v);
      Script2Value fn;
      script2::makeNativeFunction(rt(), kScript2SelectionClass, 5, false, &fn);
      script2::callNativeFunction(rt(), fn.object(), Script2Value(), a, count, false,
                                  CorePlayer::script2TimelineOf(player_->rootTimeline()));
      EXPECT_EQ(indexes(), c.read) << c.args.size();
    }
    // Texts convert to numbers.
    call(5, {s("1"), s("6")});
    EXPECT_EQ(indexes(), "1 6 6");
  });
}

TEST_F(SelectionNativesTest, SetFocusArgumentCountsTargetsAndClearing) {
  startFields(8);
  inContext([&] {
    EXPECT_EQ(text(call(3)), "null");
    EXPECT_EQ(text(call(4)), "false");
    EXPECT_EQ(text(call(4, {s("a.field"), s("a.field")})), "false");
    EXPECT_EQ(text(call(4, {s("nowhere")})), "false");
    EXPECT_EQ(text(call(4, {s("a.nofield")})), "false");
    EXPECT_EQ(focus(), nullptr);
    // Without a calling timeline: undefined, nothing moves.
    EXPECT_EQ(text(call(4, {s("a.field")}, false)), "undefined");
    EXPECT_EQ(focus(), nullptr);
    EXPECT_EQ(text(call(4, {s("a.box.deep")})), "true");
    EXPECT_EQ(text(call(3)), "_level0.a.box.deep");
    EXPECT_EQ(text(call(4, {Script2Value::null()})), "true");
    EXPECT_EQ(focus(), nullptr);
    EXPECT_EQ(text(call(3)), "null");
    EXPECT_EQ(indexes(), "-1 -1 -1");
  });
}

// With no focus, a shown focus rectangle names the clip that holds its
// object: the walk starts at the object's parent and stops at one without
// a character (a level's root).
TEST_F(SelectionNativesTest, WithoutAFocusTheRectanglesClipIsTheFocusedPath) {
  start(8);
  inContext([&] {
    ClipOperations ops(*stage_);
    const std::string linkage = "outerClip", name = "shown";
    CoreDisplayObject* shown =
        ops.attachMovieClip(static_cast<TimelineThread*>(clip()->timeline()), &linkage, &name, 3, nullptr, 8, 8);
    ASSERT_NE(shown, nullptr);
    StageFocus& f = stage_->controls().focus();
    f.setHighlight(shown, false, StageFocus::kKeyboard);
    ASSERT_EQ(focus(), nullptr);
    ASSERT_FALSE(f.highlightBounds().isEmpty());
    EXPECT_EQ(text(call(3)), "_level0.a");
    f.setHighlight(clip(), false, StageFocus::kKeyboard);
    EXPECT_EQ(text(call(3)), "null");
    f.setHighlight(nullptr, false, StageFocus::kKeyboard);
    EXPECT_EQ(text(call(3)), "null");
  });
}

// A target whose text conversion removes the calling clip: no focus.
TEST_F(SelectionNativesTest, AConversionThatRemovesTheCallerFocusesNothing) {
  startFields(8);
  inContext([&] {
    CoreDisplayObject* box = clip()->firstChild();
    while (box && !box->timeline()) box = box->nextSibling();
    ASSERT_NE(box, nullptr);
    ClipRemoval removal{player_, static_cast<TimelineThread*>(box->timeline()), "_level0.a.field"};
    const auto callerTimeline = CorePlayer::script2TimelineOf(removal.victim);
    Script2Value hostile = removingText(removal);
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2SelectionClass, 4, false, &fn);
    Script2Value a[1] = {hostile};
    const Script2Value got =
        script2::callNativeFunction(rt(), fn.object(), Script2Value(), a, 1, false, callerTimeline);
    EXPECT_EQ(removal.victim, nullptr);  // the conversion ran
    EXPECT_EQ(text(got), "false");
    EXPECT_EQ(focus(), nullptr);
    // The same text from a caller that stays focuses the field.
    a[0] = s("_level0.a.field");
    EXPECT_EQ(text(script2::callNativeFunction(rt(), fn.object(), Script2Value(), a, 1, false,
                                               CorePlayer::script2TimelineOf(player_->rootTimeline()))),
              "true");
  });
}

TEST_F(SelectionNativesTest, ClipsTakeTheFocusByTheMoviesVersion) {
  struct Case {
    int version;
    bool focusEnabled;
    const char* answer;
    const char* path;  // the focus afterwards
  };
  const Case cases[] = {
      {6, false, "false", "null"},
      {6, true, "true", "_level0.a"},
      // Up to version 5 the clip hands the focus to its first field, in
      // display order (the one inside "box" comes first).
      {5, false, "true", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TearDown();
    SetUp();
    startFields(c.version);
    inContext([&] {
      if (c.focusEnabled)
        tree_->scriptObjectOf(timeline())->setMemberByName("focusEnabled", Script2Value::fromBoolean(true));
      EXPECT_EQ(text(call(4, {s("a")})), c.answer);
      EXPECT_EQ(text(call(3)), c.path);
      if (c.version == 5) {
        ASSERT_NE(focus(), nullptr);
        EXPECT_EQ(tree_->nodeInstanceName(StageClipTree::opaque(focus())), "deep");
      }
    });
  }
}

}  // namespace
}  // namespace tq
