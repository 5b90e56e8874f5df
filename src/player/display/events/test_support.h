// Tests of the player's layers below the script layer: a stand-in for the
// script object a display object's node names as its peer, so that
// dispatcherOf finds the node's dispatcher as it does for script objects.
// Not for programs that register the script layer (it installs its own
// lookup, which this one would replace).
#pragma once

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"
#include "player/display/events/event_dispatcher.h"
#include "stage/list/display_node.h"

namespace tq::testing {

class StandInPeer final : public GCTraceableObject {
 public:
  bool gcTrace(Collector* c, size_t) override {
    dispatcher.trace(c);
    return false;
  }
  GCMember<EventDispatcher> dispatcher;
};

inline EventDispatcher* dispatcherOfStandIn(GCTraceableObject* peer) {
  auto* p = dynamic_cast<StandInPeer*>(peer);
  return p ? p->dispatcher.get() : nullptr;
}

// Binds `d` and `node` both ways as the script layer binds a display
// object: the dispatcher names the node, the node a stand-in peer that
// holds the dispatcher. Returns `d`.
inline EventDispatcher* bindWithPeer(EventDispatcher* d, CoreDisplayObject* node) {
  setPeerDispatcherLookup(&dispatcherOfStandIn);
  auto* peer = new (d->events().collector()) StandInPeer();
  peer->dispatcher = d;
  d->bindNode(node);
  node->setScriptPeer(peer);
  return d;
}

}  // namespace tq::testing
