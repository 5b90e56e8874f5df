/*
 * Builds and tears down the script core and keeps its tables of interned strings and namespaces,
 * its list of live pools and its caches. Both tables are open-addressed, need power-of-two
 * capacities and hold one counted reference per entry. A search yields a slot, whose content tells
 * whether the value was found; on a miss the interning functions fill that slot. Making a string
 * can run a presweep, which removes unmarked entries, so interning searches again before it enters
 * a new string. The constructor makes the tables first, then the constants, then the public
 * namespaces that build on them.
 */
#include "vm/core/objects/script_core.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_floor.h"
#include "gc/fixed/fixed_malloc.h"
#include "gc/fixed/system_malloc.h"
#include "gc/heap/page_heap.h"
#include "vm/core/domains/shared_blocks.h"
#include "vm/core/errors/error_messages.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/strings/string_numbers.h"
#include "vm/core/strings/utf8.h"
#include "vm/core/tables/atom_table_object.h"
#include "vm/core/values/number_to_text.h"

namespace tq {

namespace {

// The order must follow the ConstantString values, since the constructor uses each value as an
// index here. The inner comments mark where it makes other objects between two runs of constants.
const char* const kConstantTexts[kNumConstantStrings] = {
    "constructor", "undefined", "null", "true", "false", "toString", "toLocaleString", "valueOf",
    "value", "length", "object", "boolean", "void", "number", "float", "string", "xml", "function",
    "global", "callee", "uri", "prefix",
    // boxed constants here
    "NeedsDxns", "Version",
    // "<anonymous>" here (static, not interned)
    "littleEndian", "bigEndian", "parent", "attribute", "comment", "processing-instruction",
    "element", "text", "attributeAdded", "attributeRemoved", "attributeChanged", "nodeAdded",
    "nodeRemoved", "nodeChanged", "namespaceAdded", "namespaceRemoved", "namespaceSet", "nameSet",
    "textSet", "localName", "index", "input", "emptyCtor", "Math", "Number", "*", ":", "_",
    "http://www.w3.org/XML/1998/namespace", "0", "Class$", "Vector.<float>", "Vector.<Number>",
    "Vector.<int>", "Vector.<uint>", "Vector.<*>", "ExecPolicy", "OSR",
    // the 128 one-unit strings here
    "none", "new", "canstart", "starting", "running", "finishing", "terminated", "failed",
    "aborted", "exception"};

// A slot word of 0 is empty and 1 is a deleted entry; anything larger is a string pointer.
inline String* slotString(uintptr_t w) {
  return w > 1 ? reinterpret_cast<String*>(w) : nullptr;
}

// Accepting 82 matters beyond membership: it ends the upward search in the version table.
inline bool isSeries0(int32_t v) {
  return v == 0 || v == 1 || v == 3 || v == 4 || v == 6 || v == 8 || v == 9 ||
         (v >= 11 && v <= 81 && (v & 1)) || v == 82;
}
inline bool isSeries1(int32_t v) {
  return v == 0 || v == 2 || v == 5 || v == 7 || (v >= 10 && v <= 80 && !(v & 1)) || v == 82;
}

// Maps a version index to a version for each of the two series. Column 0 rounds up to the next
// member, so 2 gives 3 and 10 gives 11. Column 1 keeps a member and sends the rest to 82, so 2
// stays 2 and 3 gives 82.
struct ApiVersionTable {
  int8_t rows[kApiVersionCount][2];
  ApiVersionTable() {
    for (int32_t i = 0; i < kApiVersionCount; ++i) {
      int32_t next = i;
      while (!isSeries0(next)) ++next;
      rows[i][0] = int8_t(next);
      rows[i][1] = int8_t(isSeries1(i) ? i : 82);
    }
  }
};
const ApiVersionTable kApiVersions;

}  // namespace

// --- serials and loader state -------------------------------------------------

namespace {

// A number, not a per-core object: shared by all cores on purpose.
uint64_t nextCoreSerial() {
  // Relaxed order is enough, because the serials need only be distinct and publish no other data.
  // Counting starts at 1.
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// The core owns the state. The new one is in place before the old one is deleted, so a destructor
// that looks at the core does not find the dying state. Null just drops the old one.
void ScriptCore::setLoaderState(Extension* state) {
  Extension* old = loaderState_;
  loaderState_ = state;
  delete old;
}

// --- live-pool holders ---------------------------------------------------------

// FixedMalloc memory and an exact root: it keeps the weak-reference cell
// alive, not the pool.
class ScriptCore::LivePoolHolder final : public ExactCollectorRoot {
 public:
  LivePoolHolder(Collector* c, GCWeakRef* ref, LivePoolHolder* next)
      : ExactCollectorRoot(c), ref_(ref), next_(next) {}
  bool gcTrace(Collector* c, size_t /*cursor*/) override {
    c->markPointer(ref_);
    return false;
  }
  static LivePoolHolder* create(Collector* c, GCWeakRef* ref, LivePoolHolder* next) {
    FixedMalloc* fm = FixedMalloc::instance();
    void* p = fm->alloc(sizeof(LivePoolHolder), kFixedZero);
    fm->setRootBlockHint(p, fm->blockSize(p));
    return new (p) LivePoolHolder(c, ref, next);
  }
  // The object was built by placement new in FixedMalloc memory, so the destructor is called by
  // hand and the block goes back to the same allocator; a plain delete would not match.
  static void destroy(LivePoolHolder* h) {
    h->~LivePoolHolder();
    FixedMalloc* fm = FixedMalloc::instance();
    fm->clearRootBlockHint();
    fm->free(h);
  }
  GCWeakRef* ref_;
  LivePoolHolder* next_;
};

// The new holder becomes the head of the list. Registering a pool twice adds two holders.
GCWeakRef* ScriptCore::registerLivePool(void* pool) {
  GCWeakRef* ref = gcGetWeakRef(pool);
  livePools_ = LivePoolHolder::create(StringCore::collector_, ref, livePools_);
  return ref;
}

// Walks the list and counts holders, not distinct pools.
int32_t ScriptCore::livePoolCount() const {
  int32_t n = 0;
  for (LivePoolHolder* h = livePools_; h; h = h->next_) ++n;
  return n;
}

// Link is the address of the pointer that leads to the current holder, so the first holder and a
// later one are unlinked in the same way. A removed holder leaves link where it is, now leading to
// the next one.
void ScriptCore::presweepLivePools() {
  LivePoolHolder** link = &livePools_;
  while (LivePoolHolder* h = *link) {
    void* pool = h->ref_->peek();
    if (pool && !Collector::isMarked(pool)) {
      // The hook gets the pool before its holder is unlinked and destroyed.
      if (auto dying = objectModelHooks().poolDying) dying(pool);
      *link = h->next_;
      LivePoolHolder::destroy(h);
    } else {
      link = &h->next_;
    }
  }
}

// --- compatibility flag sets ------------------------------------------------

uint32_t CompatibilityFlags::maskForLevel(int32_t level) {
  // Each higher band keeps all bits of the lower ones and adds more. The widest mask has 22 bits,
  // which fit the 16-bit and 8-bit halves that create stores.
  if (level < 2) return 0;
  if (level <= 3) return 0xEEDF;
  if (level == 4) return 0x1FFDF;
  if (level == 5) return 0x5FFDF;
  if (level <= 8) return 0x7FFFF;
  if (level <= 11) return 0xFFFFF;
  return 0x3FFFFF;
}

CompatibilityFlags* CompatibilityFlags::create(Collector* c, int32_t level) {
  return create(c, level, sizeof(CompatibilityFlags));
}

// A larger size leaves zeroed room behind the flags; a smaller one is raised to the size of the
// class.
CompatibilityFlags* CompatibilityFlags::create(Collector* c, int32_t level, size_t size) {
  auto* f = static_cast<CompatibilityFlags*>(c->alloc(size < sizeof(CompatibilityFlags) ? sizeof(CompatibilityFlags) : size, kGCZero));
  // Level 9 gives 0xFFFFF, stored as 0xFFFF in the low half and 0x0F in the high half.
  uint32_t m = maskForLevel(level);
  f->low_ = uint16_t(m);
  f->high_ = uint8_t(m >> 16);
  return f;
}

// --- construction and teardown ------------------------------------------------

void* ScriptCore::operator new(size_t size) {
  FixedMalloc* fm = FixedMalloc::instance();
  void* p = fm->alloc(size, kFixedZero);
  fm->setRootBlockHint(p, fm->blockSize(p));
  return p;
}

void ScriptCore::operator delete(void* p) {
  FixedMalloc* fm = FixedMalloc::instance();
  fm->clearRootBlockHint();
  fm->free(p);
}

// Two header words, 8 and the capacity, stand before the first slot, and the returned pointer
// skips them. The block is zeroed, so each slot starts empty. The unsigned comparison also turns
// away a negative capacity.
uintptr_t* ScriptCore::allocSlots(int32_t capacity) {
  if (uint32_t(capacity) > 0x1FFFFFFFu) gcAbortTooLarge();
  auto* block = static_cast<uintptr_t*>(
      systemMallocRetry((size_t(capacity) + 2) * sizeof(uintptr_t), kSystemZero));
  block[0] = 8;
  block[1] = uintptr_t(capacity);
  return block + 2;
}

// Steps back over the two header words, so it takes only pointers from allocSlots, or null.
void ScriptCore::freeSlots(uintptr_t* slots) {
  if (slots) systemFree(slots - 2);
}

// This array runs parallel to the string slots and has no header, so it is released with
// systemFree directly, not with freeSlots.
uint32_t* ScriptCore::allocHashes(int32_t capacity) {
  return static_cast<uint32_t*>(systemMallocRetry(size_t(capacity) * sizeof(uint32_t), kSystemZero));
}

// The order of the steps matters: the tables must exist before the first string is interned, and
// the empty string before the first namespace, whose prefix is made from it.
ScriptCore::ScriptCore(Collector* c, int32_t series)
    : CollectorRoot(c),
      StringCore(c),
      CallStackCore(c),
      apiVersionSeries_(series),
      apiVersionSeriesMask_(1u << (series & 31)),
      serial_(nextCoreSerial()),
      sweepHook_(c, this),
      domainEnvs_(c, 1) {
  installDomainEnvHooks();
  raisesTooLong_ = true;
  registerSharedMemoryReader(this);
  bindingsCache_ = BoundedCache::create(c, 32);
  metadataCache_ = BoundedCache::create(c, 1);
  methodSignatureCache_ = BoundedCache::create(c, 32);
  versionedUris_ = AtomTableObject::create(c, 2);
  // A collector block that holds the core's address. The destructor writes null into it before
  // freeing it.
  selfCell_ = static_cast<void**>(c->alloc(sizeof(void*), kGCZero | kGCContainsPointers));
  *selfCell_ = this;
  c->setOwner(this);
  stringSlots_ = allocSlots(stringTableCapacity_);
  stringHashes_ = allocHashes(stringTableCapacity_);
  namespaceSlots_ = allocSlots(namespaceTableCapacity_);

  // Each constant holds a reference of its own besides the table's, and the destructor gives it
  // back.
  auto keep = [&](ConstantString i) {
    constants_[i] = internConstantString(kConstantTexts[i]);
    rcIncrement(constants_[i]);
  };
  for (int32_t i = kStrConstructor; i <= kStrPrefix; ++i) keep(ConstantString(i));
  // The double has exactly the bits of the float NaN below widened to double: its 23 mantissa
  // bits, all ones, followed by 29 zero bits.
  nanAtom_ = atomBoxDouble(c, std::bit_cast<double>(uint64_t(0x7FFFFFFFE0000000ull)));
  floatNanAtom_ = atomBoxFloat(c, std::bit_cast<float>(uint32_t(0x7FFFFFFF)));
  floatOneAtom_ = atomBoxFloat(c, 1.0f);
  floatMinusOneAtom_ = atomBoxFloat(c, -1.0f);
  keep(kStrNeedsDxns);
  keep(kStrVersion);
  anonymous_ = newConstantStringLatin1("<anonymous>");
  rcIncrement(anonymous_);
  for (int32_t i = kStrLittleEndian; i <= kStrOSR; ++i) keep(ConstantString(i));
  // The length is passed explicitly because the first of these strings is the NUL character, which
  // a terminated text could not express.
  for (uint32_t u = 0; u < 128; ++u) {
    char ch = char(u);
    charStrings_[u] = internStringLatin1(&ch, 1);
    rcIncrement(charStrings_[u]);
  }
  for (int32_t i = kStrWorkerNone; i <= kStrWorkerException; ++i) keep(ConstantString(i));
  booleanStrings_[0] = constants_[kStrFalse];
  booleanStrings_[1] = constants_[kStrTrue];
  rcIncrement(booleanStrings_[0]);
  rcIncrement(booleanStrings_[1]);
  String* empty = internConstantString("");
  rcIncrement(empty);
  // The destructor releases this second reference too, so the two places must change together.
  rcIncrement(empty);  // never reclaimed
  emptyString_ = empty;

  // Interned at version index 0, so the loop below gets this same object for its first element.
  publicNamespace_ = internNamespace(newNamespace(emptyString_, Namespace::kNamespace, 0));
  rcIncrement(publicNamespace_);
  emptyTraitsList_ = static_cast<void**>(c->alloc(sizeof(void*), kGCZero | kGCContainsPointers));
  // Marks the empty URI as versioned, which lets versionedNamespace move public names between
  // versions.
  addVersionedUri(emptyString_);
  publicNamespaces_ = NamespaceSet::create(c, kApiVersionCount);
  // Indices that map to one version share one namespace: in series 0, indices 2 and 3 both give
  // version 3, so the second call finds the first one's entry.
  for (int32_t i = 0; i < kApiVersionCount; ++i)
    publicNamespaces_->set(i,
                           internNamespace(newNamespace(emptyString_, Namespace::kNamespace, i)));
  publicNamespaces_->setContainsPublic(true);
}

// Undoes the constructor's work and gives back each reference it took. Loader and builtin state go
// first, while the tables and caches still exist.
ScriptCore::~ScriptCore() {
  // Blocks of shared storage wait for this core's views no longer.
  unregisterSharedMemoryReader(this);
  setLoaderState(nullptr);
  delete builtinState_;
  builtinState_ = nullptr;
  Collector* c = StringCore::collector_;
  c->setSampler(nullptr);  // the allocation observer goes with the core
  flushCaches();
  if (selfCell_) {
    *selfCell_ = nullptr;
    Collector::free(selfCell_);
    selfCell_ = nullptr;
  }
  // Empty and deleted slots reach rcDecrement as null, so only real entries lose the table's
  // reference.
  for (int32_t i = 0; i < stringTableCapacity_; ++i) rcDecrement(slotString(stringSlots_[i]));
  freeSlots(stringSlots_);
  stringSlots_ = nullptr;
  systemFree(stringHashes_);
  stringHashes_ = nullptr;
  // The collector's owner is cleared only if it is still this core, so another owner set since
  // then stays.
  if (c->owner() == this) c->setOwner(nullptr);
  for (int32_t i = 0; i < namespaceTableCapacity_; ++i)
    rcDecrement(reinterpret_cast<Namespace*>(namespaceSlots_[i]));
  freeSlots(namespaceSlots_);
  namespaceSlots_ = nullptr;
  while (LivePoolHolder* h = livePools_) {
    // The head moves on before the holder is destroyed, because its next pointer is gone
    // afterwards.
    livePools_ = h->next_;
    LivePoolHolder::destroy(h);
  }
  rcDecrement(publicNamespace_);
  rcDecrement(emptyString_);
  rcDecrement(emptyString_);
  rcDecrement(booleanStrings_[1]);
  rcDecrement(booleanStrings_[0]);
  for (int32_t u = 127; u >= 0; --u) rcDecrement(charStrings_[u]);
  rcDecrement(anonymous_);
  // The constants are released after both tables, so until here their own references kept them.
  for (int32_t i = kNumConstantStrings - 1; i >= 0; --i) rcDecrement(constants_[i]);
  std::memset(constants_, 0, sizeof constants_);
  std::memset(charStrings_, 0, sizeof charStrings_);
  emptyString_ = nullptr;
  emptyTraitsList_ = nullptr;
}

namespace {
// One loader for the whole process, shared by all cores. The release store and acquire load make
// what was written before installing it visible to the thread that reads it.
std::atomic<ScriptCore::BuiltinLibraryLoader> gBuiltinLibraryLoader{nullptr};
}  // namespace

void ScriptCore::setBuiltinLibraryLoader(BuiltinLibraryLoader loader) {
  gBuiltinLibraryLoader.store(loader, std::memory_order_release);
}

ScriptCore::BuiltinLibraryLoader ScriptCore::builtinLibraryLoader() {
  return gBuiltinLibraryLoader.load(std::memory_order_acquire);
}

// Creates the helpers, then loads the builtin library if one is given. Without a library the core
// stays usable but has no builtin domain or pool from here.
void ScriptCore::initBuiltins(void* argument, const BuiltinLibrary* library) {
  execMgr_ = createExecutionManager(argument);
  void* profilerArgument = nullptr;
  // The debugger comes before the profiler because it may fill in the argument the profiler is
  // created with.
  debugger_ = createDebugger(argument, &profilerArgument);
  profiler_ = createProfiler(profilerArgument);
  builtinCompatibility_ = createCompatibility(37);
  if (!library) return;
  BuiltinLibraryLoader loader = builtinLibraryLoader();
  // A library without a loader cannot be read, so the process stops here.
  if (!loader) {
    std::fputs("initBuiltins: no builtin library reader is linked\n", stderr);
    std::abort();
  }
  BuiltinLibraryLoaded loaded = loader(this, *library);
  // The loader has already returned, so the former state is deleted only once its replacement
  // exists.
  delete builtinState_;
  builtinState_ = loaded.state;
  builtinDomain_ = loaded.domain;
  builtinPool_ = loaded.pool;
}

void ScriptCore::setCacheSize(uint16_t bindings, uint16_t metadata, uint16_t methodSignatures) {
  if (config_.verbose & kVerboseTraits) {
    console_.writeCString("setCacheSize: bindings ");
    console_.writeUInt(bindings);
    console_.writeCString(" metadata ");
    console_.writeUInt(metadata);
    console_.writeChar('\n');
  }
  bindingsCache_->resize(bindings);
  metadataCache_->resize(metadata);
  methodSignatureCache_->resize(methodSignatures);
}

void ScriptCore::flushCaches() {
  bindingsCache_->clear();
  metadataCache_->clear();
  methodSignatureCache_->clear();
}

CompatibilityFlags* ScriptCore::createCompatibility(int32_t level) {
  return CompatibilityFlags::create(StringCore::collector_, level);
}

// Only the builtin domain has a name. The null test keeps a null argument from matching a builtin
// domain that is not set.
const char* ScriptCore::domainName(const void* domain) const {
  return domain && domain == builtinDomain_ ? "builtin" : nullptr;
}

String* ScriptCore::getErrorMessage(int32_t number) {
  return tq::getErrorMessage(this, number, debugger_ != nullptr, messageLanguage());
}

// -1 means not chosen yet; the first call settles it at 0, and later calls return the stored
// value.
int32_t ScriptCore::messageLanguage() {
  if (messageLanguage_ == -1) messageLanguage_ = 0;
  return messageLanguage_;
}

// Removes table entries whose objects were not marked, before the sweep frees them. The tables'
// own references do not keep a string or namespace alive through a collection.
void ScriptCore::presweep() {
  // Entries are matched by string identity; start fresh so no entry outlives
  // the strings it was filled under.
  regExpCache_.reset();
  presweepLivePools();
  for (int32_t i = 0; i < stringTableCapacity_; ++i) {
    String* s = slotString(stringSlots_[i]);
    if (s && !Collector::isMarked(s)) {
      // The slot becomes deleted, not empty, because a string entered later may lie further along
      // the same probe path, and a search stops at an empty slot.
      stringSlots_[i] = 1;
      rcDecrement(s);
      --internedStringCount_;
      ++deletedStringCount_;
    }
  }
  bool emptied = false;
  for (int32_t i = 0; i < namespaceTableCapacity_; ++i) {
    auto* ns = reinterpret_cast<Namespace*>(namespaceSlots_[i]);
    if (ns && !Collector::isMarked(ns)) {
      // Namespace slots have no deleted mark, so clearing one can cut a probe path. The rehash
      // below, at the same capacity, places the remaining entries anew.
      namespaceSlots_[i] = 0;
      rcDecrement(ns);
      --internedNamespaceCount_;
      emptied = true;
    }
  }
  if (emptied) rehashNamespaces(namespaceTableCapacity_);
}

// --- string makers --------------------------------------------------------------

String* ScriptCore::newStringUTF8(const char* bytes, int32_t length, bool strict) {
  return String::createUTF8(this, reinterpret_cast<const uint8_t*>(bytes), length, -1, false,
                            strict);
}

// Null text gives the empty string, not null.
String* ScriptCore::newStringFromCString(const char* text) {
  if (!text) return emptyString_;
  return newStringUTF8(text, -1);
}

String* ScriptCore::newStringUTF16(const char16_t* units, int32_t length, bool strict) {
  return String::createUTF16(this, units, length, -1, false, strict);
}

// Takes units in either byte order. A negative count means the text ends at a zero unit; null or
// zero units give the empty string.
String* ScriptCore::newStringUTF16Ordered(bool nativeOrder, const char16_t* units, int32_t count,
                                          bool strict) {
  if (!units || count == 0) return emptyString_;
  if (count < 0) count = checkedUtf16Length(units);
  if (nativeOrder) return newStringUTF16(units, count, strict);
  auto swapInto = [&](char16_t* out) {
    // Swaps the two bytes of each unit: 0x4100 becomes 0x0041, since the cast drops the bits
    // shifted past 16.
    for (int32_t i = 0; i < count; ++i) out[i] = char16_t((units[i] >> 8) | (units[i] << 8));
    return newStringUTF16(out, count, strict);
  };
  // Up to 2000 units are swapped on the stack; longer texts use a temporary block that lives until
  // this function returns.
  if (count <= 2000) {
    char16_t buf[2000];
    return swapInto(buf);
  }
  ScannedTempScope temp(StringCore::collector_, size_t(count) * sizeof(char16_t));
  return swapInto(static_cast<char16_t*>(temp.data()));
}

String* ScriptCore::newStringLatin1(const char* chars, int32_t length) {
  return String::createLatin1(this, chars, length, 0, false);
}

String* ScriptCore::newConstantStringLatin1(const char* literal) {
  return String::createLatin1(this, literal, -1, 0, true);
}

// A null operand reads as the text "null", so "a" joined with null gives "anull".
String* ScriptCore::concatStrings(String* a, String* b) {
  if (!a) a = constants_[kStrNull];
  if (!b) b = constants_[kStrNull];
  return String::concat(this, a, b);
}

String* ScriptCore::intToString(int32_t value) {
  return tq::intToString(this, value, false);
}
String* ScriptCore::uintToString(uint32_t value) {
  // The value travels as int32_t and the last argument says it is unsigned: 4294967295 is passed
  // as -1 and still read as unsigned.
  return tq::intToString(this, int32_t(value), true);
}
String* ScriptCore::doubleToString(double value) {
  return tq::doubleToString(this, value);
}

// --- string intern table ----------------------------------------------------

int32_t ScriptCore::stringTableRehashCapacity(int32_t capacity, int32_t interned, int32_t deleted) {
  // Zero means no rehash is needed. The added 5 counts the entry about to come in, which keeps the
  // table at most four fifths full. With 1024 slots, 818 used ones give 4095 against 4096 and
  // pass, while 819 give 4100 and do not.
  if (5 * (int64_t(interned) + deleted) + 5 <= 4 * int64_t(capacity)) return 0;
  // Doubles only when live strings fill more than half. With 1024 slots and 819 used, 600 live
  // strings lead to 2048 slots; 300 live ones keep 1024, and the rehash just clears the deleted
  // marks.
  return capacity < 2 * interned ? capacity * 2 : capacity;
}

// The string hash takes four bits per unit, so names that differ only in
// digits fill a small, structured part of the hash space and its low bits
// alone cluster them (a block of classes C1..Cn made probe sequences grow
// with n). The hash itself stays as it is; the table spreads it.
uint32_t ScriptCore::stringSlotStart(uint32_t hash, uint32_t mask) {
  // Each shift and odd multiplication can be undone, so different hashes stay different until the
  // mask is applied.
  hash ^= hash >> 16;
  hash *= 0x85EBCA6Bu;
  hash ^= hash >> 13;
  hash *= 0xC2B2AE35u;
  hash ^= hash >> 16;
  return hash & mask & 0x7FFFFFFF;
}

// Finds the slot of a matching string, or the slot where it should be entered. The table may be
// rehashed first, even for a plain lookup, so slot numbers from earlier calls no longer hold.
template <class Eq>
int32_t ScriptCore::findStringSlot(uint32_t hash, Eq eq) {
  if (int32_t n = stringTableRehashCapacity(stringTableCapacity_, internedStringCount_,
                                            deletedStringCount_))
    rehashStrings(n);
  uint32_t mask = uint32_t(stringTableCapacity_) - 1;
  uint32_t i = stringSlotStart(hash, mask);
  uint32_t step = 7;
  int32_t firstDeleted = -1;
  for (;;) {
    uintptr_t w = stringSlots_[i];
    // A deleted slot is reused only once an empty one proves that no match lies further along;
    // entering at the first deleted slot at once could store the same text twice.
    if (w == 0) return firstDeleted >= 0 ? firstDeleted : int32_t(i);
    if (w == 1) {
      if (firstDeleted < 0) firstDeleted = int32_t(i);
    } else if (stringHashes_[i] == hash && eq(reinterpret_cast<String*>(w))) {
      return int32_t(i);
    }
    // Steps grow by one: from slot 0 the path is 0, 7, 15, 24. On a power-of-two table it reaches
    // every slot in time, and the load limit leaves empty ones, so the loop ends.
    i = (i + step++) & mask;
  }
}

// Moves the live strings to new arrays and drops the deleted marks, so the interned count stays as
// it is. The stored hashes are reused and no string is read.
void ScriptCore::rehashStrings(int32_t capacity) {
  uintptr_t* old = stringSlots_;
  uint32_t* oldHashes = stringHashes_;
  int32_t oldCapacity = stringTableCapacity_;
  stringSlots_ = allocSlots(capacity);
  stringHashes_ = allocHashes(capacity);
  stringTableCapacity_ = capacity;
  deletedStringCount_ = 0;
  uint32_t mask = uint32_t(capacity) - 1;
  for (int32_t j = 0; j < oldCapacity; ++j) {
    String* s = slotString(old[j]);
    if (!s) continue;
    uint32_t hash = oldHashes[j];
    uint32_t i = stringSlotStart(hash, mask);
    uint32_t step = 7;
    while (stringSlots_[i]) i = (i + step++) & mask;
    stringSlots_[i] = reinterpret_cast<uintptr_t>(s);  // the table's reference moves
    stringHashes_[i] = hash;
  }
  freeSlots(old);
  systemFree(oldHashes);
}

// Stores a string in a slot that a search has just returned without a match. The table takes a
// reference of its own, and reusing a deleted slot lowers the deleted count so the load sum stays
// exact.
String* ScriptCore::enterString(int32_t slot, String* s, uint32_t hash) {
  uintptr_t old = stringSlots_[slot];
  if (old == 1) --deletedStringCount_;
  ++internedStringCount_;
  s->setInterned();
  rcIncrement(s);
  stringSlots_[slot] = reinterpret_cast<uintptr_t>(s);
  stringHashes_[slot] = hash;
  rcDecrement(slotString(old));
  return s;
}

// Scans the whole table by pointer, so it costs time in proportion to the capacity; -1 means the
// string is not in it.
int32_t ScriptCore::stringSlotOf(const String* s) const {
  for (int32_t i = 0; i < stringTableCapacity_; ++i)
    if (stringSlots_[i] == reinterpret_cast<uintptr_t>(s)) return i;
  return -1;
}

// The result may be another object with the same text, so callers must go on with the returned
// string. Null stays null, and an interned string is returned without a search.
String* ScriptCore::internString(String* s) {
  if (!s) return nullptr;
  if (s->isInterned()) return s;
  uint32_t h = s->hash();
  auto eq = [&](String* t) { return t->equals(s); };
  int32_t slot = findStringSlot(h, eq);
  if (String* found = slotString(stringSlots_[slot])) return found;
  if (s->isDependent()) {
    // Copying may allocate and so run a presweep: search again afterwards.
    s->pruneDependent();
    slot = findStringSlot(h, eq);
    if (String* found = slotString(stringSlots_[slot])) return found;
  }
  return enterString(slot, s, h);
}

String* ScriptCore::internLatin1Found(const uint8_t* chars, int32_t length, bool isStatic) {
  // Latin-1, UTF-16 and integer hashing must agree for equal text, since all makers share one
  // table; otherwise one text could be entered twice.
  uint32_t h = String::hashLatin1(chars, length);
  auto eq = [&](String* t) {
    return t->equalsLatin1(reinterpret_cast<const char*>(chars), length);
  };
  int32_t slot = findStringSlot(h, eq);
  if (String* found = slotString(stringSlots_[slot])) return found;
  String* s =
      isStatic ? String::createLatin1(this, reinterpret_cast<const char*>(chars), length, 0, true)
               : String::createDynamic(StringCore::collector_, chars, length, 0, false, 0);
  // Creating the string may have run a presweep or changed the table, so the first slot number
  // cannot be trusted.
  slot = findStringSlot(h, eq);
  if (String* found = slotString(stringSlots_[slot])) return found;
  return enterString(slot, s, h);
}

String* ScriptCore::internConstantString(const char* literal) {
  return internLatin1Found(reinterpret_cast<const uint8_t*>(literal),
                           int32_t(checkedStrlen(literal)), true);
}

// A negative length means the text ends at a NUL.
String* ScriptCore::internStringLatin1(const char* chars, int32_t length) {
  if (length < 0) length = int32_t(checkedStrlen(chars));
  return internLatin1Found(reinterpret_cast<const uint8_t*>(chars), length, false);
}

String* ScriptCore::internStringUTF16(const char16_t* units, int32_t length) {
  if (length < 0) length = checkedUtf16Length(units);
  uint32_t h = String::hashUTF16(units, length);
  auto eq = [&](String* t) { return t->equalsUTF16(units, length); };
  int32_t slot = findStringSlot(h, eq);
  if (String* found = slotString(stringSlots_[slot])) return found;
  String* s = String::createUTF16(this, units, length, -1, false, false);
  if (s->isInterned()) return s;  // a shared one-unit string
  // Searched again for the same reason as in the Latin-1 path: the string was created in between.
  slot = findStringSlot(h, eq);
  if (String* found = slotString(stringSlots_[slot])) return found;
  return enterString(slot, s, h);
}

String* ScriptCore::internStringUTF8(const char* bytes, int32_t length, bool strict) {
  // Text already in the table is found without making a string first (the
  // player interns its event and property names so at every event). ASCII
  // reads the same as Latin-1. One-unit texts take the general path, which
  // answers them from the shared one-unit strings.
  if (bytes) {
    const int32_t n = length < 0 ? int32_t(checkedStrlen(bytes)) : length;
    int32_t ascii = 0;
    while (ascii < n && uint8_t(bytes[ascii]) < 0x80) ++ascii;
    // Text with any byte of 0x80 or more needs decoding, so it takes the general path below.
    if (n >= 2 && ascii == n) {
      const int32_t slot = findStringSlot(String::hashLatin1(reinterpret_cast<const uint8_t*>(bytes), n),
                                          [&](String* t) { return t->equalsLatin1(bytes, n); });
      if (String* found = slotString(stringSlots_[slot])) return found;
    }
  }
  String* s = newStringUTF8(bytes, length, strict);
  // Null from the decoder is passed on and nothing is interned.
  return s ? internString(s) : nullptr;
}

// Interns the units from start up to, but not including, end; 2 to 5 of "abcdef" is "cde".
// Out-of-range ends are clamped first. The substring object is made only when the table does not
// hold the text yet.
String* ScriptCore::internSubstring(String* s, int32_t start, int32_t end) {
  if (start < 0) start = 0;
  if (end > s->length()) end = s->length();
  // Tested before the empty range, so an empty source string is interned itself.
  if (start == 0 && end == s->length()) return internString(s);
  if (start >= end) return emptyString_;
  int32_t n = end - start;
  uint32_t h;
  int32_t slot;
  if (s->is8Bit()) {
    const uint8_t* p = s->chars8() + start;
    h = String::hashLatin1(p, n);
    slot = findStringSlot(h, [&](String* t) {
      return t->equalsLatin1(reinterpret_cast<const char*>(s->chars8() + start), n);
    });
  } else {
    h = String::hashUTF16(s->chars16() + start, n);
    slot = findStringSlot(h, [&](String* t) { return t->equalsUTF16(s->chars16() + start, n); });
  }
  // The search reads characters that belong to s, so s must stay alive until it is done.
  stringKeepAlive(s);
  if (String* found = slotString(stringSlots_[slot])) return found;
  return internString(s->substring(this, start, end));
}

String* ScriptCore::intToInternedString(int32_t value) {
  IntegerTextBuffer buf;
  std::string_view text = intToText(buf, value, false);
  return internStringLatin1(text.data(), int32_t(text.size()));
}

// Values from 2147483648 up do not fit int32_t, so they go through double, which holds each
// uint32_t exactly.
String* ScriptCore::internUint32(uint32_t value) {
  if (value < 0x80000000u) return intToInternedString(int32_t(value));
  return internDouble(double(value));
}

String* ScriptCore::internDouble(double value) {
  NumberTextBuffer buf;
  std::string_view text = numberToText(buf, NumberTextMode::kShortest, 15, value, 0);
  return internStringLatin1(text.data(), int32_t(text.size()));
}

// Looks a number up without making a string; out is null when the table has none. The split at
// 2147483648 matches internUint32.
bool ScriptCore::findInternedUint32(uint32_t value, String*& out) {
  int32_t slot;
  if (value < 0x80000000u) {
    // Hashes the value directly and compares the entry's index value, so no text is built. This
    // relies on hashUInt agreeing with the hash of the decimal digits.
    slot = findStringSlot(String::hashUInt(value), [&](String* t) {
      uint32_t v;
      return t->getIndex(v) && v == value;
    });
  } else {
    NumberTextBuffer buf;
    std::string_view text = numberToText(buf, NumberTextMode::kShortest, 15, double(value), 0);
    slot = findStringSlot(
        String::hashLatin1(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size())),
        [&](String* t) { return t->equalsLatin1(text.data(), int32_t(text.size())); });
  }
  out = slotString(stringSlots_[slot]);
  return out != nullptr;
}

// Searches only and enters nothing, so null means the text is not interned. The first decoding
// pass counts the units, the second writes them.
String* ScriptCore::findInternedUTF8(const char* bytes, int32_t length) {
  if (length < 0) length = int32_t(checkedStrlen(bytes));
  auto* b = reinterpret_cast<const uint8_t*>(bytes);
  int32_t units = utf8ToUtf16(b, length, nullptr, 0, false);
  if (int64_t(units) + 1 >= 0x40000000LL) gcAbortTooLarge();
  auto search = [&](char16_t* buf) -> String* {
    utf8ToUtf16(b, length, buf, units, false);
    buf[units] = 0;
    int32_t slot = findStringSlot(String::hashUTF16(buf, units),
                                  [&](String* t) { return t->equalsUTF16(buf, units); });
    return slotString(stringSlots_[slot]);
  };
  size_t bytesNeeded = (size_t(units) + 1) * sizeof(char16_t);
  // 4000 bytes are 2000 units with the terminator, so up to 1999 units of text fit on the stack.
  if (bytesNeeded <= 4000) {
    char16_t buf[2000];
    return search(buf);
  }
  ScannedTempScope temp(StringCore::collector_, bytesNeeded);
  return search(static_cast<char16_t*>(temp.data()));
}

// --- namespaces ---------------------------------------------------------------

int32_t ScriptCore::apiVersionOf(int32_t index, int32_t series) {
  // An index outside the table gives 82, the value both series share at their top.
  if (index < 0 || index >= kApiVersionCount) return 82;
  return kApiVersions.rows[index][series ? 1 : 0];
}

// An empty URI gets the empty string as prefix, and any other URI an undefined one. The version
// index is translated for this core's series before it is stored.
Namespace* ScriptCore::newNamespace(String* uri, Namespace::Kind kind, int32_t versionIndex) {
  int32_t version = apiVersionOf(versionIndex, apiVersionSeries_);
  Atom prefix = uri->isEmpty() ? emptyString_->toAtom() : kUndefinedAtom;
  return Namespace::create(StringCore::collector_, prefix, uri, kind, version);
}

// Takes no version index: an ordinary namespace gets version 82, and the other kinds get 0.
Namespace* ScriptCore::newNamespaceForUri(String* uri, Namespace::Kind kind) {
  Atom prefix = uri->isEmpty() ? emptyString_->toAtom() : kUndefinedAtom;
  return Namespace::create(StringCore::collector_, prefix, uri, kind,
                           kind == Namespace::kNamespace ? 82 : 0);
}

// The key is the URI word together with the version. Words are compared, not text, so two URI
// strings with equal characters count as different keys.
int32_t ScriptCore::findNamespaceSlot(uintptr_t uriWord, int32_t apiVersion) {
  uint32_t mask = uint32_t(namespaceTableCapacity_) - 1;
  uint32_t i = uint32_t(uriWord >> 3) & mask & 0x7FFFFFFF;
  uint32_t step = 7;
  for (;;) {
    auto* ns = reinterpret_cast<Namespace*>(namespaceSlots_[i]);
    // An empty slot ends the search and is also where the key should be entered. This is only
    // right while no gap lies on a path, which presweep restores.
    if (!ns || (ns->uriWord() == uriWord && ns->apiVersion() == apiVersion)) return int32_t(i);
    i = (i + step++) & mask;
  }
}

void ScriptCore::rehashNamespaces(int32_t capacity) {
  uintptr_t* old = namespaceSlots_;
  int32_t oldCapacity = namespaceTableCapacity_;
  // The members switch to the new table before the loop, because findNamespaceSlot works on them.
  namespaceSlots_ = allocSlots(capacity);
  namespaceTableCapacity_ = capacity;
  for (int32_t j = 0; j < oldCapacity; ++j) {
    auto* ns = reinterpret_cast<Namespace*>(old[j]);
    if (!ns) continue;
    namespaceSlots_[findNamespaceSlot(ns->uriWord(), ns->apiVersion())] = old[j];
  }
  freeSlots(old);
}

// A namespace with a null prefix is returned as it is and never entered. For the rest the result
// may be an earlier object with the same key, so callers must use the returned one.
Namespace* ScriptCore::internNamespace(Namespace* ns) {
  if (atomIsNull(ns->prefix())) return ns;
  // Growing comes before the search, as it changes all slot numbers. With 128 slots, 102 entries
  // give 510 against 512 and stay; 103 give 515 and double the table.
  if (5 * int64_t(internedNamespaceCount_) >= 4 * int64_t(namespaceTableCapacity_))
    rehashNamespaces(namespaceTableCapacity_ * 2);
  int32_t slot = findNamespaceSlot(ns->uriWord(), ns->apiVersion());
  if (auto* found = reinterpret_cast<Namespace*>(namespaceSlots_[slot])) return found;
  ++internedNamespaceCount_;
  rcIncrement(ns);
  namespaceSlots_[slot] = reinterpret_cast<uintptr_t>(ns);
  return ns;
}

// An unmatched key leads to an empty slot, which reads as null; nothing is entered.
Namespace* ScriptCore::findNamespace(uintptr_t uriWord, int32_t apiVersion) {
  return reinterpret_cast<Namespace*>(namespaceSlots_[findNamespaceSlot(uriWord, apiVersion)]);
}

bool ScriptCore::isVersionedUri(String* uri) const {
  return uri && versionedUris_->contains(uri->toAtom());
}

void ScriptCore::addVersionedUri(String* uri) {
  // The key is the atom of the interned string. isVersionedUri looks up its argument as given and
  // does not intern it.
  versionedUris_->put(internString(uri)->toAtom(), kTrueAtom);
}

// The list ends with a null pointer.
void ScriptCore::addVersionedUris(const char* const* uris) {
  for (; *uris; ++uris) addVersionedUri(internConstantString(*uris));
}

// Gives the namespace with the same URI at another version. One whose URI word has any of its low
// three bits set, or whose URI is not registered, comes back unchanged. The table is searched
// first, so a new object is made only for a pair not seen yet.
Namespace* ScriptCore::versionedNamespace(Namespace* ns, int32_t versionIndex) {
  if ((ns->uriWord() & 7) != 0 || !isVersionedUri(ns->uri())) return ns;
  int32_t version = apiVersionOf(versionIndex, apiVersionSeries_);
  if (Namespace* found = findNamespace(ns->uriWord(), version)) return found;
  return internNamespace(newNamespace(ns->uri(), Namespace::kNamespace, versionIndex));
}

// A last unit within the marker range encodes a version index: the first marker value plus 3 gives
// index 3. The marker is then cut off and s replaced by the interned rest. On false, both
// arguments stay as they were.
bool ScriptCore::stripVersionMarker(String*& s, int32_t& versionIndex) {
  if (!s || s->isEmpty()) return false;
  uint32_t last = s->charCodeAt(s->length() - 1);
  if (last < kVersionMarkerFirst || last > kVersionMarkerLast) return false;
  versionIndex = int32_t(last - kVersionMarkerFirst);
  s = s->length() == 1 ? emptyString_ : internSubstring(s, 0, s->length() - 1);
  return true;
}

// --- free functions -------------------------------------------------------------

ScriptCore* currentScriptCore() {
  Collector* c = gcfloor::currentCollector();
  // Null when the thread has no current collector; a collector without an owner gives null as
  // well.
  if (!c) return nullptr;
  return static_cast<ScriptCore*>(c->owner());
}

// Reads seven bits per byte, lowest first, while a byte's top bit says that another follows. 0xAC
// 0x02 gives 0x2C plus 2 shifted by 7, which is 300. The pointer ends just behind the last byte
// used.
uint32_t readVarU32(const uint8_t*& p) {
  uint32_t v = p[0];
  if (!(v & 0x80)) {
    p += 1;
    return v;
  }
  v = (v & 0x7F) | (uint32_t(p[1]) << 7);
  // The second byte was shifted by 7, so its top bit now sits at 0x4000; the later tests follow
  // the same pattern.
  if (!(v & 0x4000)) {
    p += 2;
    return v;
  }
  v = (v & 0x3FFF) | (uint32_t(p[2]) << 14);
  if (!(v & 0x200000)) {
    p += 3;
    return v;
  }
  v = (v & 0x1FFFFF) | (uint32_t(p[3]) << 21);
  if (!(v & 0x10000000)) {
    p += 4;
    return v;
  }
  // Four bytes have given 28 bits, so only the low four bits of the fifth fit; its upper bits are
  // ignored and the number ends here.
  v = (v & 0x0FFFFFFF) | (uint32_t(p[4] & 0x0F) << 28);
  p += 5;
  return v;
}

}  // namespace tq
