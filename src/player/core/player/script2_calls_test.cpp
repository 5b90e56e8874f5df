// Calls from the player into script-2: native callees, the recursion limit
// and the stack guard, frames and their stacks, script-defined bodies handed
// to the executor, halts, and the script-2 intervals on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_test_support.h"
#include "player/core/security/player_contexts.h"
#include "player/core/player/script2_calls.h"
#include "player/core/player/script2_clip_tree.h"
#include "player/core/player/script2_intervals.h"
#include "script2/core/lookup.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/natives/natives.h"
#include "script2/objects/weak_listeners.h"
#include "script2/objects/convert.h"
#include "player/movie/loading/component_cache.h"
#include "platform/files/platform_file_system.h"

namespace tq {
namespace {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;
using script2::ValueStack;

// What the test natives do: one std::function per native, found by peer.
std::vector<std::function<void(NativeCallRecord*)>>& natives() {
  static std::vector<std::function<void(NativeCallRecord*)>> v;
  return v;
}
void testDispatcher(NativeCallRecord* r) { natives()[r->method](r); }

class Script2CallTest : public testing::PlayerTest {
 protected:
  void SetUp() override {
    testing::PlayerTest::SetUp();
    natives().clear();
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
  }
  void TearDown() override {
    held_.clear();
    scope_.reset();
    testing::PlayerTest::TearDown();
  }
  Script2Runtime& rt() { return player_->script2(); }
  ValueStack& stack() { return rt().argumentStack(); }
  Script2Object* native(std::function<void(NativeCallRecord*)> f) {
    natives().push_back(std::move(f));
    Script2Object* o = Script2Object::create(rt());
    o->setNativeDispatcher(&testDispatcher);
    o->setNativePeer(natives().size() - 1);
    held_.push_back(Script2Value::fromObject(rt(), o));
    return o;
  }
  Script2Value num(double d) { return Script2Value::fromNumber(rt(), d); }
  bool call(Script2Object* fn, uint32_t argc) {
    return player_->callScript2Function(nullptr, nullptr, Script2Value(), argc, false, fn, 0, 0);
  }
  std::unique_ptr<CollectorEnterScope> scope_;
  std::vector<Script2Value> held_;
};

TEST_F(Script2CallTest, NativeCalleeTakesItsArgumentsAndLeavesOneResult) {
  int32_t seenArgc = -1;
  int thirdKind = -1;
  double first = 0;
  Script2Object* fn = native([&](NativeCallRecord* r) {
    seenArgc = r->argc;
    first = r->arg(0).doubleValue();
    thirdKind = r->arg(2).kind();
    r->result = Script2Value::fromInt(*r->rt, 42);
  });
  // argc 3 with only two values: the missing one reads undefined and the
  // stack keeps just the result.
  stack().push(num(2));
  stack().push(num(1));  // the first argument is on top
  EXPECT_FALSE(call(fn, 3));
  EXPECT_EQ(seenArgc, 3);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(thirdKind, script2::kKindUndefined);
  ASSERT_EQ(stack().length(), 1u);
  EXPECT_EQ(stack().pop().doubleValue(), 42);

  // A callee that is no function: the arguments go, undefined is the result.
  Script2Object* plain = Script2Object::create(rt());
  Script2Value holdPlain = Script2Value::fromObject(rt(), plain);
  stack().push(num(5));
  EXPECT_FALSE(call(plain, 1));
  ASSERT_EQ(stack().length(), 1u);
  EXPECT_EQ(stack().pop().kind(), script2::kKindUndefined);

  // A name with neither object nor clip resolves to nothing.
  stack().push(num(5));
  EXPECT_FALSE(player_->callScript2Function(nullptr, nullptr, Script2Value::fromName(rt().intern("nowhere")), 1,
                                            false, nullptr, 0, 0));
  ASSERT_EQ(stack().length(), 1u);
  EXPECT_EQ(stack().pop().kind(), script2::kKindUndefined);

  // A method by name on an object (the Script2Host entry uses the same path).
  Script2Object* holder = Script2Object::create(rt());
  Script2Value holdHolder = Script2Value::fromObject(rt(), holder);
  holder->setMemberByName("go", Script2Value::fromObject(rt(), fn));
  EXPECT_FALSE(player_->callScript2Function(holder, nullptr, Script2Value::fromName(rt().intern("go")), 0,
                                            false, nullptr, 0, 0));
  EXPECT_EQ(stack().pop().doubleValue(), 42);
  EXPECT_EQ(stack().length(), 0u);

  // Many arguments go through a collected block, first first.
  Script2Object* sum = native([&](NativeCallRecord* r) {
    double s = 0;
    for (int i = 0; i < r->argc; ++i) s += r->arg(i).doubleValue() * (i + 1);
    r->result = Script2Value::fromNumber(*r->rt, s);
  });
  for (int i = 600; i >= 1; --i) stack().push(num(i));
  EXPECT_FALSE(call(sum, 600));
  double want = 0;
  for (int i = 1; i <= 600; ++i) want += double(i) * i;
  ASSERT_EQ(stack().length(), 1u);
  EXPECT_EQ(stack().pop().doubleValue(), want);
}

TEST_F(Script2CallTest, RecursionLimitAbortsAndAbortedCallsLeaveTheStack) {
  int depth = 0, deepest = 0;
  Script2Object* self = nullptr;
  self = native([&](NativeCallRecord*) {
    deepest = std::max(deepest, ++depth);
    player_->callScript2Function(nullptr, nullptr, Script2Value(), 0, false, self, 0, 0);
    stack().drop(1);
    --depth;
  });
  EXPECT_EQ(player_->script2RecursionLimit(), 256);
  call(self, 0);
  // The 256th nested call is refused: 255 natives ran.
  EXPECT_EQ(deepest, 255);
  EXPECT_TRUE(player_->script2Aborted());
  EXPECT_EQ(player_->nativeCallDepth(), 0);
  EXPECT_EQ(player_->script2FrameDepth(), 0);
  EXPECT_EQ(stack().length(), 1u);  // the outermost call's one result
  stack().drop(1);

  // While aborted no call runs and the caller's arguments stay.
  int ran = 0;
  Script2Object* other = native([&](NativeCallRecord*) { ++ran; });
  stack().push(num(1));
  stack().push(num(2));
  EXPECT_FALSE(call(other, 2));
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(stack().length(), 2u);
  stack().drop(2);

  // An interval of an aborted player calls nothing and clears what it
  // pushed itself.
  load(30);
  std::vector<Script2Value> args = {Script2Value::fromObject(rt(), other), num(10), num(1), num(2)};
  player_->script2IntervalFunction(0, args.data(), int32_t(args.size()));
  tick(100, 60);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(stack().length(), 0u);
}

TEST_F(Script2CallTest, AWorkerPlayerStopsAtItsOwnLimit) {
  scope_.reset();
  CorePlayer* worker = createPlayer(globals_.get(), nullptr, player_, platform_.get());
  ASSERT_NE(worker, nullptr);
  {
    CollectorEnterScope inWorker(worker->collector());
    EXPECT_EQ(worker->script2RecursionLimit(), 175);
    Script2Runtime& wrt = worker->script2();
    int depth = 0, deepest = 0;
    Script2Object* self = Script2Object::create(wrt);
    Script2Value holdSelf = Script2Value::fromObject(wrt, self);
    natives().push_back([&](NativeCallRecord*) {
      deepest = std::max(deepest, ++depth);
      worker->callScript2Function(nullptr, nullptr, Script2Value(), 0, false, self, 0, 0);
      wrt.argumentStack().drop(1);
      --depth;
    });
    self->setNativeDispatcher(&testDispatcher);
    self->setNativePeer(natives().size() - 1);
    worker->callScript2Function(nullptr, nullptr, Script2Value(), 0, false, self, 0, 0);
    EXPECT_EQ(deepest, 174);  // the 175th nested call is refused
    EXPECT_TRUE(worker->script2Aborted());
    EXPECT_FALSE(player_->script2Aborted());
    wrt.argumentStack().drop(1);
  }
  delete worker;
  scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
}

TEST_F(Script2CallTest, StackGuardAnswersBeforeARaisedRecursionLimit) {
  // The script-limits tag may raise the limit to 65535; native recursion
  // that deep would overflow the thread's stack.
  player_->setScriptLimits(65535, 0);
  EXPECT_EQ(player_->script2RecursionLimit(), 65535);
  int deepest = 0, depth = 0;
  Script2Object* self = nullptr;
  self = native([&](NativeCallRecord*) {
    deepest = std::max(deepest, ++depth);
    volatile char pad[16384];  // a heavy native frame
    pad[0] = 1;
    (void)pad[0];
    player_->callScript2Function(nullptr, nullptr, Script2Value(), 0, false, self, 0, 0);
    stack().drop(1);
    --depth;
  });
  call(self, 0);
  EXPECT_TRUE(player_->script2Aborted());
  EXPECT_LT(deepest, 65534);
  EXPECT_GT(deepest, 10);
  EXPECT_EQ(stack().length(), 1u);
}

TEST_F(Script2CallTest, FramesReapAfterTheOutermostPopAndFindDyingTimelines) {
  // A frame reserving nothing leaves both stacks as they were.
  const uint32_t values = player_->script2Values().length();
  const uint32_t regs = player_->script2Registers().length();
  const uint64_t reaps = player_->frameReaps();
  player_->pushFrame(new (player_->collector()) ActivationFrame(player_, 0));
  EXPECT_EQ(player_->script2Values().length(), values);
  auto* inner = new (player_->collector()) ActivationFrame(player_, 3);
  player_->pushFrame(inner);
  ASSERT_TRUE(inner->reserveRegisters(2));
  EXPECT_EQ(player_->script2Values().length(), values + 3);
  inner->setValue(1, num(7.5));
  inner->setRegister(1, num(8.5));
  EXPECT_EQ(player_->script2FrameDepth(), 2);

  // Frames acting for a timeline are found through the chain.
  TimelineThread* root = player_->rootTimeline();
  inner->setTargets(root, nullptr);
  EXPECT_EQ(player_->nextFrameOf(root), inner);
  EXPECT_EQ(player_->nextFrameOf(root, inner), nullptr);
  EXPECT_EQ(player_->forgetTimelineFrames(root), 1);
  EXPECT_TRUE(inner->cleared());
  EXPECT_EQ(inner->firstTarget(), nullptr);
  EXPECT_EQ(player_->nextFrameOf(root), nullptr);

  // Popping an inner frame returns its slots (they read undefined) and does
  // not reap; the outermost pop does.
  const uint32_t slot = uint32_t(inner->valueBase()) + 1;
  player_->popFrame();
  EXPECT_EQ(player_->script2Values().length(), values);
  EXPECT_EQ(player_->script2Registers().length(), regs);
  EXPECT_EQ(player_->frameReaps(), reaps);
  player_->script2Values().pushUndefined(3);
  EXPECT_EQ(player_->script2Values().at(slot), script2::kWordUndefined);
  player_->script2Values().drop(3);
  player_->popFrame();
  EXPECT_EQ(player_->frameReaps(), reaps + 1);
  player_->popFrame();  // an empty chain: nothing
  EXPECT_EQ(player_->script2FrameDepth(), 0);

  // Every call from the player runs in a frame; nested calls reap once.
  int seenDepth = 0;
  Script2Object* leaf = native([&](NativeCallRecord*) { seenDepth = player_->script2FrameDepth(); });
  Script2Object* outer = native([&](NativeCallRecord*) {
    player_->callScript2Function(nullptr, nullptr, Script2Value(), 0, false, leaf, 0, 0);
    stack().drop(1);
  });
  call(outer, 0);
  stack().drop(1);
  EXPECT_EQ(seenDepth, 2);
  EXPECT_EQ(player_->frameReaps(), reaps + 2);
}

// Object values on the four script-2 stacks (the runtime's argument and
// call stacks, the frames' registers and working values) carry the pinned
// bit through each reap of the zero-count table, where the reap's other
// listeners see it, and lose it after; values of other kinds are left
// alone.
TEST_F(Script2CallTest, ObjectValuesOnTheScript2StacksArePinnedAcrossAReap) {
  Collector* c = player_->collector();
  ValueStack* stacks[] = {&rt().argumentStack(), &rt().callStack(), &player_->script2Registers(),
                          &player_->script2Values()};
  std::vector<Script2Value> objects;
  for (ValueStack* s : stacks) {
    objects.push_back(Script2Value::newObject(rt()));
    s->push(objects.back());
    s->push(num(2.5));
  }
  auto pinnedCount = [&] {
    int n = 0;
    for (const Script2Value& v : objects) n += static_cast<RcObjectBase*>(v.object())->isPinned();
    return n;
  };
  player_->pinScript2Values();
  EXPECT_EQ(pinnedCount(), 4);
  player_->unpinScript2Values();
  EXPECT_EQ(pinnedCount(), 0);

  struct Watch final : CollectorCallback {
    using CollectorCallback::CollectorCallback;
    // Runs before the player's unpin: it was registered after the player.
    void postreap() override { seen.push_back(count()); }
    std::function<int()> count;
    std::vector<int> seen;
  } watch(c);
  watch.count = pinnedCount;
  {
    // Something for the reap to look at: a count taken and given back.
    Script2Value dropped = Script2Value::newObject(rt());
  }
  player_->pushFrame(new (c) ActivationFrame(player_, 0));
  const uint64_t reaps = player_->frameReaps();
  player_->popFrame();
  EXPECT_EQ(player_->frameReaps(), reaps + 1);
  ASSERT_FALSE(watch.seen.empty());
  EXPECT_EQ(watch.seen.back(), 4);
  EXPECT_EQ(pinnedCount(), 0);
  for (ValueStack* s : stacks) s->drop(2);
}

// What a frame holds (its slots, registers and this) lives through a
// collection while the frame is on the chain, and goes once it is popped.
TEST_F(Script2CallTest, FrameValuesAreRootsWhileTheFrameIsOnTheChain) {
  Collector* c = player_->collector();
  GCRoot<GCWeakRef> inSlot(c), inRegister(c), asThis(c);
  tq::testing::inFreshFrame([&] {
    auto* f = new (c) ActivationFrame(player_, 2);
    player_->pushFrame(f);
    ASSERT_TRUE(f->reserveRegisters(2));
    Script2Value a = Script2Value::newObject(rt()), b = Script2Value::newObject(rt()),
                 t = Script2Value::newObject(rt());
    inSlot = gcGetWeakRef(a.object());
    inRegister = gcGetWeakRef(b.object());
    asThis = gcGetWeakRef(t.object());
    f->setValue(1, a);
    f->setRegister(1, b);
    f->setThis(t);
  });
  tq::testing::wipeStack();
  c->collect(false, true);
  c->zct().reap(false);
  EXPECT_NE(inSlot->get(), nullptr);
  EXPECT_NE(inRegister->get(), nullptr);
  EXPECT_NE(asThis->get(), nullptr);
  player_->popFrame();
  tq::testing::wipeStack();
  c->collect(false, true);
  c->zct().reap(false);
  EXPECT_EQ(inSlot->get(), nullptr);
  EXPECT_EQ(inRegister->get(), nullptr);
  EXPECT_EQ(asThis->get(), nullptr);
}

TEST_F(Script2CallTest, ScriptDefinedBodyIsBoundRecordedAndGivesUndefined) {
  Script2FunctionBody* body = Script2FunctionBody::create(player_->collector(), 3);
  GCRoot<Script2FunctionBody> holdBody(player_->collector(), body);
  body->offset = 120;
  body->length = 33;
  body->withRegisters = true;
  body->registerCount = 3;
  body->flags = kPreloadThis | kPreloadArguments | kPreloadSuper;
  body->setParam(player_->collector(), 0, rt().intern("a"), 0);
  body->setParam(player_->collector(), 1, rt().intern("b"), 2);
  body->setParam(player_->collector(), 2, rt().intern("c"), 0);
  Script2Object* fn = makeScriptFunction(rt(), body);
  Script2Value holdFn = Script2Value::fromObject(rt(), fn);
  Script2Object* self = Script2Object::create(rt());
  Script2Value holdSelf = Script2Value::fromObject(rt(), self);

  uintptr_t r1 = 0, r2 = 0;
  double a = 0;
  bool hasC = false, hasThis = true;
  player_->setBodyObserver([&](ActivationFrame& f) {
    r1 = f.registerWord(1);
    r2 = f.registerWord(2);
    Script2Value v;
    Script2Object* act = f.activationObject();
    if (script2::Script2Member* m = act->findMemberByCString("a")) a = Script2Value::fromWord(m->value.word()).doubleValue();
    hasC = act->findMemberByCString("c") != nullptr;
    hasThis = act->findMemberByCString("this") != nullptr;
  });
  // argc 3 over a stack of 2: a = 1, b (register 2) = 2, c undefined.
  stack().push(num(2));
  stack().push(num(1));
  const uint64_t before = player_->actionRecorder().total();
  EXPECT_TRUE(player_->callScript2Function(self, nullptr, Script2Value(), 3, false, fn, 0, 0));
  ASSERT_EQ(stack().length(), 1u);
  EXPECT_EQ(stack().pop().kind(), script2::kKindUndefined);
  EXPECT_EQ(a, 1);
  EXPECT_TRUE(hasC);
  EXPECT_FALSE(hasThis);  // preloaded instead
  // Three registers: this and arguments are preloaded (1 and 2), super
  // finds no register left; register 2 then holds arguments.
  EXPECT_EQ(r1, holdSelf.word());
  EXPECT_EQ(script2::kindOfWord(r2), script2::kKindObject);
  EXPECT_NE(r2, holdSelf.word());
  ASSERT_EQ(player_->actionRecorder().total(), before + 1);
  ActionRun run = player_->actionRecorder().records().back();
  EXPECT_EQ(run.list, ActionSource::kFunctionBody);
  EXPECT_EQ(run.offset, 120);
  EXPECT_EQ(run.length, 33);
  EXPECT_EQ(player_->script2FrameDepth(), 0);
  EXPECT_EQ(player_->script2Registers().length(), 0u);

  // The largest register count: every register there, the preloads first.
  body->registerCount = 255;
  uintptr_t last = 0;
  player_->setBodyObserver([&](ActivationFrame& f) {
    r1 = f.registerWord(1);
    last = f.registerWord(254);
  });
  stack().push(num(4));
  EXPECT_TRUE(player_->callScript2Function(self, nullptr, Script2Value(), 1, false, fn, 0, 0));
  EXPECT_EQ(r1, holdSelf.word());
  EXPECT_EQ(last, script2::kWordUndefined);
  EXPECT_EQ(stack().pop().kind(), script2::kKindUndefined);
  player_->setBodyObserver(nullptr);
}

// A recording clip tree: a clip's node is its timeline; the clip's parent
// and grandparent are two fake nodes whose script objects are given.
class FakeClipTree final : public Script2ClipTree {
 public:
  script2::Script2Object* scriptObjectOf(script2::Script2Timeline* t) override {
    if (t == reinterpret_cast<script2::Script2Timeline*>(&parentNode_)) return parentObject;
    if (t == reinterpret_cast<script2::Script2Timeline*>(&topNode_)) return topObject;
    return t == clip ? clipObject : nullptr;
  }
  script2::Script2Node* nodeOfTimeline(script2::Script2Timeline* t) override {
    return reinterpret_cast<script2::Script2Node*>(t);
  }
  script2::Script2Timeline* timelineOfNode(script2::Script2Node* n) override {
    return reinterpret_cast<script2::Script2Timeline*>(n);
  }
  script2::Script2Node* parentNode(script2::Script2Node* n) override {
    if (n == nodeOfTimeline(clip)) return reinterpret_cast<script2::Script2Node*>(&parentNode_);
    if (n == reinterpret_cast<script2::Script2Node*>(&parentNode_)) return reinterpret_cast<script2::Script2Node*>(&topNode_);
    return nullptr;
  }
  int nodeMovieVersion(script2::Script2Node*) override { return version; }
  script2::Script2Node* levelNode(int32_t level) override {
    return level == 0 && withLevel ? nodeOfTimeline(clip) : nullptr;
  }
  bool nodeLocksRoot(script2::Script2Node* n) override {
    if (lockClip && n == nodeOfTimeline(clip)) return true;
    return lockParent && n == reinterpret_cast<script2::Script2Node*>(&parentNode_);
  }
  std::string slashTargetPath(script2::Script2Timeline* t) override { return t == clip ? clipPath : std::string(); }
  void setClipProperty(script2::Script2Timeline* t, int index, const Script2Value& v) override {
    stores.push_back({t, index, v.doubleValue()});
  }
  struct Store {
    script2::Script2Timeline* t;
    int index;
    double value;
    bool operator==(const Store&) const = default;
  };
  script2::Script2Timeline* clip = nullptr;
  Script2Object* clipObject = nullptr;
  Script2Object* parentObject = nullptr;
  Script2Object* topObject = nullptr;
  bool lockParent = false;
  bool lockClip = false;
  int version = 8;
  std::string clipPath;
  // The clip is level 0's.
  bool withLevel = false;
  std::vector<Store> stores;

 private:
  int parentNode_ = 0;
  int topNode_ = 0;
};

// A window name that names a level or a clip path of the player is a
// target, not a browser window (the queue then keeps both requests).
TEST_F(Script2CallTest, AWindowNameNamingALevelIsATarget) {
  TimelineThread* root = player_->rootTimeline();
  FakeClipTree tree;
  tree.clip = CorePlayer::script2TimelineOf(root);
  tree.clipObject = Script2Object::createClip(rt(), tree.clip);
  held_.push_back(Script2Value::fromObject(rt(), tree.clipObject));
  tree.withLevel = true;
  EXPECT_FALSE(player_->namesExistingTarget("_level0"));  // no clip tree: no targets
  player_->setClipTree(&tree);
  EXPECT_TRUE(player_->namesExistingTarget("_level0"));
  EXPECT_FALSE(player_->namesExistingTarget("_level3"));
  EXPECT_FALSE(player_->namesExistingTarget("results"));
  EXPECT_FALSE(player_->namesExistingTarget(""));
  player_->setClipTree(nullptr);
}

// "/" from a clip that locks its root names that root, not level 0, in
// content of version 8 and later; older content ignores the lock.
TEST_F(Script2CallTest, SlashFromAClipThatLocksItsRootStaysInsideIt) {
  TimelineThread* root = player_->rootTimeline();
  FakeClipTree tree;
  tree.clip = CorePlayer::script2TimelineOf(root);
  tree.clipObject = Script2Object::createClip(rt(), tree.clip);
  held_.push_back(Script2Value::fromObject(rt(), tree.clipObject));
  tree.clipPath = "/holder/loaded";
  player_->setClipTree(&tree);
  struct Case {
    bool lock;
    int version;
    const char* want;
    bool levelLoad;
  };
  for (const Case& c : {Case{false, 9, "_level0", true}, Case{true, 9, "/holder/loaded", false},
                        Case{true, 8, "/holder/loaded", false}, Case{true, 7, "_level0", true}}) {
    SCOPED_TRACE(::testing::Message() << c.lock << " v" << c.version);
    tree.lockClip = c.lock;
    tree.version = c.version;
    int32_t flags = 0x41;
    std::optional<std::string> got;
    playerEntry(player_, kCallbackEntry, [&] { got = player_->resolveLoadTarget("/", root, &flags); });
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(flags, c.levelLoad ? 0x01 : 0x41);
  }
  player_->setClipTree(nullptr);
}

// An initialisation object goes into the clip in member order: built-in
// property names through the tree's property store, other names onto the
// clip's script object, hidden ones not at all; it is then forgotten. A
// clip's construction record applies it first; a dead one is dropped.
TEST_F(Script2CallTest, InitObjectsGoIntoTheClipInOrderAndConstructionAppliesThem) {
  TimelineThread* root = player_->rootTimeline();
  FakeClipTree tree;
  tree.clip = CorePlayer::script2TimelineOf(root);
  tree.clipObject = Script2Object::create(rt());
  held_.push_back(Script2Value::fromObject(rt(), tree.clipObject));
  player_->setClipTree(&tree);
  Script2Object* init = Script2Object::create(rt());
  Script2Value holdInit = Script2Value::fromObject(rt(), init);
  init->setMemberByName("foo", num(1));
  init->setMemberByName("_x", num(5));
  init->setMemberByName("hidden", num(2));
  init->addAttributes(init->findMemberByCString("hidden"), script2::kAttrDontEnum);
  init->setMemberByName("_ALPHA", num(50));
  init->setMemberByName("bar", num(3));
  const int x = script2::propertyIndexOfName(rt().intern("_x"));
  const int alpha = script2::propertyIndexOfName(rt().intern("_alpha"));
  ASSERT_GE(x, 0);
  ASSERT_GE(alpha, 0);

  root->setInitObject(init->getObjectHandle());
  player_->applyInitObject(*root);
  EXPECT_EQ(tree.stores, (std::vector<FakeClipTree::Store>{{tree.clip, x, 5}, {tree.clip, alpha, 50}}));
  ASSERT_NE(tree.clipObject->findMemberByCString("foo"), nullptr);
  ASSERT_NE(tree.clipObject->findMemberByCString("bar"), nullptr);
  EXPECT_EQ(tree.clipObject->findMemberByCString("hidden"), nullptr);
  EXPECT_EQ(tree.clipObject->findMemberByCString("_x"), nullptr);
  EXPECT_EQ(root->initObject(), nullptr);
  player_->applyInitObject(*root);  // forgotten: nothing again
  EXPECT_EQ(tree.stores.size(), 2u);

  // The construction record of the clip applies it before it is recorded.
  tree.stores.clear();
  root->setInitObject(init->getObjectHandle());
  player_->actionRecorder().take();
  queueActionBlock(player_->actionList(ActionListKind::kConstruct), player_, nullptr, 0, root, -1, nullptr,
                   nullptr, 0x7fffffff, nullptr);
  playerEntry(player_, kCallbackEntry, [&] { player_->runActionLists(); });
  EXPECT_EQ(tree.stores.size(), 2u);
  EXPECT_EQ(root->initObject(), nullptr);
  EXPECT_EQ(player_->actionRecorder().take().size(), 1u);

  // An object gone before its clip was made is dropped unread.
  tree.stores.clear();
  root->setInitObject(init->getObjectHandle());
  init->teardown();
  player_->applyInitObject(*root);
  EXPECT_TRUE(tree.stores.empty());
  EXPECT_EQ(root->initObject(), nullptr);
  player_->setClipTree(nullptr);
}

// _root and _parent registers come from the clip tree: the top of the
// clip's tree, or the clip that locks its root; the clip's parent. Without
// a tree both are undefined. A clip unloaded while its call is prepared
// ends the call unrun.
TEST_F(Script2CallTest, RootAndParentPreloadsComeFromTheClipTree) {
  TimelineThread* root = player_->rootTimeline();
  FakeClipTree tree;
  tree.clip = CorePlayer::script2TimelineOf(root);
  tree.parentObject = Script2Object::create(rt());
  tree.topObject = Script2Object::create(rt());
  held_.push_back(Script2Value::fromObject(rt(), tree.parentObject));
  held_.push_back(Script2Value::fromObject(rt(), tree.topObject));
  Script2FunctionBody* body = Script2FunctionBody::create(player_->collector(), 0);
  GCRoot<Script2FunctionBody> holdBody(player_->collector(), body);
  body->withRegisters = true;
  body->registerCount = 4;
  body->flags = kPreloadRoot | kPreloadParent | kPreloadGlobal;
  Script2Object* fn = makeScriptFunction(rt(), body);
  Script2Value holdFn = Script2Value::fromObject(rt(), fn);
  uintptr_t r1 = 0, r2 = 0;
  player_->setBodyObserver([&](ActivationFrame& f) {
    r1 = f.registerWord(1);
    r2 = f.registerWord(2);
  });
  auto callOnClip = [&] {
    const bool started = player_->callScript2Function(nullptr, tree.clip, Script2Value(), 0, false, fn, 0, 0);
    EXPECT_EQ(stack().pop().kind(), script2::kKindUndefined);
    return started;
  };
  EXPECT_TRUE(callOnClip());
  EXPECT_EQ(r1, script2::kWordUndefined);
  EXPECT_EQ(r2, script2::kWordUndefined);

  player_->setClipTree(&tree);
  EXPECT_TRUE(callOnClip());
  EXPECT_EQ(r1, Script2Value::fromObject(rt(), tree.topObject).word());
  EXPECT_EQ(r2, Script2Value::fromObject(rt(), tree.parentObject).word());
  tree.lockParent = true;
  EXPECT_TRUE(callOnClip());
  EXPECT_EQ(r1, Script2Value::fromObject(rt(), tree.parentObject).word());

  const uint64_t before = player_->actionRecorder().total();
  player_->setBodyObserver([&](ActivationFrame&) { root->destroy(); });
  EXPECT_FALSE(callOnClip());
  EXPECT_EQ(player_->actionRecorder().total(), before);
  EXPECT_EQ(stack().length(), 0u);
  player_->setBodyObserver(nullptr);
  player_->setClipTree(nullptr);
}

// A player on a collector it did not make (the runtime's) goes first; the
// frame it kept for reuse is finalized with the collector afterwards and
// must not reach the player then.
TEST(Script2Frames, AKeptFrameOutlivesAPlayerOnACollectorItDidNotMake) {
  testing::ensureHeap();
  auto collector = std::make_unique<Collector>();
  VirtualClock clock;
  HeadlessPlatformPlayer platform(&clock);
  CoreGlobals globals;
  CorePlayer* p = createPlayer(&globals, collector.get(), nullptr, &platform, makePlainScriptCore);
  ASSERT_NE(p, nullptr);
  {
    CollectorEnterScope scope(collector.get());
    natives().clear();
    natives().push_back([](NativeCallRecord* r) { r->result = r->arg(0); });
    Script2Object* fn = Script2Object::create(p->script2());
    fn->setNativeDispatcher(&testDispatcher);
    fn->setNativePeer(0);
    Script2Value holdFn = Script2Value::fromObject(p->script2(), fn);
    p->script2().argumentStack().push(Script2Value::fromNumber(p->script2(), 4));
    p->callScript2Function(nullptr, nullptr, Script2Value(), 1, false, fn, 0, 0);
    EXPECT_EQ(p->script2().argumentStack().pop().doubleValue(), 4);
  }
  delete p;
  collector.reset();
  globals.destroy();
}

TEST_F(Script2CallTest, HaltedWorkIsDeferredAndRunsOnlyForAnActiveSession) {
  int ran = 0;
  Script2Object* fn = native([&](NativeCallRecord*) { ++ran; });
  bool clockPaused = false;
  player_->setHaltClock([&](bool paused) { clockPaused = paused; });
  player_->setHalted(true);
  EXPECT_TRUE(clockPaused);
  player_->setHaltStepRunning(true);
  stack().push(num(1));
  EXPECT_FALSE(call(fn, 1));
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(stack().length(), 1u);  // undefined for the deferred call
  stack().drop(1);
  EXPECT_EQ(player_->deferredCallCount(), 1u);
  player_->setHaltStepRunning(false);
  player_->setDebuggerSessionActive(true);
  player_->runDeferredCalls();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(player_->deferredCallCount(), 0u);
  EXPECT_FALSE(player_->halted());
  EXPECT_FALSE(clockPaused);
  EXPECT_EQ(stack().length(), 0u);

  // Without an active session nothing deferred runs.
  player_->setHalted(true);
  player_->setHaltStepRunning(true);
  call(fn, 0);
  stack().drop(1);
  player_->setHaltStepRunning(false);
  player_->setDebuggerSessionActive(false);
  player_->runDeferredCalls();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(player_->deferredCallCount(), 0u);
}

// --- intervals ----------------------------------------------------------------

TEST(Script2IntervalMs, NonFiniteAndHugeIntervalsFollowTheIntegerRule) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    int32_t out;
  } cases[] = {{std::nan(""), 0}, {inf, 0},  {-inf, 0},      {1e300, 0},          {2.9, 2},
               {-1.5, -1},        {100, 100}, {4294967396.0, 100}, {2147483648.0, INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(script2IntervalMs(c.in), c.out) << c.in;
}

class Script2IntervalTest : public Script2CallTest {
 protected:
  Script2Value setInterval(int selector, std::vector<Script2Value> args) {
    return player_->script2IntervalFunction(selector, args.data(), int32_t(args.size()));
  }
  Script2Value obj(Script2Object* o) { return Script2Value::fromObject(rt(), o); }
};

TEST_F(Script2IntervalTest, NativeIntervalFiresAtItsPeriodsOnTheVirtualClock) {
  load(30);
  int calls = 0;
  double extra = 0;
  Script2Object* fn = native([&](NativeCallRecord* r) {
    ++calls;
    extra = r->arg(0).doubleValue();
  });
  Script2Value id = setInterval(0, {obj(fn), num(100), num(9)});
  ASSERT_EQ(id.kind(), script2::kKindInt);
  EXPECT_EQ(id.doubleValue(), 1);
  auto* t = static_cast<Script2IntervalTimer*>(player_->timers()->find(1));
  ASSERT_NE(t, nullptr);
  tick(1000, 60);
  // Every 100 ms for a second (the frame pass fires due timers).
  EXPECT_GE(calls, 9);
  EXPECT_LE(calls, 10);
  EXPECT_EQ(extra, 9);
  EXPECT_EQ(stack().length(), 0u);

  // A method by name with a timeout fires once.
  int methodCalls = 0;
  Script2Object* holder = Script2Object::create(rt());
  Script2Value holdHolder = obj(holder);
  holder->setMemberByName("step", obj(native([&](NativeCallRecord*) { ++methodCalls; })));
  Script2Value id2 = setInterval(2, {holdHolder, Script2Value::fromName(rt().intern("step")), num(50)});
  EXPECT_EQ(id2.doubleValue(), 2);
  tick(500, 60);
  EXPECT_EQ(methodCalls, 1);

  // Clearing stops the interval; ids are not reused.
  const int before = calls;
  setInterval(1, {id});
  tick(500, 60);
  EXPECT_EQ(calls, before);
  EXPECT_EQ(setInterval(0, {obj(fn), num(10)}).doubleValue(), 3);

  // Odd intervals by the integer rule (no undefined conversion).
  Script2Value nanId = setInterval(0, {obj(fn), num(std::nan(""))});
  EXPECT_EQ(player_->timers()->find(int32_t(nanId.doubleValue()))->interval(), 0);
  Script2Value hugeId = setInterval(0, {obj(fn), num(1e300)});
  EXPECT_EQ(player_->timers()->find(int32_t(hugeId.doubleValue()))->interval(), 0);
  // Missing pieces end the call.
  EXPECT_EQ(setInterval(0, {obj(fn)}).kind(), script2::kKindUndefined);
  EXPECT_EQ(setInterval(0, {holdHolder, num(10)}).kind(), script2::kKindUndefined);
  EXPECT_EQ(setInterval(0, {num(3), num(10)}).kind(), script2::kKindUndefined);
}

TEST_F(Script2IntervalTest, GoneTargetsAreClearedWithoutACallAndHaltsDefer) {
  load(30);
  int calls = 0;
  Script2Object* holder = Script2Object::create(rt());
  Script2Value holdHolder = obj(holder);
  holder->setMemberByName("step", obj(native([&](NativeCallRecord*) { ++calls; })));
  Script2Value id = setInterval(0, {holdHolder, Script2Value::fromName(rt().intern("step")), num(20)});
  tick(100, 60);
  EXPECT_GT(calls, 0);
  const int before = calls;
  holder->teardown();  // the target clip was unloaded
  tick(100, 60);
  EXPECT_EQ(calls, before);
  PlayerTimer* gone = player_->timers()->find(int32_t(id.doubleValue()));
  EXPECT_TRUE(!gone || gone->cleared());

  // A firing while halted is held and fired again when the halt ends.
  int fnCalls = 0;
  Script2Object* fn = native([&](NativeCallRecord*) { ++fnCalls; });
  setInterval(0, {obj(fn), num(20)});
  player_->setHalted(true);
  tick(40, 60);
  EXPECT_GT(player_->deferredCallCount(), 0u);
  const int held = fnCalls;
  player_->setDebuggerSessionActive(true);
  player_->runDeferredCalls();
  EXPECT_GT(fnCalls, held);
  EXPECT_EQ(player_->deferredCallCount(), 0u);
  EXPECT_EQ(stack().length(), 0u);
}

// Clearing needs access to the maker's context: content of another remote
// domain cannot clear an interval (it keeps firing), the maker's own domain
// and player-initiated work can; content below version 8 records none.
TEST_F(Script2IntervalTest, ForeignContentCannotClearAnInterval) {
  load(30);
  RuntimeSecurityConfiguration config("app:/runtime/", "");
  SecurityContextTable table(player_->collector(), &config);
  player_->setSecurityContexts(&table, &config);
  auto context = [&](const char* url) {
    return table.getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, 1);
  };
  GCRoot<SecurityContext> maker(player_->collector(), context("http://a.example.org/m.qpv"));
  GCRoot<SecurityContext> sibling(player_->collector(), context("http://a.example.org/other.qpv"));
  GCRoot<SecurityContext> foreign(player_->collector(), context("http://b.example.net/m.qpv"));
  int calls = 0;
  Script2Object* fn = native([&](NativeCallRecord*) { ++calls; });
  Script2Value id;
  {
    SecurityContextScope scope(&table, maker.get());
    id = setInterval(0, {obj(fn), num(20)});
  }
  PlayerTimer* t = player_->timers()->find(int32_t(id.doubleValue()));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->securityContext(), static_cast<GCTraceableObject*>(maker.get()));
  {
    SecurityContextScope scope(&table, foreign.get());
    setInterval(1, {id});
  }
  EXPECT_FALSE(t->cleared());
  tick(100, 60);
  EXPECT_GT(calls, 0);
  {
    SecurityContextScope scope(&table, sibling.get());
    setInterval(1, {id});
  }
  EXPECT_TRUE(t->cleared());

  // Player-initiated work (no current context) clears anything.
  Script2Value id2;
  {
    SecurityContextScope scope(&table, maker.get());
    id2 = setInterval(0, {obj(fn), num(20)});
  }
  setInterval(1, {id2});
  EXPECT_TRUE(player_->timers()->find(int32_t(id2.doubleValue())) == nullptr ||
              player_->timers()->find(int32_t(id2.doubleValue()))->cleared());
  tick(50, 60);
  player_->setSecurityContexts(nullptr, nullptr);
}

// The pass walks the manager's buckets in order, not the ids: with 127
// buckets id 130 (bucket 3) fires before id 5. A zero interval made by an
// interval's function fires in that same pass only in movies of version 12
// and below; later ones wait for the next pass.
TEST_F(Script2IntervalTest, NativeIntervalsFireInBucketOrderAndZeroIntervalsByVersion) {
  load(30);
  std::vector<int> order;
  Script2Object* fn = native([&](NativeCallRecord* r) { order.push_back(int(r->arg(0).doubleValue())); });
  for (int id : {5, 130}) {
    player_->timers()->setNextId(id);
    ASSERT_EQ(setInterval(0, {obj(fn), num(40), num(id)}).doubleValue(), id);
  }
  ASSERT_EQ(player_->timers()->bucketCount(), 127u);
  tick(50, 60);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], 130);
  EXPECT_EQ(order[1], 5);

  for (uint8_t version : {uint8_t(12), uint8_t(13)}) {
    SCOPED_TRACE(int(version));
    std::vector<uint8_t> movie = testing::oneFrameMovie(30, version);
    ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
    int zeroCalls = 0;
    int outerCalls = 0;
    Script2Object* zero = native([&](NativeCallRecord*) { ++zeroCalls; });
    Script2Object* outer = native([&](NativeCallRecord*) {
      if (outerCalls++ == 0) setInterval(2, {obj(zero), num(0)});
    });
    setInterval(2, {obj(outer), num(20)});
    for (int i = 0; i < 10 && outerCalls == 0; ++i) tick(17, 60);
    ASSERT_EQ(outerCalls, 1);
    EXPECT_EQ(zeroCalls, version <= 12 ? 1 : 0);
    tick(34, 60);
    EXPECT_EQ(zeroCalls, 1);
  }
}

TEST_F(Script2IntervalTest, IdsRunOutWithoutWrapping) {
  Script2Object* fn = native([](NativeCallRecord*) {});
  player_->timers()->setNextId(2147483647.0);
  EXPECT_EQ(setInterval(0, {obj(fn), num(10)}).doubleValue(), 2147483647.0);
  const uint32_t size = player_->timers()->size();
  // Past 2^31 - 1 no id is left: 0 from the manager, nothing added.
  EXPECT_EQ(setInterval(0, {obj(fn), num(10)}).kind(), script2::kKindUndefined);
  EXPECT_EQ(player_->timers()->size(), size);
}

// Records the console messages a security check sends while a debugger is
// connected.
class BroadcastReports : public SecurityAccessHost {
 public:
  bool debuggerConnected() const override { return true; }
  void trace(int32_t, const char*, const char*) override { ++traces; }
  int traces = 0;
};

struct BroadcastContexts {
  Script2Object* objects[2] = {};
  SecurityContext* contexts[2] = {};
  static SecurityContext* lookup(void* user, Script2Object* o) {
    auto* self = static_cast<BroadcastContexts*>(user);
    for (int i = 0; i < 2; ++i)
      if (self->objects[i] == o) return self->contexts[i];
    return nullptr;
  }
};

TEST_F(Script2CallTest, BroadcastsCallTheObjectsBroadcastMessageAndReadOnlyTrue) {
  Script2Value answer;
  int32_t seenArgc = -1;
  std::string seenName;
  std::vector<int> argKinds;
  Script2Object* bm = native([&](NativeCallRecord* r) {
    seenArgc = r->argc;
    char* t = r->arg(0).copyStringText();
    seenName = t ? t : "";
    std::free(t);
    argKinds.clear();
    for (int i = 1; i < r->argc; ++i) argKinds.push_back(r->arg(i).kind());
    r->result.assign(answer);
  });
  Script2Object* target = Script2Object::create(rt());
  Script2Value holdTarget = Script2Value::fromObject(rt(), target);
  target->setMemberByName("broadcastMessage", Script2Value::fromObject(rt(), bm));
  Script2Value args[2] = {num(7), Script2Value::fromCString(rt(), "x", 8)};
  struct Row {
    Script2Value value;
    bool handled;
  } rows[] = {
      {Script2Value::fromBoolean(true), true},
      {Script2Value::fromInt(rt(), 1), false},  // only the boolean true counts
      {Script2Value::fromBoolean(false), false},
      {Script2Value::fromCString(rt(), "true", 8), false},
      {Script2Value(), false},
  };
  for (Row& row : rows) {
    answer.assign(row.value);
    EXPECT_EQ(player_->broadcastEvent(target, "onResolveSuccess", args, 2, false), row.handled);
    EXPECT_EQ(seenArgc, 3);
    EXPECT_EQ(seenName, "onResolveSuccess");
    EXPECT_EQ(argKinds, (std::vector<int>{script2::kKindInt, script2::kKindString}));
    EXPECT_EQ(stack().length(), 0u);  // the result went
  }
  // No broadcastMessage of its own: nothing handled, nothing left behind.
  Script2Object* silent = Script2Object::create(rt());
  Script2Value holdSilent = Script2Value::fromObject(rt(), silent);
  EXPECT_FALSE(player_->broadcastEvent(silent, "onLoadStart", args, 2, false));
  EXPECT_FALSE(player_->broadcastEvent(nullptr, "onLoadStart", args, 2, false));
  EXPECT_EQ(stack().length(), 0u);

  // A reference to a clip that is gone arrives as null; a live one as itself.
  auto* fakeTimeline = reinterpret_cast<script2::Script2Timeline*>(uintptr_t(0x1000));
  Script2Object* live = Script2Object::createClip(rt(), fakeTimeline);
  Script2Object* gone = Script2Object::createClip(rt(), fakeTimeline);
  Script2Value clips[2] = {Script2Value::fromObject(rt(), live), Script2Value::fromObject(rt(), gone)};
  ASSERT_EQ(clips[1].kind(), script2::kKindClip);
  gone->teardown();
  answer.assign(Script2Value::fromBoolean(true));
  EXPECT_TRUE(player_->broadcastEvent(target, "onData", clips, 2, false));
  EXPECT_EQ(argKinds, (std::vector<int>{script2::kKindClip, script2::kKindNull}));
  live->teardown();
}

// A security table of the game's runtime with the contexts of two web
// sites, a.example and b.example, its access reports going to a recorder.
struct TwoSites {
  explicit TwoSites(Collector* c) : table(c, &config) {
    table.access.host = &reports;
    a = table.getContextForUrl(ParsedUrl("http://a.example/m.qpv", nullptr, false), 9, false, 1);
    b = table.getContextForUrl(ParsedUrl("http://b.example/m.qpv", nullptr, false), 9, false, 1);
  }
  RuntimeSecurityConfiguration config{"app-runtime:/tq", "file:///opt/game/"};
  BroadcastReports reports;
  SecurityContextTable table;
  SecurityContext* a = nullptr;
  SecurityContext* b = nullptr;
};

// A handler that deletes its own member (the last count on its function)
// and runs a collection and a reap inside its call keeps its function to
// the call's end; every listener hears the broadcast, and each function
// goes once nothing holds it.
TEST_F(Script2CallTest, AHandlerThatDeletesItsOwnMemberKeepsItsFunctionThroughTheCall) {
  Collector* c = player_->collector();
  constexpr int kListeners = 3;
  GCRoot<GCWeakRef> refs[kListeners] = {GCRoot<GCWeakRef>(c), GCRoot<GCWeakRef>(c), GCRoot<GCWeakRef>(c)};
  int heard = 0;
  int aliveInside = 0;
  Script2Value source;
  tq::testing::inFreshFrame([&] {
    source = Script2Value::newObject(rt());
    Script2Value bm;
    script2::makeNativeFunction(rt(), 101, 12, false, &bm);
    source.object()->setMemberByName("broadcastMessage", bm);
    Script2Value listeners = Script2Value::newArray(rt());
    for (int i = 0; i < kListeners; ++i) {
      natives().push_back([&, i](NativeCallRecord* r) {
        ++heard;
        r->self.object()->deleteMember(Script2Value::fromName(rt().intern("onTick")));
        c->collect(true, true);
        c->zct().reap(true);
        if (refs[i]->get() == r->function && r->function->isFunction()) ++aliveInside;
        r->result = Script2Value::fromInt(rt(), i);
      });
      Script2Object* h = Script2Object::create(rt());
      h->setNativeDispatcher(&testDispatcher);
      h->setNativePeer(natives().size() - 1);
      refs[i] = gcGetWeakRef(h);
      Script2Value l = Script2Value::newObject(rt());
      l.object()->setMemberByName("onTick", Script2Value::fromObject(rt(), h));
      listeners.object()->push(l);
    }
    source.object()->setMemberByName("_listeners", listeners);
  });
  tq::testing::wipeStack();
  Script2Value arg = num(7);
  EXPECT_TRUE(player_->broadcastEvent(source.object(), "onTick", &arg, 1, false));
  EXPECT_EQ(heard, kListeners);
  EXPECT_EQ(aliveInside, kListeners);
  EXPECT_EQ(stack().length(), 0u);
  source = Script2Value();
  tq::testing::wipeStack();
  c->collect(false, true);
  c->zct().reap(false);
  for (auto& r : refs) EXPECT_EQ(r->get(), nullptr);
}

TEST_F(Script2CallTest, BroadcastArgumentsAndReceiversFollowTheSecurityContexts) {
  TwoSites sites(player_->collector());
  SecurityContextTable& table = sites.table;
  SecurityContext* a = sites.a;
  SecurityContext* b = sites.b;
  SecurityContext* app = table.getContextForUrl(ParsedUrl("app:/m.qpv", nullptr, false), 9, false, 1);
  ASSERT_EQ(app->sandboxType(), kSandboxApplication);
  BroadcastContexts contexts;
  Script2SecurityAnswers answers(&table, &BroadcastContexts::lookup, &contexts);
  player_->setSecurityAnswers(&answers);

  int calls = 0;
  std::vector<int> argKinds;
  Script2Object* bm = native([&](NativeCallRecord* r) {
    ++calls;
    argKinds.clear();
    for (int i = 1; i < r->argc; ++i) argKinds.push_back(r->arg(i).kind());
    r->result = Script2Value::fromBoolean(true);
  });
  auto receiver = [&]() {
    Script2Object* o = Script2Object::create(rt());
    held_.push_back(Script2Value::fromObject(rt(), o));
    o->setMemberByName("broadcastMessage", Script2Value::fromObject(rt(), bm));
    return o;
  };
  Script2Object* remoteReceiver = receiver();
  Script2Object* appReceiver = receiver();
  Script2Object* foreign = Script2Object::create(rt());
  held_.push_back(Script2Value::fromObject(rt(), foreign));
  contexts = {{foreign, appReceiver}, {b, app}};
  // Made outside the scope: making the value checks access too.
  Script2Value args[1] = {Script2Value::fromObject(rt(), foreign)};
  {
    // Code of a.example broadcasts an object of b.example: it arrives as
    // null, and nothing is reported although a debugger listens.
    SecurityContextScope scope(&table, a);
    EXPECT_TRUE(player_->broadcastEvent(remoteReceiver, "onStatus", args, 1, false));
    EXPECT_EQ(argKinds, (std::vector<int>{script2::kKindNull}));
    EXPECT_EQ(sites.reports.traces, 0);
  }
  // Restricted broadcasts reach only the application sandbox's objects.
  player_->setBroadcastsRestricted(true);
  calls = 0;
  EXPECT_FALSE(player_->broadcastEvent(remoteReceiver, "onStatus", nullptr, 0, true));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(player_->broadcastEvent(appReceiver, "onStatus", nullptr, 0, true));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(player_->broadcastEvent(remoteReceiver, "onStatus", nullptr, 0, false));  // no check asked
  EXPECT_EQ(calls, 2);
  player_->setBroadcastsRestricted(false);
  player_->setSecurityAnswers(nullptr);
  EXPECT_EQ(stack().length(), 0u);
}

// While the player has security answers they decide member reads and the
// values made of objects; without them every access is granted. Putting
// them in, taking them out and putting them in again each count at once.
TEST_F(Script2CallTest, MemberReadsFollowTheSecurityAnswersAsTheyComeAndGo) {
  TwoSites sites(player_->collector());
  SecurityContextTable& table = sites.table;
  SecurityContext* a = sites.a;
  SecurityContext* b = sites.b;
  Script2Object* foreign = Script2Object::create(rt());
  held_.push_back(Script2Value::fromObject(rt(), foreign));
  foreign->setMemberByName("p", num(1));
  BroadcastContexts contexts;
  contexts = {{foreign, nullptr}, {b, nullptr}};
  Script2SecurityAnswers answers(&table, &BroadcastContexts::lookup, &contexts);
  const Script2Value p = Script2Value::fromName(rt().intern("p"));
  // Code of a.example asks for b.example's object.
  SecurityContextScope scope(&table, a);
  auto granted = [&] {
    Script2Value out;
    const bool read = script2::lookupMember(rt(), foreign, p, &out, 0, nullptr) && out.doubleValue() == 1;
    const bool made = Script2Value::fromObject(rt(), foreign).object() == foreign;
    EXPECT_EQ(read, made);
    return read && made;
  };
  EXPECT_TRUE(granted());
  player_->setSecurityAnswers(&answers);
  EXPECT_FALSE(granted());
  player_->setSecurityAnswers(nullptr);
  EXPECT_TRUE(granted());
  player_->setSecurityAnswers(&answers);
  EXPECT_FALSE(granted());
  player_->setSecurityAnswers(nullptr);
}

// The script-2 system calls on the component cache (class 2401): 207
// answers the cache's size, 206 brings it within its limit (here 1 MB);
// content outside the application sandbox hears undefined and changes
// nothing.
class ComponentCacheCallTest : public testing::PlayerTest {
 protected:
  void SetUp() override {
    testing::PlayerTest::SetUp();
    folders_.writeBundle("tqs.cfg", "AssetCacheSize=1\n");
    ASSERT_NO_FATAL_FAILURE(remakePlayerWithBundle(folders_.bundle.string()));
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
    player_->setSecurityContexts(table_.get(), &config_);
    player_->setFileSystem(&files_);
  }
  void TearDown() override {
    player_->setSecurityContexts(nullptr, nullptr);
    table_.reset();
    testing::PlayerTest::TearDown();
  }
  // ASnative(2401, method)() as content of `url`.
  Script2Value call(uint32_t method, const char* url) {
    SecurityContext* context = table_->getContextForUrl(ParsedUrl(url, nullptr, false), 9, true, 1);
    SecurityContextScope scope(table_.get(), context);
    CollectorEnterScope enter(player_->collector());
    Script2Value f;
    script2::makeNativeFunction(player_->script2(), 2401, method, false, &f);
    return script2::callNativeFunction(player_->script2(), f.object(), Script2Value(), nullptr, 0, false);
  }
  double size(const char* url) { return script2::script2ToNumber(player_->script2(), call(207, url)); }
  // Unshared entries of 100 KB, the first the oldest.
  static void fill(const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string stem = folder + "/" + std::string(39, 'A') + char('A' + i);
      std::ofstream(stem + ".qvz", std::ios::binary) << std::string(100 << 10, 'x');
      std::ofstream(stem + ".heu", std::ios::binary)
          << (std::string("0", 2) + std::to_string(1000 + i) + std::string("\0" "1", 2) + std::string(1, '\0'));
    }
  }

  testing::TempFolders folders_{"tq_cache_calls"};
  RuntimeSecurityConfiguration config_{"app-runtime:/tq", ""};
  std::unique_ptr<SecurityContextTable> table_;
  PlatformFileSystem files_{"app"};
};

TEST_F(ComponentCacheCallTest, ApplicationContentReadsAndTrimsTheCacheOthersHearUndefined) {
  const char* app = "app:/main.qpv";
  const char* remote = "http://www.example.org/m.qpv";
  EXPECT_EQ(size(app), 0);
  ComponentCache* cache = player_->componentCache();
  ASSERT_NE(cache, nullptr);
  ASSERT_FALSE(cache->folder().empty());
  EXPECT_EQ(cache->maximumSize(), 1 << 20);
  fill(cache->folder(), 20);
  std::filesystem::remove(cache->folder() + "/cacheSize.txt");  // counted again
  const double before = size(app);
  EXPECT_GT(before, 20.0 * (100 << 10));

  // Remote content: nothing read, nothing trimmed.
  EXPECT_TRUE(call(207, remote).isUndefined());
  EXPECT_TRUE(call(206, remote).isUndefined());
  EXPECT_EQ(size(app), before);
  // An unknown method of the class does nothing either.
  EXPECT_TRUE(call(205, app).isUndefined());
  EXPECT_EQ(size(app), before);

  EXPECT_TRUE(call(206, app).isUndefined());
  const double after = size(app);
  EXPECT_LE(after, double(1 << 20));
  EXPECT_EQ(after, double(cache->currentSize()));
  // The oldest went first, the newest stayed.
  EXPECT_FALSE(std::filesystem::exists(cache->folder() + "/" + std::string(39, 'A') + "A.qvz"));
  EXPECT_TRUE(std::filesystem::exists(cache->folder() + "/" + std::string(39, 'A') + "T.qvz"));
}

// The player's weak listener list: an entry dies with its target when the
// player's collector reclaims it, and the player removes the entries of an
// object it names, owned or listened to.
TEST_F(Script2CallTest, WeakListenerEntriesGoWithTheirObjects) {
  struct Listener final : script2::Script2WeakListener {
    Listener(Collector* c, void* owner, void* target, int* gone)
        : Script2WeakListener(c, owner, target), gone(gone) {}
    ~Listener() override { ++*gone; }
    int* gone;
  };
  Collector* c = player_->collector();
  script2::Script2WeakListeners& list = rt().weakListeners();
  int gone = 0;
  GCRootRC<Script2Object> owner(c, Script2Object::create(rt()));
  GCRootRC<Script2Object> target(c, Script2Object::create(rt()));
  GCRootRC<Script2Object> other(c, Script2Object::create(rt()));
  list.add(std::make_unique<Listener>(c, owner.get(), target.get(), &gone));
  list.add(std::make_unique<Listener>(c, other.get(), owner.get(), &gone));
  list.add(std::make_unique<Listener>(c, other.get(), nullptr, &gone));
  target = nullptr;
  tq::testing::wipeStack();
  c->zct().reap(false);
  c->collect(false, true);
  EXPECT_EQ(gone, 1);
  ASSERT_EQ(list.count(), 2u);
  player_->removeListenersOf(owner.get());
  EXPECT_EQ(gone, 2);
  ASSERT_EQ(list.count(), 1u);
  EXPECT_EQ(list.at(0)->owner(), other.get());
  EXPECT_EQ(list.at(0)->target(), nullptr);
}

}  // namespace
}  // namespace tq
