// Unhinted CFF outlines and coverage against FreeType on installed fonts
// (fonts-freefont-otf; fonts-noto-cjk, CID-keyed CFF in a collection, when
// installed) and on the committed two-face CJK subset collection
// (testdata/cjk_subset.ttc): at one pixel per font unit both must give the
// same contours with points within 1/64 unit, the same advances and the
// same left edges; coverage bitmaps at 9 to 64 pixels per em must agree to
// the bounds below. FreeType is a test peer only; fonts that are not
// installed are skipped. Large fonts are sampled every n-th glyph.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

#include "text/fonts/glyphs/charstring.h"
#include "text/fonts/glyphs/glyph_scaler.h"
#include "text/fonts/glyphs/test_support.h"
#include "text/fonts/sfnt/sfnt_font.h"

namespace tq::fonts {
namespace {

std::vector<uint8_t> readFontFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct PeerPoint {
  int64_t x, y;  // 26.6
  bool on;
};
using Contours = std::vector<std::vector<PeerPoint>>;

struct ContourSink {
  OutlineSink sink;
  Contours contours;
  ContourSink() {
    sink.moveTo = [](OutlineSink* s, const OutlineSegment* seg) {
      auto* self = reinterpret_cast<ContourSink*>(s);
      self->contours.push_back({{seg->p1.x / 1024, seg->p1.y / 1024, true}});
    };
    sink.lineTo = [](OutlineSink* s, const OutlineSegment* seg) {
      reinterpret_cast<ContourSink*>(s)->contours.back().push_back({seg->p1.x / 1024, seg->p1.y / 1024, true});
    };
    sink.quadTo = sink.lineTo;
    sink.cubicTo = [](OutlineSink* s, const OutlineSegment* seg) {
      auto& c = reinterpret_cast<ContourSink*>(s)->contours.back();
      c.push_back({seg->p1.x / 1024, seg->p1.y / 1024, false});
      c.push_back({seg->p2.x / 1024, seg->p2.y / 1024, false});
      c.push_back({seg->p3.x / 1024, seg->p3.y / 1024, true});
    };
  }
};

struct PeerFont {
  const char* path;
  uint32_t face;  // index in a collection
  uint32_t outlineStep, coverageStep, darkeningStep;
};

void PrintTo(const PeerFont& f, std::ostream* os) { *os << f.path << " #" << f.face; }

class CffPeer : public ::testing::TestWithParam<PeerFont> {};

TEST_P(CffPeer, UnhintedOutlinesMatchFreeTypeAtUnitScale) {
  const PeerFont& param = GetParam();
  std::vector<uint8_t> bytes = readFontFile(param.path);
  if (bytes.empty()) GTEST_SKIP() << param.path << " is not installed";
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), FT_Long(param.face), &face), 0);
  ASSERT_EQ(FT_Set_Pixel_Sizes(face, face->units_per_EM, face->units_per_EM), 0);

  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
  SfntFont* font = createSfntFont(&alloc, &e, source, param.face);
  ASSERT_NE(font, nullptr);
  CffFont* cff = cffOpen(&alloc, &e, cffTable(font));
  ASSERT_NE(cff, nullptr) << std::hex << e;
  ASSERT_EQ(int64_t(cffGlyphCount(cff)), int64_t(face->num_glyphs));

  int failures = 0;
  // Every n-th glyph keeps the sanitizer build of this test short.
  for (uint32_t g = 0; g < cffGlyphCount(cff) && failures < 5; g += param.outlineStep) {
    // A CID-keyed font picks the glyph's Font DICT first: its Private DICT
    // (widths, local subroutines) and its font matrix. One pixel per font
    // unit: the font matrix times units per em.
    ASSERT_GE(cffSelectFontDict(cff, g), 0);
    ASSERT_EQ(e, 0) << "glyph " << g;
    const Fixed m[6] = {int32_t(font->unitsPerEm << 16), 0, 0, int32_t(font->unitsPerEm << 16), 0, 0};
    Fixed scale[6];
    concatFontMatrix(cff->fontMatrix, m, scale);
    DeviceTransform t;
    t.scaleX = scale[0];
    t.scaleY = scale[3];
    ContourSink ours;
    CharstringReader reader;
    ASSERT_EQ(cffOpenCharstring(cff, g, &reader), 0);
    Fixed width;
    runCharstring(cff, &alloc, &e, t, &reader, &ours.sink, &width);
    reader.close();
    ASSERT_EQ(e, 0) << "glyph " << g;
    // FreeType leaves out a closing point equal to the contour's start.
    for (auto& c : ours.contours) {
      if (c.size() > 1 && c.back().on && c.back().x == c.front().x && c.back().y == c.front().y) c.pop_back();
    }
    ASSERT_EQ(FT_Load_Glyph(face, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    const FT_Outline& o = face->glyph->outline;
    Contours peer;
    for (int k = 0, first = 0; k < o.n_contours; ++k) {
      peer.emplace_back();
      for (int i = first; i <= o.contours[k]; ++i) {
        peer.back().push_back({o.points[i].x, o.points[i].y, (FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_ON)});
      }
      first = o.contours[k] + 1;
    }
    bool same = ours.contours.size() == peer.size();
    for (size_t k = 0; same && k < peer.size(); ++k) {
      same = ours.contours[k].size() == peer[k].size();
      for (size_t i = 0; same && i < peer[k].size(); ++i) {
        const PeerPoint &a = ours.contours[k][i], &b = peer[k][i];
        same = a.on == b.on && std::llabs(a.x - b.x) <= 1 && std::llabs(a.y - b.y) <= 1;
      }
    }
    if (!same) {
      ++failures;
      ADD_FAILURE() << "glyph " << g << ": " << ours.contours.size() << " contours vs " << peer.size()
                    << (peer.empty() ? "" : ", first sizes ") << (peer.empty() ? 0 : ours.contours.empty() ? 0 : ours.contours[0].size())
                    << "/" << (peer.empty() ? 0 : peer[0].size());
    }
    // Advances agree in font units: the charstring's width (through the
    // private dictionary FDSelect picks in a CID-keyed font), the metrics
    // table's and FreeType's.
    int32_t advance = width >> 16;
    EXPECT_EQ(advance, advanceWidth(&e, font, g)) << "glyph " << g;
    EXPECT_EQ(int64_t(advance) * 64, int64_t(face->glyph->metrics.horiAdvance)) << "glyph " << g;
    // The left side bearing FreeType reports is the outline's control box
    // edge (not the metrics table's, which is the exact edge of the curves).
    if (!peer.empty()) {
      int64_t left = INT64_MAX;
      for (const auto& c : ours.contours) {
        for (const PeerPoint& p : c) left = std::min(left, p.x);
      }
      EXPECT_LE(std::llabs(left - int64_t(face->glyph->metrics.horiBearingX)), 1) << "glyph " << g;
    }
  }
  cffClose(cff);
  destroySfntFont(font);
  source->destroy();
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

TEST_P(CffPeer, UnhintedCoverageMatchesFreeTypesAntiAliasedRenderer) {
  const PeerFont& param = GetParam();
  std::vector<uint8_t> bytes = readFontFile(param.path);
  if (bytes.empty()) GTEST_SKIP() << param.path << " is not installed";
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), FT_Long(param.face), &face), 0);
  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
  SfntFont* font = createSfntFont(&alloc, &e, source, param.face);
  GlyphScaler* scaler = scalerCreate(&alloc, &e, font, &alloc, kRenderGrey, 0);
  ASSERT_NE(scaler, nullptr);
  GlyphBitmap ours;
  int64_t worst = 0, total = 0, pixels = 0, over = 0;
  for (int ppem : {9, 12, 17, 24, 33, 48, 64}) {
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, FT_UInt(ppem)), 0);
    GlyphTransform t;
    t.a = t.d = ppem << 16;
    for (uint32_t g = 0; g < scalerGlyphCount(scaler); g += param.coverageStep) {
      scalerGetBitmap(scaler, &e, g, t, &ours);
      ASSERT_EQ(e, 0) << "glyph " << g;
      ASSERT_EQ(FT_Load_Glyph(face, g, FT_LOAD_NO_HINTING | FT_LOAD_RENDER), 0);
      const FT_Bitmap& fb = face->glyph->bitmap;
      // Ours: rows upward from (left, top); FreeType's: rows downward from
      // its top edge. Compare over the union of both boxes.
      auto oursAt = [&](int64_t x, int64_t y) -> int {
        int64_t c = x - ours.left, r = y - ours.top;
        if (c < 0 || r < 0 || c >= int64_t(ours.width) || r >= int64_t(ours.height)) return 0;
        return ours.buffer[r * ours.rowBytes + c];
      };
      auto peerAt = [&](int64_t x, int64_t y) -> int {
        int64_t c = x - face->glyph->bitmap_left, r = face->glyph->bitmap_top - 1 - y;
        if (c < 0 || r < 0 || c >= int64_t(fb.width) || r >= int64_t(fb.rows)) return 0;
        return fb.buffer[r * fb.pitch + c];
      };
      const int64_t ol = ours.left, ot = ours.top, ow = ours.width, oh = ours.height;
      const int64_t pl = face->glyph->bitmap_left, pt = face->glyph->bitmap_top;
      const int64_t pw = fb.width, ph = fb.rows;
      int64_t x0 = std::min(ol, pl), x1 = std::max(ol + ow, pl + pw);
      int64_t y0 = std::min(ot, pt - ph), y1 = std::max(ot + oh, pt);
      for (int64_t y = y0; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) {
          int64_t d = std::llabs(int64_t(oursAt(x, y)) - peerAt(x, y));
          if (d > worst) worst = d;
          if (d > 2) ++over;
          total += d;
          ++pixels;
        }
      }
    }
  }
  // Both compute exact area over straight pieces, and straight-edged glyphs
  // agree within a few levels (FreeType rounds points to 1/64 pixel). Curves
  // are cut until the control points lie within half a pixel of the
  // chord's trisection points in both, but at different places, and such a
  // chord can pass an eighth of a pixel from the curve: edge pixels of
  // curves then differ by up to about 50 levels, in about one percent of
  // pixels (the font notes give the measurement). The bounds hold that
  // agreement; a regression in the cell sweep or the transform moves them
  // by orders of magnitude.
  double mean = pixels ? double(total) / double(pixels) : 0;
  EXPECT_LE(mean, 0.3);
  EXPECT_LE(double(over), 0.02 * double(pixels));
  std::printf("coverage against FreeType: worst %lld, mean %.4f, %lld of %lld pixels above 2\n",
              (long long)worst, mean, (long long)over, (long long)pixels);
  alloc.release(ours.buffer);
  scalerDestroy(scaler);
  destroySfntFont(font);
  source->destroy();
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

// Darkening is ours (compared with our own rules, not the peer): on a real
// face it must only thicken unhinted glyphs, whatever way a contour runs,
// and hinted darkened glyphs must draw.
TEST_P(CffPeer, DarkeningOnlyAddsInk) {
  const PeerFont& param = GetParam();
  std::vector<uint8_t> bytes = readFontFile(param.path);
  if (bytes.empty()) GTEST_SKIP() << param.path << " is not installed";
  DarkeningInk r = measureDarkeningInk(bytes.data(), bytes.size(), param.face, param.darkeningStep);
  ASSERT_TRUE(r.scalerMade);
  ASSERT_EQ(r.error, 0) << "glyph " << r.failedGlyph;
  EXPECT_GT(r.glyphs, 100);
  EXPECT_EQ(r.thinner, 0) << "of " << r.glyphs;
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, CffPeer,
    ::testing::Values(PeerFont{"/usr/share/fonts/opentype/freefont/FreeSans.otf", 0, 3, 11, 13},
                      PeerFont{"/usr/share/fonts/opentype/freefont/FreeSerifBoldItalic.otf", 0, 3, 11, 13},
                      // CID-keyed CFF in a collection: every glyph of both
                      // faces of the subset; a sample of two faces of the
                      // full collection (65,535 glyphs each).
                      PeerFont{TQ_FONT_FIXTURES "/cjk_subset.ttc", 0, 1, 1, 1},
                      PeerFont{TQ_FONT_FIXTURES "/cjk_subset.ttc", 1, 1, 1, 1},
                      PeerFont{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, 61, 331, 997},
                      PeerFont{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 3, 61, 331, 997}));

}  // namespace
}  // namespace tq::fonts
