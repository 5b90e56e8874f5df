/*
 * Turns script values into AMF3 bytes and back. The writer picks a form from the atom's tag and
 * then the object's kind, recursing through amfWriteValue; the reader picks one from a marker byte
 * and recurses through amfReadValue. Both sides number strings, objects and class descriptions in
 * three separate sequences by first appearance, so they must register entries in the same order or
 * later references resolve to the wrong entry. Output collects in a pending buffer that has to be
 * flushed before script runs and when the outermost write ends. The install function puts both
 * directions behind the readObject and writeObject seams.
 */
#include "vm/builtins/amf/amf3.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "vm/builtins/amf/object_streams.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/describe/describe_type.h"
#include "vm/builtins/dictionary/dictionary.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/builtin_seams.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"
#include "vm/core/tables/atom_table_object.h"
#include "vm/core/traits/traits.h"

namespace tq {

namespace bc = builtin_classes;

namespace {

// The signed range of a 29-bit integer, -268435456 to 268435455. An integer outside it is written
// as a double instead.
constexpr int64_t kU29IntMin = -(int64_t(1) << 28);
constexpr int64_t kU29IntMax = (int64_t(1) << 28) - 1;

// An address as an integer-tagged key (collected blocks are 8-aligned).
Atom addressKey(const void* p) { return reinterpret_cast<Atom>(p) | kAtomInteger; }

// Unchecked cast: the caller must already have ruled out null and atoms that do not hold an
// object.
ScriptObject* objectOf(Atom v) { return static_cast<ScriptObject*>(atomPointer(v)); }

bool isFunctionValue(Atom v) {
  // An atom can pass atomIsObject and still be null, so null is excluded before the pointer is
  // read.
  return atomIsObject(v) && !atomIsNull(v) && ScriptObject::isFunction(objectOf(v));
}

// The instance type of IExternalizable, or null in a library without it.
Traits* externalizableTraits(Toplevel* top) {
  if (top->classTable()->count() <= amf3::kIExternalizableClass) return nullptr;
  ClassClosure* cls = top->builtinClass(amf3::kIExternalizableClass);
  return cls ? cls->instanceTraits() : nullptr;
}

// Attaches a stream object to the codec for one callback, detaching on
// every way out (an exception included).
template <class Target, class Codec>
struct Attachment {
  Target* target;
  Attachment(Target* t, Codec* codec) : target(t) { target->attach(codec); }
  ~Attachment() { target->attach(nullptr); }
};

template <class T>
T* newStreamObject(Toplevel* top, uint32_t classNumber) {
  ClassClosure* cls = top->builtinClass(classNumber);
  return static_cast<T*>(T::createInstance(cls));
}

}  // namespace

// --- Amf3ClassInfo -------------------------------------------------------------------

Amf3ClassInfo* Amf3ClassInfo::create(Collector* c) { return new (c, kGCTracedObjectFlags) Amf3ClassInfo(c); }

// The collected references of the class are traced here. A new member of that kind must be added,
// or its target could be collected while the codec still uses this info.
bool Amf3ClassInfo::gcTrace(Collector* c, size_t) {
  traits.trace(c);
  cls.trace(c);
  alias.trace(c);
  names.trace(c);
  return false;
}

// --- Amf3ReferenceTable --------------------------------------------------------------

Amf3ReferenceTable::~Amf3ReferenceTable() {
  // The key block comes from allocRootMemory and has to be handed back to the collector
  // explicitly; the index array is owned by a smart pointer and frees itself.
  if (keys_) collector_->freeRootMemory(keys_);
}

namespace {
// Objects are at least 8-byte aligned: the multiply spreads the remaining
// bits, and the top ones pick the slot.
inline size_t referenceSlot(uintptr_t key, size_t mask) {
  return size_t((uint64_t(key >> 3) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}
}  // namespace

// Linear probing from the hashed slot. A hit sets *index to the stored number and returns true; a
// miss stores next, leaves *index untouched and returns false, and the caller must then raise its
// own counter. Zero marks a free slot, so the object must not be null.
bool Amf3ReferenceTable::findOrAdd(const void* object, uint32_t next, uint32_t* index) {
  const auto key = reinterpret_cast<uintptr_t>(object);
  // Counts the entry that may be added, so at least half of the slots stay free and the probe
  // below is sure to end. With 64 slots, 32 entries still fit and the next call doubles the table.
  if ((count_ + 1) * 2 > mask_ + 1) grow();
  for (size_t at = referenceSlot(key, mask_);; at = (at + 1) & mask_) {
    if (keys_[at] == key) {
      *index = indices_[at];
      return true;
    }
    if (keys_[at] == 0) {
      keys_[at] = key;
      indices_[at] = next;
      ++count_;
      return false;
    }
  }
}

// Twice the slots (64 first), kept at most half full. The new block is root
// memory before the old one is freed, so no entry is ever only in unscanned
// memory.
void Amf3ReferenceTable::grow() {
  const size_t slots = keys_ ? (mask_ + 1) * 2 : 64;
  auto* keys = static_cast<uintptr_t*>(collector_->allocRootMemory(slots * sizeof(uintptr_t)));
  // The probes read zero as a free slot, so the block must be cleared before keys are moved in.
  std::memset(keys, 0, slots * sizeof(uintptr_t));
  std::unique_ptr<uint32_t[]> indices(new uint32_t[slots]);
  const size_t mask = slots - 1;
  if (keys_) {
    for (size_t i = 0; i <= mask_; ++i) {
      const uintptr_t key = keys_[i];
      if (!key) continue;
      // The slot depends on the mask, so keys are placed anew. Their indices move along unchanged,
      // since they are the reference numbers already given out for the stream.
      size_t at = referenceSlot(key, mask);
      while (keys[at]) at = (at + 1) & mask;
      keys[at] = key;
      indices[at] = indices_[i];
    }
    collector_->freeRootMemory(keys_);
  }
  keys_ = keys;
  indices_ = std::move(indices);
  mask_ = mask;
}

// --- Amf3ObjectOutput ------------------------------------------------------------------

Amf3ObjectOutput::Amf3ObjectOutput(Toplevel* toplevel, DataOutput& out)
    : toplevel_(toplevel),
      core_(toplevel->core()),
      out_(out),
      strings_(toplevel->core()->collector()),
      objects_(toplevel->core()->collector()),
      infos_(toplevel->core()->collector(), 4),
      snapshots_(toplevel->core()->collector()) {
  snapshots_.reserve(64);
  Collector* c = core_->collector();
  traits_ = AtomTableObject::create(c, 4);
  // The byte order is taken from the target once; changing the target's setting afterwards does
  // not reach this encoder.
  endian = out.endian;
  objectEncoding = 3;
}

// Destruction does not flush. Bytes still pending are dropped, so the owner has to call flush on
// its way out.
Amf3ObjectOutput::~Amf3ObjectOutput() = default;

// Sent on in runs of this size while a large value is written.
constexpr size_t kAmf3PendingRun = size_t(1) << 20;

// Small writes are copied into the pending block while no script is running. When one does not
// fit, the block is sent on and the new bytes either go straight to the target or start the block
// again.
void Amf3ObjectOutput::write(const void* buffer, uint32_t count) {
  if (scriptDepth_ == 0 && count <= pendingCapacity_ - pendingUsed_) {
    std::memcpy(pending_.get() + pendingUsed_, buffer, count);
    pendingUsed_ += count;
    return;
  }
  // Must come before both paths below: a direct write would otherwise overtake earlier bytes, and
  // the block replaced further down would take its contents with it.
  flush();
  if (scriptDepth_ != 0 || count >= kAmf3PendingRun) {
    out_.write(buffer, count);
    return;
  }
  // The first bytes, or a run grown out of its block: a block twice as
  // large (4 KB first, at most the run), then the bytes.
  if (pendingCapacity_ < count || pendingCapacity_ < kAmf3PendingRun) {
    // A first write of 5000 bytes starts at 4096 and doubles to 8192. Nothing has to be copied
    // from the old block, because the flush above has emptied it.
    size_t grown = pendingCapacity_ ? pendingCapacity_ * 2 : 4096;
    while (grown < count) grown *= 2;
    grown = std::min(grown, kAmf3PendingRun);
    pending_.reset(new uint8_t[grown]);
    pendingCapacity_ = grown;
  }
  std::memcpy(pending_.get(), buffer, count);
  pendingUsed_ = count;
}

void Amf3ObjectOutput::flush() {
  if (pendingUsed_ == 0) return;
  // Emptied first: a target that raises must not get the same bytes again
  // from the owner's flush on the way out.
  const size_t n = pendingUsed_;
  pendingUsed_ = 0;
  out_.write(pending_.get(), uint32_t(n));
}

// Around every call into script: the target holds everything so far, and
// whatever script writes through the encoder meanwhile goes straight on.
class Amf3ScriptCall {
 public:
  explicit Amf3ScriptCall(Amf3ObjectOutput& out) : out_(out) {
    out_.flush();
    // A count, not a flag, because the script called here can write objects whose own callbacks
    // open another scope. It is raised after the flush: if the flush throws, the destructor does
    // not run and the count must still be unchanged.
    ++out_.scriptDepth_;
  }
  ~Amf3ScriptCall() { --out_.scriptDepth_; }
  Amf3ScriptCall(const Amf3ScriptCall&) = delete;
  Amf3ScriptCall& operator=(const Amf3ScriptCall&) = delete;

 private:
  Amf3ObjectOutput& out_;
};

// Groups go out most significant first, with the high bit meaning that another byte follows: 300
// becomes 0x82 0x2C. In the four-byte form the last byte holds eight value bits and no flag, hence
// the shifts 22, 15 and 8: 0x200000 becomes 0x80 0xC0 0x80 0x00.
void Amf3ObjectOutput::writeU29(uint32_t v) {
  uint8_t b[4];
  uint32_t n;
  if (v < 0x80) {
    b[0] = uint8_t(v);
    n = 1;
  } else if (v < 0x4000) {
    b[0] = uint8_t(0x80 | (v >> 7));
    b[1] = uint8_t(v & 0x7F);
    n = 2;
  } else if (v < 0x200000) {
    b[0] = uint8_t(0x80 | (v >> 14));
    b[1] = uint8_t(0x80 | ((v >> 7) & 0x7F));
    b[2] = uint8_t(v & 0x7F);
    n = 3;
  } else if (v <= amf3::kMaxU29) {
    b[0] = uint8_t(0x80 | (v >> 22));
    b[1] = uint8_t(0x80 | ((v >> 15) & 0x7F));
    b[2] = uint8_t(0x80 | ((v >> 8) & 0x7F));
    b[3] = uint8_t(v & 0xFF);
    n = 4;
  } else {
    toplevel_->throwRangeError(2006);
  }
  put(b, n);
}

void Amf3ObjectOutput::writeAmfString(String* s) {
  // Null is written like the empty string, as the header 1: inline, length zero. It takes no
  // index, and readAmfString does not register it either.
  if (!s || s->length() == 0) {
    writeU29(1);
    return;
  }
  // The table compares addresses, so equal texts must first be brought to one interned object.
  s = core_->internString(s);
  uint32_t index;
  if (strings_.findOrAdd(s, stringCount_, &index)) {
    // A clear low bit marks a reference: the third distinct string has index 2 and is repeated as
    // 4.
    writeU29(index << 1);
    return;
  }
  ++stringCount_;
  Utf8Temp utf8(s);
  // The length counts UTF-8 bytes, not characters, so a text of one two-byte character gets the
  // header 5. The low bit is taken by the inline flag, which leaves 28 bits for the length.
  const uint64_t n = uint64_t(uint32_t(utf8.length()));
  if (n > (amf3::kMaxU29 >> 1)) toplevel_->throwRangeError(2006);
  writeU29(uint32_t(n << 1) | 1);
  put(utf8.data(), uint32_t(n));
}

// Pops the snapshots above base, clearing their words.
void Amf3ObjectOutput::dropSnapshots(uint32_t base) {
  while (snapshots_.size() > base) snapshots_.pop_back();
}

// True (and the reference written) when the object was written before;
// otherwise the object takes the next index.
bool Amf3ObjectOutput::writeReference(Atom object) {
  uint32_t index;
  // Objects are matched by address, so two equal but distinct ones are both written out. The
  // caller has already put the marker byte and must stop on true, as the reference replaces the
  // whole body.
  if (objects_.findOrAdd(atomPointer(object), objectCount_, &index)) {
    if (index > (amf3::kMaxU29 >> 1)) toplevel_->throwRangeError(2006);
    writeU29(index << 1);
    return true;
  }
  // The index is taken before the contents are written. An object that contains itself therefore
  // finds its own entry on the nested write and ends there instead of recursing forever.
  ++objectCount_;
  return false;
}

void Amf3ObjectOutput::amfWriteValue(Atom value) {
  // Nested values come back through this method, so the check runs at each level of depth.
  core_->checkStack(toplevel_);
  if (writeSpecial(value)) return;
  if (atomIsUndefined(value)) {
    putByte(uint8_t(amf3::kUndefined));
    return;
  }
  // Answered before the switch, whose string and object branches go on to use the pointer in the
  // atom.
  if (atomIsNull(value)) {
    putByte(uint8_t(amf3::kNull));
    return;
  }
  switch (atomTag(value)) {
    case kAtomString:
      putByte(uint8_t(amf3::kString));
      writeAmfString(static_cast<String*>(atomPointer(value)));
      return;
    case kAtomSpecial:  // a float (undefined was answered above)
      putByte(uint8_t(amf3::kFloat));
      writeFloat(atomFloatValue(value));
      return;
    case kAtomBoolean:
      putByte(uint8_t(value == kTrueAtom ? amf3::kTrue : amf3::kFalse));
      return;
    case kAtomInteger: {
      const int64_t v = atomGetInt(value);
      // Masking keeps the low 29 bits of a negative value: -1 becomes 0x1FFFFFFF and is sent as
      // four 0xFF bytes. The reader restores the sign from bit 28. 268435456 no longer fits and
      // takes the double form.
      if (v >= kU29IntMin && v <= kU29IntMax) {
        putByte(uint8_t(amf3::kInteger));
        writeU29(uint32_t(v) & amf3::kMaxU29);
      } else {
        putByte(uint8_t(amf3::kDouble));
        writeDouble(double(v));
      }
      return;
    }
    case kAtomDouble:
      putByte(uint8_t(amf3::kDouble));
      writeDouble(atomDoubleValue(value));
      return;
    case kAtomNamespace:
      toplevel_->throwArgumentError(2004);
    default:
      break;
  }
  ScriptObject* o = objectOf(value);
  // A plain Object (the common case) is none of the kinds tested below.
  if (o->traits() == toplevel_->objectClass()->instanceTraits()) {
    putByte(uint8_t(amf3::kObject));
    if (writeReference(value)) return;
    writeTypedObject(o);
    return;
  }
  // A function is sent as undefined and takes no object index.
  if (ScriptObject::isFunction(o)) {
    putByte(uint8_t(amf3::kUndefined));
    return;
  }
  if (o->toArrayObject()) {
    putByte(uint8_t(amf3::kArray));
    if (writeReference(value)) return;
    writeArray(o);
    return;
  }
  // dateTraits_ holds the traits of the last object found to be a date, so a run of dates skips
  // the XML test and the dynamic cast. A date with other traits takes the slow path once and
  // replaces the entry.
  DateObject* d = o->traits() == dateTraits_ ? static_cast<DateObject*>(o) : nullptr;
  if (!d) {
    if (XMLObject* x = XMLObject::asXML(value)) {
      putByte(uint8_t(amf3::kXml));
      if (writeReference(value)) return;
      // The text must not go through writeAmfString: readXml does not put it in the string table,
      // and an entry made here would shift the index of later strings.
      Utf8Temp utf8(x->toXMLString());
      const uint64_t n = uint64_t(uint32_t(utf8.length()));
      if (n > (amf3::kMaxU29 >> 1)) toplevel_->throwRangeError(2006);
      writeU29(uint32_t(n << 1) | 1);
      write(utf8.data(), uint32_t(n));
      return;
    }
    d = dynamic_cast<DateObject*>(o);
    if (d) dateTraits_ = o->traits();
  }
  if (d) {
    putByte(uint8_t(amf3::kDate));
    if (writeReference(value)) return;
    // The header holds just the inline bit; the time follows as a double.
    writeU29(1);
    writeDouble(d->time());
    return;
  }
  if (ByteArrayObject* b = ByteArrayObject::asByteArray(value)) {
    putByte(uint8_t(amf3::kByteArray));
    if (writeReference(value)) return;
    // A private copy of the bytes: the write below may land in this very
    // array (an array written into itself), which must hold what came
    // before first.
    flush();
    // Read after the flush, which may have lengthened this very array when it is also the target.
    const uint32_t n = b->bytes().length();
    if (n > (amf3::kMaxU29 >> 1)) toplevel_->throwRangeError(2006);
    writeU29((n << 1) | 1);
    if (n) {
      std::vector<uint8_t> copy(b->bytes().readableData(), b->bytes().readableData() + n);
      write(copy.data(), n);
    }
    return;
  }
  if (dynamic_cast<DictionaryObject*>(o)) {
    putByte(uint8_t(amf3::kDictionary));
    if (writeReference(value)) return;
    writeDictionary(o);
    return;
  }
  if (dynamic_cast<IntVectorObject*>(o)) return writeVector(o, amf3::kVectorInt);
  if (dynamic_cast<UIntVectorObject*>(o)) return writeVector(o, amf3::kVectorUint);
  if (dynamic_cast<DoubleVectorObject*>(o)) return writeVector(o, amf3::kVectorDouble);
  if (dynamic_cast<FloatVectorObject*>(o)) return writeVector(o, amf3::kVectorFloat);
  if (dynamic_cast<ObjectVectorObject*>(o)) return writeVector(o, amf3::kVectorObject);
  writeAsObject(o);
}

void Amf3ObjectOutput::writeAsObject(ScriptObject* o) {
  putByte(uint8_t(amf3::kObject));
  if (writeReference(o->toAtom())) return;
  writeTypedObject(o);
}

void Amf3ObjectOutput::writeArray(ScriptObject* a) {
  // snapshots_ is one stack shared by nested writes. Each level works above its own base and goes
  // through indexes, since a nested push may move the storage.
  const uint32_t length = a->getLengthProperty();
  // The dense run: present elements from 0 without a gap, cut before the
  // first function. Both parts are taken before anything is written, so
  // script run by a nested write cannot make the counts disagree.
  const uint32_t base = uint32_t(snapshots_.size());
  // For elements at 0, 1 and 3 the run is 0 and 1, and the element at 3 goes out below as a pair
  // named "3". A function at 1 would cut the run to one element in the same way.
  for (uint32_t i = 0; i < length; ++i) {
    if (!a->hasUintProperty(i)) break;
    Atom v = a->getUintProperty(i);
    if (isFunctionValue(v)) break;
    snapshots_.push_back(v);
  }
  const uint32_t denseCount = uint32_t(snapshots_.size()) - base;
  // Then name, value pairs.
  for (int32_t i = a->nextNameIndex(0); i > 0; i = a->nextNameIndex(i)) {
    Atom name = a->nextName(i);
    if (atomIsUndefined(name) || atomIsNull(name)) continue;
    // Members of the dense run are enumerated too, under an integer or a numeric string name. They
    // are skipped in both forms, or they would be written twice.
    if (atomTag(name) == kAtomInteger && atomGetInt(name) >= 0 && atomGetInt(name) < int64_t(denseCount)) continue;
    uint32_t index;
    if (atomIsString(name) && static_cast<String*>(atomPointer(name))->getIndex(index) && index < denseCount)
      continue;
    Atom v = a->nextValue(i);
    if (isFunctionValue(v)) continue;
    snapshots_.push_back(core_->atomToString(name)->toAtom());
    snapshots_.push_back(v);
  }
  const uint32_t end = uint32_t(snapshots_.size());
  if (uint64_t(denseCount) > (amf3::kMaxU29 >> 1)) toplevel_->throwRangeError(2006);
  writeU29((denseCount << 1) | 1);
  for (uint32_t i = base + denseCount; i + 1 < end; i += 2) {
    String* name = static_cast<String*>(atomPointer(snapshots_[i]));
    if (name->length() == 0) continue;  // the empty name ends the pairs
    writeAmfString(name);
    amfWriteValue(snapshots_[i + 1]);
  }
  // The empty string closes the pairs; readArray stops there and then reads exactly denseCount
  // values.
  writeU29(1);
  for (uint32_t i = 0; i < denseCount; ++i) amfWriteValue(snapshots_[base + i]);
  // Also removes what a nested write left behind if it threw and script caught the error.
  dropSnapshots(base);
}

void Amf3ObjectOutput::writeDictionary(ScriptObject* d) {
  AtomTableObject* table = static_cast<DictionaryObject*>(d)->tableObject();
  // Keys and values are copied first, because writing them may run script that changes the table,
  // while the count is already in the stream.
  AtomList entries(core_->collector(), 8);
  for (int32_t i = table->nextIndex(0); i > 0; i = table->nextIndex(i)) {
    Atom key = table->keyAt(i);
    if (atomIsUndefined(key)) continue;  // a weak key that died
    // An integer key such as 5 is sent as the string "5", since readDictionary refuses a key that
    // is neither a string nor an object.
    if (atomTag(key) == kAtomInteger) key = core_->atomToString(key)->toAtom();
    entries.add(key);
    entries.add(table->valueAt(i));
  }
  const uint32_t n = entries.length() / 2;
  if (uint64_t(n) > (amf3::kMaxU29 >> 1)) toplevel_->throwRangeError(2006);
  writeU29((n << 1) | 1);
  putByte(uint8_t(table->holdsKeysWeakly() ? 1 : 0));
  for (uint32_t i = 0; i < entries.length(); i += 2) {
    amfWriteValue(entries.get(i));
    amfWriteValue(entries.get(i + 1));
  }
}

void Amf3ObjectOutput::writeVector(ScriptObject* o, uint8_t marker) {
  putByte(uint8_t(marker));
  if (writeReference(o->toAtom())) return;
  auto* v = static_cast<VectorInstanceBase*>(o);
  const uint32_t n = v->length();
  if (uint64_t(n) > (amf3::kMaxU29 >> 1)) toplevel_->throwRangeError(2006);
  writeU29((n << 1) | 1);
  putByte(uint8_t(v->isFixed() ? 1 : 0));
  switch (marker) {
    case amf3::kVectorInt:
      // Elements of the numeric vectors have a fixed width and no marker of their own. The cast
      // keeps the bits of a negative int, and readVector casts them back.
      for (uint32_t i = 0; i < n; ++i) writeInt(uint32_t(static_cast<IntVectorObject*>(v)->list().get(i)));
      return;
    case amf3::kVectorUint:
      for (uint32_t i = 0; i < n; ++i) writeInt(static_cast<UIntVectorObject*>(v)->list().get(i));
      return;
    case amf3::kVectorDouble:
      for (uint32_t i = 0; i < n; ++i) writeDouble(static_cast<DoubleVectorObject*>(v)->list().get(i));
      return;
    case amf3::kVectorFloat:
      for (uint32_t i = 0; i < n; ++i) writeFloat(static_cast<FloatVectorObject*>(v)->list().get(i));
      return;
    default:
      break;
  }
  // Vector.<*> is the builtin object family itself (whose element type is
  // recorded as Object's); every other object vector names its element
  // class by alias.
  VectorFamilyClass* family = v->vectorClass();
  Traits* element = family->elementTraits();
  const bool any = !element || family == toplevel_->builtinClass(ObjectVectorClass::kClassNumber);
  writeAmfString(any ? core_->internStringLatin1("*") : toplevel_->getAliasForTraits(element));
  // Taken before any is written: a nested write may run script that changes
  // the vector, and the count above is what the reader expects.
  AtomList elements(core_->collector(), n ? n : 1);
  for (uint32_t i = 0; i < n; ++i) elements.add(v->elementAtom(i));
  for (uint32_t i = 0; i < n; ++i) amfWriteValue(elements.get(i));
}

// Fills names with the members that are written in order, or returns true for an externalizable
// class and leaves names empty, as such a class writes its own body. It must have an alias,
// because the reader finds the class whose readExternal it calls by that name.
bool amf3SealedMemberNames(Toplevel* toplevel, Traits* t, AtomList& names) {
  Traits* ext = externalizableTraits(toplevel);
  if (ext && t->subtypeOf(ext)) {
    if (toplevel->getAliasForTraits(t)->length() == 0) toplevel->throwArgumentError(2004);
    return true;
  }
  // Public variables and read-write accessors, neither marked Transient.
  ScriptCore* core = toplevel->core();
  forEachDescribedMember(toplevel, t, true, [&](const DescribedMember& d) {
    if (d.ns->uri() && d.ns->uri()->length() != 0) return true;
    if (d.transient) return true;
    const bool take = d.kind == DescribedMember::kVariable ||
                      (d.kind == DescribedMember::kAccessor && d.readable && d.writable);
    if (take) names.add(core->internString(d.name)->toAtom());
    return true;
  });
  return false;
}

Amf3ClassInfo* Amf3ObjectOutput::classInfoFor(Traits* t, uint32_t* index, bool* found) {
  // The stored value is the class's index as an integer atom; another tag means that these traits
  // have not been met yet.
  Atom at = traits_->get(addressKey(t));
  if (atomTag(at) == kAtomInteger) {
    *index = uint32_t(atomGetInt(at));
    *found = true;
    return infos_.get(*index);
  }
  *found = false;
  Collector* c = core_->collector();
  Amf3ClassInfo* info = Amf3ClassInfo::create(c);
  // traits_ holds the address as a plain integer. This reference, reached through infos_, is what
  // keeps the traits in use, so that their address cannot pass to another class during the
  // encoding.
  info->traits.set(c, info, t);
  info->alias = core_->internString(toplevel_->getAliasForTraits(t));
  info->dynamic = t->isDynamic();
  // May throw for a class without an alias. At this point nothing is registered, so infos_ and
  // traits_ stay in step.
  info->externalizable = amf3SealedMemberNames(toplevel_, t, info->names);
  *index = infos_.length();
  infos_.add(info);
  traits_->put(addressKey(t), atomFromUint32(*index));
  return info;
}

void Amf3ObjectOutput::writeTypedObject(ScriptObject* o) {
  uint32_t index;
  bool found;
  Amf3ClassInfo* info = classInfoFor(o->traits(), &index, &found);
  if (found) {
    if (uint64_t(index) > (amf3::kMaxU29 >> 2)) toplevel_->throwRangeError(2006);
    // Low bits 01 mean an inline object whose class is given by reference: class index 3 is sent
    // as 13.
    writeU29((index << 2) | 1);
  } else {
    const uint64_t count = info->names.length();
    if (count > (amf3::kMaxU29 >> 4)) toplevel_->throwRangeError(2006);
    // Bits 0 and 1 announce an inline object and an inline class, bit 2 externalizable, bit 3
    // dynamic, and the member count starts at bit 4. A dynamic class with two members gives 3 + 8
    // + 32 = 43.
    writeU29(uint32_t(3 | (info->externalizable ? 4 : 0) | (info->dynamic ? 8 : 0) | (count << 4)));
    writeAmfString(info->alias.get());
    for (uint32_t i = 0; i < count; ++i) writeAmfString(static_cast<String*>(atomPointer(info->names.get(i))));
  }
  if (info->externalizable) {
    auto* output = newStreamObject<ObjectOutputObject>(toplevel_, ObjectOutputObject::kClassNumber);
    // Script may keep the stream object after the callback, while the encoder lives only as long
    // as the outermost write. Detaching cuts that link.
    Attachment<ObjectOutputObject, Amf3ObjectOutput> attached(output, this);
    Amf3ScriptCall call(*this);
    Atom argv[2] = {o->toAtom(), output->toAtom()};
    toplevel_->callProperty(o->toAtom(), Multiname(toplevel_->publicNamespace(), core_->internStringLatin1("writeExternal")),
                            1, argv);
    return;
  }
  Namespace* pub = toplevel_->publicNamespace();
  for (uint32_t i = 0; i < info->names.length(); ++i) {
    String* name = static_cast<String*>(atomPointer(info->names.get(i)));
    Atom v;
    {
      // The scope covers the read alone. It must close before amfWriteValue, or the nested values
      // would go to the target unbuffered.
      Amf3ScriptCall call(*this);  // an accessor's getter
      v = toplevel_->getProperty(o->toAtom(), Multiname(pub, name), o->vtable());
    }
    // The reader expects one value for each name, so a member holding a function keeps its place
    // and is written as undefined.
    amfWriteValue(v);
  }
  if (info->dynamic) writeDynamicMembers(o);
}

void Amf3ObjectOutput::writeDynamicMembers(ScriptObject* o) {
  if (ScriptObject* writer = dynamicPropertyWriterOf(toplevel_)) {
    {
      Amf3ScriptCall call(*this);  // the property read may be a getter too
      callDynamicPropertyWriter(toplevel_, writer, o, this);
    }
    // Closes the member list with the empty name, which the script writer does not have to send
    // itself.
    writeU29(1);
    return;
  }
  const uint32_t base = uint32_t(snapshots_.size());
  {
    // A plain Object's members are enumerated natively; any other class's
    // enumeration may be script's (a proxy's).
    std::optional<Amf3ScriptCall> call;
    if (o->traits() != toplevel_->objectClass()->instanceTraits()) call.emplace(*this);
    for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) {
      Atom name = o->nextName(i);
      if (atomIsUndefined(name) || atomIsNull(name)) continue;
      Atom v = o->nextValue(i);
      // Unlike a sealed member, a dynamic one can be left out altogether, because its name travels
      // with the value.
      if (isFunctionValue(v)) continue;
      String* s = core_->atomToString(name);
      // An empty name would be read as the end of the members, and what follows would be taken for
      // something else.
      if (s->length() == 0) continue;
      snapshots_.push_back(s->toAtom());
      snapshots_.push_back(v);
    }
  }
  // The end is fixed before the loop, since nested writes push their own snapshots above it.
  const uint32_t end = uint32_t(snapshots_.size());
  for (uint32_t i = base; i < end; i += 2) {
    writeAmfString(static_cast<String*>(atomPointer(snapshots_[i])));
    amfWriteValue(snapshots_[i + 1]);
  }
  dropSnapshots(base);
  writeU29(1);
}

void Amf3ObjectOutput::writeDynamicProperty(String* name, Atom value) {
  if (!name) toplevel_->throwTypeError(2007, {toplevel_->text("name")});
  writeAmfString(name);
  amfWriteValue(value);
}

// --- Amf3ObjectInput -------------------------------------------------------------------

Amf3ObjectInput::Amf3ObjectInput(Toplevel* toplevel, DataInput& in)
    : toplevel_(toplevel),
      core_(toplevel->core()),
      in_(in),
      strings_(toplevel->core()->collector(), 8),
      objects_(toplevel->core()->collector(), 8),
      infos_(toplevel->core()->collector(), 4) {
  endian = in.endian;
  objectEncoding = 3;
}

Amf3ObjectInput::~Amf3ObjectInput() = default;

// Called before memory is set aside for a count from the stream. unit is the least number of bytes
// an item can take, so a count the remaining input cannot hold ends here. The product is formed in
// 64 bits and cannot wrap.
void Amf3ObjectInput::needItems(uint32_t count, uint32_t unit) {
  if (uint64_t(count) * unit > available()) throwEOFError();
}

// Up to three bytes give seven bits each and end at the first one below 0x80: 0x82 0x2C gives (2
// << 7) | 44 = 300. If all three have the high bit set, the fourth is taken whole, with all eight
// bits as value.
uint32_t Amf3ObjectInput::readU29() {
  uint32_t v = 0;
  for (int i = 0; i < 3; ++i) {
    const uint32_t b = readUnsignedByte();
    if (!(b & 0x80)) return (v << 7) | b;
    v = (v << 7) | (b & 0x7F);
  }
  return (v << 8) | readUnsignedByte();
}

String* Amf3ObjectInput::readUtf8(uint32_t length) {
  needItems(length, 1);
  uint8_t small[256];
  std::vector<uint8_t> large;
  uint8_t* buffer = small;
  // Short texts stay on the stack. For long ones a failed allocation is turned into a script
  // error, so bad_alloc does not escape through the decoder.
  if (length > sizeof small) {
    try {
      large.resize(size_t(length) + 1);
    } catch (const std::bad_alloc&) {
      toplevel_->throwMemoryError(1000);
    }
    buffer = large.data();
  }
  read(buffer, length);
  return core_->newStringUTF8(reinterpret_cast<const char*>(buffer), int32_t(length));
}

String* Amf3ObjectInput::readAmfString() {
  const uint32_t u = readU29();
  // A clear low bit is a reference to an earlier string; otherwise the remaining bits are the byte
  // length.
  if (!(u & 1)) {
    const uint32_t index = u >> 1;
    if (index >= strings_.length()) toplevel_->throwRangeError(2006);
    return static_cast<String*>(atomPointer(strings_.get(index)));
  }
  if (u == 1) return core_->emptyString();
  String* s = readUtf8(u >> 1);
  // Appended in reading order, which gives the string the index the writer counted for it.
  strings_.add(s->toAtom());
  return s;
}

Atom Amf3ObjectInput::objectReference(uint32_t u) {
  const uint32_t index = u >> 1;
  // The index comes from the stream and must be checked. The object found may still be under
  // construction, which is how cycles are restored.
  if (index >= objects_.length()) toplevel_->throwRangeError(2006);
  return objects_.get(index);
}

Atom Amf3ObjectInput::amfReadValue() {
  core_->checkStack(toplevel_);
  const uint32_t marker = readUnsignedByte();
  Atom special;
  if (readSpecial(marker, &special)) return special;
  return readValueOfMarker(marker);
}

Atom Amf3ObjectInput::readValueOfMarker(uint32_t marker) {
  switch (marker) {
    case amf3::kUndefined:
      return kUndefinedAtom;
    case amf3::kNull:
      return kNullObjectAtom;
    case amf3::kFalse:
      return kFalseAtom;
    case amf3::kTrue:
      return kTrueAtom;
    case amf3::kInteger: {
      const uint32_t u = readU29();
      // Shifting up by three puts bit 28 in the sign position, and the arithmetic shift back
      // copies it down: 0x1FFFFFFF becomes -1 and 0x10000000 becomes -268435456.
      return atomFromInt32(int32_t(u << 3) >> 3);
    }
    case amf3::kDouble:
      return atomFromDouble(core_->collector(), readDouble());
    case amf3::kString:
      return readAmfString()->toAtom();
    case amf3::kFloat:
      return atomBoxFloat(core_->collector(), readFloat());
    case amf3::kXmlDocument:
    case amf3::kXml:
      return readXml(readU29());
    case amf3::kDate: {
      const uint32_t u = readU29();
      if (!(u & 1)) return objectReference(u);
      DateObject* d = DateObject::create(toplevel_, readDouble());
      objects_.add(d->toAtom());
      return d->toAtom();
    }
    case amf3::kArray:
      return readArray(readU29());
    case amf3::kObject:
      return readObject(readU29());
    case amf3::kByteArray:
      return readByteArray(readU29());
    case amf3::kVectorInt:
    case amf3::kVectorUint:
    case amf3::kVectorDouble:
    case amf3::kVectorObject:
    case amf3::kVectorFloat:
      return readVector(marker, readU29());
    case amf3::kDictionary:
      return readDictionary(readU29());
    case amf3::kReserved:
      // The operands are consumed before the error is raised, which leaves the input positioned
      // after them.
      readU29();
      readUnsignedByte();
      toplevel_->throwArgumentError(2004);
    default:
      toplevel_->throwRangeError(2006);
  }
}

Atom Amf3ObjectInput::readXml(uint32_t u) {
  if (!(u & 1)) return objectReference(u);
  String* text = readUtf8(u >> 1);
  ClassClosure* xmlClass = toplevel_->builtinClass(XMLObject::kClassNumber);
  Atom argv[2] = {xmlClass->toAtom(), text->toAtom()};
  Atom x = xmlClass->construct(1, argv);
  // The object can be registered after its text is read, because the text holds no nested objects
  // that could take an index first.
  objects_.add(x);
  return x;
}

Atom Amf3ObjectInput::readArray(uint32_t u) {
  if (!(u & 1)) return objectReference(u);
  const uint32_t n = u >> 1;
  needItems(n, 1);  // every element takes at least its marker
  ClassClosure* arrayClass = toplevel_->builtinClass(bc::kArray);
  ArrayObject* a = ArrayObject::create(arrayClass->instanceVTable(), arrayClass->prototype(), n);
  // Registered while still empty: elements read below may refer back to the array, and objects
  // among them must get higher indexes.
  objects_.add(a->toAtom());
  for (;;) {
    String* name = readAmfString();
    if (name->length() == 0) break;
    Atom value = amfReadValue();
    setMember(a, core_->internString(name)->toAtom(), value);
  }
  // The dense elements come after the named pairs and carry no names; their position is their
  // index.
  for (uint32_t i = 0; i < n; ++i) a->setUintProperty(i, amfReadValue());
  return a->toAtom();
}

Atom Amf3ObjectInput::readObject(uint32_t u) {
  if (!(u & 1)) return objectReference(u);
  Collector* c = core_->collector();
  Amf3ClassInfo* info;
  // Bit 0 is set here, so bit 1 decides: clear means a class description seen before, with its
  // index from bit 2 on; set means a new description follows.
  if ((u & 3) == 1) {
    const uint32_t index = u >> 2;
    if (index >= infos_.length()) toplevel_->throwRangeError(2006);
    info = infos_.get(index);
  } else {
    info = Amf3ClassInfo::create(c);
    String* alias = core_->internString(readAmfString());
    info->alias = alias;
    ClassClosure* cls = toplevel_->findClassByAliasName(alias);
    info->cls = cls;
    info->externalizable = (u & 4) != 0;
    info->dynamic = (u & 8) != 0;
    if (info->externalizable) {
      Traits* ext = externalizableTraits(toplevel_);
      // readExternal is called on the instance below, so the class found by alias has to implement
      // the interface, whatever the flag in the stream says.
      if (!ext || !cls->instanceTraits()->subtypeOf(ext)) toplevel_->throwArgumentError(2173, {alias});
    }
    const uint32_t count = u >> 4;
    needItems(count, 1);
    for (uint32_t i = 0; i < count; ++i) info->names.add(core_->internString(readAmfString())->toAtom());
    infos_.add(info);
  }
  ClassClosure* cls = info->cls.get();
  Atom argv[1] = {cls->toAtom()};
  Atom made = cls->construct(0, argv);
  // Must precede the members and the callback, since either may read values that refer to this
  // object.
  objects_.add(made);
  ScriptObject* o = objectOf(made);
  if (info->externalizable) {
    auto* input = newStreamObject<ObjectInputObject>(toplevel_, ObjectInputObject::kClassNumber);
    Attachment<ObjectInputObject, Amf3ObjectInput> attached(input, this);
    Atom args[2] = {made, input->toAtom()};
    toplevel_->callProperty(made, Multiname(toplevel_->publicNamespace(), core_->internStringLatin1("readExternal")),
                            1, args);
    return made;
  }
  // Names and order come from the description in the stream, not from the local class, so the
  // values stay aligned even where the two differ.
  for (uint32_t i = 0; i < info->names.length(); ++i) {
    Atom value = amfReadValue();
    setMember(o, info->names.get(i), value);
  }
  if (info->dynamic) {
    for (;;) {
      String* name = readAmfString();
      if (name->length() == 0) break;
      Atom value = amfReadValue();
      setMember(o, core_->internString(name)->toAtom(), value);
    }
  }
  return made;
}

Atom Amf3ObjectInput::readByteArray(uint32_t u) {
  if (!(u & 1)) return objectReference(u);
  const uint32_t n = u >> 1;
  needItems(n, 1);
  ByteArrayObject* b = byteArrayClassOf(toplevel_)->constructNoArgs();
  objects_.add(b->toAtom());
  if (n) {
    // The length is set before the data pointer is taken, so the pointer refers to a block with
    // room for n bytes.
    b->set_length(n);
    read(b->bytes().getWritableData(), n);
  }
  return b->toAtom();
}

Atom Amf3ObjectInput::readVector(uint32_t marker, uint32_t u) {
  if (!(u & 1)) return objectReference(u);
  const uint32_t n = u >> 1;
  const bool fixed = readUnsignedByte() != 0;
  VectorFamilyClass* family;
  switch (marker) {
    case amf3::kVectorInt:
      // Fixed-width elements allow an exact test: three ints need 12 bytes, three doubles 24.
      needItems(n, 4);
      family = static_cast<VectorFamilyClass*>(toplevel_->builtinClass(IntVectorClass::kClassNumber));
      break;
    case amf3::kVectorUint:
      needItems(n, 4);
      family = static_cast<VectorFamilyClass*>(toplevel_->builtinClass(UIntVectorClass::kClassNumber));
      break;
    case amf3::kVectorDouble:
      needItems(n, 8);
      family = static_cast<VectorFamilyClass*>(toplevel_->builtinClass(DoubleVectorClass::kClassNumber));
      break;
    case amf3::kVectorFloat:
      needItems(n, 4);
      family = static_cast<VectorFamilyClass*>(toplevel_->builtinClass(FloatVectorClass::kClassNumber));
      break;
    default: {
      // An object vector has its element class name between the fixed flag and the elements, so it
      // is read before the count is tested. Elements then take at least a marker byte each.
      String* typeName = core_->internString(readAmfString());
      needItems(n, 1);
      auto* generic = static_cast<VectorClass*>(toplevel_->builtinClass(VectorClass::kClassNumber));
      const bool any = typeName->length() == 1 && typeName->charCodeAt(0) == '*';
      // A null element class stands for the untyped family, the one the writer names "*".
      family = generic->specialize(any ? nullptr : toplevel_->findClassByAliasName(typeName));
      break;
    }
  }
  // Created at full length, so the loops below replace elements in place and do not need to extend
  // a vector that is marked fixed.
  VectorInstanceBase* v = family->createVector(n, fixed);
  objects_.add(v->toAtom());
  switch (marker) {
    case amf3::kVectorInt:
      for (uint32_t i = 0; i < n; ++i) static_cast<IntVectorObject*>(v)->setAtUintIndex(i, int32_t(readUnsignedInt()));
      break;
    case amf3::kVectorUint:
      for (uint32_t i = 0; i < n; ++i) static_cast<UIntVectorObject*>(v)->setAtUintIndex(i, readUnsignedInt());
      break;
    case amf3::kVectorDouble:
      for (uint32_t i = 0; i < n; ++i) static_cast<DoubleVectorObject*>(v)->setAtUintIndex(i, readDouble());
      break;
    case amf3::kVectorFloat:
      for (uint32_t i = 0; i < n; ++i) static_cast<FloatVectorObject*>(v)->setAtUintIndex(i, readFloat());
      break;
    default:
      for (uint32_t i = 0; i < n; ++i) v->setUintProperty(i, amfReadValue());
      break;
  }
  return v->toAtom();
}

Atom Amf3ObjectInput::readDictionary(uint32_t u) {
  if (!(u & 1)) return objectReference(u);
  const uint32_t n = u >> 1;
  const bool weak = readUnsignedByte() != 0;
  // An entry is a key and a value, and both take at least a marker byte.
  needItems(n, 2);
  ClassClosure* cls = toplevel_->builtinClass(DictionaryClass::kClassNumber);
  Atom argv[2] = {cls->toAtom(), atomFromBool(weak)};
  Atom made = cls->construct(1, argv);
  objects_.add(made);
  ScriptObject* d = objectOf(made);
  for (uint32_t i = 0; i < n; ++i) {
    Atom key = amfReadValue();
    Atom value = amfReadValue();
    if (atomIsString(key) && !atomIsNull(key)) {
      key = core_->internAtomString(key)->toAtom();
    } else if (!atomIsObject(key) || atomIsNull(key)) {
      toplevel_->throwArgumentError(2004);
    }
    d->setAtomProperty(key, value);
  }
  return made;
}

// Sets a public property by name and swallows an exception raised by the assignment, printing its
// value to the console. Decoding continues with the next member; the value was read before the
// call, so the stream position is not affected. Errors from reading a value arise outside this
// method and still end the decoding.
void Amf3ObjectInput::setMember(ScriptObject* target, Atom name, Atom value) {
  runTryCatch(
      core_,
      [&] {
        toplevel_->setProperty(target->toAtom(), Multiname(toplevel_->publicNamespace(), static_cast<String*>(atomPointer(name))),
                               value, target->vtable());
      },
      [&](Exception* e) {
        TextPrinter& out = core_->console();
        out.writeString(core_->atomToString(e->value()));
        out.write("\n");
      },
      TryFrame::kCatchAll);
}

// --- the seams -------------------------------------------------------------------------

DataInput* dataInputOf(ScriptObject* stream) {
  // The result points into the byte array object, so it is usable only while that object lives.
  // Other stream kinds give null, which the seams below turn into an argument error.
  if (auto* b = dynamic_cast<ByteArrayObject*>(stream)) return &b->bytes();
  return nullptr;
}

DataOutput* dataOutputOf(ScriptObject* stream) {
  if (auto* b = dynamic_cast<ByteArrayObject*>(stream)) return &b->bytes();
  return nullptr;
}

namespace {

Atom readObjectSeam(Toplevel* top, ScriptObject* input) {
  DataInput* in = dataInputOf(input);
  if (!in) top->throwArgumentError(2004);
  // A new decoder per call starts with empty tables, so references reach back only within the
  // value being read.
  Amf3ObjectInput decoder(top, *in);
  return decoder.amfReadValue();
}

void writeObjectSeam(Toplevel* top, ScriptObject* output, Atom value) {
  DataOutput* out = dataOutputOf(output);
  if (!out) top->throwArgumentError(2004);
  Amf3ObjectOutput encoder(top, *out);
  try {
    encoder.amfWriteValue(value);
  } catch (const ScriptException&) {
    // What was written before the error stays in the target, as it would
    // have unbuffered.
    encoder.flush();
    throw;
  }
  // Outside the try block, so a target that fails here is not flushed a second time by the
  // handler.
  encoder.flush();
}

}  // namespace

void installAmf3ObjectCodec() {
  static std::once_flag once;
  // Further calls, also from other threads, leave the seams as the first one set them.
  std::call_once(once, [] {
    builtinSeams().readObject.store(&readObjectSeam, std::memory_order_release);
    builtinSeams().writeObject.store(&writeObjectSeam, std::memory_order_release);
  });
}

}  // namespace tq
