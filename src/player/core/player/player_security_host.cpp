/*
 * Turns the player's network rules, policy files and debugger into answers for security contexts.
 * Each method copes with a null player: there is then no policy manager to consult, no debugger to
 * trace to, and networking mode 0.
 */
#include "player/core/player/player_security_host.h"

#include <string>

#include "netbase/policy/network_access_check.h"
#include "netbase/policy/policy_file_manager.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "player/core/player/core_player.h"
#include "player/core/runtime/debugger_outlet.h"

namespace tq {

uint32_t PlayerSecurityHost::dataAccessVerdict(SecurityContext* accessor, const char* url) {
  // Without an accessor or a URL there is nothing to evaluate, so the answer is a refusal, not a
  // request for a policy file.
  if (!accessor || !url || !*url) return kContentRefusedByPolicyFile;
  const char* requester = accessor->rootUrl().url.text();
  NetworkAccessHost rules;
  switch (NetworkAccessCheck::evaluateNow(accessor, requester ? requester : "", url, 1,
                                          player_ ? player_->policyFiles() : nullptr, rules)) {
    case NetworkAccessCheck::kAllowed:
      return kContentAllowed;
    case NetworkAccessCheck::kRefused:
      return kContentRefusedByPolicyFile;
    // Any result other than allowed or refused counts as undecided, so it never grants access.
    default:
      return kContentNeedsPolicyFile;
  }
}

bool PlayerSecurityHost::debuggerConnected() const {
  PlayerDebuggerOutlet* debugger = player_ ? player_->debugger() : nullptr;
  return debugger && debugger->connected();
}

void PlayerSecurityHost::trace(int32_t number, const char*, const char*) {
  if (PlayerDebuggerOutlet* debugger = player_ ? player_->debugger() : nullptr)
    debugger->trace(securityReportKey(number));
}

int32_t PlayerSecurityHost::networkingMode() const { return player_ ? player_->networkingMode() : 0; }

}  // namespace tq
