#include "render/gles/glyph_run_draw.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "render/gles/glyph_atlas.h"
#include "render/raster/glyph_run.h"

namespace tq::gles {

namespace {

// The atlas form of each raster image a run holds, made on first draw.
// The run keeps its raster images until it hands them back, and this goes
// with them, so a key never outlives the image it names.
class AtlasImages final : public GlyphRunCompanion {
 public:
  explicit AtlasImages(bool perChannel) : perChannel_(perChannel) {}
  ~AtlasImages() override {
    for (auto& [raster, image] : images_)
      if (image) image->release();
  }
  // Null when the image has nothing to draw.
  GlyphImage* of(const ::tq::GlyphImage& raster) {
    auto [it, fresh] = images_.try_emplace(&raster, nullptr);
    if (fresh) it->second = convert(raster);
    return it->second;
  }

 private:
  GlyphImage* convert(const ::tq::GlyphImage& r) {
    const int32_t w = r.width, h = r.height;
    if (w <= 0 || h <= 0 || !r.bits) return nullptr;
    const size_t n = size_t(w) * size_t(h);
    if (r.format == ::tq::GlyphImage::kColorImage) {
      // Straight ARGB words: their alpha, tinted by the entry's colour.
      std::vector<uint8_t> grey(n);
      const auto* words = static_cast<const uint32_t*>(r.bits);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) grey[size_t(y) * w + x] = uint8_t(words[size_t(h - 1 - y) * w + x] >> 24);
      return new OwnedGlyphImage(GlyphImage::kGrey, w, h, std::move(grey));
    }
    if (!perChannel_) {
      // One coverage byte a pixel, rows bottom-up: turned top first.
      std::vector<uint8_t> grey(n);
      const auto* bytes = static_cast<const uint8_t*>(r.bits);
      for (int32_t y = 0; y < h; ++y)
        std::copy_n(bytes + size_t(h - 1 - y) * w, w, grey.data() + size_t(y) * w);
      return new OwnedGlyphImage(GlyphImage::kGrey, w, h, std::move(grey));
    }
    // Three coverages a pixel; a word with top byte k stands for k + 1
    // uncovered pixels. R G B and their mean as alpha.
    std::vector<uint8_t> rgba(n * 4, 0);
    const auto* words = static_cast<const uint32_t*>(r.bits);
    for (int32_t y = 0; y < h; ++y) {
      const uint32_t* row = words + size_t(h - 1 - y) * w;
      uint8_t* out = rgba.data() + size_t(y) * w * 4;
      for (int32_t x = 0; x < w;) {
        const uint32_t v = row[x];
        if (v >> 24) {
          x += int32_t(v >> 24) + 1;
          continue;
        }
        const uint32_t red = (v >> 16) & 0xff, green = (v >> 8) & 0xff, blue = v & 0xff;
        uint8_t* p = out + size_t(x) * 4;
        p[0] = uint8_t(red), p[1] = uint8_t(green), p[2] = uint8_t(blue);
        p[3] = uint8_t((red + green + blue + 1) / 3);
        ++x;
      }
    }
    return new OwnedGlyphImage(GlyphImage::kSubpixel, w, h, std::move(rgba));
  }

  bool perChannel_;
  std::unordered_map<const ::tq::GlyphImage*, GlyphImage*> images_;
};

}  // namespace

int32_t drawGlyphRun(GlyphAtlasCache& atlas, GlyphRunRecord& run, bool perChannel, int32_t units) {
  if (run.glyphCount() == 0) return 0;
  auto* images = static_cast<AtlasImages*>(run.companion());
  if (!images) {
    run.setCompanion(std::make_unique<AtlasImages>(perChannel));
    images = static_cast<AtlasImages*>(run.companion());
  }
  const float k = float(std::max(units, 1));
  int32_t queued = 0;
  for (uint32_t i = 0; i < run.glyphCount(); ++i) {
    const ::tq::GlyphImage* raster = run.imageOf(i);
    if (!raster) continue;
    const GlyphEntry& e = run.glyph(i);
    GlyphImage* image = images->of(*raster);
    const float rect[4] = {float(e.left) * k, float(e.right) * k, float(e.top) * k, float(e.bottom) * k};
    if (image && atlas.drawGlyph(image, rect, e.color)) ++queued;
  }
  if (queued) atlas.flush();
  return queued;
}

}  // namespace tq::gles
