// A line's glyphs in batches (line_batches.h).
#include "text/engine/line_batches.h"

#include <algorithm>

#include "text/engine/line_replay.h"
#include "text/fonts/glyphs/outline.h"

namespace tq::text::engine {

namespace {

struct BatchReplay {
  LineRecordSink sink{};
  BatchMode mode;
  GlyphBatchTarget* target;
  ReplayOrigin at;
  GlyphBatchKey key;
  bool draws = false;  // whether this pass draws the current key's glyphs
  GlyphBatchEntry inline_[kInlineBatchEntries];
  std::vector<GlyphBatchEntry> heap;
  GlyphBatchEntry* entries = inline_;
  int32_t capacity = kInlineBatchEntries;
  int32_t count = 0;
  bool any = false;

  void flush() {
    if (count > 0) target->drawBatch(key, entries, count);
    count = 0;
  }
  static int32_t glyph(LineRecordSink* s, void* font, int32_t glyph, int32_t size, const uint64_t* caller, int32_t x,
                       int32_t y, int32_t rotation) {
    auto* self = reinterpret_cast<BatchReplay*>(s);
    GlyphBatchKey k;
    k.font = static_cast<fonts::SfntFont*>(font);
    k.size = size;
    k.colour = caller ? uint32_t(caller[1]) : 0xFF000000u;
    if (caller) k.style[0] = caller[2], k.style[1] = caller[3];
    k.glyphRotation = rotation & 3;
    k.groupRotation = self->at.rotation;
    if (!self->any || !(k == self->key)) {
      self->flush();
      self->key = k;
      self->any = true;
      const bool device = k.font && k.font->source && k.font->source->kind == 1;
      self->draws = k.font && (self->mode == BatchMode::kDeviceFonts) == device;
    }
    if (!self->draws) return 0;
    // A record holding more glyphs than the line counted (none the engine
    // writes) draws in pieces rather than past the buffer.
    if (self->count == self->capacity) self->flush();
    GlyphBatchEntry& e = self->entries[self->count++];
    self->at.place(x, y, &e.x, &e.y);
    e.glyph = uint32_t(glyph);
    return 0;
  }
  static int32_t groupBegin(LineRecordSink* s, int32_t, int32_t x, int32_t y, int32_t rotation, int32_t, int32_t) {
    auto* self = reinterpret_cast<BatchReplay*>(s);
    self->flush();
    self->any = false;
    self->at.enter(x, y, rotation);
    return 0;
  }
  static int32_t groupEnd(LineRecordSink* s) {
    auto* self = reinterpret_cast<BatchReplay*>(s);
    self->flush();
    self->any = false;
    self->at.leave();
    return 0;
  }
};

}  // namespace

bool drawGlyphBatches(const LineRecord* record, BatchMode mode, int32_t originX, int32_t originY,
                      int32_t lineRotation, int32_t glyphCount, GlyphBatchTarget* target) {
  if (!record || !target || glyphCount <= 0) return false;
  BatchReplay r;
  r.mode = mode;
  r.target = target;
  r.at.ox = originX, r.at.oy = originY, r.at.rotation = lineRotation & 3;
  const bool heap = glyphCount > kInlineBatchEntries;
  if (heap) {
    r.heap.resize(size_t(glyphCount));
    r.entries = r.heap.data();
    r.capacity = glyphCount;
  }
  r.sink.glyph = BatchReplay::glyph;
  r.sink.groupBegin = BatchReplay::groupBegin;
  r.sink.groupEnd = BatchReplay::groupEnd;
  replayLineRecord(record, &r.sink);
  r.flush();
  return heap;
}

GlyphBatchOutlines::~GlyphBatchOutlines() {
  for (auto& s : scalers_) fonts::scalerDestroy(s.second);
}

fonts::GlyphScaler* GlyphBatchOutlines::scalerFor(fonts::SfntFont* font) {
  for (auto& s : scalers_)
    if (s.first == font) return s.second;
  fonts::EngineErrorCode error = 0;
  fonts::GlyphScaler* scaler = fonts::scalerCreate(allocator_, &error, font, allocator_, fonts::kRenderGrey, 0);
  if (scaler) fonts::scalerSetCurveMode(scaler, &error, fonts::kCurvesQuadratic);
  if (scaler && error) {
    fonts::scalerDestroy(scaler);
    scaler = nullptr;
  }
  scalers_.emplace_back(font, scaler);
  return scaler;
}

void GlyphBatchOutlines::drawBatch(const GlyphBatchKey& key, const GlyphBatchEntry* entries, int32_t count) {
  if (key.size <= 0) return;
  fonts::GlyphScaler* scaler = scalerFor(key.font);
  if (!scaler) {
    ok_ = false;
    return;
  }
  const int32_t turn = key.rotation();
  fonts::GlyphTransform t;
  // Pixels per em in 16.16: the size is in layout units (2048 a pixel).
  t.a = t.d = int32_t(std::min<int64_t>(int64_t(key.size) * 32, INT32_MAX));
  sink_->beginFill(key.colour);
  for (int32_t i = 0; i < count; ++i) {
    fonts::GlyphOutline o;
    fonts::EngineErrorCode error = 0;
    fonts::characterGlyphOutline(scaler, &error, entries[i].glyph, t, &o);
    if (!error) {
      const double ox = double(entries[i].x) / 2048, oy = double(entries[i].y) / 2048;
      // An outline point (16.16 pixels, y up) turned like a record offset,
      // then flipped to y down.
      auto at = [&](fonts::FixedPoint p, double* x, double* y) {
        const double px = double(p.x) / 65536, py = double(p.y) / 65536;
        double dx = px, dy = py;
        switch (turn) {
          case 1: dx = -py, dy = px; break;
          case 2: dx = -px, dy = -py; break;
          case 3: dx = py, dy = -px; break;
          default: break;
        }
        *x = ox + dx, *y = -(oy + dy);
      };
      uint32_t position = 0;
      fonts::OutlineSegment seg{};
      double x1, y1, x2, y2;
      while (int32_t type = fonts::nextOutlineSegment(&o, &position, &seg)) {
        switch (type) {
          case fonts::kSegMove: at(seg.p1, &x1, &y1), sink_->moveTo(x1, y1); break;
          case fonts::kSegLine: at(seg.p1, &x1, &y1), sink_->lineTo(x1, y1); break;
          case fonts::kSegQuad:
            at(seg.p1, &x1, &y1), at(seg.p2, &x2, &y2);
            sink_->quadTo(x1, y1, x2, y2);
            break;
          default: ok_ = false; break;
        }
      }
    } else {
      ok_ = false;
    }
    allocator_->release(o.buffer);
  }
  sink_->endFill();
}

}  // namespace tq::text::engine
