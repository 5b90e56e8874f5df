// Error's constructor, prototype toString and throwError. The VM constructs every error
// class with (message, id); each subclass passes both on and names the
// error after its class, as the full builtin library does.
#include "bodies/Errors.bodies.h"
#include "builtin/Array.h"
#include "builtin/Error.h"
#include "builtin/DefinitionError.h"
#include "builtin/EvalError.h"
#include "builtin/RangeError.h"
#include "builtin/ReferenceError.h"
#include "builtin/SecurityError.h"
#include "builtin/SyntaxError.h"
#include "builtin/TypeError.h"
#include "builtin/URIError.h"
#include "builtin/VerifyError.h"
#include "builtin/UninitializedError.h"
#include "builtin/ArgumentError.h"
#include "builtin/glint/errors/EOFError.h"
#include "builtin/glint/errors/IOError.h"
#include "builtin/glint/errors/IllegalOperationError.h"
#include "builtin/glint/errors/MemoryError.h"
#include "vm/builtins/core/object_natives.h"
#include "vm/core/model/class_closure.h"

namespace builtin::impl {

void Error_ctor(pc::FrameOf<builtin::Error>& f, NN<builtin::Error> self, pc::Value message, pc::Value id) {
  self.set_message(message);
  self.set_name(pc::Value::of(f.str("Error"_s)));
  set__errorID(self, f.toInt32(id));
}

// "name: message", or the name alone for an empty message.
String* Error_proto_toString(pc::Frame& f, pc::Value self) {
  String* name = f.toString(f.get(self, "name"_n));
  pc::Value message = f.get(self, "message"_n);
  if (f.strictEquals(message, pc::Value::of(f.str(""_s)))) return name;
  return f.concat(f.concat(name, f.str(": "_s)), f.toString(message));
}

// The placeholders are filled in C++ (vm/builtins/core/error_text), so the
// error path needs no pattern engine; at most six arguments are read.
pc::Value Error_static_throwError(pc::Frame& f, NN<builtin::Error::Class>, builtin::K3_Class type, uint32_t index,
                                  NN<builtin::Array> rest) {
  tq::ClassClosure* cls = f.deref(pc::Value(type)).p->asClassClosure();
  if (!cls) f.raise<builtin::TypeError>(1034, f.toString(pc::Value::ofObject(type.p)), f.str("Class"_s));
  tq::Atom args[6] = {};
  uint32_t count = rest.length() < 6 ? rest.length() : 6;
  for (uint32_t i = 0; i < count; ++i) args[i] = rest.p->getUintProperty(i);
  tq::throwErrorWithArguments(f.toplevel(), cls, index, args, int32_t(count));
}

namespace {

template <class E>
void constructError(pc::FrameOf<E>& f, NN<E> self, pc::Value message, pc::Value id, pc::StrLit name) {
  f.template superConstruct<typename E::Base>(self, message, id);
  self.set_name(pc::Value::of(f.str(name)));
}

}  // namespace

void DefinitionError_ctor(pc::FrameOf<builtin::DefinitionError>& f, NN<builtin::DefinitionError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "DefinitionError"_s);
}
void EvalError_ctor(pc::FrameOf<builtin::EvalError>& f, NN<builtin::EvalError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "EvalError"_s);
}
void RangeError_ctor(pc::FrameOf<builtin::RangeError>& f, NN<builtin::RangeError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "RangeError"_s);
}
void ReferenceError_ctor(pc::FrameOf<builtin::ReferenceError>& f, NN<builtin::ReferenceError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "ReferenceError"_s);
}
void SecurityError_ctor(pc::FrameOf<builtin::SecurityError>& f, NN<builtin::SecurityError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "SecurityError"_s);
}
void SyntaxError_ctor(pc::FrameOf<builtin::SyntaxError>& f, NN<builtin::SyntaxError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "SyntaxError"_s);
}
void TypeError_ctor(pc::FrameOf<builtin::TypeError>& f, NN<builtin::TypeError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "TypeError"_s);
}
void URIError_ctor(pc::FrameOf<builtin::URIError>& f, NN<builtin::URIError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "URIError"_s);
}
void VerifyError_ctor(pc::FrameOf<builtin::VerifyError>& f, NN<builtin::VerifyError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "VerifyError"_s);
}
void UninitializedError_ctor(pc::FrameOf<builtin::UninitializedError>& f, NN<builtin::UninitializedError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "UninitializedError"_s);
}
void ArgumentError_ctor(pc::FrameOf<builtin::ArgumentError>& f, NN<builtin::ArgumentError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "ArgumentError"_s);
}
void IOError_ctor(pc::FrameOf<builtin::glint_errors::IOError>& f, NN<builtin::glint_errors::IOError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "IOError"_s);
}
void MemoryError_ctor(pc::FrameOf<builtin::glint_errors::MemoryError>& f, NN<builtin::glint_errors::MemoryError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "MemoryError"_s);
}
void IllegalOperationError_ctor(pc::FrameOf<builtin::glint_errors::IllegalOperationError>& f, NN<builtin::glint_errors::IllegalOperationError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "IllegalOperationError"_s);
}
void EOFError_ctor(pc::FrameOf<builtin::glint_errors::EOFError>& f, NN<builtin::glint_errors::EOFError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "EOFError"_s);
}

}  // namespace builtin::impl
