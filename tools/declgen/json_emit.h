// The model as JSON (<lib>.decl.json): classes with their members, method
// numbers and bindings, scripts. For audits and `declgen --describe`; keys
// and order are fixed, so the text only changes when the declarations do.
#pragma once

#include <string>

#include "model.h"

namespace tq::declgen {

std::string emitJson(const Library& lib);

// The member table of one class (by qualified or simple name), one line per
// member in trait order; throws DeclError when the library has no such class.
std::string describeClass(const Library& lib, const std::string& name);

}  // namespace tq::declgen
