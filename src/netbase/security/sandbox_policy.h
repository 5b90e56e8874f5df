// The per-kind policy objects a sandbox domain carries: local kinds (1-3)
// share one, the runtime (4) and the application (5) have their own, and
// remote content (0) has none. Verdicts follow one convention: 0 no
// opinion, 1 allow, 2 no opinion for URL matches, 5 refuse.
//
// The operations take the kinds and texts they decide on rather than the
// contexts, so the policies stay plain objects below the collected
// context table.
#pragma once

#include <cstdint>

#include "platform/text/glint_string.h"

namespace tq {

// The application record of the script core, as far as policies read it.
struct ApplicationIdentity {
  const char* applicationId = "";
  const char* publisherId = "";
  const char* storageDirectory = "";  // the application storage root
};

// A privacy-setting query's answer.
enum class PrivacyAnswer { kLeaveToCaller, kTrue, kFalse, kMinusTwo, kUndefined };

class SandboxPolicy {
 public:
  virtual ~SandboxPolicy() = default;
  virtual int loadUrlVerdict() const = 0;
  virtual int networkCheckVerdict() const = 0;
  virtual int timelinePlacementError() const { return 0; }
  virtual int contentPlacementError(int32_t timelineKind, int32_t contentKind) const = 0;
  virtual int mayForwardReferer() const = 0;
  virtual int accessorVerdict(int32_t targetKind) const = 0;
  virtual int targetVerdict(int32_t accessorKind) const = 0;
  virtual int extraVerdict() const = 0;
  virtual int drawVerdict() const = 0;
  virtual int urlMatch(int32_t domainKind, const char* url) const = 0;
  // Empty text where the policy answers 0.
  virtual GlintString localConnectionName(int32_t domainKind, const ApplicationIdentity& app) const;
  virtual GlintString storageFolder(int32_t domainKind, const ApplicationIdentity& app) const;
  virtual GlintString sharedObjectFolder(int32_t domainKind) const;
  virtual GlintString sharedObjectPrefix(int32_t domainKind, const ApplicationIdentity& app) const;
  virtual PrivacyAnswer privacyQuery(int32_t contextKind, bool privacyPending, const char* name) const {
    return PrivacyAnswer::kLeaveToCaller;
  }
  virtual int privacyChange() const { return 0; }
};

// The shared policy object of a kind, or null for kind 0 and unknown kinds.
const SandboxPolicy* sandboxPolicyFor(int32_t kind);

}  // namespace tq
