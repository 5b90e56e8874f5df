// A text block's paragraph and lines (text_block_core.h).
#include "text/engine/text_block_core.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "text/engine/line_batches.h"
#include "text/engine/line_replay.h"
#include "text/fonts/glyphs/glyph_scaler.h"
#include "text/fonts/glyphs/outline.h"
#include "text/layout/analysis.h"
#include "text/layout/shaping.h"
#include "text/unicode/unicode.h"

namespace tq::text::engine {

namespace {

// Builds one paragraph in a LayoutBuffer, cuts it into lines and answers questions about them. A
// build runs beginBuild, then appendText and appendGraphic, then finishBuild; prepare shapes the
// result, after which fit finds a line's end and makeLine turns that fit into a LineGeometry and a
// record. state_ follows these stages: 0 while building, 1 analysed, 2 shaped. Drawn bounds, atoms
// and glyph outlines come from replaying the record. SoftHyphens reads the core's text, runs and
// prepare settings to lay out trial words for fitLine. Engine errors gather in buffer_->error,
// which the methods check after their engine calls.
constexpr int32_t kModuleTextBlock = 0x43;
// Fills all four drawnBounds of a line on which no glyph gave an extent.
constexpr int32_t kNoBounds = 0x7FFFFFF;

int32_t roundUnits(double x) { return spacingUnits(x); }

}  // namespace

int32_t layoutUnits(double pixels) { return spacingUnits(pixels); }

// --- tab stops -----------------------------------------------------------------------

bool BlockTabStops::findStop(int32_t x, int32_t* stop, int32_t* alignment, const uint16_t** token,
                             int32_t* tokenLength) {
  // Stop positions are in pixels from the block's origin, while x and the answer are layout units
  // from the line's start, so the line's offset is taken off each stop. The difference is 64-bit
  // because two int32_t values can differ by more than an int32_t holds.
  const int64_t c = roundUnits(lineStartOffset_);
  static constexpr int32_t kKinds[] = {kTabStart, kTabCentre, kTabEnd, kTabDecimal};
  if (stops_) {
    for (const TabStopValue& s : *stops_) {
      const int64_t d = int64_t(roundUnits(s.position)) - c;
      // The first stop past x in list order wins, so the list has to be sorted by position for
      // this to be the nearest. A stop exactly at x is passed over, which keeps a tab from having
      // no advance. The token returned points into the stop's own string and lives no longer than
      // it.
      if (d <= x) continue;
      *stop = int32_t(std::min<int64_t>(d, std::numeric_limits<int32_t>::max()));
      *alignment = kKinds[s.alignment & 3];
      *token = reinterpret_cast<const uint16_t*>(s.token.data());
      *tokenLength = int32_t(s.token.size());
      return true;
    }
  }
  // A start stop at the next multiple of 48 pixels of the block's line.
  const double at = std::floor((double(x) / 2048 + lineStartOffset_) / 48) * 48 + 48 - lineStartOffset_;
  *stop = roundUnits(at);
  *alignment = kTabStart;
  *token = nullptr;
  *tokenLength = 0;
  // With x at 100 pixels and a line offset of 10, floor(110 / 48) is 2, so the stop is 2 * 48 + 48
  // - 10 = 134 pixels. There is thus an answer even without a stop list.
  return true;
}

bool BlockTabStops::startsWithToken(int32_t textIndex, const uint16_t* token, int32_t tokenLength) {
  // An empty token matches nowhere, and a negative index is refused before the cast to size_t
  // below would turn it into a huge one.
  if (!rawText_ || textIndex < 0 || tokenLength <= 0) return false;
  if (size_t(textIndex) + size_t(tokenLength) > rawText_->size()) return false;
  return std::equal(token, token + tokenLength, reinterpret_cast<const uint16_t*>(rawText_->data()) + textIndex);
}

// --- building ------------------------------------------------------------------------

void TextBlockCore::releaseCreationData() {
  // Returns the core to state 0 from any stage, also when nothing was built. Pointers into the old
  // buffer's entries or clusters end here.
  if (buffer_) destroyLayoutBuffer(buffer_);
  buffer_ = nullptr;
  fonts_.clear();
  state_ = 0;
  paragraphEnd_ = 0;
  graphicCount_ = 0;
  runs_.clear();
  text_.clear();
  softHyphens_ = false;
}

int32_t TextBlockCore::beginBuild(fonts::EngineAllocator* allocator, int32_t bidiLevel, fonts::EngineErrorCode* error) {
  releaseCreationData();
  allocator_ = allocator;
  bidiLevel_ = bidiLevel;
  // The level is kept in bidiLevel_ as well, because each soft hyphen trial creates its own buffer
  // with it.
  buffer_ = createLayoutBuffer(allocator, error, bidiLevel);
  if (!buffer_) {
    fonts::setFirstError(error, fonts::makeError(1, kModuleTextBlock, fonts::kErrAlloc));
    return -1;
  }
  return 0;
}

void TextBlockCore::applyFormat(int32_t first, int32_t end, const ElementFormatCore* f, fonts::SfntFont* font,
                                const ElementFormatCore* join, bool text) {
  applyFormatTo(buffer_, first, end, f, font, join, text);
}

void TextBlockCore::applyFormatTo(LayoutBuffer* b, int32_t first, int32_t end, const ElementFormatCore* f,
                                  fonts::SfntFont* font, const ElementFormatCore* join, bool text) {
  // A font size of 0 means 12. Tracking is divided by the size, so it is stored as a fraction of
  // the em: 3 pixels at size 12 is 0.25, or 512 units.
  const double size = f->fontSize == 0 ? 12 : f->fontSize;
  // Alignment baseline 6 defers to the dominant baseline.
  const int32_t alignment = f->alignmentBaseline == 6 ? f->dominantBaseline : f->alignmentBaseline;
  // Packs ARGB: alpha 0.5 gives int(127.5) = 127, so red becomes 0x7FFF0000. The geometry replay
  // reads the alpha back from bits 24 to 31.
  const uint64_t colour = (uint64_t(uint32_t(int32_t(f->alpha * 255)) & 0xFF) << 24) | (f->color & 0xFFFFFF);
  for (int32_t i = first; i < end; ++i) {
    LayoutEntry& e = b->entries[i];
    setExtensionField<int32_t>(b, i, &EntryExtension::baselineShift, -roundUnits(f->baselineShift));
    setExtensionField<uint8_t>(b, i, &EntryExtension::alignmentBaseline, uint8_t(alignment));
    setExtensionField<uint8_t>(b, i, &EntryExtension::dominantBaseline, uint8_t(f->dominantBaseline));
    setTracking(b, i, roundUnits(f->trackingLeft / size), roundUnits(f->trackingRight / size));
    e.fontSize = roundUnits(size);
    // caller[0] is left alone here; for a graphic it holds the ordinal, which appendGraphic writes
    // after this call.
    e.caller[1] = colour;
    e.caller[2] = 0;
    e.caller[3] = 0;
    // A graphic gets neither font nor text rotation here; appendGraphic sets its rotation from its
    // own argument.
    if (text) {
      e.font = font;
      e.flags = (e.flags & ~kFlagRotationMask) | (uint32_t(f->textRotation & 7) << kFlagRotationShift);
    }
  }
  // Replaces the ligature, break and kerning bits and keeps the rest of word1. Each value is
  // masked after its shift, so one out of range cannot spill into a neighbouring field.
  auto joinValues = [](ClusterRecord& c, const ElementFormatCore* v) {
    c.word1 = (c.word1 & ~(kJoinLigatureMask | kJoinBreakMask | kJoinKerningMask)) |
              (uint32_t(v->ligatureLevel) & kJoinLigatureMask) |
              ((uint32_t(v->breakOpportunity) << kJoinBreakShift) & kJoinBreakMask) |
              ((uint32_t(v->kerning) << kJoinKerningShift) & kJoinKerningMask);
  };
  // A cluster's join bits describe the boundary before its entry. The first boundary lies between
  // this run and the one before, so it takes `join` when given; with a null `join` the run's own
  // format covers it too.
  for (int32_t i = join ? first + 1 : first; i < end; ++i) joinValues(b->clusters[i], f);
  if (join && first < end) joinValues(b->clusters[first], join);
  // Cases 4, 5 and 6 become transform kinds 1, 2 and 3; other values leave the text as it is.
  if (text && f->typographicCase >= 4 && f->typographicCase <= 6) {
    applyCaseTransform(b, first, end, f->typographicCase - 3);
  }
}

int32_t TextBlockCore::appendText(const uint16_t* text, int32_t length, int32_t textIndex,
                                  const ElementFormatCore* format, fonts::SfntFont* font,
                                  const ElementFormatCore* join, fonts::EngineErrorCode* error) {
  // Empty text succeeds before the format is looked at, so an empty run may come with a null
  // format.
  if (!text || length <= 0) return 0;
  if (!format) return kErrorNullFormat;
  const int32_t first = buffer_->count;
  appendText_(text, length, textIndex);
  if (buffer_->error != 0) {
    const fonts::EngineErrorCode e = buffer_->error;
    // A state error from decoding is answered as an unpaired surrogate through the return value,
    // with the caller's error left unset. The buffer's error is cleared first so that later checks
    // do not report it a second time.
    buffer_->error = 0;
    if (fonts::errorKind(e) == fonts::kErrState) return kErrorUnpairedSurrogate;
    fonts::setFirstError(error, e);
    return -1;
  }
  applyFormat(first, buffer_->count, format, font, join, true);
  if (buffer_->error != 0) {
    fonts::setFirstError(error, buffer_->error);
    return -1;
  }
  // The format is copied into the run, so the caller's may go away, but the font is kept as a
  // pointer. SoftHyphens::build formats its trial words from these runs.
  runs_.push_back(Run{textIndex, length, *format, font});
  // text_ is indexed by text index. Positions skipped since the last run, such as those of
  // graphics, are filled with U+FDEF: after "ab" at 0, a run at 3 puts one filler at 2.
  if (text_.size() < size_t(textIndex)) text_.resize(size_t(textIndex), u'\uFDEF');
  text_.replace(size_t(textIndex), std::min(text_.size() - size_t(textIndex), size_t(length)),
                reinterpret_cast<const char16_t*>(text), size_t(length));
  // Once a soft hyphen is seen the flag stays set until the next build; without it fit passes no
  // hyphenator.
  softHyphens_ = softHyphens_ || std::find(text, text + length, uint16_t(0xAD)) != text + length;
  return 0;
}

void TextBlockCore::appendText_(const uint16_t* text, int32_t length, int32_t textIndex) {
  tq::text::appendText(buffer_, text, 0, length, decodeUtf16, textIndex);
}

int32_t TextBlockCore::appendGraphic(int32_t textIndex, double width, double height, int32_t rotation,
                                     const ElementFormatCore* format, fonts::SfntFont* font,
                                     const ElementFormatCore* join, fonts::EngineErrorCode* error) {
  if (!format) return kErrorNullFormat;
  const int32_t at = buffer_->count;
  appendEntry(buffer_, kEntryGraphic, textIndex);
  if (buffer_->error != 0) {
    fonts::setFirstError(error, buffer_->error);
    return -1;
  }
  LayoutEntry& e = buffer_->entries[at];
  e.code = 0xFDEF;
  int32_t* box = static_cast<int32_t*>(e.content);
  // The box is left, right, top, bottom with y downwards and its bottom on the baseline: 10 by 5
  // pixels gives 0, 20480, -10240, 0.
  box[0] = 0, box[1] = roundUnits(width), box[2] = -roundUnits(height), box[3] = 0;
  applyFormat(at, at + 1, format, font, join, false);
  buffer_->entries[at].flags =
      (buffer_->entries[at].flags & ~kFlagRotationMask) | (uint32_t(rotation & 3) << kFlagRotationShift);
  // Ordinals count graphics in append order from 0 and come back through the record's caller
  // values as LineGeometry::graphics and AtomInfo::graphic.
  buffer_->entries[at].caller[0] = uint64_t(graphicCount_++);
  if (buffer_->error != 0) {
    fonts::setFirstError(error, buffer_->error);
    return -1;
  }
  return 0;
}

int32_t TextBlockCore::finishBuild(const ElementFormatCore* endFormat, fonts::EngineErrorCode* error) {
  if (endFormat) {
    // The cluster array has one element more than there are entries; this last one holds the join
    // after the final entry.
    ClusterRecord& c = buffer_->clusters[buffer_->count];
    c.word1 = (c.word1 & ~(kJoinLigatureMask | kJoinBreakMask | kJoinKerningMask)) |
              (uint32_t(endFormat->ligatureLevel) & kJoinLigatureMask) |
              ((uint32_t(endFormat->breakOpportunity) << kJoinBreakShift) & kJoinBreakMask) |
              ((uint32_t(endFormat->kerning) << kJoinKerningShift) & kJoinKerningMask);
  }
  // Analysis covers the whole paragraph, so it runs once all entries are in, and state_ moves to 1
  // only if it succeeds.
  analyseParagraph(buffer_, 0, buffer_->count);
  if (buffer_->error != 0) {
    fonts::setFirstError(error, buffer_->error);
    return -1;
  }
  state_ = 1;
  return 0;
}

int32_t TextBlockCore::prepare(const JustifierPolicy* policy, int32_t lineRotation, fonts::FontCandidateSource* fallback,
                               fonts::EngineErrorCode* error) {
  // Shaping happens once per build. A later call returns the kept end and ignores its arguments,
  // so a new policy, rotation or fallback needs a new build.
  if (state_ == 2) return paragraphEnd_;
  // Kept for SoftHyphens::build, which has to shape a trial word with the same settings as the
  // paragraph.
  policy_ = policy, lineRotation_ = lineRotation, fallback_ = fallback;
  const int32_t n = buffer_->count;
  prepareForLines(buffer_, 0, n, policy);
  assignOrientation(buffer_, 0, n, lineRotation == 3, 0);
  paragraphEnd_ = shapeRange(buffer_, 0, n, fallback, 0);
  if (buffer_->error != 0) {
    fonts::setFirstError(error, buffer_->error);
    return -1;
  }
  state_ = 2;
  return paragraphEnd_;
}

bool TextBlockCore::fit(int32_t start, double width, bool forceFit, const JustifierPolicy* policy,
                        TabStopQuery* tabs, LineFitResult* result) {
  *result = {};
  // A hyphenation trial may change the entry count: the fitter answers
  // the paragraph end after it.
  paragraphEnd_ = fitLine(buffer_, start, paragraphEnd_, layoutUnits(width), forceFit, 0, policy, tabs,
                          softHyphens_ ? &hyphens_ : nullptr, result);
  // The error stays on the buffer and is not cleared, so a later makeLine on the same build fails
  // as well.
  return buffer_->error == 0;
}

int32_t TextBlockCore::textIndexOf(int32_t entry) const {
  if (!buffer_) return 0;
  // The clamp admits count itself, whose cluster exists and gives the text index after the last
  // entry.
  entry = std::clamp(entry, 0, buffer_->count);
  return int32_t(buffer_->clusters[entry].word0 & kClusterTextIndexMask);
}

int32_t TextBlockCore::boundary(int32_t textIndex, bool next, bool words) {
  if (!buffer_) return -1;
  return next ? nextAtomBoundary(buffer_, textIndex, words) : previousAtomBoundary(buffer_, textIndex, words);
}

// --- baselines and geometry -----------------------------------------------------------

void rangeBaselines(const LayoutBuffer* b, int32_t first, int32_t end, fonts::SfntFont* baselineFont,
                    int32_t baselineSize, int32_t baselineZero, bool vertical, int32_t r[8],
                    fonts::EngineErrorCode* error) {
  fonts::SfntFont* font = baselineFont;
  int32_t size = baselineSize;
  if (!font) {
    // The first largest font of the range, nested groups included (their
    // depth is bounded by the buffer's group limit).
    struct Walk {
      static void run(const LayoutBuffer* b, int32_t first, int32_t end, fonts::SfntFont** font, int32_t* size) {
        for (int32_t i = first; i < end; ++i) {
          const LayoutEntry& e = b->entries[i];
          if (LayoutBuffer* g = groupBuffer(e)) {
            run(g, 0, g->count, font, size);
          } else if (e.isText() && e.font && e.fontSize > *size) {
            *font = static_cast<fonts::SfntFont*>(e.font);
            *size = e.fontSize;
          }
        }
      }
    };
    size = 0;
    Walk::run(b, first, end, &font, &size);
  }
  // A range without a font, such as one holding just graphics, leaves all eight values zero.
  for (int i = 0; i < 8; ++i) r[i] = 0;
  if (font) {
    BaselineTable t{};
    computeBaselines(error, font, size, baselineZero, vertical, &t);
    for (int i = 0; i < 6; ++i) r[i] = t.values[i];
  }
  const bool ideographic = baselineZero >= 0 && baselineZero <= 2;
  // r[6] and r[7] are the ascent and descent used for line boxes, atoms and the dump. They come
  // from slots 0 and 2 for baselineZero 0 to 2, and from slots 4 and 5 otherwise.
  r[6] = ideographic ? r[0] : r[4];
  r[7] = ideographic ? r[2] : r[5];
}

void layoutBoxOf(double textWidth, int32_t a, int32_t d, int32_t rotation, int32_t out[4]) {
  // Works in twentieths of a pixel, as left, right, top, bottom with y downwards. Width 100,
  // ascent 12 * 2048 and descent -3 * 2048 give W 2000, A -240 and D 60: rotation 0 yields 0,
  // 2000, -240, 60 and rotation 1 yields -240, 60, -2000, 0. The clamp keeps the conversion to
  // int32_t in range.
  const int32_t W = int32_t(std::clamp(std::ceil(textWidth * 20), -1e9, 1e9));
  const int32_t A = int32_t(std::floor(-double(a) / 2048 * 20));
  const int32_t D = int32_t(std::ceil(-double(d) / 2048 * 20));
  switch (rotation & 3) {
    case 0: out[0] = std::min(0, W), out[1] = std::max(0, W), out[2] = std::min(A, D), out[3] = std::max(A, D); break;
    case 1: out[0] = std::min(A, D), out[1] = std::max(A, D), out[2] = std::min(-W, 0), out[3] = std::max(-W, 0); break;
    case 2: out[0] = std::min(0, -W), out[1] = std::max(0, -W), out[2] = std::min(-A, -D), out[3] = std::max(-A, -D); break;
    default: out[0] = std::min(-A, -D), out[1] = std::max(-A, -D), out[2] = 0, out[3] = std::max(W, 0); break;
  }
}

namespace {

// Replays a line into its drawn bounds, graphics extents, glyph and atom
// counts and graphic list.
struct GeometrySink {
  // Has to stay the first member: the callbacks get a LineRecordSink pointer and cast it to the
  // whole object.
  LineRecordSink sink{};
  LineGeometry* line;
  ReplayOrigin at;
  double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
  bool any = false;

  void extend(double x0, double y0, double x1, double y1) {
    xmin = std::min(xmin, x0), xmax = std::max(xmax, x1), ymin = std::min(ymin, y0), ymax = std::max(ymax, y1);
    any = true;
  }
  static int32_t glyph(LineRecordSink* s, void* font, int32_t, int32_t size, const uint64_t*, int32_t x, int32_t y,
                       int32_t rotation) {
    auto* self = reinterpret_cast<GeometrySink*>(s);
    auto* f = static_cast<fonts::SfntFont*>(font);
    int32_t px = self->at.ox, py = self->at.oy;
    rotateOffset(&px, &py, self->at.rotation, x, y);
    // A glyph without a usable font adds neither to the bounds nor to the glyph counts that
    // drawLineGlyphs later passes on.
    if (f && f->unitsPerEm > 0) {
      const double k = double(size) / f->unitsPerEm;
      // Uses the font's overall box and not the glyph's outline, so the bounds are wider than the
      // ink for most glyphs.
      double bx0 = f->fontBox[0] * k, by0 = f->fontBox[1] * k, bx1 = f->fontBox[2] * k, by1 = f->fontBox[3] * k;
      // Turns the box by the group's and the glyph's rotation together, then swaps edges so that
      // minimum and maximum stay in order. For code 1 a box of x 0 to 10 and y -2 to 8 becomes x
      // -8 to 2 and y 0 to 10.
      switch ((self->at.rotation + rotation) & 3) {
        case 0: break;
        case 1: std::swap(bx0, by0), std::swap(bx1, by1), bx0 = -bx0, bx1 = -bx1, std::swap(bx0, bx1); break;
        case 2: bx0 = -bx0, bx1 = -bx1, by0 = -by0, by1 = -by1, std::swap(bx0, bx1), std::swap(by0, by1); break;
        default: std::swap(bx0, by0), std::swap(bx1, by1), by0 = -by0, by1 = -by1, std::swap(by0, by1); break;
      }
      self->extend(px + bx0, py + by0, px + bx1, py + by1);
      if (f->source && f->source->kind == 1) ++self->line->deviceGlyphCount;
      else ++self->line->playerGlyphCount;
    }
    return 0;
  }
  static int32_t graphic(LineRecordSink* s, int32_t, const uint64_t* caller, int32_t x, int32_t y, int32_t) {
    auto* self = reinterpret_cast<GeometrySink*>(s);
    int32_t px = self->at.ox, py = self->at.oy;
    rotateOffset(&px, &py, self->at.rotation, x, y);
    // Positions leave as pixels with y turned downwards, and the opacity is the top byte of the
    // packed colour scaled to 0..1.
    self->line->graphics.push_back(
        {int32_t(caller[0]), double(px) / 2048, -double(py) / 2048, double((caller[1] >> 24) & 0xFF) / 255});
    return 0;
  }
  static int32_t groupBegin(LineRecordSink* s, int32_t, int32_t x, int32_t y, int32_t rotation, int32_t, int32_t) {
    reinterpret_cast<GeometrySink*>(s)->at.enter(x, y, rotation);
    return 0;
  }
  static int32_t groupEnd(LineRecordSink* s) {
    reinterpret_cast<GeometrySink*>(s)->at.leave();
    return 0;
  }
  static int32_t atom(LineRecordSink* s, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    ++reinterpret_cast<GeometrySink*>(s)->line->atomCount;
    return 0;
  }
};

}  // namespace

bool TextBlockCore::makeLine(int32_t start, const LineFitResult& fit, double width, int32_t lineRotation,
                             int32_t baselineZero, fonts::SfntFont* baselineFont, double baselineFontSize,
                             LineGeometry* line, LineRecordHolder* holder, fonts::EngineErrorCode* error) {
  const int32_t e = fit.lineEnd;
  *line = LineGeometry{};
  line->engineStart = start;
  line->engineTrailingStart = fit.trailingStart;
  line->engineEnd = e;
  line->beginIndex = textIndexOf(start);
  line->trailingIndex = textIndexOf(fit.trailingStart);
  line->endIndex = textIndexOf(e);
  line->specifiedWidth = width;
  line->unjustifiedTextWidth = double(fit.naturalWidth) / 2048;
  line->textWidth = double(fit.justifiedWidth) / 2048;
  line->hasTabs = fit.hasTabs != 0;
  line->lineRotation = lineRotation;
  // A line that stops where the break value forbids a break was cut by force. The paragraph's end
  // is never counted as such.
  line->emergency = e < buffer_->count ? buffer_->clusters[e].breakValue() == kBreakNone : false;
  // The baselines come first because both placeBaselines and the layout box take them. A given
  // baseline font sets the size; otherwise 0 is passed and the range is searched for its largest
  // font.
  rangeBaselines(buffer_, start, e, baselineFont, baselineFont ? roundUnits(baselineFontSize) : 0, baselineZero,
                 lineRotation == 1 || lineRotation == 3, line->baselines, error);
  if (fonts::failed(error)) return false;
  placeBaselines(buffer_, start, e, line->baselines);
  layoutBoxOf(line->textWidth, line->baselines[6], line->baselines[7], lineRotation, line->layoutBox);
  LineRecord* record = buildLineRecord(buffer_, start, fit.trailingStart, e, nullptr);
  if (!record || buffer_->error != 0) {
    // The holder has not taken the record yet, so it is freed here. On failure the holder keeps
    // what it had, although *line has already been overwritten.
    if (record) freeLineRecord(allocator_, record);
    fonts::setFirstError(error, buffer_->error != 0 ? buffer_->error : fonts::makeError(2, kModuleTextBlock, 4));
    return false;
  }
  holder->reset(allocator_, record);
  GeometrySink g;
  g.line = line;
  // Starting from the line's rotation puts the replayed positions in the block's frame instead of
  // the line's.
  g.at.rotation = lineRotation;
  g.sink.glyph = GeometrySink::glyph;
  g.sink.graphic = GeometrySink::graphic;
  g.sink.groupBegin = GeometrySink::groupBegin;
  g.sink.groupEnd = GeometrySink::groupEnd;
  g.sink.atom = GeometrySink::atom;
  replayLineRecord(record, &g.sink);
  // Inline graphics: their boxes at their baseline offsets make the extents.
  for (int32_t i = start; i < e; ++i) {
    const LayoutEntry& en = buffer_->entries[i];
    if (en.kind() != kEntryGraphic || !en.content) continue;
    const int32_t* box = static_cast<const int32_t*>(en.content);
    const int32_t off = en.extension ? en.extension->baselineOffset : 0;
    // Extents are measured upwards from the baseline: a graphic 10 pixels high at offset 0 has
    // box[2] = -20480 and so raises graphicsTop to 20480.
    line->graphicsTop = std::max(line->graphicsTop, off - box[2]);
    line->graphicsBottom = std::min(line->graphicsBottom, off - box[3]);
  }
  if (g.any) {
    // Record y points up and bounds y down, hence the negated ymax for the top. Right and bottom
    // get one extra pixel: an xmax of 10 pixels gives (10 + 1) * 20 = 220.
    line->drawnBounds[0] = int32_t(std::floor(g.xmin / 2048 * 20));
    line->drawnBounds[2] = int32_t(std::floor(-g.ymax / 2048 * 20));
    line->drawnBounds[1] = int32_t(std::ceil((g.xmax / 2048 + 1) * 20));
    line->drawnBounds[3] = int32_t(std::ceil((1 - g.ymin / 2048) * 20));
  } else {
    for (int32_t& v : line->drawnBounds) v = kNoBounds;
  }
  return true;
}

// --- atoms ---------------------------------------------------------------------------

void LineRecordHolder::reset(fonts::EngineAllocator* allocator, LineRecord* record) {
  // The holder owns its record and frees it with the allocator it came with, which must still be
  // alive. The new record must not be the one already held, or it would be freed while in use.
  if (record_ && allocator_) freeLineRecord(allocator_, record_);
  allocator_ = allocator;
  record_ = record;
}

namespace {

struct AtomSink {
  // First member for the same reason as in GeometrySink: the callbacks cast the sink pointer back.
  LineRecordSink sink{};
  const LineGeometry* line;
  int32_t wantIndex, wantText, px, py;
  bool byText;
  int32_t count = 0;
  ReplayOrigin at;
  int32_t lastGraphic = -1;
  bool found = false;
  AtomInfo* out;
  std::vector<AtomInfo>* all = nullptr;  // every atom, when given

  static int32_t graphic(LineRecordSink* s, int32_t, const uint64_t* caller, int32_t, int32_t, int32_t) {
    reinterpret_cast<AtomSink*>(s)->lastGraphic = int32_t(caller[0]);
    return 0;
  }
  static int32_t groupBegin(LineRecordSink* s, int32_t, int32_t x, int32_t y, int32_t rotation, int32_t, int32_t) {
    reinterpret_cast<AtomSink*>(s)->at.enter(x, y, rotation);
    return 0;
  }
  static int32_t groupEnd(LineRecordSink* s) {
    reinterpret_cast<AtomSink*>(s)->at.leave();
    return 0;
  }
  static int32_t atom(LineRecordSink* s, int32_t sEdge, int32_t c, int32_t eEdge, int32_t textLeft, int32_t textRight,
                      int32_t wordLeft, int32_t, int32_t level) {
    auto* self = reinterpret_cast<AtomSink*>(s);
    const int32_t index = self->count++;
    const int32_t graphicHere = self->lastGraphic;
    // A graphic belongs to the atom that follows it in the record, so the ordinal is used once and
    // cleared; atoms without a graphic report -1.
    self->lastGraphic = -1;
    if (self->found) return 0;
    const int32_t u = self->line->baselines[6], v = self->line->baselines[7];
    const int32_t h = self->at.ox, g = self->at.oy;
    AtomInfo a;
    // Turns the atom's edges and the line's ascent and descent into a box with y downwards.
    // Unrotated at the origin, edges -2048 and 2048 with ascent 24576 and descent -6144 give left
    // -2048, right 2048, top -24576, bottom 6144. For odd rotations the centre is a y value.
    switch (self->at.rotation & 3) {
      case 0: a.left = sEdge + h, a.bottom = -v - g, a.right = eEdge + h, a.top = -u - g, a.center = c + h; break;
      case 1: a.left = h - u, a.bottom = -sEdge - g, a.right = h - v, a.top = -eEdge - g, a.center = -c - g; break;
      case 2: a.left = h - eEdge, a.bottom = u - g, a.right = h - sEdge, a.top = v - g, a.center = h - c; break;
      default: a.left = v + h, a.bottom = eEdge - g, a.right = u + h, a.top = sEdge - g, a.center = c - g; break;
    }
    // The hit test below needs ordered edges, and the formulas can give them reversed.
    if (a.left > a.right) std::swap(a.left, a.right);
    if (a.top > a.bottom) std::swap(a.top, a.bottom);
    const bool odd = (level & 1) != 0;
    const int32_t lo = odd ? textRight : textLeft, hi = odd ? textLeft : textRight;
    bool match;
    // Listing takes every atom; otherwise an index of 0 or more decides, then the text index, then
    // the point. Text ranges are half-open: an atom over 5 to 6 matches 5 but not 6. Point edges
    // are inclusive, so on a shared edge the earlier atom wins.
    if (self->all) match = true;
    else if (self->wantIndex >= 0) match = index == self->wantIndex;
    else if (self->byText) match = self->wantText >= std::min(lo, hi) && self->wantText < std::max(lo, hi);
    else match = a.left <= self->px && self->px <= a.right && a.top <= self->py && self->py <= a.bottom;
    if (!match) return 0;
    a.index = index;
    a.beginIndex = std::min(lo, hi);
    a.endIndex = std::max(lo, hi);
    a.rotation = self->at.rotation;
    a.bidiLevel = level;
    a.wordBoundaryOnLeft = wordLeft != 0;
    a.graphic = graphicHere;
    if (self->all) {
      self->all->push_back(a);
      return 0;
    }
    *self->out = a;
    self->found = true;
    return 0;
  }
};

}  // namespace

namespace {

// Expects the caller to have set the wanted index, text, point and output, which have no defaults
// in AtomSink.
void replayAtoms(const LineRecord* record, const LineGeometry& line, AtomSink& s) {
  s.line = &line;
  s.at.rotation = line.lineRotation;
  s.sink.graphic = AtomSink::graphic;
  s.sink.groupBegin = AtomSink::groupBegin;
  s.sink.groupEnd = AtomSink::groupEnd;
  s.sink.atom = AtomSink::atom;
  replayLineRecord(record, &s.sink);
}

}  // namespace

bool LineRecordHolder::findAtom(const LineGeometry& line, int32_t atomIndex, int32_t textIndex, bool byText, int32_t x,
                                int32_t y, AtomInfo* out) const {
  if (!record_) return false;
  AtomSink s;
  s.wantIndex = atomIndex, s.wantText = textIndex, s.byText = byText, s.px = x, s.py = y;
  s.out = out;
  replayAtoms(record_, line, s);
  // *out is written only when an atom matched, so on false it still holds what the caller put
  // there.
  return s.found;
}

void LineRecordHolder::atoms(const LineGeometry& line, std::vector<AtomInfo>* out) const {
  out->clear();
  if (!record_) return;
  AtomSink s;
  s.wantIndex = -1, s.wantText = 0, s.byText = false, s.px = 0, s.py = 0;
  // Can be null because the listing branch returns before anything is written through `out`.
  s.out = nullptr;
  s.all = out;
  replayAtoms(record_, line, s);
}

// --- soft hyphens --------------------------------------------------------------------

void* SoftHyphens::begin(int32_t textStart, int32_t textEnd) {
  const std::u16string& t = block_->text_;
  // text_ grows only with text runs, so a word that reaches a graphic at the paragraph's end goes
  // past its size and is refused here.
  if (textStart < 0 || textEnd <= textStart || size_t(textEnd) > t.size()) return nullptr;
  // Each trial builds and shapes the whole word again: a "word" longer
  // than any of a natural language is left whole, so a run of one huge
  // word full of soft hyphens costs no more than one without them.
  if (textEnd - textStart > kMaxHyphenatedWord) return nullptr;
  const auto from = t.begin() + textStart, to = t.begin() + textEnd;
  // A word without a soft hyphen has nothing to try, and one with a filler spans a graphic or gap
  // that cannot be rebuilt from text alone. The iterator starts one before the word so that the
  // first next() can stop on its first character; end() deletes it.
  if (std::find(from, to, u'\u00AD') == to || std::find(from, to, u'\uFDEF') != to) return nullptr;
  return new Word{textStart, textEnd, textStart - 1};
}

bool SoftHyphens::next(void* iterator) {
  auto* w = static_cast<Word*>(iterator);
  const std::u16string& t = block_->text_;
  for (int32_t i = w->current + 1; i < w->end; ++i) {
    if (t[size_t(i)] == u'\u00AD') {
      w->current = i;
      return true;
    }
  }
  w->current = w->end;
  return false;
}

LayoutBuffer* SoftHyphens::build(void* iterator, int32_t* first, int32_t* end) {
  const auto* w = static_cast<const Word*>(iterator);
  TextBlockCore& c = *block_;
  // Refuses to build before the first next() or after the last one failed.
  if (w->current < w->start || w->current >= w->end) return nullptr;
  fonts::EngineErrorCode error = 0;
  LayoutBuffer* b = createLayoutBuffer(c.allocator_, &error, c.bidiLevel_);
  if (!b) return nullptr;
  const uint16_t* text = reinterpret_cast<const uint16_t*>(c.text_.data());
  const uint16_t hyphen = u'-';
  // Lays out the text before the soft hyphen, a visible '-' at the soft hyphen's own text index,
  // then the rest, so text indices match the paragraph's. For a word at 10 to 15 with the soft
  // hyphen at 12, the pieces start at 10, 12 and 13.
  tq::text::appendText(b, text + w->start, 0, w->current - w->start, decodeUtf16, w->start);
  const int32_t at = b->count;
  tq::text::appendText(b, &hyphen, 0, 1, decodeUtf16, w->current);
  tq::text::appendText(b, text + w->current + 1, 0, w->end - w->current - 1, decodeUtf16, w->current + 1);
  // Each entry takes the format of the run its text index lies in.
  for (int32_t i = 0; i < b->count && b->error == 0; ++i) {
    const int32_t index = int32_t(b->clusters[i].word0 & kClusterTextIndexMask);
    for (const TextBlockCore::Run& r : c.runs_) {
      if (index < r.textIndex || index >= r.textIndex + r.length) continue;
      TextBlockCore::applyFormatTo(b, i, i + 1, &r.format, r.font, nullptr, true);
      break;
    }
  }
  if (at < b->count) {
    // No ligature or kerning with the hyphen.
    for (int32_t i : {at, at + 1})
      if (i <= b->count) b->clusters[i].word1 &= ~(kJoinLigatureMask | kJoinKerningMask);
  }
  analyseParagraph(b, 0, b->count);
  // Done after the analysis, so that a word boundary it marks before or after the '-' does not
  // remain and the trial still counts as one word.
  for (int32_t i : {at, at + 1})
    if (i <= b->count) b->clusters[i].word0 &= ~kClusterWord;
  prepareForLines(b, 0, b->count, c.policy_);
  assignOrientation(b, 0, b->count, c.lineRotation_ == 3, 0);
  const int32_t shaped = shapeRange(b, 0, b->count, c.fallback_, 0);
  if (b->error != 0) {
    // Passing the error to the paragraph's buffer is what makes the surrounding fit call return
    // false.
    fonts::setFirstError(&c.buffer_->error, b->error);
    destroyLayoutBuffer(b);
    return nullptr;
  }
  *first = 0;
  *end = shaped;
  // The caller owns the trial buffer and hands it back through release().
  return b;
}

void SoftHyphens::release(LayoutBuffer* buffer) {
  if (buffer) destroyLayoutBuffer(buffer);
}

void SoftHyphens::end(void* iterator) { delete static_cast<Word*>(iterator); }

// --- glyph outlines --------------------------------------------------------------------

bool drawLineGlyphs(const LineRecord* record, const LineGeometry& line, fonts::EngineAllocator* allocator,
                    GlyphPathSink* sink, GlyphBatchTarget* deviceGlyphs) {
  // The outlines object serves the player-font pass, and the device pass too when no device target
  // is given. The result reports on this object alone, not on what a separate device target did.
  GlyphBatchOutlines outlines(allocator, sink);
  // Device-font glyphs first, then the others, as the line's node draws them.
  drawGlyphBatches(record, BatchMode::kDeviceFonts, 0, 0, line.lineRotation, line.deviceGlyphCount,
                   deviceGlyphs ? deviceGlyphs : &outlines);
  drawGlyphBatches(record, BatchMode::kPlayerFonts, 0, 0, line.lineRotation, line.playerGlyphCount, &outlines);
  return outlines.ok();
}

}  // namespace tq::text::engine
