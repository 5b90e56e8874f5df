/*
 * Drives an instance and a simulated lossy link without threads, one pump at a time. A host's pump
 * feeds arrived datagrams to the instance, runs the work items, fires timers and then gives the
 * instance its write turns; what the instance sends leaves by the socket or lands in the outbox.
 * The relay reads its two sockets, puts each datagram through chance-based damage and a holding
 * queue per direction, and sends it on from the opposite socket. Its chances come from one seeded
 * generator, so the order of arrivals also decides which datagram is hit.
 */
#include "net/rtmfp/session/testing/loopback_host.h"

#include <netinet/in.h>
#include <time.h>

namespace tq::rtmfp {

namespace {
tq::SocketAddress loopbackAny() {
  const uint8_t local[4] = {127, 0, 0, 1};
  return addressFromParts(local, 4, 0);
}
tq::SocketAddress loopbackPort(int port) {
  const uint8_t local[4] = {127, 0, 0, 1};
  return addressFromParts(local, 4, uint16_t(port));
}
}  // namespace

LoopbackHost::LoopbackHost(bool virtualClock) : virtual_(virtualClock) {}
LoopbackHost::~LoopbackHost() = default;

bool LoopbackHost::openSocket() { return socket_.open(AF_INET) && socket_.bind(loopbackAny()); }
uint16_t LoopbackHost::port() const { return uint16_t(socket_.localPort()); }
tq::SocketAddress LoopbackHost::address() const { return loopbackPort(port()); }

uint64_t LoopbackHost::getCurrentTime() {
  if (virtual_) return virtualNow_;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

bool LoopbackHost::postWork(uint32_t code, void* object) {
  work_.emplace_back(code, object);
  return true;
}

void LoopbackHost::notifyWhenWritable(int) { writable_ = true; }

void LoopbackHost::sendDatagram(const uint8_t* bytes, size_t length, const tq::SocketAddress& to, int) {
  ++sent;
  if (keepOutbox || !socket_.isOpen()) {
    outbox.emplace_back(std::vector<uint8_t>(bytes, bytes + length), to);
    if (!socket_.isOpen()) return;
  }
  socket_.sendTo(bytes, length, to);
}

void LoopbackHost::runWork() {
  // The item is copied and popped before the call, so a handler may post more work; that runs in
  // the same loop.
  while (!work_.empty() && instance_) {
    auto item = work_.front();
    work_.pop_front();
    instance_->onWorkItem(item.first, item.second);
  }
}

bool LoopbackHost::pump() {
  if (!instance_) return false;
  bool any = false;
  if (socket_.isOpen()) {
    uint8_t buffer[9000];
    for (int i = 0; i < 64; ++i) {
      tq::SocketAddress from;
      const long n = socket_.receiveFrom(buffer, sizeof buffer, from);
      if (n < 0) break;
      ++received;
      any = true;
      deliver(buffer, size_t(n), from);
    }
  }
  if (!work_.empty()) any = true;
  runWork();
  instance_->getTimeout(false);
  instance_->fireTimers();
  runWork();
  // The flag is cleared before the call so that a notifyWhenWritable made inside it counts as a
  // new request. The bound of 256 turns lets pump return even if the instance keeps wanting to
  // write.
  for (int i = 0; writable_ && i < 256; ++i) {
    writable_ = false;
    if (instance_->onInterfaceWritable(interfaceId_)) writable_ = true;
    any = true;
  }
  return any;
}

// ---------------------------------------------------------------- relay

LossyRelay::LossyRelay(const RelaySettings& settings) : settings_(settings), random_(settings.seed) {}

bool LossyRelay::open(const tq::SocketAddress& target) {
  target_ = target;
  for (auto& s : sockets_)
    if (!s.open(AF_INET) || !s.bind(loopbackAny())) return false;
  return true;
}

tq::SocketAddress LossyRelay::nearAddress() const { return loopbackPort(sockets_[0].localPort()); }

void LossyRelay::forward(int side, std::vector<uint8_t> bytes) {
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  // For example, drop 0.1 with dropFarToNear 0.5 loses a tenth of what the near side sends and
  // half of what the far side sends.
  const double drop = side == 1 && settings_.dropFarToNear >= 0 ? settings_.dropFarToNear : settings_.drop;
  if (settings_.silent || chance(random_) < drop) {
    ++dropped;
    return;
  }
  if (!bytes.empty() && chance(random_) < settings_.corrupt) {
    // The mask is 1 to 255, never 0, so the byte really changes.
    bytes[random_() % bytes.size()] ^= uint8_t(1 + random_() % 255);
    ++corrupted;
  }
  if (bytes.size() > 1 && chance(random_) < settings_.truncate) {
    bytes.resize(random_() % bytes.size());
    ++truncated;
  }
  const int copies = chance(random_) < settings_.duplicate ? 2 : 1;
  if (copies == 2) ++duplicated;
  for (int c = 0; c < copies; ++c) {
    auto& held = held_[side];
    if (settings_.reorderWindow > 0) {
      // With a window of 3, two held datagrams and a draw of 3, at is 0 and the newcomer overtakes
      // both; a draw of 0 puts it last.
      const size_t at = held.size() - std::min<size_t>(held.size(), random_() % size_t(settings_.reorderWindow + 1));
      held.insert(held.begin() + long(at), bytes);
    } else {
      held.push_back(bytes);
    }
  }
  flush(side, false);
}

void LossyRelay::flush(int side, bool all) {
  auto& held = held_[side];
  // Up to reorderWindow datagrams stay behind for later ones to overtake; with a window of 0
  // everything leaves at once.
  const size_t keep = all ? 0 : size_t(settings_.reorderWindow);
  while (held.size() > keep) {
    const auto& bytes = held.front();
    // Side 0 traffic came from the near end and leaves towards the target by socket 1.
    if (side == 0) sockets_[1].sendTo(bytes.data(), bytes.size(), target_);
    else if (haveNear_) sockets_[0].sendTo(bytes.data(), bytes.size(), near_);
    ++forwarded;
    held.pop_front();
  }
}

bool LossyRelay::pump() {
  // Shared by both sides: traffic on side 0 also postpones the full flush of side 1 to a round
  // without arrivals.
  bool any = false;
  uint8_t buffer[9000];
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < 64; ++i) {
      tq::SocketAddress from;
      const long n = sockets_[side].receiveFrom(buffer, sizeof buffer, from);
      if (n < 0) break;
      any = true;
      if (side == 0) {
        near_ = from;
        haveNear_ = true;
      }
      forward(side, std::vector<uint8_t>(buffer, buffer + n));
    }
    // Nothing new: let held datagrams go so a quiet link still delivers.
    if (!any) flush(side, true);
  }
  return any;
}

}  // namespace tq::rtmfp
