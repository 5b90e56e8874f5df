// The instruction set of method bodies: operand counts and names of the 256
// opcode bytes, and the decoder that the verifier, the interpreter and the
// debugger support share.
#pragma once

#include <cstdint>

namespace tq {

struct OpcodeInfo {
  int8_t operandCount;  // -1: undefined opcode
  const char* name;
};

// Indexed by opcode byte. Undefined codes are named "0x00".."0xFF", except
// 0x33 and 0x34 ("lix8", "lix16"), which are named but undefined.
const OpcodeInfo& opcodeInfo(uint8_t opcode);

inline constexpr uint8_t kOpLookupSwitch = 0x1B;
inline constexpr uint8_t kOpPushByte = 0x24;
inline constexpr uint8_t kOpDebug = 0xEF;

struct DecodedInstruction {
  uint8_t opcode = 0;
  uint32_t operand = 0;     // first u30 operand
  int32_t offset = 0;       // branch offset (s24) of branches and lookupswitch
  uint32_t operand2 = 0;    // second operand; debug: the register byte
  uint8_t byteOperand = 0;  // the byte after the opcode, for every opcode
};

// Decodes the instruction at `pc` and returns the position after it. The
// case table of lookupswitch is left to the caller. Reads never pass `end`:
// an instruction cut off by it decodes what is there and returns `end`.
const uint8_t* decodeInstruction(const uint8_t* pc, const uint8_t* end, DecodedInstruction* out);

}  // namespace tq
