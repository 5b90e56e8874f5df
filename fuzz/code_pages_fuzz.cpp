// The code-page, byte-order-mark and byte-order converters over arbitrary
// bytes and every code page of the charset table. No conversion may read
// past its input or write past its output; every one returns a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"
#include "platform/text/string_hash_table.h"
#include "platform/text/utf.h"

namespace {

using namespace tq;

using tq::fuzz::check;

const std::vector<int>& tableCodePages() {
  static const std::vector<int> pages = [] {
    StringHashTable* table = nullptr;
    buildCharsetTable(&table);
    std::vector<int> out;
    table->forEachWhile(
        [](ChainedHashTable::Word, ChainedHashTable::Word value, void* user) {
          static_cast<std::vector<int>*>(user)->push_back(int(value));
          return true;
        },
        &out);
    deleteCharsetTable(&table);
    out.push_back(99999);  // unknown: the fallback
    return out;
  }();
  return pages;
}

void releaseText(char* p) {
  check(p != nullptr);
  nativeFree(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const std::vector<int>& pages = tableCodePages();
  const int codePage = pages[data[0] % pages.size()];
  const int encoding = data[1] % 9;  // 7 and 8 are unknown numbers
  const bool tableFlag = data[1] & 0x80;
  const uint8_t* in = data + 2;
  const size_t n = size - 2;

  // NUL-terminated bytes, and the same bytes as NUL-terminated UTF-16 units.
  std::vector<uint8_t> bytes(in, in + n);
  bytes.push_back(0);
  std::vector<char16_t> units(n / 2 + 1, 0);
  std::memcpy(units.data(), in, (n / 2) * 2);
  const char* text = reinterpret_cast<const char*>(bytes.data());

  const int bom = detectTextEncodingBom(bytes.data());
  check(bom == 0 || bom == 1 || bom == 2 || bom == 6);
  // After the mark, as callers hand the text on.
  const size_t markLength = bom == 0 ? 3 : (bom == 1 || bom == 2) ? 2 : 0;
  std::vector<uint8_t> body(bytes.begin() + long(std::min(markLength, n)), bytes.end());
  body.push_back(0);  // a second NUL ends UTF-16 text too
  body.push_back(0);
  releaseText(convertTextToUtf8(body.data(), bom, tableFlag));
  releaseText(convertTextToUtf8(encoding == 1 || encoding == 2
                                    ? static_cast<const void*>(units.data())
                                    : static_cast<const void*>(text),
                                encoding, tableFlag));

  for (int e = kEncodingWindows1252Table; e <= kEncodingNative; ++e) {
    releaseText(utf8ToCodePageBytes(text, e, tableFlag));
    releaseText(codePageTextToUtf8(text, e, tableFlag));
  }
  releaseText(utf8ToNativeChars(text, tableFlag));
  size_t length = 99;
  char16_t* decoded = codePageBytesToUtf16(text, &length, encoding, tableFlag);
  check(decoded != nullptr && decoded[length] == 0);
  nativeFree(decoded);

  // Windows code pages, both ways; 1201 swaps bytes, so twice is the identity.
  char* encoded = utf16ToCodePage(units.data(), codePage);
  check(encoded != nullptr);
  nativeFree(encoded);
  char16_t* back =
      codePageToUtf16(isUtf16CodePage(codePage) ? static_cast<const void*>(units.data())
                                                : static_cast<const void*>(text),
                      codePage);
  check(back != nullptr);
  nativeFree(back);
  char16_t* swapped = copyUtf16WithByteOrder(units.data(), 1201);
  char16_t* again = copyUtf16WithByteOrder(swapped, 1201);
  check(std::memcmp(again, units.data(), (utf16Length(units.data()) + 1) * 2) == 0);
  nativeFree(swapped);
  nativeFree(again);

  std::vector<char> inPlace(bytes.begin(), bytes.end());
  cp1252ToMacRomanInPlace(inPlace.data());
  check(std::strlen(inPlace.data()) == std::strlen(text));
  return 0;
}
