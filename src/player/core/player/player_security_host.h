// The player's answers to the access decisions of its security contexts
// (installed on the context table the player is given). Data access — what
// a sound, a bitmap or a stream loaded from a URL may hand to the content
// that asked — is decided at once by the network rules (the same domain,
// sandbox and https rules a load obeys), then by the policy files the
// player's manager holds on record: allowed, refused, or "a policy file
// would have to be loaded first" when none decides yet. Nothing is loaded
// and nothing waits here.
#pragma once

#include <cstdint>

#include "netbase/security/access.h"

namespace tq {

class CorePlayer;

class PlayerSecurityHost final : public SecurityAccessHost {
 public:
  explicit PlayerSecurityHost(CorePlayer* player) : player_(player) {}
  uint32_t dataAccessVerdict(SecurityContext* accessor, const char* url) override;
  // Security reports reach the player's debugger while one is connected:
  // one trace line per message, its text (here its key; the arguments do
  // not appear, as in the policy log).
  bool debuggerConnected() const override;
  void trace(int32_t number, const char* first, const char* second) override;
  int32_t networkingMode() const override;

 private:
  CorePlayer* player_;
};

}  // namespace tq
