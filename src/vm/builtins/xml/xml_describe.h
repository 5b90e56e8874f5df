// describeType: the XML form of a type description. It walks the tree that
// describeTypeJSON answers (declaration order, bases first, so the XML and
// JSON descriptions agree); every element is a copy of one of script S22's
// twelve templates: type, then its extendsClass, implementsInterface,
// constructor, constant/variable, accessor, method and metadata children,
// then one factory element holding the instance side. The templates
// themselves never change.
#pragma once

#include <cstdint>

#include "vm/core/values/atom.h"

namespace tq {

class Toplevel;
class XMLObject;

// The template elements, by what they stand for.
enum XMLDescribeTemplate : uint32_t {
  kDescribeType,
  kDescribeFactory,
  kDescribeExtends,
  kDescribeImplements,
  kDescribeConstructor,
  kDescribeConstant,
  kDescribeVariable,
  kDescribeAccessor,
  kDescribeMethod,
  kDescribeParameter,
  kDescribeMetadata,
  kDescribeArg,
  kDescribeTemplateCount
};

// An XML value (1009/1010 for a missing description, traits, bases list or
// member, or a template not made yet; 1034 for metadata that is no Array).
Atom describeTypeXML(Toplevel* top, Atom value, uint32_t flags, XMLObject* const (&templates)[kDescribeTemplateCount]);

}  // namespace tq
