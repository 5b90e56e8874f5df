/*
 * Grants the privilege outright to the application sandbox, and otherwise only through an
 * effective domain that carries runtime privileges.
 */
#include "player/core/security/context_privileges.h"

#include "netbase/security/context_table.h"

namespace tq {

bool ContextPrivileges::isApplicationOrRuntimePrivileged() const {
  if (!context_) return false;
  if (context_->sandboxType() == kSandboxApplication) return true;
  const SandboxDomain* domain = context_->effectiveDomain();
  return domain && domain->runtimePrivileges;
}

}  // namespace tq
