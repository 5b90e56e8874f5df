// The TrueType engine: arithmetic, instruction tables over a fixed zone,
// the limits that make hostile programs end, the glyph loader and assembly
// on fonts from the test builder (the comparisons with FreeType on the
// installed faces are in truetype_peer_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "text/fonts/glyphs/glyph_scaler.h"
#include "text/fonts/glyphs/test_support.h"
#include "text/fonts/glyphs/truetype_engine.h"
#include "text/fonts/glyphs/truetype_interpreter.h"
#include "text/fonts/glyphs/truetype_math.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/testing/counting_allocator.h"
#include "text/fonts/testing/sfnt_builder.h"

namespace tq::fonts {
namespace {

using testing::Bytes;

TEST(TrueTypeMath, RoundingOfProductsAndQuotients) {
  EXPECT_EQ(mulDivRoundAway(3, 1, 2), 2);
  EXPECT_EQ(mulDivRoundAway(-3, 1, 2), -2);
  EXPECT_EQ(mulDivRoundAway(5, 7, 0), INT32_MAX);
  EXPECT_EQ(mulDivRoundAway(-5, 7, 0), INT32_MIN);
  EXPECT_EQ(mul2_14(100, 16384), 100);
  EXPECT_EQ(mul2_14(-1, 8192), 0);
  EXPECT_EQ(mul26_6(1, 32), 1);
  EXPECT_EQ(mul26_6(-1, 32), 0);
  EXPECT_EQ(mul26_6(-46341, 32), -23171);
  EXPECT_EQ(div26_6(64, 128), 32);
  EXPECT_EQ(div26_6(-64, 192), -21);
  EXPECT_EQ(div26_6((1 << 25) + 1, 3), 715827904);
  EXPECT_EQ(div26_6(1 << 25, 1), INT32_MAX);
  EXPECT_EQ(div26_6(-(1 << 25), 1), INT32_MIN);
  EXPECT_EQ(log2Exact(2048), 11);
  EXPECT_EQ(log2Exact(1000), -1);
  EXPECT_EQ(trailingZeros(1000u << 16), 19);
  TtMatrix mirror;
  mirror.xx = -0x10000;
  EXPECT_TRUE(isUnitDiagonal(mirror));
  EXPECT_FALSE(isIdentity(mirror));
}

TEST(TrueTypeMath, ScaleFunctionForms) {
  ScaleFunction f;
  buildScaleFunction(&f, 12 << 16, 2048 << 16);  // shift form: v·384 + 512 >> 10
  EXPECT_EQ(f.form, 1);
  EXPECT_EQ(applyScale(f, 1000), (1000 * 384 + 512) >> 10);
  buildScaleFunction(&f, 12 << 16, 1000 << 16);  // divide form, symmetric
  EXPECT_EQ(f.form, 2);
  EXPECT_EQ(applyScale(f, 500), 384);
  EXPECT_EQ(applyScale(f, -500), -384);
}

// A machine with a glyph zone of 8 points (two contours) and a twilight
// zone of 4, programs run one at a time.
struct Machine {
  int32_t stack[64];
  int32_t storage[8];
  int32_t cvt[4] = {64, 100, -64, 0};
  FunctionDef fdefs[8];
  InstructionDef idefs[4];
  int32_t arrays[2][6][16];
  uint8_t on[2][16], touched[2][16];
  uint16_t starts[2][2], ends[2][2];
  GlyphZone glyph, twilight;
  HintingGlobals g;
  Machine() {
    std::memset(arrays, 0, sizeof arrays);
    std::memset(on, 1, sizeof on);
    std::memset(touched, 0, sizeof touched);
    GlyphZone* zs[2] = {&twilight, &glyph};
    for (int k = 0; k < 2; k++) {
      GlyphZone& z = *zs[k];
      z.x = arrays[k][0];
      z.y = arrays[k][1];
      z.initialX = arrays[k][2];
      z.initialY = arrays[k][3];
      z.unscaledX = arrays[k][4];
      z.unscaledY = arrays[k][5];
      z.onCurve = on[k];
      z.touched = touched[k];
      z.contourStart = starts[k];
      z.contourEnd = ends[k];
    }
    glyph.pointCapacity = 16;
    glyph.contourCount = 2;
    starts[1][0] = 0;
    ends[1][0] = 3;
    starts[1][1] = 4;
    ends[1][1] = 7;
    twilight.pointCapacity = 4;
    twilight.contourCount = 1;
    starts[0][0] = 0;
    ends[0][0] = 3;
    // Glyph points at x = 0, 100, 200, ... (26.6), font units = x / 2.
    for (int i = 0; i < 8; i++) {
      glyph.x[i] = glyph.initialX[i] = i * 100;
      glyph.y[i] = glyph.initialY[i] = i * 10;
      glyph.unscaledX[i] = i * 50;
      glyph.unscaledY[i] = i * 5;
    }
    g.stack = stack;
    g.stackSize = 64;
    g.storage = storage;
    g.storageCount = 8;
    g.controlValues = cvt;
    g.cvtCount = 4;
    g.functionDefs = fdefs;
    g.functionDefCount = 8;
    g.instructionDefs = idefs;
    g.instructionDefCapacity = 4;
    g.pixelsPerEm = 12;
    buildScaleFunction(&g.scaleX, 2 << 16, 1 << 16);
    buildScaleFunction(&g.scaleY, 2 << 16, 1 << 16);
    g.measureScaled = 1;
  }
  Bytes programs[2];
  int32_t run(const Bytes& code, int32_t kind = 2) {
    g.instructionsLeft = 10000000;
    if (kind != 2) {
      programs[kind] = code;
      g.programs[kind] = programs[kind].data();
      g.programLengths[kind] = uint32_t(code.size());
    }
    const Bytes& ran = kind != 2 ? programs[kind] : code;
    int32_t flags = 0;
    return runProgram(&twilight, &glyph, ran.data(), uint32_t(ran.size()), &g, kind, &flags);
  }
  std::vector<int32_t> values() const { return std::vector<int32_t>(stack, stack + g.stackDepth); }
};

// PUSHW of any values (each as one PUSHW[0]).
Bytes pushes(std::initializer_list<int32_t> vs) {
  Bytes b;
  for (int32_t v : vs) {
    b.push_back(0xB8);
    b.push_back(uint8_t((v >> 8) & 0xFF));
    b.push_back(uint8_t(v & 0xFF));
  }
  return b;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct StackRow {
  const char* name;
  Bytes code;
  std::vector<int32_t> expected;
  int32_t error;
};

TEST(TrueTypeInterpreter, ArithmeticRoundingAndStackTable) {
  const StackRow rows[] = {
      {"MUL -1 by 32", cat(pushes({-1, 32}), {0x63}), {0}, 0},
      {"DIV by zero", cat(pushes({5, 0}), {0x62}), {}, kTtDivideByZero},
      {"DIV 64/128", cat(pushes({64, 128}), {0x62}), {32}, 0},
      {"ADD wraps", {0xB8, 0x7F, 0xFF, 0x20, 0x60}, {0xFFFE}, 0},
      {"FLOOR CEILING", cat(pushes({100, 100}), {0x66, 0x23, 0x67}), {64, 128}, 0},
      {"RTG", cat(pushes({95}), {0x18, 0x68}), {64}, 0},
      {"RTHG", cat(pushes({95}), {0x19, 0x68}), {96}, 0},
      {"RTDG", cat(pushes({95}), {0x3D, 0x68}), {96}, 0},
      {"RDTG", cat(pushes({95}), {0x7D, 0x68}), {64}, 0},
      {"RUTG", cat(pushes({65}), {0x7C, 0x68}), {128}, 0},
      {"ROFF", cat(pushes({65}), {0x7A, 0x68}), {65}, 0},
      {"RTG negative", cat(pushes({-95}), {0x18, 0x68}), {-64}, 0},
      {"SROUND period 999", cat(pushes({0xC0, 10}), {0x23, 0x76, 0x68}), {16}, 0},
      {"SROUND 64 phase 0 threshold 32", cat(pushes({0x48, 95}), {0x23, 0x76, 0x68}), {64}, 0},
      {"ODD ignores RTHG", cat(pushes({64}), {0x19, 0x56}), {1}, 0},
      {"EVEN ignores SROUND", cat(pushes({0x48, 64}), {0x23, 0x76, 0x57}), {0}, 0},
      {"CINDEX", cat(pushes({7, 8, 9, 3}), {0x25}), {7, 8, 9, 7}, 0},
      {"MINDEX", cat(pushes({7, 8, 9, 3}), {0x26}), {8, 9, 7}, 0},
      {"CINDEX outside", cat(pushes({7, 5}), {0x25}), {}, kTtStackIndex},
      {"ROLL", cat(pushes({1, 2, 3}), {0x8A}), {2, 3, 1}, 0},
      {"underflow", {0x21}, {}, kTtStackUnderflow},
      {"GETINFO 0", cat(pushes({0}), {0x88}), {0}, 0},
      {"GETINFO version", cat(pushes({1}), {0x88}), {37}, 0},
      {"RCVT at cvtCount", cat(pushes({4}), {0x45}), {0}, 0},
      {"RCVT beyond 256", cat(pushes({300}), {0x45}), {}, kTtCvtRange},
      {"WCVTP at cvtCount", cat(pushes({4, 5}), {0x44}), {}, kTtCvtRange},
      {"WS RS", cat(cat(pushes({3, 77}), {0x42}), cat(pushes({3}), {0x43})), {77}, 0},
      {"RS out of range", cat(pushes({8}), {0x43}), {}, kTtStorageRange},
      {"MPPEM", {0x4B}, {12}, 0},
      {"IF ELSE EIF", cat(pushes({0}), {0x58, 0xB0, 1, 0x1B, 0xB0, 2, 0x59}), {2}, 0},
      {"IF without EIF", cat(pushes({0}), {0x58, 0xB0, 1}), {}, kTtIfUnterminated},
      {"JROT skips", cat(pushes({3, 1}), {0x78, 0xB0, 9, 0xB0, 5}), {5}, 0},
      {"jump before start", cat(pushes({-10}), {0x1C}), {}, kTtJumpBeforeStart},
      {"inline data past end", {0xB1, 1}, {}, kTtInlineDataPastEnd},
      {"NROUND", cat(pushes({1}), {0x6C}), {}, kTtInvalidOpcode},
      {"DEBUG", cat(pushes({1}), {0x4F}), {}, kTtInvalidOpcode},
      {"FLIPRGOFF", cat(pushes({1, 2}), {0x82}), {}, kTtInvalidOpcode},
      {"SANGW AA", cat(pushes({1}), {0x7E}), {}, kTtInvalidOpcode},
      {"ENDF", {0x2D}, {}, kTtInvalidOpcode},
      {"FDEF in a glyph", cat(pushes({0}), {0x2C, 0x2D}), {}, kTtFdefInGlyph},
      {"SZP0 zone 2", cat(pushes({2}), {0x13}), {}, kTtZoneRange},
      {"point out of range", cat(pushes({16}), {0x2F}), {}, kTtPointRange},
      {"advance query", {0x28}, {}, 0},
      {"GPV after SPVTCA y", {0x02, 0x0C}, {0, 0x4000}, 0},
      {"GFV after SFVTCA x", {0x02, 0x05, 0x0D}, {0x4000, 0}, 0},
      {"MD[0] measures current", cat(cat(pushes({1, 64}), {0x38}), cat(pushes({1, 0}), {0x49})), {164}, 0},
      {"MD[1] measures initial", cat(cat(pushes({1, 64}), {0x38}), cat(pushes({1, 0}), {0x4A})), {100}, 0},
  };
  for (const StackRow& row : rows) {
    Machine m;
    int32_t err = m.run(row.code);
    EXPECT_EQ(err, row.error) << row.name;
    if (row.error == 0 && row.code != Bytes{0x28}) {
      EXPECT_EQ(m.values(), row.expected) << row.name;
    }
  }
}

TEST(TrueTypeInterpreter, AdvanceQueryOnlyInGlyphPrograms) {
  Machine m;
  EXPECT_EQ(m.run({0x28}, 0), kTtAdvanceQueryOutsideGlyph);
}

TEST(TrueTypeInterpreter, PointMovesTable) {
  struct Row {
    const char* name;
    Bytes code;
    int32_t point;
    int32_t x, y;
  };
  const Row rows[] = {
      // MDAP[1] rounds point 1 (x 100) to 128.
      {"MDAP round", cat(pushes({1}), {0x2F}), 1, 128, 10},
      // MIAP[1] to cvt 1 (100): within the cut-in of x 100 → round(100) = 128.
      {"MIAP round", cat(pushes({1, 1}), {0x3F}), 1, 128, 10},
      // MIAP[1] where the cvt is far: keeps the point's own position rounded.
      {"MIAP cut-in", cat(pushes({5, 0}), {0x3F}), 5, 512, 50},
      // SHPIX moves point 3 by 32 in x.
      {"SHPIX", cat(pushes({3, 32}), {0x38}), 3, 332, 30},
      // MSIRP: point 2 set 50 from rp0 = 0.
      {"MSIRP", cat(pushes({2, 50, 0}), {0x10, 0x3A}), 2, 50, 20},
      // MDRP[min dist, round] from rp0 = 0 to point 1: initial 100 → 128.
      {"MDRP", cat(pushes({1, 0}), {0x10, 0xCC}), 1, 128, 10},
      // MIRP[round] with cvt 0 (64) from rp0 = 0 to point 1: |64-100| < 68 → 64.
      {"MIRP", cat(pushes({1, 0, 0}), {0x10, 0xE4}), 1, 64, 10},
      // SFVTCA y then SHPIX moves in y only.
      {"SFVTCA y", cat(pushes({3, 64}), {0x04, 0x38}), 3, 300, 94},
      // SVTCA[0] is the y axis: MDAP[1] rounds y only.
      {"SVTCA y", cat(pushes({1}), {0x00, 0x2F}), 1, 100, 0},
      // ALIGNRP of point 4 to rp0 = 1.
      {"ALIGNRP", cat(pushes({4, 1}), {0x10, 0x3C}), 4, 100, 40},
      // DELTAP1 at 12 ppem (base 9: nibble 3) step +8 → +1 pixel.
      {"DELTAP1", cat(pushes({0x3F, 2, 1}), {0x5D}), 2, 264, 20},
      // DELTAP1 for another size moves nothing.
      {"DELTAP1 other size", cat(pushes({0x4F, 2, 1}), {0x5D}), 2, 200, 20},
  };
  for (const Row& row : rows) {
    Machine m;
    ASSERT_EQ(m.run(row.code), 0) << row.name;
    EXPECT_EQ(m.glyph.x[row.point], row.x) << row.name;
    EXPECT_EQ(m.glyph.y[row.point], row.y) << row.name;
  }
}

TEST(TrueTypeInterpreter, InterpolationAndShifts) {
  // Move point 0 by +64 and point 3 by +128 in x (touching them), IUP[x].
  Machine n;
  Bytes code = cat(pushes({3, 128}), {0x38});
  code = cat(code, cat(pushes({0, 64}), {0x38, 0x31}));
  ASSERT_EQ(n.run(code), 0);
  EXPECT_EQ(n.glyph.x[0], 64);
  EXPECT_EQ(n.glyph.x[3], 428);
  // Points 1 and 2 lie between: 100 → 64 + 50/150·364, 200 → 64 + 100/150·364.
  EXPECT_EQ(n.glyph.x[1], 64 + (50 * 364 + 75) / 150);
  EXPECT_EQ(n.glyph.x[2], 64 + (100 * 364 + 75) / 150);
  // The second contour has no touched point and stays.
  EXPECT_EQ(n.glyph.x[5], 500);
  // SHC moves contour 1 by rp2's displacement (point 3: +128) and touches.
  Machine s;
  ASSERT_EQ(s.run(cat(pushes({1, 3, 3, 128}), {0x38, 0x12, 0x34})), 0);
  EXPECT_EQ(s.glyph.x[4], 528);
  EXPECT_EQ(s.glyph.x[7], 828);
  // SHZ in the control value program may only address the twilight zone.
  Machine z;
  EXPECT_EQ(z.run(cat(pushes({1}), {0x36}), 0), kTtZoneNotAllowed);
  // IUP in the control value program addresses the glyph zone: refused.
  Machine u;
  EXPECT_EQ(u.run({0x31}, 0), kTtZoneNotAllowed);
}

TEST(TrueTypeInterpreter, VectorsFromPointsAndNearlyPerpendicularRule) {
  Machine m;
  // SPVTL from point 0 (0, 0) to point 1 (100, 10): normalised.
  ASSERT_EQ(m.run(cat(pushes({1, 0}), {0x06, 0x0C})), 0);
  std::vector<int32_t> v = m.values();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_NEAR(v[0], 16302, 2);
  EXPECT_NEAR(v[1], 1630, 2);
  // SPVTL[1] turns it 90° counter-clockwise.
  Machine r;
  ASSERT_EQ(r.run(cat(pushes({1, 0}), {0x07, 0x0C})), 0);
  EXPECT_NEAR(r.values()[0], -1630, 2);
  EXPECT_NEAR(r.values()[1], 16302, 2);
  // A projection perpendicular to the freedom vector: moves use a dot of
  // 1.0 (SPVTCA y, SFVTCA x, MSIRP moves x by d).
  Machine p;
  ASSERT_EQ(p.run(cat(pushes({2, 50, 0}), {0x02, 0x05, 0x10, 0x3A})), 0);
  EXPECT_EQ(p.glyph.x[2], 200 + (50 - 20));
}

// The oversampled modes: x decisions of glyph programs on a 1/16 pixel
// grid, whole-pixel y, deltas and the full-pixel flag.
TEST(TrueTypeInterpreter, OversampledModeRules) {
  struct Row {
    const char* name;
    Bytes code;
    std::vector<int32_t> stack;  // expected stack, or empty to check a point
    int32_t point, x, y;
    int32_t flags;  // expected 0x800 bit
  };
  const Row rows[] = {
      {"RTG along x: 37 to 36", cat(pushes({37}), {0x01, 0x18, 0x68}), {36}, -1, 0, 0, 0},
      {"RTG along x: 39 to 40", cat(pushes({39}), {0x01, 0x18, 0x68}), {40}, -1, 0, 0, 0},
      {"RTG along y stays whole", cat(pushes({39}), {0x00, 0x18, 0x68}), {64}, -1, 0, 0, 0},
      {"RUTG along x", cat(pushes({37}), {0x01, 0x7C, 0x68}), {40}, -1, 0, 0, 0},
      // DELTAP1 at 12 ppem, nibble 3: half a pixel (step +4 → 32) along y is
      // ignored, a whole pixel (step +8 → 64) applied, along x never.
      {"DELTAP half pixel y", cat(pushes({0x3B, 2, 1}), {0x00, 0x5D}), {}, 2, 200, 20, 0},
      {"DELTAP whole pixel y", cat(pushes({0x3F, 2, 1}), {0x00, 0x5D}), {}, 2, 200, 84, 0},
      {"DELTAP along x", cat(pushes({0x3F, 2, 1}), {0x01, 0x5D}), {}, 2, 200, 20, 0},
      {"MIAP along y is a full-pixel hint", cat(pushes({1, 1}), {0x00, 0x3F}), {}, 1, 100, 0, 0x800},
      {"MDAP along x is not", cat(pushes({1}), {0x01, 0x2F}), {}, 1, 100, 10, 0},
  };
  for (const Row& row : rows) {
    Machine m;
    m.g.renderMode = 7;
    m.g.oversamplingX = 8;
    int32_t flags = 0;
    m.g.instructionsLeft = 1000;
    ASSERT_EQ(runProgram(&m.twilight, &m.glyph, row.code.data(), uint32_t(row.code.size()), &m.g, 2, &flags), 0)
        << row.name;
    if (row.point < 0) {
      EXPECT_EQ(m.values(), row.stack) << row.name;
    } else {
      EXPECT_EQ(m.glyph.x[row.point], row.x) << row.name;
      EXPECT_EQ(m.glyph.y[row.point], row.y) << row.name;
    }
    EXPECT_EQ(flags & 0x800, row.flags) << row.name;
  }
  // The MIRP patch of one known 231-byte stream holds in every mode: at 10
  // pixels per em or less the MIRP at offset 177 leaves its point.
  for (int32_t mode : {0, 7}) {
    Machine m;
    m.g.renderMode = mode;
    m.g.pixelsPerEm = 10;
    Bytes code(231, 0x01);  // SVTCA[1] as filler
    const Bytes head = cat(pushes({1, 0, 0}), {0x10});  // rp0 = 0; then MIRP pops cvt 0 and point 1
    std::copy(head.begin(), head.end(), code.begin() + 177 - head.size());
    code[177] = 0xE4;
    ASSERT_EQ(m.run(code), 0);
    EXPECT_EQ(m.glyph.x[1], 100) << mode;
  }
}

TEST(TrueTypeInterpreter, HostileProgramsEnd) {
  // A recursive function: 0x1106 after 99 nested calls.
  Machine a;
  Bytes fpgm = {0xB0, 0, 0x2C, 0xB0, 0, 0x2B, 0x2D};
  ASSERT_EQ(a.run(fpgm, 1), 0);
  EXPECT_EQ(a.run({0xB0, 0, 0x2B}), kTtCallDepth);
  // An endless backward jump: 0x1107.
  Machine b;
  EXPECT_EQ(b.run({0xB8, 0xFF, 0xFD, 0x1C}), kTtJumpBudget);
  // LOOPCALL of 2^31 - 1 over an empty function draws on the budget.
  Machine c;
  ASSERT_EQ(c.run({0xB0, 1, 0x2C, 0x2D}, 1), 0);
  c.g.instructionsLeft = 100000;
  int32_t flags = 0;
  Bytes loop = {0xB8, 0x7F, 0xFF, 0xB0, 1, 0x2A};
  loop = cat(pushes({}), loop);
  Bytes prog = {0xB8, 0x7F, 0xFF, 0x20, 0x60, 0xB0, 1, 0x2A};  // count 65534, then f 1
  c.g.instructionsLeft = 1000;
  EXPECT_EQ(runProgram(&c.twilight, &c.glyph, prog.data(), uint32_t(prog.size()), &c.g, 2, &flags),
            kTtInstructionBudget);
  EXPECT_NE(flags & 0x2000, 0);
  // A font program may only define and push.
  Machine d;
  EXPECT_EQ(d.run({0xB0, 1, 0x21}, 1), kTtFontProgramOpcode);
  // An IDEF for 0x7B is stored, but 0x7B stays invalid.
  Machine e;
  ASSERT_EQ(e.run({0xB0, 0x7B, 0x89, 0x2D}, 1), 0);
  EXPECT_EQ(e.run({0x7B}), kTtInvalidOpcode);
  // An IDEF for 0x91 makes it callable.
  Machine f;
  ASSERT_EQ(f.run({0xB0, 0x91, 0x89, 0xB0, 42, 0x2D}, 1), 0);
  EXPECT_EQ(f.run({0x91}), 0);
  EXPECT_EQ(f.values(), std::vector<int32_t>{42});
  // FDEF without ENDF.
  Machine h;
  EXPECT_EQ(h.run({0xB0, 1, 0x2C, 0xB0, 1}, 1), kTtDefinitionUnterminated);
  // Below 2 pixels per em a glyph program does not run.
  Machine k;
  k.g.pixelsPerEm = 1;
  EXPECT_EQ(k.run({0x2D}), 0);
}

// ---- glyph loading on built fonts ----

struct BuiltFont {
  Bytes bytes;
  FixedEngineAllocator alloc{nullptr};
  SfntSource* source = nullptr;
  SfntFont* font = nullptr;
  explicit BuiltFont(const testing::TrueTypeFontSpec& spec) : bytes(testing::trueTypeFont(spec)) {
    EngineErrorCode e = 0;
    source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
    font = createSfntFont(&alloc, &e, source, 0);
  }
  ~BuiltFont() {
    if (font) destroySfntFont(font);
    if (source) source->destroy();
  }
};

struct PointSink {
  OutlineSink sink;
  std::vector<std::vector<FixedPoint>> contours;
  PointSink() {
    sink.moveTo = [](OutlineSink* s, const OutlineSegment* seg) {
      reinterpret_cast<PointSink*>(s)->contours.push_back({seg->p1});
    };
    sink.lineTo = [](OutlineSink* s, const OutlineSegment* seg) {
      reinterpret_cast<PointSink*>(s)->contours.back().push_back(seg->p1);
    };
    sink.quadTo = [](OutlineSink* s, const OutlineSegment* seg) {
      auto& c = reinterpret_cast<PointSink*>(s)->contours.back();
      c.push_back(seg->p1);
      c.push_back(seg->p2);
    };
  }
};

const std::vector<testing::TtPoint> kSquare = {{100, 0, true}, {100, 500, true}, {400, 500, true}, {400, 0, true}};

testing::TrueTypeFontSpec squareFont() {
  testing::TrueTypeFontSpec spec;
  spec.glyphs = {Bytes{}, testing::simpleGlyph({kSquare})};
  spec.metrics = {{500, 0}, {500, 100}};
  return spec;
}

TEST(TrueTypeLoader, SimpleEmptyAndCompositeGlyphs) {
  testing::TrueTypeFontSpec spec = squareFont();
  // Glyph 2: the square offset by (50, 20) and again scaled by one half.
  spec.glyphs.push_back(testing::compositeGlyph({{0x2, 1, 50, 20, {}}, {0x2, 1, 0, 0, {0x2000}}}));
  // Glyph 3: point matching - component point 0 onto parent point 2.
  spec.glyphs.push_back(testing::compositeGlyph({{0x2, 1, 0, 0, {}}, {0x0, 1, 2, 0, {}}}));
  BuiltFont f(spec);
  ASSERT_NE(f.font, nullptr);
  TrueTypeEngine e;
  ASSERT_EQ(openTrueTypeEngine(&e, &f.alloc, f.font), 0);
  PointSink empty;
  ASSERT_EQ(loadAtUnitScale(&e, 0, &empty.sink), 0);
  EXPECT_TRUE(empty.contours.empty());
  PointSink square;
  ASSERT_EQ(loadAtUnitScale(&e, 1, &square.sink), 0);
  ASSERT_EQ(square.contours.size(), 1u);
  // The origin (phantom point 1: xMin - lsb = 0) is at the request origin.
  EXPECT_EQ(square.contours[0][0].x, 100 << 16);
  EXPECT_EQ(square.contours[0][2].y, 500 << 16);
  PointSink comp;
  ASSERT_EQ(loadAtUnitScale(&e, 2, &comp.sink), 0);
  ASSERT_EQ(comp.contours.size(), 2u);
  EXPECT_EQ(comp.contours[0][0].x, 150 << 16);
  EXPECT_EQ(comp.contours[0][0].y, 20 << 16);
  EXPECT_EQ(comp.contours[1][2].x, 200 << 16);
  EXPECT_EQ(comp.contours[1][2].y, 250 << 16);
  PointSink matched;
  ASSERT_EQ(loadAtUnitScale(&e, 3, &matched.sink), 0);
  ASSERT_EQ(matched.contours.size(), 2u);
  EXPECT_EQ(matched.contours[1][0].x, 400 << 16);
  EXPECT_EQ(matched.contours[1][0].y, 500 << 16);
  closeTrueTypeEngine(&e);
}

// Twice the signed area of a contour of emitted points (curve controls
// count as corners: enough for the direction).
double contourArea(const std::vector<FixedPoint>& c) {
  double a = 0;
  for (size_t i = 0; i < c.size(); i++) {
    const FixedPoint& p = c[i];
    const FixedPoint& q = c[(i + 1) % c.size()];
    a += double(p.x) * q.y - double(q.x) * p.y;
  }
  return a;
}

// A component whose transforms from the root down have a negative
// determinant is drawn with its contours reversed, so every contour of the
// glyph keeps the direction the font drew it in; two mirrors cancel.
TEST(TrueTypeLoader, MirroredComponentsKeepTheirDirection) {
  testing::TrueTypeFontSpec spec = squareFont();
  // The square also with an off-curve corner, to walk a curve backwards.
  spec.glyphs.push_back(
      testing::simpleGlyph({{{100, 0, true}, {100, 500, false}, {400, 500, true}, {400, 0, true}}}));
  constexpr int32_t kOne = 0x4000, kMinus = -0x4000;
  spec.glyphs.push_back(testing::compositeGlyph({{0x42, 1, 1000, 0, {kMinus, kOne}}}));   // 3: mirrored in x
  spec.glyphs.push_back(testing::compositeGlyph({{0x42, 1, 0, 1000, {kOne, kMinus}}}));   // 4: mirrored in y
  spec.glyphs.push_back(testing::compositeGlyph({{0x42, 3, 0, 1000, {kOne, kMinus}}}));   // 5: both: a turn
  spec.glyphs.push_back(testing::compositeGlyph({{0x2, 3, 0, 0, {}}}));                  // 6: holds a mirror
  spec.glyphs.push_back(testing::compositeGlyph({{0x42, 2, 1000, 0, {kMinus, kOne}}}));   // 7: curve mirrored
  spec.glyphs.push_back(
      testing::compositeGlyph({{0x82, 1, 0, 0, {0, kOne, kOne, 0}}}));  // 8: swaps x and y (mirrors)
  BuiltFont f(spec);
  ASSERT_NE(f.font, nullptr);
  TrueTypeEngine e;
  ASSERT_EQ(openTrueTypeEngine(&e, &f.alloc, f.font), 0);
  PointSink plain;
  ASSERT_EQ(loadAtUnitScale(&e, 1, &plain.sink), 0);
  const double want = contourArea(plain.contours.at(0));
  ASSERT_NE(want, 0);
  for (uint32_t glyph : {3u, 4u, 5u, 6u, 7u, 8u}) {
    PointSink s;
    ASSERT_EQ(loadAtUnitScale(&e, glyph, &s.sink), 0) << glyph;
    ASSERT_EQ(s.contours.size(), 1u) << glyph;
    EXPECT_GT(contourArea(s.contours[0]) * want, 0) << glyph;
    EXPECT_NEAR(std::abs(contourArea(s.contours[0])), std::abs(want), std::abs(want) * 0.5) << glyph;
  }
  // The mirrored square is the plain one reflected: (x, y) -> (1000 - x, y).
  PointSink m;
  ASSERT_EQ(loadAtUnitScale(&e, 3, &m.sink), 0);
  std::vector<FixedPoint> want3;
  for (auto it = kSquare.rbegin(); it != kSquare.rend(); ++it) want3.push_back({(1000 - it->x) << 16, it->y << 16});
  want3.push_back(want3[0]);
  EXPECT_EQ(m.contours[0].size(), want3.size());
  for (size_t i = 0; i < want3.size() && i < m.contours[0].size(); i++) {
    EXPECT_EQ(m.contours[0][i].x, want3[i].x) << i;
    EXPECT_EQ(m.contours[0][i].y, want3[i].y) << i;
  }
  closeTrueTypeEngine(&e);
}

TEST(TrueTypeLoader, HostileGlyphsAreRefused) {
  struct Row {
    const char* name;
    Bytes glyph;
    int32_t error;
  };
  Bytes lastRepeat = testing::simpleGlyph({kSquare});
  // The flags start after 10 + 2 + 2 bytes; give the last flag a repeat.
  lastRepeat[14 + 3] = 1 | 8;
  lastRepeat.insert(lastRepeat.begin() + 18, 1);
  Bytes badBounds = testing::simpleGlyph({kSquare});
  badBounds[2] = 0x7F;  // xMin > xMax
  Bytes shortGlyph = testing::simpleGlyph({kSquare});
  shortGlyph.resize(shortGlyph.size() - 3);
  Bytes decreasing = testing::simpleGlyph({kSquare, kSquare});
  decreasing[10] = 0;
  decreasing[11] = 5;  // first end 5 > second end 7? keep order broken below
  decreasing[12] = 0;
  decreasing[13] = 2;
  Bytes contoursBelow = testing::simpleGlyph({kSquare});
  contoursBelow[0] = 0xFF;
  contoursBelow[1] = 0xFE;
  const Row rows[] = {
      {"repeat on the last flag", lastRepeat, kTtBadEndPoints},
      {"bounds", badBounds, kTtBadBounds},
      {"short data", shortGlyph, kTtGlyphDataShort},
      {"decreasing end points", decreasing, kTtBadEndPoints},
      {"contour count below -1", contoursBelow, kTtBadContourNumber},
      {"header only with data", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}, kTtBadContourCount},
      {"five bytes", Bytes{0, 1, 0, 0, 0}, kTtGlyphDataShort},
  };
  for (const Row& row : rows) {
    testing::TrueTypeFontSpec spec = squareFont();
    spec.glyphs[1] = row.glyph;
    BuiltFont f(spec);
    ASSERT_NE(f.font, nullptr) << row.name;
    TrueTypeEngine e;
    ASSERT_EQ(openTrueTypeEngine(&e, &f.alloc, f.font), 0);
    PointSink s;
    EXPECT_EQ(loadAtUnitScale(&e, 1, &s.sink), row.error) << row.name;
    closeTrueTypeEngine(&e);
  }
}

uint32_t tableOffset(const Bytes& bytes, const char* tag) {
  for (size_t i = 12; i + 16 <= bytes.size(); i += 16) {
    if (std::memcmp(&bytes[i], tag, 4) == 0) {
      return (uint32_t(bytes[i + 8]) << 24) | (uint32_t(bytes[i + 9]) << 16) | (uint32_t(bytes[i + 10]) << 8) |
             bytes[i + 11];
    }
  }
  return 0;
}

// A long "loca" entry below its predecessor: the glyph runs to the next
// larger entry (or the end of "glyf") and still loads.
TEST(TrueTypeLoader, DecreasingLocaEntryTakesTheNextLargerEnd) {
  testing::TrueTypeFontSpec spec = squareFont();
  spec.glyphs[0] = testing::simpleGlyph({kSquare});
  spec.glyphs.push_back(testing::simpleGlyph({kSquare}));
  Bytes bytes = testing::trueTypeFont(spec);
  const uint32_t loca = tableOffset(bytes, "loca");
  ASSERT_NE(loca, 0u);
  std::memset(&bytes[loca + 8], 0, 4);  // the end of glyph 1 (start of glyph 2) becomes 0
  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode err = 0;
  SfntSource* source = createMemorySource(&alloc, &err, bytes.data(), bytes.size(), 0, nullptr);
  SfntFont* font = createSfntFont(&alloc, &err, source, 0);
  ASSERT_NE(font, nullptr);
  TrueTypeEngine e;
  ASSERT_EQ(openTrueTypeEngine(&e, &alloc, font), 0);
  uint32_t offset = 0, length = 0;
  ASSERT_EQ(locateGlyph(&e, 1, &offset, &length), 0);
  EXPECT_EQ(length, e.glyfLength - offset);
  PointSink s;
  ASSERT_EQ(loadAtUnitScale(&e, 1, &s.sink), 0);
  EXPECT_EQ(s.contours.size(), 1u);
  closeTrueTypeEngine(&e);
  destroySfntFont(font);
  source->destroy();
}

TEST(TrueTypeLoader, CompositeDepthSelfReferenceAndPool) {
  // maxComponentDepth 0 still allows one level; a second fails with 0x140B.
  testing::TrueTypeFontSpec spec = squareFont();
  spec.maxp[12] = 0;
  spec.glyphs.push_back(testing::compositeGlyph({{0x2, 1, 0, 0, {}}}));  // 2: one level
  spec.glyphs.push_back(testing::compositeGlyph({{0x2, 2, 0, 0, {}}}));  // 3: two levels
  spec.glyphs.push_back(testing::compositeGlyph({{0x2, 4, 0, 0, {}}}));  // 4: itself
  BuiltFont f(spec);
  TrueTypeEngine e;
  ASSERT_EQ(openTrueTypeEngine(&e, &f.alloc, f.font), 0);
  PointSink a, b, c;
  EXPECT_EQ(loadAtUnitScale(&e, 2, &a.sink), 0);
  EXPECT_EQ(loadAtUnitScale(&e, 3, &b.sink), kTtNestingTooDeep);
  EXPECT_EQ(loadAtUnitScale(&e, 4, &c.sink), kTtNestingTooDeep);
  closeTrueTypeEngine(&e);
  // A wide composite runs out of element slots.
  testing::TrueTypeFontSpec wide = squareFont();
  wide.maxp[11] = 40;  // maxComponentElements: the per-composite limit
  wide.maxp[12] = 1;
  std::vector<testing::TtComponent> many(60, testing::TtComponent{0x2, 1, 0, 0, {}});
  wide.glyphs.push_back(testing::compositeGlyph(many));
  BuiltFont g(wide);
  TrueTypeEngine e2;
  ASSERT_EQ(openTrueTypeEngine(&e2, &g.alloc, g.font), 0);
  PointSink d;
  int32_t r = loadAtUnitScale(&e2, 2, &d.sink);
  EXPECT_TRUE(r == kTtNestingTooDeep || r == kTtNoFreeElement) << std::hex << r;
  closeTrueTypeEngine(&e2);
}

// A component with its own rotation is hinted in its own grid: its
// program rounds x of point 0 before the quarter turn makes it the y of the
// placed glyph. At 12 pixels per em (1000 units) point 0, x = 100 units, is
// 1.2 pixels; rounded in the component's grid it lands on y = 1 pixel,
// while the glyph drawn without hinting keeps 1.2 (77/64).
TEST(TrueTypeLoader, RotatedComponentsAreHintedInTheirOwnGrid) {
  testing::TrueTypeFontSpec spec = squareFont();
  const Bytes roundX = {0x01, 0xB0, 0x00, 0x2F};  // SVTCA[x], PUSHB 0, MDAP[1]
  spec.glyphs.push_back(testing::simpleGlyph({kSquare}, roundX));  // 2
  constexpr int32_t kOne = 0x4000, kMinus = -0x4000;
  const std::vector<int32_t> quarterTurn = {0, kOne, kMinus, 0};  // (x, y) -> (-y, x)
  spec.glyphs.push_back(testing::compositeGlyph({{0x82, 2, 0, 0, quarterTurn}}));  // 3
  spec.glyphs.push_back(testing::compositeGlyph({{0x82, 1, 0, 0, quarterTurn}}));  // 4: no program
  spec.glyphs.push_back(testing::compositeGlyph({{0x2, 3, 0, 0, {}}}));           // 5: one level up
  spec.glyphs.push_back(testing::compositeGlyph({{0x82, 7, 0, 0, quarterTurn}}));  // 6: turned twice
  spec.glyphs.push_back(testing::compositeGlyph({{0x82, 2, 0, 0, quarterTurn}}));  // 7
  spec.glyphs.push_back(testing::compositeGlyph({{0x0A, 2, 0, 0, {0x2000}}}));     // 8: half size
  BuiltFont f(spec);
  TrueTypeEngine e;
  ASSERT_EQ(openTrueTypeEngine(&e, &f.alloc, f.font), 0);
  auto load = [&](uint32_t glyph, bool hinting) {
    TtMatrix m;
    m.xx = m.yy = 12 << 16;
    int32_t flags = 0;
    EXPECT_EQ(setTrueTypeSize(&e, m, &flags), 0);
    PointSink s;
    TtEmitParams p;
    p.sink = &s.sink;
    TtGlyphResult r;
    EXPECT_EQ(loadTrueTypeGlyph(&e, glyph, hinting, p, &r), 0) << glyph;
    EXPECT_EQ(r.flags & 0x2000, 0) << glyph;
    EXPECT_EQ(s.contours.size(), 1u) << glyph;
    return s.contours.empty() ? FixedPoint{} : s.contours[0][0];
  };
  struct Row {
    uint32_t glyph;
    bool hinting;
    Fixed x, y;
  };
  const Row rows[] = {
      {3, false, 0, 77 << 10},  // unhinted: 1.2 pixels
      {3, true, 0, 64 << 10},   // rounded in the component's grid
      {4, true, 0, 77 << 10},   // no program, nothing rounded
      {5, true, 0, 64 << 10},   // the turned composite as a component
      // Turned twice: (x, y) -> (-x, -y); x = 100 rounded to 1 pixel, negated.
      {6, true, -(64 << 10), 0},
      {6, false, -(77 << 10), 0},
      // Half size: 0.6 pixels in the 6-pixel grid of the component, rounded
      // to one there, which is one pixel of the glyph too.
      {8, true, 64 << 10, 0},
      {8, false, 38 << 10, 0},
  };
  for (const Row& row : rows) {
    FixedPoint p = load(row.glyph, row.hinting);
    EXPECT_EQ(p.x, row.x) << row.glyph << " hinting " << row.hinting;
    EXPECT_EQ(p.y, row.y) << row.glyph << " hinting " << row.hinting;
  }
  closeTrueTypeEngine(&e);
}

TEST(TrueTypeLoader, WorkspaceCeilingAndUnitsPerEm) {
  testing::TrueTypeFontSpec spec = squareFont();
  spec.maxp[0] = 0xFFF0;
  spec.maxp[2] = 0xFFF0;
  BuiltFont f(spec);
  TrueTypeEngine e;
  EXPECT_EQ(openTrueTypeEngine(&e, &f.alloc, f.font), kTtBadBounds);
  closeTrueTypeEngine(&e);
  testing::TrueTypeFontSpec small = squareFont();
  small.unitsPerEm = 8;
  BuiltFont g(small);
  TrueTypeEngine e2;
  EXPECT_EQ(openTrueTypeEngine(&e2, &g.alloc, g.font), kTtBadUnitsPerEm);
  closeTrueTypeEngine(&e2);
}

// The four entry points run in order, each guarded by the states of the
// ones before it.
TEST(TrueTypeLoader, EntryPointsRunInOrder) {
  BuiltFont f(squareFont());
  TtMatrix m;
  m.xx = m.yy = 12 << 16;
  int32_t flags = 0;
  PointSink s;
  TtEmitParams p;
  p.sink = &s.sink;
  TtGlyphResult r;
  EXPECT_EQ(checkTrueTypeEngine(nullptr, 0), kTtNoEngine);
  EXPECT_EQ(openTrueTypeEngine(nullptr, &f.alloc, f.font), kTtNoEngine);
  TrueTypeEngine e;
  EXPECT_EQ(setTrueTypeSize(&e, m, &flags), kTtNoBlocks) << "never opened";
  EXPECT_EQ(selectTrueTypeGlyph(&e, 1), kTtNoBlocks);
  EXPECT_EQ(loadSelectedTrueTypeGlyph(&e, false, p, &r), kTtNoBlocks);
  EXPECT_EQ(openTrueTypeEngine(&e, &f.alloc, nullptr), kTtNoFont);
  ASSERT_EQ(openTrueTypeEngine(&e, &f.alloc, f.font), 0);
  EXPECT_EQ(e.state, kTtStateOpened);
  EXPECT_EQ(selectTrueTypeGlyph(&e, 1), kTtNotOpen) << "no size yet";
  EXPECT_EQ(loadSelectedTrueTypeGlyph(&e, false, p, &r), kTtNotOpen);
  ASSERT_EQ(setTrueTypeSize(&e, m, &flags), 0);
  EXPECT_EQ(e.state, kTtStateSizeSet);
  EXPECT_EQ(loadSelectedTrueTypeGlyph(&e, false, p, &r), kTtNotOpen) << "no glyph selected";
  EXPECT_EQ(selectTrueTypeGlyph(&e, e.maxp.numGlyphs), kTtBadGlyphIndex);
  EXPECT_EQ(e.state, kTtStateSizeSet);
  ASSERT_EQ(selectTrueTypeGlyph(&e, 1), 0);
  EXPECT_EQ(e.state, kTtStateGlyphSelected);
  ASSERT_EQ(loadSelectedTrueTypeGlyph(&e, true, p, &r), 0);
  EXPECT_EQ(e.state, kTtStateGlyphLoaded);
  EXPECT_EQ(s.contours.size(), 1u);
  // Another glyph may be selected after a load; the state keeps its bits.
  ASSERT_EQ(selectTrueTypeGlyph(&e, 0), 0);
  EXPECT_EQ(e.state, kTtStateGlyphLoaded);
  closeTrueTypeEngine(&e);
  EXPECT_EQ(e.state, 0);
}

TEST(TrueTypeLoader, FailingProgramsFallBackToUnhinted) {
  // A glyph program that fails: the glyph comes unhinted with 0x2000.
  testing::TrueTypeFontSpec spec = squareFont();
  spec.glyphs[1] = testing::simpleGlyph({kSquare}, {0x4F});  // DEBUG: invalid
  BuiltFont f(spec);
  TrueTypeEngine e;
  ASSERT_EQ(openTrueTypeEngine(&e, &f.alloc, f.font), 0);
  TtMatrix m;
  m.xx = m.yy = 12 << 16;
  int32_t flags = 0;
  ASSERT_EQ(setTrueTypeSize(&e, m, &flags), 0);
  PointSink s;
  TtEmitParams p;
  p.sink = &s.sink;
  TtGlyphResult r;
  ASSERT_EQ(loadTrueTypeGlyph(&e, 1, true, p, &r), 0);
  EXPECT_NE(r.flags & 0x2000, 0);
  EXPECT_EQ(r.hinted, 0);
  EXPECT_EQ(s.contours.size(), 1u);
  closeTrueTypeEngine(&e);
  // A font program that fails: the size is unhinted (0x400).
  testing::TrueTypeFontSpec bad = squareFont();
  bad.fpgm = {0xB0, 1, 0x21};
  BuiltFont g(bad);
  TrueTypeEngine e2;
  ASSERT_EQ(openTrueTypeEngine(&e2, &g.alloc, g.font), 0);
  flags = 0;
  ASSERT_EQ(setTrueTypeSize(&e2, m, &flags), 0);
  EXPECT_NE(flags & 0x400, 0);
  EXPECT_EQ(e2.hintingEnabled, 0);
  // The font program runs once per opening: later sizes stay unhinted.
  TtMatrix m13;
  m13.xx = m13.yy = 13 << 16;
  flags = 0;
  ASSERT_EQ(setTrueTypeSize(&e2, m13, &flags), 0);
  EXPECT_NE(flags & 0x400, 0);
  EXPECT_EQ(e2.hintingEnabled, 0);
  closeTrueTypeEngine(&e2);
  // A control value program that fails leaves its size unhinted, also when
  // the same size is set again (never restored as if it had run).
  testing::TrueTypeFontSpec badPrep = squareFont();
  badPrep.prep = {0x21};  // POP on an empty stack
  BuiltFont h(badPrep);
  TrueTypeEngine e3;
  ASSERT_EQ(openTrueTypeEngine(&e3, &h.alloc, h.font), 0);
  for (int round = 0; round < 2; round++) {
    flags = 0;
    ASSERT_EQ(setTrueTypeSize(&e3, m, &flags), 0);
    PointSink t;
    p.sink = &t.sink;
    ASSERT_EQ(loadTrueTypeGlyph(&e3, 1, true, p, &r), 0);
    EXPECT_NE(r.flags & 0x400, 0) << round;
    EXPECT_EQ(r.hinted, 0) << round;
  }
  closeTrueTypeEngine(&e3);
}

// A source whose directory promises more of one table than it delivers.
struct ShortTableSource final : SfntSource {
  SfntSource* inner = nullptr;
  uint32_t shortTag = 0;
  const uint8_t* tableData(EngineErrorCode* error, uint32_t face, uint32_t tag, uint64_t* length) override {
    const uint8_t* p = inner->tableData(error, face, tag, length);
    if (p != nullptr && tag == shortTag) *length /= 2;
    return p;
  }
  bool hasTable(EngineErrorCode* error, uint32_t face, uint32_t tag) override {
    return inner->hasTable(error, face, tag);
  }
  uint64_t tableLength(EngineErrorCode* error, uint32_t face, uint32_t tag) override {
    return inner->tableLength(error, face, tag);
  }
  void destroy() override { inner->destroy(); }
};

// A font or control value program, or control values, that the table
// cannot deliver fail: the programs fail the size (0x1408, flag 0x400) and
// are read again at the next one; unreadable control values leave the size
// unhinted (0x400) and the glyph drawn.
TEST(TrueTypeLoader, UnreadableProgramsFailTheSize) {
  testing::TrueTypeFontSpec spec = squareFont();
  spec.fpgm = {0xB0, 0, 0x2C, 0x2D};            // FDEF 0 { }
  spec.prep = {0xB0, 0, 0x2B, 0xB0, 0, 0x2B};  // two calls of it
  spec.cvt = {0, 10, 0, 20, 0, 30, 0, 40};
  Bytes bytes = testing::trueTypeFont(spec);
  struct Row {
    const char* tag;
    int32_t sizeResult;
    bool glyphLoads;
  };
  const Row rows[] = {{"fpgm", kTtNoTableData, false}, {"prep", kTtNoTableData, false}, {"cvt ", 0, true}};
  TtMatrix m;
  m.xx = m.yy = 12 << 16;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    FixedEngineAllocator alloc{nullptr};
    EngineErrorCode err = 0;
    ShortTableSource source;
    source.inner = createMemorySource(&alloc, &err, bytes.data(), bytes.size(), 0, nullptr);
    const auto* t = reinterpret_cast<const uint8_t*>(row.tag);
    source.shortTag = uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3];
    SfntFont* font = createSfntFont(&alloc, &err, &source, 0);
    ASSERT_NE(font, nullptr);
    TrueTypeEngine e;
    ASSERT_EQ(openTrueTypeEngine(&e, &alloc, font), 0);
    int32_t flags = 0;
    EXPECT_EQ(setTrueTypeSize(&e, m, &flags), row.sizeResult);
    EXPECT_EQ(flags & 0x400, row.glyphLoads ? 0 : 0x400);
    PointSink s;
    TtEmitParams p;
    p.sink = &s.sink;
    TtGlyphResult r;
    if (row.glyphLoads) {
      ASSERT_EQ(loadTrueTypeGlyph(&e, 1, true, p, &r), 0);
      EXPECT_NE(r.flags & 0x400, 0);
      EXPECT_EQ(r.hinted, 0);
      EXPECT_EQ(s.contours.size(), 1u);
    } else {
      EXPECT_NE(loadTrueTypeGlyph(&e, 1, true, p, &r), 0);
      flags = 0;
      EXPECT_EQ(setTrueTypeSize(&e, m, &flags), row.sizeResult) << "read again at the next size";
    }
    closeTrueTypeEngine(&e);
    destroySfntFont(font);
    source.destroy();
  }
  // The same font read whole hints the glyph.
  BuiltFont f(spec);
  TrueTypeEngine e;
  ASSERT_EQ(openTrueTypeEngine(&e, &f.alloc, f.font), 0);
  int32_t flags = 0;
  ASSERT_EQ(setTrueTypeSize(&e, m, &flags), 0);
  PointSink s;
  TtEmitParams p;
  p.sink = &s.sink;
  TtGlyphResult r;
  ASSERT_EQ(loadTrueTypeGlyph(&e, 1, true, p, &r), 0);
  EXPECT_EQ(r.flags & 0x400, 0);
  EXPECT_EQ(r.hinted, 1);
  closeTrueTypeEngine(&e);
}

// The runs of one glyph tree share one instruction budget: three
// components that each fit it alone exhaust it together, and the composite
// is drawn unhinted with 0x2000.
TEST(TrueTypeLoader, GlyphTreeSharesOneInstructionBudget) {
  testing::TrueTypeFontSpec spec = squareFont();
  spec.fpgm = {0xB0, 0, 0x2C, 0x2D};  // function 0: empty
  spec.glyphs[1] = testing::simpleGlyph({kSquare}, cat(pushes({400, 0}), {0x2A}));
  spec.glyphs.push_back(testing::compositeGlyph(
      {{0x2, 1, 0, 0, {}}, {0x2, 1, 600, 0, {}}, {0x2, 1, 1200, 0, {}}}));
  BuiltFont f(spec);
  TrueTypeEngine e;
  ASSERT_EQ(openTrueTypeEngine(&e, &f.alloc, f.font), 0);
  e.instructionBudget = 1000;
  TtMatrix m;
  m.xx = m.yy = 12 << 16;
  int32_t flags = 0;
  ASSERT_EQ(setTrueTypeSize(&e, m, &flags), 0);
  PointSink a, b;
  TtEmitParams p;
  p.sink = &a.sink;
  TtGlyphResult r;
  ASSERT_EQ(loadTrueTypeGlyph(&e, 1, true, p, &r), 0);
  EXPECT_EQ(r.hinted, 1);
  p.sink = &b.sink;
  ASSERT_EQ(loadTrueTypeGlyph(&e, 2, true, p, &r), 0);
  EXPECT_EQ(r.hinted, 0);
  EXPECT_NE(r.flags & 0x2000, 0);
  EXPECT_EQ(r.error, kTtInstructionBudget);
  EXPECT_EQ(b.contours.size(), 3u);
  closeTrueTypeEngine(&e);
}

TEST(TrueTypeLoader, OversampledModeRetriesAndRegression) {
  // A glyph whose program hints only along x: in grey mode the engine asks
  // for an unhinted drawing (-20); a y hint makes it finish hinted.
  testing::TrueTypeFontSpec spec = squareFont();
  spec.cvt = {0, 100};
  spec.glyphs[1] = testing::simpleGlyph({kSquare}, cat(pushes({2, 0, 1}), {0x01, 0x10, 0xE4 - 0x00}));
  spec.glyphs.push_back(testing::simpleGlyph({kSquare}, cat(pushes({1, 0}), {0x00, 0x3F})));
  spec.metrics.push_back({500, 100});
  BuiltFont f(spec);
  TrueTypeEngine e;
  ASSERT_EQ(openTrueTypeEngine(&e, &f.alloc, f.font), 0);
  TtMatrix m;
  m.xx = m.yy = 12 << 16;
  int32_t flags = 0;
  ASSERT_EQ(setTrueTypeSize(&e, m, &flags), 0);
  PointSink a, b;
  TtEmitParams p;
  p.renderMode = 7;
  p.oversamplingX = 8;
  p.sink = &a.sink;
  TtGlyphResult r;
  EXPECT_EQ(loadTrueTypeGlyph(&e, 1, true, p, &r), kTtRetryUnhinted);
  p.sink = &b.sink;
  ASSERT_EQ(loadTrueTypeGlyph(&e, 2, true, p, &r), 0);
  EXPECT_NE(r.flags & 0x800, 0);
  EXPECT_EQ(r.hinted, 1);
  // The y origin is whole and x keeps its fraction: the square's x edges
  // at 100 and 400 units scale to 1.2 and 4.8 pixels; the regression moves
  // them by at most a pixel and scales by at most 72/64.
  ASSERT_EQ(b.contours.size(), 1u);
  for (const FixedPoint& q : b.contours[0]) {
    EXPECT_EQ(q.y & 0xFFFF, 0);
    EXPECT_GE(q.x, (1 << 16) * 1.2 - 65536);
    EXPECT_LE(q.x, 4.8 * 72 / 64 * 65536 + 65536);
  }
  // Monochrome keeps the glyph hinted.
  p.renderMode = 0;
  PointSink c;
  p.sink = &c.sink;
  EXPECT_EQ(loadTrueTypeGlyph(&e, 1, true, p, &r), 0);
  EXPECT_EQ(r.hinted, 1);
  closeTrueTypeEngine(&e);
}

TEST(TrueTypeScaler, RendersBuiltFontInEveryMode) {
  BuiltFont f(squareFont());
  EngineErrorCode e = 0;
  GlyphScaler* s = scalerCreate(&f.alloc, &e, f.font, &f.alloc, kRenderGrey, kFlagHinting);
  ASSERT_NE(s, nullptr) << std::hex << e;
  GlyphTransform t{12 << 16, 0, 0, 12 << 16, 0, 0};
  for (int32_t mode : {kRenderOneBit, kRenderGrey, kRenderSubpixel}) {
    scalerSetRenderMode(s, &e, mode);
    GlyphBitmap b;
    scalerGetBitmap(s, &e, 1, t, &b);
    ASSERT_EQ(e, 0) << mode;
    EXPECT_GT(b.width, 0u) << mode;
    EXPECT_GT(b.height, 0u) << mode;
    f.alloc.release(b.buffer);
  }
  GlyphOutline o;
  scalerGetOutline(s, &e, 1, t, &o);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(o.advance.x, 6 << 16);  // 500 units at 12 px per em, rounded
  f.alloc.release(o.buffer);
  // A glyph index equal to the glyph count fails with kind 3.
  scalerGetOutline(s, &e, 2, t, &o);
  EXPECT_EQ(e & 0xFF, kErrState);
  scalerDestroy(s);
}

// The scaler configures the engine by its render mode (engine mode and
// oversampling), and a run's flags tell what happened: a failing glyph
// program gives the glyph unhinted with 0x2000, a failing control value
// program leaves that glyph and every later one of the size with 0x400.
TEST(TrueTypeScaler, RenderModeConfigurationAndRunFlags) {
  testing::TrueTypeFontSpec spec = squareFont();
  spec.glyphs.push_back(testing::simpleGlyph({kSquare}, {0x4F}));  // 2: DEBUG, invalid
  BuiltFont f(spec);
  GlyphTransform t{12 << 16, 0, 0, 12 << 16, 0, 0};
  struct Row {
    int32_t mode, engineMode, oversamplingX, oversamplingY;
  };
  const Row rows[] = {{kRenderOneBit, 0, 1, 1}, {kRenderGrey, 7, 8, 1}, {kRenderSubpixel, 7, 6, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    EngineErrorCode e = 0;
    GlyphScaler* s = scalerCreate(&f.alloc, &e, f.font, &f.alloc, row.mode, kFlagHinting);
    ASSERT_NE(s, nullptr);
    GlyphOutline o;
    scalerGetOutline(s, &e, 1, t, &o);
    ASSERT_EQ(e, 0);
    EXPECT_EQ(s->ttRenderMode, row.engineMode);
    EXPECT_EQ(s->ttOversamplingX, row.oversamplingX);
    EXPECT_EQ(s->ttOversamplingY, row.oversamplingY);
    EXPECT_EQ(s->trueType->globals.oversamplingX, row.oversamplingX);
    EXPECT_EQ(s->trueTypeFlags & 0x2400, 0);
    scalerGetOutline(s, &e, 2, t, &o);
    ASSERT_EQ(e, 0);
    EXPECT_EQ(s->trueTypeFlags & 0x2400, 0x2000);
    f.alloc.release(o.buffer);
    scalerDestroy(s);
  }
  testing::TrueTypeFontSpec badPrep = squareFont();
  badPrep.prep = {0x21};  // POP on an empty stack
  BuiltFont g(badPrep);
  EngineErrorCode e = 0;
  GlyphScaler* s = scalerCreate(&g.alloc, &e, g.font, &g.alloc, kRenderOneBit, kFlagHinting);
  ASSERT_NE(s, nullptr);
  for (int round = 0; round < 3; round++) {
    GlyphOutline o;
    scalerGetOutline(s, &e, 1, t, &o);
    ASSERT_EQ(e, 0);
    EXPECT_EQ(s->trueTypeFlags & 0x400, 0x400) << round;
    g.alloc.release(o.buffer);
  }
  scalerDestroy(s);
}

// Every allocation of scaler creation and a first hinted glyph refused in
// turn: an error word or a glyph, and nothing leaks.
// A contour that crosses the em forty times: far too much travel along x
// for 12 pixels per em.
Bytes zigzagGlyph() {
  std::vector<testing::TtPoint> zigzag;
  for (int32_t i = 0; i < 40; i++) zigzag.push_back({i % 2 == 0 ? 0 : 1000, 25 * i, true});
  return testing::simpleGlyph({zigzag});
}

// The complexity check of hinted oversampled glyphs (-19) and the second
// control value slot of the supersampled retry: switching between the two
// variants runs the control value program once per slot.
TEST(TrueTypeLoader, ComplexityCheckAndSupersampledSlot) {
  testing::TrueTypeFontSpec spec = squareFont();
  spec.glyphs.push_back(zigzagGlyph());
  spec.prep = {0xB0, 0, 0x21};  // PUSHB 0, POP
  BuiltFont f(spec);
  testing::CountingAllocator counted;
  TrueTypeEngine e;
  ASSERT_EQ(openTrueTypeEngine(&e, &counted, f.font), 0);
  auto load = [&](uint32_t glyph, int32_t variant, int32_t ppem, bool check, TtGlyphResult* r) {
    e.variant = variant;
    TtMatrix m;
    m.xx = m.yy = ppem << 16;
    int32_t flags = 0;
    EXPECT_EQ(setTrueTypeSize(&e, m, &flags), 0);
    PointSink s;
    TtEmitParams p;
    p.sink = &s.sink;
    p.renderMode = 7;
    p.oversamplingX = 8;
    p.complexityCheck = check;
    p.ppem = ppem << 16;
    p.scaleFactor = variant == 1 ? 2 : 1;
    return loadTrueTypeGlyph(&e, glyph, true, p, r);
  };
  TtGlyphResult r;
  counted.reset();
  EXPECT_EQ(load(1, 0, 12, true, &r), 0);
  EXPECT_LT(r.flags & 0xFF, 20);  // the square's measure
  EXPECT_EQ(counted.calls(), 1);  // the normal slot
  EXPECT_EQ(load(2, 0, 12, true, &r), kTtRetrySupersampled);
  EXPECT_EQ(r.flags & 0xFF, 255);
  EXPECT_EQ(load(2, 0, 12, false, &r), 0) << "without the check it loads";
  EXPECT_EQ(load(2, 1, 24, false, &r), 0);
  EXPECT_EQ(r.hinted, 1);
  EXPECT_EQ(counted.calls(), 2);  // the supersampled slot
  EXPECT_EQ(load(1, 0, 12, true, &r), 0);
  EXPECT_EQ(load(2, 1, 24, false, &r), 0);
  EXPECT_EQ(counted.calls(), 2) << "both slots restored, the program not run again";
  EXPECT_EQ(load(1, 0, 13, true, &r), 0);
  EXPECT_EQ(counted.calls(), 3) << "a new size runs it again";
  closeTrueTypeEngine(&e);
  EXPECT_EQ(counted.live(), 0);
}

// The control value program runs under the render mode of the glyph that
// needs it: a sub-pixel delta applies in monochrome and not in the
// oversampled modes, and switching modes at one size runs it again.
TEST(TrueTypeLoader, ControlValueProgramFollowsTheRenderMode) {
  testing::TrueTypeFontSpec spec = squareFont();
  // SZP0 twilight; DELTAP1 of 1/8 pixel on twilight point 0 at 12 px.
  spec.prep = {0xB0, 0x00, 0x13, 0xB2, 0x38, 0x00, 0x01, 0x5D};
  BuiltFont f(spec);
  TrueTypeEngine e;
  ASSERT_EQ(openTrueTypeEngine(&e, &f.alloc, f.font), 0);
  TtMatrix m;
  m.xx = m.yy = 12 << 16;
  int32_t flags = 0;
  ASSERT_EQ(setTrueTypeSize(&e, m, &flags), 0);
  for (int32_t mode : {0, 7, 0}) {
    PointSink s;
    TtEmitParams p;
    p.sink = &s.sink;
    p.renderMode = mode;
    p.oversamplingX = mode == 7 ? 8 : 1;
    TtGlyphResult r;
    ASSERT_EQ(loadTrueTypeGlyph(&e, 1, true, p, &r), 0);
    EXPECT_EQ(r.flags & 0x400, 0);
    EXPECT_EQ(e.twilight.x[0], mode == 0 ? 8 : 0) << mode;
  }
  closeTrueTypeEngine(&e);
}

// Through the scaler: the complex glyph comes back hinted at twice the size
// and scaled down (same place as the unhinted one, to a pixel), in the
// oversampled modes only.
TEST(TrueTypeScaler, SupersampledRetryScalesBack) {
  testing::TrueTypeFontSpec spec = squareFont();
  spec.glyphs.push_back(zigzagGlyph());
  spec.metrics.push_back({1000, 0});
  BuiltFont f(spec);
  GlyphTransform t{12 << 16, 0, 0, 12 << 16, 0, 0};
  for (int32_t mode : {kRenderOneBit, kRenderGrey, kRenderSubpixel}) {
    SCOPED_TRACE(mode);
    EngineErrorCode e = 0;
    GlyphScaler* s = scalerCreate(&f.alloc, &e, f.font, &f.alloc, mode, kFlagHinting);
    ASSERT_NE(s, nullptr);
    GlyphOutline hinted, plain;
    scalerGetOutline(s, &e, 2, t, &hinted);
    ASSERT_EQ(e, 0);
    EXPECT_EQ(s->retryCount, mode == kRenderOneBit ? 0 : 1);
    scalerSetFlags(s, &e, 0);
    scalerGetOutline(s, &e, 2, t, &plain);
    ASSERT_EQ(e, 0);
    for (int k = 0; k < 4; k++) EXPECT_NEAR(hinted.bounds[k], plain.bounds[k], 0x10000) << k;
    EXPECT_EQ(hinted.advance.x, plain.advance.x);
    f.alloc.release(hinted.buffer);
    f.alloc.release(plain.buffer);
    scalerDestroy(s);
  }
}

TEST(TrueTypeScaler, DarkeningCurve) {
  struct Row {
    double ppem, stem, want;  // pixels per em, thousandths of an em
  };
  const Row rows[] = {
      {12, 75, 350.0 / 12 - 7.5},       // one stem of 0.9 px
      {2, 50, 300.0 / 4},               // below 4 px per em counts as 4
      {16, 75, 250.0 / 16},             // 1.2 px: flat
      {24, 75, 875.0 / 24 - 28.125},    // 1.8 px: falling
      {48, 75, 0},                      // 3.6 px: none
  };
  for (const Row& r : rows) {
    double got = trueTypeDarkening(Fixed(r.ppem * 65536), Fixed(r.stem * 65536)) / 65536.0;
    EXPECT_NEAR(got, r.want, 0.01) << r.ppem << " " << r.stem;
  }
}

// Darkening and synthetic bold widen the stems of a TrueType glyph: the
// sides move out by half the amount each, the top up by the vertical
// amount twice, the baseline and the advance stay; a glyph drawn the other
// way round grows the same.
TEST(TrueTypeScaler, DarkeningAndSyntheticBoldGrowTheGlyph) {
  testing::TrueTypeFontSpec spec = squareFont();
  std::vector<testing::TtPoint> ccw(kSquare.rbegin(), kSquare.rend());
  spec.glyphs.push_back(testing::simpleGlyph({ccw}));
  spec.metrics.push_back({500, 100});
  BuiltFont f(spec);
  GlyphTransform t{12 << 16, 0, 0, 12 << 16, 0, 0};
  struct Row {
    const char* what;
    int32_t flags;
    Fixed boldX, boldY;  // font units
    double side, top;    // pixels
  };
  const double side = (350.0 / 12 - 7.5) / 2 * 12 / 1000;
  const double top = 2 * (250.0 / 12) / 2 * 12 / 1000;
  const Row rows[] = {
      {"plain", 0, 0, 0, 0, 0},
      {"darkened", kFlagDarkening, 0, 0, side, top},
      {"bold", 0, 30 << 16, 20 << 16, 0.5, 2 * 10 * 12 / 1000.0},  // a pixel at least
  };
  for (const Row& row : rows) {
    for (uint32_t glyph : {1u, 2u}) {
      SCOPED_TRACE(std::string(row.what) + (glyph == 2 ? " counterclockwise" : ""));
      EngineErrorCode e = 0;
      GlyphScaler* s = scalerCreate(&f.alloc, &e, f.font, &f.alloc, kRenderGrey, row.flags);
      ASSERT_NE(s, nullptr);
      s->emboldenX = row.boldX;
      s->emboldenY = row.boldY;
      GlyphOutline o;
      scalerGetOutline(s, &e, glyph, t, &o);
      ASSERT_EQ(e, 0);
      EXPECT_NEAR(o.bounds[0] / 65536.0, 1.2 - row.side, 0.01);
      EXPECT_NEAR(o.bounds[2] / 65536.0, 4.8 + row.side, 0.01);
      EXPECT_NEAR(o.bounds[1] / 65536.0, 0, 0.01);
      EXPECT_NEAR(o.bounds[3] / 65536.0, 6 + row.top, 0.01);
      EXPECT_EQ(o.advance.x, 6 << 16);
      f.alloc.release(o.buffer);
      GlyphBitmap b;
      scalerGetBitmap(s, &e, glyph, t, &b);
      EXPECT_EQ(e, 0);
      f.alloc.release(b.buffer);
      scalerDestroy(s);
    }
  }
}

TEST(TrueTypeScaler, AllocationFailureAtEveryCall) {
  testing::TrueTypeFontSpec spec = squareFont();
  spec.fpgm = {0xB0, 0, 0x2C, 0xB0, 1, 0x21, 0x2D};
  spec.prep = {0xB0, 0, 0x2B};
  spec.cvt = {0, 64, 0, 100};
  spec.glyphs[1] = testing::simpleGlyph({kSquare}, cat(pushes({1, 1}), {0x3F}));
  Bytes bytes = testing::trueTypeFont(spec);
  for (int64_t n = 1; n < 40; n++) {
    testing::CountingAllocator alloc;
    EngineErrorCode e = 0;
    SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
    SfntFont* font = createSfntFont(&alloc, &e, source, 0);
    ASSERT_NE(font, nullptr);
    alloc.failAt(n);
    GlyphScaler* s = scalerCreate(&alloc, &e, font, &alloc, kRenderOneBit, kFlagHinting);
    if (s != nullptr) {
      GlyphBitmap b;
      scalerGetBitmap(s, &e, 1, GlyphTransform{12 << 16, 0, 0, 12 << 16, 0, 0}, &b);
      alloc.release(b.buffer);
      scalerDestroy(s);
    }
    destroySfntFont(font);
    source->destroy();
    EXPECT_EQ(alloc.live(), 0) << n;
  }
}

TEST(TrueTypeScaler, MaxpMustBeVersionOne) {
  testing::TrueTypeFontSpec spec = squareFont();
  Bytes bytes = testing::trueTypeFont(spec);
  // Turn "maxp" into version 0.5 in place (its length stays 32).
  for (size_t i = 12; i + 16 <= bytes.size(); i += 16) {
    if (std::memcmp(&bytes[i], "maxp", 4) == 0) {
      uint32_t off = (uint32_t(bytes[i + 8]) << 24) | (uint32_t(bytes[i + 9]) << 16) | (bytes[i + 10] << 8) |
                     bytes[i + 11];
      bytes[off + 1] = 0;
      bytes[off + 2] = 0x50;
    }
  }
  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
  SfntFont* font = createSfntFont(&alloc, &e, source, 0);
  ASSERT_NE(font, nullptr);
  GlyphScaler* s = scalerCreate(&alloc, &e, font, &alloc, kRenderGrey, 0);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(e & 0xFF, kErrMalformed);
  destroySfntFont(font);
  source->destroy();
}

}  // namespace
}  // namespace tq::fonts
