#include "diagnostics/player_telemetry/telemetry_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "player/core/globals/configuration.h"

namespace tq {

namespace {
bool boolWord(const char* v) {
  return std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0 || std::strcmp(v, "yes") == 0 ||
         std::strcmp(v, "on") == 0;
}

// The player's decimal reader: an optional "-", then digits up to the
// first non-digit (0 without any).
int64_t decimal(const char* s) {
  bool neg = *s == '-';
  if (neg) ++s;
  int64_t v = 0;
  while (*s >= '0' && *s <= '9' && v < (int64_t{1} << 40)) v = v * 10 + (*s++ - '0');
  return neg ? -v : v;
}

// Keys a file line may start with, in the order they are tried.
const char* const kFileKeys[] = {"TelemetryAddress", "TelemetryPassword",    "SamplerEnabled",
                                 "Stage3DCapture",   "DisplayObjectCapture", "CPUCapture",
                                 "ScriptObjectAllocationTraces", "AllGCAllocationTraces"};

bool readWholeFile(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out->append(buf, n);
    if (out->size() > (1u << 20)) break;  // a settings file is a few lines
  }
  std::fclose(f);
  return true;
}
}  // namespace

void TelemetrySettings::applyKey(const char* key, const char* value) {
  if (!key || !value) return;
  auto is = [&](const char* k) { return strcasecmp(key, k) == 0; };
  if (is("TelemetryAddress")) {
    if (!*value) return;
    const char* colon = std::strchr(value, ':');
    if (!colon) {
      host = value;
      return;
    }
    if (std::strchr(colon + 1, ':') || colon == value) return;
    int64_t p = decimal(colon + 1);
    if (p < 1 || p > 65535) return;
    host.assign(value, colon);
    port = static_cast<int32_t>(p);
  } else if (is("TelemetryPassword")) {
    password = value;
  } else if (is("SamplerEnabled") || is("Stage3DCapture")) {
    bool standby = std::strcmp(value, "standby") == 0;
    bool on = !standby && boolWord(value);
    bool& available = is("SamplerEnabled") ? samplerAvailable : stage3DAvailable;
    bool& flag = is("SamplerEnabled") ? samplerOn : stage3DOn;
    available = standby || on;
    flag = on;
  } else if (is("DisplayObjectCapture")) {
    displayObjectCapture = boolWord(value);
  } else if (is("CPUCapture")) {
    cpuCapture = boolWord(value);
  } else if (is("ScriptObjectAllocationTraces")) {
    scriptObjectAllocationTraces = boolWord(value);
  } else if (is("AllGCAllocationTraces")) {
    allGcAllocationTraces = boolWord(value);
  } else if (is("GCAllocationTracesThreshold")) {
    allocationTraceThreshold = static_cast<int32_t>(decimal(value));
  }
}

void TelemetrySettings::applyConfigLine(const char* line, size_t length) {
  for (const char* key : kFileKeys) {
    size_t k = std::strlen(key);
    if (k > length || strncasecmp(line, key, k) != 0) continue;
    const char* p = line + k;
    const char* end = line + length;
    while (p < end && (*p == ' ' || *p == '=')) ++p;
    const char* e = p;
    while (e < end && *e != '\r' && *e != '\n' && *e != '\0') ++e;
    while (e > p && e[-1] == ' ') --e;
    std::string value(p, e);
    applyKey(key, value.c_str());
    return;
  }
}

void TelemetrySettings::applyConfigText(const std::string& bytes) {
  std::string text = decodeConfigText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  forEachConfigLine(text.data(), text.size(), [&](const char* entry, const char* t, size_t length) {
    applyConfigLine(entry, static_cast<size_t>(t + length - entry));
  });
}

bool TelemetrySettings::applyLaunchList(const std::string& list, std::string* error) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
      if (error) *error = "telemetry setting without key=value: " + item;
      return false;
    }
    std::string key = item.substr(0, eq);
    // The companion's short form of the address key.
    if (strcasecmp(key.c_str(), "address") == 0) key = "TelemetryAddress";
    if (strcasecmp(key.c_str(), "password") == 0) key = "TelemetryPassword";
    applyKey(key.c_str(), item.c_str() + eq + 1);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

void TelemetrySettings::load(const std::string& bundleFolder, const TelemetrySettings* launch) {
  if (!bundleFolder.empty()) {
    std::string base = bundleFolder;
    if (base.back() != '/') base += '/';
    std::string bytes;
    if (readWholeFile(base + ".telemetry.cfg", &bytes) || readWholeFile(base + "telemetry.cfg", &bytes)) {
      applyConfigText(bytes);
      return;
    }
  }
  if (launch) *this = *launch;
}

}  // namespace tq
