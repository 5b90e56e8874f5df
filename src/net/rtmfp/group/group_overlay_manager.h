#pragma once
// The one holder of an instance's groups. It keeps what the groups of one
// member share (the own ring address, the seeded random source, the table
// of every neighbour by its flow) and is the flow listener of every group
// flow: it takes incoming group flows by their signature number, joins
// them to their neighbour, dispatches their messages and end notices by
// flow kind, and every 10 s runs the budget pass that picks which
// neighbours may request objects (the 3 lowest by rate and 1 at random).
//
// The host makes the manager over its instance and flow engine (the engine
// needs a codec with groups enabled) and keeps it until the instance is
// gone: `detach` before destroying the instance, since the instance's end
// fails flows whose listener this is.

#include <cstdint>
#include <map>
#include <vector>

#include "net/rtmfp/flow/flow_engine.h"
#include "net/rtmfp/group/group_neighbor.h"
#include "net/rtmfp/group/group_overlay.h"
#include "net/rtmfp/support/random_source.h"

namespace tq::rtmfp {

enum GroupFlowKind : uint64_t {
  kFlowJoin = 256,
  kFlowControl = 272,
  kFlowDirect = 288,
  kFlowReplication = 304,
  kFlowStreamControlIn = 320,
  kFlowStreamControl = 336,
  kFlowStreamFetch = 352,
  kFlowPostingControl = 368,
  kFlowPostingData = 384,
};

enum GroupSignatureNumber : uint64_t {
  kSignatureNumberControl = 28,
  kSignatureNumberDirect = 29,
  kSignatureNumberReplication = 21,
  kSignatureNumberPostingControl = 24,
  kSignatureNumberPostingData = 25,
  kSignatureNumberStreamControl = 17,
  kSignatureNumberStreamFetch = 18,
};

class GroupOverlayManager : public RefObject, public GroupFlowHandler, public FlowListener {
 public:
  static constexpr int kUnchokeByRate = 3, kUnchokeRandom = 1;
  static constexpr uint32_t kBudgetFirst = 1000, kBudgetPeriod = 10000;
  static constexpr uint64_t kJoinCapacity = 130048;
  // Join flows of one peer that are accepted and not yet ended. A closed
  // join flow stays in its session until the sender ends it, so a peer
  // opening them without end would grow that table; past this many, its
  // new join flows are refused (and fall under the flows' own bound).
  static constexpr size_t kMaxJoinFlowsPerPeer = 32;

  // `seed`: where the 8 seed bytes of the random source come from (tests
  // give a `FallbackRandom`); null takes them from the crypto face. Installs
  // itself as the engine's group flow handler.
  GroupOverlayManager(RtmfpInstance& instance, FlowEngine& engine, RandomSource* seed = nullptr);
  ~GroupOverlayManager() override;

  bool start();
  // Null when the id is taken or the group cannot start.
  GroupOverlay* createGroup(const Bytes& groupId, const Bytes& authorisation, GroupListener* listener,
                            uint64_t context);
  GroupOverlay* findGroup(const Bytes& groupId) const;
  void closeAllGroups();
  void removeGroup(GroupOverlay* group, const Bytes& groupId);
  // Closes every group and stops hearing flows (the instance may go next).
  void detach();

  // Neighbours by id (the flows' user context) and by their sending flow.
  uint64_t registerNeighbour(GroupNeighbor* neighbour);
  void unregisterNeighbour(GroupNeighbor* neighbour);
  void registerNeighbourFlow(GroupNeighbor* neighbour, SendFlow* flow);
  void unregisterNeighbourFlow(GroupNeighbor* neighbour, SendFlow* flow);
  GroupNeighbor* neighbourById(uint64_t id) const;
  // A stream's control flow towards a neighbour: the neighbour's fragment
  // flow answers it.
  void registerStreamFlow(GroupNeighbor* neighbour, SendFlow* flow);
  void unregisterStreamFlow(const SendFlow* flow);

  // A sending group flow with that signature number, beside `existing` or
  // towards the peer at the addresses; null when it cannot be opened.
  SendFlow* openGroupFlow(uint64_t number, const Flow* existing, const Bytes& peerId,
                          const std::vector<tq::SocketAddress>& addresses, int priority, uint64_t owner);

  uint32_t randomInteger() { return random_.next(); }
  static constexpr uint32_t randomRange() { return ParkMillerRandom::kMaximum; }
  double randomUnit() { return double(randomInteger()) / double(randomRange()); }
  const RingAddress& getOwnAddress() const { return ownAddress_; }
  RtmfpInstance& instance() const { return instance_; }
  FlowEngine& engine() const { return engine_; }
  int unchokedCount() const { return unchokedCount_; }
  void budgetPass();

  // GroupFlowHandler.
  void onGroupFlow(ReceiveFlow* flow, const FlowSignature* signature) override;
  // FlowListener.
  void onFlowMessage(Flow* flow, uint64_t context, const uint8_t* bytes, size_t length, uint64_t first,
                     uint32_t fragments) override;
  void onReceiveFlowClosed(Flow* flow, uint64_t context, int reason) override;
  int onFlowWritable(Flow* flow, uint64_t context) override;
  void onSendFlowClosed(Flow* flow, uint64_t context, int reason) override;

  uint64_t joinRequestsRefused = 0, joinFlowsRefused = 0;
  size_t joinFlowsHeld(const Bytes& peerId);

 private:
  void onJoinRequest(ReceiveFlow* flow, const uint8_t* bytes, size_t length);

  RtmfpInstance& instance_;
  FlowEngine& engine_;
  RingAddress ownAddress_;
  ParkMillerRandom random_;
  int unchokedCount_ = 0;
  bool detached_ = false;
  std::map<Bytes, GroupOverlay*> groups_;           // retained
  std::map<uint64_t, GroupNeighbor*> neighbours_;   // by id; the groups hold them
  std::map<const SendFlow*, uint64_t> neighboursByFlow_;
  std::map<const SendFlow*, uint64_t> streamFlows_;  // stream control flows by neighbour id
  uint64_t nextNeighbourId_ = 1;
  TimerHandle budgetTimer_;
  std::map<Bytes, std::vector<ReceiveFlow*>> joinFlows_;  // retained, by far peer id
};

}  // namespace tq::rtmfp
