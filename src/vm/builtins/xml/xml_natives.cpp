// The natives of XML instances.
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/xml/xml_changes.h"
#include "vm/builtins/xml/xml_class_support.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/strings/string.h"

namespace tq {

using namespace xmlcls;

namespace {

// A value that is already a namespace is passed through as the same object, keeping its prefix;
// other values are converted.
Namespace* toNamespace(Toplevel* top, Atom v) {
  if (atomIsNamespace(v) && !atomIsNull(v)) return static_cast<Namespace*>(atomPointer(v));
  return top->core()->newNamespaceFromAtom(v, Namespace::kNamespace);
}

// Children and values changed through insertion report to a sink.
class NotifySink final : public XMLChangeSink {
 public:
  explicit NotifySink(Toplevel* top) : top_(top) {}
  void nodeRemoved(XMLTreeElement* target, XMLTreeNode* removed) override {
    XMLObject::notify(top_, target, "nodeRemoved", XMLObject::wrap(top_, removed), kUndefinedAtom);
  }
  // A missing old value is reported to the listener as undefined.
  void textSet(XMLTreeNode* text, String* newValue, String* oldValue) override {
    XMLObject::notify(top_, text, "textSet", newValue->toAtom(), oldValue ? oldValue->toAtom() : kUndefinedAtom);
  }

 private:
  Toplevel* top_;
};

}  // namespace

// `kinds` is a bit mask, so one call can collect several node kinds. Direct children are examined,
// in document order. A null `name`, or one with both parts wild, skips the name test.
XMLListObject* XMLObject::kindList(uint32_t kinds, const Multiname* name) {
  XMLListObject* list = newList(nullptr);
  for (uint32_t i = 0; i < node_->numChildren(); ++i) {
    XMLTreeNode* c = node_->childAt(i);
    if (!c || !(c->kind() & kinds)) continue;
    if (name && !(name->isAnyName() && name->isAnyNamespace()) && !nameMatches(*name, c)) continue;
    list->appendNode(c);
  }
  return list;
}

bool XMLObject::hasOwnProperty(pc::Value name) { return hasAtomProperty(name.word()); }

// A single XML value acts like a list of one item, so "0" is its one enumerable name.
bool XMLObject::propertyIsEnumerable(pc::Value name) {
  String* s = core()->atomToString(name.word());
  return s->equalsLatin1("0");
}

// On a node that is not an element nothing is declared and no event is sent, but the argument is
// still converted first.
pc::Value XMLObject::addNamespace(pc::Value ns) {
  Toplevel* top = toplevel();
  Namespace* n = toNamespace(top, ns.word());
  if (XMLTreeElement* e = element()) {
    e->addInScopeNamespace(core(), n);
    notify(top, e, "namespaceAdded", n->toAtom(), kUndefinedAtom);
  }
  return pc::Value::ofObject(this);
}

// A node that is not an element is returned unchanged. Otherwise the value is prepared, flattened
// into nodes, checked, inserted and then announced, in that order.
pc::Value XMLObject::appendChild(pc::Value child) {
  Toplevel* top = toplevel();
  XMLTreeElement* e = element();
  if (!e) return pc::Value::ofObject(this);
  Atom v = prepareChildValue(top, child.word(), e, nullptr);
  PointerList<XMLTreeNode> nodes(core()->collector(), 4);
  valueNodes(top, v, &nodes);
  // The cycle check covers the whole value before the first insertion, so an error on a later node
  // cannot leave the earlier ones already inserted.
  for (uint32_t k = 0; k < nodes.length(); ++k) e->checkNoCycle(top, nodes.get(k));
  for (uint32_t k = 0; k < nodes.length(); ++k) {
    XMLTreeNode* n = nodes.get(k);
    e->insertAt(top, e->numChildren(), &n, 1);
  }
  // One event covers the whole insertion. XML and list values are reported as they are; any other
  // value is reported as the first node made from it.
  if (nodes.length())
    notifyNode(top, e, "nodeAdded", asXML(v) || XMLListObject::asXMLList(v) ? v : wrap(top, nodes.get(0)),
               kUndefinedAtom);
  return pc::Value::ofObject(this);
}

pc::Value XMLObject::attribute(pc::Value name) {
  Toplevel* top = toplevel();
  // Rejected before the conversion to an attribute name, so null and undefined are not looked up
  // as names.
  if (name.isNullOrUndefined()) top->throwTypeError(1010);
  Multiname m;
  atomName(top, top->toAttributeName(name.word()), &m);
  return pc::Value::fromWord(get(m));
}

// Null name and null namespace are wildcards, and the flag makes it an attribute lookup.
// children() uses the same form without the flag.
pc::Value XMLObject::attributes() {
  return pc::Value::fromWord(get(Multiname(static_cast<Namespace*>(nullptr), nullptr, true)));
}

// An index picks a child by position; anything else goes through the general property lookup by
// name.
pc::Value XMLObject::child(pc::Value name) {
  Toplevel* top = toplevel();
  uint32_t index;
  // `index` is assigned only on the path that makes `isIndex` true, so it must not be read
  // otherwise. A negative integer such as -1 falls through to the name lookup.
  bool isIndex = name.isInt() ? (atomGetInt(name.word()) >= 0 && (index = uint32_t(atomGetInt(name.word())), true))
                              : xmlIndexName(core()->atomToString(name.word()), &index);
  if (isIndex) {
    // An index past the end gives an empty list, not undefined.
    XMLListObject* list = XMLListObject::create(top, kNullObjectAtom, nullptr);
    if (index < node_->numChildren() && node_->childAt(index)) list->appendNode(node_->childAt(index));
    return pc::Value::ofObject(list);
  }
  Multiname m;
  atomName(top, name.word(), &m);
  return pc::Value::fromWord(get(m));
}

int32_t XMLObject::childIndex() { return node_->childIndex(); }

pc::Value XMLObject::children() { return pc::Value::fromWord(get(Multiname(static_cast<Namespace*>(nullptr), nullptr))); }

pc::Value XMLObject::comments() { return pc::Value::ofObject(kindList(kXMLComment, nullptr)); }

// The same value matches at once; otherwise the two trees are compared by content. A value that is
// not XML is never contained.
bool XMLObject::contains(pc::Value value) {
  if (value.word() == toAtom()) return true;
  XMLObject* x = asXML(value.word());
  return x && node_->deepEquals(toplevel(), x->node());
}

pc::Value XMLObject::copy() {
  return pc::Value::ofObject(create(toplevel(), copyNode(toplevel(), node_, publicNamespace_)));
}

pc::Value XMLObject::descendants(pc::Value name) {
  Multiname m;
  atomName(toplevel(), name.word(), &m);
  XMLListObject* list = XMLListObject::create(toplevel(), kNullObjectAtom, nullptr);
  descendantsInto(m, list);
  return pc::Value::ofObject(list);
}

pc::Value XMLObject::elements(pc::Value name) {
  Multiname m;
  atomName(toplevel(), name.word(), &m);
  XMLListObject* list = newList(nullptr);
  for (uint32_t i = 0; i < node_->numChildren(); ++i)
    if (XMLTreeNode* c = node_->childAt(i); c && c->isElement() && nameMatches(m, c)) list->appendNode(c);
  return pc::Value::ofObject(list);
}

bool XMLObject::hasComplexContent() { return node_->hasComplexContent(); }
bool XMLObject::hasSimpleContent() { return node_->hasSimpleContent(); }

// The walk starts at the nearest element, so a text or attribute node answers with the namespaces
// of the element that holds it.
pc::Value XMLObject::inScopeNamespaces() {
  Toplevel* top = toplevel();
  ArrayObject* a = newArrayOf(top);
  const XMLTreeNode* n = node_;
  while (n && !n->isElement()) n = n->parent();
  if (n) {
    CountedPointerList<Namespace> list(core()->collector(), 4);
    n->asElement()->collectInScopeNamespaces(&list);
    for (uint32_t i = 0; i < list.length(); ++i) a->setUintProperty(i, list.get(i)->toAtom());
  }
  // The result is never empty: with nothing in scope it holds the public namespace alone.
  if (a->getLengthProperty() == 0) a->setUintProperty(0, publicNamespace_->toAtom());
  return pc::Value::ofObject(a);
}

// Shared by insertChildAfter and insertChildBefore. An undefined result means the reference was
// unusable and nothing was inserted.
pc::Value XMLObject::insertChild(pc::Value child1, pc::Value child2, bool after) {
  Toplevel* top = toplevel();
  XMLTreeElement* e = element();
  if (!e || child1.isUndefined()) return pc::Value::undefined();
  uint32_t at;
  if (child1.isNull()) {
    // With no reference node, "after null" means the very start and "before null" the very end.
    at = after ? 0 : e->numChildren();
  } else {
    XMLTreeNode* ref = nodeOf(child1.word());
    // A list of exactly one item stands for that item; longer and empty lists do not.
    if (XMLListObject* l = XMLListObject::asXMLList(child1.word()); l && l->length() == 1) ref = l->getNode(0);
    // The reference must be a direct child of this element. Having the right parent is not enough,
    // hence the index test below as well.
    if (!ref || ref->parent() != e) return pc::Value::undefined();
    int32_t idx = ref->childIndex();
    if (idx < 0) return pc::Value::undefined();
    // For a reference at index 2, inserting before it uses 2 and inserting after it uses 3.
    at = uint32_t(idx) + (after ? 1 : 0);
  }
  // `at` is passed by pointer and can be adjusted by this call, so the position must not be copied
  // before it.
  Atom v = prepareChildValue(top, child2.word(), e, &at);
  PointerList<XMLTreeNode> nodes(core()->collector(), 4);
  valueNodes(top, v, &nodes);
  for (uint32_t k = 0; k < nodes.length(); ++k) e->checkNoCycle(top, nodes.get(k));
  for (uint32_t k = 0; k < nodes.length(); ++k) {
    XMLTreeNode* n = nodes.get(k);
    // Adding k keeps the order of the value: three nodes at position 1 go to 1, 2 and 3. The child
    // count is read again on each pass so that the position stays within it.
    e->insertAt(top, std::min(at + k, e->numChildren()), &n, 1);
  }
  notifyNode(top, e, "nodeAdded", asXML(v) || XMLListObject::asXMLList(v) ? v : wrap(top, nodes.get(0)),
             kUndefinedAtom);
  return pc::Value::ofObject(this);
}

pc::Value XMLObject::insertChildAfter(pc::Value c1, pc::Value c2) { return insertChild(c1, c2, true); }
pc::Value XMLObject::insertChildBefore(pc::Value c1, pc::Value c2) { return insertChild(c1, c2, false); }

pc::Value XMLObject::localName() {
  String* n = node_->localName();
  return n ? pc::Value::of(n) : pc::Value::null();
}

// A node without a name gives null. The attribute flag is carried into the QName, so an
// attribute's name can be used again to look it up.
pc::Value XMLObject::name() {
  XMLQName q;
  if (!node_->getQName(&q, publicNamespace_)) return pc::Value::null();
  Multiname m(q.ns, q.localName, q.attribute);
  return pc::Value::ofObject(QNameObject::fromMultiname(toplevel(), m));
}

// Without a prefix this answers the namespace of the node's own name; with one it looks the prefix
// up among the namespaces in scope. Text, comments and processing instructions have no namespace
// of their own, so without a prefix they give null.
pc::Value XMLObject::_namespace(pc::Value prefix, int32_t prefixGiven) {
  ScriptCore* core = this->core();
  const XMLTreeNode* n = node_;
  if (n->kind() & (kXMLText | kXMLCData | kXMLComment | kXMLProcessingInstruction)) {
    if (!prefixGiven) return pc::Value::null();
  }
  // Nodes that are not elements borrow the scope of their parent; a detached one searches an empty
  // list.
  const XMLTreeNode* scope = n->isElement() ? n : n->parent();
  CountedPointerList<Namespace> list(core->collector(), 4);
  if (scope) scope->asElement()->collectInScopeNamespaces(&list);
  if (prefixGiven) {
    String* p = core->internString(core->atomToString(prefix.word()));
    for (uint32_t i = 0; i < list.length(); ++i) {
      Namespace* ns = list.get(i);
      Atom np = ns->prefix();
      String* ps = atomIsString(np) && !atomIsNull(np) ? static_cast<String*>(atomPointer(np)) : nullptr;
      if (sameText(ps, p)) return pc::Value::of(ns);
    }
    return pc::Value::undefined();
  }
  if (n->kind() & (kXMLText | kXMLCData | kXMLComment | kXMLProcessingInstruction)) return pc::Value::null();
  String* uri = n->nameUri(core);
  // Matching by URI returns the declared namespace along with its prefix. Failing that, a new
  // namespace is made from the URI alone.
  for (uint32_t i = 0; i < list.length(); ++i)
    if (sameText(list.get(i)->uri(), uri)) return pc::Value::of(list.get(i));
  return pc::Value::of(core->newNamespaceForUri(uri ? uri : core->emptyString(), Namespace::kNamespace));
}

// Answers what this element adds to the scope of its parent, not everything in scope. A node that
// is not an element gives an empty array.
pc::Value XMLObject::namespaceDeclarations() {
  Toplevel* top = toplevel();
  ArrayObject* a = newArrayOf(top);
  XMLTreeElement* e = element();
  if (!e) return pc::Value::ofObject(a);
  CountedPointerList<Namespace> outer(core()->collector(), 4);
  if (e->parent()) e->parent()->collectInScopeNamespaces(&outer);
  uint32_t count = 0;
  for (uint32_t i = 0; i < e->numNamespaces(); ++i) {
    Namespace* ns = e->namespaceAt(i);
    Atom np = ns->prefix();
    String* p = atomIsString(np) && !atomIsNull(np) ? static_cast<String*>(atomPointer(np)) : nullptr;
    bool emptyPrefix = !p || p->isEmpty();
    bool emptyUri = !ns->uri() || ns->uri()->isEmpty();
    // Empty prefix with empty URI declares no namespace, so it is left out.
    if (emptyPrefix && emptyUri) continue;
    bool shadowed = false;
    for (uint32_t k = 0; k < outer.length() && !shadowed; ++k) {
      Namespace* o = outer.get(k);
      Atom op = o->prefix();
      String* ops = atomIsString(op) && !atomIsNull(op) ? static_cast<String*>(atomPointer(op)) : nullptr;
      // A default declaration is dropped if the parent scope has its URI under whatever prefix; a
      // prefixed one needs the same prefix too. With a="u" outside, an inner xmlns="u" is dropped
      // but b="u" is kept.
      shadowed = sameText(o->uri(), ns->uri()) && (emptyPrefix || sameText(ops, p));
    }
    if (!shadowed) a->setUintProperty(count++, ns->toAtom());
  }
  return pc::Value::ofObject(a);
}

String* XMLObject::nodeKind() { return node_->kindName(core()); }

pc::Value XMLObject::normalize() {
  if (XMLTreeElement* e = element()) {
    Toplevel* top = toplevel();
    NotifySink sink(top);
    // The sink is passed only when a listener is present, so without one the changes are not
    // reported.
    normalizeXMLTree(top, e, hasListener(e) ? &sink : nullptr);
  }
  return pc::Value::ofObject(this);
}

pc::Value XMLObject::parent() {
  XMLTreeElement* p = node_->parent();
  return p ? pc::Value::ofObject(create(toplevel(), p)) : pc::Value::undefined();
}

// Names are compared by local name alone; a namespace in the argument has no effect. An attribute
// name gives an empty list.
pc::Value XMLObject::processingInstructions(pc::Value name) {
  Multiname m;
  atomName(toplevel(), name.word(), &m);
  if (m.isAttribute()) return pc::Value::ofObject(newList(nullptr));
  XMLListObject* list = newList(nullptr);
  for (uint32_t i = 0; i < node_->numChildren(); ++i) {
    XMLTreeNode* c = node_->childAt(i);
    if (!c || c->kind() != kXMLProcessingInstruction) continue;
    if (!m.isAnyName() && !sameText(m.name(), c->localName())) continue;
    list->appendNode(c);
  }
  return pc::Value::ofObject(list);
}

pc::Value XMLObject::prependChild(pc::Value value) {
  Toplevel* top = toplevel();
  XMLTreeElement* e = element();
  if (!e) return pc::Value::ofObject(this);
  Atom v = prepareChildValue(top, value.word(), e, nullptr);
  PointerList<XMLTreeNode> nodes(core()->collector(), 4);
  valueNodes(top, v, &nodes);
  for (uint32_t k = 0; k < nodes.length(); ++k) e->checkNoCycle(top, nodes.get(k));
  for (uint32_t k = 0; k < nodes.length(); ++k) {
    XMLTreeNode* n = nodes.get(k);
    // Inserting node k at index k puts the value in front in its own order; inserting at 0 each
    // time would reverse it.
    e->insertAt(top, k, &n, 1);
  }
  notifyNode(top, e, "nodeAdded", asXML(v) || XMLListObject::asXMLList(v) ? v : wrap(top, nodes.get(0)),
             kUndefinedAtom);
  return pc::Value::ofObject(this);
}

// Works down the tree by recursion. An early return also skips the descendants, so a subtree whose
// top still uses the URI keeps its declarations throughout.
pc::Value XMLObject::removeNamespace(pc::Value ns) {
  Toplevel* top = toplevel();
  XMLTreeElement* e = element();
  if (!e) return pc::Value::ofObject(this);
  Namespace* n = toNamespace(top, ns.word());
  // The namespace of the element's own name, or of an attribute's, stays.
  auto inUse = [&](const XMLTreeNode* x) {
    Namespace* own = x->recordedNamespace();
    // URIs alone are compared, so a name with the same URI under another prefix also blocks the
    // removal.
    return own && sameText(own->uri(), n->uri());
  };
  if (inUse(e)) return pc::Value::ofObject(this);
  for (uint32_t i = 0; i < e->numAttributes(); ++i)
    if (XMLTreeNode* a = e->attributeAt(i); a && inUse(a)) return pc::Value::ofObject(this);
  int32_t at = e->findNamespaceIndex(n);
  if (at >= 0) e->removeNamespaceAt(uint32_t(at));
  for (uint32_t i = 0; i < e->numChildren(); ++i)
    if (XMLTreeNode* c = e->childAt(i); c && c->isElement()) create(top, c)->removeNamespace(ns);
  // Sent after the children were handled, so events from deeper elements come first. It does not
  // depend on whether this element itself held a declaration.
  notify(top, e, "namespaceRemoved", n->toAtom(), kUndefinedAtom);
  return pc::Value::ofObject(this);
}

pc::Value XMLObject::replace(pc::Value propertyName, pc::Value value) {
  Toplevel* top = toplevel();
  ScriptCore* core = this->core();
  XMLTreeElement* e = element();
  if (!e) return pc::Value::ofObject(this);
  // The value is copied before it goes into the tree, so the caller's nodes stay where they are.
  // Anything that is neither XML nor a list becomes its string.
  Atom v = value.word();
  if (XMLObject* x = asXML(v))
    v = create(top, copyNode(top, x->node(), x->publicNs()))->toAtom();
  else if (XMLListObject* l = XMLListObject::asXMLList(v))
    v = l->copyList()->toAtom();
  else
    v = core->atomToString(v)->toAtom();
  // Puts `v` at position i and returns the node that was there, or null, which the callers report
  // as the old value.
  auto store = [&](uint32_t i) -> XMLTreeNode* {
    XMLTreeNode* old = i < e->numChildren() ? e->childAt(i) : nullptr;
    if (XMLListObject::asXMLList(v)) {
      PointerList<XMLTreeNode> nodes(core->collector(), 4);
      valueNodes(top, v, &nodes);
      // Checked before the old child is deleted, so a cycle error leaves it in place. An empty
      // list amounts to a plain deletion.
      for (uint32_t k = 0; k < nodes.length(); ++k) e->checkNoCycle(top, nodes.get(k));
      if (old) e->deleteByIndex(i);
      for (uint32_t k = 0; k < nodes.length(); ++k) {
        XMLTreeNode* n = nodes.get(k);
        e->insertAt(top, std::min(i + k, e->numChildren()), &n, 1);
      }
    } else if (XMLTreeNode* n = nodeOf(v)) {
      e->replaceAt(top, i, n);
    } else {
      e->replaceAtWithText(core, i, core->atomToString(v));
    }
    return old;
  };
  uint32_t index;
  // As in child(), a negative integer is not an index and is treated as a name.
  bool isIndex = propertyName.isInt() ? (atomGetInt(propertyName.word()) >= 0 &&
                                         (index = uint32_t(atomGetInt(propertyName.word())), true))
                                      : xmlIndexName(core->atomToString(propertyName.word()), &index);
  if (isIndex) {
    XMLTreeNode* old = store(index);
    notifyNode(top, e, "nodeChanged", v, old ? wrap(top, old) : kUndefinedAtom);
    return pc::Value::ofObject(this);
  }
  Multiname m;
  atomName(top, propertyName.word(), &m);
  bool listener = hasListener(e);
  int64_t lowest = -1;
  // Reduces the matches to the lowest one, which is then overwritten. With matches at 1, 3 and 4,
  // finding 3 deletes 4, finding 1 deletes 3, and `store` runs at 1. Going backwards, a deletion
  // is above k and does not shift the children still to be visited.
  for (int64_t k = int64_t(e->numChildren()) - 1; k >= 0; --k) {
    // The nodeRemoved notification runs inside this loop and may change the children, so both
    // indexes are checked against the current count.
    if (k >= int64_t(e->numChildren())) continue;
    if (!childMatches(m, e->childAt(uint32_t(k)))) continue;
    if (lowest >= 0 && lowest < int64_t(e->numChildren())) {
      // Fetched before the deletion, since the index no longer leads to the node afterwards.
      // Removed nodes other than elements are not announced.
      XMLTreeNode* later = e->childAt(uint32_t(lowest));
      e->deleteByIndex(uint32_t(lowest));
      if (listener && later && later->isElement()) notifyNode(top, e, "nodeRemoved", wrap(top, later), kUndefinedAtom);
    }
    lowest = k;
  }
  // A name without a match changes nothing and sends no event; it does not add a child.
  if (lowest < 0) return pc::Value::ofObject(this);
  XMLTreeNode* old = store(uint32_t(lowest));
  notifyNode(top, e, old ? "nodeChanged" : "nodeAdded", v, old ? wrap(top, old) : kUndefinedAtom);
  return pc::Value::ofObject(this);
}

// Goes through ordinary property assignment to the name "*", so it follows the same rules as a
// script assigning to all children.
pc::Value XMLObject::setChildren(pc::Value value) {
  setAtomProperty(core()->internStringLatin1("*")->toAtom(), value.word());
  return pc::Value::ofObject(this);
}

// Replaces the local part and keeps the recorded namespace. Text, CDATA and comments are ignored
// silently, before the argument is even validated.
void XMLObject::setLocalName(pc::Value name) {
  Toplevel* top = toplevel();
  ScriptCore* core = this->core();
  if (node_->kind() & (kXMLText | kXMLCData | kXMLComment)) return;
  String* local;
  // A QName contributes just its local part; its URI is dropped.
  if (QNameObject* q = QNameObject::asQName(name.word()))
    local = q->localNameText();
  else
    local = core->atomToString(name.word());
  if (!core->isXMLName(local->toAtom())) top->throwTypeError(1117, {local});
  if (!node_->hasName()) return;
  // Read before setQName overwrites it, because the event carries the old name.
  String* old = node_->localName();
  node_->setQName(core, local, node_->recordedNamespace());
  // Attributes and processing instructions report through their parent element, elements through
  // themselves.
  notify(top, node_->isElement() ? node_.get() : node_->parent(), "nameSet", local->toAtom(),
         old ? old->toAtom() : kUndefinedAtom);
}

void XMLObject::setName(pc::Value name) {
  Toplevel* top = toplevel();
  ScriptCore* core = this->core();
  if (node_->kind() & (kXMLText | kXMLCData | kXMLComment)) return;
  Atom n = name.word();
  // A QName without a URI is reduced to its local name, so fromName treats it like a plain string.
  if (QNameObject* q = QNameObject::asQName(n); q && !q->uriText()) n = q->localNameText()->toAtom();
  QNameObject* q = QNameObject::fromName(top, n, false);
  String* local = q->name().name();
  // A null local name is the wildcard, which cannot name a node; the error shows it as "*".
  if (!local || !core->isXMLName(local->toAtom())) top->throwTypeError(1117, {local ? local : core->internStringLatin1("*")});
  if (!node_->hasName()) return;
  String* old = node_->localName();
  if (node_->kind() == kXMLProcessingInstruction) {
    // A processing instruction's name has no namespace, so a given one is dropped.
    node_->setQName(core, local, nullptr);
  } else {
    Namespace* ns = q->name().isAnyNamespace() ? nullptr : q->name().getNamespace(0);
    node_->setQName(core, local, ns);
    XMLTreeElement* holder = node_->isElement() ? node_->asElement() : node_->parent();
    // The new namespace is also declared on the element, or on the parent for an attribute, so
    // that it is in scope there. An empty URI needs no declaration.
    if (ns && ns->uri() && !ns->uri()->isEmpty() && holder) holder->addInScopeNamespace(core, ns);
  }
  notify(top, node_->isElement() ? node_.get() : node_->parent(), "nameSet", name.word(),
         old ? old->toAtom() : kUndefinedAtom);
}

// Unlike setLocalName and setName, this ignores processing instructions too.
void XMLObject::setNamespace(pc::Value ns) {
  Toplevel* top = toplevel();
  ScriptCore* core = this->core();
  if (node_->kind() & (kXMLText | kXMLCData | kXMLComment | kXMLProcessingInstruction)) return;
  Namespace* n = toNamespace(top, ns.word());
  if (node_->hasName()) node_->setQName(core, node_->localName(), n);
  XMLTreeElement* holder = node_->isElement() ? node_->asElement() : node_->parent();
  if (holder) holder->addInScopeNamespace(core, n);
  // For an attribute the event goes to its element; a detached attribute reports on itself.
  notify(top, holder ? static_cast<XMLTreeNode*>(holder) : node_.get(), "namespaceSet", n->toAtom(), kUndefinedAtom);
}

pc::Value XMLObject::text() { return pc::Value::ofObject(kindList(kXMLText | kXMLCData, nullptr)); }

pc::Value XMLObject::notification() {
  RcObjectBase* f = node_->notification();
  return f ? pc::Value::fromWord(static_cast<ScriptObjectBase*>(f)->toAtom()) : pc::Value::null();
}

void XMLObject::setNotification(pc::Value f) {
  Toplevel* top = toplevel();
  Atom v = f.word();
  // Accepts null or a function. The object test must come before the cast, which is valid only for
  // object atoms.
  if (!atomIsNull(v) && !(atomIsObject(v) && ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(v)))))
    top->throwArgumentError(1508, {top->text("f")});
  // Null clears the listener that notification() returns.
  node_->setNotification(core(), atomIsNull(v) ? nullptr : static_cast<ScriptObject*>(atomPointer(v)),
                         publicNamespace_);
}

}  // namespace tq
