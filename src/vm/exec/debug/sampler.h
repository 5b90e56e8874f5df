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
// Not built yet (later work fills these): the calls from the interpreter's
// backward branches, method entry and the collector's allocations (the
// core's `sampleRequested` flag is the hand-over); allocation and
// deallocation samples with their id table and `presweep`; pseudo-frame
// names interned as script strings (kept as text here); the script-visible
// sample natives; the sample callback (its setter stores nothing, as the
// system has it).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tq {

class CallStackCore;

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

// The core's script calls as a stack source (methods only).
class CallStackSampleSource final : public SamplerStackSource {
 public:
  explicit CallStackSampleSource(const CallStackCore* core) : core_(core) {}
  int32_t captureStack(SampleFrame* out, int32_t capacity) override;

 private:
  const CallStackCore* core_;
};

// Reserves and releases the sample buffer (tests inject failures).
struct SampleBufferAllocator {
  void* (*reserve)(size_t bytes) = nullptr;
  void (*release)(void* p, size_t bytes) = nullptr;
};
SampleBufferAllocator mmapSampleBufferAllocator();

struct SampleRecord {
  static constexpr uint32_t kStack = 0x55555555u;
  uint64_t time = 0;
  uint32_t type = 0;
  uint32_t depth = 0;
  const uint8_t* frames = nullptr;  // depth × 32 bytes
  SampleFrame frame(uint32_t i) const;
};

class ScriptSampler {
 public:
  static constexpr size_t kBufferBytes = size_t{256} << 20;
  static constexpr size_t kMinBufferBytes = size_t{1} << 20;
  static constexpr int32_t kMaxDepth = 128;

  // `clock` answers microseconds (the monotonic clock unless a test gives one).
  ScriptSampler(SamplerStackSource* stack, SampleBufferAllocator allocator = mmapSampleBufferAllocator(),
          uint64_t (*clock)() = nullptr);
  ~ScriptSampler();
  ScriptSampler(const ScriptSampler&) = delete;
  ScriptSampler& operator=(const ScriptSampler&) = delete;

  void startSampling();
  void pauseSampling();
  void stopSampling();
  void clearSamples();

  // The sampling point: one flag test when nothing is due.
  void sampleCheck() {
    if (sampleDue_.load(std::memory_order_relaxed)) sampleDueSlow();
  }
  // The timer's store (tests call it to stand for a tick).
  void markSampleDue() { sampleDue_.store(1, std::memory_order_relaxed); }

  // Appends the name unless present; answers its index (-1 when disabled).
  int32_t registerPseudoFrameName(const char* name);
  const std::vector<std::string>& pseudoFrameNames() const { return names_; }
  // The name for a call-stack entry; takes a due sample first.
  const char* pseudoFrameName(const char* name);

  bool enabled() const { return enabled_; }
  void setEnabled(bool on) { enabled_ = on; }
  bool sampling() const { return samplingNow_; }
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
  bool samplingNow_ = false;
  bool enabled_ = true;
  std::atomic<int32_t> sampleDue_{0};
  std::atomic<bool> timerRunning_{false};
  std::thread timer_;
  std::vector<std::string> names_;
  std::vector<SampleFrame> scratch_;
};

}  // namespace tq
