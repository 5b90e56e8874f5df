#include "vm/core/pool/verify_error.h"

#include <cstdio>
#include <cstdlib>

namespace tq::abc {

std::string_view errorTemplate(int id) {
  using namespace error_ids;
  switch (id) {
    case kAmbiguous:
      return "%1 is ambiguous; Found more than one matching binding.";
    case kClassNotFound:
      return "Class %1 could not be found.";
    case kVoidOnlyReturn:
      return "Type void may only be used as a function return type.";
    case kMethodIndexRange:
      return "Method_info %1 exceeds method_count=%2.";
    case kCpoolIndexRange:
      return "Cpool index %1 is out of range %2.";
    case kCpoolWrongType:
      return "Cpool entry %1 is wrong type.";
    case kNotAbc:
      return "Not an ABC file.  major_version=%1 minor_version=%2.";
    case kUnsupportedTraitKind:
      return "Unsupported traits kind=%1.";
    case kMethodBeforeDefinition:
      return "MethodInfo-%1 referenced before definition.";
    case kNoEntryPoint:
      return "No entry point was found.";
    case kIllegalOverride:
      return "Illegal override of %1 in %2.";
    case kOnlyMethods:
      return "%1 can only contain methods.";
    case kClassBeforeDefinition:
      return "ClassInfo-%1 is referenced before definition.";
    case kClassIndexRange:
      return "ClassInfo %1 exceeds class_count=%2.";
    case kAlreadyBound:
      return "Function %1 has already been bound to %2.";
    case kNativeNotAllowed:
      return "Native methods are not allowed in loaded code.";
    case kIllegalNamespace:
      return "Illegal value for namespace.";
    case kIllegalDefault:
      return "Illegal default value for type %1.";
    case kFinalBase:
      return "Class %1 cannot extend final base class.";
    case kCorrupt:
      return "The ABC data is corrupt, attempt to read out of bounds.";
    case kCannotExtend:
      return "%1 cannot extend %2.";
    case kCannotImplement:
      return "%1 cannot implement %2.";
    case kDuplicateBody:
      return "Method %1 has a duplicate method body.";
    case kInterfaceBody:
      return "Interface method %1 has illegal method body.";
    default:
      return "";
  }
}

std::string formatErrorMessage(int id, const std::vector<std::string>& args) {
  std::string_view t = errorTemplate(id);
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '%' && i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '9') {
      size_t n = size_t(t[i + 1] - '1');
      if (n < args.size()) out += args[n];
      ++i;
    } else {
      out += t[i];
    }
  }
  return out;
}

void ErrorRaiser::raise(ErrorClass cls, int id, std::initializer_list<std::string> args) {
  doRaise(cls, id, std::vector<std::string>(args));
  internalError("error raiser returned");
}

RaisedError::RaisedError(ErrorClass cls, int id, std::vector<std::string> args)
    : cls_(cls), id_(id), args_(std::move(args)) {
  const char* name = cls == ErrorClass::VerifyError      ? "VerifyError"
                     : cls == ErrorClass::ReferenceError ? "ReferenceError"
                                                         : "TypeError";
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
  std::fprintf(stderr, "internal error: %.*s\n", int(what.size()), what.data());
  std::abort();
}

}  // namespace tq::abc
