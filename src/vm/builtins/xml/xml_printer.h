// The XML printer: a node tree back to text, for toXMLString, toString and
// the one-line debug description. It writes UTF-16 code units straight into
// the result (8-bit when every unit is Latin-1), so a lone surrogate read
// from "&#xD800;" survives a round trip. The walk is iterative; indentation
// is computed in 64 bits and a result longer than a String can hold ends in
// the collector's too-large-object failure.
//
// What is printed reparses to an equal tree (prettyPrinting off): namespaced
// attributes always carry a non-empty prefix ("xml" for the XML namespace,
// never declared), an element in no namespace below a default namespace
// declares xmlns="", namespace URIs are escaped as attribute values, a CDATA
// section holding "]]>" is split, and prefixes go on to four letters once
// every three-letter one is taken. (The tree's names are printed as they
// stand: a name that is not an XML name, which only script code can set,
// does not reparse.)
#pragma once

#include <cstdint>

#include "vm/builtins/xml/xml_parser.h"

namespace tq {

class String;
class Toplevel;
class XMLTreeNode;

// The node's XML text; `wholeElement` false prints an element's start tag
// only.
String* xmlToXMLString(Toplevel* toplevel, const XMLTreeNode* node, const XMLSettings& settings,
                       bool wholeElement = true);
// The XML text of list items: each printed on its own (fresh namespace
// scope), separated by "\n". Null items are skipped.
String* xmlListToXMLString(Toplevel* toplevel, const XMLTreeNode* const* nodes, uint32_t count,
                           const XMLSettings& settings);

}  // namespace tq
