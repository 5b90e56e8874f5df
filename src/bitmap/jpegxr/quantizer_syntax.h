// One JPEG XR quantiser as the plane header carries it: a QP for every
// channel of one band and set, after a component mode. The tile-level
// quantisers and macroblock QP indices are read and written by the JPEG XR
// library with the rest of the macroblock layer.
#pragma once

#include <cstdint>

namespace tq {

class JpegXrBitReader;
class JpegXrBitWriter;

namespace jxr {

// Reads one quantiser into qps[0..channels-1]: mode 0 one QP for all,
// 1 one for channel 0 and one for the others, 2 one each, 3 nothing (the
// QPs keep their values). Returns the mode, or -5 for a channel count
// outside 1..15 with mode 2.
int32_t readQuantizer(JpegXrBitReader& in, uint32_t channels, uint8_t* qps);
void writeQuantizer(JpegXrBitWriter& out, uint32_t channels, const uint8_t* qps, int mode);

}  // namespace jxr
}  // namespace tq
