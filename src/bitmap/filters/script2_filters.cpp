/*
 * Builds filters from the positional arguments of a script call. createScript2Filter picks a
 * builder by type, and the builder creates the filter, sets the defaults that differ from the
 * class's own and then overwrites fields from the arguments. Most builders read through an
 * ArgReader, whose advancing index is shared by successive reads, so the order of the read calls
 * is the parameter order of the script constructor. Once the arguments run out, further reads
 * leave their targets untouched, which is how defaults survive a short call.
 */
#include "bitmap/filters/script2_filters.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/color_filters.h"
#include "bitmap/filters/shadow_filters.h"
#include "platform/numeric/double_to_int.h"

namespace tq {

namespace {

// 45 degrees in radians, cut to nine decimals. The tests compare it exactly, so M_PI / 4 would not
// match.
constexpr double kDefaultAngle = 0.785398163;

// NaN clamps to the low end.
double clampNumber(double v, double lo, double hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

// Cursor over the arguments: a read takes the next one and moves on, or does nothing at the end.
// It holds a reference, so the arguments must outlive it.
struct ArgReader {
  Script2FilterArgs& a;
  int32_t i = 0;
  bool more() const { return i < a.count(); }

  bool blurWidth(double& out) {
    if (!more()) return false;
    out = clampNumber(a.toNumber(i++), 0, 255);
    return true;
  }
  // Replaces only the top byte and keeps the RGB bits. The product is truncated, so 0.5 gives 127,
  // and NaN gives 0.
  void alphaInto(uint32_t& color) {
    if (!more()) return;
    uint32_t alpha = uint32_t(clampNumber(a.toNumber(i++), 0, 1) * 255);
    color = (color & 0x00FFFFFFu) | alpha << 24;
  }
  // Keeps the alpha byte already in the target, so a colour passed without an alpha stays at the
  // default opacity.
  void colorInto(uint32_t& color) {
    if (!more()) return;
    color = (color & 0xFF000000u) | (uint32_t(a.toInt32(i++)) & 0x00FFFFFFu);
  }
  void strength(int32_t& out) {
    if (!more()) return;
    // Fixed point with 256 as 1.0: 1.5 gives 384, and anything from 255 up gives 65280. Clamping
    // happens on the double, before the cast, because an out-of-range cast to int is undefined.
    out = int32_t(clampNumber(std::trunc(a.toNumber(i++) * 256), 0, 65280));
  }
  void quality(int32_t& out) {
    if (!more()) return;
    out = std::clamp(a.toInt32(i++), 0, 15);
  }
  void angle(double& out) {
    if (!more()) return;
    // fmod keeps the sign: 450 becomes 90, while -90 stays -90.
    double deg = std::fmod(a.toNumber(i++), 360.0);
    out = deg * (M_PI / 180.0);
  }
  void number(double& out) {
    if (more()) out = a.toNumber(i++);
  }
  void boolean(bool& out) {
    if (more()) out = a.toBoolean(i++);
  }
  // "inner", "outer" or anything else (a full bevel); case matters.
  void type(CoreDropShadowFilter& f) {
    if (!more()) return;
    std::string t = a.toText(i++);
    f.inner = t == "inner";
    f.fullBevel = t != "inner" && t != "outer";
  }
};

std::unique_ptr<CoreDropShadowFilter> dropShadow(Script2FilterArgs& args) {
  auto f = std::make_unique<CoreDropShadowFilter>();
  f->angle = kDefaultAngle;
  f->distance = 4;
  ArgReader r{args};
  r.number(f->distance);
  r.angle(f->angle);
  r.colorInto(f->color);
  r.alphaInto(f->color);
  r.blurWidth(f->blurX);
  r.blurWidth(f->blurY);
  r.strength(f->strength);
  r.quality(f->quality);
  r.boolean(f->inner);
  r.boolean(f->knockout);
  bool hide = false;
  // The argument asks to hide the source but the field says to draw it, hence the inversion. The
  // guard keeps the class's drawSource when the argument is absent.
  if (r.more()) {
    r.boolean(hide);
    f->drawSource = !hide;
  }
  return f;
}

std::unique_ptr<CoreDropShadowFilter> glow(Script2FilterArgs& args) {
  auto f = std::make_unique<CoreGlowFilter>();
  f->color = 0xFFFF0000u;
  f->blurX = f->blurY = 6;
  f->strength = 512;
  ArgReader r{args};
  r.colorInto(f->color);
  r.alphaInto(f->color);
  r.blurWidth(f->blurX);
  r.blurWidth(f->blurY);
  r.strength(f->strength);
  r.quality(f->quality);
  r.boolean(f->inner);
  r.boolean(f->knockout);
  return f;
}

std::unique_ptr<CoreDropShadowFilter> bevel(Script2FilterArgs& args) {
  auto f = std::make_unique<CoreBevelFilter>();
  f->color = 0xFFFFFFFFu;
  f->secondColor = 0xFF000000u;
  f->angle = kDefaultAngle;
  f->distance = 4;
  // Stands only while no type argument is given, since type() overwrites both inner and fullBevel.
  f->inner = true;
  ArgReader r{args};
  r.number(f->distance);
  r.angle(f->angle);
  r.colorInto(f->color);
  r.alphaInto(f->color);
  r.colorInto(f->secondColor);
  r.alphaInto(f->secondColor);
  r.blurWidth(f->blurX);
  r.blurWidth(f->blurY);
  r.strength(f->strength);
  r.quality(f->quality);
  r.type(*f);
  r.boolean(f->knockout);
  return f;
}

// Serves both gradient filters. Colours, alphas and ratios come as parallel arrays: the colours
// set the stop count and the ratios can only shrink it.
std::unique_ptr<CoreDropShadowFilter> gradient(Script2FilterArgs& args, bool bevelKind) {
  auto f = std::make_unique<CoreGradientFilter>(bevelKind);
  f->angle = kDefaultAngle;
  f->distance = 4;
  f->inner = true;
  ArgReader r{args};
  r.number(f->distance);
  r.angle(f->angle);
  uint32_t colors[16] = {};
  uint8_t ratios[16] = {};
  int32_t count = 0;
  if (r.more()) {
    // The index moves on even if the argument turns out not to be an array, so later parameters
    // keep their positions.
    int32_t k = r.i++;
    if (args.isArray(k)) {
      // 16 is the size of the local arrays, so the cap also keeps the writes in bounds.
      count = std::min(args.arrayLength(k), 16);
      for (int32_t s = 0; s < count; ++s) colors[s] = (uint32_t(args.arrayInt32(k, s)) & 0x00FFFFFFu);
    }
  }
  bool alphasRead = false;
  if (r.more()) {
    int32_t k = r.i++;
    if (args.isArray(k)) {
      int32_t n = args.arrayLength(k);
      for (int32_t s = 0; s < count; ++s) {
        // Rounds where alphaInto truncates: 0.5 gives 128 here, not 127. Stops past the end of the
        // alpha array are opaque.
        uint32_t a = s < n ? uint32_t(clampNumber(args.arrayNumber(k, s) * 255 + 0.5, 0, 255)) : 255;
        colors[s] |= a << 24;
      }
      alphasRead = true;
    }
  }
  // Covers both an absent alpha argument and one that isn't an array.
  if (!alphasRead)
    for (int32_t s = 0; s < count; ++s) colors[s] |= 0xFF000000u;
  if (r.more()) {
    int32_t k = r.i++;
    if (args.isArray(k)) {
      count = std::min(count, std::max(args.arrayLength(k), 0));
      for (int32_t s = 0; s < count; ++s) ratios[s] = uint8_t(std::clamp(args.arrayInt32(k, s), 0, 255));
    }
  }
  // Must follow all three arrays, because the ratios may still have lowered the count.
  static_cast<CoreGradientFilter&>(*f).setStops(count, colors, ratios);
  r.blurWidth(f->blurX);
  r.blurWidth(f->blurY);
  r.strength(f->strength);
  r.quality(f->quality);
  r.type(*f);
  r.boolean(f->knockout);
  return f;
}

std::unique_ptr<CoreBitmapFilter> convolution(Script2FilterArgs& args) {
  auto f = std::make_unique<CoreConvolutionFilter>();
  ArgReader r{args};
  int32_t X = 0, Y = 0;
  if (r.more()) X = std::clamp(args.toInt32(r.i++), 0, 15);
  if (r.more()) Y = std::clamp(args.toInt32(r.i++), 0, 15);
  // Must precede the matrix loop, which writes X * Y entries into the resized matrix.
  f->resize(X, Y);
  if (r.more()) {
    int32_t k = r.i++;
    bool array = args.isArray(k);
    int32_t n = array ? args.arrayLength(k) : 0;
    // Short arrays are padded with 0 and a non-array gives all zeros: {1, 2} in a 2 by 2 matrix
    // becomes 1, 2, 0, 0.
    for (int32_t e = 0; e < X * Y; ++e) f->matrix()[e] = e < n ? float(args.arrayNumber(k, e)) : 0.0f;
  }
  // Presence decides, not value: an explicit 0 is stored as 0 and is not replaced by the sum.
  if (r.more()) {
    double d = 0;
    r.number(d);
    f->divisor = float(d);
  } else {
    // Without a divisor argument the entries' sum divides.
    float sum = 0;
    for (int32_t e = 0; e < X * Y; ++e) sum += f->matrix()[e];
    f->divisor = sum;
  }
  if (r.more()) {
    double b = 0;
    r.number(b);
    f->bias = float(b);
  }
  r.boolean(f->preserveAlpha);
  r.boolean(f->clamp);
  // Made opaque first; an alpha argument then replaces the top byte, so 0xABCDEF with 0.5 ends as
  // 0x7FABCDEF.
  if (r.more()) f->defaultColor = 0xFF000000u | (uint32_t(args.toInt32(r.i++)) & 0x00FFFFFFu);
  r.alphaInto(f->defaultColor);
  return f;
}

std::unique_ptr<CoreBitmapFilter> colorMatrix(Script2FilterArgs& args) {
  auto f = std::make_unique<CoreColorMatrixFilter>();
  // With no argument the class's own matrix stays; any argument replaces all 20 entries, with 0
  // for missing ones.
  if (args.count() > 0) {
    float m[20] = {};
    bool array = args.isArray(0);
    int32_t n = array ? args.arrayLength(0) : 0;
    for (int32_t e = 0; e < 20; ++e) m[e] = e < n ? float(args.arrayNumber(0, e)) : 0.0f;
    f->setMatrix(m);
  }
  return f;
}

std::unique_ptr<CoreBitmapFilter> displacement(Script2FilterArgs& args) {
  auto f = std::make_unique<CoreDisplacementMapFilter>();
  ArgReader r{args};
  if (r.more()) f->setMap(args.toMapBitmap(r.i++));
  if (r.more()) f->mapPoint = args.toPoint(r.i++);
  if (r.more()) f->componentX = args.toInt32(r.i++);
  if (r.more()) f->componentY = args.toInt32(r.i++);
  double sx = 0, sy = 0;
  r.number(sx);
  r.number(sy);
  // NaN is tested first because clampNumber would turn it into -65535 rather than 0.
  sx = std::isnan(sx) ? 0.0 : clampNumber(sx, -65535, 65535);
  sy = std::isnan(sy) ? 0.0 : clampNumber(sy, -65535, 65535);
  f->setScale(float(sx), float(sy));
  if (r.more()) {
    std::string mode = args.toText(r.i++);
    // Unlike the bevel type, the mode ignores case. The cast matters because tolower is undefined
    // for negative char values.
    for (char& c : mode) c = char(std::tolower(static_cast<unsigned char>(c)));
    f->mode = mode == "clamp" ? CoreDisplacementMapFilter::kClamp
              : mode == "color" ? CoreDisplacementMapFilter::kColor
              : mode == "ignore" ? CoreDisplacementMapFilter::kIgnore
                                 : CoreDisplacementMapFilter::kWrap;
  }
  if (r.more()) f->color = 0xFF000000u | (uint32_t(args.toInt32(r.i++)) & 0x00FFFFFFu);
  r.alphaInto(f->color);
  return f;
}

}  // namespace

std::unique_ptr<CoreBitmapFilter> createScript2Filter(FilterType type, Script2FilterArgs& args) {
  switch (type) {
    case FilterType::kDropShadow: return dropShadow(args);
    case FilterType::kGlow: return glow(args);
    case FilterType::kBevel: return bevel(args);
    case FilterType::kGradientGlow: return gradient(args, false);
    case FilterType::kGradientBevel: return gradient(args, true);
    case FilterType::kBlur: {
      auto f = std::make_unique<CoreBlurFilter>();
      ArgReader r{args};
      r.blurWidth(f->blurX);
      r.blurWidth(f->blurY);
      r.quality(f->quality);
      return f;
    }
    case FilterType::kConvolution: return convolution(args);
    case FilterType::kColorMatrix: return colorMatrix(args);
    case FilterType::kDisplacementMap: return displacement(args);
    default: return nullptr;
  }
}

}  // namespace tq
