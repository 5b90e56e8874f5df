// Hostile datagrams through the proxy discovery's answer parser, as the
// receive threads hand them on (at most 1,024 bytes each).
//
// Rules: a kept record has a host and a port of -1 or 1..65535; the
// parser reads nothing past the datagram (ASan watches the copy, which
// ends exactly at its length).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "net/rtmp/proxy_discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tq::fuzz::check;
  const size_t n = size < 1024 ? size : 1024;
  // A copy of exactly the datagram's length, so a read past it is seen.
  std::vector<uint8_t> datagram(data, data + n);
  tq::rtmp::ProxyRecord record;
  if (tq::rtmp::parseDiscoveryAnswer(datagram.data(), datagram.size(), &record)) {
    check(!record.host.empty());
    check(record.port == -1 || (record.port > 0 && record.port <= 65535));
  }
  return 0;
}
