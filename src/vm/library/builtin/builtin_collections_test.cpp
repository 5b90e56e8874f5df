// Array's script half and the vector classes in the declared builtin
// library: Array's constructor, join and the generic prototype functions;
// the vector classes bound at their numbers with vm/builtins/vector's class
// objects, reachable by type application, their natives through the thunks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <span>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>
#include <functional>
#include <string>

#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_natives.h"
#include "vm/builtins/json/json_class.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_natives.h"
#include "vm/library/builtin/node_lines_test_support.h"
#include "vm/core/names/multiname.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"
#include "vm/library/builtin/builtin_test_core.h"
#include "gc/collector/test_support.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace {

class BuiltinVectorTest : public BuiltinLibraryCoreTest {
 protected:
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

};

TEST_F(BuiltinVectorTest, ClassesAndNativesThroughTheLibrary) {
  VectorClass* generic = vectorClassOf(top());
  ASSERT_NE(generic, nullptr);
  Atom intClass = top()->builtinClass(builtin_classes::kInt)->toAtom();
  Atom fam = generic->applyTypeArgs(1, &intClass);
  EXPECT_EQ(fam, vectorFamilyOf(top(), IntVectorClass::kClassNumber)->toAtom());
  // A class prints its instance type's own name, without the package.
  EXPECT_EQ(text(fam), "[class Vector$int]");
  Atom stringClass = top()->builtinClass(builtin_classes::kString)->toAtom();
  EXPECT_EQ(text(generic->applyTypeArgs(1, &stringClass)), "[class Vector.<String>]");
  EXPECT_EQ(text(generic->toAtom()), "[class Vector]");
  EXPECT_EQ(text(top()->builtinClass(57)->toAtom()), "[class ByteArray]");
  EXPECT_EQ(text(top()->builtinClass(builtin_classes::kArray)->toAtom()), "[class Array]");
  // The seam native code uses.
  VectorInstanceBase* v = newVectorOf(top(), top()->builtinClass(builtin_classes::kNumber), 2);
  Atom va = v->toAtom();
  EXPECT_EQ(text(call(va, "push", {atomFromInt32(5), core_->internStringLatin1("1.5")->toAtom()})), "4");
  EXPECT_EQ(text(top()->getPublicProperty(va, "length")), "4");
  EXPECT_EQ(text(call(va, "pop", {})), "1.5");
  // removeAt is a K3 method only (the library's K3 namespace, as JSON keeps it).
  Multiname removeAt(dynamic_cast<JSONClass*>(cls(38))->toJSONNamespace(), core_->internStringLatin1("removeAt"));
  Atom removeArgs[2] = {va, atomFromInt32(-1)};
  EXPECT_EQ(text(top()->callProperty(va, removeAt, 1, removeArgs)), "5");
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

// Join gathers every piece's units before it makes one string: numbers of
// every kind keep their ToString, and 16-bit text (an element or the
// separator) arriving after 8-bit text widens what came before.
TEST_F(BuiltinArrayTest, JoinKeepsEachPiecesTextAcrossWidths) {
  Atom wide = core_->newStringUTF16(u"\u4E2D\u00E9", 2)->toAtom();
  Atom a = make({atomFromInt32(-7), n(2147483648.0), n(-9007199254740991.0), n(0.1), n(-0.0), n(std::nan(""))});
  EXPECT_EQ(text(call(a, "join", {})), "-7,2147483648,-9007199254740991,0.1,0,NaN");
  Atom c = make({n(1e21), kTrueAtom, s("caf\xE9")});
  EXPECT_EQ(text(call(c, "join", {})), "1e+21,true,caf\xC3\xA9");
  Atom b = make({atomFromInt32(1), s("ab"), wide, kNullObjectAtom, atomFromInt32(2)});
  EXPECT_EQ(text(call(b, "join", {})), "1,ab,\xE4\xB8\xAD\xC3\xA9,,2");
  EXPECT_EQ(text(call(make({atomFromInt32(1), atomFromInt32(2), atomFromInt32(3)}), "join", {wide})),
            "1\xE4\xB8\xAD\xC3\xA9" "2\xE4\xB8\xAD\xC3\xA9" "3");
  EXPECT_EQ(text(call(make({wide}), "join", {})), "\xE4\xB8\xAD\xC3\xA9");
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

// The prototype push on Arrays of each form (it appends through the Array's
// own push): the same length and elements the generic steps give.
TEST_F(BuiltinArrayTest, PrototypePushOnArrays) {
  struct Case {
    const char* what;
    std::function<Atom()> build;
    std::initializer_list<Atom> args;
    const char* result;
    const char* shape;
  };
  auto holes = [&] {
    Atom a = make({s("x")});
    top()->setPublicProperty(a, "length", atomFromInt32(3));
    return a;
  };
  auto sparse = [&] {
    Atom a = make({});
    static_cast<ScriptObject*>(atomPointer(a))->setUintProperty(100000, s("far"));
    return a;
  };
  const Case cases[] = {
      {"dense, two values", [&] { return make({s("1")}); }, {s("a"), s("b")}, "3", "3:1,a,b"},
      {"empty, no values", [&] { return make({}); }, {}, "0", "0:"},
      {"holes before the length", holes, {s("z")}, "4", "4:x,,,z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Atom a = c.build();
    EXPECT_EQ(text(proto("push", a, c.args)), c.result);
    EXPECT_EQ(shown(a), c.shape);
  }
  Atom far = sparse();
  EXPECT_EQ(text(proto("push", far, {s("a"), s("b")})), "100003");
  auto* o = static_cast<ScriptObject*>(atomPointer(far));
  EXPECT_EQ(text(o->getUintProperty(100000)) + text(o->getUintProperty(100001)) + text(o->getUintProperty(100002)),
            "farab");
}

// push reads its values from the call's own argument words: every one in
// order, from a short list and from one past the invoker's stack buffer (on
// the collector's scanned temporaries), fresh boxed numbers that only the
// list holds surviving into the Array and a full collection after it.
TEST_F(BuiltinArrayTest, PrototypePushTakesEveryArgumentInOrder) {
  Atom fn = top()->getPublicProperty(arrayClass()->prototype()->toAtom(), "push");
  for (int32_t count : {3, 700}) {
    SCOPED_TRACE(count);
    Atom a = make({s("first")});
    Atom argv[701] = {a};
    for (int32_t k = 1; k <= count; ++k) argv[k] = n(k + 0.5);
    EXPECT_EQ(text(static_cast<ScriptObject*>(atomPointer(fn))->call(count, argv)), std::to_string(count + 1));
    for (int32_t k = 1; k <= count; ++k) argv[k] = kUndefinedAtom;
    Collector::collectorOf(atomPointer(a))->collect();
    auto* o = static_cast<ScriptObject*>(atomPointer(a));
    ASSERT_EQ(o->toArrayObject()->getLength(), uint32_t(count + 1));
    EXPECT_EQ(text(o->getUintProperty(0)), "first");
    for (int32_t k = 1; k <= count; ++k) ASSERT_EQ(atomToNumber(o->getUintProperty(uint32_t(k))), k + 0.5) << k;
  }
}

// Lengths that would pass 4294967295 through the script-level entry points
// (the prototype functions, on an Array and on a plain object with a
// length): RangeError 1005 and the receiver unchanged, where a wrapped
// length once emptied the array.
TEST_F(BuiltinArrayTest, LengthPastTheLargestRaisesAndKeepsTheElements) {
  auto sparse = [&](bool array) {
    Atom a = array ? make({}) : plain();
    auto* o = static_cast<ScriptObject*>(atomPointer(a));
    o->setUintProperty(0, s("x"));
    o->setUintProperty(7, s("y"));
    top()->setPublicProperty(a, "length", n(4294967295.0));
    return a;
  };
  struct Case {
    const char* name;
    std::initializer_list<Atom> args;
  };
  const Case cases[] = {{"push", {s("z")}}, {"unshift", {s("z")}}, {"splice", {atomFromInt32(1), atomFromInt32(0), s("z")}}};
  for (bool array : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (array ? " on an Array" : " on an object"));
      Atom a = sparse(array);
      EXPECT_EQ(raised([&] { proto(c.name, a, c.args); }).substr(0, 12), "Error #1005:");
      auto* o = static_cast<ScriptObject*>(atomPointer(a));
      EXPECT_EQ(text(top()->getPublicProperty(a, "length")), "4294967295");
      EXPECT_EQ(text(o->getUintProperty(0)) + text(o->getUintProperty(7)), "xy");
      EXPECT_FALSE(o->hasUintProperty(1) || o->hasUintProperty(8));
    }
  }
  // One below the largest: the Array's unshift moves its two stored
  // elements at once.
  Atom a = sparse(true);
  top()->setPublicProperty(a, "length", n(4294967294.0));
  EXPECT_EQ(text(proto("unshift", a, {s("z")})), "4294967295");
  auto* o = static_cast<ScriptObject*>(atomPointer(a));
  EXPECT_EQ(text(o->getUintProperty(0)) + text(o->getUintProperty(1)) + text(o->getUintProperty(8)), "zxy");
  EXPECT_FALSE(o->hasUintProperty(7));
}

// Array's private statics as the thunks reach them: the class object as
// receiver, the object worked on first; each answers what the K3 method
// forwarding to it answers, on an Array and on a plain object alike, and an
// argument list that is no Array raises 1034.
TEST_F(BuiltinArrayTest, PrivateStaticsForwardedTo) {
  ScriptObject* c = arrayClass();
  auto v = [](Atom a) { return pc::Value::fromWord(a); };
  auto list = [&](std::initializer_list<Atom> xs) {
    return arrayClassOf(top())->newArrayFromValues(xs.begin(), uint32_t(xs.size()))->toAtom();
  };
  auto word = [](pc::Value x) { return x.word(); };
  Atom a = make({atomFromInt32(3), atomFromInt32(1), atomFromInt32(2)});
  EXPECT_EQ(shown(word(arrayStaticSliceNative(c, v(a), 1, 3))), "2:1,2");
  EXPECT_EQ(shown(word(arrayStaticConcatNative(c, v(a), v(list({atomFromInt32(9)}))))), "4:3,1,2,9");
  EXPECT_EQ(arrayStaticIndexOfNative(c, v(a), v(atomFromInt32(2)), 0), 2);
  EXPECT_EQ(arrayStaticLastIndexOfNative(c, v(a), v(atomFromInt32(3)), 0), 0);
  EXPECT_EQ(arrayStaticIndexOfNative(c, v(a), v(atomFromInt32(7)), 0), -1);
  Atom sorted = word(arrayStaticSortNative(c, v(a), v(list({atomFromInt32(16)}))));
  EXPECT_EQ(sorted, a);
  EXPECT_EQ(shown(a), "3:1,2,3");
  EXPECT_EQ(arrayStaticUnshiftNative(c, v(a), v(list({atomFromInt32(0)}))), 4u);
  EXPECT_EQ(shown(word(arrayStaticSpliceNative(c, v(a), v(list({atomFromInt32(1), atomFromInt32(2)}))))), "2:1,2");
  EXPECT_EQ(text(word(arrayStaticShiftNative(c, v(a)))), "0");
  EXPECT_EQ(text(word(arrayStaticPopNative(c, v(a)))), "3");
  EXPECT_EQ(shown(word(arrayStaticReverseNative(c, v(make({s("x"), s("y")}))))), "2:y,x");
  // The callback statics; a plain object with a length works as with the
  // prototype functions.
  // String.prototype.concat takes the three callback arguments and gives a
  // String, which is not true: every and some answer false, filter keeps
  // nothing, as the prototype functions over the same natives answer.
  Atom fn = top()->getPublicProperty(top()->builtinClass(builtin_classes::kString)->prototype()->toAtom(), "concat");
  Atom o = plain();
  top()->setPublicProperty(o, "length", atomFromInt32(2));
  static_cast<ScriptObject*>(atomPointer(o))->setUintProperty(0, s("p"));
  static_cast<ScriptObject*>(atomPointer(o))->setUintProperty(1, s("q"));
  EXPECT_FALSE(arrayStaticEveryNative(c, v(o), v(fn), pc::Value::null()));
  EXPECT_EQ(proto("every", o, {fn}), kFalseAtom);
  EXPECT_FALSE(arrayStaticSomeNative(c, v(o), v(fn), pc::Value::null()));
  EXPECT_EQ(shown(word(arrayStaticMapNative(c, v(o), v(fn), pc::Value::null()))).substr(0, 2), "2:");
  EXPECT_EQ(shown(word(arrayStaticFilterNative(c, v(o), v(fn), pc::Value::null()))), "0:");
  arrayStaticForEachNative(c, v(o), v(fn), pc::Value::null());
  Atom sortOn = word(arrayStaticSortOnNative(c, v(make({})), v(s("x")), v(atomFromInt32(0))));
  EXPECT_EQ(shown(sortOn), "0:");
  for (auto bad : {pc::Value::null(), v(atomFromInt32(3)), v(o)})
    EXPECT_EQ(raised([&] { arrayStaticConcatNative(c, v(a), bad); }).substr(0, 12), "Error #1034:");
}

// The vector families' private natives: the class objects' statics over
// the vector given first, the instance natives a new vector of the
// receiver's class; a class object or receiver of another kind raises 1034.
TEST_F(BuiltinVectorTest, PrivateNativesForwardedTo) {
  auto v = [](Atom a) { return pc::Value::fromWord(a); };
  VectorFamilyClass* ints = vectorFamilyOf(top(), IntVectorClass::kClassNumber);
  VectorInstanceBase* x = ints->createVector(0);
  Atom xa = x->toAtom();
  for (int32_t i : {4, 1, 3}) x->setUintProperty(x->getLengthProperty(), atomFromInt32(i));
  EXPECT_EQ(text(call(xa, "join", {})), "4,1,3");
  Atom fn = top()->getPublicProperty(top()->builtinClass(builtin_classes::kString)->prototype()->toAtom(), "concat");
  EXPECT_FALSE(vectorEveryNative(ints, v(xa), v(fn), pc::Value::null()));
  EXPECT_EQ(call(xa, "every", {fn}), kFalseAtom);
  EXPECT_FALSE(vectorSomeNative(ints, v(xa), v(fn), pc::Value::null()));
  vectorForEachNative(ints, v(xa), v(fn), pc::Value::null());
  Atom argv[1] = {atomFromInt32(16)};
  ArrayObject* numeric = arrayClassOf(top())->newArrayFromValues(argv, 1);
  EXPECT_EQ(vectorSortNative(ints, v(xa), pc::Value::ofObject(numeric)).word(), xa);
  EXPECT_EQ(text(call(xa, "join", {})), "1,3,4");
  EXPECT_EQ(raised([&] { vectorSortNative(ints, v(xa), v(atomFromInt32(16))); }).substr(0, 12), "Error #1034:");
  EXPECT_EQ(raised([&] { vectorEveryNative(top()->objectClass(), v(xa), v(fn), pc::Value::null()); }).substr(0, 12),
            "Error #1034:");
  // newThisType, _filter and _map: new vectors of the receiver's class.
  pc::Value fresh = vectorNewThisTypeNative(x);
  ASSERT_TRUE(fresh.isObject());
  EXPECT_EQ(static_cast<ScriptObject*>(fresh.object())->vtable(), x->vtable());
  EXPECT_EQ(text(top()->getPublicProperty(fresh.word(), "length")), "0");
  pc::Value filtered = vectorFilterNative(x, v(fn), pc::Value::null());
  EXPECT_EQ(static_cast<ScriptObject*>(filtered.object())->vtable(), x->vtable());
  EXPECT_EQ(text(top()->getPublicProperty(filtered.word(), "length")), "0");
  pc::Value mapped = vectorMapNative(x, v(fn), pc::Value::null());
  EXPECT_EQ(static_cast<ScriptObject*>(mapped.object())->vtable(), x->vtable());
  EXPECT_EQ(text(top()->getPublicProperty(mapped.word(), "length")), "3");
  EXPECT_EQ(raised([&] { vectorNewThisTypeNative(top()->objectClass()); }).substr(0, 12), "Error #1034:");
}

// --- against Node -------------------------------------------------------------------


// Seeded operations on small arrays of integers, run here and by Node,
// which computes the expectations at test time. Arguments are integers,
// NaN, the infinities and out-of-range values, within the rules the two
// share (no negative fractions; indexOf and lastIndexOf starts within int;
// no infinite splice count, which the natives take through ToUint32).
TEST_F(BuiltinArrayTest, AgreesWithNode) {
  std::mt19937 rng(20261218);
  auto pick = [&](std::initializer_list<const char*> xs) { return *(xs.begin() + rng() % xs.size()); };
  const char* positions[] = {"0", "1", "2", "3", "-1", "-2", "7", "-9", "NaN", "Infinity", "-Infinity",
                             "4294967296", "2.7", "undefined"};
  auto position = [&] { return std::string(positions[rng() % (sizeof positions / sizeof positions[0])]); };
  struct Op {
    std::string js;  // the expression over a, printed as "result|array"
  };
  std::vector<std::string> ops;
  // Each draw is a statement of its own: the operands of + are evaluated in
  // no set order, so two draws in one expression made other operations
  // under another compiler.
  for (int k = 0; k < 150; ++k) {
    std::string o;
    switch (rng() % 9) {
      case 0: {
        const std::string from = position();
        std::string to = position();
        // An end given as undefined is NaN here, so the slice is empty
        // (checked below); Node takes it as the length.
        if (to == "undefined") to = "NaN";
        o = "a.slice(" + from + ", " + to + ")";
        break;
      }
      case 1: {
        const std::string from = position();
        o = "a.splice(" + from + ", " + pick({"0", "1", "2", "5", "NaN"}) + ", 8, 9)";
        break;
      }
      case 2: o = "a.splice(" + position() + ")"; break;
      case 3: {
        const std::string what = pick({"1", "2", "3", "4"});
        o = "a.indexOf(" + what + ", " + pick({"0", "1", "-1", "-3", "9", "NaN"}) + ")";
        break;
      }
      case 4: {
        const std::string what = pick({"1", "2", "3", "4"});
        o = "a.lastIndexOf(" + what + ", " + pick({"0", "1", "-1", "-3", "9", "2147483647"}) + ")";
        break;
      }
      case 5: o = "a.join(" + std::string(pick({"", "'-'", "null", "undefined"})) + ")"; break;
      case 6: o = "a.concat([5, 6], 7)"; break;
      case 7: o = "a.reverse()"; break;
      case 8: o = std::string("a.") + pick({"every", "some", "filter", "map"}) + "(function (x) { return x > 1; })"; break;
    }
    ops.push_back(o);
  }
  // Node's side.
  std::string script =
      "function show(v) { return Array.isArray(v) ? v.length + ':' + v.join() : String(v); }\n";
  for (const std::string& o : ops)
    script += "{ const a = [1, 2, 3, 4, 2, 1]; const r = " + o + "; console.log(show(r) + '|' + show(a)); }\n";
  std::vector<std::string> expected = testing::nodeLines(script, "collections");
  if (expected.empty()) GTEST_SKIP() << "node is not available";
  ASSERT_EQ(expected.size(), ops.size());
  // Ours: the same operations through the library's Array.
  auto value = [&](const std::string& t) -> Atom {
    if (t == "undefined") return kUndefinedAtom;
    if (t == "null") return kNullObjectAtom;
    if (t.front() == '\'') return s(t.substr(1, t.size() - 2).c_str());
    if (t == "NaN") return n(std::nan(""));
    if (t == "Infinity") return n(INFINITY);
    if (t == "-Infinity") return n(-INFINITY);
    return n(std::stod(t));
  };
  FunctionObject* greater = nullptr;
  (void)greater;
  auto show = [&](Atom v) -> std::string {
    if (atomIsObject(v) && static_cast<ScriptObject*>(atomPointer(v))->toArrayObject()) return shown(v);
    return text(v);
  };
  for (size_t k = 0; k < ops.size(); ++k) {
    const std::string& o = ops[k];
    Atom a = make({atomFromInt32(1), atomFromInt32(2), atomFromInt32(3), atomFromInt32(4), atomFromInt32(2),
                   atomFromInt32(1)});
    std::string method = o.substr(2, o.find('(') - 2);
    std::string inner = o.substr(o.find('(') + 1, o.rfind(')') - o.find('(') - 1);
    RootedAtoms args;
    if (method == "concat") {
      args = {make({atomFromInt32(5), atomFromInt32(6)}), atomFromInt32(7)};
    } else if (method == "every" || method == "some" || method == "filter" || method == "map") {
      continue;  // callbacks: covered by the natives' own tests
    } else if (!inner.empty()) {
      size_t start = 0;
      while (start <= inner.size()) {
        size_t comma = inner.find(", ", start);
        std::string part = inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        args.push_back(value(part));
        if (comma == std::string::npos) break;
        start = comma + 2;
      }
    }
    Atom r = kUndefinedAtom;
    std::string err = raised([&] {
      Atom fn = top()->getPublicProperty(a, method.c_str());
      Atom argv[8] = {a};
      for (size_t j = 0; j < args.size(); ++j) argv[j + 1] = args[j];
      r = static_cast<ScriptObject*>(atomPointer(fn))->call(int32_t(args.size()), argv);
    });
    ASSERT_EQ(err, "(nothing raised)") << o;
    EXPECT_EQ(show(r) + "|" + show(a), expected[k]) << o;
  }
  // Where this language and Node part: an end given as undefined converts
  // to NaN, which counts as 0.
  Atom a = make({atomFromInt32(1), atomFromInt32(2), atomFromInt32(3), atomFromInt32(4)});
  Atom argv[3] = {a, n(3), kUndefinedAtom};
  Atom slice = top()->getPublicProperty(a, "slice");
  EXPECT_EQ(shown(static_cast<ScriptObject*>(atomPointer(slice))->call(2, argv)), shown(make({})));
}

// Stores into Vector.<int>, Vector.<uint> and Vector.<Number> convert as
// Int32Array, Uint32Array and Float64Array do.
TEST_F(BuiltinVectorTest, StoresAgreeWithTypedArrays) {
  const char* values[] = {"3e9", "-1.5", "2.5", "NaN", "Infinity", "-Infinity", "4294967296", "-0", "1e20",
                          "'12'", "'abc'", "true", "null", "undefined", "-2147483649", "0.1"};
  const char* arrays[] = {"Int32Array", "Uint32Array", "Float64Array"};
  const uint32_t classes[] = {builtin_classes::kInt, builtin_classes::kUint, builtin_classes::kNumber};
  std::string script;
  for (const char* t : arrays)
    for (const char* v : values) script += std::string("{ const a = new ") + t + "(1); a[0] = " + v + "; console.log(String(a[0])); }\n";
  std::vector<std::string> expected = testing::nodeLines(script, "collections");
  if (expected.empty()) GTEST_SKIP() << "node is not available";
  size_t line = 0;
  for (uint32_t c : classes) {
    for (const char* v : values) {
      std::string t = v;
      Atom a = t == "undefined" ? kUndefinedAtom
               : t == "null"    ? kNullObjectAtom
               : t == "true"    ? kTrueAtom
               : t.front() == '\'' ? core_->internStringLatin1(t.substr(1, t.size() - 2).c_str())->toAtom()
                                  : atomFromDouble(heap_->c(), t == "NaN" ? std::nan("") : std::stod(t));
      VectorInstanceBase* vec = newVectorOf(top(), top()->builtinClass(c), 1);
      vec->setUintProperty(0, a);
      EXPECT_EQ(text(vec->getUintProperty(0)), expected[line++]) << "class " << c << " value " << v;
    }
  }
}

}  // namespace
}  // namespace tq
