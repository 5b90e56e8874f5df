// The XML parser: a hand-written tokenizer over a String's code units and an
// iterative tree builder that makes XMLTreeNodes. Not a validating parser:
// it reads a document fragment (elements, text, comments, processing
// instructions, CDATA sections, an XML declaration and a DOCTYPE), the five
// named entities of XML, "nbsp" and numeric references, and reports
// malformed input with TypeErrors 1083-1085, 1088, 1090-1095, 1097 and 1104.
//
// The settings are the XML class's (ignoreComments and the rest), read by
// the caller when the parse starts; the caller also says which compatibility
// rules apply and which namespaces stand for "public" and for the default
// XML namespace, so the parser needs no script frame.
//
// Root of the result: with a default namespace D, a wrapper element named
// "parent" in D's URI holding everything read. Without one, the first
// element; nodes before it are dropped, nodes after it become its last
// children; a document without an element gives its first node, and an
// empty one an empty text node.
#pragma once

#include <cstdint>

#include "gc/lists/managed_lists.h"

namespace tq {

class ScriptCore;

class Namespace;
class String;
class Toplevel;
class XMLTreeNode;

// The XML class's settings.
struct XMLSettings {
  bool ignoreComments = true;
  bool ignoreProcessingInstructions = true;
  bool ignoreWhitespace = true;
  bool prettyPrinting = true;
  int32_t prettyIndent = 2;
};

struct XMLParseOptions {
  XMLSettings settings;
  // D: when set, the result is a wrapper element in D's URI.
  Namespace* defaultNamespace = nullptr;
  // The public namespace of the calling code (null: the toplevel's).
  Namespace* publicNamespace = nullptr;
  // The current default XML namespace, which the looser end-tag test
  // compares with (null: D, else the empty URI).
  Namespace* endTagNamespace = nullptr;
  // The calling code runs at compatibility level 1 or below: the source is
  // cut at its first NUL, and a mismatched end tag is accepted when its
  // local name matches and the URIs differ.
  bool legacy = false;
};

XMLTreeNode* parseXML(Toplevel* toplevel, String* source, const XMLParseOptions& options);

// One token of the same tokenizer read as the script library's DOM-like
// documents read it: with ignoreWhitespace only the white space before a
// token is skipped (a text keeps its trailing white space), and only the
// five XML entities are named. The token kinds are 1 element (an end tag's
// name keeps its "/"), 3 text, 4 CDATA, 7 processing instruction, 8
// comment, 10 DOCTYPE, 13 XML declaration.
struct XMLDocumentToken {
  explicit XMLDocumentToken(Collector* c) : attributes(c, 8) {}
  int32_t kind = 0;
  bool emptyElement = false;
  String* text = nullptr;
  CountedPointerList<String> attributes;  // name, value, name, value ... in document order
};

// Reads the token at *position and moves *position past it: 0, or -1 at
// the end of the text, or the negative code of the construct left open
// (-2 CDATA, -3 XML declaration, -4 DOCTYPE, -5 comment, -6 malformed tag,
// -8 attribute value, -11 processing instruction). On a negative result
// *position stays where it was.
int32_t readXMLDocumentToken(ScriptCore* core, String* source, int32_t* position, bool ignoreWhitespace,
                             XMLDocumentToken* out);

}  // namespace tq
