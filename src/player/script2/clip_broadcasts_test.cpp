// What a hostile movie does to clips. Broadcasts to a clip's script object
// through its real broadcastMessage (the listener walk of the object
// natives) whose listener removes the clip mid-broadcast, or broadcasts to
// the same clip again without end: the broadcast finishes, the removed clip
// answers nothing, the recursion stops at the player's limit, the argument
// stack is left as it was, and the player goes on playing. A path through
// 1,000 nested clips, and copies made and removed in a loop: memory follows
// the live clips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/gc_object.h"
#include "player/core/player/core_player.h"
#include "stage/list/display_node.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script2/clip_tree_fixture.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/natives/natives.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"

namespace tq {
namespace {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Value;
using testing::BodyForm;
using testing::MovieWriter;

// The listeners' handlers: one std::function each, found by native peer.
std::vector<std::function<void(NativeCallRecord*)>>* clipBroadcastHandlers = nullptr;
void clipBroadcastDispatch(NativeCallRecord* r) { (*clipBroadcastHandlers)[r->method](r); }

class ClipBroadcastTest : public testing::ClipTreeTest {
 protected:
  void SetUp() override {
    testing::ClipTreeTest::SetUp();
    clipBroadcastHandlers = &handlers_;
  }
  void TearDown() override {
    held_.clear();
    clipBroadcastHandlers = nullptr;
    testing::ClipTreeTest::TearDown();
  }
  Script2Object* keep(Script2Object* o) {
    held_.push_back(Script2Value::fromObject(rt(), o));
    return o;
  }
  // A listener object whose `onPing` runs f.
  Script2Object* listener(std::function<void(NativeCallRecord*)> f) {
    handlers_.push_back(std::move(f));
    Script2Object* fn = keep(Script2Object::create(rt()));
    fn->setNativeDispatcher(&clipBroadcastDispatch);
    fn->setNativePeer(handlers_.size() - 1);
    Script2Object* l = keep(Script2Object::create(rt()));
    l->setMemberByName("onPing", Script2Value::fromObject(rt(), fn));
    return l;
  }
  // The clip's script object made a broadcaster: the object natives'
  // broadcastMessage and a `_listeners` array of the given objects.
  Script2Object* broadcaster(const std::vector<Script2Object*>& listeners) {
    Script2Object* o = player_->scriptObjectOf(timeline());
    if (!o) return nullptr;
    Script2Value bm;
    script2::makeNativeFunction(rt(), 101, 12, false, &bm);
    o->setMemberByName("broadcastMessage", bm);
    Script2Value list = Script2Value::newArray(rt());
    for (Script2Object* l : listeners) list.object()->push(Script2Value::fromObject(rt(), l));
    o->setMemberByName("_listeners", list);
    return o;
  }

  std::vector<std::function<void(NativeCallRecord*)>> handlers_;
  std::vector<Script2Value> held_;
};

TEST_F(ClipBroadcastTest, AListenerThatRemovesTheClipLetsTheBroadcastFinish) {
  start();
  if (HasFatalFailure()) return;
  auto* thread = static_cast<TimelineThread*>(clip()->timeline());
  GCRoot<TimelineThread> hold(player_->collector(), thread);
  script2::Script2Timeline* t = timeline();
  std::vector<std::string> heard;
  in([&] {
    Script2Object* first = listener([&](NativeCallRecord* r) {
      heard.push_back("first " + std::to_string(int(script2::script2ToNumber(rt(), r->arg(0)))));
      // Emptying the list changes nothing for the broadcast under way.
      Script2Value list;
      if (script2::getMemberByName(rt(), player_->scriptObjectOf(t), "_listeners", &list, 0, nullptr) &&
          list.object())
        list.object()->setLength(0, false);
      player_->removeClip(thread);
    });
    Script2Object* second = listener([&](NativeCallRecord*) {
      // The clip went under the broadcast: its properties answer nothing.
      Script2Value x;
      heard.push_back(player_->getClipProperty(t, 0, &x) ? "second sees the clip" : "second sees no clip");
      player_->setClipProperty(t, 0, Script2Value::fromInt(rt(), 5));
    });
    Script2Object* third = listener([&](NativeCallRecord*) { heard.push_back("third"); });
    Script2Object* o = broadcaster({first, second, third});
    ASSERT_NE(o, nullptr);
    keep(o);
    Script2Value arg = Script2Value::fromInt(rt(), 7);
    const uint32_t before = rt().argumentStack().length();
    // A version-8 movie walks the listeners as they were when it began.
    EXPECT_TRUE(player_->broadcastEvent(o, "onPing", &arg, 1, false));
    EXPECT_EQ(rt().argumentStack().length(), before);
    EXPECT_TRUE(o->tornDown());
    // Broadcasting to the gone clip again reaches nobody.
    heard.push_back("again");
    EXPECT_FALSE(player_->broadcastEvent(o, "onPing", &arg, 1, false));
    EXPECT_EQ(rt().argumentStack().length(), before);
  });
  EXPECT_EQ(heard, (std::vector<std::string>{"first 7", "second sees no clip", "third", "again"}));
  EXPECT_EQ(clip(), nullptr);
  EXPECT_EQ(player_->nodeOfTimeline(t), nullptr);
  EXPECT_FALSE(player_->script2Aborted());
  player_->DoPlay(true);
}

TEST_F(ClipBroadcastTest, ABroadcastThatBroadcastsAgainStopsAtTheRecursionLimit) {
  start();
  if (HasFatalFailure()) return;
  int depth = 0, deepest = 0, calls = 0;
  in([&] {
    Script2Object* o = nullptr;
    Script2Object* again = listener([&](NativeCallRecord*) {
      ++calls;
      deepest = std::max(deepest, ++depth);
      Script2Value arg = Script2Value::fromInt(rt(), depth);
      player_->broadcastEvent(o, "onPing", &arg, 1, false);
      --depth;
    });
    o = broadcaster({again});
    ASSERT_NE(o, nullptr);
    keep(o);
    const uint32_t before = rt().argumentStack().length();
    player_->broadcastEvent(o, "onPing", nullptr, 0, false);
    // Each level is two calls (broadcastMessage, then the handler): the
    // limit of 256 nested calls ends it, well before the native stack.
    EXPECT_TRUE(player_->script2Aborted());
    EXPECT_GT(deepest, 100);
    EXPECT_LT(deepest, 256);
    EXPECT_EQ(calls, deepest);
    EXPECT_EQ(player_->nativeCallDepth(), 0);
    EXPECT_EQ(player_->script2FrameDepth(), 0);
    EXPECT_EQ(rt().argumentStack().length(), before);
    // Once aborted no script runs: a further broadcast calls nothing.
    player_->broadcastEvent(o, "onPing", nullptr, 0, false);
    EXPECT_EQ(calls, deepest);
    EXPECT_EQ(rt().argumentStack().length(), before);
  });
  // The movie goes on without its scripts; the clip is still there.
  player_->DoPlay(true);
  player_->DoPlay(true);
  ASSERT_NE(clip(), nullptr);
  EXPECT_EQ(clip()->name(), "a");
}

// 1,000 clips each named "c" inside the one before: level 0 holds the
// outermost at depth 1.
std::vector<uint8_t> nestedClipsMovie(int depth) {
  MovieWriter w(8);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
  w.rectangleShape(1, 0, 200, 0, 200, 0xff0000ff);
  const uint16_t innermost = uint16_t(depth + 1);
  for (uint16_t id = innermost; id >= 2; --id) {
    MovieWriter t(8);
    MovieWriter::Placement box;
    box.depth = 2;
    box.character = 1;
    t.placeObject2(box);
    if (id < innermost) {
      MovieWriter::Placement child;
      child.depth = 1;
      child.character = uint16_t(id + 1);
      child.name = "c";
      t.placeObject2(child);
    }
    t.showFrame();
    w.defineSprite(id, t);
  }
  MovieWriter::Placement outer;
  outer.depth = 1;
  outer.character = 2;
  outer.name = "c";
  w.placeObject2(outer);
  w.showFrame();
  return w.file(BodyForm::kPlain);
}

// A path through 1,000 nested clips resolves, the innermost names its whole
// path, and removing the outermost takes the chain with it.
TEST_F(ClipBroadcastTest, APathThroughAThousandNestedClipsResolves) {
  constexpr int kDepth = 1000;
  startStage(nestedClipsMovie(kDepth));
  ASSERT_FALSE(HasFatalFailure());
  // Levels past the first-frame nesting limit show in the frames after.
  tick(500, 60);
  std::string dotted = "_level0", slashed;
  for (int i = 0; i < kDepth; ++i) {
    dotted += ".c";
    slashed += "/c";
  }
  std::unique_ptr<GCRoot<TimelineThread>> innermost;
  in([&] {
    script2::Script2Timeline* t = script2::findTargetTimelineChecked(rt(), nullptr, dotted.c_str());
    ASSERT_NE(t, nullptr);
    auto* thread = reinterpret_cast<TimelineThread*>(player_->timelineOfNode(player_->nodeOfTimeline(t)));
    ASSERT_NE(thread, nullptr);
    innermost = std::make_unique<GCRoot<TimelineThread>>(player_->collector(), thread);
    Script2Value target;
    ASSERT_TRUE(player_->getClipProperty(t, 11, &target));
    char* text = script2::toCString(rt(), target);
    EXPECT_EQ(std::string(text ? text : ""), slashed);
    std::free(text);
    // One level deeper names nothing.
    EXPECT_EQ(script2::findTargetTimelineChecked(rt(), nullptr, (dotted + ".c").c_str()), nullptr);
    player_->removeClip(static_cast<TimelineThread*>(clip()->timeline()));
    EXPECT_EQ(player_->nodeOfTimeline(t), nullptr);
    Script2Value x;
    EXPECT_FALSE(player_->getClipProperty(t, 0, &x));
    EXPECT_EQ(script2::findTargetTimelineChecked(rt(), nullptr, dotted.c_str()), nullptr);
  });
  EXPECT_EQ(clip(), nullptr);
  innermost.reset();
  player_->DoPlay(true);
}

// A clip copied, given its script object and removed again, thousands of
// times over a few frames: the timelines and objects go with the copies
// (once the frame has run the unload actions that hold them), so what is
// live after a collection does not grow with the rounds.
TEST_F(ClipBroadcastTest, CopiesMadeAndRemovedInALoopLeaveNothingBehind) {
  start();
  if (HasFatalFailure()) return;
  auto* a = static_cast<TimelineThread*>(clip()->timeline());
  auto rounds = [&](int n) {
    for (int i = 0; i < n; ++i) {
      in([&] {
        TimelineThread* copy = player_->duplicateClip(a, "copy", 100, nullptr);
        ASSERT_NE(copy, nullptr);
        Script2Object* o = player_->scriptObjectOf(CorePlayer::script2TimelineOf(copy));
        ASSERT_NE(o, nullptr);
        o->setMemberByName("n", Script2Value::fromInt(rt(), i));
        player_->removeClip(copy);
      });
      if (HasFatalFailure()) return;
    }
    // The removed copies' unload actions hold them until a frame runs
    // its queue.
    tick(50, 60);
    player_->collector()->collect();
    player_->collector()->collect();
  };
  rounds(200);
  const uint64_t early = player_->collector()->liveBytesMarked();
  ASSERT_GT(early, 0u);
  const size_t timelines = player_->timelines().length();
  for (int batch = 0; batch < 10 && !HasFatalFailure(); ++batch) rounds(400);
  const uint64_t late = player_->collector()->liveBytesMarked();
  EXPECT_LE(late, early + early / 10) << early << " then " << late;
  EXPECT_EQ(player_->timelines().length(), timelines);
  int copies = 0;
  for (CoreDisplayObject* c = level()->firstChild(); c; c = c->nextSibling()) copies += c->name() == "copy";
  EXPECT_EQ(copies, 0);
}

}  // namespace
}  // namespace tq
