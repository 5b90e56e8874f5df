// The C++ side of XML documents for native readers (descriptor files, the
// debugger): parse, find children and attributes by local name, read an
// element's text, print, describe, dispose. Names compare by local name
// only, whatever their namespace.
#pragma once

#include "vm/builtins/xml/xml_parser.h"
#include "vm/builtins/xml/xml_printer.h"

namespace tq {

class String;
class Toplevel;
class XMLTreeNode;

// A document read with the default settings; `defaultUri` null: no wrapper.
XMLTreeNode* parseXMLDocument(Toplevel* toplevel, String* text, String* defaultUri = nullptr);
// The first child element with the local name, or null.
XMLTreeNode* firstChildElementNamed(const XMLTreeNode* node, const char* localName);
// The text and CDATA children joined (the empty String for none).
String* elementText(Toplevel* toplevel, const XMLTreeNode* node);
// The value of the first attribute with the local name, or null.
String* attributeNamed(const XMLTreeNode* node, const char* localName);
// One line: `prefix`, a space, the kind name, a space, then the start tag
// (elements) or the printed leaf.
String* xmlDebugDescription(Toplevel* toplevel, const XMLTreeNode* node, String* prefix);

}  // namespace tq
