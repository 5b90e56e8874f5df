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

using XMLDescribeTemplates = XMLObject* const (&)[kDescribeTemplateCount];

// An XML value (1009/1010 for a missing description, traits, bases list or
// member, or a template not made yet; 1034 for metadata that is no Array).
Atom describeTypeXML(Toplevel* top, Atom value, uint32_t flags, XMLDescribeTemplates templates);

// The steps describeTypeXML is made of, for the library's package-internal
// helpers. The type element with its name, base and flag attributes (steps
// before the traits), its traits object in *traits; the factory element of
// the instance side, or null when the description of the instance side is
// null (*traits then unset).
XMLObject* describeTypeHeadXML(Toplevel* top, Atom value, uint32_t flags, XMLDescribeTemplates templates,
                               Atom* traits);
XMLObject* describeFactoryXML(Toplevel* top, Atom value, uint32_t flags, XMLDescribeTemplates templates,
                              Atom* traits);
// A child appended as the parent's last.
void describeAppendXML(Toplevel* top, XMLObject* parent, XMLObject* child);
// The children of x from a traits object, a parameter list, a metadata
// list (null for none; 1034 when it is no Array), and a member's uri and
// metadata. x null: 1009.
void describeTraitsXML(Toplevel* top, XMLObject* x, Atom traits, XMLDescribeTemplates templates);
void describeParamsXML(Toplevel* top, XMLObject* x, Atom parameters, XMLDescribeTemplates templates);
void describeMetadataXML(Toplevel* top, XMLObject* x, Atom metadata, XMLDescribeTemplates templates);
void describeFinishXML(Toplevel* top, XMLObject* e, Atom member, XMLDescribeTemplates templates);

}  // namespace tq
