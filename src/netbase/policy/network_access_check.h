// NetworkAccessCheck: one network request's access check, from the first
// stages (network_access.h) through the policy files of the target server
// (PolicyFileManager) to the consent stage, ending in one call of its
// completion on the player's thread.
//
// The check keeps the requesting security context alive as a collector
// root while it waits. It is owned by whoever waits on it (the manager's
// queued completion, a domain's pending list while a consent question is
// open, the caller's handle): when the manager drops its waiting checks at
// shutdown the check goes with them, untold.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/gc_object.h"
#include "netbase/policy/network_access.h"
#include "netbase/security/context_table.h"
#include "platform/net/socket_address.h"

namespace tq {

class Collector;
class PolicyFileManager;

class NetworkAccessCheck final : public PendingNetworkCheck,
                                 public std::enable_shared_from_this<NetworkAccessCheck> {
 public:
  using Completion = std::function<void(NetworkAccessCheck& check, bool allowed)>;

  struct Request {
    std::string requestingUrl;
    std::string targetUrl;  // resolved against the context's movie when it has no scheme
    // 1 applies the https rule and compares domains exactly; 2 also lets
    // the consent stage answer when policy files refuse.
    int32_t mode = 1;
    // Headers beyond the simple set: the target's policy files must grant them.
    std::vector<std::string> headerNames;
    // Made for one of the platform's own requests (its files are fetched
    // by the platform fetcher).
    bool platform = false;
    // The two URL texts of a refusal's report (the debugger's "not
    // permitted" line): the target's, then the requester's. Empty: the
    // target and requesting URLs.
    std::string reportTarget;
    std::string reportRequester;
    // A socket target: 1 when this is the retry by name after a connect to
    // a remembered address failed (PolicyFileManager::kAddressRetry).
    int32_t addressAttempt = 0;
  };

  static std::shared_ptr<NetworkAccessCheck> make(Collector* collector, SecurityContext* context, Request request,
                                                  Completion onComplete);
  ~NetworkAccessCheck();
  NetworkAccessCheck(const NetworkAccessCheck&) = delete;
  NetworkAccessCheck& operator=(const NetworkAccessCheck&) = delete;

  // Decides now or once the policy files it needs are in; the completion
  // runs once either way (never when the manager shuts down first).
  // `policies` null: a check that needs policy files is refused.
  static void evaluate(const std::shared_ptr<NetworkAccessCheck>& check, PolicyFileManager* policies,
                       NetworkAccessHost& host);

  // The same decision without waiting: kAllowed (1), kRefused (4) or
  // kUndecided (3: a policy file that would decide is not on record, or a
  // consent question is open). Nothing is loaded and nothing waits.
  static constexpr int32_t kAllowed = 1;
  static constexpr int32_t kUndecided = 3;
  static constexpr int32_t kRefused = 4;
  static int32_t evaluateNow(SecurityContext* context, const std::string& requestingUrl, const std::string& targetUrl,
                             int32_t mode, PolicyFileManager* policies, NetworkAccessHost& host);

  SecurityContext* context() const { return context_.get(); }
  const std::string& requestingUrl() const { return request_.requestingUrl; }
  // After evaluate: resolved when it had no scheme.
  const std::string& targetUrl() const { return request_.targetUrl; }
  bool completed() const { return completed_; }
  // Set once the policy files answered (the consent stage asks for it).
  bool policyStageDone() const { return policyStageDone_; }
  // A socket target allowed by its host's policy files: where to connect
  // (invalid: by name) and how that address was found
  // (PolicyFileManager's address states).
  const SocketAddress& address() const { return address_; }
  int32_t addressState() const { return addressState_; }

  // A domain's pending list lets the check go (the domain or the player
  // goes away): it ends untold.
  void release() override;

 private:
  NetworkAccessCheck(Collector* collector, SecurityContext* context, Request request, Completion onComplete);
  void complete(bool allowed);
  void policyAnswered(bool allowed);

  GCRoot<SecurityContext> context_;
  Request request_;
  Completion onComplete_;
  int32_t configuredConsent_ = 0;  // the configuration's answer, read when evaluated
  bool policyStageDone_ = false;
  bool completed_ = false;
  SocketAddress address_;
  int32_t addressState_ = 0;
  // Held while the check waits on its domain's consent question.
  std::shared_ptr<NetworkAccessCheck> pendingHold_;
};

}  // namespace tq
