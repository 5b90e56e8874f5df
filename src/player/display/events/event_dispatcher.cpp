/*
 * Keeps listeners on event dispatchers and carries events to them: along a display object's
 * ancestors, to one dispatcher alone, or to those registered for a broadcast. Listeners sit in a
 * collected table ordered by priority and then type, beside a hash index that finds a single
 * registration. Adding and removing listeners also moves counters, which put the dispatcher on the
 * player's broadcast lists and take it off again. Event types are compared by pointer, so they
 * must be interned. Since a listener may change these structures while it is called, walks use
 * copies or look things up again.
 */
#include "player/display/events/event_dispatcher.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "gc/collector/collector.h"
#include "player/core/player/pointer_dispatch.h"
#include "player/core/runtime/telemetry_span.h"
#include "stage/list/display_list.h"

namespace tq {

// ---- interned types ----

const char* internEventType(std::string_view name) {
  static std::mutex lock;
  // The set is never freed, nothing is erased from it, and an unordered_set does not move its
  // elements when it grows, so a returned pointer stays valid for the life of the process. Two
  // calls with "render" give the same pointer, which is what lets types be compared with ==.
  static std::unordered_set<std::string>* table = new std::unordered_set<std::string>();
  std::lock_guard<std::mutex> g(lock);
  // Looked up first: a type seen before costs no allocation.
  thread_local std::string key;
  key.assign(name.data(), name.size());
  auto it = table->find(key);
  if (it != table->end()) return it->c_str();
  return table->emplace(key).first->c_str();
}

namespace eventtype {
// Each function interns its text on the first call and returns the kept pointer from then on. A
// type compared with one of these must be interned too: equal text at another address does not
// match.
#define TQ_EVENT_TYPE(fn, text)                   \
  const char* fn() {                              \
    static const char* t = internEventType(text); \
    return t;                                     \
  }
TQ_EVENT_TYPE(added, "added")
TQ_EVENT_TYPE(addedToStage, "addedToStage")
TQ_EVENT_TYPE(removed, "removed")
TQ_EVENT_TYPE(removedFromStage, "removedFromStage")
TQ_EVENT_TYPE(enterFrame, "enterFrame")
TQ_EVENT_TYPE(frameConstructed, "frameConstructed")
TQ_EVENT_TYPE(exitFrame, "exitFrame")
TQ_EVENT_TYPE(render, "render")
TQ_EVENT_TYPE(activate, "activate")
TQ_EVENT_TYPE(deactivate, "deactivate")
TQ_EVENT_TYPE(throttle, "throttle")
TQ_EVENT_TYPE(frameLabel, "frameLabel")
TQ_EVENT_TYPE(fullScreen, "fullScreen")
#undef TQ_EVENT_TYPE
}  // namespace eventtype

namespace {
// Null until a lookup is installed; until then dispatcherOf finds no dispatcher for any node.
std::atomic<PeerDispatcherLookup> installedPeerLookup{nullptr};
}  // namespace

void setPeerDispatcherLookup(PeerDispatcherLookup lookup) {
  // Pairs with the acquire load in dispatcherOf: a thread that sees the function also sees what
  // was written before it was installed.
  installedPeerLookup.store(lookup, std::memory_order_release);
}

EventDispatcher* dispatcherOf(const CoreDisplayObject* node) {
  GCTraceableObject* peer = node ? node->scriptPeer() : nullptr;
  // A node without a script peer has no dispatcher, and the walks up the tree end at such a node.
  if (!peer) return nullptr;
  const PeerDispatcherLookup lookup = installedPeerLookup.load(std::memory_order_acquire);
  return lookup ? lookup(peer) : nullptr;
}

// ---- the dispatcher ----

EventDispatcher::EventDispatcher(PlayerEvents& events, CoreDisplayObject* node) : events_(&events) {
  if (node) bindNode(node);
}

// A collected reference left out here could be freed while the dispatcher still points to it, so a
// new member of that kind must be added to this list.
bool EventDispatcher::gcTrace(Collector* c, size_t) {
  node_.trace(c);
  table_.trace(c);
  scriptPeer_.trace(c);
  scriptTarget_.trace(c);
  creationStack_.trace(c);
  return false;
}

void EventDispatcher::setScriptPeer(void* peer) { scriptPeer_.set(events_->collector(), this, peer); }
void EventDispatcher::setScriptTarget(void* target) { scriptTarget_.set(events_->collector(), this, target); }
void EventDispatcher::setCreationStack(void* trace) { creationStack_.set(events_->collector(), this, trace); }

// Bind before adding listeners: countAdded looks at the node at that moment, and listeners added
// earlier are not counted for the frame broadcasts afterwards (unless receivesBroadcasts_ is set).
void EventDispatcher::bindNode(CoreDisplayObject* node) { node_ = node; }

// Finds the list for one type at one priority in the capture or target half of the table. With
// `create` the table, bucket and list are made as needed; without it a missing one gives null and
// nothing is allocated.
ListenerList* EventDispatcher::listFor(bool capture, const char* type, int32_t priority, bool create) {
  ListenerTable* t = table_.get();
  if (!t) {
    if (!create) return nullptr;
    t = new (events_->collector()) ListenerTable(events_->collector());
    table_ = t;
  }
  PointerList<PriorityBucket>& buckets = capture ? t->capture : t->target;
  uint32_t i = 0;
  // Buckets stay in ascending priority, and i ends at the match or at the place to insert. With
  // buckets 0 and 10, priority 5 stops at i = 1 and goes between them.
  for (; i < buckets.length() && buckets.get(i)->priority < priority; ++i) {
  }
  PriorityBucket* b = i < buckets.length() && buckets.get(i)->priority == priority ? buckets.get(i) : nullptr;
  if (!b) {
    if (!create) return nullptr;
    b = new (events_->collector()) PriorityBucket(events_->collector(), priority);
    buckets.insert(i, b);
  }
  for (uint32_t k = 0; k < b->lists.length(); ++k) {
    ListenerList* l = b->lists.get(k);
    if (l->type == type) {
      prune(l);
      return l;
    }
  }
  if (!create) return nullptr;
  auto* l = new (events_->collector()) ListenerList(events_->collector(), type);
  // A new list has nothing to prune, so it starts out as already pruned for the present sweep.
  l->pruneStamp = events_->collector()->sweepCount();
  b->lists.add(l);
  return l;
}

// Drops the records whose listener no longer resolves. The stamp limits this to one scan per
// collector sweep, so callers can ask before each use at little cost.
void EventDispatcher::prune(ListenerList* l) {
  uint32_t stamp = events_->collector()->sweepCount();
  if (l->pruneStamp == stamp) return;
  l->pruneStamp = stamp;
  // From the end down, so a removal does not shift the records still to be looked at.
  for (uint32_t i = l->records.length(); i-- > 0;)
    if (!l->records.get(i)->resolve()) {
      // Lets a walk running over this list copy the records first; otherwise the removal would
      // shift them under its index.
      l->beforeChange();
      l->records.removeAt(i);
    }
}

namespace {

// Hashes the addresses of the type and the listener, not their contents. The capture flag is mixed
// in, so the same listener can be registered once for each half.
uint64_t listenerSlotHash(bool capture, const char* type, const void* identity) {
  uint64_t h = uint64_t(uintptr_t(identity)) * 0x9E3779B97F4A7C15ull;
  h ^= uint64_t(uintptr_t(type)) * 0xC2B2AE3D27D4EB4Full + (capture ? 1 : 0);
  // Slots are taken from the low bits, which stay zero when an aligned address is multiplied; the
  // shift brings higher bits down into them.
  return h ^ (h >> 29);
}

}  // namespace

// Looks up a registration by half, type and listener identity, whatever its priority. It probes
// slot after slot from the hashed one until it finds a match or an empty slot, and it ends because
// the index is kept at most half full.
ListenerRecord* EventDispatcher::findIndexed(bool capture, const char* type, const void* identity) {
  ListenerTable* t = table_.get();
  if (!t || !identity || t->index.length() == 0) return nullptr;
  const uint32_t mask = t->index.length() - 1;
  for (uint32_t slot = uint32_t(listenerSlotHash(capture, type, identity)) & mask;; slot = (slot + 1) & mask) {
    ListenerRecord* rec = t->index.get(slot);
    events_->countListenerProbe();
    if (!rec) return nullptr;
    // Removed records keep their slot and are stepped over. Emptying the slot would end the probe
    // early for records placed behind it.
    if (!rec->removed && rec->capture == capture && rec->type == type && rec->liveIdentity() == identity)
      return rec;
  }
}

// Puts a record in the first empty slot from its hashed one. Before that the index is rebuilt if
// one more entry would fill over half: with 16 slots an indexUsed of 7 still fits (8 * 2 = 16),
// while 8 does not (9 * 2 = 18). An index of length 0 is rebuilt by the same test, so the first
// add creates it.
void EventDispatcher::indexRecord(ListenerRecord* rec) {
  ListenerTable* t = table_.get();
  // At most half full, tombstones included.
  if (uint64_t(t->indexUsed + 1) * 2 > t->index.length()) rebuildIndex();
  const void* identity = rec->liveIdentity();
  if (!identity) return;
  const uint32_t mask = t->index.length() - 1;
  uint32_t slot = uint32_t(listenerSlotHash(rec->capture, rec->type, identity)) & mask;
  for (; t->index.get(slot); slot = (slot + 1) & mask) events_->countListenerProbe();
  t->index.set(slot, rec);
  ++t->indexUsed;
}

// Rebuilds the index from the lists, which are the real store. Removed records have already left
// the lists, so their tombstones disappear here.
void EventDispatcher::rebuildIndex() {
  ListenerTable* t = table_.get();
  // An upper bound: it also counts records whose listener is gone, which the second pass leaves
  // out.
  uint64_t live = 0;
  for (PointerList<PriorityBucket>* buckets : {&t->capture, &t->target})
    for (uint32_t i = 0; i < buckets->length(); ++i)
      for (uint32_t k = 0; k < buckets->get(i)->lists.length(); ++k)
        live += buckets->get(i)->lists.get(k)->records.length();
  // Four slots per live record: a rebuild comes only after as many adds
  // again, so its cost spreads over them.
  uint32_t capacity = 16;
  while (capacity < (live + 1) * 4) capacity *= 2;
  // The capacity is a power of two, so that length minus one works as the slot mask. Five records
  // need (5 + 1) * 4 = 24 slots and get 32.
  t->index.clear();
  t->index.insert(0, nullptr, capacity);
  t->indexUsed = 0;
  const uint32_t mask = capacity - 1;
  for (PointerList<PriorityBucket>* buckets : {&t->capture, &t->target})
    for (uint32_t i = 0; i < buckets->length(); ++i)
      for (uint32_t k = 0; k < buckets->get(i)->lists.length(); ++k) {
        ListenerList* l = buckets->get(i)->lists.get(k);
        for (uint32_t r = 0; r < l->records.length(); ++r) {
          ListenerRecord* rec = l->records.get(r);
          const void* identity = rec->liveIdentity();
          // Without an identity there is nothing to hash, and no lookup could ask for the record.
          if (!identity) continue;
          uint32_t slot = uint32_t(listenerSlotHash(rec->capture, rec->type, identity)) & mask;
          for (; t->index.get(slot); slot = (slot + 1) & mask) events_->countListenerProbe();
          t->index.set(slot, rec);
          ++t->indexUsed;
        }
      }
}

// Goes from the index to the record, and from the record to the list holding it, so the caller
// needs no priority. `index` is written only on success.
ListenerList* EventDispatcher::findRecord(bool capture, const char* type, EventListener* listener,
                                         uint32_t* index) {
  ListenerRecord* rec = findIndexed(capture, type, listener->identity());
  if (!rec) return nullptr;
  ListenerList* l = rec->list.get();
  const uint32_t at = l->records.lastIndexOf(rec);
  // The record is no longer in its list, though the index still had it.
  if (at >= l->records.length()) return nullptr;
  *index = at;
  return l;
}

// Registers a listener and returns whether it was added. Adding one at priority 0 and again at
// priority 10 returns false and leaves it at 0; to change the priority it must be removed first.
// Type, identity and half make up the key.
bool EventDispatcher::addEventListener(const char* type, EventListener* listener, bool useCapture, int32_t priority,
                                       bool useWeakReference) {
  if (!type || !listener) return false;
  // The same listener under another priority: the first registration stays.
  if (findIndexed(useCapture, type, listener->identity())) return false;
  ListenerList* l = listFor(useCapture, type, priority, true);
  auto* rec = new (events_->collector()) ListenerRecord();
  // Exactly one of the two references is set: a weak one leaves the listener free to be collected,
  // a strong one keeps it alive with the record.
  if (useWeakReference) rec->weak = gcGetWeakRef(listener);
  else rec->strong = listener;
  rec->list = l;
  rec->type = type;
  rec->capture = useCapture;
  // Must come before the add, so that a walk in progress copies the records without the new one.
  l->beforeChange();
  l->records.add(rec);
  indexRecord(rec);
  // Needs the table, which listFor has made by now.
  countAdded(type);
  return true;
}

bool EventDispatcher::removeEventListener(const char* type, EventListener* listener, bool useCapture) {
  if (!type || !listener) return false;
  uint32_t r = 0;
  if (ListenerList* l = findRecord(useCapture, type, listener, &r)) {
    l->beforeChange();
    // The flag retires the record's index entry, which still occupies its slot until the next
    // rebuild.
    l->records.removeAt(r)->removed = true;
    countRemoved(type);
    return true;
  }
  return false;
}

namespace {

// 1 for a touch type, 2 for a gesture type, 0 for any other.
int pointerTypeKind(const char* type) {
  static constexpr const char* kTouch[] = {
      "touchBegin",     "touchEnd",       "touchMove",         "touchOver",        "touchOut",
      "touchRollOver",  "touchRollOut",   "touchTap",          "proximityBegin",   "proximityEnd",
      "proximityMove",  "proximityOut",   "proximityOver",     "proximityRollOut", "proximityRollOver"};
  static constexpr const char* kGesture[] = {"gestureZoom",         "gesturePan",         "gestureRotate",
                                             "gestureTwoFingerTap", "gesturePressAndTap", "gestureSwipe"};
  // The first letter spares the string compares for a type such as "render". The text is compared
  // here, so this function does not depend on interning.
  if (type[0] == 't' || type[0] == 'p') {
    for (const char* t : kTouch)
      if (std::strcmp(type, t) == 0) return 1;
  } else if (type[0] == 'g') {
    for (const char* t : kGesture)
      if (std::strcmp(type, t) == 0) return 2;
  }
  return 0;
}

}  // namespace

// Moves this dispatcher's touch or gesture count and the player-wide total by the same step, so
// that removeAllListeners can later take this dispatcher's share out of the total.
void EventDispatcher::countPointer(const char* type, int32_t step) {
  const int kind = pointerTypeKind(type);
  if (!kind) return;
  ListenerTable* t = table_.get();
  int32_t& own = kind == 1 ? t->touchCount : t->gestureCount;
  // A removal with nothing counted changes neither number, so the count does not go below zero.
  if (step < 0 && own <= 0) return;
  own += step;
  if (PointerListenerCounts* all = events_->pointerListeners()) (kind == 1 ? all->touch : all->gesture) += step;
}

// Runs after each successful add. The first listener of a broadcast type registers the dispatcher,
// and further ones only raise the counter, so a dispatcher with three enterFrame listeners is
// still on the list once.
void EventDispatcher::countAdded(const char* type) {
  countPointer(type, 1);
  events_->pathListenerCounted(type, 1);
  ListenerTable* t = table_.get();
  // Frame labels hear "frameLabel" by broadcast, display objects or not.
  if (type == eventtype::frameLabel()) {
    if (++t->frameLabelCount == 1) events_->registerBroadcast(PlayerEvents::kFrameLabel, this);
    return;
  }
  // Broadcast registrations count display objects only, once per object.
  if (!node_.get() && !receivesBroadcasts_) return;
  auto step = [&](int32_t& counter, PlayerEvents::Broadcast kind) {
    if (++counter == 1) events_->registerBroadcast(kind, this);
  };
  if (type == eventtype::enterFrame()) step(t->enterFrameCount, PlayerEvents::kEnterFrame);
  else if (type == eventtype::frameConstructed()) step(t->frameConstructedCount, PlayerEvents::kFrameConstructed);
  else if (type == eventtype::exitFrame()) step(t->exitFrameCount, PlayerEvents::kExitFrame);
  else if (type == eventtype::render()) step(t->renderCount, PlayerEvents::kRender);
  else if (type == eventtype::activate()) step(t->activateCount, PlayerEvents::kActivate);
  else if (type == eventtype::deactivate()) step(t->deactivateCount, PlayerEvents::kDeactivate);
  else if (type == eventtype::throttle()) step(t->throttleCount, PlayerEvents::kThrottle);
}

// The counterpart of countAdded, with the same conditions in the same order. With two enterFrame
// listeners the first removal brings the counter to 1 and changes nothing else; the second brings
// it to 0 and unregisters the dispatcher.
void EventDispatcher::countRemoved(const char* type) {
  countPointer(type, -1);
  events_->pathListenerCounted(type, -1);
  ListenerTable* t = table_.get();
  if (type == eventtype::frameLabel()) {
    if (t->frameLabelCount > 0 && --t->frameLabelCount == 0)
      events_->unregisterBroadcast(PlayerEvents::kFrameLabel, this);
    return;
  }
  if (!node_.get() && !receivesBroadcasts_) return;
  auto step = [&](int32_t& counter, PlayerEvents::Broadcast kind) {
    // The test for a positive counter keeps a listener that was never counted, such as one added
    // before the node was bound, from driving it below zero.
    if (counter > 0 && --counter == 0) events_->unregisterBroadcast(kind, this);
  };
  if (type == eventtype::enterFrame()) step(t->enterFrameCount, PlayerEvents::kEnterFrame);
  else if (type == eventtype::frameConstructed()) step(t->frameConstructedCount, PlayerEvents::kFrameConstructed);
  else if (type == eventtype::exitFrame()) step(t->exitFrameCount, PlayerEvents::kExitFrame);
  else if (type == eventtype::render()) step(t->renderCount, PlayerEvents::kRender);
  else if (type == eventtype::activate()) step(t->activateCount, PlayerEvents::kActivate);
  else if (type == eventtype::deactivate()) step(t->deactivateCount, PlayerEvents::kDeactivate);
  else if (type == eventtype::throttle()) step(t->throttleCount, PlayerEvents::kThrottle);
}

// Drops all listeners at once, with the table that holds them. The broadcast lists and pointer
// totals are corrected first, because the counters that say what to undo live in that table.
void EventDispatcher::removeAllListeners() {
  creationStack_.set(events_->collector(), this, nullptr);
  ListenerTable* t = table_.get();
  if (!t) return;
  if (t->enterFrameCount) events_->unregisterBroadcast(PlayerEvents::kEnterFrame, this);
  if (t->frameConstructedCount) events_->unregisterBroadcast(PlayerEvents::kFrameConstructed, this);
  if (t->exitFrameCount) events_->unregisterBroadcast(PlayerEvents::kExitFrame, this);
  if (t->renderCount) events_->unregisterBroadcast(PlayerEvents::kRender, this);
  if (t->activateCount) events_->unregisterBroadcast(PlayerEvents::kActivate, this);
  if (t->deactivateCount) events_->unregisterBroadcast(PlayerEvents::kDeactivate, this);
  if (t->throttleCount) events_->unregisterBroadcast(PlayerEvents::kThrottle, this);
  if (t->frameLabelCount) events_->unregisterBroadcast(PlayerEvents::kFrameLabel, this);
  if (PointerListenerCounts* all = events_->pointerListeners()) {
    all->touch -= t->touchCount;
    all->gesture -= t->gestureCount;
  }
  // A walk in progress on this dispatcher notices the missing table and stops after the current
  // call.
  table_ = nullptr;
}

namespace {
std::atomic<EventForwarder*> gForwarder{nullptr};
}  // namespace

void setEventForwarder(EventForwarder* forwarder) { gForwarder.store(forwarder, std::memory_order_release); }

// Also true when the installed forwarder would pass the type on, so that callers do not skip an
// event that only the forwarder's side listens for.
bool EventDispatcher::hasEventListener(const char* type) {
  if (forwards_ && type)
    if (EventForwarder* f = gForwarder.load(std::memory_order_acquire); f && f->forwardsType(this, type)) return true;
  return hasOwnEventListener(type);
}

// Searches both halves at every priority. The hash index cannot answer this, since it needs a
// listener's identity.
bool EventDispatcher::hasOwnEventListener(const char* type) {
  ListenerTable* t = table_.get();
  if (!t || !type) return false;
  for (PointerList<PriorityBucket>* buckets : {&t->capture, &t->target})
    for (uint32_t i = 0; i < buckets->length(); ++i) {
      PriorityBucket* b = buckets->get(i);
      for (uint32_t k = 0; k < b->lists.length(); ++k) {
        ListenerList* l = b->lists.get(k);
        if (l->type != type) continue;
        // Pruned first, so that a list holding only collected weak listeners does not count as
        // having one.
        prune(l);
        if (l->records.length()) return true;
      }
    }
  return false;
}

// Fills `path` with this dispatcher at index 0 and its ancestors after it, nearest first, and
// returns whether the type has a listener among them or on the application. The walk goes on after
// a listener is found, because dispatchAlongPath needs the whole path. Without a node the path
// stays empty.
bool EventDispatcher::willTriggerAlongPath(const char* type, DispatchPath& path) {
  path.clear();
  CoreDisplayObject* n = node_.get();
  if (!n) return hasEventListener(type);
  // This dispatcher is the target; its ancestors' are found from their
  // nodes' script peers.
  path.push_back(this);
  bool any = hasEventListener(type);
  for (n = n->parent(); n; n = n->parent()) {
    EventDispatcher* d = dispatcherOf(n);
    // The path ends at the first ancestor without a dispatcher, so those above it do not hear the
    // event.
    if (!d) break;
    path.push_back(d);
    any = any || d->hasEventListener(type);
  }
  if (!any)
    if (EventDispatcher* app = events_->application(); app && app != this) any = app->hasEventListener(type);
  return any;
}

bool EventDispatcher::willTrigger(const char* type) {
  // The same walk as willTriggerAlongPath, without keeping the path: asked
  // before every script dispatch, a list made only to be dropped costs more
  // than the walk.
  if (hasEventListener(type)) return true;
  CoreDisplayObject* n = node_.get();
  if (!n) return false;
  for (n = n->parent(); n; n = n->parent()) {
    EventDispatcher* d = dispatcherOf(n);
    if (!d) break;
    if (d->hasEventListener(type)) return true;
  }
  return false;
}

// For callers that run a walk of their own: they supply the target, current target and phase that
// dispatchAlongPath would set. The phase decides which half of the table is called.
void EventDispatcher::invokeInWalk(Event& event, EventDispatcher* target, EventDispatcher* currentTarget,
                                   uint32_t phase) {
  event.target_ = target;
  event.currentTarget_ = currentTarget;
  event.phase_ = phase;
  invokeListeners(event);
}

// Runs the listeners registered here, then offers the event to the forwarder. That happens outside
// the capture phase only, and not once a listener has stopped propagation.
void EventDispatcher::invokeListeners(Event& event) {
  invokeOwnListeners(event);
  if (forwards_ && event.currentTarget() == this && event.eventPhase() != Event::kCapturing &&
      !event.propagationStopped())
    if (EventForwarder* f = gForwarder.load(std::memory_order_acquire)) f->forward(this, event);
}

void EventDispatcher::invokeOwnListeners(Event& event) {
  ListenerTable* t = table_.get();
  if (!t || !event.type()) return;
  const bool capture = event.eventPhase() == Event::kCapturing;
  // Leaves before the profiler span is opened, so calls without listeners do not show up in it.
  if ((capture ? t->capture : t->target).length() == 0) return;
  // The profiler sees each call with listeners as one span named by the
  // event's type (interned: it outlives the span).
  PlayerTelemetryValueSpan span(events_->telemetry(), ".as.event", event.type());
  // Highest priority first; the bucket handled is found again after the
  // calls, since listeners may have added buckets.
  int64_t index = int64_t((capture ? t->capture : t->target).length()) - 1;
  while (index >= 0) {
    PointerList<PriorityBucket>& buckets = capture ? t->capture : t->target;
    if (uint64_t(index) >= buckets.length()) index = int64_t(buckets.length()) - 1;
    if (index < 0) break;
    PriorityBucket* bucket = buckets.get(uint32_t(index));
    const int32_t priority = bucket->priority;
    ListenerList* stored = nullptr;
    for (uint32_t k = 0; k < bucket->lists.length(); ++k)
      if (bucket->lists.get(k)->type == event.type()) stored = bucket->lists.get(k);
    if (stored) {
      prune(stored);
      // Taken before the first call: records appended by a listener lie beyond n and are not
      // called in this walk.
      const uint32_t n = stored->records.length();
      // True when the walk stops after this call.
      auto call = [&](EventListener* l) {
        // A weak listener may have been collected since the prune; its record is passed over and
        // the walk goes on.
        if (!l) return false;
        try {
          l->handleEvent(event);
        } catch (const ListenerException& e) {
          if (UncaughtErrorSink* s = events_->uncaughtErrors()) s->listenerThrew(this, e);
        }
        // The second test covers a listener that called removeAllListeners on this dispatcher.
        return event.immediateStopped() || !table_.get();
      };
      if (n == 1) {
        // One record needs no snapshot (and no list made for it).
        if (call(stored->records.get(0)->resolve())) return;
      } else if (n > 1) {
        // The walk reads the list itself; only a change while it runs (a
        // listener adding or removing one) copies the records as they were.
        struct Walking {
          ListenerList* list;
          ListenerWalk walk;
          // Walks over the same list nest when a listener dispatches the same type again. Each one
          // links itself in front of the outer walk and its destructor unlinks it, so a return
          // from inside the loop leaves the chain correct.
          explicit Walking(ListenerList* l) : list(l), walk{l->walks, nullptr} { l->walks = &walk; }
          ~Walking() { list->walks = walk.outer; }
        } walking(stored);
        for (uint32_t r = 0; r < n; ++r) {
          // Chosen again at each step, because a copy can appear between two calls. If the first
          // of three listeners removes the second, the rest of the walk reads the copy and its
          // indexes still fit.
          const PointerList<ListenerRecord>& from =
              walking.walk.copy ? walking.walk.copy->records : stored->records;
          if (r >= from.length()) break;
          if (call(from.get(r)->resolve())) return;
        }
      }
    }
    PointerList<PriorityBucket>& now = capture ? t->capture : t->target;
    // A listener may have dropped the table, or dropped it and added a listener that made a new
    // one. Either way the old buckets are no longer this dispatcher's.
    if (table_.get() != t) return;
    // Find the bucket of the handled priority again, from its old index up.
    int64_t at = index;
    while (uint64_t(at) < now.length() && now.get(uint32_t(at))->priority != priority) ++at;
    // If the priority is not found, the old index is used, so the walk still moves down by one.
    // Normally it is found: with buckets 0 and 10, a listener at 10 that adds priority 5 moves its
    // own bucket from 1 to 2, and bucket 1, the new one, is next.
    if (uint64_t(at) >= now.length()) at = index;
    index = at - 1;
  }
}

// Carries an event along a path made by willTriggerAlongPath: capture from the root down, then the
// target, then bubbling back up if the event bubbles. Without a node it only calls the target. The
// result is an error only for the first dispatch beyond the recursion limit.
int EventDispatcher::dispatchAlongPath(Event& event, DispatchPath& path) {
  event.target_ = this;
  if (!node_.get()) {
    event.phase_ = Event::kAtTarget;
    event.currentTarget_ = this;
    invokeListeners(event);
    return kDisplayOk;
  }
  if (path.size() == 0) return kDisplayOk;
  // The depth is counted per dispatcher. At the limit the event is dropped; the first time it is
  // reported, and further overflows stay silent until a counted dispatch on this dispatcher ends.
  if (dispatchDepth_ >= events_->maxRecursionDepth()) {
    if (recursionReported_) return kDisplayOk;
    recursionReported_ = true;
    return kErrorRecursionOverflow;
  }
  ++dispatchDepth_;
  struct Leave {
    // Restores the depth on every way out, including an exception that passes through, since the
    // function has several returns.
    EventDispatcher* d;
    ~Leave() {
      --d->dispatchDepth_;
      d->recursionReported_ = false;
    }
  } leave{this};
  event.phase_ = Event::kCapturing;
  // Key presses reach the application before the stage's capture
  // listeners, and again once the path is done (also when they do not
  // bubble), so a shortcut works wherever the focus is.
  EventDispatcher* app = event.isKeyboard() ? events_->application() : nullptr;
  // When the application is itself the target, the walk below already reaches it.
  if (app == this) app = nullptr;
  if (app) {
    // The phase is still capturing here, so only the application's capture listeners hear this
    // first call; the later one reaches its target listeners.
    event.currentTarget_ = app;
    app->invokeListeners(event);
    if (event.propagationStopped()) return kDisplayOk;
  }
  // True when the path walk ended by a stop flag.
  auto walk = [&] {
    // The stage as the only node: its capture listeners run first.
    if (path.size() == 1 && node_.get() == node_->list().stageNode()) {
      event.currentTarget_ = this;
      invokeListeners(event);
      if (event.propagationStopped()) return true;
    }
    // Stops before index 0, the target. For a path of clip, parent and stage the calls go to
    // stage, parent, clip, and then parent, stage when bubbling.
    for (size_t i = path.size(); i-- > 1;) {
      EventDispatcher* d = path[i];
      // Path entries that no longer have a node are stepped over without ending the walk.
      if (!d || !d->node()) continue;
      event.currentTarget_ = d;
      d->invokeListeners(event);
      if (event.propagationStopped()) return true;
    }
    event.phase_ = Event::kAtTarget;
    event.currentTarget_ = this;
    invokeListeners(event);
    if (event.propagationStopped()) return true;
    if (!event.bubbles()) return false;
    event.phase_ = Event::kBubbling;
    for (size_t i = 1; i < path.size(); ++i) {
      EventDispatcher* d = path[i];
      if (!d || !d->node()) continue;
      event.currentTarget_ = d;
      d->invokeListeners(event);
      if (event.propagationStopped()) return true;
    }
    return false;
  };
  // A stop flag anywhere on the path also keeps the event from the application's second call.
  if (walk() || !app) return kDisplayOk;
  event.currentTarget_ = app;
  app->invokeListeners(event);
  return kDisplayOk;
}

// Dispatches an event made by the caller. `result` is false only when a listener prevented the
// default; an event that is not dispatched leaves it true.
int EventDispatcher::dispatchEvent(Event& event, bool* result) {
  if (result) *result = true;
  // An event that already has a target has been dispatched before and is ignored; nothing here
  // clears the target, so each dispatch needs a fresh event.
  if (event.target() || !events_->canDispatch() || !event.type()) return kDisplayOk;
  // A dispatcher without a node has no path to walk or to allocate.
  if (!node_.get()) {
    if (!hasEventListener(event.type())) return kDisplayOk;
    event.target_ = this;
    event.phase_ = Event::kAtTarget;
    event.currentTarget_ = this;
    invokeListeners(event);
    if (result) *result = !event.isDefaultPrevented();
    return kDisplayOk;
  }
  DispatchPath path(events_->collector());
  // Looks for listeners and builds the path in one walk, so an event nobody hears ends before any
  // listener code or depth counting.
  if (!willTriggerAlongPath(event.type(), path)) return kDisplayOk;
  int e = dispatchAlongPath(event, path);
  if (result) *result = !event.isDefaultPrevented();
  return e;
}

// ---- the player's events ----

class BroadcastTable final : public GCTraceableObject {
 public:
  explicit BroadcastTable(Collector* c)
      : lists{WeakPointerList<>(c), WeakPointerList<>(c), WeakPointerList<>(c), WeakPointerList<>(c),
              WeakPointerList<>(c), WeakPointerList<>(c), WeakPointerList<>(c), WeakPointerList<>(c)},
        renderRequesters(c) {}
  bool gcTrace(Collector* c, size_t) override {
    for (const auto& l : lists) l.trace(c);
    renderRequesters.trace(c);
    application.trace(c);
    return false;
  }
  // Weak, so being registered does not keep a dispatcher alive. An entry can therefore read as
  // null, and the loops that copy a list check for that.
  WeakPointerList<> lists[PlayerEvents::kBroadcastKinds];
  static_assert(PlayerEvents::kBroadcastKinds == 8, "one list per kind above");
  // The security contexts of the code that asked for "render" since the
  // last one (each once; null stands for the player's own request).
  PointerList<GCTraceableObject> renderRequesters;
  // Kept apart from the list of requesters: it is the flag that dispatchRender and
  // renderRequested() test.
  bool renderRequested = false;
  GCMember<EventDispatcher> application;
};

// Holds the garbage-collector root for the table. PlayerEvents owns it through a plain pointer and
// deletes it in its destructor, which ends the root's hold on the table.
class PlayerEvents::Roots {
 public:
  explicit Roots(Collector* c) : table(c, new (c) BroadcastTable(c)) {}
  GCRoot<BroadcastTable> table;
};

PlayerEvents::PlayerEvents(Collector* c) : collector_(c), roots_(new Roots(c)) {}
PlayerEvents::~PlayerEvents() { delete roots_; }

void PlayerEvents::setApplication(EventDispatcher* d) {
  BroadcastTable* t = roots_->table.get();
  t->application.set(collector_, t, d);
}

EventDispatcher* PlayerEvents::application() const { return roots_->table->application.get(); }

WeakPointerList<>& PlayerEvents::broadcastList(Broadcast kind) { return roots_->table->lists[kind]; }

void PlayerEvents::registerBroadcast(Broadcast kind, EventDispatcher* d) {
  WeakPointerList<>& l = roots_->table->lists[kind];
  // A set bit makes the broadcast loops skip this dispatcher, so registering again must clear it.
  // There are eight kinds, one for each bit of the byte.
  d->forgottenBroadcasts_ &= uint8_t(~(1u << kind));
  // Entered once however often it is registered, so one broadcast does not call a dispatcher
  // twice.
  if (l.indexOf(d) == 0xFFFFFFFFu) l.add(d);
}

void PlayerEvents::unregisterBroadcast(Broadcast kind, EventDispatcher* d) {
  WeakPointerList<>& l = roots_->table->lists[kind];
  uint32_t i = l.indexOf(d);
  if (i != 0xFFFFFFFFu) l.removeAt(i);
}

uint32_t PlayerEvents::broadcastCount(Broadcast kind) const {
  WeakPointerList<>& l = roots_->table->lists[kind];
  // Collected entries are dropped first, so that they are not counted.
  l.removeCollected();
  return l.length();
}

// Sends a separate event to each dispatcher registered for the kind, at its target phase and
// without a path. Does nothing while dispatching is off.
void PlayerEvents::broadcast(Broadcast kind, const char* type, const EventInput* input, uint32_t scriptClass) {
  if (!canDispatch_) return;
  const WeakPointerList<>& l = roots_->table->lists[kind];
  // Copied before the first listener runs: a dispatcher registered during the pass waits for the
  // next one, and a removal does not disturb the loop.
  PointerList<EventDispatcher> copy(collector_, l.length());
  for (uint32_t i = 0; i < l.length(); ++i)
    if (void* d = l.get(i)) copy.add(static_cast<EventDispatcher*>(d));
  const FrameLabelDue due = kind == kFrameLabel ? frameLabelDue() : nullptr;
  for (uint32_t i = 0; i < copy.length(); ++i) {
    EventDispatcher* d = copy.get(i);
    // Tested just before each call, so a bit set by an earlier listener in this pass still counts.
    if (d->forgottenBroadcasts_ & (1u << kind)) continue;
    // A frame label hears its event only as its clip enters its frame.
    if (kind == kFrameLabel && (!due || !due(d))) continue;
    // A new event for each dispatcher, so that a stop flag or target left by one does not reach
    // the next.
    Event* e = new (collector_) Event(type, false, false);
    ++eventsMade_;
    e->target_ = d;
    e->currentTarget_ = d;
    e->phase_ = Event::kAtTarget;
    if (input) e->input_ = *input;
    e->scriptClass_ = scriptClass;
    d->invokeListeners(*e);
  }
}

// Asking twice before the next pass keeps one entry, since the list only says who asked. The
// request stands until dispatchRender takes it.
void PlayerEvents::requestRender(GCTraceableObject* requester) {
  BroadcastTable* t = roots_->table.get();
  t->renderRequested = true;
  if (t->renderRequesters.indexOf(requester) == 0xFFFFFFFFu) t->renderRequesters.add(requester);
}

bool PlayerEvents::renderRequested() const { return roots_->table->renderRequested; }

namespace {
std::atomic<RenderAudience> installedRenderAudience{nullptr};
}  // namespace

void setRenderAudience(RenderAudience rule) { installedRenderAudience.store(rule); }
RenderAudience renderAudience() { return installedRenderAudience.load(); }

namespace {
std::atomic<FrameLabelDue> installedFrameLabelDue{nullptr};
}  // namespace

void setFrameLabelDue(FrameLabelDue rule) { installedFrameLabelDue.store(rule); }
FrameLabelDue frameLabelDue() { return installedFrameLabelDue.load(); }

namespace {
std::atomic<NamedChildRelease> installedNamedChildRelease{nullptr};
}  // namespace

void setNamedChildRelease(NamedChildRelease release) { installedNamedChildRelease.store(release); }

// Does nothing until a release function is installed.
void PlayerEvents::namedChildRemoved(CoreDisplayObject* parent, CoreDisplayObject* child) {
  if (NamedChildRelease release = installedNamedChildRelease.load()) release(parent, child);
}

// Sends "render" to the listening display objects at or below `root` that a requester is allowed
// to reach. The flag is consumed even when nobody qualifies, for instance when `root` is null.
void PlayerEvents::dispatchRender(CoreDisplayObject* root) {
  BroadcastTable* t = roots_->table.get();
  // A call made from inside a render listener returns here without touching the new request, which
  // stays for a later pass.
  if (inRenderDispatch_ || !t->renderRequested) return;
  const RenderAudience rule = renderAudience();
  // Without an installed rule, or for the player's own null request, a place in the tree is
  // enough; otherwise the rule decides for this pair of listener and requester.
  auto heard = [&](EventDispatcher* d, GCTraceableObject* requester) {
    CoreDisplayObject* n = d->node();
    if (!n || !root || (n != root && !root->isAncestorOf(n))) return false;
    return !rule || !requester || rule(d, requester);
  };
  inRenderDispatch_ = true;
  // The requests and the listeners are both taken before any listener
  // runs: an invalidate inside a listener asks for the next update's.
  PointerList<GCTraceableObject> requesters(collector_, t->renderRequesters.length());
  for (uint32_t i = 0; i < t->renderRequesters.length(); ++i) requesters.add(t->renderRequesters.get(i));
  t->renderRequesters.clear();
  t->renderRequested = false;
  const WeakPointerList<>& l = t->lists[kRender];
  PointerList<EventDispatcher> copy(collector_, l.length());
  for (uint32_t i = 0; i < l.length(); ++i)
    if (void* d = l.get(i)) copy.add(static_cast<EventDispatcher*>(d));
  // Dispatching is tested again before each call, so turning it off during the pass ends the pass.
  for (uint32_t i = 0; i < copy.length() && canDispatch_; ++i) {
    EventDispatcher* d = copy.get(i);
    if (d->forgottenBroadcasts_ & (1u << kRender)) continue;
    bool allowed = false;
    // One permitted requester is enough, and the search stops there, so a dispatcher gets a single
    // event however many asked.
    for (uint32_t k = 0; k < requesters.length() && !allowed; ++k) allowed = heard(d, requesters.get(k));
    if (!allowed) continue;
    Event* e = new (collector_) Event(eventtype::render(), false, false);
    ++eventsMade_;
    e->target_ = d;
    e->currentTarget_ = d;
    e->phase_ = Event::kAtTarget;
    d->invokeListeners(*e);
  }
  inRenderDispatch_ = false;
}

// Keeps player-wide counts for "added" and "removed" only; other types pass through without
// effect. A removal at zero is ignored, so a count does not become negative.
void PlayerEvents::pathListenerCounted(const char* type, int32_t step) {
  int64_t* count = type == eventtype::added() ? &addedListeners_ : type == eventtype::removed() ? &removedListeners_ : nullptr;
  if (count && (step > 0 || *count > 0)) *count += step;
}

// A quick test before a walk. Types without a count answer true, which means "unknown, look along
// the path".
bool PlayerEvents::mayHearPathEvent(const char* type) const {
  if (type == eventtype::added()) return addedListeners_ != 0;
  if (type == eventtype::removed()) return removedListeners_ != 0;
  return true;
}

// Makes an event for the node and walks its path, but only if a listener is found first. Returns
// whether it was dispatched, so false covers no dispatcher, dispatching turned off and nobody
// listening.
bool PlayerEvents::dispatchSimple(CoreDisplayObject* node, const char* type, bool bubbles, const EventInput* input,
                                  uint32_t scriptClass) {
  EventDispatcher* d = dispatcherOf(node);
  if (!d || !canDispatch_) return false;
  // Nobody listens for the type anywhere: no path to look along. The
  // counts are those of the events side the node's dispatcher registers
  // with (the script core's), which need not be this one (the stage's).
  if (!d->events().mayHearPathEvent(type)) return false;
  // Most adds and removes have no listener anywhere on the path: look before
  // walking it and making the event.
  bool any = false;
  // Allocates nothing, unlike the DispatchPath made below once a listener is known to exist.
  for (CoreDisplayObject* n = node; n && !any; n = n->parent()) {
    EventDispatcher* up = dispatcherOf(n);
    if (!up) break;
    any = up->hasEventListener(type);
  }
  if (!any) return false;
  DispatchPath path(collector_);
  if (!d->willTriggerAlongPath(type, path)) return false;
  Event* e = new (collector_) Event(type, bubbles, false);
  ++eventsMade_;
  if (input) e->input_ = *input;
  e->scriptClass_ = scriptClass;
  d->dispatchAlongPath(*e, path);
  return true;
}

// Sends the event to each dispatcher in the subtree on its own, without capture or bubbling. Used
// for the two stage events, which concern the descendants as much as the node itself.
void PlayerEvents::broadcastToSubtree(CoreDisplayObject* root, const char* type) {
  if (!root || !canDispatch_) return;
  // No listener runs before the snapshot below is taken, so a subtree with
  // no listener of this type now gets no event: skip the snapshot list.
  bool any = false;
  for (CoreDisplayObject* n = root; n && !any; n = CoreDisplayObject::nextInTree(n, root))
    if (EventDispatcher* d = dispatcherOf(n)) any = d->hasEventListener(type);
  if (!any) return;
  // The dispatchers are collected before any call, because a listener may move or remove nodes and
  // the tree walk could not go on from there.
  PointerList<EventDispatcher> taken(collector_);
  for (CoreDisplayObject* n = root; n; n = CoreDisplayObject::nextInTree(n, root))
    if (EventDispatcher* d = dispatcherOf(n)) taken.add(d);
  for (uint32_t i = 0; i < taken.length(); ++i) {
    EventDispatcher* d = taken.get(i);
    // Asked again here, since an earlier listener in this pass may have removed the ones found
    // before.
    if (!d->hasEventListener(type)) continue;
    Event* e = new (collector_) Event(type, false, false);
    ++eventsMade_;
    e->target_ = d;
    e->currentTarget_ = d;
    e->phase_ = Event::kAtTarget;
    d->invokeListeners(*e);
  }
}

// `onStage` comes from the caller: only then does the subtree hear "removedFromStage", after
// "removed" has gone along the node's path.
void PlayerEvents::removed(CoreDisplayObject* node, bool onStage) {
  dispatchSimple(node, eventtype::removed(), true);
  if (onStage) broadcastToSubtree(node, eventtype::removedFromStage());
}

CoreDisplayObject* PlayerEvents::buttonStateTarget(const CoreDisplayObject* button) {
  if (!button || !button->hasButtonStateObjects()) return nullptr;
  // Three bits of the flags hold the state shown: flags of 0x4000 give (0x4000 >> 13) & 7 = 2.
  // Zero means none is shown and gives null.
  const int32_t shown = int32_t((button->flags() >> 13) & 7);
  return shown ? button->buttonStateObject(CoreDisplayObject::buttonStateSlot(shown)) : nullptr;
}

void PlayerEvents::added(CoreDisplayObject* node, bool onStage) {
  dispatchSimple(node, eventtype::added(), true);
  // The stage is checked again because an "added" listener may have just taken the node off it;
  // its subtree must not then be told it arrived.
  if (onStage && node->stage()) broadcastToSubtree(node, eventtype::addedToStage());
}

}  // namespace tq
