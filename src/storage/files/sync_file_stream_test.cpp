/*
 * Exercises the buffered file stream on real files, comparing what the stream returns with what a
 * separate handle sees on disk. A recording owner stands in for the message queue: it holds a
 * posted flush until the test calls service, so a test can look at the file before and after the
 * flush. Sizes are chosen around the 4,096-byte block, because requests above it bypass the buffer
 * and a filled block is written at once. Other tests change or cut the file behind the stream,
 * write to a device that is full, and try to open paths that lead out of a folder.
 */
#include "storage/files/sync_file_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/file_errors.h"
#include "platform/files/platform_file_system.h"

namespace tq {
namespace {

namespace fss = std::filesystem;

class RecordingStreamOwner final : public FileStreamOwner {
 public:
  void postFlush(SyncFileStream* stream) override {
    ++posted;
    queued = stream;
  }
  void flushFailed(SyncFileStream*, int32_t error) override { failures.push_back(error); }
  // What the player's message queue does with a posted flush.
  void service() {
    // The slot is emptied before the flush runs, so a flush posted from within it would be kept
    // for the next call.
    if (SyncFileStream* s = queued) {
      queued = nullptr;
      s->runDeferredFlush();
    }
  }
  int posted = 0;
  // A plain pointer to the last stream that posted; that stream must still exist when service
  // runs.
  SyncFileStream* queued = nullptr;
  std::vector<int32_t> failures;
};

class SyncFileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tq-syncstream-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fss::remove_all(root_, ec);
  }
  std::string at(const std::string& name) const { return root_ + "/" + name; }
  void put(const std::string& name, const std::string& data) {
    std::ofstream(at(name), std::ios::binary) << data;
  }
  // Reads through its own handle, so bytes still waiting in a stream's buffer do not show up.
  std::string contents(const std::string& name) {
    std::ifstream in(at(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The letters repeat every 26 bytes, which does not divide 4,096: byte 0 is 'a' but byte 4,096
  // is 'o'. Data put down one block off therefore fails the comparison.
  static std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
    return s;
  }
  // Expects the full count, as readBytes delivers all the bytes asked for or an error.
  std::string read(SyncFileStream& s, size_t n) {
    std::string out(n, '\0');
    EXPECT_EQ(s.readBytes(out.data(), n), 0);
    return out;
  }

  PlatformFileSystem files_{"tq-test", "."};
  RecordingStreamOwner owner_;
  std::string root_;
};

constexpr uint32_t kModeRead = kOpenRead;
constexpr uint32_t kModeWrite = kOpenWrite | kOpenCreate | kOpenTruncate;
// No truncate flag here, so an existing file keeps its contents and can be changed in place.
constexpr uint32_t kModeUpdate = kOpenRead | kOpenWrite | kOpenCreate;
constexpr uint32_t kModeAppend = kOpenWrite | kOpenCreate | kOpenAppend;

TEST_F(SyncFileStreamTest, ReadsGoThroughOneBlockAlignedBuffer) {
  const std::string data = pattern(10000);
  put("f", data);
  SyncFileStream s(&files_, &owner_);
  ASSERT_EQ(s.open(at("f"), kModeRead), 0);
  EXPECT_EQ(s.bytesAvailable(), 10000u);
  EXPECT_EQ(read(s, 5000), data.substr(0, 5000));  // direct: nothing buffered
  ASSERT_EQ(s.setPosition(100), 0);
  EXPECT_EQ(read(s, 100), data.substr(100, 100));  // buffers 100..4095
  // Bytes changed behind the stream inside the buffered block are served
  // from the buffer; beyond the block boundary they come from the file.
  int fd = ::open(at("f").c_str(), O_WRONLY);
  // The ten bytes straddle the block boundary: 4090 to 4095 lie in the block already buffered,
  // 4096 to 4099 in the next.
  ASSERT_EQ(pwrite(fd, "XXXXXXXXXX", 10, 4090), 10);
  ::close(fd);
  // Starts at position 200 and ends exactly at the block boundary, so its last ten bytes, from
  // index 3886, are file offsets 4086 to 4095.
  std::string next = read(s, 4096 - 200);
  EXPECT_EQ(next.substr(3886), data.substr(4086, 10)) << "bytes up to 4095 come from the buffer";
  EXPECT_EQ(read(s, 4), "XXXX") << "the next block is read from the file";
  // Reading past the end: 2030 and nothing consumed.
  const uint64_t at4100 = s.position();
  std::string big(10000, '\0');
  // 5,900 bytes are left from position 4100, so the request for 10,000 is turned down before
  // anything is read.
  EXPECT_EQ(s.readBytes(big.data(), big.size()), kStreamEndOfFile);
  EXPECT_EQ(s.position(), at4100);
  EXPECT_EQ(s.writeBytes("x", 1), kStreamNotOpen);
  EXPECT_EQ(s.close(), 0);
  char c;
  EXPECT_EQ(s.readBytes(&c, 1), kStreamNotOpen);
}

TEST_F(SyncFileStreamTest, WrittenBytesReachTheFileAtTheDeferredFlushPositionChangeOrClose) {
  SyncFileStream s(&files_, &owner_);
  ASSERT_EQ(s.open(at("w"), kModeWrite), 0);
  ASSERT_EQ(s.writeBytes("0123456789", 10), 0);
  EXPECT_EQ(owner_.posted, 1);
  EXPECT_EQ(contents("w"), "") << "not before the queue runs";
  ASSERT_EQ(s.writeBytes("ab", 2), 0);
  EXPECT_EQ(owner_.posted, 1) << "one flush waits at a time";
  owner_.service();
  EXPECT_EQ(contents("w"), "0123456789ab");
  // Posts a second flush. The position change and the close below write the data earlier but do
  // not withdraw it, so it is still queued when service runs at the end.
  ASSERT_EQ(s.writeBytes("cd", 2), 0);
  ASSERT_EQ(s.setPosition(0), 0);
  EXPECT_EQ(contents("w"), "0123456789abcd");
  ASSERT_EQ(s.writeBytes("ZZ", 2), 0);
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(contents("w"), "ZZ23456789abcd");
  owner_.service();  // a flush posted before the close finds nothing to do
  EXPECT_TRUE(owner_.failures.empty());
}

TEST_F(SyncFileStreamTest, ManySmallAndLargeWritesThenClose) {
  const std::string data = pattern(100000);
  SyncFileStream s(&files_, &owner_);
  ASSERT_EQ(s.open(at("big"), kModeWrite), 0);
  size_t done = 0;
  // 1 and 4095 together fill the first block, and 4096 fills the second through the buffer. 4097
  // is written directly and ends at 12289, inside a block. The next single byte is buffered, so
  // the 70000 must flush it first or the two would reach the file out of order.
  for (size_t piece : {1u, 4095u, 4096u, 4097u, 1u, 70000u}) {
    ASSERT_EQ(s.writeBytes(data.data() + done, piece), 0);
    done += piece;
  }
  ASSERT_EQ(s.writeBytes(data.data() + done, data.size() - done), 0);
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(contents("big"), data);
}

TEST_F(SyncFileStreamTest, UpdateAppendAndEmptyFiles) {
  put("u", pattern(100));
  SyncFileStream s(&files_, &owner_);
  ASSERT_EQ(s.open(at("u"), kModeUpdate), 0);
  read(s, 10);
  // The read pulled all 100 bytes into the buffer, yet the write must start at the stream's
  // position, 10, and replace just bytes 10 to 14.
  ASSERT_EQ(s.writeBytes("HELLO", 5), 0);
  ASSERT_EQ(s.close(), 0);
  std::string expect = pattern(100);
  expect.replace(10, 5, "HELLO");
  EXPECT_EQ(contents("u"), expect);

  put("a", "start");
  ASSERT_EQ(s.open(at("a"), kModeAppend), 0);
  EXPECT_EQ(s.setPosition(0), kStreamInvalidCall);
  ASSERT_EQ(s.writeBytes("-one", 4), 0);
  owner_.service();
  std::ofstream(at("a"), std::ios::app) << "+other";  // another writer extends it
  // The stream last saw a length of 9, but the other writer made it 15. The flush looks up the
  // size again and writes at 15; using 9 would overwrite "+other".
  ASSERT_EQ(s.writeBytes("-two", 4), 0);
  ASSERT_EQ(s.close(), 0);
  EXPECT_EQ(contents("a"), "start-one+other-two");

  put("empty", "");
  ASSERT_EQ(s.open(at("empty"), kModeRead), 0);
  EXPECT_EQ(s.bytesAvailable(), 0u);
  char c;
  EXPECT_EQ(s.readBytes(&c, 1), kStreamEndOfFile);

  // The stream still has "empty" open; open closes the old file itself.
  ASSERT_EQ(s.open(at("t"), kModeUpdate), 0);
  ASSERT_EQ(s.writeBytes("abcdefgh", 8), 0);
  // Moving the position first writes out the 8 buffered bytes, so the truncate cuts a file that
  // really holds them, down to the 3 before the position.
  ASSERT_EQ(s.setPosition(3), 0);
  ASSERT_EQ(s.truncate(), 0);
  ASSERT_EQ(s.close(), 0);
  EXPECT_EQ(contents("t"), "abc");
}

// Full blocks reach the file at once at the stream's position, past the
// end too (a hole of zeros), and truncation and later writes agree with
// them; a full block the system refuses is an error at once.
TEST_F(SyncFileStreamTest, FullBlocksWriteAtThePositionAndRefusalsAreErrors) {
  const std::string block = pattern(4096);
  SyncFileStream s(&files_, &owner_);
  ASSERT_EQ(s.open(at("h"), kModeUpdate), 0);
  ASSERT_EQ(s.writeBytes(block.data(), block.size()), 0);
  EXPECT_EQ(contents("h"), block) << "written before any flush";
  ASSERT_EQ(s.setPosition(10000), 0);
  // Position 10000 is 1,808 bytes into its block, so the first 2,288 bytes fill that block and are
  // written at once. The other 1,808 wait in the buffer until the next position change.
  ASSERT_EQ(s.writeBytes(block.data(), block.size()), 0);
  EXPECT_EQ(s.position(), 14096u);
  ASSERT_EQ(s.setPosition(5000), 0);
  ASSERT_EQ(s.truncate(), 0);
  ASSERT_EQ(s.setPosition(6000), 0);
  ASSERT_EQ(s.writeBytes("z", 1), 0);
  ASSERT_EQ(s.setPosition(0), 0);
  EXPECT_EQ(s.bytesAvailable(), 6001u);
  ASSERT_EQ(s.close(), 0);
  // The file is cut to 5000, inside the hole, then "z" lands at 6000 and the gap reads as zeros:
  // 6,001 bytes in all.
  std::string expect = block + std::string(10000 - 4096, '\0');
  expect.resize(5000);
  expect += std::string(1000, '\0') + "z";
  EXPECT_EQ(contents("h"), expect);

  // On Linux every write to /dev/full fails for lack of space, which gives a refusal without
  // filling a disk.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  s.adopt(new PlatformFile(&files_, fd, PathString("/dev/full")), kOpenWrite);
  EXPECT_EQ(s.writeBytes(block.data(), block.size()), kFileNoSpace);
  EXPECT_TRUE(owner_.failures.empty()) << "thrown at the call, not deferred";
}

TEST_F(SyncFileStreamTest, AFileCutWhileReadingEndsTheReadWithoutConsuming) {
  put("cut", pattern(10000));
  SyncFileStream s(&files_, &owner_);
  ASSERT_EQ(s.open(at("cut"), kModeRead), 0);
  read(s, 100);
  ASSERT_EQ(::truncate(at("cut").c_str(), 50), 0);
  std::string rest(5000, '\0');
  // The stream still believes in 10,000 bytes, so the read starts: 3,996 bytes come from the
  // buffer, then the file gives nothing at 4096. The position goes back to 100 even though part of
  // the caller's memory has been filled.
  EXPECT_EQ(s.readBytes(rest.data(), rest.size()), kStreamEndOfFile);
  EXPECT_EQ(s.position(), 100u);
  EXPECT_EQ(s.bytesAvailable(), 0u) << "the size is refreshed from the file";
}

// A deferred flush that fails used to leave its error nowhere: the bytes
// were gone and nothing said so. The stream now reports it as "ioError" and
// to the next write, position change or close.
TEST_F(SyncFileStreamTest, AFailedDeferredFlushIsReportedAndThrownNext) {
  // One round each for the write, the position change and the close as the call that picks up the
  // kept error.
  for (int next = 0; next < 3; ++next) {
    SyncFileStream s(&files_, &owner_);
    owner_.failures.clear();
    int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    s.adopt(new PlatformFile(&files_, fd, PathString("/dev/full")), kOpenWrite);
    // Succeeds because ten bytes are merely buffered; the device is not asked until the flush.
    ASSERT_EQ(s.writeBytes("0123456789", 10), 0);
    owner_.service();
    ASSERT_EQ(owner_.failures.size(), 1u);
    const int32_t error = owner_.failures[0];
    EXPECT_NE(error, 0);
    const int32_t reported = next == 0 ? s.writeBytes("x", 1) : next == 1 ? s.setPosition(0) : s.close();
    EXPECT_EQ(reported, error) << next;
    // Taking the error clears it, and in the third round the stream is already closed, so this
    // close has nothing left to report.
    EXPECT_EQ(s.close(), 0) << "reported once";
  }
}

TEST_F(SyncFileStreamTest, OpensAreConfinedAndCheckedByName) {
  fss::create_directories(at("store"));
  fss::create_directories(at("outside"));
  put("outside/secret", "SECRET");
  ASSERT_EQ(symlink("../outside/secret", at("store/link_out").c_str()), 0);
  ASSERT_EQ(symlink("../outside", at("store/dir_out").c_str()), 0);
  ASSERT_EQ(mkfifo(at("store/fifo").c_str(), 0600), 0);
  const std::string store = at("store");
  SyncFileStream s(&files_, &owner_);
  struct Case {
    std::string path;
    uint32_t mode;
    int32_t result;
  };
  // The write cases through links matter most for side effects: following link_out would truncate
  // the secret, and dir_out/made/x would create a folder outside. The last case shows that folders
  // inside the store are made as needed.
  const Case cases[] = {
      {store + "/link_out", kModeRead, kFileAccessDenied},
      {store + "/link_out", kModeWrite, kFileAccessDenied},
      {store + "/dir_out/made/x", kModeWrite, kFileAccessDenied},
      {store + "/../outside/secret", kModeRead, kFileAccessDenied},
      {store + "/fifo", kModeRead, kFileNotAFile},
      {store + "/missing", kModeRead, kFileNotFound},
      {store, kModeRead, kFileNotAFile},
      {store + std::string("/a\0b", 4), kModeWrite, kFileIllegalPath},
      {store + "/" + std::string(300, 'n'), kModeWrite, kFileIllegalPath},
      {store + "/new/deeper/file", kModeWrite, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.open(c.path, c.mode, store), c.result) << c.path.substr(0, 60);
    s.close();
  }
  EXPECT_FALSE(fss::exists(at("outside/made")));
  EXPECT_TRUE(fss::exists(at("store/new/deeper/file")));
  EXPECT_EQ(contents("outside/secret"), "SECRET");
  // Unconfined opens follow links but still never block on a pipe.
  EXPECT_EQ(s.open(store + "/fifo", kModeRead), kFileNotAFile);
  // With no folder given there is nothing to stay inside, so the same link that was refused above
  // now opens.
  EXPECT_EQ(s.open(store + "/link_out", kModeRead), 0);
  EXPECT_EQ(read(s, 6), "SECRET");
  s.close();
  // Root may read a file whatever its mode, so the permission case holds for other users only.
  if (geteuid() != 0) {
    put("locked", "x");
    ASSERT_EQ(chmod(at("locked").c_str(), 0), 0);
    EXPECT_EQ(s.open(at("locked"), kModeRead), kFileAccessDenied);
  }
}

}  // namespace
}  // namespace tq
