// A line's glyphs in batches: a replay of the line record groups runs of
// glyphs that share font, size, colour, style words and rotation, and
// hands each batch to a target at once (one painter call or one glyph
// path set-up per run). A pass draws either the glyphs of device fonts
// (mode 0) or those of every other font (mode 1).
#pragma once

#include <cstdint>
#include <vector>

#include "text/engine/text_block_core.h"
#include "text/fonts/glyphs/glyph_scaler.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/layout/line_record.h"

namespace tq::text::engine {

struct GlyphBatchKey {
  fonts::SfntFont* font = nullptr;
  int32_t size = 0;             // layout units
  uint32_t colour = 0;          // ARGB, the caller record's word 1
  uint64_t style[2] = {0, 0};   // the caller record's words 2 and 3
  int32_t glyphRotation = 0;    // the glyph's own quarter turns
  int32_t groupRotation = 0;    // the enclosing groups' (and line's)
  bool operator==(const GlyphBatchKey&) const = default;
  // What the glyph outlines are turned by.
  int32_t rotation() const { return (glyphRotation + groupRotation) & 3; }
};

// x, y in layout units (y up) from the replay's origin, moved by the
// groups' turns; the outline is still to be turned by the key's rotation.
struct GlyphBatchEntry {
  int32_t x, y;
  uint32_t glyph;
};

class GlyphBatchTarget {
 public:
  virtual void drawBatch(const GlyphBatchKey& key, const GlyphBatchEntry* entries, int32_t count) = 0;

 protected:
  ~GlyphBatchTarget() = default;
};

// Entries kept inside the batcher before a heap buffer is needed.
constexpr int32_t kInlineBatchEntries = 50;

enum class BatchMode { kDeviceFonts = 0, kPlayerFonts = 1 };

// Replays `record` from (originX, originY) turned by `lineRotation`; the
// pass takes the glyphs of its mode. `glyphCount` is how many glyphs the
// pass may see (the line's count for that mode): up to 50 are held inline,
// more in one heap buffer. Answers whether the heap buffer was used.
bool drawGlyphBatches(const LineRecord* record, BatchMode mode, int32_t originX, int32_t originY,
                      int32_t lineRotation, int32_t glyphCount, GlyphBatchTarget* target);

// The vector path: each batch's glyphs as unhinted outlines at their size,
// turned by the batch rotation, into a sink (pixels, y down, one fill per
// batch). `ok` turns false when a font's outlines cannot be read.
class GlyphBatchOutlines final : public GlyphBatchTarget {
 public:
  GlyphBatchOutlines(fonts::EngineAllocator* allocator, GlyphPathSink* sink) : allocator_(allocator), sink_(sink) {}
  ~GlyphBatchOutlines();
  GlyphBatchOutlines(const GlyphBatchOutlines&) = delete;
  GlyphBatchOutlines& operator=(const GlyphBatchOutlines&) = delete;
  void drawBatch(const GlyphBatchKey& key, const GlyphBatchEntry* entries, int32_t count) override;
  bool ok() const { return ok_; }

 private:
  fonts::GlyphScaler* scalerFor(fonts::SfntFont* font);
  fonts::EngineAllocator* allocator_;
  GlyphPathSink* sink_;
  // One scaler per font of the line (a line holds few).
  std::vector<std::pair<fonts::SfntFont*, fonts::GlyphScaler*>> scalers_;
  bool ok_ = true;
};

}  // namespace tq::text::engine
