/*
 * Blends runs and single pixels of premultiplied lanes by layer mode, and composites nested groups
 * of fills through their layer stacks. blendOne sets the per-pixel result of the built-in modes;
 * the register loops do the bulk of a run, leave the last pixels to it and must round as it does.
 * The group walks take fills from the end of the list, lowest first, and recurse where several
 * share a group. groupComposite blends a lone fill with the mode, shader and level stored in it
 * just before. Compositing only reads colour tables, so buildTables has to run first.
 */
#include "render/raster/blend.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "render/raster/fill_source.h"
#include "render/raster/lane_ops.h"
#include "render/raster/rasterizer.h"
#include "render/raster/span_routines.h"

namespace tq {

// Goes through all kMaxDepth levels and not just depth, because copyFrom can lower depth while the
// levels above it keep their transforms.
LayerStack::~LayerStack() {
  if (!ownsTransforms_) return;
  for (int i = 0; i < kMaxDepth; ++i) freeLevelTransform(i);
}

// A stack that does not own its transforms only forgets the pointer; the record belongs to someone
// else.
void LayerStack::freeLevelTransform(int level) {
  if (level < 0 || level >= kMaxDepth) return;
  if (ownsTransforms_) delete transforms[level];
  transforms[level] = nullptr;
}

void LayerStack::setLevelTransform(int level, const ColorTransformRecord* record, Rasterizer*) {
  if (level < 0 || level >= kMaxDepth) return;
  if (!record) {
    freeLevelTransform(level);
    return;
  }
  if (!transforms[level] || !ownsTransforms_) {
    transforms[level] = new LayerLevelTransform();
  } else if (std::memcmp(&transforms[level]->record, record, sizeof *record) == 0) {
    return;  // the same transform keeps its table (shapes are added every frame)
  }
  transforms[level]->record = *record;
  // The old table came from the old record. buildTables fills only empty slots, so without this
  // reset the level would keep its former colours.
  transforms[level]->table.reset();
}

void LayerStack::copyFrom(const LayerStack& source, Rasterizer* r) {
  const int used = std::min<int>(source.depth, kMaxDepth);
  // Levels coming into use may still hold a transform or shader from a time when this stack was
  // deeper; they are emptied before the copy.
  for (int i = depth; i < used; ++i) {
    freeLevelTransform(i);
    shaders[i] = nullptr;
  }
  depth = uint8_t(used);
  // With an empty source only depth changes; currentLevel and the level arrays keep their old
  // contents.
  if (used == 0) return;
  currentLevel = source.currentLevel;
  for (int i = 0; i < used; ++i) {
    groupNumbers[i] = source.groupNumbers[i];
    blendModes[i] = source.blendModes[i];
    setLevelTransform(i, source.transforms[i] ? &source.transforms[i]->record : nullptr, r);
    // A null in the source is copied over a shader held here, so a level that lost its shader
    // loses it in the copy too.
    if (source.shaders[i] || shaders[i]) shaders[i] = source.shaders[i];
  }
}

// Levels that already have a table are passed over, so repeated calls cost little while the
// transforms stay the same.
void LayerStack::buildTables(int movieVersion) {
  for (int i = 0; i < depth; ++i)
    if (LayerLevelTransform* t = transforms[i]; t && !t->table)
      t->table = ColorLookupTable::build(movieVersion, t->record, true);
}

// Runs from the innermost level outwards, as the layers nest: with depth 3 and from = 1, level 2
// is applied before level 1. A negative from means all levels.
void LayerStack::applyTables(int from, ExpandedPixel* pixels, int32_t count) const {
  for (int i = depth - 1; i >= std::max(from, 0); --i)
    if (const ColorLookupTable* t = table(i)) ColorLookupTable::apply(*t, pixels, size_t(count));
}

// ---- blend operations ----

namespace {

// Divides by 255 without a division, rounding down for products of two 8-bit values: 254 gives 0,
// 255 gives 1 and 65025 gives 255. The register versions repeat the same steps, so a change here
// has to be made there as well.
inline int div255(int x) { return (x + (x >> 8) + 1) >> 8; }
// Overlay and hard light round their second branch their own way.
inline int div255Overlay(int x) { return (x + ((x + 255) >> 8) + 256) >> 8; }
inline uint16_t lane(int v) { return uint16_t(std::clamp(v, 0, 255)); }

// The shortcut agrees with the formula, as div255(255 * n) is exactly n. With sa = da = 128 the
// result is 128 + 63 = 191.
inline int generalAlpha(int sa, int da) { return da == 255 ? 255 : sa + div255(da * (255 - sa)); }

// The caller picks the branch, which is all that separates overlay from hard light. For opaque
// pixels with sc = 100, dc = 100 takes the first branch under overlay and gives 78, while dc = 200
// takes the second and gives 300 - 112 = 188.
inline int overlayLane(int sc, int sa, int dc, int da, bool firstBranch) {
  if (firstBranch) return div255((255 - sa) * dc + (2 * dc - da + 255) * sc);
  return dc + sc - div255Overlay((sa - sc) * da + dc * (2 * sc - sa));
}

// One separable mode: f(Sc, Sa, Dc, Da) per colour lane, the general alpha.
template <typename F>
inline ExpandedPixel separable(ExpandedPixel s, ExpandedPixel d, F f) {
  const int sa = s.alpha, da = d.alpha;
  ExpandedPixel out;
  out.blue = lane(f(int(s.blue), sa, int(d.blue), da));
  out.green = lane(f(int(s.green), sa, int(d.green), da));
  out.red = lane(f(int(s.red), sa, int(d.red), da));
  // f shapes the colours only. The alpha formula is shared by the modes that come through here,
  // which is why the register versions can compute it apart from the colours.
  out.alpha = lane(generalAlpha(sa, da));
  return out;
}

// Alpha shrinks by the same factor as the colours, so the pixel stays premultiplied.
inline ExpandedPixel scaled(ExpandedPixel d, int k) {
  return {uint16_t(div255(d.blue * k)), uint16_t(div255(d.green * k)), uint16_t(div255(d.red * k)),
          uint16_t(div255(d.alpha * k))};
}

// The run loops finish their last pixels here, so a formula changed in one place only would show
// as a seam near the end of a run.
inline ExpandedPixel blendOne(ExpandedPixel s, ExpandedPixel d, uint8_t mode) {
  switch (mode) {
    // A clear source (sc = sa = 0) leaves dc * 255 over 255, which is dc unchanged; two opaque
    // pixels leave sc * dc over 255.
    case LayerBlend::kMultiply:
      return separable(s, d, [](int sc, int sa, int dc, int da) {
        return div255(dc * (255 - sa) + sc * (255 - da + dc));
      });
    // Equals 255 * (sc + dc) - sc * dc before the division: 128 on 128 gives 48896, then 191.
    // Neither alpha is needed for the colours.
    case LayerBlend::kScreen:
      return separable(s, d, [](int sc, int, int dc, int) { return div255(sc * 255 - dc * (sc - 255)); });
    // The two candidates are source over destination and destination over source; lighten keeps
    // the larger per lane, darken the smaller.
    case LayerBlend::kLighten:
      return separable(s, d, [](int sc, int sa, int dc, int da) {
        return std::max(sc + div255(dc * (255 - sa)), dc + div255(sc * (255 - da)));
      });
    case LayerBlend::kDarken:
      return separable(s, d, [](int sc, int sa, int dc, int da) {
        return std::min(sc + div255(dc * (255 - sa)), dc + div255(sc * (255 - da)));
      });
    // For opaque pixels this is the distance between the colours: 200 and 50 give (250 - 100) *
    // 255 over 255 = 150.
    case LayerBlend::kDifference:
      return separable(s, d, [](int sc, int sa, int dc, int da) {
        return div255((sc + dc) * 255 - 2 * std::min(sc * da, dc * sa));
      });
    case LayerBlend::kAdd:
      return {uint16_t(std::min(s.blue + d.blue, 255)), uint16_t(std::min(s.green + d.green, 255)),
              uint16_t(std::min(s.red + d.red, 255)), uint16_t(std::min(s.alpha + d.alpha, 255))};
    // Only the colours are subtracted, stopping at 0; alpha still adds up, so subtracting an
    // opaque source does not make the result clear.
    case LayerBlend::kSubtract:
      return {uint16_t(std::max(int(d.blue) - int(s.blue), 0)), uint16_t(std::max(int(d.green) - int(s.green), 0)),
              uint16_t(std::max(int(d.red) - int(s.red), 0)), uint16_t(std::min(s.alpha + d.alpha, 255))};
    // The source's colour is ignored and its alpha sets the strength: sa = 255 gives 255 - dc, sa
    // = 0 gives dc back.
    case LayerBlend::kInvert:
      return separable(s, d, [](int, int sa, int dc, int) { return div255((dc + sa) * 255 - 2 * sa * dc); });
    // Alpha and erase use only the source's alpha, as a factor on all four destination lanes, so
    // they can lower the destination's alpha.
    case LayerBlend::kAlpha: return scaled(d, s.alpha);
    case LayerBlend::kErase: return scaled(d, 255 - s.alpha);
    case LayerBlend::kOverlay:
      return separable(s, d, [](int sc, int sa, int dc, int da) {
        return overlayLane(sc, sa, dc, da, 2 * dc <= da);
      });
    case LayerBlend::kHardlight:
      return separable(s, d, [](int sc, int sa, int dc, int da) {
        return overlayLane(sc, sa, dc, da, 2 * sc <= sa);
      });
    default: return overPixel(s, d);
  }
}

// The per-pixel loop of one mode, the mode known at compile time.
template <uint8_t M>
void blendLoop(const ExpandedPixel* source, ExpandedPixel* destination, int32_t count, bool single) {
  // With single set, source points at one pixel that serves the whole run, so it must not be
  // indexed.
  if (single) {
    const ExpandedPixel s = *source;
    for (int32_t i = 0; i < count; ++i) destination[i] = blendOne(s, destination[i], M);
  } else {
    for (int32_t i = 0; i < count; ++i) destination[i] = blendOne(source[i], destination[i], M);
  }
}

// Add and subtract, two pixels a step (a long add eight in 256-bit registers): colour lanes min(S + D, 255) or
// max(D - S, 0), the alpha lane min(Sa + Da, 255) in both.
void addOrSubtract(const ExpandedPixel* source, ExpandedPixel* destination, int32_t count, bool single, bool add) {
  const __m128i top = _mm_set1_epi16(255);
  // _mm_set_epi16 lists lanes from the highest down, so the mask covers lanes 3 and 7, the alphas
  // of the two pixels.
  const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i one = single ? _mm_set_epi64x(std::bit_cast<int64_t>(*source), std::bit_cast<int64_t>(*source))
                             : _mm_setzero_si128();
  // The wide add reports how many pixels it has done, and the loops below carry on from there.
  int32_t i = add && !single && count >= 8 ? addLanesWide(source, destination, count) : 0;
  for (; i + 2 <= count; i += 2) {
    const __m128i s = single ? one : loadLanePair(source + i);
    const __m128i d = loadLanePair(destination + i);
    const __m128i sum = _mm_min_epi16(_mm_add_epi16(s, d), top);
    __m128i out = sum;
    // The unsigned saturating subtraction stops at 0 by itself, so the colours need no clamp;
    // alpha is taken from the sum.
    if (!add) out = _mm_or_si128(_mm_and_si128(alphaLanes, sum), _mm_andnot_si128(alphaLanes, _mm_subs_epu16(d, s)));
    storeLanePair(destination + i, out);
  }
  for (; i < count; ++i)
    destination[i] = blendOne(single ? *source : source[i], destination[i], add ? LayerBlend::kAdd : LayerBlend::kSubtract);
}

// Lighten and darken, two pixels a register and four a step, with no test
// of either alpha: per lane A = S + (D x (255 - Sa)) / 255 and
// B = D + (S x (255 - Da)) / 255 (products of 8-bit lanes fit 16 bits, and so
// does the rounded division's sum); the colour lanes take max(A, B) or
// min(A, B), the alpha lane A, which is the general alpha (at Da = 255 it is
// 255 too).
void lightenOrDarken(const ExpandedPixel* source, ExpandedPixel* destination, int32_t count, bool single,
                     bool lighten) {
  const __m128i top = _mm_set1_epi16(255), one = _mm_set1_epi16(1);
  const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i solid = single ? _mm_set_epi64x(std::bit_cast<int64_t>(*source), std::bit_cast<int64_t>(*source))
                               : _mm_setzero_si128();
  // The shifts have to be logical: 65025 has its top bit set in 16 bits and would count as
  // negative in an arithmetic one. The largest sum is 65025 + 254 + 1 = 65280, which still fits.
  auto div255 = [one](__m128i x) { return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), one), 8); };
  // Shuffle control 0xFF copies lane 3 of each half, a pixel's alpha, over all four lanes of that
  // pixel.
  auto alphas = [](__m128i v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF); };
  auto pair = [&](__m128i s, __m128i d) {
    const __m128i a = _mm_add_epi16(s, div255(_mm_mullo_epi16(d, _mm_sub_epi16(top, alphas(s)))));
    const __m128i b = _mm_add_epi16(d, div255(_mm_mullo_epi16(s, _mm_sub_epi16(top, alphas(d)))));
    const __m128i colour = lighten ? _mm_max_epi16(a, b) : _mm_min_epi16(a, b);
    // The cap does what lane() does per pixel: a colour above its own alpha could otherwise pass
    // 255. Both candidates are sums of non-negative terms, so no lower limit is needed.
    return _mm_min_epi16(_mm_or_si128(_mm_and_si128(alphaLanes, a), _mm_andnot_si128(alphaLanes, colour)), top);
  };
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i s0 = single ? solid : loadLanePair(source + i), s1 = single ? solid : loadLanePair(source + i + 2);
    const __m128i d0 = loadLanePair(destination + i), d1 = loadLanePair(destination + i + 2);
    storeLanePair(destination + i, pair(s0, d0));
    storeLanePair(destination + i + 2, pair(s1, d1));
  }
  for (; i < count; ++i)
    destination[i] =
        blendOne(single ? *source : source[i], destination[i], lighten ? LayerBlend::kLighten : LayerBlend::kDarken);
}

// Multiply, screen, difference, overlay and hard light, two pixels a
// register and four a step, with no test of either alpha. The colour lanes'
// sums of two products reach past 16 bits, so each is one multiply-add of
// interleaved 16-bit pairs into 32-bit lanes (every factor fits a signed
// 16-bit lane: 0..255 lanes, overlay's 2Dc - Da + 255 and 2Sc - Sa), divided
// by 255 there with the per-pixel rounding (arithmetic shifts, as the
// per-pixel form's on a negative sum), packed back and clamped to 0..255.
// Overlay and hard light compute both branches and pick per lane. The
// alpha lane is the general alpha Sa + Da x (255 - Sa) / 255, which fits
// 16 bits (it is 255 at Da = 255).
template <uint8_t M>
__m128i separablePair(__m128i s, __m128i d) {
  const __m128i top = _mm_set1_epi16(255), zero = _mm_setzero_si128();
  const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  auto alphas = [](__m128i v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF); };
  const __m128i sa = alphas(s), da = alphas(d);
  // x1 * y1 + x2 * y2 per lane, 32 bits: the low two pixels' halves.
  auto madd = [](__m128i x1, __m128i y1, __m128i x2, __m128i y2, __m128i* lo, __m128i* hi) {
    *lo = _mm_madd_epi16(_mm_unpacklo_epi16(x1, x2), _mm_unpacklo_epi16(y1, y2));
    *hi = _mm_madd_epi16(_mm_unpackhi_epi16(x1, x2), _mm_unpackhi_epi16(y1, y2));
  };
  // The shift is arithmetic here, unlike in the 16-bit lighten and darken code, because overlay
  // and hard light can produce negative sums.
  auto div255 = [](__m128i x) {
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(x, _mm_srai_epi32(x, 8)), _mm_set1_epi32(1)), 8);
  };
  auto div255Overlay = [](__m128i x) {
    const __m128i r = _mm_srai_epi32(_mm_add_epi32(x, _mm_set1_epi32(255)), 8);
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(x, r), _mm_set1_epi32(256)), 8);
  };
  auto pack = [](__m128i lo, __m128i hi) { return _mm_packs_epi32(lo, hi); };
  __m128i colour, lo, hi;
  if constexpr (M == LayerBlend::kMultiply) {
    // Dc x (255 - Sa) + Sc x (255 - Da + Dc)
    madd(d, _mm_sub_epi16(top, sa), s, _mm_add_epi16(_mm_sub_epi16(top, da), d), &lo, &hi);
    colour = pack(div255(lo), div255(hi));
  } else if constexpr (M == LayerBlend::kScreen) {
    // Sc x 255 + Dc x (255 - Sc)
    madd(s, top, d, _mm_sub_epi16(top, s), &lo, &hi);
    colour = pack(div255(lo), div255(hi));
  } else if constexpr (M == LayerBlend::kDifference) {
    // (Sc + Dc) x 255 - 2 min(Sc x Da, Dc x Sa)
    __m128i sdLo, sdHi, dsLo, dsHi;
    // Pairing each product with zeros makes the multiply-add return the plain 32-bit products,
    // which the minimum needs separately.
    madd(s, da, zero, zero, &sdLo, &sdHi);
    madd(d, sa, zero, zero, &dsLo, &dsHi);
    madd(s, top, d, top, &lo, &hi);
    // SSE2 has no 32-bit minimum, so a comparison mask picks the smaller value in each lane.
    auto min32 = [](__m128i a, __m128i b) {
      const __m128i m = _mm_cmpgt_epi32(a, b);
      return _mm_or_si128(_mm_and_si128(m, b), _mm_andnot_si128(m, a));
    };
    const __m128i mLo = min32(sdLo, dsLo), mHi = min32(sdHi, dsHi);
    colour = pack(div255(_mm_sub_epi32(lo, _mm_add_epi32(mLo, mLo))), div255(_mm_sub_epi32(hi, _mm_add_epi32(mHi, mHi))));
  } else {
    static_assert(M == LayerBlend::kOverlay || M == LayerBlend::kHardlight);
    // First branch: (255 - Sa) x Dc + (2 Dc - Da + 255) x Sc, over 255.
    madd(_mm_sub_epi16(top, sa), d, _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(d, d), da), top), s, &lo, &hi);
    const __m128i first = pack(div255(lo), div255(hi));
    // Second: Dc + Sc - ((Sa - Sc) x Da + Dc x (2 Sc - Sa)) over 255, rounded its own way.
    madd(_mm_sub_epi16(sa, s), da, d, _mm_sub_epi16(_mm_add_epi16(s, s), sa), &lo, &hi);
    const __m128i second = _mm_sub_epi16(_mm_add_epi16(d, s), pack(div255Overlay(lo), div255Overlay(hi)));
    // Overlay takes the first where 2 Dc <= Da, hard light where 2 Sc <= Sa.
    const __m128i useSecond = M == LayerBlend::kOverlay ? _mm_cmpgt_epi16(_mm_add_epi16(d, d), da)
                                                         : _mm_cmpgt_epi16(_mm_add_epi16(s, s), sa);
    // The comparison is strict, so a tie such as 2 Dc = Da takes the first branch, just as the
    // per-pixel <= does.
    colour = _mm_or_si128(_mm_and_si128(useSecond, second), _mm_andnot_si128(useSecond, first));
  }
  // Stands for lane() in the per-pixel form. It has to follow the branch choice, as either branch
  // can leave the 0 to 255 range.
  colour = _mm_min_epi16(_mm_max_epi16(colour, zero), top);
  // Dropping the upper half of the product loses nothing: both factors are at most 255, so it fits
  // unsigned 16 bits.
  const __m128i k = _mm_mullo_epi16(d, _mm_sub_epi16(top, sa));
  const __m128i alpha = _mm_add_epi16(s, _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(k, _mm_srli_epi16(k, 8)),
                                                                      _mm_set1_epi16(1)), 8));
  return _mm_or_si128(_mm_and_si128(alphaLanes, alpha), _mm_andnot_si128(alphaLanes, colour));
}

// Up to three pixels remain after the steps of four. They go through blendOne with the same mode,
// and a run shorter than four uses nothing else.
template <uint8_t M>
void separableSpan(const ExpandedPixel* source, ExpandedPixel* destination, int32_t count, bool single) {
  const __m128i solid = single ? _mm_set_epi64x(std::bit_cast<int64_t>(*source), std::bit_cast<int64_t>(*source))
                               : _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i s0 = single ? solid : loadLanePair(source + i), s1 = single ? solid : loadLanePair(source + i + 2);
    const __m128i d0 = loadLanePair(destination + i), d1 = loadLanePair(destination + i + 2);
    storeLanePair(destination + i, separablePair<M>(s0, d0));
    storeLanePair(destination + i + 2, separablePair<M>(s1, d1));
  }
  for (; i < count; ++i) destination[i] = blendOne(single ? *source : source[i], destination[i], M);
}

// Mode values past kShader count as normal, matching blendOne's default, so an unknown mode draws
// as source over instead of vanishing.
inline bool isNormal(uint8_t mode) {
  return mode <= LayerBlend::kLayer || mode > LayerBlend::kShader;
}

}  // namespace

void compositeOver(ExpandedPixel colour, ExpandedPixel* buffer, int32_t count) {
  colourOverLanes(colour, buffer, count);
}

// destination is a copy, so the shader can blend into it in place before it is returned. Shader
// mode without a shader falls back to source over, as blendSpan does.
ExpandedPixel blendPixel(ExpandedPixel source, ExpandedPixel destination, uint8_t mode, BlendShader* shader) {
  if (mode == LayerBlend::kShader) {
    if (!shader) return overPixel(source, destination);
    shader->blend(&source, true, &destination, 1);
    return destination;
  }
  return blendOne(source, destination, mode);
}

void blendSpan(const ExpandedPixel* source, ExpandedPixel* destination, int32_t count, uint8_t mode,
               bool singleSource, BlendShader* shader) {
  if (count <= 0) return;
  if (mode == LayerBlend::kShader && shader) {
    int32_t i = 0;
    // The shader is handed at most four pixels a call: a run of 10 goes as 4, 4 and 2. A single
    // source pixel is passed again without moving the pointer.
    for (; i + 4 <= count; i += 4) shader->blend(singleSource ? source : source + i, singleSource, destination + i, 4);
    if (i < count) shader->blend(singleSource ? source : source + i, singleSource, destination + i, count - i);
    return;
  }
  // Shader mode gets this far only without a shader, and is then drawn as source over.
  if (isNormal(mode) || mode == LayerBlend::kShader) {
    if (singleSource) compositeOver(*source, destination, count);
    else sourceOver(source, destination, count);
    return;
  }
  switch (mode) {
// Each case names its mode as a template argument, so the mode is chosen once per run and not once
// per pixel.
#define TQ_BLEND_CASE(m) \
  case m: blendLoop<m>(source, destination, count, singleSource); break;
    TQ_BLEND_CASE(LayerBlend::kInvert)
    TQ_BLEND_CASE(LayerBlend::kAlpha)
    TQ_BLEND_CASE(LayerBlend::kErase)
#undef TQ_BLEND_CASE
#define TQ_SEPARABLE_CASE(m) \
  case m: separableSpan<m>(source, destination, count, singleSource); break;
    TQ_SEPARABLE_CASE(LayerBlend::kMultiply)
    TQ_SEPARABLE_CASE(LayerBlend::kScreen)
    TQ_SEPARABLE_CASE(LayerBlend::kDifference)
    TQ_SEPARABLE_CASE(LayerBlend::kOverlay)
    TQ_SEPARABLE_CASE(LayerBlend::kHardlight)
#undef TQ_SEPARABLE_CASE
    case LayerBlend::kLighten:
    case LayerBlend::kDarken:
      lightenOrDarken(source, destination, count, singleSource, mode == LayerBlend::kLighten);
      break;
    case LayerBlend::kAdd:
    case LayerBlend::kSubtract: addOrSubtract(source, destination, count, singleSource, mode == LayerBlend::kAdd); break;
    default: break;
  }
}

// ---- group compositing ----

namespace {

// The level at which a fill of stack s blends when its group below `level`
// is composited, and that level's mode.
inline int blendLevel(const LayerStack* s, int level) {
  // Pass levels hand the decision on to the next one, and the last level is used even if it is
  // pass: modes {pass, pass, multiply} from level -1 give 2, {pass, pass} gives 1. level + 1 must
  // be below depth, which inGroup has checked for the callers.
  int i = level + 1;
  while (s->blendModes[i] == LayerBlend::kPass && i + 1 < s->depth) ++i;
  return i;
}

inline bool dropsWithoutAlpha(const LayerStack* s, int from) {
  for (int j = from; j < s->depth; ++j)
    if (s->blendModes[j] == LayerBlend::kAlpha || s->blendModes[j] == LayerBlend::kErase) return true;
  return false;
}

inline BlendShader* levelShader(const LayerStack* s, int i, uint8_t mode, Rasterizer* r) {
  // A null result is allowed: the blend functions then draw source over.
  if (mode != LayerBlend::kShader || !s->shaders[i]) return nullptr;
  // The instance is picked by band, so bands with different indexes ask for different ones.
  return s->shaders[i]->blendInstance(r->bandIndex() + 1);
}

// Whether the fill above the lowest one shares its group at level i and
// both have levels below it: the group then holds several fills.
inline bool groupContinuesAbove(FillSource* const* fills, int count, int i) {
  // The lowest fill is the last in the array, so its upper neighbour is at count - 2. The lowest
  // fill's stack is used without a null check, because the callers have been through inGroup.
  if (count < 2) return false;
  const LayerStack* below = fills[count - 1]->layerStack;
  const LayerStack* above = fills[count - 2]->layerStack;
  return above && above->depth > i + 1 && below->depth > i + 1 &&
         above->groupNumbers[i] == below->groupNumbers[i];
}

// A fill without a stack, or with no level below `level`, ends the group; blendLevel relies on
// this depth check.
inline bool inGroup(const FillSource* f, int level, int k, uint16_t group) {
  const LayerStack* s = f->layerStack;
  return s && s->depth > k && s->depth > level + 1 && s->groupNumbers[k] == group;
}

}  // namespace

// Composites the group that the lowest fill belongs to and returns how many fills are still to be
// drawn above it. An unchanged count at the start means that the fill has no group at this level.
int compositeGroupSpan(Rasterizer* r, FillSource* const* fills, int count, int32_t start, int32_t end,
                       ExpandedPixel* buffer, int level) {
  const int k = std::max(level, 0);
  const int32_t len = end - start;
  if (count <= 0 || !fills[count - 1]->layerStack || fills[count - 1]->layerStack->depth <= k) return count;
  const uint16_t group = fills[count - 1]->layerStack->groupNumbers[k];
  while (count > 0 && inGroup(fills[count - 1], level, k, group)) {
    FillSource* f = fills[count - 1];
    LayerStack* s = f->layerStack;
    const int i = blendLevel(s, level);
    const uint8_t mode = s->blendModes[i];
    // Alpha and erase act through the destination's alpha, so without one the fill is skipped.
    // This concerns only the outermost call: inner groups draw into a buffer of lanes that has
    // alpha.
    if (level < 0 && !r->destinationAlpha() && dropsWithoutAlpha(s, i)) {
      --count;
      continue;
    }
    BlendShader* shader = levelShader(s, i, mode, r);
    if (groupContinuesAbove(fills, count, i)) {
      // The run is not split here as it is in groupComposite, so its length has to fit this
      // scratch.
      LaneScratch<256> scratch;
      ExpandedPixel* b = scratch.data();
      std::fill(b, b + len, ExpandedPixel{});
      // The inner call takes at least the two fills that groupContinuesAbove compared, as both
      // share the group number and reach below level i. The count therefore drops and the loop
      // ends.
      count = compositeGroupSpan(r, fills, count, start, end, b, i);
      s->currentLevel = uint8_t(i);
      // Level i's table goes on once, over the finished group, before the group as a whole meets
      // the buffer.
      if (const ColorLookupTable* t = s->table(i)) ColorLookupTable::apply(*t, b, size_t(len));
      blendSpan(b, buffer, len, mode, false, shader);
    } else {
      // compositeRun has no parameters for mode, shader or level; groupComposite reads them from
      // the fill and its stack, so they must be set before the call.
      f->blendMode = mode;
      f->blendShader = shader;
      s->currentLevel = uint8_t(i) | LayerStack::kWholeGroup;
      f->compositeRun(f, start, end, buffer);
      // Put back so that a later run of this fill does not blend with settings meant for this one.
      f->blendMode = LayerBlend::kPass;
      f->blendShader = nullptr;
      --count;
    }
  }
  return count;
}

// The same walk as compositeGroupSpan for one pixel, with the fill's colour coming from the sample
// callback. The two have to change together, or a pixel composited alone would differ from the
// same pixel in a run.
int compositeGroupPixel(Rasterizer* r, FillSource* const* fills, int count, ExpandedPixel* pixel, int level,
                        GroupSampleFn sample, void* context) {
  const int k = std::max(level, 0);
  if (count <= 0 || !fills[count - 1]->layerStack || fills[count - 1]->layerStack->depth <= k) return count;
  const uint16_t group = fills[count - 1]->layerStack->groupNumbers[k];
  while (count > 0 && inGroup(fills[count - 1], level, k, group)) {
    FillSource* f = fills[count - 1];
    LayerStack* s = f->layerStack;
    const int i = blendLevel(s, level);
    const uint8_t mode = s->blendModes[i];
    if (level < 0 && !r->destinationAlpha() && dropsWithoutAlpha(s, i)) {
      --count;
      continue;
    }
    BlendShader* shader = levelShader(s, i, mode, r);
    if (groupContinuesAbove(fills, count, i)) {
      // One clear pixel on the stack takes the place of the cleared scratch run.
      ExpandedPixel b{};
      count = compositeGroupPixel(r, fills, count, &b, i, sample, context);
      s->currentLevel = uint8_t(i);
      if (const ColorLookupTable* t = s->table(i)) ColorLookupTable::apply(*t, &b, 1);
      *pixel = blendPixel(b, *pixel, mode, shader);
    } else {
      ExpandedPixel c = sample(context, f);
      s->currentLevel = uint8_t(i) | LayerStack::kWholeGroup;
      // Covers level i and everything inside it, as groupComposite does for a run; the tables must
      // come before the blend, which mixes in the destination.
      s->applyTables(i, &c, 1);
      *pixel = blendPixel(c, *pixel, mode, shader);
      --count;
    }
  }
  return count;
}

// Returns the mode of a fill whose blend needs no table, no alpha or erase level and no mode
// besides add or the normal ones, otherwise -1. Modes {pass, add} give add, {multiply} gives -1.
int straightGroupMode(const FillSource* fill) {
  const LayerStack* s = fill->layerStack;
  if (!s || s->depth == 0 || fill->compositeRun != groupComposite) return -1;
  for (int j = 0; j < s->depth; ++j)
    if (s->table(j) || s->blendModes[j] == LayerBlend::kAlpha || s->blendModes[j] == LayerBlend::kErase) return -1;
  const int mode = s->blendModes[blendLevel(s, -1)];
  return mode == LayerBlend::kAdd || isNormal(uint8_t(mode)) ? mode : -1;
}

void groupComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  const LayerStack* s = fill->layerStack;
  // The whole-group flag shares the byte with the level number and has to be masked off before the
  // number is used.
  const int level = s->currentLevel & ~LayerStack::kWholeGroup;
  const int32_t n = x1 - x0;
  if (n <= 0) return;
  // A solid fill has one colour, so the tables are applied once and the result is blended over the
  // whole run without scratch.
  if (fill->kind == FillKind::Solid) {
    ExpandedPixel c = fill->color;
    s->applyTables(level, &c, 1);
    blendSpan(&c, lanes, n, fill->blendMode, true, fill->blendShader);
    return;
  }
  LaneScratch<256> scratch;
  ExpandedPixel* own = scratch.data();
  // A bitmap's colours over transparent are its samples: they are written
  // into the group's lanes, not put over cleared ones.
  const CompositeRunFn overClear = overClearRun(fill->groupInnerRun);
  // Works in pieces that fit the scratch: 600 pixels go as 256, 256 and 88. x is a position in the
  // row, while lanes starts at x0, hence the offset in the blend.
  for (int32_t x = x0; x < x1; x += 256) {
    const int32_t len = std::min<int32_t>(256, x1 - x);
    if (overClear) {
      overClear(fill, x, x + len, own);
    } else {
      // The inner run composites over what is already there, so leftovers of the previous piece
      // would show through. Without an inner run the piece stays transparent.
      std::fill(own, own + len, ExpandedPixel{});
      if (fill->groupInnerRun) fill->groupInnerRun(fill, x, x + len, own);
    }
    // The tables must see the fill's own colours, before the blend mixes them with the lanes
    // underneath.
    s->applyTables(level, own, len);
    blendSpan(own, lanes + (x - x0), len, fill->blendMode, false, fill->blendShader);
  }
}

}  // namespace tq
