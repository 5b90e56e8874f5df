// Fonts of the text engine (engine_fonts.h).
#include "text/engine/engine_fonts.h"

#include <cstring>
#include <vector>

#include "text/engine/line_dump.h"
#include "player/movie/timeline/font_tags.h"
#include "player/movie/timeline/loaded_movie.h"
#include "text/fields/field_core.h"
#include "text/fields/text_engine_state.h"
#include "text/fonts/device/device_fonts.h"
#include "text/fonts/sfnt/sfnt_source.h"

namespace tq::text::engine {

namespace {

// Turns a font description and its comma-separated name list into an open font, and reads that
// font's measures scaled to a size. Names are tried in order, either as embedded fonts of a movie
// or as device fonts, and the search ends at the placeholder kept in the shared engine state. The
// result carries an ownership flag, so only fonts opened from a movie's data are closed by their
// holder. A name that fails to give a font is passed over without a report, while the metrics
// reader reports its errors to the caller.
constexpr int32_t kModuleEngineFonts = 0x42;

// The text engine's context in the font engine state: the placeholder font
// over the built-in last-resort face, made once with the state's allocator
// and released with the state.
struct EngineContext {
  fonts::SfntSource* source = nullptr;
  fonts::SfntFont* font = nullptr;
  // An error here is not passed on: a failed step leaves font null, and engineFontServices() then
  // gives out a null placeholder.
  explicit EngineContext(fonts::EngineAllocator* allocator) {
    fonts::EngineErrorCode error = 0;
    source = fonts::createNotDefSource(allocator, &error);
    if (source) font = fonts::createSfntFont(allocator, &error, source, 0);
  }
  // The font goes before its source, since it was created over that source.
  ~EngineContext() {
    if (font) fonts::destroySfntFont(font);
    if (source) source->destroy();
  }
};

// UTF-8 to UTF-16 for a device font request (invalid bytes become U+FFFD).
std::u16string utf16Of(const char* s) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    uint32_t c = *p++;
    // The number of continuation bytes the lead byte announces, which also picks the mask for its
    // own bits: E2 82 AC has extra 2, keeps 0x02 of the lead and ends as 0x20AC.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // A continuation byte cannot start a character, so it becomes U+FFFD by itself and decoding
    // resumes at the next byte.
    if (c >= 0x80 && c < 0xC0) c = 0xFFFD, extra = 0;
    else if (extra) c &= 0x3F >> extra;
    // The terminating zero is no continuation byte, so a sequence cut off by the end of the string
    // stops here without reading past it.
    for (; extra && (*p & 0xC0) == 0x80; --extra) c = c << 6 | (*p++ & 0x3F);
    // The byte that broke the sequence was not consumed and is read as the start of the next
    // character.
    if (extra) c = 0xFFFD;
    // U+1F600 leaves 0xF600 after the subtraction, which gives the pair D83D DE00.
    if (c >= 0x10000 && c <= 0x10FFFF) {
      out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(c > 0x10FFFF ? u'\xFFFD' : char16_t(c));
    }
  }
  return out;
}

}  // namespace

EngineFontServices engineFontServices() {
  TextEngineState& state = TextEngineState::shared();
  int32_t error = 0;
  // The state holds the context as an untyped pointer, so the deleter handed over with it must
  // cast back to the same type.
  auto* context = static_cast<EngineContext*>(state.layoutContext(
      [&state](int32_t*) -> void* { return new EngineContext(state.allocator()); },
      [](void* made) { delete static_cast<EngineContext*>(made); }, &error));
  return {state.allocator(), state.catalog(), context ? context->font : nullptr};
}

fonts::EngineAllocator* ownedObjectAllocator() {
  // Stateless over the system allocator: nothing per player is kept here.
  static fonts::FixedEngineAllocator system(nullptr);
  return &system;
}

ResolvedFont& ResolvedFont::operator=(ResolvedFont&& o) noexcept {
  if (this != &o) {
    reset();
    font_ = o.font_, owned_ = o.owned_;
    o.font_ = nullptr;
  }
  return *this;
}

void ResolvedFont::reset() {
  if (font_ && owned_) {
    // Read before the font is destroyed, because the pointer to the source lives in the font.
    fonts::SfntSource* source = font_->source;
    fonts::destroySfntFont(font_);
    if (source) source->destroy();
  }
  font_ = nullptr;
}

ResolvedFont openEmbeddedFont(const CharacterDef* d) {
  if (!d || d->tagCode != 91 || !(d->fontFlags & 0x04) || !d->data || d->dataLength <= 0) return {};
  // A block may keep the font until its collector sweeps it.
  fonts::EngineAllocator* allocator = ownedObjectAllocator();
  fonts::EngineErrorCode error = 0;
  uint32_t count = 0;
  fonts::SfntSource* source =
      fonts::createMemorySource(allocator, &error, d->data, uint64_t(d->dataLength), 0, &count);
  if (!source) return {};
  fonts::SfntFont* font = error == 0 ? fonts::createSfntFont(allocator, &error, source, 0) : nullptr;
  // A font that came back with an error set is closed as well, again before its source.
  if (!font || error != 0) {
    if (font) fonts::destroySfntFont(font);
    source->destroy();
    return {};
  }
  // Its definition's name and style, for the line dump.
  nameEmbeddedFont(font, d->fontName, (d->fontFlags & 0x01) != 0, (d->fontFlags & 0x02) != 0);
  return ResolvedFont(font, true);
}

std::vector<std::string> fontNameList(const std::string& names) {
  std::vector<std::string> out;
  size_t p = 0;
  // With <=, an empty string or the end after a final comma enters once and stops at the
  // empty-name test; after the last name p is size + 1.
  while (p <= names.size()) {
    size_t comma = names.find(',', p);
    if (comma == std::string::npos) comma = names.size();
    size_t b = p, e = comma;
    while (b < e && names[b] == ' ') ++b;
    while (e > b && names[e - 1] == ' ') --e;
    if (b == e) break;
    out.push_back(names.substr(b, e - b));
    p = comma + 1;
  }
  return out;
}

ResolvedFont resolveFontDescription(const FontDescriptionCore& fd, const std::string& names, LoadedMovie* movie) {
  const EngineFontServices services = engineFontServices();
  const uint8_t style = fd.styleBits();
  for (const std::string& name : fontNameList(names)) {
    if (fd.fontLookup == 1) {
      if (!movie) continue;
      if (ResolvedFont f = openEmbeddedFont(findFont(*movie, name, style, true, true)); f.get()) return f;
    } else if (services.catalog) {
      // Must outlive the lookup, as the request only points into it.
      const std::u16string units = utf16Of(fonts::mapGenericFontNameForEngine(name.c_str()));
      fonts::DeviceFontRequest request{reinterpret_cast<const uint16_t*>(units.data()), int32_t(units.size()),
                                       fd.bold, fd.italic};
      // Fresh for each name, so one failed lookup does not mark the next.
      fonts::EngineErrorCode error = 0;
      if (fonts::SfntFont* f = fonts::findDeviceFont(&error, services.catalog, &request)) return ResolvedFont(f, false);
    }
  }
  return ResolvedFont(services.placeholder, false);
}

bool fontMetrics(fonts::SfntFont* font, double s, FontMetricsValues* out, fonts::EngineErrorCode* error) {
  if (!font || font->unitsPerEm == 0) {
    fonts::setFirstError(error, fonts::makeError(1, kModuleEngineFonts, 7));
    return false;
  }
  const double u = font->unitsPerEm;
  const double e = fonts::baseline(error, font, fonts::kBaselineIdeoBottom, 1);
  const double g = fonts::baseline(error, font, fonts::kBaselineIdeoTop, 1);
  const double f = fonts::baseline(error, font, fonts::kBaselineIdeoBottom, 0);
  const double h = fonts::baseline(error, font, fonts::kBaselineIdeoTop, 0);
  // One test covers the four reads above. Nothing is written to out before it, so on failure the
  // caller's values stay as they were.
  if (fonts::failed(error)) return false;
  out->emBoxX = s * e / u;
  // Font y runs upward and the results run downward, hence the minus: with s 20, u 1000 and h 880
  // the box starts at -17.6.
  out->emBoxY = s * -h / u;
  out->emBoxWidth = s * (g - e) / u;
  out->emBoxHeight = s * (h - f) / u;
  out->strikethroughOffset = s * -double(font->strikeoutPosition) / u;
  out->strikethroughThickness = s * double(font->strikeoutSize) / u;
  out->underlineOffset = s * -double(font->underlinePosition) / u;
  out->underlineThickness = s * double(font->underlineThickness) / u;
  // subscript[]/superscript[]: x size, y size, x offset, y offset.
  out->subscriptOffset = double(font->subscript[3]) / u;
  out->subscriptScale = double(font->subscript[1]) / u;
  out->superscriptOffset = -double(font->superscript[3]) / u;
  out->superscriptScale = double(font->superscript[1]) / u;
  out->lineGap = s * double(font->lineGap) / u;
  return true;
}

}  // namespace tq::text::engine
