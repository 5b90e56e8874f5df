/*
 * Reads resources, Info.plist values and translated strings from a folder, and keeps user defaults
 * in two maps in memory. A bundle reads its Info.plist on construction and a strings table on its
 * first lookup, then keeps both, so a later change to those files is seen only by a new bundle.
 * The main bundle is made on first use and dropped when its path is set. The typed defaults
 * getters and setters go through objectForKey and setObject, which take the lock.
 */
#include "standin/foundation/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace tq::standin::foundation {

namespace {
bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// Keeps lookups inside the bundle's folder. A NUL is refused too: the file calls take C strings
// and stop at it, so the name checked and the name opened would differ. "a..b" still passes.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}
std::string executableFolder() {
  char buffer[4096];
  // readlink writes no terminator, so the string is built from the length it returns.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}
std::mutex gMainMutex;
Ref<NSBundle> gMain;
std::string gMainPath;
}  // namespace

// Whatever happens to Info.plist, info_ ends up a dictionary, so lookups need no check of its
// kind.
NSBundle::NSBundle(std::string path) : path_(std::move(path)) {
  std::string plist = path_ + "/Info.plist";
  if (!isFile(plist)) {
    info_.kind = PlistValue::Kind::Dict;
    return;
  }
  PlistResult r = readPropertyListFile(plist);
  if (r.ok && r.value.kind == PlistValue::Kind::Dict) {
    info_ = std::move(r.value);
  } else {
    info_ = PlistValue{};
    info_.kind = PlistValue::Kind::Dict;
    // r.ok is true here when the file parsed but its root is, say, an array.
    infoError_ = r.ok ? "Info.plist: the root is no dictionary" : "Info.plist: " + r.error;
    std::fprintf(stderr, "%s\n", infoError_.c_str());
  }
}

NSBundle* NSBundle::mainBundle() {
  std::lock_guard lock(gMainMutex);
  if (!gMain) gMain = Ref<NSBundle>(new NSBundle(gMainPath.empty() ? executableFolder() : gMainPath));
  return gMain.get();
}

void NSBundle::setMainBundlePath(const std::string& path) {
  std::lock_guard lock(gMainMutex);
  gMainPath = path;
  gMain = nullptr;  // read again on next use
}

Ref<NSBundle> NSBundle::bundleWithPath(const std::string& path) {
  if (!isDirectory(path)) return nullptr;
  return Ref<NSBundle>(new NSBundle(path));
}

std::string NSBundle::pathForResource(const std::string& name, const std::string& type) const {
  std::string file = type.empty() ? name : name + "." + type;
  // The joined name is checked, so a slash in the type is refused as well as one in the name.
  if (!plainName(file)) return "";
  std::string path = path_ + "/" + file;
  return isFile(path) ? path : "";
}

std::string NSBundle::localizedString(const std::string& key, const std::string& value, const std::string& table) const {
  std::string name = table.empty() ? "Localizable" : table;
  if (!plainName(name + ".strings")) return value.empty() ? key : value;
  std::lock_guard lock(stringsMutex_);
  auto it = strings_.find(name);
  if (it == strings_.end()) {
    std::map<std::string, std::string> merged;
    // The later file overwrites equal keys: with "a" as "1" in Base and "2" in en the result is
    // "2", while a key found only in Base stays.
    for (const char* folder : {"Base.lproj", "en.lproj"}) {  // the preferred language wins
      std::string path = path_ + "/" + folder + "/" + name + ".strings";
      FILE* f = std::fopen(path.c_str(), "rb");
      if (!f) continue;
      std::string text;
      char buffer[65536];
      size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= kMaxPropertyListBytes)
        text.append(buffer, got);
      std::fclose(f);
      StringsResult r = parseStringsFile(text);
      if (!r.ok) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), r.error.c_str());
        continue;
      }
      for (auto& [k, v] : r.table) merged[k] = v;
    }
    // A table with no readable file is stored empty, so the disk isn't tried again for it.
    it = strings_.emplace(name, std::move(merged)).first;
  }
  auto found = it->second.find(key);
  if (found != it->second.end()) return found->second;
  return value.empty() ? key : value;
}

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
  static NSUserDefaults defaults;
  return defaults;
}

// A later registration replaces equal keys and keeps the others; values_ is untouched, so set
// values still win.
void NSUserDefaults::registerDefaults(const std::map<std::string, PlistValue>& defaults) {
  std::lock_guard lock(mutex_);
  for (const auto& [k, v] : defaults) registered_[k] = v;
}

const PlistValue* NSUserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it != values_.end()) return &it->second;
  it = registered_.find(key);
  return it != registered_.end() ? &it->second : nullptr;
}

bool NSUserDefaults::boolForKey(const std::string& key) const {
  const PlistValue* v = objectForKey(key);
  if (!v) return false;
  // Wraps a copy in a dictionary of one entry so that the conversion is the one PlistValue applies
  // to its own entries.
  PlistValue wrapper;
  wrapper.kind = PlistValue::Kind::Dict;
  wrapper.dict.push_back(PlistEntry{key, *v});
  return wrapper.boolFor(key);
}

int64_t NSUserDefaults::integerForKey(const std::string& key) const {
  const PlistValue* v = objectForKey(key);
  if (!v) return 0;
  if (v->kind == PlistValue::Kind::Boolean) return v->boolean;
  PlistValue wrapper;
  wrapper.kind = PlistValue::Kind::Dict;
  wrapper.dict.push_back(PlistEntry{key, *v});
  return wrapper.integerFor(key);
}

std::string NSUserDefaults::stringForKey(const std::string& key) const {
  const PlistValue* v = objectForKey(key);
  return v && v->kind == PlistValue::Kind::String ? v->text : "";
}

// The typed setters below call this without holding mutex_, which is not recursive and can't be
// locked twice by one thread.
void NSUserDefaults::setObject(const std::string& key, PlistValue value) {
  std::lock_guard lock(mutex_);
  values_[key] = std::move(value);
}

void NSUserDefaults::setBool(const std::string& key, bool value) {
  PlistValue v;
  v.kind = PlistValue::Kind::Boolean;
  v.boolean = value;
  setObject(key, std::move(v));
}

void NSUserDefaults::setInteger(const std::string& key, int64_t value) {
  PlistValue v;
  v.kind = PlistValue::Kind::Integer;
  v.integer = value;
  setObject(key, std::move(v));
}

void NSUserDefaults::setString(const std::string& key, std::string value) {
  // kind keeps its default, which has to be String for stringForKey to answer the text.
  PlistValue v;
  v.text = std::move(value);
  setObject(key, std::move(v));
}

// Removes only the set value; a registered default for the key shows again.
void NSUserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
}

void NSUserDefaults::reset() {
  std::lock_guard lock(mutex_);
  values_.clear();
  registered_.clear();
}

}  // namespace tq::standin::foundation
