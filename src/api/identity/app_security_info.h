// What a script core asks about the application: who it is (id and
// version), where it lives, whether code of a sandbox may use an
// application-only capability, and the canonical form of its "app:" and
// "app-storage:" URLs. The API library keeps one per script core, workers
// included (api/library/system/app_security.h).
//
// Until the application descriptor is read, the id is the bundle folder's
// name when that is a valid id (1 to 212 ASCII letters, digits, "." and
// "-"), else there is none; the version is unknown (empty). No publisher
// identity exists here: the publisher questions answer false and "".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tq {
class ScriptFileServices;
}

namespace api::identity {

// 1 to 212 characters of "a-zA-Z0-9.-".
bool isValidApplicationId(const std::string& id);

class AppSecurityInfo {
 public:
  // `files` gives the application folder and the URL arithmetic (null: no
  // application folder, no URLs).
  explicit AppSecurityInfo(tq::ScriptFileServices* files) : files_(files) {}

  // The permission code of a sandbox lacks (nullopt: granted): the runtime's
  // own code holds all, application code the file, HTTP, HTML, window and
  // screen ones; with the same-context exemption set, code of the
  // application's own domain holds all.
  std::optional<std::string> checkPermission(const std::string& permission, const std::string& sandboxType,
                                             bool applicationDomain) const;

  std::string applicationID() const;
  std::string applicationVersion() const { return std::string(); }
  std::optional<std::string> applicationDirectoryPath() const;
  // Another application's storage is not offered on this platform: none,
  // after the id and publisher checks.
  std::optional<std::string> applicationStorageName() const;
  // $XDG_DATA_HOME (or ~/.local/share), "Kelvo", "ZOA", links resolved.
  std::string runtimeSupportFolder() const;

  // An "app:" or "app-storage:" URL (any case) as the file URL of what it
  // names; nullopt for other URLs or one the file services refuse.
  std::optional<std::string> canonicalAppUrl(const std::string& url) const;
  // `relative` (no ':') against such a base: from the scheme when it starts
  // with '/', else from the base's folder (from the top of "app:" when
  // `appUrlRoot`); its query kept.
  std::optional<std::string> resolveAppUrl(const std::string& relative, const std::string& base,
                                           bool appUrlRoot) const;

  bool isPublisherIDDeprecated() const { return false; }
  std::string publisherID() const { return std::string(); }
  std::string verifiedPublisherIdentifier(const std::string&) const { return std::string(); }
  std::string verifiedAndDeprecatedPublisherIdentifier(const std::string&) const { return std::string(); }
  std::string applicationHash() const { return std::string(); }

  void setSameContextExemption(uint64_t word) { exemption_ = word; }
  uint64_t sameContextExemption() const { return exemption_; }

 private:
  tq::ScriptFileServices* files_;
  uint64_t exemption_ = 0;
};

}  // namespace api::identity
