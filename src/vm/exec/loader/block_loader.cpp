#include "vm/exec/loader/block_loader.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "gc/collector/collector.h"
#include "gc/fixed/fixed_malloc.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/pool/verify_error.h"

namespace tq {

namespace {

// Records and their order are process-wide data, not per-core objects.
struct MovieRecordRegistry {
  std::mutex mutex;
  std::vector<const pc::AotAbcInfo*> records;
};

MovieRecordRegistry& registry() {
  static MovieRecordRegistry r;
  return r;
}

// Roots one record's pool for one core. FixedMalloc memory and an exact
// root, so the record's list can name it without holding a collected
// pointer itself.
class PoolCell final : public ExactCollectorRoot {
 public:
  PoolCell(Collector* c, const pc::AotAbcInfo* record, ConstantPool* pool, bool natives, PoolCell* next)
      : ExactCollectorRoot(c), record_(record), pool_(pool), natives_(natives), next_(next) {}
  bool gcTrace(Collector* c, size_t /*cursor*/) override {
    c->markPointer(pool_);
    return false;
  }
  static PoolCell* create(Collector* c, const pc::AotAbcInfo* record, ConstantPool* pool, bool natives,
                          PoolCell* next) {
    FixedMalloc* fm = FixedMalloc::instance();
    void* p = fm->alloc(sizeof(PoolCell), kFixedZero);
    fm->setRootBlockHint(p, fm->blockSize(p));
    return new (p) PoolCell(c, record, pool, natives, next);
  }
  static void destroy(PoolCell* cell) {
    cell->~PoolCell();
    FixedMalloc* fm = FixedMalloc::instance();
    fm->clearRootBlockHint();
    fm->free(cell);
  }

  const pc::AotAbcInfo* record_;
  ConstantPool* pool_;
  bool natives_;  // read with native tables (a library loader's)
  PoolCell* next_;
};

// The instance traits of library classes that a core's precompiled code
// named (coerce, is, as of a class of another library), by record and class
// number, direct-mapped. An entry is filled only from a pool in the core's
// own list, whose types the reader set once and which lives until the
// core's teardown (a cell is never dropped earlier), so no entry ever goes
// stale and nothing invalidates one; the cache goes with the core's loader
// state. The traits are reachable through their pools anyway: the root's
// marking only keeps the rule that collected pointers live in roots.
class ClassTraitsCache final : public ExactCollectorRoot {
 public:
  static constexpr uint32_t kEntries = 64;
  explicit ClassTraitsCache(Collector* c) : ExactCollectorRoot(c) {}
  bool gcTrace(Collector* c, size_t /*cursor*/) override {
    for (const Entry& e : entries_)
      if (e.traits) c->markPointer(e.traits);
    return false;
  }
  static ClassTraitsCache* create(Collector* c) {
    FixedMalloc* fm = FixedMalloc::instance();
    void* p = fm->alloc(sizeof(ClassTraitsCache), kFixedZero);
    fm->setRootBlockHint(p, fm->blockSize(p));
    return new (p) ClassTraitsCache(c);
  }
  static void destroy(ClassTraitsCache* cache) {
    cache->~ClassTraitsCache();
    FixedMalloc* fm = FixedMalloc::instance();
    fm->clearRootBlockHint();
    fm->free(cache);
  }
  struct Entry {
    const pc::AotAbcInfo* record;
    uint32_t index;
    Traits* traits;
  };
  Entry& at(const pc::AotAbcInfo* record, uint32_t index) {
    uintptr_t h = (reinterpret_cast<uintptr_t>(record) >> 4) ^ (uintptr_t(index) * 0x9E3779B1u);
    return entries_[(h ^ (h >> 7)) % kEntries];
  }

 private:
  Entry entries_[kEntries] = {};
};

// The loader's per-core state: one cell per record the core read. At the
// core's teardown every record forgets this core.
//
// The cells also form the core's own lookup list, so that precompiled code
// finding "this core's pool of that record" (every string or name literal,
// class reference and interface call) takes no lock shared with the other
// cores' threads. A cell is prepended complete and published with a release
// store, and is freed only at the core's teardown, so a reader needs no lock.
class LibraryPools final : public ScriptCore::Extension {
 public:
  explicit LibraryPools(ScriptCore* core) : core_(core) {}
  ~LibraryPools() override {
    if (classTraits_) ClassTraitsCache::destroy(classTraits_);
    PoolCell* cell = cells_.exchange(nullptr, std::memory_order_acquire);
    while (cell) {
      PoolCell* next = cell->next_;
      cell->record_->pools.remove(core_->serial());
      PoolCell::destroy(cell);
      cell = next;
    }
  }
  PoolCell* add(const pc::AotAbcInfo* record, ConstantPool* pool, bool natives) {
    PoolCell* cell =
        PoolCell::create(core_->collector(), record, pool, natives, cells_.load(std::memory_order_relaxed));
    cells_.store(cell, std::memory_order_release);
    methodTotal_ += pool->methodCount();
    ++poolCount_;
    return cell;
  }
  ConstantPool* find(const pc::AotAbcInfo* record) const {
    for (PoolCell* cell = cells_.load(std::memory_order_acquire); cell; cell = cell->next_)
      if (cell->record_ == record) return cell->pool_;
    return nullptr;
  }
  uint64_t methodTotal() const { return methodTotal_; }
  uint64_t poolCount() const { return poolCount_; }
  // Made on the first lookup (by the core's own thread, as every lookup).
  ClassTraitsCache* classTraitsIfMade() const { return classTraits_; }
  ClassTraitsCache& classTraits() {
    if (!classTraits_) classTraits_ = ClassTraitsCache::create(core_->collector());
    return *classTraits_;
  }
  // Newest first.
  PoolCell* cells() const { return cells_.load(std::memory_order_acquire); }

 private:
  ScriptCore* core_;
  std::atomic<PoolCell*> cells_{nullptr};
  uint64_t methodTotal_ = 0;
  uint64_t poolCount_ = 0;
  ClassTraitsCache* classTraits_ = nullptr;
};

LibraryPools* poolsOf(ScriptCore* core) {
  auto* state = static_cast<LibraryPools*>(core->loaderState());
  if (!state) {
    state = new LibraryPools(core);
    core->setLoaderState(state);
  }
  return state;
}

std::string hexDigest(const uint8_t* bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 20; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

// The VM resolved a type of a record's pool: the record fills its link
// cells from it.
void recordTypeResolved(void* context, Traits* t) {
  auto* record = static_cast<const pc::AotAbcInfo*>(context);
  if (record && record->linkHook) record->linkHook(record, t);
}

ConstantPool* loadRecordBlock(TypeEnv* env, std::span<const uint8_t> bytes, ErrorRaiser* raiser,
                              const AbcLoadContext* context, int32_t apiVersion) {
  const pc::AotAbcInfo* record = context->record;
  ScriptCore* core = env->core();
  if (record->debugInfo) core->noteDebugInfoLoaded();
  if (auto* cell = static_cast<PoolCell*>(record->pools.find(core->serial()))) return cell->pool_;
  // Read first: a failed read raises here and leaves no entry behind.
  ConstantPool* pool = readBlock(env, bytes, raiser, context, apiVersion);
  // The execution manager sets each new method's execution policy.
  ExecutionManager* manager = executionManagerOf(core);
  for (MethodInfo* m : pool->methods) manager->registerMethod(m);
  // The resolved-type hook finds the record (and its link tables) here.
  pool->hookContext = const_cast<pc::AotAbcInfo*>(record);
  if (record->linkHook) setTraitsResolvedHook(&recordTypeResolved);
  // A library loader's context carries its counts (and tables); a movie's
  // stub or a dependent record's has none.
  bool natives = context->hasNatives() || context->methodCount || context->classCount || context->uris;
  PoolCell* cell = poolsOf(core)->add(record, pool, natives);
  record->pools.addIfAbsent(core->serial(), cell);
  return pool;
}

}  // namespace

void registerMovieRecord(const pc::AotAbcInfo* record) {
  MovieRecordRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (std::find(r.records.begin(), r.records.end(), record) == r.records.end())
    r.records.push_back(record);
}

void unregisterMovieRecord(const pc::AotAbcInfo* record) {
  MovieRecordRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::erase(r.records, record);
}

std::vector<const pc::AotAbcInfo*> movieRecords() {
  MovieRecordRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.records;
}

ConstantPool* loadAbcBlock(TypeEnv* env, std::span<const uint8_t> bytes, ErrorRaiser* raiser,
                           const AbcLoadContext* context, int32_t apiVersion) {
  using namespace error_ids;
  if (bytes.size() < 4) raiser->raise(ErrorClass::VerifyError, kCorrupt);
  uint32_t version = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
                     (uint32_t(bytes[3]) << 24);
  uint32_t major = version >> 16, minor = version & 0xFFFF;
  if (version != 0 && !isSupportedVersion(version))
    raiser->raise(ErrorClass::VerifyError, kNotAbc, {std::to_string(major), std::to_string(minor)});
  if (env->core()->isVerboseFor(kVerboseParse))
    env->print("major=" + std::to_string(major) + " minor=" + std::to_string(minor) + "\n");

  if (context) {
    if (context->record) return loadRecordBlock(env, bytes, raiser, context, apiVersion);
    return readBlock(env, bytes, raiser, context, apiVersion);
  }
  if (version != 0 || bytes.size() != kStubLength) raiser->raise(ErrorClass::VerifyError, kCorrupt);

  const uint8_t* digest = bytes.data() + 4;
  for (const pc::AotAbcInfo* record : movieRecords()) {
    if (!std::equal(digest, digest + 20, record->digest.bytes)) continue;
    AbcLoadContext stubContext = AbcLoadContext::forRecord(*record, /*withNatives=*/false);
    ConstantPool* pool = loadRecordBlock(env, {record->block, size_t(record->blockLength)}, raiser, &stubContext,
                                         apiVersion);
    // A debugger attached now reads the record's body lines with the block
    // (it reads each pool once, so a movie loaded again is no news).
    if (record->debugInfo && env->core()->hasDebugger())
      env->core()->debuggerBlockLoaded(pool, record->block, size_t(record->blockLength), nullptr);
    return pool;
  }
  env->print("script block stub names no precompiled library: digest " + hexDigest(digest) + "\n");
  raiser->raise(ErrorClass::VerifyError, kCorrupt);
}

ConstantPool* readAndAnnounceBlock(TypeEnv* env, std::span<const uint8_t> bytes, ErrorRaiser* raiser,
                                   const AbcLoadContext* context, int32_t apiVersion, void* cookie) {
  ScriptCore* core = env->core();
  // A record's pool the core read before (also through a stub) is no news:
  // only a new pool is announced. A block without a record is always read.
  auto poolCount = [&] {
    auto* state = static_cast<const LibraryPools*>(core->loaderState());
    return state ? state->poolCount() : 0;
  };
  uint64_t before = poolCount();
  ConstantPool* pool = loadAbcBlock(env, bytes, raiser, context, apiVersion);
  bool read = poolCount() != before || (context && !context->record);
  if (read && core->hasDebugger()) core->debuggerBlockLoaded(pool, bytes.data(), bytes.size(), cookie);
  return pool;
}

ConstantPool* readAndAnnounceLibrary(TypeEnv* env, std::span<const uint8_t> bytes, ErrorRaiser* raiser,
                                     const AbcLoadContext* context, int32_t apiVersion) {
  return readAndAnnounceBlock(env, bytes, raiser, context, apiVersion, nullptr);
}

std::vector<const pc::AotAbcInfo*> loadedRecordsWithoutNatives(ScriptCore* core) {
  std::vector<const pc::AotAbcInfo*> records;
  auto* state = static_cast<const LibraryPools*>(core->loaderState());
  for (PoolCell* cell = state ? state->cells() : nullptr; cell; cell = cell->next_)
    if (!cell->natives_) records.push_back(cell->record_);
  std::reverse(records.begin(), records.end());
  return records;
}

ConstantPool* libraryPool(ScriptCore* core, const pc::AotAbcInfo& record) {
  // The core's own list holds exactly the cells the record lists under this
  // core's serial (both are added together after a successful read and
  // dropped together at teardown); reading it leaves the record's lock to
  // loading and teardown.
  auto* state = static_cast<const LibraryPools*>(core->loaderState());
  return state ? state->find(&record) : nullptr;
}

namespace {

// The cache's miss: the record's pool in the core's list, the entry filled.
[[gnu::noinline]] Traits* fillInstanceTraits(LibraryPools* state, const pc::AotAbcInfo& record, uint32_t index) {
  if (!state) return nullptr;
  ClassTraitsCache::Entry& e = state->classTraits().at(&record, index);
  ConstantPool* pool = state->find(&record);
  if (!pool || index >= pool->instanceTraits.size()) return nullptr;
  Traits* t = pool->instanceTraits[index];
  if (t) e = {&record, index, t};
  return t;
}

}  // namespace

Traits* libraryInstanceTraits(ScriptCore* core, const pc::AotAbcInfo& record, uint32_t index) {
  auto* state = static_cast<LibraryPools*>(core->loaderState());
  if (ClassTraitsCache* cache = state ? state->classTraitsIfMade() : nullptr) [[likely]] {
    const ClassTraitsCache::Entry& e = cache->at(&record, index);
    if (e.record == &record && e.index == index && e.traits) [[likely]]
      return e.traits;
  }
  return fillInstanceTraits(state, record, index);
}

uint64_t loadedMethodTotal(ScriptCore* core) {
  auto* state = static_cast<LibraryPools*>(core->loaderState());
  return state ? state->methodTotal() : 0;
}

}  // namespace tq
