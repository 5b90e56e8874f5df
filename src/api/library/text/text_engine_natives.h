// The native halves of the text engine's value classes: font descriptions,
// element formats, tab stops and justifiers. Each holds its core from
// text/engine (the stored values, the number checks, the lock, the
// justifier's layout policy) and the strings it keeps; the natives make
// the lock test, then the null test, then the value test, and raise the
// errors. Enumerated values are compared by exact spelling and answered as
// interned constants.
#pragma once

#include <cstdint>

#include "api_handles.h"
#include "gc/collector/gc_bases.h"
#include "text/engine/engine_fonts.h"
#include "text/engine/engine_formats.h"
#include "text/engine/line_dump.h"
#include "text/engine/text_block_core.h"
#include "api/library/display/display_natives.h"
#include "vm/core/model/class_closure.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/objects/script_object.h"
#include "vm/exec/pc/handles.h"
#include "vm/exec/pc/value.h"

namespace tq {
class Event;
class LoadedMovie;
}

namespace api::natives {

class TextBlockObject;

class FontDescriptionClass : public tq::ClassClosure {
 public:
  FontDescriptionClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool isFontCompatible(tq::String* fontName, tq::String* fontWeight, tq::String* fontPosture);
  bool isDeviceFontCompatible(tq::String* fontName, tq::String* fontWeight, tq::String* fontPosture);
  // createFromByteArray's native step: checks the arguments (2007, 2008,
  // 1508 when the calling movie already finds a CFF font of the name) and
  // files a font definition holding a copy of the bytes in that movie.
  // False when no definition could be made (no movie, no memory).
  bool defineFontFromBytes(tq::String* fontName, tq::pc::ObjectHandle fontData, tq::String* fontWeight,
                           tq::String* fontPosture);
};

class FontDescriptionObject : public tq::ScriptObject {
 public:
  FontDescriptionObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  tq::String* get_renderingMode();
  void set_renderingMode(tq::String* value);
  tq::String* get_fontLookup();
  void set_fontLookup(tq::String* value);
  tq::String* get_fontName();
  void set_fontName(tq::String* value);
  tq::String* get_fontPosture();
  void set_fontPosture(tq::String* value);
  tq::String* get_fontWeight();
  void set_fontWeight(tq::String* value);
  tq::String* get_cffHinting();
  void set_cffHinting(tq::String* value);
  bool get_locked() { return core_.locked != 0; }
  void set_locked(bool value);

  const tq::text::engine::FontDescriptionCore& values() const { return core_; }
  // Formats lock the descriptions they hold.
  void lock() { core_.locked = 1; }
  tq::String* fontName() const { return fontName_.get(); }

 private:
  void checkUnlocked();
  tq::text::engine::FontDescriptionCore core_;
  tq::GCMemberRC<tq::String> fontName_;
};

class ElementFormatClass : public tq::ClassClosure {
 public:
  ElementFormatClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class ElementFormatObject : public tq::ScriptObject {
 public:
  ElementFormatObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  tq::String* get_alignmentBaseline();
  void set_alignmentBaseline(tq::String* value);
  double get_alpha() { return core_.alpha; }
  void set_alpha(double value) { checked(core_.setAlpha(value)); }
  double get_baselineShift() { return core_.baselineShift; }
  void set_baselineShift(double value) { checked(core_.setBaselineShift(value)); }
  tq::String* get_breakOpportunity();
  void set_breakOpportunity(tq::String* value);
  uint32_t get_color() { return core_.color; }
  void set_color(uint32_t value) { checked(core_.setColor(value)); }
  tq::String* get_digitCase();
  void set_digitCase(tq::String* value);
  tq::String* get_digitWidth();
  void set_digitWidth(tq::String* value);
  tq::String* get_dominantBaseline();
  void set_dominantBaseline(tq::String* value);
  api::glint_text_engine::FontDescription get_fontDescription();
  void set_fontDescription(api::glint_text_engine::FontDescription value);
  double get_fontSize() { return core_.fontSize; }
  void set_fontSize(double value) { checked(core_.setFontSize(value)); }
  tq::String* get_kerning();
  void set_kerning(tq::String* value);
  tq::String* get_ligatureLevel();
  void set_ligatureLevel(tq::String* value);
  tq::String* get_locale() { return locale_.get(); }
  void set_locale(tq::String* value);
  bool get_locked() { return core_.locked != 0; }
  void set_locked(bool value);
  tq::String* get_textRotation();
  void set_textRotation(tq::String* value);
  double get_trackingRight() { return core_.trackingRight; }
  void set_trackingRight(double value) { checked(core_.setTrackingRight(value)); }
  double get_trackingLeft() { return core_.trackingLeft; }
  void set_trackingLeft(double value) { checked(core_.setTrackingLeft(value)); }
  tq::String* get_typographicCase();
  void set_typographicCase(tq::String* value);
  // The measures of the format's font at its size (the font resolved as
  // lines resolve it); an engine error is raised as its script error.
  tq::text::engine::FontMetricsValues fontMetrics();

  const tq::text::engine::ElementFormatCore& values() const { return core_; }
  FontDescriptionObject* fontDescription() const { return fontDescription_.get(); }
  // Elements lock the formats they hold.
  void lock() { core_.locked = 1; }

 private:
  // Raises what a core setter refused (2184 for the lock, 2004 for a value).
  void checked(tq::text::engine::SetResult r);
  void checkUnlocked();
  tq::text::engine::ElementFormatCore core_;
  tq::GCMemberRC<FontDescriptionObject> fontDescription_;
  tq::GCMemberRC<tq::String> locale_;
};

class TabStopClass : public tq::ClassClosure {
 public:
  TabStopClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// Tab stops have no lock: a block reads them when it fits a line.
class TabStopObject : public tq::ScriptObject {
 public:
  TabStopObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  tq::String* get_alignment();
  void set_alignment(tq::String* value);
  double get_position() { return core_.position; }
  void set_position(double value);
  tq::String* get_decimalAlignmentToken() { return token_.get(); }
  void set_decimalAlignmentToken(tq::String* value);

  const tq::text::engine::TabStopCore& values() const { return core_; }

 private:
  tq::text::engine::TabStopCore core_;
  tq::GCMemberRC<tq::String> token_;
};

class TextJustifierClass : public tq::ClassClosure {
 public:
  TextJustifierClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// The base of both justifiers; it owns the layout policy made on first
// use (released with the object).
class TextJustifierObject : public tq::ScriptObject {
 public:
  TextJustifierObject(tq::DispatchTable* table, tq::ScriptObject* delegate,
                      tq::text::engine::JustifierCore::Kind kind = tq::text::engine::JustifierCore::kBase)
      : ScriptObject(table, delegate), core_(kind) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  tq::String* get_locale() { return locale_.get(); }
  void setLocale(tq::String* value);
  tq::String* get_lineJustification();
  void set_lineJustification(tq::String* value);

  // The layout policy (null for the base class); a failure to make it is
  // raised as the engine's script error and the next call tries again.
  tq::text::JustifierPolicy* policy();
  tq::text::engine::JustifierCore& values() { return core_; }

 protected:
  tq::text::engine::JustifierCore core_;

 private:
  tq::GCMemberRC<tq::String> locale_;
};

class SpaceJustifierClass : public tq::ClassClosure {
 public:
  SpaceJustifierClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class SpaceJustifierObject : public TextJustifierObject {
 public:
  SpaceJustifierObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : TextJustifierObject(table, delegate, tq::text::engine::JustifierCore::kSpace) {}

  bool get_letterSpacing() { return core_.letterSpacing; }
  void set_letterSpacing(bool value) { core_.letterSpacing = value; }
  double get_minimumSpacing() { return core_.minimumSpacing; }
  void set_minimumSpacing(double value);
  double get_optimumSpacing() { return core_.optimumSpacing; }
  void set_optimumSpacing(double value);
  double get_maximumSpacing() { return core_.maximumSpacing; }
  void set_maximumSpacing(double value);
  void cloneSpacing(api::glint_text_engine::SpaceJustifier source);
};

class EastAsianJustifierClass : public tq::ClassClosure {
 public:
  EastAsianJustifierClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class EastAsianJustifierObject : public TextJustifierObject {
 public:
  EastAsianJustifierObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : TextJustifierObject(table, delegate, tq::text::engine::JustifierCore::kEastAsian) {}

  tq::String* get_justificationStyle();
  void set_justificationStyle(tq::String* value);
  bool get_composeTrailingIdeographicSpaces() { return core_.composeTrailingIdeographicSpaces; }
  void set_composeTrailingIdeographicSpaces(bool value) { core_.composeTrailingIdeographicSpaces = value; }
};

// --- content elements ----------------------------------------------------------------
//
// A tree of collected native halves: a group keeps its children in the
// script Vector.<ContentElement> it made; each child names its group. The
// walks over a tree (lengths, texts, rotations) are iterative: they keep
// their place in scratch fields of the elements, not on the C++ stack, and
// visit an element once per walk, so a tree 10^5 deep or a list that names
// an element twice cannot overflow the stack or loop.
class GroupElementObject;

class ContentElementClass : public tq::ClassClosure {
 public:
  ContentElementClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class ContentElementObject : public tq::ScriptObject {
  friend class GroupElementObject;
 public:
  enum Kind { kBase, kText, kGraphic, kGroup };
  ContentElementObject(tq::DispatchTable* table, tq::ScriptObject* delegate, Kind kind = kBase)
      : ScriptObject(table, delegate), kind_(kind) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  api::glint_text_engine::ElementFormat get_elementFormat();
  void set_elementFormat(api::glint_text_engine::ElementFormat value);
  api::glint_events::EventDispatcher get_eventMirror();
  void set_eventMirror(api::glint_events::EventDispatcher value);
  api::glint_text_engine::GroupElement get_groupElement();
  tq::String* get_rawText();
  tq::String* get_text();
  int32_t get_textBlockBeginIndex();
  tq::String* get_textRotation();
  void set_textRotation(tq::String* value);

  Kind kind() const { return kind_; }
  api::glint_text_engine::TextBlock get_textBlock();
  // The block whose content this element's root is (null outside one).
  TextBlockObject* rootBlock();
  void setTextBlock(TextBlockObject* b);
  // The root's block loses its lines and creation data after a change.
  void contentChanged();
  GroupElementObject* parent() const { return parent_.get(); }
  ElementFormatObject* format() const { return format_.get(); }
  tq::ScriptObject* mirror() const { return mirror_.get(); }
  void setParent(GroupElementObject* g) { parent_ = g; }
  int32_t rotation() const { return rotation_; }
  // Text units of the subtree: a text's length, 1 for a graphic, the sum
  // of a group's children.
  int64_t textLength();
  // The subtree's text: raw (a graphic is U+FDEF) or plain (a graphic is
  // empty); null for a group that never had children.
  tq::String* subtreeText(bool raw);
  // Whether a text element below this one (itself included) is rotated.
  bool hasRotatedText();
  // Whether this element or one of its ancestors is rotated.
  bool rotatedFromAbove();
  // The walk's scratch: where it came from, the next child, the stamp of
  // the walk that last visited.
  ContentElementObject* walkFrom = nullptr;
  uint32_t walkNext = 0;
  uint32_t walkStamp = 0;
  // The nearest ancestor with an event mirror on the walk's way down.
  ContentElementObject* walkMirrorUp = nullptr;

 protected:
  // Every kind's fields live here, so the four classes' native halves have
  // one size and the script slot of the base (userData) lies past all of
  // them in each.
  tq::GCMemberRC<tq::String> text_;              // text
  double width_ = 15, height_ = 15;              // graphic
  tq::GCMemberRC<tq::ScriptObject> graphic_;     // graphic
  tq::GCMemberRC<tq::ScriptObject> holder_;      // graphic
  tq::GCMemberRC<tq::VectorInstanceBase> elements_;  // group

 private:
  Kind kind_;
  int32_t rotation_ = 0;
  tq::GCMemberRC<ElementFormatObject> format_;
  tq::GCMemberRC<tq::ScriptObject> mirror_;
  tq::GCMemberRC<GroupElementObject> parent_;
  tq::GCMemberRC<TextBlockObject> block_;
};

class TextElementClass : public tq::ClassClosure {
 public:
  TextElementClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class TextElementObject : public ContentElementObject {
 public:
  TextElementObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ContentElementObject(table, delegate, kText) {}

  void set_text(tq::String* value) { text_ = value; contentChanged(); }
  // The edit: null text takes the replacement only for 0, 0; else both
  // ends within the text (RangeError 2006) and begin not above end.
  void replaceText(int32_t beginIndex, int32_t endIndex, tq::String* newText);
  tq::String* textValue() const { return text_.get(); }
};

class GraphicElementClass : public tq::ClassClosure {
 public:
  GraphicElementClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class GraphicElementObject : public ContentElementObject {
 public:
  GraphicElementObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ContentElementObject(table, delegate, kGraphic) {}

  double get_elementHeight() { return height_; }
  void set_elementHeight(double value) { height_ = value; contentChanged(); }
  double get_elementWidth() { return width_; }
  void set_elementWidth(double value) { width_ = value; contentChanged(); }

  tq::ScriptObject* graphic() const { return graphic_.get(); }
  void setGraphic(tq::ScriptObject* g) { graphic_ = g; contentChanged(); }
  tq::ScriptObject* holder() const { return holder_.get(); }
  void setHolder(tq::ScriptObject* h) { holder_ = h; }
};

class GroupElementClass : public tq::ClassClosure {
 public:
  GroupElementClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class GroupElementObject : public ContentElementObject {
 public:
  GroupElementObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ContentElementObject(table, delegate, kGroup) {}

  int32_t get_elementCount();
  api::glint_text_engine::ContentElement getElementAt(int32_t index);
  void setElements(tq::pc::ObjectHandle value);
  void ungroupElements(int32_t groupIndex);
  api::glint_text_engine::TextElement mergeTextElements(int32_t beginIndex, int32_t endIndex);
  tq::pc::ObjectHandle replaceElements(int32_t beginIndex, int32_t endIndex, tq::pc::ObjectHandle newElements);
  api::glint_text_engine::ContentElement getElementAtCharIndex(int32_t charIndex);

  // The children (null when the group never had any).
  tq::VectorInstanceBase* children() const { return elements_.get(); }
  // A new, empty or sized, Vector.<ContentElement>.
  tq::VectorInstanceBase* newElementVector(uint32_t length);
  uint32_t childCount() const;
  ContentElementObject* childAt(uint32_t i) const;
  // groupElements' and splitTextElement's checks before they make their
  // new element (RangeError 2006, ArgumentError 2004).
  void checkGroupRange(int32_t beginIndex, int32_t endIndex);
  TextElementObject* checkSplit(int32_t elementIndex, int32_t splitIndex);
  // The children from begin to end moved out (their group links cleared),
  // as a new Vector.<ContentElement>.
  tq::VectorInstanceBase* takeChildren(int32_t beginIndex, int32_t endIndex);
  // The replacement every structural operation goes through: children
  // begin .. end-1 leave (detached: their group link cleared), the new
  // entries take their place and this group as theirs. The removed ones
  // in a new vector (null when nothing changed).
  tq::VectorInstanceBase* replaceRange(int32_t beginIndex, int32_t endIndex, tq::VectorInstanceBase* added,
                                       bool detach);

 private:
  // ArgumentError 2004 for a list that may not become children here.
  void checkElementList(tq::VectorInstanceBase* list);
};

}  // namespace api::natives

// --- blocks and lines -----------------------------------------------------------------
//
// A block keeps its layout core (engine memory: the paragraph buffer and
// the fonts it uses) and its lines as a doubly linked chain of barriered
// members; a line keeps its geometry and line record. Entries of the
// paragraph name inline graphics by ordinal; the block keeps the graphic
// elements of the last build in that order.
namespace api::natives {

class TextLineObject;

class TextBlockClass : public tq::ClassClosure {
 public:
  TextBlockClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class TextBlockObject : public tq::ScriptObject {
 public:
  TextBlockObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  bool get_applyNonLinearFontScaling() { return nonLinear_; }
  void set_applyNonLinearFontScaling(bool value) { nonLinear_ = value; }
  api::glint_text_engine::FontDescription get_baselineFontDescription();
  void set_baselineFontDescription(api::glint_text_engine::FontDescription value);
  double get_baselineFontSize() { return baselineFontSize_; }
  void set_baselineFontSize(double value);
  tq::String* get_baselineZero();
  void set_baselineZero(tq::String* value);
  api::glint_text_engine::ContentElement get_content();
  void set_content(api::glint_text_engine::ContentElement value);
  int32_t get_bidiLevel() { return bidiLevel_; }
  void set_bidiLevel(int32_t value);
  tq::String* get_lineRotation();
  void set_lineRotation(tq::String* value);
  api::glint_text_engine::TextLine get_firstInvalidLine();
  api::glint_text_engine::TextLine get_firstLine();
  api::glint_text_engine::TextLine get_lastLine();
  tq::String* get_textLineCreationResult() { return result_.get(); }
  api::glint_text_engine::TextJustifier getTextJustifier();
  void setTextJustifier(api::glint_text_engine::TextJustifier value);
  tq::pc::ObjectHandle getTabStops();
  void setTabStops(tq::pc::ObjectHandle value);
  int32_t findNextAtomBoundary(int32_t index) { return boundaryQuery(index, true, false); }
  int32_t findPreviousAtomBoundary(int32_t index) { return boundaryQuery(index, false, false); }
  int32_t findNextWordBoundary(int32_t index) { return boundaryQuery(index, true, true); }
  int32_t findPreviousWordBoundary(int32_t index) { return boundaryQuery(index, false, true); }
  api::glint_text_engine::TextLine getTextLineAtCharIndex(int32_t index);
  bool fitNextLine(api::glint_text_engine::TextLine previousLine, double width, double lineOffset, bool fit,
                   api::glint_text_engine::TextLine reuseLine);
  api::glint_text_engine::TextLine placeFittedLine(api::glint_text_engine::TextLine line);
  void releaseLineCreationData();
  void releaseLines(api::glint_text_engine::TextLine firstLine, api::glint_text_engine::TextLine lastLine);
  // The valid lines from the first, described in XML.
  tq::String* dump();

  // Lines from..to invalid (and past them possibly invalid, or invalid
  // with reset, which also drops the creation data).
  void invalidateLines(TextLineObject* from, TextLineObject* to, bool reset);
  void invalidateAll(bool reset) { invalidateLines(firstLine_.get(), lastLine_.get(), reset); if (reset) resetCreation(); }
  void markFirstInvalidStale() { firstInvalidStale_ = true; firstInvalid_ = nullptr; }
  ContentElementObject* contentElement() const { return content_.get(); }
  TextLineObject* lineAt(int32_t index, bool lenient);
  tq::ScriptObject* graphicElementAt(int32_t ordinal) const;
  const tq::text::engine::TextBlockCore& layout() const { return core_; }
  // Whether an element of the last paragraph built has an event mirror.
  bool hasMirrors() const { return mirrored_; }

 private:
  void resetCreation();
  // Builds the paragraph; false (with the error raised) on a failure.
  void buildParagraph();
  void ensureBuilt();
  int32_t boundaryQuery(int32_t index, bool next, bool words);
  void setResult(const char* name);
  // releaseLines' walk: script mode raises, internal mode ignores.
  void releaseRange(TextLineObject* first, TextLineObject* last, bool script);

  tq::text::engine::TextBlockCore core_;
  bool nonLinear_ = true;
  int32_t lineRotation_ = 0;
  int32_t baselineZero_ = 3;
  double baselineFontSize_ = 12;
  int32_t bidiLevel_ = 0;
  bool firstInvalidStale_ = false;
  bool mirrored_ = false;
  std::u16string rawText_;
  std::vector<tq::text::engine::TabStopValue> stopValues_;
  // The fit waiting for its line object (fitNextLine to placeFittedLine).
  tq::text::LineFitResult pendingFit_{};
  int32_t pendingStart_ = 0;
  double pendingWidth_ = 0;
  bool pendingForceFit_ = false;
  tq::GCMemberRC<TextLineObject> pendingPrevious_;
  tq::GCMemberRC<ContentElementObject> content_;
  tq::GCMemberRC<TextJustifierObject> justifier_;
  tq::GCMemberRC<FontDescriptionObject> baselineFont_;
  tq::GCMemberRC<tq::VectorInstanceBase> tabStops_;
  tq::GCMemberRC<tq::VectorInstanceBase> graphics_;
  tq::GCMemberRC<TextLineObject> firstLine_;
  tq::GCMemberRC<TextLineObject> lastLine_;
  tq::GCMemberRC<TextLineObject> firstInvalid_;
  tq::GCMemberRC<tq::String> result_;
};

// What a line keeps (its native half adds no fields of its own).
struct TextLineState final : tq::GCTraceableObject {
  bool gcTrace(tq::Collector* c, size_t) override {
    block_.trace(c);
    next_.trace(c);
    previous_.trace(c);
    graphics_.trace(c);
    regions_.trace(c);
    return false;
  }
  int32_t validity_ = 0;  // TextLineObject::Validity
  tq::text::engine::LineGeometry geometry_;
  tq::text::engine::LineRecordHolder record_;
  tq::text::engine::AtomInfo cache_;
  tq::GCMemberRC<TextBlockObject> block_;
  tq::GCMemberRC<TextLineObject> next_;
  tq::GCMemberRC<TextLineObject> previous_;
  tq::GCMemberRC<tq::VectorInstanceBase> graphics_;  // the block's graphics of the line's build
  tq::GCMemberRC<tq::VectorInstanceBase> regions_;   // Vector.<TextLineMirrorRegion>, or null
};

class TextLineMirrorRegionClass : public tq::ClassClosure {
 public:
  TextLineMirrorRegionClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// A rectangle of a line over text of an element with an event mirror (or
// of a mirrored group around it): the events over it go to the mirror.
// Regions of one element are linked in text order across lines.
class TextLineMirrorRegionObject : public tq::ScriptObject {
 public:
  TextLineMirrorRegionObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  api::glint_text_engine::TextLine get_textLine();
  api::glint_text_engine::TextLineMirrorRegion get_nextRegion();
  api::glint_text_engine::TextLineMirrorRegion get_previousRegion();
  api::glint_events::EventDispatcher get_mirror();
  api::glint_geom::Rectangle get_bounds();
  // 2160 while the region's line is not valid.
  api::glint_text_engine::ContentElement get_element();

  tq::GCMemberRC<TextLineObject> line_;
  tq::GCMemberRC<TextLineMirrorRegionObject> next_;
  tq::GCMemberRC<TextLineMirrorRegionObject> previous_;
  tq::GCMemberRC<tq::ScriptObject> mirror_;
  tq::GCMemberRC<ContentElementObject> element_;
  tq::GCMemberRC<tq::ScriptObject> bounds_;  // a Rectangle, shared by the regions of one rectangle
  double x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  bool over_ = false;  // the pointer is over it
};

class TextLineObject : public DisplayObjectObject {
  friend class TextBlockObject;

 public:
  enum Validity { kValid, kPossiblyInvalid, kInvalid, kStatic };
  TextLineObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : DisplayObjectObject(table, delegate) {}

  api::glint_text_engine::TextBlock get_textBlock();
  bool get_hasGraphicElement() { return !st().geometry_.graphics.empty(); }
  bool get_hasTabs() { return st().geometry_.hasTabs; }
  api::glint_text_engine::TextLine get_nextLine();
  api::glint_text_engine::TextLine get_previousLine();
  double get_ascent() { return st().geometry_.baselines[6] / 2048.0; }
  double get_descent() { return -st().geometry_.baselines[7] / 2048.0; }
  double get_textHeight() { return (st().geometry_.baselines[6] - st().geometry_.baselines[7]) / 2048.0; }
  double get_textWidth() { return st().geometry_.textWidth; }
  double get_totalAscent();
  double get_totalDescent();
  double get_totalHeight() { return get_totalAscent() + get_totalDescent(); }
  int32_t get_textBlockBeginIndex() { return st().geometry_.beginIndex; }
  int32_t get_rawTextLength() { return st().geometry_.endIndex - st().geometry_.beginIndex; }
  double get_specifiedWidth() { return st().geometry_.specifiedWidth; }
  double get_unjustifiedTextWidth() { return st().geometry_.unjustifiedTextWidth; }
  int32_t get_atomCount() { return st().geometry_.atomCount; }
  tq::String* get_validity();
  void set_validity(tq::String* value);
  int32_t getAtomIndexAtPoint(double stageX, double stageY);
  int32_t getAtomIndexAtCharIndex(int32_t index);
  double atomBox(int32_t index, int32_t part);
  int32_t getAtomBidiLevel(int32_t index) { return atom(index).bidiLevel; }
  tq::String* getAtomTextRotation(int32_t index);
  int32_t getAtomTextBlockBeginIndex(int32_t index) { return atom(index).beginIndex; }
  int32_t getAtomTextBlockEndIndex(int32_t index) { return atom(index).endIndex; }
  double getAtomCenter(int32_t index) { return atom(index).center / 2048.0; }
  bool getAtomWordBoundaryOnLeft(int32_t index) { return atom(index).wordBoundaryOnLeft; }
  api::glint_display::DisplayObject getAtomGraphic(int32_t index);
  double getBaselinePosition(tq::String* baseline);
  tq::pc::ObjectHandle get_mirrorRegions();
  api::glint_text_engine::TextLineMirrorRegion getMirrorRegion(api::glint_events::EventDispatcher mirror);
  // The line described in XML; null unless it is valid.
  tq::String* dump();
  // Appends the line's element at `depth`.
  void dumpInto(tq::text::engine::LineDumpWriter& w, int32_t depth);

  Validity validity() const { return Validity(st().validity_); }
  TextBlockObject* block() const { return st().block_.get(); }
  void setValidity(Validity v, bool notify);
  // Draws the line's glyphs into its node (replacing what it drew).
  void drawGlyphs();
  // The regions of the mirrored elements with text on the line (none when
  // the block has no mirror), linked to those of the previous line.
  void buildMirrorRegions(TextLineObject* previous);
  // The pointer events of a line with regions, to their mirrors.
  bool mirrorsEventType(const char* type);
  void mirrorEvent(tq::Event& event);
  const tq::text::engine::LineGeometry& geometry() const { return st().geometry_; }

 private:
  const tq::text::engine::AtomInfo& atom(int32_t index);
  // The line's state, made on first use: display natives add no fields
  // (the display classes' script slots follow the base's own).
  using LineState = TextLineState;
  LineState& st() const;

};

}  // namespace api::natives
