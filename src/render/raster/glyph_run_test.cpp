// Glyph-run fills painted through the rasterizer: FreeType's coverage of
// real glyphs (8-bit and per-channel LCD) blended over a background and
// compared with the plain per-channel mix of the same coverage; the
// images produced only for painted rows and handed back at release;
// banded paints equal to one thread's; the gamma, subpixel and table
// cases of the span arithmetic.
#include "render/raster/glyph_run.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/raster/raster_test_host.h"
#include "render/raster/rasterizer.h"

namespace tq {
namespace {

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A glyph as FreeType renders it: coverage rows top-down, `channels`
// bytes a pixel (1, or 3 for LCD: red, green, blue).
struct PeerGlyph {
  int left = 0, top = 0, width = 0, rows = 0, channels = 1;
  std::vector<uint8_t> coverage;
  uint8_t at(int x, int y, int ch) const { return coverage[(size_t(y) * width + x) * channels + ch]; }
};

class FreeTypePeer {
 public:
  FreeTypePeer() {
    if (FT_Init_FreeType(&lib_)) return;
    if (FT_New_Face(lib_, kFont, 0, &face_)) face_ = nullptr;
    FT_Library_SetLcdFilter(lib_, FT_LCD_FILTER_DEFAULT);
  }
  ~FreeTypePeer() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  bool ready() const { return face_ != nullptr; }
  // The glyphs of `text` at `pixels` per em on a baseline, pen from x.
  std::vector<PeerGlyph> render(const std::string& text, int pixels, int x, int baseline, bool lcd) {
    std::vector<PeerGlyph> out;
    FT_Set_Pixel_Sizes(face_, 0, FT_UInt(pixels));
    for (char ch : text) {
      if (FT_Load_Char(face_, FT_ULong(ch), FT_LOAD_DEFAULT)) continue;
      if (FT_Render_Glyph(face_->glyph, lcd ? FT_RENDER_MODE_LCD : FT_RENDER_MODE_NORMAL)) continue;
      const FT_Bitmap& b = face_->glyph->bitmap;
      PeerGlyph g;
      g.channels = lcd ? 3 : 1;
      g.width = int(b.width) / g.channels;
      g.rows = int(b.rows);
      g.left = x + face_->glyph->bitmap_left;
      g.top = baseline - face_->glyph->bitmap_top;
      for (int r = 0; r < g.rows; ++r)
        g.coverage.insert(g.coverage.end(), b.buffer + r * b.pitch, b.buffer + r * b.pitch + g.width * g.channels);
      x += int(face_->glyph->advance.x >> 6);
      if (g.width > 0 && g.rows > 0) out.push_back(std::move(g));
    }
    return out;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

// Images the way the text renderer will hand them over (rows bottom-up;
// per-channel rows with runs of two or more uncovered pixels as one run
// word), made when a row first asks for them; counts what it made and got
// back.
class PeerImageCache final : public GlyphImageCache {
 public:
  explicit PeerImageCache(const std::vector<PeerGlyph>& glyphs) : glyphs_(glyphs) {}
  const GlyphImage* produce(const GlyphRunRecord&, GlyphEntry& entry) override {
    const PeerGlyph& g = glyphs_[entry.glyphIndex];
    auto made = std::make_unique<Made>();
    made->image.width = uint16_t(g.width);
    made->image.height = uint16_t(g.rows);
    for (int r = g.rows - 1; r >= 0; --r) {
      if (g.channels == 1) {
        for (int x = 0; x < g.width; ++x) made->bytes.push_back(g.at(x, r, 0));
        continue;
      }
      for (int x = 0; x < g.width;) {
        auto word = [&](int at) {
          return uint32_t(g.at(at, r, 0)) << 16 | uint32_t(g.at(at, r, 1)) << 8 | g.at(at, r, 2);
        };
        int run = 0;
        while (x + run < g.width && run < 256 && word(x + run) == 0) ++run;
        if (run >= 2) {
          made->words.push_back(uint32_t(run - 1) << 24);
          made->words.insert(made->words.end(), size_t(run - 1), 0xdeadbeefu);  // never read
          x += run;
        } else {
          made->words.push_back(word(x));
          ++x;
        }
      }
    }
    made->image.bits = g.channels == 1 ? static_cast<const void*>(made->bytes.data()) : made->words.data();
    ++produced;
    producedGlyphs.push_back(entry.glyphIndex);
    const GlyphImage* image = &made->image;
    held_[image] = std::move(made);
    return image;
  }
  void release(const GlyphImage* image) override {
    if (held_.erase(image)) ++released;
  }
  int produced = 0, released = 0;
  std::vector<uint32_t> producedGlyphs;

 private:
  struct Made {
    GlyphImage image;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> words;
  };
  const std::vector<PeerGlyph>& glyphs_;
  std::map<const GlyphImage*, std::unique_ptr<Made>> held_;
};

struct Paint {
  TestRasterHost& host;
  MemoryPixelBuffer buffer;
  Rasterizer r;
  FillSource fill;
  RasterEdge edges[2];
  Paint(TestRasterHost& h, int w, int hgt, bool perChannel) : host(h), buffer(&h, w, hgt, 2), r(&h) {
    fill.setKind(perChannel ? FillKind::GlyphRunPerChannel : FillKind::GlyphRun);
    fill.blendMode = 1;
  }
  void glyph(const PeerGlyph& g, uint32_t index, uint32_t color, uint8_t gamma = 0, uint8_t subpixel = 0) {
    GlyphEntry e;
    e.left = g.left;
    e.right = g.left + g.width;
    e.top = g.top;
    e.bottom = g.top + g.rows;
    e.color = color;
    e.glyphIndex = index;
    e.gamma = gamma;
    e.subpixelMode = subpixel;
    e.luminanceClass = uint8_t(luminanceClass(color));
    fill.glyphRunData()->addGlyph(e, GlyphSettings());
  }
  // The background, then the fill over [0, w) x [0, h), at factor 1 in the
  // clip given (none: the whole target).
  void paint(uint32_t background, const SRECT* clip = nullptr, bool bands = false, int factor = 1) {
    r.attach(&buffer, clip, factor);
    r.setBoxPaths(!bands);
    r.reset();
    fill.prepare(&r);
    const int32_t w = buffer.width() * factor, h = buffer.height() * factor;
    edges[0].setLine(0, 0, 0, h);
    edges[1].setLine(w, h, w, 0);
    edges[0].next = &edges[1];
    edges[1].next = nullptr;
    for (RasterEdge& e : edges) {
      e.fill0 = &fill;
      e.rule = kRuleEvenOdd;
    }
    r.addBackground(uint8_t(background), uint8_t(background >> 8), uint8_t(background >> 16), false, nullptr, 0);
    ASSERT_TRUE(r.addShape(edges, &fill, nullptr, nullptr));
    r.flush();
  }
};

int channel(uint32_t argb, int shift) { return int(argb >> shift & 255); }

TestRasterHost& oneThread() {
  static TestRasterHost host(1);
  return host;
}

// FreeType's 8-bit coverage of "Qg&%" and its LCD coverage of "Wave",
// laid by FreeType's own metrics, painted by kinds 4 and 3 over a
// background at factors 1 and 4 (the advanced renderer's text is drawn
// below factor 5): every pixel channel within 2 of the plain mix of FreeType's
// coverage; images are made only for glyphs the painted rows cross and
// are all handed back at release, which empties the record.
TEST(GlyphRunFill, PaintsFreeTypeCoverageAsItsPlainMix) {
  FreeTypePeer peer;
  if (!peer.ready()) GTEST_SKIP() << "no " << kFont;
  struct Case {
    bool lcd;
    const char* text;
    uint32_t background, color;
    int factor;
  };
  for (const Case& c : {Case{false, "Qg&%", 0xfff0e6c8u, 0xff2050c0u, 1}, Case{true, "Wave", 0xff102030u, 0xffffe0a0u, 1},
                        Case{false, "Qg&%", 0xfff0e6c8u, 0xff2050c0u, 4}, Case{true, "Wave", 0xff102030u, 0xffffe0a0u, 4}}) {
    SCOPED_TRACE(std::string(c.text) + " factor " + std::to_string(c.factor));
    const std::vector<PeerGlyph> glyphs = peer.render(c.text, 22, 3, 22, c.lcd);
    ASSERT_EQ(glyphs.size(), 4u);
    PeerImageCache cache(glyphs);
    Paint p(oneThread(), 80, 30, c.lcd);
    p.fill.glyphRunData()->setImageCache(&cache);
    for (uint32_t i = 0; i < glyphs.size(); ++i) p.glyph(glyphs[i], i, c.color);
    p.paint(c.background, nullptr, false, c.factor);
    int worst = 0, covered = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 80; ++x) {
        // Glyph boxes may overlap: each glyph mixes over what the ones
        // before it left.
        double want[3];
        for (int ch = 0; ch < 3; ++ch) want[ch] = channel(c.background, 16 - 8 * ch);
        bool any = false;
        for (const PeerGlyph& g : glyphs)
          if (x >= g.left && x < g.left + g.width && y >= g.top && y < g.top + g.rows)
            for (int ch = 0; ch < 3; ++ch) {
              const int k = g.at(x - g.left, y - g.top, c.lcd ? ch : 0);
              any |= k != 0;
              want[ch] += (channel(c.color, 16 - 8 * ch) - want[ch]) * (k / 255.0);
            }
        if (any) ++covered;
        const uint32_t got = p.buffer.pixel32(x, y);
        for (int ch = 0; ch < 3; ++ch) {
          const int d = std::abs(channel(got, 16 - 8 * ch) - int(std::lround(want[ch])));
          worst = std::max(worst, d);
        }
        EXPECT_EQ(got >> 24, 255u) << x << "," << y;
      }
    EXPECT_LE(worst, 2);
    EXPECT_GT(covered, 100);
    EXPECT_EQ(cache.produced, 4);
    p.fill.release();
    EXPECT_EQ(cache.released, 4);
    EXPECT_EQ(p.fill.glyphRunData()->glyphCount(), 0u);
  }
}

// Painted within a clip of rows 0-9 only, the glyph lying lower is never
// made; every image made is handed back.
TEST(GlyphRunFill, MakesImagesOnlyForRowsThatArePainted) {
  FreeTypePeer peer;
  if (!peer.ready()) GTEST_SKIP() << "no " << kFont;
  std::vector<PeerGlyph> glyphs = peer.render("H", 12, 2, 10, false);
  std::vector<PeerGlyph> low = peer.render("H", 12, 20, 40, false);
  glyphs.insert(glyphs.end(), low.begin(), low.end());
  ASSERT_EQ(glyphs.size(), 2u);
  PeerImageCache cache(glyphs);
  Paint p(oneThread(), 40, 50, false);
  p.fill.glyphRunData()->setImageCache(&cache);
  p.glyph(glyphs[1], 1, 0xff000000u);
  p.glyph(glyphs[0], 0, 0xff000000u);
  const SRECT clip{0, 40, 0, 10};
  p.paint(0xffffffffu, &clip);
  EXPECT_EQ(cache.producedGlyphs, std::vector<uint32_t>{0});
  EXPECT_NE(p.buffer.pixel32(glyphs[0].left + 1, 5), 0xffffffffu);
  p.fill.release();
  EXPECT_EQ(cache.released, 1);
}

// A producer that has nothing for its glyphs: counts what it is asked and
// the sources it gets back.
class EmptyCache final : public GlyphImageCache {
 public:
  const GlyphImage* produce(const GlyphRunRecord&, GlyphEntry&) override {
    ++asked;
    return nullptr;
  }
  void release(const GlyphImage*) override { ++released; }
  void dropSource(void* source) override { dropped.push_back(source); }
  int asked = 0, released = 0;
  std::vector<void*> dropped;
};

TEST(GlyphRunFill, AGlyphWithoutAnImageIsAskedOnceAndItsSourceGoesBack) {
  EmptyCache cache;
  int sources[3];
  {
    GlyphRunRecord record;
    record.setImageCache(&cache);
    GlyphEntry e;
    e.right = 4;
    e.bottom = 10;
    e.source = &sources[0];
    record.addGlyph(e, GlyphSettings());
    record.sortGlyphs();
    // Rows 0 and 5 both cross it (the second rebuilds the list after a
    // move up): asked at the first, never again.
    record.selectLine(0);
    record.selectLine(5);
    record.selectLine(0);
    EXPECT_EQ(cache.asked, 1);
    EXPECT_EQ(record.lineCount, 0u);
    // A reset record gives its old entries' sources back before taking
    // new glyphs; the last ones go with the record.
    record.setResetFlag();
    e.source = &sources[1];
    record.addGlyph(e, GlyphSettings());
    EXPECT_EQ(cache.dropped, std::vector<void*>{&sources[0]});
    e.source = &sources[2];
    record.addGlyph(e, GlyphSettings());
  }
  EXPECT_EQ(cache.dropped, (std::vector<void*>{&sources[0], &sources[1], &sources[2]}));
  EXPECT_EQ(cache.released, 0);
}

// A page of glyphs painted by bands gives the bytes one thread gives, each
// glyph made once though several workers select its rows.
TEST(GlyphRunFill, BandedPaintEqualsOneThread) {
  FreeTypePeer peer;
  if (!peer.ready()) GTEST_SKIP() << "no " << kFont;
  std::vector<PeerGlyph> glyphs;
  for (int line = 0; line < 12; ++line) {
    auto row = peer.render("The quick brown fox", 14, 2, 16 + line * 17, line % 2 == 1);
    glyphs.insert(glyphs.end(), row.begin(), row.end());
  }
  auto page = [&](unsigned processors, bool perChannel, int* produced) {
    static std::map<unsigned, std::unique_ptr<TestRasterHost>> hosts;
    auto& host = hosts[processors];
    if (!host) host = std::make_unique<TestRasterHost>(processors);
    PeerImageCache cache(glyphs);
    Paint p(*host, 160, 210, perChannel);
    p.fill.glyphRunData()->setImageCache(&cache);
    for (uint32_t i = 0; i < glyphs.size(); ++i)
      if ((glyphs[i].channels == 3) == perChannel) p.glyph(glyphs[i], i, 0xff000000u | (i * 37 & 255) << 16 | (i * 11 & 255) << 8 | (i * 5 & 255), i % 3 == 0);
    p.paint(0xffe0e8f0u, nullptr, processors > 1);
    *produced = cache.produced;
    return p.buffer.bytes();
  };
  for (bool perChannel : {false, true}) {
    int one = 0, many = 0;
    const auto single = page(1, perChannel, &one);
    for (unsigned processors : {3u, 6u}) {
      EXPECT_EQ(page(processors, perChannel, &many), single) << processors << " " << perChannel;
      EXPECT_EQ(many, one);
    }
    EXPECT_GT(one, 40);
  }
}

// One glyph of hand-made coverage: image rows bottom-up, `words` (kind 3)
// or bytes (kind 4), painted over a background.
struct HandGlyph {
  GlyphImage image;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> words;
};
class HandCache final : public GlyphImageCache {
 public:
  explicit HandCache(HandGlyph& g) : g_(g) {}
  const GlyphImage* produce(const GlyphRunRecord&, GlyphEntry&) override {
    g_.image.bits = g_.words.empty() ? static_cast<const void*>(g_.bytes.data()) : g_.words.data();
    return &g_.image;
  }
  void release(const GlyphImage*) override {}

 private:
  HandGlyph& g_;
};

uint32_t paintOne(HandGlyph& g, bool perChannel, uint32_t color, uint8_t gamma, uint8_t subpixel,
                  uint32_t background, int readX, int width = 4, int factor = 1) {
  HandCache cache(g);
  Paint p(oneThread(), width, 1, perChannel);
  p.fill.glyphRunData()->setImageCache(&cache);
  GlyphEntry e;
  e.left = 1;
  e.right = 1 + g.image.width;
  e.top = 0;
  e.bottom = 1;
  e.color = color;
  e.gamma = gamma;
  e.subpixelMode = subpixel;
  e.luminanceClass = uint8_t(luminanceClass(color));
  p.fill.glyphRunData()->addGlyph(e, GlyphSettings());
  p.paint(background, nullptr, false, factor);
  return p.buffer.pixel32(readX, 0) & 0xffffffu;
}

TEST(GlyphRunFill, SpanArithmeticCases) {
  const uint8_t* e0 = glyphGammaEncode();
  // Gamma over an opaque destination: a coverage of 128 of opaque white
  // over opaque black is E0[(128 x 255) >> 8], brighter than the plain mix;
  // at factor 4 too (whole pixels composite onto the row below).
  HandGlyph half;
  half.image.width = half.image.height = 1;
  half.bytes = {128};
  const uint32_t g = e0[(128 * 255) >> 8];
  EXPECT_EQ(paintOne(half, false, 0xffffffffu, 1, 0, 0xff000000u, 1), g << 16 | g << 8 | g);
  EXPECT_GT(g, 160u);
  EXPECT_EQ(paintOne(half, false, 0xffffffffu, 1, 0, 0xff000000u, 1, 4, 4), g << 16 | g << 8 | g) << "factor 4";
  // Without gamma the same coverage is the plain mix (within the span
  // arithmetic's rounding).
  EXPECT_EQ(paintOne(half, false, 0xffffffffu, 0, 0, 0xff000000u, 1), 0x7f7f7fu);
  // A translucent colour blends as premultiplied: white at alpha 128 fully
  // covering white stays white (a straight colour would overflow to 126),
  // over black it gives half grey.
  HandGlyph full;
  full.image.width = full.image.height = 1;
  full.bytes = {255};
  EXPECT_EQ(paintOne(full, false, 0x80ffffffu, 0, 0, 0xffffffffu, 1), 0xffffffu);
  EXPECT_EQ(paintOne(full, false, 0x80ffffffu, 0, 0, 0xff000000u, 1), 0x7f7f7fu);
  // A colour image's pixel blends its own colour by its own alpha.
  HandGlyph colour;
  colour.image.format = GlyphImage::kColorImage;
  colour.image.width = colour.image.height = 1;
  colour.words = {0xff20c040u};
  EXPECT_EQ(paintOne(colour, false, 0xff000000u, 0, 0, 0xff000000u, 1), 0x1fbf3fu);
  // Subpixel mode 1 (with gamma): a pixel covered fully in blue only
  // colours the red lane of the pixel to its right; mode 2 moves its green
  // coverage to that pixel's red lane; mode 0 keeps it in place.
  HandGlyph blue;
  blue.image.width = blue.image.height = 1;
  blue.words = {0x0000ffu};
  EXPECT_EQ(paintOne(blue, true, 0xffffffffu, 1, 1, 0xff000000u, 1), 0u);
  EXPECT_EQ(paintOne(blue, true, 0xffffffffu, 1, 1, 0xff000000u, 2), uint32_t(e0[254]) << 16);
  EXPECT_EQ(paintOne(blue, true, 0xffffffffu, 1, 1, 0xff000000u, 2, 4, 4), uint32_t(e0[254]) << 16) << "factor 4";
  EXPECT_EQ(paintOne(blue, true, 0xffffffffu, 1, 0, 0xff000000u, 1), uint32_t(e0[254]));
  HandGlyph green;
  green.image.width = green.image.height = 1;
  green.words = {0x00ff00u};
  EXPECT_EQ(paintOne(green, true, 0xffffffffu, 1, 2, 0xff000000u, 2), uint32_t(e0[254]) << 16);
  // Without gamma each lane takes its own coverage, whatever the mode.
  EXPECT_EQ(paintOne(blue, true, 0xffffffffu, 0, 1, 0xff000000u, 1), 0x0000feu);
  // A run word skips its pixels: [run of 2][unread][red] paints the third.
  HandGlyph run;
  run.image.width = 3;
  run.image.height = 1;
  run.words = {1u << 24, 0x00ffffffu, 0xff0000u};
  EXPECT_EQ(paintOne(run, true, 0xffffffffu, 0, 0, 0xff000000u, 2, 5), 0u);
  EXPECT_EQ(paintOne(run, true, 0xffffffffu, 0, 0, 0xff000000u, 3, 5), 0xfe0000u);
}

// Kind 4's plain blend, two pixels a step where the lanes allow, gives
// D + ((C - (D x Ca >> 8)) x k >> 8) on every lane of every pixel: odd
// widths (the last pixel alone), uncovered pixels between covered ones,
// translucent and opaque colours, and lanes past 255 (blended one by one).
TEST(GlyphRunFill, PlainCoverageBlendsEveryLaneAsTheFormula) {
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (uint32_t color : {0xff102030u, 0x80ffffffu, 0x01fe7f00u, 0xffffffffu}) {
    for (int32_t width : {1, 2, 7, 37}) {
      HandGlyph g;
      g.image.width = uint16_t(width);
      g.image.height = 1;
      for (int32_t x = 0; x < width; ++x) g.bytes.push_back(uint8_t(x % 5 == 2 ? 0 : next() & 255));
      HandCache cache(g);
      GlyphRunRecord record;
      record.setImageCache(&cache);
      GlyphEntry e;
      e.right = width;
      e.bottom = 1;
      e.color = color;
      record.addGlyph(e, GlyphSettings());
      record.sortGlyphs();
      std::vector<ExpandedPixel> lanes(static_cast<size_t>(width));
      std::vector<ExpandedPixel> before;
      for (int32_t x = 0; x < width; ++x) {
        lanes[size_t(x)] = {uint16_t(next() % 256), uint16_t(next() % 256), uint16_t(next() % 256),
                            uint16_t(next() % 256)};
        if (width > 2 && x == width - 3) lanes[size_t(x)].red = 300;  // past 255
      }
      before = lanes;
      record.composite(false, 0, 0, width, lanes.data());
      const uint32_t a = color >> 24;
      const int32_t ca = int32_t(a);
      auto premultiplied = [&](uint32_t v) { return a < 255 ? int32_t(((a + 1) * v) >> 8) : int32_t(v); };
      const int32_t c[4] = {premultiplied(color & 255), premultiplied(color >> 8 & 255), premultiplied(color >> 16 & 255), ca};
      for (int32_t x = 0; x < width; ++x) {
        const int32_t k = g.bytes[size_t(x)];
        const uint16_t* d0 = &before[size_t(x)].blue;
        const uint16_t* d1 = &lanes[size_t(x)].blue;
        for (int l = 0; l < 4; ++l) {
          const int32_t want = k ? ((d0[l] + (((c[l] - ((d0[l] * ca) >> 8)) * k) >> 8)) & 255) : d0[l];
          ASSERT_EQ(d1[l], want) << std::hex << color << std::dec << " width " << width << " x " << x << " lane " << l;
        }
      }
    }
  }
}

TEST(GlyphRunFill, SpansFromColumn32767PaintNothing) {
  HandGlyph full;
  full.image.width = full.image.height = 1;
  full.bytes = {255};
  HandCache cache(full);
  Paint p(oneThread(), 4, 1, false);
  p.fill.glyphRunData()->setImageCache(&cache);
  GlyphEntry e;
  e.left = 32767;
  e.right = 32768;
  e.bottom = 1;
  e.color = 0xffffffffu;
  p.fill.glyphRunData()->addGlyph(e, GlyphSettings());
  p.r.attach(&p.buffer, nullptr, 1);
  p.r.reset();
  p.fill.prepare(&p.r);
  ExpandedPixel lanes[1] = {};
  p.fill.compositeRun(&p.fill, 32767, 32768, lanes);
  EXPECT_EQ(lanes[0].alpha, 0);
  // One column to the left the routine does reach the glyph's row walk.
  e.left = 32766;
  e.right = 32767;
  p.fill.release();
  p.fill.glyphRunData()->addGlyph(e, GlyphSettings());
  p.fill.prepare(&p.r);
  p.fill.compositeRun(&p.fill, 32766, 32767, lanes);
  EXPECT_EQ(lanes[0].alpha, 254);
}

TEST(GlyphRunFill, TablesAndLuminanceClasses) {
  struct Case {
    uint32_t color;
    int cls;
  };
  // L = 3 red + 6 green + blue: black 1, L 254 still 1, 255 class 2, white 7.
  for (const Case& c : {Case{0xff000000u, 1}, Case{0xff000000u | 254u, 1}, Case{0xff000000u | 0x550000u, 2},
                        Case{0xff008000u, 3}, Case{0xffffffffu, 7}})
    EXPECT_EQ(luminanceClass(c.color), c.cls) << std::hex << c.color;
  const uint8_t* e1 = glyphCoverageTable(1);
  const int at[5] = {16, 64, 128, 192, 240}, want[5] = {9, 38, 82, 138, 202};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(e1[at[i]], want[i]) << at[i];
  // Decoding then encoding comes back within a step; the ends are fixed.
  const uint8_t* t = glyphGammaDecode();
  const uint8_t* e0 = glyphGammaEncode();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[255], 255);
  EXPECT_EQ(e0[255], 255);
  EXPECT_EQ(t[128], 74);
}

}  // namespace
}  // namespace tq
