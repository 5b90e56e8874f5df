// The filter classes' property natives: clamps and conversions on every
// write, read-backs of the stored form, the gradient stops (at most 16 read
// from any array), the matrix conversions under their re-entry guard, and
// the shader filter's shader and extension rectangle.
#include <cmath>
#include <numbers>

#include "Filters.native.h"
#include "api/library/geom/Geom.native.h"
#include "api/library/display/Shaders.native.h"
#include "api/library/display/bitmap_data_natives.h"
#include "platform/numeric/double_to_int_core.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace api {

using tq::Atom;
using tq::ScriptObject;
using tq::String;
using tq::Toplevel;

namespace {

// Sizes the local arrays below, which are then indexed by the filter's own stop count, so a stored
// count above 16 would run past them. setColors keeps to this by cutting a longer array: 20
// colours become 16 stops.
constexpr int32_t kMaxStops = 16;

// Boxes each double into a newly made script Array. The getters hand this out, so script that
// changes an element changes only its own copy and must assign the array back to alter the filter.
// A count of 0 gives an empty Array without reading values.
tq::ArrayObject* numbersArray(ScriptObject* self, const double* values, int32_t count) {
  Toplevel* t = self->toplevel();
  tq::ArrayObject* a = tq::newArrayOf(t, uint32_t(count));
  for (int32_t i = 0; i < count; ++i) a->setUintProperty(uint32_t(i), tq::atomFromDouble(self->core()->collector(), values[i]));
  return a;
}

int32_t clampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// An Array argument's elements, only the first `count` read.
uint32_t lengthOf(ScriptObject* array) { return array->getLengthProperty(); }

}  // namespace

// --- the shadow family ------------------------------------------------------------

namespace shadow {

// NaN fails both comparisons and is returned as it came; 300 becomes 255 and -3 becomes 0.
double blur(double v) { return v > 255 ? 255 : v < 0 ? 0 : v; }
int32_t quality(int32_t v) { return clampInt(v, 0, 15); }
// Stores 8.8 fixed point: 1.5 becomes 384. The ceiling 65280 is 255 * 256, so a strength of 255 or
// more reads back as 255. The conversion saturates before the clamp, so a huge number cannot wrap
// into the valid range.
int32_t strength(double v) { return clampInt(tq::numeric::saturatingDoubleToInt32(v * 256), 0, 65280); }
// fmod keeps the sign of its first operand: 450 degrees is stored as 90 degrees in radians, -450
// as -90. An infinite angle gives NaN.
double angleToRadians(double degrees) { return std::fmod(degrees, 360.0) * (std::numbers::pi / 180.0); }
// Undoes only the unit change, not the wrap at 360: an angle written as 450 comes back as about
// 90.
double angleToDegrees(double radians) { return radians * (180.0 / std::numbers::pi); }
// Replaces the low 24 bits and keeps the alpha byte: 0x80112233 with rgb 0xFF445566 gives
// 0x80445566. High bits in the script's colour number never reach the alpha.
uint32_t withColor(uint32_t argb, uint32_t rgb) { return (argb & 0xFF000000u) | (rgb & 0xFFFFFFu); }
// Fractions are cut, not rounded: 0.5 becomes byte 127 and reads back through alphaOf as about
// 0.498. The range tests must come before the cast, because converting a negative, NaN or too
// large double to an unsigned integer is undefined in C++.
uint32_t withAlpha(uint32_t argb, double alpha) {
  uint32_t byte;
  if (!(alpha >= 0)) byte = 0;  // NaN too
  else if (alpha > 1) byte = 255;
  else byte = uint32_t(alpha * 255);
  return (argb & 0xFFFFFFu) | (byte << 24);
}
double alphaOf(uint32_t argb) { return (argb >> 24) / 255.0; }

// Derives the name from two flags. inner counts as "inner" only while fullBevel is clear; both
// flags together read as "full", and neither as "outer".
String* typeName(ScriptObject* self, const tq::CoreDropShadowFilter& f) {
  const char* name = f.inner && !f.fullBevel ? "inner" : f.inner || f.fullBevel ? "full" : "outer";
  return self->core()->internStringLatin1(name);
}

// Each branch writes both flags, so nothing of the former type is left behind. Text that is
// neither "inner" nor "outer" raises no error and reads back as "full".
void setType(ScriptObject* self, tq::CoreDropShadowFilter& f, String* value) {
  tq::throwIfNull(self, value, "type");
  if (value->equalsLatin1("inner")) {
    f.inner = true;
    f.fullBevel = false;
  } else if (value->equalsLatin1("outer")) {
    f.inner = false;
    f.fullBevel = false;
  } else {  // any other text acts as "full"
    f.inner = false;
    f.fullBevel = true;
  }
}

}  // namespace shadow

// --- gradient stops -----------------------------------------------------------------

namespace gradient {

// The colours array decides how many stops there are; setAlphas and setRatios work within that
// number. Script must therefore assign colours first when it adds stops. Each colour keeps the
// alpha already stored in its slot, and ratios are left as they are.
void setColors(ScriptObject* self, tq::CoreGradientFilter& f, ScriptObject* colors) {
  tq::throwIfNull(self, colors, "colors Array");
  const uint32_t length = lengthOf(colors);
  // Compares as unsigned before narrowing: a length above 2147483647 would turn negative as an
  // int32_t and slip under the limit.
  const int32_t count = length < uint32_t(kMaxStops) ? int32_t(length) : kMaxStops;
  uint32_t c[kMaxStops];
  uint8_t r[kMaxStops];
  // Copies all 16 slots, not just the current stops, because the count may grow. Going from 2
  // stops to 4, slots 2 and 3 keep the alpha and ratio stored there. Working on copies also means
  // that an element whose conversion throws leaves the filter unchanged.
  for (int32_t i = 0; i < kMaxStops; ++i) {
    c[i] = f.stopColors()[i];
    r[i] = f.stopRatios()[i];
  }
  for (int32_t i = 0; i < count; ++i)
    c[i] = shadow::withColor(c[i], uint32_t(tq::atomToInt32(colors->getUintProperty(uint32_t(i)))));
  f.setStops(count, c, r);
}

// Never changes the number of stops: surplus alphas are ignored and missing ones count as opaque.
// With 3 stops, [0.5] stores the bytes 127, 255, 255.
void setAlphas(ScriptObject* self, tq::CoreGradientFilter& f, ScriptObject* alphas) {
  tq::throwIfNull(self, alphas, "alphas Array");
  const uint32_t length = lengthOf(alphas);
  const int32_t count = f.stopCount();
  uint32_t c[kMaxStops];
  uint8_t r[kMaxStops];
  for (int32_t i = 0; i < kMaxStops; ++i) {
    c[i] = f.stopColors()[i];
    r[i] = f.stopRatios()[i];
  }
  for (int32_t i = 0; i < count; ++i) {
    uint32_t byte = 255;  // past the array's end
    if (uint32_t(i) < length) {
      double v = tq::atomToNumber(alphas->getUintProperty(uint32_t(i))) * 255;
      // The negated test sends NaN to 0 along with negatives, so the cast sees only values from 0
      // to 255.
      byte = !(v >= 0) ? 0 : v > 255 ? 255 : uint32_t(v);
    }
    c[i] = (c[i] & 0xFFFFFFu) | (byte << 24);
  }
  f.setStops(count, c, r);
}

// Unlike setAlphas, a short array here reduces the number of stops: 4 stops given 2 ratios become
// 2. Surplus ratios are ignored, so the count cannot grow.
void setRatios(ScriptObject* self, tq::CoreGradientFilter& f, ScriptObject* ratios) {
  tq::throwIfNull(self, ratios, "ratios");
  const uint32_t length = lengthOf(ratios);
  const int32_t count = length < uint32_t(f.stopCount()) ? int32_t(length) : f.stopCount();
  uint32_t c[kMaxStops];
  uint8_t r[kMaxStops];
  for (int32_t i = 0; i < kMaxStops; ++i) {
    c[i] = f.stopColors()[i];
    r[i] = f.stopRatios()[i];
  }
  // Clamps before narrowing to a byte: 300 becomes 255, where a bare cast would give 44.
  for (int32_t i = 0; i < count; ++i)
    r[i] = uint8_t(clampInt(tq::atomToInt32(ratios->getUintProperty(uint32_t(i))), 0, 255));
  f.setStops(count, c, r);
}

// Masks the alpha byte away, since script reads it separately through alphas. The three getters
// return arrays of the same length, with matching indices for one stop.
builtin::Array colors(ScriptObject* self, const tq::CoreGradientFilter& f) {
  double v[kMaxStops];
  for (int32_t i = 0; i < f.stopCount(); ++i) v[i] = double(f.stopColors()[i] & 0xFFFFFFu);
  return tq::pc::handleOf<builtin::Array>(numbersArray(self, v, f.stopCount()));
}
// Returns fractions rebuilt from the stored bytes, so a value may differ slightly from the one
// script wrote.
builtin::Array alphas(ScriptObject* self, const tq::CoreGradientFilter& f) {
  double v[kMaxStops];
  for (int32_t i = 0; i < f.stopCount(); ++i) v[i] = shadow::alphaOf(f.stopColors()[i]);
  return tq::pc::handleOf<builtin::Array>(numbersArray(self, v, f.stopCount()));
}
builtin::Array ratios(ScriptObject* self, const tq::CoreGradientFilter& f) {
  double v[kMaxStops];
  for (int32_t i = 0; i < f.stopCount(); ++i) v[i] = f.stopRatios()[i];
  return tq::pc::handleOf<builtin::Array>(numbersArray(self, v, f.stopCount()));
}

}  // namespace gradient

// --- colour matrix and convolution ----------------------------------------------------

builtin::Array ColorMatrixFilterObject::get_matrix() {
  // The matrix is stored as floats and widened here, so an entry written as 0.1 reads back as
  // about 0.100000001.
  double v[20];
  for (int i = 0; i < 20; ++i) v[i] = r_.matrix()[i];
  return tq::pc::handleOf<builtin::Array>(numbersArray(this, v, 20));
}

// Converts into a local array and stores all 20 entries together, so a conversion that throws
// leaves the former matrix in place.
void ColorMatrixFilterObject::set_matrix(builtin::Array value) {
  // Converting an element can run script, which may assign this property again. Such a nested
  // write is dropped without an error, and the outer one completes.
  if (converting_) return;
  tq::throwIfNull(this, value.p, "matrix");
  float m[20];
  converting_ = true;
  // Clears the flag on every way out of the scope, an exception included. If it stayed set after a
  // failed conversion, later writes to the matrix would be ignored for good.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{converting_};
  tq::readNumberArray(toplevel(), value.p->toAtom(), m, 20);
  r_.setMatrix(m);
}

// Clamps to 0..15 columns and keeps the rows. The fixed 15 * 15 buffers in get_matrix and
// set_matrix depend on this limit and on the same one in set_matrixY.
void ConvolutionFilterObject::set_matrixX(double v) {
  if (converting_) return;
  r_.resize(clampInt(tq::numeric::saturatingDoubleToInt32(v), 0, 15), r_.rows());
}

void ConvolutionFilterObject::set_matrixY(double v) {
  if (converting_) return;
  r_.resize(r_.columns(), clampInt(tq::numeric::saturatingDoubleToInt32(v), 0, 15));
}

builtin::Array ConvolutionFilterObject::get_matrix() {
  // The size comes from the two dimensions, so a 3 by 2 kernel returns 6 numbers, and a dimension
  // of 0 returns an empty array.
  const int32_t n = r_.columns() * r_.rows();
  double v[15 * 15];
  for (int32_t i = 0; i < n; ++i) v[i] = r_.matrix()[size_t(i)];
  return tq::pc::handleOf<builtin::Array>(numbersArray(this, v, n));
}

// Fills the existing columns * rows elements and never resizes: a 3 by 3 kernel takes 9 numbers.
// Script must set matrixX and matrixY first.
void ConvolutionFilterObject::set_matrix(builtin::Array value) {
  if (converting_) return;
  tq::throwIfNull(this, value.p, "matrix");
  // The size is fixed before any element converts: script run by a
  // conversion cannot change it (its matrixX, matrixY and matrix setters
  // do nothing meanwhile).
  const int32_t n = r_.columns() * r_.rows();
  float m[15 * 15];
  converting_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{converting_};
  tq::readNumberArray(toplevel(), value.p->toAtom(), m, uint32_t(n));
  // Copied only after every element has converted, so an error halfway leaves the old kernel
  // whole.
  for (int32_t i = 0; i < n; ++i) r_.matrix()[size_t(i)] = m[i];
}

// --- displacement map -----------------------------------------------------------------

// A new BitmapData object over the stored core on every read.
api::glint_display::BitmapData DisplacementMapFilterObject::get_mapBitmap() {
  // Goes from the stored map view back to its bitmap core. No map, or a view without a core, gives
  // script null.
  tq::BitmapDataCore* core = r_.map() ? coreOfMapBitmap(r_.map()) : nullptr;
  if (!core) return api::glint_display::BitmapData{};
  return tq::pc::handleOf<api::glint_display::BitmapData>(BitmapDataClass::createFromNative(toplevel(), core));
}

void DisplacementMapFilterObject::set_mapBitmap(api::glint_display::BitmapData value) {
  tq::throwIfNull(this, value.p, "mapBitmap");
  tq::BitmapDataCore* core = static_cast<BitmapDataObject*>(value.p)->core();
  // A BitmapData object that has no core cannot serve as a map; the error comes before the stored
  // map is touched.
  if (!core) toplevel()->throwArgumentError(2015);
  tq::FilterMapBitmap* view = mapBitmapFor(core);
  r_.setMap(view);
  // Makes the filter prepare again for the new map.
  prepared_ = false;
}

// Returns a new Point each time: changing its x does nothing to the filter until the point is
// assigned back.
api::glint_geom::Point DisplacementMapFilterObject::get_mapPoint() {
  return tq::pc::handleOf<api::glint_geom::Point>(
      tq::createPoint(toplevel(), {double(r_.mapPoint.x), double(r_.mapPoint.y)}));
}

// Stores whole numbers, so a fraction in the Point is lost on reading back. The coordinates are
// read straight from the object's fields, not through its properties.
void DisplacementMapFilterObject::set_mapPoint(api::glint_geom::Point value) {
  tq::throwIfNull(this, value.p, "mapPoint");
  r_.mapPoint = {tq::numeric::saturatingDoubleToInt32(layoutDouble(value.p, layout::kPointX)),
                 tq::numeric::saturatingDoubleToInt32(layoutDouble(value.p, layout::kPointY))};
}

namespace {
double clampScale(double v) { return v > 65535 ? 65535 : v < -65535 ? -65535 : v; }  // NaN kept
// Maps script names to stored values and ends at the null entry. get_mode holds the reverse
// mapping by hand, so a new mode has to be added in both places.
const tq::EnumEntry kModes[] = {{"wrap", tq::CoreDisplacementMapFilter::kWrap},
                                {"clamp", tq::CoreDisplacementMapFilter::kClamp},
                                {"ignore", tq::CoreDisplacementMapFilter::kIgnore},
                                {"color", tq::CoreDisplacementMapFilter::kColor},
                                {nullptr, 0}};
}  // namespace

// setScale takes both axes, so the other one is read and passed back unchanged. Clamping comes
// before the narrowing to float, which holds 65535 exactly.
void DisplacementMapFilterObject::set_scaleX(double v) { r_.setScale(float(clampScale(v)), r_.scaleY()); }
void DisplacementMapFilterObject::set_scaleY(double v) { r_.setScale(r_.scaleX(), float(clampScale(v))); }

String* DisplacementMapFilterObject::get_mode() {
  // "wrap" is the fallback for any stored value that is not one of the other three.
  const char* name = r_.mode == tq::CoreDisplacementMapFilter::kClamp    ? "clamp"
                     : r_.mode == tq::CoreDisplacementMapFilter::kIgnore ? "ignore"
                     : r_.mode == tq::CoreDisplacementMapFilter::kColor  ? "color"
                                                                         : "wrap";
  return core()->internStringLatin1(name);
}

void DisplacementMapFilterObject::set_mode(String* value) { r_.mode = tq::checkEnumArgument(toplevel(), kModes, "mode", value); }

// --- shader filter -----------------------------------------------------------------------

ShaderFilterObject::~ShaderFilterObject() { shader_ = nullptr; }

// Reports the shader to the collector before the base class traces its own fields. Without this
// the collector would not see that the filter still uses the shader.
bool ShaderFilterObject::gcTrace(tq::Collector* c, size_t cursor) {
  shader_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

api::glint_display::Shader ShaderFilterObject::get_shader() {
  return tq::pc::handleOf<api::glint_display::Shader>(shader_.get());
}

// A shader without data is refused before the assignment, so the former shader stays. The native
// record is not updated here; prepare does that.
void ShaderFilterObject::set_shader(api::glint_display::Shader value) {
  tq::throwIfNull(this, value.p, "shader");
  if (!static_cast<ShaderObject*>(value.p)->get_data().p) toplevel()->throwArgumentError(2171);
  shader_ = value.p;
}

// The record holds four edges, and script sees position and size: left 2 and right 10 give x 2 and
// width 8.
api::glint_geom::Rectangle ShaderFilterObject::get__extendBy() {
  return tq::pc::handleOf<api::glint_geom::Rectangle>(
      tq::createRectangle(toplevel(), r_.left(), r_.top(), r_.right() - r_.left(), r_.bottom() - r_.top()));
}

void ShaderFilterObject::set__extendBy(api::glint_geom::Rectangle value) {
  if (!value.p) {
    r_.setExtension(0, 0, 0, 0);
    return;
  }
  const double x = layoutDouble(value.p, layout::kRectangleX), y = layoutDouble(value.p, layout::kRectangleY);
  const double width = layoutDouble(value.p, layout::kRectangleWidth);
  const double height = layoutDouble(value.p, layout::kRectangleHeight);
  auto whole = [](double v) { return tq::numeric::saturatingDoubleToInt32(v); };
  // Converts edges, not sizes: the right edge comes from x + width as a double, so x 1.5 with
  // width 1.5 gives exactly 3. Converting the two parts separately would lose their fractions
  // first.
  const int32_t xmin = whole(x), ymin = whole(y);
  const int32_t xmax = whole(x + width), ymax = whole(y + height);
  if (xmin < 0 || ymin < 0 || xmax < 0 || ymax < 0) toplevel()->throwRangeError(2006);
  // The order is left, right, top, bottom, not the x, y, width, height of a Rectangle.
  r_.setExtension(xmin, xmax, ymin, ymax);
}

// Fetches the shader's data and compiled program again on each call and gives both to the native
// record. A missing shader and a shader without data raise the same error, 2171; a missing program
// raises 2004 and leaves the record as it was.
void ShaderFilterObject::prepare() {
  auto* shader = static_cast<ShaderObject*>(shader_.get());
  auto* data = shader ? static_cast<ShaderDataObject*>(static_cast<tq::ScriptObject*>(shader->get_data().p)) : nullptr;
  if (!data) toplevel()->throwArgumentError(2171);
  data->prepareForFilter();
  tq::ShaderProgram* program = data->compiledProgram(1, shader->precision());
  if (!program) toplevel()->throwArgumentError(2004);
  r_.setShader(shader, program);
}

namespace {

// The script classes of the native kinds.
uint32_t filterClassNumber(tq::FilterType type) {
  switch (type) {
    case tq::FilterType::kDropShadow: return 69;
    case tq::FilterType::kBlur: return 68;
    case tq::FilterType::kGlow: return 70;
    case tq::FilterType::kBevel: return 71;
    case tq::FilterType::kGradientGlow: return 72;
    case tq::FilterType::kGradientBevel: return 76;
    case tq::FilterType::kColorMatrix: return 77;
    case tq::FilterType::kConvolution: return 78;
    case tq::FilterType::kDisplacementMap: return 99;
    case tq::FilterType::kShader: return 80;
  }
  // Reached for a value outside the enumeration; createFilterScriptObject answers this 0 with
  // null.
  return 0;
}

// Copies the stored forms directly, so nothing is clamped or converted twice: a strength of 384
// stays 384. A field added to the shadow record must be added here too, or script objects made
// from a native filter lose it.
void copyShadow(const tq::CoreDropShadowFilter& from, tq::CoreDropShadowFilter& to) {
  to.color = from.color;
  to.secondColor = from.secondColor;
  to.blurX = from.blurX;
  to.blurY = from.blurY;
  to.quality = from.quality;
  to.strength = from.strength;
  to.angle = from.angle;
  to.distance = from.distance;
  to.inner = from.inner;
  to.knockout = from.knockout;
  to.drawSource = from.drawSource;
  to.twoSided = from.twoSided;
  to.fullBevel = from.fullBevel;
}

}  // namespace

// Constructs the matching script class without arguments, then overwrites the defaults in its
// native record. The casts below rely on the class having been chosen from the same type.
tq::ScriptObject* createFilterScriptObject(tq::Toplevel* t, const tq::CoreBitmapFilter& native) {
  tq::FilterType type = native.filterType();
  // For the two gradient kinds the twoSided flag, not the reported type, decides which script
  // class is made.
  if (type == tq::FilterType::kGradientGlow || type == tq::FilterType::kGradientBevel)
    type = static_cast<const tq::CoreDropShadowFilter&>(native).twoSided ? tq::FilterType::kGradientBevel
                                                                          : tq::FilterType::kGradientGlow;
  const uint32_t number = filterClassNumber(type);
  if (!number) return nullptr;
  tq::ClassClosure* cls = static_cast<tq::PlayerScriptCore*>(t->core())->apiClass(t, number);
  tq::Atom argv[1] = {tq::kNullObjectAtom};
  const tq::Atom made = cls->construct(0, argv);
  auto* object = static_cast<tq::ScriptObject*>(tq::atomPointer(made));
  switch (type) {
    case tq::FilterType::kDropShadow:
    case tq::FilterType::kGlow:
    case tq::FilterType::kBevel:
      copyShadow(static_cast<const tq::CoreDropShadowFilter&>(native),
                 static_cast<tq::CoreDropShadowFilter&>(*static_cast<BitmapFilterObject*>(object)->nativeFilter()));
      break;
    case tq::FilterType::kGradientGlow:
    case tq::FilterType::kGradientBevel: {
      const auto& from = static_cast<const tq::CoreGradientFilter&>(native);
      auto& to = static_cast<tq::CoreGradientFilter&>(*static_cast<BitmapFilterObject*>(object)->nativeFilter());
      copyShadow(from, to);
      // The stops are not part of the shadow fields, so they are copied in a second step.
      to.setStops(from.stopCount(), from.stopColors(), from.stopRatios());
      break;
    }
    case tq::FilterType::kBlur: {
      const auto& from = static_cast<const tq::CoreBlurFilter&>(native);
      tq::CoreBlurFilter& to = static_cast<BlurFilterObject*>(object)->record();
      to.blurX = from.blurX;
      to.blurY = from.blurY;
      to.quality = from.quality;
      break;
    }
    case tq::FilterType::kColorMatrix: {
      const auto& from = static_cast<const tq::CoreColorMatrixFilter&>(native);
      float m[20];
      for (int i = 0; i < 20; ++i) m[i] = from.matrix()[i];
      static_cast<ColorMatrixFilterObject*>(object)->record().setMatrix(m);
      break;
    }
    case tq::FilterType::kConvolution: {
      const auto& from = static_cast<const tq::CoreConvolutionFilter&>(native);
      tq::CoreConvolutionFilter& to = static_cast<ConvolutionFilterObject*>(object)->record();
      // Sets the dimensions before the elements, so that the kernel holds the columns * rows
      // entries that get_matrix will index.
      to.resize(from.columns(), from.rows());
      to.matrix() = from.matrix();
      to.divisor = from.divisor;
      to.bias = from.bias;
      to.preserveAlpha = from.preserveAlpha;
      to.clamp = from.clamp;
      to.defaultColor = from.defaultColor;
      break;
    }
    case tq::FilterType::kDisplacementMap: {
      const auto& from = static_cast<const tq::CoreDisplacementMapFilter&>(native);
      tq::CoreDisplacementMapFilter& to = static_cast<DisplacementMapFilterObject*>(object)->record();
      to.setMap(from.map());
      to.mapPoint = from.mapPoint;
      to.componentX = from.componentX;
      to.componentY = from.componentY;
      to.setScale(from.scaleX(), from.scaleY());
      to.mode = from.mode;
      to.color = from.color;
      break;
    }
    case tq::FilterType::kShader: {
      const auto& from = static_cast<const tq::CoreShaderFilter&>(native);
      auto* to = static_cast<ShaderFilterObject*>(object);
      // Only the extension is carried over. Until script assigns a shader to the new object, its
      // prepare raises error 2171.
      to->record().setExtension(from.left(), from.right(), from.top(), from.bottom());
      // The native keeps its shader only as an uncounted pointer, which may
      // name an object the collector has freed: the new object starts
      // without a shader (its program is what a filter list keeps).
      break;
    }
  }
  return object;
}

}  // namespace api
