/*
 * Turns the description of a fill into the routines that paint its spans and pixels, and looks
 * after what those routines borrow. A setter stores the description in color, blendMode and the
 * record behind kindData. prepare then locks images, fetches ramps or builds colour tables and
 * picks paintRun, compositeRun and samplePixel, and release gives the borrowed things back.
 * kPrepared marks the time between the two, during which prepare returns at once, so a changed
 * description takes effect only after a release. In a banded paint forThread gives workers shallow
 * copies that share the source's records, and inside a blend group compositeRun is wrapped by
 * groupComposite.
 */
#include "render/raster/fill_source.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <new>

#include "surface/image/premultiply.h"
#include "render/raster/blend.h"
#include "render/raster/glyph_run.h"
#include "render/raster/lane_ops.h"
#include "render/raster/rasterizer.h"
#include "render/raster/span_routines.h"

namespace tq {

namespace {
// Relaxed order is enough because no other data is published through this count.
std::atomic<int> gWorkerCount{0};
}  // namespace

int rasterWorkerCount() { return gWorkerCount.load(std::memory_order_relaxed); }
void setRasterWorkerCount(int count) { gWorkerCount.store(count, std::memory_order_relaxed); }

// Indexed y * 4 + x. Each value 0 to 7 stands twice, so adding a cell before a shift by 3 keeps
// the average: 100 is 12 * 8 + 4 and gives 13 in eight cells and 12 in the other eight.
const uint8_t kDither4[16] = {7, 0, 5, 1, 2, 6, 4, 3, 4, 3, 7, 2, 0, 6, 1, 5};

void sourceOver(const ExpandedPixel* src, ExpandedPixel* dst, int32_t count) {
  sourceOverLanes(src, dst, count);
}

// Only the float ramp belongs to the record; ramp is on loan from the host and goes back in
// FillSource::release.
GradientFillData::~GradientFillData() { delete[] floatRamp; }

FillSource::FillSource(bool withoutCopies) {
  installDefaults();
  // The trailing () zeroes the slots, which forThread needs: it takes null to mean that no copy
  // has been made.
  if (!withoutCopies) {
    // Room for every worker there can be: the worker count changes with
    // each rasterizer construction, and a fill made under a smaller count
    // may be painted by more bands later.
    threadCopies = new FillSource*[kCopySlots]();
  }
}

FillSource::~FillSource() {
  // A band copy's records belong to its source and its layer stack lies in a worker's arena, so
  // nothing here may be deleted for it.
  if (isCopy_) return;
  // Has to come before freeKindData, since release finds the locks, handles and ramps to return
  // through the kind's record.
  release();
  delete layerStack;
  freeKindData();
  delete[] threadCopies;
}

// Empty routines rather than null pointers, so a fill that was never prepared can be called and
// paints nothing.
void FillSource::installDefaults() {
  paintRun = [](FillSource*, int32_t, int32_t, bool) {};
  compositeRun = [](FillSource*, int32_t, int32_t, ExpandedPixel*) {};
  samplePixel = clearSamplePixel;
}

// Null for every other kind, including Clear, even though kindData may still hold a bitmap record
// then. The accessors below work the same way.
BitmapFillData* FillSource::bitmapData() const {
  return kind == FillKind::Bitmap ? static_cast<BitmapFillData*>(kindData) : nullptr;
}
GradientFillData* FillSource::gradientData() const {
  return kind == FillKind::Gradient ? static_cast<GradientFillData*>(kindData) : nullptr;
}
ShaderFillData* FillSource::shaderData() const {
  return kind == FillKind::Shader ? static_cast<ShaderFillData*>(kindData) : nullptr;
}
ProjectedFillData* FillSource::projectedData() const {
  return kind == FillKind::ProjectedBitmap ? static_cast<ProjectedFillData*>(kindData) : nullptr;
}
// On a band copy kindData is the copy's own line state, but its record pointer still leads to the
// shared glyphs.
GlyphRunRecord* FillSource::glyphRunData() const {
  if ((kind != FillKind::GlyphRun && kind != FillKind::GlyphRunPerChannel) || !kindData) return nullptr;
  return static_cast<GlyphLinePaint*>(kindData)->record;
}

void FillSource::freeKindData() {
  if (kindData && ownsKindData_) {
    // kindData is untyped, so the delete must name the type that setKind allocated. A cleared fill
    // still carries the record of savedKind.
    switch (kind == FillKind::Clear ? savedKind : kind) {
      case FillKind::Bitmap: delete static_cast<BitmapFillData*>(kindData); break;
      case FillKind::Gradient: delete static_cast<GradientFillData*>(kindData); break;
      case FillKind::Shader: delete static_cast<ShaderFillData*>(kindData); break;
      case FillKind::ProjectedBitmap: delete static_cast<ProjectedFillData*>(kindData); break;
      case FillKind::GlyphRun:
      case FillKind::GlyphRunPerChannel: delete static_cast<GlyphLinePaint*>(kindData)->record; break;
      default: break;
    }
  }
  kindData = nullptr;
}

// Allocates the record of the new kind and frees the old one, but lets Clear come and go without
// loss: Bitmap, Clear, Bitmap ends with the same BitmapFillData, while Bitmap, Clear, Gradient
// frees it. Asking for the current kind keeps the record with its old field values.
void FillSource::setKind(FillKind k) {
  if (k == kind && (k != FillKind::Solid || kindData)) return;
  if (k == FillKind::Clear) {
    // The kind data stays for the kind the fill returns to.
    if (kind != FillKind::Clear) savedKind = kind;
    kind = k;
    return;
  }
  if (kind == FillKind::Clear && savedKind == k && (kindData || k == FillKind::Solid)) {
    kind = k;
    return;
  }
  FillKind old = kind;
  // Names the kind that kindData really belongs to before it is freed.
  if (kind == FillKind::Clear) kind = savedKind;
  freeKindData();
  (void)old;
  switch (k) {
    case FillKind::Bitmap: kindData = new BitmapFillData(); break;
    case FillKind::Gradient: kindData = new GradientFillData(); break;
    case FillKind::Shader: kindData = new ShaderFillData(); break;
    case FillKind::ProjectedBitmap: kindData = new ProjectedFillData(); break;
    case FillKind::GlyphRun:
    case FillKind::GlyphRunPerChannel: {
      // Both glyph kinds read their record through its line state, which
      // a band copy has its own of.
      GlyphLinePaint* paint = new GlyphRunRecord();
      kindData = paint;
      break;
    }
    // Solid and ClipMask have no record; kindData stays null for them.
    default: break;
  }
  kind = k;
}

// Writes only the colour and blend mode and leaves kind alone. The packed word, cell words and
// dither table are derived later, in prepare.
void FillSource::setSolid(const ColorTransformRecord* ct, int red, int green, int blue, int alpha) {
  // Detaching restores the blend mode saved before the group, so it must run before blendMode is
  // assigned below, or it would overwrite the new value.
  attachLayerStack(nullptr, nullptr);  // the next addShape groups it again
  uint32_t argb = uint32_t(alpha & 255) << 24 | uint32_t(red & 255) << 16 |
                  uint32_t(green & 255) << 8 | uint32_t(blue & 255);
  if (ct && ct->kind != ColorTransformRecord::kIdentity) argb = applyColorTransform(*ct, argb);
  ExpandedPixel c = ExpandedPixel::fromArgb(argb);
  // At alpha 255 premultiplying changes nothing and is skipped.
  if (c.alpha <= 254) {
    c.red = uint16_t(premultiplySpan(c.red, c.alpha));
    c.green = uint16_t(premultiplySpan(c.green, c.alpha));
    c.blue = uint16_t(premultiplySpan(c.blue, c.alpha));
  }
  color = c;
  blendMode = c.alpha < 255 ? 1 : 0;
}

// The image is kept as a plain pointer and not owned. A null or empty one leaves a solid fill in
// the transparent colour set at the top.
void FillSource::setBitmap(const ColorTransformRecord* ct, BitmapImage* image, const MATRIX& matrix,
                           bool clipped, bool smoothed) {
  attachLayerStack(nullptr, nullptr);  // the next addShape groups it again
  color = {};
  blendMode = 1;
  if (image && image->width() > 0 && image->height() > 0) {
    setKind(FillKind::Bitmap);
    BitmapFillData* d = bitmapData();
    d->fillMatrix = matrix;
    d->image = image;
    // Clipped and unsmoothed gives 0x43, unclipped and smoothed gives 0x40.
    d->fillStyle = uint16_t(0x40 | (clipped ? 1 : 0) | (smoothed ? 0 : 2));
    d->colorTransform = ct ? *ct : ColorTransformRecord();
    if (!image->hasAlpha()) {
      // An image without alpha can skip blending unless the transform may lower its alpha: a
      // multiplier of 128 or an offset of -10 keeps mode 1, a multiplier of 256 with offset 0
      // gives mode 0.
      bool fades = ct && ct->kind != ColorTransformRecord::kIdentity &&
                   (uint16_t(ct->alphaMultiplier) < 256 || ct->alphaOffset < 0);
      blendMode = fades ? 1 : 0;
    }
    return;
  }
  setKind(FillKind::Solid);
}

void FillSource::setGradient(const ColorTransformRecord* ct, bool linear,
                             uint8_t spreadAndInterpolation, int focalBits, const MATRIX& matrix,
                             const GradientRecord& record) {
  attachLayerStack(nullptr, nullptr);
  setKind(FillKind::Gradient);
  GradientFillData* g = gradientData();
  g->spreadAndInterpolation = spreadAndInterpolation;
  int focal = focalBits & 0x1ff;
  int spread = (spreadAndInterpolation >> 2) & 3;
  // A linear gradient keeps type 16 whatever its spread. A radial one needs type 19 as soon as it
  // has a spread or a focal value.
  if (focal != 0 || (!linear && spread != 0)) {
    // Sign-extends a 9-bit number: 0x0ff is 255, 0x100 is -256 and 0x1ff is -1.
    g->focal = int16_t(focal & 0x100 ? focal - 512 : focal);
    g->type = 19;
  } else {
    g->focal = 0;
    g->type = linear ? 16 : 18;
  }
  g->ramp = nullptr;
  delete[] g->floatRamp;
  g->floatRamp = nullptr;
  g->fillMatrix = matrix;
  g->record = record;
  // colors and ratios hold 16 entries, so a larger count would run the loop below past the array.
  if (g->record.count > 16) g->record.count = 16;
  bool transform = ct && ct->kind != ColorTransformRecord::kIdentity;
  blendMode = 0;
  // The transform is worked into the stops here, so a gradient needs no colour table when
  // prepared. Opacity is judged afterwards: one stop with alpha below 255 makes the whole fill
  // blend.
  for (int i = 0; i < g->record.count; ++i) {
    if (transform) g->record.colors[i] = applyColorTransform(*ct, g->record.colors[i]);
    if ((g->record.colors[i] >> 24) != 255) blendMode = 1;
  }
}

void FillSource::setShader(const ColorTransformRecord* ct, const MATRIX& matrix,
                           ShaderContextSet* contexts) {
  attachLayerStack(nullptr, nullptr);
  setKind(FillKind::Shader);
  ShaderFillData* s = shaderData();
  s->fillMatrix = matrix;
  s->contexts = contexts;
  s->colorTransform = ct ? *ct : ColorTransformRecord();
  blendMode = 1;
}

void FillSource::setProjectedBitmap(const ColorTransformRecord* ct, BitmapImage* image, const double rows[3][3],
                                    bool smoothed) {
  attachLayerStack(nullptr, nullptr);
  color = {};
  blendMode = 1;
  if (!image || image->width() <= 0 || image->height() <= 0) {
    setKind(FillKind::Solid);
    return;
  }
  setKind(FillKind::ProjectedBitmap);
  ProjectedFillData* p = projectedData();
  p->image = image;
  // The size is taken from the member because the parameter rows is really a pointer, whose sizeof
  // would not cover the nine doubles.
  std::memcpy(p->rows, rows, sizeof p->rows);
  p->smoothed = smoothed;
  p->colorTransform = ct ? *ct : ColorTransformRecord();
}

// Only forgets the copies. They live in the workers' arenas and are not deleted, and the next
// forThread builds new ones from the current state.
void FillSource::clearThreadCopies() {
  if (!threadCopies) return;
  for (int i = 0; i < kCopySlots; ++i) threadCopies[i] = nullptr;
}

// setKind frees the old record, so a caller must not touch its record pointer after this returns.
void FillSource::fallBack(bool translucent) {
  // Painted as transparent black through the solid routines.
  setKind(FillKind::Solid);
  color = {};
  if (translucent) blendMode = 1;
}

// Runs at most one extra round: if a kind's preparation falls back, kind has become Solid and the
// loop prepares that instead.
void FillSource::prepare(Rasterizer* r) {
  while (true) {
    if (prepared()) return;
    rasterizer = r;
    // kPrepared stays off here, so a later call with a usable rasterizer starts afresh.
    if (!r || r->pixelFormat() > 2) {
      installDefaults();
      return;
    }
    FillKind before = kind;
    switch (kind) {
      case FillKind::Solid: {
        const ExpandedPixel c = color;
        solidWord = c.toArgb();
        // Blue 10 and green 20 become 10 + (20 << 32). With 32 bits per lane, sums of many cells
        // do not carry into the neighbouring colour.
        cellWords[0] = uint64_t(c.blue) | uint64_t(c.green) << 32;
        cellWords[1] = uint64_t(c.red) | uint64_t(c.alpha) << 32;
        if (r->pixelFormat() == 0) {
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
              int d = kDither4[y * 4 + x];
              // The cap matters at the top: (255 + 7) >> 3 is 32, which would spill into the next
              // 5-bit field.
              auto q = [d](int v) { return std::min((v + d) >> 3, 31); };
              solidDither[y][x] = uint16_t(q(c.red) << 10 | q(c.green) << 5 | q(c.blue));
            }
          paintRun = solidRun555;
        } else {
          paintRun = solidRun32;
        }
        compositeRun = solidComposite;
        samplePixel = clearSamplePixel;
        break;
      }
      case FillKind::Bitmap: prepareBitmap(r); break;
      case FillKind::Gradient: prepareGradient(r); break;
      case FillKind::Shader: prepareShader(r); break;
      case FillKind::ProjectedBitmap: prepareProjected(r); break;
      case FillKind::GlyphRun:
      case FillKind::GlyphRunPerChannel: {
        GlyphRunRecord* g = glyphRunData();
        g->sortGlyphs();
        PixelLockOwner* owner = r->host() ? r->host()->pixelLockOwner() : nullptr;
        g->setPixelLock(owner ? &owner->pixelLock() : nullptr);
        // Glyphs have no straight write; their pixels come only through compositeRun.
        paintRun = [](FillSource*, int32_t, int32_t, bool) {};
        compositeRun = kind == FillKind::GlyphRun ? glyphComposite : glyphRunPerChannel;
        samplePixel = glyphSamplePixel;
        break;
      }
      case FillKind::Clear:
        paintRun = clearPaintRun;
        compositeRun = clearComposite;
        samplePixel = clearSample;
        break;
      default: break;  // clip masks and the seams paint nothing
    }
    if (kind != before) continue;  // fell back: prepare the solid
    // Wrapping twice would store groupComposite as its own inner routine, hence the second test.
    if (layerStack && compositeRun != groupComposite) {
      groupInnerRun = compositeRun;
      compositeRun = groupComposite;
    }
    state |= kPrepared;
    // Drops any pixel remembered from an earlier paint, whose colour may no longer hold.
    pixelCacheKey = kNoPixelCached;
    return;
  }
}

// On true the lock stays held and the caller must record the image in lockedImage, so that release
// can undo it. On false the lock is already undone and the kind's record is gone.
bool FillSource::lockImage(Rasterizer* r, BitmapImage* image) {
  r->host()->touchImage(image);
  image->lockBits(false);
  if (image->activeBits() || image->ensureBits()) return true;
  image->unlockBits();
  fallBack(true);
  return false;
}

// Reads d->inverse as a mapping to the full-size image and leaves it mapped to the chosen mip
// level, so the inverse has to be set anew before another prepare. The scaled values stay in
// locals until the image is locked.
void FillSource::prepareBitmap(Rasterizer* r) {
  BitmapFillData* d = bitmapData();
  d->mipLevel = 0;
  BitmapImage* image = d->image;
  if (!image || image->format() < BitmapImage::kIndexed8 || image->format() > BitmapImage::kArgb32 ||
      !image->getCheckedPixelData()) {
    // Sub-byte indexed and source-backed images are outside this painter.
    fallBack(image != nullptr);
    return;
  }
  MATRIX inv = d->inverse;
  int64_t tx = d->translateX, ty = d->translateY;
  double a = inv.a, b = inv.b, c = inv.c, dd = inv.d;
  // The shortest row or column of the matrix, as source pixels per target pixel in 16.16. Taking
  // the minimum means an image shrunk in one direction only keeps its detail.
  double s = std::sqrt(std::min({a * a + b * b, c * c + dd * dd, a * a + c * c, b * b + dd * dd}));
  // Halves while a step covers two source pixels or more. A 4:1 reduction starts at 262144, passes
  // 131072 and stops at 65536 with mipLevel 2. When no further level exists, the last one is used.
  while (s > 131071) {
    BitmapImage* next = image->nextMipLevel(nullptr);
    if (!next) break;
    image = next;
    inv.a /= 2;
    inv.b /= 2;
    inv.c /= 2;
    inv.d /= 2;
    inv.tx /= 2;
    inv.ty /= 2;
    tx /= 2;
    ty /= 2;
    d->mipLevel++;
    s /= 2;
  }
  // A mip level gets its pixels when first painted.
  if (image != d->image && !image->bits()) BitmapImage::buildMipLevel(image, nullptr);
  if (!lockImage(r, image)) return;
  d->inverse = inv;
  d->translateX = tx;
  d->translateY = ty;
  // Only join an existing handle: a handle made here would be the last
  // holder at release and delete an image it never owned.
  d->imageHandle = image->existingHandle() ? image->handle() : nullptr;
  d->stepU = inv.a;
  d->stepV = inv.b;
  d->rowStepU = inv.c;
  d->rowStepV = inv.d;
  // The mip level that was locked, which may differ from d->image; release must unlock this one.
  d->lockedImage = image;
  d->rasterizer = r;
  d->colorTable = ColorLookupTable::build(r->movieVersion(), d->colorTransform, blendMode != 0);
  d->samplingFlags = 0;
  d->directWrite = false;
  d->centreU = d->centreV = 0;
  bool v8 = r->movieVersion() >= 8;
  if (v8) {
    d->samplingFlags |= 2;
    if (r->qualityFlags() & 4) d->samplingFlags |= 4;
    // With a negative step the pixel extends backwards in the source, so the offset moves to its
    // low end: a mirrored step of -65536 shifts by one whole source pixel.
    d->centreU = std::min(d->stepU, d->rowStepU) < 0 ? std::min(d->stepU, d->rowStepU) : 0;
    d->centreV = std::min(d->stepV, d->rowStepV) < 0 ? std::min(d->stepV, d->rowStepV) : 0;
  }
  // Accepts an absolute a from 65521 to 65552 as scale 1, allowing for rounding in the inverse.
  bool unscaledCopy = ((std::abs(int64_t(inv.a)) + 15) & 0x7fffffe0) == 65536 && inv.b == 0 && inv.c == 0;
  bool wholePixels = (inv.tx & 0xffff) == 0 && (inv.ty & 0xffff) == 0;
  // From version 8 on, an unscaled image at a fractional position is still filtered; before that,
  // being unscaled is enough for nearest sampling.
  bool nearest = !(r->qualityFlags() & 1) || (d->fillStyle & 2) || (unscaledCopy && (!v8 || wholePixels));
  double lu = std::sqrt(double(inv.a) * inv.a + double(inv.c) * inv.c);
  double lv = std::sqrt(double(inv.b) * inv.b + double(inv.d) * inv.d);
  if (!nearest) {
    d->samplingFlags |= 1;
    if (v8) {
      // Bilinear offset: nothing at scale 1, where lu is 65536, and -16384, a quarter pixel, when
      // enlarged twice and lu is 32768.
      d->centreU -= int32_t(std::rint((65536 - lu) / 2));
      d->centreV -= int32_t(std::rint((65536 - lv) / 2));
    }
  } else {
    d->directWrite = !d->colorTable;
    if (v8) {
      // Nearest sampling aims at the middle of the target pixel: half a source pixel, 32768, at
      // scale 1.
      d->centreU += int32_t(std::rint(lu / 2));
      d->centreV += int32_t(std::rint(lv / 2));
    }
  }
  paintRun = bitmapPaintRun;
  if (blendMode != 0) {
    compositeRun = bitmapComposite;
    // Source pixels can be taken one after another only if each step moves exactly one pixel along
    // the same row and neither filtering nor a colour table changes them.
    if (d->stepU == 65536 && d->stepV == 0 && !(d->samplingFlags & 1) && !d->colorTable &&
        image->format() == BitmapImage::kArgb32)
      compositeRun = bitmapCopyAlphaTested;
  } else {
    compositeRun = bitmapProduceRun;
  }
  const bool clipped32 =
      (d->fillStyle & 1) && !d->colorTable && !inv.isFloat() && image->format() == BitmapImage::kArgb32;
  samplePixel = clipped32 ? bitmapSampleClipped32 : bitmapSamplePixel;
}

void FillSource::prepareGradient(Rasterizer* r) {
  GradientFillData* g = gradientData();
  int interpolation = g->spreadAndInterpolation & 3;
  g->ramp = r->host()->acquireRamp(g->record, interpolation);
  if (r->factor() > 4) {
    // The builder takes an array of exactly 257 entries, which the cast below relies on. release
    // deletes the ramp, so each prepare starts without one.
    g->floatRamp = new FloatRampEntry[257];
    buildFloatGradientRamp(*reinterpret_cast<FloatRampEntry(*)[257]>(g->floatRamp), g->record,
                           interpolation);
  }
  paintRun = gradientPaintRun;
  // layerStack is tested as well, so that even an opaque gradient inside a group is composited.
  compositeRun = (blendMode != 0 || layerStack) ? gradientComposite : gradientProduceRun;
  samplePixel = r->factor() >= 8 ? gradientSamplePixelFloat : gradientSamplePixel;
}

void FillSource::prepareShader(Rasterizer* r) {
  ShaderFillData* s = shaderData();
  double a = s->inverse.a, b = s->inverse.b, c = s->inverse.c, d = s->inverse.d;
  // The same offset as for bilinear bitmaps: shrinking by two gives a length of 131072 and a shift
  // of +32768. A negative step then moves it back.
  s->centreU = -int32_t(std::rint((65536 - std::sqrt(a * a + c * c)) / 2));
  if (std::min(a, c) < 0) s->centreU += int32_t(std::min(a, c));
  s->centreV = -int32_t(std::rint((65536 - std::sqrt(b * b + d * d)) / 2));
  if (std::min(b, d) < 0) s->centreV += int32_t(std::min(b, d));
  s->colorTable = ColorLookupTable::build(r->movieVersion(), s->colorTransform, true);
  paintRun = [](FillSource*, int32_t, int32_t, bool) {};
  compositeRun = shaderComposite;
  samplePixel = shaderSamplePixel;
}

void FillSource::prepareProjected(Rasterizer* r) {
  ProjectedFillData* p = projectedData();
  BitmapImage* image = p->image;
  // The perspective sampler reads premultiplied 32-bit pixels only (what
  // cached images hold); other images paint transparent.
  if (!image || image->format() != BitmapImage::kArgb32 || !image->getCheckedPixelData()) {
    fallBack(true);
    return;
  }
  // On failure p has been freed, so nothing may be stored in it.
  if (!lockImage(r, image)) return;
  p->lockedImage = image;
  p->colorTable = ColorLookupTable::build(r->movieVersion(), p->colorTransform, true);
  paintRun = projectedPaintRun;
  compositeRun = projectedComposite;
  samplePixel = projectedSamplePixel;
}

// The switch goes by the current kind, so that must still be the kind prepare ran for. On an
// unprepared fill only the group wrapper, the copies and the rasterizer pointer are reset.
void FillSource::release() {
  if (prepared()) {
    state &= uint8_t(~kPrepared);
    switch (kind) {
      case FillKind::Bitmap: {
        BitmapFillData* d = bitmapData();
        if (d->lockedImage) d->lockedImage->unlockBits();
        if (d->imageHandle) d->imageHandle->release(false);
        d->imageHandle = nullptr;
        d->lockedImage = nullptr;
        d->colorTable.reset();
        break;
      }
      case FillKind::Gradient: {
        GradientFillData* g = gradientData();
        // The ramp goes back through the rasterizer's host, which is why rasterizer is cleared
        // only at the end.
        if (g->ramp && rasterizer) rasterizer->host()->releaseRamp(g->ramp);
        g->ramp = nullptr;
        delete[] g->floatRamp;
        g->floatRamp = nullptr;
        break;
      }
      case FillKind::Shader: shaderData()->colorTable.reset(); break;
      case FillKind::GlyphRun:
      case FillKind::GlyphRunPerChannel: glyphRunData()->freeContents(); break;
      case FillKind::ProjectedBitmap: {
        ProjectedFillData* p = projectedData();
        if (p->lockedImage) p->lockedImage->unlockBits();
        p->lockedImage = nullptr;
        p->colorTable.reset();
        break;
      }
      default: break;
    }
  }
  if (layerStack && compositeRun == groupComposite) compositeRun = groupInnerRun;
  clearThreadCopies();
  rasterizer = nullptr;
}

// Each worker reads and writes only the slot of its own band, so no lock is needed. A negative
// band is the main rasterizer and gets the fill itself. The result is null when the arena is full,
// and the slot then stays empty for another try.
FillSource* FillSource::forThread(Rasterizer* r) {
  int band = r->bandIndex();
  if (band < 0 || isCopy_) return this;
  if (!threadCopies || band >= kCopySlots) return this;
  if (!threadCopies[band]) threadCopies[band] = copyForThread(r, band);
  return threadCopies[band];
}

namespace {
// A band copy: same class, but forThread answers itself and it owns nothing.
class BandCopy final : public FillSource {
 public:
  // Skipping the slot array leaves the copy without heap memory of its own, so it can vanish with
  // the arena without being destroyed.
  BandCopy() : FillSource(true) {
    ownsKindData_ = false;
    isCopy_ = true;
  }
};
}  // namespace

void FillSource::attachLayerStack(const LayerStack* stack, Rasterizer* r) {
  if (!stack || stack->depth == 0) {
    if (!layerStack) return;
    if (compositeRun == groupComposite) compositeRun = groupInnerRun;
    blendMode = modeBeforeGroup;
    delete layerStack;
    layerStack = nullptr;
    return;
  }
  // The mode is saved on the first attach only; on a second one blendMode is already kPass and the
  // fill's own mode would be lost.
  if (!layerStack) {
    layerStack = new LayerStack();
    modeBeforeGroup = blendMode;
  }
  layerStack->copyFrom(*stack, r);
  layerStack->buildTables(r && r->host() ? r->host()->movieVersion() : 10);
  blendMode = LayerBlend::kPass;
  blendShader = nullptr;
  // A fill not yet prepared gets its wrapper at the end of prepare instead.
  if (prepared() && compositeRun != groupComposite) {
    groupInnerRun = compositeRun;
    compositeRun = groupComposite;
  }
}

// Expects a prepared source, since the chosen routines and the values derived from the colour are
// copied as they stand. An early null return needs no clean-up because everything so far is arena
// memory.
FillSource* FillSource::copyForThread(Rasterizer* worker, int band) {
  (void)band;
  void* mem = worker->pools()->arena.allocate(sizeof(BandCopy), false);
  if (!mem) return nullptr;
  auto* copy = new (mem) BandCopy();
  copy->rasterizer = worker;
  copy->pixelCacheKey = kNoPixelCached;
  // The end marker 1 is no real pointer and must be passed on untouched; real links are replaced
  // by this worker's copies, right up the chain.
  copy->clipParent = isChainLink(clipParent) ? clipParent->forThread(worker) : clipParent;
  copy->blendMode = blendMode;
  if (layerStack) {
    // The copy's own current level; the transforms and tables (built when
    // the stack was attached) are shared and only read.
    void* at = worker->pools()->arena.allocate(sizeof(LayerStack), false);
    if (!at) return nullptr;
    auto* s = new (at) LayerStack();
    s->ownsTransforms_ = false;
    s->depth = layerStack->depth;
    s->currentLevel = layerStack->currentLevel;
    std::memcpy(s->groupNumbers, layerStack->groupNumbers, sizeof s->groupNumbers);
    std::memcpy(s->blendModes, layerStack->blendModes, sizeof s->blendModes);
    std::memcpy(s->transforms, layerStack->transforms, sizeof s->transforms);
    std::memcpy(s->shaders, layerStack->shaders, sizeof s->shaders);
    copy->layerStack = s;
    copy->groupInnerRun = groupInnerRun;
  }
  // Only a solid's colour is read: the main thread's band rewrites the
  // sampled colour of other kinds while the workers copy.
  if (kind == FillKind::Solid) copy->color = color;
  copy->kind = kind;
  copy->savedKind = savedKind;
  // Only the prepared bit carries over. Other state bits, insideCount and the visible-list links
  // start fresh, as they follow this band's own scan.
  copy->state = state & kPrepared;
  copy->paintRun = paintRun;
  copy->compositeRun = compositeRun;
  copy->samplePixel = samplePixel;
  copy->orderKey = orderKey;
  copy->kindData = kindData;
  if (GlyphRunRecord* g = glyphRunData()) {
    // Its own line state over the shared glyphs.
    GlyphLinePaint* own = g->copyForThread(worker->pools()->arena);
    if (!own) return nullptr;
    copy->kindData = own;
  }
  copy->solidWord = solidWord;
  copy->cellWords[0] = cellWords[0];
  copy->cellWords[1] = cellWords[1];
  std::memcpy(copy->solidDither, solidDither, sizeof solidDither);
  return copy;
}

}  // namespace tq
