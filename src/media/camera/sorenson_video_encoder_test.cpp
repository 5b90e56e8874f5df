#include "media/camera/sorenson_video_encoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/camera/camera_test_support.h"

namespace tq::media {
namespace {

// A moving card, bottom-up BGRX rows.
std::vector<uint8_t> card(int32_t w, int32_t h, int t) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      p[0] = uint8_t((x + 2 * t) * 3);
      p[1] = uint8_t((((x + t) / 8 + y / 8) & 1) ? 200 : 40);
      p[2] = uint8_t(y * 2 + t);
      p[3] = 255;
    }
  return px;
}

struct EncoderRig {
  explicit EncoderRig(int32_t w = 160, int32_t h = 120, size_t limit = 0)
      : encoder([this] { return now; }, &testing::testClock, limit) {
    size(w, h);
  }
  void size(int32_t w, int32_t h) {
    frame.width = w, frame.height = h;
    frame.fps = 15;
    frame.settings = &settings;
  }
  // The header byte of the next picture, 0 for none.
  uint8_t next(int t) {
    std::vector<uint8_t> px = flat ? std::vector<uint8_t>(size_t(frame.width) * frame.height * 4, 128)
                                   : card(frame.width, frame.height, t);
    frame.pixels = px.data();
    testing::gTestNow += 67;
    ++now;
    MessagePtr m = encoder.encodeFrame(frame, &similarity);
    if (!m) return 0;
    EXPECT_EQ(m->type(), 9);
    EXPECT_EQ(m->timestamp(), now);
    bytes = m->length();
    return m->data()[0];
  }
  bool flat = false;
  uint32_t now = 1000;
  int32_t similarity = -7;
  size_t bytes = 0;
  CoreCamera::Settings settings;
  CameraFrameDescriptor frame;
  SorensonVideoEncoder encoder;
};

// Pictures 0, 15, 30 are key pictures (0x12); the others inter (0x22) or
// disposable (0x32). A new size starts again with a key picture.
TEST(SorensonVideoEncoder, KeyPicturesAtTheIntervalAndAfterASizeChange) {
  EncoderRig r;
  EXPECT_EQ(r.encoder.codecId(), 2);
  for (int i = 0; i < 31; ++i) {
    const uint8_t header = r.next(i);
    if (i % 15 == 0) {
      EXPECT_EQ(header, 0x12) << i;
    } else {
      EXPECT_TRUE(header == 0x22 || header == 0x32) << i << " " << int(header);
    }
  }
  EXPECT_GE(r.similarity, 0);
  EXPECT_LE(r.similarity, 100);
  r.size(320, 240);
  EXPECT_EQ(r.next(31), 0x12);
  EXPECT_NE(r.next(32), 0x12);
  // A frame without pixels gives nothing and leaves the count alone.
  r.frame.pixels = nullptr;
  EXPECT_EQ(r.encoder.encodeFrame(r.frame, nullptr), nullptr);
}

// Quality 0: bandwidth mode, bandwidth / rate bytes a picture, no guard.
// Quality set: quality mode; with a bandwidth too, pictures past it are
// dropped and the next one sent is a key picture.
TEST(SorensonVideoEncoder, BandwidthAndQualityModes) {
  EncoderRig r;
  r.next(0);
  EXPECT_EQ(r.encoder.budget(), 16384 / 15);
  EXPECT_EQ(r.encoder.quality(), 0);
  for (int i = 1; i < 20; ++i) EXPECT_NE(r.next(i), 0) << i;  // never guarded
  r.settings.quality = 80;
  r.settings.bandwidth = 0;
  r.next(20);
  EXPECT_EQ(r.encoder.budget(), 0);
  EXPECT_EQ(r.encoder.quality(), 80);
  r.settings.bandwidth = 2000;  // far below what quality 80 takes
  std::vector<uint8_t> headers;
  for (int i = 21; i < 60; ++i) headers.push_back(r.next(i));
  int dropped = 0;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (headers[i] != 0) continue;
    ++dropped;
    if (i + 1 < headers.size() && headers[i + 1] != 0) {
      EXPECT_EQ(headers[i + 1], 0x12) << i;
    }
  }
  EXPECT_GT(dropped, 10);
}

// A picture the encoder fails on is not sent (no header byte with whatever
// it reported), and the next picture is a key picture.
TEST(SorensonVideoEncoder, AFailedPictureIsNotSentAndTheNextIsAKeyPicture) {
  // Room for a flat picture, not for a detailed one.
  EncoderRig r(160, 120, 1200);
  r.settings.quality = 100;
  EXPECT_EQ(r.next(0), 0);
  r.flat = true;
  EXPECT_EQ(r.next(1), 0x12);
  EXPECT_NE(r.next(2), 0x12);
  r.flat = false;
  EXPECT_EQ(r.next(3), 0);  // fails mid-picture
  r.flat = true;
  EXPECT_EQ(r.next(4), 0x12);
}

}  // namespace
}  // namespace tq::media
