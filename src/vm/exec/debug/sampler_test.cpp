#include "vm/exec/debug/sampler.h"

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
  s.startSampling();
  s.markSampleDue();
  s.sampleCheck();
  s.pauseSampling();
  s.markSampleDue();
  s.sampleCheck();  // paused: nothing
  EXPECT_EQ(s.sampleCount(), 1);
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
    s.startSampling();
    EXPECT_EQ(s.bufferBytes(), reserveLimit);
    EXPECT_EQ(asked, (std::vector<size_t>{256u << 20, 128u << 20, 64u << 20, 32u << 20, 16u << 20}));
  }
  asked.clear();
  reserveLimit = 0;
  ScriptSampler s(&stack, SampleBufferAllocator{limitedReserve, limitedRelease}, fakeClock);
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
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
  while (std::chrono::steady_clock::now() < end) s.sampleCheck();
  // 30 ms of sampling points: about one sample per elapsed millisecond
  // (late ticks are made up by the whole milliseconds they stand for).
  EXPECT_GE(s.sampleCount(), 5);
  EXPECT_LE(s.sampleCount(), 32);
  s.stopSampling();
  EXPECT_EQ(s.sampleCount(), 0);  // stopped: the buffer is gone
}

}  // namespace
}  // namespace tq
