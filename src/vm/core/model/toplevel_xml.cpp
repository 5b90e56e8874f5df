// The toplevel's XML name conversions and object serialisation: the parts
// that reach the builtin library's QName class and object codec through
// BuiltinSeams.
#include <cstdio>
#include <cstdlib>

#include "vm/core/errors/call_stack.h"
#include "vm/core/model/builtin_seams.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"

namespace tq {

// One instance for the whole process, built on the first call. The functions below load a hook
// from it on each use instead of caching it, and the acquire load lets a hook published with a
// release store be seen together with whatever was written before it.
BuiltinSeams& builtinSeams() {
  static BuiltinSeams seams;
  return seams;
}

namespace {

// Ends the process instead of raising a script error, so callers may use the hook after the check
// without another null test.
[[noreturn]] void missingSeam(const char* what) {
  std::fprintf(stderr, "internal error: %s is not linked\n", what);
  std::abort();
}

// A null string gives false, so callers handle a missing name separately.
bool isAsterisk(const String* s) {
  return s && s->length() == 1 && s->charCodeAt(0) == '*';
}

bool startsWithAt(const String* s) {
  return s && s->length() > 0 && s->charCodeAt(0) == '@';
}

// The QName parts of an object, when it is one.
bool qnameParts(Atom value, Atom* uri, String** local, bool* attribute) {
  if (!atomIsObject(value)) return false;
  // With no hook installed this reports false, and the callers then convert a QName object like
  // any other object, through its text.
  auto parts = builtinSeams().qnameParts.load(std::memory_order_acquire);
  return parts && parts(static_cast<ScriptObject*>(atomPointer(value)), uri, local, attribute);
}

}  // namespace

bool Toplevel::isXMLValue(Atom value) {
  if (!atomIsObject(value)) return false;
  uint8_t n = static_cast<ScriptObject*>(atomPointer(value))->traits()->builtinTypeNumber();
  return n == builtin_types::kXML || n == builtin_types::kXMLList;
}

// Accepts a QName, a Namespace or anything with a text form. A null name in the result stands for
// the wildcard: "*" gives a null name, "@id" the attribute name "id", and "@*" an attribute with a
// null name.
void Toplevel::toXMLName(Atom value, Multiname* out) {
  if (atomIsNull(value) || atomIsUndefined(value)) throwTypeError(1010);
  ScriptCore* c = core();
  Atom uri = 0;
  String* local = nullptr;
  bool attribute = false;
  if (qnameParts(value, &uri, &local, &attribute)) {
    // Stays null unless the QName's uri is a non-null string, so the result then carries no
    // namespace, unlike plain text, which gets the public one.
    Namespace* ns = nullptr;
    if (atomIsString(uri) && !atomIsNull(uri))
      ns = c->newNamespaceForUri(static_cast<String*>(atomPointer(uri)), Namespace::kNamespace);
    *out = Multiname(ns, isAsterisk(local) || !local ? nullptr : c->internString(local), attribute);
    return;
  }
  // A Namespace supplies its uri as the name text, not as the namespace of the result.
  String* text = atomIsNamespace(value) ? static_cast<Namespace*>(atomPointer(value))->uri()
                                        : c->atomToString(value);
  if (!text) text = c->emptyString();
  // The '@' must go before the asterisk test below, or "@*" would be interned as a literal name.
  if (startsWithAt(text)) {
    attribute = true;
    text = text->substring(c, 1, text->length());
  }
  *out = Multiname(publicNamespace(), isAsterisk(text) ? nullptr : c->internString(text), attribute);
}

// Stricter than toXMLName: a number or boolean raises 1010 here instead of being converted to
// text.
Atom Toplevel::toAttributeName(Atom value) {
  if (atomIsNull(value) || atomIsUndefined(value)) throwTypeError(1010);
  Atom uri = 0;
  String* local = nullptr;
  bool attribute = false;
  if (qnameParts(value, &uri, &local, &attribute)) {
    if (attribute) return value;
    // A QName keeps its namespace: the class copies it as an attribute name.
    auto make = builtinSeams().makeQName.load(std::memory_order_acquire);
    if (!make) missingSeam("the QName class");
    return make(this, value, true)->toAtom();
  }
  String* text;
  if (atomIsObject(value) || atomIsString(value))
    text = core()->atomToString(value);
  else if (atomIsNamespace(value))
    text = static_cast<Namespace*>(atomPointer(value))->uri();
  else
    throwTypeError(1010);
  auto make = builtinSeams().makeQName.load(std::memory_order_acquire);
  if (!make) missingSeam("the QName class");
  return make(this, text ? text->toAtom() : core()->emptyString()->toAtom(), true)->toAtom();
}

// The namespace the nearest frame set; code that set none (precompiled
// bodies among them) reads the public namespace. Only without any script
// frame is there no default.
Namespace* Toplevel::defaultXMLNamespace() {
  bool scriptFrame = false;
  // Walks from the innermost frame outwards. A script frame without a namespace of its own does
  // not stop the walk, because a caller further out may have set one.
  for (CallFrameLink* link = core()->callFrames(); link; link = link->previous) {
    if ((link->frameWord & CallFrameLink::kDefaultXmlNamespaceBit) && link->defaultXmlNamespace)
      return link->defaultXmlNamespace;
    if (link->methodEnv()) scriptFrame = true;
  }
  if (scriptFrame) return publicNamespace();
  throwTypeError(1082);
}

void Toplevel::toXMLMultiname(const Multiname& name, Multiname* out) {
  if (name.isQualified()) {
    *out = name;
    return;
  }
  ScriptCore* c = core();
  // Can throw 1082, and does so before out is written.
  Namespace* dxns = defaultXMLNamespace();
  int32_t n = name.namespaceCount();
  bool present = false;
  // Starts from the default namespace because that joins the set built below.
  bool anyPublic = dxns->isPublic();
  for (int32_t i = 0; i < n; ++i) {
    Namespace* ns = name.getNamespace(i);
    if (!ns) continue;
    // Compares kind and uri text, not pointers, so a separate but equal Namespace object counts as
    // present.
    if (ns->kind() == dxns->kind() && ns->uri() && ns->uri()->equals(dxns->uri())) present = true;
    if (ns->isPublic()) anyPublic = true;
  }
  *out = name;
  if (!present) {
    // Builds a new set and leaves the one belonging to name unchanged. With two namespaces the new
    // set has three entries, the default at index 2.
    NamespaceSet* set = NamespaceSet::create(c->collector(), n + 1);
    for (int32_t i = 0; i < n; ++i) set->set(i, name.getNamespace(i));
    set->set(n, dxns);
    set->setContainsPublic(anyPublic);
    out->setNamespaceSet(set);
  }
  // A null local name matches neither branch and stays null as copied.
  String* local = name.name();
  if (isAsterisk(local)) {
    out->setName(nullptr);
  } else if (startsWithAt(local)) {
    out->setFlags(out->flags() | Multiname::kAttribute);
    String* rest = local->substring(c, 1, local->length());
    out->setName(isAsterisk(rest) ? nullptr : c->internString(rest));
  }
}

Atom Toplevel::readObject(uint32_t encoding, ScriptObject* input) {
  if (encoding < 3) {
    // Preset so that a host hook that succeeds without storing a value yields undefined.
    Atom value = kUndefinedAtom;
    auto host = builtinSeams().readObjectBelow3.load(std::memory_order_acquire);
    if (host && host(this, encoding, input, &value)) return value;
    throwArgumentError(1508, {text("objectEncoding")});
  }
  // The encoding is not passed on, so every value from 3 up is read alike. A missing codec aborts
  // here, while a missing host hook above raises error 1508.
  auto read = builtinSeams().readObject.load(std::memory_order_acquire);
  if (!read) missingSeam("the object codec");
  return read(this, input);
}

void Toplevel::writeObject(uint32_t encoding, ScriptObject* output, Atom value) {
  if (encoding < 3) {
    auto host = builtinSeams().writeObjectBelow3.load(std::memory_order_acquire);
    // A hook that returns false is treated like an absent one: both end in error 1508.
    if (host && host(this, encoding, output, value)) return;
    throwArgumentError(1508, {text("objectEncoding")});
  }
  auto write = builtinSeams().writeObject.load(std::memory_order_acquire);
  if (!write) missingSeam("the object codec");
  write(this, output, value);
}

}  // namespace tq
