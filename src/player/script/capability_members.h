// The capabilities members the Capabilities class reads: values by name,
// each a boolean, a number, a text or a list of such values, as the
// player and platform layer describe the runtime and the device.
//
// Seam: the player's script-2 global object ("System.capabilities") is
// where these members belong; until it holds them, the embedding (and
// tests) seed this table of the script core, and the getters read it. An
// embedding that gathers its device facts on each request sets `query`,
// which runs before every read. The provider's two answers (printing, touchscreen) are
// seeded the same way until the host services answer them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "player/core/player/capabilities_record.h"

namespace tq {

struct CapabilityValue {
  enum Kind : uint8_t { kBoolean, kInteger, kDouble, kText, kList };
  Kind kind = kBoolean;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<CapabilityValue> items;

  static CapabilityValue of(bool b) {
    CapabilityValue v;
    v.boolean = b;
    return v;
  }
  static CapabilityValue integer(int32_t n) {
    CapabilityValue v;
    v.kind = kInteger;
    v.number = n;
    return v;
  }
  static CapabilityValue of(double n) {
    CapabilityValue v;
    v.kind = kDouble;
    v.number = n;
    return v;
  }
  static CapabilityValue of(std::string s) {
    CapabilityValue v;
    v.kind = kText;
    v.text = std::move(s);
    return v;
  }
  static CapabilityValue list(std::vector<CapabilityValue> items) {
    CapabilityValue v;
    v.kind = kList;
    v.items = std::move(items);
    return v;
  }
};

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

}  // namespace tq
