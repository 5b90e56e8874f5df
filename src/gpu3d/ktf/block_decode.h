// Software decoders of GPU texture blocks into 32-bit pixels (0xAARRGGBB
// stored little-endian: bytes B, G, R, A), following the published block
// formats: DXT1 and DXT5, ETC1, ETC2 RGB (individual, differential, T, H,
// planar), ETC2 RGBA8 with its EAC alpha block, and PVRTC 4 bits per pixel. One function per format
// decodes one block; the level decoders walk bw x bh blocks and clip at the
// right and bottom edges. The tests and the KTF decoder share these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq::ktf {

// 16 pixels in row order.
void decodeDxt1Block(const uint8_t block[8], uint32_t out[16]);
void decodeDxt5Block(const uint8_t block[16], uint32_t out[16]);
void decodeEtc1Block(const uint8_t block[8], uint32_t out[16]);
void decodeEtc2Block(const uint8_t block[8], uint32_t out[16]);
// The 16 alpha values of an EAC block.
void decodeEacAlphaBlock(const uint8_t block[8], uint8_t alpha[16]);
void decodeEtc2RgbaBlock(const uint8_t block[16], uint32_t out[16]);

// ETC1 blocks (ceil(width / 4) x ceil(height / 4), row order) into width
// x height pixels, clipped at the right and bottom edges: opaque colour
// words, or with alphaOnly only the alpha byte, set to the decoded green
// (the other bytes keep their content). Answers 0.
int Etc1BlockDecoder(const uint8_t* blocks, uint32_t* pixels, int width, int height, bool alphaOnly);
// Builds the EAC tables once (later calls return at once; the decoders
// call it): 16 rows of 8 modifiers derived from the stored negative ones,
// and row m x 16 + t = m x modifier row t for m 0 to 15.
void etc1InitTables();
const int (*eacModifierTable())[8];
const int (*eacPremultipliedTable())[8];

enum class BlockFormat { kDxt1, kDxt5, kEtc1, kEtc2, kEtc2Rgba };
size_t blockBytes(BlockFormat f);

// Decodes a level of blocks (row order) into width x height pixels.
void decodeLevel(BlockFormat f, const uint8_t* blocks, int width, int height, uint32_t* pixels);
// Decodes ETC1 blocks and stores their green channel as the pixels' alpha.
void applyEtc1Alpha(const uint8_t* blocks, int width, int height, uint32_t* pixels);
// PVRTC 4 bits per pixel: a level of max(width, 8) / 4 x max(height, 8) / 4
// blocks in twiddled order (block x and y bits interleaved up to the smaller
// dimension, y in the higher bit of each pair, the larger dimension's other
// bits above), `blockCount` of them in the buffer. Each pixel mixes the two
// colours of the four blocks around it (bilinear, wrapping at the edges) by
// its modulation value. A block whose neighbours lie beyond the buffer ends
// the level there; pixels not reached keep what they held.
void decodePvrtcLevel(const uint8_t* blocks, size_t blockCount, int width, int height, uint32_t* pixels);
// Decodes a second PVRTC texture and stores its green channel as the
// pixels' alpha.
void applyPvrtcAlpha(const uint8_t* blocks, size_t blockCount, int width, int height, uint32_t* pixels);
// Position of block (x, y) in a twiddled grid of w x h blocks (powers of
// two), the PVRTC block order.
size_t twiddledIndex(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// In-place YCoCg to RGB of pixel words (bytes b0..b3: alpha from b0).
void convertYCoCg(uint32_t* pixels, size_t count);

}  // namespace tq::ktf
