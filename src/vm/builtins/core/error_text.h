// Filling an error template's placeholders for Error.throwError, in C++ so
// the error path needs no pattern engine: "%1" to "%6" take arguments 1-6 by
// String conversion (null gives "null", undefined "undefined"); "%0",
// "%7"-"%9" and placeholders of missing arguments vanish; each occurrence is
// filled on its own, so a repeated placeholder repeats its argument. A '%'
// not followed by a digit stays. Arguments past the sixth are ignored.
#pragma once

#include <cstdint>

#include "vm/core/values/atom.h"

namespace tq {

class ScriptCore;
class String;

String* fillErrorPlaceholders(ScriptCore* core, String* tmpl, const Atom* args, int32_t argc);

}  // namespace tq
