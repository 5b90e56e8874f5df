/*
 * Drives small scripted scenarios against the player's script-2 natives and prints what they
 * answer, one step for each call of Script2ProgramSteps::next(). That call counts the step up,
 * finds clip b on level 0, builds a new ProgramContext and hands both to the table entry whose
 * name stands before the colon. A step function answers true to be called again and false when its
 * program is finished. C++ locals end with the step, so what a later step needs is kept on the
 * script's global object or in the player itself. Later steps therefore rely on the earlier ones
 * having run in order.
 */
#include "app/script2_programs.h"

#include "app/script2_keys_program.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string>

#include "app/script2_program_context.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq {

using script2::Script2Object;
using script2::Script2Value;

namespace {

// --- colour: ColorTransform (1105), Transform (1106), Color (700) ---------

void defineColourClasses(ProgramContext& p) {
  // ProgramContext::classNamed looks classes up as _global.glint.geom.<name>, so the two plain
  // objects have to be linked in before colourStep can find anything.
  Script2Value glint = Script2Value::newObject(p.rt), geom = Script2Value::newObject(p.rt);
  p.set(Script2Value::fromObject(p.rt, p.global), "glint", glint);
  p.set(glint, "geom", geom);
  Script2Value ct = p.native(1105, 0, true);
  p.set(geom, "ColorTransform", ct);
  // Numbering starts at 101 and each name takes two: alphaMultiplier reads with 101 and writes
  // with 102, redMultiplier 103 and 104, and rgb, the ninth, 117 and 118. The order of the names
  // is therefore fixed by the natives; moving one would bind it to another channel's pair.
  p.accessors(ct, 101, {"alphaMultiplier", "redMultiplier", "greenMultiplier", "blueMultiplier", "alphaOffset",
                        "redOffset", "greenOffset", "blueOffset", "rgb"});
  p.set(p.get(ct, "prototype"), "concat", p.native(1105, 1));
  Script2Value transform = p.native(1106, 0, true);
  p.set(geom, "Transform", transform);
  // Counted the same way from 101, so colorTransform, the third name, is read with 105 and written
  // with 106.
  p.accessors(transform, 101, {"matrix", "concatenatedMatrix", "colorTransform", "concatenatedColorTransform",
                               "pixelBounds"});
  // Color's constructor is the movie's own (it keeps its target); its
  // methods are the natives.
  Script2Value color = Script2Value::newObject(p.rt);
  Script2Value proto = Script2Value::newObject(p.rt);
  p.set(color, "prototype", proto);
  p.set(Script2Value::fromObject(p.rt, p.global), "Color", color);
  const char* const methods[4] = {"setRGB", "setTransform", "getRGB", "getTransform"};
  // The place in the list is also the native's number: setRGB is 0, setTransform 1, getRGB 2 and
  // getTransform 3.
  for (uint32_t i = 0; i < 4; ++i) p.set(proto, methods[i], p.native(700, i));
}

// Does by hand what ProgramContext::construct does for native classes: Color is a plain object
// here and cannot be called, so the new object just gets Color.prototype and its target. Step 1
// must have defined Color; without it the prototype would read as undefined and the methods would
// not be found.
Script2Value newColor(ProgramContext& p, const Script2Value& target) {
  Script2Value c = Script2Value::newObject(p.rt);
  c.object()->setProto(p.get(p.get(Script2Value::fromObject(p.rt, p.global), "Color"), "prototype"));
  p.set(c, "target", target);
  return c;
}

// Joins the eight channels with commas, the multipliers first and then the offsets, each in the
// order red, green, blue, alpha. That is the order of the constructor's arguments in the steps
// below, not the alpha-first order in which the accessors are numbered.
std::string channels(ProgramContext& p, const Script2Value& ct) {
  std::string out;
  for (const char* name : {"redMultiplier", "greenMultiplier", "blueMultiplier", "alphaMultiplier", "redOffset",
                           "greenOffset", "blueOffset", "alphaOffset"})
    out += (out.empty() ? "" : ",") + p.text(p.get(ct, name));
  return out;
}

// Step 1 defines the classes that steps 2 to 5 use. The class is looked up before the switch, so
// in step 1 it is still undefined at that point and has to be read again after
// defineColourClasses.
bool colourStep(ProgramContext& p, int step, const Script2Value& clip) {
  Script2Value ctClass = p.classNamed("ColorTransform");
  auto say = [&](const std::string& line) { std::printf("script-2 program colour step %d: %s\n", step, line.c_str()); };
  switch (step) {
    case 1: {
      defineColourClasses(p);
      ctClass = p.classNamed("ColorTransform");
      // One argument short of the eight, with the alpha offset left out, so the printed line shows
      // what the constructor makes of an incomplete list.
      Script2Value seven = p.construct(ctClass, {p.n(2), p.n(2), p.n(2), p.n(2), p.n(9), p.n(9), p.n(9)});
      say("seven arguments " + channels(p, seven));
      // The offsets make the order of concat visible. For red, a is 2x+10 and b is x+5: b applied
      // first gives 2(x+5)+10, an offset of 20, while a applied first gives an offset of 15. The
      // multiplier is 2 either way.
      Script2Value a = p.construct(ctClass, {p.n(2), p.n(1), p.n(1), p.n(1), p.n(10), p.n(0), p.n(0), p.n(0)});
      Script2Value b = p.construct(ctClass, {p.n(1), p.n(1), p.n(1), p.n(1), p.n(5), p.n(0), p.n(0), p.n(0)});
      p.method(a, "concat", {b});
      say("concat redMultiplier=" + p.text(p.get(a, "redMultiplier")) + " redOffset=" + p.text(p.get(a, "redOffset")));
      Script2Value c = p.construct(ctClass);
      // The three bytes 0x12, 0x34 and 0x56 are 18, 52 and 86 in decimal, which is how they can be
      // recognised in the printed channels.
      p.set(c, "rgb", p.n(0x123456));
      say("rgb 0x123456 " + channels(p, c));
      // 300 does not fit the eight bits a colour has in rgb (it is 0x12c), so reading rgb back
      // shows how the getter packs an offset that is too large.
      p.set(c, "redOffset", p.n(300));
      say("redOffset 300 rgb=" + p.text(p.get(c, "rgb")));
      return true;
    }
    case 2: {
      // new Transform(b), coloured blue through it.
      Script2Value t = p.construct(p.classNamed("Transform"), {clip});
      if (!t.isObject()) {
        say("no Transform");
        return true;
      }
      // Zero multipliers drop the clip's own red, green and blue, and the offsets put 0x20, 0x20,
      // 0xd0 in their place; the alpha multiplier of 1 leaves its transparency alone. The value is
      // then read back through the getter instead of printing the object that was passed in.
      p.set(t, "colorTransform",
            p.construct(ctClass, {p.n(0), p.n(0), p.n(0), p.n(1), p.n(0x20), p.n(0x20), p.n(0xd0), p.n(0)}));
      Script2Value back = p.get(t, "colorTransform");
      say("colorTransform " + channels(p, back) + " rgb=" + p.text(p.get(back, "rgb")) +
          " concatenated rgb=" + p.text(p.get(p.get(t, "concatenatedColorTransform"), "rgb")));
      return true;
    }
    case 3: {
      // The target is the path text "b", not the clip reference that step 2 gave to Transform, so
      // the natives have to find the clip by name.
      Script2Value c = newColor(p, p.s("b"));
      p.method(c, "setRGB", {p.n(0x20d020)});
      say("setRGB 0x20d020 getRGB=" + p.text(p.method(c, "getRGB")));
      return true;
    }
    case 4: {
      Script2Value c = newColor(p, p.s("b"));
      Script2Value half = Script2Value::newObject(p.rt);
      // Of the eight members just aa is set, so the line printed from getTransform shows what
      // becomes of the seven that were left out.
      p.set(half, "aa", p.n(50));
      p.method(c, "setTransform", {half});
      Script2Value got = p.method(c, "getTransform");
      std::string members;
      for (const char* m : {"ra", "rb", "ga", "gb", "ba", "bb", "aa", "ab"})
        members += std::string(members.empty() ? "" : " ") + m + "=" + p.text(p.get(got, m));
      say("setTransform aa=50 getTransform " + members);
      return true;
    }
    case 5: {
      // What refuses: a clip that is not there, a receiver of another kind,
      // a Color without a target.
      Script2Value t = p.construct(p.classNamed("Transform"), {p.s("nothere")});
      Script2Value plain = Script2Value::newObject(p.rt);
      Script2Value lost = newColor(p, p.s("nothere"));
      Script2Value none = newColor(p, Script2Value());
      // Native 117 is the getter of rgb (101 plus twice 8). It is fetched by number because a
      // plain object has no rgb accessor through which to reach it.
      say("Transform of nothere " + p.text(t) + ", rgb of a plain object " +
          p.text(p.call(p.native(1105, 117), plain)) + ", getRGB of nothere " + p.text(p.method(lost, "getRGB")) +
          ", getRGB without a target " + p.text(p.method(none, "getRGB")));
      return false;
    }
    default: return false;
  }
}

// --- access: the network access question (15) --------------------------

// A broadcastMessage call's arguments as text, one space between them.
std::string heardArguments(script2::NativeCallRecord* r) {
  std::string line;
  for (int i = 0; i < r->argc; ++i) line += (i ? " " : "") + script2::toText(*r->rt, r->args[i]);
  return line;
}

// The listener's broadcastMessage: prints what it hears.
void printHeard(script2::NativeCallRecord* r) {
  std::printf("script-2 program access heard: %s\n", heardArguments(r).c_str());
}

// Finishes in its first step. The listener is the receiver of each call, and its broadcastMessage
// member is a native function object, so an answer the native broadcasts to the listener ends up
// in printHeard.
bool accessStep(ProgramContext& p, int step, const Script2Value&) {
  if (step != 1) return false;
  Script2Value listener = Script2Value::newObject(p.rt);
  Script2Value broadcast = Script2Value::newObject(p.rt);
  broadcast.object()->setNativeDispatcher(&printHeard);
  p.set(listener, "broadcastMessage", broadcast);
  Script2Value ask = p.native(15, 0);
  // The movie's own file, then a number and a missing argument (nothing).
  p.call(ask, listener, {p.s("app:/clip.qpv")});
  p.call(ask, listener, {p.n(5)});
  p.call(ask, listener);
  std::printf("script-2 program access step 1: asked\n");
  return false;
}

// --- stage: the Stage (666) ---------------------------------------------

bool stageStep(ProgramContext& p, int step, const Script2Value&) {
  // The Stage natives are called with an undefined receiver. The numbers go in pairs, a getter and
  // its setter one above: 1 and 2 for scaleMode, 3 and 4 for align, 9 and 10 for menuShown, 11 and
  // 12 for displayState, 100 and 101 for the source rectangle.
  auto get = [&](uint32_t m) { return p.text(p.call(p.native(666, m), Script2Value())); };
  auto set = [&](uint32_t m, const Script2Value& v) { p.call(p.native(666, m), Script2Value(), {v}); };
  auto state = [&] {
    return "scaleMode=" + get(1) + " align=" + get(3) + " width=" + get(5) + " height=" + get(7) +
           " menuShown=" + get(9) + " displayState=" + get(11);
  };
  switch (step) {
    case 1:
      std::printf("script-2 program stage step 1: %s fullScreenWidth=%s fullScreenHeight=%s gpu=%s\n",
                  state().c_str(), get(102).c_str(), get(104).c_str(), get(106).c_str());
      return true;
    // The texts are sent in a letter case of their own, so state() shows in which form the stage
    // keeps them. The menu is switched off twice, so the second call meets a value that is already
    // set.
    case 2: {
      set(2, p.s("NOSCALE"));
      set(4, p.s("tl"));
      set(10, Script2Value::fromBoolean(false));
      set(10, Script2Value::fromBoolean(false));
      // The rectangle goes in as x, y, width and height but is read back below through xMax, the
      // right edge: x 0 and width 100 give 100 in the units passed in.
      Script2Value r = Script2Value::newObject(p.rt);
      p.set(r, "x", p.n(0));
      p.set(r, "y", p.n(0));
      p.set(r, "width", p.n(100));
      p.set(r, "height", p.n(50));
      set(101, r);
      // Outside a user's input: no full screen.
      set(12, p.s("fullScreen"));
      std::printf("script-2 program stage step 2: %s source xMax=%s\n", state().c_str(),
                  p.text(p.get(p.call(p.native(666, 100), Script2Value()), "xMax")).c_str());
      return true;
    }
    // Reached as step 3, since answering false ends the program. The two unknown names are sent
    // after step 2 has set known ones, so the line shows whether a bad value disturbs the setting
    // before it.
    default: {
      set(2, p.s("whatever"));
      set(4, p.s("xyz"));
      std::printf("script-2 program stage step 3: %s\n", state().c_str());
      return false;
    }
  }
}

// --- draw: the clip drawing methods (901) -------------------------------

bool drawStep(ProgramContext& p, int step, const Script2Value& clip) {
  // Calls a drawing native on clip b. As used below, 0 makes an empty clip, 1 begins a plain fill,
  // 2 a gradient fill, 3 moves the pen, 4 draws a line, 6 sets the line style, 7 ends the fill and
  // 8 clears.
  auto method = [&](uint32_t m, std::initializer_list<Script2Value> args = {}) {
    return p.call(p.native(901, m), clip, args);
  };
  auto n = [&](double x) { return p.n(x); };
  switch (step) {
    case 1: {
      // A blue square beside the red one, a green line under both.
      method(1, {n(0x2020d0), n(100)});
      // Four lines from (30,0) by way of (60,0), (60,30) and (30,30) back to the start close a 30
      // x 30 square before the fill is ended.
      method(3, {n(30), n(0)});
      method(4, {n(60), n(0)});
      method(4, {n(60), n(30)});
      method(4, {n(30), n(30)});
      method(4, {n(30), n(0)});
      method(7);
      // The line style comes after the square is finished, so the square has no outline and just
      // the line at y 40 is drawn with it, 4 wide.
      method(6, {n(4), n(0x20d020), n(100)});
      method(3, {n(0), n(40)});
      method(4, {n(60), n(40)});
      std::printf("script-2 program draw step 1: square and line\n");
      return true;
    }
    case 2: {
      // A linear gradient from red to blue across a 100 x 40 box at x 70.
      Script2Value colors = Script2Value::newArray(p.rt), alphas = Script2Value::newArray(p.rt),
                   ratios = Script2Value::newArray(p.rt);
      // The three lists run in parallel, one entry for each colour stop: stop 0 is red at ratio 0
      // and stop 1 is blue at ratio 255, both with alpha 100.
      colors.object()->push(n(0xff0000));
      colors.object()->push(n(0x0000ff));
      for (int i = 0; i < 2; ++i) alphas.object()->push(n(100));
      ratios.object()->push(n(0));
      ratios.object()->push(n(255));
      Script2Value box = Script2Value::newObject(p.rt);
      p.set(box, "matrixType", p.s("box"));
      // Just the first entry spells out std::pair: the type of the list is deduced from it, and
      // the other braces are converted to that type.
      for (auto [k, v] : {std::pair{"x", 70.0}, {"y", 0.0}, {"w", 100.0}, {"h", 40.0}, {"r", 0.0}}) p.set(box, k, n(v));
      // Step 1 left its green line style on this clip. The call without arguments replaces it
      // before the box is traced.
      method(6);
      method(2, {p.s("linear"), colors, alphas, ratios, box});
      method(3, {n(70), n(0)});
      method(4, {n(170), n(0)});
      method(4, {n(170), n(40)});
      method(4, {n(70), n(40)});
      method(4, {n(70), n(0)});
      method(7);
      // What draws nothing: lists of different lengths, an unknown type.
      alphas.object()->push(n(100));
      // alphas now has three entries against two colours and two ratios. The next call passes
      // colors for all three lists, so their lengths agree and the unknown type is what sets it
      // apart.
      method(2, {p.s("linear"), colors, alphas, ratios, box});
      method(2, {p.s("conic"), colors, colors, colors, box});
      Script2Value made = method(0, {p.s("holder"), n(5)});
      std::printf("script-2 program draw step 2: gradient, empty clip %s\n", p.text(made).c_str());
      return true;
    }
    default:
      method(8);
      std::printf("script-2 program draw step 3: cleared\n");
      return false;
  }
}

// --- loader: the clip loader (112) and the mouse cursor (5) -------------

void printLoaderHeard(script2::NativeCallRecord* r) {
  std::printf("script-2 program loader heard: %s\n", heardArguments(r).c_str());
}

// Each step prints what the loader answers at that moment and waits for nothing; the loads started
// in step 1 go on between the calls. The lambdas capture loader by reference, so the object that
// step 1 makes is the one they use.
bool loaderStep(ProgramContext& p, int step, const Script2Value& clip) {
  Script2Value globalValue = Script2Value::fromObject(p.rt, p.global);
  Script2Value loader = p.get(globalValue, "loader");
  auto say = [&](const std::string& line) { std::printf("script-2 program loader step %d: %s\n", step, line.c_str()); };
  auto progress = [&](const Script2Value& target) {
    Script2Value o = p.method(loader, "getProgress", {target});
    // If getProgress answers something that is not an object, both reads give undefined and the
    // text is "undefined/undefined".
    return p.text(p.get(o, "bytesLoaded")) + "/" + p.text(p.get(o, "bytesTotal"));
  };
  switch (step) {
    case 1: {
      // The class as a movie's code defines it: the native constructor and
      // its methods on the prototype; the loader broadcasts to itself.
      Script2Value cls = p.native(112, 0, true);
      Script2Value proto = p.get(cls, "prototype");
      // ProgramContext::set ignores a target that is not an object, so without a prototype the
      // three methods would be lost without a word. It must also exist before construct, which
      // reads cls.prototype to link the new object.
      if (!proto.isObject()) {
        proto = Script2Value::newObject(p.rt);
        p.set(cls, "prototype", proto);
      }
      p.set(proto, "loadClip", p.native(112, 100));
      p.set(proto, "getProgress", p.native(112, 101));
      p.set(proto, "unloadClip", p.native(112, 102));
      p.set(globalValue, "MovieClipLoader", cls);
      loader = p.construct(cls);
      p.set(globalValue, "loader", loader);
      Script2Value broadcast = Script2Value::newObject(p.rt);
      broadcast.object()->setNativeDispatcher(&printLoaderHeard);
      // Set on the loader itself, so a lookup finds it before anything on the prototype; whatever
      // the natives broadcast by this name is printed by printLoaderHeard.
      p.set(loader, "broadcastMessage", broadcast);
      // The two fives differ: here 5 is the depth of the new clip inside b, while the number 5
      // passed to loadClip as a target names level 5.
      Script2Value holder = p.call(p.native(901, 0), clip, {p.s("holder"), p.n(5)});
      const std::string movie = p.text(p.method(loader, "loadClip", {p.s("app:/loaded.qpv"), p.n(5)}));
      const std::string image = p.text(p.method(loader, "loadClip", {p.s("app:/pic.png"), holder}));
      // With the space in front and the mixed case, comparing the start of the URL with
      // "asfunction:" letter by letter would miss this one.
      const std::string link = p.text(p.method(loader, "loadClip", {p.s(" AsFunction:f,1"), p.n(5)}));
      const std::string wrong = p.text(p.method(loader, "loadClip", {p.s("app:/loaded.qpv"), Script2Value::fromBoolean(true)}));
      say("level 5 " + movie + ", holder " + image + ", asfunction " + link + ", boolean target " + wrong);
      return true;
    }
    case 2:
      // The holder made in step 1 was a local there, so it is named by its full path.
      say("progress level 5 " + progress(p.n(5)) + ", holder " + progress(p.s("_level0.b.holder")));
      return true;
    case 3:
      say("unload level 5 " + p.text(p.method(loader, "unloadClip", {p.n(5)})) + ", unload nowhere " +
          p.text(p.method(loader, "unloadClip", {p.s("nowhere")})));
      return true;
    case 4: {
      const std::string gone = progress(p.n(5));
      Script2Value show = p.native(5, 0), hide = p.native(5, 1);
      // Each call has a statement of its own because C++ does not fix the order in which the
      // operands of + are evaluated. The order hide, show, show matters: the second show meets a
      // cursor that is already visible.
      const std::string hidden = p.text(p.call(hide, Script2Value()));
      const std::string shown = p.text(p.call(show, Script2Value()));
      const std::string again = p.text(p.call(show, Script2Value()));
      say("progress level 5 " + gone + ", hide " + hidden + ", show " + shown + ", show " + again);
      return false;
    }
    default: return false;
  }
}

// --- selection: the focus and the focused field's selection (600) -------

// A line of a program's results built in call order (each `add` runs its
// calls before the next one).
struct Line {
  std::string text;
  // Returning the line itself lets the calls be chained. Since C++17 the object a member is called
  // on is evaluated before the call's arguments, so in l.add(x()).add(y()) x runs before y, which
  // a sum of strings would not promise.
  Line& add(const std::string& part) {
    text += part;
    return *this;
  }
};

// The natives are called without a receiver and work on whatever has the focus: 0, 1 and 2 read
// the three selection indexes, 3 reads the focus, 4 sets it and 5 sets the selection.
bool selectionStep(ProgramContext& p, int step, const Script2Value& clip) {
  auto selection = [&](uint32_t m, std::initializer_list<Script2Value> args = {}) {
    return p.call(p.native(600, m), Script2Value(), args);
  };
  auto indexes = [&] {
    std::string out = p.text(selection(0));
    out += " " + p.text(selection(1));
    return out + " " + p.text(selection(2));
  };
  auto focus = [&] { return p.text(selection(3)); };
  auto setFocus = [&](std::initializer_list<Script2Value> args) { return p.text(selection(4, args)); };
  auto say = [&](const Line& line) {
    std::printf("script-2 program selection step %d: %s\n", step, line.text.c_str());
  };
  switch (step) {
    case 1: {
      Line l;
      l.add("no focus ").add(indexes()).add(" focus ").add(focus());
      say(l);
      Line f;
      f.add("setFocus() ").add(setFocus({}));
      f.add(", two arguments ").add(setFocus({p.s("b.entry"), p.s("b.entry")}));
      f.add(", nowhere ").add(setFocus({p.s("nowhere")}));
      f.add(", b.entry ").add(setFocus({p.s("b.entry")})).add(" focus ").add(focus());
      say(f);
      Line s;
      // setSelection names no field, so it relies on b.entry having received the focus just above.
      // The four calls try a start behind the end, a missing end, values outside the text, and a
      // text with a number too large for 32 bits. The indexes are read after each one, before the
      // next replaces them.
      selection(5, {p.n(5), p.n(2)});
      s.add("setSelection(5, 2) ").add(indexes());
      selection(5, {p.n(1)});
      s.add(", one argument ").add(indexes());
      selection(5, {p.n(-3), p.n(99)});
      s.add(", (-3, 99) ").add(indexes());
      selection(5, {p.s("4"), p.n(1e20)});
      s.add(", (\"4\", 1e20) ").add(indexes());
      say(s);
      return true;
    }
    case 2: {
      Line l;
      l.add("setFocus(null) ").add(setFocus({Script2Value::null()})).add(" focus ").add(focus());
      l.add(" ").add(indexes());
      say(l);
      Line v;
      // The same kind of target as "b.entry", written with a colon between the clip and its field.
      v.add("setFocus b:answer ").add(setFocus({p.s("b:answer")})).add(" focus ").add(focus());
      v.add(" ").add(indexes());
      say(v);
      Line c;
      // Asked twice, before and after focusEnabled is set on b, so the two answers show what that
      // member changes. The clip reference is resolved first because the member belongs to the
      // object behind it; resolving gives null once the clip is gone.
      c.add("setFocus b ").add(setFocus({p.s("b")}));
      if (Script2Object* b = static_cast<script2::ClipHandle*>(clip.untaggedPointer())->resolve())
        b->setMember(Script2Value::fromName(p.rt.intern("focusEnabled")), Script2Value::fromBoolean(true));
      c.add(", focusEnabled ").add(setFocus({p.s("b")})).add(" focus ").add(focus()).add(" ").add(indexes());
      say(c);
      Line u;
      u.add("setFocus(undefined) ").add(setFocus({Script2Value()})).add(" focus ").add(focus());
      say(u);
      return true;
    }
    default: {
      // After the scenario's click into the entry field.
      Line l;
      l.add("after the click focus ").add(focus()).add(" ").add(indexes());
      say(l);
      return false;
    }
  }
}

// --- clip: the movie clip methods (900) ---------------------------------

// A toString that removes clip b.att while an argument is converted.
void removeAttachedClip(script2::NativeCallRecord* r) {
  // The runtime knows its host just as an interface, so the cast gives null when the host is not a
  // CorePlayer, and nothing is removed then. The path is fixed and matches the clip that clipStep
  // attaches in step 1. The text is answered in either case, so the conversion that called this
  // still gets a usable name.
  auto* player = dynamic_cast<CorePlayer*>(&r->rt->host());
  script2::Script2Timeline* att = script2::findTargetTimeline(*r->rt, nullptr, "_level0.b.att");
  if (player && att) player->removeClip(reinterpret_cast<TimelineThread*>(att));
  r->result = Script2Value::fromCString(*r->rt, "made", 8);
}

// The natives of 900 are called through two lambdas: `on` gives the answer as text for printing,
// `value` gives the value itself for further calls. Step 1 keeps the clips att and dup on the
// global object; steps 2 and 3 read them from there.
bool clipStep(ProgramContext& p, int step, const Script2Value& clip) {
  auto on = [&](const Script2Value& self, uint32_t m, std::initializer_list<Script2Value> args = {}) {
    return p.text(p.call(p.native(900, m), self, args));
  };
  auto value = [&](const Script2Value& self, uint32_t m, std::initializer_list<Script2Value> args = {}) {
    return p.call(p.native(900, m), self, args);
  };
  auto say = [&](const Line& line) {
    std::printf("script-2 program clip step %d: %s\n", step, line.text.c_str());
  };
  auto bounds = [&](const Script2Value& o) {
    std::string out = p.text(p.get(o, "xMin"));
    out += "," + p.text(p.get(o, "yMin"));
    out += "," + p.text(p.get(o, "xMax"));
    return out + "," + p.text(p.get(o, "yMax"));
  };
  // Reads a property by number from the player, past the script members; 0 is _x. It answers
  // "none" for a value that is not a clip reference, a clip that is gone or has no timeline, and a
  // property the player refuses.
  auto property = [&](const Script2Value& c, int index) {
    Script2Object* o = c.kind() == script2::kKindClip
                           ? static_cast<script2::ClipHandle*>(c.untaggedPointer())->resolve()
                           : nullptr;
    Script2Value out;
    if (!o || !o->getTimeline() || !p.player.getClipProperty(o->getTimeline(), index, &out)) return std::string("none");
    return p.text(out);
  };
  Script2Value globalValue = Script2Value::fromObject(p.rt, p.global);
  switch (step) {
    case 1: {
      Line l;
      // The labels name the natives: 10 is a clip's depth, 22 the next free depth and 23 the clip
      // at a depth. 22 is asked before and after the attach at depth 5, and 23 at the depth just
      // filled and the one above it.
      l.add("depth ").add(on(clip, 10)).add(" next free ").add(on(clip, 22));
      Script2Value att = value(clip, 0, {p.s("sym"), p.s("att"), p.n(5)});
      p.set(globalValue, "att", att);
      l.add(", attachMovie ").add(p.text(att)).add(" depth ").add(on(att, 10));
      l.add(" next free ").add(on(clip, 22)).add(" at 5 ").add(on(clip, 23, {p.n(5)}));
      l.add(" at 6 ").add(on(clip, 23, {p.n(6)}));
      l.add(", unknown symbol ").add(on(clip, 0, {p.s("nosuch"), p.s("x"), p.n(8)}));
      say(l);
      Line d;
      Script2Value dup = value(att, 18, {p.s("dup"), p.n(7)});
      p.set(globalValue, "dup", dup);
      // att is at depth 5 and dup at 7, so a swap by path leaves them at 7 and 5, printed as
      // "7/5". The later call passes a number instead, which moves dup to that depth.
      on(att, 1, {p.s("b.dup")});
      d.add("duplicate ").add(p.text(dup)).add(", swapped with it ").add(on(att, 10)).add("/").add(on(dup, 10));
      on(dup, 1, {p.n(20)});
      d.add(", moved to 20 ").add(on(dup, 10));
      say(d);
      // b's content: a 20 x 20 pixel square and fields 150 pixels wide,
      // down to 100 pixels.
      Line h;
      // The points are chosen by the edges: (10,10) lies in the square, (150,100) on the far
      // corner of the content, and (151,5) one pixel past its right side. These tests must come
      // before b is moved below, or the same points would meet other content.
      h.add("hitTest (10,10) ").add(on(clip, 4, {p.n(10), p.n(10)}));
      h.add(" (150,100) ").add(on(clip, 4, {p.n(150), p.n(100)}));
      h.add(" (151,5) ").add(on(clip, 4, {p.n(151), p.n(5)}));
      h.add(" att ").add(on(clip, 4, {p.s("b.att")}));
      h.add(" bounds ").add(bounds(value(clip, 5))).add(" rect ").add(bounds(value(clip, 26)));
      say(h);
      Script2Object* b = static_cast<script2::ClipHandle*>(clip.untaggedPointer())->resolve();
      // Moves b 30 pixels to the right. With b not scaled and its y at 0, the local point (1,2) is
      // then (31,2) on the stage.
      if (b && b->getTimeline()) p.player.setClipProperty(b->getTimeline(), 0, p.n(30));
      Script2Value point = Script2Value::newObject(p.rt);
      p.set(point, "x", p.n(1));
      p.set(point, "y", p.n(2));
      Line g;
      // The natives change the point object itself, so its members are read between the two calls;
      // the second call starts from the converted values and should lead back to (1,2).
      on(clip, 2, {point});
      g.add("_x 30: localToGlobal (1,2) ").add(p.text(p.get(point, "x"))).add(",").add(p.text(p.get(point, "y")));
      on(clip, 3, {point});
      g.add(" back ").add(p.text(p.get(point, "x"))).add(",").add(p.text(p.get(point, "y")));
      say(g);
      // A picture into level 7 (a movie made for it), read in step 3.
      Script2Value loader = p.construct(p.native(112, 0, true));
      p.call(p.native(112, 100), loader, {p.s("app:/pic.png"), p.n(7)});
      return true;
    }
    case 2: {
      // Duplicates up to and past the highest script depth.
      Script2Value att = p.get(globalValue, "att");
      Line l;
      l.add("duplicate at the top and past it:");
      // The depths are doubles because 2147483648 is one more than a 32-bit signed integer holds;
      // 2147483647 and -2147483648 are the two ends of that range. They reach the native as
      // numbers and are converted there.
      for (double depth : {2130690044.0, 2130690045.0, 2147483647.0, 2147483648.0, -2147483648.0, -16385.0})
        l.add(" ").add(on(att, 18, {p.s("far"), p.n(depth)}));
      say(l);
      on(clip, 13);
      on(clip, 17, {p.n(1)});
      on(clip, 16, {p.s("nolabel")});
      Line t;
      // 201 writes the tab index and 200 reads it, as 501 and 500 do for the blend mode. Each
      // write is its own statement, so the read in the next one sees it.
      on(clip, 201, {p.n(3)});
      t.add("tabIndex 3 ").add(on(clip, 200));
      on(clip, 201, {Script2Value::null()});
      t.add(" null ").add(on(clip, 200));
      on(clip, 501, {p.s("multiply")});
      t.add(", blendMode ").add(on(clip, 500));
      say(t);
      return true;
    }
    case 3: {
      // Bounds that are not numbers drag within nothing; the clip stays.
      on(clip, 20, {Script2Value::fromBoolean(true), p.n(NAN), p.n(NAN), p.n(NAN), p.n(NAN)});
      on(clip, 21);
      // These bounds are reversed: left 10 lies beyond right 0, and top 20 below bottom 5. Each
      // drag is ended by 21 in the same step, so no drag is left running when the step returns.
      on(clip, 20, {Script2Value::fromBoolean(false), p.n(10), p.n(20), p.n(0), p.n(5)});
      on(clip, 21);
      // Receivers of other kinds, and methods of no receiver, do nothing.
      Script2Value plain = Script2Value::newObject(p.rt);
      Line l;
      // Step 1 set _x to 30, so 30 here means that neither drag moved the clip.
      l.add("after the drags _x ").add(property(clip, 0));
      l.add(", depth of a number ").add(on(p.n(1), 10)).add(" of a plain object ").add(on(plain, 10));
      l.add(" of undefined ").add(on(Script2Value(), 22)).add(" hitTest of a text ").add(on(p.s("b"), 4, {p.n(1), p.n(1)}));
      say(l);
      // A receiver removed by its own argument's conversion makes nothing.
      Script2Value hostile = Script2Value::newObject(p.rt);
      Script2Value remover = Script2Value::newObject(p.rt);
      remover.object()->setNativeDispatcher(&removeAttachedClip);
      p.set(hostile, "toString", remover);
      Script2Value att = p.get(globalValue, "att");
      Line h;
      // The second argument is the new clip's name. Turning it into text runs removeAttachedClip,
      // so att disappears after the call has begun with att as its receiver. The next line looks
      // for att by path, which asks the clip tree and not the old reference.
      h.add("attach on a clip its argument removes ").add(on(att, 0, {p.s("sym"), hostile, p.n(30)}));
      h.add(", att ").add(script2::findTargetTimeline(p.rt, nullptr, "_level0.b.att") ? "kept" : "gone");
      say(h);
      Script2Value dup = p.get(globalValue, "dup");
      // dup was made by script and b was placed by the movie, and the same call is made on both.
      // The line then asks each for its depth: dup through a reference whose clip has been
      // removed, b to show that it is still there.
      on(dup, 19);
      on(clip, 19);
      Line r;
      r.add("removed dup: its depth ").add(on(dup, 10)).add(", b kept at ").add(on(clip, 10));
      say(r);
      script2::Script2Timeline* picture = script2::findTargetTimeline(p.rt, nullptr, "_level7");
      // Level 7 exists once the picture requested in step 1 has arrived. If it has not, there is
      // no timeline to ask and the line says "missing".
      Script2Object* level7 = picture ? p.tree.scriptObjectOf(picture) : nullptr;
      Line q;
      q.add("QPV version of b ").add(on(clip, 24)).add(", of the picture's level ");
      q.add(level7 ? on(Script2Value::fromObject(p.rt, level7), 24) : std::string("missing"));
      q.add(", of nothing ").add(on(Script2Value(), 24));
      say(q);
      return false;
    }
    default: return false;
  }
}

// --- fileref:URL: FileReference (2204) and FileReferenceList (2205) -------

// The callbacks the objects call by name: each is a native function object
// whose peer is its index here; it prints what it hears and notes on the
// object (its first argument) that an operation ended.
const char* const kFileRefCallbacks[] = {"onSelect",   "onCancel",   "onOpen",
                                         "onProgress", "onComplete", "onUploadCompleteData",
                                         "onHTTPError", "onIOError",  "onSecurityError"};

void printFileRefHeard(script2::NativeCallRecord* r) {
  // One function serves all nine callbacks. listen() gives each function object its index as
  // native peer, and that index arrives here as the record's method; one outside the table is
  // ignored.
  const uintptr_t index = r->method;
  if (index >= std::size(kFileRefCallbacks)) return;
  std::string line = kFileRefCallbacks[index];
  Script2Value who;
  if (r->argc > 0 && r->args[0].isObject())
    script2::getMemberByName(*r->rt, r->args[0].object(), "label", &who, 0, nullptr);
  for (int i = 0; i < r->argc; ++i) {
    // The first argument is the reference object, so its label is printed in its place. The text
    // belongs to the caller and is released with std::free; it can be null, which prints as
    // nothing.
    char* t = script2::toCString(*r->rt, i == 0 ? who : r->args[i]);
    line += " " + std::string(t ? t : "");
    std::free(t);
  }
  std::printf("script-2 program fileref heard: %s\n", line.c_str());
  // Open and progress come before an upload's last word.
  if (index == 2 || index == 3) return;
  // This flag is what filerefStep polls with ended(). Indexes 2 and 3, onOpen and onProgress, have
  // returned above, so the order of kFileRefCallbacks decides which callbacks end a wait.
  if (r->argc > 0 && r->args[0].isObject())
    r->args[0].object()->setMember(Script2Value::fromName(r->rt->intern("ended")), Script2Value::fromBoolean(true));
}

void answerPicked(script2::NativeCallRecord* r) { r->result = script2::nativeText(*r->rt, "Picked"); }

// Works by its own phase and not by the step number. A phase whose operation is still running
// returns true without calling next(), so it is entered again at the next step, and a program can
// take many more steps than it has phases. At the first call filerefPhase is missing, which
// converts to 0.
bool filerefStep(ProgramContext& p, int, const Script2Value&) {
  Script2Value globalValue = Script2Value::fromObject(p.rt, p.global);
  auto say = [&](const std::string& line) { std::printf("script-2 program fileref: %s\n", line.c_str()); };
  // The phase the program is in (on _global, as a movie would keep it);
  // each phase after the first waits until its operation ended.
  const int phase = int(script2::script2ToInt32(p.rt, p.get(globalValue, "filerefPhase")));
  Script2Value ref = p.get(globalValue, "ref"), list = p.get(globalValue, "refList");
  auto ended = [&](const Script2Value& o) { return !p.get(o, "ended").isUndefined(); };
  // Writes undefined over the flag instead of deleting it, which is enough because ended() tests
  // for undefined. It has to run before the next operation starts, or the flag of the one before
  // would end the new wait at once.
  auto rearm = [&](const Script2Value& o) { p.set(o, "ended", Script2Value()); };
  auto next = [&] { p.set(globalValue, "filerefPhase", p.n(phase + 1)); };
  auto listen = [&](const Script2Value& o, const char* label) {
    p.set(o, "label", p.s(label));
    for (uintptr_t i = 0; i < std::size(kFileRefCallbacks); ++i) {
      Script2Value fn = Script2Value::newObject(p.rt);
      fn.object()->setNativeDispatcher(&printFileRefHeard);
      fn.object()->setNativePeer(i);
      p.set(o, kFileRefCallbacks[i], fn);
    }
  };
  // Builds a browse filter list of the given length; without the extension each entry has just its
  // description, which is one of the cases phase 0 tries.
  auto filters = [&](int count, bool withExtension) {
    Script2Value a = Script2Value::newArray(p.rt);
    for (int i = 0; i < count; ++i) {
      Script2Value f = Script2Value::newObject(p.rt);
      p.set(f, "description", p.s("Binaries"));
      if (withExtension) p.set(f, "extension", p.s("*.bin"));
      a.object()->push(f);
    }
    return a;
  };
  const std::string url = p.argument;
  // The paths begin with a slash, so the argument after "fileref:" is expected without one at its
  // end.
  auto at = [&](const char* path) { return p.s((url + path).c_str()); };
  switch (phase) {
    case 0: {
      // The classes as a movie's code defines them.
      Script2Value glint = Script2Value::newObject(p.rt), net = Script2Value::newObject(p.rt);
      p.set(globalValue, "glint", glint);
      p.set(glint, "net", net);
      Script2Value cls = p.native(2204, 200, true);
      Script2Value proto = p.get(cls, "prototype");
      if (!proto.isObject()) {
        proto = Script2Value::newObject(p.rt);
        p.set(cls, "prototype", proto);
      }
      const char* const methods[4] = {"browse", "upload", "download", "cancel"};
      // As with Color, the place is the native's number: browse 0, upload 1, download 2, cancel 3.
      // The calls on wrong receivers below use these numbers directly.
      for (uint32_t m = 0; m < 4; ++m) p.set(proto, methods[m], p.native(2204, m));
      p.set(net, "FileReference", cls);
      Script2Value listClass = Script2Value::newObject(p.rt);
      p.set(listClass, "browse", p.native(2205, 0));
      p.set(net, "FileReferenceListMethods", listClass);
      ref = p.construct(cls);
      p.set(globalValue, "ref", ref);
      listen(ref, "ref");
      // The list is a plain object with the native browse on it, not something made by a
      // constructor; later phases read the picked files from its fileList member.
      list = Script2Value::newObject(p.rt);
      p.set(list, "browse", p.native(2205, 0));
      p.set(globalValue, "refList", list);
      listen(list, "list");
      // Refusals before anything was picked, and wrong receivers.
      // Each call is made in its own statement: the order of a line's
      // calls is the order they are printed in.
      Script2Value plain = Script2Value::newObject(p.rt);
      std::string line = "before a pick: name " + p.text(p.get(ref, "name"));
      line += ", size " + p.text(p.get(ref, "size"));
      line += ", upload " + p.text(p.method(ref, "upload", {at("/form")}));
      say(line);
      line = "wrong receivers: browse on a plain object " + p.text(p.call(p.native(2204, 0), plain));
      line += ", upload on the list " + p.text(p.call(p.native(2204, 1), list, {at("/form")}));
      line += ", list browse on a number " + p.text(p.call(p.native(2205, 0), p.n(3), {filters(1, true)}));
      line += ", on a function " + p.text(p.call(p.native(2205, 0), p.native(2204, 3), {filters(1, true)}));
      line += ", list browse without filters " + p.text(p.method(list, "browse"));
      say(line);
      p.set(ref, "postData", p.s("null"));
      const std::string unset = p.text(p.get(ref, "postData"));
      p.set(ref, "postData", p.s("a=1&b=&c=3"));
      p.set(ref, "postData", p.s(""));
      say("postData after null " + unset + ", after a text and an empty one " + p.text(p.get(ref, "postData")));
      // The order counts: the call with 1023 filters starts the dialog, and the last one then
      // meets it still running. That dialog's end is what phase 1 waits for.
      line = "browse with 1024 filters " + p.text(p.method(ref, "browse", {filters(1024, true)}));
      line += ", with a filter lacking its extension " + p.text(p.method(ref, "browse", {filters(1, false)}));
      line += ", with 1023 " + p.text(p.method(ref, "browse", {filters(1023, true)}));
      line += ", again while it runs " + p.text(p.method(ref, "browse"));
      say(line);
      next();
      return true;
    }
    case 1:
    case 2: {
      // The first dialog is cancelled; the second picks a file.
      if (!ended(ref)) return true;
      rearm(ref);
      // Both phases begin with the same wait. Phase 1 follows the cancelled dialog and opens the
      // second one; phase 2 follows the pick, prints what is known of the file and starts the
      // first upload.
      if (phase == 1) {
        say("browse " + p.text(p.method(ref, "browse", {filters(1, true)})));
      } else {
        std::string line = "picked " + p.text(p.get(ref, "name"));
        line += " type " + p.text(p.get(ref, "type"));
        line += " size " + p.text(p.get(ref, "size"));
        line += " creator " + p.text(p.get(ref, "creator"));
        const bool created = p.get(ref, "creationDate").isObject();
        line += std::string(" dates ") + (created && p.get(ref, "modificationDate").isObject() ? "yes" : "no");
        say(line);
        say("upload " + p.text(p.method(ref, "upload", {at("/form?q=1")})));
      }
      next();
      return true;
    }
    case 3: {
      if (!ended(ref)) return true;
      rearm(ref);
      // The field name is an object whose toString answers "Picked".
      Script2Value named = Script2Value::newObject(p.rt);
      Script2Value toString = Script2Value::newObject(p.rt);
      toString.object()->setNativeDispatcher(&answerPicked);
      p.set(named, "toString", toString);
      // Here the server path is "/missing", so the way the upload ends differs from the one
      // before; phase 4 goes on after whichever closing callback arrives.
      say("upload as Picked, an object's text as the field name " +
          p.text(p.method(ref, "upload", {at("/missing"), named, Script2Value::fromBoolean(true)})));
      next();
      return true;
    }
    case 4: {
      if (!ended(ref)) return true;
      rearm(ref);
      say("upload to ftp " + p.text(p.method(ref, "upload", {p.s("ftp://127.0.0.1/x")})));
      rearm(ref);
      say("upload to nowhere " + p.text(p.method(ref, "upload", {p.s("")})));
      rearm(ref);
      std::string line = "upload with the field null " + p.text(p.method(ref, "upload", {at("/form"), p.s("null")}));
      line += ", empty " + p.text(p.method(ref, "upload", {at("/form"), p.s("")}));
      say(line);
      // The two downloads differ in the suggested file name, one with a colon in it and one plain.
      line = "download " + p.text(p.method(ref, "download", {at("/file"), p.s("a:b")}));
      line += ", " + p.text(p.method(ref, "download", {at("/file"), p.s("ok.txt")}));
      say(line);
      // A URL that climbs with an escaped ".." is refused by the URL rules.
      say("upload climbing " + p.text(p.method(ref, "upload", {at("/a/%2e%2e/form")})));
      // %2e is an escaped dot, so the path reads /a/../file, which would resolve to /file.
      say("download climbing " + p.text(p.method(ref, "download", {at("/a/%2e%2e/file")})));
      say("upload cancelled " + p.text(p.method(ref, "upload", {at("/cancelled")})));
      // Called right after the upload was started. Phase 5 waits for the list and not for ref, so
      // it does not depend on whether the cancelled upload reports an end.
      p.method(ref, "cancel");
      line = "list browse " + p.text(p.method(list, "browse", {filters(1, true)}));
      // Read straight after browse returns; while there is no fileList, reading its length gives
      // undefined and not an error.
      line += ", fileList " + p.text(p.get(p.get(list, "fileList"), "length"));
      say(line);
      next();
      return true;
    }
    case 5: {
      if (!ended(list)) return true;
      Script2Value files = p.get(list, "fileList");
      // A missing list has an undefined length, which converts to 0; the loop is then skipped and
      // the count printed is 0.
      const int n = script2::script2ToInt32(p.rt, p.get(files, "length"));
      std::string names;
      for (int i = 0; i < n; ++i) {
        Script2Value f = p.get(files, std::to_string(i).c_str());
        names += (i ? ", " : "") + p.text(p.get(f, "name")) + " " + p.text(p.get(f, "size"));
        // A picked file is an object of its own, so it needs callbacks and a label such as "list
        // 1" before an operation is started on it.
        listen(f, ("list " + std::to_string(i)).c_str());
      }
      say("list picked " + std::to_string(n) + ": " + names);
      // Without a second file there is nothing to upload. Phase 6 copes with that: "second" is
      // then not an object, and it does not wait.
      if (n < 2) {
        next();
        return true;
      }
      // The second file is not there: its upload ends with "onIOError".
      Script2Value second = p.get(files, "1");
      p.set(globalValue, "second", second);
      say("upload of a missing file " + p.text(p.method(second, "upload", {at("/form")})));
      next();
      return true;
    }
    case 6: {
      Script2Value second = p.get(globalValue, "second");
      if (second.isObject() && !ended(second)) return true;
      // No answer is left for this dialog: it ends cancelled.
      rearm(ref);
      // ref still carried the flag of earlier operations until it was cleared just above;
      // otherwise phase 7 would take this dialog as ended at once.
      say("browse without an answer " + p.text(p.method(ref, "browse")));
      next();
      return true;
    }
    case 7:
      if (!ended(ref)) return true;
      return false;
    default: return false;
  }
}

// A program's name, as written before the colon, and its step function. The function receives step
// numbers counting up by one and clip b; true asks for another step, false ends the program.
struct ProgramEntry {
  const char* name;
  bool (*step)(ProgramContext&, int, const Script2Value& clip);
};

// The names have to differ: next() goes through the whole table and runs each entry that matches,
// while isScript2Program decides at the first. script2ProgramNames lists them in this order.
const ProgramEntry kPrograms[] = {
    {"colour", &colourStep},
    {"access", &accessStep},
    {"stage", &stageStep},
    {"draw", &drawStep},
    {"loader", &loaderStep},
    {"selection", &selectionStep},
    {"clip", &clipStep},
    {"fileref", &filerefStep},
    {"keys", [](ProgramContext& p, int step, const Script2Value& clip) {
       // The keys program takes the player and the global object instead of the context, so this
       // unpacks them. Having no captures, the lambda converts to the plain function pointer that
       // the table holds.
       return script2KeysProgramStep(p.player, p.global, step, clip);
     }},
    {"sound", &soundProgramStep},
    {"bitmap", &bitmapProgramStep},
    {"snapshot", &snapshotProgramStep},
    {"stylesheet", &styleSheetProgramStep},
    {"textformat", &textFormatProgramStep},
    {"textfield", &textFieldProgramStep},
    {"binding", &bindingProgramStep},
    {"button", &buttonProgramStep},
    {"video", &videoProgramStep},
    {"camera", &cameraProgramStep},
    {"microphone", &microphoneProgramStep},
};

}  // namespace

// A program's name with its argument after ':' (only "fileref" takes one).
bool isScript2Program(const std::string& name) {
  // Without a colon, find gives npos and the base is the whole name. So "draw" and "fileref:x" are
  // accepted, while "draw:x" is refused because its base differs from the name and is not
  // "fileref".
  const std::string base = name.substr(0, name.find(':'));
  for (const ProgramEntry& e : kPrograms)
    if (base == e.name) return base == name || base == "fileref";
  return false;
}

std::string script2ProgramNames() {
  std::string out;
  for (const ProgramEntry& e : kPrograms) out += (out.empty() ? "" : ", ") + std::string(e.name);
  return out;
}

void Script2ProgramSteps::next() {
  // A negative step marks a program that has finished or could not run, so further calls do
  // nothing.
  if (step < 0 || !player || !tree) return;
  const int k = ++step;
  // Stays alive until this function returns, so the lookups and the whole step run with the root
  // movie's security context.
  SecurityContextScope scope(player->securityContexts(), player->rootSecurityContext());
  Script2Object* global = player->globalObject(true);
  script2::Script2Runtime& rt = player->script2();
  script2::Script2Node* level = tree->levelNode(0);
  Script2Object* root = level ? tree->scriptObjectOfNode(level) : nullptr;
  Script2Value clip;
  // If the level, its script object or the member b is missing, clip stays undefined, and the
  // check on its kind below catches all three cases.
  if (root) script2::getMemberByName(rt, root, "b", &clip, 0, nullptr);
  if (!global || clip.kind() != script2::kKindClip) {
    std::printf("script-2 program %s step %d: no %s\n", name.c_str(), k, global ? "clip b" : "global object");
    step = -1;
    return;
  }
  const size_t colon = name.find(':');
  const std::string base = name.substr(0, colon);
  // Splitting at the first colon keeps later ones in the argument, as a URL after "fileref:" has
  // them. The context is made anew for each step, so nothing stored in it would last.
  ProgramContext p{*player, *tree, rt, global, colon == std::string::npos ? std::string() : name.substr(colon + 1)};
  for (const ProgramEntry& e : kPrograms)
    if (base == e.name && !e.step(p, k, clip)) {
      // Reached when the step function answered false; the -1 set next makes later calls return at
      // the top.
      std::printf("script-2 program %s: done\n", base.c_str());
      step = -1;
    }
}

}  // namespace tq
