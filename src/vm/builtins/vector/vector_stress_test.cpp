// Object vectors and specialised vector classes under incremental marking:
// the verifier's final pause finds nothing the barriers missed, every
// element survives the moves of push, unshift, splice, reverse and set
// length, and Vector.<T> classes collected between uses are made again.
#include <string>

#include "vm/builtins/vector/test_support.h"

namespace tq {
namespace {

using namespace testing::vector_families;

class VectorStressTest : public testing::VectorTest {
 protected:
  void SetUp() override {
    CollectorConfig config;
    config.initialPages = 64;
    config.oneMillisecondSlices = true;
    setUpVectors(config, /*poisonFrees=*/true);
  }
  // A fresh object carrying its number.
  Atom tagged(int32_t k) {
    ClassClosure* o = top()->objectClass();
    ScriptObject* x = ScriptObject::create(o->instanceVTable(), o->prototype());
    x->setAtomProperty(str("k"), i(k));
    return x->toAtom();
  }
  int32_t tagOf(Atom a) { return atomToInt32(top()->getPublicProperty(a, "k")); }
};

TEST_F(VectorStressTest, ObjectVectorsUnderBarriers) {
  testing::RcRoot<ScriptObject> root(c(), family(kObj)->createVector());
  auto* v = static_cast<VectorInstanceBase*>(root.get());
  int64_t expectedSum = 0;
  for (int32_t round = 0; round < 40; ++round) {
    for (int32_t k = 0; k < 100; ++k) {
      Atom a = tagged(round * 100 + k);
      expectedSum += round * 100 + k;
      if (k % 3 == 0)
        v->unshift(1, &a);
      else if (k % 3 == 1)
        v->push(1, &a);
      else
        v->insertAt(int32_t(v->length() / 2), a);
    }
    // Move everything: splice a copy of the front half in the middle,
    // delete it again, reverse.
    ArrayObject* copy = arrays()->newArray();
    for (uint32_t k = 0; k < v->length() / 2; ++k) {
      Atom e = v->getUintProperty(k);
      copy->push(1, &e);
    }
    uint32_t half = copy->getLength();
    uint32_t at = v->length() / 3;
    v->_spliceHelper(at, half, 0, copy->toAtom(), 0);
    v->_spliceHelper(at, 0, half, kNullObjectAtom, 0);
    v->_reverse();
  }
  c()->collect(true, false);
  int64_t sum = 0;
  for (uint32_t k = 0; k < v->length(); ++k) sum += tagOf(v->getUintProperty(k));
  EXPECT_EQ(v->length(), 4000u);
  EXPECT_EQ(sum, expectedSum);
  v->set_length(10);
  v->set_length(20);
  c()->collect(true, false);
  EXPECT_EQ(text(v->getUintProperty(15)), "null");
}

[[gnu::noinline]] void useStringVector(testing::VectorWorld* w, int32_t k) {
  Atom s = w->top()->builtinClass(builtin_classes::kArray)->toAtom();
  auto* cls = static_cast<VectorFamilyClass*>(atomPointer(w->generic()->applyTypeArgs(1, &s)));
  VectorInstanceBase* v = cls->createVector(3);
  v->setUintProperty(1, w->arr({w->i(k)})->toAtom());
  auto* held = static_cast<ScriptObject*>(atomPointer(v->getUintProperty(1)))->toArrayObject();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->getUintProperty(0), w->i(k));
}

TEST_F(VectorStressTest, SpecialisedClassesCollectedAndRemade) {
  for (int32_t k = 0; k < 200; ++k) {
    useStringVector(this, k);
    if (k % 50 == 0) c()->collect(true, false);
  }
}

}  // namespace
}  // namespace tq
