// The geometry value classes run in a movie's toplevel: each class's edge
// values compared bit for bit (a last-bit difference is a different
// operation order), outputs that alias the receiver or the argument, null
// arguments, the native classes' pending constructors, the fields where
// natives read them, and the check layer's conversions to these classes.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <bit>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/library/filters/Filters.native.h"
#include "api/library/geom/Geom.native.h"
#include "api/library/display/bitmap_data_natives.h"
#include "bitmap/filters/filter_test_support.h"
#include "bitmap/filters/shader_filter.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "api/library/api_library.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "geometry/geometry.h"
#include "movie_writer.h"
#include "test_support.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/native_checks.h"
#include "player/script/package_natives.h"
#include "player/script/player_script_core.h"
#include "render/pixels/color_transform.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/pc/record.h"
#include "vm/core/values/node_finder.h"
#include "api/glint/geom/ColorTransform.h"
#include "api/glint/geom/Matrix.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/geom/Vector3D.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/exec/pc/link.h"
#include "vm/builtins/vector/vector_class.h"
#include "player/script/graphics_command_sink.h"
#include "vm/core/pool/abc_names.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"

using tq::testing::RootedAtoms;

namespace testdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;

// Numbers that apiClass takes to find a class of the API library. They follow the library's own
// order, not the order here, and a wrong one would still compile and simply name some other class.
constexpr uint32_t kColorTransform = 34;
constexpr uint32_t kVector3D = 35;
constexpr uint32_t kOrientation3D = 36;
constexpr uint32_t kMatrix3D = 37;
constexpr uint32_t kPerspectiveProjection = 38;
constexpr uint32_t kUtils3D = 39;
constexpr uint32_t kTransform = 40;
constexpr uint32_t kMatrix = 75;
constexpr uint32_t kPoint = 84;
constexpr uint32_t kShaderJobClass = 445;
constexpr uint32_t kRectangle = 92;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Same bits (so -0 differs from 0); any NaN matches any NaN, since script
// cannot tell their signs apart.
bool same(double a, double b) {
  // The == operator would call 0.0 and -0.0 equal and a NaN unequal to itself. Comparing the bit
  // patterns separates the zeros, whose sign bits differ, and the isnan test lets NaNs of
  // different bits match.
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Works through script-level access: make, call, get and set go by class number and member name,
// as a movie would. raised runs a body and gives the number of the error it raised; comparing it
// with 0 states that the body raised none.
class GeomClassesTest : public testing::MovieToplevelTest {
 protected:
  void SetUp() override { startMovie(testdoc::gen::kRecord, "tq.testdoc.Doc"); }
  Atom n(double d) { return atomFromDouble(player_->collector(), d); }
  using MovieToplevelTest::make;
  Atom make(uint32_t cls, std::vector<double> args) {
    // Boxed into an array on the stack the collector scans: each box may
    // collect, and a vector's block is not scanned.
    Atom argv[kMaxArgs] = {};
    // EXPECT_LE records a failure and carries on, so the count is also clamped below; without the
    // clamp a longer list would write past the end of argv.
    EXPECT_LE(args.size(), kMaxArgs);
    const size_t count = std::min(args.size(), kMaxArgs);
    for (size_t i = 0; i < count; ++i) argv[i] = n(args[i]);
    return make(cls, RootedAtoms(argv, argv + count));
  }
  // Lets a braced list such as {3, 4} reach the number form directly, next to the inherited form
  // that takes ready atoms.
  Atom make(uint32_t cls, std::initializer_list<double> args) { return make(cls, std::vector<double>(args)); }
  // The class object itself, used as the receiver for static members such as Point.polar or
  // Vector3D.X_AXIS.
  Atom cls(uint32_t number) { return core()->apiClass(top(), number)->toAtom(); }
  double num(Atom object, const char* name) { return atomToNumber(get(object, name)); }
  // The named Number fields of an object, each compared bit for bit.
  void expectFields(Atom object, std::vector<const char*> names, std::vector<double> values) {
    // ASSERT_EQ leaves only this helper, not the calling test. It guards the loop, which indexes
    // both lists by the length of the first.
    ASSERT_EQ(names.size(), values.size());
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_TRUE(same(num(object, names[i]), values[i]))
          << names[i] << " is " << num(object, names[i]) << ", expected " << values[i];
  }
  void expectPoint(Atom p, double x, double y) { expectFields(p, {"x", "y"}, {x, y}); }
  void expectRect(Atom r, double x, double y, double w, double h) {
    expectFields(r, {"x", "y", "width", "height"}, {x, y, w, h});
  }
  void expectMatrix(Atom m, std::vector<double> v) { expectFields(m, {"a", "b", "c", "d", "tx", "ty"}, v); }
};

TEST_F(GeomClassesTest, PointEdgeValues) {
  Atom p = make(kPoint, {3, 4});
  EXPECT_EQ(num(p, "length"), 5.0);
  // The factor is 1 / 5 = 0.2, and 3 * 0.2 rounds to 0.6000000000000001, while 3 / 5 would give
  // 0.6. The expected x therefore fails if the division is done per field.
  call(p, "normalize", {n(1)});
  expectPoint(p, 0.6000000000000001, 0.8);  // one factor n / length, then multiplied
  Atom zero = make(kPoint);
  // The length is 0, so a factor of 5 / 0 would turn both zeros into NaN. The point has to be left
  // as it is.
  call(zero, "normalize", {n(5)});
  expectPoint(zero, 0, 0);
  Atom nanPoint = make(kPoint, {kNaN, 1});
  call(nanPoint, "normalize", {n(1)});
  // The length is NaN, and y keeps its 1. Had the fields been multiplied anyway, y would be NaN as
  // well, so a length that is not above zero must skip the scaling.
  expectPoint(nanPoint, kNaN, 1);
  EXPECT_EQ(text(call(make(kPoint, {1.5, kNaN}), "toString")), "(x=1.5, y=NaN)");
  EXPECT_EQ(text(call(make(kPoint, {-kInf, -0.0}), "toString")), "(x=-Infinity, y=0)");

  Atom polar = call(cls(kPoint), "polar", {n(1), n(M_PI)});
  // std::sin(M_PI) is a tiny number rather than 0 because M_PI is itself rounded. The next line
  // makes sure that this residue is not rounded away.
  expectPoint(polar, -1, std::sin(M_PI));
  EXPECT_NE(num(polar, "y"), 0.0);
  Atom q = make(kPoint, {10, 20}), r = make(kPoint, {0, 0});
  // The factor weighs the first point: 1 would give q and 0 gives r. It is not clamped, so a
  // factor of 2 goes beyond q, to 0 + 2 * (10 - 0) = 20 and 40.
  expectPoint(call(cls(kPoint), "interpolate", {q, r, n(0.5)}), 5, 10);
  expectPoint(call(cls(kPoint), "interpolate", {q, r, n(2)}), 20, 40);
  expectPoint(call(cls(kPoint), "interpolate", {q, r, n(0)}), 0, 0);
  EXPECT_EQ(atomToNumber(call(cls(kPoint), "distance", {q, q})), 0.0);
  // Even the same object is unequal to itself here, because its x is NaN and a comparison with NaN
  // is false.
  EXPECT_FALSE(atomToBoolean(call(nanPoint, "equals", {nanPoint})));

  // Outputs: the receiver as its own output, and null output allocating.
  Atom a = make(kPoint, {1, 2}), b = make(kPoint, {10, 20});
  EXPECT_EQ(call(a, "addToOutput", {b, a}), a);
  expectPoint(a, 11, 22);
  // a holds (11, 22) after the call above, so taking away (10, 20) leaves (1, 2). With null as the
  // output the result is a new object, not the receiver.
  Atom fresh = call(a, "subtractToOutput", {b, kNullObjectAtom});
  EXPECT_NE(fresh, a);
  expectPoint(fresh, 1, 2);
  Atom o = make(kPoint);
  EXPECT_EQ(call(cls(kPoint), "polarToOutput", {n(2), n(0), o}), o);
  expectPoint(o, 2, 0);
  // q is both the first input and the output: 0.25 * 10 = 2.5 and 0.25 * 20 = 5. Writing x must
  // not disturb what is still read for y.
  EXPECT_EQ(call(cls(kPoint), "interpolateToOutput", {q, r, n(0.25), q}), q);
  expectPoint(q, 2.5, 5);
  // Null arguments that are read: 1009, nothing written.
  for (const char* m : {"add", "subtract", "equals", "copyFrom"}) {
    SCOPED_TRACE(m);
    EXPECT_EQ(raised([&] { call(a, m, {kNullObjectAtom}); }), 1009);
  }
  EXPECT_EQ(raised([&] { call(a, "addToOutput", {kNullObjectAtom, b}); }), 1009);
  // The output b still holds its old values, so the null operand was met before the first write.
  expectPoint(b, 10, 20);
  EXPECT_EQ(raised([&] { call(cls(kPoint), "distance", {kNullObjectAtom, a}); }), 1009);
}

TEST_F(GeomClassesTest, RectangleEdgeValues) {
  // The rectangle covers 0 to 10 and the other one starts at 10. Sharing an edge is no overlap,
  // and the result is the plain empty rectangle rather than one of width 0 placed at x = 10.
  Atom r = make(kRectangle, {0, 0, 10, 10});
  Atom touching = make(kRectangle, {10, 0, 5, 5});
  expectRect(call(r, "intersection", {touching}), 0, 0, 0, 0);
  EXPECT_FALSE(atomToBoolean(call(r, "intersects", {touching})));
  // The receiver has no width, so it counts as empty and the union is just the argument. Otherwise
  // its x of 100 would stretch the result.
  expectRect(call(make(kRectangle, {100, 0, 0, 5}), "union", {make(kRectangle, {1, 2, 3, 4})}), 1, 2, 3, 4);
  EXPECT_TRUE(atomToBoolean(call(make(kRectangle, {0, 0, -5, 10}), "isEmpty")));
  // Emptiness is a test for a size of 0 or less, and NaN <= 0 is false, so this rectangle is not
  // empty although it has no usable width.
  Atom nanWide = make(kRectangle, {0, 0, kNaN, 10});
  EXPECT_FALSE(atomToBoolean(call(nanWide, "isEmpty")));
  // A NaN size passes every emptiness test: the intersection keeps it.
  expectRect(call(r, "intersection", {nanWide}), 0, 0, kNaN, 10);
  EXPECT_TRUE(atomToBoolean(call(r, "intersects", {nanWide})));
  // A rectangle of width 0 is not contained even though its edges lie within the receiver; the one
  // on the next line has an area and is.
  EXPECT_FALSE(atomToBoolean(call(r, "containsRect", {make(kRectangle, {0, 2, 0, 3})})));
  EXPECT_TRUE(atomToBoolean(call(r, "containsRect", {make(kRectangle, {1, 1, 2, 2})})));
  // The left and top edges belong to the rectangle and the right and bottom ones do not: x = 10 is
  // outside and x = 0 inside. A NaN coordinate fails the comparisons and is outside.
  EXPECT_FALSE(atomToBoolean(call(r, "contains", {n(10), n(0)})));
  EXPECT_TRUE(atomToBoolean(call(r, "contains", {n(0), n(0)})));
  EXPECT_FALSE(atomToBoolean(call(r, "contains", {n(kNaN), n(0)})));

  // The setters below act on one rectangle in turn, so each expectation starts from the state the
  // previous one left.
  Atom edge = make(kRectangle, {0, 0, 10, 10});
  set(edge, "left", n(15));
  expectRect(edge, 15, 0, -5, 10);  // the right edge stays
  EXPECT_EQ(num(edge, "right"), 10.0);
  set(edge, "top", n(-2));
  // Moving the top from 0 to -2 keeps the bottom at 10, so the height grows to 12. The negative
  // width from the step before is left alone.
  expectRect(edge, 15, -2, -5, 12);
  set(edge, "bottomRight", make(kPoint, {20, 30}));
  // The corner is stored as sizes: 20 - 15 = 5 and 30 - (-2) = 32. The origin does not move.
  expectRect(edge, 15, -2, 5, 32);
  expectPoint(get(edge, "bottomRight"), 20, 30);
  set(edge, "topLeft", make(kPoint, {0, 0}));
  // The opposite corner (20, 30) is kept, so moving the origin to (0, 0) makes the size 20 by 30.
  expectRect(edge, 0, 0, 20, 30);
  expectPoint(get(edge, "size"), 20, 30);
  Atom infl = make(kRectangle, {1, 1, 2, 2});
  // Each amount is applied on both sides: x becomes 1 - 0.5 and the width 2 + 2 * 0.5 = 3, while
  // the negative dy moves y to 2 and brings the height down to 0.
  call(infl, "inflate", {n(0.5), n(-1)});
  expectRect(infl, 0.5, 2, 3, 0);
  EXPECT_EQ(text(call(make(kRectangle, {1, 0.5, kNaN, -kInf}), "toString")), "(x=1, y=0.5, w=NaN, h=-Infinity)");

  // Either input as the output gives what a fresh output gives.
  const double cases[][8] = {{0, 0, 10, 10, 5, 5, 10, 10}, {0, 0, 10, 10, 20, 20, 1, 1}, {-3, 2, 7, 1, 0, 0, 4, 9}};
  // The three pairs overlap partly, lie apart and cross each other. The last one meets in x from 0
  // to 4 and y from 2 to 3.
  for (const auto& c : cases) {
    for (const char* op : {"union", "intersection"}) {
      SCOPED_TRACE(op);
      // The reference result comes from two rectangles of its own. The aliased calls overwrite
      // their inputs, so each of them also starts from newly made objects.
      Atom fresh = call(make(kRectangle, {c[0], c[1], c[2], c[3]}), op, {make(kRectangle, {c[4], c[5], c[6], c[7]})});
      std::string out = std::string(op) + "ToOutput";
      Atom self = make(kRectangle, {c[0], c[1], c[2], c[3]});
      EXPECT_EQ(call(self, out.c_str(), {make(kRectangle, {c[4], c[5], c[6], c[7]}), self}), self);
      Atom arg = make(kRectangle, {c[4], c[5], c[6], c[7]});
      EXPECT_EQ(call(make(kRectangle, {c[0], c[1], c[2], c[3]}), out.c_str(), {arg, arg}), arg);
      for (Atom got : {self, arg})
        expectRect(got, num(fresh, "x"), num(fresh, "y"), num(fresh, "width"), num(fresh, "height"));
    }
  }
  // An empty receiver never reads the intersection's argument; union copies it.
  Atom empty = make(kRectangle);
  expectRect(call(empty, "intersection", {kNullObjectAtom}), 0, 0, 0, 0);
  EXPECT_EQ(raised([&] { call(empty, "union", {kNullObjectAtom}); }), 1009);
  EXPECT_EQ(raised([&] { call(r, "intersection", {kNullObjectAtom}); }), 1009);
  EXPECT_EQ(raised([&] { set(r, "topLeft", kNullObjectAtom); }), 1009);
  // The refused topLeft assignment left no partial change behind, and neither did the earlier
  // calls that only read r.
  expectRect(r, 0, 0, 10, 10);
}

TEST_F(GeomClassesTest, MatrixEdgeValues) {
  auto inverted = [&](std::vector<double> v) {
    Atom m = make(kMatrix, v);
    call(m, "invert");
    return m;
  };
  // With b and c at 0 each axis is inverted alone: a = 1 / 2, d = 1 / 4, tx = -10 / 2 and ty = -20
  // / 4.
  expectMatrix(inverted({2, 0, 0, 4, 10, 20}), {0.5, 0, 0, 0.25, -5, -5});
  expectMatrix(inverted({1, 2, 2, 4, 5, 6}), {1, 0, 0, 1, 0, 0});  // singular: the identity
  // This matrix is singular too, but its b and c are 0, so it takes the diagonal path, which
  // divides without testing the determinant: 1 / 0 gives infinity and carries into tx. The
  // identity is the answer only on the general path.
  expectMatrix(inverted({0, 0, 0, 4, 1, 1}), {kInf, 0, 0, 0.25, -kInf, -0.25});
  {
    // General path: one reciprocal of the determinant, multiplied in.
    Atom m = inverted({1, 2, 3, 4, 5, 6});
    // The determinant is 4 - 6 = -2, so r = -0.5 and the inverse is (-2, 1, 1.5, -0.5, 1, -2). The
    // expected values repeat the order of the operations, since another grouping could differ in
    // the last bit.
    double r = 1 / (1.0 * 4 - 2.0 * 3);
    double a = 4 * r, c = -(3 * r), d = 1 * r;
    expectMatrix(m, {a, -(2 * r), c, d, -(5 * a + 6 * c), -(6 * d - 5 * (2 * r))});
  }
  // A NaN determinant is not equal to 0, so the identity for singular matrices does not apply and
  // the NaN spreads to every field.
  expectMatrix(inverted({kNaN, 1, 1, 1, 0, 0}), {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN});

  Atom m = make(kMatrix, {1, 2, 3, 4, 5, 6});
  Atom id = make(kMatrix);
  call(id, "concat", {m});
  expectMatrix(id, {1, 2, 3, 4, 5, 6});
  // Receiver and argument are one object, so the old fields have to be read before any is stored.
  // The expected result is (7, 10, 15, 22, 28, 40), with the sums grouped in the order in which
  // they must be rounded.
  call(m, "concat", {m});  // squares it
  expectMatrix(m, {1 * 1 + 2 * 3, (1 * 2 + 2 * 4) + 0.0, (3 * 1 + 4 * 3) + 0.0, 4 * 4 + 3 * 2,
                   (5 * 1 + 5) + 6 * 3.0, (6 * 4 + 6) + 5 * 2.0});
  // The general path leaves no negative zero in b or c.
  Atom neg = make(kMatrix, {1, -0.0, 1, 1, 0, 0});
  // b is 1 * -0 + -0 * 1, a sum of two negative zeros and so -0. Adding a further 0.0 turns it
  // into 0, which the bitwise comparison requires.
  call(neg, "concat", {make(kMatrix, {-1, -0.0, 0, 1, 0, 0})});
  expectMatrix(neg, {-1, 0, -1, 1, 0, 0});
  // The fast path with an infinite a keeps b at 0 (the general one would give NaN).
  Atom big = make(kMatrix, {kInf, 0, 0, 1, 0, 0});
  call(big, "concat", {make(kMatrix, {2, 0, 0, 1, 0, 0})});
  expectMatrix(big, {kInf, 0, 0, 1, 0, 0});

  Atom g = make(kMatrix);
  // The gradient square is 1638.4 units wide, so this size gives a scale of 1, and half the size
  // gives 819.2 for the centre. c is the negated sine of 0, hence -0.
  call(g, "createGradientBox", {n(1638.4), n(1638.4)});
  expectMatrix(g, {1, 0, -0.0, 1, 819.2, 819.2});
  call(g, "createBox", {n(2), n(3), n(M_PI / 2)});
  // b carries the vertical scale 3 and c the horizontal scale 2, not the other way round. The
  // cosine of the rounded right angle is not exactly 0, so the expected a and d are computed from
  // it.
  expectMatrix(g, {std::cos(M_PI / 2) * 2, 3, -2, std::cos(M_PI / 2) * 3, 0, 0});
  EXPECT_EQ(text(call(make(kMatrix), "toString")), "(a=1, b=0, c=0, d=1, tx=0, ty=0)");

  Atom t = make(kMatrix, {2, 0, 0, 2, 10, 20});
  Atom p = make(kPoint, {1, 1});
  expectPoint(call(t, "transformPoint", {p}), 12, 22);
  // x = 2 * 1 + 10 must not be stored before y has been worked out from the old x. After this call
  // p is (12, 22).
  EXPECT_EQ(call(t, "transformPointToOutput", {p, p}), p);  // the point as its own output
  expectPoint(p, 12, 22);
  // The delta form leaves the translation out: 2 * 12 and 2 * 22, starting from the p that the
  // previous call changed.
  expectPoint(call(t, "deltaTransformPoint", {p}), 24, 44);

  // Rows and columns: copyColumnFrom stores as copyRowFrom does.
  Atom v = make(kVector3D, {7, 8, 9, 42});
  Atom w = make(kVector3D, {0, 0, 0, 5});
  Atom cm = make(kMatrix);
  // Writing column 0 fills a, c and tx with 7, 8 and 9, which are the places of row 0. Reading
  // column 0 back below therefore gives only the 7.
  call(cm, "copyColumnFrom", {atomFromInt32(0), v});
  expectMatrix(cm, {7, 0, 8, 1, 9, 0});
  call(cm, "copyColumnTo", {atomFromInt32(0), w});
  // Row and column reads set x, y and z only; w keeps its 5 here and after the read of row 2, the
  // constant row (0, 0, 1).
  expectFields(w, {"x", "y", "z", "w"}, {7, 0, 0, 5});
  call(cm, "copyRowTo", {atomFromInt32(2), w});
  expectFields(w, {"x", "y", "z", "w"}, {0, 0, 1, 5});
  // Row 5 does not exist and row 2 cannot be stored in a 2D matrix, so in both calls the null
  // vector is never touched and no error comes. Reading column 2 does write to the vector and
  // raises 1009.
  EXPECT_EQ(raised([&] { call(cm, "copyRowTo", {atomFromInt32(5), kNullObjectAtom}); }), 0);
  EXPECT_EQ(raised([&] { call(cm, "copyRowFrom", {atomFromInt32(2), kNullObjectAtom}); }), 0);
  EXPECT_EQ(raised([&] { call(cm, "copyColumnTo", {atomFromInt32(2), kNullObjectAtom}); }), 1009);
  EXPECT_EQ(raised([&] { call(cm, "concat", {kNullObjectAtom}); }), 1009);
  expectMatrix(cm, {7, 0, 8, 1, 9, 0});
}

TEST_F(GeomClassesTest, ColorTransformEdgeValues) {
  Atom ct = make(kColorTransform);
  EXPECT_EQ(atomToNumber(get(ct, "color")), 0.0);
  EXPECT_EQ(text(call(ct, "toString")),
            "(redMultiplier=1, greenMultiplier=1, blueMultiplier=1, alphaMultiplier=1, redOffset=0, "
            "greenOffset=0, blueOffset=0, alphaOffset=0)");
  // The colour to be set has a top byte of 0x80. It must not show up anywhere: the colour replaces
  // the three colour multipliers with 0 and the colour offsets with 255, 128 and 64, and alpha
  // keeps 0.5 and 7.
  Atom c = make(kColorTransform, {1, 1, 1, 0.5, 0, 0, 0, 7});
  set(c, "color", n(double(0x80FF8040u)));
  expectFields(c, {"redMultiplier", "greenMultiplier", "blueMultiplier", "alphaMultiplier", "redOffset",
                   "greenOffset", "blueOffset", "alphaOffset"},
               {0, 0, 0, 0.5, 255, 128, 64, 7});
  EXPECT_EQ(atomToNumber(get(c, "color")), double(0xFF8040));
  // The offsets are converted to integers and shifted together without being clamped to a byte:
  // 300 << 16 is 0x12C0000, and a blue of -1 sets every bit. Fractions are cut off, and NaN and
  // infinity count as 0.
  const struct {
    double red, green, blue, color;
  } colors[] = {{300, 0, 0, double(0x12C0000)}, {0, 0, -1, double(0xFFFFFFFFu)}, {0, 0, 10.9, 10},
                {kNaN, kInf, 1, 1},            {1, 1, 1, double(0x010101)}};
  for (const auto& k : colors) {
    SCOPED_TRACE(k.color);
    EXPECT_EQ(atomToNumber(get(make(kColorTransform, {1, 1, 1, 1, k.red, k.green, k.blue, 0}), "color")), k.color);
  }
  Atom t = make(kColorTransform, {2, 1, 1, 1, 10, 0, 0, 0});
  // The argument's offset is scaled by the receiver's multiplier before it is added: 10 + 2 * 5 =
  // 20, while the multipliers give 2 * 3 = 6.
  call(t, "concat", {make(kColorTransform, {3, 1, 1, 1, 5, 0, 0, 0})});
  expectFields(t, {"redMultiplier", "redOffset"}, {6, 20});
  Atom sq = make(kColorTransform, {2, 3, 0.5, -1, 1, 2, 3, 4});
  // Each offset becomes o + m * o with the old multiplier, for instance 2 + 3 * 2 = 8 for green
  // and 4 - 4 = 0 for alpha. Storing the squared multiplier first would spoil this when both
  // operands are one object.
  call(sq, "concat", {sq});  // with itself: squared channel by channel
  expectFields(sq, {"redMultiplier", "greenMultiplier", "blueMultiplier", "alphaMultiplier", "redOffset",
                    "greenOffset", "blueOffset", "alphaOffset"},
               {4, 9, 0.25, 1, 3, 8, 4.5, 0});
  EXPECT_EQ(raised([&] { call(sq, "concat", {kNullObjectAtom}); }), 1009);
}

TEST_F(GeomClassesTest, Vector3DEdgeValues) {
  Atom v = make(kVector3D, {3, 4, 0, 7});
  // normalize returns the length from before the change. w takes part neither in the length nor in
  // the scaling and stays 7.
  EXPECT_EQ(atomToNumber(call(v, "normalize")), 5.0);
  expectFields(v, {"x", "y", "z", "w"}, {0.6000000000000001, 0.8, 0, 7});
  Atom zero = make(kVector3D);
  EXPECT_EQ(num(zero, "length"), 0.0);
  // The length 0 is returned and the fields are left alone; dividing by it would have made them
  // NaN.
  EXPECT_EQ(atomToNumber(call(zero, "normalize")), 0.0);
  expectFields(zero, {"x", "y", "z"}, {0, 0, 0});
  EXPECT_TRUE(std::isnan(num(make(kVector3D, {kNaN, 0, 0}), "length")));
  Atom cross = call(get(cls(kVector3D), "X_AXIS"), "crossProduct", {get(cls(kVector3D), "Y_AXIS")});
  // The cross product sets w to 1, whereas the constant Z_AXIS, with the same direction, has a w
  // of 0.
  expectFields(cross, {"x", "y", "z", "w"}, {0, 0, 1, 1});
  expectFields(get(cls(kVector3D), "Z_AXIS"), {"x", "y", "z", "w"}, {0, 0, 1, 0});
  Atom a = make(kVector3D, {1, 2, 3, 5}), b = make(kVector3D, {1, 2, 3, 5});
  // w is not added: two values of 5 give 0. The same holds when an output is passed, where the 9
  // it held before is replaced by 0.
  expectFields(call(a, "add", {b}), {"x", "y", "z", "w"}, {2, 4, 6, 0});
  Atom o = make(kVector3D, {0, 0, 0, 9});
  EXPECT_EQ(call(a, "subtractToOutput", {b, o}), o);
  expectFields(o, {"x", "y", "z", "w"}, {0, 0, 0, 0});
  Atom near = make(kVector3D, {1, 2, 3, 5.05});
  // The two vectors differ only in w, by about 0.05. With the fourth component switched on that is
  // within 0.1 but not within 0.01; without the flag w is ignored and even the small tolerance
  // matches.
  EXPECT_TRUE(atomToBoolean(call(a, "nearEquals", {near, n(0.1), kTrueAtom})));
  EXPECT_FALSE(atomToBoolean(call(a, "nearEquals", {near, n(0.01), kTrueAtom})));
  EXPECT_TRUE(atomToBoolean(call(a, "nearEquals", {near, n(0.01)})));
  EXPECT_FALSE(atomToBoolean(call(a, "nearEquals", {b, n(0)})));  // strict: a tolerance of 0 never matches
  EXPECT_EQ(num(a, "w"), 5.0);
  // equals also leaves w out unless the flag asks for it, so these two are equal in one call and
  // unequal in the next.
  EXPECT_TRUE(atomToBoolean(call(a, "equals", {near})));
  EXPECT_FALSE(atomToBoolean(call(a, "equals", {near, kTrueAtom})));
  EXPECT_EQ(text(call(make(kVector3D, {1, 2, 3, 4}), "toString")), "Vector3D(1, 2, 3)");
  Atom neg = make(kVector3D, {0, 1, -2, 3});
  call(neg, "negate");
  // Negating 0 gives -0, which the bitwise comparison checks, and w keeps its sign.
  expectFields(neg, {"x", "y", "z", "w"}, {-0.0, -1, 2, 3});
  Atom proj = make(kVector3D, {1, 2, 3, 0});
  // project divides by w without a test, so a w of 0 gives infinities instead of an error.
  call(proj, "project");
  expectFields(proj, {"x", "y", "z", "w"}, {kInf, kInf, kInf, 0});
  EXPECT_EQ(atomToNumber(call(cls(kVector3D), "angleBetween", {get(cls(kVector3D), "X_AXIS"),
                                                               get(cls(kVector3D), "Y_AXIS")})),
            std::acos(0.0));
  // The zero vector has length 0, so the cosine is 0 / 0 and the angle NaN.
  EXPECT_TRUE(std::isnan(atomToNumber(call(cls(kVector3D), "angleBetween", {zero, a}))));
  // (1, 1, 1) with itself: the cosine rounds to just above 1, so the angle
  // is NaN unless the watson switch clamps it (then 0).
  Atom ones = make(kVector3D, {1, 1, 1});
  double self = atomToNumber(call(cls(kVector3D), "angleBetween", {ones, ones}));
  if (watsonNative(top(), 3109405)) EXPECT_EQ(self, 0.0);
  else EXPECT_TRUE(std::isnan(self)) << self;
  EXPECT_EQ(raised([&] { call(cls(kVector3D), "angleBetween", {kNullObjectAtom, a}); }), 1009);
  EXPECT_EQ(raised([&] { call(a, "incrementBy", {kNullObjectAtom}); }), 1009);
  EXPECT_EQ(atomToNumber(call(cls(kVector3D), "distance", {a, b})), 0.0);
}

// The native geometry classes construct; a Transform needs its display
// object (2007 for null), a shader job's constructor stores through its
// natives. The enumeration is complete.
TEST_F(GeomClassesTest, NativeGeometryClassesConstruct) {
  for (uint32_t c : {kMatrix3D, kPerspectiveProjection}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(raised([&] { make(c); }), 0);
  }
  // The make call passes no argument and is stopped by the argument count, error 1063. The next
  // line passes one null argument so that the native itself gets to refuse it with 2007.
  EXPECT_EQ(raised([&] { make(kTransform, {}); }), 1063);  // the display object is required
  // The first atom stands for the receiver and is not counted, so a count of 1 goes with two
  // atoms. The temporary list lives until the call has returned.
  EXPECT_EQ(raised([&] { core()->apiClass(top(), kTransform)->construct(1, RootedAtoms{kNullObjectAtom, kNullObjectAtom}.data()); }), 2007);
  EXPECT_EQ(raised([&] { make(kUtils3D); }), 0);
  EXPECT_EQ(raised([&] { make(kShaderJobClass); }), 0);
  EXPECT_EQ(text(get(cls(kOrientation3D), "EULER_ANGLES")), "eulerAngles");
  EXPECT_EQ(text(get(cls(kOrientation3D), "AXIS_ANGLE")), "axisAngle");
  EXPECT_EQ(text(get(cls(kOrientation3D), "QUATERNION")), "quaternion");
}

// Natives read the fields where the layout structs say, and the check
// layer's conversions construct these classes from the records.
TEST_F(GeomClassesTest, NativesSeeTheFieldsAndTheConversionsConstruct) {
  // Read at the layout structs' offsets (the VM made the objects).
  ScriptObject* m = static_cast<ScriptObject*>(atomPointer(make(kMatrix, {1, 2, 3, 4, 5, 6})));
  EXPECT_EQ(api::layoutDouble(m, api::layout::kMatrixA), 1.0);
  EXPECT_EQ(api::layoutDouble(m, api::layout::kMatrixTy), 6.0);
  ScriptObject* ct = static_cast<ScriptObject*>(atomPointer(make(kColorTransform, {1, 2, 3, 4, 5, 6, 7, 8})));
  EXPECT_EQ(api::layoutDouble(ct, api::layout::kColorTransformRedMultiplier), 1.0);
  EXPECT_EQ(api::layoutDouble(ct, api::layout::kColorTransformAlphaOffset), 8.0);
  ScriptObject* v = static_cast<ScriptObject*>(atomPointer(make(kVector3D, {1, 2, 3, 4})));
  EXPECT_EQ(api::layoutDouble(v, api::layout::kVector3DW), 4.0);

  MATRIX record;
  record.setFromDoubles(2, 0, 0.5, 1, 0, 0);
  record.tx = 30;
  record.ty = -7;
  ScriptObject* made = createMatrix(top(), record);
  // The record holds its translation in twentieths of a pixel: 30 / 20 = 1.5 and -7 / 20 = -0.35.
  // The scale factors pass through unchanged.
  expectMatrix(made->toAtom(), {2, 0, 0.5, 1, 1.5, -0.35});
  ColorTransformRecord ctr;
  ctr.redMultiplier = 32767;
  ctr.blueOffset = -300;
  ctr.classify();
  ScriptObject* madeCt = createColorTransform(top(), ctr);
  // The record counts multipliers in 256ths, so 32767 reads as 32767 / 256. The offset of -300 is
  // not clamped, and the untouched alpha multiplier reads as 1.
  expectFields(madeCt->toAtom(), {"redMultiplier", "blueOffset", "alphaMultiplier"}, {32767 / 256.0, -300, 1});
  expectPoint(createPoint(top(), {1.5, -2})->toAtom(), 1.5, -2);
  // This form takes left, top, right and bottom, so the sizes are 11 - 1 = 10 and 7 - 2 = 5. The
  // next one takes a width and a height directly.
  expectRect(createRectangleFromEdges(top(), {1, 2, 11, 7})->toAtom(), 1, 2, 10, 5);
  expectRect(createRectangle(top(), -1, 2, 3, 4)->toAtom(), -1, 2, 3, 4);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The enumerations' strings are the player's interned strings: the class
// slot, the player's constant table and a text built at run time and
// interned are one object.
TEST_F(GeomClassesTest, EnumerationConstantsAreThePlayersStrings) {
  constexpr uint32_t kBlendMode = 41, kStageAlign = 54, kStageQuality = 57, kQpvVersion = 63;
  Atom normal = get(cls(kBlendMode), "NORMAL");
  ASSERT_TRUE(atomIsString(normal));
  String* slot = static_cast<String*>(atomPointer(normal));
  // Interned strings can be compared by address. The checks below rely on it: they compare
  // pointers, not characters.
  EXPECT_TRUE(slot->isInterned());
  EXPECT_EQ(slot, core()->constantString(kBlendModeFirstConstant + 1));  // "normal"
  // Joined from two pieces at run time, so that the text does not begin as the constant itself.
  // Only interning can lead it back to the one shared object.
  String* built = core()->newStringUTF8("nor");
  built = core()->internString(core()->concatStrings(built, core()->newStringUTF8("mal")));
  EXPECT_EQ(built, slot);
  EXPECT_EQ(blendModeFromString(top(), static_cast<String*>(atomPointer(get(cls(kBlendMode), "SHADER")))), 15);
  EXPECT_EQ(text(get(cls(kStageAlign), "TOP_LEFT")), "TL");
  EXPECT_EQ(text(get(cls(kStageQuality), "HIGH_8X8_LINEAR")), "8x8linear");
  EXPECT_EQ(text(get(cls(kQpvVersion), "GLINT12")), "12");
  EXPECT_EQ(raised([&] { make(kBlendMode); }), 0);  // an empty object

  // The 3D context's: interned like the others, the clear mask computed.
  constexpr uint32_t kContext3DBlendFactor = 4, kContext3DWrapMode = 13, kContext3DFillMode = 17,
                     kContext3DClearMask = 18;
  Atom clamp = get(cls(kContext3DWrapMode), "CLAMP_U_REPEAT_V");
  EXPECT_EQ(text(clamp), "clamp_u_repeat_v");
  EXPECT_TRUE(static_cast<String*>(atomPointer(clamp))->isInterned());
  EXPECT_EQ(text(get(cls(kContext3DBlendFactor), "ONE_MINUS_DESTINATION_COLOR")), "oneMinusDestinationColor");
  EXPECT_EQ(text(get(cls(kContext3DFillMode), "WIREFRAME")), "wireframe");
  // ALL has the three lowest bits set, and STENCIL is the highest of them, 4.
  EXPECT_EQ(atomToNumber(get(cls(kContext3DClearMask), "ALL")), 7.0);
  EXPECT_EQ(atomToNumber(get(cls(kContext3DClearMask), "STENCIL")), 4.0);
  EXPECT_EQ(raised([&] { make(kContext3DClearMask); }), 0);
}

}  // namespace
}  // namespace tq

// --- filters and shaders ---------------------------------------------------------

namespace tq {
namespace {

// These numbers have gaps and are not in the order of the names: the displacement map filter is
// 99, between 78 and 80 in this list.
constexpr uint32_t kBlurFilter = 68, kDropShadowFilter = 69, kGlowFilter = 70, kBevelFilter = 71,
                   kGradientGlowFilter = 72, kGradientBevelFilter = 76, kColorMatrixFilter = 77,
                   kConvolutionFilter = 78, kDisplacementMapFilter = 99, kShaderFilter = 80, kShader = 81,
                   kShaderInput = 83, kShaderParameter = 85;

// Adds helpers for arrays, strings and byte arrays to the geometry fixture. make still takes plain
// numbers, while construct takes ready atoms and is needed whenever an argument is null, a string
// or an object. Only tests registered for this class run with it; those of the base are not
// repeated.
class FilterClassesTest : public GeomClassesTest {
 protected:
  Atom array(std::vector<double> values) {
    ArrayObject* a = newArrayOf(top(), uint32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) a->setUintProperty(uint32_t(i), n(values[i]));
    return a->toAtom();
  }
  // Reads through the general indexed properties of ScriptObject, so the tests can use it for
  // script Arrays and also for the Vectors that graphics paths return.
  std::vector<double> numbers(Atom arrayValue) {
    auto* a = static_cast<ScriptObject*>(atomPointer(arrayValue));
    std::vector<double> out;
    for (uint32_t i = 0; i < a->getLengthProperty(); ++i) out.push_back(atomToNumber(a->getUintProperty(i)));
    return out;
  }
  Atom str(const char* s) { return core()->newStringUTF8(s)->toAtom(); }
  Atom bytes() { return byteArrayClassOf(top())->constructNoArgs()->toAtom(); }
  // A ByteArray of a program's instructions in the system's compiled form.
  Atom programBytes(ShaderProgram* program) {
    Atom b = bytes();
    for (const ShaderInstruction& in : program->instructions()) {
      // An instruction is written as 20 bytes: four single bytes, then four 32-bit words with the
      // lowest byte first. A word of -3 becomes FD FF FF FF. Writing the bytes one by one keeps
      // the layout independent of the host's byte order.
      uint8_t raw[sizeof(ShaderInstruction)] = {in.opcode, in.filter, in.mask, in.slot};
      const int32_t words[] = {in.a, in.b, in.c, in.d};
      for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j) raw[4 + 4 * k + j] = uint8_t(uint32_t(words[k]) >> (8 * j));
      ByteArrayObject::asByteArray(b)->bytes().write(raw, sizeof raw);
    }
    // Gives up the caller's reference, so a program built inside the call expression needs no
    // further handling, and one passed in must not be used afterwards on the strength of that
    // reference.
    program->release();
    return b;
  }
  Atom construct(uint32_t c, RootedAtoms args) {
    // Puts the receiver's slot in front, which the count passed on leaves out. args is a copy, so
    // the caller's list is not changed.
    args.insert(args.begin(), kNullObjectAtom);
    return core()->apiClass(top(), c)->construct(int32_t(args.size() - 1), args.data());
  }
};

// Each property's stored form, read back (and through a clone, which reads
// every getter): clamps, the 8.8 strength, alpha bytes, angles modulo 360.
TEST_F(FilterClassesTest, PropertiesStoreTheirConvertedForm) {
  Atom blur = make(kBlurFilter, {300, -5, 20});
  // Blur sizes are held between 0 and 255 and the quality at 15 or below, so (300, -5, 20) reads
  // back as (255, 0, 15).
  for (Atom b : {blur, call(blur, "clone")}) expectFields(b, {"blurX", "blurY", "quality"}, {255, 0, 15});
  EXPECT_NE(call(blur, "clone"), blur);
  Atom glow = make(kGlowFilter);
  expectFields(glow, {"color", "alpha", "blurX", "blurY", "strength", "quality"}, {0xFF0000, 1, 6, 6, 2, 1});
  Atom half = make(kGlowFilter, {double(0xFF0000), 0.5});
  // Alpha is kept as a byte: 0.5 * 255 = 127.5 is cut to 127, so it reads back as 127 / 255, a
  // little under one half.
  EXPECT_TRUE(same(num(half, "alpha"), 127 / 255.0));
  const struct {
    const char* property;
    double value, readBack;
  } cases[] = {{"strength", 1.3, 1.296875},  {"strength", 300, 255},   {"strength", 0.5, 0.5},
               {"strength", kNaN, 0},        {"strength", -1, 0},      {"quality", 99, 15},
               {"quality", -1, 0},           {"blurX", -3, 0},         {"blurY", kNaN, kNaN},
               {"blurX", kInf, 255},         {"alpha", 2, 1},          {"alpha", kNaN, 0},
               {"alpha", -0.5, 0},           {"alpha", 1e308, 1},      {"color", double(0xAB123456u), 0x123456}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.value));
    // A new filter for every row, so one case cannot colour the next. The clone is checked too
    // because a value that changed again on a second conversion would show there.
    Atom g = make(kGlowFilter, {double(0xFF0000), 0.5});
    set(g, c.property, n(c.value));
    EXPECT_TRUE(same(num(g, c.property), c.readBack)) << num(g, c.property);
    EXPECT_TRUE(same(num(call(g, "clone"), c.property), c.readBack));
  }
  Atom keepAlpha = make(kGlowFilter, {double(0xFF0000), 0.5});
  set(keepAlpha, "color", n(double(0xAB123456u)));
  EXPECT_TRUE(same(num(keepAlpha, "alpha"), 127 / 255.0));  // a colour's top byte never reaches alpha
  Atom shadow = make(kDropShadowFilter, {4, 405});
  // 405 degrees wraps to 45. The remainder keeps its sign, so -90 is read back as -90 and not as
  // 270.
  EXPECT_NEAR(num(shadow, "angle"), 45, 1e-12);
  set(shadow, "angle", n(-90));
  EXPECT_NEAR(num(shadow, "angle"), -90, 1e-12);
  set(shadow, "hideObject", kTrueAtom);
  EXPECT_EQ(get(call(shadow, "clone"), "hideObject"), kTrueAtom);
  Atom conv = construct(kConvolutionFilter, {n(3), n(3), kNullObjectAtom, n(0.1)});
  // The divisor is held as a 32-bit float, and this is 0.1 after rounding to one. Cloning must not
  // move it any further.
  EXPECT_EQ(num(conv, "divisor"), 0.10000000149011612);
  EXPECT_EQ(num(call(conv, "clone"), "divisor"), 0.10000000149011612);
}

TEST_F(FilterClassesTest, BevelTypesAndGradientStops) {
  Atom outer = construct(kBevelFilter, {n(4), n(45), n(0xFFFFFF), n(1), n(0), n(1), n(4), n(4), n(1), n(1), str("outer")});
  EXPECT_EQ(text(get(call(outer, "clone"), "type")), "outer");
  // Names are matched exactly, so "Inner" with a capital is as unknown as "sideways". An unknown
  // type becomes "full" without an error; only null raises.
  for (const char* t : {"sideways", "full", "Inner"}) {
    set(outer, "type", str(t));
    EXPECT_EQ(text(get(outer, "type")), "full") << t;
  }
  set(outer, "type", str("inner"));
  EXPECT_EQ(text(get(outer, "type")), "inner");
  EXPECT_EQ(raised([&] { set(outer, "type", kNullObjectAtom); }), 2007);
  // The first setter that raises stops construction.
  EXPECT_EQ(raised([&] {
              construct(kBevelFilter, {n(4), n(45), n(0xFFFFFF), n(1), n(0), n(1), n(4), n(4), n(1), n(1),
                                       kNullObjectAtom});
            }),
            2007);

  for (uint32_t c : {kGradientGlowFilter, kGradientBevelFilter}) {
    SCOPED_TRACE(c);
    Atom g = make(c);
    EXPECT_TRUE(numbers(get(g, "colors")).empty());
    std::vector<double> twenty;
    // The values have a top byte of 0xFF and there are more of them than a gradient holds. What
    // comes back is 16 colours with the top byte gone.
    for (int i = 0; i < 20; ++i) twenty.push_back(0xFF000000u + i);
    set(g, "colors", array(twenty));
    EXPECT_EQ(numbers(get(g, "colors")).size(), 16u);
    EXPECT_EQ(numbers(get(g, "colors"))[3], 3.0);  // the low 24 bits only
    set(g, "ratios", array({0, 128, 300}));
    // A ratio of 300 is held at 255. Three ratios also cut the colours down to three, as the next
    // line shows, so the shorter list sets the number of stops.
    EXPECT_EQ(numbers(get(g, "ratios")), (std::vector<double>{0, 128, 255}));
    EXPECT_EQ(numbers(get(g, "colors")).size(), 3u);
    set(g, "alphas", array({0.5}));
    // A short alpha list behaves differently: the number of stops stays at three and the stops it
    // does not cover get an alpha of 1.
    EXPECT_EQ(numbers(get(g, "alphas")), (std::vector<double>{127 / 255.0, 1, 1}));
    Atom copy = call(g, "clone");
    EXPECT_EQ(numbers(get(copy, "alphas")), (std::vector<double>{127 / 255.0, 1, 1}));
    EXPECT_EQ(numbers(get(copy, "ratios")), (std::vector<double>{0, 128, 255}));
    EXPECT_EQ(raised([&] { set(g, "colors", kNullObjectAtom); }), 2007);
    EXPECT_EQ(raised([&] { set(g, "alphas", kNullObjectAtom); }), 2007);
    EXPECT_EQ(raised([&] { set(g, "ratios", kNullObjectAtom); }), 2007);
    // A huge array costs only the entries read.
    std::vector<double> big(1000000, 7);
    set(g, "colors", array(big));
    EXPECT_EQ(numbers(get(g, "colors")).size(), 16u);
  }
}

TEST_F(FilterClassesTest, MatricesDisplacementAndShaderFilters) {
  Atom cm = make(kColorMatrixFilter);
  std::vector<double> base = numbers(get(cm, "matrix"));
  ASSERT_EQ(base.size(), 20u);
  std::vector<double> m;
  // Multiples of one half up to 9.5 are exact even in a 32-bit float, so the values can be
  // compared for equality after being stored.
  for (int i = 0; i < 20; ++i) m.push_back(i * 0.5);
  Atom used = construct(kColorMatrixFilter, {array(m)});
  EXPECT_EQ(numbers(get(used, "matrix")), m);
  EXPECT_EQ(numbers(get(call(used, "clone"), "matrix")), m);
  set(used, "matrix", array({1, 2}));
  EXPECT_EQ(numbers(get(used, "matrix"))[2], 0.0);  // 0 past the array's end
  EXPECT_EQ(raised([&] { set(cm, "matrix", kNullObjectAtom); }), 2007);

  Atom conv = make(kConvolutionFilter);
  set(conv, "matrixX", n(3));
  set(conv, "matrixY", n(3));
  set(conv, "matrix", array({1, 2}));
  // Three by three makes nine entries; the two given come first and the rest are filled with 0.
  EXPECT_EQ(numbers(get(conv, "matrix")), (std::vector<double>{1, 2, 0, 0, 0, 0, 0, 0, 0}));
  set(conv, "matrixX", n(99.9));
  // 99.9 is held at the largest side, 15. A height of -4 becomes 0 below, so the matrix then has
  // 15 * 0 entries and reads back empty.
  EXPECT_EQ(num(conv, "matrixX"), 15.0);
  set(conv, "matrixY", n(-4));
  EXPECT_TRUE(numbers(get(conv, "matrix")).empty());
  EXPECT_EQ(raised([&] { set(conv, "matrix", kNullObjectAtom); }), 2007);

  Atom map = make(kDisplacementMapFilter);
  EXPECT_EQ(text(get(map, "mode")), "wrap");
  set(map, "mode", str("color"));
  EXPECT_EQ(text(get(map, "mode")), "color");
  // An unknown mode and null raise different errors, 2008 and 2007. Both are refused before
  // anything is stored, so the mode is still "color" afterwards.
  EXPECT_EQ(raised([&] { set(map, "mode", str("Wrap")); }), 2008);
  EXPECT_EQ(raised([&] { set(map, "mode", kNullObjectAtom); }), 2007);
  EXPECT_EQ(text(get(map, "mode")), "color");
  set(map, "mapPoint", make(kPoint, {1.7, -2.9}));
  // The point is cut to whole numbers towards zero: 1.7 becomes 1 and -2.9 becomes -2, where
  // rounding down would give -3.
  expectPoint(get(map, "mapPoint"), 1, -2);
  EXPECT_NE(get(map, "mapPoint"), get(map, "mapPoint"));  // a new Point on each read
  EXPECT_EQ(raised([&] { set(map, "mapPoint", kNullObjectAtom); }), 2007);
  set(map, "scaleX", n(1e6));
  set(map, "scaleY", n(-0.1));
  // A scale is held within 65535 and kept as a 32-bit float, so -0.1 comes back as the float
  // nearest to it.
  expectFields(map, {"scaleX", "scaleY"}, {65535, double(-0.1f)});
  EXPECT_EQ(raised([&] {
              construct(kDisplacementMapFilter, {kNullObjectAtom, kNullObjectAtom, n(0), n(0), n(0), n(0), str("x")});
            }),
            2008);
  // The bitmap is null until one is given, but null cannot be assigned: the getter may return what
  // the setter refuses with 2007.
  EXPECT_EQ(get(map, "mapBitmap"), kNullObjectAtom);  // none given
  EXPECT_EQ(raised([&] { set(map, "mapBitmap", kNullObjectAtom); }), 2007);

  Atom sf = make(kShaderFilter);
  set(sf, "leftExtension", atomFromInt32(10));
  set(sf, "bottomExtension", atomFromInt32(4));
  EXPECT_EQ(num(sf, "leftExtension"), 10.0);
  EXPECT_EQ(num(sf, "bottomExtension"), 4.0);
  EXPECT_EQ(num(sf, "rightExtension"), 0.0);
  // A negative extension raises 2006, and the line below checks that the earlier value of 10
  // survived.
  EXPECT_EQ(raised([&] { set(sf, "leftExtension", atomFromInt32(-1)); }), 2006);
  EXPECT_EQ(num(sf, "leftExtension"), 10.0);
  EXPECT_EQ(raised([&] { set(sf, "shader", kNullObjectAtom); }), 2007);
  Atom noCode = make(kShader);
  // A Shader made without byte code is refused by the setter and by the constructor alike. Any
  // ByteArray is enough to get past this check, even the empty one used next; whether it holds a
  // program is not asked here.
  EXPECT_EQ(raised([&] { set(sf, "shader", noCode); }), 2171);
  EXPECT_EQ(raised([&] { construct(kShaderFilter, {noCode}); }), 2171);
  Atom coded = construct(kShader, {bytes()});
  set(sf, "shader", coded);
  EXPECT_EQ(get(sf, "shader"), coded);
  EXPECT_EQ(get(call(sf, "clone"), "shader"), coded);
}

// A native filter made back into a script object (as a display object's
// timeline filters are read): the class of its kind and every property as
// the original has it, for every kind.
TEST_F(FilterClassesTest, NativeFiltersBecomeScriptObjectsOfTheirKind) {
  // Each row gives constructor numbers and the Number fields to compare. Arrays, strings and
  // properties beyond the constructor list are set in the loop, by kind.
  const struct {
    uint32_t cls;
    std::vector<double> args;
    std::vector<const char*> fields;
  } kinds[] = {
      {kBlurFilter, {7, 3, 2}, {"blurX", "blurY", "quality"}},
      {kDropShadowFilter, {9, 30, double(0x123456), 0.5, 3, 5, 2.5, 3, 1, 1, 1},
       {"distance", "angle", "color", "alpha", "blurX", "blurY", "strength", "quality"}},
      {kGlowFilter, {double(0x00FF00), 0.25, 10, 12, 3, 2, 1, 0}, {"color", "alpha", "blurX", "blurY", "strength"}},
      {kBevelFilter, {6, 60, double(0xFFEE00), 0.5, double(0x0000FF), 0.75, 2, 3, 4, 2},
       {"distance", "angle", "highlightColor", "highlightAlpha", "shadowColor", "shadowAlpha", "blurX", "strength"}},
      {kGradientGlowFilter, {5, 10}, {"distance", "angle", "blurX"}},
      {kGradientBevelFilter, {7, 20}, {"distance", "angle", "blurY"}},
      {kColorMatrixFilter, {}, {}},
      {kConvolutionFilter, {2, 2}, {"matrixX", "matrixY", "divisor", "bias"}},
      {kDisplacementMapFilter, {}, {"componentX", "scaleX", "alpha"}},
      {kShaderFilter, {}, {"leftExtension", "bottomExtension"}},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.cls);
    Atom original = make(k.cls, k.args);
    if (k.cls == kGradientGlowFilter || k.cls == kGradientBevelFilter) {
      set(original, "colors", array({double(0xFF0000), double(0x00FF00), double(0x0000FF)}));
      set(original, "alphas", array({1, 0.5, 0.25}));
      set(original, "ratios", array({0, 100, 255}));
      set(original, "type", str("outer"));
    }
    if (k.cls == kColorMatrixFilter) {
      std::vector<double> m;
      for (int i = 0; i < 20; ++i) m.push_back(i * 0.25);
      set(original, "matrix", array(m));
    }
    // The filter is 2 by 2, so four numbers fill its matrix exactly.
    if (k.cls == kConvolutionFilter) set(original, "matrix", array({1, -1, 2, 0.5}));
    if (k.cls == kDisplacementMapFilter) {
      set(original, "componentX", n(4));
      set(original, "scaleX", n(-3.5));
      set(original, "alpha", n(0.5));
      set(original, "mode", str("clamp"));
    }
    if (k.cls == kShaderFilter) {
      set(original, "leftExtension", atomFromInt32(3));
      set(original, "bottomExtension", atomFromInt32(8));
    }
    auto* filter = static_cast<api::BitmapFilterObject*>(static_cast<ScriptObject*>(atomPointer(original)));
    ASSERT_NE(filter->nativeFilter(), nullptr);
    // Built from the native filter alone, so a property the native does not carry would come back
    // with its default and fail below.
    ScriptObject* made = api::createFilterScriptObject(top(), *filter->nativeFilter());
    ASSERT_NE(made, nullptr);
    const Atom copy = made->toAtom();
    EXPECT_NE(copy, original);
    EXPECT_TRUE(core()->apiClass(top(), k.cls)->isType(copy)) << "another class";
    // The wanted values are read from the original, not taken from the table, because storing has
    // already converted them: an alpha of 0.5 is 127 / 255 on both sides.
    std::vector<double> want;
    for (const char* name : k.fields) want.push_back(num(original, name));
    expectFields(copy, k.fields, want);
    if (k.cls == kGradientGlowFilter || k.cls == kGradientBevelFilter) {
      EXPECT_EQ(numbers(get(copy, "colors")), numbers(get(original, "colors")));
      EXPECT_EQ(numbers(get(copy, "alphas")), numbers(get(original, "alphas")));
      EXPECT_EQ(numbers(get(copy, "ratios")), numbers(get(original, "ratios")));
      EXPECT_EQ(text(get(copy, "type")), "outer");
    }
    if (k.cls == kColorMatrixFilter || k.cls == kConvolutionFilter) {
      EXPECT_EQ(numbers(get(copy, "matrix")), numbers(get(original, "matrix")));
    }
    if (k.cls == kDisplacementMapFilter) {
      EXPECT_EQ(text(get(copy, "mode")), "clamp");
    }
  }
}

// applyFilter and generateFilterRect of every kind give what the filter's
// native gives applied directly, as the render tree applies it: the whole
// source into an image of the output's size, which lands at the point
// moved by the output's offset; nothing else of the target changes.
TEST_F(FilterClassesTest, ApplyFilterEqualsTheNativeFilterAppliedDirectly) {
  constexpr uint32_t kBitmapData = 313;
  // The target is well over twice the source in each direction, so that output growing past the
  // source by a blur or a shadow still fits when it is placed at (17, 11).
  constexpr int kW = 20, kH = 16, kTW = 56, kTH = 48;
  Atom source = kUndefinedAtom;
  ASSERT_EQ(raised([&] { source = make(kBitmapData, {double(kW), double(kH), 1, 0}); }), 0);
  const struct {
    double x, y, w, h;
    uint32_t argb;
  } fills[] = {{3, 2, 9, 8, 0xffd02010}, {8, 6, 10, 9, 0x802060f0}, {14, 1, 3, 14, 0x40ffffff}};
  // The three rectangles overlap, and two of the colours are partly transparent, so the filters
  // see edges, solid areas and several alpha values.
  for (const auto& f : fills)
    ASSERT_EQ(raised([&] { call(source, "fillRect", {make(kRectangle, {f.x, f.y, f.w, f.h}), n(double(f.argb))}); }), 0);
  BitmapDataCore* src = static_cast<api::BitmapDataObject*>(static_cast<ScriptObject*>(atomPointer(source)))->core();
  ASSERT_NE(src, nullptr);
  FilterTestHost host;
  auto plain = host.buffer(kW, kH);
  // Takes the stored pixels straight from the bitmap's rows, so the direct path begins from the
  // very values applyFilter reads.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) plain->setPixel32(x, y, src->row(y)[x]);

  const struct {
    uint32_t cls;
    std::vector<double> args;
  } kinds[] = {
      {kBlurFilter, {5, 3, 2}},
      {kDropShadowFilter, {4, 30, double(0x123456), 0.75, 3, 5, 2, 2, 0, 0, 0}},
      {kDropShadowFilter, {3, 200, double(0xff0000), 1, 2, 2, 1, 1, 1, 1, 0}},  // inner, knockout
      {kGlowFilter, {double(0x00ff00), 0.5, 6, 4, 3, 1, 0, 0}},
      {kBevelFilter, {3, 60, double(0xffee00), 0.5, double(0x0000ff), 0.75, 4, 4, 2, 2}},
      {kGradientGlowFilter, {3, 45}},
      {kGradientBevelFilter, {2, 20}},
      {kColorMatrixFilter, {}},
      {kConvolutionFilter, {3, 3}},
      {kDisplacementMapFilter, {}},
      {kShaderFilter, {}},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.cls);
    Atom filter = kUndefinedAtom;
    ASSERT_EQ(raised([&] { filter = make(k.cls, k.args); }), 0);
    // A program that reads from (x - 3, y - 2) moves the picture right by 3 and down by 2. Without
    // the two extensions the moved part would fall outside the output.
    if (k.cls == kShaderFilter) {
      // Shifted by (3, 2), the output grown to keep it.
      set(filter, "shader", construct(kShader, {programBytes(shaderShiftProgram(-3, -2))}));
      set(filter, "rightExtension", atomFromInt32(3));
      set(filter, "bottomExtension", atomFromInt32(2));
    }
    if (k.cls == kGradientGlowFilter || k.cls == kGradientBevelFilter) {
      set(filter, "colors", array({double(0xff0000), double(0x00ff00), double(0x0000ff)}));
      set(filter, "alphas", array({1, 0.5, 0.25}));
      set(filter, "ratios", array({0, 100, 255}));
      set(filter, "type", str("outer"));
      set(filter, "blurX", n(5));
      set(filter, "strength", n(2));
    }
    if (k.cls == kColorMatrixFilter) {
      // The matrix has four rows of five. Entries 2, 5 and 11 take red from blue, green from red
      // and blue from green; entry 18 halves alpha, and entry 4 adds 20 to red.
      std::vector<double> m(20, 0.0);
      m[2] = m[5] = m[11] = 1;  // channels swapped
      m[18] = 0.5;
      m[4] = 20;
      set(filter, "matrix", array(m));
    }
    // The kernel adds up to 5 - 4 = 1, so with a divisor of 1 even areas keep their value and only
    // edges are sharpened.
    if (k.cls == kConvolutionFilter) {
      set(filter, "matrix", array({0, -1, 0, -1, 5, -1, 0, -1, 0}));
      set(filter, "divisor", n(1));
    }
    if (k.cls == kDisplacementMapFilter) {
      set(filter, "mapBitmap", source);
      set(filter, "componentX", n(1));
      set(filter, "componentY", n(4));
      set(filter, "scaleX", n(6));
      set(filter, "scaleY", n(-4));
      set(filter, "mode", str("color"));
      set(filter, "color", n(double(0x336699)));
      set(filter, "alpha", n(0.5));
    }
    for (SPOINT at : {SPOINT{0, 0}, SPOINT{17, 11}}) {
      SCOPED_TRACE(at.x);
      Atom target = make(kBitmapData, {double(kTW), double(kTH), 1, 0});
      ASSERT_EQ(raised([&] {
                  call(target, "applyFilter", {source, make(kRectangle, {0, 0, double(kW), double(kH)}),
                                               make(kPoint, {double(at.x), double(at.y)}), filter});
                }),
                0);
      auto* object = static_cast<api::BitmapFilterObject*>(static_cast<ScriptObject*>(atomPointer(filter)));
      CoreBitmapFilter* native = object->nativeFilter();
      ASSERT_NE(native, nullptr);
      // The fields run xmin, xmax, ymin, ymax, not in the order of script's Rectangle.
      const SRECT bounds{0, kW, 0, kH};
      SRECT out;
      ASSERT_TRUE(native->computeOutputRect(bounds, bounds, out, 1, {}));
      // The image is as large as the computed output, whose left and top may lie below 0. Pixel
      // (0, 0) of it stands for (out.xmin, out.ymin).
      auto direct = host.buffer(out.xmax - out.xmin, out.ymax - out.ymin);
      ASSERT_TRUE(native->apply(host, plain.get(), bounds, direct.get(),
                                SRECT{out.xmin, out.xmin + direct->width(), out.ymin, out.ymin + direct->height()},
                                bounds, {}));
      BitmapDataCore* t = static_cast<api::BitmapDataObject*>(static_cast<ScriptObject*>(atomPointer(target)))->core();
      int wrong = 0;
      for (int y = 0; y < kTH; ++y)
        for (int x = 0; x < kTW; ++x) {
          // Turns a target position into a source position. With the point at x = 17 and an output
          // starting at -5, target column 12 gives sx = -5 and so column 0 of the direct image.
          // Outside the output the target must still be 0, its fill.
          const int sx = x - at.x, sy = y - at.y;
          const bool inside = sx >= out.xmin && sx < out.xmax && sy >= out.ymin && sy < out.ymax;
          const uint32_t want = inside ? direct->pixel32(sx - out.xmin, sy - out.ymin) : 0;
          // The count goes up only for a differing pixel, and just the first three are printed, so
          // one broken filter does not flood the log.
          if (t->row(y)[x] != want && wrong++ < 3)
            ADD_FAILURE() << "at " << x << ", " << y << ": " << std::hex << t->row(y)[x] << " not " << want;
        }
      EXPECT_EQ(wrong, 0);
      // generateFilterRect: the output of the source rectangle's part inside
      // the bitmap.
      const SRECT part{0, 12, 3, kH};
      SRECT want;
      ASSERT_TRUE(native->computeOutputRect(bounds, part, want, 1, {}));
      expectRect(call(source, "generateFilterRect", {make(kRectangle, {-4, 3, 16, 40}), filter}), want.xmin,
                 want.ymin, want.xmax - want.xmin, want.ymax - want.ymin);
    }
  }
}

// Before a shader filter is applied it needs its shader's program: without
// a shader 2171, with byte code that gives no program 2004, with a program
// in the compiled form the native filter gets it.
TEST_F(FilterClassesTest, AShaderFilterPreparesItsProgram) {
  Atom sf = make(kShaderFilter);
  auto* filter = static_cast<api::BitmapFilterObject*>(static_cast<ScriptObject*>(atomPointer(sf)));
  // Asked directly on the native object, so the error comes from the preparation itself and not
  // from drawing with the filter.
  EXPECT_EQ(raised([&] { filter->prepare(); }), 2171);
  set(sf, "shader", construct(kShader, {bytes()}));
  EXPECT_EQ(raised([&] { filter->prepare(); }), 2004);
  set(sf, "shader", construct(kShader, {programBytes(shaderShiftProgram(1, 0))}));
  EXPECT_EQ(raised([&] { filter->prepare(); }), 0);
  EXPECT_NE(static_cast<CoreShaderFilter*>(filter->nativeFilter())->program(), nullptr);
  // Every other kind prepares to nothing.
  Atom blur = make(kBlurFilter);
  EXPECT_EQ(raised([&] { static_cast<api::BitmapFilterObject*>(static_cast<ScriptObject*>(atomPointer(blur)))->prepare(); }), 0);
}

TEST_F(FilterClassesTest, ShaderNatives) {
  Atom s = make(kShader);
  EXPECT_TRUE(atomIsNull(get(s, "data")));
  EXPECT_EQ(text(get(s, "precisionHint")), "full");
  set(s, "precisionHint", str("fast"));
  EXPECT_EQ(text(get(s, "precisionHint")), "fast");
  // The two known names are matched with their case. Null raises 2004 here, not the 2007 that
  // other setters give it, and the old hint stays in place.
  EXPECT_EQ(raised([&] { set(s, "precisionHint", str("FAST")); }), 2004);
  EXPECT_EQ(raised([&] { set(s, "precisionHint", kNullObjectAtom); }), 2004);
  EXPECT_EQ(text(get(s, "precisionHint")), "fast");
  // A text built at run time is the same name once interned.
  String* built = core()->concatStrings(core()->newStringUTF8("fu"), core()->newStringUTF8("ll"));
  // Stops the test if the joined string were interned already, since the assignment below would
  // then not show that the setter accepts one that is not.
  ASSERT_FALSE(built->isInterned());
  EXPECT_EQ(raised([&] { set(s, "precisionHint", built->toAtom()); }), 0);
  EXPECT_EQ(text(get(s, "precisionHint")), "full");

  set(s, "byteCode", bytes());
  Atom first = get(s, "data");
  ASSERT_FALSE(atomIsNull(first));
  set(s, "byteCode", bytes());
  // Each assignment of byte code makes a new data object, even when the bytes are just as empty as
  // before.
  EXPECT_NE(get(s, "data"), first);
  Atom second = get(s, "data");
  EXPECT_EQ(raised([&] { set(s, "byteCode", kNullObjectAtom); }), 2007);
  EXPECT_EQ(get(s, "data"), second);  // kept
  // The constructor takes null as "no byte code", although the byteCode setter has just refused it
  // with 2007.
  EXPECT_EQ(raised([&] { construct(kShader, {kNullObjectAtom}); }), 0);

  Atom in = make(kShaderInput);
  EXPECT_TRUE(atomIsNull(get(in, "input")));
  // An input accepts only certain classes. Null, a String and a Point raise the same 2004, and the
  // ByteArray below is taken and read back as the same object.
  EXPECT_EQ(raised([&] { set(in, "input", kNullObjectAtom); }), 2004);
  EXPECT_EQ(raised([&] { set(in, "input", str("pixels")); }), 2004);
  EXPECT_EQ(raised([&] { set(in, "input", make(kPoint)); }), 2004);
  Atom b = bytes();
  set(in, "input", b);
  EXPECT_EQ(get(in, "input"), b);
  set(in, "width", atomFromInt32(-7));
  // The width is stored as given; a negative one is not refused.
  EXPECT_EQ(num(in, "width"), -7.0);
  expectFields(in, {"channels", "index", "height"}, {0, 0, 0});
  Atom p = make(kShaderParameter);
  EXPECT_TRUE(atomIsNull(get(p, "value")));
  Atom v = array({1, 2});
  set(p, "value", v);
  EXPECT_EQ(get(p, "value"), v);
}

}  // namespace
}  // namespace tq

// --- the arithmetic members against Node --------------------------------------------

namespace tq {
namespace {

std::string hexOrNaN(double d) {
  // NaN is written as a word because its sign and payload may differ between the two engines. For
  // other values the 16 hex digits and the closing NUL fit in the buffer of 20.
  if (std::isnan(d)) return "NaN";
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
  return buf;
}

// Point, Rectangle, Matrix (concat, invert, point transforms) and Vector3D
// on seeded random operands with NaN, infinities, -0 and extremes, compared
// bit for bit with the same classes written in script and run by Node
// (testdata/geom_oracle.js). The trigonometric members are left out: math
// libraries may differ in their last bit.
TEST_F(GeomClassesTest, ArithmeticMembersMatchNode) {
  std::string node = testing::findNode();
  if (node.empty()) GTEST_SKIP() << "node is not on PATH";
  // The fixed seed makes a run ask the same questions again, so a reported mismatch can be
  // reproduced.
  std::mt19937_64 rng(81);
  const double specials[] = {0, -0.0, 1, -1, 0.5, 2, 3, 10, 1e308, -1e308, kInf, -kInf, kNaN, 5e-324, -5e-324, 1e-300};
  // Half the cases draw only from the smallest set of special values, so
  // signed zeros and infinities meet in every combination the formulas
  // have (a sum of two negative zeros, an infinity times zero).
  const double small[] = {0, -0.0, 1, -1, kInf, -kInf, kNaN};
  bool smallOnly = false;
  auto operand = [&] {
    if (smallOnly) return small[rng() % std::size(small)];
    // One case in four takes a special value, one takes 64 random bits as a double, and the other
    // two fall to the default, a number between -1000 and 1000.
    switch (rng() % 4) {
      case 0: return specials[rng() % std::size(specials)];
      case 1: return std::bit_cast<double>(rng());
      default: return std::uniform_real_distribution<double>(-1000, 1000)(rng);
    }
  };
  // The number is how many doubles an operation takes: a point and a length make 3 for "pnorm",
  // and two matrices of six make 12 for "mconcat".
  const struct {
    const char* op;
    int operands;
  } ops[] = {{"padd", 4},   {"psub", 4},    {"plen", 2},    {"pnorm", 3},   {"pinterp", 5}, {"runion", 8},
             {"rinter", 8}, {"rcontains", 6}, {"mconcat", 12}, {"minvert", 6}, {"mtp", 8},     {"mdtp", 8},
             {"vadd", 8},   {"vsub", 8},    {"vcross", 8},  {"vdot", 8},    {"vnorm", 4}};
  // Answers one question with the player's classes. The order of the numbers returned is the order
  // in which the Node script prints its own, so both sides have to change together.
  auto ours = [&](const std::string& op, const std::vector<double>& a) -> std::vector<double> {
    auto pt = [&](size_t i) { return make(kPoint, {a[i], a[i + 1]}); };
    auto rect = [&](size_t i) { return make(kRectangle, {a[i], a[i + 1], a[i + 2], a[i + 3]}); };
    auto mat = [&](size_t i) { return make(kMatrix, {a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5]}); };
    auto vec = [&](size_t i) { return make(kVector3D, {a[i], a[i + 1], a[i + 2], a[i + 3]}); };
    auto fields = [&](Atom o, std::vector<const char*> names) {
      std::vector<double> v;
      for (const char* name : names) v.push_back(num(o, name));
      return v;
    };
    const std::vector<const char*> xy{"x", "y"}, xywh{"x", "y", "width", "height"},
        m6{"a", "b", "c", "d", "tx", "ty"}, xyzw{"x", "y", "z", "w"};
    if (op == "padd") return fields(call(pt(0), "add", {pt(2)}), xy);
    if (op == "psub") return fields(call(pt(0), "subtract", {pt(2)}), xy);
    if (op == "plen") return {num(pt(0), "length")};
    if (op == "pnorm") {
      Atom p = pt(0);
      call(p, "normalize", {n(a[2])});
      return fields(p, xy);
    }
    if (op == "pinterp") return fields(call(cls(kPoint), "interpolate", {pt(0), pt(2), n(a[4])}), xy);
    if (op == "runion") return fields(call(rect(0), "union", {rect(4)}), xywh);
    if (op == "rinter") {
      Atom s = rect(0), t = rect(4);
      std::vector<double> v = fields(call(s, "intersection", {t}), xywh);
      // The truth value goes along as a fifth number, 1 or 0, so the two rectangle tests share one
      // question.
      v.push_back(atomToBoolean(call(s, "intersects", {t})) ? 1 : 0);
      return v;
    }
    if (op == "rcontains") return {atomToBoolean(call(rect(0), "contains", {n(a[4]), n(a[5])})) ? 1.0 : 0.0};
    if (op == "mconcat") {
      Atom m = mat(0);
      call(m, "concat", {mat(6)});
      return fields(m, m6);
    }
    if (op == "minvert") {
      Atom m = mat(0);
      call(m, "invert");
      return fields(m, m6);
    }
    if (op == "mtp") return fields(call(mat(0), "transformPoint", {pt(6)}), xy);
    if (op == "mdtp") return fields(call(mat(0), "deltaTransformPoint", {pt(6)}), xy);
    if (op == "vadd") return fields(call(vec(0), "add", {vec(4)}), xyzw);
    if (op == "vsub") return fields(call(vec(0), "subtract", {vec(4)}), xyzw);
    if (op == "vcross") return fields(call(vec(0), "crossProduct", {vec(4)}), xyzw);
    if (op == "vdot") return {atomToNumber(call(vec(0), "dotProduct", {vec(4)}))};
    // What is left is "vnorm", so a new entry in the table without a branch above would end up
    // here. The returned length goes first, then the four fields.
    Atom v = vec(0);
    double len = atomToNumber(call(v, "normalize"));
    std::vector<double> r{len};
    for (double d : fields(v, xyzw)) r.push_back(d);
    return r;
  };

  std::ostringstream questions;
  std::vector<std::string> expected;
  for (const auto& o : ops)
    for (int k = 0; k < 800; ++k) {
      // Every second question draws from the short list of zeros, ones, infinities and NaN. With
      // 17 operations of 800 questions each, that is 6,800 out of 13,600.
      smallOnly = k % 2 == 1;
      std::vector<double> a;
      for (int i = 0; i < o.operands; ++i) a.push_back(operand());
      questions << o.op;
      for (double d : a) {
        char buf[20];
        // Operands are written as their 64 bits in hex, so no decimal rounding comes between the
        // two engines and -0 and NaN get across.
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
        questions << ' ' << buf;
      }
      questions << '\n';
      std::string line;
      for (double d : ours(o.op, a)) line += (line.empty() ? "" : " ") + hexOrNaN(d);
      expected.push_back(std::string(o.op) + ": " + line);
    }
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path();
  // The process number keeps test runs going on at the same time from sharing their files.
  std::string stem = "tq_geom_oracle_" + std::to_string(::getpid());
  fs::path in = dir / (stem + ".in"), out = dir / (stem + ".out");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Node opens it.
  std::ofstream(in) << questions.str();
  fs::path script = fs::path(TQ_API_MOVIES_TESTDATA) / "geom_oracle.js";
  std::string command = "\"" + node + "\" \"" + script.string() + "\" \"" + in.string() + "\" \"" + out.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> answers;
  std::ifstream f(out);
  for (std::string line; std::getline(f, line);) answers.push_back(line);
  fs::remove(in);
  fs::remove(out);
  // Lines are paired by position below, so a different number of answers has to stop the test
  // first.
  ASSERT_EQ(answers.size(), expected.size());
  int mismatches = 0;
  for (size_t i = 0; i < answers.size(); ++i) {
    // The answers carry only the numbers, so the operation's name is taken from the expected line
    // and put in front before the two are compared.
    std::string op = expected[i].substr(0, expected[i].find(':'));
    if (op + ": " + answers[i] != expected[i] && ++mismatches <= 10)
      ADD_FAILURE() << "line " << i << " ours " << expected[i] << " node " << answers[i];
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tq

// --- Graphics on a recording sink ----------------------------------------------------

namespace tq {
namespace {

constexpr uint32_t kIDrawCommand = 23, kGraphicsBitmapFill = 88, kGraphicsShaderFill = 89,
                   kGraphicsTrianglePath = 90;
constexpr uint32_t kIGraphicsData = 19, kGraphicsSolidFill = 93, kGraphicsEndFill = 94, kGraphicsGradientFill = 95,
                   kGraphicsStroke = 96, kGraphicsPath = 97, kGraphics = 319;

// Every command of every Graphics object, one line each.
class RecordingSink : public GraphicsCommandSink {
 public:
  // Turns a command into its name and arguments, separated by spaces. Objects appear only as
  // "[object]", so the tests can tell null from not null but not one object from another.
  void command(GraphicsCommand command, const GraphicsArgument* args, int32_t count) override {
    std::string line = graphicsCommandName(command);
    for (int32_t i = 0; i < count; ++i) {
      const GraphicsArgument& a = args[i];
      line += ' ';
      if (a.kind == GraphicsArgument::kBoolean) line += a.number ? "true" : "false";
      else if (a.kind == GraphicsArgument::kNumber) line += number(a.number);
      else if (atomIsNull(a.value)) line += "null";
      else if (atomIsString(a.value)) line += utf8Text(static_cast<String*>(atomPointer(a.value)));
      else line += "[object]";
    }
    lines.push_back(line);
    // Called after the line is stored, so a test can change script objects in the middle of a
    // drawing and the command that triggered it is still recorded.
    if (onCommand) onCommand();
  }
  std::function<void()> onCommand;
  static std::string number(double d) {
    // NaN is spelled out because printf may write it with a sign. 17 digits are enough to tell any
    // two doubles apart, and short values such as 0.5 still print briefly.
    if (std::isnan(d)) return "NaN";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
  }
  std::vector<std::string> lines;
};

// The provider is a plain function without state of its own, so the current test's sink has to be
// reached through this global. SetUp fills it and TearDown clears it.
RecordingSink* recording = nullptr;
GraphicsCommandSink* recordingProvider(Toplevel*, ScriptObject*) { return recording; }

class GraphicsClassesTest : public FilterClassesTest {
 protected:
  void SetUp() override {
    FilterClassesTest::SetUp();
    recording = &sink_;
    setGraphicsSinkProvider(&recordingProvider);
  }
  void TearDown() override {
    // The provider goes first and the pointer after it, both before the base class takes the
    // player down, so no later command can ask for the sink of a finished test.
    setGraphicsSinkProvider(nullptr);
    recording = nullptr;
    FilterClassesTest::TearDown();
  }
  // A new Vector.<IGraphicsData> of the items (an item 0 stays null).
  Atom dataVector(RootedAtoms items) {
    auto* vectors = static_cast<VectorClass*>(top()->builtinClass(VectorClass::kClassNumber));
    Atom v = vectors->newVector(core()->apiClass(top(), kIGraphicsData), 0)->toAtom();
    // An item of 0 is not an atom to pass to script, so it is replaced by null. Pushing through
    // the script method also applies the vector's element type.
    for (Atom item : items) call(v, "push", {item ? item : kNullObjectAtom});
    return v;
  }
  // A new Vector.<Number> of the values.
  Atom numberVector(std::vector<double> values) {
    constexpr uint32_t kNumberClass = 5;
    auto* vectors = static_cast<VectorClass*>(top()->builtinClass(VectorClass::kClassNumber));
    ScriptObject* v = vectors->newVector(static_cast<ClassClosure*>(top()->builtinClass(kNumberClass)),
                                         uint32_t(values.size()));
    for (uint32_t i = 0; i < values.size(); ++i) v->setUintProperty(i, n(values[i]));
    return v->toAtom();
  }
  // Hands over the lines and leaves the list empty, so each expectation sees only the commands
  // since the last one.
  std::vector<std::string> take() { return std::exchange(sink_.lines, {}); }
  RecordingSink sink_;
};

TEST_F(GraphicsClassesTest, ShapesAndDataObjectsBecomeCommands) {
  Atom g = make(kGraphics);
  // A circle is drawn as a rounded rectangle: centre 10 less radius 5 gives the corner (5, 5), and
  // the diameter 10 serves as size and as corner size. An ellipse uses its own width and height
  // for the corners.
  call(g, "drawCircle", {n(10), n(10), n(5)});
  call(g, "drawEllipse", {n(1), n(2), n(3), n(4)});
  call(g, "lineStyle");
  EXPECT_EQ(take(), (std::vector<std::string>{"drawRoundRect 5 5 10 10 10 10", "drawRoundRect 1 2 3 4 3 4",
                                              "lineStyle NaN 0 1 false normal null null 3"}));

  Atom path = make(kGraphicsPath);
  call(path, "lineTo", {n(1), n(2)});
  Atom solid = make(kGraphicsSolidFill, {255, 0.5});
  call(g, "drawGraphicsData",
       {dataVector({solid, 0, path, make(kGraphicsEndFill)})});
  // Four items give three commands: the null in the second place is passed over without ending the
  // drawing.
  EXPECT_EQ(take(), (std::vector<std::string>{"beginFill 255 0.5", "drawPath [object] [object] evenOdd", "endFill"}));
  call(g, "drawGraphicsData", {kNullObjectAtom});
  call(g, "drawGraphicsData", {dataVector({})});
  EXPECT_TRUE(take().empty());

  // Strokes: a solid fill styles the line, a gradient adds its line
  // gradient, an end fill leaves the style alone, no fill turns lines off.
  auto stroke = [&](Atom fill) {
    return construct(kGraphicsStroke, {n(2), kTrueAtom, str("none"), str("round"), str("miter"), n(4), fill});
  };
  Atom gradient = construct(kGraphicsGradientFill, {str("radial")});
  call(g, "drawGraphicsData",
       {dataVector({stroke(solid), stroke(gradient), stroke(make(kGraphicsEndFill)), stroke(kNullObjectAtom),
                    make(kGraphicsStroke)})});
  // Five strokes give five lines, but not one each: the gradient takes two, the end fill none, and
  // both the null fill and the stroke made without arguments give the style of NaN width.
  EXPECT_EQ(take(), (std::vector<std::string>{
                        "lineStyle 2 255 0.5 true none round miter 4",
                        "lineStyle 2 0 1 true none round miter 4",
                        "lineGradientStyle radial null null null null pad rgb 0",
                        "lineStyle NaN 0 1 false normal null null 3",
                        "lineStyle NaN 0 1 false normal null null 3",
                    }));
  // Bitmap and shader fills begin their fills and style lines after a
  // plain line style; a triangle path draws triangles.
  Atom m = make(kMatrix);
  Atom bitmapFill = construct(kGraphicsBitmapFill, {kNullObjectAtom, m, kFalseAtom, kTrueAtom});
  Atom shaderFill = construct(kGraphicsShaderFill, {kNullObjectAtom, m});
  Atom triangles = make(kGraphicsTrianglePath);
  call(g, "drawGraphicsData",
       {dataVector({make(kGraphicsBitmapFill), bitmapFill, shaderFill, triangles, stroke(bitmapFill),
                    stroke(shaderFill)})});
  // The first bitmap fill shows the defaults, repeat true and smooth false, and the second the
  // reverse. The line styles before a bitmap or shader line use colour 0 and alpha 1.
  EXPECT_EQ(take(), (std::vector<std::string>{
                        "beginBitmapFill null null true false",
                        "beginBitmapFill null [object] false true",
                        "beginShaderFill null [object]",
                        "drawTriangles null null null none",
                        "lineStyle 2 0 1 true none round miter 4",
                        "lineBitmapStyle null [object] false true",
                        "lineStyle 2 0 1 true none round miter 4",
                        "lineShaderStyle null [object]",
                    }));
  // The length is read again after every element: a vector cut by the
  // first command ends the drawing there.
  Atom cut = dataVector({solid, solid, make(kGraphicsEndFill)});
  // Runs after the first beginFill is recorded. Cutting the vector to one element there means that
  // the second fill and the end fill are never reached.
  sink_.onCommand = [&] { static_cast<ScriptObject*>(atomPointer(cut))->setLengthProperty(1); };
  call(g, "drawGraphicsData", {cut});
  // Removed at once, because the hook would otherwise run for the drawing that follows too.
  sink_.onCommand = nullptr;
  EXPECT_EQ(take(), (std::vector<std::string>{"beginFill 255 0.5"}));
  // The length is read again after every element, and a million entries,
  // mostly null, are one linear pass.
  auto* vectors = static_cast<VectorClass*>(top()->builtinClass(VectorClass::kClassNumber));
  ScriptObject* big = vectors->newVector(core()->apiClass(top(), kIGraphicsData), 1000000);
  big->setUintProperty(0, solid);
  big->setUintProperty(999999, make(kGraphicsEndFill));
  call(g, "drawGraphicsData", {big->toAtom()});
  EXPECT_EQ(take(), (std::vector<std::string>{"beginFill 255 0.5", "endFill"}));
}

TEST_F(GraphicsClassesTest, DataClassesValidateAndBuildPaths) {
  Atom path = make(kGraphicsPath);
  EXPECT_TRUE(atomIsNull(get(path, "commands")));
  call(path, "lineTo", {n(1), n(2)});
  call(path, "wideLineTo", {n(3), n(4)});
  call(path, "cubicCurveTo", {n(1), n(2), n(3), n(4), n(5), n(6)});
  // The command numbers are 2 for lineTo, 5 for wideLineTo and 6 for cubicCurveTo. The wide form
  // puts 0, 0 in front of its point so that it takes four numbers; the data is therefore 2 + 4 + 6
  // long.
  EXPECT_EQ(numbers(get(path, "commands")), (std::vector<double>{2, 5, 6}));
  EXPECT_EQ(numbers(get(path, "data")), (std::vector<double>{1, 2, 0, 0, 3, 4, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(raised([&] { set(path, "winding", str("odd")); }), 2008);
  EXPECT_EQ(text(get(path, "winding")), "evenOdd");
  set(path, "winding", str("nonZero"));
  EXPECT_EQ(text(get(path, "winding")), "nonZero");

  // An error of 0 marks a value that must be accepted and stored. A row whose value is null must
  // carry an error, since the check below builds a string from the value when there is none.
  const struct {
    uint32_t cls;
    const char* property;
    const char* value;  // nullptr: null
    int32_t error;
  } cases[] = {{kGraphicsStroke, "caps", "butt", 2008},          {kGraphicsStroke, "caps", "square", 0},
               {kGraphicsStroke, "joints", "Round", 2008},       {kGraphicsStroke, "joints", "bevel", 0},
               {kGraphicsStroke, "scaleMode", nullptr, 2008},    {kGraphicsStroke, "scaleMode", "vertical", 0},
               {kGraphicsGradientFill, "spreadMethod", "none", 0}, {kGraphicsGradientFill, "spreadMethod", "NONE", 2008},
               {kGraphicsGradientFill, "type", "conic", 2008},   {kGraphicsGradientFill, "interpolationMethod", "linearRGB", 0},
               {kGraphicsTrianglePath, "culling", "positive", 0}, {kGraphicsTrianglePath, "culling", "front", 2008},
               {kGraphicsTrianglePath, "culling", nullptr, 2008}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.property) + " " + (c.value ? c.value : "null"));
    Atom o = make(c.cls);
    std::string before = text(get(o, c.property));
    EXPECT_EQ(raised([&] { set(o, c.property, c.value ? str(c.value) : kNullObjectAtom); }), c.error);
    // After an error the property has to read as it did before the assignment, and otherwise as
    // the new name.
    EXPECT_EQ(text(get(o, c.property)), c.error ? before : std::string(c.value));
  }
  // Constructors store first and check after, in their order.
  EXPECT_EQ(raised([&] { construct(kGraphicsStroke, {n(1), kFalseAtom, str("normal"), str("butt")}); }), 2008);
  EXPECT_EQ(raised([&] { construct(kGraphicsStroke, {n(1), kFalseAtom, kNullObjectAtom, str("butt")}); }), 2008);
  // A Point where a Matrix belongs fails as a conversion, 1034, not as an unknown name.
  EXPECT_EQ(raised([&] { construct(kGraphicsGradientFill, {str("linear"), kNullObjectAtom, kNullObjectAtom,
                                                             kNullObjectAtom, make(kPoint)}); }),
            1034);
  EXPECT_EQ(raised([&] { construct(kGraphicsPath, {kNullObjectAtom, kNullObjectAtom, str("x")}); }), 2008);
  // The spread method converted to a String: null stays null and fails.
  EXPECT_EQ(raised([&] { construct(kGraphicsGradientFill, {str("linear"), kNullObjectAtom, kNullObjectAtom,
                                                             kNullObjectAtom, make(kMatrix), kNullObjectAtom}); }),
            2008);
  EXPECT_EQ(raised([&] { construct(kGraphicsGradientFill, {str("linear"), kNullObjectAtom, kNullObjectAtom,
                                                             kNullObjectAtom, kNullObjectAtom, n(5)}); }),
            2008);
  // The triangle path stores all four fields, then checks the culling.
  Atom vertices = numberVector({1, 2, 3});
  // The three vertices do not even make whole pairs, yet the only complaint is about the culling
  // name: the constructor does not judge the numbers.
  EXPECT_EQ(raised([&] { construct(kGraphicsTrianglePath, {vertices, kNullObjectAtom, kNullObjectAtom, str("both")}); }),
            2008);
  Atom tp = construct(kGraphicsTrianglePath, {vertices, kNullObjectAtom, kNullObjectAtom, str("negative")});
  EXPECT_EQ(get(tp, "vertices"), vertices);
  EXPECT_EQ(text(get(tp, "culling")), "negative");
  Atom bf = make(kGraphicsBitmapFill);
  EXPECT_EQ(get(bf, "repeat"), kTrueAtom);
  EXPECT_EQ(get(bf, "smooth"), kFalseAtom);
  EXPECT_TRUE(atomIsNull(get(make(kGraphicsShaderFill), "matrix")));
  // The interface no class implements is declared.
  EXPECT_FALSE(atomIsNull(cls(kIDrawCommand)));
  Atom solid = make(kGraphicsSolidFill);
  expectFields(solid, {"color", "alpha"}, {0, 1});
  // The thickness of a stroke made without arguments is not 0, which fits the NaN width that such
  // a stroke draws with.
  EXPECT_NE(text(get(make(kGraphicsStroke), "thickness")), "0");
}

}  // namespace
}  // namespace tq

// --- every API type resolved --------------------------------------------------------

namespace tq {
namespace {

// Runs in release builds too: every link cell of the API library is filled
// once all its types are resolved, and the laid-out classes' fields sit
// where their structs say (the link hook aborts when they do not; the
// cells are compared here as well).
TEST_F(GeomClassesTest, ResolvingEveryApiTypeFillsEveryCell) {
  auto* pool = static_cast<ConstantPool*>(core()->apiPool());
  // Prepares the instances, the classes and the scripts of the whole pool. Leaving one list out
  // would leave the link cells that depend on it unfilled, and the count below would not be 0.
  for (auto* list : {&pool->instanceTraits, &pool->classTraits, &pool->scriptTraits})
    for (uint32_t i = 0; i < list->size(); ++i) prepareTraits(top(), (*list)[i]);
  EXPECT_EQ(pc::unfilledCells(&api_library::record()), 0u);
  namespace g = api::glint_geom::link;
  EXPECT_EQ(g::glint_geom_Point[g::glint_geom_Point_at::L_x].load(), api::layout::kPointX);
  EXPECT_EQ(g::glint_geom_Point[g::glint_geom_Point_at::L_y].load(), api::layout::kPointY);
  // For these larger classes one field that comes late is compared. A field added or resized in
  // front of it would move its offset away from the one in the struct.
  EXPECT_EQ(g::glint_geom_Rectangle[g::glint_geom_Rectangle_at::L_height].load(), api::layout::kRectangleHeight);
  EXPECT_EQ(g::glint_geom_Matrix[g::glint_geom_Matrix_at::L_ty].load(), api::layout::kMatrixTy);
  EXPECT_EQ(g::glint_geom_Vector3D[g::glint_geom_Vector3D_at::L_w].load(), api::layout::kVector3DW);
  EXPECT_EQ(g::glint_geom_ColorTransform[g::glint_geom_ColorTransform_at::L_alphaOffset].load(),
            api::layout::kColorTransformAlphaOffset);
}


// --- the 3D classes -------------------------------------------------------------------

class Matrix3DClassesTest : public GeomClassesTest {
 protected:
  Atom numbers(std::vector<double> values) {
    VectorInstanceBase* v = newVectorOf(top(), top()->builtinClass(builtin_classes::kNumber), 0);
    // The vector starts at length 0 and each write lands exactly at its end, so it grows by one at
    // a time.
    for (uint32_t i = 0; i < values.size(); ++i) v->setUintProperty(i, n(values[i]));
    return v->toAtom();
  }
  std::vector<double> values(Atom vector) {
    auto* v = static_cast<VectorInstanceBase*>(atomPointer(vector));
    std::vector<double> out;
    for (uint32_t i = 0; i < v->length(); ++i) out.push_back(atomToNumber(v->getUintProperty(i)));
    return out;
  }
  Atom matrix(std::vector<double> raw) {
    Atom argv[] = {kNullObjectAtom, numbers(std::move(raw))};
    return core()->apiClass(top(), kMatrix3D)->construct(1, argv);
  }
  Atom str(const char* s) { return core()->newStringLatin1(s)->toAtom(); }
  static ScriptObject* obj(Atom a) { return static_cast<ScriptObject*>(atomPointer(a)); }
  static void shorten(Atom vector, uint32_t length) {
    static_cast<VectorInstanceBase*>(atomPointer(vector))->setLength(length);
  }
  void expectRaw(Atom m, const std::vector<double>& expect, double tolerance) {
    std::vector<double> got = values(get(m, "rawData"));
    ASSERT_EQ(got.size(), 16u);
    // A tolerance of 0 makes this an exact comparison; a larger one is passed where rotations or
    // inversions round.
    for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(got[i], expect[i], tolerance) << "element " << i;
  }
  static std::vector<double> identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
};

TEST_F(Matrix3DClassesTest, ConstructionRawDataAndCopies) {
  std::vector<double> raw(16);
  // Halves are exact in a 32-bit float, so each element can be told from its neighbours and still
  // be compared exactly after being stored.
  for (int i = 0; i < 16; ++i) raw[size_t(i)] = i + 0.5;
  expectRaw(matrix(raw), raw, 0);
  // Any length but 16 gives the identity; a value is stored as a float.
  for (size_t len : {15u, 17u}) expectRaw(matrix(std::vector<double>(len, 2.0)), identity(), 0);
  Atom m = make(kMatrix3D);
  expectRaw(m, identity(), 0);
  set(m, "rawData", numbers({0.1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  // The element is stored as a float and read back as a double, so 0.1 returns as the float
  // nearest to it.
  EXPECT_EQ(values(get(m, "rawData"))[0], double(0.1f));
  set(m, "rawData", numbers({1, 2}));  // ignored
  EXPECT_EQ(values(get(m, "rawData"))[0], double(0.1f));
  // A free-standing matrix takes a singular one.
  set(m, "rawData", numbers(std::vector<double>(16, 0.0)));
  EXPECT_EQ(num(m, "determinant"), 0.0);

  // Rows and columns: row r is elements r, r + 4, r + 8, r + 12.
  Atom src = matrix(raw);
  Atom v = make(kVector3D);
  call(src, "copyRowTo", {n(1), v});
  expectFields(v, {"x", "y", "z", "w"}, {1.5, 5.5, 9.5, 13.5});
  call(src, "copyColumnTo", {n(1), v});
  // Column 1 is elements 4 to 7, next to each other, while the row read above steps by four.
  expectFields(v, {"x", "y", "z", "w"}, {4.5, 5.5, 6.5, 7.5});
  call(m, "identity");
  call(m, "copyRowFrom", {n(3), make(kVector3D, {7, 8, 9, 10})});
  // Row 3 is elements 3, 7, 11 and 15, so the vector's y of 8 lands at element 7.
  EXPECT_EQ(values(get(m, "rawData"))[7], 8.0);

  // Raw copies at an index, transposed or not.
  Atom out = numbers({});
  call(src, "copyRawDataTo", {out, n(3)});
  std::vector<double> o = values(out);
  // Writing 16 elements from index 3 makes the empty vector 19 long, with the first element at 3
  // and the last at 18.
  ASSERT_EQ(o.size(), 19u);
  EXPECT_EQ(o[3], 0.5);
  EXPECT_EQ(o[18], 15.5);
  call(src, "copyRawDataTo", {out, n(0), kTrueAtom});
  // Transposed, place 1 takes element 4, which is 4.5. Copying the same 16 places back with the
  // flag set undoes the swap, so m becomes the original.
  EXPECT_EQ(values(out)[1], 4.5);
  call(m, "copyRawDataFrom", {out, n(0), kTrueAtom});
  expectRaw(m, raw, 0);
  Atom copy = call(src, "clone");
  expectRaw(copy, raw, 0);
  call(copy, "identity");
  expectRaw(src, raw, 0);  // the clone is its own
}

TEST_F(Matrix3DClassesTest, ArithmeticAndTransforms) {
  Atom m = make(kMatrix3D);
  call(m, "appendTranslation", {n(10), n(0), n(0)});
  expectFields(get(m, "position"), {"x", "y", "z", "w"}, {10, 0, 0, 0});
  call(m, "appendScale", {n(2), n(3), n(4)});
  // The determinant of a pure scale is the product of its factors, 2 * 3 * 4, and the translation
  // does not enter into it.
  EXPECT_EQ(num(m, "determinant"), 24.0);
  // The translation was scaled too: the scale acts after it.
  expectFields(get(m, "position"), {"x", "y", "z", "w"}, {20, 0, 0, 0});
  call(m, "prependTranslation", {n(1), n(1), n(1)});
  // The prepended step acts first: the origin moves to (1, 1, 1), then by 10 to (11, 1, 1), and is
  // then scaled to (22, 3, 4). The delta form below leaves both translations out.
  expectFields(call(m, "transformVector", {make(kVector3D, {0, 0, 0})}), {"x", "y", "z", "w"}, {22, 3, 4, 1});
  expectFields(call(m, "deltaTransformVector", {make(kVector3D, {1, 1, 1})}), {"x", "y", "z", "w"}, {2, 3, 4, 0});
  Atom inv = call(m, "clone");
  EXPECT_TRUE(atomToBoolean(call(inv, "invert")));
  // The inverse followed by the matrix itself must come back to the identity; the tolerance allows
  // for the rounding of floats.
  call(inv, "append", {m});
  expectRaw(inv, identity(), 1e-6);
  Atom flat = make(kMatrix3D);
  call(flat, "appendScale", {n(1), n(1e-30), n(1)});
  set(flat, "rawData", numbers({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  // Element 5 is 0, so y is lost and the matrix cannot be inverted. invert reports that by
  // returning false, without an error.
  EXPECT_FALSE(atomToBoolean(call(flat, "invert")));

  // Rotation about Z by 90 degrees around the pivot (10, 0, 0).
  Atom r = make(kMatrix3D);
  // The point (20, 0, 0) is 10 to the right of the pivot; a quarter turn puts it 10 above, at (10,
  // 10, 0). Without the pivot it would end at (0, 20, 0).
  call(r, "appendRotation", {n(90), get(cls(kVector3D), "Z_AXIS"), make(kVector3D, {10, 0, 0})});
  Atom p = call(r, "transformVector", {make(kVector3D, {20, 0, 0})});
  EXPECT_NEAR(num(p, "x"), 10, 1e-5);
  EXPECT_NEAR(num(p, "y"), 10, 1e-5);
  // An axis that is not unit length is normalised first.
  Atom r2 = make(kMatrix3D);
  call(r2, "prependRotation", {n(90), make(kVector3D, {0, 0, 5})});
  EXPECT_NEAR(num(call(r2, "transformVector", {make(kVector3D, {1, 0, 0})}), "y"), 1, 1e-6);

  // transformVectors: 7 numbers are two points; the seventh output stays.
  Atom t = make(kMatrix3D);
  call(t, "appendTranslation", {n(1), n(2), n(3)});
  Atom out = numbers({9, 9, 9, 9, 9, 9, 9});
  call(t, "transformVectors", {numbers({0, 0, 0, 1, 1, 1, 5}), out});
  // Points are taken three numbers at a time, so the lone 5 at the end is ignored and the last 9
  // is not written. An empty output grows to the 6 numbers needed and no further.
  EXPECT_EQ(values(out), (std::vector<double>{1, 2, 3, 2, 3, 4, 9}));
  Atom empty = numbers({});
  call(t, "transformVectors", {numbers({0, 0, 0, 1, 1, 1, 5}), empty});
  EXPECT_EQ(values(empty).size(), 6u);

  // Interpolation halfway between two translations, percent clamped.
  Atom a = make(kMatrix3D), b = make(kMatrix3D);
  call(b, "appendTranslation", {n(100), n(0), n(0)});
  expectFields(get(call(cls(kMatrix3D), "interpolate", {a, b, n(0.5)}), "position"), {"x"}, {50});
  call(a, "interpolateTo", {b, n(7)});
  // A factor of 7 is treated as 1, so a lands exactly on b's 100 instead of going beyond it.
  expectFields(get(a, "position"), {"x"}, {100});
}

TEST_F(Matrix3DClassesTest, DecomposeAndRecompose) {
  Atom m = make(kMatrix3D);
  call(m, "appendScale", {n(2), n(3), n(4)});
  call(m, "appendRotation", {n(30), get(cls(kVector3D), "X_AXIS")});
  call(m, "appendRotation", {n(-50), get(cls(kVector3D), "Y_AXIS")});
  call(m, "appendRotation", {n(70), get(cls(kVector3D), "Z_AXIS")});
  call(m, "appendTranslation", {n(5), n(6), n(7)});
  std::vector<double> raw = values(get(m, "rawData"));
  for (const char* style : {"eulerAngles", "axisAngle", "quaternion"}) {
    SCOPED_TRACE(style);
    // The parts are three vectors in a fixed order: translation at 0, rotation at 1 and scale at
    // 2. Only the meaning of the rotation changes with the style, so recompose has to be given the
    // same one.
    Atom parts = call(m, "decompose", {str(style)});
    expectFields(obj(parts)->getUintProperty(0), {"x", "y", "z"}, {5, 6, 7});
    Atom scale = obj(parts)->getUintProperty(2);
    EXPECT_NEAR(num(scale, "x"), 2, 1e-5);
    EXPECT_NEAR(num(scale, "z"), 4, 1e-5);
    Atom back = make(kMatrix3D);
    EXPECT_TRUE(atomToBoolean(call(back, "recompose", {parts, str(style)})));
    // Compared with the matrix as a whole, since the test is that each style can be put together
    // again, not which numbers it uses for the rotation.
    expectRaw(back, raw, 1e-5);
  }
  // Euler angles come back in radians.
  Atom euler = obj(call(m, "decompose"))->getUintProperty(1);
  EXPECT_NEAR(num(euler, "x"), 30 * std::acos(-1.0) / 180, 1e-5);

  // An axis (0, 0, 2) with angle pi/2 turns x into y; a zero scale is taken.
  Atom parts = call(make(kMatrix3D), "decompose", {str("axisAngle")});
  ScriptObject* list = obj(parts);
  set(list->getUintProperty(1), "z", n(2));
  set(list->getUintProperty(1), "w", n(std::acos(-1.0) / 2));
  Atom r = make(kMatrix3D);
  EXPECT_TRUE(atomToBoolean(call(r, "recompose", {parts, str("axisAngle")})));
  EXPECT_NEAR(num(call(r, "transformVector", {make(kVector3D, {1, 0, 0})}), "y"), 1, 1e-6);
  set(list->getUintProperty(2), "x", n(0));
  EXPECT_TRUE(atomToBoolean(call(r, "recompose", {parts, str("axisAngle")})));
  EXPECT_EQ(num(r, "determinant"), 0.0);

  // Output vectors are filled in place; fewer than three components fail.
  Atom into = call(make(kMatrix3D), "decompose");
  call(m, "decomposeToOutput", {str("eulerAngles"), into});
  expectFields(obj(into)->getUintProperty(0), {"x"}, {5});
  Atom two = call(make(kMatrix3D), "decompose");
  shorten(two, 2);
  // Here a list that is too short only makes recompose return false; the same list given to
  // decomposeToOutput raises 1508.
  EXPECT_FALSE(atomToBoolean(call(r, "recompose", {two})));
  // A singular matrix still reports three vectors.
  Atom zero = matrix(std::vector<double>(16, 0.0));
  EXPECT_EQ(static_cast<VectorInstanceBase*>(atomPointer(call(zero, "decompose")))->length(), 3u);
}

// Every error the natives raise, each before anything changes.
TEST_F(Matrix3DClassesTest, Errors) {
  Atom m = make(kMatrix3D);
  Atom two = call(make(kMatrix3D), "decompose");
  shorten(two, 2);
  // An identity has the quaternion (0, 0, 0, 1), so setting w to 1.1 makes its length 1.1, which
  // is too far from 1 to be taken.
  Atom parts = call(make(kMatrix3D), "decompose", {str("quaternion")});
  set(obj(parts)->getUintProperty(1), "w", n(1.1));
  // Each case belongs to the error at the same place in the list below, so a case added or moved
  // here has to be added or moved there too.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"appendScale 1, 0, 1", [&] { call(m, "appendScale", {n(1), n(0), n(1)}); }},
      {"prependScale 0, 1, 1", [&] { call(m, "prependScale", {n(0), n(1), n(1)}); }},
      {"decompose bogus", [&] { call(m, "decompose", {str("bogus")}); }},
      {"decompose null", [&] { call(m, "decompose", {kNullObjectAtom}); }},
      {"output length 2", [&] { call(m, "decomposeToOutput", {str("eulerAngles"), two}); }},
      {"quaternion of length 1.1", [&] { call(m, "recompose", {parts, str("quaternion")}); }},
      {"row 4", [&] { call(m, "copyRowTo", {n(4), make(kVector3D)}); }},
      {"column 4 from", [&] { call(m, "copyColumnFrom", {n(4), make(kVector3D)}); }},
      {"raw data 20 at 5", [&] { call(m, "copyRawDataFrom", {numbers(std::vector<double>(20, 1)), n(5)}); }},
      {"raw data to index past 0xFFFFFFF", [&] { call(m, "copyRawDataTo", {numbers({}), n(2147483647)}); }},
      {"null axis", [&] { call(m, "appendRotation", {n(10), kNullObjectAtom}); }},
      {"null lhs", [&] { call(m, "append", {kNullObjectAtom}); }},
      {"null vector", [&] { call(m, "transformVector", {kNullObjectAtom}); }},
  };
  const int32_t expect[] = {2183, 2183, 2187, 2007, 1508, 2004, 2004, 2004, 2004, 2004, 2007, 2007, 2007};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(raised(cases[i].second), expect[i]);
    // One matrix serves the whole list. Checking it after each case shows partial writes where
    // they happen and keeps one case from affecting the next.
    expectRaw(m, identity(), 0);  // nothing changed
  }
  // A far index is refused as a range error before the vector grows to it.
  Atom out = numbers({});
  // This index is still below 0xFFFFFFF, the limit named in the case above, so it is refused as a
  // range error and not with 2004.
  EXPECT_EQ(raised([&] { call(m, "copyRawDataTo", {out, n(0xFFFFFF0)}); }), 1125);
  EXPECT_EQ(values(out).size(), 0u);
}

TEST_F(Matrix3DClassesTest, PerspectiveProjectionAndUtils3D) {
  Atom pp = make(kPerspectiveProjection);
  EXPECT_NEAR(num(pp, "fieldOfView"), 55, 1e-9);
  // The focal length is half the frame over the tangent of half the field: 250 / tan(27.5 degrees)
  // is about 480.25.
  EXPECT_NEAR(num(pp, "focalLength"), 480.25, 0.01);
  expectPoint(get(pp, "projectionCenter"), 250, 250);
  // 250 pixels on a 500-pixel frame is a right angle.
  set(pp, "focalLength", n(250));
  EXPECT_NEAR(num(pp, "fieldOfView"), 90, 1e-4);
  EXPECT_NEAR(num(pp, "focalLength"), 250, 1e-3);
  // The field of view must lie strictly between 0 and 180 degrees. NaN is refused like the ends of
  // the range, and after the whole series of bad values the angle is still 90.
  for (double bad : {0.0, 180.0, -1.0, kNaN}) EXPECT_EQ(raised([&] { set(pp, "fieldOfView", n(bad)); }), 2182) << bad;
  for (double bad : {0.0, -5.0, kNaN, kInf}) EXPECT_EQ(raised([&] { set(pp, "focalLength", n(bad)); }), 2186) << bad;
  EXPECT_NEAR(num(pp, "fieldOfView"), 90, 1e-4);
  set(pp, "projectionCenter", make(kPoint, {100, 50}));
  expectPoint(get(pp, "projectionCenter"), 100, 50);
  EXPECT_EQ(raised([&] { set(pp, "projectionCenter", kNullObjectAtom); }), 2007);
  // The perspective in pixels: element 0 is the cotangent of half the field.
  Atom pm = call(pp, "toMatrix3D");
  std::vector<double> raw = values(get(pm, "rawData"));
  EXPECT_NEAR(raw[0], 250, 1e-3);
  // Elements 11 and 15 of 1 and 0 make w equal to the z of the point, so the later division by w
  // shrinks things with depth.
  EXPECT_EQ(raw[11], 1.0);
  EXPECT_EQ(raw[15], 0.0);

  // projectVector divides by w; projectVectors also writes 1 / w.
  Atom proj = make(kMatrix3D);
  set(proj, "rawData", numbers({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.5, 0, 0, 0, 1}));
  Atom u3 = cls(kUtils3D);
  // Element 11 adds half of z to w: for z = 2 that is 1 + 1 = 2, so (4, 6, 2) becomes (2, 3, 1),
  // and w is returned as it was before the division.
  expectFields(call(u3, "projectVector", {proj, make(kVector3D, {4, 6, 2})}), {"x", "y", "z", "w"}, {2, 3, 1, 2});
  Atom projected = numbers({});
  Atom uvts = numbers({0.25, 0.75, 0, 0.5, 0.5, 0});
  call(u3, "projectVectors", {proj, numbers({4, 6, 2, 2, 2, 6}), projected, uvts});
  EXPECT_EQ(values(projected), (std::vector<double>{2, 3, 0.5, 0.5}));
  // The second point has z = 6 and so w = 4. Only the third number of each group is overwritten,
  // with 1 / 2 and 1 / 4; the texture coordinates before it stay.
  EXPECT_EQ(values(uvts), (std::vector<double>{0.25, 0.75, 0.5, 0.5, 0.5, 0.25}));
  EXPECT_EQ(raised([&] { call(u3, "projectVector", {kNullObjectAtom, make(kVector3D)}); }), 2007);

  // pointAt from the origin towards +x, then pointTowards all the way.
  Atom look = make(kMatrix3D);
  call(look, "appendTranslation", {n(0), n(0), n(-100)});
  call(look, "pointAt", {make(kVector3D, {0, 0, -100})});  // at the eye: unchanged
  // A target at the matrix's own position gives no direction, so the matrix has to come through
  // without being turned or flattened.
  EXPECT_EQ(num(look, "determinant"), 1.0);
  call(look, "pointAt", {make(kVector3D, {100, 0, -100})});
  Atom at = call(look, "deltaTransformVector", {get(cls(kVector3D), "Y_AXIS")});
  EXPECT_NEAR(num(at, "x"), 1, 1e-5);  // `at` (0, 1, 0) now points at the target
  // A share of 1 turns the whole way in one call, so the result can be checked like the one from
  // pointAt.
  Atom towards = call(u3, "pointTowards", {n(1), make(kMatrix3D), make(kVector3D, {100, 0, 0})});
  EXPECT_NEAR(num(call(towards, "deltaTransformVector", {get(cls(kVector3D), "Y_AXIS")}), "x"), 1, 1e-5);
}
}  // namespace
}  // namespace tq
