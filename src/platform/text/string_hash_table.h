// String-keyed chained hash tables. Both hash with ASCII case folding, so a
// case-insensitive table finds its keys.
#pragma once

#include <cstdint>

#include "platform/containers/chained_hash_table.h"

namespace tq {

// Keys compared exactly (command-name tables). Keys are not owned.
class CStringHashTable : public ChainedHashTable {
 public:
  explicit CStringHashTable(int32_t bucketCount) : ChainedHashTable(bucketCount) {}

  bool insertText(const char* key, Word value) { return insert(Word(key), value); }
  bool lookupText(const char* key, Word* value) const { return lookup(Word(key), value); }
  bool removeText(const char* key) { return remove(Word(key)); }

 protected:
  uint64_t hash(Word key) const override;
  bool equals(Word stored, Word key) const override;
};

class StringHashTable : public ChainedHashTable {
 public:
  enum Flags : uint8_t {
    kCaseSensitive = 1,  // exact comparison; clear: ASCII case folded
    kOwnsKeys = 2,       // keys come from nativeAlloc and are freed with the entry
  };
  StringHashTable(int32_t bucketCount, uint8_t flags)
      : ChainedHashTable(bucketCount), flags_(flags) {}
  ~StringHashTable() override { removeAll(); }

  bool insertText(const char* key, Word value) { return insert(Word(key), value); }
  bool lookupText(const char* key, Word* value) const { return lookup(Word(key), value); }
  bool removeText(const char* key) { return remove(Word(key)); }
  uint8_t flags() const { return flags_; }

 protected:
  uint64_t hash(Word key) const override;
  bool equals(Word stored, Word key) const override;
  void releaseEntry(Word key, Word value) override;

 private:
  uint8_t flags_;
};

}  // namespace tq
