#pragma once
// Test support: a host for an instance over a real UDP socket on 127.0.0.1,
// with its own work-item queue and a virtual clock (advanced by the test) or
// the real monotonic clock. `LossyRelay` sits between two such hosts and
// drops, reorders, duplicates, corrupts and truncates datagrams from a seed.
//
// Single-threaded: `pump` polls the socket without blocking, delivers what
// arrived, runs queued work, serves writable interfaces and fires timers.

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "net/rtmfp/session/instance.h"
#include "platform/net/sockets.h"

namespace tq::rtmfp {

class LoopbackHost : public PlatformAdapter {
 public:
  // `virtualClock`: time moves only by `advance`; otherwise the monotonic clock.
  explicit LoopbackHost(bool virtualClock);
  ~LoopbackHost() override;

  bool openSocket();  // binds 127.0.0.1 on a free port
  uint16_t port() const;
  tq::SocketAddress address() const;
  void attach(RtmfpInstance* instance, int interfaceId) {
    instance_ = instance;
    interfaceId_ = interfaceId;
  }

  uint64_t getCurrentTime() override;
  bool postWork(uint32_t code, void* object) override;
  void notifyWhenWritable(int kind) override;
  void sendDatagram(const uint8_t* bytes, size_t length, const tq::SocketAddress& to, int kind) override;
  void onInstanceClosed() override { closed = true; }

  // One round; answers whether anything happened.
  bool pump();
  // What arrived on the socket; a relay host unwraps it first.
  virtual void deliver(const uint8_t* bytes, size_t length, const tq::SocketAddress& from) {
    instance_->onDatagram(bytes, length, from, interfaceId_);
  }
  // Straight out of the socket (a relay host's own messages to its server).
  long sendRaw(const uint8_t* bytes, size_t length, const tq::SocketAddress& to) {
    return socket_.sendTo(bytes, length, to);
  }
  RtmfpInstance* instance() const { return instance_; }
  int interfaceId() const { return interfaceId_; }
  void runWork();
  void advance(uint64_t ms) { virtualNow_ += ms; }

  bool closed = false;
  uint64_t sent = 0, received = 0;
  // Datagrams sent while no socket is open (virtual tests read them here).
  std::vector<std::pair<std::vector<uint8_t>, tq::SocketAddress>> outbox;
  bool keepOutbox = false;

 private:
  bool virtual_;
  uint64_t virtualNow_ = 1000000;
  RtmfpInstance* instance_ = nullptr;
  int interfaceId_ = 0;
  bool writable_ = false;
  std::deque<std::pair<uint32_t, void*>> work_;
  PlatformDatagramSocket socket_;
};

struct RelaySettings {
  uint32_t seed = 1;
  double drop = 0.0;
  double duplicate = 0.0;
  double corrupt = 0.0;   // one byte flipped
  double truncate = 0.0;  // cut at a random length
  int reorderWindow = 0;  // a datagram may be held back behind up to this many others
  double dropFarToNear = -1.0;  // loss of what the far side sends; negative: as `drop`
  bool silent = false;          // every datagram is dropped while set
};

class LossyRelay {
 public:
  explicit LossyRelay(const RelaySettings& settings);
  // `target` is the far host; the near side's address is learned from what arrives.
  bool open(const tq::SocketAddress& target);
  // The address the near side sends to.
  tq::SocketAddress nearAddress() const;
  bool pump();
  // Changeable between pumps.
  RelaySettings& settings() { return settings_; }

  uint64_t forwarded = 0, dropped = 0, duplicated = 0, corrupted = 0, truncated = 0;

 private:
  void forward(int side, std::vector<uint8_t> bytes);
  void flush(int side, bool all);

  RelaySettings settings_;
  std::mt19937 random_;
  PlatformDatagramSocket sockets_[2];  // 0 faces the near side, 1 the far side
  tq::SocketAddress target_, near_;
  bool haveNear_ = false;
  std::deque<std::vector<uint8_t>> held_[2];
};

}  // namespace tq::rtmfp
