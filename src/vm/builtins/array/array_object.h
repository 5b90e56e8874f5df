// Array instances.
//
// An array keeps its elements in one of two forms. The dense part is a run of
// values in an AtomList starting at index `denseStart`; a slot holding the
// word 0 is a hole (a missing element, not undefined). Everything else lives
// in the object's dynamic-property table (the sparse form), keyed as every
// ScriptObject keys indexes: an int below 2^28, the interned decimal String
// from there on. Fixed density rules decide which form an element takes; an
// array that turned sparse stays sparse for its lifetime.
//
// `denseStart` has two sentinels: -1, every element is in the table; -2,
// index properties are disabled (instances of non-dynamic subclasses made for
// newer content: index reads fall back to named lookup, index writes raise
// ReferenceError 1056, the length stays 0).
//
// Enumeration gives the elements the first cursors, in index order while the
// array is dense, and the table's entries the cursors after them. A loop that
// deletes, pops or truncates keeps its place: the element cursors never
// shrink under it, and an array that moved to sparse still walks the indexes
// its dense part held before the rest of its table.
//
// Elements beyond the dense part up to the length are missing: `new
// Array(100)` followed by `a[5] = 1` has a dense part of one slot at 5 and
// length 100. Operations that take a shortcut over the dense part check that
// it really ends at the length.
//
// Seams, not built yet: the memory-profiler's reference visit. The
// sampler's "Array" pseudo-frame is ArrayClass::construct's; the diagnostic
// text form ("[]@" and the address) is ArrayClass's printer seam.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "gc/lists/managed_lists.h"
#include "vm/core/model/script_object.h"

namespace tq {

class ClassClosure;
class String;
class Toplevel;

// Compatibility bits of the calling code the array tests: the first is set
// from content level 2 on, the second from level 4 on.
inline constexpr uint32_t kArrayCompatLevel2 = 0x00001;
inline constexpr uint32_t kArrayCompatLevel4 = 0x10000;

class ArrayObject : public ScriptObject {
 public:
  static constexpr int32_t kSparse = -1;
  static constexpr int32_t kIndexesDisabled = -2;
  // Density thresholds: a span of up to this many slots is always dense.
  static constexpr uint32_t kAlwaysDenseSpan = 32;
  // No index of 2^31 or more is ever held in the dense part.
  static constexpr uint64_t kDenseIndexLimit = uint64_t(1) << 31;

  // A reservation is a hint: a length says nothing about how many slots a
  // sparse source fills, so no more than this many are reserved up front
  // (the list grows by a quarter when more come).
  static constexpr uint32_t kMaxReservation = 1u << 20;

  // While the array is dense (or has its indexes disabled), the table's
  // cursors are handed out from here up, above every element cursor, so
  // they do not depend on the dense length. The move to sparse fills the
  // table with index keys (which enumerate first) and may rehash it; the
  // table's enumerable keys as they stood just before are kept in
  // `movedNames_`, and a cursor from this range handed out before the move
  // goes on through that list (keys deleted meanwhile passed over).
  static constexpr int32_t kNamedCursorBase = 0x40000000;

  // A new array of the table's type with `capacity` slots reserved.
  static ArrayObject* create(DispatchTable* table, ScriptObject* delegate, uint32_t capacity = 0,
                             int32_t denseStart = 0);

  ArrayObject(DispatchTable* table, ScriptObject* delegate, uint32_t capacity, int32_t denseStart);
  ~ArrayObject() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  size_t bytesUsed() const override;
  // The dense block and its elements, then the base's table.
  void visitReferences(HeapGraphVisitor& visitor) override;

  // --- the object's operations --------------------------------------------
  Atom getAtomProperty(Atom name) override;
  void setAtomProperty(Atom name, Atom value) override;
  bool deleteAtomProperty(Atom name) override;
  bool hasAtomProperty(Atom name) override;
  bool getAtomPropertyIsEnumerable(Atom name) override;
  Atom getUintProperty(uint32_t index) override;
  void setUintProperty(uint32_t index, Atom value) override;
  bool delUintProperty(uint32_t index) override;
  bool hasUintProperty(uint32_t index) override;
  bool getOwnDynamicProperty(Atom key, Atom* out) override;
  Atom nextName(int32_t index) override;
  Atom nextValue(int32_t index) override;
  int32_t nextNameIndex(int32_t index) override;
  ArrayObject* toArrayObject() override { return this; }
  // Exactly the builtin Array type answers from its own field; a subclass
  // goes through the named property, which finds an overriding accessor.
  uint32_t getLengthProperty() override;
  void setLengthProperty(uint32_t length) override;

  // --- the array's own operations -----------------------------------------
  virtual uint32_t getLength() const { return length_; }
  virtual void setLength(uint32_t newLength);
  // The block form of splice, or null when the shapes do not allow it (the
  // caller then splices element by element). `args` is a dense argument
  // array whose values from `offset` on are inserted.
  virtual ArrayObject* trySplice(uint32_t start, uint32_t insertCount, uint32_t deleteCount,
                                 ArrayObject* args, uint32_t offset);

  // --- natives of the instance --------------------------------------------
  uint32_t get_length() { return getLength(); }
  void set_length(uint32_t n) { setLength(n); }
  // The rest-argument natives take the count and the value words, as the
  // native thunks pass extra arguments.
  uint32_t push(int32_t count, const Atom* values);
  Atom pop();
  uint32_t unshift(int32_t count, const Atom* values);
  void insertAt(int32_t index, Atom element);
  Atom removeAt(int32_t index);
  bool includes(Atom element);
  bool isEmpty() { return getLengthProperty() == 0; }

  // --- the representation (natives, tests, the call trampoline) -----------
  int32_t denseStart() const { return denseStart_; }
  uint32_t denseUsed() const { return denseUsed_; }
  uint32_t denseLength() const { return dense_.length(); }
  bool isDense() const { return denseStart_ >= 0; }
  bool isSparse() const { return denseStart_ == kSparse; }
  // A dense array whose dense part ends at the length (or is empty with
  // length 0): the shape every block shortcut needs.
  bool denseReachesLength() const {
    return denseStart_ >= 0 && uint64_t(uint32_t(denseStart_)) + dense_.length() == length_;
  }
  // The slot at a dense offset (0 for a hole).
  Atom denseAt(uint32_t offset) const { return dense_.get(offset); }
  // Element access for precompiled code: a non-negative int index and an
  // integral double that fits 32 bits are index operations; a negative int
  // or any other double is read (or stored) by its decimal name.
  Atom getIntIndex(int32_t index);
  Atom getDoubleIndex(double index);
  void setIntIndex(int32_t index, Atom value);

  // A fresh managed buffer with a copy of the dense values, or null when
  // the dense part is empty. The buffer is a plain collected block the caller
  // keeps on its stack while it uses it. It holds no reference counts: a
  // value the array (or another counted holder) lets go of while the copy is
  // in use may be reclaimed by the next zero-count reap, so the caller keeps
  // the array and its values unchanged until it is done with the copy.
  Atom* copyDenseValues() const;

 protected:
  // The shared store rule: dense when the density rules allow, else the
  // table (converting the array first).
  void storeIndex(uint32_t index, Atom value);
  void convertToSparse();
  Atom tableKey(uint32_t index, bool intern);
  void tablePut(uint32_t index, Atom value);
  bool tableRemove(uint32_t index);
  bool tableHas(uint32_t index);
  // Appends `count` holes to the dense part.
  void appendHoles(uint32_t count);
  // A length grown by insertions already checked by checkGrownArrayLength.
  static uint32_t grownLength(uint64_t n) { return uint32_t(std::min<uint64_t>(n, 0xFFFFFFFFu)); }
  // Unshift on the table form: moves only the stored indexes.
  void unshiftSparse(uint32_t count, const Atom* values);
  bool spanIsDense(uint64_t span, uint64_t used, uint32_t slack) const {
    return span <= kAlwaysDenseSpan || (span < kDenseIndexLimit && used * 4 + slack >= span);
  }
  // Drops every table entry whose key is an index at or above the length.
  void removeSparseIndexesFrom(uint32_t newLength);
  [[noreturn]] void throwCannotCreateIndex(uint32_t index);

  friend class ArrayClass;
  friend class ArraySortEngine;

  // Enumeration: how many cursors precede the table's, and whether the
  // table's entry at a cursor is an index the element cursors already walk.
  uint32_t elementCursors() const;
  bool walkedAsElement(int32_t tableCursor);
  // The cursor after the named-property cursor `index` (at least
  // kNamedCursorBase), and the name it gives.
  int32_t nextNamedCursor(int32_t index);
  Atom namedCursorKey(int32_t index);


  AtomList dense_;
  int32_t denseStart_;
  uint32_t denseUsed_ = 0;
  uint32_t length_ = 0;
  // The cursors enumeration gives the elements: the longest dense length (or
  // moved length) an enumeration has seen, and after the move to sparse the
  // indexes the dense part then covered (an array sparse from the start has
  // none).
  uint32_t enumSpan_ = 0;
  // The first index the element cursors counted from when enumeration last
  // handed one out.
  uint32_t enumStart_ = 0;
  uint32_t movedStart_ = 0;
  uint32_t movedLength_ = 0;
  std::optional<AtomList> movedNames_;
};

// The instance of a non-dynamic Array subclass made for old content: the
// natives work on its dense part, script access behaves as on a sealed
// object (no index properties of its own, 1056 on writes).
class SealedArrayObject final : public ArrayObject {
 public:
  static SealedArrayObject* create(DispatchTable* table, ScriptObject* delegate);
  SealedArrayObject(DispatchTable* table, ScriptObject* delegate)
      : ArrayObject(table, delegate, 0, 0) {}

  Atom getAtomProperty(Atom name) override;
  void setAtomProperty(Atom name, Atom value) override;
  bool deleteAtomProperty(Atom name) override;
  bool hasAtomProperty(Atom name) override;
  bool getAtomPropertyIsEnumerable(Atom name) override;
  void setAtomPropertyIsEnumerable(Atom name, bool enumerable) override;
  Atom getUintProperty(uint32_t index) override;
  void setUintProperty(uint32_t index, Atom value) override;
  bool delUintProperty(uint32_t index) override;
  bool hasUintProperty(uint32_t index) override;
  void setLength(uint32_t) override {}
  ArrayObject* trySplice(uint32_t start, uint32_t insertCount, uint32_t deleteCount,
                         ArrayObject* args, uint32_t offset) override;
};

// A new empty instance of the toplevel's builtin Array class with `capacity`
// slots reserved (the class must carry the Array native record).
ArrayObject* newArrayOf(Toplevel* toplevel, uint32_t capacity = 0);

// The index a property key names: an int value word in range, or a String
// that spells an array index (canonical decimal, at most 4294967294).
bool arrayIndexOfKey(Atom key, uint32_t* index);

// Insertions whose length would pass the largest one (4294967295) raise
// RangeError 1005 with that length before anything changes, rather than
// wrapping the length round (which would truncate the receiver) or letting
// elements fall off the top.
void checkGrownArrayLength(Toplevel* toplevel, uint64_t length);

}  // namespace tq
