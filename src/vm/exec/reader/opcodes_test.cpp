/*
 * Tests the opcode table and the decoder separately. The first test samples names and counts,
 * including undefined codes, and the second decodes one instruction per operand layout and
 * compares every decoded field and the length.
 */
#include "vm/exec/reader/opcodes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(Opcodes, TableNamesEveryByte) {
  EXPECT_STREQ(opcodeInfo(0x47).name, "returnvoid");
  EXPECT_EQ(opcodeInfo(0x47).operandCount, 0);
  EXPECT_EQ(opcodeInfo(0x46).operandCount, 2);
  EXPECT_STREQ(opcodeInfo(0x33).name, "lix8");
  EXPECT_EQ(opcodeInfo(0x33).operandCount, -1);
  EXPECT_STREQ(opcodeInfo(0x00).name, "0x00");
  EXPECT_STREQ(opcodeInfo(0xFF).name, "0xFF");
  EXPECT_EQ(opcodeInfo(0xFF).operandCount, -1);
  // Counts the opcodes whose operand count is not -1. The named but undefined 0x33 and 0x34 are
  // left out, so adding or removing a table row changes the total.
  int defined = 0;
  for (int i = 0; i < 256; ++i) defined += opcodeInfo(uint8_t(i)).operandCount >= 0;
  EXPECT_EQ(defined, 174);
}

TEST(Opcodes, DecodeInstructions) {
  struct Case {
    std::vector<uint8_t> code;
    // Bytes consumed, measured from the returned pointer. Each row's vector holds just the one
    // instruction, so this equals its size.
    size_t length;
    uint32_t operand;
    int32_t offset;
    uint32_t operand2;
    uint8_t byteOperand;
  };
  // byteOperand is the second byte even where it belongs to a longer operand: 2C 80 01 decodes to
  // 128, yet byteOperand is 0x80.
  const Case cases[] = {
      {{0x47}, 1, 0, 0, 0, 0},                              // no operand
      {{0x24, 0xFE}, 2, 0, 0, 0, 0xFE},                     // pushbyte: the byte only
      {{0x2c, 0x80, 0x01}, 3, 128, 0, 0, 0x80},             // one u30
      {{0x46, 0x05, 0x02}, 3, 5, 0, 2, 0x05},               // two u30s
      {{0x10, 0xFD, 0xFF, 0xFF}, 4, 0, -3, 0, 0xFD},        // branch: s24
      {{0x1b, 0x10, 0x00, 0x00, 0x02}, 5, 0, 16, 2, 0x10},  // lookupswitch head
      {{0xef, 0x01, 0x07, 0x03, 0x00}, 5, 7, 0, 3, 0x01},   // debug
      {{0x2d, 0x80}, 2, 0, 0, 0, 0x80},                     // cut off: stops at end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(opcodeInfo(c.code[0]).name);
    DecodedInstruction d;
    const uint8_t* next = decodeInstruction(c.code.data(), c.code.data() + c.code.size(), &d);
    EXPECT_EQ(size_t(next - c.code.data()), c.length);
    EXPECT_EQ(d.opcode, c.code[0]);
    EXPECT_EQ(d.operand, c.operand);
    EXPECT_EQ(d.offset, c.offset);
    EXPECT_EQ(d.operand2, c.operand2);
    EXPECT_EQ(d.byteOperand, c.byteOperand);
  }
}

}  // namespace
}  // namespace tq
