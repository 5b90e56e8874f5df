// The player's per-frame service of its network connections, installed by
// the network layer above the player (net/netconnection): run in each
// frame's enter phase, before the timelines advance, and shut down when
// the player closes, before its script objects go.
#pragma once

namespace tq::script2 {
class Script2Object;
class Script2Runtime;
}  // namespace tq::script2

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
  // While the player builds a new script-2 global object: adds the classes
  // the network layer serves ("NetConnection"). A player without a network
  // service has none of them.
  virtual void defineScript2Classes(script2::Script2Runtime& rt, script2::Script2Object* global) {}
};

}  // namespace tq
