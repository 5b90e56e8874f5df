// Helpers shared by the layout tests.
#pragma once

#include <string>
#include <vector>

#include "text/fonts/testing/counting_allocator.h"
#include "text/layout/layout_buffer.h"
#include "text/unicode/unicode.h"

namespace tq::text::testing {

constexpr int32_t kPx = 2048;  // one pixel in layout units

// Values from 0x10000 up become a high and a low surrogate: 0x1F600 gives 0xD83D 0xDE00. Surrogate
// values in the list are copied as they are, so a test can build malformed text.
inline std::u16string utf16(const std::vector<int32_t>& codes) {
  std::u16string s;
  for (int32_t c : codes) {
    if (c >= 0x10000) {
      s += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      s += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      s += static_cast<char16_t>(c);
    }
  }
  return s;
}

// A buffer filled with the given code points (owned, destroyed with the holder).
struct BufferHolder {
  // createLayoutBuffer receives its address, so it has to outlive the buffer. It does: the
  // destructor body destroys the buffer before the members go.
  fonts::testing::CountingAllocator allocator;
  LayoutBuffer* buffer = nullptr;
  EngineErrorCode error = 0;

  explicit BufferHolder(const std::vector<int32_t>& codes, int32_t level = -1) {
    buffer = createLayoutBuffer(&allocator, &error, level);
    std::u16string s = utf16(codes);
    // The length counts UTF-16 units, so a code point above U+FFFF adds two.
    appendText(buffer, reinterpret_cast<const uint16_t*>(s.data()), 0, static_cast<int32_t>(s.size()),
               decodeUtf16, 0);
  }
  explicit BufferHolder(const std::u16string& s, int32_t level = -1) {
    buffer = createLayoutBuffer(&allocator, &error, level);
    appendText(buffer, reinterpret_cast<const uint16_t*>(s.data()), 0, static_cast<int32_t>(s.size()),
               decodeUtf16, 0);
  }
  ~BufferHolder() { destroyLayoutBuffer(buffer); }
  // A copy would destroy the same buffer a second time.
  BufferHolder(const BufferHolder&) = delete;
  BufferHolder& operator=(const BufferHolder&) = delete;
  LayoutBuffer* operator->() { return buffer; }
};

}  // namespace tq::text::testing
