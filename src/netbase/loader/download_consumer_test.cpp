/*
 * Checks which downloads end up as a kept file, by comparing the owner's ordered event log and
 * file content with expected values. The first test plays whole responses from a scripted stream
 * through a UrlLoader, whose host creates the consumer, so status and transfer errors arrive by
 * way of the loader. The second calls the consumer directly, which lets it place writes, the
 * finish and the redirect answer in an exact order. Both use an owner that keeps the file in
 * memory and can be told to fail.
 */
#include "netbase/loader/download_consumer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "netbase/loader/test_support.h"

namespace tq {
namespace {

// Logs callbacks as text in the order they come, so one comparison checks both which came and
// their sequence. Writes are not logged but show in file, so the expected events do not depend on
// how a body was cut into chunks.
class FileOwner : public DownloadOwner {
 public:
  void progress(uint64_t loaded, int64_t total) override {
    events.push_back("progress " + std::to_string(loaded) + "/" + std::to_string(total));
  }
  void ioError() override { events.push_back("ioError"); }
  void securityError() override { events.push_back("securityError"); }
  void complete() override { events.push_back("complete"); }
  bool openWriter() override {
    events.push_back("open");
    return canOpen;
  }
  bool write(const uint8_t* b, size_t n) override {
    // Fails before appending, so a refused write leaves file unchanged.
    if (!canWrite) return false;
    file.append(reinterpret_cast<const char*>(b), n);
    return true;
  }
  bool commit(const ParsedUrl& url) override {
    // A std::string must not be built from a null pointer, so a URL without text is logged as
    // empty.
    events.push_back(std::string("commit ") + (url.url.text() ? url.url.text() : ""));
    return canCommit;
  }
  void discard() override {
    events.push_back("discard");
    file.clear();
  }
  bool canOpen = true, canWrite = true, canCommit = true;
  std::string file;
  std::vector<std::string> events;
};

class DownloadHost : public testing::RecordingLoaderHost {
 public:
  DownloadHost(Collector* c, FileOwner* owner) : RecordingLoaderHost(c), c_(c), owner_(owner) {}
  LoadConsumer* createConsumer(UrlLoader&, ConsumerChoice) override {
    made = new (c_) DownloadConsumer(owner_);
    return made;
  }
  Collector* c_;
  FileOwner* owner_;
  DownloadConsumer* made = nullptr;
};

class DownloadConsumerTest : public testing::CollectorTest {
 protected:
  // The whole load through a UrlLoader over a scripted stream.
  void download(FileOwner& owner, testing::ScriptedResponse r, const char* url = "http://h.example/f.bin") {
    // The host and stream are declared before the root, so they outlive the root of the loader
    // that holds their addresses.
    DownloadHost host(c(), &owner);
    testing::InMemoryStream stream(r);
    GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(&host, &stream));
    loader->open(ParsedUrl(url, nullptr, false), nullptr, 0, 0x80, 1, false, nullptr, 10);
    // A failed ASSERT leaves this helper but not the calling test, which still makes its own
    // comparisons.
    ASSERT_TRUE(loader->start());
    stream.play(url);
  }
};

TEST_F(DownloadConsumerTest, CommitsOnlyWholeSuccessfulBodies) {
  struct Row {
    int32_t status;
    std::vector<std::string> chunks;
    bool error;
    // The content after the last event: the 14 bytes of the 404 body are written first and then
    // emptied by discard.
    const char* file;
    std::vector<std::string> events;
  } rows[] = {
      {200, {"hello ", "world!"}, false, "hello world!",
       {"open", "progress 12/12", "commit http://h.example/f.bin", "complete"}},
      // 11 bytes or fewer never report progress.
      {200, {"eleven byte"}, false, "eleven byte", {"open", "commit http://h.example/f.bin", "complete"}},
      // A 404 body is written, never kept.
      {404, {"not found page"}, false, "", {"open", "progress 14/14", "discard", "ioError"}},
      // An empty 200 body: nothing written, nothing kept.
      {200, {}, false, "", {"discard", "ioError"}},
      // A transfer error after some data.
      {200, {"partial data here"}, true, "", {"open", "progress 17/17", "discard", "ioError"}},
  };
  // In the first row the count is 6 after one chunk and 12 after the next, so one progress event
  // is expected. The first bytes open the writer, which is why the empty body has no open event.
  for (const Row& r : rows) {
    FileOwner owner;
    testing::ScriptedResponse response;
    response.networkOrder = true;
    response.status = r.status;
    response.chunks = r.chunks;
    response.error = r.error;
    download(owner, response);
    EXPECT_EQ(owner.events, r.events) << r.status << " " << r.chunks.size();
    EXPECT_EQ(owner.file, r.file);
  }
}

TEST_F(DownloadConsumerTest, FileFailuresAndRedirectChecks) {
  auto bytes = [](const char* s) { return reinterpret_cast<const uint8_t*>(s); };
  {
    // A failing writer: one I/O error, no commit.
    FileOwner owner;
    owner.canWrite = false;
    GCRoot<DownloadConsumer> d(c(), new (c()) DownloadConsumer(&owner));
    d->write(bytes("abc"), 3);
    // The writer has already failed, so this write must add neither a second open nor a second
    // ioError.
    d->write(bytes("def"), 3);
    d->finish(true);
    EXPECT_EQ(owner.events, (std::vector<std::string>{"open", "ioError", "discard"}));
  }
  {
    // A failing commit is an I/O error too.
    FileOwner owner;
    owner.canCommit = false;
    GCRoot<DownloadConsumer> d(c(), new (c()) DownloadConsumer(&owner));
    d->write(bytes("abc"), 3);
    d->finish(true);
    EXPECT_EQ(owner.events.back(), "ioError");
    EXPECT_FALSE(d->committed());
  }
  {
    // Data during a redirect check waits; an allowed check writes it, and a
    // completion that came meanwhile finishes then.
    FileOwner owner;
    GCRoot<DownloadConsumer> d(c(), new (c()) DownloadConsumer(&owner));
    d->write(bytes("first."), 6);
    // This URL replaces the consumer's current one once allowed, which is why the commit below
    // names cdn.example.
    d->beginRedirectCheck(ParsedUrl("http://cdn.example/f.bin", nullptr, false));
    d->write(bytes("held data"), 9);
    EXPECT_EQ(owner.file, "first.");
    d->finish(true);
    EXPECT_TRUE(owner.events.size() == 1u);  // only "open": nothing finished yet
    // The 9 held bytes join the 6 written earlier, passing the 11 byte limit, so progress reports
    // 15. Its total is -1 because no length was announced.
    d->redirectChecked(true);
    EXPECT_EQ(owner.file, "first.held data");
    EXPECT_EQ(owner.events, (std::vector<std::string>{"open", "progress 15/-1", "commit http://cdn.example/f.bin",
                                                      "complete"}));
  }
  {
    // A refused redirect: the held data never reaches the file.
    FileOwner owner;
    GCRoot<DownloadConsumer> d(c(), new (c()) DownloadConsumer(&owner));
    d->beginRedirectCheck(ParsedUrl("http://elsewhere.example/f.bin", nullptr, false));
    d->write(bytes("from the refused server"), 23);
    d->redirectChecked(false);
    // The refusal has already ended the download, so a late success must add no event.
    d->finish(true);
    EXPECT_EQ(owner.file, "");
    EXPECT_EQ(owner.events, (std::vector<std::string>{"discard", "securityError"}));
  }
}

}  // namespace
}  // namespace tq
