// The older engine's XML and XMLNode objects over the node records of
// `xml_node_core.h`: native class 253 (the constructors and methods, by
// call kind), the properties of both classes as native accessors on each
// object, and the AMF0 codec of XML documents.
//
// Call kinds of class 253: 0 the XMLNode constructor (type, value), 1
// cloneNode, 2 removeNode, 3 insertBefore, 4 appendChild, 5
// hasChildNodes, 6 toString, 7 getNamespaceForPrefix, 8
// getPrefixForNamespace, 9 the XML constructor (source), 10
// createElement, 11 createTextNode, 12 parseXML, 13 the variables
// loader's constructor. A method on an object of another kind, or with
// missing arguments, answers undefined and changes nothing.
//
// Parsing reports through "status": the scanner's results, -9 for an
// element left open (or an end tag naming the element around the open
// one), -10 for an end tag that closes nothing open. An end tag closes an
// element only when it names it whole.
//
// A document loads through the variables class (player/script2), whose
// answer arrives as "onData". Not built yet: the XML class's script-side
// load, send and sendAndLoad, and the default "onData" that parses and
// calls "onLoad".
#pragma once

#include <cstdint>

#include "net/amf/amf_host.h"
#include "script2/objects/native_call.h"

namespace tq::script2 {
class Script2Object;
class Script2Runtime;
}  // namespace tq::script2

namespace tq::script2xml {

class XmlNodeCore;
class XmlDocumentCore;

inline constexpr uint32_t kScript2XmlNodeClass = 253;
inline constexpr uint8_t kXmlDocumentObjectKind = 10;
inline constexpr uint8_t kXmlNodeObjectKind = 11;
inline constexpr uint8_t kVariablesLoaderObjectKind = 25;

// The node's script object (kind 11, or 10 for a document, with the
// properties), made when asked to create it; never made for a declaration
// node outside version-5 content.
script2::Script2Object* scriptObjectOf(script2::Script2Runtime& rt, XmlNodeCore* node, bool create);
// The node of an object of kind 10 or 11, or null; documentOf only kind 10.
XmlNodeCore* nodeOf(script2::Script2Object* o);
XmlDocumentCore* documentOf(script2::Script2Object* o);
// Makes o (a plain object) an empty document: kind 10, both property sets.
XmlDocumentCore* makeDocumentObject(script2::Script2Runtime& rt, script2::Script2Object* o);
// Parses source into the document of o with its ignoreWhite setting, the
// governing version and the code-page switch.
void parseIntoDocument(script2::Script2Runtime& rt, script2::Script2Object* o, const char16_t* source,
                       uint32_t length);

void xmlNodeNativeDispatch(script2::NativeCallRecord* r);

// Serves class 253 from the native class table (for the whole process).
void installScript2XmlDocuments();

// The XML class's script-side load methods, put on its prototype (never
// enumerated): load, send and sendAndLoad of the variables class, and the
// default "onData": a loaded text is parsed into the document (its status
// says how that went), "loaded" becomes true and "onLoad" hears true;
// undefined (the load failed or was refused) gives "onLoad" false.
void installXmlLoadMethods(script2::Script2Runtime& rt, script2::Script2Object* prototype);

// The AMF0 serializer's view of documents: their text, and a parse that
// turns a plain object into a document.
class Script2XmlDocumentCodec final : public amf::Script2XmlCodec {
 public:
  explicit Script2XmlDocumentCodec(script2::Script2Runtime& rt) : rt_(rt) {}
  char* documentText(script2::Script2Object* document) override;
  bool parseInto(script2::Script2Object* o, const char* text, uint32_t length) override;

 private:
  script2::Script2Runtime& rt_;
};

}  // namespace tq::script2xml
