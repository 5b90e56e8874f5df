// The text of one message an XML socket received (its bytes up to the zero
// byte), read by the rule both script engines share: after FE FF as
// big-endian UTF-16, after FF FE as little-endian (the mark dropped, an odd
// last byte too); otherwise in the system code page while the player's
// code-page switch is on. Any other message is UTF-8, which each engine
// reads by its own string rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tq {

// True with the text in `out`; false when the message is UTF-8.
bool xmlMessageUnits(const uint8_t* bytes, size_t length, bool useCodePage, std::u16string* out);

}  // namespace tq
