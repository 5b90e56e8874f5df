// The object model's test world with Array (class 10) and the vector
// classes (11-16) bound through their native class records, and helpers to
// build and print vectors.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "vm/builtins/array/test_support.h"
#include "vm/builtins/vector/vector_class.h"

namespace tq::testing {

// The builtin family class numbers.
namespace vector_families {
inline constexpr uint32_t kObj = 12, kInt = 13, kUint = 14, kDbl = 15, kFlt = 16;
inline constexpr uint32_t kFamilies[] = {kObj, kInt, kUint, kDbl, kFlt};
}  // namespace vector_families

class VectorWorld : public ArrayWorld {
 public:
  void setUpVectors(const CollectorConfig& config = CollectorConfig(), bool poisonFrees = false) {
    extraRecords_ = {{VectorClass::kClassNumber, &kVectorNativeClassRecord},
                     {ObjectVectorClass::kClassNumber, &kObjectVectorNativeClassRecord},
                     {IntVectorClass::kClassNumber, &kIntVectorNativeClassRecord},
                     {UIntVectorClass::kClassNumber, &kUIntVectorNativeClassRecord},
                     {DoubleVectorClass::kClassNumber, &kDoubleVectorNativeClassRecord},
                     {FloatVectorClass::kClassNumber, &kFloatVectorNativeClassRecord}};
    setUpArrays(config, poisonFrees, extraRecords_);
  }

  VectorFamilyClass* family(uint32_t n) { return vectorFamilyOf(top(), n); }
  VectorClass* generic() { return vectorClassOf(top()); }
  // A vector of family n holding the values (converted).
  VectorInstanceBase* vec(uint32_t n, std::initializer_list<Atom> values, bool fixed = false) {
    VectorInstanceBase* v = family(n)->createVector();
    for (Atom a : values) v->appendValue(a);
    if (fixed) v->set_fixed(true);
    return v;
  }
  std::string items(VectorInstanceBase* v) {
    std::string out;
    for (uint32_t k = 0; k < v->length(); ++k) {
      if (k) out += ",";
      out += text(v->elementAtom(k));
    }
    return out;
  }
  // "number class" of the error f raises, "0" for none.
  template <class F>
  std::string err(F&& f) {
    auto [id, cls] = raised(f);
    return id ? std::to_string(id) + " " + cls : "0";
  }

  std::vector<std::pair<uint32_t, const NativeClassRecord*>> extraRecords_;
};

class VectorTest : public ::testing::Test, public VectorWorld {
 protected:
  void SetUp() override { setUpVectors(); }
  void TearDown() override {
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    tearDownArrays();
  }
};

}  // namespace tq::testing
