#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/containers/byte_buffers.h"
#include "platform/containers/byte_stream_buffer.h"
#include "platform/containers/byte_writer.h"
#include "platform/containers/native_memory.h"

namespace tq {
namespace {

TEST(ByteWriter, WritesLittleEndianAndGrowsByItsRule) {
  ByteWriter w;
  EXPECT_EQ(w.capacity(), 1024);
  w.writeU16(0x1234);
  w.writeU32(0xA1B2C3D4);
  w.writeU64(0x0102030405060708ull);
  w.writeCString(nullptr);
  w.writeCString("ab");
  const uint8_t want[] = {0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 8,   7,   6,
                          5,    4,    3,    2,    1,    0,    'a', 'b', 0};
  ASSERT_EQ(w.length(), int32_t(sizeof want));
  EXPECT_EQ(std::memcmp(w.data(), want, sizeof want), 0);

  ByteWriter full;
  std::vector<uint8_t> kb(1024, 7);
  full.writeBytes(kb.data(), 1024);
  EXPECT_EQ(full.capacity(), 1024);
  full.writeU8(9);
  EXPECT_EQ(full.capacity(), 10241);
  EXPECT_EQ(full.data()[1023], 7);
  EXPECT_EQ(full.data()[1024], 9);

  full.consumeFront(1020);
  EXPECT_EQ(full.length(), 5);
  EXPECT_EQ(full.data()[4], 9);
  full.consumeFront(10);
  EXPECT_EQ(full.length(), 0);
}

TEST(GrowableByteBuffer, EnsureDoublesThenStepsBy64KAndCoversLargeRequests) {
  GrowableByteBuffer g;
  ASSERT_TRUE(g.ensure(10));
  EXPECT_EQ(g.capacity(), 256);  // never below 256
  g.data()[0] = 42;
  std::vector<int32_t> seen;
  for (int i = 0; i < 11; ++i) {
    g.setLength(g.capacity());
    ASSERT_TRUE(g.ensure(1));
    seen.push_back(g.capacity());
  }
  // Doubling up to 64 KB and beyond it once (131072 is above 65536), then
  // steps of 64 KB.
  EXPECT_EQ(seen, (std::vector<int32_t>{512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072,
                                        196608, 262144}));
  EXPECT_EQ(g.data()[0], 42);
  ASSERT_TRUE(g.ensure(g.capacity() - g.length()));  // fits: unchanged
  EXPECT_EQ(g.capacity(), 262144);

  GrowableByteBuffer h;
  ASSERT_TRUE(h.ensure(300));
  EXPECT_EQ(h.capacity(), 1324);  // 256 is short: needed + 1024
  h.setLength(300);
  ASSERT_TRUE(h.ensure(5000));
  EXPECT_EQ(h.capacity(), 6324);
}

TEST(RingBufferStorage, WrapsAroundAndRefusesOverflow) {
  RingBufferStorage r;
  r.init(8);
  EXPECT_EQ(r.write("abcdef", 6), 6u);
  char out[16] = {};
  EXPECT_EQ(r.read(out, 4), 4u);
  EXPECT_EQ(std::string(out, 4), "abcd");
  // 2 bytes held, 6 free: this write wraps past the end of the storage.
  EXPECT_EQ(r.write("ghijklmn", 8), 6u);
  EXPECT_EQ(r.space(), 0u);
  EXPECT_EQ(r.read(out, 16), 8u);
  EXPECT_EQ(std::string(out, 8), "efghijkl");
  EXPECT_EQ(r.available(), 0u);
}

// A stream longer than 4 GiB through a ring whose size does not divide 2^32:
// the bytes around the wrap of the 32-bit positions come back in order,
// whatever the pieces they are read in.
TEST(RingBufferStorage, StreamsPastTheWrapOfThePositions) {
  constexpr uint32_t kSize = 1000000;
  RingBufferStorage r;
  r.init(kSize);
  std::vector<uint8_t> piece(kSize), out(kSize);
  const uint64_t stopAt = (uint64_t(1) << 32) - kSize / 2;
  for (uint64_t done = 0; done < stopAt;) {
    const uint32_t n = uint32_t(std::min<uint64_t>(kSize, stopAt - done));
    ASSERT_EQ(r.write(piece.data(), n), n);
    ASSERT_EQ(r.read(out.data(), n), n);
    done += n;
  }
  for (uint32_t i = 0; i < kSize; ++i) piece[i] = uint8_t(i * 7 + i / 251);
  ASSERT_EQ(r.write(piece.data(), kSize), kSize);
  EXPECT_EQ(r.writePosition(), uint32_t(kSize / 2));  // wrapped
  for (uint32_t at = 0; at < kSize;) {
    const uint32_t n = std::min<uint32_t>(7, kSize - at);
    ASSERT_EQ(r.read(out.data() + at, n), n);
    at += n;
  }
  EXPECT_TRUE(out == piece);
  EXPECT_EQ(r.available(), 0u);
}

struct CountingOwner : ExternalMemoryOwner {
  int64_t bytes = 0;
  void addExternalMemory(int32_t n) override { bytes += n; }
  void removeExternalMemory(int32_t n) override { bytes -= n; }
};

TEST(RefCountedBuffer, AdoptionKeepsOwnerAndReleasesAccountedSize) {
  CountingOwner owner;
  RefCountedBuffer* holder = nullptr;
  RefCountedBuffer::adopt(holder, static_cast<uint8_t*>(nativeAlloc(4)), 4);
  ASSERT_NE(holder, nullptr);
  holder->owner = &owner;
  RefCountedBuffer::adoptAccounted(holder, static_cast<uint8_t*>(nativeAlloc(100)), 100);
  EXPECT_EQ(holder->owner, &owner);
  EXPECT_EQ(owner.bytes, 100);
  RefCountedBuffer* shared = holder;
  shared->retain();
  RefCountedBuffer::adopt(holder, nullptr, -1);  // negative length: nothing
  EXPECT_EQ(holder, shared);
  releaseBufferField(holder);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(owner.bytes, 100);  // still used once
  RefCountedBuffer::release(shared);
  EXPECT_EQ(owner.bytes, 0);
}

TEST(RefCountedBuffer, BorrowedBytesAreNeverFreedNorAccounted) {
  CountingOwner owner;
  static const uint8_t kMovieBytes[] = {1, 2, 3};
  RefCountedBuffer* holder = nullptr;
  RefCountedBuffer::adoptAccounted(holder, static_cast<uint8_t*>(nativeAlloc(8)), 8);
  holder->owner = &owner;
  RefCountedBuffer::borrow(holder, kMovieBytes, 3);  // releases the owned one
  EXPECT_FALSE(holder->ownsData);
  EXPECT_EQ(holder->owner, &owner);
  EXPECT_EQ(holder->data, kMovieBytes);
  holder->accounted = true;  // even marked accounted, a borrowed buffer reports nothing
  holder->retain();
  RefCountedBuffer::release(holder);
  EXPECT_EQ(holder->useCount, 1);
  owner.bytes = 50;
  releaseBufferField(holder);  // frees the record, not the static bytes
  EXPECT_EQ(owner.bytes, 50);
  EXPECT_EQ(kMovieBytes[2], 3);
}

TEST(ChunkedByteBuffer, FirstWriteMakesOne64KBlock) {
  uint64_t before = ChunkedByteBuffer::totalBlockBytes();
  ChunkedByteBuffer b;
  b.write("0123456789", 10);
  EXPECT_EQ(b.blockCount(), 1);
  EXPECT_EQ(b.capacity(), 65524u);
  EXPECT_EQ(ChunkedByteBuffer::totalBlockBytes() - before, 65524u);
  EXPECT_EQ(b.available(), 10u);
  char out[4];
  EXPECT_EQ(b.read(out, 4, true), 4u);
  EXPECT_EQ(b.available(), 10u);
  EXPECT_FALSE(b.consume(11));
  EXPECT_EQ(b.available(), 10u);
  EXPECT_TRUE(b.consume(3));
  EXPECT_EQ(b.read(out, 4, false), 4u);
  EXPECT_EQ(std::string(out, 4), "3456");
  EXPECT_TRUE(b.consume(3));  // exactly what is left: emptied and freed
  EXPECT_TRUE(b.isEmpty());
  EXPECT_EQ(b.blockCount(), 0);
  EXPECT_EQ(ChunkedByteBuffer::totalBlockBytes(), before);
}

TEST(ChunkedByteBuffer, SteadyStreamRecyclesBlocksAndKeepsOrder) {
  ChunkedByteBuffer b;
  std::vector<uint8_t> chunk(30000);
  uint32_t produced = 0, consumed = 0;
  std::vector<uint8_t> got(30000);
  for (int round = 0; round < 40; ++round) {
    for (auto& c : chunk) c = uint8_t(produced++ * 7);
    b.write(chunk.data(), uint32_t(chunk.size()));
    // Keep some data back so the buffer is never emptied (which frees).
    uint32_t n = b.read(got.data(), 29000, false);
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(got[i], uint8_t(consumed++ * 7));
  }
  EXPECT_LE(b.blockCount(), 3);
  EXPECT_EQ(b.available(), uint64_t(produced - consumed));
}

TEST(ChunkedByteBuffer, ReadsAcrossSeveralBlocks) {
  ChunkedByteBuffer b;
  std::vector<uint8_t> big(200000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 13);
  b.write(big.data(), uint32_t(big.size()));
  std::vector<uint8_t> out(199999);
  ASSERT_EQ(b.read(out.data(), uint32_t(out.size()), false), out.size());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), big.begin()));
  EXPECT_EQ(b.available(), 1u);
  uint8_t last;
  ASSERT_EQ(b.read(&last, 1, false), 1u);
  EXPECT_EQ(last, big.back());
}

// A file in memory with an injectable failure.
struct MemFile : ByteFile {
  std::vector<uint8_t>* bytes;
  uint64_t pos = 0;
  explicit MemFile(std::vector<uint8_t>* b) : bytes(b) {}
  bool seek(uint64_t p) override {
    pos = p;
    return true;
  }
  int64_t read(void* d, uint32_t n) override {
    uint64_t k = pos >= bytes->size() ? 0 : std::min<uint64_t>(n, bytes->size() - pos);
    std::memcpy(d, bytes->data() + pos, k);
    pos += k;
    return int64_t(k);
  }
  int64_t write(const void* d, uint32_t n) override {
    if (pos + n > bytes->size()) bytes->resize(pos + n);
    std::memcpy(bytes->data() + pos, d, n);
    pos += n;
    return n;
  }
  void reset() override { bytes->clear(); }
};

TEST(FileByteBuffer, ReportsEmptyWhenFullyReadAndCountsIn64Bits) {
  std::vector<uint8_t> store;
  FileByteBuffer b(new MemFile(&store));
  EXPECT_TRUE(b.isEmpty());
  b.write("hello", 5);
  EXPECT_FALSE(b.isEmpty());
  char out[8];
  EXPECT_EQ(b.read(out, 8, true), 5u);
  EXPECT_EQ(b.readPosition(), 0u);
  EXPECT_EQ(b.read(out, 5, false), 5u);
  EXPECT_TRUE(b.isEmpty());
  EXPECT_EQ(b.available(), 0u);
  EXPECT_FALSE(b.consume(1));
  b.setReadPosition(6);  // beyond what was written: ignored
  EXPECT_EQ(b.readPosition(), 5u);
  b.setReadPosition(1);
  EXPECT_EQ(b.available(), 4u);
  b.clear();
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(b.writtenTotal(), 0u);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

TEST(NativeMemoryDeathTest, SizesBeyondTheCountTypeTakeTheTooLargeAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RingBufferStorage r;
        r.init(0xFFFFFFFFu);
      },
      "too-large");
  EXPECT_DEATH(
      {
        ByteWriter w;
        w.ensure(INT32_MAX);
      },
      "too-large");
}

}  // namespace
}  // namespace tq
