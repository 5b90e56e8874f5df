// Reading text out of a rich edit and the primitive edits on it: plain text
// of a range as bytes and as UTF-16, the runs of equal formats, deleting a
// range or the selection, inserting byte text or UTF-16 units at the caret,
// and setting the selection. Free functions over RichEdit's public model.
//
// Edits reflow through `relayoutAfterEdit` (the word-wrap code, with the
// extra rewrap pass of version 6 and below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "text/fields/rich_edit.h"

namespace tq::text {

// The text of [first, end): a CR cell gives nothing, an LF cell `lineEnd`
// ("\r" when null); from version 6 the UTF-8 of the units (a surrogate pair
// inside one line and the range as one 4-byte sequence, a lone surrogate as
// U+FFFD), below 6 the unit's bytes (high byte first from 256).
std::string plainText(RichEdit& edit, int64_t first, int64_t end, const char* lineEnd);
// The HTML of [first, end) in the subset the importer reads: a P (or,
// from version 6, LI) element per paragraph, a TEXTFORMAT wrapper around
// paragraphs with layout, nested FONT elements for what changed of face,
// size, colour, letter spacing and kerning, and A, B, I, U around each
// run. Names upper case, values in double quotes; line ends are not
// written. At most 256 FONT elements are kept on the stack of open ones;
// those opened beyond it are counted and closed before closing back into
// the stack and at the paragraph's end.
std::string exportHtml(RichEdit& edit, int64_t first, int64_t end);
// What the field's htmlText reads: the HTML of the whole text in HTML
// mode, else the plain text with "\r" line ends.
std::string htmlText(RichEdit& edit);
// CR cells dropped, LF cells become `lineEnd` when it is not 0; a NUL cell
// ends the text.
std::u16string utf16Text(RichEdit& edit, int64_t first, int64_t end, char16_t lineEnd);
// Runs of equal (character, paragraph) format pairs as [begin, end).
int32_t formatRuns(RichEdit& edit, int64_t first, int64_t end, std::vector<std::pair<int64_t, int64_t>>* out);

// The inline image records of the cells deleted go with them; the anchors
// after the range move back.
void deleteRange(RichEdit& edit, int64_t first, int64_t end);
// Deletes the selection and collapses it at its smaller end.
void deleteSelection(RichEdit& edit);

// Inserts `count` units at the caret, replacing the selection (see the
// text insertion rules: restrict set and maximum length for typed text, the
// cells cut at CR and LF into lines). Inline image records anchored at or
// after the caret move by the cells written. Answers the number written.
int64_t insertText(RichEdit& edit, const char16_t* units, int64_t count, bool typed, bool noScroll);
// Byte text: below version 6 the system code page's bytes, else UTF-8
// decoded leniently (a bad sequence costs one U+FFFD, never the text).
// From version 6 a count of -1 inserts nothing.
void insertCText(RichEdit& edit, const char* text, int64_t count, bool typed);

// Whether a proposed text passes the field's restrict pattern as a whole
// (true when `check` is false); the platform input asks before committing.
bool textPassesRestrict(RichEdit& edit, const char16_t* text, int64_t count, bool check);

// One typed unit. From version 6 the "textInput" event goes to the host
// first; a prevented one inserts nothing and answers false.
bool typeChar(RichEdit& edit, char16_t unit);

// Both ends clamped to 0..length; nothing happens when neither changes
// unless `always`. `remember` (or any selection but the collapsed one at 0)
// is kept as the last selection. With `updateFormat` the format of the cell
// before or at the caret (by version) becomes the caret format, the formats
// before the first such change saved.
void setSelection(RichEdit& edit, int64_t start, int64_t end, bool noScroll, bool remember,
                  bool updateFormat = false, bool always = false);
// The caret offset of a line nearest an x (aligned layout units): the
// nearer edge of the character under x, never past the line's CR or LF.
int32_t nearestCaretOffset(RichEdit& edit, int32_t line, int32_t x);

// Word ends around an index for selection by words: the start is just
// after the last word break before `index` (0 when none); the end is the
// first word break from `index` on, taking the breaking character with it
// unless it is a space or a hyphen. The breaks follow the movie version's
// line break rule. Neither splits a surrogate pair.
int64_t wordStartAt(RichEdit& edit, int64_t index);
int64_t wordEndAt(RichEdit& edit, int64_t index);
// The first index of the paragraph holding `index`, and the index of its
// last cell (its line end; `length` when the text ends without one). -1 for
// an index outside 0..length or past a final line end.
int64_t paragraphStart(RichEdit& edit, int64_t index);
int64_t paragraphEnd(RichEdit& edit, int64_t index);
// Unit 0 selects first..last as given (no scroll); 1 widens to the words
// holding them, 2 to their paragraphs (both scroll to the caret); other
// units do nothing. The empty paragraph after a final line end selects
// nothing around the index given.
void selectByUnit(RichEdit& edit, uint32_t unit, int64_t first, int64_t last);

// Tells the host where the caret is when the field has the text input
// focus: nothing when the caret's line is scrolled out of view or does not
// exist. setSelection calls it.
void reportCaretRect(RichEdit& edit);

// Vertical: whole lines, so the caret's line is visible. Horizontal, for
// fields that do not wrap: in steps of a quarter of the width (16 for narrow
// fields), exact for right-aligned text.
void scrollToCaret(RichEdit& edit);
void setScrollV(RichEdit& edit, int32_t line);
void scrollBy(RichEdit& edit, int32_t lines);
// 0 unless the field neither wraps nor is NoSelect, or script set scrollH.
void setScrollH(RichEdit& edit, int32_t x);

// New bounds (xMin, xMax, yMin, yMax). Answers whether everything was laid
// out again: when the size or the wrapping changed, or below version 8 when
// only the position did. Scroll positions are clamped again.
bool setBounds(RichEdit& edit, const int32_t bounds[4]);
// The text area from the defined box (twips): 2 pixels inside it, in the
// field's layout units. Nothing for an empty box.
void setTextAreaFromDefinedBounds(RichEdit& edit);
// Auto-size (left, center or right, as `autoSize` says): the defined box
// takes the text's size plus the gutter (its width only without word wrap,
// a quarter of the height more for italic text), both scroll positions go
// to 0 and the text area follows. Once per text: nothing until the text
// changes again. True when the box changed. A field bound to a variable
// takes its variable's value first (the registered sync below), so the box
// measures what the field is about to show.
bool autoSizeField(RichEdit& edit);
// What auto-size runs before measuring (the player side of variable
// binding; null: nothing). It may set the field's text.
using AutoSizeSync = void (*)(RichEdit& edit);
void setAutoSizeSync(AutoSizeSync sync);

// The line and offset of an index, creating the line after the last when the
// index is just past a final line end.
LinePosition positionForInsert(RichEdit& edit, int64_t index);

// Lines from `line` on changed: lay them out again.
void relayoutAfterEdit(RichEdit& edit, int32_t line);

}  // namespace tq::text
