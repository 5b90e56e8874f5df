// Doc: places the timeline's squares ("moved" and "tinted") through their
// Transform objects and runs shader jobs, one trace line per check, each
// error it provokes caught and traced. The shader byte code is the
// system's compiled form: 20-byte little-endian instructions, a header
// first.
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "bodies/Doc.bodies.h"
#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Shader.h"
#include "api/glint/display/ShaderJob.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/ShaderEvent.h"
#include "api/glint/geom/ColorTransform.h"
#include "api/glint/geom/Matrix.h"
#include "api/glint/geom/Matrix3D.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/geom/Transform.h"
#include "xformdoc/tq/xformdoc/Doc.h"

namespace xformdoc::impl {

using api::glint_display::Bitmap;
using api::glint_display::BitmapData;
using api::glint_display::DisplayObject;
using api::glint_display::MovieClip;
using api::glint_display::Shader;
using api::glint_display::ShaderJob;
using api::glint_events::Event;
using api::glint_events::ShaderEvent;
using api::glint_geom::ColorTransform;
using api::glint_geom::Matrix;
using api::glint_geom::Matrix3D;
using api::glint_geom::Transform;
using tq_xformdoc::Doc;

namespace {

// Runs `body` and traces a `builtin::Error` it raises under the label `what`, so the checks after
// it still run. A body that raises nothing leaves no line from here, which means a missing
// "caught" line is itself a result. Only `builtin::Error` is handled.
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// The name has to belong to a child of `self`: the constructor and the frame handler both use the
// result as a non-null handle.
NN<DisplayObject> child(pc::Frame& f, NN<Doc> self, pc::StrLit name) {
  return f.deref(self.getChildByName(f.str(name)));
}

// The float's bit pattern, not its numeric value: 0.25f gives 0x3E800000 and 1.0f gives
// 0x3F800000. The byte code carries its float constants this way.
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

// out = ((x + 0.5) / w, (y + 0.5) / h, 0.25, 1) at each pixel centre.
std::vector<uint32_t> rampWords(float w, float h) {
  std::vector<uint32_t> words;
  // Appends one instruction as five 32-bit words, with the code in the low half of the first word
  // and the mask in the high half. Later code relies on this stride: word k of instruction n is at
  // index 5 * n + k.
  auto op = [&](uint32_t code, uint32_t mask, int32_t a, int32_t b = 0, int32_t c = 0, uint32_t d = 0) {
    words.push_back(code | mask << 16);
    words.push_back(uint32_t(a));
    words.push_back(uint32_t(b));
    words.push_back(uint32_t(c));
    words.push_back(d);
  };
  op(129, 0, 0, 4, 7);  // header: count (filled below), 4 outputs, 7 registers
  op(131, 0, 4, 0, 0, bits(1.0f / w));
  op(131, 0, 6, 0, 0, bits(1.0f / h));
  op(131, 0, 2, 0, 0, bits(0.25f));
  op(131, 0, 3, 0, 0, bits(1.0f));
  op(133, 0, 5);
  op(3, 0, 0, 5, 4);
  op(134, 0, 5);
  op(3, 0, 1, 5, 6);
  op(135, 15, 0);
  op(130, 0, 0);
  // The count is known only once everything is appended. It includes the header and the last
  // instruction: 55 words / 5 = 11.
  words[1] = uint32_t(words.size() / 5);
  return words;
}

// Writes the words into a new script byte array; a nonzero `cut` drops that many bytes from the
// end. With cut = 3 the 220 bytes of a ramp become 217, so the last instruction is incomplete.
pc::Value byteCode(pc::Frame& f, const std::vector<uint32_t>& words, size_t cut = 0) {
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  // Set before the first write, because the array's byte order applies to the integers as they are
  // written.
  f.set(bytes, "endian"_n, "littleEndian"_s);
  for (uint32_t w : words) f.call(bytes, "writeUnsignedInt"_n, w);
  if (cut) f.set(bytes, "length"_n, uint32_t(words.size() * 4 - cut));
  return bytes;
}

// Makes a new Shader on each call, so jobs given the same byte array still have separate Shader
// objects.
NN<Shader> shaderOf(pc::Frame& f, pc::Value code) {
  return f.construct<Shader>(pc::handleOf<pc::ObjectHandle>(code.object()));
}

}  // namespace

// The order matters here: the superclass is constructed before the children are looked up, the
// transform checks build on the state left by earlier ones, and the waiting job runs before any
// other job is queued. The enterFrame listener comes last.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<MovieClip>(self);
  NN<DisplayObject> moved = child(f, self, "moved"_s);
  NN<DisplayObject> tinted = child(f, self, "tinted"_s);

  // The matrix: set through a transform read from the object, read back
  // through another.
  pc::Value t1 = moved.transform();
  f.set(t1, "matrix"_n, f.construct<Matrix>(2.0, 0.0, 0.0, 1.5, 10.0, 20.5));
  pc::Value back = f.get(moved.transform(), "matrix"_n);
  // x and scaleX are read from the object itself, so the line also shows whether the matrix
  // reached it and not just the transform.
  imports::trace(f, "matrix"_s, f.get(back, "a"_n), f.get(back, "d"_n), f.get(back, "tx"_n), f.get(back, "ty"_n),
                 moved.x(), moved.scaleX());
  NN<Transform> tt = f.construct<Transform>(tinted);
  // The colour transform: multipliers x 256 and offsets truncated toward
  // zero; a multiplier past the 16-bit field saturates.
  tt.set_colorTransform(f.construct<ColorTransform>(0.5, 1.0, 1.0, 1.0, -20.7, 0.0, 128.0, 0.0));
  NN<ColorTransform> ct = f.deref(tt.colorTransform());
  // 0.5 x 256 = 128 is exact, so the multiplier loses nothing, while the offset -20.7 becomes -20.
  imports::trace(f, "colorTransform"_s, ct.redMultiplier(), ct.redOffset(), ct.blueOffset());
  NN<Transform> scratch = f.construct<Transform>(moved);
  // 200 x 256 = 51200, above the 32767 that a signed 16-bit field can hold.
  scratch.set_colorTransform(f.construct<ColorTransform>(200.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0));
  imports::trace(f, "colorTransform 200"_s, f.deref(scratch.colorTransform()).redMultiplier());
  // `scratch` acts on `moved`, so the neutral values are put back before the null checks and the
  // concatenated reads below.
  scratch.set_colorTransform(f.construct<ColorTransform>(1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0));
  traced(f, "colorTransform null"_s, [&] { scratch.set_colorTransform(ColorTransform{}); });
  traced(f, "Transform null"_s, [&] { f.construct<Transform>(DisplayObject{}); });
  NN<Matrix> cm = f.deref(scratch.concatenatedMatrix());
  imports::trace(f, "concatenatedMatrix"_s, cm.a(), cm.tx(), cm.ty());
  NN<ColorTransform> cc = f.deref(f.construct<Transform>(tinted).concatenatedColorTransform());
  imports::trace(f, "concatenatedColorTransform"_s, cc.redMultiplier(), cc.blueOffset());
  pc::Value pb = pc::Value::ofObject(scratch.pixelBounds().p);
  imports::trace(f, "pixelBounds"_s, f.get(pb, "x"_n), f.get(pb, "y"_n), f.get(pb, "width"_n), f.get(pb, "height"_n));

  // 3D: a null matrix makes the object 3D; its matrix reads null and one
  // Matrix3D stands for it on every read.
  NN<Transform> s3 = f.construct<Transform>(tinted);
  imports::trace(f, "2D matrix3D"_s, s3.matrix3D());
  // (Content of version 9 or lower is refused.)
  traced(f, "matrix null"_s, [&] { s3.set_matrix(Matrix{}); });
  // Kept for the checks below: the identity comparison, the attempt to share it with `moved`, and
  // the translation that moves `tinted`.
  Matrix3D m3a = s3.matrix3D();
  imports::trace(f, "3D"_s, s3.matrix(), f.strictEquals(m3a, s3.matrix3D()), s3.concatenatedMatrix());
  traced(f, "copyConcatenatedMatrixToOutput 3D"_s,
         [&] { s3.copyConcatenatedMatrixToOutput(f.construct<Matrix>(1.0, 0.0, 0.0, 1.0, 0.0, 0.0)); });
  traced(f, "matrix3D shared"_s, [&] { f.construct<Transform>(moved).set_matrix3D(m3a); });
  pc::Value zeros = f.get(pc::Value::ofObject(f.construct<Matrix3D>(pc::ObjectHandle{}).p), "rawData"_n);
  // Zeroing one entry on the diagonal of a diagonal matrix makes its determinant 0, so it has no
  // inverse.
  f.set(zeros, "0"_n, 0.0);
  NN<Matrix3D> singular = f.construct<Matrix3D>(pc::handleOf<pc::ObjectHandle>(zeros.object()));
  traced(f, "matrix3D singular"_s, [&] { f.construct<Transform>(moved).set_matrix3D(singular); });
  pc::Value nan = f.get(pc::Value::ofObject(f.construct<Matrix3D>(pc::ObjectHandle{}).p), "rawData"_n);
  f.set(nan, "5"_n, std::numeric_limits<double>::quiet_NaN());
  NN<Matrix3D> poisoned = f.construct<Matrix3D>(pc::handleOf<pc::ObjectHandle>(nan.object()));
  traced(f, "matrix3D NaN"_s, [&] { f.construct<Transform>(moved).set_matrix3D(poisoned); });
  // Checks that none of the three attempts above (shared, singular, NaN) turned `moved` into a 3D
  // object. The frame handler depends on this, as it needs a 2D matrix to read.
  imports::trace(f, "moved still 2D"_s, f.construct<Transform>(moved).matrix3D());
  // Moved through its Matrix3D, then back to 2D.
  f.call(m3a, "appendTranslation"_n, 30.0, 0.0, 0.0);
  // Nothing was assigned back after the translation, so this x shows whether `m3a` acts on the
  // object directly.
  imports::trace(f, "tinted x"_s, tinted.x());
  s3.set_matrix3D(Matrix3D{});
  imports::trace(f, "2D again"_s, s3.matrix3D(), f.get(pc::Value::ofObject(s3.matrix().p), "tx"_n));
  // A perspective of its own, copied from a free one.
  imports::trace(f, "perspectiveProjection"_s, s3.perspectiveProjection());
  pc::Value pp = f.construct(f.getDefinition("glint.geom::PerspectiveProjection"_n));
  f.set(pp, "fieldOfView"_n, 90.0);
  f.set(pc::Value::ofObject(s3.p), "perspectiveProjection"_n, pp);
  // Read through the transform and not from `pp`, so the angle is the one the object holds.
  imports::trace(f, "perspectiveProjection own"_s, f.get(f.get(pc::Value::ofObject(s3.p), "perspectiveProjection"_n), "fieldOfView"_n));
  s3.set_perspectiveProjection({});
  imports::trace(f, "perspectiveProjection removed"_s, s3.perspectiveProjection());
  // DisplayObject.transform copies another object's placement.
  traced(f, "transform null"_s, [&] { moved.set_transform(pc::Value::null()); });

  // Shader jobs.
  pc::Value code = byteCode(f, rampWords(64.0f, 32.0f));
  pc::ObjectHandle onComplete{f.get(self, "onComplete"_n).object()};
  // Waiting (first: a wait finishes every job queued before it without
  // events): the result is in the byte array when start returns.
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  NN<ShaderJob> waited = f.construct<ShaderJob>(shaderOf(f, code), bytes, int32_t(2), int32_t(2));
  waited.addEventListener(f.str("complete"_s), onComplete);
  f.set(bytes, "endian"_n, "littleEndian"_s);
  waited.start(true);
  // The two reads take the first pixel's first two outputs. The ramp was built for 64 by 32, not
  // for this 2 by 2 job, so they should be 0.5 / 64 = 0.0078125 and 0.5 / 32 = 0.015625.
  pc::Value r0 = f.call(bytes, "readFloat"_n);
  pc::Value g0 = f.call(bytes, "readFloat"_n);
  imports::trace(f, "waited"_s, f.get(bytes, "length"_n), r0, g0, waited.progress());

  NN<BitmapData> pixels = f.construct<BitmapData>(int32_t(64), int32_t(32), true, 0xFF000000u);
  NN<Bitmap> shown = f.construct<Bitmap>(pixels, f.str("auto"_s), false);
  shown.set_x(120.0);
  shown.set_y(10.0);
  self.addChild(shown);
  // The size passed is 1 by 1 although the bitmap is 64 by 32; the width traced after the start
  // shows which one the job reports.
  NN<ShaderJob> job = f.construct<ShaderJob>(shaderOf(f, code), pc::Value::ofObject(pixels.p), int32_t(1), int32_t(1));
  imports::trace(f, "progress before"_s, job.progress());
  // Attached before the start, since this job reports its result only through the event.
  job.addEventListener(f.str("complete"_s), onComplete);
  job.start(false);
  imports::trace(f, "target after start"_s, job.target(), job.width());
  traced(f, "start again"_s, [&] { job.start(false); });

  // A Vector.<Number> (a matrix's raw data), refilled by the job.
  pc::Value numbers = f.get(pc::Value::ofObject(f.construct<Matrix3D>(pc::ObjectHandle{}).p), "rawData"_n);
  // 3 x 2 pixels of four outputs make 24 numbers, more than the 16 of a 4 by 4 matrix, so the
  // length traced on completion shows whether the vector was resized.
  NN<ShaderJob> vectorJob = f.construct<ShaderJob>(shaderOf(f, code), numbers, int32_t(3), int32_t(2));
  vectorJob.addEventListener(f.str("complete"_s), onComplete);
  vectorJob.start(false);

  pc::Value untouched = f.get(pc::Value::ofObject(f.construct<Matrix3D>(pc::ObjectHandle{}).p), "rawData"_n);
  NN<ShaderJob> cancelled = f.construct<ShaderJob>(shaderOf(f, code), untouched, int32_t(8), int32_t(8));
  cancelled.addEventListener(f.str("complete"_s), onComplete);
  cancelled.start(false);
  cancelled.cancel();
  // Keeps a reference to the cancelled job after the constructor returns.
  set__cancelled(self, cancelled);

  // Damaged code and bad targets.
  NN<ShaderJob> bad = f.construct<ShaderJob>(shaderOf(f, byteCode(f, rampWords(4.0f, 4.0f), 3)), bytes, int32_t(2),
                                             int32_t(2));
  traced(f, "cut byte code"_s, [&] { bad.start(false); });
  // The same job object again, to show whether a failed start counts as started, as in the "start
  // again" check.
  traced(f, "cut byte code again"_s, [&] { bad.start(false); });
  std::vector<uint32_t> wrong = rampWords(4.0f, 4.0f);
  // Word 1 of instruction 6, the first of the two with code 3: its operand 0 becomes 900, while
  // the header declares 7 registers.
  wrong[5 * 6 + 1] = 900;  // a register past the count
  traced(f, "damaged byte code"_s,
         [&] { f.construct<ShaderJob>(shaderOf(f, byteCode(f, wrong)), bytes, int32_t(2), int32_t(2)).start(false); });
  traced(f, "no shader"_s, [&] { f.construct<ShaderJob>(Shader{}, bytes, int32_t(2), int32_t(2)).start(false); });
  traced(f, "no data"_s, [&] {
    f.construct<ShaderJob>(f.construct<Shader>(pc::ObjectHandle{}), bytes, int32_t(2), int32_t(2)).start(false);
  });
  traced(f, "null target"_s,
         [&] { f.construct<ShaderJob>(shaderOf(f, code), pc::Value::null(), int32_t(2), int32_t(2)).start(false); });
  traced(f, "string target"_s, [&] {
    f.construct<ShaderJob>(shaderOf(f, code), pc::Value::of(f.str("pixels"_s)), int32_t(2), int32_t(2)).start(false);
  });
  traced(f, "width 0"_s, [&] { f.construct<ShaderJob>(shaderOf(f, code), bytes, int32_t(0), int32_t(2)).start(false); });
  traced(f, "width 9000"_s,
         [&] { f.construct<ShaderJob>(shaderOf(f, code), bytes, int32_t(9000), int32_t(1)).start(false); });

  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onEnterFrame"_n).object()});
  imports::trace(f, "done"_s);
}

// Moves `moved` two units right per frame by reading its matrix, changing tx and assigning it
// back: 10, 12, 14 and so on. The matrix must not be null, so `moved` has to stay 2D.
void Doc_onEnterFrame(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  // Counted before the move; `onComplete` traces this number to show in which frame a job
  // finished.
  set__frames(self, _frames(self) + 1);
  NN<DisplayObject> moved = child(f, self, "moved"_s);
  NN<Transform> t = f.construct<Transform>(moved);
  NN<Matrix> m = f.deref(t.matrix());
  m.set_tx(m.tx() + 2.0);
  t.set_matrix(m);
}

// Tells the jobs apart by their target: an event with a bitmap takes the first branch, and any
// other is read as a vector of at least six numbers.
void Doc_onComplete(pc::FrameOf<Doc>& f, NN<Doc> self, ShaderEvent event) {
  NN<ShaderEvent> e = f.deref(event);
  if (e.bitmapData().p) {
    NN<BitmapData> b = f.deref(e.bitmapData());
    // The first and last pixels of the 64 by 32 bitmap, in hexadecimal. At (63, 31) the ramp gives
    // 63.5 / 64 = 0.9921875 and 31.5 / 32 = 0.984375.
    imports::trace(f, "complete bitmap"_s, b.width(), f.call(pc::Value::of(b.getPixel32(0, 0)), "toString"_n, 16),
                   f.call(pc::Value::of(b.getPixel32(63, 31)), "toString"_n, 16), "frame"_s, _frames(self));
  } else {
    pc::Value v = e.vector();
    // With four numbers per pixel, element 5 is the second output of the second pixel: still row
    // 0, so 0.5 / 32 = 0.015625.
    imports::trace(f, "complete vector"_s, f.get(v, "length"_n), f.get(v, "0"_n), f.get(v, "5"_n), "frame"_s,
                   _frames(self));
  }
}

}  // namespace xformdoc::impl
