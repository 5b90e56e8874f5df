#include "app/script2_programs.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "app/script2_program_context.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/core/lookup.h"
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
  Script2Value glint = Script2Value::newObject(p.rt), geom = Script2Value::newObject(p.rt);
  p.set(Script2Value::fromObject(p.rt, p.global), "glint", glint);
  p.set(glint, "geom", geom);
  Script2Value ct = p.native(1105, 0, true);
  p.set(geom, "ColorTransform", ct);
  p.accessors(ct, 101, {"alphaMultiplier", "redMultiplier", "greenMultiplier", "blueMultiplier", "alphaOffset",
                        "redOffset", "greenOffset", "blueOffset", "rgb"});
  p.set(p.get(ct, "prototype"), "concat", p.native(1105, 1));
  Script2Value transform = p.native(1106, 0, true);
  p.set(geom, "Transform", transform);
  p.accessors(transform, 101, {"matrix", "concatenatedMatrix", "colorTransform", "concatenatedColorTransform",
                               "pixelBounds"});
  // Color's constructor is the movie's own (it keeps its target); its
  // methods are the natives.
  Script2Value color = Script2Value::newObject(p.rt);
  Script2Value proto = Script2Value::newObject(p.rt);
  p.set(color, "prototype", proto);
  p.set(Script2Value::fromObject(p.rt, p.global), "Color", color);
  const char* const methods[4] = {"setRGB", "setTransform", "getRGB", "getTransform"};
  for (uint32_t i = 0; i < 4; ++i) p.set(proto, methods[i], p.native(700, i));
}

Script2Value newColor(ProgramContext& p, const Script2Value& target) {
  Script2Value c = Script2Value::newObject(p.rt);
  c.object()->setProto(p.get(p.get(Script2Value::fromObject(p.rt, p.global), "Color"), "prototype"));
  p.set(c, "target", target);
  return c;
}

std::string channels(ProgramContext& p, const Script2Value& ct) {
  std::string out;
  for (const char* name : {"redMultiplier", "greenMultiplier", "blueMultiplier", "alphaMultiplier", "redOffset",
                           "greenOffset", "blueOffset", "alphaOffset"})
    out += (out.empty() ? "" : ",") + p.text(p.get(ct, name));
  return out;
}

bool colourStep(ProgramContext& p, int step, const Script2Value& clip) {
  Script2Value ctClass = p.classNamed("ColorTransform");
  auto say = [&](const std::string& line) { std::printf("script-2 program colour step %d: %s\n", step, line.c_str()); };
  switch (step) {
    case 1: {
      defineColourClasses(p);
      ctClass = p.classNamed("ColorTransform");
      Script2Value seven = p.construct(ctClass, {p.n(2), p.n(2), p.n(2), p.n(2), p.n(9), p.n(9), p.n(9)});
      say("seven arguments " + channels(p, seven));
      Script2Value a = p.construct(ctClass, {p.n(2), p.n(1), p.n(1), p.n(1), p.n(10), p.n(0), p.n(0), p.n(0)});
      Script2Value b = p.construct(ctClass, {p.n(1), p.n(1), p.n(1), p.n(1), p.n(5), p.n(0), p.n(0), p.n(0)});
      p.method(a, "concat", {b});
      say("concat redMultiplier=" + p.text(p.get(a, "redMultiplier")) + " redOffset=" + p.text(p.get(a, "redOffset")));
      Script2Value c = p.construct(ctClass);
      p.set(c, "rgb", p.n(0x123456));
      say("rgb 0x123456 " + channels(p, c));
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
      p.set(t, "colorTransform",
            p.construct(ctClass, {p.n(0), p.n(0), p.n(0), p.n(1), p.n(0x20), p.n(0x20), p.n(0xd0), p.n(0)}));
      Script2Value back = p.get(t, "colorTransform");
      say("colorTransform " + channels(p, back) + " rgb=" + p.text(p.get(back, "rgb")) +
          " concatenated rgb=" + p.text(p.get(p.get(t, "concatenatedColorTransform"), "rgb")));
      return true;
    }
    case 3: {
      Script2Value c = newColor(p, p.s("b"));
      p.method(c, "setRGB", {p.n(0x20d020)});
      say("setRGB 0x20d020 getRGB=" + p.text(p.method(c, "getRGB")));
      return true;
    }
    case 4: {
      Script2Value c = newColor(p, p.s("b"));
      Script2Value half = Script2Value::newObject(p.rt);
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
      say("Transform of nothere " + p.text(t) + ", rgb of a plain object " +
          p.text(p.call(p.native(1105, 117), plain)) + ", getRGB of nothere " + p.text(p.method(lost, "getRGB")) +
          ", getRGB without a target " + p.text(p.method(none, "getRGB")));
      return false;
    }
    default: return false;
  }
}

// --- access: the network access question (15) --------------------------

// The listener's broadcastMessage: prints what it hears.
void printHeard(script2::NativeCallRecord* r) {
  std::string line;
  for (int i = 0; i < r->argc; ++i) {
    char* t = script2::toCString(*r->rt, r->args[i]);
    line += (i ? " " : "") + std::string(t ? t : "");
    std::free(t);
  }
  std::printf("script-2 program access heard: %s\n", line.c_str());
}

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
    case 2: {
      set(2, p.s("NOSCALE"));
      set(4, p.s("tl"));
      set(10, Script2Value::fromBoolean(false));
      set(10, Script2Value::fromBoolean(false));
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
  auto method = [&](uint32_t m, std::initializer_list<Script2Value> args = {}) {
    return p.call(p.native(901, m), clip, args);
  };
  auto n = [&](double x) { return p.n(x); };
  switch (step) {
    case 1: {
      // A blue square beside the red one, a green line under both.
      method(1, {n(0x2020d0), n(100)});
      method(3, {n(30), n(0)});
      method(4, {n(60), n(0)});
      method(4, {n(60), n(30)});
      method(4, {n(30), n(30)});
      method(4, {n(30), n(0)});
      method(7);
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
      colors.object()->push(n(0xff0000));
      colors.object()->push(n(0x0000ff));
      for (int i = 0; i < 2; ++i) alphas.object()->push(n(100));
      ratios.object()->push(n(0));
      ratios.object()->push(n(255));
      Script2Value box = Script2Value::newObject(p.rt);
      p.set(box, "matrixType", p.s("box"));
      for (auto [k, v] : {std::pair{"x", 70.0}, {"y", 0.0}, {"w", 100.0}, {"h", 40.0}, {"r", 0.0}}) p.set(box, k, n(v));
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
  std::string line;
  for (int i = 0; i < r->argc; ++i) {
    char* t = script2::toCString(*r->rt, r->args[i]);
    line += (i ? " " : "") + std::string(t ? t : "");
    std::free(t);
  }
  std::printf("script-2 program loader heard: %s\n", line.c_str());
}

bool loaderStep(ProgramContext& p, int step, const Script2Value& clip) {
  Script2Value globalValue = Script2Value::fromObject(p.rt, p.global);
  Script2Value loader = p.get(globalValue, "loader");
  auto say = [&](const std::string& line) { std::printf("script-2 program loader step %d: %s\n", step, line.c_str()); };
  auto progress = [&](const Script2Value& target) {
    Script2Value o = p.method(loader, "getProgress", {target});
    return p.text(p.get(o, "bytesLoaded")) + "/" + p.text(p.get(o, "bytesTotal"));
  };
  switch (step) {
    case 1: {
      // The class as a movie's code defines it: the native constructor and
      // its methods on the prototype; the loader broadcasts to itself.
      Script2Value cls = p.native(112, 0, true);
      Script2Value proto = p.get(cls, "prototype");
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
      p.set(loader, "broadcastMessage", broadcast);
      Script2Value holder = p.call(p.native(901, 0), clip, {p.s("holder"), p.n(5)});
      const std::string movie = p.text(p.method(loader, "loadClip", {p.s("app:/loaded.qpv"), p.n(5)}));
      const std::string image = p.text(p.method(loader, "loadClip", {p.s("app:/pic.png"), holder}));
      const std::string link = p.text(p.method(loader, "loadClip", {p.s(" AsFunction:f,1"), p.n(5)}));
      const std::string wrong = p.text(p.method(loader, "loadClip", {p.s("app:/loaded.qpv"), Script2Value::fromBoolean(true)}));
      say("level 5 " + movie + ", holder " + image + ", asfunction " + link + ", boolean target " + wrong);
      return true;
    }
    case 2:
      say("progress level 5 " + progress(p.n(5)) + ", holder " + progress(p.s("_level0.b.holder")));
      return true;
    case 3:
      say("unload level 5 " + p.text(p.method(loader, "unloadClip", {p.n(5)})) + ", unload nowhere " +
          p.text(p.method(loader, "unloadClip", {p.s("nowhere")})));
      return true;
    case 4: {
      const std::string gone = progress(p.n(5));
      Script2Value show = p.native(5, 0), hide = p.native(5, 1);
      const std::string hidden = p.text(p.call(hide, Script2Value()));
      const std::string shown = p.text(p.call(show, Script2Value()));
      const std::string again = p.text(p.call(show, Script2Value()));
      say("progress level 5 " + gone + ", hide " + hidden + ", show " + shown + ", show " + again);
      return false;
    }
    default: return false;
  }
}

struct ProgramEntry {
  const char* name;
  bool (*step)(ProgramContext&, int, const Script2Value& clip);
};

const ProgramEntry kPrograms[] = {
    {"colour", &colourStep},
    {"access", &accessStep},
    {"stage", &stageStep},
    {"draw", &drawStep},
    {"loader", &loaderStep},
    {"sound", &soundProgramStep},
};

}  // namespace

bool isScript2Program(const std::string& name) {
  for (const ProgramEntry& e : kPrograms)
    if (name == e.name) return true;
  return false;
}

std::string script2ProgramNames() {
  std::string out;
  for (const ProgramEntry& e : kPrograms) out += (out.empty() ? "" : ", ") + std::string(e.name);
  return out;
}

void Script2ProgramSteps::next() {
  if (step < 0 || !player || !tree) return;
  const int k = ++step;
  SecurityContextScope scope(player->securityContexts(), player->rootSecurityContext());
  Script2Object* global = player->globalObject(true);
  script2::Script2Runtime& rt = player->script2();
  script2::Script2Node* level = tree->levelNode(0);
  Script2Object* root = level ? tree->scriptObjectOfNode(level) : nullptr;
  Script2Value clip;
  if (root) script2::getMemberByName(rt, root, "b", &clip, 0, nullptr);
  if (!global || clip.kind() != script2::kKindClip) {
    std::printf("script-2 program %s step %d: no %s\n", name.c_str(), k, global ? "clip b" : "global object");
    step = -1;
    return;
  }
  ProgramContext p{*player, *tree, rt, global};
  for (const ProgramEntry& e : kPrograms)
    if (name == e.name && !e.step(p, k, clip)) {
      std::printf("script-2 program %s: done\n", name.c_str());
      step = -1;
    }
}

}  // namespace tq
