// tq-play --script2-program bitmap: the script-2 BitmapData class (1100) as
// a movie's code uses it, shown through clip "b". Step 1 makes an opaque
// blue 60 x 40 bitmap with a green square and a white corner pixel and
// attaches it to b; step 2 copies it onto itself overlapping (columns 0-39
// to 20-59), turns the green pixels red with threshold and colours the last
// ten columns yellow; step 3 fills two boxes of b's drawing with the bitmap
// (through a matrix, and pixel for pixel repeated); step 4 tries what must
// refuse (huge and missing sizes, wrong receivers, a disposed bitmap, a
// conversion that disposes the receiver, 10^6 octaves) and last a
// conversion that removes the receiving clip while attachBitmap converts
// its depth.
#include <cstdio>
#include <string>
#include <utility>

#include "app/script2_program_context.h"
#include "script2/objects/native_call.h"

namespace tq {

using script2::Script2Object;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace bitmap_program {

void say(int step, const std::string& line) { std::printf("script-2 program bitmap step %d: %s\n", step, line.c_str()); }

// A valueOf that calls the function object's "method" member on its
// "target" member with no arguments (a dispose, a removeMovieClip), then
// answers 0.
void valueOfWithSideEffect(script2::NativeCallRecord* r) {
  script2::Script2Runtime& rt = *r->rt;
  Script2Value method, target;
  script2::getMemberByName(rt, r->function, "method", &method, 0, nullptr);
  script2::getMemberByName(rt, r->function, "target", &target, 0, nullptr);
  if (method.isObject()) script2::callNativeFunction(rt, method.object(), target, nullptr, 0, false, r->timeline);
  r->result = Script2Value::fromInt(rt, 0);
}

void defineBitmapClasses(ProgramContext& p) {
  Script2Value global = Script2Value::fromObject(p.rt, p.global);
  Script2Value glint = Script2Value::newObject(p.rt), geom = Script2Value::newObject(p.rt),
               display = Script2Value::newObject(p.rt);
  p.set(global, "glint", glint);
  p.set(glint, "geom", geom);
  p.set(glint, "display", display);
  Script2Value rectangle = Script2Value::newObject(p.rt);
  rectangle.object()->setNativeDispatcher(&programRectangleConstructor);
  p.set(rectangle, "prototype", Script2Value::newObject(p.rt));
  p.set(geom, "Rectangle", rectangle);
  p.set(geom, "ColorTransform", p.native(1105, 0, true));
  Script2Value bitmap = p.native(1100, 0, true);
  p.set(display, "BitmapData", bitmap);
  p.accessors(bitmap, 100, {"width", "height", "rectangle", "transparent"});
  Script2Value proto = p.get(bitmap, "prototype");
  const std::pair<const char*, uint32_t> methods[] = {
      {"getPixel", 1},    {"setPixel", 2},      {"fillRect", 3},        {"copyPixels", 4},
      {"applyFilter", 5}, {"scroll", 6},        {"threshold", 7},       {"draw", 8},
      {"pixelDissolve", 9}, {"getPixel32", 10}, {"setPixel32", 11},     {"floodFill", 12},
      {"getColorBoundsRect", 13}, {"perlinNoise", 14}, {"colorTransform", 15}, {"hitTest", 16},
      {"paletteMap", 17}, {"merge", 18},        {"noise", 19},          {"copyChannel", 20},
      {"clone", 21},      {"dispose", 22},      {"generateFilterRect", 23}, {"compare", 24},
  };
  for (auto [name, m] : methods) p.set(proto, name, p.native(1100, m));
}

Script2Value point(ProgramContext& p, double x, double y) {
  Script2Value r = Script2Value::newObject(p.rt);
  p.set(r, "x", p.n(x));
  p.set(r, "y", p.n(y));
  return r;
}

// The bitmap made by step 1, kept where script would keep it.
Script2Value kept(ProgramContext& p) { return p.get(Script2Value::fromObject(p.rt, p.global), "bitmapOfB"); }

// A value whose number conversion calls method on target.
Script2Value convertingTo(ProgramContext& p, const Script2Value& method, const Script2Value& target) {
  Script2Value fn = Script2Value::newObject(p.rt);
  fn.object()->setNativeDispatcher(&valueOfWithSideEffect);
  p.set(fn, "method", method);
  p.set(fn, "target", target);
  Script2Value v = Script2Value::newObject(p.rt);
  p.set(v, "valueOf", fn);
  return v;
}

bool runStep(ProgramContext& p, int step, const Script2Value& clip) {
  auto clipMethod = [&](uint32_t cls, uint32_t m, std::initializer_list<Script2Value> args = {}) {
    return p.call(p.native(cls, m), clip, args);
  };
  Script2Value bitmapClass;
  if (step > 1)
    bitmapClass = p.get(p.get(p.get(Script2Value::fromObject(p.rt, p.global), "glint"), "display"), "BitmapData");
  switch (step) {
    case 1: {
      defineBitmapClasses(p);
      bitmapClass = p.get(p.get(p.get(Script2Value::fromObject(p.rt, p.global), "glint"), "display"), "BitmapData");
      Script2Value bd = p.construct(bitmapClass, {p.n(60), p.n(40), Script2Value::fromBoolean(false), p.n(0xff2020d0)});
      p.set(Script2Value::fromObject(p.rt, p.global), "bitmapOfB", bd);
      const std::string filled = p.text(p.method(bd, "fillRect", {p.box(10, 10, 20, 20), p.n(0x20d020)}));
      p.method(bd, "setPixel", {p.n(0), p.n(0), p.n(0xffffff)});
      clipMethod(900, 25, {bd, p.n(10)});
      say(1, "width=" + p.text(p.get(bd, "width")) + " height=" + p.text(p.get(bd, "height")) + " transparent=" +
                 p.text(p.get(bd, "transparent")) + " rectangle=" + p.rectText(p.get(bd, "rectangle")) +
                 " fillRect=" + filled + " getPixel(15,15)=" + p.text(p.method(bd, "getPixel", {p.n(15), p.n(15)})) +
                 " getPixel32(0,0)=" + p.text(p.method(bd, "getPixel32", {p.n(0), p.n(0)})));
      return true;
    }
    case 2: {
      Script2Value bd = kept(p);
      const std::string copied = p.text(p.method(bd, "copyPixels", {bd, p.box(0, 0, 40, 40), point(p, 20, 0)}));
      const std::string changed = p.text(p.method(
          bd, "threshold",
          {bd, p.box(0, 0, 60, 40), point(p, 0, 0), p.s("=="), p.n(0xff20d020), p.n(0xffd02020), p.n(0xffffffff)}));
      Script2Value yellow = p.construct(p.get(p.get(p.get(Script2Value::fromObject(p.rt, p.global), "glint"), "geom"),
                                              "ColorTransform"),
                                        {p.n(0), p.n(0), p.n(0), p.n(1), p.n(255), p.n(255), p.n(0), p.n(0)});
      const std::string coloured = p.text(p.method(bd, "colorTransform", {p.box(50, 0, 10, 40), yellow}));
      say(2, "copyPixels=" + copied + " threshold changed " + changed + " colorTransform=" + coloured +
                 " getPixel(35,15)=" + p.text(p.method(bd, "getPixel", {p.n(35), p.n(15)})) + " getPixel(25,15)=" +
                 p.text(p.method(bd, "getPixel", {p.n(25), p.n(15)})) + " getPixel(20,0)=" +
                 p.text(p.method(bd, "getPixel", {p.n(20), p.n(0)})));
      return true;
    }
    case 3: {
      Script2Value bd = kept(p);
      Script2Value m = Script2Value::newObject(p.rt);
      for (auto [k, v] : {std::pair{"a", 1.0}, {"b", 0.0}, {"c", 0.0}, {"d", 1.0}, {"tx", 80.0}, {"ty", 0.0}})
        p.set(m, k, p.n(v));
      auto path = [&](double x0, double y0, double x1, double y1) {
        clipMethod(901, 3, {p.n(x0), p.n(y0)});
        clipMethod(901, 4, {p.n(x1), p.n(y0)});
        clipMethod(901, 4, {p.n(x1), p.n(y1)});
        clipMethod(901, 4, {p.n(x0), p.n(y1)});
        clipMethod(901, 4, {p.n(x0), p.n(y0)});
        clipMethod(901, 7);
      };
      clipMethod(901, 11, {bd, m, Script2Value::fromBoolean(false)});
      path(80, 0, 140, 40);
      clipMethod(901, 11, {bd});
      path(0, 50, 90, 90);
      // What fills nothing: a plain object, a missing bitmap.
      Script2Value plain = Script2Value::newObject(p.rt);
      clipMethod(901, 11, {plain});
      clipMethod(901, 11);
      say(3, "bitmap fills drawn");
      return true;
    }
    default: {
      Script2Value bd = kept(p);
      Script2Value huge = p.construct(bitmapClass, {p.n(100000), p.n(100000)});
      Script2Value one = p.construct(bitmapClass, {p.n(10)});
      Script2Value flood = p.construct(bitmapClass, {p.n(8191), p.n(8191)});
      Script2Value plain = Script2Value::newObject(p.rt);
      say(4, "new(100000,100000)=" + p.text(huge) + " new(10)=" + p.text(one) + " new(8191,8191)=" + p.text(flood) +
                 " width of a plain object=" + p.text(p.call(p.native(1100, 100), plain)) +
                 " getPixel of a clip=" + p.text(p.call(p.native(1100, 1), clip, {p.n(0), p.n(0)})));
      Script2Value copy = p.method(bd, "clone");
      Script2Value narrow = p.construct(bitmapClass, {p.n(30), p.n(40)});
      const std::string noise =
          p.text(p.method(copy, "perlinNoise", {p.n(10), p.n(10), p.n(1e6), p.n(7), Script2Value::fromBoolean(true),
                                                Script2Value::fromBoolean(true)}));
      say(4, "compare with its clone=" + p.text(p.method(bd, "compare", {p.method(bd, "clone")})) +
                 " compare with a narrower=" + p.text(p.method(bd, "compare", {narrow})) +
                 " perlinNoise with 10^6 octaves=" + noise + " copyPixels from a plain object=" +
                 p.text(p.method(bd, "copyPixels", {plain, p.box(0, 0, 5, 5), point(p, 0, 0)})) +
                 " applyFilter without a filter=" +
                 p.text(p.method(bd, "applyFilter", {copy, p.box(0, 0, 5, 5), point(p, 0, 0), plain})));
      // b drawn into a bitmap, by reference and by its path, half size.
      Script2Value drawn = p.construct(bitmapClass, {p.n(40), p.n(20), Script2Value::fromBoolean(false), p.n(0)});
      Script2Value half = Script2Value::newObject(p.rt);
      for (auto [k, v] : {std::pair{"a", 0.5}, {"b", 0.0}, {"c", 0.0}, {"d", 0.5}, {"tx", 0.0}, {"ty", 0.0}})
        p.set(half, k, p.n(v));
      const std::string byClip = p.text(p.method(drawn, "draw", {clip}));
      const std::string pixelByClip = p.text(p.method(drawn, "getPixel", {p.n(25), p.n(15)}));
      p.method(drawn, "fillRect", {p.box(0, 0, 40, 20), p.n(0)});
      const std::string byPath = p.text(p.method(drawn, "draw", {p.s("b"), half}));
      say(4, "draw(b)=" + byClip + " getPixel(25,15)=" + pixelByClip + " draw(\"b\", half)=" + byPath +
                 " getPixel(12,7)=" + p.text(p.method(drawn, "getPixel", {p.n(12), p.n(7)})) +
                 " getPixel(30,5)=" + p.text(p.method(drawn, "getPixel", {p.n(30), p.n(5)})) +
                 " draw(\"nothere\")=" + p.text(p.method(drawn, "draw", {p.s("nothere")})));
      // A colour whose conversion disposes the receiver: nothing is filled.
      Script2Value victim = p.method(copy, "clone");
      const std::string afterDispose = p.text(
          p.method(victim, "fillRect", {p.box(0, 0, 5, 5), convertingTo(p, p.native(1100, 22), victim)}));
      p.method(copy, "dispose");
      say(4, "fillRect disposing its receiver=" + afterDispose + " width after dispose=" + p.text(p.get(copy, "width")) +
                 " getPixel after dispose=" + p.text(p.method(copy, "getPixel", {p.n(1), p.n(1)})) +
                 " attachBitmap of a disposed bitmap=" + p.text(clipMethod(900, 25, {copy, p.n(11)})));
      // A depth whose conversion removes the receiver (a clip b made at a
      // script depth): nothing is attached.
      Script2Value holder = clipMethod(901, 0, {p.s("holder"), p.n(5)});
      p.call(p.native(900, 25), holder, {bd, convertingTo(p, p.native(900, 19), holder)});
      say(4, "attachBitmap removing its clip: getDepth of the holder " + p.text(p.call(p.native(900, 10), holder)) +
                 ", bitmap width still " + p.text(p.get(bd, "width")));
      return false;
    }
  }
}

}  // namespace bitmap_program

bool bitmapProgramStep(ProgramContext& p, int step, const Script2Value& clip) {
  return bitmap_program::runStep(p, step, clip);
}

}  // namespace tq
