// Native extension discovery at the script entry step: the packages of the
// extension ids the application lists, one folder each under
// "META-INF/ZOA/extensions" of the bundle, each with its descriptor
// "META-INF/ZNE/extension.xml" and, per platform, its script movie
// "META-INF/ZNE/<platform>/library.qpv".
//
// No code is ever loaded from a package, whatever it holds: an extension's
// native code is found only among the functions linked into the program
// (player/core/extensions/extension_symbols.h). A package contributes its
// descriptor and its script movie, both read beneath the bundle (a link
// that leaves it is refused), and nothing else.
#pragma once

#include <string>
#include <vector>

#include "player/core/extensions/native_extension_library.h"

namespace tq {
class CorePlayer;
}

namespace tq::ios {

inline constexpr const char* kExtensionsFolder = "META-INF/ZOA/extensions";

struct DiscoveredExtension {
  ExtensionRecordFields fields;
  std::string folder;  // the package folder below the bundle
};

struct ExtensionDiscovery {
  std::vector<DiscoveredExtension> usable;  // in the order listed
  // One line per package skipped for what it holds ("<id>: why"); a
  // listed package the bundle lacks is skipped without a line.
  std::vector<std::string> skipped;
};

// Reads the listed packages' descriptors and picks each one's platform
// entry (the first "iPhone-ARM", else the last "default"). An id listed
// twice counts once. An id that is not one plain folder name (empty, ".",
// "..", holding "/" or a NUL) is skipped with a line.
ExtensionDiscovery discoverExtensions(const std::string& bundle, const std::vector<std::string>& ids);

// Registers every usable package whose script movie the bundle holds with
// the player and loads that movie (a package without one is not
// registered). Answers the number registered.
size_t registerExtensions(CorePlayer& player, bool hiddenSymbols, const std::string& bundle,
                          const ExtensionDiscovery& discovery);

}  // namespace tq::ios
