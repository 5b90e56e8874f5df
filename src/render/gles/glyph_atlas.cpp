/*
 * Packs glyph images into shared atlas textures and draws them in batches of quads. A glyph that
 * already has a place adds its quad at once; others wait in a queue sorted by size until flush
 * places them, uploads what is new and issues the draws. Each frame should start with beginFrame,
 * which reopens atlases that were drawn, merges small ones and drops what lost its place. Map
 * entries hold a reference on their image and point into the packer of their atlas, so resetting a
 * packer goes together with clearing those pointers. Glyphs larger than an atlas bypass all this
 * with a texture of their own.
 */
#include "render/gles/glyph_atlas.h"

#include <algorithm>
#include <cstring>

#include "render/gles/gl_renderer.h"

namespace tq::gles {

// ---- images ----

GlyphImage::GlyphImage(Kind kind, int32_t width, int32_t height, const uint8_t* pixels, int64_t rowBytes)
    : kind_(kind), width_(width), height_(height), pixels_(pixels), rowBytes_(rowBytes) {}

// The last release deletes the object itself, so a caller must not use the image after giving up
// its reference.
void GlyphImage::release() {
  if (--references_ == 0) delete this;
}

// The base starts with no pixels because storage_ is not built yet; the body sets them once it is.
OwnedGlyphImage::OwnedGlyphImage(Kind kind, int32_t width, int32_t height, std::vector<uint8_t> pixels)
    : GlyphImage(kind, width, height, nullptr, 0), storage_(std::move(pixels)) {
  const int64_t row = int64_t(std::max(width, 0)) * (kind == kSubpixel ? 4 : 1);
  // A vector that is too short is filled up with zeros, so an upload can't read past it: 10 by 4
  // subpixel needs 160 bytes. Negative sizes count as 0.
  if (int64_t(storage_.size()) < row * std::max(height, 0)) storage_.resize(size_t(row * std::max(height, 0)));
  // The base now points into storage_, which must not be resized after this.
  setPixels(storage_.data(), row);
}

// ---- packer ----

// Nodes come from chunks of 16; a freed node that is the last slot handed
// out lowers the count, any other goes on the chunk's free-slot list.
struct AtlasPacker::Chunk {
  Chunk* next = nullptr;
  Node nodes[16];
  int32_t used = 0;
  // Heads a list of slots linked by index through slotNext; -1 ends it.
  int32_t freeSlot = -1;
  int32_t slotNext[16] = {};
};

AtlasPacker::AtlasPacker(int32_t width, int32_t height) { reset(width, height); }

AtlasPacker::~AtlasPacker() {
  while (chunks_) {
    Chunk* next = chunks_->next;
    delete chunks_;
    chunks_ = next;
  }
}

// Frees the nodes wholesale: any Node pointer handed out before is dead afterwards, so entries
// have to forget theirs.
void AtlasPacker::reset(int32_t width, int32_t height) {
  while (chunks_) {
    Chunk* next = chunks_->next;
    delete chunks_;
    chunks_ = next;
  }
  free_ = nullptr;
  width_ = width;
  // kEmpty in xmin_ marks that nothing is allocated, which lets the first allocation set the
  // bounds instead of widening them.
  xmin_ = kEmpty, xmax_ = 0, ymin_ = 0, ymax_ = 0;
  insertFree(newNode(0, 0, width, height));
}

// Takes a freed slot first, then an unused one in a chunk, and adds a chunk only when neither is
// found. The node is not on the free list yet.
AtlasPacker::Node* AtlasPacker::newNode(int32_t x, int32_t y, int32_t w, int32_t h) {
  Node* node = nullptr;
  for (Chunk* c = chunks_; c && !node; c = c->next) {
    if (c->freeSlot >= 0) {
      const int32_t slot = c->freeSlot;
      c->freeSlot = c->slotNext[slot];
      node = &c->nodes[slot];
    } else if (c->used < 16) {
      node = &c->nodes[c->used++];
    }
  }
  if (!node) {
    auto* c = new Chunk;
    c->next = chunks_;
    chunks_ = c;
    node = &c->nodes[c->used++];
  }
  *node = Node{nullptr, nullptr, x, y, w, h, w * h};
  return node;
}

void AtlasPacker::freeNode(Node* node) {
  if (!node) return;
  for (Chunk* c = chunks_; c; c = c->next) {
    // The address tells which chunk owns the node.
    if (node < c->nodes || node >= c->nodes + 16) continue;
    const int32_t slot = int32_t(node - c->nodes);
    if (slot == c->used - 1) {
      --c->used;
    } else {
      c->slotNext[slot] = c->freeSlot;
      c->freeSlot = slot;
    }
    return;
  }
}

// A slot on a free list still counts in used, so it is subtracted: used = 5 with slot 2 freed
// makes 4 live nodes.
int32_t AtlasPacker::liveNodes() const {
  int32_t n = 0;
  for (const Chunk* c = chunks_; c; c = c->next) {
    n += c->used;
    for (int32_t s = c->freeSlot; s >= 0; s = c->slotNext[s]) --n;
  }
  return n;
}

// Keeps the free list in descending area, on which the search in allocate depends.
void AtlasPacker::insertFree(Node* node) {
  // Before the first node of smaller area: equal areas keep insertion order.
  Node** link = &free_;
  Node* previous = nullptr;
  while (*link && (*link)->area >= node->area) {
    previous = *link;
    link = &(*link)->next;
  }
  node->previous = previous;
  node->next = *link;
  if (*link) (*link)->previous = node;
  *link = node;
}

void AtlasPacker::unlinkFree(Node* node) {
  if (node->previous) node->previous->next = node->next;
  else free_ = node->next;
  if (node->next) node->next->previous = node->previous;
  node->previous = node->next = nullptr;
}

// Cuts the node along one side, so two calls fit it to w by h. To take 30 by 10 from 100 by 50,
// the strip below is 40 * 100 = 4000 and the one to the right 70 * 50 = 3500: the larger goes
// first, leaving 100 by 40 free below. The second call frees 70 by 10 to the right.
void AtlasPacker::split(Node* node, int32_t w, int32_t h) {
  const int32_t W = node->width, H = node->height, dh = H - h, dw = W - w;
  bool cutBelow = false;
  if (int64_t(dh) * W < int64_t(dw) * H) {
    // A node as wide as the atlas is cut below first if the strip is at least 8 high, which keeps
    // the rest of the atlas in one full-width piece.
    if (dh >= 8 && W == width_) {
      cutBelow = true;
    } else {
      // A strip 7 wide or less gets no node and is lost until the packer is reset; the node still
      // shrinks to w.
      if (dw > 7) insertFree(newNode(node->x + w, node->y, dw, H));
      node->width = w;
    }
  } else if (dh < 8) {
    node->height = h;
  } else {
    cutBelow = true;
  }
  if (cutBelow) {
    insertFree(newNode(node->x, node->y + h, W, dh));
    node->height = h;
  }
  node->area = node->width * node->height;
}

AtlasPacker::Node* AtlasPacker::allocate(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return nullptr;
  const int64_t want = int64_t(w) * h;
  Node* candidate = nullptr;
  // The list is sorted by area, so the search ends at the first node too small. Each match
  // replaces the one before, which leaves the smallest node that fits.
  for (Node* n = free_; n && n->area >= want; n = n->next) {
    if (n->width >= w && n->height >= h) candidate = n;
  }
  if (!candidate) return nullptr;
  unlinkFree(candidate);
  split(candidate, w, h);
  // The first call fixed one side; this one fixes the other.
  split(candidate, w, h);
  if (empty()) {
    xmin_ = candidate->x, xmax_ = candidate->x + candidate->width;
    ymin_ = candidate->y, ymax_ = candidate->y + candidate->height;
  } else {
    xmin_ = std::min(xmin_, candidate->x), xmax_ = std::max(xmax_, candidate->x + candidate->width);
    ymin_ = std::min(ymin_, candidate->y), ymax_ = std::max(ymax_, candidate->y + candidate->height);
  }
  return candidate;
}

// Drops free nodes that reach the right or bottom edge of the used area, since the texture is made
// only that large. Later glyphs can then go just into gaps inside it, so the bounds don't outgrow
// the texture. With nothing allocated the bounds are 0 and every node would go, hence the early
// return.
void AtlasPacker::trim() {
  if (empty()) return;
  for (Node* n = free_; n;) {
    // Read first, because freeNode may hand the slot back for reuse.
    Node* next = n->next;
    if (n->x + n->width >= xmax_ || n->y + n->height >= ymax_) {
      unlinkFree(n);
      freeNode(n);
    }
    n = next;
  }
}

std::vector<std::vector<int32_t>> AtlasPacker::freeRects() const {
  std::vector<std::vector<int32_t>> out;
  for (const Node* n = free_; n; n = n->next) out.push_back({n->x, n->y, n->width, n->height});
  return out;
}

// ---- atlas ----

struct GlyphAtlasCache::Entry {
  Entry* next = nullptr;  // in the atlas's sorted list
  Entry* chain = nullptr;  // in the map's bucket
  // Holds a reference, taken in newEntry and given back when the entry goes.
  GlyphImage* image = nullptr;
  AtlasPacker::Node* node = nullptr;
  Atlas* atlas = nullptr;
  // Set while the image's pixels are not in the atlas's present texture.
  bool dirty = true;
  int32_t requests = 0;  // pending requests naming it
};

namespace {

// Descending height, then width.
bool before(const GlyphImage* a, const GlyphImage* b) {
  // Equal sizes come before neither way, so sorts and insertions built on this keep the order of
  // arrival.
  return a->height() != b->height() ? a->height() > b->height() : a->width() > b->width();
}

size_t bucketOf(const GlyphImage* image) {
  // The low four bits are dropped since allocated objects tend to share them. Results run from 0
  // to 126, so the table needs at least 127 buckets.
  return size_t((reinterpret_cast<uintptr_t>(image) >> 4) % 127);
}

int32_t rowFormat(GlyphImage::Kind kind) { return kind == GlyphImage::kSubpixel ? 15 : 14; }

}  // namespace

struct GlyphAtlasCache::Atlas final : HeldTextureSource {
  GlyphAtlasCache& cache;
  GlyphImage::Kind kind;
  Entry* entries = nullptr;
  // Closes the atlas to new glyphs until the next frame; glyphs already in it can still be drawn.
  bool drawnThisFrame = false;
  uint64_t lastDrawn = 0;
  AtlasPacker packer;
  std::vector<float> positions, texels;
  std::vector<uint32_t> colours;
  std::vector<uint16_t> indices;
  int32_t quads = 0;

  Atlas(GlyphAtlasCache& c, GlyphImage::Kind k) : cache(c), kind(k), packer(kAtlasSize, kAtlasSize) {}


  void insertSorted(Entry* e) {
    Entry** link = &entries;
    while (*link && !before(e->image, (*link)->image)) link = &(*link)->next;
    e->next = *link;
    *link = e;
  }
  void clearBatch() {
    positions.clear(), texels.clear(), colours.clear(), indices.clear();
    quads = 0;
  }
};

// A glyph larger than an atlas: a texture of its own, drawn from frame to
// frame while it is asked for.
struct GlyphAtlasCache::Large final : TextureSource {
  // The cache retains and releases this image; Large itself does not.
  GlyphImage* image = nullptr;
  std::unique_ptr<GLTexture> texture;
  std::vector<float> positions, texels;
  std::vector<uint32_t> colours;
  std::vector<uint16_t> indices;
  int32_t quads = 0;
  uint64_t lastDrawn = 0;

  bool bind(TextureContext&, int32_t unit, int32_t, int32_t filter) override {
    return texture && texture->bind(unit, filter);
  }
  void unbind(TextureContext&, int32_t unit) override {
    if (texture) texture->unbind(unit);
  }
  void releaseGL(TextureContext*, bool keepName) override {
    if (texture) texture->releaseGL(keepName);
  }
  int32_t sourceWidth() const override { return image->width(); }
  int32_t sourceHeight() const override { return image->height(); }
  uint32_t flags(TextureContext&) const override { return kTextureRender; }
};

namespace {

template <class Batch>
void appendTo(Batch& b, float x, float y, float w, float h, const float rect[4], uint32_t argb) {
  // Corners (left, top), (right, top), (left, bottom), (right, bottom);
  // texture rows are image rows, top first.
  const float pos[8] = {rect[0], rect[2], rect[1], rect[2], rect[0], rect[3], rect[1], rect[3]};
  // Texel coordinates are in pixels of the texture, not in the range 0 to 1.
  const float tex[8] = {x, y, x + w, y, x, y + h, x + w, y + h};
  b.positions.insert(b.positions.end(), pos, pos + 8);
  b.texels.insert(b.texels.end(), tex, tex + 8);
  for (int k = 0; k < 4; ++k) b.colours.push_back(argb);
  // Quad 5 uses vertices 20 to 23. The last quad a batch may hold, 16383, ends at vertex 65535,
  // the largest a 16-bit index reaches; callers check the count before appending.
  const uint16_t q = uint16_t(4 * b.quads);
  const uint16_t idx[6] = {q, uint16_t(q + 1), uint16_t(q + 2), uint16_t(q + 1), uint16_t(q + 2), uint16_t(q + 3)};
  b.indices.insert(b.indices.end(), idx, idx + 6);
  ++b.quads;
}

// 16-bit indices reach 16,384 quads a draw.
constexpr int32_t kMaxQuadsPerDraw = 16384;

}  // namespace

GlyphAtlasCache::GlyphAtlasCache(GLRenderer& renderer, int32_t maxAtlases)
    : renderer_(renderer), maxAtlases_(std::max(maxAtlases, 1)), buckets_(kBuckets, nullptr) {}

GlyphAtlasCache::~GlyphAtlasCache() { purge(); }

// Compares addresses, not pixels. That holds because an entry's reference keeps its image alive,
// so the address can't pass to another image.
GlyphAtlasCache::Entry* GlyphAtlasCache::findEntry(const GlyphImage* image) const {
  for (Entry* e = buckets_[bucketOf(image)]; e; e = e->chain) {
    if (e->image == image) return e;
  }
  return nullptr;
}

GlyphAtlasCache::Entry* GlyphAtlasCache::newEntry(GlyphImage* image) {
  auto* e = new Entry;
  e->image = image;
  image->retain();
  Entry*& head = buckets_[bucketOf(image)];
  e->chain = head;
  head = e;
  return e;
}

// Unlinks the entry from the map only. The caller must already have taken it off its atlas's list,
// and no request may still name it.
void GlyphAtlasCache::dropEntry(Entry* e) {
  Entry** link = &buckets_[bucketOf(e->image)];
  while (*link && *link != e) link = &(*link)->chain;
  if (*link) *link = e->chain;
  e->image->release();
  ++stats_.dropped;
  delete e;
}

int32_t GlyphAtlasCache::entryCount() const {
  int32_t n = 0;
  for (Entry* head : buckets_) {
    for (Entry* e = head; e; e = e->chain) ++n;
  }
  return n;
}

std::vector<std::pair<int32_t, int32_t>> GlyphAtlasCache::atlasUsage() const {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const auto& a : atlases_) out.emplace_back(a->packer.usedWidth(), a->packer.usedHeight());
  return out;
}

// Returns false, with nothing queued, for a null, empty or pixelless image. True means accepted;
// drawing waits for flush.
bool GlyphAtlasCache::drawGlyph(GlyphImage* image, const float rect[4], uint32_t argb) {
  if (!image || image->width() <= 0 || image->height() <= 0 || !image->pixels()) return false;
  pendingFlush_ = true;
  if (image->width() > kAtlasSize || image->height() > kAtlasSize) {
    auto it = std::find_if(large_.begin(), large_.end(), [&](const auto& l) { return l->image == image; });
    Large* l;
    if (it != large_.end()) {
      l = it->get();
    } else {
      large_.push_back(std::make_unique<Large>());
      l = large_.back().get();
      l->image = image;
      image->retain();
    }
    if (l->quads < kMaxQuadsPerDraw) appendTo(*l, 0, 0, float(image->width()), float(image->height()), rect, argb);
    return true;
  }
  Entry* e = findEntry(image);
  if (!e) e = newEntry(image);
  // With a place and room in the batch, the quad is added now. An entry whose batch is full queues
  // like an unplaced one, and flush draws the batch first.
  if (e->atlas && e->atlas->quads < kMaxQuadsPerDraw) {
    appendQuad(*e->atlas, *e, rect, argb);
    return true;
  }
  Request r{e, {rect[0], rect[1], rect[2], rect[3]}, argb};
  // Counted so that reusing or merging an atlas does not delete an entry the queue still points
  // to.
  ++e->requests;
  // Taller glyphs come first, and equal sizes stay in call order. Quads are thus not drawn in the
  // order they were asked for.
  auto at = std::upper_bound(pending_.begin(), pending_.end(), r,
                             [](const Request& a, const Request& b) { return before(a.entry->image, b.entry->image); });
  pending_.insert(at, r);
  return true;
}

void GlyphAtlasCache::appendQuad(Atlas& atlas, const Entry& e, const float rect[4], uint32_t argb) {
  appendTo(atlas, float(e.node->x), float(e.node->y), float(e.image->width()), float(e.image->height()), rect, argb);
}

// On failure the entry is left as it was, so the caller can try another atlas.
bool GlyphAtlasCache::placeIn(Atlas& atlas, Entry* e) {
  AtlasPacker::Node* node = atlas.packer.allocate(e->image->width(), e->image->height());
  if (!node) return false;
  e->node = node;
  e->atlas = &atlas;
  e->dirty = true;
  atlas.insertSorted(e);
  return true;
}

GlyphAtlasCache::Atlas* GlyphAtlasCache::reuseOldest(GlyphImage::Kind kind) {
  Atlas* oldest = nullptr;
  for (auto& a : atlases_) {
    // Only an atlas of the same kind will do, as the kind decides the texture's format.
    if (a->kind == kind && (!oldest || a->lastDrawn < oldest->lastDrawn)) oldest = a.get();
  }
  if (!oldest) return nullptr;
  // Its quads of this frame are drawn before its glyphs lose their
  // places: GL draws them from the pixels as they were when the draw was
  // issued. An entry a request of this flush still names stays known
  // (placed again when its request comes); the others give their images
  // back now, so memory stays bounded within a frame.
  flushAtlas(*oldest);
  for (Entry* e = oldest->entries; e;) {
    Entry* next = e->next;
    e->atlas = nullptr, e->node = nullptr, e->next = nullptr, e->dirty = true;
    // The entry is off the atlas's list by now, and its successor was saved, so it may be deleted
    // here.
    if (e->requests == 0) dropEntry(e);
    e = next;
  }
  oldest->entries = nullptr;
  oldest->packer.reset(kAtlasSize, kAtlasSize);
  if (oldest->texture) oldest->texture->releaseGL(false);
  oldest->texture.reset();
  // A width of 0 makes flushAtlas size and allocate the texture anew.
  oldest->width = oldest->height = 0;
  oldest->drawnThisFrame = false;
  ++stats_.recycled;
  return oldest;
}

bool GlyphAtlasCache::place(Entry* e) {
  for (auto& a : atlases_) {
    // Atlases already drawn in this frame are passed over, even if they have gaps.
    if (!a->drawnThisFrame && a->kind == e->image->kind() && placeIn(*a, e)) return true;
  }
  Atlas* atlas = nullptr;
  if (int32_t(atlases_.size()) >= maxAtlases_) {
    // Gives null if no atlas is of this kind; one is then added beyond maxAtlases_, so that limit
    // is not strict.
    atlas = reuseOldest(e->image->kind());
  }
  if (!atlas) {
    // Atlases are held by pointer, so shifting the vector doesn't move them and Entry::atlas stays
    // valid.
    atlases_.insert(atlases_.begin(), std::make_unique<Atlas>(*this, e->image->kind()));
    atlas = atlases_.front().get();
    atlasesChanged_ = true;
  }
  // The atlas is empty here, and drawGlyph sends anything larger than kAtlasSize elsewhere, so the
  // glyph has room.
  return placeIn(*atlas, e);
}

void GlyphAtlasCache::flush() {
  if (!pendingFlush_) return;
  // Placing may reuse an atlas: of its entries, those a request still
  // names stay in the map (unplaced), so every request's entry is there.
  std::vector<Request> requests;
  requests.swap(pending_);
  for (const Request& r : requests) {
    Entry* e = r.entry;
    // Uncounted before placing. If it has no atlas it is on no atlas's list, so reuse can't delete
    // it under this loop.
    --e->requests;
    // An earlier request for the same image may have placed it already. If placing fails, just
    // this quad is skipped.
    if (!e->atlas && !place(e)) continue;
    if (e->atlas->quads >= kMaxQuadsPerDraw) flushAtlas(*e->atlas);
    appendQuad(*e->atlas, *e, r.rect, r.argb);
  }
  requests.clear();
  if (pending_.empty()) pending_.swap(requests);  // keep the capacity
  for (auto& a : atlases_) {
    flushAtlas(*a);
    // Tells beginFrame that some atlas has to be reopened.
    if (a->drawnThisFrame) atlasReset_ = true;
  }
  for (auto& l : large_) drawLarge(*l);
  pendingFlush_ = false;
}

// Does nothing without quads, so new glyphs are not uploaded until one of the atlas's quads is
// drawn.
void GlyphAtlasCache::flushAtlas(Atlas& atlas) {
  if (atlas.quads == 0) return;
  // Has to precede the sizing below, so that no free space is left outside the texture.
  atlas.packer.trim();
  bool upload = false;
  if (!atlas.texture) {
    atlas.texture = std::make_unique<GLTexture>(renderer_, &atlas);
    upload = true;
  }
  const int32_t format = rowFormat(atlas.kind);
  if (!atlas.texture->isValid() || atlas.width == 0) {
    // The texture covers just the used area: glyphs reaching x = 200 and y = 60 give 200 by 60. At
    // least 1 by 1 is asked for.
    atlas.width = std::max(atlas.packer.xmax(), 1);
    atlas.height = std::max(atlas.packer.ymax(), 1);
    if (!atlas.texture->allocate(atlas.width, atlas.height, format)) {
      atlas.texture->releaseGL(false);
      atlas.texture.reset();
      atlas.width = atlas.height = 0;
      atlas.clearBatch();
      // The batch is lost, and marking the atlas drawn keeps new glyphs out of it for this frame.
      atlas.drawnThisFrame = true;
      return;
    }
    // New storage holds none of the glyphs, so the loop below uploads the clean entries too.
    upload = true;
  }
  for (Entry* e = atlas.entries; e; e = e->next) {
    if (!upload && !e->dirty) continue;
    const GlyphImage& im = *e->image;
    atlas.texture->upload(e->node->x, e->node->y, im.width(), im.height(), im.pixels(), im.rowBytes(), format);
    e->dirty = false;
    ++stats_.uploads;
  }
  renderer_.drawGlyphQuads(atlas, atlas.positions.data(), atlas.texels.data(), atlas.colours.data(),
                           4 * atlas.quads, atlas.indices.data(), 6 * atlas.quads);
  ++stats_.draws;
  atlas.clearBatch();
  atlas.drawnThisFrame = true;
  // reuseOldest picks the atlas with the lowest of these.
  atlas.lastDrawn = frame_;
}

void GlyphAtlasCache::drawLarge(Large& l) {
  if (l.quads == 0) return;
  const GlyphImage& im = *l.image;
  const int32_t format = rowFormat(im.kind());
  if (!l.texture) l.texture = std::make_unique<GLTexture>(renderer_, &l);
  // The image is uploaded once and the texture kept while it stays valid, so later frames only
  // draw.
  if (!l.texture->isValid()) {
    // Clamped to the largest texture the driver takes; the upload scales.
    if (l.texture->allocate(im.width(), im.height(), format) &&
        l.texture->upload(0, 0, im.width(), im.height(), im.pixels(), im.rowBytes(), format)) {
      ++stats_.uploads;
    } else {
      // Without a texture the draw is skipped, but the batch is still cleared below.
      l.texture.reset();
    }
  }
  if (l.texture) {
    renderer_.drawGlyphQuads(l, l.positions.data(), l.texels.data(), l.colours.data(), 4 * l.quads, l.indices.data(),
                             6 * l.quads);
    ++stats_.draws;
  }
  l.positions.clear(), l.texels.clear(), l.colours.clear(), l.indices.clear();
  l.quads = 0;
  l.lastDrawn = frame_;
}

void GlyphAtlasCache::beginFrame() {
  ++frame_;
  if (atlasReset_) {
    for (auto& a : atlases_) a->drawnThisFrame = false;
    atlasReset_ = false;
  }
  if (atlasesChanged_) {
    // Runs only after an atlas was added, since merging repacks and uploads again.
    mergeSmallAtlases();
    atlasesChanged_ = false;
  }
  // Entries that lost their place to a reused atlas while a request still
  // named them, and were not placed again, give their images back.
  if (pending_.empty()) {
    // Walks a copy of the bucket heads because dropEntry changes the table.
    for (Entry* head : std::vector<Entry*>(buckets_)) {
      for (Entry* e = head; e;) {
        Entry* next = e->chain;
        if (!e->atlas) dropEntry(e);
        e = next;
      }
    }
  }
  // Large glyphs not drawn in the frame that just ended go.
  for (size_t k = large_.size(); k-- > 0;) {
    // frame_ has already advanced: a glyph drawn in frame 7 stays at the start of frame 8 (7 + 1 <
    // 8 is false) and goes at the start of frame 9 unless frame 8 drew it.
    if (large_[k]->lastDrawn + 1 < frame_ && large_[k]->quads == 0) {
      large_[k]->image->release();
      large_.erase(large_.begin() + ptrdiff_t(k));
    }
  }
}

// Sorts the atlases by used height, joins the first neighbouring pair that qualifies and starts
// over, as the joined atlas has a new size. Each merge removes an atlas, so the loop ends.
void GlyphAtlasCache::mergeSmallAtlases() {
  auto usedArea = [](const Atlas& a) { return int64_t(a.packer.usedWidth()) * a.packer.usedHeight(); };
  auto order = [](const std::unique_ptr<Atlas>& a, const std::unique_ptr<Atlas>& b) {
    const int32_t ha = a->packer.usedHeight(), hb = b->packer.usedHeight();
    return ha != hb ? ha < hb : a->packer.usedWidth() < b->packer.usedWidth();
  };
  for (;;) {
    std::stable_sort(atlases_.begin(), atlases_.end(), order);
    bool merged = false;
    // 0x20000 is 131,072 pixels; a used area of 512 by 256 just qualifies.
    for (size_t k = 1; k < atlases_.size() && usedArea(*atlases_[0]) <= 0x20000; ++k) {
      Atlas& previous = *atlases_[k - 1];
      Atlas& current = *atlases_[k];
      if (usedArea(current) > 0x20000) break;
      // Quads waiting in a batch carry the old texel positions, so atlases that have some are left
      // alone.
      if (previous.kind != current.kind || previous.quads || current.quads) continue;
      // Demands room for both areas side by side and also one above the other, although either
      // would do.
      if (previous.packer.usedWidth() + current.packer.usedWidth() >= kAtlasSize ||
          previous.packer.usedHeight() + current.packer.usedHeight() >= kAtlasSize)
        continue;
      // Both lists, merged in order, placed again into the previous atlas.
      std::vector<Entry*> all;
      for (Entry* e = previous.entries; e; e = e->next) all.push_back(e);
      for (Entry* e = current.entries; e; e = e->next) all.push_back(e);
      std::stable_sort(all.begin(), all.end(), [](Entry* a, Entry* b) { return before(a->image, b->image); });
      previous.entries = current.entries = nullptr;
      if (previous.texture) previous.texture->releaseGL(false);
      previous.texture.reset();
      previous.width = previous.height = 0;
      // This ends the nodes of the previous atlas; the loop below clears each entry's pointer
      // before placing it again.
      previous.packer.reset(kAtlasSize, kAtlasSize);
      for (Entry* e : all) {
        e->atlas = nullptr;
        e->node = nullptr;
        e->next = nullptr;
        // One that no longer fits goes (unless a request still names it:
        // it is placed again when its request comes).
        if (!placeIn(previous, e) && e->requests == 0) dropEntry(e);
      }
      // The entries have moved out by now. Erasing ends the current atlas and the references taken
      // above, so the inner loop must be left.
      atlases_.erase(atlases_.begin() + ptrdiff_t(k));
      ++stats_.merges;
      merged = true;
      break;
    }
    if (!merged) return;
  }
}

void GlyphAtlasCache::purge() {
  // Requests point to entries without owning them, so they go before the entries do.
  pending_.clear();
  for (Entry*& head : buckets_) {
    while (head) {
      Entry* e = head;
      head = e->chain;
      e->image->release();
      delete e;
    }
  }
  for (auto& a : atlases_) {
    if (a->texture) a->texture->releaseGL(false);
  }
  atlases_.clear();
  for (auto& l : large_) {
    if (l->texture) l->texture->releaseGL(false);
    l->image->release();
  }
  large_.clear();
  pendingFlush_ = atlasReset_ = atlasesChanged_ = false;
}

// Gives up the textures but keeps entries, images and packing. Marked dirty, the glyphs are
// uploaded to their old places when the atlas is next drawn; purge is what forgets them.
void GlyphAtlasCache::releaseGL() {
  for (auto& a : atlases_) {
    if (a->texture) a->texture->releaseGL(false);
    a->texture.reset();
    a->width = a->height = 0;
    for (Entry* e = a->entries; e; e = e->next) e->dirty = true;
  }
  for (auto& l : large_) {
    if (l->texture) l->texture->releaseGL(false);
    l->texture.reset();
  }
}

}  // namespace tq::gles
