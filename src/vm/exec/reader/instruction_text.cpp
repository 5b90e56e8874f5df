/*
 * Writes one instruction into a TextPrinter as its name followed by its decoded operands.
 * formatInstruction takes the name from the opcode table, then switches on the opcode to choose
 * how the operand bytes are read and which pool table an index refers to; opcodes without a case
 * go on to the branch range and then to plain numbers. OperandCursor moves forward with each read,
 * so operands must be read in encoding order. Text already written stays when a later operand
 * fails.
 */
#include "vm/exec/reader/instruction_text.h"

#include <string>

#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/reader/opcodes.h"

namespace tq {

namespace {

// Operand reads that never pass the end of the code.
class OperandCursor {
 public:
  OperandCursor(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
  // The bytecode's variable-length unsigned integer (up to five bytes).
  bool u30(uint32_t& value) {
    // Cleared first because the groups are ORed in, seven bits per byte with the lowest group
    // first: 0xE7 0x07 gives 103 + (7 << 7) = 999.
    value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      if (p_ >= end_) return false;
      uint8_t b = *p_++;
      value |= uint32_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    // A fifth byte ends the number even if its high bit is set, and the read still succeeds. At
    // shift 28 only that byte's low four bits fit in the value.
    return true;
  }
  bool s24(int32_t& value) {
    if (end_ - p_ < 3) return false;
    uint32_t v = uint32_t(p_[0]) | (uint32_t(p_[1]) << 8) | (uint32_t(p_[2]) << 16);
    // The left shift puts the 24-bit sign in bit 31 and the shift back copies it down: 0xFFFFFD
    // becomes 0xFFFFFD00, then -3.
    value = int32_t(v << 8) >> 8;
    p_ += 3;
    return true;
  }
  bool u8(uint8_t& value) {
    if (p_ >= end_) return false;
    value = *p_++;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Decimal forms of the opcode table's hex codes: kFirstBranch 12 is 0x0C (ifnlt) and kLastBranch
// 26 is 0x1A (ifstrictne).
enum : uint8_t {
  kGetSuper = 4,
  kSetSuper = 5,
  kFirstBranch = 12,
  kLastBranch = 26,
  kLookupSwitch = 27,
  kPushFloat = 34,
  kPushByte = 36,
  kPushString = 44,
  kPushInt = 45,
  kPushUint = 46,
  kPushDouble = 47,
  kPushNamespace = 49,
  kNewFunction = 64,
  kCallStatic = 68,
  kCallSuper = 69,
  kCallProperty = 70,
  kCallPropLex = 76,
  kCallSuperVoid = 78,
  kCallPropVoid = 79,
  kNewClass = 88,
  kFindPropStrict = 93,
  kFindProperty = 94,
  kFindDef = 95,
  kSetProperty = 97,
  kGetProperty = 102,
  kInitProperty = 104,
  kDeleteProperty = 106,
  kCoerce = 128,
  kAsType = 134,
  kIsType = 178,
  kDebugFile = 241,
};

void invalid(TextPrinter& out) {
  out.writeBytes(" invalid", 8);
}

}  // namespace

void formatMultinameIndex(TextPrinter& out, uint32_t index, const ConstantPool* pool) {
  if (index == 0 || index >= pool->multinameCount()) {
    out.writeCString("invalid multiname index ");
    out.writeUInt(index);
    return;
  }
  AbcName name;
  pool->multinameAt(index, &name);
  out.writeMultiname(&name);
}

void formatInstruction(TextPrinter& out, const uint8_t* pc, const uint8_t* codeEnd, uint8_t opcode,
                       int32_t codeOffset, const ConstantPool* pool) {
  const OpcodeInfo& info = opcodeInfo(opcode);
  // With pc at or past the end the cursor starts empty: the name still comes from the opcode
  // parameter, and the first operand read fails.
  OperandCursor c(pc < codeEnd ? pc + 1 : codeEnd, codeEnd);
  uint32_t index = 0;
  if (opcode == kNewClass) {
    // Nothing at all for a class index past the pool's classes.
    OperandCursor probe = c;
    // Reads from a copy so that c still stands at the operand for the switch, and must run before
    // the name is written. A cut-off index fails the read here and goes on to print "newclass
    // invalid".
    if (probe.u30(index) && index >= pool->classCount()) return;
  }
  out.writeCString(info.name);
  switch (opcode) {
    case kCoerce:
    case kAsType:
    case kIsType:
    case kGetSuper:
    case kSetSuper:
    case kFindPropStrict:
    case kFindProperty:
    case kFindDef:
    case kSetProperty:
    case kGetProperty:
    case kInitProperty:
    case kDeleteProperty:
      if (!c.u30(index)) return invalid(out);
      out.writeChar(' ');
      formatMultinameIndex(out, index, pool);
      return;
    case kLookupSwitch: {
      int32_t target = 0;
      uint32_t cases = 0;
      out.writeCString(" default:");
      if (!c.s24(target)) return invalid(out);
      // Targets count from the instruction's own offset: at offset 20 a default of 16 gives 36.
      // The sum is made in 64 bits, so it cannot overflow int32.
      out.writeInt64(int64_t(codeOffset) + target);
      out.writeCString(" maxcase:");
      if (!c.u30(cases)) return invalid(out);
      cases &= 0x3FFFFFF;
      out.writeUInt(cases);
      // The operand is the highest case index, so cases + 1 targets follow: maxcase 1 reads two. A
      // huge count in a short body stops at the first target that is cut off.
      for (uint64_t i = 0; i <= cases; ++i) {
        if (!c.s24(target)) return invalid(out);
        out.writeChar(' ');
        out.writeInt64(int64_t(codeOffset) + target);
      }
      return;
    }
    case kPushString:
    case kDebugFile:
      if (!c.u30(index)) return invalid(out);
      if (index == 0 || index >= pool->stringCount()) {
        out.writeCString(" invalid string index=");
        out.writeUInt(index);
        return;
      }
      out.writeBytes(" \"", 2);
      out.write(pool->stringAt(index));
      out.writeChar('"');
      return;
    case kPushByte: {
      uint8_t b = 0;
      if (!c.u8(b)) return invalid(out);
      out.writeChar(' ');
      out.writeInt(int8_t(b));
      return;
    }
    case kPushInt:
    case kPushUint:
    case kPushDouble:
    case kPushFloat:
    case kPushNamespace: {
      if (!c.u30(index)) return invalid(out);
      // Each opcode is checked against the size of its own table, the same one the value is
      // fetched from below.
      size_t count = opcode == kPushInt      ? pool->ints.size()
                     : opcode == kPushUint   ? pool->uints.size()
                     : opcode == kPushDouble ? pool->doubles.size()
                     : opcode == kPushFloat  ? pool->floats.size()
                                             : pool->namespaceCount();
      if (index == 0 || index >= count) {
        bool number = opcode == kPushDouble || opcode == kPushFloat;
        out.writeCString(number ? " invalid_index=" : " invalid index=");
        out.writeUInt(index);
        return;
      }
      out.writeChar(' ');
      if (opcode == kPushInt)
        out.writeInt(pool->ints[index]);
      else if (opcode == kPushUint)
        out.writeUInt(pool->uints[index]);
      else if (opcode == kPushDouble)
        out.writeDouble(pool->doubles[index]);
      else if (opcode == kPushFloat)
        out.writeDouble(double(pool->floats[index]));
      else
        out.writeString(pool->namespaceAt(index)->uri());
      return;
    }
    case kNewFunction:
    case kCallStatic: {
      if (!c.u30(index)) return invalid(out);
      // A bad method index does not end the text: the id and, for callstatic, the argument count
      // still follow. Only the name lookup is skipped, since it needs a valid index. Index 0 is a
      // valid method, unlike in the constant tables.
      const bool valid = index < pool->methodCount();
      if (!valid) invalid(out);
      out.writeCString(" method_id=");
      out.writeUInt(index);
      if (opcode == kCallStatic) {
        uint32_t argc = 0;
        if (!c.u30(argc)) return invalid(out);
        out.writeCString(" argc=");
        out.writeUInt(argc);
      }
      if (!valid) return;
      std::string name = pool->methodName(index);
      out.writeChar(' ');
      if (name.empty())
        out.writeBytes("null", 4);
      else
        out.write(name);
      return;
    }
    case kCallSuper:
    case kCallProperty:
    case kCallPropLex:
    case kCallSuperVoid:
    case kCallPropVoid: {
      uint32_t argc = 0;
      if (!c.u30(index)) return invalid(out);
      out.writeChar(' ');
      formatMultinameIndex(out, index, pool);
      if (!c.u30(argc)) return invalid(out);
      out.writeChar(' ');
      out.writeUInt(argc);
      return;
    }
    case kNewClass:
      if (!c.u30(index)) return invalid(out);
      out.writeChar(' ');
      // The index is below classCount() here, because the probe read the same bytes and returned
      // otherwise.
      out.write(Traits::print(pool->instanceTraits[index]));
      return;
    default:
      break;
  }
  if (opcode >= kFirstBranch && opcode <= kLastBranch) {
    int32_t offset = 0;
    if (!c.s24(offset)) return invalid(out);
    out.writeChar(' ');
    // Branches count from the end of their four bytes, unlike lookupswitch: at offset 20 an
    // operand of -3 gives 20 + 4 - 3 = 21.
    out.writeInt64(int64_t(codeOffset) + 4 + offset);
    return;
  }
  // The remaining operands print as raw unsigned numbers. Opcodes with a count of 0, -1
  // (undefined) or 4 (debug) print their name alone.
  if (info.operandCount == 1 || info.operandCount == 2) {
    uint32_t first = 0;
    if (!c.u30(first)) return invalid(out);
    out.writeChar(' ');
    out.writeUInt(first);
    if (info.operandCount == 2) {
      uint32_t second = 0;
      if (!c.u30(second)) return invalid(out);
      out.writeChar(' ');
      out.writeUInt(second);
    }
  }
}

}  // namespace tq
