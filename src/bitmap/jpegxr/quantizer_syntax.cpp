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
      if (channels < 1 || channels > 15) return -5;
      for (uint32_t c = 0; c < channels; ++c) qps[c] = uint8_t(in.bits(8));
      break;
    default:
      break;
  }
  return mode;
}

void writeQuantizer(JpegXrBitWriter& out, uint32_t channels, const uint8_t* qps, int mode) {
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

int32_t readTileQuantizers(JpegXrBitReader& in, const PlaneQuantizerLayout& plane, TileQuantizers& q,
                           int band) {
  uint32_t channels = plane.channels;
  bool all = band < 0;
  if ((all || band == 0) && !plane.dcUniform && readQuantizer(in, channels, q.dc) < 0) return -5;
  if (plane.bands == 3) return 0;
  if ((all || band == 1) && !plane.lpUniform) {
    q.lpUsesDc = in.bit();
    if (q.lpUsesDc) {
      q.lpSets = 1;
      std::memcpy(q.lp[0], q.dc, sizeof q.dc);
    } else {
      q.lpSets = in.bits(4) + 1;
      for (uint32_t s = 0; s < q.lpSets; ++s)
        if (readQuantizer(in, channels, q.lp[s]) < 0) return -5;
    }
  }
  if (plane.bands == 2) return 0;
  if ((all || band == 2) && !plane.hpUniform) {
    q.hpUsesLp = in.bit();
    if (q.hpUsesLp) {
      q.hpSets = q.lpSets;
      std::memcpy(q.hp, q.lp, sizeof q.lp);
    } else {
      q.hpSets = in.bits(4) + 1;
      for (uint32_t s = 0; s < q.hpSets; ++s)
        if (readQuantizer(in, channels, q.hp[s]) < 0) return -5;
    }
  }
  return 0;
}

namespace {

int indexBits(uint32_t sets) {
  if (sets <= 3) return 1;
  if (sets <= 5) return 2;
  if (sets <= 9) return 3;
  return 4;
}

}  // namespace

int32_t readQpIndex(JpegXrBitReader& in, uint32_t sets) {
  if (sets > 16) return -5;
  if (sets < 2) return 0;
  if (!in.bit()) return 0;
  uint32_t index = in.bits(indexBits(sets)) + 1;
  return index < sets ? int32_t(index) : -5;
}

void writeQpIndex(JpegXrBitWriter& out, uint32_t sets, uint32_t index) {
  if (sets < 2) return;
  out.bits(index != 0, 1);
  if (index != 0) out.bits(index - 1, indexBits(sets));
}

int32_t readTileStart(JpegXrBitReader& in, bool checkStartCode, bool trim) {
  uint32_t code = in.bits(24);
  in.bits(8);
  if (checkStartCode && code != 0x000001) return -1;
  return trim ? int32_t(in.bits(4)) : 0;
}

}  // namespace tq::jxr
