// The JPEG XR decoder's walk over the tile data: in spatial mode every
// tile row (or the one a tile-row filter selects) and every tile column,
// seeking each tile through the index table when there is one; in
// frequency mode one pass per band present (DC, LP, HP, flexbits), each
// over all tiles, seeking every band tile. It reads the tile starts (the
// start code checked for LP, HP and flexbits band tiles) and the
// trim-flexbits count, and schedules the reconstruction of macroblock rows
// (a row once every tile column of it is decoded; in frequency mode every
// row after the last pass) and the final flush.
//
// The per-macroblock work (tile quantisers, entropy decoding, prediction,
// transforms, output) is the MacroblockLayer's.
#pragma once

#include <cstdint>

namespace tq {

class JpegXrBitReader;

namespace jxr {

enum WalkBand : int { kWalkSpatial = -1, kWalkDc = 0, kWalkLp = 1, kWalkHp = 2, kWalkFlexbits = 3 };

struct WalkLayout {
  uint32_t tileColumns = 1, tileRows = 1;
  const uint32_t* columnSizes = nullptr;  // 2n words: sizes then starts, in macroblocks
  const uint32_t* rowSizes = nullptr;
  bool frequencyMode = false;
  int bands = 0;      // 0 all, 1 no flexbits, 2 no highpass, 3 DC only
  bool trim = false;  // the trim-flexbits flag
  const uint64_t* index = nullptr;  // null without an index table
  uint32_t indexCount = 0;
  int tileRowFilter = -1;  // -1: every tile row
  // The padded image in macroblocks: a tile running past it (the header
  // allows one macroblock more) is cut at its edge. 0: not checked.
  uint32_t widthMacroblocks = 0, heightMacroblocks = 0;
};

class MacroblockLayer {
 public:
  virtual ~MacroblockLayer() = default;
  // A tile (band kWalkSpatial) or band tile starts at `in`, after its start
  // code and trim count; reads the tile-level quantisers of both planes and
  // resets or restores the adaptive state. `present` is false for a
  // flexbits band tile whose index entry says it is absent (nothing is
  // read then).
  virtual int32_t beginTile(JpegXrBitReader& in, uint32_t tileColumn, uint32_t tileRow, int band,
                            int trimFlexbits, bool present) = 0;
  // One macroblock (image plane, then alpha plane) of the band.
  virtual int32_t decodeMacroblock(JpegXrBitReader& in, uint32_t column, uint32_t row, int band) = 0;
  // The tile or band tile is done (frequency mode keeps its state).
  virtual void endTile(uint32_t tileColumn, uint32_t tileRow, int band) = 0;
  // Reconstruction stage for macroblock row `row`; `flush` (row = -1) for
  // each of the four runs after the last row.
  virtual int32_t reconstruct(int64_t row) = 0;
};

// Walks the tile data of `data` (length bytes; the tile data base at byte
// `base`). Returns 0 or the first error: -1 for a missing index entry or a
// bad band start code, -4 for reading more than 64 bits past the end, and
// whatever the layer answers.
int32_t walkTiles(const WalkLayout& layout, const uint8_t* data, uint64_t length, uint64_t base,
                  MacroblockLayer& layer);

}  // namespace jxr
}  // namespace tq
