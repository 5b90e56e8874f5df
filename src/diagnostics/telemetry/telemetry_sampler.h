// TelemetrySampler: the script call stack sampled once per tick of a 1 ms
// timer and streamed with the exact tick times (".sampler.sample", the
// method-name map, the median, average and largest tick interval). The
// player's telemetry makes one over its script core when the settings
// enable the sampler; `stackDepth` and the method ids are what the rest of
// telemetry uses.
//
// Threads: the tick thread only sets the due word and updates the tick
// statistics under `lock_`; everything else runs on the script thread.
//
// Not built yet (later work fills these): the worker poll of a worker
// core's telemetry. The allocation traces are `TelemetryMemorySampler`'s
// (telemetry_memory_sampler.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tq {

class TelemetrySession;
class CallStackCore;

// The methods of the script frames, innermost first.
class TelemetryStackSource {
 public:
  virtual ~TelemetryStackSource() = default;
  // At most `capacity`; answers the count, or capacity + 1 when deeper.
  virtual int32_t stackMethods(const void** out, int32_t capacity) = 0;
  virtual std::string methodName(const void* method) = 0;
};

class TelemetrySampler {
 public:
  static constexpr int32_t kMaxDepth = 128;
  static constexpr uint32_t kDeeperMark = 0xFFFFFFFFu;
  static constexpr size_t kMaxSamples = 1000;
  static constexpr size_t kMaxTickTimes = 10000;
  static constexpr size_t kIntervalCounters = 5000;

  // `due` is the word the virtual machine's sampling points test.
  TelemetrySampler(TelemetryStackSource* stack, std::atomic<int32_t>* due);
  virtual ~TelemetrySampler();
  TelemetrySampler(const TelemetrySampler&) = delete;
  TelemetrySampler& operator=(const TelemetrySampler&) = delete;

  // Without a thread, tests call `onTick` themselves.
  void startSampling(TelemetrySession* session, bool tickThread = true);
  void stopSampling();
  bool started() const { return started_; }
  void onTick();
  void takeSample();
  void report();
  // Script frames on the stack: at most 128, 129 when deeper.
  int32_t stackDepth();
  // The method's id (from 1, in order of first appearance); a new one's
  // name goes into the pending method-name map.
  uint32_t methodId(const void* method);
  size_t storedSamples() const { return samples_.size(); }
  size_t memoryUsed() const;
  // A worker's sampler: run after each report a sample makes, so that the
  // worker's telemetry is serviced while its script runs without play
  // steps (a ".player.workerpoll" time record, then the transport's poll).
  void setWorkerPoll(std::function<void()> poll) { workerPoll_ = std::move(poll); }

 protected:
  struct Sample {
    uint32_t ids[kMaxDepth];
    uint32_t depth = 0;
    uint32_t ticks = 0;
    uint64_t time = 0;
  };
  uint32_t captureStack(uint32_t* ids);
  void flushMethodNameMap();
  uint64_t sessionTime() const;

  TelemetryStackSource* stack_;
  std::atomic<int32_t>* due_;
  TelemetrySession* session_ = nullptr;
  std::unordered_map<const void*, uint32_t> methodIds_;
  std::vector<uint8_t> pendingNames_;
  std::mutex lock_;
  std::vector<Sample> samples_;
  std::vector<uint64_t> tickTimes_;
  bool started_ = false;
  uint64_t pendingTicks_ = 0;
  uint64_t lastMedian_ = 0;
  uint64_t lastReport_ = 0;
  uint64_t ticksAtLastReport_ = 0;
  uint64_t totalTicks_ = 0;
  uint64_t minInterval_ = UINT64_MAX;
  uint64_t maxInterval_ = 0;
  std::vector<uint64_t> intervalCounts_;
  std::vector<uint64_t> ring_;
  size_t ringIndex_ = 0;
  std::atomic<bool> ticking_{false};
  std::thread thread_;
  std::vector<const void*> scratch_;
  std::function<void()> workerPoll_;
  void reportFromSample();
};

// The core's script calls as the sampler's stack.
class CoreTelemetryStack final : public TelemetryStackSource {
 public:
  explicit CoreTelemetryStack(const CallStackCore* core) : core_(core) {}
  int32_t stackMethods(const void** out, int32_t capacity) override;
  std::string methodName(const void* method) override;

 private:
  const CallStackCore* core_;
};

}  // namespace tq
