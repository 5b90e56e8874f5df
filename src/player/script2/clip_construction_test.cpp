// A placed script-2 clip's registered class: its constructor runs on the
// clip's script object from the clip's construction record; an unregistered
// or unexported clip, a registered non-function, and a movie whose code
// registered nothing are left alone (no global made for them).
#include "player/core/player/clip_construction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/core/player/action_executor.h"
#include "player/script2/clip_tree_fixture.h"
#include "script2/core/lookup.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"

namespace tq {
namespace {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Value;

struct ClipConstruction {
  bool construct = false;
  int32_t argc = -1;
  Script2Object* self = nullptr;
  bool sawProto = false;
};
std::vector<ClipConstruction>* clipConstructions = nullptr;
bool removeClipInConstructor = false;
StageClipTree* constructionTree = nullptr;

// The receiver: a clip's object reaches a native as a clip reference.
Script2Object* receiverObject(const Script2Value& v) {
  if (Script2Object* o = v.object()) return o;
  if (v.kind() != script2::kKindClip) return nullptr;
  return static_cast<const script2::ClipHandle*>(v.untaggedPointer())->resolve();
}

void recordClipConstruction(NativeCallRecord* r) {
  ClipConstruction c;
  c.construct = r->construct;
  c.argc = r->argc;
  c.self = receiverObject(r->self);
  if (c.self) {
    Script2Value marker;
    c.sawProto = script2::getMemberByName(*r->rt, c.self, "classMarker", &marker, 0, nullptr) &&
                 !marker.isUndefined();
    c.self->setMemberByName("made", Script2Value::fromNumber(*r->rt, 1));
    if (removeClipInConstructor && constructionTree) constructionTree->removeClip(c.self->getTimeline());
  }
  if (clipConstructions) clipConstructions->push_back(c);
}

// The fixture's clips a frame later: frame 0 is empty, frame 1 places "a"
// (the sprite exported as "outerClip"), which holds the unexported
// "Inner". Classes are registered between the two.
std::vector<uint8_t> laterClipMovie() {
  using moviewriter::MovieWriter;
  MovieWriter inner(8);
  inner.showFrame();
  MovieWriter outer(8);
  MovieWriter::Placement i;
  i.depth = 1;
  i.character = 3;
  i.name = "Inner";
  outer.placeObject2(i);
  outer.showFrame();
  outer.showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
  w.defineSprite(3, inner);
  w.defineSprite(2, outer);
  w.exportAssets({{2, "outerClip"}});
  w.showFrame();
  MovieWriter::Placement a;
  a.depth = 1;
  a.character = 2;
  a.name = "a";
  w.placeObject2(a);
  // Long enough that the frames a test plays never loop back (which
  // would place "a" again).
  for (int f = 0; f < 60; ++f) w.showFrame();
  w.end();
  return w.file(moviewriter::BodyForm::kPlain);
}

class ClipConstructionTest : public testing::ContextClipTreeTest {
 public:
  void SetUp() override {
    ContextClipTreeTest::SetUp();
    clipConstructions = &seen_;
    removeClipInConstructor = false;
  }
  void TearDown() override {
    clipConstructions = nullptr;
    constructionTree = nullptr;
    removeClipInConstructor = false;
    ContextClipTreeTest::TearDown();
  }
  using Maker = Script2Object* (ClipConstructionTest::*)();
  struct Registration {
    const char* linkage;
    Maker make;
  };
  // Loads the clip movie with a context table in place, registers each
  // class in the movie's own context, then plays the first frame.
  void play(std::vector<Registration> registrations) {
    useContext();
    startStage(laterClipMovie());
    if (HasFatalFailure()) return;
    constructionTree = tree_.get();
    movieContext_ = player_->movieSecurityContext(player_->rootTimeline());
    ASSERT_NE(movieContext_, nullptr);
    for (const Registration& r : registrations) {
      in([&] {
        SecurityContextScope scope(table_.get(), movieContext_);
        cls_ = (this->*r.make)();
        EXPECT_TRUE(player_->registerClass(r.linkage, cls_));
      });
    }
    player_->DoPlay(true);
    tick(200, 24);
  }
  Script2Object* classFunction() {
    Script2Object* f = nativeFunction(&recordClipConstruction);
    Script2Object* proto = keep(Script2Object::create(rt()));
    proto->setMemberByName("classMarker", Script2Value::fromNumber(rt(), 7));
    f->setMemberByName("prototype", Script2Value::fromObject(rt(), proto));
    return f;
  }
  Script2Object* plainObject() { return keep(Script2Object::create(rt())); }
  Script2Object* clipObject() {
    return clip() && clip()->timeline() ? static_cast<Script2Object*>(
                                              static_cast<TimelineThread*>(clip()->timeline())->script2Peer())
                                        : nullptr;
  }

  std::vector<ClipConstruction> seen_;
  SecurityContext* movieContext_ = nullptr;
  Script2Object* cls_ = nullptr;
};

TEST_F(ClipConstructionTest, ARegisteredClipIsConstructedOnceWhenPlacedAsAnInstanceOfItsClass) {
  play({{"outerClip", &ClipConstructionTest::classFunction}});
  if (HasFatalFailure()) return;
  for (int i = 0; i < 3; ++i) player_->DoPlay(true);
  // "a" (the exported sprite) only: "Inner" is exported by no name.
  ASSERT_EQ(seen_.size(), 1u);
  const ClipConstruction& c = seen_[0];
  EXPECT_TRUE(c.construct);
  EXPECT_EQ(c.argc, 0);
  EXPECT_TRUE(c.sawProto);
  Script2Object* o = clipObject();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(c.self, o);
  EXPECT_NE(o->findMemberByCString("made"), nullptr);
  script2::Script2Member* ctor = o->findMemberByCString("constructor");
  ASSERT_NE(ctor, nullptr);
  EXPECT_EQ(Script2Value::fromWord(ctor->value.word()).object(), cls_);
  EXPECT_TRUE(ctor->attributes() & script2::kAttrDontEnum);
}

// Other names (a version 8 movie's names differ by case too) and a
// registered object that is no function construct nothing.
TEST_F(ClipConstructionTest, ClipsWithoutARegisteredFunctionAreLeftAlone) {
  play({{"otherClip", &ClipConstructionTest::classFunction},
        {"OUTERCLIP", &ClipConstructionTest::classFunction},
        {"outerClip", &ClipConstructionTest::plainObject}});
  if (HasFatalFailure()) return;
  player_->DoPlay(true);
  EXPECT_TRUE(seen_.empty());
  if (Script2Object* o = clipObject()) {
    EXPECT_EQ(o->findMemberByCString("made"), nullptr);
  }
}

// Nothing registered: placing clips makes no global and no script object.
TEST_F(ClipConstructionTest, PlacingClipsOfAMovieThatRegisteredNothingMakesNoGlobal) {
  play({});
  if (HasFatalFailure()) return;
  player_->DoPlay(true);
  EXPECT_TRUE(seen_.empty());
  bool global = true;
  in([&] {
    SecurityContextScope scope(table_.get(), movieContext_);
    global = player_->globalObject(false) != nullptr;
  });
  EXPECT_FALSE(global);
  EXPECT_EQ(clipObject(), nullptr);
}

// A constructor that removes its own clip: the construction ends with the
// clip gone and the movie plays on.
TEST_F(ClipConstructionTest, AConstructorThatRemovesItsClipEndsWithTheClipGone) {
  removeClipInConstructor = true;
  play({{"outerClip", &ClipConstructionTest::classFunction}});
  if (HasFatalFailure()) return;
  for (int i = 0; i < 3; ++i) player_->DoPlay(true);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(clip(), nullptr);
  // Its construction record, and that of the "Inner" it held, go as
  // nothing: no construction run is handed on.
  size_t constructRuns = 0;
  for (const ActionRun& r : player_->actionRecorder().take()) constructRuns += r.list == ActionSource::kConstruct;
  EXPECT_EQ(constructRuns, 0u);
}

}  // namespace
}  // namespace tq
