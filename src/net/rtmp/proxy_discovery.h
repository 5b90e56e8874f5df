// Media proxy auto-discovery: before its transports, a connection may ask
// the local network for a proxy. One request in the shape of a DHCP
// message (BOOTP header, magic cookie, options) goes out as an IPv4
// broadcast and an IPv6 all-nodes multicast; the answers that arrive
// within the wait are parsed into records, and the best one is picked
// (smallest affinity, ties broken by a clock hash).
//
// Threads: `discover` and `best` run on the connect thread; one receive
// thread per socket on which the request went out. The receive threads
// poll their socket in short slices and end when the discovery stops
// them; the sockets are closed only once both have ended, so no thread
// ever reads a descriptor that was closed (and perhaps reused) under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/sockets.h"
#include "platform/sync/critical_section.h"
#include "platform/threads/safe_thread.h"

namespace tq::rtmp {

// One proxy's answer.
struct ProxyRecord {
  std::string host;
  int32_t port = -1;  // -1: the answer named none
  int32_t timestamp = 0;
  int32_t wait = 0;
  int32_t affinity = 0;
  std::vector<std::pair<std::string, std::string>> extras;  // every other key, in order
  ProxyRecord copy() const { return *this; }
};

// The clock hash of the request's transaction id and of the tie break:
// 32-bit wrapping arithmetic with arithmetic right shifts, computed on
// unsigned values so nothing is undefined.
uint32_t hashNoise(uint32_t x);

// The request datagram for zone, uri and the clock (ms).
std::vector<uint8_t> discoveryRequest(uint32_t clockMs, int32_t zone, const std::string& uri);

// A datagram as an answer: the record when every test passes (a record
// without a host or with port 0 is no answer).
bool parseDiscoveryAnswer(const uint8_t* bytes, size_t length, ProxyRecord* out);

class ProxyDiscovery {
 public:
  static constexpr size_t kMaxRecords = 256;
  static constexpr size_t kMaxDatagram = 1024;

  // Where the request goes (tests aim these at loopback).
  std::string broadcastAddress = "255.255.255.255";
  std::string multicastAddress = "ff02::1";
  // The millisecond clock (the connection's); null: connectionTimeMs.
  std::function<uint32_t()> clock;

  ProxyDiscovery();
  ~ProxyDiscovery();
  ProxyDiscovery(const ProxyDiscovery&) = delete;
  ProxyDiscovery& operator=(const ProxyDiscovery&) = delete;

  // Sends the request to port, collects answers for waitMs, then stops
  // the receive threads. `cancelled` (any thread may set it, then call
  // wake) ends the wait early.
  void discover(int port, const std::string& uri, int32_t zone, int32_t waitMs);
  // Ends a wait in progress (a closing connection). Any thread.
  void wake() { event_.signal(); }
  // The best record, or false when none answered.
  bool best(ProxyRecord* out);
  size_t recordCount();
  // The datagrams the receive threads took (tests: bounded work).
  size_t datagramsSeen() const { return seen_.load(); }

 private:
  static void receiveMain(void* self);
  void receiveLoop(PlatformDatagramSocket& socket);
  void stop();
  uint32_t now() const;

  PlatformDatagramSocket v4_;
  PlatformDatagramSocket v6_;
  TSafeThread thread4_;
  TSafeThread thread6_;
  TEvent event_;
  TMutex lock_;  // guards records_
  std::vector<ProxyRecord> records_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> nextSocket_{0};
  std::atomic<size_t> seen_{0};
};

}  // namespace tq::rtmp
