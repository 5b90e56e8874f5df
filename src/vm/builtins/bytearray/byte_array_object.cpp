/*
 * Gives scripts an array of bytes that can be indexed like a plain object, lent to a domain as its
 * global memory, and sent to another worker. Names that look like an index go to the embedded
 * ByteArray, and other names fall through to ScriptObject. The natives check arguments where
 * needed and leave the work to that ByteArray or to the codecs. For a transfer, makeTransfer packs
 * the record or a copy of its bytes, and materialize turns it back into an array in the receiving
 * toplevel; both register the object in the toplevel's table of shared natives, so a repeated
 * lookup finds the same object.
 */
#include "vm/builtins/bytearray/byte_array_object.h"

#include <atomic>
#include <mutex>
#include <cstring>
#include <new>
#include <vector>

#include "gc/lists/managed_lists.h"
#include "vm/builtins/bytearray/byte_array_codecs.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"
#include "vm/core/traits/traits.h"

namespace tq {

// The domain environments that use an array as their global memory, held
// weakly: an environment that was collected drops out at the next notice.
class ByteArraySubscribers final : public GCTraceableObject {
 public:
  explicit ByteArraySubscribers(Collector* c) : list(c, 1) {}
  bool gcTrace(Collector* c, size_t) override {
    list.trace(c);
    return false;
  }
  WeakPointerList<DomainEnv> list;
};

namespace {

// Both hooks are process-wide while class objects belong to a toplevel, hence the atomics. Null
// means that none is installed, and the readers test for it.
std::atomic<ByteArrayClass::EmbeddedDataHook> gEmbeddedDataHook{nullptr};
std::atomic<ByteArrayClass::ApplicationIdQuery> gApplicationIdQuery{nullptr};

String* latin1(Toplevel* t, const char* s) { return t->core()->newStringLatin1(s); }

// Decides whether a name addresses a byte. Integer atoms count from 0 to 4294967295, so -1 and
// 4294967296 are refused and end up as ordinary property names. Strings count when getIndex
// accepts them, and atoms of other kinds do not. The index may be used only after a true result.
bool byteIndexOf(Atom name, uint32_t* index) {
  switch (atomTag(name)) {
    case kAtomInteger: {
      int64_t v = atomGetInt(name);
      if (v < 0 || v > 0xFFFFFFFFLL) return false;
      *index = uint32_t(v);
      return true;
    }
    case kAtomString:
      // A null string still carries the string tag, so it has to be ruled out before the pointer
      // is followed.
      return !atomIsNull(name) && static_cast<String*>(atomPointer(name))->getIndex(*index);
    default:
      return false;
  }
}

}  // namespace

// --- the object -------------------------------------------------------------------

ByteArrayObject::ByteArrayObject(DispatchTable* table, ScriptObject* delegate)
    : ScriptObject(table, delegate), bytes_(toplevel(), this) {}

ByteArrayObject::~ByteArrayObject() {
  owner_ = nullptr;
  // The language destroys bytes_ once more after this body ends. The member is therefore ended by
  // hand here, and an inert array is built in its place for that second destructor to run on.
  bytes_.~ByteArray();
  // No stale pointer of the embedded array survives in freed memory.
  std::memset(static_cast<void*>(&bytes_), 0, sizeof bytes_);
  ::new (&bytes_) ByteArray(ByteArray::Inert{});
}

bool ByteArrayObject::gcTrace(Collector* c, size_t cursor) {
  // While bytes_ is a view of borrowed data, the owner is what keeps that data alive, so it must
  // be reported for as long as the array is.
  owner_.trace(c);
  subscribers_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

size_t ByteArrayObject::bytesUsed() const { return ScriptObject::bytesUsed() + bytes_.memorySize(); }

// Compares against the builtin class of the object's own toplevel, so an array made in a different
// toplevel than the caller's is still recognised, and so are instances of subclasses. The checks
// run from tag to null to class because each one makes the next dereference possible.
ByteArrayObject* ByteArrayObject::asByteArray(Atom v) {
  if (!atomIsObject(v) || atomIsNull(v)) return nullptr;
  auto* o = static_cast<ScriptObject*>(atomPointer(v));
  Toplevel* t = o->toplevel();
  ClassClosure* cls = t ? t->builtinClass(kClassNumber) : nullptr;
  if (!cls) return nullptr;
  return o->traits()->subtypeOf(cls->instanceVTable()->traits()) ? static_cast<ByteArrayObject*>(o) : nullptr;
}

// Reading past the end answers undefined and does not throw: with a length of 4, index 3 gives a
// number and index 4 gives undefined.
Atom ByteArrayObject::getUintProperty(uint32_t index) {
  if (index < bytes_.length()) return atomFromInt32(bytes_.readableData()[index]);
  return kUndefinedAtom;
}

// Only the low eight bits of the value are kept: 257 is stored as 1 and -1 as 255.
void ByteArrayObject::setUintProperty(uint32_t index, Atom value) {
  uint8_t* p = bytes_.ensureWritableAt(index);
  *p = uint8_t(atomToInt32(value));
}

// An index is settled here even when it lies past the end, so the lookup in ScriptObject is not
// reached for such names.
Atom ByteArrayObject::getAtomProperty(Atom name) {
  uint32_t index;
  if (byteIndexOf(name, &index)) return getUintProperty(index);
  return ScriptObject::getAtomProperty(name);
}

void ByteArrayObject::setAtomProperty(Atom name, Atom value) {
  uint32_t index;
  if (byteIndexOf(name, &index)) return setUintProperty(index, value);
  ScriptObject::setAtomProperty(name, value);
}

bool ByteArrayObject::hasAtomProperty(Atom name) {
  uint32_t index;
  if (byteIndexOf(name, &index)) {
    // With this compatibility bit set, only the length decides. Without it, a property that
    // ScriptObject finds under the same name counts too, so index 9 of a 4-byte array can still
    // answer true.
    if (core()->currentCompatibilityBits() & 0x800) return index < bytes_.length();
    return ScriptObject::hasAtomProperty(name) || !atomIsUndefined(getUintProperty(index));
  }
  return ScriptObject::hasAtomProperty(name);
}

Atom ByteArrayObject::getMultinameProperty(const Multiname& m) {
  uint32_t index;
  // Only a public plain name can be an index. A name that reads "3" in some other namespace is
  // looked up as an ordinary property.
  if (isPublicPlainName(m) && m.name()->getIndex(index)) return getUintProperty(index);
  return ScriptObject::getMultinameProperty(m);
}

void ByteArrayObject::setMultinameProperty(const Multiname& m, Atom value) {
  uint32_t index;
  if (isPublicPlainName(m) && m.name()->getIndex(index)) return setUintProperty(index, value);
  ScriptObject::setMultinameProperty(m, value);
}

bool ByteArrayObject::hasMultinameProperty(const Multiname& m) {
  uint32_t index;
  if (isPublicPlainName(m) && m.name()->getIndex(index)) return index < bytes_.length();
  return ScriptObject::hasMultinameProperty(m);
}

void ByteArrayObject::setOwner(ScriptObject* owner) {
  if (owner_.get() != owner) owner_ = owner;
}

bool ByteArrayObject::hasSubscribers() const {
  ByteArraySubscribers* s = subscribers_;
  if (!s) return false;
  // Entries of collected environments stay until the next notice: only a
  // live one counts.
  for (uint32_t i = 0; i < s->list.length(); ++i)
    if (s->list.get(i)) return true;
  return false;
}

// Refuses an array shorter than the minimum for domain memory. Adding the same environment twice
// keeps one entry but still returns true and sends it the current address and length again.
bool ByteArrayObject::addSubscriber(DomainEnv* env) {
  if (bytes_.length() < ByteArray::kMinDomainMemory) return false;
  Collector* c = Collector::collectorOf(this);
  // The list is made on the first subscription, so arrays that never serve as domain memory carry
  // only a null pointer. The other subscriber methods therefore test for null.
  if (!subscribers_) subscribers_.set(c, this, new (c, kGCTracedObjectFlags) ByteArraySubscribers(c));
  ByteArraySubscribers* s = subscribers_;
  if (s->list.indexOf(env) == 0xFFFFFFFFu) s->list.add(env);
  bytes_.setSubscribed();
  env->globalMemoryMoved(bytes_.buffer()->data(), bytes_.length());
  return true;
}

// Answers false when the environment was not subscribed. The environment itself is not told, so
// the caller has to drop its own copy of the address.
bool ByteArrayObject::removeSubscriber(DomainEnv* env) {
  ByteArraySubscribers* s = subscribers_;
  if (!s) return false;
  uint32_t i = s->list.indexOf(env);
  if (i == 0xFFFFFFFFu) return false;
  s->list.removeAt(i);
  return true;
}

// Works by comparing the record's generation with the one last seen here, so a call with nothing
// new costs one comparison and tells nobody.
void ByteArrayObject::refreshFromRecord() {
  ByteArrayBuffer* b = bytes_.buffer();
  const uint64_t now = b ? b->generation() : 0;
  if (now == seenGeneration_) return;
  seenGeneration_ = now;
  notifySubscribers(b->data(), bytes_.length());
}

void ByteArrayObject::notifySubscribers(uint8_t* data, uint32_t length) {
  ByteArraySubscribers* s = subscribers_;
  if (!s || s->list.length() == 0) return;
  // Sweeping before the walk keeps dead entries from piling up over many notices.
  s->list.removeCollected();
  for (uint32_t i = 0; i < s->list.length(); ++i)
    if (DomainEnv* env = s->list.get(i)) env->globalMemoryMoved(data, length);
}

// --- natives ----------------------------------------------------------------------

void ByteArrayObject::set_objectEncoding(uint32_t e) {
  // Only 0 and 3 are accepted, and the check comes before the store, so a refused value leaves the
  // old encoding in place.
  if (e != 0 && e != 3) toplevel()->throwArgumentError(2008, {latin1(toplevel(), "objectEncoding")});
  bytes_.objectEncoding = e;
}

String* ByteArrayObject::get_endian() {
  return core()->internStringLatin1(bytes_.littleEndian() ? "littleEndian" : "bigEndian");
}

// Only the two exact names are accepted. Null is a type error, any other text an argument error,
// and in both cases the byte order stays as it was.
void ByteArrayObject::set_endian(String* e) {
  Toplevel* t = toplevel();
  if (!e) t->throwTypeError(2007, {latin1(t, "endian")});
  if (e->equalsLatin1("littleEndian"))
    bytes_.endian = DataIOBase::kLittleEndian;
  else if (e->equalsLatin1("bigEndian"))
    bytes_.endian = DataIOBase::kBigEndian;
  else
    t->throwArgumentError(2008, {latin1(t, "type")});
}

// The target arrives as a raw word holding an atom. Null and objects that are not byte arrays both
// fail the conversion and get the same type error.
void ByteArrayObject::readBytes(pc::Value target, uint32_t offset, uint32_t length) {
  ByteArrayObject* other = asByteArray(Atom(target.word()));
  if (!other) toplevel()->throwTypeError(2007, {latin1(toplevel(), "bytes")});
  bytes_.readBytes(other->bytes_, offset, length);
}

void ByteArrayObject::writeBytes(pc::Value source, uint32_t offset, uint32_t length) {
  ByteArrayObject* other = asByteArray(Atom(source.word()));
  if (!other) toplevel()->throwTypeError(2007, {latin1(toplevel(), "bytes")});
  // A length of 0 means the rest of the source from the offset, so an
  // offset beyond its end is out of range here.
  if (length == 0) {
    // With a source of 10 bytes, offset 4 gives 6 and offset 10 gives 0. Offset 12 makes the
    // unsigned subtraction wrap, but the range error below is thrown before that length is used.
    length = other->bytes_.length() - offset;
    if (offset > other->bytes_.length()) toplevel()->throwRangeError(2006);
  }
  bytes_.writeBytes(other->bytes_, offset, length);
}

String* ByteArrayObject::readMultiByte(uint32_t length, String* charSet) {
  if (!charSet) toplevel()->throwTypeError(2007, {latin1(toplevel(), "charSet")});
  return bytes_.readMultiByte(length, charSet);
}

void ByteArrayObject::writeUTF(String* value) {
  if (!value) toplevel()->throwTypeError(2007, {latin1(toplevel(), "value")});
  // The qualified call selects DataOutput's own writeUTF, with no virtual dispatch. The other
  // natives that name DataOutput or DataInput do the same.
  bytes_.DataOutput::writeUTF(value);
}

void ByteArrayObject::writeUTFBytes(String* value) {
  if (!value) toplevel()->throwTypeError(2007, {latin1(toplevel(), "value")});
  bytes_.DataOutput::writeUTFBytes(value);
}

void ByteArrayObject::writeMultiByte(String* value, String* charSet) {
  // The value is checked first, so when both strings are null the error names the value. Nothing
  // has been written by then.
  if (!value) toplevel()->throwTypeError(2007, {latin1(toplevel(), "value")});
  if (!charSet) toplevel()->throwTypeError(2007, {latin1(toplevel(), "charSet")});
  bytes_.DataOutput::writeMultiByte(value, charSet);
}

pc::Value ByteArrayObject::readObject() { return pc::Value::fromWord(bytes_.DataInput::readObject()); }

void ByteArrayObject::writeObject(pc::Value value) { bytes_.DataOutput::writeObject(Atom(value.word())); }

void ByteArrayObject::clear() {
  bytes_.releaseBuffer();
  bytes_.setPosition(0);
}

void ByteArrayObject::_compress(String* algorithm) {
  // The algorithm name is resolved while the arguments are evaluated, before the compressor
  // touches the array.
  byteArrayCompress(bytes_, compressionAlgorithmFromString(toplevel(), algorithm));
}

void ByteArrayObject::_uncompress(String* algorithm) {
  byteArrayUncompress(bytes_, compressionAlgorithmFromString(toplevel(), algorithm));
}

String* ByteArrayObject::_toString() { return byteArrayToString(toplevel(), bytes_); }

String* ByteArrayObject::toBase64() {
  const uint32_t len = bytes_.length();
  if (len == 0) return core()->newStringLatin1("", 0);
  // Encoded straight into the new string.
  String* s = String::createDynamic(core()->collector(), nullptr, int32_t(base64EncodedLength(len)), 0, true, 0);
  // Casting away const is acceptable here because the string was just created and nobody else has
  // seen its characters yet.
  base64EncodeInto(bytes_.readableData(), len, const_cast<char*>(reinterpret_cast<const char*>(s->chars8())));
  return s;
}

String* ByteArrayObject::toHexString() {
  std::string s = hexEncode(bytes_.readableData(), bytes_.length());
  return core()->newStringLatin1(s.data(), int32_t(s.size()));
}

uint32_t ByteArrayObject::writeBase64(String* text) {
  Toplevel* t = toplevel();
  if (!text) t->throwTypeError(2007, {latin1(t, "base64")});
  // Checked whole first (the array stays as it was on a refusal), then
  // decoded from the string's own characters straight into the array.
  const size_t n = size_t(text->length());
  size_t size = 0;
  const bool valid = text->is8Bit() ? base64DecodedSize(text->chars8(), n, &size)
                                    : base64DecodedSize(text->chars16(), n, &size);
  if (!valid) t->throwArgumentError(1508, {latin1(t, "base64")});
  // Valid text that decodes to nothing returns before beginWrite, so no write is started on the
  // array.
  if (size == 0) return 0;
  uint8_t* out = bytes_.beginWrite(uint32_t(size));
  if (text->is8Bit())
    base64DecodeInto(text->chars8(), n, out);
  else
    base64DecodeInto(text->chars16(), n, out);
  // The decoder holds only a pointer into the string's characters. This keeps the string itself
  // alive until the last of them has been read.
  gcKeepAlive(text);
  return uint32_t(size);
}

uint32_t ByteArrayObject::writeHexString(String* text) {
  Toplevel* t = toplevel();
  if (!text) t->throwTypeError(2007, {latin1(t, "hex")});
  Utf8Temp utf8(text);
  // Decoding goes to a temporary vector first, so bad text throws before any byte reaches the
  // array.
  std::vector<uint8_t> out;
  if (!hexDecode(utf8.data(), size_t(utf8.length()), out)) t->throwArgumentError(1508, {latin1(t, "hex")});
  if (!out.empty()) bytes_.write(out.data(), uint32_t(out.size()));
  return uint32_t(out.size());
}

// --- transfer ---------------------------------------------------------------------

uint64_t ByteArrayTransfer::nextId() {
  static std::atomic<uint64_t> counter{0};
  uint64_t seen = counter.load(std::memory_order_relaxed), next;
  // A failed exchange reloads the counter into seen, and next is worked out again from it. Relaxed
  // order is enough because the counter publishes no other data; the ids only have to differ.
  do {
    // The first id is 1, and after 2^52 - 1 the next is 1 again. The bound also serves
    // transferKey: an id shifted left by 3 stays below 2^55 and cannot run into the top bit. Id 5,
    // for example, becomes 0x8000000000000028.
    next = seen + 1 >= (uint64_t(1) << 52) ? 1 : seen + 1;
  } while (!counter.compare_exchange_weak(seen, next, std::memory_order_relaxed));
  return next;
}

// The sending worker may end while its message is still in flight: the
// transfer keeps no pointer to that worker's collector (its bytes are
// counted by the arrays that hold the record).
ByteArrayTransfer::ByteArrayTransfer(ByteArrayBuffer* buffer, bool shareable)
    : shareable_(shareable), id_(nextId()), buffer_(buffer) {}

ByteArrayTransfer::~ByteArrayTransfer() = default;

namespace {
// The key of a copied array in the toplevel's table of shared natives: the
// id in the form of an address (a multiple of 8, which the table tags as an
// int) with the top bit set, so that it is never the address of a record.
const void* transferKey(uint64_t id) { return reinterpret_cast<const void*>((id << 3) | (uint64_t(1) << 63)); }

// A private copy of the record's bytes: same capacity and length.
ByteArrayBuffer* copyBuffer(ByteArray& a, ByteArrayBuffer* from) {
  // The new record is returned without a reference taken here, so the caller must put it into
  // something that holds one.
  ByteArrayBuffer* b = ByteArrayBuffer::allocate();
  if (const uint8_t* d = from->data()) {
    uint8_t* block = allocateByteArrayData(from->capacity());
    if (!block) {
      // Taking one reference and dropping it frees the unused record, which would otherwise leak
      // when the error is thrown.
      b->retain();
      b->release();
      a.throwMemoryError();
    }
    // Only the bytes within the length are copied: a record with a capacity of 4096 and a length
    // of 10 copies 10 bytes into a block of 4096.
    std::memcpy(block, d, from->length());
    b->assign(block, from->capacity(), from->length(), false);
  }
  return b;
}
}  // namespace

// Registers this object under the key that materialize will compute, so a message that comes back
// to the same toplevel yields this very array and not a second one.
ByteArrayTransfer* ByteArrayObject::makeTransfer() {
  Toplevel* t = toplevel();
  Collector* c = Collector::collectorOf(this);
  if (bytes_.shareable()) {
    ByteArrayBuffer* b = bytes_.buffer();
    if (b->copyOnWrite()) {
      // The shared record must own its bytes: a view of a movie's data is
      // never shared.
      if (const uint8_t* d = b->data()) {
        uint8_t* block = allocateByteArrayData(b->capacity());
        // Thrown before the record is changed, so on failure the array still views its old bytes.
        if (!block) bytes_.throwMemoryError();
        std::memcpy(block, d, b->length());
        // A borrowed block is not counted as the array's own memory, so the count starts here,
        // when the array gets a block of its own.
        c->signalExternalAlloc(b->capacity());
        b->assign(block, b->capacity(), b->length(), false);
      } else {
        // An empty view has nothing to copy; assigning an empty block only turns off its
        // copy-on-write state.
        b->assign(nullptr, 0, 0, false);
      }
    }
    // The owner may be let go only now, after the bytes have been copied out of the data it keeps
    // alive.
    clearOwner();
    auto* transfer = new ByteArrayTransfer(b, true);
    t->getOrAddSharedObjectWrapper(b, this);
    return transfer;
  }
  // The copy is taken at the time of sending, so later writes to this array do not show up in the
  // message.
  ByteArrayBuffer* copy = copyBuffer(bytes_, bytes_.buffer());
  auto* transfer = new ByteArrayTransfer(copy, false);
  t->getOrAddSharedObjectWrapper(transferKey(transfer->id()), this);
  return transfer;
}

Atom ByteArrayTransfer::materialize(Toplevel* toplevel) {
  const void* key = shareable_ ? static_cast<const void*>(buffer_.get()) : transferKey(id_);
  // Looked up before anything is built: materializing again in the same toplevel, or in the
  // sender's own, returns the object already registered.
  Atom known = toplevel->findSharedObjectWrapper(key);
  if (atomIsObject(known) && !atomIsNull(known)) return known;
  ByteArrayObject* obj = byteArrayClassOf(toplevel)->constructNoArgs();
  ByteArray& a = obj->bytes();
  Collector* c = Collector::collectorOf(toplevel);
  // An unshared transfer is copied once more and keeps its own record, so arrays made from it in
  // different toplevels never write to the same bytes.
  ByteArrayBuffer* b = shareable_ ? buffer_.get() : copyBuffer(a, buffer_.get());
  // The fresh copy is charged to the receiving collector, since the array made here is what holds
  // it. A shared record is not charged at this point.
  if (!shareable_ && b->data() && b->capacity()) c->signalExternalAlloc(b->capacity());
  a.buffer_.reset(b);
  a.shareable_ = shareable_;
  a.setPosition(0);
  // Encoding and byte order are not carried over from the sender. They are set to fixed values,
  // which also override the class default that createInstance applied.
  a.objectEncoding = 3;
  a.endian = DataIOBase::kBigEndian;
  return toplevel->getOrAddSharedObjectWrapper(key, obj);
}

// --- the class object --------------------------------------------------------------

ClassClosure* ByteArrayClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  // Routes construction through createInstance, which allocates room for a whole ByteArrayObject
  // and not just a plain ScriptObject.
  if (DispatchTable* itable = classTable->instanceTable()) itable->setCreator(&createInstance);
  void* mem = ScriptObject::allocate(classTable, sizeof(ByteArrayClass));
  auto* cls = ::new (mem) ByteArrayClass(classTable, delegate);
  cls->createPrototypeObject();
  cls->setPrototypeConstructor();
  return cls;
}

ByteArrayClass::ByteArrayClass(DispatchTable* classTable, ScriptObject* delegate)
    : ClassClosure(classTable, delegate) {
  // Runs for each class object, but the once flag inside makes every call after the first do
  // nothing.
  installByteArrayGlobalMemory();
}

ScriptObject* ByteArrayClass::createInstance(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  void* mem = ScriptObject::allocate(itable, sizeof(ByteArrayObject));
  auto* obj = ::new (mem) ByteArrayObject(itable, cls->prototype());
  // Subclasses' class objects are plain: the builtin class keeps the default.
  ByteArrayClass* base = byteArrayClassOf(obj->toplevel());
  // The builtin class can be absent, and the fallback of 3 equals the initial value of its
  // default.
  obj->bytes().objectEncoding = base ? base->defaultObjectEncoding_ : 3;
  if (auto hook = gEmbeddedDataHook.load(std::memory_order_acquire)) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // A non-null owner means that the array starts as a copy-on-write view of the hook's bytes.
    // With a null owner it stays an ordinary empty array.
    if (ScriptObject* owner = hook(cls, &data, &size)) obj->bytes().setCopyOnWriteData(owner, data, size);
  }
  return obj;
}

void ByteArrayClass::setEmbeddedDataHook(EmbeddedDataHook hook) { gEmbeddedDataHook.store(hook); }

void ByteArrayClass::setApplicationIdQuery(ApplicationIdQuery query) { gApplicationIdQuery.store(query); }

bool ByteArrayClass::lzmaEndMarkerWanted(Toplevel* toplevel) {
  auto query = gApplicationIdQuery.load(std::memory_order_acquire);
  // With no query installed, or no id to report, the answer is false.
  const char* id = query ? query(toplevel) : nullptr;
  return id && std::strcmp(id, "com.dovren.zoa.QpvCompress") == 0;
}

ByteArrayObject* ByteArrayClass::constructNoArgs() {
  // The first slot holds the receiver and is not counted, which is why construct is given a count
  // of 0.
  Atom argv[1] = {toAtom()};
  Atom a = construct(0, argv);
  return static_cast<ByteArrayObject*>(atomPointer(a));
}

pc::Value ByteArrayClass::createFromBase64(String* text) {
  ByteArrayObject* obj = constructNoArgs();
  // Null or malformed text throws from here, so the new array is never returned half filled.
  obj->writeBase64(text);
  return pc::Value::ofObject(obj);
}

pc::Value ByteArrayClass::createFromHexString(String* text) {
  ByteArrayObject* obj = constructNoArgs();
  obj->writeHexString(text);
  return pc::Value::ofObject(obj);
}

ByteArrayClass* byteArrayClassOf(Toplevel* toplevel) {
  // A missing class passes through the cast as null, and createInstance relies on that.
  return static_cast<ByteArrayClass*>(toplevel->builtinClass(ByteArrayObject::kClassNumber));
}

// --- domain memory hooks ------------------------------------------------------------

void installByteArrayGlobalMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
  GlobalMemoryHooks& hooks = globalMemoryHooks();
  hooks.unsubscribe = [](RcObjectBase* object, DomainEnv* env) {
    // Casts without a check, as does refresh below: both must be given an object that really is a
    // byte array. Only subscribe tests the type.
    static_cast<ByteArrayObject*>(static_cast<ScriptObject*>(object))->removeSubscriber(env);
  };
  hooks.refresh = [](RcObjectBase* object, DomainEnv*) {
    static_cast<ByteArrayObject*>(static_cast<ScriptObject*>(object))->refreshFromRecord();
  };
  hooks.subscribe = [](RcObjectBase* object, DomainEnv* env) {
    // Any object may be offered as domain memory, so the type is checked here. A false result
    // covers both an object of another class and an array that is too short.
    ByteArrayObject* ba = ByteArrayObject::asByteArray(static_cast<ScriptObject*>(object)->toAtom());
    return ba && ba->addSubscriber(env);
  };
  });
}

}  // namespace tq
