// Device measuring against HarfBuzz on DejaVu Sans: run widths, and the
// lines of a wrapped paragraph against a greedy fit over HarfBuzz's
// advances. HarfBuzz is a test peer only; without it, or without the font,
// the cases are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/fields/device_text_renderer.h"
#include "text/fields/line_breaks.h"
#include "text/fields/platform_font.h"
#include "text/fields/test_support.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/testing/counting_allocator.h"

#if defined(TQ_HAVE_HARFBUZZ)
#include <hb.h>
#endif

namespace tq::text {
namespace {

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

#if defined(TQ_HAVE_HARFBUZZ)
// HarfBuzz's advances (1/64 px at px pixels) summed per UTF-16 unit that
// starts a cluster.
std::vector<int32_t> peerAdvances(const std::vector<uint8_t>& bytes, const std::u16string& text, int px) {
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_font_set_scale(font, px * 64, px * 64);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), 0, int(text.size()));
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
  std::vector<int32_t> out(text.size(), 0);
  for (unsigned k = 0; k < n; ++k) out[info[k].cluster] += pos[k].x_advance;
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return out;
}

// The peer's advances with each space's end moved to the next whole pixel
// after its rounded advance (pen in pixels from the run's start).
std::vector<int32_t> withWholePixelSpaces(const std::u16string& text, std::vector<int32_t> adv) {
  double x = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == u' ' || text[k] == u'\t' || text[k] == 0xA0 || text[k] == 0x3000 || text[k] == 0x2009) {
      const double advance = adv[k] / 64.0;
      adv[k] = int32_t(std::lround((std::ceil(x + std::round(advance)) - x) * 64));
    }
    x += adv[k] / 64.0;
  }
  return adv;
}
#endif

std::vector<uint8_t> readFontFile() {
  std::ifstream in(kDejaVu, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class DeviceRendererTest : public testing::RichEditTest {
 protected:
  void SetUp() override {
    RichEditTest::SetUp();
    fonts::EngineErrorCode e = 0;
    catalog = fonts::createDeviceFontCatalog(&alloc, &e);
    device = std::make_unique<DeviceTextRenderer>(&alloc, catalog, nullptr);
    format.init("DejaVu Sans", -240, kCharKerning, 0xFF000000u, 10);
  }
  void TearDown() override {
    device.reset();
    if (catalog) fonts::destroyDeviceFontCatalog(catalog);
    RichEditTest::TearDown();
  }
  fonts::testing::CountingAllocator alloc;
  fonts::DeviceFontCatalog* catalog = nullptr;
  std::unique_ptr<DeviceTextRenderer> device;
  ECharFormat format;
};

TEST_F(DeviceRendererTest, RunWidthsEqualThePeersAdvances) {
#if !defined(TQ_HAVE_HARFBUZZ)
  GTEST_SKIP() << "HarfBuzz is not installed";
#else
  std::vector<uint8_t> bytes = readFontFile();
  if (bytes.empty() || !device->fontFor(format)) GTEST_SKIP() << "DejaVu Sans is not installed";
  const std::u16string runs[] = {u"Hello, World", u"AVATAR Typography WAVE To", u"office affluent fjord",
                                 u"caf\u00E9 na\u00EFve 12345", u"The quick brown fox jumps over the lazy dog."};
  for (int px : {12, 17}) {
    format.height = -px * 20;
    for (const std::u16string& run : runs) {
      std::vector<int32_t> ours(run.size());
      device->measure(format, 10, run.data(), int32_t(run.size()), ours.data());
      std::vector<int32_t> peer = withWholePixelSpaces(run, peerAdvances(bytes, run, px));
      int64_t sumOurs = 0, sumPeer = 0;
      for (size_t k = 0; k < run.size(); ++k) {
        // A space's end is the next whole pixel on both sides; the pens
        // before it may differ by the rounding of a few glyphs, which
        // can put the two ends a pixel apart.
        EXPECT_NEAR(ours[k], peer[k], isDeviceSpace(run[k]) ? 64 : 1) << "unit " << k << " px " << px;
        sumOurs += ours[k];
        sumPeer += peer[k];
      }
      // Each advance is scaled and rounded on its own on both sides, so the
      // totals may drift by the rounding of a few glyphs (and a pixel).
      EXPECT_LE(std::abs(sumOurs - sumPeer), 64 + int64_t(run.size()) / 8 + 1) << "px " << px;
    }
  }
  TextMetrics m = device->metrics(format, 10);
  EXPECT_EQ(m.nominalSize, 17);
  EXPECT_GT(m.ascent, m.descent);
#endif
}

TEST_F(DeviceRendererTest, WrappedParagraphIsAGreedyFitOverThePeersAdvances) {
#if !defined(TQ_HAVE_HARFBUZZ)
  GTEST_SKIP() << "HarfBuzz is not installed";
#else
  std::vector<uint8_t> bytes = readFontFile();
  if (bytes.empty() || !device->fontFor(format)) GTEST_SKIP() << "DejaVu Sans is not installed";
  const std::u16string text =
      u"Counting games teach children to add and subtract with small numbers first, then with larger "
      u"ones; every right answer (and every near miss) moves the little train a step further along "
      u"its track. Well-placed hints keep the play flowing, and the score-board shows how far the "
      u"train went today.";
  edit->setRenderer(device.get());
  host.version = 10;
  edit->setHost(&host);
  edit->format = format;
  edit->bounds[0] = 0;
  edit->bounds[1] = 200;
  edit->bounds[2] = 0;
  edit->bounds[3] = 1000;
  edit->flags = kEditWordWrap | kEditMultiline;
  edit->replaceAllText(text.data(), int32_t(text.size()));

  // The expected lines: the longest prefix whose width up to the last
  // allowed gap fits 200 px, spaces after it hanging.
  std::vector<int32_t> adv = withWholePixelSpaces(text, peerAdvances(bytes, text, 12));
  std::vector<std::u16string> want;
  size_t s = 0;
  while (s < text.size()) {
    int64_t pen = 0;
    size_t lastGap = 0, k = s, brk = text.size();
    for (; k < text.size(); ++k) {
      if (pen + adv[k] > 200 * 64 && k > s) {
        brk = text[k] == u' ' ? k : (lastGap > s ? lastGap : k);
        break;
      }
      pen += adv[k];
      if (k + 1 < text.size() && canBreakBetweenV8(text[k], text[k + 1], kLanguageLatin)) lastGap = k + 1;
    }
    while (brk < text.size() && text[brk] == u' ') ++brk;
    want.push_back(text.substr(s, brk - s));
    s = brk;
  }
  std::vector<std::u16string> got;
  for (int32_t i = 0; i < edit->lineCount(); ++i) got.push_back(testing::cellText(edit, i));
  EXPECT_EQ(got, want);
  EXPECT_GT(got.size(), 5u);
#endif
}

}  // namespace
}  // namespace tq::text

namespace tq::text {
namespace {

// A size past what the glyph scale holds (markup without the 127-point cap
// asks for up to 107 million points) is laid out at the largest size held:
// its advances grow with it and stay positive.
TEST_F(DeviceRendererTest, SizesPastTheGlyphScaleAreLaidOutAtTheLargest) {
  if (!catalog || !device->fontFor(format)) GTEST_SKIP() << "DejaVu Sans is not installed";
  const std::u16string text = u"Hi";
  int32_t largest[2] = {}, small[2] = {};
  for (int32_t twips : {99999999 * 20, 32767 * 20}) {
    format.height = -twips;
    int32_t a[2] = {};
    device->measure(format, 10, text.data(), 2, a);
    EXPECT_EQ(device->metrics(format, 10).nominalSize, 32767) << twips;
    if (twips == 32767 * 20) {
      EXPECT_EQ(a[0], largest[0]);
      EXPECT_EQ(a[1], largest[1]);
    } else {
      std::copy(a, a + 2, largest);
    }
  }
  format.height = -240;
  device->measure(format, 10, text.data(), 2, small);
  for (int i = 0; i < 2; ++i) {
    EXPECT_GT(small[i], 0);
    EXPECT_GT(largest[i], small[i] * 1000) << i;
  }
}

// A family the device lacks measures in the default sans face, never as
// zero widths (every later line break and box would collapse).
TEST_F(DeviceRendererTest, AMissingFamilyMeasuresInTheDefaultSansFace) {
  if (!catalog || !device->fontFor(format)) GTEST_SKIP() << "DejaVu Sans is not installed";
  ECharFormat missing;
  missing.init("No Such Family 7", -240, kCharKerning, 0xFF000000u, 10);
  ECharFormat sans;
  sans.init("_sans", -240, kCharKerning, 0xFF000000u, 10);
  const std::u16string text = u"Hello";
  int32_t a[5], b[5];
  device->measure(missing, 10, text.data(), 5, a);
  device->measure(sans, 10, text.data(), 5, b);
  ASSERT_NE(device->fontFor(missing), nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_GT(a[i], 0) << i;
    EXPECT_EQ(a[i], b[i]) << i;
  }
}

// A face the platform lists whose file gives the engine no outlines (the
// colour emoji face holds bitmaps only) fails to load as a device font: the
// format measures, draws and has metrics in the default sans face, by name
// and as a platform font alike.
TEST_F(DeviceRendererTest, AFaceThatFailsToLoadMeasuresInTheDefaultSansFace) {
  if (!catalog || !device->fontFor(format)) GTEST_SKIP() << "DejaVu Sans is not installed";
  const char* kBitmapOnly = "Noto Color Emoji";
  if (!standin::uikit::UIFont::fontWithName(kBitmapOnly, 12)) GTEST_SKIP() << "no bitmap-only face installed";
  fonts::DeviceFontRequest request{reinterpret_cast<const uint16_t*>(u"Noto Color Emoji"), 16, 0, 0};
  fonts::EngineErrorCode e = 0;
  ASSERT_EQ(fonts::findDeviceFont(&e, catalog, &request), nullptr);
  EXPECT_NE(e, 0);
  ECharFormat sans;
  sans.init("_sans", -240, kCharKerning, 0xFF000000u, 10);
  installPlatformFontFactory();
  ECharFormat platform;
  platform.init(kBitmapOnly, -240, kCharKerning, 0xFF000000u, 10);
  setEFontFactory(nullptr);
  ECharFormat named;
  named.init(kBitmapOnly, -240, kCharKerning, 0xFF000000u, 10);
  const std::u16string text = u"Hi there";
  std::vector<int32_t> want(text.size());
  device->measure(sans, 10, text.data(), int32_t(text.size()), want.data());
  for (ECharFormat* f : {&named, &platform}) {
    EXPECT_EQ(device->fontFor(*f), device->fontFor(sans));
    std::vector<int32_t> got(text.size());
    device->measure(*f, 10, text.data(), int32_t(text.size()), got.data());
    EXPECT_EQ(got, want);
    TextMetrics m = device->metrics(*f, 10);
    EXPECT_GT(m.ascent, 0);
    EXPECT_GT(m.descent, 0);
    std::vector<uint32_t> pixels(64 * 24, 0);
    CoverageCanvas canvas{pixels.data(), 64, 24, 64};
    canvas.clipToAll();
    device->drawRun(*f, 10, text.data(), int32_t(text.size()), 1, 18, 0xFF000000u, canvas);
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0u), std::ptrdiff_t(pixels.size()));
  }
}

TEST_F(DeviceRendererTest, MissingCharactersGoToTheFallbackFonts) {
  if (!catalog || !device->fontFor(format)) GTEST_SKIP() << "DejaVu Sans is not installed";
  fonts::EngineErrorCode e = 0;
  fonts::FontFallbackTable* table = fonts::createFontFallbackTable(&alloc, &e, &catalog->owner);
  ASSERT_NE(table, nullptr);
  fonts::installDefaultFallbacks(table);
  DeviceTextRenderer withFallback(&alloc, catalog, table);
  // DejaVu Sans has no Devanagari: alone it measures its missing glyph for
  // every letter; the fallback fonts give the letters their own widths.
  const std::u16string text = u"\u0915\u0916\u0917\u0932";
  std::vector<int32_t> alone(text.size()), helped(text.size());
  device->measure(format, 10, text.data(), int32_t(text.size()), alone.data());
  withFallback.measure(format, 10, text.data(), int32_t(text.size()), helped.data());
  EXPECT_EQ(alone[0], alone[1]);
  EXPECT_EQ(alone[0], alone[3]);
  bool differs = false;
  for (size_t k = 0; k < text.size(); ++k) differs |= helped[k] != alone[k];
  if (!differs) {
    fonts::destroyFontFallbackTable(table, nullptr);
    GTEST_SKIP() << "no installed font maps Devanagari";
  }
  EXPECT_GT(helped[0], 0);
  fonts::destroyFontFallbackTable(table, nullptr);
}

// The fallback fonts are looked up for the user's first language: Chinese
// by script reads as its region, ASCII case ignored.
TEST(DeviceFallbackLocale, TheFirstPreferredLanguageGivesTheLocale) {
  struct Case {
    const char* preferred;
    const char* language;
    const char* region;  // "" none
  } cases[] = {
      {"zh-Hans;en", "zh", "CN"}, {"ZH-hant", "zh", "TW"}, {"zh-HANS-HK", "zh", "HK"},
      {"ja-JP;zh-Hans", "ja", "JP"}, {"de;en", "de", ""},   {"en", "en", ""},
  };
  for (const Case& c : cases) {
    const LocaleEntry* got = fallbackLocaleFor(c.preferred);
    const std::string want = std::string(c.language) + (*c.region ? std::string("-") + c.region : "");
    const LocaleEntry* expected = parseLocaleTag(want.c_str(), int(want.size()));
    EXPECT_EQ(got, expected) << c.preferred;
    ASSERT_NE(got, nullptr) << c.preferred;
    EXPECT_STREQ(localeLanguage(got), c.language) << c.preferred;
  }
  EXPECT_EQ(fallbackLocaleFor(""), nullptr);
  EXPECT_EQ(deviceFallbackLocale(), deviceFallbackLocale());
}

// A Han character the Latin face lacks is drawn from the font the lists
// give for the locale: Japanese and simplified Chinese faces write U+76F4
// differently, and each locale draws its own, again and again.
TEST_F(DeviceRendererTest, HanFallbackFollowsTheLocale) {
  if (!catalog || !device->fontFor(format)) GTEST_SKIP() << "DejaVu Sans is not installed";
  fonts::EngineErrorCode e = 0;
  fonts::FontFallbackTable* table = fonts::createFontFallbackTable(&alloc, &e, &catalog->owner);
  ASSERT_NE(table, nullptr);
  fonts::installDefaultFallbacks(table);
  DeviceTextRenderer r(&alloc, catalog, table);
  format.height = -40 * 20;
  const char16_t han = u'\u76F4';
  auto draw = [&](const char* tag) {
    r.setFallbackLocale(parseLocaleTag(tag, int(std::strlen(tag))));
    std::vector<uint32_t> px(56 * 56, 0);
    CoverageCanvas canvas{px.data(), 56, 56, 56};
    canvas.clipToAll();
    r.drawRun(format, 10, &han, 1, 4, 46, 0xFF000000u, canvas);
    return px;
  };
  const std::vector<uint32_t> ja = draw("ja"), cn = draw("zh-CN"), jaAgain = draw("ja");
  fonts::destroyFontFallbackTable(table, nullptr);
  if (std::count(ja.begin(), ja.end(), 0u) == std::ptrdiff_t(ja.size())) GTEST_SKIP() << "no installed Han face";
  EXPECT_EQ(ja, jaAgain);
  if (ja == cn) GTEST_SKIP() << "the installed Han faces write U+76F4 alike";
  EXPECT_NE(ja, cn);
}

}  // namespace
}  // namespace tq::text

namespace tq::text {
namespace {

// The ink box of a canvas (x0, y0, x1, y1 past the last), relative to (ox, oy).
struct InkBox {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -(1 << 20), y1 = -(1 << 20);
  int pixels = 0;
};
InkBox inkOf(const std::vector<uint32_t>& px, int w, int h, int ox, int oy) {
  InkBox b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (px[size_t(y * w + x)] >> 24) {
        ++b.pixels;
        b.x0 = std::min(b.x0, x - ox), b.x1 = std::max(b.x1, x - ox + 1);
        b.y0 = std::min(b.y0, y - oy), b.y1 = std::max(b.y1, y - oy + 1);
      }
  return b;
}

// A text line's glyph run: "l" (a tall thin stem) at 40 pixels turned by
// each quarter turn as the line's outlines turn ((x, y) to (-y, x) for one
// turn, y up), placed by its entry in 1/2048 pixel; nothing for a font
// font, a size of 0 or a clear colour.
TEST_F(DeviceRendererTest, GlyphRunsOfLinesTurnAndPlaceTheirGlyphs) {
  fonts::SfntFont* font = device->fontFor(format);
  if (!catalog || !font || font->source->kind != 1) GTEST_SKIP() << "DejaVu Sans is not installed";
  fonts::EngineErrorCode e = 0;
  const uint32_t l = fonts::glyphForChar(&e, font, 'l');
  ASSERT_NE(l, 0u);
  constexpr int W = 200, H = 200, O = 100;
  auto draw = [&](fonts::SfntFont* f, int32_t size, uint32_t argb, int32_t turn, int32_t x, int32_t y) {
    std::vector<uint32_t> px(size_t(W * H), 0);
    CoverageCanvas canvas{px.data(), W, H, W};
    canvas.clipToAll();
    const DeviceTextRenderer::GlyphRunEntry entry{x, y, l};
    device->drawGlyphRun(f, size, argb, turn, &entry, 1, O, O, canvas);
    return inkOf(px, W, H, O, O);
  };
  const int32_t size = 40 * 2048;
  const InkBox up = draw(font, size, 0xFF000000u, 0, 0, 0);
  ASSERT_GT(up.pixels, 40);
  // Upright: a stem above the baseline, right of the origin.
  EXPECT_GE(up.x0, 0);
  EXPECT_LE(up.y1, 1);
  EXPECT_GT(up.y1 - up.y0, 3 * (up.x1 - up.x0));
  struct Case {
    int32_t turn;
    // The upright box turned (canvas y down): x0, y0, x1, y1.
    int x0, y0, x1, y1;
  } cases[] = {
      {1, up.y0, -up.x1, up.y1, -up.x0},    // (x, y) -> (-y, x): to the left
      {2, -up.x1, -up.y1, -up.x0, -up.y0},  // below, to the left
      {3, -up.y1, up.x0, -up.y0, up.x1},    // (x, y) -> (y, -x): to the right
  };
  for (const Case& c : cases) {
    const InkBox b = draw(font, size, 0xFF000000u, c.turn, 0, 0);
    EXPECT_NEAR(b.pixels, up.pixels, up.pixels / 10) << c.turn;
    EXPECT_NEAR(b.x0, c.x0, 1) << c.turn;
    EXPECT_NEAR(b.y0, c.y0, 1) << c.turn;
    EXPECT_NEAR(b.x1, c.x1, 1) << c.turn;
    EXPECT_NEAR(b.y1, c.y1, 1) << c.turn;
  }
  // An entry at (20, 10) pixels (y up) moves the ink right and up, turned or not.
  for (int32_t turn : {0, 2}) {
    const InkBox at = draw(font, size, 0xFF000000u, turn, 20 * 2048, 10 * 2048);
    const InkBox home = draw(font, size, 0xFF000000u, turn, 0, 0);
    EXPECT_EQ(at.x0 - home.x0, 20) << turn;
    EXPECT_EQ(at.y0 - home.y0, -10) << turn;
  }
  EXPECT_EQ(draw(font, 0, 0xFF000000u, 0, 0, 0).pixels, 0);
  EXPECT_EQ(draw(font, size, 0x00FFFFFFu, 0, 0, 0).pixels, 0);
  EXPECT_EQ(draw(nullptr, size, 0xFF000000u, 0, 0, 0).pixels, 0);
}

}  // namespace
}  // namespace tq::text

namespace tq::text {
namespace {

// With platform fonts installed, a format's name resolves through the
// platform first: an installed family gives its face; a name the platform
// lacks gives the system font (so a list stops at its first name), which
// the device draws in its default sans face; blank list items are skipped.
TEST_F(DeviceRendererTest, PlatformFontsResolveTheNameThroughThePlatform) {
  ECharFormat serifNamed, sansNamed;
  serifNamed.init("DejaVu Serif", -240, 0, 0xFF000000u, 10);
  sansNamed.init("_sans", -240, 0, 0xFF000000u, 10);
  fonts::SfntFont* serif = device->fontFor(serifNamed);
  fonts::SfntFont* sans = device->fontFor(sansNamed);
  if (!catalog || !serif || !sans || serif == sans) GTEST_SKIP() << "DejaVu Serif and Sans are not installed";
  installPlatformFontFactory();
  struct Case {
    const char* name;
    fonts::SfntFont* want;
    fonts::SfntFont* wantNamed;  // the same name without platform fonts (null: not asked)
  } cases[] = {
      {"No Such Face 9,DejaVu Serif", sans, sans},
      {",DejaVu Serif,No Such Face 9", serif, nullptr},
      {"DejaVu Serif", serif, serif},
      {"No Such Face 9", sans, sans},
      {",,No Such Face 9,", sans, sans},
  };
  std::vector<std::unique_ptr<ECharFormat>> formats;
  for (const Case& c : cases) {
    formats.push_back(std::make_unique<ECharFormat>());
    formats.back()->init(c.name, -240, 0, 0xFF000000u, 10);
  }
  setEFontFactory(nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_NE(dynamic_cast<PlatformFont*>(formats[i]->font), nullptr);
    EXPECT_EQ(device->fontFor(*formats[i]), cases[i].want) << cases[i].name;
    ECharFormat named;
    named.init(cases[i].name, -240, 0, 0xFF000000u, 10);
    if (cases[i].wantNamed) {
      EXPECT_EQ(device->fontFor(named), cases[i].wantNamed) << cases[i].name;
    }
  }
}

// Through the running player's font cache: the platform font and the face
// made for it are kept on the cache's entry, a second renderer of the
// thread finds the face there, and a face kept from a font state that is
// no longer bound (any pointer the catalog does not hold) is never used.
TEST_F(DeviceRendererTest, FacesAreKeptInTheRunningPlayersFontCache) {
  if (!catalog || !device->fontFor(format)) GTEST_SKIP() << "DejaVu Sans is not installed";
  installPlatformFontFactory();
  ECharFormat platform;
  platform.init("DejaVu Sans", -240, kCharBold, 0xFF000000u, 10);
  setEFontFactory(nullptr);
  auto* pf = dynamic_cast<PlatformFont*>(platform.font);
  ASSERT_NE(pf, nullptr);
  DeviceFontCache cache;
  fonts::SfntFont* face = nullptr;
  {
    DeviceFontCache::CurrentScope running(&cache);
    face = device->fontFor(platform);
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(cache.size(), 1u);
    const UIFontRef& ui = pf->heldFont();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(cache.instanceFor(ui.get(), float(ui->pointSize), swappedStyle(platform.styleFlags)), face);
    DeviceTextRenderer second(&alloc, catalog, nullptr);
    EXPECT_EQ(second.fontFor(platform), face);
    // A stale face on the entry: looked up again and replaced.
    static int notAFont;
    cache.attachInstance(&notAFont, ui.get(), float(ui->pointSize), swappedStyle(platform.styleFlags));
    DeviceTextRenderer third(&alloc, catalog, nullptr);
    EXPECT_EQ(third.fontFor(platform), face);
    EXPECT_EQ(cache.instanceFor(ui.get(), float(ui->pointSize), swappedStyle(platform.styleFlags)), face);
  }
  EXPECT_EQ(DeviceFontCache::current(), nullptr);
  // Outside any player the renderer still finds the face, keeping nothing.
  DeviceTextRenderer outside(&alloc, catalog, nullptr);
  EXPECT_EQ(outside.fontFor(platform), face);
}

// The space rule alone: the advance rounded to whole pixels (half away
// from zero), then stretched to the next whole pixel of the run.
TEST(DeviceSpaceRule, ASpaceEndsOnTheNextWholePixel) {
  struct Case {
    int64_t pen, advance, want;
  } cases[] = {
      {0, 250, 256},     // 3.9 px -> 4
      {10, 250, 310},    // 4 px from 10/64 ends at 320/64
      {0, 32, 64},       // half a pixel rounds up
      {0, 31, 0},        // under half: nothing
      {64, 0, 0},        // on a pixel already
      {-10, 0, 10},      // a pen left of the start moves right to 0
      {0, -32, -64},     // a negative half rounds away from zero
      {100, 200, 220},   // 3 px from 100/64 ends at 320/64
  };
  for (const Case& c : cases) EXPECT_EQ(wholePixelSpaceAdvance64(c.pen, c.advance), c.want) << c.pen << " " << c.advance;
  for (char16_t u : {u'\t', u' ', u'\u00A0', u'\u1680', u'\u180E', u'\u2000', u'\u200A', u'\u202F', u'\u205F', u'\u3000'})
    EXPECT_TRUE(isDeviceSpace(u)) << int(u);
  for (char16_t u : {u'a', u'\u200B', u'\uFEFF', u'\u00AD', u'\n'}) EXPECT_FALSE(isDeviceSpace(u)) << int(u);
}

// Measured spaces end on whole pixels of the run, the letters keep their
// advances, and drawing puts each word where measuring did.
TEST_F(DeviceRendererTest, RunsOfSpacesEndOnWholePixels) {
  if (!catalog || !device->fontFor(format)) GTEST_SKIP() << "DejaVu Sans is not installed";
  const std::u16string runs[] = {u"   ", u"a b  c", u"W\u00A0i\u3000x\u2009z", u"fi fl ffi"};
  for (int px : {11, 12, 17}) {
    format.height = -px * 20;
    for (const std::u16string& run : runs) {
      std::vector<int32_t> adv(run.size());
      device->measure(format, 10, run.data(), int32_t(run.size()), adv.data());
      int64_t pen = 0;
      for (size_t k = 0; k < run.size(); ++k) {
        pen += adv[k];
        if (isDeviceSpace(run[k])) {
          EXPECT_EQ(pen % 64, 0) << "unit " << k << " px " << px;
        }
      }
    }
  }
  // Drawn: "x" after three spaces lands where "x" alone drawn at the
  // measured pen lands.
  format.height = -17 * 20;
  const std::u16string text = u"i   x";
  std::vector<int32_t> adv(text.size());
  device->measure(format, 10, text.data(), int32_t(text.size()), adv.data());
  const int64_t xPen = (int64_t(adv[0]) + adv[1] + adv[2] + adv[3] + 32) >> 6;
  std::vector<uint32_t> a(64 * 32, 0), b(64 * 32, 0);
  CoverageCanvas ca{a.data(), 64, 32, 64};
  CoverageCanvas cb{b.data(), 64, 32, 64};
  ca.clipToAll();
  cb.clipToAll();
  device->drawRun(format, 10, text.data() + 4, 1, xPen, 20, 0xFF000000u, cb);
  device->drawRun(format, 10, text.data(), int32_t(text.size()), 0, 20, 0xFF000000u, ca);
  // Clear the "i" columns of the run's drawing before comparing.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < int(xPen); ++x) a[size_t(y) * 64 + size_t(x)] = 0;
  EXPECT_EQ(a, b);
}

// Units of a movie below version 6 are its bytes: measured and drawn as
// Windows-1252 characters, or as Mac OS Roman for a double-byte format.
TEST_F(DeviceRendererTest, TextOfMoviesBelowVersionSixReadsTheBytes) {
  if (!catalog || !device->fontFor(format)) GTEST_SKIP() << "DejaVu Sans is not installed";
  struct Case {
    char16_t byte;
    uint32_t flags;
    char16_t means;
  } cases[] = {
      {0x93, 0, u'\u201C'},             // left double quotation mark
      {0x85, 0, u'\u2026'},             // horizontal ellipsis
      {0xE9, 0, u'\u00E9'},             // the same in both
      {0x80, kCharDoubleByte, u'\u00C4'},  // Mac OS Roman's A with diaeresis
      {0xA5, kCharDoubleByte, u'\u2022'},  // Mac OS Roman's bullet
  };
  for (const Case& c : cases) {
    ECharFormat f;
    f.init("DejaVu Sans", -340, c.flags, 0xFF000000u, 5);
    std::u16string scratch;
    const char16_t* mapped = legacyDeviceText(f, 5, &c.byte, 1, scratch);
    EXPECT_EQ(mapped[0], c.means) << int(c.byte);
    EXPECT_EQ(legacyDeviceText(f, 6, &c.byte, 1, scratch)[0], c.byte);
    int32_t old = 0, now = 0;
    device->measure(f, 5, &c.byte, 1, &old);
    device->measure(f, 6, &c.means, 1, &now);
    EXPECT_EQ(old, now) << int(c.byte);
    std::vector<uint32_t> a(32 * 32, 0), b(32 * 32, 0);
    CoverageCanvas ca{a.data(), 32, 32, 32};
    CoverageCanvas cb{b.data(), 32, 32, 32};
    ca.clipToAll();
    cb.clipToAll();
    device->drawRun(f, 5, &c.byte, 1, 4, 24, 0xFF000000u, ca);
    device->drawRun(f, 6, &c.means, 1, 4, 24, 0xFF000000u, cb);
    EXPECT_EQ(a, b) << int(c.byte);
    EXPECT_NE(std::count(a.begin(), a.end(), 0u), std::ptrdiff_t(a.size())) << int(c.byte);
  }
  // ASCII is its own text at any version (no copy).
  const std::u16string ascii = u"Abc";
  std::u16string scratch;
  EXPECT_EQ(legacyDeviceText(format, 4, ascii.data(), 3, scratch), ascii.data());
}

}  // namespace
}  // namespace tq::text

#if defined(TQ_HAVE_FREETYPE)
#include <ft2build.h>
#include FT_FREETYPE_H

namespace tq::text {
namespace {

// Turned glyph images against FreeType's grey rendering of the same file
// under the same quarter turn (unhinted): the ink within 2 % and the ink
// box within a pixel, for an asymmetric letter at each turn.
TEST_F(DeviceRendererTest, TurnedGlyphRunsMatchFreeTypesTurnedGlyphs) {
  fonts::SfntFont* font = device->fontFor(format);
  if (!catalog || !font || font->source->kind != 1) GTEST_SKIP() << "DejaVu Sans is not installed";
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face = nullptr;
  if (FT_New_Face(library, kDejaVu, 0, &face) != 0) {
    FT_Done_FreeType(library);
    GTEST_SKIP() << "DejaVu Sans is not installed";
  }
  constexpr int kPixels = 48, W = 200, H = 200, O = 100;
  FT_Set_Pixel_Sizes(face, 0, kPixels);
  fonts::EngineErrorCode e = 0;
  for (char16_t letter : {u'R', u'g'}) {
    const uint32_t glyph = fonts::glyphForChar(&e, font, letter);
    for (int32_t turn = 0; turn < 4; ++turn) {
      std::vector<uint32_t> px(size_t(W * H), 0);
      CoverageCanvas canvas{px.data(), W, H, W};
      canvas.clipToAll();
      const DeviceTextRenderer::GlyphRunEntry entry{0, 0, glyph};
      device->drawGlyphRun(font, kPixels * 2048, 0xFF000000u, turn, &entry, 1, O, O, canvas);
      int64_t ours = 0;
      for (uint32_t p : px) ours += p >> 24;
      const InkBox box = inkOf(px, W, H, O, O);
      // (x, y) -> (xx x + xy y, yx x + yy y), y up: the line's turns.
      static const FT_Fixed kTurns[4][4] = {
          {0x10000, 0, 0, 0x10000}, {0, -0x10000, 0x10000, 0}, {-0x10000, 0, 0, -0x10000}, {0, 0x10000, -0x10000, 0}};
      FT_Matrix m{kTurns[turn][0], kTurns[turn][1], kTurns[turn][2], kTurns[turn][3]};
      FT_Set_Transform(face, &m, nullptr);
      ASSERT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_RENDER), 0);
      const FT_Bitmap& b = face->glyph->bitmap;
      int64_t peer = 0;
      int x0 = 1 << 20, y0 = 1 << 20, x1 = -(1 << 20), y1 = -(1 << 20);
      for (unsigned r = 0; r < b.rows; ++r)
        for (unsigned c = 0; c < b.width; ++c)
          if (const uint8_t v = b.buffer[r * unsigned(b.pitch) + c]) {
            peer += v;
            const int x = face->glyph->bitmap_left + int(c), y = -face->glyph->bitmap_top + int(r);
            x0 = std::min(x0, x), x1 = std::max(x1, x + 1), y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
          }
      ASSERT_GT(peer, 0);
      EXPECT_NEAR(double(ours) / double(peer), 1.0, 0.02) << char(letter) << " turn " << turn;
      EXPECT_NEAR(box.x0, x0, 1) << char(letter) << " turn " << turn;
      EXPECT_NEAR(box.x1, x1, 1) << char(letter) << " turn " << turn;
      EXPECT_NEAR(box.y0, y0, 1) << char(letter) << " turn " << turn;
      EXPECT_NEAR(box.y1, y1, 1) << char(letter) << " turn " << turn;
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

}  // namespace
}  // namespace tq::text
namespace tq::text {
namespace {

// A platform font's line metrics are the platform face's ascender and
// descender at the pixel size, truncated: against FreeType's reading of the
// same file. Formats of other fonts keep the device face's rounded ones.
TEST_F(DeviceRendererTest, PlatformFontMetricsAreThePlatformFacesTruncated) {
  if (!catalog || !device->fontFor(format)) GTEST_SKIP() << "DejaVu Sans is not installed";
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Face(library, kDejaVu, 0, &face), 0);
  installPlatformFontFactory();
  ECharFormat platform;
  platform.init("DejaVu Sans", -240, 0, 0xFF000000u, 10);
  setEFontFactory(nullptr);
  ASSERT_NE(dynamic_cast<PlatformFont*>(platform.font), nullptr);
  for (int px : {7, 12, 17, 33, 120}) {
    platform.height = -px * 20;
    platform.styleFlags &= ~kCharMetricsValid;
    TextMetrics m = device->metrics(platform, 10);
    EXPECT_EQ(m.nominalSize, px);
    EXPECT_EQ(m.ascent, int32_t(double(face->ascender) / face->units_per_EM * px)) << px;
    EXPECT_EQ(m.descent, int32_t(double(-face->descender) / face->units_per_EM * px)) << px;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

}  // namespace
}  // namespace tq::text
#endif
