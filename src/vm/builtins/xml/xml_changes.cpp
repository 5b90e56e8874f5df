/*
 * Sends change notifications up the parent chain and normalizes a subtree while such notifications
 * may run script. Both parts work from their own lists and read the tree again after a call, since
 * a listener can change it. Normalizing keeps an explicit stack instead of recursing, so deep
 * trees don't use up the native stack.
 */
#include "vm/builtins/xml/xml_changes.h"

#include <vector>

#include "vm/builtins/xml/xml_node.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace tq {

bool hasXMLListener(const XMLTreeNode* target) {
  for (const XMLTreeNode* n = target; n; n = n->parent())
    if (n->notification()) return true;
  return false;
}

void dispatchXMLNotification(const XMLTreeNode* target, XMLListenerCall call, void* context) {
  if (!target || !hasXMLListener(target)) return;
  // The holders are found first: a listener may move or cut the chain.
  PointerList<XMLTreeNode> holders(Collector::collectorOf(target), 4);
  for (const XMLTreeNode* n = target; n; n = n->parent())
    if (n->notification()) holders.add(const_cast<XMLTreeNode*>(n));
  for (uint32_t i = 0; i < holders.length(); ++i) {
    XMLTreeNode* holder = holders.get(i);
    // An earlier listener may have removed this one.
    if (RcObjectBase* f = holder->notification()) call(context, holder, f);
  }
}

namespace {

// Null and empty strings pass too, which is how empty text nodes come to be deleted.
bool isSpaceOnly(const String* s) {
  for (int32_t i = 0, n = s ? s->length() : 0; i < n; ++i) {
    uint32_t c = s->charCodeAt(i);
    if (c != 9 && c != 10 && c != 13 && c != 32) return false;
  }
  return true;
}

}  // namespace

void normalizeXMLTree(Toplevel* toplevel, XMLTreeElement* element, XMLChangeSink* sink) {
  ScriptCore* core = toplevel->core();
  // Two parallel stacks hold the path of open elements and, for each, the child index to resume
  // at. They must be pushed and popped together.
  PointerList<XMLTreeElement> elements(core->collector(), 8);
  std::vector<uint32_t> next;
  elements.add(element);
  next.push_back(0);
  while (!elements.isEmpty()) {
    XMLTreeElement* e = elements.get(elements.length() - 1);
    uint32_t i = next.back();
    // The test is >= because a listener may have shortened the child list below the saved index.
    if (i >= e->numChildren()) {
      elements.removeLast();
      next.pop_back();
      continue;
    }
    XMLTreeNode* child = e->childAt(i);
    if (!child) {
      e->removeChildAt(i);  // a placeholder left by an indexed store holds nothing
      continue;
    }
    // Other kinds of node stay and also keep the text on either side of them apart.
    if (!(child->isElement() || (child->kind() & kXMLCharacterData))) {
      next.back() = i + 1;
      continue;
    }
    if (XMLTreeElement* ce = child->asElement()) {
      // The resume index moves on before the descent, so the walk continues after this child once
      // its stack entry is popped.
      next.back() = i + 1;
      if (elements.length() >= kXMLMaxDepth) throwXMLTooDeep(toplevel);
      elements.add(ce);
      next.push_back(0);
      continue;
    }
    String* old = child->value();
    String* merged = old;
    bool displaced = false;
    while (i + 1 < e->numChildren()) {
      XMLTreeNode* following = e->childAt(i + 1);
      if (!following) {
        e->removeChildAt(i + 1);
        continue;
      }
      if (!(following->kind() & kXMLCharacterData)) break;
      merged = String::concat(core, merged, following->value());
      // The merged value is stored before the deletion is reported, so a listener already sees it.
      // For "a", "b", "c" the node becomes "ab", then "abc"; two removals are reported, then one
      // textSet from "a" to "abc".
      child->setValue(merged);
      e->deleteByIndex(i + 1);
      if (sink) {
        sink->nodeRemoved(e, following);
        // The listener may have changed these children: start this index
        // again when the node is no longer there.
        if (e->childAt(i) != child) {
          displaced = true;
          break;
        }
      }
    }
    if (displaced) continue;
    // The test uses the merged text, so " " followed by "x" survives as " x".
    if (isSpaceOnly(merged)) {
      e->deleteByIndex(i);
      if (sink) sink->nodeRemoved(e, child);
      continue;  // the walk stays at this index
    }
    next.back() = i + 1;
    if (sink && merged != old) sink->textSet(child, merged, old);
  }
}

}  // namespace tq
