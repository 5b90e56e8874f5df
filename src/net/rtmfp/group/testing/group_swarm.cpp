/*
 * Builds members that each own a host, an RTMFP instance, a flow engine and an overlay manager,
 * and plays the network between them. In virtual time run() advances the clocks and calls step(),
 * which empties the outboxes, finds each receiver by address, applies loss and reordering and
 * hands the datagram to the receiver's instance. Over UDP the sockets carry the datagrams and
 * runUntil() pumps the hosts in wall time. One seeded generator decides loss, reordering and the
 * introductions in joinAll(), so an extra call shifts later outcomes.
 * membersHoldingRingNeighbours() reads the groups that joinAll() creates.
 */
#include "net/rtmfp/group/testing/group_swarm.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "net/rtmfp/group/group_neighbor.h"
#include "net/rtmfp/support/random_source.h"

namespace tq::rtmfp {

namespace {
tq::SocketAddress loopAddr(uint16_t port) {
  const uint8_t b[4] = {127, 0, 0, 1};
  return addressFromParts(b, 4, port);
}
}  // namespace

// A nonzero port keeps datagrams in the outbox for step() to carry. With port 0 a socket is opened
// and its real address replaces the provisional one, which the swarm's address map needs. The
// engine is attached after create() because the instance does not exist before.
SwarmMember::SwarmMember(const std::string& name, uint16_t port, uint64_t seed)
    : host(port != 0), crypto(name), address(loopAddr(port)) {
  if (port != 0) host.keepOutbox = true;
  else if (host.openSocket()) address = host.address();
  CreateFailure why;
  instance = RtmfpInstance::create(&host, &flowListener, &crypto, &engine, &why);
  engine.attach(instance.get());
  iface = instance->addInterface(1);
  host.attach(instance.get(), iface);
  FallbackRandom source(seed);
  manager = new GroupOverlayManager(*instance, engine, &source);
  manager->start();
}

// The manager lets go of the instance before that is destroyed, and its reference is given back
// last.
SwarmMember::~SwarmMember() {
  manager->detach();
  instance.reset();
  RefObject::release(manager);
}

// Ports count up from 20000 so that each address maps to one member. The random seeds differ too:
// seed 11 gives member 0 the value 11 * 7919 + 1 = 87110.
GroupSwarm::GroupSwarm(size_t count, uint32_t seed, const RelaySettings& relay)
    : settings_(relay), random_(seed), held_(count) {
  for (size_t i = 0; i < count; ++i) {
    members_.push_back(std::make_unique<SwarmMember>("member-" + std::to_string(seed) + "-" + std::to_string(i),
                                                     uint16_t(20000 + i), uint64_t(seed) * 7919 + i + 1));
    byAddress_[addressKey(members_.back()->address)] = i;
  }
}

GroupSwarm::GroupSwarm(size_t count, uint32_t seed, bool udp) : udp_(udp), random_(seed), held_(count) {
  for (size_t i = 0; i < count; ++i) {
    members_.push_back(std::make_unique<SwarmMember>("udp-member-" + std::to_string(seed) + "-" + std::to_string(i), 0,
                                                     uint64_t(seed) * 7919 + i + 1));
    byAddress_[addressKey(members_.back()->address)] = i;
  }
}

// The constructor is private, so std::make_unique could not call it.
std::unique_ptr<GroupSwarm> GroupSwarm::overUdp(size_t members, uint32_t seed) {
  return std::unique_ptr<GroupSwarm>(new GroupSwarm(members, seed, true));
}

// In virtual time the limit is rounded up to whole 20 ms steps. The condition is evaluated once
// more for the result, so one with side effects must stand an extra call.
bool GroupSwarm::runUntil(const std::function<bool()>& done, uint64_t limitMs) {
  if (!udp_) {
    for (uint64_t t = 0; t < limitMs && !done(); t += 20) run(20);
    return done();
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done() && std::chrono::steady_clock::now() < end) {
    bool any = false;
    for (auto& m : members_)
      if (!m->gone) any |= m->host.pump();
    if (!any) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return done();
}

GroupSwarm::~GroupSwarm() = default;

// All groups exist before the first introduction. Member i is told of one in 0 to i - 1, so the
// introductions form a single tree rooted at member 0.
void GroupSwarm::joinAll(const Bytes& groupId, const Bytes& key) {
  for (size_t i = 0; i < members_.size(); ++i) {
    SwarmMember& m = *members_[i];
    m.group = m.manager->createGroup(groupId, key, &m.listener, i);
  }
  for (size_t i = 1; i < members_.size(); ++i) {
    SwarmMember& other = *members_[random_() % i];
    members_[i]->group->addPeer(other.peerId(), {PeerAddress{other.address, 1}}, 0);
  }
}

// Unsent and undelivered datagrams of this member are discarded, but those it sent that already
// wait at another member still arrive.
void GroupSwarm::leave(size_t i) {
  SwarmMember& m = *members_[i];
  m.gone = true;
  m.host.outbox.clear();
  held_[i].clear();
}

void GroupSwarm::step() {
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  for (int round = 0; round < 64; ++round) {
    bool any = false;
    for (size_t i = 0; i < members_.size(); ++i) {
      SwarmMember& m = *members_[i];
      if (m.gone) continue;
      m.host.pump();
      auto out = std::move(m.host.outbox);
      m.host.outbox.clear();
      for (auto& [bytes, to] : out) {
        auto it = byAddress_.find(addressKey(to));
        // Datagrams to unknown or departed members or over a cut link vanish without counting as
        // dropped or as activity.
        if (it == byAddress_.end() || members_[it->second]->gone || cut_.count({i, it->second})) continue;
        any = true;
        if (settings_.silent || chance(random_) < settings_.drop) {
          ++dropped;
          continue;
        }
        auto& held = held_[it->second];
        // The datagram is placed up to reorderWindow positions ahead of the end: with 5 held and
        // back = 2 it lands at index 3, before the last two.
        const size_t back = settings_.reorderWindow > 0 ? random_() % size_t(settings_.reorderWindow + 1) : 0;
        held.insert(held.end() - long(std::min(held.size(), back)), {i, Bytes(bytes.begin(), bytes.end())});
      }
    }
    // Deliver what the reorder window lets go this round; the rest stays
    // held until the next round or the end of the step.
    const size_t keep = round + 1 < 64 && any ? size_t(settings_.reorderWindow) : 0;
    for (size_t d = 0; d < members_.size(); ++d) {
      auto& held = held_[d];
      // With keep at 0, in a quiet or the 64th round, the queue is emptied.
      while (held.size() > keep) {
        auto [from, bytes] = std::move(held.front());
        held.pop_front();
        if (members_[d]->gone) continue;
        ++carried;
        members_[d]->instance->onDatagram(bytes.data(), bytes.size(), members_[from]->address, members_[d]->iface);
      }
    }
    if (!any) {
      bool waiting = false;
      for (auto& h : held_) waiting |= !h.empty();
      if (!waiting) break;
    }
  }
}

// The clock moves before datagrams are carried, for departed members too. The time is rounded up
// to whole ticks, and tick must not be 0 or the loop would not end.
void GroupSwarm::run(uint64_t ms, uint64_t tick) {
  for (uint64_t t = 0; t < ms; t += tick) {
    for (auto& m : members_) m->host.advance(tick);
    step();
  }
}

std::vector<size_t> GroupSwarm::ringOrder() const {
  std::vector<size_t> order;
  for (size_t i = 0; i < members_.size(); ++i)
    if (!members_[i]->gone) order.push_back(i);
  std::sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    return RingAddress::isLess(members_[a]->manager->getOwnAddress(), members_[b]->manager->getOwnAddress());
  });
  return order;
}

size_t GroupSwarm::membersHoldingRingNeighbours() const {
  const std::vector<size_t> order = ringOrder();
  const size_t n = order.size();
  size_t holding = 0;
  auto holds = [this](size_t at, size_t other) {
    const Bytes id = members_[other]->crypto.peerIdOf(members_[other]->crypto.ownCertificate());
    const auto& table = members_[at]->group->neighbours();
    auto it = table.find(id);
    return it != table.end() && it->second->isReady();
  };
  for (size_t k = 0; k < n; ++k) {
    // Adding n before subtracting keeps the unsigned index from wrapping below zero: with n = 4
    // and k = 0, next is 1 and previous is 3.
    const size_t me = order[k], next = order[(k + 1) % n], previous = order[(k + n - 1) % n];
    if (holds(me, next) && holds(me, previous)) ++holding;
  }
  return holding;
}

}  // namespace tq::rtmfp
