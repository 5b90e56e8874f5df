/*
 * Turns the attribute pairs of a parsed tag into namespace declarations and attribute nodes, and
 * resolves prefixed names to namespaces. Tag handling makes two passes over the same pairs:
 * declarations first, then attributes, whose prefixes may depend on them. A lookup tries the
 * element's own declarations, then the reader's scope if one is passed, or else the ancestors.
 * Repeated names are checked last, because two attributes clash by local name and URI, and the URI
 * is known only after resolution.
 */
#include "vm/builtins/xml/xml_names.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "vm/builtins/xml/xml_node.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace tq {

void throwXMLTooDeep(Toplevel* toplevel) { toplevel->throwError(builtin_classes::kError, 1023); }

namespace {

// An empty prefix matches a namespace whose prefix is an empty string or not a string at all. A
// non-empty one needs a string prefix with the same text.
bool declares(const Namespace* ns, const String* prefix) {
  Atom p = ns->prefix();
  if (prefix->isEmpty()) return !atomIsString(p) || static_cast<String*>(atomPointer(p))->isEmpty();
  return atomIsString(p) && static_cast<String*>(atomPointer(p))->equals(prefix);
}

Namespace* findOwn(const XMLTreeNode* n, const String* prefix) {
  for (uint32_t i = 0, k = n->numNamespaces(); i < k; ++i) {
    Namespace* ns = n->namespaceAt(i);
    if (declares(ns, prefix)) return ns;
  }
  return nullptr;
}

}  // namespace

// `name` is an in-out parameter: with a prefix present it comes back as the local part, so a
// caller that needs the written form must keep it beforehand.
Namespace* resolveXMLPrefixedName(Toplevel* toplevel, const XMLTreeNode* node, String*& name,
                                  bool attribute, const XMLPrefixScope* outer) {
  ScriptCore* core = toplevel->core();
  // The split is at the first colon, so "a:b:c" gives prefix "a" and name "b:c".
  int32_t colon = name->indexOfCharCode(':', 0, name->length());
  if (colon == 0) toplevel->throwTypeError(1084, {name});
  String* prefix = core->emptyString();
  if (colon > 0) {
    prefix = core->internSubstring(name, 0, colon);
    name = core->internSubstring(name, colon + 1, name->length());
  }
  // A default namespace does not apply to attributes, so this returns before any lookup.
  // setXMLAttributesFromTag then uses `unprefixedNs`.
  if (attribute && prefix->isEmpty()) return nullptr;
  Namespace* found = nullptr;
  if (outer) {
    // The node's own declarations (an attribute's are its element's), then
    // the reader's scope.
    const XMLTreeNode* own = node->isElement() ? node : node->parent();
    if (own) found = findOwn(own, prefix);
    if (!found) found = outer->lookup(prefix);
  } else {
    for (const XMLTreeNode* n = node; n && !found; n = n->parent()) found = findOwn(n, prefix);
  }
  if (found) return found;
  // Tested after the lookup, so an explicit declaration of "xml" in scope wins over the built-in
  // one.
  if (prefix->equalsLatin1("xml"))
    return core->newNamespaceFromPrefixUri(core->emptyString()->toAtom(),
                                           core->constant(kStrXmlUri)->toAtom(),
                                           Namespace::kNamespace);
  if (prefix->isEmpty()) return nullptr;
  toplevel->throwTypeError(1083, {prefix, name});
}

namespace {

bool startsWithXmlns(const String* s) { return s->length() >= 5 && s->matchesLatin1("xmlns", 5, 0); }

// "xmlns" and "xmlns:a" are declarations; "xmlnsa" is an ordinary attribute name.
bool isDeclarationName(const String* s) {
  return startsWithXmlns(s) && (s->length() == 5 || s->charCodeAt(5) == ':');
}

// The first attribute (in document order) whose name repeats an earlier
// one, or -1. Sorted by name hashes so that a tag with many attributes costs
// n log n.
int32_t firstRepeatedAttribute(ScriptCore* core, const XMLTreeElement* e) {
  uint32_t n = e->numAttributes();
  auto same = [&](uint32_t i, uint32_t k) {
    const XMLTreeNode* a = e->attributeAt(i);
    const XMLTreeNode* b = e->attributeAt(k);
    return a->localName()->equals(b->localName()) && a->nameUri(core)->equals(b->nameUri(core));
  };
  // Up to 16 attributes means at most 120 comparisons, cheap enough to do without the key vector.
  if (n <= 16) {
    for (uint32_t k = 1; k < n; ++k)
      for (uint32_t i = 0; i < k; ++i)
        if (same(i, k)) return int32_t(k);
    return -1;
  }
  std::vector<std::pair<uint32_t, uint32_t>> keys(n);
  for (uint32_t i = 0; i < n; ++i) {
    const XMLTreeNode* a = e->attributeAt(i);
    // The hash just groups candidates. Wraparound and collisions do no harm, since `same` compares
    // the real names afterwards.
    keys[i] = {a->localName()->hash() * 31 + a->nameUri(core)->hash(), i};
  }
  std::sort(keys.begin(), keys.end());
  int32_t first = -1;
  for (uint32_t s = 0; s < n;) {
    uint32_t t = s + 1;
    while (t < n && keys[t].first == keys[s].first) ++t;
    // Within a run of equal hashes (indexes ascending), the earliest index
    // that repeats an earlier one.
    for (uint32_t k = s + 1; k < t; ++k)
      for (uint32_t i = s; i < k; ++i)
        if (same(keys[i].second, keys[k].second)) {
          // Runs come in hash order, not document order, so the smallest index is kept across
          // them.
          if (first < 0 || int32_t(keys[k].second) < first) first = int32_t(keys[k].second);
          break;
        }
    s = t;
  }
  return first;
}

}  // namespace

void setXMLAttributesFromTag(Toplevel* toplevel, XMLTreeElement* element,
                             const CountedPointerList<String>& pairs, Namespace* unprefixedNs,
                             const XMLPrefixScope* outer, String* tagName) {
  ScriptCore* core = toplevel->core();
  while (element->numAttributes()) element->removeAttributeAt(element->numAttributes() - 1);
  while (element->numNamespaces()) element->removeNamespaceAt(element->numNamespaces() - 1);
  // Entry 2i is a name and 2i + 1 its value; an odd last entry would be ignored.
  uint32_t count = pairs.length() / 2;
  uint32_t attributes = 0;
  // Declarations are registered before any attribute is resolved, so in a tag with p:x="1"
  // xmlns:p="u" the prefix p is found although it is declared later.
  for (uint32_t i = 0; i < count; ++i) {
    String* name = pairs.get(2 * i);
    if (!isDeclarationName(name)) {
      ++attributes;
      continue;
    }
    if (name->length() == 6) toplevel->throwTypeError(1084, {name});
    // For "xmlns:a" the substring starts at 6, past the colon, and gives "a"; plain "xmlns"
    // declares the empty prefix.
    String* prefix = name->length() == 5 ? core->emptyString()
                                         : core->internSubstring(name, 6, name->length());
    Namespace* ns = core->newNamespaceFromPrefixUri(prefix->toAtom(), pairs.get(2 * i + 1)->toAtom(),
                                                    Namespace::kNamespace);
    if (!ns) {
      ++attributes;
      continue;
    }
    element->addInScopeNamespace(core, ns);
  }
  if (!attributes) return;
  for (uint32_t i = 0; i < count; ++i) {
    String* name = pairs.get(2 * i);
    if (isDeclarationName(name)) continue;
    // The attribute is created with its element before its name is resolved, because the lookup
    // reaches the element's declarations through the attribute's parent.
    XMLTreeNode* a = XMLTreeAttribute::create(core, element, pairs.get(2 * i + 1));
    Namespace* ns = resolveXMLPrefixedName(toplevel, a, name, true, outer);
    a->setQName(core, name, ns ? ns : unprefixedNs);
    element->addAttribute(a);
  }
  // With a and b both bound to the same URI, a:x and b:x count as a repeat here even though they
  // are written differently.
  int32_t repeated = firstRepeatedAttribute(core, element);
  if (repeated >= 0)
    toplevel->throwTypeError(
        1104, {element->attributeAt(uint32_t(repeated))->localName(),
               tagName ? tagName : element->localName() ? element->localName()
                                                         : core->emptyString()});
}

}  // namespace tq
