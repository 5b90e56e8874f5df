#include "script2/objects/object.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gc/heap/page_heap.h"
#include "script2/objects/names.h"
#include "vm/core/values/atom.h"

namespace tq::script2 {

const char* script2KindClassName(int kind) {
  static const char* const kNames[] = {
      "Object",
      "XMLSocket",
      "TextField",
      "Button",
      "Number",
      "Boolean",
      "String",
      "Array",
      "Date",
      "Sound",
      "XML",
      "XMLNode",
      "Camera",
      "Microphone",
      "Communication",
      "Connection",
      "Stream",
      "Video",
      "TextFormat",
      "SharedObject",
      "SharedObjectData",
      "Object",
      "MovieClipLoader",
      "StyleSheet",
      "GapPacket",
      "LoadVars",
      "TextSnapshot",
      "BitmapData",
      "DropShadowFilter",
      "BlurFilter",
      "GlowFilter",
      "BevelFilter",
      "GradientGlowFilter",
      "GradientBevelFilter",
      "ConvolutionFilter",
      "ColorMatrixFilter",
      "DisplacementMapFilter",
      "ColorTransform",
      "Transform",
      "Object",
      "XMLSocket",
      "NetGroup",
  };
  if (kind >= 0 && kind < int(sizeof kNames / sizeof kNames[0])) return kNames[kind];
  if (kind == 45) return "FileReference";
  if (kind == 46) return "LocalConnection";
  return "Object";
}

bool traceChunkRange(uint32_t capacity, size_t cursor, uint32_t* first, uint32_t* count,
                     bool* more) {
  uint64_t f = uint64_t(cursor) * kTraceChunk;
  if (f >= capacity) return false;
  *first = uint32_t(f);
  *more = f + kTraceChunk < capacity;
  *count = *more ? kTraceChunk : uint32_t(capacity - f);
  return true;
}

// --- member records ------------------------------------------------------------

bool ExtendedMemberName::gcTrace(Collector* c, size_t) {
  name.trace(c);
  return false;
}

Script2String* Script2Member::extendedName() const {
  return extendedOf(nameWord)->name.get();
}

uint32_t Script2Member::extendedAttributes() const {
  return extendedOf(nameWord)->attributes;
}

Script2Value Script2Member::nameValue() const {
  Script2String* n = name();
  return n ? Script2Value::fromName(n) : Script2Value();
}

uint8_t Script2Member::syncState() const {
  ExtendedMemberName* e = extendedOf(nameWord);
  return e ? e->syncState : 0;
}

MemberArray* MemberArray::create(Collector* c, uint32_t capacity) {
  uint32_t records = capacity ? capacity : 1;
  void* mem = c->allocExtra(sizeof(MemberArray), size_t(records) * sizeof(Script2Member),
                            kGCZero | kGCContainsPointers | kGCExactlyTraced | kGCFinalize);
  auto* a = ::new (mem) MemberArray();
  a->capacity_ = capacity;
  a->records()[0].value.initUndefined();
  return a;
}

MemberArray::~MemberArray() {
  // Values moved to a newer array were left undefined; what is still here
  // is this array's to give back.
  uint32_t n = capacity_ ? capacity_ : 1;
  for (uint32_t i = 0; i < n; ++i) releaseWord(records()[i].value.take());
}

bool MemberArray::gcTrace(Collector* c, size_t cursor) {
  uint32_t first, count;
  bool more;
  if (!traceChunkRange(capacity_ ? capacity_ : 1, cursor, &first, &count, &more)) return false;
  Script2Member* r = records() + first;
  for (uint32_t i = 0; i < count; ++i) {
    r[i].value.trace(c);
    if (r[i].nameWord >= 8) c->markPointer(reinterpret_cast<void*>(r[i].nameWord & ~uintptr_t(7)));
  }
  return more;
}

ElementArray* ElementArray::create(Collector* c, uint32_t capacity) {
  uint32_t n = capacity ? capacity : 1;
  void* mem = c->allocExtra(sizeof(ElementArray), size_t(n) * sizeof(HeapScript2Value),
                            kGCZero | kGCContainsPointers | kGCExactlyTraced | kGCFinalize);
  auto* a = ::new (mem) ElementArray();
  a->capacity_ = n;
  for (uint32_t i = 0; i < n; ++i) a->at(i).initUndefined();
  return a;
}

ElementArray::~ElementArray() {
  for (uint32_t i = 0; i < capacity_; ++i) releaseWord(at(i).take());
}

bool ElementArray::gcTrace(Collector* c, size_t cursor) {
  uint32_t first, count;
  bool more;
  if (!traceChunkRange(capacity_, cursor, &first, &count, &more)) return false;
  HeapScript2Value* v = values() + first;
  for (uint32_t i = 0; i < count; ++i) v[i].trace(c);
  return more;
}

// --- member index ---------------------------------------------------------------

MemberIndexSlot* MemberIndex::allocateSlots(Collector* c, uint32_t capacity) {
  // Pointer-free: the names are the records' to keep.
  return static_cast<MemberIndexSlot*>(
      c->allocExtra(0, size_t(capacity) * sizeof(MemberIndexSlot), kGCZero));
}

MemberIndex* MemberIndex::create(Collector* c, uint32_t capacity) {
  uint32_t cap = 2;
  while (cap < capacity) {
    if (cap >= (1u << 27)) heapOutOfMemory();
    cap <<= 1;
  }
  MemberIndexSlot* slots = allocateSlots(c, cap);
  gcKeepAlive(slots);
  auto* index = new (c) MemberIndex();
  index->capacity_ = cap;
  index->slots_ = slots;
  return index;
}

bool MemberIndex::gcTrace(Collector* c, size_t) {
  slots_.trace(c);
  return false;
}

bool MemberIndex::sameTwin(uintptr_t slotName, Script2String* name) {
  Script2String* t = reinterpret_cast<Script2String*>(slotName)->lowerTwin();
  return t && t == name->lowerTwin();
}

uint32_t MemberIndex::probe(Script2String* name, uint32_t h, bool caseSensitive) const {
  const uintptr_t key = reinterpret_cast<uintptr_t>(name);
  const uint32_t mask = capacity_ - 1;
  const MemberIndexSlot* slots = slots_.get();
  uint32_t pos = h & mask;
  for (uint32_t step = 1;; ++step) {
    const MemberIndexSlot& s = slots[pos];
    if (s.name == 0 || s.name == key) return pos;
    if (!caseSensitive && s.hash == h && s.name > 1 && sameTwin(s.name, name)) return pos;
    pos = (pos + step) & mask;
  }
}

void MemberIndex::insert(MemberArray* m, uint32_t record, bool caseSensitive) {
  if (uint64_t(used_) * 5 + 5 >= uint64_t(capacity_) * 4) rehash(m);
  Script2String* name = m->at(record).name();
  uint32_t h = memberIndexHash(name);
  MemberIndexSlot& s = slots_.get()[probe(name, h, caseSensitive)];
  if (s.name == 0) ++used_;
  s.name = reinterpret_cast<uintptr_t>(name);
  s.record = record;
  s.hash = h;
}

bool MemberIndex::remove(MemberArray*, Script2String* name, bool caseSensitive) {
  MemberIndexSlot& s = slots_.get()[probe(name, memberIndexHash(name), caseSensitive)];
  if (s.name == 0) return false;
  s.name = 1;
  ++deleted_;
  return true;
}

void MemberIndex::rehash(MemberArray*) {
  // Deleted slots are never reused, so an object whose members are deleted
  // and stored again (a sort writing its elements back) fills the table
  // with them. Rehashing to the same size when the live entries still fill
  // three quarters of it bought only a few thousand stores per rehash of
  // the whole table; the table is sized so that at most half its slots are
  // live afterwards (below the size ceiling), and doubles as before when
  // almost nothing was deleted.
  const MemberIndexSlot* slots = slots_.get();
  uint64_t live = 0;
  for (uint32_t i = 0; i < capacity_; ++i) live += slots[i].name > 1 ? 1 : 0;
  uint64_t cap = capacity_;
  while (live * 2 >= cap && cap < (1u << 27)) cap *= 2;
  if (cap == capacity_ && deleted_ < 5) cap *= 2;
  rehashTo(uint32_t(std::min<uint64_t>(cap, uint64_t(1) << 31)));
}

void MemberIndex::reserve(uint32_t entries) {
  uint64_t cap = capacity_;
  while (uint64_t(entries) * 5 + 5 >= cap * 4) cap *= 2;
  if (cap != capacity_ && cap <= (1u << 27)) rehashTo(uint32_t(cap));
}

void MemberIndex::rehashTo(uint32_t cap) {
  uint32_t oldCap = capacity_;
  MemberIndexSlot* old = slots_.get();
  if (cap > (1u << 27)) heapOutOfMemory();
  Collector* c = Collector::collectorOf(this);
  MemberIndexSlot* fresh = allocateSlots(c, cap);
  gcKeepAlive(old);
  slots_ = fresh;
  capacity_ = cap;
  used_ = 0;
  deleted_ = 0;
  ++rehashes_;
  uint32_t mask = cap - 1;
  for (uint32_t i = 0; i < oldCap; ++i) {
    const MemberIndexSlot& s = old[i];
    if (s.name <= 1) continue;
    uint32_t pos = s.hash & mask;
    for (uint32_t step = 1; fresh[pos].name != 0; ++step) pos = (pos + step) & mask;
    fresh[pos] = s;
    ++used_;
  }
}

void MemberIndex::clear() {
  std::memset(static_cast<void*>(slots_.get()), 0, size_t(capacity_) * sizeof(MemberIndexSlot));
  used_ = 0;
}

// --- property hash table

namespace {
uintptr_t twinKey(Script2String* n) {
  Script2String* t = n->lowerTwin();
  return reinterpret_cast<uintptr_t>(t ? t : n) >> 3;
}
bool sameName(Script2String* a, Script2String* b, bool caseSensitive) {
  if (a == b) return true;
  if (caseSensitive || !a || !b) return false;
  return a->lowerTwin() && a->lowerTwin() == b->lowerTwin();
}
}  // namespace -------------------------------------------------------

HashSlotArray* HashSlotArray::create(Collector* c, uint32_t capacity, bool counting) {
  void* mem = c->allocExtra(sizeof(HashSlotArray), size_t(capacity) * sizeof(HashSlot),
                            kGCZero | kGCContainsPointers | kGCExactlyTraced | kGCFinalize);
  auto* a = ::new (mem) HashSlotArray();
  a->capacity_ = capacity;
  a->counting_ = counting;
  return a;
}

HashSlotArray::~HashSlotArray() {
  for (uint32_t i = 0; i < capacity_; ++i) {
    HashSlot& s = slots()[i];
    if (counting_ && s.name > 1 && s.data) rcDecrement(reinterpret_cast<RcObjectBase*>(s.data));
    s.name = 0;
    s.data = 0;
  }
}

bool HashSlotArray::gcTrace(Collector* c, size_t cursor) {
  uint32_t first, count;
  bool more;
  if (!traceChunkRange(capacity_, cursor, &first, &count, &more)) return false;
  for (uint32_t i = first; i < first + count; ++i) {
    HashSlot& s = slots()[i];
    if (s.name > 1) c->markPointer(reinterpret_cast<void*>(s.name));
    if (s.data) c->conservativeMark(s.data, false);
  }
  return more;
}

void PropertyHashTable::init(Collector* c, uint32_t capacity, bool counting) {
  uint32_t cap = 2;
  while (cap < capacity) cap <<= 1;
  counting_ = counting;
  slots_ = HashSlotArray::create(c, cap, counting);
  capacity_ = cap;
  count_ = deleted_ = 0;
}

uint32_t PropertyHashTable::probe(Script2String* name, bool caseSensitive) {
  // Answers the slot holding the name, else the first deleted slot passed on
  // the way, else the empty slot that ended the search.
  uint32_t mask = capacity_ - 1;
  uint32_t pos = uint32_t(twinKey(name)) & mask;
  HashSlot* s = slots_->slots();
  int64_t firstDeleted = -1;
  for (uint32_t step = 7;; ++step) {
    uintptr_t n = s[pos].name;
    if (n == 0) return firstDeleted >= 0 ? uint32_t(firstDeleted) : pos;
    if (n == 1) {
      if (firstDeleted < 0) firstDeleted = pos;
    } else if (sameName(reinterpret_cast<Script2String*>(n), name, caseSensitive)) {
      return pos;
    }
    pos = (pos + step) & mask;
  }
}

void PropertyHashTable::storeSlot(uint32_t i, uintptr_t name, uintptr_t data) {
  HashSlotArray* a = slots_.get();
  Collector* c = Collector::collectorOf(a);
  if (c->marking()) c->barrierSlow(a);
  HashSlot& s = a->slots()[i];
  uintptr_t old = s.data;
  if (counting_ && name > 1 && data) rcIncrement(reinterpret_cast<RcObjectBase*>(data));
  s.name = name;
  s.data = data;
  if (counting_ && old) rcDecrement(reinterpret_cast<RcObjectBase*>(old));
}

void PropertyHashTable::insert(Script2String* name, uintptr_t data, bool caseSensitive) {
  if (uint64_t(count_) * 5 + 5 >= uint64_t(capacity_) * 4) grow();
  uint32_t i = probe(name, caseSensitive);
  uintptr_t n = slots_->slots()[i].name;
  if (n == 0)
    ++count_;
  else if (n == 1)
    --deleted_;  // a reused deleted slot was already counted
  storeSlot(i, reinterpret_cast<uintptr_t>(n > 1 ? reinterpret_cast<Script2String*>(n) : name),
            data);
}

bool PropertyHashTable::lookup(Script2String* name, uintptr_t* data, bool caseSensitive) {
  if (!slots_.get()) return false;
  uint32_t i = probe(name, caseSensitive);
  HashSlot& s = slots_->slots()[i];
  if (s.name <= 1) return false;
  *data = s.data;
  return true;
}

bool PropertyHashTable::remove(Script2String* name, bool caseSensitive) {
  if (!slots_.get()) return false;
  uint32_t i = probe(name, caseSensitive);
  if (slots_->slots()[i].name <= 1) return false;
  storeSlot(i, 1, 0);
  ++deleted_;
  return true;
}

uint32_t PropertyHashTable::next(uint32_t position, Script2String** name, uintptr_t* data) {
  for (uint32_t i = position; i < capacity_; ++i) {
    HashSlot& s = slots_->slots()[i];
    if (s.name > 1) {
      *name = reinterpret_cast<Script2String*>(s.name);
      *data = s.data;
      return i + 1;
    }
  }
  return 0;
}

void PropertyHashTable::grow() {
  HashSlotArray* old = slots_.get();
  uint32_t oldCap = capacity_;
  uint32_t cap = deleted_ < 5 ? oldCap * 2 : oldCap;
  if (cap > (1u << 28)) heapOutOfMemory();
  Collector* c = Collector::collectorOf(old);
  HashSlotArray* fresh = HashSlotArray::create(c, cap, counting_);
  // Entries move with their references: the old array is left empty so its
  // finalizer gives nothing back.
  uint32_t mask = cap - 1;
  uint32_t n = 0;
  for (uint32_t i = 0; i < oldCap; ++i) {
    HashSlot& s = old->slots()[i];
    if (s.name <= 1) continue;
    uint32_t pos = uint32_t(twinKey(reinterpret_cast<Script2String*>(s.name))) & mask;
    for (uint32_t step = 7; fresh->slots()[pos].name != 0; ++step) pos = (pos + step) & mask;
    fresh->slots()[pos] = s;
    s.name = 0;
    s.data = 0;
    ++n;
  }
  slots_ = fresh;
  capacity_ = cap;
  count_ = n;
  deleted_ = 0;
}

void PropertyHashTable::releaseAll() {
  if (!slots_.get()) return;
  for (uint32_t i = 0; i < capacity_; ++i) {
    HashSlot& s = slots_->slots()[i];
    uintptr_t d = s.data;
    bool live = s.name > 1;
    s.name = 0;
    s.data = 0;
    if (counting_ && live && d) rcDecrement(reinterpret_cast<RcObjectBase*>(d));
  }
  count_ = deleted_ = 0;
}

bool PropertyTableHolder::gcTrace(Collector* c, size_t) {
  table.trace(c);
  return false;
}

// --- accessors, handles, extras ------------------------------------------------------

PropertyRecord::PropertyRecord() {
  watch.initUndefined();
  watchData.initUndefined();
  getter.initUndefined();
  setter.initUndefined();
}

bool PropertyRecord::gcTrace(Collector* c, size_t) {
  watch.trace(c);
  watchData.trace(c);
  getter.trace(c);
  setter.trace(c);
  return false;
}

void PropertyRecord::clearAccessors() {
  getter.setIfChanged(kWordUndefined);
  setter.setIfChanged(kWordUndefined);
}

bool AccessorTable::gcTrace(Collector* c, size_t) {
  table.trace(c);
  return false;
}

ObjectHandle::~ObjectHandle() {
  std::free(targetPath);
  targetPath = nullptr;
}

bool ObjectHandle::gcTrace(Collector* c, size_t) {
  weak.trace(c);
  return false;
}

Script2Object* ObjectHandle::resolve() const {
  GCWeakRef* w = weak.get();
  return w ? static_cast<Script2Object*>(w->get()) : nullptr;
}

void ObjectHandle::clear() {
  weak = nullptr;
}

SampleCountCell* SampleCountCell::create() {
  void* mem = std::malloc(sizeof(SampleCountCell));
  if (!mem) heapOutOfMemory();
  return ::new (mem) SampleCountCell();
}

void SampleCountCell::release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    this->~SampleCountCell();
    std::free(this);
  }
}

Script2ObjectExtras* Script2ObjectExtras::create(Collector* c) {
  void* mem =
      c->alloc(sizeof(Script2ObjectExtras), kGCZero | kGCContainsPointers | kGCExactlyTraced);
  auto* e = ::new (mem) Script2ObjectExtras();
  e->boundPath.initUndefined();
  return e;
}

bool Script2ObjectExtras::gcTrace(Collector* c, size_t) {
  accessors.trace(c);
  boundPath.trace(c);
  clipHandle.trace(c);
  objectHandle.trace(c);
  functionName.trace(c);
  if (nativePeer) c->conservativeMark(nativePeer, false);
  c->markAtom(as3Peer);
  if (trackingList) c->conservativeMark(reinterpret_cast<uintptr_t>(trackingList), false);
  return false;
}

bool ScopeLink::gcTrace(Collector* c, size_t) {
  handle_.trace(c);
  object_.trace(c);
  next_.trace(c);
  return false;
}

Script2Timeline* ScopeLink::findClipTimeline(Script2Runtime& rt) const {
  for (const ScopeLink* l = this; l; l = l->next_.get()) {
    Script2Object* o = l->handle_.get() ? l->handle_->resolve() : nullptr;
    if (!o) continue;
    Script2Timeline* t = o->getTimeline();
    if (t && rt.host().timelineLevel(t) != 15999) return t;
  }
  return nullptr;
}

ConstantTable* ConstantTable::create(Collector* c, const char* text, uint32_t size, uint32_t count,
                                     const uint32_t* offsets) {
  void* mem = c->allocExtra(sizeof(ConstantTable), size_t(count) * sizeof(HeapScript2Value),
                            kGCZero | kGCContainsPointers | kGCExactlyTraced | kGCFinalize);
  auto* t = ::new (mem) ConstantTable();
  t->text_ = text;
  t->textLength_ = size;
  t->count_ = count;
  for (uint32_t i = 0; i < count; ++i)
    t->entries()[i].putMoved(uintptr_t(intptr_t(int32_t(offsets[i]))) << 3);
  return t;
}

bool ConstantTable::gcTrace(Collector* c, size_t cursor) {
  uint32_t first, count;
  bool more;
  if (!traceChunkRange(count_, cursor, &first, &count, &more)) return false;
  for (uint32_t i = first; i < first + count; ++i) entries()[i].trace(c);
  return more;
}

bool ConstantTable::getEntry(Script2Runtime& rt, uint32_t index, Script2Value* out) {
  if (index >= count_) {
    out->release();
    return false;
  }
  HeapScript2Value& e = entries()[index];
  if ((e.word() & 7) == kTagInt) {
    // An offset past the text reads as the empty name instead of past it.
    uint32_t offset = uint32_t(int32_t(intptr_t(e.word()) >> 3));
    const char* t = offset < textLength_ ? text_ + offset : "";
    Script2String* n = rt.names().newMovieString(t);
    e.set(rt.collector(), this, reinterpret_cast<uintptr_t>(n) | kTagName);
  }
  out->assignWord(e.word());
  return true;
}

}  // namespace tq::script2
