// The player's weak script-2 listeners: records that listen on behalf of an
// owner object, usually to a target object, and must not outlive either.
//
// Neither object is kept alive by its listener: each is held through a
// weak reference cell. Before a sweep every listener whose target or owner
// was not marked is taken off the list, and a counted object reclaimed by a
// reap takes its listeners with it; both are destroyed once the collector's
// work is over (a listener's destructor may drop roots, which a collection
// under way must not see change).
#pragma once

#include <memory>
#include <vector>

#include "gc/collector/gc_object.h"

namespace tq::script2 {

class Script2WeakListener {
 public:
  // target may be null: a listener without one lives as long as its owner.
  Script2WeakListener(Collector* c, void* owner, void* target);
  virtual ~Script2WeakListener();
  Script2WeakListener(const Script2WeakListener&) = delete;
  Script2WeakListener& operator=(const Script2WeakListener&) = delete;

  // The object listened to (null: none, or gone).
  virtual void* target() const;
  void* owner() const;

 private:
  friend class Script2WeakListeners;
  // The referents as they stand, also while a collection decides their fate.
  void* targetWord() const { return target_ ? (*target_)->peek() : nullptr; }
  void* ownerWord() const { return owner_->peek(); }

  GCRoot<GCWeakRef> owner_;
  std::unique_ptr<GCRoot<GCWeakRef>> target_;
};

class Script2WeakListeners : private ReapedObjectCallback {
 public:
  explicit Script2WeakListeners(Collector* c);
  ~Script2WeakListeners() override;

  Script2WeakListener* add(std::unique_ptr<Script2WeakListener> listener);
  // Destroys every listener whose target or owner is the object.
  void removeListenersOf(const void* object);
  uint32_t count() const { return uint32_t(live_.size()); }
  Script2WeakListener* at(uint32_t i) const { return live_[i].get(); }

 private:
  void presweep() override;
  void postsweep() override;
  void prereapObject(void* object) override;
  void postreap() override;
  // Moves the listeners of the object (any unmarked one when null) off the
  // list; they are destroyed by destroyDoomed.
  void takeOff(const void* object, bool unmarked);
  void destroyDoomed();

  Collector* collector_;
  std::vector<std::unique_ptr<Script2WeakListener>> live_;
  std::vector<std::unique_ptr<Script2WeakListener>> doomed_;
};

}  // namespace tq::script2
