// describeType: the XML form of a type description. It walks the tree that
// describeTypeJSON answers (declaration order, bases first, so the XML and
// JSON descriptions agree) and builds fresh elements: type, then its
// extendsClass, implementsInterface, constructor, constant/variable,
// accessor, method and metadata children, then one factory element holding
// the instance side.
#pragma once

#include <cstdint>

#include "vm/core/values/atom.h"

namespace tq {

class Toplevel;

// An XML value (1009/1010 for a missing description, traits, bases list or
// member; 1034 for metadata that is no Array).
Atom describeTypeXML(Toplevel* top, Atom value, uint32_t flags);

}  // namespace tq
