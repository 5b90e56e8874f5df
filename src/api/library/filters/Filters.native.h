// The filter classes' native objects: each script filter embeds the one
// filter record its properties address (a glow, bevel or gradient filter
// only its own, never a drop shadow beside it), and its accessors convert
// and clamp on every write as the record expects. Errors go through the
// natives' check layer (2005, 2007, 2008) or are raised here (2006, 2171).
// Definitions in filter_natives.cpp.
//
// `mapBitmap` holds the bitmap data's core through a counted view
// (bitmap_data_natives.h). `prepare` runs before a filter is used (only a
// shader filter does anything: it needs its shader's compiled program);
// createFilterScriptObject turns a native filter (a display object's,
// as the timeline gave it) into a new script object of its class.
#pragma once

#include <cstdint>

#include "api_handles.h"
#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/color_filters.h"
#include "bitmap/filters/displacement_filter.h"
#include "bitmap/filters/shader_filter.h"
#include "bitmap/filters/shadow_filters.h"
#include "gc/collector/gc_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace api {

// The class object of every filter class.
class FilterClass : public tq::ClassClosure {
 public:
  FilterClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class BitmapFilterObject : public tq::ScriptObject {
 public:
  BitmapFilterObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  // The embedded record the properties and the filter machinery use (none
  // for a plain BitmapFilter).
  virtual tq::CoreBitmapFilter* nativeFilter() { return nullptr; }
  // Run before the filter is applied or assigned to a display object.
  virtual void prepare() {}
  // The record's type id, -1 for none.
  int32_t filterType() {
    tq::CoreBitmapFilter* f = nativeFilter();
    return f ? int32_t(f->filterType()) : -1;
  }
};

// The shadow family's conversions, over whichever record a class embeds.
namespace shadow {
double blur(double value);         // 0..255, NaN kept
int32_t quality(int32_t value);    // 0..15
int32_t strength(double value);    // x 256 truncated, 0..65280, NaN 0
double angleToRadians(double degrees);
double angleToDegrees(double radians);
uint32_t withColor(uint32_t argb, uint32_t rgb);  // the alpha byte kept
uint32_t withAlpha(uint32_t argb, double alpha);  // the byte of alpha x 255
double alphaOf(uint32_t argb);
// "inner", "full" or "outer" from the flags; the setter: null is 2007.
tq::String* typeName(tq::ScriptObject* self, const tq::CoreDropShadowFilter& f);
void setType(tq::ScriptObject* self, tq::CoreDropShadowFilter& f, tq::String* value);
}  // namespace shadow

// The accessors every shadow-family class has over its record `r_`.
#define TQ_SHADOW_ACCESSORS                                                        \
  double get_blurX() { return r_.blurX; }                                          \
  void set_blurX(double v) { r_.blurX = shadow::blur(v); }                         \
  double get_blurY() { return r_.blurY; }                                          \
  void set_blurY(double v) { r_.blurY = shadow::blur(v); }                         \
  int32_t get_quality() { return r_.quality; }                                     \
  void set_quality(int32_t v) { r_.quality = shadow::quality(v); }                 \
  double get_strength() { return r_.strength / 256.0; }                            \
  void set_strength(double v) { r_.strength = shadow::strength(v); }               \
  bool get_knockout() { return r_.knockout; }                                      \
  void set_knockout(bool v) { r_.knockout = v; }                                   \
  tq::CoreBitmapFilter* nativeFilter() override { return &r_; }
#define TQ_DISTANCE_ANGLE_ACCESSORS                                                 \
  double get_distance() { return r_.distance; }                                    \
  void set_distance(double v) { r_.distance = v; }                                 \
  double get_angle() { return shadow::angleToDegrees(r_.angle); }                  \
  void set_angle(double v) { r_.angle = shadow::angleToRadians(v); }
#define TQ_COLOR_ALPHA_ACCESSORS(field)                                            \
  uint32_t get_color() { return field & 0xFFFFFFu; }                               \
  void set_color(uint32_t v) { field = shadow::withColor(field, v); }              \
  double get_alpha() { return shadow::alphaOf(field); }                            \
  void set_alpha(double v) { field = shadow::withAlpha(field, v); }
#define TQ_TYPE_ACCESSORS                                                           \
  tq::String* get_type() { return shadow::typeName(this, r_); }                    \
  void set_type(tq::String* v) { shadow::setType(this, r_, v); }

class BlurFilterObject : public BitmapFilterObject {
 public:
  using BitmapFilterObject::BitmapFilterObject;
  double get_blurX() { return r_.blurX; }
  void set_blurX(double v) { r_.blurX = shadow::blur(v); }
  double get_blurY() { return r_.blurY; }
  void set_blurY(double v) { r_.blurY = shadow::blur(v); }
  int32_t get_quality() { return r_.quality; }
  void set_quality(int32_t v) { r_.quality = shadow::quality(v); }
  tq::CoreBitmapFilter* nativeFilter() override { return &r_; }
  tq::CoreBlurFilter& record() { return r_; }

 private:
  tq::CoreBlurFilter r_;
};

class DropShadowFilterObject : public BitmapFilterObject {
 public:
  using BitmapFilterObject::BitmapFilterObject;
  TQ_SHADOW_ACCESSORS
  TQ_DISTANCE_ANGLE_ACCESSORS
  TQ_COLOR_ALPHA_ACCESSORS(r_.color)
  bool get_inner() { return r_.inner; }
  void set_inner(bool v) { r_.inner = v; }
  bool get_hideObject() { return !r_.drawSource; }
  void set_hideObject(bool v) { r_.drawSource = !v; }
  tq::CoreDropShadowFilter& record() { return r_; }

 private:
  tq::CoreDropShadowFilter r_;
};

class GlowFilterObject : public BitmapFilterObject {
 public:
  using BitmapFilterObject::BitmapFilterObject;
  TQ_SHADOW_ACCESSORS
  TQ_COLOR_ALPHA_ACCESSORS(r_.color)
  bool get_inner() { return r_.inner; }
  void set_inner(bool v) { r_.inner = v; }
  tq::CoreGlowFilter& record() { return r_; }

 private:
  tq::CoreGlowFilter r_;
};

class BevelFilterObject : public BitmapFilterObject {
 public:
  using BitmapFilterObject::BitmapFilterObject;
  TQ_SHADOW_ACCESSORS
  TQ_DISTANCE_ANGLE_ACCESSORS
  TQ_TYPE_ACCESSORS
  uint32_t get_highlightColor() { return r_.color & 0xFFFFFFu; }
  void set_highlightColor(uint32_t v) { r_.color = shadow::withColor(r_.color, v); }
  double get_highlightAlpha() { return shadow::alphaOf(r_.color); }
  void set_highlightAlpha(double v) { r_.color = shadow::withAlpha(r_.color, v); }
  uint32_t get_shadowColor() { return r_.secondColor & 0xFFFFFFu; }
  void set_shadowColor(uint32_t v) { r_.secondColor = shadow::withColor(r_.secondColor, v); }
  double get_shadowAlpha() { return shadow::alphaOf(r_.secondColor); }
  void set_shadowAlpha(double v) { r_.secondColor = shadow::withAlpha(r_.secondColor, v); }
  tq::CoreBevelFilter& record() { return r_; }

 private:
  tq::CoreBevelFilter r_;
};

// The gradient filters' stops: at most 16 read from any array.
namespace gradient {
void setColors(tq::ScriptObject* self, tq::CoreGradientFilter& f, tq::ScriptObject* colors);
void setAlphas(tq::ScriptObject* self, tq::CoreGradientFilter& f, tq::ScriptObject* alphas);
void setRatios(tq::ScriptObject* self, tq::CoreGradientFilter& f, tq::ScriptObject* ratios);
builtin::Array colors(tq::ScriptObject* self, const tq::CoreGradientFilter& f);
builtin::Array alphas(tq::ScriptObject* self, const tq::CoreGradientFilter& f);
builtin::Array ratios(tq::ScriptObject* self, const tq::CoreGradientFilter& f);
}  // namespace gradient

#define TQ_GRADIENT_ACCESSORS                                                          \
  builtin::Array get_colors() { return gradient::colors(this, r_); }                   \
  void set_colors(builtin::Array v) { gradient::setColors(this, r_, v.p); }            \
  builtin::Array get_alphas() { return gradient::alphas(this, r_); }                   \
  void set_alphas(builtin::Array v) { gradient::setAlphas(this, r_, v.p); }            \
  builtin::Array get_ratios() { return gradient::ratios(this, r_); }                   \
  void set_ratios(builtin::Array v) { gradient::setRatios(this, r_, v.p); }

class GradientGlowFilterObject : public BitmapFilterObject {
 public:
  GradientGlowFilterObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : BitmapFilterObject(table, delegate), r_(false) {}
  TQ_SHADOW_ACCESSORS
  TQ_DISTANCE_ANGLE_ACCESSORS
  TQ_TYPE_ACCESSORS
  TQ_GRADIENT_ACCESSORS
  tq::CoreGradientFilter& record() { return r_; }

 private:
  tq::CoreGradientFilter r_;
};

class GradientBevelFilterObject : public BitmapFilterObject {
 public:
  GradientBevelFilterObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : BitmapFilterObject(table, delegate), r_(true) {}
  TQ_SHADOW_ACCESSORS
  TQ_DISTANCE_ANGLE_ACCESSORS
  TQ_TYPE_ACCESSORS
  TQ_GRADIENT_ACCESSORS
  tq::CoreGradientFilter& record() { return r_; }

 private:
  tq::CoreGradientFilter r_;
};

class ColorMatrixFilterObject : public BitmapFilterObject {
 public:
  using BitmapFilterObject::BitmapFilterObject;
  builtin::Array get_matrix();
  // Null: 2007; not an Array: 2005; 20 numbers (0 past the array's end).
  // Entered again while its elements convert, it returns at once.
  void set_matrix(builtin::Array value);
  tq::CoreBitmapFilter* nativeFilter() override { return &r_; }
  tq::CoreColorMatrixFilter& record() { return r_; }

 private:
  tq::CoreColorMatrixFilter r_;
  bool converting_ = false;
};

class ConvolutionFilterObject : public BitmapFilterObject {
 public:
  using BitmapFilterObject::BitmapFilterObject;
  double get_matrixX() { return r_.columns(); }
  // Truncated, 0..15, then the kernel resized; ignored while a matrix
  // converts, so the values' storage keeps its size under the conversion.
  void set_matrixX(double v);
  double get_matrixY() { return r_.rows(); }
  void set_matrixY(double v);
  builtin::Array get_matrix();
  void set_matrix(builtin::Array value);
  double get_divisor() { return r_.divisor; }
  void set_divisor(double v) { r_.divisor = float(v); }
  double get_bias() { return r_.bias; }
  void set_bias(double v) { r_.bias = float(v); }
  bool get_preserveAlpha() { return r_.preserveAlpha; }
  void set_preserveAlpha(bool v) { r_.preserveAlpha = v; }
  bool get_clamp() { return r_.clamp; }
  void set_clamp(bool v) { r_.clamp = v; }
  TQ_COLOR_ALPHA_ACCESSORS(r_.defaultColor)
  tq::CoreBitmapFilter* nativeFilter() override { return &r_; }
  tq::CoreConvolutionFilter& record() { return r_; }

 private:
  tq::CoreConvolutionFilter r_;
  bool converting_ = false;
};

class DisplacementMapFilterObject : public BitmapFilterObject {
 public:
  using BitmapFilterObject::BitmapFilterObject;
  api::glint_display::BitmapData get_mapBitmap();
  // Null: 2007; a bitmap data without core: 2015. The filter holds the
  // core through a counted view; the old one is released.
  void set_mapBitmap(api::glint_display::BitmapData value);
  api::glint_geom::Point get_mapPoint();
  void set_mapPoint(api::glint_geom::Point value);
  uint32_t get_componentX() { return uint32_t(r_.componentX); }
  void set_componentX(uint32_t v) { r_.componentX = int32_t(v); }
  uint32_t get_componentY() { return uint32_t(r_.componentY); }
  void set_componentY(uint32_t v) { r_.componentY = int32_t(v); }
  double get_scaleX() { return r_.scaleX(); }
  void set_scaleX(double v);
  double get_scaleY() { return r_.scaleY(); }
  void set_scaleY(double v);
  tq::String* get_mode();
  // "wrap", "clamp", "ignore" or "color"; null 2007, else 2008.
  void set_mode(tq::String* value);
  TQ_COLOR_ALPHA_ACCESSORS(r_.color)
  tq::CoreBitmapFilter* nativeFilter() override { return &r_; }
  tq::CoreDisplacementMapFilter& record() { return r_; }
  bool prepared() const { return prepared_; }

 private:
  tq::CoreDisplacementMapFilter r_;
  bool prepared_ = false;
};

class ShaderFilterObject : public BitmapFilterObject {
 public:
  using BitmapFilterObject::BitmapFilterObject;
  ~ShaderFilterObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  api::glint_display::Shader get_shader();
  // Null: 2007; a shader that never received byte code: 2171.
  void set_shader(api::glint_display::Shader value);
  // The extension amounts as a rectangle (left, top, right - left,
  // bottom - top); set: null zeroes them, a negative edge is 2006.
  api::glint_geom::Rectangle get__extendBy();
  void set__extendBy(api::glint_geom::Rectangle value);
  // No shader or no data: 2171; no program compiled for filters: 2004;
  // else the record gets the program and the shader.
  void prepare() override;
  tq::CoreBitmapFilter* nativeFilter() override { return &r_; }
  tq::CoreShaderFilter& record() { return r_; }

 private:
  tq::GCMemberRC<tq::ScriptObject> shader_;
  tq::CoreShaderFilter r_;
};

// A new script object of the native filter's class, constructed with no
// arguments (the constructor's defaults), then given every field of the
// native (a displacement map's bitmap counted once more; a shader filter's
// extension, not its shader). A gradient
// native is a GradientBevelFilter when two-sided, else a
// GradientGlowFilter. Null for a kind without a script class.
tq::ScriptObject* createFilterScriptObject(tq::Toplevel* toplevel, const tq::CoreBitmapFilter& native);

#undef TQ_SHADOW_ACCESSORS
#undef TQ_DISTANCE_ANGLE_ACCESSORS
#undef TQ_COLOR_ALPHA_ACCESSORS
#undef TQ_TYPE_ACCESSORS
#undef TQ_GRADIENT_ACCESSORS

}  // namespace api
