#include "player/core/player/script2_calls.h"

#include <exception>
#include <memory>
#include <new>

#include "gc/collector/collector.h"
#include "platform/port/port.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/movie_context_scope.h"
#include "netbase/security/context_table.h"
#include "player/core/security/player_contexts.h"
#include "player/movie/loading/component_cache.h"
#include "player/movie/timeline/loaded_movie.h"
#include "movie/file/movie_data_buffer.h"
#include "movie/file/movie_image.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"
#include "script2/objects/weak_listeners.h"
#include "script2/natives/natives.h"
#include "vm/core/errors/call_stack.h"

namespace tq {

using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Timeline;
using script2::Script2Value;
using script2::ValueStack;

namespace {

// The dispatcher that marks a script-defined function object; called as a
// native (it never is by the player) it does nothing.
void scriptBodyMarker(script2::NativeCallRecord*) {}

// The script-2 system calls on the player's component cache: 206 brings
// the cache within its limit, 207 answers its size in bytes. Only
// application content may ask (the player's current context: a call with
// none is nobody's); anyone else, or a player without a cache, hears
// undefined.
constexpr uint32_t kComponentCacheCalls = 2401;
constexpr uintptr_t kComponentCacheTrim = 206;
constexpr uintptr_t kComponentCacheSize = 207;

void componentCacheCall(script2::NativeCallRecord* r) {
  auto* player = dynamic_cast<CorePlayer*>(&r->rt->host());
  if (!player || (r->method != kComponentCacheTrim && r->method != kComponentCacheSize)) return;
  SecurityContextTable* table = player->securityContexts();
  SecurityContext* context = table ? table->currentContext() : nullptr;
  if (!context || context->sandboxType() != kSandboxApplication) return;
  ComponentCache* cache = player->componentCache();
  if (!cache) return;
  if (r->method == kComponentCacheTrim)
    (void)cache->trim();
  else
    r->result = Script2Value::fromNumber(*r->rt, double(cache->currentSize()));
}

// Arguments of a native call beyond what the call's own frame holds: a
// collected, exactly traced block released right after the call.
class NativeArgumentBlock final : public GCTraceableObject {
 public:
  static NativeArgumentBlock* create(Collector* c, uint32_t n) {
    void* mem = GCTraceableObject::operator new(sizeof(NativeArgumentBlock) + n * sizeof(Script2Value), c,
                                                kGCContainsPointers | kGCFinalize);
    auto* b = ::new (mem) NativeArgumentBlock(n);
    for (uint32_t i = 0; i < n; ++i) ::new (&b->values()[i]) Script2Value();
    return b;
  }
  ~NativeArgumentBlock() override {
    for (uint32_t i = 0; i < n_; ++i) values()[i].~Script2Value();
  }
  bool gcTrace(Collector* c, size_t) override {
    for (uint32_t i = 0; i < n_; ++i) script2::markValueWord(c, values()[i].word());
    return false;
  }
  Script2Value* values() { return reinterpret_cast<Script2Value*>(this + 1); }

 private:
  explicit NativeArgumentBlock(uint32_t n) : n_(n) {}
  uint32_t n_;
};

// Arguments a native call copies onto the native stack; more go to a block.
constexpr uint32_t kStackArguments = 500;

// Pushes and pops one frame around a call; the pop returns the frame's
// slots whether the call returns or unwinds.
// A scope that was not told `returned` is left by an unwind.
class FrameScope {
 public:
  FrameScope(CorePlayer* p, ActivationFrame* f) : p_(p) { p_->pushFrame(f); }
  ~FrameScope() { p_->popFrame(!returned_); }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;
  void returned() { returned_ = true; }

 private:
  CorePlayer* p_;
  bool returned_ = false;
};

// The receiver's value as fromObject makes it, in line for the common case
// (no clip, every access granted: its own word, counted).
[[gnu::always_inline]] inline Script2Value receiverValue(script2::Script2Runtime& rt, Script2Object* o) {
  if (!o->isClip() && rt.host().grantsEveryAccess())
    return Script2Value::fromWord(reinterpret_cast<uintptr_t>(o) | script2::kTagObject);
  return Script2Value::fromObject(rt, o);
}

struct DepthScope {
  explicit DepthScope(uint16_t& d) : d_(d) { ++d_; }
  ~DepthScope() { --d_; }
  uint16_t& d_;
};

}  // namespace

// --- function bodies ----------------------------------------------------------

Script2FunctionBody* Script2FunctionBody::create(Collector* c, uint32_t n) {
  void* mem = GCTraceableObject::operator new(sizeof(Script2FunctionBody) + n * sizeof(Param), c,
                                              kGCContainsPointers | kGCFinalize);
  auto* b = ::new (mem) Script2FunctionBody(n);
  for (uint32_t i = 0; i < n; ++i) ::new (&b->params()[i]) Param();
  return b;
}

Script2FunctionBody::~Script2FunctionBody() {
  for (uint32_t i = 0; i < paramCount_; ++i) params()[i].~Param();
  if (movie_) movie_->release();
}

LoadedMovie* Script2FunctionBody::movie() const {
  return movie_ && movie_->timeline() ? static_cast<LoadedMovie*>(movie_->timeline()) : nullptr;
}

void Script2FunctionBody::setMovie(LoadedMovie* movie) {
  TimelineHandle* handle = movie ? movie->getHandle() : nullptr;
  if (movie_) movie_->release();
  movie_ = handle;
}

bool Script2FunctionBody::gcTrace(Collector* c, size_t) {
  for (uint32_t i = 0; i < paramCount_; ++i) params()[i].name.trace(c);
  return false;
}

void Script2FunctionBody::setParam(Collector* c, uint32_t i, script2::Script2String* name, uint8_t reg) {
  if (i >= paramCount_) return;
  params()[i].name.set(c, this, Script2Value::fromName(name).word());
  params()[i].reg = reg;
}

Script2Object* makeScriptFunction(Script2Runtime& rt, Script2FunctionBody* body) {
  Script2Object* fn = Script2Object::create(rt);
  fn->setNativeDispatcher(&scriptBodyMarker);
  fn->setCollectedPeer(body);
  return fn;
}

Script2FunctionBody* scriptFunctionBody(Script2Object* fn) {
  script2::Script2ObjectExtras* e = fn ? fn->extras() : nullptr;
  if (!e || e->dispatcher != &scriptBodyMarker) return nullptr;
  return reinterpret_cast<Script2FunctionBody*>(e->nativePeer);
}

// --- activation frames --------------------------------------------------------

ActivationFrame::ActivationFrame(CorePlayer* player, uint32_t valueSlots)
    : player_(player), collector_(player->collector()) {
  this_.initUndefined();
  begin(valueSlots);
}

void ActivationFrame::begin(uint32_t valueSlots) {
  previous_.set(player_->collector(), this, player_->frameChain());
  if (valueSlots > 0) {
    ValueStack& s = player_->script2Values();
    const uint32_t before = s.length();
    const uint32_t first = s.pushUndefined(valueSlots);
    if (s.length() != before) {
      valueBase_ = int32_t(first);
      valueSlots_ = valueSlots;
    }
  }
}

ActivationFrame::~ActivationFrame() { reset(); }

void ActivationFrame::reset() {
  // Not through the player: a frame the collector finalizes may outlive it
  // (a collector the player did not make goes after the player).
  Collector* c = collector_;
  if (ownsQueue_ && ownQueue_.get() && !c->isFinalizing()) gcDelete(ownQueue_.get());
  if (ownQueue_.get()) ownQueue_.set(c, this, nullptr);
  if (previous_.get()) previous_.set(c, this, nullptr);
  if (firstTarget_.get()) firstTarget_.set(c, this, nullptr);
  if (secondTarget_.get()) secondTarget_.set(c, this, nullptr);
  if (activation_.get()) activation_ = nullptr;
  if (this_.word() != script2::kWordUndefined) this_.set(c, this, script2::kWordUndefined);
  registerBase_ = valueBase_ = -1;
  valueSlots_ = 0;
  registerSlots_ = 0;
  cleared_ = false;
  ownsQueue_ = true;
  needsActivationObject = true;
}

bool ActivationFrame::gcTrace(Collector* c, size_t) {
  this_.trace(c);
  previous_.trace(c);
  ownQueue_.trace(c);
  firstTarget_.trace(c);
  secondTarget_.trace(c);
  activation_.trace(c);
  return false;
}

bool ActivationFrame::reserveRegisters(uint32_t n) {
  if (registerBase_ >= 0 || n == 0) return registerBase_ >= 0 || n == 0;
  ValueStack& s = player_->script2Registers();
  const uint32_t before = s.length();
  const uint32_t first = s.pushUndefined(n);
  if (s.length() == before) return false;
  registerBase_ = int32_t(first);
  registerSlots_ = uint8_t(n);
  return true;
}

uintptr_t ActivationFrame::registerWord(uint32_t i) const {
  if (registerBase_ < 0 || i >= registerSlots_) return script2::kWordUndefined;
  return player_->script2Registers().at(uint32_t(registerBase_) + i);
}

void ActivationFrame::setRegister(uint32_t i, const Script2Value& v) {
  if (registerBase_ < 0 || i >= registerSlots_) return;
  player_->script2Registers().set(uint32_t(registerBase_) + i, v);
}

uintptr_t ActivationFrame::valueWord(uint32_t i) const {
  if (valueBase_ < 0 || i >= valueSlots_) return script2::kWordUndefined;
  return player_->script2Values().at(uint32_t(valueBase_) + i);
}

void ActivationFrame::setValue(uint32_t i, const Script2Value& v) {
  if (valueBase_ < 0 || i >= valueSlots_) return;
  player_->script2Values().set(uint32_t(valueBase_) + i, v);
}

Script2Object* ActivationFrame::ensureActivationObject() {
  if (!activation_.get() && needsActivationObject) {
    Script2Object* o = Script2Object::create(player_->script2());
    activation_ = o;
  }
  return activation_.get();
}

void ActivationFrame::setThis(const Script2Value& v) { this_.set(player_->collector(), this, v.word()); }

void ActivationFrame::setTargets(TimelineThread* first, TimelineThread* second) {
  firstTarget_.set(player_->collector(), this, first);
  secondTarget_.set(player_->collector(), this, second);
}

void ActivationFrame::setOwnQueue(GCFinalizedObject* q, bool owns) {
  ownQueue_.set(player_->collector(), this, q);
  ownsQueue_ = owns;
}

void ActivationFrame::forgetTimeline(TimelineThread* t) {
  Collector* c = player_->collector();
  if (firstTarget_.get() == t) firstTarget_.set(c, this, nullptr);
  if (secondTarget_.get() == t) secondTarget_.set(c, this, nullptr);
  cleared_ = true;
}

// --- deferred calls -----------------------------------------------------------

DeferredPlayerCall* DeferredPlayerCall::create(Collector* c, int32_t kind, uint32_t argc) {
  void* mem = GCTraceableObject::operator new(sizeof(DeferredPlayerCall) + argc * sizeof(script2::HeapScript2Value), c,
                                              kGCContainsPointers | kGCFinalize);
  auto* d = ::new (mem) DeferredPlayerCall(kind, argc);
  for (uint32_t i = 0; i < argc; ++i) ::new (&d->args()[i]) script2::HeapScript2Value();
  d->callee.initUndefined();
  return d;
}

DeferredPlayerCall::~DeferredPlayerCall() {
  for (uint32_t i = 0; i < argc; ++i) std::destroy_at(&args()[i]);
  argc = 0;
}

bool DeferredPlayerCall::gcTrace(Collector* c, size_t) {
  timer.trace(c);
  object.trace(c);
  function.trace(c);
  callee.trace(c);
  next.trace(c);
  for (uint32_t i = 0; i < argc; ++i) args()[i].trace(c);
  return false;
}

// --- the player's side --------------------------------------------------------

void CorePlayer::initScript2() {
  setGrantsEveryAccess(securityAnswers_ == nullptr);
  script2_ = std::make_unique<Script2Runtime>(collector_, this);
  script2Registers_ = std::make_unique<ValueStack>(collector_, &script2_->abortFlag);
  script2Values_ = std::make_unique<ValueStack>(collector_, &script2_->abortFlag);
  frameHead_ = std::make_unique<GCRoot<ActivationFrame>>(collector_);
  spareFrame_ = std::make_unique<GCRoot<ActivationFrame>>(collector_);
  deferredHead_ = std::make_unique<GCRoot<DeferredPlayerCall>>(collector_);
  pinHook_ = std::make_unique<Script2PinHook>(collector_, this);
  script2RecursionLimit_ = root_ == this ? 256 : 175;
  // The table holds function pointers only: every player installs the same.
  script2::setFamilyDispatcher(kComponentCacheCalls, &componentCacheCall);
  // Native recursion stops well before the thread's stack does: the same
  // headroom the script core keeps for its own overflow error.
  ThreadStackBounds b = threadStackBounds();
  if (b.high) {
    uintptr_t reserve = CallStackCore::kThreadStackReserve;
    if (reserve > (b.high - b.low) / 4) reserve = (b.high - b.low) / 4;
    script2StackLimit_ = b.low + reserve;
  }
}

void CorePlayer::endScript2(bool managed) {
  // No reap after this one reads the stacks, whatever becomes of them.
  pinHook_.reset();
  if (!managed) {
    // After an out-of-memory abort the runtime's memory stays with the
    // dying heap.
    (void)script2_.release();
    (void)script2Registers_.release();
    (void)script2Values_.release();
    (void)frameHead_.release();
    (void)spareFrame_.release();
    (void)deferredHead_.release();
    return;
  }
  while (frameHead_ && frameHead_->get()) popFrame();
  deferredHead_.reset();
  deferredTail_ = nullptr;
  deferredCount_ = 0;
  frameHead_.reset();
  spareFrame_.reset();
  script2Registers_.reset();
  script2Values_.reset();
  script2_.reset();
}

namespace {

// Sets or clears the pinned bit of every object value on a stack. An
// uncounted object (a count word of 0) is left alone: a lone pin bit would
// make it look counted.
void pinObjectValues(const ValueStack* stack, bool pin) {
  if (!stack) return;
  for (uint32_t i = 0, n = stack->length(); i < n; ++i) {
    const uintptr_t w = stack->at(i);
    if ((w & 7) != script2::kTagObject || w < 8) continue;
    uint32_t& word = rcWord(static_cast<RcObjectBase*>(script2::wordPointer(w)));
    if (word == 0) continue;
    word = pin ? (word | kRcPinned) : (word & ~kRcPinned);
  }
}

}  // namespace

void CorePlayer::pinScript2Values() {
  if (!script2_) return;
  pinObjectValues(&script2_->argumentStack(), true);
  pinObjectValues(&script2_->callStack(), true);
  pinObjectValues(script2Registers_.get(), true);
  pinObjectValues(script2Values_.get(), true);
}

void CorePlayer::unpinScript2Values() {
  if (!script2_) return;
  pinObjectValues(&script2_->argumentStack(), false);
  pinObjectValues(&script2_->callStack(), false);
  pinObjectValues(script2Registers_.get(), false);
  pinObjectValues(script2Values_.get(), false);
}

ActivationFrame* CorePlayer::newFrame(uint32_t valueSlots) {
  if (ActivationFrame* f = spareFrame_->get()) {
    *spareFrame_ = nullptr;
    f->begin(valueSlots);
    return f;
  }
  return new (collector_) ActivationFrame(this, valueSlots);
}

ActivationFrame* CorePlayer::frameChain() const { return frameHead_ ? frameHead_->get() : nullptr; }

void CorePlayer::pushFrame(ActivationFrame* frame) {
  if (!frame) return;
  // A frame made or reused for this call is already linked to the head.
  ActivationFrame* head = frameHead_->get();
  if (frame->previous_.get() != head) frame->previous_.set(collector_, frame, head);
  *frameHead_ = frame;
  ++script2FrameDepth_;
}

void CorePlayer::popFrame(bool unwinding) {
  ActivationFrame* f = frameHead_->get();
  if (!f) return;
  *frameHead_ = f->previous_.get();
  --script2FrameDepth_;
  if (f->valueBase_ >= 0) script2Values_->drop(f->valueSlots_);
  if (f->registerBase_ >= 0) script2Registers_->drop(f->registerSlots_);
  // One frame is kept for the next call (it holds nothing once reset).
  if (!spareFrame_->get() && !unwinding) {
    f->reset();
    *spareFrame_ = f;
  } else {
    gcDelete(f);
  }
  // Objects whose count fell to zero inside the calls go once the
  // outermost call is done; never while unwinding (no reap may run then).
  if (!frameHead_->get() && !reapDeferred_ && !unwinding && collector_->atSafePoint()) {
    if (!collector_->zct().empty()) collector_->zct().reap(true);
    ++frameReaps_;
  }
}

ActivationFrame* CorePlayer::nextFrameOf(TimelineThread* t, ActivationFrame* after) const {
  ActivationFrame* f = after ? after->previous() : frameChain();
  for (; f; f = f->previous()) {
    if (f->firstTarget() == t || f->secondTarget() == t) return f;
  }
  return nullptr;
}

int32_t CorePlayer::forgetTimelineFrames(TimelineThread* t) {
  int32_t n = 0;
  for (ActivationFrame* f = nextFrameOf(t); f; f = nextFrameOf(t, f)) {
    f->forgetTimeline(t);
    ++n;
  }
  return n;
}

bool CorePlayer::callFunction(Script2Object* fn, Script2Object* self, uint32_t argc) {
  return callScript2Function(self, nullptr, Script2Value(), argc, false, fn, 0, 0);
}

[[gnu::noinline]] void CorePlayer::applyEventJitter() {
  const int32_t jitter = jitterSettings().eventUs;
  if (jitter <= 0) return;
  const int32_t wait = int32_t(randomNext() % uint32_t(jitter));
  ClockSource& clock = clockSource();
  const uint64_t end = clock.monotonicMicroseconds() + uint64_t(wait);
  while (clock.monotonicMicroseconds() < end) {
  }
}

[[gnu::noinline]] void CorePlayer::deferCall(Script2Object* object, Script2Timeline* clip, const Script2Value& callee,
                                             uint32_t argc, bool construct, Script2Object* function,
                                             uint32_t lookupFlags) {
  ValueStack& stack = script2_->argumentStack();
  if (deferredCount_ >= kMaxDeferredCalls) {
    stack.drop(argc);
  } else {
    DeferredPlayerCall* d = DeferredPlayerCall::create(collector_, 0, argc);
    d->object = object;
    d->function = function;
    d->clip = clip;
    d->callee.set(collector_, d, callee.word());
    d->construct = construct;
    d->lookupFlags = lookupFlags;
    for (uint32_t i = 0; i < argc; ++i) {
      Script2Value v = stack.pop();
      d->arg(i).set(collector_, d, v.word());
    }
    if (deferredTail_) deferredTail_->next.set(collector_, deferredTail_, d);
    else *deferredHead_ = d;
    deferredTail_ = d;
    ++deferredCount_;
  }
}

// Flattened: the frame's push, pop and reuse and the depth scopes are the
// bulk of a native call's own work.
[[gnu::flatten]] bool CorePlayer::callScript2Function(Script2Object* object, Script2Timeline* clip,
                                                      const Script2Value& callee,
                                     uint32_t argc, bool construct, Script2Object* function,
                                     uint32_t lookupFlags, int callKind) {
  Script2Runtime& rt = *script2_;
  ValueStack& stack = rt.argumentStack();
  if (callKind == 2) applyEventJitter();
  // An aborted player runs no script-2 code; the caller's arguments stay.
  if (rt.abortFlag) return false;

  // Held back while the halt bridge runs a player step for the debugger.
  if (haltStepRunning_ && std::this_thread::get_id() != haltBridgeThread_) {
    deferCall(object, clip, callee, argc, construct, function, lookupFlags);
    stack.push(Script2Value());
    return false;
  }

  // The callee and its this.
  // A function given is held by the caller (and, like every pointer on
  // this thread's stack, pinned while the call runs): no counted copy.
  Script2Value fnValue;
  // Made in place: no assignment over an empty value.
  Script2Value self = function && object ? receiverValue(rt, object) : Script2Value();
  if (function) {
    // Held by the caller; only its this was made above.
  } else if (callee.kind() != script2::kKindString && callee.kind() != script2::kKindName) {
    fnValue = Script2Value::fromObject(rt, object);
  } else if (object) {
    Script2Value holdObject = Script2Value::fromObject(rt, object);
    Script2Object* owner = nullptr;
    script2::lookupMember(rt, object, callee, &fnValue, lookupFlags | script2::kLookupResolve, &owner);
    self = std::move(holdObject);
  } else {
    script2::getVariable(rt, clip, callee, &fnValue, &self, lookupFlags);
  }

  // The recursion limit, and before it the native stack: a limit the movie
  // raised (up to 65535) must not let native recursion overflow the thread.
  char probe;
  const bool stackLow = script2StackLimit_ && reinterpret_cast<uintptr_t>(&probe) < script2StackLimit_;
  if (stackLow || script2CallDepth_ >= script2RecursionLimit_ || nativeCallDepth_ >= script2RecursionLimit_) {
    reportFault(7);
    rt.abortFlag = true;
    stack.drop(argc);
    stack.push(Script2Value());
    return false;
  }

  Script2Object* fn = function ? function : fnValue.object();
  if (!fn || !fn->isFunction()) {
    stack.drop(argc);
    stack.push(Script2Value());
    return false;
  }

  if (scriptFunctionBody(fn)) {
    Script2Object* thisObject = self.object();
    return startScriptBody(fn, thisObject, clip, argc, construct);
  }

  // A native function: its arguments, first first (a missing one reads
  // undefined), in a frame of the call.
  DepthScope calls(script2CallDepth_);
  alignas(Script2Value) unsigned char local[kStackArguments * sizeof(Script2Value)];
  Script2Value* args = reinterpret_cast<Script2Value*>(local);
  NativeArgumentBlock* block = nullptr;
  std::unique_ptr<GCRoot<NativeArgumentBlock>> holdBlock;
  if (argc > kStackArguments) {
    block = NativeArgumentBlock::create(collector_, argc);
    holdBlock = std::make_unique<GCRoot<NativeArgumentBlock>>(collector_, block);
    args = block->values();
    for (uint32_t i = 0; i < argc; ++i) args[i] = stack.pop();
    if (collector_->marking()) collector_->barrierSlow(block);
  } else {
    for (uint32_t i = 0; i < argc; ++i) ::new (&args[i]) Script2Value(stack.pop());
  }
  struct LocalArgs {
    Script2Value* a;
    uint32_t n;
    bool onStack;
    ~LocalArgs() {
      if (onStack)
        for (uint32_t i = 0; i < n; ++i) a[i].~Script2Value();
    }
  } ownArgs{args, argc, block == nullptr};
  struct BlockRelease {
    NativeArgumentBlock* b;
    ~BlockRelease() {
      if (b) gcDelete(b);
    }
  } releaseBlock{block};

  if (uint32_t(nativeCallDepth_) + 1 >= script2RecursionLimit_) {
    reportFault(7);
    rt.abortFlag = true;
    stack.push(Script2Value());
    return false;
  }
  {
    // The frame takes no counted this: the call record's self holds the
    // receiver for the whole call, and no native reads a frame's this.
    ActivationFrame* frame = newFrame(0);
    FrameScope inFrame(this, frame);
    DepthScope natives(nativeCallDepth_);
    struct CallKindScope {
      uint8_t& kind;
      uint8_t was;
      ~CallKindScope() { kind = was; }
    } callKindScope{script2CallKind_, script2CallKind_};
    script2CallKind_ = callKind == 2 ? 2 : 1;
    // The call record as callNativeFunction builds it.
    script2::NativeCallRecord record;
    record.rt = &rt;
    record.timeline = clip;
    record.argc = int32_t(argc);
    record.args = args;
    record.construct = construct;
    record.self = std::move(self);
    record.method = fn->extras()->nativePeer;
    record.function = fn;
    fn->extras()->dispatcher(&record);
    // Straight onto the argument stack (a counted root, which the frame
    // does not use), so no reap at the frame's pop can free it.
    stack.push(construct ? record.self : record.result);
    inFrame.returned();
  }
  return false;
}

[[gnu::noinline]] bool CorePlayer::startScriptBody(Script2Object* fn, Script2Object* thisObject, Script2Timeline* clip,
                                 uint32_t argc, bool construct) {
  Script2Runtime& rt = *script2_;
  ValueStack& stack = rt.argumentStack();
  Script2FunctionBody* body = scriptFunctionBody(fn);
  // The call, its bindings and its hand-over run in the context of the
  // function's movie, whose image holds the body's bytes.
  MovieContextScope context;
  {
    LoadedMovie* movie = body->movie();
    const uint8_t* image = movie ? movie->imageData() : nullptr;
    const int32_t imageLength = image && movie->builder()->imageBuffer() ? movie->builder()->imageBuffer()->length() : 0;
    const uint8_t* actions = body->offset > 0 && body->offset < imageLength ? image + body->offset : nullptr;
    context.enterForCode(this, movie, Script2CodeRecord{actions, movie, body->noMovieLookup});
  }
  Script2Value holdFn = Script2Value::fromObject(rt, fn);
  Script2Value selfValue = Script2Value::fromObject(rt, thisObject);
  if (construct) {
    // The new object: its prototype is the function's, its constructor the
    // function.
    Script2Object* made = Script2Object::create(rt);
    selfValue = Script2Value::fromObject(rt, made);
    Script2Value proto;
    script2::getMemberByName(rt, fn, "prototype", &proto, 0, nullptr);
    made->setProto(proto);
    made->setMemberByName("constructor", holdFn, 0);
    made->addAttributes(made->findMemberByCString("constructor"), script2::kAttrDontEnum);
  }

  DepthScope calls(script2CallDepth_);
  // The clip is held for the whole call, so one unloaded meanwhile is
  // noticed: its body is then not handed over.
  struct ClipHold {
    TimelineHandle* handle;
    ~ClipHold() {
      if (handle) handle->release();
    }
  } clipHold{clip ? reinterpret_cast<TimelineThread*>(clip)->getHandle() : nullptr};
  ActivationFrame* frame = newFrame(0);
  frame->setThis(selfValue);
  FrameScope inFrame(this, frame);
  struct Returned {
    FrameScope& f;
    ~Returned() {
      if (std::uncaught_exceptions() == 0) f.returned();
    }
  } bodyReturn{inFrame};
  Script2Object* activation = frame->ensureActivationObject();
  Script2Value holdActivation = Script2Value::fromObject(rt, activation);
  if (body->withRegisters && body->registerCount && !frame->reserveRegisters(body->registerCount)) {
    stack.drop(argc);
    stack.push(Script2Value());
    return false;
  }

  // The arguments taken: no more than the stack holds.
  const uint32_t taken = argc < stack.length() ? argc : stack.length();
  Script2Object* arguments = Script2Object::create(rt);
  Script2Value holdArguments = Script2Value::fromObject(rt, arguments);
  for (uint32_t i = 0; i < body->paramCount() || i < taken; ++i) {
    Script2Value v;
    if (i < taken) {
      v = stack.pop();
      arguments->push(v);
    }
    if (i >= body->paramCount()) continue;
    Script2FunctionBody::Param& p = body->param(i);
    Script2Value name = Script2Value::fromWord(p.name.word());
    if (!body->withRegisters || p.reg == 0) {
      activation->setMember(name, v);
    } else if (i < taken && p.reg < body->registerCount) {
      frame->setRegister(p.reg, v);
    }
  }
  arguments->setMemberByName("callee", holdFn, 0);

  const uint16_t flags = body->withRegisters ? body->flags : 0;
  uint32_t nextRegister = 1;
  auto preload = [&](uint16_t bit, const Script2Value& v) {
    if (!(flags & bit)) return false;
    if (nextRegister >= body->registerCount) return true;
    frame->setRegister(nextRegister++, v);
    return true;
  };
  Script2Object* global = globalObject(false);
  Script2Value superValue;
  if (thisObject) script2::getMemberByName(rt, thisObject, "__proto__", &superValue, 0, nullptr);
  if (!preload(kPreloadThis, selfValue) && !(flags & kSuppressThis))
    activation->setMemberByName("this", selfValue, 0);
  if (!preload(kPreloadArguments, holdArguments) && !(flags & kSuppressArguments))
    activation->setMemberByName("arguments", holdArguments, 0);
  if (!preload(kPreloadSuper, superValue) && !(flags & kSuppressSuper) && body->movieVersion >= 6 && thisObject)
    activation->setMemberByName("super", superValue, 0);
  // _root and _parent from the clip tree (undefined without one): the
  // clip's root by the _lockroot rule, and its parent's script object.
  if (flags & (kPreloadRoot | kPreloadParent)) {
    script2::Script2Node* node = nodeOfTimeline(clip);
    preload(kPreloadRoot,
            Script2Value::fromObject(rt, script2::nodeScriptObject(rt, script2::rootNodeOf(rt, node, lookupBoundary(node)))));
    preload(kPreloadParent, Script2Value::fromObject(rt, script2::nodeScriptObject(rt, parentNode(node))));
  }
  preload(kPreloadGlobal, Script2Value::fromObject(rt, global));

  if (bodyObserver_) bodyObserver_(*frame);
  if (clip && (!clipHold.handle || !clipHold.handle->timeline())) {
    // The clip went before its body could start: the call ends unrun.
    stack.push(Script2Value());
    return false;
  }
  ActionRun run;
  run.list = ActionSource::kFunctionBody;
  if (Script2Object* clipObject = scriptObjectOf(clip)) {
    if (char* path = targetPath(clipObject)) {
      run.target = path;
      std::free(path);
    }
  }
  run.offset = body->offset;
  run.length = body->length;
  run.scope = body->scope;
  handOverRun(run);
  // The body is recorded, not run: its result is undefined.
  stack.push(Script2Value());
  return true;
}

// --- halts and deferred work --------------------------------------------------

void CorePlayer::setHalted(bool on) {
  const bool was = halted_.exchange(on ? 1 : 0, std::memory_order_acq_rel) != 0;
  if (was != on && haltClock_) haltClock_(on);
}

void CorePlayer::deferTimer(PlayerTimer* timer) {
  if (!timer || deferredCount_ >= kMaxDeferredCalls) return;
  DeferredPlayerCall* d = DeferredPlayerCall::create(collector_, 1, 0);
  d->timer.set(collector_, d, timer);
  if (deferredTail_) deferredTail_->next.set(collector_, deferredTail_, d);
  else *deferredHead_ = d;
  deferredTail_ = d;
  ++deferredCount_;
}

void CorePlayer::cancelDeferredTimer(PlayerTimer* timer) {
  if (!deferredHead_) return;
  for (DeferredPlayerCall* d = deferredHead_->get(); d; d = d->next.get()) {
    if (d->kind == 1 && d->timer.get() == timer) {
      d->done = true;
      d->timer.set(collector_, d, nullptr);
    }
  }
}

void CorePlayer::runDeferredCalls() {
  // The halt ends first: work run now must not be deferred again.
  setHalted(false);
  if (debuggerSessionActive_) {
    // Calls made by the deferred work append to the list; they run too.
    for (DeferredPlayerCall* d = deferredHead_->get(); d; d = d->next.get()) {
      if (d->done) continue;
      d->done = true;
      if (d->kind == 1) {
        PlayerTimer* t = d->timer.get();
        if (t && !t->cleared()) {
          t->restart();
          t->fire();
          if (!t->repeat()) t->clear();
        }
        continue;
      }
      if ((d->object.get() && d->object->tornDown()) || (d->function.get() && d->function->tornDown()))
        continue;
      ValueStack& stack = script2_->argumentStack();
      const uint32_t base = stack.length();
      for (uint32_t i = d->argc; i-- > 0;) stack.push(Script2Value::fromWord(d->arg(i).word()));
      Script2Value callee = Script2Value::fromWord(d->callee.word());
      const bool wasRunning = haltStepRunning_;
      haltStepRunning_ = false;
      if (callScript2Function(d->object.get(), d->clip, callee, d->argc, d->construct, d->function.get(),
                              d->lookupFlags, 0))
        invalidateLookupCaches(false);
      haltStepRunning_ = wasRunning;
      if (stack.length() > base) stack.drop(stack.length() - base);
    }
  }
  *deferredHead_ = nullptr;
  deferredTail_ = nullptr;
  deferredCount_ = 0;
}

// ---- broadcasts ----

void CorePlayer::pushBroadcastArgument(const Script2Value& v) {
  ValueStack& stack = script2_->argumentStack();
  if (v.kind() == script2::kKindClip) {
    auto* h = static_cast<script2::ClipHandle*>(v.untaggedPointer());
    Script2Object* clip = h ? h->resolve() : nullptr;
    if (!clip || clip->tornDown()) {
      stack.push(Script2Value::null());
      return;
    }
  } else if (Script2Object* o = v.object()) {
    // Asked without reports: a refused argument is quietly null.
    if (securityAnswers_ && !securityAnswers_->canAccessObject(o, false)) {
      stack.push(Script2Value::null());
      return;
    }
  }
  stack.push(v);
}

bool CorePlayer::broadcastToObject(Script2Object* object, const Script2Value& eventName, const Script2Value* args,
                                   uint32_t count, bool checkSandbox) {
  if (!object) return false;
  if (checkSandbox && broadcastsRestricted_ &&
      (!securityAnswers_ || !securityAnswers_->inApplicationSandbox(object)))
    return false;
  ValueStack& stack = script2_->argumentStack();
  // The object may die in the call: held until it returns.
  Script2Value holdObject = Script2Value::fromWord(object->toAtom());
  const uint32_t base = stack.length();
  if (!stack.reserve(count + 1)) return false;
  for (uint32_t i = count; i-- > 0;) pushBroadcastArgument(args[i]);
  stack.push(eventName);
  static constexpr const char kBroadcastMessage[] = "broadcastMessage";
  if (callScript2Function(object, nullptr, Script2Value::fromName(script2_->intern(kBroadcastMessage)), count + 1,
                          false, nullptr, 0, 2))
    invalidateLookupCaches(true);
  if (stack.length() <= base) return false;
  Script2Value result = stack.pop();
  if (stack.length() > base) stack.drop(stack.length() - base);
  // A bound value reads through its cell.
  return result.unwrapped() == script2::kWordTrue;
}

bool CorePlayer::broadcastEvent(Script2Object* object, const char* eventName, const Script2Value* args,
                                uint32_t count, bool checkSandbox) {
  if (!eventName) return false;
  return broadcastToObject(object, Script2Value::fromName(script2_->intern(eventName)), args, count, checkSandbox);
}

void CorePlayer::removeListenersOf(const void* object) {
  if (script2_) script2_->weakListeners().removeListenersOf(object);
}

}  // namespace tq
