/*
 * Checks the pixel buffer that keeps its bits in process memory: which formats get storage, the
 * row and byte counts, and the refusal of sizes that cannot be allocated. The plain test sets up
 * no heap, while the size cases run on one from the fixture, because the refusal aborts through
 * it.
 */
#include "render/pixels/software_pixel_buffer.h"

#include <gtest/gtest.h>

#include "gc/heap/enter_frame.h"
#include "gc/heap/page_heap.h"

namespace tq {
namespace {

struct TestLockOwner : PixelLockOwner {
  SpinLock lock;
  SpinLock& pixelLock() override { return lock; }
};

TEST(SoftwarePixelBuffer, ThirtyTwoBitFormatsOwnTheirRows) {
  TestLockOwner player;
  SoftwarePixelBuffer buffer(&player, 100, 50, PixelBuffer::k32BitAlpha, 0);
  EXPECT_TRUE(buffer.isValid());
  EXPECT_EQ(buffer.rowBytes(), 400);
  EXPECT_EQ(buffer.byteSize(), 20000);
  EXPECT_EQ(buffer.owner(), &player);
  EXPECT_EQ(buffer.originX(), 0);
  EXPECT_FALSE(buffer.isBottomUp());
  EXPECT_EQ(buffer.hardwareSide(), nullptr);
  ASSERT_TRUE(buffer.lock(nullptr, 0));
  EXPECT_EQ(buffer.bitsEnd(), buffer.bits() + 20000);
  buffer.bits()[19999] = 1;  // the last byte is ours (ASan checks)
  buffer.unlock(0);

  // Formats other than the two 32-bit ones return from the constructor before any allocation, so
  // there are no bits to lock.
  for (int32_t format : {0, 3}) {
    SoftwarePixelBuffer none(&player, 10, 10, format, 0);
    EXPECT_FALSE(none.isValid()) << format;
    EXPECT_FALSE(none.lock(nullptr, 0));
  }
  // Width 0 makes the byte count 0, which ends the constructor before the allocation.
  SoftwarePixelBuffer empty(&player, 0, 10, PixelBuffer::k32BitOpaque, 0);
  EXPECT_FALSE(empty.isValid());
}

class SoftwarePixelBufferSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeapConfig config;
    heapInit(config);
  }
  void TearDown() override {
    // The test body destroys heaps too, so one may already be gone here.
    if (processHeap() != nullptr) heapDestroy();
  }
};

TEST_F(SoftwarePixelBufferSizeTest, SizesOutsideThirtyOneBitsTakeTheSizeErrorFirst) {
  TestLockOwner player;
  struct Case {
    int32_t width, height;
  } cases[] = {
      {0x40000001, 1},  // 4 x width wraps to 4 in 32 bits
      {-1, -1},         // the product is positive
      {-5, 10},
      {0x8000, 0x4000},  // 2^31 bytes exactly
  };
  // The last case passes the row check with 0x20000 bytes and fails only on the total, one past
  // INT32_MAX.
  for (const auto& c : cases) {
    EXPECT_EQ(runInEnterFrame([&] {
                SoftwarePixelBuffer buffer(&player, c.width, c.height, PixelBuffer::k32BitAlpha, 0);
                ADD_FAILURE() << "constructed " << c.width << "x" << c.height;
              }),
              EntryResult::kAborted)
        << c.width << "x" << c.height;
    // The abort leaves the heap aborting; each case gets a fresh one.
    if (processHeap() != nullptr) heapDestroy();
    HeapConfig config;
    heapInit(config);
  }
}

}  // namespace
}  // namespace tq
