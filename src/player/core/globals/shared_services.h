// The three process-wide services the globals make on first need and free
// at the last release: the shared text-encoding converter, the native
// extension registry and the GPU renderer's cache table. Each lives in its
// globals slot (kEncodingConverter, kExtensionRegistry, kRendererCache);
// CoreGlobals makes them under its lock, so two players asking at once get
// the same object.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/containers/chained_hash_table.h"
#include "platform/globals/globals_platform.h"
#include "platform/text/string_hash_table.h"

namespace tq {

// Charset names and code pages, and text between a code page and UTF-8,
// over one charset table built when the converter is made (instead of one
// table per user).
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

// What the renderer keeps in the process-wide cache table: the table owns
// its values and deletes them when it is cleared or freed.
class RendererCacheValue {
 public:
  virtual ~RendererCacheValue() = default;
};

// Pointer-keyed table of 16 buckets (growing with its entries) whose values
// it owns. The renderer reaches it under the globals lock.
class RendererCacheTable final : public GlobalsService, public ChainedHashTable {
 public:
  static constexpr int32_t kBuckets = 16;
  RendererCacheTable() : ChainedHashTable(kBuckets) {}
  ~RendererCacheTable() override { removeAll(); }

  // Takes the value; a value stored under the key before is deleted.
  bool insertValue(const void* key, RendererCacheValue* value);
  RendererCacheValue* find(const void* key) const;

 protected:
  void releaseEntry(Word key, Word value) override;
};

}  // namespace tq
