/*
 * Opens a tag-91 font definition through the font engine, turns character codes into glyph ids and
 * replays glyph outlines into a recorder. The constructor builds allocator, source and font in
 * that order, and the later calls test font_ first, so a definition that did not open answers -1
 * or false. The scaler is made by the first outline request and kept for the next ones. The free
 * function at the end picks between a shape font's code table and the engine.
 */
#include "text/antialias/opentype_glyphs.h"

#include "player/movie/timeline/font_tags.h"
#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/glyphs/glyph_scaler.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/sfnt/sfnt_source.h"

namespace tq::text {

namespace {

// The em the outlines are taken at: 1024 pixels, so the engine's 16.16
// pixels are the outline's units.
constexpr int32_t kOutlineEm = 1024;
constexpr double kFixedOne = 65536.0;

}  // namespace

OpenTypeGlyphSource::OpenTypeGlyphSource(const CharacterDef& font) {
  if (font.kind != kCharFont || font.tagCode != 91 || !(font.fontFlags & 0x04) || !font.data || font.dataLength <= 0)
    return;
  allocator_ = new fonts::FixedEngineAllocator();
  fonts::EngineErrorCode error = 0;
  source_ = fonts::createMemorySource(allocator_, &error, font.data, uint64_t(font.dataLength), 0, nullptr);
  // An early return leaves what was made so far in the members, and the destructor releases it.
  if (!source_ || error) return;
  fonts::SfntFont* f = fonts::characterFontInstance(allocator_, &error, source_);
  if (!f || error) {
    fonts::destroySfntFont(f);
    return;
  }
  // Set last, so a non-null font_ means that both the source and the font opened without an error.
  font_ = f;
}

OpenTypeGlyphSource::~OpenTypeGlyphSource() {
  // Users go before what they use: the scaler was made over the font, the font over the source,
  // and all of them with the allocator.
  fonts::scalerDestroy(scaler_);
  fonts::destroySfntFont(font_);
  if (source_) source_->destroy();
  delete allocator_;
}

int32_t OpenTypeGlyphSource::glyphForCode(uint32_t code) {
  if (!font_) return -1;
  fonts::EngineErrorCode error = 0;
  const uint32_t glyph = fonts::glyphForChar(&error, font_, code);
  // Ids above 0x7fffffff would turn negative in the signed result and could be taken for -1.
  if (error || glyph == 0 || glyph == 0xffff || glyph > 0x7fffffff) return -1;
  return int32_t(glyph);
}

bool OpenTypeGlyphSource::outline(uint32_t glyph, bool slant, OutlineRecorder* out) {
  if (!font_ || noScaler_) return false;
  fonts::EngineErrorCode error = 0;
  if (!scaler_) {
    // Unhinted grey outlines: the distance field wants the designed shape.
    scaler_ = fonts::scalerCreate(allocator_, &error, font_, allocator_, fonts::kRenderGrey, 0);
    if (scaler_) fonts::scalerSetCurveMode(scaler_, &error, fonts::kCurvesQuadratic);
    if (!scaler_ || error) {
      fonts::scalerDestroy(scaler_);
      scaler_ = nullptr;
      // Remembered, so later calls return at once instead of trying to make a scaler again.
      noScaler_ = true;  // its glyphs have no outlines
      return false;
    }
  }
  fonts::GlyphTransform t;
  // 1024 << 16 is 67,108,864, the 16.16 form of 1024.
  t.a = t.d = kOutlineEm << 16;
  fonts::GlyphOutline o;
  fonts::characterGlyphOutline(scaler_, &error, glyph, t, &o);
  bool any = false;
  // Each return after the outline request goes through here, so the outline's buffer is given back
  // on failure too.
  auto finish = [&](bool ok) {
    allocator_->release(o.buffer);
    return ok;
  };
  if (!error) {
    uint32_t position = 0;
    fonts::OutlineSegment s{};
    // The shear uses y before it is negated, so points above the baseline move right: (100, 500)
    // becomes x = 100 + 0.2 * 500 = 200.
    auto x = [slant](fonts::FixedPoint p) {
      return float((double(p.x) + (slant ? 0.2 * double(p.y) : 0.0)) / kFixedOne);
    };
    auto y = [](fonts::FixedPoint p) { return float(-double(p.y) / kFixedOne); };
    while (int32_t type = fonts::nextOutlineSegment(&o, &position, &s)) {
      switch (type) {
        case fonts::kSegMove: out->moveTo(x(s.p1), y(s.p1)); break;
        case fonts::kSegLine: out->lineTo(x(s.p1), y(s.p1)); break;
        case fonts::kSegQuad: out->curveTo(x(s.p1), y(s.p1), x(s.p2), y(s.p2)); break;
        default: return finish(false);  // quadratics were asked for
      }
      any = true;
    }
  }
  // A glyph that yields no segments reports false, just as a failed one does.
  return finish(any && !error && !out->empty());
}

int32_t fontGlyphIndexForCode(const CharacterDef& font, uint32_t codeTableOffset, uint32_t code,
                              OpenTypeGlyphSource* opened) {
  if (font.kind != kCharFont) return -1;
  if (font.tagCode != 91) return tq::fontGlyphIndexForCode(font, codeTableOffset, code);
  // The caller must pass the source opened from this same font; nothing here compares the two.
  if (opened) return opened->glyphForCode(code);
  OpenTypeGlyphSource source(font);
  return source.glyphForCode(code);
}

}  // namespace tq::text
