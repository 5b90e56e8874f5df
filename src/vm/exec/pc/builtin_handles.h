// The builtin classes a library without a declared builtin dependency sees:
// Object (every class's root), Array (rest and arguments arrays) and the
// error classes bodies raise. Numbers are the builtin class table's.
//
// A library that depends on the builtin library gets these names from that
// library's generated handle header instead, with all their members. Their
// base-version views have no members: these handles declare no methods
// reached by dispatch id.
//
// Bodies spell them `builtin::Error` as they spell the declared library's,
// but they live in the inline namespace `builtin::fallback`: their linkage
// names differ from the declared library's `builtin::Error`, so one program
// may link the declared builtin library and libraries built against these
// without two definitions of one type. No translation unit includes both
// (the handle header of a library that sees the builtin library does not
// include this one).
#pragma once

#include "vm/exec/pc/handles.h"

namespace builtin {
inline namespace fallback {

#define TQ_PC_BUILTIN_HANDLE(Name, Base, number)                    \
  struct Name : Base {                                              \
    static constexpr tq::pc::ClassRef kClass{nullptr, number};      \
    struct Ops;                                                     \
    struct Class : tq::pc::ClassHandle {                            \
      struct Ops;                                                   \
    };                                                              \
    struct Super : Base::Super {};                                  \
  };                                                                \
  struct Name::Class::Ops : tq::pc::ClassHandle::Ops {};

TQ_PC_BUILTIN_HANDLE(Object, tq::pc::ObjectHandle, 0)
struct Object::Ops : tq::pc::ObjectHandle::Ops {};

TQ_PC_BUILTIN_HANDLE(Array, Object, 10)
struct Array::Ops : Object::Ops {
  uint32_t length() const;
  // The element at i (undefined past the end).
  tq::pc::Value at(uint32_t i) const;
};

TQ_PC_BUILTIN_HANDLE(Error, Object, 19)
struct Error::Ops : Object::Ops {
  // The error's number, message and name as script reads them (a caught
  // error's `e.errorID()` rather than a late-bound get by name).
  int32_t errorID() const;
  tq::pc::Value message() const;
  tq::pc::Value name() const;
};
TQ_PC_BUILTIN_HANDLE(RangeError, Error, 22)
struct RangeError::Ops : Error::Ops {};
TQ_PC_BUILTIN_HANDLE(ReferenceError, Error, 23)
struct ReferenceError::Ops : Error::Ops {};
TQ_PC_BUILTIN_HANDLE(TypeError, Error, 26)
struct TypeError::Ops : Error::Ops {};
TQ_PC_BUILTIN_HANDLE(VerifyError, Error, 28)
struct VerifyError::Ops : Error::Ops {};
TQ_PC_BUILTIN_HANDLE(ArgumentError, Error, 30)
struct ArgumentError::Ops : Error::Ops {};

#undef TQ_PC_BUILTIN_HANDLE

}  // namespace fallback
}  // namespace builtin
