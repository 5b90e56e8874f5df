/*
 * Builds and combines 4x4 transforms, and keeps the layer tree and its geometry. Points are row
 * vectors, so translation sits in the fourth row and the left factor of a product applies first. A
 * layer stores bounds, position and anchor; its frame is computed from them on each call. Parents
 * own their sublayers through references, while the link back up is a plain pointer.
 */
#include "standin/quartzcore/layer.h"

#include <algorithm>
#include <cmath>

namespace tq::standin::quartzcore {

bool CATransform3DIsIdentity(const CATransform3D& t) { return t == CATransform3DIdentity; }

CATransform3D CATransform3DMakeTranslation(CGFloat tx, CGFloat ty, CGFloat tz) {
  CATransform3D t;
  t.m41 = tx;
  t.m42 = ty;
  t.m43 = tz;
  return t;
}

CATransform3D CATransform3DMakeScale(CGFloat sx, CGFloat sy, CGFloat sz) {
  CATransform3D t;
  t.m11 = sx;
  t.m22 = sy;
  t.m33 = sz;
  return t;
}

// The angle is in radians and the axis may have any length but zero, which gives the identity. A
// quarter turn about z has m12 = 1 and m21 = -1, taking (1, 0) to (0, 1).
CATransform3D CATransform3DMakeRotation(CGFloat angle, CGFloat x, CGFloat y, CGFloat z) {
  CGFloat len = std::sqrt(x * x + y * y + z * z);
  if (len == 0) return CATransform3DIdentity;
  x /= len;
  y /= len;
  z /= len;
  CGFloat c = std::cos(angle), s = std::sin(angle), k = 1 - c;
  CATransform3D t;
  t.m11 = c + k * x * x;
  t.m12 = k * x * y + s * z;
  t.m13 = k * x * z - s * y;
  t.m21 = k * x * y - s * z;
  t.m22 = c + k * y * y;
  t.m23 = k * y * z + s * x;
  t.m31 = k * x * z + s * y;
  t.m32 = k * y * z - s * x;
  t.m33 = c + k * z * z;
  return t;
}

CATransform3D CATransform3DConcat(const CATransform3D& a, const CATransform3D& b) {
  // Both matrices are walked as flat arrays of sixteen, so the fields must stay declared row by
  // row.
  const CGFloat* A = &a.m11;
  const CGFloat* B = &b.m11;
  CATransform3D r;
  CGFloat* R = &r.m11;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      CGFloat sum = 0;
      for (int k = 0; k < 4; ++k) sum += A[i * 4 + k] * B[k * 4 + j];
      R[i * 4 + j] = sum;
    }
  return r;
}

CATransform3D CATransform3DMakeAffineTransform(const CGAffineTransform& t) {
  CATransform3D r;
  r.m11 = t.a;
  r.m12 = t.b;
  r.m21 = t.c;
  r.m22 = t.d;
  r.m41 = t.tx;
  r.m42 = t.ty;
  return r;
}

bool CATransform3DIsAffine(const CATransform3D& t) {
  return t.m13 == 0 && t.m14 == 0 && t.m23 == 0 && t.m24 == 0 && t.m31 == 0 && t.m32 == 0 && t.m33 == 1 &&
         t.m34 == 0 && t.m43 == 0 && t.m44 == 1;
}

// Drops the z and perspective entries unchecked; only when CATransform3DIsAffine() holds is
// nothing lost.
CGAffineTransform CATransform3DGetAffineTransform(const CATransform3D& t) {
  return {t.m11, t.m12, t.m21, t.m22, t.m41, t.m42};
}

CGRect CALayer::frame() const {
  // Bounds centred on the anchor, transformed about the anchor, moved to the
  // position.
  CGRect local{{-bounds_.size.width * anchor_.x, -bounds_.size.height * anchor_.y}, bounds_.size};
  // Size 100 x 50 at position (200, 100), anchor in the middle: local starts at (-50, -25) and the
  // frame at (150, 75).
  CGRect r = coregraphics::CGRectApplyAffineTransform(local, CATransform3DGetAffineTransform(transform_));
  r.origin.x += position_.x;
  r.origin.y += position_.y;
  return r;
}

// Inverts frame() only under an identity transform: with a scale of 2, frame() then answers twice
// the size set here.
void CALayer::setFrame(CGRect frame) {
  frame = coregraphics::CGRectStandardize(frame);
  bounds_.size = frame.size;
  position_ = {frame.origin.x + frame.size.width * anchor_.x, frame.origin.y + frame.size.height * anchor_.y};
}

void CALayer::addSublayer(const Ref<CALayer>& layer) {
  if (!layer || layer.get() == this) return;
  // Removal may drop the old parent's reference, perhaps the last. A layer already in this parent
  // moves to the end.
  Ref<CALayer> keep = layer;
  layer->removeFromSuperlayer();
  layer->superlayer_ = this;
  sublayers_.push_back(keep);
}

void CALayer::removeFromSuperlayer() {
  CALayer* parent = superlayer_;
  if (!parent) return;
  superlayer_ = nullptr;
  // Keeps this object alive while the erase still compares against it.
  Ref<CALayer> keep(this);
  std::erase_if(parent->sublayers_, [&](const Ref<CALayer>& l) { return l.get() == this; });
}

namespace {
thread_local int tDepth = 0;
thread_local bool tDisable = false;
}  // namespace

void CATransaction::begin() { ++tDepth; }
void CATransaction::commit() {
  // Only the outermost commit clears the flag, so one set in a nested transaction lasts until
  // then. A commit without a begin changes nothing.
  if (tDepth > 0 && --tDepth == 0) tDisable = false;
}
void CATransaction::setDisableActions(bool disable) { tDisable = disable; }
bool CATransaction::disableActions() { return tDisable; }
int CATransaction::depth() { return tDepth; }

}  // namespace tq::standin::quartzcore
