// Remote calls over HTTP through the player's URL loading: each request is
// a POST with the content type "application/x-amf", its answer kept up to
// kMaxRemotingAnswerBytes (a longer one fails the request).
#pragma once

#include "net/netconnection/remoting_call.h"

namespace tq {
class CorePlayer;
}

namespace tq::netconnection {

class PlayerRemotingPoster final : public RemotingPoster {
 public:
  explicit PlayerRemotingPoster(CorePlayer* player) : player_(player) {}
  bool post(const std::string& url, std::vector<uint8_t> body, double idleTimeoutMs,
            std::function<void(const RemotingReply&)> done) override;

 private:
  CorePlayer* player_;
};

}  // namespace tq::netconnection
