#include "media/codecs/sorenson_decoder.h"

#include <cstring>

#include "media/codecs/h263_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

namespace tq {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& name) {
  std::ifstream in(std::string(TQ_CODECS_TESTDATA) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Length-prefixed compressed pictures.
std::vector<Bytes> frames(const Bytes& file) {
  std::vector<Bytes> out;
  for (size_t p = 0; p + 4 <= file.size();) {
    size_t n = size_t(file[p]) << 24 | size_t(file[p + 1]) << 16 | size_t(file[p + 2]) << 8 | file[p + 3];
    out.emplace_back(file.begin() + ptrdiff_t(p + 4), file.begin() + ptrdiff_t(p + 4 + n));
    p += 4 + n;
  }
  return out;
}

struct DequantRef {
  DequantRef() { sorensonDequantTablesAcquire(); }
  ~DequantRef() { sorensonDequantTablesRelease(); }
};

// The IEEE 1180 measurement: random pixel blocks in [-L, H] (and their
// negations) through the double-precision forward transform, rounded and
// clipped to [-2048, 2047], then both inverse transforms, clipped to
// [-256, 255]. The integer transform must stay within the standard's error
// limits of the reference, and give zeros for zeros.
TEST(H263Transform, IntegerInverseMeetsIeee1180Limits) {
  struct Range { int low, high; };
  for (Range range : {Range{256, 255}, Range{5, 5}, Range{300, 300}}) {
    for (int sign : {1, -1}) {
      int64_t randx = 1;
      auto random = [&] {
        randx = (randx * 1103515245 + 12345) & 0xFFFFFFFF;
        const double x = double(randx & 0x7FFFFFFE) / double(0x7FFFFFFF);
        return int(x * (range.low + range.high + 1)) - range.low;
      };
      double sum[64] = {}, sq[64] = {};
      int peak = 0;
      const int blocks = 10000;
      for (int n = 0; n < blocks; ++n) {
        int16_t px[64], coef[64], want[64], got[64];
        for (int16_t& p : px) p = int16_t(sign * random());
        h263::forwardDct(px, coef);
        for (int16_t& c : coef) c = int16_t(std::clamp<int>(c, -2048, 2047));
        h263::referenceInverseDct(coef, want);
        h263::inverseDct(coef, got);
        for (int i = 0; i < 64; ++i) {
          const int e = std::clamp<int>(got[i], -256, 255) - std::clamp<int>(want[i], -256, 255);
          peak = std::max(peak, std::abs(e));
          sum[i] += e;
          sq[i] += e * e;
        }
      }
      double allSum = 0, allSq = 0, worstMse = 0, worstMean = 0;
      for (int i = 0; i < 64; ++i) {
        allSum += sum[i], allSq += sq[i];
        worstMse = std::max(worstMse, sq[i] / blocks);
        worstMean = std::max(worstMean, std::abs(sum[i]) / blocks);
      }
      SCOPED_TRACE(testing::Message() << "range " << range.low << " sign " << sign);
      EXPECT_LE(peak, 1);
      EXPECT_LE(worstMse, 0.06);
      EXPECT_LE(allSq / (64.0 * blocks), 0.02);
      EXPECT_LE(worstMean, 0.015);
      EXPECT_LE(std::abs(allSum) / (64.0 * blocks), 0.0015);
    }
  }
  // The lane form gives the portable form's values for any coefficients,
  // hostile ones (which saturate between the passes and wrap) included.
  uint32_t seed = 7;
  for (int n = 0; n < 20000; ++n) {
    int16_t coef[64] = {}, lanes[64], portable[64];
    const int spread = n % 4 == 0 ? 32768 : (n % 4 == 1 ? 2048 : 64);
    for (int i = 0; i < 64; ++i) {
      seed = seed * 1664525 + 1013904223;
      if (n % 3 == 0 || (seed >> 28) < 4) coef[i] = int16_t(int32_t(seed >> 8) % spread);
    }
    if (n % 5 == 0) coef[0] = n % 10 == 0 ? -32768 : 32767;
    h263::inverseDct(coef, lanes);
    h263::inverseDctPortable(coef, portable);
    ASSERT_EQ(0, std::memcmp(lanes, portable, sizeof lanes)) << "block " << n;
  }
  int16_t zero[64] = {}, out[64];
  std::fill_n(out, 64, int16_t(1));
  h263::inverseDct(zero, out);
  for (int16_t v : out) EXPECT_EQ(v, 0);
}

// Streams and an outside decoder's decoding of them: ours must agree within
// the transform's rounding and not drift. One stream comes from an outside
// encoder (four-vector mode), one from ours (disposable pictures, escapes);
// intra pictures every tenth. The outside decoder never runs the post-filter
// a picture asks for, so ours is told not to either.
TEST(SorensonDecoder, AgreesWithAnOutsideDecoder) {
  DequantRef tables;
  const int W = 64, H = 48;
  for (const char* name : {"sorenson_64x48", "own_encoder_64x48"}) {
    auto pics = frames(readFile(std::string(name) + ".bin"));
    Bytes want = readFile(std::string(name) + ".yuv");
    ASSERT_EQ(pics.size(), 30u) << name;
    ASSERT_EQ(want.size(), 30u * W * H * 3 / 2) << name;
    SorensonDecoder* d = sorensonDecoderCreate(W, H);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(sorensonDecoderSetOption(d, {kSorensonOptionDeblocking, 1}), 0);
    for (size_t f = 0; f < pics.size(); ++f) {
      ASSERT_EQ(sorensonDecoderDecode(d, pics[f].data(), pics[f].size(), nullptr), 0) << name << " " << f;
      const uint8_t* ref = want.data() + f * W * H * 3 / 2;
      double se = 0;
      int worst = 0;
      auto plane = [&](const uint8_t* p, int stride, const uint8_t* r, int w, int h) {
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            int e = int(p[y * stride + x]) - r[y * w + x];
            se += e * e;
            worst = std::max(worst, std::abs(e));
          }
      };
      plane(d->planes.y, d->lumaStride, ref, W, H);
      plane(d->planes.u, d->chromaStride, ref + W * H, W / 2, H / 2);
      plane(d->planes.v, d->chromaStride, ref + W * H * 5 / 4, W / 2, H / 2);
      const double mse = se / (W * H * 1.5);
      const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
      EXPECT_GT(psnr, 45) << name << " frame " << f;
      // Intra pictures differ by the transform's rounding only; inter
      // pictures add the rounding inherited through their reference.
      EXPECT_LE(worst, f % 10 == 0 ? 1 : 2) << name << " frame " << f << " psnr " << psnr;
    }
    sorensonDecoderDestroy(d);
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Hand-made pictures: the picture layer and the simplest macroblocks.
struct CodedPicture {
  BitWriter w;
  CodedPicture(int type, int width, int height, int quant = 4, int version = 0, int deblock = 0,
          bool startCode = true) {
    w.put(startCode ? 1 : 3, 17);
    w.put(uint32_t(version), 5);
    w.put(0, 8);
    w.put(0, 3);  // custom size, 8 bits each
    w.put(uint32_t(width), 8);
    w.put(uint32_t(height), 8);
    w.put(uint32_t(type), 2);
    w.put(uint32_t(deblock), 1);
    w.put(uint32_t(quant), 5);
    w.put(1, 1);  // one byte of extra information
    w.put(0xA5, 8);
    w.put(0, 1);
  }
  // An intra macroblock of flat blocks (no coefficients), as coded in an
  // intra picture or, with inter set, in an inter picture.
  CodedPicture& flat(int dc, bool inter = false, bool stuffing = false) {
    if (inter) w.put(0, 1);  // COD: coded
    if (stuffing) w.putCode(inter ? "000000001" : "000000001");
    w.putCode(inter ? "00011" : "1");  // INTRA, no chroma coefficients
    w.putCode("0011");                 // CBPY: no luma coefficients
    for (int b = 0; b < 6; ++b) w.put(uint32_t(dc), 8);
    return *this;
  }
  CodedPicture& skipped() {
    w.put(1, 1);
    return *this;
  }
  std::vector<uint8_t> bytes() { return w.bytes(); }
};

struct DecoderFixture {
  DequantRef tables;
  SorensonDecoder* d;
  DecoderFixture(int w, int h) : d(sorensonDecoderCreate(w, h)) {}
  ~DecoderFixture() { sorensonDecoderDestroy(d); }
  int decode(CodedPicture& p) {
    auto b = p.bytes();
    return sorensonDecoderDecode(d, b.data(), b.size(), nullptr);
  }
  int y(int x, int row) const { return d->planes.y[row * d->lumaStride + x]; }
};

TEST(SorensonDecoder, PictureLayerChecks) {
  {
    // Without the inverse-quantisation table nothing decodes.
    SorensonDecoder* e = sorensonDecoderCreate(8, 8);
    auto ok = CodedPicture(0, 8, 8).flat(90).bytes();
    EXPECT_EQ(sorensonDecoderDecode(e, ok.data(), ok.size(), nullptr), 12);
    EXPECT_EQ(sorensonDecoderDestroy(e), 0);
    EXPECT_EQ(sorensonDecoderDestroy(nullptr), 0);
  }
  DequantRef tables;
  SorensonDecoder* d = sorensonDecoderCreate(8, 8);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int status;
  } cases[] = {
      {"one macroblock of 8 x 8", CodedPicture(0, 8, 8).flat(90).bytes(), 0},
      {"no start code", CodedPicture(0, 8, 8, 4, 0, 0, false).flat(90).bytes(), 12},
      {"version 2", CodedPicture(0, 8, 8, 4, 2).flat(90).bytes(), 12},
      {"zero width", CodedPicture(0, 0, 8).flat(90).bytes(), 12},
      {"other size", CodedPicture(0, 16, 8).flat(90).flat(90).bytes(), 30},
      {"cut short", CodedPicture(0, 8, 8).bytes(), 4},
      {"type 3 reads nothing", CodedPicture(3, 8, 8).bytes(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorensonDecoderDecode(d, c.bytes.data(), c.bytes.size(), nullptr), c.status) << c.name;
  }
  int32_t type, w, h;
  auto peek = CodedPicture(2, 17, 9).bytes();
  EXPECT_EQ(sorensonDecoderPeekHeader(d, peek.data(), peek.size(), &type, &w, &h), 0);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(w, 17);
  EXPECT_EQ(h, 9);
  auto bad = CodedPicture(0, 8, 8, 4, 3).bytes();
  EXPECT_EQ(sorensonDecoderPeekHeader(d, bad.data(), bad.size(), &type, &w, &h), 12);
  sorensonDecoderDestroy(d);
}

TEST(SorensonDecoder, DisposablePicturesLeaveTheReferenceAndFailuresShowIt) {
  DecoderFixture a(16, 16);
  CodedPicture key(0, 16, 16);
  ASSERT_EQ(a.decode(key.flat(50, false, true)), 0);  // stuffing first changes nothing
  EXPECT_EQ(a.y(3, 3), 50);
  CodedPicture disposable(2, 16, 16);
  ASSERT_EQ(a.decode(disposable.flat(200, true)), 0);
  EXPECT_EQ(a.y(3, 3), 200);
  CodedPicture inter(1, 16, 16);
  ASSERT_EQ(a.decode(inter.skipped()), 0);
  EXPECT_EQ(a.y(3, 3), 50);  // predicted from the picture before the disposable one

  // A disposable picture is showing; a truncated picture then writes into its
  // buffer and fails: the reference is shown instead of a partial mix.
  CodedPicture d2(2, 16, 16);
  ASSERT_EQ(a.decode(d2.flat(220, true)), 0);
  auto cut = CodedPicture(1, 16, 16).flat(10, true).bytes();
  cut.resize(cut.size() - 2);
  EXPECT_EQ(sorensonDecoderDecode(a.d, cut.data(), cut.size(), nullptr), 4);
  EXPECT_EQ(a.y(3, 3), 50);
  CodedPicture next(1, 16, 16);
  ASSERT_EQ(a.decode(next.skipped()), 0);
  EXPECT_EQ(a.y(3, 3), 50);

  // A picture of another size leaves the published planes alone.
  const uint8_t* before = a.d->planes.y;
  CodedPicture other(0, 32, 16);
  EXPECT_EQ(a.decode(other.flat(1).flat(1)), 30);
  EXPECT_EQ(a.d->planes.y, before);
}

TEST(SorensonDecoder, DeblockingIsAPostFilterSelectedByMode) {
  DequantRef tables;
  auto pics = frames(readFile("sorenson_64x48.bin"));
  SorensonDecoder* filtered = sorensonDecoderCreate(64, 48);
  SorensonDecoder* plain = sorensonDecoderCreate(64, 48);
  sorensonDecoderSetOption(filtered, {kSorensonOptionDeblocking, 2});
  sorensonDecoderSetOption(plain, {kSorensonOptionDeblocking, 1});
  ASSERT_EQ(sorensonDecoderDecode(filtered, pics[0].data(), pics[0].size(), nullptr), 0);
  ASSERT_EQ(sorensonDecoderDecode(plain, pics[0].data(), pics[0].size(), nullptr), 0);
  int differ = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      differ += filtered->planes.y[y * filtered->lumaStride + x] != plain->planes.y[y * plain->lumaStride + x];
  EXPECT_GT(differ, 0);
  sorensonDecoderSetOption(filtered, {kSorensonOptionDeblocking, 1});
  for (size_t f = 1; f < 4; ++f) {
    ASSERT_EQ(sorensonDecoderDecode(filtered, pics[f].data(), pics[f].size(), nullptr), 0);
    ASSERT_EQ(sorensonDecoderDecode(plain, pics[f].data(), pics[f].size(), nullptr), 0);
    for (int y = 0; y < 48; ++y)
      ASSERT_EQ(std::memcmp(filtered->planes.y + y * filtered->lumaStride, plain->planes.y + y * plain->lumaStride, 64), 0);
  }
  EXPECT_EQ(sorensonDecoderSetOption(plain, {7, 1}), kSorensonUnknownOption);
  sorensonDecoderDestroy(filtered);
  sorensonDecoderDestroy(plain);
}

TEST(YuvPictureView, ReadsInsideThePictureAndBlackOutside) {
  DecoderFixture a(16, 16);
  CodedPicture key(0, 16, 16);
  ASSERT_EQ(a.decode(key.flat(235)), 0);
  uint32_t span[4] = {1, 1, 1, 1};
  EXPECT_EQ(yuvPictureReadSpan32(a.d, 13 << 16, 0, 4, span), 0);  // runs past the right edge
  for (uint32_t p : span) EXPECT_EQ(p, 0xFF000000u);
  const uint32_t colour = yuvToArgb(a.d->converter, 235, 235, 235);
  EXPECT_EQ(yuvPictureReadSpan32(a.d, 12 << 16, 15 << 16, 4, span), 0);
  for (uint32_t p : span) EXPECT_EQ(p, colour);
  uint32_t px = 1;
  yuvPictureReadPixel32(a.d, 16, 0, &px);
  EXPECT_EQ(px, 0xFF000000u);
  uint16_t p16 = 1;
  yuvPictureReadPixel16(a.d, 0, 16, &p16, 5);
  EXPECT_EQ(p16, 0);
  yuvPictureReadPixel16(a.d, 0, 0, &p16, 5);
  EXPECT_EQ(p16, ((colour >> 19) & 31) << 11 | ((colour >> 11) & 31) << 6 | ((colour >> 3) & 31));
  EXPECT_EQ(yuvPictureReadPixel32(nullptr, 0, 0, &px), 0);

  // Conversion: a 24-bit target is refused and left alone; the planes copy.
  std::vector<uint32_t> out(16 * 16, 7);
  RgbImageDesc t24{RgbImageDesc::kBgr24, 16, 16, 0, 64, reinterpret_cast<uint8_t*>(out.data())};
  auto b = CodedPicture(1, 16, 16).skipped().bytes();
  EXPECT_EQ(sorensonDecoderDecode(a.d, b.data(), b.size(), &t24), 0);
  EXPECT_EQ(out[0], 7u);
  EXPECT_EQ(yuvPictureConvert(a.d, &t24), kYuvFormatNotSupported);
  RgbImageDesc t32{RgbImageDesc::kArgb32, 16, 16, 0, 64, reinterpret_cast<uint8_t*>(out.data())};
  EXPECT_EQ(yuvPictureConvert(a.d, &t32), 0);
  EXPECT_EQ(out[255], colour);
  YuvPlanes planes;
  int32_t ls, cs, as;
  yuvPictureGetPlanes(a.d, &planes, &ls, &cs, &as);
  EXPECT_EQ(planes.y, a.d->planes.y);
  EXPECT_EQ(planes.alpha, nullptr);
  EXPECT_EQ(as, 0);
}

}  // namespace
}  // namespace tq
