/*
 * Fills a capabilities table by name, taking the record and the server string from one platform
 * answer so that both use the same density.
 */
#include "player/script/capability_members.h"

#include "player/core/player/core_player.h"

namespace tq {

void fillPlayerCapabilities(CapabilityMembers& m, const CapabilitiesRecord& r, std::string_view serverString) {
  for (auto& [name, value] : capabilityRecordMembers(r, serverString)) m.set(name, std::move(value));
}

void fillPlayerCapabilities(CapabilityMembers& m, CorePlayer& player) {
  const PlatformCapabilities platform = player.platformCapabilities();
  const CapabilitiesRecord record = player.capabilitiesRecord(platform.screenDpi);
  fillPlayerCapabilities(m, record, player.buildServerString(platform.serverPart, platform.screenDpi));
  // Runs last because set replaces by name: a platform member overrides the record's value.
  for (const auto& [name, value] : platform.members) m.set(name, value);
}

}  // namespace tq
