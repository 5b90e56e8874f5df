// The device text texture cache: a run of text in a device font is drawn
// by the platform's font code into the run's own 32-bit bitmap, white on
// transparent; its coverage is copied into a one-byte texture and drawn as
// a tinted, clipped quad. Each run keeps its textures, keyed by the text
// and the font, most recently used first, within a pixel budget of its
// bitmap's size, so unchanged text costs one quad a frame.
//
// A run's cache is made on its first GPU draw and linked into its
// renderer's list; the renderer destroys every cache of its list when it
// drops its GL resources or goes away (the run then makes a new one on its
// next draw). Main thread only, under the renderer's context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/gles/gl_texture.h"

namespace tq::gles {

class GLRenderer;
class DeviceTextCache;

// The run's bitmap: format 1 or 2 (32-bit pixels), rows of rowBytes, top
// row first unless bottomUp. The guard copies must equal the fields: a
// bitmap whose fields were overwritten is never read.
struct DeviceTextBitmap {
  int32_t format = 0, width = 0, height = 0;
  uint8_t* bits = nullptr;
  int64_t rowBytes = 0;
  bool bottomUp = false;
  int32_t formatGuard = 0, widthGuard = 0, heightGuard = 0;
  void seal() { formatGuard = format, widthGuard = width, heightGuard = height; }
};

// The text engine's character record: the code in the first 16 bits.
struct DeviceTextChar {
  uint16_t code;
  uint8_t rest[4];
};
static_assert(sizeof(DeviceTextChar) == 6);

// The font record a player's device font context holds.
struct DeviceFontRecord {
  std::string name;     // the newer name field (movies of version 6 on)
  std::string oldName;  // the older one (earlier movies)
  uint32_t styleFlags = 0;
  uint16_t size = 0;
};

struct DeviceFontContext {
  const DeviceFontRecord* current = nullptr;
  int32_t pixelScale = 1;  // raster units per pixel
};

// A colour transform of straight 0..255 components, A R G B order.
struct DeviceTextColorTransform {
  float multiply[4] = {1, 1, 1, 1};
  float add[4] = {0, 0, 0, 0};
  uint32_t apply(uint32_t argb) const;
};

// What the cache needs of a device text run.
class DeviceTextRun {
 public:
  virtual ~DeviceTextRun() = default;
  // The width of the text in pixels.
  virtual float measure(const DeviceTextChar* chars, int32_t count) = 0;
  virtual void metrics(int32_t& ascent, int32_t& descent, int32_t& pointSize) = 0;
  // Draws the text with its origin at (x, y) of the bitmap in argb.
  virtual void drawText(DeviceTextBitmap& bitmap, int32_t x, int32_t y, const DeviceTextChar* chars, int32_t count,
                        uint32_t argb) = 0;
  virtual DeviceTextColorTransform colorTransform() const = 0;
  virtual void setColorTransform(const DeviceTextColorTransform& transform) = 0;
  // The cache this run made (cleared when the renderer destroys it).
  DeviceTextCache* cache = nullptr;
};

// A rectangle of pixels; xmin = kEmptyRect marks it empty.
struct DeviceTextRect {
  static constexpr int32_t kEmptyRect = 0x7FFFFFF;
  int32_t xmin = kEmptyRect, ymin = 0, xmax = 0, ymax = 0;
  bool empty() const { return xmin == kEmptyRect || xmax <= xmin || ymax <= ymin; }
};

class DeviceTextCache {
 public:
  // Linked at the head of the renderer's list when a renderer is given.
  DeviceTextCache(DeviceTextRun* run, DeviceFontContext* fontContext, GLRenderer* renderer);
  ~DeviceTextCache();
  DeviceTextCache(const DeviceTextCache&) = delete;
  DeviceTextCache& operator=(const DeviceTextCache&) = delete;

  // Draws count characters with the origin at (x, y) (run pixels; x ==
  // kEmptyRect draws nothing) in argb, within clip, of the part of the text
  // inside bounds.
  void draw(DeviceTextBitmap& bitmap, int32_t x, int32_t y, const DeviceTextChar* chars, int32_t count, uint32_t argb,
            uint32_t movieVersion, const DeviceTextRect& clip, const DeviceTextRect& bounds);

  int32_t textureCount() const;
  GLRenderer* renderer() const { return renderer_; }
  int64_t totalPixels() const { return totalPixels_; }
  int64_t renders() const { return renders_; }

  // The renderer's list.
  DeviceTextCache* next = nullptr;
  DeviceTextCache* prev = nullptr;

 private:
  struct FontEntry {
    std::string name;
    uint16_t style = 0, size = 0, ascent = 0, descent = 0;
  };
  struct Texture;
  const FontEntry* fontEntry(uint32_t movieVersion);
  void moveToHead(Texture* t);
  void unlink(Texture* t);
  void release(Texture* t);
  void drawQuad(Texture& t, int32_t x0, int32_t y0, uint32_t argb, const DeviceTextRect& clip);

  DeviceTextRun* run_;
  DeviceFontContext* fontContext_;
  GLRenderer* renderer_;
  std::vector<FontEntry*> fontEntries_;
  const FontEntry* currentFont_ = nullptr;
  Texture* head_ = nullptr;
  Texture* tail_ = nullptr;
  int64_t totalPixels_ = 0;
  int64_t renders_ = 0;
};

}  // namespace tq::gles
