// Shared by the GLSL tests: the table of small KGAL program pairs whose
// translations are golden, and a reference evaluator of the ALU opcodes.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "shader3d/kgal/kgal_builder.h"

namespace tq::glsl::testing {

using namespace tq::kgal;

// One vertex and one fragment program that are translated together. name becomes a golden heading
// and, with spaces replaced, part of a file name; separateAlpha is handed to emitShader for both
// programs.
struct ProgramPair {
  const char* name;
  std::vector<uint8_t> vertex;
  std::vector<uint8_t> fragment;
  bool separateAlpha = false;
};

// Position from va0, colour varying v0 from va1.
inline ProgramBuilder basicVertex(uint32_t version = 1) {
  ProgramBuilder b(kVertex, version);
  b.op(kMov, kOutput, 0, 15, va(0)).op(kMov, kVarying, 0, 15, va(1));
  return b;
}

// The ALU opcodes a fragment program can run on v0 and fc0, each into t1,
// accumulated into t0 (fixtures for goldens and pixel comparisons).
inline const std::vector<std::pair<uint32_t, uint8_t>>& aluSteps() {
  // The second value is the destination mask. kNrm and kCrs get 7 because they produce just x, y
  // and z; the dot products and the last two entries write a single component, to cover the scalar
  // forms. The table is built on first use and lives on, so returning a reference is fine.
  static const std::vector<std::pair<uint32_t, uint8_t>> steps = {
      {kAdd, 15}, {kSub, 15}, {kMul, 15}, {kDiv, 15}, {kRcp, 15}, {kMin, 15}, {kMax, 15}, {kFrc, 15},
      {kSqt, 15}, {kRsq, 15}, {kPow, 15}, {kLog, 15}, {kExp, 15}, {kNrm, 7},  {kSin, 15}, {kCos, 15},
      {kCrs, 7},  {kDp3, 1},  {kDp4, 2},  {kAbs, 15}, {kNeg, 15}, {kSat, 15}, {kSge, 15}, {kSlt, 15},
      {kSeq, 15}, {kSne, 15}, {kSge, 1},  {kSlt, 4}};
  return steps;
}

// One ALU opcode applied to v0 (and fc0), result scaled into 0..1 on oc.
inline std::vector<uint8_t> aluFragment(uint32_t op, uint8_t mask, uint32_t version = 1) {
  ProgramBuilder b(kFragment, version);
  // Filling t0 first means a step with a partial mask leaves defined values behind: after kNrm
  // with mask 7, t0.w is still v0.w when the next instruction reads all of t0.
  b.op(kMov, kTemporary, 0, 15, vary(0));
  const bool two = opcodeInfo(op).source2 != 0;
  b.op(op, kTemporary, 0, mask, vary(0), two ? vc(0) : Operand{});
  // fc1 sets the scale and kFrc folds the result into the visible range. With a scale of 0.5, a
  // result of 2.5 becomes 1.25 and then 0.25, while -0.5 becomes -0.25 and then 0.75.
  b.op(kMul, kTemporary, 0, 15, tmp(0), vc(1));
  b.op(kFrc, kOutput, 0, 15, tmp(0));
  return b.bytes();
}

// The order, names and instructions of these pairs all feed the golden text, so a change here
// needs golden.txt regenerated. Fixtures must also pass validation for the enhanced profile, which
// goldenText checks.
inline std::vector<ProgramPair> goldenPairs() {
  std::vector<ProgramPair> pairs;
  const Operand s0 = sampler(0);
  {
    ProgramBuilder f(kFragment);
    f.op(kMov, kTemporary, 0, 15, vary(0));
    for (auto [op, mask] : aluSteps()) {
      // Opcodes without a second source get an empty operand, so no constant is read for them.
      const bool two = opcodeInfo(op).source2 != 0;
      f.op(op, kTemporary, 1, mask, vary(0), two ? vc(0) : Operand{});
      // The sum uses the step's own mask, so components of t1 left over from an earlier step are
      // not added again.
      f.op(kAdd, kTemporary, 0, mask, tmp(0), tmp(1));
    }
    f.op(kMov, kOutput, 0, 15, tmp(0));
    pairs.push_back({"alu", basicVertex().bytes(), f.bytes()});
  }
  {
    ProgramBuilder f(kFragment);
    // The third instruction writes t1.y from t0.y and fc3.z, as 0x39 is .yzwx. The fourth, with
    // mask 13, writes the remaining x, z and w from t0 times fc2.w, so t1 is complete before it is
    // read.
    f.op(kMov, kTemporary, 0, 5, vary(0, 0x1B))     // .xz from .wzyx: w y
        .op(kMov, kTemporary, 0, 10, vary(0, 0x00))  // .yw from xxxx
        .op(kAdd, kTemporary, 1, 2, tmp(0, 0x55), vc(3, 0x39))
        .op(kMul, kTemporary, 1, 13, tmp(0), vc(2, 0xFF))
        .op(kMov, kOutput, 0, 15, tmp(1, 0x00));
    pairs.push_back({"swizzles and masks", basicVertex().bytes(), f.bytes()});
  }
  {
    ProgramBuilder v(kVertex);
    // t0 must be written first, because the second indirect read takes its index from it. That
    // read has a negative offset and a reversed swizzle, and the final matrix mixes direct
    // constant reads into the same program.
    v.op(kMov, kTemporary, 0, 15, va(0))
        .op(kMov, kVarying, 0, 15, indirectConstant(kAttribute, 1, 0, 3))
        .op(kAdd, kVarying, 1, 15, indirectConstant(kTemporary, 0, 2, -1, 0x1B), va(1))
        .op(kM44, kOutput, 0, 15, va(0), vc(4));
    ProgramBuilder f(kFragment);
    f.op(kAdd, kOutput, 0, 15, vary(0), vary(1));
    pairs.push_back({"indirect constants", v.bytes(), f.bytes()});
  }
  {
    ProgramBuilder v(kVertex);
    // The 3-row matrix results cover x, y and z, so a separate move with mask 8 fills w before t0
    // and t1 are read whole. The second matrix starts at vc3, right after the three rows of the
    // first.
    v.op(kM33, kTemporary, 0, 7, va(0), vc(0))
        .op(kMov, kTemporary, 0, 8, va(0))
        .op(kM43, kTemporary, 1, 7, va(0), vc(3))
        .op(kMov, kTemporary, 1, 8, va(0))
        .op(kAdd, kOutput, 0, 15, tmp(0), tmp(1))
        .op(kMov, kVarying, 0, 15, va(1));
    ProgramBuilder f(kFragment);
    f.op(kMov, kOutput, 0, 15, vary(0));
    pairs.push_back({"matrices", v.bytes(), f.bytes()});
  }
  {
    SamplerFields cube;
    cube.reg = 1, cube.dimension = 1;
    SamplerFields negativeBias;
    // The bias counts eighths, so -8 is a whole level down; filter and mipmap are set as well, to
    // vary the sampler state.
    negativeBias.reg = 2, negativeBias.lodBias = -8, negativeBias.filter = 1, negativeBias.mipmap = 2;
    SamplerFields halfBias;
    halfBias.reg = 3, halfBias.lodBias = 4, halfBias.wrap = 1;
    SamplerFields alpha;
    alpha.reg = 4, alpha.format = 2;
    ProgramBuilder f(kFragment);
    // Partly written temporaries are read through swizzles that stay inside their masks: t1 has x,
    // y, z and is read as 0xA4 (.xyzz), while t2 and t4 have x and y and are read as 0x54 (.xyyy).
    // The coordinates of s2 come from v0.wzyx, so its lookup uses w and z.
    f.op(kTex, kTemporary, 0, 15, vary(0), s0)
        .op(kTex, kTemporary, 1, 7, vary(0), sampler(cube))
        .op(kTex, kTemporary, 2, 3, vary(0, 0x1B), sampler(negativeBias))
        .op(kTex, kTemporary, 3, 15, vary(0), sampler(halfBias))
        .op(kTex, kTemporary, 4, 3, vary(0), sampler(alpha))
        .op(kAdd, kTemporary, 0, 15, tmp(0), tmp(3))
        .op(kAdd, kTemporary, 0, 7, tmp(0), tmp(1, 0xA4))
        .op(kAdd, kTemporary, 0, 3, tmp(0), tmp(2, 0x54))
        .op(kAdd, kOutput, 0, 15, tmp(0), tmp(4, 0x54));
    // The final true makes this the fixture that exercises separate alpha samplers.
    pairs.push_back({"samplers", basicVertex().bytes(), f.bytes(), true});
  }
  {
    ProgramBuilder v = basicVertex(2);
    // The branch compares va1.x with vc0.y and writes v1 on one side and v2 on the other, so
    // whichever way it goes one varying is unwritten. This is the case in which the rewriter has
    // to initialise varyings.
    v.flow(kIfg, va(1, 0x00), vc(0, 0x55))
        .op(kMov, kVarying, 1, 15, va(1))
        .flow(kEls)
        .op(kMov, kVarying, 2, 15, va(0))
        .flow(kEif);
    ProgramBuilder f(kFragment, 2);
    // Both varyings are read unconditionally, so the initial value of the skipped one reaches the
    // output. The block then scales t0 only if v0.z is less than fc0.x.
    f.op(kAdd, kTemporary, 0, 15, vary(1), vary(2))
        .flow(kIfl, vary(0, 0xAA), vc(0, 0x00))
        .op(kMul, kTemporary, 0, 15, tmp(0), vc(1))
        .flow(kEif)
        .op(kMov, kOutput, 0, 15, tmp(0));
    pairs.push_back({"conditional varyings", v.bytes(), f.bytes()});
  }
  {
    ProgramBuilder f(kFragment);
    // One kill tests a computed temporary (t0.w) and the other a varying directly (v0.x), which
    // gives two nested blocks around the colour write.
    f.op(kSub, kTemporary, 0, 15, vary(0), vc(0))
        .flow(kKil, tmp(0, 0xFF))
        .flow(kKil, vary(0, 0x00))
        .op(kMov, kOutput, 0, 15, vary(0));
    pairs.push_back({"kill", basicVertex().bytes(), f.bytes()});
  }
  {
    ProgramBuilder f(kFragment, 2);
    // Writes two colour outputs and a depth. The depth output has a single component, hence mask
    // 1, and receives v0.z plus fc0.x.
    f.op(kDdx, kTemporary, 0, 15, vary(0))
        .op(kDdy, kTemporary, 1, 15, vary(0))
        .op(kAdd, kOutput, 0, 15, tmp(0), tmp(1))
        .op(kMov, kOutput, 1, 15, vary(0))
        .op(kAdd, kDepthOutput, 0, 1, vary(0, 0xAA), vc(0));
    pairs.push_back({"derivatives depth and outputs", basicVertex(2).bytes(), f.bytes()});
  }
  return pairs;
}

// Random straight-line programs (valid for the enhanced profile): ALU
// opcodes with random swizzles and masks over written temporaries,
// varyings and constants. Deterministic per seed.
inline ProgramPair randomPair(uint32_t seed) {
  // The multiplication, which wraps at 32 bits, spreads neighbouring seeds apart. Adding 1 keeps
  // seed 0 from starting the xorshift at zero, a state it could never leave.
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&] {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return state;
  };
  // kNrm and kCrs are absent: the masks below are random and may include w, which those two do not
  // produce.
  static const uint32_t kOps[] = {kAdd, kSub, kMul, kDiv, kMin, kMax, kDp3, kDp4, kRcp, kFrc, kAbs, kNeg,
                                  kSat, kSge, kSlt, kSeq, kSne, kPow, kExp, kLog, kSin, kCos, kSqt, kRsq};
  auto body = [&](ProgramBuilder& b, bool fragment) {
    // All four temporaries are written in full before the random part, so any later source in t0
    // to t3 with any swizzle reads a defined value.
    for (uint16_t t = 0; t < 4; ++t) b.op(kMov, kTemporary, t, 15, fragment ? vary(0) : va(t % 2));
    const int n = 10 + int(next() % 30);
    for (int i = 0; i < n; ++i) {
      const uint32_t op = kOps[next() % (sizeof kOps / sizeof kOps[0])];
      const bool two = opcodeInfo(op).source2 != 0;
      const Operand a = tmp(uint16_t(next() % 4), uint8_t(next()));
      // Random constants stay within registers 0 to 19, clear of the position matrix that starts
      // at vc40.
      const Operand c = next() % 2 ? vc(uint16_t(next() % 20), uint8_t(next()))
                                   : (fragment ? vary(0, uint8_t(next())) : va(1, uint8_t(next())));
      // The mask runs from 1 to 15, so an instruction never has an empty destination.
      b.op(op, kTemporary, uint16_t(next() % 4), uint8_t(1 + next() % 15), a, two ? c : Operand{});
    }
  };
  ProgramBuilder v(kVertex, 2);
  body(v, false);
  // The random values feed the position and v0, so the vertex program's work is not left without a
  // use.
  v.op(kM44, kOutput, 0, 15, tmp(0), vc(40)).op(kMov, kVarying, 0, 15, tmp(1));
  ProgramBuilder f(kFragment, 2);
  body(f, true);
  f.op(kMov, kOutput, 0, 15, tmp(2));
  return {"random", v.bytes(), f.bytes()};
}

// Reference evaluation of the ALU opcodes on 4-float registers.
struct Vec4 {
  // Starting from zero gives components that an opcode or program leaves unwritten a fixed value.
  float v[4] = {0, 0, 0, 0};
};

// Each result component looks up its own two-bit selector: with 0x1B, the register (1, 2, 3, 4)
// becomes (4, 3, 2, 1).
inline Vec4 swizzled(const Vec4& r, uint8_t s) {
  Vec4 o;
  for (int c = 0; c < 4; ++c) o.v[c] = r.v[selector(s, uint32_t(c))];
  return o;
}

// Takes sources that are already swizzled and computes the full result; the destination mask is
// the caller's job. An opcode not listed gives zeros.
inline Vec4 evaluateAlu(uint32_t op, const Vec4& a, const Vec4& b) {
  Vec4 r;
  auto each = [&](auto f) {
    for (int c = 0; c < 4; ++c) r.v[c] = f(a.v[c], b.v[c]);
  };
  switch (op) {
    case kMov: each([](float x, float) { return x; }); break;
    case kAdd: each([](float x, float y) { return x + y; }); break;
    case kSub: each([](float x, float y) { return x - y; }); break;
    case kMul: each([](float x, float y) { return x * y; }); break;
    case kDiv: each([](float x, float y) { return x / y; }); break;
    case kRcp: each([](float x, float) { return 1.0f / x; }); break;
    case kMin: each([](float x, float y) { return std::fmin(x, y); }); break;
    case kMax: each([](float x, float y) { return std::fmax(x, y); }); break;
    // Subtracting the floor keeps negative inputs in range too: -0.25 has floor -1 and gives 0.75.
    case kFrc: each([](float x, float) { return x - std::floor(x); }); break;
    // The absolute value gives negative inputs a real result, so -4 yields 2. kRsq, kPow and kLog
    // treat their first source likewise.
    case kSqt: each([](float x, float) { return std::sqrt(std::fabs(x)); }); break;
    case kRsq: each([](float x, float) { return 1.0f / std::sqrt(std::fabs(x)); }); break;
    case kPow: each([](float x, float y) { return std::pow(std::fabs(x), y); }); break;
    case kLog: each([](float x, float) { return std::log2(std::fabs(x)); }); break;
    case kExp: each([](float x, float) { return std::exp2(x); }); break;
    case kSin: each([](float x, float) { return std::sin(x); }); break;
    case kCos: each([](float x, float) { return std::cos(x); }); break;
    case kAbs: each([](float x, float) { return std::fabs(x); }); break;
    case kNeg: each([](float x, float) { return -x; }); break;
    case kSat: each([](float x, float) { return std::fmin(std::fmax(x, 0.0f), 1.0f); }); break;
    case kSge: each([](float x, float y) { return x >= y ? 1.0f : 0.0f; }); break;
    case kSlt: each([](float x, float y) { return x < y ? 1.0f : 0.0f; }); break;
    case kSeq: each([](float x, float y) { return x == y ? 1.0f : 0.0f; }); break;
    case kSne: each([](float x, float y) { return x != y ? 1.0f : 0.0f; }); break;
    case kNrm: {
      // The length comes from x, y and z alone; w takes no part and stays 0 in the result.
      float l = std::sqrt(a.v[0] * a.v[0] + a.v[1] * a.v[1] + a.v[2] * a.v[2]);
      for (int c = 0; c < 3; ++c) r.v[c] = a.v[c] / l;
      break;
    }
    case kCrs:
      r.v[0] = a.v[1] * b.v[2] - a.v[2] * b.v[1];
      r.v[1] = a.v[2] * b.v[0] - a.v[0] * b.v[2];
      r.v[2] = a.v[0] * b.v[1] - a.v[1] * b.v[0];
      break;
    case kDp3:
      // A dot product is copied to all four components, so whichever ones the mask selects receive
      // the same number.
      r.v[0] = r.v[1] = r.v[2] = r.v[3] = a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
      break;
    case kDp4:
      r.v[0] = r.v[1] = r.v[2] = r.v[3] =
          a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2] + a.v[3] * b.v[3];
      break;
    default: break;
  }
  return r;
}

// Runs a straight-line ALU program (no blocks, no textures) on the varyings
// and fragment constants; answers the colour output.
inline Vec4 evaluateFragment(const std::vector<uint8_t>& p, const Vec4* varyings, const Vec4* constants) {
  // Temporaries start at zero and are indexed directly by register number, so numbers must stay
  // below 26.
  Vec4 temps[26];
  Vec4 out;
  auto read = [&](Operand o) {
    // Anything that is neither a varying nor a constant is read as a temporary, so programs that
    // read other register kinds cannot be evaluated here. The caller's arrays must cover every
    // register the program names.
    const Vec4* base = o.type() == kVarying ? varyings : o.type() == kConstant ? constants : temps;
    return swizzled(base[o.reg()], o.swizzle());
  };
  for (size_t i = 0; i < tokenCount(p.size()); ++i) {
    Token t = Token::read(p.data() + kHeaderSize + i * kTokenSize);
    // Both sources are copied out before anything is stored, so an instruction may overwrite a
    // register it reads. The second operand is decoded only for opcodes that have one.
    Vec4 r = evaluateAlu(t.opcode, read(t.src1), opcodeInfo(t.opcode).source2 ? read(t.src2) : Vec4{});
    // All colour outputs share one register here, whatever their number, and every other
    // destination is taken as a temporary.
    Vec4& d = t.destType == kOutput ? out : temps[t.destReg];
    // Components outside the mask keep their earlier value: mask 5 updates x and z and leaves y
    // and w.
    for (int c = 0; c < 4; ++c)
      if (t.destMask & (1 << c)) d.v[c] = r.v[c];
  }
  return out;
}

}  // namespace tq::glsl::testing
