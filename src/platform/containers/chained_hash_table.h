// Separately chained hash table whose allocation, hashing, key comparison and
// entry release are virtual, so one implementation serves pointer-keyed and
// string-keyed tables. Keys and values are machine words.
#pragma once

#include <cstdint>

namespace tq {

class ChainedHashTable {
 public:
  using Word = uintptr_t;
  struct Node {
    Node* next;
    Word key;
    Word value;
  };

  // A table with 0 buckets (or whose buckets could not be made) refuses
  // every insertion.
  explicit ChainedHashTable(int32_t bucketCount);
  virtual ~ChainedHashTable();
  ChainedHashTable(const ChainedHashTable&) = delete;
  ChainedHashTable& operator=(const ChainedHashTable&) = delete;

  // Adds the entry or replaces the value of an equal key; doubles the bucket
  // array once the entries reach half the bucket count. False without buckets.
  bool insert(Word key, Word value);
  bool lookup(Word key, Word* value) const;
  bool remove(Word key);
  void removeAll();

  // Enumeration visits buckets in order, each bucket newest first. Nothing may
  // be inserted or removed meanwhile.
  void forEach(void (*fn)(Word value, void* user), void* user) const;
  void forEachEntry(void (*fn)(Word key, Word value, void* user), void* user) const;
  void forEachWhile(bool (*fn)(Word key, Word value, void* user), void* user) const;

  int32_t count() const { return count_; }
  int32_t bucketCount() const { return bucketCount_; }

 protected:
  virtual Node* allocateNode();
  virtual void freeNode(Node* node);
  virtual Node** allocateBuckets(int32_t n);
  virtual void freeBuckets(Node** buckets);
  virtual uint64_t hash(Word key) const { return key; }
  virtual bool equals(Word stored, Word key) const { return stored == key; }
  // Releases what an entry owns. On replacement, a part that stays stored
  // (the same key or value word) is passed as 0.
  virtual void releaseEntry(Word key, Word value) {}

 private:
  void growIfLoaded();

  Node** buckets_ = nullptr;
  int32_t count_ = 0;
  int32_t bucketCount_ = 0;
};

}  // namespace tq
