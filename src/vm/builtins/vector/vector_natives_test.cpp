// The vector natives: fixed-length rules, the edge cases over the families,
// conversions (valueOf) that shorten, grow or fix the receiver in the middle
// of push, unshift and splice, and type application.
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vm/builtins/vector/test_support.h"
#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/model/method_env.h"
#include "vm/exec/reader/abc_reader.h"
#include "gc/collector/test_support.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace {

using testing::VectorTest;

using namespace testing::vector_families;

// Runs each length-changing method on a fixed 7,8 and on a fixed empty vector, in all five
// families. Each must raise 1126 and leave the elements as they were.
TEST_F(VectorTest, FixedVectorsKeepTheirLength) {
  for (uint32_t fam : kFamilies) {
    SCOPED_TRACE(fam);
    struct Op {
      const char* what;
      std::function<void(VectorInstanceBase*)> run;
    };
    // Declared outside the table because the lambdas capture it by reference and pass its address.
    Atom one = i(1);
    const Op ops[] = {
        {"push", [&](VectorInstanceBase* v) { v->push(1, &one); }},
        {"push nothing", [&](VectorInstanceBase* v) { v->push(0, nullptr); }},
        {"unshift", [&](VectorInstanceBase* v) { v->unshift(1, &one); }},
        {"pop", [&](VectorInstanceBase* v) { v->pop(); }},
        {"shift", [&](VectorInstanceBase* v) { v->shift(); }},
        {"insertAt", [&](VectorInstanceBase* v) { v->insertAt(0, one); }},
        {"removeAt", [&](VectorInstanceBase* v) { v->removeAt(0); }},
        {"set length", [&](VectorInstanceBase* v) { v->set_length(2); }},
        {"set same length", [&](VectorInstanceBase* v) { v->set_length(v->length()); }},
    };
    for (const Op& op : ops) {
      // A fresh vector for each operation keeps a wrong change in one from disturbing the next.
      VectorInstanceBase* v = vec(fam, {i(7), i(8)}, true);
      EXPECT_EQ(err([&] { op.run(v); }), "1126 RangeError") << op.what;
      EXPECT_EQ(items(v), fam == kObj ? "7,8" : "7,8") << op.what;
      // Even when it would change nothing: pop of an empty fixed vector.
      VectorInstanceBase* empty = vec(fam, {}, true);
      // On an empty vector this entry would be set_length(0), so it is checked on the two-element
      // vector only.
      if (std::string(op.what) != "set same length") {
        EXPECT_EQ(err([&] { op.run(empty); }), "1126 RangeError") << op.what;
      }
    }
    VectorInstanceBase* v = vec(fam, {i(7), i(8)}, true);
    // Index 2 is one past the end. A write there is an index error, 1125, and not the 1126 of the
    // methods that change the length.
    EXPECT_EQ(err([&] { v->setUintProperty(2, i(1)); }), "1125 RangeError");
    // Results are never fixed; splice is not checked (a fixed vector's
    // splice changes its length).
    EXPECT_FALSE(v->_map(nullptr, kNullObjectAtom)->isFixed());
    EXPECT_FALSE(v->_filter(nullptr, kNullObjectAtom)->isFixed());
    // Deletes one element at index 0 and inserts none, so 7,8 becomes 8.
    v->_spliceHelper(0, 0, 1, kNullObjectAtom, 0);
    EXPECT_EQ(items(v), "8");
    // Clearing the flag lets the length change again.
    v->set_fixed(false);
    // One element was left by the splice, so the new length is 2.
    EXPECT_EQ(v->push(1, &one), 2u);
  }
}

TEST_F(VectorTest, NativeEdgeCases) {
  // The first two callbacks tell a true result from a merely truthy one: filter keeps an element
  // for true but not for the integer 1.
  FunctionObject* one = function([](MethodEnv*, int32_t, Atom*) { return atomFromInt32(1); });
  FunctionObject* yes = function([](MethodEnv*, int32_t, Atom*) { return kTrueAtom; });
  // argv[0] is the receiver, so the element is argv[1]. The lambda captures nothing and therefore
  // finds the collector through its environment.
  FunctionObject* twice = function([](MethodEnv* env, int32_t, Atom* argv) {
    return atomFromDouble(Collector::collectorOf(env), atomToNumber(argv[1]) * 2);
  });
  struct Case {
    const char* what;
    uint32_t family;
    std::function<std::string(VectorInstanceBase*)> run;
    const char* expected;  // result "|" elements after
  } const cases[] = {
      {"removeAt -1 removes the last", kInt,
       [&](VectorInstanceBase* v) { return text(v->removeAt(-1)); }, "3|1,2"},
      {"removeAt -9 clamps to 0", kInt, [&](VectorInstanceBase* v) { return text(v->removeAt(-9)); },
       "1|2,3"},
      {"removeAt past the end", kInt,
       [&](VectorInstanceBase* v) { return raisedMessage([&] { v->removeAt(5); }); },
       "Error #1125: The index 5 is out of range 3.|1,2,3"},
      {"insertAt past the end appends", kDbl,
       [&](VectorInstanceBase* v) { v->insertAt(10, i(9)); return std::string("-"); }, "-|1,2,3,9"},
      {"insertAt -1 goes before the last", kUint,
       [&](VectorInstanceBase* v) { v->insertAt(-1, i(9)); return std::string("-"); }, "-|1,2,9,3"},
      {"unshift keeps argument order", kObj,
       [&](VectorInstanceBase* v) {
         // The two values go in as a block, giving 8,9 in front and not 9,8. The result is the new
         // length, 3 + 2 = 5.
         Atom a[2] = {i(8), i(9)};
         return std::to_string(v->unshift(2, a));
       },
       "5|8,9,1,2,3"},
      {"pop of an empty Number vector is 0", kDbl,
       [&](VectorInstanceBase* v) { v->set_length(0); return text(v->pop()); }, "0|"},
      {"pop of an empty object vector is undefined", kObj,
       [&](VectorInstanceBase* v) { v->set_length(0); return text(v->pop()); }, "undefined|"},
      {"shift", kFlt, [&](VectorInstanceBase* v) { return text(v->shift()); }, "1|2,3"},
      {"filter keeps nothing for 1", kInt,
       [&](VectorInstanceBase* v) { return items(v->_filter(one, kNullObjectAtom)); }, "|1,2,3"},
      {"filter keeps all for true", kInt,
       [&](VectorInstanceBase* v) { return items(v->_filter(yes, kNullObjectAtom)); },
       "1,2,3|1,2,3"},
      {"map converts its results", kInt,
       [&](VectorInstanceBase* v) { return items(v->_map(twice, kNullObjectAtom)); }, "2,4,6|1,2,3"},
      {"map with no callback gives zeros", kDbl,
       [&](VectorInstanceBase* v) { return items(v->_map(nullptr, kNullObjectAtom)); },
       "0,0,0|1,2,3"},
      {"includes 1.5 in an int vector", kInt,
       [&](VectorInstanceBase* v) { return std::to_string(v->includes(num(1.5))); }, "0|1,2,3"},
      {"includes never finds NaN", kDbl,
       [&](VectorInstanceBase* v) {
         // NaN really is stored, as the expected elements show, but includes compares by equality
         // and NaN equals nothing, itself included.
         v->setUintProperty(0, num(NAN));
         return std::to_string(v->includes(num(NAN)));
       },
       "0|NaN,2,3"},
      {"includes: -0 equals 0", kFlt,
       [&](VectorInstanceBase* v) {
         // The search value is -0 and the element 0; equality ignores the sign of zero.
         v->setUintProperty(0, i(0));
         return std::to_string(v->includes(num(-0.0)));
       },
       "1|0,2,3"},
      {"includes is strict for objects", kObj,
       [&](VectorInstanceBase* v) { return std::to_string(v->includes(str("1"))); }, "0|1,2,3"},
      {"reverse", kUint, [&](VectorInstanceBase* v) { v->_reverse(); return std::string("-"); },
       "-|3,2,1"},
      {"set length grows with zeros", kObj,
       [&](VectorInstanceBase* v) { v->set_length(5); return std::string("-"); },
       "-|1,2,3,null,null"},
      {"splice from a vector of the same class", kInt,
       [&](VectorInstanceBase* v) {
         // Offset 1 skips the 7, so 8 and 9 are taken. They replace the one element deleted at
         // index 1: 1,2,3 becomes 1,8,9,3.
         VectorInstanceBase* src = vec(kInt, {i(7), i(8), i(9)});
         v->_spliceHelper(1, 2, 1, src->toAtom(), 1);
         return std::string("-");
       },
       "-|1,8,9,3"},
      {"splice from an Array converts", kUint,
       [&](VectorInstanceBase* v) {
         // Insertion point 3 is the end and nothing is deleted, so both values are appended. As
         // uint, -1 becomes 4294967295, and the string "5" becomes 5.
         v->_spliceHelper(3, 2, 0, arr({num(-1), str("5")})->toAtom(), 0);
         return std::string("-");
       },
       "-|1,2,3,4294967295,5"},
      {"splice deletes past the end only to it", kDbl,
       [&](VectorInstanceBase* v) { v->_spliceHelper(2, 0, 99, kNullObjectAtom, 0); return std::string("-"); },
       "-|1,2"},
      {"isEmpty", kFlt, [&](VectorInstanceBase* v) { return std::to_string(v->isEmpty()); },
       "0|1,2,3"},
      {"newThisType", kUint,
       [&](VectorInstanceBase* v) {
         // The result joins two answers: "1" for the same class and "0" for the length, which
         // reads "10".
         VectorInstanceBase* n = v->newThisType();
         return std::to_string(n->vectorClass() == v->vectorClass()) + std::to_string(n->length());
       },
       "10|1,2,3"},
  };
  for (const Case& k : cases) {
    VectorInstanceBase* v = vec(k.family, {i(1), i(2), i(3)});
    // The operation has to run before items is called, so that the part after the bar shows its
    // effect. For removeAt(-1) on 1,2,3 that gives "3|1,2".
    std::string r = k.run(v);
    EXPECT_EQ(r + "|" + items(v), k.expected) << k.what;
  }
}

TEST_F(VectorTest, NamesAndEnumeration) {
  VectorInstanceBase* v = vec(kInt, {i(4), i(5)});
  // A string that spells an index reaches the same element as the integer.
  EXPECT_EQ(v->getAtomProperty(str("1")), v->getAtomProperty(i(1)));
  EXPECT_TRUE(v->hasAtomProperty(str("1")));
  EXPECT_FALSE(v->hasAtomProperty(str("-1")));
  EXPECT_FALSE(v->hasAtomProperty(str("1.5")));
  // The length is still 2 here, so index 2 is absent. The push below makes it exist for the "02"
  // check.
  EXPECT_FALSE(v->hasAtomProperty(str("2")));
  // "02" is index 2 by way of the Number.
  v->push(1, RootedAtoms{i(6)}.data());
  EXPECT_EQ(text(v->getAtomProperty(str("02"))), "6");
  // Both errors are tested before the prototype gets an x, since a read succeeds after that.
  // Reading an unknown name and writing one raise different errors.
  EXPECT_EQ(err([&] { v->getAtomProperty(str("x")); }), "1069 ReferenceError");
  EXPECT_EQ(err([&] { v->setAtomProperty(str("x"), i(1)); }), "1056 ReferenceError");
  // A name the prototype chain has reads through it.
  family(kInt)->prototype()->setAtomProperty(str("x"), i(42));
  EXPECT_EQ(text(v->getAtomProperty(str("x"))), "42");
  // for-in visits the indexes, for-each the elements.
  std::string names, values;
  // Zero both starts and ends the walk, so the cursor cannot be the element index itself: the
  // first step returns a non-zero cursor whose name is still 0.
  for (int32_t k = v->nextNameIndex(0); k; k = v->nextNameIndex(k)) {
    names += text(v->nextName(k)) + ";";
    values += text(v->nextValue(k)) + ";";
  }
  EXPECT_EQ(names, "0;1;2;");
  EXPECT_EQ(values, "4;5;6;");
}

// --- conversions that change the receiver -------------------------------------------

// A value whose valueOf runs `hook` on the vector under test, then gives 9.
class HostileVectorTest : public VectorTest {
 protected:
  // Replaces the base set-up instead of calling it, because the world must be built with this
  // configuration and with freed memory poisoned. The collector pointer can be taken only once the
  // world exists.
  void SetUp() override {
    CollectorConfig config;
    config.initialPages = 64;
    config.oneMillisecondSlices = true;
    setUpVectors(config, /*poisonFrees=*/true);
    collector_ = c();
  }
  // The root has to go before the base class collects and takes the world down, because it is held
  // in that world's collector.
  void TearDown() override {
    prototype_.reset();
    VectorTest::TearDown();
  }
  // The valueOf callback captures nothing, so it reaches the vector, the collector and the chosen
  // action through statics. Only one vector can be the target at a time.
  static inline VectorInstanceBase* target_ = nullptr;
  static inline Collector* collector_ = nullptr;
  static inline int hook_ = 0;
  enum Hook { kShorten = 1, kGrow, kFix };
  Atom hostile() {
    // The function and the prototype are made on the first call and reused; later calls only add
    // an object.
    if (!valueOf_) {
      valueOf_ = function([](MethodEnv*, int32_t, Atom*) {
        // With hook_ at 0 no case matches, so valueOf just collects and gives 9.
        switch (hook_) {
          case kShorten:
            target_->set_length(0);
            break;
          case kGrow:
            // Each run appends 100 to 299, taking a vector of three elements to 203 and forcing
            // its storage to grow in the middle of the operation.
            for (int k = 0; k < 200; ++k) target_->appendValue(atomFromInt32(100 + k));
            break;
          case kFix:
            target_->set_fixed(true);
            break;
        }
        // A full collection inside the conversion exposes a caller that still holds element
        // storage from before the change.
        collector_->collect(true, false);
        return atomFromInt32(9);
      });
      // Only the prototype is rooted. The function stays reachable as its valueOf property, so the
      // plain pointer remains valid between calls.
      prototype_ = std::make_unique<testing::RcRoot<ScriptObject>>(
          c(), ScriptObject::create(top()->objectClass()->instanceVTable(),
                                    top()->objectClass()->prototype()));
      prototype_->get()->setAtomProperty(str("valueOf"), valueOf_->toAtom());
    }
    // The object has no valueOf of its own and inherits the one on the prototype, so two values
    // can share a single function.
    ScriptObject* x = ScriptObject::create(top()->objectClass()->instanceVTable(), prototype_->get());
    return x->toAtom();
  }
  // The first and the last five elements.
  std::string ends(VectorInstanceBase* v) {
    std::string head, tail;
    uint32_t n = v->length();
    for (uint32_t k = 0; k < 5 && k < n; ++k) head += (k ? "," : "") + text(v->elementAtom(k));
    // The test on n keeps n - 5 from wrapping for short vectors. With fewer than five elements
    // both halves show the whole vector.
    for (uint32_t k = n >= 5 ? n - 5 : 0; k < n; ++k) tail += (tail.empty() ? "" : ",") + text(v->elementAtom(k));
    return head + "|" + tail;
  }
  FunctionObject* valueOf_ = nullptr;
  std::unique_ptr<testing::RcRoot<ScriptObject>> prototype_;
};

TEST_F(HostileVectorTest, ValueOfChangesTheVectorDuringInsertion) {
  // The "9,9" expected after shortening shows that both values are converted before either is
  // stored. Were push to store the first 9 and then convert the second, the hook would empty the
  // vector again and leave a single 9.
  struct Op {
    const char* what;
    std::function<void(VectorInstanceBase*, Atom*)> run;  // two values
    const char* shortened;                                 // elements after
    // The hook appends its 200 elements each time a value is converted, so the total length
    // depends on the number of conversions. Comparing just the two ends keeps the expectation
    // independent of that.
    const char* grown;                                     // first and last five after
  } const ops[] = {
      {"push", [](VectorInstanceBase* v, Atom* a) { v->push(2, a); }, "9,9", "1,2,3,100,101|297,298,299,9,9"},
      {"unshift", [](VectorInstanceBase* v, Atom* a) { v->unshift(2, a); }, "9,9", "9,9,1,2,3|295,296,297,298,299"},
      {"splice", [this](VectorInstanceBase* v, Atom* a) {
         // The helper reads its values from an array-like object, so the two atoms are wrapped in
         // an Array first. Inserting two at index 1 and deleting one turns 1,2,3 into 1,9,9,3,
         // plus the appended tail when the vector grows.
         v->_spliceHelper(1, 2, 1, arr({a[0], a[1]})->toAtom(), 0);
       }, "9,9", "1,9,9,3,100|295,296,297,298,299"},
      {"insertAt", [](VectorInstanceBase* v, Atom* a) { v->insertAt(1, a[0]); }, "9", "1,9,2,3,100|295,296,297,298,299"},
  };
  for (const Op& op : ops) {
    for (int hook : {kShorten, kGrow, kFix}) {
      SCOPED_TRACE(std::string(op.what) + " hook " + std::to_string(hook));
      // Int and double stand for the converting families; the object family is the contrast where
      // nothing is converted.
      for (uint32_t fam : {kInt, kDbl, kObj}) {
        VectorInstanceBase* v = vec(fam, {i(1), i(2), i(3)});
        // Target and action must be set before the operation runs, because the conversion reads
        // both statics.
        target_ = v;
        hook_ = hook;
        Atom values[2] = {hostile(), hostile()};
        std::string e = err([&] { op.run(v, values); });
        // Cleared at once, so a later conversion, for instance while printing, cannot change the
        // vector or reach one from an earlier round.
        hook_ = 0;
        target_ = nullptr;
        // The elements are read only after another full collection, so storage that the vector
        // failed to keep alive would show as poisoned.
        c()->collect(true, false);
        if (fam == kObj) {
          // Object vectors store the values themselves: no valueOf runs.
          EXPECT_EQ(e, "0");
          // Skips the content checks, since the elements are the objects themselves and not nines.
          continue;
        }
        std::string all = items(v);
        if (hook == kFix && std::string(op.what) == "splice") {
          // The splice native makes no fixed check of its own (the script
          // half checks before it calls): the values go in.
          EXPECT_EQ(e, "0");
          // Same steps as without a hook: 2 is deleted and 9,9 takes its place.
          EXPECT_EQ(all, "1,9,9,3");
        } else if (hook == kFix) {
          // The flag was clear when the call began, so this error proves that it is tested after
          // the conversions. The unchanged 1,2,3 proves that nothing was stored before the test.
          EXPECT_EQ(e, "1126 RangeError");
          EXPECT_EQ(all, "1,2,3");
        } else if (hook == kShorten) {
          EXPECT_EQ(e, "0");
          EXPECT_EQ(all, op.shortened);
        } else {
          EXPECT_EQ(e, "0");
          EXPECT_EQ(ends(v), op.grown);
        }
      }
    }
  }
}

// --- type application -------------------------------------------------------------------

TEST_F(VectorTest, TypeApplication) {
  VectorClass* g = generic();
  // Two words, because one call below passes a count of 2. Their values do not matter: the count
  // is refused before any is read.
  Atom none[2] = {0, 0};
  EXPECT_EQ(err([&] { g->applyTypeArgs(0, none); }), "1128 TypeError");
  EXPECT_EQ(raisedMessage([&] { g->applyTypeArgs(2, none); }),
            "Error #1128: Incorrect number of type parameters for Vector. Expected 1, got 2.");
  Atom undef = kUndefinedAtom;
  // Undefined is not treated like null: it is no object, so it fails the class test.
  EXPECT_EQ(err([&] { g->applyTypeArgs(1, &undef); }), "1107 VerifyError");
  Atom plain = ScriptObject::create(top()->objectClass()->instanceVTable(), nullptr)->toAtom();
  // This value is an object but not a class, which covers the second way to reach error 1107.
  EXPECT_EQ(err([&] { g->applyTypeArgs(1, &plain); }), "1107 VerifyError");
  Atom null = kNullObjectAtom;
  // Comparing atoms checks identity: the result is the builtin class itself, not an equal one.
  EXPECT_EQ(g->applyTypeArgs(1, &null), family(kObj)->toAtom());
  struct {
    uint32_t element, family;
  } const builtins[] = {{builtin_classes::kInt, kInt},
                        {builtin_classes::kUint, kUint},
                        {builtin_classes::kNumber, kDbl},
                        {builtin_classes::kFloat, kFlt}};
  // The number classes must lead to their own storage families and not to an on-demand object
  // family.
  for (auto b : builtins) {
    Atom e = top()->builtinClass(b.element)->toAtom();
    EXPECT_EQ(g->applyTypeArgs(1, &e), family(b.family)->toAtom());
  }
  // Object gets a class of its own; applying it twice finds it again.
  Atom object = top()->objectClass()->toAtom();
  // The first application builds the class and stores it in the domain of Object; the second must
  // find that entry.
  Atom vo = g->applyTypeArgs(1, &object);
  EXPECT_NE(vo, family(kObj)->toAtom());
  EXPECT_EQ(g->applyTypeArgs(1, &object), vo);
  auto* cls = static_cast<VectorFamilyClass*>(atomPointer(vo));
  EXPECT_EQ(Traits::print(cls->instanceTraits()), "Vector.<Object>");
  // Sharing the prototype is what lets on-demand vectors inherit the methods of the builtin object
  // family.
  EXPECT_EQ(cls->prototype(), family(kObj)->prototype());
  // Its instances are object vectors checking against the element type.
  VectorInstanceBase* v = cls->createVector(1);
  // The zero of an object family is null, so a vector of length 1 starts with one null.
  EXPECT_EQ(text(v->getUintProperty(0)), "null");
  v->setUintProperty(0, i(3));
  // Object as element type accepts an integer, which is kept as it is.
  EXPECT_EQ(text(v->getUintProperty(0)), "3");
}

// Made in a frame of its own, so no word of the test's frame keeps the
// class alive.
[[gnu::noinline]] GCWeakRef* useArrayVectorClass(testing::VectorWorld* w) {
  Atom array = w->top()->builtinClass(builtin_classes::kArray)->toAtom();
  auto* cls = static_cast<VectorFamilyClass*>(atomPointer(w->generic()->applyTypeArgs(1, &array)));
  VectorInstanceBase* v = cls->createVector(1);
  // An empty Array matches the element type, so this write has to succeed before the refusal below
  // means anything.
  v->setUintProperty(0, w->arr({})->toAtom());
  // Typed elements: an Array vector refuses other objects.
  Atom plain = ScriptObject::create(w->top()->objectClass()->instanceVTable(), nullptr)->toAtom();
  EXPECT_EQ(w->err([&] { v->setUintProperty(0, plain); }), "1034 TypeError");
  // A weak reference does not keep the class alive, so the caller can watch it die.
  return gcGetWeakRef(cls);
}

TEST_F(VectorTest, SpecialisationsAreRemadeAfterTheirClassDied) {
  VectorClass* g = generic();
  GCWeakRef* first = useArrayVectorClass(this);
  c()->collect(true, false);
  c()->collect(true, false);
  // Without this check a surviving class would be found again below, and the test would pass
  // without remaking anything.
  EXPECT_EQ(first->get(), nullptr);
  Atom array = top()->builtinClass(builtin_classes::kArray)->toAtom();
  Atom again = g->applyTypeArgs(1, &array);
  auto* cls = static_cast<VectorFamilyClass*>(atomPointer(again));
  EXPECT_EQ(Traits::print(cls->instanceTraits()), "Vector.<Array>");
  // The remade class must replace the dead entry, so that the next application finds it and does
  // not build a third.
  EXPECT_EQ(g->applyTypeArgs(1, &array), again);
  // Making instances checks that the remade class has its creator and element type set up again.
  EXPECT_EQ(items(cls->createVector(2)), "null,null");
}

// Two domains each defining a class Foo: Vector.<Foo> of each is a class of
// its own whose elements are that domain's Foo (the printed type names are
// the same, so nothing may be found again by name alone).
TEST_F(VectorTest, SameNamedElementClassesInTwoDomains) {
  namespace bw = testing::bw;
  // Builds one block that defines Foo, which is then read twice. Both classes come from the same
  // bytes and differ only in the domain they are loaded into.
  bw::BlockWriter w;
  auto& p = w.pool();
  bw::ClassDesc foo(p.publicName("Foo"), w.addMethod(bw::MethodDesc()), w.addMethod(bw::MethodDesc()));
  foo.extends(p.publicName("Object"));
  w.addClass(foo);
  w.addScript(bw::ScriptDesc(w.addMethod(bw::MethodDesc())));
  bw::Bytes block = w.finish();
  // Declared outside the loop so that both type environments outlive the pools and classes that
  // were read into them.
  std::vector<std::unique_ptr<TypeEnv>> envs;
  ClassClosure* classes[2];
  // These roots hold each Foo while the rest of the test allocates; the plain array of pointers is
  // not a declared root.
  GCRootRC<ClassClosure> keep0(c()), keep1(c());
  for (int k = 0; k < 2; ++k) {
    // Both domains have the same parent and are siblings, so neither Foo is visible from the other
    // and each load yields traits of its own.
    Domain* d = Domain::create(c(), env_->domain());
    envs.push_back(std::make_unique<TypeEnv>(core(), d));
    ConstantPool* pool = readBlock(envs.back().get(), block, &raiser_);
    DomainEnv* de = DomainEnv::create(c(), d, domainEnv_->get());
    AbcEnv* abc = AbcEnv::create(pool, de);
    ScopeChain* b = top()->builtinScope();
    ScopeChain* scope = ScopeChain::create(b->vtable(), abc, b->shape(), b, top()->publicNamespace());
    // The new class extends Object and runs in a scope tied to its own domain environment.
    classes[k] = top()->newClass(pool->instanceTraits[0], top()->objectClass(), scope);
    (k ? keep1 : keep0) = classes[k];
  }
  // The receiver slot exists even with a count of 0, so construct below is given real words to
  // point at.
  Atom argv[2] = {kNullObjectAtom, kNullObjectAtom};
  Atom first = classes[0]->toAtom(), second = classes[1]->toAtom();
  auto* v0 = static_cast<VectorFamilyClass*>(atomPointer(generic()->applyTypeArgs(1, &first)));
  auto* v1 = static_cast<VectorFamilyClass*>(atomPointer(generic()->applyTypeArgs(1, &second)));
  // The key is the class object and the table belongs to the element's domain. A lookup by the
  // printed name would have returned v0 here.
  EXPECT_NE(v0, v1);
  EXPECT_NE(v0->instanceTraits(), v1->instanceTraits());
  EXPECT_EQ(v0->elementTraits(), classes[0]->instanceTraits());
  EXPECT_EQ(v1->elementTraits(), classes[1]->instanceTraits());
  EXPECT_EQ(v1->instanceTraits()->typeParameter(), classes[1]->instanceTraits());
  EXPECT_EQ(Traits::print(v1->instanceTraits()), "Vector.<Foo>");
  // Each is found again, and holds only its own domain's Foo.
  EXPECT_EQ(generic()->applyTypeArgs(1, &second), v1->toAtom());
  // The first class is looked up again after the second was made, to show that the second did not
  // displace it.
  EXPECT_EQ(generic()->applyTypeArgs(1, &first), v0->toAtom());
  Atom foo0 = classes[0]->construct(0, argv), foo1 = classes[1]->construct(0, argv);
  VectorInstanceBase* e1 = v1->createVector(1);
  e1->setUintProperty(0, foo1);
  EXPECT_EQ(e1->getUintProperty(0), foo1);
  // The element check compares types, not names: both values are a Foo, yet the one from the other
  // domain is refused.
  EXPECT_EQ(err([&] { e1->setUintProperty(0, foo0); }), "1034 TypeError");
  VectorInstanceBase* e0 = v0->createVector(1);
  e0->setUintProperty(0, foo0);
  EXPECT_EQ(err([&] { e0->setUintProperty(0, foo1); }), "1034 TypeError");
}

TEST_F(VectorTest, TypeNames) {
  Traits* object = top()->objectClass()->instanceTraits();
  EXPECT_EQ(utf8Text(VectorClass::makeTypeName(core(), object)), "Vector.<Object>");
  // Null traits stand for the untyped vector and print as a star.
  EXPECT_EQ(utf8Text(VectorClass::makeTypeName(core(), nullptr)), "Vector.<*>");
  // The names are interned: the same String each time.
  EXPECT_EQ(VectorClass::makeTypeName(core(), object), VectorClass::makeTypeName(core(), object));
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The typed NUMERIC sort of the number families must leave exactly the
// order of the generic engine (which the Array class's sort runs on any
// object): NaNs last (first when descending), and 0 / -0 and duplicates where
// its quicksort puts them. Seeded data over a small pool so ties abound.
TEST_F(VectorTest, TypedNumericSortMatchesTheGenericEngine) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN has to stay at index 0, because the rounds without NaN leave it out by indexing from 1.
  const double pool[] = {nan,  0.0, -0.0, inf, -inf,         1.0,
                         -1.0, 2.5, -2.5, 7.0, 4294967295.0, 1e-300};
  // A constant seed gives the same data on each run, so a failure can be repeated.
  uint64_t seed = 0x2545F4914F6CDD1Dull;
  auto next = [&seed]() {
    // A linear congruential step that wraps modulo 2^64. The shift keeps the upper 31 bits, since
    // the low bits of such a generator repeat quickly, and it also keeps int32_t(r) from going
    // negative.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(seed >> 33);
  };
  // The same atom-level view both ways: NaNs alike, zeros by their sign.
  auto bits = [this](VectorInstanceBase* v) {
    std::string out;
    for (uint32_t k = 0; k < v->length(); ++k) {
      double d = atomToNumber(v->elementAtom(k));
      // Comparing text avoids two traps of comparing doubles: NaN would not match NaN, and 0 would
      // match -0 and hide a wrong order.
      out += std::isnan(d)
                 ? std::string("NaN")
                 : (d == 0 && std::signbit(d) ? std::string("-0") : text(atomFromDouble(c(), d)));
      out += ",";
    }
    return out;
  };
  for (uint32_t fam : {kInt, kUint, kDbl, kFlt}) {
    for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 9u, 64u, 1200u}) {
      // Data without NaN takes a separate comparison in the typed sort.
      for (auto [options, withNaN] :
           {std::pair{16, true}, {18, true}, {17, true}, {19, true}, {16, false}, {18, false}}) {
        // The trace names the whole combination, since a failure in the innermost loop would not
        // otherwise tell which data was sorted.
        SCOPED_TRACE("family " + std::to_string(fam) + " length " + std::to_string(n) +
                     " options " + std::to_string(options) + (withNaN ? "" : " no NaN"));
        // Both vectors are rooted because filling them allocates, and a collection may run at that
        // point.
        testing::RcRoot<ScriptObject> typed(c(), family(fam)->createVector());
        testing::RcRoot<ScriptObject> generic(c(), family(fam)->createVector());
        auto* tv = static_cast<VectorInstanceBase*>(typed.get());
        auto* gv = static_cast<VectorInstanceBase*>(generic.get());
        for (uint32_t k = 0; k < n; ++k) {
          // Three draws in four come from the pool. For r = 30, 30 / 4 = 7 picks 2.5 with NaN
          // allowed, and index 1 + 7 = 8, which is -2.5, without. For r = 40 the remainder is 0
          // and bit 8 is set, giving 40; r = 36 gives 36 / 1024.
          uint32_t r = next();
          // Mostly the pool, sometimes a fresh fraction or integer.
          double d =
              r % 4 ? pool[withNaN ? r / 4 % std::size(pool) : 1 + r / 4 % (std::size(pool) - 1)]
                    : double(int32_t(r)) / ((r & 8) ? 1 : 1024);
          Atom a = atomFromDouble(c(), d);
          // Both vectors take the same atom and convert it alike, so they start out equal. In the
          // int family 2.5 is stored as 2, which adds further ties.
          tv->appendValue(a);
          gv->appendValue(a);
        }
        Atom option = atomFromInt32(options);
        testing::RcRoot<ArrayObject> args(c(), arrayClassOf(top())->newArrayFromValues(&option, 1));
        // The sort works in place, so it must return the very vector it was given.
        EXPECT_EQ(family(fam)->_sort(tv->toAtom(), args.get()), tv->toAtom());
        // Calling the Array class directly bypasses the shortcut in the family's _sort, so this
        // side is sorted by the generic engine.
        arrayClassOf(top())->_sort(gv->toAtom(), args.get());
        // An assertion ends the test at the first difference, so one mismatch does not repeat
        // through the remaining combinations.
        ASSERT_EQ(bits(tv), bits(gv));
      }
    }
  }
}

}  // namespace
}  // namespace tq
