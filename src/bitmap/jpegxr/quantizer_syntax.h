// The quantiser syntax of JPEG XR codestreams below the plane header: one
// quantiser (a QP for every channel of one band and set, after a component
// mode), the tile-level quantisers of the bands that are not frame
// uniform, the macroblock QP index, and the start of a tile or band tile.
// The frame-level quantisers of the plane header use readQuantizer too.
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

// The QP tables of one plane of one tile. Filled from the frame's tables,
// then the tile header replaces the bands that are not frame uniform.
struct TileQuantizers {
  uint8_t dc[16] = {};
  uint8_t lp[16][16] = {};
  uint8_t hp[16][16] = {};
  uint32_t lpSets = 1, hpSets = 1;
  bool lpUsesDc = false;  // one LP set equal to the DC QPs; no LP index
  bool hpUsesLp = false;  // HP sets equal to the LP sets; HP index = LP index
};

struct PlaneQuantizerLayout {
  uint32_t channels = 1;
  int bands = 0;  // 0 all, 1 no flexbits, 2 no highpass, 3 DC only
  bool dcUniform = true, lpUniform = true, hpUniform = true;
};

// The tile header's quantisers of one plane (DC, then LP unless DC only,
// then HP unless bands present is 2 or 3), for the bands that are not
// frame uniform; `band` 0, 1 or 2 reads only that band's (a band tile in
// frequency mode), -1 all of them (a spatial tile). Returns 0 or -5.
int32_t readTileQuantizers(JpegXrBitReader& in, const PlaneQuantizerLayout& plane, TileQuantizers& q,
                           int band = -1);

// A macroblock's QP set index for a band with `sets` sets: nothing for one
// set, else one bit (0: set 0) and then the set minus 1 in 1, 2, 3 or 4
// bits. -5 for more than 16 sets or an index at or beyond `sets`.
int32_t readQpIndex(JpegXrBitReader& in, uint32_t sets);
void writeQpIndex(JpegXrBitWriter& out, uint32_t sets, uint32_t index);

// The start of a tile or band tile: the start code 0x00 0x00 0x01 and a
// byte, checked (-1 when it differs) for LP, HP and flexbits band tiles,
// then the trim-flexbits count (4 bits) when `trim` is set (spatial tiles
// and flexbits band tiles only; else 0). Returns the count or -1.
int32_t readTileStart(JpegXrBitReader& in, bool checkStartCode, bool trim);

// Per-tile records: more tiles than this cannot be kept (-6).
constexpr uint64_t kMaxTileRecords = 1931190;

}  // namespace jxr
}  // namespace tq
