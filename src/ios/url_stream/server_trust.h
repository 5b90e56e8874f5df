// The server certificates a user accepted in a trust dialog, by host, each
// kept as the SHA-256 digest of its leaf certificate. A headless player
// shows no dialog, so nothing is ever added there and every certificate
// that does not verify fails at once (the URL session's -1202). A host
// that later presents a leaf with another digest loses its entry: the
// acceptance was for that certificate, not for whatever the host shows.
//
// Not built yet: the dialog itself and reading the leaf from a failed
// handshake (the URL session stand-in reports only that it failed).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tq {

class ServerTrustInfo {
 public:
  using Digest = std::array<uint8_t, 32>;

  // Only for a certificate a user accepted.
  void accept(const std::string& host, const Digest& leafDigest);
  // True when the host's accepted leaf is this one; another digest drops
  // the host's entry and answers false. Host names compare ignoring case.
  bool isAccepted(const std::string& host, const Digest& leafDigest);
  size_t size() const;

 private:
  static std::string key(const std::string& host);
  mutable std::mutex lock_;
  std::map<std::string, Digest> accepted_;
};

}  // namespace tq
