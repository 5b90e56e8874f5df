/*
 * Turns one glyph of a CFF or TrueType font into an outline or a coverage bitmap under a 2x2
 * matrix plus an offset. Each request clears the scaler's error, checks the transform's limits,
 * prepares the size if the cached one no longer fits, runs the charstring or the TrueType engine
 * into a sink, and then publishes the result. Both backends share the decomposed scale and
 * rotation, the outline recorder and the rasterizer held in the scaler. A failure at any stage
 * lands in the scaler's error, and the result is then reset to an empty glyph whose advance is the
 * bare offset.
 */
#include "text/fonts/glyphs/glyph_scaler.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "text/fonts/glyphs/charstring.h"
#include "text/fonts/glyphs/glyph_sites.h"
#include "text/fonts/glyphs/truetype_engine.h"

namespace tq::fonts {
namespace {

// Both limits are 16.16 values held in 64 bits. With matrix entries of at most 2000, the sums of
// two products in decomposeTransform stay near 3.4e16, well inside int64_t. Offsets stop at 24000,
// which still fits a 32-bit Fixed.
constexpr int64_t kMaxScale = int64_t{2000} << 16;
constexpr int64_t kMaxOffset = int64_t{24000} << 16;

// The negation is done in 64 bits because the most negative Fixed has no positive 32-bit
// counterpart. A value exactly on a limit passes.
bool withinLimits(const GlyphTransform& t) {
  for (Fixed v : {t.a, t.b, t.c, t.d}) {
    if (v > kMaxScale || -int64_t{v} > kMaxScale) return false;
  }
  for (Fixed v : {t.tx, t.ty}) {
    if (v > kMaxOffset || -int64_t{v} > kMaxOffset) return false;
  }
  return true;
}

// Leaves the outline's buffer alone, so a caller can hand the same object to the next request.
// Readers must go by intCount, which is zero here, and not by whether the buffer is null.
void resetOutline(GlyphOutline* o, const GlyphTransform& t) {
  std::memset(o->bounds, 0, sizeof o->bounds);
  o->intCount = o->moveCount = o->lineCount = o->quadCount = o->cubicCount = 0;
  o->advance = {t.tx, t.ty};
}

// Keeps buffer and bufferCapacity, so that a failed glyph does not cost the next one its storage.
void resetBitmap(GlyphBitmap* b, const GlyphTransform& t) {
  b->width = b->height = 0;
  b->left = b->top = 0;
  b->rowBytes = 0;
  b->advance = {t.tx, t.ty};
}

}  // namespace

// The darkening of one direction, in font units per side. e is the font
// matrix's scale in thousandths of an em per unit, p the pixels per em,
// extra a synthetic-bold amount. The curve of D (thousandths of an em, both
// sides) over the stem's width in thousandths of a pixel is continuous:
// 400 / p up to half a pixel, falling to 275 / p at one pixel, flat to 1.667
// pixels and falling to nothing at 2.333.
Fixed darkeningAmount(Fixed e, Fixed p, Fixed stem, Fixed extra, bool on) {
  // Below 655, about 0.01 in 16.16, the scale is too small to divide by usefully, so even
  // synthetic bold is dropped. With darkening off but extra set, the function goes on and returns
  // half of extra.
  if (e < 655 || (extra == 0 && !on)) return 0;
  Fixed amount = 0;
  if (on) {
    // f is the stem in thousandths of an em and g the same in thousandths of a pixel, both 16.16.
    // A stem of 75 units with e = 1 at 20 pixels per em gives f = 75 and g = 1500, so the flat
    // part applies: d = 275 / 20 = 13.75. The sum is unsigned so that an overflow wraps and is not
    // undefined.
    Fixed f = mulFix16(Fixed(uint32_t(stem) + uint32_t(extra)), e);
    Fixed g = mulFix16(f, Fixed(p));
    int32_t pixelsThousandths = g >> 16;
    Fixed d = 0;
    if (pixelsThousandths < 500) {
      d = divFix16(400 << 16, p);
    } else if (pixelsThousandths < 1000) {
      // 16384 is a slope of 0.25. At half a pixel f is 500 / p, which gives 525 / p - 125 / p =
      // 400 / p, and at one pixel 525 / p - 250 / p = 275 / p. Constant and slope must change
      // together, or stems of nearly equal width would jump in weight.
      d = divFix16(525 << 16, p) - mulFix16(f, 16384);
    } else if (pixelsThousandths < 1667) {
      d = divFix16(275 << 16, p);
    } else if (pixelsThousandths < 2333) {
      // 27066 is a slope of about 0.413: 963 - 0.413 * 1667 is about 275, and 963 - 0.413 * 2333
      // is about 0.
      d = divFix16(963 << 16, p) - mulFix16(f, 27066);
    }
    // d covers both sides in thousandths of an em, so dividing by 2e gives font units for one
    // side: 13.75 becomes 6.875 at e = 1. The doubling is clamped because 2 * e may not fit 32
    // bits.
    amount = divFix16(d, Fixed(2 * int64_t{e} > INT32_MAX ? INT32_MAX : 2 * e));
  }
  return Fixed(uint32_t(amount) + uint32_t(extra / 2));
}

// Continuous over the stem's width in pixels: 300 / p at half a pixel,
// 250 / p from one to 1.667 pixels, nothing from 2.333 on.
Fixed trueTypeDarkening(Fixed p, Fixed stem) {
  if (p < (4 << 16)) p = 4 << 16;
  int64_t g = (int64_t{stem} * p) >> 32;  // thousandths of a pixel
  if (g < 500) return divFix16(300 << 16, p);
  if (g < 1000) return Fixed(int64_t{divFix16(350 << 16, p)} - mulFix16(stem, 6554));
  if (g < 1667) return divFix16(250 << 16, p);
  if (g < 2333) return Fixed(int64_t{divFix16(875 << 16, p)} - mulFix16(stem, 24576));
  return 0;
}

namespace {

// Prepares the size of a CFF request: the decomposition times the font
// matrix, and the one-bit threshold. Runs only when something changed.
void cffPrepareSize(GlyphScaler* s, uint32_t glyph, const GlyphTransform& t, int32_t factor) {
  CffFont* cff = s->cff;
  // The font dictionary has to be chosen first, since it settles which font matrix and standard
  // stem widths the rest of the function reads. Two glyphs of one font may therefore need
  // different set-ups at the same transform.
  bool changed = cffSelectFontDict(cff, glyph) != 0;
  if (failed(&s->error)) return;
  const Fixed request[4] = {t.a, t.b, t.c, t.d};
  // The offset is left out of the comparison, since it moves the glyph without changing its size.
  // The font matrix is part of it, because the cached scale already includes that matrix.
  if (!s->prepared || std::memcmp(request, s->lastTransform, sizeof request) != 0 ||
      std::memcmp(cff->fontMatrix, s->lastFontMatrix, sizeof s->lastFontMatrix) != 0 || factor != s->lastFactor) {
    std::memcpy(s->lastTransform, request, sizeof request);
    std::memcpy(s->lastFontMatrix, cff->fontMatrix, sizeof s->lastFontMatrix);
    s->lastFactor = factor;
    s->prepared = 1;
    decomposeTransform(s, t.a, t.b, t.c, t.d, factor);
    const Fixed m[6] = {s->scaleX, 0, s->skewX, s->scaleY, 0, 0};
    Fixed out[6];
    concatFontMatrix(cff->fontMatrix, m, out);
    // The scales now go from font units to pixels. s->ppem is not updated: it keeps the vertical
    // scale from before the font matrix, which is what makes it pixels per em.
    s->scaleX = out[0];
    s->skewX = out[2];
    s->scaleY = out[3];
    changed = true;
  }
  int32_t darkeningFlag = (s->flags & kFlagDarkening) != 0;
  if (darkeningFlag != s->lastDarkeningFlag) {
    s->lastDarkeningFlag = darkeningFlag;
    changed = true;
  }
  if (changed) {
    // A matrix entry of 0.001 gives 1.0, that is, one font unit is one thousandth of an em.
    Fixed e = mulFract(1000 << 16, cff->fontMatrix[0]);
    Fixed ePrime = mulFract(1000 << 16, cff->fontMatrix[3]);
    // Without a standard width the stem is taken as 75 thousandths of an em, turned into font
    // units by dividing by e.
    s->stemX = cff->stdVW > 0 ? cff->stdVW : divFix16(75 << 16, e);
    // The horizontal stem is an assumed 110 thousandths of an em, or 75 when the font's own value
    // is less than half the vertical one. Widths of 90 and 40 count as thin (80 < 90), 90 and 50
    // do not. The test is done in 64 bits because doubling could overflow.
    bool thin = cff->stdHW > 0 && int64_t{cff->stdHW} * 2 < cff->stdVW;
    s->stemY = divFix16((thin ? 75 : 110) << 16, ePrime);
    const bool darkening = darkeningFlag != 0;
    const Fixed p = s->ppem > (4 << 16) ? s->ppem : (4 << 16);
    // Units per em as 16.16 (at most 32767 so that the shift stays in range).
    const uint32_t upm = unitsPerEm(s->font) == 0 ? 1000 : unitsPerEm(s->font) > 32767 ? 32767 : unitsPerEm(s->font);
    // Synthetic bold replaces the darkening curve in x and does not add to it. With 1000 units per
    // em at 20 pixels, one pixel is 50 units, so an amount of 30 is raised to 50 and each side
    // gets 25.
    if (s->emboldenX > 0) {
      // Synthetic bold widens by at least one pixel, half on each side.
      Fixed onePixel = divFix16(Fixed(upm << 16), p);
      s->darkenX = e >= 655 ? (s->emboldenX < onePixel ? onePixel : s->emboldenX) / 2 : 0;
    } else {
      s->darkenX = darkeningAmount(e, p, s->stemX, 0, darkening);
    }
    s->darkenY = darkeningAmount(ePrime, p, s->stemY, s->emboldenY, darkening);
    s->darkeningActive = s->darkenX != 0 || s->darkenY != 0;
    s->reverse = 0;
    // The zones are built from the final scaleY and darkenY, so this must stay behind both. A
    // change to either without a new call would leave hinting with zones for another size.
    BlueZoneParams params{s->scaleY, s->darkenY, darkeningFlag, int32_t(unitsPerEm(s->font)), s->font->ascender,
                          s->font->descender};
    setupBlueZones(&s->zones, cff, params);
  }
  // Outside the block above, so the threshold is worked out again for each glyph from the cached
  // stems.
  Fixed px = mulFract(s->ppem, cff->fontMatrix[0]);
  Fixed py = mulFract(s->ppem, cff->fontMatrix[3]);
  int64_t wx = mulFix16(s->stemX + s->darkenX, px) / 2;
  int64_t wy = mulFix16(s->stemY + s->darkenY, py);
  int64_t w = wx < wy ? wx : wy;
  // The threshold is 255 times w in pixels, rounded and held to 0..128. A w of 0.4 gives 102; from
  // about half a pixel on the cap of 128 applies. Thin stems thus get a lower threshold, so that
  // their weak coverage is not lost when the bitmap is reduced to bits.
  int64_t threshold = (255 * w + 32768) >> 16;
  s->monoThreshold = int32_t(threshold > 128 ? 128 : threshold < 0 ? 0 : threshold);
}

// Opens the glyph's charstring (glyph 0 for an index beyond the font).
bool openGlyph(GlyphScaler* s, uint32_t* glyph, CharstringReader* reader) {
  if (*glyph >= cffGlyphCount(s->cff)) *glyph = 0;
  if (cffOpenCharstring(s->cff, *glyph, reader) != 0) {
    setFirstError(&s->error, glyphError(GlyphSite::ScalerOpenGlyph, kModScaler, kErrMalformed));
    return false;
  }
  return true;
}

// Copies the scaler's state by value except for the zones, which it points to, so the result must
// not outlive the scaler or a new set-up of the zones. Because reverse is copied, a change to it
// takes effect only in a transform built afterwards.
DeviceTransform deviceTransform(const GlyphScaler* s, FixedPoint origin) {
  DeviceTransform d;
  d.scaleX = s->scaleX;
  d.skewX = s->skewX;
  d.scaleY = s->scaleY;
  std::memcpy(d.rotation, s->rotation, sizeof d.rotation);
  d.origin = origin;
  d.zones = &s->zones;
  d.hinting = (s->flags & kFlagHinting) != 0;
  d.darkening = s->darkeningActive;
  d.darkenX = s->darkenX;
  d.darkenY = s->darkenY;
  d.reverse = s->reverse;
  return d;
}

bool requestStart(GlyphScaler* s, EngineErrorCode* error, const GlyphTransform& t) {
  // The scaler's error belongs to a single request. Without the reset, one bad glyph would make
  // the later ones fail too.
  s->error = 0;
  if (!withinLimits(t)) {
    setFirstError(&s->error, glyphError(GlyphSite::ScalerLimits, kModScalerInterface, kErrOverflow));
    return false;
  }
  return true;
}

constexpr int32_t kModTrueTypeScaler = 52;

// The engine's results as the scaler sees them.
constexpr int32_t kTtResultAgainUnhinted = kTtRetryUnhinted;  // -20
constexpr int32_t kTtResultAgainSupersampled = kTtRetrySupersampled;  // -19
constexpr int32_t kTtResultSizeFailed = -12;
constexpr int32_t kTtResultUnsupported = -13;
constexpr int32_t kTtResultNoMemory = -4;  // or the glyph was not selectable, or table bytes missing
constexpr int32_t kTtResultLoadFailed = -8;

// Configures the engine for the scaler's render mode and marks the size
// pending, so that the next glyph run sets it: 0, or -13 for an
// oversampling the engine does not support. The engine stays open across
// configurations (its font program holds only definitions, which no size
// changes), so a new size costs the size set-up and the control value
// program, not a new opening.
int32_t configureTrueTypeEngine(GlyphScaler* s, const TtMatrix& size) {
  // Dropped here because renderTrueTypeGlyph carries bit 0x400 from glyph to glyph, and it should
  // not reach a new configuration.
  s->ttRequestFlags = 0;
  // Render mode, oversampling numerator and its x and y divisors.
  int32_t mode = s->ttRenderMode, numerator = 1, divX = 1, divY = 1;
  switch (s->renderMode) {
    case kRenderOneBit: mode = 0; numerator = 1; divX = 1; divY = 1; break;
    case kRenderGrey: mode = 7; numerator = 8; divX = 1; divY = 4; break;
    case kRenderSubpixel: mode = 7; numerator = 6; divX = 1; divY = 3; break;
    default: numerator = s->ttOversamplingX > s->ttOversamplingY ? s->ttOversamplingX : s->ttOversamplingY; break;
  }
  bool known = false;
  for (int32_t n : {1, 2, 3, 4, 6, 8, 9, 10, 16}) known = known || n == numerator;
  if (!known || (mode != 0 && mode != 7) || divX < 1 || divX > numerator || divY < 1 || divY > numerator)
    return kTtResultUnsupported;
  // Only the axis with the greater oversampling keeps it; the other goes to 1. Grey gives 8 / 1 =
  // 8 and 8 / 4 = 2, so 8 by 1; subpixel gives 6 and 2, so 6 by 1. On a tie x is the one set to 1.
  int32_t fx = numerator / divX, fy = numerator / divY;
  if (fx > fy) fy = 1;
  else fx = 1;
  s->ttRenderMode = mode;
  s->ttOversamplingX = fx;
  s->ttOversamplingY = fy;
  s->ttSize[0] = size.xx;
  s->ttSize[1] = size.xy;
  s->ttSize[2] = size.yx;
  s->ttSize[3] = size.yy;
  s->ttSizePending = 1;
  return 0;
}

// Prepares a TrueType size: the decomposition, the engine's configuration
// when the transform changed, and the one-bit threshold.
bool ttPrepareSize(GlyphScaler* s, uint32_t glyph, const GlyphTransform& t, int32_t factor) {
  // Unlike openGlyph, which falls back to glyph 0, an index beyond the font is an error here. A
  // font without a usable count has zero glyphs, so each index fails.
  if (glyph >= scalerGlyphCount(s)) {
    setFirstError(&s->error, glyphError(GlyphSite::TtGlyphRange, kModTrueTypeScaler, kErrState));
    return false;
  }
  const Fixed request[4] = {t.a, t.b, t.c, t.d};
  // A change of render mode or flags has no comparison of its own here: the setters clear
  // prepared, and that forces this block to run.
  if (!s->prepared || std::memcmp(request, s->lastTransform, sizeof request) != 0 || factor != s->lastFactor) {
    std::memcpy(s->lastTransform, request, sizeof request);
    s->lastFactor = factor;
    s->prepared = 1;
    decomposeTransform(s, t.a, t.b, t.c, t.d, factor);
    TtMatrix m;
    m.xx = s->scaleX;
    m.xy = 0;
    m.yx = s->skewX;
    m.yy = s->scaleY;
    if (configureTrueTypeEngine(s, m) != 0) {
      setFirstError(&s->error, glyphError(GlyphSite::TtSizeSetUp, kModTrueTypeScaler, kErrMalformed));
      // The request was already stored as the last one, so without this an identical request would
      // match the cache and go on with a size that was never configured.
      s->prepared = 0;
      return false;
    }
    // Darkening and synthetic bold, in thousandths of an em per side.
    const Fixed p = s->ppem > (4 << 16) ? s->ppem : (4 << 16);
    const int64_t upm = unitsPerEm(s->font) == 0 ? 1000 : unitsPerEm(s->font);
    const bool darkening = (s->flags & kFlagDarkening) != 0;
    int64_t boldX = s->emboldenX, d = 0;  // 16.16 font units, thousandths
    if (boldX > 0) {
      // Both sides are 16.16: 2048 units per em at 16 pixels make one pixel 128 units, or 62.5
      // thousandths of an em. Halved below, that is at least half a pixel on each side.
      int64_t onePixel = (upm << 32) / p;  // at least a pixel in all
      if (boldX < onePixel) boldX = onePixel;
    } else if (darkening) {
      d = trueTypeDarkening(p, s->weightStem);
    }
    // From here on the amounts are thousandths of an em for one side. d and boldX exclude each
    // other: darkening is looked up only when there is no synthetic bold in x.
    const int64_t horizontal = (d + boldX * 1000 / upm) / 2;
    const int64_t vertical = int64_t{s->emboldenY} * 1000 / upm / 2;
    const int64_t vertical2 =
        darkening && s->emboldenY == 0 ? int64_t{trueTypeDarkening(p, 110 << 16)} / 2 : vertical;
    // The one-bit threshold follows the darkened stem in pixels.
    int64_t stemPixels = (int64_t{s->weightStem} + horizontal) * (s->ppem >> 6) / (1000 << 10);  // 16.16
    // With a stem of 75 and no darkening, 10 pixels per em give 0.75 pixels; half of that times
    // 255 rounds to 96. At 16 pixels per em the result would be 153 and is capped at 128.
    int64_t threshold = ((255 * (stemPixels / 2)) + 32768) >> 16;
    s->monoThreshold = int32_t(threshold > 128 ? 128 : threshold < 0 ? 0 : threshold);
    // To device pixels; x by the x scale, which also carries a subpixel
    // bitmap's tripled width.
    // The engine darkens before the transform's rest (mirrors included),
    // so only the scale's magnitude counts.
    auto pixels = [](int64_t thousandths, Fixed scale) {
      int64_t v = thousandths * (scale < 0 ? -int64_t{scale} : int64_t{scale}) / (int64_t{1000} << 16);
      // The lower bound is -INT32_MAX and not INT32_MIN, so that ttRunGlyph can negate the amounts
      // without overflow.
      return Fixed(v > INT32_MAX ? INT32_MAX : v < -INT32_MAX ? -INT32_MAX : v);
    };
    s->ttDarkenX = -pixels(horizontal, s->scaleX);
    s->ttDarkenY = pixels(vertical, s->ppem);
    s->ttDarkenY2 = pixels(vertical2, s->ppem);
  }
  return true;
}

// Saturates evenly on both sides, so a doubled darkening amount can still be negated. The product
// is formed in 64 bits before the clamp.
Fixed doubled(int64_t v, int32_t factor) {
  v *= factor;
  return Fixed(v > INT32_MAX ? INT32_MAX : v < -INT32_MAX ? -INT32_MAX : v);
}

// One glyph through the engine: in, the hinting choice and the emission;
// out, the engine's flags and the glyph's result.
struct TtRun {
  bool hinting = false;
  TtEmitParams emit;
  int32_t flags = 0;
  TtGlyphResult result;
};

// Sets a pending size, selects and loads the glyph, and loads it again
// unhinted when the hinted load failed. 0, -19 or -20 (render again),
// -12 (the size set-up failed: it stays pending), -4 (the glyph could not
// be selected or table bytes were not delivered) or -8 (another failure).
int32_t renderTrueTypeGlyph(GlyphScaler* s, uint32_t glyph, TtRun* run) {
  TrueTypeEngine* e = s->trueType;
  // Bit 0x400 outlives the glyph because it can come from setting the size, which later glyphs at
  // that size do not repeat.
  s->ttRequestFlags &= 0x400;
  run->flags = 0;
  // The size is set as late as possible, so a configuration that is replaced before a glyph is
  // drawn costs nothing. The pending mark is cleared only after success, which makes the next
  // glyph try again.
  if (s->ttSizePending) {
    TtMatrix m;
    m.xx = s->ttSize[0];
    m.xy = s->ttSize[1];
    m.yx = s->ttSize[2];
    m.yy = s->ttSize[3];
    int32_t flags = 0;
    int32_t err = setTrueTypeSize(e, m, &flags);
    s->ttRequestFlags |= flags & 0x400;
    if (err != 0) {
      run->flags |= s->ttRequestFlags;
      return kTtResultSizeFailed;
    }
    s->ttSizePending = 0;
  }
  if (selectTrueTypeGlyph(e, glyph) != 0) return kTtResultNoMemory;
  run->emit.renderMode = s->ttRenderMode;
  run->emit.oversamplingX = s->ttOversamplingX;
  int32_t r = loadSelectedTrueTypeGlyph(e, run->hinting, run->emit, &run->result);
  s->ttRequestFlags |= run->result.flags & 0x400;
  // The two render-again results are requests to the caller and not failures, so they must pass
  // through untouched; falling back to an unhinted load here would hide them. The flags of the
  // hinted attempt are merged first, because the second load reuses run->result.
  if (r != 0 && r != kTtResultAgainSupersampled && r != kTtResultAgainUnhinted && run->hinting) {
    run->flags |= s->ttRequestFlags | run->result.flags;
    r = loadSelectedTrueTypeGlyph(e, false, run->emit, &run->result);
  }
  if (r != 0 && r != kTtResultAgainSupersampled && r != kTtResultAgainUnhinted)
    r = r == kTtNoTableData ? kTtResultNoMemory : kTtResultLoadFailed;
  run->flags |= s->ttRequestFlags | run->result.flags;
  return r;
}

// The supersampled retry: the size doubled with the second control value
// slot, the glyph scaled back at emission; the normal size is set again at
// the next glyph.
int32_t ttSupersampledRetry(GlyphScaler* s, uint32_t glyph, TtRun* run) {
  TrueTypeEngine* e = s->trueType;
  const int32_t factor = 2;
  // A count of -1 is left as it is, so the counter does not step from there to 0.
  if (s->retryCount != -1) s->retryCount++;
  const Fixed normal[4] = {s->ttSize[0], s->ttSize[1], s->ttSize[2], s->ttSize[3]};
  for (int k = 0; k < 4; k++) s->ttSize[k] = doubled(normal[k], factor);
  s->ttSizePending = 1;
  TtEmitParams& p = run->emit;
  // Both checks are off because there is no further round: ttRunGlyph treats another request to
  // render again as an error.
  p.unhintedRetryCheck = false;
  p.complexityCheck = false;
  p.scaleFactor = factor;
  p.darkenX = doubled(p.darkenX, factor);
  p.darkenY = doubled(p.darkenY, factor);
  p.darkenY2 = doubled(p.darkenY2, factor);
  e->variant = 1;
  int32_t err = renderTrueTypeGlyph(s, glyph, run);
  e->variant = 0;
  std::memcpy(s->ttSize, normal, sizeof normal);
  // The engine still holds the doubled size, so restoring ttSize alone would draw the next glyph
  // twice as large.
  s->ttSizePending = 1;
  return err;
}

// Runs the engine on one glyph into sink; the advance in 16.16 device units.
bool ttRunGlyph(GlyphScaler* s, uint32_t glyph, OutlineSink* sink, FixedPoint origin, const GlyphTransform& t,
                FixedPoint* advance, bool reversed = false) {
  TtRun run;
  TtEmitParams& p = run.emit;
  p.sink = sink;
  std::memcpy(p.rotation, s->rotation, sizeof p.rotation);
  p.originX = origin.x;
  p.originY = origin.y;
  p.transformA = t.a;
  p.transformB = t.b;
  // Darkening grows clockwise outlines; a glyph drawn the other way round
  // is drawn again with the amounts turned (none is INT32_MIN).
  p.darkenX = reversed ? -s->ttDarkenX : s->ttDarkenX;
  p.darkenY = reversed ? -s->ttDarkenY : s->ttDarkenY;
  p.darkenY2 = reversed ? -s->ttDarkenY2 : s->ttDarkenY2;
  p.complexityCheck = true;
  p.complexityThreshold = 128;
  p.ppem = s->ppem;
  run.hinting = (s->flags & kFlagHinting) != 0;
  int32_t err = renderTrueTypeGlyph(s, glyph, &run);
  // A program that hinted only along the oversampled direction: the glyph
  // is drawn unhinted.
  if (err == kTtResultAgainUnhinted) {
    run.hinting = false;
    // This pass may itself report that the glyph is too complex; the test that follows then sends
    // it to the doubled size, still unhinted.
    err = renderTrueTypeGlyph(s, glyph, &run);
  }
  // A glyph too complex for its size: hinted again at twice the size, with
  // the second control value slot, and scaled back when emitted.
  if (err == kTtResultAgainSupersampled) err = ttSupersampledRetry(s, glyph, &run);
  s->trueTypeFlags = run.flags;
  if (err != 0) {
    // Whatever is not listed, such as a failed size set-up or a repeated request to render again,
    // is reported as a state error.
    const int32_t kind = err == kTtResultLoadFailed ? kErrGaveUp
                         : err == kTtResultNoMemory ? kErrAlloc
                         : err == -1            ? kErrMalformed
                                                : kErrState;
    setFirstError(&s->error, glyphError(GlyphSite::TtGlyphLoad, kModTrueTypeScaler, kind));
    return false;
  }
  *advance = {run.result.advanceX, run.result.advanceY};
  return true;
}

}  // namespace

// Splits the matrix into a scale with skew, applied first, and a rotation. The entries a = 12, b =
// 16, c = -16, d = 12 give the length 20, skew 0 and scaleY (144 + 256) / 20 = 20, with the
// rotation 0.6, 0.8, -0.8, 0.6. Hinting and darkening can then work on an upright glyph.
void decomposeTransform(GlyphScaler* s, Fixed a, Fixed b, Fixed c, Fixed d, int32_t factor) {
  Fixed r00 = kFixedOne, r01 = 0, r10 = 0, r11 = kFixedOne;
  if (b != 0 && a != 0) {
    Fixed len = sqrtWide(int64_t{a} * a + int64_t{b} * b);
    s->scaleX = len;
    s->skewX = divRound64(int64_t{a} * c + int64_t{b} * d, len);
    s->scaleY = divRound64(int64_t{a} * d - int64_t{b} * c, len);
    r00 = divFix16(a, len);
    r01 = divFix16(b, len);
    r10 = -r01;
    r11 = r00;
  } else if (b != 0) {
    s->scaleX = b;
    s->skewX = d;
    s->scaleY = -c;
    r00 = 0;
    r01 = kFixedOne;
    r10 = -kFixedOne;
    r11 = 0;
  } else {
    s->scaleX = a;
    s->skewX = c;
    s->scaleY = d;
  }
  // The scales are made non-negative by moving each sign into the matching row of the rotation,
  // which leaves the product unchanged. The skew belongs to the x row, so it turns with scaleX and
  // not with scaleY.
  if (s->scaleY < 0) {
    s->scaleY = -s->scaleY;
    r10 = -r10;
    r11 = -r11;
  }
  if (s->scaleX < 0) {
    s->scaleX = -s->scaleX;
    s->skewX = -s->skewX;
    r00 = -r00;
    r01 = -r01;
  }
  // The factor widens only the device x axis: it multiplies the two rotation entries that feed x.
  // scaleX, scaleY and ppem stay those of the unwidened glyph.
  if (factor > 1) {
    r00 *= factor;
    r10 *= factor;
  }
  s->rotation[0] = r00;
  s->rotation[1] = r01;
  s->rotation[2] = r10;
  s->rotation[3] = r11;
  s->ppem = s->scaleY;
}

namespace {

void ttCreate(GlyphScaler* s, EngineAllocator* allocator, SfntFont* font) {
  int32_t weight = font->weightClass;
  // The stem is guessed from the weight class, in thousandths of an em: 50 for light weights, 110
  // for bold ones and 75 for the rest, including a class of 0.
  s->weightStem = (weight >= 50 && weight <= 350) ? 50 << 16 : (weight >= 650 && weight <= 950) ? 110 << 16 : 75 << 16;
  SfntTable* maxp = maxpTable(font);
  if (maxp == nullptr) {
    setFirstError(&s->error, glyphError(GlyphSite::TtNoMaxp, kModTrueTypeScaler, 5));
    return;
  }
  EngineErrorCode e = 0;
  // Version 1.0 of this table is 32 bytes long and carries the TrueType limits; the short version
  // 0.5 does not.
  if (maxp->length() != 32 || maxp->readU32(&e, 0) != 0x00010000) {
    setFirstError(&s->error, glyphError(GlyphSite::TtBadMaxp, kModTrueTypeScaler, kErrMalformed));
    return;
  }
  void* mem = allocator->allocate(sizeof(TrueTypeEngine));
  if (mem == nullptr) {
    setFirstError(&s->error, glyphError(GlyphSite::TtAlloc, kModTrueTypeScaler, kErrAlloc));
    return;
  }
  // The scaler owns the engine from here on, even if opening it fails: scalerCreate sees the error
  // and scalerDestroy closes and releases it. Releasing it here as well would free it twice.
  s->trueType = new (mem) TrueTypeEngine();
  int32_t r = openTrueTypeEngine(s->trueType, allocator, font);
  if (r != 0) {
    setFirstError(&s->error, glyphError(GlyphSite::TtOpen, kModTrueTypeScaler, r == -4 ? kErrAlloc : kErrMalformed));
  }
}

}  // namespace

GlyphScaler* scalerCreate(EngineAllocator* allocator, EngineErrorCode* error, SfntFont* font,
                          EngineAllocator* resultAllocator, int32_t renderMode, int32_t flags) {
  if (failed(error)) return nullptr;
  void* mem = allocator->allocate(sizeof(GlyphScaler));
  if (mem == nullptr) {
    setFirstError(error, glyphError(GlyphSite::ScalerAlloc, kModScalerInterface, kErrAlloc));
    return nullptr;
  }
  // Creation can stop before either backend exists, and scalerDestroy then reads their pointers,
  // so the storage starts zeroed.
  std::memset(mem, 0, sizeof(GlyphScaler));
  auto* s = new (mem) GlyphScaler();
  s->kind = hasCffOutlines(font) ? 0 : 1;
  s->allocator = allocator;
  s->resultAllocator = resultAllocator;
  s->font = font;
  s->tokenBudget = kCharstringTokenBudget;
  // The set-up steps collect their errors in the scaler and are checked together below, so that
  // there is one way out. The error has to be copied before scalerDestroy, because it lives in the
  // memory being released.
  scalerSetRenderMode(s, &s->error, renderMode);
  scalerSetFlags(s, &s->error, flags);
  recorderInit(&s->recorder, allocator, &s->error);
  rasterizerInit(&s->rasterizer, allocator, &s->error);
  if (s->kind == 0 && !failed(&s->error)) s->cff = cffOpen(allocator, &s->error, cffTable(font));
  if (s->kind == 1 && !failed(&s->error)) ttCreate(s, allocator, font);
  if (failed(&s->error)) {
    setFirstError(error, s->error);
    scalerDestroy(s);
    return nullptr;
  }
  s->emboldenX = Fixed(uint32_t(emboldenX(font)) << 16);
  s->emboldenY = Fixed(uint32_t(emboldenY(font)) << 16);
  return s;
}

void scalerSetRenderMode(GlyphScaler* s, EngineErrorCode* error, int32_t mode) {
  if (mode < 0 || mode > 2) {
    setFirstError(error, glyphError(GlyphSite::ScalerRenderMode, kModScalerInterface, kErrState));
    return;
  }
  // The mode decides the horizontal factor and the engine's oversampling, so a cached size is no
  // longer valid. A rejected mode leaves both the old mode and the cache in place.
  if (mode != s->renderMode) s->prepared = 0;
  s->renderMode = mode;
}

void scalerSetFlags(GlyphScaler* s, EngineErrorCode* error, int32_t flags) {
  if (flags < 0 || flags > 15) {
    setFirstError(error, glyphError(GlyphSite::ScalerFlags, kModScalerInterface, kErrState));
    return;
  }
  // Hinting and darkening enter the size set-up, so new flags call for a new one. Setting the same
  // flags again keeps the cache.
  if (flags != s->flags) s->prepared = 0;
  s->flags = flags;
}

// Mode 0 leaves the choice to the font: cubic curves for CFF, quadratic for TrueType. The mode is
// read when recording begins, so the prepared size stays valid.
void scalerSetCurveMode(GlyphScaler* s, EngineErrorCode* error, int32_t mode) {
  if (mode < 0 || mode > 3) {
    setFirstError(error, glyphError(GlyphSite::ScalerCurveMode, kModScalerInterface, kErrState));
    return;
  }
  s->curveMode = mode;
}

uint32_t scalerGlyphCount(GlyphScaler* s) {
  if (s->kind == 0) return cffGlyphCount(s->cff);
  SfntTable* maxp = maxpTable(s->font);
  EngineErrorCode e = 0;
  // The glyph count is the 16-bit field at offset 4 of the table, right after the version.
  return maxp != nullptr ? maxp->readU16(&e, 4) : 0;
}

namespace {


// An outline's bounds are its control box, or zeros when it drew nothing.
void setOutlineBounds(GlyphOutline* outline, const ControlBox& box) {
  if (box.empty()) {
    std::memset(outline->bounds, 0, sizeof outline->bounds);
  } else {
    outline->bounds[0] = box.xMin;
    outline->bounds[1] = box.yMin;
    outline->bounds[2] = box.xMax;
    outline->bounds[3] = box.yMax;
  }
}

void ttGetOutline(GlyphScaler* s, EngineErrorCode* error, uint32_t glyph, const GlyphTransform& t,
                  GlyphOutline* outline) {
  FixedPoint advance{0, 0};
  if (requestStart(s, error, t) && ttPrepareSize(s, glyph, t, 1)) {
    recorderBegin(&s->recorder, outline, s->curveMode == 0 ? kCurvesQuadratic : s->curveMode);
    bool ran = ttRunGlyph(s, glyph, &s->recorder.sink, {t.tx, t.ty}, t, &advance);
    // The sign of the area tells the drawing direction, and the test is the reverse of the one for
    // CFF because TrueType outlines normally run clockwise. Recording starts afresh, which
    // discards the first pass. Without horizontal darkening a single pass is enough.
    if (ran && s->ttDarkenX != 0 && s->recorder.sink.signedArea > 0) {
      recorderBegin(&s->recorder, outline, s->curveMode == 0 ? kCurvesQuadratic : s->curveMode);
      ran = ttRunGlyph(s, glyph, &s->recorder.sink, {t.tx, t.ty}, t, &advance, true);
    }
    if (ran) recorderCommit(&s->recorder, s->resultAllocator, outline);
  }
  if (failed(&s->error)) {
    resetOutline(outline, t);
    setFirstError(error, s->error);
    return;
  }
  outline->advance = {Fixed(uint32_t(t.tx) + uint32_t(advance.x)), Fixed(uint32_t(t.ty) + uint32_t(advance.y))};
  setOutlineBounds(outline, s->recorder.sink.controlBox);
}

void ttGetBitmap(GlyphScaler* s, EngineErrorCode* error, uint32_t glyph, const GlyphTransform& t,
                 GlyphBitmap* bitmap) {
  const int32_t factor = s->renderMode == kRenderSubpixel ? 3 : 1;
  int32_t box[4] = {0, 0, 0, 0};
  FixedPoint advance{0, 0};
  if (requestStart(s, error, t) && ttPrepareSize(s, glyph, t, factor)) {
    // Only the fraction of the offset is rasterized; the whole pixels are added to left and top at
    // the end. A tx of -0.25 splits into a fraction of 0.75 and a whole part of -1. The x fraction
    // is widened along with the glyph.
    FixedPoint origin = {Fixed((t.tx & 0xFFFF) * factor), Fixed(t.ty & 0xFFFF)};
    rasterizerBegin(&s->rasterizer);
    bool ran = ttRunGlyph(s, glyph, &s->rasterizer.sink, origin, t, &advance);
    if (ran && s->ttDarkenX != 0 && s->rasterizer.sink.signedArea > 0) {
      rasterizerBegin(&s->rasterizer);
      ran = ttRunGlyph(s, glyph, &s->rasterizer.sink, origin, t, &advance, true);
    }
    rasterizerFinish(&s->rasterizer);
    if (ran) {
      pixelBoxFor(&s->rasterizer, s->renderMode, s->flags, box);
      uint64_t bytes = bitmapBytes(&s->rasterizer, box);
      // The ceiling is tested before the allocation and before the 64-bit size is narrowed to
      // size_t.
      if (bytes > kMaxGlyphBitmapBytes) {
        setFirstError(&s->error, glyphError(GlyphSite::ScalerBitmapCeiling, kModScaler, kErrBitmapSize));
      } else if (bitmap->bufferCapacity < bytes) {
        // The buffer grows but does not shrink, and the pointer is replaced only on success, so
        // that a failed request does not lose the caller's old buffer.
        void* grown = s->resultAllocator->reallocate(bitmap->buffer, size_t(bytes));
        if (grown == nullptr) {
          setFirstError(&s->error, glyphError(GlyphSite::ScalerBitmapAlloc, kModScaler, kErrBitmapSize));
        } else {
          bitmap->buffer = static_cast<uint8_t*>(grown);
          bitmap->bufferCapacity = bytes;
        }
      }
      if (!failed(&s->error)) {
        // The subtraction is done in 64 bits since the box corners may lie far apart on both sides
        // of zero.
        bitmap->width = uint32_t(int64_t{box[2]} - box[0]);
        bitmap->height = uint32_t(int64_t{box[3]} - box[1]);
        renderCoverage(&s->rasterizer, box, bitmap);
      }
    }
  }
  if (failed(&s->error)) {
    resetBitmap(bitmap, t);
    setFirstError(error, s->error);
    return;
  }
  bitmap->left = box[0];
  bitmap->top = box[1];
  int32_t ax = advance.x, ay = advance.y;
  if (s->renderMode == kRenderSubpixel) {
    // Filtering comes before the division because it works on single samples, three to a pixel;
    // afterwards width counts whole pixels.
    if ((s->flags & kFlagNoSubpixelFilter) == 0) filterSubpixels(bitmap, (s->flags & kFlagLightFilter) != 0);
    bitmap->width /= 3;
    bitmap->left /= 3;
    // The advance was measured in the widened x: 30.0 becomes 10.0. Adding 2 rounds positive
    // values up, in 64 bits so that the sum cannot overflow.
    ax = int32_t((int64_t{ax} + 2) / 3);
  }
  bitmap->left += t.tx >> 16;
  bitmap->top += t.ty >> 16;
  bitmap->advance = {Fixed(uint32_t(ax) + uint32_t(t.tx)), Fixed(uint32_t(ay) + uint32_t(t.ty))};
  if (s->renderMode == kRenderOneBit) reduceToBits(bitmap, s->monoThreshold);
}

}  // namespace

void scalerGetOutline(GlyphScaler* s, EngineErrorCode* error, uint32_t glyph, const GlyphTransform& t,
                      GlyphOutline* outline) {
  if (s->kind == 1) {
    ttGetOutline(s, error, glyph, t, outline);
    return;
  }
  CharstringReader reader;
  bool opened = false;
  Fixed width = 0;
  if (requestStart(s, error, t)) opened = openGlyph(s, &glyph, &reader);
  if (opened) cffPrepareSize(s, glyph, t, 1);
  if (opened && !failed(&s->error)) {
    // The previous glyph may have left this at 1, and cffPrepareSize clears it only when the size
    // changed.
    s->reverse = 0;
    recorderBegin(&s->recorder, outline, s->curveMode == 0 ? kCurvesCubic : s->curveMode);
    runCharstring(s->cff, s->allocator, &s->error, deviceTransform(s, {t.tx, t.ty}), &reader, &s->recorder.sink,
                  &width, s->tokenBudget);
    // Darkening grows counterclockwise outlines; one drawn the other way
    // round is drawn again with the offsets turned.
    if (!failed(&s->error) && s->darkeningActive && s->recorder.sink.signedArea < 0) {
      // Must be set before deviceTransform is called again, since that takes a copy.
      s->reverse = 1;
      recorderBegin(&s->recorder, outline, s->curveMode == 0 ? kCurvesCubic : s->curveMode);
      runCharstring(s->cff, s->allocator, &s->error, deviceTransform(s, {t.tx, t.ty}), &reader, &s->recorder.sink,
                    &width, s->tokenBudget);
    }
    if (!failed(&s->error)) recorderCommit(&s->recorder, s->resultAllocator, outline);
  }
  // The reader is closed before the error check, so that the failing paths close it too.
  if (opened) reader.close();
  if (failed(&s->error)) {
    resetOutline(outline, t);
    setFirstError(error, s->error);
    return;
  }
  // scaleX already includes the font matrix, so this turns the charstring's width from font units
  // into pixels. The rotation then spreads it over x and y, which gives rotated text a slanted
  // advance.
  Fixed w = mulFix16(s->scaleX, width);
  outline->advance = {Fixed(uint32_t(t.tx) + uint32_t(mulFix16(s->rotation[0], w))),
                      Fixed(uint32_t(t.ty) + uint32_t(mulFix16(s->rotation[1], w)))};
  setOutlineBounds(outline, s->recorder.sink.controlBox);
}

void scalerGetBitmap(GlyphScaler* s, EngineErrorCode* error, uint32_t glyph, const GlyphTransform& t,
                     GlyphBitmap* bitmap) {
  if (s->kind == 1) {
    ttGetBitmap(s, error, glyph, t, bitmap);
    return;
  }
  CharstringReader reader;
  bool opened = false;
  Fixed width = 0;
  const int32_t factor = s->renderMode == kRenderSubpixel ? 3 : 1;
  int32_t box[4] = {0, 0, 0, 0};
  if (requestStart(s, error, t)) opened = openGlyph(s, &glyph, &reader);
  if (opened) cffPrepareSize(s, glyph, t, factor);
  if (opened && !failed(&s->error)) {
    // The same split of the offset as for TrueType: the fraction goes to the rasterizer, the whole
    // pixels to left and top.
    FixedPoint origin = {Fixed((t.tx & 0xFFFF) * factor), Fixed(t.ty & 0xFFFF)};
    s->reverse = 0;
    rasterizerBegin(&s->rasterizer);
    runCharstring(s->cff, s->allocator, &s->error, deviceTransform(s, origin), &reader, &s->rasterizer.sink, &width,
                  s->tokenBudget);
    if (!failed(&s->error) && s->darkeningActive && s->rasterizer.sink.signedArea < 0) {
      s->reverse = 1;
      rasterizerBegin(&s->rasterizer);
      runCharstring(s->cff, s->allocator, &s->error, deviceTransform(s, origin), &reader, &s->rasterizer.sink,
                    &width, s->tokenBudget);
    }
    // Runs after a failed charstring as well; the error is tested again before memory is requested
    // or coverage is rendered.
    rasterizerFinish(&s->rasterizer);
    pixelBoxFor(&s->rasterizer, s->renderMode, s->flags, box);
    uint64_t bytes = bitmapBytes(&s->rasterizer, box);
    // A hostile control box must not turn into a request for gigabytes.
    if (bytes > kMaxGlyphBitmapBytes) {
      setFirstError(&s->error, glyphError(GlyphSite::ScalerBitmapCeiling, kModScaler, kErrBitmapSize));
    } else if (!failed(&s->error) && bitmap->bufferCapacity < bytes) {
      void* grown = s->resultAllocator->reallocate(bitmap->buffer, size_t(bytes));
      if (grown == nullptr) {
        setFirstError(&s->error, glyphError(GlyphSite::ScalerBitmapAlloc, kModScaler, kErrBitmapSize));
      } else {
        bitmap->buffer = static_cast<uint8_t*>(grown);
        bitmap->bufferCapacity = bytes;
      }
    }
    if (!failed(&s->error)) {
      bitmap->width = uint32_t(int64_t{box[2]} - box[0]);
      bitmap->height = uint32_t(int64_t{box[3]} - box[1]);
      renderCoverage(&s->rasterizer, box, bitmap);
    }
  }
  if (opened) reader.close();
  if (failed(&s->error)) {
    resetBitmap(bitmap, t);
    setFirstError(error, s->error);
    return;
  }
  bitmap->left = box[0];
  bitmap->top = box[1];
  Fixed w = mulFix16(s->scaleX, width);
  // For subpixel output rotation[0] carries the factor of 3, which is why only ax is divided again
  // below.
  int32_t ax = mulFix16(s->rotation[0], w), ay = mulFix16(s->rotation[1], w);
  if (s->renderMode == kRenderSubpixel) {
    if ((s->flags & kFlagNoSubpixelFilter) == 0) filterSubpixels(bitmap, (s->flags & kFlagLightFilter) != 0);
    bitmap->width /= 3;
    bitmap->left /= 3;
    ax = int32_t((int64_t{ax} + 2) / 3);
  }
  bitmap->left += t.tx >> 16;
  bitmap->top += t.ty >> 16;
  bitmap->advance = {Fixed(uint32_t(ax) + uint32_t(t.tx)), Fixed(uint32_t(ay) + uint32_t(t.ty))};
  if (s->renderMode == kRenderOneBit) reduceToBits(bitmap, s->monoThreshold);
}

// Accepts a partly built scaler, which scalerCreate relies on. The font and the result allocator
// are not released here: they stay with the caller, and the font must live as long as the scaler
// is used.
void scalerDestroy(GlyphScaler* s) {
  if (s == nullptr) return;
  cffClose(s->cff);
  if (s->trueType != nullptr) {
    closeTrueTypeEngine(s->trueType);
    s->trueType->~TrueTypeEngine();
    s->allocator->release(s->trueType);
  }
  rasterizerFree(&s->rasterizer);
  recorderFree(&s->recorder);
  // Copied out because the scaler's fields must not be read once its destructor has run.
  EngineAllocator* alloc = s->allocator;
  s->~GlyphScaler();
  alloc->release(s);
}

SfntFont* characterFontInstance(EngineAllocator* allocator, EngineErrorCode* error, SfntSource* source) {
  return createSfntFont(allocator, error, source, 0);
}

GlyphScaler* characterGlyphScaler(EngineAllocator* allocator, EngineErrorCode* error, SfntFont* font,
                                  EngineAllocator* resultAllocator) {
  GlyphScaler* s = scalerCreate(allocator, error, font, resultAllocator, kRenderSubpixel, kFlagHinting);
  if (s != nullptr) scalerSetCurveMode(s, error, kCurvesQuadratic);
  return s;
}

void characterGlyphOutline(GlyphScaler* s, EngineErrorCode* error, uint32_t glyph, const GlyphTransform& t,
                           GlyphOutline* outline) {
  scalerGetOutline(s, error, glyph, t, outline);
}

// Walks the recorded integers, each segment being a type followed by x and y pairs. Start with a
// position of 0 and a segment whose type is 0, and pass the same segment back each time, because
// its last point becomes the next start. A move to (10, 20) takes the position from 0 to 3; a line
// to (30, 20) then starts at (10, 20) and ends at position 6.
int32_t nextOutlineSegment(const GlyphOutline* o, uint32_t* position, OutlineSegment* segment) {
  uint32_t at = *position;
  if (o->buffer == nullptr || at >= o->intCount) return 0;
  int32_t type = o->buffer[at];
  int32_t points = type == kSegCubic ? 3 : type == kSegQuad ? 2 : (type == kSegMove || type == kSegLine) ? 1 : 0;
  // An unknown type or a segment cut short ends the walk like the end of the data. The position is
  // not advanced, so further calls return 0 as well. The sum is 64-bit so that a large position
  // cannot wrap past the test.
  if (points == 0 || uint64_t{at} + 1 + 2 * uint64_t(points) > o->intCount) return 0;
  FixedPoint from = segment->type == 0 ? FixedPoint{0, 0}
                    : segment->type == kSegCubic ? segment->p3
                    : segment->type == kSegQuad  ? segment->p2
                                                 : segment->p1;
  FixedPoint p[3] = {};
  for (int32_t i = 0; i < points; ++i) p[i] = {o->buffer[at + 1 + 2 * i], o->buffer[at + 2 + 2 * i]};
  *segment = {from, p[0], p[1], p[2], type};
  *position = at + 1 + 2 * uint32_t(points);
  return type;
}

void characterGlyphBitmap(GlyphScaler* s, EngineErrorCode* error, uint32_t glyph, const GlyphTransform& t,
                          int32_t renderMode, int32_t flags, GlyphBitmap* bitmap) {
  scalerSetRenderMode(s, error, renderMode);
  // Darkening is added to whatever flags the caller passes. The last call below puts the flags
  // back to plain hinting, so later outlines from this scaler are not darkened; the render mode
  // stays as set here. Each change of flags drops the prepared size, so alternating bitmaps and
  // outlines repeats the set-up.
  scalerSetFlags(s, error, flags | kFlagDarkening);
  scalerGetBitmap(s, error, glyph, t, bitmap);
  scalerSetFlags(s, error, kFlagHinting);
}

}  // namespace tq::fonts
