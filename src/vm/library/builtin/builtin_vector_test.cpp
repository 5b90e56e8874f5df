// The vector classes in the declared builtin library: bound at their
// numbers with vm/builtins/vector's class objects, reachable by type
// application, and their natives through the thunks.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "vm/builtins/vector/vector_class.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"

namespace tq {
namespace {

// Runs the vector classes the way script reaches them, on a builtin library loaded from its block.
// Each test gets its own heap, core and toplevel. Calls look a method up by name on the receiver
// and invoke the function found, so the native binding is exercised too, and results are compared
// as text.
class BuiltinVectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_ = std::make_unique<testing::ThreadHeap>();
    installRecordBuiltinLibraryLoader();
    core_ = std::make_unique<testing::WorkerTestCore>(heap_->c(), nullptr, &exec_);
    AbcLoadContext ctx = builtin_library::readContext();
    std::span<const uint8_t> block = builtin_library::block();
    ScriptCore::BuiltinLibrary library{block.data(), block.size(), &ctx};
    core_->initBuiltins(nullptr, &library);
    top_ = std::make_unique<GCRoot<Toplevel>>(heap_->c(), createBuiltinToplevel(core_.get(), nullptr));
  }
  void TearDown() override {
    // Reverse of the order in SetUp: the root was made on the heap's collector, and the core on
    // the heap, so the heap goes last.
    top_.reset();
    core_.reset();
    heap_.reset();
  }
  Toplevel* top() { return top_->get(); }
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  Atom call(Atom receiver, const char* name, std::initializer_list<Atom> args) {
    Atom fn = top()->getPublicProperty(receiver, name);
    // Slot 0 is the receiver and argc leaves it out, so at most seven arguments fit; two arguments
    // fill slots 1 and 2 and give argc 2.
    Atom argv[8] = {receiver};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return static_cast<ScriptObject*>(atomPointer(fn))->call(argc, argv);
  }
  std::string raised(std::function<void()> fn) {
    try {
      fn();
    } catch (const ScriptException& x) {
      return text(top()->getPublicProperty(x.exception->value(), "message"));
    }
    // Differs from the expected message, so a call that raises nothing fails the comparison.
    return "(nothing raised)";
  }

  // Declared before core_, which is given its address, and so destroyed after it.
  exec::ExecutionManager exec_;
  std::unique_ptr<testing::ThreadHeap> heap_;
  std::unique_ptr<testing::WorkerTestCore> core_;
  std::unique_ptr<GCRoot<Toplevel>> top_;
};

TEST_F(BuiltinVectorTest, ClassesAndNativesThroughTheLibrary) {
  VectorClass* generic = vectorClassOf(top());
  ASSERT_NE(generic, nullptr);
  Atom intClass = top()->builtinClass(builtin_classes::kInt)->toAtom();
  Atom fam = generic->applyTypeArgs(1, &intClass);
  // Equal atoms mean the same class object, not a second one for int.
  EXPECT_EQ(fam, vectorFamilyOf(top(), IntVectorClass::kClassNumber)->toAtom());
  // The seam native code uses.
  VectorInstanceBase* v = newVectorOf(top(), top()->builtinClass(builtin_classes::kNumber), 2);
  Atom va = v->toAtom();
  // The vector starts with two elements, so this leaves 0, 0, 5, 1.5.
  EXPECT_EQ(text(call(va, "push", {atomFromInt32(5), core_->internStringLatin1("1.5")->toAtom()})), "4");
  EXPECT_EQ(text(top()->getPublicProperty(va, "length")), "4");
  EXPECT_EQ(text(call(va, "pop", {})), "1.5");
  // With 0, 0, 5 left after the pop, -1 names the last element.
  EXPECT_EQ(text(call(va, "removeAt", {atomFromInt32(-1)})), "5");
  top()->setPublicProperty(va, "fixed", kTrueAtom);
  EXPECT_EQ(raised([&] { call(va, "push", {atomFromInt32(1)}); }),
            "Error #1126: Cannot change the length of a fixed Vector.");
  EXPECT_EQ(text(v->getUintProperty(1)), "0");
}

}  // namespace
}  // namespace tq
