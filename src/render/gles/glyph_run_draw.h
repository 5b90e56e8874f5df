// Glyph-run fills drawn on the GPU: the glyph images a run's entries hold
// (made by the text code in software, as the rasterizer composites them)
// are copied once into the atlas's image form, kept beside the run for as
// long as it holds its images, and drawn as coloured quads of the glyph
// atlas cache.
//
// Differences from the rasterizer's compositing: a sub-pixel image is
// drawn by its mean coverage (the glyph program blends one coverage a
// pixel) and its third-of-a-pixel shift is dropped; colour images draw
// their alpha in the entry's colour; no gamma remapping.
#pragma once

#include <cstdint>

namespace tq {
class GlyphRunRecord;
}

namespace tq::gles {

class GlyphAtlasCache;

// Queues every glyph of the run with an image at its pixels times `units`
// (the renderer's raster units a pixel); `perChannel` for a fill of three
// coverages a pixel and flushes the atlas so the run
// lands over what was drawn before it. Returns the glyphs queued.
int32_t drawGlyphRun(GlyphAtlasCache& atlas, GlyphRunRecord& run, bool perChannel, int32_t units);

}  // namespace tq::gles
