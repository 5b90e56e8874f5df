// What the stream layer tells the player of its net streams' memory: the
// bytes they hold buffered (their media tracks' queued messages). The
// player's thread asks, for the telemetry memory figures.
#pragma once

#include <cstdint>

namespace tq {

class StreamMemorySource {
 public:
  virtual uint64_t bufferedBytes() const = 0;

 protected:
  ~StreamMemorySource() = default;
};

}  // namespace tq
