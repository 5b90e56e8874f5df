/*
 * Works out where a glyph's bitmap lies, how large it is and which matrix and translation map the
 * normalized unit square into it. placeGlyph scales the outline, optionally fits its alignment
 * zones to whole or third pixels, then derives the box from the transformed corners and makes the
 * translation relative to that box. It can also save the values that do not depend on the pen in a
 * record. placeCachedGlyph repeats the pen-dependent steps from that record, so the arithmetic of
 * the two must stay in step.
 */
#include "text/antialias/placement.h"

#include <algorithm>
#include <cmath>

#include "platform/numeric/double_to_int.h"

namespace tq::text {

using numeric::saturatingDoubleToInt32;

namespace {

constexpr double kSixth = 1.0 / 6, kThird = 1.0 / 3;

// Pen positions, boxes and origins may be NaN or far out: every conversion
// saturates.
inline int32_t floorToInt(double v) { return saturatingDoubleToInt32(std::floor(v)); }
inline uint16_t sideToPixels(double lo, double hi, double pad) {
  if (!(lo < hi)) return 0;
  return uint16_t(std::clamp(saturatingDoubleToInt32(hi - lo + pad), 0, 0xFFFF));
}

// The shift that puts a zone position on a pixel centre (or 0.005 px short
// of it without the centre shift), wrapped into (-0.5, 0.5], then rounded
// to thirds along a third-pixel axis (which sets the phase).
double zoneShift(double at, bool centreShift, bool thirds, int32_t* phase) {
  // For 7.3 this gives 7.5 - 7.3 = 0.2 with the centre shift and 0.195 without it.
  double shift = centreShift ? std::floor(at) + 0.5 - at : std::floor(at) - at + 0.495;
  if (shift <= -0.5) shift += 1;
  if (shift > 0.5) shift -= 1;
  if (thirds) {
    // A shift of 0.3 becomes -0.033 with phase 0, and -0.3 becomes 0.033 with phase 2. Anything
    // between keeps the phase of 1 that the caller set beforehand.
    if (shift < -kSixth) {
      shift += kThird;
      *phase = 2;
    } else if (shift >= kSixth) {
      shift -= kThird;
      *phase = 0;
    }
  }
  // A NaN or infinite position gives no shift, so the stored zone shift stays finite.
  return std::isfinite(shift) ? shift : 0;
}

struct Corners {
  double lx, ly;
};
// Least x and y over the four transformed corners of the unit square. The corner at 0 takes part,
// so neither is above 0 for finite input.
Corners lowCorners(float xx, float xy, float yx, float yy) {
  return {std::min({0.0f, xx, xy, xx + xy}), std::min({0.0f, yx, yy, yx + yy})};
}

// The rotated matrix and translation for scales i and h.
void rotated(const GlyphPlacementRequest& r, double i, double h, double offX, double offY, GlyphRenderParams* p,
             double* bx, double* by) {
  const double c = std::cos(double(r.angle)), s = std::sin(double(r.angle));
  const float cf = float(c), sf = float(s);
  p->xx = float(i) * cf;
  p->xy = -float(h) * sf;
  p->yx = float(i) * sf;
  p->yy = float(h) * cf;
  // (ox, oy) runs from the pivot to the unit square's corner. It is rotated and the pivot added
  // back; with the pivot on the pen, x becomes penX - i * offX * cos + h * offY * sin.
  const double ox = -i * offX - (double(r.pivotX) - r.penX), oy = -h * offY - (double(r.pivotY) - r.penY);
  *bx = (double(r.pivotX) - r.penX) + ox * cf - oy * sf + r.penX;
  *by = (double(r.pivotY) - r.penY) + oy * cf + ox * sf + r.penY;
}

}  // namespace

void placeGlyph(const NormalizedOutline* o, const GlyphPlacementRequest& r, bool centreShift, GlyphRenderParams* p,
                GlyphBox* box, GlyphScaleInfo* scales, GlyphPlacementRecord* record) {
  if (!o) {
    box->width = box->height = 0;
    return;
  }
  *p = GlyphRenderParams{};
  *scales = GlyphScaleInfo{};
  // 12 points at 96 dpi are 16 pixels.
  const double pixels = r.dpi == 72 ? double(r.pointSize) : double(r.pointSize) * r.dpi * (1.0 / 72);
  const double g = pixels / o->normEm;
  const double i = g * r.scaleX, h = g * r.scaleY;
  bool h3 = r.colorMode == kGlyphLcdRgb || r.colorMode == kGlyphLcdBgr;
  const bool v3 = r.colorMode == kGlyphLcdVrgb || r.colorMode == kGlyphLcdVbgr;
  const bool isRotated = r.angle != 0;
  const bool fitting = !isRotated && (r.gridFit == kGridFitPixel || r.gridFit == kGridFitSubpixel);
  const bool subpixel = r.gridFit == kGridFitSubpixel;
  double sx = i, sy = h, bx = 0, by = 0;
  double u = 0, v = 0;
  const bool zoneX = fitting && (o->flags & 1), zoneY = fitting && (o->flags & 2);
  if (!isRotated) {
    if (fitting) {
      double ox = 0, oy = 0;
      // The comma makes both assignments depend on the test. The position is in normalized units
      // with the offset added, while the size is a plain length and takes no offset.
      if (zoneX) u = double(o->zoneXPos) * o->normEm + o->offsetX, ox = double(o->normEm) * o->zoneXSize;
      if (zoneY) v = double(o->zoneYPos) * o->normEm + o->offsetY, oy = double(o->normEm) * o->zoneYSize;
      // Grey text with subpixel fitting is positioned in horizontal thirds too. This must come
      // before the rounding, the box padding and the record flags, which all read h3.
      if (subpixel && r.colorMode == kGlyphGrey) h3 = true;
      if (ox != 0) {
        const double m = i * ox;
        // A zone 2.4 px wide becomes 2 px, or trunc(7.7) / 3 = 2.333 px in thirds.
        const double n = subpixel && h3 ? std::trunc(3 * m + 0.5) / 3 : std::trunc(m + 0.5);
        // A zone that rounds to 0 keeps the unfitted scale, or the glyph would collapse. The test
        // also prevents a division by zero when the scale is 0.
        if (n != 0) sx = i * n / m;
      }
      if (oy != 0) {
        const double m = h * oy;
        // Whole-pixel heights round up much earlier than widths: 2.3 px gives trunc(3.1) = 3,
        // while 2.1 px gives trunc(2.9) = 2.
        const double n = subpixel && v3 ? std::trunc(3 * m + 0.5) / 3 : std::trunc(m + 0.8);
        if (n != 0) sy = h * n / m;
      }
    }
    bx = r.penX - sx * o->offsetX;
    by = r.penY - sy * o->offsetY;
    // Applied before the zone shifts, which are measured on the moved grid.
    if (centreShift) bx -= 0.5, by -= 0.5;
    if (fitting) {
      // Without fitting the phase is left as the caller had it. At most one of h3 and v3 is set,
      // so the two axes never compete for it.
      box->phase = 1;
      if (zoneX) {
        scales->zoneShiftX = float(zoneShift(sx * u + bx, centreShift, subpixel && h3, &box->phase));
        bx += scales->zoneShiftX;
      }
      // The first step cancels the move caused by the fitted scale: the zone returns to penY + h *
      // (v - offsetY), and the shift is then taken from there.
      if (zoneY) {
        by += (h - sy) * (v - o->offsetY);
        scales->zoneShiftY = float(zoneShift(sy * v + by, centreShift, subpixel && v3, &box->phase));
        by += scales->zoneShiftY;
      }
    }
    p->xx = float(sx), p->xy = 0, p->yx = 0, p->yy = float(sy);
  } else if (i == 0 || h == 0) {
    // A rotated glyph with a zero scale gets an all-zero matrix, which makes both box sides 0
    // below.
    p->xx = p->xy = p->yx = p->yy = 0;
    bx = r.penX, by = r.penY;
  } else {
    rotated(r, i, h, o->offsetX, o->offsetY, p, &bx, &by);
    if (centreShift) bx -= 0.5, by -= 0.5;
  }
  const float kx = std::max({0.0f, p->xx, p->xy, p->xx + p->xy});
  const float ky = std::max({0.0f, p->yx, p->yy, p->yx + p->yy});
  const Corners low = lowCorners(p->xx, p->xy, p->yx, p->yy);
  box->width = sideToPixels(low.lx, kx, h3 ? 5.0 / 3 : 1.0);
  box->height = sideToPixels(low.ly, ky, v3 ? 5.0 / 3 : 1.0);
  // A low corner at 7.76 gives origin 8 in whole pixels, but 7 with thirds, where 1/6 is added
  // instead of 0.5.
  box->originX = floorToInt(bx + low.lx + (h3 ? kSixth : 0.5));
  box->originY = floorToInt(by + low.ly + (v3 ? kSixth : 0.5));
  double tx = bx - box->originX, ty = by - box->originY;
  // This follows the origin computation, so the box still depends on the real pen and just the
  // translation loses the fraction.
  if (r.gridFit == kGridFitIdeograph && !isRotated) {
    // Outline-fitted glyphs are drawn as if the pen stood on a whole pixel.
    tx -= double(r.penX) - std::floor(double(r.penX) + 0.5);
    ty -= double(r.penY) - std::floor(double(r.penY) + 0.5);
  }
  p->tx = float(tx), p->ty = float(ty);
  p->colorMode = r.colorMode;
  p->outsideCutoff = r.outsideCutoff, p->insideCutoff = r.insideCutoff;
  p->fringeLimitOn = r.fringeLimitOn, p->fringeFactor = r.fringeFactor;
  p->gridFit = isRotated ? 0 : r.gridFit;
  p->pixelScale = float(g);
  scales->unitScaleX = float(i * o->scale), scales->unitScaleY = float(h * o->scale);
  scales->fittedScaleX = float(sx * o->scale), scales->fittedScaleY = float(sy * o->scale);
  // Nothing stored here depends on the pen, so one record serves the same glyph at other
  // positions.
  if (record) {
    record->flags = (fitting ? kPlacedFitted : 0) | (h3 ? kPlacedThirdsX : 0) | (v3 ? kPlacedThirdsY : 0) |
                    (subpixel ? kPlacedSubpixel : 0) | (zoneX ? kPlacedZoneX : 0) | (zoneY ? kPlacedZoneY : 0);
    record->zoneX = float(double(o->zoneXPos) * o->normEm + o->offsetX);
    record->zoneY = float(double(o->zoneYPos) * o->normEm + o->offsetY);
    record->offsetX = o->offsetX, record->offsetY = o->offsetY;
    record->sx = float(sx), record->sy = float(sy);
    record->unfittedY = float(h);
    record->unitScaleX = scales->unitScaleX, record->unitScaleY = scales->unitScaleY;
    record->fittedScaleX = scales->fittedScaleX, record->fittedScaleY = scales->fittedScaleY;
  }
}

void placeGlyphFromOutline(const TextGlyphOutline& outline, const GlyphPlacementRequest& request, bool centreShift,
                           GlyphRenderParams* params, GlyphBox* box, GlyphScaleInfo* scales,
                           GlyphPlacementRecord* record) {
  // placeGlyph reads header fields alone, so a header on the stack is enough and no normalized
  // path has to be allocated.
  NormalizedOutline header{};
  header.magic = kNormalizedOutlineMagic;
  header.headerSize = 80;
  header.totalSize = 80;
  header.code = outline.code;
  computeNormalization(outline, &header.scale, &header.offsetX, &header.offsetY, &header.normEm);
  copyZones(outline, &header);
  placeGlyph(&header, request, centreShift, params, box, scales, record);
}

// Pen, pivot and angle come from the request; size, scales, colour mode and grid fit are taken
// from the record. The request must therefore describe the same glyph setup apart from its
// position.
void placeCachedGlyph(const GlyphPlacementRequest& r, const GlyphPlacementRecord& rec, bool centreShift,
                      GlyphBox* box, GlyphScaleInfo* scales) {
  *scales = GlyphScaleInfo{};
  const double sx = rec.sx, sy = rec.sy;
  GlyphRenderParams p;
  double bx, by;
  // Rotation switches fitting off, so for a rotated glyph the recorded sx and sy are the plain
  // scales that rotated() expects.
  if (r.angle == 0 || sx == 0 || sy == 0) {
    p.xx = rec.sx, p.xy = 0, p.yx = 0, p.yy = rec.sy;
    bx = r.penX - sx * rec.offsetX;
    by = r.penY - sy * rec.offsetY;
  } else {
    rotated(r, sx, sy, rec.offsetX, rec.offsetY, &p, &bx, &by);
  }
  if (centreShift) bx -= 0.5, by -= 0.5;
  if (rec.flags & kPlacedFitted) {
    box->phase = 1;
    if (rec.flags & kPlacedZoneX) {
      const bool thirds = (rec.flags & kPlacedThirdsX) && (rec.flags & kPlacedSubpixel);
      scales->zoneShiftX = float(zoneShift(sx * rec.zoneX + bx, centreShift, thirds, &box->phase));
      bx += scales->zoneShiftX;
    }
    // unfittedY is recorded for this step: it restores the zone's unfitted height before the shift
    // is measured, as in placeGlyph.
    if (rec.flags & kPlacedZoneY) {
      by += (double(rec.unfittedY) - sy) * (double(rec.zoneY) - rec.offsetY);
      const bool thirds = (rec.flags & kPlacedThirdsY) && (rec.flags & kPlacedSubpixel);
      scales->zoneShiftY = float(zoneShift(sy * rec.zoneY + by, centreShift, thirds, &box->phase));
      by += scales->zoneShiftY;
    }
  }
  const Corners low = lowCorners(p.xx, p.xy, p.yx, p.yy);
  box->originX = floorToInt(bx + low.lx + ((rec.flags & kPlacedThirdsX) ? kSixth : 0.5));
  box->originY = floorToInt(by + low.ly + ((rec.flags & kPlacedThirdsY) ? kSixth : 0.5));
  scales->unitScaleX = rec.unitScaleX, scales->unitScaleY = rec.unitScaleY;
  scales->fittedScaleX = rec.fittedScaleX, scales->fittedScaleY = rec.fittedScaleY;
}

}  // namespace tq::text
