// The filter classes' script halves: each constructor feeds its arguments
// through the property setters in a fixed order (quality before strength;
// the first setter that raises stops construction; the arguments of the
// last column of each class are skipped when null, so the native default
// stays), clone reads every property back (the stored, converted values)
// and constructs the same class, and the shader filter keeps its four
// extensions as the edges of one rectangle.
#include "bodies/Filters.bodies.h"
#include "api/glint/filters/BevelFilter.h"
#include "api/glint/filters/BitmapFilter.h"
#include "api/glint/filters/BlurFilter.h"
#include "api/glint/filters/ColorMatrixFilter.h"
#include "api/glint/filters/ConvolutionFilter.h"
#include "api/glint/filters/DisplacementMapFilter.h"
#include "api/glint/filters/DropShadowFilter.h"
#include "api/glint/filters/GlowFilter.h"
#include "api/glint/filters/GradientBevelFilter.h"
#include "api/glint/filters/GradientGlowFilter.h"
#include "api/glint/filters/ShaderFilter.h"
#include "api/glint/geom/Rectangle.h"

namespace api::impl {

using namespace api::glint_filters;
using api::glint_geom::Rectangle;

// Answers a default-made handle without reading self and without going through f.construct, unlike
// the subclasses' clones below, which build an object of their own class.
BitmapFilter BitmapFilter_clone(pc::FrameOf<BitmapFilter>& f, NN<BitmapFilter> self) { return BitmapFilter{}; }

void BlurFilter_ctor(pc::FrameOf<BlurFilter>& f, NN<BlurFilter> self, double blurX, double blurY, int32_t quality) {
  // The base constructor runs before any setter, here and in every constructor below.
  f.superConstruct<BitmapFilter>(self);
  // The setters convert as they store: blur goes into 0..255 with NaN kept, quality into 0..15. A
  // call with blurX 300 and quality 20 therefore leaves 255 and 15 in the record.
  self.set_blurX(blurX);
  self.set_blurY(blurY);
  self.set_quality(quality);
}
BitmapFilter BlurFilter_clone(pc::FrameOf<BlurFilter>& f, NN<BlurFilter> self) {
  // The getters give values that are already in range, so the new object's setters leave them as
  // they are: a blurX asked for as 300 is read here as 255 and stored as 255 again.
  return f.construct<BlurFilter>(self.blurX(), self.blurY(), self.quality());
}

void DropShadowFilter_ctor(pc::FrameOf<DropShadowFilter>& f, NN<DropShadowFilter> self, double distance, double angle,
                           uint32_t color, double alpha, double blurX, double blurY, double strength, int32_t quality,
                           bool inner, bool knockout, bool hideObject) {
  f.superConstruct<BitmapFilter>(self);
  self.set_distance(distance);
  self.set_angle(angle);
  // Colour and alpha share one ARGB word. This setter replaces the low 24 bits and keeps the alpha
  // byte, while set_alpha replaces the byte and keeps the colour, so neither call undoes the
  // other.
  self.set_color(color);
  self.set_alpha(alpha);
  self.set_blurX(blurX);
  self.set_blurY(blurY);
  // Runs ahead of strength although the parameter list has strength first; keep the two orders
  // apart when editing.
  self.set_quality(quality);
  // Stored as strength x 256, truncated and held to 0..65280. 1.3 becomes 332 and reads back as
  // 1.296875; 300 is held to 65280 and reads back as 255.
  self.set_strength(strength);
  self.set_inner(inner);
  self.set_knockout(knockout);
  // Kept inverted in the record: true here clears drawSource.
  self.set_hideObject(hideObject);
}
BitmapFilter DropShadowFilter_clone(pc::FrameOf<DropShadowFilter>& f, NN<DropShadowFilter> self) {
  // Arguments follow the constructor's parameter order, strength before quality, not the order of
  // its setter calls. A strength read back as 1.296875 is again exactly 332 once multiplied by
  // 256, so cloning a clone loses nothing more. The angle is held in radians and passes through
  // degrees on the way.
  return f.construct<DropShadowFilter>(self.distance(), self.angle(), self.color(), self.alpha(), self.blurX(),
                                       self.blurY(), self.strength(), self.quality(), self.inner(), self.knockout(),
                                       self.hideObject());
}

// Same conversions as the drop shadow, but over a glow record, which is given no distance, angle
// or hideObject.
void GlowFilter_ctor(pc::FrameOf<GlowFilter>& f, NN<GlowFilter> self, uint32_t color, double alpha, double blurX,
                     double blurY, double strength, int32_t quality, bool inner, bool knockout) {
  f.superConstruct<BitmapFilter>(self);
  self.set_color(color);
  self.set_alpha(alpha);
  self.set_blurX(blurX);
  self.set_blurY(blurY);
  self.set_quality(quality);
  self.set_strength(strength);
  self.set_inner(inner);
  self.set_knockout(knockout);
}
BitmapFilter GlowFilter_clone(pc::FrameOf<GlowFilter>& f, NN<GlowFilter> self) {
  // Colour and alpha are read as two properties although one word holds both; the new object's
  // setters join them again.
  return f.construct<GlowFilter>(self.color(), self.alpha(), self.blurX(), self.blurY(), self.strength(),
                                 self.quality(), self.inner(), self.knockout());
}

void BevelFilter_ctor(pc::FrameOf<BevelFilter>& f, NN<BevelFilter> self, double distance, double angle,
                      uint32_t highlightColor, double highlightAlpha, uint32_t shadowColor, double shadowAlpha,
                      double blurX, double blurY, double strength, int32_t quality, String* type, bool knockout) {
  f.superConstruct<BitmapFilter>(self);
  self.set_distance(distance);
  self.set_angle(angle);
  // The bevel has two ARGB words, one for the highlight and one for the shadow. Each colour and
  // alpha pair touches only its own word, so shadowAlpha cannot disturb the highlight.
  self.set_highlightColor(highlightColor);
  self.set_highlightAlpha(highlightAlpha);
  self.set_shadowColor(shadowColor);
  self.set_shadowAlpha(shadowAlpha);
  self.set_blurX(blurX);
  self.set_blurY(blurY);
  self.set_quality(quality);
  self.set_strength(strength);
  // A null type raises 2007 here. By then everything above has been written to the record and
  // knockout has not.
  self.set_type(type);
  self.set_knockout(knockout);
}
BitmapFilter BevelFilter_clone(pc::FrameOf<BevelFilter>& f, NN<BevelFilter> self) {
  return f.construct<BevelFilter>(self.distance(), self.angle(), self.highlightColor(), self.highlightAlpha(),
                                  self.shadowColor(), self.shadowAlpha(), self.blurX(), self.blurY(),
                                  self.strength(), self.quality(), self.type(), self.knockout());
}

namespace {

// Shared by both gradient constructors. G is resolved at compile time, so it only has to offer
// setters with these names. The helper does not run the base constructor; the caller must do that
// first.
template <class G>
void constructGradient(pc::Frame& f, NN<G> self, double distance, double angle, builtin::Array colors,
                       builtin::Array alphas, builtin::Array ratios, double blurX, double blurY, double strength,
                       int32_t quality, String* type, bool knockout) {
  self.set_distance(distance);
  self.set_angle(angle);
  // A null array leaves the record's own stops for that column, independently of the other two. At
  // most 16 elements are read from an array, so a list of 20 colours is cut to 16.
  if (colors.p) self.set_colors(colors);
  if (alphas.p) self.set_alphas(alphas);
  if (ratios.p) self.set_ratios(ratios);
  self.set_blurX(blurX);
  self.set_blurY(blurY);
  self.set_quality(quality);
  self.set_strength(strength);
  self.set_type(type);
  self.set_knockout(knockout);
}

}  // namespace

void GradientGlowFilter_ctor(pc::FrameOf<GradientGlowFilter>& f, NN<GradientGlowFilter> self, double distance,
                             double angle, builtin::Array colors, builtin::Array alphas, builtin::Array ratios,
                             double blurX, double blurY, double strength, int32_t quality, String* type,
                             bool knockout) {
  f.superConstruct<BitmapFilter>(self);
  // The two gradient classes use the same record type. The flag that tells them apart is given
  // when the native object is made (false here, true for the bevel), so nothing in the script
  // constructor sets it.
  constructGradient(f, self, distance, angle, colors, alphas, ratios, blurX, blurY, strength, quality, type, knockout);
}
BitmapFilter GradientGlowFilter_clone(pc::FrameOf<GradientGlowFilter>& f, NN<GradientGlowFilter> self) {
  // The three arrays come from the record's stops, not from the arrays the caller once passed in.
  return f.construct<GradientGlowFilter>(self.distance(), self.angle(), self.colors(), self.alphas(), self.ratios(),
                                         self.blurX(), self.blurY(), self.strength(), self.quality(), self.type(),
                                         self.knockout());
}

void GradientBevelFilter_ctor(pc::FrameOf<GradientBevelFilter>& f, NN<GradientBevelFilter> self, double distance,
                              double angle, builtin::Array colors, builtin::Array alphas, builtin::Array ratios,
                              double blurX, double blurY, double strength, int32_t quality, String* type,
                              bool knockout) {
  f.superConstruct<BitmapFilter>(self);
  constructGradient(f, self, distance, angle, colors, alphas, ratios, blurX, blurY, strength, quality, type, knockout);
}
BitmapFilter GradientBevelFilter_clone(pc::FrameOf<GradientBevelFilter>& f, NN<GradientBevelFilter> self) {
  return f.construct<GradientBevelFilter>(self.distance(), self.angle(), self.colors(), self.alphas(), self.ratios(),
                                          self.blurX(), self.blurY(), self.strength(), self.quality(), self.type(),
                                          self.knockout());
}

void ColorMatrixFilter_ctor(pc::FrameOf<ColorMatrixFilter>& f, NN<ColorMatrixFilter> self, builtin::Array matrix) {
  f.superConstruct<BitmapFilter>(self);
  // The setter raises 2007 on null, so this test is what makes the argument optional. An array
  // with fewer than 20 numbers is filled up with 0: five elements give five values and fifteen
  // zeros.
  if (matrix.p) self.set_matrix(matrix);
}
BitmapFilter ColorMatrixFilter_clone(pc::FrameOf<ColorMatrixFilter>& f, NN<ColorMatrixFilter> self) {
  return f.construct<ColorMatrixFilter>(self.matrix());
}

void ConvolutionFilter_ctor(pc::FrameOf<ConvolutionFilter>& f, NN<ConvolutionFilter> self, double matrixX,
                            double matrixY, builtin::Array matrix, double divisor, double bias, bool preserveAlpha,
                            bool clamp, uint32_t color, double alpha) {
  f.superConstruct<BitmapFilter>(self);
  // Both dimensions come before the matrix because each one is truncated, held to 0..15 and
  // resizes the kernel. With 3.7 and 3 the kernel is 3 by 3 when the matrix values arrive; set
  // afterwards, the sizes would reshape values already stored.
  self.set_matrixX(matrixX);
  self.set_matrixY(matrixY);
  // With a null matrix the kernel keeps the values it has after the resizing above.
  if (matrix.p) self.set_matrix(matrix);
  // Divisor and bias are stored as float, so 0.1 reads back slightly different. A clone stores the
  // same float again.
  self.set_divisor(divisor);
  self.set_bias(bias);
  self.set_preserveAlpha(preserveAlpha);
  self.set_clamp(clamp);
  self.set_color(color);
  self.set_alpha(alpha);
}
BitmapFilter ConvolutionFilter_clone(pc::FrameOf<ConvolutionFilter>& f, NN<ConvolutionFilter> self) {
  return f.construct<ConvolutionFilter>(self.matrixX(), self.matrixY(), self.matrix(), self.divisor(), self.bias(),
                                        self.preserveAlpha(), self.clamp(), self.color(), self.alpha());
}

void DisplacementMapFilter_ctor(pc::FrameOf<DisplacementMapFilter>& f, NN<DisplacementMapFilter> self,
                                api::glint_display::BitmapData mapBitmap, api::glint_geom::Point mapPoint,
                                uint32_t componentX, uint32_t componentY, double scaleX, double scaleY, String* mode,
                                uint32_t color, double alpha) {
  f.superConstruct<BitmapFilter>(self);
  // Null would raise 2007 in the setter, so the test lets a filter be made before it has a map. A
  // bitmap data without its core still raises 2015 and ends construction here.
  if (mapBitmap.p) self.set_mapBitmap(mapBitmap);
  if (mapPoint.p) self.set_mapPoint(mapPoint);
  // Components are stored as given, with no clamping, unlike blur or quality.
  self.set_componentX(componentX);
  self.set_componentY(componentY);
  self.set_scaleX(scaleX);
  self.set_scaleY(scaleY);
  // Accepts "wrap", "clamp", "ignore" or "color". Null raises 2007 and other text 2008, in both
  // cases before colour and alpha are set.
  self.set_mode(mode);
  self.set_color(color);
  self.set_alpha(alpha);
}
BitmapFilter DisplacementMapFilter_clone(pc::FrameOf<DisplacementMapFilter>& f, NN<DisplacementMapFilter> self) {
  // Should the bitmap or point getter answer null, the constructor skips that argument instead of
  // raising 2007.
  return f.construct<DisplacementMapFilter>(self.mapBitmap(), self.mapPoint(), self.componentX(), self.componentY(),
                                            self.scaleX(), self.scaleY(), self.mode(), self.color(), self.alpha());
}

void ShaderFilter_ctor(pc::FrameOf<ShaderFilter>& f, NN<ShaderFilter> self, api::glint_display::Shader shader) {
  f.superConstruct<BitmapFilter>(self);
  // Null is skipped, since the setter would raise 2007. A shader that has not received byte code
  // raises 2171 here; whether its program suits filters is checked later, in prepare.
  if (shader.p) self.set_shader(shader);
}
BitmapFilter ShaderFilter_clone(pc::FrameOf<ShaderFilter>& f, NN<ShaderFilter> self) {
  return f.construct<ShaderFilter>(self.shader());
}

// The extensions are the edges of _extendBy; an edge setter keeps the
// opposite edge, so setting the left one moves x and width together.
int32_t ShaderFilter_get_leftExtension(pc::FrameOf<ShaderFilter>& f, NN<ShaderFilter> self) {
  // The rectangle is made from the record's four edges as left, top, right - left and bottom -
  // top, so its left is the stored left edge.
  return pc::toInt32(f.deref(self._extendBy()).left());
}
// Reads the rectangle, moves one edge and writes it back. With left 4 and right 10 the rectangle
// has x 4 and width 6; setting left to 1 gives x 1 and width 9, so right stays 10.
void ShaderFilter_set_leftExtension(pc::FrameOf<ShaderFilter>& f, NN<ShaderFilter> self, int32_t value) {
  NN<Rectangle> r = f.deref(self._extendBy());
  r.set_left(double(value));
  // Changing the rectangle alone does not reach the filter's record; this write does. It is also
  // where a negative edge is refused with 2006.
  self.set__extendBy(r);
}
int32_t ShaderFilter_get_topExtension(pc::FrameOf<ShaderFilter>& f, NN<ShaderFilter> self) {
  return pc::toInt32(f.deref(self._extendBy()).top());
}
void ShaderFilter_set_topExtension(pc::FrameOf<ShaderFilter>& f, NN<ShaderFilter> self, int32_t value) {
  NN<Rectangle> r = f.deref(self._extendBy());
  // With top 3 and bottom 8, setting top to 0 turns y 3, height 5 into y 0, height 8.
  r.set_top(double(value));
  self.set__extendBy(r);
}
int32_t ShaderFilter_get_rightExtension(pc::FrameOf<ShaderFilter>& f, NN<ShaderFilter> self) {
  // Right is x plus width, which undoes the subtraction made when the rectangle was built: 4 + 6
  // gives the stored 10.
  return pc::toInt32(f.deref(self._extendBy()).right());
}
void ShaderFilter_set_rightExtension(pc::FrameOf<ShaderFilter>& f, NN<ShaderFilter> self, int32_t value) {
  NN<Rectangle> r = f.deref(self._extendBy());
  // Only the width changes: with left 4, a right of 20 gives width 16 and x stays 4.
  r.set_right(double(value));
  self.set__extendBy(r);
}
int32_t ShaderFilter_get_bottomExtension(pc::FrameOf<ShaderFilter>& f, NN<ShaderFilter> self) {
  return pc::toInt32(f.deref(self._extendBy()).bottom());
}
void ShaderFilter_set_bottomExtension(pc::FrameOf<ShaderFilter>& f, NN<ShaderFilter> self, int32_t value) {
  NN<Rectangle> r = f.deref(self._extendBy());
  // Changes the height and leaves y alone: with top 3, a bottom of 12 gives height 9.
  r.set_bottom(double(value));
  self.set__extendBy(r);
}

}  // namespace api::impl
