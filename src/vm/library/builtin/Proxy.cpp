// Proxy's precompiled half: the default handlers, each raising the
// IllegalOperationError that says a subclass must override it.
#include "bodies/Proxy.bodies.h"
#include "builtin/Array.h"
#include "builtin/glint/errors/IllegalOperationError.h"
#include "builtin/glint/utils/Proxy.h"
#include "vm/exec/pcrt/support.h"

namespace builtin::impl {

namespace {

// The error number is checked against the message table where it is
// written (each call below).
[[noreturn]] void notImplemented(pc::Frame& f, pc::ErrNo<0> id) {
  // Because the function is declared noreturn, the handlers below need no return statement even
  // where they have a result type; a change that let it return would leave them without a value.
  f.throwError(f.classOf<builtin::glint_errors::IllegalOperationError>(), id);
}

}  // namespace

// The parameters after the frame are unnamed because nothing is read from them: the handler raises
// whatever the receiver or the property name is.
pc::Value Proxy_getProperty(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, pc::Value) {
  notImplemented(f, 2088);
}
void Proxy_setProperty(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, pc::Value,
                       pc::Value) {
  notImplemented(f, 2089);
}
// The argument array is not looked at either, so the error is the same for a call with or without
// arguments.
pc::Value Proxy_callProperty(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, pc::Value,
                             NN<builtin::Array>) {
  notImplemented(f, 2090);
}
bool Proxy_hasProperty(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, pc::Value) {
  notImplemented(f, 2091);
}
bool Proxy_deleteProperty(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, pc::Value) {
  notImplemented(f, 2092);
}
pc::Value Proxy_getDescendants(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>,
                               pc::Value) {
  notImplemented(f, 2093);
}
// The three enumeration handlers, from here to the end, use the separate number range 2105 to
// 2107; the property handlers above use 2088 to 2093.
int32_t Proxy_nextNameIndex(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, int32_t) {
  notImplemented(f, 2105);
}
String* Proxy_nextName(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, int32_t) {
  notImplemented(f, 2106);
}
pc::Value Proxy_nextValue(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, int32_t) {
  notImplemented(f, 2107);
}

}  // namespace builtin::impl
