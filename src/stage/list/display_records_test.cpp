#include "stage/list/display_records.h"

#include <cmath>
#include <limits>
#include <random>

#include "stage/list/test_support.h"

namespace tq {
namespace {

TEST(DisplayRecords, MatrixFormsAndInverse) {
  MATRIX fixed;  // a = 0x10000
  FloatMatrixRecord f = toFloatRecord(fixed);
  EXPECT_EQ(f.a, 1.0f);
  MATRIX fl;
  fl.setIdentity(MatrixForm::kFloat);
  fl.setA(1.5);
  fl.setB(-1.25);
  fl.setC(1e12);  // saturates, never wraps
  fl.tx = 7;
  FixedMatrixRecord x = toFixedRecord(fl);
  EXPECT_EQ(x.a, 0x18000);
  EXPECT_EQ(x.b, -0x14000);
  EXPECT_EQ(x.c, INT32_MAX);
  EXPECT_EQ(x.d, 0x10000);
  EXPECT_EQ(x.tx, 7);
  EXPECT_EQ(toFixedRecord(fixed).a, 0x10000);

  FloatMatrixRecord s{2, 0, 0, 4, 10, 20};
  invertFloatRecord(s);
  EXPECT_EQ(s.a, 0.5f);
  EXPECT_EQ(s.d, 0.25f);
  EXPECT_EQ(s.tx, -5.0f);
  EXPECT_EQ(s.ty, -5.0f);
  FloatMatrixRecord r{0, 1, -1, 0, 3, 4};  // a quarter turn
  invertFloatRecord(r);
  EXPECT_EQ(r.b, -1.0f);
  EXPECT_EQ(r.c, 1.0f);
  EXPECT_EQ(r.tx, -4.0f);
  EXPECT_EQ(r.ty, 3.0f);
  FloatMatrixRecord z{1, 2, 2, 4, 5, 6};  // determinant 0
  invertFloatRecord(z);
  EXPECT_EQ(z.a, 1.0f);
  EXPECT_EQ(z.b, 0.0f);
  EXPECT_EQ(z.tx, 0.0f);
}

TEST(DisplayRecords, ScriptUnitsSaturate) {
  struct Case {
    double pixels;
    int32_t twips;
  } cases[] = {{10.07, 201}, {std::nan(""), 0}, {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {-0.04, 0}, {-3.3, -66}};
  for (const Case& k : cases) EXPECT_EQ(pixelsToTwips(k.pixels), k.twips) << k.pixels;
  EXPECT_EQ(alphaPercentToMultiplier(50), 128);
  EXPECT_EQ(alphaPercentToMultiplier(std::nan("")), 0);
  EXPECT_EQ(alphaPercentToMultiplier(1e12), 32767);
  EXPECT_EQ(alphaPercentToMultiplier(-1e12), -32768);
}

using DisplayProperties = testing::DisplayListTest;

// Reading a record out to script and writing it back changes no word, in
// either form: every element word (NaN payloads included) and every twip.
TEST(DisplayRecords, ScriptMatrixRoundTripsAreBitExact) {
  std::mt19937 rng(81);
  auto roundTrip = [](const MATRIX& m) { return matrixFromScript(scriptMatrixFromRecord(m), m.form()); };
  auto check = [&](int32_t a, int32_t b, int32_t c, int32_t d, int32_t tx, int32_t ty, int32_t mode) {
    MATRIX m;
    m.a = a, m.b = b, m.c = c, m.d = d, m.tx = tx, m.ty = ty, m.mode = mode;
    MATRIX back = roundTrip(m);
    ASSERT_EQ(back.mode, mode);
    EXPECT_EQ(back.a, a) << mode;
    EXPECT_EQ(back.b, b) << mode;
    EXPECT_EQ(back.c, c) << mode;
    EXPECT_EQ(back.d, d) << mode;
    EXPECT_EQ(back.tx, tx) << tx;
    EXPECT_EQ(back.ty, ty) << ty;
  };
  const int32_t edges[] = {0, 1, -1, 19, 20, 21, -20, 0x10000, -0x10000, INT32_MAX, INT32_MIN, INT32_MAX - 19,
                           INT32_MIN + 19, 0x7F800000 /* +inf */, int32_t(0xFF800000) /* -inf */,
                           0x7F800001 /* signalling NaN */, 0x7FC00000, int32_t(0xFFFFFFFF), int32_t(0x80000000)};
  for (int32_t mode : {0, 1})
    for (int32_t e : edges) check(e, e, e, e, e, e, mode);
  for (int i = 0; i < 200000; ++i) {
    auto w = [&] { return int32_t(rng()); };
    check(w(), w(), w(), w(), w(), w(), int32_t(rng() & 1));
  }
  // Twips over a dense range around zero and near both limits.
  for (int64_t t = -100000; t <= 100000; ++t) check(0, 0, 0, 0, int32_t(t), int32_t(-t), 0);
  for (int64_t t = INT32_MAX - 100000; t <= INT32_MAX; ++t) check(0, 0, 0, 0, int32_t(t), int32_t(-t - 1), 1);
}

TEST(DisplayRecords, ScriptMatrixToRecordSaturatesAndTakesTheForm) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  MATRIX fixed = matrixFromScript({1.5, -0.5, 1e308, -inf, 10.5, -0.04}, MatrixForm::kFixed);
  EXPECT_EQ(fixed.mode, 0);
  EXPECT_EQ(fixed.a, 0x18000);
  EXPECT_EQ(fixed.b, -0x8000);
  EXPECT_EQ(fixed.c, INT32_MAX);
  EXPECT_EQ(fixed.d, INT32_MIN);
  EXPECT_EQ(fixed.tx, 210);
  EXPECT_EQ(fixed.ty, 0);  // -0.8 twips truncates toward zero
  MATRIX fl = matrixFromScript({nan, -0.0, inf, 0.1, nan, 1e308}, MatrixForm::kFloat);
  EXPECT_EQ(fl.mode, 1);
  EXPECT_TRUE(std::isnan(fl.fa()));
  EXPECT_EQ(fl.b, int32_t(0x80000000));  // -0 keeps its sign
  EXPECT_EQ(fl.fc(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(fl.fd(), 0.1f);
  EXPECT_EQ(fl.tx, 0);
  EXPECT_EQ(fl.ty, INT32_MAX);
  ScriptMatrixFields back = scriptMatrixFromRecord(fixed);
  EXPECT_EQ(back.a, 1.5);
  EXPECT_EQ(back.tx, 10.5);
}

// The stored colour transform saturates each field to 16 bits: a
// multiplier of 200 is the largest multiplier, not a negative one.
TEST(DisplayRecords, ScriptColorTransformSaturatesToSixteenBits) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const struct {
    double value;
    int16_t multiplier;  // value as a multiplier
    int16_t offset;      // value as an offset
  } cases[] = {{1, 256, 1},           {0.5, 128, 0},         {200, 32767, 200},     {-200, -32768, -200},
               {127.999, 32767, 127}, {-0.0039, 0, 0},       {40000, 32767, 32767}, {-40000, -32768, -32768},
               {1e308, 32767, 32767}, {-inf, -32768, -32768}, {nan, 0, 0},          {-0.0, 0, 0},
               {10.9, 2790, 10},      {-10.9, -2790, -10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ColorTransformRecord r = colorTransformFromScript({c.value, c.value, c.value, c.value, c.value, c.value,
                                                       c.value, c.value});
    EXPECT_EQ(r.redMultiplier, c.multiplier);
    EXPECT_EQ(r.greenMultiplier, c.multiplier);
    EXPECT_EQ(r.blueMultiplier, c.multiplier);
    EXPECT_EQ(r.alphaMultiplier, c.multiplier);
    EXPECT_EQ(r.redOffset, c.offset);
    EXPECT_EQ(r.greenOffset, c.offset);
    EXPECT_EQ(r.blueOffset, c.offset);
    EXPECT_EQ(r.alphaOffset, c.offset);
  }
  EXPECT_EQ(colorTransformFromScript({1, 1, 1, 1, 0, 0, 0, 0}).kind, ColorTransformRecord::kIdentity);
  EXPECT_EQ(colorTransformFromScript({1, 1, 1, 1, 0, 0, 5, 0}).kind, ColorTransformRecord::kOffsets);
  EXPECT_EQ(colorTransformFromScript({1, 0.5, 1, 1, 0, 0, 0, 0}).kind, ColorTransformRecord::kMultipliers);
  // Every field of a record survives the trip out and back.
  std::mt19937 rng(34);
  for (int i = 0; i < 100000; ++i) {
    ColorTransformRecord r;
    int16_t* fields[8] = {&r.redMultiplier, &r.greenMultiplier, &r.blueMultiplier, &r.alphaMultiplier,
                          &r.redOffset,     &r.greenOffset,     &r.blueOffset,     &r.alphaOffset};
    for (int16_t* field : fields) *field = int16_t(rng());
    r.classify();
    ColorTransformRecord back = colorTransformFromScript(scriptColorTransformFromRecord(r));
    for (int k = 0; k < 8; ++k) {
      const int16_t* backFields[8] = {&back.redMultiplier, &back.greenMultiplier, &back.blueMultiplier,
                                      &back.alphaMultiplier, &back.redOffset, &back.greenOffset,
                                      &back.blueOffset, &back.alphaOffset};
      ASSERT_EQ(*backFields[k], *fields[k]) << k;
    }
    ASSERT_EQ(back.kind, r.kind);
  }
}

TEST_F(DisplayProperties, NodePropertiesRoundTrip) {
  CoreDisplayObject* n = node("n");
  setDisplayX(n, 10.07);
  EXPECT_EQ(n->matrix().tx, 201);
  EXPECT_DOUBLE_EQ(displayX(n), 10.05);
  setDisplayY(n, std::nan(""));
  EXPECT_EQ(displayY(n), 0);
  EXPECT_TRUE(n->flags() & CoreDisplayObject::kScriptOwned);
  EXPECT_DOUBLE_EQ(displayAlpha(n), 1.0);
  setDisplayAlpha(n, 0.5);
  EXPECT_EQ(n->colorTransform().alphaMultiplier, 128);
  EXPECT_DOUBLE_EQ(displayAlpha(n), 0.5);
  setDisplayVisible(n, false);
  EXPECT_FALSE(n->visible());
}

}  // namespace
}  // namespace tq
