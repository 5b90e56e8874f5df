/*
 * Tests the recorder, its curve modes and the two curve converters. RecorderFixture drives an
 * OutlineRecorder as a producer would, starting each segment where the last one ended, and checks
 * on destruction that no allocation is left. CollectingSink takes the recorder's place where only
 * the segments a converter sends matter.
 */
#include "text/fonts/glyphs/outline.h"

#include <gtest/gtest.h>

#include <vector>

#include "text/fonts/testing/counting_allocator.h"

namespace tq::fonts {
namespace {

using testing::CountingAllocator;

constexpr Fixed px(int32_t v) { return v << 16; }

// A sink that keeps every segment it gets.
struct CollectingSink {
  // Must stay the first member, because the handler casts the sink pointer back to the
  // CollectingSink.
  OutlineSink sink;
  std::vector<OutlineSegment> segments;
  CollectingSink() {
    // Without captures the lambda converts to the plain function pointer that SegmentHandler is,
    // so it can reach the vector only through the sink argument.
    auto keep = [](OutlineSink* s, const OutlineSegment* seg) {
      reinterpret_cast<CollectingSink*>(s)->segments.push_back(*seg);
    };
    sink.moveTo = sink.lineTo = sink.quadTo = sink.cubicTo = keep;
  }
};

struct RecorderFixture {
  RecorderFixture() { recorderInit(&recorder, &alloc, &e); }
  // recorderFree drops only the overflow words; the outline's buffer belongs to the test. Both
  // must go before the live count is checked.
  ~RecorderFixture() {
    recorderFree(&recorder);
    alloc.release(outline.buffer);
    EXPECT_EQ(alloc.live(), 0);
  }
  void segment(int32_t type, FixedPoint p1, FixedPoint p2 = {}, FixedPoint p3 = {}) {
    OutlineSegment s{last, p1, p2, p3, type};
    OutlineSink* sink = &recorder.sink;
    switch (type) {
      case kSegMove: sink->moveTo(sink, &s); break;
      case kSegLine: sink->lineTo(sink, &s); break;
      case kSegQuad: sink->quadTo(sink, &s); break;
      default: sink->cubicTo(sink, &s); break;
    }
    // The end point sits in a different field for each type; the next segment uses it as its from
    // point.
    last = type == kSegCubic ? p3 : type == kSegQuad ? p2 : p1;
  }
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  OutlineRecorder recorder;
  GlyphOutline outline;
  FixedPoint last{0, 0};
};

TEST(OutlineRecorder, MoveOnlyGlyphHasEmptyBoxAndThreeWords) {
  RecorderFixture f;
  // The outline has no buffer yet, so the type and both coordinates go to the overflow and the
  // commit creates the buffer.
  recorderBegin(&f.recorder, &f.outline, kCurvesNative);
  f.segment(kSegMove, {px(3), px(4)});
  recorderCommit(&f.recorder, &f.alloc, &f.outline);
  EXPECT_TRUE(f.recorder.sink.controlBox.empty());
  EXPECT_EQ(f.outline.moveCount, 1u);
  EXPECT_EQ(f.outline.intCount, 3u);
  ASSERT_NE(f.outline.buffer, nullptr);
  EXPECT_EQ(f.outline.buffer[0], kSegMove);
  EXPECT_EQ(f.outline.buffer[1], px(3));
  EXPECT_EQ(f.e, 0);
}

TEST(OutlineRecorder, WritesInPlaceAndGrowsByExactlyWhatWasNeeded) {
  struct Case {
    uint64_t capacity;
    bool firstDirect;
  };
  // 40 bytes are more than the 28 of the largest element, so the cubic goes in place, and the 12
  // left over send the line to the overflow. Exactly 28 fails the strict test, and 0 means no
  // buffer. Each case ends with 7 + 3 = 10 words.
  for (Case c : {Case{40, true}, Case{28, false}, Case{0, false}}) {
    RecorderFixture f;
    if (c.capacity != 0) {
      f.outline.buffer = static_cast<int32_t*>(f.alloc.allocate(c.capacity));
      f.outline.bufferCapacity = c.capacity;
    }
    int32_t* original = f.outline.buffer;
    recorderBegin(&f.recorder, &f.outline, kCurvesNative);
    f.segment(kSegCubic, {px(1), px(1)}, {px(2), px(2)}, {px(3), px(0)});
    EXPECT_EQ(f.recorder.overflow == 0, c.firstDirect) << c.capacity;
    f.segment(kSegLine, {px(0), px(0)});
    recorderCommit(&f.recorder, &f.alloc, &f.outline);
    EXPECT_EQ(f.outline.intCount, 10u);
    EXPECT_EQ(f.outline.bufferCapacity, 40u) << c.capacity;  // exactly the ten words
    (void)original;
    EXPECT_EQ(f.outline.buffer[0], kSegCubic);
    EXPECT_EQ(f.outline.buffer[7], kSegLine);
    EXPECT_EQ(f.outline.cubicCount, 1u);
    EXPECT_EQ(f.outline.lineCount, 1u);
    EXPECT_EQ(f.recorder.sink.controlBox.xMax, px(3));
    EXPECT_EQ(f.recorder.sink.controlBox.yMax, px(2));  // control points count
    EXPECT_EQ(f.e, 0);
  }
}

TEST(OutlineRecorder, CommitFailureKeepsTheOldBuffer) {
  RecorderFixture f;
  recorderBegin(&f.recorder, &f.outline, kCurvesNative);
  f.segment(kSegMove, {px(1), px(1)});
  // Failures start only once the move is recorded, so that they hit the commit's reallocation and
  // not the growth of the overflow array.
  f.alloc.failFrom(1);
  recorderCommit(&f.recorder, &f.alloc, &f.outline);
  f.alloc.reset();
  EXPECT_EQ(errorKind(f.e), kErrBitmapSize);
  EXPECT_EQ(errorModule(f.e), kModScaler);
  EXPECT_EQ(f.outline.buffer, nullptr);
  EXPECT_EQ(f.outline.intCount, 0u);
}

TEST(OutlineRecorder, CurveModes) {
  {
    // Mode 2: quadratic (0,0) (3,3) (6,0) becomes the cubic with (2,2), (4,2).
    RecorderFixture f;
    recorderBegin(&f.recorder, &f.outline, kCurvesCubic);
    f.segment(kSegMove, {0, 0});
    f.segment(kSegQuad, {px(3), px(3)}, {px(6), 0});
    recorderCommit(&f.recorder, &f.alloc, &f.outline);
    ASSERT_EQ(f.outline.cubicCount, 1u);
    // The move takes words 0 to 2, so the cubic's type is at word 3.
    const int32_t want[] = {kSegCubic, px(2), px(2), px(4), px(2), px(6), 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f.outline.buffer[3 + i], want[i]) << i;
  }
  {
    // Mode 3: a straight cubic with evenly spaced controls is one line.
    RecorderFixture f;
    recorderBegin(&f.recorder, &f.outline, kCurvesLines);
    f.segment(kSegMove, {0, 0});
    f.segment(kSegCubic, {px(1), px(1)}, {px(2), px(2)}, {px(3), px(3)});
    recorderCommit(&f.recorder, &f.alloc, &f.outline);
    EXPECT_EQ(f.outline.lineCount, 1u);
    // Word 3 is the line's type and word 4 its end x.
    EXPECT_EQ(f.outline.buffer[4], px(3));
  }
  {
    // Mode 3: a round curve becomes several lines ending exactly at its end.
    RecorderFixture f;
    recorderBegin(&f.recorder, &f.outline, kCurvesLines);
    f.segment(kSegMove, {0, 0});
    f.segment(kSegCubic, {0, px(50)}, {px(50), px(100)} , {px(100) + 5, px(100) + 7});
    recorderCommit(&f.recorder, &f.alloc, &f.outline);
    EXPECT_GT(f.outline.lineCount, 4u);
    // The extra 5 and 7 are smaller than the flattener's step of 256 units, so they survive only
    // because the last line takes the cubic's own end point.
    EXPECT_EQ(f.outline.buffer[f.outline.intCount - 2], px(100) + 5);
    EXPECT_EQ(f.outline.buffer[f.outline.intCount - 1], px(100) + 7);
  }
}

TEST(OutlineRecorder, CubicToQuadraticPieceCounts) {
  struct Case {
    int32_t thirdDifference;  // pixels, in x
    size_t pieces;
  };
  // 80 is itself a table entry and still gets two pieces; 81 moves on to the next entry, 270, and
  // gets three.
  for (Case c : {Case{0, 1}, Case{80, 2}, Case{81, 3}}) {
    // p0 = 0, p1 = p2 = 0, p3 = A: A = p3 − 3p2 + 3p1 − p0 = p3.
    CollectingSink s;
    OutlineSegment cubic{{0, 0}, {0, 0}, {0, 0}, {px(c.thirdDifference), 0}, kSegCubic};
    // With p3 also at zero the curve would be a single point. Evenly spaced points give a real
    // line that still has A = 3 - 3 * 2 + 3 * 1 - 0 = 0.
    if (c.thirdDifference == 0) cubic = {{0, 0}, {px(1), 0}, {px(2), 0}, {px(3), 0}, kSegCubic};
    cubicToQuads(&s.sink, cubic);
    EXPECT_EQ(s.segments.size(), c.pieces) << c.thirdDifference;
    EXPECT_EQ(s.segments.back().p2.x, cubic.p3.x);
  }
}

TEST(OutlineRecorder, FlatteningGivesUpBeyondDepthTen) {
  CollectingSink s;
  // The x span is 2^32 - 2, which does not fit in 32 bits and so also exercises the 64-bit
  // differences.
  OutlineSegment huge{{INT32_MIN + 1, 0}, {0, 0x7FFFFFFF}, {0, INT32_MIN + 1}, {0x7FFFFFFF, 0}, kSegCubic};
  EXPECT_EQ(flattenCubic(&s.sink, huge, 0), 1);  // 2^32 span: 2^9 halvings of the box suffice
  // Depth 10 itself is allowed, but the box is still too large there, so the first half is tried
  // at depth 11 and refused.
  EXPECT_EQ(flattenCubic(&s.sink, huge, 10), 0);
}

}  // namespace
}  // namespace tq::fonts
