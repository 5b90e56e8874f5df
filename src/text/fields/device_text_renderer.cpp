#include "text/fields/device_text_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/code_pages.h"
#include "standin/host/device_profile.h"
#include "text/fields/platform_font.h"
#include "text/fields/run_text.h"
#include "text/fields/wide_buffer.h"
#include "text/fields/text_engine_state.h"
#include "text/fonts/glyphs/glyph_scaler.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/layout/analysis.h"
#include "text/layout/layout_buffer.h"
#include "text/layout/shaping.h"
#include "text/unicode/unicode.h"

namespace tq::text {

bool isDeviceSpace(char16_t u) {
  return u == 0x09 || u == 0x20 || u == 0xA0 || u == 0x1680 || u == 0x180E || (u >= 0x2000 && u <= 0x200A) ||
         u == 0x202F || u == 0x205F || u == 0x3000;
}

int64_t wholePixelSpaceAdvance64(int64_t pen64, int64_t advance64) {
  // Whole pixels of the advance, half-way cases away from zero.
  const int64_t rounded = advance64 >= 0 ? (advance64 + 32) / 64 * 64 : -((-advance64 + 32) / 64 * 64);
  const int64_t end = pen64 + rounded;
  // The next whole pixel at or after the end (floor division for pens
  // left of the run's start).
  const int64_t whole = (end >= 0 ? (end + 63) / 64 : -((-end) / 64)) * 64;
  return whole - pen64;
}

namespace {

// The characters of the bytes 0..255 in Mac OS Roman, and of the bytes of
// Windows-1252 once remapped to Mac OS Roman (what older movies' bytes
// mean on the systems they were written on). Made once per process from
// the code page converter; constant afterwards.
struct LegacyByteTables {
  char16_t macRoman[256];
  char16_t windowsLatin[256];
  LegacyByteTables() {
    for (int b = 0; b < 256; ++b) macRoman[b] = windowsLatin[b] = char16_t(b);
    auto decode = [](uint8_t byte) -> char16_t {
      const char bytes[2] = {char(byte), 0};
      char16_t* units = codePageToUtf16(bytes, 6);
      const char16_t u = units && units[0] && !units[1] ? units[0] : char16_t(0xFFFD);
      std::free(units);
      return u;
    };
    for (int b = 0x80; b < 256; ++b) {
      macRoman[b] = decode(uint8_t(b));
      char remapped[2] = {char(b), 0};
      cp1252ToMacRomanInPlace(remapped);
      windowsLatin[b] = decode(uint8_t(remapped[0]));
    }
  }
};

const LegacyByteTables& legacyByteTables() {
  static const LegacyByteTables tables;
  return tables;
}

}  // namespace

const char16_t* legacyDeviceText(const ECharFormat& f, uint32_t version, const char16_t* text, int32_t n,
                                 std::u16string& scratch) {
  if (version >= 6 || n <= 0 || isAsciiRun(text, n)) return text;
  // Bytes of a double-byte format, or of a double-byte system, are not
  // remapped; both read the single bytes as Mac OS Roman. Units above 255
  // were made from byte pairs of the system's double-byte encoding when
  // the field read the text, and stay as they are.
  const bool noRemap = (f.styleFlags & kCharDoubleByte) || isDoubleByteSystemEncoding();
  const char16_t* table = noRemap ? legacyByteTables().macRoman : legacyByteTables().windowsLatin;
  scratch.assign(text, size_t(n));
  for (char16_t& u : scratch)
    if (u >= 0x80 && u < 256) u = table[u];
  return scratch.data();
}

const LocaleEntry* fallbackLocaleFor(std::string_view preferred) {
  std::string first(preferred.substr(0, preferred.find(';')));
  std::string folded = first;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // The script subtags of Chinese stand for the regions whose fonts
  // write that script.
  if (folded == "zh-hans") first = "zh-CN";
  if (folded == "zh-hant") first = "zh-TW";
  return first.empty() ? nullptr : parseLocaleTag(first.c_str(), int(first.size()));
}

const LocaleEntry* deviceFallbackLocale() {
  // The user's first language is read once: fonts found for it stay in
  // the catalog for the life of the process.
  static const LocaleEntry* const locale = fallbackLocaleFor(standin::host::deviceProfile().languages);
  return locale;
}

DeviceTextRenderer::DeviceTextRenderer(fonts::EngineAllocator* allocator, fonts::DeviceFontCatalog* catalog,
                                       fonts::FontFallbackTable* fallback)
    : allocator_(allocator), catalog_(catalog), fallback_(fallback), fallbackLocale_(deviceFallbackLocale()) {}

DeviceTextRenderer::DeviceTextRenderer(fonts::EngineAllocator* allocator)
    : allocator_(allocator), catalog_(nullptr), fallback_(nullptr), fallbackLocale_(deviceFallbackLocale()),
      shared_(true) {}

DeviceTextRenderer::~DeviceTextRenderer() {
  if (state_) state_->detach(this);
  dropFonts();
}

void DeviceTextRenderer::dropFonts() {
  delete lastFormat_;
  lastFormat_ = nullptr;
  lastFont_ = nullptr;
  for (FontScaler& s : scalers_)
    if (s.scaler) fonts::scalerDestroy(s.scaler);
  scalers_.clear();
  clearShapedRuns();
  glyphs_.clear();
}

void DeviceTextRenderer::engineGone() {
  dropFonts();
  state_ = nullptr;
  catalog_ = nullptr;
  fallback_ = nullptr;
}

// Holds the shared state for one entry point (nothing for a renderer of
// its own catalog), binding it first: a renderer that outlived a player's
// globals, or was first used without them, follows the current state.
struct DeviceTextRenderer::Hold {
  std::optional<TextEngineState::EngineUse> use;
  explicit Hold(DeviceTextRenderer& r) {
    if (!r.shared_) return;
    TextEngineState& now = TextEngineState::shared();
    if (r.state_ != &now) {
      if (r.state_) r.state_->detach(&r);
      r.dropFonts();
      r.state_ = &now;
      now.attach(&r);
    }
    use.emplace(now);
    r.catalog_ = now.catalog();
    r.fallback_ = now.fallback();
  }
};

fonts::GlyphScaler* DeviceTextRenderer::scalerFor(fonts::SfntFont* font) {
  for (FontScaler& s : scalers_)
    if (s.font == font) return s.scaler;
  EngineErrorCode error = 0;
  fonts::GlyphScaler* scaler = fonts::scalerCreate(allocator_, &error, font, allocator_, fonts::kRenderGrey, 0);
  if (error) scaler = nullptr;
  scalers_.push_back({font, scaler});
  return scaler;
}

int32_t DeviceTextRenderer::pixelSize(const ECharFormat& f) const {
  // Sizes are bounded by what the glyph scale (16.16) and the layout's
  // 1/64-pixel units hold: markup without the 127-point cap may ask for
  // far more, which would overflow both.
  constexpr long kMaxPixels = 32767;
  const int32_t points = f.points() > 0 ? f.points() : 12;
  if (layoutScale_ == 1.0) return int32_t(std::min<long>(points, kMaxPixels));
  return int32_t(std::clamp<long>(std::lround(points * layoutScale_), 1, kMaxPixels));
}

fonts::SfntFont* DeviceTextRenderer::fontFor(const ECharFormat& f) {
  Hold hold(*this);
  return findFont(f);
}

fonts::SfntFont* DeviceTextRenderer::findFont(const ECharFormat& f) {
  if (lastFormat_ && lastFormat_->sameStyle(f)) return lastFont_;
  // A platform font resolves the format's name list (generic names, the
  // comma-separated names in turn, the version's defaults) to a platform
  // font first; its family is the device face asked for. The renderer
  // serves every player of its thread and outlives them, so the fonts are
  // made without a player's cache: each format keeps the one it resolved.
  std::string family;
  auto* platform = dynamic_cast<PlatformFont*>(f.font);
  // The platform font and the device face made for it are kept in the
  // cache of the player running on this thread, when there is one.
  DeviceFontCache* cache = platform ? DeviceFontCache::current() : nullptr;
  UIFontRef ui;
  if (platform) {
    PlatformFontField field;
    field.version = platformVersion_;
    ui = platform->uiFontFor(cache, field, platformVersion_);
    if (ui) family = ui->name.empty() ? standin::uikit::UIFont::systemFontName() : ui->name.substr(0, ui->name.find(':'));
    if (ui && cache) {
      // Only a face of the catalog now bound: the entry may have been made
      // over a font state that has gone since.
      auto* kept = static_cast<fonts::SfntFont*>(
          const_cast<void*>(cache->instanceFor(ui.get(), float(ui->pointSize), swappedStyle(f.styleFlags))));
      if (kept && fonts::deviceFontCached(catalog_, kept)) {
        if (!lastFormat_) lastFormat_ = new ECharFormat();
        *lastFormat_ = f;
        lastFont_ = kept;
        return kept;
      }
    }
  }
  const char* name = platform ? family.c_str() : f.font ? f.font->activeName() : "";
  if (!*name) name = "_sans";
  const char* mapped = fonts::mapGenericFontName(name);
  std::u16string units;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(mapped); *p; ++p) units += char16_t(*p);
  fonts::DeviceFontRequest request{reinterpret_cast<const uint16_t*>(units.data()), int32_t(units.size()),
                                   (f.styleFlags & kCharBold) ? 1 : 0, (f.styleFlags & kCharItalic) ? 1 : 0};
  EngineErrorCode error = 0;
  fonts::SfntFont* font = catalog_ ? fonts::findDeviceFont(&error, catalog_, &request) : nullptr;
  if (!font && catalog_ && std::strcmp(mapped, fonts::mapGenericFontName("_sans")) != 0) {
    // A family the device lacks (the fields' default "Times Roman" on most
    // systems, the system font's own name) is drawn in the default sans
    // face rather than measured as nothing.
    const char* sans = fonts::mapGenericFontName("_sans");
    units.clear();
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(sans); *p; ++p) units += char16_t(*p);
    request.name = reinterpret_cast<const uint16_t*>(units.data());
    request.length = int32_t(units.size());
    error = 0;
    font = fonts::findDeviceFont(&error, catalog_, &request);
  }
  if (font && ui && cache) cache->attachInstance(font, ui.get(), float(ui->pointSize), swappedStyle(f.styleFlags));
  if (!lastFormat_) lastFormat_ = new ECharFormat();
  *lastFormat_ = f;
  lastFont_ = font;
  return font;
}

void DeviceTextRenderer::useVersion(uint32_t version) {
  if (version == platformVersion_) return;
  platformVersion_ = version;
  delete lastFormat_;
  lastFormat_ = nullptr;
  lastFont_ = nullptr;
}

TextMetrics DeviceTextRenderer::metrics(const ECharFormat& f, uint32_t version) {
  // The platform loads its font list on the first metrics asked for in the
  // process, not in the middle of some later lookup.
  static std::once_flag familiesListed;
  std::call_once(familiesListed, [] { fonts::listDeviceFontFamilies(nullptr); });
  Hold hold(*this);
  useVersion(version);
  TextMetrics m;
  const int32_t px = pixelSize(f);
  m.nominalSize = px;
  // A platform font's line metrics are the platform font's own at the
  // run's pixel size, truncated to whole pixels as the platform reports
  // them; the device face measures and draws the glyphs.
  if (auto* platform = dynamic_cast<PlatformFont*>(f.font)) {
    PlatformFontField field;
    field.version = platformVersion_;
    const UIFontRef& ui = platform->uiFontFor(DeviceFontCache::current(), field, platformVersion_);
    if (ui) {
      standin::uikit::UIFont at = *ui;
      at.pointSize = px;
      if (!(uiMetricsValid_ && at.name == uiMetricsFont_.name && at.pointSize == uiMetricsFont_.pointSize &&
            at.bold == uiMetricsFont_.bold && at.italic == uiMetricsFont_.italic)) {
        uiMetricsFont_ = at;
        uiMetrics_ = at.verticalMetrics();
        uiMetricsValid_ = true;
      }
      m.ascent = int32_t(std::clamp<double>(uiMetrics_.ascender, 0, INT32_MAX));
      m.descent = int32_t(std::clamp<double>(std::fabs(uiMetrics_.descender), 0, INT32_MAX));
      return m;
    }
  }
  fonts::SfntFont* font = findFont(f);
  const uint32_t upem = fonts::unitsPerEm(font);
  if (!font || !upem) {
    m.ascent = px;
    m.descent = (px + 3) / 4;
    return m;
  }
  m.ascent = int32_t(std::lround(double(font->ascender) * px / upem));
  m.descent = int32_t(std::lround(double(-font->descender) * px / upem));
  return m;
}

template <class Each>
void DeviceTextRenderer::shape(const ECharFormat& f, const char16_t* text, int32_t n, int32_t* advances64, Each each) {
  fonts::SfntFont* font = findFont(f);
  if (n <= 0 || !font) return;
  EngineErrorCode error = 0;
  LayoutBuffer* buffer = createLayoutBuffer(allocator_, &error, 0);
  if (!buffer) return;
  appendText(buffer, reinterpret_cast<const uint16_t*>(text), 0, n, decodeUtf16, 0);
  analyseParagraph(buffer, 0, buffer->count);
  const bool kerning = (f.styleFlags & kCharKerning) != 0;
  for (int32_t i = 0; i < buffer->count; ++i) {
    buffer->entries[i].font = font;
    buffer->entries[i].fontSize = pixelSize(f) * 64;  // layout units of 1/64 pixel
    // Characters the face lacks come from the fonts the fallback lists
    // give for the user's language.
    buffer->entries[i].content = const_cast<LocaleEntry*>(fallbackLocale_);
    buffer->clusters[i].word1 = (buffer->clusters[i].word1 & ~(kJoinLigatureMask | kJoinKerningMask)) | 3u |
                                (kerning ? (1u << kJoinKerningShift) : 0u);
  }
  const int32_t end =
      shapeRange(buffer, 0, buffer->count, fallback_ ? &fallback_->source : nullptr, 0);
  if (buffer->error == 0) {
    int64_t pen = 0;
    for (int32_t i = 0; i < end; ++i) {
      const LayoutEntry& e = buffer->entries[i];
      const int32_t at = int32_t(buffer->clusters[i].word0 & kClusterTextIndexMask);
      // A space ends on a whole pixel of the run, so words after it start
      // there when measured and drawn alike.
      const int64_t advance =
          at >= 0 && at < n && isDeviceSpace(text[at]) ? wholePixelSpaceAdvance64(pen, e.xAdvance) : e.xAdvance;
      if (advances64 && at >= 0 && at < n)
        advances64[at] = int32_t(std::clamp<int64_t>(advances64[at] + advance, INT32_MIN, INT32_MAX));
      if (e.isText()) each(static_cast<fonts::SfntFont*>(e.font), uint32_t(e.code), pen);
      pen += advance;
    }
  }
  destroyLayoutBuffer(buffer);
}

std::u16string DeviceTextRenderer::runKey(const ECharFormat& f, fonts::SfntFont* font, const char16_t* text,
                                          int32_t n, char16_t kind) {
  std::u16string key(7, u'\0');
  const uint64_t fontBits = uint64_t(reinterpret_cast<uintptr_t>(font));
  for (int k = 0; k < 4; ++k) key[size_t(k)] = char16_t(fontBits >> (16 * k));
  const int32_t px = pixelSize(f);
  key[4] = char16_t(px);
  key[5] = char16_t(px >> 16);
  key[6] = char16_t(kind | ((f.styleFlags & kCharKerning) ? 0x100 : 0));
  key.append(text, size_t(n));
  return key;
}

bool DeviceTextRenderer::keepRun(size_t cost) {
  if (cost > kMaxShapedGlyphs) return false;
  if (shapedGlyphs_ + cost > kMaxShapedGlyphs) clearShapedRuns();
  shapedGlyphs_ += cost;
  return true;
}

void DeviceTextRenderer::measure(const ECharFormat& f, uint32_t version, const char16_t* text, int32_t n,
                                 int32_t* advances64) {
  for (int32_t i = 0; i < n; ++i) advances64[i] = 0;
  if (n <= 0) return;
  Hold hold(*this);
  useVersion(version);
  fonts::SfntFont* font = findFont(f);
  if (!font) return;
  std::u16string legacy;
  text = legacyDeviceText(f, version, text, n, legacy);
  // Layout measures the same lines again and again (every caret position,
  // every repaint): the advances are kept as drawn runs are.
  std::u16string key = runKey(f, font, text, n, u'm');
  if (auto found = measured_.find(key); found != measured_.end()) {
    std::copy(found->second.begin(), found->second.end(), advances64);
    return;
  }
  shape(f, text, n, advances64, [](fonts::SfntFont*, uint32_t, int64_t) {});
  if (keepRun(size_t(n) + key.size())) measured_.emplace(std::move(key), std::vector<int32_t>(advances64, advances64 + n));
}

void DeviceTextRenderer::drawRun(const ECharFormat& f, uint32_t version, const char16_t* text, int32_t n, int64_t x,
                                 int64_t baseline, uint32_t argb, CoverageCanvas& canvas) {
  if (!(argb >> 24)) return;
  Hold hold(*this);
  useVersion(version);
  const int32_t px = pixelSize(f);
  fonts::SfntFont* runFont = findFont(f);
  if (n <= 0 || !runFont) return;
  std::u16string legacy;
  text = legacyDeviceText(f, version, text, n, legacy);
  std::u16string key = runKey(f, runFont, text, n, u'd');
  std::vector<ShapedGlyph> uncached;
  const std::vector<ShapedGlyph>* run;
  if (auto found = shaped_.find(key); found != shaped_.end()) {
    run = &found->second;
  } else {
    shape(f, text, n, nullptr,
          [&](fonts::SfntFont* font, uint32_t glyph, int64_t pen64) { uncached.push_back({font, glyph, pen64}); });
    // Counted in glyphs and key units; a run above the whole budget is
    // drawn without being kept.
    run = &uncached;
    if (keepRun(uncached.size() + key.size()))
      run = &shaped_.emplace(std::move(key), std::move(uncached)).first->second;
  }
  GlyphImage scratch;
  fonts::GlyphTransform t;
  t.a = t.d = fonts::Fixed(px) << 16;
  for (const ShapedGlyph& g : *run) {
    if (!g.font) continue;
    const GlyphImage* image = glyphImage(g.font, g.glyph, px, t, scratch);
    if (!image) continue;
    const int64_t pen64 = g.pen64;
    const CoverageMask mask{image->bits.data(), image->width, image->height, image->width};
    const int64_t ox = x + ((pen64 + 32) >> 6) + image->left;
    const int64_t oy = baseline - (int64_t(image->top) + image->height);
    compositeCoverageMask(canvas, mask, ox, oy, argb);
  }
}

const GlyphImage* DeviceTextRenderer::glyphImage(fonts::SfntFont* font, uint32_t glyph, int32_t key,
                                                  const fonts::GlyphTransform& t, GlyphImage& scratch) {
  const GlyphImage* image = glyphs_.find(font, glyph, key);
  if (!image) {
    fonts::GlyphScaler* scaler = scalerFor(font);
    if (!scaler) return nullptr;
    fonts::GlyphBitmap bitmap;
    EngineErrorCode error = 0;
    fonts::scalerGetBitmap(scaler, &error, glyph, t, &bitmap);
    GlyphImage made;
    if (!error && bitmap.buffer && bitmap.width && bitmap.height) {
      made.width = int32_t(bitmap.width);
      made.height = int32_t(bitmap.height);
      made.left = bitmap.left;
      made.top = bitmap.top;
      // The scaler's rows run upward; canvases run downward.
      made.bits.resize(size_t(bitmap.width) * bitmap.height);
      for (uint32_t r = 0; r < bitmap.height; ++r)
        std::memcpy(made.bits.data() + size_t(bitmap.height - 1 - r) * bitmap.width,
                    bitmap.buffer + size_t(r) * bitmap.rowBytes, bitmap.width);
    }
    if (bitmap.buffer) allocator_->release(bitmap.buffer);
    image = glyphs_.put(font, glyph, key, std::move(made));
    if (!image) {
      scratch = std::move(made);
      image = &scratch;
    }
  }
  return image->bits.empty() ? nullptr : image;
}

void DeviceTextRenderer::drawGlyphRun(fonts::SfntFont* font, int32_t size, uint32_t argb, int32_t rotation,
                                      const GlyphRunEntry* entries, int32_t count, double originX, double originY,
                                      CoverageCanvas& canvas) {
  // Only device fonts (read through the platform's font tables) are drawn
  // here; the line draws every other font's glyphs itself.
  if (!font || !font->source || font->source->kind != 1 || size <= 0 || count <= 0 || !(argb >> 24)) return;
  if (!std::isfinite(originX) || !std::isfinite(originY)) return;
  // Sizes in 1/64 pixel (the scale's 16.16 holds at most 32767 pixels).
  const int32_t size64 = std::min(size >> 5, int32_t(32767 * 64));
  if (size64 <= 0) return;
  const int32_t turn = rotation & 3;
  const fonts::Fixed s = fonts::Fixed(size64) << 10;
  fonts::GlyphTransform t;
  // (x, y) -> (a x + c y, b x + d y): the turns of the line's outlines.
  switch (turn) {
    case 1: t.b = s, t.c = -s; break;
    case 2: t.a = t.d = -s; break;
    case 3: t.b = -s, t.c = s; break;
    default: t.a = t.d = s; break;
  }
  // Keys apart from a field's pixel sizes: the size in 1/64 pixel, the turn.
  const int32_t key = int32_t(0x40000000u | (uint32_t(turn) << 28) | uint32_t(size64));
  GlyphImage scratch;
  for (int32_t i = 0; i < count; ++i) {
    const GlyphImage* image = glyphImage(font, entries[i].glyph, key, t, scratch);
    if (!image) continue;
    const double gx = originX + double(entries[i].x) / 2048, gy = originY - double(entries[i].y) / 2048;
    if (!(std::fabs(gx) < 1e12) || !(std::fabs(gy) < 1e12)) continue;
    const CoverageMask mask{image->bits.data(), image->width, image->height, image->width};
    const int64_t ox = std::llround(gx) + image->left;
    const int64_t oy = std::llround(gy) - (int64_t(image->top) + image->height);
    compositeCoverageMask(canvas, mask, ox, oy, argb);
  }
}

}  // namespace tq::text
