/*
 * Turns a gradient and its optional colour transform into 256 premultiplied texels and shares the
 * resulting textures through a cache. A draw asks findOrMake for an entry, which clamps and rekeys
 * the record, picks a home bucket and leaves the search to the bounded or the chained variant.
 * Rasterizing waits until the entry is bound, so an entry that is never bound costs no texels. The
 * needsUpload_ flag ties the steps together: assign and releaseGL set it, and a successful upload
 * clears it.
 */
#include "render/gles/gradient_ramp.h"

#include <algorithm>

#include "render/raster/fill_source.h"

namespace tq::gles {
namespace {

inline constexpr int32_t kRampFormatRow = 15;  // R, G, B, A bytes

// Goes by the stored kind alone, so a record whose fields were edited still counts as whatever its
// kind says.
bool transformPresent(const ColorTransformRecord* t) { return t && t->kind != ColorTransformRecord::kIdentity; }

bool sameTransform(const ColorTransformRecord& a, const ColorTransformRecord& b) {
  return a.kind == b.kind && a.alphaMultiplier == b.alphaMultiplier && a.alphaOffset == b.alphaOffset &&
         a.redMultiplier == b.redMultiplier && a.redOffset == b.redOffset &&
         a.greenMultiplier == b.greenMultiplier && a.greenOffset == b.greenOffset &&
         a.blueMultiplier == b.blueMultiplier && a.blueOffset == b.blueOffset;
}

// The offset passes through uint16_t because a negative one would otherwise sign-extend over the
// multiplier: 256 and -1 pack to 0x0100ffff, not 0xffffffff.
uint32_t packPair(int16_t multiplier, int16_t offset) {
  return (uint32_t(uint16_t(multiplier)) << 16) | uint16_t(offset);
}

}  // namespace

void rasterizeGradientRamp(const GradientRecord& gradient, const ColorTransformRecord* transform,
                           uint8_t (&texels)[kRampTexels * 4]) {
  tq::GradientRecord stops;
  // Clamping comes before the narrowing to a byte. A count of 256 cast directly would become 0 and
  // lose the gradient; clamped first, it reads the maximum number of stops and stays inside the
  // arrays.
  stops.count = uint8_t(std::clamp(gradient.count, 0, kMaxGradientStops));
  const bool withTransform = transformPresent(transform);
  for (int i = 0; i < stops.count; ++i) {
    stops.ratios[i] = gradient.ratios[i];
    stops.colors[i] = withTransform ? applyColorTransform(*transform, gradient.colors[i]) : gradient.colors[i];
  }
  tq::GradientRamp words;
  buildGradientRamp(stops, words, gradient.interpolation);
  for (int i = 0; i < kRampTexels; ++i) {
    // The word holds alpha in its top byte, then red, green and blue, while the texture wants R,
    // G, B, A in memory. 0x80402010 is written as 40 20 10 80, and shifting rather than copying
    // keeps that independent of the machine's byte order.
    const uint32_t w = words[i];
    texels[i * 4 + 0] = uint8_t(w >> 16);
    texels[i * 4 + 1] = uint8_t(w >> 8);
    texels[i * 4 + 2] = uint8_t(w);
    texels[i * 4 + 3] = uint8_t(w >> 24);
  }
}

GradientRamp::GradientRamp(const GradientRecord& gradient, const ColorTransformRecord* transform) {
  assign(gradient, transform);
}

GradientRamp::~GradientRamp() = default;

void GradientRamp::assign(const GradientRecord& gradient, const ColorTransformRecord* transform) {
  gradient_ = gradient;
  // matches clamps the incoming count the same way, so an oversized record still equals the entry
  // made from it.
  gradient_.count = std::clamp(gradient.count, 0, kMaxGradientStops);
  hasTransform_ = transformPresent(transform);
  transform_ = hasTransform_ ? *transform : ColorTransformRecord();
  needsUpload_ = true;
}

// Compares the stops themselves, not rampKey, so two gradients with colliding keys are told apart.
// Entries past the count are ignored, and the transform is dereferenced only when it is present,
// which lets null and identity match each other.
bool GradientRamp::matches(const GradientRecord& g, const ColorTransformRecord* transform) const {
  const int32_t count = std::clamp(g.count, 0, kMaxGradientStops);
  if (count != gradient_.count || g.type != gradient_.type || g.interpolation != gradient_.interpolation)
    return false;
  const bool present = transformPresent(transform);
  if (present != hasTransform_ || (present && !sameTransform(*transform, transform_))) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (g.ratios[i] != gradient_.ratios[i] || g.colors[i] != gradient_.colors[i]) return false;
  }
  return true;
}

bool GradientRamp::bind(TextureContext& context, int32_t unit, int32_t mipLevel, int32_t filter) {
  (void)mipLevel;
  if (filter == 0) filter = kFilterLinear;
  context_ = &context;
  if (!texture_) texture_ = std::make_unique<GLTexture>(context, this);
  // Without valid GL storage, whatever was uploaded before is gone, so the upload is made pending
  // even if the gradient has not changed.
  if (!texture_->isValid()) {
    needsUpload_ = true;
    if (!texture_->allocate(kRampTexels, 1, kRampFormatRow)) return false;
  }
  if (needsUpload_) {
    uint8_t texels[kRampTexels * 4];
    rasterizeGradientRamp(gradient_, hasTransform_ ? &transform_ : nullptr, texels);
    // The flag is cleared only on success, so a failed upload is tried again at the next bind;
    // uploads_ counts the successful ones.
    if (texture_->upload(0, 0, kRampTexels, 1, texels, sizeof texels, kRampFormatRow)) {
      needsUpload_ = false;
      ++uploads_;
    }
  }
  return texture_->bind(unit, filter);
}

void GradientRamp::unbind(TextureContext& context, int32_t unit) {
  (void)context;
  if (texture_) texture_->unbind(unit);
}

void GradientRamp::releaseGL(TextureContext* context, bool keepName) {
  (void)context;
  if (texture_) texture_->releaseGL(keepName);
  // The stops stay in the entry, so the next bind can rebuild the texels without the caller
  // supplying the gradient again.
  needsUpload_ = true;
}

uint32_t GradientRampCache::hash(const GradientRecord& gradient, const ColorTransformRecord* t) {
  if (!transformPresent(t)) return gradient.rampKey;
  const uint32_t w1 = packPair(t->alphaMultiplier, t->alphaOffset), w2 = packPair(t->redMultiplier, t->redOffset),
                 w3 = packPair(t->greenMultiplier, t->greenOffset), w4 = packPair(t->blueMultiplier, t->blueOffset);
  // The shifts keep equal pairs in different channels from cancelling out under XOR. Since only
  // the low nine bits choose a bucket, the folds below bring the multipliers, which sit in the
  // upper halves, down to where they count.
  uint32_t d = w1 ^ (w2 << 2) ^ (w3 << 4) ^ (w4 << 8);
  d ^= d >> 16;
  return gradient.rampKey ^ d ^ ((d >> 8) & 0xff);
}

GradientRamp* GradientRampCache::findOrMake(const GradientRecord& gradient, const ColorTransformRecord* transform) {
  // The key is recomputed rather than trusted: a record whose stops were
  // changed without the key would otherwise land in a bucket that never
  // finds it again.
  GradientRecord keyed = gradient;
  keyed.count = std::clamp(gradient.count, 0, kMaxGradientStops);
  keyed.rampKey = gradientRampKey(keyed);
  // The mask works as a modulo because kRampBuckets is a power of two: 0x1234 & 511 gives bucket
  // 52.
  const int32_t home = int32_t(hash(keyed, transform) & (kRampBuckets - 1));
  return mode_ == Mode::Chained ? findChained(keyed, transform, home) : findBounded(keyed, transform, home);
}

// Rotates the run by one: the entry at from lands on home and those between shift one slot away,
// keeping their order. Slots wrap, so from 1 to home 510 the swaps go through 0 and 511. Only
// pointers move, so entries handed out earlier keep their addresses.
void GradientRampCache::moveToHome(int32_t from, int32_t home) {
  for (int32_t s = from; s != home;) {
    const int32_t prev = (s + kRampBuckets - 1) & (kRampBuckets - 1);
    std::swap(buckets_[s], buckets_[prev]);
    s = prev;
  }
}

GradientRamp* GradientRampCache::findBounded(const GradientRecord& gradient, const ColorTransformRecord* transform,
                                             int32_t home) {
  // The run of entries with this home starts at the home slot; hits move to
  // its front, so the entry at its end is the least recently used one.
  int32_t candidate = -1;
  for (int32_t step = 0; step < kRampBuckets; ++step) {
    const int32_t s = (home + step) & (kRampBuckets - 1);
    GradientRamp* e = buckets_[s];
    if (!e) {
      candidate = s;
      break;
    }
    if (e->home_ != home) {
      // Another home's entry ends the run. If it sits on the home slot itself, it is the one
      // replaced; otherwise the run gives up its own last entry. With home 10 and a foreign entry
      // at 13, slot 12 is recycled.
      candidate = step == 0 ? s : ((s + kRampBuckets - 1) & (kRampBuckets - 1));
      break;
    }
    if (e->matches(gradient, transform)) {
      moveToHome(s, home);
      return buckets_[home];
    }
  }
  // Came round: the whole table is this home's run; its end is the oldest.
  if (candidate < 0) candidate = (home + kRampBuckets - 1) & (kRampBuckets - 1);
  GradientRamp*& slot = buckets_[candidate];
  if (slot) {
    slot->assign(gradient, transform);
  } else {
    slot = new GradientRamp(gradient, transform);
    ++size_;
  }
  // Needed for recycled entries too, since one taken from the home slot may still carry another
  // bucket's number, and the search above would then stop at it.
  slot->home_ = uint16_t(home);
  moveToHome(candidate, home);
  return buckets_[home];
}

GradientRamp* GradientRampCache::findChained(const GradientRecord& gradient, const ColorTransformRecord* transform,
                                             int32_t home) {
  GradientRamp* last = nullptr;
  GradientRamp* beforeLast = nullptr;
  for (GradientRamp* e = buckets_[home]; e; e = e->next_) {
    // A hit leaves the chain as it is, so age here means time since the entry was made or
    // recycled, not since its last use.
    if (e->matches(gradient, transform)) return e;
    beforeLast = last;
    last = e;
  }
  // The limit covers the whole cache, but only an entry of this chain can be recycled. An empty
  // chain therefore still gets a new entry, and size_ can pass kMaxChainedRamps.
  if (size_ >= kMaxChainedRamps && last) {
    // Full: the chain's oldest entry (new ones go to the head) is recycled.
    if (beforeLast) {
      // The new tail is cut off before the old one is linked in front, otherwise the chain would
      // become a loop. A lone entry is already the head and needs no relinking; home_ stays right
      // because the entry does not change buckets.
      beforeLast->next_ = nullptr;
      last->next_ = buckets_[home];
      buckets_[home] = last;
    }
    last->assign(gradient, transform);
    return last;
  }
  auto* e = new GradientRamp(gradient, transform);
  e->home_ = uint16_t(home);
  e->next_ = buckets_[home];
  buckets_[home] = e;
  ++size_;
  return e;
}

void GradientRampCache::clear() {
  for (GradientRamp*& head : buckets_) {
    while (head) {
      GradientRamp* e = head;
      // The link is read before the entry is deleted. Bounded slots hold one entry each, so the
      // slot is simply emptied; pointers from earlier lookups are dangling afterwards.
      head = mode_ == Mode::Chained ? e->next_ : nullptr;
      delete e;
    }
  }
  size_ = 0;
}

void GradientRampCache::releaseGL(TextureContext* context, bool keepName) {
  for (GradientRamp* head : buckets_) {
    for (GradientRamp* e = head; e; e = mode_ == Mode::Chained ? e->next_ : nullptr) e->releaseGL(context, keepName);
  }
}

}  // namespace tq::gles
