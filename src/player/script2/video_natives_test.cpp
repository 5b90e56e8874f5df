// The script-2 Video class through the native class table: the objects the
// clip tree makes for video nodes, the constructor, the settings, a source
// (a stand-in maker) showing pictures on the node, detaching and clearing,
// wrong receivers, a video taken off the stage and a conversion that
// removes the video's clip.
#include "player/script2/video_natives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "player/script2/clip_tree_fixture.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"

namespace tq {
namespace {

using script2::Script2Object;
using script2::Script2Value;
using moviewriter::MovieWriter;

// Level 0 holds clip "c" at depth 1 holding the video "vid" (32 x 16,
// deblocking 3 in its flag byte) and the video "top" at depth 2.
std::vector<uint8_t> videoMovie() {
  MovieWriter c(8);
  MovieWriter::Placement v;
  v.depth = 1;
  v.character = 1;
  v.name = "vid";
  c.placeObject2(v);
  c.showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
  w.tag(60, std::vector<uint8_t>{1, 0, 0, 0, 32, 0, 16, 0, 0x07, 2});
  w.defineSprite(2, c);
  MovieWriter::Placement cp;
  cp.depth = 1;
  cp.character = 2;
  cp.name = "c";
  w.placeObject2(cp);
  MovieWriter::Placement top;
  top.depth = 2;
  top.character = 1;
  top.name = "top";
  w.placeObject2(top);
  w.showFrame();
  return w.file(moviewriter::BodyForm::kPlain);
}

// A stand-in source: objects with a member "frames" are sources; each
// counts how many sources were made and dropped.
struct SourceLog {
  int made = 0, dropped = 0;
  bool playing = true;
  Script2VideoScreen* screen = nullptr;
};
SourceLog* sourceLog = nullptr;

class StandInSource final : public Script2VideoSource {
 public:
  StandInSource(const Script2Object* from, Script2VideoScreen& screen) : from_(from) {
    ++sourceLog->made;
    sourceLog->screen = &screen;
  }
  ~StandInSource() override {
    ++sourceLog->dropped;
    sourceLog->screen = nullptr;
  }
  bool cameFrom(const Script2Object* o) const override { return o == from_; }
  bool playing() override { return sourceLog->playing; }
  int32_t width() override { return 40; }
  int32_t height() override { return 30; }

 private:
  const Script2Object* from_;
};

std::unique_ptr<Script2VideoSource> makeStandIn(script2::Script2Runtime& rt, Script2Object* o,
                                                Script2VideoScreen& screen, bool) {
  Script2Value frames;
  if (!sourceLog || !script2::getMemberByName(rt, o, "frames", &frames, 0, nullptr)) return nullptr;
  return std::make_unique<StandInSource>(o, screen);
}

class VideoNativesTest : public testing::ContextClipTreeTest {
 protected:
  void SetUp() override {
    ContextClipTreeTest::SetUp();
    sourceLog = &log_;
    addScript2VideoSourceMaker(&makeStandIn);
    startStage(videoMovie());
    if (HasFatalFailure()) return;
    player_->DoPlay(true);
    useContext();
    ASSERT_NE(clip(), nullptr);
  }
  void TearDown() override {
    ContextClipTreeTest::TearDown();
    sourceLog = nullptr;
  }
  script2::Script2Timeline* levelTimeline() { return CorePlayer::script2TimelineOf(player_->rootTimeline()); }
  Script2Object* levelObject() { return tree_->scriptObjectOf(levelTimeline()); }
  Script2Value member(Script2Object* o, const char* name) {
    Script2Value v;
    script2::getMemberByName(rt(), o, name, &v, 0, nullptr);
    return v;
  }
  Script2Value vid() { return member(tree_->scriptObjectOf(timeline()), "vid"); }
  CoreDisplayObject* vidNode() { return clip()->firstChild(); }
  // The class as a movie's code defines it; `new Video()` installs the
  // accessors.
  Script2Value defineClass() {
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2VideoClass, 0, true, &fn);
    Script2Value proto = Script2Value::newObject(rt());
    fn.object()->setMemberByName("prototype", proto);
    player_->globalObject(true)->setMemberByName("Video", fn);
    return fn;
  }
  Script2Value invoke(uint32_t method, const Script2Value& self, std::initializer_list<Script2Value> args,
                      bool construct = false) {
    Script2Value a[2];
    int count = 0;
    for (const Script2Value& v : args) a[count++] = v;
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2VideoClass, method, construct, &fn);
    return script2::callNativeFunction(rt(), fn.object(), self, a, count, construct, levelTimeline());
  }
  Script2Value n(double x) { return Script2Value::fromNumber(rt(), x); }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt(), t, 8); }
  std::string text(const Script2Value& v) { return valueText(v); }
  Script2Value source() {
    Script2Object* o = keep(Script2Object::create(rt()));
    o->setMemberByName("frames", n(1));
    return Script2Value::fromObject(rt(), o);
  }
  SourceLog log_;
};

TEST_F(VideoNativesTest, VideoNodesHaveOneObjectOfTheVideoClassWithItsAccessors) {
  inContext([&] {
    Script2Value cls = defineClass();
    Script2Value v = vid();
    ASSERT_TRUE(v.isObject());
    EXPECT_EQ(v.object()->kind(), kScript2VideoKind);
    EXPECT_EQ(v.object()->getProto(), member(cls.object(), "prototype").object());
    EXPECT_EQ(vid().object(), v.object());
    EXPECT_EQ(tree_->videoOfObject(v.object()), vidNode());
    // The accessors as script reads them: the definition's deblocking 3,
    // smoothing off (the parse clears its bit), no picture yet.
    EXPECT_EQ(text(member(v.object(), "deblocking")), "3");
    EXPECT_EQ(text(member(v.object(), "smoothing")), "false");
    EXPECT_EQ(text(member(v.object(), "width")), "0");
    Script2Value top = member(levelObject(), "top");
    ASSERT_TRUE(top.isObject());
    EXPECT_NE(top.object(), v.object());
  });
}

TEST_F(VideoNativesTest, TheConstructorTakesOnlyAFreshObjectBuiltByNew) {
  inContext([&] {
    Script2Value made = Script2Value::newObject(rt());
    Script2Value proto = Script2Value::newObject(rt());
    made.object()->setProto(proto);
    invoke(0, made, {}, true);
    ASSERT_EQ(made.object()->kind(), kScript2VideoKind);
    for (const char* name : {"width", "height", "smoothing", "deblocking"})
      EXPECT_NE(proto.object()->findAccessorRecord(Script2Value::fromName(rt().intern(name))), nullptr) << name;
    // Called, not constructed; or on an array: nothing.
    Script2Value called = Script2Value::newObject(rt());
    invoke(0, called, {});
    EXPECT_EQ(called.object()->kind(), script2::kObjectPlain);
    Script2Value array = Script2Value::newArray(rt());
    invoke(0, array, {}, true);
    EXPECT_EQ(array.object()->kind(), script2::kObjectArray);
    // A Video of no node takes a source and answers its size while it plays.
    invoke(1, made, {source()});
    EXPECT_EQ(log_.made, 1);
    EXPECT_EQ(text(invoke(32, made, {})), "40");
    log_.playing = false;
    EXPECT_EQ(text(invoke(34, made, {})), "0");
  });
}

TEST_F(VideoNativesTest, SettingsClampAndOnlyTurnSmoothingOff) {
  inContext([&] {
    Script2Value v = vid();
    ASSERT_TRUE(v.isObject());
    struct Row {
      Script2Value given;
      const char* reads;
    };
    const Row rows[] = {
        {n(9), "7"}, {n(-3), "0"}, {n(4.9), "4"}, {s("2"), "2"}, {n(std::nan("")), "0"},
        {n(1e300), "7"}, {n(-1e300), "0"}, {Script2Value(), "0"},
    };
    for (const Row& row : rows) {
      invoke(39, v, {row.given});
      EXPECT_EQ(text(invoke(38, v, {})), row.reads) << text(row.given);
    }
    invoke(37, v, {Script2Value::fromBoolean(true)});
    EXPECT_EQ(text(invoke(36, v, {})), "false");
    EXPECT_FALSE(vidNode()->bitmapSmoothing);
    // The sizes are read-only.
    invoke(33, v, {n(100)});
    EXPECT_EQ(text(invoke(32, v, {})), "0");
  });
}

TEST_F(VideoNativesTest, ASourceShowsOnTheNodeUntilDetachedOrCleared) {
  inContext([&] {
    Script2Value v = vid();
    ASSERT_TRUE(v.isObject());
    Script2Value a = source();
    invoke(1, v, {a});
    ASSERT_EQ(log_.made, 1);
    ASSERT_NE(log_.screen, nullptr);
    // A 3 x 2 picture with a stride of 4.
    const std::vector<uint32_t> picture = {0xff102030, 0xff405060, 0xff708090, 0,
                                           0xffa0b0c0, 0xffd0e0f0, 0xff010203, 0};
    log_.screen->showPicture(3, 2, picture.data(), 4);
    BitmapDataCore* shown = vidNode()->bitmapSource();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->width(), 3);
    EXPECT_EQ(shown->height(), 2);
    EXPECT_EQ(shown->row(1)[1], 0xffd0e0f0u);
    // While it plays the source's size; stopped, the picture's.
    EXPECT_EQ(text(invoke(32, v, {})), "40");
    log_.playing = false;
    EXPECT_EQ(text(invoke(32, v, {})), "3");
    EXPECT_EQ(text(invoke(34, v, {})), "2");
    // The same object again keeps the source; another replaces it; a
    // number detaches (the picture stays).
    invoke(1, v, {a});
    EXPECT_EQ(log_.made, 1);
    invoke(1, v, {source()});
    EXPECT_EQ(log_.made, 2);
    EXPECT_EQ(log_.dropped, 1);
    invoke(1, v, {n(1)});
    EXPECT_EQ(log_.dropped, 2);
    EXPECT_EQ(log_.screen, nullptr);
    EXPECT_EQ(vidNode()->bitmapSource(), shown);
    invoke(2, v, {});
    EXPECT_EQ(vidNode()->bitmapSource(), nullptr);
    EXPECT_EQ(text(invoke(32, v, {})), "0");
    // An object no maker serves detaches as well.
    invoke(1, v, {source()});
    invoke(1, v, {Script2Value::newObject(rt())});
    EXPECT_EQ(log_.dropped, 3);
  });
}

TEST_F(VideoNativesTest, WrongReceiversAndAVideoOffTheStageAnswerNothing) {
  inContext([&] {
    Script2Value clipObject = Script2Value::fromObject(rt(), tree_->scriptObjectOf(timeline()));
    Script2Value array = Script2Value::newArray(rt());
    for (const Script2Value& self : {Script2Value(), Script2Value::newObject(rt()), n(1), clipObject, array})
      for (uint32_t m : {1u, 2u, 32u, 34u, 36u, 37u, 38u, 39u})
        EXPECT_TRUE(invoke(m, self, {source()}).isUndefined()) << m << " on " << text(self);
    EXPECT_EQ(log_.made, 0);
    Script2Value v = member(levelObject(), "top");
    ASSERT_TRUE(v.isObject());
    CoreDisplayObject* node = tree_->videoOfObject(v.object());
    ASSERT_NE(node, nullptr);
    node->list().removeObjectAtDepth(level(), 2);
    EXPECT_EQ(tree_->videoOfObject(v.object()), nullptr);
    EXPECT_TRUE(invoke(38, v, {}).isUndefined());
    invoke(1, v, {source()});
    EXPECT_EQ(log_.made, 0);
  });
}

// The deblocking level's conversion removes the clip holding the video:
// nothing is set, and the video answers nothing from then on.
TEST_F(VideoNativesTest, AConversionThatRemovesTheVideosClipSetsNothing) {
  inContext([&] {
    Script2Value v = vid();
    ASSERT_TRUE(v.isObject());
    ClipRemoval removal{player_, static_cast<TimelineThread*>(clip()->timeline()), "6"};
    Script2Value level = Script2Value::newObject(rt());
    level.object()->setMemberByName(
        "valueOf", Script2Value::fromObject(rt(), nativeFunction(&removeOnCall, reinterpret_cast<uintptr_t>(&removal))));
    invoke(39, v, {level});
    EXPECT_EQ(removal.victim, nullptr);
    EXPECT_TRUE(invoke(38, v, {}).isUndefined());
  });
}

}  // namespace
}  // namespace tq
