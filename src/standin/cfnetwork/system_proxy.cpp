#include "standin/cfnetwork/system_proxy.h"

#include <mutex>

namespace tq::standin::cfnetwork {

namespace {
std::mutex& proxyLock() {
  static std::mutex lock;
  return lock;
}
std::optional<ProxyDictionary>& installed() {
  static std::optional<ProxyDictionary> settings;
  return settings;
}
}  // namespace

void setSystemProxyDictionary(std::optional<ProxyDictionary> settings) {
  std::lock_guard<std::mutex> l(proxyLock());
  installed() = std::move(settings);
}

std::optional<ProxyDictionary> CFNetworkCopySystemProxySettings() {
  std::lock_guard<std::mutex> l(proxyLock());
  return installed();
}

}  // namespace tq::standin::cfnetwork
