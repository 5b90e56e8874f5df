// Searching UTF-16 text for a run of units, as String's indexOf and split
// need it: exact unit equality, so surrogate halves match like any unit.
#pragma once

#include <cstdint>

namespace tq::script2 {

// The first position i in [from, length - count] where needle's count units
// equal text's, or -1. count >= 1; a negative from counts as 0.
int64_t findUnits(const char16_t* text, int64_t length, const char16_t* needle, int64_t count,
                  int64_t from);

// The same over one-byte text (a string's ASCII form): units of needle
// above 127 never match.
int64_t findUnitsInBytes(const char* text, int64_t length, const char16_t* needle, int64_t count,
                         int64_t from);

}  // namespace tq::script2
