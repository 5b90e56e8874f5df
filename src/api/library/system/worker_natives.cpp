// Worker, WorkerDomain and MessageChannel natives (worker_natives.h).
#include "worker_natives.h"

#include <string>

#include "gc/collector/collector.h"
#include "player/core/player/core_player.h"
#include "player/core/runtime/app_runtime.h"
#include "player/script/native_checks.h"
#include "player/script/player_isolate.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/exec/workers/aggregate.h"
#include "vm/exec/workers/diagnostic_log.h"

namespace api::natives {

using namespace tq;

namespace {

// Numbers under which apiClass finds the script classes used below. A wrong number would
// construct, or read constants from, a different class.
constexpr uint32_t kWorkerEventClassNumber = 315;
constexpr uint32_t kMessageChannelClassNumber = 400;
constexpr uint32_t kWorkerStateClassNumber = 401;
constexpr uint32_t kMessageChannelStateClassNumber = 402;
// Error numbers handed to the toplevel's throw helpers. The kind of error is chosen at the throw:
// 3736 and 3737 are raised as ArgumentError, 3738 as IOError and the rest as
// IllegalOperationError.
constexpr int32_t kNotASender = 3736;
constexpr int32_t kNotAReceiver = 3737;
constexpr int32_t kChannelClosed = 3738;
constexpr int32_t kWorkerAlreadyStarted = 1511;
constexpr int32_t kWorkerFailedBefore = 1512;
constexpr int32_t kOnlyParentStarts = 1521;
constexpr int32_t kPrimordialTerminate = 3732;

// A construction without arguments: the receiver's slot only.
struct NoArguments {
  Atom slots[1] = {kNullObjectAtom};
  Atom* data() { return slots; }
};
// Returned by value: the temporary lives until the end of the full expression, so its data() stays
// valid throughout the construct call it is passed to, but must not be stored.
NoArguments noArguments() { return {}; }

PlayerScriptCore* playerCore(ScriptObject* o) { return static_cast<PlayerScriptCore*>(o->core()); }

// Null when the core has no isolate, so callers test the result before using it.
PlayerIsolate* currentIsolate(ScriptCore* core) { return static_cast<PlayerIsolate*>(isolateOfCore(core)); }

// The checked way from an atom to an object: primitives and the null object both give nullptr. The
// dynamic_casts below rely on this, as casting a null pointer simply gives null.
ScriptObject* objectAt(Atom a) {
  return atomIsObject(a) && !atomIsNull(a) ? static_cast<ScriptObject*>(atomPointer(a)) : nullptr;
}

// A plain Event of the type on the dispatcher (nothing is made when nobody
// listens).
void dispatchPlainEvent(EventDispatcherObject* target, const char* type) {
  EventDispatcher* d = target->dispatcher();
  // The dispatcher is asked with the interned form of the type, so the type text must go through
  // internEventType first.
  const char* interned = internEventType(type);
  if (!d->hasEventListener(interned)) return;
  auto* core = playerCore(target);
  // Slot 0 is the receiver and is not counted, hence construct(3, ...) with four slots: the type,
  // then false for bubbles and false for cancelable.
  Atom argv[4] = {kNullObjectAtom, core->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom};
  Atom made = core->apiClass(target->toplevel(), kWorkerEventClassNumber)->construct(3, argv);
  auto* event = static_cast<EventObject*>(atomPointer(made));
  // A script object without a native event behind it is not dispatched.
  if (event->event()) d->dispatchEvent(*event->event());
}

// The constant of an enumeration class (its public static slot).
String* enumConstant(Toplevel* top, uint32_t cls, const char* name) {
  auto* core = static_cast<PlayerScriptCore*>(top->core());
  // The constant is read from the class at run time, so a script comparing the state with the
  // enumeration sees the same value. Anything but a string gives null.
  Atom v = top->getPublicProperty(core->apiClass(top, cls)->toAtom(), name);
  return atomIsString(v) ? static_cast<String*>(atomPointer(v)) : nullptr;
}

// Runs a message's work as an event dispatch does: errors are reported,
// not thrown on.
template <class Fn>
void runReported(PlayerScriptCore* core, Fn&& fn) {
  // The guard covers the whole run, including the reporting of an error.
  PlayerScriptCore::TimeoutGuard guard(core);
  TryFrame frame;
  // beginTry has to come before the C++ try, and endTry runs only when fn returns normally. After
  // a throw the frame is passed on to reportCaughtError. Only a ScriptException is caught; other
  // exception types pass through.
  frame.beginTry(core);
  try {
    fn();
    frame.endTry();
  } catch (const ScriptException& x) {
    core->reportCaughtError(frame, x);
  }
}

// The toplevel whose wrappers the message runs look in: the root movie's.
Toplevel* rootToplevel(PlayerScriptCore* core) {
  LoadedMovie* root = core->player()->rootTimeline();
  // Null while there is no root timeline. The notification hooks then drop the message, since no
  // wrapper can be looked up.
  return root ? core->movieToplevel(root) : nullptr;
}

// --- items ------------------------------------------------------------------------

class WorkerItem final : public ChannelItem {
 public:
  // The item holds a shared reference, so the isolate stays alive while the item waits, even if
  // the sender's Worker object is gone.
  explicit WorkerItem(Isolate* isolate) : isolate_(isolate) {}
  Atom materialize(Toplevel* toplevel) override {
    if (!isolate_.get()) return kNullObjectAtom;
    // Runs with the reader's toplevel: the reader gets its own wrapper for the isolate, reused if
    // it already has one. The sender's script object itself never crosses.
    return WorkerObject::wrapperFor(toplevel, isolate_.get())->toAtom();
  }

 private:
  SharedRef<Isolate> isolate_;
};

class ChannelLinkItem final : public ChannelItem {
 public:
  explicit ChannelLinkItem(MessageChannelLink* link) : link_(link) {}
  Atom materialize(Toplevel* toplevel) override {
    // The same scheme for channels: what crosses is the link, and each side has its own
    // MessageChannelObject around it.
    return MessageChannelObject::wrapperFor(toplevel, link_.get())->toAtom();
  }

 private:
  SharedRef<MessageChannelLink> link_;
};

// Turns the two kinds of script object that are shared rather than copied into channel items. A
// null answer means the value is neither of them, or is a channel without a link. A worker without
// an isolate still gives an item, which materializes as null.
ChannelItem* objectItem(Toplevel*, Atom value) {
  ScriptObject* o = objectAt(value);
  if (!o) return nullptr;
  if (auto* w = dynamic_cast<WorkerObject*>(o)) return new WorkerItem(w->isolate());
  if (auto* c = dynamic_cast<MessageChannelObject*>(o)) return c->link() ? new ChannelLinkItem(c->link()) : nullptr;
  return nullptr;
}

Atom newWorkerObject(Toplevel* toplevel, Isolate* isolate) {
  return WorkerObject::wrapperFor(toplevel, isolate)->toAtom();
}

void workerStateChanged(PlayerScriptCore* core, Isolate* watched) {
  Toplevel* top = rootToplevel(core);
  if (!top) return;
  // Only looks for an existing wrapper and makes none: a worker that has no object in the root
  // movie's toplevel has no listeners there to tell.
  auto* worker = dynamic_cast<WorkerObject*>(objectAt(top->findSharedObjectWrapper(watched)));
  if (worker) runReported(core, [&] { worker->stateNotification(); });
}

// Finds the root movie's object for a link, or null when there is no root movie or no object was
// registered. Both channel notifications then do nothing.
MessageChannelObject* channelFor(PlayerScriptCore* core, MessageChannelLink* link) {
  Toplevel* top = rootToplevel(core);
  return top ? dynamic_cast<MessageChannelObject*>(objectAt(top->findSharedObjectWrapper(link))) : nullptr;
}

void channelStateChanged(PlayerScriptCore* core, MessageChannelLink* link) {
  if (MessageChannelObject* channel = channelFor(core, link))
    runReported(core, [&] { channel->stateNotification(); });
}

void channelMessageAvailable(PlayerScriptCore* core, MessageChannelLink* link) {
  if (MessageChannelObject* channel = channelFor(core, link))
    runReported(core, [&] { channel->messageNotification(); });
}

// The functions are matched to the hook fields by position, so their order must follow the
// declaration of PlayerWorkerHooks. The table has static lifetime, which lets installWorkerHooks
// hand out its address.
constexpr PlayerWorkerHooks kHooks = {&objectItem, &newWorkerObject, &workerStateChanged, &channelStateChanged,
                                      &channelMessageAvailable};

}  // namespace

void installWorkerHooks() { registerPlayerWorkerHooks(&kHooks); }

// --- Worker ---------------------------------------------------------------------------

WorkerObject::WorkerObject(DispatchTable* table, ScriptObject* delegate) : EventDispatcherObject(table, delegate) {
  diagnosticLogf(kWorkerLogLevel, "Worker\t%p\tCreated", static_cast<void*>(this));
}

WorkerObject::~WorkerObject() { diagnosticLogf(kWorkerLogLevel, "Worker\t%p\tDestroyed", static_cast<void*>(this)); }

bool WorkerObject::gcTrace(Collector* c, size_t cursor) {
  byteCode_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

// Keeps one Worker object per isolate in a toplevel, so that a script comparing two references to
// the same worker finds them equal. The table is searched first, and an object is constructed only
// on a miss.
WorkerObject* WorkerObject::wrapperFor(Toplevel* toplevel, Isolate* isolate) {
  if (auto* found = dynamic_cast<WorkerObject*>(objectAt(toplevel->findSharedObjectWrapper(isolate))))
    return found;
  auto* core = static_cast<PlayerScriptCore*>(toplevel->core());
  Atom made = core->workerClass(toplevel)->construct(0, noArguments().data());
  auto* worker = static_cast<WorkerObject*>(atomPointer(made));
  worker->bind(isolate);
  // Answers with what the table holds after bind rather than with the new object: getOrAdd keeps
  // an entry that is already there, and that entry is the one others see.
  return static_cast<WorkerObject*>(objectAt(toplevel->findSharedObjectWrapper(isolate)));
}

void WorkerObject::bind(Isolate* isolate) {
  // The first isolate stays for good: a later bind with another one does not replace it, but only
  // makes sure the wrapper of the held isolate is registered. Binding null leaves an unbound
  // worker.
  if (!isolate_.get()) isolate_ = isolate;
  if (isolate_.get()) toplevel()->getOrAddSharedObjectWrapper(isolate_.get(), this);
}

PlayerIsolate* WorkerObject::isolate() const { return static_cast<PlayerIsolate*>(isolate_.get()); }

void WorkerObject::setByteCode(ScriptObject* bytes) { byteCode_ = bytes; }

bool WorkerObject::get_isPrimordial() { return isolate_.get() && isolate_.get()->isPrimordial(); }

// Maps the internal state to a name in the table. Several internal states are folded into one
// public name, and an index outside 0 to 9 reads as "none". A worker without an isolate reads as
// "aborted".
String* WorkerObject::get_state() {
  static constexpr const char* kNames[10] = {"none",     "new",        "canstart", "starting", "running",
                                             "finishing", "terminated", "failed",   "aborted",  "exception"};
  auto* core = playerCore(this);
  if (!isolate_.get()) return core->internStringUTF8("aborted");
  int32_t state = core->workerGroup()->getIsolateState(isolate_.get());
  int32_t index = state;
  // States from kWorkerFailedToStart upwards are all shown as finished, so this test has to stay
  // ahead of the table lookup.
  if (state >= kWorkerFailedToStart) index = kWorkerFinished;
  else if (state >= kWorkerNew && state <= kWorkerStartCode) index = kWorkerNew;
  else if (state == kWorkerExitRequested) index = kWorkerToplevelReady;
  if (index < 0 || index > 9) index = 0;
  return core->internStringUTF8(kNames[index]);
}

pc::Value WorkerObject::getSharedProperty(String* key) {
  if (!isolate_.get()) return pc::Value::undefined();
  // A null key is stored under the text "null", so null and the string "null" name the same
  // property. The setter uses the same rule, and the two must agree.
  std::string k = key ? utf8Text(key) : "null";
  return pc::Value::fromWord(isolate_.get()->getSharedProperty(k, toplevel()));
}

void WorkerObject::setSharedProperty(String* key, pc::Value value) {
  if (!isolate_.get()) return;
  std::string k = key ? utf8Text(key) : "null";
  // The value is turned into a channel item in the writer's toplevel; the reader gets a value made
  // for its own toplevel by getSharedProperty.
  ChannelItem* item = isolate_.get()->makeChannelItem(toplevel(), Atom(value.word()));
  isolate_.get()->setSharedProperty(k, item);
}

void WorkerObject::addEventListener(String* type, pc::ObjectHandle listener, bool useCapture, int32_t priority,
                                    bool useWeakReference) {
  // Listening as such is the base class's work. Only a successful "workerState" registration on a
  // bound worker needs the further steps.
  if (!addListener(type, listener, useCapture, priority, useWeakReference)) return;
  if (!isolate_.get() || utf8Text(type) != "workerState") return;
  auto* core = playerCore(this);
  // An isolate no longer known to the group is not registered with, so nothing is set up that
  // would wait for its events.
  if (!core->workerGroup()->findIsolate(isolate_.get()->id())) return;
  // Two registrations: this object becomes a live event source of the core, and the calling
  // isolate is added to those the watched worker tells about its state. stateNotification ends the
  // first one once the worker is over.
  core->addLiveEventSource(toplevel(), this);
  if (PlayerIsolate* self = currentIsolate(core)) isolate()->addStateListener(self);
}

void WorkerObject::removeEventListener(String* type, pc::ObjectHandle listener, bool useCapture) {
  if (!removeListener(type, listener, useCapture)) return;
  if (!isolate_.get() || utf8Text(type) != "workerState") return;
  auto* core = playerCore(this);
  if (!core->workerGroup()->findIsolate(isolate_.get()->id())) return;
  // Undoes the two registrations of addEventListener in the opposite order.
  if (PlayerIsolate* self = currentIsolate(core)) isolate()->removeStateListener(self);
  core->removeLiveEventSource(toplevel(), this);
}

// The worker this is called on becomes the sender and the argument the receiver. With isolate ids
// 1 and 2 the link is made for 1 to 2: the object in isolate 1 may only send, and the one that
// isolate 2 gets for the same link may only receive. An unbound worker counts as id 0.
glint_system::MessageChannel WorkerObject::createMessageChannel(glint_system::Worker receiver) {
  auto* other = static_cast<WorkerObject*>(receiver.p);
  checkArgumentNotNull(this, other, "receiver");
  auto* core = playerCore(this);
  // The shared reference holds the link while the script object is constructed, and releases it if
  // construction throws. setLink then gives the channel its own reference.
  SharedRef<MessageChannelLink> link(new MessageChannelLink(MessageChannelLink::nextId(),
                                                            isolate_.get() ? isolate_.get()->id() : 0,
                                                            other->isolate_.get() ? other->isolate_.get()->id() : 0));
  Atom made = core->apiClass(toplevel(), kMessageChannelClassNumber)->construct(0, noArguments().data());
  auto* channel = static_cast<MessageChannelObject*>(atomPointer(made));
  diagnosticLogf(kWorkerLogLevel, "Worker\t%p\tCreated MessageChannel\t%p", static_cast<void*>(this),
                 static_cast<void*>(channel));
  channel->setLink(link.get());
  glint_system::MessageChannel out;
  out.p = channel;
  return out;
}

// Checks in order: bound at all, not failed, still new, and called from the isolate that created
// it. Nothing about the worker is changed until all of them have passed.
void WorkerObject::start() {
  if (!isolate_.get()) return;
  auto* core = playerCore(this);
  Aggregate* group = core->workerGroup();
  Isolate* worker = isolate_.get();
  // A failed worker is in state 7: told apart from a started one first,
  // or its own error could never be raised.
  if (worker->failed()) toplevel()->throwIllegalOperationError(kWorkerFailedBefore);
  if (group->getIsolateState(worker) != kWorkerNew) toplevel()->throwIllegalOperationError(kWorkerAlreadyStarted);
  Isolate* self = currentIsolate(core);
  if (!self || worker->parentId() != self->id()) toplevel()->throwIllegalOperationError(kOnlyParentStarts);
  // The worker runs a private copy: bytes changed after this do not reach it.
  if (auto* bytes = dynamic_cast<ByteArrayObject*>(byteCode_.get()))
    worker->setCode(bytes->bytes().readableData(), bytes->bytes().length());
  // Its contents have been handed over, so the reference is dropped and the collector may free the
  // script's array.
  byteCode_ = nullptr;
  isolate()->holdHostClock();
  // Comes last because the worker may run on its own thread from here on; its code has to be in
  // place by then.
  group->startIsolate(worker);
}

bool WorkerObject::terminate() {
  diagnosticLogf(kWorkerLogLevel, "Worker\t%p\tTermination", static_cast<void*>(this));
  // get_isPrimordial is false for an unbound worker, so that case falls through to the plain false
  // below instead of raising the error.
  if (get_isPrimordial()) toplevel()->throwIllegalOperationError(kPrimordialTerminate);
  if (!isolate_.get()) return false;
  // This is a request made by id, not a wait for the worker's end: the result tells how the
  // request went, and the end itself is seen through workerState events.
  return playerCore(this)->workerGroup()->isolateRequestExit(isolate_.get()->id(), toplevel());
}

void WorkerObject::stateNotification() {
  // The event goes out before the live source is removed, so listeners still hear of the final
  // state. A worker without an isolate is treated as finished.
  dispatchPlainEvent(this, "workerState");
  int32_t state = isolate_.get() ? isolate_.get()->state() : kWorkerFinished;
  if (state == kWorkerFinished || state == kWorkerUnused || state == kWorkerEndedByHost)
    playerCore(this)->removeLiveEventSource(toplevel(), this);
}

bool WorkerClass::gcTrace(Collector* c, size_t cursor) {
  current_.trace(c);
  return ClassClosure::gcTrace(c, cursor);
}

// Made on first use and kept in current_, which gcTrace reports so that the object survives
// between reads. In a core without an isolate it is an unbound worker, whose state reads
// "aborted".
glint_system::Worker WorkerClass::get_current() {
  if (!current_.get()) {
    Isolate* self = isolateOfCore(core());
    ScriptObject* worker = nullptr;
    if (self) {
      worker = WorkerObject::wrapperFor(toplevel(), self);
    } else {
      worker = objectAt(construct(0, noArguments().data()));
    }
    current_ = worker;
  }
  glint_system::Worker out;
  out.p = current_.get();
  return out;
}

namespace {

// Workers need a runtime that accepts movies of version 49 or later (the
// main player's highest accepted version; a player outside a runtime
// takes the version the runtime starts with).
bool workersSupported(PlayerScriptCore* core) {
  // Each step may be missing: no player, no root player or no runtime. In those cases the starting
  // version decides instead.
  CorePlayer* main = core->player() ? core->player()->rootPlayer() : nullptr;
  const AppRuntime* runtime = main ? main->runtime() : nullptr;
  const int highest = runtime ? runtime->maxMovieVersion() : AppRuntime::kMaxMovieVersionAtStart;
  // 49 is accepted and 48 is not.
  return highest > 48;
}

}  // namespace

bool WorkerClass::get_isSupported() { return workersSupported(playerCore(this)); }

// --- WorkerDomain ---------------------------------------------------------------------

glint_system::Worker WorkerDomainObject::createWorker(pc::ObjectHandle bytes, bool giveAppPrivileges) {
  auto* core = playerCore(this);
  // Tested before the argument: where workers are unsupported the answer is an empty handle, even
  // for null bytes.
  if (!workersSupported(core)) return glint_system::Worker{};
  checkArgumentNotNull(this, bytes.p, "qpv");
  Atom made = core->workerClass(toplevel())->construct(0, noArguments().data());
  auto* worker = static_cast<WorkerObject*>(atomPointer(made));
  worker->setByteCode(bytes.p);
  // The calling isolate is passed as the parent, which is what start later compares against. If no
  // isolate is made, the worker is still returned but stays unbound: start then does nothing and
  // the state reads "aborted".
  if (Isolate* made = core->workerGroup()->newIsolate(currentIsolate(core))) {
    auto* isolate = static_cast<PlayerIsolate*>(made);
    isolate->setPrivilegeLimit(giveAppPrivileges ? 5 : 2);
    isolate->setTemplate(core->player()->rootPlayer(), core->player(), core->traceSink());
    // Bound only after the privilege limit and template are set, so script never sees a
    // half-configured isolate through this object.
    worker->bind(made);
  }
  glint_system::Worker out;
  out.p = worker;
  return out;
}

pc::ObjectHandle WorkerDomainObject::listWorkers() {
  auto* core = playerCore(this);
  Toplevel* top = toplevel();
  // Starts empty and grows by one per worker reported. The callback captures nothing, as it is
  // passed with a separate context pointer; that pointer must be a VectorInstanceBase on both
  // sides of the cast.
  VectorInstanceBase* list = newVectorOf(top, core->workerClass(top), 0);
  core->workerGroup()->listWorkers(
      top, [](void* context, Atom worker) { static_cast<VectorInstanceBase*>(context)->appendValue(worker); },
      list);
  return pc::ObjectHandle{list};
}

bool WorkerDomainClass::gcTrace(Collector* c, size_t cursor) {
  current_.trace(c);
  return ClassClosure::gcTrace(c, cursor);
}

glint_system::WorkerDomain WorkerDomainClass::get_current() {
  if (!current_.get()) current_ = objectAt(construct(0, noArguments().data()));
  glint_system::WorkerDomain out;
  out.p = current_.get();
  return out;
}

bool WorkerDomainClass::get_isSupported() { return workersSupported(playerCore(this)); }

// --- MessageChannel --------------------------------------------------------------------

// Runs on the thread that changed the link, under its monitor: it only
// posts to the owning worker's player.
class MessageChannelObject::LinkListener final : public ChannelLinkListener {
 public:
  LinkListener(PlayerIsolate* owner, MessageChannelLink* link, const void* object)
      : owner_(owner), link_(link), object_(reinterpret_cast<uintptr_t>(object)) {}
  // State changes are posted only while a script listens for them. Messages below are always
  // posted, because the channel also has to count those that arrive when nobody listens.
  void stateChanged(int32_t state) override {
    diagnosticLogf(kWorkerLogLevel, "MessageChannel\t%p\tState change\t%d", reinterpret_cast<void*>(object_), state);
    if (listensForState.load() && owner_.get())
      static_cast<PlayerIsolate*>(owner_.get())->postChannelStateChange(link_);
  }
  void messageAvailable() override {
    if (owner_.get()) static_cast<PlayerIsolate*>(owner_.get())->postChannelMessageAvailable(link_);
  }
  // Atomic because the owner's thread sets it while the thread that changes the link reads it.
  std::atomic<bool> listensForState{false};

 private:
  SharedRef<Isolate> owner_;
  MessageChannelLink* link_;  // the object holds the link while this is in it
  uintptr_t object_;          // the channel object's address, for the log only
};

MessageChannelObject::MessageChannelObject(DispatchTable* table, ScriptObject* delegate)
    : EventDispatcherObject(table, delegate) {
  diagnosticLogf(kWorkerLogLevel, "MessageChannel\t%p\tCreated", static_cast<void*>(this));
}

// The listener is taken off the link before it is deleted, so the link never calls a dead object,
// and before close, so this object's own closing is not reported back to it. Destroying a linked
// channel object closes the link.
MessageChannelObject::~MessageChannelObject() {
  diagnosticLogf(kWorkerLogLevel, "MessageChannel\t%p\tDestroyed", static_cast<void*>(this));
  if (MessageChannelLink* link = link_.get()) {
    if (listener_) link->removeListener(listener_);
    delete listener_;
    listener_ = nullptr;
    link->close();
  }
}

MessageChannelObject* MessageChannelObject::wrapperFor(Toplevel* toplevel, MessageChannelLink* link) {
  if (auto* found = dynamic_cast<MessageChannelObject*>(objectAt(toplevel->findSharedObjectWrapper(link))))
    return found;
  auto* core = static_cast<PlayerScriptCore*>(toplevel->core());
  Atom made = core->apiClass(toplevel, kMessageChannelClassNumber)->construct(0, noArguments().data());
  auto* channel = static_cast<MessageChannelObject*>(atomPointer(made));
  channel->setLink(link);
  // Returns the new object directly, as a lookup could miss it: setLink registers a wrapper only
  // in an isolate at one end of the channel. Elsewhere each call makes a new object.
  return channel;
}

void MessageChannelObject::setLink(MessageChannelLink* link) {
  // A channel keeps its first link for life; this also prevents a second listener from being made.
  if (link_.get()) return;
  diagnosticLogf(kWorkerLogLevel, "MessageChannel\t%p\tInitializing link\t%p", static_cast<void*>(this),
                 static_cast<void*>(link));
  link_ = link;
  PlayerIsolate* self = currentIsolate(core());
  const int32_t id = self ? self->id() : 0;
  // The test of self matters: without an isolate the id is 0, the same value an unbound worker
  // gives a link, and that match must not grant a role.
  isSender_ = self && id == link->senderId();
  isReceiver_ = self && id == link->receiverId();
  if (isSender_ || isReceiver_) toplevel()->getOrAddSharedObjectWrapper(link, this);
  listener_ = new LinkListener(self, link, this);
  link->addListener(listener_);
  // Messages queued before the listener was attached raised no notification here, so they are
  // counted now and made up for by dispatchPending.
  pending_ = link->queuedCount();
}

// Raises the closed-channel error, except while the core shuts down or when the calling worker is
// itself ending; then it returns quietly. Callers therefore need a way on after the call.
void MessageChannelObject::closedCheck() {
  auto* core = playerCore(this);
  if (core->isShuttingDown()) return;
  PlayerIsolate* self = currentIsolate(core);
  if (self && !self->isPrimordial() && (self->isGone() || self->interrupted())) return;
  toplevel()->throwIOError(kChannelClosed);
}

void MessageChannelObject::send(pc::Value message, int32_t queueLimit) {
  TelemetrySpan span(core(), ".player.message.send");
  // This also guards what follows: isSender_ is set only in setLink, with a link and an isolate
  // present, so neither is null below. receive relies on isReceiver_ in the same way for its link.
  if (!isSender_) toplevel()->throwArgumentError(kNotASender);
  MessageChannelLink* link = link_.get();
  // Sending needs an open link, so a closing one refuses too. receive refuses only a closed link,
  // which lets messages still queued be read while the channel is closing.
  if (link->state() != MessageChannelLink::kOpen) {
    closedCheck();
    return;
  }
  auto* core = playerCore(this);
  PlayerIsolate* self = currentIsolate(core);
  Toplevel* top = toplevel();
  const Atom value = Atom(message.word());
  // The item is made inside the link's send through the callback rather than beforehand. The
  // callback refers to this call's locals, so it is valid only while send runs.
  MessageChannelLink::SendResult result =
      link->send(self, queueLimit, [&] { return self->makeChannelItem(top, value); });
  if (result == MessageChannelLink::kSent) return;
  diagnosticLogf(kWorkerLogLevel, "MessageChannel\t%p\tLink send failure\t%p", static_cast<void*>(this),
                 static_cast<void*>(link));
  // A message that was not queued is never reported as sent: the
  // termination (or the script timeout) that ended the wait unwinds, and
  // whatever else stopped it is the closed channel's error.
  if (result == MessageChannelLink::kInterrupted) core->workerGroup()->handleInterruptedWait(top);
  // closedCheck may return quietly; the throw after it makes sure that an unsent message still
  // ends in an error.
  if (link->state() != MessageChannelLink::kOpen) closedCheck();
  top->throwIOError(kChannelClosed);
}

pc::Value MessageChannelObject::receive(bool blockUntilReceived) {
  TelemetrySpan span(core(), ".player.message.receive");
  if (!isReceiver_) toplevel()->throwArgumentError(kNotAReceiver);
  MessageChannelLink* link = link_.get();
  if (link->state() == MessageChannelLink::kClosed) {
    closedCheck();
    return pc::Value::undefined();
  }
  auto* core = playerCore(this);
  ChannelItem* raw = nullptr;
  MessageChannelLink::ReceiveResult result = link->receive(currentIsolate(core), blockUntilReceived, &raw);
  // Takes ownership at once, so the item is freed on each way out, including when materialize
  // throws.
  std::unique_ptr<ChannelItem> item(raw);
  switch (result) {
    case MessageChannelLink::kReceived:
      // The value is made in the receiver's toplevel. A message that arrived without an item reads
      // as undefined.
      return item ? pc::Value::fromWord(item->materialize(toplevel())) : pc::Value::undefined();
    case MessageChannelLink::kReceiveInterrupted:
      core->workerGroup()->handleInterruptedWait(toplevel());
      return pc::Value::undefined();
    case MessageChannelLink::kStopped:
      // A stopped wait is an error only if the channel is closed; otherwise the answer is
      // undefined, the same as for the remaining results. A script cannot tell these from a sent
      // undefined by the value alone.
      if (link->state() == MessageChannelLink::kClosed) closedCheck();
      return pc::Value::undefined();
    default:
      return pc::Value::undefined();
  }
}

bool MessageChannelObject::get_messageAvailable() { return link_.get() && link_.get()->messageAvailable(); }

void MessageChannelObject::close() {
  diagnosticLogf(kWorkerLogLevel, "MessageChannel\t%p\tClose request\t%p", static_cast<void*>(this),
                 static_cast<void*>(link_.get()));
  if (link_.get()) link_.get()->close();
}

String* MessageChannelObject::get_state() {
  static constexpr const char* kNames[3] = {"OPEN", "CLOSING", "CLOSED"};
  // A channel without a link counts as closed. The link's states 0, 1 and 2 index the names
  // directly, so the order of the table must match them.
  int32_t state = link_.get() ? link_.get()->state() : MessageChannelLink::kClosed;
  if (state < 0 || state > 2) return nullptr;
  return enumConstant(toplevel(), kMessageChannelStateClassNumber, kNames[state]);
}

// A state listener only switches posting on, while a message listener also receives the backlog.
// If three messages came while nobody listened, pending_ is 3 and adding a "channelMessage"
// listener fires three events before this returns.
void MessageChannelObject::addEventListener(String* type, pc::ObjectHandle listener, bool useCapture,
                                            int32_t priority, bool useWeakReference) {
  if (!addListener(type, listener, useCapture, priority, useWeakReference)) return;
  std::string t = utf8Text(type);
  if (t == "channelState" && listener_) listener_->listensForState.store(true);
  if (t == "channelMessage") listensForMessages_ = true;
  if (listensForMessages_ && pending_ > 0) dispatchPending();
}

void MessageChannelObject::removeEventListener(String* type, pc::ObjectHandle listener, bool useCapture) {
  if (!removeListener(type, listener, useCapture)) return;
  std::string t = utf8Text(type);
  if (t == "channelState" && listener_) listener_->listensForState.store(false);
  // From here on arriving messages are counted in pending_ again, ready for the next listener.
  if (t == "channelMessage") listensForMessages_ = false;
}

void MessageChannelObject::dispatchPending() {
  // One event per message that arrived while nobody listened.
  int32_t count = pending_;
  // Cleared before the loop: a handler that adds another listener during these events would
  // otherwise find the old count and dispatch the same backlog again.
  pending_ = 0;
  for (int32_t i = 0; i < count; ++i) dispatchPlainEvent(this, "channelMessage");
}

void MessageChannelObject::stateNotification() {
  int32_t state = link_.get() ? link_.get()->state() : MessageChannelLink::kClosed;
  // The state is read now, not when the change was posted. If the link goes from closing (1) to
  // closed (2) before the first post is handled, both posts read 2: the first dispatches an event
  // and the second is dropped here.
  if (state == lastState_) return;
  lastState_ = state;
  dispatchPlainEvent(this, "channelState");
}

void MessageChannelObject::messageNotification() {
  // Each message leads to one event, either at once or, counted in pending_, when a listener is
  // added. The event carries no message; the script fetches it with receive.
  if (listensForMessages_) {
    pending_ = 0;
    dispatchPlainEvent(this, "channelMessage");
  } else {
    ++pending_;
  }
}

}  // namespace api::natives

// MessageChannel's one precompiled body.
