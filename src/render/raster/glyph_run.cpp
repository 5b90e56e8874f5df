#include "render/raster/glyph_run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/raster/fill_source.h"
#include "render/raster/raster_pools.h"
#include "render/raster/rasterizer.h"

namespace tq {

namespace {

struct GlyphTables {
  uint8_t decode[256];
  uint8_t encode[256];
  uint8_t coverage[8][256];  // [1..7]
  GlyphTables() {
    auto round = [](double v) { return uint8_t(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); };
    for (int i = 0; i < 256; ++i) {
      const double x = i / 255.0;
      decode[i] = round(255.0 * std::pow(x, 1.8));
      encode[i] = round(255.0 * std::pow(x, 1.0 / 1.8));
      // Classes 1-3 (dark colours) lower the coverages, 4-7 raise them.
      const double lower[4] = {0, 1.8, 1.6, 1.1};
      const double raise[4] = {1.1, 1.22, 1.36, 1.525};
      for (int c = 1; c <= 3; ++c) coverage[c][i] = round(255.0 * (1.0 - std::pow(1.0 - x, 1.0 / lower[c])));
      for (int c = 4; c <= 7; ++c) coverage[c][i] = round(255.0 * std::pow(x, 1.0 / raise[c - 4]));
      coverage[0][i] = uint8_t(i);
    }
  }
};

const GlyphTables& tables() {
  static const GlyphTables t;
  return t;
}

// The glyph colour as lanes, premultiplied: the blend below is source-over
// of the colour times the coverage, which a straight translucent colour
// would overflow.
ExpandedPixel glyphLanes(uint32_t argb) {
  ExpandedPixel c = ExpandedPixel::fromArgb(argb);
  if (c.alpha < 255) {
    const uint32_t a = c.alpha + 1u;
    c.red = uint16_t((a * c.red) >> 8);
    c.green = uint16_t((a * c.green) >> 8);
    c.blue = uint16_t((a * c.blue) >> 8);
  }
  return c;
}

inline uint16_t lane8(int32_t v) { return uint16_t(v & 255); }

// D + ((C - (D x Ca >> 8)) x k >> 8): source-over of C times k / 256.
inline int32_t coverLane(int32_t d, int32_t c, int32_t ca, int32_t k) { return d + (((c - ((d * ca) >> 8)) * k) >> 8); }

// A colour lane blended in 1.8 gamma space: the glyph colour (over the
// destination when translucent) decoded, mixed by k, encoded again.
inline int32_t gammaLane(const GlyphTables& t, int32_t d, int32_t c, int32_t ca, int32_t k) {
  const int32_t s = ca < 255 ? c + (((256 - ca) * d) >> 8) : c;
  const int32_t td = t.decode[d & 255], tc = t.decode[s & 255];
  return t.encode[std::clamp(((k * (tc - td)) >> 8) + td, 0, 255)];
}

#if defined(__SSE2__)
// The plain coverage blend of two pixels at once, exactly as coverLane
// (lanes of at most 255; the caller checks): D x Ca fits 16 bits, and the
// signed 32-bit (C - (D x Ca >> 8)) x k is taken as its low and high halves
// and shifted right by 8 across them.
inline __m128i coverTwo(__m128i d, __m128i c, __m128i ca, __m128i k) {
  const __m128i u = _mm_sub_epi16(c, _mm_srli_epi16(_mm_mullo_epi16(d, ca), 8));
  const __m128i lo = _mm_mullo_epi16(u, k), hi = _mm_mulhi_epi16(u, k);
  const __m128i q = _mm_or_si128(_mm_srli_epi16(lo, 8), _mm_slli_epi16(hi, 8));
  return _mm_and_si128(_mm_add_epi16(d, q), _mm_set1_epi16(0xFF));
}
#endif

void coverageRow(const GlyphEntry& g, const uint8_t* row, int32_t count, ExpandedPixel* out) {
  const GlyphTables& t = tables();
  const ExpandedPixel c = glyphLanes(g.color);
  const int32_t ca = c.alpha;
  int32_t i = 0;
#if defined(__SSE2__)
  static_assert(sizeof(ExpandedPixel) == 8);
  if (!g.gamma) {
    // Two pixels a step; a pixel pair with a lane past 255 takes the
    // scalar blend below (the halves above would not hold its products).
    const __m128i cv = _mm_set_epi16(int16_t(ca), int16_t(c.red), int16_t(c.green), int16_t(c.blue), int16_t(ca),
                                     int16_t(c.red), int16_t(c.green), int16_t(c.blue));
    const __m128i cav = _mm_set1_epi16(int16_t(ca)), high = _mm_set1_epi16(int16_t(0xFF00));
    for (; i + 2 <= count; i += 2) {
      const int32_t k0 = row[i], k1 = row[i + 1];
      if (!(k0 | k1)) continue;
      __m128i* at = reinterpret_cast<__m128i*>(out + i);
      const __m128i d = _mm_loadu_si128(at);
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(d, high), _mm_setzero_si128())) != 0xFFFF) break;
      const __m128i k = _mm_set_epi16(int16_t(k1), int16_t(k1), int16_t(k1), int16_t(k1), int16_t(k0), int16_t(k0),
                                      int16_t(k0), int16_t(k0));
      _mm_storeu_si128(at, coverTwo(d, cv, cav, k));
    }
  }
#endif
  for (; i < count; ++i) {
    const int32_t k = row[i];
    if (!k) continue;
    ExpandedPixel& d = out[i];
    if (!g.gamma) {
      d.blue = lane8(coverLane(d.blue, c.blue, ca, k));
      d.green = lane8(coverLane(d.green, c.green, ca, k));
      d.red = lane8(coverLane(d.red, c.red, ca, k));
      d.alpha = lane8(coverLane(d.alpha, ca, ca, k));
    } else if (d.alpha == 255) {
      d.blue = lane8(gammaLane(t, d.blue, c.blue, ca, k));
      d.green = lane8(gammaLane(t, d.green, c.green, ca, k));
      d.red = lane8(gammaLane(t, d.red, c.red, ca, k));
    } else {
      const int32_t kk = t.coverage[std::clamp<int>(g.luminanceClass, 1, 7)][k];
      d.alpha = lane8(d.alpha + (((ca - ((ca * d.alpha) >> 8)) * kk) >> 8));
      d.blue = lane8(d.blue + ((kk * (c.blue - ((ca * d.blue) >> 8))) >> 8));
      d.green = lane8(d.green + ((kk * (c.green - ((ca * d.green) >> 8))) >> 8));
      d.red = lane8(d.red + ((kk * (c.red - ((ca * d.red) >> 8))) >> 8));
    }
  }
}

void colourImageRow(const uint32_t* row, int32_t count, ExpandedPixel* out) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t p = row[i];
    const int32_t pa = int32_t(p >> 24);
    if (!pa) continue;
    ExpandedPixel& d = out[i];
    auto blend = [pa](uint16_t dc, uint32_t pc) {
      return lane8(int32_t(dc) + int32_t((pc & 255) * uint32_t(pa)) / 256 - ((pa * int32_t(dc)) >> 8));
    };
    d.blue = blend(d.blue, p);
    d.green = blend(d.green, p >> 8);
    d.red = blend(d.red, p >> 16);
  }
}

// A per-channel row: the words of columns [from, from + count] decoded
// (runs of uncovered pixels expanded), cov[0] the column before `from`
// (0 at the image's left edge).
void decodePerChannel(const uint32_t* row, int32_t width, int32_t from, int32_t count, uint32_t* cov) {
  const int32_t first = from - 1, last = std::min(from + count, width - 1);
  std::fill(cov, cov + count + 2, 0u);
  for (int32_t col = 0; col <= last;) {
    const uint32_t w = row[col];
    if (w >> 24) {
      col += int32_t(w >> 24) + 1;  // uncovered: already 0
      continue;
    }
    if (col >= first) cov[col - first] = w;
    ++col;
  }
}

void perChannelRow(const GlyphEntry& g, const uint32_t* row, int32_t width, int32_t from, int32_t count,
                   int32_t room, ExpandedPixel* out) {
  const GlyphTables& t = tables();
  const ExpandedPixel c = glyphLanes(g.color);
  const int32_t ca = c.alpha;
  // cov[i + 1] is column from + i; one column more for the shifted carry.
  std::array<uint32_t, 259> cov;
  decodePerChannel(row, width, from, count, cov.data());
  const int shift = g.gamma ? g.subpixelMode : 0;
  // The pixel just right of the image's last column takes the carried
  // coverage when the span goes on there.
  const int32_t n = shift && from + count == width && count < room ? count + 1 : count;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t own = i < count ? cov[size_t(i) + 1] : 0u, prev = cov[size_t(i)];
    int32_t kr = int32_t(own >> 16 & 255), kg = int32_t(own >> 8 & 255), kb = int32_t(own & 255);
    if (shift == 1) {
      kb = kg;
      kg = kr;
      kr = int32_t(prev & 255);
    } else if (shift == 2) {
      kb = kr;
      kg = int32_t(prev & 255);
      kr = int32_t(prev >> 8 & 255);
    }
    if (!(kr | kg | kb)) continue;
    ExpandedPixel& d = out[i];
    if (!g.gamma) {
      d.red = lane8(coverLane(d.red, c.red, ca, kr));
      d.green = lane8(coverLane(d.green, c.green, ca, kg));
      d.blue = lane8(coverLane(d.blue, c.blue, ca, kb));
    } else {
      d.red = lane8(gammaLane(t, d.red, c.red, ca, kr));
      d.green = lane8(gammaLane(t, d.green, c.green, ca, kg));
      d.blue = lane8(gammaLane(t, d.blue, c.blue, ca, kb));
    }
  }
}

GlyphLinePaint* paintOf(FillSource* fill) { return static_cast<GlyphLinePaint*>(fill->kindData); }

}  // namespace

const uint8_t* glyphGammaDecode() { return tables().decode; }
const uint8_t* glyphGammaEncode() { return tables().encode; }
const uint8_t* glyphCoverageTable(int luminanceClass) { return tables().coverage[std::clamp(luminanceClass, 0, 7)]; }

int luminanceClass(uint32_t argb) {
  const int l = 3 * int(argb >> 16 & 255) + 6 * int(argb >> 8 & 255) + int(argb & 255);
  static constexpr int kBounds[6] = {255, 765, 1275, 1530, 1785, 2040};
  for (int i = 0; i < 6; ++i)
    if (l < kBounds[i]) return i + 1;
  return 7;
}

// ---- the record ----

GlyphRunRecord::GlyphRunRecord() {
  record = this;
  entries_.reserve(32);
  sorted_.reserve(32);
  settings_.resize(2);
  lineCapacity = 8;
  line = new Pair[lineCapacity];
}

GlyphRunRecord::~GlyphRunRecord() {
  handBackImages();
  delete[] line;
}

void GlyphRunRecord::addGlyph(const GlyphEntry& entry, const GlyphSettings& settings) {
  if (reset_) {
    releaseImages();
    reset_ = false;
  }
  uint32_t index = 0;
  const uint32_t n = uint32_t(settings_.size());
  while (index < n && std::memcmp(&settings_[index], &settings, sizeof settings) != 0) ++index;
  if (index == n) settings_.push_back(settings);
  GlyphEntry e = entry;
  e.settingsIndex = uint16_t(std::min<uint32_t>(index, 0xffff));
  entries_.push_back(e);
  sorted_.push_back({e.top, uint32_t(entries_.size() - 1)});
  sortedValid_ = false;
  // The line list is rebuilt at the next row.
  currentLine = 0x7fff;
  lowerLimit = nextChange = -32767;
  lineCount = 0;
}

void GlyphRunRecord::sortGlyphs() {
  if (sortedValid_) return;
  std::sort(sorted_.begin(), sorted_.end(), [](const Keyed& a, const Keyed& b) { return a.top < b.top; });
  sortedValid_ = true;
}

void GlyphRunRecord::handBackImages() {
  // The companion's copies name these images: they go first.
  companion_.reset();
  SpinLockGuard guard(lock_ ? *lock_ : ownLock_);
  for (GlyphEntry& e : entries_) {
    if (e.image) {
      if (cache_) cache_->release(e.image);
      e.image = nullptr;
    }
    if (e.source) {
      if (cache_) cache_->dropSource(e.source);
      e.source = nullptr;
    }
  }
}

void GlyphRunRecord::releaseImages() {
  handBackImages();
  entries_.clear();
  sorted_.clear();
  lineCount = 0;
  currentLine = 0x7fff;
  lowerLimit = nextChange = -32767;
  startIndex = cachedIndex = 0;
  sortedValid_ = true;
}

void GlyphRunRecord::freeContents() {
  releaseImages();
  std::vector<GlyphEntry>().swap(entries_);
  std::vector<Keyed>().swap(sorted_);
  std::vector<GlyphSettings>().swap(settings_);
}

const GlyphImage* GlyphRunRecord::ensureImage(GlyphEntry& e) {
  // Band workers share the entries: the image and its state are looked at
  // and set under the lock, and a made image stays until the fill is
  // released. A glyph that gave no image is not asked for again.
  SpinLockGuard guard(lock_ ? *lock_ : ownLock_);
  if (e.image || e.imageState == 1 || !cache_) return e.image;
  e.image = cache_->produce(*this, e);
  if (!e.image) e.imageState = 1;
  return e.image;
}

GlyphLinePaint* GlyphRunRecord::copyForThread(RasterArena& arena) {
  void* mem = arena.allocate(sizeof(GlyphLinePaint), false);
  void* list = arena.allocate(sizeof(Pair) * 8, false);
  if (!mem || !list) return nullptr;
  auto* p = new (mem) GlyphLinePaint();
  p->record = this;
  p->arena = &arena;
  p->line = static_cast<Pair*>(list);
  p->lineCapacity = 8;
  return p;
}

// ---- the line list ----

bool GlyphLinePaint::append(const Pair& p) {
  if (lineCount == lineCapacity) {
    const uint32_t cap = lineCapacity * 2;
    Pair* grown;
    if (arena) {
      grown = static_cast<Pair*>(arena->allocate(sizeof(Pair) * cap, false));
      if (!grown) return false;
    } else {
      grown = new Pair[cap];
    }
    std::copy(line, line + lineCount, grown);
    if (!arena) delete[] line;
    line = grown;
    lineCapacity = cap;
  }
  line[lineCount++] = p;
  return true;
}

void GlyphLinePaint::selectLine(int32_t row) {
  if (row == currentLine) return;
  if (row < currentLine) {
    lowerLimit = nextChange = -32767;
    startIndex = 0;
  }
  currentLine = row;
  if (lowerLimit <= row && row < nextChange) return;
  GlyphRunRecord& r = *record;
  const uint32_t n = uint32_t(r.sorted_.size());
  uint32_t i = startIndex;
  while (i < n && r.entries_[r.sorted_[i].entry].bottom <= row) ++i;
  startIndex = i;
  lineCount = 0;
  lowerLimit = i < n ? std::min(r.sorted_[i].top, row) : row;
  nextChange = 0x7fff;
  for (; i < n; ++i) {
    GlyphEntry& e = r.entries_[r.sorted_[i].entry];
    if (e.top > row) {
      nextChange = e.top;
      break;
    }
    const GlyphImage* image = r.ensureImage(e);
    if (image && !append({e.left, e.right, &e})) break;
  }
  std::sort(line, line + lineCount,
            [](const Pair& a, const Pair& b) { return a.left != b.left ? a.left < b.left : a.right < b.right; });
  cachedIndex = 0;
  cachedX = INT32_MIN;
}

void GlyphLinePaint::composite(bool perChannel, int32_t y, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  if (x0 > 32766 || x1 <= x0) return;
  selectLine(y);
  uint32_t k = x0 >= cachedX ? cachedIndex : 0;
  while (k < lineCount && line[k].right <= x0) ++k;
  cachedIndex = k;
  cachedX = x0;
  const int32_t span = x1 - x0;
  for (; k < lineCount && line[k].left < x1; ++k) {
    const GlyphEntry& g = *line[k].entry;
    const GlyphImage* img = g.image;
    if (!img || !img->bits || y < g.top || y >= g.top + int32_t(img->height)) continue;
    const int32_t t = g.left - x0;
    const int32_t from = std::max(-t, 0), at = std::max(t, 0);
    const int32_t count = std::min(int32_t(img->width) - from, span - at);
    if (count <= 0) continue;
    const size_t imageRow = size_t(g.top + int32_t(img->height) - y - 1);
    if (perChannel) {
      const auto* row = static_cast<const uint32_t*>(img->bits) + imageRow * img->width;
      // In pieces the decoding buffer holds; each piece reads the column
      // before it itself.
      for (int32_t done = 0; done < count; done += 256) {
        const int32_t piece = std::min<int32_t>(256, count - done);
        perChannelRow(g, row, img->width, from + done, piece, span - at - done, lanes + at + done);
      }
    } else if (img->format == GlyphImage::kColorImage) {
      colourImageRow(static_cast<const uint32_t*>(img->bits) + imageRow * img->width + from, count, lanes + at);
    } else {
      coverageRow(g, static_cast<const uint8_t*>(img->bits) + imageRow * img->width + from, count, lanes + at);
    }
  }
}

// ---- the span routines ----

void glyphRunPerChannel(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  if (GlyphLinePaint* p = paintOf(fill)) p->composite(true, fill->rasterizer->currentRow(), x0, x1, lanes);
}

void glyphComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  // Glyphs blend straight into the lanes below; inside a blend group the
  // group routine runs this over transparent lanes first.
  if (GlyphLinePaint* p = paintOf(fill)) p->composite(false, fill->rasterizer->currentRow(), x0, x1, lanes);
}

void glyphSamplePixel(FillSource* fill, int32_t x) {
  ExpandedPixel c{};
  if (GlyphLinePaint* p = paintOf(fill))
    p->composite(fill->kind == FillKind::GlyphRunPerChannel, fill->rasterizer->currentRow(), x, x + 1, &c);
  fill->color = c;
}

}  // namespace tq
