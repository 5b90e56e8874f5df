#include "media/file/byte_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <numeric>
#include <vector>

#include "platform/files/platform_file_system.h"

namespace tq {
namespace {

std::vector<uint8_t> ramp(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + seed + i / 251);
  return v;
}

TEST(PagedMemoryByteSource, ReadsAcrossPagesAndClampsSeeks) {
  PagedMemoryByteSource s;
  EXPECT_TRUE(s.isOpen());
  auto data = ramp(300000);
  ASSERT_TRUE(s.write(data.data(), data.size()));
  int64_t pos;
  ASSERT_TRUE(s.seek(250000, MediaByteSource::kFromStart, &pos));
  std::vector<uint8_t> out(100000);
  size_t n;
  ASSERT_TRUE(s.read(out.data(), out.size(), &n));
  ASSERT_EQ(n, 50000u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 50000, data.begin() + 250000));
  EXPECT_TRUE(s.seek(10, MediaByteSource::kFromEnd, &pos));
  EXPECT_EQ(pos, 300000);
  EXPECT_TRUE(s.seek(INT64_MAX, MediaByteSource::kFromCurrent, &pos));
  EXPECT_EQ(pos, 300000);
  // A negative target fails the next read; a bad whence leaves the position.
  EXPECT_TRUE(s.seek(-400000, MediaByteSource::kFromEnd, &pos));
  EXPECT_FALSE(s.read(out.data(), 1, &n));
  EXPECT_FALSE(s.seek(0, 7, &pos));
  EXPECT_FALSE(s.tell(&pos));
  EXPECT_TRUE(s.seek(INT64_MIN, MediaByteSource::kFromEnd, &pos));
  // A write in the middle cuts the size there.
  s.seek(1000, MediaByteSource::kFromStart, nullptr);
  ASSERT_TRUE(s.write("abc", 3));
  int64_t size;
  ASSERT_TRUE(s.size(&size));
  EXPECT_EQ(size, 1003);
}

TEST(PagedMemoryByteSource, WritePastTheLastPageFailsAndWritesNothing) {
  PagedMemoryByteSource s;
  const int64_t capacity = PagedMemoryByteSource::kPageSize * PagedMemoryByteSource::kMaxPages;
  // Filling 4 GiB is too costly for a test: a count beyond the capacity
  // takes the same refusal path as a write that starts near the end.
  std::vector<uint8_t> one(1, 1);
  EXPECT_FALSE(s.write(one.data(), size_t(capacity) + 1));
  int64_t size;
  s.size(&size);
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(s.write(one.data(), 1));
}

TEST(WindowByteSource, BoundsReadsAndFollowsParentsToTheInnerSource) {
  PagedMemoryByteSource s;
  auto data = ramp(64);
  s.write(data.data(), data.size());
  s.seek(4, MediaByteSource::kFromStart, nullptr);
  WindowByteSource outer(&s, 20);
  WindowByteSource w(&outer, 8);
  EXPECT_EQ(w.inner(), &s);
  uint8_t buf[16];
  size_t n = 99;
  EXPECT_FALSE(w.read(buf, 9, &n));
  EXPECT_EQ(n, 0u);
  int64_t pos;
  s.tell(&pos);
  EXPECT_EQ(pos, 13);
  s.seek(4, MediaByteSource::kFromStart, nullptr);
  EXPECT_TRUE(w.read(buf, 8, &n));
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(buf[0], data[4]);
}

TEST(MediaByteSource, LockRestoreKeepsTheReadersPlaceAcrossAppends) {
  PagedMemoryByteSource s;
  auto data = ramp(100);
  s.write(data.data(), 50);
  s.seek(10, MediaByteSource::kFromStart, nullptr);
  s.lock(true);  // nothing saved: keeps 10 and records it
  EXPECT_EQ(s.savedPosition(), 10);
  uint8_t b[5];
  s.read(b, 5, nullptr);
  s.unlock(true);
  EXPECT_EQ(s.savedPosition(), 15);
  // The appender.
  s.lock(false);
  s.seek(0, MediaByteSource::kFromEnd, nullptr);
  s.write(data.data() + 50, 50);
  s.unlock(false);
  s.lock(true);
  int64_t pos;
  s.tell(&pos);
  EXPECT_EQ(pos, 15);
  s.unlock(false);
}

TEST(FileByteSources, TempAndPathFilesForwardToTheFile) {
  PlatformFileSystem fs;
  TempFileByteSource t(&fs);
  int64_t pos;
  size_t n;
  uint8_t b[4];
  EXPECT_FALSE(t.isOpen());
  EXPECT_FALSE(t.seek(0, 1, &pos));
  EXPECT_EQ(pos, -1);
  EXPECT_FALSE(t.read(b, 4, &n));
  ASSERT_TRUE(t.open());
  ASSERT_TRUE(t.write("hello", 5));
  ASSERT_TRUE(t.seek(1, MediaByteSource::kFromStart, &pos));
  ASSERT_TRUE(t.read(b, 4, &n));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), "ello");
  ASSERT_TRUE(t.reopen());
  int64_t size;
  ASSERT_TRUE(t.size(&size));
  EXPECT_EQ(size, 0);

  PathString missing("/nonexistent/dir/file.mp4");
  PathFileByteSource p(&fs, missing);
  EXPECT_FALSE(p.open());
  EXPECT_FALSE(p.isOpen());

  // A file the caller opened stands for the path; read-only, and a
  // descriptor never opened is closed with the source.
  FILE* f = std::tmpfile();
  std::fputs("world", f);
  std::fflush(f);
  PathFileByteSource given(&fs, missing, ::dup(::fileno(f)));
  ASSERT_TRUE(given.open());
  ASSERT_TRUE(given.seek(0, MediaByteSource::kFromStart, &pos));
  ASSERT_TRUE(given.read(b, 4, &n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), "worl");
  EXPECT_FALSE(given.write("x", 1));
  const int unused = ::dup(::fileno(f));
  { PathFileByteSource dropped(&fs, missing, unused); }
  EXPECT_EQ(::fcntl(unused, F_GETFD), -1);
  std::fclose(f);
}

// Small reads come from a read-ahead buffer: every byte and position must
// still be the file's, across the buffer's edges, seeks back, the end of the
// file, and writes (the appender's, at the end, and one over read bytes).
TEST(FileByteSources, SmallReadsAgreeWithTheFileAcrossTheReadAheadAndWrites) {
  PlatformFileSystem fs;
  TempFileByteSource t(&fs);
  ASSERT_TRUE(t.open());
  const auto data = ramp(200000, 3);
  ASSERT_TRUE(t.write(data.data(), 150000));
  size_t n;
  int64_t pos;
  auto expectAt = [&](int64_t at, size_t count, size_t expected) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> b(count + 1, 0xEE);
    ASSERT_TRUE(t.seek(at, MediaByteSource::kFromStart, nullptr));
    ASSERT_TRUE(t.read(b.data(), count, &n));
    ASSERT_EQ(n, expected);
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + long(n), data.begin() + at));
    EXPECT_EQ(b[n], 0xEE);
    ASSERT_TRUE(t.tell(&pos));
    EXPECT_EQ(pos, at + int64_t(n));
  };
  // Fields read in turn, through and past the buffer's 64 KiB.
  ASSERT_TRUE(t.seek(0, MediaByteSource::kFromStart, nullptr));
  for (int64_t at = 0; at < 140000; at += 7) {
    uint8_t b[7];
    ASSERT_TRUE(t.read(b, 7, &n));
    ASSERT_EQ(n, 7u);
    ASSERT_TRUE(std::equal(b, b + 7, data.begin() + at)) << at;
  }
  expectAt(65530, 12, 12);       // across the first refill's end
  expectAt(10, 4, 4);            // back before the buffer
  expectAt(149995, 8, 5);        // the end of the file: a short read
  expectAt(150000, 8, 0);        // at the end
  expectAt(170000, 8, 0);        // past it
  expectAt(100, 100000, 100000);  // a large read goes to the file
  // The appender adds bytes after a small read near the end: they are read.
  expectAt(149990, 4, 4);
  ASSERT_TRUE(t.seek(0, MediaByteSource::kFromEnd, nullptr));
  ASSERT_TRUE(t.write(data.data() + 150000, 50000));
  expectAt(149996, 16, 16);
  // A write over bytes the buffer holds: the next read sees the new bytes.
  expectAt(1000, 4, 4);
  ASSERT_TRUE(t.seek(1002, MediaByteSource::kFromStart, nullptr));
  ASSERT_TRUE(t.write("zz", 2));
  uint8_t b[4];
  ASSERT_TRUE(t.seek(1000, MediaByteSource::kFromStart, nullptr));
  ASSERT_TRUE(t.read(b, 4, &n));
  EXPECT_EQ(b[2], 'z');
  EXPECT_EQ(b[1], data[1001]);
  // A reopened file holds nothing of the old one.
  ASSERT_TRUE(t.reopen());
  ASSERT_TRUE(t.write("abc", 3));
  ASSERT_TRUE(t.seek(0, MediaByteSource::kFromStart, nullptr));
  ASSERT_TRUE(t.read(b, 4, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(b[0], 'a');
}

}  // namespace
}  // namespace tq
