#include "ios/app/app_descriptor.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "standin/foundation/bundle.h"
#include "standin/host/device_profile.h"

namespace tq::ios {

using standin::foundation::PlistValue;

namespace {

struct NamespaceCode {
  const char* version;
  int32_t code;
};

// Every known descriptor version, in table order, with its API code.
const NamespaceCode kNamespaceCodes[] = {
    {"1.0", 1},   {"1.1", 1},   {"1.5", 3},   {"1.5.1", 4}, {"1.5.2", 6}, {"1.5.3", 6}, {"2.0", 8},
    {"2.5", 9},   {"2.6", 11},  {"2.7", 13},  {"3.0", 15},  {"3.1", 17},  {"3.2", 19},  {"3.3", 21},
    {"3.4", 23},  {"3.5", 25},  {"3.6", 27},  {"3.7", 29},  {"3.8", 31},  {"3.9", 33},  {"4.0", 35},
    {"13.0", 37}, {"14.0", 39}, {"15.0", 41}, {"16.0", 43}, {"17.0", 45}, {"18.0", 47}, {"19.0", 49},
    {"20.0", 51}, {"21.0", 53}, {"22.0", 55}, {"23.0", 57}, {"24.0", 59}, {"25.0", 61}, {"26.0", 63},
    {"27.0", 65}, {"28.0", 67}, {"29.0", 69}, {"30.0", 71}, {"31.0", 73}, {"32.0", 75}, {"33.1", 77},
    {"50.0", 79}, {"50.1", 79}, {"50.2", 79}, {"51.0", 81}, {"51.1", 81},
};

std::unique_ptr<CTAppDescriptor>& activeSlot() {
  static std::unique_ptr<CTAppDescriptor> slot;
  return slot;
}

// The platform's boolValue: after white space, a leading Y, y, T, t or a
// digit 1-9 (after zeros and a sign) is true.
bool textTruth(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

int32_t descriptorNamespaceCode(std::string_view uri) {
  const std::string_view prefix = kDescriptorNamespacePrefix;
  if (uri.substr(0, prefix.size()) != prefix) return 1;
  const std::string_view version = uri.substr(prefix.size());
  for (const NamespaceCode& n : kNamespaceCodes)
    if (version == n.version) return n.code;
  return 1;
}

size_t descriptorNamespaceCount() { return sizeof(kNamespaceCodes) / sizeof(kNamespaceCodes[0]); }

bool machineListed(std::string_view list, std::string_view machine) {
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(' ', at);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view entry = list.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    if (entry.find(',') != std::string_view::npos ? entry == machine : machine.substr(0, entry.size()) == entry)
      return true;
  }
  return false;
}

CTAppDescriptor::CTAppDescriptor(PlistValue info, std::string bundleName, std::string executableName)
    : info_(std::move(info)), bundleName_(std::move(bundleName)), executable_(std::move(executableName)) {}

CTAppDescriptor& CTAppDescriptor::activeDescriptor() {
  std::unique_ptr<CTAppDescriptor>& slot = activeSlot();
  if (!slot) {
    standin::foundation::NSBundle* bundle = standin::foundation::NSBundle::mainBundle();
    std::string path = bundle ? bundle->bundlePath() : std::string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    PlistValue info;
    if (bundle) info = bundle->infoDictionary();
    std::string executable = info.stringFor("CFBundleExecutable", "");
    slot = std::make_unique<CTAppDescriptor>(std::move(info), name, executable.empty() ? "app" : executable);
  }
  return *slot;
}

void CTAppDescriptor::resetActiveDescriptor() { activeSlot().reset(); }

const std::string& CTAppDescriptor::text(std::optional<std::string>& slot, const char* key, const char* fallback) {
  if (!slot) {
    const PlistValue* v = info_.find(key);
    // A value of another type than a string is not the descriptor's: the
    // default stands.
    slot = v && v->kind == PlistValue::Kind::String ? v->text : std::string(fallback);
  }
  return *slot;
}

bool CTAppDescriptor::flag(std::optional<bool>& slot, const char* key, bool fallback) {
  if (!slot) {
    const PlistValue* v = info_.find(key);
    bool value = fallback;
    if (v) {
      switch (v->kind) {
        case PlistValue::Kind::Boolean: value = v->boolean; break;
        case PlistValue::Kind::Integer: value = v->integer != 0; break;
        case PlistValue::Kind::Real: value = v->real != 0; break;
        case PlistValue::Kind::String: value = textTruth(v->text); break;
        default: break;  // arrays, dictionaries, dates, data: the default
      }
    }
    slot = value;
  }
  return *slot;
}

int32_t CTAppDescriptor::integer(std::optional<int32_t>& slot, const char* key, int32_t fallback) {
  if (!slot) {
    const PlistValue* v = info_.find(key);
    int64_t value = fallback;
    if (v) {
      switch (v->kind) {
        case PlistValue::Kind::Integer: value = v->integer; break;
        case PlistValue::Kind::Boolean: value = v->boolean ? 1 : 0; break;
        case PlistValue::Kind::Real:
          value = std::isfinite(v->real) ? int64_t(std::fmax(-2147483648.0, std::fmin(2147483647.0, v->real))) : 0;
          break;
        case PlistValue::Kind::String: value = std::strtoll(v->text.c_str(), nullptr, 10); break;
        default: break;
      }
    }
    // The platform's intValue saturates at the 32-bit limits.
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    slot = int32_t(value);
  }
  return *slot;
}

const std::string& CTAppDescriptor::initialWindowContent() {
  if (!content_) {
    const std::string fallback = bundleName_ + "/" + executable_ + ".qpv";
    text(content_, "CTInitialWindowContent", fallback.c_str());
  }
  return *content_;
}
const std::string& CTAppDescriptor::initialWindowTitle() { return text(title_, "CTInitialWindowTitle", "TestApp"); }
const std::string& CTAppDescriptor::version() { return text(version_, "CFBundleShortVersionString", "1.0"); }
const std::string& CTAppDescriptor::namespaceURI() {
  if (!namespace_) {
    const std::string fallback = std::string(kDescriptorNamespacePrefix) + "2.7";
    text(namespace_, "CTNamespaceURI", fallback.c_str());
  }
  return *namespace_;
}
const std::string& CTAppDescriptor::appID() { return text(appId_, "CFBundleIdentifier", kDefaultAppId); }
const std::string& CTAppDescriptor::forceRenderModeCPUDevices() { return text(cpuDevices_, "CTForceRenderModeCPUDevices", ""); }
const std::string& CTAppDescriptor::renderMode() {
  if (!renderMode_) {
    text(renderMode_, "renderMode", "auto");
    if (*renderMode_ != "cpu") {
      const std::string machine = machine_ ? *machine_ : standin::host::machineName();
      if (machineListed(forceRenderModeCPUDevices(), machine)) renderMode_ = "cpu";
    }
  }
  return *renderMode_;
}
const std::string& CTAppDescriptor::softKeyboardBehavior() { return text(softKeyboard_, "CTSoftKeyboardBehavior", "pan"); }
const std::string& CTAppDescriptor::debugHost() { return text(debugHost_, "DebugHost", ""); }
const std::string& CTAppDescriptor::displayMode() { return text(displayMode_, "CTRequestedDisplayResolution", "standard"); }
const std::string& CTAppDescriptor::displayModeExcludedDevices() {
  return text(displayExcluded_, "CTDisplayResolutionExcludedDevices", "");
}
const std::string& CTAppDescriptor::orientationAnimation() {
  return text(orientationAnimation_, "CTOrientationAnimation", "standard");
}
int32_t CTAppDescriptor::incomingDebugPort() { return integer(debugPort_, "incomingDebugPort", -1); }
int32_t CTAppDescriptor::maxQPVMajorVersion() { return integer(maxVersion_, "CTMaxQPVMajorVersion", 51); }
bool CTAppDescriptor::debugMode() { return flag(debugMode_, "DebugMode", false); }
bool CTAppDescriptor::enablePingback() { return flag(pingback_, "EnablePingback", false); }
bool CTAppDescriptor::pushNotificationEnabled() { return flag(push_, "CTPushNotificationEnabled", false); }
bool CTAppDescriptor::autoOrients() { return flag(autoOrients_, "CTAutoOrients", false); }
bool CTAppDescriptor::wantsLandscape() {
  if (!landscape_) {
    const PlistValue* v = info_.find("CTAspectRatio");
    landscape_ = v && v->kind == PlistValue::Kind::String && v->text == "landscape";
  }
  return *landscape_;
}
bool CTAppDescriptor::wantsPortrait() {
  if (!portrait_) {
    const PlistValue* v = info_.find("CTAspectRatio");
    portrait_ = v && v->kind == PlistValue::Kind::String && v->text == "portrait";
  }
  return *portrait_;
}
bool CTAppDescriptor::hasDefaultOrientation() {
  if (!defaultOrientation_) defaultOrientation_ = info_.find("UIInterfaceOrientation") != nullptr;
  return *defaultOrientation_;
}
bool CTAppDescriptor::wantsFullScreen() { return flag(fullScreen_, "UIStatusBarHidden", true); }
bool CTAppDescriptor::exitsOnSuspend() { return flag(exitsOnSuspend_, "UIApplicationExitsOnSuspend", false); }
bool CTAppDescriptor::resolveURLAgainstRootQPV() { return flag(resolveAgainstRoot_, "CTResolveURLAgainstRootQPV", false); }
bool CTAppDescriptor::wantsTextureUploadTracking() { return flag(textureTracking_, "CTTextureUploadTracking", false); }
bool CTAppDescriptor::hidesExtensionSymbols() { return flag(hideExtensionSymbols_, "CTHideZneSymbols", false); }
const std::vector<std::string>& CTAppDescriptor::extensions() {
  if (!extensions_) {
    extensions_.emplace();
    const PlistValue* v = info_.find("Extensions");
    if (v && v->kind == PlistValue::Kind::Array)
      for (const PlistValue& e : v->array)
        if (e.kind == PlistValue::Kind::String) extensions_->push_back(e.text);
  }
  return *extensions_;
}

}  // namespace tq::ios
