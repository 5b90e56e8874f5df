// vmtest in a core: its block comes in as a movie's 24-byte stub naming the
// registered record, its entry script runs, and Main.run's event log must
// equal the golden below, written from what each member is meant to do.
#include <gtest/gtest.h>

#include <string>

#include "vm/exec/vmtest/vmtest_world.h"

namespace tq {
namespace {

// What Main.run must log, line by line.
constexpr const char* kGolden =
    // Shape's static state, read before any Shape exists; the lookup runs
    // Shape's script first.
    "made=0\n"
    "kind=shape\n"
    // Constructor defaults, declared slot defaults, the NaN prologue, the
    // accessor pair (a null label refused with 2008, the old one kept).
    "shape.id=7\n"
    "shape.title=shape\n"
    "shape.scale=NaN\n"
    "shape.label=plain\n"
    "shape.label=renamed\n"
    "shape.nullLabel=2008\n"
    "shape.label=renamed\n"
    // Square(3): the base constructor with (4, "square"), overrides called
    // through a Shape handle, a super call, an overridden getter.
    "square.id=4\n"
    "square.area=9\n"
    "square.describe=>shape/square\n"
    "square.label=square 3\n"
    "made=2\n"
    // Interface calls find each class's own implementation.
    "iface.shape.area=7\n"
    "iface.square.area=9\n"
    "iface.shape.label=renamed\n"
    "iface.square.label=square 3\n"
    // Two closures over one activation; a second activation is separate.
    "counter.inc=11\n"
    "counter.inc=16\n"
    "counter.peek=16\n"
    "counter.other=1\n"
    "counter.peek=16\n"
    // Argument counts of a closure and of methods.
    "counter.tooMany=1063\n"
    "method.tooFew=1063\n"
    "method.tooMany=1063\n"
    // Catching: TypeError from null, a non-match passed on, a throwing
    // handler, a catch in a loop (1 + 3 + 5).
    "catch.null=TypeError\n"
    "catch.nonNull=7\n"
    "catch.rethrown=outer boom\n"
    "catch.nested=2\n"
    "catch.loop=9\n"
    "catch.count=5\n"
    // Late-bound access on a sealed class.
    "late.get=7\n"
    "late.set=8\n"
    "late.call=9\n"
    "late.in=true\n"
    "late.notIn=false\n"
    "late.delete=false\n"
    "late.missing=1069\n";

class VmtestTest : public ::testing::Test {
 protected:
  void TearDown() override {
    heap_.c()->collect(true, false);
    EXPECT_EQ(heap_.c()->verifierFailures(), 0u);
  }
  testing::ThreadHeap heap_;
  testing::VmtestWorld world_{heap_.c()};
};

TEST_F(VmtestTest, LogMatchesTheGolden) { EXPECT_EQ(world_.runMain(), kGolden); }

}  // namespace
}  // namespace tq
