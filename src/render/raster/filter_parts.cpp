#include "render/raster/filter_parts.h"

#include <algorithm>

#include "render/pixels/software_pixel_buffer.h"
#include "render/raster/pixel_copier.h"

namespace tq {

namespace {

struct Step {
  SRECT out;     // the filter's output over its whole input, in the input's pixels
  SRECT growth;  // how far an input pixel reaches in the output (localGrowth)
  int32_t w = 0, h = 0;  // the filter's input
};

// Each filter's output rectangle and growth over the chain's images, the
// first of w x h pixels.
bool chainSteps(const std::vector<const SurfaceFilter*>& chain, int32_t w, int32_t h, double sx, double sy,
                std::vector<Step>& steps) {
  steps.clear();
  int64_t iw = w, ih = h;
  for (const SurfaceFilter* f : chain) {
    if (!f || !f->appliesToParts() || iw < 1 || ih < 1 || iw > INT32_MAX / 4 || ih > INT32_MAX / 4) return false;
    Step s;
    s.w = int32_t(iw), s.h = int32_t(ih);
    const SRECT in{0, s.w, 0, s.h};
    s.out = in;
    if (!f->outputPixels(s.out, in, sx, sy) || !f->localGrowth(in, sx, sy, s.growth)) return false;
    if (s.out.xmin > 0 || s.out.ymin > 0 || s.out.xmax < in.xmax || s.out.ymax < in.ymax) return false;
    iw = int64_t(s.out.xmax) - s.out.xmin;
    ih = int64_t(s.out.ymax) - s.out.ymin;
    steps.push_back(s);
  }
  return iw <= INT32_MAX / 4 && ih <= INT32_MAX / 4;
}

int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// What output part `need` (the step's output pixels) reads of its input.
SRECT readsOf(const Step& s, const SRECT& need) {
  const int64_t x0 = int64_t(need.xmin) + s.out.xmin, x1 = int64_t(need.xmax) + s.out.xmin;
  const int64_t y0 = int64_t(need.ymin) + s.out.ymin, y1 = int64_t(need.ymax) + s.out.ymin;
  return SRECT{clamp32(std::max<int64_t>(x0 - s.growth.xmax, 0)), clamp32(std::min<int64_t>(x1 - s.growth.xmin, s.w)),
               clamp32(std::max<int64_t>(y0 - s.growth.ymax, 0)), clamp32(std::min<int64_t>(y1 - s.growth.ymin, s.h))};
}

std::unique_ptr<PixelBuffer> cleared(PixelLockOwner* owner, int64_t w, int64_t h) {
  if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX || w * h * 4 > INT32_MAX) return nullptr;
  auto b = std::make_unique<SoftwarePixelBuffer>(owner, int32_t(w), int32_t(h), PixelBuffer::k32BitAlpha, 0);
  if (!b->isValid()) return nullptr;
  b->clearLockedArea(nullptr);
  return b;
}

// Copies `from` of source to `at` of destination as it stands (no blend),
// cut to both buffers.
void copyRows(PixelBuffer* source, const SRECT& from, PixelBuffer* destination, int64_t atX, int64_t atY) {
  PixelCopier(source).copyPixels(destination, from, SPOINT{clamp32(atX), clamp32(atY)}, nullptr, nullptr, true,
                                 nullptr);
}

}  // namespace

bool filterChainReads(const std::vector<const SurfaceFilter*>& chain, int32_t w, int32_t h, double scaleX,
                      double scaleY, const SRECT& want, SRECT& reads) {
  std::vector<Step> steps;
  if (want.isEmpty() || !chainSteps(chain, w, h, scaleX, scaleY, steps)) return false;
  SRECT need = want;
  for (size_t i = steps.size(); i-- > 0;) {
    need = readsOf(steps[i], need);
    if (need.xmin >= need.xmax || need.ymin >= need.ymax) return false;
  }
  if (steps.empty())
    need = SRECT{std::max(need.xmin, 0), std::min(need.xmax, w), std::max(need.ymin, 0), std::min(need.ymax, h)};
  reads = need;
  return true;
}

std::unique_ptr<PixelBuffer> filterChainPart(const std::vector<const SurfaceFilter*>& chain, int32_t w, int32_t h,
                                             double scaleX, double scaleY, PixelBuffer* source, int32_t sourceAtX,
                                             int32_t sourceAtY, const SRECT& want, PixelLockOwner* owner) {
  std::vector<Step> steps;
  if (!source || want.isEmpty() || !chainSteps(chain, w, h, scaleX, scaleY, steps)) return nullptr;
  // What each step's output must hold: needs[i] of filter i's output (the
  // last one the wanted part), reads[i] of its input.
  std::vector<SRECT> needs(steps.size()), reads(steps.size());
  SRECT need = want;
  for (size_t i = steps.size(); i-- > 0;) {
    needs[i] = need;
    need = reads[i] = readsOf(steps[i], need);
    // Reads nothing of the image (a part past every filter's reach): left
    // to the whole chain, which knows what such pixels hold.
    if (need.xmin >= need.xmax || need.ymin >= need.ymax) return nullptr;
  }
  // The current image: `image` holds its pixels from `at` on.
  PixelBuffer* image = source;
  std::unique_ptr<PixelBuffer> owned;
  int64_t atX = sourceAtX, atY = sourceAtY;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const SRECT& r = reads[i];
    // The part in the buffer's pixels, and the whole input's bounds there.
    const SRECT in{clamp32(int64_t(r.xmin) - atX), clamp32(int64_t(r.xmax) - atX), clamp32(int64_t(r.ymin) - atY),
                   clamp32(int64_t(r.ymax) - atY)};
    if (in.xmin < 0 || in.ymin < 0 || in.xmax > image->width() || in.ymax > image->height()) return nullptr;
    const SRECT bounds{clamp32(-atX), clamp32(int64_t(s.w) - atX), clamp32(-atY), clamp32(int64_t(s.h) - atY)};
    SRECT out = in;
    if (!chain[i]->outputPixels(out, bounds, scaleX, scaleY)) return nullptr;
    if (out.xmin > in.xmin || out.ymin > in.ymin || out.xmax < in.xmax || out.ymax < in.ymax) return nullptr;
    // What the part's output covers, in the step's output pixels (whose
    // (0, 0) lies at the input's s.out corner); of it only what the later
    // steps need is written, grown by the filter's reach on its nearer
    // side (a blur's taps, not a shadow's offset), so that a filter
    // clamping at its destination's edges does so past what is needed.
    const int64_t ox = int64_t(out.xmin) + atX - s.out.xmin, oy = int64_t(out.ymin) + atY - s.out.ymin;
    const int64_t padX = std::max<int64_t>(0, std::min<int64_t>(-int64_t(s.growth.xmin), s.growth.xmax));
    const int64_t padY = std::max<int64_t>(0, std::min<int64_t>(-int64_t(s.growth.ymin), s.growth.ymax));
    const int64_t kx0 = std::max<int64_t>(int64_t(needs[i].xmin) - padX, ox);
    const int64_t kx1 = std::min<int64_t>(int64_t(needs[i].xmax) + padX, ox + (int64_t(out.xmax) - out.xmin));
    const int64_t ky0 = std::max<int64_t>(int64_t(needs[i].ymin) - padY, oy);
    const int64_t ky1 = std::min<int64_t>(int64_t(needs[i].ymax) + padY, oy + (int64_t(out.ymax) - out.ymin));
    if (kx0 > needs[i].xmin || ky0 > needs[i].ymin || kx1 < needs[i].xmax || ky1 < needs[i].ymax) return nullptr;
    auto next = cleared(owner, kx1 - kx0, ky1 - ky0);
    if (!next) return nullptr;
    // The output's first pixel lands that far up and left of the kept part.
    const SPOINT at{clamp32(ox - kx0), clamp32(oy - ky0)};
    if (!chain[i]->apply(image, in, next.get(), at, bounds, scaleX, scaleY)) {
      // As over the whole image: the input stays in place, unfiltered.
      next->clearLockedArea(nullptr);
      copyRows(image, in, next.get(), int64_t(in.xmin) - out.xmin + at.x, int64_t(in.ymin) - out.ymin + at.y);
    }
    atX = kx0;
    atY = ky0;
    owned = std::move(next);
    image = owned.get();
  }
  auto part = cleared(owner, int64_t(want.xmax) - want.xmin, int64_t(want.ymax) - want.ymin);
  if (!part) return nullptr;
  copyRows(image, SRECT{clamp32(int64_t(want.xmin) - atX), clamp32(int64_t(want.xmax) - atX),
                        clamp32(int64_t(want.ymin) - atY), clamp32(int64_t(want.ymax) - atY)},
           part.get(), 0, 0);
  return part;
}

}  // namespace tq
