// Proxy's precompiled half: the default handlers, each raising the
// IllegalOperationError that says a subclass must override it.
#include "bodies/Proxy.bodies.h"
#include "builtin/Array.h"
#include "builtin/glint/errors/IllegalOperationError.h"
#include "builtin/glint/utils/Proxy.h"
#include "vm/exec/pcrt/support.h"

namespace builtin::impl {

namespace {

template <int32_t Id>
[[noreturn]] void notImplemented(pc::Frame& f) {
  f.throwError(f.classOf<builtin::glint_errors::IllegalOperationError>(), Id);
}

}  // namespace

pc::Value Proxy_getProperty(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, pc::Value) {
  notImplemented<2088>(f);
}
void Proxy_setProperty(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, pc::Value,
                       pc::Value) {
  notImplemented<2089>(f);
}
pc::Value Proxy_callProperty(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, pc::Value,
                             NN<builtin::Array>) {
  notImplemented<2090>(f);
}
bool Proxy_hasProperty(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, pc::Value) {
  notImplemented<2091>(f);
}
bool Proxy_deleteProperty(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, pc::Value) {
  notImplemented<2092>(f);
}
pc::Value Proxy_getDescendants(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>,
                               pc::Value) {
  notImplemented<2093>(f);
}
int32_t Proxy_nextNameIndex(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, int32_t) {
  notImplemented<2105>(f);
}
String* Proxy_nextName(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, int32_t) {
  notImplemented<2106>(f);
}
pc::Value Proxy_nextValue(pc::FrameOf<builtin::glint_utils::Proxy>& f, NN<builtin::glint_utils::Proxy>, int32_t) {
  notImplemented<2107>(f);
}

}  // namespace builtin::impl
