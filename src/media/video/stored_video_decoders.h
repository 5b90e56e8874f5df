// The decoders of video a movie stores in its frames (the stage's
// `EmbeddedVideoDecoders`): the same Sorenson H.263 and VP6 decoders the
// stream video uses. A stored frame is the codec's packet alone; it is
// given to the decoder as a stream message with a header made for it
// (frame type from the key-frame test, the codec id, for VP6 no crop).
#pragma once

#include <memory>

#include "player/display/player_stage/embedded_video.h"

namespace tq {

class StoredVideoDecoders final : public EmbeddedVideoDecoders {
 public:
  std::unique_ptr<EmbeddedVideoDecoder> open(int32_t codec) override;
};

}  // namespace tq
