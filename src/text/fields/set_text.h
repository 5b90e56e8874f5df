// Replacing the whole content of a field: plain text, or the small HTML
// subset of text fields turned into runs of character formats, paragraph
// formats, breaks and inline-image placeholders.
//
// Limits that keep hostile markup linear: at most kMaxHtmlFrames elements
// open at once (a tag beyond ends the import the way a tokenizer error does:
// what was imported stays and setText still answers true); sizes, margins,
// indents, leading and letter spacing are computed in 64 bits and saturated
// to 32; a letter spacing that is not finite is ignored.
//
// Seams (filled by later work, answered neutrally here):
// - style sheets: a field with a sheet attached is always imported as HTML
//   and each tag, class and "a:link" style found through the registered
//   StyleSheetLookup is merged into the formats; the link under the
//   pointer takes the "a:hover" or "a:active" style (updateLinkHover);
// - the transform update: no transform change is known here;
// - the initial format from the field's definition record (no owner here);
// - inline images become EmbeddedObject records (embedded_object.h) in the
//   field's list, with their placeholder cell; making their display
//   objects is the player's;
// - the format table is not cut back to one entry before a set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/fields/rich_edit.h"

namespace tq::text {

constexpr int32_t kMaxHtmlFrames = 1024;


struct SetTextOptions {
  bool useCodePage = false;
  // The font size limit of 127 points: by default it applies below
  // version 12 (no script core tells otherwise).
  int sizeLimit = -1;  // -1 by version, 0 lifted, 1 applies
};

// Answers true when the content was replaced.
bool setText(RichEdit& edit, const char* text, bool asHtml, const SetTextOptions& options = {});

// The styles of the sheet a field carries (`RichEdit::styleSheet`, a
// script object): filled by the script layer, registered once.
class StyleSheetLookup {
 public:
  virtual ~StyleSheetLookup() = default;
  // Merges the style `selector` (ASCII lower-cased) of `sheet` into the
  // formats and gives its display (0 block, 1 inline, 2 none); false when
  // the sheet has no such style (nothing changed).
  virtual bool mergeStyle(RichEdit& edit, void* sheet, const char* selector, ECharFormat* format,
                          EParaFormat* para, int32_t* display) = 0;
};
void setStyleSheetLookup(StyleSheetLookup* lookup);
StyleSheetLookup* styleSheetLookup();

// Attaches `sheet` (null detaches) and re-imports the text with its
// styles. Detaching keeps the formats the sheet gave, but for a hovered
// link's, which gets its own back.
void setStyleSheet(RichEdit& edit, void* sheet);
// Re-imports the field's HTML (the markup last set while the sheet was
// attached, else the export of its text) with the attached sheet's styles;
// true when the text was replaced.
bool reapplyStyleSheet(RichEdit& edit, const SetTextOptions& options = {});

// The pointer over a field with a style sheet: `index` is the character
// under it (-1: none, outside the text area or on an inline image). When
// that character is a link, its run (the cells around it with the same
// URL) takes the sheet's "a:active" style while the button is down, else
// "a:hover"; the run the pointer left gets its own cells back. A sheet
// without the style changes no format, yet the run is still tracked.
// True when the state, or the run, changed (the field draws again).
bool updateLinkHover(RichEdit& edit, int64_t index, bool buttonDown);
// The same for a point in layout units (`index` the character under it):
// a point outside the text area or on an inline image is on no link.
bool updateLinkHoverAtPoint(RichEdit& edit, int32_t x, int32_t y, int64_t index, bool buttonDown);
// Gives a hovered link its own cells back and forgets it (the sheet went:
// no later pointer test would).
void clearLinkHover(RichEdit& edit);
// Copies of the cells first..end-1 (empty when end is not after first).
std::vector<ECharCell> saveCells(RichEdit& edit, int64_t first, int64_t end);
// Writes saved formats back from `first` on, up to the end of the text; a
// cell whose character changed meanwhile, or whose saved format is no
// longer in the tables, keeps its own.
void restoreCells(RichEdit& edit, int64_t first, const std::vector<ECharCell>& saved);

// Whether the field draws with the advanced anti-aliased renderer. The
// decision is made here; the renderer itself is not built yet, so a field
// never uses it.
bool updateAaRenderer(RichEdit& edit);

}  // namespace tq::text
