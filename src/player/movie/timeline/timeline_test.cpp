#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gc/collector/test_support.h"
#include "movie/file/movie_image.h"
#include "movie_writer.h"
#include "player/movie/timeline/display_list_recorder.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;
using moviewriter::TagBody;

// A plain object for the list tables.
struct Item {
  int32_t slot = 0;
  int32_t& objectArraySlot() { return slot; }
};

TEST(ObjectArray, FirstSlotIsRemovableAndIteratorsSkipHoles) {
  ObjectArray<Item> array;
  Item items[4];
  for (Item& i : items) array.add(&i);
  EXPECT_EQ(items[0].slot, 1);  // 0 means unregistered
  array.remove(&items[0]);
  EXPECT_EQ(items[0].slot, 0);
  EXPECT_EQ(array.liveCount(), 3u);
  array.remove(&items[0]);  // a second removal does nothing
  EXPECT_EQ(array.liveCount(), 3u);

  std::vector<Item*> seen;
  Item late;
  {
    ObjectArray<Item>::Iterator it(array);
    while (Item* i = it.next()) {
      seen.push_back(i);
      if (i == &items[3]) array.remove(&items[1]);  // not reached yet: skipped
      if (i == &items[3]) array.add(&late);         // appended: not visited
    }
  }
  EXPECT_EQ(seen, (std::vector<Item*>{&items[3], &items[2]}));
}

TEST(ObjectArray, CompactsAtThirtyPercentEmptyOnceNoIteratorRuns) {
  struct Case {
    int live;
    uint32_t lengthAfter;
  };
  for (Case c : {Case{7, 7}, Case{8, 10}}) {
    ObjectArray<Item> array;
    Item items[10];
    for (Item& i : items) array.add(&i);
    {
      ObjectArray<Item>::Iterator outer(array);
      {
        ObjectArray<Item>::Iterator inner(array);
        for (int i = 0; i < 10 - c.live; ++i) array.remove(&items[i]);
      }
      EXPECT_EQ(array.length(), 10u);  // the outer walk still runs
    }
    EXPECT_EQ(array.length(), c.lengthAfter) << c.live;
    for (int i = 10 - c.live; i < 10; ++i) {
      ASSERT_GT(items[i].slot, 0);
      array.remove(&items[i]);  // slots were renumbered consistently
    }
    EXPECT_EQ(array.liveCount(), 0u);
  }
}

TEST(ObjectList, RemovalMovesIteratorsOnTheNode) {
  ObjectList<Item> list;
  Item a, b, c;
  list.push(&c);
  list.push(&b);
  list.push(&a);
  ObjectList<Item>::Iterator it(list);
  EXPECT_EQ(it.next(), &a);
  list.remove(&b);  // the iterator stood on b
  EXPECT_EQ(it.next(), &c);
  EXPECT_EQ(it.next(), nullptr);
  it.restart();
  EXPECT_EQ(it.next(), &a);
}

class FakeHost : public tq::testing::TimelineTestHost {
 public:
  explicit FakeHost(Collector* c) : TimelineTestHost(c) {}
  void setStageBackground(uint32_t argb, int priority) override {
    if (priority > backgroundPriority) {
      background = argb;
      backgroundPriority = priority;
    }
  }
  void setScriptLimits(int32_t depth, int32_t ms) override {
    recursion = depth;
    timeoutMs = ms;
  }
  uint8_t attributeWaitDecision(uint32_t) override { return waitAnswer; }
  ActionList* actionList(ActionListKind kind) override {
    auto& root = lists[int(kind)];
    if (!root) return nullptr;
    return root->get();
  }
  const void* scriptScopeOf(TimelineThread&) override { return scope; }
  uint32_t scriptEventMask(TimelineThread&) override { return eventMask; }
  bool keyFocusAllows(TimelineThread&) override { return focused; }
  bool focused = true;
  void makeActionLists() {
    for (auto& root : lists) root = std::make_unique<GCRoot<ActionList>>(c_, new (c_) ActionList());
  }

  uint32_t background = 0;
  int backgroundPriority = 0;
  int32_t recursion = -1;
  int32_t timeoutMs = -1;
  uint8_t waitAnswer = 0;
  std::unique_ptr<GCRoot<ActionList>> lists[4];
  const void* scope = nullptr;
  uint32_t eventMask = 0;

  // Script blocks: what the timeline asked of the script layer, in order.
  bool scriptBlocksEnabled(TimelineThread&) override { return blocksOn; }
  void loadScriptBlock(TimelineThread&, const uint8_t* data, uint32_t length, bool queue) override {
    events.push_back("load " + std::to_string(length) + (queue ? " queued" : " lazy") +
                     (length ? " " + std::to_string(data[length - 1]) : ""));
  }
  void uncompiledScriptBlock(TimelineThread&) override { events.push_back("bytecode"); }
  void runQueuedScripts(TimelineThread&) override { events.push_back("run"); }
  bool bindSymbolClass(TimelineThread&, uint16_t id, const char* name, uint32_t length) override {
    std::string n(name, length);
    events.push_back("bind " + std::to_string(id) + " " + n);
    return n != "Missing";
  }
  void completeSymbolBindings(TimelineThread&) override { events.push_back("complete"); }
  void frameShown(TimelineThread& t) override { events.push_back("shown " + std::to_string(t.currentFrame())); }
  bool blocksOn = true;
  std::vector<std::string> events;

  // Debugger and telemetry: what reached the sessions, in order.
  void setTabIndexAtDepth(TimelineThread&, uint16_t depth, uint16_t index) override {
    events.push_back("tab " + std::to_string(depth) + " " + std::to_string(index));
  }
  void stopEmbeddedVideos(TimelineThread&) override { events.push_back("videos stopped"); }
  LoadedMovie* rootMovie() override { return root; }
  bool telemetryActive() override { return telemetryOn; }
  void telemetryMetric(const char* name, int64_t value) override {
    sessions.push_back(std::string(name) + "=" + std::to_string(value));
  }
  void telemetryTextMetric(const char* name, const char* text) override {
    sessions.push_back(std::string(name) + "=" + text);
  }
  void telemetryPassword(const uint8_t* digest) override {
    sessions.push_back(digest ? "telemetry digest " + std::string(reinterpret_cast<const char*>(digest), 32)
                              : "telemetry no password");
  }
  void debugIdentity(LoadedMovie&, const uint8_t* id) override {
    sessions.push_back("identity " + std::string(reinterpret_cast<const char*>(id), 16));
  }
  bool debuggerAllowed() override { return debuggerOn; }
  void debuggerPassword(const char* text, uint32_t length) override {
    sessions.push_back("password " + std::string(text, length));
  }
  // Shared JPEG tables: a body "ok" parses.
  struct Tables final : MovieJpegTables {
    explicit Tables(FakeHost* h) : host(h) {}
    bool parse(TagStream& s) override {
      ++host->tablesParsed;
      char body[3] = {};
      int32_t n = s.readBytes(body, 3);  // bounded by the tag
      return n == 2 && std::string(body, 2) == "ok";
    }
    FakeHost* host;
  };
  std::unique_ptr<MovieJpegTables> makeJpegTables() override {
    return makesTables ? std::make_unique<Tables>(this) : nullptr;
  }
  bool makesTables = true;
  int tablesParsed = 0;
  LoadedMovie* root = nullptr;
  bool telemetryOn = false;
  bool debuggerOn = true;
  std::vector<std::string> sessions;
};

class TimelineTest : public testing::CollectorTest {
 protected:
  LoadedMovie* load(const std::vector<uint8_t>& file) {
    LoadedMovie* m = new (c()) LoadedMovie(&host_);
    m->receiveWhole(file.data(), file.size());
    return m;
  }
  FakeHost host_{nullptr};
  void SetUp() override {
    CollectorTest::SetUp();
    host_.c_ = c();
  }
  void TearDown() override {
    for (auto& root : host_.lists) root.reset();
    CollectorTest::TearDown();
  }
};

// The first-light movie: attributes, a script-block stub, a symbol table, one
// frame, the end.
std::vector<uint8_t> firstLight(BodyForm form = BodyForm::kPlain) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000)
      .fileAttributes(8)
      .tag(82, std::vector<uint8_t>(24 + 10, 0))
      .symbolClass({{0, "Main"}})
      .showFrame()
      .end();
  return w.file(form);
}

TEST_F(TimelineTest, FirstLightMoviePlaysItsFrameAndStopsAtTheEnd) {
  for (BodyForm form : {BodyForm::kPlain, BodyForm::kZlib, BodyForm::kLzma}) {
    LoadedMovie* m = load(firstLight(form));
    ASSERT_EQ(m->loadStatus(), 0);
    EXPECT_TRUE(m->frameHeaderRead());
    EXPECT_EQ(m->frameCount(), 1);
    EXPECT_DOUBLE_EQ(m->frameRate(), 24.0);
    EXPECT_TRUE(m->script3());
    m->advance(1);
    EXPECT_EQ(m->currentFrame(), 0);
    EXPECT_NE(m->scriptBlockStart(), 0);  // cleared by the show-frame
    EXPECT_TRUE(m->flags() & kTimelinePlaying);
    m->advance(1);  // reads the end tag; one frame does not loop
    EXPECT_EQ(m->currentFrame(), 0);
    EXPECT_FALSE(m->flags() & kTimelinePlaying);
    EXPECT_FALSE(host_.aborted);
  }
}

TEST_F(TimelineTest, LoopingMovieGoesBackToFrameZero) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 12 << 8, 2).showFrame().showFrame().end();
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  m->advance(1);
  m->advance(1);
  EXPECT_EQ(m->currentFrame(), 1);
  m->advance(1);
  EXPECT_EQ(m->currentFrame(), 0);
  EXPECT_TRUE(m->flags() & kTimelinePlaying);
}

TEST_F(TimelineTest, ControlTagsTable) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000)
      .backgroundColor(0x102030)
      .tag(65, TagBody().u16(300).u16(100))    // 100 s: capped
      .tag(43, TagBody().string("intro"))
      .tag(2, TagBody().u16(1).rect(0, 1, 0, 1).u8(0))  // a definition
      .tag(200, std::vector<uint8_t>(5, 1))     // an unknown code
      .showFrame()
      .backgroundColor(0xffffff)  // a later colour does not win
      .showFrame()
      .end();
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  EXPECT_EQ(runToFrame(*m, 0), 0);
  EXPECT_EQ(host_.background, 0xff102030u);
  EXPECT_EQ(host_.recursion, 300);
  EXPECT_EQ(host_.timeoutMs, 60000);
  ASSERT_NE(m->frameLabel(), nullptr);
  EXPECT_EQ(std::string(m->frameLabel(), m->frameLabelLength()), "intro");
  EXPECT_EQ(runToFrame(*m, 1), 0);
  EXPECT_EQ(host_.background, 0xff102030u);
  EXPECT_EQ(runToFrame(*m, 2), kDispatchEnded);
  EXPECT_FALSE(host_.aborted);
}

std::vector<uint8_t> raw(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Debug identifier, enable debugger and enable telemetry: the first
// enable-debugger tag decides the kind; a password goes to the debugger for
// the root movie (or any movie under a script-3 root) when the settings
// allow; telemetry passwords count only on the root; malformed tags abort.
TEST_F(TimelineTest, DebuggerAndTelemetryTags) {
  const std::string digest32(32, 'd');
  auto movie = [&](bool script3, const std::vector<std::pair<int, TagBody>>& tags) {
    MovieWriter w(script3 ? 14 : 10);
    w.frameHeader(0, 2000, 0, 2000);
    if (script3) w.fileAttributes(8);
    for (const auto& [code, body] : tags) w.tag(code, body);
    w.showFrame().end();
    return load(w.file(BodyForm::kPlain));
  };
  struct Row {
    const char* name;
    bool script3;
    std::vector<std::pair<int, TagBody>> tags;
    int rootIs;          // 0 the movie itself, 1 a script-2 root, 2 a script-3 root
    int32_t kindBefore;  // the player's debugger kind
    bool telemetry;
    bool debugger;
    std::vector<std::string> want;
    bool aborts;
    int32_t kindAfter;
  };
  const Row rows[] = {
      {"identity", false, {{63, TagBody().bytes(raw("0123456789abcdef"))}}, 0, 2, false, true,
       {"identity 0123456789abcdef"}, false, 2},
      {"short identity", false, {{63, TagBody().bytes(raw("0123"))}}, 0, 2, false, true, {}, true, 2},
      {"password, telemetry on", false, {{64, TagBody().u16(0).string("pw-digest")}}, 0, 2, true, true,
       {".qpv.debug=1", "password pw-digest"}, false, 0},
      {"second tag of the same kind", false,
       {{64, TagBody().u16(0).string("one")}, {64, TagBody().u16(0).string("two")}}, 0, 2, false, true,
       {"password one", "password two"}, false, 0},
      {"kind decided otherwise", false, {{64, TagBody().u16(0).string("pw")}}, 0, 1, true, true, {}, false, 1},
      {"settings refuse", true, {{64, TagBody().u16(0).string("pw")}}, 0, 2, false, false, {}, false, 1},
      {"child under a script-2 root", false, {{64, TagBody().u16(0).string("pw")}}, 1, 2, false, true, {}, false,
       0},
      {"child under a script-3 root", true, {{64, TagBody().u16(0).string("pw")}}, 2, 2, false, true,
       {"password pw"}, false, 1},
      {"password without NUL", false, {{64, TagBody().u16(0).bytes(raw("pw"))}}, 0, 2, false, true, {}, true, 0},
      {"debugger tag too short", false, {{64, TagBody().u8(0)}}, 0, 2, false, true, {}, true, 0},
      {"telemetry, no password", false, {{93, TagBody().u16(0)}}, 0, 2, false, true, {"telemetry no password"},
       false, 2},
      {"telemetry digest", false, {{93, TagBody().u16(0).bytes(raw(digest32))}}, 0, 2, false, true,
       {"telemetry digest " + digest32}, false, 2},
      {"telemetry odd length", false, {{93, TagBody().u16(0).bytes(raw("12345"))}}, 0, 2, false, true, {}, false, 2},
      {"telemetry tag too short", false, {{93, TagBody().u8(0)}}, 0, 2, false, true, {}, false, 2},
      {"telemetry on a child", false, {{93, TagBody().u16(0)}}, 1, 2, true, true,
       {".tlm.detailedMetrics.error=EnableTelemetry tag on child QPV was ignored"}, false, 2},
      {"telemetry on a child, no session", false, {{93, TagBody().u16(0)}}, 1, 2, false, true, {}, false, 2},
  };
  for (const Row& row : rows) {
    host_.sessions.clear();
    host_.aborted = false;
    host_.telemetryOn = row.telemetry;
    host_.debuggerOn = row.debugger;
    host_.debuggerKind = row.kindBefore;
    LoadedMovie* m = movie(row.script3, row.tags);
    GCRoot<LoadedMovie> keep(c(), m);
    GCRoot<LoadedMovie> root(c(), row.rootIs == 0 ? m : movie(row.rootIs == 2, {}));
    host_.root = root.get();
    int r = runToFrame(*m, 0);
    EXPECT_EQ(r, row.aborts ? kDispatchAborted : 0) << row.name;
    EXPECT_EQ(host_.aborted, row.aborts) << row.name;
    EXPECT_EQ(host_.sessions, row.want) << row.name;
    EXPECT_EQ(host_.debuggerKind, row.kindAfter) << row.name;
    if (row.want.size() == 1 && row.tags[0].first == 63) {
      ASSERT_NE(m->debugIdentity(), nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->debugIdentity()), 16), "0123456789abcdef");
    }
  }
  host_.root = nullptr;
  host_.debuggerKind = 2;
}

// Shared JPEG tables: the first tag is parsed (up to its own end), later
// ones are ignored even when the first did not parse; without the image
// layer the movie keeps none.
TEST_F(TimelineTest, OnlyTheFirstJpegTablesTagIsRead) {
  struct Row {
    std::vector<std::string> bodies;
    bool makes;
    bool kept;
    int parsed;
  } rows[] = {{{"ok"}, true, true, 1},
              {{"ok", "ok"}, true, true, 1},
              {{"no", "ok"}, true, false, 1},
              {{"okay"}, true, false, 1},
              {{"ok"}, false, false, 0}};
  for (const Row& row : rows) {
    host_.tablesParsed = 0;
    host_.makesTables = row.makes;
    MovieWriter w(10);
    w.frameHeader(0, 2000, 0, 2000);
    for (const std::string& b : row.bodies) w.tag(8, TagBody().bytes(b.data(), b.size()));
    w.tag(8, TagBody().bytes("ok", 2)).showFrame().end();  // a later tag is never read
    LoadedMovie* m = load(w.file(BodyForm::kPlain));
    GCRoot<LoadedMovie> keep(c(), m);
    EXPECT_EQ(runToFrame(*m, 0), 0) << row.bodies[0];
    EXPECT_EQ(m->jpegTables() != nullptr, row.kept) << row.bodies[0];
    EXPECT_EQ(host_.tablesParsed, row.parsed) << row.bodies[0];
    EXPECT_FALSE(host_.aborted);
  }
  host_.makesTables = true;
}

// Tab index (66) goes to the display list with its depth; a tag too short
// for both fields aborts. The end tag stops the embedded videos.
TEST_F(TimelineTest, TabIndexAndEndTag) {
  for (bool shortTag : {false, true}) {
    host_.events.clear();
    host_.aborted = false;
    MovieWriter w(10);
    w.frameHeader(0, 2000, 0, 2000);
    if (shortTag)
      w.tag(66, TagBody().u16(3));
    else
      w.tag(66, TagBody().u16(3).u16(7));
    w.showFrame().end();
    LoadedMovie* m = load(w.file(BodyForm::kPlain));
    GCRoot<LoadedMovie> keep(c(), m);
    host_.blocksOn = false;
    int r = runToFrame(*m, 1);
    host_.blocksOn = true;
    if (shortTag) {
      EXPECT_EQ(r, kDispatchAborted);
      EXPECT_TRUE(host_.events.empty());
    } else {
      EXPECT_EQ(r, kDispatchEnded);
      EXPECT_EQ(host_.events, (std::vector<std::string>{"tab 3 7", "shown 0", "videos stopped"}));
    }
  }
}

// A host whose tab-index handler aborts the player at depth 99 and makes
// the movie wait at depth 98, keeping its abort state either behind the
// virtual test or in the word the dispatcher reads itself.
class StoppingHost : public FakeHost {
 public:
  StoppingHost(Collector* c, bool word) : FakeHost(c) {
    if (word) setAbortWord(&abortWord);
  }
  void setTabIndexAtDepth(TimelineThread& t, uint16_t depth, uint16_t index) override {
    FakeHost::setTabIndexAtDepth(t, depth, index);
    if (depth == 99) abortPlayer();
    if (depth == 98) static_cast<LoadedMovie*>(t.movie())->setWaitByte(1);
  }
  void abortPlayer() override {
    aborted = true;
    abortWord = 1;
  }
  bool isAborting() const override { return aborted; }
  std::atomic<uint8_t> abortWord{0};
};

TEST_F(TimelineTest, ATagThatAbortsWaitsErrsOrEndsMidRunIsTheLastOneRun) {
  struct Case {
    const char* what;
    int stop;  // 0 a handler aborts, 1 a damaged tag, 2 a handler makes the movie wait, 3 the end tag
    int result;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"a handler aborts", 0, kDispatchAborted, {"tab 1 0", "tab 99 0"}},
      {"a damaged tag", 1, kDispatchAborted, {"tab 1 0"}},
      {"a wait", 2, kDispatchWait, {"tab 1 0", "tab 98 0"}},
      {"the end tag", 3, kDispatchEnded, {"tab 1 0", "videos stopped"}},
  };
  for (bool word : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (word ? ", abort word" : ", abort call"));
      StoppingHost host(c(), word);
      MovieWriter w(10);
      w.frameHeader(0, 2000, 0, 2000);
      // A long run of definitions first: the stop comes deep in one run.
      for (int id = 1; id <= 300; ++id) w.tag(39, TagBody().u16(uint16_t(id)).u16(1));
      w.tag(66, TagBody().u16(1).u16(0));
      switch (k.stop) {
        case 0: w.tag(66, TagBody().u16(99).u16(0)); break;
        case 1: w.tag(43, TagBody().u8('a')); break;  // a label without its NUL
        case 2: w.tag(66, TagBody().u16(98).u16(0)); break;
        case 3: w.end(); break;
      }
      const size_t stopEnd = 8 + w.body().size();  // positions count the file's 8 header bytes
      w.tag(66, TagBody().u16(2).u16(0)).tag(39, TagBody().u16(400).u16(1)).showFrame().end();
      std::vector<uint8_t> file = w.file(BodyForm::kPlain);
      LoadedMovie* m = new (c()) LoadedMovie(&host);
      GCRoot<LoadedMovie> keep(c(), m);
      m->receiveWhole(file.data(), file.size());
      host.blocksOn = false;
      EXPECT_EQ(runToFrame(*m, 1), k.result);
      EXPECT_EQ(host.events, k.events);
      EXPECT_NE(m->findCharacterById(300), nullptr);
      EXPECT_EQ(m->findCharacterById(400), nullptr);  // nothing after the stop ran
      EXPECT_EQ(size_t(m->stream().position()), stopEnd);
      if (k.stop == 2) {
        // The wait holds the next tag; released, the run goes on from it.
        m->setWaitByte(0);
        EXPECT_EQ(runToFrame(*m, 0), 0);
        EXPECT_EQ(host.events.size(), 4u);
        EXPECT_EQ(host.events[2], "tab 2 0");
        EXPECT_NE(m->findCharacterById(400), nullptr);
      }
      m->destroy();  // before its host goes
    }
  }
}

TEST_F(TimelineTest, ShortScriptLimitsGiveTheDefault) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000).tag(65, TagBody().u16(5)).showFrame().end();
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  runToFrame(*m, 0);
  EXPECT_EQ(host_.recursion, 0);
  EXPECT_EQ(host_.timeoutMs, 0);
}

// A label whose NUL lies beyond its tag: the stream's error flag, then the
// abort state - never a read into the next tag.
TEST_F(TimelineTest, FrameLabelWithoutNulInsideItsTagAborts) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000)
      .tag(43, TagBody().u8('a').u8('b'))
      .tag(43, TagBody().string("next"))
      .showFrame()
      .end();
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  EXPECT_EQ(runToFrame(*m, 0), kDispatchAborted);
  EXPECT_TRUE(host_.aborted);
  EXPECT_EQ(m->frameLabel(), nullptr);
  EXPECT_EQ(m->status(), kDispatchAborted);
  EXPECT_EQ(runToFrame(*m, 0), kDispatchAborted);  // sticky
}

TEST_F(TimelineTest, IncompleteTagConsumesNothingThenCompletes) {
  std::vector<uint8_t> file = firstLight();
  LoadedMovie* m = new (c()) LoadedMovie(&host_);
  size_t cut = file.size() - 6;  // inside the symbol table or later
  m->receiveWhole(file.data(), cut);
  ASSERT_TRUE(m->frameHeaderRead());
  m->advance(1);
  int32_t stopped = m->stream().position();
  EXPECT_EQ(m->currentFrame(), -1);
  m->advance(1);
  EXPECT_EQ(m->stream().position(), stopped);  // the partial tag was not consumed
  m->receiveWhole(file.data() + cut, file.size() - cut);
  m->advance(1);
  EXPECT_EQ(m->currentFrame(), 0);
  EXPECT_FALSE(host_.aborted);
}

TEST_F(TimelineTest, AttributeWaitHoldsTheTimeline) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000).fileAttributes(0x8000).showFrame().end();
  host_.waitAnswer = 1;
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  EXPECT_EQ(runToFrame(*m, 0), kDispatchWait);  // the attributes tag runs, then waits
  EXPECT_EQ(m->waitByte(), 1);
  EXPECT_EQ(m->currentFrame(), -1);
  m->setWaitByte(0);
  EXPECT_EQ(runToFrame(*m, 0), 0);
}

TEST_F(TimelineTest, HostileMoviesEndInAnAbortOrAWaitNeverACrash) {
  std::vector<std::vector<uint8_t>> files;
  {
    MovieWriter w(10);  // a tag longer than the file
    w.frameHeader(0, 2000, 0, 2000).tagWithLength(9, 4000, true, {1, 2, 3}).end();
    files.push_back(w.file(BodyForm::kPlain));
  }
  {
    MovieWriter w(10);  // a huge frame count and only one frame
    w.frameHeader(0, 2000, 0, 2000, 24 << 8, 65535).showFrame().end();
    files.push_back(w.file(BodyForm::kPlain));
  }
  {
    MovieWriter w(10);  // a short background colour
    w.frameHeader(0, 2000, 0, 2000).tag(9, TagBody().u8(1)).showFrame().end();
    files.push_back(w.file(BodyForm::kPlain));
  }
  std::vector<uint8_t> cut = firstLight();
  cut.resize(cut.size() / 2);
  files.push_back(cut);
  for (const auto& f : files) {
    host_.aborted = false;
    LoadedMovie* m = load(f);
    for (int i = 0; i < 5; ++i) m->advance(1);
    EXPECT_LE(m->currentFrame(), 0);
  }
}

TEST_F(TimelineTest, DictionaryTable) {
  LoadedMovie* m = load(firstLight());
  CharacterDef* one = m->defineCharacter(1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(m->defineCharacter(1), nullptr);  // a second definition is ignored
  CharacterDef* other = m->defineCharacter(129);  // same bucket, other id
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(m->findCharacterById(1), one);
  EXPECT_EQ(m->findCharacterById(129), other);
  EXPECT_EQ(m->findCharacterById(257), nullptr);

  CharacterDef* alias = m->defineCharacter(5);
  alias->kind = CharacterDef::kAlias;
  alias->data = reinterpret_cast<const uint8_t*>(other);
  EXPECT_EQ(m->findCharacterById(5), other);
  CharacterDef* dangling = m->defineCharacter(6);
  dangling->kind = CharacterDef::kAlias;  // an alias chain that ends in null
  EXPECT_EQ(m->findCharacterById(6), nullptr);

  m->freeCharacter(1, false);  // kept for display objects that point at it
  EXPECT_EQ(m->findCharacterById(1), nullptr);
  EXPECT_EQ(one->id, CharacterDef::kFreedId);
  EXPECT_EQ(m->freedCount(), 1u);
  m->freeCharacter(129, true);
  EXPECT_EQ(m->findCharacterById(129), nullptr);
}

// The definition tags fill the dictionary with records that point into the
// movie's image.
TEST_F(TimelineTest, DefinitionTagsFillTheDictionary) {
  MovieWriter sprite(14);
  sprite.showFrame().showFrame();
  MovieWriter w(10);
  w.frameHeader(0, 11000, 0, 8000)
      .rectangleShape(1, 0, 200, 0, 100, 0xff0000ff)
      .rectangleShape(1, 0, 999, 0, 999, 0x00ff00ff)  // id taken: ignored
      .losslessBitmap(2, 1, 1, {0xff112233}, false)
      .defineSprite(3, sprite)
      .tag(60, TagBody().u16(4).u16(2).u16(32).u16(24).u8(0x03).u8(2))  // video, 2 frames
      .tag(61, TagBody().u16(4).u16(5).u8(0xaa).u8(0xbb))                // frame 5: slot 1
      .tag(7, TagBody().u16(5).u8(0))                                      // button
      .tag(17, TagBody().u16(5).u8(1))
      .tag(17, TagBody().u16(5).u8(2).u8(2))  // the first sound record wins
      .tag(87, TagBody().u16(6).u32(0).u8(7).u8(8).u8(9))                  // binary data
      .tag(56, TagBody().u16(3).u16(1).string("hero").u16(3).string("hero").u16(9).string(""))
      .tag(3, TagBody().u16(6))  // free: kept for display objects
      .showFrame()
      .end();
  std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  LoadedMovie* m = load(file);
  m->advance(1);
  ASSERT_FALSE(host_.aborted);

  CharacterDef* shape = m->findCharacterById(1);
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->kind, kCharShape);
  EXPECT_EQ(shape->bounds, (SRECT{0, 200, 0, 100}));
  EXPECT_EQ(shape->edgeBounds, shape->bounds);
  EXPECT_EQ(shape->data, m->builder()->imageBuffer()->data() + shape->fileOffset);

  CharacterDef* bitmap = m->findCharacterById(2);
  EXPECT_EQ(bitmap->kind, kCharBitmap);
  EXPECT_EQ((bitmap->data[0] | bitmap->data[1] << 8) >> 6, 20);  // starts at its tag header

  CharacterDef* sp = m->findCharacterById(3);
  EXPECT_EQ(sp->kind, kCharSprite);
  EXPECT_EQ(sp->frameCount, 2);
  EXPECT_EQ(m->findExport("hero"), sp);  // the later export of the name wins
  EXPECT_EQ(sp->exportName, "hero");
  EXPECT_EQ(m->findCharacterById(1)->exportName, "");

  CharacterDef* video = m->findCharacterById(4);
  EXPECT_EQ(video->bounds, (SRECT{0, 640, 0, 480}));
  EXPECT_EQ(video->flags, 0x02);
  EXPECT_EQ(video->codec, 2);
  EXPECT_EQ(video->frameData[0], nullptr);
  ASSERT_EQ(video->frameLengths[1], 2);
  EXPECT_EQ(video->frameData[1][0], 0xaa);

  CharacterDef* button = m->findCharacterById(5);
  EXPECT_EQ(button->kind, kCharButton);
  ASSERT_EQ(button->soundLength, 1);
  EXPECT_EQ(button->soundData[0], 1);

  EXPECT_EQ(m->findCharacterById(6), nullptr);
  EXPECT_EQ(m->freedCount(), 1u);
}

TEST_F(TimelineTest, DefinitionsThatOverrunTheirTagAbort) {
  struct Case {
    const char* what;
    uint16_t code;
    std::vector<uint8_t> body;
  };
  std::vector<Case> cases = {
      {"shape bounds past the tag", 2, TagBody().u16(1).u8(0xf8).data()},
      {"bitmap shorter than its header", 20, TagBody().u16(1).u8(5).data()},
      {"export name without NUL", 56, TagBody().u16(1).u16(1).u8('a').data()},
      {"video header cut", 60, TagBody().u16(1).u16(2).data()},
  };
  for (const Case& c : cases) {
    host_.aborted = false;
    MovieWriter w(10);
    w.frameHeader(0, 11000, 0, 8000).tag(c.code, c.body).tag(2, TagBody().u16(9).rect(0, 1, 0, 1)).showFrame().end();
    std::vector<uint8_t> file = w.file(BodyForm::kPlain);
    LoadedMovie* m = load(file);
    m->advance(1);
    EXPECT_TRUE(host_.aborted) << c.what;
  }
}

class ActionTest : public TimelineTest {
 protected:
  void SetUp() override {
    TimelineTest::SetUp();
    host_.makeActionLists();
    host_.scope = &scope_;
  }
  ActionList& list(ActionListKind k) { return *host_.actionList(k); }
  int scope_ = 0;
};

TEST_F(ActionTest, ActionBlocksAndInitActionsAreQueued) {
  MovieWriter sprite(14);
  sprite.showFrame();
  MovieWriter w(10);
  w.frameHeader(0, 11000, 0, 8000)
      .defineSprite(3, sprite)
      .tag(12, TagBody().u8(0x07).u8(0x00))
      .tag(59, TagBody().u16(3).u8(0x11).u8(0x00))
      .tag(59, TagBody().u16(3).u8(0x22).u8(0x00))  // the sprite's second: ignored
      .tag(59, TagBody().u16(9).u8(0x33).u8(0x00))  // not a sprite
      .tag(12, TagBody().u8(0x06).u8(0x00))
      .showFrame()
      .end();
  std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  LoadedMovie* m = load(file);
  m->advance(1);
  ASSERT_FALSE(host_.aborted);
  ActionList& actions = list(ActionListKind::kActions);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions.head()->data[0], 0x07);
  EXPECT_EQ(actions.head()->length, 2);
  EXPECT_EQ(actions.head()->event, -1);
  EXPECT_EQ(actions.head()->owner.get(), m);
  EXPECT_EQ(actions.head()->scope, &scope_);
  EXPECT_EQ(actions.head()->next->data[0], 0x06);
  ASSERT_EQ(list(ActionListKind::kInit).size(), 1u);
  EXPECT_EQ(list(ActionListKind::kInit).head()->data[0], 0x11);

  // Without a bound script object nothing is queued; a suspended list
  // takes nothing either.
  host_.scope = nullptr;
  EXPECT_FALSE(queueActionBlock(&actions, &host_, nullptr, 0, m, -1, nullptr, nullptr, 0, nullptr));
  actions.suspended = true;
  EXPECT_FALSE(queueActionBlock(&actions, &host_, nullptr, 0, nullptr, -1, &scope_, nullptr, 0,
                                nullptr));
  actions.suspended = false;

  // The deferred list moves in front.
  ActionList& deferred = list(ActionListKind::kDeferred);
  queueActionBlock(&deferred, &host_, nullptr, 0, nullptr, 8, &scope_, nullptr, 0, nullptr);
  actions.prependList(deferred);
  EXPECT_TRUE(deferred.empty());
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions.head()->event, 8);
}

TEST_F(ActionTest, ClipEventsOncePerFrameAndHandlerCalls) {
  struct Case {
    uint8_t version;
    uint32_t mask;
    std::vector<std::pair<uint32_t, bool>> events;  // event, queued
  };
  std::vector<Case> cases = {
      // A second load waits for the next enter-frame.
      {10, 0, {{kClipLoad, true}, {kClipLoad, false}, {kClipEnterFrame, false}, {kClipLoad, true}}},
      // Mouse-down is repeatable, and wanted only with a handler.
      {10, 0x10, {{0x10, true}, {0x10, true}, {0x8, false}}},
      // Version 5 has no handler calls; a bit of neither kind is dropped.
      {5, 0x10, {{kClipLoad, false}, {0x10, false}}},
      {10, 0xffffffff, {{0x400000, false}}},
  };
  for (const Case& c : cases) {
    MovieWriter w(c.version);
    w.frameHeader(0, 11000, 0, 8000).showFrame().end();
    std::vector<uint8_t> file = w.file(BodyForm::kPlain);
    LoadedMovie* m = load(file);
    host_.eventMask = c.mask;
    for (auto [event, queued] : c.events)
      EXPECT_EQ(m->deliverClipEvent(event, 0, false, false, nullptr), queued)
          << int(c.version) << " event " << event;
  }
  EXPECT_EQ(eventIndexOfName("onRollOut"), 14);
  EXPECT_EQ(eventIndexOfName("onLoadInit"), -1);  // known name, not a clip event
  EXPECT_STREQ(clipEventName(25), "onLoadInit");
}

// Clip-action data: reserved word, mask of all records, records.
std::vector<uint8_t> clipActionData(bool wide, const std::vector<std::tuple<uint32_t, int, std::vector<uint8_t>>>& records) {
  TagBody b;
  b.u16(0);
  uint32_t all = 0;
  for (auto& [mask, key, actions] : records) all |= mask;
  wide ? b.u32(all) : b.u16(uint16_t(all));
  for (auto& [mask, key, actions] : records) {
    wide ? b.u32(mask) : b.u16(uint16_t(mask));
    b.u32(uint32_t(actions.size() + (key >= 0 ? 1 : 0)));
    if (key >= 0) b.u8(uint8_t(key));
    b.bytes(actions);
  }
  wide ? b.u32(0) : b.u16(0);
  return b.data();
}

TEST_F(ActionTest, ClipActionRecords) {
  for (bool wide : {true, false}) {
    MovieWriter w(wide ? 10 : 5);
    w.frameHeader(0, 11000, 0, 8000).showFrame().end();
    std::vector<uint8_t> file = w.file(BodyForm::kPlain);
    LoadedMovie* m = load(file);
    // Version 5 masks are 16 bits wide: no key-press records there.
    const uint32_t key = wide ? uint32_t(kClipKeyPress) : 0x20u;
    std::vector<uint8_t> data = clipActionData(
        wide, {{kClipLoad, -1, {0xa1}}, {key, wide ? 13 : -1, {0xb1}}, {0x10, -1, {0xc1}}});
    ClipActionList& clip = m->clipActions();
    ASSERT_TRUE(clip.attach(data.data(), int32_t(data.size()), 100, wide ? 10 : 5, &scope_));
    EXPECT_EQ(clip.eventMask(), kClipLoad | key | 0x10);
    ActionList& actions = list(ActionListKind::kActions);
    if (wide) {
      EXPECT_FALSE(m->deliverClipEvent(kClipKeyPress, 14, false, false, nullptr));
    }
    EXPECT_TRUE(m->deliverClipEvent(key, 13, false, false, nullptr));
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions.head()->data[0], 0xb1);
    EXPECT_EQ(actions.head()->offset, 100 + (actions.head()->data - data.data()));
    EXPECT_TRUE(m->deliverClipEvent(kClipLoad, 0, false, true, nullptr));  // deferred
    ASSERT_EQ(list(ActionListKind::kDeferred).size(), 1u);
    const uint8_t* loadActions = list(ActionListKind::kDeferred).head()->data;
    EXPECT_EQ(loadActions[0], 0xa1);
    EXPECT_TRUE(m->deliverClipEvent(0x10, 0, false, false, nullptr));
    EXPECT_TRUE(clip.isLoadOrUnloadAction(loadActions, -1));
    EXPECT_FALSE(clip.isLoadOrUnloadAction(actions.head()->data, -1));

    // The timeline goes: its key-press and mouse-down actions stop, its load
    // action still runs.
    m->destroy();
    EXPECT_TRUE(actions.head()->neutralised);
    EXPECT_TRUE(actions.head()->next->neutralised);
    EXPECT_FALSE(list(ActionListKind::kDeferred).head()->neutralised);
    for (auto& root : host_.lists) *root = new (c()) ActionList();
  }
}

// Moving and dropping a timeline's records; prepending an empty list.
TEST_F(ActionTest, QueueMovesAndDrops) {
  MovieWriter w(10);
  w.frameHeader(0, 11000, 0, 8000).showFrame().end();
  std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  LoadedMovie* a = load(file);
  LoadedMovie* b = load(file);
  ActionList& from = list(ActionListKind::kActions);
  ActionList& to = list(ActionListKind::kDeferred);
  for (auto [owner, event] : {std::pair{a, 1}, {b, 2}, {a, 3}, {b, 4}})
    queueActionBlock(&from, &host_, nullptr, 0, owner, event, nullptr, nullptr, 0, nullptr);
  auto events = [](ActionList& l) {
    std::vector<int32_t> out;
    for (QueuedAction* r = l.head(); r; r = r->next) out.push_back(r->event);
    return out;
  };
  from.moveTarget(a, to, true);  // the head stays though a owns it
  EXPECT_EQ(events(from), (std::vector<int32_t>{1, 2, 4}));
  EXPECT_EQ(events(to), (std::vector<int32_t>{3}));
  from.moveTarget(b, to, false);
  EXPECT_EQ(events(from), (std::vector<int32_t>{1}));
  EXPECT_EQ(events(to), (std::vector<int32_t>{3, 2, 4}));
  queueActionBlock(&from, &host_, nullptr, 0, b, 5, nullptr, nullptr, 0, nullptr);  // the tail moved right
  EXPECT_EQ(events(from), (std::vector<int32_t>{1, 5}));
  ActionList& empty = list(ActionListKind::kInit);
  to.prependList(empty);
  EXPECT_EQ(events(to), (std::vector<int32_t>{3, 2, 4}));
  to.dropTarget(b, false, [](const QueuedAction&) { return false; });
  EXPECT_EQ(events(to), (std::vector<int32_t>{3, -1, -1}));
  int dropped = 0;
  for (QueuedAction* r = to.head(); r; r = r->next) dropped += r->neutralised && !r->owner && r->event == -1;
  EXPECT_EQ(dropped, 2);
  EXPECT_EQ(to.size(), 3u);  // neutralised in place
  to.reset();
  EXPECT_TRUE(to.empty());
}

// Destroying every timeline at once marks the records one destroy() each
// would (load actions still run, the rest do not), leaves the lists in
// their order, and a timeline removed earlier leaves the others in theirs.
TEST_F(ActionTest, DestroyingEveryTimelineAtOnceNeutralisesAsEachWould) {
  MovieWriter w(10);
  w.frameHeader(0, 11000, 0, 8000).showFrame().end();
  std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  LoadedMovie* a = load(file);
  LoadedMovie* b = load(file);
  LoadedMovie* c = load(file);
  LoadedMovie* d = load(file);
  auto visited = [&] {
    std::vector<TimelineThread*> out;
    ObjectArray<TimelineThread>::Iterator it(host_.timelines());
    while (TimelineThread* t = it.next()) out.push_back(t);
    return out;
  };
  const size_t before = host_.timelines().liveCount();
  b->destroy();
  std::vector<TimelineThread*> rest = visited();
  auto at = [&](TimelineThread* t) { return std::find(rest.begin(), rest.end(), t) - rest.begin(); };
  EXPECT_EQ(rest.size(), before - 1);
  EXPECT_EQ(at(b), ptrdiff_t(rest.size()));
  EXPECT_LT(at(d), at(c));  // walked from the newest, as before the removal
  EXPECT_LT(at(c), at(a));

  std::vector<uint8_t> data = clipActionData(true, {{kClipLoad, -1, {0xa1}}});
  ASSERT_TRUE(c->clipActions().attach(data.data(), int32_t(data.size()), 0, 10, &scope_));
  ActionList& actions = list(ActionListKind::kActions);
  auto queue = [&](ActionList& l, TimelineThread* owner, int32_t event) {
    return queueActionBlock(&l, &host_, nullptr, 0, owner, event, nullptr, nullptr, 0, nullptr);
  };
  ASSERT_TRUE(queue(actions, a, 1));
  ASSERT_TRUE(queue(actions, b, 2));  // after b went
  ASSERT_TRUE(c->deliverClipEvent(kClipLoad, 0, false, false, nullptr));
  ASSERT_TRUE(queue(actions, d, 3));
  ASSERT_TRUE(queue(list(ActionListKind::kDeferred), a, 4));
  TimelineThread::destroyAll(host_);
  EXPECT_EQ(host_.timelines().liveCount(), 0u);
  for (LoadedMovie* m : {a, b, c, d}) EXPECT_TRUE(m->destroyed());
  std::vector<std::pair<TimelineThread*, bool>> seen;
  for (QueuedAction* r = actions.head(); r; r = r->next) seen.emplace_back(r->owner.get(), r->neutralised);
  // b's record came after b went: b's own destroy did not mark it, and
  // neither does this pass.
  const std::vector<std::pair<TimelineThread*, bool>> expected{{a, true}, {b, false}, {c, false}, {d, true}};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(list(ActionListKind::kDeferred).head()->neutralised);
  EXPECT_TRUE(c->recordsOutliveIt());
  EXPECT_FALSE(a->recordsOutliveIt());
}

// Button frames: a pointer event shows the frame labelled for its state;
// key handlers need the focus.
TEST_F(ActionTest, ButtonFramesAndKeyFocus) {
  MovieWriter w(10);
  w.frameHeader(0, 11000, 0, 8000, 24 << 8, 3).showFrame();
  w.tag(43, TagBody().string("_OVER")).showFrame();
  w.tag(43, TagBody().string("_down")).showFrame().end();
  std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  LoadedMovie* m = load(file);
  m->seekFrame(0, false);
  struct Case {
    uint32_t event;
    bool labelFlag;
    int32_t frame;  // -1: stays
  };
  for (Case c : {Case{0x400, false, 2}, {0x2000, false, 1}, {0x10000, false, 1}, {0x8000, false, 2},
                 {0x10000, true, -1}, {0x1000, false, -1}}) {
    const int32_t before = m->currentFrame();
    m->deliverClipEvent(c.event, 0, c.labelFlag, false, nullptr);
    EXPECT_EQ(m->currentFrame(), c.frame < 0 ? before : c.frame) << std::hex << c.event;
  }
  host_.eventMask = 0x40 | 0x80;
  host_.focused = false;
  EXPECT_FALSE(m->deliverClipEvent(0x40, 0, false, false, nullptr));
  host_.focused = true;
  EXPECT_TRUE(m->deliverClipEvent(0x80, 0, false, false, nullptr));
}

TEST_F(ActionTest, MalformedClipActionsAbort) {
  MovieWriter w(10);
  w.frameHeader(0, 11000, 0, 8000).showFrame().end();
  std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  LoadedMovie* m = load(file);
  std::vector<uint8_t> data = clipActionData(true, {{kClipLoad, -1, {0xa1, 0xa2}}});
  data[2 + 4 + 4] = 0x40;  // the record's size runs past the data
  ASSERT_TRUE(m->clipActions().attach(data.data(), int32_t(data.size()), 0, 10, &scope_));
  m->deliverClipEvent(kClipLoad, 0, false, false, nullptr);
  EXPECT_TRUE(host_.aborted);
  std::vector<uint8_t> cut{0x00};
  EXPECT_FALSE(ClipActionList().attach(cut.data(), 1, 0, 10, nullptr));
}

TEST(LoadedMovieStatics, CompatibilityLevels) {
  struct Case {
    int version, level;
  };
  for (Case c : {Case{9, 0}, {10, 1}, {44, 35}, {45, 37}, {49, 37}, {50, 36}, {51, 37}})
    EXPECT_EQ(LoadedMovie::compatibilityLevel(c.version), c.level) << c.version;
}

TEST_F(TimelineTest, HandlesCountEveryHolderAndOutliveTheTimeline) {
  LoadedMovie* m = load(firstLight());
  TimelineHandle* a = m->getHandle();
  TimelineHandle* b = m->getHandle();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->count(), 3u);  // two holders and the timeline's own
  m->destroy();
  EXPECT_EQ(a->timeline(), nullptr);
  a->release();  // the first holder: the record stays for the second
  EXPECT_EQ(b->timeline(), nullptr);
  EXPECT_EQ(b->count(), 1u);
  b->release();
  EXPECT_EQ(m->getHandle(), nullptr);
}

TEST_F(TimelineTest, TimelinesLeaveTheArrayWhenFinalized) {
  testing::inFreshFrame([&] {
    for (int i = 0; i < 3; ++i) new (c()) LoadedMovie(&host_);
  });
  EXPECT_EQ(host_.timelines().liveCount(), 3u);
  testing::wipeStack();
  c()->collect();
  EXPECT_EQ(host_.timelines().liveCount(), 0u);  // the array kept none alive
}

TEST_F(TimelineTest, AMoviesImageCountsTowardTheCollectorsBudgetUntilFinalized) {
  // Otherwise unloaded movies keep their images for want of a collection.
  const uint64_t before = c()->externalBytes(0);
  std::vector<uint8_t> plain = firstLight(), packed = firstLight(BodyForm::kZlib);
  testing::inFreshFrame([&] {
    load(plain);
    load(packed);
  });
  const uint64_t declared = 2 * uint64_t(plain.size());  // zlib: the plain length
  EXPECT_EQ(c()->externalBytes(0), before + declared);
  testing::wipeStack();
  c()->collect();
  EXPECT_EQ(host_.timelines().liveCount(), 0u);
  EXPECT_EQ(c()->externalBytes(0), before);
}

TEST_F(TimelineTest, StreamConsumerAdapterSeesTheMovieGo) {
  LoadedMovie* m = load(firstLight());
  auto consumer = std::make_unique<MovieStreamConsumer>(m);
  EXPECT_EQ(consumer->movie(), m);
  consumer->stop();
  EXPECT_FALSE(m->flags() & kTimelinePlaying);
  m->destroy();
  EXPECT_EQ(consumer->movie(), nullptr);
  consumer->stop();  // nothing to stop
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Script blocks and symbol classes reach the script layer at the frame's
// show-frame: every block (a stub, an empty or short block; real bytecode
// only reported), the queued scripts, then the bindings, each tag once.
TEST_F(TimelineTest, ScriptBlocksThenBindingsOncePerTag) {
  std::vector<uint8_t> stub(24, 0);
  stub[23] = 7;
  MovieWriter w(14);
  w.frameHeader(0, 2000, 0, 2000, 12 << 8, 2)
      .fileAttributes(8)
      .tag(72, stub)                                 // always queued
      .symbolClass({{0, "Main"}, {3, "Ball"}})       // decoded after every block
      .doScriptBlock(1, "lazy", stub)                // lazy: not queued
      .doScriptBlock(0, "short", {1, 2, 3})          // 1-3 bytes load as an empty block does
      .doScriptBlock(0, "bytecode", {0x10, 0, 0x2e, 0})  // real bytecode: never loaded
      .showFrame()
      .doScriptBlock(0, "next", {})
      .showFrame()
      .end();
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  EXPECT_EQ(runToFrame(*m, 0), 0);
  EXPECT_EQ(host_.events, (std::vector<std::string>{"load 24 queued 7", "load 24 lazy 7", "load 3 queued 3",
                                                      "bytecode", "run", "bind 0 Main", "bind 3 Ball",
                                                      "complete", "shown 0"}));
  EXPECT_EQ(m->scriptBlockStart(), -1);
  host_.events.clear();
  EXPECT_EQ(runToFrame(*m, 1), 0);
  EXPECT_EQ(host_.events, (std::vector<std::string>{"load 0 queued", "run", "shown 1"}));
  // Replaying from the start decodes nothing again (the frame passed over
  // silently is not shown).
  host_.events.clear();
  EXPECT_EQ(m->seekFrame(0, true), 0);
  EXPECT_EQ(m->currentFrame(), 0);
  EXPECT_EQ(m->seekFrame(1, true), 0);
  EXPECT_EQ(host_.events, (std::vector<std::string>{"shown 0", "shown 1"}));
  EXPECT_FALSE(host_.aborted);
}

TEST_F(TimelineTest, SymbolClassFailures) {
  struct Case {
    const char* what;
    TagBody symbols;
    std::vector<std::string> events;
    bool aborted;
  };
  Case cases[] = {
      {"a failed binding skips the completion", TagBody().u16(2).u16(0).string("Missing").u16(4).string("B"),
       {"bind 0 Missing", "bind 4 B", "shown 0"}, false},
      {"a count past the tag aborts", TagBody().u16(3).u16(0).string("Main"), {"bind 0 Main"}, true},
      {"a name without its NUL aborts", TagBody().u16(1).u16(0).u8('M'), {}, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.events.clear();
    host_.aborted = false;
    MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).tag(76, c.symbols).showFrame().end();
    LoadedMovie* m = load(w.file(BodyForm::kPlain));
    runToFrame(*m, 0);
    EXPECT_EQ(host_.events, c.events);
    EXPECT_EQ(host_.aborted, c.aborted);
  }
  // Script blocks the script layer does not take are only unmarked.
  host_.events.clear();
  host_.aborted = false;
  host_.blocksOn = false;
  LoadedMovie* m = load(firstLight());
  EXPECT_EQ(runToFrame(*m, 0), 0);
  EXPECT_EQ(host_.events, (std::vector<std::string>{"shown 0"}));
  EXPECT_EQ(m->scriptBlockStart(), -1);
}

}  // namespace
}  // namespace tq
