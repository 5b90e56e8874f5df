// Font tags. Every structure is checked against its tag before it is kept:
// the glyph offset table (every offset inside the tag), the code, advance
// and bounds tables of a layout, kerning records (a count beyond the data
// stops at the data's end) and alignment zones (a cut record drops the
// font's glyphs). A failed check sets the stream's error flag.
#include "player/movie/timeline/font_tags.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "player/movie/timeline/definition_tags.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

// Bytes of the tag left at the position (0 once past its end).
int32_t leftInTag(TagStream& s) {
  // A tag header can claim more bytes than have been loaded, so the nearer of the tag's end and
  // the buffer's end is the limit.
  const int32_t end = std::min(s.tagEnd(), s.bufferLength());
  return s.hasError() || s.position() > end ? 0 : end - s.position();
}

// n more bytes of the tag, or the error flag.
bool need(TagStream& s, int64_t n) {
  // The count is 64-bit so that callers can pass products such as glyph count times entry size
  // without overflow.
  if (n < 0 || leftInTag(s) < n) {
    s.setError();
    return false;
  }
  return true;
}

// Shared start of the font definitions. The stored body begins at the id itself and points into
// the stream's buffer without copying, so that buffer has to outlive the definition. On null the
// callers stop without touching the tag further.
CharacterDef* defineFont(LoadedMovie& movie, TagStream& s, int code) {
  const int32_t start = s.position();
  const uint16_t id = s.readU16();
  if (s.hasError() || !need(s, 0)) return nullptr;
  CharacterDef* d = movie.defineCharacter(id);
  if (!d) return nullptr;  // duplicate ids are ignored
  d->kind = kCharFont;
  d->tagCode = uint16_t(code);
  d->body = s.buffer()->data() + start;
  d->bodyLength = s.tagEnd() - start;
  return d;
}

// Records the rest of the tag as the font's data. fileOffset is the stream position of the first
// data byte, which lets font2or3 turn an offset within the data back into a stream position.
void setFontData(CharacterDef* d, TagStream& s) {
  if (!need(s, 0)) return;
  d->data = s.buffer()->data() + s.position();
  d->dataLength = s.tagEnd() - s.position();
  d->fileOffset = s.position();
}

// The definition an id names, forwarding entries followed (at most a few
// steps: a loop of aliases names nothing).
CharacterDef* fontById(LoadedMovie& movie, uint16_t id) {
  CharacterDef* d = movie.findCharacterById(id);
  // An alias keeps a pointer to its target definition in `data`. After 16 steps a looping chain
  // still stands on an alias, so the kind test below answers null.
  for (int i = 0; d && d->kind == CharacterDef::kAlias && i < 16; ++i)
    d = const_cast<CharacterDef*>(reinterpret_cast<const CharacterDef*>(d->data));
  return d && d->kind == kCharFont ? d : nullptr;
}

// The style becomes the first character of the key: bits 0, 1 and 6 never collide with 0x20, so
// each style gets its own key. Bold italic "Sq" (style 3) gives 0x23, that is "#Sq".
std::string fontKey(uint8_t style, const std::string& name) {
  std::string key(1, char(0x20 | style));
  return key + name;
}

// No name is read here, so this font cannot be found by name until a tag 13 or 62 registers one.
void font1(LoadedMovie& movie, TagStream& s) {
  CharacterDef* d = defineFont(movie, s, 10);
  if (!d) return;
  d->hintingKind = 1;
  if (!s.checkOffsetTable(0, 0)) return;
  setFontData(d, s);
}

void font2or3(LoadedMovie& movie, TagStream& s, int code) {
  CharacterDef* d = defineFont(movie, s, code);
  if (!d || !need(s, 2)) return;
  d->fontFlags = s.readU8();
  d->fontLanguage = s.readU8();
  // Up to version 5 the language byte just read is overridden by flag 0x40; later movies keep it,
  // with 0 turned into 1.
  if (movie.movieVersion() <= 5)
    d->fontLanguage = (d->fontFlags & 0x40) ? 2 : 1;
  else if (d->fontLanguage == 0)
    d->fontLanguage = 1;
  if (!registerFontName(movie, s, *d)) return;
  if (!need(s, 2)) return;
  d->glyphCount = s.readU16();
  if (!s.checkOffsetTable(d->glyphCount, d->fontFlags)) return;
  // The data has to start at the offset table, because fontCodeTableOffset indexes its entries
  // from there.
  setFontData(d, s);
  // Flag 0x80 announces the layout tables; a font without it is complete at this point.
  if (s.hasError() || !(d->fontFlags & 0x80)) return;

  const uint32_t codes = fontCodeTableOffset(*d);
  if (codes == 0xffffffffu || int64_t(codes) > d->dataLength || d->dataLength >= movie.dataEnd()) {
    s.setError();
    return;
  }
  s.setPosition(d->fileOffset + int32_t(codes));
  const int64_t n = d->glyphCount;
  // Code table, six fixed bytes and a 16-bit advance per glyph are stepped over together. Three
  // glyphs with 8-bit codes need 3 + 6 + 6 = 15 bytes.
  if (!need(s, n * ((d->fontFlags & 0x04) ? 2 : 1) + 6 + n * 2)) return;
  s.skip(int32_t(n * ((d->fontFlags & 0x04) ? 2 : 1) + 6 + n * 2));
  if (n) d->glyphBounds = std::make_unique<int32_t[]>(size_t(n) * 4);
  for (int64_t i = 0; i < n; ++i) {
    SRECT r;
    s.readRect(r);
    // Rectangles vary in length, so no total can be checked beforehand and each one is tested
    // after it is read.
    if (s.hasError() || s.position() > s.tagEnd()) {
      s.setError();
      return;
    }
    // Four values per glyph, in the order xmin, xmax, ymin, ymax: the xmax of glyph 1 is element
    // 5.
    int32_t* b = &d->glyphBounds[size_t(i) * 4];
    b[0] = r.xmin, b[1] = r.xmax, b[2] = r.ymin, b[3] = r.ymax;
  }
  // A layout that ends before the kerning count is accepted. With no count or a zero count
  // `kerning` stays null, so readers must test it.
  if (leftInTag(s) < 2) return;
  uint32_t count = s.readU16();
  if (!count) return;
  d->kerning = std::make_unique<std::unordered_map<uint32_t, int16_t>>();
  const bool wide = d->fontFlags & 0x04;
  // A record is two codes and a 16-bit adjustment: 6 bytes with wide codes, else 4. A count of
  // 40000 over 8 narrow bytes yields two pairs.
  for (; count && leftInTag(s) >= (wide ? 6 : 4); --count) {
    const uint32_t a = wide ? s.readU16() : s.readU8();
    const uint32_t b = wide ? s.readU16() : s.readU8();
    const int16_t adjust = int16_t(s.readU16());
    // The left code sits in the high half: 'A','B' becomes 0x00410042. A repeated pair keeps its
    // first adjustment.
    d->kerning->emplace(a << 16 | b, adjust);
  }
}

void fontInformation(LoadedMovie& movie, TagStream& s, int code) {
  const uint16_t id = s.readU16();
  if (s.hasError()) return;
  CharacterDef* d = fontById(movie, id);
  if (!d) return;
  // Only the first information tag supplies the data; later ones change fontInfoTag and add a
  // name.
  if (!d->fontInfoData && need(s, 0)) {
    d->fontInfoData = s.buffer()->data() + s.position();
    d->fontInfoLength = s.tagEnd() - s.position();
  }
  // Must be set before registerFontName, which decides from it whether a language byte follows.
  d->fontInfoTag = uint16_t(code);
  registerFontName(movie, s, *d);
}

void font4(LoadedMovie& movie, TagStream& s) {
  CharacterDef* d = defineFont(movie, s, 91);
  if (!d) return;
  d->fontVersion4 = true;
  d->hintingKind = 1;
  if (!need(s, 1)) return;
  d->fontFlags = s.readU8();
  const char* name = textInTag(s);
  if (!name) return;
  d->fontName = name;
  movie.registerFont(fontKey(d->fontFlags & 3, d->fontName), d, true);
  // For tag 91, flag 0x04 says that font data follows the name.
  if (d->fontFlags & 0x04) setFontData(d, s);
}

void alignmentZones(LoadedMovie& movie, TagStream& s) {
  const uint16_t id = s.readU16();
  if (s.hasError()) return;
  CharacterDef* d = fontById(movie, id);
  if (!d || !need(s, 1)) return;
  d->hintingKind = s.readU8() >> 6;
  // The hinting kind above is updated even by a repeated tag, but the first zone table stays.
  if (d->zones || !d->glyphCount) return;
  // Dropping data and glyph count along with the zones makes later code lookups in this font
  // answer -1.
  auto fail = [&] {
    d->zones.reset();
    d->data = nullptr;
    d->dataLength = 0;
    d->glyphCount = 0;
    s.setError();
  };
  const uint32_t codes = fontCodeTableOffset(*d);
  const int64_t codeSize = (d->fontFlags & 0x04) ? 2 : 1;
  // The whole code table is proved to lie inside the data here, so the loop can index it
  // unchecked.
  if (codes == 0xffffffffu || int64_t(codes) + codeSize * d->glyphCount > d->dataLength) return fail();
  d->zones = std::make_unique<std::unordered_map<uint16_t, CharacterDef::AlignZone>>();
  const uint8_t* table = d->data + codes;
  for (uint32_t i = 0; i < d->glyphCount; ++i) {
    const uint16_t ch = codeSize == 2 ? uint16_t(table[i * 2] | table[i * 2 + 1] << 8) : table[i];
    CharacterDef::AlignZone zone;
    if (!need(s, 1)) return fail();
    const uint32_t k = s.readU8();
    // A record is k zones of 4 bytes and a mask byte. Below two zones nothing is kept and the
    // entry stays at its defaults; otherwise the first two are stored and the rest skipped, so 255
    // zones consume 1021 bytes and the next glyph's record starts in step.
    if (k < 2) {
      if (!need(s, int64_t(k) * 4 + 1)) return fail();
      s.skip(int32_t(k * 4));
    } else {
      if (!need(s, int64_t(k) * 4 + 1)) return fail();
      zone.zone[0] = int32_t(s.readU32());
      zone.zone[1] = int32_t(s.readU32());
      s.skip(int32_t((k - 2) * 4));
      zone.mask = s.readU8();
    }
    if (k < 2) s.readU8();  // the mask of an empty record
    d->zones->emplace(ch, zone);
  }
}

// Fallback orders by requested style (regular, bold, italic, bold italic).
constexpr uint8_t kFallbacks[4][4] = {
    {0, 1, 2, 3},
    {1, 0, 3, 2},
    {2, 0, 3, 1},
    {3, 0, 1, 2},
};
// Indexed by the bold and italic bits, so the order has to follow FontStyle.
constexpr const char* kStyleWords[4] = {"regular", "bold", "italic", "boldItalic"};

}  // namespace

CharacterDef* defineHeldFont(LoadedMovie& movie, const std::string& name, uint8_t style, const uint8_t* bytes,
                             uint32_t length) {
  if (length > uint32_t(INT32_MAX)) return nullptr;
  // At least one byte is allocated, so `data` is non-null even for an empty font. The copy
  // precedes addRuntimeCharacter, so a failed allocation leaves the movie unchanged.
  std::unique_ptr<uint8_t[]> held(new (std::nothrow) uint8_t[length ? length : 1]);
  if (!held) return nullptr;
  if (length) std::memcpy(held.get(), bytes, length);
  CharacterDef* d = movie.addRuntimeCharacter(0xFFEF);
  d->kind = kCharFont;
  d->tagCode = 91;
  d->fontVersion4 = true;
  d->hintingKind = 1;
  d->fontFlags = uint8_t((style & 3) | 0x04);
  d->fontName = name;
  d->heldData = std::move(held);
  d->data = d->heldData.get();
  d->dataLength = int32_t(length);
  movie.registerFont(fontKey(style & 3, name), d, true);
  return d;
}

uint32_t fontCodeTableOffset(const CharacterDef& font) {
  const int64_t entry = (font.fontFlags & 0x08) ? 4 : 2;
  const int64_t at = int64_t(font.glyphCount) * entry;
  // The entry itself must fit: three glyphs with 2-byte entries put it at byte 6 and need 8 bytes
  // of data.
  if (!font.data || at + entry > font.dataLength) return 0xffffffffu;
  const uint8_t* p = font.data + at;
  return entry == 4 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                    : uint32_t(p[0] | p[1] << 8);
}

bool registerFontName(LoadedMovie& movie, TagStream& s, CharacterDef& font) {
  if (!need(s, 1)) return false;
  const uint32_t length = s.readU8();
  if (!need(s, length)) return false;
  std::string name(reinterpret_cast<const char*>(s.buffer()->data() + s.position()), length);
  s.skip(int32_t(length));
  uint8_t style;
  // Fonts of tags 48 and 75 take the style from their own flags, even when an information tag
  // supplies the name; its following bytes are then not read.
  if (font.tagCode == 48 || font.tagCode == 75) {
    style = font.fontFlags & 0x43;
  } else {
    if (!need(s, 1)) return false;
    const uint8_t d = s.readU8();
    // Bit 1 means bold, bit 2 italic and 0x20 the extra style, so 0x22 becomes 0x41.
    style = uint8_t(((d >> 1) & 1) | ((d >> 2) & 1) << 1 | ((d & 0x20) ? kFontExtraStyle : 0));
    if (font.fontInfoTag == 62) {
      if (!need(s, 1)) return false;
      font.fontLanguage = s.readU8();
    } else if (font.fontInfoTag == 13) {
      font.fontLanguage = (d & 0x40) ? 2 : 1;
    }
  }
  // The first name a font gets is its face (the definition's own for
  // fonts 2 and 3, the information tag's for font 1).
  if (font.fontName.empty()) font.fontName = name;
  movie.registerFont(fontKey(style, name), &font, false);
  return true;
}

CharacterDef* findFont(LoadedMovie& movie, const std::string& name, uint8_t style, bool version4, bool fallback) {
  const uint8_t s = style & 3, extra = style & kFontExtraStyle;
  // Before version 9 only the exact style is tried. From 9 on, a bold request (row 1, 0, 3, 2)
  // tries bold, then regular, so a lone regular font is found.
  const int tries = fallback && movie.movieVersion() >= 9 ? 4 : 1;
  for (int i = 0; i < tries; ++i)
    if (CharacterDef* d = movie.fontByKey(fontKey(kFallbacks[s][i] | extra, name), version4)) return d;
  TimelineHost* host = movie.host();
  if (!host || !movie.script3()) return nullptr;
  // Host names are built from name and style word, such as "Sq boldItalic"; the extra bit plays no
  // part in them.
  for (int i = 0; i < (fallback ? 4 : 1); ++i)
    if (CharacterDef* d = host->registeredFontClass(movie, name + " " + kStyleWords[kFallbacks[s][i]], version4))
      return d;
  return nullptr;
}

CharacterDef* findFontForTimeline(TimelineThread& timeline, const std::string& name, uint8_t style,
                                  bool version4) {
  LoadedMovie* movie = timeline.movie();
  return movie ? findFont(*movie, name, style, version4, true) : nullptr;
}

// True means the code belongs here, not that the tag was well formed; failure shows only in the
// stream's error flag.
bool dispatchFontTag(LoadedMovie& movie, TagStream& s, int code) {
  switch (code) {
    case 10: font1(movie, s); return true;
    case 48: case 75: font2or3(movie, s, code); return true;
    case 13: case 62: fontInformation(movie, s, code); return true;
    case 73: alignmentZones(movie, s); return true;
    case 91: font4(movie, s); return true;
    default: return false;
  }
}

int32_t fontGlyphIndexForCode(const CharacterDef& font, uint32_t codeTableOffset, uint32_t code) {
  if (font.kind != kCharFont || font.tagCode == 91 || !font.data || codeTableOffset == 0xffffffffu) return -1;
  const bool wide = (font.fontFlags & 0x04) != 0;
  const int64_t n = font.glyphCount;
  if (n == 0 || int64_t(codeTableOffset) + n * (wide ? 2 : 1) > font.dataLength) return -1;
  if (code > (wide ? 0xffffu : 0xffu)) return -1;
  const uint8_t* table = font.data + codeTableOffset;
  // Signed bounds let `hi` reach -1 when the code is below the first entry. Looking for 0x415
  // among 'A', 'B', 'C', 0x416 probes indices 1, 2, 3 and ends with -1.
  int64_t lo = 0, hi = n - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) >> 1;
    const uint32_t c = wide ? uint32_t(table[2 * mid] | table[2 * mid + 1] << 8) : uint32_t(table[mid]);
    if (c == code) return int32_t(mid);
    if (code < c) hi = mid - 1;
    else lo = mid + 1;
  }
  return -1;
}

}  // namespace tq
