/*
 * Records what a running script does as a sequence of binary records in one reserved buffer:
 * stacks at timed intervals, objects allocated, objects freed. A timer thread does no more than
 * raise the core's request word; the record itself is written when the core reaches a sampling
 * point and calls sampleDueSlow. The allocation, construction and free calls add or amend object
 * records, and two address tables link a live object to its id and to its record. Before each
 * sweep the collector calls presweep, which keeps the type objects that records name and clears
 * the addresses of dying objects. attachToCore has to run before startSampling, because it
 * supplies the word the timer writes to. readSample walks the records in the order they were
 * written.
 */
#include "vm/exec/debug/sampler.h"

#include <sys/mman.h>

#include <chrono>
#include <cstring>

#include "gc/collector/zct.h"
#include "platform/time/clock.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"

namespace tq {

namespace {
// Turns MAP_FAILED into null, because startSampling tests for null when it decides to try a
// smaller size.
void* mmapReserve(size_t bytes) {
  // Reserved, not populated: pages are committed as samples are written.
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
void mmapRelease(void* p, size_t bytes) { ::munmap(p, bytes); }

constexpr size_t kHeaderBytes = 16;
constexpr size_t kFrameBytes = 32;

// These four copy through memcpy, so neither alignment nor aliasing rules matter. Values are in
// the machine's own byte order, which suits a buffer read back in the same process.
void put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint64_t get64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

SampleBufferAllocator mmapSampleBufferAllocator() { return SampleBufferAllocator{mmapReserve, mmapRelease}; }

// Fills out with up to capacity frames and returns how many were written. Methods and labels come
// from the core's frame walk; lines and source files come from a parallel walk along the
// debugger's entries.
int32_t CallStackSampleSource::captureStack(SampleFrame* out, int32_t capacity) {
  std::vector<MethodInfo*> methods(static_cast<size_t>(capacity));
  std::vector<String*> labels(static_cast<size_t>(capacity));
  int32_t n = collectStackFrames(core_, methods.data(), labels.data(), capacity);
  // The walk's count may exceed the capacity, while the arrays hold no more than capacity entries.
  int32_t kept = n > capacity ? capacity : n;
  // The debugger's entries stand for the same calls, innermost first; a
  // call without one (a native's) is passed over.
  const auto* entry = static_cast<const CallStackEntry*>(core_->debugCallStack());
  for (int32_t i = 0; i < kept; ++i) {
    out[i] = SampleFrame{};
    if (String* label = labels[static_cast<size_t>(i)]) {
      // A named native frame: its name as 1 + its index among the
      // sampler's names (no collected pointer in the buffer).
      out[i].methodOrOne = 1;
      out[i].line = 0;
      if (names_) {
        const int32_t name = names_->registerPseudoFrameName(utf8Text(label).c_str());
        // Names are stored as index plus one so that zero can mean no name: index 4 is written as
        // 5.
        if (name >= 0) out[i].nameOrScope = uint64_t(name) + 1;
      }
      continue;
    }
    MethodInfo* m = methods[static_cast<size_t>(i)];
    out[i].methodOrOne = reinterpret_cast<uintptr_t>(m);
    const CallStackEntry* at = entry;
    // The search looks only a few entries ahead. If it finds no match, entry stays where it was,
    // so one call without an entry does not lose the place for the frames after it.
    for (int steps = 0; at && (at->named() || at->method() != m) && steps < 4; ++steps) at = at->previous();
    if (!at || at->method() != m) continue;
    entry = at->previous();
    out[i].line = at->line() > 0 ? at->line() : 0;
    if (names_ && at->sourceFile()) {
      const int32_t name = names_->registerPseudoFrameName(utf8Text(at->sourceFile()).c_str());
      if (name >= 0) out[i].file = uint64_t(name) + 1;
    }
  }
  return kept;
}

// Decodes frame i from the layout writeHeader uses; the four bytes at offset 12 are padding. There
// is no range check, so i must be below depth.
SampleFrame SampleRecord::frame(uint32_t i) const {
  const uint8_t* p = frames + i * kFrameBytes;
  SampleFrame f;
  f.methodOrOne = get64(p);
  f.line = static_cast<int32_t>(get32(p + 8));
  f.nameOrScope = get64(p + 16);
  f.file = get64(p + 24);
  return f;
}

// A null clock selects the monotonic microsecond clock, as now() shows. The scratch frames are
// allocated once here and shared by neededBytes and writeHeader, so each capture overwrites the
// one before.
ScriptSampler::ScriptSampler(SamplerStackSource* stack, SampleBufferAllocator allocator, uint64_t (*clock)())
    : stack_(stack), allocator_(allocator), clock_(clock), scratch_(kMaxDepth) {
  for (const char* n : {"[qpv]", "[update-screen]", "[render]", "[pre-render]", "[script2]", "[abc-decode]",
                        "[parse-query-string]", "[mouseEvent]", "[enter-frame]", "[tincan]", "[io]",
                        "[focusEvent]", "[keyboardEvent]", "[textEvent]", "[openEvent]", "[progressEvent]",
                        "[stageEvent]", "[fullScreenEvent]", "[fullScreenInteractiveAcceptedEvent]",
                        "[enterFrameEvent]", "[activateEvent]", "[all-complete]", "[builtins]",
                        "[playerglobal.abc]", "[execute-queued]", "[connectEvent]", "[io]"})
    registerPseudoFrameName(n);
}

namespace {
// The collector's presweep as the sampler's.
class SamplerSweepCallback final : public CollectorCallback {
 public:
  SamplerSweepCallback(Collector* c, ScriptSampler* s) : CollectorCallback(c), sampler_(s) {}
  void presweep() override { sampler_->presweep(); }

 private:
  ScriptSampler* sampler_;
};

// Drops the three low bits, which are zero in 8-byte aligned addresses, and masks to the table
// size, so capacity must be a power of two. With 16 slots, address 0x1008 gives 0x201 and lands in
// slot 1.
size_t homeSlot(uintptr_t a, size_t capacity) { return ((a << 29) ^ (a >> 3)) & (capacity - 1); }
}  // namespace

// --- the address tables ---------------------------------------------------------------

void SamplerAddressTable::reset(size_t capacity) {
  slots_.assign(capacity, Slot{});
  live_ = used_ = 0;
}

// Returns the key's slot, or the capacity when it is absent. Key 0 marks an empty slot and ends
// the search; key 1 marks a deleted slot and does not, since the key may have been placed beyond
// it. The growing step visits each slot once when the capacity is a power of two.
size_t SamplerAddressTable::find(uintptr_t key) const {
  size_t cap = slots_.size();
  size_t i = homeSlot(key, cap);
  for (size_t step = 1; step <= cap; ++step) {
    if (slots_[i].key == key) return i;
    if (slots_[i].key == 0) return cap;
    i = (i + step) & (cap - 1);
  }
  return cap;
}

bool SamplerAddressTable::get(uintptr_t key, uint64_t* value) const {
  // 0 and 1 are slot markers and can never be stored keys.
  if (key <= 1) return false;
  size_t i = find(key);
  if (i == slots_.size()) return false;
  *value = slots_[i].value;
  return true;
}

void SamplerAddressTable::put(uintptr_t key, uint64_t value) {
  if (key <= 1) return;
  size_t i = find(key);
  if (i != slots_.size()) {
    slots_[i].value = value;
    return;
  }
  // used_ counts deleted slots as well as live ones, because both lengthen searches. At three
  // quarters full the table doubles if live entries need the room, otherwise it is rebuilt at the
  // same size just to drop deleted slots. With 4 slots and 2 live entries, a third makes it 8.
  if ((used_ + 1) * 4 >= slots_.size() * 3) rebuild(live_ * 2 + 2 > slots_.size() ? slots_.size() * 2 : slots_.size());
  size_t cap = slots_.size();
  size_t at = homeSlot(key, cap);
  for (size_t step = 1;; ++step) {
    if (slots_[at].key <= 1) break;  // the first deleted or empty slot
    at = (at + step) & (cap - 1);
  }
  // Reusing a deleted slot leaves used_ alone, as that slot was already counted.
  if (slots_[at].key == 0) ++used_;
  slots_[at] = Slot{value, key};
  ++live_;
}

bool SamplerAddressTable::remove(uintptr_t key) {
  if (key <= 1) return false;
  size_t i = find(key);
  if (i == slots_.size()) return false;
  // Marks the slot deleted rather than empty, so that searches for keys placed past it still get
  // through.
  slots_[i] = Slot{0, 1};
  --live_;
  // Halves the table when under a fifth is live. This moves entries, so no slot index or walk over
  // the table may be carried across a remove.
  if (slots_.size() > 16 && live_ * 5 < slots_.size()) rebuild(slots_.size() / 2);
  return true;
}

// Reinserts only real keys, which also clears the deleted marks. Callers choose a capacity roomy
// enough that these puts do not trigger another rebuild.
void SamplerAddressTable::rebuild(size_t capacity) {
  std::vector<Slot> old;
  old.swap(slots_);
  reset(capacity);
  for (const Slot& s : old)
    if (s.key > 1) put(s.key, s.value);
}

// --- the sampler --------------------------------------------------------------------

ScriptSampler::~ScriptSampler() {
  // The timer thread uses this object and the core's request word, so it is joined before anything
  // else goes. The hooks are cleared only if they still point here, since another sampler may have
  // taken them.
  stopTimer();
  if (observed_ && observed_->sampler() == this) observed_->setSampler(nullptr);
  if (core_ && core_->samplePointHook() == this) core_->setSamplePointHook(nullptr);
  if (buffer_) allocator_.release(buffer_, bufferBytes_);
}

uint64_t ScriptSampler::now() const { return clock_ ? clock_() : monotonicMicroseconds(); }

namespace {

// The core's own sampler, when it has this kind (telemetry's sampler may
// hold the sampling points instead).
ScriptSampler* scriptSamplerOfCore(ScriptCore* core) {
  // The cast to CallStackCore is unchecked, so these hooks may only be called with cores of that
  // kind. A hook of another sampler type gives null.
  return dynamic_cast<ScriptSampler*>(static_cast<CallStackCore*>(core)->samplePointHook());
}

bool coreWantsDeepSizes(ScriptCore* core) {
  const ScriptSampler* s = scriptSamplerOfCore(core);
  return s && s->deepSizes();
}

void coreObjectConstructed(ScriptCore* core, void* object) {
  if (ScriptSampler* s = scriptSamplerOfCore(core)) s->objectConstructed(object);
}

// A named native frame's label, interned, for a core that has a sampler
// (null without one: no entry is pushed then); the naming is a sampling
// point.
String* coreSamplerPseudoFrameName(ScriptCore* core, const char* label) {
  if (!core || !label || !static_cast<CallStackCore*>(core)->samplePointHook()) return nullptr;
  core->sampleCheck();
  return core->internStringLatin1(label);
}

}  // namespace

void ScriptSampler::attachToCore(CallStackCore* core) {
  // The object model asks the core's sampler through these (once a
  // process; they look the sampler up per core).
  diagnosticsHooks().deepSizes.store(coreWantsDeepSizes, std::memory_order_release);
  diagnosticsHooks().objectConstructed.store(coreObjectConstructed, std::memory_order_release);
  // Named native frames ("Array", "XML", "[newclass]") for this core's
  // stacks; telemetry may have installed its own of the same meaning.
  String* (*none)(ScriptCore*, const char*) = nullptr;
  diagnosticsHooks().pseudoFrameName.compare_exchange_strong(none, coreSamplerPseudoFrameName,
                                                             std::memory_order_acq_rel);
  core_ = core;
  // A stack source passed to the constructor wins; otherwise one reading this core is created and
  // owned here.
  if (!stack_) {
    ownStack_ = std::make_unique<CallStackSampleSource>(core, this);
    stack_ = ownStack_.get();
  }
  due_ = core->sampleRequestWord();
  core->setSamplePointHook(this);
  Collector* c = core->callStackCollector();
  // A collector that already has a sampler keeps it. observed_ then stays unset and no sweep
  // callback is installed by this call.
  if (c && !c->sampler()) {
    c->setSampler(this);
    observed_ = c;
    sweepCallback_ = std::make_unique<SamplerSweepCallback>(c, this);
  }
}

// Also resumes after a pause: the buffer and write position are kept, and new records follow the
// old ones.
void ScriptSampler::startSampling() {
  if (!enabled_ || samplingNow_) return;
  if (!buffer_) {
    // Halves the request until a reservation succeeds or the minimum is passed.
    for (size_t bytes = kBufferBytes; bytes >= kMinBufferBytes; bytes /= 2) {
      if (void* p = allocator_.reserve(bytes)) {
        buffer_ = static_cast<uint8_t*>(p);
        bufferBytes_ = bytes;
        break;
      }
    }
    if (!buffer_) {
      enabled_ = false;  // not even 1 MB: sampling stays off
      return;
    }
    write_ = buffer_;
  }
  samplingNow_ = true;
  // Starting the interval here keeps time spent paused from being filled in as samples.
  lastSample_ = now();
  startTimer();
}

void ScriptSampler::pauseSampling() { samplingNow_ = false; }

// Gives the buffer back, so frame pointers from readSample are invalid afterwards. The object ids
// are kept.
void ScriptSampler::stopSampling() {
  if (!enabled_) return;
  stopTimer();
  if (buffer_) allocator_.release(buffer_, bufferBytes_);
  buffer_ = write_ = nullptr;
  bufferBytes_ = 0;
  typeWords_.clear();
  samplingNow_ = false;
  sampleCount_ = 0;
  lastSample_ = 0;
  lastNewObject_ = SIZE_MAX;
  positions_.reset(4);
  ++generation_;
}

// Empties the buffer but keeps it reserved. Everything holding an offset into it must be reset
// too: typeWords_, lastNewObject_ and positions_.
void ScriptSampler::clearSamples() {
  write_ = buffer_;
  typeWords_.clear();
  lastNewObject_ = SIZE_MAX;
  positions_.reset(4);
  sampleCount_ = 0;
  lastSample_ = 0;
  ++generation_;
}

void ScriptSampler::startTimer() {
  // The exchange lets only one caller start the thread; while it runs, further calls do nothing.
  if (!timerTicks_ || timerRunning_.exchange(true)) return;
  timer_ = std::thread([this] {
    while (timerRunning_.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::microseconds(1000));
      // Relaxed order is enough because the word is a bare request and publishes no other data.
      due_->store(1, std::memory_order_relaxed);
    }
  });
}

void ScriptSampler::stopTimer() {
  if (!timerRunning_.exchange(false)) return;
  if (timer_.joinable()) timer_.join();
}

bool ScriptSampler::hasSpace(size_t bytes) const {
  return buffer_ && static_cast<size_t>(buffer_ + bufferBytes_ - write_) >= bytes;
}

void ScriptSampler::stopWhenFull() {
  stopTimer();
  samplingNow_ = false;  // full: later samples are dropped
}

// Captures the stack to learn its depth, and writeHeader captures it again. The answer therefore
// holds only if the stack does not change between the two calls.
size_t ScriptSampler::neededBytes() {
  // 80 bytes for the record besides its frames, 32 per frame.
  int32_t depth = stack_ ? stack_->captureStack(scratch_.data(), kMaxDepth) : 0;
  return 80 + kFrameBytes * static_cast<size_t>(depth);
}

void ScriptSampler::writeStackSample(uint64_t time) {
  write_ = writeHeader(write_, SampleRecord::kStack, time);
  ++sampleCount_;
}

// Writes the time, type, depth and frames at p and returns the position after them, leaving write_
// to the caller. Two frames take 16 + 64 = 80 bytes.
uint8_t* ScriptSampler::writeHeader(uint8_t* p, uint32_t type, uint64_t time) {
  int32_t depth = stack_ ? stack_->captureStack(scratch_.data(), kMaxDepth) : 0;
  size_t bytes = kHeaderBytes + kFrameBytes * static_cast<size_t>(depth);
  put64(p, time);
  put32(p + 8, type);
  put32(p + 12, static_cast<uint32_t>(depth));
  for (int32_t i = 0; i < depth; ++i) {
    uint8_t* f = p + kHeaderBytes + kFrameBytes * static_cast<size_t>(i);
    const SampleFrame& s = scratch_[static_cast<size_t>(i)];
    put64(f, s.methodOrOne);
    put32(f + 8, static_cast<uint32_t>(s.line));
    put32(f + 12, 0);
    put64(f + 16, s.nameOrScope);
    put64(f + 24, s.file);
  }
  return p + ((bytes + 7) & ~size_t{7});
}

// Appends a new-object record: the header and frames, then 32 bytes of id, address, type word and
// size. Returns the id, or 0 when nothing was recorded.
uint64_t ScriptSampler::recordAllocationSample(const void* object, size_t size, bool forced) {
  if (!enabled_ || !samplingNow_ || !(forced || sampleInternal_) || !object) return 0;
  if (!hasSpace(neededBytes())) {
    stopWhenFull();
    return 0;
  }
  // Remembered as an offset before write_ moves, so that recordAllocationInfo can find this record
  // and add the type.
  lastNewObject_ = bytesWritten();
  uint8_t* p = writeHeader(write_, SampleRecord::kNewObject, now());
  uint64_t id = nextId_++;
  auto addr = reinterpret_cast<uintptr_t>(object);
  ids_.put(addr, id);
  put64(p, id);
  put64(p + 8, addr);
  put64(p + 16, 3);  // no type known yet
  put64(p + 24, size);
  // The table holds the offset of the record's address word; the type word is 8 bytes further on
  // and the size 16.
  positions_.put(addr, static_cast<uint64_t>(p + 8 - buffer_));
  write_ = p + 32;
  ++sampleCount_;
  return id;
}

void ScriptSampler::recordDeallocationSample(const void* object, size_t size) {
  auto addr = reinterpret_cast<uintptr_t>(object);
  uint64_t id = 0;
  // Only objects that were sampled when allocated have an id, so the rest leave no deletion
  // record.
  if (ids_.get(addr, &id)) {
    // Also while paused: the buffer and its new-object records stay.
    if (hasSpace(80)) {
      uint8_t* p = write_;
      put64(p, now());
      put32(p + 8, SampleRecord::kDeletedObject);
      put32(p + 12, 0);
      put64(p + 16, id);
      put64(p + 24, size);
      write_ = p + 32;
      ++sampleCount_;
    }
  }
  uint64_t at = 0;
  if (buffer_ && positions_.get(addr, &at)) {
    put64(buffer_ + at, 0);  // the record no longer names the object
    positions_.remove(addr);
  }
  // The address may be given to a new object, which must not inherit this id.
  ids_.remove(addr);
}

// Adds the type to the newest new-object record by rewriting it in place. Without internal
// sampling there is no such record yet, so one is forced with size 0, which objectConstructed can
// fill in later.
uint64_t ScriptSampler::recordAllocationInfo(const void* object, uint64_t typeWord) {
  if (!samplingNow_) return 0;
  if (!sampleInternal_ && !recordAllocationSample(object, 0, true)) return 0;
  if (lastNewObject_ == SIZE_MAX || lastNewObject_ >= bytesWritten()) return 0;
  uint8_t* rec = buffer_ + lastNewObject_;
  uint32_t depth = get32(rec + 12);
  uint8_t* tail = rec + kHeaderBytes + kFrameBytes * depth;
  uint64_t id = get64(tail);
  if (get64(tail + 8) != reinterpret_cast<uintptr_t>(object)) return 0;  // not this object's sample
  uint64_t size = get64(tail + 24);
  // The stack is the same, so the rewritten record keeps its length.
  uint8_t* saved = write_;
  uint8_t* p = writeHeader(rec, SampleRecord::kNewObjectTyped, now());
  write_ = saved;
  if (p != tail) return 0;
  put64(tail, id);
  put64(tail + 8, reinterpret_cast<uintptr_t>(object));
  put64(tail + 16, typeWord);
  put64(tail + 24, size);
  // A word above 7 with its three low bits clear is taken as a pointer to a type object; its
  // offset is noted so that presweep keeps that object alive.
  if (typeWord > 7 && (typeWord & 7) == 0) typeWords_.push_back(static_cast<size_t>(tail + 16 - buffer_));
  positions_.put(reinterpret_cast<uintptr_t>(object), static_cast<uint64_t>(tail + 8 - buffer_));
  return id;
}

size_t ScriptSampler::measureSize(const RcObjectBase* object) const {
  if (!object) return 0;
  // A count rather than a flag, so that it stays above zero until the outermost of any nested
  // measurements ends.
  ++measuring_;
  struct Done {
    int32_t& n;
    ~Done() { --n; }
  } done{measuring_};
  return object->bytesUsed();
}

void ScriptSampler::objectConstructed(const void* object) {
  uint64_t at = 0;
  if (!buffer_ || !object || !positions_.get(reinterpret_cast<uintptr_t>(object), &at)) return;
  // Confirms that the record is within the written part and still names this object before its
  // size is touched.
  if (at + 24 > bytesWritten() || get64(buffer_ + at) != reinterpret_cast<uintptr_t>(object)) return;
  uint8_t* size = buffer_ + at + 16;
  // Only a size of 0 is filled in; one recorded at allocation stands.
  if (get64(size) == 0) put64(size, measureSize(static_cast<const RcObjectBase*>(object)));
}

void ScriptSampler::presweep() {
  if (!buffer_) return;
  // The type objects named by typed records survive the sweep: the records
  // keep them.
  if (observed_ && !typeWords_.empty()) {
    for (size_t at : typeWords_) {
      if (at + 8 > bytesWritten()) continue;
      auto* type = reinterpret_cast<void*>(static_cast<uintptr_t>(get64(buffer_ + at)));
      if (!Collector::isMarked(type)) observed_->markPointer(type);
    }
    // Done before the dead are gathered, so that objects reached only through a kept type are
    // already marked and keep their addresses.
    observed_->drainMarkStack();
    if (observed_->markStackOverflow()) stopWhenFull();
  }
  // Gather first: clearing shrinks the table under the walk.
  std::vector<std::pair<uintptr_t, uint64_t>> dead;
  positions_.forEach([&](uintptr_t addr, uint64_t at) {
    if (!Collector::isMarked(reinterpret_cast<void*>(addr))) dead.emplace_back(addr, at);
  });
  for (auto& [addr, at] : dead) {
    put64(buffer_ + at, 0);
    positions_.remove(addr);
  }
}

void ScriptSampler::objectAllocated(void* object, size_t size) {
  // The allocation path is a sampling point too.
  if (core_) core_->sampleCheck();
  if (sampleInternal_) recordAllocationSample(object, size, false);
}

void ScriptSampler::objectFreed(void* object, size_t size) { recordDeallocationSample(object, size); }

void ScriptSampler::sampleDueSlow() {
  if (!samplingNow_) {
    // Paused: the timer runs on, but the points must not keep taking the
    // slow path.
    due_->store(0, std::memory_order_relaxed);
    return;
  }
  // Probes with room for a single frame, since all that matters here is whether any script is
  // running.
  uint64_t t = now();
  SampleFrame probe[1];
  bool hasStack = stack_ && stack_->captureStack(probe, 1) > 0;
  if (hasStack) {
    uint64_t elapsed = lastSample_ && t > lastSample_ ? t - lastSample_ : 0;
    // Missed time is filled with repeats of the current stack, one per whole millisecond: 3500
    // microseconds since the last sample gives three records, stamped t - 2000, t - 1000 and t.
    uint64_t n = elapsed < 2000 ? 1 : elapsed / 1000;
    for (uint64_t i = 0; i < n; ++i) {
      if (!hasSpace(neededBytes())) {
        stopWhenFull();
        break;
      }
      writeStackSample(t - (n - 1 - i) * 1000);
    }
  }
  due_->store(0, std::memory_order_relaxed);
  // Carries the odd part of a millisecond forward: from 10000, a point at 13500 sets 13000, so the
  // extra 500 count next time. This happens without a stack too, so idle time is not charged to
  // the next script that runs.
  if (lastSample_ && t > lastSample_) {
    lastSample_ = t - ((t - lastSample_) % 1000);
  } else {
    lastSample_ = t;
  }
}

// Returns the name's index, adding it if new, or -1 when sampling is disabled. Names are only
// appended here, so indexes already written into records stay right.
int32_t ScriptSampler::registerPseudoFrameName(const char* name) {
  if (!enabled_ || !name) return -1;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return static_cast<int32_t>(i);
  }
  names_.emplace_back(name);
  return static_cast<int32_t>(names_.size() - 1);
}

const char* ScriptSampler::pseudoFrameName(const char* name) {
  sampleCheck();
  int32_t i = registerPseudoFrameName(name);
  return i < 0 ? name : names_[static_cast<size_t>(i)].c_str();
}

// Reads the record at *position and moves *position past it; at the end it returns false and
// changes neither argument. The frames pointer refers into the buffer and is not a copy.
bool ScriptSampler::readSample(size_t* position, SampleRecord* out) const {
  if (!buffer_ || buffer_ + *position >= write_) return false;
  const uint8_t* p = buffer_ + *position;
  *out = SampleRecord{};
  out->time = get64(p);
  out->type = get32(p + 8);
  // Deletion records have no frames and a fixed 32 bytes, with id and size straight after the
  // header.
  if (out->type == SampleRecord::kDeletedObject) {
    out->id = get64(p + 16);
    out->size = get64(p + 24);
    *position += 32;
    return true;
  }
  out->depth = get32(p + 12);
  out->frames = p + kHeaderBytes;
  size_t bytes = (kHeaderBytes + kFrameBytes * out->depth + 7) & ~size_t{7};
  if (out->type == SampleRecord::kNewObject || out->type == SampleRecord::kNewObjectTyped) {
    const uint8_t* t = p + bytes;
    out->id = get64(t);
    out->address = get64(t + 8);
    out->typeWord = get64(t + 16);
    out->size = get64(t + 24);
    bytes += 32;
  }
  *position += bytes;
  return true;
}

}  // namespace tq
