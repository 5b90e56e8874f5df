/*
 * Checks glyph placement by mapping known points back to the device through the returned matrix,
 * translation and box origin. A hand-made normalized header goes through a small wrapper that
 * collects the outputs of placeGlyph. The cases cover zone fitting, thirds, rotation, extreme
 * input, reuse of a cached record and placement straight from an outline. With the header used
 * here, 16 px text has a matrix scale of 22.4, on which the worked numbers below rest.
 */
#include "text/antialias/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tq::text {
namespace {

// A header as normalization makes it: em 1024 over a 1.4 * 1024 square.
NormalizedOutline header(uint32_t zones = 0, float zx = 0, float zy = 0, float zw = 0, float zh = 0) {
  NormalizedOutline h{};
  h.magic = kNormalizedOutlineMagic;
  h.headerSize = h.totalSize = 80;
  // scale is 1 / 1433.6, so normEm is 1 / 1.4, about 0.714, and a 16 px em gives a unit square of
  // 16 * 1.4 = 22.4 px.
  h.scale = 1 / (1.4f * 1024);
  h.normEm = 1024 * h.scale;
  h.offsetX = 0.1f;
  h.offsetY = 0.2f;
  h.flags = zones;
  h.zoneXPos = zx, h.zoneYPos = zy, h.zoneXSize = zw, h.zoneYSize = zh;
  return h;
}

struct Placed {
  GlyphRenderParams p;
  GlyphBox box;
  GlyphScaleInfo scales;
  GlyphPlacementRecord record;
};
// The fresh GlyphBox matters: its phase starts at 0, and unfitted placement does not write it.
Placed place(const NormalizedOutline& h, const GlyphPlacementRequest& r, bool centre = false) {
  Placed out;
  placeGlyph(&h, r, centre, &out.p, &out.box, &out.scales, &out.record);
  return out;
}

TEST(GlyphPlacement, WithoutZonesPixelFittingOnlySetsThePhase) {
  const NormalizedOutline h = header();
  GlyphPlacementRequest r;
  r.penX = 10.25f, r.penY = 20.5f, r.pointSize = 16;
  const Placed plain = place(h, r);
  r.gridFit = kGridFitPixel;
  // Fitting is requested, but the header's zone flags are 0, so neither scale nor position may
  // move.
  const Placed fitted = place(h, r);
  EXPECT_EQ(plain.box.phase, 0);
  EXPECT_EQ(fitted.box.phase, 1);
  EXPECT_EQ(fitted.p.xx, plain.p.xx);
  EXPECT_EQ(fitted.p.tx, plain.p.tx);
  EXPECT_EQ(fitted.box.originX, plain.box.originX);
  // G = 16 px / normEm; the em maps to 16 px.
  EXPECT_FLOAT_EQ(plain.p.xx * h.normEm, 16);
  EXPECT_FLOAT_EQ(plain.p.pixelScale, 16 / h.normEm);
  EXPECT_FLOAT_EQ(plain.scales.unitScaleX, 16.0f / 1024);
  // The box is one pixel larger than the transformed unit square (truncated).
  EXPECT_EQ(plain.box.width, uint16_t(plain.p.xx + 1));
  // 10.25 - 2.24 + 0.5 = 8.51, so the box starts at 8.
  EXPECT_EQ(plain.box.originX, int32_t(std::floor(10.25 - plain.p.xx * 0.1 + 0.5)));
  // The pen's font-unit origin lands on the pen.
  EXPECT_NEAR(plain.p.xx * h.offsetX + plain.p.tx + plain.box.originX, 10.25, 1e-4);
  // Adding the box origin back undoes the split between whole pixels and translation, which leaves
  // the position on the device.
  EXPECT_NEAR(plain.p.yy * h.offsetY + plain.p.ty + plain.box.originY, 20.5, 1e-4);
}

TEST(GlyphPlacement, ZoneWidthsRoundToWholePixels) {
  // At 16 px a zone of z em is 16 z px wide.
  struct Case {
    // In the second case x is 2.6 + 0.5 = 3.1, cut to 3, and y is 2.1 + 0.8 = 2.9, cut to 2.
    float xPixels, yPixels;
    float fittedX, fittedY;
  } cases[] = {
      {2.4f, 2.2f, 2, 3},      // x rounds at 0.5, y at 0.2 above the whole pixel
      {2.6f, 2.1f, 3, 2},
      {0.3f, 0.1f, 0.3f, 0.1f},  // rounds to 0 pixels: the unfitted scale stays
  };
  for (const Case& c : cases) {
    // Zone sizes are fractions of the em, so pixels are divided by the 16 px em: 2.4 px is 0.15.
    // Flags 3 switch on both zones.
    const NormalizedOutline h = header(3, 0.3f, 0.4f, c.xPixels / 16, c.yPixels / 16);
    GlyphPlacementRequest r;
    r.pointSize = 16;
    r.gridFit = kGridFitPixel;
    const Placed out = place(h, r);
    EXPECT_NEAR(out.p.xx * h.normEm * h.zoneXSize, c.fittedX, 1e-4) << c.xPixels;
    EXPECT_NEAR(out.p.yy * h.normEm * h.zoneYSize, c.fittedY, 1e-4) << c.yPixels;
    // An exact comparison, so it also proves that grey pixel fitting sets neither the thirds flags
    // nor the subpixel flag.
    EXPECT_EQ(out.record.flags, kPlacedFitted | kPlacedZoneX | kPlacedZoneY);
  }
}

TEST(GlyphPlacement, ZonePositionsLandOnPixelCentres) {
  // The zones are already 2 and 3 px in size, so the size fitting has next to nothing to do and
  // the test is about position.
  const NormalizedOutline h = header(3, 0.3f, 0.4f, 2.0f / 16, 3.0f / 16);
  for (bool centre : {false, true}) {
    GlyphPlacementRequest r;
    r.penX = 7.3f, r.penY = 11.8f, r.pointSize = 16, r.gridFit = kGridFitPixel;
    const Placed out = place(h, r, centre);
    // Takes the zone position in normalized units through the final transform to its place on the
    // device.
    const double ux = (out.p.xx * (h.zoneXPos * h.normEm + h.offsetX) + out.p.tx + out.box.originX);
    const double uy = (out.p.yy * (h.zoneYPos * h.normEm + h.offsetY) + out.p.ty + out.box.originY);
    // (The centre shift's half pixel is in these positions already.)
    const double want = centre ? 0.5 : 0.495;
    EXPECT_NEAR(ux - std::floor(ux), want, 1e-4) << centre;
    EXPECT_NEAR(uy - std::floor(uy), want, 1e-4) << centre;
  }
}

TEST(GlyphPlacement, SubpixelShiftsRoundToThirds) {
  // Choose pens whose unshifted zone position needs +0.3 or -0.3.
  struct Case {
    // 0.3 is above 1/6 and loses a third, -0.3 is below -1/6 and gains one, and 0.1 stays with the
    // middle phase.
    double shift;
    double rounded;
    int32_t phase;
  } cases[] = {{0.3, 0.3 - 1.0 / 3, 0}, {-0.3, -0.3 + 1.0 / 3, 2}, {0.1, 0.1, 1}};
  const NormalizedOutline h = header(1, 0.25f, 0, 2.0f / 16, 0);
  for (const Case& c : cases) {
    GlyphPlacementRequest r;
    r.pointSize = 16, r.gridFit = kGridFitSubpixel, r.colorMode = kGlyphLcdRgb;
    r.penX = 0;
    // A first placement with the pen at 0 yields the fitted scale and zone position, neither of
    // which depends on the pen.
    const Placed probe = place(h, r, true);
    // shift = floor(x) + 0.5 - x: move the pen so the shift becomes c.shift.
    const double x0 = probe.record.sx * probe.record.zoneX + (0 - probe.record.sx * h.offsetX) - 0.5;
    // Puts the zone at floor(x0) + 0.5 - shift. For a shift of 0.3 its fraction is 0.2, from which
    // the pixel centre is 0.3 away.
    r.penX = float(std::floor(x0) + 0.5 - c.shift - x0 + 0);
    const Placed out = place(h, r, true);
    EXPECT_NEAR(out.scales.zoneShiftX, c.rounded, 1e-4) << c.shift;
    EXPECT_EQ(out.box.phase, c.phase) << c.shift;
    EXPECT_EQ(out.record.flags & kPlacedThirdsX, kPlacedThirdsX);
  }
}

TEST(GlyphPlacement, RotatedGlyphsAreNotFitted) {
  const NormalizedOutline h = header(3, 0.3f, 0.4f, 2.4f / 16, 2.2f / 16);
  GlyphPlacementRequest r;
  // The pivot moves with the pen, so the glyph turns about its own origin and that point must stay
  // at (50, 40).
  r.penX = r.pivotX = 50, r.penY = r.pivotY = 40, r.pointSize = 16, r.angle = float(M_PI / 2);
  r.gridFit = kGridFitIdeograph;
  const Placed out = place(h, r);
  EXPECT_EQ(out.p.gridFit, 0);
  EXPECT_EQ(out.box.phase, 0);
  EXPECT_EQ(out.record.flags & kPlacedFitted, 0u);
  const float g = 16 / h.normEm;
  // A quarter turn has cosine 0 and sine 1, which leaves -g in xy and g in yx.
  EXPECT_NEAR(out.p.xx, 0, 1e-5);
  EXPECT_NEAR(out.p.xy, -g, 1e-4);
  EXPECT_NEAR(out.p.yx, g, 1e-4);
  // The font-unit origin still lands on the pen.
  EXPECT_NEAR(out.p.xx * h.offsetX + out.p.xy * h.offsetY + out.p.tx + out.box.originX, 50, 1e-3);
  EXPECT_NEAR(out.p.yx * h.offsetX + out.p.yy * h.offsetY + out.p.ty + out.box.originY, 40, 1e-3);
  // Not rotated, outline fitting keeps its request and the pen's fraction goes.
  r.angle = 0;
  // The pen's nearest whole pixel is 50, so 0.3 is taken off the translation and the origin lands
  // on 50.
  r.penX = 50.3f;
  const Placed fitted = place(h, r);
  EXPECT_EQ(fitted.p.gridFit, kGridFitIdeograph);
  EXPECT_NEAR(fitted.p.xx * h.offsetX + fitted.p.tx + fitted.box.originX, 50, 1e-3);
}

TEST(GlyphPlacement, ThirdPixelBoxesAndZeroScales) {
  const NormalizedOutline h = header();
  GlyphPlacementRequest r;
  r.pointSize = 16, r.colorMode = kGlyphLcdRgb, r.penX = 3.2f;
  const Placed out = place(h, r);
  // 22.4 + 1.667 = 24.07 gives 24 columns, while the height has the plain pad of 1 and gives 23
  // rows.
  EXPECT_EQ(out.box.width, uint16_t(out.p.xx + 5.0 / 3));
  EXPECT_EQ(out.box.height, uint16_t(out.p.yy + 1));
  // 3.2 - 2.24 + 0.167 = 1.13, so the origin is 1.
  EXPECT_EQ(out.box.originX, int32_t(std::floor(3.2 - out.p.xx * 0.1 + 1.0 / 6)));
  // All corners then share x = 0, and an empty extent gives width 0 without the padding.
  r.scaleX = 0;  // a zero-area box
  EXPECT_EQ(place(h, r).box.width, 0);
  // With an angle the zero x scale takes the branch that clears the whole matrix, so the height
  // becomes 0 as well.
  r.angle = 1;
  const Placed flat = place(h, r);
  EXPECT_EQ(flat.box.width, 0);
  EXPECT_EQ(flat.box.height, 0);
  GlyphBox box;
  // Non-zero beforehand, so the zeros checked below must come from the call.
  box.width = box.height = 9;
  GlyphRenderParams p;
  GlyphScaleInfo s;
  placeGlyph(nullptr, r, false, &p, &box, &s, nullptr);
  EXPECT_EQ(box.width, 0);
  EXPECT_EQ(box.height, 0);
}

// NaN and far pens, huge sizes and NaN scales convert without undefined
// behaviour and give boxes within their types.
TEST(GlyphPlacement, HostilePensAndSizesSaturate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const NormalizedOutline h = header(3, 0.3f, 0.4f, 0.1f, 0.1f);
  struct Case {
    // The pens include NaN, the lowest int32 value and 2147483648, one past the highest. The other
    // cases put NaN or huge values into size, scale and angle.
    float pen, size, scale, angle;
  } cases[] = {{nan, 12, 1, 0},     {1e30f, 12, 1, 0},  {-2147483648.0f, 12, 1, 0}, {2147483648.0f, 12, 1, 0.5f},
               {0, 1e4f, 1, 0},     {0, 12, nan, 0},    {0, 12, 1, nan},          {0, 1e30f, 1e30f, 0}};
  for (const Case& c : cases) {
    for (int32_t fit : {kGridFitNone, kGridFitPixel, kGridFitSubpixel, kGridFitIdeograph}) {
      GlyphPlacementRequest r;
      r.penX = r.penY = r.pivotX = r.pivotY = c.pen;
      r.pointSize = c.size, r.scaleX = r.scaleY = c.scale, r.angle = c.angle, r.gridFit = fit;
      const Placed out = place(h, r, true);
      GlyphBox cached;
      GlyphScaleInfo s;
      // The record may now hold NaN or infinite scales, so the cached path meets the same extremes
      // in its own conversions.
      placeCachedGlyph(r, out.record, true, &cached, &s);
      EXPECT_LE(out.box.width, 0xFFFF);
    }
  }
  // 10^4 points: a box far past the image limit, for the caller to draw as
  // an outline.
  GlyphPlacementRequest big;
  // The unit square is about 10,000 * 1.4 = 14,000 px wide at this size.
  big.pointSize = 1e4f;
  EXPECT_GT(place(header(), big).box.width, kMaxGlyphImageSide);
}

// A cached glyph reuses its record: the same origin, phase and scales as
// placing it afresh, at any pen.
TEST(GlyphPlacement, CachedPlacementMatchesAFreshOne) {
  // Neither zone has a whole size: 2.3 px fits to 2, or 7/3 in thirds, and 2.6 px to 3, or 8/3.
  // The fitted scales thus differ from the plain ones, and the recorded unfitted y scale is really
  // used.
  const NormalizedOutline h = header(3, 0.31f, 0.42f, 2.3f / 16, 2.6f / 16);
  for (int32_t mode : {kGlyphGrey, kGlyphLcdRgb, kGlyphLcdVrgb}) {
    for (int32_t fit : {kGridFitNone, kGridFitPixel, kGridFitSubpixel}) {
      for (float angle : {0.0f, 0.4f}) {
        for (bool centre : {false, true}) {
          GlyphPlacementRequest r;
          r.pointSize = 16, r.colorMode = mode, r.gridFit = fit, r.angle = angle;
          const Placed first = place(h, r, centre);
          // The record was made at pen 0 and is reused at a fractional pen with a negative y,
          // where floor and truncation differ. The pivot moves along for the rotated cases.
          r.penX = r.pivotX = 13.37f, r.penY = r.pivotY = -4.6f;
          const Placed fresh = place(h, r, centre);
          GlyphBox box;
          GlyphScaleInfo s;
          placeCachedGlyph(r, first.record, centre, &box, &s);
          const char* what = angle != 0 ? "rotated" : "upright";
          // Origins and phase must match exactly, since the cached bitmap would otherwise be drawn
          // a pixel or a third away.
          EXPECT_EQ(box.originX, fresh.box.originX) << mode << " " << fit << " " << what << centre;
          EXPECT_EQ(box.originY, fresh.box.originY) << mode << " " << fit << " " << what << centre;
          EXPECT_EQ(box.phase, fresh.box.phase) << mode << " " << fit << " " << what << centre;
          // The record keeps single-precision words.
          EXPECT_NEAR(s.zoneShiftX, fresh.scales.zoneShiftX, 1e-5);
          EXPECT_NEAR(s.zoneShiftY, fresh.scales.zoneShiftY, 1e-5);
          EXPECT_EQ(s.fittedScaleY, fresh.scales.fittedScaleY);
        }
      }
    }
  }
}

TEST(GlyphPlacement, FromAnOutlineMatchesTheNormalizedOne) {
  PathRecord rec[2] = {{kPathMoveTo, 0, 0, 0, 0}, {kPathLineTo, 500, 700, 0, 0}};
  TextGlyphOutline o;
  o.xMin = 20, o.yMin = -700, o.xMax = 520, o.yMax = 10;
  // The outline points at the local array, which has to stay alive until both placements are done.
  o.points = rec, o.pointCount = 2;
  o.zoneMask = 1;
  o.zoneValues[0] = uint16_t(15 << 10 | 300);
  o.zoneValues[2] = uint16_t(13 << 10 | 400);
  NormalizedOutline* n = normalizeOutline(&o);
  GlyphPlacementRequest r;
  r.pointSize = 24, r.gridFit = kGridFitPixel, r.penX = 5.5f;
  const Placed a = place(*n, r);
  Placed b;
  // One result comes from the allocated normalized outline, the other from the header that
  // placeGlyphFromOutline builds on the stack. Both end in placeGlyph, so exact equality is
  // expected.
  placeGlyphFromOutline(o, r, false, &b.p, &b.box, &b.scales, &b.record);
  EXPECT_EQ(a.box.originX, b.box.originX);
  EXPECT_EQ(a.box.width, b.box.width);
  EXPECT_EQ(a.p.tx, b.p.tx);
  EXPECT_EQ(a.scales.zoneShiftX, b.scales.zoneShiftX);
  // The test owns the normalized outline. EXPECT failures do not leave the function, so this line
  // is reached after them too.
  freeNormalizedOutline(n);
}

}  // namespace
}  // namespace tq::text
