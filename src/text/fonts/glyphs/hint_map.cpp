/*
 * Places the horizontal stem edges of a glyph on the pixel grid and maps outline heights through
 * them. setupBlueZones runs first and fixes where the flat edges of the alignment zones land;
 * buildHintMap then turns the stems chosen by a mask into edges sorted by font coordinate (cs),
 * each with a device position (ds), and mapHintedY interpolates between them. An initial map,
 * built from all stems, guides the placement of stems that no zone captures. Final positions are
 * written back into the stems, so later maps built from them reuse these positions.
 */
#include "text/fonts/glyphs/hint_map.h"

#include <cstring>
#include <initializer_list>

#include "text/fonts/glyphs/glyph_sites.h"

namespace tq::fonts {
namespace {

constexpr Fixed kHalf = 0x8000;
constexpr Fixed kOnePixel = 0x10000;

// The sum is taken in 64 bits so that values near the top of the range do not wrap before masking.
// Halves round towards positive infinity: 1.5 gives 2, and -1.5 gives -1.
Fixed roundPixel(Fixed v) { return Fixed((int64_t{v} + kHalf) & ~int64_t{0xFFFF}); }
Fixed floorPixel(Fixed v) { return Fixed(int64_t{v} & ~int64_t{0xFFFF}); }
Fixed ceilPixel(Fixed v) { return Fixed((int64_t{v} + 0xFFFF) & ~int64_t{0xFFFF}); }
Fixed absFixed(Fixed v) { return v < 0 ? -v : v; }

}  // namespace

// Order matters here: zones are collected, their flat edges snapped to the family's, the blue
// scale capped, the boost derived from it, and only then the device positions computed from all of
// these. Top edges are shifted by twice darkenY and bottom edges are not, matching stemEdge.
void setupBlueZones(BlueZones* z, const CffFont* cff, const BlueZoneParams& p) {
  *z = BlueZones();
  z->scale = p.scaleY;
  z->blueScale = cff->blueScale;
  z->blueShift = cff->blueShift;
  z->blueFuzz = cff->blueFuzz;
  z->darkenY = p.darkenY;
  const Fixed darken2 = 2 * p.darkenY;
  const int32_t upm = p.unitsPerEm == 0 ? 1000 : p.unitsPerEm;
  const BlueArray& blues = cff->blueValues;
  if (cff->languageGroup == 1) {
    Fixed bottom = Fixed(-120 << 16), top = Fixed(880 << 16);
    if (p.ascender - p.descender == upm) {
      bottom = Fixed(p.descender << 16);
      top = Fixed(p.ascender << 16);
    }
    // The em box stands in for the zones when the font has none, or when its two pairs lie wholly
    // outside the box and so could not align anything within it.
    bool emBox = blues.count == 0 || (blues.count == 4 && blues.values[0] < bottom && blues.values[1] < bottom &&
                                      blues.values[2] > top && blues.values[3] > top);
    if (emBox) {
      z->emBottomEdge.flags = 0x31;
      z->emBottomEdge.cs = bottom - 1;
      // Both box edges are put half a pixel outside the rounded position. At a scale of 0.012, the
      // bottom at -120 scales to -1.44, rounds to -1 and lands on -1.5; the top at 880 scales to
      // 10.56, rounds to 11 and lands on 11.5. Returning afterwards leaves the zone list empty.
      z->emBottomEdge.ds = roundPixel(mulFix16(z->emBottomEdge.cs, p.scaleY)) - kHalf;
      z->emBottomEdge.scale = p.scaleY;
      z->emTopEdge.flags = 0x32;
      z->emTopEdge.cs = (top | 1) + darken2;
      z->emTopEdge.ds = roundPixel(mulFix16(z->emTopEdge.cs, p.scaleY)) + kHalf;
      z->emTopEdge.scale = p.scaleY;
      z->useEmBox = 1;
      return;
    }
  }
  Fixed maxHeight = 0;
  // Values come in pairs; an odd last value is ignored, inverted pairs are skipped, and zones past
  // the twelfth are dropped. The first pair is a bottom zone, whose flat edge is its upper value;
  // the later pairs are top zones, flat at their lower value.
  for (int32_t i = 0; i + 1 < blues.count && z->zoneCount < 12; i += 2) {
    Fixed bottom = blues.values[i], top = blues.values[i + 1];
    if (top < bottom) continue;
    if (top - bottom > maxHeight) maxHeight = top - bottom;
    BlueZone& zone = z->zones[z->zoneCount++];
    if (i == 0) {
      zone = {bottom, top, top, 0, 1};
    } else {
      zone = {bottom + darken2, top + darken2, bottom + darken2, 0, 0};
    }
  }
  const BlueArray& others = cff->otherBlues;
  for (int32_t i = 0; i + 1 < others.count && z->zoneCount < 12; i += 2) {
    Fixed bottom = others.values[i], top = others.values[i + 1];
    if (top < bottom) continue;
    if (top - bottom > maxHeight) maxHeight = top - bottom;
    z->zones[z->zoneCount++] = {bottom, top, top, 0, 1};
  }
  // Snap flat edges to the family zones closer than one device pixel.
  const Fixed onePixel = p.scaleY > 0 ? divFix16(kOnePixel, p.scaleY) : 0;
  for (int32_t i = 0; i < z->zoneCount; ++i) {
    BlueZone& zone = z->zones[i];
    Fixed best = onePixel;
    // Distances are measured from the font's own flat edge even after csFlat has been replaced, so
    // that the nearest family value wins rather than a chain of small moves. At a scale of 0.012
    // one pixel is about 83 units; with a scale of zero or less nothing is close enough and the
    // edge stays.
    Fixed flat = zone.csFlat;
    if (zone.isBottom) {
      const BlueArray& fo = cff->familyOtherBlues;
      for (int32_t k = 1; k < fo.count; k += 2) {
        Fixed d = absFixed(flat - fo.values[k]);
        if (d < best) {
          best = d;
          zone.csFlat = fo.values[k];
          if (d == 0) break;
        }
      }
      const BlueArray& fb = cff->familyBlues;
      if (fb.count >= 2 && best != 0) {
        Fixed d = absFixed(flat - fb.values[1]);
        if (d < best) zone.csFlat = fb.values[1];
      }
    } else {
      const BlueArray& fb = cff->familyBlues;
      if (fb.count >= 3) {
        for (int32_t k = 2; k + 1 < fb.count + 1 && k < fb.count; k += 2) {
          // Family values carry no darkening yet, while the zone's flat edge already does, so the
          // shift is added before comparing.
          Fixed candidate = fb.values[k] + darken2;
          Fixed d = absFixed(flat - candidate);
          if (d < best) {
            best = d;
            zone.csFlat = candidate;
            if (d == 0) break;
          }
        }
      }
    }
  }
  // Capping the blue scale at one over the tallest zone keeps every zone below one pixel while
  // overshoot is suppressed: a 40-unit zone caps it at 0.025.
  if (maxHeight > 0) {
    Fixed inverse = divFix16(kOnePixel, maxHeight);
    if (inverse < z->blueScale) z->blueScale = inverse;
  }
  if (z->scale < z->blueScale) {
    z->suppressOvershoot = 1;
    // 39322 is 0.6 in 16.16, so the boost falls from about half a pixel at tiny sizes to zero at
    // the blue scale; at half the blue scale it is 0.3. The limit 0x7FFF stays just under half a
    // pixel, so a flat edge already on a whole pixel is not pushed to the next one.
    Fixed v = mulDivRound(39322, z->scale, z->blueScale);
    z->boost = v < 6555 ? 0x7FFF : 39322 - v;
    if (p.darkeningFlag) z->boost = 0;
  }
  for (int32_t i = 0; i < z->zoneCount; ++i) {
    BlueZone& zone = z->zones[i];
    Fixed scaled = mulFix16(zone.csFlat, z->scale);
    // Rounds to the nearest pixel with the boost as an outward bias. With a boost of 0.3, a top
    // edge at 10.25 becomes 11.05 and floors to 11, where plain rounding would give 10.
    zone.dsFlat = floorPixel(zone.isBottom ? scaled - z->boost + kHalf : scaled + z->boost + kHalf);
  }
}

// Selects all stems, first bit highest: 10 stems give two bytes, 0xFF and 0xC0. Above 96 bits the
// mask is left untouched and still uninitialized, which is why buildHintMap checks the error after
// calling.
void defaultHintMask(HintMask* mask, int32_t bitCount, EngineErrorCode* error) {
  if (bitCount > 96) {
    setFirstError(error, glyphError(GlyphSite::RunMaskTooLong, kModInterpreter, kErrGaveUp));
    return;
  }
  mask->bitCount = bitCount;
  mask->byteCount = (bitCount + 7) / 8;
  std::memset(mask->bits, 0, sizeof mask->bits);
  for (int32_t k = 0; k < bitCount; ++k) mask->bits[k / 8] |= uint8_t(0x80 >> (k % 8));
  mask->initialized = 1;
  mask->pending = 1;
}

// Returns one side of a stem, or an edge with zero flags when that side does not exist. Widths of
// -20 and -21 are the charstring format's marks for a lone top or bottom edge; any other negative
// width is merely a stem given upside down, hence the minimum and maximum.
HintEdge stemEdge(const TypedArray<StemHint>& stems, uint64_t index, const BlueZones* zones, Fixed scale,
                  bool wantBottom) {
  HintEdge e;
  const StemHint& s = stems[index];
  Fixed w = s.edge2 - s.edge1;
  Fixed darken2 = 2 * zones->darkenY;
  e.stemIndex = int64_t(index);
  if (w == Fixed(-20 << 16)) {
    if (wantBottom) return HintEdge();
    e.flags = kEdgeTopGhost;
    e.cs = s.edge1 + darken2;
  } else if (w == Fixed(-21 << 16)) {
    if (!wantBottom) return HintEdge();
    e.flags = kEdgeBottomGhost;
    e.cs = s.edge2;
  } else if (wantBottom) {
    e.flags = kEdgeLower;
    e.cs = s.edge1 < s.edge2 ? s.edge1 : s.edge2;
  } else {
    e.flags = kEdgeUpper;
    e.cs = (s.edge1 > s.edge2 ? s.edge1 : s.edge2) + darken2;
  }
  e.scale = scale;
  // A stem placed by an earlier map keeps that position and is locked, so the same stem does not
  // jump when the hint mask changes within a glyph.
  if (s.used) {
    e.ds = (e.flags & (kEdgeTopGhost | kEdgeUpper)) ? s.placedTop : s.placedBottom;
    e.flags |= kEdgeLocked;
  } else {
    e.ds = mulFix16(e.cs, scale);
  }
  return e;
}

// The first zone that holds a suitable edge, widened by the fuzz on both sides, decides. Both
// edges of the stem then move by the same amount and are locked, which keeps the stem's width.
bool captureByBlueZone(const BlueZones* z, HintEdge* bottom, HintEdge* top) {
  const Fixed fuzz = z->blueFuzz;
  for (int32_t i = 0; i < z->zoneCount; ++i) {
    const BlueZone& zone = z->zones[i];
    HintEdge* considered = nullptr;
    if (zone.isBottom && (bottom->flags & (kEdgeBottomGhost | kEdgeLower)) &&
        zone.csBottom - fuzz <= bottom->cs && bottom->cs <= zone.csTop + fuzz) {
      considered = bottom;
    } else if (!zone.isBottom && (top->flags & (kEdgeTopGhost | kEdgeUpper)) &&
               zone.csBottom - fuzz <= top->cs && top->cs <= zone.csTop + fuzz) {
      considered = top;
    }
    if (considered == nullptr) continue;
    Fixed t;
    if (z->suppressOvershoot) {
      t = zone.dsFlat;
    } else {
      t = roundPixel(considered->ds);
      // An overshoot of at least blueShift must show as a full pixel. For a flat top of 700 at
      // scale 0.04 (28 pixels) and a shift of 7, an edge at 710 scales to 28.4 and would round to
      // 28, but is raised to 29.
      if (zone.isBottom && zone.csTop - considered->cs >= z->blueShift) {
        if (zone.dsFlat - kOnePixel < t) t = zone.dsFlat - kOnePixel;
      } else if (!zone.isBottom && considered->cs - zone.csBottom >= z->blueShift) {
        if (zone.dsFlat + kOnePixel > t) t = zone.dsFlat + kOnePixel;
      }
    }
    Fixed move = t - considered->ds;
    for (HintEdge* e : {bottom, top}) {
      if (e->flags != 0) {
        e->ds += move;
        e->flags |= kEdgeLocked;
      }
    }
    return true;
  }
  return false;
}

// Keeps the edges sorted in both coordinates: a hint that would break either order, or that does
// not fit, is silently dropped. Whatever is already in the map wins, so callers insert the most
// important edges first.
void insertHintEdges(HintMap* map, HintEdge bottom, HintEdge top) {
  bool pair = true;
  if (bottom.flags == 0) {
    bottom = top;
    pair = false;
  } else if (top.flags == 0) {
    pair = false;
  } else if (top.cs < bottom.cs) {
    return;
  }
  if (bottom.flags == 0) return;
  int32_t at = 0;
  while (at < map->edgeCount && map->edges[at].cs < bottom.cs) ++at;
  if (at < map->edgeCount) {
    const HintEdge& next = map->edges[at];
    // Refuses a duplicate coordinate, a pair that would straddle an existing edge, and an edge
    // that falls between the two sides of an existing stem.
    if (next.cs == bottom.cs || (pair && top.cs >= next.cs) || (next.flags & kEdgeUpper)) return;
  }
  if (map->initial != nullptr && map->initial != map && map->initial->valid && !(bottom.flags & kEdgeLocked)) {
    if (!pair) {
      bottom.ds = mapHintedY(map->initial, bottom.cs);
    } else {
      // An unlocked stem has its centre mapped through the initial map, but its width only scaled.
      // A stem from 100 to 150 at scale 0.04 has a half width of 1 pixel; if its centre maps to
      // 5.25, the edges go to 4.25 and 6.25.
      Fixed mid = Fixed((int64_t{bottom.cs} + top.cs) / 2);
      Fixed half = mulFix16(Fixed((int64_t{top.cs} - bottom.cs) / 2), map->scale);
      bottom.ds = mapHintedY(map->initial, mid) - half;
      top.ds = bottom.ds + half + half;
    }
  }
  if (at > 0 && bottom.ds < map->edges[at - 1].ds) return;
  Fixed upper = pair ? top.ds : bottom.ds;
  if (at < map->edgeCount && upper > map->edges[at].ds) return;
  int32_t add = pair ? 2 : 1;
  if (map->edgeCount + add > HintMap::kMaxEdges) return;
  std::memmove(&map->edges[at + add], &map->edges[at], sizeof(HintEdge) * size_t(map->edgeCount - at));
  map->edges[at] = bottom;
  if (pair) map->edges[at + 1] = top;
  map->edgeCount += add;
}

void buildHintMap(HintMap* map, TypedArray<StemHint>& hStems, const TypedArray<StemHint>& vStems, HintMask* mask,
                  bool isInitial) {
  // The initial map must exist before any stem is inserted, since insertHintEdges consults it. The
  // recursion is one level deep because the inner call passes isInitial.
  if (!isInitial && map->initial != nullptr && !map->initial->valid) {
    HintMask full;
    defaultHintMask(&full, int32_t(hStems.size() + vStems.size()), map->error);
    buildHintMap(map->initial, hStems, vStems, &full, true);
  }
  if (!mask->initialized) {
    defaultHintMask(mask, int32_t(hStems.size() + vStems.size()), map->error);
    if (failed(map->error)) return;
  }
  map->edgeCount = 0;
  map->lastIndex = 0;
  HintMask copy = *mask;
  const BlueZones* z = map->zones;
  if (z->useEmBox) {
    insertHintEdges(map, z->emBottomEdge, HintEdge());
    insertHintEdges(map, HintEdge(), z->emTopEdge);
  }
  // Horizontal stems take the first bits of the mask, so bit i is horizontal stem i; vertical
  // stems only add to the bit count.
  const uint64_t count = hStems.size() < 96 ? hStems.size() : 96;
  for (uint64_t i = 0; i < count; ++i) {
    if (!copy.bit(int32_t(i))) continue;
    HintEdge bottom = stemEdge(hStems, i, z, map->scale, true);
    HintEdge top = stemEdge(hStems, i, z, map->scale, false);
    // Locked and zone-captured stems go in first, because later stems yield to them on conflict.
    // Their bits are cleared in the copy alone, so the caller's mask stays intact and the second
    // pass takes just the remaining stems, which an initial map leaves out.
    if ((bottom.flags & kEdgeLocked) || (top.flags & kEdgeLocked) || captureByBlueZone(z, &bottom, &top)) {
      insertHintEdges(map, bottom, top);
      copy.bits[i / 8] &= uint8_t(~(0x80 >> (i % 8)));
    }
  }
  if (!isInitial) {
    for (uint64_t i = 0; i < count; ++i) {
      if (!copy.bit(int32_t(i))) continue;
      insertHintEdges(map, stemEdge(hStems, i, z, map->scale, true), stemEdge(hStems, i, z, map->scale, false));
    }
  }
  // Without edges on both sides of zero, or one at zero itself, an initial map gets an extra edge
  // there to anchor the baseline.
  if (isInitial && (map->edgeCount == 0 || map->edges[0].cs > 0 || map->edges[map->edgeCount - 1].cs < 0)) {
    HintEdge zero;
    zero.flags = 0x31;
    zero.scale = map->scale;
    insertHintEdges(map, zero, HintEdge());
  }
  // Grid alignment.
  if (map->adjustments != nullptr) map->adjustments->clear();
  for (int32_t i = 0; i < map->edgeCount;) {
    HintEdge& lower = map->edges[i];
    bool isPair = (lower.flags & (kEdgeLower | kEdgeUpper)) != 0 && i + 1 < map->edgeCount;
    int32_t upperIndex = isPair ? i + 1 : i;
    HintEdge& upper = map->edges[upperIndex];
    if (!(lower.flags & kEdgeLocked)) {
      // Each candidate move is the shortest that puts either side of the stem on a pixel boundary.
      // For edges at 4.25 and 6.5, up is 0.5 and down is 0.25, so with room on both sides the stem
      // moves down to 4.0 and 6.25; a tie goes up.
      Fixed upL = ceilPixel(lower.ds) - lower.ds, upU = ceilPixel(upper.ds) - upper.ds;
      Fixed up = upL < upU ? upL : upU;
      Fixed downL = lower.ds - floorPixel(lower.ds), downU = upper.ds - floorPixel(upper.ds);
      Fixed down = downL < downU ? downL : downU;
      bool collides = i > 0 && int64_t{lower.ds} - down - kHalf < map->edges[i - 1].ds;
      bool crowded = upperIndex + 1 < map->edgeCount &&
                     map->edges[upperIndex + 1].ds < int64_t{upper.ds} + up + kHalf;
      bool aboveLocked = crowded && (map->edges[upperIndex + 1].flags & kEdgeLocked);
      Fixed move;
      // Half a pixel must remain to each neighbour. When the edge above blocks a wanted upward
      // move, the stem takes the other choice for now and the missing distance is noted for a
      // second try, unless that neighbour is locked and will not make room.
      if (crowded && collides) {
        move = 0;
        if (!aboveLocked && map->adjustments) map->adjustments->append({upperIndex, up});
      } else if (crowded) {
        move = -down;
        if (up < down && !aboveLocked && map->adjustments) map->adjustments->append({upperIndex, up + down});
      } else if (collides) {
        move = up;
      } else {
        move = down < up ? -down : up;
      }
      lower.ds += move;
      if (isPair) upper.ds += move;
    }
    if (i > 0 && lower.cs != map->edges[i - 1].cs) {
      map->edges[i - 1].scale = divFix16(lower.ds - map->edges[i - 1].ds, lower.cs - map->edges[i - 1].cs);
    }
    if (isPair && upper.cs != lower.cs) lower.scale = divFix16(upper.ds - lower.ds, upper.cs - lower.cs);
    i = upperIndex + 1;
  }
  if (map->adjustments != nullptr) {
    // Retries run from the top down, so that a stem which moves up can free space for the one
    // beneath it. The gap is tested again, and an upper edge takes its lower partner along.
    for (uint64_t k = map->adjustments->size(); k-- > 0;) {
      const HintAdjustment& a = (*map->adjustments)[k];
      int64_t j = a.edge;
      if (j + 1 < map->edgeCount && map->edges[j + 1].ds < int64_t{map->edges[j].ds} + a.delta + kHalf) continue;
      map->edges[j].ds += a.delta;
      if ((map->edges[j].flags & kEdgeUpper) && j > 0) map->edges[j - 1].ds += a.delta;
    }
  }
  // Only a regular map records placements; those of the initial map are provisional. Synthetic
  // edges are skipped because they belong to no stem.
  if (!isInitial) {
    for (int32_t i = 0; i < map->edgeCount; ++i) {
      const HintEdge& e = map->edges[i];
      if (e.flags & kEdgeSynthetic) continue;
      StemHint& s = hStems[uint64_t(e.stemIndex)];
      if (e.flags & (kEdgeTopGhost | kEdgeUpper)) s.placedTop = e.ds;
      else s.placedBottom = e.ds;
      s.used = 1;
    }
  }
  map->valid = 1;
  mask->pending = 0;
}

// Heights below the first edge or above the last are offset from that edge at the plain scale;
// between edges the lower one's slope applies. With edges mapping 0 to 0 and 700 to 9 pixels, 350
// gives 4.5. The search starts from the last index used, which is quick for neighbouring points,
// and walks either way, so points may come in any order.
Fixed mapHintedY(HintMap* map, Fixed y) {
  if (map->edgeCount == 0 || !map->enabled) return mulFix16(y, map->scale);
  int32_t i = map->lastIndex;
  if (i >= map->edgeCount) i = map->edgeCount - 1;
  while (i > 0 && map->edges[i].cs > y) --i;
  while (i + 1 < map->edgeCount && map->edges[i + 1].cs <= y) ++i;
  map->lastIndex = i;
  const HintEdge& e = map->edges[i];
  if (y < e.cs) return e.ds + mulFix16(y - e.cs, map->scale);
  Fixed slope = i + 1 < map->edgeCount ? e.scale : map->scale;
  return e.ds + mulFix16(y - e.cs, slope);
}

}  // namespace tq::fonts
