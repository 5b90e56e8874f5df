/*
 * Makes, traces and rewrites a table whose entries lie in extra memory straight after the object,
 * so create constructs them by hand and the destructor ends them one by one.
 */
#include "vm/core/model/slot_site_table.h"

#include <new>

#include "gc/collector/trace_chunks.h"

namespace tq {

SlotSiteTable* SlotSiteTable::create(Collector* c, uint32_t count) {
  void* mem = c->allocExtra(sizeof(SlotSiteTable), size_t(count) * sizeof(Entry), kGCTracedObjectFlags);
  auto* t = ::new (mem) SlotSiteTable(count);
  for (uint32_t i = 0; i < count; ++i) ::new (&t->entries()[i]) Entry();
  return t;
}

SlotSiteTable::~SlotSiteTable() {
  for (uint32_t i = 0; i < count_; ++i) entries()[i].~Entry();
}

bool SlotSiteTable::gcTrace(Collector* c, size_t cursor) {
  Entry* e = entries();
  return traceChunk(cursor, count_, [&](size_t i) { e[i].traits.trace(c); });
}

void SlotSiteTable::fill(Entry* e, Traits* t, uint32_t info, Binding b) {
  e->info = info;
  e->binding = b;
  // Info and binding are plain words; only the traits goes through a set that names this table as
  // its owner.
  e->traits.set(Collector::collectorOf(this), this, t);
}

void SlotSiteTable::clear(Entry* e) {
  e->traits.set(Collector::collectorOf(this), this, nullptr);
  e->info = 0;
  e->binding = 0;
}

}  // namespace tq
