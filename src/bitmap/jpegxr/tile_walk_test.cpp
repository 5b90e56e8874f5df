/*
 * Drives walkTiles over small hand-built byte arrays and checks which layer calls it makes and in
 * what order. A recording layer turns tile starts, macroblocks and reconstruction calls into short
 * text tokens, and reads one byte per macroblock so that a token also shows where the reader
 * stood. The tests fill a WalkLayout, run the walk and compare the joined tokens, the returned
 * error code or both. In the expected strings T is a tile start, M a macroblock, R a reconstructed
 * row and F a flush run.
 */
#include "bitmap/jpegxr/tile_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bitmap/jpegxr/bit_io.h"

namespace tq::jxr {
namespace {

// Records what the walk asks for; every macroblock reads one byte, which
// the test data sets to show where the reader was.
struct Recorder : MacroblockLayer {
  std::vector<std::string> events;
  // Token: column, row, then 'b' and the band in frequency mode, 't' and a non-zero trim count,
  // and '-' for an absent band tile. Column 0, row 0, band 3, absent gives "T00b3-".
  int32_t beginTile(JpegXrBitReader&, uint32_t tc, uint32_t tr, int band, int trim, bool present) override {
    char text[32];
    std::snprintf(text, sizeof text, "T%u%u", tc, tr);
    std::string e = text;
    if (band >= 0) e += 'b', e += char('0' + band);
    if (trim) e += 't', e += char('0' + trim);
    if (!present) e += '-';
    events.push_back(e);
    return 0;
  }
  int32_t decodeMacroblock(JpegXrBitReader& in, uint32_t x, uint32_t y, int) override {
    char text[32];
    // Reading through the walk's own reader makes the value depend on its seeks: a wrong tile
    // offset changes the number, not just the order.
    std::snprintf(text, sizeof text, "M%u%u=%u", x, y, in.bits(8));
    events.push_back(text);
    return 0;
  }
  void endTile(uint32_t, uint32_t, int) override {}
  int32_t reconstruct(int64_t row) override {
    char text[32];
    std::snprintf(text, sizeof text, "R%lld", static_cast<long long>(row));
    // The flush runs pass row -1, so they are told apart by sign and lose their number.
    events.push_back(row < 0 ? "F" : text);
    return 0;
  }
  std::string joined() const {
    std::string s;
    for (const std::string& e : events) s += e + " ";
    return s;
  }
};

using Bytes = std::vector<uint8_t>;

// Four start bytes, then one byte per macroblock. The third byte is a parameter because it is the
// one the start code check looks at.
Bytes tileBytes(std::initializer_list<uint8_t> macroblocks, uint8_t third = 0x01) {
  Bytes b = {0x00, 0x00, third, 0x00};
  for (uint8_t m : macroblocks) b.push_back(m);
  return b;
}

TEST(JpegXrTileWalk, SpatialUntiled) {
  // Sizes come first, then starts: one tile column two macroblocks wide from 0, and the same for
  // rows.
  uint32_t columns[2] = {2, 0}, rows[2] = {2, 0};
  WalkLayout layout;
  layout.columnSizes = columns;
  layout.rowSizes = rows;
  Bytes data = {0xAA};  // before the tile data base
  Bytes tile = tileBytes({1, 2, 3, 4});
  data.insert(data.end(), tile.begin(), tile.end());
  Recorder r;
  // Base 1 skips the 0xAA byte. If the base were ignored, the macroblock values would be shifted
  // by one byte.
  ASSERT_EQ(walkTiles(layout, data.data(), data.size(), 1, r), 0);
  EXPECT_EQ(r.joined(), "T00 M00=1 M10=2 R0 M01=3 M11=4 R1 F F F F ");
}

// Two by two tiles of one macroblock each. Tile t is row * 2 + column and its macroblock byte is
// 10 + t, so tile (1, 0) reads 11.
struct Tiled {
  uint32_t columns[4] = {1, 1, 0, 1}, rows[4] = {1, 1, 0, 1};
  Bytes data;
  std::vector<uint64_t> index;
  WalkLayout layout;
  Tiled() {
    // Tiles stored in reverse order; the index table finds them.
    index.resize(4);
    for (int t = 3; t >= 0; --t) {
      // Each tile takes 5 bytes, so the offsets for tiles 3, 2, 1 and 0 are 0, 5, 10 and 15.
      // Reading straight on without the table would meet 13 first.
      index[t] = data.size();
      Bytes tile = tileBytes({uint8_t(10 + t)});
      data.insert(data.end(), tile.begin(), tile.end());
    }
    layout.tileColumns = layout.tileRows = 2;
    layout.columnSizes = columns;
    layout.rowSizes = rows;
    layout.index = index.data();
    layout.indexCount = 4;
  }
};

TEST(JpegXrTileWalk, SpatialTiledSeeksEveryTile) {
  Tiled t;
  Recorder r;
  ASSERT_EQ(walkTiles(t.layout, t.data.data(), t.data.size(), 0, r), 0);
  EXPECT_EQ(r.joined(), "T00 M00=10 T10 M10=11 R0 T01 M01=12 T11 M11=13 R1 F F F F ");
}

TEST(JpegXrTileWalk, TileRowFilter) {
  Tiled t;
  t.layout.tileRowFilter = 1;
  Recorder r;
  ASSERT_EQ(walkTiles(t.layout, t.data.data(), t.data.size(), 0, r), 0);
  // Row 0 is neither decoded nor reconstructed, yet the four flush runs still follow.
  EXPECT_EQ(r.joined(), "T01 M01=12 T11 M11=13 R1 F F F F ");
  // There are tile rows 0 and 1 only, so 2 selects a row without index entries.
  t.layout.tileRowFilter = 2;
  EXPECT_EQ(walkTiles(t.layout, t.data.data(), t.data.size(), 0, r), -1);
  t.layout.tileRowFilter = 1;
  t.layout.index = nullptr;  // no table: no way to find the row
  EXPECT_EQ(walkTiles(t.layout, t.data.data(), t.data.size(), 0, r), -1);
}

TEST(JpegXrTileWalk, FrequencyPassesThenReconstruction) {
  uint32_t columns[2] = {1, 0}, rows[2] = {2, 0};
  Bytes data;
  std::vector<uint64_t> index;
  for (int band = 0; band < 3; ++band) {
    // Band tiles are 6 bytes long, which puts the three passes at 0, 6 and 12.
    index.push_back(data.size());
    Bytes tile = tileBytes({uint8_t(band * 2), uint8_t(band * 2 + 1)});
    data.insert(data.end(), tile.begin(), tile.end());
  }
  WalkLayout layout;
  layout.columnSizes = columns;
  layout.rowSizes = rows;
  layout.frequencyMode = true;
  layout.bands = 1;  // no flexbits: three passes
  layout.index = index.data();
  layout.indexCount = 3;
  Recorder r;
  ASSERT_EQ(walkTiles(layout, data.data(), data.size(), 0, r), 0);
  // No row is reconstructed between passes: a macroblock is complete only after its last band, so
  // R0 and R1 come after the third pass.
  EXPECT_EQ(r.joined(), "T00b0 M00=0 M01=1 T00b1 M00=2 M01=3 T00b2 M00=4 M01=5 R0 R1 F F F F ");
  // A bad LP band start code; the DC band's is not checked.
  data[index[1] + 2] = 0x02;
  Recorder bad;
  EXPECT_EQ(walkTiles(layout, data.data(), data.size(), 0, bad), -1);
  // The LP start code is restored first, so that the changed DC byte is the one difference from
  // the good data.
  data[index[1] + 2] = 0x01;
  data[2] = 0x07;
  Recorder dc;
  EXPECT_EQ(walkTiles(layout, data.data(), data.size(), 0, dc), 0);
  // An index table too short for the passes.
  layout.indexCount = 2;
  Recorder shortTable;
  EXPECT_EQ(walkTiles(layout, data.data(), data.size(), 0, shortTable), -1);
}

TEST(JpegXrTileWalk, AbsentFlexbitsAndTrim) {
  uint32_t columns[2] = {1, 0}, rows[2] = {1, 0};
  Bytes data;
  std::vector<uint64_t> index;
  for (int band = 0; band < 3; ++band) {
    index.push_back(data.size());
    Bytes tile = tileBytes({uint8_t(band)});
    data.insert(data.end(), tile.begin(), tile.end());
  }
  // Bit 63 set marks the flexbits band tile as absent; the entry is not an offset into the data.
  index.push_back(uint64_t(1) << 63);
  WalkLayout layout;
  layout.columnSizes = columns;
  layout.rowSizes = rows;
  layout.frequencyMode = true;
  layout.bands = 0;
  layout.trim = true;
  layout.index = index.data();
  layout.indexCount = 4;
  Recorder r;
  ASSERT_EQ(walkTiles(layout, data.data(), data.size(), 0, r), 0);
  // The flexbits band tile is absent: no start, no trim count read; its
  // macroblocks still run so prediction completes without flexbits.
  EXPECT_EQ(r.joined(), "T00b0 M00=0 T00b1 M00=1 T00b2 M00=2 T00b3- M00=255 R0 F F F F ");
  // Spatial tiles carry the trim count.
  WalkLayout spatial;
  spatial.columnSizes = columns;
  spatial.rowSizes = rows;
  spatial.trim = true;
  // After the four start bytes the trim count takes 4 bits, so 0x5A 0xB0 splits into 5 and then
  // 0xAB, which is 171. The macroblock byte therefore starts in mid-byte.
  Bytes tile = {0x00, 0x00, 0x01, 0x00, 0x5A, 0xB0};
  Recorder s;
  ASSERT_EQ(walkTiles(spatial, tile.data(), tile.size(), 0, s), 0);
  EXPECT_EQ(s.joined(), "T00t5 M00=171 R0 F F F F ");
}

TEST(JpegXrTileWalk, TilesAreCutAtTheImageEdge) {
  // The header allows a last tile one macroblock past the image.
  uint32_t columns[4] = {1, 2, 0, 1}, rows[2] = {2, 0};
  WalkLayout layout;
  layout.tileColumns = 2;
  layout.columnSizes = columns;
  layout.rowSizes = rows;
  // With a 2 by 1 image, column 2 and row 1 are cut away. Were row 1 decoded, the first tile would
  // read on into the second tile's start bytes, as there is no index table to seek by.
  layout.widthMacroblocks = 2;
  layout.heightMacroblocks = 1;
  Bytes data = tileBytes({1});
  Bytes second = tileBytes({2});
  data.insert(data.end(), second.begin(), second.end());
  Recorder r;
  ASSERT_EQ(walkTiles(layout, data.data(), data.size(), 0, r), 0);
  EXPECT_EQ(r.joined(), "T00 M00=1 T10 M10=2 R0 F F F F ");
}

TEST(JpegXrTileWalk, TruncatedDataStops) {
  // The layout asks for 1600 macroblocks, but the data holds one macroblock byte.
  uint32_t columns[2] = {40, 0}, rows[2] = {40, 0};
  WalkLayout layout;
  layout.columnSizes = columns;
  layout.rowSizes = rows;
  Bytes data = tileBytes({1});
  Recorder r;
  EXPECT_EQ(walkTiles(layout, data.data(), data.size(), 0, r), -4);
  // The walk must give up soon after the 64 bits of tolerated overrun, about eight more
  // macroblocks, and not record all 1600.
  EXPECT_LT(r.events.size(), 20u);
}

}  // namespace
}  // namespace tq::jxr
