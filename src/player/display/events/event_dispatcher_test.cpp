#include "player/display/events/event_dispatcher.h"

#include <cmath>
#include <functional>
#include <string>

#include "player/display/events/tree_listener_counts.h"
#include "player/display/events/test_support.h"
#include "stage/list/test_support.h"

namespace tq {
namespace {

// A listener that logs "name@phase" and runs a reaction.
class LogListener final : public EventListener {
 public:
  LogListener(std::string* log, std::string name) : log_(log), name_(std::move(name)) {}
  void handleEvent(Event& e) override {
    *log_ += name_ + "@" + std::to_string(e.eventPhase()) + " ";
    if (react) react(e);
  }
  std::function<void(Event&)> react;

 private:
  std::string* log_;
  std::string name_;
};

class EventsTest : public testing::DisplayListTest {
 protected:
  void SetUp() override {
    DisplayListTest::SetUp();
    events_ = std::make_unique<PlayerEvents>(c());
    list().setEvents(events_.get());
  }
  void TearDown() override {
    events_.reset();
    DisplayListTest::TearDown();
  }
  LogListener* listener(const std::string& name) { return new (c()) LogListener(&log_, name); }
  // A node bound to a dispatcher.
  EventDispatcher* object(const std::string& name) {
    CoreDisplayObject* n = node(name, false);
    return testing::bindWithPeer(new (c()) EventDispatcher(*events_), n);
  }
  int dispatch(EventDispatcher* d, const char* type, bool bubbles = true, Event** made = nullptr) {
    Event* e = new (c()) Event(type, bubbles, false);
    if (made) *made = e;
    return d->dispatchEvent(*e);
  }
  std::unique_ptr<PlayerEvents> events_;
  std::string log_;
  const char* ping = internEventType("ping");
};

TEST_F(EventsTest, DuplicatesPrioritiesAndPhases) {
  EventDispatcher* d = object("d");
  LogListener *a = listener("a"), *b = listener("b"), *hi = listener("hi");
  EXPECT_TRUE(d->addEventListener(ping, a));
  EXPECT_FALSE(d->addEventListener(ping, a));
  EXPECT_FALSE(d->addEventListener(ping, a, false, 9));  // another priority: ignored
  EXPECT_TRUE(d->addEventListener(ping, a, true));       // the other phase is separate
  EXPECT_TRUE(d->addEventListener(ping, b));
  EXPECT_TRUE(d->addEventListener(ping, hi, false, 5));
  dispatch(d, ping);
  EXPECT_EQ(log_, "hi@2 a@2 b@2 ");  // capture listeners of the target itself do not run
  EXPECT_TRUE(d->removeEventListener(ping, a));
  EXPECT_FALSE(d->removeEventListener(ping, a));
  EXPECT_TRUE(d->hasEventListener(ping));
  EXPECT_EQ(internEventType("ping"), ping);
}

TEST_F(EventsTest, ChangesDuringADispatchFollowTheSnapshot) {
  EventDispatcher* d = object("d");
  LogListener *first = listener("first"), *second = listener("second"), *same = listener("same"),
              *low = listener("low");
  first->react = [&](Event&) {
    d->addEventListener(ping, same);          // same priority: not this time
    d->addEventListener(ping, low, false, -1);  // lower priority: visited
    d->removeEventListener(ping, second);     // still called this time
  };
  d->addEventListener(ping, first);
  d->addEventListener(ping, second);
  dispatch(d, ping);
  EXPECT_EQ(log_, "first@2 second@2 low@2 ");
  log_.clear();
  first->react = nullptr;
  dispatch(d, ping);
  EXPECT_EQ(log_, "first@2 same@2 low@2 ");
}

// The list a walk calls is the one registered when the walk began, however
// the first listener changes it: on a lone listener (no walk frame) and on
// three, on a dispatcher with a node (the path) and without one.
TEST_F(EventsTest, ListenerChangesDuringADispatchKeepTheListAsItWas) {
  // What a's first call sees: the dispatcher, its own record, c, a fresh
  // listener x and a way to dispatch again from inside.
  struct Ctx {
    EventDispatcher* d;
    const char* type;
    EventListener *self, *c, *x;
    std::function<void()> again;
  };
  struct Case {
    const char* name;
    int listeners;  // a, then b and c
    void (*react)(Ctx&);
    const char* during;
    const char* after;
  };
  const Case cases[] = {
      {"add during dispatch", 3, [](Ctx& k) { k.d->addEventListener(k.type, k.x); }, "a@2 b@2 c@2 ",
       "a@2 b@2 c@2 x@2 "},
      {"add to a lone listener", 1, [](Ctx& k) { k.d->addEventListener(k.type, k.x); }, "a@2 ", "a@2 x@2 "},
      {"remove self", 3, [](Ctx& k) { k.d->removeEventListener(k.type, k.self); }, "a@2 b@2 c@2 ", "b@2 c@2 "},
      {"lone listener removes itself and adds one", 1,
       [](Ctx& k) {
         k.d->removeEventListener(k.type, k.self);
         k.d->addEventListener(k.type, k.x);
       },
       "a@2 ", "x@2 "},
      {"remove a later one", 3, [](Ctx& k) { k.d->removeEventListener(k.type, k.c); }, "a@2 b@2 c@2 ", "a@2 b@2 "},
      {"remove a later one and add it back", 3,
       [](Ctx& k) {
         k.d->removeEventListener(k.type, k.c);
         k.d->addEventListener(k.type, k.c);
       },
       "a@2 b@2 c@2 ", "a@2 b@2 c@2 "},
      {"re-entrant dispatch", 3, [](Ctx& k) { k.again(); }, "a@2 a@2 b@2 c@2 b@2 c@2 ", "a@2 b@2 c@2 "},
      {"re-entrant dispatch after a removal", 3,
       [](Ctx& k) {
         k.d->removeEventListener(k.type, k.c);
         k.again();
       },
       "a@2 a@2 b@2 b@2 c@2 ", "a@2 b@2 "},
  };
  int made = 0;
  for (bool withNode : {true, false})
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (withNode ? " (node)" : " (no node)"));
      log_.clear();
      EventDispatcher* d =
          withNode ? object("t" + std::to_string(made++)) : new (c()) EventDispatcher(*events_);
      LogListener *a = listener("a"), *b = listener("b"), *cl = listener("c"), *x = listener("x");
      Ctx ctx{d, ping, a, cl, x, [&] { dispatch(d, ping); }};
      int calls = 0;
      a->react = [&](Event&) {
        if (!calls++) k.react(ctx);
      };
      d->addEventListener(ping, a);
      if (k.listeners == 3)
        for (LogListener* l : {b, cl}) d->addEventListener(ping, l);
      dispatch(d, ping);
      EXPECT_EQ(log_, k.during);
      log_.clear();
      dispatch(d, ping);
      EXPECT_EQ(log_, k.after);
    }
}

// A path deeper than the stack holds inline moves to root memory: every
// level still hears the event once per phase, in order, and a collection
// in the middle of the walk changes nothing.
TEST_F(EventsTest, APathDeeperThanItsInlineItemsIsWalkedWhole) {
  constexpr int kDepth = 40;
  LocalRootedVector<EventDispatcher*, 64> chain(c());
  std::string capture, bubble;
  for (int i = 0; i < kDepth; ++i) {
    chain.push_back(object("deep" + std::to_string(i)));
    if (i) list().addChild(chain[size_t(i) - 1]->node(), chain.back()->node());
    LogListener *cap = listener(std::to_string(i)), *bub = listener(std::to_string(i));
    cap->react = [&capture, i](Event&) { capture += std::to_string(i) + " "; };
    bub->react = [&bubble, i](Event&) { bubble += std::to_string(i) + " "; };
    chain.back()->addEventListener(ping, cap, true);
    chain.back()->addEventListener(ping, bub);
  }
  std::string down, up;
  for (int i = 0; i < kDepth - 1; ++i) down += std::to_string(i) + " ";
  for (int i = kDepth - 1; i >= 0; --i) up += std::to_string(i) + " ";
  LogListener* collecting = listener("collect");
  collecting->react = [&](Event&) { c()->collect(); };
  chain.back()->addEventListener(ping, collecting, false, 1);
  dispatch(chain.back(), ping);
  EXPECT_EQ(capture, down);  // the target's own capture listener is not called
  EXPECT_EQ(bubble, up);
}

// A walk reads the list itself until the list changes: each walk of a
// nested dispatch must still see the list as it was when that walk began,
// whether the change comes inside the inner walk or before it starts.
TEST_F(EventsTest, NestedWalksOfOneListEachKeepTheirOwnList) {
  struct Case {
    bool removeBeforeNesting;  // the outer walk's first listener removes c, then nests
    const char* during;
    const char* after;
  };
  for (const Case& k : {Case{false, "a@2 a@2 b@2 c@2 b@2 c@2 ", "a@2 b@2 x@2 "},
                        Case{true, "a@2 a@2 b@2 b@2 c@2 ", "a@2 b@2 x@2 "}}) {
    SCOPED_TRACE(k.removeBeforeNesting);
    log_.clear();
    EventDispatcher* d = object(k.removeBeforeNesting ? "d1" : "d0");
    LogListener *a = listener("a"), *b = listener("b"), *cl = listener("c"), *x = listener("x");
    int depth = 0;
    a->react = [&](Event&) {
      if (depth) return;
      if (k.removeBeforeNesting) d->removeEventListener(ping, cl);
      ++depth;
      dispatch(d, ping);
      --depth;
    };
    // Inside the inner walk: c goes (if still there) and x comes.
    b->react = [&](Event&) {
      if (depth != 1) return;
      d->removeEventListener(ping, cl);
      d->addEventListener(ping, x);
    };
    for (LogListener* l : {a, b, cl}) d->addEventListener(ping, l);
    dispatch(d, ping);
    EXPECT_EQ(log_, k.during);
    log_.clear();
    a->react = b->react = nullptr;
    dispatch(d, ping);
    EXPECT_EQ(log_, k.after);
  }
}

TEST_F(EventsTest, ThreePhasesAndTheTwoStops) {
  EventDispatcher *stage = object("stage"), *mid = object("mid"), *leaf = object("leaf");
  list().setStageNode(stage->node());
  list().addChild(stage->node(), mid->node());
  list().addChild(mid->node(), leaf->node());
  LogListener *cap = listener("cap"), *cap2 = listener("cap2"), *bub = listener("bub"), *tgt = listener("tgt");
  stage->addEventListener(ping, cap, true);
  stage->addEventListener(ping, cap2, true);
  mid->addEventListener(ping, bub);
  leaf->addEventListener(ping, tgt);
  dispatch(leaf, ping);
  EXPECT_EQ(log_, "cap@1 cap2@1 tgt@2 bub@3 ");
  log_.clear();
  dispatch(leaf, ping, false);  // no bubbling
  EXPECT_EQ(log_, "cap@1 cap2@1 tgt@2 ");
  log_.clear();
  cap->react = [](Event& e) { e.stopPropagation(); };
  dispatch(leaf, ping);
  EXPECT_EQ(log_, "cap@1 cap2@1 ");
  log_.clear();
  cap->react = [](Event& e) { e.stopImmediatePropagation(); };
  dispatch(leaf, ping);
  EXPECT_EQ(log_, "cap@1 ");
  log_.clear();
  cap->react = nullptr;
  // On the stage itself: capture listeners in phase 1, then the others.
  LogListener* own = listener("own");
  stage->addEventListener(ping, own);
  dispatch(stage, ping);
  EXPECT_EQ(log_, "cap@1 cap2@1 own@2 ");
}

// The application's dispatcher hears keyboard events around a display
// object's path: before the stage's capture, again at the end (bubbling or
// not), not after a stop, and never other events or its own.
TEST_F(EventsTest, KeyboardEventsReachTheApplicationAroundThePath) {
  EventDispatcher *stage = object("stage"), *leaf = object("leaf");
  list().setStageNode(stage->node());
  list().addChild(stage->node(), leaf->node());
  EventDispatcher* app = new (c()) EventDispatcher(*events_);
  events_->setApplication(app);
  LogListener *appCap = listener("appCap"), *appOwn = listener("app"), *cap = listener("cap"),
              *tgt = listener("tgt"), *bub = listener("bub");
  app->addEventListener(ping, appCap, true);
  app->addEventListener(ping, appOwn);
  stage->addEventListener(ping, cap, true);
  stage->addEventListener(ping, bub);
  leaf->addEventListener(ping, tgt);
  auto key = [&](EventDispatcher* on, bool bubbles) {
    Event* e = new (c()) Event(ping, bubbles, false);
    e->setKeyboard(true);
    on->dispatchEvent(*e);
  };
  key(leaf, true);
  EXPECT_EQ(log_, "appCap@1 cap@1 tgt@2 bub@3 app@3 ");
  log_.clear();
  key(leaf, false);
  EXPECT_EQ(log_, "appCap@1 cap@1 tgt@2 app@2 ");
  log_.clear();
  dispatch(leaf, ping);  // not a keyboard event
  EXPECT_EQ(log_, "cap@1 tgt@2 bub@3 ");
  log_.clear();
  key(app, true);  // on the application itself: heard once
  EXPECT_EQ(log_, "app@2 ");
  log_.clear();
  tgt->react = [](Event& e) { e.stopPropagation(); };
  key(leaf, true);
  EXPECT_EQ(log_, "appCap@1 cap@1 tgt@2 ");
  log_.clear();
  appCap->react = [](Event& e) { e.stopPropagation(); };
  key(leaf, true);
  EXPECT_EQ(log_, "appCap@1 ");
  log_.clear();
  // Only the application listens: the path is still walked for it.
  appCap->react = nullptr;
  stage->removeEventListener(ping, cap, true);
  stage->removeEventListener(ping, bub);
  leaf->removeEventListener(ping, tgt);
  key(leaf, true);
  EXPECT_EQ(log_, "appCap@1 app@3 ");
}

TEST_F(EventsTest, NestedDispatchOverflowsOncePerEpisode) {
  EventDispatcher* d = object("d");
  LogListener* again = listener("x");
  int depth = 0, overflows = 0, silent = 0;
  again->react = [&](Event&) {
    ++depth;
    int r = dispatch(d, ping);
    if (r == kErrorRecursionOverflow) {
      ++overflows;
      // Further attempts in the same episode dispatch nothing.
      if (dispatch(d, ping) == kDisplayOk) ++silent;
    }
  };
  d->addEventListener(ping, again);
  log_.reserve(4096);
  EXPECT_EQ(dispatch(d, ping), kDisplayOk);
  EXPECT_EQ(depth, 256);
  EXPECT_EQ(overflows, 1);
  EXPECT_EQ(silent, 1);
  EXPECT_EQ(d->dispatchDepth(), 0);
}

TEST_F(EventsTest, BroadcastRegistrationFollowsTheCounters) {
  EventDispatcher* d = object("d");
  LogListener *a = listener("a"), *b = listener("b");
  const char* ef = eventtype::enterFrame();
  d->addEventListener(ef, a);
  d->addEventListener(ef, b);
  EXPECT_EQ(events_->broadcastCount(PlayerEvents::kEnterFrame), 1u);
  events_->broadcast(PlayerEvents::kEnterFrame, ef);
  EXPECT_EQ(log_, "a@2 b@2 ");
  d->removeEventListener(ef, a);
  EXPECT_EQ(events_->broadcastCount(PlayerEvents::kEnterFrame), 1u);
  d->removeEventListener(ef, b);
  EXPECT_EQ(events_->broadcastCount(PlayerEvents::kEnterFrame), 0u);
  // A plain dispatcher (no display object) is not registered.
  EventDispatcher* plain = new (c()) EventDispatcher(*events_);
  plain->addEventListener(ef, a);
  EXPECT_EQ(events_->broadcastCount(PlayerEvents::kEnterFrame), 0u);
}

// Stopped content leaves the frame broadcasts at once: a broadcast already
// under way passes it by, other dispatchers of the copy still hear it, and
// registering again (the counter back from 0) brings it back.
TEST_F(EventsTest, ForgottenDispatchersMissTheRunningBroadcast) {
  EventDispatcher *stopper = object("stopper"), *stopped = object("stopped"), *other = object("other");
  LogListener *s = listener("s"), *t = listener("t"), *o = listener("o");
  const char* ef = eventtype::enterFrame();
  const char* xf = eventtype::exitFrame();
  stopper->addEventListener(ef, s);
  stopped->addEventListener(ef, t);
  stopped->addEventListener(xf, t);
  other->addEventListener(ef, o);
  s->react = [&](Event&) { events_->forgetBroadcasts([&](EventDispatcher* d) { return d == stopped; }); };
  events_->broadcast(PlayerEvents::kEnterFrame, ef);
  EXPECT_EQ(log_, "s@2 o@2 ");
  s->react = nullptr;
  log_.clear();
  events_->broadcast(PlayerEvents::kEnterFrame, ef);
  events_->broadcast(PlayerEvents::kExitFrame, xf);
  EXPECT_EQ(log_, "s@2 o@2 ");
  // Back for one kind only.
  stopped->removeEventListener(ef, t);
  stopped->addEventListener(ef, t);
  log_.clear();
  events_->broadcast(PlayerEvents::kEnterFrame, ef);
  events_->broadcast(PlayerEvents::kExitFrame, xf);
  EXPECT_EQ(log_, "s@2 o@2 t@2 ");
}

// A node names its script object, never its dispatcher: the dispatcher is
// found through the lookup the script layer installs, and a peer the
// lookup does not know, a node without a peer or no lookup at all give
// none (the dispatcher still names its node).
TEST_F(EventsTest, ANodesDispatcherIsFoundThroughItsScriptPeer) {
  EventDispatcher* d = object("d");
  CoreDisplayObject* n = d->node();
  EXPECT_NE(static_cast<void*>(n->scriptPeer()), static_cast<void*>(d));
  EXPECT_EQ(dispatcherOf(n), d);
  EXPECT_EQ(dispatcherOf(node("plain", true)), nullptr);
  setPeerDispatcherLookup(nullptr);
  EXPECT_EQ(dispatcherOf(n), nullptr);
  setPeerDispatcherLookup(&testing::dispatcherOfStandIn);
  n->setScriptPeer(nullptr);
  EXPECT_EQ(dispatcherOf(n), nullptr);
  EXPECT_EQ(d->node(), n);
}

TEST_F(EventsTest, WeakListenersArePrunedAfterACollection) {
  EventDispatcher* d = object("d");
  GCRoot<EventDispatcher> keep(c(), d);
  GCWeakRef* w = nullptr;
  [&]() __attribute__((noinline)) {
    LogListener* l = listener("weak");
    w = gcGetWeakRef(l);
    d->addEventListener(ping, l, false, 0, true);
  }();
  GCRoot<GCWeakRef> cell(c(), w);
  volatile char wipe[8192];
  for (auto& x : wipe) x = 0;
  // Twice: a mark already under way keeps what was allocated during it.
  c()->collect(false);
  c()->collect(false);
  EXPECT_EQ(w->get(), nullptr);
  EXPECT_FALSE(d->hasEventListener(ping));
  dispatch(d, ping);
  EXPECT_EQ(log_, "");
}

// Adding, refusing and removing listeners costs the same with 10^5 of
// them on one type as with one: the index slots looked at stay a small
// multiple of the operations (a duplicate scan would look at n^2 / 2);
// dead weak registrations do not slow the next ones down.
// Listeners a test keeps (a collected list, rooted).
class KeptListeners final : public GCTraceableObject {
 public:
  KeptListeners(Collector* c, uint32_t n) : items(c, n) {}
  bool gcTrace(Collector* c, size_t) override {
    items.trace(c);
    return false;
  }
  PointerList<EventListener> items;
};

TEST_F(EventsTest, ManyListenersOnOneTypeCostLinearWork) {
  constexpr uint32_t kN = 100000;
  EventDispatcher* d = object("d");
  GCRoot<EventDispatcher> keep(c(), d);
  std::string quiet;
  GCRoot<KeptListeners> kept(c(), new (c()) KeptListeners(c(), kN));
  PointerList<EventListener>& all = kept.get()->items;
  for (uint32_t i = 0; i < kN; ++i) all.add(new (c()) LogListener(&quiet, "x"));
  const uint64_t before = events_->listenerProbes();
  uint64_t operations = 0;
  for (uint32_t i = 0; i < kN; ++i, ++operations) EXPECT_TRUE(d->addEventListener(ping, all.get(i), false, int32_t(i % 3)));
  for (uint32_t i = 0; i < kN; i += 7, ++operations) EXPECT_FALSE(d->addEventListener(ping, all.get(i), false, 9));
  for (uint32_t i = 0; i < kN; i += 2, ++operations) EXPECT_TRUE(d->removeEventListener(ping, all.get(i)));
  for (uint32_t i = 0; i < kN; i += 2, ++operations) EXPECT_FALSE(d->removeEventListener(ping, all.get(i)));
  EXPECT_LT(events_->listenerProbes() - before, 8 * operations);
  dispatch(d, ping);
  EXPECT_EQ(quiet.size(), size_t(kN / 2) * 4);  // each remaining one logged "x@2 "

  // 10^5 weak registrations whose listeners die, then 10^5 new ones.
  [&]() __attribute__((noinline)) {
    for (uint32_t i = 0; i < kN; ++i) d->addEventListener(ping, listener("gone"), false, 0, true);
  }();
  volatile char wipe[8192];
  for (auto& x : wipe) x = 0;
  c()->collect(false);
  c()->collect(false);
  const uint64_t middle = events_->listenerProbes();
  for (uint32_t i = 0; i < kN; i += 2) EXPECT_TRUE(d->addEventListener(ping, all.get(i), false, 1));
  EXPECT_LT(events_->listenerProbes() - middle, uint64_t(8) * kN);
  quiet.clear();
  log_.clear();
  dispatch(d, ping);
  EXPECT_EQ(quiet.size(), size_t(kN) * 4);
  EXPECT_EQ(log_, "");
}

TEST_F(EventsTest, NoListenerMakesNoEventAndPreventDefaultNeedsCancelable) {
  EventDispatcher *parent = object("p"), *kid = object("k");
  list().addChild(parent->node(), kid->node());
  list().removeChild(parent->node(), kid->node());
  list().addChild(parent->node(), kid->node());
  EXPECT_EQ(events_->eventsMade(), 0u);
  LogListener* l = listener("l");
  l->react = [](Event& e) { e.preventDefault(); };
  kid->addEventListener(eventtype::removed(), l);
  list().removeChild(parent->node(), kid->node());
  EXPECT_EQ(events_->eventsMade(), 1u);
  Event* e = new (c()) Event(ping, false, false);
  kid->addEventListener(ping, l);
  bool result = false;
  kid->dispatchEvent(*e, &result);
  EXPECT_TRUE(result);
  EXPECT_FALSE(e->isDefaultPrevented());
  Event* cancelable = new (c()) Event(ping, false, true);
  kid->dispatchEvent(*cancelable, &result);
  EXPECT_FALSE(result);
  // An event whose target is set is not dispatched again.
  log_.clear();
  kid->dispatchEvent(*cancelable, &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(log_, "");
}

// The look-ahead that skips the path list finds a listener anywhere above
// the target, in either phase, and one deep inside a broadcast subtree.
TEST_F(EventsTest, ListenersOnlyAboveOrDeepBelowStillHearAddsAndRemoves) {
  EventDispatcher *top = object("top"), *mid = object("mid"), *kid = object("kid"), *leaf = object("leaf");
  list().addChild(top->node(), mid->node());
  list().addChild(kid->node(), leaf->node());
  top->addEventListener(eventtype::added(), listener("cap"), true);
  mid->addEventListener(eventtype::removed(), listener("bub"));
  list().addChild(mid->node(), kid->node());
  list().removeChild(mid->node(), kid->node());
  EXPECT_EQ(log_, "cap@1 bub@3 ");
  log_.clear();
  const char* t = eventtype::addedToStage();
  leaf->addEventListener(t, listener("leaf"));
  events_->broadcastToSubtree(kid->node(), t);
  events_->broadcastToSubtree(top->node(), t);  // the leaf is not below top now
  EXPECT_EQ(log_, "leaf@2 ");
  EXPECT_EQ(events_->eventsMade(), 3u);
}

// Listeners of a subtree broadcast that remove or add nodes: everybody who
// was in the subtree when it began hears it once, nobody twice.
TEST_F(EventsTest, SubtreeBroadcastWalksASnapshot) {
  EventDispatcher *root = object("root"), *a = object("a"), *b = object("b"), *c1 = object("c");
  list().addChild(root->node(), a->node());
  list().addChild(root->node(), b->node());
  list().addChild(b->node(), c1->node());
  const char* t = eventtype::addedToStage();
  LogListener *la = listener("a"), *lb = listener("b"), *lc = listener("c");
  la->react = [&](Event&) {
    list().removeChild(root->node(), b->node());
    list().addChild(a->node(), c1->node());
  };
  a->addEventListener(t, la);
  b->addEventListener(t, lb);
  c1->addEventListener(t, lc);
  events_->broadcastToSubtree(root->node(), t);
  EXPECT_EQ(log_, "a@2 b@2 c@2 ");
}

TEST_F(EventsTest, ListenerErrorsGoToTheUncaughtSinkAndTheDispatchGoesOn) {
  struct Sink : UncaughtErrorSink {
    void listenerThrew(EventDispatcher*, const ListenerException& e) override { last = e.errorNumber; }
    int last = 0;
  } sink;
  events_->setUncaughtErrors(&sink);
  EventDispatcher* d = object("d");
  LogListener *thrower = listener("t"), *next = listener("n");
  thrower->react = [](Event&) { throw ListenerException{1009}; };
  d->addEventListener(ping, thrower);
  d->addEventListener(ping, next);
  dispatch(d, ping);
  EXPECT_EQ(sink.last, 1009);
  EXPECT_EQ(log_, "t@2 n@2 ");
}

}  // namespace
}  // namespace tq

#include "player/display/events/player_event_delivery.h"

namespace tq {
namespace {

TEST_F(EventsTest, PlayerSeamBroadcastsFramePhasesAndDispatchesPaths) {
  PlayerEventDelivery delivery(*events_);
  EventDispatcher *parent = object("p"), *kid = object("k");
  list().addChild(parent->node(), kid->node());
  kid->addEventListener(eventtype::exitFrame(), listener("exit"));
  parent->addEventListener(ping, listener("bubbled"));
  PlayerEventRecord frame;
  frame.type = "exitFrame";
  delivery.broadcast(frame);
  PlayerEventRecord throttle;
  throttle.type = "throttle";  // nobody listens for it here
  delivery.broadcast(throttle);
  PlayerEventRecord e;
  e.type = "ping";
  e.bubbles = true;
  delivery.dispatchPath(kid->node(), e);
  EXPECT_EQ(log_, "exit@2 bubbled@3 ");
}

// The player's activation reaches every display object listening for it,
// at the target and never along a path; one that stops listening, or
// listens for the other state only, hears nothing.
TEST_F(EventsTest, ActivationIsBroadcastToItsListeners) {
  PlayerEventDelivery delivery(*events_);
  EventDispatcher *parent = object("p"), *kid = object("k");
  list().addChild(parent->node(), kid->node());
  LogListener* on = listener("on");
  LogListener* off = listener("off");
  kid->addEventListener(eventtype::activate(), on);
  parent->addEventListener(eventtype::deactivate(), off);
  EXPECT_EQ(events_->broadcastCount(PlayerEvents::kActivate), 1u);
  PlayerEventRecord a;
  a.type = "activate";
  PlayerEventRecord d;
  d.type = "deactivate";
  delivery.broadcast(d);
  delivery.broadcast(a);
  EXPECT_EQ(log_, "off@2 on@2 ");
  log_.clear();
  kid->removeEventListener(eventtype::activate(), on);
  EXPECT_EQ(events_->broadcastCount(PlayerEvents::kActivate), 0u);
  delivery.broadcast(a);
  parent->removeAllListeners();
  EXPECT_EQ(events_->broadcastCount(PlayerEvents::kDeactivate), 0u);
  delivery.broadcast(d);
  EXPECT_EQ(log_, "");

  // The throttle carries its state and rate to the ThrottleEvent it makes.
  const char* state = nullptr;
  double rate = 0;
  uint32_t made = 0;
  LogListener* t = listener("t");
  t->react = [&](Event& e) {
    state = e.input().throttleState;
    rate = e.input().targetFrameRate;
    made = e.scriptClass();
  };
  kid->addEventListener(eventtype::throttle(), t);
  PlayerEventRecord th;
  th.type = "throttle";
  th.state = "pause";
  th.frameRate = 0.5;
  delivery.broadcast(th);
  EXPECT_EQ(log_, "t@2 ");
  EXPECT_STREQ(state, "pause");
  EXPECT_EQ(rate, 0.5);
  EXPECT_EQ(made, 333u);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Stage coordinates go through whole twentieths of a pixel and every
// ancestor's matrix; no node answers 0.
TEST_F(EventsTest, StageCoordinatesOfALocalPoint) {
  CoreDisplayObject* parent = node("parent");
  CoreDisplayObject* kid = node("kid");
  ASSERT_EQ(list().addChild(parent, kid), 0);
  EXPECT_EQ(stageCoordinateOf(kid, 10.03, 5, false), 10.0);  // 200.6 twips become 200
  EXPECT_EQ(stageCoordinateOf(kid, 10.03, 5, true), 5.0);
  EXPECT_EQ(stageCoordinateOf(kid, -0.07, 0, false), -0.05);  // toward zero
  MATRIX m;
  m.setScaleFixed(0x20000, 0x10000);  // x doubled
  m.tx = 40;                          // then 2 pixels right
  parent->setMatrix(m);
  MATRIX k;
  k.ty = 20;  // the kid 1 pixel down in its parent
  kid->setMatrix(k);
  EXPECT_EQ(stageCoordinateOf(kid, 1.5, 2, false), 5.0);
  EXPECT_EQ(stageCoordinateOf(kid, 1.5, 2, true), 3.0);
  EXPECT_EQ(stageCoordinateOf(nullptr, 1.5, 2, false), 0.0);
  Event* e = new (c()) Event(ping, false, false);
  EXPECT_TRUE(std::isnan(e->input().localX));
  EXPECT_FALSE(e->input().isToolButtonDown(40));
}

// A subtree's touch and gesture listeners, summed over every node below it
// (nodes without a dispatcher count 0); a directional tap is not a gesture
// listener.
TEST_F(EventsTest, ListenerCountsOfASubtree) {
  EventDispatcher* top = object("top");
  EventDispatcher* mid = object("mid");
  CoreDisplayObject* plain = node("plain", false);
  EventDispatcher* leaf = object("leaf");
  ASSERT_EQ(list().addChild(top->node(), mid->node()), kDisplayOk);
  ASSERT_EQ(list().addChild(mid->node(), plain), kDisplayOk);
  ASSERT_EQ(list().addChild(plain, leaf->node()), kDisplayOk);
  LogListener* l = listener("l");
  top->addEventListener(internEventType("touchBegin"), l);
  mid->addEventListener(internEventType("touchTap"), l);
  mid->addEventListener(internEventType("gestureZoom"), l);
  leaf->addEventListener(internEventType("gestureSwipe"), l);
  leaf->addEventListener(internEventType("gestureDirectionalTap"), l);
  leaf->addEventListener(internEventType("proximityMove"), l, true);
  leaf->addEventListener(ping, l);
  TreeListenerCounts all = countListenersInTree(top->node());
  EXPECT_EQ(all.touch, 3);
  EXPECT_EQ(all.gesture, 2);
  TreeListenerCounts below = countListenersInTree(plain);
  EXPECT_EQ(below.touch, 1);
  EXPECT_EQ(below.gesture, 1);
  EXPECT_EQ(countListenersInTree(nullptr).touch, 0);
}

}  // namespace
}  // namespace tq
