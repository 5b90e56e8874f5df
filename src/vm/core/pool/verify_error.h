// Raising the errors of block reading, pools, method descriptions and traits.
//
// The errors these layers raise are script errors (almost always VerifyError)
// that belong to the toplevel of the code that loads the block. The toplevel
// is built later, above this layer, so errors go out through `ErrorRaiser`, an
// interface the toplevel implements. Each error carries its number and the
// text arguments of its message, so callers (and tests) can check exactly
// what was raised. Where no raiser is given (builtin and internal types) the
// same faults are internal errors that end the process.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

enum class ErrorClass : uint8_t { VerifyError, ReferenceError, TypeError };

namespace error_ids {
inline constexpr int kAmbiguous = 1008;  // ReferenceError
inline constexpr int kClassNotFound = 1014;
inline constexpr int kVoidOnlyReturn = 1022;
inline constexpr int kMethodIndexRange = 1027;
inline constexpr int kCpoolIndexRange = 1032;
inline constexpr int kCpoolWrongType = 1033;
inline constexpr int kNotAbc = 1042;
inline constexpr int kUnsupportedTraitKind = 1045;
inline constexpr int kMethodBeforeDefinition = 1046;
inline constexpr int kNoEntryPoint = 1047;
inline constexpr int kIllegalOverride = 1053;
inline constexpr int kOnlyMethods = 1057;
inline constexpr int kClassBeforeDefinition = 1059;
inline constexpr int kClassIndexRange = 1060;
inline constexpr int kAlreadyBound = 1071;
inline constexpr int kNativeNotAllowed = 1079;
inline constexpr int kIllegalNamespace = 1080;
inline constexpr int kIllegalDefault = 1102;
inline constexpr int kFinalBase = 1103;
inline constexpr int kCorrupt = 1107;
inline constexpr int kCannotExtend = 1110;
inline constexpr int kCannotImplement = 1111;
inline constexpr int kDuplicateBody = 1121;
inline constexpr int kInterfaceBody = 1122;
}  // namespace error_ids

// The message template of an error number from the VM's message table ("%1",
// "%2", "%3" stand for the arguments), or "" for a number it does not hold.
std::string_view errorTemplate(int id);
// The template with its first three arguments put in.
std::string formatErrorMessage(int id, const std::vector<std::string>& args);

class ErrorRaiser {
 public:
  virtual ~ErrorRaiser() = default;
  // Never returns: an implementation throws (the script exception of its
  // toplevel). Should one return all the same, the process ends.
  [[noreturn]] void raise(ErrorClass cls, int id, std::initializer_list<std::string> args = {});

 protected:
  virtual void doRaise(ErrorClass cls, int id, std::vector<std::string> args) = 0;
};

// What `ThrowingRaiser` throws: a plain C++ exception carrying the error.
class RaisedError : public std::exception {
 public:
  RaisedError(ErrorClass cls, int id, std::vector<std::string> args);
  const char* what() const noexcept override { return message_.c_str(); }
  ErrorClass errorClass() const { return cls_; }
  int id() const { return id_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::string& message() const { return message_; }

 private:
  ErrorClass cls_;
  int id_;
  std::vector<std::string> args_;
  std::string message_;
};

// The raiser used until a toplevel exists, and by tests and tools.
class ThrowingRaiser : public ErrorRaiser {
 protected:
  void doRaise(ErrorClass cls, int id, std::vector<std::string> args) override;
};

// Raises through `raiser`, or ends the process as an internal error when
// there is none.
[[noreturn]] void raiseOrDie(ErrorRaiser* raiser, ErrorClass cls, int id,
                             std::initializer_list<std::string> args = {});
[[noreturn]] void internalError(std::string_view what);

}  // namespace tq
