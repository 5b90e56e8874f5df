/*
 * Discovery turns listed ids into usable records or skip lines without touching the player;
 * registration then takes the usable ones and gives the player their movies. File contents come in
 * through readBeneath, which opens paths relative to the bundle and tells a missing file from a
 * refused one. A package that fails at any step is passed over and the next one is tried, so one
 * bad package does not stop the rest.
 */
#include "ios/app/extension_discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "netbase/url/parsed_url.h"
#include "platform/files/open_beneath.h"
#include "player/core/extensions/extension_descriptor.h"
#include "player/core/extensions/extension_packages.h"
#include "player/core/player/core_player.h"

namespace tq::ios {

namespace {

// Discovery words its skip line differently for a missing and a refused file, while registration
// treats both as no movie.
enum class Read { kOk, kMissing, kRefused };

// A regular file beneath the bundle, read whole (at most `limit` bytes
// when a limit is given: more is refused unread).
Read readBeneath(const std::string& bundle, const std::string& relative, size_t limit, std::string& out,
                 std::string& why) {
  int fd = -1;
  const int32_t err = openBeneath(bundle, relative, O_RDONLY, 0, &fd);
  // These two codes leave `why` untouched; every other failure fills it in, since the caller
  // prints it after the file's name.
  if (err == 3003 || err == 3007) return Read::kMissing;
  if (err != 0) {
    why = err == 3001 ? "leaves the bundle" : err == 3006 ? "not a regular file" : "file error " + std::to_string(err);
    return Read::kRefused;
  }
  // The open descriptor is examined, not the path, so type and size belong to the very file that
  // is read below.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    why = "not a regular file";
    return Read::kRefused;
  }
  // A limit of 0 means none, which is how the script movies are read.
  if (limit && size_t(st.st_size) > limit) {
    close(fd);
    why = "larger than 1 MB";
    return Read::kRefused;
  }
  out.clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      close(fd);
      why = "cannot be read";
      return Read::kRefused;
    }
    if (n == 0) break;
    out.append(chunk, size_t(n));
    // A file that grows while it is read stays under the limit too.
    if (limit && out.size() > limit) {
      close(fd);
      why = "larger than 1 MB";
      return Read::kRefused;
    }
  }
  close(fd);
  return Read::kOk;
}

// Every failure counts as no folder, and discoverExtensions then passes over the id without a
// line.
bool isFolderBeneath(const std::string& bundle, const std::string& relative) {
  int fd = -1;
  if (openBeneath(bundle, relative, O_RDONLY | O_DIRECTORY, 0, &fd) != 0) return false;
  struct stat st {};
  const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  close(fd);
  return folder;
}

// The id becomes one component of the package path, so ".." or "a/b" would name a different folder
// than one directly under the extensions folder.
bool plainName(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos && id.size() <= kMaxComponentBytes;
}

}  // namespace

ExtensionDiscovery discoverExtensions(const std::string& bundle, const std::vector<std::string>& ids) {
  ExtensionDiscovery found;
  std::vector<std::string> seen;
  for (const std::string& id : ids) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    // Noted before the checks, so a bad id listed twice also gives just one line.
    seen.push_back(id);
    if (!plainName(id)) {
      found.skipped.push_back(id + ": not a package name");
      continue;
    }
    const std::string folder = std::string(kExtensionsFolder) + "/" + id;
    if (!isFolderBeneath(bundle, folder)) continue;
    std::string text, why;
    const Read r = readBeneath(bundle, folder + "/META-INF/ZNE/extension.xml", kExtensionDescriptorLimit, text, why);
    if (r == Read::kMissing) {
      found.skipped.push_back(id + ": no META-INF/ZNE/extension.xml");
      continue;
    }
    if (r == Read::kRefused) {
      found.skipped.push_back(id + ": META-INF/ZNE/extension.xml " + why);
      continue;
    }
    const ExtensionDescriptor d = readExtensionDescriptor(text);
    if (!d.ok) {
      found.skipped.push_back(id + ": META-INF/ZNE/extension.xml " + d.error);
      continue;
    }
    // A negative answer must be caught before the index is converted to size_t, where it would
    // become a huge number.
    const int chosen = chooseExtensionPlatform(d.platforms);
    if (chosen < 0) {
      found.skipped.push_back(id + ": no platform entry for " + kExtensionPlatformName + " or " +
                              kExtensionDefaultPlatform);
      continue;
    }
    const ExtensionPlatformEntry& p = d.platforms[size_t(chosen)];
    DiscoveredExtension e;
    e.folder = folder;
    // The record carries the id as listed, which is also the folder's name; nothing in the
    // descriptor replaces it here.
    e.fields.extensionId = id;
    e.fields.platformName = p.name;
    e.fields.nativeLibrary = p.nativeLibrary;
    e.fields.initializerName = p.initializerName;
    e.fields.finalizerName = p.finalizerName;
    e.fields.isAppDeployed = p.appDeployed;
    const std::string path = bundle + "/" + folder;
    if (p.appDeployed) {
      ParsedUrl url;
      url.fromFilePath((path + "/").c_str(), true, false);
      e.fields.directory = url.url.text() ? url.url.text() : "file://" + path + "/";
    } else {
      e.fields.directory = path;
    }
    found.usable.push_back(std::move(e));
  }
  return found;
}

size_t registerExtensions(CorePlayer& player, bool hiddenSymbols, const std::string& bundle,
                          const ExtensionDiscovery& discovery) {
  ExtensionPackages& packages = player.makeExtensionPackages(hiddenSymbols);
  size_t registered = 0;
  for (const DiscoveredExtension& e : discovery.usable) {
    // An id the player already has is left alone and not counted, so a second call with the same
    // discovery does not load its movie again.
    if (packages.findExtension(e.fields.extensionId.c_str())) continue;
    const std::string library = e.folder + "/META-INF/ZNE/" + e.fields.platformName + "/library.qpv";
    std::string bytes, why;
    // An empty movie file counts the same as none.
    if (readBeneath(bundle, library, 0, bytes, why) != Read::kOk || bytes.empty()) continue;
    // The movie is loaded before the package is registered, so one whose movie is rejected never
    // gets a record. The reverse order would leave an extension registered without its script
    // side.
    if (!player.loadExtensionLibraryMovie("app:/" + library, std::vector<uint8_t>(bytes.begin(), bytes.end())))
      continue;
    if (packages.registerExtension(e.fields)) ++registered;
  }
  return registered;
}

}  // namespace tq::ios
