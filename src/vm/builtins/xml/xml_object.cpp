/*
 * Implements the script XML class and its instances, each of which wraps one tree node that other
 * wrappers may share. Text enters through the class object, which parses it and picks the single
 * node it stands for; property access then turns the key into a multiname and ends in get, put,
 * remove or has. Reads gather matching nodes into a list without copying them, while stores first
 * convert or copy the value and then change the wrapped element in place. Changes are reported to
 * listeners on the element or its ancestors. A listener can alter the tree, so the loops that
 * report read the child count again as they go.
 */
#include <algorithm>
#include <new>
#include <vector>

#include "vm/builtins/array/array_object.h"
#include "vm/builtins/xml/xml_changes.h"
#include "vm/builtins/xml/xml_class_support.h"
#include "vm/builtins/xml/xml_printer.h"
#include "vm/core/names/namespace.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace xmlcls {

// Tests a node against a name pattern, with attributes and other nodes kept strictly apart. The
// local name is checked first, then the URI against the candidate namespaces; one hit is enough.
bool nameMatches(const Multiname& m, const XMLTreeNode* n) {
  if (m.isAttribute() != (n->kind() == kXMLAttribute)) return false;
  // Unnamed nodes such as text have nothing to compare, so they match only a wildcard name, as in
  // x.*.
  if (!n->hasName()) return m.isAnyName() && (m.isAnyNamespace() || m.isNamespaceSet());
  if (!m.isAnyName() && !sameText(m.name(), n->localName())) return false;
  if (m.isAnyNamespace()) return true;
  // A bare name has no recorded namespace, so its URI goes into the comparisons below as null.
  Namespace* own = n->recordedNamespace();
  String* uri = own ? own->uri() : nullptr;
  for (int32_t i = 0, count = m.namespaceCount(); i < count; ++i) {
    Namespace* ns = m.getNamespace(i);
    if (ns && ns->kind() == Namespace::kNamespace && sameText(ns->uri(), uri)) return true;
  }
  return false;
}

// Accepts only the canonical decimal form of an index, so that "0" and "12" are positions while
// "012", "-1" and "1.0" remain names. The output is written only on success.
bool xmlIndexText(const String* s, uint32_t* index) {
  // Ten digits are enough for any 32-bit value, and with that cap the 64-bit sum below cannot
  // overflow.
  if (!s || s->isEmpty() || s->length() > 10) return false;
  uint64_t v = 0;
  for (int32_t i = 0; i < s->length(); ++i) {
    uint32_t c = s->charCodeAt(i);
    if (c < '0' || c > '9') return false;
    if (i == 0 && c == '0' && s->length() > 1) return false;
    v = v * 10 + (c - '0');
  }
  // The largest 32-bit value is excluded, so 4294967294 is the highest index.
  if (v >= 0xFFFFFFFFull) return false;
  *index = uint32_t(v);
  return true;
}

bool indexOf(const Multiname& m, uint32_t* index) {
  // An attribute name is never a position, so @0 stays a name. A wildcard has a null name, which
  // the text test refuses.
  return !m.isAttribute() && !m.isRuntimeName() && xmlIndexText(m.name(), index);
}

void coerceName(Toplevel* top, const Multiname& in, Multiname* out) { top->toXMLMultiname(in, out); }

// "*" written as a String is any name in any namespace (a QName keeps the
// namespace it names).
void atomName(Toplevel* top, Atom name, Multiname* out) {
  top->toXMLName(name, out);
  if (out->isAnyName() && !QNameObject::asQName(name))
    *out = Multiname(static_cast<Namespace*>(nullptr), nullptr, out->isAttribute());
}

XMLTreeNode* nodeOf(Atom v) {
  XMLObject* x = XMLObject::asXML(v);
  return x ? x->node() : nullptr;
}

XMLTreeNode* copyNode(Toplevel* top, const XMLTreeNode* n, Namespace* publicNs) {
  // The settings are read at the time of the copy, so the same node can be copied with or without
  // its comments as the script changes them.
  XMLSettings s = XMLClass::of(top)->settings();
  return n->deepCopy(top, publicNs, s.ignoreComments, s.ignoreProcessingInstructions);
}

// Turns a value being stored into one of three forms: a string, a fresh XML value or a fresh list.
// Nodes are copied, so the stored tree does not share them with the value the script still holds.
// The result tells put which way to go: a string is treated as text, the others as nodes.
Atom preparePutValue(Toplevel* top, Atom v) {
  ScriptCore* core = top->core();
  constexpr uint32_t kTextual = kXMLAttribute | kXMLText;
  if (XMLListObject* l = XMLListObject::asXMLList(v)) {
    // A list of one text or attribute counts as its string, so assigning such a query result
    // stores plain text. CDATA is not in the mask and is copied as a node.
    if (l->length() == 1 && l->getNode(0) && (l->getNode(0)->kind() & kTextual))
      return core->atomToString(v)->toAtom();
    return l->copyList()->toAtom();
  }
  if (XMLObject* x = XMLObject::asXML(v)) {
    if (x->node()->kind() & kTextual) return core->atomToString(v)->toAtom();
    return XMLObject::create(top, copyNode(top, x->node(), x->publicNs()))->toAtom();
  }
  return core->atomToString(v)->toAtom();
}

bool hasListener(const XMLTreeNode* n) { return n && hasXMLListener(n); }

void notifyNode(Toplevel* top, XMLTreeNode* target, const char* type, Atom value, Atom detail) {
  // Reports for plain values are dropped here, so callers may pass whatever they have.
  if (!XMLObject::asXML(value) && !XMLListObject::asXMLList(value)) return;
  XMLObject::notify(top, target, type, value, detail);
}

// Flattens a value into the nodes to insert, in order and without copying them; empty list entries
// are left out. Parsing a plain value may raise an error, but nothing has been added to the output
// by then.
void valueNodes(Toplevel* top, Atom v, PointerList<XMLTreeNode>* out) {
  if (XMLListObject* l = XMLListObject::asXMLList(v)) {
    for (uint32_t i = 0; i < l->length(); ++i)
      if (XMLTreeNode* n = l->getNode(i)) out->add(n);
    return;
  }
  if (XMLTreeNode* n = nodeOf(v)) {
    out->add(n);
    return;
  }
  // Other values are read as XML text ("<b/>" gives an element, "b" a text).
  Atom x = XMLClass::of(top)->toXML(top->core()->atomToString(v)->toAtom());
  out->add(nodeOf(x));
}

// Adapts a value to the rules of the calling code before it is inserted as a child. The optional
// index is the planned insertion point in the target element, and it is corrected when detaching
// the value shifts that element's children.
Atom prepareChildValue(Toplevel* top, Atom v, const XMLTreeElement* into, uint32_t* at) {
  uint32_t bits = top->core()->currentCompatibilityBits();
  // Old content converts, unless the root movie is newer than version 9.
  const bool converts = !(bits & kCompatXMLChildValueAsIs) && !top->core()->rootMovieAboveVersion9();
  if (converts && !XMLObject::asXML(v) && !XMLListObject::asXMLList(v))
    return XMLClass::of(top)->toXML(top->core()->atomToString(v)->toAtom());
  if (!(bits & kCompatXMLDetachInserted)) return v;
  // Attributes are left where they are, since they have no position among the children.
  if (XMLObject* x = XMLObject::asXML(v); x && x->node()->parent() && x->node()->kind() != kXMLAttribute) {
    XMLTreeElement* p = x->node()->parent();
    int32_t idx = x->node()->childIndex();
    if (idx >= 0) {
      p->deleteByIndex(uint32_t(idx));
      // Moving child 1 to index 3 within one parent first removes slot 1, so the intended place is
      // now 2. Without the step the node would land one position too far right.
      if (at && p == into && uint32_t(idx) < *at) --*at;
    }
  }
  return v;
}

Atom str(Toplevel* top, const char* latin1) { return top->core()->internStringLatin1(latin1)->toAtom(); }

}  // namespace xmlcls

using namespace xmlcls;

bool xmlIndexName(const String* s, uint32_t* index) { return xmlcls::xmlIndexText(s, index); }

namespace {

// Builds the object in collected memory with the instance table and prototype of the class. The
// node is not set yet, so the caller must store one before the value reaches a script.
XMLObject* allocateXML(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  void* mem = ScriptObject::allocate(itable, sizeof(XMLObject));
  return ::new (mem) XMLObject(itable, cls->prototype());
}

// An instance made by a generic construction path wraps an empty text node,
// so no XML value is ever without a node.
ScriptObject* createXMLInstance(ClassClosure* cls) {
  return XMLObject::create(cls->toplevel(), XMLTreeText::create(cls->core(), nullptr, cls->core()->emptyString()));
}

// The one element a parsed text stands for, detached from the wrapper root:
// no child gives an empty text node, one child itself, several exactly one
// element among whitespace, comments, instructions and CDATA.
XMLTreeNode* singleRoot(Toplevel* top, XMLTreeNode* root) {
  uint32_t n = root->numChildren();
  XMLTreeNode* chosen = nullptr;
  // No children at all means empty input, which is valid and stands for an empty text.
  if (n == 0) return XMLTreeText::create(top->core(), nullptr, top->core()->emptyString());
  if (n == 1) {
    // A lone child is taken whatever its kind, so text or a comment by itself is accepted.
    chosen = root->childAt(0);
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      XMLTreeNode* c = root->childAt(i);
      if (!c) continue;
      if (c->isElement()) {
        // A second element is ambiguous: "<a/><b/>" raises 1088, while " <a/><!--c-->" gives a.
        if (chosen) top->throwTypeError(1088);
        chosen = c;
      } else if (c->kind() == kXMLText && !c->value()->isWhitespace()) {
        top->throwTypeError(1088);
      }
    }
    // Several children without an element, such as two comments, raise as well.
    if (!chosen) top->throwTypeError(1088);
  }
  if (!chosen) return XMLTreeText::create(top->core(), nullptr, top->core()->emptyString());
  // The parser's wrapper must not show up as a parent to scripts. Clearing the upward link is
  // enough, because the caller does not keep the wrapper.
  chosen->setParent(nullptr);
  return chosen;
}

// Carries the fixed arguments of one report through the dispatch. It lives on the stack of notify,
// so it must not be kept past that call.
struct NotifyContext {
  Toplevel* top;
  Atom type, target, value, detail;
};

void callListener(void* context, XMLTreeNode* holder, RcObjectBase* function) {
  auto* ctx = static_cast<NotifyContext*>(context);
  auto* fn = static_cast<ScriptObject*>(static_cast<ScriptObjectBase*>(function));
  // Slot 0 is the receiver and is not counted, hence six atoms and a count of five. The holder,
  // the node whose function is running, changes from call to call, while the target stays the node
  // that changed.
  Atom argv[6] = {ctx->top->builtinGlobal()->toAtom(), XMLObject::wrap(ctx->top, holder), ctx->type,
                  ctx->target, ctx->value, ctx->detail};
  fn->call(5, argv);
}

// Gives the one namespace a new node can be named with. A wildcard, or a set with none or several,
// leaves the choice open and answers null.
Namespace* singleNamespace(const Multiname& m) {
  if (m.isAnyNamespace()) return nullptr;
  if (m.isNamespaceSet() && m.namespaceCount() != 1) return nullptr;
  return m.getNamespace(0);
}

}  // namespace

// --- the class object -------------------------------------------------------------------

ClassClosure* XMLClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  installXMLClassHooks();
  void* mem = ScriptObject::allocate(classTable, sizeof(XMLClass));
  auto* cls = ::new (mem) XMLClass(classTable, delegate);
  // Instances take their delegate from this prototype, so it is made before any instance can be.
  cls->createPrototypeObject();
  cls->setInstanceCreator(&createXMLInstance);
  return cls;
}

XMLClass::XMLClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}

// The unchecked cast relies on the class number being bound to this class.
XMLClass* XMLClass::of(Toplevel* top) { return static_cast<XMLClass*>(top->builtinClass(kClassNumber)); }

// Answers a snapshot, so a parse or copy that has started is not affected when a script changes
// the flags.
XMLSettings XMLClass::settings() const {
  XMLSettings s;
  s.ignoreComments = flags_ & kIgnoreComments;
  s.ignoreProcessingInstructions = flags_ & kIgnorePIs;
  s.ignoreWhitespace = flags_ & kIgnoreWhitespace;
  s.prettyPrinting = flags_ & kPrettyPrinting;
  s.prettyIndent = prettyIndent_;
  return s;
}

XMLTreeNode* XMLClass::parseWithDefaultNamespace(String* text) {
  Toplevel* top = toplevel();
  // The sampler accounts the parse to a native "XML" frame.
  CallStackEntry frame(top->core(), samplerPseudoFrameName(top->core(), "XML"));
  XMLParseOptions o;
  o.settings = settings();
  o.defaultNamespace = top->defaultXMLNamespace();
  o.publicNamespace = top->publicNamespace();
  // Code of level 1 and below reads text by the old rules (cut at the first
  // NUL, the looser end-tag test).
  o.legacy = !(top->core()->currentCompatibilityBits() & kCompatXMLAboveLevel1);
  return parseXML(top, text, o);
}

// Converts without copying: an XML value comes back as the same object, and a list gives its only
// item. Anything else goes through its string form and the parser.
Atom XMLClass::toXML(Atom v) {
  Toplevel* top = toplevel();
  if (atomIsNull(v)) top->throwTypeError(1009);
  if (atomIsUndefined(v)) top->throwTypeError(1010);
  if (XMLObject::asXML(v)) return v;
  if (XMLListObject* l = XMLListObject::asXMLList(v)) {
    // An empty list is refused just like one with several items, since neither stands for a single
    // value.
    if (l->length() != 1) top->throwTypeError(1088);
    return l->getItem(0)->toAtom();
  }
  XMLTreeNode* root = parseWithDefaultNamespace(top->core()->atomToString(v));
  return XMLObject::create(top, singleRoot(top, root))->toAtom();
}

Atom XMLClass::call(int32_t argc, Atom* argv) {
  // The first argument is at index 1, after the receiver. A missing, null or undefined one becomes
  // the empty string here, because toXML would raise on null and undefined.
  Atom v = argc >= 1 && !atomIsNull(argv[1]) && !atomIsUndefined(argv[1]) ? argv[1]
                                                                           : core()->emptyString()->toAtom();
  return toXML(v);
}

Atom XMLClass::construct(int32_t argc, Atom* argv) {
  if (argc < 1 || atomIsNull(argv[1]) || atomIsUndefined(argv[1])) return toXML(core()->emptyString()->toAtom());
  Atom v = argv[1];
  Atom r = toXML(v);
  // Only XML and list input hands back a node that already exists, so only then is a copy needed
  // to give the new object its own tree. Parsed text is fresh already.
  if (XMLObject::asXML(v) || XMLListObject::asXMLList(v)) {
    XMLObject* x = XMLObject::asXML(r);
    return XMLObject::create(toplevel(), copyNode(toplevel(), x->node(), x->publicNs()))->toAtom();
  }
  return r;
}

// --- instances --------------------------------------------------------------------------

XMLObject::XMLObject(DispatchTable* table, ScriptObject* delegate) : ScriptObject(table, delegate) {}

XMLObject::~XMLObject() {
  publicNamespace_ = nullptr;
  node_ = nullptr;
}

bool XMLObject::gcTrace(Collector* c, size_t cursor) {
  node_.trace(c);
  publicNamespace_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

size_t XMLObject::bytesUsed() const {
  size_t b = ScriptObject::bytesUsed();
  // The full tree is charged from its root, not just the wrapped part, so two wrappers on one tree
  // each report all of it.
  if (node_ && samplerWantsDeepSizes(core())) b += xmlcls::xmlTreeRoot(node_)->bytesUsed();
  return b;
}

// Wraps the node itself, not a copy, so changes made through one wrapper are seen through the
// others. Each call makes a new object, so two wrappers of one node are not the same object.
XMLObject* XMLObject::create(Toplevel* top, XMLTreeNode* node) {
  CallStackEntry frame(top->core(), samplerPseudoFrameName(top->core(), "XML"));
  XMLObject* x = allocateXML(top->builtinClass(kClassNumber));
  x->node_ = node;
  x->publicNamespace_ = top->publicNamespace();
  return x;
}

// The object test has to come first, because the pointer is only meaningful for object atoms. The
// checked cast then answers null for objects of other classes.
XMLObject* XMLObject::asXML(Atom a) {
  if (!atomIsObject(a)) return nullptr;
  return dynamic_cast<XMLObject*>(static_cast<ScriptObjectBase*>(atomPointer(a)));
}

// Null for a wrapped leaf; put and remove use this to ignore stores and deletes on text, comments
// and attributes.
XMLTreeElement* XMLObject::element() const { return node_ ? node_->asElement() : nullptr; }

void XMLObject::notify(Toplevel* top, XMLTreeNode* target, const char* type, Atom value, Atom detail) {
  // Testing first saves making the type string and the target wrapper for trees nobody listens to.
  if (!hasListener(target)) return;
  NotifyContext ctx{top, str(top, type), wrap(top, target), value, detail};
  dispatchXMLNotification(target, &callListener, &ctx);
}

XMLListObject* XMLObject::newList(const Multiname* targetProperty) {
  // The list is told which value and property it came from, unlike a descendants list, which gets
  // no target.
  return XMLListObject::create(toplevel(), toAtom(), targetProperty);
}

// --- property operations ------------------------------------------------------------------

Atom XMLObject::getAtomProperty(Atom name) {
  // Integers of 0 and above skip the name conversion. Negative ones go through it and, since a
  // minus sign is no digit, end up as ordinary names.
  if (atomIsInteger(name) && atomGetInt(name) >= 0) return getUintProperty(uint32_t(atomGetInt(name)));
  Multiname m;
  atomName(toplevel(), name, &m);
  return get(m);
}
void XMLObject::setAtomProperty(Atom name, Atom value) {
  if (atomIsInteger(name) && atomGetInt(name) >= 0) return setUintProperty(uint32_t(atomGetInt(name)), value);
  Multiname m;
  atomName(toplevel(), name, &m);
  put(m, value);
}
bool XMLObject::deleteAtomProperty(Atom name) {
  if (atomIsInteger(name) && atomGetInt(name) >= 0) return delUintProperty(uint32_t(atomGetInt(name)));
  Multiname m;
  atomName(toplevel(), name, &m);
  return remove(m);
}
bool XMLObject::hasAtomProperty(Atom name) {
  if (atomIsInteger(name) && atomGetInt(name) >= 0) return hasUintProperty(uint32_t(atomGetInt(name)));
  Multiname m;
  atomName(toplevel(), name, &m);
  return has(m);
}
Atom XMLObject::getMultinameProperty(const Multiname& in) {
  Multiname m;
  // Every multiname entry point converts the name first, since the operations behind it expect it
  // in XML form.
  coerceName(toplevel(), in, &m);
  return get(m);
}
void XMLObject::setMultinameProperty(const Multiname& in, Atom value) {
  Multiname m;
  coerceName(toplevel(), in, &m);
  put(m, value);
}
bool XMLObject::deleteMultinameProperty(const Multiname& in) {
  Multiname m;
  coerceName(toplevel(), in, &m);
  return remove(m);
}
bool XMLObject::hasMultinameProperty(const Multiname& in) {
  Multiname m;
  coerceName(toplevel(), in, &m);
  return has(m);
}

// A single XML value behaves like a list of one, so x[0] is x itself and every other index is
// undefined.
Atom XMLObject::getUintProperty(uint32_t index) { return index == 0 ? toAtom() : kUndefinedAtom; }
void XMLObject::setUintProperty(uint32_t, Atom) { toplevel()->throwTypeError(1087); }
// Nothing is deleted, yet success is answered, in line with remove for a numeric name.
bool XMLObject::delUintProperty(uint32_t) { return true; }
bool XMLObject::hasUintProperty(uint32_t index) { return index == 0; }

Atom XMLObject::get(const Multiname& m) {
  uint32_t index;
  // Names that spell an index, such as "0", take the numeric path, so an element cannot be reached
  // that way.
  if (indexOf(m, &index)) return getUintProperty(index);
  // The answer is a list even when nothing matches, so a missing child reads as an empty list and
  // not as undefined.
  XMLListObject* list = newList(&m);
  XMLTreeNode* n = node_;
  if (m.isAttribute()) {
    for (uint32_t i = 0; i < n->numAttributes(); ++i)
      if (XMLTreeNode* a = n->attributeAt(i); a && nameMatches(m, a)) list->appendNode(a);
  } else {
    for (uint32_t i = 0; i < n->numChildren(); ++i)
      if (XMLTreeNode* c = n->childAt(i); childMatches(m, c)) list->appendNode(c);
  }
  return list->toAtom();
}

// Stores a value under a name. Attributes become one text value. For children the first match is
// kept as the place to store and later matches are removed; a plain value then replaces the
// content of that element, while nodes replace the element itself. With no match the value goes to
// the end.
void XMLObject::put(const Multiname& m, Atom value) {
  Toplevel* top = toplevel();
  ScriptCore* core = top->core();
  uint32_t index;
  if (indexOf(m, &index)) top->throwTypeError(1087);
  XMLTreeElement* e = element();
  if (!e) return;
  // Conversion may raise or run script code, so it is done before the element is touched.
  Atom c = preparePutValue(top, value);
  if (m.isAttribute()) {
    String* text;
    if (XMLListObject* l = XMLListObject::asXMLList(c)) {
      text = core->emptyString();
      for (uint32_t i = 0; i < l->length(); ++i) {
        // Items are joined with single spaces, so a list of 1 and 2 stores "1 2"; an empty list
        // stores an empty value.
        if (i) text = String::concat(core, text, core->internStringLatin1(" "));
        text = String::concat(core, text, core->atomToString(l->getItem(i)->toAtom()));
      }
    } else {
      text = core->atomToString(c);
    }
    // The first matching attribute receives the value and any further ones are removed. The index
    // stands still after a removal, because the next attribute has moved into that slot.
    XMLTreeNode* found = nullptr;
    for (uint32_t i = 0; i < e->numAttributes();) {
      XMLTreeNode* a = e->attributeAt(i);
      if (!a || !nameMatches(m, a)) {
        ++i;
        continue;
      }
      if (!found) {
        found = a;
        ++i;
        continue;
      }
      String* removedValue = a->value();
      e->removeAttributeAt(i);
      a->setParent(nullptr);
      notify(top, e, "attributeRemoved", a->localName() ? a->localName()->toAtom() : kUndefinedAtom,
             removedValue ? removedValue->toAtom() : kUndefinedAtom);
    }
    if (!found) {
      // A wildcard can overwrite an attribute but cannot name a new one.
      if (m.isAnyName()) return;
      Namespace* ns = singleNamespace(m);
      // An empty URI means no namespace, so the attribute gets a bare name and nothing is declared
      // for it.
      if (ns && (!ns->uri() || ns->uri()->isEmpty())) ns = nullptr;
      XMLTreeNode* a = newXMLLeaf(core, kXMLAttribute, e, text);
      a->setQName(core, m.name(), ns);
      e->addAttribute(a);
      // The namespace is declared on the element as well, so the prefix of the new attribute is
      // known there.
      if (ns) e->addInScopeNamespace(core, ns);
      notify(top, e, "attributeAdded", m.name()->toAtom(), text->toAtom());
    } else {
      String* old = found->value();
      found->setValue(text);
      // A wildcard carries no name, so the report then uses that of the attribute found.
      notify(top, e, "attributeChanged", m.name() ? m.name()->toAtom() : found->localName()->toAtom(),
             old ? old->toAtom() : kUndefinedAtom);
    }
    return;
  }
  // A name that is not valid in XML makes the store a silent no-op; a wildcard has a null name and
  // passes.
  if (m.name() && !core->isXMLName(m.name()->toAtom())) return;
  // True when the value is text for a named child, which calls for an element around it. Under a
  // wildcard, text is stored directly in place of the matched node.
  bool primitive = !XMLObject::asXML(c) && !XMLListObject::asXMLList(c) && !m.isAnyName();
  bool listener = hasListener(e);
  // Wide and signed, so that -1 can mean no match beside every 32-bit index.
  int64_t i = -1;
  // Going backwards leaves the lowest match as the survivor. With children b, c, b, b and the name
  // b, i becomes 3; at 2 slot 3 is deleted, at 0 slot 2 is deleted, leaving b, c and i at 0. Each
  // deletion is above k, so it does not shift what is still to be visited.
  for (int64_t k = int64_t(e->numChildren()) - 1; k >= 0; --k) {
    if (k >= int64_t(e->numChildren())) continue;  // a listener shortened the list
    if (!childMatches(m, e->childAt(uint32_t(k)))) continue;
    if (i >= 0 && i < int64_t(e->numChildren())) {
      XMLTreeNode* later = e->childAt(uint32_t(i));
      e->deleteByIndex(uint32_t(i));
      if (listener && later && later->isElement()) notifyNode(top, e, "nodeRemoved", wrap(top, later), kUndefinedAtom);
    }
    i = k;
  }
  // Besides no match, this catches a listener that shortened the list below the place found.
  if (i < 0 || i > int64_t(e->numChildren())) {
    i = e->numChildren();
    // A plain value needs an element to hold it: storing 5 under a missing b first appends an
    // empty b, which the code below fills to give <b>5</b>.
    if (primitive) {
      XMLTreeElement* y = XMLTreeElement::create(core->collector(), e);
      // Several candidate namespaces give no single answer, so the default XML namespace decides.
      Namespace* ns = m.isNamespaceSet() && m.namespaceCount() > 1 ? top->defaultXMLNamespace() : singleNamespace(m);
      y->setQName(core, m.name(), ns);
      e->replaceAt(top, uint32_t(i), y);
      if (ns) y->addInScopeNamespace(core, ns);
    }
  }
  if (primitive) {
    // The child is fetched again by index, since reports may have run in between. If the slot is
    // gone or holds no element, there is nowhere to put the text.
    XMLTreeNode* yn = uint32_t(i) < e->numChildren() ? e->childAt(uint32_t(i)) : nullptr;
    XMLTreeElement* y = yn ? yn->asElement() : nullptr;
    if (!y) return;
    Atom past = kUndefinedAtom;
    if (hasListener(y)) {
      for (uint32_t k = 0; k < y->numChildren(); ++k)
        if (XMLTreeNode* ch = y->childAt(k); ch && ch->isElement())
          notifyNode(top, y, "nodeRemoved", wrap(top, ch), kUndefinedAtom);
      // The old first child is taken before the children are cleared; afterwards it could not be
      // reported.
      if (y->numChildren() > 0) past = wrap(top, y->childAt(0));
    }
    y->clearChildren();
    String* s = core->atomToString(c);
    // An empty string leaves the element without children and sends no textSet report.
    if (!s->isEmpty()) {
      XMLTreeNode* made = nullptr;
      y->replaceAtWithText(core, 0, s, &made);
      if (made) notify(top, made, "textSet", s->toAtom(), past);
    }
    return;
  }
  uint32_t at = uint32_t(i);
  // Kept before the slot is overwritten; it also decides between nodeChanged and nodeAdded at the
  // end.
  XMLTreeNode* old = at < e->numChildren() ? e->childAt(at) : nullptr;
  if (XMLListObject* l = XMLListObject::asXMLList(c)) {
    PointerList<XMLTreeNode> nodes(core->collector(), l->length() + 1);
    valueNodes(top, c, &nodes);
    // All nodes are checked before the old child goes, so a list with an ancestor in it raises
    // while that child is still in place.
    for (uint32_t k = 0; k < nodes.length(); ++k) e->checkNoCycle(top, nodes.get(k));
    if (old) e->deleteByIndex(at);
    for (uint32_t k = 0; k < nodes.length(); ++k) {
      XMLTreeNode* n = nodes.get(k);
      // Each node goes one slot after the previous one, which keeps list order; the clamp keeps
      // the index from passing the end.
      e->insertAt(top, std::min(at + k, e->numChildren()), &n, 1);
    }
  } else if (XMLTreeNode* n = nodeOf(c)) {
    e->replaceAt(top, at, n);
  } else {
    // Reached by text stored under a wildcard, which replaces the matched node itself.
    e->replaceAtWithText(core, at, core->atomToString(c));
  }
  if (listener && at < e->numChildren())
    notifyNode(top, e, old ? "nodeChanged" : "nodeAdded", wrap(top, e->childAt(at)),
               old ? wrap(top, old) : kUndefinedAtom);
}

// Deletes every match and answers true whether or not there was one. A numeric name or a wrapped
// leaf also gives true with no change.
bool XMLObject::remove(const Multiname& m) {
  Toplevel* top = toplevel();
  uint32_t index;
  if (indexOf(m, &index)) return true;
  XMLTreeElement* e = element();
  if (!e) return true;
  if (m.isAttribute()) {
    for (uint32_t i = 0; i < e->numAttributes();) {
      XMLTreeNode* a = e->attributeAt(i);
      if (!a || !nameMatches(m, a)) {
        ++i;
        continue;
      }
      e->removeAttributeAt(i);
      // The attribute leaves the list first and loses its parent second, so a listener that gets
      // the report finds it fully detached.
      a->setParent(nullptr);
      notify(top, e, "attributeRemoved", a->localName() ? a->localName()->toAtom() : kUndefinedAtom,
             a->value() ? a->value()->toAtom() : kUndefinedAtom);
    }
    return true;
  }
  bool listener = hasListener(e);
  // The count is read on each pass because a listener may add or remove children. After a deletion
  // the index stays, as the next child has taken the slot.
  for (uint32_t i = 0; i < e->numChildren();) {
    XMLTreeNode* c = e->childAt(i);
    if (!childMatches(m, c)) {
      ++i;
      continue;
    }
    e->deleteByIndex(i);
    if (listener && c->isElement()) notifyNode(top, e, "nodeRemoved", wrap(top, c), kUndefinedAtom);
  }
  return true;
}

bool XMLObject::has(const Multiname& m) {
  uint32_t index;
  // Answers for a position without looking at the tree: only index 0, the value itself, exists.
  if (indexOf(m, &index)) return index == 0;
  XMLTreeNode* n = node_;
  if (m.isAttribute()) {
    for (uint32_t i = 0; i < n->numAttributes(); ++i)
      if (XMLTreeNode* a = n->attributeAt(i); a && nameMatches(m, a)) return true;
    return false;
  }
  for (uint32_t i = 0; i < n->numChildren(); ++i)
    if (childMatches(m, n->childAt(i))) return true;
  return false;
}

Atom XMLObject::getDescendants(const Multiname& in) {
  Multiname m;
  coerceName(toplevel(), in, &m);
  // There is no single place in the tree that a descendants list stands for, so it is made without
  // a target.
  XMLListObject* list = XMLListObject::create(toplevel(), kNullObjectAtom, nullptr);
  descendantsInto(m, list);
  return list->toAtom();
}

// Document order, iteratively: a node's matching attributes, then each
// child (when it matches) followed by its own descendants.
void XMLObject::descendantsInto(const Multiname& m, XMLListObject* out) {
  Toplevel* top = toplevel();
  struct Level {
    XMLTreeNode* node;
    uint32_t next;
  };
  // The two stacks grow and shrink together: the nodes sit in a collector-aware list, and the
  // plain child positions in a vector.
  PointerList<XMLTreeNode> stackNodes(top->core()->collector(), 16);
  std::vector<uint32_t> nextIndex;
  // Opens a level. For an attribute query it collects the node's own attributes at this point,
  // which puts them ahead of those further down. The starting node is covered too, although it is
  // not itself tested as an element match.
  auto enter = [&](XMLTreeNode* n) {
    if (m.isAttribute())
      for (uint32_t i = 0; i < n->numAttributes(); ++i)
        if (XMLTreeNode* a = n->attributeAt(i); a && nameMatches(m, a)) out->appendNode(a);
    // Ends the walk with an error if a loop in the links would otherwise keep it going down.
    if (stackNodes.length() >= kXMLMaxDepth) throwXMLTooDeep(top);
    stackNodes.add(n);
    nextIndex.push_back(0);
  };
  enter(node_);
  while (stackNodes.length()) {
    XMLTreeNode* n = stackNodes.get(stackNodes.length() - 1);
    uint32_t& k = nextIndex.back();
    if (k >= n->numChildren()) {
      stackNodes.removeLast();
      nextIndex.pop_back();
      continue;
    }
    // The position must advance before a child is entered: enter adds to the vector, which may
    // move its storage and leave k dangling.
    XMLTreeNode* c = n->childAt(k++);
    if (!c) continue;
    // Adding the child before entering it lists an outer match ahead of the matches inside it.
    if (!m.isAttribute() && childMatches(m, c)) out->appendNode(c);
    if (c->isElement()) enter(c);
  }
}

// Finds what to call in three steps: a method on the prototype, then a child property of that
// name, then, if there is no such child and the content is simple, a method of the string value.
Atom XMLObject::callProperty(const Multiname& m, int32_t argc, Atom* argv) {
  Toplevel* top = toplevel();
  Atom f = kUndefinedAtom;
  if (ScriptObject* d = delegate()) f = top->getProperty(d->toAtom(), m, d->vtable());
  if (atomIsUndefined(f)) {
    Atom r = getMultinameProperty(m);
    XMLListObject* l = XMLListObject::asXMLList(r);
    // With <n>abc</n>, a call to a string method finds no child of that name, so the receiver
    // becomes "abc" and the call is passed on to it.
    if (l && l->length() == 0 && node_->hasSimpleContent()) {
      argv[0] = toStringValue()->toAtom();
      return top->callProperty(argv[0], m, argc, argv);
    }
    f = r;
  }
  if (!atomIsObject(f)) top->throwTypeError(1006, {top->text("value")});
  argv[0] = toAtom();
  return static_cast<ScriptObject*>(atomPointer(f))->call(argc, argv);
}

// Text-like nodes give their value, and elements with simple content give their joined text, so
// <a>x<!--c-->y</a> reads "xy". Everything else, comments and instructions included, is printed as
// markup.
String* XMLObject::toStringValue() {
  XMLTreeNode* n = node_;
  ScriptCore* core = this->core();
  if (n->kind() & (kXMLAttribute | kXMLText | kXMLCData)) return n->value() ? n->value() : core->emptyString();
  if (n->hasSimpleContent()) {
    String* s = core->emptyString();
    for (uint32_t i = 0; i < n->numChildren(); ++i) {
      XMLTreeNode* c = n->childAt(i);
      // Null slots are skipped along with comments and instructions, since neither adds to the
      // text.
      if (!c || (c->kind() & (kXMLComment | kXMLProcessingInstruction))) continue;
      if (c->value()) s = String::concat(core, s, c->value());
    }
    return s;
  }
  return toXMLString();
}

String* XMLObject::toXMLString() { return xmlToXMLString(toplevel(), node_, XMLClass::of(toplevel())->settings()); }

Atom XMLObject::nextName(int32_t index) {
  // Enumeration positions start at 1, so position 1 carries the name "0", the only index an XML
  // value has.
  return index == 1 ? core()->internStringLatin1("0")->toAtom() : kNullObjectAtom;
}
Atom XMLObject::nextValue(int32_t index) { return index == 1 ? toAtom() : kUndefinedAtom; }
// Goes from 0 to 1 and then back to 0, which ends the loop after one entry.
int32_t XMLObject::nextNameIndex(int32_t index) { return index == 0 ? 1 : 0; }

}  // namespace tq
