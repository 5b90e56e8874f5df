/*
 * Runs a pixel-shader program over a bitmap in two stages. apply pads the source into a copy and
 * hands one band to runBands; applyBand clips it, describes both buffers as interpreter slots and
 * runs the program in groups of up to four columns. The extension amounts tie the methods
 * together: computeOutputRect grows the bounds by them and applyBand moves the output by left_ and
 * top_, so they must be set before either runs.
 */
#include "bitmap/filters/shader_filter.h"

#include <algorithm>

#include "bitmap/filters/filter_rects.h"
#include "bitmap/shader/shader_interpreter.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"

namespace tq {

CoreShaderFilter::~CoreShaderFilter() {
  if (program_) program_->release();
}

void CoreShaderFilter::setShader(const void* shaderObject, ShaderProgram* program) {
  // Retain comes before release: if the same program is set again and this filter holds its last
  // reference, releasing first would destroy it.
  if (program) program->retain();
  if (program_) program_->release();
  program_ = program;
  shader_ = shaderObject;
}

void CoreShaderFilter::setExtension(int32_t left, int32_t right, int32_t top, int32_t bottom) {
  left_ = std::max(left, 0);
  right_ = std::max(right, 0);
  top_ = std::max(top, 0);
  bottom_ = std::max(bottom, 0);
}

bool CoreShaderFilter::computeOutputRect(const SRECT& sourceBounds, const SRECT&, SRECT& out, int32_t direction,
                                         FilterScale) const {
  out = sourceBounds;
  if (out.isEmpty()) return true;
  // Worked out in 64 bits because bounds plus extension can pass the 32-bit range. With bounds 0
  // to 10, left 5 and direction 1 the left edge is -5; direction -1 gives 5 and shrinks the
  // rectangle. An edge that does not fit fails the call and leaves out at the source bounds.
  int64_t e[4] = {int64_t(out.xmin) - int64_t(direction) * left_, int64_t(out.xmax) + int64_t(direction) * right_,
                  int64_t(out.ymin) - int64_t(direction) * top_, int64_t(out.ymax) + int64_t(direction) * bottom_};
  for (int64_t v : e)
    if (v < INT32_MIN || v > INT32_MAX || v == SRECT::kEmpty) return false;
  out = {int32_t(e[0]), int32_t(e[1]), int32_t(e[2]), int32_t(e[3])};
  return true;
}

bool CoreShaderFilter::apply(FilterHost& host, PixelBuffer* source, const SRECT& sourceRect,
                             PixelBuffer* destination, const SRECT& destRect, const SRECT& sourceBounds,
                             FilterScale scale) {
  if (!source || !destination) return false;
  int64_t w = int64_t(source->width()) + 2, h = int64_t(source->height()) + 2;
  if (w > INT32_MAX || h > INT32_MAX) return false;
  std::unique_ptr<PixelBuffer> copy = host.createSurface(int32_t(w), int32_t(h), source->format());
  if (!copy || !copy->lock(nullptr, 0)) return false;
  // The one-pixel border reads as transparent.
  const SRECT border[4] = {{0, int32_t(w), 0, 1}, {0, 1, 0, int32_t(h)}, {0, int32_t(w), int32_t(h) - 1, int32_t(h)},
                           {int32_t(w) - 1, int32_t(w), 0, int32_t(h)}};
  for (const SRECT& r : border) copy->clearLockedArea(&r);
  // Source pixel (0, 0) lands at (1, 1), inside the border; the source slot's offsets in applyBand
  // account for that shift.
  filterCopyPixels(source, SRECT{0, source->width(), 0, source->height()}, copy.get(), {1, 1});
  FilterBand whole;
  whole.source = copy.get();
  whole.sourceRect = sourceRect;
  whole.destination = destination;
  whole.destRect = destRect;
  whole.sourceBounds = sourceBounds;
  whole.scale = scale;
  runBands(host, whole, false);  // the bands' results are not inspected
  copy->unlock(0);
  return true;
}

namespace {

// A locked 32-bit buffer as an image slot (rows addressed from the top).
bool describeSlot(PixelBuffer* b, ShaderImageDescriptor& d) {
  if (b->width() > INT16_MAX || b->height() > INT16_MAX) return false;
  int32_t stride = 0;
  uint8_t* row0 = pixelAddress(b, {0, 0}, &stride);
  // The stride is stored shifted left by 8, so it must fit in 24 signed bits.
  if (!row0 || stride > (INT32_MAX >> 8) || stride < (INT32_MIN >> 8)) return false;
  d = {int16_t(b->width()), int16_t(b->height()), int32_t(uint32_t(stride) << 8) | 0x40, row0};
  return true;
}

}  // namespace

bool CoreShaderFilter::applyBand(const FilterBand& band) const {
  PixelBuffer* S = band.source;
  PixelBuffer* D = band.destination;
  if (!S || !D) return false;
  SRECT moved = band.destRect;
  if (rectHasNoArea(moved) || !rectOffset(moved, left_, top_)) return true;
  SRECT clipped;
  rectIntersect(clipped, moved, SRECT{0, D->width(), 0, D->height()});
  if (rectHasNoArea(clipped)) return true;
  auto isFilterFormat = [](PixelBuffer* b) {
    return b->format() == PixelBuffer::k32BitOpaque || b->format() == PixelBuffer::k32BitAlpha;
  };
  if (!isFilterFormat(S) || !isFilterFormat(D)) return false;
  // apply still returns true in this case and the destination stays as it was.
  if (!program_ || program_->instructions().size() <= 1) return false;
  if (!D->isValid() || !S->isValid()) return true;
  ShaderInterpreter in(program_);
  if (!describeSlot(D, in.descriptor(0)) || !describeSlot(S, in.descriptor(1))) return true;
  // The program sees each output pixel at the source position it stands
  // for (the band's source rectangle laid over the moved destination, back
  // by the reach), so where in the destination the output lands does not
  // change what it computes.
  const int32_t x0 = int32_t(int64_t(band.sourceRect.xmin) + (int64_t(clipped.xmin) - moved.xmin) - left_);
  const int32_t y0 = int32_t(int64_t(band.sourceRect.ymin) + (int64_t(clipped.ymin) - moved.ymin) - top_);
  auto setUp = [&](int32_t column) {
    ShaderImageState& out = in.state(0);
    out.flags &= ~uint32_t(ShaderImageState::kAligned);
    out.a = 1, out.b = 0, out.c = 0, out.d = 1;
    out.offsetX = out.offsetY = -0.5f;
    out.setLanes(float(x0 + column) + 0.5f, float(y0) + 0.5f);
    out.originX = clipped.xmin + column;
    out.originY = clipped.ymin;
  };
  ShaderImageState& src = in.state(1);
  src.flags &= ~uint32_t(ShaderImageState::kAligned);
  src.a = 1, src.b = 0, src.c = 0, src.d = 1;
  // One more than the output's -0.5, for the border: the centre of source column 0 is 0.5, and
  // adding 0.5 gives 1, its column in the copy.
  src.offsetX = src.offsetY = 0.5f;
  src.setLanes(-0.5f, -0.5f);
  const int32_t w = clipped.xmax - clipped.xmin, h = clipped.ymax - clipped.ymin;
  setUp(0);
  // Whole groups of four columns go first, then the 1 to 3 left over. A width of 7 runs 4 columns,
  // then setUp(4) restarts at column 4 for the last 3.
  if (w >= 4) in.run(w & ~3, h, 4);
  if (w & 3) {
    setUp(w & ~3);
    in.run(w & 3, h, w & 3);
  }
  return true;
}

// setShader takes a new reference, so the original and the copy can be destroyed in either order.
std::unique_ptr<CoreBitmapFilter> CoreShaderFilter::clone() const {
  auto f = std::make_unique<CoreShaderFilter>();
  // The copy runs the same program (a display object's filters are copies
  // of the prepared filter).
  f->setShader(shader_, program_);
  f->setExtension(left_, right_, top_, bottom_);
  return f;
}

// Identity of the shader object decides; program and extension amounts are not compared. The type
// test must come first, as the cast is unchecked.
bool CoreShaderFilter::equals(const CoreBitmapFilter& other) const {
  return other.filterType() == filterType() && static_cast<const CoreShaderFilter&>(other).shader_ == shader_;
}

}  // namespace tq
