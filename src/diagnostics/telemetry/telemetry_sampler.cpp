/*
 * Collects script call stacks at the pace of a timer and streams them to a telemetry session. A
 * tick raises the due word and notes its time in a ring; the script thread answers with
 * takeSample(), which claims the ticks since the last sample, copies their times and turns the
 * stack into method ids. Samples build up until the buffer fills or a second passes, when report()
 * writes them with new method names and interval statistics. lock_ guards the tick state shared
 * with the timer thread, while samples_, tickTimes_ and the id map belong to the script side.
 */
#include "diagnostics/telemetry/telemetry_sampler.h"

#include <algorithm>
#include <chrono>

#include "diagnostics/amf3/records.h"
#include "diagnostics/telemetry/telemetry_session.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/traits/method_info.h"

namespace tq {

namespace {
const char* const kSampleMembers[] = {"time", "numticks", "ticktimes", "callstack"};
const RecordDescriptor& sampleDescriptor() {
  static const RecordDescriptor d("Sampler_sample", kSampleMembers, 4);
  return d;
}
}  // namespace

TelemetrySampler::TelemetrySampler(TelemetryStackSource* stack, std::atomic<int32_t>* due)
    : stack_(stack), due_(due), scratch_(kMaxDepth + 1) {}

// The tick thread captures this, so it has to be joined before the members go.
TelemetrySampler::~TelemetrySampler() { stopSampling(); }

uint64_t TelemetrySampler::sessionTime() const { return session_ ? session_->now() : 0; }

void TelemetrySampler::startSampling(TelemetrySession* session, bool tickThread) {
  if (session) session_ = session;
  if (!session_ || started_) return;
  std::lock_guard<std::mutex> g(lock_);
  samples_.clear();
  samples_.reserve(kMaxSamples);
  tickTimes_.clear();
  tickTimes_.reserve(kMaxTickTimes);
  lastMedian_ = 0;
  due_->store(0, std::memory_order_relaxed);
  pendingTicks_ = totalTicks_ = ticksAtLastReport_ = 0;
  ring_.assign(kMaxTickTimes, 0);
  // The start time stands in as tick zero, so the first real tick has a previous time to measure
  // its interval from.
  ring_[0] = sessionTime();
  ringIndex_ = 1;
  lastReport_ = ring_[0];
  minInterval_ = UINT64_MAX;
  maxInterval_ = 0;
  intervalCounts_.assign(kIntervalCounters, 0);
  started_ = true;
  if (tickThread) {
    ticking_.store(true, std::memory_order_release);
    thread_ = std::thread([this] {
      while (ticking_.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
        onTick();
      }
    });
  }
}

void TelemetrySampler::stopSampling() {
  if (!started_) return;
  ticking_.store(false, std::memory_order_release);
  // The join comes before taking lock_: onTick() needs that lock to finish, so holding it here
  // would deadlock.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> g(lock_);
  started_ = false;
  samples_ = {};
  tickTimes_ = {};
  due_->store(0, std::memory_order_relaxed);
}

void TelemetrySampler::onTick() {
  std::lock_guard<std::mutex> g(lock_);
  if (!started_) return;
  due_->store(1, std::memory_order_relaxed);
  ++pendingTicks_;
  ++totalTicks_;
  uint64_t t = sessionTime();
  uint64_t previous = ring_[(ringIndex_ + kMaxTickTimes - 1) % kMaxTickTimes];
  uint64_t interval = t - previous;
  ring_[ringIndex_] = t;
  ringIndex_ = (ringIndex_ + 1) % kMaxTickTimes;
  minInterval_ = std::min(minInterval_, interval);
  maxInterval_ = std::max(maxInterval_, interval);
  // One counter per microsecond of interval, with the last taking everything longer: 1003 goes to
  // counter 1003, 7200 to counter 4999.
  ++intervalCounts_[std::min<uint64_t>(interval, kIntervalCounters - 1)];
}

uint32_t TelemetrySampler::methodId(const void* method) {
  auto it = methodIds_.find(method);
  if (it != methodIds_.end()) return it->second;
  // The names are queued in id order, each closed by a zero, so a reader finds the id of a name by
  // counting.
  uint32_t id = static_cast<uint32_t>(methodIds_.size() + 1);
  methodIds_.emplace(method, id);
  std::string name = stack_->methodName(method);
  pendingNames_.insert(pendingNames_.end(), name.begin(), name.end());
  pendingNames_.push_back(0);
  return id;
}

uint32_t TelemetrySampler::captureStack(uint32_t* ids) {
  int32_t n = stack_->stackMethods(scratch_.data(), kMaxDepth);
  bool deeper = n > kMaxDepth;
  uint32_t depth = static_cast<uint32_t>(std::min(n, kMaxDepth));
  for (uint32_t i = 0; i < depth; ++i) ids[i] = methodId(scratch_[i]);
  // With 130 frames depth is 128, and the 128th id gives way to the mark.
  if (deeper) ids[kMaxDepth - 1] = kDeeperMark;
  return depth;
}

int32_t TelemetrySampler::stackDepth() {
  int32_t n = stack_->stackMethods(scratch_.data(), kMaxDepth);
  return std::min(n, kMaxDepth + 1);
}

void TelemetrySampler::takeSample() {
  if (!started_) {
    due_->store(0, std::memory_order_relaxed);
    return;
  }
  // Asks for a single frame just to learn whether script is running. Without any, the ticks are
  // discarded, so they are not charged to the next sample.
  if (stack_->stackMethods(scratch_.data(), 1) == 0) {
    std::lock_guard<std::mutex> g(lock_);
    due_->store(0, std::memory_order_relaxed);
    pendingTicks_ = 0;
    return;
  }
  std::unique_lock<std::mutex> g(lock_);
  uint64_t b = pendingTicks_;
  pendingTicks_ = 0;
  due_->store(0, std::memory_order_relaxed);
  size_t c = static_cast<size_t>(std::min<uint64_t>(b, kMaxTickTimes));
  // With 9998 times stored and 5 ticks waiting, 10003 would not fit, so the stored samples go out
  // first. The lock is released for that because report() takes it too and std::mutex is not
  // recursive.
  if (c + tickTimes_.size() > kMaxTickTimes) {
    g.unlock();
    reportFromSample();
    g.lock();
    b += pendingTicks_;  // ticks that came meanwhile
    pendingTicks_ = 0;
    c = static_cast<size_t>(std::min<uint64_t>(b, kMaxTickTimes));
  }
  // The last c tick times, oldest first, across the ring's wrap.
  for (size_t k = 0; k < c; ++k) tickTimes_.push_back(ring_[(ringIndex_ + kMaxTickTimes - c + k) % kMaxTickTimes]);
  g.unlock();
  samples_.emplace_back();
  Sample& s = samples_.back();
  s.depth = captureStack(s.ids);
  s.ticks = static_cast<uint32_t>(b);
  s.time = sessionTime();
  if (samples_.size() >= kMaxSamples || sessionTime() - lastReport_ > 1000000) reportFromSample();
}

void TelemetrySampler::reportFromSample() {
  report();
  if (workerPoll_) workerPoll_();
}

void TelemetrySampler::flushMethodNameMap() {
  if (pendingNames_.empty() || !session_ || !session_->connected()) return;
  session_->writeBytes(".sampler.methodNameMap", pendingNames_.data(), static_cast<uint32_t>(pendingNames_.size()));
  pendingNames_.clear();
}

void TelemetrySampler::report() {
  if (!started_ || !session_) return;
  uint64_t now = sessionTime();
  uint64_t previous = lastReport_;
  lastReport_ = now;
  if (samples_.empty()) return;
  size_t at = 0;
  for (const Sample& s : samples_) {
    // The same cap as in takeSample(), which keeps the position in tickTimes_ in line with the
    // samples even when one counted more ticks than it has times for.
    size_t n = std::min<size_t>(s.ticks, kMaxTickTimes);
    AMF3Value times;
    if (n) {
      auto* v = new AMF3DoubleVector();
      for (size_t k = 0; k < n && at < tickTimes_.size(); ++k) v->items.push_back(static_cast<double>(tickTimes_[at++]));
      times = AMF3Value::object(amf3kind::kDoubleVector, v);
    } else {
      times = AMF3Value::null();
    }
    TelemetryRecord r(sampleDescriptor(), {RecordField::uint64(s.time), RecordField::uint32(s.ticks),
                                           RecordField::value(&times),
                                           s.depth ? RecordField::uintArray(s.ids, s.depth) : RecordField::null()});
    session_->writeMetric(".sampler.sample", &r);
  }
  samples_.clear();
  tickTimes_.clear();
  flushMethodNameMap();
  uint64_t median = 1000, total, maxInterval, sinceLast;
  {
    std::lock_guard<std::mutex> g(lock_);
    total = totalTicks_;
    if (total > 100) {
      uint64_t sum = 0;
      // Walks up from the smallest interval until half the ticks are covered. With 200 ticks, 90
      // of them at 1000 and 30 at 1001, the sum goes from 90 to 120, so the median is 1001.
      for (size_t i = static_cast<size_t>(std::min<uint64_t>(minInterval_, kIntervalCounters - 1));
           i < kIntervalCounters; ++i) {
        sum += intervalCounts_[i];
        median = i;
        if (sum >= total / 2) break;
      }
    }
    maxInterval = maxInterval_;
    maxInterval_ = 0;
    sinceLast = total - ticksAtLastReport_;
    ticksAtLastReport_ = total;
  }
  if (median != lastMedian_ && median != 0) {
    session_->writeValue(".sampler.medianInterval", median);
    lastMedian_ = median;
  }
  // 1000000 microseconds with 800 ticks give 1250; no ticks give 0 rather than a division by zero.
  uint64_t average = sinceLast ? (now - previous) / sinceLast : 0;
  session_->writeValue(".sampler.averageInterval", average);
  session_->writeValue(".sampler.maxInterval", maxInterval);
}

size_t TelemetrySampler::memoryUsed() const {
  return sizeof *this + samples_.capacity() * sizeof(Sample) + tickTimes_.capacity() * 8 + ring_.capacity() * 8 +
         intervalCounts_.capacity() * 8 + pendingNames_.capacity() + methodIds_.size() * 16;
}

int32_t CoreTelemetryStack::stackMethods(const void** out, int32_t capacity) {
  std::vector<MethodInfo*> methods(static_cast<size_t>(capacity) + 1);
  int32_t n = core_->collectStackMethods(methods.data(), capacity);
  // n can exceed capacity when the stack is deeper, so the copy is bounded but n is returned as it
  // is, which is how captureStack() notices.
  for (int32_t i = 0; i < std::min(n, capacity); ++i) out[i] = methods[static_cast<size_t>(i)];
  return n;
}

std::string CoreTelemetryStack::methodName(const void* method) {
  return static_cast<const MethodInfo*>(method)->getName();
}

}  // namespace tq
