// Key-frame tests on a frame's bytes, without a decoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

// Whether an encoded frame of this codec id can start decoding: VP6 (4)
// looks at the frame's first bit, Sorenson H.263 (2) at the picture type of
// its header; every other codec answers true.
bool isKeyFrameForCodec(int32_t codecId, const uint8_t* data, size_t length);

// The picture size a Sorenson H.263 picture header announces (its fixed
// size codes or the 8- or 16-bit custom size); false for a header that is
// cut, lacks the start code or names no size.
bool sorensonPictureSize(const uint8_t* data, size_t length, int32_t* width, int32_t* height);

// The largest picture edge a frame target takes, and whether a picture of
// this size fits the host bitmap limit (checked in 64 bits, before anything
// is allocated for it).
inline constexpr int32_t kMaxPictureEdge = 32766;
bool pictureSizeAllowed(int64_t width, int64_t height);

}  // namespace tq
