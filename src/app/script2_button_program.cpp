// tq-play --script2-program button: the script-2 Button class (105) as a
// movie's code uses it on b's button "btn" (at depth 16384 of b). Step 1
// defines the class and reads and writes the button: its object and
// class, scriptDepth, tabIndex (3.7, undefined, null), blendMode (a name
// and an unknown one), cacheAsBitmap, the scale-9 grid and the filters.
// Step 2 tries what must answer nothing: the methods on the clip b, on a
// plain object and on a Button made by `new` (which names no button), a
// grid set from a rectangle turned inside out, and a tab index whose
// conversion removes the calling clip's copy.
#include <cstdio>
#include <string>
#include <utility>

#include "app/script2_program_context.h"
#include "script2/objects/native_call.h"

namespace tq {

using script2::Script2Object;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace button_program {

void say(int step, const std::string& line) { std::printf("script-2 program button step %d: %s\n", step, line.c_str()); }

// The class as a movie's code defines it: the native constructor, its
// property pairs as accessors and scriptDepth as a read-only one.
Script2Value defineClasses(ProgramContext& p) {
  Script2Value global = Script2Value::fromObject(p.rt, p.global);
  Script2Value glint = Script2Value::newObject(p.rt), geom = Script2Value::newObject(p.rt);
  p.set(global, "glint", glint);
  p.set(glint, "geom", geom);
  Script2Value rectangle = Script2Value::newObject(p.rt);
  rectangle.object()->setNativeDispatcher(&programRectangleConstructor);
  p.set(rectangle, "prototype", Script2Value::newObject(p.rt));
  p.set(geom, "Rectangle", rectangle);
  Script2Value cls = p.native(105, 0, true);
  p.set(global, "Button", cls);
  Script2Value proto = p.get(cls, "prototype");
  for (auto [name, get] : {std::pair<const char*, int32_t>{"scale9Grid", 4}, {"filters", 6}, {"cacheAsBitmap", 8},
                           {"blendMode", 10}})
    proto.object()->addNativeAccessor(Script2Value::fromName(p.rt.intern(name)), cls.object()->extras()->dispatcher,
                                      get, get + 1, 0);
  proto.object()->addNativeAccessor(Script2Value::fromName(p.rt.intern("scriptDepth")),
                                    cls.object()->extras()->dispatcher, 3, -1, 0);
  // `new Button()` installs tabIndex on the prototype the first time.
  p.construct(cls);
  return cls;
}

bool runStep(ProgramContext& p, int step, const Script2Value& clip) {
  switch (step) {
    case 1: {
      Script2Value cls = defineClasses(p);
      Script2Value btn = p.clipMember(clip, "btn");
      const bool ofClass = btn.isObject() && btn.object()->getProto() == p.get(cls, "prototype").object();
      say(1, std::string("btn is a Button=") + (ofClass ? "true" : "false") + " scriptDepth=" +
                 p.text(p.get(btn, "scriptDepth")) + " tabIndex=" + p.text(p.get(btn, "tabIndex")));
      p.set(btn, "tabIndex", p.n(3.7));
      const std::string afterNumber = p.text(p.get(btn, "tabIndex"));
      p.set(btn, "tabIndex", Script2Value());
      const std::string afterUndefined = p.text(p.get(btn, "tabIndex"));
      p.set(btn, "tabIndex", p.n(2));
      p.set(btn, "tabIndex", Script2Value::null());
      say(1, "tabIndex 3.7=" + afterNumber + " undefined=" + afterUndefined + " null=" + p.text(p.get(btn, "tabIndex")));
      p.set(btn, "blendMode", p.s("multiply"));
      const std::string mode = p.text(p.get(btn, "blendMode"));
      p.set(btn, "blendMode", p.s("nothing such"));
      p.set(btn, "cacheAsBitmap", Script2Value::fromBoolean(true));
      say(1, "blendMode=" + mode + " after an unknown name=" + p.text(p.get(btn, "blendMode")) +
                 " cacheAsBitmap=" + p.text(p.get(btn, "cacheAsBitmap")) +
                 " filters=" + p.text(p.get(p.get(btn, "filters"), "length")));
      p.set(btn, "scale9Grid", p.box(5, 2, 10, 5));
      say(1, "scale9Grid=" + p.rectText(p.get(btn, "scale9Grid")));
      return true;
    }
    case 2: {
      Script2Value btn = p.clipMember(clip, "btn");
      Script2Value plain = Script2Value::newObject(p.rt);
      Script2Value made = p.construct(p.get(Script2Value::fromObject(p.rt, p.global), "Button"));
      auto depthOf = [&](const Script2Value& self) { return p.text(p.call(p.native(105, 3), self)); };
      say(2, "scriptDepth of b=" + depthOf(clip) + " of a plain object=" + depthOf(plain) +
                 " of a new Button=" + depthOf(made) + " its tabIndex=" + p.text(p.get(made, "tabIndex")));
      p.set(btn, "scale9Grid", p.box(10, 10, -5, 5));
      say(2, "scale9Grid inside out=" + p.rectText(p.get(btn, "scale9Grid")));
      // A copy of b at a script depth calls the setter; the tab index's
      // conversion removes that copy.
      Script2Value copy = p.call(p.native(900, 18), clip, {p.s("copyOfB"), p.n(3)});
      Script2Value index = p.valueRunning(p.native(900, 19), copy, 5);
      Script2Value args[1] = {index};
      Script2Value setter = p.native(105, 2);
      script2::Script2Timeline* copyTimeline = copy.isObject() ? copy.object()->getTimeline() : nullptr;
      if (copy.kind() == script2::kKindClip)
        if (Script2Object* o = static_cast<script2::ClipHandle*>(copy.untaggedPointer())->resolve())
          copyTimeline = o->getTimeline();
      if (setter.isObject())
        script2::callNativeFunction(p.rt, setter.object(), btn, args, 1, false, copyTimeline);
      say(2, "tabIndex set by a removed caller=" + p.text(p.get(btn, "tabIndex")));
      return false;
    }
    default: return false;
  }
}

}  // namespace button_program

bool buttonProgramStep(ProgramContext& p, int step, const Script2Value& clip) {
  return button_program::runStep(p, step, clip);
}

}  // namespace tq
