#pragma once
// Bundles and user defaults.
//
// A bundle is a folder with an Info.plist and its resources beside it (the
// flat layout of an iOS application). The main bundle is the folder of the
// executable unless setMainBundlePath chose another. A missing Info.plist
// reads as an empty dictionary; a malformed one too, with the reason kept in
// infoError(). Resource names are plain file names: paths and ".." find
// nothing. Localized strings come from <lang>.lproj/<table>.strings for the
// preferred language ("en"), then Base.lproj, else the given value.
//
// User defaults live in memory for the process (registered defaults under
// set values); they are not written to disk yet.

#include <map>
#include <mutex>
#include <string>

#include "standin/corefoundation/object.h"
#include "standin/foundation/property_list.h"

namespace tq::standin::foundation {

class NSBundle : public Object {
 public:
  static NSBundle* mainBundle();
  static void setMainBundlePath(const std::string& path);
  // Nil when the path is no folder.
  static Ref<NSBundle> bundleWithPath(const std::string& path);

  const std::string& bundlePath() const { return path_; }
  const std::string& resourcePath() const { return path_; }
  const PlistValue& infoDictionary() const { return info_; }
  const std::string& infoError() const { return infoError_; }
  const PlistValue* objectForInfoDictionaryKey(const std::string& key) const { return info_.find(key); }
  std::string bundleIdentifier() const { return info_.stringFor("CFBundleIdentifier"); }
  // "" when missing. `type` may be empty (the name carries its extension).
  std::string pathForResource(const std::string& name, const std::string& type) const;
  std::string localizedString(const std::string& key, const std::string& value, const std::string& table = "") const;

 private:
  explicit NSBundle(std::string path);
  std::string path_;
  PlistValue info_;
  std::string infoError_;
  mutable std::mutex stringsMutex_;
  mutable std::map<std::string, std::map<std::string, std::string>> strings_;  // by table
};

class NSUserDefaults {
 public:
  static NSUserDefaults& standardUserDefaults();
  void registerDefaults(const std::map<std::string, PlistValue>& defaults);
  // Null when neither set nor registered.
  const PlistValue* objectForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  int64_t integerForKey(const std::string& key) const;
  std::string stringForKey(const std::string& key) const;
  void setObject(const std::string& key, PlistValue value);
  void setBool(const std::string& key, bool value);
  void setInteger(const std::string& key, int64_t value);
  void setString(const std::string& key, std::string value);
  void removeObjectForKey(const std::string& key);
  bool synchronize() { return true; }
  void reset();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PlistValue> values_;
  std::map<std::string, PlistValue> registered_;
};

}  // namespace tq::standin::foundation
