// The software scan converter. Edges of vector shapes wait in start-line
// buckets, become active when the walk reaches their top line, are stepped
// line by line (straight edges by one addition or a closed form, quadratic
// curves by forward differences) and switch their fills on and off under the
// fill rules; the visible fills are painted lazily as spans. With a
// supersampling factor above 1 each pixel row is walked as `factor`
// sub-lines whose spans are recorded as marks (an end and a shared record
// of the visible fills); at the row's end the sub-lines' marks are swept
// into runs, the stretches between neighbouring ends, averaged into pixels
// (optionally in linear light). A row whose fills are all plain opaque solid
// colours is recorded instead as coverage cells per change of the top fill
// (the colour difference times the rest of the pixel, and changes of the
// running whole-pixel state; a row whose edges keep their order walked once
// for all its sub-lines) and swept once, which gives the same bytes. Large paints are split into horizontal bands
// painted at once by background workers; banded and single-thread painting
// give the same bytes because every per-line step is repeated, never
// shortcut, when an edge enters a band below its top.
//
// Coordinates are sub-pixel integers: pixels times the factor.
//
// Not built yet: hardware-backed targets beyond the null hardware renderer.
#pragma once

#include <bit>
#include <cstddef>
#include <emmintrin.h>

#include <cstdint>
#include <vector>

#include "surface/image/pixel_buffer.h"
#include "geometry/geometry.h"
#include "render/raster/fill_source.h"
#include "render/raster/raster_host.h"
#include "render/raster/raster_pools.h"

namespace tq {

class BackgroundThread;
struct BandUnits;

enum EdgeRule : uint8_t { kRuleFillPair = 0, kRuleEvenOdd = 1, kRuleNonZero = 2 };

// The bound the edge builder must keep for curves. Under movie versions up to
// 12 curves are stepped by forward differences in 16.16 fixed point, whose
// positions wrap past 32767: a curve (after stepping, one that is not
// stepped straight) must have its end and control points within
// [-kFixedCurveLimit, kFixedCurveLimit] sub-pixels on both axes, or it
// paints wrong (at factor 16, any stage wider than 2047 pixels can exceed
// it). Split a far curve, or give it as lines, before it comes here. Straight
// edges step in 64 bits and have no such bound; float stepping (versions
// above 12) has none either.
inline constexpr int32_t kFixedCurveLimit = 32767;

struct RasterEdge {
  RasterEdge* next = nullptr;
  RasterEdge* bucketLink = nullptr;
  FillSource* fill0 = nullptr;
  FillSource* fill1 = nullptr;
  int32_t x1 = 0, y1 = 0, cx = 0, cy = 0, x2 = 0, y2 = 0;
  uint8_t straight = 1;
  uint8_t rule = kRuleEvenOdd;
  int8_t direction = 1;
  // The stroke width of a centre line kept by outline capture (the edge
  // builder's width word); the scan converter ignores it.
  int16_t widthWord = 0;

  // A straight edge from (x1, y1) to (x2, y2), ordered top to bottom; the
  // direction says which way the shape ran.
  void setLine(int32_t ax, int32_t ay, int32_t bx, int32_t by);
  // A quadratic curve; straight when its flatness is below 2.
  void setCurve(int32_t ax, int32_t ay, int32_t cx, int32_t cy, int32_t bx, int32_t by);
};

enum class StepKind : uint8_t {
  Vertical = 0,
  FixedLine = 1,
  FixedCurve = 2,
  FixedCurveInterpolated = 3,
  FloatLine = 4,
  FloatCurve = 5,
  FloatCurveInterpolated = 6,
};

struct alignas(64) ActiveEdge {
  // The fields a sub-line's walk reads and writes for a straight edge come
  // first and fill one 64-byte line: the walks visit every active edge on
  // every sub-line in x order, which is not the order the edges were
  // allocated in, so an edge spread over two lines cost two cache misses a
  // crossing once the active list outgrew the first-level cache. Whole
  // lines apart in the pool's 64-byte aligned chunks.
  ActiveEdge* next;
  ActiveEdge* prev;
  FillSource* fill0;
  FillSource* fill1;
  // Fixed: 16.16 (64 bits for straight edges so that extents of 32768 and
  // positions beyond 32767 sub-pixels stay exact); float: the same as floats.
  int64_t xpos;
  int32_t x;
  int32_t endLine;
  int32_t dx;
  int8_t direction;
  uint8_t cls;
  uint8_t rule;
  StepKind kind;
  // A fill of this edge is not a plain opaque solid colour (its rows keep
  // the span marks).
  uint8_t mixed;
  // Not a vertical edge.
  uint8_t moving;
  float fdx;
  // The rest: float lines' and curves' steps, and the row walk's scratch.
  int32_t x1, y1;
  int32_t ypos;
  int32_t dy, ddx, ddy;
  float fx, fy, fdy, fddx, fddy;
  int32_t stepsLeft;
  // In a row walked once for all its sub-lines: x on each sub-line, then
  // after the row (in the rasterizer's scratch).
  int32_t* rowX;
};
static_assert(offsetof(ActiveEdge, fdx) + sizeof(float) <= 64 && sizeof(ActiveEdge) == 128);

// One pixel of a row painted as coverage cells: the changes its left side
// brings to the running whole-pixel state (colour lanes times the factor
// for each sub-line covering the pixel whole, their count, and the sum and
// the sum of squares of their fill addresses, which say whether all of them
// are one fill), and the colour times width of the sub-line pieces ending
// or starting inside it. Colours are two words of 32-bit lane pairs (blue,
// green; red, alpha); the running sums wrap, their values at a pixel are
// the true lane sums.
struct alignas(16) RowCell {
  uint64_t cover[2];
  uint64_t area[2];
  unsigned __int128 squares;
  uint64_t fills;
  int32_t count;
  uint32_t partial;
};

// The visible fills (top first, up to 24) of one recorded sub-line span. A
// sub-line that sees the same fills as its predecessor at the same place
// shares its record, so the per-pixel colour of a stack is composited once
// (memo) however many runs and sub-lines of the pixel use it. Lives for one
// pixel row.
struct RasterStack {
  static constexpr int kMaxFills = 24;
  // The composited colour at pixel memoKey >> 1 (bit 0: over the backdrop);
  // kSolidMemo for a record of solid colours only composited over nothing,
  // the same at every pixel.
  static constexpr int64_t kSolidMemo = INT64_MIN + 2;
  int64_t memoKey;
  ExpandedPixel memo;
  // A record of solid colours only: its colour as two words of 32-bit lane
  // pairs (blue, green; red, alpha) for the row sums, once summed is set.
  uint64_t sumWords[2];
  uint8_t count;
  uint8_t varies, stacked, backdrop, summed;
  FillSource* fills[1];  // count entries follow

  static size_t byteSize(int count) {
    return offsetof(RasterStack, fills) + sizeof(FillSource*) * size_t(count);
  }
};

// One recorded span of a sub-line: from the previous mark's end (the clip's
// left edge for the first) to end, showing stack (null: no visible fill).
struct SpanMark {
  int32_t end;
  RasterStack* stack;
};

// A stretch [start, end) of a supersampled row between neighbouring span
// ends of any of its sub-lines, with the stacks its sub-lines recorded there
// in sub-line order (sub-lines that recorded none left out).
struct RasterRun {
  static constexpr int kStackDepth = RasterStack::kMaxFills;
  static constexpr int kMaxLayers = 16;
  int32_t start, end;
  int32_t layers;
  uint8_t varies, differs, stacked, backdrop;
  RasterStack* stacks[kMaxLayers];
};

class Rasterizer {
 public:
  using StoreFn = void (*)(Rasterizer* r, int32_t x0, int32_t x1, const ExpandedPixel* lanes,
                           bool forceOpaque);
  using LoadFn = void (*)(Rasterizer* r, int32_t x0, int32_t x1, ExpandedPixel* lanes);
  static constexpr int kMaxWorkers = 15;

  explicit Rasterizer(RasterHost* host, int bandIndex = -1);
  Rasterizer(const Rasterizer&) = delete;
  Rasterizer& operator=(const Rasterizer&) = delete;
  ~Rasterizer();

  // Set-up and intake.
  void attach(PixelBuffer* target, const SRECT* clipPixels, int factor);
  void setClipRects(const SRECT* rects, int count);
  bool touchesClip(const SRECT& r) const;
  void reset();
  void addBackground(uint8_t blue, uint8_t green, uint8_t red, bool clear, const SRECT* rects,
                     int count);
  void addClearRects(const SRECT* rects, int count);
  // Records: destination xmin, xmax, ymin, ymax, then source xmin, xmax,
  // ymin, ymax (pixels).
  void addImageRects(const int32_t (*records)[8], BitmapImage* const* images, int count,
                     bool smooth);
  void addEdges(RasterEdge* edges, bool clearCopies);
  // How many edges inside the clip's rows were taken since the rasterizer
  // was made (never reset): a caller that ended a pass learns whether
  // anything was drawn after it.
  uint64_t edgesTaken() const { return edgesTaken_; }
  // A shape drawn inside blend groups passes their stack: the shape becomes
  // its innermost level (mode 1, pushed when the stack is not full and its
  // innermost level is not already one) numbered by the current shape
  // number, and every fill gets a private copy.
  bool addShape(RasterEdge* edges, FillSource* fills, FillSource* clipParent, LayerStack* stack);
  bool hitTestEdges(RasterEdge* edges, FillSource* fills, SPOINT p);
  bool containsEdge(const RasterEdge* e) const;
  void nextShapeNumber() { orderCounter_ += 65536; }
  // The number the next shape gets (a group takes one with nextShapeNumber).
  uint16_t shapeNumber() const { return uint16_t(orderCounter_ >> 16); }
  void flush();
  void releaseFillResources();
  void releaseImageRectFills();

  SPOINT scalePoint(SPOINT p) const { return {p.x * factor_, p.y * factor_}; }
  SPOINT unscalePoint(SPOINT p) const;
  static void scaleRect(SRECT& r, int factor);
  // The matrix followed by a scale of 1 / factor (float form under
  // version-8 rules, else 16.16): sub-pixel views to pixel views.
  void toPixelMatrix(const MATRIX& m, MATRIX& out) const;
  void toPixelMatrixInPlace(MATRIX& m) const { toPixelMatrix(m, m); }
  static void unscaleRect(SRECT& r, int factor);
  bool markUsed() {
    bool was = used_;
    used_ = true;
    return !was;
  }
  void clearUsed() { used_ = false; }

  // The pass: paints everything added since the last reset.
  void paintBits();
  void paintBand(int32_t top, int32_t start, int32_t end);
  // Paints work units of a banded paint, taken from the shared counter
  // until none is left (the band job, and the main thread's share).
  void paintUnits(BandUnits* units);

  // State the fill routines read.
  int factor() const { return factor_; }
  void setFactor(int f) { factor_ = f; }
  int qualityFlags() const { return qualityFlags_; }
  void setQualityFlags(int flags) { qualityFlags_ = flags; }
  bool dither() const { return dither_; }
  void setDither(bool on) { dither_ = on; }
  bool linearAveraging() const { return linear_; }
  void setLinearAveraging(bool on) { linear_ = on; }
  bool targetHoldsContent() const { return holdsContent_; }
  void setTargetHoldsContent(bool on) { holdsContent_ = on; }
  // Whether the target keeps an alpha channel: alpha and erase groups show
  // only on such targets.
  bool destinationAlpha() const { return destinationAlpha_; }
  void setDestinationAlpha(bool on) { destinationAlpha_ = on; }
  bool complexFills() const { return complexFills_; }
  int pixelFormat() const { return format_; }
  int movieVersion() const { return version_; }
  int stackLimit() const { return stackLimit_; }
  int bandIndex() const { return bandIndex_; }
  int32_t currentRow() const { return row_; }
  // The number of the current paint, unique in the process (a band worker
  // takes its paint's).
  uint64_t paintSerial() const { return paintSerial_; }
  uint8_t* rowPointer() const { return rowPtr_; }
  uint8_t* pixelEnd() const { return bitsEnd_; }
  int32_t xOrigin() const { return xOrigin_; }
  RasterHost* host() const { return host_; }
  RasterSlotPools* pools() const { return pools_; }
  const SRECT& clip() const { return clip_; }
  const SRECT& pixelBounds() const { return pixelBounds_; }
  PixelBuffer* target() const { return target_; }
  StoreFn store() const { return store_; }
  LoadFn backdrop() const { return backdrop_; }
  bool edgesPending() const { return edgesPending_; }
  void setSkipPaint(bool on) { skipPaint_ = on; }
  Rasterizer* worker(int i) const { return workers_[i]; }
  // Rows whose only edges are vertical on pixel boundaries skip
  // supersampling (factors 2 and 4); switching it off changes no pixel.
  void setAlignedFastPath(bool on) { alignedFastPath_ = on; }
  // A pixel split by span ends is summed straight from the marks over it
  // where that gives its runs' sum; switching it off (every such pixel
  // resolved run by run) changes no pixel.
  void setSplitPixelSums(bool on) { splitPixelSums_ = on; }
  // In rows whose records are all solid colours, the split pixels' sums are
  // added up mark by mark into a per-pixel table instead of pixel by pixel;
  // switching it off (each split pixel summed from the marks over it)
  // changes no pixel.
  void setSplitPixelRows(bool on) { splitPixelRows_ = on; }
  // Rows whose fills are all plain opaque solid colours are recorded as
  // coverage cells per edge crossing and swept once, instead of span marks
  // resolved run by run; switching it off changes no pixel.
  void setCellRows(bool on) { cellRows_ = on; }
  // A coverage-cell row in which no edge enters or leaves and the straight
  // edges keep one order on every sub-line is walked once for all
  // sub-lines; switching it off changes no pixel.
  void setRowWalks(bool on) { rowWalks_ = on; }
  // Other sub-lines of cell rows (alike ones too) add each change of the
  // top fill to the cells as a difference instead of committing each span;
  // switching it off changes no pixel.
  void setCellChanges(bool on) { cellChanges_ = on; }
  // A paint whose every shape is an axis-aligned box of a plain opaque
  // solid colour, one of them covering the clip, on a 32-bit target at
  // factor 2 or 4, is painted from the boxes without the edge walk: row by
  // row, back to front, each box's whole pixels filled as one span; a pixel
  // one or two boxes cover in part is written from the plain colour under
  // them, one that more reach is summed sample by sample front to back.
  // Switching it off changes no pixel.
  void setBoxPaths(bool on) { boxPaths_ = on; }
  // Whether the last paint took the box paint.
  bool paintedBoxes() const { return paintedBoxes_; }
  FillSource* backgroundFill() { return &background_; }
  void beginRow(int32_t row);
  // The band a worker was given by the band rule; it paints work units of
  // every band, taken in turn with the other threads.
  int32_t bandTopForJob() const { return bandTop_; }
  int32_t bandStartForJob() const { return bandStart_; }
  int32_t bandEndForJob() const { return bandEnd_; }
  BandUnits* bandUnitsForJob() const { return units_; }

  // Steps of the conversion (used by the pass and by tests).
  void activateEdges(int32_t line);
  // Activates the edges of one line's bucket positioned on another line.
  void activateBucket(int32_t bucketLine, int32_t at);
  void sortActiveEdges();
  void sortAllActive();
  // Unlinks e from the active list and links it again after p (at the
  // front when p is null); e must not be the list's first edge.
  inline void moveActiveAfter(ActiveEdge* e, ActiveEdge* p) __attribute__((always_inline));
  void paintLine(int32_t line);
  void resolveRow();

  // Writes a pixel-resolution lane buffer into the current row: composited
  // over the target when it holds content, else stored.
  void compositeLanesOntoRow(int32_t x0, int32_t x1, ExpandedPixel* lanes);
  ExpandedPixel backdropPixel(int32_t x);

 private:
  friend class FillSource;

  void initActiveEdge(ActiveEdge* a, const RasterEdge* e, int32_t line);
  // Walks the active edges at a line; edges ending by retireBy leave.
  void walkActive(int32_t line, int32_t retireBy, bool step);
  // The walk of a sub-line of a coverage-cell row (weighted: standing for
  // cellWeight_ sub-lines).
  template <bool kWeighted>
  void walkCells(int32_t line);
  // Whether no edge enters or leaves inside the row from line y (before its
  // last sub-line's walk).
  bool steadyRow(int32_t y) const;
  // A sub-line of a cell row with the top fill's changes as differences
  // (weighted: standing for cellWeight_ sub-lines; still: every active
  // edge vertical; shift: the factor's log 2 when known, else 0).
  template <bool kWeighted, bool kStill, int kShift>
  void walkChanges(int32_t line);
  // Walks a steady cell row from line y once for all its sub-lines when its
  // edges are straight, keep one order on every sub-line and never meet;
  // false (nothing changed) otherwise. Shift: the factor's log 2 when
  // known, else 0.
  template <int kShift>
  bool walkCellRow(int32_t y);
  // Unlinks a fill from the visible-fill list.
  __attribute__((always_inline)) inline void hideVisible(FillSource* fill);
  void retire(ActiveEdge* a);
  // Paints rows from y at pixel resolution while every active edge is a
  // vertical line on pixel boundaries; false when it does not apply.
  bool paintAligned(int32_t y, int32_t end);
  void stepEdge(ActiveEdge* a, int32_t target);
  __attribute__((always_inline)) inline void stepToNextLine(ActiveEdge* a, int32_t line);
  uint8_t classify(const ActiveEdge* a, const RasterEdge* e) const;
  void showFill(FillSource* f, int32_t x);
  void hideFill(FillSource* f, int32_t x);
  void clearVisible();
  void paintSpan(int32_t x);
  int collect(FillSource** out, int limit);
  void compositeSpan(int32_t start, int32_t end, FillSource** fills, int n);
  // Records the span from the sub-line's last recorded end to x1.
  void recordSpan(int32_t x1);
  RasterStack* makeStack(FillSource* const* fills, int n);
  // makeStack, the record then kept in the row's cache slot.
  __attribute__((noinline)) RasterStack* makeCachedStack(FillSource* const* fills, int n, size_t slot);
  void rewindRowMemory();
  // Resolves one run into the row; buf is room for 256 averaged pixels.
  void resolveRun(const RasterRun& run, ExpandedPixel* buf);
  // Per-lane sums of samples: blue, green, red, alpha as 32-bit lanes of one
  // vector, which travels in a register (a four-word struct goes through
  // two general registers and is stored and reloaded as a vector, a load
  // that must wait for both stores).
  struct LaneSum {
    __m128i v = _mm_setzero_si128();
    uint32_t alpha() const { return uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0xff))); }
  };
  LaneSum sampleSum(const RasterRun& run, int32_t x);
  // Moves the sub-lines' cursors to their marks covering x; returns the
  // nearest of their ends (where the run from x ends).
  int32_t advanceCursors(int32_t x, size_t* at) const;
  // The run [x, end) of the records at the cursors.
  void gatherRun(RasterRun& run, int32_t x, int32_t end, const size_t* at) const;
  // Sums pixel px (sub-pixels [x, pixelEnd)) straight from the marks at
  // the cursors, as its runs' weighted sampleSums would, and writes it as
  // the accumulator would (nothing when no sub-line shows a fill there).
  // Only for rows whose records sample alike in every run, or (checkPlain)
  // rows with stacked records beside plain ones of varying fills. False,
  // nothing written, where such a plain record's sample is not opaque or
  // the pixel shows more than eight records (the caller sweeps its runs).
  bool resolveSplitPixel(int32_t px, int32_t x, int32_t pixelEnd, const size_t* at, bool checkPlain);
  // Pixel [x, pixelEnd) resolved run by run from the cursors at x.
  void sweepSplitPixel(int32_t x, int32_t pixelEnd, const size_t* cursors);
  // The marks-summed resolve of a row of solid records: every mark adds its
  // colour times its width in each split pixel it reaches to that pixel's
  // sum, then the whole-pixel runs and the split pixels are written. False
  // (nothing written) when its table cannot be had or the row has too few
  // split pixels for its marks to pay.
  bool resolveSolidRow(size_t* at);
  // The box paint (setBoxPaths); false, nothing painted, when the paint is
  // not only boxes.
  bool paintBoxes();
  // Coverage-cell rows: whether the row at line y may be one (every fill
  // active in it or entering it a plain opaque solid colour), the row's
  // table set up, one finished span of a sub-line (merged spans of one top
  // fill) into the cells, and the sweep writing the row.
  bool cellRowAt(int32_t y) const;
  // How many of the next most sub-lines from line (with only vertical
  // edges active) walk as line does.
  int alikeSubLines(int32_t line, int most) const;
  bool beginCellRow();
  template <bool kWeighted>
  void commitCell(int32_t from, int32_t to, FillSource* f);
  // A solid fill's colour as the cells sum it (linear light where asked).
  __attribute__((always_inline)) inline void cellColour(FillSource* f, uint64_t& bg, uint64_t& ra);
  void resolveCellRow();
  // A whole-pixel stretch [q0, q1) of the cell sweep with the running state.
  void paintCellStretch(size_t q0, size_t q1, const RowCell& state, ExpandedPixel* buf);
  void addToAccumulator(int32_t px, LaneSum sum, uint32_t weight);
  void flushAccumulator();
  void writePixel(int32_t x, ExpandedPixel p);
  ExpandedPixel averaged(LaneSum sum, int shift) const;
  void copyForBand(Rasterizer* main);
  void emptyActive();
  void prepareFills(RasterEdge* edges);

  RasterHost* host_;
  FillSource* visibleTop_ = nullptr;
  FillSource* visibleBottom_ = nullptr;
  bool unsorted_ = false;
  ActiveEdge* active_ = nullptr;
  // Scratch for activation and whole-list sorts.
  std::vector<ActiveEdge*> fresh_;
  std::vector<ActiveEdge*> sorting_;
  RasterEdge** buckets_ = nullptr;
  int32_t bucketCapacity_ = 0;
  int32_t lineCount_ = 0;
  int32_t line_ = 0;
  int32_t boundsTop_ = INT32_MAX, boundsBottom_ = 0, boundsLeft_ = INT32_MAX, boundsRight_ = 0;
  // The row's stack records are bump-allocated from pool chunks.
  uint8_t* stackChunk_ = nullptr;
  size_t stackUsed_ = 0;
  // Records made this row, by a hash of their fills: a span showing the
  // fills of an earlier record of the row shares it wherever it lies (a
  // record is the same fills anywhere; its memo is keyed by pixel).
  static constexpr int kStackCacheSize = 256;
  RasterStack* stackCache_[kStackCacheSize] = {};
  // The slots filled this row, cleared with the row's memory.
  uint8_t stackCacheUsed_[kStackCacheSize] = {};
  int stackCacheUsedCount_ = 0;
  // The row's span marks, sub-line after sub-line (in the pools' scratch
  // buffer); markStart_[k] is sub-line k's first.
  size_t markCount_ = 0;
  int subLines_ = 0;
  size_t markStart_[RasterRun::kMaxLayers + 1] = {};
  // The current sub-line's recorded end (INT32_MAX outside a sub-line: no
  // span records), and the mark of the previous sub-line at that place
  // (for sharing records).
  int32_t recordedTo_ = INT32_MAX;
  size_t previousMark_ = 0;
  uint8_t* rowPtr_ = nullptr;
  int32_t row_ = 0;
  uint64_t paintSerial_ = 0;
  bool floatStepping_ = false;
  int factor_ = 2;
  int qualityFlags_ = 0;
  bool dither_ = true;
  bool linear_ = false;
  uint32_t orderCounter_ = 0;
  bool holdsContent_ = false;
  bool edgesPending_ = false;
  uint64_t edgesTaken_ = 0;
  bool skipPaint_ = false;
  bool destinationAlpha_ = false;
  RasterSlotPools* pools_ = nullptr;
  PixelBuffer* target_ = nullptr;
  SRECT clip_;
  SRECT pixelBounds_;
  int clipCount_ = 0;
  SRECT clipRects_[3];
  int32_t lastX_ = 0;
  int version_ = 0;
  int stackLimit_ = 24;
  bool bottomUp_ = false;
  bool complexFills_ = false;
  uint8_t* bits_ = nullptr;
  uint8_t* bitsEnd_ = nullptr;
  int32_t rowBytes_ = 0;
  int format_ = 3;
  int32_t height_ = 0;
  int32_t xOrigin_ = 0;
  StoreFn store_ = nullptr;
  LoadFn backdrop_ = nullptr;
  Rasterizer* workers_[kMaxWorkers] = {};
  int bandIndex_;
  bool used_ = false;
  FillSource background_;
  RasterEdge backgroundEdges_[2];
  FillSource* clearFill_ = nullptr;
  RasterEdge* clearEdges_ = nullptr;
  // The image-rectangle fills grow with what the render passes add.
  std::vector<FillSource*> imageFills_;
  std::vector<RasterEdge*> imageEdges_;
  int classCount_[3] = {};
  int rowShift_ = 0;
  // Whether records of this row are stacked, plain of a fill that samples
  // otherwise in a stacked run (any but a solid colour of 8-bit lanes), or
  // read the backdrop: what decides whether split pixels may be summed
  // straight from the marks.
  bool rowStacked_ = false, rowPlainVarying_ = false, rowBackdrop_ = false;
  // Whether a record of this row holds anything but solid colours.
  bool rowVaries_ = false;
  bool alignedFastPath_ = true;
  bool splitPixelSums_ = true;
  bool splitPixelRows_ = true;
  bool cellRows_ = true;
  bool rowWalks_ = true;
  bool cellChanges_ = true;
  bool boxPaths_ = true;
  bool paintedBoxes_ = false;
  // The box paint's boxes (clipped, sub-pixels, back to front), and one
  // row's state: the pixels some box covers in part and how many do (one,
  // two, more), each such pixel's plain word and first box, and a row made
  // aside.
  struct PaintBox {
    int32_t x0, x1, y0, y1;
    uint32_t key;
    uint32_t word;
    uint64_t bg, ra;
  };
  std::vector<PaintBox> boxes_;
  std::vector<uint64_t> boxTouched_;
  std::vector<uint8_t> boxLevel_;
  std::vector<uint32_t> boxUnder_, boxFirst_, boxScratch_;
  std::vector<std::pair<FillSource*, RasterEdge*>> boxEdges_, boxSlots_;
  std::vector<uint8_t> boxSlotCount_;
  std::vector<uint32_t> boxOrder_, boxByTop_;
  // A box reached by the rows: its pixel columns (first, last, and the run
  // [fa, fb) it covers whole, relative to the clip), its sample columns in
  // the first and last, its last row and the rows it covers in part
  // (INT32_MIN for none), its word, and the 16-bit lane factors that mix
  // its end pixels of a whole row over a plain word. The active list holds
  // the numbers of the boxes on the current row, back to front.
  struct ActiveBox {
    uint32_t id;
    uint32_t qa, qb, fa, fb;
    int32_t ca, cb, bottom, partTop, partBottom;
    uint32_t word;
    uint64_t keepA, addA, keepB, addB;
  };
  std::vector<ActiveBox> boxInfo_;
  std::vector<uint32_t> boxActive_;
  // Edge positions of a steady row, factor + 1 per active edge.
  std::vector<int32_t> rowX_;
  // Set from a coverage-cell row's start to its resolve.
  bool cellRow_ = false;
  // Active edges with a fill that is not a plain opaque solid, and those
  // that are not vertical.
  int32_t mixedActive_ = 0, movingActive_ = 0;
  // The first line an active edge ends on, as the still change walk of
  // line endMinLine_ left it (edges activated since lower it).
  int32_t endMin_ = INT32_MAX, endMinLine_ = INT32_MIN;
  // The sub-lines a cell row's walk stands for.
  uint32_t cellWeight_ = 1;
  // The cell table of this band unit (zeroed once per unit, left zeroed by
  // each sweep), its row's pixel base and size, its event and split bit maps.
  RowCell* cells_ = nullptr;
  bool cellsZeroed_ = false;
  int32_t cellBase_ = 0;
  size_t cellPixels_ = 0;
  uint64_t* cellEvents_ = nullptr;
  uint64_t* cellSplit_ = nullptr;
  // The current sub-line's pending span [cellFrom_, recordedTo_) of
  // cellFill_ (kNoCell: none yet).
  int32_t cellFrom_ = 0;
  FillSource* cellFill_ = nullptr;
  // Fills' colours in linear light by a hash of their address (a
  // conversion takes three powers), cleared per band unit.
  struct LinearColour {
    const FillSource* fill;
    ExpandedPixel color;
  };
  static constexpr int kLinearColours = 64;
  LinearColour linearColours_[kLinearColours] = {};
  static constexpr int kSolidRowSkip = 15;
  int solidRowSkip_ = 0;
  int32_t bandTop_ = 0, bandStart_ = 0, bandEnd_ = 0;
  // A banded paint's work units: the main rasterizer's own, shared with
  // the workers for the paint.
  BandUnits* units_ = nullptr;
  // The resolution pass's pixel accumulator.
  int32_t accX_ = -32000;
  LaneSum acc_;
};

// Format routines of the three targets (5-5-5, opaque 32, premultiplied 32).
void storeLanes555(Rasterizer* r, int32_t x0, int32_t x1, const ExpandedPixel* lanes, bool);
void storeLanes32(Rasterizer* r, int32_t x0, int32_t x1, const ExpandedPixel* lanes,
                  bool forceOpaque);
// storeLanes32 of lanes that are all one colour, given as its word.
void storeWord32(Rasterizer* r, int32_t x0, int32_t x1, uint32_t word);
void loadLanes555(Rasterizer* r, int32_t x0, int32_t x1, ExpandedPixel* lanes);
void loadLanes32(Rasterizer* r, int32_t x0, int32_t x1, ExpandedPixel* lanes);

// Conversions for surface code that keeps lane buffers.
void pixelsToLanes(ExpandedPixel* lanes, const uint32_t* words, int32_t count);
void lanesToPixels(uint32_t* words, const ExpandedPixel* lanes, int32_t count);

}  // namespace tq
