// Typed vectors of numbers and unsigned integers made from C++ values, for
// the test movies' precompiled bodies (buffer uploads, program constants).
#pragma once

#include <cstdint>
#include <vector>

#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/exec/pc/frame.h"

namespace tq::moviedocs {

// Each index has to stay paired with the object type its function casts to: 14 with
// UIntVectorObject, 15 with DoubleVectorObject, 16 with FloatVectorObject. The casts are static,
// so a mismatch would not be noticed at run time.
inline constexpr uint32_t kUIntVectorClass = 14;
inline constexpr uint32_t kNumberVectorClass = 15;
inline constexpr uint32_t kFloatVectorClass = 16;

// The vector is created at its full length, so each index written already exists. Empty input
// gives a vector of length 0.
inline pc::ObjectHandle numberVector(pc::Frame& f, const std::vector<double>& values) {
  auto* v = static_cast<DoubleVectorObject*>(
      vectorFamilyOf(f.toplevel(), kNumberVectorClass)->createVector(uint32_t(values.size()), false));
  for (uint32_t i = 0; i < values.size(); ++i) v->setAtUintIndex(i, values[i]);
  return pc::handleOf<pc::ObjectHandle>(v);
}

inline pc::ObjectHandle floatVector(pc::Frame& f, const std::vector<float>& values) {
  auto* v = static_cast<FloatVectorObject*>(
      vectorFamilyOf(f.toplevel(), kFloatVectorClass)->createVector(uint32_t(values.size()), false));
  for (uint32_t i = 0; i < values.size(); ++i) v->setAtUintIndex(i, values[i]);
  return pc::handleOf<pc::ObjectHandle>(v);
}

inline pc::ObjectHandle unsignedVector(pc::Frame& f, const std::vector<uint32_t>& values) {
  auto* v = static_cast<UIntVectorObject*>(
      vectorFamilyOf(f.toplevel(), kUIntVectorClass)->createVector(uint32_t(values.size()), false));
  for (uint32_t i = 0; i < values.size(); ++i) v->setAtUintIndex(i, values[i]);
  return pc::handleOf<pc::ObjectHandle>(v);
}

// This vector starts at length 0 and grows by one with each write at its current end, so the
// indices must rise without gaps. The entries must not be null, because toAtom is called on each.
inline pc::ObjectHandle stringVector(pc::Frame& f, const std::vector<String*>& values) {
  Toplevel* top = f.toplevel();
  VectorInstanceBase* v = newVectorOf(top, top->builtinClass(builtin_classes::kString), 0);
  for (uint32_t i = 0; i < values.size(); ++i) v->setUintProperty(i, values[i]->toAtom());
  return pc::handleOf<pc::ObjectHandle>(v);
}

}  // namespace tq::moviedocs
