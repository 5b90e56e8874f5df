// tq-play --script2-program microphone: the script-2 Microphone class
// (2104). Step 1 defines the class on _global, prints `names` and what
// `Microphone.get` answers (the same object twice for the default, another
// for index 0, null outside the devices), the defaults, then settings made
// through the methods and read back (out-of-range and wrong-kind values
// included). Without a microphone it ends there. Otherwise it sets
// onActivity, turns the codec back to Nellymoser (what the loop-back can
// play) and attaches the microphone to clip b (`attachAudio`, twice,
// then a plain object that changes nothing), which starts the capture; the next steps wait until the sound was heard and
// fell silent again (the file's end and the silence timeout), then detach
// it from b (a copy of b still holds it: the capture runs) and remove the
// copy (the capture stops: activity level -1); a stream of the null
// connection's attachAudio takes it and lets it go (nothing is sent, the
// capture stays stopped). Last, values no setting can
// hold (NaN, infinities, 2^53), each clamped.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "app/script2_program_context.h"
#include "script2/objects/native_call.h"

namespace tq {

using script2::Script2Object;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace microphone_program {

void say(int step, const std::string& line) {
  std::printf("script-2 program microphone step %d: %s\n", step, line.c_str());
}

// The microphone's onActivity: prints its argument and keeps what was
// heard on the global object ("micHeard": 1 sound, 2 sound then silence).
void onActivity(script2::NativeCallRecord* r) {
  const bool activating = r->argc > 0 && script2::toBoolean(*r->rt, r->args[0]);
  std::printf("script-2 program microphone activity %s\n", activating ? "true" : "false");
  Script2Object* global = r->rt->host().globalObject(false);
  if (!global) return;
  Script2Value was;
  script2::getMemberByName(*r->rt, global, "micHeard", &was, 0, nullptr);
  const double before = was.isUndefined() ? 0 : script2::script2ToNumber(*r->rt, was);
  const double now = activating ? 1 : (before >= 1 ? 2 : before);
  global->setMember(Script2Value::fromName(r->rt->intern("micHeard")), Script2Value::fromNumber(*r->rt, now));
}

std::string settings(ProgramContext& p, const Script2Value& mic) {
  std::string out;
  for (const char* name : {"index", "name", "rate", "codec", "gain", "silenceLevel", "silenceTimeout",
                           "framesPerPacket", "encodeQuality", "useEchoSuppression", "muted"})
    out += std::string(out.empty() ? "" : " ") + name + "=" + p.text(p.get(mic, name));
  return out;
}

Script2Value globalValue(ProgramContext& p) { return Script2Value::fromObject(p.rt, p.global); }

bool runStep(ProgramContext& p, int step, const Script2Value& clip) {
  Script2Value global = globalValue(p);
  Script2Value cls = p.get(global, "Microphone");
  if (step == 1) {
    cls = p.native(2104, 300, true);
    if (!cls.isObject() || !cls.object()->extras()) {
      say(1, "no Microphone class");
      return false;
    }
    p.set(global, "Microphone", cls);
    p.set(cls, "get", p.native(2104, 200));
    cls.object()->addNativeProperty("names", cls.object()->extras()->dispatcher, 201, 1000, 0);
    Script2Value proto = p.get(cls, "prototype");
    const char* const methods[] = {"setSilenceLevel", "setRate", "setGain", "setUseEchoSuppression",
                                   "setCodec", "setFramesPerPacket", "setEncodeQuality"};
    for (uint32_t i = 0; i < 7; ++i) p.set(proto, methods[i], p.native(2104, i));
    Script2Value names = p.get(cls, "names");
    Script2Value mic = p.method(cls, "get");
    Script2Value again = p.method(cls, "get", {Script2Value()});
    Script2Value first = p.method(cls, "get", {p.n(0)});
    say(1, "names length=" + p.text(p.get(names, "length")) + " first=" + p.text(p.get(names, "0")) + " get=" +
               (mic.isObject() ? "object" : p.text(mic)) + " get(5)=" + p.text(p.method(cls, "get", {p.n(5)})) +
               " get(-2.5)=" + p.text(p.method(cls, "get", {p.n(-2.5)})));
    if (!mic.isObject()) return false;
    const bool sameTwice = again.isObject() && again.object() == mic.object();
    const bool zeroApart = first.isObject() && first.object() != mic.object();
    const bool ofClass = mic.object()->getProto() == proto.object();
    say(1, std::string("same object twice=") + (sameTwice ? "true" : "false") + " get(0) another=" +
               (zeroApart ? "true" : "false") + " of the class=" + (ofClass ? "true" : "false") +
               " activityLevel=" + p.text(p.get(mic, "activityLevel")));
    say(1, "defaults " + settings(p, mic));
    // Read-only: a store changes nothing.
    p.set(mic, "rate", p.n(44));
    p.method(mic, "setRate", {p.n(9)});
    std::string rates = p.text(p.get(mic, "rate"));
    p.method(mic, "setRate", {p.n(1e300)});
    rates += "," + p.text(p.get(mic, "rate"));
    p.method(mic, "setRate", {p.n(-2.5)});
    rates += "," + p.text(p.get(mic, "rate"));
    p.method(mic, "setCodec", {p.n(42)});
    p.method(mic, "setCodec", {p.s("opus")});
    std::string codecs = p.text(p.get(mic, "codec"));
    p.method(mic, "setCodec", {p.s("SPEEX")});
    codecs += "," + p.text(p.get(mic, "codec")) + "@" + p.text(p.get(mic, "rate"));
    p.method(mic, "setGain", {p.s("nonsense")});
    std::string gains = p.text(p.get(mic, "gain"));
    p.method(mic, "setGain", {p.n(1000)});
    gains += "," + p.text(p.get(mic, "gain"));
    p.method(mic, "setGain", {p.n(50)});
    p.method(mic, "setSilenceLevel", {p.n(5), p.n(500)});
    std::string silence = p.text(p.get(mic, "silenceLevel")) + "/" + p.text(p.get(mic, "silenceTimeout"));
    p.method(mic, "setSilenceLevel", {p.n(250)});
    silence += "," + p.text(p.get(mic, "silenceLevel")) + "/" + p.text(p.get(mic, "silenceTimeout"));
    p.method(mic, "setSilenceLevel", {p.n(5), p.n(-5)});
    silence += "," + p.text(p.get(mic, "silenceLevel")) + "/" + p.text(p.get(mic, "silenceTimeout"));
    p.method(mic, "setSilenceLevel", {p.n(5), p.n(500)});
    p.method(mic, "setFramesPerPacket", {p.n(20)});
    p.method(mic, "setEncodeQuality", {p.n(-3)});
    p.method(mic, "setUseEchoSuppression", {p.s("yes")});
    say(1, "rate 9,1e300,-2.5=" + rates + " codec 42,opus then SPEEX=" + codecs + " gain \"nonsense\",1000=" + gains +
               " silence (5,500),(250),(5,-5)=" + silence);
    say(1, "settings " + settings(p, mic));
    // Another receiver: nothing is set or read.
    Script2Value plain = Script2Value::newObject(p.rt);
    p.call(p.native(2104, 1), plain, {p.n(44)});
    say(1, "on a plain object rate=" + p.text(p.call(p.native(2104, 105), plain)) +
               " rate after=" + p.text(p.get(mic, "rate")));
    Script2Value handler = Script2Value::newObject(p.rt);
    handler.object()->setNativeDispatcher(&onActivity);
    p.set(mic, "onActivity", handler);
    p.set(global, "micHeard", p.n(0));
    p.set(global, "mic", mic);
    // Heard back as Nellymoser (the stream output's speech path drops Speex).
    p.method(mic, "setCodec", {p.s("nellymoser")});
    // b plays the microphone: the capture starts. The same source again
    // and an object that is no microphone change nothing (one detach
    // below stops the capture).
    p.call(p.native(900, 8), clip, {mic});
    p.call(p.native(900, 8), clip, {mic});
    p.call(p.native(900, 8), clip, {Script2Value::newObject(p.rt)});
    // A copy of b holds it too.
    Script2Value copy = p.call(p.native(900, 18), clip, {p.s("copyOfB"), p.n(3)});
    p.call(p.native(900, 8), copy, {mic});
    p.set(global, "micCopy", copy);
    return true;
  }
  Script2Value mic = p.get(global, "mic");
  Script2Value heard = p.get(global, "micHeard");
  const double state = heard.isUndefined() ? 0 : script2::script2ToNumber(p.rt, heard);
  if (state < 2 && step < 400) return true;
  if (state < 2) {
    say(step, "no activity heard and ended");
    return false;
  }
  // Sound, then silence: b lets the microphone go (the copy still holds
  // it), then the copy goes, and with it the capture.
  p.call(p.native(900, 8), clip, {Script2Value::null()});
  const std::string held = p.text(p.get(mic, "activityLevel"));
  p.call(p.native(900, 19), p.get(global, "micCopy"));
  say(step, "b detached activityLevel=" + held + ", the copy removed activityLevel=" +
                p.text(p.get(mic, "activityLevel")));
  // A stream of the null connection takes the microphone, an object that
  // is none and no argument: a local stream sends nothing, and the
  // capture stays stopped.
  Script2Value nc = p.construct(p.get(global, "NetConnection"));
  p.method(nc, "connect", {Script2Value::null()});
  Script2Value ns = Script2Value::newObject(p.rt);
  ns.object()->setProto(Script2Value::newObject(p.rt));
  p.call(p.native(2101, 200), Script2Value(), {ns, nc});
  p.call(p.native(2101, 1), ns, {mic});
  p.call(p.native(2101, 1), ns, {Script2Value::newObject(p.rt)});
  p.call(p.native(2101, 1), ns, {});
  say(step, "local stream attachAudio mic,object,none time=" + p.text(p.get(ns, "time")) +
                " activityLevel=" + p.text(p.get(mic, "activityLevel")));
  // Values no setting can hold: each is clamped.
  const double big = 9007199254740992.0;  // 2^53
  const double inf = std::numeric_limits<double>::infinity();
  p.method(mic, "setCodec", {p.s("speex")});
  p.method(mic, "setGain", {p.n(std::nan(""))});
  std::string gains = p.text(p.get(mic, "gain"));
  p.method(mic, "setGain", {p.n(big)});
  gains += "," + p.text(p.get(mic, "gain"));
  p.method(mic, "setSilenceLevel", {p.n(-inf), p.n(big)});
  const std::string silence = p.text(p.get(mic, "silenceLevel")) + "/" + p.text(p.get(mic, "silenceTimeout"));
  p.method(mic, "setFramesPerPacket", {p.n(std::nan(""))});
  p.method(mic, "setEncodeQuality", {p.n(inf)});
  p.method(mic, "setCodec", {p.s("pcmu")});
  p.method(mic, "setRate", {p.n(-inf)});
  say(step, "gain NaN,2^53=" + gains + " silence (-Infinity,2^53)=" + silence + " framesPerPacket NaN=" +
                p.text(p.get(mic, "framesPerPacket")) + " encodeQuality Infinity=" +
                p.text(p.get(mic, "encodeQuality")) + " pcmu rate -Infinity=" + p.text(p.get(mic, "rate")));
  return false;
}

}  // namespace microphone_program

bool microphoneProgramStep(ProgramContext& p, int step, const Script2Value& clip) {
  return microphone_program::runStep(p, step, clip);
}

}  // namespace tq
