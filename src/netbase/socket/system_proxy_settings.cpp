/*
 * Keeps one HTTP proxy set for the whole process and answers which proxy a host gets. `refresh`
 * reads the system dictionary into a local set, and `store` copies that set into the shared state
 * under the lock `proxyForHost` takes, so a lookup sees host and port from the same refresh. The
 * current object is published through a separate atomic pointer.
 */
#include "netbase/socket/system_proxy_settings.h"

#include <strings.h>

#include <atomic>
#include <mutex>

#include "standin/cfnetwork/system_proxy.h"

namespace tq {

namespace {

struct ProcessProxies {
  std::recursive_mutex lock;
  bool httpEnabled = false;
  std::string httpHost;
  int32_t httpPort = 0;
  // Never filled on this platform: a secure request finds no proxy.
  bool httpsEnabled = false;
  std::string httpsHost;
  int32_t httpsPort = 0;
  std::vector<std::string> exceptions;
};

ProcessProxies& processProxies() {
  static ProcessProxies p;
  return p;
}

std::atomic<SystemProxySettings*> currentSettings{nullptr};

}  // namespace

void SystemProxySettings::store(const ProxySet& http) {
  ProcessProxies& p = processProxies();
  std::lock_guard<std::recursive_mutex> l(p.lock);
  p.httpEnabled = http.enabled;
  p.httpHost = http.host;
  p.httpPort = http.port;
}

// A null host skips the exceptions. They match the whole name, ignoring case: "a.example" exempts
// "A.EXAMPLE" but not "b.a.example". On false the outputs keep what the caller put there.
bool SystemProxySettings::proxyForHost(const char* host, bool secure, std::string* proxyHost, int32_t* proxyPort) {
  ProcessProxies& p = processProxies();
  std::lock_guard<std::recursive_mutex> l(p.lock);
  const bool enabled = secure ? p.httpsEnabled : p.httpEnabled;
  if (!enabled) return false;
  for (const std::string& e : p.exceptions)
    if (host && strcasecmp(host, e.c_str()) == 0) return false;
  const std::string& h = secure ? p.httpsHost : p.httpHost;
  const int32_t port = secure ? p.httpsPort : p.httpPort;
  if (h.empty() || port == 0) return false;
  if (proxyHost) *proxyHost = h;
  if (proxyPort) *proxyPort = port;
  return true;
}

SystemProxySettings* SystemProxySettings::current() { return currentSettings.load(); }

PlatformProxySettings::PlatformProxySettings() {
  refresh();
  // Not available here: the settings are read once.
  (void)watchForChanges();
  // Published last, so whoever finds the object also finds its settings loaded.
  currentSettings.store(this);
}

PlatformProxySettings::~PlatformProxySettings() {
  SystemProxySettings* self = this;
  // Clears the pointer only if it still names this object; a newer one stays current.
  currentSettings.compare_exchange_strong(self, nullptr);
}

void PlatformProxySettings::refresh() {
  namespace cf = standin::cfnetwork;
  ProxySet http;
  if (std::optional<cf::ProxyDictionary> settings = cf::CFNetworkCopySystemProxySettings()) {
    auto number = [&](const char* key) -> std::optional<int64_t> {
      auto it = settings->find(key);
      return it == settings->end() ? std::nullopt : it->second.number;
    };
    if (std::optional<int64_t> on = number(cf::kCFNetworkProxiesHTTPEnable)) http.enabled = *on == 1;
    auto host = settings->find(cf::kCFNetworkProxiesHTTPProxy);
    if (host != settings->end() && host->second.string) http.host = *host->second.string;
    if (std::optional<int64_t> port = number(cf::kCFNetworkProxiesHTTPPort)) http.port = int32_t(*port);
  }
  // Stored even when the dictionary is missing: the defaults then switch off an earlier proxy.
  store(http);
}

}  // namespace tq
