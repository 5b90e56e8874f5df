// Glyph outline format and recorder.
//
// Outline producers (the CFF path builder, later the TrueType engine) hand
// device segments in 16.16 pixels to an OutlineSink. The OutlineRecorder
// packs them into the caller's GlyphOutline buffer in place, converting
// curves by CurveMode; what does not fit goes to an overflow array and the
// commit grows the caller's buffer by exactly what was needed. The curve
// conversions and the flattener (also used by the rasterizer) live here.
#pragma once

#include <cstdint>

#include "text/fonts/base/fixed_math.h"
#include "text/fonts/base/growable_array.h"

namespace tq::fonts {

struct FixedPoint {
  Fixed x, y;
};

enum SegmentType : int32_t { kSegMove = 1, kSegLine = 2, kSegQuad = 3, kSegCubic = 4 };

struct OutlineSegment {
  FixedPoint from;
  FixedPoint p1, p2, p3;
  int32_t type;
};

struct OutlineSink;
using SegmentHandler = void (*)(OutlineSink* sink, const OutlineSegment* segment);

struct ControlBox {
  Fixed xMin = 0x7FFFFFFF, yMin = 0x7FFFFFFF, xMax = INT32_MIN, yMax = INT32_MIN;
  bool empty() const { return xMin > xMax || yMin > yMax; }
  void add(FixedPoint p) {
    if (p.x < xMin) xMin = p.x;
    if (p.x > xMax) xMax = p.x;
    if (p.y < yMin) yMin = p.y;
    if (p.y > yMax) yMax = p.y;
  }
};

struct OutlineSink {
  SegmentHandler moveTo = nullptr;
  SegmentHandler lineTo = nullptr;
  SegmentHandler quadTo = nullptr;
  SegmentHandler cubicTo = nullptr;
  ControlBox controlBox;
  int64_t signedArea = 0;
};

struct GlyphOutline {
  Fixed bounds[4] = {0, 0, 0, 0};
  FixedPoint advance = {0, 0};
  uint32_t moveCount = 0, lineCount = 0, quadCount = 0, cubicCount = 0;
  uint32_t intCount = 0;
  uint64_t bufferCapacity = 0;
  int32_t* buffer = nullptr;
};

enum CurveMode : int32_t { kCurvesNative = 0, kCurvesQuadratic = 1, kCurvesCubic = 2, kCurvesLines = 3 };

struct OutlineRecorder {
  OutlineSink sink;  // first: the handlers receive the recorder as the sink
  EngineAllocator* allocator = nullptr;
  EngineErrorCode* error = nullptr;
  GlyphOutline* outline = nullptr;
  int32_t* cursor = nullptr;
  int32_t* end = nullptr;
  int32_t overflow = 0;
  GrowableArray overflowWords;
};

void recorderInit(OutlineRecorder* recorder, EngineAllocator* allocator, EngineErrorCode* error);
void recorderBegin(OutlineRecorder* recorder, GlyphOutline* outline, int32_t mode);
// Moves the overflow words into the outline and sets intCount.
void recorderCommit(OutlineRecorder* recorder, EngineAllocator* resultAllocator, GlyphOutline* outline);
void recorderFree(OutlineRecorder* recorder);

OutlineSegment quadToCubic(const OutlineSegment& quad);
void cubicToQuads(OutlineSink* sink, const OutlineSegment& cubic);
// Lines through sink->lineTo; 0 when it gives up (depth above 10).
int32_t flattenCubic(OutlineSink* sink, const OutlineSegment& cubic, int32_t depth);

}  // namespace tq::fonts
