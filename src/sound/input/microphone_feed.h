// A publishing stream's side of a microphone: the device's capture thread
// hands it encoded packets, which wait (at most kMaxWaiting, the oldest go
// first) until the player's thread takes them, stamped on the stream's
// publish clock. A packet keeps its place on the capture's sample clock
// relative to the packets before it; the first one of a run (after the
// feed starts, a silence mark or `rebase`) is placed at the publish clock
// now, and no stamp goes back. A pause of every microphone leaves an
// empty packet and the `takePaused` flag: the stream's microphone is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/sync/critical_section.h"
#include "sound/input/microphone_device.h"

namespace tq {

class MicrophoneFeed final : public MicrophoneConsumer {
 public:
  // Two seconds of Nellymoser at 8 kHz.
  static constexpr size_t kMaxWaiting = 64;

  struct Message {
    std::vector<uint8_t> payload;  // empty: the sound stopped
    uint32_t stamp = 0;
  };

  // The capture thread.
  void deliver(const MicrophonePacket& packet) override;
  // The device let the feed go (every microphone paused).
  void paused() override { paused_.store(true); }
  // Whether the device let it go since the last call.
  bool takePaused() { return paused_.exchange(false); }

  // The player's thread. The packets waiting, stamped; `publishMs` is the
  // publish clock now.
  std::vector<Message> take(uint32_t publishMs);
  // The stamp of a message sent now that ends the sound: the next packet
  // starts a new run.
  uint32_t endStamp(uint32_t publishMs);
  // The next packet starts a new run (another microphone).
  void rebase() { baseSet_ = false; }
  // Drops what waits; with `restart` the stamps begin again from 0 (a new
  // publish).
  void clear(bool restart);
  size_t waiting();

 private:
  uint32_t place(int32_t timeMs, uint32_t publishMs);

  TMutex lock_;
  std::deque<MicrophonePacket> waiting_;
  std::atomic<bool> paused_{false};
  // The player's thread's own.
  bool baseSet_ = false;
  int64_t offset_ = 0;
  uint32_t last_ = 0;
};

}  // namespace tq
