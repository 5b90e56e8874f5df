#include "player/script/queued_work.h"

#include <atomic>

#include <utility>

#include "vm/core/model/class_closure.h"

#include "player/core/player/core_player.h"
#include "player/core/player/script_events.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/traits/traits.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"

namespace tq {

ScriptDisplayNode::~ScriptDisplayNode() { setTimeline(nullptr); }

TimelineThread* ScriptDisplayNode::timeline() const { return timeline_ ? timeline_->timeline() : nullptr; }

bool ScriptDisplayNode::underGoneTimeline() const {
  for (const ScriptDisplayNode* n = this; n; n = n->parent())
    if (n->timeline_ && !n->timeline_->timeline()) return true;
  return false;
}

void ScriptDisplayNode::setTimeline(TimelineHandle* handle) {
  if (timeline_) timeline_->release();
  timeline_ = handle;
}

void ScriptDisplayNode::addChild(ScriptDisplayNode* child) {
  child->parent_ = this;
  children_.add(child);
}

namespace {

ScriptDisplayNode* subtreeRoot(ScriptDisplayNode* n) {
  while (!(n->flags & ScriptDisplayNode::kSubtreeBoundary) && n->parent()) n = n->parent();
  return n;
}

// Pre-order: an object before its children, children in display order;
// marked objects go back on the queue, over its slots from `at` on (the
// marked objects are the queue's own distinct entries, so they fit in it:
// its block is reused, not dropped and grown again entry by entry).
void collectMarked(ScriptDisplayNode* n, PointerList<ScriptDisplayNode>& queue, uint32_t& at) {
  if (n->flags & ScriptDisplayNode::kMarked) {
    n->flags &= ~ScriptDisplayNode::kMarked;
    if (at < queue.length())
      queue.set(at, n);
    else
      queue.add(n);
    ++at;
  }
  for (uint32_t i = 0; i < n->childCount(); ++i) collectMarked(n->child(i), queue, at);
}

// An emptied queue whose slots are all null keeps its block for the next
// frame's entries unless it grew large (the list's clear gives a large block
// back and starts again at 4 slots, growing by doubling).
constexpr uint32_t kKeptQueueSlots = 4096;

void emptyQueue(PointerList<ScriptDisplayNode>& queue) {
  if (queue.capacity() <= kKeptQueueSlots)
    queue.setLength(0);
  else
    queue.clear();
}

}  // namespace

void PlayerScriptCore::enqueueConstruction(ScriptDisplayNode* node) {
  node->flags |= ScriptDisplayNode::kQueuedForConstruction;
  constructionQueue_.add(node);
}

void PlayerScriptCore::enqueueFrameScripts(ScriptDisplayNode* node) { frameScriptQueue_.add(node); }

bool PlayerScriptCore::constructionDue(ScriptDisplayNode* node) {
  if (player_->abortState() != 0 || node->scriptObject() || node->underGoneTimeline()) return false;
  // The default class is made later, under the construction's guard.
  const bool hasClass =
      node->boundClass() || (apiPool_ && (node->flags & ScriptDisplayNode::kDefaultRootClass));
  if (!displayHost_ && !hasClass) return false;
  // Once: a constructor that threw is reported, not run again each frame.
  node->flags |= ScriptDisplayNode::kConstructionRun;
  return true;
}

void PlayerScriptCore::constructUnguarded(ScriptDisplayNode* node) {
  // A Shape constructor asks whether the timeline placed its object.
  struct UnderConstruction {
    ScriptDisplayNode*& slot;
    bool& claimed;
    ScriptDisplayNode* saved;
    bool savedClaim;
    ~UnderConstruction() {
      slot = saved;
      claimed = savedClaim;
    }
  } mark{nodeUnderConstruction_, nodeClaimed_, std::exchange(nodeUnderConstruction_, node),
         std::exchange(nodeClaimed_, false)};
  if (displayHost_) {
    displayHost_->constructScriptObject(node);
  } else {
    ClassClosure* cls = constructionClass(node);
    Atom argv[1] = {kNullObjectAtom};
    Atom made = cls ? cls->construct(0, argv) : kNullObjectAtom;
    if (atomIsObject(made) && !atomIsNull(made)) node->setScriptObject(atomPointer(made));
  }
  checkConstructed(node);
  // An abort during the constructor ends the player's script work: an
  // uncatchable exception to the player's entry, where the abort is acted
  // on (never the collector's out-of-memory path).
  if (player_->abortState() != 0) throwUncatchable();
}

void PlayerScriptCore::reportCaughtError(TryFrame& frame, const ScriptException& x) {
  frame.beginCatch();
  Exception* e = x.exception;
  frame.endTry();
  if (e->flags() & Exception::kNotCatchableByScript) throwException(e);
  ++caughtErrors_;
  reportScriptError(e, nullptr);
  setCurrentException(nullptr);
}

void PlayerScriptCore::constructDisplayScriptObject(ScriptDisplayNode* node) {
  if (!constructionDue(node)) return;
  TryFrame frame;
  frame.beginTry(this);
  try {
    constructUnguarded(node);
    frame.endTry();
  } catch (const ScriptException& x) {
    reportCaughtError(frame, x);
  }
}

void PlayerScriptCore::constructQueued(PointerList<ScriptDisplayNode>& queue) {
  // One try frame for the pass, armed again after each caught error: a
  // constructor that throws is reported and the pass goes on with the next
  // object, as a frame per object would, without the frame's set-up and
  // tear-down around every constructor.
  uint32_t i = 0;
  while (i < queue.length()) {
    ScriptDisplayNode* running = nullptr;
    TryFrame frame;
    frame.beginTry(this);
    try {
      for (; i < queue.length(); ++i) {
        ScriptDisplayNode* n = queue.get(i);
        if (!n) continue;
        // Each entry leaves its slot before it runs; objects appended
        // meanwhile run in the same pass, after the others.
        queue.set(i, nullptr);
        if (constructionDue(n)) {
          running = n;
          constructUnguarded(n);
          running = nullptr;
        }
        n->flags &= ~ScriptDisplayNode::kQueuedForConstruction;
      }
      frame.endTry();
    } catch (const ScriptException& x) {
      reportCaughtError(frame, x);
      if (running) running->flags &= ~ScriptDisplayNode::kQueuedForConstruction;
      ++i;
    }
  }
}

void PlayerScriptCore::checkConstructed(ScriptDisplayNode* node) {
  auto* made = static_cast<ScriptObject*>(node->scriptObject());
  if (!made || !apiPool_) return;
  Toplevel* top = made->toplevel();
  if (playerToplevelIndex(top) < 0) return;
  // A class linked to a symbol must make display objects.
  ClassClosure* display = apiClass(top, api_classes::kDisplayObject);
  if (top->instanceOf(made->toAtom(), display->toAtom()) != kTrueAtom) {
    node->setScriptObject(nullptr);
    top->throwTypeError(2022, {made->traits()->name()});
  }
  // A sprite symbol whose class is a Sprite but no MovieClip does not play
  // its frames.
  if (node->characterKind == 6 || node->characterKind == 97) {
    ClassClosure* clip = apiClass(top, api_classes::kMovieClip);
    if (top->instanceOf(made->toAtom(), clip->toAtom()) != kTrueAtom)
      if (TimelineThread* t = node->timeline()) t->stop();
  }
}

void PlayerScriptCore::throwUncatchable() {
  Exception* e = Exception::create(this, kUndefinedAtom);
  e->setFlags(e->flags() | Exception::kNotCatchableByScript | Exception::kNotReported);
  throwException(e);
}

void PlayerScriptCore::runQueue(PointerList<ScriptDisplayNode>& queue, bool frameScripts) {
  if (queue.length() == 0) return;
  // Subtree roots in the order first seen.
  PointerList<ScriptDisplayNode> roots(collector(), 2);
  for (uint32_t i = 0; i < queue.length(); ++i) {
    ScriptDisplayNode* n = queue.get(i);
    if (!n) continue;
    if (frameScripts && (!n->scriptObject() || !displayHost_ || !displayHost_->hasFrameScript(n)))
      continue;
    n->flags |= ScriptDisplayNode::kMarked;
    ScriptDisplayNode* root = subtreeRoot(n);
    if (roots.indexOf(root) == 0xFFFFFFFFu) roots.add(root);
  }
  uint32_t collected = 0;
  for (uint32_t i = 0; i < roots.length(); ++i) collectMarked(roots.get(i), queue, collected);
  for (uint32_t i = collected; i < queue.length(); ++i) queue.set(i, nullptr);
  queue.setLength(collected);
  if (!frameScripts) {
    constructQueued(queue);
    emptyQueue(queue);
    return;
  }
  // Each entry leaves its slot before it runs; objects appended meanwhile
  // run in the same pass, after the others.
  for (uint32_t i = 0; i < queue.length(); ++i) {
    ScriptDisplayNode* n = queue.get(i);
    if (!n) continue;
    queue.set(i, nullptr);
    TryFrame frame;
    frame.beginTry(this);
    try {
      displayHost_->runFrameScript(n);
      frame.endTry();
    } catch (const ScriptException& x) {
      reportCaughtError(frame, x);
    }
    // Objects the frame script placed are built right after it.
    for (uint32_t k = 0; k < constructionQueue_.length(); ++k) {
      ScriptDisplayNode* placed = constructionQueue_.get(k);
      if (!placed) continue;
      constructionQueue_.set(k, nullptr);
      constructDisplayScriptObject(placed);
    }
    emptyQueue(constructionQueue_);
  }
  emptyQueue(queue);
}

void PlayerScriptCore::broadcastFramePhase(const char* type) {
  if (!primordial_) return;
  if (ScriptEventDelivery* d = player_->eventDelivery()) {
    PlayerEventRecord e;
    e.type = type;
    d->broadcast(e);
  }
}

namespace {
std::atomic<FrameScriptHost*> installedFrameScriptHost{nullptr};
}  // namespace

void setFrameScriptHost(FrameScriptHost* host) { installedFrameScriptHost.store(host); }
FrameScriptHost* frameScriptHost() { return installedFrameScriptHost.load(); }

void PlayerScriptCore::executeQueuedActions() {
  // The profiler sees the frame's queued script work as one span.
  PlayerTelemetrySpan span(player_ ? player_->telemetry() : nullptr, ".as.actions");
  TimeoutGuard guard(this);
  // Once a frame, the method closures made and dropped since the frame
  // before leave each toplevel's recent list: until then they (and their
  // receivers: a Timer nobody holds, a weak listener's object) stay alive.
  for (uint32_t i = 0; i < toplevels_.length(); ++i)
    if (Toplevel* t = toplevels_.get(i)) t->pruneRecentClosures();
  if (queuedWorkSuspended_) return;
  TryFrame frame;
  frame.beginTry(this);
  try {
    // Display objects hear of the new frame before anything of it is made.
    broadcastFramePhase("enterFrame");
    runQueue(constructionQueue_, false);
    broadcastFramePhase("frameConstructed");
    runQueue(frameScriptQueue_, true);
    if (FrameScriptHost* host = frameScriptHost()) host->runFrameScripts(*this);
    if (!frameSteps_.empty()) {
      std::vector<std::shared_ptr<FrameStep>> steps;
      steps.swap(frameSteps_);
      for (const std::shared_ptr<FrameStep>& step : steps) step->run();
    }
    broadcastFramePhase("exitFrame");
    frame.endTry();
  } catch (const ScriptException& x) {
    // What escapes the per-object steps (a timeout past its grace, an
    // abort) ends this frame's work; with no enclosing try frame it is
    // dropped here.
    frame.beginCatch();
    Exception* e = x.exception;
    frame.endTry();
    if (tryFrames()) throwException(e);
    setCurrentException(nullptr);
  }
}

}  // namespace tq
