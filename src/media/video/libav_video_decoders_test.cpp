/*
 * Decodes short streams with the Sorenson and VP6 decoders and compares the pictures with
 * reference planes, byte for byte. The Sorenson streams and their references come from the ffmpeg
 * program at run time, so those tests skip without it; the VP6 ones are read from fixture files.
 * Helpers rebuild message bodies from bare frames, and a bitmap target receives the converted
 * pixels. Further tests cover the key-frame and size checks on hand-made headers, refused input
 * that must leave the last picture in place, and stored packets that must decode like the same
 * frames sent as messages.
 */
#include "media/video/libav_video_decoders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "surface/image/bitmap_image.h"
#include "media/video/test_support.h"
#include "media/video/video_keyframe.h"

namespace tq {
namespace {

using namespace videotest;

// Stands in for the display object. The bitmap is made again only when the picture size changes,
// so created counts size changes and not frames: a 320 x 240 stream followed by a 640 x 480 one
// gives 2.
class PictureTarget : public VideoFrameTarget {
 public:
  BitmapImage bitmap;
  int created = 0;
  BitmapImage* prepareFrameTarget(int32_t w, int32_t h, bool, bool) override {
    if (bitmap.width() != w || bitmap.height() != h) {
      bitmap.create(BitmapImage::kArgb32, w, h, nullptr, false, true);
      ++created;
    }
    return &bitmap;
  }
  // Reads one pixel as a 32-bit value with alpha in the top byte, then red, green and blue. Rows
  // are found by rowBytes(), because a row may be longer than its pixels.
  uint32_t at(int x, int y) { return reinterpret_cast<uint32_t*>(bitmap.bits() + y * bitmap.rowBytes())[x]; }
};

TEST(VideoKeyFrameTest, ByCodec) {
  struct Case {
    const char* name;
    int codec;
    Bytes bytes;
    // In the Sorenson rows 30 bits come before the size code: 17 of start code, 5 of version and 8
    // of temporal reference. The size code therefore straddles two bytes. In 0x02 0x80 the bits 10
    // and 1 make code 5 and the next two, 00, mean intra; with 0xA0 they are 01, inter. The row
    // for code 1 would need nine bytes to reach the type and has seven, which must read as no key
    // frame.
    bool key;
  };
  // Sorenson headers: start code, version 1, temporal reference 0, then the
  // size code and (codes 0 and 1) the custom size, then the picture type.
  const Case cases[] = {
      {"vp6 empty", 4, {}, false},
      {"vp6 0x46", 4, {0x46, 0}, true},
      {"vp6 0x86", 4, {0x86, 0}, false},
      {"sorenson 4 bytes", 2, {0, 0, 0x84, 0}, false},
      // size code 5 (320 x 240): type bits right after it
      {"sorenson code 5 intra", 2, {0x00, 0x00, 0x84, 0x02, 0x80}, true},
      {"sorenson code 5 inter", 2, {0x00, 0x00, 0x84, 0x02, 0xA0}, false},
      // size code 0: two 8-bit fields (96, 64) before the type
      {"sorenson code 0 intra", 2, {0x00, 0x00, 0x84, 0x00, 0x30, 0x20, 0x00}, true},
      {"sorenson code 0 inter", 2, {0x00, 0x00, 0x84, 0x00, 0x30, 0x20, 0x20}, false},
      // size code 1 cut before the type
      {"sorenson code 1 cut", 2, {0x00, 0x00, 0x84, 0x00, 0x80, 0xC8, 0x00}, false},
      {"avc", 7, {0xFF, 0xFF}, true},
      {"avc empty", 7, {}, true},
      {"screen", 3, {0x00}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isKeyFrameForCodec(c.codec, c.bytes.data(), c.bytes.size()), c.key) << c.name;
}

// The rows sit on both sides of two limits. An edge of 32766 passes and 32767 does not. For the
// area, 32766 x 16385 is 536870910 and passes, while one row more, 536903676, is refused.
TEST(VideoKeyFrameTest, PictureSizeLimit) {
  struct Case {
    // 64 bits wide so that 1LL << 40 reaches the check whole; cut to 32 bits it would be 0 and be
    // refused for another reason.
    int64_t w, h;
    bool ok;
  };
  const Case cases[] = {{320, 240, true},      {32766, 1, true},     {32767, 1, false},    {1, 32767, false},
                        {0, 10, false},        {10, -1, false},      {32766, 16385, true}, {32766, 16386, false},
                        {65535, 65535, false}, {1LL << 40, 1, false}};
  for (const Case& c : cases) EXPECT_EQ(pictureSizeAllowed(c.w, c.h), c.ok) << c.w << "x" << c.h;
}

// Peak signal-to-noise ratio in dB over all bytes. b must be at least as long as a, whose size
// bounds the loop. Equal input returns 99, as the formula would divide by zero. If every byte is
// off by 1 the result is about 48.1, and 40 dB stands for a root mean square error of 2.55.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// ffmpeg writes, ffmpeg decodes: our pictures are its planes exactly, the
// key-frame test agrees with the frame types, and the converted pixels are
// within 40 dB of ffmpeg's own BT.601 video-range conversion. Standard and
// both custom size forms.
TEST(SorensonVideoDecoderTest, MatchesFfmpegsDecode) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  TempDir d;
  struct Case {
    const char* size;
    int w, h;
  };
  const Case cases[] = {{"320x240", 320, 240}, {"96x64", 96, 64}, {"400x300", 400, 300}};
  for (const Case& c : cases) {
    const std::string file = makeSorenson(d, std::string("s") + c.size, c.size, 24);
    ASSERT_FALSE(file.empty());
    const std::string yuv = file + ".yuv", rgb = file + ".rgb";
    // One ffmpeg run writes both references, so the planes and the RGB pixels come from the same
    // decode.
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i '" + file +
                           "' -f rawvideo -pix_fmt yuv420p '" + yuv + "' -f rawvideo -pix_fmt rgb24 '" + rgb + "'")
                              .c_str()),
              0);
    const Bytes planes = readFile(yuv), pixels = readFile(rgb);
    const std::vector<Bytes> tags = videoTags(readFile(file));
    ASSERT_EQ(tags.size(), 24u) << c.size;
    // In 4:2:0 the two chroma planes together take half the luma size: 96 x 64 gives 6144 + 3072 =
    // 9216 bytes a picture, and 18432 for RGB.
    const size_t yuvSize = size_t(c.w * c.h * 3 / 2), rgbSize = size_t(c.w * c.h * 3);
    ASSERT_EQ(planes.size(), tags.size() * yuvSize);
    // One decoder serves the whole stream, since an inter frame builds on the picture before it.
    SorensonVideoDecoder dec;
    PictureTarget target;
    double worst = 99;
    for (size_t i = 0; i < tags.size(); ++i) {
      const Bytes& t = tags[i];
      // The decoder's test starts behind the message byte, whose high four bits hold the frame
      // type; 1 is a key frame there.
      EXPECT_EQ(dec.isKeyFrame(t.data() + 1, t.size() - 1), (t[0] >> 4) == 1) << c.size << " frame " << i;
      ASSERT_EQ(dec.decodeMessage(&target, t.data(), t.size(), false), 1) << c.size << " frame " << i;
      const YuvFrame f = dec.picture();
      ASSERT_EQ(f.width, c.w);
      ASSERT_EQ(f.height, c.h);
      const uint8_t* ref = planes.data() + i * yuvSize;
      // Compared row by row because the decoder's stride may exceed the width, while the reference
      // rows are packed. ref runs on through Y, then U, then V.
      for (int y = 0; y < c.h; ++y, ref += c.w) ASSERT_EQ(std::memcmp(f.y + y * f.yStride, ref, size_t(c.w)), 0);
      for (const uint8_t* plane : {f.u, f.v})
        for (int y = 0; y < c.h / 2; ++y, ref += c.w / 2)
          ASSERT_EQ(std::memcmp(plane + y * f.uvStride, ref, size_t(c.w / 2)), 0);
      std::vector<uint8_t> ours, theirs(pixels.begin() + long(i * rgbSize), pixels.begin() + long((i + 1) * rgbSize));
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          const uint32_t p = target.at(x, y);
          // Shifts pick red, green and blue in the byte order of rgb24, leaving the alpha out.
          ours.insert(ours.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        }
      // The lowest value of the stream is kept, so that one bad frame can't hide in an average.
      worst = std::min(worst, psnr(ours, theirs));
    }
    EXPECT_GT(worst, 40.0) << c.size;
    EXPECT_EQ(dec.framesDecoded(), 24u);
    EXPECT_EQ(std::string(dec.codecInfo()), "Software,Sorenson,Sorenson,,");
  }
}

// A bare frame header whose sizes straddle bytes. After the top bit of 0xCE, which ends size code
// 1, the next 16 bits are 1001110 00100000 0, or 0x9C40 = 40000; the 16 after them give 0x0064 =
// 100.
Bytes huge40000() {
  return {0, 0, 0x84, 0x00, 0xCE, 0x20, 0x00, 0x32, 0x00};
}

TEST(SorensonVideoDecoderTest, SizeChangeAndRefusals) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  TempDir d;
  const auto small = videoTags(readFile(makeSorenson(d, "a", "320x240", 2)));
  const auto large = videoTags(readFile(makeSorenson(d, "b", "640x480", 1)));
  ASSERT_EQ(small.size(), 2u);
  ASSERT_EQ(large.size(), 1u);
  SorensonVideoDecoder dec;
  PictureTarget target;
  ASSERT_EQ(dec.decodeMessage(&target, small[0].data(), small[0].size(), false), 1);
  // Frame type 0 is refused without decoding.
  Bytes typeZero = small[1];
  // High four bits 0, codec 2: the frame body stays intact, so the refusal can only come from the
  // frame type.
  typeZero[0] = 0x02;
  EXPECT_EQ(dec.decodeMessage(&target, typeZero.data(), typeZero.size(), false), 0);
  EXPECT_EQ(dec.framesDecoded(), 1u);
  ASSERT_EQ(dec.decodeMessage(&target, large[0].data(), large[0].size(), false), 1);
  EXPECT_EQ(target.bitmap.width(), 640);
  EXPECT_EQ(target.bitmap.height(), 480);
  // One bitmap for 320 x 240 and one for 640 x 480; the refused message between them made none.
  EXPECT_EQ(target.created, 2);
  // A damaged frame keeps the last picture.
  Bytes damaged(large[0].begin(), large[0].begin() + 8);
  // Byte 0 is left alone so that the frame type still passes and the damage is met in the frame
  // itself.
  std::fill(damaged.begin() + 1, damaged.end(), 0xFF);
  EXPECT_EQ(dec.decodeMessage(&target, damaged.data(), damaged.size(), false), 0);
  EXPECT_EQ(dec.picture().width, 640);
  // A custom size past the limit is refused before anything is sized for
  // it: start code, version 1, size code 1 with 65535 x 65535, intra.
  // (65535 x 65535), and one under the library's own pixel ceiling but
  // past the edge limit (40000 x 100).
  for (const Bytes& huge : {Bytes{0x12, 0, 0, 0x84, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0},
                            Bytes{0x12, 0, 0, 0x84, 0x00, 0xCE, 0x20, 0x00, 0x32, 0x00, 0, 0, 0, 0}}) {
    EXPECT_EQ(dec.decodeMessage(&target, huge.data(), huge.size(), false), 0);
    EXPECT_EQ(target.bitmap.width(), 640);
  }
  int32_t w = 0, h = 0;
  // The header parser does read 40000 x 100, so this size is a readable one that the limit turns
  // down, not a header that fails to parse.
  EXPECT_TRUE(sorensonPictureSize(huge40000().data(), huge40000().size(), &w, &h));
  EXPECT_EQ(w, 40000);
  EXPECT_EQ(h, 100);
}

// Streams of the VP6 test writer with libavcodec's planes of them beside
// (the codecs folder's fixtures), as KDV message bodies: identical, with the
// crop applied and the alpha plane when the stream has one.
struct Vp6Fixture {
  // Frames without their message bytes, in stream order. planes holds the matching pictures end to
  // end at the coded size, with no crop.
  std::vector<Bytes> frames;
  Bytes planes;
};

Vp6Fixture readVp6(const std::string& name) {
  Vp6Fixture fx;
  const Bytes file = readFile(std::string(TQ_CODECS_TESTDATA) + "/" + name + ".bin");
  fx.planes = readFile(std::string(TQ_CODECS_TESTDATA) + "/" + name + ".yuv");
  for (size_t p = 0; p + 4 <= file.size();) {
    // Each frame follows its length, four bytes with the highest first: 00 00 01 2C means 300
    // bytes, and p moves on by 304. An empty file gives no frames, which callers can check for.
    const size_t n = size_t(file[p]) << 24 | size_t(file[p + 1]) << 16 | size_t(file[p + 2]) << 8 | file[p + 3];
    fx.frames.emplace_back(file.begin() + long(p + 4), file.begin() + long(p + 4 + n));
    p += 4 + n;
  }
  return fx;
}

Bytes vp6Message(const Bytes& frame, bool alpha, uint8_t crop, bool key) {
  // Frame type in the high four bits, codec in the low: a key frame with alpha starts with 0x15, a
  // plain inter frame with 0x24.
  Bytes m = {uint8_t((key ? 0x10 : 0x20) | (alpha ? 5 : 4)), crop};
  m.insert(m.end(), frame.begin(), frame.end());
  return m;
}

TEST(Vp6VideoDecoderTest, IdenticalToTheFixturePlanes) {
  struct Case {
    const char* name;
    int w, h;
    bool alpha;
    uint8_t crop;
  };
  const Case cases[] = {{"vp6_two_partitions_64x48", 64, 48, false, 0},
                        {"vp6_huffman_64x48", 64, 48, false, 0},
                        {"vp6_alpha_48x32", 48, 32, true, 0},
                        {"vp6_two_partitions_64x48", 64, 48, false, 0x84},
                        {"vp6_alpha_48x32", 48, 32, true, 0x21}};
  for (const Case& c : cases) {
    const Vp6Fixture fx = readVp6(c.name);
    ASSERT_FALSE(fx.frames.empty()) << c.name;
    // The high four bits of the crop byte reduce the width, the low four the height. 0x84 makes 64
    // x 48 into 56 x 44, and 0x21 makes 48 x 32 into 46 x 31.
    const int pw = c.w - (c.crop >> 4), ph = c.h - (c.crop & 15);
    // Reference pictures keep the coded size, so the crop has no part here. With alpha a 48 x 32
    // picture takes 2304 + 1536 = 3840 bytes.
    const size_t pictureSize = size_t(c.w * c.h * 3 / 2 + (c.alpha ? c.w * c.h : 0));
    Vp6VideoDecoder dec(c.alpha ? 1 : 0);
    PictureTarget target;
    for (size_t i = 0; i < fx.frames.size(); ++i) {
      const Bytes& frame = fx.frames[i];
      // Frames with alpha begin with a three-byte offset, stepped over here by hand. The colour
      // frame behind it has the same header in both codecs, which is why codec 4 serves for both.
      const bool key = isKeyFrameForCodec(4, frame.data() + (c.alpha ? 3 : 0), frame.size() - (c.alpha ? 3 : 0));
      const Bytes m = vp6Message(frame, c.alpha, c.crop, key);
      // Here the alpha offset is still in front of the frame, so the decoder has to step over it
      // by its own variant.
      EXPECT_EQ(dec.isKeyFrame(m.data() + 2, m.size() - 2), key);
      ASSERT_EQ(dec.decodeMessage(&target, m.data(), m.size(), false), 1) << c.name << " " << i;
      const YuvFrame f = dec.picture();
      ASSERT_EQ(f.width, pw);
      ASSERT_EQ(f.height, ph);
      EXPECT_EQ(target.bitmap.width(), pw);
      ASSERT_EQ(f.a != nullptr, c.alpha);
      const uint8_t* ref = fx.planes.data() + i * pictureSize;
      struct Plane {
        const uint8_t* p;
        int stride, w, h, rows;
      };
      // w and h are the coded plane, which ref steps through; rows is what is left of it after the
      // crop, 15 chroma rows for a height of 31.
      const Plane ps[] = {{f.y, f.yStride, c.w, c.h, ph},
                          {f.u, f.uvStride, c.w / 2, c.h / 2, ph / 2},
                          {f.v, f.uvStride, c.w / 2, c.h / 2, ph / 2},
                          {f.a, f.aStride, c.w, c.h, ph}};
      for (int k = 0; k < (c.alpha ? 4 : 3); ++k) {
        // Only the cropped width is compared, scaled to the plane: for a width of 46 out of 48, a
        // chroma row of 24 gives 24 * 46 / 48 = 23 bytes. Both sides start at the top left, so the
        // crop must come off the right and the bottom.
        for (int y = 0; y < ps[k].rows; ++y)
          ASSERT_EQ(std::memcmp(ps[k].p + y * ps[k].stride, ref + y * ps[k].w, size_t(ps[k].w * pw / c.w)), 0)
              << c.name << " frame " << i << " plane " << k << " row " << y;
        ref += ps[k].w * ps[k].h;
      }
      if (c.alpha) {
        // Premultiplied: no colour channel above the alpha.
        const uint32_t p = target.at(pw / 2, ph / 2);
        EXPECT_LE(std::max({(p >> 16) & 255, (p >> 8) & 255, p & 255}), p >> 24);
      }
    }
    EXPECT_EQ(dec.framesDecoded(), fx.frames.size());
  }
}

TEST(Vp6VideoDecoderTest, RefusesDamagedMessages) {
  const Vp6Fixture fx = readVp6("vp6_alpha_48x32");
  ASSERT_FALSE(fx.frames.empty());
  const Bytes good = vp6Message(fx.frames[0], true, 0, true);
  // The 24-bit offset after the two message bytes. It is the length of the colour frame, and so
  // tells where the alpha frame starts.
  const size_t n = size_t(good[2]) << 16 | size_t(good[3]) << 8 | good[4];
  struct Case {
    const char* name;
    Bytes message;
  };
  auto withOffset = [&](size_t offset) {
    Bytes m = good;
    m[2] = uint8_t(offset >> 16), m[3] = uint8_t(offset >> 8), m[4] = uint8_t(offset);
    return m;
  };
  // Five bytes precede the colour frame, so good.size() - 5 + 1 points one byte past the end. The
  // last case keeps the offset but only half of the colour frame it announces.
  const Case cases[] = {
      {"frame type 0", Bytes{0x05, 0}},
      {"offset past the end", withOffset(good.size() - 5 + 1)},
      {"offset far past the end", withOffset(0xFFFFFF)},
      {"offset 0", withOffset(0)},
      {"offset only", Bytes(good.begin(), good.begin() + 5)},
      {"two bytes", Bytes(good.begin(), good.begin() + 2)},
      {"cut colour frame", Bytes(good.begin(), good.begin() + long(5 + n / 2))},
  };
  for (const Case& c : cases) {
    // A new decoder for each case, so that no earlier picture or count can affect the result.
    Vp6VideoDecoder dec(1);
    PictureTarget target;
    EXPECT_EQ(dec.decodeMessage(&target, c.message.data(), c.message.size(), false), 0) << c.name;
    EXPECT_EQ(dec.framesDecoded(), 0u) << c.name;
  }
  // A crop as large as the picture leaves nothing to show.
  Vp6VideoDecoder dec(0);
  const Vp6Fixture plain = readVp6("vp6_two_partitions_64x48");
  // 0xFF takes 15 off both sizes, which leaves 49 x 33 of the 64 x 48 picture; the message is
  // decoded as usual.
  const Bytes cropped = vp6Message(plain.frames[0], false, 0xFF, true);
  PictureTarget target;
  EXPECT_EQ(dec.decodeMessage(&target, cropped.data(), cropped.size(), false), 1);
  EXPECT_EQ(dec.picture().width, 64 - 15);
  EXPECT_EQ(Vp6VideoDecoder::codecIdOfVariant(1), 5);
  EXPECT_EQ(Vp6VideoDecoder::codecIdOfVariant(2), -1);
}

}  // namespace
}  // namespace tq

#include "media/video/stored_video_decoders.h"

namespace tq {
namespace {

// Stored frames (the codec's packets alone) decode to the pictures the
// stream decoders make of the same frames as messages, pixel for pixel;
// the key-frame test reads them where the packet puts the frame; damaged
// packets are refused; codecs other than 2, 4 and 5 have no decoder.
TEST(StoredVideoDecodersTest, StoredFramesDecodeAsTheStreamDecodersMessages) {
  struct Case {
    const char* name;
    int32_t codec;
  };
  StoredVideoDecoders decoders;
  // The Sorenson fixture goes through the same reader, as its file has the same framing of lengths
  // and frames.
  for (const Case c : {Case{"sorenson_64x48", 2}, Case{"vp6_two_partitions_64x48", 4}, Case{"vp6_alpha_48x32", 5}}) {
    const Vp6Fixture fx = readVp6(c.name);
    ASSERT_FALSE(fx.frames.empty()) << c.name;
    std::unique_ptr<EmbeddedVideoDecoder> stored = decoders.open(c.codec);
    ASSERT_TRUE(stored) << c.name;
    std::unique_ptr<LibavVideoDecoder> stream;
    if (c.codec == 2) stream = std::make_unique<SorensonVideoDecoder>();
    else stream = std::make_unique<Vp6VideoDecoder>(c.codec == 5 ? 1 : 0);
    int keys = 0;
    for (size_t i = 0; i < fx.frames.size(); ++i) {
      const Bytes& frame = fx.frames[i];
      const size_t at = c.codec == 5 ? 3 : 0;
      const bool key = isKeyFrameForCodec(c.codec == 2 ? 2 : 4, frame.data() + at, frame.size() - at);
      keys += key;
      EXPECT_EQ(stored->isKeyFrame(frame.data(), frame.size()), key) << c.name << " " << i;
      Bytes m = {uint8_t((key ? 0x10 : 0x20) | c.codec)};
      // A VP6 message has a crop byte after the first one, a Sorenson message does not. Zero keeps
      // the full picture, to match the stored packet, which carries no crop.
      if (c.codec != 2) m.push_back(0);
      m.insert(m.end(), frame.begin(), frame.end());
      // No display is given: the message is only decoded, and the picture is converted below with
      // the decoder's own tables.
      ASSERT_EQ(stream->decodeMessage(nullptr, m.data(), m.size(), false), 1) << c.name << " " << i;
      ASSERT_TRUE(stored->decode(frame.data(), frame.size())) << c.name << " " << i;
      const int32_t w = stored->pictureWidth(), h = stored->pictureHeight();
      ASSERT_EQ(w, stream->pictureWidth());
      ASSERT_EQ(h, stream->pictureHeight());
      EXPECT_EQ(stored->pictureHasAlpha(), c.codec == 5);
      std::vector<uint32_t> mine(size_t(w) * size_t(h)), theirs(mine.size());
      ASSERT_TRUE(stored->drawPicture(mine.data(), w * 4));
      ASSERT_TRUE(convertYuvFrame(stream->picture(), w, h, stream->converter(),
                                  reinterpret_cast<uint8_t*>(theirs.data()), w * 4));
      ASSERT_EQ(mine, theirs) << c.name << " " << i;
    }
    // Without a single key frame the comparison above would have shown nothing about the positive
    // case.
    EXPECT_GT(keys, 0) << c.name;
    // Damaged packets: refused, the picture kept.
    const int32_t w = stored->pictureWidth();
    // The bad packets go to the decoder that has just shown good frames, so the width check
    // afterwards proves the old picture is still there.
    for (const Bytes& bad : {Bytes{}, Bytes{0x00}, Bytes{0x12, 0x34, 0x56}, Bytes(200, 0xA5)})
      EXPECT_FALSE(stored->decode(bad.data(), bad.size())) << c.name << " " << bad.size();
    EXPECT_EQ(stored->pictureWidth(), w);
  }
  for (int32_t codec : {0, 1, 3, 6, 7, 255}) EXPECT_FALSE(decoders.open(codec)) << codec;
}

}  // namespace
}  // namespace tq
