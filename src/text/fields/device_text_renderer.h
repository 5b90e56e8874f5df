// The measuring half of the device-font text renderer: a run of one format
// is shaped by the layout engine's shapeRange with the format's device font
// (found by name and style in the DeviceFontCatalog, names through its
// aliaser, missing characters through the fallback table; a format whose
// font is a PlatformFont is first resolved through the platform, and the
// family of the platform font it gives is the name asked for), in logical
// order at level 0 (fields place runs left to right). Advances come in
// 1/64 pixel at the format's pixel size (points read as pixels); ascent and
// descent are the font's ascender and descender at that size (a platform
// font's: the platform's, truncated; the list of families is loaded once,
// at the first metrics asked for). A space
// (isDeviceSpace) advances to a whole pixel of the run, rounded: fields
// place the words after spaces on whole pixels. Runs are
// drawn as the same shaping places them: each glyph's grey coverage
// (unhinted, through the font's GlyphScaler, kept in a glyph image cache)
// laid at a whole-pixel origin in the run's colour.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "render/raster/coverage_mask.h"
#include "standin/uikit/text_controls.h"
#include "text/fields/glyph_image_cache.h"
#include "text/fields/text_renderer.h"
#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/device/device_fonts.h"
#include "text/fonts/device/font_fallback.h"
#include "text/unicode/unicode.h"

namespace tq::fonts {
struct GlyphScaler;
struct GlyphTransform;
}

namespace tq::text {

class TextEngineState;

// The spaces whose advance ends on a whole pixel (tab, U+0020, U+00A0,
// U+1680, U+180E, U+2000 to U+200A, U+202F, U+205F, U+3000).
bool isDeviceSpace(char16_t unit);
// A space's advance at pen (both 1/64 pixel, the pen from the run's
// start): its advance rounded to whole pixels, then stretched so that the
// pen after it lands on the next whole pixel.
int64_t wholePixelSpaceAdvance64(int64_t pen64, int64_t advance64);
// The characters a run of a movie below version 6 stands for: its units
// are the movie's bytes, read as Windows-1252 (Mac OS Roman for a
// double-byte format or system). The text itself from version 6, or when
// it is all ASCII; else the mapped copy in scratch.
// The locale fallback fonts are looked up for, from the first of the
// user's preferred languages (";"-separated): "zh-Hans" reads as "zh-CN"
// and "zh-Hant" as "zh-TW" (ASCII case ignored); null (the root locale)
// for an empty list.
const LocaleEntry* fallbackLocaleFor(std::string_view preferredLanguages);
// The platform's, read once in the process.
const LocaleEntry* deviceFallbackLocale();
const char16_t* legacyDeviceText(const ECharFormat& format, uint32_t version, const char16_t* text, int32_t n,
                                 std::u16string& scratch);

class DeviceTextRenderer final : public TextRenderer {
 public:
  // catalog and fallback are not owned; fallback may be null. Used by this
  // renderer alone (tests and tools with a catalog of their own).
  DeviceTextRenderer(fonts::EngineAllocator* allocator, fonts::DeviceFontCatalog* catalog,
                     fonts::FontFallbackTable* fallback);
  // Over the process's font engine state (TextEngineState::shared, bound
  // at the first use and again when the state changes): every entry point
  // holds the state's EngineUse while it reads fonts; the renderer keeps
  // only its glyph images, scalers and shaped runs. allocator serves the
  // renderer's own scalers and layout buffers.
  explicit DeviceTextRenderer(fonts::EngineAllocator* allocator);
  // The state is going: everything kept of its fonts is dropped.
  void engineGone();
  ~DeviceTextRenderer() override;
  DeviceTextRenderer(const DeviceTextRenderer&) = delete;
  DeviceTextRenderer& operator=(const DeviceTextRenderer&) = delete;

  TextMetrics metrics(const ECharFormat& format, uint32_t version) override;
  void measure(const ECharFormat& format, uint32_t version, const char16_t* text, int32_t n,
               int32_t* advances64) override;
  // The font a format selects (null when the device has none by that name).
  fonts::SfntFont* fontFor(const ECharFormat& format);
  // The format's size (points read as pixels) times the layout scale.
  int32_t pixelSize(const ECharFormat& format) const;
  // Draws n units of one format with the pen at x on the baseline y
  // (canvas pixels), in argb (straight). Glyph origins are whole pixels of
  // the 1/64-pixel pen sums.
  // Units of a movie below version 6 are its bytes (legacyDeviceText).
  void drawRun(const ECharFormat& format, uint32_t version, const char16_t* text, int32_t n, int64_t x,
               int64_t baseline, uint32_t argb, CoverageCanvas& canvas);
  // One glyph of a text line's run: its origin in 1/2048 pixel, y up.
  struct GlyphRunEntry {
    int32_t x, y;
    uint32_t glyph;
  };
  // Draws a text line's run of one device font at `size` (1/2048 pixel per
  // em) in argb (straight): each glyph's coverage made by the font's scaler
  // turned by `rotation` quarter turns (1: a point (x, y) goes to (-y, x),
  // as the line's outlines turn), kept in the glyph image cache, laid with
  // its origin at (originX + x / 2048, originY - y / 2048) on whole canvas
  // pixels. A font that is not a device font, a size of 0 or less, or a
  // glyph the scaler cannot draw shows nothing. Reads only the font and
  // its scaler, never the catalog: the caller holds the font engine.
  void drawGlyphRun(fonts::SfntFont* font, int32_t size, uint32_t argb, int32_t rotation,
                    const GlyphRunEntry* entries, int32_t count, double originX, double originY,
                    CoverageCanvas& canvas);
  GlyphImageCache& glyphCache() { return glyphs_; }
  // The fallback locale (deviceFallbackLocale unless a caller sets one).
  void setFallbackLocale(const LocaleEntry* locale) {
    if (locale != fallbackLocale_) clearShapedRuns();
    fallbackLocale_ = locale;
  }

  // Runs drawn are kept shaped and runs measured keep their advances (a
  // repaint measures and draws the same lines again): at most
  // kMaxShapedGlyphs glyphs, advances and key units together, all dropped
  // when a new run would pass it (a larger run is not kept).
  static constexpr size_t kMaxShapedGlyphs = 65536;
  size_t shapedGlyphs() const { return shapedGlyphs_; }
  void clearShapedRuns() {
    shaped_.clear();
    measured_.clear();
    shapedGlyphs_ = 0;
  }

 private:
  struct ShapedGlyph {
    fonts::SfntFont* font;
    uint32_t glyph;
    int64_t pen64;
  };
  // Key: the font, the pixel size and the kerning flag, then the units.
  std::unordered_map<std::u16string, std::vector<ShapedGlyph>> shaped_;
  std::unordered_map<std::u16string, std::vector<int32_t>> measured_;
  size_t shapedGlyphs_ = 0;
  std::u16string runKey(const ECharFormat& f, fonts::SfntFont* font, const char16_t* text, int32_t n, char16_t kind);
  // Counts cost against the budget (clearing first when it would pass it);
  // false for a run above the whole budget.
  bool keepRun(size_t cost);
  // The movie version of the last measure or metrics call (names below
  // version 6 are the legacy ones).
  uint32_t platformVersion_ = 12;
  void useVersion(uint32_t version);
  fonts::EngineAllocator* allocator_;
  fonts::DeviceFontCatalog* catalog_;
  fonts::FontFallbackTable* fallback_;
  const LocaleEntry* fallbackLocale_;
  // Over the shared state: the state bound (null until the first use).
  bool shared_ = false;
  TextEngineState* state_ = nullptr;
  struct Hold;
  // Drops everything kept of the bound state's fonts (not the state's own).
  void dropFonts();
  fonts::SfntFont* findFont(const ECharFormat& format);
  // The last platform font whose line metrics were read (a face lookup).
  bool uiMetricsValid_ = false;
  standin::uikit::UIFont uiMetricsFont_;
  standin::uikit::UIFont::VerticalMetrics uiMetrics_;
  // The last format's font (formats that look the same share it).
  ECharFormat* lastFormat_ = nullptr;
  fonts::SfntFont* lastFont_ = nullptr;
  struct FontScaler {
    fonts::SfntFont* font;
    fonts::GlyphScaler* scaler;
  };
  std::vector<FontScaler> scalers_;
  GlyphImageCache glyphs_;
  fonts::GlyphScaler* scalerFor(fonts::SfntFont* font);
  // The cached image of a glyph under t (key: its size and turn), made
  // through the font's scaler on a miss; null when there is nothing to lay.
  const GlyphImage* glyphImage(fonts::SfntFont* font, uint32_t glyph, int32_t key, const fonts::GlyphTransform& t,
                               GlyphImage& scratch);
  // Shapes the units and calls each(font, glyph, penBefore64) per glyph;
  // answers the advances per unit when advances64 is given.
  template <class Each>
  void shape(const ECharFormat& format, const char16_t* text, int32_t n, int32_t* advances64, Each each);
};

}  // namespace tq::text
