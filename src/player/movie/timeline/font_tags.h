// Font definitions of a movie's timeline and the lookup of an embedded
// font by name and style (font_tags.cpp). The glyph outlines stay in the
// movie's image; the text layer decodes them when it draws.
#pragma once

#include <cstdint>
#include <string>

namespace tq {

struct CharacterDef;
class LoadedMovie;
class TagStream;
class TimelineThread;

// Style bits of a font request and key: bold, italic, and an extra bit
// that stays in every key.
enum FontStyle : uint8_t { kFontBold = 0x01, kFontItalic = 0x02, kFontExtraStyle = 0x40 };

// The handlers of tags 10, 48, 75, 13, 62, 73 and 91: false for any other
// code. A malformed structure sets the stream's error flag (the dispatcher
// turns it into the abort state).
bool dispatchFontTag(LoadedMovie& movie, TagStream& s, int code);

// Reads a font name at the stream's position and registers the font under
// its style and name in the movie's table of fonts 1 to 3. False (with the
// error flag) when the record is cut.
bool registerFontName(LoadedMovie& movie, TagStream& s, CharacterDef& font);

// The offset-table entry with index glyph count (where the character code
// table starts, relative to the data), or 0xffffffff when the data does
// not hold it.
uint32_t fontCodeTableOffset(const CharacterDef& font);

// The glyph index of a character code in a shape font's code table (at
// `codeTableOffset`, as fontCodeTableOffset gave it), by binary search
// over its ascending codes (8-bit, or 16-bit with the wide-codes flag);
// -1 when the font has no glyph for it, when the code does not fit the
// entry width, and when the table does not lie wholly inside the data.
// Fonts of tag 91 answer -1 here: their glyphs are the font engine's.
int32_t fontGlyphIndexForCode(const CharacterDef& font, uint32_t codeTableOffset, uint32_t code);

// The font registered under the name and style; with `fallback` (movies of
// version 9 and later) the other styles in the order that keeps the
// requested weight or slant nearest. Then the fonts the movie's host
// registered as font classes. Null when none.
CharacterDef* findFont(LoadedMovie& movie, const std::string& name, uint8_t style, bool version4, bool fallback);
// A CFF font definition (tag 91, id 0xFFEF) made from bytes at run time:
// the definition holds a copy of them and is filed in the CFF table under
// its name and style (a key already taken keeps its font). Null when the
// copy cannot be made; the bytes are not parsed here.
CharacterDef* defineHeldFont(LoadedMovie& movie, const std::string& name, uint8_t style, const uint8_t* bytes,
                             uint32_t length);
// findFont with fallback on the timeline's movie.
CharacterDef* findFontForTimeline(TimelineThread& timeline, const std::string& name, uint8_t style,
                                  bool version4);

}  // namespace tq
