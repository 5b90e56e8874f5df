// The script-2 movie clip methods through the native class table: depths
// and the clip at a depth, removal by depth, duplicates at the edges of
// the script depths, drag bounds, receivers that are no live clip,
// conversions that remove the caller, and the scroll rectangle, opaque
// background and transform properties.
#include "player/script2/movieclip_natives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "player/display/input/stage_controls.h"
#include "player/script2/clip_operations.h"
#include "player/script2/clip_tree_fixture.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"

namespace tq {
namespace {

using script2::Script2Object;
using script2::Script2Value;

// Calls the methods as script would, through native function objects, on clip "a" of the fixture's
// movie. Helpers wrap numbers, texts and nodes as script values.
class MovieClipNativesTest : public testing::ContextClipTreeTest {
 protected:
  // Room for the longest list used, startDrag's five arguments.
  static constexpr int kMaxArgs = 6;
  Script2Value call(uint32_t method, const Script2Value& self, std::initializer_list<Script2Value> args = {},
                    script2::Script2Timeline* caller = nullptr) {
    // A writable copy, because methods convert their arguments in place and the elements of an
    // initializer list are const. Values past kMaxArgs are dropped.
    Script2Value a[kMaxArgs];
    int count = 0;
    for (const Script2Value& v : args)
      if (count < kMaxArgs) a[count++] = v;
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2MovieClipClass, method, false, &fn);
    // Without a caller given, the level's timeline is the calling clip and also where paths start.
    return script2::callNativeFunction(rt(), fn.object(), self, a, count, false, caller ? caller : levelTimeline());
  }
  script2::Script2Timeline* levelTimeline() { return CorePlayer::script2TimelineOf(player_->rootTimeline()); }
  Script2Value n(double x) { return Script2Value::fromNumber(rt(), x); }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt(), t, 8); }
  // Clip "a" as script sees it.
  Script2Value a() { return Script2Value::fromObject(rt(), tree_->scriptObjectOf(timeline())); }
  // Undefined for a null node or one without a timeline, so a failed attach shows up as a failed
  // expectation instead of a crash.
  Script2Value clipValueOf(CoreDisplayObject* node) {
    if (!node || !node->timeline()) return {};
    return Script2Value::fromObject(
        rt(), tree_->scriptObjectOf(CorePlayer::script2TimelineOf(static_cast<TimelineThread*>(node->timeline()))));
  }
  std::string text(const Script2Value& v) { return valueText(v); }
  // Attaches into clip "a" through ClipOperations directly, so tests of other methods do not
  // depend on method 0. The depth is a script depth.
  CoreDisplayObject* attach(const char* name, int64_t depth) {
    ClipOperations ops(*stage_);
    const std::string linkage = "outerClip", n = name;
    return ops.attachMovieClip(static_cast<TimelineThread*>(clip()->timeline()), &linkage, &n, depth, nullptr, 8, 8);
  }
};

TEST_F(MovieClipNativesTest, DepthsAndTheClipAtADepth) {
  start(8);
  inContext([&] {
    // "a" stands at display depth 1; its own children are below script depth 0.
    EXPECT_EQ(text(call(10, a())), "-16383");
    // Nothing stands at script depth 0 or above yet, so the first free depth is 0; with 3 and 10
    // taken it is 11 further down.
    EXPECT_EQ(text(call(22, a())), "0");
    CoreDisplayObject* three = attach("three", 3);
    ASSERT_NE(attach("ten", 10), nullptr);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(text(call(10, clipValueOf(three))), "3");
    EXPECT_EQ(text(call(22, a())), "11");
    EXPECT_EQ(text(call(23, a(), {n(3)})), "_level0.a.three");
    // An empty depth, one past the highest script depth, and NaN, which reads as depth 0 where
    // nothing has been attached.
    for (double depth : {4.0, 2130690045.0, double(NAN)}) EXPECT_TRUE(call(23, a(), {n(depth)}).isUndefined()) << depth;
    EXPECT_TRUE(call(23, a(), {Script2Value()}).isUndefined());
    // Attached through the method: a number text as the depth.
    EXPECT_EQ(text(call(0, a(), {s("outerClip"), s("made"), s("7")})), "_level0.a.made");
    // Two arguments are one too few for an attach.
    EXPECT_TRUE(call(0, a(), {s("outerClip"), s("short")}).isUndefined());
  });
}

TEST_F(MovieClipNativesTest, ByteCountsAndVersionOfTheRootAndOfAClip) {
  start(8);
  inContext([&] {
    Script2Value root = Script2Value::fromObject(rt(), tree_->scriptObjectOf(levelTimeline()));
    // The movie is fully loaded, so the declared length and the bytes held are both the size of
    // the file's bytes.
    EXPECT_EQ(text(call(6, root)), std::to_string(bytes_.size()));
    EXPECT_EQ(text(call(7, root)), std::to_string(bytes_.size()));
    const double total = script2::script2ToNumber(rt(), call(6, a()));
    EXPECT_GT(total, 0);
    // Inside the movie both methods read the size of the clip's definition and so agree.
    EXPECT_EQ(script2::script2ToNumber(rt(), call(7, a())), total);
    // The movie's version, of the root and of a clip; -1 without a clip.
    EXPECT_EQ(text(call(24, root)), "8");
    EXPECT_EQ(text(call(24, a())), "8");
    EXPECT_EQ(text(call(24, n(3))), "-1");
  });
}

// The lock is what the clip tree answers the path walk and the loads.
TEST_F(MovieClipNativesTest, TheRootLockIsTheClipTreesAnswer) {
  start(8);
  inContext([&] {
    EXPECT_EQ(text(call(300, a())), "false");
    call(301, a(), {s("yes")});
    EXPECT_EQ(text(call(300, a())), "true");
    // Asked of the tree as well as through method 300, and for the level too, so that a lock set
    // on the wrong node would show.
    EXPECT_TRUE(tree_->nodeLocksRoot(StageClipTree::opaque(clip())));
    EXPECT_FALSE(tree_->nodeLocksRoot(StageClipTree::opaque(level())));
    call(301, a());  // no argument: nothing
    EXPECT_EQ(text(call(300, a())), "true");
    call(301, a(), {n(0)});
    EXPECT_FALSE(tree_->nodeLocksRoot(StageClipTree::opaque(clip())));
  });
}

// Display flag 3 is bit 3 of the node's script display flags, set and
// cleared by the argument's truth; the other bits stay.
TEST_F(MovieClipNativesTest, DisplayFlagThreeFollowsItsArgument) {
  start(8);
  inContext([&] {
    auto flags = [&] { return clip()->extras().scriptDisplayFlags; };
    // Starts with bits 0 and 4 set, so a write that replaced the whole word would be noticed.
    clip()->ensureExtras().data.scriptDisplayFlags = 0x11;
    const struct {
      Script2Value given;
      uint32_t reads;
    } rows[] = {{s("yes"), 0x19}, {n(0), 0x11}, {Script2Value::newObject(rt()), 0x19}, {Script2Value(), 0x11}};
    // The rows alternate between true and false values, and each starts from the flags the one
    // before left: 0x11, 0x19, 0x11, 0x19, 0x11.
    for (const auto& row : rows) {
      EXPECT_TRUE(call(503, a(), {row.given}).isUndefined());
      EXPECT_EQ(flags(), row.reads) << text(row.given);
    }
    call(503, a(), {s("yes")});
    call(503, a());  // no argument: nothing
    EXPECT_EQ(flags(), 0x19u);
    call(503, Script2Value::newObject(rt()), {n(0)});  // no clip: nothing
    EXPECT_EQ(flags(), 0x19u);
  });
}

TEST_F(MovieClipNativesTest, RemovalTakesOnlyClipsAtScriptDepths) {
  start(8);
  inContext([&] {
    // Display depth 16383, the last one the removal refuses; "zero" at 16384 is the first it
    // takes.
    CoreDisplayObject* below = attach("below", -1);
    CoreDisplayObject* zero = attach("zero", 0);
    ASSERT_NE(below, nullptr);
    ASSERT_NE(zero, nullptr);
    call(19, clipValueOf(below));
    call(19, clipValueOf(zero));
    call(19, a());  // display depth 1
    EXPECT_EQ(below->parent(), clip());
    // Either sign of removal will do: torn down, or no longer a child of "a".
    EXPECT_TRUE(zero->tornDown() || zero->parent() != clip());
    EXPECT_EQ(clip()->parent(), level());
  });
}

TEST_F(MovieClipNativesTest, DuplicatesStopAtTheHighestScriptDepth) {
  start(8);
  inContext([&] {
    // The copies need a source inside "a" that has a timeline; children without one are passed
    // over.
    CoreDisplayObject* inner = clip()->firstChild();
    while (inner && !inner->timeline()) inner = inner->nextSibling();
    ASSERT_NE(inner, nullptr);
    const Script2Value self = clipValueOf(inner);
    struct Case {
      double depth;
      bool made;
    };
    // 2130690044 plus 16384 is the highest display depth, so one more fails. -16385 would be
    // display depth -1. NaN counts as 0, and the last row then asks for the same depth again and
    // is still answered with a clip.
    const Case cases[] = {{2130690044, true}, {2130690045, false}, {2147483647, false}, {2147483648.0, false},
                          {-2147483648.0, false}, {-16385, false}, {double(NAN), true}, {0, true}};
    int i = 0;
    for (const Case& c : cases) {
      const std::string name = "copy" + std::to_string(i++);
      const Script2Value made = call(18, self, {s(name.c_str()), n(c.depth)});
      EXPECT_EQ(!made.isUndefined(), c.made) << c.depth;
    }
    // A name that is no text, and a root, make nothing.
    EXPECT_TRUE(call(18, self, {n(5), n(5)}).isUndefined());
    // A root as the receiver is refused although its name and depth are valid.
    Script2Value root = Script2Value::fromObject(rt(), tree_->scriptObjectOf(levelTimeline()));
    EXPECT_TRUE(call(18, root, {s("rootCopy"), n(5)}).isUndefined());
  });
}

TEST_F(MovieClipNativesTest, DragBoundsAreOrderedWholePixels) {
  start(8);
  inContext([&] {
    StageControls& controls = stage_->controls();
    struct Case {
      std::initializer_list<double> bounds;
      // Stored in twentieths of a pixel: the row 10, 20, 0, 5 becomes x 0 to 200 and y 100 to 400.
      SRECT stored;  // left, right, top, bottom
    };
    const Case cases[] = {
        {{10, 20, 0, 5}, SRECT{0, 200, 100, 400}},
        {{double(NAN), double(NAN), double(NAN), double(NAN)}, SRECT{0, 0, 0, 0}},
        {{1.9, -2.5}, SRECT{0, 20, -40, 0}},  // missing edges are 0
        {{}, SRECT{0x7FFFFFF, 0x7FFFFFF, 0x7FFFFFF, 0x7FFFFFF}},
    };
    for (const Case& c : cases) {
      Script2Value a6[kMaxArgs];
      int count = 0;
      // The native call is spelled out because the number of bounds differs by row, while call()
      // takes a list fixed in the source.
      a6[count++] = Script2Value::fromBoolean(true);
      for (double v : c.bounds) a6[count++] = n(v);
      Script2Value fn;
      script2::makeNativeFunction(rt(), kScript2MovieClipClass, 20, false, &fn);
      script2::callNativeFunction(rt(), fn.object(), a(), a6, count, false, levelTimeline());
      EXPECT_EQ(controls.dragTarget(), clip());
      const SRECT& b = controls.mouseDragBounds();
      EXPECT_EQ(b.xmin, c.stored.xmin);
      EXPECT_EQ(b.xmax, c.stored.xmax);
      EXPECT_EQ(b.ymin, c.stored.ymin);
      EXPECT_EQ(b.ymax, c.stored.ymax);
      // stopDrag gets no receiver on purpose; it must end the drag all the same. It also clears
      // the target for the next row.
      call(21, Script2Value());
      EXPECT_EQ(controls.dragTarget(), nullptr);
    }
    // An undefined first bound is no constraint.
    call(20, a(), {Script2Value::fromBoolean(false), Script2Value(), n(1), n(1), n(1)});
    // 0x7FFFFFF is what the bounds read when none are set, as in the row without bounds above.
    EXPECT_EQ(controls.mouseDragBounds().xmin, 0x7FFFFFF);
    call(21, a());
  });
}

TEST_F(MovieClipNativesTest, ReceiversThatAreNoLiveClipDoNothing) {
  start(8);
  inContext([&] {
    CoreDisplayObject* gone = attach("gone", 4);
    ASSERT_NE(gone, nullptr);
    // Taken while the clip lives, so that after the removal it is a script value whose clip is
    // gone.
    const Script2Value removed = clipValueOf(gone);
    player_->removeClip(static_cast<TimelineThread*>(gone->timeline()));
    Script2Value plain = Script2Value::newObject(rt());
    const Script2Value receivers[] = {Script2Value(), Script2Value::null(), n(1), s("a"), plain, removed,
                                      Script2Value::fromBoolean(true)};
    const uint32_t methods[] = {0, 1, 2, 4, 5, 6, 7, 10, 11, 18, 22, 23, 200, 401, 403, 405, 417, 419, 500};
    for (const Script2Value& self : receivers)
      for (uint32_t m : methods) {
        // The arguments would do for a real attach, so only the receiver can be what stops the
        // method.
        const Script2Value got = call(m, self, {s("outerClip"), s("x"), n(1)});
        if (m == 4 || m == 11)
          EXPECT_EQ(text(got), "false") << m;
        else
          EXPECT_TRUE(got.isUndefined()) << m << " " << text(got);
      }
    // The counterpart: the same kind of call on a live clip does answer, so the undefined results
    // above come from the receivers.
    EXPECT_EQ(call(22, a()).isUndefined(), false);
  });
}

// An argument whose conversion removes the calling clip: the method does
// nothing.
TEST_F(MovieClipNativesTest, AConversionThatRemovesTheCallerStopsTheMethod) {
  start(8);
  inContext([&] {
    CoreDisplayObject* caller = attach("caller", 6);
    ASSERT_NE(caller, nullptr);
    // Running the conversion removes the victim and sets it to null, which is how the test knows
    // that it ran.
    ClipRemoval removal{player_, static_cast<TimelineThread*>(caller->timeline()), "made"};
    // Fetched before the call, while victim still points at the thread.
    const auto callerTimeline = CorePlayer::script2TimelineOf(removal.victim);
    Script2Value hostile = removingText(removal);
    // The removal is triggered by the name argument, which row 0 turns into text before it
    // attaches anything.
    const Script2Value got = call(0, a(), {s("outerClip"), hostile, n(9)}, callerTimeline);
    EXPECT_EQ(removal.victim, nullptr);  // the conversion ran
    EXPECT_TRUE(got.isUndefined());
    // Nothing was attached at the depth asked for either, so the method stopped before acting and
    // did not merely withhold its answer.
    EXPECT_TRUE(call(23, a(), {n(9)}).isUndefined());
  });
}

TEST_F(MovieClipNativesTest, ScrollRectOpaqueBackgroundAndTransform) {
  // Version 9, since a property change marks the clip as script-owned only above version 8.
  start(9);
  inContext([&] {
    EXPECT_TRUE(call(405, a()).isUndefined());
    EXPECT_TRUE(call(403, a()).isUndefined());
    Script2Value rect = Script2Value::newObject(rt());
    for (auto [k, v] : {std::pair{"x", 5.0}, {"y", 6.0}, {"width", 30.0}, {"height", 40.0}})
      rect.object()->setMemberByName(k, n(v));
    call(406, a(), {rect});
    ASSERT_TRUE(clip()->hasScrollRect());
    const auto& e = clip()->extras();
    // Pixels times 20: 5, 6, 30 and 40 are stored as 100, 120, 600 and 800.
    EXPECT_EQ(e.scrollX, 100);
    EXPECT_EQ(e.scrollY, 120);
    EXPECT_EQ(e.scrollWidth, 600);
    EXPECT_EQ(e.scrollHeight, 800);
    EXPECT_TRUE(clip()->flags() & CoreDisplayObject::kScriptOwned);  // version 9
    // A value that is no object takes the scroll rectangle away.
    call(406, a(), {n(3)});
    EXPECT_FALSE(clip()->hasScrollRect());
    call(404, a(), {n(0x1234567)});
    EXPECT_EQ(text(call(403, a())), std::to_string(0x234567));
    // Text is no colour, so this turns the background off and the getter answers undefined again.
    call(404, a(), {s("red")});
    EXPECT_TRUE(call(403, a()).isUndefined());
    // The transform of another clip's Transform object: its matrix.
    CoreDisplayObject* other = attach("other", 2);
    ASSERT_NE(other, nullptr);
    MATRIX m;
    // Scales by 2 and 3 with an offset of 200, 400; the offset is what the checks below look for
    // on "a".
    m.setFromDoubles(2, 0, 0, 3, 200, 400);
    other->setMatrix(m);
    Script2Value ctor;
    script2::makeNativeFunction(rt(), 1106, 0, true, &ctor);
    Script2Value self = Script2Value::newObject(rt());
    Script2Value arg[1] = {clipValueOf(other)};
    // Called as a constructor with the other clip as the argument, so the Transform is tied to
    // that clip and method 420 reads the matrix from there.
    Script2Value t = script2::callNativeFunction(rt(), ctor.object(), self, arg, 1, true, levelTimeline());
    ASSERT_TRUE(t.isObject());
    call(420, a(), {t});
    EXPECT_EQ(clip()->matrix().tx, 200);
    EXPECT_EQ(clip()->matrix().ty, 400);
    // Anything but a Transform changes nothing.
    other->setMatrix(MATRIX());
    // A plain object fails the kind check, so the 200 copied before stays, although the other
    // clip's own matrix has been reset by now.
    call(420, a(), {Script2Value::newObject(rt())});
    EXPECT_EQ(clip()->matrix().tx, 200);
  });
}

}  // namespace
}  // namespace tq
