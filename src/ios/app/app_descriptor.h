// CTAppDescriptor: the application descriptor's values as the packager
// copied them into the bundle's Info.plist. Each accessor reads its key
// once and caches it; a missing key, or a value of another type than the
// key takes, falls back to the built-in default descriptor. It also carries
// what arrives before the script entry step (launch arguments, a URL to
// open with its source application and annotation, a notification
// payload), delivered by the first invoke.
//
// The descriptor namespace codes: the namespace URI of application.xml is
// kDescriptorNamespacePrefix followed by a version; each known version maps
// to an API version code, any other namespace to 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/foundation/property_list.h"

namespace tq::ios {

inline constexpr const char* kDescriptorNamespacePrefix = "http://ns.kelvo.com/glint/application/";
inline constexpr const char* kDefaultAppId = "com.kelvo.glint.testapp";
// The runtime version the native application reports.
inline constexpr const char* kRuntimeVersion = "51.1.3.6";

// The API version code of a descriptor namespace (exact match), 1 for any
// other text.
int32_t descriptorNamespaceCode(std::string_view namespaceUri);
// The number of namespaces known (47).
size_t descriptorNamespaceCount();

class CTAppDescriptor {
 public:
  // `info` is the bundle's Info.plist dictionary; the bundle folder's name
  // and the executable name form the default initial content.
  CTAppDescriptor(standin::foundation::PlistValue info, std::string bundleName, std::string executableName);

  // The process-wide descriptor over the main bundle, made on first use.
  static CTAppDescriptor& activeDescriptor();
  // Drops it (the next activeDescriptor reads the main bundle again).
  static void resetActiveDescriptor();

  const std::string& initialWindowContent();
  const std::string& initialWindowTitle();
  const std::string& version();
  const std::string& namespaceURI();
  const std::string& appID();
  // "cpu" when the device's machine name matches forceRenderModeCPUDevices
  // (an entry with "," equals it, one without is a prefix of it).
  const std::string& renderMode();
  const std::string& forceRenderModeCPUDevices();
  const std::string& softKeyboardBehavior();
  const std::string& debugHost();
  const std::string& displayMode();
  // The machines whose display resolution turns over (none without the
  // key: no fallback).
  const std::string& displayModeExcludedDevices();
  const std::string& orientationAnimation();
  int32_t incomingDebugPort();
  int32_t maxQPVMajorVersion();
  bool debugMode();
  bool enablePingback();
  bool pushNotificationEnabled();
  bool autoOrients();
  bool wantsLandscape();
  bool wantsPortrait();
  bool hasDefaultOrientation();
  bool wantsFullScreen();
  bool exitsOnSuspend();
  bool resolveURLAgainstRootQPV();
  bool wantsTextureUploadTracking();
  bool initialWindowVisible() const { return false; }
  // The Info.plist dictionary (the launch image's keys are read from it).
  const standin::foundation::PlistValue& info() const { return info_; }
  // The extension ids (none without the key: no fallback).
  const std::vector<std::string>& extensions();
  // "CTHideZneSymbols": the extensions' entry points are entered as
  // "<id>_<name>" (false without the key).
  bool hidesExtensionSymbols();
  // The machine name the render mode compares with (the device's by
  // default; tests set another).
  void setMachineName(std::string name) { machine_ = std::move(name); }

  // Values that arrive before the script entry step.
  std::vector<std::string> args;
  std::optional<std::string> urlToOpen;
  std::optional<std::string> sourceApp;
  std::optional<std::string> annotation;
  std::optional<std::vector<std::pair<std::string, std::string>>> notificationPayload;

 private:
  const std::string& text(std::optional<std::string>& slot, const char* key, const char* fallback);
  bool flag(std::optional<bool>& slot, const char* key, bool fallback);
  int32_t integer(std::optional<int32_t>& slot, const char* key, int32_t fallback);

  standin::foundation::PlistValue info_;
  std::string bundleName_, executable_;
  std::optional<std::string> machine_;
  std::optional<std::string> content_, title_, version_, namespace_, appId_, renderMode_, cpuDevices_, softKeyboard_,
      debugHost_, displayMode_, displayExcluded_, orientationAnimation_;
  std::optional<int32_t> debugPort_, maxVersion_;
  std::optional<bool> debugMode_, pingback_, push_, autoOrients_, landscape_, portrait_, defaultOrientation_,
      fullScreen_, exitsOnSuspend_, resolveAgainstRoot_, textureTracking_, hideExtensionSymbols_;
  std::optional<std::vector<std::string>> extensions_;
};

// Whether a machine name matches a space-separated device list (entries
// with "," equal it, others are prefixes of it).
bool machineListed(std::string_view list, std::string_view machine);

}  // namespace tq::ios
