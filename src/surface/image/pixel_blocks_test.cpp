#include "surface/image/pixel_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "surface/image/bitmap_image.h"
#include "gc/fixed/system_malloc.h"
#include "platform/port/page_prefault.h"

namespace tq {
namespace {

constexpr size_t kMb = size_t(1) << 20;

// A 1024 x 1024 32-bit image's pixels (4 MB) go to the next image of that
// size, cleared when that one is made cleared; a freed decode target is
// written again without a clear.
TEST(PixelBlocks, FreedImagePixelsServeTheNextImageOfTheirSize) {
  dropKeptPixelBlocks();
  uint8_t* first = nullptr;
  {
    BitmapImage a;
    ASSERT_TRUE(a.createForDecode(BitmapImage::kArgb32, 1024, 1024, nullptr));
    first = a.bits();
    std::memset(first, 0xAB, size_t(4) * kMb);
  }
  EXPECT_EQ(keptPixelBlockCount(), 1u);
  {
    BitmapImage b;
    ASSERT_TRUE(b.create(BitmapImage::kArgb32, 1024, 1024, nullptr, false, true));
    EXPECT_EQ(b.bits(), first);
    EXPECT_EQ(keptPixelBlockCount(), 0u);
    bool clear = true;
    for (size_t i = 0; i < size_t(4) * kMb; i += 4093) clear &= b.bits()[i] == 0;
    EXPECT_TRUE(clear);
  }
  {
    // Another size takes a block of its own.
    BitmapImage c;
    ASSERT_TRUE(c.createForDecode(BitmapImage::kArgb32, 1024, 1000, nullptr));
    EXPECT_EQ(keptPixelBlockCount(), 1u);
  }
  EXPECT_EQ(keptPixelBlockCount(), 2u);
  dropKeptPixelBlocks();
  EXPECT_EQ(keptPixelBlockCount(), 0u);
}

// A new block's pages are mapped before the clear: the bytes of a range
// mapped so (not page-aligned at either end) are what they were, and a
// cleared new block is zero throughout even where the allocator's memory
// was written before.
TEST(PixelBlocks, ANewBlockIsMappedWithoutChangingABitAndClearedWhole) {
  std::vector<uint8_t> held(3 * kMb + 123);
  for (size_t i = 0; i < held.size(); ++i) held[i] = uint8_t(i * 7 + 3);
  platformPrefaultForWrite(held.data() + 7, held.size() - 9);
  bool same = true;
  for (size_t i = 0; i < held.size(); ++i) same &= held[i] == uint8_t(i * 7 + 3);
  EXPECT_TRUE(same);
  dropKeptPixelBlocks();
  void* dirty = systemMallocRetry(3 * kMb, 0);
  std::memset(dirty, 0xCD, 3 * kMb);
  systemFree(dirty);
  uint8_t* block = allocatePixelBlock(3 * kMb, kSystemZero);
  ASSERT_NE(block, nullptr);
  bool clear = true;
  for (size_t i = 0; i < 3 * kMb; ++i) clear &= block[i] == 0;
  EXPECT_TRUE(clear);
  releasePixelBlock(block, 3 * kMb);
  dropKeptPixelBlocks();
}

// Small blocks are freed; at most four blocks and 48 MB are kept, the
// oldest leaving first; a block beyond 48 MB is never kept.
TEST(PixelBlocks, WhatIsKeptIsBounded) {
  dropKeptPixelBlocks();
  struct Case {
    size_t blockBytes;
    int blocks;
    size_t kept;
  };
  const Case cases[] = {
      {kMb - 1, 3, 0}, {kMb, 6, 4}, {20 * kMb, 3, 2}, {48 * kMb, 2, 1}, {48 * kMb + 1, 1, 0},
  };
  for (const Case& c : cases) {
    uint8_t* blocks[6] = {};
    for (int i = 0; i < c.blocks; ++i) blocks[i] = allocatePixelBlock(c.blockBytes, 0);
    for (int i = 0; i < c.blocks; ++i) releasePixelBlock(blocks[i], c.blockBytes);
    uint8_t* last = blocks[c.blocks - 1];
    EXPECT_EQ(keptPixelBlockCount(), c.kept) << c.blockBytes;
    if (c.kept) {
      // The newest stays.
      uint8_t* again = allocatePixelBlock(c.blockBytes, 0);
      EXPECT_EQ(again, last) << c.blockBytes;
      releasePixelBlock(again, c.blockBytes);
    }
    dropKeptPixelBlocks();
  }
}

#if defined(__SANITIZE_ADDRESS__)
// A kept block is poisoned: a stale pointer into it is caught.
TEST(PixelBlocksDeathTest, AKeptBlockCannotBeReadThroughAStalePointer) {
  dropKeptPixelBlocks();
  uint8_t* block = allocatePixelBlock(2 * kMb, kSystemZero);
  releasePixelBlock(block, 2 * kMb);
  ASSERT_EQ(keptPixelBlockCount(), 1u);
  EXPECT_DEATH(
      {
        volatile uint8_t byte = block[kMb];
        (void)byte;
      },
      "use-after-poison");
  dropKeptPixelBlocks();
}
#endif

}  // namespace
}  // namespace tq
