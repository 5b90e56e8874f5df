// Test support: a writer-made movie with named clips, played by a
// CorePlayer with the stage as its screen and the stage's clip tree
// installed; helpers read and write clip properties by index.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "player/core/player/entry_guard.h"
#include "player/core/security/player_contexts.h"
#include "player/core/player/player_test_support.h"
#include "stage/list/display_node.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/value.h"

namespace tq::testing {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;
using script2::Script2Value;

// Level 0 holds clip "a" (a sprite with a 20 x 10 pixel rectangle) at
// depth 1, and "a" holds clip "Inner" at depth 1. The sprite of "a" is
// exported as "outerClip", the rectangle as "box".
inline MovieWriter clipMovie(int version) {
  MovieWriter inner(version);
  inner.showFrame();
  MovieWriter outer(version);
  MovieWriter::Placement r;
  r.depth = 2;
  r.character = 1;
  outer.placeObject2(r);
  MovieWriter::Placement i;
  i.depth = 1;
  i.character = 3;
  i.name = "Inner";
  outer.placeObject2(i);
  outer.showFrame();
  outer.showFrame();
  MovieWriter w(version);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
  w.rectangleShape(1, 0, 400, 0, 200, 0xff0000ff);
  w.defineSprite(3, inner);
  w.defineSprite(2, outer);
  w.exportAssets({{2, "outerClip"}, {1, "box"}});
  MovieWriter::Placement a;
  a.depth = 1;
  a.character = 2;
  a.name = "a";
  w.placeObject2(a);
  w.showFrame();
  return w;
}

class ClipTreeTest : public PlayerTest {
 protected:
  // Plays the movie on a stage with the clip tree, without the checks of
  // the standard movie's root clip.
  void startStage(std::vector<uint8_t> movie) {
    playerEntry(player_, kCallbackEntry, [&] {
      auto s = std::make_unique<PlayerStage>(*player_, "");
      stage_ = s.get();
      player_->setScreen(std::move(s));
    });
    tree_ = std::make_unique<StageClipTree>(*player_, *stage_);
    player_->setClipTree(tree_.get());
    bytes_ = std::move(movie);
    ASSERT_EQ(player_->loadRootMovie(bytes_.data(), bytes_.size()), 0);
  }
  void start(int version = 8) {
    startStage(clipMovie(version).file(BodyForm::kPlain));
    if (::testing::Test::HasFatalFailure()) return;
    player_->DoPlay(true);
    ASSERT_NE(clip(), nullptr);
    ASSERT_NE(clip()->timeline(), nullptr);
  }
  void TearDown() override {
    if (player_) player_->setClipTree(nullptr);
    PlayerTest::TearDown();
  }
  template <class F>
  void in(F f) {
    playerEntry(player_, kCallbackEntry, [&] { f(); });
  }
  script2::Script2Runtime& rt() { return player_->script2(); }
  CoreDisplayObject* level() { return stage_->stage().rootObject()->firstChild(); }
  CoreDisplayObject* clip() { return level() ? level()->firstChild() : nullptr; }
  script2::Script2Timeline* timeline() {
    return CorePlayer::script2TimelineOf(static_cast<TimelineThread*>(clip()->timeline()));
  }
  void setNumber(int index, double v) {
    in([&] { player_->setClipProperty(timeline(), index, Script2Value::fromNumber(rt(), v)); });
  }
  void setText(int index, const char* v) {
    in([&] { player_->setClipProperty(timeline(), index, Script2Value::fromCString(rt(), v, 8)); });
  }
  double number(int index) {
    double d = std::numeric_limits<double>::quiet_NaN();
    in([&] {
      Script2Value out;
      if (player_->getClipProperty(timeline(), index, &out)) d = script2::script2ToNumber(rt(), out);
    });
    return d;
  }
  std::string text(int index) {
    std::string s = "<none>";
    in([&] {
      Script2Value out;
      if (!player_->getClipProperty(timeline(), index, &out) || out.isUndefined()) return;
      char* t = script2::toCString(rt(), out);
      s = t ? t : "";
      std::free(t);
    });
    return s;
  }

  // A value as script prints it ("undefined" for undefined).
  std::string valueText(const Script2Value& v) {
    if (v.isUndefined()) return "undefined";
    char* t = script2::toCString(rt(), v);
    std::string out = t ? t : "";
    std::free(t);
    return out;
  }

  PlayerStage* stage_ = nullptr;
  std::unique_ptr<StageClipTree> tree_;
  std::vector<uint8_t> bytes_;
};

// The same with one security context of the player's own table, whose
// _global exists: script-2 globals (listener objects, classes) live there.
class ContextClipTreeTest : public ClipTreeTest {
 protected:
  void TearDown() override {
    held_.clear();
    if (table_) player_->setSecurityContexts(nullptr, nullptr);
    table_.reset();
    ClipTreeTest::TearDown();
  }
  void useContext() {
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
    player_->setSecurityContexts(table_.get(), &config_);
    context_ = table_->getContextForUrl(ParsedUrl("app:/clips.qpv", nullptr, false), 8, false, 1);
  }
  // Runs f inside the player under the context (when one is in use).
  template <class F>
  void inContext(F f) {
    in([&] {
      std::unique_ptr<SecurityContextScope> scope;
      if (table_) scope = std::make_unique<SecurityContextScope>(table_.get(), context_);
      f();
    });
  }
  // _global.glint.<package>, made empty as a movie's class definitions
  // start it (the global's own glint object is replaced).
  script2::Script2Object* glintPackage(const char* package) {
    Script2Value glint = Script2Value::newObject(rt()), made = Script2Value::newObject(rt());
    player_->globalObject(true)->setMemberByName("glint", glint);
    glint.object()->setMemberByName(package, made);
    return made.object();
  }
  // An object kept alive for the test.
  script2::Script2Object* keep(script2::Script2Object* o) {
    held_.push_back(Script2Value::fromObject(rt(), o));
    return o;
  }
  // A function object whose native dispatcher is `fn` and peer `peer`.
  script2::Script2Object* nativeFunction(void (*fn)(script2::NativeCallRecord*), uintptr_t peer = 0) {
    script2::Script2Object* f = keep(script2::Script2Object::create(rt()));
    f->setNativeDispatcher(fn);
    f->setNativePeer(peer);
    return f;
  }

  // An object whose toString removes `victim` (once) and then answers
  // `answer`: an argument whose conversion takes a clip away.
  struct ClipRemoval {
    CorePlayer* player = nullptr;
    TimelineThread* victim = nullptr;
    const char* answer = "";
  };
  static void removeOnCall(script2::NativeCallRecord* r) {
    auto* c = reinterpret_cast<ClipRemoval*>(r->function->extras()->nativePeer);
    if (c->player && c->victim) c->player->removeClip(c->victim);
    c->victim = nullptr;
    r->result = Script2Value::fromCString(*r->rt, c->answer, 8);
  }
  Script2Value removingText(ClipRemoval& removal) {
    Script2Value o = Script2Value::newObject(rt());
    o.object()->setMemberByName(
        "toString", Script2Value::fromObject(rt(), nativeFunction(&removeOnCall, reinterpret_cast<uintptr_t>(&removal))));
    return o;
  }

  RuntimeSecurityConfiguration config_{"app-runtime:/tq", ""};
  std::unique_ptr<SecurityContextTable> table_;
  SecurityContext* context_ = nullptr;
  std::vector<Script2Value> held_;
};

}  // namespace tq::testing
