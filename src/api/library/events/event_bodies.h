// What the event classes' bodies share: the text formatToString gives,
// for toString overrides that list their class name and properties.
#pragma once

#include <cstdint>

#include "vm/exec/pc/frame.h"

namespace api::natives {

// formatToString's text: "[" className, then per name in the Array
// " name=value" (a String value in double quotes; others as the script +
// converts them), then "]". Each value is read from `self` by name
// (ReferenceError 1069 for a missing one).
tq::String* formatEventTextOfArray(tq::pc::Frame& f, tq::pc::Value self, tq::String* className, tq::pc::Value names);

// toString's text: the receiver's own formatToString(className, names...),
// called by name so that a subclass overriding it is heard. The caller
// passes the name literal, since literals belong to its library's pool.
template <class... S>
tq::String* formatEvent(tq::pc::Frame& f, tq::pc::Value self, tq::pc::NameLit formatToString,
                        tq::pc::StrLit className, S... names) {
  return f.coerceString(f.call(self, formatToString, className, names...));
}

}  // namespace api::natives
