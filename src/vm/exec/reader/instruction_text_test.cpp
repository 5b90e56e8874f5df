/*
 * Checks the exact text of single instructions against a small pool built for the purpose. The
 * test writes a block holding one constant of several kinds, two methods and a class, reads it
 * back as a ConstantPool, and then formats each row of a table with a fresh printer. Rows cover
 * valid operands, indexes outside the pool and instructions cut off at different operands.
 */
#include "vm/exec/reader/instruction_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vm/exec/reader/block_fixture.h"

namespace tq {
namespace {

using testing::BlockFixture;
namespace bw = tq::blockwriter;

// Every case's code is a vector of exactly its bytes, so under ASan a read
// past the code end is caught.
TEST(InstructionText, OperandsAndCutOffInstructions) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  // The indexes are narrowed to one byte so that they can stand directly in the code vectors. As a
  // u30 this works only while an index stays below 128, where the high bit is clear.
  const auto hello = uint8_t(p.string("hello"));
  const auto minus7 = uint8_t(p.intConstant(-7));
  const auto seven = uint8_t(p.uintConstant(7));
  const auto half = uint8_t(p.doubleConstant(2.5));
  const auto urn = uint8_t(p.ns(bw::NamespaceKind::Package, "urn:a"));
  const auto x = uint8_t(p.publicName("x"));
  const auto area = uint8_t(w.addMethod(bw::MethodDesc().named(p.string("area"))));
  // A method without a name, for the branch that prints "null" in place of one.
  const auto anon = uint8_t(w.addMethod(bw::MethodDesc()));
  w.addClass(BlockFixture::newClass(w, "Shape", "Object"));
  BlockFixture::addScript(w);
  ConstantPool* pool = f.read(w.finish());
  // Stops the test here on a failed read, since the formatter dereferences the pool.
  ASSERT_NE(pool, nullptr);

  struct Case {
    std::vector<uint8_t> code;
    std::string text;
    // Not zero, so that a target printed without the instruction's offset added would show up as a
    // wrong number.
    int32_t offset = 20;
  };
  // In the first lookupswitch row, the operands 16, 4 and 0xFFFFF8 (-8) are added to offset 20 and
  // give 36, 24 and 12. The row with five count bytes has no targets at all, so it fails on the
  // first one.
  const Case cases[] = {
      {{0x66, x}, "getproperty x"},
      {{0x66, 0}, "getproperty invalid multiname index 0"},
      {{0x66, 0xE7, 0x07}, "getproperty invalid multiname index 999"},
      {{0x66, 0x80}, "getproperty invalid"},  // the u30 runs into the end
      {{0x80}, "coerce invalid"},
      {{0x10, 0xFD, 0xFF, 0xFF}, "jump 21"},  // 20 + 4 - 3
      {{0x11, 0x01, 0x00}, "iftrue invalid"},
      {{0x1B, 0x10, 0, 0, 0x01, 0x04, 0, 0, 0xF8, 0xFF, 0xFF},
       "lookupswitch default:36 maxcase:1 24 12"},
      {{0x1B, 0x10, 0, 0, 0x02, 0x04, 0, 0, 0x05}, "lookupswitch default:36 maxcase:2 24 invalid"},
      {{0x1B, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
       "lookupswitch default:20 maxcase:67108863 invalid"},
      {{0x1B, 0x10, 0}, "lookupswitch default: invalid"},
      {{0x2C, hello}, "pushstring \"hello\""},
      {{0x2C, 99}, "pushstring invalid string index=99"},
      {{0xF1, hello}, "debugfile \"hello\""},
      {{0x24, 0xFF}, "pushbyte -1"},
      {{0x24}, "pushbyte invalid"},
      {{0x2D, minus7}, "pushint -7"},
      {{0x2D, 0}, "pushint invalid index=0"},
      {{0x2E, seven}, "pushuint 7"},
      {{0x2F, half}, "pushdouble 2.5"},
      {{0x2F, 99}, "pushdouble invalid_index=99"},
      {{0x31, urn}, "pushnamespace urn:a"},
      {{0x44, 99, 2}, "callstatic invalid method_id=99 argc=2"},
      {{0x44, area, 0}, ("callstatic method_id=" + std::to_string(area) + " argc=0 area")},
      {{0x44, area}, ("callstatic method_id=" + std::to_string(area) + " invalid")},
      {{0x40, anon}, ("newfunction method_id=" + std::to_string(anon) + " null")},
      {{0x46, x, 2}, "callproperty x 2"},
      {{0x4F, x}, "callpropvoid x invalid"},
      {{0x58, 0}, "newclass Shape"},
      {{0x58, 5}, ""},  // a class index past the pool prints nothing at all
      {{0x62, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, "getlocal 4294967295"},
      {{0x32, 1, 2}, "hasnext2 1 2"},
      {{0x32, 1}, "hasnext2 1 invalid"},
      {{0x47}, "returnvoid"},
      {{0xEF, 1, 2, 3, 4}, "debug"},
      {{0xFF}, "0xFF"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    TextPrinter out(f.core.get());
    formatInstruction(out, k.code.data(), k.code.data() + k.code.size(), k.code[0], k.offset, pool);
    EXPECT_EQ(out.text(), k.text);
  }
}

}  // namespace
}  // namespace tq
