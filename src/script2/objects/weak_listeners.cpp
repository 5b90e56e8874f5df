/*
 * Moves listeners from a live list to a doomed list when an object they depend on goes, and runs
 * their destructors as a second step. The collector's presweep and prereapObject callbacks do the
 * move; postsweep and postreap do the destroying. removeListenersOf does both at once unless a
 * presweep is running, in which case the doomed ones wait for a later callback.
 */
#include "script2/objects/weak_listeners.h"

#include <utility>

namespace tq::script2 {

Script2WeakListener::Script2WeakListener(Collector* c, void* owner, void* target)
    : owner_(c, c->getWeakRef(owner)) {
  if (target) target_ = std::make_unique<GCRoot<GCWeakRef>>(c, c->getWeakRef(target));
}

Script2WeakListener::~Script2WeakListener() = default;

void* Script2WeakListener::target() const { return target_ ? target_->get()->get() : nullptr; }

void* Script2WeakListener::owner() const { return owner_.get()->get(); }

Script2WeakListeners::Script2WeakListeners(Collector* c) : ReapedObjectCallback(c), collector_(c) {}

Script2WeakListeners::~Script2WeakListeners() = default;

Script2WeakListener* Script2WeakListeners::add(std::unique_ptr<Script2WeakListener> listener) {
  live_.push_back(std::move(listener));
  return live_.back().get();
}

void Script2WeakListeners::takeOff(const void* object, bool unmarked) {
  // Order kept: listeners hear in the order they were added.
  size_t kept = 0;
  for (size_t i = 0; i < live_.size(); ++i) {
    Script2WeakListener* l = live_[i].get();
    void* target = l->targetWord();
    void* owner = l->ownerWord();
    // A null target word spares the listener, since it may never have had a target, but a null
    // owner word dooms it.
    bool dies = unmarked ? (target && !Collector::isMarked(target)) || !owner ||
                               !Collector::isMarked(owner)
                         : target == object || owner == object;
    if (dies)
      doomed_.push_back(std::move(live_[i]));
    else
      live_[kept++] = std::move(live_[i]);
  }
  // The slots cut off here are already moved from, so no listener is destroyed by the resize.
  live_.resize(kept);
}

void Script2WeakListeners::destroyDoomed() {
  // A destructor may add or remove listeners: take the doomed ones first.
  auto doomed = std::move(doomed_);
  doomed_.clear();
  doomed.clear();
}

void Script2WeakListeners::removeListenersOf(const void* object) {
  // Null would match the target word of listeners that have no target and doom them.
  if (!object) return;
  takeOff(object, false);
  if (!collector_->presweepRunning()) destroyDoomed();
}

void Script2WeakListeners::presweep() { takeOff(nullptr, true); }

void Script2WeakListeners::postsweep() { destroyDoomed(); }

void Script2WeakListeners::prereapObject(void* object) { takeOff(object, false); }

void Script2WeakListeners::postreap() { destroyDoomed(); }

}  // namespace tq::script2
