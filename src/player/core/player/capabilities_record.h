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

namespace tq {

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

// One value of a query field: space, '&', '=', '%' and '#' (with `commas`,
// ',' too) as %XX; every other byte as it is.
std::string encodeServerStringValue(std::string_view value, bool commas = false);

// The server string of a record with the platform's part ("&M=...&LS=...",
// its values encoded by the platform; a space left there is sent as %20).
std::string formatServerString(const CapabilitiesRecord& record, std::string_view platformPart);

}  // namespace tq
