// Geometry objects made through the movie's own classes (the arguments the
// constructors receive, a missing "glint" giving undefined), clip bounds in
// their own and another clip's space, point conversion in place, and the
// scale-9 grid set from a rectangle object.
#include "player/script2/geometry_objects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "player/core/security/player_contexts.h"
#include "player/script2/clip_tree_fixture.h"
#include "render/pixels/color_transform.h"
#include "script2/core/lookup.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"

namespace tq {
namespace {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Value;

// A native constructor is a plain function and can't capture the fixture, so it reaches the
// running test's list through this pointer. Null means record nothing.
std::vector<double>* constructed = nullptr;
// A class's native constructor: records its arguments and marks the object.
void recordConstruction(NativeCallRecord* r) {
  if (!constructed) return;
  // Appends without clearing, in the order the constructor sees the arguments. A test must
  // therefore empty the list between two makers.
  for (int i = 0; i < r->argc; ++i) constructed->push_back(script2::script2ToNumber(*r->rt, r->args[i]));
  // The mark is set on the receiver, so finding it on a maker's result shows that the constructor
  // ran on the very object handed back.
  if (Script2Object* self = r->self.object()) self->setMemberByName("made", Script2Value::fromBoolean(true));
}

// Supplies what the script engine would: a class tree for the makers to find and hand-built call
// records for the helpers. The makers run through made(), which needs installClasses() first to
// find any class; the clip helpers run through callHelper() and need no classes.
class GeometryObjectsTest : public testing::ContextClipTreeTest {
 protected:
  void SetUp() override {
    testing::ContextClipTreeTest::SetUp();
    constructed = &args_;
  }
  void TearDown() override {
    // Reset before the base class tears down, so a constructor run during that time can't write to
    // this test's list.
    constructed = nullptr;
    testing::ContextClipTreeTest::TearDown();
  }
  // The four geometry classes under _global.glint.geom of one context.
  void installClasses() {
    // The context must be chosen before the classes are filled in, since the global object they
    // hang on belongs to it.
    useContext();
    inContext([&] { fillClasses(); });
  }
  void fillClasses() {
    script2::Script2Runtime& r = rt();
    Script2Object* global = player_->globalObject(true);
    // Leaves only this function on failure; the calling test goes on.
    ASSERT_NE(global, nullptr);
    Script2Object* glint = keep(Script2Object::create(r));
    Script2Object* geom = keep(Script2Object::create(r));
    global->setMemberByName("glint", Script2Value::fromObject(r, glint));
    glint->setMemberByName("geom", Script2Value::fromObject(r, geom));
    // The four classes share one native constructor, so only the className on each prototype tells
    // which class a maker used.
    for (const char* name : {"Rectangle", "Matrix", "ColorTransform", "Point"}) {
      Script2Object* cls = nativeFunction(&recordConstruction);
      Script2Object* proto = keep(Script2Object::create(r));
      // Placed on the prototype and not on the object, so reading it from a result also proves
      // that the class's prototype was linked in.
      proto->setMemberByName("className", Script2Value::fromCString(r, name, 8));
      cls->setMemberByName("prototype", Script2Value::fromObject(r, proto));
      geom->setMemberByName(name, Script2Value::fromObject(r, cls));
    }
  }
  // Runs `make` with a record whose calling timeline is level 0's, under
  // the classes' context; the made object's "className" (inherited) and
  // "made" members, or "undefined".
  template <class Make>
  std::string made(Make make) {
    // Kept when the maker gives no object, so a failed construction is compared as text like a
    // successful one.
    std::string out = "undefined";
    inContext([&] {
      NativeCallRecord record;
      record.rt = &rt();
      // The makers look up their class path from this timeline.
      record.timeline = levelTimeline();
      make(record);
      Script2Object* o = record.result.object();
      if (!o) return;
      Script2Value name, mark;
      script2::getMemberByName(rt(), o, "className", &name, 0, nullptr);
      script2::getMemberByName(rt(), o, "made", &mark, 0, nullptr);
      char* t = script2::toCString(rt(), name);
      out = std::string(t ? t : "") + (script2::toBoolean(rt(), mark) ? " made" : " not made");
      std::free(t);
    });
    return out;
  }
  script2::Script2Timeline* levelTimeline() {
    return CorePlayer::script2TimelineOf(static_cast<TimelineThread*>(level()->timeline()));
  }
  // A clip helper on the receiver path `self` with the given arguments.
  template <class Helper>
  Script2Value callHelper(const char* self, std::vector<Script2Value> args, Helper helper) {
    // Declared outside the lambda so that the value outlives the record, which ends with the
    // scope.
    Script2Value result;
    in([&] {
      NativeCallRecord record;
      record.rt = &rt();
      record.timeline = levelTimeline();
      // The receiver is given as path text, which the clip helpers resolve from the record's
      // timeline.
      record.self = Script2Value::fromCString(rt(), self, 8);
      record.argc = int32_t(args.size());
      // Points into the by-value vector, which stays alive until the helper has returned.
      record.args = args.data();
      helper(record);
      result = record.result;
    });
    return result;
  }
  double member(const Script2Value& o, const char* name) {
    // Stays -1 when the value is no object or lacks the member, so an undefined result shows up as
    // -1 in a comparison.
    double d = -1;
    in([&] {
      Script2Value v;
      if (o.object() && script2::getMemberByName(rt(), o.object(), name, &v, 0, nullptr))
        d = script2::script2ToNumber(rt(), v);
    });
    return d;
  }
  Script2Value pointObject(Script2Value x, Script2Value y) {
    Script2Value p;
    in([&] {
      p = Script2Value::newObject(rt());
      p.object()->setMemberByName("x", x);
      p.object()->setMemberByName("y", y);
    });
    return p;
  }

  std::vector<double> args_;
};

TEST_F(GeometryObjectsTest, MakersConstructTheMoviesClassesWithPixelArguments) {
  start();
  installClasses();
  EXPECT_EQ(made([&](NativeCallRecord& r) { makeRectangleObject(*player_, r, 1, 2, 30, -4); }), "Rectangle made");
  EXPECT_EQ(args_, (std::vector<double>{1, 2, 30, -4}));
  args_.clear();
  MATRIX m;
  // 30 twips are 1.5 pixels, and the -7 below gives -0.35.
  m.tx = 30;  // twips
  m.ty = -7;
  // Half of 0x10000, the matrix's unit, so the constructor should receive 0.5.
  m.b = 0x8000;
  EXPECT_EQ(made([&](NativeCallRecord& r) { makeMatrixObject(*player_, r, m); }), "Matrix made");
  // The order is a, b, c, d, tx, ty; the 1, 0 and 1 come from the default matrix.
  EXPECT_EQ(args_, (std::vector<double>{1, 0.5, 0, 1, 1.5, -0.35}));
  args_.clear();
  ColorTransformRecord c;
  // 128 of 256, read as 0.5. The other multipliers keep their default and arrive as 1.
  c.redMultiplier = 128;
  c.redOffset = -10;
  c.alphaOffset = 255;
  c.classify();
  EXPECT_EQ(made([&](NativeCallRecord& r) { makeColorTransformObject(*player_, r, c); }), "ColorTransform made");
  // Multipliers come first and offsets after them, each group in the order red, green, blue,
  // alpha; the 255 in last place is the alpha offset.
  EXPECT_EQ(args_, (std::vector<double>{0.5, 1, 1, 1, -10, 0, 0, 255}));
  args_.clear();
  EXPECT_EQ(made([&](NativeCallRecord& r) { makePointObject(*player_, r, -3, 9); }), "Point made");
  EXPECT_EQ(args_, (std::vector<double>{-3, 9}));
  // The makers must take their result off the argument stack and leave nothing behind.
  EXPECT_EQ(rt().argumentStack().length(), 0u);

  // Without "glint" (or with it not an object) every maker gives undefined
  // and constructs nothing.
  args_.clear();
  // The number takes the place of the whole package, so the class paths no longer lead to an
  // object.
  inContext([&] { player_->globalObject(true)->setMemberByName("glint", Script2Value::fromInt(rt(), 5)); });
  EXPECT_EQ(made([&](NativeCallRecord& r) { makeRectangleObject(*player_, r, 1, 2, 3, 4); }), "undefined");
  EXPECT_EQ(made([&](NativeCallRecord& r) { makeMatrixObject(*player_, r, m); }), "undefined");
  EXPECT_EQ(made([&](NativeCallRecord& r) { makeColorTransformObject(*player_, r, c); }), "undefined");
  EXPECT_EQ(made([&](NativeCallRecord& r) { makePointObject(*player_, r, 0, 0); }), "undefined");
  EXPECT_TRUE(args_.empty());
  // A failed lookup returns before pushing, so the stack is still empty.
  EXPECT_EQ(rt().argumentStack().length(), 0u);
}

TEST_F(GeometryObjectsTest, WithoutAContextThereIsNoGlobalAndNoObject) {
  // Leaves out installClasses(), and with it the choice of a context.
  start();
  EXPECT_EQ(made([&](NativeCallRecord& r) { makePointObject(*player_, r, 1, 1); }), "undefined");
}

TEST_F(GeometryObjectsTest, ClipBoundsInTheirOwnAndAnotherClipsSpace) {
  start();
  setNumber(0, 10);  // a at x 10 in level 0
  auto bounds = [&](const char* self, std::vector<Script2Value> args, int mode) {
    const Script2Value o =
        callHelper(self, std::move(args), [&](NativeCallRecord& r) { clipBoundsObject(*tree_, r, mode); });
    // Reads the members in the order xMin, xMax, yMin, yMax. An undefined result would give four
    // times -1, so the unresolved paths below are checked without this helper.
    return std::vector<double>{member(o, "xMin"), member(o, "xMax"), member(o, "yMin"), member(o, "yMax")};
  };
  // The clip's x of 10 doesn't appear, because its own matrix is left out of the measure.
  EXPECT_EQ(bounds("_level0.a", {}, 0), (std::vector<double>{0, 20, 0, 10}));
  // Leaving strokes out gives the same numbers for this clip.
  EXPECT_EQ(bounds("_level0.a", {}, 1), (std::vector<double>{0, 20, 0, 10}));
  Script2Value level0, inner, missing;
  in([&] {
    level0 = Script2Value::fromCString(rt(), "_level0", 8);
    inner = Script2Value::fromCString(rt(), "_level0.a.Inner", 8);
    missing = Script2Value::fromCString(rt(), "_level0.nothing", 8);
  });
  // The corners at 0 and 400 twips move by 200 to 200 and 600, which are 10 and 30 pixels.
  EXPECT_EQ(bounds("_level0.a", {level0}, 0), (std::vector<double>{10, 30, 0, 10}));
  // An empty clip measures the empty rectangle: 134217727 twips each way.
  EXPECT_EQ(bounds("_level0.a.Inner", {}, 0), (std::vector<double>(4, 6710886.35)));
  // With a target the empty rectangle must come back unchanged; had it been mapped, its x values
  // would have moved by the parent's 10 pixels.
  EXPECT_EQ(bounds("_level0.a.Inner", {level0}, 0), (std::vector<double>(4, 6710886.35)));
  // A path that leads nowhere, as receiver or as target: undefined.
  EXPECT_TRUE(callHelper("_level0.nothing", {}, [&](NativeCallRecord& r) { clipBoundsObject(*tree_, r, 0); })
                  .isUndefined());
  EXPECT_TRUE(callHelper("_level0.a", {missing}, [&](NativeCallRecord& r) { clipBoundsObject(*tree_, r, 0); })
                  .isUndefined());
  (void)inner;
}

TEST_F(GeometryObjectsTest, PointsConvertInPlaceOnlyWhenBothMembersAreNumbers) {
  start();
  setNumber(0, 10);
  setNumber(1, 5);
  // One integer and one double, since both kinds count as numbers.
  Script2Value p = pointObject(Script2Value::fromInt(rt(), 1), Script2Value::fromNumber(rt(), 2.5));
  auto convert = [&](Script2Value point, int direction) {
    callHelper("_level0.a", {point}, [&](NativeCallRecord& r) { convertPointSpace(*tree_, r, direction); });
  };
  convert(p, 0);
  // 20 twips plus the clip's 200 make 220, or 11 pixels; for y, 50 plus 100 make 150, or 7.5.
  EXPECT_EQ(member(p, "x"), 11);
  EXPECT_EQ(member(p, "y"), 7.5);
  // Feeds the same object back in, so this also shows that the first call wrote its result into
  // it.
  convert(p, 1);
  EXPECT_EQ(member(p, "x"), 1);
  EXPECT_EQ(member(p, "y"), 2.5);

  Script2Value text = pointObject(Script2Value::fromCString(rt(), "1", 8), Script2Value::fromInt(rt(), 2));
  convert(text, 0);
  EXPECT_EQ(member(text, "y"), 2);  // untouched: x is a string
  // Has no y at all. The missing member must stop the conversion before x is written.
  Script2Value partial = Script2Value::newObject(rt());
  in([&] { partial.object()->setMemberByName("x", Script2Value::fromInt(rt(), 4)); });
  convert(partial, 0);
  EXPECT_EQ(member(partial, "x"), 4);
  // Two arguments: nothing.
  Script2Value q = pointObject(Script2Value::fromInt(rt(), 1), Script2Value::fromInt(rt(), 1));
  callHelper("_level0.a", {q, q}, [&](NativeCallRecord& r) { convertPointSpace(*tree_, r, 0); });
  // A conversion would have made this 11.
  EXPECT_EQ(member(q, "x"), 1);
}

TEST_F(GeometryObjectsTest, TheScaleNineGridIsSetFromARectangleObject) {
  start();
  // Takes pixels and builds a plain object: the grid is read from its x, y, width and height
  // members, with no Rectangle class involved.
  auto grid = [&](double x, double y, double w, double h) {
    Script2Value r;
    in([&] {
      r = Script2Value::newObject(rt());
      r.object()->setMemberByName("x", Script2Value::fromNumber(rt(), x));
      r.object()->setMemberByName("y", Script2Value::fromNumber(rt(), y));
      r.object()->setMemberByName("width", Script2Value::fromNumber(rt(), w));
      r.object()->setMemberByName("height", Script2Value::fromNumber(rt(), h));
    });
    return r;
  };
  auto set = [&](std::vector<Script2Value> args) {
    Script2Value v = callHelper("_level0.a", std::move(args),
                                [&](NativeCallRecord& r) { setScale9GridFromValue(clip(), r); });
    // Compares with the exact boolean true, so another value that merely counts as true would not
    // pass.
    return v.word() == Script2Value::fromBoolean(true).word();
  };
  EXPECT_TRUE(set({grid(2, 2, 10, 4)}));
  // From x 2 to 12 and y 2 to 6 pixels, times 20; the fields are in the order xmin, xmax, ymin,
  // ymax.
  EXPECT_EQ(clip()->extras().scale9Grid, (SRECT{40, 240, 40, 120}));
  // A negative width puts xMax below xMin: the grid is cleared.
  EXPECT_FALSE(set({grid(10, 10, -5, 5)}));
  // False alone would not prove the clearing, since a grid that can't be laid out also gives false
  // while staying stored.
  EXPECT_TRUE(clip()->extras().scale9Grid.isEmpty());
  // Puts a usable grid back, so the next call has something to clear.
  EXPECT_TRUE(set({grid(2, 2, 10, 4)}));
  // No argument, or a number: cleared as well.
  EXPECT_FALSE(set({}));
  EXPECT_TRUE(clip()->extras().scale9Grid.isEmpty());
  EXPECT_FALSE(set({Script2Value::fromInt(rt(), 3)}));
}

}  // namespace
}  // namespace tq
