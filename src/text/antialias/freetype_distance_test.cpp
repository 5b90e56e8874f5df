// Distances and coverage against FreeType on installed fonts nobody here
// wrote (fonts-dejavu-core, fonts-noto-cjk; skipped when not installed):
// the same outline, read by FreeType and handed to both renderers. Signed
// distances must agree with FreeType's distance-field render inside its
// band, and coverage with cutoffs at -0.5 and +0.5 px must ink as much as
// its grey render. FreeType is a test peer only.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_MODULE_H
#include FT_BITMAP_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "text/antialias/distance_field.h"
#include "text/antialias/ideograph_fit.h"
#include "text/antialias/test_support.h"

namespace tq::text {
namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

bool installed(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// The outline in 26.6 pixels with y pointing down; cubics (CFF) become eight
// quadratics each.
struct Decomposed {
  PathBuilder path;
  FT_Vector last{0, 0};
};

int ftMove(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposed*>(user);
  d->path.move(float(to->x), float(-to->y));
  d->last = *to;
  return 0;
}
int ftLine(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposed*>(user);
  d->path.line(float(to->x), float(-to->y));
  d->last = *to;
  return 0;
}
int ftConic(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposed*>(user);
  d->path.curve(float(c->x), float(-c->y), float(to->x), float(-to->y));
  d->last = *to;
  return 0;
}
// Each half of a cubic split at t = 1/2, down to `depth` levels, becomes
// one quadratic with control point (3 (c1 + c2) - p0 - p3) / 4.
void cubicAsQuads(PathBuilder& path, const double* p, int depth) {
  if (depth == 0) {
    const double qx = (3 * (p[2] + p[4]) - p[0] - p[6]) / 4, qy = (3 * (p[3] + p[5]) - p[1] - p[7]) / 4;
    path.curve(float(qx), float(-qy), float(p[6]), float(-p[7]));
    return;
  }
  double a[8], b[8];
  for (int k = 0; k < 2; ++k) {
    const double ab = (p[k] + p[2 + k]) / 2, bc = (p[2 + k] + p[4 + k]) / 2, cd = (p[4 + k] + p[6 + k]) / 2;
    const double abc = (ab + bc) / 2, bcd = (bc + cd) / 2, m = (abc + bcd) / 2;
    a[k] = p[k], a[2 + k] = ab, a[4 + k] = abc, a[6 + k] = m;
    b[k] = m, b[2 + k] = bcd, b[4 + k] = cd, b[6 + k] = p[6 + k];
  }
  cubicAsQuads(path, a, depth - 1);
  cubicAsQuads(path, b, depth - 1);
}

int ftCubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposed*>(user);
  const double p[8] = {double(d->last.x), double(d->last.y), double(c1->x), double(c1->y),
                       double(c2->x),     double(c2->y),     double(to->x), double(to->y)};
  cubicAsQuads(d->path, p, 3);
  d->last = *to;
  return 0;
}

struct PeerStats {
  int glyphs = 0;
  size_t samples = 0;
  size_t within = 0;    // distances within 1/16 px of FreeType's
  double worst = 0;     // largest difference seen
  size_t signs = 0;     // samples the two sign differently
  double worstInkSmall = 0, worstInkLarge = 0;  // ink ratio differences below and from 24 px
};

// Renders one glyph both ways at one size and compares.
void compareGlyph(FT_Face face, uint32_t code, uint32_t ppem, PeerStats* stats) {
  ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, ppem), 0);
  const FT_UInt index = FT_Get_Char_Index(face, code);
  ASSERT_NE(index, 0u) << code;
  ASSERT_EQ(FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
  Decomposed d;
  FT_Outline_Funcs funcs{ftMove, ftLine, ftConic, ftCubic, 0, 0};
  ASSERT_EQ(FT_Outline_Decompose(&face->glyph->outline, &funcs, &d), 0);
  TextGlyphOutline outline = d.path.outline();
  outline.code = code;
  OutlinePtr norm(normalizeOutline(&outline));

  // FreeType's distance field (spread 2 px, pixel centres).
  FT_Outline copy;
  ASSERT_EQ(FT_Outline_New(face->glyph->library, face->glyph->outline.n_points, face->glyph->outline.n_contours,
                           &copy),
            0);
  FT_Outline_Copy(&face->glyph->outline, &copy);
  ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF), 0);
  const FT_Bitmap& sdf = face->glyph->bitmap;
  const int left = face->glyph->bitmap_left, top = face->glyph->bitmap_top;
  const uint32_t w = sdf.width, h = sdf.rows;
  ASSERT_GT(w, 0u);
  // Render pixels: x' = X - left - 0.5, y' = Ydown + top - 0.5 puts sample
  // (i, j) on FreeType's pixel centre (i, j); outline units are 1/64 px.
  GlyphRenderParams p = unitParams(*norm, -2, 2);
  p.xx /= 64, p.yy /= 64;
  p.tx = p.tx / 64 - float(left) - 0.5f;
  p.ty = p.ty / 64 + float(top) - 0.5f;
  std::vector<float> ours(size_t(w) * h);
  ASSERT_TRUE(computeDistanceGrid(norm.get(), p, w, h, ours.data()));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double peer = (double(sdf.buffer[y * sdf.pitch + x]) - 128.0) / 128.0 * 2.0;
      const double mine = ours[size_t(y) * w + x];
      if (std::fabs(peer) > 1.9 || std::fabs(mine) > 1.9) continue;  // outside both bands
      ++stats->samples;
      const double diff = std::fabs(peer - mine);
      if (diff > 0.25 && peer * mine < 0) {
        ++stats->signs;  // the two disagree on inside and outside
        continue;
      }
      stats->worst = std::max(stats->worst, diff);
      if (diff <= 1.0 / 16) ++stats->within;
    }
  }

  // Coverage at the cutoffs +-0.5 against the grey render of the same outline.
  FT_BBox box;
  FT_Outline_Get_CBox(&copy, &box);
  const int gx0 = int(std::floor(box.xMin / 64.0)), gy1 = int(std::ceil(box.yMax / 64.0));
  const uint32_t gw = uint32_t(std::ceil(box.xMax / 64.0) - gx0), gh = uint32_t(gy1 - std::floor(box.yMin / 64.0));
  std::vector<uint8_t> grey(size_t(gw) * gh);
  FT_Bitmap target;
  FT_Bitmap_Init(&target);
  target.width = gw, target.rows = gh, target.pitch = int(gw);
  target.buffer = grey.data();
  target.num_grays = 256;
  target.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Outline_Translate(&copy, -gx0 * 64, -(gy1 - int(gh)) * 64);
  ASSERT_EQ(FT_Outline_Get_Bitmap(face->glyph->library, &copy, &target), 0);
  FT_Outline_Done(face->glyph->library, &copy);
  GlyphRenderParams c = unitParams(*norm, -0.5f, 0.5f);
  c.xx /= 64, c.yy /= 64;
  c.tx = c.tx / 64 - float(gx0) - 0.5f;
  c.ty = c.ty / 64 + float(gy1) - 0.5f;
  BitmapPtr bm(createGlyphBitmap(false, gw, gh, 0));
  renderGlyph(norm.get(), c, bm.get());
  double inkOurs = 0, inkPeer = 0;
  for (size_t k = 0; k < size_t(gw) * gh; ++k) inkOurs += bm->pixels[k], inkPeer += grey[k];
  ASSERT_GT(inkPeer, 0);
  const double ratio = std::fabs(inkOurs / inkPeer - 1);
  double& worst = ppem < 24 ? stats->worstInkSmall : stats->worstInkLarge;
  worst = std::max(worst, ratio);
  ++stats->glyphs;
}

void comparePeer(const char* path, const std::vector<uint32_t>& codes) {
  if (!installed(path)) GTEST_SKIP() << path << " is not installed";
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  // The spread is set, not assumed: the default differs from the documented one.
  FT_Int spread = 2;
  ASSERT_EQ(FT_Property_Set(lib, "sdf", "spread", &spread), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, path, 0, &face), 0);
  PeerStats stats;
  for (uint32_t ppem : {12u, 16u, 24u, 48u})
    for (uint32_t code : codes) compareGlyph(face, code, ppem, &stats);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  ASSERT_GT(stats.samples, 0u);
  const double share = double(stats.within) / double(stats.samples);
  std::printf(
      "%s: %d glyphs, %zu band samples, %.2f%% within 1/16 px, worst %.3f px, %zu signed apart; "
      "ink apart by at most %.2f%% below 24 px, %.2f%% from 24 px\n",
      path, stats.glyphs, stats.samples, 100 * share, stats.worst, stats.signs, 100 * stats.worstInkSmall,
      100 * stats.worstInkLarge);
  // Curves are flattened with about sqrt(5 d) lines for a control point d
  // px off the chord, which leaves up to about 1/8 px against FreeType's
  // exact curve distances on tight curves.
  EXPECT_GE(share, 0.94);
  EXPECT_LT(stats.worst, 0.13);
  EXPECT_LE(stats.signs, stats.samples / 500);
  // Point samples against area coverage: small sizes differ more.
  EXPECT_LE(stats.worstInkLarge, 0.02);
  EXPECT_LE(stats.worstInkSmall, 0.06);
}

TEST(DistanceFieldPeer, DejaVuSansLatinAndCyrillic) {
  comparePeer(kDejaVu, {'l', 'A', 'a', 'e', 'g', 'o', 's', 'H', 'l', 'W', '8', 0x416, 0x44F, 0x431});
}

TEST(DistanceFieldPeer, NotoSansCjkHanAndKana) {
  comparePeer(kNotoCjk, {0x6C34, 0x4E2D, 0x6587, 0x3042, 0x3093, 0x30A2});
}

// Real ideographs at 12-16 px with outline fitting: horizontal edges land
// on pixel centres, and the fitted glyph keeps its ink.
TEST(IdeographFitPeer, HanAndHiraganaStemsLandOnPixelCentres) {
  if (!installed(kNotoCjk)) GTEST_SKIP() << kNotoCjk << " is not installed";
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, kNotoCjk, 0, &face), 0);
  int edgesSeen = 0, centredBefore = 0, centredAfter = 0;
  for (uint32_t code : {0x6C34u, 0x4E2Du, 0x3042u}) {
    for (uint32_t ppem : {12u, 14u, 16u}) {
      ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, ppem), 0);
      ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
      Decomposed d;
      FT_Outline_Funcs funcs{ftMove, ftLine, ftConic, ftCubic, 0, 0};
      ASSERT_EQ(FT_Outline_Decompose(&face->glyph->outline, &funcs, &d), 0);
      TextGlyphOutline outline = d.path.outline();
      outline.emSize = 64.0f * ppem;  // units are 1/64 px at this size
      OutlinePtr norm(normalizeOutline(&outline));
      // Pixels with the glyph's top-left near (1, 1).
      GlyphRenderParams p = unitParams(*norm, -0.5f, 0.5f);
      p.xx /= 64, p.yy /= 64;
      p.tx = p.tx / 64 - outline.xMin / 64 + 1;
      p.ty = p.ty / 64 - outline.yMin / 64 + 1;
      p.pixelScale = float(ppem) / norm->normEm;
      // The transformed path, as the renderer fits it.
      std::vector<PathRecord> path(norm->records(), norm->records() + norm->pointCount);
      for (PathRecord& r : path) {
        const float x = r.x, y = r.y, cx = r.cx, cy = r.cy;
        r.x = p.xx * x + p.tx, r.y = p.yy * y + p.ty;
        r.cx = p.xx * cx + p.tx, r.cy = p.yy * cy + p.ty;
      }
      // Straight edges at least a pixel long, along either axis, and those
      // whose coordinate is on a pixel centre.
      auto centred = [](const std::vector<PathRecord>& rs) {
        int edges = 0, onCentre = 0;
        for (size_t k = 1; k < rs.size(); ++k) {
          if (rs[k].kind != kPathLineTo || rs[k - 1].kind == kPathCurveTo) continue;
          const double dx = std::fabs(rs[k].x - rs[k - 1].x), dy = std::fabs(rs[k].y - rs[k - 1].y);
          double at;
          if (dy < 0.125 && dx >= 1) {
            at = rs[k].y;
          } else if (dx < 0.125 && dy >= 1) {
            at = rs[k].x;
          } else {
            continue;
          }
          ++edges;
          onCentre += std::fabs(at - std::floor(at) - 0.5) < 1e-3;
        }
        return std::pair<int, int>(edges, onCentre);
      };
      const auto before = centred(path);
      ASSERT_TRUE(fitIdeographOutline(path.data(), uint32_t(path.size()), p.pixelScale));
      const auto after = centred(path);
      std::printf("U+%04X at %u px: %d straight edges, %d on pixel centres unfitted, %d fitted\n", code, ppem,
                  after.first, before.second, after.second);
      edgesSeen += after.first, centredBefore += before.second, centredAfter += after.second;
      const uint32_t w = uint32_t(outline.xMax - outline.xMin) / 64 + 3;
      const uint32_t h = uint32_t(outline.yMax - outline.yMin) / 64 + 3;
      BitmapPtr plain(createGlyphBitmap(false, w, h, 0)), fitted(createGlyphBitmap(false, w, h, 0));
      renderGlyph(norm.get(), p, plain.get());
      p.gridFit = kGridFitIdeograph;
      renderGlyph(norm.get(), p, fitted.get());
      double inkPlain = 0, inkFitted = 0;
      for (size_t k = 0; k < size_t(w) * h; ++k) inkPlain += plain->pixels[k], inkFitted += fitted->pixels[k];
      EXPECT_GT(inkFitted, 0.7 * inkPlain) << code << " " << ppem;
      EXPECT_LT(inkFitted, 1.5 * inkPlain) << code << " " << ppem;
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  // Each stem's first edge lands on a centre, its second a fitted width
  // from it; edges in no stem only follow.
  EXPECT_GE(centredAfter * 4, edgesSeen);
  EXPECT_GT(centredAfter, centredBefore + edgesSeen / 5);
}

}  // namespace
}  // namespace tq::text
