// The URLStream receive buffer in memory and on disk: the same bytes read
// back in pieces across appends, the file emptied once all of it was read
// and removed with the buffer, a file that cannot be made refusing the
// append.
#include "api/library/net/url_stream_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files/platform_file_system.h"

namespace api::natives {
namespace {

namespace fs = std::filesystem;

class URLStreamBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tq-urlstream-buffer-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Appends `text`, then takes `take` bytes back (npos: all) and checks them.
  static void roundTrip(URLStreamBuffer& b, const std::string& text, size_t take, std::string& expected) {
    ASSERT_TRUE(b.append(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    expected += text;
    ASSERT_EQ(b.available(), expected.size());
    take = std::min(take, expected.size());
    std::string got(take, '\0');
    ASSERT_TRUE(b.peek(got.data(), take));
    EXPECT_EQ(got, expected.substr(0, take));
    b.consume(take);
    expected.erase(0, take);
  }
  fs::path root_;
  tq::PlatformFileSystem files_;
};

TEST_F(URLStreamBufferTest, BytesReadBackInPiecesInMemoryAndOnDisk) {
  const std::string big(200000, 'q');
  for (bool disk : {false, true}) {
    SCOPED_TRACE(disk ? "disk" : "memory");
    URLStreamBuffer b;
    if (disk) {
      ASSERT_TRUE(b.openOnDisk(&files_, (root_ / "made" / "here").string()));
    }
    EXPECT_EQ(b.diskBacked(), disk);
    std::string expected;
    roundTrip(b, "hello ", 3, expected);
    roundTrip(b, "world" + big, 100003, expected);
    roundTrip(b, "tail", std::string::npos, expected);  // all of it read
    EXPECT_EQ(b.available(), 0u);
    if (disk) {
      EXPECT_EQ(fs::file_size(b.path()), 0u);  // emptied, not grown for ever
    }
    roundTrip(b, "again", 2, expected);
    roundTrip(b, "", 3, expected);
    EXPECT_EQ(b.available(), 0u);
  }
}

TEST_F(URLStreamBufferTest, TheFileLivesBeneathItsFolderUntilTheBufferGoes) {
  std::string path;
  {
    URLStreamBuffer b;
    ASSERT_TRUE(b.openOnDisk(&files_, (root_ / "spool").string()));
    path = b.path();
    EXPECT_EQ(fs::path(path).parent_path(), root_ / "spool");
    ASSERT_TRUE(b.append(reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_EQ(fs::file_size(path), 3u);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(URLStreamBufferTest, AFileThatCannotBeMadeRefusesTheAppend) {
  std::ofstream(root_ / "file") << "x";
  for (const std::string& folder : {(root_ / "file" / "sub").string(), std::string()}) {
    URLStreamBuffer b;
    EXPECT_FALSE(b.openOnDisk(&files_, folder));
    EXPECT_TRUE(b.diskBacked());
    EXPECT_FALSE(b.append(reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_EQ(b.available(), 0u);
  }
}

}  // namespace
}  // namespace api::natives
