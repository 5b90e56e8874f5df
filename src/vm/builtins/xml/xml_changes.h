// Change notifications of the XML tree and the tree operations that send
// them from inside a walk.
//
// A script installs one function on an element (XMLTreeNode::
// setNotification); every change made below it reaches that function and
// those of the element's ancestors, nearest first. The listeners run script,
// which may change the very tree being changed: the walks here never keep a
// list's storage across a listener call, find the listeners before the
// first call (reading each function again just before calling it), and
// re-check every index after a call (an index past the end is skipped).
//
// The calls themselves (wrapping nodes into script XML values, the five
// arguments, `this`) belong to the XML class, which passes them in as an
// XMLChangeSink or an XMLListenerCall.
#pragma once

#include <cstdint>

#include "gc/lists/managed_lists.h"

namespace tq {

class RcObjectBase;
class String;
class Toplevel;
class XMLTreeElement;
class XMLTreeNode;

// True when the node or an ancestor holds a notification function.
bool hasXMLListener(const XMLTreeNode* target);

// Calls `call` for every node from the target up to the root that holds a
// function, nearest first, with that node and its function. An exception
// from a call ends the dispatch and propagates.
using XMLListenerCall = void (*)(void* context, XMLTreeNode* holder, RcObjectBase* function);
void dispatchXMLNotification(const XMLTreeNode* target, XMLListenerCall call, void* context);

// What the tree operations below report while they run.
class XMLChangeSink {
 public:
  // `removed` was deleted from `target`'s children.
  virtual void nodeRemoved(XMLTreeElement* target, XMLTreeNode* removed) = 0;
  // The value of a text node changed.
  virtual void textSet(XMLTreeNode* text, String* newValue, String* oldValue) = 0;

 protected:
  ~XMLChangeSink() = default;
};

// Merges adjacent text and CDATA children, deletes the empty and
// whitespace-only ones, and does the same below every element child.
// Placeholders (null entries of indexed stores) are removed. With a sink every deletion is reported as
// "nodeRemoved" and every changed text as "textSet".
void normalizeXMLTree(Toplevel* toplevel, XMLTreeElement* element, XMLChangeSink* sink);

}  // namespace tq
