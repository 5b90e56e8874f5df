// The script-2 colour classes through the native class table: ColorTransform
// values, concat and rgb; Transform over a clip (its matrix and colour
// transform, the concatenated forms, its bounds, a clip made again at the
// same path); Color on the clip its target names.
#include "player/script2/color_natives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "player/script2/clip_operations.h"
#include "player/script2/clip_tree_fixture.h"
#include "render/pixels/color_transform.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "stage/list/display_node.h"

namespace tq {
namespace {

using script2::Script2Object;
using script2::Script2Value;

class ColorNativesTest : public testing::ContextClipTreeTest {
 protected:
  void SetUp() override {
    ContextClipTreeTest::SetUp();
    start(8);
    if (HasFatalFailure()) return;
    useContext();
  }
  // glint.geom's classes as a movie defines them: ColorTransform over its
  // natives, Matrix and Rectangle as plain constructors that keep their
  // arguments.
  void defineClasses() {
    script2::Script2Runtime& r = rt();
    Script2Object* geom = glintPackage("geom");
    Script2Value ct;
    script2::makeNativeFunction(r, 1105, 0, true, &ct);
    geom->setMemberByName("ColorTransform", ct);
    Script2Value proto;
    ASSERT_TRUE(script2::getMemberByName(r, ct.object(), "prototype", &proto, 0, nullptr));
    static const char* const kProps[] = {"alphaMultiplier", "redMultiplier", "greenMultiplier", "blueMultiplier",
                                         "alphaOffset",     "redOffset",     "greenOffset",     "blueOffset",
                                         "rgb"};
    for (int k = 0; k < 9; ++k)
      proto.object()->addNativeAccessor(Script2Value::fromName(r.intern(kProps[k])), ct.object()->extras()->dispatcher,
                                        101 + 2 * k, 102 + 2 * k, 0);
    // Matrix(a, b, c, d, tx, ty) and Rectangle(x, y, width, height): the
    // arguments land in members a.. or x.. through a native recorder.
    for (const char* cls : {"Matrix", "Rectangle"}) {
      Script2Object* fn = nativeFunction(&recordArguments, cls[0] == 'M' ? 1 : 2);
      geom->setMemberByName(cls, Script2Value::fromObject(r, fn));
      Script2Value p = Script2Value::newObject(r);
      fn->setMemberByName("prototype", p);
    }
  }
  static void recordArguments(script2::NativeCallRecord* rec) {
    static const char* const kMatrix[] = {"a", "b", "c", "d", "tx", "ty"};
    static const char* const kRect[] = {"x", "y", "width", "height"};
    Script2Object* o = rec->self.object();
    if (!o) return;
    const bool matrix = rec->function->extras()->nativePeer == 1;
    for (int i = 0; i < rec->argc && i < (matrix ? 6 : 4); ++i)
      o->setMemberByName(matrix ? kMatrix[i] : kRect[i], rec->args[i]);
  }

  static constexpr int kMaxArgs = 9;
  Script2Value make(uint32_t id, std::initializer_list<Script2Value> args = {}) {
    Script2Value a[kMaxArgs];
    int count = 0;
    for (const Script2Value& v : args)
      if (count < kMaxArgs) a[count++] = v;
    Script2Value fn;
    script2::makeNativeFunction(rt(), id, 0, true, &fn);
    Script2Value self = Script2Value::newObject(rt());
    return script2::callNativeFunction(rt(), fn.object(), self, a, count, true, levelTimeline());
  }
  Script2Value call(uint32_t id, uint32_t method, const Script2Value& self,
                    std::initializer_list<Script2Value> args = {}) {
    Script2Value a[kMaxArgs];
    int count = 0;
    for (const Script2Value& v : args)
      if (count < kMaxArgs) a[count++] = v;
    Script2Value fn;
    script2::makeNativeFunction(rt(), id, method, false, &fn);
    return script2::callNativeFunction(rt(), fn.object(), self, a, count, false, levelTimeline());
  }
  // Level 0's root timeline (a movie's root node does not hold it).
  script2::Script2Timeline* levelTimeline() { return CorePlayer::script2TimelineOf(player_->rootTimeline()); }
  Script2Value n(double x) { return Script2Value::fromNumber(rt(), x); }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt(), t, 8); }
  double num(const Script2Value& v) { return script2::script2ToNumber(rt(), v); }
  double member(const Script2Value& o, const char* name) {
    Script2Value v;
    if (!o.isObject() || !script2::getMemberByName(rt(), o.object(), name, &v, 0, nullptr)) return NAN;
    return num(v);
  }
  // Field i of ColorTransform through its getter (0 alpha multiplier .. 7
  // blue offset, 8 rgb).
  double field(const Script2Value& ct, int i) { return num(call(1105, 101 + 2 * i, ct)); }
  Script2Value transformOf(const char* path) { return make(1106, {s(path)}); }
};

enum : int { kAlphaMul, kRedMul, kGreenMul, kBlueMul, kAlphaOff, kRedOff, kGreenOff, kBlueOff, kRgb };

TEST_F(ColorNativesTest, ColorTransformValuesConcatAndRgb) {
  inContext([&] {
    // Seven arguments are not eight: the identity.
    Script2Value seven = make(1105, {n(2), n(2), n(2), n(2), n(9), n(9), n(9)});
    ASSERT_EQ(seven.object()->kind(), script2::kObjectColorTransform);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(field(seven, i), i < 4 ? 1 : 0) << i;
    // Eight: red, green, blue, alpha multipliers, then the offsets.
    Script2Value a = make(1105, {n(2), n(3), n(4), n(5), n(10), n(20), n(30), n(40)});
    EXPECT_EQ(field(a, kRedMul), 2);
    EXPECT_EQ(field(a, kAlphaMul), 5);
    EXPECT_EQ(field(a, kGreenOff), 20);
    EXPECT_EQ(field(a, kAlphaOff), 40);
    // One ColorTransform argument is copied; anything else is the identity.
    Script2Value copy = make(1105, {a});
    EXPECT_EQ(field(copy, kBlueMul), 4);
    EXPECT_EQ(field(make(1105, {n(7)}), kBlueMul), 1);
    // concat: (2, 1, 1, 1, 10, ...) with (1, 1, 1, 1, 5, ...).
    Script2Value left = make(1105, {n(2), n(1), n(1), n(1), n(10), n(0), n(0), n(0)});
    Script2Value right = make(1105, {n(1), n(1), n(1), n(1), n(5), n(0), n(0), n(0)});
    call(1105, 1, left, {right});
    EXPECT_EQ(field(left, kRedMul), 2);
    EXPECT_EQ(field(left, kRedOff), 20);
    // A second argument that is no ColorTransform changes nothing.
    call(1105, 1, left, {n(3)});
    EXPECT_EQ(field(left, kRedOff), 20);
    // rgb: red 18, green 52, blue 86 as offsets with zero colour multipliers.
    Script2Value c = make(1105);
    EXPECT_EQ(num(call(1105, 118, c, {n(0x123456)})), double(0x123456));
    EXPECT_EQ(field(c, kRedOff), 18);
    EXPECT_EQ(field(c, kGreenOff), 52);
    EXPECT_EQ(field(c, kBlueOff), 86);
    EXPECT_EQ(field(c, kRedMul), 0);
    EXPECT_EQ(field(c, kAlphaMul), 1);  // alpha untouched
    // Offsets put together unmasked.
    call(1105, 112, c, {n(300)});
    EXPECT_EQ(field(c, kRgb), double(300 << 16 | 52 << 8 | 86));
    // Setters convert; a wrong receiver answers nothing.
    EXPECT_EQ(num(call(1105, 104, c, {s("1.5")})), 1.5);
    EXPECT_TRUE(call(1105, 103, Script2Value::newObject(rt())).isUndefined());
    EXPECT_TRUE(call(1105, 103, n(1)).isUndefined());
    // Huge and non-finite offsets do not break rgb.
    call(1105, 112, c, {n(1e300)});
    call(1105, 114, c, {n(NAN)});
    EXPECT_TRUE(std::isfinite(field(c, kRgb)));
  });
}

TEST_F(ColorNativesTest, TransformReadsAndWritesItsClip) {
  inContext([&] {
    defineClasses();
    Script2Value t = transformOf("a");
    ASSERT_TRUE(t.isObject());
    ASSERT_EQ(t.object()->kind(), kScript2TransformKind);
    // The colour transform set through it, read back as a ColorTransform.
    Script2Value ct = make(1105, {n(0.5), n(1), n(1), n(1), n(16), n(0), n(0), n(0)});
    call(1106, 106, t, {ct});
    const ColorTransformRecord& stored = clip()->colorTransform();
    EXPECT_EQ(stored.redMultiplier, 128);
    EXPECT_EQ(stored.redOffset, 16);
    EXPECT_EQ(stored.kind, ColorTransformRecord::kBoth);
    Script2Value back = call(1106, 105, t);
    EXPECT_EQ(field(back, kRedMul), 0.5);
    EXPECT_EQ(field(back, kRedOff), 16);
    // The level is coloured too: the concatenated form holds both.
    ColorTransformRecord half;
    half.alphaMultiplier = 128;
    half.classify();
    level()->setColorTransform(half);
    Script2Value whole = call(1106, 107, t);
    EXPECT_EQ(field(whole, kAlphaMul), 0.5);
    EXPECT_EQ(field(whole, kRedMul), 0.5);
    // A value that is no ColorTransform sets the identity.
    call(1106, 106, t, {n(4)});
    EXPECT_EQ(clip()->colorTransform().kind, ColorTransformRecord::kIdentity);
    // The matrix: set from a plain object, read back in pixels.
    Script2Value m = Script2Value::newObject(rt());
    for (auto [name, v] : {std::pair{"a", 2.0}, {"b", 0.0}, {"c", 0.0}, {"d", 3.0}, {"tx", 5.0}, {"ty", 7.0}})
      m.object()->setMemberByName(name, n(v));
    call(1106, 102, t, {m});
    EXPECT_EQ(clip()->matrix().tx, 100);  // twips
    EXPECT_EQ(clip()->matrix().ty, 140);
    Script2Value read = call(1106, 101, t);
    EXPECT_EQ(member(read, "a"), 2);
    EXPECT_EQ(member(read, "d"), 3);
    EXPECT_EQ(member(read, "tx"), 5);
    // The clip's box on the stage: 20 x 10 pixels scaled 2 x 3 at (5, 7).
    Script2Value bounds = call(1106, 109, t);
    EXPECT_EQ(member(bounds, "x"), 5);
    EXPECT_EQ(member(bounds, "width"), 40);
    EXPECT_EQ(member(bounds, "height"), 30);
    // 104 and 108 do nothing; a plain object is no Transform.
    EXPECT_TRUE(call(1106, 104, t).isUndefined());
    EXPECT_TRUE(call(1106, 105, Script2Value::newObject(rt())).isUndefined());
  });
}

TEST_F(ColorNativesTest, TransformConstructionRulesAndAClipMadeAgain) {
  inContext([&] {
    defineClasses();
    // Another count or a value naming no clip: new gives undefined, or a
    // plain object without a peer for a clip that went.
    EXPECT_TRUE(make(1106).isUndefined());
    EXPECT_TRUE(make(1106, {s("a"), s("a")}).isUndefined());
    EXPECT_TRUE(make(1106, {s("nothere")}).isUndefined());
    // _level0 by number.
    Script2Value lv = make(1106, {n(0)});
    ASSERT_TRUE(lv.isObject());
    EXPECT_EQ(lv.object()->kind(), kScript2TransformKind);
    // A clip attached as "b", a Transform of it, then the clip goes and
    // another is attached at the same path: the Transform acts on the new one.
    ClipOperations ops(*stage_);
    TimelineThread* levelTl = player_->rootTimeline();
    ASSERT_NE(levelTl, nullptr);
    const std::string outer = "outerClip", name = "b";
    CoreDisplayObject* first = ops.attachMovieClip(levelTl, &outer, &name, 5, nullptr, 8, 8);
    ASSERT_NE(first, nullptr);
    Script2Value t = transformOf("b");
    ASSERT_TRUE(t.isObject());
    ASSERT_EQ(t.object()->kind(), kScript2TransformKind);
    player_->removeClip(static_cast<TimelineThread*>(first->timeline()));
    EXPECT_TRUE(call(1106, 101, t).isUndefined());
    CoreDisplayObject* again = ops.attachMovieClip(levelTl, &outer, &name, 5, nullptr, 8, 8);
    ASSERT_NE(again, nullptr);
    Script2Value ct = make(1105, {n(1), n(1), n(1), n(1), n(0), n(99), n(0), n(0)});
    call(1106, 106, t, {ct});
    EXPECT_EQ(again->colorTransform().greenOffset, 99);
  });
}

TEST_F(ColorNativesTest, ColorSetsAndReadsTheTargetsColour) {
  inContext([&] {
    Script2Value color = Script2Value::newObject(rt());
    color.object()->setMemberByName("target", s("a"));
    // setRGB: red 18, green 52, blue 86 as offsets, multipliers 0.
    call(700, 0, color, {n(0x123456)});
    const ColorTransformRecord& c = clip()->colorTransform();
    EXPECT_EQ(c.redMultiplier, 0);
    EXPECT_EQ(c.greenOffset, 52);
    EXPECT_EQ(c.alphaMultiplier, 256);
    EXPECT_TRUE(clip()->flags() & CoreDisplayObject::kScriptOwned);
    EXPECT_EQ(num(call(700, 2, color)), double(0x123456));
    // setTransform {ra: 50}: the red multiplier halved in 8.8 form, the
    // other channels kept; getTransform reports it.
    ColorTransformRecord identity;
    clip()->setColorTransform(identity);
    Script2Value tr = Script2Value::newObject(rt());
    tr.object()->setMemberByName("ra", n(50));
    call(700, 1, color, {tr});
    EXPECT_EQ(clip()->colorTransform().redMultiplier, 128);
    EXPECT_EQ(clip()->colorTransform().greenMultiplier, 256);
    Script2Value got = call(700, 3, color);
    EXPECT_EQ(member(got, "ra"), 50);
    EXPECT_EQ(member(got, "ga"), 100);
    EXPECT_EQ(member(got, "rb"), 0);
    // Offsets as 32-bit integers cut to 16 bits.
    Script2Value off = Script2Value::newObject(rt());
    off.object()->setMemberByName("gb", n(65536 + 7));
    call(700, 1, color, {off});
    EXPECT_EQ(clip()->colorTransform().greenOffset, 7);
    // No target, an undefined one, one naming nothing, a missing
    // argument: nothing changes.
    const ColorTransformRecord before = clip()->colorTransform();
    Script2Value none = Script2Value::newObject(rt());
    EXPECT_TRUE(call(700, 2, none).isUndefined());
    none.object()->setMemberByName("target", Script2Value());
    call(700, 0, none, {n(0xFF)});
    Script2Value lost = Script2Value::newObject(rt());
    lost.object()->setMemberByName("target", s("nothere"));
    call(700, 0, lost, {n(0xFF)});
    call(700, 0, color);
    call(700, 1, color, {n(5)});  // a number is made an object with no members
    EXPECT_EQ(clip()->colorTransform().greenOffset, before.greenOffset);
    EXPECT_EQ(clip()->colorTransform().blueOffset, before.blueOffset);
  });
}

// A matrix whose "a" converts through a valueOf that removes the calling
// clip: the set gives up and the clip's matrix stays.
CorePlayer* gRemovingPlayer = nullptr;
TimelineThread* gRemoved = nullptr;
void removeCallerOnValueOf(script2::NativeCallRecord* r) {
  if (gRemovingPlayer && gRemoved) gRemovingPlayer->removeClip(gRemoved);
  gRemoved = nullptr;
  r->result = Script2Value::fromNumber(*r->rt, 4);
}

TEST_F(ColorNativesTest, AConversionThatRemovesTheCallerLeavesTheMatrix) {
  inContext([&] {
    defineClasses();
    ClipOperations ops(*stage_);
    const std::string outer = "outerClip", name = "b";
    CoreDisplayObject* b = ops.attachMovieClip(player_->rootTimeline(), &outer, &name, 5, nullptr, 8, 8);
    ASSERT_NE(b, nullptr);
    Script2Value t = transformOf("a");
    ASSERT_TRUE(t.isObject());
    const MATRIX before = clip()->matrix();
    Script2Value m = Script2Value::newObject(rt());
    Script2Value valued = Script2Value::newObject(rt());
    valued.object()->setMemberByName("valueOf", Script2Value::fromObject(rt(), nativeFunction(&removeCallerOnValueOf)));
    m.object()->setMemberByName("a", valued);
    for (const char* k : {"b", "c", "tx", "ty"}) m.object()->setMemberByName(k, n(0));
    m.object()->setMemberByName("d", n(1));
    gRemovingPlayer = player_;
    gRemoved = static_cast<TimelineThread*>(b->timeline());
    Script2Value a[1] = {m};
    Script2Value fn;
    script2::makeNativeFunction(rt(), 1106, 102, false, &fn);
    script2::callNativeFunction(rt(), fn.object(), t, a, 1, false, CorePlayer::script2TimelineOf(gRemoved));
    gRemovingPlayer = nullptr;
    EXPECT_EQ(gRemoved, nullptr);  // the conversion ran
    EXPECT_EQ(clip()->matrix().getA(), before.getA());
    // The same call from a caller that stays sets it (a = 4).
    script2::callNativeFunction(rt(), fn.object(), t, a, 1, false, levelTimeline());
    EXPECT_EQ(clip()->matrix().getA(), 4);
  });
}

}  // namespace
}  // namespace tq
