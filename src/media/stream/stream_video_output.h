// A playing stream's picture storage: the pictures its decode thread fills
// come from here, and the ones shown, dropped or flushed are kept here for
// the next, so a stream in its steady state allocates no planes (the
// planes keep their size: pictures of one size reuse them whole). Kept
// pictures are freed by `reset` and with the output; at most as many are
// kept as were ever in flight at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/video/media_stage.h"

namespace tq::stream {

class StreamVideoOutput final : public PictureAllocator {
 public:
  StreamVideoOutput() { parked_.reserve(8); }
  YuvPicture* obtainPicture() override;
  void parkPicture(YuvPicture* picture) override;
  // Frees the kept pictures.
  void reset();
  // Pictures made since the output was created (not reused ones).
  uint32_t created() const;
  size_t parked() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<YuvPicture>> parked_;
  uint32_t created_ = 0;
};

}  // namespace tq::stream
