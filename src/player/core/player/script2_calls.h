// Script-2 calls from the player: the activation frames every call runs in,
// the deferred-call records of a debugger halt, and the record a
// script-defined function carries.
//
// Every call the player makes into script-2 (interval timers, watches,
// callbacks of native objects, constructors) goes through
// CorePlayer::callScript2Function (script2_calls.cpp). A native function
// object runs at once. A script-defined function's body is never
// interpreted: its parameters are bound into a fresh activation and the
// body is handed to the player's ActionExecutor, which records it; the call
// leaves undefined as its one result.
//
// Frames are collected objects linked from the player's chain head (a
// root); their values live on the player's two value stacks (registered
// roots), never in native containers. Popping the outermost frame reaps the
// collector's zero-count table (not while unwinding).
//
// Not built here (their layers do not exist yet): the halt bridge that sets
// the halt step (setHaltStepRunning is its seam), the remote debugger
// session (setDebuggerSessionActive; the recursion fault is reported to the
// host's reportFault), and the frame-script preparation of a constructed
// clip (the clip's timeline is opaque to this layer).
#pragma once

#include <cstdint>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"
#include "script2/objects/value.h"

namespace tq {

class Collector;

class CorePlayer;
class LoadedMovie;
class PlayerTimer;
class TimelineHandle;
class TimelineThread;

namespace script2 {
class Script2Object;
class Script2String;
struct Script2Timeline;
}  // namespace script2

// Flag word of a function with registers.
enum : uint16_t {
  kPreloadThis = 0x001,
  kSuppressThis = 0x002,
  kPreloadArguments = 0x004,
  kSuppressArguments = 0x008,
  kPreloadSuper = 0x010,
  kSuppressSuper = 0x020,
  kPreloadRoot = 0x040,
  kPreloadParent = 0x080,
  kPreloadGlobal = 0x100,
};

// The decoded header of a script-defined function: where its body lies in
// the movie image and how its parameters bind. Made by whatever reads a
// function definition (tests make them directly); a function object carries
// it as its collected peer (makeScriptFunction).
class Script2FunctionBody final : public GCTraceableObject {
 public:
  struct Param {
    script2::HeapScript2Value name;  // an interned name
    uint8_t reg = 0;        // 0: a local variable of that name
  };
  static Script2FunctionBody* create(Collector* c, uint32_t paramCount);
  ~Script2FunctionBody() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  uint32_t paramCount() const { return paramCount_; }
  Param& param(uint32_t i) { return params()[i]; }
  void setParam(Collector* c, uint32_t i, script2::Script2String* name, uint8_t reg);

  int32_t offset = 0;          // of the body bytes in the movie image
  int32_t length = 0;          // bytes of the body
  uint8_t movieVersion = 6;    // of the function's movie
  bool withRegisters = false;  // a function with registers
  uint8_t registerCount = 0;
  uint16_t flags = 0;
  uintptr_t scope = 0;  // identity of the defining security context
  // A call's movie context looks for no movie holding the body's bytes.
  bool noMovieLookup = false;

  // The movie whose image holds the body and whose code it is, held
  // weakly: null when none was given or it has been unloaded since.
  LoadedMovie* movie() const;
  void setMovie(LoadedMovie* movie);

 private:
  explicit Script2FunctionBody(uint32_t n) : paramCount_(n) {}
  Param* params() { return reinterpret_cast<Param*>(this + 1); }
  uint32_t paramCount_;
  TimelineHandle* movie_ = nullptr;
};

// A function object whose body is `body` (what a function definition
// makes); isScriptFunction tells such objects from native ones.
script2::Script2Object* makeScriptFunction(script2::Script2Runtime& rt, Script2FunctionBody* body);
Script2FunctionBody* scriptFunctionBody(script2::Script2Object* fn);

// One script-2 activation: the frame of a call from the player.
class ActivationFrame final : public GCTraceableObject {
 public:
  // Reserves `valueSlots` slots on the player's working-value stack (all
  // undefined); previous is the player's chain head at construction.
  ActivationFrame(CorePlayer* player, uint32_t valueSlots);
  ~ActivationFrame() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  // Reserves n register slots on the player's register stack (once); false
  // when the stack is full (the abort flag is then set).
  bool reserveRegisters(uint32_t n);
  uintptr_t registerWord(uint32_t i) const;
  void setRegister(uint32_t i, const script2::Script2Value& v);
  // Value slot i of this frame (undefined beyond the count).
  uintptr_t valueWord(uint32_t i) const;
  void setValue(uint32_t i, const script2::Script2Value& v);
  // Made on first need, marked as an activation object.
  script2::Script2Object* ensureActivationObject();

  int32_t registerBase() const { return registerBase_; }
  int32_t valueBase() const { return valueBase_; }
  uint32_t valueSlots() const { return valueSlots_; }
  uint8_t registerSlots() const { return registerSlots_; }
  ActivationFrame* previous() const { return previous_.get(); }
  script2::Script2Object* activationObject() const { return activation_.get(); }
  uintptr_t thisWord() const { return this_.word(); }
  void setThis(const script2::Script2Value& v);
  TimelineThread* firstTarget() const { return firstTarget_.get(); }
  TimelineThread* secondTarget() const { return secondTarget_.get(); }
  void setTargets(TimelineThread* first, TimelineThread* second);
  // The frame's own action queue (kept for the action-queue code; deleted
  // with the frame when owned and the collector does not defer deletions).
  GCFinalizedObject* ownQueue() const { return ownQueue_.get(); }
  void setOwnQueue(GCFinalizedObject* q, bool owns);
  bool cleared() const { return cleared_; }
  // A dying timeline's frames stop acting for it.
  void forgetTimeline(TimelineThread* t);
  bool needsActivationObject = true;

 private:
  friend class CorePlayer;
  // Takes the slots and the chain link of a new frame.
  void begin(uint32_t valueSlots);
  // Back to a fresh frame's state, references cleared (the player keeps one
  // such frame to reuse, so a call needs no allocation).
  void reset();
  CorePlayer* player_;
  Collector* collector_;
  int32_t registerBase_ = -1;
  int32_t valueBase_ = -1;
  script2::HeapScript2Value this_;
  GCMember<ActivationFrame> previous_;
  GCMember<GCFinalizedObject> ownQueue_;
  GCMember<TimelineThread> firstTarget_;
  GCMember<TimelineThread> secondTarget_;
  GCMemberRC<script2::Script2Object> activation_;
  uint32_t valueSlots_ = 0;
  bool cleared_ = false;
  uint8_t registerSlots_ = 0;
  bool ownsQueue_ = true;
};

// Work held back while the halt bridge runs a player step: a script-2 call
// (kind 0) or a timer firing (kind 1). Collected; the player's deferred list
// (a root) holds every record, so its values stay alive.
class DeferredPlayerCall final : public GCTraceableObject {
 public:
  static DeferredPlayerCall* create(Collector* c, int32_t kind, uint32_t argc);
  ~DeferredPlayerCall() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  int32_t kind;
  bool done = false;
  GCMember<PlayerTimer> timer;
  GCMemberRC<script2::Script2Object> object;
  GCMemberRC<script2::Script2Object> function;
  script2::Script2Timeline* clip = nullptr;  // opaque: only compared
  script2::HeapScript2Value callee;
  uint32_t argc = 0;
  bool construct = false;
  uint32_t lookupFlags = 0;
  GCMember<DeferredPlayerCall> next;
  // Argument i, first argument first.
  script2::HeapScript2Value& arg(uint32_t i) { return args()[i]; }

 private:
  DeferredPlayerCall(int32_t k, uint32_t n) : kind(k), argc(n) {}
  script2::HeapScript2Value* args() { return reinterpret_cast<script2::HeapScript2Value*>(this + 1); }
};

}  // namespace tq
