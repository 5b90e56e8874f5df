// Error's constructor and prototype toString. The VM constructs every error
// class with (message, id); each subclass passes both on and names the
// error after its class, as the full builtin library does.
#include "bodies/Errors.bodies.h"
#include "minbuiltin/Error.h"
#include "minbuiltin/DefinitionError.h"
#include "minbuiltin/EvalError.h"
#include "minbuiltin/RangeError.h"
#include "minbuiltin/ReferenceError.h"
#include "minbuiltin/SecurityError.h"
#include "minbuiltin/SyntaxError.h"
#include "minbuiltin/TypeError.h"
#include "minbuiltin/URIError.h"
#include "minbuiltin/VerifyError.h"
#include "minbuiltin/UninitializedError.h"
#include "minbuiltin/ArgumentError.h"
#include "minbuiltin/glint/errors/EOFError.h"
#include "minbuiltin/glint/errors/IOError.h"
#include "minbuiltin/glint/errors/IllegalOperationError.h"
#include "minbuiltin/glint/errors/MemoryError.h"

namespace minbuiltin::impl {

void Error_ctor(pc::FrameOf<minbuiltin::Error>& f, NN<minbuiltin::Error> self, pc::Value message, pc::Value id) {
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

namespace {

template <class E>
void constructError(pc::FrameOf<E>& f, NN<E> self, pc::Value message, pc::Value id, pc::StrLit name) {
  f.template superConstruct<typename E::Base>(self, message, id);
  self.set_name(pc::Value::of(f.str(name)));
}

}  // namespace

void DefinitionError_ctor(pc::FrameOf<minbuiltin::DefinitionError>& f, NN<minbuiltin::DefinitionError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "DefinitionError"_s);
}
void EvalError_ctor(pc::FrameOf<minbuiltin::EvalError>& f, NN<minbuiltin::EvalError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "EvalError"_s);
}
void RangeError_ctor(pc::FrameOf<minbuiltin::RangeError>& f, NN<minbuiltin::RangeError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "RangeError"_s);
}
void ReferenceError_ctor(pc::FrameOf<minbuiltin::ReferenceError>& f, NN<minbuiltin::ReferenceError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "ReferenceError"_s);
}
void SecurityError_ctor(pc::FrameOf<minbuiltin::SecurityError>& f, NN<minbuiltin::SecurityError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "SecurityError"_s);
}
void SyntaxError_ctor(pc::FrameOf<minbuiltin::SyntaxError>& f, NN<minbuiltin::SyntaxError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "SyntaxError"_s);
}
void TypeError_ctor(pc::FrameOf<minbuiltin::TypeError>& f, NN<minbuiltin::TypeError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "TypeError"_s);
}
void URIError_ctor(pc::FrameOf<minbuiltin::URIError>& f, NN<minbuiltin::URIError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "URIError"_s);
}
void VerifyError_ctor(pc::FrameOf<minbuiltin::VerifyError>& f, NN<minbuiltin::VerifyError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "VerifyError"_s);
}
void UninitializedError_ctor(pc::FrameOf<minbuiltin::UninitializedError>& f, NN<minbuiltin::UninitializedError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "UninitializedError"_s);
}
void ArgumentError_ctor(pc::FrameOf<minbuiltin::ArgumentError>& f, NN<minbuiltin::ArgumentError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "ArgumentError"_s);
}
void IOError_ctor(pc::FrameOf<minbuiltin::glint_errors::IOError>& f, NN<minbuiltin::glint_errors::IOError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "IOError"_s);
}
void MemoryError_ctor(pc::FrameOf<minbuiltin::glint_errors::MemoryError>& f, NN<minbuiltin::glint_errors::MemoryError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "MemoryError"_s);
}
void IllegalOperationError_ctor(pc::FrameOf<minbuiltin::glint_errors::IllegalOperationError>& f, NN<minbuiltin::glint_errors::IllegalOperationError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "IllegalOperationError"_s);
}
void EOFError_ctor(pc::FrameOf<minbuiltin::glint_errors::EOFError>& f, NN<minbuiltin::glint_errors::EOFError> self, pc::Value message, pc::Value id) {
  constructError(f, self, message, id, "EOFError"_s);
}

}  // namespace minbuiltin::impl
