// The frame's queued script work over display objects of a display list of
// the test's own: the order of constructions, frame scripts and frame-phase
// broadcasts, errors in constructors, and an abort during a constructor.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "gc/heap/page_heap.h"
#include "platform/time/clock.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_host.h"
#include "player/core/player/script_events.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "render/shapes/shape_test_host.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/pool/abc_names.h"
#include "vm/exec/toplevel/builtin_toplevel.h"

namespace tq {
namespace {

class QueuedWorkTest : public ::testing::Test, public DisplayScriptHost, public ScriptEventDelivery {
 protected:
  void SetUp() override {
    testing::ensureHeap();
    platform_ = std::make_unique<HeadlessPlatformPlayer>(&clock_);
    player_ = createPlayer(&globals_, nullptr, nullptr, platform_.get(), makePlayerScriptCore);
    ASSERT_NE(player_, nullptr);
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
    top_ = std::make_unique<GCRoot<Toplevel>>(player_->collector(),
                                              createBuiltinToplevel(core(), nullptr));
    core()->setDisplayScriptHost(this);
    core()->setTraceSink([this](std::string_view line) { log_.push_back("trace " + std::string(line)); });
    player_->setEventDelivery(this);
    list_ = std::make_unique<DisplayList>(player_->collector(), &shapeHost_);
    nodes_ = std::make_unique<GCRoot<CoreDisplayObject>>(player_->collector(), node(0));
  }
  void TearDown() override {
    nodes_.reset();
    top_.reset();
    scope_.reset();
    delete player_;
    list_.reset();  // after its nodes went with the player's collector
    globals_.destroy();
  }
  PlayerScriptCore* core() { return static_cast<PlayerScriptCore*>(player_->scriptCore()); }
  // Node n, made once; its children hang under the stage node 0 unless
  // given a parent.
  CoreDisplayObject* node(int id, int parent = -1) {
    auto it = byId_.find(id);
    if (it != byId_.end()) return it->second;
    CoreDisplayObject* n = CoreDisplayObject::create(*list_);
    n->setName(std::to_string(id));
    byId_[id] = n;
    if (parent >= 0) {
      EXPECT_EQ(list_->addChild(node(parent), n), kDisplayOk);
    }
    return n;
  }
  static int idOf(const CoreDisplayObject* n) { return std::stoi(n->name()); }

  // DisplayScriptHost
  void constructScriptObject(PlayerScriptCore&, CoreDisplayObject* n) override {
    const int id = idOf(n);
    log_.push_back("new " + std::to_string(id));
    if (throwing_.count(id)) top_->get()->throwTypeError(1009);
    if (id == abortingId_) player_->abort();
    n->setScriptPeer(n);  // any collected object stands for the script half
  }
  bool hasFrameScript(CoreDisplayObject* n) override { return frameScripts_.count(idOf(n)) != 0; }
  void runFrameScript(CoreDisplayObject* n) override {
    const int id = idOf(n);
    log_.push_back("script " + std::to_string(id));
    for (int placed : frameScripts_[id]) core()->enqueueConstruction(node(placed, id));
  }
  // ScriptEventDelivery
  void broadcast(const PlayerEventRecord& e) override {
    std::string entry = e.type;
    if (withFrames_) {  // the sampler frame the dispatch runs under
      auto* top = static_cast<CallStackEntry*>(player_->callStackCore()->debugCallStack());
      String* label = top ? top->label() : nullptr;
      entry += " " + (label ? utf8Text(label) : std::string());
    }
    log_.push_back(entry);
  }
  bool withFrames_ = false;
  void dispatchPath(void*, const PlayerEventRecord&) override {}

  VirtualClock clock_;
  std::unique_ptr<HeadlessPlatformPlayer> platform_;
  CoreGlobals globals_;
  CorePlayer* player_ = nullptr;
  std::unique_ptr<CollectorEnterScope> scope_;
  std::unique_ptr<GCRoot<Toplevel>> top_;
  TestShapeHost shapeHost_;
  std::unique_ptr<DisplayList> list_;
  std::unique_ptr<GCRoot<CoreDisplayObject>> nodes_;  // the stage node keeps the tree
  std::map<int, CoreDisplayObject*> byId_;
  std::map<int, std::vector<int>> frameScripts_;
  std::vector<std::string> log_;
  std::set<int> throwing_;
  int abortingId_ = -1;
};

TEST_F(QueuedWorkTest, ParentsFirstAndFramePhases) {
  // 1 holds 2, which holds 3; 4 is a second child of the stage; 10 is a
  // script-made subtree (a boundary) queued first.
  node(1, 0);
  node(2, 1);
  node(3, 2);
  node(4, 0);
  node(10, 0)->scriptWorkFlags() |= script_work::kSubtreeBoundary;
  node(11, 10);
  for (int id : {11, 3, 4, 2, 1, 10}) core()->enqueueConstruction(node(id));
  EXPECT_TRUE(node(3)->scriptWorkFlags() & script_work::kQueuedForConstruction);
  core()->executeQueuedActions();
  EXPECT_EQ(log_, (std::vector<std::string>{"new 10", "new 11", "new 1", "new 2", "new 3", "new 4",
                                            "frameConstructed", "frameLabel", "exitFrame"}));
  EXPECT_FALSE(node(3)->scriptWorkFlags() & (script_work::kQueuedForConstruction | script_work::kMarked));
  // Nothing is built twice.
  log_.clear();
  core()->enqueueConstruction(node(3));
  core()->executeQueuedActions();
  EXPECT_EQ(log_, (std::vector<std::string>{"frameConstructed", "frameLabel", "exitFrame"}));
}

// Queues that are in pre-order already keep their order without the walk;
// those that only nearly are (a sibling skipped back to, a child after its
// parent's sibling, a repeat, a subtree root of its own) still come out in
// pre-order, each object once.
TEST_F(QueuedWorkTest, AQueueInWalkOrderOrNearlySoIsBuiltInPreOrder) {
  // 0 holds 1 (which holds 2, which holds 3), 4, and 5, a boundary holding 6.
  node(1, 0);
  node(2, 1);
  node(3, 2);
  node(4, 0);
  node(5, 0)->scriptWorkFlags() |= script_work::kSubtreeBoundary;
  node(6, 5);
  const std::vector<std::pair<std::vector<int>, std::vector<int>>> cases = {
      {{1, 2, 3, 4}, {1, 2, 3, 4}},     // in order
      {{1, 4, 5, 6}, {1, 4, 5, 6}},     // siblings, then a boundary's child
      {{1, 4, 2}, {1, 2, 4}},           // a child after its parent's sibling
      {{4, 1}, {1, 4}},                 // siblings backwards
      {{2, 3, 4, 3}, {2, 3, 4}},        // a repeat
      {{1, 1}, {1}},                    // a repeat straight after
      {{6, 4}, {6, 4}},                 // two roots, in the order first seen
      {{4, 6, 5}, {4, 5, 6}},           // a boundary after its child
  };
  for (const auto& [queued, built] : cases) {
    log_.clear();
    for (int id = 1; id <= 6; ++id) {
      node(id)->setScriptPeer(nullptr);
      node(id)->scriptWorkFlags() &= ~script_work::kConstructionRun;
    }
    for (int id : queued) core()->enqueueConstruction(node(id));
    core()->executeQueuedActions();
    std::vector<std::string> expected;
    for (int id : built) expected.push_back("new " + std::to_string(id));
    for (const char* phase : {"frameConstructed", "frameLabel", "exitFrame"}) expected.push_back(phase);
    EXPECT_EQ(log_, expected) << "queued " << ::testing::PrintToString(queued);
    EXPECT_EQ(core()->queuedConstructions(), 0u);
  }
}

// Each frame phase reaches script under a sampler frame named for it.
TEST_F(QueuedWorkTest, FramePhasesRunUnderTheirSamplerFrames) {
  withFrames_ = true;
  auto previous = diagnosticsHooks().pseudoFrameName.exchange(
      [](ScriptCore* core, const char* label) { return core->internStringUTF8(label); });
  core()->broadcastEnterFrame();
  core()->executeQueuedActions();
  diagnosticsHooks().pseudoFrameName.store(previous);
  EXPECT_EQ(log_, (std::vector<std::string>{"enterFrame [enterFrameEvent]",
                                            "frameConstructed [frameConstructedEvent]", "frameLabel [frameLabelEvent]",
                                            "exitFrame [exitFrameEvent]"}));
}

TEST_F(QueuedWorkTest, ObjectsAFrameScriptPlacesAreBuiltRightAfterIt) {
  for (int id : {1, 2}) {
    node(id, 0)->setScriptPeer(node(id));
    core()->enqueueFrameScripts(node(id));
  }
  node(3, 0);
  core()->enqueueFrameScripts(node(3));  // no script object: skipped
  frameScripts_[1] = {5, 6};
  frameScripts_[2] = {};
  frameScripts_[3] = {};
  core()->executeQueuedActions();
  EXPECT_EQ(log_, (std::vector<std::string>{"frameConstructed", "frameLabel", "script 1", "new 5", "new 6",
                                            "script 2", "exitFrame"}));
  // Built right after the script, they still carry the queued bit.
  EXPECT_TRUE(node(5)->scriptWorkFlags() & script_work::kQueuedForConstruction);
  EXPECT_EQ(core()->queuedConstructions(), 0u);
}

TEST_F(QueuedWorkTest, AThrowingConstructorIsReportedAndTheRestBuilt) {
  for (int id : {1, 2, 3}) core()->enqueueConstruction(node(id, 0));
  throwing_ = {2};
  core()->executeQueuedActions();
  ASSERT_EQ(log_.size(), 7u);
  EXPECT_EQ(log_[1], "new 2");
  EXPECT_EQ(log_[2].rfind("trace TypeError: Error #1009", 0), 0u) << log_[2];
  EXPECT_EQ(log_[3], "new 3");
  EXPECT_EQ(displayScriptObject(node(2)), nullptr);
  EXPECT_EQ(player_->abortState(), 0);
}

// Errors in several constructors of one pass: each is reported where it
// happens, every other object is built in order, none keeps its queued bit;
// the next frame's queue (its block kept) builds in order again.
TEST_F(QueuedWorkTest, EveryThrowingConstructorOfAPassIsReportedInPlace) {
  for (int id : {1, 2, 3, 4, 5}) core()->enqueueConstruction(node(id, 0));
  throwing_ = {1, 3, 5};
  core()->executeQueuedActions();
  std::vector<std::string> got;
  for (const std::string& line : log_) got.push_back(line.rfind("trace TypeError", 0) == 0 ? "error" : line);
  EXPECT_EQ(got, (std::vector<std::string>{"new 1", "error", "new 2", "new 3", "error", "new 4", "new 5", "error",
                                           "frameConstructed", "frameLabel", "exitFrame"}));
  for (int id : {1, 2, 3, 4, 5})
    EXPECT_FALSE(node(id)->scriptWorkFlags() & script_work::kQueuedForConstruction) << id;
  EXPECT_EQ(displayScriptObject(node(4)), node(4));
  EXPECT_EQ(core()->currentException(), nullptr);
  log_.clear();
  node(6, 0);
  node(7, 0);
  for (int id : {7, 6}) core()->enqueueConstruction(node(id));
  core()->executeQueuedActions();
  EXPECT_EQ(log_, (std::vector<std::string>{"new 6", "new 7", "frameConstructed", "frameLabel", "exitFrame"}));
}

// An abort inside a constructor ends the frame's script work at the
// player's entry; the collector never takes its out-of-memory path, and
// the abort is acted on outside script code (the quit, once).
TEST_F(QueuedWorkTest, AnAbortDuringAConstructorEndsTheWorkAtTheEntry) {
  for (int id : {1, 2, 3}) core()->enqueueConstruction(node(id, 0));
  abortingId_ = 2;
  core()->executeQueuedActions();
  EXPECT_EQ(log_, (std::vector<std::string>{"new 1", "new 2"}));
  EXPECT_FALSE(heapIsAborting());
  EXPECT_NE(player_->abortState(), 0);
  EXPECT_EQ(core()->currentException(), nullptr);
  player_->checkAbortAndQuit();
  EXPECT_TRUE(player_->quitSent());
}

TEST_F(QueuedWorkTest, SuspendedWorkDoesNothing) {
  core()->runGuarded(top_->get(), [&] { top_->get()->throwError(builtin_classes::kVerifyError, 1107); });
  log_.clear();
  core()->enqueueConstruction(node(1, 0));
  core()->executeQueuedActions();
  core()->broadcastEnterFrame();
  EXPECT_TRUE(log_.empty());
}

// "enterFrame" is a broadcast of its own, which the frame driver sends
// before the frame's timers: the queued work neither sends it nor is run
// by it.
TEST_F(QueuedWorkTest, EnterFrameIsBroadcastApartFromTheQueuedWork) {
  core()->enqueueConstruction(node(1, 0));
  core()->broadcastEnterFrame();
  EXPECT_EQ(log_, (std::vector<std::string>{"enterFrame"}));
  core()->executeQueuedActions();
  EXPECT_EQ(log_, (std::vector<std::string>{"enterFrame", "new 1", "frameConstructed", "frameLabel", "exitFrame"}));
}

}  // namespace
}  // namespace tq
