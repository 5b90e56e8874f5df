/*
 * Validates KGAL bytecode, summarizes which registers a program touches, and checks that a vertex
 * and a fragment program fit together. validate() runs a fresh Validator, which reads the header,
 * picks a row of limits and then walks the tokens in order, carrying the written components, open
 * blocks and samplers from one token to the next. The first failed check ends the run; it is
 * recorded in the caller's KgalErrorReport and raised at once unless the report is deferred or has
 * no context. summarize() is a separate pass that does its own bounds tests, and the KgalUsage it
 * fills is the input of checkLinkage() and highestAttribute().
 */
#include "shader3d/kgal/kgal_reader.h"

#include <cstdio>
#include <cstring>

namespace tq::kgal {

namespace {

// Indexed directly by opcode, so the order must match the Opcode enum; the four "___" rows fill 34
// to 37 and keep ted at 38. The two numbers are OperandKind bits for the sources, and 0 means the
// slot is unused. For example, 0x48 for tex is a sampler that can't be indirect, and 0x20 for m44
// is a matrix in four consecutive registers.
constexpr OpcodeInfo kOpcodes[kOpcodeCount] = {
    {"mov", 0x02, 0, true, true},    {"add", 0x02, 0x02, true, true},
    {"sub", 0x02, 0x02, true, true}, {"mul", 0x02, 0x02, true, true},
    {"div", 0x02, 0x02, true, true}, {"rcp", 0x02, 0, true, true},
    {"min", 0x02, 0x02, true, true}, {"max", 0x02, 0x02, true, true},
    {"frc", 0x02, 0, true, true},    {"sqt", 0x02, 0, true, true},
    {"rsq", 0x02, 0, true, true},    {"pow", 0x02, 0x02, true, true},
    {"log", 0x02, 0, true, true},    {"exp", 0x02, 0, true, true},
    {"nrm", 0x02, 0, true, true},    {"sin", 0x02, 0, true, true},
    {"cos", 0x02, 0, true, true},    {"crs", 0x02, 0x02, true, true},
    {"dp3", 0x02, 0x02, true, true}, {"dp4", 0x02, 0x02, true, true},
    {"abs", 0x02, 0, true, true},    {"neg", 0x02, 0, true, true},
    {"sat", 0x02, 0, true, true},    {"m33", 0x02, 0x10, true, true},
    {"m44", 0x02, 0x20, true, true}, {"m43", 0x02, 0x10, true, true},
    {"ddx", 0x02, 0, true, true},    {"ddy", 0x02, 0, true, true},
    {"ife", 0x01, 0x01, false, true}, {"ine", 0x01, 0x01, false, true},
    {"ifg", 0x01, 0x01, false, true}, {"ifl", 0x01, 0x01, false, true},
    {"els", 0, 0, false, true},      {"eif", 0, 0, false, true},
    {"___", 0, 0, false, false},     {"___", 0, 0, false, false},
    {"___", 0, 0, false, false},     {"___", 0, 0, false, false},
    {"ted", 0x42, 0x48, true, false}, {"kil", 0x01, 0, false, true},
    {"tex", 0x42, 0x48, true, true}, {"sge", 0x02, 0x02, true, true},
    {"slt", 0x02, 0x02, true, true}, {"sgn", 0x02, 0, true, false},
    {"seq", 0x02, 0x02, true, true}, {"sne", 0x02, 0x02, true, true},
    {"tld", 0x42, 0x48, true, true},
};

// Columns follow the field order of KgalLimits. Rows 0 and 1 differ only in temporaries (7 and 8)
// and allow no blocks; rows 4 and 5 differ only in vertex samplers (0 and 4).
constexpr KgalLimits kRows[6] = {
    {8, 128, 28, 7, 8, 8, 1, 0, 200, 0, 0},     {8, 128, 28, 8, 8, 8, 1, 0, 200, 0, 0},
    {8, 250, 64, 26, 8, 8, 1, 0, 1024, 4, 0},   {8, 250, 64, 26, 10, 16, 4, 1, 1024, 4, 0},
    {16, 250, 200, 26, 10, 16, 4, 1, 2048, 4, 0}, {16, 250, 200, 26, 10, 16, 4, 1, 2048, 4, 4},
};

// Sizes levels_, so a row with a larger maxBlockDepth needs this raised as well.
constexpr int kMaxBlockLevels = 4;

bool isOneSourceNonMov(uint32_t op) {
  switch (op) {
    case kRcp: case kFrc: case kSqt: case kRsq: case kLog: case kExp: case kNrm: case kSin:
    case kCos: case kAbs: case kNeg: case kSat: case kDdx: case kDdy: case kKil:
      return true;
    default:
      return false;
  }
}

// One validation run. Each check answers false after recording its error.
class Validator {
 public:
  // Keeps the byte pointer and a reference to the report, so both must outlive the run. The
  // tracking state is set up once per object, hence one Validator per program.
  Validator(const uint8_t* bytes, size_t length, bool internal, int level, KgalErrorReport& report)
      : bytes_(bytes), length_(length), internal_(internal), level_(level), report_(report) {}

  bool run();

 private:
  // Returns false so that a check can record its error and leave in one statement. The operand
  // name is not set here: callers put it in the report beforehand. Header errors carry token
  // number 0, and a deferred report stays filled in for a later raise().
  bool fail(ErrorKind kind, int32_t id, int32_t intArg = 0, const char* name = "") {
    report_.kind = kind;
    report_.errorId = id;
    report_.intArgument = intArg;
    report_.nameArgument = name;
    report_.tokenNumber = static_cast<int32_t>(tokenNumber_);
    if (report_.context && !report_.deferred) KgalErrorReport::raise(report_);
    return false;
  }
  bool failOperand(int32_t id, int32_t value = 0) {
    return fail(ErrorKind::kOperand, id, value);
  }
  bool failToken(int32_t id) { return fail(ErrorKind::kProgramInt, id, int32_t(tokenNumber_)); }
  // Looks up the name without a range check, so it may be used only after checkToken() has
  // accepted the opcode number.
  bool failName(int32_t id) { return fail(ErrorKind::kProgramName, id, 0, opcodeInfo(token_.opcode).name); }

  bool checkHeader();
  bool checkToken();
  // The per-operand checks run for every operand of every token: inline
  // (they are small, and validation runs several times per program).
  [[gnu::always_inline]] inline bool checkSource(Operand op, uint8_t kind, const char* name);
  bool checkSampler(Operand op, uint8_t kind);
  [[gnu::always_inline]] inline bool checkReserved(Operand op);
  [[gnu::always_inline]] inline bool checkBound(uint32_t type, uint32_t reg);
  bool checkTemporaryRead(uint32_t reg, uint8_t components, bool componentTest);
  bool checkDestination();
  bool blocks();
  bool samplerConsistency();

  // Returns the written-component masks that apply at this point: the top-level ones outside
  // blocks, otherwise the copy for the branch being read in the innermost block. Reads and writes
  // of temporaries both go through it.
  uint8_t* current() {
    if (depth_ == 0) return top_;
    Level& l = levels_[depth_ - 1];
    return l.elseSeen ? l.elseCopy : l.ifCopy;
  }

  const uint8_t* bytes_;
  size_t length_;
  // Set for programs that may use the rewriter's own register types; it also lifts the token limit
  // and the ban on constants in one-source opcodes.
  bool internal_;
  int level_;
  KgalErrorReport& report_;

  bool fragment_ = false;
  uint32_t version_ = 0;
  // Set by the header check; the token checks dereference it without a null test.
  const KgalLimits* row_ = nullptr;
  size_t tokenNumber_ = 0;
  Token token_;
  // Starts at a value that is no opcode, so the first token can't look as if it followed an if or
  // els.
  uint32_t previousOpcode_ = 0xFFFFFFFFu;

  // One mask per temporary, bit 0 for x up to bit 3 for w; a set bit means the component has been
  // written.
  uint8_t top_[kMaxTemporaries] = {};
  struct Level {
    uint8_t ifCopy[kMaxTemporaries];
    uint8_t elseCopy[kMaxTemporaries];
    bool elseSeen;
  } levels_[kMaxBlockLevels] = {};
  uint32_t depth_ = 0;
  uint8_t outputsWritten_[kMaxOutputs] = {};
  // The first operand word seen for each sampler number, against which later uses are compared.
  uint64_t samplers_[kMaxFragmentSamplers] = {};
  bool samplerSeen_[kMaxFragmentSamplers] = {};
};

bool Validator::run() {
  if (!checkHeader()) return false;
  size_t n = tokenCount(length_);
  for (size_t i = 0; i < n; ++i) {
    // Token numbers in errors count from 1. A 55-byte program has (55 - 7) / 24 = 2 tokens.
    tokenNumber_ = i + 1;
    token_ = Token::read(bytes_ + kHeaderSize + i * kTokenSize);
    if (!checkToken()) return false;
    previousOpcode_ = token_.opcode;
  }
  // A block still open after the last token is an error of the whole program, so no operand is
  // named.
  if (depth_ != 0) {
    report_.operandName = "";
    return fail(ErrorKind::kProgram, 3739);
  }
  return true;
}

bool Validator::checkHeader() {
  // Must come first: it guarantees the seven header bytes read below and at least one whole token,
  // 31 bytes together.
  if (length_ < kMinProgramSize) return fail(ErrorKind::kProgram, 3615);
  if (bytes_[0] != kMagic) return fail(ErrorKind::kProgram, 3616);
  version_ = programVersion(bytes_);
  if (version_ > kCurrentVersion) return fail(ErrorKind::kProgramInt, 3617, kCurrentVersion);
  if (bytes_[5] != kProgramTypeTag) return fail(ErrorKind::kProgram, 3618);
  if (bytes_[6] > 1) return fail(ErrorKind::kProgram, 3619);
  fragment_ = bytes_[6] == kFragment;
  // Version 2 needs level 2, version 3 needs level 4 and version 4 needs level 5. Lower versions
  // are accepted at any level.
  if ((version_ == 2 && level_ < 2) || (version_ == 3 && level_ < 4) ||
      (version_ == 4 && level_ < 5))
    return fail(ErrorKind::kProgramInt, 3725, int32_t(version_));
  row_ = &limitsRow(limitsRowFor(version_, level_));
  return true;
}

// Checks run in a fixed order and the first failure wins, so moving one changes which error a
// program with several faults reports.
bool Validator::checkToken() {
  const uint32_t op = token_.opcode;
  report_.operandName = "";
  // Guards the table lookup on the next line, which has no bounds check of its own.
  if (op >= kOpcodeCount) return fail(ErrorKind::kProgramInt, 3620, int32_t(op));
  const OpcodeInfo& info = opcodeInfo(op);
  if (!info.implemented) return failName(3621);
  if (!fragment_ && (op == kDdx || op == kDdy || op == kKil || op == kTex)) return failName(3622);
  // Recovers the row number from the pointer's position in kRows; rules below depend on it.
  const int rowIndex = int(row_ - &limitsRow(0));
  // The range covers opcodes 26 to 33: both derivatives, the four ifs, els and eif.
  if (rowIndex <= 1 && op >= kDdx && op <= kEif) return failName(3726);

  // Sources are checked before the destination is marked as written, so a first token that moves
  // temporary 0 to itself fails with 3647.
  if (!checkSource(token_.src1, info.source1, kSourceOperand1)) return false;
  if (!checkSource(token_.src2, info.source2, kSourceOperand2)) return false;
  report_.operandName = "";

  if (op != kEls && op != kEif) {
    // mov is exempt, so a program can copy a constant to a temporary and use that instead.
    if (isOneSourceNonMov(op) && token_.src1.type() == kConstant && !internal_) return failToken(3625);
    // Two constant operands are refused in internal programs as well; the if opcodes are exempt.
    if (info.source2 != 0 && !isIfOpcode(op) && token_.src1.type() == kConstant &&
        token_.src2.type() == kConstant)
      return failToken(3625);
    if (isMatrixOpcode(op) && token_.src2.swizzle() != kIdentitySwizzle) return failName(3689);
  }
  // Texture opcodes are left out because bit 63 of a sampler word belongs to its filter field, not
  // to an indirect flag.
  if (info.source2 != 0 && op != kTex && op != kTld && token_.src1.indirect() &&
      token_.src2.indirect())
    return failName(3626);
  // Compares whole words, so the same register with two different swizzles is accepted.
  if (rowIndex >= 2 && (isIfOpcode(op) || op == kSge || op == kSlt || op == kSeq || op == kSne) &&
      token_.src1 == token_.src2)
    return failToken(3758);
  if (isIfOpcode(op) || op == kEls || op == kEif) {
    if (!blocks()) return false;
  }
  if (info.hasDestination) {
    report_.operandName = kDestinationOperand;
    if (!checkDestination()) return false;
    report_.operandName = "";
    // These four must write exactly xyz, mask 7; m44 is not bound by this.
    if ((op == kNrm || op == kCrs || op == kM33 || op == kM43) && token_.destMask != 7)
      return failName(3628);
    if ((token_.destType == kOutput || token_.destType == kDepthOutput) && depth_ > 0)
      return failToken(3751);
    if (token_.destType == kOutput) {
      // The index is in range because checkDestination() has already bounded the register. A
      // fragment output must be written with the full mask, so a second write to it always fails
      // here, while a vertex output may be built up in pieces, such as xy and then zw.
      uint8_t& written = outputsWritten_[token_.destReg];
      if (fragment_ && (written & token_.destMask)) return failToken(3744);
      written |= token_.destMask;
    }
    // Marks the components in the current branch's copy, which is what later reads are tested
    // against.
    if (token_.destType == kTemporary) current()[token_.destReg] |= token_.destMask;
  } else if (token_.destinationWord() != 0) {
    // Without a destination, bytes 4 to 7 must all be zero.
    return failName(3627);
  }
  if ((op == kDdx || op == kDdy) && depth_ > 0) return failToken(3742);
  // Leaves tld to vertex programs of version 4.
  if (op == kTld) {
    if (fragment_) return fail(ErrorKind::kProgramName, 3803, 0, "tld");
    if (version_ <= 3) return fail(ErrorKind::kProgram, 3805);
  }
  // Inside a block, a fragment tex must take its coordinates straight from a varying, not from a
  // computed temporary.
  if (op == kTex && fragment_ && depth_ > 0 && token_.src1.type() != kVarying) return failToken(3741);
  if (op == kTex || op == kTld) {
    if (!samplerConsistency()) return false;
  }
  // Tested last, so errors in earlier tokens are reported before the length. With a limit of 200,
  // token 201 is the one that fails.
  if (tokenNumber_ > row_->maxTokens && !internal_) return failToken(3629);
  return true;
}

// Requires all uses of a sampler number to agree on the whole word, LOD bias included, apart from
// the special bits. Those may differ between uses and are merged by OR.
bool Validator::samplerConsistency() {
  Operand s = token_.src2;
  uint32_t n = s.reg();
  if (n >= kMaxFragmentSamplers) return true;  // bounded by the operand check
  constexpr uint64_t kSpecialBits = 0xFull << 48;
  if (!samplerSeen_[n]) {
    samplerSeen_[n] = true;
    samplers_[n] = s.bits;
    return true;
  }
  if ((samplers_[n] & ~kSpecialBits) != (s.bits & ~kSpecialBits)) return failToken(3696);
  samplers_[n] |= s.bits & kSpecialBits;
  return true;
}

bool Validator::blocks() {
  const uint32_t op = token_.opcode;
  if (isIfOpcode(op)) {
    // Both limits matter: the first is the profile's rule, the second keeps the index into levels_
    // in range.
    if (depth_ >= row_->maxBlockDepth || depth_ >= kMaxBlockLevels) return failToken(3624);
    Level& l = levels_[depth_];
    // Copied before depth_ grows, since current() would otherwise return the new level's own stale
    // data.
    std::memcpy(l.ifCopy, current(), kMaxTemporaries);
    l.elseSeen = false;
    ++depth_;
    return true;
  }
  if (op == kEls) {
    // An els needs an open block that has not had one yet.
    if (depth_ == 0 || levels_[depth_ - 1].elseSeen) return failToken(3752);
    Level& l = levels_[depth_ - 1];
    // The else branch starts from the if branch as it stands (depth 1) or
    // from the enclosing level's if-branch state.
    const uint8_t* from = depth_ == 1 ? current() : levels_[depth_ - 2].ifCopy;
    std::memcpy(l.elseCopy, from, kMaxTemporaries);
    // From here on current() returns elseCopy, so writes in the else branch leave ifCopy untouched
    // for the merge at eif.
    l.elseSeen = true;
    return true;
  }
  // eif
  if (depth_ == 0) return failToken(3623);
  // Refuses an empty branch, where eif directly follows an if or els.
  if (isIfOpcode(previousOpcode_) || previousOpcode_ == kEls) return failToken(3748);
  Level& closing = levels_[depth_ - 1];
  // The closing level is fetched first; after the decrement, current() gives the enclosing state
  // that receives the merge.
  --depth_;
  uint8_t* now = current();
  // Without an els nothing carries over, since the branch may not run. With one, the bits set in
  // both copies are added: masks 3 and 6 add 3 & 6 = 2, the y component.
  if (closing.elseSeen) {
    for (int i = 0; i < kMaxTemporaries; ++i) now[i] |= closing.ifCopy[i] & closing.elseCopy[i];
  }
  return true;
}

// Returns true when the register number fits, otherwise records the error for its type. The number
// is 32 bits wide, so the matrix check can pass register plus 3 without wrapping at 65535.
bool Validator::checkBound(uint32_t type, uint32_t reg) {
  switch (type) {
    case kAttribute:
      return reg < row_->attributes || failOperand(3658);
    case kConstant:
      return reg < (fragment_ ? row_->fragmentConstants : row_->vertexConstants) || failOperand(3659);
    case kTemporary:
      return reg < row_->temporaries || failOperand(3661);
    case kVarying:
      return reg < row_->varyings || failOperand(3657);
    case kOutput:
      // A vertex program has just output 0, whatever the row says.
      return (fragment_ ? reg < row_->outputs : reg == 0) || failOperand(3660);
    case kSampler:
      if (fragment_) return reg < row_->fragmentSamplers || failOperand(3656);
      // A row without vertex samplers answers 3637 for sampler 0 (below);
      // numbers past the last one are out of bounds.
      if (reg > row_->vertexSamplers) return failOperand(3656);
      if (row_->vertexSamplers != 0 && reg >= row_->vertexSamplers) return failOperand(3656);
      return true;
    case kDepthOutput:
      if (!fragment_) return failOperand(3750);
      return reg < row_->depthOutputs || failOperand(3749);
    case kInstanceId:
    case kInlineTemporary:
      return true;
    // The rewriter's registers are bounded by the tables that name them;
    // outside internal programs they are reserved (3654, checked next).
    case kInternalConstant:
      return !internal_ || reg < kInternalConstants || failOperand(3659);
    case kScratch:
      return !internal_ || reg < kScratchRegisters || failOperand(3661);
    case kIndexRegister:
      return !internal_ || reg == 0 || failOperand(3661);
    default:
      // Types 8 to 15 fail here; types from 16 up pass and are left to the callers' type checks.
      return type >= 16 || failOperand(3655);
  }
}

// The limit of 32 lets internal programs use types 17 to 22. The low seven flag bits must be zero
// in either case.
bool Validator::checkReserved(Operand op) {
  const uint32_t limit = internal_ ? 32 : 16;
  if ((op.flags() & 0x7F) != 0 || op.indexSelect() > 3 || op.type() >= limit ||
      op.indexType() >= limit)
    return failOperand(3654);
  return true;
}

// The register must already be bounded, since it indexes the masks. If xy are written (3) and xyz
// are read (7), 7 & ~3 leaves 4 and error 3648 follows; a wholly unwritten register gives 3647.
bool Validator::checkTemporaryRead(uint32_t reg, uint8_t components, bool componentTest) {
  uint8_t written = current()[reg];
  if (written == 0) return failOperand(3647);
  if (componentTest && written != 15 && (components & ~written) != 0) return failOperand(3648);
  return true;
}

bool Validator::checkSampler(Operand op, uint8_t kind) {
  if (!checkBound(kSampler, op.reg())) return false;
  // Comes after the bound check, which lets sampler 0 through for such rows so that this more
  // specific error is given.
  if (!fragment_ && row_->vertexSamplers == 0) return failOperand(3637);
  if (!(kind & kSamplerOperand)) return failOperand(3638);
  if (op.dimension() > 1) return failOperand(3664, int32_t(op.dimension()));
  if (op.dimension() == 1 && op.wrap() != 0) return failOperand(3662);
  // Vertex programs may use filters 2 to 5 only together with special value 4.
  if (op.filter() >= 2 && op.filter() <= 5 && !fragment_ && op.special() != 4) return failOperand(3804);
  if (op.filter() > 5) return failOperand(3665, int32_t(op.filter()));
  if (op.mipmap() > 2) return failOperand(3666, int32_t(op.mipmap()));
  if (op.wrap() > 3) return failOperand(3667, int32_t(op.wrap()));
  uint32_t sp = op.special();
  // Special value 8 is reserved for internal programs; 1 and 2 are refused everywhere.
  if (sp == 1 || sp == 2 || (sp == 8 && !internal_)) return failOperand(3668, int32_t(sp));
  return true;
}

bool Validator::checkSource(Operand op, uint8_t kind, const char* name) {
  report_.operandName = name;
  // An unused slot must hold an all-zero word.
  if (kind == 0) return op.bits == 0 || failOperand(3636);
  // Samplers branch off before the reserved-bits check, because the same bits hold sampler
  // settings and would be misread as index fields and flags.
  if (op.type() == kSampler) return checkSampler(op, kind);
  if (kind & kSamplerOperand) return failOperand(3693);
  if (!checkReserved(op)) return false;
  if (op.indirect()) {
    if (fragment_) return failOperand(3639);
    if (op.type() != kConstant) return failOperand(3640);
    if (kind & kNoIndirect) return failOperand(3641);
    // In an indirect operand the register number belongs to the index register, so it is bounded
    // by the index type and not as a constant.
    if (!checkBound(op.indexType(), op.reg())) return false;
    switch (op.indexType()) {
      case kAttribute:
      case kConstant:
        return true;
      case kTemporary:
        // Just the selected component has to be written: select 2 tests mask 4, which is z.
        return checkTemporaryRead(op.reg(), uint8_t(1u << op.indexSelect()), true);
      case kInstanceId:
        return version_ >= 3 || failOperand(3789);
      default:
        if (isInternalType(op.indexType()) && internal_) return true;
        return failOperand(3642);
    }
  }
  // A direct operand must leave all index fields at zero.
  if (op.offset() != 0 || op.indexType() != 0 || op.indexSelect() != 0) return failOperand(3643);
  if (!checkBound(op.type(), op.reg())) return false;
  // Matrix operands name their first register, so the two or three after it must fit as well: an
  // m44 at constant 126 would need 129 and fails where the limit is 128.
  if (kind & (kThreeRegisters | kFourRegisters)) {
    int extra = (kind & kFourRegisters) ? 3 : 2;
    for (int i = 1; i <= extra; ++i) {
      if (!checkBound(op.type(), uint32_t(op.reg()) + i)) return false;
    }
  }
  if ((kind & kScalarRequired) && !isScalarSwizzle(op.swizzle())) return failOperand(3703);
  switch (op.type()) {
    case kAttribute:
      return !fragment_ || failOperand(3645);
    case kConstant:
      return true;
    case kTemporary:
      // Internal fragment programs skip the per-component test; the register must still have been
      // written in part.
      return checkTemporaryRead(op.reg(), swizzleComponents(op.swizzle()), !(internal_ && fragment_));
    case kOutput:
      return failOperand(3646);
    case kVarying:
      return fragment_ || failOperand(3644);
    case kInstanceId:
      if (fragment_) return failOperand(3788);
      // GLSL ES 1.00 has no instance id: the same rule as for an index.
      return version_ >= 3 || failOperand(3789);
    default:
      if (isInternalType(op.type()) && internal_) return true;
      return failOperand(3655);
  }
}

bool Validator::checkDestination() {
  const uint32_t type = token_.destType;
  const uint8_t mask = token_.destMask;
  // Runs before the type rules, and its success is what lets checkToken() index its arrays by
  // destReg.
  if (!checkBound(type, token_.destReg)) return false;
  if (mask > 15 || type >= (internal_ ? 32u : 16u)) return failOperand(3654);
  switch (type) {
    case kAttribute:
      return failOperand(3651);
    case kConstant:
    case kInternalConstant:
      return failOperand(3652);
    case kOutput:
      // Fragment outputs take all four components at once; a vertex output needs at least one.
      if (fragment_ && mask != 15) return failOperand(3701);
      return mask != 0 || failOperand(3653);
    case kTemporary:
      return mask != 0 || failOperand(3653);
    case kVarying:
      if (mask == 0) return failOperand(3653);
      return !fragment_ || failOperand(3650);
    case kDepthOutput:
      return mask == 1 || failOperand(3756);
    case kSampler:
      return failOperand(3649);
    case kInstanceId:
      return failOperand(3786);
    case kScratch:
    case kInlineTemporary:
    case kIndexRegister:
      if (!internal_) return failOperand(3655);
      return mask != 0 || failOperand(3653);
    default:
      return failOperand(3655);
  }
}

// Adds the components an operand reads to the masks. It tests each register number against its
// array because summarize() doesn't require a validated program.
void noteSource(KgalUsage& u, Operand op) {
  if (op.indirect()) {
    // A sampler word with a filter of 8 or more has bit 63 set and would otherwise pass for an
    // indirect operand.
    if (op.type() == kSampler) return;
    // Which constants are reached is unknown until the shader runs, so just the index component is
    // noted here and summarize() later marks all constants.
    u.usesIndirectConstants = true;
    uint8_t c = uint8_t(1u << op.indexSelect());
    const uint32_t r = op.reg();
    switch (op.indexType()) {
      case kAttribute: if (r < kMaxAttributes) u.attributeMask[r] |= c; break;
      case kConstant: if (r < kMaxConstants) u.constantMask[r] |= c; break;
      case kTemporary: if (r < kMaxTemporaries) u.temporaryMask[r] |= c; break;
      case kInstanceId: u.usesInstanceId = true; break;
      case kIndexRegister: u.indexRegisterMask |= c; break;
      default: break;
    }
    return;
  }
  const uint8_t c = swizzleComponents(op.swizzle());
  const uint32_t r = op.reg();
  switch (op.type()) {
    case kAttribute: if (r < kMaxAttributes) u.attributeMask[r] |= c; break;
    case kConstant: if (r < kMaxConstants) u.constantMask[r] |= c; break;
    case kTemporary: if (r < kMaxTemporaries) u.temporaryMask[r] |= c; break;
    case kVarying: if (r < kMaxVaryings) u.varyingMask[r] |= c; break;
    case kInstanceId: u.usesInstanceId = true; break;
    case kInternalConstant: if (r < kInternalConstants) u.internalConstantMask[r] |= c; break;
    case kScratch: if (r < kScratchRegisters) u.scratchMask[r] |= c; break;
    case kIndexRegister: u.indexRegisterMask |= c; break;
    default: break;
  }
}

}  // namespace

const OpcodeInfo& opcodeInfo(uint32_t op) { return kOpcodes[op]; }
const KgalLimits& limitsRow(int row) { return kRows[row]; }

// Profiles 1 and 2 share level 1, so from profile 2 up the level is one less than the number.
// Unknown profiles also get level 1.
int levelForProfile(int profile) {
  static constexpr int kLevels[7] = {0, 1, 1, 2, 3, 4, 5};
  return profile >= 0 && profile <= 6 ? kLevels[profile] : 1;
}

// Clamping keeps the result a valid row number. Old versions keep old limits at high levels:
// version 1 at level 5 still gets row 1 with its 200 tokens.
int limitsRowFor(uint32_t version, int level) {
  if (level < 0) level = 0;
  if (level > 5) level = 5;
  if (version == 1) return level == 0 ? 0 : 1;
  if (version == 2) return level == 2 ? 2 : 3;
  return level;
}

void KgalErrorReport::init(KgalErrorReport& report, KgalErrorSink* context, bool deferred) {
  report = KgalErrorReport{};
  report.context = context;
  report.deferred = deferred;
}

void KgalErrorReport::raise(const KgalErrorReport& report) {
  if (report.context && report.kind != ErrorKind::kNone) report.context->raise(report);
}

// Without a context this leaves the report unchanged, unlike the validator's fail(), which records
// its error either way. The same holds for setLimitError().
void KgalErrorReport::setMessageError(KgalErrorReport& report, int32_t errorId, const char* text) {
  if (!report.context) return;
  report.kind = ErrorKind::kText;
  report.errorId = errorId;
  report.text = text;
  if (!report.deferred) raise(report);
}

void KgalErrorReport::setLimitError(KgalErrorReport& report, int32_t errorId, int32_t limit,
                                    int32_t detected, bool vertexFlag) {
  if (!report.context) return;
  report.kind = ErrorKind::kLimit;
  report.errorId = errorId;
  report.limit = limit;
  report.detected = detected;
  report.vertexFlag = vertexFlag;
  if (!report.deferred) raise(report);
}

int KgalErrorReport::tokenText(char* out, size_t size) const {
  return std::snprintf(out, size, "%d", tokenNumber);
}

bool KgalProgramReader::validate(const uint8_t* bytes, size_t length, bool internal, int level,
                                 KgalErrorReport& report, const char* programName) {
  // Null bytes give false with no error recorded, so a caller can't rely on the report in that
  // case.
  if (!bytes) return false;
  // Set before the run, because a failure may raise the report immediately.
  report.programName = programName ? programName : "";
  Validator v(bytes, length, internal, level, report);
  return v.run();
}

// Adds to the masks and counters already in the usage object, so these must start at zero.
void KgalProgramReader::summarize(const uint8_t* bytes, size_t length, KgalUsage& u) {
  if (!bytes || length < kHeaderSize) return;
  u.shaderType = bytes[6];
  u.version = programVersion(bytes);
  const size_t n = tokenCount(length);
  u.tokenCount = uint32_t(n);
  int depth = 0;
  for (size_t i = 0; i < n; ++i) {
    const Token t = Token::read(bytes + kHeaderSize + i * kTokenSize);
    const uint32_t op = t.opcode;
    if (op >= kOpcodeCount) continue;
    // The depth serves just to tell conditional varying writes from unconditional ones.
    if (isIfOpcode(op)) ++depth;
    if (op == kEif && depth > 0) --depth;
    if (!(op >= kEls && op <= kTed)) noteSource(u, t.src1);
    if (isTwoSource(op) && !isIfOpcode(op) && op != kTex && op != kTld && op != kTed) {
      // A matrix operand counts as three or four registers: m44 at constant 4 marks constants 4 to
      // 7.
      int regs = op == kM44 ? 4 : (op == kM33 || op == kM43) ? 3 : 1;
      for (int r = 0; r < regs; ++r) {
        Operand o = t.src2;
        o.setReg(uint16_t(o.reg() + r));
        noteSource(u, o);
      }
    } else if (isIfOpcode(op)) {
      noteSource(u, t.src2);
    }
    if (opcodeInfo(op).hasDestination) {
      const uint32_t r = t.destReg;
      const uint8_t m = t.destMask & 15;
      switch (t.destType) {
        case kTemporary: if (r < kMaxTemporaries) u.temporaryMask[r] |= m; break;
        case kOutput: if (r < kMaxOutputs) u.outputMask[r] |= m; break;
        case kDepthOutput: u.depthOutputMask |= m; break;
        case kScratch: if (r < kScratchRegisters) u.scratchMask[r] |= m; break;
        case kIndexRegister: u.indexRegisterMask |= m; break;
        case kVarying:
          if (r < kMaxVaryings) (depth == 0 ? u.varyingMask : u.varyingConditionalMask)[r] |= m;
          break;
        default: break;
      }
    }
    switch (op) {
      case kSin: case kCos: u.usesSinCos = true; break;
      case kDdx: case kDdy: u.usesDerivatives = true; break;
      case kTex: case kTed:
        ++u.textureTokenCount;
        // Keeps the raw word of the last use of each sampler number, replacing earlier ones.
        if (t.src2.reg() < kMaxFragmentSamplers) u.fragmentSamplers[t.src2.reg()] = t.src2.bits;
        break;
      case kKil: ++u.killCount; u.usesCompareOrKill = true; break;
      case kSge: case kSlt: case kSgn: case kSeq: case kSne: u.usesCompareOrKill = true; break;
      case kTld:
        if (t.src2.reg() < kMaxVertexSamplers) u.vertexSamplers[t.src2.reg()] = t.src2.bits;
        break;
      default: break;
    }
  }
  for (int v = 0; v < kMaxVaryings; ++v) {
    // A conditional mask survives only if it holds a component that no unconditional write covers.
    // Unconditional 3 with conditional 4 gives a varying mask of 7 and keeps the 4; unconditional
    // 7 with conditional 4 clears it to 0.
    if (u.varyingConditionalMask[v] & ~u.varyingMask[v]) {
      u.varyingMask[v] |= u.varyingConditionalMask[v];
    } else {
      u.varyingConditionalMask[v] = 0;
    }
  }
  // Must precede the range scan, which then yields one range over all constants.
  if (u.usesIndirectConstants) std::memset(u.constantMask, 0x0F, sizeof u.constantMask);
  const int end = u.shaderType == kFragment ? kMaxFragmentConstants : kMaxConstants;
  u.constantRangeCount = 0;
  for (int c = 0; c < end;) {
    if (!u.constantMask[c]) {
      ++c;
      continue;
    }
    int first = c;
    while (c < end && u.constantMask[c]) ++c;
    // Up to eight runs get their own range; later ones stretch the eighth across the gap. If that
    // starts at 40 and another run covers 50 to 52, its count becomes 53 - 40 = 13.
    if (u.constantRangeCount < 8) {
      u.constantRanges[u.constantRangeCount++] = {uint16_t(first), uint16_t(c - first)};
    } else {
      KgalUsage::Range& last = u.constantRanges[7];
      last.count = uint16_t(c - last.first);
    }
  }
  u.varyingCount = 0;
  for (int v = 0; v < kMaxVaryings; ++v) u.varyingCount += u.varyingMask[v] != 0;
}

// Takes the fragment usage first. The masks must come from summarize(), which folds conditional
// varying writes into varyingMask.
bool KgalProgramReader::checkLinkage(const KgalUsage& f, const KgalUsage& v, KgalErrorReport& report) {
  auto fail = [&](ErrorKind kind, int32_t id, int32_t arg = 0) {
    report.kind = kind;
    report.errorId = id;
    report.intArgument = arg;
    // There is no token to point at, so the token number carries the varying number, or 0.
    report.tokenNumber = arg;
    if (report.context && !report.deferred) KgalErrorReport::raise(report);
    return false;
  };
  if (f.shaderType != kFragment) return fail(ErrorKind::kPlain, 3630);
  if (v.shaderType != kVertex) return fail(ErrorKind::kPlain, 3631);
  for (int i = 0; i < kMaxVaryings; ++i) {
    // Each component the fragment program reads must be written: reading 7 where 3 is written
    // leaves 4 and fails.
    if (f.varyingMask[i] & ~v.varyingMask[i]) return fail(ErrorKind::kText, 3632, i);
    // Applies even to varyings the fragment program ignores: a vertex program writes all four
    // components or none.
    if (v.varyingMask[i] != 0 && v.varyingMask[i] != 15) return fail(ErrorKind::kText, 3633, i);
  }
  if (f.outputMask[0] != 15) return fail(ErrorKind::kPlain, 3634);
  // Fragment outputs must be used without gaps, so writing 0, 1 and 3 but not 2 fails with 3775.
  bool ended = false;
  for (int o = 1; o < kMaxOutputs; ++o) {
    uint8_t m = f.outputMask[o];
    if (m != 0 && m != 15) return fail(ErrorKind::kPlain, 3634);
    if (m == 0) ended = true;
    else if (ended) return fail(ErrorKind::kPlain, 3775);
  }
  if (v.outputMask[0] != 15) return fail(ErrorKind::kPlain, 3635);
  if (f.version != v.version) return fail(ErrorKind::kPlain, 3757);
  return true;
}

// Scans downward and returns -1 when no attribute is read. Attributes used just as an index count
// too.
int KgalProgramReader::highestAttribute(const KgalUsage& usage) {
  for (int a = kMaxAttributes - 1; a >= 0; --a)
    if (usage.attributeMask[a]) return a;
  return -1;
}

}  // namespace tq::kgal
