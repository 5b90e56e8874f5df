// The compiled program form, its validator and the interpreter.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "bitmap/shader/shader_interpreter.h"
#include "bitmap/shader/shader_program.h"

namespace tq {
namespace {

uint32_t fb(float f) { return std::bit_cast<uint32_t>(f); }

// Assembles a program as a plain instruction list whose first entry is the header: b is 4, c the
// register count, and a the instruction count, which stays 0 until build fills it in.
struct Builder {
  std::vector<ShaderInstruction> ins;
  explicit Builder(int32_t regs) { ins.push_back({kOpHeader, 0, 0, 0, 0, 4, regs, 0}); }
  Builder& op(uint8_t opcode, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0, uint8_t filter = 0,
              uint8_t mask = 0, uint8_t slot = 0) {
    ins.push_back({opcode, filter, mask, slot, a, b, c, d});
    return *this;
  }
  Builder& constant(int32_t r, uint32_t bits) { return op(kOpConstant, r, 0, 0, int32_t(bits)); }
  // Counts the header too, so a header with two ops gets a = 3. Call it after the last op:
  // instructions appended later lie beyond the count. The caller owns the returned reference and
  // has to release it; a refused list gives null.
  ShaderProgram* build(const ShaderImageDescriptor* images = nullptr) {
    ins[0].a = int32_t(ins.size());
    return ShaderProgram::create(ins.data(), int32_t(ins.size()), images);
  }
};

// Runs a program once over one pixel and lane; register 0 lane 0.
uint32_t runOne(Builder& b) {
  ShaderProgram* p = b.build();
  EXPECT_NE(p, nullptr);
  ShaderInterpreter in(p);
  // Gives up the reference from create before the run, so the interpreter has to keep the program
  // alive by itself. The other tests rely on the same order.
  p->release();
  in.run(1, 1, 1);
  return in.bits(0, 0);
}

TEST(ShaderInterpreter, OneRowPerOpcode) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const uint32_t N = fb(nan);
  // One instruction with its operands as raw bits, which lets float and integer opcodes share the
  // table. anyNaN is for results whose NaN payload is not fixed.
  struct Case {
    uint8_t op;
    // C is the left-hand side of the ordered operations: subtract with B = 2 and C = 5 gives 3,
    // divide with 4 and 1 gives 0.25, pow with 10 and 2 gives 1024, and less-than with 2 and 1 is
    // true because 1 < 2. Float mod takes the sign of B (-7 mod 3 is 2), while integer division
    // truncates (-7 / 2 is -3) and gives 0 for a zero divisor.
    uint32_t b, c, d;  // operands B, C (and D for select)
    uint32_t want;
    bool anyNaN = false;
  } cases[] = {
      {kOpCopy, 0xDEADBEEF, 0, 0, 0xDEADBEEF},
      {kOpAdd, fb(1.5f), fb(2.25f), 0, fb(3.75f)},
      {kOpSubtract, fb(2), fb(5), 0, fb(3)},
      {kOpMultiply, fb(3), fb(-2), 0, fb(-6)},
      {kOpDivide, fb(4), fb(1), 0, fb(0.25f)},
      {kOpDivide, fb(0), fb(1), 0, fb(INFINITY)},
      {kOpMin, fb(2), N, 0, fb(2)},
      {kOpMax, fb(2), N, 0, fb(2)},
      {kOpMin, fb(2), fb(1), 0, fb(1)},
      {kOpMod, fb(3), fb(-7), 0, fb(2)},
      {kOpPow, fb(10), fb(2), 0, fb(1024)},
      {kOpPow, N, fb(1), 0, 0, true},
      {kOpStep, N, fb(1), 0, fb(1)},
      {kOpStep, fb(2), fb(1), 0, fb(0)},
      {kOpAtan2, fb(1), fb(0), 0, fb(0)},
      {kOpAbs, fb(-0.0f), 0, 0, 0},
      {kOpReciprocal, fb(4), 0, 0, fb(0.25f)},
      {kOpSin, fb(0), 0, 0, fb(0)},
      {kOpCos, fb(0), 0, 0, fb(1)},
      {kOpSign, N, 0, 0, fb(0)},
      {kOpSign, fb(-3), 0, 0, fb(-1)},
      {kOpSqrt, fb(9), 0, 0, fb(3)},
      {kOpRsqrt, fb(4), 0, 0, fb(0.5f)},
      {kOpExp2, fb(3), 0, 0, fb(8)},
      {kOpLog2, fb(8), 0, 0, fb(3)},
      {kOpFloor, fb(-1.5f), 0, 0, fb(-2)},
      {kOpCeil, fb(-1.5f), 0, 0, fb(-1)},
      {kOpFract, fb(-1.25f), 0, 0, fb(0.75f)},
      {kOpEqual, fb(1), fb(1), 0, 1},
      {kOpNotEqual, N, fb(1), 0, 1},
      {kOpLessThan, fb(2), fb(1), 0, 1},
      {kOpLessEqual, fb(1), fb(2), 0, 0},
      {kOpFloatToInt, fb(2.5f), 0, 0, 2},
      {kOpFloatToInt, fb(3.5f), 0, 0, 4},
      {kOpFloatToInt, N, 0, 0, 0},
      {kOpFloatToInt, fb(1e30f), 0, 0, 0xFFFFFFFFu},
      {kOpAddInt, 0x7FFFFFFF, 1, 0, 0x80000000u},
      {kOpSubtractInt, 1, 0, 0, 0xFFFFFFFFu},
      {kOpMultiplyInt, 0x10000, 0x10000, 0, 0},
      {kOpDivideInt, 0xFFFFFFFFu, 0x80000000u, 0, 0x80000000u},
      {kOpDivideInt, 0, 7, 0, 0},
      {kOpDivideInt, 2, uint32_t(-7), 0, uint32_t(-3)},
      {kOpNotInt, 0x0F0F0F0F, 0, 0, 0xF0F0F0F0u},
      {kOpOrInt, 1, 2, 0, 3},
      {kOpAndInt, 3, 6, 0, 2},
      {kOpXorInt, 3, 6, 0, 5},
      {kOpEqualInt, 5, 5, 0, 1},
      {kOpNotEqualInt, 5, 5, 0, 0},
      {kOpLessThanInt, 0, uint32_t(-1), 0, 1},
      {kOpLessEqualInt, uint32_t(-1), 0, 0, 0},
      {kOpIntToFloat, uint32_t(-3), 0, 0, fb(-3)},
      {kOpSelect, 1, fb(7), fb(9), fb(7)},
      {kOpSelect, 2, fb(7), fb(9), fb(9)},
      {40, 1, 2, 0, 0xAB},  // unassigned: does nothing
  };
  for (const Case& c : cases) {
    Builder b(4);
    // Register 0 is the destination and starts as 0xAB, so an opcode that writes nothing is told
    // apart from one that writes 0. The unassigned opcode 40 expects exactly this value back.
    b.constant(0, 0xAB).constant(1, c.b).constant(2, c.c).constant(3, c.d);
    // All four operands are passed whatever the opcode uses; they stay below the register count of
    // 4. The closing advance is required, as a program without one is refused.
    b.op(c.op, 0, 1, 2, 3).op(kOpAdvance);
    uint32_t got = runOne(b);
    if (c.anyNaN) {
      EXPECT_TRUE(std::isnan(std::bit_cast<float>(got))) << int(c.op);
    } else {
      // Compares bits, not float values, so abs of -0.0 has to give +0.0; a float comparison would
      // accept either zero.
      EXPECT_EQ(got, c.want) << "opcode " << int(c.op);
    }
  }
  // Clear-if-zero keeps A where B is not 0.
  Builder keep(2);
  keep.constant(0, 77).constant(1, 5).op(kOpClearIfZero, 0, 1).op(kOpAdvance);
  EXPECT_EQ(runOne(keep), 77u);
}

TEST(ShaderInterpreter, BranchesReplayPerLane) {
  // r0 = lane x; r1 = r0 < 2; if r1 { r2 = 10 } else { r2 = 20 }; r3 = r2 + 1
  Builder b(8);
  // Registers 4 to 7 hold the limit 2, the two branch values 10 and 20, and the 1 added at the
  // end.
  b.constant(4, fb(2)).constant(5, fb(10)).constant(6, fb(20)).constant(7, fb(1));
  // Less-than computes C < B, hence limit register 4 comes before r0. The second operand of kOpIf
  // is the nesting capacity, here 4, not a register.
  b.op(kOpCoordX, 0, 0, 0, 0, 0, 0, 0)
      .op(kOpLessThan, 1, 4, 0)
      .op(kOpIf, 1, 4)
      .op(kOpCopy, 2, 5)
      .op(kOpElse)
      .op(kOpCopy, 2, 6)
      .op(kOpEndIf)
      .op(kOpAdd, 3, 7, 2)
      .op(kOpAdvance);
  ShaderProgram* p = b.build();
  ASSERT_NE(p, nullptr);
  ShaderInterpreter in(p);
  p->release();
  in.state(0).setLanes(0.5f, 0.5f);
  in.run(4, 1, 4);
  // The lanes stand at x = 0.5, 1.5, 2.5 and 3.5. The first two take the if side (10 + 1), the
  // others the else side (20 + 1), so a branch decided once for the whole batch would fail here.
  const float want[4] = {11, 11, 21, 21};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(in.floatAt(3, k), want[k]) << k;
  // Nesting at the capacity abandons the row.
  Builder deep(2);
  // The capacity is 1 but the ifs nest two deep. Register 0 is 1, so the outer branch is taken and
  // the inner if is reached. The program is still created: this depth is caught at run time, once
  // for each of the three rows.
  deep.constant(0, 1).op(kOpIf, 0, 1).op(kOpIf, 0, 1).op(kOpEndIf).op(kOpEndIf).op(kOpAdvance);
  p = deep.build();
  ShaderInterpreter d(p);
  p->release();
  d.run(1, 3, 1);
  EXPECT_EQ(d.abandonedRows(), 3);
}

// An 8-bit premultiplied image of w x h words.
struct Image {
  int32_t w, h;
  std::vector<uint32_t> px;
  Image(int32_t w, int32_t h) : w(w), h(h), px(size_t(w) * size_t(h)) {}
  // Row bytes sit above bit 8 and 0x40 means four channels of bytes: width 4 gives 16 << 8 | 0x40
  // = 0x1040. The descriptor points into px, so the image must outlive the run and px must not be
  // resized.
  ShaderImageDescriptor descriptor() {
    return {int16_t(w), int16_t(h), (w * 4) << 8 | 0x40, reinterpret_cast<uint8_t*>(px.data())};
  }
};

// out = sample(slot 1 at slot 0's coordinates), written to slot 0.
ShaderProgram* copyProgram(bool bilinear) {
  // Registers 0 and 1 hold the coordinates and 2 to 5 the sampled pixel, which makes six. The
  // caller releases the returned program.
  Builder b(6);
  b.op(kOpCoordX, 0, 0, 0, 0, 0, 0, 0)
      .op(kOpCoordY, 1, 0, 0, 0, 0, 0, 0)
      .op(kOpSample, 2, 0, 1, 0, bilinear ? 1 : 0, 15, 1)
      .op(kOpOutput, 2, 0, 0, 0, 0, 15)
      .op(kOpAdvance);
  return b.build();
}

TEST(ShaderInterpreter, SamplingAtTheEdges) {
  Image src(4, 2), dst(1, 1);
  // Each pixel gets its own value, red 30 * i and blue i, so a wrong column or row shows up. Pixel
  // 3 is 0xFF5A0003, and the largest red, 210, still fits its byte.
  for (int i = 0; i < 8; ++i) src.px[size_t(i)] = 0xFF000000u | uint32_t(i * 30) << 16 | uint32_t(i);
  struct Case {
    bool bilinear;
    // Nearest takes the whole part: (2.7, 1.9) is column 2 of row 1, index 1 * 4 + 2 = 6.
    // Coordinates outside are clamped to the border, so (40, 40) reads the last pixel.
    float x, y;
    uint32_t want;
  } cases[] = {
      {false, -3.2f, 0.5f, src.px[0]},
      {false, 14.0f, 0.5f, src.px[3]},
      {false, 2.7f, 1.9f, src.px[6]},
      {true, 1.5f, 0.5f, src.px[1]},  // a pixel centre is exact
      {true, 3.5f, 1.5f, src.px[7]},
      {true, 40.0f, 40.0f, src.px[7]},
      {true, -5.0f, -5.0f, src.px[0]},
  };
  for (const Case& c : cases) {
    ShaderProgram* p = copyProgram(c.bilinear);
    ASSERT_NE(p, nullptr);
    ShaderInterpreter in(p);
    p->release();
    in.descriptor(0) = dst.descriptor();
    in.descriptor(1) = src.descriptor();
    // Slot 0's coordinates steer only the read from slot 1. The write goes by the sequential
    // position, which starts at the origin (0, 0), so a far-off x still lands in the 1 x 1 output.
    in.state(0).setLanes(c.x, c.y);
    in.run(1, 1, 1);
    EXPECT_EQ(dst.px[0], c.want) << c.bilinear << " " << c.x << "," << c.y;
  }
  // Bilinear halfway between two pixels blends them.
  ShaderProgram* p = copyProgram(true);
  ShaderInterpreter in(p);
  p->release();
  in.descriptor(0) = dst.descriptor();
  in.descriptor(1) = src.descriptor();
  // Pixel centres lie at 0.5 and 1.5, so x = 1.0 weighs columns 0 and 1 equally, while y = 0.5 is
  // exactly on row 0.
  in.state(0).setLanes(1.0f, 0.5f);
  in.run(1, 1, 1);
  EXPECT_EQ(dst.px[0], 0xFF0F0000u);  // red (0 + 30) / 2, blue (0 + 1) / 2
}

TEST(ShaderInterpreter, SevenPixelsInTwoRunsEqualSinglePixels) {
  Image src(7, 2), a(7, 2), b(7, 2);
  // Blue reaches at most 13 * 9 = 117, below the alpha of 0x80, so the output's limit of colour to
  // alpha leaves the values alone.
  for (size_t i = 0; i < src.px.size(); ++i) src.px[i] = 0x80000000u | uint32_t(i * 9);
  ShaderProgram* p = copyProgram(true);
  {
    ShaderInterpreter in(p);
    in.descriptor(0) = a.descriptor();
    in.descriptor(1) = src.descriptor();
    in.state(0).a = 1;
    // Moves y by 1 per row, so the second row samples at 1.5; with 0 it would read the first row
    // again.
    in.state(0).d = 1;
    // A quarter pixel off the centres, so that the bilinear weights matter.
    in.state(0).setLanes(0.75f, 0.5f);
    in.run(4, 2, 4);
    // The second run needs both settings: the lanes place the reads at column 4 and put y back on
    // the first row, and originX places the writes. Without the latter it would overwrite columns
    // 0 to 2.
    in.state(0).setLanes(4.75f, 0.5f);
    in.state(0).originX = 4;
    in.run(3, 2, 3);
  }
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      // A new interpreter for each pixel carries no position or register over, which makes b the
      // reference for the batched result.
      ShaderInterpreter in(p);
      in.descriptor(0) = b.descriptor();
      in.descriptor(1) = src.descriptor();
      in.state(0).setLanes(float(x) + 0.75f, float(y) + 0.5f);
      in.state(0).originX = x;
      in.state(0).originY = y;
      in.run(1, 1, 1);
    }
  p->release();
  EXPECT_EQ(a.px, b.px);
}

TEST(ShaderInterpreter, OutputRoundsAndKeepsColourUnderAlpha) {
  Image dst(2, 1);
  Builder b(4);
  b.constant(0, fb(0.8f)).constant(1, fb(0.8f)).constant(2, fb(0.8f)).constant(3, fb(0.5f));
  // Each output moves the sequential position on, so two of them in a single batch fill columns 0
  // and 1 although the run is one pixel wide. Mask 14 is 15 without the alpha bit.
  b.op(kOpOutput, 0, 0, 0, 0, 0, 15).op(kOpOutput, 0, 0, 0, 0, 0, 14).op(kOpAdvance);
  ShaderProgram* p = b.build();
  ShaderInterpreter in(p);
  p->release();
  in.descriptor(0) = dst.descriptor();
  in.run(1, 1, 1);
  // Colour 0.8 is limited to the alpha of 0.5, and 0.5 * 255 = 127.5 rounds to 128, or 0x80.
  // Without alpha in the mask, 0.8 * 255 = 204, or 0xCC, is kept.
  EXPECT_EQ(dst.px[0], 0x80808080u);
  EXPECT_EQ(dst.px[1], 0xFFCCCCCCu);  // no alpha in the mask: 255
}

TEST(ShaderInterpreter, AbandonedRowsSlotsAndCancel) {
  Image dst(2, 2), src(2, 2);
  // Samples slot 2, which has no pixels: every row is abandoned unwritten.
  Builder b(6);
  b.op(kOpSample, 0, 4, 5, 0, 0, 15, 2).op(kOpOutput, 0, 0, 0, 0, 0, 15).op(kOpAdvance);
  ShaderProgram* p = b.build();
  ShaderInterpreter in(p);
  in.descriptor(0) = dst.descriptor();
  in.descriptor(1) = ShaderImageDescriptor{};
  in.descriptor(2) = src.descriptor();  // after a slot without pixels: never in use
  std::atomic<int32_t> progress{0};
  in.setProgressCounter(&progress);
  in.run(2, 2, 2);
  // Slots count as in use up to the first one without pixels. The empty slot 1 therefore hides
  // slot 2, and sampling it abandons both rows.
  EXPECT_EQ(in.slotsInUse(), 1);
  EXPECT_EQ(in.abandonedRows(), 2);
  // Abandoned rows still count as progress, so a caller waiting for the full row count is not left
  // short.
  EXPECT_EQ(progress.load(), 2);
  for (uint32_t v : dst.px) EXPECT_EQ(v, 0u);
  std::atomic<uint8_t> cancel{1};
  in.setCancelFlag(&cancel);
  in.run(2, 2, 2);
  // The flag was set before the second run, so no row is started and the counter stays at 2.
  EXPECT_EQ(progress.load(), 2);
  p->release();
  // Writes beyond the image are dropped: a run wider than the output.
  ShaderProgram* q = copyProgram(false);
  ShaderInterpreter wide(q);
  q->release();
  Image one(1, 1);
  wide.descriptor(0) = one.descriptor();
  wide.descriptor(1) = src.descriptor();
  // Asks for twelve pixels where only column 0 of row 0 exists.
  wide.run(4, 3, 4);
  SUCCEED();
}

TEST(ShaderProgram, ValidatorRefusals) {
  auto base = [] { return Builder(4); };
  struct Case {
    const char* name;
    // Returns the raw list with the header's count set by hand, since build would already call
    // create. The count is correct except where it is the thing under test, so each list is
    // refused for its own reason. Examples at the limits: an output from register 1 spans 1 to 4
    // of only four registers, and slot 16 is one past the last.
    std::function<std::vector<ShaderInstruction>()> make;
  };
  std::vector<Case> cases = {
      {"no header", [&] { auto b = base(); b.op(kOpAdvance); b.ins[0].opcode = 0; b.ins[0].a = 2; return b.ins; }},
      {"count beyond list", [&] { auto b = base(); b.op(kOpAdvance); b.ins[0].a = 9; return b.ins; }},
      {"operand beyond registers", [&] { auto b = base(); b.op(kOpAdd, 0, 1, 4).op(kOpAdvance); b.ins[0].a = 3; return b.ins; }},
      {"component range", [&] { auto b = base(); b.op(kOpOutput, 1).op(kOpAdvance); b.ins[0].a = 3; return b.ins; }},
      {"negative register", [&] { auto b = base(); b.op(kOpCopy, -1, 0).op(kOpAdvance); b.ins[0].a = 3; return b.ins; }},
      {"no advance", [&] { auto b = base(); b.op(kOpCopy, 0, 1); b.ins[0].a = 2; return b.ins; }},
      {"advance in branch", [&] { auto b = base(); b.op(kOpIf, 0, 4).op(kOpAdvance).op(kOpEndIf).op(kOpAdvance); b.ins[0].a = 5; return b.ins; }},
      {"output in branch", [&] { auto b = base(); b.op(kOpIf, 0, 4).op(kOpOutput, 0).op(kOpEndIf).op(kOpAdvance); b.ins[0].a = 5; return b.ins; }},
      {"unbalanced", [&] { auto b = base(); b.op(kOpIf, 0, 4).op(kOpAdvance); b.ins[0].a = 3; return b.ins; }},
      {"stray end", [&] { auto b = base(); b.op(kOpEndIf).op(kOpAdvance); b.ins[0].a = 3; return b.ins; }},
      {"stray else", [&] { auto b = base(); b.op(kOpElse).op(kOpAdvance); b.ins[0].a = 3; return b.ins; }},
      {"capacity", [&] { auto b = base(); b.op(kOpIf, 0, 1025).op(kOpEndIf).op(kOpAdvance); b.ins[0].a = 4; return b.ins; }},
      {"slot", [&] { auto b = base(); b.op(kOpSample, 0, 0, 0, 0, 0, 15, 16).op(kOpAdvance); b.ins[0].a = 3; return b.ins; }},
  };
  for (auto& c : cases) {
    auto ins = c.make();
    EXPECT_NE(ShaderProgram::refusal(ins.data(), int32_t(ins.size())), nullptr) << c.name;
    EXPECT_EQ(ShaderProgram::create(ins.data(), int32_t(ins.size())), nullptr) << c.name;
  }
  Builder ok(4);
  // 1024 is the largest capacity accepted; the table above refuses 1025.
  ok.op(kOpIf, 0, 1024).op(kOpEndIf).op(kOpAdvance);
  ShaderProgram* p = ok.build();
  ASSERT_NE(p, nullptr);
  p->release();
  // Instructions after the header's count are not part of the program.
  Builder tail(1);
  tail.op(kOpAdvance).op(kOpCopy, 50, 50);
  // Set by hand because build would count all three instructions. The copy names register 50 in a
  // program with one register, so it would be refused if it were counted.
  tail.ins[0].a = 2;
  p = ShaderProgram::create(tail.ins.data(), int32_t(tail.ins.size()));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->instructions().size(), 2u);
  p->release();
  // Without a program, run has to return without touching the slots or registers.
  ShaderInterpreter none(nullptr);
  none.run(4, 4, 4);
  EXPECT_FALSE(none.hasProgram());
}

TEST(ShaderProgram, HostileFormatWordsAreNotAddressed) {
  uint32_t word = 0;
  // A row of 100 four-byte pixels needs 400 bytes, but the format word gives only 4.
  ShaderImageDescriptor d{100, 100, (4 << 8) | 0x40, reinterpret_cast<uint8_t*>(&word)};
  EXPECT_FALSE(d.addressable());  // row bytes too small for the width
  d = {1, 1, 0x10, reinterpret_cast<uint8_t*>(&word)};
  EXPECT_FALSE(d.addressable());  // one channel of bytes
  d = {1, 1, (4 << 8) | 0x40, reinterpret_cast<uint8_t*>(&word)};
  EXPECT_TRUE(d.addressable());
}

}  // namespace
}  // namespace tq
