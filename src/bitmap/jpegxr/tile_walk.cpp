#include "bitmap/jpegxr/tile_walk.h"

#include "bitmap/jpegxr/bit_io.h"
#include "bitmap/jpegxr/quantizer_syntax.h"

namespace tq::jxr {

namespace {

// An index entry at or above this marks a band tile that is absent.
constexpr uint64_t kAbsentEntry = uint64_t(1) << 63;

struct Walk {
  const WalkLayout& layout;
  const uint8_t* data;
  uint64_t length, base;
  MacroblockLayer& layer;

  uint32_t size(const uint32_t* sizes, uint32_t n, uint32_t i) const { return sizes ? sizes[i] : 0; }
  uint32_t start(const uint32_t* sizes, uint32_t n, uint32_t i) const { return sizes ? sizes[n + i] : 0; }

  // One past the last macroblock row of tile row tr, within the image.
  int64_t rowEnd(uint32_t tr) const {
    int64_t end = int64_t(start(layout.rowSizes, layout.tileRows, tr)) + size(layout.rowSizes, layout.tileRows, tr);
    if (layout.heightMacroblocks && end > int64_t(layout.heightMacroblocks)) end = layout.heightMacroblocks;
    return end;
  }

  // Positions `in` at entry `entry` of the index table (without a table the
  // reader just goes on). -1 for an entry beyond the table.
  int32_t seek(JpegXrBitReader& in, uint64_t entry, bool* present) const {
    *present = true;
    if (!layout.index) return 0;
    if (entry >= layout.indexCount) return -1;
    uint64_t offset = layout.index[entry];
    if (offset >= kAbsentEntry) {
      *present = false;
      return 0;
    }
    in.seekFromBase(offset);
    return 0;
  }

  // One tile or band tile: its start, then its macroblocks row by row;
  // `rowDone` runs after each macroblock row of the tile.
  template <typename RowDone>
  int32_t tile(JpegXrBitReader& in, uint32_t tc, uint32_t tr, int band, bool present, RowDone&& rowDone) {
    int32_t trim = 0;
    if (present) {
      bool checked = band == kWalkLp || band == kWalkHp || band == kWalkFlexbits;
      bool carriesTrim = layout.trim && (band == kWalkSpatial || band == kWalkFlexbits);
      trim = readTileStart(in, checked, carriesTrim);
      if (trim < 0) return trim;
    }
    if (in.overrun()) return -4;
    if (int32_t r = layer.beginTile(in, tc, tr, band, trim, present); r < 0) return r;
    uint32_t x0 = start(layout.columnSizes, layout.tileColumns, tc);
    uint32_t y0 = start(layout.rowSizes, layout.tileRows, tr);
    uint32_t w = size(layout.columnSizes, layout.tileColumns, tc);
    uint32_t h = size(layout.rowSizes, layout.tileRows, tr);
    uint64_t yEnd = uint64_t(y0) + h, xEnd = uint64_t(x0) + w;
    if (layout.heightMacroblocks && yEnd > layout.heightMacroblocks) yEnd = layout.heightMacroblocks;
    if (layout.widthMacroblocks && xEnd > layout.widthMacroblocks) xEnd = layout.widthMacroblocks;
    for (uint32_t y = y0; y < yEnd; ++y) {
      if (int32_t r = rowDone(y, true); r < 0) return r;
      for (uint32_t x = x0; x < xEnd; ++x) {
        if (int32_t r = layer.decodeMacroblock(in, x, y, band); r < 0) return r;
        if (in.overrun()) return -4;
      }
    }
    layer.endTile(tc, tr, band);
    in.align();
    return 0;
  }

  int32_t run() {
    JpegXrBitReader in(data, size_t(length));
    in.seekFromBase(base);
    in.setBase();
    uint32_t firstRow = 0, lastRow = layout.tileRows;
    if (layout.tileRowFilter >= 0) {
      // Only the index table says where a tile row starts.
      if (uint32_t(layout.tileRowFilter) >= layout.tileRows || !layout.index) return -1;
      firstRow = uint32_t(layout.tileRowFilter);
      lastRow = firstRow + 1;
    }
    int64_t pending = -1;  // the last macroblock row decoded and not yet reconstructed
    auto reconstructUpTo = [&](int64_t row) -> int32_t {
      for (; pending >= 0 && pending <= row; ++pending) {
        if (int32_t r = layer.reconstruct(pending); r < 0) return r;
      }
      return 0;
    };
    if (!layout.frequencyMode) {
      for (uint32_t tr = firstRow; tr < lastRow; ++tr) {
        for (uint32_t tc = 0; tc < layout.tileColumns; ++tc) {
          bool present;
          if (int32_t r = seek(in, uint64_t(tr) * layout.tileColumns + tc, &present); r < 0) return r;
          bool last = tc + 1 == layout.tileColumns;
          // Rows are reconstructed once the last tile column has decoded them:
          // before each row of that column, the rows above it.
          int32_t r = tile(in, tc, tr, kWalkSpatial, true, [&](uint32_t y, bool) -> int32_t {
            if (!last) return 0;
            if (pending < 0) pending = y;
            return reconstructUpTo(int64_t(y) - 1);
          });
          if (r < 0) return r;
        }
        if (int32_t r = reconstructUpTo(rowEnd(tr) - 1); r < 0) return r;
      }
    } else {
      int passes = 4 - (layout.bands > 3 ? 0 : layout.bands);
      uint64_t perTile = uint64_t(passes);
      for (int band = 0; band < passes; ++band) {
        for (uint32_t tr = firstRow; tr < lastRow; ++tr) {
          for (uint32_t tc = 0; tc < layout.tileColumns; ++tc) {
            bool present;
            uint64_t entry = (uint64_t(tr) * layout.tileColumns + tc) * perTile + uint64_t(band);
            if (int32_t r = seek(in, entry, &present); r < 0) return r;
            if (!present && band != kWalkFlexbits) return -1;
            int32_t r = tile(in, tc, tr, band, present, [](uint32_t, bool) -> int32_t { return 0; });
            if (r < 0) return r;
          }
        }
      }
      // The whole image (or the selected tile row) after the last pass.
      for (uint32_t tr = firstRow; tr < lastRow; ++tr)
        for (int64_t y = start(layout.rowSizes, layout.tileRows, tr); y < rowEnd(tr); ++y)
          if (int32_t r = layer.reconstruct(y); r < 0) return r;
    }
    for (int i = 0; i < 4; ++i)
      if (int32_t r = layer.reconstruct(-1); r < 0) return r;
    return 0;
  }
};

}  // namespace

int32_t walkTiles(const WalkLayout& layout, const uint8_t* data, uint64_t length, uint64_t base,
                  MacroblockLayer& layer) {
  Walk walk{layout, data, length, base, layer};
  return walk.run();
}

}  // namespace tq::jxr
