// Colour and bitmap glyphs: layered glyphs with palette colours (COLR with
// CPAL) and embedded bitmaps (CBLC with CBDT). The font takes readers for
// these four tables without ever failing over them, and every query here
// reads with an error word of its own: a damaged or missing table makes the
// query answer 0 (or the codes of copyBitmapGlyphData), never an error in a
// caller's word. The text drawing decodes the images and composes layers;
// this layer only finds and copies bytes.
#pragma once

#include <cstdint>

#include "text/fonts/sfnt/sfnt_font.h"

namespace tq::fonts {

// The glyph's first layer index, with its layer count in layerCountOut (may
// be null); 0 when it has no layers. 0 means "no layers" to callers, so a
// base glyph whose first layer is layer 0 draws as a plain glyph.
uint32_t colorGlyphLayers(SfntFont* font, uint32_t glyph, uint32_t* layerCountOut);
// The layer record as (glyphID << 16) | paletteIndex; palette index 0xFFFF
// stands for the text colour. 0 when the record lies outside the table.
uint32_t colorLayer(SfntFont* font, uint32_t layerIndex);
// The palette-0 colour as blue << 24 | green << 16 | red << 8 | alpha, or 0
// when the index is out of range.
uint32_t paletteColor(SfntFont* font, uint32_t paletteIndex);

// The CBLC offset of the index subtable holding the glyph (0 when none) and
// the glyph's position within it. Strikes are chosen by glyph coverage, not
// by size: the first strike that covers the glyph answers at every size.
uint32_t findBitmapGlyph(SfntFont* font, uint32_t glyph, uint32_t* indexInSubtableOut);
// The CBDT offset of the glyph's data, or 0. belowBaseline is height minus
// the bearing above the baseline; dataLength the image bytes that
// copyBitmapGlyphData expects. Every output must be given; on failure they
// are all 0.
uint32_t bitmapGlyphInfo(SfntFont* font, uint32_t subtableOffset, uint32_t indexInSubtable, int32_t* width,
                         int32_t* height, int32_t* bearingX, int32_t* belowBaseline, uint32_t* imageFormat,
                         uint32_t* dataLength);

enum : int32_t { kBitmapCopyBadRequest = 7, kBitmapCopyNoData = 22 };
// Copies the glyph's image bytes (PNG bytes for the colour formats) to
// destination. 0 on success; kBitmapCopyBadRequest for an unknown format, a
// data offset of 0 or a length other than the image's; kBitmapCopyNoData
// when the bytes cannot be had; otherwise the code of a failed read.
int32_t copyBitmapGlyphData(SfntFont* font, uint32_t dataOffset, int32_t width, int32_t height, uint32_t imageFormat,
                            uint8_t* destination, uint32_t length);

}  // namespace tq::fonts
