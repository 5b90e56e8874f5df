// Blend groups: display objects drawn with a blend mode other than normal
// (and everything nested inside them) are composited among themselves first,
// then adjusted by the group's colour transform and blended onto what lies
// below. The rasterizer does this span by span in a 256-pixel lane buffer,
// never through an off-screen surface: each grouped fill carries a
// LayerStack naming the groups it is nested in, and the fills of one group
// lie next to each other in a span's fill stack.
//
// Lane pixels are premultiplied, 0..255 a lane. x / 255 rounds as
// (x + (x >> 8) + 1) >> 8 unless a mode says otherwise.
#pragma once

#include <cstdint>

#include "surface/image/expanded_pixel.h"
#include "render/pixels/color_transform.h"

namespace tq {

class Rasterizer;
class FillSource;
struct RasterRun;

// The blend mode byte of a group level.
struct LayerBlend {
  enum : uint8_t {
    kNormal = 0,
    kPass = 1,  // a level needing no blend of its own
    kLayer = 2,
    kMultiply = 3,
    kScreen = 4,
    kLighten = 5,
    kDarken = 6,
    kDifference = 7,
    kAdd = 8,
    kSubtract = 9,
    kInvert = 10,
    kAlpha = 11,
    kErase = 12,
    kOverlay = 13,
    kHardlight = 14,
    kShader = 15,
  };
};

// A pixel shader blending a source onto a destination (mode 15). It is run
// over blocks of four pixels, then over the remaining one to three.
class BlendShader {
 public:
  // dst[i] = shader(src[single ? 0 : i], dst[i]) for count pixels.
  virtual void blend(const ExpandedPixel* src, bool singleSource, ExpandedPixel* dst,
                     int32_t count) = 0;

 protected:
  ~BlendShader() = default;
};
// One instance per thread: index 0 the caller, band index + 1 a worker.
class BlendShaderSet {
 public:
  virtual BlendShader* blendInstance(int index) = 0;

 protected:
  ~BlendShaderSet() = default;
};

// A group level's colour transform and the table spans are mapped through.
struct LayerLevelTransform {
  ColorTransformRecord record;
  ColorLookupTable::Ptr table;
};

struct LayerStack {
  static constexpr int kMaxDepth = 24;
  // In currentLevel: a single fill is composited as the whole group.
  static constexpr uint8_t kWholeGroup = 0x80;

  uint8_t depth = 0;  // level 0 is the outermost
  uint8_t currentLevel = 0;
  uint16_t groupNumbers[kMaxDepth] = {};
  uint8_t blendModes[kMaxDepth] = {};
  LayerLevelTransform* transforms[kMaxDepth] = {};
  BlendShaderSet* shaders[kMaxDepth] = {};

  LayerStack() = default;
  LayerStack(const LayerStack&) = delete;
  LayerStack& operator=(const LayerStack&) = delete;
  ~LayerStack();

  // depth = min(source depth, 24); the used levels' numbers, modes and
  // transforms copied (each transform into one of this stack's own), a
  // shader taken over when either side has one.
  void copyFrom(const LayerStack& source, Rasterizer* r);
  // Null frees the level's transform; otherwise the level gets a copy of it.
  void setLevelTransform(int level, const ColorTransformRecord* record, Rasterizer* r);
  void freeLevelTransform(int level);
  // Builds the lookup tables of the levels' transforms (done once, on the
  // thread adding the shape, so band workers only read them).
  void buildTables(int movieVersion);
  const ColorLookupTable* table(int level) const {
    return transforms[level] ? transforms[level]->table.get() : nullptr;
  }
  // Applies the tables of levels from..depth-1, innermost first, as the
  // nested groups would one after another.
  void applyTables(int from, ExpandedPixel* pixels, int32_t count) const;

 private:
  friend class FillSource;
  // Band copies share the main stack's transforms and free nothing.
  bool ownsTransforms_ = true;
};

// The normal blend of one colour over a lane buffer:
// D = S + ((D x (256 - Sa)) >> 8) per lane, 8 bits kept.
void compositeOver(ExpandedPixel colour, ExpandedPixel* buffer, int32_t count);
ExpandedPixel blendPixel(ExpandedPixel source, ExpandedPixel destination, uint8_t mode,
                         BlendShader* shader);
// Blends count source pixels (or source[0] onto every destination pixel
// when singleSource is set) onto count destination pixels.
void blendSpan(const ExpandedPixel* source, ExpandedPixel* destination, int32_t count, uint8_t mode,
               bool singleSource, BlendShader* shader);

// The group compositors for a span [start, end) of at most 256 pixels and
// for one pixel: the group of fills[count - 1] at the level below `level`
// (-1 for the outermost call) is composited onto the buffer. Both return
// the number of fills of the stack remaining below the consumed group.
int compositeGroupSpan(Rasterizer* r, FillSource* const* fills, int count, int32_t start, int32_t end,
                       ExpandedPixel* buffer, int level);
// sample(f) gives fill f's colour at the pixel (sampled once per key).
using GroupSampleFn = ExpandedPixel (*)(void* context, FillSource* fill);
int compositeGroupPixel(Rasterizer* r, FillSource* const* fills, int count, ExpandedPixel* pixel,
                        int level, GroupSampleFn sample, void* context);

// The mode fill blends by, alone in its groups, where no level has a
// table or is alpha or erase and the mode is add or a normal one (the
// group's pixels are then its own colours added or put over what lies
// below); -1 otherwise.
int straightGroupMode(const FillSource* fill);

// The group routine every grouped fill composites with: the fill's own
// colours (its kind's routine over transparent), through the tables of the
// stack's current level and the deeper ones, blended with the fill's mode.
void groupComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes);

}  // namespace tq
