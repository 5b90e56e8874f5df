/*
 * Checks the KGAL validator, usage summary, linkage check and error report against small programs
 * assembled token by token. Validation tests go through a helper that runs the validator without a
 * sink and copies the recorded error into a comparable value, while the summary and linkage tests
 * feed program bytes straight to the summary. One test crosses opcodes, register types and
 * profiles and compares the resulting text with a golden file, which it can also write. The tests
 * share helpers but no state, so they may run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shader3d/kgal/kgal_builder.h"
#include "shader3d/kgal/kgal_reader.h"

namespace tq::kgal {
namespace {

// A comparable copy of the report fields that the tests look at. Names are held as strings, so
// they compare by content and not by pointer. The defaults describe success, which lets a table
// row write {0} for a program that must pass.
struct Outcome {
  int32_t id = 0;
  ErrorKind kind = ErrorKind::kNone;
  // Its meaning depends on the error: the opcode number 47 for an opcode out of range, the filter
  // value 6 for a bad sampler filter, the token count 201 for a program over the limit.
  int32_t intArgument = 0;
  std::string name = "";     // opcode name argument
  std::string operand = "";  // operand name
  int32_t token = 0;
};

// Runs the validator with a report that has no sink, so a failure is recorded and nothing is
// raised. With `internal` set the profile is ignored and kInternalLevel applies. Byte 6 of the
// program is its shader type; the size test keeps shorter inputs from being read past their end,
// and they are named "vertex".
Outcome validateAt(const std::vector<uint8_t>& p, int profile, bool internal = false) {
  KgalErrorReport r;
  const bool ok = KgalProgramReader::validate(p.data(), p.size(), internal,
                                              internal ? kInternalLevel : levelForProfile(profile), r,
                                              p.size() > 6 && p[6] == 1 ? "fragment" : "vertex");
  // A passing program yields a fixed all-default value, so nothing left in the report can leak
  // into a comparison.
  if (ok) return {0, ErrorKind::kNone, 0, "", "", 0};
  return {r.errorId, r.kind, r.intArgument, r.nameArgument, r.operandName, r.tokenNumber};
}

// A fragment program ending in its colour output; `body` adds tokens first.
ProgramBuilder fragment(uint32_t version = 1) { return ProgramBuilder(kFragment, version); }
// The version goes into the header and decides which features the validator accepts. Tests that
// use conditional blocks therefore ask for version 2, and those with a vertex texture fetch for
// version 4.
ProgramBuilder vertex(uint32_t version = 1) { return ProgramBuilder(kVertex, version); }

TEST(KgalValidateHeader, SizesMagicVersionsAndProfiles) {
  // One mov to the output is the smallest complete program, 31 bytes long. Only version and shader
  // type vary, so a failure can be put down to the header.
  auto one = [](uint32_t version, uint8_t type = kFragment) {
    return ProgramBuilder(type, version).op(kMov, kOutput, 0, 15, vary(0)).bytes();
  };
  std::vector<uint8_t> good = one(1);
  // Dropping one byte from the 31 leaves 30, which is too short for a header and one token and
  // must give 3615.
  std::vector<uint8_t> short30(good.begin(), good.end() - 1);
  std::vector<uint8_t> badMagic = good;
  // Byte 0 holds the magic value, byte 5 the tag in front of the shader type, and byte 6 the type
  // itself. Each copy spoils one of them and leaves the rest valid.
  badMagic[0] = 0xA1;
  std::vector<uint8_t> badTag = good;
  badTag[5] = 0;
  std::vector<uint8_t> trailing = good;
  // One byte after the last whole token is not enough for another token, and the validator is
  // expected to pass over it.
  trailing.push_back(0xFF);
  struct Case {
    const char* what;
    std::vector<uint8_t> program;
    int profile;
    int32_t id;
    int32_t arg;
  } cases[] = {
      {"30 bytes", short30, kBaseline, 3615, 0},
      {"31 bytes", good, kBaseline, 0, 0},
      {"trailing byte ignored", trailing, kBaseline, 0, 0},
      {"magic", badMagic, kBaseline, 3616, 0},
      {"version 5 names 4", one(5), kEnhanced, 3617, 4},
      {"version 0", one(0), kBaselineConstrained, 0, 0},
      {"type tag", badTag, kBaseline, 3618, 0},
      {"shader type 2", one(1, 2), kBaseline, 3619, 0},
      {"v2 baselineExtended", one(2), kBaselineExtended, 3725, 2},
      {"v2 standardConstrained", one(2), kStandardConstrained, 0, 0},
      {"v3 standard", one(3), kStandard, 3725, 3},
      {"v3 standardExtended", one(3), kStandardExtended, 0, 0},
      {"v4 standardExtended", one(4), kStandardExtended, 3725, 4},
      {"v4 enhanced", one(4), kEnhanced, 0, 0},
      {"profile out of range acts as baseline", one(2), 42, 3725, 2},
  };
  for (const Case& c : cases) {
    Outcome o = validateAt(c.program, c.profile);
    EXPECT_EQ(o.id, c.id) << c.what;
    // Only these two errors carry an argument in this table, so the zeros in the other rows are
    // not compared. For 3617 the argument is the highest version accepted, 4 for a program of
    // version 5; for 3725 it is the program's own version.
    if (c.id == 3617 || c.id == 3725) {
      EXPECT_EQ(o.intArgument, c.arg) << c.what;
    }
  }
  KgalErrorReport r;
  // Null bytes fail even with a plausible length, and no error number is recorded. Callers must
  // therefore test the returned bool and not the errorId.
  EXPECT_FALSE(KgalProgramReader::validate(nullptr, 40, false, 1, r, "vertex"));
  EXPECT_EQ(r.errorId, 0);
}

TEST(KgalValidateHeader, RowsFollowVersionAndLevel) {
  // Temporaries: row 0 has 7, row 1 8, rows 2+ 26. Version 0 uses the row of
  // the level; version 2 at standardConstrained row 2 (8 varyings), at
  // standard row 3 (10 varyings).
  auto tempUse = [](uint32_t version, uint16_t t) {
    // The temporary is written before it is read, so the register bound is the only rule this
    // program can break.
    return vertex(version).op(kMov, kTemporary, t, 15, va(0)).op(kMov, kOutput, 0, 15, tmp(t)).bytes();
  };
  // Index 7 is the eighth temporary. A row of 7 allows indices 0 to 6 and refuses it, while a row
  // of 8 allows 0 to 7 and accepts it.
  EXPECT_EQ(validateAt(tempUse(1, 7), kBaselineConstrained).id, 3661);
  EXPECT_EQ(validateAt(tempUse(1, 7), kBaseline).id, 0);
  EXPECT_EQ(validateAt(tempUse(0, 7), kBaselineConstrained).id, 3661);
  // Index 25 is the last one in a row of 26, reached here by a version 0 program because its row
  // comes from the level.
  EXPECT_EQ(validateAt(tempUse(0, 25), kStandard).id, 0);
  auto varying = [](uint32_t version, uint16_t v) {
    return vertex(version).op(kMov, kVarying, v, 15, va(0)).op(kMov, kOutput, 0, 15, va(0)).bytes();
  };
  // Index 8 is the ninth varying and falls outside a row of 8. Index 9, the last in a row of 10,
  // passes at the next profile with the same version.
  EXPECT_EQ(validateAt(varying(2, 8), kStandardConstrained).id, 3657);
  EXPECT_EQ(validateAt(varying(2, 9), kStandard).id, 0);
}

// Each row is a program with one fault, or none, and the full error record it must produce. The
// last number is the 1-based token at fault: in the els row it is 3, because ife and mov come
// first. Where a program would break several rules, the row also fixes which one is reported.
TEST(KgalValidateTokens, ErrorsWithTheirArguments) {
  const Operand s0 = sampler(0);
  // A single constant source is accepted by mov and refused by rcp, and two constants are refused
  // by add. The rows below hold these cases side by side.
  const Operand k = vc(0);
  struct Case {
    const char* what;
    std::vector<uint8_t> program;
    int profile;
    Outcome expected;
  } cases[] = {
      {"opcode out of range", fragment().op(47, kOutput, 0, 15, vary(0)).bytes(), kBaseline,
       {3620, ErrorKind::kProgramInt, 47, "", "", 1}},
      {"sgn not implemented", fragment().op(kSgn, kTemporary, 0, 15, vary(0)).bytes(), kStandard,
       {3621, ErrorKind::kProgramName, 0, "sgn", "", 1}},
      {"opcode 35 not implemented", fragment().op(35, 0, 0, 0).bytes(), kStandard,
       {3621, ErrorKind::kProgramName, 0, "___", "", 1}},
      {"tex in vertex", vertex().op(kTex, kTemporary, 0, 15, va(0), s0).bytes(), kBaseline,
       {3622, ErrorKind::kProgramName, 0, "tex", "", 1}},
      {"ddx at baseline", fragment().op(kDdx, kTemporary, 0, 15, vary(0)).bytes(), kBaseline,
       {3726, ErrorKind::kProgramName, 0, "ddx", "", 1}},
      {"unused operand not zero", fragment().op(kMov, kOutput, 0, 15, vary(0), vary(1)).bytes(), kBaseline,
       {3636, ErrorKind::kOperand, 0, "", kSourceOperand2, 1}},
      {"rcp of a constant", fragment().op(kRcp, kTemporary, 0, 15, k).bytes(), kBaseline,
       {3625, ErrorKind::kProgramInt, 1, "", "", 1}},
      {"mov of a constant", fragment().op(kMov, kOutput, 0, 15, k).bytes(), kBaseline, {0}},
      {"add of two constants", fragment().op(kAdd, kOutput, 0, 15, k, vc(1)).bytes(), kBaseline,
       {3625, ErrorKind::kProgramInt, 1, "", "", 1}},
      {"m44 swizzled rows",
       vertex().op(kM44, kOutput, 0, 15, va(0), vc(0, 0x1B)).bytes(), kBaseline,
       {3689, ErrorKind::kProgramName, 0, "m44", "", 1}},
      // Indirect reads are constants only, so two of them are two constants.
      {"both indirect",
       vertex().op(kAdd, kOutput, 0, 15, indirectConstant(kAttribute, 0, 0, 0),
                   indirectConstant(kAttribute, 0, 1, 0)).bytes(), kBaseline,
       {3625, ErrorKind::kProgramInt, 1, "", "", 1}},
      {"constant condition",
       fragment(2).flow(kIfe, vary(0, 0), vary(0, 0)).op(kMov, kTemporary, 0, 15, vary(0))
           .flow(kEif).op(kMov, kOutput, 0, 15, vary(0)).bytes(), kStandard,
       {3758, ErrorKind::kProgramInt, 1, "", "", 1}},
      {"nrm into xyzw", fragment().op(kNrm, kTemporary, 0, 15, vary(0)).bytes(), kBaseline,
       {3628, ErrorKind::kProgramName, 0, "nrm", "", 1}},
      {"els destination", fragment(2).flow(kIfe, vary(0, 0), vary(1, 0)).op(kMov, kTemporary, 0, 15, vary(0))
           .op(kEls, kTemporary, 0, 1).bytes(), kStandard,
       {3627, ErrorKind::kProgramName, 0, "els", "", 3}},
      {"output twice",
       fragment().op(kMov, kOutput, 0, 15, vary(0)).op(kMov, kOutput, 0, 15, vary(0)).bytes(), kBaseline,
       {3744, ErrorKind::kProgramInt, 2, "", "", 2}},
      {"output inside a block",
       fragment(2).flow(kIfe, vary(0, 0), vary(1, 0)).op(kMov, kOutput, 0, 15, vary(0)).flow(kEif).bytes(),
       kStandard, {3751, ErrorKind::kProgramInt, 2, "", "", 2}},
      {"partial colour output", fragment().op(kMov, kOutput, 0, 7, vary(0)).bytes(), kBaseline,
       {3701, ErrorKind::kOperand, 0, "", kDestinationOperand, 1}},
      {"zero mask", fragment().op(kMov, kTemporary, 0, 0, vary(0)).bytes(), kBaseline,
       {3653, ErrorKind::kOperand, 0, "", kDestinationOperand, 1}},
      {"reserved mask bits", fragment().op(kMov, kTemporary, 0, 0x1F, vary(0)).bytes(), kBaseline,
       {3654, ErrorKind::kOperand, 0, "", kDestinationOperand, 1}},
      {"internal type from script", fragment().op(kMov, kTemporary, 0, 15, src(kScratch, 0)).bytes(),
       kBaseline, {3654, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"unknown type", fragment().op(kMov, kTemporary, 0, 15, src(9, 0)).bytes(), kBaseline,
       {3655, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"temporary never written", fragment().op(kMov, kOutput, 0, 15, tmp(0)).bytes(), kBaseline,
       {3647, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"component never written",
       fragment().op(kMov, kTemporary, 0, 3, vary(0)).op(kMov, kOutput, 0, 15, tmp(0, 0xAA)).bytes(),
       kBaseline, {3648, ErrorKind::kOperand, 0, "", kSourceOperand1, 2}},
      {"written component", fragment().op(kMov, kTemporary, 0, 3, vary(0)).op(kMov, kOutput, 0, 15, tmp(0, 0x55))
           .bytes(), kBaseline, {0}},
      {"attribute in fragment", fragment().op(kMov, kOutput, 0, 15, va(0)).bytes(), kBaseline,
       {3645, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"varying read in vertex", vertex().op(kMov, kOutput, 0, 15, vary(0)).bytes(), kBaseline,
       {3644, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"output read", vertex().op(kMov, kOutput, 0, 15, src(kOutput, 0)).bytes(), kBaseline,
       {3646, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"varying written in fragment", fragment().op(kMov, kVarying, 0, 15, vary(0)).bytes(), kBaseline,
       {3650, ErrorKind::kOperand, 0, "", kDestinationOperand, 1}},
      {"attribute written", vertex().op(kMov, kAttribute, 0, 15, va(0)).bytes(), kBaseline,
       {3651, ErrorKind::kOperand, 0, "", kDestinationOperand, 1}},
      {"constant written", vertex().op(kMov, kConstant, 0, 15, va(0)).bytes(), kBaseline,
       {3652, ErrorKind::kOperand, 0, "", kDestinationOperand, 1}},
      {"sampler written", fragment().op(kMov, kSampler, 0, 15, vary(0)).bytes(), kBaseline,
       {3649, ErrorKind::kOperand, 0, "", kDestinationOperand, 1}},
      {"instance id written", vertex(3).op(kMov, kInstanceId, 0, 15, va(0)).bytes(), kStandardExtended,
       {3786, ErrorKind::kOperand, 0, "", kDestinationOperand, 1}},
      {"instance id in fragment", fragment(3).op(kMov, kOutput, 0, 15, src(kInstanceId, 0)).bytes(),
       kStandardExtended, {3788, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"instance id before version 3", vertex(2).op(kMov, kOutput, 0, 15, src(kInstanceId, 0)).bytes(),
       kStandard, {3789, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"depth output in vertex", vertex().op(kMov, kDepthOutput, 0, 1, va(0)).bytes(), kStandard,
       {3750, ErrorKind::kOperand, 0, "", kDestinationOperand, 1}},
      {"depth output at baseline", fragment().op(kMov, kDepthOutput, 0, 1, vary(0)).bytes(), kBaseline,
       {3749, ErrorKind::kOperand, 0, "", kDestinationOperand, 1}},
      {"depth output mask", fragment(2).op(kMov, kDepthOutput, 0, 3, vary(0)).bytes(), kStandard,
       {3756, ErrorKind::kOperand, 0, "", kDestinationOperand, 1}},
      {"attribute bound", vertex().op(kMov, kOutput, 0, 15, va(8)).bytes(), kBaseline,
       {3658, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"constant bound fragment", fragment().op(kMov, kOutput, 0, 15, vc(28)).bytes(), kBaseline,
       {3659, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"m44 rows past the last constant", vertex().op(kM44, kOutput, 0, 15, va(0), vc(125)).bytes(), kBaseline,
       {3659, ErrorKind::kOperand, 0, "", kSourceOperand2, 1}},
      {"vertex output 1", vertex().op(kMov, kOutput, 1, 15, va(0)).bytes(), kEnhanced,
       {3660, ErrorKind::kOperand, 0, "", kDestinationOperand, 1}},
      {"indirect in fragment", fragment().op(kMov, kOutput, 0, 15, indirectConstant(kConstant, 0, 0, 0)).bytes(),
       kBaseline, {3639, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"indirect into temporary", [] {
         // The helper builds constant operands only, so the register type is overwritten
         // afterwards. That leaves an indirect operand whose base is a temporary, which must give
         // 3640.
         Operand o = indirectConstant(kAttribute, 0, 0, 0);
         o.setType(kTemporary);
         return vertex().op(kMov, kOutput, 0, 15, o).bytes();
       }(), kBaseline, {3640, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"indirect index through varying", vertex().op(kMov, kOutput, 0, 15, indirectConstant(kVarying, 0, 0, 0))
           .bytes(), kBaseline, {3642, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"indirect index temporary unwritten", vertex().op(kMov, kOutput, 0, 15, indirectConstant(kTemporary, 0, 0, 0))
           .bytes(), kBaseline, {3647, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"indirect index component unwritten",
       vertex().op(kMov, kTemporary, 0, 1, va(0)).op(kMov, kOutput, 0, 15, indirectConstant(kTemporary, 0, 1, 0))
           .bytes(), kBaseline, {3648, ErrorKind::kOperand, 0, "", kSourceOperand1, 2}},
      {"indirect tex coordinate", [] {
         // This has to be a vertex program: in a fragment program an indirect source is refused
         // earlier, with 3639, and tld itself with 3803.
         return vertex(4).op(kTld, kTemporary, 0, 15, indirectConstant(kAttribute, 0, 0, 0), sampler(0)).bytes();
       }(), kEnhanced, {3641, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"direct with index fields", [] {
         // A direct operand must leave its index fields at zero. Setting the index select alone,
         // on an otherwise valid attribute read, is enough for 3643.
         Operand o = va(0);
         o.setIndexSelect(1);
         return vertex().op(kMov, kOutput, 0, 15, o).bytes();
       }(), kBaseline, {3643, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"non-scalar condition", fragment(2).flow(kIfe, vary(0), vary(1, 0)).bytes(), kStandard,
       {3703, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"sampler in vertex at baseline", vertex().op(kMov, kOutput, 0, 15, s0).bytes(), kBaseline,
       {3637, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"sampler as mov source", fragment().op(kMov, kOutput, 0, 15, s0).bytes(), kBaseline,
       {3638, ErrorKind::kOperand, 0, "", kSourceOperand1, 1}},
      {"tex without sampler", fragment().op(kTex, kOutput, 0, 15, vary(0), vary(1)).bytes(), kBaseline,
       {3693, ErrorKind::kOperand, 0, "", kSourceOperand2, 1}},
      {"sampler bound", fragment().op(kTex, kOutput, 0, 15, vary(0), sampler(8)).bytes(), kBaseline,
       {3656, ErrorKind::kOperand, 0, "", kSourceOperand2, 1}},
      {"dimension 2", fragment().op(kTex, kOutput, 0, 15, vary(0), sampler({0, 0, 0, 2})).bytes(), kBaseline,
       {3664, ErrorKind::kOperand, 2, "", kSourceOperand2, 1}},
      {"cube with wrap", fragment().op(kTex, kOutput, 0, 15, vary(0), sampler({0, 0, 0, 1, 0, 1})).bytes(),
       kBaseline, {3662, ErrorKind::kOperand, 0, "", kSourceOperand2, 1}},
      {"filter 6", fragment().op(kTex, kOutput, 0, 15, vary(0), sampler({0, 0, 0, 0, 0, 0, 0, 6})).bytes(),
       kBaseline, {3665, ErrorKind::kOperand, 6, "", kSourceOperand2, 1}},
      {"mipmap 3", fragment().op(kTex, kOutput, 0, 15, vary(0), sampler({0, 0, 0, 0, 0, 0, 3})).bytes(),
       kBaseline, {3666, ErrorKind::kOperand, 3, "", kSourceOperand2, 1}},
      {"wrap 4", fragment().op(kTex, kOutput, 0, 15, vary(0), sampler({0, 0, 0, 0, 0, 4})).bytes(), kBaseline,
       {3667, ErrorKind::kOperand, 4, "", kSourceOperand2, 1}},
      {"special 2", fragment().op(kTex, kOutput, 0, 15, vary(0), sampler({0, 0, 0, 0, 2})).bytes(), kBaseline,
       {3668, ErrorKind::kOperand, 2, "", kSourceOperand2, 1}},
      {"special 8 from script", fragment().op(kTex, kOutput, 0, 15, vary(0), sampler({0, 0, 0, 0, 8})).bytes(),
       kBaseline, {3668, ErrorKind::kOperand, 8, "", kSourceOperand2, 1}},
      {"special 4", fragment().op(kTex, kOutput, 0, 15, vary(0), sampler({0, 0, 0, 0, 4})).bytes(), kBaseline, {0}},
      {"anisotropic vertex fetch", vertex(4).op(kTld, kOutput, 0, 15, va(0), sampler({0, 0, 0, 0, 0, 0, 0, 3}))
           .bytes(), kEnhanced, {3804, ErrorKind::kOperand, 0, "", kSourceOperand2, 1}},
      {"vertex fetch", vertex(4).op(kTld, kOutput, 0, 15, va(0), sampler(3)).bytes(), kEnhanced, {0}},
      {"vertex sampler 4", vertex(4).op(kTld, kOutput, 0, 15, va(0), sampler(4)).bytes(), kEnhanced,
       {3656, ErrorKind::kOperand, 0, "", kSourceOperand2, 1}},
      {"tld in fragment", fragment(4).op(kTld, kOutput, 0, 15, vary(0), s0).bytes(), kEnhanced,
       {3803, ErrorKind::kProgramName, 0, "tld", "", 1}},
      {"computed coordinates in a block",
       fragment(2).op(kMov, kTemporary, 0, 15, vary(0)).flow(kIfe, vary(0, 0), vary(1, 0))
           .op(kTex, kTemporary, 1, 15, tmp(0), s0).flow(kEif).bytes(), kStandard,
       {3741, ErrorKind::kProgramInt, 3, "", "", 3}},
      {"ddx in a block",
       fragment(2).flow(kIfe, vary(0, 0), vary(1, 0)).op(kDdx, kTemporary, 0, 15, vary(0)).flow(kEif).bytes(),
       kStandard, {3742, ErrorKind::kProgramInt, 2, "", "", 2}},
      {"sampler redefined",
       fragment().op(kTex, kTemporary, 0, 15, vary(0), sampler({0, 0, 0, 0, 0, 1}))
           .op(kTex, kOutput, 0, 15, vary(0), sampler({0, 0, 0, 0, 0, 2})).bytes(), kBaseline,
       {3696, ErrorKind::kProgramInt, 2, "", "", 2}},
      {"sampler special flags merge",
       fragment().op(kTex, kTemporary, 0, 15, vary(0), sampler({0, 0, 0, 0, 0}))
           .op(kTex, kOutput, 0, 15, vary(0), sampler({0, 0, 0, 0, 4})).bytes(), kBaseline, {0}},
  };
  for (const Case& c : cases) {
    Outcome o = validateAt(c.program, c.profile);
    EXPECT_EQ(o.id, c.expected.id) << c.what;
    // A wrong id has already been recorded as a failure, and comparing the arguments of two
    // different errors would only add noise. A row that expects success has no arguments to
    // compare.
    if (c.expected.id == 0 || o.id != c.expected.id) continue;
    EXPECT_EQ(o.kind, c.expected.kind) << c.what;
    EXPECT_EQ(o.intArgument, c.expected.intArgument) << c.what;
    EXPECT_EQ(o.name, c.expected.name) << c.what;
    EXPECT_EQ(o.operand, c.expected.operand) << c.what;
    EXPECT_EQ(o.token, c.expected.token) << c.what;
  }
}

TEST(KgalValidateTokens, TokenLimitCountsEveryToken) {
  // Builds exactly `tokens` tokens: the loop starts at 1 and adds tokens - 1 moves, and the final
  // move to the output makes up the count. Rewriting the same temporary is allowed, so length is
  // the only thing that changes.
  auto program = [](int tokens) {
    ProgramBuilder b = vertex();
    for (int i = 1; i < tokens; ++i) b.op(kMov, kTemporary, 0, 15, va(0));
    return b.op(kMov, kOutput, 0, 15, va(0)).bytes();
  };
  EXPECT_EQ(validateAt(program(200), kBaseline).id, 0);
  // 200 tokens are the most a version 1 program may have at this profile. The first one over
  // reports the detected count, 201, and not the limit.
  Outcome o = validateAt(program(201), kBaseline);
  EXPECT_EQ(o.id, 3629);
  EXPECT_EQ(o.intArgument, 201);
  // The same 201 tokens pass at the internal level. The rewriter's output is checked there, and
  // expanding instructions can make a program longer than a script may submit.
  EXPECT_EQ(validateAt(program(201), kBaseline, /*internal=*/true).id, 0);
  auto v2 = [](int tokens) {
    ProgramBuilder b = vertex(2);
    for (int i = 1; i < tokens; ++i) b.op(kMov, kTemporary, 0, 15, va(0));
    return b.op(kMov, kOutput, 0, 15, va(0)).bytes();
  };
  // Version 2 raises the limit to 1024 at this profile, with both sides of the boundary checked
  // again.
  EXPECT_EQ(validateAt(v2(1024), kStandardConstrained).id, 0);
  EXPECT_EQ(validateAt(v2(1025), kStandardConstrained).id, 3629);
}

TEST(KgalValidateBlocks, WrittenStateAcrossBranches) {
  // A condition needs scalar operands, hence swizzle 0, and two different registers, since
  // comparing an operand with itself is reported as a constant condition (3758).
  const Operand a = vary(0, 0), b = vary(1, 0);
  // Appends the read under test after the block has closed, because an output may not be written
  // inside one (3751). It changes the builder it is given, so each builder below is used for one
  // check only.
  auto end = [](ProgramBuilder& p, Operand read) { return p.op(kMov, kOutput, 0, 15, read).bytes(); };
  ProgramBuilder loneIf = fragment(2);
  loneIf.flow(kIfe, a, b).op(kMov, kTemporary, 0, 15, vary(0)).flow(kEif);
  ProgramBuilder ifOnly = fragment(2);
  ifOnly.flow(kIfe, a, b).op(kMov, kTemporary, 0, 15, vary(0)).flow(kEls).op(kMov, kTemporary, 1, 15, tmp(0))
      .flow(kEif);
  ProgramBuilder elseOnly = fragment(2);
  elseOnly.flow(kIfe, a, b).op(kMov, kTemporary, 1, 15, vary(0)).flow(kEls).op(kMov, kTemporary, 0, 15, vary(0))
      .flow(kEif);
  ProgramBuilder both = fragment(2);
  both.flow(kIfe, a, b).op(kMov, kTemporary, 0, 3, vary(0)).flow(kEls).op(kMov, kTemporary, 0, 12, vary(0))
      .flow(kEif);
  // With no else branch the block may be skipped, so a temporary written only inside it counts as
  // unwritten afterwards.
  EXPECT_EQ(validateAt(end(loneIf, tmp(0)), kStandard).id, 3647);
  // The else branch starts from the if branch: t0 counts as written in the
  // else branch (t1 = t0 passes) and after the block.
  EXPECT_EQ(validateAt(end(ifOnly, tmp(0)), kStandard).id, 0);
  // Here t0 is written in the else branch alone. The path through the if branch leaves it
  // unwritten, so the read after the block fails.
  EXPECT_EQ(validateAt(end(elseOnly, tmp(0)), kStandard).id, 3647);
  // The if branch writes x and y (mask 3) and the else branch z and w (mask 12). Reading x passes
  // only because the else branch inherits the writes of the if branch; with separate states x
  // would be missing on the else path.
  EXPECT_EQ(validateAt(end(both, tmp(0, 0x00)), kStandard).id, 0);

  struct Case {
    const char* what;
    std::vector<uint8_t> program;
    int32_t id;
  } cases[] = {
      {"if then eif", fragment(2).flow(kIfe, a, b).flow(kEif).op(kMov, kOutput, 0, 15, vary(0)).bytes(), 3748},
      {"els then eif", fragment(2).flow(kIfe, a, b).op(kMov, kTemporary, 0, 15, vary(0)).flow(kEls).flow(kEif)
           .bytes(), 3748},
      {"eif alone", fragment(2).flow(kEif).bytes(), 3623},
      {"els alone", fragment(2).flow(kEls).bytes(), 3752},
      {"second els", fragment(2).flow(kIfe, a, b).op(kMov, kTemporary, 0, 15, vary(0)).flow(kEls)
           .op(kMov, kTemporary, 0, 15, vary(0)).flow(kEls).bytes(), 3752},
      {"open at end", fragment(2).flow(kIfe, a, b).op(kMov, kTemporary, 0, 15, vary(0)).bytes(), 3739},
      {"five levels", [&] {
         // None of the five blocks is closed or has a body, so this row also fixes the order of
         // the checks: nesting too deep must be reported before an empty block (3748) or a block
         // left open at the end (3739).
         ProgramBuilder p = fragment(2);
         for (int i = 0; i < 5; ++i) p.flow(kIfe, a, b);
         return p.bytes();
       }(), 3624},
  };
  for (const Case& c : cases) EXPECT_EQ(validateAt(c.program, kStandard).id, c.id) << c.what;
}

// Every opcode with every register type as its first source and as its
// destination, in both shader types, at every profile: the error and its
// arguments, compared with a reviewed table in testdata.
std::string outcomeText(const Outcome& o) {
  // Otherwise the text is id, kind, integer argument, opcode name, operand and token, joined by
  // colons. Reading a temporary that was never written as source 1 of token 1 gives
  // "3647:6:0::s1:1", with an empty opcode name.
  if (o.id == 0) return "ok";
  char line[64];
  const char* operand = o.operand == kSourceOperand1 ? "s1" : o.operand == kSourceOperand2 ? "s2"
                        : o.operand == kDestinationOperand ? "d" : "";
  std::snprintf(line, sizeof line, "%d:%d:%d:%s:%s:%d", o.id, int(o.kind), o.intArgument, o.name.c_str(),
                operand, o.token);
  return line;
}

TEST(KgalValidateMatrix, OpcodeRegisterTypeProfile) {
  // The golden file follows the order of this list and of the loops below. Adding, removing or
  // moving an entry changes its rows, and the file must then be written again.
  static constexpr uint8_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 17, 18, 19, 22};
  std::string table;
  for (uint32_t op = 0; op < kOpcodeCount; ++op) {
    const OpcodeInfo& info = opcodeInfo(op);
    for (uint8_t shader : {uint8_t(kVertex), uint8_t(kFragment)}) {
      for (uint8_t type : kTypes) {
        for (int asDestination = 0; asDestination < 2; ++asDestination) {
          // The opcode number follows the name, so rows stay distinct even where two opcodes share
          // a placeholder name such as "___".
          table += std::string(info.name) + "#" + std::to_string(op) + (shader ? " f" : " v") + " type " +
                   std::to_string(type) + (asDestination ? " dst:" : " src:");
          std::string row[7];
          for (int profile = 0; profile <= 6; ++profile) {
            // Newer profiles get newer program versions: 1 for profiles 0 to 2, 2 for 3 and 4, 3
            // for 5 and 4 for 6. The rows therefore show the effect of both together, not of the
            // profile alone.
            const uint32_t version = profile >= 6 ? 4 : profile >= 5 ? 3 : profile >= 3 ? 2 : 1;
            ProgramBuilder p(shader, version);
            // A written temporary 0 to read from; the token under test next.
            p.op(kMov, kTemporary, 0, 15, shader ? vary(0) : va(0));
            // An opcode that needs a scalar gets swizzle 0x00, so a swizzle error cannot hide the
            // register type error this row is after.
            Operand s1 = src(type, 0, info.source1 & kScalarRequired ? 0x00 : kIdentitySwizzle);
            // The second source is always a valid one. A scalar reads t0.y (0x55) where the first
            // source reads x, so a comparison of t0 with t0 is not taken for a constant condition.
            Operand s2 = info.source2 & kSamplerOperand ? sampler(0)
                         : info.source2 ? tmp(0, info.source2 & kScalarRequired ? 0x55 : kIdentitySwizzle)
                                        : Operand{};
            if (type == kSampler) s1 = sampler(0);
            // This must stay after the sampler case: an operand the opcode does not use has to be
            // all zero, or the result would be 3636. For such opcodes the source rows are the same
            // for every type.
            if (!info.source1) s1 = Operand{};
            if (asDestination) {
              // When the destination is under test the source is fixed to something valid, a
              // varying or the written t0, so that the destination is what decides the outcome.
              Operand read = info.source1 ? (info.source1 & kSamplerOperand ? vary(0) : tmp(0)) : Operand{};
              if (info.source1 & kScalarRequired) read = tmp(0, 0x00);
              // The mask suits the opcode and the register: 1 for the depth output, which refuses
              // wider masks, 7 for the opcodes that yield three components, and 15 otherwise. A
              // destination is given even to opcodes that take none, to record how they refuse it.
              p.op(op, type, 0, type == kDepthOutput ? 1 : (op == kNrm || op == kCrs || op == kM33 || op == kM43) ? 7 : 15,
                   read, s2);
            } else {
              const uint8_t mask = (op == kNrm || op == kCrs || op == kM33 || op == kM43) ? 7 : 15;
              // Opcodes without a destination go through flow(), which takes sources only. The
              // others write t1 and leave t0 as the source register.
              if (info.hasDestination) p.op(op, kTemporary, 1, mask, s1, s2);
              else p.flow(op, s1, s2);
            }
            row[profile] = outcomeText(validateAt(p.bytes(), profile));
          }
          // One entry when every profile agrees, else one per profile.
          bool same = true;
          for (const std::string& r : row) same = same && r == row[0];
          // Either the first entry alone, standing for all seven profiles, or one entry for each
          // in profile order.
          for (int profile = 0; profile < (same ? 1 : 7); ++profile) table += " " + row[profile];
          table += "\n";
        }
      }
    }
  }
  const char* path = TQ_KGAL_TESTDATA "/validation_matrix.txt";
  // With the variable set, the table is written out and then read back below, so the comparison
  // passes whatever the validator did. Check the difference in the file before keeping it.
  if (std::getenv("TQ_UPDATE_GOLDEN")) {
    FILE* f = std::fopen(path, "wb");
    ASSERT_TRUE(f);
    std::fwrite(table.data(), 1, table.size(), f);
    std::fclose(f);
  }
  // Both opens use binary mode, so line ends are kept as they are and the text compares byte for
  // byte on every platform.
  FILE* f = std::fopen(path, "rb");
  ASSERT_TRUE(f) << path;
  std::string golden;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) golden.append(buf, n);
  std::fclose(f);
  // Compare line by line so a failure names the case.
  size_t a = 0, b = 0;
  while (a < table.size() && b < golden.size()) {
    size_t ea = table.find('\n', a), eb = golden.find('\n', b);
    // Stops at the first line that differs. A single added or removed row would otherwise make
    // every later line fail as well.
    ASSERT_EQ(table.substr(a, ea - a), golden.substr(b, eb - b));
    a = ea + 1;
    b = eb + 1;
  }
  // The loop ends as soon as either text runs out, so rows missing from or added at the end show
  // up only here.
  EXPECT_EQ(table.size(), golden.size());
}

TEST(KgalSummary, MasksRangesAndConditionalVaryings) {
  std::vector<uint8_t> v = vertex(2)
                               .op(kMov, kTemporary, 0, 15, va(1, 0x00))
                               .op(kM44, kOutput, 0, 15, va(3), vc(4))
                               .op(kMov, kVarying, 0, 15, vc(9, 0x55))
                               .flow(kIfe, tmp(0, 0x00), vc(10, 0x00))
                               .op(kMov, kVarying, 3, 15, va(1))
                               .op(kMov, kVarying, 0, 15, va(1))
                               .flow(kEif)
                               .bytes();
  // The summary is defined for valid programs only, so there is no point in going on if this one
  // is refused.
  ASSERT_EQ(validateAt(v, kStandard).id, 0);
  KgalUsage u;
  KgalProgramReader::summarize(v.data(), v.size(), u);
  EXPECT_EQ(u.tokenCount, 7u);
  // The first token reads only x of attribute 1, but the moves inside the block read all of it.
  // Masks gather the reads of the whole program, conditional ones included.
  EXPECT_EQ(u.attributeMask[1], 15);
  EXPECT_EQ(u.attributeMask[3], 15);
  EXPECT_EQ(KgalProgramReader::highestAttribute(u), 3);
  // An m44 reads four consecutive rows, so naming constant 4 marks 4 to 7.
  for (int c = 4; c < 8; ++c) EXPECT_EQ(u.constantMask[c], 15) << c;
  // The mask follows the swizzle: 0x55 selects y four times and gives bit 2, and 0x00 on constant
  // 10 selects x and gives bit 1.
  EXPECT_EQ(u.constantMask[9], 2);
  EXPECT_EQ(u.constantMask[10], 1);
  // Constants 4 to 7 form one run. 8 is not read, which splits off the second run, 9 and 10.
  EXPECT_EQ(u.constantRangeCount, 2u);
  EXPECT_EQ(u.constantRanges[0].first, 4);
  EXPECT_EQ(u.constantRanges[0].count, 4);
  EXPECT_EQ(u.constantRanges[1].first, 9);
  EXPECT_EQ(u.constantRanges[1].count, 2);
  EXPECT_EQ(u.varyingMask[3], 15);
  EXPECT_EQ(u.varyingConditionalMask[3], 15);  // needs an initial value
  EXPECT_EQ(u.varyingConditionalMask[0], 0);   // also written unconditionally
  // Counts the registers written, 0 and 3, and not the highest index plus one.
  EXPECT_EQ(u.varyingCount, 2u);
  EXPECT_EQ(u.outputMask[0], 15);

  // Nine runs: the ninth extends the eighth.
  ProgramBuilder many = vertex();
  // Reads constants 0, 3, 6 and so on up to 24, nine registers with gaps between them, against a
  // table of eight ranges.
  for (int r = 0; r < 9; ++r) many.op(kAdd, kTemporary, 0, 15, vc(uint16_t(r * 3)), va(0));
  many.op(kMov, kOutput, 0, 15, tmp(0));
  KgalUsage m;
  KgalProgramReader::summarize(many.data(), many.size(), m);
  EXPECT_EQ(m.constantRangeCount, 8u);
  // The eighth run starts at 21. With no ninth slot it is stretched to reach 24, which makes its
  // count 4 and takes in 22 and 23 although the program never reads them.
  EXPECT_EQ(m.constantRanges[7].first, 21);
  EXPECT_EQ(m.constantRanges[7].count, 4);

  // The index comes from the y component of attribute 2, with an offset of 5.
  std::vector<uint8_t> ind = vertex().op(kMov, kOutput, 0, 15, indirectConstant(kAttribute, 2, 1, 5)).bytes();
  KgalUsage i;
  KgalProgramReader::summarize(ind.data(), ind.size(), i);
  EXPECT_TRUE(i.usesIndirectConstants);
  // Reading an index counts as reading the register that holds it, here only y, which is bit 2.
  EXPECT_EQ(i.attributeMask[2], 2);
  // The index is not known until the program runs, so a constant far beyond the offset must be
  // marked as used too.
  EXPECT_EQ(i.constantMask[249], 15);
}

TEST(KgalLinkage, VaryingsOutputsAndVersions) {
  // Writes varying 0 with the given mask and a full output 0, so the varying is the only thing
  // that can fail to link.
  auto vert = [](uint8_t mask, uint32_t version = 1) {
    ProgramBuilder p = vertex(version);
    p.op(kMov, kVarying, 0, mask, va(0));
    return p.op(kMov, kOutput, 0, 15, va(0)).bytes();
  };
  auto frag = [](uint8_t swizzle, uint32_t version = 1) {
    return fragment(version).op(kMov, kOutput, 0, 15, vary(0, swizzle)).bytes();
  };
  // Summarizes both programs without validating them first, so a case may use one that the
  // validator would judge differently. The result is the error id and its argument, for the
  // varying errors the register number; success is a pair of zeros.
  auto check = [](const std::vector<uint8_t>& f, const std::vector<uint8_t>& v) {
    KgalUsage fu, vu;
    KgalProgramReader::summarize(f.data(), f.size(), fu);
    KgalProgramReader::summarize(v.data(), v.size(), vu);
    KgalErrorReport r;
    if (KgalProgramReader::checkLinkage(fu, vu, r)) return std::pair<int32_t, int32_t>{0, 0};
    return std::pair<int32_t, int32_t>{r.errorId, r.intArgument};
  };
  const uint8_t xy = 0x54;  // x y y y
  EXPECT_EQ(check(frag(xy), vert(15)).first, 0);
  // The fragment program reads w, which a mask of 7 does not write: 3632 for varying 0.
  EXPECT_EQ(check(frag(kIdentitySwizzle), vert(7)), (std::pair<int32_t, int32_t>{3632, 0}));
  // Here x and y are both written, yet linking still fails. A varying that is read must be written
  // in all four components, and a partial write has its own error, 3633.
  EXPECT_EQ(check(frag(xy), vert(7)), (std::pair<int32_t, int32_t>{3633, 0}));
  // Two programs of the same type never link. The error tells which place is wrong: 3630 for the
  // fragment side, 3631 for the vertex side.
  EXPECT_EQ(check(vert(15), vert(15)).first, 3630);
  EXPECT_EQ(check(frag(xy), frag(xy)).first, 3631);
  EXPECT_EQ(check(frag(xy, 2), vert(15)).first, 3757);
  auto outputs = [](std::initializer_list<int> regs) {
    ProgramBuilder p = fragment(2);
    for (int r : regs) p.op(kMov, kOutput, uint16_t(r), 15, vary(0));
    return p.bytes();
  };
  // Fragment outputs must start at 0 and have no gaps: 0 and 1 link, 0 and 2 skip one (3775), and
  // 1 alone lacks the first (3634).
  EXPECT_EQ(check(outputs({0, 1}), vert(15, 2)).first, 0);
  EXPECT_EQ(check(outputs({0, 2}), vert(15, 2)).first, 3775);
  EXPECT_EQ(check(outputs({1}), vert(15, 2)).first, 3634);
  // The vertex program writes output 0 with mask 7, leaving out w, and this is refused although
  // the varying matches.
  EXPECT_EQ(check(frag(xy), vertex().op(kMov, kVarying, 0, 15, va(0)).op(kMov, kOutput, 0, 7, va(0)).bytes()).first,
            3635);
}

TEST(KgalErrorReport, SettersRecordOnlyWithAContext) {
  struct Sink : KgalErrorSink {
    int raised = 0;
    int32_t last = 0;
    void raise(const KgalErrorReport& r) override {
      ++raised;
      last = r.errorId;
    }
  } sink;
  KgalErrorReport r;
  // The report has no context yet, so the setter leaves it untouched.
  KgalErrorReport::setMessageError(r, 3614, "log");
  EXPECT_EQ(r.errorId, 0);
  KgalErrorReport::init(r, &sink, /*deferred=*/true);
  // The report is deferred: the limit error is recorded but does not reach the sink until raise()
  // is called explicitly.
  KgalErrorReport::setLimitError(r, 3715, 96, 97, true);
  EXPECT_EQ(sink.raised, 0);
  EXPECT_EQ(r.kind, ErrorKind::kLimit);
  KgalErrorReport::raise(r);
  EXPECT_EQ(sink.last, 3715);
  // Starts the report afresh, this time not deferred, so the failing validation below raises its
  // error by itself.
  KgalErrorReport::init(r, &sink, false);
  std::vector<uint8_t> bad = fragment().op(kMov, kOutput, 0, 15, tmp(0)).bytes();
  EXPECT_FALSE(KgalProgramReader::validate(bad.data(), bad.size(), false, 1, r, "fragment"));
  // One call from the explicit raise and one from the validator.
  EXPECT_EQ(sink.raised, 2);
  EXPECT_EQ(sink.last, 3647);
  char text[16];
  // The faulty move is the program's first token, and token numbers are 1-based.
  r.tokenText(text, sizeof text);
  EXPECT_STREQ(text, "1");
}

}  // namespace
}  // namespace tq::kgal
