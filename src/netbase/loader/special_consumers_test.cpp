/*
 * Plays scripted network responses through a real UrlLoader into the policy-file, stream-feed and
 * debug-information consumers, then compares the calls each consumer made on its sink with an
 * expected list. The request kind given to play decides which consumer choice the loader puts to
 * SpecialHost, and the host answers with a consumer bound to one of the recording sinks. A load
 * runs from start to end inside play, so a test reads the events as soon as play returns. Recorded
 * events pile up from load to load until a test clears them.
 */
#include "netbase/loader/special_consumers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "netbase/loader/test_support.h"

namespace tq {
namespace {

using testing::InMemoryStream;
using testing::ScriptedResponse;

struct PolicySink : PolicyFileSink {
  void onUrlPolicyResponse(const ParsedUrl& requested, const ParsedUrl& url, bool success, const char* text,
                           size_t length, const HttpHeaderBlock& headers) override {
    std::string h;
    headers.findHeaderValue("X-Policy", h);
    // The text is copied by its length, so a NUL inside it survives, while the strlen in the last
    // field stops at the first NUL. Together they show that the whole text was passed and where a
    // C string reader would stop.
    responses.push_back(std::string(requested.url.text()) + "|" + url.url.text() + "|" + (success ? "ok" : "failed") +
                        "|" + std::string(text, length) + "|" + h + "|" + std::to_string(std::strlen(text)));
  }
  std::vector<std::string> responses;
};

struct FeedTarget : StreamFeedTarget {
  bool hasNativeStream() const override { return exists; }
  void takeSource(const ParsedUrl& url) override { events.push_back(std::string("source ") + url.url.text()); }
  void feed(const uint8_t* bytes, size_t length, int64_t expected) override {
    // A block of length zero is written as "end/", so the end mark can't be mistaken for data. Two
    // bytes "ab" of an expected four become "ab/4".
    events.push_back(length ? std::string(reinterpret_cast<const char*>(bytes), length) + "/" + std::to_string(expected)
                            : "end/" + std::to_string(expected));
  }
  bool exists = true;
  std::vector<std::string> events;
};

struct DebugSink : DebugInfoSink {
  bool hasClip() const override { return clip; }
  void withdrawPending() override { events.push_back("withdraw"); }
  bool clipAlive() const override { return alive; }
  void readDebugInfo(const uint8_t* data, size_t length) override {
    events.push_back("read " + std::string(reinterpret_cast<const char*>(data), length));
  }
  bool clipMovieComplete() const override { return complete; }
  void runClipPostLoad() override { events.push_back("post-load"); }
  void releaseClip() override { events.push_back("release"); }
  void forgetConsumer(LoadConsumer*) override { events.push_back("forget"); }
  void closeTarget() override { events.push_back("close"); }
  bool clip = true, alive = true, complete = false;
  std::vector<std::string> events;
};

class SpecialHost : public testing::RecordingLoaderHost {
 public:
  SpecialHost(Collector* c, PolicySink* p, FeedTarget* f) : RecordingLoaderHost(c), c_(c), policy(p), feed(f) {}
  LoadConsumer* createConsumer(UrlLoader&, ConsumerChoice choice) override {
    choices.push_back(choice);
    if (choice == ConsumerChoice::kDebugInfo) return new (c_) DebugInfoConsumer(debug, debugLimit);
    if (choice == ConsumerChoice::kPolicyFile) return new (c_) PolicyFileConsumer(policy);
    if (choice == ConsumerChoice::kNetStreamFeed) return new (c_) NetStreamFeedConsumer(feed);
    // A choice without a sink here gets no consumer, and the loader then drops the bytes or, for a
    // data load, fails.
    return nullptr;
  }
  Collector* c_;
  PolicySink* policy;
  FeedTarget* feed;
  DebugSink* debug = nullptr;
  // Handed to each debug consumer as its limit. At 0 the five-byte file of the tests is still
  // read, so 0 does not mean that nothing fits.
  size_t debugLimit = 0;
};

class SpecialConsumersTest : public testing::CollectorTest {
 protected:
  void play(SpecialHost& host, ScriptedResponse r, const char* url, int32_t kind) {
    InMemoryStream stream(r);
    // The stream keeps only a plain pointer to the loader, so the root must hold the loader until
    // the response has been played.
    GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(&host, &stream));
    // With holder kind 0 the loader asks the host neither for context facts nor for an access
    // check, so a changed final URL goes straight through.
    loader->open(ParsedUrl(url, nullptr, false), nullptr, 0, kind, 0, false, nullptr, 9);
    ASSERT_TRUE(loader->start());
    // The headers come before the loader has a consumer. The loader keeps them and hands them over
    // when the stream's first callback creates one.
    loader->keepResponseHeaders("X-Policy: master-only\r\n", 200);
    stream.play(url);
  }
};

TEST_F(SpecialConsumersTest, PolicyFilesReachTheManager) {
  PolicySink sink;
  FeedTarget feed;
  SpecialHost host(c(), &sink, &feed);
  ScriptedResponse r;
  r.networkOrder = true;
  r.finalUrl = "http://h/policy/crossdomain.xml";
  // The length 2 is needed: built from the bare literal, the string would end at its leading NUL
  // and the chunk would be empty.
  r.chunks = {"<cross-domain-policy>", std::string("\0x", 2), "</cross-domain-policy>"};
  play(host, r, "http://h/crossdomain.xml", kRequestPolicyFile);
  ASSERT_EQ(sink.responses.size(), 1u);
  // The NUL the response holds stays in the text and its length.
  static const char kExpected[] =
      "http://h/crossdomain.xml|http://h/policy/crossdomain.xml|ok|<cross-domain-policy>\0x"
      "</cross-domain-policy>|master-only|21";
  // The final 21 is the length of the opening tag, where strlen meets the NUL. The array's own
  // terminator is left out of the comparison by the minus one.
  EXPECT_EQ(sink.responses[0], std::string(kExpected, sizeof kExpected - 1));
  // The same chunks are delivered again, but the stream now ends with onError. Only the outcome
  // field is compared.
  r.error = true;
  play(host, r, "http://h/crossdomain.xml", kRequestPolicyFile);
  ASSERT_EQ(sink.responses.size(), 2u);
  EXPECT_NE(sink.responses[1].find("|failed|"), std::string::npos);
}

TEST_F(SpecialConsumersTest, StreamFeedsGiveTheSourceOnceAndEndWithAnEmptyBlock) {
  PolicySink sink;
  FeedTarget feed;
  SpecialHost host(c(), &sink, &feed);
  ScriptedResponse r;
  r.networkOrder = true;
  // The empty middle chunk must not reach the target, where an empty block means the end. The
  // chunk sizes add up to 2 + 0 + 2, hence the expected length 4 in each event.
  r.chunks = {"ab", "", "cd"};
  play(host, r, "http://h/v.mp4", kRequestNetStream);
  EXPECT_EQ(feed.events, (std::vector<std::string>{"source http://h/v.mp4", "ab/4", "cd/4", "end/4"}));
  feed.events.clear();
  feed.exists = false;  // a script object without its native stream
  play(host, r, "http://h/v.mp4", kRequestNetStream);
  EXPECT_TRUE(feed.events.empty());
}

TEST_F(SpecialConsumersTest, DebugInformationGoesToTheDebuggerForALiveClip) {
  PolicySink sink;
  FeedTarget feed;
  DebugSink debug;
  SpecialHost host(c(), &sink, &feed);
  host.debug = &debug;
  ScriptedResponse r;
  r.networkOrder = true;
  r.chunks = {"de", "bug"};
  // Each row sets what the sink answers and how the transfer ends. The first call and the last
  // three are the same in the three rows; the step between them is a read for a live clip, a
  // post-load for a completed clip that is no longer alive, and nothing after an error.
  struct Row {
    bool alive, complete, error;
    std::vector<std::string> events;
  } rows[] = {
      {true, false, false, {"withdraw", "read debug", "release", "forget", "close"}},
      {false, true, false, {"withdraw", "post-load", "release", "forget", "close"}},
      {true, false, true, {"withdraw", "release", "forget", "close"}},
  };
  for (const Row& row : rows) {
    debug.events.clear();
    debug.alive = row.alive;
    debug.complete = row.complete;
    r.error = row.error;
    play(host, r, "http://h/m.dbg", kRequestDebugInfo);
    EXPECT_EQ(debug.events, row.events);
  }
  // A file longer than the consumer's limit fails as it grows past it:
  // nothing is read; one of the limit's length is.
  r.error = false;
  // The file comes as two bytes and then three. With a limit of 4 the first chunk fits and the
  // second brings the total to 5, which fails; with a limit of 5 both fit.
  for (size_t limit : {4u, 5u}) {
    debug.events.clear();
    host.debugLimit = limit;
    play(host, r, "http://h/m.dbg", kRequestDebugInfo);
    if (limit == 4)
      EXPECT_EQ(debug.events, (std::vector<std::string>{"withdraw", "release", "forget", "close"}));
    else
      EXPECT_EQ(debug.events, (std::vector<std::string>{"withdraw", "read debug", "release", "forget", "close"}));
  }
  host.debugLimit = 0;
  debug.clip = false;  // no clip: only the player's pointers and the target
  debug.events.clear();
  r.error = false;
  play(host, r, "http://h/m.dbg", kRequestDebugInfo);
  EXPECT_EQ(debug.events, (std::vector<std::string>{"forget", "close"}));
}

}  // namespace
}  // namespace tq
