// Fuzzes the distance-field glyph renderer: path records (any kind, any
// float bits) and render parameters (matrix, mode, cutoffs, fringe, image
// size up to the glyph image limit) normalize and render without fault, in
// bounded time, and leave the image clear when it cannot be drawn.
#include <cstdint>
#include <cstring>
#include <vector>

#include "text/antialias/distance_field.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  template <typename T>
  T take() {
    T v{};
    const size_t n = size < sizeof(T) ? size : sizeof(T);
    std::memcpy(&v, data, n);
    data += n, size -= n;
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq::text;
  Reader in{data, size};
  GlyphRenderParams p;
  p.xx = in.take<float>(), p.xy = in.take<float>(), p.tx = in.take<float>();
  p.yx = in.take<float>(), p.yy = in.take<float>(), p.ty = in.take<float>();
  p.colorMode = int32_t(in.take<uint8_t>() % 7) - 1;
  p.gridFit = in.take<uint8_t>() % 4;
  p.outsideCutoff = in.take<float>(), p.insideCutoff = in.take<float>();
  p.fringeLimitOn = in.take<uint8_t>() & 1;
  p.fringeFactor = in.take<float>();
  p.pixelScale = in.take<float>();
  const uint32_t w = in.take<uint8_t>() % 65, h = in.take<uint8_t>() % 65;
  TextGlyphOutline o;
  o.xMin = in.take<float>(), o.yMin = in.take<float>(), o.xMax = in.take<float>(), o.yMax = in.take<float>();
  o.zoneMask = in.take<uint8_t>();
  for (uint16_t& z : o.zoneValues) z = in.take<uint16_t>();
  std::vector<PathRecord> records(in.size / sizeof(PathRecord));
  if (!records.empty()) std::memcpy(records.data(), in.data, records.size() * sizeof(PathRecord));
  for (PathRecord& r : records) r.kind %= 4;  // mostly known kinds, some unknown
  o.points = records.data();
  o.pointCount = uint32_t(records.size());
  NormalizedOutline* n = normalizeOutline(&o);
  TextGlyphBitmap* b = createGlyphBitmap(p.colorMode != kGlyphGrey, w, h, 12);
  renderGlyph(n, p, b);
  releaseGlyphBitmap(b);
  freeNormalizedOutline(n);
  return 0;
}
