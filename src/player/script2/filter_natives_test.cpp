// The script-2 filter classes through the native class table (the
// constructors, each property's conversions and clamps, clone), the wrapper
// of a native filter, and a clip's filters property over them.
#include "player/script2/filter_natives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/color_filters.h"
#include "bitmap/filters/displacement_filter.h"
#include "bitmap/filters/shadow_filters.h"
#include "stage/list/display_node.h"
#include "player/script2/clip_tree_fixture.h"
#include "player/script2/render_property_handlers.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"

namespace tq {
namespace {

using script2::Script2Object;
using script2::Script2Value;

struct ClassDef {
  const char* name;
  uint32_t id;
  uint32_t constructor;
  std::vector<const char*> properties;  // pair k: methods 2k+1, 2k+2
};

const ClassDef kClassDefs[] = {
    {"DropShadowFilter", 1101, 0,
     {"distance", "angle", "color", "alpha", "quality", "inner", "knockout", "blurX", "blurY", "strength",
      "hideObject"}},
    {"BlurFilter", 1102, 0, {"blurX", "blurY", "quality"}},
    {"GlowFilter", 1103, 0, {"color", "alpha", "quality", "inner", "knockout", "blurX", "blurY", "strength"}},
    {"BevelFilter", 1107, 0,
     {"distance", "angle", "highlightColor", "highlightAlpha", "shadowColor", "shadowAlpha", "quality", "strength",
      "knockout", "blurX", "blurY", "type"}},
    {"GradientGlowFilter", 1108, 0,
     {"distance", "angle", "colors", "alphas", "ratios", "blurX", "blurY", "quality", "strength", "knockout",
      "type"}},
    {"GradientBevelFilter", 1108, 1000,
     {"distance", "angle", "colors", "alphas", "ratios", "blurX", "blurY", "quality", "strength", "knockout",
      "type"}},
    {"ConvolutionFilter", 1109, 0,
     {"matrixX", "matrixY", "matrix", "divisor", "bias", "preserveAlpha", "clamp", "color", "alpha"}},
    {"ColorMatrixFilter", 1110, 0, {"matrix"}},
    {"DisplacementMapFilter", 1111, 0,
     {"mapBitmap", "mapPoint", "componentX", "componentY", "scaleX", "scaleY", "mode", "color", "alpha"}},
};

class FilterNativesTest : public testing::ContextClipTreeTest {
 protected:
  void startWithContext(int version = 8) {
    start(version);
    if (HasFatalFailure()) return;
    useContext();
  }
  // glint.filters as a movie's class definitions make it: each class the
  // function ASconstructor(id, method) gives, its properties accessors of
  // the class's methods on the prototype, clone the shared method.
  void defineClasses() {
    script2::Script2Runtime& r = rt();
    Script2Object* filters = glintPackage("filters");
    Script2Value clone;
    script2::makeNativeFunction(r, 1112, 1, false, &clone);
    for (const ClassDef& c : kClassDefs) {
      Script2Value cls, proto;
      script2::makeNativeFunction(r, c.id, c.constructor, true, &cls);
      filters->setMemberByName(c.name, cls);
      ASSERT_TRUE(script2::getMemberByName(r, cls.object(), "prototype", &proto, 0, nullptr));
      auto dispatcher = cls.object()->extras()->dispatcher;
      for (size_t k = 0; k < c.properties.size(); ++k)
        proto.object()->addNativeAccessor(Script2Value::fromName(r.intern(c.properties[k])), dispatcher,
                                          int32_t(2 * k + 1), int32_t(2 * k + 2), 0);
      proto.object()->setMemberByName("clone", clone);
    }
  }
  // A construction of a plain object through ASconstructor(id, method),
  // and a call of ASnative(id, method) on self. The arguments are copied
  // onto the stack, where the collector sees them.
  static constexpr int kMaxArgs = 16;
  Script2Value makeFrom(uint32_t id, uint32_t method, const Script2Value* args, int count) {
    script2::Script2Runtime& r = rt();
    Script2Value a[kMaxArgs];
    for (int i = 0; i < count && i < kMaxArgs; ++i) a[i] = args[i];
    Script2Value fn;
    script2::makeNativeFunction(r, id, method, true, &fn);
    Script2Value self = Script2Value::newObject(r);
    return script2::callNativeFunction(r, fn.object(), self, a, std::min(count, kMaxArgs), true);
  }
  Script2Value make(uint32_t id, uint32_t method, std::initializer_list<Script2Value> args = {}) {
    return makeFrom(id, method, args.begin(), int(args.size()));
  }
  Script2Value call(uint32_t id, uint32_t method, const Script2Value& self,
                    std::initializer_list<Script2Value> args = {}) {
    Script2Value a[kMaxArgs];
    int count = 0;
    for (const Script2Value& v : args)
      if (count < kMaxArgs) a[count++] = v;
    Script2Value fn;
    script2::makeNativeFunction(rt(), id, method, false, &fn);
    return script2::callNativeFunction(rt(), fn.object(), self, a, count, false);
  }
  Script2Value n(double x) { return Script2Value::fromNumber(rt(), x); }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt(), t, 8); }
  double num(const Script2Value& v) { return script2::script2ToNumber(rt(), v); }
  std::string str(const Script2Value& v) {
    char* t = script2::toCString(rt(), v);
    std::string out = t ? t : "";
    std::free(t);
    return out;
  }
  Script2Value numbers(std::vector<double> xs) {
    Script2Value a = Script2Value::newArray(rt());
    for (double x : xs) a.object()->push(n(x));
    return a;
  }
  std::vector<double> list(const Script2Value& v) {
    std::vector<double> out;
    if (!v.isObject()) return out;
    for (int32_t i = 0; i < v.object()->getLength(); ++i) {
      Script2Value e;
      v.object()->getElement(i, &e);
      out.push_back(num(e));
    }
    return out;
  }
  template <class T>
  T* native(const Script2Value& v) {
    return dynamic_cast<T*>(script2NativeFilterOf(v.isObject() ? v.object() : nullptr));
  }
};

TEST_F(FilterNativesTest, PropertiesConvertAndClampIntoTheNativeFilter) {
  startWithContext();
  if (HasFatalFailure()) return;
  inContext([&] {
    // Rows: class, set method, value, get method, what reads back.
    struct Case {
      uint32_t id;
      uint32_t set;
      double value;
      const char* text;  // set as text instead of a number
      uint32_t get;
      double reads;
      const char* readsText;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {1101, 4, 405, nullptr, 3, 45, nullptr},          // angle modulo 360
        {1101, 4, -90, nullptr, 3, -90, nullptr},         // sign kept
        {1101, 8, 2, nullptr, 7, 1, nullptr},             // alpha clamped
        {1101, 8, 0.5, nullptr, 7, 127.0 / 255, nullptr}, // truncated to a byte
        {1101, 20, 300, nullptr, 19, 255, nullptr},       // strength at most 255
        {1101, 20, 1.5, nullptr, 19, 1.5, nullptr},
        {1101, 10, 20, nullptr, 9, 15, nullptr},          // quality at most 15
        {1101, 10, -3, nullptr, 9, 0, nullptr},
        {1101, 16, 300, nullptr, 15, 255, nullptr},       // blur width at most 255
        {1101, 16, nan, nullptr, 15, 0, nullptr},         // NaN clamps low
        {1101, 2, -7.25, nullptr, 1, -7.25, nullptr},     // distance unclamped
        {1101, 6, 0x12345678, nullptr, 5, 0x345678, nullptr},
        {1102, 2, 1e9, nullptr, 1, 255, nullptr},
        {1102, 6, 99, nullptr, 5, 15, nullptr},
        {1103, 16, -2, nullptr, 15, 0, nullptr},
        {1103, 2, 0xabcdef, nullptr, 1, 0xabcdef, nullptr},
        {1107, 24, 0, "full", 23, 0, "full"},
        {1107, 24, 0, "outer", 23, 0, "outer"},
        {1107, 24, 0, "Inner", 23, 0, "full"},            // names compare exactly
        {1107, 24, 0, "inner", 23, 0, "inner"},
        {1107, 12, 7, nullptr, 11, 1, nullptr},           // shadowAlpha
        {1108, 22, 0, "outer", 21, 0, "outer"},
        {1108, 16, 16, nullptr, 15, 15, nullptr},
        {1109, 2, 20, nullptr, 1, 15, nullptr},           // matrixX at most 15
        {1109, 8, 1e40, nullptr, 7, HUGE_VAL, nullptr},   // divisor as a float
        {1109, 18, 0.2, nullptr, 17, 51.0 / 255, nullptr},
        {1111, 10, 1e6, nullptr, 9, 65535, nullptr},
        {1111, 12, -1e6, nullptr, 11, -65535, nullptr},
        {1111, 12, nan, nullptr, 11, 0, nullptr},
        {1111, 6, -5, nullptr, 5, -5, nullptr},           // components unclamped
        {1111, 14, 0, "clamp", 13, 0, "clamp"},
        {1111, 14, 0, "CLAMP", 13, 0, "wrap"},
        {1111, 14, 0, "ignore", 13, 0, "ignore"},
        {1111, 14, 0, "color", 13, 0, "color"},
    };
    for (const Case& c : cases) {
      Script2Value f = make(c.id, 0);
      ASSERT_TRUE(f.isObject());
      call(c.id, c.set, f, {c.text ? s(c.text) : n(c.value)});
      Script2Value v = call(c.id, c.get, f);
      if (c.readsText)
        EXPECT_EQ(str(v), c.readsText) << c.id << " method " << c.set << " " << c.text;
      else
        EXPECT_TRUE(num(v) == c.reads || std::fabs(num(v) - c.reads) < 1e-9)
            << c.id << " method " << c.set << " " << c.value << " reads " << num(v);
    }
    // A colour set after the alpha keeps the alpha; the hidden object is
    // the inverted draw flag.
    Script2Value d = make(1101, 0);
    call(1101, 8, d, {n(0.5)});
    call(1101, 6, d, {n(0x00ff00)});
    EXPECT_EQ(native<CoreDropShadowFilter>(d)->color, 0x7f00ff00u);
    call(1101, 22, d, {Script2Value::fromBoolean(true)});
    EXPECT_FALSE(native<CoreDropShadowFilter>(d)->drawSource);
    EXPECT_EQ(str(call(1101, 21, d)), "true");
  });
}

TEST_F(FilterNativesTest, ConstructorsTakeDefaultsAndTheSameClamps) {
  startWithContext();
  if (HasFatalFailure()) return;
  inContext([&] {
    Script2Value blur = make(1102, 0);
    EXPECT_EQ(blur.object()->kind(), 29);
    EXPECT_EQ(num(call(1102, 1, blur)), 4);
    EXPECT_EQ(num(call(1102, 5, blur)), 1);
    Script2Value wide = make(1102, 0, {n(300), n(-5), n(20)});
    EXPECT_EQ(num(call(1102, 1, wide)), 255);
    EXPECT_EQ(num(call(1102, 3, wide)), 0);
    EXPECT_EQ(num(call(1102, 5, wide)), 15);
    Script2Value glow = make(1103, 0);
    EXPECT_EQ(num(call(1103, 1, glow)), 0xFF0000);
    EXPECT_EQ(num(call(1103, 15, glow)), 2);
    Script2Value shadow = make(1101, 0, {n(10), n(405)});
    EXPECT_NEAR(num(call(1101, 3, shadow)), 45, 1e-9);
    EXPECT_EQ(str(call(1107, 23, make(1107, 0))), "inner");
    // The method number chooses the gradient kind.
    EXPECT_EQ(make(1108, 0).object()->kind(), 32);
    EXPECT_EQ(make(1108, 1000).object()->kind(), 33);
    EXPECT_EQ(make(1110, 0).object()->kind(), 35);
    EXPECT_EQ(list(call(1110, 1, make(1110, 0))),
              (std::vector<double>{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}));
    // Not a construction, or a receiver that is something already: nothing.
    Script2Value plain = Script2Value::newObject(rt());
    call(1102, 0, plain);
    EXPECT_EQ(plain.object()->kind(), 0);
    EXPECT_EQ(script2NativeFilterOf(plain.object()), nullptr);
    Script2Value fn;
    script2::makeNativeFunction(rt(), 1102, 0, false, &fn);
    Script2Value again = script2::callNativeFunction(rt(), fn.object(), blur, nullptr, 0, true);
    EXPECT_EQ(again.object(), blur.object());
    EXPECT_EQ(num(call(1102, 1, blur)), 4);
  });
}

TEST_F(FilterNativesTest, GradientListsKeepSixteenEntriesAndFollowTheColours) {
  startWithContext();
  if (HasFatalFailure()) return;
  inContext([&] {
    Script2Value g = make(1108, 1000);
    std::vector<double> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(0x01000000 + i);  // the top byte is no alpha
    call(1108, 6, g, {numbers(twenty)});
    std::vector<double> colors = list(call(1108, 5, g));
    ASSERT_EQ(colors.size(), 16u);
    EXPECT_EQ(colors[15], 15);
    call(1108, 8, g, {numbers({0, 0.5, 2})});
    std::vector<double> alphas = list(call(1108, 7, g));
    ASSERT_EQ(alphas.size(), 16u);
    EXPECT_EQ(alphas[0], 0);
    EXPECT_EQ(alphas[1], 128.0 / 255);  // rounded: x * 255 + 0.5
    EXPECT_EQ(alphas[2], 1);
    for (size_t i = 3; i < 16; ++i) EXPECT_EQ(alphas[i], 1) << i;
    // A new colour keeps its entry's alpha.
    call(1108, 6, g, {numbers({0xffffff, 1, 2})});
    EXPECT_EQ(list(call(1108, 7, g))[1], 128.0 / 255);
    call(1108, 10, g, {numbers({300, -4})});
    EXPECT_EQ(list(call(1108, 9, g)), (std::vector<double>{255, 0}));
    EXPECT_EQ(list(call(1108, 5, g)).size(), 2u);
    // Lists that are not objects change nothing; an empty one empties.
    call(1108, 6, g, {n(5)});
    call(1108, 10, g, {s("1,2")});
    EXPECT_EQ(list(call(1108, 5, g)).size(), 2u);
    call(1108, 6, g, {numbers({})});
    EXPECT_EQ(list(call(1108, 5, g)).size(), 0u);
    EXPECT_EQ(native<CoreGradientFilter>(g)->stopCount(), 0);
  });
}

TEST_F(FilterNativesTest, ConvolutionAndColourMatrices) {
  startWithContext();
  if (HasFatalFailure()) return;
  inContext([&] {
    Script2Value c = make(1109, 0, {n(3), n(3), numbers({1, 2, 3, 4, 5, 6, 7, 8, 9})});
    EXPECT_EQ(num(call(1109, 7, c)), 45);  // without a divisor argument: the entries' sum
    // A shorter matrix grows back to matrixX x matrixY, padded with 0.
    call(1109, 6, c, {numbers({0.5, 2})});
    EXPECT_EQ(list(call(1109, 5, c)), (std::vector<double>{0.5, 2, 0, 0, 0, 0, 0, 0, 0}));
    // A longer one is kept up to the 225 coefficients of the largest
    // matrix (a list whose length script set to 2^24 took 52 s and 2.8 GB);
    // anything but a list leaves only zeros.
    call(1109, 6, c, {numbers(std::vector<double>(12, 1))});
    EXPECT_EQ(list(call(1109, 5, c)).size(), 12u);
    Script2Value sparse = numbers({7});
    sparse.object()->setLength(1 << 24, true);
    call(1109, 6, c, {sparse});
    std::vector<double> kept = list(call(1109, 5, c));
    ASSERT_EQ(kept.size(), 225u);
    EXPECT_EQ(kept[0], 7);
    EXPECT_TRUE(std::isnan(kept[224]));  // a missing element converts as undefined does
    call(1109, 6, c, {n(4)});
    EXPECT_EQ(list(call(1109, 5, c)), std::vector<double>(9, 0));
    // Resizing keeps what fits and never shrinks the storage.
    call(1109, 2, c, {n(1)});
    EXPECT_EQ(list(call(1109, 5, c)).size(), 9u);
    EXPECT_EQ(native<CoreConvolutionFilter>(c)->columns(), 1);
    call(1109, 12, c, {Script2Value::fromBoolean(false)});
    EXPECT_FALSE(native<CoreConvolutionFilter>(c)->preserveAlpha);

    Script2Value m = make(1110, 0);
    call(1110, 2, m, {numbers({2, 0, 0, 0, 10})});
    std::vector<double> want(20, 0);
    want[0] = 2;
    want[4] = 10;
    EXPECT_EQ(list(call(1110, 1, m)), want);
    call(1110, 2, m, {numbers(std::vector<double>(30, 0.25))});
    EXPECT_EQ(list(call(1110, 1, m)), std::vector<double>(20, 0.25));
    call(1110, 2, m);  // no argument: nothing
    EXPECT_EQ(list(call(1110, 1, m)), std::vector<double>(20, 0.25));
  });
}

TEST_F(FilterNativesTest, DisplacementPointsAndComponents) {
  startWithContext();
  if (HasFatalFailure()) return;
  inContext([&] {
    Script2Value p = Script2Value::newObject(rt());
    p.object()->setMemberByName("x", n(3.7));
    p.object()->setMemberByName("y", n(-1e12));
    Script2Value d = make(1111, 0, {Script2Value::null(), p, n(1), n(2), n(1e9), n(4), s("Clamp"), n(0x123456)});
    auto* f = native<CoreDisplacementMapFilter>(d);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mapPoint.x, 3);
    EXPECT_EQ(f->mapPoint.y, std::numeric_limits<int32_t>::min());  // saturated
    EXPECT_EQ(f->scaleX(), 65535);
    EXPECT_EQ(f->mode, CoreDisplacementMapFilter::kClamp);  // the constructor ignores case
    EXPECT_EQ(f->color, 0xff123456u);                        // a colour argument makes it opaque
    call(1111, 4, d, {n(5)});                                // not a point: (0, 0)
    EXPECT_EQ(f->mapPoint.x, 0);
    EXPECT_EQ(f->mapPoint.y, 0);
    call(1111, 8, d, {n(4)});
    EXPECT_EQ(f->componentY, 4);
    EXPECT_TRUE(call(1111, 1, d).isUndefined());  // no map
  });
}

TEST_F(FilterNativesTest, MethodsOnOtherObjectsDoNothing) {
  startWithContext();
  if (HasFatalFailure()) return;
  inContext([&] {
    Script2Value glow = make(1103, 0);
    Script2Value plain = Script2Value::newObject(rt());
    // A blur's property on a glow, on a plain object, on a number.
    for (const Script2Value& receiver : {glow, plain, n(3)}) {
      call(1102, 2, receiver, {n(9)});
      EXPECT_TRUE(call(1102, 1, receiver).isUndefined());
    }
    EXPECT_TRUE(call(1112, 1, plain).isUndefined());
    EXPECT_TRUE(call(1112, 1, n(3)).isUndefined());
    EXPECT_EQ(num(call(1103, 11, glow)), 6);
    // A setter without an argument, unknown methods.
    call(1103, 12, glow);
    EXPECT_EQ(num(call(1103, 11, glow)), 6);
    EXPECT_TRUE(call(1103, 99, glow).isUndefined());
    EXPECT_TRUE(call(1112, 2, glow).isUndefined());
    // A filter kind without its native state.
    Script2Value fake = Script2Value::newObject(rt());
    fake.object()->setKind(29);
    EXPECT_TRUE(call(1102, 1, fake).isUndefined());
    Script2Value cloned = call(1112, 1, fake);
    ASSERT_TRUE(cloned.isObject());
    EXPECT_EQ(cloned.object()->kind(), 0);
  });
}

TEST_F(FilterNativesTest, ClonesAndWrappedFiltersAreIndependentObjectsOfTheirClass) {
  startWithContext();
  if (HasFatalFailure()) return;
  inContext([&] {
    // Before the movie defines the classes, a wrapped filter is plain.
    CoreBlurFilter native;
    native.blurX = 9;
    Script2Value bare = wrapNativeFilter(rt(), native);
    EXPECT_EQ(bare.object()->kind(), 0);
    EXPECT_EQ(script2NativeFilterOf(bare.object()), nullptr);
    defineClasses();
    if (HasFatalFailure()) return;
    Script2Value wrapped = wrapNativeFilter(rt(), native);
    EXPECT_EQ(wrapped.object()->kind(), 29);
    native.blurX = 1;  // the object holds its own copy
    Script2Value v;
    ASSERT_TRUE(script2::getMemberByName(rt(), wrapped.object(), "blurX", &v, 0, nullptr));
    EXPECT_EQ(num(v), 9);
    // Its class's prototype holds clone; the clone's changes stay its own.
    Script2Value clone;
    ASSERT_TRUE(script2::getMemberByName(rt(), wrapped.object(), "clone", &clone, 0, nullptr));
    Script2Value copy = script2::callNativeFunction(rt(), clone.object(), wrapped, nullptr, 0, false);
    ASSERT_TRUE(copy.isObject());
    EXPECT_EQ(copy.object()->kind(), 29);
    EXPECT_EQ(copy.object()->getProto(), wrapped.object()->getProto());
    call(1102, 2, copy, {n(30)});
    EXPECT_EQ(num(call(1102, 1, copy)), 30);
    EXPECT_EQ(num(call(1102, 1, wrapped)), 9);
    // Each native class name finds its class.
    CoreGradientFilter bevel(true);
    EXPECT_EQ(wrapNativeFilter(rt(), bevel).object()->kind(), 33);
    CoreColorMatrixFilter matrix;
    EXPECT_EQ(wrapNativeFilter(rt(), matrix).object()->kind(), 35);
  });
}

// Every method of every class on every kind of receiver and with hostile
// values: nothing breaks, and what reads back stays within its range.
TEST_F(FilterNativesTest, EveryMethodTakesHostileValues) {
  startWithContext();
  if (HasFatalFailure()) return;
  inContext([&] {
    const double inf = std::numeric_limits<double>::infinity();
    Script2Value sparse = numbers({1, 2});
    sparse.object()->setLength(std::numeric_limits<int32_t>::max() - 1, true);
    Script2Value long_ = numbers(std::vector<double>(300, -1e9));
    // Made afresh for each use: a vector is nothing the collector sees.
    auto value = [&](int i) -> Script2Value {
      switch (i) {
        case 0: return n(std::nan(""));
        case 1: return n(inf);
        case 2: return n(-inf);
        case 3: return n(1e300);
        case 4: return n(-2147483649.0);
        case 5: return s("inner");
        case 6: return s("");
        case 7: return Script2Value::null();
        case 8: return Script2Value::newObject(rt());
        case 9: return long_;
        case 10: return sparse;
        case 11: return numbers({});
        default: return Script2Value::fromBoolean(true);
      }
    };
    constexpr int kValues = 13;
    const uint32_t ids[] = {1101, 1102, 1103, 1107, 1108, 1109, 1110, 1111, 1112};
    // On the stack, where the collector sees them.
    Script2Value receivers[11] = {Script2Value::newObject(rt()), n(1)};
    int k = 2;
    for (uint32_t id : ids)
      if (id != 1112) receivers[k++] = make(id, 0);
    receivers[k] = make(1108, 1000);
    for (uint32_t id : ids)
      for (const Script2Value& receiver : receivers)
        for (uint32_t method = 1; method <= 24; ++method) {
          call(id, method, receiver);
          call(id, method, s("x"), {n(1)});
          for (int v = 0; v < kValues; ++v) call(id, method, receiver, {value(v)});
        }
    // Constructors with hostile arguments in every position.
    for (uint32_t id : ids) {
      for (int v = 0; v < kValues; ++v) {
        Script2Value args[12];
        for (Script2Value& a : args) a = value(v);
        Script2Value f = makeFrom(id, 0, args, 12);
        if (id != 1112) {
          EXPECT_TRUE(f.isObject()) << id;
        }
      }
    }
    // A matrix list set after the hostile ones still reads as set.
    Script2Value c = make(1109, 0, {n(2), n(2)});
    call(1109, 6, c, {long_});
    EXPECT_EQ(list(call(1109, 5, c)).size(), 225u);
    for (const Script2Value& receiver : receivers) {
      auto* shadow = native<CoreDropShadowFilter>(receiver);
      if (!shadow) continue;
      EXPECT_GE(shadow->blurX, 0);
      EXPECT_LE(shadow->blurX, 255);
      EXPECT_GE(shadow->quality, 0);
      EXPECT_LE(shadow->quality, 15);
      EXPECT_GE(shadow->strength, 0);
      EXPECT_LE(shadow->strength, 65280);
      EXPECT_TRUE(std::isfinite(shadow->angle) || std::isnan(shadow->angle));
    }
  });
}

class ClipFiltersTest : public FilterNativesTest {
 protected:
  Script2Value clipFilters() {
    Script2Value out;
    script2GetFilters(*tree_, StageClipTree::opaque(clip()), 0, nullptr, &out);
    return out;
  }
  void setClipFilters(const Script2Value& v) {
    Script2Value ignored;
    script2SetFilters(*tree_, StageClipTree::opaque(clip()), 1, &v, &ignored);
  }
};

TEST_F(ClipFiltersTest, FilterObjectsBecomeTheClipsFiltersAndReadBackAsNewObjects) {
  startWithContext();
  if (HasFatalFailure()) return;
  inContext([&] {
    defineClasses();
    if (HasFatalFailure()) return;
    Script2Value empty = clipFilters();
    ASSERT_TRUE(empty.isObject());
    EXPECT_EQ(empty.object()->getLength(), 0);
    // Entries that are not filters are passed over.
    Script2Value blur = make(1102, 0, {n(12), n(300), n(2)});
    Script2Value glow = make(1103, 0, {n(0x00ff00)});
    Script2Value a = Script2Value::newArray(rt());
    for (const Script2Value& e : {blur, n(5), glow, Script2Value::newObject(rt()), s("BlurFilter"), Script2Value::null()})
      a.object()->push(e);
    setClipFilters(a);
    ASSERT_EQ(clip()->filterCount(), 2);
    EXPECT_TRUE(clip()->cachesAsSurface());
    Script2Value ignored, cached;
    script2GetCacheAsBitmap(*tree_, StageClipTree::opaque(clip()), 0, nullptr, &cached);
    EXPECT_EQ(str(cached), "true");
    // The clip holds copies: changing the object script holds draws nothing new.
    call(1102, 2, blur, {n(1)});
    Script2Value back = clipFilters();
    ASSERT_EQ(back.object()->getLength(), 2);
    Script2Value first, second;
    back.object()->getElement(0, &first);
    back.object()->getElement(1, &second);
    EXPECT_EQ(first.object()->kind(), 29);
    EXPECT_EQ(second.object()->kind(), 30);
    EXPECT_EQ(num(call(1102, 1, first)), 12);
    EXPECT_EQ(num(call(1102, 3, first)), 255);  // clamped when made
    EXPECT_EQ(num(call(1103, 1, second)), 0x00ff00);
    // Each read makes new objects.
    Script2Value again;
    clipFilters().object()->getElement(0, &again);
    EXPECT_NE(again.object(), first.object());
    // The same list again is no change; a non-array, an empty array and an
    // array of non-filters take the filters away.
    const uint32_t serial = clip()->renderSettingsSerial();
    setClipFilters(back);
    EXPECT_EQ(clip()->renderSettingsSerial(), serial);
    for (const Script2Value& v : {n(3), Script2Value::newArray(rt()), Script2Value::undefined(), numbers({1, 2})}) {
      setClipFilters(a);
      ASSERT_EQ(clip()->filterCount(), 2);
      setClipFilters(v);
      EXPECT_EQ(clip()->filterCount(), 0);
      EXPECT_EQ(clipFilters().object()->getLength(), 0);
    }
    // No argument changes nothing.
    setClipFilters(a);
    script2SetFilters(*tree_, StageClipTree::opaque(clip()), 0, nullptr, &ignored);
    EXPECT_EQ(clip()->filterCount(), 2);
    // A length script set far beyond its elements still ends soon.
    Script2Value sparse = Script2Value::newArray(rt());
    sparse.object()->push(blur);
    sparse.object()->setLength(std::numeric_limits<int32_t>::max(), true);
    setClipFilters(sparse);
    EXPECT_EQ(clip()->filterCount(), 1);
    // 255 filters.
    Script2Value many = Script2Value::newArray(rt());
    for (int i = 0; i < 255; ++i) many.object()->push(i % 2 ? blur : glow);
    setClipFilters(many);
    EXPECT_EQ(clip()->filterCount(), 255);
    EXPECT_EQ(clipFilters().object()->getLength(), 255);
    EXPECT_FALSE((clip()->flags() & CoreDisplayObject::kScriptOwned));  // a version-8 movie
  });
}

TEST_F(ClipFiltersTest, AVersionNineClipBecomesScriptOwned) {
  startWithContext(9);
  if (HasFatalFailure()) return;
  inContext([&] {
    Script2Value a = Script2Value::newArray(rt());
    a.object()->push(make(1102, 0));
    setClipFilters(a);
    EXPECT_EQ(clip()->filterCount(), 1);
    EXPECT_TRUE((clip()->flags() & CoreDisplayObject::kScriptOwned));
    // Without glint.filters the filters read back as plain objects.
    Script2Value back = clipFilters(), first;
    back.object()->getElement(0, &first);
    ASSERT_TRUE(first.isObject());
    EXPECT_EQ(first.object()->kind(), 0);
  });
}

}  // namespace
}  // namespace tq
