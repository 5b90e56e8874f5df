// kestrel's type description functions as script reaches them on the
// declared library: found on the builtin global by name and called.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"
#include "vm/library/builtin/builtin_test_core.h"

namespace tq {
namespace {

// Looks up a builtin by bare name and calls it as a function. global() finds the binding and reads
// its value from the builtin global, call() invokes that value with the same global as receiver,
// and text() turns the answer into a string for comparison.
class DescribeLibraryTest : public BuiltinLibraryCoreTest {
 protected:
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  // The global definition named `name` (in whatever namespace declares it).
  Atom global(const char* name) {
    Atom g = top()->builtinGlobal()->toAtom();
    String* n = core_->internStringLatin1(name);
    Namespace* ns = nullptr;
    // The lookup fills ns with the declaring namespace, which the qualified multiname below needs
    // to read the property.
    Binding b = top()->builtinGlobal()->traits()->fetchBindings()->findByName(n, &ns);
    EXPECT_NE(b, 0u) << name;
    // EXPECT_NE only records the failure and runs on, so a missing name has to return here before
    // the read.
    if (!b) return kUndefinedAtom;
    return top()->getProperty(g, Multiname(ns, n), top()->vtableOf(g));
  }
  Atom call(const char* name, std::initializer_list<Atom> args) {
    Atom fn = global(name);
    // Slot 0 holds the receiver, which leaves room for at most three arguments. argc leaves the
    // receiver out: two arguments fill argv[1] and argv[2] and give argc 2.
    Atom argv[4] = {top()->builtinGlobal()->toAtom()};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return static_cast<ScriptObject*>(atomPointer(fn))->call(argc, argv);
  }

};

TEST_F(DescribeLibraryTest, NamesAndFlagsThroughTheGlobal) {
  ClassClosure* rangeError = top()->builtinClass(builtin_classes::kRangeError);
  EXPECT_EQ(text(call("getQualifiedClassName", {rangeError->toAtom()})), "RangeError");
  EXPECT_EQ(text(call("getQualifiedSuperclassName", {rangeError->toAtom()})), "Error");
  EXPECT_EQ(text(call("getQualifiedClassName", {atomFromInt32(3)})), "int");
  // Object has no superclass; text() converts the answer first, so a null compares as "null".
  EXPECT_EQ(text(call("getQualifiedSuperclassName", {top()->objectClass()->toAtom()})), "null");
  EXPECT_EQ(text(global("GLINT10_FLAGS")), "1535");
  // 1535 is 1024 + 511, so it lacks the 512 bit; or-ing the two for describeTypeJSON gives 2047.
  EXPECT_EQ(text(global("USE_ITRAITS")), "512");
  // Error's instance side: its declared variables and the errorID
  // accessor; the builtin library's own metadata is never listed.
  Atom d = call("describeTypeJSON", {top()->builtinClass(builtin_classes::kError)->toAtom(), atomFromInt32(1535 | 512)});
  Atom traits = top()->getPublicProperty(d, "traits");
  Atom variables = top()->getPublicProperty(traits, "variables");
  // Fatal on failure, because the next line casts the atom's pointer unchecked.
  ASSERT_TRUE(atomIsObject(variables));
  auto* vars = static_cast<ScriptObject*>(atomPointer(variables));
  // Also fatal, so elements 0 and 1 are read only when both exist.
  ASSERT_EQ(vars->getLengthProperty(), 2u);
  EXPECT_EQ(text(top()->getPublicProperty(vars->getUintProperty(0), "name")), "message");
  EXPECT_EQ(text(top()->getPublicProperty(vars->getUintProperty(1), "name")), "name");
  auto* accessors = static_cast<ScriptObject*>(atomPointer(top()->getPublicProperty(traits, "accessors")));
  EXPECT_EQ(text(top()->getPublicProperty(accessors->getUintProperty(0), "name")), "errorID");
  // False although a class object was passed, since the instance side is what was described.
  EXPECT_EQ(text(top()->getPublicProperty(d, "isStatic")), "false");
  Atom classMeta = top()->getPublicProperty(traits, "metadata");
  EXPECT_EQ(static_cast<ScriptObject*>(atomPointer(classMeta))->getLengthProperty(), 0u)
      << "native and API records of the builtin library are dropped";
}

}  // namespace
}  // namespace tq
