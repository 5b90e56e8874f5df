#include "player/script/capability_members.h"

#include <iterator>
#include <string>

namespace tq {

namespace {

constexpr const char* kCapabilityPlayerVersion = "IOS 51,1,3,6";

struct CapabilityRecordFlag {
  const char* name;
  bool value;
};
// The fixed answers of the record, in the server string's order (the
// debugger flag follows them).
constexpr CapabilityRecordFlag kCapabilityRecordFlags[] = {
    {"hasAudio", true},         {"hasStreamingAudio", true}, {"hasStreamingVideo", true}, {"hasEmbeddedVideo", true},
    {"hasMP3", true},           {"hasAudioEncoder", true},   {"hasVideoEncoder", true},   {"hasAccessibility", false},
    {"hasPrinting", false},     {"hasScreenPlayback", false}, {"hasScreenBroadcast", false},
};

std::string capabilityPercentEncoded(std::string_view text, bool commas) {
  std::string out;
  for (char c : text) {
    if (c == ' ') out += "%20";
    else if (commas && c == ',') out += "%2C";
    else out += c;
  }
  return out;
}

}  // namespace

std::string buildServerString(std::string_view platformPart, int32_t screenDpi, bool isDebugger) {
  std::string s;
  const char* const keys[] = {"A", "SA", "SV", "EV", "MP3", "AE", "VE", "ACC", "PR", "SP", "SB"};
  for (size_t i = 0; i < std::size(kCapabilityRecordFlags); ++i)
    s += std::string(i ? "&" : "") + keys[i] + "=" + (kCapabilityRecordFlags[i].value ? "t" : "f");
  s += std::string("&DEB=") + (isDebugger ? "t" : "f");
  s += "&V=" + capabilityPercentEncoded(kCapabilityPlayerVersion, true) + capabilityPercentEncoded(platformPart, false);
  // Neither the audio-video hardware nor local file reading is switched
  // off by any configuration here.
  s += "&PT=Desktop&AVD=f&LFD=f&WD=t&TLS=t&ML=5.1&DP=" + std::to_string(screenDpi);
  return s;
}

void fillPlayerCapabilities(CapabilityMembers& m, std::string_view platformPart, int32_t screenDpi, bool isDebugger) {
  m.set("serverString", CapabilityValue::of(buildServerString(platformPart, screenDpi, isDebugger)));
  m.set("version", CapabilityValue::of(std::string(kCapabilityPlayerVersion)));
  for (const CapabilityRecordFlag& f : kCapabilityRecordFlags) m.set(f.name, CapabilityValue::of(f.value));
  m.set("isDebugger", CapabilityValue::of(isDebugger));
  m.set("playerType", CapabilityValue::of(std::string("Desktop")));
  m.set("avHardwareDisable", CapabilityValue::of(false));
  m.set("localFileReadDisable", CapabilityValue::of(false));
  m.set("windowlessDisable", CapabilityValue::of(true));
  m.set("hasTLS", CapabilityValue::of(true));
  m.set("maxLevelIDC", CapabilityValue::of(std::string("5.1")));
  m.set("isEmbeddedInParchment", CapabilityValue::of(false));
  m.set("screenDPI", CapabilityValue::integer(screenDpi));
}

}  // namespace tq
