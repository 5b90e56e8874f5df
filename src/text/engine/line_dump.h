// The XML description of laid-out lines: every glyph with its font, size,
// place, rotation and colour, every inline graphic and rotated group, and
// every atom with its edges, cursor and word flags, by replaying each
// line's record. Attribute values are single-quoted and escaped (&, <, >
// and both quotes), so a font name holding them keeps the text well formed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/engine/text_block_core.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/layout/line_record.h"

namespace tq::text::engine {

// A layout value (11 fraction bits) as the dump writes it: sign, integer
// part, a point and exactly eleven fraction digits (2048 is
// "1.00000000000", -3072 "-1.50000000000").
std::string dumpNumber(int32_t value);
// The rotation attribute of a quarter-turn code: 270, 180, 90 for 1, 2, 3.
int32_t dumpRotation(int32_t code);
// Appends text with &, <, >, ' and " as character references.
void appendXmlEscaped(std::string& out, std::string_view text);

struct DumpFontName {
  bool embedded = false;
  std::string name;  // UTF-8
  bool bold = false, italic = false;
};
// A font as the dump names it: a device font by its name table's family
// (at most 99 bytes, cut on a character), an embedded one by its movie
// definition's name and style, a font with neither (the placeholder) as
// "Builtin-Notdef".
DumpFontName dumpFontName(fonts::SfntFont* font);
// What a movie's definition names an embedded font (kept on the font).
void nameEmbeddedFont(fonts::SfntFont* font, const std::string& name, bool bold, bool italic);

// Where an inline graphic sits among the line's children (-1 when its
// element, graphic or holder is gone or is not the line's).
class DumpGraphics {
 public:
  virtual int32_t childIndexOf(int32_t ordinal) = 0;

 protected:
  ~DumpGraphics() = default;
};

class LineDumpWriter {
 public:
  explicit LineDumpWriter(DumpGraphics* graphics) : graphics_(graphics) {}
  void declaration() { out_ += "<?xml version='1.0' encoding='UTF-8'?>\n"; }
  // `depth` levels of two spaces before each of the element's lines.
  void open(const char* tag, int32_t depth);
  void close(const char* tag, int32_t depth);
  void line(const LineRecord* record, const LineGeometry& geometry, int32_t depth);
  const std::string& text() const { return out_; }

  // Used by the replay.
  void indent(int32_t depth);
  void number(const char* name, int32_t value);
  void integer(const char* name, int32_t value);
  void flag(const char* name, bool value);
  void string(const char* name, std::string_view value);
  void colour(const char* name, uint32_t argb);
  DumpGraphics* graphics() const { return graphics_; }
  std::string& out() { return out_; }

 private:
  DumpGraphics* graphics_;
  std::string out_;
};

}  // namespace tq::text::engine
