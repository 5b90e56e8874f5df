// Placement and removal tags on the recording display list, seeking with
// the rebuild, play and stop, frame labels, imports and the small
// definition rules that need a host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "movie/file/movie_image.h"
#include "movie_writer.h"
#include "player/movie/timeline/display_list_recorder.h"
#include "player/movie/timeline/import_binding.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;
using moviewriter::TagBody;
using testing::RecordingDisplayList;

class PlacementHost : public testing::TimelineTestHost {
 public:
  explicit PlacementHost(Collector* c) : TimelineTestHost(c) {}
  DisplayListOps* displayList() override { return withList ? &list : nullptr; }
  CharacterDef* characterForClass(TimelineThread& t, const char* name) override {
    classes.push_back(name);
    return std::string(name) == "Known" ? t.movie()->findCharacterById(1) : nullptr;
  }
  void markStageText(TimelineThread&) override { ++textMarks; }
  bool importAllowed(TimelineThread&, const char* url) override {
    imports.push_back(std::string("check ") + url);
    return std::string(url) != "refused.qpv";
  }
  void startImport(TimelineThread& t, const char* url, bool referrer) override {
    imports.push_back(std::string("load ") + url + (referrer ? " +referrer" : ""));
    if (nestedImport) {
      // The source's own import tag runs inside this one (a nested load).
      LoadedMovie* inner = new (c_) LoadedMovie(this);
      inner->receiveWhole(nestedImport->data(), nestedImport->size());
      inner->advance(1);
    }
  }

  RecordingDisplayList list;
  bool withList = true;
  int textMarks = 0;
  std::vector<std::string> classes, imports;
  const std::vector<uint8_t>* nestedImport = nullptr;
};

class PlacementTest : public testing::CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    fresh();
  }
  // A new host; the old ones stay until the collector has finalized the
  // movies that name them.
  void fresh() {
    hosts_.push_back(std::make_unique<PlacementHost>(c()));
    host = hosts_.back().get();
  }
  LoadedMovie* load(const std::vector<uint8_t>& file) {
    LoadedMovie* m = new (c()) LoadedMovie(host);
    m->receiveWhole(file.data(), file.size());
    return m;
  }
  PlacementHost* host = nullptr;

 private:
  std::vector<std::unique_ptr<PlacementHost>> hosts_;
};

MovieWriter::Placement at(uint16_t depth) {
  MovieWriter::Placement p;
  p.depth = depth;
  return p;
}

TagBody::Matrix moveTo(int32_t x, int32_t y) {
  TagBody::Matrix m;
  m.tx = x;
  m.ty = y;
  return m;
}

// Five frames that place, move, replace and remove objects.
MovieWriter changingMovie(uint8_t version = 10) {
  MovieWriter w(version);
  w.frameHeader(0, 4000, 0, 4000, 24 << 8, 5);
  w.rectangleShape(1, 0, 200, 0, 200, 0xff0000ff).rectangleShape(2, 0, 100, 0, 100, 0x00ff00ff);
  w.rectangleShape(3, 0, 50, 0, 50, 0x0000ffff);
  auto p1 = at(1);
  p1.character = 1;
  p1.matrix = moveTo(20, 40);
  p1.name = "first";
  auto p2 = at(2);
  p2.character = 2;
  p2.ratio = 5;
  p2.clipDepth = 3;
  w.placeObject2(p1).placeObject2(p2).showFrame();  // frame 0
  auto m1 = at(1);
  m1.move = true;
  m1.matrix = moveTo(60, 80);
  w.placeObject2(m1).showFrame();  // frame 1
  auto r2 = at(2);
  r2.move = true;
  r2.character = 3;
  w.placeObject2(r2).showFrame();  // frame 2
  w.removeObject2(1);
  // Place object 1 (code 4): id, depth, matrix, colour transform.
  TagBody p4;
  p4.u16(2).u16(4).matrix(moveTo(7, 9));
  w.tag(4, p4).showFrame();  // frame 3
  auto p5 = at(5);
  p5.character = 1;
  w.placeObject2(p5).showFrame();  // frame 4
  w.end();
  return w;
}

TEST_F(PlacementTest, PlacementTableOnTheRecordingList) {
  LoadedMovie* m = load(changingMovie().file(BodyForm::kPlain));
  for (int i = 0; i < 5; ++i) m->advance(1);
  EXPECT_FALSE(host->aborted);
  const std::vector<std::string> expected = {
      "place p0 d0 c65534 k98 r0 cd0 m(65536,0,0,65536,0,0)",
      "place p1 d1 c1 k0 r0 cd0 m(65536,0,0,65536,20,40) 'first'",
      "place p1 d2 c2 k0 r5 cd3 m(65536,0,0,65536,0,0)",
      "move p1 d1 c1 k0 r0 cd0 m(65536,0,0,65536,60,80) 'first'",
      "replace p1 d2 c3 k0 r5 cd3 m(65536,0,0,65536,0,0)",
      "remove p1 d1",
      "place p1 d4 c2 k0 r0 cd0 m(65536,0,0,65536,7,9)",
      "place p1 d5 c1 k0 r0 cd0 m(65536,0,0,65536,0,0)",
  };
  EXPECT_EQ(host->list.calls, expected);
  EXPECT_EQ(m->currentFrame(), 4);
}

TEST_F(PlacementTest, SeekingBackwardsGivesWhatPlayingForwardsGave) {
  const std::vector<uint8_t> file = changingMovie().file(BodyForm::kZlib);
  for (int target = 0; target < 5; ++target) {
    // Forwards: a fresh movie played up to the frame.
    RecordingDisplayList forwards;
    std::string forwardTree;
    {
      PlacementHost h(c());
      LoadedMovie* f = new (c()) LoadedMovie(&h);
      f->receiveWhole(file.data(), file.size());
      for (int i = 0; i <= target; ++i) f->advance(1);
      ASSERT_EQ(f->currentFrame(), target);
      forwardTree = h.list.tree(false);
      f->destroy();
    }
    // Backwards: played to the last frame, then back to the target.
    fresh();
    LoadedMovie* m = load(file);
    for (int i = 0; i < 5; ++i) m->advance(1);
    const std::string before = host->list.tree(true);
    EXPECT_EQ(m->seekFrame(target, true), 0);
    EXPECT_EQ(m->currentFrame(), target);
    EXPECT_EQ(host->list.tree(false), forwardTree) << "frame " << target;
    EXPECT_EQ(host->list.rebuildCount, target < 4 ? 1 : 0);
    // Objects present before and after with the same character keep their
    // identity: the depth-4 object placed in frame 3 survives a seek to 3.
    if (target == 3) {
      auto id = [](const std::string& tree, const char* prefix) {
        size_t at = tree.find(prefix);
        return at == std::string::npos ? std::string() : tree.substr(tree.find('#', at), 3);
      };
      EXPECT_EQ(id(host->list.tree(true), "  4:"), id(before, "  4:"));
    }
    EXPECT_FALSE(host->aborted);
    m->destroy();
  }
}

TEST_F(PlacementTest, SeekToTheCurrentFrameRunsNoTags) {
  LoadedMovie* m = load(changingMovie().file(BodyForm::kPlain));
  m->advance(1);
  m->advance(1);
  const size_t calls = host->list.calls.size();
  EXPECT_EQ(m->seekFrame(1, true), 0);
  EXPECT_EQ(host->list.calls.size(), calls);
  EXPECT_EQ(host->list.rebuildCount, 0);
}

TEST_F(PlacementTest, PlayStopLoopAndTheLastFrame) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 3).showFrame().showFrame().showFrame().end();
  const std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  LoadedMovie* m = load(file);
  m->advance(1);
  m->stop();
  m->advance(1);
  EXPECT_EQ(m->currentFrame(), 0);  // stopped: stays
  m->play();
  m->advance(1);
  m->advance(1);
  EXPECT_EQ(m->currentFrame(), 2);
  m->advance(1);  // the end tag with the loop bit: back to 0
  EXPECT_EQ(m->currentFrame(), 0);
  // Without the loop bit the last frame stops the timeline.
  m->setFlags(uint16_t(m->flags() & ~kTimelineLoop));
  m->advance(1);
  m->advance(1);
  m->advance(1);
  EXPECT_EQ(m->currentFrame(), 2);
  EXPECT_FALSE(m->isPlaying());
  // play with rewind on a stopped, non-looping timeline at its last frame.
  m->play(true);
  EXPECT_EQ(m->currentFrame(), 0);
  EXPECT_TRUE(m->isPlaying());
  m->gotoFrameAndStop(2);
  EXPECT_EQ(m->currentFrame(), 2);
  EXPECT_FALSE(m->isPlaying());
  m->gotoFrameAndStop(-4);
  EXPECT_EQ(m->currentFrame(), 0);
}

TEST_F(PlacementTest, RootObjectsAreNumberedInScriptThreeMovies) {
  MovieWriter w(14);
  w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).showFrame().end();
  const std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  LoadedMovie* a = load(file);
  LoadedMovie* b = load(file);
  a->advance(1);
  b->advance(1);
  ASSERT_EQ(host->list.calls.size(), 2u);
  EXPECT_NE(host->list.calls[0].find("'root1'"), std::string::npos);
  EXPECT_NE(host->list.calls[1].find("'root2'"), std::string::npos);
  // Without a display list nothing is placed and the movie still plays.
  host->withList = false;
  LoadedMovie* c3 = load(file);
  c3->advance(1);
  EXPECT_EQ(c3->currentFrame(), 0);
  EXPECT_EQ(host->list.calls.size(), 2u);
}

TEST_F(PlacementTest, FormsThreeAndFourAndTheirFlags) {
  struct Case {
    const char* name;
    uint8_t version;
    bool script3;
    std::vector<uint8_t> body;  // after the tag header
    uint16_t code;
    const char* call;           // expected last call, or null for none
    bool aborts;
  };
  auto body = [](std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); };
  const Case cases[] = {
      // Script-2 movie: the class-name flag reads no name; the bytes after
      // the depth are the character id.
      {"class flag in script-2", 10, false, body({0x02, 0x08, 9, 0, 2, 0}), 70, "place p1 d9 c2", false},
      {"class name in script-3", 14, true, body({0x00, 0x08, 9, 0, 'K', 'n', 'o', 'w', 'n', 0}), 70, "place p1 d9 c1",
       false},
      {"unknown class", 14, true, body({0x00, 0x08, 9, 0, 'N', 'o', 0}), 70, nullptr, false},
      {"image of a shape", 10, false, body({0x02, 0x10, 9, 0, 1, 0}), 70, nullptr, false},
      {"image of a bitmap", 10, false, body({0x02, 0x10, 9, 0, 4, 0}), 70, "place p1 d9 c65524 k12", false},
      {"background with 3 bytes", 10, false, body({0x02, 0x40, 9, 0, 2, 0, 1, 2, 3}), 70, nullptr, true},
      {"background", 10, false, body({0x02, 0x40, 9, 0, 2, 0, 1, 2, 3, 4}), 70, "place p1 d9 c2", false},
      {"unknown id", 10, false, body({0x02, 9, 0, 77, 0}), 26, nullptr, false},
      {"name without NUL", 10, false, body({0x22, 9, 0, 2, 0, 'a', 'b'}), 26, nullptr, true},
      {"short remove", 10, false, body({1}), 28, "remove p1 d0", true},
      {"remove 1", 10, false, body({2, 0, 9, 0}), 5, "remove p1 d9", false},
  };
  for (const Case& k : cases) {
    fresh();
    MovieWriter w(k.version);
    w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
    if (k.script3) w.fileAttributes(8);
    w.rectangleShape(1, 0, 20, 0, 20, 0xff0000ff).rectangleShape(2, 0, 20, 0, 20, 0xff0000ff);
    w.losslessBitmap(4, 1, 1, {0xff00ff00u}, false);
    w.tag(k.code, k.body).showFrame().end();
    LoadedMovie* m = load(w.file(BodyForm::kPlain));
    m->advance(1);
    const std::string last = host->list.calls.size() > 1 ? host->list.calls.back() : "";
    if (k.call)
      EXPECT_EQ(last.rfind(k.call, 0), 0u) << k.name << ": " << last;
    else
      EXPECT_EQ(last, "") << k.name;
    EXPECT_EQ(host->aborted, k.aborts) << k.name;
    m->destroy();
  }
}

TEST_F(PlacementTest, PlaceObjectFourKeepsTrailingObjectDataOnlyInScriptThree) {
  // A recording list that remembers the record's object data.
  struct DataList final : DisplayListOps {
    DisplayObjectRef placeObject(DisplayObjectRef, PlaceObjectRecord& r) override {
      lengths.push_back(r.objectDataLength);
      return this;
    }
    void moveObject(DisplayObjectRef, PlaceObjectRecord&) override {}
    void removeObjectAtDepth(DisplayObjectRef, int32_t) override {}
    void beginSeekRebuild(DisplayObjectRef) override {}
    void endSeekRebuild() override {}
    std::vector<int32_t> lengths;
  };
  struct DataHost final : PlacementHost {
    using PlacementHost::PlacementHost;
    DisplayListOps* displayList() override { return &data; }
    DataList data;
  };
  DataHost h(c());
  MovieWriter w(14);
  w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).rectangleShape(1, 0, 20, 0, 20, 0xff0000ff);
  w.tag(94, std::vector<uint8_t>{0x02, 0, 3, 0, 1, 0});                 // nothing after the fields
  w.tag(94, std::vector<uint8_t>{0x02, 0, 4, 0, 1, 0, 0x0a, 0x0b, 0x01});  // three bytes of object data
  w.showFrame().end();
  const std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  LoadedMovie* m = new (c()) LoadedMovie(&h);
  m->receiveWhole(file.data(), file.size());
  m->advance(1);
  EXPECT_EQ(h.data.lengths, (std::vector<int32_t>{0, 0, 3}));  // root, then the two tags
  m->destroy();
}

TEST_F(PlacementTest, FrameLabelsByCaseFlag) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 3).showFrame();
  w.tag(43, TagBody().string("Intro")).showFrame();
  w.tag(43, TagBody().string("end")).showFrame().end();
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  EXPECT_EQ(m->findFrameLabel("intro", 0, 0), 1);
  EXPECT_EQ(m->findFrameLabel("intro", 0, 1), -1);
  EXPECT_EQ(m->findFrameLabel("Intro", 0, 1), 1);
  EXPECT_EQ(m->findFrameLabel("Intro", 2, 0), -1);
  EXPECT_EQ(m->findFrameLabel("END", 0, 0), 2);
  EXPECT_EQ(m->frameLabelAt(1), "Intro");
  EXPECT_EQ(m->frameLabelAt(0), "");
  EXPECT_EQ(m->frameLabelAt(7), "");
  EXPECT_FALSE(host->aborted);
}

TEST_F(PlacementTest, ImportsNestAtMostThirtyTwoDeep) {
  auto importing = [](uint16_t code, const std::string& url, std::vector<uint8_t> reserved) {
    MovieWriter w(code == 57 ? 7 : 10);
    w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
    TagBody b;
    b.string(url);
    for (uint8_t r : reserved) b.u8(r);
    b.u16(0);  // no names
    w.tag(code, b).showFrame().end();
    return w.file(BodyForm::kPlain);
  };
  load(importing(71, "lib.qpv", {1, 0}))->advance(1);
  load(importing(71, "zero.qpv", {0, 0}))->advance(1);
  load(importing(57, "old.qpv", {}))->advance(1);
  load(importing(71, "refused.qpv", {1, 0}))->advance(1);
  load(importing(71, "", {1, 0}))->advance(1);
  const std::vector<std::string> expected = {"check lib.qpv", "load lib.qpv +referrer", "check zero.qpv",
                                             "check old.qpv", "load old.qpv", "check refused.qpv"};
  EXPECT_EQ(host->imports, expected);
  // A movie whose source imports itself again and again stops at 32.
  host->imports.clear();
  const std::vector<uint8_t> self = importing(71, "self.qpv", {1, 0});
  host->nestedImport = &self;
  load(self)->advance(1);
  EXPECT_EQ(std::count(host->imports.begin(), host->imports.end(), "load self.qpv +referrer"), 32);
  EXPECT_EQ(host->importsInProgress(), 0);
  EXPECT_FALSE(host->aborted);
}

// Binding an import tag against its source: ids become forwarding entries
// to the exported definitions, an id the movie defines itself keeps its
// own character, a name the source lacks binds nothing, the names enter
// the importer's table from version 6; tag 71 reads its two reserved bytes
// and tag 57 none; a script-3 source is refused and binds nothing.
TEST_F(PlacementTest, ImportsBindToTheSourcesExportsOnce) {
  MovieWriter lib(8);
  lib.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
  lib.rectangleShape(1, 0, 400, 0, 400, 0xff00ff00u).rectangleShape(2, 0, 200, 0, 200, 0xffff0000u);
  lib.exportAssets({{1, "box"}, {2, "small"}}).showFrame().end();
  const std::vector<uint8_t> libFile = lib.file(BodyForm::kPlain);
  auto importing = [](uint16_t code, int version, uint32_t attributes) {
    MovieWriter w(version);
    w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1).fileAttributes(attributes);
    w.rectangleShape(5, 0, 100, 0, 100, 0xff0000ffu);
    w.importAssets("lib.qpv", {{5, "box"}, {6, "box"}, {7, "small"}, {8, "none"}}, code == 71);
    w.showFrame().end();
    return w.file(BodyForm::kPlain);
  };
  struct Case {
    uint16_t code;
    int version;
    uint32_t attributes;
    bool libScript3;
    bool bound;
  };
  for (const Case& k : {Case{71, 8, 0, false, true}, Case{57, 7, 0, false, true}, Case{57, 5, 0, false, true},
                        Case{71, 10, 0, true, false}}) {
    SCOPED_TRACE(k.code * 100 + k.version);
    LoadedMovie* source = load(k.libScript3 ? [&] {
      MovieWriter w(10);
      w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1).fileAttributes(8);
      w.rectangleShape(1, 0, 400, 0, 400, 0xff00ff00u).exportAssets({{1, "box"}}).showFrame().end();
      return w.file(BodyForm::kPlain);
    }() : libFile);
    GCRoot<LoadedMovie> keepSource(c(), source);
    source->setLibraryMovie(true);
    runToFrame(*source, 1);
    LoadedMovie* m = load(importing(k.code, k.version, k.attributes));
    GCRoot<LoadedMovie> keep(c(), m);
    m->advance(1);
    ASSERT_GE(m->importTagPosition(), 0);
    EXPECT_EQ(bindImports(*m, source, "app:/lib.qpv"), k.libScript3 ? ImportBinding::kRefused : ImportBinding::kDone);
    EXPECT_EQ(m->importTagPosition(), -1);
    EXPECT_EQ(m->findCharacterById(5)->owner, m);  // its own shape stays
    if (!k.bound) {
      EXPECT_EQ(m->findCharacterById(6), nullptr);
      continue;
    }
    EXPECT_EQ(m->findCharacterById(6), source->findCharacterById(1));
    EXPECT_EQ(m->findEntry(6)->kind, CharacterDef::kAlias);
    EXPECT_EQ(m->findCharacterById(7), source->findCharacterById(2));
    EXPECT_EQ(m->findCharacterById(8), nullptr);
    EXPECT_TRUE(m->hasImportSource("app:/lib.qpv"));
    // Version 6 on: the importer knows the names too.
    EXPECT_EQ(m->findExport("small") != nullptr, k.version >= 6);
    // A failed source binds nothing and only forgets the tag.
    LoadedMovie* other = load(importing(k.code, k.version, k.attributes));
    GCRoot<LoadedMovie> keepOther(c(), other);
    other->advance(1);
    other->setImportPending(true);
    EXPECT_EQ(bindImports(*other, nullptr, "app:/lib.qpv"), ImportBinding::kDone);
    EXPECT_FALSE(other->importPending());
    EXPECT_EQ(other->findCharacterById(6), nullptr);
  }
  EXPECT_FALSE(host->aborted);
}

TEST_F(PlacementTest, EditTextMarksTheStageByItsFlags) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000);
  TagBody marks, quiet;
  marks.u16(1).rect(0, 100, 0, 100).u8(0).u8(0);
  quiet.u16(2).rect(0, 100, 0, 100).u8(0).u8(1);
  w.tag(37, marks).tag(37, quiet).tag(37, marks).showFrame().end();
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  m->advance(1);
  EXPECT_EQ(host->textMarks, 1);  // the duplicate id is skipped
  EXPECT_EQ(m->findCharacterById(1)->kind, kCharEditText);
}

// A plain movie arrives in two pieces cut inside its first frame: the seek
// of its start places what the first piece holds and waits; the second
// piece completes the frame at once, playing (the start) or stopped (a
// seek that set the stopped-for-data flag and its pending frame).
TEST_F(PlacementTest, AFirstFrameCutByAChunkIsCompletedWhenTheRestArrives) {
  MovieWriter w(10);
  w.frameHeader(0, 4000, 0, 4000, 24 << 8, 2);
  w.rectangleShape(1, 0, 200, 0, 200, 0xff0000ff);
  auto p1 = at(1);
  p1.character = 1;
  w.placeObject2(p1);
  TagBody padding;
  padding.u16(9).u32(0).bytes(std::vector<uint8_t>(3000, 7));
  w.tag(87, padding);
  auto p2 = at(2);
  p2.character = 1;
  w.placeObject2(p2).showFrame().showFrame().end();
  const std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  for (bool playing : {true, false}) {
    SCOPED_TRACE(playing ? "playing" : "stopped");
    fresh();
    LoadedMovie* m = new (c()) LoadedMovie(host);
    const size_t cut = file.size() / 2;
    m->imageBuilder(nullptr).feed(file.data(), cut);
    m->imageProgress();
    ASSERT_TRUE(m->parseHeader());
    m->scanFrames();
    if (!playing) m->stop();
    EXPECT_EQ(m->seekFrame(0, false), kDispatchWait);
    EXPECT_EQ(m->currentFrame(), -1);
    EXPECT_EQ(host->list.tree(false).find("2:"), std::string::npos) << host->list.tree(false);
    EXPECT_EQ(m->pendingFrame(), playing ? -1 : 0);
    m->imageBuilder(nullptr).feed(file.data() + cut, file.size() - cut);
    m->imageProgress();
    m->scanFrames();
    EXPECT_EQ(m->currentFrame(), 0);
    EXPECT_NE(host->list.tree(false).find("2:"), std::string::npos) << host->list.tree(false);
    EXPECT_EQ(m->pendingFrame(), -1);
    EXPECT_FALSE(m->flags() & kTimelineStoppedForData);
    if (playing) {
      m->advance(1);
      EXPECT_EQ(m->currentFrame(), 1);  // the next step goes on from there
    }
    EXPECT_FALSE(host->aborted);
  }
}


// Place object 3 as the movie writer writes it: the filter list in order,
// the blend mode, the cache flag and the opaque background reach the
// display list; a list cut short overruns its tag: nothing is placed and
// the player is aborted, as for any tag that overruns.
TEST_F(PlacementTest, PlaceObject3CarriesFiltersBlendCacheAndBackground) {
  auto placed = [](uint16_t depth, bool cutFilters) {
    MovieWriter w(10);
    w.frameHeader(0, 4000, 0, 4000, 24 << 8, 2);
    w.rectangleShape(1, 0, 200, 0, 200, 0xff0000ff);
    auto p = at(depth);
    p.character = 1;
    p.filters.emplace();
    p.filters->push_back(MovieWriter::dropShadowFilter(0x000000ff, 4, 4, 0.785, 4, 1, 1));
    p.filters->push_back(MovieWriter::blurFilter(8, 2, 3));
    p.filters->push_back(MovieWriter::glowFilter(0xff0000ff, 6, 6, 2, 1));
    if (cutFilters) p.filters->back().fields.resize(3);
    p.blendMode = 3;
    p.cacheAsBitmap = 1;
    p.background = 0x11223344;
    w.placeObject3(p).showFrame();
    auto q = at(9);
    q.character = 1;
    w.placeObject2(q).showFrame().end();
    return w.file(BodyForm::kPlain);
  };
  LoadedMovie* m = load(placed(2, false));
  m->advance(1);
  EXPECT_FALSE(host->aborted);
  // The movie's own object holds its placements.
  ASSERT_EQ(host->list.root().children.size(), 1u) << host->list.tree(false);
  auto& children = host->list.root().children.begin()->second->children;
  ASSERT_EQ(children.count(2), 1u) << host->list.tree(false);
  const auto& o = *children[2];
  EXPECT_EQ(o.filterTypes, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(o.blendMode, 3);
  EXPECT_EQ(o.cacheAsBitmap, 1);
  EXPECT_EQ(o.background, 0x44112233u);  // ARGB from the RGBA bytes

  // The glow's record cut short: the tag overruns and places nothing.
  fresh();
  LoadedMovie* cut = load(placed(2, true));
  cut->advance(1);
  cut->advance(1);
  ASSERT_EQ(host->list.root().children.size(), 1u) << host->list.tree(false);
  auto& after = host->list.root().children.begin()->second->children;
  EXPECT_EQ(after.count(2), 0u) << host->list.tree(false);
  EXPECT_TRUE(host->aborted);
}

}  // namespace
}  // namespace tq
