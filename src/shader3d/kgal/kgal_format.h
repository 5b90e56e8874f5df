// The KGAL shader bytecode: header layout, the 24-byte token with its 8-byte
// operands, register types, the opcode table and the per-profile limit rows.
//
// Every operand is handled as one little-endian 64-bit word, so a source
// operand and a sampler operand are the same value read through different
// field accessors. Nothing here validates; see kgal_reader.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tq::kgal {

inline constexpr uint8_t kMagic = 0xA0;
inline constexpr uint8_t kProgramTypeTag = 0xA1;
inline constexpr uint32_t kCurrentVersion = 4;
inline constexpr size_t kHeaderSize = 7;
inline constexpr size_t kTokenSize = 24;
inline constexpr size_t kMinProgramSize = kHeaderSize + kTokenSize;

enum ShaderType : uint8_t { kVertex = 0, kFragment = 1 };

enum RegType : uint8_t {
  kAttribute = 0,
  kConstant = 1,
  kTemporary = 2,
  kOutput = 3,
  kVarying = 4,
  kSampler = 5,
  kDepthOutput = 6,
  kInstanceId = 7,
  // Only in programs the rewriter makes.
  kInternalConstant = 17,
  kScratch = 18,
  kInlineTemporary = 19,
  kIndexRegister = 22,
};

inline bool isInternalType(uint32_t t) {
  return t == kInternalConstant || t == kScratch || t == kInlineTemporary || t == kIndexRegister;
}

enum Opcode : uint32_t {
  kMov = 0, kAdd, kSub, kMul, kDiv, kRcp, kMin, kMax, kFrc, kSqt, kRsq, kPow, kLog, kExp, kNrm,
  kSin, kCos, kCrs, kDp3, kDp4, kAbs, kNeg, kSat, kM33, kM44, kM43, kDdx, kDdy, kIfe, kIne,
  kIfg, kIfl, kEls, kEif, kTed = 38, kKil = 39, kTex = 40, kSge, kSlt, kSgn, kSeq, kSne, kTld,
  kOpcodeCount = 47
};

// Operand-kind bits of the opcode table.
enum OperandKind : uint8_t {
  kScalarRequired = 0x01,
  kRegisterOperand = 0x02,
  kSamplerOperand = 0x08,
  kThreeRegisters = 0x10,
  kFourRegisters = 0x20,
  kNoIndirect = 0x40,
};

struct OpcodeInfo {
  char name[4];
  uint8_t source1;
  uint8_t source2;
  bool hasDestination;
  bool implemented;
};
const OpcodeInfo& opcodeInfo(uint32_t op);  // op < kOpcodeCount

inline bool isIfOpcode(uint32_t op) { return op >= kIfe && op <= kIfl; }
inline bool isTextureOpcode(uint32_t op) { return op == kTex || op == kTld || op == kTed; }
inline bool isMatrixOpcode(uint32_t op) { return op >= kM33 && op <= kM43; }
// Source 2 used (els and eif excluded: both of theirs are unused).
inline bool isTwoSource(uint32_t op) { return op < kOpcodeCount && opcodeInfo(op).source2 != 0; }

// Swizzles.
inline constexpr uint8_t kIdentitySwizzle = 0xE4;
inline uint8_t replicateSwizzle(uint32_t c) { return static_cast<uint8_t>((c & 3) * 0x55); }
inline bool isScalarSwizzle(uint8_t s) { return s == 0x00 || s == 0x55 || s == 0xAA || s == 0xFF; }
inline uint32_t selector(uint8_t swizzle, uint32_t c) { return (swizzle >> (2 * c)) & 3; }
// Components (bit mask) that a swizzle reads.
inline uint8_t swizzleComponents(uint8_t s) {
  return static_cast<uint8_t>((1u << (s & 3)) | (1u << ((s >> 2) & 3)) | (1u << ((s >> 4) & 3)) |
                              (1u << ((s >> 6) & 3)));
}

// One 8-byte operand as a 64-bit word.
struct Operand {
  uint64_t bits = 0;

  // Source fields.
  uint16_t reg() const { return static_cast<uint16_t>(bits); }
  int8_t offset() const { return static_cast<int8_t>(bits >> 16); }
  uint8_t swizzle() const { return static_cast<uint8_t>(bits >> 24); }
  uint8_t type() const { return static_cast<uint8_t>(bits >> 32); }
  uint8_t indexType() const { return static_cast<uint8_t>(bits >> 40); }
  uint8_t indexSelect() const { return static_cast<uint8_t>(bits >> 48); }
  uint8_t flags() const { return static_cast<uint8_t>(bits >> 56); }
  bool indirect() const { return (flags() & 0x80) != 0; }

  // Sampler fields.
  int8_t lodBias() const { return static_cast<int8_t>(bits >> 16); }
  uint32_t readFormat() const { return static_cast<uint32_t>(bits >> 40) & 15; }
  uint32_t dimension() const { return static_cast<uint32_t>(bits >> 44) & 15; }
  uint32_t special() const { return static_cast<uint32_t>(bits >> 48) & 15; }
  uint32_t wrap() const { return static_cast<uint32_t>(bits >> 52) & 15; }
  uint32_t mipmap() const { return static_cast<uint32_t>(bits >> 56) & 15; }
  uint32_t filter() const { return static_cast<uint32_t>(bits >> 60) & 15; }

  void setReg(uint16_t r) { bits = (bits & ~0xFFFFull) | r; }
  void setOffset(int8_t o) { setByte(2, static_cast<uint8_t>(o)); }
  void setSwizzle(uint8_t s) { setByte(3, s); }
  void setType(uint8_t t) { setByte(4, t); }
  void setIndexType(uint8_t t) { setByte(5, t); }
  void setIndexSelect(uint8_t c) { setByte(6, c); }
  void setSpecial(uint32_t v) { bits = (bits & ~(0xFull << 48)) | (uint64_t(v & 15) << 48); }
  void setByte(int i, uint8_t v) { bits = (bits & ~(0xFFull << (8 * i))) | (uint64_t(v) << (8 * i)); }

  static Operand direct(uint8_t type, uint16_t reg, uint8_t swizzle) {
    Operand o;
    o.bits = reg | (uint64_t(swizzle) << 24) | (uint64_t(type) << 32);
    return o;
  }
  friend bool operator==(Operand a, Operand b) { return a.bits == b.bits; }
};

// One 24-byte token.
struct Token {
  uint32_t opcode = 0;
  uint16_t destReg = 0;
  uint8_t destMask = 0;
  uint8_t destType = 0;
  Operand src1;
  Operand src2;

  static Token read(const uint8_t* p) {
    Token t;
    std::memcpy(&t.opcode, p, 4);
    std::memcpy(&t.destReg, p + 4, 2);
    t.destMask = p[6];
    t.destType = p[7];
    std::memcpy(&t.src1.bits, p + 8, 8);
    std::memcpy(&t.src2.bits, p + 16, 8);
    return t;
  }
  void write(uint8_t* p) const {
    std::memcpy(p, &opcode, 4);
    std::memcpy(p + 4, &destReg, 2);
    p[6] = destMask;
    p[7] = destType;
    std::memcpy(p + 8, &src1.bits, 8);
    std::memcpy(p + 16, &src2.bits, 8);
  }
  // The destination bytes (4-7) as one word.
  uint32_t destinationWord() const {
    return destReg | (uint32_t(destMask) << 16) | (uint32_t(destType) << 24);
  }
};
static_assert(sizeof(uint64_t) == 8);

inline uint32_t programVersion(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p + 1, 4);
  return v;
}
inline size_t tokenCount(size_t length) {
  return length < kHeaderSize ? 0 : (length - kHeaderSize) / kTokenSize;
}

// Counts of registers per profile row.
struct KgalLimits {
  uint16_t attributes;
  uint16_t vertexConstants;
  uint16_t fragmentConstants;
  uint16_t temporaries;
  uint16_t varyings;
  uint16_t fragmentSamplers;
  uint16_t outputs;
  uint16_t depthOutputs;
  uint32_t maxTokens;
  uint32_t maxBlockDepth;
  uint16_t vertexSamplers;
};
const KgalLimits& limitsRow(int row);  // 0..5

// Profile numbers of the 3D device and the validator level each maps to.
enum Profile : int {
  kBaselineConstrained = 0,
  kBaseline = 1,
  kBaselineExtended = 2,
  kStandardConstrained = 3,
  kStandard = 4,
  kStandardExtended = 5,
  kEnhanced = 6,
};
int levelForProfile(int profile);
inline constexpr int kInternalLevel = 5;
// Row chosen for a program version at a level.
int limitsRowFor(uint32_t version, int level);

// Array sizes of the usage summary; register numbers are bounded by them.
inline constexpr int kMaxAttributes = 16;
inline constexpr int kMaxConstants = 250;
inline constexpr int kMaxFragmentConstants = 200;
inline constexpr int kMaxTemporaries = 26;
inline constexpr int kMaxVaryings = 10;
inline constexpr int kMaxOutputs = 4;
inline constexpr int kMaxFragmentSamplers = 16;
inline constexpr int kMaxVertexSamplers = 4;
inline constexpr int kInternalConstants = 4;
// The rewriter's passes use scratch numbers 0..25 and the equality rule one
// more; every one of them is a register of its own.
inline constexpr int kScratchRegisters = 27;

}  // namespace tq::kgal
