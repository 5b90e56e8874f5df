// The macroblock layer over the system's JPEG XR library (libjxr): the
// transforms, overlap filters, adaptive coding and macroblock syntax of the
// standard are the library's; this bridge feeds it our bytes and pixels.
//
// Decoding: the located codestream (and a planar alpha codestream, when
// there is one) is presented to the library as a one-image container through
// a stream of callbacks over JpegXrMemoryStream - the container prefix is
// made here, the codestream bytes are read in place, never copied, never a
// file. The library decodes one 16-line band per call; the band is cut into
// 16 x 16 macroblocks delivered in raster order. A planar alpha codestream is
// the library's second context, stepped in lockstep with the image.
//
// Encoding: macroblock rows gathered from the input callback go to the
// library in 16-line bands; the container the library writes goes to a
// memory stream, and its codestream is appended to the caller's stream.
//
// Memory: the bridge's own buffers (one band, one macroblock) come from the
// may-fail allocator; the library's working storage (its decoder and encoder
// contexts, line buffers and coefficient stores) is allocated by the library
// with malloc and is outside that accounting. The caller sizes every image
// with its own checks before the library sees it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

class JpegXrMemoryStream;

namespace jxr {

// Where a decoded or encoded macroblock goes / comes from: the 256 pixels
// row by row, `channels` 32-bit values each (alpha last when present).
using BridgeMacroblockFn = void (*)(void* context, uint32_t column, uint32_t row, int32_t* buffer);

struct LibraryDecodeRequest {
  const uint8_t* image = nullptr;
  size_t imageLength = 0;
  const uint8_t* alpha = nullptr;  // planar alpha codestream, or null
  size_t alphaLength = 0;
  int pixelFormat = 0;  // index into the pixel format table
  uint32_t width = 0, height = 0;
  uint32_t marginTop = 0, marginLeft = 0;
  uint32_t paddedWidth = 0, paddedHeight = 0;
  // Macroblock rows of the padded image to deliver: [firstRow, endRow).
  // Rows below firstRow are not decoded when region decoding applies.
  uint32_t firstRow = 0, endRow = 0;
  bool planar = false;  // deliver channel planes instead of interleaved pixels
  BridgeMacroblockFn deliver = nullptr;
  void* context = nullptr;
};

// 0, or -4 (the library read past the end of the data), -5 (the library
// refused the stream or the pixel format), -6 (no memory).
int32_t decodeWithLibrary(const LibraryDecodeRequest& request);

struct LibraryEncodeRequest {
  int pixelFormat = 0;  // the external pixel format (table index)
  uint32_t width = 0, height = 0;
  uint32_t paddedWidth = 0, paddedHeight = 0;
  int internalFormat = 3;  // 0 Y, 1 4:2:0, 2 4:2:2, 3 4:4:4, 4 YUVK, 6 N
  int overlap = 1;
  bool frequencyOrder = false;
  bool interleavedAlpha = false;
  int bands = 0;
  int trimFlexbits = 0;
  bool hardTiling = false;
  uint32_t tileColumns = 1, tileRows = 1;
  const uint32_t* columnWidths = nullptr;  // macroblocks, one per tile column
  const uint32_t* rowHeights = nullptr;
  // QP indices: per channel (0 luma, 1 and 2 chroma) DC, LP, HP; alpha.
  uint8_t qp[3][3] = {};
  uint8_t alphaQp = 0;
  BridgeMacroblockFn fetch = nullptr;  // fills a macroblock of the padded image
  void* context = nullptr;
};

// The library's own memory layout of a pixel format (the layout its tools
// read and write in their files): bits a pixel, 0 for formats without whole
// pixels (the subsampled YUV ones); and one pixel's values (as decode
// delivers them, alpha last) packed at pixel x of a row of that layout.
uint32_t libraryPixelBits(int pixelFormat);
void packLibraryPixel(int pixelFormat, const int32_t* values, uint32_t x, uint8_t* row);

// Appends the codestream to out; *imageBytes is its length. With alphaOut
// and a pixel format with alpha but no interleaved alpha plane, the alpha
// values are coded as a planar alpha codestream of their own, written to
// alphaOut. 0, -5 (the library refused the settings), -6 (no memory).
int32_t encodeWithLibrary(const LibraryEncodeRequest& request, JpegXrMemoryStream& out, uint64_t* imageBytes,
                          JpegXrMemoryStream* alphaOut = nullptr);

}  // namespace jxr
}  // namespace tq
