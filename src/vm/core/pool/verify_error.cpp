/*
 * Carries an error's class, number and arguments to a thrown exception, or ends the process
 * through internalError when no raiser is given or one returns.
 */
#include "vm/core/pool/verify_error.h"

#include <cstdio>
#include <cstdlib>

#include "vm/core/errors/error_messages.h"

namespace tq {

std::string_view errorTemplate(int id) {
  const char* text = errorMessageText(id);
  return text ? std::string_view(text) : std::string_view();
}

std::string formatErrorMessage(int id, const std::vector<std::string>& args) {
  // A missing argument becomes null: with one entry, arg(1) and arg(2) are null. Entries past the
  // third are ignored.
  auto arg = [&](size_t i) { return i < args.size() ? args[i].c_str() : nullptr; };
  return formatErrorMessageText(errorTemplate(id), arg(0), arg(1), arg(2));
}

void ErrorRaiser::raise(ErrorClass cls, int id, std::initializer_list<std::string> args) {
  doRaise(cls, id, std::vector<std::string>(args));
  // doRaise may return in some subclass; aborting here keeps the noreturn promise.
  internalError("error raiser returned");
}

RaisedError::RaisedError(ErrorClass cls, int id, std::vector<std::string> args)
    : cls_(cls), id_(id), args_(std::move(args)) {
  const char* name = cls == ErrorClass::VerifyError      ? "VerifyError"
                     : cls == ErrorClass::ReferenceError ? "ReferenceError"
                                                         : "TypeError";
  // Reads args_ because args was already moved from above. Number 1032 gives "VerifyError: Error
  // #1032: " and then the filled template.
  message_ =
      std::string(name) + ": Error #" + std::to_string(id) + ": " + formatErrorMessage(id, args_);
}

void ThrowingRaiser::doRaise(ErrorClass cls, int id, std::vector<std::string> args) {
  throw RaisedError(cls, id, std::move(args));
}

void raiseOrDie(ErrorRaiser* raiser, ErrorClass cls, int id,
                std::initializer_list<std::string> args) {
  if (raiser) raiser->raise(cls, id, args);
  internalError(formatErrorMessage(id, std::vector<std::string>(args)));
}

void internalError(std::string_view what) {
  // The explicit length matters, since a string_view need not end in a null byte.
  std::fprintf(stderr, "internal error: %.*s\n", int(what.size()), what.data());
  std::abort();
}

}  // namespace tq
