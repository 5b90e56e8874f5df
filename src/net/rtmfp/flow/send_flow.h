#pragma once
// The sending flow: one ordered sequence of messages from this end to one
// peer, cut into fragments with consecutive sequence numbers. It finds or
// opens a session to the peer, takes a flow number from it, writes user-data
// chunks when the session asks, drops what the peer acknowledges, resends
// what the session declares lost, abandons messages whose time limits have
// passed, probes a peer that closed its receive window, and closes with a
// final fragment.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "net/rtmfp/flow/flow.h"
#include "net/rtmfp/session/instance.h"

namespace tq::rtmfp {

class FlowEngine;
class ReceiveFlow;
class SendFlow;

// Time limits of one message in ms: the first while a fragment has never
// been sent (from the write), the second once it has (from its first
// transmission). kNoLimit is no limit; -1 as the second means "send once".
struct MessageLimits {
  static constexpr int32_t kNoLimit = -2;
  int32_t unsent = kNoLimit;
  int32_t sent = kNoLimit;
};

class OutgoingMessage : public RefObject {
 public:
  explicit OutgoingMessage(const MessageLimits& limits) : limits(limits) {}
  MessageLimits limits;
  bool abandoned = false;
};

class SendFragment : public RefObject {
 public:
  static constexpr uint8_t kFinal = 0x01, kAbandon = 0x02;
  static constexpr uint8_t kWhole = 0x00, kFirst = 0x10, kLast = 0x20, kMiddle = 0x30;
  ~SendFragment() override { RefObject::releaseIfAny(message); }

  Bytes data;
  uint64_t sequence = 0;
  SendFlow* flow = nullptr;  // not retained; cleared when the flow goes
  uint32_t chunkLength = 0;
  uint32_t dataBytes = 0;
  uint64_t transmission = 0;  // 0: never sent
  int64_t inFlightId = -1;
  OutgoingMessage* message = nullptr;  // retained; null for a reliable write
  uint64_t created = 0;
  uint64_t firstSent = 0;
  uint32_t sendCount = 0;
  uint8_t flags = 0;
  bool lostCounted = false;
  bool forceAbandon = false;  // the peer refused the flow
};

class SendFlow : public Flow {
 public:
  static constexpr size_t kFragmentSize = 1164;
  static constexpr uint32_t kFinalLinger = 130000;
  static constexpr uint32_t kProbeCeiling = 60000;
  // Flags.
  static constexpr uint32_t kOpen = 0x01, kOpenerTold = 0x02, kFinalTimer = 0x04, kException = 0x08,
                            kWantsWritable = 0x10, kWritablePosted = 0x20;

  SendFlow(FlowEngine& engine, RtmfpInstance& instance, uint64_t context, const Bytes& peerEpd,
           const Bytes& metadataOptions, uint32_t sendBufferLimit, int priority);
  ~SendFlow() override;

  bool write(const uint8_t* data, size_t length, const MessageLimits* limits = nullptr);
  bool isWritable() const;
  void notifyWhenWritable();
  bool isOpen() const override { return flags_ & kOpen; }
  void close() override;
  bool addOption(uint64_t type, const uint8_t* value, size_t length);
  bool setReturnAssociation(const ReceiveFlow* flow);
  double currentDeliveryRatio() const override;
  void notifyListener() override;
  bool isSendFlow() const override { return true; }

  // Connecting: the candidate sessions towards the peer (or the addresses).
  // The addresses are tried as candidates: the first after `delay` ms, each
  // further one `step` ms after the one before.
  void connect(const std::vector<tq::SocketAddress>& addresses, uint32_t delay = 0, uint32_t step = 0);
  // A session opened (or could stand in); binds when it counts for this flow.
  // A session opened (or was offered) for the unbound flows; `other` is a
  // second session towards the same peer that may stand in for it.
  void onSessionResult(const std::shared_ptr<Session>& session, const std::shared_ptr<Session>& other = nullptr);
  void onCandidateFailed(Session* session);
  bool isBound() const { return session_ != nullptr && flowId_ != 0; }

  // Entry points of the session (through the flows layer).
  // 0 nothing written and nothing to write now, 1 packet full before
  // anything was written, 2 something written.
  int writeChunks(uint64_t now, PacketWriter& writer);
  void onAcknowledgement(uint8_t type, uint64_t windowBytes, uint64_t cumulative, const uint8_t* data,
                         const uint8_t* end);
  void onException(uint64_t code);
  void fragmentLeftFlight(SendFragment* fragment);
  // The session closed, or binding failed: close and tell the opener.
  void fail();
  // The flow was taken out of its session's table (the session went).
  void detach();
  void runWritableNotice();

  uint64_t flowId() const { return flowId_; }
  int priority() const { return priority_; }
  uint32_t flags() const { return flags_; }
  uint64_t peerWindow() const { return peerWindow_; }
  uint64_t outstandingBytes() const { return outstanding_; }
  uint64_t queuedBytes() const { return queuedBytes_; }
  size_t queuedFragments() const { return queue_.size(); }
  uint64_t nextSequence() const { return nextSequence_; }
  uint64_t forwardSequence() const { return forwardSequence_; }
  uint32_t probeInterval() const { return probeInterval_; }
  uint32_t probesSent() const { return probesSent_; }
  const Bytes& peerEpd() const { return peerEpd_; }
  const std::map<uint64_t, SendFragment*>& queue() const { return queue_; }
  bool hasMetadata() const { return !metadata_.empty(); }
  // Queued for the session's scheduler (the flows layer keeps this).
  bool queuedForSend = false;

 private:
  friend class FlowEngine;
  void bind(const std::shared_ptr<Session>& session);
  void releaseCandidates();
  void schedule();
  void checkWritable();
  void removeFragment(std::map<uint64_t, SendFragment*>::iterator it, uint64_t* highest, uint64_t* bytes);
  bool isAbandoned(SendFragment* fragment, uint64_t now);
  int writeFragment(SendFragment* fragment, PacketWriter& writer, bool asMarker, uint64_t now);
  void startProbeTimer(uint32_t delay);
  bool probeFires();
  void startFinalTimer();

  FlowEngine& engine_;
  uint64_t flowId_ = 0;
  Bytes peerEpd_;
  Bytes metadata_;
  std::vector<tq::SocketAddress> triedAddresses_;
  std::vector<std::shared_ptr<Session>> candidates_;
  // Below 1000 until the first probe: the second probe then follows after
  // max(1000, RTO) and each later one 1.414 times the previous wait.
  uint32_t probeInterval_ = 0;
  uint32_t probesSent_ = 0;
  uint32_t sendBufferLimit_;
  uint64_t peerWindow_ = 65536;
  uint64_t outstanding_ = 0;
  int priority_;
  uint64_t nextSequence_ = 1;
  uint64_t forwardSequence_ = 0;
  std::map<uint64_t, SendFragment*> queue_;  // sequence -> fragment (retained)
  uint64_t queuedBytes_ = 0;
  size_t inFlightFragments_ = 0;
  TimerHandle probeTimer_, finalTimer_;
  uint32_t flags_ = kOpen;
  bool holdsSessionUse_ = false;
  uint64_t lastAckTime_ = 0;
  bool everAcked_ = false;
  // The packet whose first chunk of this flow carried the options.
  uint64_t optionsPacket_ = 0;
};

}  // namespace tq::rtmfp
