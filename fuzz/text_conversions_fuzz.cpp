// Converters over arbitrary bytes: no conversion may read past its input or
// write past its output, whatever the input and the output capacity.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"
#include "platform/text/glint_string.h"
#include "platform/text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  if (size == 0) return 0;
  size_t capacity = data[0] % 16;
  const uint8_t* in = data + 1;
  size_t n = size - 1;

  // Exactly sized outputs, so the sanitizer sees any write past them.
  std::vector<char16_t> units(capacity);
  convertUtf8ToUtf16(in, n, capacity ? units.data() : nullptr, capacity);
  std::vector<char16_t> asUnits(n / 2);
  if (!asUnits.empty()) std::memcpy(asUnits.data(), in, asUnits.size() * 2);
  std::vector<uint8_t> bytes(capacity);
  if (!asUnits.empty() && capacity)
    convertUtf16ToUtf8(asUnits.data(), asUnits.size(), bytes.data(), capacity);

  std::string text(reinterpret_cast<const char*>(in), n);  // stops at the first NUL below
  nativeFree(newUtf16FromUtf8(text.c_str()));
  nativeFree(utf8ToCodePageBytes(text.c_str(), 3, false));
  nativeFree(codePageTextToUtf8(text.c_str(), 3, false));
  nativeFree(percentEncodeUtf8(GlintString(text.c_str()), 1));
  asUnits.push_back(0);
  nativeFree(newUtf8FromUtf16(asUnits.data(), data[0] & 1));
  return 0;
}
