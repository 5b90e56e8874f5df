// ScriptSampler: the VM's sampling profiler (the collector's `Sampler` is
// the allocation-observer interface it will implement). While sampling, a timer thread sets
// a sample-due flag once per millisecond (only that: one word, no lock);
// the script thread's sampling points call `sampleCheck`, which costs one
// flag test when nothing is due and otherwise writes one stack sample per
// whole millisecond since the last one into a preallocated buffer.
//
// The buffer is a 256 MB reservation committed as it is written (mmap
// without populating; the allocator is injectable), halved down to 1 MB
// when the reservation fails; when even 1 MB fails the sampler is disabled.
// Records start on 8-byte boundaries: time (8), type (4), depth (4), then
// depth frames of 32 bytes innermost first {method or 1 for a named pseudo
// frame (8), line (4, 4 unused), name or scope (8), file (8)}.
//
// Attached to a core (`attachToCore`), the timer sets the core's
// sample-request word, so the interpreter's backward branches, call-stack
// pushes (method entry, precompiled code's entry) and the collector's
// allocations are the sampling points; the collector's allocation observer
// gives new-object samples (when internal allocations are sampled, or forced
// by `recordAllocationInfo`) and deleted-object samples for objects that got
// an allocation id. Object addresses in the buffer are weak: `presweep` (a
// collector callback) and the free of the object clear them, so no word in
// the buffer outlives its object.
//
// Attached, the sampler also names native frames: a core with a sampler
// pushes a named call-stack entry while an Array, Date or XML value or a
// class is made (the naming is a sampling point), and its stacks carry it.
//
// Not built yet (later work fills these): the name list as interned script
// strings (kept as text here; a frame's name word is 1 + its index);
// the sample callback (its setter stores nothing, as the system has it).
// Typed new-object records keep their type objects: `presweep` marks every
// untagged type word's object (a tagged word names a toplevel, which its
// running code keeps).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include "gc/collector/collector.h"
#include "vm/core/errors/call_stack.h"

namespace tq {

// One frame of a stack sample.
struct SampleFrame {
  uint64_t methodOrOne = 0;  // 1 marks a named pseudo frame
  int32_t line = -1;
  uint64_t nameOrScope = 0;
  uint64_t file = 0;
};

// Where the stack comes from: the core's call stack, or a test's.
class SamplerStackSource {
 public:
  virtual ~SamplerStackSource() = default;
  // Frames innermost first, at most `capacity`; answers the depth.
  virtual int32_t captureStack(SampleFrame* out, int32_t capacity) = 0;
};

class ScriptSampler;

// The core's script calls as a stack source: each frame's method and, when
// the core keeps a debugger's call stack, the line and source file its
// entry has reached (the file as 1 + its index among the sampler's names;
// 0: none). The named native frames pushed while the core has a sampler
// ("Array", "XML", "[newclass]", the player's "[mouseEvent]") sit among
// them where they were pushed: 1, line 0 and the name as 1 + its index
// among the sampler's names (no collected pointer goes into the buffer).
class CallStackSampleSource final : public SamplerStackSource {
 public:
  explicit CallStackSampleSource(const CallStackCore* core, ScriptSampler* names = nullptr)
      : core_(core), names_(names) {}
  int32_t captureStack(SampleFrame* out, int32_t capacity) override;

 private:
  const CallStackCore* core_;
  ScriptSampler* names_;
};

// Reserves and releases the sample buffer (tests inject failures).
struct SampleBufferAllocator {
  void* (*reserve)(size_t bytes) = nullptr;
  void (*release)(void* p, size_t bytes) = nullptr;
};
SampleBufferAllocator mmapSampleBufferAllocator();

struct SampleRecord {
  static constexpr uint32_t kStack = 0x55555555u;
  static constexpr uint32_t kNewObject = 0xeeeeeeeeu;
  static constexpr uint32_t kNewObjectTyped = 0xaaaaaaaau;
  static constexpr uint32_t kDeletedObject = 0xddddddddu;
  uint64_t time = 0;
  uint32_t type = 0;
  uint32_t depth = 0;
  const uint8_t* frames = nullptr;  // depth × 32 bytes
  // New and deleted objects.
  uint64_t id = 0;
  uint64_t address = 0;  // 0 once the object is gone
  uint64_t typeWord = 0;
  uint64_t size = 0;
  SampleFrame frame(uint32_t i) const;
};

// Object address -> 64-bit value, open addressing: key 0 empty, key 1 a
// deleted slot; home slot ((a << 29) ^ (a >> 3)) & (capacity - 1), probe
// steps 1, 2, 3 ...; grows at three quarters, rebuilt smaller when the live
// entries times 5 fall below the capacity.
class SamplerAddressTable {
 public:
  explicit SamplerAddressTable(size_t capacity = 1024) { reset(capacity); }
  void reset(size_t capacity);
  void put(uintptr_t key, uint64_t value);
  bool get(uintptr_t key, uint64_t* value) const;
  bool remove(uintptr_t key);
  size_t size() const { return live_; }
  size_t capacity() const { return slots_.size(); }
  template <class F>
  void forEach(F f) const {
    for (const Slot& s : slots_)
      if (s.key > 1) f(s.key, s.value);
  }

 private:
  struct Slot {
    uint64_t value = 0;
    uintptr_t key = 0;
  };
  size_t find(uintptr_t key) const;  // slot index or capacity
  void rebuild(size_t capacity);
  std::vector<Slot> slots_;
  size_t live_ = 0;
  size_t used_ = 0;  // live + deleted
};

class ScriptSampler final : public SamplePointHook, public Sampler {
 public:
  static constexpr size_t kBufferBytes = size_t{256} << 20;
  static constexpr size_t kMinBufferBytes = size_t{1} << 20;
  static constexpr int32_t kMaxDepth = 128;

  // `clock` answers microseconds (the monotonic clock unless a test gives one).
  ScriptSampler(SamplerStackSource* stack, SampleBufferAllocator allocator = mmapSampleBufferAllocator(),
          uint64_t (*clock)() = nullptr);
  ~ScriptSampler() override;
  ScriptSampler(const ScriptSampler&) = delete;
  ScriptSampler& operator=(const ScriptSampler&) = delete;

  // Before sampling starts: the core's sample-request word becomes the due
  // flag, the sampler takes the core's due samples, and it observes the
  // core's collector (unless another observer is there).
  void attachToCore(CallStackCore* core);
  void startSampling();
  void pauseSampling();
  void stopSampling();
  void clearSamples();

  // The sampling point: one flag test when nothing is due.
  void sampleCheck() {
    if (due_->load(std::memory_order_relaxed)) sampleDueSlow();
  }
  void takeDueSample() override { sampleDueSlow(); }
  // The timer's store (tests call it to stand for a tick).
  void markSampleDue() { due_->store(1, std::memory_order_relaxed); }
  // Off: sampling starts no timer thread, and only markSampleDue marks
  // samples due (tests that stand for every tick themselves).
  void setTimerTicks(bool on) { timerTicks_ = on; }
  bool sampleDuePending() const { return due_->load(std::memory_order_relaxed) != 0; }

  // Allocation samples. `recordAllocationSample` answers the id (0: none
  // written); forced samples are taken without internal-allocation sampling.
  uint64_t recordAllocationSample(const void* object, size_t size, bool forced);
  void recordDeallocationSample(const void* object, size_t size);
  // Rewrites the object's new-object sample as a typed one (taking a forced
  // sample first when internal allocations are not sampled).
  uint64_t recordAllocationInfo(const void* object, uint64_t typeWord);
  void setSampleInternalAllocs(bool on) { sampleInternal_ = on; }
  // Clears the address words of objects the collection did not mark.
  void presweep();
  // The collector's observer.
  void objectAllocated(void* object, size_t size) override;
  void objectFreed(void* object, size_t size) override;
  // A reference-counted object (script object, string, namespace) is made:
  // its sample becomes a typed one. Its class is not known yet (the object
  // is still being built), so the type word stays 3 and readers take the
  // type from the object while it lives.
  void rcObjectCreated(void* object) override { recordAllocationInfo(object, 3); }

  // The sizes the sampler hands to script (getSize, a new-object sample's
  // live object, an object handed over once made) are asked deep: while
  // one is measured an object also counts what it holds (an XML value its
  // whole tree). Every other size asked (memory metrics, telemetry's
  // allocation traces) stays the object's own, so totals count each tree
  // node once.
  size_t measureSize(const RcObjectBase* object) const;
  bool deepSizes() const { return measuring_ > 0; }
  // An object that was asked its size while it was still being built is
  // now made: its typed record, when it carries no size yet (a forced
  // record is written with 0), takes the object's size now.
  void objectConstructed(const void* object);

  // Appends the name unless present; answers its index (-1 when disabled).
  int32_t registerPseudoFrameName(const char* name);
  const std::vector<std::string>& pseudoFrameNames() const { return names_; }
  // A frame's file word (1 + an index among those names; 0: none) as text,
  // null for none.
  const char* frameFileName(uint64_t fileWord) const {
    return fileWord && fileWord <= names_.size() ? names_[size_t(fileWord - 1)].c_str() : nullptr;
  }
  // The name for a call-stack entry; takes a due sample first.
  const char* pseudoFrameName(const char* name);

  bool enabled() const { return enabled_; }
  void setEnabled(bool on) { enabled_ = on; }
  // Also read by the script timeout's watchdog thread.
  bool sampling() const { return samplingNow_.load(std::memory_order_relaxed); }
  size_t bufferBytes() const { return bufferBytes_; }
  size_t bytesWritten() const { return static_cast<size_t>(write_ - buffer_); }
  int32_t sampleCount() const { return sampleCount_; }
  uint32_t generation() const { return generation_; }
  // Walks the records: position 0 starts; false at the end.
  bool readSample(size_t* position, SampleRecord* out) const;

 private:
  void sampleDueSlow();
  bool hasSpace(size_t bytes) const;
  void writeStackSample(uint64_t time);
  // Header and stack of a record of `type`; answers its end.
  uint8_t* writeHeader(uint8_t* p, uint32_t type, uint64_t time);
  size_t neededBytes();
  void stopWhenFull();
  void startTimer();
  void stopTimer();
  uint64_t now() const;

  SamplerStackSource* stack_;
  SampleBufferAllocator allocator_;
  uint64_t (*clock_)();
  uint8_t* buffer_ = nullptr;
  uint8_t* write_ = nullptr;
  size_t bufferBytes_ = 0;
  int32_t sampleCount_ = 0;
  uint32_t generation_ = 0;
  uint64_t lastSample_ = 0;
  std::atomic<bool> samplingNow_{false};
  bool enabled_ = true;
  std::atomic<int32_t> ownDue_{0};
  std::atomic<int32_t>* due_ = &ownDue_;
  CallStackCore* core_ = nullptr;
  std::unique_ptr<CallStackSampleSource> ownStack_;
  Collector* observed_ = nullptr;
  std::unique_ptr<CollectorCallback> sweepCallback_;
  bool sampleInternal_ = false;
  uint64_t nextId_ = 1;
  size_t lastNewObject_ = SIZE_MAX;
  SamplerAddressTable ids_;
  SamplerAddressTable positions_{4};  // address -> offset of its address word
  std::vector<size_t> typeWords_;      // offsets of typed records' type objects
  bool timerTicks_ = true;
  mutable int32_t measuring_ = 0;
  std::atomic<bool> timerRunning_{false};
  std::thread timer_;
  std::vector<std::string> names_;
  std::vector<SampleFrame> scratch_;
};

}  // namespace tq
