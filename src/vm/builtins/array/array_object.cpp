#include "vm/builtins/array/array_object.h"

#include <algorithm>
#include <vector>

#include "gc/collector/heap_graph.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"

namespace tq {

namespace {

constexpr uint32_t kBuiltinArray = 1;
constexpr uint32_t kSmallIndexLimit = 0x10000000;

bool isLengthKey(ScriptCore* core, Atom key) {
  if (!atomIsString(key)) return false;
  auto* s = static_cast<String*>(atomPointer(key));
  // Every other name a lookup passes here ("push", "join") fails on its
  // length alone, before any text is compared.
  return s == core->constant(kStrLength) || (s->length() == 6 && s->equalsLatin1("length", 6));
}

}  // namespace

bool arrayIndexOfKey(Atom key, uint32_t* index) {
  switch (atomTag(key)) {
    case kAtomInteger: {
      int64_t v = atomGetInt(key);
      if (v < 0 || v > 0xFFFFFFFELL) return false;
      *index = uint32_t(v);
      return true;
    }
    case kAtomString:
      return !atomIsNull(key) && static_cast<String*>(atomPointer(key))->getIndex(*index);
    case kAtomDouble: {
      double d = atomDoubleValue(key);
      if (!(d >= 0 && d <= 4294967294.0) || d != double(uint32_t(d))) return false;
      *index = uint32_t(d);
      return true;
    }
    default:
      return false;
  }
}

void checkGrownArrayLength(Toplevel* toplevel, uint64_t length) {
  if (length > 0xFFFFFFFFu) toplevel->throwRangeError(1005, {toplevel->core()->doubleToString(double(length))});
}

// --- construction ------------------------------------------------------------

ArrayObject* ArrayObject::create(DispatchTable* table, ScriptObject* delegate, uint32_t capacity,
                                 int32_t denseStart) {
  void* mem = ScriptObject::allocate(table, sizeof(ArrayObject));
  return ::new (mem) ArrayObject(table, delegate, capacity, denseStart);
}

ArrayObject::ArrayObject(DispatchTable* table, ScriptObject* delegate, uint32_t capacity,
                         int32_t denseStart)
    : ScriptObject(table, delegate),
      dense_(Collector::collectorOf(this), std::min<uint32_t>(capacity, kMaxReservation)),
      denseStart_(denseStart) {}

ArrayObject::~ArrayObject() = default;

bool ArrayObject::gcTrace(Collector* c, size_t cursor) {
  dense_.trace(c);
  if (movedNames_) movedNames_->trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

size_t ArrayObject::bytesUsed() const {
  size_t n = ScriptObject::bytesUsed();
  if (!dense_.isReleased()) n += 16 + size_t(dense_.capacity()) * sizeof(Atom);
  return n;
}

void ArrayObject::visitReferences(HeapGraphVisitor& visitor) {
  if (!dense_.isReleased()) {
    visitor.visitBlock(this, dense_.block());
    for (uint32_t i = 0, n = dense_.length(); i < n; ++i)
      if (Atom a = dense_.get(i)) visitor.visitValue(this, a, false);  // 0: a hole
  }
  ScriptObject::visitReferences(visitor);
}

Atom* ArrayObject::copyDenseValues() const {
  uint32_t n = dense_.length();
  if (n == 0) return nullptr;
  if (n > 0x1FFFFFFF) gcAbortTooLarge();
  Collector* c = Collector::collectorOf(this);
  auto* out = static_cast<Atom*>(c->alloc(size_t(n) * sizeof(Atom), kGCContainsPointers));
  for (uint32_t i = 0; i < n; ++i) out[i] = dense_.get(i);
  return out;
}

// --- the representation -------------------------------------------------------

void ArrayObject::throwCannotCreateIndex(uint32_t index) {
  throwCannotCreate(core()->uintToString(index)->toAtom());
}

void ArrayObject::appendHoles(uint32_t count) {
  if (count) dense_.insert(dense_.length(), kNoValueAtom, count);
}

// The table entry of an index, reached without the virtual name operations
// (which lead back here for index names).
Atom ArrayObject::tableKey(uint32_t index, bool intern) {
  if (index < kSmallIndexLimit) return atomFromUint32(index);
  if (intern) return core()->internUint32(index)->toAtom();
  String* s = nullptr;
  return core()->findInternedUint32(index, s) ? s->toAtom() : kNoValueAtom;
}

void ArrayObject::tablePut(uint32_t index, Atom value) {
  AtomHashtable* h = dynamicTable(true);
  if (!h) throwCannotCreateIndex(index);
  h->put(tableKey(index, true), value);
}

bool ArrayObject::tableRemove(uint32_t index) {
  if (!isDynamic()) return false;
  Atom key = tableKey(index, false);
  if (AtomHashtable* h = dynamicTable(false); h && key != kNoValueAtom) h->remove(key);
  return true;
}

bool ArrayObject::tableHas(uint32_t index) {
  Atom key = tableKey(index, false);
  AtomHashtable* h = dynamicTable(false);
  return h && key != kNoValueAtom && h->contains(key);
}

void ArrayObject::convertToSparse() {
  if (denseStart_ < 0) return;
  uint32_t n = dense_.length();
  uint32_t base = uint32_t(denseStart_);
  // The element cursors an enumeration may be holding keep naming the same
  // indexes (see nextNameIndex).
  movedStart_ = base;
  movedLength_ = n;
  // The named-property cursors an enumeration may be holding count the
  // table's enumerable keys as they are now.
  if (ScriptObject::nextNameIndex(0) != 0) {
    movedNames_.emplace(Collector::collectorOf(this));
    for (int32_t t = ScriptObject::nextNameIndex(0); t; t = ScriptObject::nextNameIndex(t))
      movedNames_->add(ScriptObject::nextName(t));
  }
  // The values stay in the dense part until every one has its table entry.
  for (uint32_t k = 0; k < n; ++k) {
    Atom v = dense_.get(k);
    if (v != kNoValueAtom) tablePut(base + k, v);
  }
  dense_.clear();
  denseStart_ = kSparse;
  denseUsed_ = 0;
}

void ArrayObject::storeIndex(uint32_t i, Atom v) {
  uint32_t len = dense_.length();
  if (denseStart_ >= 0) {
    uint32_t off = i - uint32_t(denseStart_);
    if (off < len) {
      if (dense_.get(off) == kNoValueAtom) ++denseUsed_;
      dense_.set(off, v);
      return;
    }
  }
  if (i >= kDenseIndexLimit || denseStart_ < 0) {
    if (denseStart_ == kIndexesDisabled) throwCannotCreateIndex(i);
    // 4294967295 is not an array index: it never moves the length.
    if (i != 0xFFFFFFFFu && length_ <= i) length_ = i + 1;
    convertToSparse();
    tablePut(i, v);
    return;
  }
  if (length_ <= i) length_ = i + 1;
  uint32_t start = uint32_t(denseStart_);
  uint32_t off = i - start;
  if (off == len) {
    dense_.add(v);
    ++denseUsed_;
    return;
  }
  if (len == 0) {
    denseStart_ = int32_t(i);
    dense_.add(v);
    ++denseUsed_;
    return;
  }
  if (i < start) {
    // In front: prepend into free capacity where there is some, so a run of
    // stores going downwards does not move the block every time.
    uint64_t span = uint64_t(start) + len - i;
    if (!spanIsDense(span, denseUsed_, 8)) {
      convertToSparse();
      tablePut(i, v);
      return;
    }
    if (dense_.capacity() < span) dense_.grow(span);
    uint32_t k = std::min(dense_.capacity() - len, start);
    dense_.insert(0, kNoValueAtom, k);
    denseStart_ -= int32_t(k);
    ++denseUsed_;
    dense_.set(i - uint32_t(denseStart_), v);
    return;
  }
  uint64_t span = uint64_t(off) + 1;
  if (!spanIsDense(span, denseUsed_, 8)) {
    convertToSparse();
    tablePut(i, v);
    return;
  }
  ++denseUsed_;
  appendHoles(uint32_t(span) - len);
  dense_.set(off, v);
}

void ArrayObject::removeSparseIndexesFrom(uint32_t newLength) {
  AtomHashtable* h = dynamicTable(false);
  if (!h || h->pairCount() == 0) return;
  Atom mask = h->dontEnumSupport() ? ~Atom(1) : ~Atom(0);
  for (int32_t p = 0, n = h->pairCount(); p < n; ++p) {
    Atom k = h->keyWordAt(p);
    if (!AtomHashtable::isLiveKeyWord(k)) continue;
    uint32_t index;
    if (arrayIndexOfKey(k & mask, &index) && index >= newLength) h->removePair(p);
  }
}

void ArrayObject::setLength(uint32_t n) {
  if (denseStart_ == kIndexesDisabled) return;
  uint32_t old = length_;
  length_ = n;
  if (denseStart_ < 0) {
    if (n < old) removeSparseIndexesFrom(n);
    return;
  }
  uint32_t len = dense_.length();
  if (old == 0 && len == 0) return;
  uint32_t start = uint32_t(denseStart_);
  if (n < old) {
    if (n > start) {
      uint32_t keep = n - start;
      if (keep < len) {
        for (uint32_t k = keep; k < len; ++k)
          if (dense_.get(k) != kNoValueAtom) --denseUsed_;
        dense_.resize(keep);
      }
    } else {
      dense_.clear();
      denseStart_ = 0;
      denseUsed_ = 0;
    }
  } else if (n > old) {
    uint64_t span = uint64_t(n) - start;
    if (span > kAlwaysDenseSpan && (span >= kDenseIndexLimit || uint64_t(denseUsed_) * 4 + 4 < span))
      convertToSparse();
    else if (span > len)
      appendHoles(uint32_t(span) - len);
  }
}

uint32_t ArrayObject::getLengthProperty() {
  if (traits()->builtinTypeNumber() == kBuiltinArray) return getLength();
  return ScriptObject::getLengthProperty();
}

void ArrayObject::setLengthProperty(uint32_t n) {
  if (traits()->builtinTypeNumber() == kBuiltinArray) return setLength(n);
  ScriptObject::setLengthProperty(n);
}

// --- index and name operations ---------------------------------------------------

Atom ArrayObject::getUintProperty(uint32_t i) {
  uint32_t off = i - uint32_t(denseStart_);
  if (off < dense_.length()) {
    Atom v = dense_.get(off);
    if (v != kNoValueAtom) return v;
  }
  return ScriptObject::getUintProperty(i);
}

void ArrayObject::setUintProperty(uint32_t i, Atom v) {
  storeIndex(i, v);
}

bool ArrayObject::delUintProperty(uint32_t i) {
  uint32_t off = i - uint32_t(denseStart_);
  if (denseStart_ >= 0 && off < dense_.length()) {
    if (dense_.get(off) != kNoValueAtom) {
      dense_.set(off, kNoValueAtom);
      if (--denseUsed_ == 0) {
        dense_.clear();
        denseStart_ = 0;
      }
    }
    uint32_t len = dense_.length();
    if (len > kAlwaysDenseSpan && uint64_t(denseUsed_) * 4 + 4 < len) convertToSparse();
    return true;
  }
  return tableRemove(i);
}

bool ArrayObject::hasUintProperty(uint32_t i) {
  uint32_t off = i - uint32_t(denseStart_);
  if (off < dense_.length() && dense_.get(off) != kNoValueAtom) return true;
  return tableHas(i);
}

Atom ArrayObject::getAtomProperty(Atom name) {
  uint32_t i;
  if (arrayIndexOfKey(name, &i)) return getUintProperty(i);
  if (denseStart_ >= kSparse && isLengthKey(core(), name)) return atomFromUint32(length_);
  return ScriptObject::getAtomProperty(name);
}

void ArrayObject::setAtomProperty(Atom name, Atom value) {
  uint32_t i;
  // An index goes to the index store even with index properties disabled:
  // that store refuses it (1056), where the table behind a subclass's
  // inherited layout would quietly take it.
  if (arrayIndexOfKey(name, &i)) return setUintProperty(i, value);
  if (denseStart_ != kIndexesDisabled && isLengthKey(core(), name))
    return setLength(uint32_t(atomToInt32(value)));
  ScriptObject::setAtomProperty(name, value);
}

bool ArrayObject::deleteAtomProperty(Atom name) {
  uint32_t i;
  if (arrayIndexOfKey(name, &i)) return delUintProperty(i);
  return ScriptObject::deleteAtomProperty(name);
}

bool ArrayObject::hasAtomProperty(Atom name) {
  uint32_t i;
  if (arrayIndexOfKey(name, &i)) return hasUintProperty(i);
  return ScriptObject::hasAtomProperty(name);
}

bool ArrayObject::getAtomPropertyIsEnumerable(Atom name) {
  uint32_t i;
  if (arrayIndexOfKey(name, &i)) return hasUintProperty(i);
  return ScriptObject::getAtomPropertyIsEnumerable(name);
}

bool ArrayObject::getOwnDynamicProperty(Atom key, Atom* out) {
  uint32_t i;
  if (denseStart_ >= 0 && arrayIndexOfKey(key, &i)) {
    uint32_t off = i - uint32_t(denseStart_);
    if (off < dense_.length()) {
      Atom v = dense_.get(off);
      if (v != kNoValueAtom) {
        *out = v;
        return true;
      }
    }
  }
  return ScriptObject::getOwnDynamicProperty(key, out);
}

// Cursors 1 .. dense length walk the dense part. The table's are in the
// named range while the array is dense (see kNamedCursorBase); in a sparse
// array they follow the element cursors, shifted by the dense length. Deletes, pops and truncations running inside
// an enumeration must not move the table's cursors under it, so the shift is
// the longest dense length an enumeration has seen (for an array whose dense
// part never shrank, exactly its dense length; a cursor the table gave is
// read against the shift it was given under, so elements added meanwhile do
// not turn it back into an element cursor), and an array that moved to
// sparse keeps the element cursors it had: cursors 1 .. the moved length look
// the same indexes up in the table, and the table's own cursors pass over
// those keys.
uint32_t ArrayObject::elementCursors() const {
  return std::max(enumSpan_, denseStart_ == kSparse ? movedLength_ : dense_.length());
}

bool ArrayObject::walkedAsElement(int32_t tableCursor) {
  if (movedLength_ == 0) return false;
  uint32_t i;
  return arrayIndexOfKey(ScriptObject::nextName(tableCursor), &i) && i - movedStart_ < movedLength_;
}

// Element cursors (at most a dense part's length) plus the table's (at most
// its pairs) stay below the named range.
static_assert(uint64_t(listdetail::kMaxManagedCapacity) + AtomHashtable::kMaxInitialWords / 2 <
              uint64_t(ArrayObject::kNamedCursorBase));

int32_t ArrayObject::nextNamedCursor(int32_t index) {
  int32_t t = index - kNamedCursorBase;
  if (denseStart_ != kSparse) {
    t = ScriptObject::nextNameIndex(t);
    return t ? t + kNamedCursorBase : 0;
  }
  // Handed out before the move: the walk goes on through the keys the table
  // held then, in the order they had.
  AtomHashtable* h = dynamicTable(false);
  uint32_t n = movedNames_ ? movedNames_->length() : 0;
  for (uint32_t p = uint32_t(t); h && p < n; ++p) {
    Atom key = movedNames_->get(p);
    if (h->contains(key) && h->isEnumerable(key)) return int32_t(p + 1) + kNamedCursorBase;
  }
  return 0;
}

Atom ArrayObject::namedCursorKey(int32_t index) {
  int32_t t = index - kNamedCursorBase;
  if (denseStart_ != kSparse) return ScriptObject::nextName(t);
  uint32_t p = uint32_t(t - 1);
  return movedNames_ && p < movedNames_->length() ? movedNames_->get(p) : kNullStringAtom;
}

int32_t ArrayObject::nextNameIndex(int32_t index) {
  if (index < 0) index = 0;
  if (index >= kNamedCursorBase) return nextNamedCursor(index);
  // The cursor was handed out while the table's cursors followed `issued`
  // element cursors. Elements added since (a push while the loop is among
  // the named properties) move the table's cursors further up, but this
  // cursor still names the table entry it named.
  uint32_t issued = enumSpan_;
  uint32_t span = elementCursors();
  enumSpan_ = span;
  bool amongElements = uint32_t(index) <= issued;
  // An element cursor names an offset from the first index the elements had
  // when it was handed out. A store in front of the dense part moves that
  // index down (and a part emptied and refilled may start elsewhere): the
  // walk goes on after the index the cursor named, not after its offset,
  // so the elements already visited do not come again.
  uint32_t base = denseStart_ == kSparse ? movedStart_ : uint32_t(std::max(denseStart_, 0));
  uint32_t from = 0;
  if (amongElements && index > 0)
    from = uint32_t(std::clamp<int64_t>(int64_t(enumStart_) + index - base, 0, INT32_MAX));
  enumStart_ = base;
  if (amongElements && denseStart_ == kSparse) {
    // No index at or past the length is in the table: a truncated array
    // walks no further. An entry the table hides (setPropertyIsEnumerable)
    // stays hidden, as it is from an array sparse from the start.
    uint32_t walk = length_ > movedStart_ ? std::min(movedLength_, length_ - movedStart_) : 0;
    AtomHashtable* h = dynamicTable(false);
    for (uint32_t c = from; h && c < walk; ++c) {
      Atom key = tableKey(movedStart_ + c, false);
      if (key != kNoValueAtom && h->isEnumerable(key)) return int32_t(c + 1);
    }
  } else if (amongElements) {
    for (uint32_t c = from, len = dense_.length(); c < len; ++c)
      if (dense_.get(c) != kNoValueAtom) return int32_t(c + 1);
  }
  if (denseStart_ != kSparse) {
    int32_t t = ScriptObject::nextNameIndex(0);
    return t ? t + kNamedCursorBase : 0;
  }
  int32_t t = amongElements ? 0 : index - int32_t(issued);
  for (;;) {
    t = ScriptObject::nextNameIndex(t);
    if (t == 0) return 0;
    if (!walkedAsElement(t)) return t + int32_t(span);
  }
}

Atom ArrayObject::nextName(int32_t index) {
  if (index < 1) return ScriptObject::nextName(index);
  if (index > kNamedCursorBase) return namedCursorKey(index);
  uint32_t span = elementCursors();
  if (uint32_t(index) > span) return ScriptObject::nextName(index - int32_t(span));
  uint32_t c = uint32_t(index - 1);
  if (denseStart_ == kSparse)
    return c < movedLength_ ? atomFromUint32(movedStart_ + c) : kNullStringAtom;
  return c < dense_.length() ? atomFromUint32(uint32_t(denseStart_) + c) : kNullStringAtom;
}

Atom ArrayObject::nextValue(int32_t index) {
  if (index < 1) return ScriptObject::nextValue(index);
  if (index > kNamedCursorBase) {
    if (denseStart_ != kSparse) return ScriptObject::nextValue(index - kNamedCursorBase);
    Atom key = namedCursorKey(index);
    AtomHashtable* h = dynamicTable(false);
    return h && key != kNullStringAtom && h->contains(key) ? h->get(key) : kUndefinedAtom;
  }
  uint32_t span = elementCursors();
  if (uint32_t(index) > span) return ScriptObject::nextValue(index - int32_t(span));
  uint32_t c = uint32_t(index - 1);
  if (denseStart_ == kSparse) {
    if (c >= movedLength_ || !tableHas(movedStart_ + c)) return kUndefinedAtom;
    return dynamicTable(false)->get(tableKey(movedStart_ + c, false));
  }
  Atom v = c < dense_.length() ? dense_.get(c) : kNoValueAtom;
  return v == kNoValueAtom ? kUndefinedAtom : v;
}

// --- element access for precompiled code ---------------------------------------------

Atom ArrayObject::getIntIndex(int32_t index) {
  if (index >= 0) return getUintProperty(uint32_t(index));
  return getAtomProperty(core()->intToInternedString(index)->toAtom());
}

Atom ArrayObject::getDoubleIndex(double index) {
  if (index >= 0 && index <= 4294967295.0 && double(uint32_t(index)) == index)
    return getUintProperty(uint32_t(index));
  return getAtomProperty(core()->internDouble(index)->toAtom());
}

void ArrayObject::setIntIndex(int32_t index, Atom value) {
  if (index >= 0) return setUintProperty(uint32_t(index), value);
  setAtomProperty(core()->intToInternedString(index)->toAtom(), value);
}

// --- natives -------------------------------------------------------------------

uint32_t ArrayObject::push(int32_t argc, const Atom* values) {
  if (argc <= 0) return getLength();
  uint32_t count = uint32_t(argc);
  checkGrownArrayLength(toplevel(), uint64_t(getLength()) + count);
  if (denseStart_ >= 0) {
    uint32_t len = dense_.length();
    uint64_t end = uint64_t(uint32_t(denseStart_)) + len;
    if (end != length_) {
      // Missing elements lie between the dense part and the length: they
      // become holes when the result stays dense enough.
      uint64_t d = uint64_t(length_) + count - uint32_t(denseStart_);
      if (!spanIsDense(d, uint64_t(count) + denseUsed_, 4)) {
        convertToSparse();
      } else {
        if (dense_.capacity() < d) dense_.grow(d);
        appendHoles(uint32_t(length_ - end));
      }
    }
  }
  if (denseStart_ < 0) {
    for (uint32_t k = 0; k < count; ++k) setUintProperty(getLength(), values[k]);
    return getLength();
  }
  if (count == 1)
    dense_.add(values[0]);
  else
    dense_.insertValues(dense_.length(), values, count);
  denseUsed_ += count;
  length_ += count;
  return length_;
}

Atom ArrayObject::pop() {
  if (length_ == 0) return kUndefinedAtom;
  if (denseStart_ < 0) {
    Atom v = getUintProperty(length_ - 1);
    setLength(length_ - 1);
    return v;
  }
  Atom v = kUndefinedAtom;
  // Only a dense part that ends at the length holds the last element; when
  // it ends earlier the last element is missing and only the length moves.
  if (!dense_.isEmpty() && denseReachesLength()) {
    Atom last = dense_.get(dense_.length() - 1);
    if (last != kNoValueAtom) {
      v = last;
      --denseUsed_;
    }
    dense_.resize(dense_.length() - 1);
    if (dense_.isEmpty()) {
      denseStart_ = 0;
      denseUsed_ = 0;
    }
  }
  --length_;
  return v;
}

uint32_t ArrayObject::unshift(int32_t argc, const Atom* values) {
  if (argc <= 0) return getLength();
  uint32_t count = uint32_t(argc);
  checkGrownArrayLength(toplevel(), uint64_t(getLength()) + count);
  if (denseStart_ > 0) {
    uint64_t span = uint64_t(dense_.length()) + count + uint32_t(denseStart_);
    if (span > kAlwaysDenseSpan &&
        (span >= kDenseIndexLimit || (uint64_t(count) + denseUsed_) * 4 + 4 < span)) {
      convertToSparse();
    } else {
      dense_.insert(0, kNoValueAtom, uint32_t(denseStart_));
      denseStart_ = 0;
    }
  }
  if (denseStart_ < 0) {
    unshiftSparse(count, values);
    return getLength();
  }
  dense_.insertValues(0, values, count);
  denseUsed_ += count;
  length_ += count;
  return length_;
}

void ArrayObject::unshiftSparse(uint32_t count, const Atom* values) {
  uint32_t old = getLength();
  // The stored indexes, highest first: a sparse array of length 2^32-1
  // holding two elements moves two, not four billion.
  std::vector<uint32_t> stored;
  if (AtomHashtable* h = dynamicTable(false)) {
    Atom mask = h->dontEnumSupport() ? ~Atom(1) : ~Atom(0);
    for (int32_t p = 0, n = h->pairCount(); p < n; ++p) {
      Atom k = h->keyWordAt(p);
      uint32_t index;
      if (AtomHashtable::isLiveKeyWord(k) && arrayIndexOfKey(k & mask, &index) && index < old)
        stored.push_back(index);
    }
  }
  std::sort(stored.begin(), stored.end());
  // Highest first, so a target is always moved away before it is written.
  for (size_t j = stored.size(); j-- > 0;)
    setUintProperty(stored[j] + count, getUintProperty(stored[j]));
  // A stored index nothing moved onto is now a hole.
  for (uint32_t i : stored)
    if (i >= count && !std::binary_search(stored.begin(), stored.end(), i - count)) delUintProperty(i);
  for (uint32_t k = 0; k < count; ++k) setUintProperty(k, values[k]);
  setLength(old + count);
}

void ArrayObject::insertAt(int32_t index, Atom element) {
  uint32_t len = getLengthProperty();
  uint32_t pos = index < 0 ? uint32_t(std::max<int64_t>(int64_t(len) + index, 0))
                           : std::min<uint32_t>(uint32_t(index), len);
  checkGrownArrayLength(toplevel(), uint64_t(len) + 1);
  if (denseStart_ >= 0 && pos >= uint32_t(denseStart_) &&
      pos - uint32_t(denseStart_) <= dense_.length()) {
    dense_.insertValues(pos - uint32_t(denseStart_), &element, 1);
    ++denseUsed_;
    length_ = grownLength(uint64_t(length_) + 1);
    return;
  }
  for (uint32_t i = len; i-- > pos;) setUintProperty(i + 1, getUintProperty(i));
  setUintProperty(pos, element);
  setLengthProperty(grownLength(uint64_t(len) + 1));
}

Atom ArrayObject::removeAt(int32_t index) {
  uint32_t len = getLengthProperty();
  if (len == 0) return kUndefinedAtom;
  uint32_t pos = index < 0 ? uint32_t(std::max<int64_t>(int64_t(len) + index, 0))
                           : std::min<uint32_t>(uint32_t(index), len);
  if (denseStart_ >= 0 && pos >= uint32_t(denseStart_) &&
      pos - uint32_t(denseStart_) < dense_.length()) {
    uint32_t off = pos - uint32_t(denseStart_);
    Atom v = dense_.get(off);
    if (v != kNoValueAtom)
      --denseUsed_;
    else
      v = kUndefinedAtom;
    // The value stays held on the stack while the slot gives up its count.
    dense_.removeAt(off);
    --length_;
    if (dense_.isEmpty()) denseStart_ = 0;
    return v;
  }
  if (pos >= len) return kUndefinedAtom;
  Atom v = getUintProperty(pos);
  for (uint32_t i = pos + 1; i < len; ++i) setUintProperty(i - 1, getUintProperty(i));
  delUintProperty(len - 1);
  setLengthProperty(len - 1);
  return v;
}

bool ArrayObject::includes(Atom element) {
  uint32_t len = getLengthProperty();
  for (uint32_t i = 0; i < len; ++i)
    if (atomStrictEquals(getUintProperty(i), element) == kTrueAtom) return true;
  return false;
}

ArrayObject* ArrayObject::trySplice(uint32_t start, uint32_t insertCount, uint32_t deleteCount,
                                    ArrayObject* args, uint32_t offset) {
  if (denseStart_ < 0 || !args || args == this || args->denseStart_ != 0 ||
      args->dense_.length() != args->length_)
    return nullptr;
  uint64_t ds = uint32_t(denseStart_);
  uint64_t end = ds + dense_.length();
  if (start < ds || start > end || uint64_t(start) + deleteCount > end) return nullptr;
  uint32_t avail = args->dense_.length() > offset ? args->dense_.length() - offset : 0;
  if (insertCount > avail) return nullptr;
  uint32_t at = start - uint32_t(ds);
  ArrayObject* result = newArrayOf(toplevel(), deleteCount);
  uint32_t removedUsed = 0;
  for (uint32_t k = 0; k < deleteCount; ++k) {
    Atom v = dense_.get(at + k);
    if (v != kNoValueAtom) ++removedUsed;
    result->dense_.add(v);
  }
  result->denseUsed_ = removedUsed;
  result->length_ = deleteCount;
  if (removedUsed == 0) {
    // Only holes were removed: the copy describes missing elements alone.
    result->dense_.clear();
  }
  uint32_t insertedUsed = 0;
  for (uint32_t k = 0; k < insertCount; ++k)
    if (args->dense_.get(offset + k) != kNoValueAtom) ++insertedUsed;
  dense_.spliceFrom(at, insertCount, deleteCount, args->dense_, offset);
  denseUsed_ = denseUsed_ - removedUsed + insertedUsed;
  length_ = grownLength(uint64_t(length_) + insertCount - deleteCount);
  if (dense_.isEmpty()) {
    denseStart_ = 0;
    denseUsed_ = 0;
  }
  return result;
}

// --- sealed instances ------------------------------------------------------------

SealedArrayObject* SealedArrayObject::create(DispatchTable* table, ScriptObject* delegate) {
  void* mem = ScriptObject::allocate(table, sizeof(SealedArrayObject));
  return ::new (mem) SealedArrayObject(table, delegate);
}

Atom SealedArrayObject::getAtomProperty(Atom name) {
  return ScriptObject::getAtomProperty(name);
}

void SealedArrayObject::setAtomProperty(Atom name, Atom) {
  throwCannotCreate(name);
}

bool SealedArrayObject::deleteAtomProperty(Atom) {
  return false;
}

bool SealedArrayObject::hasAtomProperty(Atom) {
  return false;
}

bool SealedArrayObject::getAtomPropertyIsEnumerable(Atom) {
  return false;
}

void SealedArrayObject::setAtomPropertyIsEnumerable(Atom name, bool) {
  throwCannotCreate(name);
}

Atom SealedArrayObject::getUintProperty(uint32_t index) {
  Atom v;
  String* s = nullptr;
  if (core()->findInternedUint32(index, s) && findOnChain(delegate(), s->toAtom(), &v)) return v;
  if (index < kSmallIndexLimit && findOnChain(delegate(), atomFromUint32(index), &v)) return v;
  return kUndefinedAtom;
}

void SealedArrayObject::setUintProperty(uint32_t index, Atom) {
  throwCannotCreateIndex(index);
}

bool SealedArrayObject::delUintProperty(uint32_t) {
  return false;
}

bool SealedArrayObject::hasUintProperty(uint32_t) {
  return false;
}

ArrayObject* SealedArrayObject::trySplice(uint32_t start, uint32_t insertCount,
                                          uint32_t deleteCount, ArrayObject* args,
                                          uint32_t offset) {
  if (deleteCount > 0) {
    Multiname m(toplevel()->publicNamespace(), core()->uintToString(start));
    toplevel()->throwReferenceError(1069, m, traits());
  }
  return ArrayObject::trySplice(start, insertCount, deleteCount, args, offset);
}

}  // namespace tq
