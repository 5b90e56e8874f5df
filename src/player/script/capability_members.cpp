#include "player/script/capability_members.h"

#include <string>

namespace tq {

void fillPlayerCapabilities(CapabilityMembers& m, const CapabilitiesRecord& r, std::string_view serverString) {
  m.set("serverString", CapabilityValue::of(std::string(serverString)));
  m.set("version", CapabilityValue::of(std::string(r.version)));
  m.set("hasAudio", CapabilityValue::of(r.hasAudio));
  m.set("hasStreamingAudio", CapabilityValue::of(r.hasStreamingAudio));
  m.set("hasStreamingVideo", CapabilityValue::of(r.hasStreamingVideo));
  m.set("hasEmbeddedVideo", CapabilityValue::of(r.hasEmbeddedVideo));
  m.set("hasMP3", CapabilityValue::of(r.hasMP3));
  m.set("hasAudioEncoder", CapabilityValue::of(r.hasAudioEncoder));
  m.set("hasVideoEncoder", CapabilityValue::of(r.hasVideoEncoder));
  m.set("hasAccessibility", CapabilityValue::of(r.hasAccessibility));
  m.set("hasPrinting", CapabilityValue::of(r.hasPrinting));
  m.set("hasScreenPlayback", CapabilityValue::of(r.hasScreenPlayback));
  m.set("hasScreenBroadcast", CapabilityValue::of(r.hasScreenBroadcast));
  m.set("isDebugger", CapabilityValue::of(r.isDebugger));
  m.set("playerType", CapabilityValue::of(std::string(r.playerType)));
  m.set("avHardwareDisable", CapabilityValue::of(r.avHardwareDisable));
  m.set("localFileReadDisable", CapabilityValue::of(r.localFileReadDisable));
  m.set("windowlessDisable", CapabilityValue::of(r.windowlessDisable));
  m.set("hasTLS", CapabilityValue::of(r.hasTLS));
  m.set("maxLevelIDC", CapabilityValue::of(std::string(r.maxLevelIDC)));
  m.set("isEmbeddedInParchment", CapabilityValue::of(r.isEmbeddedInParchment));
  m.set("screenDPI", CapabilityValue::integer(r.screenDPI));
}

}  // namespace tq
