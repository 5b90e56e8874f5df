// The layout side of a text block: its paragraph as one LayoutBuffer, built
// run by run from the content the script layer walks (text runs and inline
// graphics with their formats and resolved fonts), prepared and shaped
// once, then fitted line after line; and the geometry of each line made
// from it (widths, baselines, layout and drawn boxes, atoms, the line
// record). Engine memory only: entries name inline graphics by their
// ordinal, never by a collected pointer.
//
// Every call that reaches the layout engine or a font runs while the
// caller holds the font engine state's EngineUse (TextEngineState).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/engine/engine_fonts.h"
#include "text/engine/engine_formats.h"
#include "text/fonts/base/font_candidates.h"
#include "text/layout/baselines.h"
#include "text/layout/layout_buffer.h"
#include "text/layout/line_fitting.h"
#include "text/layout/line_record.h"

namespace tq::text::engine {

// round(x * 2048) for a width or position in pixels, saturated at the
// int32 ends (NaN gives 0) rather than an undefined conversion.
int32_t layoutUnits(double pixels);

// Script errors a build can raise (besides engine errors).
constexpr int32_t kErrorNullFormat = 2175;
constexpr int32_t kErrorUnpairedSurrogate = 2192;

struct TabStopValue {
  int32_t alignment = 0;  // engine_values: 0 start, 1 center, 2 end, 3 decimal
  double position = 0;
  std::u16string token;
};

// Tab stops of a block for one line: the block's stops in order, else a
// start stop every 48 pixels of the block's line coordinate.
class BlockTabStops final : public TabStopQuery {
 public:
  BlockTabStops(const std::vector<TabStopValue>* stops, double lineStartOffset, const std::u16string* rawText)
      : stops_(stops), lineStartOffset_(lineStartOffset), rawText_(rawText) {}
  bool findStop(int32_t position, int32_t* stop, int32_t* alignment, const uint16_t** token,
                int32_t* tokenLength) override;
  bool startsWithToken(int32_t textIndex, const uint16_t* token, int32_t tokenLength) override;

 private:
  const std::vector<TabStopValue>* stops_;
  double lineStartOffset_;
  const std::u16string* rawText_;
};

// One line's fitted geometry, filled by TextBlockCore::makeLine.
struct LineGeometry {
  int32_t engineStart = 0, engineTrailingStart = 0, engineEnd = 0;
  int32_t beginIndex = 0, trailingIndex = 0, endIndex = 0;  // text indices N, T, P
  double specifiedWidth = 0, unjustifiedTextWidth = 0, textWidth = 0;
  bool hasTabs = false;
  bool emergency = false;  // no break opportunity at the line end
  int32_t baselines[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int32_t lineRotation = 0;
  int32_t layoutBox[4] = {0, 0, 0, 0};  // twips: x min, x max, y min, y max
  int32_t drawnBounds[4] = {0x7FFFFFF, 0x7FFFFFF, 0x7FFFFFF, 0x7FFFFFF};
  int32_t graphicsTop = 0, graphicsBottom = 0;  // layout units, y up
  int32_t atomCount = 0;
  int32_t deviceGlyphCount = 0, playerGlyphCount = 0;
  // The inline graphics on the line: ordinal, place (pixels, y down) and
  // the alpha of their format.
  struct Graphic {
    int32_t ordinal;
    double x, y, alpha;
  };
  std::vector<Graphic> graphics;
};

// One atom of a line (line coordinates, layout units, y down).
struct AtomInfo {
  int32_t index = -1;
  int32_t left = 0, bottom = 0, right = 0, top = 0, center = 0;
  int32_t beginIndex = 0, endIndex = 0;
  int32_t rotation = 0, bidiLevel = 0;
  bool wordBoundaryOnLeft = false;
  int32_t graphic = -1;  // ordinal of the inline graphic, or -1
};

// A line's record with the allocator that releases it.
class LineRecordHolder {
 public:
  LineRecordHolder() = default;
  ~LineRecordHolder() { reset(); }
  LineRecordHolder(const LineRecordHolder&) = delete;
  LineRecordHolder& operator=(const LineRecordHolder&) = delete;
  void reset(fonts::EngineAllocator* allocator = nullptr, LineRecord* record = nullptr);
  const LineRecord* get() const { return record_; }
  // Takes the other's record (the other is left empty).
  void take(LineRecordHolder& other) {
    reset(other.allocator_, other.record_);
    other.allocator_ = nullptr, other.record_ = nullptr;
  }

  // The atoms in visual order: by atom index (index >= 0), else the first
  // holding text index (byText), else the first holding the point.
  bool findAtom(const LineGeometry& line, int32_t atomIndex, int32_t textIndex, bool byText, int32_t x, int32_t y,
                AtomInfo* out) const;
  // Every atom in visual order.
  void atoms(const LineGeometry& line, std::vector<AtomInfo>* out) const;

 private:
  fonts::EngineAllocator* allocator_ = nullptr;
  LineRecord* record_ = nullptr;
};

// Where a line's glyphs go as outlines: pixels in line coordinates (y
// down), one fill per run of a colour (alpha in the top byte).
class GlyphPathSink {
 public:
  virtual ~GlyphPathSink() = default;
  virtual void beginFill(uint32_t argb) = 0;
  virtual void moveTo(double x, double y) = 0;
  virtual void lineTo(double x, double y) = 0;
  virtual void quadTo(double cx, double cy, double x, double y) = 0;
  virtual void endFill() = 0;
};
class GlyphBatchTarget;
// The glyphs of a line record in glyph batches (line_batches.h), device-font
// glyphs first, then the rest: those of other fonts as outlines, unhinted,
// at their sizes, places and quarter turns; device-font glyphs go to
// `deviceGlyphs` when given (the painter that draws them as the platform
// does), else as outlines too. False when a font's outlines could not be
// read.
bool drawLineGlyphs(const LineRecord* record, const LineGeometry& line, fonts::EngineAllocator* allocator,
                    GlyphPathSink* sink, GlyphBatchTarget* deviceGlyphs = nullptr);

class TextBlockCore;

// The discretionary hyphens of a block: the line fitter asks for the soft
// hyphens (U+00AD) of a word and has each trial built as a small shaped
// buffer: the word up to the soft hyphen, a "-" standing at the soft
// hyphen's text index, and the rest, with the formats of the runs the
// word lies in. Words holding an inline graphic, and words longer than
// kMaxHyphenatedWord, are not hyphenated.
class SoftHyphens final : public HyphenationProvider {
 public:
  // Longer words are not hyphenated (UTF-16 units).
  static constexpr int32_t kMaxHyphenatedWord = 128;
  explicit SoftHyphens(TextBlockCore* block) : block_(block) {}
  void* begin(int32_t textStart, int32_t textEnd) override;
  bool next(void* iterator) override;
  LayoutBuffer* build(void* iterator, int32_t* first, int32_t* end) override;
  void release(LayoutBuffer* buffer) override;
  void end(void* iterator) override;

 private:
  struct Word {
    int32_t start, end, current;
  };
  TextBlockCore* block_;
};

class TextBlockCore {
 public:
  TextBlockCore() = default;
  ~TextBlockCore() { releaseCreationData(); }
  TextBlockCore(const TextBlockCore&) = delete;
  TextBlockCore& operator=(const TextBlockCore&) = delete;

  // 0 no creation data, 1 buffer built, 2 prepared and shaped.
  int32_t creationState() const { return state_; }
  LayoutBuffer* buffer() const { return buffer_; }
  fonts::EngineAllocator* allocator() const { return allocator_; }
  void releaseCreationData();

  // Building: begin, the runs in text order, finish. Each answers 0, a
  // script error number (2175, 2192) or -1 with *error set to an engine
  // error. A failed build leaves the state at 0.
  int32_t beginBuild(fonts::EngineAllocator* allocator, int32_t bidiLevel, fonts::EngineErrorCode* error);
  // joinFormat: the values of the join before this run (the nearest common
  // ancestor's format or the previous run's); null for the first run.
  int32_t appendText(const uint16_t* text, int32_t length, int32_t textIndex, const ElementFormatCore* format,
                     fonts::SfntFont* font, const ElementFormatCore* joinFormat, fonts::EngineErrorCode* error);
  int32_t appendGraphic(int32_t textIndex, double width, double height, int32_t rotation,
                        const ElementFormatCore* format, fonts::SfntFont* font, const ElementFormatCore* joinFormat,
                        fonts::EngineErrorCode* error);
  // Keeps a font the buffer uses that the block must close (embedded fonts).
  void keepFont(ResolvedFont&& font) { fonts_.push_back(std::move(font)); }
  int32_t finishBuild(const ElementFormatCore* endFormat, fonts::EngineErrorCode* error);

  // Prepares and shapes (state 1 to 2); answers the paragraph end.
  int32_t prepare(const JustifierPolicy* policy, int32_t lineRotation, fonts::FontCandidateSource* fallback,
                  fonts::EngineErrorCode* error);
  int32_t paragraphEnd() const { return paragraphEnd_; }

  // Fits the line after engine entry `start`. False with the buffer's
  // error stored when the engine failed; a line end equal to start means
  // the width takes no atom.
  bool fit(int32_t start, double width, bool forceFit, const JustifierPolicy* policy, TabStopQuery* tabs,
           LineFitResult* result);
  // The line's geometry and record from a fit (baselines from the block's
  // baseline font when given, else from the range's largest font).
  bool makeLine(int32_t start, const LineFitResult& fit, double width, int32_t lineRotation, int32_t baselineZero,
                fonts::SfntFont* baselineFont, double baselineFontSize, LineGeometry* line, LineRecordHolder* record,
                fonts::EngineErrorCode* error);
  // The text index of an entry (the sentinel's for the end).
  int32_t textIndexOf(int32_t entry) const;

  // Next or previous atom (or word) boundary; -1 outside the text.
  int32_t boundary(int32_t textIndex, bool next, bool words);
  // Whether a text run held a soft hyphen (the fitter then tries them).
  bool hasSoftHyphens() const { return softHyphens_; }

 private:
  friend class SoftHyphens;
  // A text run as it was appended: what a hyphenated word's buffer takes.
  struct Run {
    int32_t textIndex, length;
    ElementFormatCore format;
    fonts::SfntFont* font;
  };
  void appendText_(const uint16_t* text, int32_t length, int32_t textIndex);
  void applyFormat(int32_t first, int32_t end, const ElementFormatCore* format, fonts::SfntFont* font,
                   const ElementFormatCore* joinFormat, bool text);
  static void applyFormatTo(LayoutBuffer* b, int32_t first, int32_t end, const ElementFormatCore* format,
                            fonts::SfntFont* font, const ElementFormatCore* joinFormat, bool text);

  fonts::EngineAllocator* allocator_ = nullptr;
  LayoutBuffer* buffer_ = nullptr;
  int32_t state_ = 0;
  int32_t paragraphEnd_ = 0;
  std::vector<ResolvedFont> fonts_;
  int32_t graphicCount_ = 0;
  // For the soft hyphens: the runs, the text by text index (graphics as
  // U+FDEF), and what the paragraph was prepared with.
  std::vector<Run> runs_;
  std::u16string text_;
  bool softHyphens_ = false;
  int32_t bidiLevel_ = 0;
  int32_t lineRotation_ = 0;
  const JustifierPolicy* policy_ = nullptr;
  fonts::FontCandidateSource* fallback_ = nullptr;
  SoftHyphens hyphens_{this};
};

// The baselines of [first, end): r[0..5] by baseline code, r[6], r[7] the
// ascent and descent positions.
void rangeBaselines(const LayoutBuffer* buffer, int32_t first, int32_t end, fonts::SfntFont* baselineFont,
                    int32_t baselineSize, int32_t baselineZero, bool vertical, int32_t out[8],
                    fonts::EngineErrorCode* error);

// The layout box in twips for a width in pixels and ascent and descent
// positions in layout units.
void layoutBoxOf(double textWidth, int32_t ascentPosition, int32_t descentPosition, int32_t rotation, int32_t out[4]);

}  // namespace tq::text::engine
