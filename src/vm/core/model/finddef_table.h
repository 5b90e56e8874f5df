// The definition cache of a block environment: one entry per multiname of
// the block's pool, null until a lookup of that name by definition finds the
// global object of the script that defines it. An entry is filled only once
// that script's initializer has completed (a global still being initialized
// may be dropped and made again when its initializer throws), and then
// never changes for the environment's life.
//
// After the names, optionally, one entry per instance traits of the pool:
// the class object a lookup by definition found for that class, kept once
// its script's initializer has completed (the class is a constant of that
// script's global, so it never changes either).
//
// Entries are counted references written through the collector's barrier,
// traced 250 per mark step.
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"

namespace tq {

class ScriptObject;

class FinddefTable final : public GCTraceableObject {
 public:
  // `count` name entries and `classes` class entries (0 and 0 give an
  // empty table).
  static FinddefTable* create(Collector* c, uint32_t count, uint32_t classes = 0);
  ~FinddefTable() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  uint32_t count() const { return count_; }
  ScriptObject* get(uint32_t index) const { return index < count_ ? entries()[index].get() : nullptr; }
  void set(uint32_t index, ScriptObject* global);
  uint32_t classCount() const { return classes_; }
  ScriptObject* getClass(uint32_t index) const {
    return index < classes_ ? entries()[count_ + index].get() : nullptr;
  }
  void setClass(uint32_t index, ScriptObject* cls);

 private:
  FinddefTable(uint32_t count, uint32_t classes) : count_(count), classes_(classes) {}
  GCMemberRC<ScriptObject>* entries() const {
    return reinterpret_cast<GCMemberRC<ScriptObject>*>(const_cast<FinddefTable*>(this) + 1);
  }
  uint32_t count_;
  uint32_t classes_;
};

}  // namespace tq
