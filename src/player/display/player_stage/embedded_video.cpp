/*
 * Picks the stored frame to show, walks back to where decoding can start, then decodes forward.
 * The returned index describes this decoder's picture, so pass both together next time.
 */
#include "player/display/player_stage/embedded_video.h"

namespace tq {

int32_t decodeStoredVideoTo(EmbeddedVideoDecoder& decoder, const StoredVideoFrames& frames, int32_t ratio,
                            int32_t lastDecoded, bool* decodedAny) {
  if (decodedAny) *decodedAny = false;
  if (frames.count <= 0 || ratio < 0) return lastDecoded;
  int32_t target = ratio % frames.count;
  while (target >= 0 && !frames.has(target)) --target;
  if (target < 0 || target == lastDecoded) return lastDecoded;
  int32_t start = -1;
  for (int32_t pos = target; pos >= 0; --pos) {
    // Tested before the key frame check, so stepping from 2 to 3 decodes frame 3 alone.
    if (lastDecoded >= pos - 1 && lastDecoded < target) {
      // On the way back from the target: carry on after the last one.
      for (int32_t f = lastDecoded + 1; f <= target; ++f) {
        if (frames.has(f)) {
          start = f;
          break;
        }
      }
      break;
    }
    if (frames.has(pos) && decoder.isKeyFrame(frames.data[pos], size_t(frames.lengths[pos]))) {
      start = pos;
      break;
    }
  }
  if (start < 0) return lastDecoded;
  for (int32_t f = start; f <= target; ++f) {
    if (!frames.has(f)) continue;
    if (decoder.decode(frames.data[f], size_t(frames.lengths[f]))) {
      // A refused frame leaves the index behind: K, P, refused ends at 1, so asking for 2 again
      // retries it.
      lastDecoded = f;
      if (decodedAny) *decodedAny = true;
    }
  }
  return lastDecoded;
}

}  // namespace tq
