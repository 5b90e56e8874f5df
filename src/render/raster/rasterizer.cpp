#include "render/raster/rasterizer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <mutex>

#include "gc/fixed/system_malloc.h"
#include "gc/heap/page_heap.h"
#include "surface/image/pixel_utils.h"
#include "platform/threads/background_pool.h"
#include "render/raster/blend.h"
#include "render/raster/lane_ops.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"
#include "render/raster/span_routines.h"

namespace tq {

namespace {

// Paints of every rasterizer counted, so that a paint's number names it
// alone (per-row state kept on fills is keyed by it).
std::atomic<uint64_t> gPaints{0};

// Step reciprocals for curves: 2^24 / n and 1 / n for n = 1..512.
int32_t gRecipFixed[513];
float gRecipFloat[513];
std::once_flag gTablesOnce;

void bandJob(void* record);

void buildTables() {
  gRecipFixed[0] = 0;
  gRecipFloat[0] = 0;
  for (int n = 1; n <= 512; ++n) {
    gRecipFixed[n] = (1 << 24) / n;
    gRecipFloat[n] = 1.0f / float(n);
  }
  registerRowConverters();
  setBackgroundJobFunction(kJobRasterBand, bandJob);
}

RasterHost* initProcessState(RasterHost* host) {
  std::call_once(gTablesOnce, buildTables);
  setRasterWorkerCount(int(std::min<unsigned>(host->processorCount(), Rasterizer::kMaxWorkers)));
  return host;
}

void loadWhite(Rasterizer*, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  std::fill(lanes, lanes + (x1 - x0), ExpandedPixel{255, 255, 255, 255});
}

inline int32_t saturate32(int64_t v) {
  // One test for the usual case, a value in range.
  if (v == int32_t(v)) [[likely]] return int32_t(v);
  return v < 0 ? INT32_MIN : INT32_MAX;
}
inline int32_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// The edge builder splits curves to at most 256 lines, which the step
// tables assume; a taller one is stepped as its chord.
inline bool steppedStraight(const RasterEdge* e) {
  return e->straight || int64_t(e->y2) - e->y1 > 256;
}

// Whether a recorded stack holds exactly these fills (a null one none).
inline bool sameFills(const RasterStack* s, FillSource* const* fills, int n) {
  if (!s || s->count != n) return false;
  for (int i = 0; i < n; ++i)
    if (s->fills[i] != fills[i]) return false;
  return true;
}

// Adds one sub-line's record to a run and keeps the run's summary flags.
__attribute__((always_inline)) inline void addRunLayer(RasterRun& run, RasterStack* st) {
  if (run.layers > 0) {
    RasterStack* first = run.stacks[0];
    if (st != first && !sameFills(first, st->fills, st->count)) run.differs = 1;
  }
  run.stacks[run.layers++] = st;
  run.varies |= st->varies;
  run.stacked |= st->stacked;
  run.backdrop |= st->backdrop;
}

inline bool plainOpaque(const FillSource* f) {
  return f->blendMode == 0 && !f->clipParent && !f->layerStack && f->kind != FillKind::ClipMask;
}

// A fill a coverage-cell row may hold: whatever shows it hides all below,
// so a span's record is its top fill alone.
inline bool cellFill(const FillSource* f) { return f->kind == FillKind::Solid && plainOpaque(f); }

// The pending span of a sub-line before its first.
FillSource* const kNoCell = reinterpret_cast<FillSource*>(uintptr_t(1));


}  // namespace

// ---- edges ----

void RasterEdge::setLine(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
  direction = ay <= by ? 1 : -1;
  if (ay > by) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  x1 = ax;
  y1 = ay;
  x2 = bx;
  y2 = by;
  cx = int32_t((int64_t(ax) + bx) >> 1);
  cy = int32_t((int64_t(ay) + by) >> 1);
  straight = 1;
}

void RasterEdge::setCurve(int32_t ax, int32_t ay, int32_t qx, int32_t qy, int32_t bx, int32_t by) {
  direction = ay <= by ? 1 : -1;
  if (ay > by) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  x1 = ax;
  y1 = ay;
  x2 = bx;
  y2 = by;
  cx = qx;
  cy = qy;
  CURVE c;
  c.set({ax, ay}, {qx, qy}, {bx, by});
  straight = c.flatness() < 2 ? 1 : 0;
}

// ---- construction and set-up ----

Rasterizer::Rasterizer(RasterHost* host, int bandIndex)
    : host_(initProcessState(host)), bandIndex_(bandIndex) {
  backgroundEdges_[0].next = &backgroundEdges_[1];
  for (RasterEdge& e : backgroundEdges_) {
    e.rule = kRuleEvenOdd;
    e.direction = 0;
    e.fill0 = &background_;
  }
}

// The work units of a banded paint. Each band of the band rule is cut
// into a few units of whole rows, and every thread (the workers and the
// main one) takes the next unit from one counter until none is left, so a
// band heavier than the others is shared instead of setting the frame's
// time alone (the game scene's bands differed up to 3x in work). A unit activates the edges above it as a band does, so its
// bytes are those of a one-thread paint. The counter has a cache line of
// its own: the threads write it and nothing else they share.
struct BandUnits {
  static constexpr int kPerBand = 4;
  // Units shorter than this many pixel rows are not cut further: each one
  // pays for activating the edges above it.
  static constexpr int32_t kMinRows = 8;
  static constexpr int kMax = (Rasterizer::kMaxWorkers + 1) * kPerBand;
  alignas(64) std::atomic<int> next{0};
  alignas(64) int count = 0;
  int32_t top = 0;
  int32_t start[kMax] = {}, end[kMax] = {};
};

namespace {
void bandJob(void* record) {
  auto* w = static_cast<Rasterizer*>(record);
  w->paintUnits(w->bandUnitsForJob());
}
}  // namespace

Rasterizer::~Rasterizer() {
  if (bandIndex_ < 0) delete units_;
  for (Rasterizer*& w : workers_) {
    if (!w) continue;
    w->buckets_ = nullptr;  // the table is ours
    delete w;
    w = nullptr;
  }
  if (bandIndex_ < 0) delete[] buckets_;
  releaseImageRectFills();
  delete clearFill_;
  delete[] clearEdges_;
}

void Rasterizer::attach(PixelBuffer* target, const SRECT* clipPixels, int factor) {
  version_ = host_->movieVersion();
  stackLimit_ = version_ < 8 ? 12 : 24;
  // Runs hold at most 16 sub-lines and shifts divide: only the powers of two
  // up to 16 are factors.
  if (factor == 1 || factor == 2 || factor == 4 || factor == 8 || factor == 16) factor_ = factor;
  target_ = target;
  if (target) {
    bottomUp_ = target->isBottomUp();
    height_ = std::max(target->height(), 0);
    format_ = target->format();
    xOrigin_ = target->originX();
    int fmt = format_ >= 0 && format_ <= 2 ? format_ : 1;
    store_ = fmt == 0 ? storeLanes555 : storeLanes32;
    backdrop_ = fmt == 0 ? loadLanes555 : loadLanes32;
    pixelBounds_ = {0, std::max(target->width(), 0), 0, height_};
    if (pixelBounds_.xmax == 0 || pixelBounds_.ymax == 0) pixelBounds_.clear();
  } else {
    bottomUp_ = false;
    height_ = 0;
    format_ = 3;
    xOrigin_ = 0;
    store_ = nullptr;
    backdrop_ = nullptr;
    pixelBounds_.clear();
  }
  bits_ = bitsEnd_ = nullptr;
  rowBytes_ = 0;
  if (clipPixels) rectIntersect(pixelBounds_, pixelBounds_, *clipPixels);
  clip_ = pixelBounds_;
  scaleRect(clip_, factor_);
  clipCount_ = 1;
  clipRects_[0] = clip_;
  lineCount_ = clip_.isEmpty() ? 0 : std::max(clip_.ymax - clip_.ymin + 1, 0);
}

void Rasterizer::setClipRects(const SRECT* rects, int count) {
  clipCount_ = std::clamp(count, 0, 3);
  for (int i = 0; i < clipCount_; ++i) {
    clipRects_[i] = rects[i];
    scaleRect(clipRects_[i], factor_);
  }
}

bool Rasterizer::touchesClip(const SRECT& r) const {
  if (r.isEmpty()) return false;
  for (int i = 0; i < clipCount_; ++i)
    if (rectTouches(clipRects_[i], r)) return true;
  return false;
}

void Rasterizer::scaleRect(SRECT& r, int factor) {
  if (r.isEmpty()) return;
  r.xmin = saturate32(int64_t(r.xmin) * factor);
  r.xmax = saturate32(int64_t(r.xmax) * factor);
  r.ymin = saturate32(int64_t(r.ymin) * factor);
  r.ymax = saturate32(int64_t(r.ymax) * factor);
}

void Rasterizer::unscaleRect(SRECT& r, int factor) {
  int s = factor == 2 ? 1 : factor == 4 ? 2 : factor == 8 ? 3 : factor == 16 ? 4 : 0;
  if (r.isEmpty() || !s) return;
  r.xmin >>= s;
  r.xmax >>= s;
  r.ymin >>= s;
  r.ymax >>= s;
}

void Rasterizer::toPixelMatrix(const MATRIX& m, MATRIX& out) const {
  MATRIX first = m;
  if (factor_ == 1) {
    out = first;
    return;
  }
  MATRIX scale;
  if (host_->usesVersion8Rules()) {
    scale.setScaleFloat(1.0f / float(factor_), 1.0f / float(factor_));
  } else {
    scale.setScaleFixed(65536 / factor_, 65536 / factor_);
  }
  MATRIX::concat(first, scale, out);
}

SPOINT Rasterizer::unscalePoint(SPOINT p) const {
  int s = factor_ == 2 ? 1 : factor_ == 4 ? 2 : factor_ == 8 ? 3 : factor_ == 16 ? 4 : 0;
  return {p.x >> s, p.y >> s};
}

void Rasterizer::reset() {
  if (bucketCapacity_ < lineCount_) {
    if (lineCount_ < 0 || lineCount_ > 536870911) gcAbortTooLarge();
    delete[] buckets_;
    buckets_ = new RasterEdge*[size_t(lineCount_)];
    bucketCapacity_ = lineCount_;
  }
  if (buckets_) std::fill(buckets_, buckets_ + lineCount_, nullptr);
  visibleTop_ = visibleBottom_ = nullptr;
  active_ = nullptr;
  boundsTop_ = INT32_MAX;
  boundsBottom_ = 0;
  boundsLeft_ = INT32_MAX;
  boundsRight_ = 0;
  edgesPending_ = false;
  skipPaint_ = false;
  orderCounter_ = 0;
  classCount_[0] = classCount_[1] = classCount_[2] = 0;
  mixedActive_ = movingActive_ = 0;
  rowShift_ = 0;
}

void Rasterizer::addEdges(RasterEdge* edges, bool clearCopies) {
  if (!buckets_ || lineCount_ <= 0 || (target_ && target_->hardwareSide())) return;
  for (RasterEdge* e = edges; e; e = e->next) {
    if (!e->fill0) {
      host_->abort();
      return;
    }
    if (clearCopies) {
      for (FillSource* f = e->fill0; FillSource::isChainLink(f); f = f->nextFill) f->clearThreadCopies();
      for (FillSource* f = e->fill1; FillSource::isChainLink(f); f = f->nextFill) f->clearThreadCopies();
    }
    if (e->y1 > clip_.ymax || e->y2 <= clip_.ymin) continue;
    int32_t b = int32_t(std::clamp<int64_t>(int64_t(e->y1) - clip_.ymin, 0, lineCount_ - 1));
    boundsTop_ = std::min(boundsTop_, e->y1);
    boundsBottom_ = std::max(boundsBottom_, e->y2);
    boundsLeft_ = std::min({boundsLeft_, e->x1, e->x2, e->cx});
    boundsRight_ = std::max({boundsRight_, e->x1, e->x2, e->cx});
    e->bucketLink = buckets_[b];
    buckets_[b] = e;
    ++edgesTaken_;
  }
  edgesPending_ = true;
  skipPaint_ = false;
}

bool Rasterizer::addShape(RasterEdge* edges, FillSource* fills, FillSource* clipParent,
                          LayerStack* stack) {
  if (target_ && target_->hardwareSide()) return false;
  if (fills) {
    bool allClear = true;
    for (FillSource* f = fills; f; f = f->nextFill)
      if (f->kind != FillKind::Solid || f->color.alpha != 0) allClear = false;
    if (allClear) return false;
  }
  addEdges(edges, fills == nullptr);
  if (stack) {
    // The shape is the innermost group: a level of its own needing no
    // blend, numbered by the shape.
    const int d = stack->depth;
    if (d < LayerStack::kMaxDepth && (d == 0 || stack->blendModes[d - 1] != LayerBlend::kPass)) {
      stack->depth = uint8_t(d + 1);
      stack->blendModes[d] = LayerBlend::kPass;
      stack->freeLevelTransform(d);
      stack->shaders[d] = nullptr;
    }
    stack->groupNumbers[stack->depth - 1] = uint16_t(orderCounter_ >> 16);
  }
  for (FillSource* f = fills; f; f = f->nextFill) {
    f->attachLayerStack(stack, this);
    f->orderKey = (f->orderKey & 0xffff) | orderCounter_;
    f->clipParent = clipParent;
    f->insertHint = nullptr;
    if (f->kind == FillKind::Bitmap && f->bitmapData()->image) host_->touchImage(f->bitmapData()->image);
    f->clearThreadCopies();
  }
  for (FillSource* c = clipParent; FillSource::isChainLink(c); c = c->clipParent) c->clearThreadCopies();
  orderCounter_ += 65536;
  return true;
}

void Rasterizer::addBackground(uint8_t blue, uint8_t green, uint8_t red, bool clear,
                               const SRECT* rects, int count) {
  holdsContent_ = false;
  background_.release();
  if (clear) {
    background_.setKind(FillKind::Clear);
  } else {
    background_.setKind(FillKind::Solid);
    background_.setSolid(nullptr, red, green, blue, 255);
  }
  background_.orderKey = 0;
  background_.prepare(this);
  if (clip_.isEmpty()) return;
  backgroundEdges_[0].setLine(clip_.xmin, clip_.ymin, clip_.xmin, clip_.ymax);
  backgroundEdges_[1].setLine(clip_.xmax, clip_.ymin, clip_.xmax, clip_.ymax);
  for (RasterEdge& e : backgroundEdges_) {
    e.rule = kRuleEvenOdd;
    e.direction = 0;
    e.fill0 = &background_;
  }
  addShape(backgroundEdges_, &background_, nullptr, nullptr);
  if (!clear && rects && count > 0) addClearRects(rects, count);
}

void Rasterizer::addClearRects(const SRECT* rects, int count) {
  delete[] clearEdges_;
  clearEdges_ = nullptr;
  if (!clearFill_) {
    clearFill_ = new FillSource();
    clearFill_->setKind(FillKind::Clear);
  }
  clearFill_->release();
  clearFill_->prepare(this);
  clearEdges_ = new RasterEdge[size_t(2) * size_t(std::max(count, 0)) + 1];
  RasterEdge* head = nullptr;
  RasterEdge* tail = nullptr;
  int used = 0;
  for (int i = 0; i < count; ++i) {
    SRECT r = rects[i];
    if (r.isEmpty() || r.xmin >= r.xmax || r.ymin >= r.ymax) continue;
    scaleRect(r, factor_);
    RasterEdge* l = &clearEdges_[used++];
    RasterEdge* rr = &clearEdges_[used++];
    l->setLine(r.xmin, r.ymin, r.xmin, r.ymax);
    rr->setLine(r.xmax, r.ymax, r.xmax, r.ymin);
    for (RasterEdge* e : {l, rr}) {
      e->rule = kRuleNonZero;
      e->fill0 = clearFill_;
      e->next = nullptr;
      if (tail) tail->next = e;
      else head = e;
      tail = e;
    }
  }
  if (head) addShape(head, clearFill_, nullptr, nullptr);
}

void Rasterizer::addImageRects(const int32_t (*records)[8], BitmapImage* const* images, int count,
                               bool smooth) {
  for (int i = 0; i < count; ++i) {
    const int32_t* rec = records[i];
    if (rec[0] == rec[1] || rec[2] == rec[3]) continue;
    auto* fill = new FillSource();
    if (images && images[i]) {
      MATRIX id;
      fill->setBitmap(nullptr, images[i], id, false, smooth);
      if (BitmapFillData* d = fill->bitmapData()) {
        // In 64 bits: a large source over a one-pixel destination overflows
        // a 32-bit scale.
        int64_t sx = (int64_t(rec[5]) - rec[4]) * 65536 / (int64_t(rec[1]) - rec[0]);
        int64_t sy = (int64_t(rec[7]) - rec[6]) * 65536 / (int64_t(rec[3]) - rec[2]);
        d->inverse = MATRIX{};
        d->inverse.a = saturate32(sx);
        d->inverse.d = saturate32(sy);
        // The offsets in 128 bits: a scale near 2^48 times a coordinate near
        // 2^31 does not fit 64.
        auto offset = [](int32_t src, int32_t dst, int64_t scale) {
          __int128 v = __int128(src) * 65536 - __int128(dst) * scale;
          return int32_t(std::clamp<__int128>(v, INT32_MIN, INT32_MAX));
        };
        d->inverse.tx = offset(rec[4], rec[0], sx);
        d->inverse.ty = offset(rec[6], rec[2], sy);
      }
    } else {
      fill->setKind(FillKind::Solid);
      fill->setSolid(nullptr, 0, 0, 0, 255);
    }
    fill->prepare(this);
    imageFills_.push_back(fill);
    auto* edges = new RasterEdge[2];
    imageEdges_.push_back(edges);
    SRECT r{rec[0], rec[1], rec[2], rec[3]};
    scaleRect(r, factor_);
    edges[0].setLine(r.xmin, r.ymin, r.xmin, r.ymax);
    edges[1].setLine(r.xmax, r.ymax, r.xmax, r.ymin);
    edges[0].next = &edges[1];
    for (int k = 0; k < 2; ++k) {
      edges[k].rule = kRuleNonZero;
      edges[k].fill0 = fill;
    }
    addShape(edges, fill, nullptr, nullptr);
  }
}

void Rasterizer::releaseFillResources() {
  background_.release();
  if (clearFill_) clearFill_->release();
}

void Rasterizer::releaseImageRectFills() {
  for (RasterEdge* e : imageEdges_) delete[] e;
  imageEdges_.clear();
  for (FillSource* f : imageFills_) delete f;
  imageFills_.clear();
}

bool Rasterizer::containsEdge(const RasterEdge* e) const {
  if (clip_.isEmpty() || !buckets_) return false;
  int32_t b = e->y1 - clip_.ymin;
  if (b < 0 || b >= lineCount_) return false;
  for (RasterEdge* p = buckets_[b]; p; p = p->bucketLink)
    if (p == e) return true;
  return false;
}

bool Rasterizer::hitTestEdges(RasterEdge* edges, FillSource* fills, SPOINT p) {
  bool crossed = false;
  for (RasterEdge* e = edges; e; e = e->next) {
    if (!(e->y1 <= p.y && p.y < e->y2) || !e->fill0) continue;
    CURVE c;
    c.set({e->x1, e->y1}, {e->cx, e->cy}, {e->x2, e->y2});
    if (c.crossings(p) == 0) continue;
    crossed = true;
    if (e->rule == kRuleNonZero) {
      e->fill0->insideCount = uint8_t(e->fill0->insideCount + e->direction);
    } else {
      e->fill0->insideCount ^= 1;
      if (e->rule == kRuleFillPair && e->fill1) e->fill1->insideCount ^= 1;
    }
  }
  bool inside = false;
  if (crossed && fills)
    for (FillSource* f = fills; f; f = f->nextFill) inside |= f->insideCount != 0;
  // Every count this test touched goes back to 0, with or without a fill
  // list, so the next paint does not start from a stale count.
  for (RasterEdge* e = edges; e; e = e->next) {
    if (e->fill0) e->fill0->insideCount = 0;
    if (e->fill1) e->fill1->insideCount = 0;
  }
  for (FillSource* f = fills; f; f = f->nextFill) f->insideCount = 0;
  return inside;
}

void Rasterizer::flush() {
  if (!edgesPending_) return;
  if (!skipPaint_) paintBits();
  reset();
  holdsContent_ = true;
}

// ---- active edges ----

void Rasterizer::initActiveEdge(ActiveEdge* a, const RasterEdge* e, int32_t line) {
  a->next = a->prev = nullptr;
  a->endLine = e->y2;
  a->fill0 = e->fill0->forThread(this);
  a->fill1 = e->fill1 ? e->fill1->forThread(this) : nullptr;
  a->direction = e->direction;
  a->rule = e->rule;
  a->x1 = e->x1;
  a->y1 = e->y1;
  a->stepsLeft = 0;
  if (steppedStraight(e)) {
    if (floatStepping_) {
      // Differences in 64 bits: coordinates far apart overflow 32 (equal in range).
      float dxf = float(int64_t(e->x2) - e->x1);
      float slope = e->y2 != e->y1 ? dxf / float(int64_t(e->y2) - e->y1) : dxf;
      a->fdx = slope;
      a->fx = float(e->x1);
      a->fy = float(e->y1);
      a->x = roundFloatToInt(std::fma(slope, float(int64_t(line) - e->y1), float(e->x1)));
      a->kind = slope == 0 ? StepKind::Vertical : StepKind::FloatLine;
    } else {
      // The dividend and the position in 64 bits: an extent of 32768 shifted
      // left by 16 does not fit 32, and vertical edges may lie beyond 32767.
      int64_t dividend = (int64_t(e->x2) - e->x1) * 65536;
      int32_t slope = saturate32(e->y2 != e->y1 ? dividend / (int64_t(e->y2) - e->y1) : dividend);
      a->dx = slope;
      __int128 pos = __int128(e->x1) * 65536 + (line != e->y1 ? __int128(slope) * (int64_t(line) - e->y1) : 0);
      a->xpos = int64_t(std::clamp<__int128>(pos, INT64_MIN / 2, INT64_MAX / 2));
      a->x = saturate32((a->xpos + 32768) >> 16);
      a->kind = slope == 0 ? StepKind::Vertical : StepKind::FixedLine;
    }
    return;
  }
  int64_t height = int64_t(e->y2) - e->y1;
  int32_t n = int32_t(std::min<int64_t>(2 * height, 512));
  a->stepsLeft = n;
  if (floatStepping_) {
    float r = n >= 1 && n <= 512 ? gRecipFloat[n] : 1.0f / float(n);
    a->fdx = r * float(2 * (int64_t(e->cx) - e->x1));
    a->fdy = r * float(2 * (int64_t(e->cy) - e->y1));
    a->fddx = r * r * float(2 * (int64_t(e->x1) + e->x2 - 2 * int64_t(e->cx)));
    a->fddy = r * r * float(2 * (int64_t(e->y1) + e->y2 - 2 * int64_t(e->cy)));
    a->fx = float(e->x1);
    a->fy = float(e->y1);
    a->x = e->x1;
    a->kind = factor_ == 1 ? StepKind::FloatCurveInterpolated : StepKind::FloatCurve;
  } else {
    int64_t r = n >= 1 && n <= 512 ? gRecipFixed[n] : (int64_t(1) << 24) / std::max(n, 1);
    a->dx = wrap32(2 * r * (int64_t(e->cx) - e->x1));
    a->dy = wrap32(2 * r * (int64_t(e->cy) - e->y1));
    int64_t s = ((r * r + (int64_t(1) << 23)) >> 23) & ~int64_t(1);
    a->ddx = wrap32(s * (int64_t(e->x1) + e->x2 - 2 * int64_t(e->cx)));
    a->ddy = wrap32(s * (int64_t(e->y1) + e->y2 - 2 * int64_t(e->cy)));
    a->xpos = wrap32(int64_t(e->x1) * 65536);
    a->ypos = wrap32(int64_t(e->y1) * 65536);
    a->x = int16_t(e->x1);
    a->kind = factor_ == 1 ? StepKind::FixedCurveInterpolated : StepKind::FixedCurve;
  }
  // A curve entering below its top repeats the per-line step line by line,
  // exactly as a walk from its top would. Once its steps are used up (and
  // one more step has taken x off the interpolation) nothing changes.
  bool spent = false;
  for (int64_t t = int64_t(e->y1) + 1; t <= line; ++t) {
    stepEdge(a, int32_t(t));
    if (spent) break;
    spent = a->stepsLeft < 0;
  }
}

namespace {
// What crossing an edge does to its fills, by the edge's rule: a fill it
// enters is shown, one it leaves hidden. Under nonzero the count drops only
// after the hide: the span the hide paints is still inside, which a clip
// mask gating other fills relies on. Every walk goes through here, with
// its own show and hide.
template <class Show, class Hide>
[[gnu::always_inline]] inline void crossEdge(const ActiveEdge* a, Show&& show, Hide&& hide) {
  auto toggle = [&](FillSource* f) {
    if (!f) return;
    if (f->insideCount == 0) {
      show(f);
      f->insideCount = 1;
    } else {
      hide(f);
      f->insideCount = 0;
    }
  };
  switch (a->rule) {
    case kRuleEvenOdd: toggle(a->fill0); break;
    case kRuleNonZero: {
      FillSource* f = a->fill0;
      const uint8_t count = uint8_t(f->insideCount + a->direction);
      if (f->insideCount == 0) show(f);
      if (count == 0) hide(f);
      f->insideCount = count;
      break;
    }
    default:
      toggle(a->fill0);
      toggle(a->fill1);
      break;
  }
}

// The visible-fill list's ends held in a walk's locals, with its show and
// hide (the cell walks: no span marks). A fill's inside count is a byte
// store, which may alias any member, so ends kept in members would be read
// again after every crossing.
struct VisibleEnds {
  FillSource* top = nullptr;
  FillSource* bottom = nullptr;

  [[gnu::always_inline]] void show(FillSource* fill) {
    if (!bottom || bottom->orderKey >= fill->orderKey) {
      fill->visibleNext = nullptr;
      fill->visiblePrev = bottom;
      if (bottom) bottom->visibleNext = fill;
      else top = fill;
      bottom = fill;
    } else {
      // Not past the bottom: its key is below the fill's.
      FillSource* pos = top;
      while (pos->orderKey > fill->orderKey) pos = pos->visibleNext;
      fill->visibleNext = pos;
      FillSource* const before = pos->visiblePrev;
      fill->visiblePrev = before;
      if (before) before->visibleNext = fill;
      else top = fill;
      pos->visiblePrev = fill;
    }
  }
  [[gnu::always_inline]] void hide(FillSource* fill) {
    FillSource* const before = fill->visiblePrev;
    FillSource* const after = fill->visibleNext;
    if (before) before->visibleNext = after;
    else if (top == fill) top = after;
    if (after) after->visiblePrev = before;
    else if (bottom == fill) bottom = before;
    fill->visibleNext = fill->visiblePrev = nullptr;
  }
  [[gnu::always_inline]] void cross(const ActiveEdge* a) {
    crossEdge(a, [&](FillSource* f) { show(f); }, [&](FillSource* f) { hide(f); });
  }
};
}  // namespace

void Rasterizer::stepEdge(ActiveEdge* a, int32_t target) {
  switch (a->kind) {
    case StepKind::Vertical: return;
    case StepKind::FixedLine: {
      a->xpos += a->dx;
      int32_t nx = saturate32((a->xpos + 32768) >> 16);
      if (nx != a->x) unsorted_ = true;
      a->x = nx;
      return;
    }
    case StepKind::FloatLine: {
      int32_t nx = roundFloatToInt(std::fma(a->fdx, float(int64_t(target) - a->y1), float(a->x1)));
      if (nx != a->x) unsorted_ = true;
      a->x = nx;
      return;
    }
    case StepKind::FixedCurve:
    case StepKind::FixedCurveInterpolated: {
      int32_t x0 = int32_t(a->xpos), y0 = a->ypos;
      int32_t goal = wrap32(int64_t(target) * 65536);
      int32_t xp = x0, yp = y0;
      // The differences step in locals: kept in the edge, each step's stores
      // would feed the next step's loads.
      int32_t dx = a->dx, dy = a->dy, left = a->stepsLeft;
      const int32_t ddx = a->ddx, ddy = a->ddy;
      while (yp < goal && left >= 0) {
        yp = wrap32(int64_t(yp) + (dy >> 8));
        xp = wrap32(int64_t(xp) + (dx >> 8));
        dx = wrap32(int64_t(dx) + ddx);
        dy = wrap32(int64_t(dy) + ddy);
        left--;
      }
      a->dx = dx;
      a->dy = dy;
      a->stepsLeft = left;
      a->xpos = xp;
      a->ypos = yp;
      int64_t out = xp;
      if (a->kind == StepKind::FixedCurveInterpolated && yp != y0) {
        // The straight line through the two positions at the line; output
        // only, the stepped position stays as it was.
        // The product plus 32768 over the y advance, rounded half away from
        // zero; formed in 128 bits, as wrapped positions can make it exceed 64.
        __int128 n = __int128(int64_t(xp) - x0) * (int64_t(goal) - yp) + 32768;
        int64_t d = int64_t(yp) - y0;
        __int128 q = n / d, r = n % d;
        if (2 * (r < 0 ? -r : r) >= (d < 0 ? -d : d)) q += ((n < 0) != (d < 0)) ? -1 : 1;
        out = saturate32(int64_t(xp) + int32_t(std::clamp<__int128>(q, INT32_MIN, INT32_MAX)));
      }
      a->x = saturate32((out + 32768) >> 16);
      unsorted_ = true;
      return;
    }
    case StepKind::FloatCurve:
    case StepKind::FloatCurveInterpolated: {
      float x0 = a->fx, y0 = a->fy;
      float goal = float(target);
      while (a->fy < goal && a->stepsLeft >= 0) {
        a->fy += a->fdy;
        a->fx += a->fdx;
        a->fdx += a->fddx;
        a->fdy += a->fddy;
        a->stepsLeft--;
      }
      float out = a->fx;
      if (a->kind == StepKind::FloatCurveInterpolated && a->fy != y0)
        out = a->fx + (a->fx - x0) * (goal - a->fy) / (a->fy - y0);
      a->x = roundFloatToInt(out);
      unsorted_ = true;
      return;
    }
  }
}

// Steps an edge that goes on past this sub-line to the next one. Vertical
// edges never move: no call; straight fixed-point edges step here, as
// stepEdge would, without its switch.
inline void Rasterizer::stepToNextLine(ActiveEdge* a, int32_t line) {
  if (a->kind == StepKind::FixedLine) {
    a->xpos += a->dx;
    const int32_t nx = saturate32((a->xpos + 32768) >> 16);
    if (nx != a->x) unsorted_ = true;
    a->x = nx;
  } else if (a->kind != StepKind::Vertical) {
    stepEdge(a, line + 1);
  }
}

uint8_t Rasterizer::classify(const ActiveEdge* a, const RasterEdge* e) const {
  int32_t m = factor_ - 1;
  if (!steppedStraight(e) || e->x1 != e->x2 || (e->x2 & m) || (e->y1 >= clip_.ymin && (e->y1 & m)) ||
      (e->y2 < clip_.ymax && (e->y2 & m)))
    return 2;
  return a->fill0->kind == FillKind::ClipMask ? 0 : 1;
}

void Rasterizer::activateEdges(int32_t line) { activateBucket(line, line); }

void Rasterizer::activateBucket(int32_t bucketLine, int32_t at) {
  if (!buckets_) return;
  int32_t idx = bucketLine - clip_.ymin;
  if (idx < 0 || idx >= lineCount_) return;
  fresh_.clear();
  for (RasterEdge* e = buckets_[idx]; e; e = e->bucketLink) {
    if (e->y2 <= at || !e->fill0 || !e->fill0->rasterizer) continue;
    auto* a = static_cast<ActiveEdge*>(pools_->activeEdges.take());
    if (!a) break;  // pool exhausted: the rest of this bucket is dropped
    initActiveEdge(a, e, at);
    if (!a->fill0) continue;  // no band copy could be made
    a->cls = classify(a, e);
    classCount_[a->cls]++;
    a->mixed = !cellFill(a->fill0) || (a->fill1 && !cellFill(a->fill1));
    mixedActive_ += a->mixed;
    a->moving = a->kind != StepKind::Vertical;
    movingActive_ += a->moving;
    endMin_ = std::min(endMin_, a->endLine);
    fresh_.push_back(a);
  }
  if (fresh_.empty()) return;
  // The bucket sorted (stably: equal x keep bucket order) and merged into
  // the sorted list after the edges of equal x already there: O(n + k log k)
  // where inserting one by one walked the list for each edge.
  sortActiveEdges();
  std::stable_sort(fresh_.begin(), fresh_.end(),
                   [](const ActiveEdge* l, const ActiveEdge* r) { return l->x < r->x; });
  ActiveEdge* prev = nullptr;
  ActiveEdge* cur = active_;
  for (ActiveEdge* a : fresh_) {
    while (cur && cur->x <= a->x) {
      prev = cur;
      cur = cur->next;
    }
    a->prev = prev;
    a->next = cur;
    if (prev) prev->next = a;
    else active_ = a;
    if (cur) cur->prev = a;
    prev = a;
  }
}

void Rasterizer::moveActiveAfter(ActiveEdge* e, ActiveEdge* p) {
  e->prev->next = e->next;
  if (e->next) e->next->prev = e->prev;
  if (p) {
    e->next = p->next;
    e->prev = p;
    p->next->prev = e;
    p->next = e;
  } else {
    e->next = active_;
    e->prev = nullptr;
    active_->prev = e;
    active_ = e;
  }
}

void Rasterizer::sortActiveEdges() {
  if (!unsorted_) return;
  unsorted_ = false;
  // Insertion sort, which is linear on the nearly sorted list of most
  // lines; past a budget of moves (edges crossing in bulk) the rest is
  // done by a stable sort of the whole list. Both are stable and insertion
  // never moves an edge past an equal one, so the order is the same.
  const int64_t count = int64_t(classCount_[0]) + classCount_[1] + classCount_[2];
  int64_t budget = 8 * count + 256;
  ActiveEdge* e = active_ ? active_->next : nullptr;
  while (e) {
    ActiveEdge* next = e->next;
    if (e->x < e->prev->x) {
      ActiveEdge* p = e->prev;
      while (p && p->x > e->x) {
        p = p->prev;
        if (--budget < 0) break;
      }
      if (budget < 0) {
        sortAllActive();
        return;
      }
      moveActiveAfter(e, p);
    }
    e = next;
  }
}

void Rasterizer::sortAllActive() {
  sorting_.clear();
  for (ActiveEdge* a = active_; a; a = a->next) sorting_.push_back(a);
  std::stable_sort(sorting_.begin(), sorting_.end(),
                   [](const ActiveEdge* l, const ActiveEdge* r) { return l->x < r->x; });
  ActiveEdge* prev = nullptr;
  for (ActiveEdge* a : sorting_) {
    a->prev = prev;
    if (prev) prev->next = a;
    else active_ = a;
    prev = a;
  }
  if (prev) prev->next = nullptr;
  sorting_.clear();
}

void Rasterizer::emptyActive() {
  active_ = nullptr;
  classCount_[0] = classCount_[1] = classCount_[2] = 0;
  mixedActive_ = movingActive_ = 0;
  endMin_ = INT32_MAX;
  endMinLine_ = INT32_MIN;
}

// ---- the line walk ----

void Rasterizer::clearVisible() {
  for (FillSource* f = visibleTop_; f;) {
    FillSource* n = f->visibleNext;
    f->insideCount = 0;
    f->visibleNext = f->visiblePrev = nullptr;
    f = n;
  }
  visibleTop_ = visibleBottom_ = nullptr;
}

// Unlinks a fill from the visible-fill list (the walks that mark spans).
inline void Rasterizer::hideVisible(FillSource* fill) {
  if (fill->visiblePrev) fill->visiblePrev->visibleNext = fill->visibleNext;
  else if (visibleTop_ == fill) visibleTop_ = fill->visibleNext;
  if (fill->visibleNext) fill->visibleNext->visiblePrev = fill->visiblePrev;
  else if (visibleBottom_ == fill) visibleBottom_ = fill->visiblePrev;
  fill->visibleNext = fill->visiblePrev = nullptr;
}

void Rasterizer::showFill(FillSource* f, int32_t x) {
  FillSource* pos;
  bool canSee = true;
  if (!visibleBottom_ || visibleBottom_->orderKey >= f->orderKey) {
    pos = nullptr;
    for (FillSource* g = visibleTop_; g; g = g->visibleNext)
      if (plainOpaque(g)) {
        canSee = false;
        break;
      }
  } else {
    pos = visibleTop_;
    while (pos && pos->orderKey > f->orderKey) {
      if (plainOpaque(pos)) canSee = false;
      pos = pos->visibleNext;
    }
  }
  if (canSee) paintSpan(x);
  if (pos) {
    f->visibleNext = pos;
    f->visiblePrev = pos->visiblePrev;
    if (pos->visiblePrev) pos->visiblePrev->visibleNext = f;
    else visibleTop_ = f;
    pos->visiblePrev = f;
  } else {
    f->visibleNext = nullptr;
    f->visiblePrev = visibleBottom_;
    if (visibleBottom_) visibleBottom_->visibleNext = f;
    else visibleTop_ = f;
    visibleBottom_ = f;
  }
  f->insertHint = f->visiblePrev;
}

void Rasterizer::hideFill(FillSource* f, int32_t x) {
  bool covered = false;
  for (FillSource* g = visibleTop_; g && g != f; g = g->visibleNext)
    if (plainOpaque(g)) {
      covered = true;
      break;
    }
  if (!covered) paintSpan(x);
  hideVisible(f);
}

void Rasterizer::paintLine(int32_t line) {
  if (factor_ == 1) {
    beginRow(line >> rowShift_);
  } else {
    // A new sub-line of the row; one beyond the factor records nothing.
    recordedTo_ = clip_.xmin;
    previousMark_ = subLines_ > 0 ? markStart_[subLines_ - 1] : markCount_;
    if (subLines_ < factor_ && subLines_ < RasterRun::kMaxLayers) markStart_[subLines_++] = markCount_;
    else recordedTo_ = clip_.xmax;
    cellFrom_ = recordedTo_;
    cellFill_ = kNoCell;
  }
  if (cellRow_) {
    if (cellChanges_) {
      // Sub-lines walk alike only while every active edge is vertical.
      // Factor 4 (the stage's) has its own copies with the shifts known.
      if (factor_ == 4) {
        if (cellWeight_ > 1) walkChanges<true, true, 2>(line);
        else if (movingActive_ == 0) walkChanges<false, true, 2>(line);
        else walkChanges<false, false, 2>(line);
      } else if (cellWeight_ > 1) {
        walkChanges<true, true, 0>(line);
      } else if (movingActive_ == 0) {
        walkChanges<false, true, 0>(line);
      } else {
        walkChanges<false, false, 0>(line);
      }
    } else if (cellWeight_ > 1) {
      walkCells<true>(line);
      commitCell<true>(cellFrom_, recordedTo_, cellFill_);
    } else {
      walkCells<false>(line);
      commitCell<false>(cellFrom_, recordedTo_, cellFill_);
    }
    return;
  }
  walkActive(line, line + 1, true);
}

template <bool kWeighted>
void Rasterizer::walkCells(int32_t line) {
  // walkActive, showFill, hideFill and paintSpan in one loop for a row
  // whose fills are all plain opaque solid colours: a fill is seen only
  // on top of the visible list (where it goes in the list is found as
  // showFill finds it), and a span's record is the top fill.
  clearVisible();
  auto span = [&](int32_t x) {
    const int32_t end = std::clamp(x, clip_.xmin, clip_.xmax);
    if (end <= recordedTo_) return;
    FillSource* top = visibleTop_;
    if (top != cellFill_) {
      commitCell<kWeighted>(cellFrom_, recordedTo_, cellFill_);
      cellFrom_ = recordedTo_;
      cellFill_ = top;
    }
    recordedTo_ = end;
  };
  auto show = [&](FillSource* f, int32_t x) {
    FillSource* pos;
    if (!visibleBottom_ || visibleBottom_->orderKey >= f->orderKey) {
      if (!visibleTop_) span(x);
      f->visibleNext = nullptr;
      f->visiblePrev = visibleBottom_;
      if (visibleBottom_) visibleBottom_->visibleNext = f;
      else visibleTop_ = f;
      visibleBottom_ = f;
    } else {
      pos = visibleTop_;
      while (pos && pos->orderKey > f->orderKey) pos = pos->visibleNext;
      if (pos == visibleTop_) span(x);
      // pos is not null: the bottom's key is below f's.
      f->visibleNext = pos;
      f->visiblePrev = pos->visiblePrev;
      if (pos->visiblePrev) pos->visiblePrev->visibleNext = f;
      else visibleTop_ = f;
      pos->visiblePrev = f;
    }
    f->insertHint = f->visiblePrev;
  };
  auto hide = [&](FillSource* f, int32_t x) {
    if (visibleTop_ == f) span(x);
    hideVisible(f);
  };
  for (ActiveEdge* a = active_; a;) {
    ActiveEdge* next = a->next;
    const int32_t x = a->x;
    crossEdge(a, [&](FillSource* f) { show(f, x); }, [&](FillSource* f) { hide(f, x); });
    if (line + 1 < a->endLine) {
      stepToNextLine(a, line);
    } else {
      retire(a);
    }
    a = next;
  }
  clearVisible();
}

template <bool kWeighted, bool kStill, int kShift>
void Rasterizer::walkChanges(int32_t line) {
  // walkCells with each change of the top fill added to the cells as the
  // difference it makes from its position on (`change`) instead of each
  // span committed. Changes at one position are taken together: the last
  // one waits for the next at another position, and one that came back to
  // the fill it left ends no span and splits nothing. The sub-line's last
  // is one to nothing (nothing is painted past it). The sums are the
  // spans' pixel by pixel. Weighted, the walk stands for cellWeight_ alike
  // sub-lines and each difference counts that many times. Still: every
  // active edge is vertical (no step, the order stays).
  //
  // The row's constants, the visible list's ends and the sorted flag live
  // in locals for the whole walk (VisibleEnds says why).
  clearVisible();
  const int s = kShift ? kShift : __builtin_ctz(unsigned(factor_));
  const int32_t m = (int32_t(1) << s) - 1;
  const int32_t xmin = clip_.xmin, xmax = clip_.xmax, base = cellBase_;
  const bool linearWords = (kShift == 0 || kShift >= 3) && linear_ && factor_ >= 8;
  RowCell* const cells = cells_;
  uint64_t* const events = cellEvents_;
  uint64_t* const splits = cellSplit_;
  const uint64_t w = kWeighted ? cellWeight_ : 1;
  VisibleEnds visible;
  // The list is kept sorted for the next sub-line as the walk steps: an
  // edge stepped left of the one before it moves back past the greater
  // ones, as the insertion sort would move it (every edge before it is
  // stepped already, and none passes an equal one, so the order is the
  // sort's). Past the sort's budget of moves the rest is left to it.
  int64_t budget = 8 * (int64_t(classCount_[0]) + classCount_[1] + classCount_[2]) + 256;
  const bool moving = movingActive_ > 0;
  // Still: the first line any kept edge ends on (alikeSubLines).
  int32_t ends = INT32_MAX;
  auto keepOrder = [&](ActiveEdge* a) __attribute__((always_inline)) {
    ActiveEdge* p = a->prev;
    if (!p || p->x <= a->x) return;
    if (budget < 0) {
      unsorted_ = true;
      return;
    }
    do {
      p = p->prev;
      --budget;
    } while (p && p->x > a->x);
    moveActiveAfter(a, p);
  };
  // One change of the top fill, from one fill to another (either null) at
  // x. The from fill's colour words are the last change's to words (every
  // change of the top is in some change, and one that came back to its fill
  // changed nothing): kept in cur0 and cur1, only the new top's are read.
  uint64_t cur0 = 0, cur1 = 0;
  auto change = [&](FillSource* from, FillSource* to, int32_t x) __attribute__((always_inline)) {
    const size_t q = size_t((x >> s) - base);
    const int32_t lo = x & m;
    splits[q >> 6] |= uint64_t(lo != 0) << (q & 63);
    if (from == to) return;
    uint64_t t0 = 0, t1 = 0;
    if (to) {
      if (linearWords) {
        cellColour(to, t0, t1);
      } else {
        t0 = to->cellWords[0];
        t1 = to->cellWords[1];
      }
    }
    const uint64_t pf = reinterpret_cast<uintptr_t>(from), pt = reinterpret_cast<uintptr_t>(to);
    const uint64_t d0 = t0 - cur0, d1 = t1 - cur1;
    cur0 = t0;
    cur1 = t1;
    // Off a pixel boundary the change's pixel takes its colour times the
    // rest of the pixel and the running state changes one pixel on; on one
    // that rest is 0. Taken without a branch (where an edge lands in its
    // pixel is all but random).
    const uint64_t split = lo != 0;
    RowCell& p = cells[q];
    const uint64_t rest = uint64_t((m + 1 - lo) & -int32_t(split)) * w;
    p.area[0] += d0 * rest;
    p.area[1] += d1 * rest;
    p.partial |= uint32_t(split);
    const size_t qc = q + split;
    RowCell& c = cells[qc];
    // pt^2 - pf^2 as (pt - pf)(pt + pf): one signed 64 x 64 product, exact
    // as addresses lie below 2^62 (the sum wraps as the squares' sum does).
    const auto squares = static_cast<unsigned __int128>(__int128(int64_t(pt - pf)) * int64_t(pt + pf));
    if (kWeighted) {
      c.cover[0] += (d0 << s) * w;
      c.cover[1] += (d1 << s) * w;
      c.count += (int32_t(to != nullptr) - int32_t(from != nullptr)) * int32_t(w);
      c.fills += (pt - pf) * w;
      c.squares += squares * w;
    } else {
      c.cover[0] += d0 << s;
      c.cover[1] += d1 << s;
      c.count += int32_t(to != nullptr) - int32_t(from != nullptr);
      c.fills += pt - pf;
      c.squares += squares;
    }
    events[qc >> 6] |= uint64_t(1) << (qc & 63);
  };
  // The pending change (none while pendingAt is below the clip; from and
  // to both null, it changes nothing).
  constexpr int32_t kNone = INT32_MIN;
  FillSource *pendingFrom = nullptr, *pendingTo = nullptr;
  int32_t pendingAt = kNone;
  for (ActiveEdge* a = active_; a;) {
    ActiveEdge* next = a->next;
    FillSource* const was = visible.top;
    visible.cross(a);
    if (visible.top != was) {
      const int32_t x = std::clamp(a->x, xmin, xmax);
      if (x != pendingAt) {
        if (pendingFrom != pendingTo) change(pendingFrom, pendingTo, pendingAt);
        pendingFrom = was;
        pendingAt = x;
      }
      pendingTo = visible.top;
    }
    if (kStill) {
      if (line + 1 >= a->endLine) retire(a);
      else ends = std::min(ends, a->endLine);
    } else if (line + 1 < a->endLine) {
      if (a->kind == StepKind::FixedLine) {
        a->xpos += a->dx;
        a->x = saturate32((a->xpos + 32768) >> 16);
        keepOrder(a);
      } else if (a->kind == StepKind::Vertical) {
        // Still, an edge before it may have stepped past it.
        if (moving) keepOrder(a);
      } else if (a->kind == StepKind::FloatLine) {
        a->x = roundFloatToInt(std::fma(a->fdx, float(int64_t(line) + 1 - a->y1), float(a->x1)));
        keepOrder(a);
      } else {
        // Curves: the sort orders them.
        stepEdge(a, line + 1);
      }
    } else {
      retire(a);
    }
    a = next;
  }
  if (pendingAt != kNone) change(pendingFrom, nullptr, pendingAt);
  if (kStill) {
    endMin_ = ends;
    endMinLine_ = line;
  }
  visibleTop_ = visible.top;
  visibleBottom_ = visible.bottom;
  clearVisible();
}

bool Rasterizer::steadyRow(int32_t y) const {
  const int32_t last = y + factor_;
  for (int32_t l = y + 1; l < last; ++l) {
    const int32_t idx = l - clip_.ymin;
    if (idx >= 0 && idx < lineCount_ && buckets_[idx]) return false;
  }
  // An edge leaves at the walk of endLine - 1: none before the last sub-line.
  for (const ActiveEdge* a = active_; a; a = a->next)
    if (a->endLine < last) return false;
  return true;
}

template <int kShift>
bool Rasterizer::walkCellRow(int32_t y) {
  const int f = kShift ? 1 << kShift : factor_;
  const int32_t last = y + f;
  const size_t stride = size_t(f) + 1;
  const size_t edges = size_t(classCount_[0]) + size_t(classCount_[1]) + size_t(classCount_[2]);
  if (rowX_.size() < edges * stride) rowX_.resize(edges * stride);
  // Every edge's position on each sub-line and after the row, as the
  // sub-lines' walks would step it: straight edges in their closed forms
  // (what the steps add up to). The row is walked once when each
  // sub-line's positions keep the list's order (its sort then moves
  // nothing) and no two edges meet inside the clip on any sub-line; else,
  // or with a curve in it, nothing is changed and the sub-line walks take it.
  int32_t* t = rowX_.data();
  const int32_t* before = nullptr;
  for (ActiveEdge* a = active_; a; a = a->next, t += stride) {
    a->rowX = t;
    const int32_t steps = a->endLine <= last ? f - 1 : f;
    switch (a->kind) {
      case StepKind::Vertical:
        for (int k = 0; k <= f; ++k) t[k] = a->x;
        break;
      case StepKind::FixedLine: {
        // The steps added up (sub-line k is k steps on, every one of them
        // taken; after the row, `steps` on). The positions run one way, so
        // when the first and the last fit 32 bits all do and none saturates.
        const int64_t v = a->xpos + 32768, dx = a->dx, end = v + int64_t(steps) * dx;
        if ((v >> 16) == int32_t(v >> 16) && (end >> 16) == int32_t(end >> 16)) {
          for (int k = 0; k < f; ++k) t[k] = int32_t((v + int64_t(k) * dx) >> 16);
          t[f] = int32_t(end >> 16);
        } else {
          for (int k = 0; k < f; ++k) t[k] = saturate32((v + int64_t(k) * dx) >> 16);
          t[f] = saturate32(end >> 16);
        }
        break;
      }
      case StepKind::FloatLine:
        t[0] = a->x;
        for (int k = 1; k <= f; ++k)
          t[k] = k > steps ? t[k - 1]
                           : roundFloatToInt(std::fma(a->fdx, float(int64_t(y) + k - a->y1), float(a->x1)));
        break;
      default:
        // Curves step in place: their rows keep the sub-line walks.
        return false;
    }
    if (before)
      for (int k = 0; k < f; ++k)
        if (before[k] > t[k] || (before[k] == t[k] && t[k] > clip_.xmin && t[k] < clip_.xmax)) return false;
    before = t;
  }
  // The straight edges take their positions after the row.
  for (ActiveEdge* a = active_; a; a = a->next) {
    const int32_t steps = a->endLine <= last ? f - 1 : f;
    if (a->kind == StepKind::FixedLine) a->xpos += int64_t(steps) * a->dx;
    if (a->kind == StepKind::FixedLine || a->kind == StepKind::FloatLine) a->x = a->rowX[f];
  }
  unsorted_ = true;
  // One walk for all sub-lines: the fill list changes alike on every one,
  // only where differs. Each change of the top fill from a to b at an edge
  // adds b - a to the cells from its position on each sub-line on: its
  // colour times the rest of the pixel there, and times the factor as a
  // change of the running whole-pixel state one pixel on (or at the
  // pixel, on a pixel boundary). These sum to what the spans between the
  // changes commit, pixel by pixel. No two edges meet inside the clip on a
  // sub-line, so every change ends a span and its pixel is split as a span
  // end splits it. The walk's last change is taken as one to nothing (the
  // sub-lines' walks paint nothing past it).
  const int s = kShift ? kShift : __builtin_ctz(unsigned(f));
  const int32_t m = f - 1;
  const int32_t xmin = clip_.xmin, xmax = clip_.xmax;
  RowCell* const cells = cells_;
  uint64_t* const events = cellEvents_;
  uint64_t* const splits = cellSplit_;
  const int32_t base = cellBase_;
  // The top before the pending change (its fill and colour words), the
  // top after it and its positions.
  FillSource* wasFill = nullptr;
  uint64_t was0 = 0, was1 = 0;
  FillSource* shown = nullptr;
  const int32_t* at = nullptr;
  auto commitChange = [&](FillSource* to) __attribute__((always_inline)) {
    uint64_t t0 = 0, t1 = 0;
    // Below factor 8 a fill's words are its own (no linear-light words).
    if (to && kShift && kShift < 3) t0 = to->cellWords[0], t1 = to->cellWords[1];
    else if (to) cellColour(to, t0, t1);
    FillSource* const from = wasFill;
    const bool change = to != from;
    const uint64_t d0 = t0 - was0, d1 = t1 - was1;
    const uint64_t pt = reinterpret_cast<uintptr_t>(to), pf = reinterpret_cast<uintptr_t>(from);
    const uint64_t dp = pt - pf;
    // pt^2 - pf^2 as one product (as in walkChanges).
    const auto dsq = static_cast<unsigned __int128>(__int128(int64_t(dp)) * int64_t(pt + pf));
    const int32_t dn = int32_t(to != nullptr) - int32_t(from != nullptr);
    wasFill = to;
    was0 = t0;
    was1 = t1;
    auto cover = [&](size_t q, int32_t n) __attribute__((always_inline)) {
      RowCell& c = cells[q];
      c.cover[0] += (d0 << s) * uint64_t(n);
      c.cover[1] += (d1 << s) * uint64_t(n);
      c.count += dn * n;
      c.fills += dp * uint64_t(n);
      c.squares += dsq * uint64_t(n);
      events[q >> 6] |= uint64_t(1) << (q & 63);
    };
    uint64_t rest = 0;
    int32_t off = 0, on = 0;
    auto flush = [&](size_t qc) __attribute__((always_inline)) {
      if (on && change) cover(qc, on);
      if (off) {
        splits[qc >> 6] |= uint64_t(1) << (qc & 63);
        if (change) {
          RowCell& c = cells[qc];
          c.area[0] += d0 * rest;
          c.area[1] += d1 * rest;
          c.partial = 1;
          cover(qc + 1, off);
        }
      }
    };
    // Sub-lines landing in one pixel are added together.
    size_t qc = size_t((std::clamp(at[0], xmin, xmax) >> s) - base);
    for (int k = 0; k < f; ++k) {
      const int32_t x = std::clamp(at[k], xmin, xmax);
      const size_t q = size_t((x >> s) - base);
      if (q != qc) {
        flush(qc);
        qc = q;
        rest = 0;
        off = on = 0;
      }
      if (x & m) {
        rest += uint64_t(f - (x & m));
        ++off;
      } else {
        ++on;
      }
    }
    flush(qc);
  };
  clearVisible();
  VisibleEnds visible;
  for (ActiveEdge* a = active_; a;) {
    ActiveEdge* next = a->next;
    visible.cross(a);
    // The top after this edge; a change waits for the next (the last one
    // goes to nothing).
    if (visible.top != shown) {
      if (at) commitChange(shown);
      shown = visible.top;
      at = a->rowX;
    }
    if (a->endLine <= last) retire(a);
    a = next;
  }
  visibleTop_ = visible.top;
  visibleBottom_ = visible.bottom;
  clearVisible();
  if (at) commitChange(nullptr);
  return true;
}

void Rasterizer::walkActive(int32_t line, int32_t retireBy, bool step) {
  clearVisible();
  lastX_ = clip_.xmin;
  for (ActiveEdge* a = active_; a;) {
    ActiveEdge* next = a->next;
    const int32_t x = a->x;
    crossEdge(a, [&](FillSource* f) { showFill(f, x); }, [&](FillSource* f) { hideFill(f, x); });
    if (retireBy < a->endLine) {
      if (step) stepToNextLine(a, line);
    } else {
      retire(a);
    }
    a = next;
  }
  clearVisible();
}

void Rasterizer::retire(ActiveEdge* a) {
  classCount_[a->cls]--;
  mixedActive_ -= a->mixed;
  movingActive_ -= a->moving;
  if (a->prev) a->prev->next = a->next;
  else active_ = a->next;
  if (a->next) a->next->prev = a->prev;
}

bool Rasterizer::paintAligned(int32_t y, int32_t end) {
  // The next line with waiting edges, rounded down to a pixel row: until
  // then the active edges stay vertical on pixel boundaries.
  int32_t next = end;
  for (int32_t l = y + 1; l < end; ++l) {
    int32_t idx = l - clip_.ymin;
    if (idx >= 0 && idx < lineCount_ && buckets_[idx]) {
      next = l;
      break;
    }
  }
  const int32_t f = factor_;
  int32_t m = next - (next - clip_.ymin) % f;
  if (m <= y) return false;
  sortActiveEdges();
  rowShift_ = std::countr_zero(unsigned(f));
  factor_ = 1;
  if (classCount_[1] > 0) {
    for (; y < m; y += f) {
      beginRow(y >> rowShift_);
      walkActive(y, y + f, false);
    }
  } else {
    for (ActiveEdge* a = active_; a;) {
      ActiveEdge* n = a->next;
      if (a->endLine <= m) retire(a);
      a = n;
    }
  }
  factor_ = f;
  rowShift_ = 0;
  line_ = m;
  return true;
}

int Rasterizer::collect(FillSource** out, int limit) {
  int n = 0;
  for (FillSource* f = visibleTop_; f; f = f->visibleNext) {
    if (f->kind == FillKind::ClipMask) continue;
    if (FillSource::isChainLink(f->clipParent)) {
      bool gated = false;
      for (FillSource* c = f->clipParent; FillSource::isChainLink(c); c = c->clipParent)
        if (c->insideCount == 0) {
          gated = true;
          break;
        }
      if (gated) continue;
    }
    if (n < limit) out[n++] = f;
    else out[limit - 1] = f;
    if (f->blendMode == 0) break;
  }
  return n;
}

void Rasterizer::paintSpan(int32_t x) {
  int32_t x0 = lastX_;
  lastX_ = x;
  if (factor_ > 1) {
    recordSpan(x);
    return;
  }
  int32_t a = std::max(x0 >> rowShift_, pixelBounds_.isEmpty() ? 0 : pixelBounds_.xmin);
  int32_t b = std::min(x >> rowShift_, pixelBounds_.isEmpty() ? 0 : pixelBounds_.xmax);
  if (a >= b) return;
  FillSource* fills[255];
  int n = collect(fills, rowShift_ ? stackLimit_ : 255);
  if (!n) return;
  if (fills[0]->blendMode == 0 && n == 1) {
    fills[0]->paintRun(fills[0], a, b, true);
    return;
  }
  compositeSpan(a, b, fills, n);
}

void Rasterizer::compositeSpan(int32_t start, int32_t end, FillSource** fills, int n) {
  FillSource* bottom = fills[n - 1];
  const bool fromBackdrop = bottom->blendMode != 0 || bottom->layerStack;
  if (!fromBackdrop && bottom->kind == FillKind::Solid && store_ == storeLanes32) {
    // A stack of solid colours only over an opaque one is one colour: on a
    // 32-bit target its word, which the lane store would write everywhere.
    ExpandedPixel c = bottom->color;
    int k = n - 2;
    for (; k >= 0 && fills[k]->kind == FillKind::Solid && !fills[k]->layerStack; --k)
      c = overPixel(fills[k]->color, c);
    if (k < 0) {
      storeWord32(this, start, end, c.toArgb());
      return;
    }
    // One whole-pixel bitmap over that colour (an image placed on pixel
    // edges, as a text field's is): its words over the colour's, straight.
    if (k == 0 && fills[0]->kind == FillKind::Bitmap && !fills[0]->layerStack &&
        fills[0]->compositeRun == bitmapCopyAlphaTested && bitmapCopyOverColour32(fills[0], start, end, c))
      return;
    // Solid colours only, some in blend groups: every pixel of the span
    // comes out as one does (a solid run and a blend of one colour onto
    // one colour read no position), so one lane goes through the stack.
    int solid = k;
    while (solid >= 0 && fills[solid]->kind == FillKind::Solid) --solid;
    if (solid < 0) {
      ExpandedPixel one = c;
      for (int i = k; i >= 0;) {
        if (fills[i]->layerStack) {
          const int left = compositeGroupSpan(this, fills, i + 1, start, start + 1, &one, -1);
          if (left <= i) {
            i = left - 1;
            continue;
          }
        }
        fills[i]->compositeRun(fills[i], start, start + 1, &one);
        --i;
      }
      storeWord32(this, start, end, one.toArgb());
      return;
    }
  }
  // A whole-pixel bitmap added or put over by its group onto a whole-pixel
  // bitmap: the two rows' words summed or composited onto the target.
  if (n == 2 && !fromBackdrop && bottom->kind == FillKind::Bitmap && fills[0]->kind == FillKind::Bitmap &&
      store_ == storeLanes32) {
    const int mode = straightGroupMode(fills[0]);
    if (mode >= 0 && groupOverBitmapWords32(bottom, fills[0], mode, start, end)) return;
  }
  // A bitmap alone over the target's pixels (a BitmapData draw) reads them
  // only where its samples are not opaque. Loaded lanes stored back give
  // the same words unless the load forces alpha.
  if (n == 1 && fromBackdrop && !bottom->layerStack && bottom->blendMode == 1 && bottom->kind == FillKind::Bitmap &&
      bottom->compositeRun == bitmapComposite && backdrop_ == loadLanes32 && store_ == storeLanes32 &&
      !(complexFills_ && format_ != 2)) {
    bitmapOverTarget32(bottom, start, end);
    return;
  }
  // The first chunk starts from zeros (a bottom fill that paints nothing
  // leaves them); a later chunk starts from the one before. Only a bottom
  // fill's own run can leave lanes unwritten.
  LaneScratch<256> scratch;
  ExpandedPixel* buf = scratch.data();
  if (!fromBackdrop && bottom->kind != FillKind::Solid)
    std::memset(scratch.bytes, 0, sizeof(ExpandedPixel) * size_t(std::clamp<int32_t>(end - start, 0, 256)));
  for (int32_t x = start; x < end; x += 256) {
    int32_t len = std::min<int32_t>(256, end - x);
    int first;
    if (fromBackdrop) {
      if (bottom->kind == FillKind::Clear) std::fill(buf, buf + len, ExpandedPixel{});
      else backdrop_(this, x, x + len, buf);
      first = n - 1;
    } else if (bottom->kind == FillKind::Solid) {
      // Solid colours straight above an opaque solid fold into one colour.
      ExpandedPixel c = bottom->color;
      int k = n - 2;
      while (k >= 0 && fills[k]->kind == FillKind::Solid && !fills[k]->layerStack) {
        c = overPixel(fills[k]->color, c);
        --k;
      }
      std::fill(buf, buf + len, c);
      first = k;
    } else {
      bottom->compositeRun(bottom, x, x + len, buf);
      first = n - 2;
    }
    for (int i = first; i >= 0;) {
      if (fills[i]->layerStack) {
        const int left = compositeGroupSpan(this, fills, i + 1, x, x + len, buf, -1);
        if (left <= i) {
          i = left - 1;
          continue;
        }
      }
      fills[i]->compositeRun(fills[i], x, x + len, buf);
      --i;
    }
    store_(this, x, x + len, buf, false);
  }
}

void Rasterizer::beginRow(int32_t row) {
  row_ = row;
  if (!bits_ || row < 0 || row >= height_) {
    rowPtr_ = nullptr;
    return;
  }
  int64_t r = bottomUp_ ? height_ - 1 - row : row;
  rowPtr_ = bits_ + r * rowBytes_;
}

void Rasterizer::compositeLanesOntoRow(int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  if (holdsContent_) {
    ExpandedPixel under[256];
    for (int32_t x = x0; x < x1; x += 256) {
      int32_t len = std::min<int32_t>(256, x1 - x);
      backdrop_(this, x, x + len, under);
      sourceOver(lanes + (x - x0), under, len);
      store_(this, x, x + len, under, false);
    }
  } else {
    store_(this, x0, x1, lanes, false);
  }
}

ExpandedPixel Rasterizer::backdropPixel(int32_t x) {
  ExpandedPixel p;
  backdrop_(this, x, x + 1, &p);
  return p;
}

// ---- supersampled rows ----

void Rasterizer::recordSpan(int32_t x1) {
  // Spans come left to right, each starting where the last ended; only their
  // parts inside the clip are kept. A span adding nothing (empty, or left of
  // the clip) leaves no mark: the runs only break at ends inside the clip.
  const int32_t end = std::clamp(x1, clip_.xmin, clip_.xmax);
  if (end <= recordedTo_) return;
  const int32_t from = recordedTo_;
  // Memory that cannot be had drops the rest of the sub-line: a later span
  // would otherwise be recorded from the dropped one's start, stretching its
  // fills over a place where they are not.
  auto* marks = static_cast<SpanMark*>(pools_->marks.reserve((markCount_ + 1) * sizeof(SpanMark)));
  if (!marks) {
    recordedTo_ = clip_.xmax;
    return;
  }
  FillSource* fills[RasterRun::kStackDepth];
  int n = collect(fills, stackLimit_);
  // A span showing what the sub-line's last one showed extends it: a mark
  // end between equal neighbours would split runs where nothing changes,
  // and whether it appears depends on the order in which edges meeting at
  // one x come (a fill hidden and shown again there), which differs after
  // a band start or clip top. A pixel split by it would be resolved by the
  // accumulator instead of the run painters, which round differently.
  if (markCount_ > markStart_[subLines_ - 1]) {
    SpanMark& last = marks[markCount_ - 1];
    if (n == 0 ? last.stack == nullptr : sameFills(last.stack, fills, n)) {
      last.end = end;
      recordedTo_ = end;
      return;
    }
  }
  RasterStack* stack = nullptr;
  if (n > 0) {
    // The previous sub-line's record where this span starts, when it shows
    // the same fills.
    const size_t previousEnd = markStart_[subLines_ - 1];
    while (previousMark_ < previousEnd && marks[previousMark_].end <= from) ++previousMark_;
    if (previousMark_ < previousEnd && sameFills(marks[previousMark_].stack, fills, n)) {
      stack = marks[previousMark_].stack;
    } else {
      const uintptr_t h = reinterpret_cast<uintptr_t>(fills[0]) ^ (reinterpret_cast<uintptr_t>(fills[n - 1]) >> 3);
      const size_t slot = ((h >> 4) ^ (h >> 10) ^ uintptr_t(n)) & (kStackCacheSize - 1);
      RasterStack* cached = stackCache_[slot];
      if (sameFills(cached, fills, n)) {
        stack = cached;
      } else if (!(stack = makeCachedStack(fills, n, slot))) {
        recordedTo_ = clip_.xmax;
        return;
      }
    }
  }
  marks[markCount_++] = {end, stack};
  recordedTo_ = end;
}

RasterStack* Rasterizer::makeCachedStack(FillSource* const* fills, int n, size_t slot) {
  RasterStack* stack = makeStack(fills, n);
  if (stack) {
    if (!stackCache_[slot]) stackCacheUsed_[stackCacheUsedCount_++] = uint8_t(slot);
    stackCache_[slot] = stack;
  }
  return stack;
}

RasterStack* Rasterizer::makeStack(FillSource* const* fills, int n) {
  const size_t size = (RasterStack::byteSize(n) + 7) & ~size_t(7);
  if (!stackChunk_ || stackUsed_ + size > RasterSlotPools::kStackChunkSize) {
    stackChunk_ = static_cast<uint8_t*>(pools_->runs.take());
    stackUsed_ = 0;
    if (!stackChunk_) return nullptr;
  }
  auto* s = reinterpret_cast<RasterStack*>(stackChunk_ + stackUsed_);
  stackUsed_ += size;
  s->memoKey = INT64_MIN;
  s->count = uint8_t(n);
  s->varies = s->stacked = s->backdrop = s->summed = 0;
  FillSource** out = s->fills;
  for (int i = 0; i < n; ++i) {
    FillSource* f = fills[i];
    out[i] = f;
    if (f->kind != FillKind::Solid || f->layerStack) s->varies = 1;
    if (f->blendMode != 0) {
      s->stacked = 1;
      if (f->kind == FillKind::GlyphRunPerChannel || f->layerStack) s->backdrop = 1;
    }
  }
  if (s->stacked) {
    rowStacked_ = true;
  } else if (s->varies || (std::bit_cast<uint64_t>(fills[0]->color) & ~0x00ff00ff00ff00ffull)) {
    // A stacked run composites a plain record's colour over nothing, which
    // keeps 8 bits a lane, and does not make a sampled colour opaque.
    rowPlainVarying_ = true;
  }
  rowBackdrop_ |= s->backdrop != 0;
  rowVaries_ |= s->varies != 0;
  return s;
}

void Rasterizer::rewindRowMemory() {
  pools_->runs.rewind();
  stackChunk_ = nullptr;
  stackUsed_ = 0;
  for (int i = 0; i < stackCacheUsedCount_; ++i) stackCache_[stackCacheUsed_[i]] = nullptr;
  stackCacheUsedCount_ = 0;
  markCount_ = 0;
  subLines_ = 0;
  recordedTo_ = INT32_MAX;
  rowStacked_ = rowPlainVarying_ = rowBackdrop_ = rowVaries_ = false;
}

Rasterizer::LaneSum Rasterizer::sampleSum(const RasterRun& run, int32_t x) {
  const uint32_t key = (uint32_t(row_) << 16) | (uint32_t(x) & 0xffff);
  auto sample = [&](FillSource* f, bool unstacked) {
    if (f->kind == FillKind::Solid) return f->color;
    if (f->pixelCacheKey != key) {
      f->samplePixel(f, x);
      f->pixelCacheKey = key;
    }
    ExpandedPixel c = f->color;
    if (unstacked && f->kind != FillKind::Clear) c.alpha = 255;
    return c;
  };
  const bool lin = linear_ && factor_ >= 8;
  // The lanes add up in locals: stores to sum[] between the additions would
  // make every addition wait for the previous one's store.
  uint32_t b = 0, g = 0, r = 0, al = 0;
  auto add = [&](ExpandedPixel c, uint32_t times) {
    if (lin) c = srgbToLinear(c);
    b += c.blue * times;
    g += c.green * times;
    r += c.red * times;
    al += c.alpha * times;
  };
  // Sub-lines in a row that show the same fill (or share a stack record)
  // are sampled once and counted that many times.
  const int layers = run.differs ? run.layers : 1;
  if (!run.stacked) {
    for (int i = 0; i < layers;) {
      FillSource* f = run.stacks[i]->fills[0];
      int j = i + 1;
      while (j < layers && run.stacks[j]->fills[0] == f) ++j;
      add(sample(f, true), run.differs ? uint32_t(j - i) : uint32_t(run.layers));
      i = j;
    }
  } else {
    const int64_t memoKey = int64_t(x) * 2 + run.backdrop;
    for (int i = 0; i < layers;) {
      RasterStack* st = run.stacks[i];
      int j = i + 1;
      while (j < layers && run.stacks[j] == st) ++j;
      const int64_t key = st->varies || run.backdrop ? memoKey : RasterStack::kSolidMemo;
      if (st->memoKey != key) {
        FillSource** s = st->fills;
        int n = st->count;
        ExpandedPixel c{};
        if (run.backdrop && s[n - 1]->kind != FillKind::Clear) c = backdropPixel(x);
        auto stackedSample = [&](FillSource* f) { return sample(f, false); };
        for (int k = n - 1; k >= 0;) {
          if (s[k]->layerStack) {
            const int left = compositeGroupPixel(
                this, s, k + 1, &c, -1,
                [](void* at, FillSource* f) { return (*static_cast<decltype(stackedSample)*>(at))(f); },
                &stackedSample);
            if (left <= k) {
              k = left - 1;
              continue;
            }
          }
          c = overPixel(sample(s[k], false), c);
          --k;
        }
        st->memo = c;
        st->memoKey = key;
      }
      add(st->memo, run.differs ? uint32_t(j - i) : uint32_t(run.layers));
      i = j;
    }
  }
  return {_mm_set_epi32(int32_t(al), int32_t(r), int32_t(g), int32_t(b))};
}

ExpandedPixel Rasterizer::averaged(LaneSum lanes, int shift) const {
  alignas(16) uint32_t sum[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(sum), lanes.v);
  ExpandedPixel p;
  uint32_t a = (sum[3] >> shift) & 255;
  p.alpha = uint16_t(a);
  if (linear_ && factor_ >= 8 && a != 0) {
    // Sums stay below 2^16 (256 samples of 255 at most).
    p = linearToSrgb({uint16_t(sum[0]), uint16_t(sum[1]), uint16_t(sum[2]), uint16_t(sum[3])}, shift);
  } else {
    p.blue = uint16_t((sum[0] >> shift) & 255);
    p.green = uint16_t((sum[1] >> shift) & 255);
    p.red = uint16_t((sum[2] >> shift) & 255);
  }
  return p;
}

void Rasterizer::addToAccumulator(int32_t px, LaneSum sum, uint32_t weight) {
  if (accX_ != px) {
    flushAccumulator();
    accX_ = px;
  }
  // Each lane times the weight, modulo 2^32: the even and the odd lanes'
  // 64-bit products, their low halves put back in lane order.
  const __m128i w = _mm_set1_epi32(int32_t(weight));
  __m128i even = _mm_shuffle_epi32(_mm_mul_epu32(sum.v, w), 0x08);
  __m128i odd = _mm_shuffle_epi32(_mm_mul_epu32(_mm_srli_epi64(sum.v, 32), w), 0x08);
  acc_.v = _mm_add_epi32(acc_.v, _mm_unpacklo_epi32(even, odd));
}

void Rasterizer::flushAccumulator() {
  if (accX_ == -32000) return;
  int s = std::countr_zero(unsigned(factor_));
  if (acc_.alpha() != 0) {
    if ((format_ == 1 || format_ == 2) && !(linear_ && factor_ >= 8) && rowPtr_) {
      // averaged and writePixel in lanes: each sum shifted and cut to 8
      // bits, packed into the word toArgb gives.
      const __m128i lanes = _mm_and_si128(_mm_srl_epi32(acc_.v, _mm_cvtsi32_si128(2 * s)), _mm_set1_epi32(255));
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lanes, lanes), lanes);
      const uint32_t word = uint32_t(_mm_cvtsi128_si32(bytes));
      if (word >= 0xff000000u || !holdsContent_) {
        uint8_t* at = rowPtr_ + int64_t(xOrigin_ + accX_) * 4;
        if (at + 4 <= bitsEnd_) *reinterpret_cast<uint32_t*>(at) = word;
        acc_ = {};
        accX_ = -32000;
        return;
      }
    }
    writePixel(accX_, averaged(acc_, 2 * s));
  } else if (!holdsContent_ && accX_ >= (clip_.xmin >> s) && accX_ < (clip_.xmax >> s)) {
    writePixel(accX_, ExpandedPixel{});
  }
  acc_ = {};
  accX_ = -32000;
}

void Rasterizer::writePixel(int32_t x, ExpandedPixel p) {
  if (!rowPtr_) return;
  if (p.alpha != 255 && holdsContent_) {
    p = overPixel(p, backdropPixel(x));
    store_(this, x, x + 1, &p, false);
    return;
  }
  if (format_ == 1 || format_ == 2) {
    uint8_t* at = rowPtr_ + int64_t(xOrigin_ + x) * 4;
    if (at + 4 <= bitsEnd_) *reinterpret_cast<uint32_t*>(at) = p.toArgb();
  } else if (format_ == 0) {
    uint8_t* at = rowPtr_ + int64_t(xOrigin_ + x) * 2;
    if (at + 2 <= bitsEnd_)
      *reinterpret_cast<uint16_t*>(at) = uint16_t((p.red >> 3) << 10 | (p.green >> 3) << 5 | (p.blue >> 3));
  } else {
    store_(this, x, x + 1, &p, false);
  }
}

__attribute__((always_inline)) inline int32_t Rasterizer::advanceCursors(int32_t x, size_t* at) const {
  const auto* marks = static_cast<const SpanMark*>(pools_->marks.data());
  int32_t end = clip_.xmax;
  for (int k = 0; k < subLines_; ++k) {
    size_t i = at[k];
    const size_t last = markStart_[k + 1];
    while (i < last && marks[i].end <= x) ++i;
    at[k] = i;
    if (i < last) end = std::min(end, marks[i].end);  // else nothing recorded from here on
  }
  return end;
}

__attribute__((always_inline)) inline void Rasterizer::gatherRun(RasterRun& run, int32_t x, int32_t end,
                                                                 const size_t* at) const {
  const auto* marks = static_cast<const SpanMark*>(pools_->marks.data());
  run.start = x;
  run.end = end;
  run.layers = 0;
  run.varies = run.differs = run.stacked = run.backdrop = 0;
  for (int k = 0; k < subLines_; ++k) {
    const size_t i = at[k];
    if (i == markStart_[k + 1]) continue;
    if (RasterStack* st = marks[i].stack) addRunLayer(run, st);
  }
}

bool Rasterizer::resolveSplitPixel(int32_t px, int32_t x, int32_t pixelEnd, const size_t* at, bool checkPlain) {
  constexpr uint64_t kLanes = 0x00ff00ff00ff00ffull;
  const auto* marks = static_cast<const SpanMark*>(pools_->marks.data());
  // The pixel's width under each record its sub-lines show there: a record
  // gives one colour over the whole pixel, so the sum is each record's
  // colour times its width, whatever order the pieces come in.
  constexpr int kMost = 8;
  RasterStack* stacks[kMost];
  uint32_t widths[kMost];
  int kinds = 0;
  for (int k = 0; k < subLines_; ++k) {
    int32_t pos = x;
    for (size_t i = at[k], e = markStart_[k + 1]; i < e && pos < pixelEnd; ++i) {
      const int32_t to = std::min(marks[i].end, pixelEnd);
      if (RasterStack* st = marks[i].stack) {
        int j = 0;
        while (j < kinds && stacks[j] != st) ++j;
        if (j == kinds) {
          if (kinds == kMost) return false;
          stacks[kinds] = st;
          widths[kinds++] = 0;
        }
        widths[j] += uint32_t(to - pos);
      }
      pos = to;
    }
  }
  if (kinds == 0) return true;
  const uint32_t key = (uint32_t(row_) << 16) | (uint32_t(px) & 0xffff);
  const bool lin = linear_ && factor_ >= 8;
  uint32_t b = 0, g = 0, r = 0, al = 0;
  for (int j = 0; j < kinds; ++j) {
    RasterStack* st = stacks[j];
    ExpandedPixel c;
    FillSource* f = st->fills[0];
    if (st->stacked) {
      // As sampleSum composites a stacked record of a run without the
      // backdrop.
      const int64_t memoKey = st->varies ? int64_t(px) * 2 : RasterStack::kSolidMemo;
      if (st->memoKey != memoKey) {
        ExpandedPixel m{};
        for (int i = st->count - 1; i >= 0; --i) {
          FillSource* h = st->fills[i];
          if (h->kind != FillKind::Solid && h->pixelCacheKey != key) {
            h->samplePixel(h, px);
            h->pixelCacheKey = key;
          }
          m = overPixel(h->color, m);
        }
        st->memo = m;
        st->memoKey = memoKey;
      }
      c = st->memo;
    } else if (f->kind == FillKind::Solid) {
      // As sampleSum samples a plain record's one fill (a stacked run
      // gives the same: the lanes are 8-bit, checked by makeStack).
      c = f->color;
      if (checkPlain && (std::bit_cast<uint64_t>(c) & ~kLanes)) return false;
    } else {
      if (f->pixelCacheKey != key) {
        f->samplePixel(f, px);
        f->pixelCacheKey = key;
      }
      c = f->color;
      // A run holding a stacked record composites this sample over nothing
      // (8 bits a lane, its own alpha) where a plain run makes it opaque;
      // both agree on an opaque 8-bit sample only.
      if (checkPlain && ((std::bit_cast<uint64_t>(c) & ~kLanes) || (c.alpha != 255 && f->kind != FillKind::Clear)))
        return false;
      if (f->kind != FillKind::Clear) c.alpha = 255;
    }
    if (lin) c = srgbToLinear(c);
    const uint32_t w = widths[j];
    b += c.blue * w;
    g += c.green * w;
    r += c.red * w;
    al += c.alpha * w;
  }
  accX_ = px;
  acc_.v = _mm_set_epi32(int32_t(al), int32_t(r), int32_t(g), int32_t(b));
  flushAccumulator();
  return true;
}

void Rasterizer::sweepSplitPixel(int32_t x, int32_t pixelEnd, const size_t* cursors) {
  // The runs inside the pixel, as the run-by-run resolve takes them.
  const auto* marks = static_cast<const SpanMark*>(pools_->marks.data());
  size_t at[RasterRun::kMaxLayers];
  std::copy(cursors, cursors + subLines_, at);
  RasterRun run;
  LaneScratch<256> buf;  // never reached inside one pixel, kept for resolveRun's contract
  while (x < pixelEnd) {
    run.start = x;
    run.end = pixelEnd;
    run.layers = 0;
    run.varies = run.differs = run.stacked = run.backdrop = 0;
    for (int k = 0; k < subLines_; ++k) {
      size_t i = at[k];
      while (i < markStart_[k + 1] && marks[i].end <= x) ++i;
      at[k] = i;
      if (i == markStart_[k + 1]) continue;
      run.end = std::min(run.end, marks[i].end);
      if (RasterStack* st = marks[i].stack) addRunLayer(run, st);
    }
    if (run.layers > 0) resolveRun(run, buf.data());
    x = run.end;
  }
  flushAccumulator();
}

bool Rasterizer::resolveSolidRow(size_t* at) {
  const int32_t x0 = clip_.xmin, x1 = clip_.xmax;
  if (x0 >= x1) return true;
  const int s = std::countr_zero(unsigned(factor_));
  const int32_t m = factor_ - 1;
  const int32_t base = x0 >> s;
  const size_t pixels = size_t(((x1 - 1) >> s) - base) + 1;
  const size_t words = (pixels + 63) >> 6;
  // Two bit maps (split, shown) and two 64-bit words of sums per pixel:
  // blue and green, red and alpha, each a 32-bit lane (a product of a lane
  // below 2^16 and a width of at most 16, summed over at most 16 sub-lines,
  // stays below 2^24, so no carry reaches the next lane and the sums are the
  // 32-bit lane sums the other resolves make).
  auto* table = static_cast<uint64_t*>(pools_->rowSums.reserve((2 * words + 2 * pixels) * sizeof(uint64_t)));
  if (!table) return false;
  uint64_t* split = table;
  uint64_t* shown = table + words;
  uint64_t* sums = table + 2 * words;
  std::fill(split, split + 2 * words, 0);
  const auto* marks = static_cast<const SpanMark*>(pools_->marks.data());
  // A pixel is split when a run ends inside it: a mark end, or a clip side,
  // off a pixel boundary.
  auto markSplit = [&](int32_t x) {
    const size_t q = size_t((x >> s) - base);
    split[q >> 6] |= uint64_t(1) << (q & 63);
  };
  if (x0 & m) markSplit(x0);
  if (x1 & m) markSplit(x1);
  for (size_t i = markStart_[0]; i < markCount_; ++i)
    if (marks[i].end & m) markSplit(marks[i].end);
  size_t splitPixels = 0;
  for (size_t w = 0; w < words; ++w)
    for (uint64_t bits = split[w]; bits; bits &= bits - 1) {
      const size_t q = w * 64 + size_t(std::countr_zero(bits));
      sums[2 * q] = sums[2 * q + 1] = 0;
      ++splitPixels;
    }
  // Summing costs a few steps per mark, the pixel-by-pixel resolve many per
  // split pixel: rows of long marks and few split pixels (large shapes with
  // few edges) keep that one.
  if (markCount_ - markStart_[0] > 4 * splitPixels) return false;
  const bool lin = linear_ && factor_ >= 8;
  const int32_t f = factor_;
  auto isSplit = [&](size_t q) { return (split[q >> 6] >> (q & 63)) & 1; };
  for (int k = 0; k < subLines_; ++k) {
    int32_t a = x0;
    for (size_t i = markStart_[k], e = markStart_[k + 1]; i < e; ++i) {
      const int32_t b = marks[i].end;
      RasterStack* st = marks[i].stack;
      const int32_t from = a;
      a = b;
      if (!st) continue;
      if (!st->summed) {
        ExpandedPixel c;
        if (st->stacked) {
          // As sampleSum composites a record of solid colours (over
          // nothing; such a row reads no backdrop).
          if (st->memoKey != RasterStack::kSolidMemo) {
            ExpandedPixel mm{};
            for (int j = st->count - 1; j >= 0; --j) mm = overPixel(st->fills[j]->color, mm);
            st->memo = mm;
            st->memoKey = RasterStack::kSolidMemo;
          }
          c = st->memo;
        } else {
          c = st->fills[0]->color;
        }
        if (lin) c = srgbToLinear(c);
        st->sumWords[0] = uint64_t(c.blue) | uint64_t(c.green) << 32;
        st->sumWords[1] = uint64_t(c.red) | uint64_t(c.alpha) << 32;
        st->summed = 1;
      }
      const uint64_t bg = st->sumWords[0], ra = st->sumWords[1];
      const size_t qa = size_t((from >> s) - base), qb = size_t(((b - 1) >> s) - base);
      auto add = [&](size_t q, int32_t width) {
        sums[2 * q] += bg * uint64_t(width);
        sums[2 * q + 1] += ra * uint64_t(width);
        shown[q >> 6] |= uint64_t(1) << (q & 63);
      };
      if (qa == qb) {
        // Within one pixel: split unless this mark covers it whole and no
        // other sub-line splits it.
        if (isSplit(qa)) add(qa, b - from);
        continue;
      }
      // An end off a pixel boundary always splits its pixel.
      size_t q0 = qa, q1 = qb;  // pixels wholly covered: [q0, q1]
      if (from & m) {
        add(qa, f - (from & m));
        ++q0;
      }
      if (b & m) {
        add(qb, b & m);
        --q1;
      }
      if (q0 > q1) continue;
      // Split pixels this mark covers whole (split by other sub-lines).
      size_t w = q0 >> 6;
      const size_t wl = q1 >> 6;
      uint64_t bits = split[w] & (~uint64_t(0) << (q0 & 63));
      for (;;) {
        if (w == wl) bits &= ~uint64_t(0) >> (63 - (q1 & 63));
        for (; bits; bits &= bits - 1) add(w * 64 + size_t(std::countr_zero(bits)), f);
        if (w == wl) break;
        bits = split[++w];
      }
    }
  }
  // The whole-pixel runs between the split pixels, as resolveRow paints them.
  RasterRun run;
  LaneScratch<256> buf;
  for (int32_t x = x0; x < x1;) {
    const size_t q = size_t((x >> s) - base);
    if ((split[q >> 6] >> (q & 63)) & 1) {
      // Past the split pixels from here.
      size_t w = q >> 6;
      uint64_t whole = ~split[w] & (~uint64_t(0) << (q & 63));
      while (!whole && ++w < words) whole = ~split[w];
      if (!whole) break;
      const size_t next = w * 64 + size_t(std::countr_zero(whole));
      if (next >= pixels) break;
      x = int32_t(int64_t(base + int32_t(next)) << s);
      continue;
    }
    // x is on a pixel boundary, and the run from it ends on one at least a
    // pixel further (an end inside a pixel would have split it).
    const int32_t end = int32_t(int64_t(advanceCursors(x, at) >> s) << s);
    gatherRun(run, x, end, at);
    if (run.layers > 0) resolveRun(run, buf.data());
    x = end;
  }
  // The split pixels, written as the accumulator writes them: on a 32-bit
  // target (not in linear light) an opaque pixel, or any on a target holding
  // no content, is its four sums shifted and cut to 8 bits, packed.
  const bool words32 = (format_ == 1 || format_ == 2) && !lin && rowPtr_;
  const int sh = 2 * s;
  uint8_t* const row = words32 ? rowPtr_ + int64_t(xOrigin_) * 4 : nullptr;
  for (size_t w = 0; w < words; ++w)
    for (uint64_t bits = shown[w]; bits; bits &= bits - 1) {
      const size_t q = w * 64 + size_t(std::countr_zero(bits));
      const int32_t px = base + int32_t(q);
      const uint64_t bg = sums[2 * q], ra = sums[2 * q + 1];
      if (words32 && (ra >> 32) != 0) {
        const uint32_t word = uint32_t((bg >> sh) & 255) | uint32_t((bg >> (32 + sh)) & 255) << 8 |
                              uint32_t((ra >> sh) & 255) << 16 | uint32_t((ra >> (32 + sh)) & 255) << 24;
        if (word >= 0xff000000u || !holdsContent_) {
          uint8_t* at = row + int64_t(px) * 4;
          if (at + 4 <= bitsEnd_) std::memcpy(at, &word, 4);
          continue;
        }
      }
      accX_ = px;
      acc_.v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 2 * q));
      flushAccumulator();
    }
  return true;
}

// ---- coverage-cell rows ----

bool Rasterizer::cellRowAt(int32_t y) const {
  if (!cellRows_ || factor_ < 2 || mixedActive_ > 0) return false;
  // Edges entering on the row's later sub-lines count too.
  for (int32_t l = y + 1; l < y + factor_; ++l) {
    const int32_t idx = l - clip_.ymin;
    if (idx < 0 || idx >= lineCount_) continue;
    for (const RasterEdge* e = buckets_[idx]; e; e = e->bucketLink)
      if (e->y2 > l && e->fill0 && (!cellFill(e->fill0) || (e->fill1 && !cellFill(e->fill1)))) return false;
  }
  return true;
}

int Rasterizer::alikeSubLines(int32_t line, int most) const {
  // Right after a still walk of the line before, its kept edges' first end
  // (lowered by any edge activated since) is known.
  int32_t ends = endMin_;
  if (endMinLine_ != line - 1) {
    ends = INT32_MAX;
    for (const ActiveEdge* a = active_; a; a = a->next) ends = std::min(ends, a->endLine);
  }
  // Line line + n walks as line does while no edge enters on it and none
  // left at the walk before it (an edge leaves at the walk of endLine - 1).
  int n = 1;
  while (n < most && ends > line + n) {
    const int32_t idx = line + n - clip_.ymin;
    if (idx >= 0 && idx < lineCount_ && buckets_[idx]) break;
    ++n;
  }
  return n;
}

bool Rasterizer::beginCellRow() {
  const int32_t x0 = clip_.xmin, x1 = clip_.xmax;
  if (x0 >= x1) return false;
  const int s = std::countr_zero(unsigned(factor_));
  const int32_t m = factor_ - 1;
  const int32_t base = x0 >> s;
  const size_t pixels = size_t(((x1 - 1) >> s) - base) + 1;
  // A span ending on the row's right side changes the state one cell past
  // its last pixel.
  const size_t words = (pixels + 1 + 63) >> 6;
  const size_t bytes = (pixels + 1) * sizeof(RowCell) + 2 * words * sizeof(uint64_t);
  void* mem = pools_->cells.reserve(bytes);
  if (!mem) return false;
  if (!cellsZeroed_ || mem != cells_ || pixels != cellPixels_) {
    std::memset(mem, 0, bytes);
    cellsZeroed_ = true;
  }
  cells_ = static_cast<RowCell*>(mem);
  cellEvents_ = reinterpret_cast<uint64_t*>(cells_ + pixels + 1);
  cellSplit_ = cellEvents_ + words;
  cellBase_ = base;
  cellPixels_ = pixels;
  // A clip side off a pixel boundary splits its pixel, as a mark end does.
  for (int32_t x : {x0, x1})
    if (x & m) {
      const size_t q = size_t((x >> s) - base);
      cellSplit_[q >> 6] |= uint64_t(1) << (q & 63);
    }
  return true;
}

void Rasterizer::cellColour(FillSource* f, uint64_t& bg, uint64_t& ra) {
  bg = f->cellWords[0];
  ra = f->cellWords[1];
  if (linear_ && factor_ >= 8) {
    const uint64_t p = reinterpret_cast<uintptr_t>(f);
    LinearColour& l = linearColours_[((p >> 6) ^ (p >> 12)) & (kLinearColours - 1)];
    if (l.fill != f) l = {f, srgbToLinear(f->color)};
    const uint64_t lanes = std::bit_cast<uint64_t>(l.color);
    bg = (lanes & 0xffff) | (lanes & 0xffff0000u) << 16;
    ra = ((lanes >> 32) & 0xffff) | (lanes >> 48) << 32;
  }
}

template <bool kWeighted>
void Rasterizer::commitCell(int32_t from, int32_t to, FillSource* f) {
  if (from >= to) return;
  // A cell row's factor is 2 or more: no test for zero.
  const int s = __builtin_ctz(unsigned(factor_));
  const int32_t m = factor_ - 1;
  auto event = [&](size_t q) { cellEvents_[q >> 6] |= uint64_t(1) << (q & 63); };
  // The span's end is a run end: off a pixel boundary it splits the pixel
  // (its start is the previous span's end, or the clip side, so a start
  // off a boundary lies in a split pixel already). A split pixel is an
  // event (the row's sweep visits both maps): the pieces added to it need
  // no mark of their own.
  if (to & m) {
    const size_t q = size_t((to >> s) - cellBase_);
    cellSplit_[q >> 6] |= uint64_t(1) << (q & 63);
  }
  if (!f) return;
  // The colour as two words of 32-bit lane pairs: the fill's own, made
  // when it was prepared, or its linear-light one, formed in registers
  // (kept in memory, every store to a cell would make them reload).
  const uint64_t p = reinterpret_cast<uintptr_t>(f);
  uint64_t bg, ra;
  cellColour(f, bg, ra);
  // One walk may stand for several sub-lines: each piece counts that many
  // times.
  const uint32_t w = kWeighted ? cellWeight_ : 1;
  auto area = [&](size_t q, int32_t width) {
    RowCell& c = cells_[q];
    const uint64_t times = kWeighted ? uint64_t(width) * w : uint64_t(width);
    c.area[0] += bg * times;
    c.area[1] += ra * times;
    c.partial = 1;
  };
  const size_t qa = size_t((from >> s) - cellBase_), qb = size_t(((to - 1) >> s) - cellBase_);
  const int32_t lo = from & m, hi = to & m;
  if (qa == qb && (lo || hi)) {
    area(qa, to - from);
    return;
  }
  size_t q0 = qa, q1 = qb + 1;  // pixels covered whole: [q0, q1)
  if (lo) {
    area(qa, factor_ - lo);
    ++q0;
  }
  if (hi) {
    area(qb, hi);
    --q1;
  }
  if (q0 >= q1) return;
  unsigned __int128 square = static_cast<unsigned __int128>(p) * p;
  uint64_t bgWhole = bg << s, raWhole = ra << s, fills = p;
  if (kWeighted) {
    square *= w;
    bgWhole *= w;
    raWhole *= w;
    fills *= w;
  }
  const int32_t count = int32_t(w);
  RowCell& a = cells_[q0];
  a.cover[0] += bgWhole;
  a.cover[1] += raWhole;
  a.count += count;
  a.fills += fills;
  a.squares += square;
  event(q0);
  RowCell& b = cells_[q1];
  b.cover[0] -= bgWhole;
  b.cover[1] -= raWhole;
  b.count -= count;
  b.fills -= fills;
  b.squares -= square;
  if (!hi) event(q1);
}

void Rasterizer::paintCellStretch(size_t q0, size_t q1, const RowCell& state, ExpandedPixel* buf) {
  if (state.count == 0) return;
  const int s = __builtin_ctz(unsigned(factor_));
  const int32_t p0 = cellBase_ + int32_t(q0), p1 = cellBase_ + int32_t(q1);
  if (state.count == factor_) {
    // Every sub-line shows one fill over the stretch when the addresses'
    // sum and sum of squares are the factor times one address's (equal
    // otherwise only if all are equal): painted as resolveRun paints a run
    // of one record.
    const uint64_t a = state.fills >> s;
    if ((a << s) == state.fills && (static_cast<unsigned __int128>(a) * a << s) == state.squares) {
      FillSource* f = reinterpret_cast<FillSource*>(uintptr_t(a));
      f->paintRun(f, p0, p1, true);
      return;
    }
  }
  // The lanes hold the factor times the sub-lines' colour sum.
  const auto lane = [s](uint64_t w, int hi) { return int32_t(uint32_t(w >> (hi * 32)) >> s); };
  const LaneSum sum{_mm_set_epi32(lane(state.cover[1], 1), lane(state.cover[1], 0), lane(state.cover[0], 1),
                                  lane(state.cover[0], 0))};
  const ExpandedPixel c = averaged(sum, s);
  const bool onto = state.count < factor_;
  for (int32_t x = p0; x < p1; x += 256) {
    const int32_t len = std::min<int32_t>(256, p1 - x);
    std::fill(buf, buf + len, c);
    if (onto) compositeLanesOntoRow(x, x + len, buf);
    else store_(this, x, x + len, buf, false);
  }
}

void Rasterizer::resolveCellRow() {
  const int s = std::countr_zero(unsigned(factor_));
  const size_t pixels = cellPixels_;
  const size_t words = (pixels + 1 + 63) >> 6;
  const bool words32 = (format_ == 1 || format_ == 2) && !(linear_ && factor_ >= 8) && rowPtr_;
  const int sh = 2 * s;
  uint8_t* const row = words32 ? rowPtr_ + int64_t(xOrigin_) * 4 : nullptr;
  LaneScratch<256> buf;
  RowCell state{};
  // The state holds from pos up to the next cell with anything in it; each
  // such cell is added in and cleared for the next row.
  size_t pos = 0;
  for (size_t w = 0; w < words; ++w) {
    uint64_t bits = cellEvents_[w] | cellSplit_[w];
    if (!bits) continue;
    const uint64_t split = cellSplit_[w];
    cellEvents_[w] = cellSplit_[w] = 0;
    for (; bits; bits &= bits - 1) {
      const size_t q = w * 64 + size_t(std::countr_zero(bits));
      if (pos < q) paintCellStretch(pos, q, state, buf.data());
      RowCell& c = cells_[q];
      state.cover[0] += c.cover[0];
      state.cover[1] += c.cover[1];
      state.count += c.count;
      state.fills += c.fills;
      state.squares += c.squares;
      pos = q;
      if (((split >> (q & 63)) & 1) && q < pixels) {
        pos = q + 1;
        if (state.count > 0 || c.partial) {
          // A split pixel, written as the accumulator writes it.
          const int32_t px = cellBase_ + int32_t(q);
          const uint64_t bg = state.cover[0] + c.area[0], ra = state.cover[1] + c.area[1];
          bool done = false;
          if (words32 && (ra >> 32) != 0) {
            const uint32_t word = uint32_t((bg >> sh) & 255) | uint32_t((bg >> (32 + sh)) & 255) << 8 |
                                  uint32_t((ra >> sh) & 255) << 16 | uint32_t((ra >> (32 + sh)) & 255) << 24;
            if (word >= 0xff000000u || !holdsContent_) {
              uint8_t* at = row + int64_t(px) * 4;
              if (at + 4 <= bitsEnd_) std::memcpy(at, &word, 4);
              done = true;
            }
          }
          if (!done) {
            accX_ = px;
            acc_.v = _mm_set_epi64x(int64_t(ra), int64_t(bg));
            flushAccumulator();
          }
        }
      }
      c = RowCell{};
    }
  }
  if (pos < pixels) paintCellStretch(pos, pixels, state, buf.data());
}

void Rasterizer::resolveRow() {
  beginRow(line_ >> std::countr_zero(unsigned(factor_)));
  accX_ = -32000;
  acc_ = {};
  if (cellRow_) {
    resolveCellRow();
    cellRow_ = false;
    return;
  }
  markStart_[subLines_] = markCount_;
  const int s = std::countr_zero(unsigned(factor_));
  // The runs are the stretches between neighbouring mark ends of any
  // sub-line; each sub-line's cursor stays on its mark covering the run.
  // Whole pixels of a run are painted by the run; a pixel split by run ends
  // takes the sum of its runs' samples weighted by their widths. Where
  // every record of the row samples alike in whichever run it falls (none
  // reads the backdrop, and no plain record of a varying fill meets a
  // stacked one), that sum is taken straight from the sub-lines' marks over
  // the pixel, once, instead of run by run.
  const bool direct = splitPixelSums_ && !rowBackdrop_;
  // Plain records of a varying fill beside stacked ones sample alike only
  // where the sample is opaque; a pixel where one is not takes its runs.
  const bool checkPlain = rowStacked_ && rowPlainVarying_;
  size_t at[RasterRun::kMaxLayers];
  for (int k = 0; k < subLines_; ++k) at[k] = markStart_[k];
  if (direct && !checkPlain && splitPixelRows_ && !rowVaries_ && subLines_ > 0) {
    // A row found to have too few split pixels for its marks lets the next
    // solid rows (which tend to look alike) skip the count.
    if (solidRowSkip_ > 0) --solidRowSkip_;
    else if (resolveSolidRow(at)) return;
    else solidRowSkip_ = kSolidRowSkip;
  }
  RasterRun run;
  LaneScratch<256> buf;
  if (!direct) {
    const auto* marks = static_cast<const SpanMark*>(pools_->marks.data());
    for (int32_t x = clip_.xmin; x < clip_.xmax && subLines_ > 0;) {
      // The cursors' advance and the run's records in one pass.
      run.start = x;
      run.end = clip_.xmax;
      run.layers = 0;
      run.varies = run.differs = run.stacked = run.backdrop = 0;
      for (int k = 0; k < subLines_; ++k) {
        size_t i = at[k];
        while (i < markStart_[k + 1] && marks[i].end <= x) ++i;
        at[k] = i;
        if (i == markStart_[k + 1]) continue;  // nothing recorded from here on
        run.end = std::min(run.end, marks[i].end);
        if (RasterStack* st = marks[i].stack) addRunLayer(run, st);
      }
      if (run.layers > 0) resolveRun(run, buf.data());
      x = run.end;
    }
    flushAccumulator();
    return;
  }
  for (int32_t x = clip_.xmin; x < clip_.xmax && subLines_ > 0;) {
    int32_t end = advanceCursors(x, at);
    const int32_t px = x >> s;
    if ((x & (factor_ - 1)) || (end >> s) == px) {
      const int32_t pixelEnd = std::min<int32_t>(int32_t(int64_t(px + 1) << s), clip_.xmax);
      if (!resolveSplitPixel(px, x, pixelEnd, at, checkPlain)) sweepSplitPixel(x, pixelEnd, at);
      x = pixelEnd;
      continue;
    }
    // Whole pixels [px, end >> s) of one run; the split pixel at its end
    // comes next.
    end = int32_t(int64_t(end >> s) << s);
    gatherRun(run, x, end, at);
    if (run.layers > 0) resolveRun(run, buf.data());
    x = end;
  }
}

void Rasterizer::resolveRun(const RasterRun& run, ExpandedPixel* buf) {
  const int s = std::countr_zero(unsigned(factor_));
  const int32_t m = factor_ - 1;
  int32_t p0 = run.start >> s, p1 = run.end >> s, l = run.start & m;
  if (p0 == p1) {
    addToAccumulator(p0, sampleSum(run, p0), uint32_t((run.end & m) - l));
    return;
  }
  if (l) {
    addToAccumulator(p0, sampleSum(run, p0), uint32_t(factor_ - l));
    ++p0;
  }
  if (p0 < p1) {
    flushAccumulator();
    if (!run.differs && run.layers == factor_) {
      RasterStack* st = run.stacks[0];
      if (run.stacked) {
        // A record of solid colours over an opaque one of 8-bit lanes:
        // compositeSpan's folded colour is the record's colour over nothing,
        // kept once for the row.
        FillSource* bottom = st->fills[st->count - 1];
        if (!st->varies && store_ == storeLanes32 && bottom->blendMode == 0 &&
            !(std::bit_cast<uint64_t>(bottom->color) & ~0x00ff00ff00ff00ffull)) {
          if (st->memoKey != RasterStack::kSolidMemo) {
            ExpandedPixel c{};
            for (int i = st->count - 1; i >= 0; --i) c = overPixel(st->fills[i]->color, c);
            st->memo = c;
            st->memoKey = RasterStack::kSolidMemo;
          }
          storeWord32(this, p0, p1, st->memo.toArgb());
        } else {
          compositeSpan(p0, p1, st->fills, st->count);
        }
      } else {
        st->fills[0]->paintRun(st->fills[0], p0, p1, true);
      }
    } else {
      bool onto = run.layers < factor_ || run.stacked;
      for (int32_t x = p0; x < p1; x += 256) {
        int32_t len = std::min<int32_t>(256, p1 - x);
        if (!run.varies) {
          std::fill(buf, buf + len, averaged(sampleSum(run, x), s));
        } else {
          for (int32_t i = 0; i < len; ++i) buf[i] = averaged(sampleSum(run, x + i), s);
        }
        if (onto) compositeLanesOntoRow(x, x + len, buf);
        else store_(this, x, x + len, buf, false);
      }
    }
  }
  if (run.end & m) addToAccumulator(p1, sampleSum(run, p1), uint32_t(run.end & m));
}

// ---- the paint pass ----

void Rasterizer::copyForBand(Rasterizer* main) {
  factor_ = main->factor_;
  paintSerial_ = main->paintSerial_;
  qualityFlags_ = main->qualityFlags_;
  dither_ = main->dither_;
  linear_ = main->linear_;
  orderCounter_ = main->orderCounter_;
  holdsContent_ = main->holdsContent_;
  edgesPending_ = main->edgesPending_;
  skipPaint_ = main->skipPaint_;
  destinationAlpha_ = main->destinationAlpha_;
  target_ = main->target_;
  clip_ = main->clip_;
  pixelBounds_ = main->pixelBounds_;
  buckets_ = main->buckets_;
  bucketCapacity_ = main->bucketCapacity_;
  lineCount_ = main->lineCount_;
  version_ = main->version_;
  stackLimit_ = main->stackLimit_;
  complexFills_ = main->complexFills_;
  store_ = main->store_;
  backdrop_ = main->backdrop_;
  used_ = main->used_;
  floatStepping_ = main->floatStepping_;
  alignedFastPath_ = main->alignedFastPath_;
  splitPixelSums_ = main->splitPixelSums_;
  splitPixelRows_ = main->splitPixelRows_;
  cellRows_ = main->cellRows_;
  cellChanges_ = main->cellChanges_;
  rowWalks_ = main->rowWalks_;
  bits_ = main->bits_;
  bitsEnd_ = main->bitsEnd_;
  rowBytes_ = main->rowBytes_;
  format_ = main->format_;
  height_ = main->height_;
  xOrigin_ = main->xOrigin_;
  bottomUp_ = main->bottomUp_;
  visibleTop_ = visibleBottom_ = nullptr;
  active_ = nullptr;
  classCount_[0] = classCount_[1] = classCount_[2] = 0;
  mixedActive_ = movingActive_ = 0;
  rowShift_ = 0;
}

// ---- the box paint ----

namespace {

// The samples of a 16-bit mask (the baseline has no population count).
inline int sampleCount(uint32_t mask) {
  static constexpr auto kBits = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t(std::popcount(unsigned(i)));
    return t;
  }();
  return kBits[mask & 255] + kBits[(mask >> 8) & 255];
}

// Words [0, n) set to one word, four at a time; past four, the last four
// are stored once more over what the steps left (the same word).
__attribute__((always_inline)) inline void fillBoxWords(uint32_t* at, size_t n, uint32_t word) {
  if (n < 4) {
    for (size_t i = 0; i < n; ++i) at[i] = word;
    return;
  }
  const __m128i v = _mm_set1_epi32(int32_t(word));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i + 4), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i + 8), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i + 12), v);
  }
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), v);
  if (i < n) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + n - 4), v);
}

// A pixel's lane sums over all its samples, shifted and packed to its word:
// each lane shifted is at most 255 (every sample's lane is), so saturating
// packs keep it.
inline uint32_t packFullSums(uint64_t bg, uint64_t ra, int sh) {
  const __m128i v = _mm_srl_epi32(_mm_set_epi64x(int64_t(ra), int64_t(bg)), _mm_cvtsi32_si128(sh));
  const __m128i w = _mm_packs_epi32(v, v);
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
}

uint32_t packSums(uint64_t bg, uint64_t ra, int sh) {
  return uint32_t((bg >> sh) & 255) | uint32_t((bg >> (32 + sh)) & 255) << 8 | uint32_t((ra >> sh) & 255) << 16 |
         uint32_t((ra >> (32 + sh)) & 255) << 24;
}

}  // namespace

bool Rasterizer::paintBoxes() {
  // What the walk would see of each edge: horizontal ones and those whose
  // fill was never prepared take no part, and a fill's inside state is
  // toggled by its own edges only, so a fill with exactly two vertical
  // edges of one height is the box between them.
  if ((factor_ != 2 && factor_ != 4) || (format_ != 1 && format_ != 2) || !buckets_) return false;
  std::vector<std::pair<FillSource*, RasterEdge*>>& edges = boxEdges_;
  edges.clear();
  for (int32_t i = 0; i < lineCount_; ++i)
    for (RasterEdge* e = buckets_[i]; e; e = e->bucketLink) {
      if (e->y2 <= e->y1) continue;
      FillSource* f = e->fill0;
      if (e->rule == kRuleFillPair) {
        if (f && e->fill1) return false;
        if (!f) f = e->fill1;
      }
      if (!f || !e->fill0 || !e->fill0->rasterizer || !e->straight || e->x1 != e->x2) return false;
      if (floatStepping_ && (e->x1 >= (1 << 24) || e->x1 <= -(1 << 24))) return false;
      edges.push_back({f, e});
    }
  if (edges.empty() || edges.size() % 2) return false;
  // A fill's edges side by side. Shapes' numbers (a key's high half) are
  // dense, so the edges are placed by their shape's number, which also puts
  // the boxes in paint order; a shape of more than one fill, a fill with
  // more than two edges or numbers too far apart take the sort by fill.
  bool placed = false;
  {
    uint32_t lo = UINT32_MAX, hi = 0;
    for (const auto& [f, e] : edges) {
      lo = std::min(lo, f->orderKey >> 16);
      hi = std::max(hi, f->orderKey >> 16);
    }
    const size_t slots = size_t(hi - lo) + 1;
    if (slots <= edges.size() + 64) {
      boxSlotCount_.assign(slots, 0);
      boxSlots_.resize(2 * slots);
      placed = true;
      for (const auto& v : edges) {
        const size_t k = (v.first->orderKey >> 16) - lo;
        const uint8_t n = boxSlotCount_[k];
        if (n == 2 || (n == 1 && boxSlots_[2 * k].first != v.first)) {
          placed = false;
          break;
        }
        boxSlots_[2 * k + n] = v;
        boxSlotCount_[k] = uint8_t(n + 1);
      }
      if (placed) {
        size_t n = 0;
        for (size_t k = 0; k < slots; ++k)
          for (uint8_t i = 0; i < boxSlotCount_[k]; ++i) edges[n++] = boxSlots_[2 * k + i];
      }
    }
  }
  if (!placed)
    std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) {
      return std::less<const FillSource*>()(a.first, b.first);
    });
  const int s = std::countr_zero(unsigned(factor_));
  boxes_.clear();
  bool covered = false;
  int64_t coverKey = -1;  // the front box covering the clip
  for (size_t i = 0; i < edges.size(); i += 2) {
    FillSource* f = edges[i].first;
    const RasterEdge* a = edges[i].second;
    const RasterEdge* b = edges[i + 1].second;
    if (edges[i + 1].first != f || (i + 2 < edges.size() && edges[i + 2].first == f)) return false;
    if (!cellFill(f) || f->color.alpha != 255 || !f->rasterizer) return false;
    if (a->rule != b->rule || a->y1 != b->y1 || a->y2 != b->y2) return false;
    if (a->rule == kRuleNonZero && (a->direction == 0 || a->direction + b->direction != 0)) return false;
    PaintBox box;
    box.x0 = std::clamp(std::min(a->x1, b->x1), clip_.xmin, clip_.xmax);
    box.x1 = std::clamp(std::max(a->x1, b->x1), clip_.xmin, clip_.xmax);
    box.y0 = std::max(a->y1, clip_.ymin);
    box.y1 = std::min(a->y2, clip_.ymax);
    if (box.x0 >= box.x1 || box.y0 >= box.y1) continue;
    if (box.x0 == clip_.xmin && box.x1 == clip_.xmax && box.y0 == clip_.ymin && box.y1 == clip_.ymax) {
      covered = true;
      coverKey = std::max(coverKey, int64_t(f->orderKey));
    }
    box.key = f->orderKey;
    box.bg = f->cellWords[0];
    box.ra = f->cellWords[1];
    box.word = packSums(box.bg, box.ra, 0);
    boxes_.push_back(box);
  }
  // Every sample must end up under some box: one covering the clip.
  if (!covered) return false;
  if (!placed || !std::is_sorted(boxes_.begin(), boxes_.end(), [](const PaintBox& a, const PaintBox& b) {
        return a.key < b.key;
      }))
    std::sort(boxes_.begin(), boxes_.end(), [](const PaintBox& a, const PaintBox& b) { return a.key < b.key; });
  for (size_t i = 1; i < boxes_.size(); ++i)
    if (boxes_[i].key == boxes_[i - 1].key) return false;  // no order between them

  const int32_t f = factor_, m = f - 1;
  const int32_t px0 = clip_.xmin >> s, px1 = clip_.xmax >> s, py0 = clip_.ymin >> s, py1 = clip_.ymax >> s;
  const size_t width = size_t(px1 - px0), rowWords = (width + 63) >> 6;
  auto rowWords32 = [&](int32_t row) __attribute__((always_inline)) -> uint32_t* {
    if (row < 0 || row >= height_) return nullptr;
    const int64_t r = bottomUp_ ? height_ - 1 - row : row;
    return reinterpret_cast<uint32_t*>(bits_ + r * rowBytes_) + xOrigin_;
  };
  auto store = [&](uint32_t* row, int32_t p, uint32_t word) {
    uint32_t* at = row + p;
    if (reinterpret_cast<uint8_t*>(at + 1) <= bitsEnd_) std::memcpy(at, &word, 4);
  };
  // Boxes behind the covering one never show.
  uint32_t cover = 0;
  while (boxes_[cover].key != coverKey) ++cover;
  const uint32_t count = uint32_t(boxes_.size());

  // Row by row, the boxes on the row back to front. The covering box, the
  // first, writes the whole row (it takes every sample the others leave).
  // A box writes its colour over the pixels it covers whole and changes the
  // others by their states: a pixel no box in front of the last one to
  // cover it whole reaches is plain (its word that box's colour). A box
  // over part of a plain pixel makes it mixed: it is written at once, the
  // box's samples over the plain colour's, and the plain word and the box
  // are kept. A second one makes it double, written from the plain word and
  // both boxes' samples; a third makes it exact, summed at the row's end
  // sample by sample from every box on it front to back, as the walk's
  // claims would (the lane sums shifted and cut to 8 bits, as the cell
  // sweep writes them).
  const uint32_t samples = uint32_t(f * f);
  const uint32_t full = (uint32_t(1) << samples) - 1;
  const uint32_t columns = f == 4 ? 0x1111u : 0x5u;
  const int sh = 2 * s;
  const __m128i zero = _mm_setzero_si128(), shift = _mm_cvtsi32_si128(sh);
  // Per pixel of the row: whether it is mixed, double or exact (the bit
  // map, cleared where a box covers whole) and which (a byte), its plain
  // word and its first box.
  boxTouched_.assign(rowWords, 0);
  uint64_t* const touched = boxTouched_.data();
  boxLevel_.resize(width);
  boxUnder_.resize(width);
  boxFirst_.resize(width);
  boxScratch_.resize(width);
  uint8_t* const level = boxLevel_.data();
  uint32_t* const under = boxUnder_.data();
  uint32_t* const first = boxFirst_.data();
  // The boxes by their top row, back to front within one (counted by row).
  std::vector<uint32_t>& byTop = boxByTop_;
  {
    std::vector<uint32_t>& rowAt = boxOrder_;
    rowAt.assign(size_t(py1 - py0) + 1, 0);
    for (uint32_t id = cover; id < count; ++id) ++rowAt[size_t((boxes_[id].y0 >> s) - py0) + 1];
    for (size_t i = 1; i < rowAt.size(); ++i) rowAt[i] += rowAt[i - 1];
    byTop.resize(count - cover);
    for (uint32_t id = cover; id < count; ++id) byTop[rowAt[size_t((boxes_[id].y0 >> s) - py0)]++] = id;
  }
  // The samples box b covers of pixel q (relative to the clip) on row r.
  auto maskOf = [&](const PaintBox& b, size_t q, int32_t r) {
    const size_t qa = size_t((b.x0 >> s) - px0), qb = size_t(((b.x1 - 1) >> s) - px0);
    const int32_t c0 = q == qa ? (b.x0 & m) : 0, c1 = q == qb ? ((b.x1 - 1) & m) + 1 : f;
    const int32_t ya = std::max(b.y0 - (r << s), 0), yb = std::min(b.y1 - (r << s), f);
    return ((uint32_t(1) << c1) - (uint32_t(1) << c0)) * columns & ((uint32_t(1) << (f * yb)) - (uint32_t(1) << (f * ya)));
  };
  // A word's lanes times `keep` plus `add`, shifted (16 bits hold 255 x 16).
  auto mixLanes = [&](__m128i v, __m128i keep, __m128i add) __attribute__((always_inline)) {
    return _mm_srl_epi16(_mm_add_epi16(_mm_mullo_epi16(v, keep), add), shift);
  };
  auto mixWord = [&](uint32_t word, __m128i keep, __m128i add) __attribute__((always_inline)) {
    const __m128i v = mixLanes(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(word)), zero), keep, add);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
  };
  // Each box's row-independent state, made when it enters the rows; the
  // active list holds their numbers.
  auto laneWord = [](__m128i v) { return uint64_t(_mm_cvtsi128_si64(v)); };
  boxInfo_.resize(count);
  std::vector<uint32_t>& active = boxActive_;  // back to front, the covering box first
  active.clear();
  // The first row past some active box's bottom: only then is the list
  // compacted.
  int32_t leaves = INT32_MAX;
  size_t next = 0;
  for (int32_t r = py0; r < py1; ++r) {
    host_->sampleTick();
    while (next < byTop.size() && (boxes_[byTop[next]].y0 >> s) <= r) {
      const uint32_t id = byTop[next++];
      const PaintBox& b = boxes_[id];
      const int32_t pa = b.x0 >> s, pb = (b.x1 - 1) >> s;
      ActiveBox& a = boxInfo_[id];
      a.id = id;
      a.qa = uint32_t(pa - px0);
      a.qb = uint32_t(pb - px0);
      a.fa = uint32_t(((b.x0 & m) ? pa + 1 : pa) - px0);
      a.fb = uint32_t(((b.x1 & m) ? pb : pb + 1) - px0);
      a.ca = b.x0 & m;
      a.cb = ((b.x1 - 1) & m) + 1;
      a.bottom = (b.y1 - 1) >> s;
      a.partTop = (b.y0 & m) ? b.y0 >> s : INT32_MIN;
      a.partBottom = (b.y1 & m) ? a.bottom : INT32_MIN;
      a.word = b.word;
      // The end pixels' factors on its whole rows.
      const __m128i over = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(b.word)), zero);
      const uint32_t nA = uint32_t((a.qa == a.qb ? a.cb : f) - a.ca) * uint32_t(f), nB = uint32_t(a.cb) * uint32_t(f);
      a.keepA = laneWord(_mm_set1_epi16(int16_t(samples - nA)));
      a.addA = laneWord(_mm_mullo_epi16(over, _mm_set1_epi16(int16_t(nA))));
      a.keepB = laneWord(_mm_set1_epi16(int16_t(samples - nB)));
      a.addB = laneWord(_mm_mullo_epi16(over, _mm_set1_epi16(int16_t(nB))));
      active.insert(std::upper_bound(active.begin(), active.end(), id), id);
      leaves = std::min(leaves, a.bottom + 1);
    }
    if (r >= leaves) {
      size_t keep = 0;
      leaves = INT32_MAX;
      for (const uint32_t id : active)
        if (const int32_t bottom = boxInfo_[id].bottom; bottom >= r) {
          active[keep++] = id;
          leaves = std::min(leaves, bottom + 1);
        }
      active.resize(keep);
    }
    uint32_t* const base = rowWords32(r);
    if (!base) continue;  // a row outside the target
    // A row whose clip width does not lie inside the bits is made aside and
    // stored pixel by pixel.
    const bool fits = reinterpret_cast<uint8_t*>(base + px1) <= bitsEnd_;
    uint32_t* const row = fits ? base + px0 : boxScratch_.data();
    std::fill(touched, touched + rowWords, 0);
    bool anyExact = false;
    // Pixel q of box a, covered in part: `keep` and `add` mix a plain word.
    auto part = [&](size_t q, const ActiveBox& a, __m128i keep, __m128i add) __attribute__((always_inline)) {
      const size_t w = q >> 6;
      const uint64_t bit = uint64_t(1) << (q & 63);
      if (!(touched[w] & bit)) {
        touched[w] |= bit;
        level[q] = 1;
        under[q] = row[q];
        first[q] = a.id;
        row[q] = mixWord(row[q], keep, add);
        return;
      }
      if (level[q] >= 2) {
        anyExact |= level[q] == 2;
        level[q] = 3;
        return;
      }
      // The second box: the plain colour, the first box's samples and this
      // one's.
      level[q] = 2;
      const PaintBox& b = boxes_[a.id];
      const PaintBox& o = boxes_[first[q]];
      const uint32_t mine = maskOf(b, q, r), theirs = maskOf(o, q, r) & ~mine;
      const uint64_t n2 = uint64_t(sampleCount(mine)), n1 = uint64_t(sampleCount(theirs));
      const uint64_t n0 = samples - n2 - n1;
      const uint32_t u = under[q];
      const uint64_t ubg = (u & 255) | uint64_t((u >> 8) & 255) << 32, ura = ((u >> 16) & 255) | uint64_t(u >> 24) << 32;
      row[q] = packFullSums(ubg * n0 + o.bg * n1 + b.bg * n2, ura * n0 + o.ra * n1 + b.ra * n2, sh);
    };
    // A part-covered pixel's factors when n of its samples show box a.
    auto factors = [&](const ActiveBox& a, uint32_t n, __m128i* keep, __m128i* add) __attribute__((always_inline)) {
      const __m128i over = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(a.word)), zero);
      *keep = _mm_set1_epi16(int16_t(samples - n));
      *add = _mm_mullo_epi16(over, _mm_set1_epi16(int16_t(n)));
    };
    fillBoxWords(row, width, boxInfo_[active.front()].word);  // the covering box
    for (size_t i = 1; i < active.size(); ++i) {
      const ActiveBox& a = boxInfo_[active[i]];
      if (r != a.partTop && r != a.partBottom) {
        // A whole row: its colour over the pixels it covers whole, which turn
        // plain; its end pixels covered in part.
        if (a.fa < a.fb) {
          fillBoxWords(row + a.fa, a.fb - a.fa, a.word);
          const size_t wa = a.fa >> 6, wb = (a.fb - 1) >> 6;
          const uint64_t head = ~uint64_t(0) << (a.fa & 63), tail = ~uint64_t(0) >> (63 - ((a.fb - 1) & 63));
          if (wa == wb) {
            touched[wa] &= ~(head & tail);
          } else {
            touched[wa] &= ~head;
            for (size_t w = wa + 1; w < wb; ++w) touched[w] = 0;
            touched[wb] &= ~tail;
          }
        }
        const __m128i keepA = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&a.keepA));
        const __m128i addA = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&a.addA));
        if (a.qa == a.qb) {
          if (a.fa > a.qa || a.fb <= a.qb) part(a.qa, a, keepA, addA);
          continue;
        }
        if (a.fa > a.qa) part(a.qa, a, keepA, addA);
        if (a.fb <= a.qb)
          part(a.qb, a, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&a.keepB)),
               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&a.addB)));
        continue;
      }
      // A row it covers in part: every pixel covered in part.
      const PaintBox& b = boxes_[a.id];
      const uint32_t rowsN = uint32_t(std::min(b.y1 - (r << s), f) - std::max(b.y0 - (r << s), 0));
      __m128i keep, add;
      if (a.qa == a.qb) {
        factors(a, uint32_t(a.cb - a.ca) * rowsN, &keep, &add);
        part(a.qa, a, keep, add);
        continue;
      }
      factors(a, uint32_t(f - a.ca) * rowsN, &keep, &add);
      part(a.qa, a, keep, add);
      factors(a, uint32_t(a.cb) * rowsN, &keep, &add);
      part(a.qb, a, keep, add);
      if (a.qb - a.qa < 2) continue;
      // Between the ends: runs of plain pixels mixed four at a time, the
      // others one by one.
      factors(a, uint32_t(f) * rowsN, &keep, &add);
      keep = _mm_unpacklo_epi64(keep, keep);
      add = _mm_unpacklo_epi64(add, add);
      const __m128i id4 = _mm_set1_epi32(int32_t(a.id));
      const uint32_t ones = 0x01010101u;
      const size_t qa = a.qa + 1, qb = a.qb;  // [qa, qb)
      const size_t wa = qa >> 6, wb = (qb - 1) >> 6;
      for (size_t w = wa; w <= wb; ++w) {
        uint64_t mask = ~uint64_t(0);
        if (w == wa) mask &= ~uint64_t(0) << (qa & 63);
        if (w == wb) mask &= ~uint64_t(0) >> (63 - ((qb - 1) & 63));
        const uint64_t known = touched[w] & mask;
        for (uint64_t k = known; k; k &= k - 1) part(w * 64 + size_t(std::countr_zero(k)), a, keep, add);
        for (uint64_t o = mask & ~known; o;) {
          const int i = std::countr_zero(o);
          const int len = std::countr_zero(~(o >> i));
          o = i + len >= 64 ? 0 : o & (~uint64_t(0) << (i + len));
          const size_t q0 = w * 64 + size_t(i);
          uint32_t* at = row + q0;
          int j = 0;
          for (; j + 4 <= len; j += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + j));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(under + q0 + size_t(j)), v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(first + q0 + size_t(j)), id4);
            std::memcpy(level + q0 + size_t(j), &ones, 4);
            const __m128i lo = mixLanes(_mm_unpacklo_epi8(v, zero), keep, add);
            const __m128i hi = mixLanes(_mm_unpackhi_epi8(v, zero), keep, add);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + j), _mm_packus_epi16(lo, hi));
          }
          for (; j < len; ++j) {
            under[q0 + size_t(j)] = at[j];
            first[q0 + size_t(j)] = a.id;
            level[q0 + size_t(j)] = 1;
            at[j] = mixWord(at[j], keep, add);
          }
        }
        touched[w] |= mask;
      }
    }
    // Exact pixels: each box on the row, front to back, claims the samples
    // it covers that none in front of it claimed.
    if (anyExact) {
      for (size_t w = 0; w < rowWords; ++w)
        for (uint64_t e = touched[w]; e; e &= e - 1) {
          const size_t q = w * 64 + size_t(std::countr_zero(e));
          if (level[q] != 3) continue;
          uint32_t claimed = 0;
          uint64_t bg = 0, ra = 0;
          for (size_t i = active.size(); i-- > 0;) {
            const ActiveBox& a = boxInfo_[active[i]];
            if (q < a.qa || q > a.qb) continue;
            const PaintBox& b = boxes_[a.id];
            const uint32_t gain = (i == 0 ? full : maskOf(b, q, r)) & ~claimed;
            if (!gain) continue;
            const uint64_t n = uint64_t(sampleCount(gain));
            bg += b.bg * n;
            ra += b.ra * n;
            claimed |= gain;
            if (claimed == full) break;
          }
          row[q] = packFullSums(bg, ra, sh);
        }
    }
    if (!fits)
      for (size_t q = 0; q < width; ++q) store(base + px0, int32_t(q), row[q]);
  }
  return true;
}

void Rasterizer::paintBits() {
  if (!target_ || target_->hardwareSide()) return;
  bool locked = false;
  if (!target_->bits()) {
    if (!target_->lock(nullptr, 0)) return;
    locked = true;
  }
  bits_ = target_->bits();
  bitsEnd_ = target_->bitsEnd();
  rowBytes_ = target_->rowBytes();
  if (!bits_) {
    if (locked) target_->unlock(0);
    return;
  }
  host_->beginPaintSpan();
  paintSerial_ = gPaints.fetch_add(1, std::memory_order_relaxed) + 1;
  RasterThreadPools& all = host_->threadPools();
  pools_ = all.forSlot(0, factor_);
  backdrop_ = holdsContent_ ? (format_ == 0 ? loadLanes555 : loadLanes32) : loadWhite;
  floatStepping_ = host_->movieVersion() > 12;

  const int32_t f = factor_;
  auto floorTo = [f](int64_t v) { return int64_t(std::floor(double(v) / f)) * f; };
  auto ceilTo = [f](int64_t v) { return int64_t(std::ceil(double(v) / f)) * f; };
  int32_t top = int32_t(std::max<int64_t>(clip_.ymin, floorTo(boundsTop_)));
  int32_t bottom = int32_t(std::min<int64_t>(clip_.ymax, ceilTo(boundsBottom_)));
  int32_t left = int32_t(std::max<int64_t>(clip_.xmin, floorTo(boundsLeft_)));
  int32_t right = int32_t(std::min<int64_t>(clip_.xmax, ceilTo(boundsRight_)));
  int32_t h = bottom - top, w = right - left;

  BackgroundThread* threads[Rasterizer::kMaxWorkers];
  int n = 0;
  unsigned processors = host_->processorCount();
  BackgroundThreadPool* pool = host_->jobPool();
  const bool mayBand = pool && int64_t(h / f) * (w / f) > 5000 && int64_t(h) >= 8 * int64_t(processors);
  // The box paint has one thread: a paint the bands would share keeps them.
  const bool boxed = boxPaths_ && h > 0 && w > 0 && !(mayBand && rasterWorkerCount() > 0) && paintBoxes();
  paintedBoxes_ = boxed;
  if (h > 0 && w > 0 && !boxed) {
    if (mayBand) {
      // Worker i paints with slot i + 1 of the pools: no more workers than
      // the table has slots for, whatever the job pool's size.
      int want = std::min({rasterWorkerCount(), kMaxWorkers, RasterThreadPools::kSlots - 1});
      n = want > 0 ? pool->acquireIdleThreads(want, threads, true) : 0;
    }
    int32_t c = n > 0 ? f * (h / (f * (n + 1))) : 0;
    if (n > 0 && !units_) units_ = new BandUnits;
    if (n > 0) {
      // Band b of the rule is [top + b * c, top + (b + 1) * c), the last one
      // reaching the bottom; each is cut at whole rows into units.
      // The units are handed out by rank: the first piece of every band,
      // then the second, and so on. Taken top to bottom, a frame whose
      // work gathers low left its last band to one thread; by rank the
      // last units taken are spread over the frame and the threads finish
      // together (and the units painted at once lie bands apart).
      BandUnits& u = *units_;
      u.top = top;
      u.count = 0;
      for (int k = 0; k < BandUnits::kPerBand; ++k) {
        for (int b = 0; b <= n; ++b) {
          int32_t bs = top + b * c, be = b < n ? bs + c : bottom;
          int32_t rows = (be - bs) / f;
          int pieces = int(std::clamp<int32_t>(rows / BandUnits::kMinRows, 1, BandUnits::kPerBand));
          if (k >= pieces) continue;
          u.start[u.count] = bs + f * int32_t(int64_t(rows) * k / pieces);
          u.end[u.count] = k + 1 < pieces ? bs + f * int32_t(int64_t(rows) * (k + 1) / pieces) : be;
          ++u.count;
        }
      }
      u.next.store(0, std::memory_order_relaxed);
    }
    for (int i = 0; i < n; ++i) {
      if (!workers_[i]) workers_[i] = new Rasterizer(host_, i);
      Rasterizer* wk = workers_[i];
      wk->copyForBand(this);
      wk->bandTop_ = top;
      wk->bandStart_ = top + i * c;
      wk->bandEnd_ = top + (i + 1) * c;
      wk->units_ = units_;
      wk->pools_ = all.forSlot(i + 1, f);
      // A refused slot leaves its units to the others (they are taken from
      // one counter); the thread only reports done.
      threads[i]->post(wk->pools_ ? kJobRasterBand : kJobNone, wk);
    }
    if (n > 0) paintUnits(units_);
    else paintBand(top, top, bottom);
  }
  for (int i = 0; i < n; ++i) threads[i]->waitDone();
  auto rewind = [](RasterSlotPools& p) {
    p.runs.releaseChunks();
    p.activeEdges.releaseChunks();
    p.arena.releaseBlocks();
    p.marks.trim(RasterSlotPools::kKeptMarkBytes);
    p.rowSums.trim(RasterSlotPools::kKeptMarkBytes);
    p.cells.trim(RasterSlotPools::kKeptMarkBytes);
  };
  rewind(*pools_);
  for (int i = 0; i < n; ++i) rewind(*workers_[i]->pools_);
  if (locked) target_->unlock(0);
  host_->endPaintSpan();
}

void Rasterizer::paintUnits(BandUnits* units) {
  for (;;) {
    int i = units->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= units->count) return;
    paintBand(units->top, units->start[i], units->end[i]);
  }
}

void Rasterizer::paintBand(int32_t top, int32_t start, int32_t end) {
  unsorted_ = true;
  rewindRowMemory();
  // The edges of an earlier unit were dropped by emptyActive: their items
  // are taken again, so a thread painting many units keeps one unit's worth.
  pools_->activeEdges.rewind();
  cellsZeroed_ = false;
  for (LinearColour& l : linearColours_) l.fill = nullptr;
  line_ = top;
  for (int32_t y = top; y < start; ++y) activateBucket(y, start);
  line_ = start;
  if (factor_ == 1) {
    for (int32_t y = start; y < end; ++y) {
      if (bandIndex_ < 0) host_->sampleTick();
      activateBucket(y, y);
      sortActiveEdges();
      paintLine(y);
      ++line_;
    }
  } else {
    for (int32_t y = start; y < end;) {
      if (bandIndex_ < 0) host_->sampleTick();
      line_ = y;
      activateBucket(y, y);
      if (alignedFastPath_ && factor_ <= 4 && classCount_[2] == 0 && paintAligned(y, end)) {
        y = line_;
        continue;
      }
      cellRow_ = cellRowAt(y) && beginCellRow();
      // A row of moving edges none of which enters or leaves inside it is
      // walked for all its sub-lines at once (vertical ones walk alike
      // below).
      if (cellRow_ && rowWalks_ && movingActive_ > 0 && factor_ <= RasterRun::kMaxLayers && steadyRow(y) &&
          (sortActiveEdges(), factor_ == 4 ? walkCellRow<2>(y) : walkCellRow<0>(y))) {
        line_ = y + factor_ - 1;
        resolveRow();
        ++line_;
        rewindRowMemory();
        y += factor_;
        continue;
      }
      for (int sub = 0; sub < factor_;) {
        if (sub > 0) {
          ++line_;
          activateBucket(line_, line_);
        }
        sortActiveEdges();
        // While every active edge is vertical, sub-lines on which nothing
        // enters or leaves walk alike: the last of them is walked, standing
        // for all (its walk retires what leaves after it).
        const int alike = cellRow_ && movingActive_ == 0 ? alikeSubLines(line_, factor_ - sub) : 1;
        line_ += alike - 1;
        cellWeight_ = uint32_t(alike);
        paintLine(line_);
        cellWeight_ = 1;
        sub += alike;
      }
      resolveRow();
      ++line_;
      rewindRowMemory();
      y += factor_;
    }
  }
  emptyActive();
}

}  // namespace tq
