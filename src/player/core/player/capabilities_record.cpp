/*
 * Turns one capabilities record into two forms: query text for servers and a list of named values
 * for the script engines. The functions share no state, but the text has to be built first,
 * because the member list takes the finished string as its first entry. Texts from the record pass
 * through the encoder here, while the platform part arrives with its values already encoded.
 */
#include "player/core/player/capabilities_record.h"

namespace tq {

std::string encodeServerStringValue(std::string_view value, bool commas) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // '%' is in the set so that a literal one survives decoding: "100%" becomes "100%25". Encoding
    // is therefore not repeatable; a second pass would turn "%20" into "%2520".
    const bool special = c == ' ' || c == '&' || c == '=' || c == '%' || c == '#' || (commas && c == ',');
    if (!special) {
      out += c;
      continue;
    }
    // The two halves of the byte index the digit table: ',' is 0x2C, giving 2 and 12, so "%2C".
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string formatServerString(const CapabilitiesRecord& r, std::string_view platformPart) {
  auto flag = [](bool b) { return b ? "t" : "f"; };
  std::string s;
  s.reserve(256 + platformPart.size());
  s += "A=";
  s += flag(r.hasAudio);
  s += "&SA=";
  s += flag(r.hasStreamingAudio);
  s += "&SV=";
  s += flag(r.hasStreamingVideo);
  s += "&EV=";
  s += flag(r.hasEmbeddedVideo);
  s += "&MP3=";
  s += flag(r.hasMP3);
  s += "&AE=";
  s += flag(r.hasAudioEncoder);
  s += "&VE=";
  s += flag(r.hasVideoEncoder);
  s += "&ACC=";
  s += flag(r.hasAccessibility);
  s += "&PR=";
  s += flag(r.hasPrinting);
  s += "&SP=";
  s += flag(r.hasScreenPlayback);
  s += "&SB=";
  s += flag(r.hasScreenBroadcast);
  s += "&DEB=";
  s += flag(r.isDebugger);
  s += "&V=";
  s += encodeServerStringValue(r.version, true);
  // The platform part is made of whole fields: only its spaces are left to
  // encode here (its values came encoded).
  for (char c : platformPart) {
    // Running the full encoder here would escape the '&' and '=' that separate the fields and
    // double the existing escapes. No separator is put in front, so a non-empty part must bring
    // its own leading '&'.
    if (c == ' ') s += "%20";
    else s += c;
  }
  s += "&PT=";
  s += encodeServerStringValue(r.playerType);
  s += "&AVD=";
  s += flag(r.avHardwareDisable);
  s += "&LFD=";
  s += flag(r.localFileReadDisable);
  s += "&WD=";
  s += flag(r.windowlessDisable);
  s += "&TLS=";
  s += flag(r.hasTLS);
  s += "&ML=";
  s += encodeServerStringValue(r.maxLevelIDC);
  s += "&DP=";
  s += std::to_string(r.screenDPI);
  return s;
}

std::vector<std::pair<const char*, CapabilityValue>> capabilityRecordMembers(const CapabilitiesRecord& r,
                                                                             std::string_view serverString) {
  std::vector<std::pair<const char*, CapabilityValue>> m;
  m.reserve(22);
  m.emplace_back("serverString", CapabilityValue::of(std::string(serverString)));
  // The std::string wrapper matters: a bare const char* would convert to bool in preference to
  // std::string, and the member would become a boolean.
  m.emplace_back("version", CapabilityValue::of(std::string(r.version)));
  m.emplace_back("hasAudio", CapabilityValue::of(r.hasAudio));
  m.emplace_back("hasStreamingAudio", CapabilityValue::of(r.hasStreamingAudio));
  m.emplace_back("hasStreamingVideo", CapabilityValue::of(r.hasStreamingVideo));
  m.emplace_back("hasEmbeddedVideo", CapabilityValue::of(r.hasEmbeddedVideo));
  m.emplace_back("hasMP3", CapabilityValue::of(r.hasMP3));
  m.emplace_back("hasAudioEncoder", CapabilityValue::of(r.hasAudioEncoder));
  m.emplace_back("hasVideoEncoder", CapabilityValue::of(r.hasVideoEncoder));
  m.emplace_back("hasAccessibility", CapabilityValue::of(r.hasAccessibility));
  m.emplace_back("hasPrinting", CapabilityValue::of(r.hasPrinting));
  m.emplace_back("hasScreenPlayback", CapabilityValue::of(r.hasScreenPlayback));
  m.emplace_back("hasScreenBroadcast", CapabilityValue::of(r.hasScreenBroadcast));
  m.emplace_back("isDebugger", CapabilityValue::of(r.isDebugger));
  m.emplace_back("playerType", CapabilityValue::of(std::string(r.playerType)));
  m.emplace_back("avHardwareDisable", CapabilityValue::of(r.avHardwareDisable));
  m.emplace_back("localFileReadDisable", CapabilityValue::of(r.localFileReadDisable));
  m.emplace_back("windowlessDisable", CapabilityValue::of(r.windowlessDisable));
  m.emplace_back("hasTLS", CapabilityValue::of(r.hasTLS));
  m.emplace_back("maxLevelIDC", CapabilityValue::of(std::string(r.maxLevelIDC)));
  // This flag appears only in the member list; the server string has no field for it.
  m.emplace_back("isEmbeddedInParchment", CapabilityValue::of(r.isEmbeddedInParchment));
  // An int32_t passed to of() would be ambiguous between bool and double, hence the separately
  // named maker.
  m.emplace_back("screenDPI", CapabilityValue::integer(r.screenDPI));
  return m;
}

}  // namespace tq
