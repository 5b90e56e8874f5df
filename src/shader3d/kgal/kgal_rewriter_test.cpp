/*
 * Builds small programs, rewrites them with chosen option bits and compares the resulting tokens
 * with the expected sequence. Most tests go through rewriteWith, which validates the program,
 * gathers its usage and then rewrites it, in the order that rewrite needs. Tests that look at the
 * usage masks or choose the starting scratch register call the reader directly. Since rewriting
 * runs until nothing changes, the expectations describe the final program, including tokens that
 * no rule touched.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shader3d/kgal/kgal_builder.h"
#include "shader3d/kgal/kgal_reader.h"

namespace tq::kgal {
namespace {

// Decodes the tokens behind the header into values, so the result stays usable after the program
// buffer is freed.
std::vector<Token> tokensOf(const uint8_t* p, size_t n) {
  std::vector<Token> out;
  for (size_t i = 0; i < tokenCount(n); ++i) out.push_back(Token::read(p + kHeaderSize + i * kTokenSize));
  return out;
}

// ok and changed are separate because success without a change is a valid outcome; tokens is then
// empty.
struct Rewritten {
  bool ok;
  bool changed;
  std::vector<Token> tokens;
};

Rewritten rewriteWith(const std::vector<uint8_t>& p, uint64_t options) {
  KgalErrorReport r;
  // A mistake in a test program shows up here with its error id, and not as a puzzling rewrite
  // result.
  EXPECT_TRUE(KgalProgramReader::validate(p.data(), p.size(), false, kInternalLevel, r, "test")) << r.errorId;
  KgalUsage u;
  // rewrite reads the conditional varying masks from this usage, so it has to be filled first.
  KgalProgramReader::summarize(p.data(), p.size(), u);
  RewrittenProgram out;
  bool ok = KgalProgramReader::rewrite(p.data(), p.size(), options, out, u);
  // A null out.data is how rewrite reports that the input can be used as it is.
  Rewritten result{ok, out.data != nullptr, {}};
  if (out.data) result.tokens = tokensOf(out.data.get(), out.length);
  return result;
}

// With these options a plain add passes untouched while kM44 and kM33 are expanded; the tests
// below depend on both.
constexpr uint64_t kWriterVertex = 0x20009;

TEST(KgalRewrite, NothingToDoLeavesTheOutputEmpty) {
  // An attribute and a constant with identity swizzles give the enabled rules nothing to match.
  std::vector<uint8_t> p = ProgramBuilder(kVertex).op(kAdd, kOutput, 0, 15, va(0), vc(0)).bytes();
  Rewritten r = rewriteWith(p, kWriterVertex);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.changed);
}

TEST(KgalRewrite, MatrixBecomesDotProductsThroughScratch) {
  std::vector<uint8_t> p = ProgramBuilder(kVertex).op(kM44, kOutput, 0, 15, va(0), vc(4)).bytes();
  Rewritten r = rewriteWith(p, kWriterVertex);
  ASSERT_TRUE(r.ok && r.changed);
  // Four dot products and the closing move.
  ASSERT_EQ(r.tokens.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    const Token& t = r.tokens[i];
    EXPECT_EQ(t.opcode, kDp4);
    EXPECT_EQ(t.destType, kScratch);
    EXPECT_EQ(t.destReg, 0);
    EXPECT_EQ(t.destMask, 1 << i);
    EXPECT_EQ(t.src1, va(0));
    // Row i comes from constant 4 + i, so the matrix covers constants 4 to 7.
    EXPECT_EQ(t.src2, vc(uint16_t(4 + i)));
  }
  EXPECT_EQ(r.tokens[4].opcode, kMov);
  EXPECT_EQ(r.tokens[4].destType, kOutput);
  EXPECT_EQ(r.tokens[4].src1, src(kScratch, 0));

  // m33: dp3 rows with z copied into w, then a move of xyzz.
  std::vector<uint8_t> m33 = ProgramBuilder(kVertex)
                                 .op(kM33, kTemporary, 0, 7, va(0), vc(0))
                                 .op(kMov, kTemporary, 0, 8, va(0))
                                 .op(kMov, kOutput, 0, 15, tmp(0))
                                 .bytes();
  // The program fills w of the temporary separately, because kM33 writes only x, y and z and the
  // output move reads all four.
  r = rewriteWith(m33, kWriterVertex);
  ASSERT_TRUE(r.ok && r.changed);
  EXPECT_EQ(r.tokens[0].opcode, kDp3);
  // The identity swizzle 0xE4 with its z selector copied into w is 0xA4.
  EXPECT_EQ(r.tokens[0].src1.swizzle(), 0xA4);
  EXPECT_EQ(r.tokens[2].src2, vc(2, 0xA4));
  // Token 3 follows the three rows and reads xyzz, as scratch w was not written.
  EXPECT_EQ(r.tokens[3].src1.swizzle(), 0xA4);
}

TEST(KgalRewrite, ConditionalVaryingGetsAnInitialValue) {
  std::vector<uint8_t> p = ProgramBuilder(kVertex, 2)
                               .flow(kIfe, va(0, 0x00), va(1, 0x00))
                               .op(kMov, kVarying, 3, 15, va(0))
                               .flow(kEif)
                               .op(kMov, kOutput, 0, 15, va(0))
                               .bytes();
  // The usage is kept in the test so that its mask can be checked before and after the rewrite.
  KgalUsage u;
  KgalProgramReader::summarize(p.data(), p.size(), u);
  // Varying 3 is written only between the if and its end, so all four components count as
  // conditional.
  ASSERT_EQ(u.varyingConditionalMask[3], 15);
  RewrittenProgram out;
  ASSERT_TRUE(KgalProgramReader::rewrite(p.data(), p.size(), kWriterVertex, out, u));
  ASSERT_TRUE(out.data);
  // Cleared by the first pass; otherwise each further pass would add the move again.
  EXPECT_EQ(u.varyingConditionalMask[3], 0);
  std::vector<Token> t = tokensOf(out.data.get(), out.length);
  // The four original tokens plus one move, which must stand before the if to take effect on both
  // paths.
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].opcode, kMov);
  EXPECT_EQ(t[0].destType, kVarying);
  EXPECT_EQ(t[0].destReg, 3);
  EXPECT_EQ(t[0].destMask, 15);
  EXPECT_EQ(t[0].src1, src(kInternalConstant, 0, 0x00));
}

TEST(KgalRewrite, AlphaSplitReadsTwiceAndWritesAllComponents) {
  SamplerFields f;
  f.format = 2;
  // The texture token writes only x and y, so the output move reads xyyy, 0x54.
  std::vector<uint8_t> p = ProgramBuilder(kFragment)
                               .op(kTex, kTemporary, 0, 3, vary(0), sampler(f))
                               .op(kMov, kOutput, 0, 15, tmp(0, 0x54))
                               .bytes();
  Rewritten r = rewriteWith(p, 9 | kSplitAlphaSampling);
  ASSERT_TRUE(r.ok && r.changed);
  // Sample, copy of y into w, second sample, move to the temporary, then the program's own output
  // move.
  ASSERT_EQ(r.tokens.size(), 5u);
  EXPECT_EQ(r.tokens[0].opcode, kTex);
  EXPECT_EQ(r.tokens[0].destMask, 15);
  // The mark that keeps the next pass from splitting this sample again.
  EXPECT_EQ(r.tokens[0].src2.special(), 8u);
  EXPECT_EQ(r.tokens[1].destMask, 8);
  EXPECT_EQ(r.tokens[1].src1.swizzle(), 0x55);
  EXPECT_EQ(r.tokens[2].destMask, 7);
  EXPECT_EQ(r.tokens[3].destType, kTemporary);
  EXPECT_EQ(r.tokens[3].destMask, 15);
}

// One table over the rules: input token(s), options, the opcodes emitted.
TEST(KgalRewrite, RulesEmitTheirSequences) {
  SamplerFields opaque;
  opaque.format = 1;
  SamplerFields noBlue;
  noBlue.format = 5;
  // Each row enables a single rule, so its sequence cannot be mixed with that of another.
  struct Case {
    const char* what;
    std::vector<uint8_t> program;
    uint64_t options;
    // Opcodes of the whole final program, so a trailing kMov may be the program's own output
    // write. Swizzle 0x27 shows both ways out: under mask 15 it takes four moves and the original
    // token, under mask 1 the token stays alone with swizzle 0xFF.
    std::vector<uint32_t> opcodes;
  } cases[] = {
      {"div", ProgramBuilder(kVertex).op(kDiv, kOutput, 0, 15, va(0), vc(0)).bytes(), kExpandDivide, {kRcp, kMul}},
      {"sat", ProgramBuilder(kVertex).op(kSat, kOutput, 0, 15, va(0)).bytes(), kExpandSaturate, {kMov, kMin, kMax}},
      {"nrm expanded", ProgramBuilder(kVertex).op(kNrm, kTemporary, 0, 7, va(0)).op(kMov, kOutput, 0, 15, va(0))
           .bytes(), kExpandNormalize, {kDp3, kRsq, kMul, kMov}},
      {"nrm in place", ProgramBuilder(kVertex).op(kMov, kTemporary, 0, 15, va(0)).op(kNrm, kTemporary, 0, 7, tmp(0))
           .op(kMov, kOutput, 0, 15, va(0)).bytes(), kNormalizeIntoScratch, {kMov, kNrm, kMov, kMov}},
      {"sqt", ProgramBuilder(kVertex).op(kSqt, kOutput, 0, 15, va(0)).bytes(), kExpandSquareRoot, {kRcp, kRsq}},
      {"seq", ProgramBuilder(kVertex).op(kSeq, kOutput, 0, 15, va(0), vc(0)).bytes(), kExpandEqualityTests,
       {kSge, kSge, kMin}},
      {"sne", ProgramBuilder(kVertex).op(kSne, kOutput, 0, 15, va(0), vc(0)).bytes(), kExpandEqualityTests,
       {kSlt, kSlt, kMax}},
      {"attribute pair", ProgramBuilder(kVertex).op(kAdd, kOutput, 0, 15, va(0), va(1)).bytes(),
       kSplitAttributePairs, {kMov, kAdd}},
      {"rcp scalarized", ProgramBuilder(kVertex).op(kRcp, kOutput, 0, 15, va(0)).bytes(), kScalarizeComponents,
       {kRcp, kRcp, kRcp, kRcp}},
      {"kil from scratch", ProgramBuilder(kFragment).flow(kKil, vary(0, 0)).op(kMov, kOutput, 0, 15, vary(0)).bytes(),
       kKillFromScratch, {kMov, kKil, kMov}},
      {"opaque compressed", ProgramBuilder(kFragment).op(kTex, kOutput, 0, 15, vary(0), sampler(opaque)).bytes(),
       kOpaqueCompressedSampling, {kTex, kMov, kMov}},
      {"zero missing channels", ProgramBuilder(kFragment).op(kTex, kTemporary, 0, 15, vary(0), sampler(noBlue))
           .op(kMov, kOutput, 0, 15, tmp(0)).bytes(), kZeroMissingChannels, {kTex, kMov, kMov}},
      {"full texture writes", ProgramBuilder(kFragment).op(kTex, kTemporary, 0, 3, vary(0), sampler(0))
           .op(kMov, kOutput, 0, 15, vary(0)).bytes(), kFullTextureWrites, {kTex, kMov, kMov}},
      {"indirect index", ProgramBuilder(kVertex).op(kMov, kOutput, 0, 15, indirectConstant(kAttribute, 0, 1, 2))
           .bytes(), kIndexThroughRegister, {kMov, kMov}},
      {"swizzle limited", ProgramBuilder(kVertex).op(kMov, kOutput, 0, 15, va(0, 0x27)).bytes(), kLimitSwizzles,
       {kMov, kMov, kMov, kMov, kMov}},
      {"swizzle nearest", ProgramBuilder(kVertex).op(kMov, kOutput, 0, 1, va(0, 0x27)).bytes(), kLimitSwizzles,
       {kMov}},
      {"output by move", ProgramBuilder(kVertex).op(kAdd, kOutput, 0, 15, va(0), vc(0)).bytes(), kOutputsByMove,
       {kAdd, kMov}},
  };
  // The assertions end the test at the first failing row; the label tells which one it was.
  for (const Case& c : cases) {
    Rewritten r = rewriteWith(c.program, c.options);
    ASSERT_TRUE(r.ok) << c.what;
    ASSERT_TRUE(r.changed) << c.what;
    std::vector<uint32_t> ops;
    for (const Token& t : r.tokens) ops.push_back(t.opcode);
    // Only opcodes and their order are compared here, not operands or masks.
    EXPECT_EQ(ops, c.opcodes) << c.what;
  }
}

TEST(KgalRewrite, NearestSupportedSwizzle) {
  // zwxy on x only: xxxx (the first candidate that agrees on x... z) -> zzzz.
  EXPECT_EQ(KgalProgramReader::nearestSupportedSwizzle(1, 0x4E), 0xAA);
  // On xyz the rotation yzx keeps its w from yzxw.
  EXPECT_EQ(KgalProgramReader::nearestSupportedSwizzle(7, 0x09), 0xC9);
  // Nothing agrees on all four components of wxyz.
  EXPECT_EQ(KgalProgramReader::nearestSupportedSwizzle(15, 0x93), 0x93);
}

TEST(KgalRewrite, PassesUseSuccessiveScratchRegistersAndRunOut) {
  // Both swizzles unsupported: one source per pass, each through its own
  // scratch register.
  std::vector<uint8_t> p = ProgramBuilder(kVertex).op(kAdd, kOutput, 0, 15, va(0, 0x27), vc(0, 0x27)).bytes();
  Rewritten r = rewriteWith(p, kLimitSwizzles);
  ASSERT_TRUE(r.ok && r.changed);
  // The first pass turns the add into four moves and an add; the second does the same for the
  // other source, giving eight moves and the add.
  ASSERT_EQ(r.tokens.size(), 9u);
  EXPECT_EQ(r.tokens[0].destType, kScratch);
  EXPECT_EQ(r.tokens[0].destReg, 0);
  // Token 4 is the first move of the second pass, hence scratch register 1.
  EXPECT_EQ(r.tokens[4].destReg, 1);
  EXPECT_EQ(r.tokens[8].src1, src(kScratch, 0));
  EXPECT_EQ(r.tokens[8].src2, src(kScratch, 1));

  // A change at pass 24 is confirmed by pass 25; one at pass 25 would need
  // a pass 26, which does not exist.
  std::vector<uint8_t> m = ProgramBuilder(kVertex).op(kM44, kOutput, 0, 15, va(0), vc(0)).bytes();
  KgalUsage u;
  KgalProgramReader::summarize(m.data(), m.size(), u);
  RewrittenProgram out;
  // Pass 24 expands the matrix and pass 25 finds nothing left to do.
  EXPECT_TRUE(KgalProgramReader::rewrite(m.data(), m.size(), kExpandMatrices, out, u, 24));
  EXPECT_TRUE(out.data);
  EXPECT_FALSE(KgalProgramReader::rewrite(m.data(), m.size(), kExpandMatrices, out, u, 25));
  // out still held the program from the previous call, so this also checks that a failing rewrite
  // clears it.
  EXPECT_FALSE(out.data);
}

}  // namespace
}  // namespace tq::kgal
