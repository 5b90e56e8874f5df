// The player's network delegate: requests the platform layer makes on
// behalf of the player's content (outside the player's own URL loaders)
// pass the same network access rules as the content's own loads.
//
// The platform asks `request` (any thread) with a handle to answer through;
// the check runs on the player thread in the delegate's frame pass: the
// content's own server answers at once, another server's policy files
// decide (fetched through the platform as well: `fetchPolicyFile`, whose
// response comes back with `addResponse` and reaches the policy manager in
// a later pass, one a pass). Every handle is answered exactly once unless
// the platform forgets it first.
//
// A request is allowed unchecked only when the configuration turns the
// checks off ("HLSSecurityRestrictionDisable"); a delegate without a
// player or without content refuses, and a waiting policy response never
// lets a request skip its check.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gc/collector/gc_object.h"
#include "netbase/policy/policy_file_manager.h"
#include "player/core/player/frame_handler_list.h"

namespace tq {

class CorePlayer;
class SecurityContext;

// A platform request's answer.
class PlatformRequestHandle {
 public:
  virtual ~PlatformRequestHandle() = default;
  virtual void decide(bool allowed) = 0;
};

// What the platform's fetch of a policy file gave.
struct PlatformPolicyResponse {
  bool complete = true;
  bool loaded = false;
  bool deliverable = true;
  int32_t status = 0;
  std::string requestedUrl;
  std::string finalUrl;
  std::string data;
  std::optional<std::string> contentType;
};

// The platform's side of a policy-file fetch: one response for each URL,
// delivered through `deliver` from any thread.
class PlatformPolicyFetch {
 public:
  virtual ~PlatformPolicyFetch() = default;
  virtual void fetch(const std::string& url, std::function<void(PlatformPolicyResponse)> deliver) = 0;
};

// The fetch over the system's URL session (an HTTP GET, bounded in size
// and time, holding the virtual clock while it runs).
std::unique_ptr<PlatformPolicyFetch> makeUrlSessionPolicyFetch();

class PlatformNetworkDelegate final : public FrameHandler, public PolicyFileFetcher {
 public:
  // Made by the player on first use; registers its frame pass with the
  // player's list and becomes the fetcher of platform policy files.
  PlatformNetworkDelegate(CorePlayer* player, std::unique_ptr<PlatformPolicyFetch> fetch);
  ~PlatformNetworkDelegate() override;
  PlatformNetworkDelegate(const PlatformNetworkDelegate&) = delete;
  PlatformNetworkDelegate& operator=(const PlatformNetworkDelegate&) = delete;

  // The platform's policy-file fetch (player thread, before requests).
  void setFetch(std::unique_ptr<PlatformPolicyFetch> fetch) { fetch_ = std::move(fetch); }
  // The content whose security context makes the requests (player thread).
  void setContent(SecurityContext* content);
  // Any thread.
  void request(const std::string& url, std::shared_ptr<PlatformRequestHandle> handle);
  void forget(const PlatformRequestHandle* handle);
  void addResponse(PlatformPolicyResponse response);
  // The player closes: every handle still waiting is refused.
  void shutdown();
  // The frame pass (player thread).
  void service();

  bool onFrame() override;
  void fetchPolicyFile(const std::string& url) override;

  size_t waitingCount() const;
  size_t responseCount() const;

 private:
  struct Entry {
    std::string url;
    std::shared_ptr<PlatformRequestHandle> handle;
    bool done = false;
  };
  void answer(const std::shared_ptr<Entry>& e, bool allowed);
  void evaluate(const std::shared_ptr<Entry>& e);

  CorePlayer* player_;
  std::unique_ptr<PlatformPolicyFetch> fetch_;
  std::unique_ptr<GCRoot<SecurityContext>> content_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<Entry>> pending_;
  std::vector<std::shared_ptr<Entry>> waiting_;
  std::vector<PlatformPolicyResponse> responses_;
  bool checksOff_ = false;
  bool closed_ = false;
};

}  // namespace tq
