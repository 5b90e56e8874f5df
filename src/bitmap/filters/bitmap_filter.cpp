/*
 * Runs a pixel filter over a destination by cutting it into horizontal bands, and keeps the lists
 * and links that filters live in. runBands locks both buffers, posts bands to pool threads through
 * filterBandJob, runs the last band on the calling thread and unlocks after the waits, so the
 * kernels in applyBand work on locked pixels. FilterList owns its filters through raw links and
 * frees them in clear. GpuResourceNode holds owner and sibling pointers without owning what they
 * point at.
 */
#include "bitmap/filters/bitmap_filter.h"

#include <mutex>

#include "bitmap/filters/filter_rects.h"
#include "platform/threads/background_pool.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"

namespace tq {

GpuResourceNode::GpuResourceNode(GpuResourceNode* owner) {
  if (owner) linkUnder(owner);
}

GpuResourceNode::~GpuResourceNode() {
  unlink();
  // Children outlive nothing of ours: they simply lose their owner.
  while (newestChild_) newestChild_->unlink();
}

void GpuResourceNode::linkUnder(GpuResourceNode* owner) {
  unlink();
  if (!owner) return;
  owner_ = owner;
  previous_ = owner->newestChild_;
  if (previous_) previous_->next_ = this;
  owner->newestChild_ = this;
}

// The owner's newest child falls back to the older sibling: with children A, B, C in link order,
// unlinking C makes B the newest. The destructor's loop relies on this step to reach a null
// newestChild_ and end.
void GpuResourceNode::unlink() {
  if (!owner_) return;
  if (previous_) previous_->next_ = next_;
  if (next_) next_->previous_ = previous_;
  if (owner_->newestChild_ == this) owner_->newestChild_ = previous_;
  owner_ = previous_ = next_ = nullptr;
}

CoreBitmapFilter::~CoreBitmapFilter() { releaseGpuFilter(); }

void CoreBitmapFilter::releaseGpuFilter() {
  if (gpuFilter_ && owner()) unlink();
  gpuFilter_ = nullptr;
}

namespace {

void filterBandJob(void* record) {
  auto* band = static_cast<FilterBand*>(record);
  band->result = band->filter->applyBand(*band);
}

// The job function must be in place before the first post; call_once makes concurrent runBands
// calls wait until it is.
void installFilterBandJob() {
  static std::once_flag once;
  std::call_once(once, [] { setBackgroundJobFunction(kJobBitmapFilterPiece, filterBandJob); });
}

// Locks rect of a buffer (the whole buffer when rect lies outside it).
bool lockFilterBuffer(PixelBuffer* b, const SRECT& rect) {
  SRECT r;
  rectIntersect(r, rect, SRECT{0, b->width(), 0, b->height()});
  return b->lock(rectHasNoArea(r) ? nullptr : &r, 0);
}

}  // namespace

bool CoreBitmapFilter::runBands(FilterHost& host, const FilterBand& whole, bool anyArea) const {
  if (!whole.source || !whole.destination || rectHasNoArea(whole.destRect)) return true;
  if (!lockFilterBuffer(whole.source, whole.sourceRect)) return false;
  if (!lockFilterBuffer(whole.destination, whole.destRect)) {
    whole.source->unlock(0);
    return false;
  }
  int32_t h = whole.destRect.ymax - whole.destRect.ymin;
  BackgroundThread* threads[kMaxBandThreads];
  int n = 0;
  BackgroundThreadPool* pool = host.jobPool();
  // The test is strict: 80 x 50 pixels, exactly 4000, stay on the calling thread unless anyArea is
  // set.
  if (pool && (anyArea || rectArea(whole.destRect) > kFilterBandThreshold)) {
    installFilterBandJob();
    n = pool->acquireIdleThreads(kMaxBandThreads, threads, true);
    // A band of no rows would do nothing; give the rows to fewer threads.
    while (n > 0 && h / (n + 1) == 0) {
      threads[--n]->post(kJobNone, nullptr);
      threads[n]->waitDone();
    }
  }
  FilterBand bands[kMaxBandThreads + 1];
  // The calling thread's band takes the remainder: 103 rows with three pool threads give 25, 25,
  // 25 and 28.
  int32_t rows = h / (n + 1);
  for (int i = 0; i <= n; ++i) {
    int32_t y0 = i * rows, y1 = i == n ? h : (i + 1) * rows;
    FilterBand& b = bands[i];
    b = whole;
    b.filter = this;
    b.host = &host;
    b.destRect.ymin = whole.destRect.ymin + y0;
    b.destRect.ymax = whole.destRect.ymin + y1;
    b.sourceRect.ymin = whole.sourceRect.ymin + y0;
    b.sourceRect.ymax = whole.sourceRect.ymin + y1;
    if (!whole.extra.isEmpty()) {
      b.extra.ymin = whole.extra.ymin + y0;
      b.extra.ymax = whole.extra.ymin + y1;
    }
    b.result = true;
    if (i < n) threads[i]->post(kJobBitmapFilterPiece, &b);
  }
  bands[n].result = applyBand(bands[n]);
  bool ok = bands[n].result;
  // Waits for all posted bands even after a failure, because the jobs point into bands on this
  // stack frame and use the locked buffers. A band's result may be read once its wait returns.
  for (int i = 0; i < n; ++i) {
    threads[i]->waitDone();
    ok = ok && bands[i].result;
  }
  whole.destination->unlock(0);
  whole.source->unlock(0);
  return ok;
}

// Takes ownership. The filter must not be null, since its links are written at once.
void FilterList::append(std::unique_ptr<CoreBitmapFilter> filter) {
  CoreBitmapFilter* f = filter.release();
  f->previousFilter = tail_;
  f->nextFilter = nullptr;
  if (tail_) tail_->nextFilter = f;
  else head_ = f;
  tail_ = f;
  ++count_;
}

void FilterList::clear() {
  while (head_) {
    CoreBitmapFilter* next = head_->nextFilter;
    delete head_;
    head_ = next;
  }
  tail_ = nullptr;
  count_ = 0;
}

void FilterList::copyFrom(const FilterList& other) {
  // Without this test clear would delete the filters about to be cloned.
  if (&other == this) return;
  clear();
  for (const CoreBitmapFilter* f = other.head_; f; f = f->nextFilter) append(f->clone());
}

bool FilterList::equals(const FilterList& a, const FilterList& b) {
  if (&a == &b) return true;
  if (a.count_ != b.count_) return false;
  for (const CoreBitmapFilter *x = a.head_, *y = b.head_; x && y; x = x->nextFilter, y = y->nextFilter)
    if (x->filterType() != y->filterType() || !x->equals(*y)) return false;
  return true;
}

uint32_t* filterPixelAt(PixelBuffer* buffer, int32_t x, int32_t y) {
  if (!buffer || bytesPerPixel(buffer->format()) != 4 || x < 0 || y < 0 || x >= buffer->width() ||
      y >= buffer->height())
    return nullptr;
  return reinterpret_cast<uint32_t*>(pixelAddress(buffer, {x, y}, nullptr));
}

bool filterCopyPixels(PixelBuffer* source, const SRECT& srcRect, PixelBuffer* destination, SPOINT dstPoint,
                      bool blend) {
  if (!source || !destination || rectHasNoArea(srcRect)) return false;
  PixelCopier copier(source);
  return copier.copyPixels(destination, srcRect, dstPoint, nullptr, nullptr, !blend, nullptr);
}

}  // namespace tq
