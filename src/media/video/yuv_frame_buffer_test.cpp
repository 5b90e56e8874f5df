/*
 * Runs the buffer against made-up decoder pictures. Each test that needs one builds a Picture,
 * passes its frame to copyFrom or referenceFrom, and then compares plane bytes, plane addresses,
 * layout and ownership. One buffer goes through several calls in a row, because what a call keeps
 * or drops depends on the state the call before it left. The colour space test needs no picture
 * and follows the converter across setColorSpace calls.
 */
#include "media/video/yuv_frame_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tq {
namespace {

// A decoder's picture: planes filled with their own byte values.
struct Picture {
  // The vectors own the bytes and the frame holds raw pointers into them, so a Picture has to
  // outlive a buffer that references it. A copied Picture would still point at the planes of its
  // source.
  std::vector<uint8_t> y, u, v, a;
  YuvFrame frame;
  Picture(int32_t w, int32_t h, int32_t yStride, int32_t cStride, int32_t aStride, uint8_t seed = 1) {
    // Chroma rows round up: a height of 5 gives 3 rows, a height of 0 gives none.
    const int32_t ch = (h + 1) / 2;
    y.assign(size_t(yStride) * h, 0), u.assign(size_t(cStride) * ch, 0), v.assign(size_t(cStride) * ch, 0);
    a.assign(size_t(aStride) * h, 0);
    // The steps 1, 2, 3 and 5 make the planes differ from the second byte on, so mixed-up planes
    // show in a comparison. Values wrap at 256.
    for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(seed + i);
    for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(seed + 2 * i), v[i] = uint8_t(seed + 3 * i);
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(seed + 5 * i);
    // The stride decides whether there is an alpha plane, since data() of an empty vector need not
    // be null.
    frame = {w, h, y.data(), u.data(), v.data(), aStride ? a.data() : nullptr, yStride, cStride, aStride};
  }
};

// Compares whole strides, padding included, over the rows the buffer's own height gives; a wrong
// height or stride changes the vector's size and fails as well.
void expectPlanes(const YuvFrameBuffer& b, const Picture& p) {
  const int32_t h = b.height, ch = (h + 1) / 2;
  EXPECT_EQ(std::vector<uint8_t>(b.planes[0], b.planes[0] + size_t(h) * b.strides[0]), p.y);
  EXPECT_EQ(std::vector<uint8_t>(b.planes[1], b.planes[1] + size_t(ch) * b.strides[1]), p.u);
  EXPECT_EQ(std::vector<uint8_t>(b.planes[2], b.planes[2] + size_t(ch) * b.strides[2]), p.v);
  if (p.frame.aStride) {
    EXPECT_EQ(std::vector<uint8_t>(b.planes[3], b.planes[3] + size_t(h) * b.strides[3]), p.a);
  }
}

TEST(YuvFrameBuffer, CopyKeepsStorageWhileStridesAndHeightStay) {
  YuvFrameBuffer b;
  EXPECT_EQ(b.layout, YuvFrameBuffer::kEmpty);
  b.copyFrom(nullptr, 4, 4);
  EXPECT_EQ(b.layout, YuvFrameBuffer::kEmpty);
  Picture p(8, 6, 16, 8, 0);
  b.copyFrom(&p.frame, 0, 0);  // 0 takes the picture's size
  ASSERT_EQ(b.layout, YuvFrameBuffer::kYuv420);
  EXPECT_TRUE(b.ownsStorage);
  EXPECT_EQ(b.width, 8);
  EXPECT_EQ(b.height, 6);
  const int32_t attributes[6] = {1, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<int32_t>(b.attributes, b.attributes + 6), std::vector<int32_t>(attributes, attributes + 6));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.planes[0]) % 4, 0u);
  expectPlanes(b, p);
  uint8_t* kept = b.planes[0];
  // Marker values: a copy into kept storage must leave takeCount alone but still reset the
  // attributes.
  b.takeCount = 3;
  b.attributes[0] = 9;
  // Same strides and height but another seed, so an unchanged address together with q's bytes
  // proves the storage was overwritten in place.
  Picture q(8, 6, 16, 8, 0, 40);
  b.copyFrom(&q.frame, 0, 0);
  EXPECT_EQ(b.planes[0], kept);
  EXPECT_EQ(b.takeCount, 3u);
  EXPECT_EQ(b.attributes[0], 1);
  expectPlanes(b, q);
  // Another alpha stride reallocates (and counts from 0 again).
  Picture r(8, 6, 16, 8, 16, 7);
  b.copyFrom(&r.frame, 0, 0);
  EXPECT_EQ(b.layout, YuvFrameBuffer::kYuva420);
  EXPECT_EQ(b.takeCount, 0u);
  expectPlanes(b, r);
  // Another height reallocates too; an odd height copies the rounded-up
  // chroma rows (5 rows: 3 of each chroma plane).
  Picture s(8, 5, 16, 8, 0, 9);
  b.copyFrom(&s.frame, 0, 0);
  EXPECT_EQ(b.layout, YuvFrameBuffer::kYuv420);
  EXPECT_EQ(b.height, 5);
  // V starts right after U's (5 + 1) / 2 = 3 rows of 8 bytes, 24 bytes further on in the same
  // block.
  EXPECT_EQ(b.planes[2] - b.planes[1], 3 * 8);
  expectPlanes(b, s);
  // A width argument wins over the picture's.
  b.copyFrom(&s.frame, 6, 0);
  EXPECT_EQ(b.width, 6);
}

TEST(YuvFrameBuffer, ZeroHeightLeavesItEmpty) {
  YuvFrameBuffer b;
  Picture p(8, 4, 8, 4, 0);
  b.copyFrom(&p.frame, 0, 0);
  ASSERT_EQ(b.layout, YuvFrameBuffer::kYuv420);
  // The buffer already owns planes here, so the empty picture has to make it give them up, not
  // just fail to allocate.
  Picture empty(8, 0, 8, 4, 0);
  b.copyFrom(&empty.frame, 0, 0);
  EXPECT_EQ(b.layout, YuvFrameBuffer::kEmpty);
  EXPECT_FALSE(b.ownsStorage);
  EXPECT_EQ(b.planes[0], nullptr);
}

TEST(YuvFrameBuffer, ReferencePointsAtTheDecodersPlanes) {
  YuvFrameBuffer b;
  Picture p(8, 4, 8, 4, 8);
  b.copyFrom(&p.frame, 0, 0);
  b.referenceFrom(p.frame, 0, 0);
  EXPECT_FALSE(b.ownsStorage);
  EXPECT_EQ(b.planes[0], p.y.data());
  EXPECT_EQ(b.planes[3], p.a.data());
  EXPECT_EQ(b.layout, YuvFrameBuffer::kYuva420);
  // A copy after a reference allocates storage of its own.
  b.copyFrom(&p.frame, 0, 0);
  EXPECT_TRUE(b.ownsStorage);
  EXPECT_NE(b.planes[0], p.y.data());
  expectPlanes(b, p);
}

TEST(YuvFrameBuffer, ConverterFollowsTheColorSpace) {
  YuvFrameBuffer b;
  b.setColorSpace(-1, false);
  EXPECT_EQ(b.colorSpace, 0);
  const YuvConverter* c = b.converter();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->matrixIndex, 0);
  b.setColorSpace(0, false);
  EXPECT_EQ(b.converter(), c);  // same space and range: kept
  b.setColorSpace(0, true);     // only the range changed: made again
  // The field is checked instead of comparing with c: the converter made anew may land at the old
  // address, and c is stale once the range has changed.
  const YuvConverter* full = b.converter();
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->fullRange, 1);
  b.setColorSpace(17, false);  // BT.709 full range
  const YuvConverter* c709 = b.converter();
  ASSERT_NE(c709, nullptr);
  EXPECT_EQ(c709->matrixIndex, 1);
  // Full although false was passed: space number 17 brings the full range with it.
  EXPECT_EQ(c709->fullRange, 1);
  EXPECT_EQ(b.colorSpace, 17);
}

}  // namespace
}  // namespace tq
