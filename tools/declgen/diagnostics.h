// Build-time diagnostics of the declaration tool. Every problem the loader
// would report at run time is found here instead and reported with the file
// and line of the declaration and the number of the load error it replaces,
// so a broken declaration fails the build rather than the first run.
#pragma once

#include <stdexcept>
#include <string>

namespace tq::declgen {

struct Diagnostic {
  std::string file;
  int line = 0;
  std::string message;
  // The load error the check replaces (1053, 1079, 1102, 1107, 1122), or 0
  // for checks of the tool's own rules.
  int replaces = 0;

  // "file:line: error: message (load error N)".
  std::string text() const;
};

// Thrown at the first error; the tool stops there, so one run reports one
// problem and never builds on a model it already knows is wrong.
class DeclError : public std::runtime_error {
 public:
  explicit DeclError(Diagnostic d) : std::runtime_error(d.text()), diag_(std::move(d)) {}
  const Diagnostic& diagnostic() const { return diag_; }

 private:
  Diagnostic diag_;
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& message,
                       int replaces = 0);

}  // namespace tq::declgen
