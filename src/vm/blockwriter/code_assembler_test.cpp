#include "vm/blockwriter/code_assembler.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tq::blockwriter {
namespace {

// Branch offsets count from the end of the branch, switch offsets from the
// lookupswitch opcode; forward and backward labels are filled in alike.
TEST(CodeAssemblerTest, BranchAndSwitchOffsets) {
  CodeAssembler a;
  auto top = a.newLabel(), done = a.newLabel(), one = a.newLabel();
  a.bind(top).op(0x09);                    // 0 label
  a.branch(0x11, done);                    // 1 iftrue done (ends at 5)
  a.lookupSwitch(top, {one, done});        // 5 lookupswitch: 1 + 3 + 1 + 6 bytes
  a.bind(one).op(0x2D, 300);               // 16 an opcode with a u30 (300: 2 bytes)
  a.branch(0x10, top);                     // 19 jump top (ends at 23)
  a.bind(done).op(0x47);                   // 23 returnvoid
  EXPECT_EQ(a.finish(), (Bytes{0x09, 0x11, 18, 0, 0,
                               0x1B, 0xFB, 0xFF, 0xFF, 0x01, 11, 0, 0, 18, 0, 0,
                               0x2D, 0xAC, 0x02, 0x10, 0xE9, 0xFF, 0xFF, 0x47}));
}

// Handlers name labels too: the table holds their offsets in call order,
// and a handler over a label never bound is refused.
TEST(CodeAssemblerTest, HandlerTableFromLabels) {
  CodeAssembler a;
  auto from = a.newLabel(), to = a.newLabel(), target = a.newLabel(), outer = a.newLabel();
  a.bind(from).op(0xD1).op(0x03);  // 0 getlocal1, 1 throw
  a.bind(to).op(0x47);             // 2 returnvoid
  a.bind(target).op(0x03);         // 3 throw
  a.handler(from, to, target, 5).handler(from, target, to);
  std::vector<ExceptionDesc> table = a.handlers();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0], ExceptionDesc(0, 2, 3, 5));
  EXPECT_EQ(table[1], ExceptionDesc(0, 3, 2, kNone));
  a.handler(from, to, outer);
  EXPECT_THROW(a.handlers(), std::logic_error);
}

TEST(CodeAssemblerTest, RefusesWhatCannotBeEncoded) {
  CodeAssembler unbound;
  unbound.branch(0x10, unbound.newLabel());
  EXPECT_THROW(unbound.finish(), std::logic_error);
  CodeAssembler twice;
  auto l = twice.newLabel();
  twice.bind(l);
  EXPECT_THROW(twice.bind(l), std::logic_error);
  EXPECT_THROW(twice.lookupSwitch(l, {}), std::logic_error);
  CodeAssembler far;
  auto end = far.newLabel();
  far.branch(0x10, end);
  for (int i = 0; i < (1 << 23); ++i) far.op(0x02);
  far.bind(end);
  EXPECT_THROW(far.finish(), std::out_of_range);
}

}  // namespace
}  // namespace tq::blockwriter
