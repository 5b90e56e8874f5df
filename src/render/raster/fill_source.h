// FillSource: the colour a span of the software rasterizer is painted with
// (solid, bitmap through a matrix, gradient, clip mask, clear), bound before
// each paint to the routines of its kind, the target format and the quality.
//
// Colours inside the rasterizer are lane pixels (ExpandedPixel): blue, green,
// red, alpha, each 0..255, premultiplied.
//
// The glyph-run kinds (3, 4) blend glyph coverage images (glyph_run.h).
// The projected bitmap (6) draws an image through a perspective mapping
// (3D objects). The shader kind (7) runs through the
// ShaderInstance seam below. A fill inside blend groups carries its own
// LayerStack (blend.h) and composites through the group routine.
#pragma once

#include <bit>
#include <cstdint>

#include "surface/image/bitmap_image.h"
#include "surface/image/expand5.h"
#include "surface/image/expanded_pixel.h"
#include "geometry/geometry.h"
#include "render/pixels/color_transform.h"

namespace tq {

class Rasterizer;
class FillSource;
struct LayerStack;
class BlendShader;

enum class FillKind : uint8_t {
  Solid = 0,
  Bitmap = 1,
  Gradient = 2,
  GlyphRunPerChannel = 3,
  GlyphRun = 4,
  ClipMask = 5,
  ProjectedBitmap = 6,
  Shader = 7,
  Clear = 8,
};

using PaintRunFn = void (*)(FillSource* fill, int32_t x0, int32_t x1, bool forceOpaque);
using CompositeRunFn = void (*)(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes);
using SamplePixelFn = void (*)(FillSource* fill, int32_t x);

struct GradientRecord {
  uint8_t count = 0;
  uint8_t ratios[16] = {};
  uint32_t colors[16] = {};  // straight ARGB
  bool operator==(const GradientRecord&) const = default;
};

// The ramp the player's cache keeps for a gradient: 257 premultiplied ARGB
// words for positions 0 to 256. The destination is typed at 257 entries.
using GradientRamp = uint32_t[257];
void buildGradientRamp(const GradientRecord& record, GradientRamp& ramp, int interpolation);
struct FloatRampEntry {
  float red, green, blue, alpha;
};
void buildFloatGradientRamp(FloatRampEntry (&ramp)[257], const GradientRecord& record,
                            int interpolation);
uint32_t srgbToLinear(uint32_t argb);
uint32_t linearToSrgb(uint32_t argb);

struct BitmapFillData;
struct GradientFillData;
struct ProjectedFillData;
class GlyphRunRecord;

// What a shader fill runs: one interpreter instance per thread (index 0 the
// caller, band index + 1 a worker); the shader layer (bitmap/shader) fills
// it with its interpreter.
class ShaderInstance {
 public:
  // Writes count lane pixels for the pixel centres (u + i du, v + i dv).
  virtual void run(float u, float v, float du, float dv, int32_t count, ExpandedPixel* out) = 0;

 protected:
  ~ShaderInstance() = default;
};
class ShaderContextSet {
 public:
  virtual ShaderInstance* instance(int index) = 0;

 protected:
  ~ShaderContextSet() = default;
};

class FillSource {
 public:
  static constexpr uint8_t kPrepared = 0x80;
  static constexpr uint32_t kNoPixelCached = 0x80008000u;
  // One band copy slot per possible worker.
  static constexpr int kCopySlots = 15;

  explicit FillSource(bool withoutCopies = false);
  FillSource(const FillSource&) = delete;
  FillSource& operator=(const FillSource&) = delete;
  virtual ~FillSource();
  // The fill a rasterizer paints with: itself on the main rasterizer, its
  // band copy on a worker (made on first request).
  virtual FillSource* forThread(Rasterizer* r);

  void setKind(FillKind kind);
  void setSolid(const ColorTransformRecord* ct, int red, int green, int blue, int alpha);
  void setBitmap(const ColorTransformRecord* ct, BitmapImage* image, const MATRIX& matrix,
                 bool clipped, bool smoothed);
  void setGradient(const ColorTransformRecord* ct, bool linear, uint8_t spreadAndInterpolation,
                   int focalBits, const MATRIX& matrix, const GradientRecord& record);
  void setShader(const ColorTransformRecord* ct, const MATRIX& matrix, ShaderContextSet* contexts);
  // An image through a perspective: rows (coefficient of x, of y, the
  // constant) of u's and v's numerators and their common denominator, for
  // a target pixel's centre (x + 0.5, y + 0.5), giving image pixel
  // positions (u = 0 the image's left edge, u = width its right edge).
  // Positions outside the image take its nearest edge pixel (the polygon
  // drawn bounds the image); smoothed samples bilinearly.
  void setProjectedBitmap(const ColorTransformRecord* ct, BitmapImage* image, const double rows[3][3],
                          bool smoothed);
  void prepare(Rasterizer* r);
  void release();
  // Gives the fill a private copy of a blend-group stack (null takes it
  // away): it is then composited, never written straight, through the
  // group routine of its kind.
  void attachLayerStack(const LayerStack* stack, Rasterizer* r);
  void clearThreadCopies();

  bool prepared() const { return state & kPrepared; }
  BitmapFillData* bitmapData() const;
  GradientFillData* gradientData() const;
  struct ShaderFillData* shaderData() const;
  ProjectedFillData* projectedData() const;
  // The glyphs of a glyph-run fill (kinds 3 and 4), else null.
  GlyphRunRecord* glyphRunData() const;

  uint32_t pixelCacheKey = kNoPixelCached;
  // What per-pixel sampling of a bitmap keeps for the row of one paint on
  // this thread's fill: the image fields (read through the image's checked
  // getters by the row's first sample) and, for a fixed-point inverse, the
  // row's part of the source position.
  struct PixelSampling {
    const Rasterizer* rasterizer = nullptr;
    uint64_t paint = 0;
    int32_t row = 0;
    const BitmapImage* image = nullptr;
    const uint8_t* bits = nullptr;
    int32_t rowBytes = 0, format = 0, width = 0, height = 0;
    const ColorTable* table = nullptr;
    int32_t rowU = 0, rowV = 0;
  } sampling;
  uint32_t orderKey = 0;
  ExpandedPixel color;
  Rasterizer* rasterizer = nullptr;
  FillSource* visibleNext = nullptr;
  FillSource* visiblePrev = nullptr;
  FillSource* insertHint = nullptr;
  FillSource* nextFill = nullptr;
  // A clip-mask fill gating this one; the value 1 ends a chain.
  FillSource* clipParent = nullptr;
  uint8_t blendMode = 0;
  uint8_t insideCount = 0;
  FillKind kind = FillKind::Solid;
  uint8_t state = 0;
  PaintRunFn paintRun;
  CompositeRunFn compositeRun;
  SamplePixelFn samplePixel;
  LayerStack* layerStack = nullptr;
  // With a layer stack: the kind's own composite routine, which the group
  // routine runs over transparent; the mode-15 shader while a single fill
  // is composited as its group; the blend mode the fill had before.
  CompositeRunFn groupInnerRun = nullptr;
  BlendShader* blendShader = nullptr;
  uint8_t modeBeforeGroup = 0;
  // kCopySlots band copies (null when made without copies).
  FillSource** threadCopies = nullptr;
  FillKind savedKind = FillKind::Solid;
  void* kindData = nullptr;
  // Packed colour for 32-bit targets; the 4 x 4 dither table for 5-5-5.
  uint32_t solidWord = 0;
  uint16_t solidDither[4][4] = {};
  // The colour as two words of 32-bit lane pairs (blue, green; red, alpha)
  // that coverage-cell rows add up.
  uint64_t cellWords[2] = {};

  static bool isChainLink(const FillSource* f) { return reinterpret_cast<uintptr_t>(f) > 1; }

 protected:
  // Band copies share the source's kind data and own nothing.
  bool ownsKindData_ = true;
  bool isCopy_ = false;

 private:
  friend class Rasterizer;
  void freeKindData();
  void installDefaults();
  void fallBack(bool translucent);
  void prepareBitmap(Rasterizer* r);
  void prepareGradient(Rasterizer* r);
  void prepareShader(Rasterizer* r);
  void prepareProjected(Rasterizer* r);
  // Locks an image's pixels for the paint (touched in the host's cache);
  // false, the fill fallen back to transparent, when it has none.
  bool lockImage(Rasterizer* r, BitmapImage* image);
  // Builds the band copy of this fill in the worker's arena.
  FillSource* copyForThread(Rasterizer* worker, int band);
};

struct BitmapFillData {
  uint16_t fillStyle = 0;   // 0x40 | clipped | (smoothed ? 0 : 2)
  uint8_t samplingFlags = 0;  // 1 bilinear, 2 centre offsets, 4 high-quality downscale
  uint8_t mipLevel = 0;
  BitmapImage* image = nullptr;
  MATRIX fillMatrix;
  MATRIX inverse;  // target pixels to bitmap space, 16.16
  int64_t translateX = 0, translateY = 0;
  BitmapImageHandle* imageHandle = nullptr;
  ColorTransformRecord colorTransform;
  ColorLookupTable::Ptr colorTable;
  bool directWrite = false;
  BitmapImage* lockedImage = nullptr;
  int32_t stepU = 0, stepV = 0;     // per pixel to the right
  int32_t rowStepU = 0, rowStepV = 0;
  int32_t centreU = 0, centreV = 0;
  Rasterizer* rasterizer = nullptr;
  // A textured triangle given u, v and t at its corners (the fill matrix
  // maps u, v affinely, as this painter draws it): a renderer that divides
  // by t per pixel reads them from here. hasCornerT false: none given.
  bool hasCornerT = false;
  float cornerUvt[3][3] = {};
  // The drawing's triangle set this fill is one textured triangle of (its
  // number + 1; 0: none), so a GPU renderer can draw the set as one mesh
  // from the drawing's own arrays.
  uint32_t triangleSet = 0;
};

struct GradientFillData {
  int32_t type = 16;  // 16 linear, 18 radial, 19 focal or spread radial
  MATRIX fillMatrix;
  MATRIX inverse;  // target pixels (1/256 pixel) to the gradient square
  GradientRecord record;
  const uint32_t* ramp = nullptr;
  FloatRampEntry* floatRamp = nullptr;
  uint8_t spreadAndInterpolation = 0;
  int16_t focal = 0;
  ~GradientFillData();
};

struct ShaderFillData {
  MATRIX fillMatrix;
  MATRIX inverse;
  ColorTransformRecord colorTransform;
  ColorLookupTable::Ptr colorTable;
  int32_t centreU = 0, centreV = 0;
  ShaderContextSet* contexts = nullptr;
};

struct ProjectedFillData {
  BitmapImage* image = nullptr;
  BitmapImage* lockedImage = nullptr;  // while prepared
  double rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  bool smoothed = true;
  ColorTransformRecord colorTransform;
  ColorLookupTable::Ptr colorTable;
};

// Process-wide count of band workers: min(processors, 15), set by every
// rasterizer construction; the number of threadCopies slots.
int rasterWorkerCount();
void setRasterWorkerCount(int count);

// Span arithmetic shared by the rasterizer, the surfaces and the copier.
// kExpand5 (surface/image/expand5.h) widens 5-bit fields.
extern const uint8_t kDither4[16];
// Source-over on premultiplied lanes: s + ((256 - sA) x d >> 8) per lane,
// kept to 8 bits. The four lanes are one 64-bit word: each product stays
// below 2^16, so one multiplication serves all four.
inline ExpandedPixel overPixel(ExpandedPixel s, ExpandedPixel d) {
  constexpr uint64_t kLanes = 0x00ff00ff00ff00ffull;
  uint64_t sw = std::bit_cast<uint64_t>(s), dw = std::bit_cast<uint64_t>(d);
  uint64_t k = 256 - s.alpha;
  return std::bit_cast<ExpandedPixel>((sw + (((dw * k) >> 8) & kLanes)) & kLanes);
}
void sourceOver(const ExpandedPixel* src, ExpandedPixel* dst, int32_t count);

}  // namespace tq
