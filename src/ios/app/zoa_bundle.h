// The runtime's own resource bundle: its folder (Versions/1.0 of the
// bundle that holds the runtime, here the main bundle), resources looked
// up there first and then per preferred language in "<lang>.lproj"
// folders ("en.lproj" last), and localized strings from its strings files,
// each table read once.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace tq::ios {

// Text that starts with a UTF-16 byte-order mark (either order) converted
// to UTF-8; any other bytes as they stand.
std::string utf16MarkedText(const std::string& bytes);

class ZOA_ZOABundle {
 public:
  // The main bundle's path followed by "Versions/1.0".
  static std::string defaultBundlePath();
  // A bundle whose resources are defaultBundlePath()/Resources.
  static ZOA_ZOABundle zoabundle();

  explicit ZOA_ZOABundle(std::string resourcePath = "") : resourcePath_(std::move(resourcePath)) {}
  ZOA_ZOABundle(const ZOA_ZOABundle& other) : resourcePath_(other.resourcePath_) {}

  const std::string& resourcePath() const { return resourcePath_; }
  // "" when no file is found. `type` is the extension ("" for none).
  std::string pathForResource(const std::string& name, const std::string& type) const;
  // The file beneath the resource folder; else in the folder of each of
  // the languages ("de-DE;en" as the platform lists them: the folder is
  // "de_DE.lproj"), in order; else in "en.lproj"; else "".
  std::string pathForLocalizedResource(const std::string& relativePath, const std::string& languages) const;
  // The same with the platform's preferred languages.
  std::string pathForLocalizedResource(const std::string& relativePath) const;
  // The text of `key` in the table ("Localizable" when empty; the file
  // "<table>.strings", UTF-16 with its byte-order mark or UTF-8); else
  // `value` when not empty, else the key.
  std::string localizedStringForKey(const std::string& key, const std::string& value, const std::string& table) const;
  // Nothing is loaded from interface files on this platform: false.
  bool loadNibNamed(const std::string& name) const;

 private:
  std::string resourcePath_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::map<std::string, std::string>> tables_;  // by file name
};

}  // namespace tq::ios
