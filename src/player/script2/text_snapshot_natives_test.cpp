// The script-2 TextSnapshot class through the native class table: what the
// constructor takes and refuses, the methods' exact argument counts, the
// exclusive end indexes, search and selection, wrong receivers, and a clip
// removed after the snapshot (or by an argument's conversion).
#include "player/script2/text_snapshot_natives.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "font_writer.h"
#include "player/script2/clip_tree_fixture.h"
#include "script2/core/coerce.h"
#include "script2/natives/natives.h"
#include "stage/list/character_def.h"
#include "stage/list/display_node.h"

namespace tq {
namespace {

using script2::Script2Object;
using script2::Script2Value;
using moviewriter::MovieWriter;

// Static text read by depth: "Hello" at depth 1, "World" at depth 2, and a
// text that cannot be read at depth 3.
class DepthText final : public StaticTextReader {
 public:
  bool textOf(const CoreDisplayObject* node, std::u16string* out) override {
    if (node->depth() == 3) return false;
    *out = node->depth() == 1 ? u"Hello" : u"World";
    return true;
  }
};

// Level 0 holds clip "t" (static texts at depths 1 and 2) and clip "bad"
// (one at depth 3).
std::vector<uint8_t> textMovie() {
  MovieWriter t(8), bad(8);
  moviewriter::StaticTextRecord none;
  for (int depth : {1, 2}) {
    MovieWriter::Placement p;
    p.depth = depth;
    p.character = 1;
    t.placeObject2(p);
  }
  t.showFrame();
  MovieWriter::Placement p3;
  p3.depth = 3;
  p3.character = 1;
  bad.placeObject2(p3);
  bad.showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
  w.tag(11, moviewriter::staticTextDefinition(1, 400, 200, none, 7, 16));
  w.defineSprite(2, t);
  w.defineSprite(3, bad);
  int depth = 1;
  for (auto [id, name] : {std::pair<uint16_t, const char*>{2, "t"}, {3, "bad"}}) {
    MovieWriter::Placement a;
    a.depth = depth++;
    a.character = id;
    a.name = name;
    w.placeObject2(a);
  }
  w.showFrame();
  return w.file(moviewriter::BodyForm::kPlain);
}

class TextSnapshotNativesTest : public testing::ContextClipTreeTest {
 protected:
  void SetUp() override {
    ContextClipTreeTest::SetUp();
    startStage(textMovie());
    if (HasFatalFailure()) return;
    player_->DoPlay(true);
    tree_->setStaticTextReader(std::make_unique<DepthText>());
    useContext();
    ASSERT_NE(clip(), nullptr);
  }
  script2::Script2Timeline* levelTimeline() { return CorePlayer::script2TimelineOf(player_->rootTimeline()); }
  script2::Script2Timeline* timelineOf(CoreDisplayObject* n) {
    return CorePlayer::script2TimelineOf(static_cast<TimelineThread*>(n->timeline()));
  }
  Script2Value clipValue(CoreDisplayObject* n) { return Script2Value::fromObject(rt(), tree_->scriptObjectOf(timelineOf(n))); }
  Script2Value invoke(uint32_t method, const Script2Value& self, std::initializer_list<Script2Value> args,
                      bool construct = false, script2::Script2Timeline* caller = nullptr) {
    Script2Value a[4];
    int count = 0;
    for (const Script2Value& v : args) a[count++] = v;
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2TextSnapshotClass, method, construct, &fn);
    return script2::callNativeFunction(rt(), fn.object(), self, a, count, construct, caller ? caller : levelTimeline());
  }
  Script2Value make(std::initializer_list<Script2Value> args) {
    Script2Value self = Script2Value::newObject(rt());
    invoke(0, self, args, true);
    return self;
  }
  bool isSnapshot(const Script2Value& v) { return v.object() && v.object()->kind() == kScript2TextSnapshotKind; }
  Script2Value n(double x) { return Script2Value::fromNumber(rt(), x); }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt(), t, 8); }
  Script2Value yes() { return Script2Value::fromBoolean(true); }
  std::string text(const Script2Value& v) { return valueText(v); }
};

TEST_F(TextSnapshotNativesTest, TheConstructorTakesExactlyOneLiveClip) {
  inContext([&] {
    Script2Value made = make({clipValue(clip())});
    ASSERT_TRUE(isSnapshot(made));
    EXPECT_EQ(text(invoke(1, made, {})), "10");
    // What refuses: no clip, two arguments, a plain object, a number, a
    // clip with a text that cannot be read, a call that is no construction,
    // no calling timeline, a receiver already a snapshot.
    CoreDisplayObject* bad = clip()->nextSibling();
    ASSERT_NE(bad, nullptr);
    for (auto args : {std::initializer_list<Script2Value>{}, {clipValue(clip()), clipValue(clip())},
                      {Script2Value::newObject(rt())}, {n(1)}, {s("t")}, {clipValue(bad)}})
      EXPECT_FALSE(isSnapshot(make(args))) << args.size();
    Script2Value plain = Script2Value::newObject(rt());
    invoke(0, plain, {clipValue(clip())}, false);
    EXPECT_FALSE(isSnapshot(plain));
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2TextSnapshotClass, 0, true, &fn);
    Script2Value arg = clipValue(clip());
    plain = Script2Value::newObject(rt());
    script2::callNativeFunction(rt(), fn.object(), plain, &arg, 1, true, nullptr);
    EXPECT_FALSE(isSnapshot(plain));
    EXPECT_EQ(text(invoke(1, made, {})), "10");
    invoke(0, made, {clipValue(clip())}, true);  // made again over itself: kept as it was
    EXPECT_EQ(text(invoke(1, made, {})), "10");
  });
  // Without the text layer's reader no snapshot is made.
  tree_->setStaticTextReader(nullptr);
  inContext([&] { EXPECT_FALSE(isSnapshot(make({clipValue(clip())}))); });
}

TEST_F(TextSnapshotNativesTest, MethodsReadSearchAndSelectWithExclusiveEnds) {
  inContext([&] {
    Script2Value t = make({clipValue(clip())});
    ASSERT_TRUE(isSnapshot(t));
    struct Row {
      uint32_t method;
      std::initializer_list<Script2Value> args;
      const char* answer;
    };
    const Row rows[] = {
        {4, {n(0), n(5)}, "Hello"},
        {4, {n(3), n(7)}, "loWo"},
        {4, {n(0), n(10), yes()}, "Hello\nWorld"},
        {4, {n(-20), n(100)}, "HelloWorld"},
        {7, {n(0), s("WORLD"), Script2Value::fromBoolean(false)}, "5"},
        {7, {n(0), s("WORLD"), yes()}, "-1"},
        {7, {n(6), s("o"), yes()}, "6"},
        {7, {n(10), s("o"), yes()}, "-1"},
        {6, {n(1), n(1)}, "-1"},
        // Wrong argument counts answer nothing.
        {1, {n(0)}, "undefined"},
        {3, {n(0)}, "undefined"},
        {4, {n(0)}, "undefined"},
        {4, {n(0), n(1), yes(), yes()}, "undefined"},
        {7, {n(0), s("o")}, "undefined"},
        {9, {n(0)}, "undefined"},
        {2, {n(0), n(1)}, "undefined"},
    };
    for (const Row& row : rows) EXPECT_EQ(text(invoke(row.method, t, row.args)), row.answer) << row.method;
    // Selection: [2, 4) of "HelloWorld", then the second word's first letter.
    invoke(2, t, {n(2), n(4), yes()});
    invoke(2, t, {n(5), n(6), yes()});
    EXPECT_EQ(text(invoke(3, t, {n(0), n(2)})), "false");
    EXPECT_EQ(text(invoke(3, t, {n(3), n(4)})), "true");
    EXPECT_EQ(text(invoke(5, t, {})), "llW");
    EXPECT_EQ(text(invoke(5, t, {yes()})), "ll\nW");
    invoke(2, t, {n(0), n(10), Script2Value::fromBoolean(false)});
    EXPECT_EQ(text(invoke(5, t, {})), "");
    Script2Value runs = invoke(9, t, {n(0), n(10)});
    ASSERT_TRUE(runs.isObject());
    EXPECT_EQ(runs.object()->kind(), script2::kObjectArray);
  });
}

TEST_F(TextSnapshotNativesTest, WrongReceiversAnswerNothing) {
  inContext([&] {
    Script2Value fake = Script2Value::newObject(rt());
    fake.object()->setKind(kScript2TextSnapshotKind);  // the kind without a snapshot
    for (const Script2Value& self : {Script2Value(), Script2Value::newObject(rt()), n(3), clipValue(clip()), fake})
      for (uint32_t m = 1; m <= 9; ++m)
        EXPECT_EQ(text(invoke(m, self, {n(0), n(1), yes()})), "undefined") << m << " on " << text(self);
  });
}

// A removed clip gives empty results, its count kept; also when the clip is
// removed by the conversion of an argument of the call.
TEST_F(TextSnapshotNativesTest, ARemovedClipReadsEmpty) {
  inContext([&] {
    Script2Value t = make({clipValue(clip())});
    ASSERT_TRUE(isSnapshot(t));
    ClipRemoval removal{player_, static_cast<TimelineThread*>(clip()->timeline()), "0"};
    Script2Value start = Script2Value::newObject(rt());
    start.object()->setMemberByName(
        "valueOf", Script2Value::fromObject(rt(), nativeFunction(&removeOnCall, reinterpret_cast<uintptr_t>(&removal))));
    EXPECT_EQ(text(invoke(4, t, {start, n(5)})), "");
    EXPECT_EQ(removal.victim, nullptr);
    EXPECT_EQ(text(invoke(1, t, {})), "10");
    EXPECT_EQ(text(invoke(7, t, {n(0), s("o"), yes()})), "-1");
    EXPECT_EQ(text(invoke(3, t, {n(0), n(10)})), "false");
  });
}

}  // namespace
}  // namespace tq
