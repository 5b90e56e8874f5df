// Gradient ramps of the GPU renderer: a 256 x 1 texture holding a
// gradient's stops, passed through the draw's colour transform, interpolated
// and premultiplied; and the 512-bucket cache that finds or makes the ramp
// of a gradient and transform.
//
// The texels are the software rasterizer's own ramp (buildGradientRamp over
// the transformed stops, premultiplied by premultiplySpan, so an opaque 255
// stays 255), positions 0 to 255: a gradient draws with the same colours on
// both paths. The colour transform is applied to the straight stop colours
// before any linear-RGB conversion, as the software fill applies it.
//
// Two cache modes, fixed when the cache is made: open addressing with
// move-to-front over 512 slots (at most 512 ramps; the least recently used
// entry at the end of a bucket's run is recycled), or, for drivers that
// stall re-uploading a texture in use, chains per bucket whose entries are
// not recycled until the cache holds kMaxChainedRamps (then the oldest entry
// of the bucket's chain is), so content making ever new gradients cannot
// grow it without bound.
//
// Not here yet: the GL renderer that owns the cache (its releaseGLResources
// calls clear) and registers ramps with its texture registry; until then the
// cache itself reaches every ramp.
#pragma once

#include <cstdint>
#include <memory>

#include "render/gles/fill_styles.h"
#include "render/gles/gl_texture.h"
#include "render/pixels/color_transform.h"

namespace tq::gles {

inline constexpr int kRampBuckets = 512;
inline constexpr int kRampTexels = 256;
inline constexpr int kMaxChainedRamps = 4096;

// The 256 texels as R, G, B, A bytes, premultiplied. A null or identity
// transform is none.
void rasterizeGradientRamp(const GradientRecord& gradient, const ColorTransformRecord* transform,
                           uint8_t (&texels)[kRampTexels * 4]);

class GradientRamp final : public TextureSource {
 public:
  GradientRamp(const GradientRecord& gradient, const ColorTransformRecord* transform);
  ~GradientRamp() override;

  // The gradient and transform this entry now stands for; the texture is
  // kept and uploaded again on the next bind.
  void assign(const GradientRecord& gradient, const ColorTransformRecord* transform);
  bool matches(const GradientRecord& gradient, const ColorTransformRecord* transform) const;

  // Filter 0 is linear. A ramp lives in the one context of its renderer.
  // Uploads when new or reassigned; an allocation or
  // upload failure keeps the upload pending for the next bind.
  bool bind(TextureContext& context, int32_t unit, int32_t mipLevel, int32_t filter) override;
  void unbind(TextureContext& context, int32_t unit) override;
  void releaseGL(TextureContext* context, bool keepName) override;
  int32_t sourceWidth() const override { return kRampTexels; }
  int32_t sourceHeight() const override { return 1; }
  uint32_t flags(TextureContext&) const override { return 0; }

  const GradientRecord& gradient() const { return gradient_; }
  bool hasTransform() const { return hasTransform_; }
  bool needsUpload() const { return needsUpload_; }
  GLTexture* texture() const { return texture_.get(); }
  int32_t uploads() const { return uploads_; }

 private:
  friend class GradientRampCache;
  GradientRamp* next_ = nullptr;  // chain link (chained mode)
  uint16_t home_ = 0;
  GradientRecord gradient_;
  ColorTransformRecord transform_;
  bool hasTransform_ = false;
  bool needsUpload_ = true;
  int32_t uploads_ = 0;
  TextureContext* context_ = nullptr;
  std::unique_ptr<GLTexture> texture_;
};

class GradientRampCache {
 public:
  enum class Mode { Bounded, Chained };
  // GPU vendor code 3 (its driver stalls when a texture in use is
  // re-uploaded) chains; every other vendor is bounded.
  static Mode modeForVendor(int32_t vendorCode) { return vendorCode == 3 ? Mode::Chained : Mode::Bounded; }

  explicit GradientRampCache(Mode mode = Mode::Bounded) : mode_(mode) {}
  ~GradientRampCache() { clear(); }
  GradientRampCache(const GradientRampCache&) = delete;
  GradientRampCache& operator=(const GradientRampCache&) = delete;

  // Never null. The entry is borrowed for the draw at hand: a later lookup
  // may recycle it for another gradient.
  GradientRamp* findOrMake(const GradientRecord& gradient, const ColorTransformRecord* transform);
  // Deletes every ramp and its texture.
  void clear();
  // Lets every ramp drop its GL texture (a lost context).
  void releaseGL(TextureContext* context, bool keepName);

  static uint32_t hash(const GradientRecord& gradient, const ColorTransformRecord* transform);
  int32_t size() const { return size_; }
  Mode mode() const { return mode_; }
  GradientRamp* slot(int32_t i) const { return buckets_[i & (kRampBuckets - 1)]; }

 private:
  GradientRamp* findBounded(const GradientRecord& gradient, const ColorTransformRecord* transform,
                            int32_t home);
  GradientRamp* findChained(const GradientRecord& gradient, const ColorTransformRecord* transform,
                            int32_t home);
  void moveToHome(int32_t from, int32_t home);

  Mode mode_;
  int32_t size_ = 0;
  GradientRamp* buckets_[kRampBuckets] = {};
};

}  // namespace tq::gles
