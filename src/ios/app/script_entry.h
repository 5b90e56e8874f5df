// The script entry step's own rules, apart from the player: the launch
// arguments, the descriptor file (META-INF/ZOA/application.xml) and the
// values start-up takes from it, the root content's URL inside the bundle,
// and the arguments and reason of the first invoke.
//
// Start-up refuses what it cannot start with one error naming the file:
// a missing, empty, oversized, malformed or too deeply nested descriptor,
// one in another namespace, and root content that is remote ("http://" and
// every other scheme) or leaves the bundle ("..", an absolute path, a NUL,
// a link out). Remote root content is never run with the application's
// rights. The extension ids it lists (in Info.plist or in the descriptor's
// <extensions>) are found and registered by extension_discovery.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tq {
class PlayerScriptCore;
class ScriptObject;
class Toplevel;
}  // namespace tq

namespace tq::ios {

class CTAppDescriptor;

// Larger descriptors are refused unread; no real one comes near it.
inline constexpr size_t kDescriptorFileLimit = 1 << 20;
// Elements nested deeper than this are refused.
inline constexpr int kDescriptorDepthLimit = 64;
inline constexpr const char* kDescriptorPath = "META-INF/ZOA/application.xml";

// The argument list the entry step hands the descriptor: the process's
// first argument, "--" and the queued paths when files were opened before
// it (so that they become the first invoke's arguments), else every
// process argument; "-RegisterForSystemEvents" in second place is dropped.
std::vector<std::string> entryArguments(const std::vector<std::string>& processArgs,
                                        const std::vector<std::string>& openQueue);

struct DescriptorFile {
  bool ok = false;
  std::string path;  // the file as named in errors
  std::string text;
  std::string namespaceUri;
  std::string id, version, title, content;
  std::vector<std::string> extensions;  // the <extensionID>s of <extensions>
  std::string stackTraces;              // <stacktraces>
  // The text of <iPhone><disableCustomKeyboard> (the first of each) is
  // "true": custom keyboards may not serve the application.
  bool disableCustomKeyboard = false;
  // <encryptedLocalStorage><fallbackMode> and <storageMode>, trimmed.
  std::string elsFallbackMode, elsStorageMode;
  std::string error;  // why it was refused
};
// Reads and checks the descriptor of the bundle folder (opened beneath it,
// so a link out of the bundle is refused).
DescriptorFile readDescriptorFile(const std::string& bundle);
// The entry step's read: the file is first opened beneath the bundle and
// sized (the same refusals as readDescriptorFile, before any script runs);
// then script's own classes read it: a File for its path, a FileStream
// opened on it for reading, its whole size read into a ByteArray, that
// turned into a string and parsed as XML. The bytes read take the checks
// of parseDescriptorText before the XML parse sees them. A script error
// on the way refuses the descriptor with its message; so does a file the
// path no longer names. Run inside the player's entry, on a toplevel of
// `core` that has the API classes.
// `xml` (on the caller's stack) receives the parsed XML object of an
// accepted descriptor, which start-up hands to the native application.
DescriptorFile readDescriptorThroughScript(PlayerScriptCore* core, Toplevel* top, const std::string& bundle,
                                           ScriptObject** xml = nullptr);
// The checks on a descriptor's text (path only names it in errors).
DescriptorFile parseDescriptorText(std::string text, const std::string& path);

struct RootContent {
  bool ok = false;
  std::string url;   // "app:/<content>"
  std::string file;  // the content file beneath the bundle
  std::string error;
};
// The root content of the descriptor's initialWindowContent: a file
// beneath the bundle, which must exist there by real path.
RootContent resolveRootContent(const std::string& bundle, const std::string& initialWindowContent);

// An invoke's arguments: texts, or null where the system gave nothing (an
// opened URL's missing source application or annotation).
using InvokeArguments = std::vector<std::optional<std::string>>;
InvokeArguments invokeTexts(const std::vector<std::string>& texts);

struct InvokeRequest {
  std::string reason;  // "standard", "openUrl" or "notification"
  InvokeArguments arguments;
  // "notification": the payload, whose entries become the properties of
  // the one argument, a plain object.
  std::optional<std::vector<std::pair<std::string, std::string>>> payload;
};
// What the first invoke carries at API version `apiVersion`: an opened URL
// (below 25 reason "standard" with the URL; from 25 "openUrl" with the URL,
// the source application and the annotation, null for a missing one), else a
// notification payload from 25 on (`payload`), else "standard" with
// the launch arguments after the first "--".
InvokeRequest initialInvoke(const CTAppDescriptor& descriptor, int32_t apiVersion);

}  // namespace tq::ios
