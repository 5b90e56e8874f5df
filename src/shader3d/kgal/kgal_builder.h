// Builds KGAL programs token by token (tests, tools, benchmarks and fuzz
// seeds), and the textual operand helpers they share.
#pragma once

#include <cstdint>
#include <vector>

#include "shader3d/kgal/kgal_format.h"

namespace tq::kgal {

// Operand shorthands: reg(type, n, swizzle).
inline Operand src(uint8_t type, uint16_t n, uint8_t swizzle = kIdentitySwizzle) {
  return Operand::direct(type, n, swizzle);
}
inline Operand va(uint16_t n, uint8_t s = kIdentitySwizzle) { return src(kAttribute, n, s); }
inline Operand vc(uint16_t n, uint8_t s = kIdentitySwizzle) { return src(kConstant, n, s); }
inline Operand tmp(uint16_t n, uint8_t s = kIdentitySwizzle) { return src(kTemporary, n, s); }
inline Operand vary(uint16_t n, uint8_t s = kIdentitySwizzle) { return src(kVarying, n, s); }
// Constant read through an index register component, plus an offset.
inline Operand indirectConstant(uint8_t indexType, uint16_t indexReg, uint8_t select, int8_t offset,
                                uint8_t swizzle = kIdentitySwizzle) {
  // The register field holds the number of the index register, not of a constant, while the type
  // stays kConstant because the validator refuses other types for an indirect operand.
  Operand o = Operand::direct(kConstant, indexReg, swizzle);
  o.setOffset(offset);
  o.setIndexType(indexType);
  o.setIndexSelect(select);
  // Sets bit 63, the flag that indirect() tests; without it the index fields would make this an
  // invalid direct operand.
  o.setByte(7, 0x80);
  return o;
}

struct SamplerFields {
  uint16_t reg = 0;
  int8_t lodBias = 0;
  uint8_t format = 0;
  uint8_t dimension = 0;
  uint8_t special = 0;
  uint8_t wrap = 0;
  uint8_t mipmap = 0;
  uint8_t filter = 0;
};
inline Operand sampler(const SamplerFields& f) {
  Operand o;
  // Each 4-bit field is masked so that a value above 15 can't spill into its neighbour. The bias
  // goes through uint8_t first: -1 becomes 0xFF in bits 16-23 instead of sign-extending over the
  // type and all fields above it.
  o.bits = uint64_t(f.reg) | (uint64_t(uint8_t(f.lodBias)) << 16) | (uint64_t(kSampler) << 32) |
           (uint64_t(f.format & 15) << 40) | (uint64_t(f.dimension & 15) << 44) |
           (uint64_t(f.special & 15) << 48) | (uint64_t(f.wrap & 15) << 52) |
           (uint64_t(f.mipmap & 15) << 56) | (uint64_t(f.filter & 15) << 60);
  return o;
}
inline Operand sampler(uint16_t n) { return sampler(SamplerFields{n}); }

class ProgramBuilder {
 public:
  explicit ProgramBuilder(uint8_t shaderType, uint32_t version = 1) {
    // Lays out the seven header bytes; the four zeros are then filled with the version, low byte
    // first.
    bytes_ = {kMagic, 0, 0, 0, 0, kProgramTypeTag, shaderType};
    bytes_[1] = uint8_t(version);
    bytes_[2] = uint8_t(version >> 8);
    bytes_[3] = uint8_t(version >> 16);
    bytes_[4] = uint8_t(version >> 24);
  }
  // An operand left at its default is the all-zero word, which is what the validator demands in an
  // unused source slot.
  ProgramBuilder& op(uint32_t opcode, uint8_t destType, uint16_t destReg, uint8_t mask, Operand a = {},
                     Operand b = {}) {
    Token t;
    t.opcode = opcode;
    t.destType = destType;
    t.destReg = destReg;
    t.destMask = mask;
    t.src1 = a;
    t.src2 = b;
    return token(t);
  }
  // Opcodes without a destination (if, els, eif, kil).
  ProgramBuilder& flow(uint32_t opcode, Operand a = {}, Operand b = {}) { return op(opcode, 0, 0, 0, a, b); }
  // Appends 24 bytes without checking them, so malformed programs can be built too. Growing the
  // vector may move it, which invalidates a pointer obtained earlier from data().
  ProgramBuilder& token(const Token& t) {
    size_t at = bytes_.size();
    bytes_.resize(at + kTokenSize);
    t.write(bytes_.data() + at);
    return *this;
  }
  std::vector<uint8_t> bytes() const { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace tq::kgal
