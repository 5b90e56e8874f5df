// Array's script half and the vector classes in the declared builtin
// library: Array's constructor, join and the generic prototype functions;
// the vector classes bound at their numbers with vm/builtins/vector's class
// objects, reachable by type application, their natives through the thunks.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <cmath>
#include <functional>
#include <string>

#include "vm/builtins/array/array_class.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/model/class_closure.h"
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
    top_.reset();
    core_.reset();
    heap_.reset();
  }
  Toplevel* top() { return top_->get(); }
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  Atom call(Atom receiver, const char* name, std::initializer_list<Atom> args) {
    Atom fn = top()->getPublicProperty(receiver, name);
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
    return "(nothing raised)";
  }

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
  EXPECT_EQ(fam, vectorFamilyOf(top(), IntVectorClass::kClassNumber)->toAtom());
  // The seam native code uses.
  VectorInstanceBase* v = newVectorOf(top(), top()->builtinClass(builtin_classes::kNumber), 2);
  Atom va = v->toAtom();
  EXPECT_EQ(text(call(va, "push", {atomFromInt32(5), core_->internStringLatin1("1.5")->toAtom()})), "4");
  EXPECT_EQ(text(top()->getPublicProperty(va, "length")), "4");
  EXPECT_EQ(text(call(va, "pop", {})), "1.5");
  EXPECT_EQ(text(call(va, "removeAt", {atomFromInt32(-1)})), "5");
  top()->setPublicProperty(va, "fixed", kTrueAtom);
  EXPECT_EQ(raised([&] { call(va, "push", {atomFromInt32(1)}); }),
            "Error #1126: Cannot change the length of a fixed Vector.");
  EXPECT_EQ(text(v->getUintProperty(1)), "0");
}

class BuiltinArrayTest : public BuiltinVectorTest {
 protected:
  ClassClosure* arrayClass() { return top()->builtinClass(builtin_classes::kArray); }
  Atom make(std::initializer_list<Atom> args) {
    Atom argv[8] = {kNullObjectAtom};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return arrayClass()->construct(argc, argv);
  }
  Atom s(const char* t) { return core_->internStringLatin1(t)->toAtom(); }
  Atom n(double d) { return atomFromDouble(heap_->c(), d); }
  Atom plain() {
    ClassClosure* o = top()->objectClass();
    return ScriptObject::create(o->instanceVTable(), o->prototype())->toAtom();
  }
  // Array.prototype.name called with the receiver.
  Atom proto(const char* name, Atom receiver, std::initializer_list<Atom> args) {
    Atom fn = top()->getPublicProperty(arrayClass()->prototype()->toAtom(), name);
    Atom argv[8] = {receiver};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return static_cast<ScriptObject*>(atomPointer(fn))->call(argc, argv);
  }
  std::string shown(Atom a) {
    ArrayObject* arr = static_cast<ScriptObject*>(atomPointer(a))->toArrayObject();
    return std::to_string(arr->getLength()) + ":" + text(call(a, "join", {}));
  }
};

TEST_F(BuiltinArrayTest, Constructor) {
  EXPECT_EQ(shown(make({atomFromInt32(3)})), "3:,,");
  EXPECT_EQ(shown(make({})), "0:");
  EXPECT_EQ(shown(make({s("3")})), "1:3");
  EXPECT_EQ(shown(make({atomFromInt32(1), atomFromInt32(2)})), "2:1,2");
  auto* big = static_cast<ScriptObject*>(atomPointer(make({n(4294967295.0)})))->toArrayObject();
  EXPECT_EQ(big->getLength(), 4294967295u);
  for (double bad : {3.5, -1.0, std::nan(""), 4294967296.0})
    EXPECT_EQ(raised([&] { make({n(bad)}); }).substr(0, 52), "Error #1005: Array index is not a positive integer (") << bad;
  // Calling the class constructs.
  Atom argv[3] = {kUndefinedAtom, atomFromInt32(7), atomFromInt32(8)};
  EXPECT_EQ(shown(arrayClass()->call(2, argv)), "2:7,8");
}

TEST_F(BuiltinArrayTest, JoinAndStrings) {
  Atom a = make({atomFromInt32(1), kNullObjectAtom, kUndefinedAtom, atomFromInt32(2)});
  EXPECT_EQ(text(call(a, "join", {})), "1,,,2");
  Atom b = make({atomFromInt32(1), atomFromInt32(2)});
  EXPECT_EQ(text(call(b, "join", {kNullObjectAtom})), "1null2");
  EXPECT_EQ(text(call(b, "join", {kUndefinedAtom})), "1,2");
  EXPECT_EQ(text(call(make({}), "join", {})), "");
  EXPECT_EQ(text(proto("toString", b, {})), "1,2");
  EXPECT_EQ(raised([&] { proto("toString", plain(), {}); }).substr(0, 12), "Error #1034:");
  Atom o = plain();
  top()->setPublicProperty(o, "length", atomFromInt32(2));
  static_cast<ScriptObject*>(atomPointer(o))->setUintProperty(0, s("x"));
  EXPECT_EQ(text(proto("join", o, {})), "x,");
}

TEST_F(BuiltinArrayTest, ForwardingAndGenericFunctions) {
  Atom a = make({atomFromInt32(1), atomFromInt32(2), atomFromInt32(3)});
  EXPECT_EQ(call(a, "splice", {}), kUndefinedAtom);
  EXPECT_EQ(shown(a), "3:1,2,3");
  EXPECT_EQ(shown(call(a, "splice", {atomFromInt32(1), atomFromInt32(1)})), "1:2");
  EXPECT_EQ(shown(call(a, "slice", {kUndefinedAtom, atomFromInt32(1)})), "1:1");
  EXPECT_EQ(text(call(a, "indexOf", {atomFromInt32(1), n(4294967296.0)})), "0");
  EXPECT_EQ(text(call(a, "lastIndexOf", {atomFromInt32(3)})), "1");
  EXPECT_EQ(shown(call(a, "reverse", {})), "2:3,1");
  EXPECT_EQ(shown(call(a, "concat", {atomFromInt32(9)})), "3:3,1,9");
  // The prototype push on a plain object whose length is the String "2".
  Atom o = plain();
  top()->setPublicProperty(o, "length", s("2"));
  EXPECT_EQ(text(proto("push", o, {s("a"), s("b")})), "4");
  EXPECT_EQ(text(top()->getPublicProperty(o, "length")), "4");
  EXPECT_EQ(text(static_cast<ScriptObject*>(atomPointer(o))->getUintProperty(3)), "b");
  Atom none = plain();
  EXPECT_EQ(text(proto("push", none, {s("a")})), "1");
  EXPECT_EQ(text(static_cast<ScriptObject*>(atomPointer(none))->getUintProperty(0)), "a");
  // The generic unshift: index 0 "a", length 2, unshift "z".
  Atom u = plain();
  top()->setPublicProperty(u, "length", atomFromInt32(2));
  auto* uo = static_cast<ScriptObject*>(atomPointer(u));
  uo->setUintProperty(0, s("a"));
  EXPECT_EQ(text(proto("unshift", u, {s("z")})), "3");
  EXPECT_EQ(text(uo->getUintProperty(0)) + text(uo->getUintProperty(1)), "za");
  EXPECT_FALSE(uo->hasUintProperty(2));
  // The class side.
  EXPECT_EQ(text(top()->getPublicProperty(arrayClass()->toAtom(), "length")), "1");
  EXPECT_EQ(atomToInt32(top()->getPublicProperty(arrayClass()->toAtom(), "NUMERIC")) |
                atomToInt32(top()->getPublicProperty(arrayClass()->toAtom(), "DESCENDING")),
            18);
  ScriptObject* p = arrayClass()->prototype();
  EXPECT_EQ(p->nextNameIndex(0), 0) << "the prototype functions are not enumerable";
}

}  // namespace
}  // namespace tq
