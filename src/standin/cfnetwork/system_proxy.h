#pragma once
// The system's proxy settings dictionary. Nothing is read from the
// environment: the settings are what the runtime's configuration installs
// (`setSystemProxyDictionary`, once at start-up), and a copy is what
// `CFNetworkCopySystemProxySettings` answers (none until installed).
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tq::standin::cfnetwork {

// The dictionary's keys.
inline constexpr const char kCFNetworkProxiesHTTPEnable[] = "HTTPEnable";
inline constexpr const char kCFNetworkProxiesHTTPProxy[] = "HTTPProxy";
inline constexpr const char kCFNetworkProxiesHTTPPort[] = "HTTPPort";

// A value is a number or a string.
struct ProxyValue {
  std::optional<int64_t> number;
  std::optional<std::string> string;
  static ProxyValue ofNumber(int64_t n) { return {n, std::nullopt}; }
  static ProxyValue ofString(std::string s) { return {std::nullopt, std::move(s)}; }
};
using ProxyDictionary = std::map<std::string, ProxyValue>;

void setSystemProxyDictionary(std::optional<ProxyDictionary> settings);
std::optional<ProxyDictionary> CFNetworkCopySystemProxySettings();

}  // namespace tq::standin::cfnetwork
