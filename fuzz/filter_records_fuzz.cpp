// Any bytes as a filter list of a movie file; every filter read is applied
// to a 64 x 64 star at a scale byte 0 picks, on one thread or in bands
// (byte 1). Work is bounded so that an input's time stays far below the
// time-out on a busy machine: outputs above 2^18 pixels, convolutions above
// 2^22 taps (zero taps count: each is still looked at) and blurs above 2^21
// pixel passes are skipped, the host refuses shadow working buffers above
// 2^18 pixels (2^16 per band when banded), and at most four filters of a list
// are applied. Banded runs are several times slower than one thread here
// (the coverage counters every thread updates, and the shadow family's bands
// each blurring a region that reaches past their rows), so bands go to three
// threads.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/color_filters.h"
#include "bitmap/filters/filter_records.h"
#include "bitmap/filters/filter_test_support.h"
#include "fuzz_check.h"
#include "movie/file/tag_stream.h"
#include "render/raster/rect_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  if (size < 2) return 0;
  static const double kScales[8] = {1.0, 0.5, 2.0, 3.7, 0.01, 1.25, 0.0, 8.0};
  const FilterScale scale{kScales[data[0] & 7], kScales[(data[0] >> 3) & 7]};
  static FilterTestHost single(1), banded(3);
  FilterTestHost& host = data[1] & 1 ? banded : single;
  static std::unique_ptr<MemoryPixelBuffer> src;
  if (!src) {
    src = single.buffer(64, 64);
    paintStar(*src, 0xD0FF8040u);
  }
  TagStream s;
  s.init(data + 2, 0, int32_t(size - 2));
  FilterList list;
  readFilterList(s, list);
  const SRECT bounds{0, 64, 0, 64};
  int applied = 0;
  for (CoreBitmapFilter* f = list.head(); f && applied < 4; f = f->nextFilter) {
    SRECT out, r100;
    if (!f->computeOutputRect(bounds, bounds, out, 1, scale) || out.isEmpty()) continue;
    if (!f->computeOutputRect(bounds, {0, 100, 0, 100}, r100, 1, scale) || r100.isEmpty()) continue;
    const int64_t w = int64_t(out.xmax) - out.xmin, h = int64_t(out.ymax) - out.ymin;
    if (w <= 0 || h <= 0 || w * h > (1 << 18)) continue;
    if (f->filterType() == FilterType::kConvolution) {
      auto* c = static_cast<CoreConvolutionFilter*>(f);
      if (int64_t(c->columns()) * c->rows() * w * h > (int64_t(1) << 22)) continue;
    }
    // A blur costs a pass per quality step over every pixel of its output.
    if (f->filterType() == FilterType::kBlur &&
        int64_t(std::max(static_cast<CoreBlurFilter*>(f)->quality, 1)) * w * h > (int64_t(1) << 21))
      continue;
    // Shadow family working buffers grow with the blur: keep them bounded
    // (each band has its own, padded past its rows by the blur's reach).
    host.maxArea = int64_t(1) << (&host == &banded ? 16 : 18);
    auto dst = single.buffer(int32_t(w), int32_t(h));
    const SRECT dest{r100.xmin, int32_t(r100.xmin + w), r100.ymin, int32_t(r100.ymin + h)};
    ++applied;
    f->apply(host, src.get(), bounds, dst.get(), dest, bounds, scale);
    // Every written pixel stays premultiplied where the filter promises it.
    if (f->filterType() == FilterType::kBlur) {
      for (int32_t y = 0; y < dst->height(); ++y)
        for (int32_t x = 0; x < dst->width(); ++x) {
          uint32_t p = dst->pixel32(x, y), a = p >> 24;
          fuzz::check(((p >> 16) & 255) <= a && ((p >> 8) & 255) <= a && (p & 255) <= a);
        }
    }
    auto copy = f->clone();
    fuzz::check(copy->equals(*f) || f->filterType() == FilterType::kColorMatrix ||
                f->filterType() == FilterType::kConvolution);
  }
  return 0;
}
