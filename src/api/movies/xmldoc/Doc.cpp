// Doc: documents through their script interface, each result traced, and
// an XML socket's three round trips.
#include <string>

#include "bodies/Doc.bodies.h"
#include "api/glint/net/XMLSocket.h"
#include "api/glint/system/System.h"
#include "api/glint/xml/XMLDocument.h"
#include "api/glint/xml/XMLNode.h"
#include "api/glint/xml/XMLParser.h"
#include "api/glint/xml/XMLTag.h"
#include "vm/core/objects/script_core.h"
#include "xmldoc/tq/xmldoc/Doc.h"
#include "xmldoc/tq/xmldoc/Port.h"

namespace xmldoc::impl {

using api::glint_net::XMLSocket;
using api::glint_xml::XMLDocument;
using api::glint_xml::XMLNode;
using tq_xmldoc::Doc;

namespace {

String* dynamicText(pc::Frame& f, const std::string& text) {
  return f.core()->newStringUTF8(text.data(), int32_t(text.size()));
}

template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.get(e, "errorID"_n));
             }));
}

pc::Value parsed(pc::Frame& f, String* text) {
  pc::Value doc = f.construct(f.getDefinition("glint.xml::XMLDocument"_n));
  f.call(doc, "parseXML"_n, pc::Value::of(text));
  return doc;
}

// The document printed, or the number of the error its text raises.
void traceParse(pc::Frame& f, pc::StrLit what, pc::StrLit source) {
  traced(f, what, [&] { imports::trace(f, what, f.call(parsed(f, f.str(source)), "toString"_n)); });
}

void documents(pc::FrameOf<Doc>& f) {
  // Parsing and printing: an empty element prints with " />", a CDATA
  // section as escaped text; comments and instructions are dropped.
  pc::Value doc = parsed(f, f.str("<a><b/>text</a>"_s));
  pc::Value a = f.get(doc, "firstChild"_n);
  pc::Value b = f.get(a, "firstChild"_n);
  imports::trace(f, "parse"_s, f.call(doc, "toString"_n), f.get(f.get(a, "childNodes"_n), "length"_n),
                 f.call(b, "hasChildNodes"_n), f.get(f.get(b, "nextSibling"_n), "nodeType"_n));
  traceParse(f, "cdata"_s, "<a><![CDATA[x<y]]><!-- gone --><?pi gone?></a>"_s);
  traceParse(f, "attributes"_s, "<a one=\"1\" two='&lt;2&quot;'/>"_s);
  traceParse(f, "empty"_s, ""_s);
  traceParse(f, "declaration"_s, "<?xml version=\"1.0\"?>"_s);
  traceParse(f, "doctype"_s, "<?xml version=\"1.0\"?><!DOCTYPE a [<!ELEMENT a ANY>]><a/>"_s);
  pc::Value entities = parsed(f, f.str("<a>&lt;&#65;&#x42;&foo;&nbsp;</a>"_s));
  imports::trace(f, "entities"_s, f.get(f.get(f.get(entities, "firstChild"_n), "firstChild"_n), "nodeValue"_n));

  // Each parse error by its number: an end tag that closes nothing is
  // remembered until the end; "</a>" never closes "<abc>", which is then
  // left open.
  traceParse(f, "never begun"_s, "<a></b>text</a>"_s);
  traceParse(f, "prefix end tag"_s, "<abc>x</a>"_s);
  traceParse(f, "unterminated"_s, "<a><b>"_s);
  traceParse(f, "attribute"_s, "<a b='x>"_s);
  traceParse(f, "comment"_s, "<a><!-- x"_s);
  traceParse(f, "instruction"_s, "<a><?pi x"_s);
  traceParse(f, "cdata open"_s, "<![CDATA[x"_s);
  traceParse(f, "malformed"_s, "<>"_s);
  // A failed parse leaves an empty element behind.
  pc::Value failed = f.construct(f.getDefinition("glint.xml::XMLDocument"_n));
  traced(f, "reset"_s, [&] { f.call(failed, "parseXML"_n, "<a><b>x</b>"_s); });
  imports::trace(f, "reset"_s, f.get(failed, "firstChild"_n), f.get(failed, "nodeName"_n),
                 f.call(failed, "toString"_n));

  // White space: only leading white space goes, and blank runs vanish.
  pc::Value white = f.construct(f.getDefinition("glint.xml::XMLDocument"_n));
  f.set(white, "ignoreWhite"_n, true);
  f.call(white, "parseXML"_n, "<a>  x  </a>\n <b> </b>"_s);
  imports::trace(f, "ignoreWhite"_s, f.call(white, "toString"_n), f.get(f.get(white, "childNodes"_n), "length"_n));
  pc::Value keep = parsed(f, f.str("<a> <b/> </a>"_s));
  imports::trace(f, "keepWhite"_s, f.get(f.get(f.get(keep, "firstChild"_n), "childNodes"_n), "length"_n));

  // Ids: the later element of two with one id stays in idMap.
  pc::Value ids = parsed(f, f.str("<r><a id=\"x\">1</a><b id=\"x\">2</b></r>"_s));
  imports::trace(f, "idMap"_s, f.get(f.get(f.get(ids, "idMap"_n), "x"_n), "nodeName"_n));

  // Namespaces and names.
  pc::Value ns = parsed(f, f.str("<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:c/><d/></r>"_s));
  pc::Value c = f.get(f.get(ns, "firstChild"_n), "firstChild"_n);
  pc::Value d = f.get(c, "nextSibling"_n);
  imports::trace(f, "names"_s, f.get(c, "localName"_n), f.get(c, "prefix"_n), f.get(c, "namespaceURI"_n),
                 f.get(d, "prefix"_n), f.get(d, "namespaceURI"_n), f.call(d, "getPrefixForNamespace"_n, "urn:p"_s),
                 f.call(d, "getNamespaceForPrefix"_n, "q"_s));

  // Edits: made nodes appended and inserted, the children cache kept in
  // step, a node moved between parents, a loop refused.
  pc::Value edit = parsed(f, f.str("<list><item>1</item></list>"_s));
  pc::Value list = f.get(edit, "firstChild"_n);
  pc::Value cache = f.get(list, "childNodes"_n);
  pc::Value item = f.call(edit, "createElement"_n, "item"_s);
  f.call(item, "appendChild"_n, f.call(edit, "createTextNode"_n, "2 & 3"_s));
  f.set(f.get(item, "attributes"_n), "n"_n, int32_t(2));
  f.call(list, "appendChild"_n, item);
  pc::Value first = f.call(edit, "createElement"_n, "first"_s);
  f.call(list, "insertBefore"_n, first, f.get(list, "firstChild"_n));
  imports::trace(f, "edit"_s, f.call(edit, "toString"_n), f.get(cache, "length"_n),
                 f.strictEquals(f.getIndex(cache, 0), first));
  traced(f, "loop"_s, [&] { f.call(item, "appendChild"_n, list); });
  traced(f, "before stranger"_s, [&] { f.call(list, "insertBefore"_n, f.call(edit, "createElement"_n, "x"_s), b); });
  traced(f, "append null"_s, [&] { f.call(list, "appendChild"_n, pc::Value::null()); });
  // An ancestor inserted below itself would close a loop.
  traced(f, "insert loop"_s, [&] { f.call(item, "insertBefore"_n, list, f.get(item, "firstChild"_n)); });
  f.call(list, "insertBefore"_n, f.call(edit, "createElement"_n, "last"_s), pc::Value::null());
  f.call(first, "removeNode"_n);
  f.call(a, "appendChild"_n, item);  // moves it out of the list
  imports::trace(f, "moved"_s, f.call(edit, "toString"_n), f.get(cache, "length"_n), f.call(doc, "toString"_n));

  // Clones: a shallow copy has the attributes (its own object) and no
  // children; a deep copy prints alike.
  pc::Value shallow = f.call(item, "cloneNode"_n, false);
  f.set(f.get(shallow, "attributes"_n), "n"_n, int32_t(9));
  pc::Value deep = f.call(doc, "cloneNode"_n, true);
  imports::trace(f, "clone"_s, f.call(shallow, "toString"_n), f.call(item, "toString"_n), f.call(deep, "toString"_n),
                 f.get(deep, "parentNode"_n));
  imports::trace(f, "escape"_s, f.call(f.getDefinition("glint.xml::XMLNode"_n), "escapeXML"_n, "\"&'<>"_s));

  // The tokenizer alone.
  pc::Value parser = f.construct(f.getDefinition("glint.xml::XMLParser"_n));
  pc::Value tag = f.construct(f.getDefinition("glint.xml::XMLTag"_n));
  traced(f, "getNext unstarted"_s, [&] { f.call(parser, "getNext"_n, tag); });
  traced(f, "startParse null"_s, [&] { f.call(parser, "startParse"_n, pc::Value::null(), false); });
  f.call(parser, "startParse"_n, "<a k='v'/>t"_s, false);
  pc::Value r = f.call(parser, "getNext"_n, tag);
  imports::trace(f, "token"_s, r, f.get(tag, "type"_n), f.get(tag, "value"_n), f.get(tag, "empty"_n),
                 f.get(f.get(tag, "attrs"_n), "k"_n));
  r = f.call(parser, "getNext"_n, tag);
  imports::trace(f, "token"_s, r, f.get(tag, "type"_n), f.get(tag, "value"_n), f.get(tag, "attrs"_n));
  imports::trace(f, "token"_s, f.call(parser, "getNext"_n, tag));
  traced(f, "getNext null"_s, [&] { f.call(parser, "getNext"_n, pc::Value::null()); });

  // A million elements deep: parsed, printed, cloned and dropped without
  // a walk down the stack.
  constexpr int32_t kDepth = 1000000;
  std::string text;
  text.reserve(size_t(kDepth) * 7);
  for (int32_t i = 0; i < kDepth; ++i) text += "<a>";
  for (int32_t i = 0; i < kDepth; ++i) text += "</a>";
  pc::Value source = pc::Value::of(dynamicText(f, text));
  pc::Value nested = f.construct(f.getDefinition("glint.xml::XMLDocument"_n), source);
  pc::Value printed = f.call(nested, "toString"_n);
  pc::Value copy = f.call(nested, "cloneNode"_n, true);
  // The innermost element prints as "<a />".
  imports::trace(f, "deep"_s, f.get(printed, "length"_n), f.strictEquals(f.call(copy, "toString"_n), printed),
                 f.get(f.get(f.get(copy, "firstChild"_n), "firstChild"_n), "nodeName"_n));
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  documents(f);
  NN<tq_xmldoc::Port> port = f.construct<tq_xmldoc::Port>();
  pc::Value text = f.call(port, "readUTFBytes"_n, f.get(port, "length"_n));
  NN<XMLSocket> s = f.construct<XMLSocket>();
  pc::Value listener = f.get(self, "onEvent"_n);
  for (pc::StrLit type : {"connect"_s, "data"_s, "close"_s, "ioError"_s, "securityError"_s})
    f.call(s, "addEventListener"_n, type, listener);
  set__socket(self, s);
  f.call(s, "connect"_n, "127.0.0.1"_s, f.toInt32(text));
}

void Doc_onEvent(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value type = f.get(event, "type"_n);
  NN<XMLSocket> s = f.deref(_socket(self));
  if (f.stringEquals(f.toString(type), f.str("connect"_s))) {
    imports::trace(f, "socket connect"_s);
    // A document is sent as its text.
    f.call(s, "send"_n, parsed(f, f.str("<hello n=\"1\"/>"_s)));
    f.call(s, "send"_n, "two"_s);
    f.call(s, "send"_n, "<three>&amp;</three>"_s);
    return;
  }
  if (!f.stringEquals(f.toString(type), f.str("data"_s))) {
    imports::trace(f, "socket"_s, type);
    return;
  }
  pc::Value data = f.get(event, "data"_n);
  pc::Value answer = parsed(f, f.toString(data));
  imports::trace(f, "socket data"_s, data, f.get(f.get(answer, "firstChild"_n), "nodeName"_n));
  set__answers(self, _answers(self) + 1);
  if (_answers(self) < 3) return;
  f.call(s, "close"_n);
  imports::trace(f, "done"_s);
  f.tryCatch([&] { f.classOf<api::glint_system::System>().exit(0u); },
             pc::on<builtin::Error>([&](NN<builtin::Error>) {}));
}

}  // namespace xmldoc::impl
