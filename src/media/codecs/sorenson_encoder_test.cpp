/*
 * Drives the Sorenson encoder with synthetic moving pictures and checks what comes out. Headers
 * are parsed back bit by bit from the encoded bytes, and whole pictures go through the decoder,
 * whose planes must equal the encoder's reconstruction. An encoder keeps state from one call to
 * the next, so the order of pictures within a test decides their types, temporal references and
 * budget.
 */
#include "media/codecs/sorenson_encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/codecs/h263_bits.h"
#include "media/codecs/sorenson_decoder.h"

namespace tq {
namespace {

TEST(SorensonEncoder, OwnGeneratorReproducesTheCLibrarySequence) {
  // The test process may use the C library's generator; the encoder never does.
  std::srand(0);
  // std::rand() draws from one global state, so each srand must come directly before the loop that
  // compares against it.
  LibcRandom own(0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(own.next(), std::rand()) << i;
  std::srand(12345);
  LibcRandom seeded(12345);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(seeded.next(), std::rand()) << i;
}

// A moving test card in BGRX.
struct Card {
  int w, h;
  std::vector<uint8_t> px;
  Card(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_ * 4) {}
  // The descriptor points into px, so the next call overwrites the picture and the Card must
  // outlive every use of it.
  RgbImageDesc frame(int t) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &px[(size_t(y) * w + x) * 4];
        // Each step of t moves the pattern two pixels left and one up. Red also gains t on its
        // own, so a shifted earlier picture matches blue and green but not red.
        const int u = x + 2 * t, v = y + t;
        p[0] = uint8_t((u * 4) ^ (v * 2));
        p[1] = uint8_t(((u / 8 + v / 8) & 1) ? 200 : 40);
        p[2] = uint8_t(v * 3 + t);
        p[3] = 0;
      }
    return {RgbImageDesc::kArgb32, w, h, 0, w * 4, px.data()};
  }
};

struct Header {
  int version, tr, sizeCode, width, height, type, deblock, quant;
};

// Reads the fields in stream order. Width and height stay 0 when the size code implies them.
Header readHeader(const std::vector<uint8_t>& b) {
  BitReader br(b.data(), b.size());
  Header h{};
  EXPECT_EQ(br.read(17), 1u);
  h.version = int(br.read(5));
  h.tr = int(br.read(8));
  h.sizeCode = int(br.read(3));
  // Code 0 stores each dimension in 8 bits and code 1 in 16: a width of 177 fits the first, 256
  // needs the second.
  if (h.sizeCode <= 1) {
    h.width = int(br.read(h.sizeCode ? 16 : 8));
    h.height = int(br.read(h.sizeCode ? 16 : 8));
  }
  h.type = int(br.read(2));
  h.deblock = int(br.read(1));
  h.quant = int(br.read(5));
  EXPECT_EQ(br.read(1), 0u);
  return h;
}

// Without a status pointer any non-zero result fails the test; with one, the caller judges it. An
// error returns an empty vector, and so does a success of length 0.
std::vector<uint8_t> encode(SorensonEncoder* e, const RgbImageDesc& src, bool key, int quality,
                            int* type = nullptr, int32_t* status = nullptr, size_t capacity = 1 << 20,
                            int bytesPerPicture = 0) {
  std::vector<uint8_t> out(capacity + 1);
  size_t length = capacity;
  // The type starts at -1 so that a caller can tell when the encoder did not write one.
  int32_t t = -1, similarity = -1;
  int32_t s = sorensonEncoderEncode(e, src, key, bytesPerPicture, quality, out.data(), &length,
                                    &similarity, 25, &t);
  if (status) {
    *status = s;
  } else {
    EXPECT_EQ(s, 0);
  }
  if (type) *type = t;
  out.resize(s == 0 ? length : 0);
  return out;
}

TEST(SorensonEncoder, PictureLayerSizesTypesAndQuantisers) {
  struct SizeCase { int w, h, code; } sizes[] = {{176, 144, 3}, {177, 144, 0}, {256, 144, 1}, {128, 96, 4}};
  for (auto sc : sizes) {
    SorensonEncoder* e = sorensonEncoderCreate(sc.w, sc.h);
    Card card(sc.w, sc.h);
    Header h = readHeader(encode(e, card.frame(0), true, 50));
    EXPECT_EQ(h.sizeCode, sc.code) << sc.w;
    EXPECT_EQ(h.version, 1);
    if (sc.code <= 1) {
      EXPECT_EQ(h.width, sc.w);
    }
    sorensonEncoderDestroy(e);
  }

  SorensonEncoder* e = sorensonEncoderCreate(32, 32);
  SorensonEncoderParams p;
  ASSERT_EQ(sorensonEncoderGetParams(e, &p), 0);
  EXPECT_EQ(p.separateKeyQuantiser, 1);
  // One disposable picture now sits between kept ones, which gives the types 0, 2, 1, 2, 1 below.
  p.disposableRun = 1;
  ASSERT_EQ(sorensonEncoderSetParams(e, p), 0);
  SorensonEncoderParams wrong;
  wrong.size = 40;
  EXPECT_EQ(sorensonEncoderSetParams(e, wrong), kSorensonEncBadParams);
  Card card(32, 32);
  // Quality runs against the quantiser: 0 gives 31, 100 gives 1, and 50 gives 31 - 15 = 16.
  const int quality[] = {50, 100, 0, 50, 50};
  const int wantType[] = {0, 2, 1, 2, 1};
  const int wantQuant[] = {16, 1, 31, 16, 16};
  for (int i = 0; i < 5; ++i) {
    int type;
    Header h = readHeader(encode(e, card.frame(i), i == 0, quality[i], &type));
    EXPECT_EQ(type, wantType[i]) << i;
    EXPECT_EQ(h.type, wantType[i]) << i;
    EXPECT_EQ(h.quant, wantQuant[i]) << i;
    EXPECT_EQ(h.tr, i);
  }
  int32_t status;
  // Eight bytes cannot hold the picture; passing a status pointer keeps the helper from failing
  // the test.
  encode(e, card.frame(9), false, 50, nullptr, &status, 8);
  EXPECT_EQ(status, kSorensonEncNoRoom);
  RgbImageDesc odd = card.frame(0);
  odd.format = 1;
  encode(e, odd, false, 50, nullptr, &status);
  EXPECT_EQ(status, kSorensonEncBadSource);
  sorensonEncoderDestroy(e);
  EXPECT_EQ(sorensonEncoderDestroy(nullptr), 0);
}

TEST(SorensonEncoder, PicturesDecodeToTheEncodersReconstruction) {
  // Without and with motion search; the third run steers QUANT within inter
  // pictures through a tight bit budget.
  for (int search : {0, 1, 2}) {
    const int W = 48, H = 32;
    SorensonEncoder* e = sorensonEncoderCreate(W, H);
    SorensonEncoderParams p;
    sorensonEncoderGetParams(e, &p);
    p.noMotionSearch = !search;
    p.disposableRun = 1;
    sorensonEncoderSetParams(e, p);
    // The tables are acquired before the decoder exists and released after it is destroyed, once
    // per run.
    sorensonDequantTablesAcquire();
    SorensonDecoder* d = sorensonDecoderCreate(W, H);
    sorensonDecoderSetOption(d, {kSorensonOptionDeblocking, 1});
    Card card(W, H);
    for (int i = 0; i < 12; ++i) {
      int type;
      // Pictures 0 and 8 are key pictures, and only the third run sets a budget, 60 bytes per
      // picture.
      auto bytes = encode(e, card.frame(i), i % 8 == 0, 60, &type, nullptr, 1 << 20, search == 2 ? 60 : 0);
      ASSERT_EQ(sorensonDecoderDecode(d, bytes.data(), bytes.size(), nullptr), 0) << i;
      if (type == 2) continue;  // a disposable picture is not kept as reconstruction
      int32_t stride;
      const uint8_t* ry = sorensonEncoderReconstruction(e, 0, &stride);
      // Rows are compared one at a time because the two strides may differ; only the W visible
      // bytes count.
      for (int y = 0; y < H; ++y)
        ASSERT_EQ(std::memcmp(ry + y * stride, d->planes.y + y * d->lumaStride, W), 0) << search << " " << i << " row " << y;
      const uint8_t* ru = sorensonEncoderReconstruction(e, 1, &stride);
      for (int y = 0; y < H / 2; ++y)
        ASSERT_EQ(std::memcmp(ru + y * stride, d->planes.u + y * d->chromaStride, W / 2), 0) << search << " " << i;
    }
    sorensonDecoderDestroy(d);
    sorensonDequantTablesRelease();
    sorensonEncoderDestroy(e);
  }
}

TEST(SorensonEncoder, BudgetModeDropsPicturesWhenFarOverBudget) {
  SorensonEncoder* e = sorensonEncoderCreate(64, 64);
  SorensonEncoderParams p;
  sorensonEncoderGetParams(e, &p);
  p.budgetMode = 1;
  p.quality = 100;
  sorensonEncoderSetParams(e, p);
  Card card(64, 64);
  // At quality 100 the key picture spends over 100 bytes, more than five pictures' allowance of
  // 20, so the next one is dropped.
  auto first = encode(e, card.frame(0), true, 0, nullptr, nullptr, 1 << 20, 20);
  ASSERT_GT(first.size(), 100u);  // far above 20 bytes
  // The helper replaces -7 with its own -1, so a -1 below shows the helper ran and the encoder
  // wrote no type.
  int type = -7;
  auto dropped = encode(e, card.frame(1), false, 0, &type, nullptr, 1 << 20, 20);
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(type, -1);  // the encoder left it unwritten
  sorensonEncoderDestroy(e);
}

}  // namespace
}  // namespace tq
