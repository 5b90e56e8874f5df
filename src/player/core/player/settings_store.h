// The player's local settings: a small store of user-level settings
// (privacy, devices, debugger connection, the component cache's size) that
// other parts of the player read and write by name. It lives in memory for
// the life of the player and is never loaded from or saved to a file.
//
// Shape: a collector root, made on first use, holds a counted reference to
// the root settings object (a script-2 object); its member "*" is the
// record of this system's settings, one member per setting. Every read
// first adds the defaults that are absent (in their table's order, the
// three debugger keys only in a debugger player); a default never replaces
// a stored value. `discard` (the player's shutdown) lets the objects go;
// the next read makes the root again, with the defaults.
//
// Beside the store, the platform's privacy questions have fixed answers
// (`PrivacySettings`).
//
// Only the player's thread touches its store, inside the player's
// collector.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gc/collector/gc_object.h"
#include "script2/objects/value.h"

namespace tq {

class CorePlayer;

namespace script2 {
class Script2Object;
}

// The remote debugger's connection settings as the store keeps them (the
// debugger code fills and reads the record). The machine is UTF-8 text.
struct DebuggerConnectionSettings {
  std::string defaultMachine;  // the machine read when none is stored
  bool localhost = false;      // "debuggerLocalhost"
  std::string machine;         // "debuggerMachine"
  bool dontShow = false;       // "debuggerDontShow"
  bool listenForConnection = false;  // "debuggerListenForConnection"
  int32_t port = 0;                  // "debuggerPort"
};

class SettingsStore {
 public:
  // The settings this system knows, with their defaults, in the order they
  // are added to the record.
  enum class DefaultKind : uint8_t { kNumber, kBoolean, kText, kObject };
  struct Default {
    const char* name;
    DefaultKind kind;
    double number;  // kNumber; kBoolean: 0 or 1
    bool debuggerOnly;
  };
  static const Default kDefaults[17];

  explicit SettingsStore(CorePlayer& player);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The stored value (undefined when absent or for a null name).
  script2::Script2Value getValue(const char* name);
  // The value as a signed 32-bit integer (absent: 0).
  int32_t getNumber(const char* name);
  // The value as a boolean (absent: false).
  bool getBool(const char* name);
  // Store a value, replacing an existing one (a null name stores nothing).
  void setValue(const char* name, const script2::Script2Value& value);
  void setNumber(const char* name, double value);
  void setInt(const char* name, int32_t value);
  void setBool(const char* name, bool value);
  // The five debugger keys: absent ones read false, 0 and, for the
  // machine (also an empty one), `defaultMachine`.
  void loadDebuggerSettings(DebuggerConnectionSettings& settings);
  void saveDebuggerSettings(const DebuggerConnectionSettings& settings);
  // Releases the root and with it every settings object.
  void discard();
  // After an out-of-memory abort: the root stays with the dying collector.
  void abandon();
  // Called after a setting-related decision: nothing to do here (the store
  // is never written anywhere).
  void changed() {}

  // Set while the store reads or writes its objects (the player's
  // internal access: no content's security check applies).
  bool accessing() const { return accessing_; }
  // The root object; null before the first use and after `discard`.
  script2::Script2Object* rootObject() const;

 private:
  class Access;
  // The "*" record; with `create`, made (and stored) when absent.
  script2::Script2Object* record(bool create);
  void addDefaults();
  void ensureRoot();

  CorePlayer& player_;
  std::unique_ptr<GCRootRC<script2::Script2Object>> root_;
  bool accessing_ = false;
};

// The platform's privacy settings: fixed answers on this platform.
namespace PrivacySettings {
inline int32_t settingsPanelChildCount(SettingsStore&) { return 0; }
inline bool settingsPanelShown(SettingsStore&) { return false; }
// Camera or microphone muted by the user's privacy choice.
inline bool deviceMuted(SettingsStore&, const void* device, bool flag) {
  (void)device;
  (void)flag;
  return false;
}
// -2: no limit for the domain's local storage.
inline int32_t localStorageLimit(SettingsStore&, const char* domain) {
  (void)domain;
  return -2;
}
// 0: the user trusts no local path.
inline int32_t userTrustedLocalPath(SettingsStore&, const char* path) {
  (void)path;
  return 0;
}
// 0: no earlier decision on the legacy local-file action.
inline int32_t legacyLocalFileAction(SettingsStore&) { return 0; }
inline bool peerUplinkRefused(SettingsStore&) { return false; }
inline void viewResized(SettingsStore&) {}
}  // namespace PrivacySettings

}  // namespace tq
