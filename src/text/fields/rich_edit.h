// The editable rich text behind a text field: an array of lines, each an
// array of character cells that refer by index to two interning tables,
// one of character formats and one of paragraph formats. Lines and cells
// live in native memory and hold no collected pointer (a line does not
// point back at its rich edit: the line edits go through the rich edit,
// which keeps `length` equal to the sum of the line counts). The rich
// edit itself is collected and exactly traced: its four collected
// references are member wrappers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"
#include "platform/text/glint_string.h"
#include "text/fields/char_format.h"
#include "text/fields/para_format.h"
#include "text/fields/rich_edit_host.h"
#include "text/fields/text_renderer.h"

namespace tq::text {


struct ECharCell {
  char16_t ch;
  uint16_t charFormat;
  uint16_t paraFormat;
};
// An array of cells handed to an edit ends with a cell whose fields are 0.
int32_t cellRunLength(const ECharCell* cells);

inline bool isParagraphEnd(char16_t c) { return c == 13 || c == 10; }

// A measured run of a line: cells of one format and their width.
struct LineRun {
  int32_t cells;
  int32_t width64;  // 1/64 layout unit
};

struct ELine {
  ECharCell* cells = nullptr;
  uint8_t metricsValid = 0;
  int32_t ascent = 0, descent = 0, leading = 0, height = 0;
  int32_t count = 0;
  int32_t capacity = 0;
  LineRun* runCache = nullptr;
  int32_t runCount = 0;
  // The layout the reflow gave this line (RichEdit::layoutKey, a paragraph's
  // first line marked), 0 once its cells or metrics changed since.
  uint64_t laidOutAs = 0;
  // The line's pens as xOfIndexInLine answers them, kept between paints:
  // per index 0..n (n the cells before a paragraph end) the unaligned x,
  // then per index the alignment offset; `pensEnd` the unaligned end.
  // Kept while `pensKey` is the field's pen key for the line, and dropped
  // with the metrics (every cell or format change of the line).
  int32_t* pens = nullptr;
  int32_t pensEnd = 0;
  int32_t pensCount = 0;  // the count `pens` was made for
  uint64_t pensKey = 0;

  bool endsParagraph() const { return count > 0 && isParagraphEnd(cells[count - 1].ch); }
  void invalidateMetrics();
  // Both answer the change of the count; RichEdit applies it to `length`.
  int32_t insertCells(int32_t at, const ECharCell* src, int32_t n, bool overwrite);
  int32_t removeCells(int32_t start, int32_t n);
  void release();
};

// The link under the pointer of a field with a style sheet: its run of
// cells and their cells as they were before the hover or active style.
struct LinkHover {
  int32_t state = 0;  // 0 no link, 1 hover, 2 active (pointer button down)
  int64_t first = -1, end = -1;
  std::vector<ECharCell> saved;
};

struct LinePosition {
  int32_t line;
  int32_t offset;
  bool operator==(const LinePosition&) const = default;
};

enum RichEditFlags : uint32_t {
  kEditHasFont = 0x0001,
  kEditHasMaxLength = 0x0002,
  kEditHasTextColor = 0x0004,
  kEditReadOnly = 0x0008,
  kEditPassword = 0x0010,
  kEditMultiline = 0x0020,
  kEditWordWrap = 0x0040,
  kEditHasText = 0x0080,
  kEditUseOutlines = 0x0100,
  kEditHtml = 0x0200,
  kEditWasStatic = 0x0400,
  kEditBorder = 0x0800,
  kEditNoSelect = 0x1000,
  kEditHasLayout = 0x2000,
  kEditAutoSize = 0x4000,
  kEditHasFontClass = 0x8000,
  kEditEditingNatively = 0x20000,
  kEditScrollHSet = 0x80000,
  kEditUseRichTextClipboard = 0x100000,
  kEditBackground = 0x200000,
};

constexpr int32_t kUnknownBound = 0x7FFFFFF;
// Cells index the tables with 16 bits.
constexpr int32_t kMaxFormatEntries = 65536;

class RichEdit final : public GCTraceableObject {
 public:
  // host and renderer are not owned and must outlive the rich edit (null:
  // a default host; measuring then needs a renderer set later).
  RichEdit(RichEditHost* host, TextRenderer* renderer);
  ~RichEdit() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  RichEditHost* host() const { return host_; }
  void setHost(RichEditHost* host);
  TextRenderer* renderer() const { return renderer_; }
  void setRenderer(TextRenderer* renderer);
  // Read once from the host and cached.
  uint32_t movieVersion();

  // --- positions -------------------------------------------------------
  // From cached line starts; a query first recomputes the starts an edit
  // made stale, which are those of the lines it touched, not the rest.
  LinePosition lineOfIndex(int64_t index);
  int32_t indexOfLine(int32_t line, int32_t offset);
  bool cellAt(int64_t index, ECharCell* out);
  // Line -1: the caret's line; -1 out of range.
  int32_t lineLength(int32_t line);
  int32_t firstIndexOfLine(int32_t line);

  // --- lines -----------------------------------------------------------
  ELine* line(int32_t i) const { return i >= 0 && i < lineCount_ ? slot(i) : nullptr; }
  int32_t lineCount() const { return lineCount_; }
  int32_t lineCapacity() const { return lineCapacity_; }
  int32_t length() const { return length_; }
  void insertLine(int32_t at);
  void removeLines(int32_t first, int32_t last);
  void insertCells(int32_t line, int32_t at, const ECharCell* cells, int32_t n, bool overwrite);
  void removeCells(int32_t line, int32_t start, int32_t n);
  void invalidateAllMetrics();
  void clearFloatIndents();
  // The float indents (twips) of one line of the text, whatever paragraph
  // format the line takes.
  void setLineFloatIndents(int32_t line, uint16_t left, uint16_t right);
  // Removes every cell: one empty line remains.
  void clearText();
  // Tells the position cache that the counts of lines from `line` on may
  // have changed (the edits above say so themselves, line by line).
  void linesChangedFrom(int32_t line);

  // --- formats -----------------------------------------------------------
  // The index of an equal entry, else of a new copy. At 65,536 entries the
  // table first drops entries that no cell, `format` or `savedFormat` uses
  // and renumbers the cells; when that frees nothing the caret format's
  // entry is answered.
  int32_t internCharFormat(const ECharFormat& f);
  int32_t internParaFormat(const EParaFormat& f);
  // Drops the character format entries from `keep` on (a text set starts a
  // fresh table). Refused (false, nothing changed) while a cell still uses
  // one of them.
  bool cutCharFormatsBack(int32_t keep);
  const ECharFormat* charFormatAt(int32_t i) const;
  const EParaFormat* paraFormatAt(int32_t i) const;
  int32_t charFormatCount() const { return chars_.count; }
  int32_t charFormatCapacity() const { return chars_.capacity; }
  int32_t paraFormatCount() const { return paras_.count; }
  int32_t paraFormatCapacity() const { return paras_.capacity; }

  // --- layout units and metrics (line_metrics.cpp) ----------------------
  // Twips to layout units with the scales of toPixels (16.16 arithmetic
  // for 1..65534 unless float matrices from version 8; identity for
  // embedded fonts and 0).
  int32_t twipsToLayout(int32_t twips, bool vertical);
  double layoutToPixels(int32_t length);
  const ELine* lineMetrics(int32_t line);
  int32_t uniformLineHeight();
  int32_t textHeight();
  int32_t textWidth();
  int32_t maxScrollV();
  int32_t maxScrollH();
  int32_t visibleLineCount();
  int32_t heightAboveScroll();
  // getLineMetrics in pixels: false (nothing written) out of range. A
  // negative leading is reported negative from version 10, as its
  // magnitude below.
  struct ScriptLineMetrics {
    double x, width, height, ascent, descent, leading;
  };
  bool lineMetricsForScript(int32_t line, ScriptLineMetrics* out);
  // The format's metrics for the movie version, cached in the format.
  void formatMetrics(ECharFormat* f);

  // --- measurement and placement (line_layout.cpp) -------------------------
  struct LineBox {
    const EParaFormat* para;
    int32_t indent;       // D, layout units
    int32_t leftMargin;   // M
    int32_t rightMargin;  // R
    int32_t startX;       // S
    int32_t available;    // A
  };
  // `para`: the paragraph's format when known (the wrap filling a
  // paragraph's later lines, whose old line may hold the next paragraph);
  // else the line's first cell's.
  LineBox lineBox(int32_t line, const EParaFormat* para = nullptr);
  // x (layout units) after cells 0..end-1, unaligned; relative to S when
  // relative is set.
  int32_t measureLine(int32_t line, int32_t end, bool relative);
  // Aligned x of the left edge of the cell at index (count: the line end).
  int32_t xOfIndexInLine(int32_t line, int32_t index, int32_t* endX, bool noAlign);
  int32_t indexNearestX(int32_t line, int32_t x, bool noAlign);
  // Walks of a line's cells that xOfIndexInLine made (a kept line's pens
  // answer without one): what the tests read to see a layout reused.
  uint64_t penWalks() const { return penWalks_; }

  // --- word wrap (word_wrap.cpp) ------------------------------------------
  // Reflows from firstLine to lineCount - keepAtEnd.
  void relayoutFrom(int32_t firstLine, int32_t keepAtEnd);
  // After an edit that touched lines from firstLine on: reflows paragraph by
  // paragraph from firstLine and stops before the first paragraph whose
  // first line is still as the reflow left it under the current settings
  // (its later lines are then too: an edit touches one run of lines), so a
  // key costs its paragraph, not the rest of the text. Fields with inline
  // objects reflow to the end (their float indents go by line number).
  void relayoutEdited(int32_t firstLine);
  // Lays out the paragraph holding `line` again and no other.
  int32_t relayoutParagraphAt(int32_t line);
  // The extra pass of version 6 and below that insertion and deletion run
  // after relayoutFrom: from `line` on, a line whose unaligned end reaches
  // the right limit is broken again before the last cell that starts below
  // it, at the version's last allowed gap (no hanging space). Other
  // versions: nothing.
  void rewrapLegacy(int32_t line);
  // Replaces all text by the units in the current formats and lays it out
  // (the script text setter with its rules is the editing layer's).
  void replaceAllText(const char16_t* units, int32_t n);
  // Inserts units at a character index in the current formats and reflows
  // the paragraphs touched.
  void insertUnitsAt(int64_t index, const char16_t* units, int32_t n);

  // Scales of toPixels (twips to layout units) and whether the player keeps
  // matrices in float form. Rotation-free: fields lay out unrotated.
  double toPixelsX = 1.0, toPixelsY = 1.0;
  bool floatMatrices = false;
  // Device pixels per field pixel a device-font field lays out at (its
  // scale on the device; toPixels carries it too); 1 for embedded fonts.
  double deviceScale = 1.0;
  double layoutScale() const { return (flags & kEditUseOutlines) || !(deviceScale > 0) ? 1.0 : deviceScale; }

  // --- flags -----------------------------------------------------------
  bool isReadOnly() const { return (flags & kEditReadOnly) || styleSheet.get() != nullptr; }
  bool isSelectable() const { return !(flags & kEditNoSelect); }

  // --- line breaks (line_breaks.cpp) -------------------------------------
  bool canBreakAfter(int64_t index);
  bool isWordBreakAt(int64_t index);
  int32_t fontLanguageCode();

  // --- fields ------------------------------------------------------------
  uint8_t forceNextSet = 1;
  uint32_t flags = 0;
  int32_t bounds[4] = {kUnknownBound, kUnknownBound, kUnknownBound, kUnknownBound};
  // The box in twips: the definition's bounds or a size script gave it.
  // Empty means none, unless `boxSet` says script sized it (to nothing).
  int32_t definedBounds[4] = {};
  uint8_t boxSet = 0;
  bool hasDefinedBox() const {
    const int32_t* d = definedBounds;
    return boxSet ? d[0] <= d[1] && d[2] <= d[3] : d[0] < d[1] && d[2] < d[3];
  }
  uint8_t autoSizePending = 0;
  // The auto-size of the current text has been computed (any text change
  // clears it).
  uint8_t autoSizeDone = 0;
  int32_t lastBounds[4] = {kUnknownBound, kUnknownBound, kUnknownBound, kUnknownBound};
  int32_t scrollV = 0;
  int32_t scrollH = 0;
  uint8_t wrapAtLastResize = 0;
  int32_t textWidthCache = -1;
  int32_t maxLineHeightPx = -1;
  uint8_t keepCaretX = 0;
  int32_t caretX = 0;
  int32_t lastAutoScrollMs = 0;
  EParaFormat paraFormat;
  EParaFormat savedParaFormat;
  GlintString restrict;
  uint8_t hasRestrict = 0;
  uint8_t savedFormatsValid = 0;
  int32_t mouseX = 0, mouseY = 0;
  int32_t downX = 0, downY = 0, downStageX = 0, downStageY = 0;
  uint8_t selectOnUp = 0, linkPressed = 0, pointerDown = 0;
  int32_t notifiedScrollV = 0, notifiedMaxScrollV = 0, notifiedScrollH = 0, notifiedMaxScrollH = 0;
  int32_t autoSize = 0;
  int32_t flowIndex = 0, flowHeight = 0;
  int64_t selectionStart = 0, selectionEnd = 0;
  int32_t maxChars = 0;
  ECharFormat format;
  ECharFormat savedFormat;
  int64_t lastSelectionStart = 0, lastSelectionEnd = 0;
  uint32_t selectionUnit = 0;
  uint8_t dragSelecting = 0;
  uint8_t condenseWhite = 0, htmlParagraphBehavior = 0;
  int32_t lastClickMs = 0;
  uint8_t resumeOnUp = 0;
  int32_t dragY = 0, dragX = 0;
  int32_t definitionOffset = 0;
  uint32_t borderColor = 0xFF000000u, backgroundColor = 0xFFFFFFFFu;
  uint8_t scrollNotifyQueued = 0, alwaysShowSelection = 0;
  int64_t compositionStart = 0, compositionEnd = 0;
  uint8_t platformEditing = 0, parsingHtml = 0, settingText = 0;
  int64_t anchor = 0, focus = 0;
  // Which input owns the focus (pointer_input.h); 0 none. A focus loss
  // put the selection aside (the focus gain brings it back).
  int32_t focusOwner = 0;
  uint8_t selectionPutAside = 0;
  uint8_t needsRedraw = 0;
  // The player is making or placing the display objects of the inline
  // images (a symbol's constructor it runs may change the text).
  uint8_t placingObjects = 0;
  // Counts the edits that changed cells of the text (`insertText` writing
  // some, `deleteRange` removing some): a key's caller tells a changed text
  // from an unchanged one without comparing them.
  uint64_t textEdits = 0;

  // The collected references (traced).
  // The head of the inline image list (embedded_object.h) and its last
  // record (null: found by a walk).
  GCMember<void> embeddedObjects;
  GCMember<void> embeddedObjectsTail;
  GCMember<void> nextBoundField;
  GCMember<void> owner;
  GCMember<void> styleSheet;
  // The sheet is an older-engine script object (not the newer engine's).
  bool styleSheetOfScript2 = false;
  // The markup last set while a style sheet was attached: what htmlText
  // reads back and what a changed sheet imports again.
  GlintString pendingHtml;
  // Reset whenever the text is set.
  LinkHover linkHover;

 private:
  // A growable table of formats (capacity 1, 2, 4, ...) with an
  // open-addressed hash of its indexes (-1 empty).
  template <class F>
  struct FormatTable {
    F* entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t* hash = nullptr;
    int32_t hashSize = 0;
    // False once a compaction found nothing to drop, until cells go away.
    bool compactUseful = true;
    int32_t find(const F& f, uint64_t h) const;
    int32_t append(const F& f, uint64_t h);
    void rehash();
    void destroy();
  };
  void growLines();
  void insertEmptyLines(int32_t at, int32_t n);
  int32_t reflowOneParagraph(int32_t line);
  // Inline images beside the text (embedded_object.h): the flow totals of
  // the lines before `line`; passing a line of `cells` cells and layout
  // height `height` (or, atTop, the start of the text) places the images
  // anchored in it and gives line `line` + 1 the indents of the images
  // still beside the text.
  void computeFlowTotals(int32_t line);
  void recordFloats(int32_t cells, int32_t height, int32_t line, bool atTop);
  // After a relayout: the images anchored in the last line's cells (the
  // line before an empty last line) stand below all the text, from
  // version 9 under the last image on their side still beside it.
  void placeObjectsAfterText();
  int32_t cellsHeight(const ECharCell* cells, int32_t n);
  // The largest ascent and descent of the cells' formats (the field
  // format's for none).
  void cellsAscentDescent(const ECharCell* cells, int32_t n, int32_t* ascent, int32_t* descent);
  // What a line's layout depends on besides its paragraph's cells: the
  // text area's edges, wrapping and masking, the version, the renderer.
  uint64_t layoutKey();
  // What a line's pens depend on besides its own cells and formats: the
  // layout key, the layout scale, the twips rule and whether the line is
  // the last (not justified); 0 where pens are not kept (inline objects
  // indent lines by their number).
  uint64_t penKey(int32_t line);
  // Fills out[0..2n+2) with line i's pens (see ELine::pens); answers the end.
  int32_t walkPens(int32_t line, int32_t* out);
  uint64_t penWalks_ = 0;
  int64_t measureRange64(int32_t line, int32_t end, const LineBox& box, int32_t* trailingSpaces64);
  // Cell advances of cells[0..n) (1/64 unit), tabs 0; letter spacing added.
  void cellAdvances(const ECharCell* cells, int32_t n, int32_t* out);
  int64_t tabAdvance64(const ECharCell& cell, int64_t pen64, const LineBox& box);
  // The line array as a gap buffer (see lines_).
  ELine*& slot(int32_t i) const { return lines_[i < gap_ ? i : i + (lineCapacity_ - lineCount_)]; }
  void moveGap(int32_t at);
  // n empty slots at `at` (the caller fills them) / the n slots from
  // `first` dropped, their lines released already: the gap must be at
  // `first` or `first` stale, so that the gap moves by no changed count.
  void openLines(int32_t at, int32_t n);
  void closeLines(int32_t first, int32_t n);
  // The counts of lines first..last are about to change: said before they
  // do, as the gap may come to them by the counts as they are.
  void countsChanged(int32_t first, int32_t last);
  void refreshLineStarts();
  // The start of line i; the starts are fresh.
  int32_t startOf(int32_t i) const {
    return i < gap_ ? starts_[i] : length_ - starts_[i + (lineCapacity_ - lineCount_)];
  }
  void cellsWentAway();
  bool compactCharFormats();
  bool compactParaFormats();

  RichEditHost* host_;
  TextRenderer* renderer_;
  uint32_t movieVersionCache_ = 0;
  // The lines as a gap buffer: lines [0, gap_) at the front of lines_, the
  // others at the end of its capacity, the free slots between them where
  // lines were last added or removed. An edit that changes a paragraph's
  // line count moves the slots between it and the last edit, not those of
  // every later line.
  ELine** lines_ = nullptr;
  int32_t gap_ = 0;
  int32_t lineCount_ = 0;
  int32_t lineCapacity_ = 0;
  int32_t length_ = 0;
  // The line starts, slot for slot beside lines_: a line before the gap
  // holds its start, a line after it the cells from its start to the end
  // of the text (length_ - start). A count that changes next to the gap
  // leaves both sides right, so an edit makes stale only the starts of the
  // lines it touched: those in [staleFrom_, staleTo_), which always holds
  // the gap, recomputed on the next query from the fresh ones on either
  // side. Moving the gap past fresh starts converts them on the way.
  int32_t* starts_ = nullptr;
  int32_t staleFrom_ = 0;
  int32_t staleTo_ = 0;
  // The line the last index lookup found: caret and word moves ask of the
  // cells one by one, nearly always in one line (checked against the fresh
  // starts, so it needs no invalidation).
  int32_t lineHint_ = 0;
  friend struct RichEditAccess;  // tests: the stale range
  FormatTable<ECharFormat> chars_;
  FormatTable<EParaFormat> paras_;
};

}  // namespace tq::text
