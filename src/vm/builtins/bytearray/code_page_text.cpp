/*
 * Finds the code page for a charset name and converts text between code-page bytes and script
 * strings through the platform's converters. Installing publishes the host's two functions and
 * then the three hooks that the data streams call. A stream asks for the code page first, then
 * hands that number back to decode or encode.
 */
#include "vm/builtins/bytearray/code_page_text.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"
#include "vm/builtins/bytearray/data_io.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"

namespace tq {

namespace {

std::atomic<bool (*)(Toplevel*)> gHasCodePages{nullptr};
std::atomic<int32_t (*)(Toplevel*, const char*)> gCodePageOfCharset{nullptr};

bool isUtf16(int32_t codePage) { return codePage == 1200 || codePage == 1201; }

int32_t codePageForName(Toplevel* toplevel, String* charSet) {
  auto has = gHasCodePages.load(std::memory_order_acquire);
  if (!has || !has(toplevel)) return -1;
  if (!charSet) return 0;
  auto lookup = gCodePageOfCharset.load(std::memory_order_acquire);
  if (!lookup) return -1;
  Utf8Temp name(charSet);
  return lookup(toplevel, name.c_str());
}

String* decode(Toplevel* toplevel, int32_t codePage, const uint8_t* bytes, uint32_t count) {
  // The converters read up to a NUL (a 16-bit one for UTF-16): the bytes
  // are copied with one after them; the text ends at its first zero anyway.
  std::vector<char16_t> block(count / 2 + 2, 0);
  // For 5 bytes the block has 4 units, which is 8 bytes: the last 3 stay zero, so a whole zero
  // unit follows even an odd count.
  if (count) std::memcpy(block.data(), bytes, count);
  char16_t* units = codePageToUtf16(block.data(), codePage);
  if (!units) return nullptr;
  size_t n = 0;
  while (units[n]) ++n;
  String* s = toplevel->core()->newStringUTF16(units, int32_t(n));
  nativeFree(units);
  return s;
}

bool encode(Toplevel*, int32_t codePage, String* text, std::string* out) {
  const int32_t n = text->length();
  std::u16string units(size_t(n), u'\0');
  for (int32_t i = 0; i < n; ++i) units[size_t(i)] = char16_t(text->charCodeAt(i));
  char* bytes = utf16ToCodePage(units.c_str(), codePage);
  if (!bytes) return false;
  size_t size = 0;
  // UTF-16 text is measured in pairs, because "A" in 1200 is 41 00 and strlen would stop after one
  // byte.
  if (isUtf16(codePage)) {
    while (bytes[size] || bytes[size + 1]) size += 2;
  } else {
    size = std::strlen(bytes);
  }
  out->assign(bytes, size);
  nativeFree(bytes);
  return true;
}

}  // namespace

void installPlatformCodePages(const PlatformCodePageHost& host) {
  gCodePageOfCharset.store(host.codePageOfCharset, std::memory_order_release);
  gHasCodePages.store(host.hasCodePages, std::memory_order_release);
  CodePageHooks& hooks = codePageHooks();
  hooks.decode.store(decode, std::memory_order_release);
  hooks.encode.store(encode, std::memory_order_release);
  // Stored last: a stream loads this hook first, so once it sees the pointer, the stores above are
  // visible too.
  hooks.codePageForName.store(codePageForName, std::memory_order_release);
}

}  // namespace tq
