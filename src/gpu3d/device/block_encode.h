// BC1 (DXT1) and BC3 (DXT5) block encoding of 32-bit pixels (bytes 0 to 2
// colour, byte 3 alpha), for uploads of bitmaps into compressed textures.
// Endpoints come from a fast range fit: the widest channel splits the
// block's pixels in two groups whose extremes (small ranges) or averages
// (large ranges) become the two colours. Bands of block rows may run on the
// background thread pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tq {
class BackgroundThreadPool;
}

namespace tq::gpu3d {

// Pixel format codes: 1 and 2 give BC1 (8 bytes a block), 5 BC3 (16).
// stride in bytes (negative: rows bottom-up). The output holds
// ceil(width / 4) x ceil(height / 4) blocks from the first image row on;
// an image whose size is not a multiple of 4 is extended by repeating its
// last column and row. False (nothing written) for missing pixels, a size
// below 1, |stride| below width x 4 or another format code.
bool encodeCompressedBlocks(const uint8_t* pixels, int32_t width, int32_t height, ptrdiff_t stride,
                            int32_t format, std::unique_ptr<uint8_t[]>& out, size_t& length,
                            BackgroundThreadPool* pool = nullptr);

// One block of 16 pixels (rows in order) into 8 (BC1) or 16 (BC3) bytes.
void encodeBc1Block(const uint32_t pixels[16], uint8_t out[8]);
void encodeBc3Block(const uint32_t pixels[16], uint8_t out[16]);

}  // namespace tq::gpu3d
