/*
 * Turns a plane's window rectangle, content rectangle, zoom and pan into a destination in window
 * pixels and a source in content units, and keeps a ring of reusable video frames. update() runs
 * computePlacement(), which pulls its inputs from the subclass, then stores the results and calls
 * changed(). The ring methods share count_, inUse_ and lastUsed_: acquireFrame() marks a slot,
 * releaseFrame() clears the mark, and purge() destroys unmarked frames.
 */
#include "gpu3d/device/stage_plane.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq::gpu3d {

void videoColorCoefficients(int32_t colorSpace, bool fullRange, float out[9]) {
  // Ids from 16 up fold onto the same matrices (17 gives 1), but the scaling follows fullRange
  // alone, not the id.
  const int32_t base = colorSpace >= 16 ? colorSpace - 16 : colorSpace;
  if (base == 6) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(out, identity, sizeof identity);
    return;
  }
  // Luma weights of red and blue per matrix.
  static const double kWeights[4][2] = {{0.299, 0.114}, {0.2126, 0.0722}, {0.212, 0.087}, {0.30, 0.11}};
  const double kr = kWeights[base >= 0 && base <= 3 ? base : 0][0];
  const double kb = kWeights[base >= 0 && base <= 3 ? base : 0][1];
  const double kg = 1.0 - kr - kb;
  // Video range stretches 219 luma and 224 chroma steps to 255. For matrix 0 the red-from-V factor
  // is 1.402 * 255 / 224 = 1.596.
  const double ys = fullRange ? 1.0 : 255.0 / 219.0, cs = fullRange ? 1.0 : 255.0 / 224.0;
  const double m[9] = {ys, 0.0, cs * 2.0 * (1.0 - kr),
                       ys, -cs * 2.0 * (1.0 - kb) * kb / kg, -cs * 2.0 * (1.0 - kr) * kr / kg,
                       ys, cs * 2.0 * (1.0 - kb), 0.0};
  for (int i = 0; i < 9; ++i) out[i] = float(m[i]);
}

SRECT StagePlane::letterbox(const SRECT& box, int32_t stageWidth, int32_t stageHeight) {
  SRECT r = box;
  // Widened to 64 bits because both the extents and the cross products below can exceed 32 bits.
  const int64_t w = int64_t(box.xmax) - box.xmin, h = int64_t(box.ymax) - box.ymin;
  if (stageWidth <= 0 || stageHeight <= 0 || w <= 0 || h <= 0) return r;
  // width / stageWidth < height / stageHeight, without division.
  if (w * stageHeight < h * stageWidth) {
    // The box is the narrower shape, so its width stays and the height shrinks. A 200 x 100 stage
    // in a 400 x 300 box gets height 200, from y 50 to 250.
    const int64_t fit = std::llround(double(stageHeight) * double(w) / double(stageWidth));
    r.ymin = int32_t(box.ymin + (h - fit) / 2);
    r.ymax = int32_t(r.ymin + fit);
  } else {
    const int64_t fit = std::llround(double(stageWidth) * double(h) / double(stageHeight));
    r.xmin = int32_t(box.xmin + (w - fit) / 2);
    r.xmax = int32_t(r.xmin + fit);
  }
  return r;
}

namespace {

bool emptyRect(const SRECT& r) { return r.isEmpty() || r.xmin >= r.xmax || r.ymin >= r.ymax; }

// Maps v linearly from 0..from onto base..base + to, truncating the quotient toward zero; from
// must not be 0.
int32_t scaleInto(int64_t v, int64_t from, int64_t base, int64_t to) {
  return int32_t(base + v * to / from);
}

}  // namespace

bool StagePlane::computePlacement(SRECT& destination, SRECT& source) {
  SRECT window;
  const uint32_t flags = baseRects(window);
  destination = window;
  source.clear();
  // A negative slot means no window, so the subclass isn't even asked for one; destination then
  // holds the unclipped base rectangle and source is cleared.
  StagePlaneWindow* host = windowSlot_ < 0 ? nullptr : windowHost();
  if (!host) return false;

  int32_t ox = 0, oy = 0;
  host->windowOrigin(ox, oy);
  SRECT visible = host->visibleRect();
  const bool scaled = host->appliesContentScale();
  if (!(flags & kKeepWindowOrigin)) {
    if (scaled && !visible.isEmpty()) {
      // The visible corner moves into the origin and the rectangle is rebased to 0, so the steps
      // below work relative to that corner. Origin 5 with visible.xmin 10 gives ox 15.
      ox += visible.xmin, oy += visible.ymin;
      visible = {0, visible.xmax - visible.xmin, 0, visible.ymax - visible.ymin};
    } else {
      visible = host->fullRect();
      ox = oy = 0;
    }
  }
  windowVisible_ = visible;

  int32_t sw = 0, sh = 0;
  if (scaled && host->stageSize(sw, sh) && sw > 0 && sh > 0 && host->softwareRenderer() && !emptyRect(visible)) {
    // Stage coordinates are mapped into the letterboxed area: a 200-wide stage centred at x 100 in
    // a 400-wide box sends x 0..100 to 100..200, before the origin is added.
    const SRECT box = letterbox(visible, sw, sh);
    const int64_t bw = int64_t(box.xmax) - box.xmin, bh = int64_t(box.ymax) - box.ymin;
    if (flags & kStageSizeOnly) {
      destination = box;
    } else if (!destination.isEmpty()) {
      destination = {scaleInto(destination.xmin, sw, box.xmin, bw), scaleInto(destination.xmax, sw, box.xmin, bw),
                     scaleInto(destination.ymin, sh, box.ymin, bh), scaleInto(destination.ymax, sh, box.ymin, bh)};
    }
  }

  // Zoom shows the middle of the content, pan moves it within what zoom
  // left out.
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  contentRect(x0, y0, x1, y1);
  // NaN takes the lower bound, so a NaN zoom acts as 1 and a NaN pan as -1.
  auto clampf = [](float v, float lo, float hi) { return std::isnan(v) ? lo : std::min(std::max(v, lo), hi); };
  const double izx = 1.0 / clampf(zoomX_, 1.0f, 8.0f), izy = 1.0 / clampf(zoomY_, 1.0f, 8.0f);
  const double px = clampf(panX_, -1.0f, 1.0f), py = clampf(panY_, -1.0f, 1.0f);
  const double cx = (double(x0) + x1) / 2, cy = (double(y0) + y1) / 2;
  const double hx = (double(x1) - x0) / 2, hy = (double(y1) - y0) / 2;
  // Pan is a fraction of the margin zoom leaves. For content 0..100 at zoom 2 and pan 1, the
  // middle is 50 + 50 * 0.5 = 75 and the source 50..100.
  const double mx = cx + hx * (1 - izx) * px, my = cy + hy * (1 - izy) * py;
  source = {int32_t(mx + (x0 - cx) * izx), int32_t(mx + (x1 - cx) * izx), int32_t(my + (y0 - cy) * izy),
            int32_t(my + (y1 - cy) * izy)};
  if (source.xmin >= source.xmax || source.ymin >= source.ymax) return false;

  // Rectangles that merely share an edge count as not overlapping. Passing this test also
  // guarantees that dw and dh below are above zero and that the clipped rectangle isn't empty.
  if (emptyRect(destination) || emptyRect(visible) || destination.xmax <= visible.xmin ||
      destination.xmin >= visible.xmax || destination.ymax <= visible.ymin || destination.ymin >= visible.ymax)
    return false;
  if (flags & kClipToWindow) {
    const SRECT d = destination;
    const SRECT c = {std::max(d.xmin, visible.xmin), std::min(d.xmax, visible.xmax), std::max(d.ymin, visible.ymin),
                     std::min(d.ymax, visible.ymax)};
    const int64_t dw = int64_t(d.xmax) - d.xmin, dh = int64_t(d.ymax) - d.ymin;
    const int64_t sw2 = int64_t(source.xmax) - source.xmin, sh2 = int64_t(source.ymax) - source.ymin;
    const SRECT s = source;
    // Each source edge moves in by the share cut from the destination: -50..50 clipped at 0 loses
    // 50 of 100, so source 0..100 becomes 50..100.
    source = {int32_t(s.xmin + (int64_t(c.xmin) - d.xmin) * sw2 / dw), int32_t(s.xmax - (int64_t(d.xmax) - c.xmax) * sw2 / dw),
              int32_t(s.ymin + (int64_t(c.ymin) - d.ymin) * sh2 / dh), int32_t(s.ymax - (int64_t(d.ymax) - c.ymax) * sh2 / dh)};
    destination = c;
  }
  if (flags & kFlipVertically) {
    // Mirrors the destination within the visible rectangle: 10..60 in 0..300 becomes 240..290. The
    // new top is held aside because ymax must still be computed from the old ymin.
    const int32_t top = visible.ymin + visible.ymax - destination.ymax;
    destination.ymax = visible.ymin + visible.ymax - destination.ymin;
    destination.ymin = top;
  }
  // The origin comes last, since the overlap, clip and flip steps compare against a rectangle that
  // doesn't include it.
  destination.xmin += ox, destination.xmax += ox;
  destination.ymin += oy, destination.ymax += oy;
  return true;
}

void StagePlane::update(bool force) {
  SRECT destination, source;
  const bool result = computePlacement(destination, source);
  SRECT window;
  baseRects(window);
  if (!force && destination == destination_ && source == visibleSource_ && result == placed_ &&
      windowSlot_ == lastWindowSlot_)
    return;
  // All results are stored before changed() runs, so an override reads the new placement through
  // the accessors.
  windowRect_ = window;
  destination_ = destination;
  visibleSource_ = source;
  placed_ = result;
  lastWindowSlot_ = windowSlot_;
  changed();
}

void StagePlane::setColorInfo(const float* coefficients, int32_t colorSpace, float blackLevel) {
  if (coefficients)
    std::memcpy(coefficients_, coefficients, sizeof coefficients_);
  else
    std::memset(coefficients_, 0, sizeof coefficients_);
  colorCode_ = colorSpace >= 0 && colorSpace <= 3 ? colorSpace
               : colorSpace >= 16 && colorSpace <= 19 ? colorSpace - 16
                                                      : -1;
  blackLevel_ = blackLevel;
}

int32_t StagePlane::colorCode(bool* fullRange) const {
  // Range comes from the black level, not from the colour space id: id 17 with level 16 gives code
  // 1 and not full range.
  if (fullRange) *fullRange = blackLevel_ == 0.0f;
  return colorCode_;
}

bool StagePlane::supportedColorSpace(int32_t index, int32_t& colorSpace) {
  static const int32_t kSpaces[8] = {0, 16, 1, 17, 2, 18, 3, 19};
  if (index < 0 || index > 7) return false;
  colorSpace = kSpaces[index];
  return true;
}

// ---- frame ring ----

void* VideoPlane::fill(int32_t slot, int32_t width, int32_t height) {
  // An existing frame is refreshed in place, so its pointer stays the same across acquire and
  // resize.
  if (frames_[slot])
    reuseFrame(frames_[slot], width, height);
  else
    frames_[slot] = createFrame(width, height);
  return frames_[slot];
}

void* VideoPlane::acquireFrame(int32_t width, int32_t height) {
  int32_t slot = -1;
  for (int32_t i = 0; i < count_ && slot < 0; ++i) {
    // The search starts after the last used slot and wraps: with lastUsed_ 10 and slots 5 and 12
    // free, it takes 12. Acquiring doesn't move lastUsed_; the subclass does that through
    // setLastUsed().
    const int32_t s = (lastUsed_ + 1 + i) % count_;
    if (!inUse_[s]) slot = s;
  }
  if (slot < 0) {
    if (count_ >= kMaxFrames) return nullptr;
    slot = count_++;
  }
  void* frame = fill(slot, width, height);
  // On failure the slot stays unmarked, so a later call can try it again, even if the ring has
  // just grown.
  if (!frame) return nullptr;
  inUse_[slot] = true;
  return frame;
}

void* VideoPlane::frameAt(int32_t index) const {
  if (index == -1) index = lastUsed_ + 1 >= count_ ? 0 : lastUsed_ + 1;
  if (index < 0 || index >= count_) return nullptr;
  return frames_[index];
}

void VideoPlane::releaseFrame(void* frame) {
  // Null is skipped because it would match the empty slots; a pointer not in the ring changes
  // nothing.
  for (int32_t i = 0; frame && i < kMaxFrames; ++i)
    if (frames_[i] == frame) inUse_[i] = false;
}

void VideoPlane::purge() {
  for (int32_t i = 0; i < kMaxFrames; ++i) {
    // count_ isn't reduced, so a purged slot stays in the ring with a null frame until fill()
    // makes a new one.
    if (inUse_[i] || !frames_[i]) continue;
    destroyFrame(frames_[i]);
    frames_[i] = nullptr;
  }
}

void VideoPlane::resize(int32_t width, int32_t height) {
  // Slots in use are refreshed too, and keep their marks.
  for (int32_t i = 0; i < count_; ++i) fill(i, width, height);
  width_ = width, height_ = height;
  lastUsed_ = -1;
}

// Ignores the in-use marks. It must run while the subclass's destroyFrame() can still be called,
// hence from that class's destructor; cleared pointers make a second call do nothing.
void VideoPlane::destroyAllFrames() {
  for (int32_t i = 0; i < kMaxFrames; ++i) {
    if (frames_[i]) destroyFrame(frames_[i]);
    frames_[i] = nullptr;
    inUse_[i] = false;
  }
}

}  // namespace tq::gpu3d
