#include "vm/exec/debug/sampler.h"

#include "gc/collector/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tq {
namespace {

uint64_t fakeNow = 1000000;
uint64_t fakeClock() { return fakeNow; }

class FakeStack final : public SamplerStackSource {
 public:
  int32_t captureStack(SampleFrame* out, int32_t capacity) override {
    int32_t n = std::min(depth, capacity);
    for (int32_t i = 0; i < n; ++i) {
      out[i] = SampleFrame{};
      out[i].methodOrOne = 0x1000 + uint64_t(i);
      out[i].line = 10 + i;
    }
    return n;
  }
  int32_t depth = 3;
};

std::vector<SampleRecord> records(const ScriptSampler& s) {
  std::vector<SampleRecord> out;
  size_t at = 0;
  SampleRecord r;
  while (s.readSample(&at, &r)) out.push_back(r);
  return out;
}

TEST(ScriptSampler, BusyMillisecondsGiveOneSampleEach) {
  FakeStack stack;
  fakeNow = 1000000;
  ScriptSampler s(&stack, mmapSampleBufferAllocator(), fakeClock);
  s.setTimerTicks(false);  // the test stands for every tick
  s.startSampling();
  ASSERT_TRUE(s.sampling());
  EXPECT_EQ(s.bufferBytes(), ScriptSampler::kBufferBytes);
  s.sampleCheck();  // nothing due: nothing written
  EXPECT_EQ(s.sampleCount(), 0);
  fakeNow += 5000;  // 5 ms busy between two sampling points
  s.markSampleDue();
  s.sampleCheck();
  auto rs = records(s);
  ASSERT_EQ(rs.size(), 5u);
  for (size_t i = 0; i < rs.size(); ++i) {
    EXPECT_EQ(rs[i].type, SampleRecord::kStack);
    EXPECT_EQ(rs[i].time, fakeNow - (4 - i) * 1000) << i;
    ASSERT_EQ(rs[i].depth, 3u);
    EXPECT_EQ(rs[i].frame(0).methodOrOne, 0x1000u);
    EXPECT_EQ(rs[i].frame(2).line, 12);
  }
  // Under 2 ms: one sample; the last time moves by whole milliseconds.
  fakeNow += 1500;
  s.markSampleDue();
  s.sampleCheck();
  EXPECT_EQ(s.sampleCount(), 6);
  fakeNow += 2600;  // 3.1 ms since the last whole-ms mark
  s.markSampleDue();
  s.sampleCheck();
  EXPECT_EQ(s.sampleCount(), 9);
  // Bytes are counted as written, far below the reservation.
  EXPECT_EQ(s.bytesWritten(), 9u * (16 + 3 * 32));
  // No script on the stack: the flag clears, nothing is written.
  stack.depth = 0;
  fakeNow += 3000;
  s.markSampleDue();
  s.sampleCheck();
  EXPECT_EQ(s.sampleCount(), 9);
  s.sampleCheck();
  EXPECT_EQ(s.sampleCount(), 9);
}

TEST(ScriptSampler, PauseKeepsTheBufferStopFreesIt) {
  FakeStack stack;
  fakeNow = 5000000;
  ScriptSampler s(&stack, mmapSampleBufferAllocator(), fakeClock);
  s.setTimerTicks(false);  // the test stands for every tick
  s.startSampling();
  s.markSampleDue();
  s.sampleCheck();
  s.pauseSampling();
  s.markSampleDue();
  s.sampleCheck();  // paused: nothing, and the point's word is cleared
  EXPECT_EQ(s.sampleCount(), 1);
  EXPECT_FALSE(s.sampleDuePending());
  s.startSampling();
  EXPECT_EQ(s.sampleCount(), 1);
  EXPECT_EQ(records(s).size(), 1u);
  uint32_t g = s.generation();
  s.stopSampling();
  EXPECT_EQ(s.bufferBytes(), 0u);
  EXPECT_EQ(s.sampleCount(), 0);
  EXPECT_GT(s.generation(), g);
}

size_t reserveLimit;
std::vector<size_t> asked;
void* limitedReserve(size_t bytes) {
  asked.push_back(bytes);
  return bytes <= reserveLimit ? ::operator new(bytes) : nullptr;
}
void limitedRelease(void* p, size_t) { ::operator delete(p); }

TEST(ScriptSampler, BufferHalvesUnderPressureAndDisablesBelowOneMegabyte) {
  FakeStack stack;
  asked.clear();
  reserveLimit = size_t{16} << 20;
  {
    ScriptSampler s(&stack, SampleBufferAllocator{limitedReserve, limitedRelease}, fakeClock);
    s.setTimerTicks(false);  // the test stands for every tick
    s.startSampling();
    EXPECT_EQ(s.bufferBytes(), reserveLimit);
    EXPECT_EQ(asked, (std::vector<size_t>{256u << 20, 128u << 20, 64u << 20, 32u << 20, 16u << 20}));
  }
  asked.clear();
  reserveLimit = 0;
  ScriptSampler s(&stack, SampleBufferAllocator{limitedReserve, limitedRelease}, fakeClock);
  s.setTimerTicks(false);  // the test stands for every tick
  s.startSampling();
  EXPECT_FALSE(s.enabled());
  EXPECT_FALSE(s.sampling());
  EXPECT_EQ(asked.back(), size_t{1} << 20);
  EXPECT_EQ(asked.size(), 9u);
  EXPECT_EQ(s.registerPseudoFrameName("[late]"), -1);
}

TEST(ScriptSampler, PseudoFrameNamesAreListedOnce) {
  FakeStack stack;
  ScriptSampler s(&stack, mmapSampleBufferAllocator(), fakeClock);
  s.setTimerTicks(false);  // the test stands for every tick
  const auto& names = s.pseudoFrameNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "[io]"), 1);
  EXPECT_EQ(names.front(), "[qpv]");
  EXPECT_EQ(names.back(), "[connectEvent]");
  int32_t at = s.registerPseudoFrameName("[verify]");
  EXPECT_EQ(s.registerPseudoFrameName("[verify]"), at);
  EXPECT_STREQ(s.pseudoFrameName("[verify]"), "[verify]");
}

TEST(ScriptSampler, TheTimerThreadFlagsSamplesEveryMillisecond) {
  FakeStack stack;
  ScriptSampler s(&stack);  // the monotonic clock and the real reservation
  s.startSampling();
  // Counts the timer's flags as the sampling point meets them: each one
  // taken writes at least one sample (late ticks stand for the whole
  // milliseconds they missed). How fast the flags come is the machine's
  // business; the deadline only keeps a broken timer from hanging the run.
  int32_t ticks = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ticks < 5 && std::chrono::steady_clock::now() < deadline) {
    if (!s.sampleDuePending()) {
      std::this_thread::yield();
      continue;
    }
    ++ticks;
    int32_t before = s.sampleCount();
    s.sampleCheck();
    EXPECT_GT(s.sampleCount(), before);
  }
  EXPECT_EQ(ticks, 5);  // the timer flags again after each sample
  EXPECT_GE(s.sampleCount(), ticks);
  s.stopSampling();  // joins the timer
  EXPECT_EQ(s.sampleCount(), 0);  // stopped: the buffer is gone
  s.sampleCheck();  // a last flag is cleared and nothing sets it again
  EXPECT_FALSE(s.sampleDuePending());
  EXPECT_EQ(s.sampleCount(), 0);
}

// The object tables: a table of operations, each followed by what the
// table holds.
TEST(SamplerAddressTable, PutGetRemoveGrowAndShrink) {
  SamplerAddressTable t(1024);
  struct Step {
    const char* what;
    uintptr_t key;
    uint64_t value;  // 0: remove
    size_t live;
  };
  const Step steps[] = {
      {"insert", 0x1000, 7, 1},
      {"replace keeps one entry", 0x1000, 9, 1},
      {"a second key", 0x2008, 3, 2},
      {"remove", 0x1000, 0, 1},
      {"remove an absent key", 0x1000, 0, 1},
      {"reinsert reuses the deleted slot", 0x1000, 5, 2},
  };
  for (const Step& st : steps) {
    if (st.value) {
      t.put(st.key, st.value);
    } else {
      t.remove(st.key);
    }
    EXPECT_EQ(t.size(), st.live) << st.what;
  }
  uint64_t v = 0;
  ASSERT_TRUE(t.get(0x1000, &v));
  EXPECT_EQ(v, 5u);
  EXPECT_FALSE(t.get(0, &v));  // 0 and 1 are the empty and deleted marks
  t.put(1, 4);
  EXPECT_FALSE(t.get(1, &v));
  // Growth at three quarters; every key still found after it.
  for (uintptr_t a = 0x10000; a < 0x10000 + 8 * 3000; a += 8) t.put(a, a + 1);
  EXPECT_GE(t.capacity(), 4096u);
  for (uintptr_t a = 0x10000; a < 0x10000 + 8 * 3000; a += 8) {
    ASSERT_TRUE(t.get(a, &v));
    ASSERT_EQ(v, a + 1);
  }
  // Removing nearly all: rebuilt smaller, the rest still there.
  for (uintptr_t a = 0x10000; a < 0x10000 + 8 * 2990; a += 8) t.remove(a);
  EXPECT_LT(t.capacity(), 4096u);
  for (uintptr_t a = 0x10000 + 8 * 2990; a < 0x10000 + 8 * 3000; a += 8) EXPECT_TRUE(t.get(a, &v));
  EXPECT_TRUE(t.get(0x2008, &v));
}

TEST(ScriptSampler, AllocationAndDeallocationRecords) {
  FakeStack stack;
  stack.depth = 2;
  fakeNow = 7000000;
  ScriptSampler s(&stack, mmapSampleBufferAllocator(), fakeClock);
  s.setTimerTicks(false);  // the test stands for every tick
  alignas(16) static char objects[4][64];
  // Not sampling, or internal allocations off: nothing.
  EXPECT_EQ(s.recordAllocationSample(objects[0], 64, true), 0u);
  s.startSampling();
  s.objectAllocated(objects[0], 64);
  EXPECT_EQ(s.sampleCount(), 0);
  s.setSampleInternalAllocs(true);
  s.objectAllocated(objects[0], 64);
  s.objectAllocated(objects[1], 32);
  s.setSampleInternalAllocs(false);
  // A forced one with type information rewrites its record in place.
  uint64_t typed = s.recordAllocationInfo(objects[2], 0x5000);
  EXPECT_EQ(typed, 3u);
  // Freed: objects with an id leave a deleted record; one never sampled
  // leaves nothing.
  s.objectFreed(objects[3], 16);
  s.objectFreed(objects[1], 32);
  auto rs = records(s);
  struct Want {
    uint32_t type;
    uint64_t id, address, typeWord, size;
    uint32_t depth;
  };
  const Want want[] = {
      {SampleRecord::kNewObject, 1, uintptr_t(objects[0]), 3, 64, 2},
      {SampleRecord::kNewObject, 2, 0, 3, 32, 2},  // freed: its word is cleared
      {SampleRecord::kNewObjectTyped, 3, uintptr_t(objects[2]), 0x5000, 0, 2},
      {SampleRecord::kDeletedObject, 2, 0, 0, 32, 0},
  };
  ASSERT_EQ(rs.size(), std::size(want));
  for (size_t i = 0; i < rs.size(); ++i) {
    EXPECT_EQ(rs[i].type, want[i].type) << i;
    EXPECT_EQ(rs[i].id, want[i].id) << i;
    EXPECT_EQ(rs[i].address, want[i].address) << i;
    EXPECT_EQ(rs[i].typeWord, want[i].typeWord) << i;
    EXPECT_EQ(rs[i].size, want[i].size) << i;
    EXPECT_EQ(rs[i].depth, want[i].depth) << i;
    EXPECT_EQ(rs[i].time, fakeNow) << i;
  }
  EXPECT_EQ(rs[0].frame(1).methodOrOne, 0x1001u);
  // A second free of the same address: its id is gone, no second record.
  s.objectFreed(objects[1], 32);
  EXPECT_EQ(records(s).size(), std::size(want));
  // Paused, a free still leaves its record (the buffer stays).
  s.pauseSampling();
  s.objectFreed(objects[0], 64);
  rs = records(s);
  ASSERT_EQ(rs.size(), std::size(want) + 1);
  EXPECT_EQ(rs.back().type, SampleRecord::kDeletedObject);
  EXPECT_EQ(rs.back().id, 1u);
  EXPECT_EQ(rs[0].address, 0u);
}

class ScriptSamplerCollectorTest : public testing::CollectorTest {};

// A collection between samples: the records of freed objects lose their
// address words, and the type object a typed record names survives (the
// sampler marks it before the sweep), so no word in the buffer dangles.
TEST_F(ScriptSamplerCollectorTest, ACollectionKeepsTypeObjectsAndClearsFreedObjects) {
  FakeStack stack;
  CallStackCore core(c());
  ScriptSampler s(&stack, mmapSampleBufferAllocator(), fakeClock);
  s.setTimerTicks(false);  // the test stands for every tick
  s.attachToCore(&core);
  s.startSampling();
  s.setSampleInternalAllocs(true);
  void* type = c()->alloc(48, kGCZero);
  void* other = c()->alloc(48, kGCZero);
  void* object = c()->alloc(64, kGCZero);
  s.setSampleInternalAllocs(false);
  // Internal allocations off: a forced record (id 4) becomes the typed one.
  ASSERT_EQ(s.recordAllocationInfo(object, reinterpret_cast<uintptr_t>(type)), 4u);
  type = other = object = nullptr;  // nothing but the buffer names them
  c()->collect(false, false);
  uint64_t typedWord = 0;
  std::vector<uint64_t> deleted;
  for (const SampleRecord& r : records(s)) {
    if (r.type == SampleRecord::kNewObjectTyped) {
      typedWord = r.typeWord;
      EXPECT_EQ(r.address, 0u);  // the object itself was freed
    }
    if (r.type == SampleRecord::kDeletedObject) deleted.push_back(r.id);
  }
  ASSERT_NE(typedWord, 0u);
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<uint64_t>{2, 4}));  // the type object (id 1) lives
  s.stopSampling();
}

TEST(ScriptSampler, AFullBufferStopsSampling) {
  FakeStack stack;
  stack.depth = 128;
  asked.clear();
  reserveLimit = size_t{1} << 20;
  fakeNow = 9000000;
  ScriptSampler s(&stack, SampleBufferAllocator{limitedReserve, limitedRelease}, fakeClock);
  s.setTimerTicks(false);  // the test stands for every tick
  s.startSampling();
  ASSERT_EQ(s.bufferBytes(), size_t{1} << 20);
  // Each sample is 16 + 128 * 32 bytes: about 255 fit in 1 MB.
  for (int i = 0; i < 400 && s.sampling(); ++i) {
    fakeNow += 1000;
    s.markSampleDue();
    s.sampleCheck();
  }
  EXPECT_FALSE(s.sampling());
  EXPECT_LE(s.bytesWritten(), s.bufferBytes());
  int32_t kept = s.sampleCount();
  EXPECT_GT(kept, 200);
  fakeNow += 1000;
  s.markSampleDue();
  s.sampleCheck();
  EXPECT_EQ(s.sampleCount(), kept);
}

}  // namespace
}  // namespace tq
