/*
 * Scans the template once, left to right, appending plain stretches and converted arguments to the
 * output, so a "%1" inside an argument's own text is not expanded.
 */
#include "vm/builtins/core/error_text.h"

#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace tq {

String* fillErrorPlaceholders(ScriptCore* core, String* tmpl, const Atom* args, int32_t argc) {
  const int32_t length = tmpl->length();
  String* out = core->emptyString();
  int32_t copied = 0;  // tmpl[copied, i) is still to be appended
  for (int32_t i = 0; i + 1 < length; ++i) {
    if (tmpl->charCodeAt(i) != '%') continue;
    const uint32_t digit = tmpl->charCodeAt(i + 1);
    if (digit < '0' || digit > '9') continue;
    if (i > copied) out = String::concat(core, out, tmpl->substring(core, copied, i));
    // '0' gives -1, which the range test below drops.
    const int32_t index = static_cast<int32_t>(digit - '1');
    if (index >= 0 && index < 6 && index < argc) {
      out = String::concat(core, out, core->atomToString(args[index]));
    }
    copied = i + 2;
    ++i;
  }
  // Any placeholder moves copied to at least 2, so 0 means none was found.
  if (copied == 0) return tmpl;
  if (copied < length) out = String::concat(core, out, tmpl->substring(core, copied, length));
  return out;
}

}  // namespace tq
