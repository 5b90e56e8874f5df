// Two of the process-wide services the globals make on first need and free
// at the last release: the shared text-encoding converter and the native
// extension registry. Each lives in its globals slot (kEncodingConverter,
// kExtensionRegistry); CoreGlobals makes them under its lock, so two
// players asking at once get the same object. The third, the GPU
// renderer's cache table, is the renderer's own type
// (render/gles/renderer_cache_host.h): the renderer makes it through the
// globals and they hold it in kRendererCache.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/globals/globals_platform.h"
#include "platform/text/string_hash_table.h"

namespace tq {

// Charset names and code pages, and text between a code page and UTF-8,
// over one charset table built when the converter is made: every player of
// the process (their script cores, byte arrays and text fields) looks names
// up in this one. The table is only read once built, so any thread may ask.
class EncodingConverter final : public GlobalsService {
 public:
  EncodingConverter();
  ~EncodingConverter() override;
  EncodingConverter(const EncodingConverter&) = delete;
  EncodingConverter& operator=(const EncodingConverter&) = delete;

  // -1 for an unknown or null name; names compare ASCII case-insensitively.
  int codePageOf(const char* charset) const;
  // Null for a code page without a charset name.
  const char* charsetOf(int codePage) const;
  // The code page of the locale's character encoding when the table names
  // it, else 10000 (asked afresh every call: the locale may change).
  int systemCodePage() const;
  // NUL-terminated texts from malloc (the caller frees them); null for a
  // null text. An unknown code page means Mac Roman.
  char16_t* toUtf16(const char* bytes, int codePage) const;
  char* fromUtf16(const char16_t* text, int codePage) const;

 private:
  StringHashTable* charsets_ = nullptr;
};

// Native extensions by their identifier: a lock and a table of 127
// buckets. The registry keeps neither keys nor values alive; the extension
// loader that inserts them removes them.
class ExtensionRegistry final : public GlobalsService {
 public:
  static constexpr int32_t kBuckets = 127;
  ExtensionRegistry() : table_(kBuckets, StringHashTable::kCaseSensitive) {}

  std::mutex& lock() { return lock_; }
  // Under lock().
  StringHashTable& table() { return table_; }

 private:
  std::mutex lock_;
  StringHashTable table_;
};

}  // namespace tq
