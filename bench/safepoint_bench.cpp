// What a worker lock costs beside a plain one (uncontended, with and
// without a safepoint record), and what a safepoint task costs with no
// other script thread and with one that parks at its next poll.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "vm/core/errors/call_stack.h"
#include "vm/exec/safepoint/safepoint_lock.h"
#include "vm/exec/safepoint/safepoint_monitor.h"

namespace bench_safepoint {

namespace {

class BenchCore final : public tq::CallStackCore {
 public:
  BenchCore() : CallStackCore(nullptr) {}
};

class NoTask final : public tq::SafepointTask {
 public:
  void run() override { benchmark::ClobberMemory(); }
};

void BM_PlainLock(benchmark::State& state) {
  std::recursive_mutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
}
BENCHMARK(BM_PlainLock);

void BM_SafepointAwareLock(benchmark::State& state) {
  std::recursive_mutex m;
  for (auto _ : state) {
    tq::lockSafepointAware(m);
    m.unlock();
  }
}
BENCHMARK(BM_SafepointAwareLock);

void BM_SafepointAwareLockWithRecord(benchmark::State& state) {
  tq::SafepointMonitor monitor;
  BenchCore core;
  tq::SafepointScope scope(&monitor, &core, 1);
  std::recursive_mutex m;
  for (auto _ : state) {
    tq::lockSafepointAware(m);
    m.unlock();
  }
}
BENCHMARK(BM_SafepointAwareLockWithRecord);

void BM_RunTaskAlone(benchmark::State& state) {
  tq::SafepointMonitor monitor;
  BenchCore core;
  tq::SafepointScope scope(&monitor, &core, 1);
  NoTask task;
  for (auto _ : state) monitor.runTask(task);
}
BENCHMARK(BM_RunTaskAlone);

// A second script thread polls its interrupt word in a loop.
void BM_RunTaskWithAPollingThread(benchmark::State& state) {
  tq::SafepointMonitor monitor;
  std::atomic<bool> stop{false}, ready{false};
  std::thread script([&] {
    BenchCore core;
    tq::SafepointScope scope(&monitor, &core, 2);
    ready.store(true);
    while (!stop.load(std::memory_order_relaxed))
      if (core.interruptReason()) core.takeInterrupt(nullptr, true);
  });
  while (!ready.load()) std::this_thread::yield();
  NoTask task;
  for (auto _ : state) monitor.runTask(task);
  stop.store(true);
  script.join();
}
BENCHMARK(BM_RunTaskWithAPollingThread)->UseRealTime();

}  // namespace

}  // namespace bench_safepoint
