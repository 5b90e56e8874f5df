// Default values of slots and optional parameters, as the block gives them.
//
// Adapter: until pools hand out value words, a default is this small record;
// strings stay string indexes of the pool.
#pragma once

#include <cstdint>

#include "vm/core/pool/abc_names.h"

namespace tq::abc {

struct DefaultValue {
  enum class Kind : uint8_t { Undefined, Null, Boolean, Integer, Double, Float, String, Namespace };
  Kind kind = Kind::Undefined;
  bool boolean = false;
  int64_t integer = 0;  // int and uint constants
  double number = 0;
  float single = 0;
  uint32_t stringIndex = 0;
  const AbcNamespace* ns = nullptr;

  // Whether storing it leaves a slot all zero bits for a slot of this
  // builtin type number (`hasType` false: untyped): such defaults need no
  // initializer.
  bool isZeroFor(bool hasType, uint8_t builtinNumber) const;
};

// What a default is checked against: the declared type's builtin number and
// printed name, or no type.
struct DeclaredType {
  bool present = false;
  uint8_t builtinNumber = 28;
  std::string_view name;
};

}  // namespace tq::abc
