// Advanced glyph images against FreeType's grey render of the same DejaVu
// Sans outline (a font nobody here wrote) at pens with fractions: ink and
// its centre agree, so the image lies where the pen puts it. The cutoffs a
// text's font, colour and settings choose; hostile sizes and pens.
#include "text/antialias/advanced_glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BITMAP_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/sync/critical_section.h"
#include "player/core/globals/core_globals.h"
#include "text/antialias/opentype_glyphs.h"
#include "text/antialias/table_set.h"

namespace tq::text {
namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Ink {
  double sum = 0, x = 0, y = 0;
  void add(double cover, double px, double py) {
    sum += cover;
    x += cover * px;
    y += cover * py;
  }
};

int ftMove(const FT_Vector* to, void* u) {
  static_cast<OutlineRecorder*>(u)->moveTo(float(to->x), float(-to->y));
  return 0;
}
int ftLine(const FT_Vector* to, void* u) {
  static_cast<OutlineRecorder*>(u)->lineTo(float(to->x), float(-to->y));
  return 0;
}
int ftConic(const FT_Vector* c, const FT_Vector* to, void* u) {
  static_cast<OutlineRecorder*>(u)->curveTo(float(c->x), float(-c->y), float(to->x), float(-to->y));
  return 0;
}
int ftCubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; }  // TrueType: none

// Our image's ink and its centre, in device pixels.
Ink inkOf(const AdvancedGlyphImage& image) {
  Ink ink;
  for (int32_t j = 0; j < image.height; ++j)
    for (int32_t i = 0; i < image.width; ++i)
      ink.add(image.bits[size_t(j) * image.width + i] / 255.0, image.left + i + 0.5, image.top + j + 0.5);
  return ink;
}

// FreeType's grey render of the face's glyph at a pixel size, unhinted,
// moved by the pen's fractions: its ink in device pixels.
Ink peerInk(FT_Library lib, FT_Face face, FT_UInt glyph, double size, double penX, double penY) {
  Ink peer;
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(size)) || FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
    return peer;
  FT_Outline* o = &face->glyph->outline;
  const double wx = std::floor(penX), wy = std::floor(penY);
  FT_Outline_Translate(o, FT_Pos(std::lround((penX - wx) * 64)), FT_Pos(-std::lround((penY - wy) * 64)));
  FT_BBox box;
  FT_Outline_Get_CBox(o, &box);
  const int gx0 = int(std::floor(box.xMin / 64.0)), gy1 = int(std::ceil(box.yMax / 64.0));
  const int gw = int(std::ceil(box.xMax / 64.0)) - gx0, gh = gy1 - int(std::floor(box.yMin / 64.0));
  std::vector<uint8_t> grey(size_t(gw) * gh);
  FT_Bitmap target;
  FT_Bitmap_Init(&target);
  target.width = unsigned(gw), target.rows = unsigned(gh), target.pitch = gw;
  target.buffer = grey.data();
  target.num_grays = 256;
  target.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Outline_Translate(o, -gx0 * 64, -(gy1 - gh) * 64);
  if (FT_Outline_Get_Bitmap(lib, o, &target)) return peer;
  for (int j = 0; j < gh; ++j)
    for (int i = 0; i < gw; ++i) peer.add(grey[size_t(j) * gw + i] / 255.0, wx + gx0 + i + 0.5, wy - gy1 + j + 0.5);
  return peer;
}

void expectInkAlike(const Ink& ours, const Ink& peer, double centre = 0.1) {
  ASSERT_GT(peer.sum, 0);
  ASSERT_GT(ours.sum, 0);
  EXPECT_NEAR(ours.sum / peer.sum, 1.0, 0.06);
  EXPECT_NEAR(ours.x / ours.sum, peer.x / peer.sum, centre);
  EXPECT_NEAR(ours.y / ours.sum, peer.y / peer.sum, centre);
}

TEST(AdvancedGlyphs, ImagesLieWhereThePenPutsThemBesideFreeType) {
  FILE* probe = std::fopen(kDejaVu, "rb");
  if (!probe) GTEST_SKIP() << "DejaVu Sans not installed";
  std::fclose(probe);
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, kDejaVu, 0, &face), 0);
  const struct {
    char32_t code;
    double size, penX, penY;
  } cases[] = {{U'H', 24, 10.25, 30.5}, {U'o', 16, 3.75, 20.0}, {U'g', 48, -7.5, 60.25}, {U'Ж', 12, 100.0, 12.75}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << uint32_t(c.code) << " at " << c.size);
    // Ours: the unscaled outline (font units, y down).
    ASSERT_EQ(FT_Load_Char(face, c.code, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
    OutlineRecorder rec;
    FT_Outline_Funcs funcs{ftMove, ftLine, ftConic, ftCubic, 0, 0};
    ASSERT_EQ(FT_Outline_Decompose(&face->glyph->outline, &funcs, &rec), 0);
    AdvancedGlyphImage image;
    ASSERT_TRUE(renderAdvancedGlyph(rec.outline(float(face->units_per_EM), uint32_t(c.code)), float(c.size), c.penX,
                                    c.penY, 0, CsmCutoffs{0.5f, -0.5f}, true, &image));
    expectInkAlike(inkOf(image), peerInk(lib, face, FT_Get_Char_Index(face, c.code), c.size, c.penX, c.penY));
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

// Fonts of tag 91 (OpenType data, CFF outlines): the glyph ids and
// outlines our font engine gives, drawn from their distance fields,
// beside FreeType on the same files (GNU FreeFont, Noto Sans CJK).
std::vector<uint8_t> fileBytes(const char* path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

CharacterDef openTypeFont(const std::vector<uint8_t>& bytes) {
  CharacterDef d;
  d.kind = kCharFont;
  d.tagCode = 91;
  d.fontFlags = 0x04;
  d.data = bytes.data();
  d.dataLength = int32_t(bytes.size());
  return d;
}

TEST(AdvancedGlyphs, OpenTypeFontGlyphsBesideFreeType) {
  const struct {
    const char* path;
    std::vector<char32_t> codes;
  } fonts[] = {{"/usr/share/fonts/opentype/freefont/FreeSans.otf", {U'A', U'g', U'&', U'Ж', U'я'}},
               {"/usr/share/fonts/opentype/freefont/FreeSerif.otf", {U'Q', U'ß'}},
               {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", {0x6C34, 0x4E2D, 0x3042}}};
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  int tried = 0;
  for (const auto& f : fonts) {
    const std::vector<uint8_t> bytes = fileBytes(f.path);
    if (bytes.empty()) continue;
    ++tried;
    SCOPED_TRACE(f.path);
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
    const CharacterDef def = openTypeFont(bytes);
    OpenTypeGlyphSource source(def);
    ASSERT_TRUE(source.open());
    // Codes the font lacks, and code 0 (its missing glyph), have none.
    EXPECT_EQ(source.glyphForCode(0), -1);
    EXPECT_EQ(fontGlyphIndexForCode(def, 0, 0x10FFFD), -1);
    for (char32_t code : f.codes) {
      SCOPED_TRACE(uint32_t(code));
      const int32_t glyph = fontGlyphIndexForCode(def, 0, code, &source);
      ASSERT_GT(glyph, 0);
      EXPECT_EQ(uint32_t(glyph), FT_Get_Char_Index(face, code));
      EXPECT_EQ(fontGlyphIndexForCode(def, 0, code), glyph);  // opened for the one code
      OutlineRecorder rec;
      ASSERT_TRUE(source.outline(uint32_t(glyph), false, &rec));
      for (double size : {16.0, 24.0, 48.0}) {
        SCOPED_TRACE(size);
        AdvancedGlyphImage image;
        ASSERT_TRUE(renderAdvancedGlyph(rec.outline(1024, uint32_t(glyph)), float(size), 20.25, 40.5, 0,
                                        CsmCutoffs{0.5f, -0.5f}, true, &image));
        // FreeSerif's thin serifs at 16 px put the centres up to 0.14 px
        // apart (point samples beside area coverage).
        expectInkAlike(inkOf(image), peerInk(lib, face, FT_UInt(glyph), size, 20.25, 40.5), 0.15);
      }
    }
    // A synthesized slant leans the glyph right: every point moves by a
    // fifth of its height above the baseline, none moves up or down.
    const int32_t glyph = source.glyphForCode(f.codes[0]);
    OutlineRecorder upright, slanted;
    ASSERT_TRUE(source.outline(uint32_t(glyph), false, &upright));
    ASSERT_TRUE(source.outline(uint32_t(glyph), true, &slanted));
    const TextGlyphOutline u = upright.outline(1024, 0), s = slanted.outline(1024, 0);
    ASSERT_EQ(s.pointCount, u.pointCount);
    for (uint32_t i = 0; i < u.pointCount; ++i) {
      EXPECT_NEAR(s.points[i].x, u.points[i].x - 0.2f * u.points[i].y, 0.01f) << i;
      EXPECT_EQ(s.points[i].y, u.points[i].y) << i;
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  if (!tried) GTEST_SKIP() << "no OpenType font installed";
}

TEST(AdvancedGlyphs, DamagedOpenTypeDataHasNoGlyphs) {
  std::vector<uint8_t> bytes = fileBytes("/usr/share/fonts/opentype/freefont/FreeSans.otf");
  if (bytes.empty()) GTEST_SKIP() << "FreeSans not installed";
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    uint8_t flags;
  };
  std::vector<uint8_t> noise(4096);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 2654435761u >> 13);
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 600);
  const Case cases[] = {{"no data", {}, 0x04}, {"noise", noise, 0x04}, {"cut after the table directory", cut, 0x04},
                        {"without the data flag", bytes, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CharacterDef def = openTypeFont(c.data);
    def.fontFlags = c.flags;
    OpenTypeGlyphSource source(def);
    EXPECT_EQ(source.glyphForCode('A'), -1);
    EXPECT_EQ(fontGlyphIndexForCode(def, 0, 'A'), -1);
    OutlineRecorder rec;
    EXPECT_FALSE(source.outline(1, false, &rec));
  }
  // A definition that is no font has no glyphs, whatever its tag.
  CharacterDef notFont = openTypeFont(bytes);
  notFont.kind = 1;
  EXPECT_EQ(fontGlyphIndexForCode(notFont, 0, 'A'), -1);
}

// A square (font units, y down) for the cases that need no font.
OutlineRecorder square() {
  OutlineRecorder r;
  r.moveTo(100, -800);
  r.lineTo(900, -800);
  r.lineTo(900, 0);
  r.lineTo(100, 0);
  r.lineTo(100, -800);
  return r;
}

TEST(AdvancedGlyphs, HostileSizesAndPensDrawNothing) {
  const OutlineRecorder r = square();
  const TextGlyphOutline o = r.outline(1024, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    float size;
    double x, y;
  } refused[] = {{"NaN size", float(nan), 0, 0},     {"zero size", 0, 0, 0},        {"negative size", -12, 0, 0},
                 {"NaN pen", 12, nan, 0},            {"pen at 1e30", 12, 0, 1e30},  {"pen at -2^31", 12, -2147483648.0, 0},
                 {"10^4 pixel size", 10000, 0, 0}};
  for (const auto& c : refused) {
    AdvancedGlyphImage image;
    EXPECT_FALSE(renderAdvancedGlyph(o, c.size, c.x, c.y, 1, CsmCutoffs{0.5f, -0.5f}, true, &image)) << c.what;
    EXPECT_TRUE(image.bits.empty()) << c.what;
  }
  // A pen far out but within range still draws, where it says.
  AdvancedGlyphImage far;
  ASSERT_TRUE(renderAdvancedGlyph(o, 20, 5e8 + 0.5, -3e8, 1, CsmCutoffs{0.5f, -0.5f}, true, &far));
  EXPECT_NEAR(far.left, 5e8, 4);
  EXPECT_NEAR(far.top, -3e8 - 16, 4);
  // An outline of one record is none.
  OutlineRecorder dot;
  dot.moveTo(0, 0);
  AdvancedGlyphImage none;
  EXPECT_FALSE(renderAdvancedGlyph(dot.outline(1024, 2), 12, 0, 0, 1, CsmCutoffs{0.5f, -0.5f}, true, &none));
}

// The cutoffs of a text: its colour type's rows of the script table of its
// font when the movie's switch is at the default, else the built-in ones;
// thickness and sharpness on top.
TEST(AdvancedGlyphs, CutoffsFollowTheFontColourAndSettings) {
  AdvancedTextSettings s;
  s.scriptTables.push_back({"F", 0, {{16, kCsmDark, 0.25f, -0.25f}, {16, kCsmLight, 0.75f, -0.75f}}});
  const struct {
    const char* what;
    uint32_t rgb;
    bool defaultSwitch;
    float thickness;
    float inside, outside;
  } cases[] = {
      {"white is light", 0xFFFFFF, true, 0, 0.75f, -0.75f},
      {"mid grey is dark", 0x808080, true, 0, 0.25f, -0.25f},
      {"a thicker stroke", 0x000000, true, 200, 0.25f - 0.02f * 16, -0.25f - 0.02f * 16},
      // The switch set: the built-in table the font falls to ("Arial").
      {"switch set", 0x000000, false, 0, 0.56f, -0.42f},
  };
  for (const auto& c : cases) {
    s.defaultSwitch = c.defaultSwitch;
    s.thickness = c.thickness;
    const CsmCutoffs got = advancedCutoffs(s, "F", false, false, c.rgb, 16);
    if (c.defaultSwitch) {
      EXPECT_NEAR(got.inside, c.inside, 1e-5) << c.what;
      EXPECT_NEAR(got.outside, c.outside, 1e-5) << c.what;
    } else {
      // Not the script rows: what the built-in choice gives.
      EXPECT_NE(got.inside, 0.25f) << c.what;
      EXPECT_LT(got.outside, 0) << c.what;
      EXPECT_GT(got.inside, 0) << c.what;
    }
  }
  AdvancedTextSettings same = s;
  EXPECT_TRUE(same == s);
  same.scriptTables[0].rows[1].insideCutoff = 0.5f;
  EXPECT_FALSE(same == s);
}

}  // namespace
}  // namespace tq::text

namespace tq::text {
namespace {

// The shared outline cache: the same shape bytes (from any font) are
// normalized once and handed out as copies; other shapes, a failed make
// and no cache at all each make their own.
TEST(AdvancedGlyphs, SharedOutlinesAreMadeOncePerShape) {
  CoreGlobals globals;
  globals.acquire();
  SharedOutlines shared{antiAliasingTables(globals, 10), &globals.lock()};
  struct Maker {
    int calls = 0;
    bool fail = false;
    OutlineRecorder square() const {
      OutlineRecorder r;
      r.moveTo(0, -700);
      r.lineTo(600, -700);
      r.lineTo(600, 0);
      r.lineTo(0, -700);
      return r;
    }
  } maker;
  auto make = [](void* c) -> NormalizedOutline* {
    auto* m = static_cast<Maker*>(c);
    ++m->calls;
    if (m->fail) return nullptr;
    const OutlineRecorder r = m->square();
    const TextGlyphOutline o = r.outline(1024, 7);
    return normalizeOutline(&o);
  };
  const std::vector<uint8_t> shapeA = {1, 2, 3, 4, 5, 6, 7}, sameAsA = shapeA, shapeB = {1, 2, 3, 4, 5, 6, 8};
  NormalizedOutline* first = sharedNormalizedOutline(shared, shapeA.data(), shapeA.size(), 1024, make, &maker);
  NormalizedOutline* again = sharedNormalizedOutline(shared, sameAsA.data(), sameAsA.size(), 1024, make, &maker);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(maker.calls, 1);
  EXPECT_NE(first, again);  // a copy each
  EXPECT_EQ(std::memcmp(first, again, first->totalSize), 0);
  NormalizedOutline* other = sharedNormalizedOutline(shared, shapeB.data(), shapeB.size(), 1024, make, &maker);
  EXPECT_EQ(maker.calls, 2);
  // The same bytes in a font of the other em square are another outline.
  NormalizedOutline* otherEm = sharedNormalizedOutline(shared, shapeA.data(), shapeA.size(), 20480, make, &maker);
  EXPECT_EQ(maker.calls, 3);
  maker.fail = true;
  const std::vector<uint8_t> shapeC = {9, 9, 9};
  EXPECT_EQ(sharedNormalizedOutline(shared, shapeC.data(), shapeC.size(), 1024, make, &maker), nullptr);
  EXPECT_EQ(sharedNormalizedOutline(shared, shapeC.data(), shapeC.size(), 1024, make, &maker), nullptr);
  EXPECT_EQ(maker.calls, 5);  // nothing was cached for it
  maker.fail = false;
  NormalizedOutline* uncached = sharedNormalizedOutline(SharedOutlines{}, shapeA.data(), shapeA.size(), 1024, make, &maker);
  EXPECT_EQ(maker.calls, 6);
  {
    MutexLocker hold(&globals.lock());
    EXPECT_EQ(shared.set->outlineCache()->curEntries, 3u);
  }
  for (NormalizedOutline* o : {first, again, other, otherEm, uncached}) freeNormalizedOutline(o);
  globals.release();
}

TEST(AdvancedGlyphs, SuperFastHashMixesEveryByte) {
  const uint8_t bytes[] = {0x41, 0x62, 0x63, 0x64, 0xF5, 0x80, 0x01};
  EXPECT_EQ(superFastHash(nullptr, 0), 0u);
  EXPECT_EQ(superFastHash(bytes, 7), superFastHash(bytes, 7));
  // Tails of one, two and three bytes and whole blocks all count.
  for (size_t n = 1; n <= 7; ++n) {
    uint8_t changed[7];
    std::memcpy(changed, bytes, 7);
    changed[n - 1] ^= 0x10;
    EXPECT_NE(superFastHash(bytes, n), superFastHash(changed, n)) << n;
    if (n > 1) {
      EXPECT_NE(superFastHash(bytes, n), superFastHash(bytes, n - 1)) << n;
    }
  }
}

}  // namespace
}  // namespace tq::text

namespace tq::text {
namespace {

// The text settings tag as a field's record, and the advanced choice.
TEST(AdvancedGlyphs, TextSettingsAndTheAdvancedChoice) {
  auto tag = [](uint8_t first, float thickness, float sharpness, size_t keep) {
    std::vector<uint8_t> d(9);
    d[0] = first;
    std::memcpy(&d[1], &thickness, 4);
    std::memcpy(&d[5], &sharpness, 4);
    d.resize(keep);
    return d;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> data;
    bool present;
    int32_t type, gridFit;
    float thickness, sharpness;
  } parsed[] = {
      {"no tag", {}, false, 3, 7, 0, 0},
      {"an empty tag", {}, true, 0, 0, 0, 0},
      {"advanced, subpixel", tag(1 << 6 | 2 << 3, 50, -25, 9), true, 1, 2, 50, -25},
      {"cut inside sharpness", tag(1 << 6 | 1 << 3, 50, -25, 7), true, 1, 1, 50, 0},
      {"cut after the first byte", tag(0 << 6 | 1 << 3, 50, -25, 1), true, 0, 1, 0, 0},
      {"reserved values", tag(3 << 6 | 6 << 3, 0, 0, 9), true, 3, 6, 0, 0},
  };
  for (const auto& c : parsed) {
    const TextSettingsRecord r = parseTextSettings(c.data.data(), c.data.size(), c.present);
    EXPECT_EQ(r.rendererType, c.type) << c.what;
    EXPECT_EQ(r.gridFit, c.gridFit) << c.what;
    EXPECT_EQ(r.thickness, c.thickness) << c.what;
    EXPECT_EQ(r.sharpness, c.sharpness) << c.what;
  }
  // Grid fit: unset is pixel; a damaged tag's 3 to 6 fit nothing (3 would
  // be outline fitting, which no field asks for).
  const int32_t fits[][2] = {{7, 1}, {0, 0}, {1, 1}, {2, 2}, {3, 0}, {6, 0}, {-1, 0}};
  for (const auto& f : fits) EXPECT_EQ(advancedGridFit(f[0]), f[1]) << f[0];
  const struct {
    int32_t movieSwitch, type;
    int version, factor;
    bool advanced;
  } choices[] = {
      {999, 3, 7, 4, false}, {999, 3, 8, 4, true},  {999, 0, 8, 4, false}, {999, 1, 7, 4, true},
      {1, 0, 7, 4, true},    {0, 1, 14, 4, false},  {999, 1, 14, 8, false}, {1, 1, 14, 16, false},
      {999, 2, 14, 1, false},
  };
  for (const auto& c : choices)
    EXPECT_EQ(usesAdvancedAntiAliasing(c.movieSwitch, c.type, c.version, c.factor), c.advanced)
        << c.movieSwitch << " " << c.type << " v" << c.version << " x" << c.factor;
}

}  // namespace
}  // namespace tq::text
