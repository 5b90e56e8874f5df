/*
 * Keeps an ordered list of XML nodes as a script object and builds such lists from values or
 * markup text. Items are either XML wrappers or bare tagged nodes, which getItem wraps on first
 * use. Lookups by name visit the element items and answer a new list that remembers its origin in
 * targetObject_ and targetProperty_; a write to an empty list follows that origin back through
 * resolveValue to create what is missing. The target can be out of date after an append, so code
 * that relies on it calls fixTarget first. Writes and deletes by position change the parent tree
 * along with the list.
 */
#include <algorithm>
#include <new>
#include <unordered_set>

#include "vm/builtins/xml/xml_changes.h"
#include "vm/builtins/xml/xml_class_support.h"
#include "vm/builtins/xml/xml_printer.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/strings/string.h"

namespace tq {

using namespace xmlcls;

namespace {

// A bare node in the items: its pointer with tag 7 (collected memory, so the
// list's atom trace marks it); it never leaves the list unwrapped.
constexpr Atom kNodeTag = 7;
// The tag shares the word with the address, so node addresses must have those low bits clear.
Atom bareNode(XMLTreeNode* n) { return reinterpret_cast<Atom>(n) | kNodeTag; }
// A null node would be stored as exactly 7; the second test keeps it from being read as a node.
bool isBareNode(Atom a) { return (a & kAtomTagMask) == kNodeTag && a > 7; }

ScriptObject* createXMLListInstance(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  void* mem = ScriptObject::allocate(itable, sizeof(XMLListObject));
  return ::new (mem) XMLListObject(itable, cls->prototype());
}

}  // namespace

// --- the class object -------------------------------------------------------------------

ClassClosure* XMLListClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  // The hooks go in before any list of this class can exist.
  installXMLClassHooks();
  void* mem = ScriptObject::allocate(classTable, sizeof(XMLListClass));
  auto* cls = ::new (mem) XMLListClass(classTable, delegate);
  cls->createPrototypeObject();
  cls->setInstanceCreator(&createXMLListInstance);
  return cls;
}

XMLListClass::XMLListClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}

// The conversion: a list is answered as it is, an XML value becomes a list of one, and anything
// else is turned into text and parsed.
Atom XMLListClass::toXMLList(Atom v) {
  Toplevel* top = toplevel();
  ScriptCore* core = top->core();
  if (atomIsNull(v)) top->throwTypeError(1009);
  if (atomIsUndefined(v)) top->throwTypeError(1010);
  if (XMLListObject::asXMLList(v)) return v;
  if (XMLObject* x = XMLObject::asXML(v)) {
    XMLTreeNode* n = x->node();
    XMLQName q;
    // A node without a name leaves named false, and the list then gets no target property.
    bool named = n->getQName(&q, x->publicNs());
    Multiname m(q.ns, q.localName, q.attribute);
    XMLListObject* l = XMLListObject::create(top, n->parent() ? XMLObject::wrap(top, n->parent()) : kNullObjectAtom,
                                             named ? &m : nullptr);
    l->append(v);
    return l->toAtom();
  }
  String* s = core->atomToString(v);
  int32_t len = s->length();
  // An anonymous wrapper is cut off so that its contents are parsed. Five is the length of the
  // shortest wrapper, with nothing inside, so the two tests cannot overlap.
  if (len >= 5 && s->matchesLatin1("<>", 2, 0) && s->matchesLatin1("</>", 3, len - 3))
    s = s->substring(core, 2, len - 3);
  XMLTreeNode* root = XMLClass::of(top)->parseWithDefaultNamespace(s);
  Namespace* dxns = top->defaultXMLNamespace();
  XMLListObject* l = XMLListObject::create(top, kNullObjectAtom, nullptr);
  for (uint32_t i = 0; i < root->numChildren(); ++i) {
    XMLTreeNode* c = root->childAt(i);
    if (!c) continue;
    // The parsed root is only a holder. Its children become items without a parent, and elements
    // then get the default namespace recorded on themselves, as they no longer have an ancestor to
    // find it on.
    c->setParent(nullptr);
    if (XMLTreeElement* e = c->asElement()) e->addInScopeNamespace(core, dxns);
    l->appendNode(c);
  }
  return l->toAtom();
}

Atom XMLListClass::call(int32_t argc, Atom* argv) {
  // argv[0] is the receiver and argc does not count it, so the first argument is argv[1]. A null
  // or undefined argument gives an empty list here, where toXMLList would raise an error.
  if (argc >= 1 && !atomIsNull(argv[1]) && !atomIsUndefined(argv[1])) return toXMLList(argv[1]);
  return XMLListObject::create(toplevel(), kNullObjectAtom, nullptr)->toAtom();
}

Atom XMLListClass::construct(int32_t argc, Atom* argv) {
  if (argc < 1 || atomIsNull(argv[1]) || atomIsUndefined(argv[1]))
    return XMLListObject::create(toplevel(), kNullObjectAtom, nullptr)->toAtom();
  // Unlike call, construction from a list answers a new one. The nodes are shared, not copied:
  // adding to one list leaves the other alone, but a change inside an item shows in both.
  if (XMLListObject::asXMLList(argv[1])) {
    XMLListObject* l = XMLListObject::create(toplevel(), kNullObjectAtom, nullptr);
    l->append(argv[1]);
    return l->toAtom();
  }
  return toXMLList(argv[1]);
}

// --- instances --------------------------------------------------------------------------

XMLListObject::XMLListObject(DispatchTable* table, ScriptObject* delegate)
    : ScriptObject(table, delegate), items_(Collector::collectorOf(this), 4) {
  // From here bytesUsed may read the members. If a size was asked for during construction, the
  // object is handed to the sampler now.
  constructed_ = true;
  if (sizeRequestPending_) samplerTakeConstructed(core(), this);
}

// Before the constructor body has run, items_ cannot be relied on, so the answer is 0 and the
// request is noted for the constructor to serve.
size_t XMLListObject::bytesUsed() const {
  if (!constructed_) {
    sizeRequestPending_ = true;
    return 0;
  }
  size_t b = ScriptObject::bytesUsed();
  if (items_.capacity()) b += (size_t(items_.capacity()) + 2) * sizeof(Atom);
  if (!samplerWantsDeepSizes(core())) return b;
  // Deep sizes count whole trees, each root once: three items from one document add that
  // document's size a single time.
  std::unordered_set<const XMLTreeNode*> roots;
  for (uint32_t i = 0; i < items_.length(); ++i)
    if (const XMLTreeNode* n = getNode(i)) {
      const XMLTreeNode* root = xmlcls::xmlTreeRoot(n);
      if (roots.insert(root).second) b += root->bytesUsed();
    }
  return b;
}

XMLListObject::~XMLListObject() {
  targetObject_ = nullptr;
  targetProperty_.clear();
}

// Everything the list refers to has to be marked here, the raw name and namespace inside
// targetProperty_ included. A new pointer field needs its own line, or the collector may free what
// it points to.
bool XMLListObject::gcTrace(Collector* c, size_t cursor) {
  targetObject_.trace(c);
  c->markPointer(targetProperty_.name());
  c->markPointer(targetProperty_.rawNamespace());
  items_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

// A target that is no object atom leaves the list without one; callers pass kNullObjectAtom for
// that.
XMLListObject* XMLListObject::create(Toplevel* top, Atom targetObject, const Multiname* targetProperty) {
  auto* l = static_cast<XMLListObject*>(createXMLListInstance(top->builtinClass(kClassNumber)));
  if (atomIsObject(targetObject)) l->targetObject_ = static_cast<ScriptObject*>(atomPointer(targetObject));
  if (targetProperty) l->targetProperty_.assign(*targetProperty);
  return l;
}

XMLListObject* XMLListObject::asXMLList(Atom a) {
  if (!atomIsObject(a)) return nullptr;
  return dynamic_cast<XMLListObject*>(static_cast<ScriptObjectBase*>(atomPointer(a)));
}

XMLObject* XMLListObject::getItem(uint32_t i) {
  if (i >= items_.length()) return nullptr;
  Atom a = items_.get(i);
  if (isBareNode(a)) {
    XMLObject* x = XMLObject::create(toplevel(), static_cast<XMLTreeNode*>(atomPointer(a)));
    // The wrapper replaces the bare node in the list, so asking again for the same position
    // answers the same object.
    items_.set(i, x->toAtom());
    return x;
  }
  return XMLObject::asXML(a);
}

// Allocates nothing and leaves the item as it is, so loops test kinds with this and call getItem
// only when they need the wrapper.
XMLTreeNode* XMLListObject::getNode(uint32_t i) const {
  if (i >= items_.length()) return nullptr;
  Atom a = items_.get(i);
  if (isBareNode(a)) return static_cast<XMLTreeNode*>(atomPointer(a));
  return nodeOf(a);
}

void XMLListObject::appendNode(XMLTreeNode* node) {
  items_.add(bareNode(node));
  targetNeedsFix_ = true;
}

// Adding a list adopts its target as well as its items; adding one XML value marks the target for
// fixTarget; other values are ignored.
void XMLListObject::append(Atom v) {
  if (XMLListObject* other = asXMLList(v)) {
    targetObject_ = other->targetObject_.get();
    if (other != this) targetProperty_.assign(other->targetProperty_);
    targetNeedsFix_ = false;
    // The length is read once, so appending a list to itself doubles it and stops. Bare nodes are
    // copied bare, so each list makes its own wrapper later.
    uint32_t n = other->items_.length();
    for (uint32_t i = 0; i < n; ++i) items_.add(other->items_.get(i));
    return;
  }
  if (XMLObject::asXML(v)) {
    targetNeedsFix_ = true;
    items_.add(v);
  }
}

// Recomputes the target from the last item, once after an append has asked for it.
void XMLListObject::fixTarget() {
  if (!targetNeedsFix_ || items_.length() == 0) return;
  targetNeedsFix_ = false;
  XMLTreeNode* n = getNode(items_.length() - 1);
  if (!n) return;
  if (XMLTreeElement* p = n->parent()) {
    XMLObject* t = XMLObject::asXML(targetObject());
    // Only an XML target is moved to the item's parent. A list target, or none, is left as it was.
    if (t && t->node() != p) targetObject_ = XMLObject::create(toplevel(), p);
  } else {
    targetObject_ = nullptr;
  }
  // The item's own name becomes the target property; instructions and unnamed nodes keep the
  // previous one.
  if (n->kind() != kXMLProcessingInstruction && n->hasName()) {
    XMLQName q;
    n->getQName(&q, toplevel()->publicNamespace());
    targetProperty_.assign(Multiname(q.ns, q.localName, q.attribute));
  }
}

// Answers the value an empty list stands for, creating it if needed. A non-empty list is its own
// value. Without a target, or for an attribute or any-name property, nothing can be created and
// the answer is null.
Atom XMLListObject::resolveValue() {
  if (items_.length() > 0) return toAtom();
  Toplevel* top = toplevel();
  fixTarget();
  if (!targetObject_ || targetProperty_.isAttribute() || targetProperty_.isAnyName()) return kNullObjectAtom;
  Atom base = targetObject();
  if (XMLListObject* bl = asXMLList(base)) {
    // The base may itself be an empty list, so it is resolved first; a chain is built from its
    // outermost link inward.
    base = bl->resolveValue();
    if (atomIsNull(base)) return kNullObjectAtom;
  }
  XMLObject* bx = XMLObject::asXML(base);
  XMLListObject* blist = asXMLList(base);
  if (!bx && !blist) return kNullObjectAtom;
  Atom t = bx ? bx->get(targetProperty_) : blist->get(targetProperty_);
  XMLListObject* tl = asXMLList(t);
  if (!tl) return kNullObjectAtom;
  if (tl->length()) return t;
  // With several base items it is undecided which one should receive the new child.
  if (blist && blist->length() > 1) top->throwTypeError(1089);
  if (bx) {
    // Storing an empty string creates the property; reading it back gives a list holding the real
    // node.
    bx->put(targetProperty_, top->core()->emptyString()->toAtom());
    return bx->get(targetProperty_);
  }
  // An empty base is what its own level answered when it could make
  // nothing (a leaf, or a name that is no XML name; neither has any other
  // effect). Its Put would resolve it again, fail the same way and change
  // nothing: skipping it keeps a chain of such reads linear instead of
  // doubling its cost with every link.
  if (blist->length() == 0) return t;
  blist->put(targetProperty_, top->core()->emptyString()->toAtom());
  return blist->get(targetProperty_);
}

XMLListObject* XMLListObject::copyList() {
  // The target is brought up to date first, so the copy starts from the current one. Items then go
  // straight into items_, since append would mark the target to be worked out again from the
  // copies.
  fixTarget();
  Toplevel* top = toplevel();
  XMLListObject* l = create(top, targetObject(), targetProperty_.name() || targetProperty_.rawNamespace()
                                                     ? &targetProperty_ : nullptr);
  for (uint32_t i = 0; i < items_.length(); ++i)
    if (XMLTreeNode* n = getNode(i)) l->items_.add(XMLObject::create(top, copyNode(top, n, top->publicNamespace()))->toAtom());
  return l;
}

bool XMLListObject::equals(Atom v) {
  ScriptCore* core = this->core();
  uint32_t n = items_.length();
  // Undefined equals an empty list. Any other value that is no list is compared with the item of a
  // one-item list.
  if (atomIsUndefined(v) && n == 0) return true;
  XMLListObject* other = asXMLList(v);
  if (!other) return n == 1 && (atomEquals(core, getItem(0)->toAtom(), v) == kTrueAtom);
  if (other->length() != n) return false;
  for (uint32_t i = 0; i < n; ++i) {
    // The same node on both sides needs no wrapper and no deep comparison.
    if (getNode(i) == other->getNode(i)) continue;
    if (atomEquals(core, getItem(i)->toAtom(), other->getItem(i)->toAtom()) != kTrueAtom) return false;
  }
  return true;
}

// Each item printed on its own (a fresh namespace scope), joined by "\n".
String* XMLListObject::toXMLString() {
  Toplevel* top = toplevel();
  ScriptCore* core = top->core();
  XMLSettings settings = XMLClass::of(top)->settings();
  String* out = core->emptyString();
  // A flag rather than i == 0, because skipped items must not leave a leading line break.
  bool first = true;
  for (uint32_t i = 0; i < items_.length(); ++i) {
    XMLTreeNode* n = getNode(i);
    if (!n) continue;
    if (!first) out = String::concat(core, out, core->internStringLatin1("\n"));
    out = String::concat(core, out, xmlToXMLString(top, n, settings));
    first = false;
  }
  return out;
}

String* XMLListObject::toStringValue() {
  // Complex content prints as markup. Simple content joins item texts with nothing between them:
  // "a", a comment and "b" give "ab".
  if (!hasSimpleContent()) return toXMLString();
  ScriptCore* core = this->core();
  String* s = core->emptyString();
  for (uint32_t i = 0; i < items_.length(); ++i) {
    XMLTreeNode* n = getNode(i);
    if (!n || (n->kind() & (kXMLComment | kXMLProcessingInstruction))) continue;
    s = String::concat(core, s, getItem(i)->toStringValue());
  }
  return s;
}

// --- property operations ------------------------------------------------------------------

Atom XMLListObject::getAtomProperty(Atom name) {
  // A non-negative integer atom is a position. Everything else goes through atomName, and get may
  // still find a position in that name. The set, delete and has forms below split names the same
  // way.
  if (atomIsInteger(name) && atomGetInt(name) >= 0) return getUintProperty(uint32_t(atomGetInt(name)));
  Multiname m;
  atomName(toplevel(), name, &m);
  return get(m);
}
void XMLListObject::setAtomProperty(Atom name, Atom value) {
  if (atomIsInteger(name) && atomGetInt(name) >= 0) return setUintProperty(uint32_t(atomGetInt(name)), value);
  Multiname m;
  atomName(toplevel(), name, &m);
  put(m, value);
}
bool XMLListObject::deleteAtomProperty(Atom name) {
  if (atomIsInteger(name) && atomGetInt(name) >= 0) return delUintProperty(uint32_t(atomGetInt(name)));
  Multiname m;
  atomName(toplevel(), name, &m);
  return remove(m);
}
bool XMLListObject::hasAtomProperty(Atom name) {
  if (atomIsInteger(name) && atomGetInt(name) >= 0) return hasUintProperty(uint32_t(atomGetInt(name)));
  Multiname m;
  atomName(toplevel(), name, &m);
  return has(m);
}
Atom XMLListObject::getMultinameProperty(const Multiname& in) {
  Multiname m;
  coerceName(toplevel(), in, &m);
  return get(m);
}
void XMLListObject::setMultinameProperty(const Multiname& in, Atom value) {
  Multiname m;
  coerceName(toplevel(), in, &m);
  put(m, value);
}
bool XMLListObject::deleteMultinameProperty(const Multiname& in) {
  Multiname m;
  coerceName(toplevel(), in, &m);
  return remove(m);
}
bool XMLListObject::hasMultinameProperty(const Multiname& in) {
  Multiname m;
  coerceName(toplevel(), in, &m);
  return has(m);
}

Atom XMLListObject::getUintProperty(uint32_t i) {
  XMLObject* x = getItem(i);
  return x ? x->toAtom() : kUndefinedAtom;
}
void XMLListObject::setUintProperty(uint32_t i, Atom v) { putIndex(i, v); }
bool XMLListObject::delUintProperty(uint32_t i) { return deleteIndex(i); }
bool XMLListObject::hasUintProperty(uint32_t i) { return i < items_.length(); }

// Asks every element item for m and gathers the answers in item order.
Atom XMLListObject::get(const Multiname& m) {
  uint32_t index;
  if (indexOf(m, &index)) return getUintProperty(index);
  XMLListObject* list = create(toplevel(), toAtom(), &m);
  for (uint32_t i = 0; i < items_.length(); ++i) {
    XMLTreeNode* n = getNode(i);
    if (!n || !n->isElement()) continue;
    Atom r = getItem(i)->get(m);
    if (XMLListObject* rl = asXMLList(r); rl && rl->length()) list->append(r);
  }
  // append has taken over the targets of the partial results, so this list and m are restored.
  // Clearing the flag stops fixTarget from replacing them with the last item's parent. An empty
  // result keeps them too, which is what lets a later write create the element.
  list->targetObject_ = this;
  list->targetProperty_.assign(m);
  list->targetNeedsFix_ = false;
  return list->toAtom();
}

void XMLListObject::put(const Multiname& m, Atom v) {
  Toplevel* top = toplevel();
  uint32_t index;
  if (indexOf(m, &index)) return putIndex(index, v);
  // A write by name needs one receiver. With x.a missing, x.a.b = 1 arrives here on the empty list
  // for a: resolveValue stores a in x, the new element joins this list, and b is then written to
  // it.
  if (items_.length() > 1) top->throwTypeError(1089);
  if (items_.length() == 0) {
    Atom r = resolveValue();
    XMLListObject* rl = asXMLList(r);
    // When no single element can be made, the write is dropped without an error.
    if (atomIsNull(r) || (rl && rl->length() != 1)) return;
    append(rl ? rl->getItem(0)->toAtom() : r);
  }
  if (XMLObject* x = getItem(0)) x->put(m, v);
}

// Works in three stages: find the object r that new items belong to, add a placeholder node when i
// is past the end, then store v over the node at i in the way its kind and v's kind call for.
void XMLListObject::putIndex(uint32_t i, Atom v) {
  Toplevel* top = toplevel();
  ScriptCore* core = top->core();
  fixTarget();
  XMLObject* r = nullptr;
  if (targetObject_) {
    Atom t = targetObject();
    if (XMLObject* tx = XMLObject::asXML(t)) {
      r = tx;
    } else if (XMLListObject* tl = asXMLList(t)) {
      Atom rv = tl->resolveValue();
      if (atomIsNull(rv)) return;
      XMLListObject* rl = asXMLList(rv);
      if (rl) {
        // A new item needs one parent, so a target that resolves to several items, or none, ends
        // the write. Replacing an existing item can go on without r.
        if (i >= items_.length() && rl->length() != 1) return;
        r = rl->length() == 1 ? rl->getItem(0) : nullptr;
      } else {
        r = XMLObject::asXML(rv);
      }
    } else {
      return;
    }
  }
  if (i >= items_.length()) {
    if (r && !r->node()->isElement()) return;
    XMLTreeElement* re = r ? r->node()->asElement() : nullptr;
    XMLTreeNode* y;
    if (targetProperty_.isAttribute()) {
      if (!re) return;  // an attribute needs an element to live on
      Atom existing = r->get(targetProperty_);
      // An element has one attribute of a given name, so an existing one blocks adding another.
      if (XMLListObject* el = asXMLList(existing); el && el->length()) return;
      y = newXMLLeaf(core, kXMLAttribute, re, core->emptyString());
      Namespace* ns = targetProperty_.isAnyNamespace() || targetProperty_.isNamespaceSet() ? nullptr
                                                                                           : targetProperty_.getNamespace(0);
      y->setQName(core, targetProperty_.name(), ns);
      XMLObject::notify(top, re, "attributeAdded", targetProperty_.name() ? targetProperty_.name()->toAtom() : kUndefinedAtom,
                        kUndefinedAtom);
    } else if (targetProperty_.isAnyName() ||
               (XMLObject::asXML(v) && (nodeOf(v)->kind() & (kXMLText | kXMLAttribute)))) {
      y = XMLTreeText::create(core, re, core->emptyString());
    } else {
      XMLTreeElement* ey = XMLTreeElement::create(core->collector(), re);
      Namespace* ns = targetProperty_.isAnyNamespace() ? nullptr
                      : targetProperty_.isNamespaceSet()
                          ? (targetProperty_.namespaceCount() > 1 ? top->defaultXMLNamespace() : targetProperty_.getNamespace(0))
                          : targetProperty_.getNamespace(0);
      ey->setQName(core, targetProperty_.name(), ns);
      y = ey;
    }
    if (y->kind() != kXMLAttribute) {
      if (re) {
        // New siblings go right after the list's last item. With children a, b, a, c and a list of
        // both a elements, the match at k = 2 gives position 3, before c. If no match is found,
        // the end is used.
        uint32_t at = re->numChildren();
        if (items_.length() > 0) {
          XMLTreeNode* last = getNode(items_.length() - 1);
          for (uint32_t k = 0; k + 1 < re->numChildren(); ++k)
            if (re->childAt(k) == last) {
              at = k + 1;
              break;
            }
        }
        y->setParent(re);
        re->insertChildAt(at, y);
      }
      // The placeholder takes the name of the XML value, or the name a list value was looked up
      // by, in preference to the target property.
      if (XMLObject* vx = XMLObject::asXML(v); vx && vx->node()->hasName()) {
        y->setQName(core, vx->node()->localName(), vx->node()->recordedNamespace());
      } else if (XMLListObject* vl = asXMLList(v); vl && vl->targetProperty_.name()) {
        y->setQName(core, vl->targetProperty_.name(), y->recordedNamespace());
      }
    }
    // An attribute stays out of r's list: the store below creates the real
    // one through r's Put and takes its place in this list.
    appendNode(y);
    // The position asked for is replaced by the real one: writing at 10 in a list of two fills
    // position 2.
    i = items_.length() - 1;
  }
  XMLListObject* vl = asXMLList(v);
  XMLObject* vx = XMLObject::asXML(v);
  if ((vl && vl->length() == 1 && vl->getNode(0) && (vl->getNode(0)->kind() & (kXMLAttribute | kXMLText))) ||
      (!vl && !vx) || (vx && (vx->node()->kind() & (kXMLAttribute | kXMLText)))) {
    // Plain values, attributes and text nodes are stored as their string, so below this point vl
    // and vx stand for values that bring nodes of their own.
    v = core->atomToString(v)->toAtom();
    vl = nullptr;
    vx = nullptr;
  }
  XMLTreeNode* xi = getNode(i);
  if (!xi) return;
  if (xi->kind() == kXMLAttribute) {
    XMLTreeElement* p = xi->parent();
    if (!p) return;
    XMLObject* pw = XMLObject::create(top, p);
    XMLQName q;
    xi->getQName(&q, top->publicNamespace());
    Multiname an(q.ns, q.localName, true);
    pw->put(an, v);
    // The parent's put decides which attribute node now holds the value, so the item is read back
    // from there.
    Atom now = pw->get(an);
    if (XMLListObject* nl = asXMLList(now); nl && nl->length()) items_.set(i, nl->getItem(0)->toAtom());
    return;
  }
  if (vl) {
    XMLTreeElement* p = xi->parent();
    uint32_t count = vl->length();
    // The nodes are copied out first, because v can be this very list or share nodes with the tree
    // edited below.
    PointerList<XMLTreeNode> nodes(core->collector(), count + 1);
    for (uint32_t k = 0; k < count; ++k) nodes.add(vl->getNode(k));
    if (p) {
      int32_t q = xi->childIndex();
      if (q >= 0) {
        // All nodes are checked before the old one is removed, so an error leaves the tree as it
        // was.
        for (uint32_t k = 0; k < nodes.length(); ++k) p->checkNoCycle(top, nodes.get(k));
        p->deleteByIndex(uint32_t(q));
        for (uint32_t k = 0; k < nodes.length(); ++k) {
          XMLTreeNode* n = nodes.get(k);
          // Null nodes are skipped while k still counts them, so the position is held to the
          // current child count.
          if (n) p->insertAt(top, std::min(uint32_t(q) + k, p->numChildren()), &n, 1);
        }
      }
    }
    // One item gives way to the whole value: in x, y, z, storing two nodes at 1 gives x, n0, n1,
    // z. An empty value just removes the item.
    items_.removeAt(i);
    for (uint32_t k = 0; k < nodes.length(); ++k) items_.insert(i + k, bareNode(nodes.get(k)));
    if (p && hasListener(p)) {
      for (uint32_t k = 0; k < nodes.length(); ++k) {
        // A listener may have changed the list or moved nodes, so bounds and parent are tested
        // again on every round.
        if (i + k >= items_.length()) break;
        XMLTreeNode* n = getNode(i + k);
        if (!n || n->parent() != p) continue;
        if (k == 0 && n != xi)
          XMLObject::notify(top, p, "nodeChanged", getItem(i)->toAtom(), XMLObject::wrap(top, xi));
        else if (k > 0)
          XMLObject::notify(top, p, "nodeAdded", getItem(i + k)->toAtom(), kUndefinedAtom);
      }
    }
    return;
  }
  if (vx || !xi->isElement()) {
    // Text assigned over a non-element is turned into a node first, then replaces the old one like
    // any XML value.
    if (!vx) vx = XMLObject::asXML(XMLClass::of(top)->toXML(v));
    XMLTreeElement* p = xi->parent();
    if (p) {
      int32_t q = xi->childIndex();
      if (q >= 0) {
        p->replaceAt(top, uint32_t(q), vx->node());
        // The item is taken from the tree after the replacement, so the list holds the node that
        // is really there.
        vx = XMLObject::create(top, p->childAt(uint32_t(q)));
        if (hasListener(p)) XMLObject::notify(top, p, "nodeAdded", vx->toAtom(), kUndefinedAtom);
      }
    }
    if (i < items_.length()) items_.set(i, vx->toAtom());
    return;
  }
  // A plain value assigned to an element goes through that element's own any-name put, so the
  // element keeps its place in the list.
  XMLObject::create(top, xi)->put(Multiname(static_cast<Namespace*>(nullptr), nullptr), v);
}

bool XMLListObject::deleteIndex(uint32_t i) {
  Toplevel* top = toplevel();
  if (i >= items_.length()) return true;
  XMLTreeNode* n = getNode(i);
  if (n) {
    if (XMLTreeElement* p = n->parent()) {
      if (n->kind() == kXMLAttribute) {
        XMLQName q;
        n->getQName(&q, top->publicNamespace());
        // Attributes are not children, so they have no child position and are removed from the
        // parent by name.
        XMLObject::create(top, p)->remove(Multiname(q.ns, q.localName, true));
      } else {
        int32_t at = n->childIndex();
        if (at >= 0) {
          p->deleteByIndex(uint32_t(at));
          if (n->isElement() && hasListener(p))
            XMLObject::notify(top, p, "nodeRemoved", XMLObject::wrap(top, n), kUndefinedAtom);
        }
      }
    }
  }
  // The length is tested again, since a listener may already have shortened the list.
  if (i < items_.length()) items_.removeAt(i);
  return true;
}

bool XMLListObject::remove(const Multiname& m) {
  uint32_t index;
  if (indexOf(m, &index)) return deleteIndex(index);
  // Deletes matching properties inside each element item; the items themselves stay. The answer is
  // true even when nothing matched.
  for (uint32_t i = 0; i < items_.length(); ++i)
    if (XMLTreeNode* n = getNode(i); n && n->isElement()) getItem(i)->remove(m);
  return true;
}

bool XMLListObject::has(const Multiname& m) {
  uint32_t index;
  // A name that is a position is answered by the list's length alone; the items are not asked.
  if (indexOf(m, &index)) return index < items_.length();
  for (uint32_t i = 0; i < items_.length(); ++i)
    if (XMLTreeNode* n = getNode(i); n && n->isElement() && getItem(i)->has(m)) return true;
  return false;
}

Atom XMLListObject::getDescendants(const Multiname& in) {
  Multiname m;
  coerceName(toplevel(), in, &m);
  XMLListObject* list = create(toplevel(), kNullObjectAtom, nullptr);
  for (uint32_t i = 0; i < items_.length(); ++i)
    if (XMLTreeNode* n = getNode(i); n && n->isElement()) getItem(i)->descendantsInto(m, list);
  return list->toAtom();
}

// Looks for the function on the prototype first, then as a property of the list. If that finds
// nothing and there is one item, the whole call passes to the item, so a one-item list can be used
// like its XML.
Atom XMLListObject::callProperty(const Multiname& m, int32_t argc, Atom* argv) {
  Toplevel* top = toplevel();
  Atom f = kUndefinedAtom;
  if (ScriptObject* d = delegate()) f = top->getProperty(d->toAtom(), m, d->vtable());
  if (atomIsUndefined(f)) {
    Atom r = getMultinameProperty(m);
    XMLListObject* l = asXMLList(r);
    if (l && l->length() == 0 && items_.length() == 1) return getItem(0)->callProperty(m, argc, argv);
    f = r;
  }
  if (!atomIsObject(f)) top->throwTypeError(1006, {top->text("value")});
  // The receiver becomes this list, whatever the caller had placed in argv[0].
  argv[0] = toAtom();
  return static_cast<ScriptObject*>(atomPointer(f))->call(argc, argv);
}

// Enumeration indexes start at 1, and 0 ends the walk. With two items nextNameIndex goes 0 to 1, 1
// to 2, 2 to 0, and the names are "0" and "1".
Atom XMLListObject::nextName(int32_t index) {
  if (index < 1 || uint32_t(index) > items_.length()) return kNullObjectAtom;
  return core()->internUint32(uint32_t(index - 1))->toAtom();
}
Atom XMLListObject::nextValue(int32_t index) {
  if (index < 1 || uint32_t(index) > items_.length()) return kUndefinedAtom;
  return getItem(uint32_t(index - 1))->toAtom();
}
int32_t XMLListObject::nextNameIndex(int32_t index) {
  return index >= 0 && uint32_t(index) < items_.length() ? index + 1 : 0;
}

}  // namespace tq
