/*
 * Builds domain environments, finds script environments through them, and manages their global
 * memory and the process-wide list of retired shared blocks. An environment holds a flat chain of
 * itself and its bases; script lookups try its own table first, then the chain. Later changes of
 * the global memory go through globalMemoryMoved, which sets the fields, rewrites the masked
 * copies and then calls the hook. A retired block gets a new generation number and is released
 * once the registered cores have all reported reaching it, or when its owner asks for its blocks.
 */
#include "vm/core/domains/domain_env.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <cstdlib>
#include <cstring>

#include "gc/fixed/fixed_malloc.h"
#include "gc/fixed/system_malloc.h"
#include "gc/lists/list_guard.h"
#include "vm/core/domains/shared_blocks.h"
#include "vm/core/names/multiname.h"

namespace tq {

namespace {

// Cookies of the guarded copies: one for pointers, one for the size, one for
// the guard record's own address.
uintptr_t pointerCookie() {
  // Two cookies fill the high and low halves, so this needs a 64-bit uintptr_t.
  return (uintptr_t(guardCookie(101)) << 32) | guardCookie(102);
}
uint32_t sizeCookie() { return guardCookie(103); }
uintptr_t recordCookie() {
  return (uintptr_t(guardCookie(104)) << 32) | guardCookie(105);
}

// Keys and values that are not script values are stored as marked plain
// pointers (tag 7), never with the object tag, which would be counted.
Atom plainPointerWord(const void* p) { return reinterpret_cast<Atom>(p) | kAtomDouble; }

}  // namespace

GlobalMemoryHooks& globalMemoryHooks() {
  static GlobalMemoryHooks hooks;
  return hooks;
}

std::atomic<uint64_t>& sharedGlobalMemoryGeneration() {
  static std::atomic<uint64_t> generation{0};
  return generation;
}

namespace {

// `generation` is the number a reader must have refreshed to before it stops holding this block
// back.
struct RetiredBlock {
  void* block;
  uint64_t generation;
  const void* owner;
  void (*release)(void*);
};
struct SharedBlocks {
  std::mutex lock;
  std::vector<std::pair<const void*, uint64_t>> readers;  // core, generation refreshed to
  std::vector<RetiredBlock> retired;

  // Takes out the blocks every reader has refreshed past (under the lock).
  std::vector<RetiredBlock> takeFreeable() {
    // With readers at 5 and 7, least is 5: a block of generation 5 is taken and one of 6 stays.
    // With no readers least stays at the maximum and everything is taken.
    uint64_t least = UINT64_MAX;
    for (const auto& r : readers) least = std::min(least, r.second);
    std::vector<RetiredBlock> out;
    for (size_t i = 0; i < retired.size();) {
      if (retired[i].generation <= least) {
        out.push_back(retired[i]);
        // The last entry fills the gap, so `i` stays put to test that entry next; the list's order
        // is not kept.
        retired[i] = retired.back();
        retired.pop_back();
      } else {
        ++i;
      }
    }
    return out;
  }
};
SharedBlocks& sharedBlocks() {
  static SharedBlocks* blocks = new SharedBlocks();  // used until the process ends
  return *blocks;
}
// Callers run this after dropping the lock, because a release callback that came back into these
// functions would otherwise block on the non-recursive mutex.
void release(const std::vector<RetiredBlock>& blocks) {
  for (const RetiredBlock& b : blocks) b.release(b.block);
}

}  // namespace

void registerSharedMemoryReader(const void* core) {
  SharedBlocks& s = sharedBlocks();
  std::lock_guard<std::mutex> g(s.lock);
  // A new reader starts at the current generation, so it does not hold back blocks retired
  // earlier.
  s.readers.emplace_back(core, sharedGlobalMemoryGeneration().load(std::memory_order_acquire));
}

void unregisterSharedMemoryReader(const void* core) {
  SharedBlocks& s = sharedBlocks();
  std::vector<RetiredBlock> freeable;
  {
    std::lock_guard<std::mutex> g(s.lock);
    for (size_t i = 0; i < s.readers.size(); ++i)
      if (s.readers[i].first == core) {
        s.readers.erase(s.readers.begin() + ptrdiff_t(i));
        break;
      }
    // The reader that left may have been the slowest one, so its going can free blocks.
    freeable = s.takeFreeable();
  }
  release(freeable);
}

void sharedMemoryRefreshed(const void* core, uint64_t generation) {
  SharedBlocks& s = sharedBlocks();
  std::vector<RetiredBlock> freeable;
  {
    std::lock_guard<std::mutex> g(s.lock);
    for (auto& r : s.readers)
      if (r.first == core) r.second = std::max(r.second, generation);
    if (s.retired.empty()) return;
    freeable = s.takeFreeable();
  }
  release(freeable);
}

void retireSharedBlock(void* block, const void* owner, void (*releaseBlock)(void*)) {
  // fetch_add answers the old value, hence the + 1: a counter at 4 becomes 5 and the block is
  // marked 5, which a reader still at 4 holds back. Nothing is released here, even with no
  // readers; a later refresh or unregister does that.
  const uint64_t g = sharedGlobalMemoryGeneration().fetch_add(1, std::memory_order_acq_rel) + 1;
  SharedBlocks& s = sharedBlocks();
  std::lock_guard<std::mutex> guard(s.lock);
  s.retired.push_back(RetiredBlock{block, g, owner, releaseBlock});
}

// Generations are not looked at here, so the caller must know that no core still uses this owner's
// blocks.
void releaseSharedBlocksOf(const void* owner) {
  SharedBlocks& s = sharedBlocks();
  std::vector<RetiredBlock> mine;
  {
    std::lock_guard<std::mutex> g(s.lock);
    for (size_t i = 0; i < s.retired.size();) {
      if (s.retired[i].owner == owner) {
        mine.push_back(s.retired[i]);
        s.retired[i] = s.retired.back();
        s.retired.pop_back();
      } else {
        ++i;
      }
    }
  }
  release(mine);
}

size_t sharedBlocksOf(const void* owner) {
  SharedBlocks& s = sharedBlocks();
  std::lock_guard<std::mutex> g(s.lock);
  size_t n = 0;
  for (const RetiredBlock& b : s.retired) n += b.owner == owner;
  return n;
}

DomainEnvHooks& domainEnvHooks() {
  static DomainEnvHooks hooks;
  return hooks;
}

void globalMemoryGuardAbort() {
  std::abort();
}

// Over a base whose chain has 2 entries, n is 3: the new environment in slot 0, the base in slot 1
// and the base's own base in slot 2.
DomainEnv* DomainEnv::create(Collector* c, Domain* domain, DomainEnv* base) {
  uint32_t n = base ? base->baseCount_ + 1 : 1;
  // The chain's slots lie directly behind the object, where basesArray() looks for them; they are
  // raw memory until constructed below.
  void* mem = c->allocExtra(sizeof(DomainEnv), size_t(n) * sizeof(GCMember<DomainEnv>), kGCTracedObjectFlags);
  DomainEnv* e = ::new (mem) DomainEnv(n);
  e->scriptEnvs_.set(c, e, AtomHashtableHolder::create(c, 2));
  e->domain_.set(c, e, domain);
  GCMember<DomainEnv>* b = e->basesArray();
  ::new (&b[0]) GCMember<DomainEnv>();
  b[0].set(c, e, e);
  for (uint32_t k = 1; k < n; ++k) {
    ::new (&b[k]) GCMember<DomainEnv>();
    b[k].set(c, e, base->bases(k - 1));
  }
  e->defaultMemory_ = static_cast<uint8_t*>(systemMallocRetry(kDefaultMemorySize, 0));
  std::memset(e->defaultMemory_, 0, kDefaultMemorySize);
  auto* g = static_cast<Guard*>(fixedAlloc(sizeof(Guard)));
  // Must be set before writeGuard(), which finds the record through it.
  e->memoryGuard_ = reinterpret_cast<uintptr_t>(g) ^ recordCookie();
  g->defaultMemory = reinterpret_cast<uintptr_t>(e->defaultMemory_) ^ pointerCookie();
  e->memoryBase_ = e->defaultMemory_;
  e->memorySize_ = kDefaultMemorySize;
  e->writeGuard();
  // Called last, so the listener gets an environment whose chain and memory are complete.
  if (auto created = domainEnvHooks().created.load(std::memory_order_acquire)) created(c, e);
  return e;
}

DomainEnv* DomainEnv::createOver(Collector* c, Domain* domain, DomainEnv* base, DomainEnv* own) {
  DomainEnv* e = create(c, domain, base);
  if (!own) return e;
  // Starts at 1 to leave the environment itself in place. For a chain of child, movie, library and
  // an `own` of the same library domain, only slot 2 is replaced.
  for (uint32_t k = 1; k < e->baseCount_; ++k) {
    Domain* d = e->bases(k)->domain();
    for (uint32_t j = 0; j < own->baseCount_; ++j)
      if (own->bases(j)->domain() == d) {
        e->basesArray()[k].set(c, e, own->bases(j));
        break;
      }
  }
  return e;
}

DomainEnv::~DomainEnv() {
  // No unsubscribe here: the providing object holds its environments weakly,
  // so a dead one drops out by itself, and in the sweep that finalizes this
  // environment the object (and its list) may have been finalized first.
  if (Guard* g = guard()) fixedFree(g);
  memoryGuard_ = 0;
  if (defaultMemory_) systemFree(defaultMemory_);
  // Only the default block is owned; storage that memoryBase_ borrowed from a provider is dropped,
  // not freed.
  defaultMemory_ = memoryBase_ = nullptr;
  memorySize_ = 0;
}

bool DomainEnv::gcTrace(Collector* c, size_t /*cursor*/) {
  scriptEnvs_.trace(c);
  domain_.trace(c);
  toplevel_.trace(c);
  memoryObject_.trace(c);
  for (uint32_t k = 0; k < baseCount_; ++k) basesArray()[k].trace(c);
  return false;
}

Toplevel* DomainEnv::findToplevel() const {
  for (uint32_t k = 0; k < baseCount_; ++k)
    if (Toplevel* t = bases(k)->toplevel()) return t;
  return nullptr;
}

MethodEnv* DomainEnv::lookupScriptEnvironment(MethodInfo* script, Domain* definedIn) {
  if (!script) return nullptr;
  AtomHashtable& own = scriptEnvs_->table();
  Atom key = plainPointerWord(script);
  Atom found = own.get(key);
  // A word up to 7 has no pointer bits and counts as no entry. A pointer 0x1000 is stored as
  // 0x1007 and masked back, so the pointers must be 8-byte aligned.
  if (found > 7) return reinterpret_cast<MethodEnv*>(found & ~Atom(7));
  for (uint32_t k = 1; k < baseCount_; ++k) {
    DomainEnv* b = bases(k);
    if (b->domain() != definedIn) continue;
    // The environment of the defining domain answers from its own table
    // only; the answer is remembered here.
    Atom there = b->scriptEnvs_->table().get(key);
    // A miss ends the search but is not remembered, so an environment registered there later is
    // still found.
    if (there <= 7) return nullptr;
    // From now on the own table answers first, so registering another environment in the base no
    // longer changes the answer here.
    own.put(key, there);
    return reinterpret_cast<MethodEnv*>(there & ~Atom(7));
  }
  return nullptr;
}

MethodEnv* DomainEnv::lookupScriptEnvironmentByMultiname(const Multiname& m,
                                                         MethodInfo** outScript) {
  Domain* where = nullptr;
  MethodInfo* s = lookupScriptInDomainByMultiname(domain(), m, nullptr, &where);
  // Written before the early return, so the caller can tell an ambiguous name from a missing one.
  if (outScript) *outScript = s;
  if (!s || s == ambiguousScript()) return nullptr;
  return lookupScriptEnvironment(s, where);
}

void DomainEnv::registerScriptEnvironment(MethodInfo* script, MethodEnv* env) {
  scriptEnvs_->table().put(plainPointerWord(script), plainPointerWord(env));
}

DomainEnv::Guard* DomainEnv::guard() const {
  // Zero is tested before unmasking, since zero XOR the cookie would look like a real address.
  return reinterpret_cast<Guard*>(memoryGuard_ ? memoryGuard_ ^ recordCookie() : 0);
}

// Must follow every change of memoryBase_ or memorySize_, or the next checkedMemory() ends the
// process.
void DomainEnv::writeGuard() {
  Guard* g = guard();
  uintptr_t pc = pointerCookie();
  g->memoryBase = reinterpret_cast<uintptr_t>(memoryBase_) ^ pc;
  g->memorySize = memorySize_ ^ sizeCookie();
  g->baseXorSize = reinterpret_cast<uintptr_t>(memoryBase_) ^ memorySize_ ^ pc;
}

bool DomainEnv::installGlobalMemory(RcObjectBase* byteArray) {
  GlobalMemoryHooks& hooks = globalMemoryHooks();
  RcObjectBase* previous = memoryObject_.get();
  if (byteArray) {
    if (byteArray == previous) return true;
    // The new object is subscribed before the old one is let go, so a failure leaves the previous
    // provider in place.
    if (!hooks.subscribe || !hooks.subscribe(byteArray, this)) return false;
    if (previous && hooks.unsubscribe) hooks.unsubscribe(previous, this);
    memoryObject_ = byteArray;
    return true;
  }
  if (previous && hooks.unsubscribe) hooks.unsubscribe(previous, this);
  memoryObject_ = nullptr;
  // Runs even without a previous object, so a base set directly through globalMemoryMoved is reset
  // too.
  globalMemoryMoved(defaultMemory_, kDefaultMemorySize);
  return true;
}

void DomainEnv::globalMemoryMoved(uint8_t* base, uint32_t size) {
  // The default pointer is checked first because the fallback below may install it.
  Guard* g = guard();
  if (!g || (g->defaultMemory ^ pointerCookie()) != reinterpret_cast<uintptr_t>(defaultMemory_))
    globalMemoryGuardAbort();
  if (!base || size < kDefaultMemorySize) {
    base = defaultMemory_;
    size = kDefaultMemorySize;
  }
  memoryBase_ = base;
  // Capped so the size fits a signed 32-bit integer: 0x80000000 becomes 0x7FFFFFFF.
  memorySize_ = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : size;
  writeGuard();
  if (auto changed = domainEnvHooks().memoryChanged.load(std::memory_order_acquire))
    changed(Collector::collectorOf(this), memorySize_);
}

void DomainEnv::refreshGlobalMemory() {
  RcObjectBase* obj = memoryObject_.get();
  if (obj && globalMemoryHooks().refresh) globalMemoryHooks().refresh(obj, this);
}

void DomainEnv::checkedMemory(uint8_t** base, uint32_t* size) const {
  Guard* g = guard();
  if (!g) globalMemoryGuardAbort();
  // The caller gets the unmasked copies, and only after both have matched the fields.
  auto* b = reinterpret_cast<uint8_t*>(g->memoryBase ^ pointerCookie());
  uint32_t n = g->memorySize ^ sizeCookie();
  if (b != memoryBase_ || n != memorySize_) globalMemoryGuardAbort();
  *base = b;
  *size = n;
}

}  // namespace tq
