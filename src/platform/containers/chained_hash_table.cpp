#include "platform/containers/chained_hash_table.h"

#include <cstring>

#include "platform/containers/native_memory.h"

namespace tq {

ChainedHashTable::ChainedHashTable(int32_t bucketCount) {
  if (bucketCount <= 0) return;
  buckets_ = allocateBuckets(bucketCount);
  if (!buckets_) return;
  std::memset(buckets_, 0, size_t(bucketCount) * sizeof(Node*));
  bucketCount_ = bucketCount;
}

ChainedHashTable::~ChainedHashTable() {
  removeAll();
  freeBuckets(buckets_);
}

ChainedHashTable::Node* ChainedHashTable::allocateNode() {
  return static_cast<Node*>(nativeAlloc(sizeof(Node), true));
}

void ChainedHashTable::freeNode(Node* node) {
  nativeFree(node);
}

ChainedHashTable::Node** ChainedHashTable::allocateBuckets(int32_t n) {
  if (n < 0 || n >= (1 << 29)) nativeAbortTooLarge();
  return static_cast<Node**>(nativeAlloc(size_t(n) * sizeof(Node*)));
}

void ChainedHashTable::freeBuckets(Node** buckets) {
  nativeFree(buckets);
}

bool ChainedHashTable::insert(Word key, Word value) {
  if (!buckets_) return false;
  Node*& bucket = buckets_[hash(key) % uint64_t(bucketCount_)];
  Node* node = bucket;
  while (node && !equals(node->key, key)) node = node->next;
  if (node) {
    // Store first and release after, so that re-inserting the very key an
    // owning table already holds never frees what it keeps.
    Word oldKey = node->key;
    Word oldValue = node->value;
    node->key = key;
    node->value = value;
    releaseEntry(oldKey == key ? 0 : oldKey, oldValue == value ? 0 : oldValue);
  } else {
    node = allocateNode();
    node->key = key;
    node->value = value;
    node->next = bucket;
    bucket = node;
    ++count_;
  }
  growIfLoaded();
  return true;
}

void ChainedHashTable::growIfLoaded() {
  if (count_ < bucketCount_ / 2) return;
  if (bucketCount_ > INT32_MAX / 2) return;
  int32_t grown = bucketCount_ * 2;
  Node** fresh = allocateBuckets(grown);
  if (!fresh) return;
  std::memset(fresh, 0, size_t(grown) * sizeof(Node*));
  for (int32_t i = 0; i < bucketCount_; ++i) {
    Node* node = buckets_[i];
    while (node) {
      Node* next = node->next;
      Node*& to = fresh[hash(node->key) % uint64_t(grown)];
      node->next = to;
      to = node;
      node = next;
    }
  }
  freeBuckets(buckets_);
  buckets_ = fresh;
  bucketCount_ = grown;
}

bool ChainedHashTable::lookup(Word key, Word* value) const {
  if (!buckets_) return false;
  for (Node* node = buckets_[hash(key) % uint64_t(bucketCount_)]; node; node = node->next) {
    if (equals(node->key, key)) {
      if (value) *value = node->value;
      return true;
    }
  }
  return false;
}

bool ChainedHashTable::remove(Word key) {
  if (!buckets_) return false;
  for (Node** link = &buckets_[hash(key) % uint64_t(bucketCount_)]; *link; link = &(*link)->next) {
    Node* node = *link;
    if (!equals(node->key, key)) continue;
    *link = node->next;
    releaseEntry(node->key, node->value);
    freeNode(node);
    --count_;
    return true;
  }
  return false;
}

void ChainedHashTable::removeAll() {
  for (int32_t i = 0; i < bucketCount_; ++i) {
    Node* node = buckets_[i];
    buckets_[i] = nullptr;
    while (node) {
      Node* next = node->next;
      releaseEntry(node->key, node->value);
      freeNode(node);
      node = next;
    }
  }
  count_ = 0;
}

void ChainedHashTable::forEach(void (*fn)(Word, void*), void* user) const {
  for (int32_t i = 0; i < bucketCount_; ++i)
    for (Node* node = buckets_[i]; node; node = node->next) fn(node->value, user);
}

void ChainedHashTable::forEachEntry(void (*fn)(Word, Word, void*), void* user) const {
  for (int32_t i = 0; i < bucketCount_; ++i)
    for (Node* node = buckets_[i]; node; node = node->next) fn(node->key, node->value, user);
}

void ChainedHashTable::forEachWhile(bool (*fn)(Word, Word, void*), void* user) const {
  for (int32_t i = 0; i < bucketCount_; ++i)
    for (Node* node = buckets_[i]; node; node = node->next)
      if (!fn(node->key, node->value, user)) return;
}

}  // namespace tq
