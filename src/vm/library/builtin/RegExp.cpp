// RegExp's precompiled half: K3 test over the receiver's own exec, and the
// prototype functions (the receiver coerced to RegExp, 1034 otherwise).
#include "bodies/RegExp.bodies.h"
#include "builtin/RegExp.h"

namespace builtin::impl {

namespace {

pc::Value regExpReceiver(pc::Frame& f, pc::Value self) {
  return pc::Value::ofObject(f.deref(f.coerce<builtin::RegExp>(self)).p);
}

}  // namespace

// Through the method table, so a subclass's exec answers.
bool RegExp_test(pc::FrameOf<builtin::RegExp>& f, NN<builtin::RegExp> self, String* s) {
  return !f.call(pc::Value::ofObject(self.p), "K3::exec"_n, s).isNullOrUndefined();
}

String* RegExp_proto_toString(pc::Frame& f, pc::Value self) {
  pc::Value re = regExpReceiver(f, self);
  String* text = f.concat(f.concat(f.str("/"_s), f.toString(f.get(re, "source"_n))), f.str("/"_s));
  if (f.toBoolean(f.get(re, "global"_n))) text = f.concat(text, f.str("g"_s));
  if (f.toBoolean(f.get(re, "ignoreCase"_n))) text = f.concat(text, f.str("i"_s));
  if (f.toBoolean(f.get(re, "multiline"_n))) text = f.concat(text, f.str("m"_s));
  if (f.toBoolean(f.get(re, "dotall"_n))) text = f.concat(text, f.str("s"_s));
  if (f.toBoolean(f.get(re, "extended"_n))) text = f.concat(text, f.str("x"_s));
  return text;
}
pc::Value RegExp_proto_exec(pc::Frame& f, pc::Value self, pc::Value s) {
  return f.call(regExpReceiver(f, self), "K3::exec"_n, f.toString(s));
}
bool RegExp_proto_test(pc::Frame& f, pc::Value self, pc::Value s) {
  return f.toBoolean(f.call(regExpReceiver(f, self), "K3::test"_n, f.toString(s)));
}

}  // namespace builtin::impl
