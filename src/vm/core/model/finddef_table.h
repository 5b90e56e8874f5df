// The definition cache of a block environment: one entry per multiname of
// the block's pool, null until a lookup of that name by definition finds the
// global object of the script that defines it. An entry is filled only once
// that script's initializer has completed (a global still being initialized
// may be dropped and made again when its initializer throws), and then
// never changes for the environment's life.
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
  // `count` entries (0 gives an empty table).
  static FinddefTable* create(Collector* c, uint32_t count);
  ~FinddefTable() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  uint32_t count() const { return count_; }
  ScriptObject* get(uint32_t index) const { return index < count_ ? entries()[index].get() : nullptr; }
  void set(uint32_t index, ScriptObject* global);

 private:
  explicit FinddefTable(uint32_t count) : count_(count) {}
  GCMemberRC<ScriptObject>* entries() const {
    return reinterpret_cast<GCMemberRC<ScriptObject>*>(const_cast<FinddefTable*>(this) + 1);
  }
  uint32_t count_;
};

}  // namespace tq
