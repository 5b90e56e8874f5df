// The glyph atlas cache: glyph images the text code renders in software
// are packed into 512 x 512 textures (A8 for grey coverage, RGBA for
// sub-pixel images, never mixed in one atlas), and every glyph drawn
// becomes one coloured quad of its atlas's batch; a flush draws each
// atlas's batch with one indexed draw through the renderer's glyph
// program.
//
// An atlas's first flush fixes its texture to the area used so far, so an
// atlas drawn this frame takes no new glyphs until the next one; at frame
// start small atlases are merged (each image placed again, uploaded once
// more). The number of atlases is bounded: when a new one would pass the
// bound, the atlas drawn longest ago is emptied (its batch drawn first)
// and reused, so a frame of very many distinct glyphs stays in bounded
// memory. A glyph wider or higher than an atlas is drawn from a texture of
// its own, kept while it is drawn from frame to frame.
//
// Main thread only, under the renderer's context; the cache lives as long
// as its renderer (GLRenderer::glyphAtlas), which purges it with its GL
// resources.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/gles/gl_texture.h"

namespace tq::gles {

class GLRenderer;

// A glyph image of the text code's glyph cache, reference counted: the
// atlas holds a reference for as long as it keeps the image's place.
// Pixels are one byte of coverage (kGrey) or R G B A bytes (kSubpixel),
// rows top first.
class GlyphImage {
 public:
  enum Kind : uint8_t { kGrey, kSubpixel };
  GlyphImage(Kind kind, int32_t width, int32_t height, const uint8_t* pixels, int64_t rowBytes);
  virtual ~GlyphImage() = default;
  GlyphImage(const GlyphImage&) = delete;
  GlyphImage& operator=(const GlyphImage&) = delete;

  void retain() { ++references_; }
  // Deletes the image with its last reference.
  void release();
  int32_t references() const { return references_; }
  Kind kind() const { return kind_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  const uint8_t* pixels() const { return pixels_; }
  int64_t rowBytes() const { return rowBytes_; }

 protected:
  // For images that own their pixels elsewhere (set before the first draw).
  void setPixels(const uint8_t* pixels, int64_t rowBytes) { pixels_ = pixels, rowBytes_ = rowBytes; }

 private:
  Kind kind_;
  int32_t width_, height_;
  const uint8_t* pixels_;
  int64_t rowBytes_;
  int32_t references_ = 1;
};

// A glyph image that owns a copy of its pixels.
class OwnedGlyphImage final : public GlyphImage {
 public:
  OwnedGlyphImage(Kind kind, int32_t width, int32_t height, std::vector<uint8_t> pixels);

 private:
  std::vector<uint8_t> storage_;
};

// The packing area of one atlas: a free list of rectangles in descending
// order of area; an allocation takes the smallest fitting rectangle (the
// last inserted among equals) and splits it, keeping no strip narrower
// than 8 pixels as free space.
class AtlasPacker {
 public:
  struct Node {
    Node* previous = nullptr;
    Node* next = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0, area = 0;
  };
  static constexpr int32_t kEmpty = 0x7ffffff;

  explicit AtlasPacker(int32_t width = 512, int32_t height = 512);
  ~AtlasPacker();
  AtlasPacker(const AtlasPacker&) = delete;
  AtlasPacker& operator=(const AtlasPacker&) = delete;

  void reset(int32_t width, int32_t height);
  // The node holding w x h at its (x, y), or null when nothing fits.
  Node* allocate(int32_t w, int32_t h);
  // Gives an allocated node back to the pool (its space is not reused
  // until the next reset).
  void freeNode(Node* node);
  // Drops the free rectangles that reach the used edges (before the
  // texture's size is fixed to them).
  void trim();
  bool empty() const { return xmin_ == kEmpty; }
  int32_t xmin() const { return xmin_; }
  int32_t xmax() const { return xmax_; }
  int32_t ymin() const { return ymin_; }
  int32_t ymax() const { return ymax_; }
  int32_t usedWidth() const { return empty() ? 0 : xmax_ - xmin_; }
  int32_t usedHeight() const { return empty() ? 0 : ymax_ - ymin_; }
  // Free rectangles in list order (x, y, w, h), for tests.
  std::vector<std::vector<int32_t>> freeRects() const;
  int32_t liveNodes() const;

 private:
  struct Chunk;
  Node* newNode(int32_t x, int32_t y, int32_t w, int32_t h);
  void insertFree(Node* node);
  void unlinkFree(Node* node);
  void split(Node* node, int32_t w, int32_t h);

  Chunk* chunks_ = nullptr;
  Node* free_ = nullptr;
  int32_t width_ = 512;
  int32_t xmin_ = kEmpty, xmax_ = 0, ymin_ = 0, ymax_ = 0;
};

class GlyphAtlasCache {
 public:
  static constexpr int32_t kAtlasSize = 512;
  // Past this many atlases the one drawn longest ago is reused.
  static constexpr int32_t kDefaultMaxAtlases = 16;

  explicit GlyphAtlasCache(GLRenderer& renderer, int32_t maxAtlases = kDefaultMaxAtlases);
  ~GlyphAtlasCache();
  GlyphAtlasCache(const GlyphAtlasCache&) = delete;
  GlyphAtlasCache& operator=(const GlyphAtlasCache&) = delete;

  // One glyph quad: the image at the destination rectangle (left, right,
  // top, bottom in the renderer's raster units) in colour argb (0xAARRGGBB,
  // straight). False for a missing or empty image; an image larger than
  // an atlas is drawn from a texture of its own.
  bool drawGlyph(GlyphImage* image, const float rect[4], uint32_t argb);
  // Places the pending glyphs and draws every batch (one draw per atlas
  // and per large glyph). Needs the renderer's frame.
  void flush();
  // Once per frame, before drawing: atlases drawn last frame take glyphs
  // again, small atlases are merged, large glyphs not drawn last frame go.
  void beginFrame();
  // Releases every image reference, atlas and texture.
  void purge();
  // The GL objects went away (context lost): every texture is forgotten and
  // every entry uploaded again by the next flush that draws it.
  void releaseGL();

  int32_t atlasCount() const { return int32_t(atlases_.size()); }
  int32_t entryCount() const;
  int32_t largeGlyphCount() const { return int32_t(large_.size()); }
  // Counts for tests: pixel uploads (one per glyph image written into an
  // atlas or its own texture), atlas merges, reused atlases.
  struct Stats {
    int64_t uploads = 0, merges = 0, recycled = 0, draws = 0, dropped = 0;
  };
  const Stats& stats() const { return stats_; }
  // The atlases' used areas (width, height) in list order, for tests.
  std::vector<std::pair<int32_t, int32_t>> atlasUsage() const;

 private:
  struct Atlas;
  struct Entry;
  struct Large;
  struct Request {
    Entry* entry;
    float rect[4];
    uint32_t argb;
  };
  Entry* findEntry(const GlyphImage* image) const;
  Entry* newEntry(GlyphImage* image);
  void dropEntry(Entry* entry);
  // Places the entry in an atlas that takes it (making or reusing one).
  bool place(Entry* entry);
  bool placeIn(Atlas& atlas, Entry* entry);
  Atlas* reuseOldest(GlyphImage::Kind kind);
  void appendQuad(Atlas& atlas, const Entry& entry, const float rect[4], uint32_t argb);
  void flushAtlas(Atlas& atlas);
  void mergeSmallAtlases();
  void drawLarge(Large& large);

  GLRenderer& renderer_;
  int32_t maxAtlases_;
  std::vector<std::unique_ptr<Atlas>> atlases_;  // newest first, then sorted by the merge
  std::vector<Request> pending_;                 // descending height, then width
  static constexpr int32_t kBuckets = 127;
  std::vector<Entry*> buckets_;
  std::vector<std::unique_ptr<Large>> large_;
  bool pendingFlush_ = false, atlasReset_ = false, atlasesChanged_ = false;
  uint64_t frame_ = 0;
  Stats stats_;
};

}  // namespace tq::gles
