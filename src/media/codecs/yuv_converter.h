// YuvConverter: lookup tables that turn 4:2:0 pictures (a luma plane, two
// quarter-size chroma planes, optionally a full-size alpha plane) into 32-bit
// ARGB or 16-bit RGB pixels, and the fixed BT.601 video-range conversion of
// 24/32-bit BGR camera images into padded 4:2:0 planes for the encoder.
//
// Each table entry packs one sample's contribution to the three channels into
// three 10-bit lanes (blue bits 2-9, green 12-19, red 22-29, each lane's carry
// bit just above it), so one 32-bit addition of a luma, a Cr and a Cb entry
// forms a whole pixel and a single mask test finds the rare pixel that left
// 0-255. The arithmetic is bit-exact: every term is one fused multiply-add in
// double precision, truncated and shifted, so two builds agree pixel for pixel.
//
// Kernels only read the converter: several threads may convert disjoint row
// bands of one picture with one converter. Reconfiguring or destroying it is
// its owner's business between conversions.
#pragma once

#include <cstdint>

namespace tq {

struct YuvConverter {
  uint32_t luma[256];
  uint32_t cr[256];
  uint32_t cb[256];
  int32_t matrixIndex;  // -1 until first built
  uint8_t fullRange;
  // The same terms for the vector row kernel, as integer lines that give
  // every table entry (found when the tables are built; vectorReady says
  // all were): luma (scale * (clamp(y, 16, 235) - lumaBase) + round) >> 16,
  // and the red (V), green (V), green (U) and blue (U) chroma terms
  // (scale * clamp(c - 128, -112, 112) + round) >> 16.
  int32_t lumaScale;
  int32_t lumaBase;
  int32_t lumaRound;
  int32_t chromaScale[4];
  int32_t chromaRound[4];
  uint8_t vectorReady;
};

// The pixel image the row kernels write and the encoder conversion reads.
struct RgbImageDesc {
  enum : int32_t { kBgr24 = 2, kArgb32 = 3 };
  int32_t format = kArgb32;
  int32_t width = 0;
  int32_t rows = 0;
  int32_t bottomUp = 0;  // non-zero: the first row in memory is the picture's bottom row
  int32_t stride = 0;    // bytes, positive
  uint8_t* pixels = nullptr;
};

// Plane pointers of a 4:2:0 picture. When u == v + 1 the chroma is one
// interleaved plane (V then U per sample). alpha is null when absent.
struct YuvPlanes {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  uint8_t* alpha = nullptr;
};

// Matrix indices: 1 BT.709, 2 SMPTE 240M, 3 FCC, anything else BT.601.
YuvConverter* yuvConverterCreate(int32_t matrixIndex, bool fullRange);
void yuvConverterConfigure(YuvConverter* c, int32_t matrixIndex, bool fullRange);
void yuvConverterDestroy(YuvConverter* c);

// The integer terms the tables add for each sample value: a pixel's red is
// luma[y] + crRed[v], green luma[y] + crGreen[v] + cbGreen[u], blue
// luma[y] + cbBlue[u], each limited to 0-255 (what a GPU conversion needs
// to give the same pixels).
void yuvConverterTerms(const YuvConverter* c, int16_t luma[256], int16_t crRed[256], int16_t crGreen[256],
                       int16_t cbGreen[256], int16_t cbBlue[256]);

// One pixel through the packed tables, as 0xFF<<24 | R<<16 | G<<8 | B.
uint32_t yuvToArgb(const YuvConverter* c, uint8_t y, uint8_t u, uint8_t v);

void yuv420ToArgbRows(const YuvConverter* c, int32_t width, int32_t rows, int32_t lumaStride,
                      int32_t chromaStride, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                      const RgbImageDesc& target);
// One interleaved chroma plane: a V byte then a U byte per chroma sample.
void yuv420InterleavedToArgbRows(const YuvConverter* c, int32_t width, int32_t rows,
                                 int32_t lumaStride, int32_t chromaStride, const uint8_t* y,
                                 const uint8_t* vu, const RgbImageDesc& target);
// Colour channels are limited to the alpha value (premultiplied output).
void yuva420ToArgbRows(const YuvConverter* c, int32_t width, int32_t rows, int32_t lumaStride,
                       int32_t chromaStride, int32_t alphaStride, const uint8_t* y,
                       const uint8_t* u, const uint8_t* v, const uint8_t* a,
                       const RgbImageDesc& target);

// count pixels of one row from the 16.16 position (x, y); only the integer
// parts are used.
void yuv420ToArgbSpan(const YuvConverter* c, int32_t lumaStride, int32_t chromaStride,
                      const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out,
                      int32_t count, int32_t x, int32_t yPos);
// mode 4: 5-5-5; mode 5: 5-6-5 with the lowest green bit always 0.
void yuv420ToRgb16Span(const YuvConverter* c, int32_t lumaStride, int32_t chromaStride,
                       const uint8_t* y, const uint8_t* u, const uint8_t* v, uint16_t* out,
                       int32_t count, int32_t x, int32_t yPos, int32_t mode);
void yuv420ToArgbPixel(const YuvConverter* c, int32_t lumaStride, int32_t chromaStride,
                       const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out,
                       int32_t x, int32_t yPos);
void yuv420ToRgb16Pixel(const YuvConverter* c, int32_t lumaStride, int32_t chromaStride,
                        const uint8_t* y, const uint8_t* u, const uint8_t* v, uint16_t* out,
                        int32_t x, int32_t yPos, int32_t mode);

// BGR (format 2) or BGRX (format 3) into planes of paddedWidth x paddedHeight
// and half that for chroma, strides equal to the plane widths. Always BT.601
// video range, whatever any converter is configured for. The padded sizes are
// multiples of 16 and at least the source's size.
void bgr24ToYuv420(const RgbImageDesc& source, int32_t paddedWidth, int32_t paddedHeight,
                   const YuvPlanes& planes);
void bgrx32ToYuv420(const RgbImageDesc& source, int32_t paddedWidth, int32_t paddedHeight,
                    const YuvPlanes& planes);

}  // namespace tq
