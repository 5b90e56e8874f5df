// The vector classes' script half in the declared builtin library: the
// index rule over slice, splice, indexOf and lastIndexOf in the five
// families, joining, concatenation and map under their compatibility fixes,
// the prototype functions' conversions and receiver checks, fixed vectors,
// a cyclic join ending in the stack check's 1023, and a differential against
// Node's typed arrays. Dictionary's script half is at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include "vm/library/builtin/node_lines_test_support.h"
#include "vm/builtins/dictionary/dictionary.h"
#include "vm/builtins/json/json.h"
#include "vm/builtins/json/json_class.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/library/builtin/builtin_test_core.h"

namespace tq {
namespace {

// Runs the calls below it with the compatibility flags of a content level
// (0: every fix off; no scope: every fix on).
class CompatLevel {
 public:
  CompatLevel(Collector* c, ScriptCore* core, int32_t level)
      : context_{nullptr, CompatibilityFlags::create(c, level)},
        scope_(core, reinterpret_cast<uintptr_t>(context_) | CallFrameLink::kHostContextBit) {}

 private:
  void* context_[2];
  CallFrameScope scope_;
};

enum Fam { kObj, kInt, kUint, kNum, kFlt };
constexpr uint32_t kElementClass[] = {builtin_classes::kObject, builtin_classes::kInt, builtin_classes::kUint,
                                      builtin_classes::kNumber, builtin_classes::kFloat};
const char* const kFamName[] = {"object", "int", "uint", "Number", "float"};

class VectorScriptTest : public BuiltinLibraryCoreTest {
 protected:
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  Atom s(const char* t) { return core_->internStringLatin1(t)->toAtom(); }
  Atom n(double d) { return atomFromDouble(heap_->c(), d); }
  Atom i(int32_t v) { return atomFromInt32(v); }

  VectorInstanceBase* vec(Fam fam, std::initializer_list<Atom> xs) {
    VectorInstanceBase* v = newVectorOf(top(), fam == kObj ? nullptr : cls(kElementClass[fam]), 0);
    uint32_t k = 0;
    for (Atom x : xs) v->setUintProperty(k++, x);
    return v;
  }
  VectorInstanceBase* ints(Fam fam, std::initializer_list<int32_t> xs) {
    VectorInstanceBase* v = vec(fam, {});
    uint32_t k = 0;
    for (int32_t x : xs) v->setUintProperty(k++, atomFromInt32(x));
    return v;
  }
  // "length:e0,e1,..." of a vector value.
  std::string shown(Atom a) {
    VectorInstanceBase* v = asVector(a);
    if (!v) return "(no vector: " + text(a) + ")";
    std::string out = std::to_string(v->length()) + ":";
    for (uint32_t k = 0; k < v->length(); ++k) out += (k ? "," : "") + text(v->getUintProperty(k));
    return out;
  }

  Namespace* k3() { return dynamic_cast<JSONClass*>(cls(38))->toJSONNamespace(); }
  // The K3 method of the receiver.
  Atom k3call(Atom receiver, const char* name, std::initializer_list<Atom> args) {
    Multiname m(k3(), core_->internStringLatin1(name));
    Atom argv[8] = {receiver};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return top()->callProperty(receiver, m, argc, argv);
  }
  Atom k3call(VectorInstanceBase* v, const char* name, std::initializer_list<Atom> args) {
    return k3call(v->toAtom(), name, args);
  }
  // The K3 method of the receiver as a value (a method closure bound to it).
  Atom k3method(VectorInstanceBase* v, const char* name) {
    Multiname m(k3(), core_->internStringLatin1(name));
    return top()->getProperty(v->toAtom(), m, v->vtable());
  }
  // Callbacks: a recorder's K3 push (records every call's three arguments,
  // answers a length).
  Atom recorder(VectorInstanceBase* rec) { return k3method(rec, "push"); }
  // The prototype function of the family's class, called with a receiver.
  Atom protoCall(Fam fam, const char* name, Atom receiver, std::initializer_list<Atom> args) {
    ClassClosure* c = vectorFamilyOf(top(), 12 + uint32_t(fam));
    Atom fn = top()->getPublicProperty(c->prototype()->toAtom(), name);
    Atom argv[8] = {receiver};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return static_cast<ScriptObject*>(atomPointer(fn))->call(argc, argv);
  }
  Atom protoCall(VectorInstanceBase* v, Fam fam, const char* name, std::initializer_list<Atom> args) {
    return protoCall(fam, name, v->toAtom(), args);
  }
  // "Class #id" of what fn raised, or "".
  std::string raised(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const ScriptException& x) {
      Atom v = x.exception->value();
      return text(top()->getPublicProperty(v, "name")) + " #" + text(top()->getPublicProperty(v, "errorID"));
    }
    return "";
  }
};

// --- the index rule ---------------------------------------------------------------------

// slice, splice, indexOf and lastIndexOf over every family: K3 methods and the
// prototype functions read the same clamped positions.
TEST_F(VectorScriptTest, ClampingTableOverTheFamilies) {
  const double inf = INFINITY, nan = std::nan("");
  struct SliceCase {
    double a, b;
    const char* want;
  } slices[] = {{-2, 2147483647, "2:3,4"}, {3, 1, "0:"},         {nan, 2147483647, "4:1,2,3,4"},
                {-1, 7, "1:4"},            {-10, 2, "2:1,2"},     {2.7, inf, "2:3,4"},
                {-0.5, 5, "1:4"},          {-inf, -inf, "0:"},    {0, -1, "3:1,2,3"}};
  for (Fam fam : {kObj, kInt, kUint, kNum, kFlt}) {
    for (const SliceCase& c : slices) {
      VectorInstanceBase* v = ints(fam, {1, 2, 3, 4});
      // Vector$float's K3 slice takes ints: its bounds are converted first.
      bool intBounds = fam == kFlt;
      if (intBounds && (std::isnan(c.a) || std::isinf(c.a) || std::isinf(c.b) || c.a != std::trunc(c.a)))
        continue;
      EXPECT_EQ(shown(k3call(v, "slice", {n(c.a), n(c.b)})), c.want) << kFamName[fam] << " " << c.a << " " << c.b;
      EXPECT_EQ(shown(protoCall(v, fam, "slice", {n(c.a), n(c.b)})), c.want) << kFamName[fam];
    }
    VectorInstanceBase* v = ints(fam, {1, 2, 3, 4});
    EXPECT_EQ(shown(protoCall(v, fam, "slice", {})), "4:1,2,3,4");
    EXPECT_EQ(shown(protoCall(v, fam, "slice", {kNullObjectAtom, i(2)})), "2:1,2");

    // splice: 1, 2 with the item 9; a negative count counts back from what
    // follows start.
    v = ints(fam, {1, 2, 3, 4});
    EXPECT_EQ(shown(k3call(v, "splice", {i(1), i(2), i(9)})), "2:2,3") << kFamName[fam];
    EXPECT_EQ(shown(v->toAtom()), "3:1,9,4");
    v = ints(fam, {1, 2, 3, 4});
    if (fam != kFlt) {
      EXPECT_EQ(shown(k3call(v, "splice", {i(1), i(-1)})), "2:2,3");
      EXPECT_EQ(shown(v->toAtom()), "2:1,4");
    }
    // Start -1, count -1 on 1, 2, 3: nothing for the Number count, the last
    // element for Vector$float's uint count (4294967295).
    v = ints(fam, {1, 2, 3});
    EXPECT_EQ(shown(k3call(v, "splice", {i(-1), i(-1)})), fam == kFlt ? "1:3" : "0:") << kFamName[fam];
    // The prototype splice takes Numbers in every class.
    v = ints(fam, {1, 2, 3});
    EXPECT_EQ(shown(protoCall(v, fam, "splice", {i(-1), i(-1)})), "0:");
    EXPECT_EQ(raised([&] { protoCall(v, fam, "splice", {i(0)}); }), "ArgumentError #1063");

    // Searching 3, 1, 3.
    v = ints(fam, {3, 1, 3});
    struct Search {
      const char* fn;
      Atom from;
      int want;
    } searches[] = {{"indexOf", i(0), 0},      {"indexOf", i(-1), 2},     {"indexOf", n(-0.5), 2},
                    {"indexOf", i(9), -1},     {"lastIndexOf", i(1), 0},  {"lastIndexOf", i(-1), 2},
                    {"lastIndexOf", i(9), 2},  {"lastIndexOf", i(-9), 0}, {"lastIndexOf", i(0), 0}};
    for (const Search& c : searches) {
      // Vector$float's int start drops -0.5's fraction before the clamp.
      if (fam == kFlt && !atomIsInteger(c.from)) continue;
      EXPECT_EQ(text(k3call(v, c.fn, {i(3), c.from})), std::to_string(c.want)) << kFamName[fam] << c.fn;
      EXPECT_EQ(text(protoCall(v, fam, c.fn, {i(3), c.from})), std::to_string(c.want)) << kFamName[fam] << c.fn;
    }
    EXPECT_EQ(text(k3call(v, "lastIndexOf", {i(3)})), "2");
    EXPECT_EQ(text(protoCall(v, fam, "lastIndexOf", {i(3)})), "2");
    EXPECT_EQ(text(protoCall(v, fam, "lastIndexOf", {i(3), kNullObjectAtom})), "2");
    EXPECT_EQ(text(protoCall(v, fam, "indexOf", {i(1)})), "1");
    EXPECT_EQ(text(k3call(vec(fam, {}), "lastIndexOf", {i(3)})), "-1");
  }
  // The prototype's conversion to the element type: "3" finds 3 in the number
  // families (an object vector compares strictly).
  EXPECT_EQ(text(protoCall(ints(kInt, {3, 1}), kInt, "indexOf", {s("1")})), "1");
  EXPECT_EQ(text(protoCall(ints(kObj, {3, 1}), kObj, "indexOf", {s("1")})), "-1");
  EXPECT_EQ(text(protoCall(ints(kUint, {3, 1}), kUint, "indexOf", {i(-1)})), "-1");
  // NaN equals nothing, 0 equals -0.
  VectorInstanceBase* d = vec(kNum, {n(std::nan("")), n(-0.0)});
  EXPECT_EQ(text(k3call(d, "indexOf", {n(std::nan(""))})), "-1");
  EXPECT_EQ(text(k3call(d, "indexOf", {i(0)})), "1");
  VectorInstanceBase* fl = vec(kFlt, {n(0.1)});
  EXPECT_EQ(text(protoCall(fl, kFlt, "indexOf", {n(0.1)})), "0") << "the searched value is made a float too";
  // undefined becomes null for an object vector.
  VectorInstanceBase* o = vec(kObj, {kNullObjectAtom, s("a")});
  EXPECT_EQ(text(k3call(o, "indexOf", {kUndefinedAtom})), "0");
  EXPECT_EQ(text(protoCall(o, kObj, "indexOf", {kUndefinedAtom})), "0");
}

// --- joining ----------------------------------------------------------------------------

TEST_F(VectorScriptTest, JoinToStringAndToLocaleString) {
  VectorInstanceBase* v = ints(kInt, {1, 2, 3});
  EXPECT_EQ(text(k3call(v, "join", {s("-")})), "1-2-3");
  EXPECT_EQ(text(k3call(v, "join", {kNullObjectAtom})), "1null2null3");
  EXPECT_EQ(text(k3call(v, "join", {})), "1,2,3");
  EXPECT_EQ(text(protoCall(v, kInt, "join", {kNullObjectAtom})), "1,2,3");
  EXPECT_EQ(text(protoCall(v, kInt, "join", {kUndefinedAtom})), "1,2,3");
  EXPECT_EQ(text(protoCall(v, kInt, "join", {i(0)})), "10203");
  EXPECT_EQ(text(k3call(vec(kNum, {n(1.5), i(2)}), "toString", {})), "1.5,2");
  EXPECT_EQ(text(protoCall(vec(kNum, {n(1.5), i(2)}), kNum, "toString", {})), "1.5,2");
  EXPECT_EQ(text(k3call(vec(kInt, {}), "join", {})), "");
  VectorInstanceBase* o = vec(kObj, {kNullObjectAtom, s("a")});
  EXPECT_EQ(text(k3call(o, "join", {})), "null,a");
  // The string's own toLocaleString gives its text, not "[object String]".
  EXPECT_EQ(text(k3call(o, "toLocaleString", {})), ",a");
  EXPECT_EQ(text(protoCall(o, kObj, "toLocaleString", {})), ",a");
  // Null and undefined contribute nothing but are still separated.
  VectorInstanceBase* l = vec(kObj, {kNullObjectAtom, i(2), kUndefinedAtom});
  EXPECT_EQ(text(k3call(l, "toLocaleString", {})), ",2,");
  EXPECT_EQ(text(protoCall(l, kObj, "toLocaleString", {})), ",2,");
  EXPECT_EQ(text(k3call(vec(kUint, {i(-1)}), "toString", {})), "4294967295");
  // The public toString of a vector reaches the prototype's: the + operator
  // and String conversion use it.
  EXPECT_EQ(text(ints(kUint, {7, 8})->toAtom()), "7,8");
}

// An object vector holding itself: the nested joins end in the core's stack
// check (1023), not in an overflow of the machine stack.
TEST_F(VectorScriptTest, CyclicJoinEndsInStackOverflowError) {
  char probe;
  core_->setStackLimit(reinterpret_cast<uintptr_t>(&probe) - 256 * 1024);
  VectorInstanceBase* o = vec(kObj, {i(1)});
  o->setUintProperty(1, o->toAtom());
  EXPECT_EQ(raised([&] { k3call(o, "join", {}); }), "Error #1023");
  EXPECT_EQ(raised([&] { protoCall(o, kObj, "toString", {}); }), "Error #1023");
  // The core works on afterwards.
  EXPECT_EQ(text(k3call(ints(kInt, {4, 5}), "join", {})), "4,5");
}

// --- concat, map and the fixes ------------------------------------------------------------

TEST_F(VectorScriptTest, ConcatAndMapUnderTheirFixes) {
  for (bool fix : {false, true}) {
    std::unique_ptr<CompatLevel> level;
    if (!fix) level = std::make_unique<CompatLevel>(heap_->c(), core_.get(), 0);
    VectorInstanceBase* one = ints(kInt, {1});
    Atom r = k3call(one, "concat", {ints(kInt, {2})->toAtom(), ints(kInt, {3, 4})->toAtom()});
    EXPECT_EQ(shown(r), fix ? "4:1,2,3,4" : "4:1,3,4,2") << fix;
    EXPECT_EQ(shown(protoCall(one, kInt, "concat", {ints(kInt, {2})->toAtom(), ints(kInt, {3})->toAtom()})),
              fix ? "3:1,2,3" : "3:1,3,2");
    EXPECT_EQ(shown(one->toAtom()), "1:1");
    // map: the callbacks run either way; the K3 method answers undefined with
    // the fix off, the prototype function always the new vector.
    VectorInstanceBase* rec = vec(kObj, {});
    VectorInstanceBase* v = ints(kInt, {-1, -2});
    Atom k = k3call(v, "map", {recorder(rec)});
    EXPECT_EQ(fix ? shown(k) : text(k), fix ? "2:3,6" : "undefined") << fix;
    EXPECT_EQ(rec->length(), 6u) << "the callbacks ran";
    EXPECT_EQ(text(rec->getUintProperty(3)) + "/" + text(rec->getUintProperty(4)), "-2/1");
    EXPECT_EQ(rec->getUintProperty(5), v->toAtom());
    EXPECT_EQ(shown(protoCall(v, kInt, "map", {recorder(rec)})), "2:9,12");
  }
  // Arguments must be vectors of the receiver's class; object vectors of other
  // element types pass and are converted.
  VectorInstanceBase* u = ints(kUint, {1});
  EXPECT_EQ(raised([&] { k3call(u, "concat", {ints(kInt, {2})->toAtom()}); }), "TypeError #1034");
  EXPECT_EQ(raised([&] { k3call(u, "concat", {kNullObjectAtom}); }), "TypeError #1009");
  EXPECT_EQ(raised([&] { k3call(u, "concat", {s("x")}); }), "TypeError #1034");
  Atom arrayArg = arrayClassOf(top())->newArray()->toAtom();
  EXPECT_EQ(raised([&] { k3call(u, "concat", {arrayArg}); }), "TypeError #1034");
  Atom strings = vectorClassOf(top())->newVector(cls(builtin_classes::kString), 0)->toAtom();
  asVector(strings)->setUintProperty(0, s("b"));
  EXPECT_EQ(shown(k3call(vec(kObj, {i(1)}), "concat", {strings})), "2:1,b");
}

// --- the prototype functions ------------------------------------------------------------

TEST_F(VectorScriptTest, PrototypeFunctionsCheckAndConvert) {
  VectorInstanceBase* v = vec(kInt, {});
  EXPECT_EQ(text(protoCall(v, kInt, "push", {n(1.7), s("2")})), "2");
  EXPECT_EQ(shown(v->toAtom()), "2:1,2");
  EXPECT_EQ(text(protoCall(v, kInt, "unshift", {s("5"), n(-1.5)})), "4");
  EXPECT_EQ(shown(v->toAtom()), "4:5,-1,1,2");
  EXPECT_EQ(text(protoCall(v, kInt, "pop", {})), "2");
  EXPECT_EQ(text(protoCall(v, kInt, "shift", {})), "5");
  EXPECT_EQ(protoCall(v, kInt, "reverse", {}), v->toAtom());
  EXPECT_EQ(k3call(v, "reverse", {}), v->toAtom());
  EXPECT_EQ(shown(v->toAtom()), "2:-1,1");
  // Receivers: an Array or another family is refused, null dereferences.
  Atom arrayReceiver = arrayClassOf(top())->newArray()->toAtom();
  EXPECT_EQ(raised([&] { protoCall(kInt, "push", arrayReceiver, {i(1)}); }), "TypeError #1034");
  EXPECT_EQ(raised([&] { protoCall(kUint, "join", v->toAtom(), {}); }), "TypeError #1034");
  // A null receiver reaches the function as the global object.
  EXPECT_EQ(raised([&] { protoCall(kInt, "join", kNullObjectAtom, {}); }), "TypeError #1034");
  // A callback that is no Function.
  EXPECT_EQ(raised([&] { protoCall(v, kInt, "every", {s("f")}); }), "TypeError #1034");
  EXPECT_EQ(raised([&] { k3call(v, "some", {s("f")}); }), "TypeError #1034");
  // sort with nothing fails the count check; otherwise the receiver comes back.
  EXPECT_EQ(raised([&] { protoCall(v, kInt, "sort", {}); }), "ArgumentError #1063");
  VectorInstanceBase* w = ints(kNum, {3, 10, 2});
  EXPECT_EQ(k3call(w, "sort", {i(16)}), w->toAtom());
  EXPECT_EQ(shown(w->toAtom()), "3:2,3,10");
  protoCall(w, kNum, "sort", {i(18)});
  EXPECT_EQ(shown(w->toAtom()), "3:10,3,2");
  // The callback methods reach the statics and natives with the receiver
  // and the callback. Only a result of true counts (the recorder answers a
  // length): every stops at the first call, some and filter call for each.
  for (Fam fam : {kObj, kInt, kUint, kNum, kFlt}) {
    VectorInstanceBase* three = ints(fam, {1, 2, 3});
    VectorInstanceBase* calls = vec(kObj, {});
    EXPECT_EQ(k3call(three, "every", {recorder(calls)}), kFalseAtom) << kFamName[fam];
    EXPECT_EQ(protoCall(three, fam, "every", {recorder(calls)}), kFalseAtom);
    EXPECT_EQ(calls->length(), 6u);
    EXPECT_EQ(k3call(three, "some", {recorder(calls)}), kFalseAtom);
    EXPECT_EQ(protoCall(three, fam, "some", {recorder(calls)}), kFalseAtom);
    EXPECT_EQ(calls->length(), 24u);
    EXPECT_EQ(shown(k3call(three, "filter", {recorder(calls)})), "0:");
    EXPECT_EQ(shown(protoCall(three, fam, "filter", {recorder(calls)})), "0:");
    EXPECT_EQ(calls->length(), 42u);
    EXPECT_EQ(text(calls->getUintProperty(39)) + "/" + text(calls->getUintProperty(40)), "3/2");
    EXPECT_EQ(calls->getUintProperty(41), three->toAtom());
  }
  VectorInstanceBase* rec = vec(kObj, {});
  EXPECT_EQ(protoCall(w, kNum, "forEach", {recorder(rec)}), kUndefinedAtom);
  EXPECT_EQ(k3call(w, "forEach", {recorder(rec)}), kUndefinedAtom);
  EXPECT_EQ(rec->length(), 18u);
  EXPECT_EQ(rec->getUintProperty(2), w->toAtom());
  // A for-in over a vector prototype lists none of the nineteen functions.
  for (uint32_t c = 12; c <= 16; ++c)
    EXPECT_EQ(vectorFamilyOf(top(), c)->prototype()->nextNameIndex(0), 0) << c;
}

TEST_F(VectorScriptTest, FixedVectors) {
  for (Fam fam : {kObj, kInt, kUint, kNum, kFlt}) {
    VectorInstanceBase* v = ints(fam, {1, 2, 3});
    v->set_fixed(true);
    EXPECT_EQ(raised([&] { protoCall(v, fam, "push", {i(4)}); }), "RangeError #1126") << kFamName[fam];
    EXPECT_EQ(shown(v->toAtom()), "3:1,2,3");
    EXPECT_EQ(raised([&] { protoCall(v, fam, "unshift", {i(4)}); }), "RangeError #1126");
    EXPECT_EQ(raised([&] { protoCall(v, fam, "pop", {}); }), "RangeError #1126");
    // Results are never fixed; a fixed vector's splice changes its length.
    Atom r = k3call(v, "slice", {});
    EXPECT_FALSE(asVector(r)->isFixed());
    asVector(r)->push(1, &r);
    EXPECT_EQ(asVector(r)->length(), 4u);
    EXPECT_FALSE(asVector(k3call(v, "concat", {}))->isFixed());
    EXPECT_EQ(shown(k3call(v, "splice", {i(0), i(1)})), "1:1");
    EXPECT_EQ(shown(v->toAtom()), "2:2,3");
    EXPECT_TRUE(v->isFixed());
  }
}

// Conversions that run script in the middle of the script half: an
// argument's valueOf (the vector's own K3 pop, bound) shortens the vector
// while push stores, splice inserts and join reads. Every later store or
// read checks the current length: a RangeError, never a stale position.
TEST_F(VectorScriptTest, ConversionsThatShortenTheVector) {
  auto popper = [&](VectorInstanceBase* v) {
    ClassClosure* o = top()->objectClass();
    Atom x = ScriptObject::create(o->instanceVTable(), o->prototype())->toAtom();
    top()->setPublicProperty(x, "valueOf", k3method(v, "pop"));
    top()->setPublicProperty(x, "toString", k3method(v, "pop"));
    return x;
  };
  for (Fam fam : {kInt, kUint, kNum, kFlt}) {
    VectorInstanceBase* v = ints(fam, {1, 2, 3});
    Atom x = popper(v);
    EXPECT_EQ(raised([&] { protoCall(v, fam, "push", {x, x}); }), "RangeError #1125") << kFamName[fam];
    EXPECT_EQ(shown(v->toAtom()), "2:1,2");
    v = ints(fam, {1, 2, 3});
    x = popper(v);
    EXPECT_EQ(shown(k3call(v, "splice", {i(1), i(5), x})), "2:2,3") << kFamName[fam];
    EXPECT_EQ(shown(v->toAtom()), "2:1,3") << "the item converted first, then the delete and insert";
    heap_->c()->collect(true, false);
  }
  VectorInstanceBase* o = vec(kObj, {});
  o->setUintProperty(0, popper(o));
  o->setUintProperty(1, s("x"));
  o->setUintProperty(2, s("y"));
  EXPECT_EQ(raised([&] { k3call(o, "join", {}); }), "RangeError #1125");
  EXPECT_EQ(o->length(), 2u);
}

// --- against Node ---------------------------------------------------------------------


// Seeded indexOf, slice, join and NUMERIC sort on Vector.<int>, <uint> and
// <Number> against Int32Array, Uint32Array and Float64Array, which Node runs
// at test time. Within the rules the two share: integral positions within
// int (no negative fractions, no int start past 2^31), data without ties
// where the order could differ.
TEST_F(VectorScriptTest, AgreesWithNodeTypedArrays) {
  std::mt19937 rng(20261218);
  const Fam fams[] = {kInt, kUint, kNum};
  const char* arrays[] = {"Int32Array", "Uint32Array", "Float64Array"};
  const char* positions[] = {"0", "1", "3", "-1", "-3", "7", "-9", "NaN", "Infinity", "-Infinity", "2.7"};
  auto position = [&] { return std::string(positions[rng() % (sizeof positions / sizeof positions[0])]); };
  struct Op {
    int fam;
    std::vector<double> data;
    std::string method, a, b;
  };
  std::vector<Op> ops;
  std::string script = "function show(v) { return ArrayBuffer.isView(v) ? v.length + ':' + Array.from(v).join() : String(v); }\n";
  for (int k = 0; k < 120; ++k) {
    Op op;
    op.fam = int(rng() % 3);
    uint32_t len = rng() % 7;
    for (uint32_t j = 0; j < len; ++j) {
      double x = double(int32_t(rng() % 2001) - 1000);
      if (op.fam == 2 && rng() % 4 == 0) x += 0.5;
      op.data.push_back(x);
    }
    switch (rng() % 4) {
      case 0: {
        // A value stored there, as the typed array holds it (uint wraps).
        int64_t x = op.data.empty() ? 0 : int64_t(op.data[rng() % op.data.size()]);
        op.method = "indexOf";
        op.a = std::to_string(op.fam == 1 ? int64_t(uint32_t(int32_t(x))) : x);
        op.b = position();
        break;
      }
      case 1: op.method = "slice"; op.a = position(); op.b = position(); break;
      case 2: op.method = "join"; op.a = "'-'"; break;
      case 3: op.method = "sort"; break;
    }
    if (op.method == "indexOf" && (op.b == "Infinity" || op.b == "-Infinity" || op.b == "2.7")) op.b = "1";
    std::string data;
    for (double x : op.data) data += (data.empty() ? "" : ",") + std::to_string(x);
    std::string call = op.method == "sort" ? "a.sort()" : "a." + op.method + "(" + op.a + (op.b.empty() ? "" : ", " + op.b) + ")";
    script += std::string("{ const a = new ") + arrays[op.fam] + "([" + data + "]); const r = " + call +
              "; console.log(show(r) + '|' + show(a)); }\n";
    ops.push_back(op);
  }
  std::vector<std::string> expected = testing::nodeLines(script, "vector");
  if (expected.empty()) GTEST_SKIP() << "node is not available";
  ASSERT_EQ(expected.size(), ops.size());
  auto value = [&](const std::string& t) -> Atom {
    if (t == "NaN") return n(std::nan(""));
    if (t == "Infinity") return n(INFINITY);
    if (t == "-Infinity") return n(-INFINITY);
    if (t.front() == '\'') return s(t.substr(1, t.size() - 2).c_str());
    return n(std::stod(t));
  };
  for (size_t k = 0; k < ops.size(); ++k) {
    const Op& op = ops[k];
    Fam fam = fams[op.fam];
    VectorInstanceBase* v = vec(fam, {});
    for (uint32_t j = 0; j < op.data.size(); ++j) v->setUintProperty(j, n(op.data[j]));
    Atom r;
    if (op.method == "sort")
      r = k3call(v, "sort", {i(16)});
    else if (op.b.empty())
      r = k3call(v, op.method.c_str(), {value(op.a)});
    else
      r = k3call(v, op.method.c_str(), {value(op.a), value(op.b)});
    std::string mine = (asVector(r) ? shown(r) : text(r)) + "|" + shown(v->toAtom());
    EXPECT_EQ(mine, expected[k]) << kFamName[fam] << " " << op.method << "(" << op.a << ", " << op.b << ")";
  }
}

// --- Dictionary -------------------------------------------------------------------------

class DictionaryScriptTest : public VectorScriptTest {
 protected:
  ClassClosure* dictionary() { return cls(DictionaryClass::kClassNumber); }
  Atom make(std::initializer_list<Atom> args) {
    Atom argv[4] = {kNullObjectAtom};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return dictionary()->construct(argc, argv);
  }
  Atom plain() {
    ClassClosure* o = top()->objectClass();
    return ScriptObject::create(o->instanceVTable(), o->prototype())->toAtom();
  }
};

TEST_F(DictionaryScriptTest, DeclaredAtItsNumberWithWeakAndStrongKeys) {
  ASSERT_NE(dictionary(), nullptr);
  EXPECT_NE(dynamic_cast<DictionaryClass*>(dictionary()), nullptr);
  for (Atom weak : {kUndefinedAtom, kFalseAtom, kTrueAtom}) {
    Atom d = weak == kUndefinedAtom ? make({}) : make({weak});
    auto* obj = dynamic_cast<DictionaryObject*>(static_cast<ScriptObject*>(atomPointer(d)));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->tableObject()->holdsKeysWeakly(), weak == kTrueAtom);
    Atom key = plain();
    obj->setAtomProperty(key, s("v"));
    obj->setAtomProperty(s("name"), i(3));
    EXPECT_EQ(text(obj->getAtomProperty(key)), "v");
    EXPECT_EQ(obj->getAtomProperty(plain()), kUndefinedAtom) << "keys compare by identity";
    EXPECT_EQ(text(top()->getPublicProperty(d, "name")), "3");
  }
  // The prototype's toJSON answers the class name whatever the receiver, and
  // a for-in over the prototype lists nothing.
  ScriptObject* proto = dictionary()->prototype();
  Atom toJSON = top()->getPublicProperty(proto->toAtom(), "toJSON");
  Atom argv[2] = {kNullObjectAtom, s("k")};
  EXPECT_EQ(text(static_cast<ScriptObject*>(atomPointer(toJSON))->call(1, argv)), "Dictionary");
  EXPECT_EQ(proto->nextNameIndex(0), 0);
  Atom d = make({});
  top()->setPublicProperty(d, "x", i(1));
  EXPECT_EQ(stringifyJSONText(top(), d), "\"Dictionary\"");
}

// removeAt's index is a uint for Vector.<uint> alone: -1 arrives as
// 4294967295 and is out of range, where the other families count from the end.
TEST_F(VectorScriptTest, UintRemoveAtTakesAnUnsignedIndex) {
  const struct {
    Fam fam;
    Atom index;
    const char* want;  // "removed|what is left" or the error
  } rows[] = {
      {kUint, i(1), "8|2:7,9"},
      {kUint, i(-1), "RangeError #1125|3:7,8,9"},
      {kUint, i(3), "RangeError #1125|3:7,8,9"},
      {kInt, i(-1), "9|2:7,8"},
      {kNum, i(-3), "7|2:8,9"},
  };
  for (const auto& row : rows) {
    VectorInstanceBase* v = ints(row.fam, {7, 8, 9});
    std::string removed;
    std::string err = raised([&] { removed = text(k3call(v, "removeAt", {row.index})); });
    EXPECT_EQ((err.empty() ? removed : err) + "|" + shown(v->toAtom()), row.want) << row.fam << " " << text(row.index);
  }
  try {
    k3call(ints(kUint, {7}), "removeAt", {i(-1)});
    ADD_FAILURE() << "nothing raised";
  } catch (const ScriptException& x) {
    EXPECT_NE(text(top()->getPublicProperty(x.exception->value(), "message")).find("4294967295"), std::string::npos);
  }
}

}  // namespace
}  // namespace tq
