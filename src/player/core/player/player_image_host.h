// The player as bitmap decoding and image memory see it: the size rule of
// its governing movie version, the ResourceTracker its decoded bitmaps,
// mip levels and cached surfaces register in, and the abort a JPEG
// library out-of-memory condition asks for.
//
// The tracker is ticked once per processed frame (resources untouched for
// 300 frames are purged) and purged whole on a memory warning. Warnings may
// arrive on any thread; only the player's thread purges, so a warning from
// elsewhere is recorded and carried out at the next frame.
//
// Decodes on the player's thread are ".rend.buildbits" spans on the
// player's telemetry; background decodes are not timed (the telemetry is
// the player thread's to read).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "bitmap/decode/bitmap_decode.h"
#include "surface/image/resource_tracker.h"

namespace tq {

class CorePlayer;

class PlayerImageHost final : public BitmapDecodeHost {
 public:
  explicit PlayerImageHost(CorePlayer& player) : player_(player) {}

  bool isBitmapSizeValid(int32_t width, int32_t height) override;
  int32_t getRootMovieVersion() override;
  ResourceTracker* resourceTracker() override { return &tracker_; }
  void abortForDecode() override;
  // ".rend.buildbits" on the player's telemetry (any thread: the session
  // locks; nested spans per thread up to a small depth).
  void beginSpan(const char* name) override;
  void endSpan() override;

  ResourceTracker& tracker() { return tracker_; }
  // Once per processed frame, on the player's thread: a recorded warning's
  // purge, then the tracker's tick.
  void frameProcessed();
  // A memory warning: purges now when onPlayerThread, else at the next
  // frame. Returns the bytes freed now.
  int64_t memoryWarning(bool onPlayerThread);
  bool purgeRequested() const { return purgeRequested_.load(); }

 private:
  CorePlayer& player_;
  ResourceTracker tracker_;
  std::atomic<bool> purgeRequested_{false};
  std::thread::id owner_ = std::this_thread::get_id();  // the player's thread
  std::vector<std::pair<const char*, uint64_t>> spans_;  // open spans: name, start (0: not timed)
};

}  // namespace tq
