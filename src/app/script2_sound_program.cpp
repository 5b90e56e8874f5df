// tq-play --script2-program sound: the script-2 Sound class (500) as a
// movie's code uses it. The movie exports a sound "tone" and holds clip
// "b"; a file "tone.mp3" lies beside the movie. The program attaches the
// tone to b, pans it half left and plays it, tries what must do nothing
// (receivers of other kinds, a missing linkage name, a refused URL, huge
// offsets and loops), then loads tone.mp3 as an event sound, which its
// onLoad starts, stops everything, loads tone.mp3 again as a stream (it
// plays as it comes; half way it tells its position, duration and bytes)
// and last a file that is not there.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/script2_program_context.h"
#include "script2/objects/native_call.h"

namespace tq {

using script2::Script2Object;
using script2::Script2Value;

namespace {

void say(int step, const std::string& line) { std::printf("script-2 program sound step %d: %s\n", step, line.c_str()); }

// The Sound object's "onLoad": prints what it hears and, told the load
// made a sound, the sound's duration; an event sound it then starts, as a
// movie's handler would, and notes on _global.heard that it did.
void printOnLoad(script2::NativeCallRecord* r) {
  script2::Script2Runtime& rt = *r->rt;
  std::string line;
  for (int i = 0; i < r->argc; ++i) {
    char* t = script2::toCString(rt, r->args[i]);
    line += (i ? " " : "") + std::string(t ? t : "");
    std::free(t);
  }
  Script2Object* self = r->self.object();
  if (r->argc == 1 && script2::toBoolean(rt, r->args[0]) && self) {
    Script2Value duration, start, streams;
    script2::getMemberByName(rt, self, "duration", &duration, 0, nullptr);
    char* t = script2::toCString(rt, duration);
    line += " duration " + std::string(t ? t : "");
    std::free(t);
    // A stream plays as it comes; an event sound waits for its start.
    script2::getMemberByName(rt, self, "streams", &streams, 0, nullptr);
    if (!script2::toBoolean(rt, streams) && script2::getMemberByName(rt, self, "start", &start, 0, nullptr) &&
        start.object())
      script2::callNativeFunction(rt, start.object(), r->self, nullptr, 0, false);
  }
  if (self) {
    self->setMemberByName("heard", Script2Value::fromBoolean(true));
    self->setMemberByName("made", Script2Value::fromBoolean(r->argc >= 1 && script2::toBoolean(rt, r->args[0])));
  }
  std::printf("script-2 program sound heard: onLoad %s\n", line.c_str());
}

// The Sound object's "onID3": prints the title its tags give (this.id3).
void printOnId3(script2::NativeCallRecord* r) {
  script2::Script2Runtime& rt = *r->rt;
  Script2Value tags, title;
  std::string line = "undefined";
  if (Script2Object* self = r->self.object())
    if (script2::getMemberByName(rt, self, "id3", &tags, 0, nullptr) && tags.object() &&
        script2::getMemberByName(rt, tags.object(), "songname", &title, 0, nullptr)) {
      char* t = script2::toCString(rt, title);
      line = t ? t : "";
      std::free(t);
    }
  std::printf("script-2 program sound heard: onID3 songname=%s\n", line.c_str());
}

// A function object whose body is `body` (printOnLoad by default).
Script2Value handler(ProgramContext& p, void (*body)(script2::NativeCallRecord*) = &printOnLoad) {
  Script2Value f = Script2Value::newObject(p.rt);
  f.object()->setNativeDispatcher(body);
  return f;
}

// The class as a movie's code defines it: the native constructor, the
// methods on its prototype.
Script2Value defineSoundClass(ProgramContext& p) {
  Script2Value cls = p.native(500, 17, true);
  Script2Value proto = p.get(cls, "prototype");
  if (!proto.isObject()) {
    proto = Script2Value::newObject(p.rt);
    p.set(cls, "prototype", proto);
  }
  const std::pair<const char*, uint32_t> methods[] = {
      {"getPan", 0},       {"getTransform", 1},  {"getVolume", 2},       {"setPan", 3},
      {"setTransform", 4}, {"setVolume", 5},     {"stop", 6},            {"attachSound", 7},
      {"start", 8},        {"loadSound", 13},    {"getBytesLoaded", 14}, {"getBytesTotal", 15},
  };
  for (auto [name, m] : methods) p.set(proto, name, p.native(500, m));
  p.set(Script2Value::fromObject(p.rt, p.global), "Sound", cls);
  return cls;
}

std::string transformText(ProgramContext& p, const Script2Value& t) {
  std::string out;
  for (const char* m : {"ll", "lr", "rl", "rr"}) out += std::string(out.empty() ? "" : " ") + m + "=" + p.text(p.get(t, m));
  return out;
}

}  // namespace

bool soundProgramStep(ProgramContext& p, int step, const Script2Value& clip) {
  Script2Value globalValue = Script2Value::fromObject(p.rt, p.global);
  Script2Value cls = p.get(globalValue, "Sound");
  Script2Value tone = p.get(globalValue, "toneSound");
  Script2Value file = p.get(globalValue, "fileSound");
  switch (step) {
    case 1: {
      cls = defineSoundClass(p);
      tone = p.construct(cls, {clip});
      p.set(globalValue, "toneSound", tone);
      p.method(tone, "attachSound", {p.s("tone")});
      p.method(tone, "setPan", {p.n(50)});
      p.method(tone, "setVolume", {p.n(100)});
      say(step, "pan " + p.text(p.method(tone, "getPan")) + " volume " + p.text(p.method(tone, "getVolume")) + " " +
                    transformText(p, p.method(tone, "getTransform")) + " duration " + p.text(p.get(tone, "duration")));
      p.method(tone, "start");
      return true;
    }
    case 2: {
      // What does nothing: receivers of other kinds, a Sound with no sound,
      // a missing linkage name.
      Script2Value start = p.get(tone, "start");
      Script2Value volume = p.get(tone, "getVolume");
      Script2Value plain = Script2Value::newObject(p.rt);
      std::string kinds;
      for (const Script2Value& self : {plain, clip, p.n(1), p.s("tone"), Script2Value()})
        kinds += " " + p.text(p.call(volume, self)) + "/" + p.text(p.call(start, self, {p.n(0), p.n(1)}));
      Script2Value bare = p.construct(cls);
      p.method(bare, "attachSound", {p.s("missing")});
      p.method(bare, "start", {p.n(0), p.n(1e9)});
      say(step, "other receivers" + kinds + ", missing linkage duration " + p.text(p.get(bare, "duration")));
      say(step, "tone position " + p.text(p.get(tone, "position")));
      // A URL the load rules refuse answers onLoad(false) at once.
      Script2Value onLoad = Script2Value::newObject(p.rt);
      onLoad.object()->setNativeDispatcher(&printOnLoad);
      p.set(bare, "onLoad", onLoad);
      p.method(bare, "loadSound", {p.s("file:///etc/passwd"), Script2Value::fromBoolean(false)});
      p.method(bare, "loadSound", {p.s("asfunction:f,1")});
      say(step, "refused loads asked");
      return true;
    }
    case 3: {
      file = p.construct(cls);
      p.set(globalValue, "fileSound", file);
      p.set(file, "onID3", handler(p, &printOnId3));
      p.set(file, "onLoad", handler(p));
      p.method(file, "loadSound", {p.s("tone.mp3"), Script2Value::fromBoolean(false)});
      say(step, "loading tone.mp3");
      return true;
    }
    default: break;
  }
  // Each phase waits for its file's onLoad (at most 50 steps), then plays
  // it for about 1.5 s: the event sound, then the stream, then a file that
  // is not there.
  static constexpr int kWaitSteps = 50, kPlaySteps = 15;
  Script2Value phaseStart = p.get(globalValue, "phaseStart");
  if (phaseStart.isUndefined()) {
    phaseStart = p.n(3);
    p.set(globalValue, "phaseStart", phaseStart);
  }
  const int since = script2::script2ToInt32(p.rt, phaseStart);
  Script2Value stream = p.get(globalValue, "streamSound");
  Script2Value lost = p.get(globalValue, "lostSound");
  const Script2Value& now = lost.isObject() ? lost : stream.isObject() ? stream : file;
  const char* name = lost.isObject() ? "missing.mp3" : stream.isObject() ? "the stream" : "tone.mp3";
  Script2Value started = p.get(globalValue, "fileStarted");
  if (started.isUndefined()) {
    const std::string loaded = p.text(p.method(now, "getBytesLoaded"));
    const std::string total = p.text(p.method(now, "getBytesTotal"));
    const bool heard = script2::toBoolean(p.rt, p.get(now, "heard"));
    if (heard && !script2::toBoolean(p.rt, p.get(now, "made"))) {
      say(step, std::string(name) + " not loaded: " + loaded + "/" + total);
      p.set(globalValue, "fileStarted", p.n(step - kPlaySteps));
    } else if (heard) {
      say(step, std::string(name) + " loaded " + loaded + "/" + total + " duration " + p.text(p.get(now, "duration")));
      // The tags the file carried (its ID3v2 frames, by name and under
      // their own four letters), loaded whole or streamed.
      Script2Value tags = p.get(now, "id3");
      std::string read;
      for (const char* tag : {"songname", "artist", "album", "TSSE"})
        read += std::string(read.empty() ? "" : " ") + tag + "=" + p.text(p.get(tags, tag));
      say(step, "id3 " + read);
      p.set(globalValue, "fileStarted", p.n(step));
    } else if (step > since + kWaitSteps) {
      say(step, std::string(name) + " not heard: " + loaded + "/" + total);
      p.set(globalValue, "fileStarted", p.n(step - kPlaySteps));
    }
    return true;
  }
  if (lost.isObject()) return false;
  const int playedFrom = script2::script2ToInt32(p.rt, started);
  // Half way through, the stream tells where it plays and what it holds.
  if (stream.isObject() && step == playedFrom + kPlaySteps / 2)
    say(step, "stream playing position " + p.text(p.get(stream, "position")) + " duration " +
                  p.text(p.get(stream, "duration")) + " bytes " + p.text(p.method(stream, "getBytesLoaded")) + "/" +
                  p.text(p.method(stream, "getBytesTotal")));
  if (step < playedFrom + kPlaySteps) return true;
  if (!stream.isObject()) {
    // Huge offsets and loops play nothing past the sound's end; then
    // everything stops.
    p.method(tone, "start", {p.n(1e300), p.n(2147483647.0)});
    p.method(tone, "stop");
    p.method(file, "stop");
    p.method(p.construct(cls), "stop");
    say(step, "stopped, bytes " + p.text(p.method(file, "getBytesLoaded")));
    // The same file as a stream: it plays as its frames come.
    stream = p.construct(cls);
    p.set(globalValue, "streamSound", stream);
    p.set(stream, "streams", Script2Value::fromBoolean(true));
    p.set(stream, "onLoad", handler(p));
    p.set(stream, "onID3", handler(p, &printOnId3));
    p.method(stream, "loadSound", {p.s("tone.mp3"), Script2Value::fromBoolean(true)});
    say(step, "streaming tone.mp3");
  } else {
    // A seek back to the start (the file's timeline goes back, the stage
    // stays), then the stop.
    p.method(stream, "start", {p.n(0)});
    p.method(stream, "stop");
    say(step, "stream stopped, bytes " + p.text(p.method(stream, "getBytesLoaded")) + " position " +
                  p.text(p.get(stream, "position")));
    lost = p.construct(cls);
    p.set(globalValue, "lostSound", lost);
    p.set(lost, "onLoad", handler(p));
    p.method(lost, "loadSound", {p.s("missing.mp3"), Script2Value::fromBoolean(true)});
    say(step, "loading missing.mp3");
  }
  p.set(globalValue, "fileStarted", Script2Value());
  p.set(globalValue, "phaseStart", p.n(step));
  return true;
}

}  // namespace tq
