// The script NetGroups' groups: each is a NetGroupTarget of its connection
// (what the group events posted for the connection are raised on) and the
// script object's NetGroupLink, whose operations go to the peer-to-peer
// transport's group glue (marshalled onto its network thread).
//
// A group holds its connection weakly: once the core has gone, or its
// transport is no longer the one the group was joined on, every operation
// answers its empty value.
#pragma once

#include <memory>
#include <string>

#include "api/library/net/net_connection_host.h"
#include "net/netconnection/net_connection_core.h"

namespace tq::netconnection {

class CoreGroupEvents;

// A group of the connection for the script object (see
// NetConnectionLink::openGroup). `events` is the connection's sink of
// group events, made here on first use.
std::unique_ptr<NetGroupLink> openScriptGroup(const std::shared_ptr<NetConnectionCore>& core,
                                              std::shared_ptr<CoreGroupEvents>* events, NetGroupPeer* peer,
                                              const std::string* specifier, bool join);
// The script peer of a group made here (null for any other target, or
// once its script object has gone).
NetGroupPeer* scriptPeerOf(NetGroupTarget& group);
// The core's transport is a peer-to-peer one that runs.
bool peerTransportReady(NetConnectionCore* core);

}  // namespace tq::netconnection
