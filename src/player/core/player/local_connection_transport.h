// The player's local connection channels: one transport per mode (global,
// per user), made by the local connection layer above the player when a
// movie first connects or sends, owned by the player and given their idle
// pass once per processed frame, the global one inside the profiler's
// ".network.localconnection.idle" span. Until that layer exists nothing
// installs one and the pass costs a pointer test.
#pragma once

namespace tq {

class LocalConnectionTransport {
 public:
  virtual ~LocalConnectionTransport() = default;
  // Posts the queued outgoing messages and delivers those sent to the
  // names registered here.
  virtual void idle() = 0;
};

}  // namespace tq
