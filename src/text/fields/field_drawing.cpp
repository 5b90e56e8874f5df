#include "text/fields/field_drawing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tq::text {

namespace {

// The run colour with the format's alpha byte: formats keep 0xAARRGGBB,
// with alpha 0 read as opaque (a colour set without alpha).
uint32_t runColour(const ECharFormat& f) {
  const uint32_t c = f.color;
  return (c >> 24) ? c : (c | 0xFF000000u);
}

}  // namespace

FieldBox fieldBox(RichEdit& e) {
  FieldBox box;
  if (e.definedBounds[0] < e.definedBounds[1] && e.definedBounds[2] < e.definedBounds[3]) {
    box.left = int32_t(std::floor(e.definedBounds[0] * e.toPixelsX));
    box.right = int32_t(std::floor(e.definedBounds[1] * e.toPixelsX));
    box.top = int32_t(std::floor(e.definedBounds[2] * e.toPixelsY));
    box.bottom = int32_t(std::floor(e.definedBounds[3] * e.toPixelsY));
    return box;
  }
  if (e.bounds[0] == kUnknownBound) return box;
  box.left = e.bounds[0] - kFieldGutter;
  box.right = e.bounds[1] + kFieldGutter;
  box.top = e.bounds[2] - kFieldGutter;
  box.bottom = e.bounds[3] + kFieldGutter;
  return box;
}

void drawField(RichEdit& e, DeviceTextRenderer& renderer, CoverageCanvas& canvas, int64_t dx, int64_t dy) {
  const FieldBox box = fieldBox(e);
  if (!box.empty()) {
    const int64_t l = box.left + dx, t = box.top + dy, r = box.right + dx, b = box.bottom + dy;
    if (e.flags & kEditBackground) compositeCoverageRect(canvas, l, t, r + 1, b + 1, e.backgroundColor | 0xFF000000u);
    if (e.flags & kEditBorder) {
      const uint32_t c = e.borderColor | 0xFF000000u;
      compositeCoverageRect(canvas, l, t, r + 1, t + 1, c);
      compositeCoverageRect(canvas, l, b, r + 1, b + 1, c);
      compositeCoverageRect(canvas, l, t + 1, l + 1, b, c);
      compositeCoverageRect(canvas, r, t + 1, r + 1, b, c);
    }
  }
  if (e.flags & kEditEditingNatively) return;
  if (e.bounds[0] == kUnknownBound || e.bounds[0] >= e.bounds[1] || e.bounds[2] >= e.bounds[3]) return;
  // The text clip: the text area, inside what the canvas allowed.
  const CoverageCanvas outer = canvas;
  canvas.clipLeft = int32_t(std::clamp<int64_t>(e.bounds[0] + dx, outer.clipLeft, outer.clipRight));
  canvas.clipRight = int32_t(std::clamp<int64_t>(e.bounds[1] + dx, outer.clipLeft, outer.clipRight));
  canvas.clipTop = int32_t(std::clamp<int64_t>(e.bounds[2] + dy, outer.clipTop, outer.clipBottom));
  canvas.clipBottom = int32_t(std::clamp<int64_t>(e.bounds[3] + dy, outer.clipTop, outer.clipBottom));
  const bool password = (e.flags & kEditPassword) != 0;
  const int32_t first = std::clamp(e.scrollV, 0, std::max(0, e.maxScrollV()));
  int64_t y = e.bounds[2];
  std::vector<char16_t> units;
  for (int32_t i = first; i < e.lineCount(); ++i) {
    const ELine* m = e.lineMetrics(i);
    if (!m) break;
    if (i != first && y + m->ascent + m->descent > e.bounds[3]) break;
    ELine* l = e.line(i);
    const int32_t n = l->endsParagraph() ? l->count - 1 : l->count;
    const int64_t baseline = y + m->ascent;
    for (int32_t k = 0; k < n;) {
      const uint16_t fi = l->cells[k].charFormat;
      const bool tab = !password && l->cells[k].ch == 9;
      int32_t end = k + 1;
      while (end < n && l->cells[end].charFormat == fi && (!password && l->cells[end].ch == 9) == tab) ++end;
      const ECharFormat* f = e.charFormatAt(fi);
      if (f) {
        const int64_t x = int64_t(e.xOfIndexInLine(i, k, nullptr, false)) - e.scrollH;
        const uint32_t colour = runColour(*f);
        if (!tab) {
          units.assign(size_t(end - k), u'*');
          if (!password)
            for (int32_t c = k; c < end; ++c) units[size_t(c - k)] = l->cells[c].ch;
          renderer.drawRun(*f, units.data(), end - k, x + dx, baseline + dy, colour, canvas);
        }
        if (f->styleFlags & kCharUnderline) {
          const int64_t after = int64_t(e.xOfIndexInLine(i, end, nullptr, false)) - e.scrollH;
          const int64_t right = std::min<int64_t>(after, e.bounds[1]);
          const int64_t uy = baseline + m->descent / 2;
          compositeCoverageRect(canvas, x + dx, uy + dy, right + dx, uy + dy + 1, colour);
        }
      }
      k = end;
    }
    y += m->height;
    if (y > e.bounds[3]) break;
  }
  canvas = outer;
}

}  // namespace tq::text
