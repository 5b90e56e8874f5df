// What the --script2-program programs share: the player, its clip tree and
// runtime, the global object, and how script reaches the natives (the
// global's ASnative and ASconstructor, classes constructed as `new` does,
// members read and written as script does). Programs of their own files
// take this and give the table a step function.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "player/core/player/core_player.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/core/lookup.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq {

// What every program uses: the global object's native lookups, classes
// constructed as `new` does, members read and written as script does.
struct ProgramContext {
  using Script2Object = script2::Script2Object;
  using Script2Value = script2::Script2Value;

  CorePlayer& player;
  StageClipTree& tree;
  script2::Script2Runtime& rt;
  Script2Object* global;
  std::string argument;  // what followed "NAME:" (empty without)

  script2::Script2Timeline* caller() { return CorePlayer::script2TimelineOf(player.rootTimeline()); }
  Script2Value n(double x) { return Script2Value::fromNumber(rt, x); }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt, t, 8); }
  Script2Value get(const Script2Value& o, const char* name) {
    Script2Value v;
    if (!o.isObject() || !script2::getMemberByName(rt, o.object(), name, &v, 0, nullptr)) return {};
    return v;
  }
  void set(const Script2Value& o, const char* name, const Script2Value& v) {
    if (o.isObject()) o.object()->setMember(Script2Value::fromName(rt.intern(name)), v);
  }
  // An object whose number conversion (its valueOf) calls `method` on
  // `target` first, then answers `answer`: script run by an argument's
  // conversion.
  Script2Value valueRunning(const Script2Value& method, const Script2Value& target, int32_t answer);
  // A clip's member, as script reads `clip.name` (a clip reference
  // resolved first).
  Script2Value clipMember(const Script2Value& clip, const char* name) {
    Script2Object* o = clip.kind() == script2::kKindClip
                           ? static_cast<script2::ClipHandle*>(clip.untaggedPointer())->resolve()
                           : clip.object();
    Script2Value v;
    if (!o || !script2::getMemberByName(rt, o, name, &v, 0, nullptr)) return {};
    return v;
  }
  std::string text(const Script2Value& v) { return v.isUndefined() ? "undefined" : script2::toText(rt, v); }
  // _global.ASnative(id, method) or _global.ASconstructor(id, method).
  Script2Value native(uint32_t id, uint32_t method, bool constructor = false) {
    Script2Value lookup = get(Script2Value::fromObject(rt, global), constructor ? "ASconstructor" : "ASnative");
    if (!lookup.isObject()) return {};
    Script2Value args[2] = {n(id), n(method)};
    return script2::callNativeFunction(rt, lookup.object(), Script2Value(), args, 2, false, caller());
  }
  // The arguments are copied onto the stack, where the collector sees them.
  Script2Value call(const Script2Value& fn, const Script2Value& self, std::initializer_list<Script2Value> args = {},
                    bool construct = false) {
    if (!fn.isObject()) return {};
    Script2Value a[16];
    int32_t count = 0;
    for (const Script2Value& v : args)
      if (count < 16) a[count++] = v;
    return script2::callNativeFunction(rt, fn.object(), self, a, count, construct, caller());
  }
  Script2Value construct(const Script2Value& cls, std::initializer_list<Script2Value> args = {}) {
    if (!cls.isObject()) return {};
    Script2Value self = Script2Value::newObject(rt);
    self.object()->setProto(get(cls, "prototype"));
    set(self, "constructor", cls);
    return call(cls, self, args, true);
  }
  // A method of the prototype called on o.
  Script2Value method(const Script2Value& o, const char* name, std::initializer_list<Script2Value> args = {}) {
    return call(get(o, name), o, args);
  }
  // Properties pairs (get 2k+first, set 2k+first+1) on the class's prototype.
  void accessors(const Script2Value& cls, uint32_t first, std::initializer_list<const char*> names) {
    Script2Value proto = get(cls, "prototype");
    if (!proto.isObject() || !cls.object()->extras()) return;
    int32_t m = int32_t(first);
    for (const char* name : names) {
      proto.object()->addNativeAccessor(Script2Value::fromName(rt.intern(name)), cls.object()->extras()->dispatcher,
                                        m, m + 1, 0);
      m += 2;
    }
  }
  // A rectangle-like plain object and its "(x,y,width,height)" text.
  Script2Value box(double x, double y, double w, double h) {
    Script2Value r = Script2Value::newObject(rt);
    set(r, "x", n(x));
    set(r, "y", n(y));
    set(r, "width", n(w));
    set(r, "height", n(h));
    return r;
  }
  std::string rectText(const Script2Value& r) {
    if (!r.isObject()) return text(r);
    return "(" + text(get(r, "x")) + "," + text(get(r, "y")) + "," + text(get(r, "width")) + "," +
           text(get(r, "height")) + ")";
  }
  Script2Value classNamed(const char* name) { return get(get(get(Script2Value::fromObject(rt, global), "glint"), "geom"), name); }
};

// The valueOf of ProgramContext::valueRunning: calls its "method" on its
// "target", then answers its "answer".
inline void programRunThenAnswer(script2::NativeCallRecord* r) {
  script2::Script2Runtime& rt = *r->rt;
  script2::Script2Value method, target, answer;
  script2::getMemberByName(rt, r->function, "method", &method, 0, nullptr);
  script2::getMemberByName(rt, r->function, "target", &target, 0, nullptr);
  script2::getMemberByName(rt, r->function, "answer", &answer, 0, nullptr);
  if (method.isObject()) script2::callNativeFunction(rt, method.object(), target, nullptr, 0, false, r->timeline);
  r->result = answer;
}

inline script2::Script2Value ProgramContext::valueRunning(const Script2Value& method, const Script2Value& target,
                                                          int32_t answer) {
  Script2Value fn = Script2Value::newObject(rt);
  fn.object()->setNativeDispatcher(&programRunThenAnswer);
  set(fn, "method", method);
  set(fn, "target", target);
  set(fn, "answer", Script2Value::fromInt(rt, answer));
  Script2Value v = Script2Value::newObject(rt);
  set(v, "valueOf", fn);
  return v;
}

// glint.geom.Rectangle's constructor as a movie's class defines it: the
// four arguments stored as x, y, width and height.
inline void programRectangleConstructor(script2::NativeCallRecord* r) {
  script2::Script2Object* o = r->self.object();
  if (!o) return;
  const char* names[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) o->setMember(script2::Script2Value::fromName(r->rt->intern(names[i])), r->arg(i));
}

// The "bitmap" program (script2_bitmap_program.cpp).
bool bitmapProgramStep(ProgramContext& p, int step, const script2::Script2Value& clip);

// The "button" program (script2_button_program.cpp).
bool buttonProgramStep(ProgramContext& p, int step, const script2::Script2Value& clip);

// The "snapshot" program (script2_snapshot_program.cpp).
bool snapshotProgramStep(ProgramContext& p, int step, const script2::Script2Value& clip);
bool styleSheetProgramStep(ProgramContext& p, int step, const script2::Script2Value& clip);
bool textFormatProgramStep(ProgramContext& p, int step, const script2::Script2Value& clip);
bool textFieldProgramStep(ProgramContext& p, int step, const script2::Script2Value& clip);
bool bindingProgramStep(ProgramContext& p, int step, const script2::Script2Value& clip);

// The "video" program (script2_video_program.cpp).
bool videoProgramStep(ProgramContext& p, int step, const script2::Script2Value& clip);
bool microphoneProgramStep(ProgramContext& p, int step, const script2::Script2Value& clip);

// The "camera" program (script2_camera_program.cpp).
bool cameraProgramStep(ProgramContext& p, int step, const script2::Script2Value& clip);

// The "sound" program (script2_sound_program.cpp).
bool soundProgramStep(ProgramContext& p, int step, const script2::Script2Value& clip);

}  // namespace tq
