// The shader jobs' per-frame service and shutdown as the player sees them:
// the script layer makes one on a player's first job start and hands it to
// the player, which services it once per processed frame (finished jobs
// are delivered, idle workers woken) and shuts it down when it closes
// (queued and running jobs cancelled, the workers ended), before the
// script objects the jobs deliver to end.
#pragma once

namespace tq {

class PlayerShaderJobs {
 public:
  virtual ~PlayerShaderJobs() = default;
  virtual void serviceFrame() = 0;
  virtual void shutdown() = 0;
};

}  // namespace tq
