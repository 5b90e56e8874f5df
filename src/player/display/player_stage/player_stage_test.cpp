// The timelines' display-list seam over the real display list: movies
// written by the movie writer place, move, replace and remove through it;
// the tree they leave is what the recording list answers for the same
// movie, a backward seek leaves what playing forwards left (identity kept),
// and the scene movie's frames painted by the stage equal the stage goldens.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_test_support.h"
#include "player/core/runtime/telemetry_span.h"
#include "player/display/player_stage/player_stage.h"
#include "player/display/input/stage_input.h"
#include "player/display/input/stage_screen.h"
#include "player/display/player_stage/scene_movie.h"
#include "player/display/player_stage/script_timeline.h"
#include "surface/window/player_window_host.h"
#include "player/movie/timeline/display_list_recorder.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;
using moviewriter::TagBody;
using testing::RecordingDisplayList;

// A timeline host whose display list is either the recording one or the
// adapter over a real list.
class Host : public testing::TimelineTestHost {
 public:
  Host(Collector* c, DisplayListOps* list) : TimelineTestHost(c), list_(list) {}
  void setStageBackground(uint32_t argb, int) override { background = argb; }
  DisplayListOps* displayList() override { return list_; }
  void applyInitObject(TimelineThread& t) override {
    applied.push_back({&t, t.initObject()});
    t.setInitObject(nullptr);
  }
  // Construction records need a script scope for their clip.
  const void* scriptScopeOf(TimelineThread& t) override { return construct ? &t : nullptr; }
  ActionList* actionList(ActionListKind kind) override {
    return kind == ActionListKind::kConstruct && construct ? construct->get() : nullptr;
  }

  DisplayListOps* list_;
  uint32_t background = 0;
  std::vector<std::pair<TimelineThread*, GCTraceableObject*>> applied;
  std::unique_ptr<GCRoot<ActionList>> construct;
};

// Stands for the script-2 layer's handle of an initialisation object.
class InitObjectMark final : public GCTraceableObject {
 public:
  bool gcTrace(Collector*, size_t) override { return false; }
};

// The real list's tree in the recording list's format (no identities).
void describe(CoreDisplayObject* p, int indent, std::string& out) {
  for (CoreDisplayObject* c = p->firstChild(); c; c = c->nextSibling()) {
    const DisplayCharacterDef* d = c->character();
    const MATRIX& m = c->matrix();
    char line[200];
    std::snprintf(line, sizeof line, "%d:c%u k%d r%u cd%u m(%d,%d,%d,%d,%d,%d)", c->depth(), d ? d->id : 0,
                  d ? d->kind : -1, c->ratio(), c->clipDepth(), m.a, m.b, m.c, m.d, m.tx, m.ty);
    out += std::string(size_t(indent) * 2, ' ') + line;
    if (!c->name().empty()) out += " '" + c->name() + "'";
    out += "\n";
    describe(c, indent + 1, out);
  }
}

class PlayerStageTest : public testing::CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    list_ = std::make_unique<DisplayList>(c(), &shapes_);
    stage_ = std::make_unique<StageRoot>(*list_, &shapes_);
    ops_ = std::make_unique<TimelineDisplayList>(*list_, stage_->rootObject());
    host_ = std::make_unique<Host>(c(), ops_.get());
  }
  void TearDown() override {
    for (LoadedMovie* m : movies_) m->destroy();
    ops_.reset();
    stage_.reset();
    context_.reset();
    CollectorTest::TearDown();  // finalizes the nodes while the list exists
    list_.reset();
  }
  LoadedMovie* load(Host& h, const std::vector<uint8_t>& file) {
    LoadedMovie* m = new (c()) LoadedMovie(&h);
    m->receiveWhole(file.data(), file.size());
    movies_.push_back(m);
    return m;
  }
  // A movie destroyed before its host goes.
  void drop(LoadedMovie* m) {
    m->destroy();
    std::erase(movies_, m);
  }
  std::string tree() {
    std::string s;
    describe(stage_->rootObject(), 0, s);
    return s;
  }
  // The node at a depth under the movie's root object.
  CoreDisplayObject* at(int32_t depth) {
    CoreDisplayObject* root = stage_->rootObject()->firstChild();
    for (CoreDisplayObject* n = root ? root->firstChild() : nullptr; n; n = n->nextSibling())
      if (n->depth() == depth) return n;
    return nullptr;
  }

  PlayerShapeHost shapes_;
  std::unique_ptr<DisplayList> list_;
  std::unique_ptr<StageRoot> stage_;
  std::unique_ptr<TimelineDisplayList> ops_;
  std::unique_ptr<CaptureDisplayContext> context_;
  std::unique_ptr<Host> host_;
  std::vector<LoadedMovie*> movies_;
};

MovieWriter::Placement place(uint16_t depth, uint16_t character, int32_t x, int32_t y) {
  MovieWriter::Placement p;
  p.depth = depth;
  p.character = character;
  p.matrix = TagBody::Matrix{};
  p.matrix->tx = x;
  p.matrix->ty = y;
  return p;
}

// Six frames: placements out of depth order, a move, a replacement, a
// removal, place object 1, a name, a ratio and a clip depth, a scaled
// matrix, a removal of an empty depth. (A placement at a taken depth is left
// out: the display list refuses it from version 6, the recording list
// replaces.)
MovieWriter changingMovie() {
  MovieWriter w(10);
  w.frameHeader(0, 4000, 0, 4000, 24 << 8, 6);
  w.rectangleShape(1, 0, 200, 0, 200, 0xff0000ff).rectangleShape(2, 0, 100, 0, 100, 0x00ff00ff);
  w.rectangleShape(3, 0, 50, 0, 50, 0x0000ffff);
  auto p1 = place(1, 1, 20, 40);
  p1.name = "first";
  auto p2 = place(7, 2, 0, 0);
  p2.ratio = 5;
  p2.clipDepth = 9;
  w.placeObject2(place(3, 3, 5, 5)).placeObject2(p1).placeObject2(p2).showFrame();  // 0
  MovieWriter::Placement m1;
  m1.depth = 1;
  m1.move = true;
  m1.matrix = TagBody::Matrix{};
  m1.matrix->scale = std::make_pair(0x20000, 0x8000);
  m1.matrix->tx = 60;
  m1.matrix->ty = 80;
  w.placeObject2(m1).showFrame();  // 1
  MovieWriter::Placement r7;
  r7.depth = 7;
  r7.move = true;
  r7.character = 3;
  w.placeObject2(r7).removeObject2(12).showFrame();  // 2
  w.removeObject2(1);
  TagBody p4;
  p4.u16(2).u16(4).matrix(TagBody::Matrix{std::nullopt, std::nullopt, 7, 9});
  w.tag(4, p4).showFrame();  // 3
  w.placeObject2(place(5, 1, 1, 2)).showFrame();  // 4
  w.removeObject2(3).removeObject2(7).showFrame();  // 5
  w.end();
  return w;
}

TEST_F(PlayerStageTest, PlacementsLandWhereTheRecordingListPutsThem) {
  const std::vector<uint8_t> file = changingMovie().file(BodyForm::kZlib);
  RecordingDisplayList recording;
  Host recordingHost(c(), &recording);
  LoadedMovie* expected = load(recordingHost, file);
  LoadedMovie* m = load(*host_, file);
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    expected->advance(1);
    m->advance(1);
    ASSERT_EQ(m->currentFrame(), frame);
    EXPECT_EQ(tree(), recording.tree(false));
  }
  // Spot checks on the nodes themselves: frame 5 leaves 4 and 5 under the
  // movie's root object (0xfffe at depth 0).
  CoreDisplayObject* root = stage_->rootObject()->firstChild();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->character()->id, 0xfffe);
  ASSERT_NE(at(4), nullptr);
  EXPECT_EQ(at(4)->character()->id, 2);
  EXPECT_EQ(at(4)->character()->tagCode, 2);
  EXPECT_EQ(at(4)->character()->data.size() > 2 && at(4)->character()->data[0] == 2, true);  // id first
  EXPECT_EQ(at(4)->character()->bounds, (SRECT{0, 100, 0, 100}));
  EXPECT_EQ(at(5)->matrix().tx, 1);
  EXPECT_EQ(at(3), nullptr);
  EXPECT_FALSE(host_->aborted);
  EXPECT_EQ(ops_->definitions(), 4u);  // the root and the three shapes, once each
  drop(expected);
}

TEST_F(PlayerStageTest, SeekingBackwardsGivesWhatPlayingForwardsGave) {
  const std::vector<uint8_t> file = changingMovie().file(BodyForm::kPlain);
  for (int target = 0; target < 6; ++target) {
    SCOPED_TRACE(target);
    RecordingDisplayList recording;
    Host recordingHost(c(), &recording);
    LoadedMovie* forwards = load(recordingHost, file);
    for (int i = 0; i <= target; ++i) forwards->advance(1);
    LoadedMovie* m = load(*host_, file);
    for (int i = 0; i < 6; ++i) m->advance(1);
    CoreDisplayObject* kept = at(4);  // placed in frame 3 and still there
    CoreDisplayObject* gone = at(5);
    ASSERT_EQ(m->seekFrame(target, true), 0);
    EXPECT_EQ(m->currentFrame(), target);
    EXPECT_EQ(tree(), recording.tree(false));
    EXPECT_EQ(ops_->rebuildDepth(), 0);
    if (target >= 3) {
      EXPECT_EQ(at(4), kept);  // the same object, not a copy
    }
    if (target < 4) {
      EXPECT_EQ(gone->parent(), nullptr);
    }
    // Playing on from the seek gives the forward list again.
    if (target < 5) {
      m->advance(1);
      forwards->advance(1);
      EXPECT_EQ(tree(), recording.tree(false));
    }
    drop(m);
    drop(forwards);
    list_->removeAllChildren(stage_->rootObject());
  }
  EXPECT_FALSE(host_->aborted);
}

// Script-placed children (depth -61440) survive a rebuild in their order;
// a frame's object whose character differs after the seek is replaced.
TEST_F(PlayerStageTest, RebuildKeepsScriptChildrenAndReplacesChangedObjects) {
  LoadedMovie* m = load(*host_, changingMovie().file(BodyForm::kPlain));
  m->advance(1);
  m->advance(1);
  m->advance(1);  // frame 2: depth 7 shows character 3
  CoreDisplayObject* root = stage_->rootObject()->firstChild();
  CoreDisplayObject* a = CoreDisplayObject::create(*list_);
  CoreDisplayObject* b = CoreDisplayObject::create(*list_);
  a->setName("a");
  b->setName("b");
  ASSERT_EQ(list_->addChild(root, a), 0);
  ASSERT_EQ(list_->addChild(root, b), 0);
  CoreDisplayObject* seven = at(7);
  ASSERT_EQ(seven->character()->id, 3);
  ASSERT_EQ(m->seekFrame(0, true), 0);
  EXPECT_NE(at(7), seven);
  EXPECT_EQ(at(7)->character()->id, 2);
  EXPECT_EQ(seven->parent(), nullptr);
  std::string names;
  for (CoreDisplayObject* n = root->firstChild(); n; n = n->nextSibling())
    if (n->depth() == CoreDisplayObject::kScriptDepth) names += n->name();
  EXPECT_EQ(names, "ab");
}

// One frame of the frame driver: every registered timeline advances, the
// later ones (sprites placed since) first, as the player's walk goes.
void driveFrame(Host& h) {
  ObjectArray<TimelineThread>::Iterator it(h.timelines());
  while (TimelineThread* t = it.next()) t->advance(1);
}

// A sprite of three frames moving a square right; the root places it at
// depths 1 and 2 in frame 0 and removes depth 2 in frame 2 (of 4).
MovieWriter spriteMovie() {
  MovieWriter sprite(10);
  sprite.placeObject2(place(1, 1, 0, 0)).showFrame();
  for (int32_t x : {100, 200}) {
    MovieWriter::Placement mv;
    mv.depth = 1;
    mv.move = true;
    mv.matrix = TagBody::Matrix{};
    mv.matrix->tx = x;
    sprite.placeObject2(mv).showFrame();
  }
  MovieWriter w(10);
  w.frameHeader(0, 4000, 0, 4000, 24 << 8, 4);
  w.rectangleShape(1, 0, 200, 0, 200, 0xff0000ff).defineSprite(10, sprite);
  w.placeObject2(place(1, 10, 0, 0)).placeObject2(place(2, 10, 0, 1000)).showFrame();
  w.showFrame().removeObject2(2).showFrame().showFrame().end();
  return w;
}

// A placed sprite plays its own frames: it shows its first frame in the
// frame that places it, advances with the player's frames, loops keeping
// its children, and stops when the timeline removes it.
TEST_F(PlayerStageTest, PlacedSpritesPlayTheirOwnTimelines) {
  LoadedMovie* m = load(*host_, spriteMovie().file(BodyForm::kPlain));
  auto squareX = [&](int32_t depth) -> int32_t {
    CoreDisplayObject* s = at(depth);
    CoreDisplayObject* sq = s ? s->firstChild() : nullptr;
    return sq ? sq->matrix().tx : -1;
  };
  driveFrame(*host_);  // root frame 0: both sprites at their frame 0
  ASSERT_NE(at(1), nullptr);
  ASSERT_NE(at(1)->timeline(), nullptr);
  EXPECT_EQ(at(1)->firstChild()->character()->id, 1);
  EXPECT_EQ(squareX(1), 0);
  EXPECT_EQ(squareX(2), 0);
  EXPECT_EQ(host_->timelines().liveCount(), 3u);
  CoreDisplayObject* square = at(1)->firstChild();
  const int32_t expected[] = {100, 200, 0, 100};  // frames 1, 2, loop to 0, 1
  for (int f = 0; f < 4; ++f) {
    SCOPED_TRACE(f);
    driveFrame(*host_);
    EXPECT_EQ(squareX(1), expected[f]);
    EXPECT_EQ(at(1)->firstChild(), square);  // the loop's rebuild keeps it
    if (f == 1) {
      // Root frame 2 removed depth 2: its timeline left the player's walk.
      EXPECT_EQ(at(2), nullptr);
      EXPECT_EQ(host_->timelines().liveCount(), 2u);
    }
  }
  // The root looped to frame 0 (placing depth 2 anew); depth 1 kept its
  // sprite and timeline.
  EXPECT_EQ(squareX(2), 0);
  EXPECT_EQ(host_->timelines().liveCount(), 3u);
  EXPECT_FALSE(host_->aborted);
  drop(m);
}

// Script-2 clip operations: a duplicate keeps the source's clip actions
// and character under its new name and depth; unloading leaves an empty
// clip with the old name and depth; removal with the match test removes
// only the clip's own object.
TEST_F(PlayerStageTest, DuplicatedAndUnloadedClips) {
  MovieWriter sprite(8);
  sprite.placeObject2(place(1, 1, 0, 0)).showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 4000, 0, 4000, 24 << 8, 1).fileAttributes(0);
  w.rectangleShape(1, 0, 200, 0, 200, 0xff0000ff).defineSprite(10, sprite);
  MovieWriter::Placement p = place(1, 10, 30, 40);
  p.name = "src";
  p.clipActions.push_back({0x2, 0, {0x07, 0x00}});
  p.clipActions.push_back({0x20000, 13, {0x08, 0x00}});
  w.placeObject2(p).showFrame().end();
  LoadedMovie* m = load(*host_, w.file(BodyForm::kPlain));
  driveFrame(*host_);
  CoreDisplayObject* src = at(1);
  ASSERT_NE(src, nullptr);
  auto* srcTimeline = static_cast<TimelineThread*>(src->timeline());
  ASSERT_NE(srcTimeline, nullptr);
  ASSERT_TRUE(srcTimeline->clipActions().attached());

  auto* copy = static_cast<CoreDisplayObject*>(ops_->duplicateClip(*m, *srcTimeline, "copy", 5));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy, at(5));
  EXPECT_EQ(copy->name(), "copy");
  EXPECT_EQ(copy->character()->id, 10);
  EXPECT_EQ(copy->matrix().tx, 30);
  EXPECT_EQ(copy->matrix().ty, 40);
  auto* copyTimeline = static_cast<TimelineThread*>(copy->timeline());
  ASSERT_NE(copyTimeline, nullptr);
  EXPECT_EQ(copyTimeline->clipActions().eventMask(), srcTimeline->clipActions().eventMask());
  EXPECT_EQ(copyTimeline->clipActions().rawData(), srcTimeline->clipActions().rawData());
  ASSERT_NE(copy->firstChild(), nullptr);  // its first frame ran
  // Script depths reach past what a tag can carry, up to the reserved ones.
  auto* far = static_cast<CoreDisplayObject*>(ops_->duplicateClip(*m, *srcTimeline, "far", 2130706428));
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->depth(), 2130706428);
  EXPECT_EQ(ops_->duplicateClip(*m, *srcTimeline, "reserved", 2130706429), nullptr);
  EXPECT_EQ(ops_->duplicateClip(*m, *srcTimeline, "negative", -1), nullptr);
  ops_->removeObjectAtDepth(m->displayObject(), 2130706428);
  EXPECT_EQ(ops_->duplicateClip(*m, *m, "root", 6), nullptr);  // no placed sprite

  auto* empty = static_cast<CoreDisplayObject*>(ops_->unloadOrRemoveClip(*m, *srcTimeline, true, false));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty, at(1));
  EXPECT_EQ(empty->name(), "src");
  EXPECT_EQ(empty->character()->id, 0xfffc);
  EXPECT_EQ(empty->character()->kind, kCharSprite);
  EXPECT_EQ(empty->firstChild(), nullptr);
  EXPECT_EQ(empty->matrix().tx, 30);
  EXPECT_TRUE(srcTimeline->destroyed());

  // Removal: the match test refuses a clip that is not the one at its depth.
  EXPECT_EQ(ops_->unloadOrRemoveClip(*m, *copyTimeline, false, true), nullptr);
  EXPECT_EQ(at(5), nullptr);
  EXPECT_TRUE(copyTimeline->destroyed());
  EXPECT_FALSE(host_->aborted);
  drop(m);
}

// A duplicate's initialisation object is applied as it is placed up to
// version 6; later versions keep it on the clip for its construction.
class PlayerStageInitObjectTest : public PlayerStageTest, public ::testing::WithParamInterface<int> {};

TEST_P(PlayerStageInitObjectTest, DuplicatesKeepOrApplyTheirInitObjectByVersion) {
  const uint8_t version = uint8_t(GetParam());
  MovieWriter sprite(version);
  sprite.showFrame();
  MovieWriter w(version);
  w.frameHeader(0, 4000, 0, 4000, 24 << 8, 1).fileAttributes(0);
  w.defineSprite(10, sprite);
  MovieWriter::Placement p = place(1, 10, 0, 0);
  p.name = "src";
  w.placeObject2(p).showFrame().end();
  LoadedMovie* m = load(*host_, w.file(BodyForm::kPlain));
  driveFrame(*host_);
  ASSERT_NE(at(1), nullptr);
  auto* src = static_cast<TimelineThread*>(at(1)->timeline());
  ASSERT_NE(src, nullptr);
  GCRoot<InitObjectMark> mark(c(), new (c()) InitObjectMark());
  auto* copy = static_cast<CoreDisplayObject*>(ops_->duplicateClip(*m, *src, "copy", 5, mark.get()));
  ASSERT_NE(copy, nullptr);
  auto* copyTimeline = static_cast<TimelineThread*>(copy->timeline());
  if (version <= 6) {
    ASSERT_EQ(host_->applied.size(), 1u);
    EXPECT_EQ(host_->applied[0].first, copyTimeline);
    EXPECT_EQ(host_->applied[0].second, mark.get());
  } else {
    EXPECT_TRUE(host_->applied.empty());
    EXPECT_EQ(copyTimeline->initObject(), mark.get());
  }
  // Without one nothing is kept or applied.
  const size_t applied = host_->applied.size();
  auto* plain = static_cast<CoreDisplayObject*>(ops_->duplicateClip(*m, *src, "plain", 6));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(static_cast<TimelineThread*>(plain->timeline())->initObject(), nullptr);
  EXPECT_EQ(host_->applied.size(), applied);
  drop(m);
}

INSTANTIATE_TEST_SUITE_P(Versions, PlayerStageInitObjectTest, ::testing::Values(5, 6, 7, 10));

// A new script-2 clip by version, its object's run-first-frame request
// and the player's setting: waits on the construction list, or runs its
// first frame and initialisation at once (the next advance skips that
// frame below version 10), or has no construction (version 5). A clip is
// initialised once; the run mark is gone afterwards on it and its parents.
struct NewClipCase {
  int version;
  bool request, setting;
  uint32_t queued;
  bool ranFirst, skipFlag;
};
class PlayerStageNewClipTest : public PlayerStageTest, public ::testing::WithParamInterface<NewClipCase> {};

TEST_P(PlayerStageNewClipTest, NewClipsWaitForConstructionOrRunTheirFirstFrameByVersionAndSetting) {
  const NewClipCase k = GetParam();
  {
    SCOPED_TRACE(::testing::Message() << "v" << k.version << " request " << k.request << " setting " << k.setting);
    host_->construct = std::make_unique<GCRoot<ActionList>>(c(), new (c()) ActionList());
    host_->applied.clear();
    MovieWriter sprite(k.version);
    sprite.placeObject2(place(1, 1, 0, 0)).showFrame().placeObject2(place(2, 1, 5, 5)).showFrame();
    MovieWriter w(k.version);
    w.frameHeader(0, 4000, 0, 4000, 24 << 8, 1).fileAttributes(0);
    w.rectangleShape(1, 0, 200, 0, 200, 0xff0000ff).defineSprite(10, sprite);
    MovieWriter::Placement p = place(1, 10, 0, 0);
    p.name = "src";
    w.placeObject2(p).showFrame().end();
    LoadedMovie* m = load(*host_, w.file(BodyForm::kPlain));
    driveFrame(*host_);
    CoreDisplayObject* src = at(1);
    ASSERT_NE(src, nullptr);
    auto* srcTimeline = static_cast<TimelineThread*>(src->timeline());
    ASSERT_NE(srcTimeline, nullptr);
    (*host_->construct)->reset();
    src->setRunsFirstFrame(k.request);
    ops_->setRunFirstFrame(k.setting);
    InitObjectMark* mark = new (c()) InitObjectMark();
    auto* copy = static_cast<CoreDisplayObject*>(ops_->duplicateClip(*m, *srcTimeline, "copy", 5, mark));
    ASSERT_NE(copy, nullptr);
    auto* t = static_cast<TimelineThread*>(copy->timeline());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(copy->runsFirstFrame(), k.request);
    EXPECT_EQ((*host_->construct)->size(), k.queued);
    EXPECT_EQ(bool(copy->flags() & CoreDisplayObject::kClipInitialised), k.version >= 6);
    EXPECT_EQ(bool(t->flags() & kTimelineSkipAdvance), k.skipFlag);
    EXPECT_EQ(t->currentFrame(), 0);  // every new sprite shows its first frame
    // The initialisation object: copied in at placement up to version 6;
    // later by the construction, or by the first-frame run.
    const bool applied = k.version <= 6 || k.ranFirst;
    EXPECT_EQ(host_->applied.size(), applied ? 1u : 0u);
    EXPECT_FALSE(ops_->initRunning());
    for (CoreDisplayObject* a = copy; a; a = a->parent()) EXPECT_FALSE(a->flags() & CoreDisplayObject::kClipInitRunning);
    EXPECT_FALSE(host_->aborted);
    drop(m);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerStageNewClipTest,
                         ::testing::Values(NewClipCase{5, true, true, 0, false, false},
                                           NewClipCase{6, false, false, 1, false, false},
                                           NewClipCase{6, true, false, 1, false, false},
                                           NewClipCase{6, false, true, 1, false, false},
                                           NewClipCase{6, true, true, 0, true, true},
                                           NewClipCase{9, true, true, 0, true, true},
                                           NewClipCase{10, true, true, 0, true, false},
                                           NewClipCase{10, false, true, 1, false, false}));

// A sprite that places itself nests deeper every frame: each frame adds a
// bounded number of levels, play goes on, and removing the outer sprite
// stops every nested timeline.
// Target paths name the objects below the level's object, innermost last,
// however deep the chain (a path of a clip 1,000 levels down leads back to
// it).
TEST_F(PlayerStageTest, TargetPathsNameEveryLevelOfADeepChain) {
  DisplayCharacterDef def;
  def.kind = DisplayCharacterDef::kSprite;
  PlaceRecord rec;
  rec.depth = 0;  // level 0
  rec.character = &def;
  CoreDisplayObject* level = list_->placeObject(stage_->rootObject(), rec);
  rec.depth = 1;
  CoreDisplayObject* n = level;
  for (int i = 0; i < 1000; ++i) {
    n = list_->placeObject(n, rec);
    n->setName("c" + std::to_string(i));
  }
  const std::string path = ops_->targetPathOf(n);
  EXPECT_EQ(path.rfind("c0.c1.", 0), 0u) << path.substr(0, 40);
  EXPECT_EQ(path.substr(path.size() - 9), "c998.c999");
  EXPECT_EQ(std::count(path.begin(), path.end(), '.'), 999);
  const std::string slashed = ops_->targetPath(n, '/');
  EXPECT_EQ(slashed.rfind("/c0/c1/", 0), 0u) << slashed.substr(0, 40);
  EXPECT_EQ(std::count(slashed.begin(), slashed.end(), '/'), 1000);
  rec.depth = 2;
  CoreDisplayObject* a = list_->placeObject(level, rec);
  ASSERT_NE(a, nullptr);
  a->setName("a");
  rec.depth = 3;
  CoreDisplayObject* b = list_->placeObject(a, rec);
  EXPECT_EQ(ops_->targetPathOf(b), "a." + b->name());
  EXPECT_EQ(ops_->targetPathOf(level), "");
  // With level names, in both notations.
  a->setName("a");
  b->setName("b");
  EXPECT_EQ(ops_->targetPath(b, '/'), "/a/b");
  EXPECT_EQ(ops_->targetPath(b, '.'), "_level0.a.b");
  EXPECT_EQ(ops_->targetPath(level, '/'), "/");
  EXPECT_EQ(ops_->targetPath(level, '.'), "_level0");
  rec.depth = 3;
  CoreDisplayObject* level3 = list_->placeObject(stage_->rootObject(), rec);
  EXPECT_EQ(ops_->targetPath(level3, '/'), "_level3");
  rec.depth = 1;
  CoreDisplayObject* c = list_->placeObject(level3, rec);
  c->setName("c");
  EXPECT_EQ(ops_->targetPath(c, '/'), "_level3/c");
  EXPECT_EQ(ops_->targetPath(nullptr, '/'), "");
  list_->removeAllChildren(stage_->rootObject());
}

TEST_F(PlayerStageTest, ASelfPlacingSpriteNestsABoundedNumberOfLevelsAFrame) {
  MovieWriter sprite(10);
  sprite.placeObject2(place(1, 1, 0, 0)).placeObject2(place(2, 10, 20, 20)).showFrame();
  MovieWriter w(10);
  w.frameHeader(0, 4000, 0, 4000, 24 << 8, 12);
  w.rectangleShape(1, 0, 200, 0, 200, 0xff0000ff).defineSprite(10, sprite);
  w.placeObject2(place(1, 10, 0, 0)).showFrame();
  for (int i = 0; i < 10; ++i) w.showFrame();
  w.removeObject2(1).showFrame().end();
  LoadedMovie* m = load(*host_, w.file(BodyForm::kPlain));
  auto levels = [&] {
    int n = 0;
    for (CoreDisplayObject* s = at(1); s;) {
      ++n;
      CoreDisplayObject* inner = nullptr;
      for (CoreDisplayObject* c = s->firstChild(); c; c = c->nextSibling())
        if (c->depth() == 2) inner = c;
      s = inner;
    }
    return n;
  };
  int last = 0;
  for (int f = 0; f < 11; ++f) {
    driveFrame(*host_);
    const int now = levels();
    EXPECT_GT(now, last) << f;
    EXPECT_LE(now - last, TimelineDisplayList::kMaxFirstFrameNesting + 2) << f;
    last = now;
  }
  EXPECT_EQ(host_->timelines().liveCount(), uint32_t(last) + 1);
  driveFrame(*host_);  // frame 11 removes the outer sprite
  EXPECT_EQ(at(1), nullptr);
  EXPECT_EQ(host_->timelines().liveCount(), 1u);
  EXPECT_FALSE(host_->aborted);
  drop(m);
}

// A sprite that places itself twice doubles at every level: without a cap
// one placement would try 2^256 first frames. Past the cap new sprites stay
// empty; play goes on and everything goes with the outer sprite.
TEST_F(PlayerStageTest, ASpriteDoublingItselfStopsAtTheTimelineCap) {
  ops_->setMaxLiveTimelines(1000);
  MovieWriter sprite(10);
  sprite.placeObject2(place(1, 1, 0, 0)).placeObject2(place(2, 10, 20, 20)).placeObject2(place(3, 10, 40, 0)).showFrame();
  MovieWriter w(10);
  w.frameHeader(0, 4000, 0, 4000, 24 << 8, 12);
  w.rectangleShape(1, 0, 200, 0, 200, 0xff0000ff).defineSprite(10, sprite);
  w.placeObject2(place(1, 10, 0, 0)).showFrame();
  for (int i = 0; i < 4; ++i) w.showFrame();
  w.removeObject2(1).showFrame().end();
  LoadedMovie* m = load(*host_, w.file(BodyForm::kPlain));
  for (int f = 0; f < 5; ++f) {
    driveFrame(*host_);
    EXPECT_LE(host_->timelines().liveCount(), 1000u) << f;
  }
  EXPECT_EQ(host_->timelines().liveCount(), 1000u);
  driveFrame(*host_);  // the last frame removes the outer sprite
  EXPECT_EQ(at(1), nullptr);
  EXPECT_EQ(host_->timelines().liveCount(), 1u);
  EXPECT_FALSE(host_->aborted);
  drop(m);
}

class PlayerStageGolden : public PlayerStageTest {
 protected:
  void SetUp() override {
    PlayerStageTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("tq_player_stage_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    PlayerStageTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

// The scene movie, frame by frame through the timeline, the adapter and the
// stage, paints the reviewed frames of the stage goldens.
TEST_F(PlayerStageGolden, SceneMovieFramesEqualTheStageGoldens) {
  context_ = std::make_unique<CaptureDisplayContext>(&shapes_, 64, 48, dir_.string());
  stage_->setOutputWindow(context_.get());
  stage_->computeViewMatrix(SRECT{0, 1280, 0, 960}, SRECT{0, 64, 0, 48}, 2, StageRoot::kShowAll);
  LoadedMovie* m = load(*host_, testing::sceneMovie().file(BodyForm::kPlain));
  const char* names[] = {"frames_0_placed", "frames_1_moved", "frames_2_recoloured", "frames_3_removed"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    m->advance(1);
    stage_->setBackgroundColor(host_->background, 1);
    stage_->renderFrame();
    GoldenImage got;
    ASSERT_TRUE(readGoldenPng(context_->lastFile(), got));
    checkGoldenImage(TQ_STAGE_GOLDEN_DIR, names[i], got);
  }
  EXPECT_EQ(host_->background, 0xffffffffu);
  EXPECT_EQ(context_->framesWritten(), 4);
  EXPECT_EQ(shapes_.shapeAborts(), 0);
}

// The clip-mask and morph scenes as movies equal their stage goldens too
// (clip depth and ratio carried by the placements).
TEST_F(PlayerStageGolden, ClipMaskAndMorphMoviesEqualTheStageGoldens) {
  struct Case {
    MovieWriter movie;
    std::vector<const char*> names;
  };
  Case cases[] = {{testing::clipMaskMovie(), {"clip_mask"}},
                  {testing::morphMovie(), {"morph_0", "morph_1", "morph_2", "morph_3"}}};
  for (Case& k : cases) {
    SCOPED_TRACE(k.names[0]);
    context_ = std::make_unique<CaptureDisplayContext>(&shapes_, 48, 48, dir_.string());
    stage_->setOutputWindow(context_.get());
    stage_->computeViewMatrix(SRECT{0, 960, 0, 960}, SRECT{0, 48, 0, 48}, 2, StageRoot::kShowAll);
    LoadedMovie* m = load(*host_, k.movie.file(BodyForm::kPlain));
    for (const char* name : k.names) {
      SCOPED_TRACE(name);
      m->advance(1);
      stage_->renderFrame();
      GoldenImage got;
      ASSERT_TRUE(readGoldenPng(context_->lastFile(), got));
      checkGoldenImage(TQ_STAGE_GOLDEN_DIR, name, got);
    }
    drop(m);
    list_->removeAllChildren(stage_->rootObject());
    stage_->setOutputWindow(nullptr);
  }
  EXPECT_EQ(shapes_.shapeAborts(), 0);
}

// A CorePlayer with the stage as its screen: the root movie's timeline
// places into the screen's list, each screen update paints one frame, and
// closing the content empties the list.
class PlayerScreenTest : public testing::PlayerTest {
 protected:
  // A player stage made the player's screen.
  PlayerStage* installStage() {
    PlayerStage* stage = nullptr;
    playerEntry(player_, kCallbackEntry, [&] {
      auto s = std::make_unique<PlayerStage>(*player_, "");
      stage = s.get();
      player_->setScreen(std::move(s));
    });
    return stage;
  }
};

TEST_F(PlayerScreenTest, TheRootPlacesIntoTheScreenAndEveryFrameStepPaintsOnce) {
  PlayerStage* stage = installStage();
  EXPECT_EQ(player_->displayList(), &stage->ops());
  const std::vector<uint8_t> movie = testing::sceneMovie().file(BodyForm::kPlain);
  ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
  auto children = [&] {
    std::string s;
    CoreDisplayObject* root = stage->stage().rootObject()->firstChild();
    for (CoreDisplayObject* n = root ? root->firstChild() : nullptr; n; n = n->nextSibling())
      s += std::to_string(n->depth()) + ":" + std::to_string(n->character()->id) + " ";
    return s;
  };
  EXPECT_EQ(children(), "1:1 2:2 ");  // frame 0, placed when the root became ready
  EXPECT_EQ(stage->context(), nullptr);  // nothing painted before a frame step
  // The first step at the start time is not a due frame: it paints frame 0.
  player_->DoPlay(true);
  ASSERT_NE(stage->context(), nullptr);
  EXPECT_EQ(stage->context()->pixelBuffer()->width(), 64);
  EXPECT_EQ(stage->context()->framesPresented(), 1);
  const char* expected[] = {"1:1 2:2 ", "1:1 2:2 ", "2:2 "};
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    clock_->advanceMicroseconds(16667);
    player_->DoPlay(true);
    EXPECT_EQ(player_->rootTimeline()->currentFrame(), i);
    EXPECT_EQ(children(), expected[i - 1]);
    EXPECT_EQ(stage->context()->framesPresented(), i + 1);
  }
  EXPECT_EQ(stage->stage().backgroundColor(), 0xffffffffu);
  player_->closeLevel(0);
  EXPECT_EQ(stage->stage().rootObject()->firstChild(), nullptr);
}

// The paint follows the root movie's version from its header on, before
// the first frame paints (script in the first frame may draw already).
TEST_F(PlayerScreenTest, TheShapeHostTakesTheRootsVersionBeforeTheFirstFrame) {
  PlayerStage* stage = installStage();
  MovieWriter w(14);
  w.frameHeader(0, 64 * 20, 0, 48 * 20, 60 << 8, 1);
  w.showFrame().end();
  const std::vector<uint8_t> movie = w.file(BodyForm::kPlain);
  ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
  EXPECT_EQ(stage->context(), nullptr);  // nothing painted yet
  EXPECT_EQ(stage->host().movieVersion(), 14);
  player_->closeLevel(0);
}

// A platform window whose client rectangle, first-frame latch and display
// contexts a test sets; its contexts keep mode 1 and refuse switches.
class ScreenWindow final : public DefaultPlayerWindow {
 public:
  class Context final : public DisplayContext {
   public:
    Context(PixelLockOwner* owner, int32_t w, int32_t h) : inner_(owner, w, h) {}
    PixelBuffer* pixelBuffer() override { return inner_.pixelBuffer(); }
    bool beginFrame(int32_t f) override { return inner_.beginFrame(f); }
    void endFrame() override { inner_.endFrame(); }
    void presentRect(const SRECT& r) override { inner_.presentRect(r); }
    void present() override { inner_.present(); }
    int framesPresented() const override { return inner_.framesPresented(); }

   private:
    CaptureDisplayContext inner_;
  };
  explicit ScreenWindow(PixelLockOwner* owner) : DefaultPlayerWindow(nullptr), owner_(owner) {}
  SRECT clientRect() override { return client; }
  bool firstFrameLatch() override {
    const bool fire = latch;
    latch = false;
    return fire;
  }
  void firstFrameSetup() override { ++setups; }
  DisplayContext* createDisplayContext(int32_t type, int32_t, int32_t w, int32_t h, int32_t, int32_t) override {
    ++made;
    return type == 0 ? new Context(owner_, w, h) : nullptr;
  }
  SRECT client{0, 64, 0, 64};
  int made = 0;
  bool latch = false;
  int setups = 0;

 private:
  PixelLockOwner* owner_;
};

// The screen update, through the window host: a zero client rectangle
// draws nothing, the first-frame latch only runs the window's setup, a
// suspended player paints nothing, a refused display mode drops the
// context once, and a frame with nothing dirty presents nothing.
TEST_F(PlayerScreenTest, TheScreenUpdateChecksItsWindowAndContext) {
  PlayerStage* stage = nullptr;
  PlayerShapeHost lockOwner;
  ScreenWindow window(&lockOwner);
  window.client = SRECT{0, 0, 0, 64};
  window.latch = true;
  PlayerStage::Window w;
  w.platform = &window;
  playerEntry(player_, kCallbackEntry, [&] {
    auto s = std::make_unique<PlayerStage>(*player_, "", w);
    stage = s.get();
    player_->setScreen(std::move(s));
  });
  ASSERT_NE(player_->windowHost(), nullptr);
  EXPECT_EQ(player_->windowHost()->input(), &stage->input());
  // One frame: after it is painted nothing changes.
  const std::vector<uint8_t> movie = testing::clipMaskMovie().file(BodyForm::kPlain);
  ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
  auto step = [&] {
    clock_->advanceMicroseconds(16667);
    player_->DoPlay(true);
  };
  player_->DoPlay(true);
  EXPECT_EQ(window.setups, 1);  // the latch: setup only
  EXPECT_EQ(stage->displayContext(), nullptr);
  step();
  EXPECT_EQ(stage->displayContext(), nullptr);  // zero width: nothing
  EXPECT_TRUE(stage->screen().creations().empty());
  window.client = SRECT{0, 64, 0, 64};
  step();
  ASSERT_NE(stage->displayContext(), nullptr);
  EXPECT_EQ(stage->screen().creations(),
            (std::vector<std::string>{"Creating display context type 0 mode 0 size 64x64"}));
  const int first = stage->displayContext()->framesPresented();
  step();
  EXPECT_EQ(stage->displayContext()->framesPresented(), first);
  EXPECT_EQ(first, 1);
  // A suspended player paints nothing, even with everything dirty.
  player_->setStateBit(CorePlayer::kInBackground, true);
  stage->stage().invalidateAll();
  step();
  EXPECT_EQ(stage->displayContext()->framesPresented(), 1);
  player_->setStateBit(CorePlayer::kInBackground, false);
  // Mode 2 is refused: the context goes once, the next takes mode 1.
  player_->windowHost()->setWantedDisplayMode(2);
  for (int i = 0; i < 4; ++i) step();
  EXPECT_EQ(stage->screen().dropped(), 1);
  EXPECT_EQ(player_->windowHost()->wantedDisplayMode(), 1);
  ASSERT_NE(stage->displayContext(), nullptr);
  EXPECT_GE(stage->displayContext()->framesPresented(), 1);
  player_->closeLevel(0);
}

// The window host's display-context entries reach the stage's screen: an
// attached context becomes the stage's output; a forced resize marks only
// a hardware context, whose next check then needs a new surface at the
// same size; the host's drop detaches it; stage video counts one plane for
// content above version 25 and none below.
TEST_F(PlayerScreenTest, TheHostAttachesForcesAndDropsTheScreensContext) {
  PlayerShapeHost lockOwner;
  ScreenWindow window(&lockOwner);
  PlayerStage::Window w;
  w.platform = &window;
  PlayerStage* stage = nullptr;
  playerEntry(player_, kCallbackEntry, [&] {
    auto s = std::make_unique<PlayerStage>(*player_, "", w);
    stage = s.get();
    player_->setScreen(std::move(s));
  });
  PlayerWindowHost* host = player_->windowHost();
  ASSERT_NE(host, nullptr);
  const std::vector<uint8_t> movie = testing::clipMaskMovie().file(BodyForm::kPlain);
  ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
  EXPECT_EQ(host->ensureStageVideo(), player_->getRootMovieVersion() > 25);
  ASSERT_NE(stage->displayContext(), nullptr);  // made for the count
  EXPECT_EQ(host->stageVideoCount(), player_->getRootMovieVersion() > 25 ? 1 : 0);

  // A software context: forcing marks nothing.
  host->forceDisplayResize();
  EXPECT_FALSE(stage->displayContext()->forceResize());

  struct Hardware final : DisplayContext {
    explicit Hardware(PixelLockOwner* owner) : inner(owner, 64, 64) {}
    PixelBuffer* pixelBuffer() override { return inner.pixelBuffer(); }
    void* renderer() override { return this; }  // never drawn with here
    CaptureDisplayContext inner;
  };
  auto* hardware = new Hardware(&lockOwner);
  playerEntry(player_, kCallbackEntry, [&] { EXPECT_TRUE(host->attachDisplayContext(hardware)); });
  EXPECT_EQ(stage->displayContext(), hardware);
  EXPECT_EQ(stage->screen().capture(), nullptr);
  EXPECT_FALSE(hardware->needsNewSurface(64, 64));
  host->forceDisplayResize();
  EXPECT_TRUE(hardware->forceResize());
  EXPECT_TRUE(hardware->needsNewSurface(64, 64));
  const int dropped = stage->screen().dropped();
  playerEntry(player_, kCallbackEntry, [&] { host->dropDisplayContext(); });
  EXPECT_EQ(stage->displayContext(), nullptr);
  EXPECT_EQ(stage->screen().dropped(), dropped + 1);
  // The next step makes a software context again and draws.
  clock_->advanceMicroseconds(16667);
  player_->DoPlay(true);
  ASSERT_NE(stage->displayContext(), nullptr);
  EXPECT_FALSE(stage->displayContext()->forceResize());
  player_->closeLevel(0);
}

// With telemetry, the first context is made inside ".rend.display.create"
// and its mode goes out; a new client size makes the context again, both
// inside ".rend.display.resize"; a step that keeps the context opens
// neither.
TEST_F(PlayerScreenTest, ContextsAreMadeAndRemadeInsideTheirSpans) {
  struct Outlet final : PlayerTelemetryOutlet {
    explicit Outlet(std::vector<std::string>* log) : log(log) {}
    bool active() override { return true; }
    uint64_t now() override { return 1; }
    void metric(const char*, int64_t) override {}
    void textMetric(const char* name, const char* text) override { log->push_back(std::string(name) + " " + text); }
    void span(const char* name, uint64_t, bool) override { log->push_back(name); }
    void enableTag(const uint8_t*) override {}
    void frameService() override {}
    void shutdown() override {}
    std::vector<std::string>* log;
  };
  std::vector<std::string> log;
  player_->setTelemetry(std::make_unique<Outlet>(&log));
  PlayerStage* stage = nullptr;
  PlayerShapeHost lockOwner;
  ScreenWindow window(&lockOwner);
  PlayerStage::Window w;
  w.platform = &window;
  playerEntry(player_, kCallbackEntry, [&] {
    auto s = std::make_unique<PlayerStage>(*player_, "", w);
    stage = s.get();
    player_->setScreen(std::move(s));
  });
  const std::vector<uint8_t> movie = testing::clipMaskMovie().file(BodyForm::kPlain);
  ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
  auto step = [&] {
    clock_->advanceMicroseconds(16667);
    player_->DoPlay(true);
  };
  auto spans = [&] {
    std::vector<std::string> shown;
    for (const std::string& e : log)
      if (e.rfind(".rend.display", 0) == 0) shown.push_back(e);
    return shown;
  };
  step();
  ASSERT_NE(stage->displayContext(), nullptr);
  EXPECT_EQ(spans(), (std::vector<std::string>{".rend.display.mode auto", ".rend.display.create"}));
  step();
  EXPECT_EQ(spans().size(), 2u);
  window.client = SRECT{0, 80, 0, 48};
  step();
  EXPECT_EQ(stage->screen().creations().back(), "Creating display context type 0 mode 0 size 80x48");
  EXPECT_EQ(spans(), (std::vector<std::string>{".rend.display.mode auto", ".rend.display.create",
                                               ".rend.display.mode auto", ".rend.display.create",
                                               ".rend.display.resize"}));
  player_->closeLevel(0);
  player_->setTelemetry(nullptr);
}

// A second platform window takes the first's place: the first's context
// goes, the second makes the next one and answers the stage's questions,
// and the first can go at once.
TEST_F(PlayerScreenTest, ASecondPlatformWindowReplacesTheFirst) {
  PlayerStage* stage = nullptr;
  PlayerShapeHost lockOwner;
  auto first = std::make_unique<ScreenWindow>(&lockOwner);
  ScreenWindow second(&lockOwner);
  second.client = SRECT{0, 32, 0, 16};
  PlayerStage::Window w;
  w.platform = first.get();
  playerEntry(player_, kCallbackEntry, [&] {
    auto s = std::make_unique<PlayerStage>(*player_, "", w);
    stage = s.get();
    player_->setScreen(std::move(s));
  });
  const std::vector<uint8_t> movie = testing::clipMaskMovie().file(BodyForm::kPlain);
  ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
  player_->DoPlay(true);
  ASSERT_NE(stage->displayContext(), nullptr);
  EXPECT_EQ(first->made, 1);
  playerEntry(player_, kCallbackEntry, [&] { stage->replacePlatformWindow(&second); });
  first.reset();
  EXPECT_EQ(stage->displayContext(), nullptr);
  int32_t cw = 0, ch = 0;
  ASSERT_TRUE(stage->screen().clientArea(&cw, &ch));
  EXPECT_EQ(cw, 32);
  EXPECT_EQ(ch, 16);
  stage->stage().invalidateAll();
  clock_->advanceMicroseconds(16667);
  player_->DoPlay(true);
  ASSERT_NE(stage->displayContext(), nullptr);
  EXPECT_EQ(second.made, 1);
  EXPECT_EQ(stage->screen().creations().back(), "Creating display context type 0 mode 0 size 32x16");
  player_->closeLevel(0);
}

// Text fields and key handlers address the clip around them: a field
// inside a button skips both (even a button holding a timeline of its own);
// a clip of a version-5 movie answers through its timeline's display
// object alone; a node outside every clip has none.
TEST_F(PlayerStageTest, ScriptTimelinesSkipTextFieldsAndButtons) {
  LoadedMovie* m = load(*host_, spriteMovie().file(BodyForm::kPlain));
  driveFrame(*host_);
  CoreDisplayObject *clip = at(1), *other = at(2);
  ASSERT_TRUE(clip && other && clip->timeline() && other->timeline());
  DisplayCharacterDef buttonDef, textDef;
  buttonDef.kind = DisplayCharacterDef::kButton;
  textDef.kind = DisplayCharacterDef::kEditText;
  CoreDisplayObject* button = CoreDisplayObject::create(*list_);
  button->setCharacter(&buttonDef);
  button->setTimeline(other->timeline());
  CoreDisplayObject* field = CoreDisplayObject::create(*list_);
  field->setCharacter(&textDef);
  ASSERT_EQ(list_->addChild(clip, button), kDisplayOk);
  ASSERT_EQ(list_->addChild(button, field), kDisplayOk);
  EXPECT_EQ(scriptTimeline(field), clip->timeline());
  EXPECT_EQ(scriptTimeline(button), clip->timeline());
  EXPECT_EQ(scriptTimeline(clip->firstChild()), clip->timeline());
  EXPECT_EQ(scriptTimeline(CoreDisplayObject::create(*list_)), nullptr);
  EXPECT_EQ(scriptTimeline(nullptr), nullptr);
  list_->removeChild(clip, button);
  button->setCharacter(nullptr);  // the definitions end with this scope
  field->setCharacter(nullptr);
  drop(m);

  MovieWriter sprite(5);
  sprite.placeObject2(place(1, 1, 0, 0)).showFrame();
  MovieWriter old(5);
  old.frameHeader(0, 4000, 0, 4000, 24 << 8, 1);
  old.rectangleShape(1, 0, 200, 0, 200, 0xff0000ff).defineSprite(10, sprite);
  old.placeObject2(place(1, 10, 0, 0)).showFrame().end();
  LoadedMovie* m5 = load(*host_, old.file(BodyForm::kPlain));
  driveFrame(*host_);
  CoreDisplayObject* oldClip = at(1);
  ASSERT_TRUE(oldClip && oldClip->timeline());
  auto* t = static_cast<TimelineThread*>(oldClip->timeline());
  EXPECT_EQ(scriptTimeline(oldClip), t);
  // Its timeline's display object answers (none: no timeline).
  t->setDisplayObject(nullptr);
  EXPECT_EQ(scriptTimeline(oldClip), nullptr);
  t->setDisplayObject(oldClip);
  drop(m5);
}

}  // namespace
}  // namespace tq
