#include "text/fields/device_text_renderer.h"

#include <cmath>
#include <cstring>
#include <string>

#include "text/fonts/sfnt/sfnt_font.h"
#include "text/layout/analysis.h"
#include "text/layout/layout_buffer.h"
#include "text/layout/shaping.h"
#include "text/unicode/unicode.h"

namespace tq::text {

DeviceTextRenderer::DeviceTextRenderer(fonts::EngineAllocator* allocator, fonts::DeviceFontCatalog* catalog,
                                       fonts::FontFallbackTable* fallback)
    : allocator_(allocator), catalog_(catalog), fallback_(fallback) {}

DeviceTextRenderer::~DeviceTextRenderer() { delete lastFormat_; }

int32_t DeviceTextRenderer::pixelSize(const ECharFormat& f) {
  const int32_t points = f.points();
  return points > 0 ? points : 12;
}

fonts::SfntFont* DeviceTextRenderer::fontFor(const ECharFormat& f) {
  if (lastFormat_ && lastFormat_->sameStyle(f)) return lastFont_;
  const char* name = f.font ? f.font->activeName() : "";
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
    // systems) is drawn in the default sans face rather than measured as
    // nothing.
    const char* sans = fonts::mapGenericFontName("_sans");
    units.clear();
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(sans); *p; ++p) units += char16_t(*p);
    request.name = reinterpret_cast<const uint16_t*>(units.data());
    request.length = int32_t(units.size());
    error = 0;
    font = fonts::findDeviceFont(&error, catalog_, &request);
  }
  if (!lastFormat_) lastFormat_ = new ECharFormat();
  *lastFormat_ = f;
  lastFont_ = font;
  return font;
}

TextMetrics DeviceTextRenderer::metrics(const ECharFormat& f, uint32_t) {
  TextMetrics m;
  const int32_t px = pixelSize(f);
  m.nominalSize = px;
  fonts::SfntFont* font = fontFor(f);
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

void DeviceTextRenderer::measure(const ECharFormat& f, uint32_t, const char16_t* text, int32_t n,
                                 int32_t* advances64) {
  for (int32_t i = 0; i < n; ++i) advances64[i] = 0;
  fonts::SfntFont* font = fontFor(f);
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
    buffer->clusters[i].word1 = (buffer->clusters[i].word1 & ~(kJoinLigatureMask | kJoinKerningMask)) | 3u |
                                (kerning ? (1u << kJoinKerningShift) : 0u);
  }
  const int32_t end =
      shapeRange(buffer, 0, buffer->count, fallback_ ? &fallback_->source : nullptr, 0);
  if (buffer->error == 0) {
    for (int32_t i = 0; i < end; ++i) {
      const int32_t at = int32_t(buffer->clusters[i].word0 & kClusterTextIndexMask);
      if (at >= 0 && at < n) advances64[at] += buffer->entries[i].xAdvance;
    }
  }
  destroyLayoutBuffer(buffer);
}

}  // namespace tq::text
