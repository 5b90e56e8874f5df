// The definition record of a placed text field (what follows the
// character id and bounds in the movie's edit-text tag), read with bounds:
// a record that ends early gives zero for every field past its end, and
// nothing is read beyond the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/fields/char_format.h"
#include "text/fields/para_format.h"

namespace tq {
struct CharacterDef;
}

namespace tq::text {

class RichEdit;

struct EditTextDefinition {
  uint16_t flags = 0;  // the RichEditFlags of the low 16 bits
  uint16_t fontId = 0;
  uint16_t height = 0;  // twips
  std::string fontClass;
  bool hasColor = false;
  uint32_t color = 0xFF000000u;  // ARGB
  uint16_t maxLength = 0;
  uint8_t align = 0;
  uint16_t leftMargin = 0, rightMargin = 0;
  int16_t indent = 0, leading = 0;
  std::string variableName;
  std::string initialText;
};

// fontClassNames: the movie accepts font class names (script-3 movies);
// without, HasFontClass skips nothing.
EditTextDefinition readEditTextDefinition(const uint8_t* data, size_t size, bool fontClassNames);

// The field's start from its record: flags (Border also sets Background),
// the auto-size mode, the maximum length, the paragraph layout (the align
// only outside HTML), and the initial character format: the record's
// colour and height, else 12-point black; a face from the movie's font
// characters is not looked up here (the field keeps "Times New Roman").
// movieVersion is the field's movie's (the face name follows its rules).
void applyEditTextDefinition(RichEdit& e, const EditTextDefinition& d, uint32_t movieVersion);

// The face and style of the record's font character on the field's
// format: a font of tags 48/75 gives its name and its flags (0x43, or only
// 0x40 for an HTML field); a font of tag 10 the name and flags of its
// information record. Fonts of tag 91 and other characters change nothing.
// False when the font's name cannot be read (the player's abort state).
bool applyDefinitionFont(RichEdit& e, const CharacterDef* font, uint32_t movieVersion);
// The same on a format alone (the field's saved format and tables left).
bool applyDefinitionFontTo(ECharFormat& format, bool html, const CharacterDef* font, uint32_t movieVersion);

// The formats an HTML import starts from (field_core.cpp): a field placed
// from a record, and below version 8 every field with a node, takes its
// record's start again each time, so each htmlText begins in the field's
// own font, size and colour whatever the formats were left as. URL and
// target are emptied; the colour is the record's (else opaque black);
// without a font id (or font class) the format is reset to 12-point
// "Times New Roman", else the size is the record's height and the face and
// style those of its font character (a font id naming none keeps the
// face); from version 8 a record's layout block sets the paragraph format
// (align included), and below 8 the align is 0. Other fields change
// nothing.
void restartFormatsFromDefinition(RichEdit& e);

}  // namespace tq::text
