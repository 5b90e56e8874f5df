#include "text/fonts/sfnt/sfnt_font.h"

#include <initializer_list>

#include "text/fonts/base/fixed_math.h"
#include "text/fonts/sfnt/sfnt_sites.h"

namespace tq::fonts {
namespace {

constexpr uint32_t kSlotTags[kSlotCount] = {
    makeTag('c', 'm', 'a', 'p'), makeTag('h', 'm', 't', 'x'), makeTag('v', 'm', 't', 'x'),
    makeTag('G', 'S', 'U', 'B'), makeTag('G', 'P', 'O', 'S'), makeTag('G', 'D', 'E', 'F'),
    makeTag('V', 'O', 'R', 'G'), makeTag('k', 'e', 'r', 'n'), makeTag('n', 'a', 'm', 'e'),
    makeTag('C', 'F', 'F', ' '), makeTag('l', 'o', 'c', 'a'), makeTag('g', 'l', 'y', 'f'),
    makeTag('h', 'd', 'm', 'x'), makeTag('c', 'v', 't', ' '), makeTag('p', 'r', 'e', 'p'),
    makeTag('f', 'p', 'g', 'm'), makeTag('m', 'a', 'x', 'p'), makeTag('C', 'O', 'L', 'R'),
    makeTag('C', 'P', 'A', 'L'), makeTag('C', 'B', 'L', 'C'), makeTag('C', 'B', 'D', 'T')};

// unitsPerEm × k / 2048, rounded.
int32_t scaled(uint32_t unitsPerEm, int32_t k) {
  return (mulFix11(int32_t(unitsPerEm * 2048), k) + 1024) >> 11;
}

void take(SfntFont* f, EngineErrorCode* error, SfntTableSlot slot) {
  f->tables[slot] = f->source->createTable(f->allocator, error, f->faceIndex, kSlotTags[slot]);
}

SfntTable* takeTemporary(SfntFont* f, EngineErrorCode* error, uint32_t tag) {
  return f->source->createTable(f->allocator, error, f->faceIndex, tag);
}

void releaseTable(SfntTable*& t) {
  if (t != nullptr) t->release();
  t = nullptr;
}

void buildCharacterMap(SfntFont* f, EngineErrorCode* error) {
  take(f, error, kSlotCmap);
  if (f->tables[kSlotCmap] == nullptr) {
    setFirstError(error, sfntError(SfntSite::FontNoCmap, kModFont, kErrMalformed));
    return;
  }
  f->characterMap = createCmapIndex(f->allocator, error, f->tables[kSlotCmap]);
  if (f->characterMap == nullptr) return;
  static constexpr uint32_t kPreference[8][2] = {{3, 10}, {0, 4}, {3, 1}, {0, 3}, {0, 2}, {0, 1}, {0, 0}, {3, 0}};
  int32_t record = -1;
  for (const auto& pair : kPreference) {
    record = findEncodingRecord(f->characterMap, error, pair[0], pair[1]);
    if (record >= 0) {
      f->symbolCmap = (pair[0] == 3 && pair[1] == 0) ? 1 : 0;
      break;
    }
  }
  if (record >= 0) f->mainSubtable = createCmapSubtable(f->characterMap, error, record);
  if (f->mainSubtable == nullptr) {
    setFirstError(error, sfntError(SfntSite::FontNoCmap, kModFont, kErrMalformed));
    return;
  }
  int32_t variation = findEncodingRecord(f->characterMap, error, 0, 5);
  if (variation >= 0) f->variationSubtable = createVariationSubtable(f->characterMap, error, variation);
  for (uint32_t c = 0x20; c < 0x80 && !failed(error); ++c) {
    f->asciiGlyphs[c - 0x20] = uint16_t(cmapLookup(f->mainSubtable, error, c));
  }
}

void computeBaselines(SfntFont* f, EngineErrorCode* error, SfntTable* base) {
  constexpr uint32_t kDflt = makeTag('D', 'F', 'L', 'T');
  for (int32_t row = 0; row < 2 && !failed(error); ++row) {
    auto coord = [&](uint32_t tag, int32_t* out) {
      return base != nullptr && baseCoordinate(f->allocator, error, base, kDflt, tag, row, out) != 0;
    };
    int32_t v;
    int32_t roman = coord(makeTag('r', 'o', 'm', 'n'), &v) ? v : (row == 0 ? 0 : -f->descender);
    int32_t ascent = roman + f->ascender;
    int32_t descent = roman + f->descender;
    int32_t top, bottom;
    if (coord(makeTag('i', 'd', 't', 'p'), &v)) top = v;
    else if (coord(makeTag('i', 'd', 'e', 'o'), &v)) top = v + int32_t(f->unitsPerEm);
    else top = ascent;
    bottom = coord(makeTag('i', 'd', 'e', 'o'), &v) ? v : descent;
    int32_t* b = f->baselines[row];
    b[kBaselineIdeoTop] = top;
    b[kBaselineIdeoBottom] = bottom;
    b[kBaselineIdeoCenter] = int32_t((int64_t{top} + bottom) / 2);
    b[kBaselineRoman] = roman;
    b[kBaselineAscent] = ascent;
    b[kBaselineDescent] = descent;
  }
}

}  // namespace

SfntFont* createSfntFont(EngineAllocator* allocator, EngineErrorCode* error, SfntSource* source, uint32_t faceIndex) {
  return createStyledSfntFont(allocator, error, source, faceIndex, nullptr);
}

SfntFont* createStyledSfntFont(EngineAllocator* allocator, EngineErrorCode* error, SfntSource* source,
                               uint32_t faceIndex, const FontStyleRequest* style) {
  if (failed(error)) return nullptr;
  if (source == nullptr) {
    setFirstError(error, sfntError(SfntSite::FontNullSource, kModFont, kErrState));
    return nullptr;
  }
  auto* f = allocateZeroed<SfntFont>(*allocator);
  if (f == nullptr) {
    setFirstError(error, sfntError(SfntSite::FontAlloc, kModFont, kErrAlloc));
    return nullptr;
  }
  f->allocator = allocator;
  f->source = source;
  f->faceIndex = faceIndex;
  f->oldToolFont = -1;

  // Horizontal and vertical headers with their metrics.
  SfntTable* hhea = takeTemporary(f, error, makeTag('h', 'h', 'e', 'a'));
  if (hhea != nullptr) {
    if (hhea->readU16(error, 0) != 1) setFirstError(error, sfntError(SfntSite::FontHheaVersion, kModHheaVhea, kErrMalformed));
    uint32_t longMetrics = hhea->readU16(error, 34);
    if (!failed(error)) {
      take(f, error, kSlotHmtx);
      if (f->tables[kSlotHmtx] != nullptr)
        f->horizontalMetrics = createMetricsTable(allocator, error, f->tables[kSlotHmtx], longMetrics);
    }
  }
  SfntTable* vhea = takeTemporary(f, error, makeTag('v', 'h', 'e', 'a'));
  if (vhea != nullptr) {
    if (vhea->readU16(error, 0) != 1) setFirstError(error, sfntError(SfntSite::FontVheaVersion, kModHheaVhea, kErrMalformed));
    uint32_t longMetrics = vhea->readU16(error, 34);
    if (!failed(error)) {
      take(f, error, kSlotVmtx);
      if (f->tables[kSlotVmtx] != nullptr)
        f->verticalMetrics = createMetricsTable(allocator, error, f->tables[kSlotVmtx], longMetrics);
    }
  }

  SfntTable* head = takeTemporary(f, error, makeTag('h', 'e', 'a', 'd'));
  SfntTable* os2 = takeTemporary(f, error, makeTag('O', 'S', '/', '2'));
  SfntTable* post = takeTemporary(f, error, makeTag('p', 'o', 's', 't'));
  if (head == nullptr) {
    setFirstError(error, sfntError(SfntSite::FontNoHead, kModHead, kErrMalformed));
  } else {
    if (head->readU16(error, 0) != 1) setFirstError(error, sfntError(SfntSite::FontHeadVersion, kModHead, kErrMalformed));
    f->headFlags = head->readU16(error, 16);
    f->unitsPerEm = head->readU16(error, 18);
    for (int i = 0; i < 4; ++i) f->fontBox[i] = head->readS16(error, 36 + 2 * uint64_t(i));
    f->macStyle = head->readU16(error, 44);
    f->indexToLocFormat = head->readU16(error, 50);
    if (style != nullptr) {
      f->syntheticBold = (style->bold != 0 && (f->macStyle & 1) == 0) ? 1 : 0;
      f->syntheticItalic = (style->italic != 0 && (f->macStyle & 2) == 0) ? 1 : 0;
    }
  }
  const uint32_t upem = f->unitsPerEm;
  int32_t hheaAscender = 0, hheaDescender = 0, hheaLineGap = 0;
  if (hhea != nullptr) {
    hheaAscender = hhea->readS16(error, 4);
    hheaDescender = hhea->readS16(error, 6);
    hheaLineGap = hhea->readS16(error, 8);
    f->hheaDescender = hheaDescender;
  } else {
    f->hheaDescender = scaled(upem, -558);
  }
  bool os2Lines = false;
  if (os2 != nullptr) {
    int32_t typoAscender = os2->readS16(error, 68);
    int32_t typoDescender = os2->readS16(error, 70);
    if (typoAscender > typoDescender) {
      os2Lines = true;
      f->ascender = typoAscender;
      f->descender = typoDescender;
      f->lineGap = os2->readS16(error, 72);
      if (typoDescender >= 1 && hhea != nullptr && hheaDescender < 0) f->descender = -typoDescender;
    }
  }
  if (!os2Lines) {
    if (hhea != nullptr) {
      f->ascender = hheaAscender;
      f->descender = hheaDescender;
      f->lineGap = hheaLineGap;
    } else {
      f->ascender = scaled(upem, 1481);
      f->descender = scaled(upem, -558);
      f->lineGap = scaled(upem, 410);
    }
  }
  if (os2 != nullptr) {
    uint32_t panoseContrast = os2->readU8(error, 36);
    f->highContrast = (panoseContrast >= 5 && panoseContrast <= 9) ? 1 : 0;
    for (int i = 0; i < 4; ++i) f->subscript[i] = os2->readS16(error, 10 + 2 * uint64_t(i));
    for (int i = 0; i < 4; ++i) f->superscript[i] = os2->readS16(error, 18 + 2 * uint64_t(i));
    f->strikeoutSize = os2->readS16(error, 26);
    f->strikeoutPosition = os2->readS16(error, 28);
    if (os2->readU16(error, 0) >= 2 && os2->length() >= 96) {
      f->xHeight = os2->readS16(error, 86);
      f->capHeight = os2->readS16(error, 88);
    }
    f->weightClass = int32_t(os2->readU16(error, 4));
  } else {
    f->subscript[0] = scaled(upem, 1229);
    f->subscript[1] = scaled(upem, 1331);
    f->subscript[2] = 0;
    f->subscript[3] = scaled(upem, 154);
    f->superscript[0] = scaled(upem, 1229);
    f->superscript[1] = scaled(upem, 1331);
    f->superscript[2] = 0;
    f->superscript[3] = scaled(upem, 717);
    f->strikeoutPosition = scaled(upem, 537);
    f->strikeoutSize = scaled(upem, 102);
    f->weightClass = -1;
  }
  if (f->xHeight <= 0) f->xHeight = scaled(upem, 897);
  if (f->capHeight <= 0) f->capHeight = scaled(upem, 1333);
  if (post != nullptr) {
    f->underlinePosition = post->readS16(error, 8);
    f->underlineThickness = post->readS16(error, 10);
  } else {
    f->underlinePosition = scaled(upem, -153);
    f->underlineThickness = scaled(upem, 102);
  }
  releaseTable(head);
  releaseTable(os2);
  releaseTable(post);
  releaseTable(hhea);
  releaseTable(vhea);

  if (!failed(error)) buildCharacterMap(f, error);

  take(f, error, kSlotKern);
  if (f->tables[kSlotKern] != nullptr) {
    if (f->tables[kSlotKern]->length() == 0) releaseTable(f->tables[kSlotKern]);
    else f->kerning = createKerningTable(allocator, error, f->tables[kSlotKern]);
  }
  take(f, error, kSlotGdef);

  SfntTable* base = takeTemporary(f, error, makeTag('B', 'A', 'S', 'E'));
  computeBaselines(f, error, base);
  releaseTable(base);

  if (!failed(error)) {
    take(f, error, kSlotLoca);
    take(f, error, kSlotGlyf);
    if (f->tables[kSlotLoca] != nullptr && f->tables[kSlotGlyf] != nullptr) {
      take(f, error, kSlotCvt);
      take(f, error, kSlotPrep);
      take(f, error, kSlotFpgm);
      take(f, error, kSlotMaxp);
      f->glyphLocations = createGlyphLocations(allocator, error, f->tables[kSlotLoca], f->tables[kSlotGlyf]);
    } else {
      take(f, error, kSlotCff);
      take(f, error, kSlotMaxp);
    }
    take(f, error, kSlotGsub);
    take(f, error, kSlotGpos);
    take(f, error, kSlotVorg);
    take(f, error, kSlotName);
    take(f, error, kSlotHdmx);
    // Colour and bitmap tables never fail the font.
    EngineErrorCode privateError = 0;
    for (SfntTableSlot slot : {kSlotColr, kSlotCpal, kSlotCblc, kSlotCbdt}) take(f, &privateError, slot);
  }
  if (failed(error)) {
    destroySfntFont(f);
    return nullptr;
  }
  return f;
}

void destroySfntFont(SfntFont* f) {
  if (f == nullptr) return;
  if (f->userData != nullptr && f->userDataDestructor != nullptr) f->userDataDestructor(f->userData);
  destroyGlyphLocations(f->glyphLocations);
  destroyVariationSubtable(f->variationSubtable);
  destroyCmapSubtable(f->mainSubtable);
  destroyCmapIndex(f->characterMap);
  destroyMetricsTable(f->horizontalMetrics);
  destroyMetricsTable(f->verticalMetrics);
  destroyKerningTable(f->kerning);
  for (SfntTable*& t : f->tables) releaseTable(t);
  f->allocator->release(f);
}

void setUserData(SfntFont* f, void* data, void (*destructor)(void*)) {
  if (f->userData != nullptr && f->userDataDestructor != nullptr) f->userDataDestructor(f->userData);
  f->userData = data;
  f->userDataDestructor = destructor;
}

void purgeTables(SfntFont* f) {
  // Every reader forgets its bytes before the source releases them (a
  // reader left loaded would point into released memory); tables a reader
  // keeps locked (the character map's view) stay with the source.
  uint32_t keep[kSlotCount];
  int32_t kept = 0;
  for (int32_t i = 0; i < kSlotCount; ++i) {
    if (f->tables[i] == nullptr) continue;
    f->tables[i]->unload();
    if (f->tables[i]->lockCount() > 0) keep[kept++] = f->tables[i]->tag();
  }
  f->source->purgeKeeping(keep, kept);
}

uint32_t glyphForChar(EngineErrorCode* error, SfntFont* f, uint32_t code) {
  if (code >= 0x20 && code < 0x80) return f->asciiGlyphs[code - 0x20];
  if (f->mainSubtable == nullptr) return 0;
  if (code > 0x10FFFF) return cmapLookup(f->mainSubtable, error, code);
  // Text repeats a small set of characters: a hit skips the map's search
  // (a binary search over the groups of a large format 12 map).
  uint64_t& slot = f->glyphCache[code & 0xFF];
  const uint64_t key = (uint64_t{code} + 1) << 32;
  if ((slot & ~uint64_t{0xFFFFFFFF}) == key) return static_cast<uint32_t>(slot);
  const EngineErrorCode before = *error;
  uint32_t glyph = cmapLookup(f->mainSubtable, error, code);
  if (before == 0 && *error == 0) slot = key | glyph;  // a failed read is not remembered
  return glyph;
}

uint32_t symbolCharFor(EngineErrorCode* error, SfntFont* f, uint32_t code) {
  if (f->mainSubtable == nullptr) return code;
  if (cmapLookup(f->mainSubtable, error, code) != 0 || code > 0xFF) return code;
  for (uint32_t page : {0xF000u, 0xF100u, 0xF200u}) {
    if (cmapLookup(f->mainSubtable, error, page | code) != 0) return page | code;
  }
  return code;
}

uint32_t glyphForVariation(EngineErrorCode* error, SfntFont* f, uint32_t code, uint32_t selector) {
  if (f->variationSubtable == nullptr) return 0;
  return variationLookup(f->variationSubtable, error, f->mainSubtable, code, selector);
}

int32_t advanceWidth(EngineErrorCode* error, SfntFont* f, uint32_t glyph) {
  return f->horizontalMetrics ? int32_t(metricAdvance(error, f->horizontalMetrics, glyph)) : 0;
}
int32_t leftSideBearing(EngineErrorCode* error, SfntFont* f, uint32_t glyph) {
  return f->horizontalMetrics ? metricSideBearing(error, f->horizontalMetrics, glyph) : 0;
}
int32_t advanceHeight(EngineErrorCode* error, SfntFont* f, uint32_t glyph) {
  return f->verticalMetrics ? int32_t(metricAdvance(error, f->verticalMetrics, glyph)) : int32_t(f->unitsPerEm);
}
int32_t topSideBearing(EngineErrorCode* error, SfntFont* f, uint32_t glyph) {
  return f->verticalMetrics ? metricSideBearing(error, f->verticalMetrics, glyph) : 0;
}

int32_t verticalOriginY(EngineErrorCode* error, SfntFont* f, uint32_t glyph) {
  if (f->tables[kSlotVorg] != nullptr) return vorgOriginY(f->tables[kSlotVorg], error, glyph);
  if (f->verticalMetrics != nullptr && f->glyphLocations != nullptr) {
    int32_t x0, y0, x1, y1;
    glyphBox(error, f->glyphLocations, f->indexToLocFormat, glyph, &x0, &y0, &x1, &y1);
    return y1 + topSideBearing(error, f, glyph);
  }
  return f->baselines[0][kBaselineIdeoTop];
}

int32_t pixelAdvanceWidth(EngineErrorCode* error, SfntFont* f, uint32_t glyph, uint32_t pixelsPerEm) {
  int32_t w = hdmxWidth(f->tables[kSlotHdmx], glyph, pixelsPerEm);
  if (w >= 0) return w;
  int32_t advance = advanceWidth(error, f, glyph);
  int32_t r = mulDivRound(advance * 2048, int32_t(pixelsPerEm * 2048), int32_t(f->unitsPerEm * 2048));
  return (r + 1024) >> 11;
}

int32_t baseline(EngineErrorCode* error, SfntFont* f, int32_t index, int32_t vertical) {
  if (index < 0 || index > 5) {
    setFirstError(error, sfntError(SfntSite::FontBaselineIndex, kModFont, kErrState));
    return 0;
  }
  return f->baselines[vertical != 0 ? 1 : 0][index];
}

void kerningAdjustment(EngineErrorCode* error, SfntFont* f, uint32_t left, uint32_t right, int32_t* xOut,
                       int32_t* yOut) {
  kerningPair(f->kerning, error, left, right, xOut, yOut);
}

int32_t fontLigatureCaretPositions(EngineErrorCode* error, SfntFont* f, uint32_t glyph, int32_t* out,
                                   int32_t capacity) {
  return ligatureCaretPositions(error, f->tables[kSlotGdef], glyph, out, capacity);
}

int32_t emboldenX(const SfntFont* f) { return f->syntheticBold ? int32_t(f->unitsPerEm * 3 / 100) : 0; }
int32_t emboldenY(const SfntFont* f) {
  if (!f->syntheticBold) return 0;
  return f->highContrast ? int32_t(f->unitsPerEm / 100) : int32_t(f->unitsPerEm * 2 / 100);
}

int32_t enumerateFamilyNames(EngineErrorCode* error, SfntFont* f, FamilyNameListener* listener) {
  SfntTable* name = f->tables[kSlotName];
  if (name == nullptr) return 1;
  SfntTableView view;
  name->lockView(error, &view);
  if (view.bytes == nullptr) return 1;
  uint16_t buffer[512];
  int32_t delivered = 0;
  int32_t bold = f->macStyle & 1, italic = (f->macStyle >> 1) & 1;
  auto deliver = [&](const uint8_t* bytes, uint32_t length, int32_t mac) -> int32_t {
    int32_t units = decodeNameString(error, bytes, length, mac, buffer, 512);
    if (units > 512 || units == 0) return 1;
    ++delivered;
    int32_t r = listener->function(listener, buffer, units, bold, italic);
    if (r > 1) {
      setFirstError(error, sfntError(SfntSite::FamilyListener, kModName, kErrState));
      r = 1;
    }
    return r;
  };
  int32_t result = 1;
  uint32_t firstEncoding = 0xFFFF;
  uint32_t length = 0;
  const uint8_t* first = findNameRecord(&view, error, 3, 1, 1033, 1, &length);
  if (first != nullptr) {
    firstEncoding = 1;
  } else {
    first = findNameRecord(&view, error, 3, 0, 1033, 1, &length);
    if (first != nullptr) firstEncoding = 0;
  }
  if (first != nullptr && deliver(first, length, 0) == 0) result = 0;
  if (result != 0) {
    struct Walk {
      decltype(deliver)* deliverFn;
      uint32_t skipEncoding;
    } walk{&deliver, firstEncoding};
    result = forEachNameRecord(
        error, &view, 1,
        [](void* context, uint32_t platform, uint32_t encoding, uint32_t language, uint32_t, const uint8_t* bytes,
           uint32_t len) -> int32_t {
          auto* w = static_cast<Walk*>(context);
          if (platform != 3 || encoding > 1) return 1;
          if (encoding == w->skipEncoding && language == 1033) return 1;
          return (*w->deliverFn)(bytes, len, 0);
        },
        &walk);
    if (result != 0 && delivered == 0) {
      const uint8_t* mac = findNameRecord(&view, error, 1, 0, 0, 1, &length);
      if (mac != nullptr && deliver(mac, length, 1) == 0) result = 0;
    }
  }
  name->unlockView(&view);
  return result;
}

int32_t isOldToolFont(SfntFont* f) {
  if (f->oldToolFont >= 0) return f->oldToolFont;
  f->oldToolFont = 0;
  SfntTable* name = f->tables[kSlotName];
  if (name == nullptr) return 0;
  EngineErrorCode e = 0;
  SfntTableView view;
  name->lockView(&e, &view);
  uint32_t length = 0;
  const uint8_t* s = view.bytes ? findNameRecord(&view, &e, 1, 0, 0, 5, &length) : nullptr;
  if (s != nullptr && length >= 16) {
    auto* text = static_cast<char*>(f->allocator->allocate(length + 1));
    if (text != nullptr) {
      for (uint32_t i = 0; i < length; ++i) text[i] = s[i] == 0 ? ' ' : char(s[i]);
      text[length] = '\0';
      f->oldToolFont = isOldToolVersionString(text);
      f->allocator->release(text);
    }
  }
  name->unlockView(&view);
  return f->oldToolFont;
}

}  // namespace tq::fonts
