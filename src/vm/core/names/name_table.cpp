#include "vm/core/names/name_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "gc/collector/enter_scope.h"
#include "vm/core/strings/string.h"

namespace tq {

// --- entry array ---------------------------------------------------------------

NameTableEntries* NameTableEntries::create(Collector* c, uint32_t capacity) {
  // The entries, then the name chains' links and heads (two words per entry).
  void* mem = c->allocExtra(sizeof(NameTableEntries),
                            size_t(capacity) * (sizeof(Entry) + 2 * sizeof(uint32_t)),
                            kGCZero | kGCContainsPointers | kGCFinalize | kGCExactlyTraced);
  return ::new (mem) NameTableEntries(capacity);
}

NameTableEntries::~NameTableEntries() {
  Entry* e = entries();
  for (uint32_t i = 0; i < capacity_; ++i) {
    gcRcDecrement(&e[i].name);
    gcRcDecrement(&e[i].ns);
  }
}

bool NameTableEntries::gcTrace(Collector* c, size_t cursor) {
  // About 250 words per step so a large table does not stall a marking slice.
  constexpr size_t kEntriesPerStep = 64;
  size_t begin = cursor * kEntriesPerStep;
  size_t end = std::min<size_t>(begin + kEntriesPerStep, capacity_);
  Entry* e = entries();
  for (size_t i = begin; i < end; ++i) {
    if (!e[i].name) continue;
    c->markPointer(e[i].name);
    c->markPointer(e[i].ns);
    c->conservativeMark(e[i].value, false);
  }
  return end < capacity_;
}

// --- table ---------------------------------------------------------------------

uint32_t NameTable::roundCapacity(int32_t requested) {
  uint32_t cap = 2;
  while (int64_t(cap) < int64_t(requested)) cap <<= 1;
  return cap;
}

NameTable::NameTable(Collector* c, uint32_t capacity, ValueKind kind) : kind_(kind) {
  entries_.set(c, this, NameTableEntries::create(c, capacity));
}

NameTable* NameTable::create(Collector* c, int32_t capacity, ValueKind kind) {
  return new (c) NameTable(c, roundCapacity(capacity), kind);
}

bool NameTable::gcTrace(Collector* c, size_t /*cursor*/) {
  entries_.trace(c);
  return false;
}

bool NameTable::entryMatches(const Entry& e, const Namespace* ns) {
  if (e.ns == ns) return true;
  uintptr_t word = e.ns->uriWord();
  return word == ns->uriWord() && (word & Namespace::kKindMask) == Namespace::kNamespace &&
         ns->apiVersion() >= int32_t(e.versionWord >> 1);
}

void NameTable::storeValue(Entry* e, uintptr_t value) {
  if (kind_ == kPointerValues) {
    gcWriteBarrier(Collector::collectorOf(this), entries_.get(), &e->value,
                   reinterpret_cast<void*>(value));
  } else {
    e->value = value;
  }
}

uint32_t NameTable::headOf(const String* name) const {
  const NameTableEntries* block = entries_.get();
  const Entry* table = block->entries();
  const uint32_t* heads = block->nameHeads();
  uint32_t mask = block->capacity() - 1;
  for (uint32_t i = hashOf(name) & mask, step = 7; heads[i]; i = (i + step++) & mask) {
    ++headProbes_;
    if (table[heads[i] - 1].name == name) return heads[i];
  }
  return 0;
}

uint32_t NameTable::linkName(NameTableEntries* block, uint32_t at) {
  Entry* table = block->entries();
  uint32_t* heads = block->nameHeads();
  uint32_t* next = block->nextOfName();
  const String* name = table[at].name;
  uint32_t mask = block->capacity() - 1;
  uint32_t i = hashOf(name) & mask;
  uint32_t met = 0;
  for (uint32_t step = 7; heads[i] && table[heads[i] - 1].name != name; i = (i + step++) & mask)
    ++met;
  // The new entry goes behind the head, so the head keeps naming the
  // name's first entry.
  if (heads[i]) {
    next[at] = next[heads[i] - 1];
    next[heads[i] - 1] = at + 1;
  } else {
    next[at] = 0;
    heads[i] = at + 1;
  }
  return met;
}

const NameTable::Entry* NameTable::firstMatch(const String* name, const Namespace* ns) const {
  const Entry* found = nullptr;
  forEachEntryOfKey(name, ns->uriWord(), [&](const Entry& e) {
    if (!entryMatches(e, ns)) return true;
    found = &e;
    return false;
  });
  return found;
}

void NameTable::put(String* name, Namespace* ns, uintptr_t value) {
  uint32_t cap = entries_->capacity();
  if (uint64_t(live_) * 5 + 5 >= uint64_t(cap) * 4) {
    grow();
    cap = entries_->capacity();
  }
  Collector* c = Collector::collectorOf(this);
  NameTableEntries* block = entries_.get();
  Entry* table = block->entries();
  uint32_t mask = cap - 1;
  const uintptr_t uriWord = ns->uriWord();
  uint32_t i = keyHashOf(name, uriWord) & mask;
  uint32_t step = 7;
  Entry* e;
  for (;;) {
    e = &table[i];
    if (!e->name) {
      // A new entry. The name's entries carry the multipleNamespaces bit
      // once two URI words bind it: all of them, the new one included. Until
      // then every entry of the name has the head's URI word, so the chain
      // is walked to mark them once, when the second URI word arrives.
      uint32_t head = headOf(name);
      bool multiple = false;
      if (head) {
        Entry& first = table[head - 1];
        multiple = (first.versionWord & 1) != 0;
        if (!multiple && first.ns->uriWord() != uriWord) {
          multiple = true;
          const uint32_t* next = block->nextOfName();
          for (uint32_t p = head; p; p = next[p - 1]) table[p - 1].versionWord |= 1;
        }
      }
      ++live_;
      gcWriteBarrierRC(c, block, &e->name, name);
      gcWriteBarrierRC(c, block, &e->ns, ns);
      e->versionWord = (uintptr_t(kNoVersion) << 1) | (multiple ? 1 : 0);
      headProbes_ += linkName(block, i);
      break;
    }
    ++probes_;
    if (e->name == name && entryMatches(*e, ns)) break;
    i = (i + step++) & mask;
  }
  storeValue(e, value);
  uintptr_t lowered = uintptr_t(int64_t(ns->apiVersion()) * 2);
  if (ns->apiVersion() >= 0 && lowered < e->versionWord)
    e->versionWord = lowered | (e->versionWord & 1);
}

void NameTable::grow() {
  Collector* c = Collector::collectorOf(this);
  NameTableEntries* old = entries_.get();
  uint32_t oldCap = old->capacity();
  uint32_t cap = oldCap * 2;
  NameTableEntries* fresh = NameTableEntries::create(c, cap);
  Entry* from = old->entries();
  Entry* to = fresh->entries();
  uint32_t mask = cap - 1;
  // Entries are distinct keys already: each goes to the first empty entry of
  // its probe. (Stopping at a "matching" entry could merge two entries of one
  // URI stored under different versions.) Old entries are taken in their
  // name chains' order, so each name's first entry stays first.
  const uint32_t* oldNext = old->nextOfName();
  const uint32_t* oldHeads = old->nameHeads();
  for (uint32_t h = 0; h < oldCap; ++h) {
    for (uint32_t p = oldHeads[h]; p; p = oldNext[p - 1]) {
      Entry& moving = from[p - 1];
      uint32_t i = keyHashOf(moving.name, moving.ns->uriWord()) & mask;
      uint32_t step = 7;
      while (to[i].name) i = (i + step++) & mask;
      // The words move with their counts.
      if (c->marking()) c->barrierSlow(fresh);
      to[i] = moving;
      headProbes_ += linkName(fresh, i);
    }
  }
  std::memset(static_cast<void*>(from), 0, size_t(oldCap) * sizeof(Entry));
  entries_.set(c, this, fresh);
  // While a mark is under way the old block may already wait on the mark
  // stack; freeing it now would have marking trace freed memory. The sweep
  // takes it instead.
  if (!c->marking()) gcDelete(old);
}

uintptr_t NameTable::get(const String* name, const Namespace* ns) const {
  if (!name || !ns) return 0;
  const Entry* e = firstMatch(name, ns);
  return e ? e->value : 0;
}

uintptr_t NameTable::getMulti(const Multiname& m, Namespace** outNs) const {
  if (outNs) *outNs = nullptr;
  const String* name = m.name();
  if (!m.isNamespaceSet()) {
    Namespace* ns = m.getNamespace(0);
    uintptr_t v = get(name, ns);
    if (v && outNs) *outNs = ns;
    return v;
  }
  const NamespaceSet* set = m.nsSet();
  if (!name || !set) return 0;
  const int32_t n = set->count();
  // The first entry found is the one matching the earliest namespace of the
  // set (its first match in that namespace's probe sequence). When the name
  // is bound under one URI word only, it is the answer; otherwise any other
  // entry matching the set with another value makes the lookup ambiguous.
  const Entry* first = nullptr;
  bool ambiguous = false;
  // A large set is walked through the name's entries when they are fewer
  // than the set's namespaces: the set's index gives the positions that can
  // match each entry.
  uint32_t budget = n >= kIndexedSetSize ? uint32_t(n) : 0;
  bool fewEntries = budget != 0;
  if (fewEntries) {
    forEachEntryOf(name, [&](const Entry&) {
      if (budget == 0) return fewEntries = false;
      --budget;
      return true;
    });
  }
  if (fewEntries) {
    int32_t best = n;
    forEachEntryOf(name, [&](const Entry& e) {
      auto [from, to] = set->positionsFor(e.ns);
      for (; from != to; ++from)
        if (from->position < best && entryMatches(e, set->at(from->position))) best = from->position;
      return true;
    });
    if (best == n) return 0;
    first = firstMatch(name, set->at(best));
    if (first->versionWord & 1) {
      forEachEntryOf(name, [&](const Entry& e) {
        if (e.value == first->value) return true;
        auto [from, to] = set->positionsFor(e.ns);
        for (; from != to; ++from) {
          if (entryMatches(e, set->at(from->position))) {
            ambiguous = true;
            return false;
          }
        }
        return true;
      });
    }
  } else {
    for (int32_t k = 0; k < n && !ambiguous; ++k) {
      const Namespace* ns = set->at(k);
      if (!ns) continue;
      forEachEntryOfKey(name, ns->uriWord(), [&](const Entry& e) {
        if (!entryMatches(e, ns)) return true;
        if (!first) {
          first = &e;
          return (e.versionWord & 1) != 0;
        }
        if (e.value == first->value) return true;
        ambiguous = true;
        return false;
      });
      if (first && !(first->versionWord & 1)) break;
    }
  }
  if (ambiguous) return kAmbiguous;
  if (!first) return 0;
  if (outNs) *outNs = first->ns;
  return first->value;
}

uintptr_t NameTable::getName(const String* name, Namespace** outNs) const {
  if (outNs) *outNs = nullptr;
  const Entry* table = entries_->entries();
  for (uint32_t i = 0, cap = entries_->capacity(); i < cap; ++i) {
    if (table[i].name == name && name) {
      if (outNs) *outNs = table[i].ns;
      return table[i].value;
    }
  }
  return 0;
}

int32_t NameTable::next(int32_t index) const {
  const Entry* table = entries_->entries();
  uint32_t cap = entries_->capacity();
  for (uint32_t i = index < 0 ? 0 : uint32_t(index); i < cap; ++i)
    if (table[i].name) return int32_t(i + 1);
  return 0;
}

}  // namespace tq
