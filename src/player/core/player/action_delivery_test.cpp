// The frame's delivery of queued action records to the recording executor.
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_test_support.h"
#include "player/core/player/script2_calls.h"
#include "script2/objects/object.h"

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;
using moviewriter::TagBody;

class ActionDeliveryTest : public testing::PlayerTest {
 protected:
  // A script-2 root movie of `frames` frames at 60 fps.
  void loadScript2(uint8_t version = 8, int frames = 3) {
    MovieWriter w(version);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, uint16_t(frames)).fileAttributes(0);
    for (int i = 0; i < frames; ++i) w.showFrame();
    w.end();
    movie_ = w.file(BodyForm::kPlain);
    ASSERT_EQ(player_->loadRootMovie(movie_.data(), movie_.size()), 0);
    player_->actionRecorder().take();
  }
  void queue(ActionListKind kind, TimelineThread* owner, int32_t event) {
    queueActionBlock(player_->actionList(kind), player_, nullptr, 0, owner, event, &scope_, nullptr, 0, nullptr);
  }
  std::vector<uint8_t> movie_;
  int scope_ = 0;
};

// A clip's handler calls follow its script object's handlers: an
// enter-frame handler queues event 1 each frame, but only for a bound
// script object (one with a security context) of a version 6 or later
// movie.
TEST_F(ActionDeliveryTest, HandlerCallsFollowTheScriptObjectsHandlers) {
  struct Case {
    uint8_t version;
    bool handler, context;
    size_t calls;
  } cases[] = {{8, true, true, 1}, {8, false, true, 0}, {8, true, false, 0}, {5, true, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.version) << c.handler << c.context);
    delete player_;
    globals_->destroy();
    makePlayer();
    loadScript2(c.version);
    LoadedMovie* root = player_->rootTimeline();
    script2::Script2Runtime& rt = player_->script2();
    // The root's script object as the clip tree makes it.
    script2::Script2Object* o = script2::Script2Object::createClip(rt, CorePlayer::script2TimelineOf(root));
    root->setScript2Peer(o);
    script2::Script2Value context = script2::Script2Value::newObject(rt);  // stands for one
    o->setSecurityContext(c.context ? static_cast<GCTraceableObject*>(context.object()) : nullptr);
    if (c.handler)
      o->setMember(script2::Script2Value::fromName(rt.intern("onEnterFrame")),
                   script2::Script2Value::fromNumber(rt, 1));
    tick(20, 60);
    size_t calls = 0;
    for (const ActionRun& r : player_->actionRecorder().take()) calls += r.event == 1;
    EXPECT_EQ(calls, c.calls);
    o->setSecurityContext(nullptr);
  }
}

// One frame: initialisation, construction, then actions with the deferred
// records in front; a dropped timeline's records are delivered as nothing.
TEST_F(ActionDeliveryTest, ListsEmptyInTheFramesOrder) {
  loadScript2();
  LoadedMovie* root = player_->rootTimeline();
  playerEntry(player_, kCallbackEntry, [&] {
    queue(ActionListKind::kActions, nullptr, 3);
    queue(ActionListKind::kActions, root, 4);   // dropped below
    queue(ActionListKind::kDeferred, root, 5);  // dropped below
    queue(ActionListKind::kDeferred, nullptr, 6);
    queue(ActionListKind::kConstruct, nullptr, 7);
    queue(ActionListKind::kInit, nullptr, 9);
    player_->dropTimelineActions(*root);
  });
  EXPECT_TRUE(player_->actionList(ActionListKind::kDeferred)->head()->neutralised);
  tick(20, 60);
  std::vector<ActionRun> runs = player_->actionRecorder().take();
  std::vector<std::pair<ActionSource, int32_t>> got;
  for (const ActionRun& r : runs) got.push_back({r.list, r.event});
  const std::vector<std::pair<ActionSource, int32_t>> want = {
      {ActionSource::kInit, 9}, {ActionSource::kConstruct, 7}, {ActionSource::kActions, 6},
      {ActionSource::kActions, 3}};
  EXPECT_EQ(got, want);
  for (const ActionRun& r : runs) EXPECT_EQ(r.scope, reinterpret_cast<uintptr_t>(&scope_));
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(player_->actionList(ActionListKind(k))->empty());
}

// The construct event goes at once on a list of its own; key-press records
// carry their code through the broadcast; raw input restricted to
// application content reaches no timeline without such a context.
TEST_F(ActionDeliveryTest, ConstructEventKeyCodesAndRawInput) {
  loadScript2();
  LoadedMovie* root = player_->rootTimeline();
  TagBody b;
  b.u16(0).u32(kClipConstruct | kClipKeyPress | 0x10);
  b.u32(kClipConstruct).u32(1).u8(0x51);
  b.u32(kClipKeyPress).u32(2).u8(13).u8(0x52);
  b.u32(0x10).u32(1).u8(0x53);
  b.u32(0);
  std::vector<uint8_t> data = b.data();
  playerEntry(player_, kCallbackEntry, [&] {
    ASSERT_TRUE(root->clipActions().attach(data.data(), int32_t(data.size()), 1000, 8, nullptr));
    EXPECT_TRUE(player_->deliverConstructEvent(*root));
    std::vector<ActionRun> runs = player_->actionRecorder().take();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].list, ActionSource::kConstruct);
    EXPECT_EQ(runs[0].target, "_level0");
    EXPECT_EQ(runs[0].offset, 1000 + 2 + 4 + 8);
    EXPECT_TRUE(player_->actionList(ActionListKind::kConstruct)->empty());

    EXPECT_FALSE(player_->broadcastClipEvent(kClipKeyPress, false, 14));
    EXPECT_TRUE(player_->broadcastClipEvent(kClipKeyPress, false, 13));
    player_->setRawInputRestricted(true);
    EXPECT_FALSE(player_->broadcastClipEvent(0x10, false));
    player_->setRawInputRestricted(false);
    EXPECT_TRUE(player_->broadcastClipEvent(0x10, false));
  });
  tick(20, 60);
  std::vector<int32_t> clipOffsets;
  for (const ActionRun& r : player_->actionRecorder().take())
    if (r.offset >= 1000) clipOffsets.push_back(r.offset);
  // The key-press record (its bytes after the code), then mouse-down.
  EXPECT_EQ(clipOffsets, (std::vector<int32_t>{1000 + 2 + 4 + 9 + 8 + 1, 1000 + 2 + 4 + 9 + 10 + 8}));
}

// The construct records run inside a frame of their own that acts for the
// clip (popped, and so reaped, after them; none when nothing was queued).
// A dying timeline's frames stop acting for it, and the records it left on
// a frame's own queue are dropped with the player's.
TEST_F(ActionDeliveryTest, ConstructRunsInAFrameAndDyingTimelinesLeaveFrames) {
  loadScript2();
  LoadedMovie* root = player_->rootTimeline();
  TagBody b;
  b.u16(0).u32(kClipConstruct).u32(kClipConstruct).u32(1).u8(0x51).u32(0);
  std::vector<uint8_t> data = b.data();
  playerEntry(player_, kCallbackEntry, [&] {
    const uint64_t reaps = player_->frameReaps();
    ASSERT_TRUE(root->clipActions().attach(data.data(), int32_t(data.size()), 1000, 8, nullptr));
    EXPECT_TRUE(player_->deliverConstructEvent(*root));
    EXPECT_EQ(player_->actionRecorder().take().size(), 1u);
    EXPECT_EQ(player_->frameReaps(), reaps + 1);
    EXPECT_EQ(player_->script2FrameDepth(), 0);
    // Once a frame: a second delivery queues nothing and makes no frame.
    EXPECT_FALSE(player_->deliverConstructEvent(*root));
    EXPECT_EQ(player_->frameReaps(), reaps + 1);

    Collector* c = player_->collector();
    GCRoot<ActionList> own(c, new (c) ActionList());
    queueActionBlock(own.get(), player_, nullptr, 0, root, 3, &scope_, nullptr, 0, nullptr);
    queueActionBlock(own.get(), player_, nullptr, 0, nullptr, 4, &scope_, nullptr, 0, nullptr);
    auto* first = new (c) ActivationFrame(player_, 0);
    first->setTargets(root, nullptr);
    first->setOwnQueue(own.get(), false);
    player_->pushFrame(first);
    auto* second = new (c) ActivationFrame(player_, 0);
    second->setTargets(nullptr, root);
    player_->pushFrame(second);
    auto* other = new (c) ActivationFrame(player_, 0);
    player_->pushFrame(other);
    player_->dropTimelineActions(*root);
    EXPECT_EQ(player_->nextFrameOf(root), nullptr);
    EXPECT_TRUE(first->cleared());
    EXPECT_TRUE(second->cleared());
    EXPECT_FALSE(other->cleared());
    EXPECT_TRUE(own->head()->neutralised);
    EXPECT_FALSE(own->head()->next->neutralised);
    for (int i = 0; i < 3; ++i) player_->popFrame();
  });
}

// A forgotten timeline leaves the player's array and its records stop.
TEST_F(ActionDeliveryTest, ForgetTimelineDropsItsRecords) {
  loadScript2();
  LoadedMovie* root = player_->rootTimeline();
  playerEntry(player_, kCallbackEntry, [&] {
    queue(ActionListKind::kActions, root, 2);
    queue(ActionListKind::kInit, root, 9);
    const uint32_t before = player_->timelines().liveCount();
    player_->forgetTimeline(*root);
    EXPECT_EQ(player_->timelines().liveCount(), before - 1);
    EXPECT_EQ(player_->runActionLists(), 0u);
  });
  EXPECT_EQ(player_->actionRecorder().size(), 0u);
}

}  // namespace
}  // namespace tq
