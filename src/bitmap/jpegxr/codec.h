// JpegXrCodec: the JPEG XR codec object - one record per image plane, with a
// sticky error (the first failure is kept; every later operation does
// nothing, getters answer 0, decode/encode return the stored error):
//   -1 argument or index out of range, structure not as expected (a bad
//      index-table or band-tile start code, a coefficient store above 2^23
//      macroblocks);
//   -2 bad signature;
//   -4 read past the end of the data (more than 64 bits beyond it);
//   -5 invalid or unsupported value or combination, a size above the
//      caller's pixel limit;
//   -6 allocation failed (the codec stays safe to destroy).
// Memory is zero-filled may-fail blocks; records are made by createDecoder /
// createEncoder and released by destroy.
//
// Ours: the interface (creation, settings, queries), the codestream header
// with its checks (image header, plane headers, quantisers, index table,
// profile-level block, profile and level conformance) and its writer, the
// encoder's preparation (prepareEncode) and every size check made before
// any pixel work. The macroblock layer (transforms, overlap filters,
// adaptive coding, the macroblock syntax) is the system's JPEG XR library,
// driven through library_bridge.h: decode hands it the located codestream
// once the headers have passed and delivers its pixels macroblock by
// macroblock in raster order; encode gives it the input callback's
// macroblock rows and appends its codestream to the container's stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

class JpegXrBitReader;
class JpegXrBitWriter;
class JpegXrContainer;
class JpegXrCodec {
 public:
  using MacroblockCallback = void (*)(JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer);

  static JpegXrCodec* createDecoder();
  // margins: {explicit, top, left, bottom, right}; without explicit = 1 the
  // margins pad to multiples of 16 (written back). Null for a zero size,
  // explicit margins that do not pad to multiples of 16, or no memory.
  static JpegXrCodec* createEncoder(uint32_t width, uint32_t height, uint8_t margins[5]);
  static void destroy(JpegXrCodec* codec);

  int32_t error() const { return error_; }

  // Encoder settings (out-of-range values store -5).
  JpegXrCodec* setInternalColorFormat(int format, int channels);
  JpegXrCodec* setExternalColorFormat(int format);
  JpegXrCodec* setOutputBitDepth(int code);
  JpegXrCodec* setBandsPresent(int bands);
  JpegXrCodec* setFrequencyMode(int flag);
  JpegXrCodec* setAlphaPlane(int flag);
  JpegXrCodec* setProfile(int value);
  JpegXrCodec* setLevel(int value);
  JpegXrCodec* setLongWordFlag(int flag);
  JpegXrCodec* setHardTiling(int flag);
  JpegXrCodec* setOverlapMode(int mode);
  JpegXrCodec* setTrimFlexbits(int count);
  JpegXrCodec* setTileColumns(int count);
  JpegXrCodec* setTileRows(int count);
  // 2n words for n tiles: n sizes in macroblocks, then n starts; a zero
  // first size asks the codec to fill the array. The caller keeps it.
  JpegXrCodec* setTileColumnWidths(uint32_t* array);
  JpegXrCodec* setTileRowHeights(uint32_t* array);
  JpegXrCodec* setUniformQuantizer(int qp);
  JpegXrCodec* setChannelQuantizers(const uint8_t* qps);
  JpegXrCodec* setLossless();
  JpegXrCodec* setInputCallback(MacroblockCallback fn);
  JpegXrCodec* setOutputCallback(MacroblockCallback fn);
  JpegXrCodec* setUserData(void* data);
  void* userData() const { return error_ ? nullptr : userData_; }

  // Decoder settings.
  JpegXrCodec* setExpectedImage(int pixelFormat, uint32_t width, uint32_t height, bool separateAlpha,
                                bool ignoreColorFormat);
  // A planar alpha codestream (the container's alpha offset and byte count):
  // decoded beside the image, its values delivered last in every pixel. Not
  // copied; it must outlive decode.
  JpegXrCodec* setAlphaCodestream(const uint8_t* data, size_t length);
  // Only that tile row is decoded (-1: all): the rows above it are skipped
  // by region decoding, nothing below it is read.
  JpegXrCodec* setTileRowFilter(int row);
  // The most pixels (padded width x padded height, margins included) the
  // caller accepts; a larger header is -5 before anything is allocated.
  JpegXrCodec* setPixelLimit(int64_t pixels);
  // Decoding runs the library in a process of its own (isolated_decode.h):
  // the library crashes on some hostile streams. This runs it in this
  // process instead - only for hunting the library's faults under a fuzzer
  // and for measuring the isolation's cost, never for content.
  JpegXrCodec* setUnsafeInProcessDecoding(bool inProcess);

  // Queries (0 while the error is set).
  uint32_t width() const;
  uint32_t height() const;
  uint32_t paddedWidth() const;
  uint32_t paddedHeight() const;
  bool isTiled() const;
  uint32_t tileColumns() const;
  uint32_t tileRows() const;
  uint32_t tileColumnWidth(uint32_t i) const;
  uint32_t tileRowHeight(uint32_t i) const;
  uint32_t channelCount() const;
  bool hasAlphaPlane() const;
  uint32_t outputBitDepth() const;
  uint32_t profile() const { return error_ ? 0 : profile_; }
  uint32_t level() const { return error_ ? 0 : level_; }
  uint32_t internalColorFormat() const { return error_ ? 0 : internalFormat_; }
  bool frequencyMode() const { return !error_ && (tilingByte_ & 0x40); }
  uint32_t overlapMode() const { return error_ ? 0 : tilingByte_ & 3; }
  uint32_t bandsPresent() const { return error_ ? 0 : bands_; }
  uint32_t indexEntryCount() const { return error_ ? 0 : indexCount_; }
  const JpegXrCodec* alphaPlane() const { return alpha_; }

  int32_t decode(const uint8_t* data, size_t length, bool headerOnly);
  // What decode does before the tile data: every header read and checked
  // (with headerOnly, the image header only); 0 leaves the codec ready for
  // the tile data at tileDataBase().
  int32_t readHeaders(const uint8_t* data, size_t length, bool headerOnly);
  uint64_t tileDataBase() const { return error_ ? 0 : tileDataBase_; }
  uint64_t indexEntry(uint32_t i) const { return error_ || i >= indexCount_ ? 0 : index_[i]; }
  int32_t encode(JpegXrContainer* container);
  // What encode does before the headers: the tile layout (one tile unless
  // set; a zero first entry fills an array uniformly; the caller's arrays
  // are copied), the margins recomputed to pad to multiples of 16, the
  // checks of the external and internal formats against the size, overlap
  // and tiling (-5), the scaled flag for subsampling from another external
  // format, and the index table when one is written (-6 on no memory).
  int32_t prepareEncode();
  // Writes the image header, plane headers, index table (the given entry
  // offsets) and profile-level block as encode will.
  int32_t writeHeadersForTesting(JpegXrBitWriter& out, const uint64_t* indexEntries, uint32_t count);

 private:
  JpegXrCodec() = default;
  ~JpegXrCodec();
  int32_t fail(int32_t code) {
    if (!error_) error_ = code;
    return error_;
  }
  void* allocate(size_t bytes);
  JpegXrCodec* setter(bool ok);

  int decodePixelFormat() const;
  bool outputFitsPlanes(int colour, int depth) const;
  int encodePixelFormat(const JpegXrContainer* container) const;
  static void fetchMacroblock(void* context, uint32_t column, uint32_t row, int32_t* buffer);
  static void deliverMacroblock(void* context, uint32_t column, uint32_t row, int32_t* buffer);
  int32_t readImageHeader(JpegXrBitReader& in);
  int32_t layoutTiles();
  int32_t readPlaneHeader(JpegXrBitReader& in, bool alphaPlane);
  int32_t readQuantizer(JpegXrBitReader& in, uint8_t* qps);
  int32_t readIndexTable(JpegXrBitReader& in);
  int32_t readProfileLevel(JpegXrBitReader& in);
  int32_t checkProfile() const;
  int32_t checkLevel() const;
  void writePlaneHeader(JpegXrBitWriter& out, bool alphaPlane);
  void writeQuantizer(JpegXrBitWriter& out, const uint8_t* qps, int mode);
  static void fillTileSizes(uint32_t* array, uint32_t n, uint32_t totalMacroblocks);
  int32_t copyTileSizes(uint32_t*& sizes, bool& owns, uint32_t n, uint32_t total, uint32_t least);

  int32_t error_ = 0;
  uint32_t widthMinus1_ = 0, heightMinus1_ = 0;
  uint32_t paddedWidth_ = 0, paddedHeight_ = 0;
  uint16_t marginTop_ = 0, marginLeft_ = 0, marginBottom_ = 0, marginRight_ = 0;
  uint8_t tilingByte_ = 0;
  uint8_t formatByte_ = 0x80;
  uint8_t outputByte_ = 0;
  bool hardTiling_ = false;
  int externalFormat_ = 0;
  int internalFormat_ = 0;
  uint32_t channels_ = 1;
  int bands_ = 0;
  int trimFlexbits_ = 0;
  uint8_t chromaCentringX_ = 0, chromaCentringY_ = 0;
  uint8_t shiftBits_ = 0, mantissa_ = 0, exponentBias_ = 0;
  uint32_t tileColumns_ = 1, tileRows_ = 1;
  uint32_t* columnSizes_ = nullptr;  // 2n words: sizes then starts
  uint32_t* rowSizes_ = nullptr;
  bool ownsColumnSizes_ = false, ownsRowSizes_ = false;
  bool scaled_ = true;
  bool dcUniform_ = true, lpUniform_ = true, hpUniform_ = true;
  uint8_t dcQp_[16] = {};
  uint8_t lpQp_[16][16] = {};
  uint8_t hpQp_[16][16] = {};
  uint32_t lpSets_ = 1, hpSets_ = 1;
  uint8_t componentMode_[3] = {};
  uint32_t profile_ = 111, level_ = 255;
  uint64_t* index_ = nullptr;
  uint32_t indexCount_ = 0;
  MacroblockCallback output_ = nullptr;
  MacroblockCallback input_ = nullptr;
  void* userData_ = nullptr;
  int tileRowFilter_ = -1;
  bool inProcess_ = false;
  bool expectedSet_ = false;
  int expectedColorFormat_ = 0, expectedBitDepth_ = 0, expectedFormat_ = 0;
  const uint8_t* alphaData_ = nullptr;
  size_t alphaLength_ = 0;
  bool expectedAlpha_ = false, separateAlpha_ = false, ignoreColorFormat_ = false;
  uint32_t expectedWidth_ = 0, expectedHeight_ = 0;
  int64_t pixelLimit_ = int64_t(4096) * 4096;
  bool primary_ = true;
  uint64_t tileDataBase_ = 0;
  uint64_t length_ = 0;  // of the codestream being read
  JpegXrCodec* alpha_ = nullptr;
};

}  // namespace tq
