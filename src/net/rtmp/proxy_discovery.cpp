#include "net/rtmp/proxy_discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <cstring>

#include "net/rtmp/rtmp_connection.h"
#include "platform/net/socket_address.h"

namespace tq::rtmp {

namespace {

constexpr int kV4ThreadTag = 103;
constexpr int kV6ThreadTag = 104;
constexpr size_t kHeaderSize = 236;
constexpr uint8_t kCookie[4] = {0x63, 0x82, 0x53, 0x63};
constexpr const char kVendor[] = "Kelvo Glint Proxy Auto-Discovery";
constexpr const char kOlderVendor[] = "Tessaramic Glint Proxy Auto-Discovery";
constexpr int kSliceMs = 20;

// The arithmetic right shift of a 32-bit two's-complement value, written
// out: the sign bit fills the vacated bits.
uint32_t shiftRightArithmetic(uint32_t v, unsigned n) {
  const uint32_t shifted = v >> n;
  return (v & 0x80000000u) ? shifted | ~(0xFFFFFFFFu >> n) : shifted;
}

// A decimal number of an answer, saturated to 32 bits; false without a
// digit.
bool decimal(const std::string& text, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    if (v < (int64_t(1) << 40)) v = v * 10 + (text[i] - '0');
  }
  *out = negative ? -v : v;
  return true;
}

int32_t saturate(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

// "proxyinfo": a host up to ':', '/' or the end ("[...]" may hold ':'),
// then the port after ':'. False when the port is no port at all.
bool parseProxyInfo(const std::string& value, ProxyRecord* r) {
  size_t hostEnd;
  size_t after;
  if (!value.empty() && value[0] == '[') {
    const size_t close = value.find(']');
    if (close == std::string::npos) return false;
    r->host = value.substr(1, close - 1);
    after = close + 1;
    hostEnd = after;
  } else {
    hostEnd = value.find_first_of(":/");
    if (hostEnd == std::string::npos) hostEnd = value.size();
    r->host = value.substr(0, hostEnd);
    after = hostEnd;
  }
  r->port = -1;
  if (after < value.size() && value[after] == ':') {
    size_t end = value.find('/', after + 1);
    if (end == std::string::npos) end = value.size();
    int64_t port = 0;
    if (decimal(value.substr(after + 1, end - after - 1), &port)) {
      // A number that is no TCP port would connect somewhere else once cut
      // to 16 bits: the answer is refused.
      if (port < 0 || port > 65535) return false;
      r->port = int32_t(port);
    }
  }
  return true;
}

}  // namespace

uint32_t hashNoise(uint32_t x) {
  const uint32_t a = (x ^ (x << 13)) - shiftRightArithmetic(x, 21);
  const uint32_t b = ((a * a * 15731u + 789221u) * a + 1376312589u) & 0x7FFFFFFFu;
  const uint32_t c = b + a;
  return (c ^ (c << 13)) - shiftRightArithmetic(c, 21);
}

std::vector<uint8_t> discoveryRequest(uint32_t clockMs, int32_t zone, const std::string& uri) {
  std::vector<uint8_t> m(kHeaderSize, 0);
  m[0] = 1;
  const uint32_t xid = hashNoise(clockMs);
  std::memcpy(m.data() + 4, &xid, 4);  // the machine's byte order
  m.insert(m.end(), kCookie, kCookie + 4);
  std::string text = "tag=gpadreq;timestamp=" + std::to_string(int32_t(clockMs)) + ";zone=" + std::to_string(zone) +
                     ";uri=" + uri;
  if (text.size() > 255) text.resize(255);
  auto option = [&](uint8_t code, const void* data, size_t length) {
    m.push_back(code);
    m.push_back(uint8_t(length));
    const auto* p = static_cast<const uint8_t*>(data);
    m.insert(m.end(), p, p + length);
  };
  option(43, text.data(), text.size());
  const uint8_t type = 8;
  option(53, &type, 1);
  const uint8_t asked = 43;
  option(55, &asked, 1);
  option(60, kVendor, sizeof kVendor - 1);
  m.push_back(255);
  return m;
}

bool parseDiscoveryAnswer(const uint8_t* bytes, size_t length, ProxyRecord* out) {
  if (!bytes || length < kHeaderSize + 4 || std::memcmp(bytes + kHeaderSize, kCookie, 4) != 0) return false;
  // The first option of each code counts; every option must be well formed.
  const uint8_t* found[256] = {};
  uint8_t foundLength[256] = {};
  size_t at = kHeaderSize + 4;
  while (at < length) {
    const uint8_t code = bytes[at++];
    if (code == 0) continue;
    if (code == 255) break;
    if (at >= length) return false;
    const uint8_t n = bytes[at++];
    if (n == 0 || n > length - at) return false;
    if (!found[code]) {
      found[code] = bytes + at;
      foundLength[code] = n;
    }
    at += n;
  }
  if (bytes[0] != 2 || !found[60]) return false;
  const std::string vendor(reinterpret_cast<const char*>(found[60]), foundLength[60]);
  if (std::string(kVendor).rfind(vendor, 0) != 0 && std::string(kOlderVendor).rfind(vendor, 0) != 0) return false;
  if (!found[53] || foundLength[53] != 1 || found[53][0] != 5) return false;
  if (!found[43]) return false;
  const std::string text(reinterpret_cast<const char*>(found[43]), foundLength[43]);
  const size_t first = text.find(';');
  if (first == std::string::npos || text.compare(0, first, "tag=gpadresp") != 0) return false;
  ProxyRecord r;
  bool hasInfo = false;
  size_t item = first + 1;
  while (item <= text.size()) {
    size_t end = text.find(';', item);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(item, end - item);
    item = end + 1;
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    const std::string key = piece.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
    int64_t number = 0;
    if (key == "proxyinfo") {
      if (!parseProxyInfo(value, &r)) return false;
      hasInfo = true;
    } else if (key == "timestamp" || key == "wait" || key == "affinity") {
      const int32_t v = decimal(value, &number) ? saturate(number) : 0;
      (key == "timestamp" ? r.timestamp : key == "wait" ? r.wait : r.affinity) = v;
    } else {
      r.extras.emplace_back(key, value);
    }
  }
  if (!hasInfo || r.host.empty() || r.port == 0) return false;
  *out = std::move(r);
  return true;
}

ProxyDiscovery::ProxyDiscovery() : thread4_(kV4ThreadTag), thread6_(kV6ThreadTag), event_(this) {}

ProxyDiscovery::~ProxyDiscovery() {
  stop();
  event_.signal();
}

uint32_t ProxyDiscovery::now() const { return clock ? clock() : connectionTimeMs(); }

void ProxyDiscovery::stop() {
  stopping_.store(true);
  // Each receive slice notices the flag; the sockets close after.
  while (thread4_.isRunning() || thread6_.isRunning()) TSafeThread::sleep(10);
  v4_.close();
  v6_.close();
}

void ProxyDiscovery::discover(int port, const std::string& uri, int32_t zone, int32_t waitMs) {
  const std::vector<uint8_t> request = discoveryRequest(now(), zone, uri);
  stopping_.store(false);
  bool any = false;
  if (v4_.sendBroadcast(request.data(), request.size(), broadcastAddress, port, AF_INET) == long(request.size()) &&
      thread4_.start(
          [](void* self) {
            auto* d = static_cast<ProxyDiscovery*>(self);
            d->receiveLoop(d->v4_);
          },
          this, 2, "GPAD", nullptr))
    any = true;
  bool sent6 = false;
  if (multicastAddress == "ff02::1") {
    sent6 = v6_.sendBroadcast(request.data(), request.size(), multicastAddress, port, AF_INET6) ==
            long(request.size());
  } else {
    in6_addr raw{};
    if (inet_pton(AF_INET6, multicastAddress.c_str(), &raw) == 1 && v6_.open(AF_INET6)) {
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(uint16_t(port));
      to.sin6_addr = raw;
      SocketAddress address;
      address.setRaw(&to, sizeof to);
      sent6 = v6_.sendTo(request.data(), request.size(), address) == long(request.size());
    }
  }
  if (sent6 && thread6_.start(
                   [](void* self) {
                     auto* d = static_cast<ProxyDiscovery*>(self);
                     d->receiveLoop(d->v6_);
                   },
                   this, 2, "GPAD", nullptr))
    any = true;
  if (waitMs > 0 && any) event_.wait(uint32_t(waitMs));
  stop();
}

void ProxyDiscovery::receiveLoop(PlatformDatagramSocket& socket) {
  uint8_t datagram[kMaxDatagram];
  while (!stopping_.load()) {
    pollfd p{socket.descriptor(), POLLIN, 0};
    const int r = ::poll(&p, 1, kSliceMs);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    SocketAddress sender;
    const long n = socket.receiveFrom(datagram, sizeof datagram, sender);
    if (n < 0) continue;
    seen_.fetch_add(1);
    const uint8_t zero = 0;
    socket.sendTo(&zero, 1, sender);
    ProxyRecord record;
    if (!parseDiscoveryAnswer(datagram, size_t(n), &record)) continue;
    MutexLocker hold(lock_);
    if (records_.size() < kMaxRecords) records_.push_back(std::move(record));
  }
}

size_t ProxyDiscovery::recordCount() {
  MutexLocker hold(lock_);
  return records_.size();
}

bool ProxyDiscovery::best(ProxyRecord* out) {
  MutexLocker hold(lock_);
  if (records_.empty()) return false;
  size_t pick = 0;
  for (size_t i = 1; i < records_.size(); ++i) {
    if (records_[i].affinity < records_[pick].affinity)
      pick = i;
    else if (records_[i].affinity == records_[pick].affinity && (hashNoise(now()) & 1))
      pick = i;
  }
  *out = records_[pick].copy();
  return true;
}

}  // namespace tq::rtmp
