#include "vm/core/model/finddef_table.h"

#include <new>

#include "gc/collector/trace_chunks.h"
#include "vm/core/model/script_object.h"

namespace tq {

FinddefTable* FinddefTable::create(Collector* c, uint32_t count) {
  void* mem = c->allocExtra(sizeof(FinddefTable), size_t(count) * sizeof(GCMemberRC<ScriptObject>),
                            kGCTracedObjectFlags);
  auto* t = ::new (mem) FinddefTable(count);
  for (uint32_t i = 0; i < count; ++i) ::new (&t->entries()[i]) GCMemberRC<ScriptObject>();
  return t;
}

FinddefTable::~FinddefTable() {
  for (uint32_t i = 0; i < count_; ++i) entries()[i].~GCMemberRC<ScriptObject>();
}

bool FinddefTable::gcTrace(Collector* c, size_t cursor) {
  GCMemberRC<ScriptObject>* e = entries();
  return traceChunk(cursor, count_, [&](size_t i) { e[i].trace(c); });
}

void FinddefTable::set(uint32_t index, ScriptObject* global) {
  if (index < count_) entries()[index] = global;
}

}  // namespace tq
