#pragma once
// The "rtmfp:" transport of the media connections: net/rtmp's connect
// thread asks the installed factory for one, and it runs an
// `RtmfpConnection` on that thread. The channels' messages leave through
// the connection's command and stream flows; what the flows deliver goes to
// the connection's receive path.

#include <functional>
#include <memory>
#include <string>

#include "net/rtmp/rtmp_connection.h"

namespace tq::rtmfp {

class GroupEventSink;
class NetGroupGlue;

class RtmfpTransportFactory final : public rtmp::PeerTransportFactory {
 public:
  // `sessionKeyHex`: the configuration key "RTMFPSessionKey" (32 hex
  // digits). `console`: where the one line about a key that is not set goes
  // (null: standard error). `turnProxy`: the configuration key
  // "RTMFPTURNProxy" (empty: no TURN relay).
  RtmfpTransportFactory(std::string sessionKeyHex, std::function<void(const std::string&)> console,
                        std::string turnProxy = std::string());
  std::unique_ptr<rtmp::PeerTransport> create(rtmp::RtmpConnection& connection) override;

 private:
  std::string key_, turnProxy_;
  std::function<void(const std::string&)> console_;
};

// Makes the player's factory and installs it for every connection (once per
// process; a later call replaces the key and the console).
void installRtmfpTransport(const std::string& sessionKeyHex, std::function<void(const std::string&)> console,
                          const std::string& turnProxy = std::string());

// The peer groups of an "rtmfp:" transport (null for any other transport,
// or when its connection does not run by the first call): the glue over its connection,
// made by the first call, whose events go to `sink` from then on (a later
// call's sink replaces it). The glue lives as long as the transport, past
// its network thread. Player thread.
NetGroupGlue* transportGroups(rtmp::PeerTransport* transport, std::shared_ptr<GroupEventSink> sink);
// Whether the transport is an "rtmfp:" one whose connection runs.
bool transportRunning(rtmp::PeerTransport* transport);

}  // namespace tq::rtmfp
