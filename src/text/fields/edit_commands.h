// Caret movement, deletion and the edit commands of a field: every key a
// focused field takes ends in `handleKey`, which types the key's character
// or maps the key and its modifiers through the binding table to one of
// the named commands `doCommand` runs after the command's enable test.
// Both tables are constant data.
//
// Moves and deletions work on the selection's start (the anchor) and end
// (the caret) and never split a surrogate pair. Deletions need an editable
// field (neither read-only nor styled by a sheet); moves, but the paragraph
// moves and `extendToEnd`, need a selectable one. Each ends by scrolling
// the caret into view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/fields/rich_edit.h"

namespace tq {
struct GlintKey;
}

namespace tq::text {

// What the commands ask of the field's script side. The defaults are those
// of a field no script object wraps: "textInput" goes to the rich edit's
// host, there is no rich clipboard form.
class EditCommandContext {
 public:
  virtual ~EditCommandContext() = default;
  // "textInput" with the text: true when a listener prevented it.
  virtual bool dispatchTextInput(RichEdit& edit, const char16_t* text, size_t n);
  // The field's copyRichText answer (asked only with UseRichTextClipboard);
  // none for a null answer or no script object.
  virtual std::optional<std::string> copyRichText() { return std::nullopt; }
  // The field's pasteRichText of the clipboard's rich form: false when it
  // refused it (the plain text is pasted then).
  virtual bool pasteRichText(const std::string& rich) {
    (void)rich;
    return false;
  }
  // The stage window's select-all hook after a select all: true makes the
  // selection a drag selection (this platform's windows answer false).
  virtual bool windowSelectAll() { return false; }
  // The window's secure-field hook hears of each key a password field
  // gets, and whether it is a named key (this platform's does nothing).
  virtual void secureFieldKey(bool special) { (void)special; }
};

// --- caret movement and deletion ----------------------------------------
// The index falls between the halves of a surrogate pair.
bool splitsSurrogatePair(RichEdit& edit, int64_t index);
void deleteForward(RichEdit& edit);
void deleteBackward(RichEdit& edit);
// From the previous word start before the anchor to the caret / from the
// anchor to the next word end after the caret.
void deleteWordBackward(RichEdit& edit);
void deleteWordForward(RichEdit& edit);
// The start of the word before `index` (spaces and hyphens before it
// skipped) and the end of the word from `index` on.
int64_t previousWordStart(RichEdit& edit, int64_t index);
int64_t nextWordEnd(RichEdit& edit, int64_t index);
// One character (a selection collapses to its near end unless extending)
// or one word; a word move right also skips the tabs, line ends and spaces
// after the word.
void moveLeft(RichEdit& edit, bool byWord, bool extending);
void moveRight(RichEdit& edit, bool byWord, bool extending);
// One line, at the x the caret had before the first of a run of vertical
// moves; on the first (last) line the caret stays.
void lineUp(RichEdit& edit, bool extending);
void lineDown(RichEdit& edit, bool extending);
// The offset of a line nearest an x (layout units, aligned): 0 for a line
// that does not exist.
int32_t indexAtXInLine(RichEdit& edit, int32_t line, int32_t x);
// Scroll by the visible line count and move the caret as many lines.
void pageUp(RichEdit& edit, bool extending);
void pageDown(RichEdit& edit, bool extending);
void moveToLineStart(RichEdit& edit, bool extending);
void moveToLineEnd(RichEdit& edit, bool extending);
// The anchor's paragraph start, collapsed or as the new anchor; the caret's
// paragraph end, collapsed or as the new caret; the caret to the text end.
void moveToParagraphStart(RichEdit& edit);
void extendToParagraphStart(RichEdit& edit);
void moveToParagraphEnd(RichEdit& edit);
void extendToParagraphEnd(RichEdit& edit);
void extendToEnd(RichEdit& edit);

// --- the enable tests -------------------------------------------------------
bool isEditable(const RichEdit& edit);
bool canClear(const RichEdit& edit);
bool canCopy(const RichEdit& edit);
bool canCut(const RichEdit& edit);
// Editable and the clipboard holds text.
bool canPaste(const RichEdit& edit);

// --- clipboard and selection actions ------------------------------------------
// The selection's plain text to the clipboard (`flag` is the clipboard's);
// with UseRichTextClipboard the context's rich form, when there is one,
// goes beside it.
void copy(RichEdit& edit, EditCommandContext& context, int flag);
// Copy, then delete the selection; nothing in a field that is not editable.
void cut(RichEdit& edit, EditCommandContext& context);
// The clipboard's text in place of the selection, its line ends fitted to
// the field, after "textInput" (prevented: false, nothing changes). True
// otherwise, also when nothing was pasted.
bool paste(RichEdit& edit, EditCommandContext& context);
// Refused for NoSelect fields; scrollH goes to 0 unless `keepScroll`; the
// context's window hook is asked last.
void selectAll(RichEdit& edit, bool keepScroll, EditCommandContext* context = nullptr);

// --- commands and keys ----------------------------------------------------------
// The insert mode of the process (typed text overwrites while it is off);
// on until toggled. Without player globals it stays on.
bool insertModeOn();
void toggleInsertMode();

// Modifier bits of a binding: control 1, option 2, shift 4, command 8.
uint32_t modifierMask(const GlintKey& key);
struct EditCommand {
  const char* name;
  bool (*test)(RichEdit& edit);
  bool (*action)(RichEdit& edit, EditCommandContext& context);
};
struct KeyBinding {
  int32_t code;
  uint32_t mask;
  int32_t command;  // index into the command table
};
// The tables, in their fixed order.
const EditCommand* editCommands(size_t* count);
const KeyBinding* keyBindings(size_t* count);
// The command bound to a special key's code and modifier mask; -1 none.
int32_t boundCommand(int32_t code, uint32_t mask);

// The named command's result: false for a name not in the table (exact,
// case-sensitive) or a refused test, else the action's.
bool doCommand(RichEdit& edit, std::string_view name, EditCommandContext& context);
bool doCommand(RichEdit& edit, int32_t command, EditCommandContext& context);
// A key for the focused field: true when it was handled. A character key
// without Command types its unit when the field is editable (control
// characters, lone surrogates and codes past the plane type nothing), and
// scrolls the caret into view in any case.
bool handleKey(RichEdit& edit, const GlintKey& key, EditCommandContext& context);

}  // namespace tq::text
