#include "vm/core/errors/safepoint_record.h"

#include <gtest/gtest.h>

#include <thread>

#include "vm/core/errors/call_stack.h"

namespace tq {
namespace {

// The interrupt machinery alone: no collector, no host hooks.
class PlainCore final : public CallStackCore {
 public:
  PlainCore() : CallStackCore(nullptr) {}
};

TEST(SafepointRecordTest, RecordsNestPerThread) {
  SafepointSync sync;
  EXPECT_EQ(SafepointRecord::current(), nullptr);
  PlainCore core;
  EXPECT_FALSE(core.runSafepointTask());  // this thread takes no part
  {
    SafepointRecord outer(&sync);
    {
      SafepointRecord inner(&sync);
      EXPECT_EQ(SafepointRecord::current(), &inner);
      std::thread([] { EXPECT_EQ(SafepointRecord::current(), nullptr); }).join();
    }
    EXPECT_EQ(SafepointRecord::current(), &outer);
  }
  EXPECT_EQ(SafepointRecord::current(), nullptr);
}

// The requester holds the mutex and raises reason 3; the script thread's
// interrupt poll parks it (stopped, stack published) until the requester
// lets go, then it runs on with the reason cleared.
TEST(SafepointRecordTest, ScriptThreadStopsUntilTheRequesterReleases) {
  SafepointSync sync;
  PlainCore core;
  std::atomic<SafepointRecord*> parked{nullptr};
  std::atomic<uintptr_t> frameAddress{0};
  std::atomic<bool> ranOn{false};
  // The record lives on the script thread's stack: it must stay until the
  // requester has read it for the last time.
  std::atomic<bool> requesterDone{false};

  std::unique_lock<std::mutex> lock(sync.mutex);
  core.requestInterrupt(kSafepointRequest);
  std::thread script([&] {
    SafepointRecord record(&sync);
    int local = 0;
    frameAddress.store(reinterpret_cast<uintptr_t>(&local));
    parked.store(&record);
    core.takeInterrupt(nullptr, true);
    ranOn.store(true);
    EXPECT_EQ(record.state(), SafepointRecord::kRunning);
    EXPECT_EQ(core.interruptReason(), 0);
    while (!requesterDone.load()) std::this_thread::yield();
  });

  SafepointRecord* r = nullptr;
  while (!(r = parked.load()) || r->state() != SafepointRecord::kStopped) std::this_thread::yield();
  // Stopped: its stack from the published position up holds its frames.
  EXPECT_NE(r->stackPosition(), 0u);
  EXPECT_LT(r->stackPosition(), frameAddress.load());
  EXPECT_FALSE(ranOn.load());
  EXPECT_EQ(core.interruptReason(), kSafepointRequest);
  // Waiting releases the mutex: the thread takes it, says running, wakes us.
  sync.condition.wait(lock, [&] { return r->state() == SafepointRecord::kRunning; });
  requesterDone.store(true);
  lock.unlock();
  script.join();
  EXPECT_TRUE(ranOn.load());
}

}  // namespace
}  // namespace tq
