#include "vm/core/pool/abc_cursor.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace tq {
namespace {

struct Read {
  std::vector<uint8_t> bytes;
  uint32_t value;
  size_t used;
};

// u30 and s32: 7 bits a byte, low group first; the fifth byte gives bits
// 28-31 whatever its top bit; shorter forms are never sign-extended.
TEST(AbcCursor, VariableLengthEncoding) {
  const Read table[] = {
      {{0x00}, 0, 1},
      {{0x7F}, 127, 1},
      {{0x80, 0x01}, 128, 2},
      {{0xFF, 0x7F}, 0x3FFF, 2},
      {{0x80, 0x80, 0x01}, 0x4000, 3},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF, 4},
      {{0x80, 0x80, 0x80, 0x80, 0x01}, 0x10000000, 5},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFF, 5},        // -1 as s32
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0xFFFFFFFF, 5},  // fifth byte ends it
      {{0x80, 0x80, 0x80, 0x80, 0x7F}, 0xF0000000, 5},        // bits above 31 drop
      {{0xFF, 0x00}, 0x7F, 2},                                // over-long form
  };
  ThrowingRaiser raiser;
  for (const Read& r : table) {
    AbcCursor c(r.bytes.data(), r.bytes.data() + r.bytes.size(), r.bytes.data(), &raiser);
    EXPECT_EQ(c.u30(), r.value);
    EXPECT_EQ(size_t(c.pos() - r.bytes.data()), r.used);
    // The unchecked decoder (the one-byte form inline) reads the same.
    uint32_t v = 0;
    EXPECT_EQ(decodeU30(r.bytes.data(), r.bytes.data() + r.bytes.size(), &v), r.used);
    EXPECT_EQ(v, r.value);
  }
  // It answers 0 for an empty buffer and a continuation that runs off.
  uint32_t v = 7;
  const uint8_t cut[] = {0x05, 0x80, 0x80};
  EXPECT_EQ(decodeU30(cut, cut, &v), 0u);
  EXPECT_EQ(decodeU30(cut + 1, cut + 3, &v), 0u);
  EXPECT_EQ(v, 7u);
  std::vector<uint8_t> minusOne{0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  AbcCursor c(minusOne.data(), minusOne.data() + 5, minusOne.data(), &raiser);
  EXPECT_EQ(c.s32(), -1);
}

TEST(AbcCursor, ReadsPastTheEndAreCorrupt) {
  ThrowingRaiser raiser;
  std::vector<uint8_t> b{0x80, 0x80, 0x01, 0x02, 0x03};
  auto fails = [&](size_t len, size_t at, auto read) {
    AbcCursor c(b.data(), b.data() + len, b.data() + at, &raiser);
    try {
      read(c);
    } catch (const RaisedError& e) {
      return e.id() == 1107;
    }
    return false;
  };
  EXPECT_TRUE(fails(2, 0, [](AbcCursor& c) { c.u30(); }));  // continuation runs off
  EXPECT_TRUE(fails(5, 5, [](AbcCursor& c) { c.u8(); }));
  EXPECT_TRUE(fails(5, 4, [](AbcCursor& c) { c.u16(); }));
  EXPECT_TRUE(fails(5, 3, [](AbcCursor& c) { c.s24(); }));
  EXPECT_TRUE(fails(5, 0, [](AbcCursor& c) { c.d64(); }));
  EXPECT_TRUE(fails(5, 2, [](AbcCursor& c) { c.f32(); }));
  EXPECT_TRUE(fails(5, 1, [](AbcCursor& c) { c.skip(5); }));
  // A count larger than the bytes left is corrupt.
  std::vector<uint8_t> big{0x05, 0x00, 0x00};
  AbcCursor c(big.data(), big.data() + 3, big.data(), &raiser);
  EXPECT_THROW(c.count(), RaisedError);
}

TEST(AbcCursor, FixedWidthValues) {
  ThrowingRaiser raiser;
  std::vector<uint8_t> b{0x34, 0x12, 0xFE, 0xFF, 0xFF};
  AbcCursor c(b.data(), b.data() + b.size(), b.data(), &raiser);
  EXPECT_EQ(c.u16(), 0x1234);
  EXPECT_EQ(c.s24(), -2);
  double d = -0.0;
  std::vector<uint8_t> db(8);
  std::memcpy(db.data(), &d, 8);
  AbcCursor dc(db.data(), db.data() + 8, db.data(), &raiser);
  double got = dc.d64();
  EXPECT_TRUE(got == 0.0 && std::signbit(got));
}

TEST(ErrorMessages, ArgumentsFillTheTemplate) {
  EXPECT_EQ(formatErrorMessage(1042, {"47", "17"}),
            "Not an ABC file.  major_version=47 minor_version=17.");
  EXPECT_EQ(formatErrorMessage(1053, {"m", "C"}), "Illegal override of m in C.");
  RaisedError e(ErrorClass::VerifyError, 1045, {"5"});
  EXPECT_STREQ(e.what(), "VerifyError: Error #1045: Unsupported traits kind=5.");
}

// Every number these layers raise has its text in the VM's message table.
TEST(ErrorMessages, EveryRaisedNumberHasAText) {
  using namespace error_ids;
  for (int id : {kAmbiguous,
                 kClassNotFound,
                 kVoidOnlyReturn,
                 kMethodIndexRange,
                 kCpoolIndexRange,
                 kCpoolWrongType,
                 kNotAbc,
                 kUnsupportedTraitKind,
                 kMethodBeforeDefinition,
                 kNoEntryPoint,
                 kIllegalOverride,
                 kOnlyMethods,
                 kClassBeforeDefinition,
                 kClassIndexRange,
                 kAlreadyBound,
                 kNativeNotAllowed,
                 kIllegalNamespace,
                 kIllegalDefault,
                 kFinalBase,
                 kCorrupt,
                 kCannotExtend,
                 kCannotImplement,
                 kDuplicateBody,
                 kInterfaceBody})
    EXPECT_FALSE(errorTemplate(id).empty()) << id;
  EXPECT_TRUE(errorTemplate(1).empty());
}

}  // namespace
}  // namespace tq
