// The script-2 constructors: defaults for every argument count and the
// conversions of each parameter.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <variant>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/color_filters.h"
#include "bitmap/filters/filter_test_support.h"
#include "bitmap/filters/script2_filters.h"
#include "bitmap/filters/shadow_filters.h"

namespace tq {
namespace {

// An argument whose conversion to a number throws. Integer and boolean conversions go through
// toNumber and so throw too, but toText just yields an empty string.
struct Throws {};
using Arg = std::variant<double, std::string, bool, std::vector<double>, Throws>;

// Script-2 style conversions over plain values.
class FakeArgs : public Script2FilterArgs {
 public:
  explicit FakeArgs(std::vector<Arg> a, FilterMapBitmap* map = nullptr) : args_(std::move(a)), map_(map) {}
  int32_t count() const override { return int32_t(args_.size()); }
  double toNumber(int32_t i) override {
    const Arg& a = args_[size_t(i)];
    if (std::holds_alternative<Throws>(a)) throw std::runtime_error("conversion");
    if (auto* d = std::get_if<double>(&a)) return *d;
    if (auto* b = std::get_if<bool>(&a)) return *b ? 1 : 0;
    // Strings and arrays have no numeric value here, so toInt32 turns them into 0.
    return NAN;
  }
  int32_t toInt32(int32_t i) override {
    double d = toNumber(i);
    // Going through int64_t lets values above the int32_t range wrap, where a direct cast from
    // double would be undefined.
    return std::isfinite(d) ? int32_t(int64_t(d)) : 0;
  }
  bool toBoolean(int32_t i) override {
    const Arg& a = args_[size_t(i)];
    if (auto* b = std::get_if<bool>(&a)) return *b;
    return toNumber(i) != 0;
  }
  std::string toText(int32_t i) override {
    if (auto* s = std::get_if<std::string>(&args_[size_t(i)])) return *s;
    return "";
  }
  bool isArray(int32_t i) override { return std::holds_alternative<std::vector<double>>(args_[size_t(i)]); }
  // std::get throws if the argument is not an array, so the builders must ask isArray first.
  int32_t arrayLength(int32_t i) override { return int32_t(std::get<std::vector<double>>(args_[size_t(i)]).size()); }
  double arrayNumber(int32_t i, int32_t k) override {
    auto& v = std::get<std::vector<double>>(args_[size_t(i)]);
    return size_t(k) < v.size() ? v[size_t(k)] : 0;
  }
  int32_t arrayInt32(int32_t i, int32_t k) override { return int32_t(int64_t(arrayNumber(i, k))); }
  // A point is given as a two-element array, x then y.
  SPOINT toPoint(int32_t i) override { return {int32_t(arrayNumber(i, 0)), int32_t(arrayNumber(i, 1))}; }
  FilterMapBitmap* toMapBitmap(int32_t) override { return map_; }

 private:
  std::vector<Arg> args_;
  FilterMapBitmap* map_;
};

// Builds a filter through the public entry point and hands it back as T. The downcast is
// unchecked, so T must be the class made for the type or one of its bases.
template <class T>
std::unique_ptr<T> make(FilterType type, std::vector<Arg> args, FilterMapBitmap* map = nullptr) {
  FakeArgs a(std::move(args), map);
  auto f = createScript2Filter(type, a);
  return std::unique_ptr<T>(static_cast<T*>(f.release()));
}

TEST(Script2Filters, DropShadowDefaultsAndEveryArgumentCount) {
  auto d = make<CoreDropShadowFilter>(FilterType::kDropShadow, {});
  EXPECT_EQ(d->distance, 4);
  EXPECT_EQ(d->angle, 0.785398163);
  EXPECT_EQ(d->color, 0xFF000000u);
  EXPECT_EQ(d->blurX, 4);
  EXPECT_EQ(d->quality, 1);
  EXPECT_EQ(d->strength, 256);
  EXPECT_TRUE(d->drawSource);
  // Most values are picked to hit a limit or a conversion: 450 degrees wraps to 90, widths 300 and
  // -2 clamp to 255 and 0, strength 1.5 becomes 384 and quality 99 becomes 15.
  std::vector<Arg> all = {7.0, 450.0, double(0x123456), 0.5, 300.0, -2.0, 1.5, 99.0, true, true, true};
  // Passes each prefix of the list, from none to all eleven. The argument at index k counts only
  // when n > k, which is the condition in each expectation below.
  for (size_t n = 0; n <= all.size(); ++n) {
    auto f = make<CoreDropShadowFilter>(FilterType::kDropShadow, std::vector<Arg>(all.begin(), all.begin() + long(n)));
    EXPECT_EQ(f->distance, n > 0 ? 7 : 4);
    EXPECT_NEAR(f->angle, n > 1 ? M_PI / 2 : 0.785398163, 1e-12);
    EXPECT_EQ(f->color & 0xFFFFFF, n > 2 ? 0x123456u : 0u);
    EXPECT_EQ(f->color >> 24, n > 3 ? 127u : 255u);
    EXPECT_EQ(f->blurX, n > 4 ? 255 : 4);
    EXPECT_EQ(f->blurY, n > 5 ? 0 : 4);
    EXPECT_EQ(f->strength, n > 6 ? 384 : 256);
    EXPECT_EQ(f->quality, n > 7 ? 15 : 1);
    EXPECT_EQ(f->inner, n > 8);
    EXPECT_EQ(f->knockout, n > 9);
    // Only the full list includes the final hide flag, which turns drawSource off.
    EXPECT_EQ(f->drawSource, n <= 10);
  }
}

TEST(Script2Filters, GlowBevelAndTypeStrings) {
  auto g = make<CoreDropShadowFilter>(FilterType::kGlow, {});
  EXPECT_EQ(g->color, 0xFFFF0000u);
  EXPECT_EQ(g->blurX, 6);
  EXPECT_EQ(g->strength, 512);
  EXPECT_EQ(g->distance, 0);
  // A glow takes no distance or angle, so the list starts with the colour. Strength 1000 would be
  // 256000 in 1/256 units and is cut to 65280.
  auto s = make<CoreDropShadowFilter>(FilterType::kGlow, {0.0, 2.0, 4.0, 4.0, 1000.0});
  EXPECT_EQ(s->color >> 24, 255u);  // alpha clamped to 1
  EXPECT_EQ(s->strength, 65280);
  auto b = make<CoreDropShadowFilter>(FilterType::kBevel, {});
  EXPECT_TRUE(b->inner);
  EXPECT_TRUE(b->twoSided);
  EXPECT_EQ(b->color, 0xFFFFFFFFu);
  // "Inner" shows that case matters: it falls through to a full bevel just as "full" does.
  struct Case {
    const char* type;
    bool inner, full;
  } cases[] = {{"inner", true, false}, {"outer", false, false}, {"Inner", false, true}, {"full", false, true}};
  for (const Case& c : cases) {
    // The type string is the eleventh argument, so the ten before it must all be present to reach
    // it.
    auto f = make<CoreDropShadowFilter>(
        FilterType::kBevel, {4.0, 45.0, 0.0, 1.0, 0.0, 1.0, 4.0, 4.0, 1.0, 1.0, std::string(c.type)});
    EXPECT_EQ(f->inner, c.inner) << c.type;
    EXPECT_EQ(f->fullBevel, c.full) << c.type;
  }
}

TEST(Script2Filters, GradientStops) {
  // Three different lengths: 20 colours exceed the limit of 16, 3 ratios cut that further, and 2
  // alphas leave the third stop without one. The ratios 300 and -5 lie outside the byte range and
  // clamp to 255 and 0.
  std::vector<double> colors(20, double(0xFF8000)), alphas = {0.5, 2.0}, ratios = {0, 300, -5};
  auto g = make<CoreGradientFilter>(FilterType::kGradientGlow,
                                    {4.0, 45.0, colors, alphas, ratios});
  ASSERT_EQ(g->stopCount(), 3);  // 16 colours cut to the 3 ratios
  EXPECT_EQ(g->stopColors()[0], 0x80FF8000u);  // 0.5 * 255 + 0.5 = 128
  EXPECT_EQ(g->stopColors()[1], 0xFFFF8000u);  // clamped
  EXPECT_EQ(g->stopColors()[2], 0xFFFF8000u);  // missing alpha
  EXPECT_EQ(g->stopRatios()[1], 255);
  EXPECT_EQ(g->stopRatios()[2], 0);
  // A string in the colour position is consumed but gives no stops.
  auto none = make<CoreGradientFilter>(FilterType::kGradientBevel, {4.0, 45.0, std::string("red")});
  EXPECT_EQ(none->stopCount(), 0);
  EXPECT_TRUE(none->twoSided);
}

TEST(Script2Filters, ConvolutionMatrixAndDivisor) {
  auto c = make<CoreConvolutionFilter>(FilterType::kConvolution, {2.0, 2.0, std::vector<double>{1, 2, 3, 4}});
  EXPECT_EQ(c->divisor, 10.0f);
  // The entries sum to 3, so a divisor of 0 proves that the explicit argument was kept.
  auto z = make<CoreConvolutionFilter>(FilterType::kConvolution, {2.0, 2.0, std::vector<double>{1, 2}, 0.0});
  EXPECT_EQ(z->divisor, 0.0f);
  EXPECT_EQ(z->matrix(), (std::vector<float>{1, 2, 0, 0}));
  // The sizes clamp to 15 columns and 0 rows, which leaves no entries to fill, yet the arguments
  // after the matrix must still land in their own fields.
  auto big = make<CoreConvolutionFilter>(FilterType::kConvolution,
                                         {40.0, -3.0, std::vector<double>{}, 1.0, 0.0, false, false, double(0xABCDEF), 0.5});
  EXPECT_EQ(big->columns(), 15);
  EXPECT_EQ(big->rows(), 0);
  // Alpha 0.5 truncates to 127, which is 0x7F.
  EXPECT_EQ(big->defaultColor, 0x7FABCDEFu);
  EXPECT_FALSE(big->clamp);
  auto d = make<CoreConvolutionFilter>(FilterType::kConvolution, {});
  EXPECT_EQ(d->divisor, 0.0f);  // the sum of no entries
  EXPECT_TRUE(d->preserveAlpha);
}

TEST(Script2Filters, ColourMatrixBlurAndDisplacement) {
  // Only three entries are given; the other 17 must be passed on as 0.
  auto m = make<CoreColorMatrixFilter>(FilterType::kColorMatrix, {std::vector<double>{2, 0, 0}});
  EXPECT_EQ(m->matrix()[0], 2.0f);
  EXPECT_EQ(m->matrix()[18], 0.0f);
  auto id = make<CoreColorMatrixFilter>(FilterType::kColorMatrix, {});
  EXPECT_TRUE(id->alphaOnly());
  // NaN takes the low end of the width range, 1000 the high end, and quality 20 is cut to 15.
  auto bl = make<CoreBlurFilter>(FilterType::kBlur, {NAN, 1000.0, 20.0});
  EXPECT_EQ(bl->blurX, 0);
  EXPECT_EQ(bl->blurY, 255);
  EXPECT_EQ(bl->quality, 15);
  FilterTestHost host;
  // Declared before the filter that points to it, so it is destroyed after that filter.
  TestMapBitmap map(host, 2, 2);
  auto dm = make<CoreDisplacementMapFilter>(
      FilterType::kDisplacementMap,
      {0.0, std::vector<double>{3, 4}, 1.0, 9.0, 1e9, NAN, std::string("CoLoR"), double(0x112233), 0.0}, &map);
  EXPECT_EQ(dm->map(), &map);
  EXPECT_EQ(map.count, 1);
  EXPECT_EQ(dm->mapPoint, (SPOINT{3, 4}));
  EXPECT_EQ(dm->componentY, 9);
  EXPECT_EQ(dm->scaleX(), 65535.0f);
  EXPECT_EQ(dm->scaleY(), 0.0f);
  EXPECT_EQ(dm->mode, CoreDisplacementMapFilter::kColor);
  // The final alpha of 0 clears the top byte that the colour argument had set to 0xFF.
  EXPECT_EQ(dm->color, 0x00112233u);
  auto wrap = make<CoreDisplacementMapFilter>(FilterType::kDisplacementMap, {});
  EXPECT_EQ(wrap->mode, CoreDisplacementMapFilter::kWrap);
  EXPECT_EQ(wrap->map(), nullptr);
  FakeArgs shader({});
  EXPECT_EQ(createScript2Filter(FilterType::kShader, shader), nullptr);
}

TEST(Script2Filters, AThrowingConversionPassesOn) {
  // The distance converts and the angle throws, so the exception leaves while the filter is only
  // partly filled in.
  FakeArgs a({4.0, Throws{}});
  EXPECT_THROW(createScript2Filter(FilterType::kDropShadow, a), std::runtime_error);
}

}  // namespace
}  // namespace tq
