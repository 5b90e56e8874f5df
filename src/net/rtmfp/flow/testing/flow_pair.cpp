/*
 * Runs two flow ends against each other, either on virtual clocks or over loopback UDP sockets. On
 * the virtual clock, run and runUntil advance both hosts by the same tick and then call step,
 * which takes what each host has queued and hands it to the other end's instance through the
 * filter. A VirtualRelay installs itself as that filter: it holds the datagrams per direction and
 * passes them on through deliver. Over UDP, pump moves the sockets and the optional relay while
 * real time passes. RecordingListener keeps what the flows report, and a reference to each
 * incoming flow.
 */
#include "net/rtmfp/flow/testing/flow_pair.h"

#include <chrono>

namespace tq::rtmfp {

namespace {
tq::SocketAddress loopAddr(uint16_t port) {
  const uint8_t b[4] = {127, 0, 0, 1};
  return addressFromParts(b, 4, port);
}
// Read from the steady clock, so it has no relation to the date and serves only for measuring
// spans such as the deadline in runUntil.
uint64_t wallMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}
}  // namespace

Bytes testSignature() { return Bytes{'T', 'C', 0x04, 0x07}; }

RecordingListener::~RecordingListener() {
  for (ReceiveFlow* f : incoming) RefObject::release(f);
}

// A flow is recorded and retained even when acceptFlows is false, so a test can still reach it.
// Context numbers are used up only by accepted flows.
void RecordingListener::onIncomingFlow(Flow* flow) {
  auto* r = static_cast<ReceiveFlow*>(flow);
  if (acceptFlows) r->accept(capacity, nextContext++, mode);
  incoming.push_back(static_cast<ReceiveFlow*>(RefObject::retain(r)));
}

void RecordingListener::onFlowMessage(Flow* flow, uint64_t context, const uint8_t* data, size_t length,
                                      uint64_t first, uint32_t fragments) {
  bytes += length;
  // The callback runs before the message is appended, so inside it messages does not yet hold this
  // one, while bytes already counts it.
  if (onMessage) onMessage(flow, data, length);
  messages.push_back({flow, context, keepData ? Bytes(data, data + length) : Bytes(), first, fragments});
}

void RecordingListener::onReceiveFlowClosed(Flow*, uint64_t context, int reason) {
  receiveClosed.emplace_back(context, reason);
}

int RecordingListener::onFlowWritable(Flow*, uint64_t) {
  ++writableNotices;
  // With writableAgain at 2, the first two notices answer 1 and the third answers 0; all three are
  // counted.
  if (writableAgain > 0) {
    --writableAgain;
    return 1;
  }
  return 0;
}

void RecordingListener::onSendFlowClosed(Flow*, uint64_t context, int reason) { sendClosed.emplace_back(context, reason); }

FlowEnd::FlowEnd(const char* name, uint16_t port, bool virtualClock)
    : host(virtualClock), crypto(name), address(loopAddr(port)) {
  // The kept outbox is where step finds the datagrams; a real socket needs no such store.
  if (virtualClock) host.keepOutbox = true;
  else host.openSocket();
  CreateFailure why;
  instance = RtmfpInstance::create(&host, &listener, &crypto, &engine, &why);
  engine.attach(instance.get());
  iface = instance->addInterface(1);
  host.attach(instance.get(), iface);
  // UdpFlowPair passes port 0, so the usable address is known only from the opened socket.
  if (!virtualClock) address = host.address();
}

FlowEnd::~FlowEnd() {
  // Flows the listener holds go before the instance they point at.
  for (ReceiveFlow* f : listener.incoming) RefObject::release(f);
  // Emptied because the listener's own destructor releases whatever is still listed, which would
  // give each reference up twice.
  listener.incoming.clear();
  instance.reset();
}

VirtualFlowPair::VirtualFlowPair() { bAddressForA = b.address; }

// Goes past the filter, so the relay can call it from within the filter without looping. The
// source address given is that of the sending end.
void VirtualFlowPair::deliver(int from, const Bytes& bytes) {
  ++carried[from];
  if (from == 0) b.instance->onDatagram(bytes.data(), bytes.size(), a.address, b.iface);
  else a.instance->onDatagram(bytes.data(), bytes.size(), b.address, a.iface);
}

VirtualRelay::VirtualRelay(VirtualFlowPair& pair, const RelaySettings& s)
    : settings(s), pair_(pair), random_(s.seed) {
  // Both lambdas hold this relay's address, so it has to stay alive and in place for as long as
  // the pair is stepped.
  pair.filter = [this](int from, Bytes& bytes) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    // A negative dropFarToNear means that the direction from b to a uses the common drop rate as
    // well.
    const double drop = from == 1 && settings.dropFarToNear >= 0 ? settings.dropFarToNear : settings.drop;
    if (settings.silent || chance(random_) < drop) {
      ++dropped;
      flush(from, false);
      return false;
    }
    if (!bytes.empty() && chance(random_) < settings.corrupt) {
      // The mask is 1 to 255 and never 0, so the chosen byte really changes.
      bytes[random_() % bytes.size()] ^= uint8_t(1 + random_() % 255);
      ++corrupted;
    }
    const int copies = chance(random_) < settings.duplicate ? 2 : 1;
    duplicated += copies - 1;
    for (int c = 0; c < copies; ++c) {
      auto& held = held_[from];
      const size_t back = settings.reorderWindow > 0 ? random_() % size_t(settings.reorderWindow + 1) : 0;
      // Each copy draws its own place, at most reorderWindow from the end. With a window of 2 and
      // A, B held, a draw of 2 puts C in front of A, and the flush below then sends C first.
      held.insert(held.end() - long(std::min(held.size(), back)), bytes);
    }
    flush(from, false);
    return false;  // delivered from the hold
  };
  pair.onQuiet = [this] {
    // Without this the last datagrams of a burst would wait in the hold for later traffic to push
    // them out.
    flush(0, true);
    flush(1, true);
  };
}

void VirtualRelay::flush(int side, bool all) {
  auto& held = held_[side];
  const size_t keep = all ? 0 : size_t(settings.reorderWindow);
  while (held.size() > keep) {
    Bytes bytes = std::move(held.front());
    held.pop_front();
    pair_.deliver(side, bytes);
  }
}

void VirtualFlowPair::step() {
  // Answers produced in one round are carried in the next, with the virtual time standing still.
  // The bound of 64 ends a step even if the two ends keep answering each other.
  for (int round = 0; round < 64; ++round) {
    a.host.pump();
    b.host.pump();
    auto outA = std::move(a.host.outbox);
    auto outB = std::move(b.host.outbox);
    // A moved-from container has no guaranteed content, so it is emptied explicitly before new
    // datagrams collect in it.
    a.host.outbox.clear();
    b.host.outbox.clear();
    for (auto& d : outA) {
      Bytes bytes(d.first.begin(), d.first.end());
      if (!filter(0, bytes)) continue;
      ++carried[0];
      b.instance->onDatagram(bytes.data(), bytes.size(), a.address, b.iface);
    }
    for (auto& d : outB) {
      Bytes bytes(d.first.begin(), d.first.end());
      if (!filter(1, bytes)) continue;
      ++carried[1];
      a.instance->onDatagram(bytes.data(), bytes.size(), b.address, a.iface);
    }
    if (outA.empty() && outB.empty()) break;
  }
  if (onQuiet) onQuiet();
}

void VirtualFlowPair::run(uint64_t ms, uint64_t tick) {
  // Whole ticks only: 25 ms with a tick of 10 advances the clocks by 30. The tick must not be 0.
  for (uint64_t t = 0; t < ms; t += tick) {
    a.host.advance(tick);
    b.host.advance(tick);
    step();
  }
}

bool VirtualFlowPair::runUntil(const std::function<bool()>& done, uint64_t limit, uint64_t tick) {
  // Carries what is already queued before any time passes. The predicate is asked again at the
  // end, so it must bear repeated calls.
  step();
  for (uint64_t t = 0; t < limit && !done(); t += tick) {
    a.host.advance(tick);
    b.host.advance(tick);
    step();
  }
  return done();
}

SendFlow* VirtualFlowPair::openFlow(uint32_t sendBufferLimit, int priority) {
  SendFlow* flow = a.engine.openFlow(b.peerId(), {b.address}, testSignature(), sendBufferLimit, priority, 7);
  // The flow is returned even if it is still unbound after 5000 virtual ms; a caller that depends
  // on the binding checks isBound.
  if (flow) runUntil([flow] { return flow->isBound(); }, 5000);
  return flow;
}

std::shared_ptr<Session> VirtualFlowPair::sessionOf(FlowEnd& end) {
  FlowEnd& other = &end == &a ? b : a;
  return end.instance->findSessionForPeer(other.peerId());
}

UdpFlowPair::UdpFlowPair(const RelaySettings* settings) {
  bAddressForA = b.host.address();
  if (settings) {
    relay = std::make_unique<LossyRelay>(*settings);
    // A relay that cannot open leaves ok false, which callers have to check before they run the
    // pair.
    if (!relay->open(b.host.address())) return;
    bAddressForA = relay->nearAddress();
  }
  ok = a.host.port() != 0 && b.host.port() != 0;
}

// The relay is pumped after each end, so a datagram from a can reach b and the answer can start
// back within one call. The |= operator, unlike ||, pumps every part even when something has
// already moved.
bool UdpFlowPair::pump() {
  bool any = a.host.pump();
  if (relay) any |= relay->pump();
  any |= b.host.pump();
  if (relay) any |= relay->pump();
  return any;
}

bool UdpFlowPair::runUntil(const std::function<bool()>& done, uint64_t limitMs) {
  const uint64_t end = wallMs() + limitMs;
  while (!done() && wallMs() < end) {
    if (!pump()) {
      // Nothing moved: wait a little for the sockets instead of spinning.
      struct timespec ts {0, 200000};
      nanosleep(&ts, nullptr);
    }
  }
  return done();
}

}  // namespace tq::rtmfp
