/*
 * Runs the local file stream against real files in a temporary folder, with a loader and a
 * recording host around it. A load goes through run, which opens and starts the loader, then pumps
 * the stream until it reports the end; the tests then read the host's event log and the consumer's
 * buffered data. Refused URLs are tried twice, once as whole loads and once against localPathFor
 * alone, so that the path check is proved without the loader's help. The stop test pumps by hand,
 * because it has to interrupt a load halfway.
 */
#include "netbase/loader/file_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gc/collector/test_support.h"
#include "netbase/loader/test_support.h"
#include "platform/files/platform_file_system.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::RecordingLoaderHost;

// app: is the folder "app" of the test's own root; app-storage: is "store".
class FolderMapper : public RuntimeUrlMapper {
 public:
  explicit FolderMapper(std::string root) : root_(std::move(root)) {}
  bool toNativePath(const char* url, GlintString& path) override {
    std::string u = url;
    std::string native;
    // 5 and 13 are the lengths of the prefixes, so app:/sub/m.qpv becomes app/sub/m.qpv under the
    // root. Nothing is decoded or checked here: app:/../secret.txt becomes app/../secret.txt,
    // still climbing.
    if (u.rfind("app:/", 0) == 0)
      native = root_ + "/app/" + u.substr(5);
    else if (u.rfind("app-storage:/", 0) == 0)
      native = root_ + "/store/" + u.substr(13);
    else
      return false;
    path.assign(native.c_str(), int32_t(native.size()));
    return true;
  }

 private:
  std::string root_;
};

class FileLoadStreamTest : public testing::CollectorTest {
 protected:
  void SetUp() override {
    testing::CollectorTest::SetUp();
    // The process id and test name keep test processes running side by side out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("tq-filestream-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a folder of the same name, so it is cleared before
    // use.
    fs::remove_all(root_);
    fs::create_directories(root_ / "app" / "sub");
    fs::create_directories(root_ / "store");
    // Lies beside app and store, not in them, so a URL that climbed out by one level would find a
    // real file and the test would see its bytes.
    write("secret.txt", "secret");
  }
  void TearDown() override {
    fs::remove_all(root_);
    testing::CollectorTest::TearDown();
  }
  void write(const std::string& name, const std::string& data) {
    // The temporary stream closes at the end of this statement, so the data is in the file before
    // a load opens it. The parent folder must exist already.
    std::ofstream(root_ / name, std::ios::binary) << data;
  }
  std::string root() const { return root_.string(); }

  // Everything one load needs. Members are destroyed in reverse order, so the two roots go before
  // the stream and host whose addresses the loader was given. The files and mapper passed in must
  // outlive it.
  struct Load {
    RecordingLoaderHost host;
    FileLoadStream stream;
    GCRoot<UrlLoader> loader;
    GCRoot<LoadConsumer> consumer;
    Load(Collector* c, FileSystem* files, RuntimeUrlMapper* mapper)
        : host(c), stream(c, files, mapper), loader(c), consumer(c) {}
  };
  // Starts a load and pumps it to its end.
  void run(Load& l, const std::string& url) {
    l.loader = new (c()) UrlLoader(&l.host, &l.stream);
    l.loader->open(ParsedUrl(url.c_str(), nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true, nullptr, 9);
    bool started = l.loader->start();
    // Rooted separately so that the tests can inspect the consumer after the load has ended. It
    // may be null when the load was refused, which the refusal test allows for.
    l.consumer = l.loader->consumer();
    int pumps = 0;
    while (started && l.stream.pump()) ++pumps;
    EXPECT_LT(pumps, 100);
  }

  fs::path root_;
  PlatformFileSystem files_;
};

TEST_F(FileLoadStreamTest, ReadsLocalFilesInBlocks) {
  // Two full blocks and a short one, 132306 bytes, so both a full read and a partial last read are
  // covered.
  std::string data(2 * FileLoadStream::kBlockSize + 1234, '\0');
  // 7 is odd, so the pattern passes through all 256 byte values before it repeats, NUL and line
  // ends included.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  write("app/sub/m.qpv", data);
  FolderMapper mapper(root());
  for (std::string url : {"file://" + root() + "/app/sub/m.qpv", "file://localhost" + root() + "/app/sub/m%2Eqpv",
                          std::string("app:/sub/m.qpv")}) {
    Load l(c(), &files_, &mapper);
    run(l, url);
    auto* buffered = static_cast<BufferingLoadConsumer*>(l.consumer.get());
    ASSERT_TRUE(buffered) << url;
    EXPECT_TRUE(buffered->finished && buffered->succeeded) << url;
    EXPECT_EQ(buffered->data, data) << url;
    EXPECT_EQ(buffered->expectedLength, int64_t(data.size()));
    // Status 0 is a success: the listener saw the start, three blocks and
    // completion.
    ASSERT_EQ(l.host.events.size(), 5u) << url;
    EXPECT_EQ(l.host.events.front(), "onLoadStart(0)");
    EXPECT_EQ(l.host.events.back(), "onLoadComplete(0)");
  }
  // An empty file completes with no data.
  write("app/empty.txt", "");
  // The first read returns no bytes, so the first pump already delivers completion.
  Load l(c(), &files_, &mapper);
  run(l, "app:/empty.txt");
  ASSERT_TRUE(l.consumer.get());
  EXPECT_TRUE(l.consumer->succeeded);
}

// No climbing, NUL-carrying, relative, remote-host or network path ever
// reaches the file system; the load ends in onError with no bytes.
TEST_F(FileLoadStreamTest, RefusedPathsNeverReachTheFileSystem) {
  write("app/ok.txt", "ok");
  FolderMapper mapper(root());
  const std::string r = root();
  const std::string refused[] = {
      "app:/../secret.txt",
      "app:/..%2fsecret.txt",
      "app:/sub/%2e%2e/%2e%2e/secret.txt",
      "app-storage:/../secret.txt",
      "file://" + r + "/app/../secret.txt",
      "file://" + r + "/app/%2e%2e/secret.txt",
      "file://" + r + "/secret.txt%00.qpv",
      "file://otherhost" + r + "/secret.txt",
      "http://localhost" + r + "/secret.txt",
      "file:" + r + "/secret.txt",
      r + "/secret.txt",
      "file://" + r + "/missing.txt",
      "file://" + r + "/app",  // a folder
  };
  // The last two entries are ordinary failures, a missing file and a folder, and must look the
  // same to the listener as a refusal.
  for (const std::string& url : refused) {
    Load l(c(), &files_, &mapper);
    run(l, url);
    EXPECT_TRUE(l.loader->closed()) << url;
    ASSERT_FALSE(l.host.events.empty()) << url;
    EXPECT_EQ(l.host.events.back(), "onLoadError:URLNotFound(0)") << url;
    // A refused load may have no consumer at all; if there is one, it must have received nothing.
    if (auto* buffered = static_cast<BufferingLoadConsumer*>(l.consumer.get())) {
      EXPECT_EQ(buffered->data, "") << url;
      EXPECT_FALSE(buffered->succeeded) << url;
    }
  }
  // The path check holds on its own, whatever the loader's URL check says.
  struct Row {
    std::string url;
    std::string path;  // empty: refused
  } rows[] = {
      {"file://" + r + "/a/b.txt", r + "/a/b.txt"},
      {"file://" + r + "/a%20b/%2e%2e", ""},
      {"file://" + r + "/a/..", ""},
      {"file://" + r + "/a/..x/b", r + "/a/..x/b"},
      {"file://" + r + "/a%2f%2e%2e%2fb", ""},
      {"file://" + r + "/x%00y", ""},
      {"app:/a/../../x", ""},
      {"app:/a/b", r + "/app/a/b"},
      // A query or fragment names no part of the file.
      {"app:/a/b?q=1&r=../../x", r + "/app/a/b"},
      {"app:/a/b#f?q", r + "/app/a/b"},
      {"app:/a/..?q", ""},
      {"file://" + r + "/a/b.txt?v=2", r + "/a/b.txt"},
      {"app-storage:/d/e", r + "/store/d/e"},
      {"ad:/x", ""},
  };
  // A segment is refused when it is exactly two dots after decoding, so ..x is a plain name, while
  // a%2f%2e%2e%2fb is refused because it decodes to a/../b. Dots after a question mark do not
  // count, since the query is cut off first.
  for (const Row& row : rows) {
    GlintString path;
    bool ok = FileLoadStream::localPathFor(&mapper, row.url.c_str(), path);
    EXPECT_EQ(ok, !row.path.empty()) << row.url;
    if (ok) {
      EXPECT_EQ(std::string(path.text()), row.path) << row.url;
    }
  }
  // Without a mapper a runtime URL has no native path.
  GlintString path;
  EXPECT_FALSE(FileLoadStream::localPathFor(nullptr, "app:/a/b", path));
}

TEST_F(FileLoadStreamTest, StoppingEndsTheLoad) {
  write("app/big.bin", std::string(3 * FileLoadStream::kBlockSize, 'x'));
  FolderMapper mapper(root());
  Load l(c(), &files_, &mapper);
  l.loader = new (c()) UrlLoader(&l.host, &l.stream);
  l.loader->open(ParsedUrl("app:/big.bin", nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, false, nullptr, 9);
  ASSERT_TRUE(l.loader->start());
  l.consumer = l.loader->consumer();
  // One block is delivered and two are left, so the load is still open when it is broken off.
  EXPECT_TRUE(l.stream.pump());
  // The player shuts the load down (the loader fails and stops its stream).
  l.loader->onError();
  EXPECT_FALSE(l.stream.pump());
  auto* buffered = static_cast<BufferingLoadConsumer*>(l.consumer.get());
  // What arrived before the stop stays in the consumer, but the load is marked finished without
  // success.
  EXPECT_EQ(buffered->data.size(), FileLoadStream::kBlockSize);
  EXPECT_TRUE(buffered->finished);
  EXPECT_FALSE(buffered->succeeded);
}

}  // namespace
}  // namespace tq
