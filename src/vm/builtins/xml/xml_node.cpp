/*
 * Builds and edits an XML tree of garbage-collected nodes: leaves carry a string value, while
 * elements carry attributes, namespace declarations and children. A node keeps its name as a plain
 * string until a namespace or a notification must be stored with it, and then in a separate
 * record. An element holds a lone child directly and switches to a list through
 * convertChildrenToList. setChildAt, insertChildAt and removeChildAt change only that storage, so
 * callers such as replaceAt, insertAt and deleteByIndex keep the parent links in step. Copying,
 * comparing, disposing and measuring a whole tree use explicit work lists instead of recursion, so
 * a deep tree does not use up the native stack.
 */
#include "vm/builtins/xml/xml_node.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vm/builtins/xml/xml_names.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace tq {

// --- lists -----------------------------------------------------------------

XMLTreeNodeList* XMLTreeNodeList::create(Collector* c, uint32_t capacity) {
  return new (c, kGCZero) XMLTreeNodeList(c, capacity);
}

bool XMLTreeNodeList::gcTrace(Collector* c, size_t) {
  items_.trace(c);
  return false;
}

XMLTreeNamespaceList* XMLTreeNamespaceList::create(Collector* c, uint32_t capacity) {
  return new (c, kGCZero) XMLTreeNamespaceList(c, capacity);
}

bool XMLTreeNamespaceList::gcTrace(Collector* c, size_t) {
  items_.trace(c);
  return false;
}

// --- base ------------------------------------------------------------------

XMLTreeNode::~XMLTreeNode() = default;

// Subclasses call this first and then trace their own fields, so a collected field added to this
// base has to be traced here.
bool XMLTreeNode::gcTrace(Collector* c, size_t) {
  parent_.trace(c);
  name_.trace(c);
  record_.trace(c);
  return false;
}

void XMLTreeNode::setParent(XMLTreeElement* p) { parent_ = p; }

// Returns false and leaves out untouched when the node has no name. A name held without a record
// has no namespace of its own, so the caller's publicNs is reported for it.
bool XMLTreeNode::getQName(XMLQName* out, Namespace* publicNs) const {
  if (!hasName()) return false;
  out->localName = localName();
  out->ns = record_ ? record_->ns() : publicNs;
  out->attribute = kind() == kXMLAttribute;
  return true;
}

// The result is never a null namespace's URI: a missing namespace or a missing URI both give the
// empty string. sameName and attributeKey rely on this and use the result without a null check.
String* XMLTreeNode::nameUri(ScriptCore* core) const {
  Namespace* ns = recordedNamespace();
  return ns && ns->uri() ? ns->uri() : core->emptyString();
}

// The name is interned before it is stored. Afterwards it sits in exactly one place, either name_
// or the record.
void XMLTreeNode::setQName(ScriptCore* core, String* name, Namespace* ns) {
  if (name) name = core->internString(name);
  // An existing record is reused even for a name that would fit in name_, because the record may
  // also hold an element's notification, which a rename must not lose.
  if (record_) {
    record_->setName(name);
    record_->setNamespace(ns);
    return;
  }
  // A name needs no record when its namespace is null, is public, or has both an empty prefix and
  // an empty URI. An empty prefix with the URI "u" is not bare, since the URI would be lost.
  bool bare = !ns || ns->isPublic() ||
              (atomIsString(ns->prefix()) &&
               static_cast<String*>(atomPointer(ns->prefix()))->isEmpty() && ns->uri() &&
               ns->uri()->isEmpty());
  if (bare) {
    name_ = name;
    return;
  }
  record_ = XMLNameRecord::create(core->collector(), name, ns, nullptr);
  name_ = nullptr;
}

// Does nothing on a node that is not an element, because notification() reads the value back for
// elements only.
void XMLTreeNode::setNotification(ScriptCore* core, RcObjectBase* function, Namespace* publicNs) {
  if (!isElement()) return;
  if (record_) {
    record_->setThird(function);
    return;
  }
  // The first notification moves a plain name into a record. From then on getQName answers from
  // the record, so publicNs has to be stored there for the name to keep the namespace it was
  // reported with before.
  record_ = XMLNameRecord::create(core->collector(), name_, publicNs, function);
  name_ = nullptr;
}

RcObjectBase* XMLTreeNode::notification() const {
  return isElement() && record_ ? record_->third() : nullptr;
}

// Simple means that no child is an element, so an empty element, an element with only text, and an
// attribute all count as simple. Comments and processing instructions are excluded outright, which
// makes them neither simple nor complex.
bool XMLTreeNode::hasSimpleContent() const {
  uint32_t k = kind();
  if (k == kXMLComment || k == kXMLProcessingInstruction) return false;
  uint32_t n = numChildren();
  for (uint32_t i = 0; i < n; ++i) {
    XMLTreeNode* child = childAt(i);
    if (child && child->isElement()) return false;
  }
  return true;
}

bool XMLTreeNode::hasComplexContent() const {
  uint32_t n = numChildren();
  for (uint32_t i = 0; i < n; ++i) {
    XMLTreeNode* child = childAt(i);
    if (child && child->isElement()) return true;
  }
  return false;
}

// Searches the parent's children by identity, so the cost grows with the number of siblings.
// Attributes give -1 because they live in a separate list and have no position among the children.
int32_t XMLTreeNode::childIndex() const {
  XMLTreeElement* p = parent();
  if (!p || kind() == kXMLAttribute) return -1;
  uint32_t n = p->numChildren();
  for (uint32_t i = 0; i < n; ++i)
    if (p->childAt(i) == this) return int32_t(i);
  return -1;
}

String* XMLTreeNode::kindName(ScriptCore* core) const {
  switch (kind()) {
    case kXMLAttribute:
      return core->constant(kStrAttribute);
    case kXMLText:
    // CDATA sections report the same kind name as plain text, though kind() still tells the two
    // apart.
    case kXMLCData:
      return core->constant(kStrText);
    case kXMLComment:
      return core->constant(kStrComment);
    case kXMLProcessingInstruction:
      return core->constant(kStrProcessingInstruction);
    default:
      return core->constant(kStrElement);
  }
}

Namespace* XMLTreeNode::resolvePrefixedName(Toplevel* toplevel, String*& name,
                                            bool attribute) const {
  return resolveXMLPrefixedName(toplevel, this, name, attribute, nullptr);
}

// --- leaves ----------------------------------------------------------------

XMLTreeLeaf::~XMLTreeLeaf() = default;

bool XMLTreeLeaf::gcTrace(Collector* c, size_t cursor) {
  XMLTreeNode::gcTrace(c, cursor);
  value_.trace(c);
  return false;
}

// Sets only the link up to the parent. The new leaf is not in the parent's child or attribute list
// until the caller adds it there. A null value is stored as the empty string.
template <uint32_t K>
XMLTreeLeafOf<K>* XMLTreeLeafOf<K>::create(ScriptCore* core, XMLTreeElement* parent,
                                           String* value) {
  auto* n = new (core->collector(), kGCZero) XMLTreeLeafOf<K>();
  if (parent) n->setParent(parent);
  n->setValue(value ? value : core->emptyString());
  return n;
}

// The template's create is defined in this source file, so each kind used elsewhere must be
// instantiated here for its code to exist at link time.
template class XMLTreeLeafOf<kXMLAttribute>;
template class XMLTreeLeafOf<kXMLText>;
template class XMLTreeLeafOf<kXMLCData>;
template class XMLTreeLeafOf<kXMLComment>;
template class XMLTreeLeafOf<kXMLProcessingInstruction>;

// Any kind not listed, including an element's, ends in the default case and makes a processing
// instruction, so callers must route elements to XMLTreeElement::create, as copyShallow does.
XMLTreeNode* newXMLLeaf(ScriptCore* core, uint32_t kind, XMLTreeElement* parent, String* value) {
  switch (kind) {
    case kXMLAttribute:
      return XMLTreeAttribute::create(core, parent, value);
    case kXMLText:
      return XMLTreeText::create(core, parent, value);
    case kXMLCData:
      return XMLTreeCData::create(core, parent, value);
    case kXMLComment:
      return XMLTreeComment::create(core, parent, value);
    default:
      return XMLTreePI::create(core, parent, value);
  }
}

// --- element ---------------------------------------------------------------

XMLTreeElement* XMLTreeElement::create(Collector* c, XMLTreeElement* parent) {
  // As with leaves, passing a parent sets the upward link only; the element still has to be
  // appended.
  auto* e = new (c, kGCZero) XMLTreeElement();
  if (parent) e->setParent(parent);
  return e;
}

XMLTreeElement::~XMLTreeElement() = default;

bool XMLTreeElement::gcTrace(Collector* c, size_t cursor) {
  XMLTreeNode::gcTrace(c, cursor);
  attributes_.trace(c);
  namespaces_.trace(c);
  single_.trace(c);
  children_.trace(c);
  return false;
}

uint32_t XMLTreeElement::numAttributes() const {
  return attributes_ ? attributes_->items().length() : 0;
}

XMLTreeNode* XMLTreeElement::attributeAt(uint32_t i) const {
  return i < numAttributes() ? attributes_->items().get(i) : nullptr;
}

uint32_t XMLTreeElement::numNamespaces() const {
  return namespaces_ ? namespaces_->items().length() : 0;
}

Namespace* XMLTreeElement::namespaceAt(uint32_t i) const {
  return i < numNamespaces() ? namespaces_->items().get(i) : nullptr;
}

// At most one of single_ and children_ is set. A null entry inside the list still counts as a
// child, so callers of childAt must be ready for null even when the index is in range.
uint32_t XMLTreeElement::numChildren() const {
  if (single_) return 1;
  return children_ ? children_->items().length() : 0;
}

XMLTreeNode* XMLTreeElement::childAt(uint32_t i) const {
  if (single_) return i == 0 ? single_.get() : nullptr;
  if (!children_ || i >= children_->items().length()) return nullptr;
  return children_->items().get(i);
}

// Links both ways: the node's parent is set here and the node is stored last. The first child goes
// into single_, and a second one moves both into a list. An element whose list has become empty
// keeps using that list.
void XMLTreeElement::appendChild(XMLTreeNode* node) {
  node->setParent(this);
  if (!single_ && !children_) {
    single_ = node;
    return;
  }
  convertChildrenToList();
  children_->items().add(node);
}

// Drops the references downward only. The children keep their parent links, which is why dispose
// resets those before calling this.
void XMLTreeElement::clearChildren() {
  single_ = nullptr;
  children_ = nullptr;
}

// After this call children_ is non-null and single_ is null, so callers can use the list directly.
// The children and their order do not change, and a second call has no effect.
void XMLTreeElement::convertChildrenToList() {
  if (children_) return;
  Collector* c = Collector::collectorOf(this);
  if (single_) {
    XMLTreeNodeList* list = XMLTreeNodeList::create(c, 2);
    list->items().add(single_);
    children_ = list;
    single_ = nullptr;
  } else {
    children_ = XMLTreeNodeList::create(c, 1);
  }
}

// Does not touch the parent link of either the old or the new node. An index past the end grows
// the list with null entries.
void XMLTreeElement::setChildAt(uint32_t i, XMLTreeNode* node) {
  if (i == 0 && single_) {
    single_ = node;
    return;
  }
  convertChildrenToList();
  PointerList<XMLTreeNode>& items = children_->items();
  if (i >= items.length()) {
    // The padding below computes i + 1, which would wrap to 0 for the largest 32-bit index, so
    // that index is refused first.
    if (i == 0xFFFFFFFFu) gcAbortTooLarge();
    // With 2 children and i = 5, this adds 5 + 1 - 2 = 4 nulls, giving length 6, and the node then
    // goes into the last slot.
    items.insert(items.length(), nullptr, i + 1 - items.length());
  }
  items.set(i, node);
}

void XMLTreeElement::insertChildAt(uint32_t i, XMLTreeNode* node) {
  convertChildrenToList();
  PointerList<XMLTreeNode>& items = children_->items();
  // An index beyond the end is clamped, so the node is appended instead of leaving a gap as
  // setChildAt does.
  items.insert(std::min(i, items.length()), node);
}

void XMLTreeElement::removeChildAt(uint32_t i) {
  convertChildrenToList();
  if (i < children_->items().length()) children_->items().removeAt(i);
}

// Clears the child's parent link before removing it, while childAt can still find it.
// removeChildAt alone would leave the removed node pointing at this element.
void XMLTreeElement::deleteByIndex(uint32_t i) {
  if (i >= numChildren()) return;
  if (XMLTreeNode* child = childAt(i)) child->setParent(nullptr);
  removeChildAt(i);
}

// The attribute's parent link is not set here; it must already have been given, as copyShallow
// does when it creates the attribute.
void XMLTreeElement::addAttribute(XMLTreeNode* attribute) {
  if (!attributes_) attributes_ = XMLTreeNodeList::create(Collector::collectorOf(this), 1);
  attributes_->items().add(attribute);
}

void XMLTreeElement::removeAttributeAt(uint32_t i) {
  if (i < numAttributes()) attributes_->items().removeAt(i);
}

void XMLTreeElement::removeNamespaceAt(uint32_t i) {
  if (i < numNamespaces()) namespaces_->items().removeAt(i);
}

namespace {

// Prefixes that are not strings, such as undefined, match only when the atoms are identical.
bool samePrefix(Atom a, Atom b) {
  if (a == b) return true;
  if (!atomIsString(a) || !atomIsString(b)) return false;
  auto* x = static_cast<String*>(atomPointer(a));
  auto* y = static_cast<String*>(atomPointer(b));
  // Two interned strings are equal only as one object.
  if (x->isInterned() && y->isInterned()) return false;
  return x->equals(y);
}

// Two null URIs count as equal, but a null URI and an empty one do not.
bool sameUri(const Namespace* a, const Namespace* b) {
  if (a->uri() == b->uri()) return true;
  return a->uri() && b->uri() && a->uri()->equals(b->uri());
}

bool isEmptyPrefix(Atom p) {
  return atomIsString(p) && static_cast<String*>(atomPointer(p))->isEmpty();
}

}  // namespace

void XMLTreeElement::addInScopeNamespace(ScriptCore* core, Namespace* ns) {
  if (!ns || atomIsUndefined(ns->prefix())) return;
  // An element whose own name has no URI cannot take a default namespace: its unprefixed name
  // would then read as belonging to that namespace.
  if (isEmptyPrefix(ns->prefix()) && hasName() &&
      (!recordedNamespace() || !recordedNamespace()->uri() ||
       recordedNamespace()->uri()->isEmpty()))
    return;
  if (!namespaces_) namespaces_ = XMLTreeNamespaceList::create(Collector::collectorOf(this), 1);
  CountedPointerList<Namespace>& list = namespaces_->items();
  for (uint32_t i = list.length(); i-- > 0;) {
    Namespace* old = list.get(i);
    if (!samePrefix(old->prefix(), ns->prefix())) continue;
    if (!sameUri(old, ns)) list.removeAt(i);
    break;
  }
  list.add(ns);
  // A name that used the redeclared prefix keeps its URI without a prefix.
  auto unprefix = [&](XMLTreeNode* n) {
    // Nodes without a recorded namespace have no prefix to lose. The lambda runs on this element
    // and its attributes only, so descendants keep their names as they are.
    Namespace* own = n->recordedNamespace();
    if (!own || !samePrefix(own->prefix(), ns->prefix())) return;
    n->setQName(core, n->localName(),
                core->newNamespaceFromPrefixUri(kUndefinedAtom, own->uri()->toAtom(),
                                                Namespace::kNamespace));
  };
  unprefix(this);
  for (uint32_t i = 0, n = numAttributes(); i < n; ++i) unprefix(attributeAt(i));
}

int32_t XMLTreeElement::findNamespaceIndex(const Namespace* ns) const {
  for (uint32_t i = 0, n = numNamespaces(); i < n; ++i) {
    Namespace* entry = namespaceAt(i);
    if (!sameUri(entry, ns)) continue;
    // A namespace without a prefix is looked up by URI alone, so the first entry with that URI
    // answers.
    if (atomIsUndefined(ns->prefix())) return int32_t(i);
    if (isEmptyPrefix(entry->prefix())) return -1;
    if (samePrefix(entry->prefix(), ns->prefix())) return int32_t(i);
  }
  return -1;
}

// Walks from this element up to the root and appends to out, so inner declarations are met first
// and win. If an inner element binds p to A and an outer one binds p to B, only the inner binding
// is added.
void XMLTreeElement::collectInScopeNamespaces(CountedPointerList<Namespace>* out) const {
  // Keys of what the output holds: "p" + prefix, or "u" + URI for a
  // namespace without a prefix (a set, so that many declarations do not
  // cost a scan each).
  std::unordered_set<std::u16string> seen;
  // The leading tag keeps the two kinds of key apart: prefix "a" gives "pa" and URI "a" gives
  // "ua".
  auto key = [](char tag, const String* s) {
    std::u16string k(1, char16_t(tag));
    if (s)
      for (int32_t i = 0; i < s->length(); ++i) k.push_back(char16_t(s->charCodeAt(i)));
    return k;
  };
  // Entries the caller already placed in out take part too, so they hide matching declarations
  // found on the way up.
  for (uint32_t k = 0; k < out->length(); ++k) {
    Namespace* have = out->get(k);
    seen.insert(key('u', have->uri()));
    if (atomIsString(have->prefix()))
      seen.insert(key('p', static_cast<String*>(atomPointer(have->prefix()))));
  }
  for (const XMLTreeNode* n = this; n; n = n->parent()) {
    for (uint32_t i = 0, count = n->numNamespaces(); i < count; ++i) {
      Namespace* ns = n->namespaceAt(i);
      std::u16string k = atomIsString(ns->prefix())
                             ? key('p', static_cast<String*>(atomPointer(ns->prefix())))
                             : key('u', ns->uri());
      // A prefixed namespace is skipped when its prefix is already taken, even if its URI is new.
      // One without a prefix is skipped when its URI is already present under any prefix.
      if (atomIsUndefined(ns->prefix()) ? seen.count(k) : !seen.insert(k).second) continue;
      seen.insert(key('u', ns->uri()));
      out->add(ns);
    }
  }
}

void XMLTreeElement::setAttributesFromTag(Toplevel* toplevel,
                                          const CountedPointerList<String>& pairs,
                                          Namespace* unprefixedNs) {
  setXMLAttributesFromTag(toplevel, this, pairs, unprefixedNs, nullptr, nullptr);
}

// Must run before the node is linked. It starts at this element itself, so adding an element to
// itself is refused as well as adding one of its ancestors. Nodes that are not elements cannot
// hold children and need no walk.
void XMLTreeElement::checkNoCycle(Toplevel* toplevel, const XMLTreeNode* node) const {
  if (!node || !node->isElement()) return;
  for (const XMLTreeNode* n = this; n; n = n->parent())
    if (n == node) toplevel->throwTypeError(1118);
}

void XMLTreeElement::insertAt(Toplevel* toplevel, uint32_t index, XMLTreeNode* const* nodes,
                              uint32_t count) {
  // Returning before the conversion lets an insertion of nothing leave a lone child in its direct
  // form.
  if (count == 0) return;
  convertChildrenToList();
  for (uint32_t k = 0; k < count; ++k) {
    XMLTreeNode* node = nodes[k];
    checkNoCycle(toplevel, node);
    if (!node) continue;
    node->setParent(this);
    insertChildAt(index + k, node);
  }
}

// Returns the node that was replaced, now detached, or null when the index was past the end and
// the new node was appended. An attribute is not linked in; a text node with its value takes the
// slot.
XMLTreeNode* XMLTreeElement::replaceAt(Toplevel* toplevel, uint32_t i, XMLTreeNode* node) {
  if (node && node->kind() == kXMLAttribute)
    return replaceAtWithText(toplevel->core(), i, node->value());
  // The check comes before anything is stored, so a refused node leaves no
  // placeholder behind.
  checkNoCycle(toplevel, node);
  uint32_t len = length();
  bool inRange = i < len;
  // An index past the end never leaves a gap: with 3 children and i = 10, one null slot is added
  // at 3 and i becomes 3.
  if (!inRange) {
    convertChildrenToList();
    children_->items().add(nullptr);
    i = len;
  }
  XMLTreeNode* old = childAt(i);
  if (node) node->setParent(this);
  // When a node is replaced by itself its parent link has just been set, so clearing it here would
  // detach a child that is still in the list.
  if (old && inRange && old != node) old->setParent(nullptr);
  setChildAt(i, node);
  return old;
}

// The text node is created with this element as its parent, so only the old child needs its link
// changed. The return value is the old child; the new one is passed out through made if the caller
// asks for it.
XMLTreeNode* XMLTreeElement::replaceAtWithText(ScriptCore* core, uint32_t i, String* text,
                                               XMLTreeNode** made) {
  uint32_t len = length();
  if (i >= len) {
    convertChildrenToList();
    children_->items().add(nullptr);
    i = len;
  }
  XMLTreeNode* old = childAt(i);
  XMLTreeNode* node = XMLTreeText::create(core, this, text);
  setChildAt(i, node);
  if (old) old->setParent(nullptr);
  if (made) *made = node;
  return old;
}

// --- whole-tree walks ------------------------------------------------------

namespace {

// Copies one node with its namespaces, attributes and name, but not its children. A non-null
// parent sets only the upward link. Strings and namespaces are shared with the source rather than
// cloned.
XMLTreeNode* copyShallow(ScriptCore* core, const XMLTreeNode* src, Namespace* publicNs,
                         XMLTreeElement* parent) {
  XMLTreeNode* copy;
  if (const XMLTreeElement* e = src->asElement()) {
    XMLTreeElement* ce = XMLTreeElement::create(core->collector(), parent);
    // The unchecked form keeps the source's declarations in the same order. The checked one could
    // drop entries or rewrite names, and the copy has no name yet at this point.
    for (uint32_t i = 0, n = e->numNamespaces(); i < n; ++i)
      ce->addInScopeNamespaceUnchecked(e->namespaceAt(i));
    for (uint32_t i = 0, n = e->numAttributes(); i < n; ++i) {
      const XMLTreeNode* a = e->attributeAt(i);
      if (!a) continue;
      ce->addAttribute(copyShallow(core, a, publicNs, ce));
    }
    copy = ce;
  } else {
    copy = newXMLLeaf(core, src->kind(), parent, src->value());
  }
  XMLQName q;
  // Only the local name and the namespace are carried over, so a notification on the source does
  // not reach the copy.
  if (src->getQName(&q, publicNs)) copy->setQName(core, q.localName, q.ns);
  return copy;
}

}  // namespace

void XMLTreeElement::addInScopeNamespaceUnchecked(Namespace* ns) {
  if (!namespaces_) namespaces_ = XMLTreeNamespaceList::create(Collector::collectorOf(this), 1);
  namespaces_->items().add(ns);
}

XMLTreeNode* XMLTreeNode::deepCopy(Toplevel* toplevel, Namespace* publicNs, bool ignoreComments,
                                   bool ignorePIs) const {
  ScriptCore* core = toplevel->core();
  // The ignore flags apply to descendants only: a comment or processing instruction that is itself
  // the root is still copied. The copy starts without a parent.
  XMLTreeNode* root = copyShallow(core, this, publicNs, nullptr);
  if (!isElement()) return root;
  // Pairs (source, copy) still to fill, on the collector's view of the stack.
  PointerList<const XMLTreeNode> work(core->collector(), 16);
  // Holds one depth for each pair in work, so the two must be pushed and popped together. Within a
  // pair the source goes in first, and the copy therefore comes out first.
  std::vector<uint32_t> depths;
  work.add(this);
  work.add(root);
  depths.push_back(0);
  while (!work.isEmpty()) {
    auto* dst = const_cast<XMLTreeElement*>(work.removeLast()->asElement());
    const XMLTreeElement* src = work.removeLast()->asElement();
    uint32_t depth = depths.back();
    depths.pop_back();
    // The root has depth 0 and its child elements depth 1. An element at depth kXMLMaxDepth raises
    // the error when it is taken off the list, even if it has no children.
    if (depth >= kXMLMaxDepth) throwXMLTooDeep(toplevel);
    for (uint32_t i = 0, n = src->numChildren(); i < n; ++i) {
      const XMLTreeNode* child = src->childAt(i);
      if (!child) continue;
      if (ignoreComments && child->kind() == kXMLComment) continue;
      if (ignorePIs && child->kind() == kXMLProcessingInstruction) continue;
      XMLTreeNode* cc = copyShallow(core, child, publicNs, nullptr);
      // All children of one element are appended in a single pass, so sibling order is kept
      // whatever order the elements leave the work list in. Null slots are dropped, which can make
      // the copy's child count smaller.
      dst->appendChild(cc);
      if (child->isElement()) {
        work.add(child);
        work.add(cc);
        depths.push_back(depth + 1);
      }
    }
  }
  return root;
}

namespace {

// Compares local name and URI and ignores the prefix, so a:x and b:x are the same name when both
// prefixes stand for one URI. Two nameless nodes match; a named and a nameless one do not.
bool sameName(ScriptCore* core, const XMLTreeNode* a, const XMLTreeNode* b) {
  if (!a->hasName() || !b->hasName()) return a->hasName() == b->hasName();
  String* la = a->localName();
  String* lb = b->localName();
  if (la != lb && !(la && lb && la->equals(lb))) return false;
  return a->nameUri(core)->equals(b->nameUri(core));
}

bool sameValue(const String* a, const String* b) {
  if (a == b) return true;
  return a && b && a->equals(b);
}

bool leafEquals(ScriptCore* core, const XMLTreeNode* a, const XMLTreeNode* b) {
  return a->kind() == b->kind() && sameName(core, a, b) && sameValue(a->value(), b->value());
}

// Leaves that leafEquals accepts must get the same key, or the sorted search would miss them, so
// this uses only parts that leafEquals compares. With hashes 1, 2 and 3 the key is (1 * 31 + 2) *
// 31 + 3 = 1026; larger results wrap at 32 bits.
uint32_t attributeKey(ScriptCore* core, const XMLTreeNode* a) {
  uint32_t h = a->localName() ? a->localName()->hash() : 0;
  h = h * 31 + a->nameUri(core)->hash();
  return h * 31 + (a->value() ? a->value()->hash() : 0);
}

// Every attribute of a matches some attribute of b (the counts are equal).
bool attributesMatch(ScriptCore* core, const XMLTreeNode* a, const XMLTreeNode* b) {
  uint32_t n = a->numAttributes();
  // At 16 attributes the plain double loop makes at most 256 comparisons, and it needs neither
  // hashing nor an extra vector.
  if (n <= 16) {
    for (uint32_t i = 0; i < n; ++i) {
      bool found = false;
      for (uint32_t k = 0; k < n && !found; ++k)
        found = leafEquals(core, a->attributeAt(i), b->attributeAt(k));
      if (!found) return false;
    }
    return true;
  }
  // Many attributes: match through sorted keys so that a wide tag costs
  // n log n, not n squared.
  std::vector<std::pair<uint32_t, uint32_t>> keys(n);
  for (uint32_t k = 0; k < n; ++k) keys[k] = {attributeKey(core, b->attributeAt(k)), k};
  std::sort(keys.begin(), keys.end());
  for (uint32_t i = 0; i < n; ++i) {
    const XMLTreeNode* x = a->attributeAt(i);
    uint32_t key = attributeKey(core, x);
    // Pairing the key with index 0 finds the first entry of that key. For sorted entries (5,2),
    // (9,0), (9,3) and key 9 the search lands on (9,0), and the loop then tries attributes 0 and
    // 3. Equal keys can be a hash collision, so leafEquals decides.
    auto it = std::lower_bound(keys.begin(), keys.end(), std::make_pair(key, 0u));
    bool found = false;
    for (; it != keys.end() && it->first == key && !found; ++it)
      found = leafEquals(core, x, b->attributeAt(it->second));
    if (!found) return false;
  }
  return true;
}

bool shallowEquals(ScriptCore* core, const XMLTreeNode* a, const XMLTreeNode* b) {
  if (a == b) return true;
  if (a->kind() != b->kind()) return false;
  if (!sameName(core, a, b)) return false;
  // Comparing the counts first is what lets attributesMatch use one count for both nodes and
  // deepEquals use one index range for both child lists.
  if (a->numAttributes() != b->numAttributes() || a->numChildren() != b->numChildren())
    return false;
  if (!sameValue(a->value(), b->value())) return false;
  return attributesMatch(core, a, b);
}

}  // namespace

// Children must match position by position, while attributes may come in any order. Each pair
// passes shallowEquals before it is queued, so the loop only has to look at children.
bool XMLTreeNode::deepEquals(Toplevel* toplevel, const XMLTreeNode* other) const {
  ScriptCore* core = toplevel->core();
  if (!other) return false;
  if (this == other) return true;
  if (!shallowEquals(core, this, other)) return false;
  if (!isElement()) return true;
  PointerList<const XMLTreeNode> work(core->collector(), 16);
  std::vector<uint32_t> depths;
  work.add(this);
  work.add(other);
  depths.push_back(0);
  while (!work.isEmpty()) {
    const XMLTreeNode* b = work.removeLast();
    const XMLTreeNode* a = work.removeLast();
    uint32_t depth = depths.back();
    depths.pop_back();
    if (depth >= kXMLMaxDepth) throwXMLTooDeep(toplevel);
    for (uint32_t i = 0, n = a->numChildren(); i < n; ++i) {
      const XMLTreeNode* ca = a->childAt(i);
      const XMLTreeNode* cb = b->childAt(i);
      // A null slot matches only another null slot at the same position.
      if (!ca || !cb) {
        if (ca != cb) return false;
        continue;
      }
      if (ca == cb) continue;
      if (!shallowEquals(core, ca, cb)) return false;
      if (ca->isElement() && ca->numChildren()) {
        work.add(ca);
        work.add(cb);
        depths.push_back(depth + 1);
      }
    }
  }
  return true;
}

// Takes the subtree apart by clearing the links in both directions. Leaves are left alone, and the
// node's own parent link, its attributes and its namespaces stay as they are.
void XMLTreeNode::dispose() {
  XMLTreeElement* e = asElement();
  if (!e) return;
  PointerList<XMLTreeElement> work(Collector::collectorOf(this), 16);
  work.add(e);
  while (!work.isEmpty()) {
    XMLTreeElement* cur = work.removeLast();
    for (uint32_t i = 0, n = cur->numChildren(); i < n; ++i) {
      XMLTreeNode* child = cur->childAt(i);
      if (!child) continue;
      // A node linked under two parents is met twice: only the first visit
      // finds it attached here.
      if (child->parent() != cur && child->parent() != nullptr) continue;
      child->setParent(nullptr);
      if (XMLTreeElement* ce = child->asElement(); ce && ce->numChildren()) work.add(ce);
    }
    // Runs after the loop because the loop reads the child list. It also means that an element
    // queued twice has no children left at its second turn.
    cur->clearChildren();
  }
}

size_t XMLTreeNode::bytesUsed() const {
  Collector* c = Collector::collectorOf(this);
  auto own = [](const XMLTreeNode* n) {
    size_t b = Collector::objectSize(n);
    // The name is in either the record or name_, so only one of them is added.
    if (n->record_) b += n->record_->bytesUsed();
    else if (n->name_) b += n->name_->bytesUsed();
    if (n->value()) b += n->value()->bytesUsed();
    for (uint32_t i = 0, k = n->numNamespaces(); i < k; ++i)
      b += n->namespaceAt(i)->bytesUsedWithStrings();
    for (uint32_t i = 0, k = n->numAttributes(); i < k; ++i) {
      const XMLTreeNode* a = n->attributeAt(i);
      b += Collector::objectSize(a);
      if (a->localName()) b += a->localName()->bytesUsed();
      if (a->value()) b += a->value()->bytesUsed();
    }
    return b;
  };
  size_t total = 0;
  PointerList<const XMLTreeNode> work(c, 16);
  work.add(this);
  uint32_t guard = 0;
  while (!work.isEmpty()) {
    const XMLTreeNode* n = work.removeLast();
    total += own(n);
    // A cycle made by linking without detaching would never end: the walk
    // stops at the same bound the other walks raise their error at.
    if (++guard > kXMLMaxWalkNodes) break;
    for (uint32_t i = 0, k = n->numChildren(); i < k; ++i)
      if (const XMLTreeNode* child = n->childAt(i)) work.add(child);
  }
  return total;
}

}  // namespace tq
