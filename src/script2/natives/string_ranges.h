// The position normalisations of String's slice, substring and substr.
#pragma once

#include <cstdint>

namespace tq::script2 {

// Negative positions count from the end; both clamp to 0..length; the end
// is at least the start.
void clampSliceRange(int64_t* start, int64_t* end, int64_t length);
// The end clamps to 0..length and the start at 0; a start at or beyond the
// length empties the range; the two swap when the end is below the start.
void clampSubstringRange(int64_t* start, int64_t* end, int64_t length);

}  // namespace tq::script2
