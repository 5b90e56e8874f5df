// Loader's precompiled bodies: the requests and bytes handed to the native
// half (loader_natives.h), and the child-list operations a Loader refuses
// (its one child is its load's).
#include "bodies/Display.bodies.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/Loader.h"
#include "api/glint/display/LoaderInfo.h"
#include "api/glint/desktop/IFilePromise.h"
#include "api/glint/events/ErrorEvent.h"
#include "api/glint/events/IEventDispatcher.h"
#include "api/glint/events/IOErrorEvent.h"
#include "api/glint/events/Event.h"
#include "api/glint/net/URLRequest.h"
#include "api/glint/system/LoaderContext.h"
#include "api/glint/system/SecurityDomain.h"
#include "api/library/net/Net.native.h"
#include "loader_natives.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"
#include "netbase/security/context_table.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"

#include <algorithm>
#include <cmath>

namespace api::impl {

using api::glint_display::DisplayObject;
using api::glint_display::Loader;
using api::glint_display::LoaderInfo;
using api::glint_desktop::IFilePromise;
using api::glint_events::IEventDispatcher;
using api::glint_events::IOErrorEvent;
using api::glint_events::Event;
using api::glint_net::URLRequest;
using api::glint_system::LoaderContext;

namespace {

constexpr int32_t kLoaderRefusesChildren = 2069;
constexpr int32_t kLoaderEmptyBytes = 2100;
constexpr int32_t kLoaderDigest = 2042;
constexpr int32_t kLoaderParentIsLoader = 2194;
constexpr int32_t kLoaderParametersNotStrings = 2196;
constexpr int32_t kLoaderInfoDispatchesNothing = 2118;
constexpr int32_t kLoaderOneDomainOnly = 3747;
constexpr uint32_t kJpegLoaderContextClass = 385;
constexpr int32_t kLoaderNotOpen = 2029;
constexpr int32_t kPromiseStreamError = 2032;
constexpr uint32_t kPromiseChunk = 200000;

natives::LoaderObject* loaderOf(NN<Loader> self) { return static_cast<natives::LoaderObject*>(self.p); }

[[noreturn]] void refuseChildOperation(pc::Frame& f) { f.toplevel()->throwIllegalOperationError(kLoaderRefusesChildren); }

// The one context value both loads read: an image decoding policy other
// than "onDemand" and "onLoad" (null, for loadBytes, keeps the default) is ArgumentError
// 2008. Both policies decode the same way here: an image's pixels are
// decoded before "init" (its Bitmap's BitmapData holds them from then on).
void checkDecodingPolicy(pc::Frame& f, LoaderContext context) {
  if (!context.p) return;
  tq::String* policy = f.deref(context).imageDecodingPolicy();
  if (!policy) return;
  const std::string text = tq::utf8Text(policy);
  if (text != "onDemand" && text != "onLoad") tq::check_raise::notAcceptedValue(f.toplevel(), "imageDecodingPolicy");
}

// Bytes come from no server: no security domain (2114) and no policy file
// (2115) can apply to them.
void checkBytesContext(pc::Frame& f, LoaderContext context) {
  if (!context.p) return;
  NN<LoaderContext> c = f.deref(context);
  if (c.securityDomain().p)
    f.toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, 2114,
                             {f.core()->newStringLatin1("LoaderContext.securityDomain")});
  if (c.checkPolicyFile())
    f.toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, 2115,
                             {f.core()->newStringLatin1("LoaderContext.checkPolicyFile")});
}

// LoaderContext.requestedContentParent, read under a root movie above
// version 10 only (else null): a Loader cannot take another's content
// (2194).
tq::ScriptObject* checkRequestedContentParent(pc::Frame& f, LoaderContext context) {
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  tq::CorePlayer* player = core->player();
  if (!context.p || !player || player->getRootMovieVersion() <= 10) return nullptr;
  auto* parent = static_cast<tq::ScriptObject*>(f.deref(context).requestedContentParent().p);
  if (parent && dynamic_cast<natives::LoaderObject*>(parent))
    f.toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, kLoaderParentIsLoader,
                             {f.core()->newStringLatin1("LoaderContext.requestedContentParent")});
  return parent;
}

// LoaderContext.parameters, for content of a root movie above version 10:
// string values only (2196, before the load starts), copied for the
// content's loader info. Null: none.
tq::ScriptObject* contextParameters(pc::Frame& f, LoaderContext context) {
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  tq::CorePlayer* player = core->player();
  if (!context.p || !player || player->getRootMovieVersion() <= 10) return nullptr;
  const tq::Atom given = f.deref(context).parameters().word();
  if (!tq::atomIsObject(given) || tq::atomIsNull(given)) return nullptr;
  auto* from = static_cast<tq::ScriptObject*>(tq::atomPointer(given));
  tq::Atom argv[1] = {tq::kNullObjectAtom};
  auto* copy = static_cast<tq::ScriptObject*>(
      tq::atomPointer(f.toplevel()->builtinClass(tq::builtin_classes::kObject)->construct(0, argv)));
  for (int32_t i = from->nextNameIndex(0); i > 0; i = from->nextNameIndex(i)) {
    const tq::Atom value = from->nextValue(i);
    if (!tq::atomIsString(value))
      f.toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, kLoaderParametersNotStrings,
                               {f.core()->newStringLatin1("LoaderContext.parameters")});
    copy->setAtomProperty(from->nextName(i), value);
  }
  return copy;
}

// LoaderContext.applicationDomain when it is a domain handle.
tq::ScriptObject* contextDomain(pc::Frame& f, LoaderContext context) {
  if (!context.p) return nullptr;
  const tq::Atom d = f.deref(context).applicationDomain().word();
  return tq::atomIsObject(d) && !tq::atomIsNull(d) ? static_cast<tq::ScriptObject*>(tq::atomPointer(d)) : nullptr;
}

// A JPEGLoaderContext's deblocking filter as the image's deblocking word
// (x 256, rounded; 0 to 65535, NaN 0), for callers of version 10 and above.
uint32_t deblockingWord(pc::Frame& f, LoaderContext context) {
  if (!context.p) return 0;
  tq::SecurityContext* caller = tq::currentSecurityContext(f.toplevel());
  if (!caller || caller->version < 10) return 0;
  const tq::Atom c = pc::Value::ofObject(context.p).word();
  tq::ClassClosure* jpeg = static_cast<tq::PlayerScriptCore*>(f.core())->apiClass(f.toplevel(), kJpegLoaderContextClass);
  if (!jpeg || !jpeg->isType(c)) return 0;
  // A getter that throws counts as no filter.
  double filter = 0;
  tq::runTryCatch(
      f.core(), [&] { filter = tq::atomToNumber(f.toplevel()->getPublicProperty(c, "deblockingFilter")); },
      [&](tq::Exception* e) {
        if (e->flags() & tq::Exception::kNotCatchableByScript) f.core()->throwException(e);
      },
      tq::TryFrame::kCatchAll);
  if (!(filter > 0)) return 0;
  return uint32_t(std::min(65535.0, std::round(filter * 256.0)));
}

// `load` needs a decoding policy: a context whose policy script set to
// null is an ArgumentError of no message and number 0, before anything of
// the load is looked at (loadBytes takes it as the default).
void refuseNullDecodingPolicy(pc::Frame& f, LoaderContext context) {
  if (!context.p || f.deref(context).imageDecodingPolicy()) return;
  tq::Atom argv[3] = {tq::kNullObjectAtom, f.core()->newStringLatin1("")->toAtom(), tq::atomFromInt32(0)};
  tq::throwAtom(f.core(), f.toplevel()->builtinClass(tq::builtin_classes::kArgumentError)->construct(2, argv));
}

// Both loads first give the context a copy of its parameters (a new
// Object of the same enumerable properties, whatever the values), so what
// the caller changes in its object afterwards reaches no load.
void copyContextParameters(pc::Frame& f, LoaderContext context) {
  if (!context.p) return;
  NN<LoaderContext> c = f.deref(context);
  const tq::Atom given = c.parameters().word();
  if (tq::atomIsNull(given) || tq::atomIsUndefined(given)) return;
  tq::Atom argv[1] = {tq::kNullObjectAtom};
  const tq::Atom copy = f.toplevel()->builtinClass(tq::builtin_classes::kObject)->construct(0, argv);
  auto* to = static_cast<tq::ScriptObject*>(tq::atomPointer(copy));
  if (tq::atomIsObject(given)) {
    auto* from = static_cast<tq::ScriptObject*>(tq::atomPointer(given));
    for (int32_t i = from->nextNameIndex(0); i > 0; i = from->nextNameIndex(i))
      to->setAtomProperty(from->nextName(i), from->nextValue(i));
  }
  c.set_parameters(pc::Value::ofObject(to));
}

void keepParameters(natives::LoaderObject* loader, tq::ScriptObject* parameters) {
  if (natives::LoaderInfoObject* info = loader->state()->info(); info && parameters) info->setParameters(parameters);
}

}  // namespace

void Loader_load(pc::FrameOf<Loader>& f, NN<Loader> self, URLRequest request, LoaderContext context) {
  refuseNullDecodingPolicy(f, context);
  copyContextParameters(f, context);
  if (!request.p) tq::check_raise::nullArgument(f.toplevel(), "request");
  // A digest names a signed library, which a Loader does not load.
  if (f.deref(request).digest()) f.toplevel()->throwIOError(kLoaderDigest);
  natives::ScriptLoadRequest load = natives::gatherLoadRequest(f, request);
  checkDecodingPolicy(f, context);
  tq::ScriptObject* parent = checkRequestedContentParent(f, context);
  tq::ScriptObject* parameters = contextParameters(f, context);
  const uint32_t deblocking = deblockingWord(f, context);
  loaderOf(self)->startLoad(load, contextDomain(f, context),
                            context.p ? static_cast<tq::ScriptObject*>(f.deref(context).securityDomain().p) : nullptr,
                            context.p && f.deref(context).checkPolicyFile());
  keepParameters(loaderOf(self), parameters);
  loaderOf(self)->state()->setRequestedParent(parent);
  loaderOf(self)->state()->setDeblocking(deblocking);
}

void Loader_loadBytes(pc::FrameOf<Loader>& f, NN<Loader> self, pc::ObjectHandle bytes, LoaderContext context) {
  copyContextParameters(f, context);
  if (!bytes.p) tq::check_raise::nullArgument(f.toplevel(), "bytes");
  auto* array = static_cast<tq::ByteArrayObject*>(bytes.p);
  // An array shared between workers could change under the copy (3735).
  tq::SharedByteArrayGuard guard(array, f.toplevel());
  if (array->bytes().length() == 0) f.toplevel()->throwArgumentError(kLoaderEmptyBytes);
  checkDecodingPolicy(f, context);
  tq::ScriptObject* parent = checkRequestedContentParent(f, context);
  checkBytesContext(f, context);
  tq::ScriptObject* parameters = contextParameters(f, context);
  const uint32_t deblocking = deblockingWord(f, context);
  loaderOf(self)->startLoadBytes(array, contextDomain(f, context));
  keepParameters(loaderOf(self), parameters);
  loaderOf(self)->state()->setRequestedParent(parent);
  loaderOf(self)->state()->setDeblocking(deblocking);
}

// --- file promises ---------------------------------------------------------------

namespace {

using PromiseRead = natives::LoaderState::PromiseRead;

PromiseRead& promiseRead(NN<Loader> self) { return loaderOf(self)->state()->promiseRead(); }

pc::Value valueOf(tq::ScriptObject* o) { return o ? pc::Value::ofObject(o) : pc::Value::null(); }

// The promise's events and the listener each reaches, in the order they
// are added and removed.
struct PromiseListener {
  pc::StrLit type;
  int listener;
};
constexpr int kOnComplete = 0, kOnProgress = 1, kOnClose = 2, kOnIOError = 3;
const PromiseListener kPromiseListeners[] = {
    {"complete"_s, kOnComplete}, {"progress"_s, kOnProgress}, {"socketData"_s, kOnProgress},
    {"close"_s, kOnClose},       {"ioError"_s, kOnIOError},
};

void unregisterPromiseListeners(pc::Frame& f, NN<Loader> self) {
  PromiseRead& read = promiseRead(self);
  tq::ScriptObject* events = read.events.get();
  if (!events) return;
  for (const PromiseListener& l : kPromiseListeners)
    f.call(pc::Value::ofObject(events), "removeEventListener"_n, l.type, valueOf(read.listeners[l.listener].get()),
           false);
}

// Whatever the stream holds goes to the load: whole chunks while more than
// one is there, then the rest (the native half empties the buffer each
// time).
void readPromiseBytes(pc::Frame& f, NN<Loader> self) {
  PromiseRead& read = promiseRead(self);
  if (!read.stream.get()) return;
  natives::LoaderState* state = loaderOf(self)->state();
  auto stream = [&] {
    tq::ScriptObject* s = read.stream.get();
    if (!s) f.throwNullReference();
    return pc::Value::ofObject(s);
  };
  auto available = [&] { return f.toUint32(f.get(stream(), "bytesAvailable"_n)); };
  auto readChunk = [&](uint32_t length) {
    auto* buffer = static_cast<tq::ByteArrayObject*>(read.buffer.get());
    f.call(stream(), "readBytes"_n, valueOf(buffer), 0u, length);
    if (buffer && !state->promiseData(buffer)) {
      // A movie's code refused its domain: the read ends here.
      unregisterPromiseListeners(f, self);
      read.reading = false;
      f.toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, kLoaderOneDomainOnly);
    }
  };
  // A stream whose count does not drop as it is read would hold the
  // player in this loop for good: what it says is left is read once more
  // and the read ends.
  for (uint32_t left = available(); left > kPromiseChunk && read.reading;) {
    readChunk(kPromiseChunk);
    const uint32_t now = available();
    if (now >= left) break;
    left = now;
  }
  if (read.reading) readChunk(available());
}

}  // namespace

void Loader_loadFilePromise(pc::FrameOf<Loader>& f, NN<Loader> self, IFilePromise promise, LoaderContext context) {
  copyContextParameters(f, context);
  // An ArgumentError here, where a null request or bytes is a TypeError.
  tq::throwIfNullAsArgumentError(f, promise.p, "promise");
  checkDecodingPolicy(f, context);
  tq::ScriptObject* parent = checkRequestedContentParent(f, context);
  checkBytesContext(f, context);
  tq::ScriptObject* parameters = contextParameters(f, context);
  const uint32_t deblocking = deblockingWord(f, context);
  natives::LoaderObject* loader = loaderOf(self);
  loader->startPromiseLoad(contextDomain(f, context));
  keepParameters(loader, parameters);
  natives::LoaderState* state = loader->state();
  state->setRequestedParent(parent);
  state->setDeblocking(deblocking);
  state->dispatchPromiseOpen();
  PromiseRead& read = state->promiseRead();
  read.buffer = f.derefObject(f.construct(f.getDefinition("glint.utils::ByteArray"_n)));
  const bool async = f.deref(promise).isAsync();
  if (async) {
    // A promise that is no event dispatcher takes no listener (1009).
    IEventDispatcher events = f.as<IEventDispatcher>(pc::Value::ofObject(promise.p));
    read.events = static_cast<tq::ScriptObject*>(events.p);
    if (!read.listeners[0].get()) self._makePromiseListeners();
    for (const PromiseListener& l : kPromiseListeners)
      f.deref(events).addEventListener(f.str(l.type), pc::ObjectHandle{read.listeners[l.listener].get()}, false, 0,
                                       false);
  }
  read.stream = static_cast<tq::ScriptObject*>(f.deref(promise).open().p);
  if (!read.stream.get()) {
    unregisterPromiseListeners(f, self);
    state->promiseFailed(kPromiseStreamError);
    return;
  }
  read.reading = true;
  if (async) return;
  readPromiseBytes(f, self);
  if (read.reading) state->promiseEnded();
}

void Loader__makePromiseListeners(pc::FrameOf<Loader>& f, NN<Loader> self) {
  auto act = f.newActivation<Loader__makePromiseListeners_Act>();
  act.set_owner(self);
  PromiseRead& read = promiseRead(self);
  read.listeners[kOnComplete] = f.derefObject(f.newClosure(kFn_Loader__makePromiseListeners_onComplete, act));
  read.listeners[kOnProgress] = f.derefObject(f.newClosure(kFn_Loader__makePromiseListeners_onProgress, act));
  read.listeners[kOnClose] = f.derefObject(f.newClosure(kFn_Loader__makePromiseListeners_onClose, act));
  read.listeners[kOnIOError] = f.derefObject(f.newClosure(kFn_Loader__makePromiseListeners_onIOError, act));
}

void Loader__makePromiseListeners_onComplete(pc::Frame& f, pc::Value, Event) {
  NN<Loader> self = f.deref(f.closureScope<Loader__makePromiseListeners_Act>().owner());
  unregisterPromiseListeners(f, self);
  if (promiseRead(self).reading) {
    readPromiseBytes(f, self);
    loaderOf(self)->state()->promiseEnded();
  }
  promiseRead(self).reading = false;
}

void Loader__makePromiseListeners_onProgress(pc::Frame& f, pc::Value, Event) {
  readPromiseBytes(f, f.deref(f.closureScope<Loader__makePromiseListeners_Act>().owner()));
}

void Loader__makePromiseListeners_onClose(pc::Frame& f, pc::Value, Event) {
  NN<Loader> self = f.deref(f.closureScope<Loader__makePromiseListeners_Act>().owner());
  unregisterPromiseListeners(f, self);
  promiseRead(self).reading = false;
  loaderOf(self)->state()->promiseEnded();
}

void Loader__makePromiseListeners_onIOError(pc::Frame& f, pc::Value, IOErrorEvent event) {
  NN<Loader> self = f.deref(f.closureScope<Loader__makePromiseListeners_Act>().owner());
  unregisterPromiseListeners(f, self);
  promiseRead(self).reading = false;
  loaderOf(self)->state()->promiseFailed(f.deref(event).errorID());
}

void Loader_promiseReadBytes(pc::FrameOf<Loader>& f, NN<Loader> self) { readPromiseBytes(f, self); }

void Loader_unregisterPromiseStreamListeners(pc::FrameOf<Loader>& f, NN<Loader> self) {
  unregisterPromiseListeners(f, self);
}

// A promise being read stops and is closed; then the content goes.
void Loader_unload(pc::FrameOf<Loader>& f, NN<Loader> self) {
  PromiseRead& read = promiseRead(self);
  read.reading = false;
  if (tq::ScriptObject* events = read.events.get()) {
    IFilePromise promise = f.as<IFilePromise>(pc::Value::ofObject(events));
    unregisterPromiseListeners(f, self);
    f.deref(promise).close();
  }
  loaderOf(self)->unload();
}

void Loader_close(pc::FrameOf<Loader>& f, NN<Loader> self) {
  PromiseRead& read = promiseRead(self);
  if (tq::ScriptObject* events = read.events.get()) {
    if (!read.reading) f.toplevel()->throwIOError(kLoaderNotOpen);
    IFilePromise promise = f.as<IFilePromise>(pc::Value::ofObject(events));
    unregisterPromiseListeners(f, self);
    f.deref(promise).close();
  }
  read.reading = false;
  loaderOf(self)->close();
}

DisplayObject Loader_addChild(pc::FrameOf<Loader>& f, NN<Loader>, DisplayObject) { refuseChildOperation(f); }

DisplayObject Loader_addChildAt(pc::FrameOf<Loader>& f, NN<Loader>, DisplayObject, int32_t) {
  refuseChildOperation(f);
}

DisplayObject Loader_removeChild(pc::FrameOf<Loader>& f, NN<Loader>, DisplayObject) { refuseChildOperation(f); }

DisplayObject Loader_removeChildAt(pc::FrameOf<Loader>& f, NN<Loader>, int32_t) { refuseChildOperation(f); }

void Loader_setChildIndex(pc::FrameOf<Loader>& f, NN<Loader>, DisplayObject, int32_t) { refuseChildOperation(f); }

bool LoaderInfo_dispatchEvent(pc::FrameOf<LoaderInfo>& f, NN<LoaderInfo>, Event) {
  f.toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, kLoaderInfoDispatchesNothing);
}

}  // namespace api::impl
