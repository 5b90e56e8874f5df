#include "player/script/queued_work.h"

#include <atomic>
#include <cstring>

#include <utility>

#include "vm/core/model/class_closure.h"

#include "player/core/player/core_player.h"
#include "player/core/player/sampler_frame.h"
#include "player/core/runtime/telemetry_span.h"
#include "player/display/events/event_dispatcher.h"
#include "stage/list/character_def.h"
#include "stage/list/display_node.h"
#include "player/core/player/script_events.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/traits/traits.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"

namespace tq {

void* displayScriptObject(const CoreDisplayObject* node) { return node->scriptPeer(); }

namespace {

using namespace script_work;

CoreDisplayObject* subtreeRoot(CoreDisplayObject* n) {
  while (!(n->scriptWorkFlags() & kSubtreeBoundary) && n->parent()) n = n->parent();
  return n;
}

// Whether it, or an object above it, plays a timeline that has gone (its
// movie unloaded): such an object is not constructed any more.
bool underGoneTimeline(const CoreDisplayObject* n) {
  for (; n; n = n->parent())
    if (auto* t = static_cast<TimelineThread*>(n->timeline()); t && t->destroyed()) return true;
  return false;
}

// Pre-order: an object before its children, children in display order;
// marked objects go back on the queue, over its slots from `at` on (the
// marked objects are the queue's own distinct entries, so they fit in it:
// its block is reused, not dropped and grown again entry by entry). The
// walk follows the sibling and parent links, so a tree script nested deep
// costs no native stack.
void collectMarked(CoreDisplayObject* top, PointerList<CoreDisplayObject>& queue, uint32_t& at) {
  for (CoreDisplayObject* n = top; n;) {
    if (n->scriptWorkFlags() & kMarked) {
      n->scriptWorkFlags() &= ~kMarked;
      if (at < queue.length())
        queue.set(at, n);
      else
        queue.add(n);
      ++at;
    }
    if (CoreDisplayObject* child = n->firstChild()) {
      n = child;
      continue;
    }
    while (n != top && !n->nextSibling()) n = n->parent();
    n = n == top ? nullptr : n->nextSibling();
  }
}

// Whether the queue already holds what collectMarked would put back, in
// its order: no empty slot, and each entry straight after the one before
// in a pre-order walk of one subtree (its next sibling or its first child,
// and not a subtree root of its own). The positions then only rise, so
// the entries are distinct and already sorted.
bool inWalkOrder(const PointerList<CoreDisplayObject>& queue) {
  const uint32_t n = queue.length();
  if (n == 0) return true;
  CoreDisplayObject* before = queue.get(0);
  if (!before) return false;
  for (uint32_t i = 1; i < n; ++i) {
    CoreDisplayObject* next = queue.get(i);
    if (!next || (next->scriptWorkFlags() & kSubtreeBoundary) ||
        (next != before->nextSibling() && next != before->firstChild()))
      return false;
    before = next;
  }
  return true;
}

// An emptied queue whose slots are all null keeps its block for the next
// frame's entries unless it grew large (the list's clear gives a large block
// back and starts again at 4 slots, growing by doubling).
constexpr uint32_t kKeptQueueSlots = 4096;

template <class T>
void emptyQueue(PointerList<T>& queue) {
  if (queue.capacity() <= kKeptQueueSlots)
    queue.setLength(0);
  else
    queue.clear();
}

}  // namespace

void PlayerScriptCore::enqueueConstruction(CoreDisplayObject* node) {
  node->scriptWorkFlags() |= kQueuedForConstruction;
  constructionQueue_.add(node);
}

void PlayerScriptCore::enqueueFrameScripts(CoreDisplayObject* node) { frameScriptQueue_.add(node); }

namespace {
std::atomic<DisplayScriptHost*> installedDisplayHost{nullptr};
}  // namespace

void setDefaultDisplayScriptHost(DisplayScriptHost* host) { installedDisplayHost.store(host); }
DisplayScriptHost* defaultDisplayScriptHost() { return installedDisplayHost.load(); }

DisplayScriptHost* PlayerScriptCore::displayHost() const {
  return displayHost_ ? displayHost_ : defaultDisplayScriptHost();
}

void PlayerScriptCore::objectPlaced(TimelineThread&, void* displayObject) {
  auto* node = static_cast<CoreDisplayObject*>(displayObject);
  if (!node || !displayHost() || displayScriptObject(node) || (node->scriptWorkFlags() & kQueuedForConstruction))
    return;
  enqueueConstruction(node);
}

void PlayerScriptCore::constructPlacedObjects() {
  constructQueuedRoots();
  for (uint32_t k = 0; k < constructionQueue_.length(); ++k) {
    CoreDisplayObject* placed = constructionQueue_.get(k);
    if (!placed) continue;
    constructionQueue_.setNull(k);
    constructDisplayScriptObject(placed);
  }
  emptyQueue(constructionQueue_);
}

// Inline in the construction pass, as is constructUnguarded: both run once
// an object, beside a constructor of a few hundred instructions.
[[gnu::always_inline]] inline bool PlayerScriptCore::constructionDue(CoreDisplayObject* node) {
  if (player_->abortState() != 0 || !displayHost() || displayScriptObject(node) || underGoneTimeline(node))
    return false;
  // Once: a constructor that threw is reported, not run again each frame.
  node->scriptWorkFlags() |= kConstructionRun;
  return true;
}

[[gnu::always_inline]] inline void PlayerScriptCore::constructUnguarded(CoreDisplayObject* node) {
  ConstructionMark mark(*this, nullptr, node);
  displayHost()->constructScriptObject(*this, node);
  // Without the API's pool (or an object) there is nothing to check.
  if (apiPool_ && displayScriptObject(node)) checkConstructed(node);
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

void PlayerScriptCore::displayErrorRaised(void* displayObject, int32_t errorNumber) {
  auto* object = static_cast<ScriptObject*>(displayScriptObject(static_cast<CoreDisplayObject*>(displayObject)));
  Toplevel* toplevel = object ? object->toplevel() : nullptr;
  if (!toplevel || player_->abortState() != 0) return;
  TryFrame frame;
  frame.beginTry(this);
  try {
    toplevel->throwArgumentError(errorNumber);
  } catch (const ScriptException& x) {
    reportCaughtError(frame, x);
  }
}

void PlayerScriptCore::constructDisplayScriptObject(CoreDisplayObject* node) {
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

void PlayerScriptCore::constructQueued(PointerList<CoreDisplayObject>& queue) {
  // One try frame for the pass, armed again after each caught error: a
  // constructor that throws is reported and the pass goes on with the next
  // object, as a frame per object would, without the frame's set-up and
  // tear-down around every constructor.
  uint32_t i = 0;
  while (i < queue.length()) {
    CoreDisplayObject* running = nullptr;
    TryFrame frame;
    frame.beginTry(this);
    try {
      for (; i < queue.length(); ++i) {
        CoreDisplayObject* n = queue.get(i);
        if (!n) continue;
        // Each entry leaves its slot before it runs; objects appended
        // meanwhile run in the same pass, after the others.
        queue.setNull(i);
        if (constructionDue(n)) {
          running = n;
          constructUnguarded(n);
          running = nullptr;
        }
        n->scriptWorkFlags() &= ~kQueuedForConstruction;
      }
      frame.endTry();
    } catch (const ScriptException& x) {
      reportCaughtError(frame, x);
      if (running) running->scriptWorkFlags() &= ~kQueuedForConstruction;
      ++i;
    }
  }
}

void PlayerScriptCore::checkConstructed(CoreDisplayObject* node) {
  auto* made = static_cast<ScriptObject*>(displayScriptObject(node));
  if (!made || !apiPool_) return;
  Toplevel* top = made->toplevel();
  if (playerToplevelIndex(top) < 0) return;
  // A class linked to a symbol must make display objects.
  ClassClosure* display = apiClass(top, api_classes::kDisplayObject);
  if (top->instanceOf(made->toAtom(), display->toAtom()) != kTrueAtom) {
    node->setScriptPeer(nullptr);
    top->throwTypeError(2022, {made->traits()->name()});
  }
  // A sprite symbol whose class is a Sprite but no MovieClip does not play
  // its frames.
  if (node->kind() == DisplayCharacterDef::kSprite || node->kind() == DisplayCharacterDef::kScriptClip) {
    ClassClosure* clip = apiClass(top, api_classes::kMovieClip);
    if (top->instanceOf(made->toAtom(), clip->toAtom()) != kTrueAtom)
      if (auto* t = static_cast<TimelineThread*>(node->timeline())) t->stop();
  }
}

void PlayerScriptCore::throwUncatchable() {
  Exception* e = Exception::create(this, kUndefinedAtom);
  e->setFlags(e->flags() | Exception::kNotCatchableByScript | Exception::kNotReported);
  throwException(e);
}

void PlayerScriptCore::runQueue(PointerList<CoreDisplayObject>& queue, bool frameScripts) {
  // Movie roots stand above everything their movies place: built first.
  if (!frameScripts) constructQueuedRoots();
  if (queue.length() == 0) return;
  // Constructions queued in the order the walk below would give them (the
  // common case: objects placed one after another) keep that order
  // without the walk.
  if (!frameScripts && inWalkOrder(queue)) {
    constructQueued(queue);
    emptyQueue(queue);
    return;
  }
  // Subtree roots in the order first seen.
  PointerList<CoreDisplayObject> roots(collector(), 2);
  for (uint32_t i = 0; i < queue.length(); ++i) {
    CoreDisplayObject* n = queue.get(i);
    if (!n) continue;
    if (frameScripts && (!displayScriptObject(n) || !displayHost() || !displayHost()->hasFrameScript(n)))
      continue;
    n->scriptWorkFlags() |= kMarked;
    CoreDisplayObject* root = subtreeRoot(n);
    if (roots.indexOf(root) == 0xFFFFFFFFu) roots.add(root);
  }
  uint32_t collected = 0;
  for (uint32_t i = 0; i < roots.length(); ++i) collectMarked(roots.get(i), queue, collected);
  for (uint32_t i = collected; i < queue.length(); ++i) queue.setNull(i);
  queue.setLength(collected);
  if (!frameScripts) {
    constructQueued(queue);
    emptyQueue(queue);
    return;
  }
  // Each entry leaves its slot before it runs; objects appended meanwhile
  // run in the same pass, after the others.
  for (uint32_t i = 0; i < queue.length(); ++i) {
    CoreDisplayObject* n = queue.get(i);
    if (!n) continue;
    queue.setNull(i);
    TryFrame frame;
    frame.beginTry(this);
    try {
      displayHost()->runFrameScript(n);
      frame.endTry();
    } catch (const ScriptException& x) {
      reportCaughtError(frame, x);
    }
    // Objects the frame script placed are built right after it.
    constructPlacedObjects();
  }
  emptyQueue(queue);
}

void PlayerScriptCore::broadcastFramePhase(const char* type) {
  if (!primordial_) return;
  if (ScriptEventDelivery* d = player_->eventDelivery()) {
    // Profiles put the phase's listeners under a frame of their own, and
    // telemetry times enter-frame, frame labels and exit-frame (not
    // frame-constructed).
    const char* label = "[enterFrameEvent]";
    const char* span = ".player.enterframe";
    if (std::strcmp(type, "frameConstructed") == 0) {
      label = "[frameConstructedEvent]";
      span = nullptr;
    } else if (std::strcmp(type, "frameLabel") == 0) {
      label = "[frameLabelEvent]";
      span = ".player.framelabel";
    } else if (std::strcmp(type, "exitFrame") == 0) {
      label = "[exitFrameEvent]";
      span = ".player.exitframe";
    }
    PlayerSamplerFrame sampled(*player_, label);
    PlayerTelemetrySpan timed(span ? player_->telemetry() : nullptr, span);
    PlayerEventRecord e;
    e.type = type;
    d->broadcast(e);
  }
}

namespace {
std::atomic<FrameScriptHost*> installedFrameScriptHost{nullptr};

// A frame's script work runs in a try frame of its own: what escapes the
// per-listener and per-object catches inside it (a timeout past its grace,
// an abort) ends that work; with an enclosing try frame it is thrown on,
// else it is dropped here.
template <class F>
void runQueuedFrameWork(PlayerScriptCore* core, F&& work) {
  TryFrame frame;
  frame.beginTry(core);
  try {
    work();
    frame.endTry();
  } catch (const ScriptException& x) {
    frame.beginCatch();
    Exception* e = x.exception;
    frame.endTry();
    if (core->tryFrames()) core->throwException(e);
    core->setCurrentException(nullptr);
  }
}
}  // namespace

void setFrameScriptHost(FrameScriptHost* host) { installedFrameScriptHost.store(host); }
FrameScriptHost* frameScriptHost() { return installedFrameScriptHost.load(); }

void PlayerScriptCore::broadcastEnterFrame() {
  // Display objects hear of the new frame right after the timelines moved,
  // before its timers and its queued work: nothing of the frame is made yet.
  if (queuedWorkSuspended_) return;
  TimeoutGuard guard(this);
  runQueuedFrameWork(this, [&] { broadcastFramePhase("enterFrame"); });
}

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
  runQueuedFrameWork(this, [&] {
    runQueue(constructionQueue_, false);
    broadcastFramePhase("frameConstructed");
    // The frame labels of the frames the clips entered.
    broadcastFramePhase("frameLabel");
    runQueue(frameScriptQueue_, true);
    if (FrameScriptHost* host = frameScriptHost()) host->runFrameScripts(*this);
    if (!frameSteps_.empty()) {
      std::vector<std::shared_ptr<FrameStep>> steps;
      steps.swap(frameSteps_);
      for (const std::shared_ptr<FrameStep>& step : steps) step->run();
    }
    broadcastFramePhase("exitFrame");
  });
}

}  // namespace tq
