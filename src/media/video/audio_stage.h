// The audio stage of a stream: each audio message's body (the sound flags
// byte, then the codec's data) decoded into PCM with the sound decoders of
// the mixer, in the message's own format.
//
// Not built yet: formats whose frames depend on earlier messages (MP3's bit
// reservoir, AAC, the speech codecs) keep no state across messages here;
// such messages are refused.
#pragma once

#include <cstdint>
#include <vector>

#include "media/video/decoded_pictures.h"

namespace tq {

class AudioStage {
 public:
  // Appends the PCM of one message to out and gives its format; false for
  // a message that is empty, of a format the stage does not decode, or
  // whose data decodes to nothing.
  bool decode(const uint8_t* body, uint32_t length, std::vector<uint8_t>* out, PcmFormat* format);
};

}  // namespace tq
