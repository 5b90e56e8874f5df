/*
 * Rewrites a KGAL program, turns it into a native token stream and counts what that stream uses,
 * so the counts can be held against a profile's limits. translate picks the shader version, runs
 * the reader's rewrite, then appends declarations, constant definitions and the native form of the
 * source tokens through an Emitter that writes straight into tokens_. countUsage walks the
 * finished stream and fills counts_, and translate sets limits_ last. checkLimits reads both, so
 * its answer has meaning only after translate has returned true.
 */
#include "shader3d/kgal/baseline_limits.h"

#include <bitset>
#include <cstring>

namespace tq::kgal {

namespace {

// Native opcodes of the token stream.
enum NativeOp : uint32_t {
  kNMov = 1, kNAdd = 2, kNMad = 4, kNMul = 5, kNRcp = 6, kNRsq = 7, kNDp3 = 8, kNDp4 = 9, kNMin = 10,
  kNMax = 11, kNSlt = 12, kNSge = 13, kNExp = 14, kNLog = 15, kNLrp = 18, kNFrc = 19, kNM4x4 = 20,
  kNM3x4 = 22, kNM3x3 = 23, kNCall = 25, kNCallnz = 26, kNLoop = 27, kNRet = 28, kNEndloop = 29,
  kNLabel = 30, kNDcl = 31, kNPow = 32, kNCrs = 33, kNSgn = 34, kNAbs = 35, kNNrm = 36, kNSincos = 37,
  kNRep = 38, kNEndrep = 39, kNIf = 40, kNIfc = 41, kNElse = 42, kNEndif = 43, kNBreak = 44, kNBreakc = 45,
  kNMova = 46, kNTexkill = 65, kNTex = 66, kNDef = 81, kNCmp = 88, kNDp2add = 90, kNDsx = 91, kNDsy = 92,
  kNSetp = 94, kNTexldl = 95, kNBreakp = 96,
};

// Native register types.
enum NativeReg : uint32_t {
  // Address and texture registers share number 3; the shader stage decides which one a token
  // means, so code reading a type back must know the stage.
  kRTemp = 0, kRInput = 1, kRConst = 2, kRAddr = 3, kRTexture = 3, kRRastout = 4, kROutput = 6,
  kRColorout = 8, kRDepthout = 9, kRSampler = 10, kRMisc = 17, kRPredicate = 19,
};

// Comparison codes that emitCompare places from bit 16 of the opcode token, for IFC and SETP.
enum Compare : uint32_t { kGT = 1, kEQ = 2, kGE = 3, kLT = 4, kNE = 5 };

struct Slots {
  uint8_t alu, tex;
};

// Opcodes without an entry or a range cost nothing. DCL (31) and DEF (81) land there, so
// countUsage can charge every token before it looks at what kind it is.
Slots slotCost(uint32_t op) {
  if (op <= 17) return {1, 0};
  switch (op) {
    case 18: return {2, 0};
    case 19: return {1, 0};
    case 20: return {4, 0};
    case 21: return {3, 0};
    case 22: return {4, 0};
    case 23: return {3, 0};
    case 24: return {2, 0};
    case 25: return {2, 0};
    case 26: return {3, 0};
    case 27: return {3, 0};
    case 28: return {1, 0};
    case 29: return {2, 0};
    case 32: return {3, 0};
    case 33: return {2, 0};
    case 34: return {1, 0};
    case 35: return {1, 0};
    case 36: return {3, 0};
    case 37: return {8, 0};
    case 38: return {3, 0};
    case 39: return {2, 0};
    case 40: return {3, 0};
    case 41: return {3, 0};
    case 42: return {1, 0};
    case 43: return {1, 0};
    case 44: return {1, 0};
    case 45: return {3, 0};
    case 46: return {1, 0};
    case 64: return {0, 1};
    case 65: return {0, 2};
    case 88: return {1, 0};
    case 89: return {2, 0};
    case 90: return {2, 0};
    case 91: return {2, 0};
    case 92: return {2, 0};
    case 93: return {0, 3};
    case 94: return {1, 0};
    case 95: return {0, 5};
    case 96: return {5, 0};
    default:
      if (op >= 66 && op <= 77) return {0, 1};
      if (op >= 78 && op <= 80) return {1, 0};
      if (op >= 82 && op <= 87) return {0, 1};
      return {0, 0};
  }
}

// The five-bit register type is split: its low three bits go to bits 28-30 and its high two to
// bits 11-12. Type 19 (binary 10011), register 0, gives 0x80000000 | 0x30000000 | 0x1000 =
// 0xB0001000. Register numbers keep 11 bits, so 2047 is the largest that survives.
uint32_t param(uint32_t type, uint32_t reg) {
  return 0x80000000u | (reg & 0x7FF) | ((type & 7) << 28) | (((type >> 3) & 3) << 11);
}
// Joins the two halves that param split and ignores the mask, swizzle and modifier bits, so it
// works on source and destination tokens alike.
uint32_t paramType(uint32_t p) { return ((p >> 28) & 7) | (((p >> 11) & 3) << 3); }
uint32_t paramReg(uint32_t p) { return p & 0x7FF; }

// Helper constants, loaded from auxBase upwards. Row 0 supplies 0 in x and 1 in y for comparisons.
// Rows 1 and 2 are the extra operands SINCOS takes below major version 3. Row 3 holds 1/(2 pi),
// 0.5, 2 pi and -pi for wrapping an angle.
constexpr float kAux[4][4] = {
    {0.0f, 1.0f, 0.0f, 0.0f},
    {-1.5500992e-06f, -2.1701389e-05f, 0.0026041667f, 0.00026041668f},
    {-0.020833334f, -0.125f, 1.0f, 0.5f},
    {0.15915494f, 0.5f, 6.2831855f, -3.1415927f},
};

// Token-stream emitter for one program.
class Emitter {
 public:
  Emitter(std::vector<uint32_t>& out, bool fragment, uint32_t major, uint16_t auxBase, uint16_t scratchTemp,
          uint16_t instanceAttribute)
      : out_(out), fragment_(fragment), major_(major), auxBase_(auxBase), scratchTemp_(scratchTemp),
        instanceAttribute_(instanceAttribute) {}

  struct Dst {
    uint32_t token;
  };
  // A relative source takes two words in the stream, the second naming the address register; emit
  // has to count both in the instruction length.
  struct Src {
    uint32_t token;
    bool relative;
    uint32_t relativeToken;
  };

  // The write mask sits in bits 16-19 and saturate in bit 20, so mask 3 (x and y) adds 0x30000.
  Dst dst(uint32_t type, uint32_t reg, uint8_t mask, bool saturate = false) const {
    return {param(type, reg) | (uint32_t(mask & 15) << 16) | (saturate ? 1u << 20 : 0)};
  }
  // The swizzle fills bits 16-23, two bits per component: 0x00 repeats x, 0x55 y, 0xAA z and 0xFF
  // w.
  Src src(uint32_t type, uint32_t reg, uint8_t swizzle = kIdentitySwizzle, bool negate = false) const {
    return {param(type, reg) | (uint32_t(swizzle) << 16) | (negate ? 1u << 24 : 0), false, 0};
  }
  Src aux(uint32_t i, uint8_t swizzle) const { return src(kRConst, auxBase_ + i, swizzle); }
  Src temp(uint32_t extra, uint8_t swizzle = kIdentitySwizzle) const {
    return src(kRTemp, scratchTemp_ + extra, swizzle);
  }

  // Maps a KGAL operand to a native register of the current stage. Internal constants and scratch
  // registers are shifted by auxBase_ and scratchTemp_ so they do not collide with the program's
  // own numbers. Types without a case keep kRMisc, which countUsage does not count.
  Src source(Operand o, bool negate = false) const {
    if (o.type() == kSampler) return src(kRSampler, o.reg());
    uint32_t type = kRMisc, reg = o.reg();
    switch (o.type()) {
      case kAttribute: type = kRInput; break;
      case kConstant: type = kRConst; break;
      case kInternalConstant: type = kRConst, reg = auxBase_ + o.reg(); break;
      case kTemporary: type = kRTemp; break;
      case kScratch: type = kRTemp, reg = scratchTemp_ + o.reg(); break;
      case kVarying: type = fragment_ ? (major_ >= 3 ? kRInput : kRTexture) : kROutput; break;
      case kInstanceId:
        if (!fragment_) type = kRInput, reg = instanceAttribute_;
        break;
      case kIndexRegister: type = kRAddr, reg = 0; break;
      default: break;
    }
    // The base register is the operand's offset cut to eight bits. In a vertex program bit 13
    // announces a second token, which selects one component of the address register; a fragment
    // program gets a plain constant read instead.
    if (o.indirect()) {
      Src s = src(kRConst, uint32_t(uint8_t(o.offset())), o.swizzle(), negate);
      if (!fragment_) {
        s.token |= 1u << 13;
        s.relative = true;
        s.relativeToken = param(kRAddr, 0) | (uint32_t(replicateSwizzle(o.indexSelect())) << 16);
      }
      return s;
    }
    return src(type, reg, o.swizzle(), negate);
  }

  Dst destination(const Token& t, bool saturate = false) const {
    uint32_t type = kRMisc, reg = t.destReg;
    switch (t.destType) {
      case kTemporary: type = kRTemp; break;
      case kScratch: type = kRTemp, reg = scratchTemp_ + t.destReg; break;
      // A vertex position is not written directly. It collects in scratch register 4 so that the
      // closing MAD in translate can read the complete value and adjust it.
      case kOutput:
        if (fragment_) type = kRColorout;
        else type = kRTemp, reg = scratchTemp_ + 4;  // the position temporary
        break;
      case kVarying: type = fragment_ ? kRMisc : kROutput; break;
      case kDepthOutput: return dst(kRDepthout, 0, 1, saturate);
      case kIndexRegister: type = kRAddr, reg = 0; break;
      default: break;
    }
    return dst(type, reg, t.destMask, saturate);
  }

  // An instruction: opcode token, optional destination, sources.
  void emit(uint32_t op, const Dst* d, std::initializer_list<Src> sources, bool predicated = false,
            const Src* predicate = nullptr) {
    // The length counts the words after the opcode token and must match exactly what is pushed
    // below, since countUsage steps by it. An ADD with one relative source has 1 + 1 + 2 = 4.
    uint32_t length = (d ? 1 : 0) + (predicate ? 1 : 0);
    for (const Src& s : sources) length += s.relative ? 2 : 1;
    out_.push_back(op | ((length & 15) << 24) | (predicated ? 1u << 28 : 0));
    if (d) out_.push_back(d->token);
    // The predicate follows the destination directly; countUsage relies on that position when it
    // drops the token.
    if (predicate) out_.push_back(predicate->token);
    for (const Src& s : sources) {
      out_.push_back(s.token);
      if (s.relative) out_.push_back(s.relativeToken);
    }
  }
  void emitCompare(uint32_t op, uint32_t compare, const Dst* d, std::initializer_list<Src> sources) {
    // The opcode token's index is kept rather than a pointer, because emit appends to the vector
    // and may move its storage.
    size_t at = out_.size();
    emit(op, d, sources);
    out_[at] |= compare << 16;
  }
  void dcl(uint32_t usage, Dst d) {
    out_.push_back(kNDcl | (2u << 24));
    out_.push_back(0x80000000u | usage);
    out_.push_back(d.token);
  }
  // One register token and four raw float words make the length of 5. memcpy keeps the exact bit
  // pattern of each float.
  void def(uint32_t reg, const float v[4]) {
    out_.push_back(kNDef | (5u << 24));
    out_.push_back(param(kRConst, reg) | (15u << 16));
    for (int i = 0; i < 4; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &v[i], 4);
      out_.push_back(bits);
    }
  }

  // A reference to the caller's vector, which must outlive the emitter.
  std::vector<uint32_t>& out_;
  bool fragment_;
  uint32_t major_;
  uint16_t auxBase_;
  uint16_t scratchTemp_;
  uint16_t instanceAttribute_;
};

constexpr uint64_t kVertexOptions = 0x7B34370;
constexpr uint64_t kFragmentOptions = 0x1B31DD321Bull;

}  // namespace

// State from an earlier run is cleared first, so a checker can be reused. When false is returned
// the counts are zero, but tokens_ may already hold part of a stream.
bool BaselineShaderLimitChecker::translate(int kind, const uint8_t* bytes, size_t length, KgalUsage& usage) {
  tokens_.clear();
  counts_ = {};
  if (!bytes || length < kMinProgramSize || (kind != 0 && kind != 1)) return false;
  const bool fragment = kind == 1;
  const uint32_t version = programVersion(bytes);
  uint32_t versionToken;
  // Programs above version 1 become 3.0. Others become 2.0 on the constrained profile and 2.1
  // otherwise, so an unconstrained version 1 vertex program starts with 0xFFFE0201.
  if (version > 1) versionToken = fragment ? 0xFFFF0300u : 0xFFFE0300u;
  else versionToken = (fragment ? 0xFFFF0200u : 0xFFFE0200u) | (constrained_ ? 0 : 1);
  shaderVersion_ = ((versionToken >> 8) & 0xFF) << 16 | (versionToken & 0xFF);
  const uint32_t major = (versionToken >> 8) & 0xFF;

  uint64_t options = fragment ? kFragmentOptions : kVertexOptions;
  // Equality tests in a constrained vertex program have to be expanded by the rewrite, because the
  // translation loop emits no token for them there.
  if (constrained_) options |= fragment ? kLimitSwizzles : kExpandEqualityTests;
  RewrittenProgram rewritten;
  if (!KgalProgramReader::rewrite(bytes, length, options, rewritten, usage)) return false;
  // A null buffer means the rewrite left no replacement, so the caller's bytes and summary stay in
  // use. Otherwise bytes points into memory that rewritten owns, and rewritten must stay alive
  // until the loop is done. The new summary starts empty so that nothing from the old program
  // carries over.
  if (rewritten.data) {
    bytes = rewritten.data.get();
    length = rewritten.length;
    KgalUsage fresh;
    KgalProgramReader::summarize(bytes, length, fresh);
    usage = fresh;
  }

  // The row's sizes double as first free register numbers: helper constants start at the constant
  // count and scratch registers at the temporary count. Versions above 5 use row 5.
  const KgalLimits& row = limitsRow(constrained_ ? 0 : int(version <= 5 ? version : 5));
  const uint16_t auxBase = fragment ? row.fragmentConstants : row.vertexConstants;
  const uint16_t scratchTemp = row.temporaries;
  uint16_t instanceAttribute = 0;
  if (!fragment && usage.usesInstanceId) {
    int highest = KgalProgramReader::highestAttribute(usage);
    instanceAttribute = uint16_t(highest < 0 ? 0 : highest);
    // A full mask makes the declaration loop below declare the register that stands in for the
    // instance id.
    usage.attributeMask[instanceAttribute] = 15;
  }

  tokens_.push_back(versionToken);
  Emitter e(tokens_, fragment, major, auxBase, scratchTemp, instanceAttribute);
  constexpr uint32_t kUsageTexcoord = 5, kUsagePosition = 0;
  if (fragment) {
    for (uint32_t v = 0; v < kMaxVaryings; ++v) {
      if (!usage.varyingMask[v]) continue;
      if (major >= 3) e.dcl(kUsageTexcoord | (v << 16), e.dst(kRInput, v, 15));
      else e.dcl(0, e.dst(kRTexture, v, 15));
    }
    for (uint32_t s = 0; s < kMaxFragmentSamplers; ++s) {
      Operand o{usage.fragmentSamplers[s]};
      if (o.type() != kSampler) continue;
      // The texture type goes into the usage word from bit 27: 3 for dimension 1, 2 for the rest.
      const uint32_t textureType = o.dimension() == 1 ? 3u : 2u;
      e.dcl(textureType << 27, e.dst(kRSampler, s, 15));
    }
  } else {
    uint32_t next = 0;
    for (uint32_t a = 0; a < kMaxAttributes; ++a) {
      if (!usage.attributeMask[a]) continue;
      const uint32_t l = remapAttributes_ ? next++ : a;
      e.dcl(kUsageTexcoord | (l << 16), e.dst(kRInput, l, 15));
    }
    if (major >= 3) {
      // Every varying output is declared whether used or not. This does not change the result,
      // since declarations cost no slots and output registers are not counted.
      for (uint32_t v = 0; v < kMaxVaryings; ++v) e.dcl(kUsageTexcoord | (v << 16), e.dst(kROutput, v, 15));
      e.dcl(kUsagePosition, e.dst(kROutput, 11, 15));
    }
  }
  // Rows are defined just when something reads them, because each DEF marks one more constant and
  // moves the program closer to the constant limit.
  bool needAux[4] = {};
  for (int i = 0; i < kInternalConstants; ++i) needAux[i] = usage.internalConstantMask[i] != 0;
  if (usage.usesSinCos) needAux[0] = needAux[1] = needAux[2] = needAux[3] = true;
  if (usage.usesCompareOrKill) needAux[0] = true;
  for (int i = 0; i < 4; ++i)
    if (needAux[i]) e.def(auxBase + uint32_t(i), kAux[i]);

  const size_t n = tokenCount(length);
  for (size_t i = 0; i < n; ++i) {
    const Token t = Token::read(bytes + kHeaderSize + i * kTokenSize);
    // These three are built for each token, even where an opcode ignores some of them. Building
    // them appends nothing; the stream grows only in emit, dcl and def.
    const Emitter::Dst d = e.destination(t);
    const Emitter::Src a = e.source(t.src1);
    const Emitter::Src b = e.source(t.src2);
    auto plain = [&](uint32_t op, int sources) {
      if (sources == 1) e.emit(op, &d, {a});
      else e.emit(op, &d, {a, b});
    };
    switch (t.opcode) {
      // Writing the address register takes MOVA, not MOV.
      case kMov: plain(t.destType == kIndexRegister ? kNMova : kNMov, 1); break;
      case kAdd: plain(kNAdd, 2); break;
      case kMul: plain(kNMul, 2); break;
      case kRcp: plain(kNRcp, 1); break;
      case kMin: plain(kNMin, 2); break;
      case kMax: plain(kNMax, 2); break;
      case kFrc: plain(kNFrc, 1); break;
      case kRsq: plain(kNRsq, 1); break;
      case kPow: plain(kNPow, 2); break;
      case kLog: plain(kNLog, 1); break;
      case kExp: plain(kNExp, 1); break;
      case kNrm: plain(kNNrm, 1); break;
      case kCrs: plain(kNCrs, 2); break;
      case kDp3: plain(kNDp3, 2); break;
      case kDp4: plain(kNDp4, 2); break;
      case kAbs: plain(kNAbs, 1); break;
      case kM33: plain(kNM3x3, 2); break;
      case kM44: plain(kNM4x4, 2); break;
      case kM43: plain(kNM3x4, 2); break;
      case kDdx: plain(kNDsx, 1); break;
      case kDdy: plain(kNDsy, 1); break;
      case kEls: e.emit(kNElse, nullptr, {}); break;
      case kEif: e.emit(kNEndif, nullptr, {}); break;
      case kTed: e.emit(kNTexldl, &d, {a, b}); break;
      case kTex: e.emit(kNTex, &d, {a, b}); break;
      // Subtraction and negation have no opcode of their own in this stream; both use the negate
      // modifier on a source.
      case kSub: e.emit(kNAdd, &d, {a, e.source(t.src2, true)}); break;
      case kNeg: e.emit(kNMov, &d, {e.source(t.src1, true)}); break;
      case kSat: {
        const Emitter::Dst ds = e.destination(t, true);
        e.emit(kNMov, &ds, {a});
        break;
      }
      case kIfe: e.emitCompare(kNIfc, kEQ, nullptr, {a, b}); break;
      case kIne: e.emitCompare(kNIfc, kNE, nullptr, {a, b}); break;
      case kIfg: e.emitCompare(kNIfc, kGT, nullptr, {a, b}); break;
      case kIfl: e.emitCompare(kNIfc, kLT, nullptr, {a, b}); break;
      case kKil: {
        // Takes just the register number of src1 and treats it as a scratch register, so the value
        // to test must have been placed in scratch before this token.
        const Emitter::Dst k = e.dst(kRTemp, scratchTemp + t.src1.reg(), 15);
        e.emit(kNTexkill, &k, {});
        break;
      }
      case kSin:
      case kCos: {
        // Wraps the angle into -pi to pi first: t = frac(x / (2 pi) + 0.5) * 2 pi - pi. For x = 7
        // that is frac(1.614) = 0.614, times 6.283 = 3.858, minus 3.142 = 0.717, which equals 7 -
        // 2 pi. These four instructions are emitted once for the whole mask.
        const Emitter::Dst tm = e.dst(kRTemp, scratchTemp, t.destMask);
        e.emit(kNMov, &tm, {a});
        e.emit(kNMad, &tm, {e.temp(0), e.aux(3, 0x00), e.aux(3, 0x55)});
        e.emit(kNFrc, &tm, {e.temp(0)});
        e.emit(kNMad, &tm, {e.temp(0), e.aux(3, 0xAA), e.aux(3, 0xFF)});
        // SINCOS takes one scalar, so each masked component gets its own SINCOS and MOV. Scratch
        // register 1 receives the cosine in x and the sine in y, and the final swizzle picks one
        // of them.
        for (uint32_t c = 0; c < 4; ++c) {
          if (!(t.destMask & (1u << c))) continue;
          const Emitter::Dst t1 = e.dst(kRTemp, scratchTemp + 1u, 3);
          const Emitter::Src sc = e.temp(0, replicateSwizzle(c));
          if (major >= 3) e.emit(kNSincos, &t1, {sc});
          else e.emit(kNSincos, &t1, {sc, e.aux(1, kIdentitySwizzle), e.aux(2, kIdentitySwizzle)});
          // A copy of the token with a single mask bit keeps the MOV from touching the other
          // components.
          Token one = t;
          one.destMask = uint8_t(1u << c);
          const Emitter::Dst dc = e.destination(one);
          e.emit(kNMov, &dc, {e.temp(1, t.opcode == kSin ? 0x55 : 0x00)});
        }
        break;
      }
      case kSge:
      case kSlt:
      case kSeq:
      case kSne: {
        const uint32_t op = t.opcode;
        if (!fragment && (op == kSge || op == kSlt)) {
          plain(op == kSge ? kNSge : kNSlt, 2);
          break;
        }
        if (!constrained_) {
          const uint32_t cmp = op == kSge ? kGE : op == kSlt ? kLT : op == kSeq ? kEQ : kNE;
          const Emitter::Dst p0 = e.dst(kRPredicate, 0, 15);
          // SETP reads both operands before either MOV writes the destination, so the destination
          // may be the same register as a source. The MOVs then write 0 under the negated
          // predicate and 1 under the plain one, three slots in total.
          e.emitCompare(kNSetp, cmp, &p0, {a, b});
          const Emitter::Src pred = e.src(kRPredicate, 0, 0x00);
          Emitter::Src notPred = pred;
          notPred.token |= 0xD << 24;  // not modifier
          e.emit(kNMov, &d, {e.aux(0, 0x00)}, true, &notPred);
          e.emit(kNMov, &d, {e.aux(0, 0x55)}, true, &pred);
          break;
        }
        if (!fragment) break;  // constrained vertex seq/sne: nothing
        const Emitter::Dst t0 = e.dst(kRTemp, scratchTemp, 15);
        const Emitter::Dst t1 = e.dst(kRTemp, scratchTemp + 1u, 15);
        const Emitter::Src c0x = e.aux(0, 0x00), c0y = e.aux(0, 0x55);
        // CMP picks its second operand where the first is at least 0, else the third. With a = 2
        // and b = 3 the difference is -1, so sge yields 0 and slt, with the constants swapped,
        // yields 1.
        if (op == kSge || op == kSlt) {
          e.emit(kNAdd, &t0, {a, e.source(t.src2, true)});
          if (op == kSge) e.emit(kNCmp, &d, {e.temp(0), c0y, c0x});
          else e.emit(kNCmp, &d, {e.temp(0), c0x, c0y});
          break;
        }
        // Equality is tested from both sides, a - b >= 0 and b - a >= 0. For seq the two results
        // are multiplied: 2 and 3 give 0 * 1 = 0, equal values give 1 * 1 = 1. For sne the
        // constants are swapped and the results added: 2 and 3 give 1 + 0 = 1, equal values 0 + 0
        // = 0. Either way it costs five slots.
        const bool eq = op == kSeq;
        e.emit(kNAdd, &t0, {a, e.source(t.src2, true)});
        e.emit(kNCmp, &t0, {e.temp(0), eq ? c0y : c0x, eq ? c0x : c0y});
        e.emit(kNAdd, &t1, {b, e.source(t.src1, true)});
        e.emit(kNCmp, &t1, {e.temp(1), eq ? c0y : c0x, eq ? c0x : c0y});
        if (eq) {
          e.emit(kNMul, &d, {e.temp(0), e.temp(1)});
        } else {
          const Emitter::Dst ds = e.destination(t, true);
          e.emit(kNAdd, &ds, {e.temp(0), e.temp(1)});
        }
        break;
      }
      case kSgn:
        if (fragment) return false;
        plain(kNSgn, 1);
        break;
      default:
        // div, sqt and anything else without a native form.
        return false;
    }
  }
  if (!fragment) {
    const Emitter::Dst position = major >= 3 ? e.dst(kROutput, 11, 15) : e.dst(kRRastout, 0, 15);
    // Computes position + position.w * c254 and writes the real position output. It adds one slot
    // and marks constant 254, so each vertex program pays for it.
    e.emit(kNMad, &position, {e.src(kRTemp, scratchTemp + 4u, 0xFF), e.src(kRConst, 254), e.src(kRTemp, scratchTemp + 4u)});
  }
  countUsage();
  if (constrained_) {
    // Values follow the field order of NativeShaderUsage: instructions, arithmetic, texture,
    // constants, temporaries, varyings, dependent reads. The last one is exclusive in checkLimits,
    // so 4 allows three.
    limits_ = {fragment ? 96u : 256u, 64, 32, fragment ? 32u : 256u, 12, 8, 4};
  } else {
    limits_ = {2048, 2048, 2048, 1024, 12, 16, 2048};
  }
  return true;
}

// Steps from opcode to opcode by the length field and collects registers in bit sets, so a
// register used many times counts once. The sets have 2048 entries because paramReg returns at
// most 2047.
void BaselineShaderLimitChecker::countUsage() {
  counts_ = {};
  std::bitset<2048> temps, consts, inputs, textureWritten;
  auto mark = [&](uint32_t p) {
    const uint32_t type = paramType(p), reg = paramReg(p);
    std::bitset<2048>* set = type == kRTemp ? &temps : type == kRConst ? &consts : type == kRInput ? &inputs : nullptr;
    if (!set) return;
    set->set(reg);
  };
  // Word 0 is the version token, not an instruction.
  size_t i = 1;
  const bool vertex = !tokens_.empty() && (tokens_[0] & 0xFFFF0000u) == 0xFFFE0000u;
  while (i < tokens_.size()) {
    const uint32_t w = tokens_[i];
    const uint32_t op = w & 0xFFFF;
    const uint32_t len = (w >> 24) & 15;
    const size_t end = i + 1 + len;
    // A length reaching past the end stops the walk before any word out of range is read.
    if (end > tokens_.size()) break;
    if (op <= 96) {
      Slots s = slotCost(op);
      counts_.instructions += s.alu + s.tex;
      counts_.aluInstructions += s.alu;
      counts_.textureInstructions += s.tex;
    }
    // Parameters after the opcode token, skipping relative-address tokens
    // and the predicate register.
    std::vector<uint32_t> params;
    for (size_t k = i + 1; k < end; ++k) {
      const uint32_t p = tokens_[k];
      params.push_back(p);
      if (vertex && (p & (1u << 13)) && k + 1 < end && k > i + 1) ++k;
    }
    bool hasDest = true;
    size_t sources = params.empty() ? 0 : params.size() - 1;
    switch (op) {
      case kNDcl:
        if (params.size() >= 2) mark(params[1]);
        i = end;
        continue;
      case kNDef:
        // The four words after the register are float bits and must not be read as register
        // tokens.
        if (!params.empty()) mark(params[0]);
        i = end;
        continue;
      case kNIfc: case kNBreakc:
        // Flow control has no destination, so all its parameters are sources; without these cases
        // the first would be treated as a destination.
        hasDest = false, sources = 2;
        break;
      case kNIf: case kNRep: case kNCall: case kNLabel: case kNBreakp: case kNCallnz: case kNLoop:
        hasDest = false, sources = 1;
        break;
      case kNElse: case kNEndif: case kNEndrep: case kNEndloop: case kNRet: case kNBreak:
        hasDest = false, sources = 0;
        break;
      default:
        break;
    }
    if (w & (1u << 28)) {
      // (p0) op dst, pred, sources: drop the predicate token.
      if (params.size() >= 2) params.erase(params.begin() + 1);
      sources = params.empty() ? 0 : params.size() - 1;
    }
    size_t first = 0;
    if (hasDest && !params.empty()) {
      mark(params[0]);
      first = 1;
    }
    for (size_t k = first; k < params.size() && k < first + sources; ++k) mark(params[k]);
    if (op == kNTexkill && !params.empty() && paramType(params[0]) == kRTemp) ++counts_.indirectReads;
    // A texture read can add two: one when it writes a temporary that an earlier read already
    // wrote, and one when its coordinates come from a temporary.
    if ((op == kNTex || op == kNTexldl) && params.size() >= 2) {
      if (paramType(params[0]) == kRTemp) {
        const uint32_t r = paramReg(params[0]);
        if (textureWritten.test(r)) ++counts_.indirectReads;
        else textureWritten.set(r);
      }
      if (paramType(params[1]) == kRTemp) ++counts_.indirectReads;
    }
    i = end;
  }
  counts_.temporaries = uint32_t(temps.count());
  counts_.constants = uint32_t(consts.count());
  // A fragment program's TEXTURE registers of lower versions share the type
  // number of the address register and are not INPUT: only INPUT counts.
  counts_.varyings = uint32_t(inputs.count());
}

// Tests run in a fixed order and stop at the first failure, so a program over several limits
// reports one error. The arithmetic and texture split applies to fragment programs alone.
bool BaselineShaderLimitChecker::checkLimits(KgalErrorReport& report, bool vertex) const {
  auto fail = [&](int32_t id, uint32_t limit, uint32_t detected) {
    KgalErrorReport::setLimitError(report, id, int32_t(limit), int32_t(detected), vertex);
    if (!report.context) {
      // Record without raising so callers without a script context can read it.
      report.kind = ErrorKind::kLimit;
      report.errorId = id;
      report.limit = int32_t(limit);
      report.detected = int32_t(detected);
      report.vertexFlag = vertex;
    }
    return false;
  };
  if (counts_.instructions > limits_.instructions) return fail(3715, limits_.instructions, counts_.instructions);
  if (!vertex) {
    if (counts_.aluInstructions > limits_.aluInstructions)
      return fail(3716, limits_.aluInstructions, counts_.aluInstructions);
    if (counts_.textureInstructions > limits_.textureInstructions)
      return fail(3717, limits_.textureInstructions, counts_.textureInstructions);
  }
  if (counts_.constants > limits_.constants) return fail(3718, limits_.constants, counts_.constants);
  if (counts_.varyings > limits_.varyings) return fail(3720, limits_.varyings, counts_.varyings);
  if (counts_.temporaries > limits_.temporaries) return fail(3719, limits_.temporaries, counts_.temporaries);
  // Reaching the limit already fails, unlike the tests above. The reported limit is therefore one
  // lower: with 4 stored, four reads give limit 3, detected 4.
  if (counts_.indirectReads >= limits_.indirectReads)
    return fail(3721, limits_.indirectReads - 1, counts_.indirectReads);
  return true;
}

}  // namespace tq::kgal
