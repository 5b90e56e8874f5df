// tq-play --script2-program video: the script-2 Video class (667) on b's
// video "vid" with a NetStream of the null connection playing the bundle's
// "video.kdv" into it. Step 1 defines the classes, reads the video's
// settings (deblocking clamped, smoothing only cleared), attaches the
// stream and plays. The next steps wait for the first picture and print
// its size once ("playing width=W height=H"). Then what must answer
// nothing or detach: the methods on the clip b, on a plain object and on a
// Video made by `new`, a deblocking level whose conversion closes the
// stream, and a copy of b (its video showing the stream played again)
// removed by the conversion of its video's deblocking level. The last steps clear the picture and read the sizes.
#include <cstdio>
#include <string>

#include "app/script2_program_context.h"
#include "script2/objects/native_call.h"

namespace tq {

using script2::Script2Object;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace video_program {

void say(int step, const std::string& line) { std::printf("script-2 program video step %d: %s\n", step, line.c_str()); }

// The stream's onStatus: prints the info object's code.
void printStatus(script2::NativeCallRecord* r) {
  Script2Value code;
  if (r->argc > 0 && r->args[0].isObject())
    script2::getMemberByName(*r->rt, r->args[0].object(), "code", &code, 0, nullptr);
  std::printf("script-2 program video status: %s\n", code.isUndefined() ? "?" : script2::toText(*r->rt, code).c_str());
}

std::string sizes(ProgramContext& p, const Script2Value& v) {
  return "width=" + p.text(p.get(v, "width")) + " height=" + p.text(p.get(v, "height"));
}

Script2Value globalMember(ProgramContext& p, const char* name) {
  return p.get(Script2Value::fromObject(p.rt, p.global), name);
}

// The step at which the first picture was seen (0 before), kept on the
// global object as script would keep it.
int seenAt(ProgramContext& p) {
  Script2Value v = globalMember(p, "videoSeenAt");
  return v.isUndefined() ? 0 : int(script2::script2ToNumber(p.rt, v));
}

bool runStep(ProgramContext& p, int step, const Script2Value& clip) {
  Script2Value global = Script2Value::fromObject(p.rt, p.global);
  // b's video gets its object (and class) when first named: after step 1
  // defined the class, as a movie's class definitions run first.
  Script2Value vid = step > 1 ? p.clipMember(clip, "vid") : Script2Value();
  if (step == 1) {
    p.set(global, "videoSeenAt", p.n(0));
    Script2Value cls = p.native(667, 0, true);
    p.set(global, "Video", cls);
    Script2Value proto = p.get(cls, "prototype");
    p.set(proto, "attachVideo", p.native(667, 1));
    p.set(proto, "clear", p.native(667, 2));
    // `new Video()` installs the accessors on the prototype the first time.
    p.construct(cls);
    vid = p.clipMember(clip, "vid");
    const bool ofClass = vid.isObject() && vid.object()->getProto() == proto.object();
    say(1, std::string("vid is a Video=") + (ofClass ? "true" : "false") + " " + sizes(p, vid) +
               " smoothing=" + p.text(p.get(vid, "smoothing")) + " deblocking=" + p.text(p.get(vid, "deblocking")));
    std::string levels;
    for (const Script2Value& v : {p.n(9), p.n(-3), p.s("4.9"), p.n(1e300)}) {
      p.set(vid, "deblocking", v);
      levels += (levels.empty() ? "" : ",") + p.text(p.get(vid, "deblocking"));
    }
    p.set(vid, "smoothing", Script2Value::fromBoolean(true));
    p.set(vid, "width", p.n(500));
    say(1, "deblocking 9,-3,\"4.9\",1e300=" + levels + " smoothing after true=" + p.text(p.get(vid, "smoothing")) +
               " width after a set=" + p.text(p.get(vid, "width")));
    Script2Value nc = p.construct(globalMember(p, "NetConnection"));
    p.method(nc, "connect", {Script2Value::null()});
    Script2Value ns = Script2Value::newObject(p.rt);
    ns.object()->setProto(Script2Value::newObject(p.rt));
    p.call(p.native(2101, 200), Script2Value(), {ns, nc});
    // Both kept as a movie's variables would keep them (a connection
    // nobody holds goes, and its streams stop).
    p.set(global, "videoStream", ns);
    p.set(global, "videoConnection", nc);
    Script2Value onStatus = Script2Value::newObject(p.rt);
    onStatus.object()->setNativeDispatcher(&printStatus);
    p.set(ns, "onStatus", onStatus);
    p.method(vid, "attachVideo", {ns});
    Script2Value played = p.call(p.native(2101, 202), Script2Value(), {ns, p.s("play"), Script2Value::null(), p.s("app:/video.kdv")});
    say(1, "play=" + p.text(played));
    return true;
  }
  if (seenAt(p) == 0) {
    Script2Value w = p.get(vid, "width");
    if (w.isUndefined() || script2::script2ToNumber(p.rt, w) <= 0) {
      if (step < 40) return true;
      say(step, "no picture");
      return false;
    }
    p.set(global, "videoSeenAt", p.n(step));
    say(step, "playing " + sizes(p, vid));
    return true;
  }
  const int k = step - seenAt(p);
  Script2Value ns = globalMember(p, "videoStream");
  if (k == 1) {
    Script2Value plain = Script2Value::newObject(p.rt);
    Script2Value made = p.construct(globalMember(p, "Video"));
    Script2Value attach = p.native(667, 1), width = p.native(667, 32);
    p.call(attach, clip, {ns});
    p.call(attach, plain, {ns});
    const std::string ofClip = p.text(p.call(width, clip)), ofPlain = p.text(p.call(width, plain));
    const std::string ofMade = p.text(p.call(width, made));
    const std::string attached = p.text(p.call(attach, made, {ns}));
    say(k + 1, "width of b=" + ofClip + " of a plain object=" + ofPlain + " of a new Video=" + ofMade +
                   " attach on it=" + attached + " then " + sizes(p, made));
    // The new Video took the stream: vid keeps its last picture.
    p.method(vid, "attachVideo", {ns});
    // The level's conversion closes the stream in the middle of the call.
    p.set(vid, "deblocking", p.valueRunning(p.native(2101, 0), ns, 3));
    say(k + 1, "deblocking set while closing the stream=" + p.text(p.get(vid, "deblocking")) + " " + sizes(p, vid) +
                   " time=" + p.text(p.get(ns, "time")));
    return true;
  }
  if (k == 2) {
    // A copy of b has a video of its own, shown the stream playing again;
    // the conversion removes the copy while its pictures keep coming.
    Script2Value copy = p.call(p.native(900, 18), clip, {p.s("copyOfB"), p.n(3)});
    Script2Value copyVid = p.clipMember(copy, "vid");
    const std::string before = p.text(p.get(copyVid, "deblocking"));
    p.method(copyVid, "attachVideo", {ns});
    p.call(p.native(2101, 202), Script2Value(), {ns, p.s("play"), Script2Value::null(), p.s("app:/video.kdv")});
    Script2Value setter = p.native(667, 39);
    Script2Value args[1] = {p.valueRunning(p.native(900, 19), copy, 3)};
    if (setter.isObject()) script2::callNativeFunction(p.rt, setter.object(), copyVid, args, 1, false, p.caller());
    say(k + 1, "copy's vid deblocking=" + before + " after its clip went=" + p.text(p.get(copyVid, "deblocking")) +
                   " attach=" + p.text(p.method(copyVid, "attachVideo", {ns})) + " " + sizes(p, copyVid));
    p.method(vid, "attachVideo", {p.n(1)});
    say(k + 1, "detached by a number: " + sizes(p, vid));
    return true;
  }
  if (k == 3) {
    p.method(vid, "clear");
    say(k + 1, "cleared: " + sizes(p, vid));
    return true;
  }
  say(k + 1, "after: " + sizes(p, vid));
  return false;
}

}  // namespace video_program

bool videoProgramStep(ProgramContext& p, int step, const Script2Value& clip) {
  return video_program::runStep(p, step, clip);
}

}  // namespace tq
