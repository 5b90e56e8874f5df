// The player's per-frame service of its network connections, installed by
// the network layer above the player (net/netconnection): run in each
// frame's enter phase, before the timelines advance, and shut down when
// the player closes, before its script objects go.
#pragma once

namespace tq {

class PlayerNetService {
 public:
  virtual ~PlayerNetService() = default;
  // Delivers what the connections received since the last frame.
  virtual void serviceFrame() = 0;
  // After the frame's script work, before its URL requests start: the
  // remote calls the frame made go out (one request per connection).
  virtual void afterFrameScripts() {}
  // Pauses the streams of every connection while the application is away
  // (true), and resumes the ones it paused (false).
  virtual void setMediaPaused(bool paused) {}
  // Closes every connection and waits (bounded) for their threads.
  virtual void shutdown() = 0;
};

}  // namespace tq
