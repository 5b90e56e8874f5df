#include "text/fields/field_drawing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tq::text {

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
  forEachVisibleRun(e, [&](const FieldRun& run) {
    const uint32_t colour = runColour(*run.format);
    if (!run.tab) renderer.drawRun(*run.format, run.units, run.count, run.x + dx, run.baseline + dy, colour, canvas);
    if (run.format->styleFlags & kCharUnderline) {
      const int64_t right = std::min<int64_t>(run.after, e.bounds[1]);
      const int64_t uy = run.baseline + run.descent / 2;
      compositeCoverageRect(canvas, run.x + dx, uy + dy, right + dx, uy + dy + 1, colour);
    }
    return true;
  });
  canvas = outer;
}

}  // namespace tq::text
