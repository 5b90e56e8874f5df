// Remoting requests on the player's URL loading.
#include "net/netconnection/player_remoting_poster.h"

#include <memory>

#include "netbase/loader/load_checks.h"
#include "netbase/loader/url_loader.h"
#include "player/core/player/core_player.h"
#include "player/core/player/url_loading.h"

namespace tq::netconnection {

namespace remoting_loads {

// Whether the request is still being started: a load that ends inside
// that call never started (the poster says so instead of answering).
struct PostState {
  bool starting = true;
  bool endedWhileStarting = false;
  std::function<void(const RemotingReply&)> done;
};

class RemotingConsumer final : public LoadConsumer {
 public:
  explicit RemotingConsumer(std::shared_ptr<PostState> state) : state_(std::move(state)) {}
  void write(const uint8_t* bytes, size_t length) override {
    if (reply_.tooLong) return;
    if (reply_.bytes.size() + length > kMaxRemotingAnswerBytes) {
      reply_.tooLong = true;
      reply_.bytes.clear();
      reply_.bytes.shrink_to_fit();
      return;
    }
    reply_.bytes.append(reinterpret_cast<const char*>(bytes), length);
  }
  void finish(bool) override {
    finished = true;
    std::shared_ptr<PostState> state = std::move(state_);
    if (!state) return;
    if (state->starting) {
      state->endedWhileStarting = true;
      return;
    }
    reply_.transferred = transferEnded;
    reply_.status = status;
    auto done = std::move(state->done);
    if (done) done(reply_);
    reply_ = RemotingReply();
  }

 private:
  std::shared_ptr<PostState> state_;
  RemotingReply reply_;
};

}  // namespace remoting_loads

bool PlayerRemotingPoster::post(const std::string& url, std::vector<uint8_t> body, double idleTimeoutMs,
                                std::function<void(const RemotingReply&)> done) {
  LoaderUrlRequestHandler* loading = player_ ? player_->urlLoading() : nullptr;
  if (!loading || body.empty()) return false;
  auto state = std::make_shared<remoting_loads::PostState>();
  state->done = std::move(done);
  auto* consumer = new (player_->collector()) remoting_loads::RemotingConsumer(state);
  LoaderUrlRequestHandler::ConsumerLoad o;
  o.body = reinterpret_cast<const char*>(body.data());
  o.bodyLength = int32_t(body.size());
  o.flags = kRequestRemoting;  // the stream sends it as "application/x-amf"
  o.holderKind = 2;
  o.method = "POST";
  o.idleTimeoutMs = idleTimeoutMs;
  // Movies from version 10 on hear an error status (and its answer).
  o.movieVersion = player_->getRootMovieVersion();
  ParsedUrl parsed(url.c_str(), nullptr, false);
  loading->startConsumerLoad(parsed, consumer, o);
  state->starting = false;
  if (state->endedWhileStarting) {
    state->done = nullptr;
    return false;
  }
  return true;
}

}  // namespace tq::netconnection
