/*
 * Turns a text field's glyph runs into a list that the GPU stage can replay each frame without
 * laying the text out again. A new picture calls begin, which fixes the origin, the visible rows
 * and the scratch bitmap; glyphRun then stores each run as a Draw in device pixels, or paints it
 * into the canvas when it can't be kept. draw walks that list and hands each entry to the texture
 * cache of its Run, which calls back into the Run to measure and rasterize. Draws hold bare
 * pointers to objects owned by runs_, so the list must be emptied before runs_ is.
 */
#include "api/library/text/field_gpu_text.h"

#include <algorithm>
#include <cmath>

#include "render/gles/gl_renderer.h"
#include "render/pixels/color_transform.h"
#include "text/fields/device_text_renderer.h"

namespace api::natives {

namespace {

// A field with more fonts than this draws the glyphs of the others into
// its picture: every run keeps a cache of textures.
constexpr size_t kMaxRunsPerField = 64;

// Style bits that change the glyphs a run shapes (colour, underline and
// the metrics flag do not).
constexpr uint32_t kShapeStyle = tq::text::kCharBold | tq::text::kCharItalic | tq::text::kCharDoubleByte |
                                 tq::text::kCharKerning;

}  // namespace

// One font of the field as the device text cache sees a run: measured and
// drawn by the thread's device renderer at the field's layout scale.
class FieldGpuText::Run final : public tq::gles::DeviceTextRun {
 public:
  Run(const tq::text::ECharFormat& format, double scale, uint32_t version)
      : format_(format), scale_(scale), version_(version) {
    if (format.font) {
      record_.name = format.font->name().text() ? format.font->name().text() : "";
      record_.oldName = format.font->legacyName().text() ? format.font->legacyName().text() : "";
    }
    record_.styleFlags = format.styleFlags & kShapeStyle;
    // Pinned before the cast to 16 bits: 70000 becomes 65535, where a bare cast would wrap it to
    // 4464, and a negative size becomes 0.
    record_.size = uint16_t(std::clamp(format.twips(), 0, 0xffff));
    // The context points into this same object, so a Run must keep its address; runs_ holds it by
    // unique_ptr, and growth of the vector doesn't move it.
    context_.current = &record_;
  }
  ~Run() override { delete cache; }

  // Two fonts match when both are absent or their names are equal. The movie version isn't
  // compared, because begin drops all runs when it changes.
  bool draws(const tq::text::ECharFormat& f, double scale) const {
    const bool sameFont = (!f.font && !format_.font) || (f.font && format_.font && f.font->namesEqual(*format_.font));
    return sameFont && scale == scale_ && f.height == format_.height &&
           (f.styleFlags & kShapeStyle) == (format_.styleFlags & kShapeStyle);
  }

  // Advances are in 64ths of a pixel and are summed as integers before the one division: 640 and
  // 352 give 992, returned as 15.5.
  float measure(const tq::gles::DeviceTextChar* chars, int32_t count) override {
    tq::text::DeviceTextRenderer* r = renderer();
    if (!r || count <= 0) return 0;
    const std::u16string units = unitsOf(chars, count);
    std::vector<int32_t> advances(size_t(count), 0);
    r->measure(format_, version_, units.data(), count, advances.data());
    int64_t sum = 0;
    for (int32_t a : advances) sum += a;
    return float(double(sum) / 64);
  }
  // The cache gets magnitudes, whatever sign the renderer's ascent and descent carry; without a
  // renderer a default TextMetrics is used.
  void metrics(int32_t& ascent, int32_t& descent, int32_t& pointSize) override {
    tq::text::DeviceTextRenderer* r = renderer();
    const tq::text::TextMetrics m = r ? r->metrics(format_, version_) : tq::text::TextMetrics{};
    ascent = std::abs(m.ascent), descent = std::abs(m.descent), pointSize = m.nominalSize;
  }
  // The colour passes through transform_ here, before rasterizing, so draw has to set the
  // transform before it calls the cache.
  void drawText(tq::gles::DeviceTextBitmap& bitmap, int32_t x, int32_t y, const tq::gles::DeviceTextChar* chars,
                int32_t count, uint32_t argb) override {
    tq::text::DeviceTextRenderer* r = renderer();
    if (!r || count <= 0 || !bitmap.bits) return;
    // The canvas counts its stride in pixels, not bytes: 800 row bytes become 200.
    tq::CoverageCanvas canvas{reinterpret_cast<uint32_t*>(bitmap.bits), bitmap.width, bitmap.height,
                              int32_t(bitmap.rowBytes / 4)};
    canvas.clipToAll();
    const std::u16string units = unitsOf(chars, count);
    r->drawRun(format_, version_, units.data(), count, x, y, transform_.apply(argb), canvas);
  }
  tq::gles::DeviceTextColorTransform colorTransform() const override { return transform_; }
  void setColorTransform(const tq::gles::DeviceTextColorTransform& t) override { transform_ = t; }

  tq::gles::DeviceFontContext& context() { return context_; }

 private:
  // The renderer belongs to the thread, and another run may have left its own scale in it, so the
  // scale is set again before each use.
  tq::text::DeviceTextRenderer* renderer() {
    tq::text::DeviceTextRenderer* r = tq::text::threadRenderer();
    if (r) r->setLayoutScale(scale_);
    return r;
  }
  // Undoes the unit-by-unit copy made in glyphRun, so both halves of a surrogate pair reach the
  // renderer side by side again.
  static std::u16string unitsOf(const tq::gles::DeviceTextChar* chars, int32_t count) {
    std::u16string units(size_t(count), u'\0');
    for (int32_t k = 0; k < count; ++k) units[size_t(k)] = char16_t(chars[k].code);
    return units;
  }

  tq::text::ECharFormat format_;
  double scale_;
  uint32_t version_;
  tq::gles::DeviceFontRecord record_;
  tq::gles::DeviceFontContext context_;
  tq::gles::DeviceTextColorTransform transform_;
};

// Defined here because destroying runs_ needs the complete Run, which the header only declares.
FieldGpuText::~FieldGpuText() = default;

// A paintState of another type is replaced and destroyed. The reference holds only as long as the
// field keeps this state.
FieldGpuText& FieldGpuText::of(tq::text::FieldCore& field) {
  auto* kept = dynamic_cast<FieldGpuText*>(field.paintState.get());
  if (!kept) {
    field.paintState = std::make_unique<FieldGpuText>();
    kept = static_cast<FieldGpuText*>(field.paintState.get());
  }
  return *kept;
}

// The runs and their textures stay, so a later picture in the same fonts can use them again.
void FieldGpuText::clear(tq::text::FieldCore& field) {
  if (auto* kept = dynamic_cast<FieldGpuText*>(field.paintState.get())) kept->draws_.clear();
}

void FieldGpuText::begin(tq::text::RichEdit& e, int64_t originX, int64_t originY, int64_t visibleTop,
                         int64_t visibleBottom, int32_t bitmapWidth, int32_t bitmapHeight) {
  // Must come before runs_ is cleared, or the draws would point at destroyed runs.
  draws_.clear();
  if (e.layoutScale() != layoutScale_ || e.movieVersion() != version_) runs_.clear();  // their fonts' sizes changed
  layoutScale_ = e.layoutScale();
  version_ = e.movieVersion();
  originX_ = originX, originY_ = originY;
  visibleTop_ = visibleTop, visibleBottom_ = visibleBottom;
  // A size of 0 is raised to 1, so pixels_ has storage for bits to point at.
  bitmapWidth = std::max(bitmapWidth, 1), bitmapHeight = std::max(bitmapHeight, 1);
  if (bitmap_.width != bitmapWidth || bitmap_.height != bitmapHeight) {
    // A new budget: the runs' textures were kept within the old one.
    for (std::unique_ptr<Run>& r : runs_) {
      delete r->cache;
      // The null makes draw build a new cache and keeps ~Run from deleting the old one twice.
      r->cache = nullptr;
    }
    pixels_.assign(size_t(bitmapWidth) * size_t(bitmapHeight), 0u);
    bitmap_.format = 2;
    bitmap_.width = bitmapWidth, bitmap_.height = bitmapHeight;
    bitmap_.rowBytes = int64_t(bitmapWidth) * 4;
    // Stays valid because pixels_ is resized nowhere but in this block.
    bitmap_.bits = reinterpret_cast<uint8_t*>(pixels_.data());
    bitmap_.seal();
  }
}

FieldGpuText::Run* FieldGpuText::runFor(const tq::text::ECharFormat& format) {
  for (std::unique_ptr<Run>& r : runs_)
    if (r->draws(format, layoutScale_)) return r.get();
  // When the table is full, fonts already in it are still found above; only a 65th font gets null.
  if (runs_.size() >= kMaxRunsPerField) return nullptr;
  runs_.push_back(std::make_unique<Run>(format, layoutScale_, version_));
  return runs_.back().get();
}

void FieldGpuText::glyphRun(const tq::text::FieldRun& run, int64_t x, int64_t baseline, uint32_t argb,
                            tq::CoverageCanvas& canvas) {
  // Fully transparent text leaves no draw.
  if (run.count <= 0 || !run.units || !(argb >> 24)) return;
  // The text area in device pixels, within the rows left visible.
  int64_t top = originY_ + canvas.clipTop, bottom = originY_ + canvas.clipBottom;
  if (visibleTop_ < visibleBottom_) top = std::max(top, visibleTop_), bottom = std::min(bottom, visibleBottom_);
  const int64_t left = originX_ + canvas.clipLeft, right = originX_ + canvas.clipRight;
  const int64_t px = originX_ + x, py = originY_ + baseline;
  // The sums are made in 64 bits and checked against this limit, so the later casts to int32_t
  // lose nothing.
  constexpr int64_t kLimit = int64_t(1) << 26;  // device pixels a quad may lie at
  auto inRange = [&](int64_t v) { return v > -kLimit && v < kLimit; };
  // Leaves before runFor, so a run clipped away entirely doesn't take up a slot.
  if (right <= left || bottom <= top) return;
  Run* r = inRange(left) && inRange(right) && inRange(top) && inRange(bottom) && inRange(px) && inRange(py)
               ? runFor(*run.format)
               : nullptr;
  if (!r) {
    // Past what the textures hold: drawn into the picture as on the
    // software stage.
    tq::text::DeviceTextRenderer* renderer = tq::text::threadRenderer();
    // Uses x and baseline without the origin, since the canvas has its own coordinates.
    if (renderer) renderer->drawRun(*run.format, version_, run.units, run.count, x, baseline, argb, canvas);
    return;
  }
  Draw d;
  d.run = r;
  d.x = int32_t(px), d.y = int32_t(py);
  // The units are copied, as the draw is replayed after the caller's run may be gone.
  d.chars.resize(size_t(run.count));
  for (int32_t k = 0; k < run.count; ++k) d.chars[size_t(k)] = tq::gles::DeviceTextChar{uint16_t(run.units[k]), {}};
  d.argb = argb;
  d.clip = tq::gles::DeviceTextRect{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
  draws_.push_back(std::move(d));
}

void FieldGpuText::draw(tq::gles::GLRenderer& gpu, int32_t factor, const tq::ColorTransformRecord& color) {
  tq::gles::DeviceTextColorTransform transform;
  if (color.kind != tq::ColorTransformRecord::kIdentity) {
    const int16_t mult[4] = {color.alphaMultiplier, color.redMultiplier, color.greenMultiplier, color.blueMultiplier};
    const int16_t add[4] = {color.alphaOffset, color.redOffset, color.greenOffset, color.blueOffset};
    // A multiplier of 256 means 1.0, so 128 becomes 0.5; offsets keep their value. The order is
    // alpha, red, green, blue in both arrays.
    for (int k = 0; k < 4; ++k) transform.multiply[k] = float(mult[k]) / 256, transform.add[k] = float(add[k]);
  }
  for (Draw& d : draws_) {
    Run& r = *d.run;
    // A cache of another renderer (the stage's renderer was made again)
    // holds textures of that one.
    if (r.cache && r.cache->renderer() != &gpu) {
      delete r.cache;
      r.cache = nullptr;
    }
    r.context().pixelScale = std::max(factor, 1);
    if (!r.cache) r.cache = new tq::gles::DeviceTextCache(&r, &r.context(), &gpu);
    r.setColorTransform(transform);
    r.cache->draw(bitmap_, d.x, d.y, d.chars.data(), int32_t(d.chars.size()), d.argb, version_, d.clip, d.clip);
  }
}

}  // namespace api::natives
