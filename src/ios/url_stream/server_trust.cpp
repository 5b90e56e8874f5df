#include "ios/url_stream/server_trust.h"

namespace tq {

std::string ServerTrustInfo::key(const std::string& host) {
  std::string k = host;
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return k;
}

void ServerTrustInfo::accept(const std::string& host, const Digest& leafDigest) {
  std::lock_guard<std::mutex> hold(lock_);
  accepted_[key(host)] = leafDigest;
}

bool ServerTrustInfo::isAccepted(const std::string& host, const Digest& leafDigest) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = accepted_.find(key(host));
  if (found == accepted_.end()) return false;
  if (found->second == leafDigest) return true;
  accepted_.erase(found);
  return false;
}

size_t ServerTrustInfo::size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return accepted_.size();
}

}  // namespace tq
