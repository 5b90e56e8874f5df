/*
 * Turns the descriptions made by describeTypeJSON into an XML tree. A run builds the root with its
 * attributes, fills it from the traits object, then does the same for a nested factory element if
 * a second query yields one. Elements start as copies of templates the caller supplies, get their
 * attributes, and are then linked under their parent. The functions at the end run single stages
 * on a temporary Describer; those given an existing element check it before use.
 */
#include "vm/builtins/xml/xml_describe.h"

#include "vm/builtins/array/array_object.h"
#include "vm/builtins/describe/describe_type.h"
#include "vm/builtins/xml/xml_class_support.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace {

class Describer {
 public:
  Describer(Toplevel* top, XMLDescribeTemplates templates)
      : top_(top), core_(top->core()), templates_(templates) {}

  Atom run(Atom value, uint32_t flags) {
    Atom traits;
    XMLObject* x = head(value, flags, &traits);
    // The root must be filled before the factory call, which overwrites `traits` with the second
    // description's traits.
    traitsInto(x, traits);
    if (XMLObject* f = factory(value, flags, &traits)) {
      traitsInto(f, traits);
      append(x, f);
    }
    return x->toAtom();
  }

  XMLObject* head(Atom value, uint32_t flags, Atom* traits) {
    Atom o = describeTypeJSON(top_, value, flags);
    // The template is copied before the description is checked, so a missing template raises its
    // 1009 first.
    XMLObject* x = element(kDescribeType);
    checkObject(o);
    attr(x, "name", field(o, "name"));
    *traits = field(o, "traits");
    checkObject(*traits);
    Atom bases = field(*traits, "bases");
    checkObject(bases);
    // Only the first base becomes the attribute, while traitsInto writes an element for each one.
    // With bases B and Object, the root gets base="B" and two extends elements.
    if (length(bases) > 0) attr(x, "base", item(bases, 0));
    attr(x, "isDynamic", field(o, "isDynamic"));
    attr(x, "isFinal", field(o, "isFinal"));
    attr(x, "isStatic", field(o, "isStatic"));
    return x;
  }

  XMLObject* factory(Atom value, uint32_t flags, Atom* traits) {
    Atom oi = describeTypeJSON(top_, value, flags | describe_flags::kUseITraits);
    // Null means there is no factory part and leaves `*traits` untouched; undefined is an error.
    // Testing for undefined explicitly keeps the two apart whatever atomIsNull answers for it.
    if (atomIsNull(oi) && !atomIsUndefined(oi)) return nullptr;
    if (atomIsUndefined(oi)) top_->throwTypeError(1010);
    XMLObject* f = element(kDescribeFactory);
    attr(f, "type", field(oi, "name"));
    *traits = field(oi, "traits");
    checkObject(*traits);
    return f;
  }

  void checkElement(XMLObject* x) {
    if (!x) top_->throwTypeError(1009);
  }
  void checkObject(Atom v) {
    // Undefined is tested first so that it raises 1010 and not the 1009 meant for null.
    if (atomIsUndefined(v)) top_->throwTypeError(1010);
    if (atomIsNull(v)) top_->throwTypeError(1009);
  }
  // Links the child's node, not its wrapper, after the parent's last child. The parent must wrap
  // an element node.
  void append(XMLObject* parent, XMLObject* child) {
    XMLTreeNode* n = child->node();
    parent->node()->asElement()->insertAt(top_, parent->node()->numChildren(), &n, 1);
  }

  Atom field(Atom o, const char* name) { return top_->getPublicProperty(o, name); }
  uint32_t length(Atom a) {
    // A missing list counts as empty, so the loops below need no null checks of their own.
    if (atomIsNull(a) || atomIsUndefined(a)) return 0;
    return uint32_t(atomToNumber(top_->getPublicProperty(a, "length")));
  }
  // The cast needs a script object. Callers come here only with an index below length(a).
  Atom item(Atom a, uint32_t i) { return static_cast<ScriptObject*>(atomPointer(a))->getUintProperty(i); }
  // A fresh copy of a template (1009 while it does not exist yet).
  XMLObject* element(XMLDescribeTemplate kind) {
    XMLObject* t = templates_[kind];
    if (!t) top_->throwTypeError(1009);
    // Working on a copy keeps the template unchanged while attributes and children are added.
    return XMLObject::asXML(t->copy().word());
  }
  void attr(XMLObject* x, const char* name, Atom value) {
    // The name is built directly as an attribute name, because put expects one that is already
    // coerced.
    x->put(Multiname(static_cast<Namespace*>(nullptr), core_->internStringLatin1(name), true), value);
  }
  // Only null counts as absent. An undefined value is present, so an undefined constructor field
  // still produces an element, just without parameters.
  bool present(Atom v) { return !atomIsNull(v) || atomIsUndefined(v); }

  void traitsInto(XMLObject* x, Atom traits) {
    Atom bases = field(traits, "bases");
    for (uint32_t i = 0, n = length(bases); i < n; ++i) {
      XMLObject* e = element(kDescribeExtends);
      attr(e, "type", core_->atomToString(item(bases, i))->toAtom());
      append(x, e);
    }
    Atom interfaces = field(traits, "interfaces");
    for (uint32_t i = 0, n = length(interfaces); i < n; ++i) {
      XMLObject* e = element(kDescribeImplements);
      attr(e, "type", core_->atomToString(item(interfaces, i))->toAtom());
      append(x, e);
    }
    Atom ctor = field(traits, "constructor");
    // The constructor field is itself the parameter list. An empty list still gives a constructor
    // element, and null gives none.
    if (present(ctor)) {
      XMLObject* e = element(kDescribeConstructor);
      params(e, ctor);
      append(x, e);
    }
    Atom variables = field(traits, "variables");
    for (uint32_t i = 0, n = length(variables); i < n; ++i) {
      Atom v = item(variables, i);
      checkObject(v);
      // Access only selects the template here: "readonly" makes a constant, anything else a
      // variable. It isn't written as an attribute, unlike for accessors.
      bool constant = atomEquals(core_, field(v, "access"), core_->internStringLatin1("readonly")->toAtom()) == kTrueAtom;
      XMLObject* e = element(constant ? kDescribeConstant : kDescribeVariable);
      attr(e, "name", field(v, "name"));
      attr(e, "type", field(v, "type"));
      finish(e, v);
      append(x, e);
    }
    Atom accessors = field(traits, "accessors");
    for (uint32_t i = 0, n = length(accessors); i < n; ++i) {
      Atom a = item(accessors, i);
      checkObject(a);
      XMLObject* e = element(kDescribeAccessor);
      // Field and attribute share one name, so a single loop copies them in this order.
      for (const char* k : {"name", "access", "type", "declaredBy"}) attr(e, k, field(a, k));
      finish(e, a);
      append(x, e);
    }
    Atom methods = field(traits, "methods");
    for (uint32_t i = 0, n = length(methods); i < n; ++i) {
      Atom m = item(methods, i);
      checkObject(m);
      XMLObject* e = element(kDescribeMethod);
      for (const char* k : {"name", "declaredBy", "returnType"}) attr(e, k, field(m, k));
      // Parameters go in before finish, which puts the parameter elements ahead of the method's
      // metadata elements.
      params(e, field(m, "parameters"));
      finish(e, m);
      append(x, e);
    }
    // The type's own metadata comes last, after all its members.
    metadata(x, field(traits, "metadata"));
  }

  // Adds the optional parts that variables, accessors and methods have in common: a uri attribute
  // and metadata children.
  void finish(XMLObject* e, Atom member) {
    Atom uri = field(member, "uri");
    if (present(uri)) attr(e, "uri", uri);
    Atom md = field(member, "metadata");
    if (present(md)) metadata(e, md);
  }

  void params(XMLObject* x, Atom parameters) {
    for (uint32_t i = 0, n = length(parameters); i < n; ++i) {
      Atom p = item(parameters, i);
      checkObject(p);
      XMLObject* e = element(kDescribeParameter);
      // Positions are written from one, so the first parameter (i = 0) gets index 1.
      attr(e, "index", atomFromInt32(int32_t(i + 1)));
      attr(e, "type", field(p, "type"));
      attr(e, "optional", field(p, "optional"));
      append(x, e);
    }
  }

  void metadata(XMLObject* x, Atom md) {
    if (atomIsNull(md) || atomIsUndefined(md)) return;
    // The value must be an object before its pointer can be cast, and an array before it is read
    // by index. Anything else raises 1034 naming the value and the expected type.
    if (!atomIsObject(md) || !static_cast<ScriptObject*>(atomPointer(md))->toArrayObject())
      top_->throwTypeError(1034, {top_->valueText(md), top_->text("Array")});
    for (uint32_t i = 0, n = length(md); i < n; ++i) {
      Atom entry = item(md, i);
      checkObject(entry);
      XMLObject* m = element(kDescribeMetadata);
      attr(m, "name", field(entry, "name"));
      Atom values = field(entry, "value");
      // Each key and value pair becomes an arg child, so an entry with two pairs gives one
      // metadata element holding two args.
      for (uint32_t k = 0, nk = length(values); k < nk; ++k) {
        Atom a = item(values, k);
        checkObject(a);
        XMLObject* c = element(kDescribeArg);
        attr(c, "key", field(a, "key"));
        attr(c, "value", field(a, "value"));
        append(m, c);
      }
      append(x, m);
    }
  }

  Toplevel* top_;
  ScriptCore* core_;
  XMLDescribeTemplates templates_;
};

}  // namespace

Atom describeTypeXML(Toplevel* top, Atom value, uint32_t flags, XMLDescribeTemplates templates) {
  return Describer(top, templates).run(value, flags);
}

XMLObject* describeTypeHeadXML(Toplevel* top, Atom value, uint32_t flags, XMLDescribeTemplates templates,
                               Atom* traits) {
  return Describer(top, templates).head(value, flags, traits);
}
// A null result means there is no factory part, and `*traits` is then not set, so test the result
// before reading it.
XMLObject* describeFactoryXML(Toplevel* top, Atom value, uint32_t flags, XMLDescribeTemplates templates,
                              Atom* traits) {
  return Describer(top, templates).factory(value, flags, traits);
}
void describeAppendXML(Toplevel* top, XMLObject* parent, XMLObject* child) {
  // Appending copies no template, so an array of nulls is enough here.
  XMLObject* const none[kDescribeTemplateCount] = {};
  Describer d(top, none);
  d.checkElement(parent);
  d.append(parent, child);
}
void describeTraitsXML(Toplevel* top, XMLObject* x, Atom traits, XMLDescribeTemplates templates) {
  Describer d(top, templates);
  d.checkElement(x);
  // traitsInto reads fields at once and relies on checked traits. In a full run, head and factory
  // have already done this check.
  d.checkObject(traits);
  d.traitsInto(x, traits);
}
void describeParamsXML(Toplevel* top, XMLObject* x, Atom parameters, XMLDescribeTemplates templates) {
  Describer d(top, templates);
  d.checkElement(x);
  // Null or undefined parameters add nothing, since their length counts as zero.
  d.params(x, parameters);
}
void describeMetadataXML(Toplevel* top, XMLObject* x, Atom metadata, XMLDescribeTemplates templates) {
  Describer d(top, templates);
  d.checkElement(x);
  d.metadata(x, metadata);
}
void describeFinishXML(Toplevel* top, XMLObject* e, Atom member, XMLDescribeTemplates templates) {
  Describer d(top, templates);
  d.checkElement(e);
  d.checkObject(member);
  d.finish(e, member);
}

}  // namespace tq
