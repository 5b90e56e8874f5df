// Events and their dispatch: the native halves of Event and
// EventDispatcher, the listener table (per phase, buckets by priority, a
// list per type in registration order, strong or weak records), the
// three-phase dispatch along the display list, and the player's events.
//
// Event types are interned (internEventType) and compared by pointer.
// Listeners are collected objects with one operation; the script layer's
// closures will implement it. A listener that throws a ListenerException
// does not unwind into the player: the error goes to the player's
// uncaught-error seam and the dispatch goes on.
//
// Re-entrancy: a walk over a list of two or more records walks a snapshot
// (listeners added meanwhile are not called, removed ones still are); the
// bucket walk finds its place again after each call, so a lower-priority
// bucket added meanwhile is visited; dropping the table ends the walk.
#pragma once

#include <cstdint>
#include <string_view>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"
#include "gc/collector/rooted_vector.h"
#include "gc/lists/managed_lists.h"
#include "player/display/events/event_input.h"
#include "stage/list/display_node.h"

namespace tq {

struct PointerListenerCounts;

class EventDispatcher;
class PlayerTelemetryOutlet;
class PlayerEvents;

// The dispatchers along an event's path, the target first. A local only:
// the first items sit on the stack, which the collector scans, so a dispatch
// through a tree of ordinary depth makes no collected list for its path.
using DispatchPath = LocalRootedVector<EventDispatcher*, 32>;

// The interned form of a type name (process-wide, never freed).
const char* internEventType(std::string_view name);

namespace eventtype {
const char* added();
const char* addedToStage();
const char* removed();
const char* removedFromStage();
const char* enterFrame();
const char* frameConstructed();
const char* exitFrame();
const char* render();
const char* activate();
const char* deactivate();
const char* throttle();
const char* frameLabel();
const char* fullScreen();
}  // namespace eventtype

class Event final : public GCTraceableObject {
 public:
  enum Phase : uint32_t { kCapturing = 1, kAtTarget = 2, kBubbling = 3 };
  Event(const char* type, bool bubbles, bool cancelable)
      : type_(type), bubbles_(bubbles), cancelable_(cancelable) {}
  bool gcTrace(Collector* c, size_t) override {
    target_.trace(c);
    currentTarget_.trace(c);
    scriptPeer_.trace(c);
    related_.trace(c);
    return false;
  }
  const char* type() const { return type_; }
  // The script object standing for this event (null until a script
  // listener is about to see it, or for an event script made itself).
  void* scriptPeer() const { return scriptPeer_.get(); }
  void setScriptPeer(Collector* c, void* peer) { scriptPeer_.set(c, this, peer); }
  // The script class number that object is made of (0: the plain event).
  uint32_t scriptClass() const { return scriptClass_; }
  void setScriptClass(uint32_t number) { scriptClass_ = number; }
  EventDispatcher* target() const { return target_.get(); }
  EventDispatcher* currentTarget() const { return currentTarget_.get(); }
  // A pointer event's related object (the one the pointer came from or
  // went to), or null.
  EventDispatcher* related() const { return related_.get(); }
  void setRelated(Collector* c, EventDispatcher* d) { related_.set(c, this, d); }
  uint32_t eventPhase() const { return phase_; }
  bool bubbles() const { return bubbles_; }
  bool cancelable() const { return cancelable_; }
  void stopPropagation() { stopRequested_ = true; }
  void stopImmediatePropagation() { stopImmediate_ = true; }
  void preventDefault() {
    if (cancelable_) defaultPrevented_ = true;
  }
  bool isDefaultPrevented() const { return defaultPrevented_; }
  // A keyboard event (the player's key presses and script-made ones): the
  // application's dispatcher hears it around a display object's path.
  bool isKeyboard() const { return keyboard_; }
  void setKeyboard(bool on) { keyboard_ = on; }
  bool propagationStopped() const { return stopRequested_ || stopImmediate_; }
  bool immediateStopped() const { return stopImmediate_; }
  // Pointer, key and text data (event_input.h).
  EventInput& input() { return input_; }
  const EventInput& input() const { return input_; }

 private:
  friend class EventDispatcher;
  friend class PlayerEvents;
  const char* type_;
  GCMember<EventDispatcher> target_;
  GCMember<EventDispatcher> currentTarget_;
  uint32_t phase_ = kAtTarget;
  bool bubbles_;
  bool cancelable_;
  bool stopRequested_ = false;
  bool stopImmediate_ = false;
  bool defaultPrevented_ = false;
  bool keyboard_ = false;
  GCMember<void> scriptPeer_;
  GCMember<EventDispatcher> related_;
  uint32_t scriptClass_ = 0;
  EventInput input_;
};

// What a listener throws to report a script error (the script layer's
// exception carries more; the dispatcher only forwards it).
struct ListenerException {
  int errorNumber = 0;
};

class EventListener : public GCTraceableObject {
 public:
  bool gcTrace(Collector*, size_t) override { return false; }
  virtual void handleEvent(Event& event) = 0;
  // What duplicates and removal compare: the listener itself, or what an
  // adapter stands for (a script function: two adapters of one function
  // are one registration).
  virtual const void* identity() const { return this; }
  // False once what the listener stands for has gone (an adapter holding
  // its function weakly): the record is pruned like a dead weak one.
  virtual bool alive() const { return true; }
};

class ListenerList;

class ListenerRecord final : public GCTraceableObject {
 public:
  bool gcTrace(Collector* c, size_t) override {
    strong.trace(c);
    if (weak) gcMarkPointer(c, weak);  // the cell itself is collected
    list.trace(c);
    return false;
  }
  EventListener* resolve() const {
    EventListener* l = weak ? static_cast<EventListener*>(weak->get()) : strong.get();
    return l && l->alive() ? l : nullptr;
  }
  bool matches(const EventListener* l) const {
    const EventListener* mine = weak ? static_cast<const EventListener*>(weak->peek()) : strong.get();
    return mine && l && mine->alive() && mine->identity() == l->identity();
  }
  // What the listener stands for while it lives (null once it has gone,
  // so a dead registration never matches a new object at its address).
  const void* liveIdentity() const {
    const EventListener* mine = weak ? static_cast<const EventListener*>(weak->peek()) : strong.get();
    return mine && mine->alive() ? mine->identity() : nullptr;
  }
  GCMember<EventListener> strong;
  GCWeakRef* weak = nullptr;  // a weak registration
  // Where the record is filed: its list, the list's type and phase; a
  // removed record stays in the table's index until it is rebuilt.
  GCMember<ListenerList> list;
  const char* type = nullptr;
  bool capture = false;
  bool removed = false;
};

// The records a dispatch walks when its list changed under it: the list as
// it was when the walk began.
class ListenerSnapshot final : public GCTraceableObject {
 public:
  ListenerSnapshot(Collector* c, const PointerList<ListenerRecord>& from)
      : records(c, from.length()) {
    for (uint32_t i = 0; i < from.length(); ++i) records.add(from.get(i));
  }
  bool gcTrace(Collector* c, size_t) override {
    records.trace(c);
    return false;
  }
  PointerList<ListenerRecord> records;
};

// One dispatch walking a list's records, on that dispatch's stack. Walks of
// one list nest (a listener dispatches again), so they form a stack through
// `outer`. The walk reads the list itself until the list changes; the first
// change while it walks gives it `copy` (collected, seen by the stack scan
// since the walk lives on the stack).
struct ListenerWalk {
  ListenerWalk* outer = nullptr;
  ListenerSnapshot* copy = nullptr;
};

class ListenerList final : public GCTraceableObject {
 public:
  ListenerList(Collector* c, const char* t, uint32_t capacity = 1) : type(t), records(c, capacity) {}
  bool gcTrace(Collector* c, size_t) override {
    records.trace(c);
    return false;
  }
  // Called before every change of `records`: each running walk that still
  // reads the list gets the list as it is now (one copy for them all, since
  // none of them has seen a change yet).
  void beforeChange() {
    if (!walks) return;
    Collector* c = Collector::collectorOf(this);
    ListenerSnapshot* made = nullptr;
    for (ListenerWalk* w = walks; w; w = w->outer)
      if (!w->copy) w->copy = made ? made : (made = new (c) ListenerSnapshot(c, records));
  }
  const char* type;
  PointerList<ListenerRecord> records;
  uint32_t pruneStamp = 0;
  // The innermost running walk of this list (stack memory, not collected).
  ListenerWalk* walks = nullptr;
};

class PriorityBucket final : public GCTraceableObject {
 public:
  PriorityBucket(Collector* c, int32_t p) : priority(p), lists(c, 1) {}
  bool gcTrace(Collector* c, size_t) override {
    lists.trace(c);
    return false;
  }
  int32_t priority;
  PointerList<ListenerList> lists;  // one per type
};

class ListenerTable final : public GCTraceableObject {
 public:
  explicit ListenerTable(Collector* c) : capture(c, 1), target(c, 1), index(c, 1) {}
  bool gcTrace(Collector* c, size_t) override {
    capture.trace(c);
    target.trace(c);
    index.trace(c);
    return false;
  }
  PointerList<PriorityBucket> capture;  // ascending priority
  PointerList<PriorityBucket> target;
  // Every record by (phase, type, identity), open addressing over a power
  // of two of slots (empty: null): finding a duplicate or the record to
  // remove costs the same with one listener or 10^5. Removed and dead
  // records stay as tombstones until the next rebuild.
  PointerList<ListenerRecord> index;
  uint32_t indexUsed = 0;
  int32_t enterFrameCount = 0, frameConstructedCount = 0, exitFrameCount = 0, renderCount = 0;
  int32_t activateCount = 0, deactivateCount = 0, throttleCount = 0, frameLabelCount = 0;
  int32_t touchCount = 0, gestureCount = 0;
};

// Dispatchers whose object passes on what reaches it (a text line hands
// pointer events to the mirrors of its regions) are marked `forwards`; the
// one process-wide forwarder (code, no per-player state) then adds to
// their listener test and sees each event that reaches them at the target
// or bubbling, after their own listeners, unless its propagation stopped.
class EventForwarder {
 public:
  virtual bool forwardsType(EventDispatcher* d, const char* type) = 0;
  virtual void forward(EventDispatcher* d, Event& event) = 0;

 protected:
  ~EventForwarder() = default;
};
void setEventForwarder(EventForwarder* forwarder);

class EventDispatcher : public GCTraceableObject {
 public:
  EventDispatcher(PlayerEvents& events, CoreDisplayObject* node = nullptr);
  bool gcTrace(Collector* c, size_t) override;

  PlayerEvents& events() const { return *events_; }
  // The script object standing for this dispatcher, and the object events
  // it dispatches name as their target when it was made for another one
  // (null: the peer itself).
  void* scriptPeer() const { return scriptPeer_.get(); }
  void setScriptPeer(void* peer);
  void* scriptTarget() const { return scriptTarget_.get(); }
  void setScriptTarget(void* target);
  // The script stack captured when the script object was constructed
  // while a debugger was attached (an object of the script core's; null
  // when none was captured), which reports of error events nobody heard
  // end with. Dropped with every listener.
  void* creationStack() const { return creationStack_.get(); }
  void setCreationStack(void* trace);
  // A display object's dispatcher not (yet) bound to a node: its
  // "enterFrame", "frameConstructed" and "exitFrame" registrations join the
  // player's broadcasts as a node's do.
  void setReceivesBroadcasts(bool on) { receivesBroadcasts_ = on; }
  // One step of a walk the caller makes itself (loaded content's
  // uncaught-error chain): this dispatcher's listeners for the event's
  // phase run with `target` and `currentTarget` as the event names them;
  // the stop and prevent flags stay the event's across the steps.
  void invokeInWalk(Event& event, EventDispatcher* target, EventDispatcher* currentTarget, uint32_t phase);
  // The owner's display node (null for a plain dispatcher).
  CoreDisplayObject* node() const { return node_.get(); }
  // Names the node this dispatcher's display object stands on. The node's
  // own link is its script peer (the display object), which whoever binds
  // the two sets; dispatcherOf finds this dispatcher from it.
  void bindNode(CoreDisplayObject* node);

  // False for a duplicate (another priority included).
  bool addEventListener(const char* type, EventListener* listener, bool useCapture = false, int32_t priority = 0,
                        bool useWeakReference = false);
  bool removeEventListener(const char* type, EventListener* listener, bool useCapture = false);
  // Removes every live listener `drop` accepts (of any type and phase), as
  // removeEventListener would one by one.
  template <class Drop>
  void removeListenersIf(Drop drop) {
    ListenerTable* t = table_.get();
    if (!t) return;
    for (PointerList<PriorityBucket>* buckets : {&t->capture, &t->target})
      for (uint32_t b = 0; b < buckets->length(); ++b)
        for (uint32_t k = 0; k < buckets->get(b)->lists.length(); ++k) {
          ListenerList* l = buckets->get(b)->lists.get(k);
          for (uint32_t i = l->records.length(); i-- > 0;) {
            EventListener* listener = l->records.get(i)->resolve();
            if (!listener || !drop(listener)) continue;
            l->beforeChange();
            l->records.removeAt(i)->removed = true;
            countRemoved(l->type);
          }
        }
  }
  void removeAllListeners();
  bool hasEventListener(const char* type);
  // Whether the object's own listeners hold the type (the test above
  // without what a forwarder adds).
  bool hasOwnEventListener(const char* type);
  void setForwards(bool on) { forwards_ = on; }
  // The touch and the gesture listeners registered here (touch and
  // proximity types; the gesture types but the directional tap).
  int32_t touchListenerCount() const { return table_.get() ? table_.get()->touchCount : 0; }
  int32_t gestureListenerCount() const { return table_.get() ? table_.get()->gestureCount : 0; }
  // Fills `path` (this node and its ancestors with dispatchers) and says
  // whether anybody on it listens.
  bool willTriggerAlongPath(const char* type, DispatchPath& path);
  bool willTrigger(const char* type);
  // The three phases. Answers 2094 (once per overflow episode; later nested
  // attempts dispatch nothing and answer 0) when this dispatcher already has
  // the player's limit of unfinished dispatches.
  int dispatchAlongPath(Event& event, DispatchPath& path);
  // The script entry: nothing for an event whose target is set. `*result`:
  // false when a listener prevented the default.
  int dispatchEvent(Event& event, bool* result = nullptr);

  uint16_t dispatchDepth() const { return dispatchDepth_; }

 private:
  friend class PlayerEvents;
  ListenerList* listFor(bool capture, const char* type, int32_t priority, bool create);
  // The list holding `listener`'s record for `type` in one phase, and the
  // record's index there; null when it is not registered.
  ListenerList* findRecord(bool capture, const char* type, EventListener* listener, uint32_t* index);
  ListenerRecord* findIndexed(bool capture, const char* type, const void* identity);
  void indexRecord(ListenerRecord* rec);
  void rebuildIndex();
  void prune(ListenerList* l);
  // Calls this object's listeners for the event's phase.
  void invokeListeners(Event& event);
  void invokeOwnListeners(Event& event);
  void countAdded(const char* type);
  void countPointer(const char* type, int32_t step);
  void countRemoved(const char* type);

  PlayerEvents* events_;
  GCMember<CoreDisplayObject> node_;
  GCMember<ListenerTable> table_;
  GCMember<void> scriptPeer_;
  GCMember<void> scriptTarget_;
  GCMember<void> creationStack_;
  uint16_t dispatchDepth_ = 0;
  bool recursionReported_ = false;
  bool receivesBroadcasts_ = false;
  bool forwards_ = false;
  // One bit per broadcast kind, set when stopped content's broadcasts are
  // forgotten: a copy taken by a running broadcast then passes this
  // dispatcher by. Registering for the kind again clears its bit.
  uint8_t forgottenBroadcasts_ = 0;
};

// Where listener exceptions go (the uncaught-error chain).
class UncaughtErrorSink {
 public:
  virtual void listenerThrew(EventDispatcher* origin, const ListenerException& e) = 0;

 protected:
  ~UncaughtErrorSink() = default;
};

// The player's side of events: the collector, the recursion limit, the
// broadcast registrations, and the creators of the display-list events.
class PlayerEvents : public DisplayEventSink {
 public:
  // The player's activation ("activate", "deactivate") and throttle go to
  // every registered dispatcher as the frame phases do.
  enum Broadcast {
    kEnterFrame = 0,
    kFrameConstructed = 1,
    kExitFrame = 2,
    kRender = 3,
    kActivate = 4,
    kDeactivate = 5,
    kThrottle = 6,
    kFrameLabel = 7,  // frame labels, each heard only on its frame
    kBroadcastKinds = 8
  };
  explicit PlayerEvents(Collector* c);
  ~PlayerEvents();
  // Where the dispatchers' touch and gesture registrations are counted
  // (the player's; none: not counted).
  void setPointerListeners(PointerListenerCounts* counts) { pointerListeners_ = counts; }
  PointerListenerCounts* pointerListeners() const { return pointerListeners_; }
  // How the player's profiler is found for the listener calls' spans
  // (none: nobody times them). The player fills it: this layer does not
  // link the player core.
  using TelemetryLookup = PlayerTelemetryOutlet* (*)(const void* player);
  void setTelemetryLookup(TelemetryLookup lookup, const void* player) {
    telemetryLookup_ = lookup;
    telemetryPlayer_ = player;
  }
  // The player's telemetry outlet, or null.
  PlayerTelemetryOutlet* telemetry() const {
    return telemetryLookup_ ? telemetryLookup_(telemetryPlayer_) : nullptr;
  }

  Collector* collector() const { return collector_; }
  int maxRecursionDepth() const { return maxRecursionDepth_; }
  void setMaxRecursionDepth(int n) { maxRecursionDepth_ = n; }
  void setUncaughtErrors(UncaughtErrorSink* s) { uncaught_ = s; }
  UncaughtErrorSink* uncaughtErrors() const { return uncaught_; }
  // False while no script may run (closing, aborting).
  bool canDispatch() const { return canDispatch_; }
  void setCanDispatch(bool on) { canDispatch_ = on; }
  // The application's dispatcher (none until script first asks for the
  // application object): keyboard events dispatched along a display
  // object's path reach it before the capture phase and again at the end.
  void setApplication(EventDispatcher* d);
  EventDispatcher* application() const;

  void registerBroadcast(Broadcast kind, EventDispatcher* d);
  void unregisterBroadcast(Broadcast kind, EventDispatcher* d);
  uint32_t broadcastCount(Broadcast kind) const;
  // Takes every dispatcher `belongs` accepts out of the four broadcast
  // lists (content being stopped: its objects hear no more frames, not
  // even from a broadcast already under way, until one registers again).
  template <class Belongs>
  void forgetBroadcasts(Belongs belongs) {
    for (int kind = 0; kind < kBroadcastKinds; ++kind) {
      WeakPointerList<>& l = broadcastList(Broadcast(kind));
      l.removeCollected();
      for (uint32_t i = l.length(); i-- > 0;) {
        auto* d = static_cast<EventDispatcher*>(l.get(i));
        if (!belongs(d)) continue;
        d->forgottenBroadcasts_ |= uint8_t(1u << kind);
        l.removeAt(i);
      }
    }
  }
  // Sends a simple event of `type` to every registered live dispatcher, over
  // a copy of the list (listeners may register and unregister); one whose
  // broadcasts were forgotten meanwhile is skipped.
  // `input` (copied into each event) and `scriptClass` name what the
  // event's script object is made of (none: a plain event).
  void broadcast(Broadcast kind, const char* type, const EventInput* input = nullptr, uint32_t scriptClass = 0);

  // "render" before the next screen update, asked by code of `requester`
  // (its security context; null: the player's own, heard by everybody).
  void requestRender(GCTraceableObject* requester);
  bool renderRequested() const;
  // Sends "render" to the registered dispatchers whose nodes are in the
  // tree under `root` and that the installed audience rule lets hear one
  // of the requesters, then forgets the requests. Nothing without a
  // request, and nothing from inside a render dispatch.
  void dispatchRender(CoreDisplayObject* root);

  // Display-list events (DisplayEventSink): made only when somebody listens.
  void removed(CoreDisplayObject* node, bool onStage) override;
  void added(CoreDisplayObject* node, bool onStage) override;
  // Asks the installed NamedChildRelease (none: nothing).
  void namedChildRemoved(CoreDisplayObject* parent, CoreDisplayObject* child) override;
  // A script-made button's shown state object; timeline buttons (drawn
  // from their records) name none.
  CoreDisplayObject* buttonStateTarget(const CoreDisplayObject* button) override;
  // A simple event to the node's dispatcher along its path; false when
  // nobody listened (no event was made). `input` and `scriptClass` as for
  // broadcast.
  bool dispatchSimple(CoreDisplayObject* node, const char* type, bool bubbles, const EventInput* input = nullptr,
                      uint32_t scriptClass = 0);
  // A simple non-bubbling event to every dispatcher of the subtree in
  // pre-order. The subtree's dispatchers are taken first (a rooted list), so
  // listeners that change the tree neither skip nor repeat anybody.
  void broadcastToSubtree(CoreDisplayObject* root, const char* type);

  // Registrations of "added" and "removed" listeners, less those removed
  // one by one: never below the live ones (a dispatcher emptied whole or a
  // weak listener collected stays counted). While a type's count is 0 an
  // add or removal sends its event without walking the node's ancestors,
  // so building a deep tree costs nothing per level.
  void pathListenerCounted(const char* type, int32_t step);
  // False only for "added" or "removed" with none counted.
  bool mayHearPathEvent(const char* type) const;

  uint32_t eventsMade() const { return eventsMade_; }
  // Index slots looked at to find listener records (the work of adding and
  // removing listeners; tests bound it).
  uint64_t listenerProbes() const { return listenerProbes_; }
  void countListenerProbe() { ++listenerProbes_; }

 private:
  class Roots;
  WeakPointerList<>& broadcastList(Broadcast kind);
  Collector* collector_;
  Roots* roots_;
  UncaughtErrorSink* uncaught_ = nullptr;
  PointerListenerCounts* pointerListeners_ = nullptr;
  TelemetryLookup telemetryLookup_ = nullptr;
  const void* telemetryPlayer_ = nullptr;
  int maxRecursionDepth_ = 256;
  bool canDispatch_ = true;
  bool inRenderDispatch_ = false;
  uint32_t eventsMade_ = 0;
  uint64_t listenerProbes_ = 0;
  int64_t addedListeners_ = 0;
  int64_t removedListeners_ = 0;
};

// Whether a dispatcher's listeners may hear the "render" that code of
// `requester` (a security context; null: the player's own) asked for.
// The display natives install theirs (process-wide code); none installed:
// everybody hears every request.
using RenderAudience = bool (*)(EventDispatcher* listener, GCTraceableObject* requester);
void setRenderAudience(RenderAudience rule);
RenderAudience renderAudience();

// Whether a frame label's dispatcher hears "frameLabel" now: its clip is
// entering the labelled frame. The display natives install theirs
// (process-wide code); none installed: no label hears one.
using FrameLabelDue = bool (*)(EventDispatcher* label);
void setFrameLabelDue(FrameLabelDue rule);
FrameLabelDue frameLabelDue();

// What a parent's script object does when the timeline takes out a child
// it names as a property: the property of the child's name, when it holds
// an object, becomes null. The display natives install it (process-wide
// code); errors stay inside it.
using NamedChildRelease = void (*)(CoreDisplayObject* parent, CoreDisplayObject* child);
void setNamedChildRelease(NamedChildRelease release);

// How the dispatcher of a node's script peer is found: the peer is a
// script object, which only the script layer knows, so it installs the
// lookup when it registers (process-wide code, read from every thread
// that runs a player). The lookup may assume what that layer guarantees
// of the peers it sets. None installed: no node has a dispatcher.
using PeerDispatcherLookup = EventDispatcher* (*)(GCTraceableObject* peer);
void setPeerDispatcherLookup(PeerDispatcherLookup lookup);

// The dispatcher bound to a node (through its script peer), or null.
EventDispatcher* dispatcherOf(const CoreDisplayObject* node);

}  // namespace tq
