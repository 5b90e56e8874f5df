// Stem hint maps and blue zones: vertical hinting of CFF glyphs. The
// horizontal stems a hint mask selects become a sorted list of edges, each
// with its font-unit position and its aligned device position, between
// which y maps piecewise linearly. Edges inside the font's blue zones snap to
// the zones' flat positions; the others align to the pixel grid, a stem's
// two edges moving together. Vertical stems only count in the masks.
#pragma once

#include <cstdint>

#include "text/fonts/base/growable_array.h"
#include "text/fonts/glyphs/cff_font.h"

namespace tq::fonts {

struct StemHint {
  Fixed edge1, edge2;
  int32_t used;
  Fixed placedBottom, placedTop;
};

struct HintMask {
  int32_t bitCount = 0, byteCount = 0;
  int32_t initialized = 0, pending = 0;
  uint8_t bits[12] = {};
  bool bit(int32_t k) const { return (bits[k / 8] >> (7 - k % 8)) & 1; }
};

enum HintEdgeFlags : int32_t {
  kEdgeBottomGhost = 1, kEdgeTopGhost = 2, kEdgeLower = 4, kEdgeUpper = 8, kEdgeLocked = 0x10, kEdgeSynthetic = 0x20
};

struct HintEdge {
  int32_t flags = 0;
  int64_t stemIndex = 0;
  Fixed cs = 0, ds = 0, scale = 0;
};

struct HintAdjustment {
  int64_t edge;
  Fixed delta;
};

struct BlueZone {
  Fixed csBottom, csTop, csFlat, dsFlat;
  int32_t isBottom;
};

struct BlueZones {
  Fixed scale = 0;
  int32_t zoneCount = 0, suppressOvershoot = 0, useEmBox = 0;
  Fixed blueScale = 0, blueShift = 0, blueFuzz = 0, boost = 0;
  Fixed darkenY = 0;
  HintEdge emTopEdge, emBottomEdge;
  BlueZone zones[12] = {};
};

// Size values the zones need from the scaler and the font.
struct BlueZoneParams {
  Fixed scaleY;
  Fixed darkenY;
  int32_t darkeningFlag;
  int32_t unitsPerEm, ascender, descender;
};
void setupBlueZones(BlueZones* zones, const CffFont* cff, const BlueZoneParams& params);

struct HintMap {
  static constexpr int32_t kMaxEdges = 192;
  const BlueZones* zones = nullptr;
  HintMap* initial = nullptr;
  TypedArray<HintAdjustment>* adjustments = nullptr;
  EngineErrorCode* error = nullptr;
  int32_t valid = 0, enabled = 0;
  Fixed scale = 0;
  int32_t edgeCount = 0, lastIndex = 0;
  HintEdge edges[kMaxEdges];
};

void defaultHintMask(HintMask* mask, int32_t bitCount, EngineErrorCode* error);
HintEdge stemEdge(const TypedArray<StemHint>& stems, uint64_t index, const BlueZones* zones, Fixed scale,
                  bool wantBottom);
bool captureByBlueZone(const BlueZones* zones, HintEdge* bottom, HintEdge* top);
void insertHintEdges(HintMap* map, HintEdge bottom, HintEdge top);
void buildHintMap(HintMap* map, TypedArray<StemHint>& hStems, const TypedArray<StemHint>& vStems, HintMask* mask,
                  bool isInitial);
Fixed mapHintedY(HintMap* map, Fixed y);

}  // namespace tq::fonts
