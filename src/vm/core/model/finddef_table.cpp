/*
 * Keeps references to global objects and class objects in one collected block, the count_ globals
 * first and the classes_ class entries behind them. An index outside its own part is ignored by
 * both setters.
 */
#include "vm/core/model/finddef_table.h"

#include <new>

#include "gc/collector/trace_chunks.h"
#include "vm/core/model/script_object.h"

namespace tq {

FinddefTable* FinddefTable::create(Collector* c, uint32_t count, uint32_t classes) {
  size_t n = size_t(count) + classes;
  void* mem = c->allocExtra(sizeof(FinddefTable), n * sizeof(GCMemberRC<ScriptObject>), kGCTracedObjectFlags);
  auto* t = ::new (mem) FinddefTable(count, classes);
  // The trailing memory is raw, so each entry is constructed in place; the destructor ends them
  // one by one.
  for (size_t i = 0; i < n; ++i) ::new (&t->entries()[i]) GCMemberRC<ScriptObject>();
  return t;
}

FinddefTable::~FinddefTable() {
  for (size_t i = 0; i < size_t(count_) + classes_; ++i) entries()[i].~GCMemberRC<ScriptObject>();
}

bool FinddefTable::gcTrace(Collector* c, size_t cursor) {
  GCMemberRC<ScriptObject>* e = entries();
  return traceChunk(cursor, size_t(count_) + classes_, [&](size_t i) { e[i].trace(c); });
}

void FinddefTable::setClass(uint32_t index, ScriptObject* cls) {
  // With count_ 4, class index 1 is entry 5.
  if (index < classes_) entries()[count_ + index] = cls;
}

void FinddefTable::set(uint32_t index, ScriptObject* global) {
  if (index < count_) entries()[index] = global;
}

}  // namespace tq
