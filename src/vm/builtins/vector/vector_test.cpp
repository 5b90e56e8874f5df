// Vector classes and instances: construction and the native seams,
// conversion of stored values, the element access matrix, fixed-length
// rules, the natives' edge cases and type application.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "vm/builtins/vector/test_support.h"
#include "vm/core/domains/domain.h"
#include "gc/collector/test_support.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace {

using testing::CompatLevelScope;
using testing::VectorTest;

using namespace testing::vector_families;

// The seam the player, JSON and the object decoder use.
TEST_F(VectorTest, NativeSeamsMakeVectors) {
  // The element class picks the family: the int class gives the same family object as
  // family(kInt), and the requested length 3 is filled with that family's zero.
  ClassClosure* intClass = top()->builtinClass(builtin_classes::kInt);
  VectorInstanceBase* v = newVectorOf(top(), intClass, 3);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->vectorClass(), family(kInt));
  EXPECT_EQ(items(v), "0,0,0");
  EXPECT_FALSE(v->isFixed());
  EXPECT_EQ(v->delegate(), family(kInt)->prototype());
  // createVector on a family takes the fixed flag directly. Its two zeros must be in place
  // although the vector ends up fixed, because a fixed vector refuses any change of length.
  VectorInstanceBase* f = family(kDbl)->createVector(2, true);
  EXPECT_EQ(items(f), "0,0");
  EXPECT_TRUE(f->isFixed());
  // A null element class is accepted and selects the object family.
  EXPECT_EQ(newVectorOf(top(), nullptr, 0)->vectorClass(), family(kObj));
  EXPECT_EQ(Traits::print(family(kDbl)->elementTraits()), "Number");
}

// Reference reports for the memory profiler: every family reports its
// element block; an object vector its elements too, in order; numbers are
// no references.
TEST_F(VectorTest, ReferencesReportTheElementBlock) {
  for (uint32_t n : kFamilies) {
    SCOPED_TRACE(n);
    VectorInstanceBase* v = vec(n, {i(1), i(2), i(3)});
    testing::HeapGraphRecorder r(v);
    v->visitReferences(r);
    EXPECT_EQ(r.blocks.size(), 1u);
    EXPECT_TRUE(r.weakValues.empty());
    // Small integers stored in an object vector are still reported, since its elements are value
    // words. The number families hold raw numbers, so only the block itself counts there.
    if (n == kObj)
      EXPECT_TRUE(r.values == (std::initializer_list<uintptr_t>{i(1), i(2), i(3)}));
    else
      EXPECT_TRUE(r.values.empty());
  }
  // The null element is reported in its place too, so the recorded values match the element list
  // one for one.
  Atom s = str("held");
  VectorInstanceBase* o = vec(kObj, {s, kNullObjectAtom});
  testing::HeapGraphRecorder r(o);
  o->visitReferences(r);
  EXPECT_TRUE(r.values == (std::initializer_list<uintptr_t>{s, kNullObjectAtom}));
}

TEST_F(VectorTest, Construction) {
  VectorFamilyClass* ints = family(kInt);
  // Slot 0 of argv is the receiver, and the count passed to construct leaves it out: for two
  // arguments argv holds three atoms and argc is 2.
  auto make = [&](RootedAtoms args) {
    RootedAtoms argv{kNullObjectAtom};
    argv.insert(argv.end(), args.begin(), args.end());
    return asVector(ints->construct(int32_t(args.size()), argv.data()));
  };
  // The length argument is converted to an unsigned integer, so 3.7 becomes 3 and three zeros come
  // back.
  EXPECT_EQ(items(make({num(3.7)})), "0,0,0");
  VectorInstanceBase* fixed = make({i(2), kTrueAtom});
  EXPECT_EQ(items(fixed), "0,0");
  EXPECT_TRUE(fixed->isFixed());
  // A numeric string is refused as a length although the same string would be converted when
  // stored as an element.
  EXPECT_EQ(err([&] { make({str("3")}); }), "2005 ArgumentError");
  EXPECT_EQ(raisedMessage([&] { make({str("3")}); }),
            "Error #2005: Parameter 0 is of the incorrect type. Should be type uint.");
  EXPECT_EQ(err([&] { make({i(1), kTrueAtom, i(3)}); }), "1063 ArgumentError");
  // The generic class cannot be instantiated.
  Atom none[1] = {kNullObjectAtom};
  EXPECT_EQ(err([&] { generic()->construct(0, none); }), "1007 TypeError");
}

TEST_F(VectorTest, ConversionCall) {
  VectorFamilyClass* ints = family(kInt);
  // The conversion call stores each array element through the family's own conversion: the string
  // "2" parses to 2 and 3.9 is cut to 3.
  ArrayObject* a = arr({i(1), str("2"), num(3.9)});
  Atom argv[2] = {kNullObjectAtom, a->toAtom()};
  VectorInstanceBase* v = asVector(ints->call(1, argv));
  EXPECT_EQ(items(v), "1,2,3");
  Atom same[2] = {kNullObjectAtom, v->toAtom()};
  // A vector that already belongs to the class comes back as the very same object, not as a copy,
  // so equal atoms are expected.
  EXPECT_EQ(ints->call(1, same), v->toAtom());
  Atom null[2] = {kNullObjectAtom, kNullObjectAtom};
  EXPECT_EQ(err([&] { ints->call(1, null); }), "1034 TypeError");
  Atom two[3] = {kNullObjectAtom, v->toAtom(), v->toAtom()};
  EXPECT_EQ(err([&] { ints->call(2, two); }), "1112 ArgumentError");
}

// What each family stores from a value and reads back.
TEST_F(VectorTest, StoredValues) {
  // The expected text is what a read gives after the store. For example, 3e9 in an int vector
  // wraps to 3000000000 - 4294967296 = -1294967296, and 0.1 in a float vector shows the rounding
  // to single precision once widened again.
  struct Case {
    uint32_t family;
    Atom value;
    const char* stored;
  } const cases[] = {
      {kInt, num(3e9), "-1294967296"},  {kUint, num(3e9), "3000000000"},
      {kInt, num(-1.9), "-1"},          {kUint, i(-1), "4294967295"},
      {kInt, str("12"), "12"},          {kDbl, kUndefinedAtom, "NaN"},
      {kFlt, kUndefinedAtom, "NaN"},    {kFlt, num(0.1), "0.10000000149011612"},
      {kObj, kUndefinedAtom, "null"},   {kObj, str("x"), "x"},
      {kDbl, str("1.5"), "1.5"},        {kInt, kTrueAtom, "1"},
  };
  for (const Case& c : cases) {
    // Index 0 equals the length of an empty vector, so this store appends, which works only
    // because the vector is not fixed.
    VectorInstanceBase* v = vec(c.family, {});
    v->setUintProperty(0, c.value);
    EXPECT_EQ(text(v->getUintProperty(0)), c.stored) << c.family << " " << text(c.value);
  }
}

// Calls fn with the vector as its own family's type.
template <class Fn>
void withTyped(VectorInstanceBase* v, Fn fn) {
  // The typed accessors are not virtual and their element type differs by family, so a generic
  // callable needs the concrete class. The families are separate final classes, so at most one
  // cast succeeds.
  if (auto* t = dynamic_cast<IntVectorObject*>(v)) return fn(t);
  if (auto* t = dynamic_cast<UIntVectorObject*>(v)) return fn(t);
  if (auto* t = dynamic_cast<DoubleVectorObject*>(v)) return fn(t);
  if (auto* t = dynamic_cast<FloatVectorObject*>(v)) return fn(t);
  if (auto* t = dynamic_cast<ObjectVectorObject*>(v)) return fn(t);
}

// Five families x index kind x position x fixed x compatibility flag 2, on
// a vector of length 3: "ok", or the error (a range error with its
// message, whose arguments are the point).
TEST_F(VectorTest, ElementAccessMatrix) {
  enum Kind { kUintIndex, kIntIndex, kNumberIndex, kName };
  const char* kindNames[] = {"uint", "int", "Number", "name"};
  // With length 3 these are an element inside, the append position, a gap beyond it, a negative
  // number, a fraction and the largest 32-bit unsigned value.
  const double positions[] = {1, 3, 7, -1, 1.5, 4294967295.0};
  auto range = [](const std::string& index, uint32_t r) {
    return "1125 Error #1125: The index " + index + " is out of range " + std::to_string(r) + ".";
  };
  auto expected = [&](Kind kind, double x, bool fixed, bool flag2, bool store) -> std::string {
    bool integral = x == std::trunc(x) && x >= 0;
    // A store into a growable vector may also hit index 3, which appends; reads and fixed stores
    // stop at 2.
    uint32_t limit = store && !fixed ? 4 : 3;
    if (integral && x < limit) return "ok";
    std::string xs = x == 1.5 ? "1.5" : std::to_string(int64_t(x));
    switch (kind) {
      case kUintIndex:
        // The message shows the index after the cast, so -1 is reported as 4294967295 here, while
        // the int path below turns 4294967295 into -1.
        return range(std::to_string(uint32_t(int64_t(x))), 3);
      case kIntIndex:
        return range(std::to_string(int32_t(int64_t(x))), 3);
      case kNumberIndex: {
        // On the Number path a store still takes 4294967295 as an index and so raises a range
        // error, whereas a read treats it as no index.
        bool index = integral && x <= (store ? 4294967295.0 : 4294967294.0);
        if (!index && !flag2) return store ? "1056 ReferenceError" : "1069 ReferenceError";
        // Number stores report the first refused position: storing at 7 in a growable vector says
        // out of range 4, but a fixed one says 3.
        return range(xs, store ? limit : 3);
      }
      // Names report the plain length 3 even for a store into a growable vector, unlike the Number
      // path.
      case kName:
        // -1, 1.5 and 4294967295 are numeric names that are no index.
        if ((integral && x <= 4294967294.0) || flag2) return range(xs, 3);
        if (store) return "1056 ReferenceError";
        // A negative name goes on to the ordinary lookup, which fails too.
        return "1069 ReferenceError";
    }
    return "";
  };
  for (uint32_t fam : kFamilies) {
    for (bool fixed : {false, true}) {
      for (bool flag2 : {false, true}) {
        CompatLevelScope level(c(), core(), flag2 ? 2 : 1);
        for (Kind kind : {kUintIndex, kIntIndex, kNumberIndex, kName}) {
          for (double x : positions) {
            // A fraction cannot reach the integer accessors: the cast would cut 1.5 to 1 and test
            // a valid index instead.
            if (kind <= kIntIndex && x == 1.5) continue;
            for (bool store : {false, true}) {
              // Each case needs a fresh vector, because a store at 3 appends and would shift the
              // limits of the next case.
              VectorInstanceBase* v = vec(fam, {i(10), i(11), i(12)}, fixed);
              Atom value = i(5);
              Atom name = core()->doubleToString(x)->toAtom();
              // The access is kept as a callable because a range error makes it run twice, once
              // for the id and once for the message. The first run raised without storing, so the
              // second meets the same vector.
              auto op = [&] {
                switch (kind) {
                  case kUintIndex:
                    if (store) v->setUintProperty(uint32_t(int64_t(x)), value);
                    else v->getUintProperty(uint32_t(int64_t(x)));
                    break;
                  case kIntIndex:
                    withTyped(v, [&](auto* t) {
                      if (store) {
                        // The typed setter takes an element, not a value word, so the value is
                        // converted first.
                        t->setAtIntIndex(int32_t(int64_t(x)), t->convert(value));
                      } else {
                        t->getAtIntIndex(int32_t(int64_t(x)));
                      }
                    });
                    break;
                  case kNumberIndex:
                    if (store) v->setAtNumberIndexAtom(x, value);
                    else v->getAtNumberIndexAtom(x);
                    break;
                  case kName:
                    if (store) v->setAtomProperty(name, value);
                    else v->getAtomProperty(name);
                    break;
                }
              };
              auto [id, cls] = raised(op);
              std::string got = id == 0      ? "ok"
                                : id == 1125 ? "1125 " + raisedMessage(op)
                                             : std::to_string(id) + " " + cls;
              EXPECT_EQ(got, expected(kind, x, fixed, flag2, store))
                  << "family " << fam << " " << kindNames[kind] << " " << x
                  << (store ? " store" : " read") << (fixed ? " fixed" : "")
                  << (flag2 ? " flag2" : "");
              // Successful stores are at 1 or 3; reading back at 3 also proves that the element
              // was appended.
              if (id == 0 && store) {
                EXPECT_EQ(text(v->getUintProperty(uint32_t(x))), "5");
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tq
