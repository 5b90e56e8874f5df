// The player's security contexts: the table of netbase/security with the
// configuration the runtime gives it, and the answers script-2 asks of the
// player (the running code's version, and whether the current context may
// reach an object).
//
// The configuration's values are the runtime's: its own URL prefix, the
// application folder (whose URLs are rewritten to "app:/"), the local
// sandbox (on unless the runtime turns it off; fixed once read), trusted
// locations and the local security level.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "script2/objects/runtime.h"

namespace tq {

class RuntimeSecurityConfiguration final : public SecurityConfiguration {
 public:
  RuntimeSecurityConfiguration(std::string runtimePrefix, std::string applicationPrefix)
      : runtimePrefix_(std::move(runtimePrefix)), applicationPrefix_(std::move(applicationPrefix)) {}
  const char* runtimeUrlPrefix() const override { return runtimePrefix_.c_str(); }
  const char* applicationUrlPrefix() const override { return applicationPrefix_.c_str(); }
  bool readLocalSandboxSwitch() override {
    switchFixed_ = true;
    return localSandbox_;
  }
  // Ignored once the switch was read.
  void setLocalSandbox(bool on) {
    if (!switchFixed_) localSandbox_ = on;
  }
  bool isTrustedLocation(const char* url) override;
  // While the player loads its preloaded movies every location is trusted.
  void setPreloading(bool on) { preloading_ = on; }
  bool preloading() const { return preloading_; }
  int32_t localSecurityLevel() const override { return securityLevel_; }
  void setLocalSecurityLevel(int32_t level) { securityLevel_ = level; }
  // URL prefixes of trusted local content (a prefix ends at a separator).
  void addTrustedLocation(std::string prefix) { trusted_.push_back(std::move(prefix)); }

 private:
  std::string runtimePrefix_;
  std::string applicationPrefix_;
  std::vector<std::string> trusted_;
  int32_t securityLevel_ = 0;
  bool localSandbox_ = true;
  bool switchFixed_ = false;
  bool preloading_ = false;
};

// The security context of an object, as the player records it (null when
// none is recorded).
using ObjectContextLookup = SecurityContext* (*)(void* user, script2::Script2Object* object);

// Script-2's questions answered from the player's table.
class Script2SecurityAnswers {
 public:
  Script2SecurityAnswers(SecurityContextTable* table, ObjectContextLookup lookup, void* user)
      : table_(table), lookup_(lookup), user_(user) {}
  // Null when no script context is current; `callKind` is the player's.
  const script2::Script2Context* scriptContext(uint8_t callKind = 0);
  bool canAccessObject(script2::Script2Object* object, bool report);
  // Whether the object's own recorded context is in the application
  // sandbox (false without one).
  bool inApplicationSandbox(script2::Script2Object* object);

 private:
  SecurityContextTable* table_;
  ObjectContextLookup lookup_;
  void* user_;
  script2::Script2Context answer_;
};

}  // namespace tq
