// Font tags from fuzzer bytes through the timeline, then every font the
// movie defined through the text layer's embedded-font reading: open,
// every code looked up, runs measured at the extreme sizes and each glyph's
// outline decoded (fonts with OpenType data: their glyph ids and outlines
// through the font engine, drawn advanced). A malformed font may only
// abort the player or be
// refused (kDamaged); every glyph shape handed out lies inside the font's
// data, and every outline point stays within the clamp. Static texts (11,
// 33) are drawn and read through those fonts the same way.
//
// Input: records of [code selector byte, length byte, body bytes]; the
// selector (modulo 10) picks one of 10, 13, 48, 62, 73, 75, 91, 37 (an
// edit text), 11 and 33 (static text), the body is the tag's after an id
// of 1 or 2 (selector bit 4) — fonts and texts share the ids 1 to 4.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie_writer.h"
#include "player/movie/timeline/font_tags.h"
#include "player/movie/timeline/loaded_movie.h"
#include "render/raster/coverage_mask.h"
#include "text/antialias/advanced_glyphs.h"
#include "text/antialias/opentype_glyphs.h"
#include "text/fields/char_format.h"
#include "text/fields/embedded_font.h"
#include "text/fields/embedded_text_renderer.h"
#include "text/fields/static_text.h"

namespace {

class FontHost final : public tq::TimelineHost {
 public:
  explicit FontHost(tq::Collector* c) : c_(c) {}
  tq::Collector* timelineCollector() override { return c_; }
  tq::ObjectArray<tq::TimelineThread>& timelines() override { return timelines_; }
  void abortPlayer() override { aborted = true; }
  bool isAborting() const override { return aborted; }
  void setStageBackground(uint32_t, int) override {}
  void setScriptLimits(int32_t, int32_t) override {}
  bool aborted = false;

 private:
  tq::Collector* c_;
  tq::ObjectArray<tq::TimelineThread> timelines_;
};

tq::Collector* fontCollector() {
  using namespace tq;
  static Collector* collector = [] {
    if (!processHeap()) {
      HeapConfig config;
      config.initialSize = 64;
      config.heapLimit = 16384;
      heapInit(config);
    }
    return new Collector(CollectorConfig());
  }();
  static CollectorEnterScope scope(collector);
  return collector;
}

struct CheckingSink final : tq::text::OutlineSink {
  void beginFill(uint32_t) override {}
  void moveTo(int32_t x, int32_t y) override { point(x, y); }
  void lineTo(int32_t x, int32_t y) override { point(x, y); }
  void curveTo(int32_t cx, int32_t cy, int32_t x, int32_t y) override {
    point(cx, cy);
    point(x, y);
  }
  void endFill() override {}
  static void point(int32_t x, int32_t y) {
    tq::fuzz::check(x >= -0x3FFFFFFF && x <= 0x3FFFFFFF && y >= -0x3FFFFFFF && y <= 0x3FFFFFFF);
  }
};

constexpr uint16_t kCodes[] = {10, 13, 48, 62, 73, 75, 91, 37, 11, 33};

struct OneFont final : tq::text::EmbeddedFontSource {
  const tq::CharacterDef* font = nullptr;
  const tq::CharacterDef* fontNamed(const char*, uint32_t) override { return font; }
  void fontDamaged() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  using namespace tq;
  if (size < 1) return 0;
  moviewriter::MovieWriter w{uint8_t(input[0] % 20)};
  w.frameHeader(0, 2000, 0, 2000).fileAttributes(0);
  for (size_t at = 1; at + 2 <= size && at < 1 + 64 * 258;) {
    const uint8_t selector = input[at];
    const size_t n = std::min<size_t>(input[at + 1], size - at - 2);
    moviewriter::TagBody body;
    const uint16_t code = kCodes[selector % 10];
    body.u16(uint16_t(1 + ((selector >> 4) & 1) + (code == 11 || code == 33 ? 2 : 0)));
    body.bytes(input + at + 2, n);
    w.tag(code, body);
    at += 2 + n;
  }
  w.showFrame().end();
  const std::vector<uint8_t> file = w.file(moviewriter::BodyForm::kPlain);
  Collector* c = fontCollector();
  FontHost host(c);
  LoadedMovie* movie = new (c) LoadedMovie(&host);
  movie->receiveWhole(file.data(), file.size());
  movie->advance(1);
  CheckingSink sink;
  for (uint16_t id = 1; id <= 2; ++id) {
    const CharacterDef* def = movie->findCharacterById(id);
    if (!def || def->kind != kCharFont) continue;
    findFont(*movie, def->fontName, def->fontFlags & 3, def->fontVersion4, true);
    if (def->tagCode == 91) {
      // Glyph ids and outlines through the font engine, the printable
      // ones drawn from their distance fields.
      text::OpenTypeGlyphSource engine(*def);
      for (uint32_t code = 0; code < 0x300; ++code) {
        const int32_t g = text::fontGlyphIndexForCode(*def, 0, code, &engine);
        fuzz::check(g == -1 || g > 0);
        text::OutlineRecorder rec;
        if (g <= 0 || code >= 0x80 || !engine.outline(uint32_t(g), code & 1, &rec)) continue;
        text::AdvancedGlyphImage image;
        text::renderAdvancedGlyph(rec.outline(1024, uint32_t(g)), code & 2 ? 64.0f : 12.0f, 3.25, 20.5, input[0] % 3,
                                  {0.5f, -0.5f}, true, &image);
      }
      continue;
    }
    text::EmbeddedFont f;
    if (text::openEmbeddedFont(def, &f) != text::FontOpen::kOk) continue;
    std::vector<char16_t> all;
    for (uint32_t code = 0; code < 0x10000; code += (code < 0x300 ? 1 : 251)) {
      const uint16_t g = text::glyphIndexOf(f, uint16_t(code));
      fuzz::check(g == 0xffff || g < f.glyphCount);
      if (all.size() < 512) all.push_back(char16_t(code));
    }
    for (int32_t sizeTwips : {0, 1, 240, 65535, -65535}) {
      text::EmbeddedRunStyle style{12, sizeTwips, true, 20};
      std::vector<int64_t> steps(all.size());
      int64_t trailing;
      text::measureEmbeddedRun(f, all.data(), int32_t(all.size()), u'A', style, steps.data(), &trailing);
    }
    const uint32_t codes = fontCodeTableOffset(*def);
    for (char16_t code : all) {
      const int32_t index = fontGlyphIndexForCode(*def, codes, code);
      fuzz::check(index < int32_t(f.glyphCount));
    }
    // Advanced images of the first glyphs at a small and a large size;
    // every composite stays inside the canvas (its clip).
    OneFont source;
    source.font = def;
    text::EmbeddedTextRenderer renderer(&source, 1 << 16);
    text::AdvancedTextSettings settings;
    settings.gridFit = input[0] % 3;
    settings.thickness = float(int(input[0]) - 128) * 2;
    settings.sharpness = float(int(input[0]) - 128) * 4;
    renderer.setAdvanced(&settings, (input[0] & 1) != 0);
    text::ECharFormat format;
    format.init("F", -240, 0, 0xFF000000u, 10);
    std::vector<uint32_t> pixels(64 * 32);
    for (int32_t twips : {240, 4000}) {
      format.init("F", -twips, 0, input[0] & 2 ? 0xFFFFFFFFu : 0xFF000000u, 10);
      CoverageCanvas canvas{pixels.data(), 64, 32, 64};
      canvas.clipToAll();
      // Codes 32 to 127 (where the printable glyphs of most fonts are).
      const size_t from = std::min<size_t>(all.size(), 32);
      renderer.drawRunImages(format, 10, all.data() + from, int32_t(std::min<size_t>(all.size() - from, 96)), 0, twips,
                             0xFF000000u, -100000, 100000, text::ImageView{1.0 / 20, 0.25, 0.5}, canvas);
    }
    for (uint16_t g = 0; g < f.glyphCount; ++g) {
      const uint8_t* shape;
      int32_t length;
      if (!text::glyphShape(f, g, &shape, &length)) continue;
      fuzz::check(shape >= def->data && length >= 0 && shape + length <= def->data + def->dataLength);
      text::drawGlyphOutline(shape, length, 65535.0 / f.emSquare, 0, 0, sink);
    }
  }
  const text::StaticTextFonts fonts = [&](uint16_t id) -> const CharacterDef* {
    const CharacterDef* d = movie->findCharacterById(id);
    return d && d->kind == kCharFont ? d : nullptr;
  };
  for (uint16_t id = 3; id <= 4; ++id) {
    const CharacterDef* def = movie->findCharacterById(id);
    if (!def || def->kind != kCharStaticText) continue;
    for (bool version8 : {false, true}) text::drawStaticText(def->body, def->bodyLength, def->tagCode, version8, fonts, sink);
    std::u16string chars;
    text::staticTextCharacters(def->body, def->bodyLength, def->tagCode, fonts, &chars);
    // The snapshot's glyphs: one a character, in order, boxes finite;
    // their selection highlight drawn over every other character.
    int32_t seen = 0;
    text::staticTextGlyphs(def->body, def->bodyLength, def->tagCode, true, fonts, [&](const text::StaticGlyph& g) {
      fuzz::check(g.charIndex == seen++ && g.font && g.font->kind == kCharFont);
      fuzz::check(std::isfinite(g.a) && std::isfinite(g.d) && std::isfinite(g.tx) && std::isfinite(g.ty));
      return true;
    });
    fuzz::check(size_t(seen) == chars.size());
    std::vector<uint8_t> selected(chars.size());
    for (size_t i = 0; i < selected.size(); i += 2) selected[i] = 1;
    text::drawStaticTextSelection(def->body, def->bodyLength, def->tagCode, true, fonts, selected, 0xFFFFFF00u, sink);
  }
  movie->destroy();
  gcDelete(movie);
  return 0;
}
