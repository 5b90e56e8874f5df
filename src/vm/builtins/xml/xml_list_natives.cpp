// The natives of XMLList instances and the process-wide hooks of the three
// XML classes.
#include <mutex>

#include "vm/builtins/xml/xml_class_support.h"
#include "vm/builtins/xml/xml_printer.h"
#include "vm/core/model/builtin_seams.h"
#include "vm/core/model/runtime_helpers.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/strings/string.h"

namespace tq {

using namespace xmlcls;

// Gate for the methods that make sense on one item only: an empty list or one with two items
// raises 1086 with the method's name in the message.
XMLObject* XMLListObject::single(const char* method) {
  if (items_.length() != 1) toplevel()->throwTypeError(1086, {toplevel()->text(method)});
  return getItem(0);
}

// Calls fn on each item and gathers the non-empty lists it answers. Two items answering one and
// zero nodes give a list of one. With elementsOnly, text, comments and other non-elements are
// skipped before the call.
XMLListObject* XMLListObject::mapItems(pc::Value (XMLObject::*fn)(pc::Value), pc::Value arg, bool elementsOnly) {
  XMLListObject* list = create(toplevel(), toAtom(), nullptr);
  for (uint32_t i = 0; i < items_.length(); ++i) {
    XMLTreeNode* n = getNode(i);
    if (!n || (elementsOnly && !n->isElement())) continue;
    pc::Value r = (getItem(i)->*fn)(arg);
    if (XMLListObject* rl = asXMLList(r.word()); rl && rl->length()) list->append(r.word());
  }
  // append takes over the target of every list it adds, so this call has to come after the loop.
  list->retarget(this);
  return list;
}

bool XMLListObject::hasOwnProperty(pc::Value name) { return hasAtomProperty(name.word()); }

// Only positions count: in a list of two, "1" is enumerable and "2" is not. A name that converts
// to NaN fails the first comparison and answers false.
bool XMLListObject::propertyIsEnumerable(pc::Value name) {
  double d = atomToNumber(name.word());
  return d >= 0 && d < double(items_.length());
}

pc::Value XMLListObject::attribute(pc::Value name) {
  Toplevel* top = toplevel();
  if (name.isNullOrUndefined()) top->throwTypeError(1010);
  Multiname m;
  // The name is made an attribute name before it is parsed, so the get below looks among
  // attributes, not children.
  atomName(top, top->toAttributeName(name.word()), &m);
  return pc::Value::fromWord(get(m));
}
pc::Value XMLListObject::attributes() {
  // A null name with the attribute flag stands for any attribute; children() uses the same form
  // without the flag.
  return pc::Value::fromWord(get(Multiname(static_cast<Namespace*>(nullptr), nullptr, true)));
}
pc::Value XMLListObject::child(pc::Value name) { return pc::Value::ofObject(mapItems(&XMLObject::child, name, false)); }
pc::Value XMLListObject::children() { return pc::Value::fromWord(get(Multiname(static_cast<Namespace*>(nullptr), nullptr))); }
pc::Value XMLListObject::comments() {
  // mapItems takes a function of one argument, and comments() has none, so its loop is repeated
  // here, as it is in text().
  XMLListObject* list = create(toplevel(), toAtom(), nullptr);
  for (uint32_t i = 0; i < items_.length(); ++i)
    if (XMLTreeNode* n = getNode(i); n && n->isElement()) {
      pc::Value r = getItem(i)->comments();
      if (XMLListObject* rl = asXMLList(r.word()); rl && rl->length()) list->append(r.word());
    }
  list->retarget(this);
  return pc::Value::ofObject(list);
}
// Compares by script equality, not by node identity, so an equal item elsewhere in a tree also
// counts.
bool XMLListObject::contains(pc::Value value) {
  for (uint32_t i = 0; i < items_.length(); ++i)
    if (atomEquals(core(), getItem(i)->toAtom(), value.word()) == kTrueAtom) return true;
  return false;
}
pc::Value XMLListObject::copy() { return pc::Value::ofObject(copyList()); }
pc::Value XMLListObject::descendants(pc::Value name) {
  Multiname m;
  atomName(toplevel(), name.word(), &m);
  // One result list is shared by all items, so matches follow item order. It starts without a
  // target, so when nothing matches, resolveValue answers null and a later write creates nothing.
  XMLListObject* list = create(toplevel(), kNullObjectAtom, nullptr);
  for (uint32_t i = 0; i < items_.length(); ++i)
    if (XMLTreeNode* n = getNode(i); n && n->isElement()) getItem(i)->descendantsInto(m, list);
  return pc::Value::ofObject(list);
}
pc::Value XMLListObject::elements(pc::Value name) {
  XMLListObject* list = mapItems(&XMLObject::elements, name, true);
  Multiname m;
  atomName(toplevel(), name.word(), &m);
  // Set after mapItems, because its appends replace the property with that of the gathered lists.
  // An empty result then still carries the name that was asked for.
  list->targetProperty_.assign(m);
  return pc::Value::ofObject(list);
}
// An empty list is not complex and a single item answers for itself. With more, one element is
// enough: text plus an element is complex, two texts are not.
bool XMLListObject::hasComplexContent() {
  uint32_t n = items_.length();
  if (n == 0) return false;
  if (n == 1) return getNode(0) && getNode(0)->hasComplexContent();
  for (uint32_t i = 0; i < n; ++i)
    if (XMLTreeNode* x = getNode(i); x && x->isElement()) return true;
  return false;
}
// Counterpart of hasComplexContent: an empty list is simple, and so is a longer one without
// elements.
bool XMLListObject::hasSimpleContent() {
  uint32_t n = items_.length();
  if (n == 0) return true;
  if (n == 1) return !getNode(0) || getNode(0)->hasSimpleContent();
  for (uint32_t i = 0; i < n; ++i)
    if (XMLTreeNode* x = getNode(i); x && x->isElement()) return false;
  return true;
}
pc::Value XMLListObject::normalize() {
  ScriptCore* core = this->core();
  // No step in the header: i moves on only when the item at i stays. Texts "a", "b" and ""
  // followed by an element end as "ab" and the element.
  for (uint32_t i = 0; i < items_.length();) {
    XMLTreeNode* n = getNode(i);
    if (!n) {
      ++i;
      continue;
    }
    if (n->isElement()) {
      getItem(i)->normalize();
      ++i;
      continue;
    }
    if (n->kind() & (kXMLText | kXMLCData)) {
      while (i + 1 < items_.length()) {
        XMLTreeNode* next = getNode(i + 1);
        if (!next || !(next->kind() & (kXMLText | kXMLCData))) break;
        if (next == n) {
          // The same node listed again (x + x) is not absorbed into itself:
          // that doubled its text for every repeat and then took it out of
          // its own tree. The repeat only leaves the list.
          items_.removeAt(i + 1);
          continue;
        }
        // The joined value is stored before deleteIndex, which takes the absorbed node out of its
        // parent's tree as well as out of this list.
        n->setValue(String::concat(core, n->value(), next->value()));
        deleteIndex(i + 1);
      }
      if (n->value()->isEmpty()) {
        // The following item slides into position i, so the loop continues without advancing.
        deleteIndex(i);
        continue;
      }
    }
    ++i;
  }
  return pc::Value::ofObject(this);
}
// Answers a parent only when every item shares it. An empty list, items from different parents and
// items without a parent all give undefined.
pc::Value XMLListObject::parent() {
  uint32_t n = items_.length();
  if (n == 0) return pc::Value::undefined();
  XMLTreeElement* p = getNode(0) ? getNode(0)->parent() : nullptr;
  for (uint32_t i = 1; i < n; ++i)
    if (!getNode(i) || getNode(i)->parent() != p) return pc::Value::undefined();
  return p ? pc::Value::ofObject(XMLObject::create(toplevel(), p)) : pc::Value::undefined();
}
pc::Value XMLListObject::processingInstructions(pc::Value name) {
  return pc::Value::ofObject(mapItems(&XMLObject::processingInstructions, name, true));
}
pc::Value XMLListObject::text() {
  XMLListObject* list = create(toplevel(), toAtom(), nullptr);
  for (uint32_t i = 0; i < items_.length(); ++i)
    if (XMLTreeNode* n = getNode(i); n && n->isElement()) {
      pc::Value r = getItem(i)->text();
      if (XMLListObject* rl = asXMLList(r.word()); rl && rl->length()) list->append(r.word());
    }
  list->retarget(this);
  return pc::Value::ofObject(list);
}

// From here to setNamespace each method passes through single and acts on the one item; the string
// is the name shown in error 1086.
pc::Value XMLListObject::addNamespace(pc::Value ns) { return single("addNamespace")->addNamespace(ns); }
pc::Value XMLListObject::appendChild(pc::Value c) { return single("appendChild")->appendChild(c); }
int32_t XMLListObject::childIndex() { return single("childIndex")->childIndex(); }
pc::Value XMLListObject::inScopeNamespaces() { return single("inScopeNamespaces")->inScopeNamespaces(); }
pc::Value XMLListObject::insertChildAfter(pc::Value a, pc::Value b) {
  return single("insertChildAfter")->insertChildAfter(a, b);
}
pc::Value XMLListObject::insertChildBefore(pc::Value a, pc::Value b) {
  return single("insertChildBefore")->insertChildBefore(a, b);
}
pc::Value XMLListObject::name() { return single("name")->name(); }
pc::Value XMLListObject::_namespace(pc::Value p, int32_t given) { return single("namespace")->_namespace(p, given); }
pc::Value XMLListObject::localName() { return single("localName")->localName(); }
pc::Value XMLListObject::namespaceDeclarations() { return single("namespaceDeclarations")->namespaceDeclarations(); }
String* XMLListObject::nodeKind() { return single("nodeKind")->nodeKind(); }
pc::Value XMLListObject::prependChild(pc::Value v) { return single("prependChild")->prependChild(v); }
pc::Value XMLListObject::removeNamespace(pc::Value ns) { return single("removeNamespace")->removeNamespace(ns); }
pc::Value XMLListObject::replace(pc::Value p, pc::Value v) { return single("replace")->replace(p, v); }
pc::Value XMLListObject::setChildren(pc::Value v) { return single("setChildren")->setChildren(v); }
void XMLListObject::setLocalName(pc::Value n) { single("setLocalName")->setLocalName(n); }
void XMLListObject::setName(pc::Value n) { single("setName")->setName(n); }
void XMLListObject::setNamespace(pc::Value ns) { single("setNamespace")->setNamespace(ns); }

// --- hooks ------------------------------------------------------------------------------

namespace {

// Answers false and leaves the outputs untouched when the object is no QName. A missing uri comes
// out as kNullStringAtom, so callers can tell it from an empty one.
bool qnamePartsOf(ScriptObject* o, Atom* uri, String** local, bool* attribute) {
  auto* q = dynamic_cast<QNameObject*>(o);
  if (!q) return false;
  String* u = q->uriText();
  *uri = u ? u->toAtom() : kNullStringAtom;
  *local = q->name().name();
  *attribute = q->name().isAttribute();
  return true;
}

ScriptObject* makeQNameObject(Toplevel* top, Atom name, bool attribute) {
  return QNameObject::fromName(top, name, attribute);
}

Atom concatLists(ScriptCore*, Atom left, Atom right) {
  // left is dereferenced without a test, so it must be an object atom; it supplies the toplevel
  // for the new list.
  ScriptObject* o = static_cast<ScriptObject*>(atomPointer(left));
  XMLListObject* l = XMLListObject::create(o->toplevel(), kNullObjectAtom, nullptr);
  // A new list takes the items of both, left first, so neither operand changes. append ignores a
  // value that is neither XML nor XMLList.
  l->append(left);
  l->append(right);
  return l->toAtom();
}

void installOnce() {
  // The release order makes what was written before the store visible to a thread that loads the
  // pointer with acquire.
  builtinSeams().qnameParts.store(&qnamePartsOf, std::memory_order_release);
  builtinSeams().makeQName.store(&makeQNameObject, std::memory_order_release);
  setXmlListConcatHook(&concatLists);
  ObjectModelHooks& h = objectModelHooks();
  // The first argument must be an XMLList, as the cast result is used without a test. The hooks
  // below accept any atom and answer false, 0, null or an empty string when it has another type.
  h.xmlListEquals = [](ScriptCore*, Atom list, Atom other) {
    return XMLListObject::asXMLList(list)->equals(other);
  };
  h.xmlNodesEqual = [](ScriptCore*, Atom a, Atom b) {
    XMLObject* x = XMLObject::asXML(a);
    XMLObject* y = XMLObject::asXML(b);
    return x && y && x->node()->deepEquals(x->toplevel(), y->node());
  };
  h.xmlHasSimpleContent = [](Atom a) {
    XMLObject* x = XMLObject::asXML(a);
    return x && x->node()->hasSimpleContent();
  };
  h.xmlNodeKind = [](Atom a) {
    XMLObject* x = XMLObject::asXML(a);
    // Kinds are tested as bit masks, so 0 matches none of them.
    return x ? x->node()->kind() : 0u;
  };
  h.xmlNode = [](Atom a) -> void* {
    XMLObject* x = XMLObject::asXML(a);
    return x ? x->node() : nullptr;
  };
  // Null has two meanings here: the atom is no QName, or its QName has no uri.
  h.qnameUri = [](Atom a) -> String* {
    QNameObject* q = QNameObject::asQName(a);
    return q ? q->uriText() : nullptr;
  };
  h.qnameLocalName = [](Atom a) -> String* {
    QNameObject* q = QNameObject::asQName(a);
    return q ? q->localNameText() : nullptr;
  };
  h.xmlToXMLString = [](ScriptCore* core, Atom a) -> String* {
    if (XMLObject* x = XMLObject::asXML(a)) return x->toXMLString();
    if (XMLListObject* l = XMLListObject::asXMLList(a)) return l->toXMLString();
    return core->emptyString();
  };
}

}  // namespace

// Safe to call for every class that is created: the first call installs, and concurrent callers
// wait until it has finished.
void installXMLClassHooks() {
  static std::once_flag once;
  std::call_once(once, installOnce);
}

}  // namespace tq
