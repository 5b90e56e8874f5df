// The native halves of the text classes.
//
// TextFormat: a record of character and paragraph properties, each of
// which may be unset (its bit in `setMask` clear, read as null).
//
// TextField: a display object whose native half holds the field's rich
// text (text/fields RichEdit), laid out in pixels (twips / 20) with the
// device text renderer of the calling thread. The natives check their
// arguments first, then call the rich text and invalidate the node.
//
// Drawing, typing, link states and the platform's text input live in
// text_field_painter.cpp and text_input_natives.cpp; inline images, the
// field's children, in inline_image_natives.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/library/display/display_natives.h"
#include "gc/collector/gc_bases.h"
#include "text/fields/pointer_input.h"
#include "vm/exec/pc/value.h"

namespace tq {
struct GlintKey;
class CorePlayer;
}  // namespace tq

namespace tq::script2 {
struct Script2Timeline;
}

namespace tq::text {
class RichEdit;
class ECharFormat;
class EParaFormat;
class DeviceTextRenderer;
class FieldCore;
class RichEditHost;
}  // namespace tq::text

namespace api::natives {

// The pointer's surroundings of a field on a stage: the stage's text input
// controller (ours claims the pointer for fields that can be selected and
// takes their focus with the press; a field on no stage has none), the
// player's clock and its keyboard. Links open nowhere (fields a script
// object wraps open them). `script2Field`: a field of a script-2 movie,
// whose script object there keeps its selection across focus changes.
class StageFieldPointer : public tq::text::PointerContext {
 public:
  StageFieldPointer(bool onStage, tq::CorePlayer* player, bool script2Field = false)
      : onStage_(onStage), script2Field_(script2Field), player_(player) {}
  Claim claim(tq::text::RichEdit& edit, int32_t type) override;
  int64_t timeMs() override;
  bool shiftDown() override;
  bool hasScriptObject() override { return script2Field_; }

 private:
  bool onStage_;
  bool script2Field_;
  tq::CorePlayer* player_;
};

class TextFormatClass : public tq::ClassClosure {
 public:
  TextFormatClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// Bits of TextFormatRecord::setMask.
enum TextFormatBits : uint32_t {
  kFmtFont = 0x1,
  kFmtSize = 0x2,
  kFmtColor = 0x4,
  kFmtBold = 0x8,
  kFmtItalic = 0x10,
  kFmtUnderline = 0x20,
  kFmtUrl = 0x40,
  kFmtTarget = 0x80,
  kFmtAlign = 0x100,
  kFmtLeftMargin = 0x200,
  kFmtRightMargin = 0x400,
  kFmtIndent = 0x800,
  kFmtLeading = 0x1000,
  kFmtBlockIndent = 0x2000,
  kFmtTabStops = 0x4000,
  kFmtBullet = 0x8000,
  kFmtKerning = 0x20000,
  kFmtLetterSpacing = 0x40000,
  kFmtCharBits = 0xFF | kFmtKerning | kFmtLetterSpacing,
  kFmtParaBits = 0xFF00,
};

// Plain data: the strings are UTF-8 copies in fixed storage (a record
// lives inside a collected object, which runs no destructor).
struct TextFormatRecord {
  static constexpr int kMaxFontUnits = 64;
  uint32_t setMask = 0;
  char font[kMaxFontUnits * 3 + 1] = {};
  int32_t size = 0;
  int32_t color = 0;
  uint8_t bold = 0, italic = 0, underline = 0, bullet = 0, kerning = 0;
  int32_t align = 0;
  int32_t leftMargin = 0, rightMargin = 0, indent = 0, blockIndent = 0, leading = 0;
  int32_t display = 0;  // 0 block, 1 inline, 2 none, 3 unrecognised
  double letterSpacing = 0.0;
  std::vector<int32_t> tabStops;  // pixels
  bool has(uint32_t bit) const { return (setMask & bit) != 0; }
  // Cut before the first '"', '<', '>', '\', DEL or control character and
  // after 64 UTF-16 units.
  void setFontName(const char16_t* units, int32_t n);
};

class TextFormatObject : public tq::ScriptObject {
 public:
  TextFormatObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  TextFormatRecord& record() { return record_; }
  tq::String* url() const { return url_.get(); }
  tq::String* target() const { return target_.get(); }
  void setUrl(tq::String* s);
  void setTarget(tq::String* s);

  tq::String* get_font();
  void set_font(tq::String* value);
  tq::pc::Value get_size() { return intOrNull(kFmtSize, record_.size); }
  void set_size(tq::pc::Value value) { setRounded(kFmtSize, &record_.size, value); }
  tq::pc::Value get_color() { return intOrNull(kFmtColor, record_.color); }
  void set_color(tq::pc::Value value);
  tq::pc::Value get_bold() { return boolOrNull(kFmtBold, record_.bold); }
  void set_bold(tq::pc::Value value) { setBool(kFmtBold, &record_.bold, value); }
  tq::pc::Value get_italic() { return boolOrNull(kFmtItalic, record_.italic); }
  void set_italic(tq::pc::Value value) { setBool(kFmtItalic, &record_.italic, value); }
  tq::pc::Value get_underline() { return boolOrNull(kFmtUnderline, record_.underline); }
  void set_underline(tq::pc::Value value) { setBool(kFmtUnderline, &record_.underline, value); }
  tq::String* get_url() { return record_.has(kFmtUrl) ? url_.get() : nullptr; }
  void set_url(tq::String* value);
  tq::String* get_target() { return record_.has(kFmtTarget) ? target_.get() : nullptr; }
  void set_target(tq::String* value);
  tq::String* get_align();
  void set_align(tq::String* value);
  tq::pc::Value get_leftMargin() { return intOrNull(kFmtLeftMargin, record_.leftMargin); }
  void set_leftMargin(tq::pc::Value value) { setRounded(kFmtLeftMargin, &record_.leftMargin, value); }
  tq::pc::Value get_rightMargin() { return intOrNull(kFmtRightMargin, record_.rightMargin); }
  void set_rightMargin(tq::pc::Value value) { setRounded(kFmtRightMargin, &record_.rightMargin, value); }
  tq::pc::Value get_indent() { return intOrNull(kFmtIndent, record_.indent); }
  void set_indent(tq::pc::Value value) { setRounded(kFmtIndent, &record_.indent, value); }
  tq::pc::Value get_blockIndent() { return intOrNull(kFmtBlockIndent, record_.blockIndent); }
  void set_blockIndent(tq::pc::Value value) { setRounded(kFmtBlockIndent, &record_.blockIndent, value); }
  tq::pc::Value get_leading() { return intOrNull(kFmtLeading, record_.leading); }
  void set_leading(tq::pc::Value value) { setRounded(kFmtLeading, &record_.leading, value); }
  tq::pc::Value get_bullet() { return boolOrNull(kFmtBullet, record_.bullet); }
  void set_bullet(tq::pc::Value value) { setBool(kFmtBullet, &record_.bullet, value); }
  tq::pc::Value get_kerning() { return boolOrNull(kFmtKerning, record_.kerning); }
  void set_kerning(tq::pc::Value value) { setBool(kFmtKerning, &record_.kerning, value); }
  tq::pc::Value get_letterSpacing();
  void set_letterSpacing(tq::pc::Value value);
  tq::String* get_display();
  void set_display(tq::String* value);
  // A new Array of the stops (null when unset). Set: null unsets; an
  // Array of no elements empties the list and keeps the bit; else each
  // element is a Number rounded as size is (2^30 elements or more change
  // nothing).
  builtin::Array get_tabStops();
  void set_tabStops(builtin::Array value);

 private:
  tq::pc::Value intOrNull(uint32_t bit, int32_t v) const;
  tq::pc::Value boolOrNull(uint32_t bit, uint8_t v) const;
  void setRounded(uint32_t bit, int32_t* field, tq::pc::Value value);
  void setBool(uint32_t bit, uint8_t* field, tq::pc::Value value);

  TextFormatRecord record_;
  tq::GCMemberRC<tq::String> url_;
  tq::GCMemberRC<tq::String> target_;
};

// A record applied to rich text, for the classes of both engines: to a
// character format (url and target in UTF-8; null leaves them), to a
// paragraph format, and to the characters of [begin, end) and every
// paragraph the range touches (the caller checked the range; the text is
// laid out again from the first such paragraph).
void applyRecordToCharFormat(const TextFormatRecord& r, const char* url, const char* target, uint32_t version,
                             tq::text::ECharFormat* f);
void applyRecordToParaFormat(const TextFormatRecord& r, tq::text::EParaFormat* p);
void applyRecordToRange(tq::text::RichEdit& e, const TextFormatRecord& r, const char* url, const char* target,
                        int32_t begin, int32_t end);
// The properties [begin, end) shares (a non-empty range inside the text):
// one that differs anywhere in it is unset.
void mergeRangeIntoRecord(tq::text::RichEdit& e, int32_t begin, int32_t end, TextFormatRecord* out, std::string* url,
                          std::string* target);
// The format new text takes.
void defaultFormatRecord(tq::text::RichEdit& e, TextFormatRecord* out, std::string* url, std::string* target);
// Every character and the format new text takes get the colour (its low
// 24 bits, opaque).
void setFieldTextColor(tq::text::RichEdit& e, uint32_t color);
// The style of an older-engine sheet (its "_styles" member's member
// `selector`, a script-2 TextFormat) merged into the formats; false when
// any step finds nothing (script2_style_sheet.cpp).
bool mergeScript2Style(tq::text::RichEdit& e, void* sheet, const char* selector, tq::text::ECharFormat* format,
                       tq::text::EParaFormat* para, int32_t* display);
// Lays every field of the player's stage that holds the older-engine
// sheet out again with its styles.
void reapplyScript2StyleSheetToFields(tq::CorePlayer* player, void* sheet);
// Brings a bound field of a script-2 movie up to date with its variable
// (nothing for other nodes).
void syncFieldFromVariable(tq::CoreDisplayObject* node);

// The field's box in twips (its defined box, or the text area grown by
// the gutter); false when neither is known.
bool fieldBoxInTwips(const tq::text::RichEdit& e, int32_t out[4]);
// The host of the fields a script-3 object wraps: their img tags are
// accepted (each source is loaded through a Loader under the caller's
// security context, so the network rules judge it), and a record leaving
// the text takes its display object off the list. One per version.
tq::text::RichEditHost* inlineImageHost(uint32_t version);
bool isInlineImageHost(const tq::text::RichEditHost* host);
// A Loader's content is ready: when the Loader shows an inline image of a
// field, the field hears the content's size (pixels).
void inlineImageContentReady(tq::CoreDisplayObject* loaderNode, int32_t width, int32_t height);

// Registers the painter that draws text fields on stages.
void installTextFieldPainter();
// Binds the field of an edit-text node of a script-2 movie to another
// variable (script's `variable`; empty unbinds): the player's table files
// it under the new path, and a field that was bound before takes the new
// variable's value (or gives a missing one its initial text) at once.
// Nothing for other nodes and in script-3 movies.
void setFieldVariable(tq::CoreDisplayObject* node, const std::string& name);
// A user's edit of a node's field goes to the variable the field is bound
// to (a field of a script-2 movie that a script object wraps; the stage's
// own typing pushes the fields no script wraps). Nothing for others.
void pushFieldEdit(tq::CoreDisplayObject* node);
// Focus by a variable's name (script-2's setFocus of a text that names no
// clip): the field bound to the variable the text names from `caller`
// (its full path, as fields are filed) takes the keyboard focus, the
// newest one on its stage. False when no field is filed under it.
bool focusFieldOfVariable(tq::CorePlayer& player, tq::script2::Script2Timeline* caller, const char* text);
// Registers the handler through which the platform's text input reaches
// the focused object (text_input_natives.cpp).
void installTextInputBridge();
// Registers the lookup through which fields find their sheet's styles.
void installStyleSheetLookup();
// Whether any field of the process was ever given a style sheet: until
// then no pointer re-test needs to look for fields with links to style.
bool anyFieldHasHadASheet();
// Lays out again every field on the stage that carries `sheet` (the sheet
// changed; it does not know its fields).
void reapplyStyleSheetToFields(tq::ScriptObject* sheet);

// A line's metrics in pixels, for getLineMetrics.
struct TextLineBox {
  double x, width, height, ascent, descent, leading;
};

class TextFieldObject : public DisplayObjectObject {
 public:
  TextFieldObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : DisplayObjectObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // The constructor's native half: the field is its node's (made by the
  // display list from the character: a placed field from its definition
  // record, one script made with Times Roman 12 black in a 100 x 100 pixel
  // box); an object without a node keeps a field of its own.
  void initField();
  // "scroll" to listeners when scrollV, maxScrollV, scrollH or maxScrollH
  // differ from what was last notified (every change of the field asks).
  void notifyScroll();
  tq::text::RichEdit& edit();
  // A key for the focused field, through the rich edit's key bindings and
  // edit commands (`text::handleKey`): false when the field did not take
  // it (an unbound key, a refused command, typing into a field that is not
  // editable, a field the native editor edits). "textInput" goes first for
  // typed and pasted text (a prevented one changes nothing); a changed text
  // dispatches "change" and goes to a bound variable.
  bool typeKey(const tq::GlintKey& key);
  // The caret keys (arrows, Home, End, page keys) through typeKey; false
  // for other keys.
  bool caretKey(const tq::GlintKey& key);
  // The pointer pressed on the field (PointerEventType: press, move,
  // release) at `local` (twips in the node's space): caret placement, drag
  // selection, drag scrolling and links. True when handled.
  bool pointerEvent(tq::SPOINT local, tq::SPOINT stagePoint, int32_t type, int32_t clickCount);
  // The frame's auto-scroll of a drag selection; true when it scrolled.
  bool autoScrollStep();
  // The stage focus came to the field or left it.
  void focusChanged(bool gained);
  // The edit-command keys (clear 7, cut 9, copy 10, paste 11, select all
  // 12) without modifiers, through typeKey. -1: not such a key; 0: refused
  // by the command's test; 1: done.
  int editCommandKey(const tq::GlintKey& key);
  // The command tests of the rich edit (text_edit's canPaste and kin).
  bool canPaste();
  bool canCopy();
  bool canCut();
  bool canClear();
  // The native editor's requests (platform_field_editor.h): a proposed
  // insertion passes the restrict (line ends always do) and "textInput"
  // (for non-empty text); the control's text replaces the field's, "change"
  // once when it differs, then the control's selection.
  bool nativeAccepts(const std::u16string& replacement);
  // The platform's text input into the focused field. Committed text
  // replaces the selection (restrict and maxChars apply) and sends
  // "change"; read-only text (dynamic, or styled by a sheet) takes none.
  // A composition replaces the one open (else the selection) and selects
  // inside it; confirming it offers "textInput" first: a prevented one
  // removes the composition's text and sends no "change". Bounds are the
  // field's own pixels, less its scroll.
  bool inputInsertText(const std::u16string& text);
  bool inputSetComposition(const std::u16string& text, int32_t selectionBegin, int32_t selectionEnd);
  void inputConfirmComposition(const std::u16string& text);
  bool inputCharBounds(int32_t index, tq::SRECT* pixels);
  void nativeReplaceText(const std::u16string& text, int64_t selStart, int64_t selEnd);

  // The attached StyleSheet (null: none). Attaching lays the text out
  // again with the sheet's styles and makes the field read-only for the
  // user; detaching keeps the styled formats.
  tq::ScriptObject* styleSheet();
  void setStyleSheet(tq::ScriptObject* sheet);
  // Lays the text out again with the attached sheet's styles.
  void restyle();

  // Formats (the TextFormat bodies move records in and out).
  void defaultFormat(TextFormatRecord* out, TextFormatObject* strings);
  void setDefaultFormat(TextFormatObject* format);
  // RangeError 2006 for indexes outside the text (-1 and -1: all of it,
  // a begin alone: that character).
  void formatRange(int32_t length, int32_t* begin, int32_t* end);
  void applyFormat(TextFormatObject* format, int32_t begin, int32_t end);
  void formatOfRange(int32_t begin, int32_t end, TextFormatObject* out);
  // The runs of unchanged character and paragraph formats over [begin,
  // end), cut to the text; ArgumentError 2005 when the end lies before the
  // begin.
  std::vector<std::pair<int64_t, int64_t>> formatRunsOf(int32_t begin, int32_t end);
  // RangeError 2006 outside the lines.
  TextLineBox lineBox(int32_t line);
  // False where the index has no box.
  bool charBox(int32_t index, double out[4]);

  double get_width();
  void set_width(double value);
  double get_height();
  void set_height(double value);
  tq::String* get_text();
  void set_text(tq::String* value);
  tq::String* get_htmlText();
  void set_htmlText(tq::String* value);
  tq::String* getRawText();
  api::glint_display::DisplayObject getImageReference(tq::String* id);
  void appendText(tq::String* newText);
  void replaceText(int32_t beginIndex, int32_t endIndex, tq::String* newText);
  void replaceSelectedText(tq::String* value);
  int32_t get_length();
  int32_t get_maxChars();
  void set_maxChars(int32_t value);
  tq::String* get_type();
  void set_type(tq::String* value);
  tq::String* get_restrict();
  void set_restrict(tq::String* value);
  bool get_condenseWhite();
  void set_condenseWhite(bool value);
  bool get_htmlParagraphBehavior();
  void set_htmlParagraphBehavior(bool value);
  bool get_useRichTextClipboard();
  void set_useRichTextClipboard(bool value);
  tq::String* get_textInteractionMode();
  bool get_mouseWheelEnabled() { return false; }
  void set_mouseWheelEnabled(bool) {}
  bool get_multiline();
  void set_multiline(bool value);
  bool get_wordWrap();
  void set_wordWrap(bool value);
  bool get_displayAsPassword();
  void set_displayAsPassword(bool value);
  bool get_selectable();
  void set_selectable(bool value);
  bool get_alwaysShowSelection();
  bool get_embedFonts();
  void set_embedFonts(bool value);
  void set_alwaysShowSelection(bool value);
  tq::String* get_autoSize();
  void set_autoSize(tq::String* value);
  tq::String* get_antiAliasType();
  void set_antiAliasType(tq::String* value);
  tq::String* get_gridFitType();
  void set_gridFitType(tq::String* value);
  double get_thickness();
  void set_thickness(double value);
  double get_sharpness();
  void set_sharpness(double value);
  uint32_t get_textColor();
  void set_textColor(uint32_t value);
  bool get_border();
  void set_border(bool value);
  bool get_background();
  void set_background(bool value);
  uint32_t get_borderColor();
  void set_borderColor(uint32_t value);
  uint32_t get_backgroundColor();
  void set_backgroundColor(uint32_t value);

  int32_t get_scrollV();
  void set_scrollV(int32_t value);
  int32_t get_maxScrollV();
  int32_t get_scrollH();
  void set_scrollH(int32_t value);
  int32_t get_maxScrollH();
  int32_t get_bottomScrollV();
  double get_textWidth();
  double get_textHeight();
  int32_t get_numLines();
  int32_t getLineOffset(int32_t lineIndex);
  int32_t getLineLength(int32_t lineIndex);
  tq::String* getLineText(int32_t lineIndex);
  int32_t getLineIndexOfChar(int32_t charIndex);
  int32_t getFirstCharInParagraph(int32_t charIndex);
  int32_t getParagraphLength(int32_t charIndex);
  int32_t getLineIndexAtPoint(double x, double y);
  int32_t getCharIndexAtPoint(double x, double y);
  // The caret index nearest the point: no range checks (0 without lines);
  // above the lines the first shown line, below them the end of the last
  // line reached; never past a line's CR or LF.
  int32_t getCharIndexNearestPoint(double x, double y);
  // The same for any field (x, y in its own pixels).
  static int32_t charIndexNearestPoint(tq::text::RichEdit& e, double x, double y);

  int32_t get_selectionBeginIndex();
  int32_t get_selectionEndIndex();
  int32_t get_caretIndex();
  void setSelection(int32_t beginIndex, int32_t endIndex);

  // The pointer at (x, y), the field's own pixels, for a field with a
  // style sheet: the link under it takes its hover or active style. True
  // when the field draws again.
  bool pointerOver(double x, double y, bool buttonDown);

  // Inline images (inline_image_natives.cpp). Every record of the field's
  // img tags without a display object gets one (a library class of the
  // caller's domain, or a Loader child loading the source), then every
  // one that may be placed is positioned beside its text. Nothing while a
  // pass runs (a symbol's constructor may set the field's text).
  void placeInlineImages();
  // A Loader child's content reported its size (pixels) at "init".
  void inlineContentLoaded(tq::CoreDisplayObject* shown, int32_t width, int32_t height);

 private:
  void requireLine(int32_t line);
  void refuseWithStyleSheet();
  void useMovieFonts(bool on);
  void changed();
  void dispatchChange();
  void replaceRange(int64_t begin, int64_t end, tq::String* text);
  // The field: its node's, else (no node) one kept in the base's state
  // slot (display subclasses add no fields: InteractiveObject's script
  // slots follow the base's native part).
  tq::text::FieldCore* state();
  // Calls the script method `name` on this field (argv[0] is set to it);
  // *threw when it raised an error script can catch (reported through the
  // uncaught-error chain).
  tq::Atom callOwnMethod(const char* name, int32_t argc, tq::Atom* argv, bool* threw);
  // The edit commands' script side (textInput, copyRichText, pasteRichText).
  friend class FieldCommandContext;
};

}  // namespace api::natives
