/*
 * Turns glyph outlines into grey images and prepares what that takes: settings read from bytes,
 * tables that yield the inside and outside cutoffs, and a cache of normalized outlines. Path steps
 * go into an OutlineRecorder, which lends its records out as a TextGlyphOutline; that is
 * normalized, placed and rendered with the cutoffs and a grid fit. A caller that already holds a
 * normalized outline can render from it directly. The shared cache is keyed by hashes of the shape
 * and read under a lock, but callers receive an outline of their own and can render it without the
 * lock.
 */
#include "text/antialias/advanced_glyphs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "gc/fixed/system_malloc.h"
#include "platform/sync/critical_section.h"
#include "text/antialias/placement.h"
#include "text/antialias/table_set.h"

namespace tq::text {

namespace {

// Pens past a billion pixels are not drawn (the image's corner is a 32-bit
// pixel position); NaN fails the same test.
constexpr double kFarthestPen = 1e9;

// Lets unique_ptr free an outline through its own release function on every return path.
struct OutlineDeleter {
  void operator()(NormalizedOutline* o) const { freeNormalizedOutline(o); }
};
struct BitmapDeleter {
  void operator()(TextGlyphBitmap* b) const { releaseGlyphBitmap(b); }
};

// Rows are compared in order, so the same rows in another order count as different.
bool sameRows(const std::vector<CsmSettings>& a, const std::vector<CsmSettings>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].fontSize != b[i].fontSize || a[i].colorType != b[i].colorType || a[i].insideCutoff != b[i].insideCutoff ||
        a[i].outsideCutoff != b[i].outsideCutoff)
      return false;
  return true;
}

}  // namespace

// The cheap fields and the table count are compared first; the equal counts are also what keeps
// the index into o.scriptTables in range.
bool AdvancedTextSettings::operator==(const AdvancedTextSettings& o) const {
  if (gridFit != o.gridFit || defaultSwitch != o.defaultSwitch || scriptTables.size() != o.scriptTables.size())
    return false;
  // Bitwise for the floats: NaN settings compare equal to themselves.
  if (std::memcmp(&thickness, &o.thickness, sizeof thickness) || std::memcmp(&sharpness, &o.sharpness, sizeof sharpness))
    return false;
  for (size_t i = 0; i < scriptTables.size(); ++i)
    if (scriptTables[i].name != o.scriptTables[i].name || scriptTables[i].style != o.scriptTables[i].style ||
        !sameRows(scriptTables[i].rows, o.scriptTables[i].rows))
      return false;
  return true;
}

// The key's two parts become the table's name and style, and the rows keep their order. Each row
// is filled by position, so a change to the order of CsmSettings' fields must be matched here.
CsmTableList scriptCsmTables(const LoadedMovie::TextRenderingTable& table) {
  CsmTableList out;
  for (const auto& [key, t] : table.modulation()) {
    CsmFontTable f;
    f.name = key.first;
    f.style = key.second;
    for (const LoadedMovie::TextRenderingTable::StrokeModulation& m : t.rows)
      f.rows.push_back({m.fontSize, m.colorType, m.insideCutoff, m.outsideCutoff});
    out.push_back(std::move(f));
  }
  return out;
}

TextSettingsRecord parseTextSettings(const uint8_t* data, size_t length, bool present) {
  TextSettingsRecord r;
  // An absent record keeps the defaults of TextSettingsRecord, while a present but empty one sets
  // the renderer and the grid fit to 0.
  if (!present) return r;
  if (!data || length < 1) {
    r.rendererType = r.gridFit = 0;
    return r;
  }
  // The top two bits are the renderer, the next three the grid fit, and the low three are not
  // read. 0x48 is 01 001 000 in bits, which gives renderer 1 and grid fit 1.
  r.rendererType = data[0] >> 6;
  r.gridFit = (data[0] >> 3) & 7;
  // Reads four bytes, lowest first, whatever the machine's byte order. A field cut short by the
  // end of the data reads as 0: with 7 bytes the thickness is read from bytes 1 to 4, and the
  // sharpness at 5 to 8 becomes 0.
  auto floatAt = [&](size_t at) {
    if (length < at + 4) return 0.0f;
    const uint32_t bits = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                          uint32_t(data[at + 3]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  r.thickness = floatAt(1);
  r.sharpness = length >= 5 ? floatAt(5) : 0.0f;
  return r;
}

// The tests run from strongest to weakest: the factor, then the movie's switch, then the text's
// own type, then the version. A switch other than 999 settles it, so switch 0 with text type 1
// gives false. Switch 999 with type 3 leaves it to the version: 7 gives false, 8 gives true.
bool usesAdvancedAntiAliasing(int32_t movieSwitch, int32_t textType, int movieVersion, int factor) {
  if (factor >= 5) return false;
  if (movieSwitch != 999) return movieSwitch == 1;
  if (textType != 3) return textType == 1;
  return movieVersion >= 8;
}

// The result is one of three values, none, pixel or subpixel, so later code need not handle
// others.
int32_t advancedGridFit(int32_t textGridFit) {
  if (textGridFit == 7) return kGridFitPixel;
  // Values a damaged settings tag may hold fit nothing.
  return textGridFit == kGridFitPixel || textGridFit == kGridFitSubpixel ? textGridFit : kGridFitNone;
}

const CsmTableList& builtInCsmTables() {
  // Built on the first call and kept for the life of the process, so callers may hold the
  // reference. The language makes this first construction safe between threads.
  static const CsmTableList tables = makeBuiltInCsmTables();
  return tables;
}

CsmCutoffs advancedCutoffs(const AdvancedTextSettings& s, const std::string& fontName, bool bold, bool italic,
                           uint32_t rgb, float sizePixels) {
  const CsmTableList& builtIn = builtInCsmTables();
  // Embedded shape fonts carry no table hint here: they take the middle
  // weight's ("Arial") when no table has their name.
  const CsmFontTable* table = chooseCsmFontTable(s.scriptTables, builtIn, fontName, bold, italic, false, 1);
  // Looked up among the built-in tables alone, while the choice above also sees the script's
  // tables. The style is a bit sum: bold 1, italic 2, both 3.
  const CsmFontTable* same = findCsmTable(builtIn, fontName, (bold ? 1 : 0) | (italic ? 2 : 0));
  return selectCsmCutoffs(table, same, s.defaultSwitch, csmColorType(rgb), sizePixels, s.thickness, s.sharpness,
                          false);
}

// Has to run before the record is added: an empty list is the sign that this point starts the box.
void OutlineRecorder::grow(float x, float y) {
  if (records_.empty()) {
    xMin_ = xMax_ = x, yMin_ = yMax_ = y;
    return;
  }
  xMin_ = std::min(xMin_, x), xMax_ = std::max(xMax_, x);
  yMin_ = std::min(yMin_, y), yMax_ = std::max(yMax_, y);
}

void OutlineRecorder::moveTo(float x, float y) {
  grow(x, y);
  records_.push_back({kPathMoveTo, x, y, 0, 0});
  ++contours_;
}

void OutlineRecorder::lineTo(float x, float y) {
  grow(x, y);
  records_.push_back({kPathLineTo, x, y, 0, 0});
}

// Needs a moveTo before it: while the list is empty, the second grow would restart the box and
// lose the end point. The control point is counted as well, so the box encloses the curve, though
// it may be larger than it.
void OutlineRecorder::curveTo(float cx, float cy, float x, float y) {
  grow(x, y);
  grow(cx, cy);
  records_.push_back({kPathCurveTo, x, y, cx, cy});
}

// The result borrows the records, so it is valid only until the recorder changes or goes away. A
// curve counts as one point here, as it is one record.
TextGlyphOutline OutlineRecorder::outline(float emSize, uint32_t code) const {
  TextGlyphOutline o;
  o.xMin = xMin_, o.yMin = yMin_, o.xMax = xMax_, o.yMax = yMax_;
  o.emSize = emSize;
  o.code = code;
  o.contourCount = contours_;
  o.pointCount = uint32_t(records_.size());
  o.points = records_.data();
  return o;
}

bool renderAdvancedGlyph(const TextGlyphOutline& outline, float sizePixels, double penX, double penY, int32_t gridFit,
                         CsmCutoffs cutoffs, bool centreShift, AdvancedGlyphImage* out) {
  *out = AdvancedGlyphImage{};
  // The image was already reset above, so a failure leaves the caller an empty one, not an old
  // one.
  if (outline.pointCount < 2 || !outline.points) return false;
  std::unique_ptr<NormalizedOutline, OutlineDeleter> norm(normalizeOutline(&outline));
  return renderAdvancedGlyph(norm.get(), sizePixels, penX, penY, gridFit, cutoffs, centreShift, out);
}

bool renderAdvancedGlyph(const NormalizedOutline* norm, float sizePixels, double penX, double penY,
                         int32_t gridFit, CsmCutoffs cutoffs, bool centreShift, AdvancedGlyphImage* out) {
  *out = AdvancedGlyphImage{};
  if (!norm || norm->pointCount < 2 || !std::isfinite(sizePixels) || sizePixels <= 0 ||
      !(std::fabs(penX) < kFarthestPen) || !(std::fabs(penY) < kFarthestPen))
    return false;
  // Only the pen's fractions shape the image: it is placed from the pen's
  // whole pixel, which the caller adds back.
  const double wholeX = std::floor(penX), wholeY = std::floor(penY);
  GlyphPlacementRequest r;
  r.penX = float(penX - wholeX), r.penY = float(penY - wholeY);
  r.pivotX = r.penX, r.pivotY = r.penY;
  r.pointSize = sizePixels;
  r.colorMode = kGlyphGrey;
  r.gridFit = gridFit;
  r.insideCutoff = cutoffs.inside;
  r.outsideCutoff = cutoffs.outside;
  GlyphRenderParams params;
  GlyphBox box;
  GlyphScaleInfo scales;
  placeGlyph(norm, r, centreShift, &params, &box, &scales, nullptr);
  // An outline with nothing to show gives an empty box and fails here, as does an image with a
  // side over the limit, before memory is asked for.
  if (box.width == 0 || box.height == 0 || box.width > kMaxGlyphImageSide || box.height > kMaxGlyphImageSide)
    return false;
  std::unique_ptr<TextGlyphBitmap, BitmapDeleter> bitmap(createGlyphBitmap(false, box.width, box.height, 0));
  if (!bitmap) return false;
  std::memset(bitmap->pixels, 0, size_t(box.width) * box.height);
  renderGlyph(norm, params, bitmap.get());
  out->width = box.width, out->height = box.height;
  // The whole pixels taken off the pen go back on: for a pen at 12.25 the box is placed for 0.25
  // and then moved by 12. The limit on the pen keeps wholeX and wholeY within 32 bits.
  out->left = box.originX + int32_t(wholeX), out->top = box.originY + int32_t(wholeY);
  // Copied out, one byte a pixel with no gap between rows, because the bitmap is released on
  // return.
  out->bits.assign(bitmap->pixels, bitmap->pixels + size_t(box.width) * box.height);
  return true;
}

}  // namespace tq::text

namespace tq::text {

// The length is the seed, so runs of zero bytes of different lengths hash differently from the
// start. Null or empty input gives 0.
uint32_t superFastHash(const uint8_t* data, size_t length) {
  uint32_t h = uint32_t(length);
  if (!data || length == 0) return 0;
  // Builds the 16-bit value from single bytes, so neither the alignment of the data nor the
  // machine's byte order matters.
  auto half = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; };
  size_t blocks = length >> 2;
  const size_t rest = length & 3;
  for (; blocks > 0; --blocks, data += 4) {
    h += half(data);
    const uint32_t t = (half(data + 2) << 11) ^ h;
    h = (h << 16) ^ t;
    h += h >> 11;
  }
  // The loop left data at the one to three bytes after the last whole block: 7 bytes are one block
  // and a rest of 3. A single zero byte takes h from 1 to 1025 and then 1537 before the final
  // mixing.
  switch (rest) {
    case 3:
      h += half(data);
      h ^= h << 16;
      h ^= uint32_t(data[2]) << 18;
      h += h >> 11;
      break;
    case 2:
      h += half(data);
      h ^= h << 11;
      h += h >> 17;
      break;
    case 1:
      h += data[0];
      h ^= h << 10;
      h += h >> 1;
      break;
    default:
      break;
  }
  // Spreads the last bytes read over the whole word, as they have been through fewer rounds than
  // the earlier ones.
  h ^= h << 3;
  h += h >> 5;
  h ^= h << 2;
  h += h >> 15;
  h ^= h << 10;
  return h;
}

namespace {

// A flat copy of totalSize bytes, which relies on the outline keeping its data in that one block.
NormalizedOutline* copyOutline(const NormalizedOutline* o) {
  auto* copy = static_cast<NormalizedOutline*>(systemMallocRetry(o->totalSize, 0));
  std::memcpy(static_cast<void*>(copy), o, o->totalSize);
  return copy;
}

// Key words: the shape's hash, a second hash of it with another seed (two
// different shapes sharing both is not a worry), and its length with the
// em square's kind.
void outlineKey(const uint8_t* shape, size_t length, int32_t emSquare, uint32_t key[kOutlineKeyWords]) {
  key[0] = superFastHash(shape, length);
  uint32_t fnv = 2166136261u;
  for (size_t i = 0; i < length; ++i) fnv = (fnv ^ shape[i]) * 16777619u;
  key[1] = fnv;
  // Length 100 gives 200 for an em square of 1024 and 201 for any other, so two other sizes are
  // not told apart. The cap on the length keeps the shift within 32 bits.
  key[2] = uint32_t(std::min<size_t>(length, 0x7FFFFFFF)) << 1 | (emSquare == 1024 ? 0u : 1u);
}

}  // namespace

// The caller owns the outline it gets, whether copied from the cache or made here. Without a set,
// a lock or shape bytes there is nothing to share and make is called directly.
NormalizedOutline* sharedNormalizedOutline(const SharedOutlines& shared, const uint8_t* shape, size_t length,
                                           int32_t emSquare, NormalizedOutline* (*make)(void* context),
                                           void* context) {
  if (!shared.set || !shared.lock || !shape || length == 0) return make(context);
  uint32_t key[kOutlineKeyWords];
  outlineKey(shape, length, emSquare, key);
  {
    MutexLocker hold(shared.lock);
    GlyphCache* cache = shared.set->outlineCache();
    bool found = false;
    GlyphCachePoint point;
    auto* cached =
        static_cast<NormalizedOutline*>(cache ? findGlyph(cache, key, true, shared.set->now(), &found, &point) : nullptr);
    // Copied while the lock is held, since the cached outline belongs to the cache and may go once
    // another thread can change it.
    if (found && cached) return copyOutline(cached);
  }
  // Made outside the lock; another thread may have put the same one in
  // meanwhile (then it stays and this one is only the caller's).
  NormalizedOutline* made = make(context);
  if (!made) return nullptr;
  MutexLocker hold(shared.lock);
  GlyphCache* cache = shared.set->outlineCache();
  bool found = false;
  GlyphCachePoint point;
  // Searched again because the lock was let go: the earlier point may no longer fit the cache, and
  // insertGlyph needs one found under this same hold.
  if (cache) findGlyph(cache, key, false, shared.set->now(), &found, &point);
  if (cache && !found) {
    NormalizedOutline* kept = copyOutline(made);
    // The cache gets a copy and keeps it when the answer is 0; otherwise the copy is still ours
    // and is freed. Either way made goes to the caller.
    if (insertGlyph(cache, point, key, kept, shared.set->now()) != 0) freeNormalizedOutline(kept);
  }
  return made;
}

}  // namespace tq::text
