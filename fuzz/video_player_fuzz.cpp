// Any bytes as the platform video player's item: byte 0 steers the run
// (which ticks seek, and where to; a pause), the rest is the file, also
// given for every playlist segment or nested name the item opens, so a
// playlist names itself or MP4 / transport stream bodies. The player runs
// as it does in the runtime, its decoding thread beside the ticks: every
// report and sound piece must come in order and within its bounds, the
// thread must go quiet between ticks (it holds the clock busy only while it
// has work), and dropping the player must join it.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_check.h"
#include "standin/avfoundation/video_player.h"

namespace {

using namespace tq::standin;
using namespace tq::standin::avfoundation;

struct Reports final : VideoPlayerObserver, VideoSoundOutput {
  int status = 0, ends = 0;
  bool failed = false;
  double lastSoundEnd = -1;
  const VideoPlayer* player = nullptr;
  void itemStatusChanged(ItemStatus s) override {
    ++status;
    failed = s == ItemStatus::kFailed;
  }
  void itemDidPlayToEnd() override { ++ends; }
  void soundSamples(double seconds, const int16_t* samples, size_t frames) override {
    tq::fuzz::check(samples != nullptr && frames > 0 && seconds >= 0);
    // Never earlier than where the last piece ended (a reset starts anew),
    // nor far past the item time.
    tq::fuzz::check(lastSoundEnd < 0 || seconds >= lastSoundEnd - 1e-6);
    tq::fuzz::check(player->currentSeconds() + VideoPlayer::kSoundLeadSeconds + 1e-6 >= seconds ||
                    player->rate() == 0);
    lastSoundEnd = seconds + double(frames) / 44100;
  }
  void soundReset() override { lastSoundEnd = -1; }
  void soundPaused(bool) override {}
};

// Until the player's thread has nothing to do; false when it never goes
// quiet.
bool settle(host::HostClock& clock) {
  for (int i = 0; i < 20000; ++i) {
    if (clock.busyCount() == 0) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t steer = data[0];
  ++data, --size;
  host::HostClock clock;
  Reports reports;
  int opens = 0;
  {
    VideoPlayer player(
        "item.mp4",
        [&](const std::string&) -> std::unique_ptr<VideoInput> {
          ++opens;
          return std::make_unique<MemoryVideoInput>(data, size);
        },
        &reports, clock);
    reports.player = &player;
    player.setSoundOutput(&reports);
    double now = 0;
    for (int tick = 0; tick < 40; ++tick) {
      tq::fuzz::check(settle(clock));
      player.tick(now);
      if (tick == 0) player.play();
      if ((steer & 7) == tick % 8 && tick > 0) player.seek(double(steer >> 3) / 8.0);
      if ((steer & 0x80) && tick == 10) player.pause();
      if ((steer & 0x80) && tick == 14) player.play();
      if (player.hasNewPixelBuffer()) {
        const std::shared_ptr<const PixelBuffer> p = player.copyPixelBuffer();
        tq::fuzz::check(p && p->width > 0 && p->height > 0 && p->width <= VideoPlayer::kMaxSide &&
                        p->height <= VideoPlayer::kMaxSide && p->bgra.size() == size_t(p->width) * size_t(p->height) * 4);
      }
      now += 1.0 / 15;
    }
    tq::fuzz::check(reports.status <= 1);
  }
  // Dropping the player joined its thread.
  tq::fuzz::check(clock.busyCount() == 0);
  tq::fuzz::check(opens <= VideoPlayer::kMaxOpens + 1);
  return 0;
}
