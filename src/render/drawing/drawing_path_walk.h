// The one reading of a drawPath entry, shared by the list's bounds, the
// replay into edges, the export to a path builder and the read-back as
// graphics data, so they cannot disagree on where a sub-path starts, which
// sub-paths fill and where a closing edge goes.
//
// Commands: 0 does nothing, 1 moves, 2 draws a line, 3 a quadratic
// (control, anchor), 4 and 5 are the wide move and line (the first pair is
// ignored), 6 a cubic (two controls, anchor; skipped without its data when
// the entry does not take cubics). A command above 6, or one whose pairs
// run past the entry's data, ends the path. A sub-path fills only when it
// has at least two segments: a lone segment between moves is stroked but
// never filled.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"
#include "render/drawing/drawing_path_buffer.h"

namespace tq {

struct PathSegment {
  enum Kind : uint8_t { kLine, kCurve, kCubic };
  Kind kind = kLine;
  SPOINT from;
  // Line: p[0]; curve: control p[0], anchor p[1]; cubic: controls p[0] and
  // p[1], anchor p[2].
  SPOINT p[3] = {};
  SPOINT end() const { return p[kind]; }
};

// The walk's state between entries (a continuing entry walks on with it).
// The visitor offers:
//   void beginSubpath(SPOINT start, bool fillable);  // before its first segment
//   void segment(const PathSegment& s, bool fillable);
//   void endSubpath(SPOINT start, SPOINT end, bool fillable);
// A sub-path is announced once its fate is known: at its second segment,
// or at its end for a lone one, so its first segment is held back until then.
class DrawingPathWalk {
 public:
  explicit DrawingPathWalk(SPOINT pen) : pen_(pen), start_(pen) {}

  // Walks one entry; the sub-path open at its end stays open (finish ends it).
  template <class V>
  void walk(const DrawingPathBuffer& buffer, const DrawingPathEntry& e, V& v) {
    static constexpr uint32_t kPairs[] = {0, 1, 1, 2, 2, 2, 3};
    const uint32_t* commands = buffer.commands().data();
    const float* data = buffer.data().data();
    uint32_t at = e.dataStart;
    for (uint32_t i = e.commandStart; i < e.commandEnd; ++i) {
      const uint32_t c = commands[i];
      if (c > 6) break;
      if (c == 0 || (c == 6 && !e.cubics)) continue;
      const uint32_t taken = 2 * kPairs[c];
      if (taken > e.dataEnd - at) break;
      auto point = [&](uint32_t k) { return SPOINT{floatTwips(data[at + 2 * k]), floatTwips(data[at + 2 * k + 1])}; };
      PathSegment s;
      s.from = pen_;
      switch (c) {
        case 1: moveTo(point(0), v); break;
        case 4: moveTo(point(1), v); break;
        case 2: s.p[0] = point(0); break;
        case 5: s.p[0] = point(1); break;
        case 3:
          s.kind = PathSegment::kCurve;
          s.p[0] = point(0);
          s.p[1] = point(1);
          break;
        case 6:
          s.kind = PathSegment::kCubic;
          s.p[0] = point(0);
          s.p[1] = point(1);
          s.p[2] = point(2);
          break;
      }
      at += taken;
      if (c != 1 && c != 4) add(s, v);
    }
  }

  // Ends the open sub-path (the path is over).
  template <class V>
  void finish(V& v) {
    if (segments_ == 1) {
      v.beginSubpath(start_, false);
      v.segment(held_, false);
      v.endSubpath(start_, pen_, false);
    } else if (segments_ > 1) {
      v.endSubpath(start_, pen_, true);
    }
    segments_ = 0;
    start_ = pen_;
  }

  SPOINT pen() const { return pen_; }

  // A visitor that only moves the pen.
  struct Ignore {
    void beginSubpath(SPOINT, bool) {}
    void segment(const PathSegment&, bool) {}
    void endSubpath(SPOINT, SPOINT, bool) {}
  };

 private:
  template <class V>
  void moveTo(SPOINT p, V& v) {
    finish(v);
    pen_ = start_ = p;
  }
  template <class V>
  void add(const PathSegment& s, V& v) {
    pen_ = s.end();
    if (segments_ == 0) {
      held_ = s;
      segments_ = 1;
      return;
    }
    if (segments_ == 1) {
      v.beginSubpath(start_, true);
      v.segment(held_, true);
      segments_ = 2;
    }
    v.segment(s, true);
  }

  SPOINT pen_, start_;
  PathSegment held_;
  int segments_ = 0;  // of the open sub-path: none, one held back, or more
};

}  // namespace tq
