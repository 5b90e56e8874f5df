// Script2Movie: calls between the two script engines are not available on
// this platform, so registering or making a call raises
// IllegalOperationError 2014; the other engine's entry is written out for
// when they are.
#include "bodies/Script2.bodies.h"
#include "api/glint/display/Script2Movie.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::glint_display::Script2Movie;

namespace {
[[noreturn]] void interopUnavailable(pc::Frame& f) { f.toplevel()->throwIllegalOperationError(2014); }
}  // namespace

// The callback table exists before the base constructor runs.
void Script2Movie_ctor(pc::FrameOf<Script2Movie>& f, NN<Script2Movie> self) {
  set_callbackTable(self, f.construct(f.getDefinition("Object"_n)));
  f.superConstruct<api::glint_display::DisplayObject>(self);
  // The other engine's entry (_callAS3) would be handed over here; this
  // platform's native side keeps nothing.
  Script2Movie__setCallAS3(f, self, pc::ObjectHandle{});
}

void Script2Movie_addCallback(pc::FrameOf<Script2Movie>& f, NN<Script2Movie> self, String* functionName,
                              pc::ObjectHandle closure) {
  if (!Script2Movie_get__interopAvailable(f, self)) interopUnavailable(f);
  pc::Value table = callbackTable(self);
  if (table.isNullOrUndefined()) f.nullError(table);
  table.object()->setAtomProperty(pc::Value::of(functionName).word(), pc::Value::ofObject(closure.p).word());
}

pc::Value Script2Movie_call(pc::FrameOf<Script2Movie>& f, NN<Script2Movie> self, String* functionName,
                            NN<builtin::Array> args) {
  if (!Script2Movie_get__interopAvailable(f, self)) interopUnavailable(f);
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.set(bytes, "objectEncoding"_n, int32_t(0));
  f.call(bytes, "writeObject"_n, args);
  Script2Movie__callAS2(f, self, functionName, pc::ObjectHandle{bytes.object()});
  if (f.toUint32(f.get(bytes, "length"_n)) == 0) return pc::Value::null();
  f.set(bytes, "position"_n, int32_t(0));
  return f.call(bytes, "readObject"_n);
}

void Script2Movie__callAS3(pc::FrameOf<Script2Movie>& f, NN<Script2Movie> self, String* functionName,
                           pc::ObjectHandle data) {
  pc::Value table = callbackTable(self);
  if (table.isNullOrUndefined()) f.nullError(table);
  pc::Value fn = f.getByValue(table, pc::Value::of(functionName));
  if (fn.isNullOrUndefined())
    f.toplevel()->throwError(tq::builtin_classes::kError, 2133, {functionName});
  if (data.isNull()) f.throwNullReference();
  pc::Value bytes = pc::Value::ofObject(data.p);
  pc::Value args = f.call(bytes, "readObject"_n);
  pc::Value result = f.call(fn, "apply"_n, pc::Value::null(), args);
  f.set(bytes, "position"_n, int32_t(0));
  f.set(bytes, "length"_n, int32_t(0));
  f.call(bytes, "writeObject"_n, result);
}

bool Script2Movie_get__interopAvailable(pc::FrameOf<Script2Movie>& f, NN<Script2Movie> self) { return false; }

void Script2Movie__callAS2(pc::FrameOf<Script2Movie>& f, NN<Script2Movie> self, String* functionName,
                           pc::ObjectHandle data) {}

void Script2Movie__setCallAS3(pc::FrameOf<Script2Movie>& f, NN<Script2Movie> self, pc::ObjectHandle closure) {}

}  // namespace api::impl
