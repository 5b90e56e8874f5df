// The check layer: each check passing and failing, with the class, number
// and message texts it raises; the code context lookups with and without
// running code; the conversions' arguments; the security violations.
#include "player/script/native_checks.h"

#include <functional>

#include "geometry/geometry.h"
#include "player/script/test_support.h"
#include "render/pixels/color_transform.h"
#include "vm/core/model/class_closure.h"

namespace tq {
namespace {

// Exercises the argument checks, code context lookups, value conversions and security violations
// against a live test player. The error tests are tables of cases: each runs through the fixture's
// raised(), which hands back the class name, number and message of a script error for comparison.
// A Running object supplies the code context that the lookups need, so it has to stay in scope for
// as long as a test relies on running code. Passing cases are listed beside failing ones to pin
// down where each check draws its line.
class NativeChecksTest : public testing::NativeTest {};

// The row with the null name closes the table. "High" and the value 9 below match no row, so they
// show a search running to the end and failing.
constexpr EnumEntry kQualities[] = {{"low", 1}, {"medium", 2}, {"high", 3}, {nullptr, 0}};
// Constant strings 246 and 247 are "opaque" and "normal".
constexpr EnumConstantEntry kFirstBlends[] = {{246, 10}, {247, 11}, {0, 0}};

TEST_F(NativeChecksTest, EachCheckPassesOrRaisesItsErrorWithItsTexts) {
  Running running(this, contextFor("http://www.example.org/m.qpv"));
  // This is the Array class object, not an array. It serves as the near miss that readNumberArray
  // has to refuse.
  Atom array = top()->builtinClass(builtin_classes::kArray)->toAtom();
  Atom argv[1] = {kNullObjectAtom};
  // Built with no arguments, so the array is empty. Reading three numbers from it must still pass,
  // because missing elements are not an error.
  Atom anArray = top()->builtinClass(builtin_classes::kArray)->construct(0, argv);
  float floats[3];
  struct Case {
    const char* what;
    std::function<void()> check;
    const char* name;  // null: passes
    int32_t id;
    const char* message;
  };
  // The expected messages leave out the "Error #" prefix, which the loop adds from the id. The
  // enum cases show that matching is case-sensitive and that a null text is a TypeError 2007, not
  // an unmatched value 2008.
  const Case cases[] = {
      {"non-null", [&] { throwIfNull(top(), this, "p"); }, nullptr, 0, ""},
      {"null", [&] { throwIfNull(top(), nullptr, "target"); }, "TypeError", 2007, "Parameter target must be non-null."},
      {"zero", [&] { throwIfNegative(top(), 0, "n"); }, nullptr, 0, ""},
      {"negative", [&] { throwIfNegative(top(), -1, "count"); }, "RangeError", 2027,
       "Parameter count must be a non-negative number; got -1."},
      {"enough", [&] { throwIfTooFewArguments(top(), 1, 1); }, nullptr, 0, ""},
      {"too few", [&] { throwIfTooFewArguments(top(), 0, 1); }, "ArgumentError", 2001,
       "Too few arguments were specified; got 0, 1 expected."},
      {"enum", [&] { EXPECT_EQ(checkEnumArgument(top(), kQualities, "quality", str("high")), 3); }, nullptr, 0, ""},
      {"enum case", [&] { checkEnumArgument(top(), kQualities, "quality", str("High")); }, "ArgumentError", 2008,
       "Parameter quality must be one of the accepted values."},
      {"enum null", [&] { checkEnumArgument(top(), kQualities, "quality", nullptr); }, "TypeError", 2007,
       "Parameter quality must be non-null."},
      {"constant enum", [&] { EXPECT_EQ(checkEnumConstantArgument(top(), kFirstBlends, "mode", str("normal")), 11); },
       nullptr, 0, ""},
      {"constant enum miss", [&] { checkEnumConstantArgument(top(), kFirstBlends, "mode", str("layer")); },
       "ArgumentError", 2008, "Parameter mode must be one of the accepted values."},
      {"name for value", [&] { EXPECT_EQ(utf8Text(enumNameForValue(top(), kQualities, "q", 2)), "medium"); }, nullptr,
       0, ""},
      {"no name for value", [&] { enumNameForValue(top(), kQualities, "q", 9); }, "ArgumentError", 2008,
       "Parameter q must be one of the accepted values."},
      {"blend case", [&] { blendModeFromString(top(), str("Normal")); }, "ArgumentError", 2008,
       "Parameter blendMode must be one of the accepted values."},
      {"number array", [&] { readNumberArray(top(), anArray, floats, 3); }, nullptr, 0, ""},
      {"not an array", [&] { readNumberArray(top(), array, floats, 3); }, "ArgumentError", 2005,
       "Parameter 0 is of the incorrect type. Should be type Array."},
      {"no bitmap data", [&] { bitmapDataArgument(top(), anArray); }, "ArgumentError", 2005,
       "Parameter 0 is of the incorrect type. Should be type BitmapData."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RaisedError r = raised(c.check);
    // Stops the test when a check raises without being expected to, or the other way round, and
    // prints the message received. The field comparisons below only make sense once an error is
    // known to exist.
    ASSERT_EQ(r.raised, c.name != nullptr) << r.message;
    if (!c.name) continue;
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.message, "Error #" + std::to_string(c.id) + ": " + c.message);
  }
}

// The position in this list is the expected number, so "opaque" is 0, "normal" is 1 and "shader"
// is 15. The order is therefore part of the test, and the bound of 16 has to match the length of
// the list.
TEST_F(NativeChecksTest, TheSixteenBlendModesAreTheirPositions) {
  const char* names[] = {"opaque", "normal",   "layer",  "multiply", "screen", "lighten", "darken",    "difference",
                         "add",    "subtract", "invert", "alpha",    "erase",  "overlay", "hardlight", "shader"};
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(blendModeFromString(top(), str(names[i])), i) << names[i];
}

// The unary plus turns each lambda into a plain function pointer. Without it the three lambdas
// would have three different types and could not share one braced list. The loop must run before
// the Running object is made, since that object supplies the code context whose absence is tested.
TEST_F(NativeChecksTest, CodeContextLookupsNeedRunningCode) {
  // A native called by the player itself: no running code.
  for (auto lookup : {+[](Toplevel* t) { currentSecurityContext(t); }, +[](Toplevel* t) { currentCodeContext(t); },
                      +[](Toplevel* t) { currentCodeContextMovie(t); }}) {
    testing::RaisedError r = raised([&] { lookup(top()); });
    EXPECT_EQ(r.name, "SecurityError");
    EXPECT_EQ(r.id, 2000);
    EXPECT_EQ(r.message, "Error #2000: No active security context.");
  }
  SecurityContext* context = contextFor("http://www.example.org/m.qpv");
  Running running(this, context);
  EXPECT_EQ(currentSecurityContext(top()), context);
  EXPECT_EQ(currentCodeContext(top()), running.code);
  EXPECT_EQ(currentCodeContextMovie(top()), player_->rootTimeline());
}

TEST_F(NativeChecksTest, ValuesBecomeTextsArraysAndFloats) {
  EXPECT_EQ(utf8Text(argumentToString(top(), atomFromInt32(7))), "7");
  // asArray answers null for something that is not an array, where readNumberArray raises error
  // 2005.
  EXPECT_EQ(asArray(top(), str("x")->toAtom()), nullptr);
  // Slot 0 is the receiver and is not counted, so construct(2, argv) makes an array of the two
  // values 5 and "2.5".
  Atom argv[3] = {kNullObjectAtom, atomFromInt32(5), str("2.5")->toAtom()};
  Atom a = top()->builtinClass(builtin_classes::kArray)->construct(2, argv);
  ASSERT_NE(asArray(top(), a), nullptr);
  // Filled with 9 beforehand, so the zeros expected at positions 2 and 3 prove that the tail is
  // written and not merely left alone.
  float out[4] = {9, 9, 9, 9};
  readNumberArray(top(), a, out, 4);
  EXPECT_EQ(out[0], 5.0f);
  EXPECT_EQ(out[1], 2.5f);
  EXPECT_EQ(out[2], 0.0f);  // past the array's length
  EXPECT_EQ(out[3], 0.0f);
}

TEST_F(NativeChecksTest, ConversionsPassTheRecordsInScriptUnits) {
  MATRIX m;
  // Translations are stored in twentieths of a script unit: 20 becomes 1.0 and -30 becomes -1.5.
  // The scale entries are not set here and keep the identity's 1.0.
  m.tx = 20;
  m.ty = -30;
  double mx[6];
  matrixArguments(m, mx);
  EXPECT_EQ(mx[0], 1.0);
  EXPECT_EQ(mx[3], 1.0);
  EXPECT_EQ(mx[4], 1.0);
  EXPECT_EQ(mx[5], -1.5);
  ColorTransformRecord ct;
  // Multipliers are stored with 256 standing for 1.0, so 128 gives 0.5 and 512 gives 2.0. Offsets
  // pass unscaled and follow the four multipliers, which puts green's at index 5.
  ct.redMultiplier = 128;
  ct.alphaMultiplier = 512;
  ct.greenOffset = -255;
  double cx[8];
  colorTransformArguments(ct, cx);
  EXPECT_EQ(cx[0], 0.5);
  EXPECT_EQ(cx[1], 1.0);
  EXPECT_EQ(cx[3], 2.0);
  EXPECT_EQ(cx[5], -255.0);
  double rx[4];
  // The input holds edges and the output a position and a size: 11 - 1 gives the width 10 and 7 -
  // 2 the height 5.
  rectangleFromEdgesArguments({1, 2, 11, 7}, rx);
  EXPECT_EQ(rx[2], 10.0);
  EXPECT_EQ(rx[3], 5.0);
}

TEST_F(NativeChecksTest, SecurityViolationsRaiseTheirKindsError) {
  Running running(this, contextFor("http://www.example.org/m.qpv"));
  // The networking case reports the mode in words, and mode 1 is the one it expects to read as
  // "internal".
  core()->setNetworkingMode(1);
  struct Case {
    ViolationKind kind;
    const char* target;
    int32_t id;
    const char* message;
  };
  // The first port case has a leading space and capitals in its URL, yet must report port 21 and
  // the lower-case "ftp".
  const Case cases[] = {
      {ViolationKind::kSandbox, "http://b/x", 2193, "Security sandbox violation: op: http://a/m cannot access http://b/x."},
      {ViolationKind::kPolicyFlagNotSet, "http://b/x", 2122,
       "Security sandbox violation: op: http://a/m cannot access http://b/x. A policy file is required, but the "
       "checkPolicyFile flag was not set when this media was loaded."},
      {ViolationKind::kNoPolicyGranted, "http://b/x", 2123,
       "Security sandbox violation: op: http://a/m cannot access http://b/x. No policy files granted access."},
      {ViolationKind::kLocalToInternet, "http://b/x", 2028,
       "Local-with-filesystem QPV file http://a/m cannot access Internet URL http://b/x."},
      {ViolationKind::kForbiddenProtocol, "bad:x", 2147, "Forbidden protocol in URL bad:x."},
      {ViolationKind::kNetworkingMode, "http://b/x", 2146,
       "Security sandbox violation: http://a/m cannot call op because the HTML/container parameter allowNetworking "
       "has the value internal."},
      {ViolationKind::kPort, " FTP://b:21/x", 2156, "Port 21 may not be accessed using protocol ftp. Calling QPV was http://a/m."},
      // A scheme the URL parser does not split keeps the default port.
      {ViolationKind::kPort, "gopher://b:70/x", 2156,
       "Port 80 may not be accessed using protocol <unknown>. Calling QPV was http://a/m."},
      {ViolationKind::kUserInteraction, "", 2176,
       "Certain actions, such as those that display a pop-up window, may only be invoked upon user interaction, for "
       "example by a mouse click or button press."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    testing::RaisedError r = raised([&] { throwSecurityViolation(top(), c.kind, "op", "http://a/m", c.target); });
    EXPECT_EQ(r.name, "SecurityError");
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.message, "Error #" + std::to_string(c.id) + ": " + c.message);
  }
  // These two kinds mean that nothing was violated, so the call has to return normally.
  for (ViolationKind quiet : {ViolationKind::kNone, ViolationKind::kAllowed})
    EXPECT_FALSE(raised([&] { throwSecurityViolation(top(), quiet, "op", "a", "b"); }).raised);
  // Leading white space and capitals do not hide the scheme, and the second call shows that no
  // "//" is needed after the colon.
  EXPECT_STREQ(violationProtocolName("\thttps://x"), "https");
  EXPECT_STREQ(violationProtocolName("HTTP:x"), "http");
}

}  // namespace
}  // namespace tq
