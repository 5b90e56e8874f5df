// A KTF texture container as an ordinary bitmap (a loaded image file or an
// embedded image): a sheet showing every level of every face. Formats 0
// and 1 give one column (the first available encoding decoded); formats 2
// to 5 three side by side (the DXT, PVRTC and ETC1 encodings, each decoded
// in software; an encoding the container lacks leaves its column empty);
// other formats an empty sheet. In a 2D column level 0 is at the top left,
// level 1 below it and each further level to the right of the one before;
// a cube column draws each level as a cross four faces wide and three
// high, level 0 on top and the smaller crosses side by side below it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {
class BitmapDecodeHost;
class BitmapImage;
class ImageDecodeHost;
}  // namespace tq

namespace tq::ktf {

// headerOnly: the sheet's size and alpha only. False when the container
// does not decode, the sheet is too big for the host, or a level would not
// fit its cell. Pixels are premultiplied 32-bit words. Each decode of the
// container is a "KTF Decoder" span of `spans` when given.
bool decodeKtfBitmap(const uint8_t* data, size_t length, BitmapImage* image, ImageDecodeHost* host,
                     bool headerOnly, BitmapDecodeHost* spans = nullptr);

// Makes the bitmap decoders (movie tags, loaded files) use it.
// The size of level 0 of one face: what a movie wrapping a loaded
// container shows of its sheet.
bool readTextureSize(const uint8_t* data, size_t length, int32_t movieVersion, int32_t* width, int32_t* height);
void installKtfBitmapDecoder();

}  // namespace tq::ktf
