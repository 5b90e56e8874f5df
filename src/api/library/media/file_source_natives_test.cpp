// The file source's hand-off in a player toplevel (no script class
// connects elements yet): a connection of its "raw/url" output to an
// element that takes "raw/url" makes one buffer of that format reach the
// element's input queue at the next frame poll; connecting the pair again
// adds nothing, and a format the sink does not take connects nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/library/api_player_fixture.h"
#include "api/library/media/Media.native.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/values/atom.h"

namespace tq {
namespace {

class FileSourceNativesTest : public ApiPlayerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    makeToplevel();
  }
  void TearDown() override {
    top_.reset();
    stopPlayer();
    endGlobals();
  }
  ScriptObject* make(uint32_t classNumber) {
    Atom argv[1] = {kNullObjectAtom};
    return static_cast<ScriptObject*>(atomPointer(core()->apiClass(top(), classNumber)->construct(0, argv)));
  }
  // A file source and a plain element that takes "raw/url", both held.
  struct Pair {
    explicit Pair(FileSourceNativesTest* t)
        : sourceHold(t->player_->collector(), t->make(832)),
          sinkHold(t->player_->collector(), t->make(479)),
          source(dynamic_cast<api::natives::FileSourceObject*>(sourceHold.get())),
          sink(dynamic_cast<api::natives::MediaElementObject*>(sinkHold.get())),
          url(t->core()->internStringUTF8("raw/url")) {
      if (sink) sink->_addInputType(url);
    }
    GCRootRC<ScriptObject> sourceHold, sinkHold;
    api::natives::FileSourceObject* source;
    api::natives::MediaElementObject* sink;
    String* url;
  };
};

TEST_F(FileSourceNativesTest, AConnectedUrlOutputHandsOneBufferToTheSinkAtTheNextPoll) {
  Pair pair(this);
  auto* source = pair.source;
  auto* sink = pair.sink;
  ASSERT_NE(source, nullptr);
  ASSERT_NE(sink, nullptr);
  String* url = pair.url;

  source->set_file({});  // no file: the thread starts all the same
  ASSERT_TRUE(source->element().threadRunning());
  EXPECT_FALSE(source->connectOutput(core()->internStringUTF8("raw/unknown"), sink));
  ASSERT_TRUE(source->connectOutput(url, sink));
  EXPECT_TRUE(source->connectOutput(url, sink));
  EXPECT_EQ(source->outputConnectionsOf(url)->length(), 1u);

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (source->element().outputCount() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The second connection raised no second pass that queued anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(source->element().outputCount(), 1u);
  source->framePoll();
  EXPECT_EQ(source->element().outputCount(), 0u);
  ASSERT_EQ(sink->inputQueue()->length(), 1u);
  auto* buffer = static_cast<api::natives::MediaBufferObject*>(atomPointer(sink->inputQueue()->elementAtom(0)));
  EXPECT_EQ(buffer->format(), "raw/url");
  // No file was set: a buffer without string data.
  EXPECT_EQ(buffer->get_stringData(), nullptr);
  // Nothing more owed: a second poll delivers nothing.
  source->framePoll();
  EXPECT_EQ(sink->inputQueue()->length(), 1u);
  source->release();
  EXPECT_FALSE(source->element().threadRunning());
}

// Queued items become buffers in queue order, each made by MediaBuffer's
// own constructor; an item that makes no buffer delivers nothing and is
// released all the same.
TEST_F(FileSourceNativesTest, QueuedItemsBecomeBuffersInOrderAndAnItemOfNoBufferIsOnlyReleased) {
  struct Silent final : MediaDataItem {
    explicit Silent(int* gone) : gone_(gone) {}
    ~Silent() override { ++*gone_; }
    int* gone_;
  };
  Pair pair(this);
  auto* source = pair.source;
  auto* sink = pair.sink;
  ASSERT_NE(source, nullptr);
  ASSERT_NE(sink, nullptr);
  String* url = pair.url;
  ASSERT_TRUE(source->connectOutput(url, sink));
  int gone = 0;
  source->element().queueOutput(new UrlMediaItem("/data/a b/\xc3\xa9t\xc3\xa9.mp3"));
  source->element().queueOutput(new Silent(&gone));
  source->element().queueOutput(new UrlMediaItem());
  source->element().queueOutput(new UrlMediaItem("/data/second.mp3"));
  source->framePoll();
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(source->element().outputCount(), 0u);
  ASSERT_EQ(sink->inputQueue()->length(), 3u);
  auto at = [&](uint32_t i) {
    return static_cast<api::natives::MediaBufferObject*>(atomPointer(sink->inputQueue()->elementAtom(i)));
  };
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(at(i)->format(), "raw/url");
  EXPECT_EQ(utf8Text(at(0)->get_stringData()), "/data/a b/\xc3\xa9t\xc3\xa9.mp3");
  EXPECT_EQ(at(1)->get_stringData(), nullptr);
  EXPECT_EQ(utf8Text(at(2)->get_stringData()), "/data/second.mp3");
  source->release();
}

// A buffer construction that throws goes on to the caller, and every item
// taken from the queue is released all the same: the one that threw and
// those after it.
TEST_F(FileSourceNativesTest, AConstructionThatThrowsStillReleasesEveryQueuedItem) {
  struct Counted final : MediaDataItem {
    Counted(int* gone, Toplevel* throwsIn) : gone_(gone), throwsIn_(throwsIn) {}
    ~Counted() override { ++*gone_; }
    ScriptObject* toScriptValue(MediaBufferMaker& maker) override {
      const std::string text = "/data/x.mp3";
      ScriptObject* made = maker.makeBuffer("raw/url", &text);
      if (throwsIn_) throwsIn_->throwArgumentError(2004);
      return made;
    }
    int* gone_;
    Toplevel* throwsIn_;
  };
  Pair pair(this);
  ASSERT_NE(pair.source, nullptr);
  ASSERT_NE(pair.sink, nullptr);
  ASSERT_TRUE(pair.source->connectOutput(pair.url, pair.sink));
  int gone = 0;
  pair.source->element().queueOutput(new Counted(&gone, nullptr));
  pair.source->element().queueOutput(new Counted(&gone, top()));
  pair.source->element().queueOutput(new Counted(&gone, nullptr));
  bool thrown = false;
  try {
    pair.source->framePoll();
  } catch (const ScriptException&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(gone, 3);
  EXPECT_EQ(pair.source->element().outputCount(), 0u);
  EXPECT_EQ(pair.sink->inputQueue()->length(), 1u);
  pair.source->release();
}

}  // namespace
}  // namespace tq
