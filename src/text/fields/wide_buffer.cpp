/*
 * Grows a terminated array of UTF-16 units and converts UTF-8 and code page bytes into it, then
 * answers which bytes lead a two-byte character in the system's encoding. Both append paths go
 * through reserve, which makes room for the terminator too, and each rewrites that terminator
 * after its last unit. The code page is looked up once and kept in an atomic shared by all
 * threads, with a test override consulted before it.
 */
#include "text/fields/wide_buffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/text/code_pages.h"
#include "platform/text/string_hash_table.h"
#include "platform/text/utf.h"
#include "player/core/globals/core_globals.h"
#include "player/core/globals/shared_services.h"
#include "text/fields/field_memory.h"

namespace tq::text {

WideBuffer::~WideBuffer() { fieldFree(data_); }

// Capacity counts the terminator, so 16 units need 17 slots and grow the array from 16 to 32. The
// 64-bit argument lets callers add lengths without overflow before the limit is checked.
void WideBuffer::reserve(int64_t n) {
  if (n + 1 <= capacity_) return;
  if (n > (INT32_MAX >> 2)) fieldOutOfMemory();
  int64_t cap = capacity_ ? capacity_ : 16;
  while (cap < n + 1) cap *= 2;
  data_ = static_cast<char16_t*>(fieldRealloc(data_, size_t(cap), sizeof(char16_t)));
  capacity_ = int32_t(cap);
}

void WideBuffer::append(char16_t unit) { append(&unit, 1); }

void WideBuffer::append(const char16_t* units, int32_t n) {
  if (n <= 0) return;
  reserve(int64_t(length_) + n);
  std::memcpy(data_ + length_, units, sizeof(char16_t) * size_t(n));
  length_ += n;
  data_[length_] = 0;
}

void WideBuffer::appendUtf8(const char* text, size_t n) {
  if (!text || !n) return;
  if (n > size_t(INT32_MAX >> 2)) fieldOutOfMemory();
  // One unit per input byte is enough: four bytes give at most a surrogate pair, and a replacement
  // consumes at least one byte. The loop can therefore write without checking capacity.
  reserve(int64_t(length_) + int64_t(n));
  const auto* b = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
  while (i < n) {
    uint8_t lead = b[i];
    if (lead < 0x80) {
      data_[length_++] = lead;
      ++i;
      continue;
    }
    int len = utf8SequenceLength(lead);
    uint32_t cp = 0, min = 0;
    bool ok = len >= 2 && len <= 4;
    if (ok) {
      cp = lead & (0x7F >> len);
      min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
      int k = 1;
      for (; k < len && i + size_t(k) < n && (b[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (b[i + k] & 0x3F);
      if (k < len) {
        // A cut or broken sequence: one replacement for the bytes read.
        data_[length_++] = 0xFFFD;
        // Skips only the lead and the continuation bytes accepted, so the byte that broke the
        // sequence is decoded afresh: E2 82 41 gives U+FFFD, then "A".
        i += size_t(k);
        continue;
      }
      // Rejects overlong forms, surrogates and values past U+10FFFF. C0 80 decodes to 0, below the
      // two-byte minimum 0x80, and becomes one U+FFFD for both bytes.
      ok = cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!ok) {
      data_[length_++] = 0xFFFD;
      i += len >= 2 && len <= 4 ? size_t(len) : 1;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
      cp -= 0x10000;
      data_[length_++] = char16_t(0xD800 + (cp >> 10));
      data_[length_++] = char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      data_[length_++] = char16_t(cp);
    }
    i += size_t(len);
  }
  data_[length_] = 0;
}

bool WideBuffer::appendCodePage(const char* bytes, int codePage) {
  char16_t* units = codePageToUtf16(bytes ? bytes : "", codePage);
  if (!units) return false;
  append(units, int32_t(utf16Length(units)));
  std::free(units);
  return true;
}

char* WideBuffer::toUtf8() const {
  // The first pass only counts bytes; the second writes them, leaving the extra byte for the
  // terminator.
  size_t cap = convertUtf16ToUtf8(data(), size_t(length_), nullptr, 0) + 1;
  auto* out = static_cast<uint8_t*>(std::malloc(cap));
  if (!out) fieldOutOfMemory();
  size_t n = convertUtf16ToUtf8(data(), size_t(length_), out, cap - 1);
  out[n] = 0;
  return reinterpret_cast<char*>(out);
}

// Never answers null: an untouched buffer gives a fresh, empty terminated string. Resetting the
// fields hands over ownership and leaves the buffer ready for reuse.
char16_t* WideBuffer::release() {
  char16_t* d = data_;
  if (!d) {
    d = static_cast<char16_t*>(fieldAlloc(1, sizeof(char16_t)));
    d[0] = 0;
  }
  data_ = nullptr;
  length_ = capacity_ = 0;
  return d;
}

// --- the system's double-byte encoding ---------------------------------------

namespace {
// 0: not asked yet.
std::atomic<int> gSystemCodePage{0};
std::atomic<int> gTestCodePage{0};

int askSystemCodePage() {
  // The players' charset table, shared by the process; a process with no
  // player (the text layer's own tests) reads the platform's table once.
  // Asked under the globals lock (recursive), so a last release on another
  // thread cannot free the converter meanwhile.
  if (CoreGlobals* globals = CoreGlobals::current()) {
    MutexLocker hold(&globals->lock());
    if (const EncodingConverter* charsets = globals->getEncodingConverter()) return charsets->systemCodePage();
  }
  StringHashTable* table = nullptr;
  buildCharsetTable(&table);
  int cp = systemCodePage(&table);
  deleteCharsetTable(&table);
  return cp;
}
}  // namespace

void setSystemCodePageForTest(const int* codePage) { gTestCodePage.store(codePage ? *codePage : 0); }

int currentSystemCodePage() {
  // The override never enters the cache, so clearing it brings back the real page. Zero means no
  // override.
  if (int t = gTestCodePage.load()) return t;
  int cp = gSystemCodePage.load();
  // Threads arriving together may each ask; they simply store their own answer.
  if (!cp) {
    cp = askSystemCodePage();
    gSystemCodePage.store(cp);
  }
  return cp;
}

bool isDoubleByteCodePage(int cp) {
  switch (cp) {
    case 932: case 936: case 949: case 950:
    case 10001: case 10002: case 10003: case 10008:
      return true;
    default:
      return false;
  }
}

bool isDoubleByteSystemEncoding() { return isDoubleByteCodePage(currentSystemCodePage()); }

// Takes the same pages as isDoubleByteCodePage, so a page added to one belongs in the other. In
// Shift-JIS, 0xB1 falls between the two ranges and stands alone as a half-width katakana.
bool isLeadByteIn(int cp, uint8_t b) {
  switch (cp) {
    case 932: case 10001:  // Shift-JIS
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936: case 949: case 950: case 10002:
      return b >= 0x81 && b <= 0xFE;
    case 10003: case 10008:  // EUC forms
      return b >= 0xA1 && b <= 0xFE;
    default:
      return false;
  }
}

bool isLeadByte(uint8_t b) { return isLeadByteIn(currentSystemCodePage(), b); }

}  // namespace tq::text
