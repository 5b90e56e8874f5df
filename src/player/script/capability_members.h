// The capabilities members the Capabilities class reads: values by name,
// each a boolean, a number, a text or a list of such values, as the
// player and platform layer describe the runtime and the device.
//
// The members come from the player's one capabilities record
// (player/core/player/capabilities_record.h), the same record and server
// string the script-2 System.capabilities object is filled from. An
// embedding that gathers its device facts on each request sets `query`,
// which runs before every read; tests seed the table directly. The
// provider's two answers (printing, touchscreen) are seeded the same way
// until the host services answer them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "player/core/player/capabilities_record.h"

namespace tq {

class CorePlayer;

class CapabilityMembers {
 public:
  // A later value of a name replaces the earlier one.
  void set(std::string_view name, CapabilityValue value) {
    for (auto& [n, v] : members_)
      if (n == name) {
        v = std::move(value);
        return;
      }
    members_.emplace_back(std::string(name), std::move(value));
  }
  const CapabilityValue* find(std::string_view name) const {
    for (const auto& [n, v] : members_)
      if (n == name) return &v;
    return nullptr;
  }
  void clear() { members_.clear(); }

  // Runs before each read of a member (null: the table stands as seeded).
  std::function<void(CapabilityMembers&)> query;

  // The provider's answers.
  bool hasPrinting = false;
  std::string touchscreenType = "finger";

 private:
  std::vector<std::pair<std::string, CapabilityValue>> members_;
};

// The members of the player's capabilities record (version, the fixed
// media and feature answers, "playerType", the configuration's switches,
// "screenDPI") and the server string built from the same record.
void fillPlayerCapabilities(CapabilityMembers& members, const CapabilitiesRecord& record,
                            std::string_view serverString);
// The same from the player as it stands: its platform's answers, its record
// at the platform's density and the server string it keeps, then the
// platform's members. The script-2 capabilities object is filled from the
// same record and string (CorePlayer::fillCapabilitiesObject).
void fillPlayerCapabilities(CapabilityMembers& members, CorePlayer& player);

}  // namespace tq
