/*
 * Formats a diagnostic as one line of text and throws it as a DeclError; a `replaces` of 0 adds no
 * load error suffix.
 */
#include "diagnostics.h"

namespace tq::declgen {

std::string Diagnostic::text() const {
  std::string out = file + ":" + std::to_string(line) + ": error: " + message;
  if (replaces) out += " (load error " + std::to_string(replaces) + ")";
  return out;
}

void fail(const std::string& file, int line, const std::string& message, int replaces) {
  throw DeclError(Diagnostic{file, line, message, replaces});
}

}  // namespace tq::declgen
