// pc::ErrNo: an error number a precompiled body raises, checked while the
// body compiles. A number the message tables do not hold, or more message
// arguments than its text has placeholders, fails the build; fewer are legal
// (a missing placeholder argument vanishes from the message).
//
// Only the VM's table is checked so far: player numbers join with their table.
// The table header is plain constexpr data with no includes of its own, the
// one VM header the support headers may use.
#pragma once

#include <cstdint>

#include "vm/core/errors/error_numbers.h"

namespace tq::pc {

// Never defined as constexpr: reaching one of these in a consteval
// constructor is the compile error, and its name is the diagnostic.
void error_number_not_in_message_table();
void more_arguments_than_message_placeholders();

template <int Args>
struct ErrNo {
  int32_t number;
  // NOLINTNEXTLINE(google-explicit-constructor): `f.raise<TypeError>(1034, a)`
  consteval ErrNo(int32_t n) : number(n) {
    int32_t placeholders = vmErrorPlaceholders(n);
    if (placeholders < 0) error_number_not_in_message_table();
    if (Args > placeholders) more_arguments_than_message_placeholders();
  }
};

}  // namespace tq::pc
