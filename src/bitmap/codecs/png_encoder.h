// encodePng: our PNG writer for bitmap pixels (32-bit premultiplied words,
// bytes B, G, R, A in memory). It writes the signature, IHDR, the image data
// and IEND to a ByteSink: RGB when every pixel is opaque (or the bitmap is
// opaque), else RGBA with the colours unpremultiplied; each row filtered
// with the candidate of the smallest sum of signed bytes (None, Sub, Up,
// Average, Paeth, the first on a tie), or unfiltered in fast mode; zlib's
// deflate at level 9 (1 in fast mode).
//
// The image data is one IDAT chunk whose length is written once it is
// known (the sink seeks back); past 2^31 - 1 bytes the data goes on in
// further IDAT chunks, since a chunk length is 31 bits. Any failed write or
// deflate error fails the encode: a truncated file is never reported as
// written. Memory: six rows and a two-row output buffer, whatever the height.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/codecs/encode_sink.h"

namespace tq {

// The largest IDAT chunk written before another begins (tests lower it).
inline constexpr int64_t kPngMaxChunkData = 0x7FFFFFFF;

// False when the source has no pixels, the sink fails or deflate fails.
bool encodePng(const EncodeSource& source, ByteSink* sink, bool fast,
               int64_t maxChunkData = kPngMaxChunkData);

// The standard CRC-32 (reflected polynomial 0xEDB88320) continued over bytes.
uint32_t pngCrc32(uint32_t crc, const uint8_t* bytes, size_t count);

}  // namespace tq
