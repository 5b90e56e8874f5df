// The network service's keep-alive window: while the player's connections
// get their frame's work done, script runs inside it (status handlers,
// answers, calls on a client), and a handler may drop the last reference
// to an object whose events are still being delivered (a local
// connection closed and forgotten inside its own handler, a stream made
// and dropped). Every connection's script objects (its NetConnection, its
// client, its streams and theirs) are added when the service starts, and
// those a connection gains meanwhile; none is collected before the window
// closes.
#pragma once

#include <memory>

#include "gc/collector/collector.h"
#include "gc/lists/managed_lists.h"
#include "vm/core/objects/script_object.h"

namespace tq {

// What the connections' script objects add themselves to.
class NetKeepAlive {
 public:
  virtual ~NetKeepAlive() = default;
  // Null is ignored; an object already kept is kept once.
  virtual void keep(ScriptObject* object) = 0;
};

// The window itself: a root of the objects' collector (made with the first
// object) holding each by a counted reference. Player thread only.
class NetKeepAliveWindow final : public NetKeepAlive {
 public:
  static constexpr uint32_t kInitialCapacity = 128;

  void keep(ScriptObject* object) override {
    if (!object) return;
    if (!root_)
      root_ = std::make_unique<RootedList<CountedPointerList<ScriptObject>>>(Collector::collectorOf(object),
                                                                             kInitialCapacity);
    if (root_->indexOf(object) == 0xFFFFFFFFu) root_->add(object);
  }
  uint32_t size() const { return root_ ? root_->length() : 0; }
  bool holds(const ScriptObject* object) const { return root_ && root_->indexOf(object) != 0xFFFFFFFFu; }

 private:
  std::unique_ptr<RootedList<CountedPointerList<ScriptObject>>> root_;
};

}  // namespace tq
