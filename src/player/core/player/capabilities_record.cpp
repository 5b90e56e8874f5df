#include "player/core/player/capabilities_record.h"

namespace tq {

std::string encodeServerStringValue(std::string_view value, bool commas) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const bool special = c == ' ' || c == '&' || c == '=' || c == '%' || c == '#' || (commas && c == ',');
    if (!special) {
      out += c;
      continue;
    }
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

}  // namespace tq
