/*
 * Reads and writes the same bit layout: two mode bits when there is more than one channel, then
 * 8-bit QPs as the mode asks. Three channels in mode 1 take 2 + 8 + 8 = 18 bits.
 */
#include "bitmap/jpegxr/quantizer_syntax.h"

#include <cstring>

#include "bitmap/jpegxr/bit_io.h"

namespace tq::jxr {

int32_t readQuantizer(JpegXrBitReader& in, uint32_t channels, uint8_t* qps) {
  int mode = channels > 1 ? int(in.bits(2)) : 0;
  switch (mode) {
    case 0: {
      uint8_t qp = uint8_t(in.bits(8));
      for (uint32_t c = 0; c < channels && c < 16; ++c) qps[c] = qp;
      break;
    }
    case 1: {
      qps[0] = uint8_t(in.bits(8));
      uint8_t chroma = uint8_t(in.bits(8));
      for (uint32_t c = 1; c < channels && c < 16; ++c) qps[c] = chroma;
      break;
    }
    case 2:
      // Refused after the mode bits are consumed but before any QP is read or stored.
      if (channels < 1 || channels > 15) return -5;
      for (uint32_t c = 0; c < channels; ++c) qps[c] = uint8_t(in.bits(8));
      break;
    default:
      break;
  }
  return mode;
}

void writeQuantizer(JpegXrBitWriter& out, uint32_t channels, const uint8_t* qps, int mode) {
  // A single channel carries no mode bits, and the reader then assumes mode 0, so the writer must
  // too.
  if (channels > 1) out.bits(uint32_t(mode), 2);
  else mode = 0;
  if (mode == 0) {
    out.bits(qps[0], 8);
  } else if (mode == 1) {
    out.bits(qps[0], 8);
    out.bits(channels > 1 ? qps[1] : qps[0], 8);
  } else if (mode == 2) {
    for (uint32_t c = 0; c < channels; ++c) out.bits(qps[c], 8);
  }
}

}  // namespace tq::jxr
