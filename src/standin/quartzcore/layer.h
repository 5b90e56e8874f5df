#pragma once
// Layers: the geometry a view keeps (bounds, position, anchor point, 3D
// transform, contents scale) and, for GL drawing, the drawable properties of
// a CAEAGLLayer. Layers are not composited: the screen is the last GL
// drawable presented. Main thread.

#include <string>
#include <vector>

#include "standin/corefoundation/object.h"
#include "standin/coregraphics/geometry.h"

namespace tq::standin::quartzcore {

using coregraphics::CGAffineTransform;
using coregraphics::CGFloat;
using coregraphics::CGPoint;
using coregraphics::CGRect;

struct CATransform3D {
  CGFloat m11 = 1, m12 = 0, m13 = 0, m14 = 0;
  CGFloat m21 = 0, m22 = 1, m23 = 0, m24 = 0;
  CGFloat m31 = 0, m32 = 0, m33 = 1, m34 = 0;
  CGFloat m41 = 0, m42 = 0, m43 = 0, m44 = 1;
  friend bool operator==(const CATransform3D&, const CATransform3D&) = default;
};
inline constexpr CATransform3D CATransform3DIdentity{};
bool CATransform3DIsIdentity(const CATransform3D& t);
CATransform3D CATransform3DMakeTranslation(CGFloat tx, CGFloat ty, CGFloat tz);
CATransform3D CATransform3DMakeScale(CGFloat sx, CGFloat sy, CGFloat sz);
CATransform3D CATransform3DMakeRotation(CGFloat angle, CGFloat x, CGFloat y, CGFloat z);
// a then b.
CATransform3D CATransform3DConcat(const CATransform3D& a, const CATransform3D& b);
CATransform3D CATransform3DMakeAffineTransform(const CGAffineTransform& t);
bool CATransform3DIsAffine(const CATransform3D& t);
CGAffineTransform CATransform3DGetAffineTransform(const CATransform3D& t);

class CALayer : public Object {
 public:
  static Ref<CALayer> layer() { return Ref<CALayer>(new CALayer()); }

  CGRect bounds() const { return bounds_; }
  void setBounds(CGRect b) { bounds_ = b; }
  CGPoint position() const { return position_; }
  void setPosition(CGPoint p) { position_ = p; }
  CGPoint anchorPoint() const { return anchor_; }
  void setAnchorPoint(CGPoint p) { anchor_ = p; }
  const CATransform3D& transform() const { return transform_; }
  void setTransform(const CATransform3D& t) { transform_ = t; }
  // The bounding box in the superlayer of the transformed bounds.
  CGRect frame() const;
  // Keeps the transform; sets position and bounds size.
  void setFrame(CGRect frame);
  CGFloat contentsScale() const { return contentsScale_; }
  void setContentsScale(CGFloat s) { contentsScale_ = s > 0 ? s : 1; }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool o) { opaque_ = o; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool h) { hidden_ = h; }

  void addSublayer(const Ref<CALayer>& layer);
  void removeFromSuperlayer();
  CALayer* superlayer() const { return superlayer_; }
  const std::vector<Ref<CALayer>>& sublayers() const { return sublayers_; }

 protected:
  CALayer() = default;

 private:
  CGRect bounds_;
  CGPoint position_;
  CGPoint anchor_{0.5, 0.5};
  CATransform3D transform_;
  CGFloat contentsScale_ = 1;
  bool opaque_ = false;
  bool hidden_ = false;
  CALayer* superlayer_ = nullptr;
  std::vector<Ref<CALayer>> sublayers_;
};

inline constexpr const char* kEAGLColorFormatRGBA8 = "EAGLColorFormatRGBA8";
inline constexpr const char* kEAGLColorFormatRGB565 = "EAGLColorFormatRGB565";

struct EAGLDrawableProperties {
  bool retainedBacking = false;
  std::string colorFormat = kEAGLColorFormatRGBA8;
};

class CAEAGLLayer : public CALayer {
 public:
  static Ref<CAEAGLLayer> layer() { return Ref<CAEAGLLayer>(new CAEAGLLayer()); }
  const EAGLDrawableProperties& drawableProperties() const { return properties_; }
  void setDrawableProperties(const EAGLDrawableProperties& p) { properties_ = p; }

 private:
  CAEAGLLayer() = default;
  EAGLDrawableProperties properties_;
};

// Transactions group layer changes; there are no animations to commit, so
// they only keep their nesting and the disable-actions flag.
struct CATransaction {
  static void begin();
  static void commit();
  static void flush() {}
  static void setDisableActions(bool disable);
  static bool disableActions();
  static int depth();
};

}  // namespace tq::standin::quartzcore
