/*
 * Drives pixel buffers through a vector-backed kind whose bytes start as 0xAB, so that the raw
 * store shows what was mapped, cleared or left alone. The usual path is lock, look at the bits or
 * the rectangle, then unlock; the outermost unlock reaches commit, which checks that the owner's
 * spin lock is held. Images and sub-views are laid over such a buffer to check clipping, lock
 * counts and who frees the pixels. The last tests cover a parent with no storage, altered guarded
 * fields that must end the process, and a buffer counted and purged as a tracked resource.
 */
#include "surface/image/pixel_buffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "surface/image/text_field_bitmap_entry.h"

namespace tq {
namespace {

// Lends its spin lock to the buffers built on it. It must outlive them, so each test declares the
// owner first.
struct TestLockOwner : PixelLockOwner {
  SpinLock lock;
  SpinLock& pixelLock() override { return lock; }
};

// A kind with storage of its own in a vector; counts commits.
class MemoryBuffer : public PixelBuffer {
 public:
  MemoryBuffer(PixelLockOwner* owner, int32_t w, int32_t h, int32_t format, int32_t rowBytes)
      : PixelBuffer(owner, owner, w, h, format, 0), store_(size_t(rowBytes) * h, 0xAB) {
    // The storage is handed over in the constructor body because store_ does not exist yet while
    // the base class is being constructed. The third argument is one past the last byte, the limit
    // that bitsEnd() reports.
    setStorage(store_.data(), rowBytes, store_.data() + store_.size());
  }
  bool isValid() const override { return true; }
  void commit(int32_t mode) override {
    ++commits;
    lastCommitMode = mode;
    EXPECT_TRUE(lockOwner()->pixelLock().isLocked()) << "commit runs inside the spin lock";
  }
  uint8_t* store() { return store_.data(); }
  int commits = 0;
  int32_t lastCommitMode = -1;

 private:
  std::vector<uint8_t> store_;
};

TEST(PixelBuffer, LockRectangles) {
  TestLockOwner owner;
  // SRECT lists xmin, xmax, ymin, ymax with exclusive far edges. On the 100 x 50 buffer, {-10,
  // 200, -5, 20} is clipped to {0, 100, 0, 20}, while a rectangle with nothing left after clipping
  // makes the lock fail.
  struct Case {
    SRECT rect;
    bool ok;
    SRECT locked;
  } cases[] = {
      {{-10, 200, -5, 20}, true, {0, 100, 0, 20}},
      {{150, 200, 0, 10}, false, {}},  // entirely to the right
      {{10, 10, 0, 10}, false, {}},    // empty
      {{0, 100, 50, 60}, false, {}},   // below
      {{5, 6, 49, 80}, true, {5, 6, 49, 50}},
      {SRECT(), false, {}},  // the empty marker
  };
  for (const auto& c : cases) {
    // A fresh buffer for each case keeps a lock count or rectangle from carrying over into the
    // next one.
    MemoryBuffer buffer(&owner, 100, 50, PixelBuffer::k32BitAlpha, 400);
    EXPECT_EQ(buffer.lock(&c.rect, 0), c.ok);
    if (c.ok) {
      EXPECT_EQ(buffer.lockedRect(), c.locked);
      buffer.unlock(0);
    } else {
      // A refused lock must leave no count behind, since the caller has nothing to unlock.
      EXPECT_EQ(buffer.lockCount(), 0);
      EXPECT_EQ(buffer.bits(), nullptr);
    }
  }
  MemoryBuffer whole(&owner, 100, 50, PixelBuffer::k32BitAlpha, 400);
  // A null rectangle asks for the whole buffer.
  ASSERT_TRUE(whole.lock(nullptr, 0));
  EXPECT_EQ(whole.lockedRect(), (SRECT{0, 100, 0, 50}));
  whole.unlock(0);
}

// The outermost lock fixes the rectangle, while the mode follows the latest lock. With two locks
// held, unlock(5) merely lowers the count; unlock(7) brings it to zero, and its mode is the one
// commit receives.
TEST(PixelBuffer, NestedLocksCountKeepTheRectangleAndTakeTheMode) {
  TestLockOwner owner;
  MemoryBuffer buffer(&owner, 100, 50, PixelBuffer::k32BitAlpha, 400);
  EXPECT_EQ(buffer.bits(), nullptr);
  SRECT first{0, 10, 0, 10}, second{20, 30, 20, 30};
  ASSERT_TRUE(buffer.lock(&first, 1));
  ASSERT_TRUE(buffer.lock(&second, 2));
  EXPECT_EQ(buffer.lockedRect(), first);
  EXPECT_EQ(buffer.lockMode(), 2);
  buffer.unlock(5);
  EXPECT_EQ(buffer.bits(), buffer.store());
  EXPECT_EQ(buffer.commits, 0);
  buffer.unlock(7);
  EXPECT_EQ(buffer.commits, 1);
  EXPECT_EQ(buffer.lastCommitMode, 7);
  EXPECT_EQ(buffer.bits(), nullptr);
  EXPECT_FALSE(owner.lock.isLocked());
  EXPECT_NE(buffer.serialNumber(), MemoryBuffer(&owner, 1, 1, 2, 4).serialNumber());
  // 400 bytes per row times 50 rows.
  EXPECT_EQ(buffer.byteSize(), 20000);
}

// Two threads take overlapping locks on one buffer. A lock taken while the other thread holds the
// buffer nests into that hold, so the number of commits depends on timing.
TEST(PixelBuffer, ThreadsLockOneBufferUnderTheOwnersSpinLock) {
  TestLockOwner owner;
  MemoryBuffer buffer(&owner, 64, 64, PixelBuffer::k32BitAlpha, 256);
  auto work = [&](int32_t row) {
    SRECT r{0, 64, row, row + 1};
    for (int i = 0; i < 20000; ++i) {
      // A failed ASSERT in the lambda returns from that thread's work alone, and both joins still
      // run.
      ASSERT_TRUE(buffer.lock(&r, 0));
      ASSERT_NE(buffer.bits(), nullptr);
      buffer.unlock(0);
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_EQ(buffer.lockCount(), 0);
  // Between 1 and 40000 commits are possible. One is certain, because the last unlock takes the
  // count to zero.
  EXPECT_GE(buffer.commits, 1);
}

TEST(PixelBuffer, DescribeAsImage) {
  TestLockOwner owner;
  struct Case {
    int32_t bufferFormat, imageFormat;
  } cases[] = {{PixelBuffer::k16Bit, BitmapImage::kRgb555},
               {PixelBuffer::k32BitOpaque, BitmapImage::kArgb32},
               {PixelBuffer::k32BitAlpha, BitmapImage::kArgb32}};
  for (const auto& c : cases) {
    // A row of 16 bytes is exactly four 32-bit pixels but twice what four 16-bit pixels need, so
    // the first case also shows that the image takes the buffer's stride instead of working one
    // out from its width.
    MemoryBuffer buffer(&owner, 4, 4, c.bufferFormat, 16);
    BitmapImage image;
    // The image starts as ARGB with a setup of its own, so the 16-bit case passes only if
    // describeAsImage replaces the format.
    image.create(BitmapImage::kArgb32, 4, 4, nullptr, false, true);
    ASSERT_TRUE(buffer.describeAsImage(&image));
    EXPECT_EQ(image.format(), c.imageFormat);
    EXPECT_EQ(image.activeBits(), buffer.store()) << "kept after the unlock";
    EXPECT_EQ(image.rowBytes(), 16);
    EXPECT_EQ(buffer.lockCount(), 0);
  }
  // Zero width leaves no area to describe, and the call must answer false.
  MemoryBuffer empty(&owner, 0, 4, PixelBuffer::k32BitAlpha, 0);
  BitmapImage image;
  EXPECT_FALSE(empty.describeAsImage(&image));
}

// A view's lock count stays at 1 whatever lockBits and unlockBits do. Its pixels are reached
// through activeBits(), while bits() stays null.
TEST(PixelBuffer, ImageViewsCountNoLocks) {
  TestLockOwner owner;
  MemoryBuffer buffer(&owner, 4, 2, PixelBuffer::k32BitAlpha, 16);
  // Allocated on the heap so that the image can be destroyed while the buffer it views is still
  // alive.
  auto* image = new BitmapImage;
  image->create(BitmapImage::kArgb32, 8, 8, nullptr, false, false);
  image->nextMipLevel(nullptr);  // dropped with the image's own pixels (ASan sees leaks)
  image->attachPixelBuffer(&buffer, 4, 2);
  EXPECT_TRUE(image->isView());
  EXPECT_TRUE(image->hasAlpha());
  EXPECT_TRUE(image->noMipLevels());
  EXPECT_EQ(image->existingNextLevel(), nullptr);
  EXPECT_EQ(image->bits(), nullptr);
  EXPECT_EQ(image->lockCount(), 1);
  image->lockBits(true);
  image->lockBits(false);
  EXPECT_EQ(image->lockCount(), 1);
  image->unlockBits();
  image->unlockBits();
  // A third unlock against two locks must not take the count below 1 either.
  image->unlockBits();
  EXPECT_EQ(image->lockCount(), 1);
  EXPECT_EQ(image->activeBits(), buffer.store());
  // The last pixel of the 4 x 2 buffer: bytes 28 to 31 of the store, all still 0xAB.
  EXPECT_EQ(image->pixel(3, 1), ExpandedPixel::fromArgb(0xABABABABu));
  EXPECT_EQ(image->getCheckedPixelData(), buffer.store());
  image->freeBits(true);
  EXPECT_EQ(image->activeBits(), buffer.store()) << "a view never frees the buffer's pixels";
  delete image;

  BitmapImage empty;
  // Position (0, 0) lies outside a 0 x 5 image and reads as opaque black. In the 3 x 5 image below
  // it lies inside, but with no storage behind it a default pixel comes back.
  empty.attachPixelBuffer(nullptr, 0, 5);
  EXPECT_EQ(empty.format(), BitmapImage::kArgb32);
  EXPECT_EQ(empty.pixel(0, 0), ExpandedPixel::opaqueBlack());
  BitmapImage sized;
  sized.attachPixelBuffer(nullptr, 3, 5);
  EXPECT_EQ(sized.pixel(0, 0), ExpandedPixel{}) << "no pixels to read";
}

TEST(PixelBuffer, ClearLockedAreaZeroesOnlyTheIntersectedRows) {
  TestLockOwner owner;
  // 16-bit: 2 bytes per pixel; rows of 12 bytes for 5 pixels (2 spare).
  MemoryBuffer buffer(&owner, 5, 4, PixelBuffer::k16Bit, 12);
  // Columns 1 and 2 at 2 bytes each are bytes 2 to 5 of a row, and rows 1 and 2 are touched, so 8
  // bytes in all become zero. The spare bytes 10 and 11 of each row must survive.
  SRECT area{1, 3, 1, 3};
  buffer.clearLockedArea(&area);
  for (int y = 0; y < 4; ++y) {
    for (int b = 0; b < 12; ++b) {
      bool cleared = y >= 1 && y < 3 && b >= 2 && b < 6;
      EXPECT_EQ(buffer.store()[y * 12 + b], cleared ? 0 : 0xAB) << y << ":" << b;
    }
  }
  // Inside an outer lock the first rectangle bounds the clear.
  MemoryBuffer outer(&owner, 4, 4, PixelBuffer::k32BitAlpha, 16);
  SRECT top{0, 4, 0, 1};
  ASSERT_TRUE(outer.lock(&top, 0));
  // Null would mean all 64 bytes, but the clear nests in the lock of the top row and so reaches
  // just the first 16. The outer lock is still held afterwards and needs its own unlock.
  outer.clearLockedArea(nullptr);
  outer.unlock(0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(outer.store()[i], i < 16 ? 0 : 0xAB) << i;
  // A clear outside the buffer does nothing.
  SRECT away{10, 20, 10, 20};
  outer.clearLockedArea(&away);
  EXPECT_EQ(outer.lockCount(), 0);
}

TEST(PixelBuffer, SubViewsAreClippedToTheParent) {
  TestLockOwner owner;
  // The views below hold a lock on this parent for their whole lifetime, so the count checks
  // depend on where each view's scope ends.
  MemoryBuffer parent(&owner, 100, 50, PixelBuffer::k32BitAlpha, 400);
  {
    SRECT r{10, 20, 5, 8};
    SubPixelBuffer view(&parent, &r);
    EXPECT_EQ(parent.lockCount(), 1) << "the parent stays locked";
    EXPECT_EQ(view.width(), 10);
    EXPECT_EQ(view.height(), 3);
    EXPECT_EQ(view.flags(), PixelBuffer::kSubViewFlags);
    EXPECT_TRUE(view.isValid());
    EXPECT_FALSE(view.ownsStorage());
    ASSERT_TRUE(view.lock(nullptr, 0));
    // Row 5 at 400 bytes plus column 10 at 4 bytes gives offset 2040. The view keeps the parent's
    // stride, not 10 * 4.
    EXPECT_EQ(view.bits(), parent.store() + 5 * 400 + 40);
    EXPECT_EQ(view.rowBytes(), 400);
    view.unlock(0);
  }
  EXPECT_EQ(parent.lockCount(), 0);

  // The first case is clipped to columns 90 to 99 and rows 45 to 49. It starts at byte 18360, and
  // its last row ends at 18360 + 4 * 400 + 40 = 20000, exactly the parent's end.
  struct Case {
    SRECT rect;
    int32_t w, h;
    ptrdiff_t offset;  // -1: invalid
  } cases[] = {
      {{90, 130, 45, 70}, 10, 5, 45 * 400 + 360},  // runs past both far edges
      {{-20, 5, -3, 2}, 5, 2, 0},
      {{100, 120, 0, 10}, 0, 0, -1},  // entirely right of the parent
      {{10, 5, 0, 10}, 0, 0, -1},
  };
  for (const auto& c : cases) {
    SubPixelBuffer view(&parent, &c.rect);
    EXPECT_EQ(view.width(), c.w);
    EXPECT_EQ(view.height(), c.h);
    if (c.offset < 0) {
      // Nothing is left after clipping, so the view has zero size, refuses locks and needs no
      // unlock.
      EXPECT_FALSE(view.isValid());
      EXPECT_FALSE(view.lock(nullptr, 0));
      continue;
    }
    ASSERT_TRUE(view.lock(nullptr, 0));
    EXPECT_EQ(view.bits() - parent.store(), c.offset);
    // The last byte of the view's last row is still inside the parent.
    EXPECT_LE(view.bits() + int64_t(view.rowBytes()) * (view.height() - 1) + 4 * view.width(),
              parent.bitsEnd());
    view.unlock(0);
  }
  // Valid and invalid views alike must leave the parent unlocked once destroyed.
  EXPECT_EQ(parent.lockCount(), 0);
}

// A kind whose storage comes and goes: without bits, views cannot map.
class NoBitsBuffer : public PixelBuffer {
 public:
  explicit NoBitsBuffer(PixelLockOwner* owner)
      : PixelBuffer(owner, owner, 8, 8, PixelBuffer::k32BitAlpha, 0) {}
  bool isValid() const override { return false; }
  bool mapBits(const SRECT&) override { return true; }  // locks, but with no pixels
};

TEST(PixelBuffer, AParentWithoutBitsFailsTheViewsMapBits) {
  TestLockOwner owner;
  NoBitsBuffer parent(&owner);
  SRECT r{1, 3, 1, 3};
  // The parent's mapBits succeeds, so the failure has to come from the view finding no parent bits
  // to offset from.
  SubPixelBuffer view(&parent, &r);
  EXPECT_FALSE(view.lock(nullptr, 0));
  EXPECT_FALSE(view.isValid());
}

TEST(PixelBufferDeathTest, TamperedGuardsEndTheProcessAtTheNextRead) {
  // In this style the child process runs the test binary afresh instead of continuing from a fork,
  // which suits a program that may have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestLockOwner owner;
  // Each case pairs one guarded field with a call that reads it. The lambdas capture nothing, so
  // they convert to plain function pointers.
  struct Case {
    const char* field;
    void (*tamper)(PixelBuffer::GuardedFields&);
    void (*read)(PixelBuffer&);
  } cases[] = {
      {"width", [](auto& f) { *reinterpret_cast<int32_t*>(f.width) = 1 << 20; },
       [](PixelBuffer& b) { b.lock(nullptr, 0); }},
      {"height", [](auto& f) { *reinterpret_cast<int32_t*>(f.height) = 1 << 20; },
       [](PixelBuffer& b) { b.byteSize(); }},
      {"format", [](auto& f) { *reinterpret_cast<int32_t*>(f.format) = 0; },
       [](PixelBuffer& b) { b.clearLockedArea(nullptr); }},
      {"bits", [](auto& f) { *reinterpret_cast<uintptr_t*>(f.bits) += 4096; },
       [](PixelBuffer& b) { b.lock(nullptr, 0); }},
      {"rowBytes", [](auto& f) { *reinterpret_cast<int32_t*>(f.rowBytes) = 1 << 20; },
       [](PixelBuffer& b) { b.rowBytes(); }},
      {"bitsEnd", [](auto& f) { *reinterpret_cast<uintptr_t*>(f.bitsEnd) += 4096; },
       [](PixelBuffer& b) { b.bitsEnd(); }},
  };
  for (const auto& c : cases) {
    MemoryBuffer buffer(&owner, 4, 4, PixelBuffer::k32BitAlpha, 16);
    auto fields = buffer.guardedFieldsForTesting();
    // The statement runs in a child process, so the altered field never reaches this process's
    // buffer, which is destroyed normally at the end of the iteration.
    EXPECT_DEATH(
        {
          c.tamper(fields);
          c.read(buffer);
        },
        "")
        << c.field;
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// A text field's cached rendering as a tracked resource: its size is the
// buffer's (or the remembered one when the buffer reports none), a purge
// releases it through the field, and the player's flag forbids purging.
TEST(TextFieldBitmapEntry, SizePurgeAndTheForbiddingFlag) {
  TestLockOwner lockOwner;
  // Untracking in releaseSurface is what takes the entry off the tracker's list during a purge;
  // the field counts the releases.
  struct Field final : TextFieldSurfaceOwner {
    void releaseSurface() override {
      ++releases;
      entry->untrack();
    }
    bool surfacePurgeForbidden() override { return forbidden; }
    TextFieldBitmapEntry* entry = nullptr;
    bool forbidden = false;
    int releases = 0;
  } field;
  ResourceTracker tracker;
  // 40 bytes per row times 4 rows gives the 160 bytes expected below; 999 is the remembered size
  // used while no buffer is set.
  MemoryBuffer buffer(&lockOwner, 10, 4, 2, 40);
  TextFieldBitmapEntry entry(&tracker, &buffer, &field, 999);
  field.entry = &entry;
  EXPECT_EQ(entry.category(), TrackedResource::kTextFieldBitmap);
  EXPECT_EQ(entry.byteSize(), 160);
  entry.setBuffer(nullptr);
  EXPECT_EQ(entry.byteSize(), 999);
  entry.setBuffer(&buffer);
  entry.track();
  field.forbidden = true;
  // A forbidden purge frees nothing and leaves the entry tracked, so the next purge can still find
  // it.
  EXPECT_EQ(tracker.purgeAll(), 0);
  field.forbidden = false;
  EXPECT_EQ(tracker.purgeAll(), 160);
  EXPECT_EQ(field.releases, 1);
  EXPECT_EQ(tracker.categoryCount(TrackedResource::kTextFieldBitmap), 0);
}

}  // namespace
}  // namespace tq
