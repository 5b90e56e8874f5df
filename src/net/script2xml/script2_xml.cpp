/*
 * Gives script its view of XML node trees: native calls and property accessors arrive in a call
 * record, are resolved to a node record, act on it and answer with script values. An object and
 * its node point at each other, and an object is made only when script first reaches its node. The
 * accessor functions are shared through the runtime's native holder, so the property tables and
 * the switches of the two property dispatchers must agree in order. The governing version is read
 * at each use and decides how declaration nodes appear. Parses started here take their white-space
 * setting from the document and leave their result there.
 */
#include "net/script2xml/script2_xml.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "net/script2xml/xml_node_core.h"
#include "player/script2/variables_natives.h"
#include "platform/text/utf.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace tq::script2xml {

using script2::NativeCallRecord;
using script2::Script2Member;
using script2::Script2MemberIterator;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2String;
using script2::Script2Value;

namespace {

// Property names in registration order; property k answers getter 2k and
// setter 2k + 1 of its dispatcher.
const char* const kDocumentProperties[] = {"contentType", "docTypeDecl", "ignoreWhite", "loaded", "status", "xmlDecl"};
// The index here is the case number in nodePropertyDispatch: "nodeName" is entry 5, so its getter
// is method 10 and its setter method 11. Moving or inserting a name without renumbering those
// cases makes a property answer for its neighbour. Each entry gets a setter function, but only
// attributes, nodeName and nodeValue act on one; assigning to firstChild, for example, changes
// nothing.
const char* const kNodeProperties[] = {"attributes", "childNodes", "firstChild",  "lastChild", "nextSibling",
                                       "nodeName",   "nodeType",   "nodeValue",   "parentNode", "previousSibling",
                                       "prefix",     "localName",  "namespaceURI"};

void documentPropertyDispatch(NativeCallRecord* r);
void nodePropertyDispatch(NativeCallRecord* r);

// Property k's getter and setter function objects, made once per runtime
// and kept in its native holder under "xml:<set>:<k>": every node object
// carries the same properties, and a pair of its own for each would cost
// a node object some 14 KB.
void accessorPair(Script2Runtime& rt, const char* set, size_t k, script2::Script2NativeDispatcher dispatcher,
                  Script2Value* getter, Script2Value* setter) {
  Script2Object* holder = rt.nativeHolder();
  // The set name belongs in the key because both sets count from 0: "xml:document:1" is
  // docTypeDecl and "xml:node:1" is childNodes, each with a different dispatcher.
  const std::string key = std::string("xml:") + set + ":" + std::to_string(k);
  Script2Member* m = holder->findMemberByCString(key.c_str());
  Script2Value pair = m ? Script2Value::fromWord(m->value.word()) : Script2Value();
  if (!pair.isObject()) {
    pair = Script2Value::fromObject(rt, Script2Object::create(rt));
    for (int which = 0; which < 2; ++which) {
      Script2Value f = Script2Value::fromObject(rt, Script2Object::create(rt));
      f.object()->setNativeDispatcher(dispatcher);
      // The function carries its method number as its peer, 2k for "g" and 2k + 1 for "s", so one
      // dispatcher can serve a whole set.
      f.object()->setNativePeer(uintptr_t(uint32_t(2 * k + size_t(which))));
      pair.object()->setMemberByName(which == 0 ? "g" : "s", f);
    }
    // The pair is stored only once both functions are in it; the two lookups below use their
    // results without a null check and depend on that.
    holder->setMemberByName(key.c_str(), pair);
  }
  *getter = Script2Value::fromWord(pair.object()->findMemberByCString("g")->value.word());
  *setter = Script2Value::fromWord(pair.object()->findMemberByCString("s")->value.word());
}

// N comes from the table itself, so a name added to a table is registered without a separate count
// to keep in step.
template <size_t N>
void addProperties(Script2Runtime& rt, Script2Object* o, const char* const (&names)[N], const char* set,
                   script2::Script2NativeDispatcher dispatcher) {
  for (size_t k = 0; k < N; ++k) {
    Script2Value getter, setter;
    accessorPair(rt, set, k, dispatcher, &getter, &setter);
    o->addProperty(Script2Value::fromName(rt.names().newMovieString(names[k])), getter, setter, script2::kAttrDontEnum);
  }
}

// Asked anew on each use and not stored with a document, so the same object can behave differently
// once the governing version changes.
int version(Script2Runtime& rt) { return rt.host().governingVersion(); }

// The length is passed along with the units, so the text does not depend on a terminator.
Script2Value stringValue(Script2Runtime& rt, const std::u16string& units) {
  return Script2Value::fromStringObject(
      Script2String::fromUtf16WithLength(rt, units.data(), uint32_t(units.size()), version(rt)));
}

// True for null alone, not undefined. The setters drop an undefined value, while null clears a
// text, and insertBefore treats the two differently as well.
bool isNullValue(const Script2Value& v) { return v.unwrapped() == script2::kWordNull; }

Script2Value stringOrNull(Script2String* s) {
  return s ? Script2Value::fromStringObject(s) : Script2Value::null();
}

// Reading a link creates the script object of the node it leads to, if there is none yet. A
// missing node gives null, and so does a declaration node for which scriptObjectOf refuses to make
// an object.
Script2Value objectOrNull(Script2Runtime& rt, XmlNodeCore* n) {
  Script2Object* o = n ? scriptObjectOf(rt, n, true) : nullptr;
  return o ? Script2Value::fromObject(rt, o) : Script2Value::null();
}

bool isDeclarationNode(const XmlNodeCore* n) {
  return n->nodeType() == kDeclarationNode || n->nodeType() == kDoctypeNode;
}

// Sibling links as script sees them: version-5 content skips its
// declaration nodes, which have no sibling links of their own.
XmlNodeCore* visibleSibling(Script2Runtime& rt, XmlNodeCore* n, bool forward) {
  const bool skip = version(rt) == 5;
  if (skip && isDeclarationNode(n)) return nullptr;
  XmlNodeCore* s = forward ? n->next() : n->previous();
  while (skip && s && isDeclarationNode(s)) s = forward ? s->next() : s->previous();
  return s;
}

// The array is built on the first read and kept on the node; as long as the node holds it, later
// reads answer that same array. Declaration nodes are left out, so an index in the array can be
// lower than the node's place among its siblings. The cache is set only after the loop, when the
// array is complete.
Script2Object* childNodesOf(Script2Runtime& rt, XmlNodeCore* n) {
  if (Script2Object* cached = n->childNodesCache()) return cached;
  Script2Value array = Script2Value::fromObject(rt, script2::newArrayObject(rt, 0));
  for (XmlNodeCore* c = n->firstChild(); c; c = c->next()) {
    if (isDeclarationNode(c)) continue;
    if (Script2Object* o = scriptObjectOf(rt, c, true)) array.object()->push(Script2Value::fromObject(rt, o));
  }
  n->setChildNodesCache(array.object());
  return array.object();
}

// The name's parts around its first ':'.
void splitName(Script2Runtime& rt, XmlNodeCore* n, std::u16string* prefix, std::u16string* local) {
  // Only elements have a name to split, so other nodes leave both parts empty. "p:e" gives "p" and
  // "e", "a:b:c" gives "a" and "b:c", and a name without a colon is all local.
  Script2String* name = n->nodeType() == kElementNode ? n->text(rt) : nullptr;
  prefix->clear();
  local->clear();
  if (!name) return;
  name->flatten();
  const std::u16string text(name->chars(), name->length());
  const size_t colon = text.find(u':');
  if (colon == std::u16string::npos) {
    *local = text;
  } else {
    *prefix = text.substr(0, colon);
    *local = text.substr(colon + 1);
  }
}

// Flattening comes first because the units are then read through one pointer and a length. A null
// string counts as empty.
std::u16string unitsOf(Script2String* s) {
  if (!s) return {};
  s->flatten();
  return std::u16string(s->chars(), s->length());
}

// Walks from n to the root through the "xmlns" attributes: the value bound
// to the prefix (byPrefix), or the prefix bound to the value.
bool findNamespace(Script2Runtime& rt, XmlNodeCore* n, const std::u16string& key, bool byPrefix,
                   std::u16string* out) {
  // The walk starts at n itself and goes outward, so the innermost binding wins. Asking for
  // attributes with false avoids making an attributes object for each ancestor that has none.
  for (XmlNodeCore* p = n; p; p = p->parent()) {
    Script2Object* attrs = p->attributes(rt, false);
    if (!attrs) continue;
    Script2MemberIterator it(attrs);
    while (Script2Member* m = it.next()) {
      const std::u16string name = unitsOf(m->name());
      if (name.compare(0, 5, u"xmlns") != 0) continue;
      const bool plain = name.size() < 7 || name[5] != u':';
      // For "xmlns:p" the bound prefix starts at index 6 and is "p"; a plain "xmlns" binds the
      // empty prefix, which is the key an unprefixed name looks up.
      const std::u16string boundPrefix = plain ? std::u16string() : name.substr(6);
      const std::u16string value = unitsOf(script2::toStringObject(rt, Script2Value::fromWord(m->value.word())));
      if (byPrefix ? boundPrefix == key : value == key) {
        *out = byPrefix ? value : boundPrefix;
        return true;
      }
    }
  }
  return false;
}

// A key that nothing binds answers null, which script can tell from a binding to empty text.
Script2Value namespaceAnswer(Script2Runtime& rt, XmlNodeCore* n, const std::u16string& key, bool byPrefix) {
  std::u16string out;
  return findNamespace(rt, n, key, byPrefix, &out) ? stringValue(rt, out) : Script2Value::null();
}

Script2String* textArgument(Script2Runtime& rt, const Script2Value& v) { return script2::toStringObject(rt, v); }

// Finds the setting for a document whose own was never assigned. Without a script object, a
// prototype or a defined "ignoreWhite" member on it, white space is kept.
bool prototypeIgnoresWhite(Script2Runtime& rt, XmlDocumentCore* doc) {
  Script2Object* o = doc->scriptObject();
  Script2Object* proto = o ? o->getProto() : nullptr;
  if (!proto) return false;
  Script2Value v;
  if (!script2::getMemberByName(rt, proto, "ignoreWhite", &v, 0, nullptr) || v.isUndefined()) return false;
  return script2::toBoolean(rt, v);
}

// State 0 means drop white space and 1 means keep it, the reverse of what a boolean would suggest;
// any other state means script has not assigned the property, and the prototype decides.
bool ignoresWhite(Script2Runtime& rt, XmlDocumentCore* doc) {
  if (doc->ignoreWhiteState == 0) return true;
  if (doc->ignoreWhiteState == 1) return false;
  return prototypeIgnoresWhite(rt, doc);
}

// The parses in this code go through here, so they share one set of settings. These are read at
// the moment of the parse: assigning ignoreWhite afterwards affects the next parse, not the tree
// already built.
void parseSource(Script2Runtime& rt, XmlDocumentCore* doc, Script2String* source) {
  parseDocument(rt, doc, source, ignoresWhite(rt, doc), version(rt), rt.host().useCodePage());
}

void documentPropertyDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  // An object that is no document gets no answer, so the result stays as the caller prepared it.
  // Otherwise the method number splits into property and direction: method 5 is property 2,
  // ignoreWhite, and odd, so it is the setter.
  XmlDocumentCore* doc = documentOf(r->self.object());
  if (!doc) return;
  const int property = int(r->method / 2);
  if (r->method % 2 == 0) {
    switch (property) {
      case 0:
        if (!doc->contentTypeDefault) {
          r->result = stringOrNull(doc->contentType.get());
        } else {
          Script2Object* proto = r->self.object()->getProto();
          Script2Value v;
          // Until script assigns contentType, content of version 6 and later may supply it through
          // the prototype; version 5 goes straight to the built-in text. An undefined member on
          // the prototype counts as absent.
          if (version(rt) >= 6 && proto && script2::getMemberByName(rt, proto, "contentType", &v, 0, nullptr) &&
              !v.isUndefined()) {
            r->result = v;
          } else {
            r->result = Script2Value::fromCString(rt, "application/x-www-form-urlencoded", version(rt));
          }
        }
        break;
      case 1: r->result = stringOrNull(doc->docTypeDecl.get()); break;
      case 2: r->result = Script2Value::fromBoolean(ignoresWhite(rt, doc)); break;
      // Three states: 0 answers undefined, 1 true and 2 false. The setter below stores only 1 or
      // 2, so a document cannot return to undefined by assignment.
      case 3: r->result = doc->loaded ? Script2Value::fromBoolean(doc->loaded == 1) : Script2Value(); break;
      case 4: r->result = Script2Value::fromInt(rt, doc->status); break;
      case 5: r->result = stringOrNull(doc->xmlDecl.get()); break;
      default: break;
    }
    return;
  }
  const Script2Value& v = r->arg(0);
  // Assigning undefined leaves the property as it was, so it cannot serve as a way to reset one.
  if (r->argc < 1 || v.isUndefined()) return;
  switch (property) {
    case 0:
      doc->contentType = textArgument(rt, v);
      // From here on the prototype is no longer consulted. Null gets no special treatment for this
      // property and is converted to text, while for docTypeDecl and xmlDecl it clears the stored
      // string.
      doc->contentTypeDefault = false;
      break;
    case 1: doc->docTypeDecl = isNullValue(v) ? nullptr : textArgument(rt, v); break;
    case 2: doc->ignoreWhiteState = script2::toBoolean(rt, v) ? 0 : 1; break;
    case 3: doc->loaded = script2::toBoolean(rt, v) ? 1 : 2; break;
    case 4: doc->status = script2::script2ToInt32(rt, v); break;
    case 5: doc->xmlDecl = isNullValue(v) ? nullptr : textArgument(rt, v); break;
    default: break;
  }
}

void nodePropertyDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  XmlNodeCore* n = nodeOf(r->self.object());
  if (!n) return;
  const int property = int(r->method / 2);
  if (r->method % 2 == 0) {
    std::u16string prefix, local;
    switch (property) {
      case 0: r->result = Script2Value::fromObject(rt, n->attributes(rt, true)); break;
      case 1: r->result = Script2Value::fromObject(rt, childNodesOf(rt, n)); break;
      case 2:
      case 3: {
        // Declarations are stepped over at every version here, whereas visibleSibling does so only
        // for version 5. With "<!DOCTYPE a><a/>" read as version 5, firstChild is therefore the
        // element.
        const bool first = property == 2;
        XmlNodeCore* c = first ? n->firstChild() : n->lastChild();
        while (c && isDeclarationNode(c)) c = first ? c->next() : c->previous();
        r->result = objectOrNull(rt, c);
        break;
      }
      case 4: r->result = objectOrNull(rt, visibleSibling(rt, n, true)); break;
      // An element's name and another node's value are the same stored text; the node type decides
      // which of nodeName and nodeValue shows it, and the other is null.
      case 5: r->result = n->nodeType() == kElementNode ? stringOrNull(n->text(rt)) : Script2Value::null(); break;
      case 6: r->result = Script2Value::fromInt(rt, n->nodeType()); break;
      case 7: r->result = n->nodeType() == kElementNode ? Script2Value::null() : stringOrNull(n->text(rt)); break;
      case 8: r->result = objectOrNull(rt, n->parent()); break;
      case 9: r->result = objectOrNull(rt, visibleSibling(rt, n, false)); break;
      case 10:
      case 11:
      case 12: {
        // Text nodes, and elements whose name was cleared with null, have no parts to offer, so
        // all three properties answer null.
        if (n->nodeType() != kElementNode || !n->text(rt)) {
          r->result = Script2Value::null();
          break;
        }
        splitName(rt, n, &prefix, &local);
        if (property == 10) r->result = stringValue(rt, prefix);
        else if (property == 11) r->result = stringValue(rt, local);
        else r->result = namespaceAnswer(rt, n, prefix, true);
        break;
      }
      default: break;
    }
    return;
  }
  const Script2Value& v = r->arg(0);
  if (r->argc < 1 || v.isUndefined()) return;
  switch (property) {
    case 0:
      // The members are copied into a fresh object, so adding or removing members on the assigned
      // object later does not reach the node. Members hidden from enumeration are skipped, and a
      // value that is no object is ignored.
      if (Script2Object* from = v.object()) {
        Script2Object* attrs = script2::createObject(rt, 4);
        Script2Value hold = Script2Value::fromObject(rt, attrs);
        Script2MemberIterator it(from);
        while (Script2Member* m = it.next()) {
          if (m->attributes() & script2::kAttrDontEnum) continue;
          attrs->setMember(Script2Value::fromName(m->name()), Script2Value::fromWord(m->value.word()));
        }
        n->setAttributes(attrs);
      }
      break;
    case 5:
      // The type check keeps nodeName from overwriting the value of a text node, since setText
      // writes the one text both share; nodeValue below has the opposite check.
      if (n->nodeType() == kElementNode) n->setText(isNullValue(v) ? nullptr : textArgument(rt, v));
      break;
    case 7:
      if (n->nodeType() != kElementNode) n->setText(isNullValue(v) ? nullptr : textArgument(rt, v));
      break;
    default: break;
  }
}

// The node an argument names, or null.
XmlNodeCore* nodeArgument(const Script2Value& v) { return nodeOf(v.object()); }

XmlNodeCore* makeNode(Script2Runtime& rt, int32_t type, const Script2Value& value) {
  return XmlNodeCore::create(rt, uint8_t(type), textArgument(rt, value));
}

// Ties the two together in both directions: the peer lets nodeOf find the node, and the back link
// lets scriptObjectOf return this object instead of making a second one.
void attachNodeObject(Script2Runtime& rt, Script2Object* o, XmlNodeCore* n) {
  o->setKind(kXmlNodeObjectKind);
  o->setCollectedPeer(n);
  n->setScriptObject(o);
  addProperties(rt, o, kNodeProperties, "node", &nodePropertyDispatch);
}

}  // namespace

// The kind must be checked before the cast. Other objects use the peer slot for other things: the
// accessor functions above keep a small method number there, not a pointer.
XmlNodeCore* nodeOf(Script2Object* o) {
  if (!o || (o->kind() != kXmlDocumentObjectKind && o->kind() != kXmlNodeObjectKind) || !o->extras()) return nullptr;
  return reinterpret_cast<XmlNodeCore*>(o->extras()->nativePeer);
}

XmlDocumentCore* documentOf(Script2Object* o) {
  if (!o || o->kind() != kXmlDocumentObjectKind) return nullptr;
  XmlNodeCore* n = nodeOf(o);
  // The downcast needs the node's own word that it is a document, beyond the object's kind.
  return n && n->isDocument() ? static_cast<XmlDocumentCore*>(n) : nullptr;
}

Script2Object* scriptObjectOf(Script2Runtime& rt, XmlNodeCore* node, bool create) {
  if (!node) return nullptr;
  // An existing object is returned before any version check, so a node keeps its identity in
  // script: reading the same link twice gives the same object.
  if (Script2Object* o = node->scriptObject()) return o;
  if (!create || (isDeclarationNode(node) && version(rt) != 5)) return nullptr;
  Script2Value hold = Script2Value::fromObject(rt, script2::createObject(rt, 4));
  Script2Object* o = hold.object();
  // A document answers to both property sets, because it is also the root node and script reads
  // firstChild or childNodes on it directly.
  if (node->isDocument()) {
    rt.host().setObjectClass(o, "XML");
    o->setKind(kXmlDocumentObjectKind);
    o->setCollectedPeer(node);
    node->setScriptObject(o);
    addProperties(rt, o, kDocumentProperties, "document", &documentPropertyDispatch);
    addProperties(rt, o, kNodeProperties, "node", &nodePropertyDispatch);
  } else {
    rt.host().setObjectClass(o, "XMLNode");
    attachNodeObject(rt, o, node);
  }
  return o;
}

// Unlike scriptObjectOf, this sets no class on the object; o comes from the caller and keeps the
// one it has. The new document replaces nothing, so callers check first that o is plain.
XmlDocumentCore* makeDocumentObject(Script2Runtime& rt, Script2Object* o) {
  XmlDocumentCore* doc = XmlDocumentCore::create(rt);
  o->setKind(kXmlDocumentObjectKind);
  o->setCollectedPeer(doc);
  doc->setScriptObject(o);
  addProperties(rt, o, kDocumentProperties, "document", &documentPropertyDispatch);
  addProperties(rt, o, kNodeProperties, "node", &nodePropertyDispatch);
  return doc;
}

void parseIntoDocument(Script2Runtime& rt, Script2Object* o, const char16_t* source, uint32_t length) {
  XmlDocumentCore* doc = documentOf(o);
  if (!doc) return;
  Script2Value text = Script2Value::fromStringObject(Script2String::fromUtf16WithLength(rt, source, length, version(rt)));
  parseSource(rt, doc, text.string());
}

namespace {

// The XML class's default "onData".
void xmlDocumentOnData(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  if (!r->self.isObject()) return;
  Script2Value hold = r->self;
  Script2Object* self = hold.object();
  // Tested before the document is looked up, so a failed load reaches "onLoad" with false without
  // touching any tree or the loaded state.
  if (r->argc < 1 || r->arg(0).isUndefined()) return tellOnLoad(rt, self, false);
  XmlDocumentCore* doc = documentOf(self);
  if (!doc) return;
  Script2String* text = textArgument(rt, r->arg(0));
  Script2Value holdText = Script2Value::fromStringObject(text);
  parseSource(rt, doc, text);
  // Loaded is set before "onLoad" runs, so a handler that reads it sees true. It tells that text
  // arrived, not that it was well formed: after "<a>" it is true while status holds the error.
  doc->loaded = 1;
  self->setMemberByName("loaded", Script2Value::fromBoolean(true));
  tellOnLoad(rt, self, true);
}

}  // namespace

void installXmlLoadMethods(Script2Runtime& rt, Script2Object* prototype) {
  if (!prototype) return;
  installDataLoadMethods(rt, prototype);
  Script2Object* onData = Script2Object::create(rt);
  Script2Value onDataFn = Script2Value::fromObject(rt, onData);
  onData->setNativeDispatcher(&xmlDocumentOnData);
  // Set after the variables class's methods are installed, so this function is the one that stands
  // under "onData".
  prototype->setMemberByName("onData", onDataFn, script2::kAttrDontEnum);
}

void xmlNodeNativeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  Script2Object* self = r->self.object();
  XmlNodeCore* n = nodeOf(self);
  switch (r->method) {
    case 0:  // XMLNode (type, value)
      // Both arguments must be given and defined, otherwise the object stays plain and has no
      // node. An object that is not plain is left alone, so it does not lose what it is already
      // tied to.
      if (self && script2::isPlainObject(self) && r->argc >= 2 && !r->arg(0).isUndefined() &&
          !r->arg(1).isUndefined()) {
        attachNodeObject(rt, self, makeNode(rt, script2::script2ToInt32(rt, r->arg(0)), r->arg(1)));
      }
      return;
    case 1:
      if (n) {
        // Without an argument the copy is shallow: the node and its attributes, but no children.
        XmlNodeCore* copy = cloneNode(rt, n, r->argc >= 1 && script2::toBoolean(rt, r->arg(0)));
        r->result = objectOrNull(rt, copy);
      }
      return;
    case 2:
      if (n) n->removeFromParent();
      return;
    case 3: {
      if (!n || r->argc < 2) return;
      XmlNodeCore* child = nodeArgument(r->arg(0));
      // An explicit null as the second argument cancels the call, while undefined or a value that
      // names no node falls through to an append.
      if (!child || isNullValue(r->arg(1))) return;
      XmlNodeCore* before = nodeArgument(r->arg(1));
      if (!before) n->appendChild(child);
      else n->insertBefore(child, before);
      return;
    }
    case 4:
      if (n && r->argc >= 1) n->appendChild(nodeArgument(r->arg(0)));
      return;
    case 5:
      if (n) r->result = Script2Value::fromBoolean(n->hasChildren());
      return;
    case 6:
      if (n) r->result = stringValue(rt, serializeNode(rt, n));
      return;
    case 7:
    case 8:
      if (n && r->argc >= 1) r->result = namespaceAnswer(rt, n, unitsOf(textArgument(rt, r->arg(0))), r->method == 7);
      return;
    case 9: {  // XML (source)
      if (!self || !script2::isPlainObject(self)) return;
      XmlDocumentCore* doc = makeDocumentObject(rt, self);
      const Script2Value& source = r->arg(0);
      if (r->argc >= 1 && !source.isUndefined()) {
        Script2String* text = textArgument(rt, source);
        Script2Value hold = Script2Value::fromStringObject(text);
        // An empty source leaves the document as it was created; parseXML, method 12, does parse
        // an empty text.
        if (!text->isEmpty()) parseSource(rt, doc, text);
      }
      return;
    }
    case 10:
    case 11:
      if (documentOf(self) && r->argc >= 1) {
        // The new node has no parent, so it is not part of the document until script inserts it.
        XmlNodeCore* made = makeNode(rt, r->method == 10 ? kElementNode : kTextNode, r->arg(0));
        r->result = objectOrNull(rt, made);
      }
      return;
    case 12:
      if (XmlDocumentCore* doc = documentOf(self); doc && r->argc >= 1) {
        Script2String* text = textArgument(rt, r->arg(0));
        Script2Value hold = Script2Value::fromStringObject(text);
        parseSource(rt, doc, text);
      }
      return;
    case 13:
      if (self && script2::isPlainObject(self)) self->setKind(kVariablesLoaderObjectKind);
      return;
    default: return;
  }
}

void installScript2XmlDocuments() { script2::setFamilyDispatcher(kScript2XmlNodeClass, &xmlNodeNativeDispatch); }

char* Script2XmlDocumentCodec::documentText(Script2Object* document) {
  XmlNodeCore* n = nodeOf(document);
  if (!n) return script2::toCString(rt_, Script2Value::fromObject(rt_, document));
  const std::u16string text = serializeNode(rt_, n);
  // Three bytes per unit is enough: a single unit such as the euro sign takes at most three, and a
  // surrogate pair takes four for two units. The extra byte holds the terminator.
  char* out = static_cast<char*>(std::malloc(text.size() * 3 + 1));
  if (!out) return nullptr;
  const size_t bytes = convertUtf16ToUtf8(text.data(), text.size(), reinterpret_cast<uint8_t*>(out), text.size() * 3);
  out[bytes] = 0;
  return out;
}

bool Script2XmlDocumentCodec::parseInto(Script2Object* o, const char* text, uint32_t length) {
  if (!o || !script2::isPlainObject(o)) return false;
  makeDocumentObject(rt_, o);
  // The input is given by length, so it is copied into a string first to gain the terminator that
  // c_str provides.
  Script2Value source = Script2Value::fromStringObject(Script2String::fromUtf8(rt_, std::string(text, length).c_str(), 8));
  parseSource(rt_, documentOf(o), source.string());
  // True means that o became a document, not that the text was well formed; the outcome of the
  // parse is in the document's status.
  return true;
}

}  // namespace tq::script2xml
