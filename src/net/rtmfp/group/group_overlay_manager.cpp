// The overlay manager: groups, group flows by signature number, join
// requests and the replication budget pass.
#include "net/rtmfp/group/group_overlay_manager.h"

#include <algorithm>
#include <cstring>

#include "net/rtmfp/flow/receive_flow.h"
#include "net/rtmfp/flow/send_flow.h"
#include "net/rtmfp/group/multicast_stream.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

namespace {
// Folds 8 random bytes, first byte highest, into a start value for the generator: bytes ending in
// 01 02 after six zeros give 0x0102 = 258. The remainder brings it below `kMaximum`.
uint64_t seedFrom(RtmfpInstance& instance, RandomSource* source) {
  uint8_t b[8] = {};
  const bool ok = source ? source->fill(b, sizeof b) : instance.crypto().randomBytes(b, sizeof b);
  uint64_t v = 0;
  // When the fill fails, `v` stays 0 and the seed becomes 1, so the draws then follow one fixed
  // sequence.
  if (ok)
    for (uint8_t x : b) v = v << 8 | x;
  v %= ParkMillerRandom::kMaximum;
  // A multiplicative generator started at 0 would give 0 for ever, so a remainder of 0 is replaced
  // by 1.
  return v ? v : 1;
}
}  // namespace

// Derives the own ring address from the peer id of the own certificate; if the crypto face cannot,
// `ownAddress_` keeps its default. Installing the handler comes last, when the members that
// `onGroupFlow` reads are set up.
GroupOverlayManager::GroupOverlayManager(RtmfpInstance& instance, FlowEngine& engine, RandomSource* seed)
    : instance_(instance), engine_(engine), random_(seedFrom(instance, seed)) {
  const Bytes own = instance.crypto().peerIdOf(instance.crypto().ownCertificate());
  uint8_t ring[32] = {};
  if (instance.crypto().ringAddressOf(own.data(), own.size(), ring)) ownAddress_.fromBytes(ring);
  engine.setGroupHandler(this);
}

// Drops the references this object holds on join flows and groups, without closing either. After
// `detach` the engine is left alone, since the host may have destroyed it by then.
GroupOverlayManager::~GroupOverlayManager() {
  if (budgetTimer_) budgetTimer_->cancel();
  for (auto& [id, flows] : joinFlows_)
    for (ReceiveFlow* f : flows) RefObject::release(f);
  for (auto& [id, group] : groups_) RefObject::release(group);
  if (!detached_) engine_.setGroupHandler(nullptr);
}

bool GroupOverlayManager::start() {
  RefObject* self = this;
  // The callback captures a plain pointer and takes no reference, so the timer must be cancelled
  // before this object goes; `detach` and the destructor both do so.
  budgetTimer_ = instance_.startTimer(kBudgetFirst, kBudgetPeriod, [self](uint64_t) {
    static_cast<GroupOverlayManager*>(self)->budgetPass();
    return true;
  });
  return bool(budgetTimer_);
}

// Groups are closed while `detached_` is still false, because the flow callbacks and
// `openGroupFlow` return at once when it is set. Setting it earlier would swallow the end notices
// that closing brings about.
void GroupOverlayManager::detach() {
  closeAllGroups();
  if (budgetTimer_) budgetTimer_->cancel();
  engine_.setGroupHandler(nullptr);
  detached_ = true;
}

GroupOverlay* GroupOverlayManager::createGroup(const Bytes& groupId, const Bytes& authorisation,
                                               GroupListener* listener, uint64_t context) {
  // An id can name one group at a time; a second create with the same id gives null and leaves the
  // first group as it was.
  if (detached_ || groups_.count(groupId)) return nullptr;
  auto* group = new GroupOverlay(instance_, *this, groupId, authorisation, listener, context);
  // The group enters `groups_` only after a successful start, so `findGroup` and join requests
  // cannot reach it before then. On failure the release gives up the creation reference.
  if (!group->start()) {
    RefObject::release(group);
    return nullptr;
  }
  groups_.emplace(groupId, group);  // the creation reference
  // The pointer is lent: the reference stays with `groups_` until `removeGroup`, and a caller that
  // keeps the group longer must retain it.
  return group;
}

GroupOverlay* GroupOverlayManager::findGroup(const Bytes& groupId) const {
  auto it = groups_.find(groupId);
  return it == groups_.end() ? nullptr : it->second;
}

void GroupOverlayManager::closeAllGroups() {
  std::vector<GroupOverlay*> all;
  // Works on a retained copy, since a close that reaches `removeGroup` erases from `groups_` and
  // would break a loop over the map itself. The extra reference keeps each group alive until its
  // `close` has returned.
  for (auto& [id, group] : groups_) all.push_back(static_cast<GroupOverlay*>(RefObject::retain(group)));
  for (GroupOverlay* g : all) {
    g->close();
    RefObject::release(g);
  }
}

void GroupOverlayManager::removeGroup(GroupOverlay* group, const Bytes& groupId) {
  auto it = groups_.find(groupId);
  // The pointer is compared as well as the id, so a group closed late cannot take out a newer one
  // created under the same id.
  if (it == groups_.end() || it->second != group) return;
  groups_.erase(it);
  // This may be the last reference; a caller that still uses the group afterwards must hold its
  // own.
  RefObject::release(group);
}

void GroupOverlayManager::registerStreamFlow(GroupNeighbor* neighbour, SendFlow* flow) {
  // Stores the neighbour's id, not its pointer. An entry that outlives the neighbour then resolves
  // to null through `neighbourById` and never to freed memory.
  streamFlows_[flow] = neighbour->id();
}

void GroupOverlayManager::unregisterStreamFlow(const SendFlow* flow) {
  if (flow) streamFlows_.erase(flow);
}

uint64_t GroupOverlayManager::registerNeighbour(GroupNeighbor* neighbour) {
  // Ids count up from 1 and are not handed out again, so an old flow context cannot hit a later
  // neighbour, and a context of 0 finds none.
  const uint64_t id = nextNeighbourId_++;
  neighbours_.emplace(id, neighbour);
  return id;
}

void GroupOverlayManager::unregisterNeighbour(GroupNeighbor* neighbour) {
  auto it = neighbours_.find(neighbour->id());
  if (it != neighbours_.end() && it->second == neighbour) neighbours_.erase(it);
}

void GroupOverlayManager::registerNeighbourFlow(GroupNeighbor* neighbour, SendFlow* flow) {
  neighboursByFlow_[flow] = neighbour->id();
}

void GroupOverlayManager::unregisterNeighbourFlow(GroupNeighbor* neighbour, SendFlow* flow) {
  auto it = neighboursByFlow_.find(flow);
  // Erases only if the flow is still recorded for this neighbour; a flow registered again for
  // another one keeps its entry.
  if (it != neighboursByFlow_.end() && it->second == neighbour->id()) neighboursByFlow_.erase(it);
}

GroupNeighbor* GroupOverlayManager::neighbourById(uint64_t id) const {
  auto it = neighbours_.find(id);
  return it == neighbours_.end() ? nullptr : it->second;
}

// Makes the signature for `number`, encodes it and opens the flow with this object as listener.
// With `existing` given, `peerId` and `addresses` are not used. `owner` should be the neighbour's
// id, since the callbacks look the neighbour up by the flow's context.
SendFlow* GroupOverlayManager::openGroupFlow(uint64_t number, const Flow* existing, const Bytes& peerId,
                                             const std::vector<tq::SocketAddress>& addresses, int priority,
                                             uint64_t owner) {
  if (detached_) return nullptr;
  FlowSignature* signature = nullptr;
  if (!engine_.codec().makeGroupSignature(number, &signature)) return nullptr;
  Bytes bytes;
  const bool encoded = engine_.codec().encode(signature, &bytes);
  // Released before the result is checked, so that a failed encoding does not leak the signature;
  // from here on only the encoded bytes are needed.
  engine_.codec().releaseSignature(signature);
  if (!encoded) return nullptr;
  SendFlow* flow = existing ? engine_.openFlowBeside(existing, bytes, GroupNeighbor::kSendBuffer, priority, owner)
                            : engine_.openFlow(peerId, addresses, bytes, GroupNeighbor::kSendBuffer, priority, owner);
  if (flow) flow->setListener(this);
  return flow;
}

// ---------------------------------------------------------------- incoming flows

size_t GroupOverlayManager::joinFlowsHeld(const Bytes& peerId) {
  // Counting also prunes. Of three held flows, one without a session and one whose kind has moved
  // on to `kFlowControl`, two are released and the result is 1.
  auto it = joinFlows_.find(peerId);
  if (it == joinFlows_.end()) return 0;
  auto& flows = it->second;
  // A join flow ends when its session forgets it, or leaves this list once
  // it became a neighbour's control flow.
  flows.erase(std::remove_if(flows.begin(), flows.end(),
                             [](ReceiveFlow* f) {
                               // The predicate has a side effect, which holds up because
                               // `remove_if` applies it exactly once to each element: every
                               // dropped flow is released once.
                               const bool gone = !f->session() || f->getKind() != kFlowJoin;
                               if (gone) RefObject::release(f);
                               return gone;
                             }),
              flows.end());
  // Taken before the erase below, which destroys the vector `flows` refers to. Removing empty
  // entries keeps peers without join flows out of the map.
  const size_t n = flows.size();
  if (flows.empty()) joinFlows_.erase(it);
  return n;
}

// Control flows come from peers that may not be neighbours yet, so they are accepted here as join
// flows and judged by their first message. The other numbers must answer a flow this end opened,
// and that flow tells which neighbour they belong to.
void GroupOverlayManager::onGroupFlow(ReceiveFlow* flow, const FlowSignature* signature) {
  uint64_t number = 0;
  if (detached_ || !engine_.codec().groupFlowId(signature, &number)) return;
  flow->setListener(this);
  if (number == kSignatureNumberControl) {
    const Bytes peer = flow->session() ? flow->session()->farPeerId : Bytes();
    // With 32 flows held, the next one is refused; ended and promoted flows are pruned first and
    // do not count against the peer.
    if (joinFlowsHeld(peer) >= kMaxJoinFlowsPerPeer) {
      ++joinFlowsRefused;
      return;  // left waiting: refused
    }
    flow->setKind(kFlowJoin);
    // The kind is set before accepting, so messages are dispatched as join requests. The retained
    // reference lets `joinFlowsHeld` inspect the flow even after its session has dropped it.
    if (flow->accept(kJoinCapacity, 0, 0)) joinFlows_[peer].push_back(static_cast<ReceiveFlow*>(RefObject::retain(flow)));
    return;
  }
  uint64_t kind;
  switch (number) {
    case kSignatureNumberDirect: kind = kFlowDirect; break;
    case kSignatureNumberReplication: kind = kFlowReplication; break;
    case kSignatureNumberPostingControl: kind = kFlowPostingControl; break;
    case kSignatureNumberPostingData: kind = kFlowPostingData; break;
    case kSignatureNumberStreamControl: kind = kFlowStreamControlIn; break;
    case kSignatureNumberStreamFetch: kind = kFlowStreamFetch; break;
    // An unknown number leaves the flow without a kind from here and not accepted.
    default: return;
  }
  flow->setKind(kind);
  SendFlow* answered = flow->returnFlow();
  if (!answered) return;
  // Fetch flows answer a stream's control flow, which is kept in `streamFlows_`; the remaining
  // kinds are looked up in `neighboursByFlow_`. So number 18 goes through the first table and
  // number 21 through the second.
  if (kind == kFlowStreamFetch) {
    auto at = streamFlows_.find(answered);
    GroupNeighbor* neighbour = at == streamFlows_.end() ? nullptr : neighbourById(at->second);
    MulticastPeer* peer = neighbour ? neighbour->streamPeerOwning(answered) : nullptr;
    if (peer) peer->stream.onFetchFlow(peer, flow);
    return;
  }
  auto it = neighboursByFlow_.find(answered);
  GroupNeighbor* neighbour = it == neighboursByFlow_.end() ? nullptr : neighbourById(it->second);
  if (!neighbour) return;
  if (kind == kFlowDirect) neighbour->acceptDirect(flow);
  else if (kind == kFlowStreamControlIn) neighbour->acceptMulticastIn(flow);
  else if (kind == kFlowReplication) neighbour->acceptReplication(flow);
  else if (kind == kFlowPostingControl) neighbour->acceptAnnounceIn(flow);
  else if (kind == kFlowPostingData) neighbour->acceptPostingIn(flow);
}

// Reads the byte 0x01 followed by an option list: type 0 is the group id (required), type 1 the
// proof, type 3 a peer id. Other types are skipped, and of a repeated option the first one counts.
void GroupOverlayManager::onJoinRequest(ReceiveFlow* flow, const uint8_t* bytes, size_t length) {
  auto refuse = [&] {
    ++joinRequestsRefused;
    flow->close();
  };
  // The length is tested first, so an empty message is refused without reading `bytes[0]`.
  if (length < 2 || bytes[0] != 0x01) return refuse();
  OptionListReader reader(bytes + 1, bytes + length);
  OptionView option;
  const uint8_t *groupId = nullptr, *proof = nullptr, *peer = nullptr;
  uint32_t groupLength = 0, proofLength = 0, peerLength = 0;
  bool haveGroup = false, haveProof = false, havePeer = false;
  for (;;) {
    const auto step = reader.next(option);
    if (step == OptionListReader::kMarker || step == OptionListReader::kEnd) break;
    if (step == OptionListReader::kMalformed) return refuse();
    if (option.type == 0 && !haveGroup) {
      groupId = option.value, groupLength = option.length, haveGroup = true;
    } else if (option.type == 1 && !haveProof) {
      proof = option.value, proofLength = option.length, haveProof = true;
    } else if (option.type == 3 && !havePeer) {
      peer = option.value, peerLength = option.length, havePeer = true;
    }
  }
  if (!haveGroup) return refuse();
  // Stays true when no peer id is named. A named peer is turned into a ring address, and `attach`
  // is true only if that equals the own one; a different peer does not refuse the request, it only
  // changes what `acceptNeighbourFlow` is told.
  bool attach = true;
  if (havePeer) {
    uint8_t ring[32];
    if (!instance_.crypto().ringAddressOf(peer, peerLength, ring)) return refuse();
    RingAddress named;
    named.fromBytes(ring);
    attach = RingAddress::equals(named, ownAddress_);
  }
  auto it = groups_.find(Bytes(groupId, groupId + groupLength));
  if (it == groups_.end()) return refuse();
  GroupOverlay* group = it->second;
  // Closing flows or neighbours below may lead to the group being removed from `groups_`; the
  // reference keeps `group` valid up to the last line.
  RefObject::retain(group);
  // A request without a proof is passed on as null with length 0, which leaves the decision to the
  // group.
  if (!group->checkAuthorisation(flow, proof, haveProof ? proofLength : 0)) {
    // A failed group key closes the flow pair: the neighbour this end
    // started towards that peer goes too, and no known peer is made.
    ++group->statistics.helloRefused;
    flow->close();
    // The session is read after the close, which may have detached it, hence the test. The
    // iterator is not used again once the neighbour's `close` has run, as that may change the map.
    if (flow->session()) {
      auto n = group->neighbours().find(flow->session()->farPeerId);
      if (n != group->neighbours().end()) n->second->close();
    }
  } else if (!group->acceptNeighbourFlow(flow, attach)) {
    flow->close();
  }
  RefObject::release(group);
}

// Join flows are handled before the lookup because they have no neighbour yet. For the rest
// `context` is the neighbour's id, and a message for a neighbour that has gone is dropped.
void GroupOverlayManager::onFlowMessage(Flow* flow, uint64_t context, const uint8_t* bytes, size_t length,
                                        uint64_t, uint32_t) {
  if (detached_) return;
  const uint64_t kind = flow->getKind();
  if (kind == kFlowJoin) return onJoinRequest(static_cast<ReceiveFlow*>(flow), bytes, length);
  GroupNeighbor* neighbour = neighbourById(context);
  if (!neighbour) return;
  // A handler may close the neighbour and drop the group's reference to it; this one keeps the
  // object alive until the handler returns. The stream peer below is held for the same reason.
  RefObject::retain(neighbour);
  if (kind == kFlowControl) neighbour->onControlMessage(bytes, length);
  else if (kind == kFlowDirect) neighbour->onDirectData(bytes, length);
  else if (kind == kFlowPostingControl) neighbour->onAnnounceMessage(bytes, length);
  else if (kind == kFlowPostingData) neighbour->onPostingData(bytes, length);
  else if (kind == kFlowReplication) neighbour->onReplicationMessage(bytes, length);
  else if (kind == kFlowStreamControlIn) neighbour->onMulticastInMessage(static_cast<ReceiveFlow*>(flow), bytes, length);
  else if (kind == kFlowStreamControl || kind == kFlowStreamFetch) {
    if (MulticastPeer* peer = neighbour->streamPeerOwning(flow)) {
      RefObject::retain(peer);
      if (kind == kFlowStreamControl) peer->stream.onControlMessage(peer, bytes, length);
      else peer->stream.onFragmentMessage(peer, bytes, length);
      RefObject::release(peer);
    }
  }
  RefObject::release(neighbour);
}

void GroupOverlayManager::onReceiveFlowClosed(Flow* flow, uint64_t context, int) {
  if (detached_) return;
  GroupNeighbor* neighbour = neighbourById(context);
  if (!neighbour) return;
  RefObject::retain(neighbour);
  // What ends depends on the flow. The current incoming control flow or a posting flow takes the
  // whole neighbour down, a stream flow only its stream peer, while direct, replication and
  // incoming stream control flows are just reported. A control flow that is no longer `controlIn`
  // does not match the first test.
  if (flow->getKind() == kFlowControl && flow == neighbour->controlIn()) neighbour->close();
  else if (flow->getKind() == kFlowDirect) neighbour->forgetDirect(static_cast<ReceiveFlow*>(flow));
  else if (flow->getKind() == kFlowReplication) neighbour->onReplicationInClosed(static_cast<ReceiveFlow*>(flow));
  else if (flow->getKind() == kFlowStreamControlIn) neighbour->forgetMulticastIn(static_cast<ReceiveFlow*>(flow));
  else if (MulticastPeer* peer = neighbour->streamPeerOwning(flow)) peer->close();
  else if (neighbour->ownsPostingFlow(flow)) neighbour->close();
  RefObject::release(neighbour);
}

void GroupOverlayManager::onSendFlowClosed(Flow* flow, uint64_t context, int) {
  if (detached_) return;
  GroupNeighbor* neighbour = neighbourById(context);
  if (!neighbour) return;
  RefObject::retain(neighbour);
  // Differs from the receiving side for replication: losing the outgoing replication flow closes
  // the neighbour, where the end of the incoming one is only reported.
  if (flow->getKind() == kFlowControl && flow == neighbour->controlOut()) neighbour->close();
  else if (flow->getKind() == kFlowDirect) neighbour->onDirectClosed(static_cast<SendFlow*>(flow));
  else if (MulticastPeer* peer = neighbour->streamPeerOwning(flow)) peer->close();
  else if (neighbour->ownsPostingFlow(flow) || neighbour->ownsReplicationOut(flow)) neighbour->close();
  RefObject::release(neighbour);
}

int GroupOverlayManager::onFlowWritable(Flow* flow, uint64_t context) {
  const uint64_t kind = flow->getKind();
  // Only control and replication flows send on this notice; for other kinds, or once detached, the
  // answer is 0.
  if (detached_ || (kind != kFlowControl && kind != kFlowReplication)) return 0;
  GroupNeighbor* neighbour = neighbourById(context);
  if (!neighbour) return 0;
  RefObject::retain(neighbour);
  // Becomes 1 only when `nextRequest` returns true; a control flow sends its hello and answers 0.
  int again = 0;
  if (kind == kFlowControl) neighbour->sendHello();
  else again = neighbour->nextRequest() ? 1 : 0;
  RefObject::release(neighbour);
  return again;
}

// ---------------------------------------------------------------- budget

void GroupOverlayManager::budgetPass() {
  // Collects the neighbours that have a registered flow; ids that no longer resolve are left out.
  std::vector<GroupNeighbor*> all;
  for (auto& [flow, id] : neighboursByFlow_)
    if (GroupNeighbor* n = neighbourById(id)) all.push_back(n);
  // Drawn afresh in each pass and before sorting, so the comparison below sees fixed values;
  // drawing inside the comparator would give it no consistent order.
  for (GroupNeighbor* n : all) n->randomDraw = randomInteger();
  std::vector<GroupNeighbor*> candidates;
  for (GroupNeighbor* n : all)
    if (n->flags & GroupNeighbor::kInterested) candidates.push_back(n);
  // While some group wants objects, the neighbours that give this end the
  // least go first; else the ones this end sends the least.
  bool wants = false;
  // One group with wants is enough to switch the order for the neighbours of all groups, as the
  // budget is shared across them.
  for (auto& [id, g] : groups_) wants |= !g->isWantEmpty();
  std::stable_sort(candidates.begin(), candidates.end(), [wants](const GroupNeighbor* a, const GroupNeighbor* b) {
    return wants ? a->replicationReceiveRate() < b->replicationReceiveRate()
                 : a->replicationSendRate() < b->replicationSendRate();
  });
  std::set<GroupNeighbor*> chosen;
  // With fewer than 3 candidates all of them are chosen and `rest` is empty. With receive rates 5,
  // 1, 9, 3, 7, 2 while objects are wanted, 1, 2 and 3 are chosen and 5, 7 and 9 go on to the
  // random place.
  const size_t byRate = std::min<size_t>(candidates.size(), kUnchokeByRate);
  for (size_t i = 0; i < byRate; ++i) chosen.insert(candidates[i]);
  std::vector<GroupNeighbor*> rest(candidates.begin() + long(byRate), candidates.end());
  std::stable_sort(rest.begin(), rest.end(),
                   [](const GroupNeighbor* a, const GroupNeighbor* b) { return a->randomDraw < b->randomDraw; });
  // The lowest draw wins the one random place, so a neighbour whose rate keeps it out of the first
  // three still gets turns. At most 4 are chosen in total.
  for (size_t i = 0; i < rest.size() && i < size_t(kUnchokeRandom); ++i) chosen.insert(rest[i]);
  // Runs over all neighbours, not just the candidates, so one that lost interest is stopped too. A
  // neighbour chosen twice in a row gets `startServing` again, which therefore has to bear
  // repeated calls.
  for (GroupNeighbor* n : all) {
    if (chosen.count(n)) n->startServing();
    else n->stopServing();
  }
  unchokedCount_ = int(chosen.size());
}

}  // namespace tq::rtmfp
