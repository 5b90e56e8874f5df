/*
 * Builds the script-visible qualified names of XML and the class object that makes them. Script
 * calls arrive at the class's call or construct, which sort out the arguments and hand over to
 * create when a namespace is given, or to fromName when it is not. Both normalise the local name,
 * store a star as a null name, and set the finished Multiname on a fresh instance. The text
 * getters and the property enumeration turn that stored form back into strings, with null for a
 * name that has no particular namespace.
 */
#include <new>

#include "vm/builtins/xml/xml_class_support.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace {

ScriptObject* createQNameInstance(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  // The size passed must be that of the type constructed in the memory on the next line.
  void* mem = ScriptObject::allocate(itable, sizeof(QNameObject));
  return ::new (mem) QNameObject(itable, cls->prototype());
}

QNameObject* newQName(Toplevel* top) {
  return static_cast<QNameObject*>(createQNameInstance(top->builtinClass(QNameObject::kClassNumber)));
}

// Only the exact one-character string counts; a null string is no star.
bool isStar(const String* s) { return s && s->length() == 1 && s->charCodeAt(0) == '*'; }

}  // namespace

QNameObject::QNameObject(DispatchTable* table, ScriptObject* delegate) : ScriptObject(table, delegate) {}

QNameObject::~QNameObject() { name_.clear(); }

// The name and namespace pointers sit inside name_, so they are marked here before the base class
// traces its own part.
bool QNameObject::gcTrace(Collector* c, size_t cursor) {
  c->markPointer(name_.name());
  c->markPointer(name_.rawNamespace());
  return ScriptObject::gcTrace(c, cursor);
}

// Doubles as the type test: anything but a QName object gives null, and the object check must come
// before the pointer is cast.
QNameObject* QNameObject::asQName(Atom a) {
  if (!atomIsObject(a)) return nullptr;
  return dynamic_cast<QNameObject*>(static_cast<ScriptObjectBase*>(atomPointer(a)));
}

// From a QName passed as the name only the local part is taken; its namespace and flags are
// dropped in favour of ns. ns counts only when nsGiven is set.
QNameObject* QNameObject::create(Toplevel* top, Namespace* ns, Atom name, bool nsGiven) {
  ScriptCore* core = top->core();
  String* local;
  if (QNameObject* q = asQName(name))
    local = q->name_.name();
  else if (atomIsUndefined(name))
    local = core->emptyString();
  else
    local = core->internString(core->atomToString(name));
  if (isStar(local)) local = nullptr;
  QNameObject* q = newQName(top);
  Multiname m(nsGiven && ns ? core->internNamespace(ns) : nullptr, local);
  q->setName(m);
  return q;
}

// Unlike create, a QName argument is copied with its namespace and flags. The attribute flag can
// be added but not removed: passing false leaves an attribute name as it was.
QNameObject* QNameObject::fromName(Toplevel* top, Atom name, bool attribute) {
  ScriptCore* core = top->core();
  QNameObject* q = newQName(top);
  if (QNameObject* other = asQName(name)) {
    // The flag is set on a local copy, so the QName passed in stays unchanged.
    Multiname m = other->name_;
    if (attribute) m.setFlags(m.flags() | Multiname::kAttribute);
    q->setName(m);
    return q;
  }
  String* local = atomIsUndefined(name) ? core->emptyString() : core->internString(core->atomToString(name));
  Multiname m;
  // A star matches no single namespace, so it gets a null one; any other text takes the default
  // XML namespace in force at the time of the call.
  if (isStar(local))
    m = Multiname(static_cast<Namespace*>(nullptr), nullptr, attribute);
  else
    m = Multiname(top->defaultXMLNamespace(), local, attribute);
  q->setName(m);
  return q;
}

QNameObject* QNameObject::fromMultiname(Toplevel* top, const Multiname& m) {
  QNameObject* q = newQName(top);
  q->setName(m);
  return q;
}

// Reverses the star rule: a null name reads as "*".
String* QNameObject::localNameText() const {
  String* n = name_.name();
  return n ? n : core()->internStringLatin1("*");
}

String* QNameObject::uriText() const {
  if (name_.isAnyNamespace()) return nullptr;
  // A set with exactly one namespace goes on and reads like a single one; any other count has no
  // one URI and gives the empty string.
  if (name_.isNamespaceSet()) {
    if (name_.namespaceCount() != 1) return core()->emptyString();
  }
  Namespace* ns = name_.getNamespace(0);
  if (!ns) return nullptr;
  return ns->uri() ? ns->uri() : core()->emptyString();
}

pc::Value QNameObject::get_uri() {
  String* u = uriText();
  return u ? pc::Value::of(u) : pc::Value::null();
}

// Two properties: names "uri" then "localName", values local name then URI
// (the pairing is crosswise, as scripts have always seen it).
int32_t QNameObject::nextNameIndex(int32_t index) { return index < 2 ? index + 1 : 0; }

// Valid positions are 1 and 2, as nextNameIndex hands them out: 0 leads to 1, 1 to 2, and 2 back
// to 0, which ends the enumeration.
Atom QNameObject::nextName(int32_t index) {
  if (index == 1) return core()->internStringLatin1("uri")->toAtom();
  if (index == 2) return core()->internStringLatin1("localName")->toAtom();
  return kNullObjectAtom;
}

Atom QNameObject::nextValue(int32_t index) {
  if (index == 1) return localNameText()->toAtom();
  if (index == 2) {
    String* u = uriText();
    return u ? u->toAtom() : kNullObjectAtom;
  }
  return kNullObjectAtom;
}

// --- the class object -------------------------------------------------------------------

ClassClosure* QNameClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  installXMLClassHooks();
  void* mem = ScriptObject::allocate(classTable, sizeof(QNameClass));
  auto* cls = ::new (mem) QNameClass(classTable, delegate);
  // A plain prototype: the class is sealed, and the prototype functions are
  // stored on it.
  cls->createPrototypeObject();
  cls->setInstanceCreator(&createQNameInstance);
  return cls;
}

QNameClass::QNameClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}

Atom QNameClass::call(int32_t argc, Atom* argv) {
  if (argc == 1 && QNameObject::asQName(argv[1])) return argv[1];
  return construct(argc, argv);
}

// A lone QName argument is returned itself, not copied. Arguments after the second are ignored.
Atom QNameClass::construct(int32_t argc, Atom* argv) {
  Toplevel* top = toplevel();
  if (argc == 0) return QNameObject::fromName(top, kUndefinedAtom, false)->toAtom();
  if (argc == 1) {
    if (QNameObject::asQName(argv[1])) return argv[1];
    return QNameObject::fromName(top, argv[1], false)->toAtom();
  }
  Atom nsArg = argv[1], name = argv[2];
  // Undefined and null differ here: undefined acts as if only the name were given, so the default
  // namespace applies, while null asks explicitly for a name without a namespace.
  if (atomIsUndefined(nsArg)) return QNameObject::fromName(top, name, false)->toAtom();
  Namespace* ns = nullptr;
  if (atomIsNull(nsArg))
    ns = nullptr;
  else if (atomIsNamespace(nsArg))
    ns = static_cast<Namespace*>(atomPointer(nsArg));
  else
    ns = top->core()->newNamespaceFromAtom(nsArg, Namespace::kNamespace);
  return QNameObject::create(top, ns, name, true)->toAtom();
}

}  // namespace tq
