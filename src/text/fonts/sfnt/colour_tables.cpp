/*
 * Answers colour-layer and bitmap-glyph lookups straight from the font's table readers, with
 * nothing remembered between calls. For layers, control goes from a glyph to its first layer index
 * and count, then to each layer record, then to the palette entry that record names. For bitmaps,
 * findBitmapGlyph yields a subtable offset and a position, bitmapGlyphInfo turns the pair into a
 * data offset, image format and length, and copyBitmapGlyphData takes those back to copy the
 * bytes. The last two both work out the image length by format, so their switches must stay in
 * step.
 */
#include "text/fonts/sfnt/colour_tables.h"

#include <cstring>

namespace tq::fonts {
namespace {

struct GlyphMetrics {
  int32_t width = 0, height = 0, bearingX = 0, bearingY = 0;
};

// Small metrics (5 bytes) and big metrics (8 bytes) begin alike: height,
// width, then the horizontal bearings.
GlyphMetrics readMetrics(SfntTable* table, EngineErrorCode* error, uint64_t at) {
  GlyphMetrics m;
  m.height = int32_t(table->readU8(error, at));
  m.width = int32_t(table->readU8(error, at + 1));
  // Bearings are signed while the dimensions are not: a byte of 0xFF is a bearing of -1 but a
  // width of 255.
  m.bearingX = table->readS8(error, at + 2);
  m.bearingY = table->readS8(error, at + 3);
  return m;
}

// Pads each row to a whole byte: 9 by 2 pixels takes 2 bytes a row, 4 in all. The 64-bit
// parameters keep the product of two int32 dimensions from overflowing.
uint64_t byteAlignedLength(int64_t width, int64_t height) { return uint64_t((width + 7) / 8 * height); }
// Runs the rows together and pads only the end of the image: the same 9 by 2 pixels are 18 bits,
// so 3 bytes.
uint64_t bitAlignedLength(int64_t width, int64_t height) { return uint64_t((width * height + 7) / 8); }

}  // namespace

uint32_t colorGlyphLayers(SfntFont* font, uint32_t glyph, uint32_t* layerCountOut) {
  SfntTable* colr = font->tables[kSlotColr];
  // Layers are useless without colours, so a font lacking either table counts as having no layers.
  if (colr == nullptr || font->tables[kSlotCpal] == nullptr) return 0;
  EngineErrorCode error = 0;
  uint32_t baseCount = colr->readU16(&error, 2);
  uint64_t baseOffset = colr->readU32(&error, 4);
  uint32_t layerOffset = colr->readU32(&error, 8);
  uint32_t layerCount = colr->readU16(&error, 12);
  if (error != 0 || baseCount == 0 || baseOffset == 0 || layerOffset == 0 || layerCount == 0) return 0;
  // A linear scan, so the records need not be sorted; the first one for the glyph wins.
  for (uint32_t i = 0; i < baseCount; ++i) {
    // A record is three 16-bit fields: glyph, first layer, layer count. Record 2 starts 12 bytes
    // after baseOffset.
    uint64_t record = baseOffset + 6 * uint64_t{i};
    uint32_t id = colr->readU16(&error, record);
    if (error != 0) return 0;
    if (id != glyph) continue;
    uint32_t first = colr->readU16(&error, record + 2);
    uint32_t count = colr->readU16(&error, record + 4);
    if (error != 0) return 0;
    // Written only for a match whose fields were both read; otherwise the caller's value stays. A
    // match starting at layer 0 still stores its count although the answer is 0.
    if (layerCountOut != nullptr) *layerCountOut = count;
    return first;
  }
  return 0;
}

uint32_t colorLayer(SfntFont* font, uint32_t layerIndex) {
  SfntTable* colr = font->tables[kSlotColr];
  if (colr == nullptr) return 0;
  EngineErrorCode error = 0;
  uint64_t layerOffset = colr->readU32(&error, 8);
  if (error != 0) return 0;
  // Both 16-bit fields come back in one read, the glyph in the high half. The index is widened
  // before the multiplication: in 32 bits, 0x40000000 * 4 would wrap to 0 and answer with layer 0.
  return colr->readU32(&error, layerOffset + 4 * uint64_t{layerIndex});
}

uint32_t paletteColor(SfntFont* font, uint32_t paletteIndex) {
  SfntTable* cpal = font->tables[kSlotCpal];
  if (cpal == nullptr) return 0;
  EngineErrorCode error = 0;
  uint32_t entries = cpal->readU16(&error, 2);
  uint64_t records = cpal->readU32(&error, 8);
  // entries is a 16-bit count, at most 0xFFFF, so the text-colour index 0xFFFF is refused here
  // whatever the font holds.
  if (error != 0 || paletteIndex >= entries) return 0;
  return cpal->readU32(&error, records + 4 * uint64_t{paletteIndex});
}

uint32_t findBitmapGlyph(SfntFont* font, uint32_t glyph, uint32_t* indexInSubtableOut) {
  SfntTable* cblc = font->tables[kSlotCblc];
  if (cblc == nullptr || font->tables[kSlotCbdt] == nullptr) return 0;
  EngineErrorCode error = 0;
  uint32_t sizeCount = cblc->readU32(&error, 4);
  if (error != 0) return 0;
  for (uint32_t s = 0; s < sizeCount; ++s) {
    // Strike records of 48 bytes follow an 8-byte header, so strike 1 starts at 56.
    uint64_t size = 8 + 48 * uint64_t{s};
    uint64_t arrayOffset = cblc->readU32(&error, size);
    uint32_t subtableCount = cblc->readU32(&error, size + 8);
    uint32_t startGlyph = cblc->readU16(&error, size + 40);
    uint32_t endGlyph = cblc->readU16(&error, size + 42);
    // A strike record outside the table ends the walk: every later one is
    // further out.
    if (error != 0) return 0;
    // The strike's glyph range is only a first filter. A glyph inside it may still be in none of
    // the subtables, and then the next strike is tried.
    if (glyph < startGlyph || glyph > endGlyph || subtableCount == 0) continue;
    for (uint32_t i = 0; i < subtableCount; ++i) {
      uint64_t entry = arrayOffset + 8 * uint64_t{i};
      uint32_t first = cblc->readU16(&error, entry);
      uint32_t last = cblc->readU16(&error, entry + 2);
      uint32_t additional = cblc->readU32(&error, entry + 4);
      if (error != 0) return 0;
      if (glyph < first || glyph > last) continue;
      // The stored offset counts from the start of the subtable array, not from this entry.
      uint64_t offset = arrayOffset + additional;
      // The answer is a 32-bit table offset; a sum beyond that is no subtable.
      if (offset > UINT32_MAX) return 0;
      if (indexInSubtableOut != nullptr) *indexInSubtableOut = glyph - first;
      return uint32_t(offset);
    }
  }
  return 0;
}

uint32_t bitmapGlyphInfo(SfntFont* font, uint32_t subtableOffset, uint32_t indexInSubtable, int32_t* width,
                         int32_t* height, int32_t* bearingX, int32_t* belowBaseline, uint32_t* imageFormat,
                         uint32_t* dataLength) {
  // Must come before the first use of fail, which writes through all six pointers.
  if (width == nullptr || height == nullptr || bearingX == nullptr || belowBaseline == nullptr ||
      imageFormat == nullptr || dataLength == nullptr) {
    return 0;
  }
  SfntTable* cblc = font->tables[kSlotCblc];
  SfntTable* cbdt = font->tables[kSlotCbdt];
  auto fail = [&]() -> uint32_t {
    *width = *height = *bearingX = *belowBaseline = 0;
    *imageFormat = *dataLength = 0;
    return 0;
  };
  if (cblc == nullptr || cbdt == nullptr) return fail();
  EngineErrorCode error = 0;
  uint64_t sub = subtableOffset;
  uint32_t indexFormat = cblc->readU16(&error, sub);
  uint32_t format = cblc->readU16(&error, sub + 2);
  uint64_t data = cblc->readU32(&error, sub + 4);
  uint64_t length = 0;
  GlyphMetrics m;
  bool haveIndexMetrics = false;
  // The index format decides where the glyph's data lies. Formats 1 and 3 hold one offset per
  // glyph, 32 or 16 bits wide. Format 2 has images of one size and shared metrics, so the offset
  // is a product: data at 30, position 1 and size 2 give 32.
  switch (indexFormat) {
    case 1: data += cblc->readU32(&error, sub + 8 + 4 * uint64_t{indexInSubtable}); break;
    case 3: data += cblc->readU16(&error, sub + 8 + 2 * uint64_t{indexInSubtable}); break;
    case 2: {
      uint32_t imageSize = cblc->readU32(&error, sub + 8);
      data += uint64_t{indexInSubtable} * imageSize;
      m = readMetrics(cblc, &error, sub + 12);
      haveIndexMetrics = true;
      length = imageSize;
      break;
    }
    default: return fail();
  }
  // Stops before an offset built from a failed read is used on the data table.
  if (error != 0) return fail();
  switch (format) {
    case 1:
    case 2:
      m = readMetrics(cbdt, &error, data);
      length = format == 1 ? byteAlignedLength(m.width, m.height) : bitAlignedLength(m.width, m.height);
      break;
    // Format 7 carries the 8-byte metrics; the four values needed are the leading ones, so the
    // same reader serves.
    case 7:
      m = readMetrics(cbdt, &error, data);
      length = bitAlignedLength(m.width, m.height);
      break;
    case 5:
    case 6:
      // Formats 5, 6 and 19 keep no metrics beside the image, so only an index of format 2 can
      // supply the dimensions.
      if (!haveIndexMetrics) return fail();
      length = format == 6 ? byteAlignedLength(m.width, m.height) : bitAlignedLength(m.width, m.height);
      break;
    case 17:
      m = readMetrics(cbdt, &error, data);
      // The length field follows the metrics: 5 bytes in for format 17, 8 bytes in for format 18.
      length = cbdt->readU32(&error, data + 5);
      break;
    case 18:
      m = readMetrics(cbdt, &error, data);
      length = cbdt->readU32(&error, data + 8);
      break;
    case 19:
      if (!haveIndexMetrics) return fail();
      length = cbdt->readU32(&error, data);
      break;
    default: return fail();
  }
  // The data offset is answered in 32 bits; 0 is "no glyph".
  if (error != 0 || data == 0 || data > UINT32_MAX) return fail();
  *width = m.width;
  *height = m.height;
  *bearingX = m.bearingX;
  *belowBaseline = m.height - m.bearingY;
  *imageFormat = format;
  *dataLength = uint32_t(length);
  return uint32_t(data);
}

int32_t copyBitmapGlyphData(SfntFont* font, uint32_t dataOffset, int32_t width, int32_t height, uint32_t imageFormat,
                            uint8_t* destination, uint32_t length) {
  // Width and height matter only for formats 5 and 6. For the others the length is worked out
  // again from the data itself, so wrong dimensions from the caller have no effect.
  SfntTable* cbdt = font->tables[kSlotCbdt];
  if (cbdt == nullptr) return kBitmapCopyNoData;
  if (dataOffset == 0) return kBitmapCopyBadRequest;
  EngineErrorCode error = 0;
  uint64_t at = dataOffset;
  uint64_t start = 0, expected = 0;
  switch (imageFormat) {
    case 1:
    case 2: {
      GlyphMetrics m = readMetrics(cbdt, &error, at);
      expected = imageFormat == 1 ? byteAlignedLength(m.width, m.height) : bitAlignedLength(m.width, m.height);
      start = at + 5;
      break;
    }
    case 5:
    case 6:
      // Negative sizes are refused first because the length helpers convert their result to
      // unsigned.
      if (width < 0 || height < 0) return kBitmapCopyBadRequest;
      expected = imageFormat == 6 ? byteAlignedLength(width, height) : bitAlignedLength(width, height);
      start = at;
      break;
    case 7: {
      GlyphMetrics m = readMetrics(cbdt, &error, at);
      expected = bitAlignedLength(m.width, m.height);
      start = at + 8;
      break;
    }
    // The start skips the metrics and the 4-byte length field: 5 + 4, 8 + 4, or just 4 for format
    // 19, which has no metrics.
    case 17: expected = cbdt->readU32(&error, at + 5); start = at + 9; break;
    case 18: expected = cbdt->readU32(&error, at + 8); start = at + 12; break;
    case 19: expected = cbdt->readU32(&error, at); start = at + 4; break;
    default: return kBitmapCopyBadRequest;
  }
  // Compared before the error word is looked at, so a failed read that leaves another length is
  // reported as a bad request, not with the read's own code.
  if (length != expected) return kBitmapCopyBadRequest;
  // An empty image needs neither a destination nor a lock.
  if (length != 0) {
    if (destination == nullptr) return kBitmapCopyBadRequest;
    SfntTableView view;
    view.offset = start;
    view.length = length;
    cbdt->lockView(&error, &view);
    if (view.bytes == nullptr || view.length < length) {
      // Unlocked on this path too, so that each lock has its unlock even when the view comes back
      // short.
      cbdt->unlockView(&view);
      return kBitmapCopyNoData;
    }
    std::memcpy(destination, view.bytes, length);
    cbdt->unlockView(&view);
  }
  return error;
}

}  // namespace tq::fonts
