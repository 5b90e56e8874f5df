/*
 * Loads a policy file and hands the outcome to the manager, and writes policy messages to the
 * player's log. A fetch makes a collector-allocated consumer and starts a load with it; the
 * consumer gathers bytes in write() and reports once from finish(). The manager has to be set
 * before a fetch, since the consumer copies the pointer when it is made and stays silent on null.
 */
#include "player/core/player/policy_fetch.h"

#include <algorithm>

#include "netbase/loader/load_checks.h"
#include "netbase/policy/policy_log.h"
#include "netbase/policy/url_policy_response.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/url_loading.h"

namespace tq {

namespace {

// Keeps the body (at most one byte past the policy file limit: the
// response rules refuse a larger one without reading it) and reports the
// whole response when the load ends.
class PolicyResponseConsumer final : public LoadConsumer {
 public:
  PolicyResponseConsumer(PolicyFileManager* manager, const std::string& url) : manager_(manager), url_(url) {}
  void write(const uint8_t* bytes, size_t length) override {
    bytesLoaded += int64_t(length);
    // The inner min stops the unsigned subtraction from wrapping: with the limit already stored,
    // room is 1, and after that 0. bytesLoaded still counts every byte.
    const size_t room = kMaxPolicyFileBytes + 1 - std::min(data_.size(), kMaxPolicyFileBytes + 1);
    data_.append(reinterpret_cast<const char*>(bytes), std::min(room, length));
  }
  void finish(bool success) override {
    PolicyFileManager* m = manager_;
    // Cleared before the callback, so a repeated finish() reports nothing.
    manager_ = nullptr;
    if (!m) return;
    const char* final = url.url.text();
    m->onUrlPolicyResponse(url_, final && *final ? final : url_, success, data_.data(), data_.size(),
                           responseHeaders.text() ? &responseHeaders : nullptr);
  }

 private:
  PolicyFileManager* manager_;
  std::string url_;
  std::string data_;
};

}  // namespace

void PlayerPolicyFetcher::fetchPolicyFile(const std::string& url) {
  auto* consumer = new (collector_) PolicyResponseConsumer(manager_, url);
  LoaderUrlRequestHandler::ConsumerLoad o;
  o.playerOwn = true;
  o.holderKind = 2;
  o.flags = kRequestPolicyFile;
  loading_->startConsumerLoad(ParsedUrl(url.c_str(), nullptr, false), consumer, o);
}

// The arguments are left out of the line, and without globals the message is dropped.
void PlayerPolicyLog::message(int32_t level, int32_t number, const std::vector<std::string>&) {
  if (CoreGlobals* globals = player_->globals()) globals->writePolicyLogLine(policyLogLine(level, number));
}

}  // namespace tq
