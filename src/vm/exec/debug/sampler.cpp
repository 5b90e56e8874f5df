#include "vm/exec/debug/sampler.h"

#include <sys/mman.h>

#include <chrono>
#include <cstring>

#include "platform/time/clock.h"
#include "vm/core/errors/call_stack.h"

namespace tq {

namespace {
void* mmapReserve(size_t bytes) {
  // Reserved, not populated: pages are committed as samples are written.
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
void mmapRelease(void* p, size_t bytes) { ::munmap(p, bytes); }

constexpr size_t kHeaderBytes = 16;
constexpr size_t kFrameBytes = 32;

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

int32_t CallStackSampleSource::captureStack(SampleFrame* out, int32_t capacity) {
  std::vector<MethodInfo*> methods(static_cast<size_t>(capacity) + 1);
  int32_t n = core_->collectStackMethods(methods.data(), capacity);
  int32_t kept = n > capacity ? capacity : n;
  for (int32_t i = 0; i < kept; ++i) {
    out[i] = SampleFrame{};
    out[i].methodOrOne = reinterpret_cast<uintptr_t>(methods[static_cast<size_t>(i)]);
  }
  return kept;
}

SampleFrame SampleRecord::frame(uint32_t i) const {
  const uint8_t* p = frames + i * kFrameBytes;
  SampleFrame f;
  f.methodOrOne = get64(p);
  f.line = static_cast<int32_t>(get32(p + 8));
  f.nameOrScope = get64(p + 16);
  f.file = get64(p + 24);
  return f;
}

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

ScriptSampler::~ScriptSampler() {
  stopTimer();
  if (buffer_) allocator_.release(buffer_, bufferBytes_);
}

uint64_t ScriptSampler::now() const { return clock_ ? clock_() : monotonicMicroseconds(); }

void ScriptSampler::startSampling() {
  if (!enabled_ || samplingNow_) return;
  if (!buffer_) {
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
  lastSample_ = now();
  startTimer();
}

void ScriptSampler::pauseSampling() { samplingNow_ = false; }

void ScriptSampler::stopSampling() {
  if (!enabled_) return;
  stopTimer();
  if (buffer_) allocator_.release(buffer_, bufferBytes_);
  buffer_ = write_ = nullptr;
  bufferBytes_ = 0;
  samplingNow_ = false;
  sampleCount_ = 0;
  lastSample_ = 0;
  ++generation_;
}

void ScriptSampler::clearSamples() {
  write_ = buffer_;
  sampleCount_ = 0;
  lastSample_ = 0;
  ++generation_;
}

void ScriptSampler::startTimer() {
  if (timerRunning_.exchange(true)) return;
  timer_ = std::thread([this] {
    while (timerRunning_.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::microseconds(1000));
      sampleDue_.store(1, std::memory_order_relaxed);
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

void ScriptSampler::writeStackSample(uint64_t time) {
  int32_t depth = stack_ ? stack_->captureStack(scratch_.data(), kMaxDepth) : 0;
  size_t bytes = kHeaderBytes + kFrameBytes * static_cast<size_t>(depth);
  uint8_t* p = write_;
  put64(p, time);
  put32(p + 8, SampleRecord::kStack);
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
  write_ = p + ((bytes + 7) & ~size_t{7});
  ++sampleCount_;
}

void ScriptSampler::sampleDueSlow() {
  if (!samplingNow_) return;
  uint64_t t = now();
  SampleFrame probe[1];
  bool hasStack = stack_ && stack_->captureStack(probe, 1) > 0;
  if (hasStack) {
    uint64_t elapsed = lastSample_ && t > lastSample_ ? t - lastSample_ : 0;
    uint64_t n = elapsed < 2000 ? 1 : elapsed / 1000;
    for (uint64_t i = 0; i < n; ++i) {
      // 80 bytes for the record besides its frames, 32 per frame.
      if (!hasSpace(80 + kFrameBytes * kMaxDepth)) {
        stopTimer();
        samplingNow_ = false;  // full: later samples are dropped
        break;
      }
      writeStackSample(t - (n - 1 - i) * 1000);
    }
  }
  sampleDue_.store(0, std::memory_order_relaxed);
  if (lastSample_ && t > lastSample_) {
    lastSample_ = t - ((t - lastSample_) % 1000);
  } else {
    lastSample_ = t;
  }
}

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

bool ScriptSampler::readSample(size_t* position, SampleRecord* out) const {
  if (!buffer_ || buffer_ + *position >= write_) return false;
  const uint8_t* p = buffer_ + *position;
  out->time = get64(p);
  out->type = get32(p + 8);
  out->depth = get32(p + 12);
  out->frames = p + kHeaderBytes;
  size_t bytes = kHeaderBytes + kFrameBytes * out->depth;
  *position += (bytes + 7) & ~size_t{7};
  return true;
}

}  // namespace tq
