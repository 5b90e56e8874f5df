#include "api/identity/app_security_info.h"

#include <strings.h>

#include <cstdlib>

#include "api/library/files/file_services.h"
#include "platform/files/open_beneath.h"

namespace api::identity {

namespace {

bool isAppUrl(const std::string& url) {
  return strncasecmp(url.c_str(), "app:/", 5) == 0 || strncasecmp(url.c_str(), "app-storage:/", 13) == 0;
}

}  // namespace

bool isValidApplicationId(const std::string& id) {
  if (id.empty() || id.size() > 212) return false;
  for (unsigned char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> AppSecurityInfo::checkPermission(const std::string& permission,
                                                            const std::string& sandboxType,
                                                            bool applicationDomain) const {
  if (sandboxType == "runtime") return std::nullopt;
  if (sandboxType == "application") {
    static constexpr const char* kApplication[] = {"file",           "fileRead", "fileWrite", "fileAppstore",
                                                   "filePathAccess", "fileTemp", "httpAll",   "html",
                                                   "window",         "screen"};
    for (const char* p : kApplication)
      if (permission == p) return std::nullopt;
  }
  if (exemption_ != 0 && applicationDomain) return std::nullopt;
  return permission;
}

std::optional<std::string> AppSecurityInfo::applicationDirectoryPath() const {
  tq::ScriptFile folder;
  if (!files_ || files_->applicationDirectory(&folder).failed() || !folder.hasPath) return std::nullopt;
  return folder.path;
}

std::string AppSecurityInfo::applicationID() const {
  std::optional<std::string> folder = applicationDirectoryPath();
  if (!folder) return std::string();
  std::string name = *folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  name = name.substr(name.rfind('/') + 1);
  // The name becomes a folder name elsewhere: only a valid id is one.
  return isValidApplicationId(name) ? name : std::string();
}

std::optional<std::string> AppSecurityInfo::applicationStorageName() const {
  // The checks stand even though the answer is always none: an id that is
  // not one never reaches a folder name.
  (void)isValidApplicationId(applicationID());
  return std::nullopt;
}

std::string AppSecurityInfo::runtimeSupportFolder() const {
  std::string base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    return std::string();
  }
  std::string real;
  const std::string folder = base + "/Kelvo/ZOA";
  return tq::resolveRealPath(folder, real) ? real : folder;
}

std::optional<std::string> AppSecurityInfo::canonicalAppUrl(const std::string& url) const {
  if (!files_ || !isAppUrl(url)) return std::nullopt;
  tq::ScriptFile named, native;
  std::string out;
  if (files_->fromUrl(url, &named).failed() || files_->fromNativePath(named.path, &native).failed() ||
      files_->urlOf(native, &out).failed())
    return std::nullopt;
  return out;
}

std::optional<std::string> AppSecurityInfo::resolveAppUrl(const std::string& relative, const std::string& base,
                                                          bool appUrlRoot) const {
  if (!files_ || !isAppUrl(base) || relative.find(':') != std::string::npos) return std::nullopt;
  std::string prefix;
  if (!relative.empty() && relative[0] == '/')
    prefix = base.substr(0, base.find(':') + 1);
  else if (appUrlRoot && strncasecmp(base.c_str(), "app:", 4) == 0)
    prefix = base.substr(0, base.find('/') + 1);
  else
    prefix = base.substr(0, base.rfind('/') + 1);
  const size_t query = relative.find('?');
  tq::ScriptFile file;
  std::string out;
  if (files_->fromUrl(prefix + relative.substr(0, query), &file).failed() || files_->urlOf(file, &out).failed())
    return std::nullopt;
  if (query != std::string::npos) out += relative.substr(query);
  return out;
}

}  // namespace api::identity
