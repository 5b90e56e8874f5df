// The clip tree and clip properties over a writer-made movie played by a
// CorePlayer with the stage as its screen.
#include "player/script2/stage_clip_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "player/display/input/stage_controls.h"
#include "player/display/input/stage_input.h"
#include "stage/list/display_node.h"
#include "player/movie/timeline/loaded_movie.h"
#include "netbase/security/sandbox.h"
#include "gc/collector/gc_object.h"
#include "player/script2/clip_tree_fixture.h"
#include "stage/render/stage_hit.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/objects/object.h"

namespace tq {
namespace {

using script2::Script2Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class StageClipTreeTest : public testing::ClipTreeTest {};

TEST_F(StageClipTreeTest, TheTreeWalksBetweenTimelinesNodesAndLevels) {
  start(6);
  if (HasFatalFailure()) return;
  auto* node = StageClipTree::opaque(clip());
  EXPECT_EQ(player_->nodeOfTimeline(timeline()), node);
  EXPECT_EQ(player_->timelineOfNode(node), timeline());
  EXPECT_EQ(player_->parentNode(node), StageClipTree::opaque(level()));
  EXPECT_EQ(player_->parentNode(StageClipTree::opaque(level())), nullptr);  // a level has none
  EXPECT_EQ(player_->levelNode(0), StageClipTree::opaque(level()));
  EXPECT_EQ(player_->levelNode(1), nullptr);
  EXPECT_EQ(player_->contextRoot(), StageClipTree::opaque(level()));
  // The level's root timeline (the movie) is found though its node does
  // not hold it.
  EXPECT_NE(player_->timelineOfNode(StageClipTree::opaque(level())), nullptr);
  EXPECT_EQ(player_->nodeMovieVersion(node), 6);
  in([&] {
    script2::Script2String* upper = rt().intern("INNER");
    script2::Script2String* exact = rt().intern("Inner");
    EXPECT_EQ(player_->childNamed(node, upper, true, true), nullptr);
    EXPECT_NE(player_->childNamed(node, upper, false, true), nullptr);
    EXPECT_NE(player_->childNamed(node, exact, true, true), nullptr);
    EXPECT_EQ(player_->childNamed(node, rt().intern("nothing"), false, false), nullptr);
  });
  EXPECT_EQ(text(11), "/a");
  EXPECT_EQ(text(13), "a");
  EXPECT_EQ(number(5), 2);
  EXPECT_EQ(number(4), 1);
}

// A path's ASCII components look children up from their text; each answer
// must be the one the interned name gets for a path (the kinds a path may
// name), by both case rules.
TEST_F(StageClipTreeTest, ChildrenFoundByTextAreThoseFoundByName) {
  start(6);
  if (HasFatalFailure()) return;
  auto* levelNode = StageClipTree::opaque(level());
  auto* clipNode = StageClipTree::opaque(clip());
  in([&] {
    const char* names[] = {"a", "A", "Inner", "INNER", "inner", "Inne", "Inner2", "nothing", ""};
    for (script2::Script2Node* parent : {levelNode, clipNode}) {
      for (const char* name : names) {
        for (bool cs : {false, true}) {
          SCOPED_TRACE(std::string(name) + (cs ? " exact" : " any case"));
          script2::Script2Node* byText = reinterpret_cast<script2::Script2Node*>(1);
          ASSERT_TRUE(player_->childNamedAscii(parent, name, uint32_t(std::strlen(name)), cs, &byText));
          EXPECT_EQ(byText, player_->childNamed(parent, rt().intern(name), cs, true));
        }
      }
    }
    // The table is not all misses.
    script2::Script2Node* found = nullptr;
    ASSERT_TRUE(player_->childNamedAscii(clipNode, "INNER", 5, false, &found));
    EXPECT_NE(found, nullptr);
    ASSERT_TRUE(player_->childNamedAscii(levelNode, "a", 1, true, &found));
    EXPECT_EQ(found, clipNode);
    // Through the resolver, by the movie's case rule (version 6: any case).
    EXPECT_EQ(script2::findTargetTimeline(rt(), nullptr, "_root.A.INNER"),
              script2::findTargetTimeline(rt(), nullptr, "_level0.a.Inner"));
    EXPECT_NE(script2::findTargetTimeline(rt(), nullptr, "_root.A.INNER"), nullptr);
    EXPECT_EQ(script2::findTargetTimeline(rt(), nullptr, "_root.a.Inner2"), nullptr);
  });
}

// Each row sets one property and reads back what the clip then holds.
TEST_F(StageClipTreeTest, PropertiesConvertAsTheirTableSays) {
  start();
  if (HasFatalFailure()) return;
  EXPECT_EQ(number(0), 0);
  setNumber(0, 10.07);
  EXPECT_EQ(clip()->matrix().tx, 201);
  EXPECT_DOUBLE_EQ(number(0), 10.05);
  EXPECT_TRUE(clip()->flags() & CoreDisplayObject::kScriptOwned);  // the timeline lets go

  setNumber(6, 50);
  EXPECT_EQ(clip()->colorTransform().alphaMultiplier, 128);
  EXPECT_EQ(clip()->colorTransform().kind, ColorTransformRecord::kMultipliers);
  EXPECT_DOUBLE_EQ(number(6), 50);
  setNumber(6, kNaN);  // a script NaN changes nothing
  EXPECT_EQ(clip()->colorTransform().alphaMultiplier, 128);
  in([&] { player_->setDisplayPropertyByIndex(StageClipTree::opaque(clip()), 6, kNaN); });
  EXPECT_EQ(clip()->colorTransform().alphaMultiplier, 0);  // the numeric setter stores 0
  setNumber(6, 100);
  EXPECT_EQ(clip()->colorTransform().kind, ColorTransformRecord::kIdentity);

  // A rotation of 270 reads back as -90; the scale stays.
  setNumber(10, 270);
  EXPECT_NEAR(number(10), -90, 1e-3);
  EXPECT_NEAR(number(2), 100, 0.01);
  setNumber(10, 0);
  setNumber(2, 50);
  EXPECT_NEAR(number(2), 50, 0.01);
  EXPECT_NEAR(number(8), 10, 0.1);  // 20 pixels wide at half scale

  // Sizes: negative ignored, others scale the column.
  setNumber(8, -5);
  EXPECT_NEAR(number(8), 10, 0.1);
  setNumber(9, 30);
  EXPECT_NEAR(number(9), 30, 0.1);

  setNumber(7, 0);
  EXPECT_FALSE(clip()->visible());
  EXPECT_EQ(text(7), "false");
  setNumber(7, 1);
  EXPECT_TRUE(clip()->visible());

  // Read-only indexes ignore stores.
  setNumber(4, 9);
  EXPECT_EQ(number(4), 1);
  setText(11, "/x");
  EXPECT_EQ(text(11), "/a");
  // Past the last index nothing is read.
  in([&] {
    Script2Value out;
    EXPECT_FALSE(player_->getClipProperty(timeline(), 22, &out));
  });
}

TEST_F(StageClipTreeTest, QualityFollowsNamesAndHighQuality) {
  start();
  if (HasFatalFailure()) return;
  struct Row {
    int index;
    const char* text;  // for _quality (19)
    double number;     // for _highquality (16)
    const char* name;
    double high;
    bool automatic;
  } rows[] = {
      {16, nullptr, 2, "BEST", 2, false},  {16, nullptr, 1, "HIGH", 1, false},
      {16, nullptr, 0, "LOW", 0, false},   {19, "autohigh", 0, "HIGH", 1, true},
      {19, "medium", 0, "MEDIUM", 0, false}, {19, "16x16linear", 0, "16X16", 0, false},
      {19, "nonsense", 0, "16X16", 0, false},  // unknown: nothing changes
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text ? r.text : std::to_string(r.number));
    if (r.text) setText(19, r.text);
    else setNumber(16, r.number);
    EXPECT_EQ(text(19), r.name);
    EXPECT_EQ(number(16), r.high);
    EXPECT_EQ(player_->qualityAuto(), r.automatic);
  }
  EXPECT_TRUE(player_->qualityLinear());
}

TEST_F(StageClipTreeTest, RenamingChangesWhichPathFindsTheClip) {
  start();
  if (HasFatalFailure()) return;
  setText(13, "b");
  EXPECT_EQ(text(13), "b");
  EXPECT_EQ(text(11), "/b");
  in([&] {
    auto* lvl = StageClipTree::opaque(level());
    EXPECT_EQ(player_->childNamed(lvl, rt().intern("b"), true, true), StageClipTree::opaque(clip()));
    EXPECT_EQ(player_->childNamed(lvl, rt().intern("a"), true, true), nullptr);
    player_->setClipProperty(timeline(), 13, Script2Value::null());  // null: nothing
  });
  EXPECT_EQ(text(13), "b");
  // A 10^5-character name is kept whole.
  const std::string longName(100000, 'n');
  setText(13, longName.c_str());
  EXPECT_EQ(text(13).size(), longName.size());
}

// A removed clip's timeline reads nothing and takes no stores; play goes on.
TEST_F(StageClipTreeTest, ARemovedClipAnswersNothing) {
  start();
  if (HasFatalFailure()) return;
  auto* thread = static_cast<TimelineThread*>(clip()->timeline());
  GCRoot<TimelineThread> hold(player_->collector(), thread);
  script2::Script2Timeline* t = timeline();
  in([&] {
    auto* root = reinterpret_cast<TimelineThread*>(player_->timelineOfNode(player_->levelNode(0)));
    ASSERT_NE(root, nullptr);
    stage_->ops().unloadOrRemoveClip(*root, *thread, false, true);
  });
  EXPECT_EQ(clip(), nullptr);
  in([&] {
    Script2Value out;
    EXPECT_FALSE(player_->getClipProperty(t, 0, &out));
    EXPECT_TRUE(out.isUndefined());
    player_->setClipProperty(t, 0, Script2Value::fromInt(rt(), 5));
    EXPECT_EQ(player_->nodeOfTimeline(t), nullptr);
  });
  player_->DoPlay(true);
}

// A clip's script object is made once and held by its timeline: what is
// stored on it survives a collection, and paths reach the clip through it.
// When the clip goes the object stands for nothing (a reference to it
// reads as no clip) but stays a safe object for whoever holds it.
TEST_F(StageClipTreeTest, AClipsScriptObjectLastsAsLongAsTheClip) {
  start();
  if (HasFatalFailure()) return;
  script2::Script2Timeline* t = timeline();
  auto* thread = static_cast<TimelineThread*>(clip()->timeline());
  GCRoot<TimelineThread> hold(player_->collector(), thread);
  in([&] {
    script2::Script2Object* o = player_->scriptObjectOf(t);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(player_->scriptObjectOf(t), o);
    EXPECT_EQ(o->getTimeline(), t);
    o->setMemberByName("score", Script2Value::fromInt(rt(), 7));
  });
  player_->collector()->collect();
  Script2Value held;
  in([&] {
    script2::Script2Object* o = player_->scriptObjectOf(t);
    Script2Value v;
    ASSERT_TRUE(script2::getMemberByName(rt(), o, "score", &v, 0, nullptr));
    EXPECT_EQ(script2::script2ToNumber(rt(), v), 7);
    EXPECT_EQ(script2::findTargetTimelineChecked(rt(), nullptr, "_level0.a"), t);
    script2::Script2Timeline* inner = script2::findTargetTimelineChecked(rt(), nullptr, "_level0.a.Inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(player_->parentNode(player_->nodeOfTimeline(inner)), player_->nodeOfTimeline(t));
    EXPECT_EQ(script2::findTargetTimelineChecked(rt(), nullptr, "_level0.b"), nullptr);
    held = Script2Value::fromObject(rt(), o);
    EXPECT_EQ(held.kind(), script2::kKindClip);
    auto* root = reinterpret_cast<TimelineThread*>(player_->timelineOfNode(player_->levelNode(0)));
    stage_->ops().unloadOrRemoveClip(*root, *thread, false, true);
    EXPECT_TRUE(o->tornDown());
    EXPECT_EQ(o->getTimeline(), nullptr);
    EXPECT_EQ(player_->scriptObjectOf(t), nullptr);
    EXPECT_EQ(script2::findTargetTimelineChecked(rt(), nullptr, "_level0.a"), nullptr);
    held = Script2Value();
  });
  player_->DoPlay(true);
}

// _url: the URL the clip's movie was asked for (the root movie here).
TEST_F(StageClipTreeTest, UrlIsTheRequestedUrlOfTheClipsMovie) {
  start();
  if (HasFatalFailure()) return;
  player_->setRootUrl("app:/game/main.qpv");
  EXPECT_EQ(text(15), "app:/game/main.qpv");
  setText(15, "app:/elsewhere.qpv");  // read-only
  EXPECT_EQ(text(15), "app:/game/main.qpv");
  EXPECT_EQ(text(14), "");  // nothing is dragged
}

// _xmouse and _ymouse: where the stage last saw the pointer, in the clip's
// space.
TEST_F(StageClipTreeTest, MouseCoordinatesAreThePointerInTheClipsSpace) {
  start();
  if (HasFatalFailure()) return;
  setNumber(0, 10);
  setNumber(1, 4);
  MATRIX raster;
  stage_->stage().rasterMatrix(raster);
  // The window point of stage (30, 9) pixels.
  const SPOINT window = raster.transformPoint(SPOINT{600, 180});
  in([&] { stage_->input().mouseMove(window.x, window.y, true, false); });
  ASSERT_EQ(stage_->input().lastX(), window.x);
  EXPECT_NEAR(number(20), 20, 0.05 * 20);
  EXPECT_NEAR(number(21), 5, 0.05 * 20);
  setNumber(2, 200);  // twice as wide: half as far in its own space
  EXPECT_NEAR(number(20), 10, 0.05 * 20);
}

// A position store marks the clip moved and its parent as holding a change
// (what the next frame redraws), and keeps the rest of the matrix; a store
// to where the clip already is, to the twip, marks nothing.
TEST_F(StageClipTreeTest, APositionStoreMarksTheClipMovedOnlyWhenItMoves) {
  start();
  if (HasFatalFailure()) return;
  constexpr uint32_t kMarks =
      CoreDisplayObject::kChanged | CoreDisplayObject::kPositionChanged | CoreDisplayObject::kDescendantChanged;
  setNumber(2, 50);
  const MATRIX scaled = clip()->matrix();
  struct Row {
    int index;
    double value;
    bool moves;
  } rows[] = {{0, 12, true}, {0, 12, false}, {0, 12.01, false}, {1, -3.5, true}, {1, -3.5, false}, {0, -1, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.index) + " " + std::to_string(r.value));
    clip()->clearFlags(kMarks);
    level()->clearFlags(kMarks);
    setNumber(r.index, r.value);
    EXPECT_EQ((clip()->flags() & CoreDisplayObject::kPositionChanged) != 0, r.moves);
    EXPECT_EQ((clip()->flags() & CoreDisplayObject::kChanged) != 0, r.moves);
    EXPECT_EQ((level()->flags() & CoreDisplayObject::kDescendantChanged) != 0, r.moves);
  }
  const MATRIX& m = clip()->matrix();
  EXPECT_EQ(m.tx, -20);
  EXPECT_EQ(m.ty, -70);
  EXPECT_TRUE(m.a == scaled.a && m.b == scaled.b && m.c == scaled.c && m.d == scaled.d && m.mode == scaled.mode);
}

// Out-of-range doubles saturate instead of converting unchecked (1e12 or
// Infinity as an int is undefined behaviour); NaN through the numeric
// setter gives 0.
TEST_F(StageClipTreeTest, HugeAndNonFiniteValuesSaturate) {
  start();
  if (HasFatalFailure()) return;
  struct Row {
    int index;
    double value;
    int32_t tx;
    int16_t alpha;
    int32_t bufferTime;
  } rows[] = {
      {0, 1e12, INT32_MAX, 256, 5},    {0, -kInf, INT32_MIN, 256, 5}, {0, kInf, INT32_MAX, 256, 5},
      {0, kNaN, 0, 256, 5},            {6, 1e12, 0, INT16_MAX, 5},     {6, -kInf, 0, INT16_MIN, 5},
      {18, 1e12, 0, 256, INT32_MAX},   {18, kNaN, 0, 256, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.index) + " " + std::to_string(r.value));
    in([&] {
      auto* n = StageClipTree::opaque(clip());
      player_->setDisplayPropertyByIndex(n, 0, 0);
      player_->setDisplayPropertyByIndex(n, 6, 100);
      player_->setSoundBufferTime(5);
      player_->setDisplayPropertyByIndex(n, r.index, r.value);
    });
    EXPECT_EQ(clip()->matrix().tx, r.tx);
    EXPECT_EQ(clip()->colorTransform().alphaMultiplier, r.alpha);
    EXPECT_EQ(player_->soundBufferTime(), r.bufferTime);
  }
  // Scales and rotations of huge values leave a finite matrix.
  for (int index : {2, 3, 10}) {
    setNumber(index, 1e300);
    EXPECT_TRUE(std::isfinite(number(0)));
  }
}

// Scales and rotation are the values script stored beside the matrix, so a
// mirror or a turn past 180 reads back as given; oldest-syntax code reads
// and writes the matrix columns instead.
TEST_F(StageClipTreeTest, ScalesAndRotationAreTheStoredValues) {
  start();
  if (HasFatalFailure()) return;
  setNumber(2, -50);
  EXPECT_DOUBLE_EQ(number(2), -50);  // the column's length is 50
  EXPECT_NEAR(clip()->matrix().fa(), -0.5, 1e-4);
  setNumber(10, 190);
  EXPECT_NEAR(number(10), -170, 1e-9);
  EXPECT_DOUBLE_EQ(number(2), -50);  // the turn keeps the mirror
  setNumber(10, 0);
  setNumber(2, 100.02);  // no tolerance outside the oldest syntax
  EXPECT_DOUBLE_EQ(number(2), 100.02);
  // A matrix set elsewhere (the timeline) is read again.
  MATRIX m = clip()->matrix();
  m.toFloatForm();
  m.a = MATRIX::bits(2.0f);
  m.d = MATRIX::bits(3.0f);
  in([&] { clip()->setMatrix(m); });
  EXPECT_NEAR(number(2), 200, 1e-3);
  EXPECT_NEAR(number(3), 300, 1e-3);
  EXPECT_NEAR(number(10), 0, 1e-9);
}

class OldSyntaxClipTreeTest : public testing::ContextClipTreeTest {};

TEST_F(OldSyntaxClipTreeTest, OldestSyntaxWorksOnTheMatrixColumns) {
  start(4);
  if (HasFatalFailure()) return;
  useContext();
  Script2SecurityAnswers answers(table_.get(), nullptr, nullptr);
  player_->setSecurityAnswers(&answers);
  SecurityContext* old = table_->getContextForUrl(ParsedUrl("app:/old.qpv", nullptr, false), 4, false, 1);
  table_->setCurrentContexts(old, old);
  // Within 0.026 percent of the current scale the matrix is left alone.
  const MATRIX before = clip()->matrix();
  setNumber(2, 100.02);
  EXPECT_EQ(clip()->matrix(), before);
  setNumber(2, -50);
  EXPECT_NEAR(number(2), 50, 0.01);  // a column length
  setNumber(10, 270);
  EXPECT_NEAR(number(10), -90, 1e-3);
  table_->setCurrentContexts(nullptr, nullptr);
  player_->setSecurityAnswers(nullptr);
}

// Script-2 access between movies: code of version 5 and older reaches
// clips of movies of version 5 and older without a sandbox decision; a
// movie's root timeline is reachable as a kind-0 target; kind 2 always
// passes; everything else is the sandbox's answer (here: another remote
// domain, refused).
class Script2AccessTest : public testing::ContextClipTreeTest {
 protected:
  void check(int movieVersion) {
    start(movieVersion);
    if (HasFatalFailure()) return;
    useContext();
    foreign_ = table_->getContextForUrl(ParsedUrl("http://other.example/o.qpv", nullptr, false), 8, false, 1);
    Script2SecurityAnswers answers(
        table_.get(), [](void* self, script2::Script2Object*) { return static_cast<Script2AccessTest*>(self)->foreign_; },
        this);
    player_->setSecurityAnswers(&answers);
    script2::Script2Object* clipObject = nullptr;
    script2::Script2Object* rootObject = nullptr;
    script2::Script2Object* plain = nullptr;
    in([&] {
      clipObject = keep(player_->scriptObjectOf(timeline()));
      rootObject = keep(player_->scriptObjectOf(CorePlayer::script2TimelineOf(player_->rootTimeline())));
      plain = keep(script2::Script2Object::create(rt()));
    });
    ASSERT_NE(clipObject, nullptr);
    ASSERT_NE(rootObject, nullptr);
    const bool oldMovie = movieVersion <= 5;
    struct Case {
      int codeVersion;
      script2::Script2Object* target;
      int32_t kind;
      bool allowed;
    };
    const Case cases[] = {
        {5, clipObject, 1, oldMovie},  {4, clipObject, 0, oldMovie}, {8, clipObject, 1, false},
        {5, plain, 1, false},          {5, nullptr, 1, true},        {8, nullptr, 1, true},
        {8, clipObject, 2, true},      {8, plain, 2, true},          {8, rootObject, 0, true},
        {8, rootObject, 1, false},     {8, clipObject, 0, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "code v" << c.codeVersion << " kind " << c.kind);
      std::string url = "http://one.example/v" + std::to_string(c.codeVersion) + ".qpv";
      SecurityContext* code = table_->getContextForUrl(ParsedUrl(url.c_str(), nullptr, false), c.codeVersion, false, 1);
      bool got = !c.allowed;
      in([&] {
        table_->setCurrentContexts(code, code);
        got = player_->canScript2Access(c.target, c.kind);
        table_->setCurrentContexts(nullptr, nullptr);
      });
      EXPECT_EQ(got, c.allowed);
    }
    // Without a current context nothing is refused.
    bool got = false;
    in([&] { got = player_->canScript2Access(plain, 1); });
    EXPECT_TRUE(got);
    player_->setSecurityAnswers(nullptr);
  }
  SecurityContext* foreign_ = nullptr;
};

TEST_F(Script2AccessTest, OldCodeReachesOldMoviesWithoutTheSandbox) { check(5); }
TEST_F(Script2AccessTest, NewerMoviesAreAskedOfTheSandbox) { check(6); }

TEST_F(StageClipTreeTest, FocusRectIsTheClipsOwnSettingFromVersion6) {
  start(8);
  if (HasFatalFailure()) return;
  EXPECT_EQ(text(17), "null");  // inherits the stage's
  struct Case {
    const char* given;  // nullptr: undefined
    const char* reads;
  } cases[] = {{"yes", "true"}, {"", "false"}, {nullptr, "null"}, {"0", "true"}};
  for (const Case& c : cases) {
    in([&] {
      player_->setClipProperty(timeline(), 17,
                               c.given ? Script2Value::fromCString(rt(), c.given, 8) : Script2Value::undefined());
    });
    EXPECT_EQ(text(17), c.reads) << (c.given ? c.given : "undefined");
  }
  setNumber(17, 0);
  EXPECT_EQ(text(17), "false");
  EXPECT_EQ(clip()->extras().focusRectFlags, 0u);  // what the focus walk reads
}

TEST_F(StageClipTreeTest, FocusRectIsTheStagesFlagBeforeVersion6) {
  start(5);
  if (HasFatalFailure()) return;
  setNumber(17, 0);
  EXPECT_EQ(text(17), "0");
  setText(17, "1");
  EXPECT_EQ(text(17), "1");
  EXPECT_EQ(clip()->extras().focusRectFlags, 2u);  // the clip's own stays unset
}

// Clips answer to the security context their movie was bound to.
class ClipContextTest : public testing::ContextClipTreeTest {
 protected:
  void startWithContexts() {
    start();
    if (HasFatalFailure()) return;
    useContext();
  }
  SecurityContext* contextAt(const char* url, int version = 8) {
    return table_->getContextForUrl(ParsedUrl(url, nullptr, false), version, false, 1);
  }
  // The root movie (whose clip "a" is) bound to `c`.
  void bindRoot(SecurityContext* c, bool redirected) {
    in([&] {
      player_->rootTimeline()->setSecurityContext(c);
      player_->rootTimeline()->setRedirected(redirected);
    });
  }
  // f with `current` as the player's current context (null: player work).
  template <class F>
  void as(SecurityContext* current, F f) {
    table_->setCurrentContexts(current, current);
    f();
    table_->setCurrentContexts(nullptr, nullptr);
  }
};

// A redirected movie's _url names only the origin of the URL asked for to
// content that may not read the movie; a URL without one reads "".
TEST_F(ClipContextTest, ARedirectedMoviesUrlShowsOnlyItsOriginToContentThatMayNotReadIt) {
  startWithContexts();
  if (HasFatalFailure()) return;
  SecurityContext* own = contextAt("http://cdn.example/final/m.qpv");
  SecurityContext* sameHost = contextAt("http://cdn.example/other.qpv");
  SecurityContext* stranger = contextAt("http://other.example/x.qpv");
  const char* asked = "http://asked.example:8080/dir/m.qpv?x=1";
  struct Row {
    const char* url;
    bool redirected;
    SecurityContext* current;
    const char* reads;
  } rows[] = {
      {asked, false, stranger, asked},
      {asked, true, own, asked},
      {asked, true, sameHost, asked},
      {asked, true, stranger, "http://asked.example:8080/"},
      {"app:/dir/m.qpv", true, stranger, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.url) + (r.redirected ? " redirected" : ""));
    player_->setRootUrl(r.url);
    bindRoot(own, r.redirected);
    as(r.current, [&] { EXPECT_EQ(text(15), r.reads); });
  }
}

// Clips of application content take stores only from their own context
// or the player's own work; other clips from any context.
TEST_F(ClipContextTest, AnApplicationClipRefusesStoresFromOtherContexts) {
  startWithContexts();
  if (HasFatalFailure()) return;
  SecurityContext* app = context_;
  ASSERT_EQ(app->sandboxType(), kSandboxApplication);
  SecurityContext* remote = contextAt("http://other.example/x.qpv");
  struct Row {
    SecurityContext* own;
    SecurityContext* current;
    bool stored;
  } rows[] = {
      {app, nullptr, true}, {app, app, true}, {app, remote, false}, {remote, app, true}, {nullptr, remote, true},
  };
  double x = 0;
  for (const Row& r : rows) {
    bindRoot(r.own, false);
    x += 5;
    as(r.current, [&] {
      setNumber(0, x);
      setText(13, r.stored ? "a" : "renamed");
    });
    EXPECT_DOUBLE_EQ(number(0), r.stored ? x : x - 5);
    EXPECT_EQ(text(13), "a");
    if (!r.stored) x -= 5;
  }
}

// _soundbuftime is the player's: code that may not reach the root movie's
// context leaves it; the player's own work sets it.
TEST_F(ClipContextTest, SoundBufferTimeNeedsAccessToTheRootMovie) {
  startWithContexts();
  if (HasFatalFailure()) return;
  in([&] {
    player_->bindLoadedMovie(*player_->rootTimeline(), ParsedUrl("http://game.example/m.qpv", nullptr, false), 1,
                             true, 0);
  });
  ASSERT_NE(player_->rootSecurityContext(), nullptr);
  EXPECT_EQ(player_->movieSecurityContext(player_->rootTimeline()), player_->rootSecurityContext());
  SecurityContext* stranger = contextAt("http://other.example/x.qpv", 9);
  SecurityContext* sibling = contextAt("http://game.example/y.qpv", 9);
  struct Row {
    SecurityContext* current;
    double value;
    int32_t reads;
  } rows[] = {{nullptr, 3, 3}, {sibling, 4, 4}, {stranger, 9, 4}};
  for (const Row& r : rows) {
    as(r.current, [&] { setNumber(18, r.value); });
    EXPECT_EQ(player_->soundBufferTime(), r.reads);
  }
}

class ButtonClipFlags final : public InteractiveFlags {
 public:
  bool buttonLike(const CoreDisplayObject* node) override { return node == clip; }
  const CoreDisplayObject* clip = nullptr;
};

// A path from no base starts at the context root, answered with its script
// object in one call: the node and object that asking for each gives,
// whether the owning movie of a context names the root or level 0 stands
// in (no table of contexts).
TEST_F(ClipContextTest, TheContextRootComesWithItsScriptObject) {
  for (bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "owning context" : "no table");
    if (owned) {
      TearDown();
      SetUp();
      useContext();
    }
    start();
    if (HasFatalFailure()) return;
    in([&] {
      EXPECT_EQ(tree_->currentContextRoot() != nullptr, owned);
      script2::Script2Object* object = nullptr;
      script2::Script2Node* root = tree_->contextRootWithObject(&object);
      EXPECT_EQ(root, StageClipTree::opaque(level()));
      EXPECT_EQ(root, tree_->contextRoot());
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(object, tree_->scriptObjectOfNode(root));
      EXPECT_EQ(object->getTimeline(), tree_->timelineOfNode(root));
      EXPECT_EQ(script2::findTargetTimeline(rt(), nullptr, "_root.a"), timeline());
      EXPECT_EQ(script2::findTargetTimeline(rt(), nullptr, "_root"), tree_->timelineOfNode(root));
    });
  }
}

TEST_F(StageClipTreeTest, DropTargetIsWhereTheClipsLatestDragEnded) {
  start();
  if (HasFatalFailure()) return;
  CoreDisplayObject* inner = nullptr;
  for (CoreDisplayObject* c = clip()->firstChild(); c; c = c->nextSibling())
    if (c->name() == "Inner") inner = c;
  ASSERT_NE(inner, nullptr);
  auto innerText = [&](int index) {
    std::string s;
    in([&] {
      Script2Value out;
      player_->getClipProperty(CorePlayer::script2TimelineOf(static_cast<TimelineThread*>(inner->timeline())), index,
                               &out);
      char* t = script2::toCString(rt(), out);
      s = t ? t : "";
      std::free(t);
    });
    return s;
  };
  EXPECT_EQ(innerText(14), "");  // never dragged
  // Drops land on what the pointer can target: "a" acts as a button.
  ButtonClipFlags flags;
  flags.clip = clip();
  stage_->stage().setInteractiveFlags(&flags);
  StageControls& controls = stage_->controls();
  in([&] {
    controls.startDrag(inner, true, StageControls::DragBounds{}, 5, 5);
    controls.moveDragTarget(6, 6);  // over the rectangle of "a"
  });
  EXPECT_EQ(innerText(14), "/a");
  EXPECT_EQ(text(14), "");  // "a" itself was not dragged
  in([&] {
    controls.moveDragTarget(90, 90);  // over nothing
    controls.stopDrag();
  });
  EXPECT_EQ(innerText(14), "");
  in([&] {
    controls.startDrag(inner, true, StageControls::DragBounds{}, 5, 5);
    controls.moveDragTarget(6, 6);
    controls.stopDrag();
  });
  EXPECT_EQ(innerText(14), "/a");  // kept after the drag stops
  stage_->stage().setInteractiveFlags(nullptr);
}

}  // namespace
}  // namespace tq
