// Helpers the anti-aliasing tests share: outlines drawn in pixel units.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "text/antialias/distance_field.h"

namespace tq::text {

struct PathBuilder {
  std::vector<PathRecord> records;
  int32_t contours = 0;
  PathBuilder& move(float x, float y) {
    records.push_back({kPathMoveTo, x, y, 0, 0});
    ++contours;
    return *this;
  }
  PathBuilder& line(float x, float y) {
    records.push_back({kPathLineTo, x, y, 0, 0});
    return *this;
  }
  PathBuilder& curve(float cx, float cy, float x, float y) {
    records.push_back({kPathCurveTo, x, y, cx, cy});
    return *this;
  }
  // A closed rectangle; clockwise on screen (y down) unless reversed.
  PathBuilder& rect(float x0, float y0, float x1, float y1, bool reversed = false) {
    move(x0, y0);
    if (reversed) {
      line(x0, y1).line(x1, y1).line(x1, y0);
    } else {
      line(x1, y0).line(x1, y1).line(x0, y1);
    }
    return line(x0, y0);
  }
  TextGlyphOutline outline() const {
    TextGlyphOutline o;
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (const PathRecord& r : records) {
      x0 = std::min(x0, r.x), y0 = std::min(y0, r.y), x1 = std::max(x1, r.x), y1 = std::max(y1, r.y);
    }
    if (records.empty()) x0 = y0 = x1 = y1 = 0;
    o.xMin = x0, o.yMin = y0, o.xMax = x1, o.yMax = y1;
    o.contourCount = contours;
    o.pointCount = uint32_t(records.size());
    o.points = records.data();
    return o;
  }
};

struct OutlineDeleter {
  void operator()(NormalizedOutline* o) const { freeNormalizedOutline(o); }
};
using OutlinePtr = std::unique_ptr<NormalizedOutline, OutlineDeleter>;
struct BitmapDeleter {
  void operator()(TextGlyphBitmap* b) const { releaseGlyphBitmap(b); }
};
using BitmapPtr = std::unique_ptr<TextGlyphBitmap, BitmapDeleter>;

// A block holding the builder's records unchanged, for identity render
// parameters (render pixels are the builder's units, exactly).
inline OutlinePtr rawOutline(const PathBuilder& b) {
  TextGlyphOutline o = b.outline();
  OutlinePtr h(normalizeOutline(&o));
  auto* records = reinterpret_cast<PathRecord*>(reinterpret_cast<uint8_t*>(h.get()) + h->headerSize);
  for (size_t k = 0; k < b.records.size(); ++k) records[k] = b.records[k];
  return h;
}
inline GlyphRenderParams pixelParams(float outside, float inside, int32_t mode = 0) {
  GlyphRenderParams p;
  p.outsideCutoff = outside;
  p.insideCutoff = inside;
  p.colorMode = mode;
  return p;
}

// Render parameters that undo the normalization, so render pixels are the
// outline's own units.
inline GlyphRenderParams unitParams(const NormalizedOutline& h, float outside, float inside, int32_t mode = 0) {
  GlyphRenderParams p;
  p.xx = p.yy = 1 / h.scale;
  p.tx = -h.offsetX / h.scale;
  p.ty = -h.offsetY / h.scale;
  p.outsideCutoff = outside;
  p.insideCutoff = inside;
  p.colorMode = mode;
  return p;
}

}  // namespace tq::text
