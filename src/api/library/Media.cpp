// The video output without a platform output: initVideo always raises
// Error 5000, and no target is ever a stage video.
#include "bodies/Media.bodies.h"
#include "api/zoa/media/VideoOutput.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::zoa_media::VideoOutput;

void VideoOutput_initVideo(pc::FrameOf<VideoOutput>& f, NN<VideoOutput> self) {
  // The message table has no text for 5000: the error carries its number
  // and this argument.
  f.toplevel()->throwError(tq::builtin_classes::kError, 5000,
                           {f.str("Failure in platform initialization for an ZOA video output"_s)});
}

bool VideoOutput_get_isStageVideo(pc::FrameOf<VideoOutput>& f, NN<VideoOutput> self) {
  // The target is a StageVideo only once the stage video classes exist.
  return false;
}

}  // namespace api::impl
