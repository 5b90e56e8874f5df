// tq-play --script2-program camera: the script-2 Camera class (2102) with
// the default camera of --camera shown on b's video "vid". Step 1 defines
// the Camera and Video classes, reads the names and the default camera
// (none without --camera: the program ends there), the same object for
// the same kind, another for a named camera, null for names no device
// has, the settings before and after the setters (converted arguments,
// too few of them, a read-only property assigned, a wrong receiver), and
// attaches the camera to the video with an onActivity handler. The next
// steps wait for the first picture ("showing ..."), turn loopback on (the
// video then shows the encoder's pictures) and read the measured activity
// level, then detach the camera and read its level once it is let go.
#include <cstdio>
#include <limits>
#include <string>

#include "app/script2_program_context.h"
#include "script2/objects/native_call.h"

namespace tq {

using script2::Script2Object;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace camera_program {

void say(int step, const std::string& line) { std::printf("script-2 program camera step %d: %s\n", step, line.c_str()); }

// The camera's onActivity: prints its argument.
void printActivity(script2::NativeCallRecord* r) {
  std::printf("script-2 program camera activity: %s\n", r->argc > 0 ? script2::toText(*r->rt, r->args[0]).c_str() : "?");
}

Script2Value globalMember(ProgramContext& p, const char* name) {
  return p.get(Script2Value::fromObject(p.rt, p.global), name);
}

std::string settings(ProgramContext& p, const Script2Value& cam) {
  std::string out;
  for (const char* name : {"width", "height", "fps", "bandwidth", "quality", "keyFrameInterval", "motionLevel",
                           "motionTimeout", "loopback", "activityLevel"})
    out += std::string(out.empty() ? "" : " ") + name + "=" + p.text(p.get(cam, name));
  return out;
}

void defineClasses(ProgramContext& p) {
  Script2Value global = Script2Value::fromObject(p.rt, p.global);
  Script2Value camera = p.native(2102, 300, true);
  p.set(global, "Camera", camera);
  p.set(camera, "get", p.native(2102, 200));
  if (camera.isObject())
    camera.object()->addProperty(Script2Value::fromName(p.rt.intern("names")), p.native(2102, 201),
                                 Script2Value::null(), 0);
  Script2Value proto = p.get(camera, "prototype");
  const char* methods[] = {"setMode", "setQuality", "setKeyFrameInterval", "setMotionLevel", "setLoopback"};
  for (uint32_t i = 0; i < 5; ++i) p.set(proto, methods[i], p.native(2102, i));
  Script2Value video = p.native(667, 0, true);
  p.set(global, "Video", video);
  Script2Value videoProto = p.get(video, "prototype");
  p.set(videoProto, "attachVideo", p.native(667, 1));
  // `new Video()` installs the video's accessors on its prototype.
  p.construct(video);
}

bool runStep(ProgramContext& p, int step, const Script2Value& clip) {
  Script2Value global = Script2Value::fromObject(p.rt, p.global);
  Script2Value camera = globalMember(p, "Camera");
  Script2Value vid = step > 1 ? p.clipMember(clip, "vid") : Script2Value();
  if (step == 1) {
    defineClasses(p);
    camera = globalMember(p, "Camera");
    vid = p.clipMember(clip, "vid");
    Script2Value names = p.get(camera, "names");
    Script2Value cam = p.method(camera, "get");
    say(1, "names[0]=" + p.text(p.get(names, "0")) + " length=" + p.text(p.get(names, "length")) +
               " camera=" + (cam.isObject() ? "an object" : p.text(cam)));
    if (!cam.isObject()) return false;
    p.set(global, "cam", cam);
    Script2Value again = p.method(camera, "get"), named = p.method(camera, "get", {p.n(0)});
    const bool same = again.isObject() && again.object() == cam.object();
    const bool other = named.isObject() && named.object() != cam.object();
    say(1, std::string("same default=") + (same ? "true" : "false") + " named is another=" + (other ? "true" : "false") +
               " named again the same=" +
               (p.method(camera, "get", {p.s("0")}).object() == named.object() ? "true" : "false") +
               " get(null)=" + p.text(p.method(camera, "get", {Script2Value::null()})) +
               " get(7)=" + p.text(p.method(camera, "get", {p.n(7)})));
    say(1, "name=" + p.text(p.get(cam, "name")) + " index=" + p.text(p.get(cam, "index")) + " muted=" +
               p.text(p.get(cam, "muted")) + " nativeModes=" + p.text(p.get(cam, "nativeModes")) +
               " currentFps=" + p.text(p.get(cam, "currentFps")));
    say(1, "before: " + settings(p, cam));
    p.set(cam, "width", p.n(5));
    p.method(cam, "setMode", {p.n(320), p.n(240), p.n(15)});
    p.method(cam, "setMode", {p.n(16), p.n(16)});
    p.method(cam, "setQuality", {p.n(0), p.s("79.5")});
    p.method(cam, "setKeyFrameInterval", {p.n(-std::numeric_limits<double>::infinity())});
    p.method(cam, "setMotionLevel", {p.n(50)});
    p.method(cam, "setLoopback", {Script2Value::fromBoolean(true)});
    const std::string looped = p.text(p.get(cam, "loopback"));
    p.method(cam, "setLoopback", {p.n(0)});
    Script2Value plain = Script2Value::newObject(p.rt);
    p.call(p.native(2102, 0), plain, {p.n(16), p.n(16), p.n(5)});
    say(1, "after: " + settings(p, cam) + " loopback after true=" + looped +
               " width of a plain object=" + p.text(p.call(p.native(2102, 107), plain)));
    Script2Value onActivity = Script2Value::newObject(p.rt);
    onActivity.object()->setNativeDispatcher(&printActivity);
    p.set(cam, "onActivity", onActivity);
    p.method(vid, "attachVideo", {cam});
    p.set(global, "cameraSeenAt", p.n(0));
    return true;
  }
  Script2Value cam = globalMember(p, "cam");
  const int seenAt = int(script2::script2ToNumber(p.rt, globalMember(p, "cameraSeenAt")));
  if (seenAt == 0) {
    Script2Value w = p.get(vid, "width");
    if (w.isUndefined() || script2::script2ToNumber(p.rt, w) <= 0) {
      if (step < 40) return true;
      say(step, "no picture");
      return false;
    }
    p.set(global, "cameraSeenAt", p.n(step));
    say(step, "showing width=" + p.text(w) + " height=" + p.text(p.get(vid, "height")) +
                  " activityLevel=" + p.text(p.get(cam, "activityLevel")));
    return true;
  }
  const int k = step - seenAt;
  if (k == 1) {
    p.method(cam, "setQuality", {p.n(0), p.n(90)});
    p.method(cam, "setLoopback", {Script2Value::fromBoolean(true)});
    return true;
  }
  if (k < 6) return true;
  if (k == 6) {
    const double level = script2::script2ToNumber(p.rt, p.get(cam, "activityLevel"));
    say(k + 1, std::string("loopback=") + p.text(p.get(cam, "loopback")) +
                   " activityLevel measured=" + (level >= 0 && level <= 100 ? "true" : "false"));
    // A number is no source: the camera is detached, its last picture stays.
    p.method(vid, "attachVideo", {p.n(1)});
    return true;
  }
  say(k + 1, "detached: activityLevel=" + p.text(p.get(cam, "activityLevel")) + " width=" + p.text(p.get(vid, "width")));
  return false;
}

}  // namespace camera_program

bool cameraProgramStep(ProgramContext& p, int step, const Script2Value& clip) {
  return camera_program::runStep(p, step, clip);
}

}  // namespace tq
