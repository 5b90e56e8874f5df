#include "player/core/player/player_security_host.h"

#include <string>

#include "net/policy/network_access.h"
#include "net/policy/policy_file_manager.h"
#include "net/security/context_table.h"
#include "net/url/parsed_url.h"
#include "player/core/player/core_player.h"

namespace tq {

uint32_t PlayerSecurityHost::dataAccessVerdict(SecurityContext* accessor, const char* url) {
  if (!accessor || !url || !*url) return kContentRefusedByPolicyFile;
  const char* requester = accessor->rootUrl().url.text();
  std::string target = url;
  NetworkAccessHost rules;
  switch (evaluateNetworkAccess(accessor, requester ? requester : "", target, 1, rules)) {
    case NetworkStage::kAllowed:
      return kContentAllowed;
    case NetworkStage::kRefused:
      return kContentRefusedByPolicyFile;
    case NetworkStage::kPolicyFiles:
      break;
  }
  PolicyFileManager* policies = player_ ? player_->policyFiles() : nullptr;
  if (!policies) return kContentNeedsPolicyFile;
  switch (policies->queryUrl(target, requester ? requester : "", accessor->sandboxType())) {
    case PolicyFileManager::kQueryAllowed:
      return kContentAllowed;
    case PolicyFileManager::kQueryRefused:
      return kContentRefusedByPolicyFile;
    default:
      return kContentNeedsPolicyFile;
  }
}

}  // namespace tq
