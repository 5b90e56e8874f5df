#pragma once
// The receiving flow: the far side of a peer's sending flow. It records which
// sequence numbers arrived, reassembles fragments into messages, hands
// complete messages over in order or as they complete, advertises its free
// buffer, builds the range acknowledgement, answers a refused or closed
// flow with flow exceptions, and lingers after the final fragment so that
// late duplicates are still recognised.
//
// Stored, undelivered payload is bounded by the buffer capacity the
// application accepted the flow with (at most kStoreCeiling): a peer that
// sends fragments of messages it never completes cannot fill memory. A
// fragment past the bound is dropped unacknowledged, so an honest sender
// resends it once there is room (the bound leaves kStoreSlack above the
// capacity for what the advertised window lets an honest sender have in
// flight).

#include <cstdint>
#include <map>

#include "net/rtmfp/flow/flow.h"
#include "net/rtmfp/session/instance.h"
#include "net/rtmfp/support/range_set.h"

namespace tq::rtmfp {

class FlowEngine;
class FlowSignature;
class SendFlow;

class ReceivedFragment : public RefObject {
 public:
  static constexpr uint8_t kFinal = 0x01, kBegins = 0x02, kEnds = 0x04, kWholeChain = 0x08, kAbandoned = 0x10;
  Bytes data;
  uint64_t sequence = 0;
  uint64_t chainFirst = 0, chainLast = 0;  // kept in a chain's first and last records
  uint64_t chainLength = 0;                // in a chain's first record: its payload bytes
  uint8_t flags = 0;
};

class ReceiveFlow : public Flow {
 public:
  enum Mode : int { kInOrder = 0, kAnyOrder = 1, kHold = 2 };
  static constexpr uint32_t kCompleteLinger = 120000;
  static constexpr uint64_t kStoreCeiling = 16u << 20;
  static constexpr uint64_t kStoreSlack = 8192;
  // Flags.
  static constexpr uint32_t kAccepted = 0x01, kClosed = 0x02, kFinalSeen = 0x04, kComplete = 0x08,
                            kWaiting = 0x10, kDataAfterClose = 0x20, kOwnsMetadata = 0x40;

  ReceiveFlow(FlowEngine& engine, Session* session, uint64_t flowId, FlowSignature* metadata, SendFlow* returnFlow,
              bool ownsMetadata);
  ~ReceiveFlow() override;

  // Offers the new flow to its listener; refused unless accepted during the call.
  void offer();
  bool accept(uint64_t bufferCapacity, uint64_t context, int deliveryMode);
  void setDeliveryMode(int mode);
  int deliveryMode() const { return mode_; }
  const FlowSignature* metadata() const { return metadata_; }
  SendFlow* returnFlow() const;
  bool isOpen() const override { return flags_ & kAccepted; }
  void close() override;
  void notifyListener() override;
  bool isSendFlow() const override { return false; }

  // Entry points of the session. False refuses the chunk.
  bool onData(const uint8_t* data, size_t length, uint8_t chunkFlags, uint64_t sequence, uint64_t forward,
              uint64_t now);
  bool writeAcknowledgement(PacketWriter& writer);
  void onSessionClosed();
  void redeliver();
  void detach();

  uint64_t flowId() const { return flowId_; }
  uint32_t flags() const { return flags_; }
  uint64_t cumulative() const { return cumulative_; }
  const RangeSet& received() const { return received_; }
  uint64_t storedBytes() const { return storedBytes_; }
  size_t storedFragments() const { return store_.size(); }
  uint32_t lastWindow() const { return lastWindow_; }
  uint64_t bufferCapacity() const { return capacity_; }
  uint32_t windowBlocks() const;
  uint64_t exceptionsSent() const { return exceptionsSent_; }
  // Fragments dropped unacknowledged because the store was full.
  uint64_t droppedOverCapacity = 0;

 private:
  void store(const uint8_t* data, size_t length, uint8_t fragmentFlags, uint64_t sequence);
  void join(uint64_t first, uint64_t second);
  // Delivers from the head while possible, then once from `position`.
  void deliver(uint64_t position);
  int deliverChain(uint64_t first);
  void removeRecord(std::map<uint64_t, ReceivedFragment*>::iterator it);
  void startExceptionTimer();
  void sendException();
  void askAckNow();

  FlowEngine& engine_;
  FlowSignature* metadata_;
  uint64_t flowId_;
  uint64_t cumulative_ = 0;
  uint64_t finalSequence_ = 0;
  RangeSet received_;
  std::map<uint64_t, ReceivedFragment*> store_;  // sequence -> fragment (retained)
  uint64_t storedBytes_ = 0;
  uint64_t capacity_ = 0;
  uint32_t lastWindow_ = 0;
  uint64_t exceptionCode_ = 0;
  SendFlow* returnFlow_;
  int mode_ = kInOrder;
  uint32_t flags_ = kWaiting;
  bool holdsSessionUse_ = false;
  TimerHandle exceptionTimer_, lingerTimer_;
  uint64_t exceptionsSent_ = 0;
  bool delivering_ = false;
};

}  // namespace tq::rtmfp
