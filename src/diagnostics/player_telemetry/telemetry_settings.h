// Where telemetry goes and what it may capture: from ".telemetry.cfg" or
// "telemetry.cfg" in the bundle folder (the first file that can be read
// wins, even when it sets nothing), else from the launch settings
// (`tq-play --telemetry key=value[,...]`). Telemetry is off unless a host is
// configured.
#pragma once

#include <cstdint>
#include <string>

namespace tq {

struct TelemetrySettings {
  bool stage3DAvailable = false;
  bool stage3DOn = false;
  bool displayObjectCapture = false;
  bool samplerAvailable = false;
  bool samplerOn = false;
  bool cpuCapture = false;
  bool scriptObjectAllocationTraces = false;
  bool allGcAllocationTraces = false;
  int32_t allocationTraceThreshold = 1024;
  std::string host;
  int32_t port = 7934;
  std::string password;

  // One key (ASCII case ignored) and its value; unknown keys are ignored.
  void applyKey(const char* key, const char* value);
  // One line of a configuration file: a key at its start, then blanks and
  // "=", then the value to the end of the line (trailing blanks dropped).
  // The threshold key is not read from files.
  void applyConfigLine(const char* line, size_t length);
  // Parses a whole file's text (byte-order marks and encodings as the
  // user configuration files have them).
  void applyConfigText(const std::string& bytes);
  // The launch form: key=value pairs separated by commas.
  bool applyLaunchList(const std::string& list, std::string* error);
  // Fills defaults from the bundle folder's files, else from `launch`.
  // An empty folder reads no file.
  void load(const std::string& bundleFolder, const TelemetrySettings* launch);
  bool hasAddress() const { return !host.empty(); }
};

}  // namespace tq
