/*
 * Stores a morph path as command bytes beside a flat list of coordinates, then replays both
 * through the mesh builder to get the shape at one ratio. The two lists carry no links to each
 * other, so each step must write exactly as many numbers as the replay reads for it: four for a
 * move or line, eight for a curve. The sink needs begin before its path calls; without a recorder,
 * as after take, they do nothing. Styles are kept apart from the path and joined to a mesh after
 * it is built.
 */
#include "render/gles/morph_shape.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tq::gles {

namespace {

enum Command : uint8_t {
  kMove = 0,
  kLine = 1,
  kCurve = 2,
  kFill0 = 3,
  kFill1 = 4,
  kLineStyle = 5,
  // The same with a four-byte index: the short form plus 3.
  kWideOffset = 3,
};

// The difference is taken in 64 bits because two 32-bit ends can lie further apart than 32 bits
// hold. From 1000 to 2500 at 0.5 the step is 750, giving 1750; from 0 to -3 it is -1.5, cut toward
// zero to -1.
int32_t between(int32_t start, int32_t end, float ratio) {
  // The float product truncated, as drawn; the sum is held to 32 bits
  // (a ratio past 1 cannot wrap it).
  double step = std::trunc(double(ratio * float(int64_t(end) - start)));
  if (std::isnan(step)) step = 0;  // an infinite ratio times no change
  const double v = double(start) + step;
  // An infinite step ends at one of the limits here; the clamp has to come before the cast, which
  // is undefined for a double out of range.
  return int32_t(std::clamp(v, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

}  // namespace

void MorphShapeRecorder::sizeStyles(int32_t fills, int32_t lines) {
  if (fills > 0) fillStyles_.assign(size_t(fills) + 1, nullptr);
  if (lines > 0) lineStyles_.assign(size_t(lines) + 1, nullptr);
}

void MorphShapeRecorder::setFillStyle(int32_t index, std::shared_ptr<FillStyle> style) {
  if (index < 0) return;
  if (size_t(index) >= fillStyles_.size()) fillStyles_.resize(size_t(index) + 1);
  fillStyles_[size_t(index)] = std::move(style);
}

void MorphShapeRecorder::setLineStyle(int32_t index, std::shared_ptr<StrokeStyle> style) {
  if (index < 0) return;
  if (size_t(index) >= lineStyles_.size()) lineStyles_.resize(size_t(index) + 1);
  lineStyles_[size_t(index)] = std::move(style);
}

void MorphShapeRecorder::record(uint8_t command, std::initializer_list<MeshPoint> points) {
  for (const MeshPoint& p : points) {
    points_.push_back(p.x);
    points_.push_back(p.y);
  }
  commands_.push_back(command);
}

// Index 300 with kFill1 is written as 7, 44, 1, 0, 0: the command plus 3, then the index with its
// low byte first. A negative index also takes this form and keeps its bits.
void MorphShapeRecorder::recordStyle(uint8_t shortCommand, int32_t index) {
  if (index >= 0 && index < 256) {
    commands_.insert(commands_.end(), {shortCommand, uint8_t(index)});
    return;
  }
  const auto u = uint32_t(index);
  commands_.insert(commands_.end(), {uint8_t(shortCommand + kWideOffset), uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16),
                                     uint8_t(u >> 24)});
}

// The returned mesh belongs to the recorder and is freed when another ratio is asked for, so
// callers must not hold it across such a call. NaN becomes 0 because it equals nothing, itself
// included, and would be rebuilt every time.
const ShapeMesh* MorphShapeRecorder::meshAtRatio(float ratio) {
  if (std::isnan(ratio)) ratio = 0;
  if (mesh_ && ratio == ratio_) return mesh_.get();
  mesh_.reset();
  ratio_ = ratio;
  builder_.begin(fillStyleCount(), lineStyleCount());
  size_t p = 0;
  const auto next = [&]() {
    // Start then end of one coordinate pair each.
    const int32_t sx = points_[p], sy = points_[p + 1], ex = points_[p + 2], ey = points_[p + 3];
    p += 4;
    return MeshPoint{between(sx, ex, ratio), between(sy, ey, ratio)};
  };
  for (size_t c = 0; c < commands_.size();) {
    const uint8_t command = commands_[c++];
    if (command <= kCurve) {
      // Points come start x, y then end x, y (a curve: start control and
      // anchor, then end control and anchor).
      if (command == kCurve) {
        const int32_t* q = points_.data() + p;
        const MeshPoint control{between(q[0], q[4], ratio), between(q[1], q[5], ratio)};
        const MeshPoint anchor{between(q[2], q[6], ratio), between(q[3], q[7], ratio)};
        p += 8;
        builder_.curveTo(control.x, control.y, anchor.x, anchor.y);
      } else {
        const MeshPoint at = next();
        if (command == kMove)
          builder_.moveTo(at.x, at.y);
        else
          builder_.lineTo(at.x, at.y);
      }
      continue;
    }
    const bool wide = command > kLineStyle;
    int32_t index = 0;
    if (wide) {
      // A style choice cut short ends the replay, and the mesh is made from the steps before it.
      if (c + 4 > commands_.size()) break;
      index = int32_t(uint32_t(commands_[c]) | uint32_t(commands_[c + 1]) << 8 | uint32_t(commands_[c + 2]) << 16 |
                      uint32_t(commands_[c + 3]) << 24);
      c += 4;
    } else {
      if (c + 1 > commands_.size()) break;
      index = commands_[c++];
    }
    switch (wide ? command - kWideOffset : command) {
      case kFill0: builder_.setFill0(index, true); break;
      case kFill1: builder_.setFill1(index, true); break;
      default: builder_.setLineStyle(index); break;
    }
  }
  mesh_ = builder_.end();
  if (!mesh_) return nullptr;
  // A mesh a ratio: uploading it for a frame or two would cost more than
  // drawing it from client memory.
  mesh_->useClientArrays();
  ++built_;
  // The style objects are shared, so this changes them for every holder: they show the ratio built
  // last.
  for (size_t i = 1; i < fillStyles_.size(); ++i)
    if (fillStyles_[i]) {
      fillStyles_[i]->setMorphRatio(ratio);
      mesh_->setFillStyle(int32_t(i), fillStyles_[i]);
    }
  for (size_t i = 1; i < lineStyles_.size(); ++i)
    if (lineStyles_[i]) {
      lineStyles_[i]->setMorphRatio(ratio);
      mesh_->setLineStyle(int32_t(i), lineStyles_[i]);
    }
  return mesh_.get();
}

uint64_t MorphShapeRecorder::memorySize() const {
  return points_.capacity() * sizeof(int32_t) + commands_.capacity() +
         (fillStyles_.capacity() + lineStyles_.capacity()) * sizeof(void*) + (mesh_ ? mesh_->memorySize() : 0);
}

void MorphEdgeSink::begin(int32_t fillCount, int32_t lineCount) {
  // A recorder left from an earlier begin and not yet taken is dropped here.
  recorder_ = std::make_unique<MorphShapeRecorder>(builder_);
  recorder_->sizeStyles(fillCount, lineCount);
}

void MorphEdgeSink::fillStyle0(int32_t index) {
  if (recorder_) recorder_->recordStyle(kFill0, index);
}
void MorphEdgeSink::fillStyle1(int32_t index) {
  if (recorder_) recorder_->recordStyle(kFill1, index);
}
void MorphEdgeSink::lineStyle(int32_t index) {
  if (recorder_) recorder_->recordStyle(kLineStyle, index);
}
void MorphEdgeSink::moveTo(MeshPoint start, MeshPoint end) {
  if (recorder_) recorder_->record(kMove, {start, end});
}
void MorphEdgeSink::lineTo(MeshPoint start, MeshPoint end) {
  if (recorder_) recorder_->record(kLine, {start, end});
}
void MorphEdgeSink::curveTo(MeshPoint startControl, MeshPoint startAnchor, MeshPoint endControl, MeshPoint endAnchor) {
  if (recorder_) recorder_->record(kCurve, {startControl, startAnchor, endControl, endAnchor});
}

}  // namespace tq::gles
