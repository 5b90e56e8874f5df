/*
 * Maps each opcode byte to its name and operand count, and splits an instruction into its operands
 * by that count. A static list of defined opcodes is expanded once into a 256-entry table, which
 * opcodeInfo indexes directly. decodeInstruction looks up the count there, then handles the byte
 * operands, the 24-bit offsets and the u30 operands in encoding order, moving pc past each one. An
 * operand it cannot read in full stays zero.
 */
#include "vm/exec/reader/opcodes.h"

#include <array>
#include <cstdio>

#include "vm/core/pool/abc_cursor.h"

namespace tq {

namespace {

struct Defined {
  uint8_t code;
  const char* name;
  int8_t operands;
};

// Rows are placed by their code, so their order does not matter, and a code left out stays
// undefined. The operand count steers decodeInstruction, so a wrong count would misplace the
// instructions after it.
constexpr Defined kDefined[] = {
    {0x01, "bkpt", 0},
    {0x02, "nop", 0},
    {0x03, "throw", 0},
    {0x04, "getsuper", 1},
    {0x05, "setsuper", 1},
    {0x06, "dxns", 1},
    {0x07, "dxnslate", 0},
    {0x08, "kill", 1},
    {0x09, "label", 0},
    {0x0a, "lf32x4", 0},
    {0x0b, "sf32x4", 0},
    {0x0c, "ifnlt", 1},
    {0x0d, "ifnle", 1},
    {0x0e, "ifngt", 1},
    {0x0f, "ifnge", 1},
    {0x10, "jump", 1},
    {0x11, "iftrue", 1},
    {0x12, "iffalse", 1},
    {0x13, "ifeq", 1},
    {0x14, "ifne", 1},
    {0x15, "iflt", 1},
    {0x16, "ifle", 1},
    {0x17, "ifgt", 1},
    {0x18, "ifge", 1},
    {0x19, "ifstricteq", 1},
    {0x1a, "ifstrictne", 1},
    {0x1b, "lookupswitch", 2},
    {0x1c, "pushwith", 0},
    {0x1d, "popscope", 0},
    {0x1e, "nextname", 0},
    {0x1f, "hasnext", 0},
    {0x20, "pushnull", 0},
    {0x21, "pushundefined", 0},
    {0x22, "pushfloat", 1},
    {0x23, "nextvalue", 0},
    {0x24, "pushbyte", 1},
    {0x25, "pushshort", 1},
    {0x26, "pushtrue", 0},
    {0x27, "pushfalse", 0},
    {0x28, "pushnan", 0},
    {0x29, "pop", 0},
    {0x2a, "dup", 0},
    {0x2b, "swap", 0},
    {0x2c, "pushstring", 1},
    {0x2d, "pushint", 1},
    {0x2e, "pushuint", 1},
    {0x2f, "pushdouble", 1},
    {0x30, "pushscope", 0},
    {0x31, "pushnamespace", 1},
    {0x32, "hasnext2", 2},
    {0x35, "li8", 0},
    {0x36, "li16", 0},
    {0x37, "li32", 0},
    {0x38, "lf32", 0},
    {0x39, "lf64", 0},
    {0x3a, "si8", 0},
    {0x3b, "si16", 0},
    {0x3c, "si32", 0},
    {0x3d, "sf32", 0},
    {0x3e, "sf64", 0},
    {0x40, "newfunction", 1},
    {0x41, "call", 1},
    {0x42, "construct", 1},
    {0x43, "callmethod", 2},
    {0x44, "callstatic", 2},
    {0x45, "callsuper", 2},
    {0x46, "callproperty", 2},
    {0x47, "returnvoid", 0},
    {0x48, "returnvalue", 0},
    {0x49, "constructsuper", 1},
    {0x4a, "constructprop", 2},
    {0x4c, "callproplex", 2},
    {0x4e, "callsupervoid", 2},
    {0x4f, "callpropvoid", 2},
    {0x50, "sxi1", 0},
    {0x51, "sxi8", 0},
    {0x52, "sxi16", 0},
    {0x53, "applytype", 1},
    {0x54, "pushfloat4", 1},
    {0x55, "newobject", 1},
    {0x56, "newarray", 1},
    {0x57, "newactivation", 0},
    {0x58, "newclass", 1},
    {0x59, "getdescendants", 1},
    {0x5a, "newcatch", 1},
    {0x5d, "findpropstrict", 1},
    {0x5e, "findproperty", 1},
    {0x5f, "finddef", 1},
    {0x60, "getlex", 1},
    {0x61, "setproperty", 1},
    {0x62, "getlocal", 1},
    {0x63, "setlocal", 1},
    {0x64, "getglobalscope", 0},
    {0x65, "getscopeobject", 1},
    {0x66, "getproperty", 1},
    {0x67, "getouterscope", 1},
    {0x68, "initproperty", 1},
    {0x6a, "deleteproperty", 1},
    {0x6c, "getslot", 1},
    {0x6d, "setslot", 1},
    {0x6e, "getglobalslot", 1},
    {0x6f, "setglobalslot", 1},
    {0x70, "convert_s", 0},
    {0x71, "esc_xelem", 0},
    {0x72, "esc_xattr", 0},
    {0x73, "convert_i", 0},
    {0x74, "convert_u", 0},
    {0x75, "convert_d", 0},
    {0x76, "convert_b", 0},
    {0x77, "convert_o", 0},
    {0x78, "checkfilter", 0},
    {0x79, "convert_f", 0},
    {0x7a, "unplus", 0},
    {0x7b, "convert_f4", 0},
    {0x80, "coerce", 1},
    {0x81, "coerce_b", 0},
    {0x82, "coerce_a", 0},
    {0x83, "coerce_i", 0},
    {0x84, "coerce_d", 0},
    {0x85, "coerce_s", 0},
    {0x86, "astype", 1},
    {0x87, "astypelate", 0},
    {0x88, "coerce_u", 0},
    {0x89, "coerce_o", 0},
    {0x90, "negate", 0},
    {0x91, "increment", 0},
    {0x92, "inclocal", 1},
    {0x93, "decrement", 0},
    {0x94, "declocal", 1},
    {0x95, "typeof", 0},
    {0x96, "not", 0},
    {0x97, "bitnot", 0},
    {0xa0, "add", 0},
    {0xa1, "subtract", 0},
    {0xa2, "multiply", 0},
    {0xa3, "divide", 0},
    {0xa4, "modulo", 0},
    {0xa5, "lshift", 0},
    {0xa6, "rshift", 0},
    {0xa7, "urshift", 0},
    {0xa8, "bitand", 0},
    {0xa9, "bitor", 0},
    {0xaa, "bitxor", 0},
    {0xab, "equals", 0},
    {0xac, "strictequals", 0},
    {0xad, "lessthan", 0},
    {0xae, "lessequals", 0},
    {0xaf, "greaterthan", 0},
    {0xb0, "greaterequals", 0},
    {0xb1, "instanceof", 0},
    {0xb2, "istype", 1},
    {0xb3, "istypelate", 0},
    {0xb4, "in", 0},
    {0xc0, "increment_i", 0},
    {0xc1, "decrement_i", 0},
    {0xc2, "inclocal_i", 1},
    {0xc3, "declocal_i", 1},
    {0xc4, "negate_i", 0},
    {0xc5, "add_i", 0},
    {0xc6, "subtract_i", 0},
    {0xc7, "multiply_i", 0},
    {0xd0, "getlocal0", 0},
    {0xd1, "getlocal1", 0},
    {0xd2, "getlocal2", 0},
    {0xd3, "getlocal3", 0},
    {0xd4, "setlocal0", 0},
    {0xd5, "setlocal1", 0},
    {0xd6, "setlocal2", 0},
    {0xd7, "setlocal3", 0},
    {0xef, "debug", 4},
    {0xf0, "debugline", 1},
    {0xf1, "debugfile", 1},
    {0xf2, "bkptline", 1},
    {0xf3, "timestamp", 0},
};

// The info entries of undefined opcodes point into hexNames of the same object, so a copied Table
// would still point into its source. The single instance in table() is never copied.
struct Table {
  std::array<OpcodeInfo, 256> info;
  std::array<std::array<char, 5>, 256> hexNames;
  Table() {
    for (int i = 0; i < 256; ++i) {
      // Five bytes hold the four characters, such as "0xFF", and the terminating zero.
      std::snprintf(hexNames[size_t(i)].data(), 5, "0x%02X", i);
      info[size_t(i)] = {-1, hexNames[size_t(i)].data()};
    }
    info[0x33] = {-1, "lix8"};
    info[0x34] = {-1, "lix16"};
    // Runs after the defaults are filled in, so that a defined opcode replaces its hex name and
    // its count of -1.
    for (const Defined& d : kDefined) info[d.code] = {d.operands, d.name};
  }
};

const Table& table() {
  // Built on the first call; C++ makes that initialization happen once even with several threads.
  // The references opcodeInfo returns stay valid afterwards.
  static const Table t;
  return t;
}

}  // namespace

const OpcodeInfo& opcodeInfo(uint8_t opcode) {
  return table().info[opcode];
}

const uint8_t* decodeInstruction(const uint8_t* pc, const uint8_t* end, DecodedInstruction* out) {
  *out = DecodedInstruction();
  if (pc >= end) return end;
  uint8_t op = *pc++;
  out->opcode = op;
  // An undefined opcode gives -1, so no operand branch below is taken and the instruction is one
  // byte long.
  int n = opcodeInfo(op).operandCount;
  // Only peeks: pc does not move, so for most opcodes the same byte is read again as the start of
  // the first operand. At the end of the code it is 0.
  out->byteOperand = pc < end ? *pc : 0;
  auto u30 = [&](uint32_t* v) {
    size_t used = decodeU30(pc, end, v);
    // A result of 0 bytes used means the number could not be decoded. Moving pc to the end makes
    // the reads that follow find nothing.
    pc = used ? pc + used : end;
  };
  // The first operand of these two is a plain byte, already held in byteOperand, so it is stepped
  // over and counted off. That leaves 0 operands for pushbyte and 3 for debug.
  if (op == kOpDebug || op == kOpPushByte) {
    if (pc < end) ++pc;
    --n;
  }
  if (n >= 1) {
    if (op >= 0x0C && op <= kOpLookupSwitch) {
      // A cut-off offset ends the decoding at once, leaving offset and operand2 at zero.
      if (end - pc < 3) return end;
      // The low two bytes are unsigned and the top byte carries the sign: FD FF FF gives 65533 -
      // 65536 = -3.
      out->offset = int32_t(uint32_t(pc[0]) | (uint32_t(pc[1]) << 8)) +
                    int32_t(static_cast<int8_t>(pc[2])) * 65536;
      pc += 3;
    } else {
      u30(&out->operand);
    }
    // After the u30 in operand come a register byte and a last u30, which is read only to move pc
    // past it. EF 01 07 03 00 gives byteOperand 1, operand 7 and operand2 3.
    if (op == kOpDebug) {
      out->operand2 = pc < end ? *pc : 0;
      if (pc < end) ++pc;
      uint32_t ignored;
      u30(&ignored);
    }
  }
  // For lookupswitch this is the case count, unmasked, and pc is left at the first entry of the
  // case table.
  if (n == 2 && op != kOpDebug) u30(&out->operand2);
  return pc;
}

}  // namespace tq
