/*
 * Draws runs of device text through GL by rendering each run once in white into a bitmap, keeping
 * its coverage as a texture and drawing that texture as a tinted quad. draw works out the pixel
 * box, looks for a texture with the same font entry and text, and renders a new one when none
 * fits. The textures form a list with the latest used at the head, and totalPixels_ tracks their
 * summed area so that old ones can be dropped from the tail. Colour stays out of the cache: it is
 * applied when the quad is drawn.
 */
#include "render/gles/device_text_cache.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "render/gles/gl_renderer.h"

namespace tq::gles {

// Channels run from alpha (k = 0, the top byte) down to the lowest byte. With multiply 0.5 and add
// 10, a channel of 128 becomes 74; results outside 0 to 255 are clamped so they can't spill into a
// neighbouring channel.
uint32_t DeviceTextColorTransform::apply(uint32_t argb) const {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const int shift = 24 - 8 * k;
    const float c = float((argb >> shift) & 0xff) * multiply[k] + add[k];
    out |= uint32_t(std::clamp(std::lround(c), 0L, 255L)) << shift;
  }
  return out;
}

struct DeviceTextCache::Texture final : HeldTextureSource {
  Texture* previous = nullptr;
  Texture* next = nullptr;
  const FontEntry* font = nullptr;
  std::string bytes;       // the text as bytes, or
  std::u16string utf16;    // as UTF-16
  bool isBytes = true;
  bool partial = false;
  int32_t clipOffsetX = 0, clipOffsetY = 0;
  int32_t originX = 0, originY = 0;

  int64_t area() const { return int64_t(width) * height; }
};

DeviceTextCache::DeviceTextCache(DeviceTextRun* run, DeviceFontContext* fontContext, GLRenderer* renderer)
    : run_(run), fontContext_(fontContext), renderer_(renderer) {
  if (renderer_) renderer_->linkDeviceTextCache(this);
}

DeviceTextCache::~DeviceTextCache() {
  // The textures still point at these entries, but release doesn't read the font, so the order
  // does no harm.
  for (FontEntry* e : fontEntries_) delete e;
  while (head_) release(head_);
  if (renderer_) renderer_->unlinkDeviceTextCache(this);
  if (run_ && run_->cache == this) run_->cache = nullptr;
}

int32_t DeviceTextCache::textureCount() const {
  int32_t n = 0;
  for (Texture* t = head_; t; t = t->next) ++n;
  return n;
}

// Takes the texture's area off the total, so width and height must not change while it is in the
// list.
void DeviceTextCache::unlink(Texture* t) {
  if (t->previous) t->previous->next = t->next;
  else head_ = t->next;
  if (t->next) t->next->previous = t->previous;
  else tail_ = t->previous;
  t->previous = t->next = nullptr;
  totalPixels_ -= t->area();
}

// unlink subtracts the area and this adds it back, so the total ends up unchanged.
void DeviceTextCache::moveToHead(Texture* t) {
  unlink(t);
  t->next = head_;
  if (head_) head_->previous = t;
  head_ = t;
  if (!tail_) tail_ = t;
  totalPixels_ += t->area();
}

void DeviceTextCache::release(Texture* t) {
  unlink(t);
  if (t->texture) t->texture->releaseGL(false);
  delete t;
}

// Returns one shared entry for equal font values, so draw can compare fonts by pointer. Once
// currentFont_ is set it is returned as is; a new font in the context is noticed only after that
// pointer is null again. Null means there is no current font to describe.
const DeviceTextCache::FontEntry* DeviceTextCache::fontEntry(uint32_t movieVersion) {
  if (currentFont_ || !fontContext_ || !fontContext_->current) return currentFont_;
  const DeviceFontRecord& r = *fontContext_->current;
  int32_t ascent = 0, descent = 0, points = 0;
  run_->metrics(ascent, descent, points);
  FontEntry want;
  want.name = movieVersion < 6 ? r.oldName : r.name;
  want.style = uint16_t(r.styleFlags & 3);
  want.size = r.size;
  want.ascent = uint16_t(std::clamp(ascent, 0, 0xffff));
  want.descent = uint16_t(std::clamp(descent, 0, 0xffff));
  for (const FontEntry* e : fontEntries_) {
    if (e->size == want.size && e->style == want.style && e->ascent == want.ascent && e->descent == want.descent &&
        e->name == want.name) {
      return currentFont_ = e;
    }
  }
  fontEntries_.insert(fontEntries_.begin(), new FontEntry(want));
  return currentFont_ = fontEntries_.front();
}

// (x0, y0) is where the texture's top left texel lands, before pixelScale. Only positions are
// scaled; texels stay offsets into the texture. With x0 = 10, a width of 20, a clip from 15 to 100
// and a scale of 2, the quad spans 30 to 60 and samples texels 5 to 20.
void DeviceTextCache::drawQuad(Texture& t, int32_t x0, int32_t y0, uint32_t argb, const DeviceTextRect& clip) {
  DeviceTextRect v{std::max(x0, clip.xmin), std::max(y0, clip.ymin), std::min(x0 + t.width, clip.xmax),
                   std::min(y0 + t.height, clip.ymax)};
  if (clip.empty() || v.empty()) return;
  const float s = float(std::max(fontContext_->pixelScale, 1));
  const float positions[8] = {float(v.xmin) * s, float(v.ymin) * s, float(v.xmax) * s, float(v.ymin) * s,
                              float(v.xmax) * s, float(v.ymax) * s, float(v.xmin) * s, float(v.ymax) * s};
  const float u0 = float(v.xmin - x0), u1 = float(v.xmax - x0), t0 = float(v.ymin - y0), t1 = float(v.ymax - y0);
  const float texels[8] = {u0, t0, u1, t0, u1, t1, u0, t1};
  const uint32_t colours[4] = {argb, argb, argb, argb};
  const uint16_t indices[6] = {0, 1, 2, 2, 3, 0};
  ++renderer_->deviceTextStats().quads;
  renderer_->drawGlyphQuads(t, positions, texels, colours, 4, indices, 6);
}

void DeviceTextCache::draw(DeviceTextBitmap& bitmap, int32_t x, int32_t y, const DeviceTextChar* chars, int32_t count,
                           uint32_t argb, uint32_t movieVersion, const DeviceTextRect& clip,
                           const DeviceTextRect& bounds) {
  if (!fontContext_ || !renderer_ || !run_ || !chars || count <= 0) return;
  // A bitmap whose fields disagree with their guards was overwritten:
  // reading it would follow a corrupted size.
  if (bitmap.format != bitmap.formatGuard || bitmap.width != bitmap.widthGuard || bitmap.height != bitmap.heightGuard)
    std::abort();
  if ((bitmap.format != 1 && bitmap.format != 2) || !bitmap.bits || bitmap.width <= 0 || bitmap.height <= 0) return;

  const float width = run_->measure(chars, count);
  int32_t ascent = 0, descent = 0, points = 0;
  run_->metrics(ascent, descent, points);
  // The box reaches a quarter of the height past the advance (slanted
  // glyphs), an eighth before the pen (negative bearings), and 4 rows
  // above the ascent and below the descent: ink the font's rounded
  // metrics leave outside them (an i's dot, a capital's accent) is kept,
  // not cut off at the ascent line.
  const int64_t lead = (int64_t(ascent) + descent) / 8;
  // With ascent 12, descent 4 and a width of 50.7, lead is 2, boxW is 50 + 4 + 2 = 56 and boxH is
  // 24. A width that isn't finite counts as 0. The sums use 64 bits so that large coordinates
  // don't overflow.
  const int64_t boxW = int64_t(std::isfinite(width) ? std::trunc(width) : 0) + (int64_t(ascent) + descent) / 4 + lead;
  const int64_t boxH = int64_t(ascent) + descent + 8;
  if (x == DeviceTextRect::kEmptyRect || bounds.empty() || boxW <= 0 || boxH <= 0) return;
  const int64_t top = int64_t(y) - ascent - 4, boxLeft = int64_t(x) - lead;
  int64_t left = std::max<int64_t>(boxLeft, bounds.xmin), partTop = std::max<int64_t>(top, bounds.ymin);
  int64_t right = std::min<int64_t>(boxLeft + boxW, bounds.xmax), bottom = std::min<int64_t>(top + boxH, bounds.ymax);
  if (right <= left || bottom <= partTop) return;
  bool partial = false;
  int64_t w = right - left, h = bottom - partTop;
  // When the bitmap can hold the whole box, all of it is rendered, even what lies outside bounds,
  // so the texture can serve later draws at other positions. Otherwise only a visible part is
  // rendered, limited to the bitmap's size.
  if (bitmap.width >= boxW && bitmap.height >= boxH) {
    left = boxLeft, partTop = top, w = boxW, h = boxH;
  } else {
    left = std::max<int64_t>(left, 0), partTop = std::max<int64_t>(partTop, 0);
    w = std::min<int64_t>(w, bitmap.width), h = std::min<int64_t>(h, bitmap.height);
    partial = true;
  }
  if (w <= 0 || h <= 0 || w > 0xffff || h > 0xffff) return;

  // The text as bytes (older movies, or ASCII) or UTF-16.
  bool ascii = true;
  for (int32_t k = 0; k < count; ++k) ascii = ascii && chars[k].code < 128;
  const bool asBytes = movieVersion < 6 || ascii;
  std::string bytes;
  std::u16string utf16;
  if (asBytes) {
    for (int32_t k = 0; k < count; ++k) {
      // Codes of 256 and up become two bytes, high byte first: 0x3042 gives 0x30, 0x42.
      if (chars[k].code >= 256) bytes += char(chars[k].code >> 8);
      bytes += char(chars[k].code & 0xff);
    }
  } else {
    for (int32_t k = 0; k < count; ++k) utf16 += char16_t(chars[k].code);
  }
  const DeviceTextColorTransform saved = run_->colorTransform();
  const uint32_t colour = saved.apply(argb);
  const FontEntry* font = fontEntry(movieVersion);
  // The pen's place inside the rendered box. For a whole box it is (lead, ascent + 4), whatever x
  // and y are.
  const int32_t offsetX = int32_t(int64_t(x) - left), offsetY = int32_t(int64_t(y) - partTop);

  // A texture made without a font entry says nothing of the font its
  // pixels were drawn in: it is never reused, so runs in other fonts never
  // show its pixels.
  for (Texture* t = font ? head_ : nullptr; t; t = t->next) {
    if (t->font != font || t->isBytes != asBytes || (asBytes ? t->bytes != bytes : t->utf16 != utf16)) continue;
    // A whole texture fits any request for its text. A partial one fits only the same cut: equal
    // pen offsets and equal size.
    const bool fits = !t->partial || (partial && t->clipOffsetX == offsetX && t->clipOffsetY == offsetY &&
                                      t->width == w && t->height == h);
    if (fits && t->texture && t->texture->isValid()) {
      // Subtracting the stored origin puts the pen of the cached pixels at the new (x, y).
      drawQuad(*t, x - t->originX, y - t->originY, colour, clip);
      moveToHead(t);
      return;
    }
    // The text matched but its pixels can't be used, so the texture makes way for the one rendered
    // below. The loop has to stop here because t is gone.
    release(t);
    break;
  }

  // The bitmap's area is also the budget for cached pixels. With a 512 x 256 bitmap (131072) and a
  // new area of 1344, the least recently used textures go until the total is at most 129728 or the
  // list is empty.
  const int64_t area = w * h;
  while (tail_ && int64_t(bitmap.width) * bitmap.height < area + totalPixels_) release(tail_);

  // White text on the cleared rows, read back as coverage.
  const int64_t rows = std::min<int64_t>(h, bitmap.height);
  for (int64_t r = 0; r < rows; ++r) {
    // Row r counts from the top of the text; in a bottom-up bitmap of height 64, row 0 is stored
    // as row 63. The read-back below uses the same mapping.
    const int64_t row = bitmap.bottomUp ? bitmap.height - 1 - r : r;
    std::memset(bitmap.bits + row * bitmap.rowBytes, 0, size_t(bitmap.width) * 4);
  }
  DeviceTextColorTransform identity;
  // The run's own transform is already in colour, which tints the quad. Leaving it set here would
  // alter the coverage and apply it twice, so it is put back only after drawText.
  run_->setColorTransform(identity);
  run_->drawText(bitmap, offsetX, offsetY, chars, count, 0xFFFFFFFF);
  run_->setColorTransform(saved);
  ++renders_;
  ++renderer_->deviceTextStats().renders;
  std::vector<uint8_t> coverage(size_t(area), 0);
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t row = bitmap.bottomUp ? bitmap.height - 1 - r : r;
    const uint8_t* src = bitmap.bits + row * bitmap.rowBytes;
    // One byte of each 4-byte pixel is enough, since white text on zeroed pixels leaves the
    // coverage in it.
    for (int64_t c = 0; c < std::min<int64_t>(w, bitmap.width); ++c) coverage[size_t(r * w + c)] = src[c * 4 + 1];
  }
  auto* t = new Texture;
  t->font = font;
  t->isBytes = asBytes;
  t->bytes = std::move(bytes);
  t->utf16 = std::move(utf16);
  t->partial = partial;
  if (partial) t->clipOffsetX = offsetX, t->clipOffsetY = offsetY;
  t->originX = offsetX, t->originY = offsetY;
  t->width = int32_t(w), t->height = int32_t(h);
  t->texture = std::make_unique<GLTexture>(*renderer_, t);
  if (!t->texture->allocate(t->width, t->height, 14) ||
      !t->texture->upload(0, 0, t->width, t->height, coverage.data(), w, 14)) {
    // Not in the list yet, so it is deleted directly: release would unlink it and subtract an area
    // that was never added. This call then draws nothing.
    t->texture->releaseGL(false);
    delete t;
    return;
  }
  t->next = head_;
  if (head_) head_->previous = t;
  head_ = t;
  if (!tail_) tail_ = t;
  totalPixels_ += t->area();
  drawQuad(*t, int32_t(left), int32_t(partTop), colour, clip);
}

}  // namespace tq::gles
