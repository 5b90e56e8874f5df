// The script-2 Button class through the native class table: the buttons'
// script objects the clip tree makes (by member and path, once, from
// version 6), the constructor, each method on good and wrong receivers, a
// button taken off the stage, and a conversion that removes the caller.
#include "player/script2/button_natives.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "player/script2/clip_tree_fixture.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/natives/natives.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"

namespace tq {
namespace {

using script2::Script2Object;
using script2::Script2Value;
using moviewriter::MovieWriter;

// Level 0 holds clip "c" at depth 1 and button "btn" (a red box in every
// state) at depth 16384; "c" holds the same button as "inner".
std::vector<uint8_t> buttonMovie(int version) {
  // The sprite's own timeline: one frame with the button inside it, at a depth unlike either of
  // those on the level.
  MovieWriter inner(version);
  MovieWriter::Placement i;
  i.depth = 3;
  i.character = 2;
  i.name = "inner";
  inner.placeObject2(i);
  inner.showFrame();
  MovieWriter w(version);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
  w.rectangleShape(1, 0, 400, 0, 200, 0xff0000ff);
  MovieWriter::ButtonPart part;
  // All four state bits are set, so the box is drawn whichever state the button is in.
  part.states = 0xF;
  part.character = 1;
  w.defineButton(2, {part});
  w.defineSprite(3, inner);
  MovieWriter::Placement c;
  c.depth = 1;
  c.character = 3;
  c.name = "c";
  w.placeObject2(c);
  MovieWriter::Placement b;
  // Script depths start 16384 lower, so this button reports a scriptDepth of 0.
  b.depth = 16384;
  b.character = 2;
  b.name = "btn";
  w.placeObject2(b);
  w.showFrame();
  return w.file(moviewriter::BodyForm::kPlain);
}

class ButtonNativesTest : public testing::ContextClipTreeTest {
 protected:
  // The movie version differs between tests, so each test starts its own stage here and not in
  // SetUp. Tests do their work after this has returned.
  void startButtons(int version) {
    startStage(buttonMovie(version));
    if (HasFatalFailure()) return;
    player_->DoPlay(true);
    useContext();
    ASSERT_NE(clip(), nullptr);
  }
  script2::Script2Timeline* levelTimeline() { return CorePlayer::script2TimelineOf(player_->rootTimeline()); }
  Script2Object* levelObject() { return tree_->scriptObjectOf(levelTimeline()); }
  // Searches the direct children of the level and does not go into clips, so it finds "btn" and
  // not the "inner" button that "c" holds.
  CoreDisplayObject* buttonNode() {
    for (CoreDisplayObject* n = level()->firstChild(); n; n = n->nextSibling())
      if (n->kind() == DisplayCharacterDef::kButton) return n;
    return nullptr;
  }
  // _root.btn as a member lookup reads it.
  Script2Value member(const char* name) {
    Script2Value v;
    script2::getMemberByName(rt(), levelObject(), name, &v, 0, nullptr);
    return v;
  }
  // The array has room for two arguments and the count is not checked; the tests here pass at most
  // one. The caller is the root's timeline, which stays on the stage.
  Script2Value invoke(uint32_t method, const Script2Value& self, std::initializer_list<Script2Value> args,
                      bool construct = false) {
    Script2Value a[2];
    int count = 0;
    for (const Script2Value& v : args) a[count++] = v;
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2ButtonClass, method, construct, &fn);
    return script2::callNativeFunction(rt(), fn.object(), self, a, count, construct, levelTimeline());
  }
  Script2Value n(double x) { return Script2Value::fromNumber(rt(), x); }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt(), t, 8); }
  std::string text(const Script2Value& v) { return valueText(v); }
  Script2Value box(double x, double y, double w, double h) {
    Script2Value r = Script2Value::newObject(rt());
    r.object()->setMemberByName("x", n(x));
    r.object()->setMemberByName("y", n(y));
    r.object()->setMemberByName("width", n(w));
    r.object()->setMemberByName("height", n(h));
    return r;
  }
  // Acts as the Rectangle constructor and keeps its arguments as members, which rectText reads
  // back.
  static void recordRectangle(script2::NativeCallRecord* r) {
    const char* names[4] = {"x", "y", "width", "height"};
    if (Script2Object* o = r->self.object())
      for (int i = 0; i < 4 && i < r->argc; ++i) o->setMemberByName(names[i], r->args[i]);
  }
  // Joins the four members with commas, as in "5,2,10,5"; a value that is no object, such as
  // undefined, is given as its plain text.
  std::string rectText(const Script2Value& v) {
    if (!v.isObject()) return text(v);
    std::string out;
    for (const char* k : {"x", "y", "width", "height"}) {
      Script2Value m;
      script2::getMemberByName(rt(), v.object(), k, &m, 0, nullptr);
      out += (out.empty() ? "" : ",") + text(m);
    }
    return out;
  }
};

TEST_F(ButtonNativesTest, MembersAndPathsNameOneButtonObjectOfTheButtonClass) {
  startButtons(8);
  inContext([&] {
    // The movie's Button class, as its class definitions make it.
    Script2Value fn;
    // The class is put in place before the first lookup of a button, since the button's script
    // object is made by that lookup and takes its prototype from the class.
    script2::makeNativeFunction(rt(), kScript2ButtonClass, 0, true, &fn);
    Script2Value proto = Script2Value::newObject(rt());
    fn.object()->setMemberByName("prototype", proto);
    player_->globalObject(true)->setMemberByName("Button", fn);
    Script2Value b = member("btn");
    ASSERT_TRUE(b.isObject());
    EXPECT_EQ(b.object()->kind(), kScript2ButtonKind);
    EXPECT_EQ(b.object()->getProto(), proto.object());
    // A second lookup, and the path lookup after it, must give the same object, or members that a
    // script stored on the button would be lost between reads.
    EXPECT_EQ(member("btn").object(), b.object());
    EXPECT_EQ(script2::resolveTargetPath(rt(), levelObject(), "btn", 0), b.object());
    EXPECT_EQ(tree_->buttonOfObject(b.object()), buttonNode());
    // A clip's button, by member.
    Script2Value inner;
    script2::getMemberByName(rt(), tree_->scriptObjectOf(timeline()), "inner", &inner, 0, nullptr);
    ASSERT_TRUE(inner.isObject());
    // The button is the one thing placed in the clip, so it is the clip's first child.
    EXPECT_EQ(tree_->buttonOfObject(inner.object()), clip()->firstChild());
    Script2Value again;
    script2::getMemberByName(rt(), tree_->scriptObjectOf(timeline()), "inner", &again, 0, nullptr);
    EXPECT_EQ(again.object(), inner.object());
  });
}

TEST_F(ButtonNativesTest, AnOlderMovieHasNoButtonObjects) {
  // Version 5 lies below the version from which buttons have script objects, so the name reads as
  // undefined although the button is on the stage.
  startButtons(5);
  inContext([&] { EXPECT_TRUE(member("btn").isUndefined()); });
}

TEST_F(ButtonNativesTest, MethodsReadAndWriteTheButton) {
  startButtons(8);
  inContext([&] {
    Script2Object* geom = glintPackage("geom");
    geom->setMemberByName("Rectangle", Script2Value::fromObject(rt(), nativeFunction(&recordRectangle)));
    Script2Value b = member("btn");
    ASSERT_TRUE(b.isObject());
    struct Row {
      uint32_t set;
      Script2Value given;
      uint32_t get;
      const char* reads;
    };
    // The rows run in order on one button and each may rely on the one before: the unknown blend
    // mode reads "multiply" because the earlier row set it. An index of 3.7 is stored as 3, and
    // undefined or null clears it.
    const Row rows[] = {
        {0, {}, 1, "undefined"},  // no tab index yet
        {2, n(3.7), 1, "3"},
        {2, Script2Value(), 1, "undefined"},
        {2, n(-2), 1, "-2"},
        {2, Script2Value::null(), 1, "undefined"},
        {0, {}, 3, "0"},  // depth 16384
        {11, s("multiply"), 10, "multiply"},
        {11, s("nothing such"), 10, "multiply"},
        {9, Script2Value::fromBoolean(true), 8, "true"},
        {0, {}, 4, "undefined"},  // no grid
    };
    for (const Row& row : rows) {
      // A set of 0 marks a row that just reads. Method 0 is the constructor, so the number is free
      // for this use.
      if (row.set) invoke(row.set, b, {row.given});
      EXPECT_EQ(text(invoke(row.get, b, {})), row.reads) << row.set << " then " << row.get;
    }
    EXPECT_EQ(text(invoke(5, b, {box(5, 2, 10, 5)})), "true");
    EXPECT_EQ(rectText(invoke(4, b, {})), "5,2,10,5");
    // A negative width is refused with false and also takes away the grid set before, so the next
    // read gives undefined, not the old rectangle.
    EXPECT_EQ(text(invoke(5, b, {box(10, 10, -5, 5)})), "false");
    EXPECT_EQ(text(invoke(4, b, {})), "undefined");
    Script2Value filters = invoke(6, b, {});
    ASSERT_TRUE(filters.isObject());
    EXPECT_EQ(filters.object()->kind(), script2::kObjectArray);
    // Method numbers past the table answer nothing.
    EXPECT_TRUE(invoke(12, b, {n(1)}).isUndefined());
  });
}

TEST_F(ButtonNativesTest, TheScaleGridWaitsForVersion8) {
  startButtons(7);
  inContext([&] {
    Script2Value b = member("btn");
    ASSERT_TRUE(b.isObject());
    // Below version 8 the setter answers undefined, where a setter that ran would answer true or
    // false. The node is checked as well, since the getter would hide a stored grid at this
    // version.
    EXPECT_TRUE(invoke(5, b, {box(10, 10, 20, 20)}).isUndefined());
    EXPECT_TRUE(buttonNode()->extras().scale9Grid.isEmpty());
  });
}

TEST_F(ButtonNativesTest, WrongReceiversAndAButtonOffTheStageAnswerNothing) {
  startButtons(8);
  inContext([&] {
    // This object becomes a Button by its constructor but stands for no button on the stage. It
    // has the right kind, and still every method must answer undefined for it.
    Script2Value made = Script2Value::newObject(rt());
    Script2Value proto = Script2Value::newObject(rt());
    made.object()->setProto(proto);
    invoke(0, made, {}, true);
    ASSERT_EQ(made.object()->kind(), kScript2ButtonKind);
    // The constructor puts the accessor on the prototype, not on the object, so it is looked for
    // there.
    EXPECT_NE(proto.object()->findAccessorRecord(Script2Value::fromName(rt().intern("tabIndex"))), nullptr);
    Script2Value clipObject = Script2Value::fromObject(rt(), tree_->scriptObjectOf(timeline()));
    for (const Script2Value& self : {Script2Value(), Script2Value::newObject(rt()), n(1), clipObject, made})
      for (uint32_t m = 1; m <= 11; ++m)
        EXPECT_TRUE(invoke(m, self, {n(1)}).isUndefined()) << m << " on " << text(self);
    Script2Value b = member("btn");
    ASSERT_TRUE(b.isObject());
    // The node is fetched before the removal, because buttonNode could not find it in the level
    // afterwards. The script object outlives the placement but no longer leads to a button.
    CoreDisplayObject* node = buttonNode();
    node->list().removeObjectAtDepth(level(), 16384);
    EXPECT_EQ(tree_->buttonOfObject(b.object()), nullptr);
    EXPECT_TRUE(invoke(3, b, {}).isUndefined());
    invoke(2, b, {n(4)});
    // The write is dropped altogether: the removed node keeps the -1 that means no index.
    EXPECT_EQ(node->extras().tabIndex, -1);
  });
}

// The calling clip removed by the setter's own conversion: nothing is set.
TEST_F(ButtonNativesTest, AConversionThatRemovesTheCallerSetsNothing) {
  startButtons(8);
  inContext([&] {
    Script2Value b = member("btn");
    ASSERT_TRUE(b.isObject());
    ClipRemoval removal{player_, static_cast<TimelineThread*>(clip()->timeline()), "5"};
    Script2Value index = Script2Value::newObject(rt());
    index.object()->setMemberByName(
        "valueOf", Script2Value::fromObject(rt(), nativeFunction(&removeOnCall, reinterpret_cast<uintptr_t>(&removal))));
    // The call is made by hand because invoke names the root's timeline as the caller, and here
    // the caller must be the clip that the conversion removes.
    Script2Value a[1] = {index};
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2ButtonClass, 2, false, &fn);
    script2::callNativeFunction(rt(), fn.object(), b, a, 1, false, timeline());
    // The victim is cleared when the removal has run, so the unchanged index below comes from the
    // ended call and not from a conversion that was skipped.
    EXPECT_EQ(removal.victim, nullptr);
    EXPECT_EQ(buttonNode()->extras().tabIndex, -1);
  });
}

}  // namespace
}  // namespace tq
