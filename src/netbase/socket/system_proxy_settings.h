#pragma once
// The process's HTTP proxy settings, as the media connections ask for them
// (which proxy to tunnel through for a host). One set for the process,
// read from the system's proxy dictionary when made (changes are not
// watched on this platform) and guarded by a process-wide lock, so any
// thread may ask. The secure set and the exception list are not filled
// here: a secure request never finds a proxy.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tq {

class SystemProxySettings {
 public:
  virtual ~SystemProxySettings() = default;
  // The process's settings object (made with the player globals), or null.
  static SystemProxySettings* current();
  // The proxy for `host`: false when the set the secure flag picks is off,
  // the host is an exception, or no host or port is set.
  bool proxyForHost(const char* host, bool secure, std::string* proxyHost, int32_t* proxyPort);
  virtual void refresh() = 0;
  // 0 when change notifications were set up; 1001 when not available.
  virtual int32_t watchForChanges() = 0;

 protected:
  struct ProxySet {
    bool enabled = false;
    std::string host;
    int32_t port = 0;
  };
  // Under the process-wide lock.
  static void store(const ProxySet& http);
};

// The settings over the system's proxy dictionary (standin/cfnetwork).
class PlatformProxySettings final : public SystemProxySettings {
 public:
  PlatformProxySettings();
  ~PlatformProxySettings() override;
  void refresh() override;
  int32_t watchForChanges() override { return kNotSupported; }
  static constexpr int32_t kNotSupported = 1001;
};

}  // namespace tq
