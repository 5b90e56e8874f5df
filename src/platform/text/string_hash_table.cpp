/*
 * Hashes and compares text keys that the chained table carries as plain words holding char
 * pointers.
 */
#include "platform/text/string_hash_table.h"

#include <cstring>

#include "platform/containers/native_memory.h"
#include "platform/text/cstring_helpers.h"

namespace tq {

namespace {
const char* text(ChainedHashTable::Word w) {
  return reinterpret_cast<const char*>(w);
}
}  // namespace

uint64_t CStringHashTable::hash(Word key) const {
  return stringHashNoCase(text(key));
}

bool CStringHashTable::equals(Word stored, Word key) const {
  // Keys that differ only in case share a hash and are told apart by this exact comparison.
  return std::strcmp(text(stored), text(key)) == 0;
}

uint64_t StringHashTable::hash(Word key) const {
  return stringHashNoCase(text(key));
}

bool StringHashTable::equals(Word stored, Word key) const {
  return equalsWithCaseFlag(text(stored), text(key), flags_);
}

void StringHashTable::releaseEntry(Word key, Word) {
  // A virtual call from the base destructor would not reach this override, hence removeAll in
  // ~StringHashTable.
  if ((flags_ & kOwnsKeys) && key) nativeFree(reinterpret_cast<void*>(key));
}

}  // namespace tq
