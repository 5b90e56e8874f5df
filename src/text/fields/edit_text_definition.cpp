/*
 * Decodes a field's binary record into a plain struct, then sets up a RichEdit from it. The record
 * carries no offsets: its flags tell which blocks are present, so blocks must be consumed in
 * exactly this order or everything after them shifts. applyDefinitionFont has to run after
 * applyEditTextDefinition, which sets the flags it tests for HTML and resets the format whose face
 * and style it replaces.
 */
#include "text/fields/edit_text_definition.h"

#include "player/movie/timeline/loaded_movie.h"
#include "text/fields/rich_edit.h"

namespace tq::text {

namespace {

// Reads little-endian values; past the end every value is 0 and strings
// are empty.
struct RecordReader {
  const uint8_t* p;
  size_t size;
  size_t at = 0;
  uint8_t u8() { return at < size ? p[at++] : (at = size, uint8_t(0)); }
  uint16_t u16() {
    // at never exceeds size, so the subtraction cannot wrap. A single leftover byte is dropped,
    // not returned as half a value.
    if (size - at < 2) {
      at = size;
      return 0;
    }
    const uint16_t v = uint16_t(p[at] | p[at + 1] << 8);
    at += 2;
    return v;
  }
  std::string text() {
    std::string out;
    while (at < size && p[at]) out += char(p[at++]);
    if (at < size) ++at;  // the NUL
    return out;
  }
};

}  // namespace

EditTextDefinition readEditTextDefinition(const uint8_t* data, size_t size, bool fontClassNames) {
  EditTextDefinition d;
  if (!data) size = 0;
  RecordReader r{data, size};
  d.flags = r.u16();
  if (d.flags & kEditHasFont) {
    d.fontId = r.u16();
    d.height = r.u16();
  } else if ((d.flags & kEditHasFontClass) && fontClassNames) {
    // Reached only without a font id, which wins when both flags are set. If class names are not
    // accepted, no bytes are consumed and the next string is taken as the variable name.
    d.fontClass = r.text();
    d.height = r.u16();
  }
  if (d.flags & kEditHasTextColor) {
    // Declarators in one declaration are evaluated left to right, which fixes the byte order;
    // calls inside a single | expression would have none. Bytes 10 20 30 80 become 0x80102030.
    const uint8_t red = r.u8(), green = r.u8(), blue = r.u8(), alpha = r.u8();
    d.hasColor = true;
    d.color = uint32_t(alpha) << 24 | uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
  }
  if (d.flags & kEditHasMaxLength) d.maxLength = r.u16();
  if (d.flags & kEditHasLayout) {
    d.align = r.u8();
    d.leftMargin = r.u16();
    d.rightMargin = r.u16();
    // The cast restores the sign: bytes F6 FF read as 65526 and become -10.
    d.indent = int16_t(r.u16());
    d.leading = int16_t(r.u16());
  }
  d.variableName = r.text();
  if (d.flags & kEditHasText) d.initialText = r.text();
  return d;
}

void applyEditTextDefinition(RichEdit& e, const EditTextDefinition& d, uint32_t movieVersion) {
  e.flags = d.flags;
  if (d.flags & kEditBorder) e.flags |= kEditBackground;
  if (d.flags & kEditAutoSize) e.autoSize = 1;
  if (d.flags & kEditHasMaxLength) e.maxChars = d.maxLength;
  if (d.flags & kEditHasLayout) {
    EParaFormat p = e.paraFormat;
    if (!(d.flags & kEditHtml)) p.align = d.align;
    p.leftMargin = d.leftMargin;
    p.rightMargin = d.rightMargin;
    p.indent = d.indent;
    p.leading = d.leading;
    e.paraFormat = p;
    e.internParaFormat(p);
  }
  // The initial character format: 12 points black unless the record says.
  const bool sized = (d.flags & kEditHasFont) || !d.fontClass.empty();
  // The height goes in negated, in twips: a record height of 400 gives -400, which is 20 points.
  e.format.init("Times New Roman", sized ? -int32_t(d.height) : -240, 0, d.hasColor ? d.color : 0xFF000000u,
                movieVersion);
  e.savedFormat = e.format;
  e.internCharFormat(e.format);
}

}  // namespace tq::text

namespace tq::text {

bool applyDefinitionFontTo(ECharFormat& format, bool html, const CharacterDef* font, uint32_t movieVersion) {
  if (!font || font->kind != kCharFont || font->tagCode == 91) return true;
  uint32_t style = 0;
  if (font->tagCode == 48 || font->tagCode == 75) {
    style = font->fontFlags & (html ? 0x40u : 0x43u);
  } else if (font->tagCode == 10) {
    // The information record: name length, name, flags.
    const uint8_t* p = font->fontInfoData;
    const int32_t n = font->fontInfoLength;
    if (!p) return true;
    // With a name of L bytes the flags sit at p[1 + L], so L + 2 bytes are needed; a 4-byte name
    // needs 6. Testing n < 1 first keeps p[0] from being read in an empty block.
    if (n < 1 || n < 2 + int32_t(p[0])) return false;
    const uint8_t b = p[1 + p[0]];
    if (!html) style = ((b & 0x02) ? uint32_t(kCharBold) : 0u) | ((b & 0x04) ? uint32_t(kCharItalic) : 0u);
    if (b >= 32 && b <= 47) style |= kCharDoubleByte;
  } else {
    return true;
  }
  // Checked before the format is touched, so a failure leaves it as it was.
  if (font->fontName.empty()) return false;
  format.setFontName(font->fontName.c_str(), movieVersion);
  // The three bits are cleared first so the previous face's style does not linger; other style
  // bits survive.
  format.styleFlags = (format.styleFlags & ~(kCharBold | kCharItalic | kCharDoubleByte)) | style;
  format.invalidateMetrics();
  return true;
}

bool applyDefinitionFont(RichEdit& e, const CharacterDef* font, uint32_t movieVersion) {
  if (!applyDefinitionFontTo(e.format, (e.flags & kEditHtml) != 0, font, movieVersion)) return false;
  e.savedFormat = e.format;
  e.internCharFormat(e.format);
  return true;
}

}  // namespace tq::text
