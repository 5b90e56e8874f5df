// XML, XMLList and QName's native classes and instances (vm/builtins/xml).
#pragma once

#include "vm/builtins/xml/xml_classes.h"

namespace tq {
// XMLList's K3 length (the instance's own length() counts its items as uint).
inline int32_t xmlListLength(ScriptObject* self) {
  return int32_t(static_cast<XMLListObject*>(self)->length());
}
}  // namespace tq
