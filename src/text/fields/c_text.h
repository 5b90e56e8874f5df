// Byte text handed to a field (script strings, HTML text runs) as UTF-16
// units. Nothing is lost to one bad byte: every well-formed sequence is
// decoded, every ill-formed one (a stray continuation byte, a lead without
// its continuation bytes, an overlong form, a value above U+10FFFF, a cut
// last sequence) becomes one U+FFFD. The three-byte form of a lone surrogate
// is kept as that unit: it is how a numeric reference such as &#xD800; in
// markup reaches the field, and the field stores units, not code points.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq::text {

// Writes at most `count` units (never more units than bytes) and answers
// how many.
size_t decodeUtf8Lenient(const uint8_t* in, size_t count, char16_t* out);

}  // namespace tq::text
