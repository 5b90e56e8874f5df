// Script-2 objects: a counted collected object with an ordered array of
// named members, a member index from 8 members on, a kind code, and an
// extras record for what few objects need (native peer, destroy callback,
// accessor and watch table, handles).
//
// Member records move only by compaction and element moves; every such
// change (and teardown) bumps the object's layout generation, which is what
// iterators and callers that hold a record across a callback compare. Member
// arrays and extended names are never freed explicitly: a replaced array is
// left to the collector with its values moved out.
#pragma once

#include <atomic>
#include <cstdint>

#include "gc/collector/gc_object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"
#include "script2/objects/value.h"

namespace tq::script2 {

class Script2Object;
class MemberArray;
class PropertyRecord;
class AccessorTable;
class ObjectHandle;
class ClipHandle;
struct NativeCallRecord;

using Script2NativeDispatcher = void (*)(NativeCallRecord* record);
using Script2DestroyCallback = void (*)(Script2Object* o, uintptr_t nativePeer);

// Member attributes.
enum : uint32_t {
  kAttrDontEnum = 0x1,
  kAttrDontDelete = 0x2,
  kAttrReadOnly = 0x4,
  kAttrMarked = 0x20,
  kAttrForceStore = 0x40,
  kAttrHiddenBelow6 = 0x80,
  kAttrDropOnStore = 0x100,
  kAttrSkipInheritedSetter = 0x200,
  kAttrHiddenUpTo6 = 0x400,
  kAttrHasAccessor = 0x800,
  kAttrHidden7 = 0x1000,
  kAttrHidden8 = 0x2000,
  kAttrHidden9 = 0x4000,
  kAttrVersionBits = 0x80 | 0x400 | 0x1000 | 0x2000 | 0x4000,
};

// Whether a member with these attributes is visible to a movie version.
inline bool memberVisibleTo(uint32_t a, int version) {
  if (version < 6) return (a & kAttrVersionBits) == 0;
  switch (version) {
    case 6:
      return !(a & kAttrHiddenUpTo6);
    case 7:
      return !(a & kAttrHidden7);
    case 8:
      return !(a & kAttrHidden8);
    case 9:
      return !(a & kAttrHidden9);
    default:
      return true;
  }
}

// Object kinds the model itself tests.
enum : uint8_t {
  kObjectPlain = 0,
  kObjectNumber = 4,
  kObjectBoolean = 5,
  kObjectString = 6,
  kObjectArray = 7,
  kObjectDate = 8,
  kObjectSound = 9,
  kObjectSharedData = 20,
  kObjectColorTransform = 37,
  kObjectScript3Wrapper = 39,
};
// The marker word of a script-2 global object.
inline constexpr uint64_t kGlobalObjectMarker = 0xFFFFFFFEu;

// The class name the player reports for a kind.
const char* script2KindClassName(int kind);

// The longest prototype chain a walk follows; a longer one reports a fault
// and aborts the script.
inline constexpr int kMaxChain = 256;

// --- collected arrays of records -------------------------------------------

// The records of a collected array are traced 250 at a time so one huge
// array never monopolises a marking step.
inline constexpr uint32_t kTraceChunk = 250;
// Which records chunk `cursor` covers; false once the array is done.
bool traceChunkRange(uint32_t capacity, size_t cursor, uint32_t* first, uint32_t* count,
                     bool* more);

class ExtendedMemberName : public GCTraceableObject {
 public:
  bool gcTrace(Collector* c, size_t cursor) override;
  GCMember<Script2String> name;
  uint8_t syncState = 0;
  uint16_t attributes = 0;
};

// Bit 2 of a member's name word: the word points to an ExtendedMemberName.
inline constexpr uintptr_t kNameExtended = 4;
inline ExtendedMemberName* extendedOf(uintptr_t nameWord) {
  return (nameWord & kNameExtended)
             ? reinterpret_cast<ExtendedMemberName*>(nameWord & ~uintptr_t(7))
             : nullptr;
}

// One member: its value, a debugger position, and the name word (the
// interned name, or with bit 2 an ExtendedMemberName; bits 0 and 1 are the
// attributes 0x1 and 0x2). A null name marks an empty record.
struct Script2Member {
  HeapScript2Value value;
  uint32_t debugPosition = 0;
  uint32_t pad = 0;
  uintptr_t nameWord = 0;

  bool isEmpty() const { return nameWord < 8; }
  Script2String* name() const {
    if (nameWord < 8) return nullptr;
    if (nameWord & kNameExtended) return extendedName();
    return reinterpret_cast<Script2String*>(nameWord & ~uintptr_t(7));
  }
  Script2Value nameValue() const;
  uint32_t attributes() const {
    uint32_t a = uint32_t(nameWord & 3);
    if (nameWord & kNameExtended) a |= extendedAttributes();
    return a;
  }
  uint8_t syncState() const;
  bool isSyncPending() const { return syncState() & 1; }
  bool isSyncDirty() const { return syncState() & 2; }

 private:
  Script2String* extendedName() const;
  uint32_t extendedAttributes() const;
};
static_assert(sizeof(Script2Member) == 24);

class MemberArray : public GCTraceableObject {
 public:
  static MemberArray* create(Collector* c, uint32_t capacity);
  ~MemberArray() override;  // releases whatever values it still holds
  bool gcTrace(Collector* c, size_t cursor) override;
  uint32_t capacity() const { return capacity_; }
  Script2Member* records() { return reinterpret_cast<Script2Member*>(this + 1); }
  Script2Member& at(uint32_t i) { return records()[i]; }

 private:
  MemberArray() = default;
  uint32_t capacity_ = 0;
  uint32_t pad_ = 0;
  void* finalizer_ = nullptr;
};

// The values of an array's elements 0..n-1 kept without names or records
// (see Script2Object::settle): traced in chunks, and a dying array gives
// back what it still holds, as a member array does.
class ElementArray : public GCTraceableObject {
 public:
  static ElementArray* create(Collector* c, uint32_t capacity);
  ~ElementArray() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  uint32_t capacity() const { return capacity_; }
  HeapScript2Value& at(uint32_t i) { return values()[i]; }
  // The record capacity the array's records take on before they are first
  // made (see Script2Object::copyElementsPending); 0 for none.
  uint32_t reservedRecords() const { return reservedRecords_; }
  void setReservedRecords(uint32_t n) { reservedRecords_ = n; }

 private:
  ElementArray() = default;
  HeapScript2Value* values() { return reinterpret_cast<HeapScript2Value*>(this + 1); }
  uint32_t capacity_ = 0;
  uint32_t reservedRecords_ = 0;
  void* finalizer_ = nullptr;
};

// One slot of a member index: the record's interned name and number, and
// the mixed key of the name's lower twin, so that a probe never reads the
// member array and a rehash never reads a name.
struct MemberIndexSlot {
  uintptr_t name;  // 0 empty, 1 deleted, else the record's interned name
  uint32_t record;
  uint32_t hash;
};
static_assert(sizeof(MemberIndexSlot) == 16);

// Where a name's probe starts: a multiplicative mix of its lower twin's
// address (interned names sit a fixed distance apart, so the address alone
// would crowd a few home slots).
inline uint32_t memberIndexHash(const Script2String* n) {
  const Script2String* t = n->lowerTwin();
  uintptr_t key = reinterpret_cast<uintptr_t>(t ? t : n) >> 3;
  return uint32_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32);
}

// The member index: open addressing from names to record numbers, homed by
// the names' lower twins so that names differing in case share a probe
// sequence. The slot block is pointer-free: the member records keep the
// names alive, and every change of a record's name or position (append,
// delete, compaction, element moves) updates or rebuilds the index.
class MemberIndex : public GCTraceableObject {
 public:
  static MemberIndex* create(Collector* c, uint32_t capacity);
  bool gcTrace(Collector* c, size_t cursor) override;

  void insert(MemberArray* m, uint32_t record, bool caseSensitive);
  [[gnu::always_inline]] bool lookup(Script2String* name, uint32_t* record,
                                     bool caseSensitive) const {
    const uint32_t h = memberIndexHash(name);
    const uintptr_t key = reinterpret_cast<uintptr_t>(name);
    const uint32_t mask = capacity_ - 1;
    const MemberIndexSlot* slots = slots_.get();
    uint32_t pos = h & mask;
    for (uint32_t step = 1;; ++step) {
      const MemberIndexSlot& s = slots[pos];
      if (s.name == key || (!caseSensitive && s.hash == h && s.name > 1 && sameTwin(s.name, name))) {
        *record = s.record;
        return true;
      }
      if (s.name == 0) return false;
      pos = (pos + step) & mask;
    }
  }
  bool remove(MemberArray* m, Script2String* name, bool caseSensitive);
  void rehash(MemberArray* m);
  // Grows (never shrinks) so that entries names fit without a rehash.
  void reserve(uint32_t entries);
  void rehashTo(uint32_t capacity);
  // Empties every slot; used count 0 (the deleted count is kept).
  void clear();
  uint32_t capacity() const { return capacity_; }
  uint32_t used() const { return used_; }
  uint32_t deleted() const { return deleted_; }
  // How many times the slots were rebuilt (growth, reserve or tombstones).
  uint32_t rehashes() const { return rehashes_; }

 private:
  static bool sameTwin(uintptr_t slotName, Script2String* name);
  // The slot holding name (exactly or, ignoring case, by lower twin), else
  // the empty slot that ends its probe sequence.
  uint32_t probe(Script2String* name, uint32_t hash, bool caseSensitive) const;
  static MemberIndexSlot* allocateSlots(Collector* c, uint32_t capacity);
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
  uint32_t deleted_ = 0;
  uint32_t rehashes_ = 0;
  GCMember<MemberIndexSlot> slots_;
};

// --- the general name table --------------------------------------------------

struct HashSlot {
  uintptr_t name;  // 0 empty, 1 deleted, else an interned Script2String
  uintptr_t data;
};

class HashSlotArray : public GCTraceableObject {
 public:
  static HashSlotArray* create(Collector* c, uint32_t capacity, bool counting);
  ~HashSlotArray() override;  // clears every slot (releasing counted data)
  bool gcTrace(Collector* c, size_t cursor) override;
  HashSlot* slots() { return reinterpret_cast<HashSlot*>(this + 1); }
  uint32_t capacity() const { return capacity_; }

 private:
  uint32_t capacity_ = 0;
  bool counting_ = false;
};

// Open addressing from name to a data pointer: start at the lower twin's
// address, steps 7, 8, 9, ...; growth at 80 % load. Embedded in a collected
// owner, which traces it. A counting table holds one counted reference on
// each data object: taken on insert, given back on replace and remove.
class PropertyHashTable {
 public:
  PropertyHashTable() = default;
  void init(Collector* c, uint32_t capacity, bool counting);
  void trace(Collector* c) const { c->markPointer(slots_.get()); }

  // Stores data under name (replacing an entry for the same name).
  void insert(Script2String* name, uintptr_t data, bool caseSensitive);
  bool lookup(Script2String* name, uintptr_t* data, bool caseSensitive);
  bool remove(Script2String* name, bool caseSensitive);
  // Iteration over occupied slots: start with 0; answers the next position
  // after the slot found, 0 at the end.
  uint32_t next(uint32_t position, Script2String** name, uintptr_t* data);
  void releaseAll();

  uint32_t capacity() const { return capacity_; }
  uint32_t count() const { return count_; }
  uint32_t deleted() const { return deleted_; }

 private:
  uint32_t probe(Script2String* name, bool caseSensitive);
  void grow();
  void storeSlot(uint32_t i, uintptr_t name, uintptr_t data);

  GCMember<HashSlotArray> slots_;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  uint32_t deleted_ = 0;
  bool counting_ = false;
};

// A collected holder of one table (the runtime's bound-variable table).
class PropertyTableHolder : public GCTraceableObject {
 public:
  bool gcTrace(Collector* c, size_t cursor) override;
  PropertyHashTable table;
};

// --- accessors, watches, handles, extras --------------------------------------

class PropertyRecord : public GCTraceableObject {
 public:
  PropertyRecord();
  bool gcTrace(Collector* c, size_t cursor) override;
  void clearAccessors();
  HeapScript2Value watch;
  HeapScript2Value watchData;
  HeapScript2Value getter;
  HeapScript2Value setter;
  uint8_t depth = 0;
  uint8_t reentry = 0;
};

class AccessorTable : public GCTraceableObject {
 public:
  bool gcTrace(Collector* c, size_t cursor) override;
  PropertyHashTable table;
};

// A weak handle on an object: the debugger's and the clip reference's way to
// an object that may be gone.
class ObjectHandle : public GCTraceableObject {
 public:
  ~ObjectHandle() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  Script2Object* resolve() const;
  void clear();
  GCMember<GCWeakRef> weak;
  char* targetPath = nullptr;  // std::malloc'd; clip objects only
  bool byPath = true;
};

// The handle behind a clip reference value. It resolves through its weak
// reference only: it neither counts nor keeps its object.
class ClipHandle : public ObjectHandle {};

// The sample count a sound object shares with the mixer thread. It lives in
// native memory with a count of its own, so the mixer holds it without ever
// reading collected memory.
class SampleCountCell {
 public:
  static SampleCountCell* create();
  void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release();
  int32_t get() const { return value_.load(std::memory_order_acquire); }
  void set(int32_t v) { value_.store(v, std::memory_order_release); }
  int32_t add(int32_t d) { return value_.fetch_add(d, std::memory_order_acq_rel) + d; }

 private:
  SampleCountCell() = default;
  std::atomic<int32_t> value_{0};
  std::atomic<int32_t> refs_{1};
};

// Allocated without a finalizer: its object's teardown gives back what it
// holds, so the record stays readable while its object is finalized in the
// same sweep.
class Script2ObjectExtras : public GCTraceableObject {
 public:
  static Script2ObjectExtras* create(Collector* c);
  bool gcTrace(Collector* c, size_t cursor) override;

  SampleCountCell* soundCell = nullptr;
  GCMember<AccessorTable> accessors;
  HeapScript2Value boundPath;
  GCMember<ClipHandle> clipHandle;
  GCMember<ObjectHandle> objectHandle;
  uintptr_t nativePeer = 0;  // native pointer, collected pointer or index
  uintptr_t as3Peer = 4;     // the wrapped script-3 value word (kind 39)
  int32_t serializationIndex = -1;
  char* registeredName = nullptr;
  // The name a function object was given where it is defined (the global
  // object's members get theirs when the global is built); null when none.
  GCMember<Script2String> functionName;
  // A word the player sets on objects it must tell apart from every other
  // (kGlobalObjectMarker on the global object); 0 otherwise.
  uint64_t marker = 0;
  Script2NativeDispatcher dispatcher = nullptr;
  Script2DestroyCallback destroyCallback = nullptr;
  void* trackingList = nullptr;  // the shared-object code's, opaque here
};

// A link of the scope chain the player builds for function calls. It holds
// its own counted reference on the object it stands for.
class ScopeLink : public RcObjectBase {
 public:
  bool gcTrace(Collector* c, size_t cursor) override;
  Script2Object* object() const { return object_.get(); }
  ScopeLink* next() const { return next_.get(); }
  uint32_t depth() const { return depth_; }
  // The timeline of the first link whose object is a clip not standing for
  // the global object (level 15999).
  Script2Timeline* findClipTimeline(Script2Runtime& rt) const;

 private:
  friend class Script2Object;
  GCMember<ClipHandle> handle_;
  GCMemberRC<Script2Object> object_;
  GCMemberRC<ScopeLink> next_;
  uintptr_t callerWords_[2] = {0, 0};
  uint32_t depth_ = 0;
};

// --- the object ----------------------------------------------------------------

// Store results.
class Script2Object final : public RcObjectBase {
 public:
  static Script2Object* create(Script2Runtime& rt, uint32_t capacity = 4, uint8_t kind = 0);
  static Script2Object* createClip(Script2Runtime& rt, Script2Timeline* timeline);
  ~Script2Object() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  uintptr_t toAtom() const override { return reinterpret_cast<uintptr_t>(this) | kTagObject; }
  virtual bool isFunction() const;
  virtual Script2Timeline* getTimeline() const { return isClip_ ? timeline_ : nullptr; }
  // The clip's timeline went: the object stands for no clip any more.
  void forgetTimeline() { timeline_ = nullptr; }

  // Null once the owning runtime is gone.
  Script2Runtime* runtime() const { return anchor_->rt; }

  uint8_t kind() const { return kind_; }
  void setKind(uint8_t k) { kind_ = k; }
  uint8_t flags() const { return flags_; }
  // Readers of the records see the pending elements as records (settle).
  uint32_t used() {
    settle();
    return used_;
  }
  uint32_t capacity() {
    settle();
    return capacity_;
  }
  uint32_t generation() const { return generation_; }
  bool tornDown() const { return tornDown_; }
  bool isClip() const { return isClip_; }
  uint32_t handlerMask() const { return handlerMask_; }
  MemberIndex* memberIndex() {
    settle();
    return index_.get();
  }
  MemberArray* memberArray() {
    settle();
    return members_.get();
  }
  Script2Member* memberAt(uint32_t i) {
    settle();
    return &members_->at(i);
  }
  // Elements pushed onto a plain array are kept as bare values, with no
  // index name and no record, while nothing else has looked at the
  // records: they stand for records appended after every record there is,
  // in push order, named by their indexes. Every reader of the records (a
  // look-up, an iteration, any store other than such a push) first turns
  // them into those records, which are then exactly what the pushes would
  // have made. Reading an element by its index (getElement) needs no
  // records.
  void settle() {
    if (denseCount_) [[unlikely]]
      materializeElements();
  }
  uint32_t pendingElements() const { return denseCount_; }
  // The word of the pending element at index, as getElement reads it, for
  // a caller that knows index is below the length (an array it made and no
  // script sees); false when the element is not pending (getElement then).
  bool pendingWordAt(int32_t index, uintptr_t* word) {
    if (uint32_t(index) - denseBase_ >= denseCount_) return false;
    *word = dense_->at(uint32_t(index) - denseBase_).word();
    return true;
  }
  uint8_t markingByte = 0;

  // --- look-up ---
  inline Script2Member* findMember(const Script2Value& name, bool caseSensitive);
  Script2Member* findMemberCaseSensitive(Script2String* name);
  Script2Member* findMemberCurrent(const Script2Value& name);
  Script2Member* findMemberByCString(const char* name);
  Script2Member* findMemberIgnoringCase(const char* name);
  Script2Member* findResolveMember();
  // The name of the first member whose value word equals v's; false if none.
  bool findNameOfValue(const Script2Value& v, Script2Value* name);

  // --- members' attributes (the record must belong to this object) ---
  void addAttributes(Script2Member* m, uint32_t set);
  void clearAttributes(Script2Member* m, uint32_t set);
  void setSyncState(Script2Member* m, uint8_t state);
  void markSyncPending(Script2Member* m) { setSyncState(m, m->syncState() | 1); }

  // --- storing and deleting ---
  inline Script2Member* setMember(const Script2Value& name, const Script2Value& v,
                                  uint32_t flags = 0);
  Script2Member* setMemberByName(const char* name, const Script2Value& v, uint32_t flags = 0);
  bool setStringMemberByName(const char* name, const char* text);
  bool setNumberMember(const char* name, double x);
  bool setBooleanMember(const char* name, bool b);
  bool setProto(const Script2Value& v, uint32_t flags = 0);
  bool deleteMember(const Script2Value& name);
  int32_t getLength();
  // The length read as a native's number parameter is (script2ToInt32Strict).
  int32_t getLengthStrict();
  void setLength(int32_t length, bool create);
  void push(const Script2Value& v, uint32_t flags = 0);
  // Room for count more members (e.g. the elements about to be pushed), so
  // the stores that follow neither grow the records nor rehash. Changes no
  // member and no order.
  void reserveMembers(uint32_t count);
  bool getElement(int32_t index, Script2Value* out);
  // getElement against getLengthStrict, answering the element's record
  // (made first when the element was pending); null, out untouched, when
  // the index is out of range or the element is missing.
  Script2Member* getElementStrict(int32_t index, Script2Value* out);
  void setElement(int32_t index, const Script2Value& v);
  // On a new array holding only its length record, `count`, and made
  // with at most `recordCapacity` records: elements 0..count-1 become
  // from's elements begin..begin+count-1, kept pending, and the records,
  // when first made, get `recordCapacity` (and an index of that size) as
  // if the array had been made with it. The result is then exactly that of
  // setElement of each element in turn on such an array. Only when those
  // stores could do nothing but append the records (every element present
  // in `from`, no accessor here or up the chain, no debugger, not tracked
  // or marked); the host's access question is asked once for all of them.
  // False, with nothing changed, otherwise.
  bool copyElementsPending(Script2Object* from, int32_t begin, uint32_t count,
                           uint32_t recordCapacity);
  // push(Script2Value::fromWord(words[i])) for each word in turn, when every
  // one of those pushes would keep its element pending: the same elements,
  // length and room; the host's access question asked once. False, with
  // nothing changed, otherwise (the caller then pushes them one by one).
  bool pushPendingRun(const uintptr_t* words, uint32_t n);
  bool pop(Script2Value* out);
  void moveElement(int32_t from, int32_t to);
  void shiftElements(int32_t count);
  // The record's value through the barrier, keeping an existing bound path.
  void storeMemberValue(Script2Member* m, uintptr_t w) {
    uintptr_t cur = m->value.word();
    if ((cur & 7) == kTagBound && (w & 7) != kTagBound && wordPointer(cur)) {
      storeIntoBoundCell(cur, w);
      return;
    }
    MemberArray* a = members_.get();
    m->value.set(Collector::collectorOf(a), a, w);
  }
  // Binds the member's value to a variable path (a name), or unbinds it.
  void rebindMember(Script2Member* m, const Script2Value& path);
  // Every member bound to a text field's variable holds its plain value
  // again and leaves the bound-variable table (the clip's paths changed).
  void dropFieldBindings();

  // --- prototypes, accessors, watches ---
  Script2Object* getProto();
  // getProto for a caller that has its runtime's prototype name at hand
  // (a walk up the chain): the same answer, inline.
  inline Script2Object* protoNamed(Script2String* protoName);
  Script2Object* protoCache() const { return protoCache_.get(); }
  // The inherited look-up's memo, one entry per object where a walk
  // starts: the object further up the chain that answered `name`, kept
  // with a stamp of the runtime's chain epoch and the look-up's rules. Any
  // change to this object's names, attributes or prototype clears it; the
  // same change on an object the memo walked through (flagged
  // kFlagOnCachedChain) advances the epoch and so outdates every memo.
  // The holder is read only while the stamp is current: the chain then
  // still holds it.
  Script2Object* cachedHolder(Script2String* name, uint64_t stamp) const {
    return cachedStamp_ == stamp && cachedName_.get() == name ? cachedHolder_ : nullptr;
  }
  void setCachedHolder(Script2String* name, Script2Object* holder, uint64_t stamp);
  void markOnCachedChain();
  // Whether the prototype member protoNamed reads is bound to a variable
  // path (its value can then change with no store on this object).
  bool protoMemberBound(Script2String* protoName);
  uint32_t collectHandlerMask(int characterType);
  // Keeps collectHandlerMask's answer as the object's own mask.
  void refreshHandlerMask(int characterType);
  bool addProperty(const Script2Value& name, const Script2Value& getter, const Script2Value& setter,
                   uint32_t attributes);
  bool addNativeAccessor(const Script2Value& name, Script2NativeDispatcher dispatcher,
                         int32_t getterIndex, int32_t setterIndex, uint32_t attributes);
  // addNativeAccessor under the interned form of a NUL-terminated name.
  bool addNativeProperty(const char* name, Script2NativeDispatcher dispatcher, int32_t getterIndex,
                         int32_t setterIndex, uint32_t attributes);
  bool installNativeProperties(const char* names, Script2NativeDispatcher dispatcher,
                               int32_t firstIndex);
  // Makes "arguments" of an activation object the player's accessor pair.
  bool defineArgumentsAccessor();
  PropertyRecord* findAccessorRecord(const Script2Value& name);
  void dropAccessorEntry(Script2String* name);
  bool watch(const Script2Value& name, const Script2Value& callback, const Script2Value& data,
             bool caseSensitive);
  bool unwatch(const Script2Value& name);
  void callWatch(PropertyRecord* w, Script2Member* m, Script2Value* v, bool isNew);
  void callWatchForMember(Script2Member* m, Script2Value* v, bool isNew);

  // --- extras ---
  Script2ObjectExtras* extras() const { return extras_.get(); }
  bool ownsExtras() const { return ownExtras_; }
  Script2ObjectExtras* ensureExtras();
  void setNativePeer(uintptr_t peer);
  void setCollectedPeer(void* peer);
  void setNativeDestroyCallback(Script2DestroyCallback cb);
  void setNativeDispatcher(Script2NativeDispatcher d);
  // Wraps a script-3 value word (kind 39); the word is counted and traced by
  // the virtual machine's rules.
  void setAs3Peer(uintptr_t atom);
  void setSerializationIndex(int32_t i);
  void setRegisteredName(const char* name);
  // The function's name (an interned name; null clears it) and the
  // object's marker word; both are read through the shared empty extras
  // until set.
  void setFunctionName(Script2String* name);
  Script2String* functionName() const { return extras_.get() ? extras_->functionName.get() : nullptr; }
  void setMarker(uint64_t marker);
  uint64_t marker() const { return extras_.get() ? extras_->marker : 0; }
  void setBoundPath(const Script2Value& path);
  void** getTrackingListField();
  ObjectHandle* getObjectHandle();
  // The clip's handle, made on first need (null once torn down); the made
  // one is answered without a call.
  ClipHandle* getClipHandle() {
    if (!tornDown_ && extras_.get())
      if (ClipHandle* h = extras_->clipHandle.get()) return h;
    return newClipHandle();
  }
  int32_t getSoundCellValue() const;
  void setSoundCellValue(int32_t v);
  SampleCountCell* soundCell(bool create);

  // --- scope ---
  uintptr_t scopeValue() const { return scope_.word(); }
  void setScopeValue(const Script2Value& v);
  Script2Object* getScopeParent();
  ScopeLink* makeScopeLink(ScopeLink* outer, uintptr_t word0, uintptr_t word1);

  Script2Value getLazyValue();
  // The object whose handle this object keeps as its holder, if still alive.
  Script2Object* getTargetObject() const;
  bool hasTargetHandle() const { return targetHandle_.get() != nullptr; }
  void setTargetHandle(ObjectHandle* h) { targetHandle_ = h; }
  // The security contexts current when the object was made (the player's
  // collected objects, opaque here; null when none).
  GCTraceableObject* securityContext() const { return securityContext_.get(); }
  GCTraceableObject* effectiveContext() const { return effectiveContext_.get(); }
  void setSecurityContext(GCTraceableObject* c) { securityContext_ = c; }
  void setEffectiveContext(GCTraceableObject* c) { effectiveContext_ = c; }
  void teardown();

 private:
  // getClipHandle's answer when none is made yet (or once torn down).
  ClipHandle* newClipHandle();
  friend class Script2MemberIterator;
  Script2Object() = default;
  void init(Script2Runtime& rt, uint32_t capacity);
  inline Script2Member* lookup(Script2String* name, bool caseSensitive);
  // lookup without settling: for the length record and the element
  // reads, which pending elements never answer.
  inline Script2Member* lookupRecords(Script2String* name, bool caseSensitive);
  void materializeElements();
  // The records and index a copyElementsPending array was promised.
  void takeReservedRecords(uint32_t capacity);
  // The most records pushPending scans before keeping elements pending.
  static constexpr uint32_t kPendingScanLimit = 16;
  // Keeps a pushed element as a pending value when the records are known
  // to hold no index at or above len; false, nothing changed, otherwise.
  bool pushPending(Script2Runtime& rt, int32_t len, const Script2Value& v);
  // Whether an element pushed at len may stay pending: it must follow the
  // pending run, or, starting one, no record may be an index at or above len.
  bool pendingMayStartAt(int32_t len) const;
  // A pending block of `capacity` values holding the pending ones moved
  // over; answers it (stored in dense_).
  ElementArray* growDense(uint32_t capacity);
  // The common store: an existing plain member (no attribute beyond
  // DontEnum and DontDelete, so nothing to clear and no accessor) of an
  // object that is not an array; null when the store needs the full path.
  inline Script2Member* storeExisting(Script2Runtime& rt, Script2String* n, uintptr_t w,
                                      bool caseSensitive);
  // The common store out of line: the host's access question, then
  // storeExisting under the movie version's case rule, else the rest.
  Script2Member* setMemberCommon(const Script2Value& name, const Script2Value& v, uint32_t flags);
  // The value store and notices of storeExisting once the member is found.
  Script2Member* storeFound(Script2Runtime& rt, Script2String* n, Script2Member* m, uintptr_t w);
  // The rest of a store; `checked`: access and the common store were tried.
  Script2Member* setMemberSlow(const Script2Value& name, const Script2Value& v, uint32_t flags,
                               bool checked);
  // After a common store: special names, the marked attribute, the
  // debugger's notice (any of them pending per the flags checked inline).
  // Answers m (so that a store can end in the call).
  Script2Member* storedNotices(Script2String* n, Script2Member* m);
  // After a store into a clip while text fields are bound: the fields
  // bound to the member's variable hear of it, and an own member (`own`)
  // records the variable's path when a field is bound under it. Answers
  // the member (found again when the host's work moved it), null when it
  // or the object is gone.
  Script2Member* noteBoundStore(Script2Runtime& rt, Script2String* n, Script2Member* m, bool own);
  Script2Member* scanMembers(Script2String* name, bool caseSensitive);
  // The case-sensitive scan of lookupRecords from record `from` on.
  Script2Member* scanRecordsFrom(Script2String* name, uint32_t from);
  Script2Member* appendRecord(Script2String* name, uint32_t attributes);
  // push on an array, when the general store would only count the element
  // and append its record: the same records, attributes and order, without
  // the general store's detours. False, with nothing changed, otherwise.
  bool pushPlainElement(Script2Runtime& rt, const Script2Value& v);
  // Whether no object up the chain has accessors or watches (and the chain
  // is not too long), as pushPlainElement needs. The answer is remembered
  // under the runtime's chain epoch with every object it walked flagged
  // kFlagOnCachedChain, so a run of pushes walks once; chainChanged here,
  // or on any of them, or a movie version change, outdates it. A chain
  // with a bound prototype member is walked every time.
  bool chainIsPlainForPush(Script2Runtime& rt) {
    const uint64_t epoch = rt.lookupEpoch();
    return (plainChainEpoch_ == uint32_t(epoch) && plainChainEpoch_ && !(epoch >> 32)) ||
           walkChainForPush(rt);
  }
  bool walkChainForPush(Script2Runtime& rt);
  // Compacts the records, growing the array to at least minCapacity (or
  // doubling it when three quarters are live).
  void growRecords(uint32_t minCapacity);
  void storeName(Script2Member* m, uintptr_t nameWord);
  void rebuildIndex();
  void clearMember(Script2Member* m);
  bool stillHolds(Script2Member* m, uint32_t generation, uintptr_t nameWord) const;
  void specialNameStored(Script2String* name, Script2Member* m);
  static void storeIntoBoundCell(uintptr_t cell, uintptr_t w);
  PropertyRecord* accessorRecordFor(Script2String* name, bool caseSensitive);
  // A name came or went, attributes or the prototype changed: see
  // cachedHolder.
  void chainChanged();
  // An index name came (a pending element): what chainChanged does for
  // the inherited-read memo, keeping the push's remembered chain answer
  // (an index name is no prototype member and sets no accessor).
  void elementNameCame();
  // Sets kFlagHasAccessors, outdating what was remembered about the chain.
  void flagAccessors();

  HeapScript2Value scope_;
  GCMemberRC<Script2Object> protoCache_;
  GCMember<MemberIndex> index_;
  GCMember<MemberArray> members_;
  GCMember<ElementArray> dense_;  // pending elements (settle); may be room only
  GCMember<Script2ObjectExtras> extras_;
  GCMember<ObjectHandle> targetHandle_;
  GCMember<RuntimeAnchor> anchor_;
  GCMember<GCTraceableObject> securityContext_;
  GCMember<GCTraceableObject> effectiveContext_;
  GCMember<Script2String> cachedName_;
  HeapScript2Value debugValue_;
  HeapScript2Value lazyValue_;
  Script2Object* debugIdentity_ = nullptr;
  Script2Timeline* timeline_ = nullptr;
  Script2Object* cachedHolder_ = nullptr;  // not traced: see cachedHolder
  uint64_t cachedStamp_ = 0;               // 0: no memo
  uint32_t lastFound_ = 0;
  uint32_t used_ = 0;
  uint32_t capacity_ = 0;
  uint32_t generation_ = 0;
  uint32_t denseBase_ = 0;   // the index of the first pending element
  uint32_t denseCount_ = 0;  // how many are pending
  uint32_t handlerMask_ = 0;
  uint8_t flags_ = 0;
  uint8_t kind_ = 0;
  bool tornDown_ = false;
  bool ownExtras_ = false;
  bool isClip_ = false;
  uint8_t clipFlag_ = 0;
  uint32_t plainChainEpoch_ = 0;  // chainIsPlainForPush's answer; 0: none
};

// What the player's object creation adds to a new object: the host's
// current security contexts, and the notice to an attached debugger.
void recordNewObject(Script2Runtime& rt, Script2Object* o);
// The debugger notice of a new object alone (a clip's object made on
// demand); nothing while runtime.debuggerAttached and debuggerListing are
// both clear.
void notifyObjectCreated(Script2Runtime& rt, Script2Object* o);
// A native changed the object as a whole (a constructor that turned it
// into its kind, a new prototype): the debugger re-reads its accessors.
// Nothing while runtime.debuggerAttached is clear.
void notifyObjectChanged(Script2Runtime& rt, Script2Object* o);

enum : uint8_t {
  kFlagHasAccessors = 0x1,
  kFlagNativePropertiesInstalled = 0x2,
  kFlagHasResolve = 0x4,
  kFlagSentToDebugger = 0x8,
  kFlagOnCachedChain = 0x10,
};

// The common look-up path: the index or, below 8 members, the last record
// found and then a scan comparing name words. An indexed object skips the
// last record found: on a large object that record is one more cache miss
// in front of the probe, which reads only the slot block.
// Only a pending element's own index name needs the records made: no
// other name can be answered by one.
[[gnu::always_inline]] inline Script2Member* Script2Object::lookup(Script2String* n,
                                                                   bool caseSensitive) {
  if (denseCount_) [[unlikely]] {
    if (n && n->hasIndexValue() && uint32_t(n->indexValue()) - denseBase_ < denseCount_)
      materializeElements();
  }
  return lookupRecords(n, caseSensitive);
}

[[gnu::always_inline]] inline Script2Member* Script2Object::lookupRecords(Script2String* n,
                                                                          bool caseSensitive) {
  MemberArray* a = members_.get();
  if (!n || !a) return nullptr;
  if (MemberIndex* index = index_.get()) {
    uint32_t r;
    if (!index->lookup(n, &r, caseSensitive)) return nullptr;
    return &a->at(r);
  }
  const uintptr_t key = reinterpret_cast<uintptr_t>(n);
  if (lastFound_ < used_) {
    Script2Member& r = a->at(lastFound_);
    // Bits 0 and 1 are attributes; an extended name (bit 2) never matches.
    if ((r.nameWord & ~uintptr_t(3)) == key) return &r;
  }
  if (caseSensitive) {
    Script2Member* records = a->records();
    const uint32_t used = used_;
    for (uint32_t i = 0; i < used; ++i) {
      // The name word equals the key up to its attribute bits 0 and 1; an
      // extended word (bit 2) differs from the key in bit 2: its name is
      // read out of line (a call that ends the path), and the scan goes
      // on there.
      const uintptr_t w = records[i].nameWord;
      if ((w ^ key) < 4) [[unlikely]] {
        lastFound_ = i;
        return &records[i];
      }
      if (w & kNameExtended) [[unlikely]]
        return scanRecordsFrom(n, i);
    }
    return nullptr;
  }
  return scanMembers(n, caseSensitive);
}

[[gnu::always_inline]] inline Script2Object* Script2Object::protoNamed(Script2String* protoName) {
  Script2Runtime* rt = anchor_->rt;
  if (!rt || tornDown_) return nullptr;
  const int version = rt->movieVersion();
  Script2Member* m = lookup(protoName, version >= 7);
  if (!m) return nullptr;
  uintptr_t w = unwrapWord(m->value.word());
  if ((w & 7) != kTagObject || !wordPointer(w)) return nullptr;
  if (!memberVisibleTo(m->attributes(), version)) return nullptr;
  return static_cast<Script2Object*>(wordPointer(w));
}

[[gnu::always_inline]] inline Script2Member* Script2Object::findMember(const Script2Value& name,
                                                                          bool caseSensitive) {
  uintptr_t w = name.word();
  if ((w & 7) == kTagBound) w = unwrapWord(w);
  if ((w & 7) != kTagName) return nullptr;
  const RuntimeAnchor* anchor = anchor_.get();
  if (anchor->accessChecked && anchor->rt && !anchor->rt->host().mayAccessObject(this))
    return nullptr;
  return lookup(static_cast<Script2String*>(wordPointer(w)), caseSensitive);
}

// No script callback runs in the common store, and a reap the old value's
// release sets off pins this object through the caller's frame, so the
// object needs no count of its own.
inline Script2Member* Script2Object::storeExisting(Script2Runtime& rt, Script2String* n,
                                                   uintptr_t w, bool caseSensitive) {
  Script2Member* m = lookup(n, caseSensitive);
  if (!m || (m->nameWord & kNameExtended)) return nullptr;
  return storeFound(rt, n, m, w);
}

// Plain flags, a name word, a live runtime whose version is known: the
// common store. Inline is only its case-sensitive form on an object whose
// host asks no access question and that keeps no pending elements, and of
// that only what needs no call: an uncounted value over an uncounted,
// unbound one with no barrier due. A found member with more to do goes to
// storeFound (no second look-up); other objects and versions to
// setMemberCommon, every miss to setMemberSlow. Each does what the
// general order (retain, barrier, write, release, notices) does.
inline Script2Member* Script2Object::setMember(const Script2Value& name, const Script2Value& v,
                                               uint32_t flags) {
  const uintptr_t nw = name.word();
  const RuntimeAnchor* anchor = anchor_.get();
  Script2Runtime* rt = anchor->rt;
  if ((nw & 7) == kTagName && nw >= 8 && rt && !tornDown_ && kind_ != kObjectArray) {
    auto* n = static_cast<Script2String*>(wordPointer(nw));
    const int V = rt->knownMovieVersion();
    if (V >= 0 && n->length() != 0) {
      if (V < 7 || anchor->accessChecked || denseCount_ || rt->textFieldsBound) [[unlikely]]
        return setMemberCommon(name, v, flags);
      Script2Member* m = lookupRecords(n, true);
      if (!m || (m->nameWord & kNameExtended)) return setMemberSlow(name, v, flags, true);
      const uintptr_t w = v.word();
      const uintptr_t cur = m->value.word();
      if ((cur & 7) == kTagBound || isCountedWord(w) || isCountedWord(cur) ||
          (isTracedWord(w) && rt->collector()->marking())) [[unlikely]]
        return storeFound(*rt, n, m, w);
      *m->value.slot() = w;
      Script2String* twin = n->lowerTwin();
      if (!twin || twin->isSpecialTwin() || markingByte || rt->debuggerAttached) [[unlikely]]
        return storedNotices(n, m);
      return m;
    }
  }
  return setMemberSlow(name, v, flags, false);
}

// A lazily decoded string table of the timeline layer: entries start as
// integer offsets into a NUL-terminated text and become interned names on
// first read.
class ConstantTable : public GCTraceableObject {
 public:
  // text holds `size` bytes of NUL-terminated strings, the last one
  // terminated too; it stays the caller's and must outlive the table.
  static ConstantTable* create(Collector* c, const char* text, uint32_t size, uint32_t count,
                               const uint32_t* offsets);
  bool gcTrace(Collector* c, size_t cursor) override;
  // Copies entry `index` into out (undefined past the count); answers
  // whether the index was valid.
  bool getEntry(Script2Runtime& rt, uint32_t index, Script2Value* out);
  uint32_t count() const { return count_; }

 private:
  ConstantTable() = default;
  HeapScript2Value* entries() { return reinterpret_cast<HeapScript2Value*>(this + 1); }
  const char* text_ = nullptr;
  uint32_t textLength_ = 0;
  uint32_t count_ = 0;
};

// Walks the named records of an object forwards or backwards. It stops
// (answers null) once the object's layout changed under it: growth,
// compaction, element moves and teardown all end the walk.
class Script2MemberIterator {
 public:
  Script2MemberIterator(Script2Object* o, bool backwards = false);
  Script2Member* next();

 private:
  Script2Value object_;  // keeps the object counted while walking
  uint32_t generation_;
  int64_t index_;
  int64_t end_;
  int step_;
};

}  // namespace tq::script2
