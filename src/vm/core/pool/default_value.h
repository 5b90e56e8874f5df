// Default values of slots and optional parameters: value words, as the block
// gives them (a double constant stays a boxed double even when integral, so
// a default keeps the kind its constant was written with).
#pragma once

#include <cstdint>
#include <string_view>

#include "vm/core/values/atom.h"

namespace tq {

// Whether storing `value` leaves a slot all zero bits for a slot of this
// builtin type number (`hasType` false: untyped): such defaults need no
// initializer.
bool defaultIsZeroFor(Atom value, bool hasType, uint8_t builtinNumber);

// What a default is checked against: the declared type's builtin number and
// printed name, or no type.
struct DeclaredType {
  bool present = false;
  uint8_t builtinNumber = 28;
  std::string_view name;
};

}  // namespace tq
