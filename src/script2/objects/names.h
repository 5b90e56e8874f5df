// The member-name table of a player: interns script-2 names (equal text, one
// string), caches the names of small indexes, and turns numbers into names.
//
// The table does not keep its strings alive: before each sweep every slot
// whose string was not marked becomes a deleted slot, and unmarked index
// names are dropped, so a name lives exactly as long as something uses it.
// Slot arrays are pointer-free collected blocks for that reason.
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"

namespace tq {
class String;
}

namespace tq::script2 {

class Script2Runtime;
class Script2String;

class Script2NameTable : private CollectorCallback {
 public:
  Script2NameTable(Script2Runtime& rt, uint32_t capacity = 1024);
  ~Script2NameTable() override;

  // The interned name of the text; the empty text answers the empty name.
  Script2String* internChars(const char16_t* text, uint32_t length);
  // Interns an existing (possibly non-flat) string object: the object itself
  // becomes the name when no equal one exists.
  Script2String* internString(Script2String* s);
  // C text: UTF-8 above version 5, the system code page otherwise.
  Script2String* newMovieString(const char* text);
  // The characters of a virtual machine String; null or empty gives the
  // empty name.
  Script2String* internScriptString(const String* s);
  Script2String* indexName(int32_t n);
  Script2String* numberName(double x);

  uint32_t capacity() const { return capacity_; }
  int32_t used() const { return used_; }
  int32_t deleted() const { return deleted_; }
  uint32_t indexCacheLength() const { return cacheLength_; }

  static int32_t hash(const char16_t* text, uint32_t length);

 private:
  void presweep() override;
  // indexValue >= 0: the text is that number's canonical decimal form, so
  // a new name's index value and lower twin (itself) are known.
  Script2String* lookup(const char16_t* text, uint32_t length, bool legacy, Script2String* given,
                        bool exact, int32_t indexValue = -1);
  void rebuild(uint32_t newCapacity);
  uintptr_t* newSlots(uint32_t capacity);
  void finishInsert(Script2String* s);

  Script2Runtime& rt_;
  GCRoot<uintptr_t> slotsRoot_;  // keeps the pointer-free slot block alive
  uintptr_t* slots_ = nullptr;
  uint32_t capacity_ = 0;
  int32_t used_ = 0;
  int32_t deleted_ = 0;
  GCRoot<uintptr_t> cacheRoot_;
  uintptr_t* cache_ = nullptr;  // index names, 0 = not made yet
  uint32_t cacheLength_ = 0;
};

}  // namespace tq::script2
