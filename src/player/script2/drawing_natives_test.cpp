// The script-2 drawing methods through the native class table: what each
// appends to the clip's drawing list (twips, NaN as 0, the version rules of
// gradients, the line flags), what draws nothing, the empty clip and the
// scale-9 grid.
#include "player/script2/drawing_natives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "player/script2/clip_tree_fixture.h"
#include "render/drawing/drawing_list.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"

namespace tq {
namespace {

using script2::Script2Value;

// Each test starts a player of the version it needs and calls the methods by number, as script
// would through class 901, then reads the clip's drawing list to see what was appended.
class DrawingNativesTest : public testing::ContextClipTreeTest {
 protected:
  void begin(int version) {
    start(version);
    // A fatal failure inside start() returns only from start() itself, so it is asked for here
    // before the context of a player that did not come up is used.
    if (HasFatalFailure()) return;
    useContext();
  }
  Script2Value self() { return Script2Value::fromObject(rt(), player_->scriptObjectOf(timeline())); }
  // Calls go on the timeline's own script object. At most eight arguments are passed and more are
  // dropped; the longest call here, a line style with a miter limit, has exactly eight.
  Script2Value draw(uint32_t method, std::initializer_list<Script2Value> args = {}) {
    Script2Value result;
    inContext([&] {
      Script2Value a[8];
      int count = 0;
      for (const Script2Value& v : args)
        if (count < 8) a[count++] = v;
      Script2Value fn;
      script2::makeNativeFunction(rt(), kScript2DrawingClass, method, false, &fn);
      result = script2::callNativeFunction(rt(), fn.object(), self(), a, count, false);
    });
    return result;
  }
  Script2Value n(double x) { return Script2Value::fromNumber(rt(), x); }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt(), t, 8); }
  // The same value fills the whole list, so the gradient tests vary only how many stops there are,
  // not what they hold.
  Script2Value list(int count, double value) {
    Script2Value a = Script2Value::newArray(rt());
    for (int i = 0; i < count; ++i) a.object()->push(n(value));
    return a;
  }
  Script2Value box() {
    Script2Value m = Script2Value::newObject(rt());
    m.object()->setMemberByName("matrixType", s("box"));
    for (auto [k, v] : {std::pair{"x", 0.0}, {"y", 0.0}, {"w", 100.0}, {"h", 50.0}, {"r", 0.0}})
      m.object()->setMemberByName(k, n(v));
    return m;
  }
  const DrawingList* drawing() { return clip()->drawing(); }
  // Needs a list with at least one command in it, so a test checks count() first or has just made
  // a call that appends. count() itself also works while the clip has no list and gives 0.
  const DrawingCommand& last() { return drawing()->commands().back(); }
  size_t count() { return drawing() ? drawing()->count() : 0; }
};

TEST_F(DrawingNativesTest, PathsGoInTwipsWithNaNAsZero) {
  begin(8);
  draw(3, {n(NAN), n(NAN)});
  ASSERT_EQ(count(), 1u);
  EXPECT_EQ(last().op, DrawingOp::kMove);
  EXPECT_EQ(last().p[0], (SPOINT{0, 0}));
  draw(4, {n(10.57), n(-3)});
  EXPECT_EQ(last().op, DrawingOp::kLine);
  // 10.57 pixels are 211.4 twips and the fraction is dropped; -3 pixels are -60.
  EXPECT_EQ(last().p[0], (SPOINT{211, -60}));  // truncated, not rounded
  draw(5, {s("1"), n(2), n(3), n(4)});  // a text converts
  EXPECT_EQ(last().op, DrawingOp::kCurve);
  // p[0] is the control point and p[1] the end, so the third and fourth arguments, 3 and 4, arrive
  // as 60 and 80.
  EXPECT_EQ(last().p[1], (SPOINT{60, 80}));
  draw(4, {n(1)});  // one coordinate: nothing
  EXPECT_EQ(count(), 3u);
  draw(1);
  EXPECT_EQ(last().op, DrawingOp::kSolidFill);
  EXPECT_TRUE(last().flag);  // no colour: the "none" fill
  draw(1, {n(0x123456), n(50)});
  EXPECT_EQ(last().color, 0x123456u);
  // The percentage is kept multiplied by 255 and not divided by 100, so 50 percent is 12750.
  EXPECT_EQ(last().alpha, 50 * 255);
  draw(7);
  EXPECT_EQ(last().op, DrawingOp::kEndFill);
  draw(8);
  EXPECT_EQ(count(), 0u);
  // Not a clip: nothing.
  inContext([&] {
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2DrawingClass, 4, false, &fn);
    // Both coordinates are valid, which leaves the receiver, a plain object, as the only reason
    // for the line not to be drawn.
    Script2Value a[2] = {n(1), n(1)};
    script2::callNativeFunction(rt(), fn.object(), Script2Value::newObject(rt()), a, 2, false);
  });
  EXPECT_EQ(count(), 0u);
}

TEST_F(DrawingNativesTest, LineStylesTakeTheirFlagsFromVersionEight) {
  begin(8);
  draw(6);
  EXPECT_TRUE(last().flag);  // no line
  draw(6, {n(4), n(0xFF0000), n(50), Script2Value::fromBoolean(true), s("none"), s("square"), s("miter")});
  // The width goes in twips as well: 4 pixels are 80.
  EXPECT_EQ(last().width, 80);
  EXPECT_EQ(last().lineFlags, kDrawLinePixelHinting | 6 | kDrawLineCapsSquare | kDrawLineMiter);
  // The limit is kept in 256ths, so the default 3 is 768 and the 2.5 given below is 640.
  EXPECT_EQ(last().miter, 768);  // miter without a limit: 3
  draw(6, {n(4), n(0), n(100), Script2Value::fromBoolean(false), s("normal"), s("round"), s("miter"), n(2.5)});
  EXPECT_EQ(last().miter, 640);
  // Names compare exactly.
  draw(6, {n(1), n(0), n(100), Script2Value::fromBoolean(false), s("NONE"), s("Square"), s("bevel")});
  EXPECT_EQ(last().lineFlags, kDrawLineBevel);
}

TEST_F(DrawingNativesTest, GradientsFollowTheirVersionsRules) {
  struct Case {
    int version, stops, expected;
  };
  // The first two cases pass more stops than their version takes, so 10 are cut to 8 and 20 to 16;
  // the third shows that a shorter list keeps its length.
  for (const Case& c : {Case{7, 10, 8}, Case{8, 20, 16}, Case{8, 3, 3}}) {
    SCOPED_TRACE(c.version);
    begin(c.version);
    if (c.version < 8) {
      draw(2, {s("linear"), list(c.stops, 0xFF), list(c.stops, 100), list(c.stops, 0), box()});
    } else {
      draw(2, {s("radial"), list(c.stops, 0xFF), list(c.stops, 100), list(c.stops, 0), box(), s("reflect"),
               s("linearRGB"), n(2)});
    }
    ASSERT_EQ(count(), 1u);
    ASSERT_EQ(last().op, DrawingOp::kGradientFill);
    const DrawingGradient& g = drawing()->gradient(last().style);
    EXPECT_EQ(g.record.count, c.expected);
    if (c.version >= 8) {
      EXPECT_FALSE(g.linear);
      // "reflect" gives the 1 above the two low bits and "linearRGB" the 1 in the lowest bit.
      EXPECT_EQ(g.spreadAndInterpolation, (1 << 2) | 1);
      // The focal ratio of 2 is past the end of its range and is held at 1, which is stored as
      // 255.
      EXPECT_EQ(g.focalBits, 255);
    }
    // The box: 100 x 50 pixels over the 32768-twip square, centred.
    EXPECT_NEAR(g.matrix.getA(), 100.0 * 20 / 32768, 1e-4);
    // The box starts at 0 and is 2000 twips wide, so its centre lies at 1000.
    EXPECT_EQ(g.matrix.tx, 1000);
    // Each case needs a player of another version, so the fixture is taken down and set up again
    // by hand. The last SetUp leaves one standing for the TearDown that the framework runs after
    // the test.
    TearDown();
    SetUp();
  }
}

TEST_F(DrawingNativesTest, GradientsThatCannotBeMadeDrawNothing) {
  begin(8);
  // Lists of different lengths, a type that is neither, a missing box
  // member, a wrong count.
  draw(2, {s("linear"), list(3, 1), list(2, 100), list(3, 0), box()});
  draw(2, {s("conic"), list(2, 1), list(2, 100), list(2, 0), box()});
  Script2Value partial = box();
  // An undefined "r" stands for a box with a member missing.
  partial.object()->setMemberByName("r", Script2Value());
  draw(2, {s("linear"), list(2, 1), list(2, 100), list(2, 0), partial});
  draw(2, {s("linear"), list(2, 1), list(2, 100), list(2, 0)});
  EXPECT_EQ(count(), 0u);
  // A focal ratio of -2 gives the 9-bit form of -255.
  draw(2, {s("radial"), list(2, 1), list(2, 100), list(2, 0), box(), s("pad"), s("rgb"), n(-2)});
  ASSERT_EQ(count(), 1u);
  // In nine bits -255 is 512 - 255 = 257.
  EXPECT_EQ(drawing()->gradient(last().style).focalBits, -255 & 0x1FF);
  // The 3-by-3 form.
  Script2Value m = Script2Value::newObject(rt());
  for (auto [k, v] : {std::pair{"a", 32768.0}, {"b", 0.0}, {"d", 0.0}, {"e", 32768.0}, {"g", 5.0}, {"h", 6.0}})
    m.object()->setMemberByName(k, n(v));
  draw(9, {s("linear"), list(2, 1), list(2, 100), list(2, 0), m});
  ASSERT_EQ(count(), 2u);
  EXPECT_TRUE(last().flag);  // the line's paint
  // A scale of 32768 pixels over the 32768-twip square is 20 twips for each unit. The offset h of
  // 6 pixels becomes 120 in the same way.
  EXPECT_NEAR(drawing()->gradient(last().style).matrix.getA(), 20, 1e-4);
  EXPECT_EQ(drawing()->gradient(last().style).matrix.ty, 120);
}

TEST_F(DrawingNativesTest, AnEmptyClipAndTheScale9Grid) {
  begin(8);
  const Script2Value made = draw(0, {s("holder"), n(10)});
  EXPECT_EQ(made.kind(), script2::kKindClip);
  bool found = false;
  // The new clip is looked for by name among the children, which shows that it was placed under
  // the receiver and not just returned.
  for (CoreDisplayObject* c = clip()->firstChild(); c; c = c->nextSibling()) found |= c->name() == "holder";
  EXPECT_TRUE(found);
  // Before a grid is set the getter answers undefined.
  EXPECT_TRUE(draw(12).isUndefined());
  Script2Value r = Script2Value::newObject(rt());
  for (auto [k, v] : {std::pair{"x", 2.0}, {"y", 3.0}, {"width", 10.0}, {"height", 4.0}})
    r.object()->setMemberByName(k, n(v));
  draw(13, {r});
  // The rectangle holds left, right, top, bottom, so the size has been added to the corner: (2 +
  // 10) * 20 = 240 and (3 + 4) * 20 = 140.
  EXPECT_EQ(clip()->extras().scale9Grid, (SRECT{40, 240, 60, 140}));
}

}  // namespace
}  // namespace tq
