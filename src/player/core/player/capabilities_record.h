// The player's capabilities record: what both script engines report as the
// system's capabilities, and the server string, the one URL query text that
// condenses it for servers. Script-3's Capabilities members and script-2's
// System.capabilities are filled from one record (never built twice).
//
// The server string is "A=t&SA=t&...&V=<version><platform part>&PT=...&DP=n".
// Every value that lands in it is percent-encoded where it could end or
// split a query field (space, '&', '=', '%', '#'; the version's commas
// too): a language taken from the environment or a configured manufacturer
// never adds or corrupts fields. Ordinary values read as before.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

// One capabilities member's value: a boolean, a number, a text or a list
// of such values.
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


struct CapabilitiesRecord {
  const char* version = "IOS 51,1,3,6";
  bool hasAudio = true;
  bool hasStreamingAudio = true;
  bool hasStreamingVideo = true;
  bool hasEmbeddedVideo = true;
  bool hasMP3 = true;
  bool hasAudioEncoder = true;
  bool hasVideoEncoder = true;
  bool hasAccessibility = false;
  bool hasPrinting = false;
  bool hasScreenPlayback = false;
  bool hasScreenBroadcast = false;
  bool isDebugger = false;
  const char* playerType = "Desktop";
  bool avHardwareDisable = false;
  bool localFileReadDisable = false;
  bool windowlessDisable = true;
  bool hasTLS = true;
  bool isEmbeddedInParchment = false;
  const char* maxLevelIDC = "5.1";
  int32_t screenDPI = 72;  // the output window's density (72 before it is asked)
};

// What the platform layer knows of the device when asked: its part of the
// server string ("&M=...&LS=...", values encoded), the output window's
// density, and its members (manufacturer, screen, os, language, ...).
struct PlatformCapabilities {
  std::string serverPart;
  int32_t screenDpi = 72;
  std::vector<std::pair<std::string, CapabilityValue>> members;
};

// The record's members in the order both engines set them: "serverString"
// (the given string), "version", the flags, "playerType", the switches,
// "maxLevelIDC", "isEmbeddedInParchment", "screenDPI".
std::vector<std::pair<const char*, CapabilityValue>> capabilityRecordMembers(const CapabilitiesRecord& record,
                                                                             std::string_view serverString);

// One value of a query field: space, '&', '=', '%' and '#' (with `commas`,
// ',' too) as %XX; every other byte as it is.
std::string encodeServerStringValue(std::string_view value, bool commas = false);

// The server string of a record with the platform's part ("&M=...&LS=...",
// its values encoded by the platform; a space left there is sent as %20).
std::string formatServerString(const CapabilitiesRecord& record, std::string_view platformPart);

}  // namespace tq
