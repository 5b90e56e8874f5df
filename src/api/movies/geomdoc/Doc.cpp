// Doc: traces what the geometry classes compute at their edges, one line
// per check, and catches each error it provokes.
#include "bodies/Doc.bodies.h"
#include "api/glint/display/BlendMode.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/GraphicsPath.h"
#include "api/glint/display/GraphicsStroke.h"
#include "api/glint/display/GraphicsTrianglePath.h"
#include "api/glint/display3D/Context3DClearMask.h"
#include "api/glint/display3D/Context3DWrapMode.h"
#include "api/glint/display/Shader.h"
#include "api/glint/filters/BevelFilter.h"
#include "api/glint/filters/BlurFilter.h"
#include "api/glint/filters/ConvolutionFilter.h"
#include "api/glint/filters/DisplacementMapFilter.h"
#include "api/glint/filters/GlowFilter.h"
#include "api/glint/filters/GradientGlowFilter.h"
#include "api/glint/filters/ShaderFilter.h"
#include "api/glint/display/GraphicsPathCommand.h"
#include "api/glint/display/StageAlign.h"
#include "api/glint/display/StageQuality.h"
#include "api/glint/geom/ColorTransform.h"
#include "api/glint/geom/Matrix.h"
#include "api/glint/geom/Matrix3D.h"
#include "api/glint/geom/PerspectiveProjection.h"
#include "api/glint/geom/Orientation3D.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/geom/Vector3D.h"
#include "geomdoc/tq/geomdoc/Doc.h"
#include "geomdoc/tq/geomdoc/Sneaky.h"
#include "geomdoc/tq/geomdoc/Loops.h"
#include "geomdoc/tq/geomdoc/Shifted.h"

#include <limits>

namespace geomdoc::impl {

using tq_geomdoc::Doc;
using tq_geomdoc::Sneaky;
using tq_geomdoc::Loops;
using tq_geomdoc::Shifted;
using namespace api::glint_filters;
using api::glint_geom::ColorTransform;
using api::glint_geom::Matrix;
using api::glint_geom::Matrix3D;
using api::glint_geom::PerspectiveProjection;
using api::glint_geom::Point;
using api::glint_geom::Rectangle;
using api::glint_geom::Vector3D;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <Error text>".
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  // An error the body raises ends here, so the caller goes on with its next check. A body that
  // raises nothing leaves no line in the trace.
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

}  // namespace

// The checks share objects, so their order matters: p, r, m3 and shaderFilter are used again
// further down in the state that earlier checks left them in.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // Rectangles that only touch do not intersect; an empty one does not
  // stretch a union; a NaN size is not empty.
  NN<Rectangle> r = f.construct<Rectangle>(0.0, 0.0, 10.0, 10.0);
  // Starts at x = 10, exactly where r ends (0 + 10), so the shared width is 10 - 10 = 0.
  NN<Rectangle> touching = f.construct<Rectangle>(10.0, 0.0, 5.0, 5.0);
  imports::trace(f, "intersection"_s, f.deref(r.intersection(touching)).toString(), r.intersects(touching));
  // Were this zero-width rectangle counted, the union's right edge would be pulled out to 100.
  // Left out, the union is just the other rectangle: 1, 2, 3, 4.
  NN<Rectangle> empty = f.construct<Rectangle>(100.0, 0.0, 0.0, 5.0);
  imports::trace(f, "union"_s, f.deref(empty.union_(f.construct<Rectangle>(1.0, 2.0, 3.0, 4.0))).toString());
  // Ordered comparisons with NaN are false, so a test such as width <= 0 does not class this
  // rectangle as empty.
  NN<Rectangle> nanWide = f.construct<Rectangle>(0.0, 0.0, std::numeric_limits<double>::quiet_NaN(), 10.0);
  imports::trace(f, "nan size"_s, nanWide.isEmpty(), f.deref(r.intersection(nanWide)).toString());
  // The receiver as its own output.
  NN<Rectangle> grow = f.construct<Rectangle>(0.0, 0.0, 10.0, 10.0);
  // The expected union spans 0 to 15 both ways. Receiver and output are one object here, so every
  // input has to be read before the first field is written.
  grow.unionToOutput(f.construct<Rectangle>(5.0, 5.0, 10.0, 10.0), grow);
  imports::trace(f, "union into self"_s, grow.toString());
  // Inversions: diagonal, singular (the identity), a zero scale.
  NN<Matrix> m = f.construct<Matrix>(2.0, 0.0, 0.0, 4.0, 10.0, 20.0);
  // The scales 2 and 4 become 0.5 and 0.25, and the offsets become -10/2 = -5 and -20/4 = -5.
  m.invert();
  imports::trace(f, "invert"_s, m.toString());
  // The determinant is 1*4 - 2*2 = 0, so there is no inverse to compute.
  NN<Matrix> singular = f.construct<Matrix>(1.0, 2.0, 2.0, 4.0, 5.0, 6.0);
  singular.invert();
  imports::trace(f, "singular"_s, singular.toString());
  // This matrix is diagonal like the first and has determinant 0 like the second. The trace shows
  // which of the two treatments it gets, since 1/0 is not finite.
  NN<Matrix> flat = f.construct<Matrix>(0.0, 0.0, 0.0, 4.0, 1.0, 1.0);
  flat.invert();
  imports::trace(f, "zero scale"_s, flat.toString());
  NN<Matrix> sq = f.construct<Matrix>(1.0, 2.0, 3.0, 4.0, 5.0, 6.0);
  // Argument and receiver are the same matrix, so old values must be held until the product is
  // complete: a = 1*1 + 2*3 = 7, and tx = 5*1 + 6*3 + 5 = 28.
  sq.concat(sq);
  imports::trace(f, "squared"_s, sq.toString());
  NN<Matrix> box = f.construct<Matrix>();
  // 1638.4 is the side of the gradient square, so the scale comes out as 1 and the offset as half
  // the side, 819.2. The point 1, 1 below then maps to 820.2, 820.2.
  box.createGradientBox(1638.4, 1638.4, 0.0, 0.0, 0.0);
  imports::trace(f, "gradient box"_s, box.toString());
  imports::trace(f, "transform"_s, f.deref(box.transformPoint(f.construct<Point>(1.0, 1.0))).toString());
  // Normalisations: one factor, multiplied in.
  NN<Point> p = f.construct<Point>(3.0, 4.0);
  // The length is 5, so the factor is 0.2. In doubles 3 * 0.2 is not quite 3 / 5, so dividing
  // instead of multiplying would change the last digits. This also changes p itself.
  p.normalize(1.0);
  imports::trace(f, "normalize"_s, p.toString());
  // The double nearest to pi is not pi, so the sine is a tiny nonzero number and y does not come
  // out as exactly 0.
  imports::trace(f, "polar"_s, f.deref(f.classOf<Point>().polar(1.0, 3.141592653589793)).toString());
  NN<Vector3D> v = f.construct<Vector3D>(3.0, 4.0, 0.0, 7.0);
  // Gives back the old length, 5, computed without w = 7. It stands in its own statement because
  // it changes v, and C++ leaves the order in which call arguments are evaluated open.
  double len = v.normalize();
  imports::trace(f, "normalize 3D"_s, len, v.toString(), v.w());
  NN<Vector3D> cross = f.deref(f.deref(f.classOf<Vector3D>().X_AXIS()).crossProduct(f.classOf<Vector3D>().Y_AXIS()));
  imports::trace(f, "cross"_s, cross.toString(), cross.w());
  // Distances: plain points and vectors, and a subclass's own subtract.
  NN<Point::Class> points = f.classOf<Point>();
  // The plain points are 3 and 4 apart, giving 5. Shifted's subtract answers 5, 12 whatever it is
  // given, so 13 shows that distance went through the override. The vector gives 3 from 1, 2, 2;
  // counting w = 9 would give the root of 90.
  imports::trace(f, "distance"_s, points.distance(f.construct<Point>(4.0, 6.0), f.construct<Point>(1.0, 2.0)),
                 points.distance(f.construct<Shifted>(), f.construct<Point>(1.0, 2.0)),
                 f.classOf<Vector3D>().distance(f.construct<Vector3D>(1.0, 2.0, 2.0, 9.0), f.construct<Vector3D>()));
  // Colour offsets: the setter keeps alpha; offsets spill unmasked.
  NN<ColorTransform> ct = f.construct<ColorTransform>(1.0, 1.0, 1.0, 0.5, 0.0, 0.0, 0.0, 7.0);
  // The bytes FF, 80 and 40 become offsets 255, 128 and 64. The leading 80 lies above the red
  // byte, and alpha's 0.5 and 7 are there to show that they survive.
  ct.set_color(0x80FF8040u);
  imports::trace(f, "color set"_s, ct.toString(), ct.color());
  // 300 needs nine bits, so shifted into red's place it reaches bit 24. As a 32-bit integer, -1
  // has all bits set and covers the other channels.
  NN<ColorTransform> spill = f.construct<ColorTransform>(1.0, 1.0, 1.0, 1.0, 300.0, 0.0, -1.0, 0.0);
  imports::trace(f, "color spill"_s, spill.color());
  NN<ColorTransform> t = f.construct<ColorTransform>(2.0, 1.0, 1.0, 1.0, 10.0, 0.0, 0.0, 0.0);
  // The multiplier is 6 either way, but the offset reveals the order of application: 10 + 2*5 = 20
  // or 10*3 + 5 = 35.
  t.concat(f.construct<ColorTransform>(3.0, 1.0, 1.0, 1.0, 5.0, 0.0, 0.0, 0.0));
  imports::trace(f, "concat"_s, t.redMultiplier(), t.redOffset());
  // Constants.
  imports::trace(f, "constants"_s, f.classOf<api::glint_display::BlendMode>().HARDLIGHT(),
                 f.classOf<api::glint_display::StageAlign>().TOP_LEFT(),
                 f.classOf<api::glint_display::StageQuality>().HIGH_8X8_LINEAR(),
                 f.classOf<api::glint_geom::Orientation3D>().AXIS_ANGLE(),
                 f.classOf<api::glint_display::GraphicsPathCommand>().CUBIC_CURVE_TO());
  // Filters read back their stored form.
  NN<BlurFilter> blur = f.construct<BlurFilter>(300.0, -5.0, 20);
  NN<BlurFilter> blurCopy = f.deref(f.as<BlurFilter>(blur.clone()));
  imports::trace(f, "blur"_s, blurCopy.blurX(), blurCopy.blurY(), blurCopy.quality());
  NN<GlowFilter> glow = f.construct<GlowFilter>(0xFF0000u, 0.5);
  // Unlike 0.5, 1.3 has no exact binary form, so a narrower stored form shows up when it is read
  // back.
  glow.set_strength(1.3);
  imports::trace(f, "glow"_s, glow.color(), glow.alpha(), glow.strength(), glow.blurX());
  NN<BevelFilter> bevel = f.construct<BevelFilter>();
  bevel.set_type(f.str("sideways"_s));
  // 405 is one full turn plus 45. The check accepts a small band around 45, because converting
  // degrees to another unit and back can lose the last digits.
  bevel.set_angle(405.0);
  imports::trace(f, "bevel"_s, bevel.type(), bevel.angle() > 44.999999 && bevel.angle() < 45.000001);
  NN<GradientGlowFilter> gradient = f.construct<GradientGlowFilter>();
  NN<builtin::Array> colors = f.construct<builtin::Array>();
  // The three lists are deliberately uneven, with 20 colors, 3 ratios and 1 alpha, so the final
  // trace shows how their lengths are reconciled. The ratio 300 also exceeds the byte range.
  for (int32_t i = 0; i < 20; ++i) f.call(colors, "push"_n, i);
  gradient.set_colors(colors);
  NN<builtin::Array> ratios = f.construct<builtin::Array>();
  f.call(ratios, "push"_n, 0, 128, 300);
  gradient.set_ratios(ratios);
  NN<builtin::Array> alphas = f.construct<builtin::Array>();
  f.call(alphas, "push"_n, 0.5);
  gradient.set_alphas(alphas);
  imports::trace(f, "gradient"_s, gradient.colors(), gradient.ratios(), gradient.alphas());
  // An element whose conversion resizes the kernel and sets the matrix
  // again changes neither: the size is kept while the elements convert.
  NN<ConvolutionFilter> conv = f.construct<ConvolutionFilter>(2.0, 2.0);
  NN<Sneaky> sneaky = f.construct<Sneaky>();
  // Must come before the matrix is set, because Sneaky_valueOf works on this target.
  sneaky.set_target(conv);
  NN<builtin::Array> kernel = f.construct<builtin::Array>();
  f.call(kernel, "push"_n, sneaky, 1.5, 2, 3);
  // Converting the first element calls Sneaky_valueOf, which re-enters conv and then answers 9.
  // With the size kept, the result is 2 by 2 holding 9, 1.5, 2, 3.
  conv.set_matrix(kernel);
  imports::trace(f, "convolution"_s, conv.matrixX(), conv.matrixY(), conv.matrix());
  conv.set_divisor(0.1);
  imports::trace(f, "divisor"_s, conv.divisor());
  NN<DisplacementMapFilter> map = f.construct<DisplacementMapFilter>();
  // Mode names are lower case, so the capital W tests that matching is exact.
  traced(f, "mode"_s, [&] { map.set_mode(f.str("Wrap"_s)); });
  NN<ShaderFilter> shaderFilter = f.construct<ShaderFilter>();
  shaderFilter.set_leftExtension(10);
  imports::trace(f, "extension"_s, shaderFilter.leftExtension());
  traced(f, "extension -1"_s, [&] { shaderFilter.set_leftExtension(-1); });
  NN<api::glint_display::Shader> shader = f.construct<api::glint_display::Shader>();
  traced(f, "no byte code"_s, [&] { shaderFilter.set_shader(shader); });
  // Joined at run time, so the text equals "fast" without being the literal itself. A comparison
  // by address instead of content could reject it.
  shader.set_precisionHint(f.concat(f.str("fa"_s), f.str("st"_s)));
  imports::trace(f, "precision"_s, shader.precisionHint());
  traced(f, "precision FAST"_s, [&] { shader.set_precisionHint(f.str("FAST"_s)); });
  // Path data: the vectors are made by the first command.
  NN<api::glint_display::GraphicsPath> path = f.construct<api::glint_display::GraphicsPath>();
  path.lineTo(1.0, 2.0);
  // A wide line stores an unused pair ahead of its point and so takes four numbers, like a curve.
  // The three commands give 2 + 4 + 4 = 10 data entries.
  path.wideLineTo(3.0, 4.0);
  path.curveTo(5.0, 6.0, 7.0, 8.0);
  imports::trace(f, "path"_s, path.commands(), path.data(), path.winding());
  traced(f, "caps butt"_s, [&] {
    f.construct<api::glint_display::GraphicsStroke>(1.0, false, f.str("normal"_s), f.str("butt"_s));
  });
  NN<api::glint_display::GraphicsTrianglePath> triangles = f.construct<api::glint_display::GraphicsTrianglePath>();
  traced(f, "culling front"_s, [&] { triangles.set_culling(f.str("front"_s)); });
  // Read after the rejected set, to show which value the failed call left in place.
  imports::trace(f, "culling"_s, triangles.culling());
  imports::trace(f, "3D constants"_s, f.classOf<api::glint_display3D::Context3DWrapMode>().CLAMP_U_REPEAT_V(),
                 f.classOf<api::glint_display3D::Context3DClearMask>().ALL());
  // Errors: a null argument that is read, a native half not built yet.
  traced(f, "null point"_s, [&] { p.add(Point{}); });
  traced(f, "null union"_s, [&] { f.construct<Rectangle>().union_(Rectangle{}); });
  // The 3D classes: a scaled and moved matrix, its inverse, a point through
  // it, a projection set by focal length, and the errors they raise.
  NN<Matrix3D> m3 = f.construct<Matrix3D>();
  m3.appendScale(2.0, 4.0, 8.0);
  // Appended after the scale, so the offsets stay 10, 20, 30; the other order would give 20, 80,
  // 240. The determinant is 2*4*8 = 64.
  m3.appendTranslation(10.0, 20.0, 30.0);
  imports::trace(f, "matrix3D"_s, m3.rawData(), m3.determinant());
  // With the translation the point is 12, 24, 38. Using its w of 0 as a weight would drop the
  // translation and leave 2, 4, 8.
  NN<Vector3D> moved = f.deref(m3.transformVector(f.construct<Vector3D>(1.0, 1.0, 1.0, 0.0)));
  imports::trace(f, "matrix3D point"_s, moved.toString(), moved.w());
  // Inverts a clone, so m3 keeps its values for the error checks below. The inverse scales by 0.5,
  // 0.25 and 0.125 and moves by -5, -5 and -3.75.
  NN<Matrix3D> inverse = f.deref(m3.clone());
  const bool inverted = inverse.invert();
  imports::trace(f, "matrix3D invert"_s, inverted, inverse.rawData());
  traced(f, "matrix3D scale 0"_s, [&] { m3.appendScale(1.0, 0.0, 1.0); });
  traced(f, "matrix3D style"_s, [&] { m3.decompose(f.str("sideways"_s)); });
  // Rows are numbered 0 to 3, so 4 is the first index out of range.
  traced(f, "matrix3D row 4"_s, [&] { m3.copyRowTo(4u, f.construct<Vector3D>(0.0, 0.0, 0.0, 0.0)); });
  NN<PerspectiveProjection> pp = f.construct<PerspectiveProjection>();
  imports::trace(f, "projection"_s, pp.fieldOfView(), f.deref(pp.projectionCenter()).toString());
  // Focal length and field of view describe one setting, so both are read back after setting just
  // one.
  pp.set_focalLength(250.0);
  imports::trace(f, "projection focal 250"_s, pp.fieldOfView(), pp.focalLength());
  // Half of 180 is 90 degrees, where the tangent has no finite value; the angle must stay below
  // this limit.
  traced(f, "projection 180"_s, [&] { pp.set_fieldOfView(180.0); });
  imports::trace(f, "done"_s);
}

// Returns a sum that depends on every pass. The first pass maps 3, 4 to 3.493, 3.749 and adds
// 7.242. n is converted to unsigned, so callers pass zero or more; zero returns 0.
double Loops_matrices(pc::FrameOf<Loops>& f, NN<Loops> self, int32_t n) {
  NN<Matrix> m = f.construct<Matrix>(1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
  // Scales by about 0.999 per pass, so the accumulated matrix does not grow without limit however
  // long the loop runs.
  NN<Matrix> step = f.construct<Matrix>(0.999, 0.001, -0.001, 0.999, 0.5, -0.25);
  NN<Point> p = f.construct<Point>(3.0, 4.0);
  double sum = 0;
  for (uint32_t i : f.loop(uint32_t(n))) {
    (void)i;
    m.concat(step);
    NN<Point> q = f.deref(m.transformPoint(p));
    sum += q.x() + q.y();
  }
  return sum;
}

// Same arithmetic as Loops_matrices, but one output point serves all passes instead of a new
// result per pass. Keep the constants of both in step, or their sums stop being comparable.
double Loops_matricesToOutput(pc::FrameOf<Loops>& f, NN<Loops> self, int32_t n) {
  NN<Matrix> m = f.construct<Matrix>(1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
  NN<Matrix> step = f.construct<Matrix>(0.999, 0.001, -0.001, 0.999, 0.5, -0.25);
  NN<Point> p = f.construct<Point>(3.0, 4.0);
  NN<Point> q = f.construct<Point>();
  double sum = 0;
  for (uint32_t i : f.loop(uint32_t(n))) {
    (void)i;
    m.concat(step);
    m.transformPointToOutput(p, q);
    sum += q.x() + q.y();
  }
  return sum;
}

// As b.x runs through 0 to 7, the union is 10 + x wide and the intersection 10 - x, so each pass
// adds 20 and the result is 20 * n. An x of 10 or more would end the overlap.
double Loops_rectangles(pc::FrameOf<Loops>& f, NN<Loops> self, int32_t n) {
  NN<Rectangle> a = f.construct<Rectangle>(0.0, 0.0, 10.0, 10.0);
  NN<Rectangle> b = f.construct<Rectangle>(5.0, 5.0, 10.0, 10.0);
  double sum = 0;
  for (uint32_t i : f.loop(uint32_t(n))) {
    b.set_x(double(i & 7));
    sum += f.deref(a.union_(b)).width() + f.deref(a.intersection(b)).width();
  }
  return sum;
}

void Loops_draw(pc::FrameOf<Loops>& f, NN<Loops> self, api::glint_display::Graphics g, pc::ObjectHandle data,
                int32_t n) {
  NN<api::glint_display::Graphics> graphics = f.deref(g);
  for (uint32_t i : f.loop(uint32_t(n))) {
    (void)i;
    // Nothing is cleared between passes, so each one adds to what the earlier ones drew.
    graphics.drawGraphicsData(data);
  }
}

double Loops_filterRounds(pc::FrameOf<Loops>& f, NN<Loops> self, int32_t n) {
  NN<builtin::Array> kernel = f.construct<builtin::Array>();
  // 25 entries fill the 5 by 5 kernel. The array is built once and handed to each round's filter.
  for (int32_t k = 0; k < 25; ++k) f.call(kernel, "push"_n, k);
  double sum = 0;
  for (uint32_t i : f.loop(uint32_t(n))) {
    NN<GlowFilter> glow = f.construct<GlowFilter>(0xFF0000u, 0.5, 300.0, 4.0, 1.3, 2);
    NN<GlowFilter> glowCopy = f.deref(f.as<GlowFilter>(glow.clone()));
    // The divisor cycles through 1, 2, 3, 4; the added 1 keeps it from being 0.
    NN<ConvolutionFilter> conv = f.construct<ConvolutionFilter>(5.0, 5.0, kernel, double(i & 3) + 1);
    NN<ConvolutionFilter> convCopy = f.deref(f.as<ConvolutionFilter>(conv.clone()));
    // Reads from the clones, so the sum depends on the copying as well as on the constructors.
    sum += glowCopy.blurX() + convCopy.divisor();
  }
  return sum;
}

// Runs in the middle of set_matrix on the same filter, when that call converts its elements to
// numbers. It changes the width and matrix under the outer call, whose own result must still win.
double Sneaky_valueOf(pc::FrameOf<Sneaky>& f, NN<Sneaky> self) {
  NN<ConvolutionFilter> target = f.deref(self.target());
  target.set_matrixX(15.0);
  NN<builtin::Array> other = f.construct<builtin::Array>();
  f.call(other, "push"_n, 7, 7, 7, 7, 7, 7, 7, 7, 7);
  // These elements are plain numbers, so this inner call does not come back here. A 7 in the
  // traced matrix would mean that the inner matrix had won.
  target.set_matrix(other);
  return 9;
}

// Ignores v. The fixed answer has length 13, which marks in the distance trace that this override
// was called.
Point Shifted_subtract(pc::FrameOf<Shifted>& f, NN<Shifted> self, Point v) {
  return f.construct<Point>(5.0, 12.0);
}

}  // namespace geomdoc::impl
