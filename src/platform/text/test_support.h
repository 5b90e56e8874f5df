// Shared by the text tests.
#pragma once

#include <cstddef>
#include <string>

#include "platform/text/glint_string.h"

namespace tq {

// The whole text of a string (embedded NULs included) for comparisons and
// messages; "<null>" for none.
inline std::string str(const GlintString& s) {
  return s.text() ? std::string(s.text(), size_t(s.length())) : "<null>";
}

}  // namespace tq
