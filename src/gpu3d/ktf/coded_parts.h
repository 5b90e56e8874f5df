// The coded block encodings of a KTF level: the bit fields of every block
// travel in separate streams - LZMA byte streams (5 bytes of properties,
// then raw LZMA data whose decompressed size follows from the block count)
// and small JPEG XR images of block colours (one pixel per block: the first
// colour in the top half, the second in the bottom half). These functions
// rebuild the blocks into a block buffer and turn the JPEG XR images of the
// plain formats into level pixels.
//
// Every write is checked against the buffer it goes to: an LZMA stream that
// would reach outside fails, a JPEG XR macroblock pixel outside the image or
// the buffer is skipped. An LZMA stream must decompress to exactly its size;
// a JPEG XR image must have the stated pixel format and fit the grid.
//
// Threads: a JPEG XR image with tiles (more than one tile, at most 16 tile
// rows) is decoded one tile row per background job when at least two idle
// threads can be had; each job has its own codec object and writes its own
// rows. Colours whose two halves meet in one block field (ETC1, ETC2) are
// gathered per pixel first and packed once every row has arrived, so no two
// jobs ever write the same byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {
class BackgroundThreadPool;
}

namespace tq::ktf {

// JPEG XR pixel format indices (the codec's table) the container uses.
inline constexpr int kJxr24bppBgr = 1;
inline constexpr int kJxr32bppBgra = 11;
inline constexpr int kJxr8bppGray = 48;
inline constexpr int kJxr16bppRgb555 = 55;
inline constexpr int kJxr16bppRgb565 = 56;

// Where one LZMA stream's elements go, one element per block in buffer order.
enum class LzmaField {
  kCopy,        // `width` bytes into block bytes offset.. (replacing them)
  kOr,          // one byte ORed into block byte offset
  kPvrtcFlags,  // one byte: bit 0 -> byte 4 bit 0, bit 1 -> byte 5 bit 7, bit 2 -> byte 7 bit 7
  kTwoBit,      // four 2-bit values a byte, lowest first, into block byte offset
};

struct BlockBuffer {
  uint8_t* data;
  size_t size;
  size_t blockBytes;
  uint64_t count;  // blocks the streams cover
};

// Decompresses one LZMA part and places its elements. False for a stream
// that does not decompress to exactly count elements, a part shorter than
// its properties, or a placement outside the buffer.
bool applyLzmaPart(const uint8_t* part, size_t length, LzmaField field, int offset, int width,
                   const BlockBuffer& blocks);

// How a JPEG XR image's macroblocks are written (components c0, c1, c2, c3
// in the order the codec delivers them).
enum class ColourMode {
  kPixels0,     // format 0: BGRA bytes c2, c1, c0, 255
  kPixels1,     // format 1: c2, c1, c0, c3
  kPixels6,     // format 6: 4:4:4:4 words, rows bottom-up
  kPixels8,     // format 8: 5:6:5 words, rows bottom-up
  kDxt1,        // colour 0 / colour 1 words at bytes 0 / 2
  kDxt5,        // colour words at bytes 8 / 10; one channel: alpha bytes 0 / 1
  kEtc1,        // ETC1 base colours (individual or differential by byte 3's bit)
  kPvrtc,       // colours A / B into the colour word (bytes 4-7), opaque bits set
  kPvrtcAlpha,  // the same without the opaque bits
  kEtc2,        // ETC2 colours at byte 0 (8-byte blocks)
  kEtc2Rgba,    // ETC2 colours at byte 8; one channel: the EAC base byte 0
};

struct ColourTarget {
  ColourMode mode;
  uint8_t* data;
  size_t size;
  // Pixel modes: the level's pixels. Block modes: blocks per row and the
  // block rows of the top half (the image is twice as tall, or as tall for
  // the EAC base).
  uint32_t width, height;
  size_t blockBytes;
  bool twiddled;  // PVRTC block order
};

// Decodes one JPEG XR part (a container with at least one image) into the
// target. False for a damaged container or codestream, another pixel format
// than `pixelFormat`, or an image larger than the target's grid. With a
// pool, at most `maxJobs` tile-row jobs (and at most half the tile rows
// with `halfTheRows`) run at once.
bool applyJpegXrPart(const uint8_t* part, size_t length, int pixelFormat, const ColourTarget& target,
                     BackgroundThreadPool* pool, int maxJobs, bool halfTheRows = false);

}  // namespace tq::ktf
