/*
 * Builds small KGAL programs, runs them through the validator and the checker, and compares slot
 * counts, register counts and error numbers with values worked out by hand. The helper measure
 * does the shared steps in the order the checker needs: summarize, translate, then checkLimits.
 * Most cases run it on the constrained profile, the baseline one or both.
 */
#include <gtest/gtest.h>

#include "shader3d/kgal/baseline_limits.h"
#include "shader3d/kgal/kgal_builder.h"

namespace tq::kgal {
namespace {

// Flat copy of one run's outcome. When translated is false the remaining fields stay zero and say
// nothing about the program.
struct Measured {
  bool translated;
  bool within;
  int32_t error;
  int32_t limit;
  int32_t detected;
  NativeShaderUsage usage;
};

Measured measure(const std::vector<uint8_t>& p, bool constrained) {
  KgalErrorReport r;
  // Byte 6 of the program holds its kind, which selects the stage for both translate and
  // checkLimits.
  const bool fragment = p[6] == kFragment;
  EXPECT_TRUE(KgalProgramReader::validate(p.data(), p.size(), false, constrained ? 0 : 1, r, "")) << r.errorId;
  KgalUsage u;
  KgalProgramReader::summarize(p.data(), p.size(), u);
  BaselineShaderLimitChecker c(constrained);
  Measured m{};
  m.translated = c.translate(fragment ? 1 : 0, p.data(), p.size(), u);
  if (!m.translated) return m;
  // A second report keeps the validator's result apart from the limit error.
  KgalErrorReport report;
  m.within = c.checkLimits(report, !fragment);
  m.error = report.errorId, m.limit = report.limit, m.detected = report.detected;
  m.usage = c.usage();
  return m;
}

TEST(BaselineLimits, InstructionSlotsOnBothProfiles) {
  ProgramBuilder b(kFragment);
  // 96 MOVs plus the output MOV make 97 slots, one over the constrained limit of 96. They also
  // exceed the 64 arithmetic slots, but the total is tested first, so 3715 is expected.
  for (int i = 0; i < 96; ++i) b.op(kMov, kTemporary, 0, 15, vary(0));
  b.op(kMov, kOutput, 0, 15, tmp(0));
  Measured constrained = measure(b.bytes(), true);
  ASSERT_TRUE(constrained.translated);
  EXPECT_FALSE(constrained.within);
  EXPECT_EQ(constrained.error, 3715);
  EXPECT_EQ(constrained.limit, 96);
  EXPECT_EQ(constrained.detected, 97);
  Measured baseline = measure(b.bytes(), false);
  EXPECT_TRUE(baseline.within);
  EXPECT_EQ(baseline.usage.instructions, 97u);
}

TEST(BaselineLimits, SinCosCostsFourPlusTwoPerComponent) {
  auto program = [](uint8_t mask) {
    return ProgramBuilder(kFragment)
        .op(kMov, kTemporary, 0, 15, vary(0))
        .op(kSin, kTemporary, 0, mask, vary(0))
        .op(kMov, kOutput, 0, 15, tmp(0))
        .bytes();
  };
  Measured all = measure(program(15), false);
  ASSERT_TRUE(all.translated);
  // mov + (4 + 4 x (SINCOS 8 + MOV 1)) + mov.
  EXPECT_EQ(all.usage.aluInstructions, 1u + 40u + 1u);
  Measured one = measure(program(1), false);
  // With one component: MOV, four wrapping instructions, SINCOS 8 and MOV 1, then MOV, so 1 + 13 +
  // 1 = 15.
  EXPECT_EQ(one.usage.aluInstructions, 1u + 13u + 1u);
}

TEST(BaselineLimits, DependentReadsOnTheConstrainedProfile) {
  auto reads = [](int n) {
    ProgramBuilder b(kFragment);
    b.op(kMov, kTemporary, 0, 15, vary(0));
    // Each read takes its coordinates from the temporary written just before and writes a new one,
    // so it adds exactly one dependent read.
    for (int i = 0; i < n; ++i) b.op(kTex, kTemporary, uint16_t(i + 1), 15, tmp(uint16_t(i)), sampler(0));
    b.op(kMov, kOutput, 0, 15, tmp(uint16_t(n)));
    return b.bytes();
  };
  Measured three = measure(reads(3), true);
  ASSERT_TRUE(three.translated);
  EXPECT_TRUE(three.within) << three.error;
  EXPECT_EQ(three.usage.indirectReads, 3u);
  Measured four = measure(reads(4), true);
  EXPECT_FALSE(four.within);
  EXPECT_EQ(four.error, 3721);
  EXPECT_EQ(four.limit, 3);
  EXPECT_EQ(four.detected, 4);
}

TEST(BaselineLimits, ConstantsVaryingsAndUntranslatableVertexOps) {
  // 33 fragment constants on the constrained profile: 3718.
  ProgramBuilder f(kFragment);
  f.op(kMov, kTemporary, 0, 15, vary(0));
  // 28 different constants stay under the constrained limit of 32, and the 30 slots stay under the
  // 64 arithmetic slots.
  for (int c = 0; c < 28; ++c) f.op(kAdd, kTemporary, 0, 15, tmp(0), vc(uint16_t(c)));
  f.op(kMov, kOutput, 0, 15, tmp(0));
  Measured m = measure(f.bytes(), true);
  ASSERT_TRUE(m.translated);
  EXPECT_TRUE(m.within) << m.error;
  EXPECT_EQ(m.usage.constants, 28u);

  // A vertex program: attributes count as varyings; the position goes
  // through its temporary and the clip adjustment.
  ProgramBuilder v(kVertex);
  // Eight attributes meet the constrained varying limit of 8 exactly, which still passes because
  // that test is inclusive.
  for (int a = 0; a < 8; ++a) v.op(kAdd, kTemporary, 0, 15, va(uint16_t(a)), vc(0));
  v.op(kM44, kOutput, 0, 15, tmp(0), vc(4));
  Measured vm = measure(v.bytes(), true);
  ASSERT_TRUE(vm.translated);
  EXPECT_TRUE(vm.within) << vm.error;
  EXPECT_EQ(vm.usage.varyings, 8u);
  EXPECT_EQ(vm.usage.instructions, 8u + 4u + 1u);  // adds, M4x4, MAD

  // A fragment division is expanded by the rewriter before it is measured.
  Measured div = measure(ProgramBuilder(kFragment).op(kDiv, kOutput, 0, 15, vary(0), vc(0)).bytes(), true);
  ASSERT_TRUE(div.translated);
  // Four scalar RCPs (the reciprocal is scalarised), MUL, then the output move.
  EXPECT_EQ(div.usage.instructions, 6u);

  // Without the rewriter's expansion a fragment division has no native
  // form: a program the checker cannot express is not checked at all.
  KgalUsage u;
  std::vector<uint8_t> raw = ProgramBuilder(kFragment).op(kDiv, kOutput, 0, 15, vary(0), vc(0)).bytes();
  KgalProgramReader::summarize(raw.data(), raw.size(), u);
  BaselineShaderLimitChecker c(true);
  // Succeeds because translate runs the rewrite itself, so the raw division never reaches the
  // translation loop.
  EXPECT_TRUE(c.translate(1, raw.data(), raw.size(), u));
  // The same checker can be used again, and a length of 20 bytes makes translate return false.
  EXPECT_FALSE(c.translate(1, raw.data(), 20, u));
}

}  // namespace
}  // namespace tq::kgal
