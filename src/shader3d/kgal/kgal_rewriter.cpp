// The program rewriter: one pass per scratch register, each re-validated in
// internal mode, until a pass changes nothing. Each rule replaces one token
// by an equivalent sequence that writes through the pass's scratch register.
#include <cstring>
#include <vector>

#include "shader3d/kgal/kgal_reader.h"

namespace tq::kgal {

namespace {

// Scratch numbers run from the starting one up to 25. The closing pass that only confirms nothing
// changed uses up a number too, so a run from 0 has room for 25 changing passes.
constexpr int kMaxPasses = 26;
// Two selector bits per component, x lowest: the four replicated swizzles, then xyzw, yzxw, zxyw
// and wzyx. nearestSupportedSwizzle takes the first entry that fits, so the order decides which
// equivalent swizzle is emitted.
constexpr uint8_t kSupportedSwizzles[8] = {0x00, 0x55, 0xAA, 0xFF, 0xE4, 0xC9, 0xD2, 0x1B};
// Reads a scratch register whose w was not written. It is not in the list above; under
// kLimitSwizzles a move of it with mask 7 is turned into xyzw, 0xE4.
constexpr uint8_t kXyzz = 0xA4;

bool supportedSwizzle(uint8_t s) {
  for (uint8_t c : kSupportedSwizzles)
    if (c == s) return true;
  return false;
}

// The z selector copied into the w position.
uint8_t zIntoW(uint8_t s) { return uint8_t((s & 0x3F) | (((s >> 4) & 3) << 6)); }

// Mask of swizzle bits for the components of a write mask.
uint8_t swizzleBitsFor(uint8_t mask) {
  // Mask 5, x and z, gives 0x33; mask 7 gives 0x3F.
  uint8_t bits = 0;
  for (int c = 0; c < 4; ++c)
    if (mask & (1 << c)) bits = uint8_t(bits | (3u << (2 * c)));
  return bits;
}

// Ignores masks and swizzles, so a shared register counts as an overlap even when the components
// differ. An indirect operand never matches, because its register number names the index and not
// the data.
bool sameRegister(uint8_t destType, uint16_t destReg, Operand s) {
  return !s.indirect() && s.type() == destType && s.reg() == destReg;
}

// Handles one walk over the program. token() tries the rules in order and, with few exceptions,
// the first that applies finishes the token; what it emitted is looked at again by the next pass.
// A rule must therefore emit something that it does not match itself, or the passes never settle.
class Pass {
 public:
  Pass(uint64_t options, int scratch, std::vector<uint8_t>& out) : opt_(options), s_(scratch), out_(out) {}

  void token(const Token& t);
  // The single place that appends to the output. It also reports each write to noteWrite, so bytes
  // added any other way could leave a stale index copy in use.
  void emit(const Token& t) {
    size_t at = out_.size();
    out_.resize(at + kTokenSize);
    t.write(out_.data() + at);
    noteWrite(t);
  }

 private:
  bool on(uint64_t bit) const { return (opt_ & bit) != 0; }
  // extra = 1 names the following register, which the equality expansion needs for its second
  // comparison.
  Operand scratch(uint8_t swizzle = kIdentitySwizzle, int extra = 0) const {
    return Operand::direct(kScratch, uint16_t(s_ + extra), swizzle);
  }
  // Internal constant register 0. The rules use its x as zero and its y as one.
  static Operand k0(uint8_t swizzle) { return Operand::direct(kInternalConstant, 0, swizzle); }
  Token op(uint32_t opcode, uint8_t destType, uint16_t destReg, uint8_t mask, Operand a,
           Operand b = Operand{}) const {
    Token t;
    t.opcode = opcode;
    t.destType = destType;
    t.destReg = destReg;
    t.destMask = mask;
    t.src1 = a;
    t.src2 = b;
    return t;
  }
  Token toScratch(uint32_t opcode, uint8_t mask, Operand a, Operand b = Operand{}, int extra = 0) const {
    return op(opcode, kScratch, uint16_t(s_ + extra), mask, a, b);
  }
  // The token with its result written to the scratch register first, then
  // moved to the real destination.
  void throughScratch(const Token& t, uint8_t scratchMask, uint8_t moveSwizzle, uint8_t moveMask) {
    // Copying the whole token keeps its sources and other fields. Since the real destination is
    // written only by the final move, it may also be one of the sources.
    Token w = t;
    w.destType = kScratch;
    w.destReg = uint16_t(s_);
    w.destMask = scratchMask;
    emit(w);
    emit(op(kMov, t.destType, t.destReg, moveMask, scratch(moveSwizzle)));
  }
  // mov s, source; then the token reading s instead.
  void sourceIntoScratch(Token t, bool second, uint8_t newSwizzle = kIdentitySwizzle) {
    // The move applies the operand's old swizzle, so each scratch component already holds what
    // that lane would have read. The token can then read it with the identity swizzle.
    emit(toScratch(kMov, 15, second ? t.src2 : t.src1));
    (second ? t.src2 : t.src1) = scratch(newSwizzle);
    emit(t);
  }
  // Drops the remembered index copy once its source component is overwritten. A write to other
  // components of that register leaves it valid.
  void noteWrite(const Token& t) {
    if (indexCopyValid_ && t.destType == indexCopyType_ && t.destReg == indexCopyReg_ &&
        (t.destMask & (1u << indexCopyComponent_)))
      indexCopyValid_ = false;
  }

  bool indexThroughRegister(const Token& t);
  bool limitSwizzles(const Token& t);
  bool expandMatrix(const Token& t);
  bool textureRule(const Token& t, uint32_t which);
  void scalarize(const Token& t);

  uint64_t opt_;
  int s_;
  std::vector<uint8_t>& out_;
  // While valid, the index register holds the component described by the three fields below. A
  // Pass starts without a copy, so nothing is carried over between passes.
  bool indexCopyValid_ = false;
  uint8_t indexCopyType_ = 0;
  uint16_t indexCopyReg_ = 0;
  uint8_t indexCopyComponent_ = 0;
};

bool Pass::indexThroughRegister(const Token& t) {
  bool first = t.src1.indirect();
  // The second operand of kTex and kTld is a sampler and is left alone here.
  bool second = !first && t.opcode != kTex && t.opcode != kTld && isTwoSource(t.opcode) &&
                t.src2.indirect();
  if (!first && !second) return false;
  Operand src = first ? t.src1 : t.src2;
  // Already converted by an earlier pass; matching it again would change the program in each pass.
  if (src.indexType() == kIndexRegister) return false;
  // Consecutive tokens indexed by the same component share one move.
  if (!(indexCopyValid_ && indexCopyType_ == src.indexType() && indexCopyReg_ == src.reg() &&
        indexCopyComponent_ == src.indexSelect())) {
    emit(op(kMov, kIndexRegister, 0, 1,
            Operand::direct(src.indexType(), src.reg(), replicateSwizzle(src.indexSelect()))));
    // Recorded before the token itself is emitted, so that a token overwriting its own index
    // source makes noteWrite drop the copy again.
    indexCopyValid_ = true;
    indexCopyType_ = src.indexType();
    indexCopyReg_ = src.reg();
    indexCopyComponent_ = src.indexSelect();
  }
  Token r = t;
  Operand& o = first ? r.src1 : r.src2;
  // For an indirect operand the register and selector locate the index. Both become 0 to match the
  // move into x of index register 0, while the offset stays as it was.
  o.setReg(0);
  o.setIndexType(kIndexRegister);
  o.setIndexSelect(0);
  emit(r);
  return true;
}

// Opcodes whose lane c depends only on lane c of the sources, so selectors outside the write mask
// can be changed freely.
bool componentWise(uint32_t op) {
  switch (op) {
    case kMov: case kAdd: case kSub: case kMul: case kDiv: case kRcp: case kMin: case kMax:
    case kFrc: case kSqt: case kRsq: case kPow: case kLog: case kExp: case kSin: case kCos:
    case kAbs: case kNeg: case kSat: case kDdx: case kDdy: case kIfe: case kIne: case kIfg:
    case kIfl: case kEls: case kEif: case kKil: case kSge: case kSlt: case kSeq: case kSne:
      return true;
    default:
      return false;
  }
}

bool Pass::limitSwizzles(const Token& t) {
  const OpcodeInfo& info = opcodeInfo(t.opcode);
  const bool use1 = info.source1 != 0;
  const bool use2 = info.source2 != 0 && !(info.source2 & kSamplerOperand);
  if (!((use1 && !supportedSwizzle(t.src1.swizzle())) || (use2 && !supportedSwizzle(t.src2.swizzle()))))
    return false;
  // The lanes the opcode really reads. Selectors of the other lanes may take any value, which
  // often makes a listed swizzle reachable without an extra move.
  uint8_t m = 15;
  bool adjust = true;
  if (componentWise(t.opcode)) {
    m = t.destMask;
  } else if (t.opcode == kCrs || t.opcode == kDp3 || t.opcode == kM33) {
    m = 7;
  } else if (t.opcode == kTex && t.src2.dimension() == 0) {
    // With dimension 0 only the first two coordinates count.
    m = 3;
  } else {
    // Here all four lanes count, as for dp4, so no selector can be changed.
    adjust = false;
  }
  Token r = t;
  if (adjust) {
    if (use1) r.src1.setSwizzle(KgalProgramReader::nearestSupportedSwizzle(m, t.src1.swizzle()));
    if (use2) r.src2.setSwizzle(KgalProgramReader::nearestSupportedSwizzle(m, t.src2.swizzle()));
  }
  const bool ok1 = !use1 || supportedSwizzle(r.src1.swizzle());
  const bool ok2 = !use2 || supportedSwizzle(r.src2.swizzle());
  if (ok1 && ok2) {
    emit(r);
    return true;
  }
  // Only one operand is moved per pass. The other keeps its swizzle from t and is dealt with in
  // the next pass, through the next scratch register.
  const bool first = !ok1;
  Operand src = first ? t.src1 : t.src2;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!(m & (1u << c))) continue;
    Operand one = src;
    // A replicated selector is always in the supported list, so these moves pass the check next
    // time. Swizzle 0x27, wyzx, under mask 15 becomes moves of wwww, yyyy, zzzz and xxxx into x,
    // y, z and w.
    one.setSwizzle(replicateSwizzle(selector(src.swizzle(), c)));
    emit(toScratch(kMov, uint8_t(1u << c), one));
  }
  Token replaced = t;
  (first ? replaced.src1 : replaced.src2) = scratch();
  emit(replaced);
  return true;
}

// Row i of the matrix is dotted with the vector into scratch component i. All rows are computed
// before the destination is written, so it may overlap the vector or the matrix.
bool Pass::expandMatrix(const Token& t) {
  const int rows = t.opcode == kM44 ? 4 : 3;
  const uint32_t dot = t.opcode == kM33 ? kDp3 : kDp4;
  for (int i = 0; i < rows; ++i) {
    Operand a = t.src1;
    Operand b = t.src2;
    // An indirect matrix steps its offset, since its register number names the index.
    if (b.indirect()) b.setOffset(int8_t(b.offset() + i));
    else b.setReg(uint16_t(b.reg() + i));
    if (t.opcode == kM33) {
      // dp3 does not use the fourth selector, so xyzw can become xyzz without changing the result.
      a.setSwizzle(zIntoW(a.swizzle()));
      b.setSwizzle(zIntoW(b.swizzle()));
    }
    emit(toScratch(dot, uint8_t(1u << i), a, b));
  }
  // With three rows scratch w stays unwritten, so the move reads z there instead.
  emit(op(kMov, t.destType, t.destReg, t.destMask, scratch(t.opcode == kM44 ? kIdentitySwizzle : kXyzz)));
  return true;
}

// The texture rules in their order of trial; `which` is the option bit.
bool Pass::textureRule(const Token& t, uint32_t which) {
  const Operand sampler = t.src2;
  // Bit 8 marks a sample that a rule has already treated. The emitted sample still has the same
  // format, so without the mark it would be expanded again in each pass.
  const bool handled = (sampler.special() & 8) != 0;
  Operand flagged = sampler;
  flagged.setSpecial(sampler.special() | 8);
  switch (which) {
    case 30: {
      if (!on(kSplitAlphaSampling) || sampler.readFormat() != 2 || handled) return false;
      Token a = t;
      a.destType = kScratch, a.destReg = uint16_t(s_), a.destMask = 15, a.src2 = flagged;
      emit(a);
      // Saves y of the first sample in w. The second sample has mask 7, so it replaces x, y and z
      // and leaves that value in place.
      emit(toScratch(kMov, 8, scratch(0x55)));
      Token c = a;
      c.destMask = 7;
      emit(c);
      emit(op(kMov, t.destType, t.destReg, 15, scratch()));
      return true;
    }
    case 28: {
      if (!on(kOpaqueCompressedSampling) || sampler.readFormat() != 1 || handled) return false;
      Token a = t;
      a.destType = kScratch, a.destReg = uint16_t(s_), a.destMask = 15, a.src2 = flagged;
      emit(a);
      // Replaces the sampled alpha with one.
      emit(toScratch(kMov, 8, k0(0x55)));
      emit(op(kMov, t.destType, t.destReg, t.destMask, scratch()));
      return true;
    }
    case 12:
      // The sample emitted below has mask 15 and so ends the rule.
      if (!on(kFullTextureWrites) || t.destMask == 15) return false;
      throughScratch(t, 15, kIdentitySwizzle, t.destMask);
      return true;
    case 19:
      if (!on(kPlainTextureCoordinates) || t.src1.swizzle() == kIdentitySwizzle) return false;
      sourceIntoScratch(t, false);
      return true;
    case 29:
      if (!on(kTextureCoordinatesFromScratch) || t.src1.type() != kConstant) return false;
      sourceIntoScratch(t, false);
      return true;
    default:
      return false;
  }
}

void Pass::scalarize(const Token& t) {
  const bool two = isTwoSource(t.opcode);
  for (uint32_t c = 0; c < 4; ++c) {
    if (!(t.destMask & (1u << c))) continue;
    Token r = t;
    r.destMask = uint8_t(1u << c);
    // Each emitted token reads one replicated component per source, so the scalar test in token()
    // fails next time and it is not split again. Mask 15 gives four tokens.
    r.src1 = Operand::direct(t.src1.type(), t.src1.reg(), replicateSwizzle(selector(t.src1.swizzle(), c)));
    if (two)
      r.src2 = Operand::direct(t.src2.type(), t.src2.reg(), replicateSwizzle(selector(t.src2.swizzle(), c)));
    emit(r);
  }
}

void Pass::token(const Token& t) {
  const uint32_t opc = t.opcode;
  const bool two = isTwoSource(opc);
  const bool dest = opc < kOpcodeCount && opcodeInfo(opc).hasDestination;
  // An opcode outside the table is copied as it is, before any rule looks it up.
  if (opc >= kOpcodeCount) return emit(t);

  if (on(kIndexThroughRegister) && indexThroughRegister(t)) return;
  if (on(kLimitSwizzles) && limitSwizzles(t)) return;
  if (on(kIndirectIntoScratch) && two && t.src1.indirect()) return sourceIntoScratch(t, false);
  if (on(kSplitAttributePairs) && two && t.src1.type() == kAttribute && t.src2.type() == kAttribute &&
      !t.src1.indirect() && !t.src2.indirect())
    return sourceIntoScratch(t, false);
  if (on(kExpandEqualityTests) && (opc == kSeq || opc == kSne)) {
    // a equals b when a >= b and b >= a, so the minimum of both results is the answer: 3 and 5
    // give 0 and 1, hence 0. For inequality the maximum of a < b and b < a is taken: 1 and 0,
    // hence 1.
    const uint32_t cmp = opc == kSeq ? kSge : kSlt;
    emit(toScratch(cmp, 15, t.src1, t.src2));
    emit(toScratch(cmp, 15, t.src2, t.src1, 1));
    emit(op(opc == kSeq ? kMin : kMax, t.destType, t.destReg, t.destMask, scratch(), scratch(kIdentitySwizzle, 1)));
    return;
  }
  // An if token compares single values. The move has already applied the swizzle, so x of the
  // scratch register holds the wanted one.
  const uint8_t pairSwizzle = isIfOpcode(opc) ? 0x00 : kIdentitySwizzle;
  if (on(kSplitVaryingPairs) && two && t.src1.type() == kVarying && t.src2.type() == kVarying)
    return sourceIntoScratch(t, false, pairSwizzle);
  if (on(kSplitConstantPairs) && two && t.src1.type() == kConstant && t.src2.type() == kConstant)
    return sourceIntoScratch(t, false, pairSwizzle);
  // The exception for an identity move lets the move that throughScratch emits pass; otherwise the
  // rule would match its own output.
  if (on(kOutputsByMove) && dest && t.destType == kOutput &&
      !(opc == kMov && t.src1.swizzle() == kIdentitySwizzle))
    return throughScratch(t, 15, kIdentitySwizzle, t.destMask);
  // The result goes into scratch x and the move reads xxxx, which is scalar and ends the rule.
  if (on(kDepthByMove) && dest && t.destType == kDepthOutput &&
      (!isScalarSwizzle(t.src1.swizzle()) || (two && !isScalarSwizzle(t.src2.swizzle()))))
    return throughScratch(t, 1, 0x00, t.destMask);
  if (on(kScalarizeComponents) &&
      (opc == kRcp || opc == kSqt || opc == kRsq || opc == kPow || opc == kLog || opc == kExp) &&
      (!isScalarSwizzle(t.src1.swizzle()) || (two && !isScalarSwizzle(t.src2.swizzle()))))
    return scalarize(t);

  switch (opc) {
    case kDiv:
      if (!on(kExpandDivide)) break;
      // a / b becomes a * (1 / b). The reciprocal goes to the scratch register, so src1 is still
      // intact for the multiply even if it is the destination.
      emit(toScratch(kRcp, 15, t.src2));
      emit(op(kMul, t.destType, t.destReg, t.destMask, t.src1, scratch()));
      return;
    case kPow:
      if (on(kPowerAliasing) && sameRegister(t.destType, t.destReg, t.src2))
        return throughScratch(t, t.destMask, kIdentitySwizzle, t.destMask);
      break;
    case kNrm: {
      if (on(kExpandNormalize)) {
        Operand a = t.src1;
        a.setSwizzle(zIntoW(a.swizzle()));
        // The squared length, its reciprocal root, then the scaling: (3, 4, 0) gives 25, then 0.2,
        // then (0.6, 0.8, 0). The destination is written last, so normalizing in place works.
        emit(toScratch(kDp3, 1, a, a));
        emit(toScratch(kRsq, 1, scratch(0x00)));
        emit(op(kMul, t.destType, t.destReg, t.destMask, scratch(0x00), t.src1));
        return;
      }
      if (on(kNormalizeIntoScratch) &&
          (sameRegister(t.destType, t.destReg, t.src1) ||
           (t.destType != kTemporary && t.destType != kScratch))) {
        emit(toScratch(kNrm, 7, t.src1));
        emit(op(kMov, t.destType, t.destReg, t.destMask, scratch(kXyzz)));
        return;
      }
      if (on(kNormalizePartialMask) && t.destMask < 7) {
        Operand a = t.src1;
        a.setSwizzle(kXyzz);
        emit(toScratch(kNrm, 7, a));
        emit(op(kMov, t.destType, t.destReg, t.destMask, scratch(t.src1.swizzle())));
        return;
      }
      break;
    }
    case kCrs:
      // One source per pass: src2 gets its turn once src1 reads with the identity swizzle.
      if (on(kCrossWithoutSwizzle) && t.src1.swizzle() != kIdentitySwizzle) return sourceIntoScratch(t, false);
      if (on(kCrossWithoutSwizzle) && t.src2.swizzle() != kIdentitySwizzle) return sourceIntoScratch(t, true);
      if (on(kCrossAliasing) && (sameRegister(t.destType, t.destReg, t.src1) ||
                                 sameRegister(t.destType, t.destReg, t.src2)))
        return throughScratch(t, t.destMask, kIdentitySwizzle, t.destMask);
      break;
    case kSat:
      if (!on(kExpandSaturate)) break;
      // Clamps from above, then from below: 1.5 becomes 1 and stays 1, while -0.5 passes the
      // minimum and becomes 0.
      emit(toScratch(kMov, 15, k0(0x55)));
      emit(toScratch(kMin, 15, t.src1, scratch()));
      emit(op(kMax, t.destType, t.destReg, t.destMask, scratch(), k0(0x00)));
      return;
    case kSqt:
      if (!on(kExpandSquareRoot)) break;
      // The root is the reciprocal root of the reciprocal: 4 gives 0.25, then 2.
      emit(toScratch(kRcp, t.destMask, t.src1));
      emit(op(kRsq, t.destType, t.destReg, t.destMask, scratch()));
      return;
    case kM33:
    case kM44:
    case kM43: {
      if (on(kExpandMatrices)) return void(expandMatrix(t));
      const uint8_t full = opc == kM44 ? 15 : 7;
      if (on(kExpandMaskedMatrices) && t.destMask != full) return void(expandMatrix(t));
      if (on(kMatrixAliasing)) {
        const int rows = opc == kM44 ? 4 : 3;
        bool alias = sameRegister(t.destType, t.destReg, t.src1);
        // The matrix takes up consecutive registers, so each of its rows has to be checked: a kM44
        // at register 4 overlaps destinations 4 to 7.
        if (!t.src2.indirect() && t.src2.type() == t.destType && t.destReg >= t.src2.reg() &&
            t.destReg < t.src2.reg() + rows)
          alias = true;
        if (alias) return throughScratch(t, t.destMask, kIdentitySwizzle, t.destMask);
      }
      break;
    }
    case kKil:
      if (on(kKillFromScratch) && t.src1.type() != kScratch) {
        emit(toScratch(kMov, 15, t.src1));
        emit(op(kKil, 0, 0, 0, scratch(0x00)));
        return;
      }
      break;
    case kTex:
    case kTld:
    case kTed: {
      bool any = false;
      const Operand sampler = t.src2;
      if (on(kZeroMissingChannels) && (sampler.readFormat() == 4 || sampler.readFormat() == 5) &&
          !(sampler.special() & 8)) {
        Token a = t;
        a.src2.setSpecial(sampler.special() | 8);
        emit(a);
        // Format 4 clears y and z, format 5 only z, and in both cases only where the token writes
        // them. If none is left, no move is emitted.
        uint8_t zero = uint8_t(t.destMask & (sampler.readFormat() == 4 ? 6 : 4));
        if (zero) emit(op(kMov, t.destType, t.destReg, zero, k0(0x00)));
        any = true;
      }
      // The first rule that applies ends the search; the rest get their turn in later passes.
      for (uint32_t rule : {30u, 28u, 12u, 19u, 29u})
        if (textureRule(t, rule)) return;
      if (any) return;
      break;
    }
    default:
      break;
  }
  emit(t);
}

}  // namespace

// Keeps the selectors of the masked lanes and fills the others from each candidate in turn. For
// 0x27 under mask 1 the first listed result is 0xFF. If nothing fits, the swizzle comes back
// unchanged, so callers must test the result.
uint8_t KgalProgramReader::nearestSupportedSwizzle(uint8_t componentMask, uint8_t swizzle) {
  const uint8_t keep = swizzleBitsFor(componentMask & 15);
  for (uint8_t candidate : kSupportedSwizzles) {
    uint8_t c = uint8_t((swizzle & keep) | (candidate & ~keep));
    if (supportedSwizzle(c)) return c;
  }
  return swizzle;
}

bool KgalProgramReader::rewrite(const uint8_t* bytes, size_t length, uint64_t options,
                                RewrittenProgram& out, KgalUsage& usage, int scratch) {
  // Cleared first, so after a failure or an unchanged program out.data is null. A true result with
  // null data means that the original bytes still apply.
  out = RewrittenProgram{};
  if (!bytes || length < kHeaderSize) return false;
  std::vector<uint8_t> input(bytes, bytes + length);
  std::vector<uint8_t> output;
  bool changed = false;
  for (int s = scratch;; ++s) {
    if (s >= kMaxPasses) return false;
    output.assign(input.begin(), input.begin() + kHeaderSize);
    Pass pass(options, s, output);
    for (int v = 0; v < kMaxVaryings; ++v) {
      // Varyings written only under a condition are set to zero ahead of all other tokens.
      // Clearing the caller's mask keeps later passes from adding the same moves again.
      if (!usage.varyingConditionalMask[v]) continue;
      Token init;
      init.opcode = kMov;
      init.destType = kVarying;
      init.destReg = uint16_t(v);
      init.destMask = 15;
      init.src1 = Operand::direct(kInternalConstant, 0, 0x00);
      pass.emit(init);
      usage.varyingConditionalMask[v] = 0;
    }
    const size_t n = tokenCount(input.size());
    for (size_t i = 0; i < n; ++i) pass.token(Token::read(input.data() + kHeaderSize + i * kTokenSize));
    // Byte equality is the stopping test, so at least one pass runs that changes nothing.
    if (output == input) break;
    KgalErrorReport silent;
    if (!validate(output.data(), output.size(), true, kInternalLevel, silent, "")) return false;
    changed = true;
    // The checked output becomes the next input, and the old buffer is refilled by the assign
    // above.
    input.swap(output);
  }
  if (!changed) return true;
  out.length = input.size();
  out.data.reset(new uint8_t[out.length]);
  std::memcpy(out.data.get(), input.data(), out.length);
  return true;
}

}  // namespace tq::kgal
