#pragma once
// The flows layer's side of the session: the one `FlowSeam` implementation.
// It keeps each session's flow tables (sending flows by the number this end
// gave them, receiving flows by the number the peer gave them), the send
// queues per priority and the flows owing acknowledgements; it creates
// receiving flows for new flow numbers, routes acknowledgements, exceptions
// and probes, asks the flows for chunks when the session fills a packet, and
// opens sending flows (`openFlow`). The congestion window, in-flight table,
// loss detection and acknowledgement timing are the session's.
//
// Group flows (signatures "GC", "FC", "FD", "GR") go to a `GroupFlowHandler`
// when one is installed (the group overlay fills it); without one they are
// refused.
//
// The engine and the instance's flow listener must outlive the instance:
// destroying the instance ends its sessions, whose flows then fail and tell
// their listeners. Single-threaded, on the library's thread.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "net/rtmfp/flow/flow_signature_codec.h"
#include "net/rtmfp/flow/receive_flow.h"
#include "net/rtmfp/flow/send_flow.h"
#include "net/rtmfp/session/instance.h"

namespace tq::rtmfp {

// A session's flows; owned by the session (`Session::flowState`).
class SessionFlows : public RefObject {
 public:
  ~SessionFlows() override;
  std::map<uint64_t, SendFlow*> sendFlows;        // retained
  std::map<uint64_t, ReceiveFlow*> receiveFlows;  // retained
  std::deque<SendFlow*> sendQueues[8];            // retained while queued
  std::set<ReceiveFlow*> ackList;                 // retained while listed
  uint64_t nextFlowId = 1;
  size_t refusedFlows = 0;  // refused flows still tracked
};

struct FlowCounters {
  uint64_t incomingFlows = 0, refusedFlows = 0, droppedNewFlows = 0, unknownAcknowledgements = 0,
           invalidAcknowledgements = 0;
};

class FlowEngine : public FlowSeam {
 public:
  // Refused incoming flows a session keeps answering at once; fragments of
  // further new flows are dropped until some of them end, so a peer cannot
  // make a session track flows without bound.
  static constexpr size_t kMaxRefusedFlows = 1024;
  // A longer signature fails the opening.
  static constexpr size_t kMaxSignature = 512;

  // A null codec: one with groups disabled, owned here.
  explicit FlowEngine(FlowSignatureByteCodec* codec = nullptr);
  ~FlowEngine() override;
  void attach(RtmfpInstance* instance) { instance_ = instance; }
  RtmfpInstance& instance() const { return *instance_; }
  FlowSignatureByteCodec& codec() const { return *codec_; }
  void setGroupHandler(GroupFlowHandler* handler) { groupHandler_ = handler; }

  // A new sending flow towards the peer id (or, with an empty id, the first
  // of the addresses that answers), its signature sent as option 0. The
  // caller holds the one reference returned; null when closing or for a
  // signature over kMaxSignature bytes.
  // The addresses are tried the first after `delay` ms, each further one
  // `step` ms after the one before.
  SendFlow* openFlow(const Bytes& peerId, const std::vector<tq::SocketAddress>& addresses, const Bytes& signature,
                     uint32_t sendBufferLimit, int priority, uint64_t context, uint32_t delay = 0,
                     uint32_t step = 0);
  // A new sending flow in the session another flow runs in.
  SendFlow* openFlowBeside(const Flow* flow, const Bytes& signature, uint32_t sendBufferLimit, int priority,
                           uint64_t context);

  // FlowSeam.
  bool onUserData(Session& session, const UserFragment& fragment) override;
  bool onAcknowledgement(Session& session, uint8_t type, const uint8_t* payload, size_t length) override;
  void onFlowException(Session& session, uint64_t flowId, uint64_t code) override;
  void onBufferProbe(Session& session, uint64_t flowId) override;
  bool isGroupSignature(const uint8_t* bytes, size_t length) override;
  bool writeAcknowledgements(Session& session, PacketWriter& writer) override;
  bool writeFlowData(Session& session, int priority, PacketWriter& writer) override;
  bool needsAcknowledgement(Session& session) override;
  void onSessionOpened(Session& session) override;
  void onSessionClosed(Session& session) override;
  void fragmentLeftFlight(Session& session, RefObject* fragment) override;
  void onFlowWork(uint32_t code, void* object) override;

  // Services of the flows.
  SessionFlows& stateOf(Session& session);
  uint64_t bindSendFlow(Session& session, SendFlow* flow);
  void releaseSendFlow(Session* session, uint64_t flowId);
  void forgetReceiveFlow(Session* session, uint64_t flowId);
  void queueFlow(SendFlow* flow);
  // The flow owes an acknowledgement; `now` asks for it at once.
  void needAck(ReceiveFlow* flow, bool now);
  bool postFlowWork(uint32_t code, Flow* flow);
  Bytes& reassemblyBuffer() { return reassembly_; }
  uint64_t packetSerial() const { return packetSerial_; }
  bool continuesChunk(const SendFlow* flow, uint64_t sequence) const {
    return lastChunkFlow_ == flow && lastChunkSequence_ + 1 == sequence;
  }
  void noteChunk(const SendFlow* flow, uint64_t sequence) {
    lastChunkFlow_ = flow;
    lastChunkSequence_ = sequence;
  }
  void addUnbound(SendFlow* flow);
  void removeUnbound(SendFlow* flow);
  size_t unboundCount() const { return unbound_.size(); }

  FlowCounters counters;

 private:
  RtmfpInstance* instance_ = nullptr;
  FlowSignatureByteCodec* codec_;
  bool ownsCodec_;
  GroupFlowHandler* groupHandler_ = nullptr;
  std::vector<SendFlow*> unbound_;  // retained
  // Flows with a posted work item (retained until it runs, or until the
  // engine goes when the host never ran it).
  std::vector<Flow*> posted_;
  Bytes reassembly_;
  uint64_t packetSerial_ = 0;
  const SendFlow* lastChunkFlow_ = nullptr;
  uint64_t lastChunkSequence_ = 0;
};

}  // namespace tq::rtmfp
