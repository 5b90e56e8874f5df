/*
 * Exercises the script-2 Key object and several player natives one step per call, printing what
 * each answers as plain text. Most natives are reached by class and method number through nativeOf
 * and callOn, while keyState goes through the members of the global Key as script would. The first
 * step has to run before the others print key state, because it installs Key and its listener;
 * from then on a key broadcast can run heard, which reads Key while the event is being handled. No
 * state is kept in this code between steps: what lasts sits in script objects and in the
 * clipboard.
 */
#include "app/script2_keys_program.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "player/core/player/core_player.h"
#include "player/core/player/host_services.h"
#include "player/core/player/platform_clipboard.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// Named apart: the unity build joins this file with the program's others.
namespace keys_program {
namespace {

// Undefined is answered without a conversion. For an object the conversion may run its script, so
// asking for text can itself print lines or change state. The C string belongs to this function
// and is released with free; a null one becomes empty text.
std::string textOf(Script2Runtime& rt, const Script2Value& v) {
  if (v.isUndefined()) return "undefined";
  char* t = script2::toCString(rt, v);
  std::string out = t ? t : "";
  std::free(t);
  return out;
}

// The native function object of (class, method), as ASnative gives it.
Script2Value nativeOf(Script2Runtime& rt, uint32_t classId, uint32_t method) {
  Script2Value fn;
  script2::makeNativeFunction(rt, classId, method, false, &fn);
  return fn;
}

// Calls fn with self as receiver and gives undefined when fn is not an object, so a missing member
// can be called without a check. At most four arguments are passed on: with five, count stops at 4
// and the last is dropped. A null caller means the call has no calling timeline, which some
// natives refuse.
Script2Value callOn(Script2Runtime& rt, const Script2Value& fn, const Script2Value& self,
                    std::initializer_list<Script2Value> args, script2::Script2Timeline* caller) {
  if (!fn.isObject()) return {};
  Script2Value a[4];
  int32_t count = 0;
  for (const Script2Value& v : args)
    if (count < 4) a[count++] = v;
  return script2::callNativeFunction(rt, fn.object(), self, a, count, false, caller);
}

// A null object reads as undefined, which lets keyObject look up Key without first testing the
// global object.
Script2Value member(Script2Runtime& rt, Script2Object* o, const char* name) {
  Script2Value v;
  if (o) script2::getMemberByName(rt, o, name, &v, 0, nullptr);
  return v;
}

Script2Object* keyObject(Script2Runtime& rt) {
  Script2Object* global = rt.host().globalObject(false);
  return member(rt, global, "Key").object();
}

// What Key answers now, through its own members.
std::string keyState(Script2Runtime& rt) {
  Script2Object* key = keyObject(rt);
  if (!key) return "no Key";
  Script2Value self = Script2Value::fromObject(rt, key);
  // The member is looked up again for each question, so the answer comes from whatever Key holds
  // at that moment.
  auto ask = [&](const char* name, std::initializer_list<Script2Value> args = {}) {
    return textOf(rt, callOn(rt, member(rt, key, name), self, args, nullptr));
  };
  // isDown gets the code read just now from getCode, so during onKeyDown it asks about the very
  // key that caused the event.
  return "ascii=" + ask("getAscii") + " code=" + ask("getCode") +
         " isDown(code)=" + ask("isDown", {callOn(rt, member(rt, key, "getCode"), self, {}, nullptr)}) +
         " isToggled(20)=" + ask("isToggled", {Script2Value::fromNumber(rt, 20)}) +
         " isAccessible=" + ask("isAccessible");
}

// A Key listener's onKeyDown and onKeyUp (the peer: 0 down, 1 up).
void heard(NativeCallRecord* r) {
  std::printf("script-2 program keys heard: %s %s\n", r->method ? "onKeyUp" : "onKeyDown",
              keyState(*r->rt).c_str());
}

// valueOf and toString that say they ran (script run by a conversion).
void convertedNumber(NativeCallRecord* r) {
  std::printf("script-2 program keys: valueOf ran\n");
  r->result = Script2Value::fromNumber(*r->rt, 65);
}
void convertedText(NativeCallRecord* r) {
  std::printf("script-2 program keys: toString ran\n");
  r->result = Script2Value::fromCString(*r->rt, "copied through toString", 8);
}

// Makes a script function out of a C++ dispatcher. The peer comes back to the dispatcher as the
// record's method number, which is how heard tells its two uses apart. The object is returned raw
// and also stored in *hold, so the caller has a value for it as long as hold lives.
Script2Object* functionOf(Script2Runtime& rt, void (*dispatch)(NativeCallRecord*), uintptr_t peer,
                          Script2Value* hold) {
  Script2Object* f = Script2Object::create(rt);
  *hold = Script2Value::fromObject(rt, f);
  f->setNativeDispatcher(dispatch);
  f->setNativePeer(peer);
  return f;
}

// Reads the host's clipboard directly rather than through a script native, so it shows what a copy
// really left there. Text is put in quotes to keep an empty string apart from the word printed
// when there is no text at all. The cast pointer is valid only while the unique_ptr owns the
// product.
std::string clipboardText(CorePlayer& player) {
  std::unique_ptr<HostProduct> made = player.hostServices()->createClipboard(&player, false);
  auto* clipboard = dynamic_cast<PlatformClipboard*>(made.get());
  if (!clipboard) return "no clipboard";
  std::optional<std::string> text = clipboard->getString();
  return text ? "\"" + *text + "\"" : "empty";
}

void defineKey(Script2Runtime& rt, Script2Object* global) {
  Script2Value key = Script2Value::newObject(rt);
  const char* const names[5] = {"getAscii", "getCode", "isDown", "isToggled", "isAccessible"};
  // The position in names is the native's method number, so the order of the array matters:
  // isDown, at index 2, becomes method 2 of class 800.
  for (uint32_t m = 0; m < 5; ++m) key.object()->setMemberByName(names[m], nativeOf(rt, 800, m));
  // The listeners and the broadcaster, as the movie's code sets them up.
  Script2Value listener = Script2Value::newObject(rt);
  Script2Value down, up;
  // Both handlers share one dispatcher and differ only in the peer.
  functionOf(rt, &heard, 0, &down);
  functionOf(rt, &heard, 1, &up);
  listener.object()->setMemberByName("onKeyDown", down);
  listener.object()->setMemberByName("onKeyUp", up);
  Script2Value listeners = Script2Value::fromObject(rt, script2::newArrayObject(rt, 1));
  listeners.object()->setElement(0, listener);
  key.object()->setMemberByName("_listeners", listeners);
  key.object()->setMemberByName("broadcastMessage", nativeOf(rt, 101, 12));
  global->setMemberByName("Key", key);
}

}  // namespace
}  // namespace keys_program

bool script2KeysProgramStep(CorePlayer& player, Script2Object* global, int step, const Script2Value& clip) {
  using namespace keys_program;
  Script2Runtime& rt = player.script2();
  script2::Script2Timeline* caller = CorePlayer::script2TimelineOf(player.rootTimeline());
  auto say = [&](const std::string& line) { std::printf("script-2 program keys step %d: %s\n", step, line.c_str()); };
  auto n = [&](double x) { return Script2Value::fromNumber(rt, x); };
  auto s = [&](const char* t) { return Script2Value::fromCString(rt, t, 8); };
  // Passes the root timeline as the caller, unlike the calls in keyState, and leaves the receiver
  // undefined unless one is given.
  auto call = [&](uint32_t classId, uint32_t method, std::initializer_list<Script2Value> args = {},
                  const Script2Value& self = Script2Value()) {
    return textOf(rt, callOn(rt, nativeOf(rt, classId, method), self, args, caller));
  };
  if (step == 1) {
    defineKey(rt, global);
    say("before any key " + keyState(rt));
    // The input method: no platform input method here.
    say("ime enabled=" + call(13, 0) + " set enabled(1)=" + call(13, 1, {n(1)}) +
        " set enabled(true)=" + call(13, 1, {Script2Value::fromBoolean(true)}) + " mode=" + call(13, 2) +
        " set mode(5)=" + call(13, 3, {n(5)}) + " composition=" + call(13, 4, {s("abc")}) +
        " convert=" + call(13, 5));
    // The call kind: a direct call is no event callback; a broadcast is.
    Script2Value asker = Script2Value::newObject(rt);
    // The query native itself stands in for broadcastMessage, so it runs inside the player's event
    // call and broadcastEvent's return value carries its answer.
    asker.object()->setMemberByName("broadcastMessage", nativeOf(rt, 2, 0));
    const bool viaBroadcast = player.broadcastEvent(asker.object(), "onAsk", nullptr, 0, false);
    Script2Value kind = nativeOf(rt, 2, 0);
    script2::ValueStack& stack = rt.argumentStack();
    // The length before the call marks where its results begin, so entries that were already on
    // the stack are left alone.
    const uint32_t base = stack.length();
    player.callScript2Function(nullptr, nullptr, kind, 0, false, kind.object(), 0, 0);
    const std::string plain = stack.length() > base ? textOf(rt, stack.pop()) : "nothing";
    // Restores the stack to its earlier length. If base was 4 and the call left 6, the pop above
    // takes one and this drops the other.
    if (stack.length() > base) stack.drop(stack.length() - base);
    say("call kind in the interval's callback=" + call(2, 0) + " as an event callback=" +
        (viaBroadcast ? "true" : "false") + " in a plain player call=" + plain);
    say("updateAfterEvent=" + call(9, 0) + " redraw regions on=" + call(1021, 1, {Script2Value::fromBoolean(true)}) +
        " off=" + call(1021, 1, {Script2Value::fromBoolean(false), n(0x00ff00)}) + " no arguments=" +
        call(1021, 1) + " stage window=" + call(1999, 0) + " hosting page=" + call(2198, 101));
    return true;
  }
  if (step == 2) {
    // The clipboard: the application's movie copies; a call without a
    // calling timeline is refused; wrong counts copy nothing; a
    // conversion that runs script copies what it gave.
    call(1066, 0, {s("first copy")});
    // Goes to callOn directly because the call helper would supply the root timeline as caller.
    say("copied " + clipboardText(player));
    (void)callOn(rt, nativeOf(rt, 1066, 0), Script2Value(), {s("no caller")}, nullptr);
    call(1066, 0);
    call(1066, 0, {s("two"), s("arguments")});
    call(1066, 1, {s("method 1")});
    // One read covers all the attempts above, so the first copy still showing means that none of
    // them replaced it.
    say("after the refused copies " + clipboardText(player));
    Script2Value textual = Script2Value::newObject(rt), hold;
    textual.object()->setMemberByName("toString", Script2Value::fromObject(rt, functionOf(rt, &convertedText, 0, &hold)));
    call(1066, 0, {textual});
    say("copied " + clipboardText(player));
    return true;
  }
  if (step == 3) {
    // Receivers and arguments of every wrong kind change nothing: Key reads
    // no receiver, and its argument converts through valueOf.
    Script2Value numeric = Script2Value::newObject(rt), hold;
    numeric.object()->setMemberByName("valueOf",
                                      Script2Value::fromObject(rt, functionOf(rt, &convertedNumber, 0, &hold)));
    const Script2Value receivers[] = {n(3), s("text"), Script2Value::null(), clip, Script2Value::fromBoolean(true),
                                      Script2Value::newArray(rt)};
    std::string answers;
    // Each receiver adds one pair, isAccessible then getAscii, with commas between pairs. The
    // pairs should match one another, since the receiver plays no part in the answer.
    for (const Script2Value& self : receivers)
      answers += (answers.empty() ? "" : ",") + call(800, 4, {}, self) + "/" + call(800, 0, {}, self);
    // The valueOf object converts to 65, so that question is about key code 65. Method 5 of class
    // 800 lies just past the five that defineKey installs, and method 6 of class 13 just past
    // those used in step 1.
    say("receivers " + answers + " isDown(valueOf)=" + call(800, 2, {numeric}) + " isDown()=" + call(800, 2) +
        " isDown(NaN)=" + call(800, 2, {n(std::nan(""))}) + " isToggled(1e20)=" + call(800, 3, {n(1e20)}) +
        " unknown method=" + call(800, 5) + " ime unknown method=" + call(13, 6));
    return true;
  }
  say("last key " + keyState(rt));
  // Steps 1 to 3 have returned by now. Steps 4 to 7 print the last key and ask to go on; step 8
  // prints it once more and ends the program.
  return step < 8;
}

}  // namespace tq
