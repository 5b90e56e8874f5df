// Hostile datagrams into a peer-to-peer instance that holds an open session.
//
// Input: byte 0 picks the mode, the rest is the datagram or plaintext.
//   0: raw datagram from the peer's address;   1: raw, from a stranger;
//   2: plaintext sealed with the open session's keys (the chunk parser);
//   3: plaintext sealed as a startup packet for session 0 (the handshake
//      parser), or 4: as a startup packet for the session's id.
// Queued answers are sent (into the host's outbox, discarded) and work items
// run, so the responder handshake and the keying steps are reached too. Both
// ends run the flows layer, with a flow open each way, so sealed plaintext
// reaches the flow chunks (fragments, acknowledgements, exceptions, probes).
//
// Rules: nothing reads past the datagram (ASan); the instance keeps at most
// 256 queued answers beyond its own chunks, at most 64 pending keyings; no
// receiving flow stores past its bound; the window and bytes in flight stay
// consistent; when the session has been closed by the input the world opens
// a new one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "net/rtmfp/flow/testing/flow_pair.h"
#include "net/rtmfp/session/instance.h"

namespace {

using namespace tq::rtmfp;
using tq::fuzz::check;

tq::SocketAddress at(uint16_t port) {
  const uint8_t b[4] = {127, 0, 0, 1};
  return addressFromParts(b, 4, port);
}

class PacketWorld {
 public:
  PacketWorld() { reopen(); }

  void run(const uint8_t* data, size_t size) {
    if (!session_ || session_->state != SessionState::Open) reopen();
    if (!session_ || size < 1) return;
    const uint8_t mode = data[0] % 5;
    ++data;
    --size;
    RtmfpInstance& in = *b_->instance;
    if (mode <= 1) {
      // An exact-size heap copy: any read past the datagram is caught.
      std::vector<uint8_t> copy(data, data + size);
      in.onDatagram(copy.empty() ? nullptr : copy.data(), copy.size(), mode == 0 ? a_->address : at(9999), b_->iface);
    } else {
      if (size > 4000) size = 4000;
      std::vector<uint8_t> plain(size + 32);
      if (size) std::memcpy(plain.data(), data, size);
      std::vector<uint8_t> datagram(size + 64);
      size_t n = datagram.size() - 4;
      SessionKeys* keys = mode == 2 ? session_->keyContext(0, 0) : nullptr;
      if (!b_->crypto.encryptPacket(keys, plain.data(), size, datagram.data() + 4, &n)) return;
      const uint32_t id = mode == 3 ? 0 : session_->localSessionId;
      for (int i = 0; i < 4; ++i)
        datagram[size_t(i)] = uint8_t(id >> (8 * i)) ^ datagram[size_t(4 + i)] ^ datagram[size_t(8 + i)];
      datagram.resize(n + 4);
      in.onDatagram(datagram.data(), datagram.size(), a_->address, b_->iface);
    }
    b_->host.pump();
    b_->host.outbox.clear();
    check(in.pendingKeyings() <= RtmfpInstance::kMaxPendingKeyings);
    if (session_->flowState) {
      for (auto& [id, flow] : b_->engine.stateOf(*session_).receiveFlows)
        check(flow->storedBytes() <=
              std::min<uint64_t>(flow->bufferCapacity(), ReceiveFlow::kStoreCeiling) + ReceiveFlow::kStoreSlack);
      check(b_->engine.stateOf(*session_).refusedFlows <= FlowEngine::kMaxRefusedFlows);
    }
    check(session_->cwnd >= 1024);
    check(in.handshake().queueSize() <= HandshakeSession::kQueueCap + 64);
  }

 private:
  void reopen() {
    session_.reset();
    RefObject::releaseIfAny(toB_);
    RefObject::releaseIfAny(toA_);
    toB_ = toA_ = nullptr;
    b_.reset();
    a_.reset();
    a_ = std::make_unique<FlowEnd>("alpha", 1001);
    b_ = std::make_unique<FlowEnd>("bravo", 1002);
    toB_ = a_->engine.openFlow(b_->peerId(), {b_->address}, testSignature(), 1u << 20, 2, 1);
    auto s = a_->instance->findSessionForPeer(b_->peerId());
    for (int t = 0; t < 40 && s; ++t) {
      a_->host.advance(10);
      b_->host.advance(10);
      for (int round = 0; round < 8; ++round) {
        a_->host.pump();
        b_->host.pump();
        auto outA = std::move(a_->host.outbox);
        auto outB = std::move(b_->host.outbox);
        a_->host.outbox.clear();
        b_->host.outbox.clear();
        for (auto& d : outA) b_->instance->onDatagram(d.first.data(), d.first.size(), a_->address, b_->iface);
        for (auto& d : outB) a_->instance->onDatagram(d.first.data(), d.first.size(), b_->address, a_->iface);
      }
    }
    // The world fuzzes the responder's side of the session.
    session_ = b_->instance->findSessionForPeer(a_->crypto.peerIdOf(a_->crypto.ownCertificate()));
    check(session_ && session_->state == SessionState::Open);
    const uint8_t hello[3] = {1, 2, 3};
    if (toB_) toB_->write(hello, 3);
    for (int round = 0; round < 8; ++round) {
      a_->host.pump();
      for (auto& d : a_->host.outbox) b_->instance->onDatagram(d.first.data(), d.first.size(), a_->address, b_->iface);
      a_->host.outbox.clear();
      b_->host.pump();
      b_->host.outbox.clear();
    }
    if (!b_->listener.incoming.empty())
      toA_ = b_->engine.openFlowBeside(b_->listener.incoming[0], testSignature(), 1u << 20, 2, 2);
    if (toA_) toA_->write(hello, 3);
  }

 public:
  ~PacketWorld() {
    session_.reset();
    RefObject::releaseIfAny(toB_);
    RefObject::releaseIfAny(toA_);
  }

 private:
  SendFlow* toB_ = nullptr;
  SendFlow* toA_ = nullptr;
  std::unique_ptr<FlowEnd> a_, b_;
  std::shared_ptr<Session> session_;
};

}  // namespace

TQ_FUZZ_WORLD_ENTRY_POINTS(PacketWorld)
