// A package descriptor ("META-INF/ZNE/extension.xml") read by a small
// event-driven reader over the markup scanner: elements by their local
// names, no DTD (a document with one is refused, so no entity of its own
// is ever expanded and nothing outside the text is fetched), at most
// 1 MB, nested at most 64 deep, valid UTF-8 without NUL. Texts are trimmed
// of surrounding white space.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tq {

constexpr size_t kExtensionDescriptorLimit = 1 << 20;
constexpr int kExtensionDescriptorDepthLimit = 64;

// The platform name this system answers to, and the fallback entry's.
inline constexpr const char* kExtensionPlatformName = "iPhone-ARM";
inline constexpr const char* kExtensionDefaultPlatform = "default";

struct ExtensionPlatformEntry {
  std::string name;  // the `name` attribute of <platform>
  std::string nativeLibrary, initializerName, finalizerName;
  bool appDeployed = false;  // <applicationDeployment> seen (a later <deviceDeployment> clears it)
};

struct ExtensionDescriptor {
  bool ok = false;
  std::string error;         // why it was refused
  std::string namespaceUri;  // of <extension>
  std::string extensionId, versionNumber;
  // Texts of the root's children of these names, and whether each is there.
  std::string name, description, copyright;
  bool hasName = false, hasDescription = false, hasCopyright = false, hasVersionNumber = false;
  // Entries of <platform> elements inside <platforms>, in document order.
  std::vector<ExtensionPlatformEntry> platforms;
};

ExtensionDescriptor readExtensionDescriptor(const std::string& text);

// The entry this system uses: the first named "iPhone-ARM", else the last
// named "default"; -1 when there is neither (the package is skipped).
int chooseExtensionPlatform(const std::vector<ExtensionPlatformEntry>& platforms);

}  // namespace tq
