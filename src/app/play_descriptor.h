// The bundle's application descriptor (META-INF/ZOA/application.xml): its
// text for the NativeApplication, and the values start-up needs before any
// script runs (the application id, its version, the initial window's
// title, soft keyboard behaviour, render mode and depth-and-stencil
// setting, the namespace that names the descriptor's version), read from
// the root element and its children.
#pragma once

#include <cstddef>
#include <string>

namespace tq {

struct BundleDescriptor {
  bool present = false;
  std::string text;     // the whole file, as it stands
  std::string id;       // <id>, trimmed ("" : none)
  std::string version;  // <versionNumber>, else <version>
  std::string title;    // <initialWindow><title>
  // <initialWindow><softKeyboardBehavior>: "none" keeps the stage where it
  // is when the soft keyboard comes up ("" : the stage pans).
  std::string softKeyboardBehavior;
  // The root element's xmlns ("" : none), and <initialWindow>'s
  // <renderMode> and <depthAndStencil> as they stand (trimmed).
  std::string namespaceUri;
  std::string renderMode;
  std::string depthAndStencil;
  std::string stackTraces;  // <stacktraces>, trimmed
  std::string error;    // why the file was not taken ("" : it was)
};

// A descriptor larger than this is refused: no real one comes near it.
inline constexpr size_t kDescriptorLimit = 1 << 20;

// No file is no descriptor (not an error); a file that cannot be read, is
// over the limit or whose real path leaves the bundle is not taken
// (`error` says why).
BundleDescriptor readBundleDescriptor(const std::string& bundle);
// The values from a descriptor's text; text that is not well formed gives
// what was read before the fault.
void readDescriptorValues(BundleDescriptor& d);

}  // namespace tq
