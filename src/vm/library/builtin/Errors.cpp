// The error classes' bodies: constructors that take the name from their
// own class's prototype, Error.prototype.toString, throwError and the class
// initializers that name each prototype.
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
#include "builtin/glint/errors/IOError.h"
#include "builtin/glint/errors/MemoryError.h"
#include "builtin/glint/errors/IllegalOperationError.h"
#include "builtin/glint/errors/EOFError.h"
#include "vm/builtins/core/object_natives.h"
#include "vm/core/model/class_closure.h"

namespace builtin::impl {

namespace {

// What `C.prototype.name` holds right now, read through the class's
// prototype getter: a script that renames a prototype renames the
// instances made afterwards.
template <class C>
pc::Value prototypeName(pc::Frame& f) {
  // C is fixed by the constructor that asks, not by the class of the instance. A script subclass
  // of RangeError that sets no name of its own is therefore named from RangeError's prototype.
  return f.get(f.classOf<C>().prototype(), "name"_n);
}

}  // namespace

// Runs as the class initializer and puts on the prototype what the constructors later read through
// prototypeName. It has to run before the first instance is made, or there would be no name of
// this class to copy.
void Error_cinit_call(pc::Frame& f, NN<builtin::Error::Class> self) {
  f.set(self.prototype(), "name"_n, "Error"_s);
  // Error's prototype alone gets a message as well; the initializers of the other classes below
  // set only the name.
  f.set(self.prototype(), "message"_n, "Error"_s);
}

void Error_ctor(pc::FrameOf<builtin::Error>& f, NN<builtin::Error> self, pc::Value message, pc::Value id) {
  // The message is stored as given, without conversion to String. Error_proto_toString depends on
  // this when it compares the message strictly.
  self.set_message(message);
  // The id is forced to a 32-bit integer, so undefined or text that is not a number becomes 0.
  set__errorID(self, f.toInt32(id));
  // The name is copied into the instance, so renaming the prototype later does not change errors
  // that already exist.
  self.set_name(prototypeName<builtin::Error>(f));
}

// "name: message" by the general addition (an undefined message reads
// "undefined", a numeric name its text); the name alone, coerced to String,
// for an empty message.
String* Error_proto_toString(pc::Frame& f, pc::Value self) {
  // The comparison is strict, so a message of 0, null or undefined is not equal to a string and
  // goes on to the concatenation below.
  if (f.strictEquals(f.get(self, "message"_n), pc::Value::of(f.str(""_s))))
    return f.coerceString(f.get(self, "name"_n));
  // The separator is added to the name first, which makes the left side text before the message is
  // joined. With the name RangeError and the message 7 the result is "RangeError: 7", and a
  // numeric name is not summed with a numeric message.
  pc::Value named = f.add(f.get(self, "name"_n), pc::Value::of(f.str(": "_s)));
  return f.toString(f.add(named, f.get(self, "message"_n)));
}

// The placeholders are filled in C++ (vm/builtins/core/error_text), so the
// error path needs no pattern engine; at most six arguments are read.
pc::Value Error_static_throwError(pc::Frame& f, NN<builtin::Error::Class>, builtin::K3_Class type, uint32_t index,
                                  NN<builtin::Array> rest) {
  tq::ClassClosure* cls = f.deref(pc::Value(type)).p->asClassClosure();
  // An object that is not a class gives a null closure. The raise has to leave the function,
  // because cls is used without another test further down.
  if (!cls) f.raise<builtin::TypeError>(1034, f.toString(pc::Value::ofObject(type.p)), f.str("Class"_s));
  tq::Atom args[6] = {};
  // The limit matches the size of args and must be applied before the loop. With eight extra
  // arguments count is 6 and the last two are ignored; with two, the remaining slots keep their
  // zero value and count tells how many are filled.
  uint32_t count = rest.length() < 6 ? rest.length() : 6;
  for (uint32_t i = 0; i < count; ++i) args[i] = rest.p->getUintProperty(i);
  // Control leaves by the exception thrown here, which is why no value is returned after it.
  tq::throwErrorWithArguments(f.toplevel(), cls, index, args, int32_t(count));
}

// The placeholder step as the block declares it: "%1" to "%6" select rest's
// elements 0 to 5 (the closure's scope), any other digit and a missing
// argument give "". The match is read with charAt, so null and undefined
// raise 1009 and 1010.
pc::Value Error_static_throwError_replacer(pc::Frame& f, pc::Value, pc::Value match, pc::Value, pc::Value) {
  // Index 1 is the character after the percent sign, so "%3" gives "3". For a match of one
  // character charAt gives an empty string.
  String* digit = f.toString(f.call(match, "charAt"_n, int32_t(1)));
  pc::Value none = pc::Value::of(f.str(""_s));
  // The length is tested before charCodeAt reads position 0, which an empty string does not have.
  if (digit->length() != 1) return none;
  uint32_t c = digit->charCodeAt(0);
  if (c < '1' || c > '6') return none;
  pc::Value rest = f.closureScope();
  uint32_t at = c - '1';
  // For "%3" at is 2, so rest needs at least three elements. With only two, 2 >= 2 holds and the
  // placeholder is replaced by nothing.
  if (double(at) >= f.toNumber(f.get(rest, "length"_n))) return none;
  return f.getByValue(rest, pc::Value::of(int32_t(at)));
}

void DefinitionError_cinit_call(pc::Frame& f, NN<builtin::DefinitionError::Class> self) {
  f.set(self.prototype(), "name"_n, "DefinitionError"_s);
}
void DefinitionError_ctor(pc::FrameOf<builtin::DefinitionError>& f, NN<builtin::DefinitionError> self, pc::Value message, pc::Value id) {
  f.superConstruct<builtin::Error>(self, message, id);
  // Must follow the super constructor: Error_ctor has just set the name from Error's prototype,
  // and this line replaces it. In the opposite order the instance would end up named "Error". The
  // classes below keep the same order.
  self.set_name(prototypeName<builtin::DefinitionError>(f));
}
void EvalError_cinit_call(pc::Frame& f, NN<builtin::EvalError::Class> self) {
  f.set(self.prototype(), "name"_n, "EvalError"_s);
}
void EvalError_ctor(pc::FrameOf<builtin::EvalError>& f, NN<builtin::EvalError> self, pc::Value message, pc::Value id) {
  f.superConstruct<builtin::Error>(self, message, id);
  self.set_name(prototypeName<builtin::EvalError>(f));
}
void RangeError_cinit_call(pc::Frame& f, NN<builtin::RangeError::Class> self) {
  f.set(self.prototype(), "name"_n, "RangeError"_s);
}
void RangeError_ctor(pc::FrameOf<builtin::RangeError>& f, NN<builtin::RangeError> self, pc::Value message, pc::Value id) {
  f.superConstruct<builtin::Error>(self, message, id);
  self.set_name(prototypeName<builtin::RangeError>(f));
}
void ReferenceError_cinit_call(pc::Frame& f, NN<builtin::ReferenceError::Class> self) {
  f.set(self.prototype(), "name"_n, "ReferenceError"_s);
}
void ReferenceError_ctor(pc::FrameOf<builtin::ReferenceError>& f, NN<builtin::ReferenceError> self, pc::Value message, pc::Value id) {
  f.superConstruct<builtin::Error>(self, message, id);
  self.set_name(prototypeName<builtin::ReferenceError>(f));
}
void SecurityError_cinit_call(pc::Frame& f, NN<builtin::SecurityError::Class> self) {
  f.set(self.prototype(), "name"_n, "SecurityError"_s);
}
void SecurityError_ctor(pc::FrameOf<builtin::SecurityError>& f, NN<builtin::SecurityError> self, pc::Value message, pc::Value id) {
  f.superConstruct<builtin::Error>(self, message, id);
  self.set_name(prototypeName<builtin::SecurityError>(f));
}
void SyntaxError_cinit_call(pc::Frame& f, NN<builtin::SyntaxError::Class> self) {
  f.set(self.prototype(), "name"_n, "SyntaxError"_s);
}
void SyntaxError_ctor(pc::FrameOf<builtin::SyntaxError>& f, NN<builtin::SyntaxError> self, pc::Value message, pc::Value id) {
  f.superConstruct<builtin::Error>(self, message, id);
  self.set_name(prototypeName<builtin::SyntaxError>(f));
}
void TypeError_cinit_call(pc::Frame& f, NN<builtin::TypeError::Class> self) {
  f.set(self.prototype(), "name"_n, "TypeError"_s);
}
void TypeError_ctor(pc::FrameOf<builtin::TypeError>& f, NN<builtin::TypeError> self, pc::Value message, pc::Value id) {
  f.superConstruct<builtin::Error>(self, message, id);
  // The class given to prototypeName has to be the constructor's own. Naming another one would
  // still compile and would label the instance with that class's name.
  self.set_name(prototypeName<builtin::TypeError>(f));
}
void URIError_cinit_call(pc::Frame& f, NN<builtin::URIError::Class> self) {
  f.set(self.prototype(), "name"_n, "URIError"_s);
}
void URIError_ctor(pc::FrameOf<builtin::URIError>& f, NN<builtin::URIError> self, pc::Value message, pc::Value id) {
  f.superConstruct<builtin::Error>(self, message, id);
  self.set_name(prototypeName<builtin::URIError>(f));
}
void VerifyError_cinit_call(pc::Frame& f, NN<builtin::VerifyError::Class> self) {
  f.set(self.prototype(), "name"_n, "VerifyError"_s);
}
void VerifyError_ctor(pc::FrameOf<builtin::VerifyError>& f, NN<builtin::VerifyError> self, pc::Value message, pc::Value id) {
  f.superConstruct<builtin::Error>(self, message, id);
  self.set_name(prototypeName<builtin::VerifyError>(f));
}
void UninitializedError_cinit_call(pc::Frame& f, NN<builtin::UninitializedError::Class> self) {
  f.set(self.prototype(), "name"_n, "UninitializedError"_s);
}
void UninitializedError_ctor(pc::FrameOf<builtin::UninitializedError>& f, NN<builtin::UninitializedError> self, pc::Value message, pc::Value id) {
  f.superConstruct<builtin::Error>(self, message, id);
  self.set_name(prototypeName<builtin::UninitializedError>(f));
}
void ArgumentError_cinit_call(pc::Frame& f, NN<builtin::ArgumentError::Class> self) {
  f.set(self.prototype(), "name"_n, "ArgumentError"_s);
}
void ArgumentError_ctor(pc::FrameOf<builtin::ArgumentError>& f, NN<builtin::ArgumentError> self, pc::Value message, pc::Value id) {
  f.superConstruct<builtin::Error>(self, message, id);
  self.set_name(prototypeName<builtin::ArgumentError>(f));
}

// The glint.errors classes convert their arguments and set no name.
void IOError_ctor(pc::FrameOf<builtin::glint_errors::IOError>& f, NN<builtin::glint_errors::IOError> self, String* message,
                       int32_t id) {
  // The parameters are already a String and an int, so they are wrapped as values again for
  // Error's constructor. As no name is set afterwards, the one from Error's prototype stays, and
  // the text of such an error begins with "Error" unless a script has renamed that prototype.
  f.superConstruct<builtin::Error>(self, pc::Value::of(message), pc::Value::of(id));
}
void MemoryError_ctor(pc::FrameOf<builtin::glint_errors::MemoryError>& f, NN<builtin::glint_errors::MemoryError> self, String* message,
                           int32_t id) {
  f.superConstruct<builtin::Error>(self, pc::Value::of(message), pc::Value::of(id));
}
void IllegalOperationError_ctor(pc::FrameOf<builtin::glint_errors::IllegalOperationError>& f, NN<builtin::glint_errors::IllegalOperationError> self, String* message,
                                     int32_t id) {
  f.superConstruct<builtin::Error>(self, pc::Value::of(message), pc::Value::of(id));
}
void EOFError_ctor(pc::FrameOf<builtin::glint_errors::EOFError>& f, NN<builtin::glint_errors::EOFError> self, String* message,
                        int32_t id) {
  // Passes through IOError's constructor and from there to Error's, so message and id are
  // unwrapped and wrapped once more on the way. The name again comes from Error's prototype.
  f.superConstruct<builtin::glint_errors::IOError>(self, pc::Value::of(message), pc::Value::of(id));
}

}  // namespace builtin::impl
