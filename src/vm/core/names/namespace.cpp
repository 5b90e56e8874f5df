/*
 * Builds and compares the URI-and-kind qualifiers of names, and keeps them in garbage-collected
 * sets that can be searched by key. A Namespace packs its URI pointer and kind into one word, and
 * its constructor, trace and destructor rely on that packing and on the counted reference to the
 * URI. A NamespaceSet starts with null entries, is filled through set() and is read by position or
 * through positionsFor(). The first search builds a sorted index, later ones reuse it, and set()
 * drops it, so a set is best filled before it is searched.
 */
#include "vm/core/names/namespace.h"

#include <algorithm>
#include <new>

#include "vm/core/strings/string.h"

namespace tq {

Namespace* Namespace::create(Collector* c, Atom prefix, String* uri, Kind kind,
                             int32_t apiVersion) {
  return new (c) Namespace(prefix, uri, kind, apiVersion);
}

Namespace::Namespace(Atom prefix, String* uri, Kind kind, int32_t apiVersion) {
  Collector* c = Collector::collectorOf(this);
  gcInitAtomSlot(c, this, &prefix_, prefix);
  // The kind fits in the low three bits because strings sit on 8-byte boundaries. A URI at 0x1000
  // with kPrivate (3) gives 0x1003, and uri() masks it back to 0x1000.
  uintptr_t word = reinterpret_cast<uintptr_t>(uri) | (uintptr_t(kind) & kKindMask);
  gcWriteBarrierRC(c, this, &uri_, reinterpret_cast<const void*>(word));
  apiVersion_ = apiVersion;
}

// Gives back the count on the URI that the constructor's write barrier took.
Namespace::~Namespace() {
  gcRcDecrement(&uri_);
  apiVersion_ = 0;
  gcClearAtomSlot(&prefix_);
}

bool Namespace::gcTrace(Collector* c, size_t /*cursor*/) {
  c->markAtom(prefix_);
  c->markPointer(uri());
  return false;
}

size_t Namespace::bytesUsed() const {
  return sizeof(Namespace);
}

bool Namespace::isPublic() const {
  const String* u = uri();
  return kind() == kNamespace && u && u->length() == 0;
}

bool Namespace::hasPrefix() const {
  if (!atomIsString(prefix_)) return false;
  auto* p = static_cast<const String*>(atomPointer(prefix_));
  return p->length() > 0 && p->isInterned();
}

// Identity is tested first, so a namespace with a null-word prefix still equals itself. Prefix
// text is not compared: prefixes p and q over the same URI word and version are equal.
bool Namespace::equals(const Namespace* other) const {
  if (this == other) return true;
  if (!other || atomIsNull(prefix_) || atomIsNull(other->prefix_)) return false;
  return uri_ == other->uri_ && apiVersion_ == other->apiVersion_;
}

size_t Namespace::bytesUsedWithStrings() const {
  size_t n = bytesUsed();
  if (atomIsString(prefix_)) n += static_cast<const String*>(atomPointer(prefix_))->bytesUsed();
  if (const String* u = uri()) n += u->bytesUsed();
  return n;
}

const char* Namespace::kindName(Kind k) {
  switch (k) {
    case kNamespace:
      return "namespace";
    case kProtected:
      return "protected";
    case kInternal:
      return "internal";
    case kPrivate:
      return "private";
    case kExplicit:
      return "explicit";
    case kStaticProtected:
      return "staticprotected";
  }
  // Reached for a value outside the enum, such as 6 or 7, which three bits can hold.
  return "?";
}

// On false, *kind is left unwritten, so callers must test the result first.
bool Namespace::kindFromBytecode(uint8_t byte, Kind* kind) {
  switch (byte) {
    case 0x08:
    case 0x16:
      *kind = kNamespace;
      return true;
    case 0x18:
      *kind = kProtected;
      return true;
    case 0x17:
      *kind = kInternal;
      return true;
    case 0x05:
      *kind = kPrivate;
      return true;
    case 0x19:
      *kind = kExplicit;
      return true;
    case 0x1A:
      *kind = kStaticProtected;
      return true;
    default:
      return false;
  }
}

Atom Namespace::valueAt(int32_t index) const {
  if (index == 1) {
    const String* u = uri();
    return u ? u->toAtom() : kNullStringAtom;
  }
  if (index == 2) return prefix_;
  return kUndefinedAtom;
}

// --- namespace sets ------------------------------------------------------------

NamespaceSet* NamespaceSet::create(Collector* c, int32_t count) {
  if (count < 0) count = 0;
  size_t slots = size_t(std::max(count, 1));
  // Zeroed memory makes unset entries null; the constructor does not touch the slots behind the
  // object.
  void* mem = c->allocExtra(sizeof(NamespaceSet), slots * sizeof(Namespace*),
                            kGCZero | kGCContainsPointers | kGCFinalize | kGCExactlyTraced);
  return ::new (mem) NamespaceSet(count);
}

NamespaceSet* NamespaceSet::createSingle(Collector* c, Namespace* ns) {
  NamespaceSet* set = create(c, 1);
  set->set(0, ns);
  // set() leaves this flag alone, so it is computed here.
  set->setContainsPublic(ns && ns->isPublic());
  return set;
}

NamespaceSet::~NamespaceSet() {
  Namespace** e = entries();
  for (int32_t i = 0, n = count(); i < n; ++i) gcRcDecrement(&e[i]);
}

// Marks 250 entries per call and returns true while some remain. With 600 entries, cursors 0 and 1
// return true and cursor 2 marks the last 100 and returns false. The index is traced once, at
// cursor 0.
bool NamespaceSet::gcTrace(Collector* c, size_t cursor) {
  if (cursor == 0) index_.trace(c);
  constexpr size_t kStep = 250;
  size_t n = size_t(count());
  size_t begin = cursor * kStep;
  size_t end = std::min(begin + kStep, n);
  Namespace** e = entries();
  for (size_t i = begin; i < end; ++i) c->markPointer(e[i]);
  return end < n;
}

void NamespaceSet::set(int32_t i, Namespace* ns) {
  Collector* c = Collector::collectorOf(this);
  gcWriteBarrierRC(c, this, &entries()[i], ns);
  // The index records positions and keys of the old entries, so it is stale after a store.
  if (index_) index_.set(c, this, nullptr);
}

std::pair<const NamespaceSetIndex::Entry*, const NamespaceSetIndex::Entry*>
NamespaceSet::positionsFor(const Namespace* ns) const {
  if (!index_) {
    Collector* c = Collector::collectorOf(this);
    index_.set(c, this, NamespaceSetIndex::build(c, this));
  }
  return index_->positionsFor(ns);
}

NamespaceSetIndex* NamespaceSetIndex::build(Collector* c, const NamespaceSet* set) {
  int32_t n = set->count();
  void* mem =
      c->allocExtra(sizeof(NamespaceSetIndex), size_t(std::max(n, 1)) * sizeof(Entry), kGCZero);
  auto* index = ::new (mem) NamespaceSetIndex(0);
  Entry* e = index->entries();
  int32_t used = 0;
  // Null entries are skipped because keyOf() reads the namespace.
  for (int32_t i = 0; i < n; ++i)
    if (const Namespace* ns = set->at(i)) e[used++] = Entry{keyOf(ns), i, 0};
  // By key, then namespace, then position: each namespace's first
  // occurrence leads its run and the repeats go.
  auto address = [&](const Entry& x) { return reinterpret_cast<uintptr_t>(set->at(x.position)); };
  std::sort(e, e + used, [&](const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key;
    if (address(a) != address(b)) return address(a) < address(b);
    return a.position < b.position;
  });
  // Compacts in place; kept never passes i, so no unread entry is overwritten. Sorted positions
  // P0, P2, Q1 of namespaces P and Q become P0, Q1.
  int32_t kept = 0;
  for (int32_t i = 0; i < used; ++i)
    if (kept == 0 || e[kept - 1].key != e[i].key || address(e[kept - 1]) != address(e[i]))
      e[kept++] = e[i];
  index->count_ = kept;
  return index;
}

// Binary search over the sorted keys. A key that is not there gives an empty range, with both ends
// equal.
std::pair<const NamespaceSetIndex::Entry*, const NamespaceSetIndex::Entry*>
NamespaceSetIndex::positionsFor(const Namespace* ns) const {
  const Entry* begin = entries();
  const Entry* end = begin + count_;
  uintptr_t key = keyOf(ns);
  auto lo = std::lower_bound(begin, end, key, [](const Entry& x, uintptr_t k) { return x.key < k; });
  auto hi = std::upper_bound(lo, end, key, [](uintptr_t k, const Entry& x) { return k < x.key; });
  return {lo, hi};
}

}  // namespace tq
