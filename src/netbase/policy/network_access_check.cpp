#include "netbase/policy/network_access_check.h"

#include <utility>

#include "netbase/policy/policy_file_manager.h"
#include "netbase/security/access.h"

namespace tq {

namespace {

// The consent stage after the evaluating caller's host has gone: the
// configuration's answer as it was read then. A completion from the
// manager means the player is not shutting down (it drops waiting checks
// untold when it does).
class ConsentAnswers final : public NetworkAccessHost {
 public:
  explicit ConsentAnswers(int32_t configured) : configured_(configured) {}
  int32_t configuredConsent() const override { return configured_; }

 private:
  int32_t configured_;
};

}  // namespace

NetworkAccessCheck::NetworkAccessCheck(Collector* collector, SecurityContext* context, Request request,
                                       Completion onComplete)
    : context_(collector, context), request_(std::move(request)), onComplete_(std::move(onComplete)) {}

NetworkAccessCheck::~NetworkAccessCheck() = default;

std::shared_ptr<NetworkAccessCheck> NetworkAccessCheck::make(Collector* collector, SecurityContext* context,
                                                             Request request, Completion onComplete) {
  return std::shared_ptr<NetworkAccessCheck>(
      new NetworkAccessCheck(collector, context, std::move(request), std::move(onComplete)));
}

void NetworkAccessCheck::complete(bool allowed) {
  if (completed_) return;
  completed_ = true;
  // A refusal is reported to a listening debugger whichever stage made
  // it (a check that ends because the player goes away never gets here).
  SecurityContext* context = context_.get();
  if (!allowed && context && context->table()) {
    SecurityReportingScope reporting(context->table(), true);
    const std::string& target = request_.reportTarget.empty() ? request_.targetUrl : request_.reportTarget;
    const std::string& requester =
        request_.reportRequester.empty() ? request_.requestingUrl : request_.reportRequester;
    reportViolation(context->table(), kReportNotPermitted, target.c_str(), requester.c_str());
  }
  // What the completion captured goes once it has run.
  Completion done = std::move(onComplete_);
  onComplete_ = nullptr;
  if (done) done(*this, allowed);
}

void NetworkAccessCheck::release() {
  // Untold: whoever waited is going away with the domain.
  completed_ = true;
  onComplete_ = nullptr;
  pendingHold_.reset();  // may destroy this check: nothing after it
}

void NetworkAccessCheck::policyAnswered(bool allowed) {
  policyStageDone_ = true;
  if (allowed || request_.mode != 2) return complete(allowed);
  ConsentAnswers answers(configuredConsent_);
  switch (askConsent(context_.get(), request_.requestingUrl.c_str(), request_.targetUrl.c_str(), request_.mode, true,
                     answers)) {
    case ConsentOutcome::kAllowed:
      return complete(true);
    case ConsentOutcome::kRefused:
      return complete(false);
    case ConsentOutcome::kWaiting:
      // A question is open for this domain: whoever answers it completes
      // the domain's pending checks.
      if (SandboxDomain* domain = context_.get() ? context_.get()->effectiveDomain() : nullptr) {
        pendingHold_ = shared_from_this();
        domain->queuePendingCheck(this);
        return;
      }
      return complete(false);
  }
}

void NetworkAccessCheck::evaluate(const std::shared_ptr<NetworkAccessCheck>& check, PolicyFileManager* policies,
                                  NetworkAccessHost& host) {
  if (!check || check->completed_) return;
  NetworkAccessCheck& c = *check;
  if (host.shuttingDown()) {
    c.completed_ = true;
    c.onComplete_ = nullptr;
    return;
  }
  c.configuredConsent_ = host.configuredConsent();
  SecurityContext* context = c.context_.get();
  switch (evaluateNetworkAccess(context, c.request_.requestingUrl.c_str(), c.request_.targetUrl, c.request_.mode,
                                host)) {
    case NetworkStage::kAllowed:
      return c.complete(true);
    case NetworkStage::kRefused:
      return c.complete(false);
    case NetworkStage::kPolicyFiles:
      break;
  }
  if (!policies || !context) return c.complete(false);
  // The manager holds the check through its completion while it waits;
  // dropping that completion (shutdown) ends the check untold.
  std::shared_ptr<NetworkAccessCheck> held = check;
  auto answered = [held](bool allowed) { held->policyAnswered(allowed); };
  std::string socketHost;
  int32_t socketPort = 0;
  bool tls = false;
  if (parseSocketPolicyUrl(c.request_.targetUrl.c_str(), &socketHost, &socketPort, &tls)) {
    auto addressed = [held](bool allowed, const SocketAddress& address, int32_t state) {
      held->address_ = address;
      held->addressState_ = address.isValid() ? state : 0;
      held->policyAnswered(allowed);
    };
    policies->checkSocketAddressed(socketHost, socketPort, c.request_.requestingUrl, context->sandboxType(),
                                   std::move(addressed), tls, c.request_.addressAttempt);
  } else {
    policies->checkUrl(c.request_.targetUrl, c.request_.requestingUrl, context->sandboxType(), std::move(answered),
                       c.request_.headerNames, c.request_.platform);
  }
}

int32_t NetworkAccessCheck::evaluateNow(SecurityContext* context, const std::string& requestingUrl,
                                        const std::string& targetUrl, int32_t mode, PolicyFileManager* policies,
                                        NetworkAccessHost& host) {
  std::string target = targetUrl;
  switch (evaluateNetworkAccess(context, requestingUrl.c_str(), target, mode, host)) {
    case NetworkStage::kAllowed:
      return kAllowed;
    case NetworkStage::kRefused:
      return kRefused;
    case NetworkStage::kPolicyFiles:
      break;
  }
  // Socket files are only ever loaded for a connection that waits for them.
  if (!policies || !context || parseSocketPolicyUrl(target.c_str(), nullptr, nullptr, nullptr)) return kUndecided;
  const int32_t answer = policies->queryUrl(target, requestingUrl, context->sandboxType());
  if (answer == PolicyFileManager::kQueryAllowed) return kAllowed;
  if (answer != PolicyFileManager::kQueryRefused) return kUndecided;
  if (mode != 2) return kRefused;
  switch (askConsent(context, requestingUrl.c_str(), target.c_str(), mode, true, host)) {
    case ConsentOutcome::kAllowed:
      return kAllowed;
    case ConsentOutcome::kWaiting:
      return kUndecided;
    default:
      return kRefused;
  }
}

}  // namespace tq
