// The text of one bytecode instruction, for the verifier's and the
// interpreter's traces: its name and its operands, with pool indexes shown
// as the constants, names and methods they refer to.
//
// Every operand is read through a cursor bounded by the end of the code: an
// instruction cut off by the end (a malformed body under a verbose verify)
// prints " invalid" where the missing operand would be and stops there.
#pragma once

#include <cstdint>

#include "vm/core/printer/text_printer.h"

namespace tq {

class ConstantPool;

// pc points at the instruction (its opcode byte), codeEnd just past the
// method's code; codeOffset is the instruction's offset in the code.
void formatInstruction(TextPrinter& out, const uint8_t* pc, const uint8_t* codeEnd, uint8_t opcode,
                       int32_t codeOffset, const ConstantPool* pool);
// The multiname's text, or "invalid multiname index N" for 0 or an index
// past the pool's table.
void formatMultinameIndex(TextPrinter& out, uint32_t index, const ConstantPool* pool);

}  // namespace tq
