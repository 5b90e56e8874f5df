/*
 * Records drawing calls as a flat list of commands in twips, while gradients, bitmaps, triangle
 * sets and paths sit in side arrays reached through the command's style index. Lines, curves,
 * paths and triangles start from or keep to pen_, and hand their boxes to segmentBounds as they
 * are recorded. A change of line style folds the pending box first, so each stretch of drawing is
 * widened by its own stroke. Path commands, coordinates and triangle indices share the buffers in
 * paths_, which drawPath and drawTriangles roll back when room runs out. copyFrom rebuilds another
 * list by replaying its commands, so indices, pen and bounds are derived afresh.
 */
#include "render/drawing/drawing_list.h"

#include <algorithm>
#include <cmath>

#include "render/bitmapdata/bitmap_data_core.h"
#include "render/drawing/drawing_path_walk.h"

namespace tq {

namespace {

// Alpha is kept in hundredths of a 0..255 level, the fraction cut off: 50 percent gives 12750,
// which exportPaths divides by 100 to get 127, and 100 percent or more gives 25500, hence 255.
uint16_t alphaOf(double percent) {
  if (!(percent > 0)) return 0;  // NaN and negatives
  return uint16_t(std::min(percent, 100.0) * 255);
}

// A segment's exact box (twips): a quadratic's or a cubic's extremes, not
// their control points.
SRECT segmentBox(const PathSegment& s) {
  switch (s.kind) {
    case PathSegment::kLine:
      return SRECT{std::min(s.from.x, s.p[0].x), std::max(s.from.x, s.p[0].x), std::min(s.from.y, s.p[0].y),
                   std::max(s.from.y, s.p[0].y)};
    case PathSegment::kCurve: {
      CURVE k;
      k.set(s.from, s.p[0], s.p[1]);
      return k.exactBounds();
    }
    // Cubics leave the switch for the float path below, whose extremes are rounded back to whole
    // twips.
    case PathSegment::kCubic: break;
  }
  Cubic k{{{float(s.from.x), float(s.from.y)},
           {float(s.p[0].x), float(s.p[0].y)},
           {float(s.p[1].x), float(s.p[1].y)},
           {float(s.p[2].x), float(s.p[2].y)}}};
  FloatRect f;
  cubicBounds(k, f);
  return SRECT{floatTwips(f.xmin), floatTwips(f.xmax), floatTwips(f.ymin), floatTwips(f.ymax)};
}


}  // namespace

// The clamp comes before the cast because converting a double outside int32_t's range is
// undefined. The limits are symmetric, so the result can always be negated.
int32_t floatTwips(float v) {
  return int32_t(std::clamp(std::nearbyint(double(v)), -2147483647.0, 2147483647.0));
}

// Pixels to twips at 20 to the pixel, saturating at either end, with NaN as 0. Ties go to the even
// twip: 0.125 pixels is 2.5 twips and gives 2, while 0.375 is 7.5 and gives 8.
int32_t twipsOfOutside(double pixels) {
  if (std::isnan(pixels)) return 0;
  double t = std::nearbyint(pixels * 20.0);  // the default rounding: ties to even
  if (t >= 2147483647.0) return 2147483647;
  if (t <= -2147483647.0) return -2147483647;
  return int32_t(t);
}

void DrawingList::setLineOutset(int32_t width, int32_t miter) {
  fold();  // what was drawn so far keeps the outset it was drawn with
  // The stroke's half width, more where a miter can reach beyond it.
  int64_t half = (int64_t(width) + 1) >> 1;
  // miter is 8.8 fixed point, so this is (limit + 1) * width / 2. A 20 twip line with limit 3.0
  // (768) gets (768 + 256) * 20 / 512 = 40, against a plain half width of 10. The 64-bit
  // arithmetic keeps the product from overflowing.
  if (miter > 0) half = std::max<int64_t>(half, (int64_t(miter) + 256) * width / 512);
  lineOutset_ = half;
}

// Every recorded command has to raise revision_ too; lineTo, which builds its command in place,
// does both steps itself.
void DrawingList::append(const DrawingCommand& c) {
  commands_.push_back(c);
  ++revision_;
}

void DrawingList::beginFill(uint32_t rgb, bool colorWasDefault, double alphaPercent) {
  DrawingCommand c{DrawingOp::kSolidFill};
  c.flag = colorWasDefault;
  // The top byte must be clear, since exportPaths puts the alpha there with a plain OR.
  c.color = rgb & 0xffffff;
  c.alpha = alphaOf(alphaPercent);
  append(c);
}

// A synthetic move is recorded but leaves the pen alone. A real one adds nothing to the bounds, as
// only what is drawn from the new point counts; moving to where the pen already is keeps
// penCovered_ valid.
void DrawingList::moveTo(int32_t x, int32_t y, bool synthetic) {
  DrawingCommand c{DrawingOp::kMove};
  c.flag = synthetic;
  c.p[0] = {x, y};
  append(c);
  if (!synthetic && !(pen_ == SPOINT{x, y})) {
    pen_ = {x, y};
    penCovered_ = false;
  }
}

void DrawingList::lineTo(int32_t x, int32_t y) {
  // The most frequent append: its bounds are its end points'.
  DrawingCommand& c = commands_.emplace_back(DrawingOp::kLine);
  c.p[0] = {x, y};
  ++revision_;
  // penCovered_ says that pending_ already includes the pen's point, so only the new end needs
  // testing. An empty pending_ has no box to extend, so the whole segment is measured even when
  // the flag is set.
  if (penCovered_ && !pending_.isEmpty()) {
    // The segment's box is the pen's (measured already) and its end's.
    pending_.xmin = x < pending_.xmin ? x : pending_.xmin;
    pending_.xmax = x > pending_.xmax ? x : pending_.xmax;
    pending_.ymin = y < pending_.ymin ? y : pending_.ymin;
    pending_.ymax = y > pending_.ymax ? y : pending_.ymax;
  } else {
    segmentBounds(SRECT{std::min(pen_.x, x), std::max(pen_.x, x), std::min(pen_.y, y), std::max(pen_.y, y)});
  }
  pen_ = {x, y};
  penCovered_ = true;
}

void DrawingList::curveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay) {
  DrawingCommand c{DrawingOp::kCurve};
  c.p[0] = {cx, cy};
  c.p[1] = {ax, ay};
  // The box is taken while pen_ is still the curve's start; moving the pen first would measure a
  // different segment.
  segmentBounds(segmentBox(PathSegment{PathSegment::kCurve, pen_, {c.p[0], c.p[1]}}));
  append(c);
  pen_ = {ax, ay};
  // The next lineTo then measures both of its ends instead of relying on this curve's box to hold
  // the pen.
  penCovered_ = false;
}

void DrawingList::cubicCurveTo(int32_t c1x, int32_t c1y, int32_t c2x, int32_t c2y, int32_t ax, int32_t ay) {
  DrawingCommand c{DrawingOp::kCubic};
  c.p[0] = {c1x, c1y};
  c.p[1] = {c2x, c2y};
  c.p[2] = {ax, ay};
  segmentBounds(segmentBox(PathSegment{PathSegment::kCubic, pen_, {c.p[0], c.p[1], c.p[2]}}));
  append(c);
  pen_ = {ax, ay};
  penCovered_ = false;
}

void DrawingList::lineStyle(int32_t widthPixels, uint32_t rgb, bool noLine, uint16_t flags, int32_t miter,
                            double alphaPercent) {
  DrawingCommand c{DrawingOp::kLineStyle};
  c.flag = noLine;
  // Whole pixels are limited before the conversion to twips: a width of 3 is stored as 60, and a
  // negative one as 0.
  c.width = std::clamp(widthPixels, 0, kMaxLineWidthPixels) * 20;
  c.color = rgb & 0xffffff;
  c.alpha = alphaOf(alphaPercent);
  c.lineFlags = flags;
  // The limit stays within 1.0 (256) and the largest 8.8 value. For other joints it is 0, which
  // setLineOutset takes as no miter reach.
  c.miter = (flags & kDrawLineMiter) ? uint16_t(std::clamp(miter, 256, 0xffff)) : 0;
  append(c);
  setLineOutset(noLine ? 0 : c.width, c.miter);
}

void DrawingList::endFill() { append(DrawingCommand{DrawingOp::kEndFill}); }

// Returns false only when the buffers are out of room, with nothing recorded. A call without
// commands, or with fewer than two numbers, draws nothing and still succeeds.
bool DrawingList::drawPath(const int32_t* commands, size_t commandCount, const double* data, size_t dataCount,
                           bool nonZero, bool cubics) {
  if (!commandCount || dataCount < 2) return true;
  if (!paths_) paths_ = std::make_unique<DrawingPathBuffer>();
  DrawingPathBuffer& p = *paths_;
  // Both counts are taken before either append, so a failure in the second also takes back what
  // the first one added.
  const uint32_t marks[2] = {p.commands().count(), p.data().count()};
  DrawingPathEntry e;
  uint32_t* k = p.commands().append(commandCount, &e.commandStart);
  float* v = k ? p.data().append(dataCount, &e.dataStart) : nullptr;
  if (!v) {
    p.commands().clearTo(marks[0]);
    p.data().clearTo(marks[1]);
    return false;
  }
  for (size_t i = 0; i < commandCount; ++i) k[i] = uint32_t(commands[i]);
  for (size_t i = 0; i < dataCount; ++i) v[i] = float(twipsOf(data[i]));
  e.commandEnd = e.commandStart + uint32_t(commandCount);
  e.dataEnd = e.dataStart + uint32_t(dataCount);
  e.nonZero = nonZero;
  e.cubics = cubics;
  // One path with the one before when nothing came between and the rule
  // is the same; otherwise a new sub-path at the pen.
  e.continues = !commands_.empty() && commands_.back().op == DrawingOp::kPath &&
                pathEntries_[commands_.back().style].nonZero == nonZero;
  // This move also separates the entry from a preceding path with the other fill rule. It stays in
  // the list as a command of its own, so copies carry it along.
  if (!e.continues) moveTo(pen_.x, pen_.y, true);
  addPath(e);
  return true;
}

// The entry's ranges in paths_ must be filled in before this call, because the walk reads them to
// measure the segments. Both drawPath and copyPath end here.
void DrawingList::addPath(const DrawingPathEntry& e) {
  DrawingCommand c{DrawingOp::kPath};
  // The index is read before the push, so it is the new entry's.
  c.style = uint32_t(pathEntries_.size());
  pathEntries_.push_back(e);
  // Every segment counts for the bounds (a lone one too), from the pen.
  struct Bounds {
    DrawingList& list;
    void beginSubpath(SPOINT, bool) {}
    void segment(const PathSegment& s, bool) { list.segmentBounds(segmentBox(s)); }
    // A closing line needs no measuring: it joins two points of the sub-path whose segments were
    // counted already.
    void endSubpath(SPOINT, SPOINT, bool) {}
  } bounds{*this};
  DrawingPathWalk walk(pen_);
  walk.walk(*paths_, e, bounds);
  walk.finish(bounds);
  // The pen is read after finish, the same order exportPaths uses when it ends a path.
  pen_ = walk.pen();
  penCovered_ = false;
  append(c);
}

// The numbers are already twips, so they are copied raw and not sent through drawPath, which would
// scale them again. Only the offsets change: commands 5..9 of the source, appended at 12, become
// 12..16. The continues flag is kept as it was.
void DrawingList::copyPath(const DrawingList& source, const DrawingPathEntry& e) {
  if (!paths_) paths_ = std::make_unique<DrawingPathBuffer>();
  const DrawingPathBuffer& from = *source.paths_;
  DrawingPathEntry u = e;
  uint32_t* k = paths_->commands().append(e.commandEnd - e.commandStart, &u.commandStart);
  float* v = k ? paths_->data().append(e.dataEnd - e.dataStart, &u.dataStart) : nullptr;
  if (!v) return;  // out of room: the copy goes without the path
  std::copy(from.commands().data() + e.commandStart, from.commands().data() + e.commandEnd, k);
  std::copy(from.data().data() + e.dataStart, from.data().data() + e.dataEnd, v);
  u.commandEnd = u.commandStart + (e.commandEnd - e.commandStart);
  u.dataEnd = u.dataStart + (e.dataEnd - e.dataStart);
  addPath(u);
}

void DrawingList::beginStyledFill(DrawingOp kind) { append(DrawingCommand{kind}); }

DrawingList::DrawingList() = default;
DrawingList::~DrawingList() {
  if (memoryHost_ && accounted_) memoryHost_->externalFree(accounted_);
}

// The old host gets back all that was reported to it, then accounted_ restarts at 0 so that the
// new host is told the full size. A null host ends the reporting. The pointer is not owned and is
// used again by the destructor, so the host must outlive the list or be replaced first.
void DrawingList::setMemoryHost(BitmapDataHost* host) {
  if (memoryHost_ && accounted_) memoryHost_->externalFree(accounted_);
  accounted_ = 0;
  memoryHost_ = host;
  accountMemory();
}

// Capacities count, not sizes, because a cleared vector keeps its storage. For bitmapRefs_ only
// the pointers are included, not the objects behind them.
size_t DrawingList::bytesHeld() const {
  return commands_.capacity() * sizeof(DrawingCommand) + gradients_.capacity() * sizeof(DrawingGradient) +
         bitmaps_.capacity() * sizeof(DrawingBitmap) + triangles_.capacity() * sizeof(DrawingTriangles) +
         pathEntries_.capacity() * sizeof(DrawingPathEntry) + bitmapRefs_.capacity() * sizeof(bitmapRefs_[0]) +
         (paths_ ? sizeof(DrawingPathBuffer) + paths_->bytes() : 0);
}

// Only the difference since the last report is passed on: from 1000 to 1400 bytes allocates 400,
// and then down to 900 frees 500. The drawing methods here do not call this, so the host's figure
// stays as it was until the next call.
void DrawingList::accountMemory() {
  if (!memoryHost_) return;
  const int64_t held = int64_t(bytesHeld());
  if (held > accounted_) memoryHost_->externalAlloc(held - accounted_);
  else if (held < accounted_) memoryHost_->externalFree(accounted_ - held);
  accounted_ = held;
}

void DrawingList::beginBitmapFill(const DrawingBitmap& bitmap, bool forLines) {
  DrawingCommand c{DrawingOp::kBitmapFill};
  c.flag = forLines;
  c.style = uint32_t(bitmaps_.size());
  bitmaps_.push_back(bitmap);
  // bitmaps_ and bitmapRefs_ grow together, since one style index serves both; a null entry marks
  // a bitmap that is not counted.
  bitmapRefs_.push_back(nullptr);
  append(c);
}

void DrawingList::beginBitmapFill(BitmapDataCore* core, BitmapDataListener* listener, const MATRIX& matrix,
                                  bool repeat, bool smooth, bool forLines) {
  DrawingBitmap b;
  b.image = core;
  b.matrix = matrix;
  b.repeat = repeat;
  b.smooth = smooth;
  beginBitmapFill(b, forLines);
  // back() is the slot the call above has just added, so this has to come after it.
  if (core) bitmapRefs_.back() = std::make_unique<BitmapFillRef>(core, listener, nullptr);
}

// Null for an index out of range as well as for a bitmap recorded without a counted core.
BitmapDataCore* DrawingList::bitmapCore(uint32_t style) const {
  return style < bitmapRefs_.size() && bitmapRefs_[style] ? bitmapRefs_[style]->bitmap() : nullptr;
}

// For a core that shares its source, the result is scratch: a copy of the entry with the source's
// image in place of its own. The caller must therefore keep scratch alive as long as it uses the
// pointer.
const DrawingBitmap* DrawingList::paintedBitmap(uint32_t style, DrawingBitmap& scratch) const {
  const DrawingBitmap* b = bitmap(style);
  BitmapDataCore* core = b ? bitmapCore(style) : nullptr;
  if (!core || !core->sharesSource()) return b;
  scratch = *b;
  scratch.image = core->sourceImage();
  return &scratch;
}

bool DrawingList::beginGradientFill(const DrawingGradient& gradient, bool forLines) {
  // Checked before anything is stored, so a refused gradient leaves the list unchanged; 16 entries
  // still pass.
  if (gradient.record.count > 16) return false;
  DrawingCommand c{DrawingOp::kGradientFill};
  c.flag = forLines;
  c.style = uint32_t(gradients_.size());
  gradients_.push_back(gradient);
  append(c);
  return true;
}

// The counts are of numbers, not of points: three vertices make a vertexCount of 6. With them,
// exportPaths reads 6 texture values as pairs and 9 as triples, and any other count as untextured.
bool DrawingList::drawTriangles(const double* vertices, size_t vertexCount, const double* indices,
                                size_t indexCount, bool hasIndices, const double* uvt, size_t uvtCount,
                                int culling) {
  if (!paths_) paths_ = std::make_unique<DrawingPathBuffer>();
  DrawingPathBuffer& p = *paths_;
  const uint32_t marks[3] = {p.data().count(), p.commands().count(), p.textureData().count()};
  DrawingTriangles t;
  float* v = p.data().append(vertexCount, &t.vertexStart);
  // A null pointer means failure throughout this chain, so appending zero elements has to yield a
  // non-null one for a set without indices to be recorded.
  uint32_t* k = v ? p.commands().append(hasIndices ? indexCount : 0, &t.indexStart) : nullptr;
  float* w = k ? p.textureData().append(uvtCount, &t.textureStart) : nullptr;
  if (!w) {
    // Out of room: the arrays go back to what they held.
    p.data().clearTo(marks[0]);
    p.commands().clearTo(marks[1]);
    p.textureData().clearTo(marks[2]);
    return false;
  }
  for (size_t i = 0; i < vertexCount; ++i) v[i] = float(twipsOf(vertices[i]));
  for (size_t i = 0; hasIndices && i < indexCount; ++i) {
    const double x = indices[i];
    // Fractions are cut off, so 2.7 becomes 2. NaN, negatives and values too large become
    // 0xffffffff, tested before the cast because converting them would be undefined.
    k[i] = x >= 0 && x < 4294967295.0 ? uint32_t(x) : 0xffffffffu;
  }
  for (size_t i = 0; i < uvtCount; ++i) w[i] = float(uvt[i]);
  t.vertexEnd = t.vertexStart + uint32_t(vertexCount);
  t.indexEnd = t.indexStart + uint32_t(hasIndices ? indexCount : 0);
  t.textureEnd = t.textureStart + uint32_t(uvtCount);
  t.indexed = hasIndices && indexCount > 0;  // an empty index vector counts as none
  t.culling = culling > 0 ? 1 : culling < 0 ? -1 : 0;
  addTriangleSet(t, true);
  return true;
}

void DrawingList::addTriangleSet(const DrawingTriangles& t, bool synthetic) {
  // Copies pass false: the source's own synthetic move is replayed as a separate command, and
  // another here would double it.
  if (synthetic) moveTo(pen_.x, pen_.y, true);
  DrawingCommand c{DrawingOp::kTriangles};
  c.style = uint32_t(triangles_.size());
  triangles_.push_back(t);
  // Every vertex counts for the bounds, the line's outset around them.
  const float* v = paths_->data().data();
  SRECT box;
  // Vertices are x, y pairs; an odd number left at the end is ignored.
  for (uint32_t i = t.vertexStart; i + 1 < t.vertexEnd; i += 2) {
    const int32_t x = floatTwips(v[i]), y = floatTwips(v[i + 1]);
    if (box.isEmpty()) box = SRECT{x, x, y, y};
    else extend(box, SRECT{x, x, y, y});
  }
  if (t.vertexEnd > t.vertexStart) segmentBounds(box);
  append(c);
}

void DrawingList::copyTriangles(const DrawingList& source, const DrawingTriangles& t) {
  // The numbers as they are (the source's synthetic move is copied before).
  if (!paths_) paths_ = std::make_unique<DrawingPathBuffer>();
  const DrawingPathBuffer& from = *source.paths_;
  DrawingTriangles u = t;
  // Appends one range of the source's numbers and reports through at where it landed, which
  // becomes the copy's new start. The ends are then set from the unchanged lengths.
  auto range = [](auto& to, const auto& in, uint32_t start, uint32_t end, uint32_t& at) {
    auto* out = to.append(end - start, &at);
    if (out) std::copy(in.data() + start, in.data() + end, out);
    return out != nullptr;
  };
  if (!range(paths_->data(), from.data(), t.vertexStart, t.vertexEnd, u.vertexStart) ||
      !range(paths_->commands(), from.commands(), t.indexStart, t.indexEnd, u.indexStart) ||
      !range(paths_->textureData(), from.textureData(), t.textureStart, t.textureEnd, u.textureStart))
    return;  // out of room: the copy goes without the set
  u.vertexEnd = u.vertexStart + (t.vertexEnd - t.vertexStart);
  u.indexEnd = u.indexStart + (t.indexEnd - t.indexStart);
  u.textureEnd = u.textureStart + (t.textureEnd - t.textureStart);
  addTriangleSet(u, false);
}

// Storage, memory host and accounted_ are kept, so what was reported stays matched with what will
// be freed. revision_ goes up rather than back to 0, so a reader comparing revisions sees the
// change.
void DrawingList::clear() {
  commands_.clear();
  gradients_.clear();
  bitmaps_.clear();
  bitmapRefs_.clear();
  triangles_.clear();
  pathEntries_.clear();
  if (paths_) paths_->clear();
  bounds_.clear();
  edgeBounds_.clear();
  pending_.clear();
  penCovered_ = false;
  pen_ = {0, 0};
  lineOutset_ = 0;
  ++revision_;
}

void DrawingList::copyFrom(const DrawingList& source, BitmapDataListener* listener) {
  // Without this, clear() would empty the source before it was read.
  if (&source == this) return;
  clear();
  commands_.reserve(source.commands_.size());
  for (const DrawingCommand& c : source.commands_) {
    switch (c.op) {
      case DrawingOp::kMove: moveTo(c.p[0].x, c.p[0].y, c.flag); break;
      case DrawingOp::kLine: lineTo(c.p[0].x, c.p[0].y); break;
      case DrawingOp::kCurve: curveTo(c.p[0].x, c.p[0].y, c.p[1].x, c.p[1].y); break;
      case DrawingOp::kCubic: cubicCurveTo(c.p[0].x, c.p[0].y, c.p[1].x, c.p[1].y, c.p[2].x, c.p[2].y); break;
      case DrawingOp::kLineStyle:
        // Appended as stored, since lineStyle expects pixels and percent: a 20 twip width would
        // come out as 400. The outset must then be set by hand, before the segments that follow
        // are measured.
        append(c);
        setLineOutset(c.flag ? 0 : c.width, c.miter);
        break;
      case DrawingOp::kGradientFill: beginGradientFill(source.gradients_[c.style], c.flag); break;
      case DrawingOp::kTriangles: copyTriangles(source, source.triangles_[c.style]); break;
      case DrawingOp::kPath: copyPath(source, source.pathEntries_[c.style]); break;
      case DrawingOp::kBitmapFill:
        if (const DrawingBitmap* b = source.bitmap(c.style)) {
          // A counted core is counted again for the copy.
          if (source.bitmapRefs_[c.style]) beginBitmapFill(source.bitmapRefs_[c.style]->bitmap(), listener, b->matrix,
                                                           b->repeat, b->smooth, c.flag);
          else beginBitmapFill(*b, c.flag);
        } else {
          append(c);
        }
        break;
      // Solid fills and fill ends have no side array entry and do not move the pen, so the command
      // itself is enough.
      default: append(c); break;
    }
  }
}

}  // namespace tq
