// A debugger peer for the tests, written from the message table alone (it
// shares no code with the player's writer and reader): little-endian
// length and type words, then the payload.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tq::debugtest {

struct PeerMessage {
  uint32_t type = 0;
  std::vector<uint8_t> payload;
  uint32_t word(size_t at) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | (at + size_t(i) < payload.size() ? payload[at + size_t(i)] : 0);
    return v;
  }
  // The zero-ended texts of the payload from `at` on.
  std::vector<std::string> texts(size_t at = 0) const {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = at; i < payload.size(); ++i) {
      if (payload[i] == 0) {
        out.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(char(payload[i]));
      }
    }
    return out;
  }
};

class PayloadBuilder {
 public:
  PayloadBuilder& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  PayloadBuilder& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  PayloadBuilder& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  PayloadBuilder& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
  PayloadBuilder& text(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return u8(0);
  }
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> frame(uint32_t type, const std::vector<uint8_t>& payload = {}) {
  PayloadBuilder b;
  b.u32(uint32_t(payload.size())).u32(type);
  b.bytes.insert(b.bytes.end(), payload.begin(), payload.end());
  return b.bytes;
}

// One end of a TCP connection: reads whole messages, writes raw bytes.
class Peer {
 public:
  explicit Peer(int fd = -1) : fd_(fd) {}
  ~Peer() { closeNow(); }
  void adopt(int fd) { fd_ = fd; }
  int fd() const { return fd_; }
  void closeNow() {
    if (fd_ != -1) ::close(fd_);
    fd_ = -1;
  }
  bool write(const std::vector<uint8_t>& bytes) {
    return fd_ != -1 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  bool send(uint32_t type, const PayloadBuilder& payload = {}) { return write(frame(type, payload.bytes)); }
  // The next message, or none when the connection ends or 10 s pass
  // without one (a failure, never a timing condition of the test). `pump`
  // runs between waits of at most a millisecond (the player's frames).
  std::optional<PeerMessage> next(const std::function<void()>& pump = {}) {
    for (;;) {
      if (buffer_.size() >= 8) {
        PeerMessage probe;
        probe.payload.assign(buffer_.begin(), buffer_.begin() + 8);
        const uint32_t length = probe.word(0);
        if (buffer_.size() >= size_t(length) + 8) {
          PeerMessage m;
          m.type = probe.word(4);
          m.payload.assign(buffer_.begin() + 8, buffer_.begin() + 8 + length);
          buffer_.erase(buffer_.begin(), buffer_.begin() + 8 + length);
          return m;
        }
      }
      if (fd_ == -1) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      int ready = 0;
      for (int waited = 0; waited < 10000 && ready == 0; ++waited) {
        if (pump) pump();
        ready = ::poll(&p, 1, 1);
      }
      if (ready != 1) return std::nullopt;
      uint8_t chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }
  // Skips messages until one of the type arrives.
  std::optional<PeerMessage> until(uint32_t type, const std::function<void()>& pump = {}) {
    while (auto m = next(pump))
      if (m->type == type) return m;
    return std::nullopt;
  }

 private:
  int fd_;
  std::vector<uint8_t> buffer_;
};

// A listening IPv4 loopback socket on a free port.
class PeerServer {
 public:
  PeerServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~PeerServer() { ::close(fd_); }
  int port() const { return port_; }
  int accept() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return -1;
    return ::accept(fd_, nullptr, nullptr);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Connects to the IPv4 loopback port; -1 when refused.
inline int connectToLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tq::debugtest
