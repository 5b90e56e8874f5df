// XML, XMLList and QName on the declared builtin library: conversion and
// construction, the E4X property operations on elements and lists, the
// settings functions, QName's forms and text, the natives and the hooks the
// value operations use.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "vm/builtins/xml/xml_class_support.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/builtins/xml/xml_node.h"
#include "vm/builtins/xml/xml_parser.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/class_creation_watch.h"
#include "vm/core/model/runtime_helpers.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/core/model/model_world.h"
#include "vm/library/builtin/builtin_test_core.h"
#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/pool/verify_error.h"
#include "vm/exec/loader/script_init.h"
#include "vm/exec/reader/abc_reader.h"
#include "vm/exec/debug/sampler.h"
#include "xmlbody_handles.h"

namespace tq {
namespace {

// The listener of the notification tests: a Function whose calls run the
// C++ callback of this thread (nothing compiles script here).
thread_local std::function<void(Atom* argv)> tListener;

class ListenerFunction final : public FunctionObject {
 public:
  ListenerFunction(DispatchTable* t, ScriptObject* d) : FunctionObject(t, nullptr, d) { callEntry_ = &run; }
  static Atom run(FunctionObject*, int32_t argc, Atom* argv) {
    EXPECT_EQ(argc, 5);
    if (tListener) tListener(argv);
    return kUndefinedAtom;
  }
};

class XmlClassTest : public BuiltinLibraryCoreTest {
 protected:
  void SetUp() override {
    BuiltinLibraryCoreTest::SetUp();
    // A script frame that set the default XML namespace (the public one).
    frame_ = std::make_unique<CallFrameScope>(core_.get(), 0);
    frame_->link().setDefaultXmlNamespace(top()->publicNamespace());
  }
  void TearDown() override {
    tListener = nullptr;
    frame_.reset();
    BuiltinLibraryCoreTest::TearDown();
  }

  Atom str(const char* s) { return core_->newStringUTF8(s)->toAtom(); }
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  Atom xml(const char* s) {
    Atom argv[2] = {kUndefinedAtom, str(s)};
    return cls(XMLClass::kClassNumber)->construct(1, argv);
  }
  Atom list(const char* s) {
    Atom argv[2] = {kUndefinedAtom, str(s)};
    return cls(XMLListClass::kClassNumber)->construct(1, argv);
  }
  ScriptObject* obj(Atom a) { return static_cast<ScriptObject*>(atomPointer(a)); }
  // receiver.name(args...) through the K3 method of the receiver's class.
  Atom call(Atom receiver, const char* name, std::initializer_list<Atom> args) {
    Multiname m(k3(), core_->internStringLatin1(name));
    Atom argv[8] = {receiver};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return top()->callProperty(receiver, m, argc, argv);
  }
  Namespace* k3() { return core_->newNamespaceForUri(core_->internStringLatin1("tq.builtin.k3"), Namespace::kNamespace); }
  // x.name as script reads it (a public name).
  Atom get(Atom x, const char* name) { return obj(x)->getMultinameProperty(publicName(name)); }
  void set(Atom x, const char* name, Atom v) { obj(x)->setMultinameProperty(publicName(name), v); }
  // A name as compiled code passes it: in the open namespaces (the public
  // one), "*" and a leading "@" left to the E4X coercion.
  Multiname publicName(const char* name) {
    return Multiname(NamespaceSet::createSingle(heap_->c(), top()->publicNamespace()),
                     core_->internStringLatin1(name));
  }
  std::string xmlText(Atom x) { return utf8Text(core_->toXMLString(x)); }
  template <class F>
  std::string raised(F&& fn) {
    try {
      fn();
    } catch (const ScriptException& x) {
      Atom v = x.exception->value();
      return text(top()->getPublicProperty(v, "errorID"));
    }
    return "(nothing raised)";
  }

  Atom listener(std::function<void(Atom* argv)> fn) {
    tListener = std::move(fn);
    ClassClosure* fc = top()->functionClass();
    DispatchTable* t = fc->instanceVTable();
    void* mem = ScriptObject::allocate(t, sizeof(ListenerFunction));
    return (::new (mem) ListenerFunction(t, fc->prototype()))->toAtom();
  }

  void NamesAndNamespacesBody();

  std::unique_ptr<CallFrameScope> frame_;
};

TEST_F(XmlClassTest, ClassesExist) {
  for (uint32_t n : {40u, 41u, 42u}) {
    std::string r = raised([&] { cls(n); });
    EXPECT_EQ(r, "(nothing raised)") << n;
  }
}


TEST_F(XmlClassTest, ConstructionAndConversion) {
  // No argument, null and undefined: an empty text node.
  for (Atom a : {kNullObjectAtom, kUndefinedAtom}) {
    Atom argv[2] = {kUndefinedAtom, a};
    Atom made = cls(40)->construct(1, argv);
    EXPECT_EQ(text(call(made, "nodeKind", {})), "text");
    EXPECT_EQ(xmlText(made), "");
    EXPECT_EQ(text(call(cls(40)->call(1, argv), "nodeKind", {})), "text");
  }
  // One element among whitespace and comments; two elements or stray text fail.
  EXPECT_EQ(xmlText(xml("  <!-- c --> <a x='1'>t</a>\n")), "<a x=\"1\">t</a>");
  EXPECT_EQ(raised([&] { xml("<a/><b/>"); }), "1088");
  EXPECT_EQ(raised([&] { xml("<a/>text"); }), "1088");
  EXPECT_EQ(raised([&] { xml("<a>"); }), "1085");
  // From an XML value: new copies, call answers the same object.
  Atom a = xml("<a><b/></a>");
  Atom argv[2] = {kUndefinedAtom, a};
  Atom copy = cls(40)->construct(1, argv);
  EXPECT_NE(copy, a);
  EXPECT_NE(XMLObject::asXML(copy)->node(), XMLObject::asXML(a)->node());
  EXPECT_EQ(atomEquals(core_.get(), copy, a), kTrueAtom);
  EXPECT_EQ(cls(40)->call(1, argv), a);
  // A one-item list gives its item; a longer one fails.
  Atom one = list("<a/>");
  Atom one1[2] = {kUndefinedAtom, one};
  EXPECT_EQ(text(call(cls(40)->call(1, one1), "localName", {})), "a");
  Atom two[2] = {kUndefinedAtom, list("<a/><b/>")};
  EXPECT_EQ(raised([&] { cls(40)->call(1, two); }), "1088");
}

TEST_F(XmlClassTest, ReadsGiveListsWithTargets) {
  Atom x = xml("<r a='1' b='2'><a>1</a><b>2</b><a>3</a><!--c--></r>");
  EXPECT_EQ(XMLListObject::asXMLList(get(x, "a"))->length(), 2u);
  EXPECT_EQ(XMLListObject::asXMLList(get(x, "*"))->length(), 3u);  // comments ignored by default
  EXPECT_EQ(XMLListObject::asXMLList(get(x, "@*"))->length(), 2u);
  EXPECT_EQ(text(get(x, "@b")), "2");
  XMLListObject* missing = XMLListObject::asXMLList(get(x, "zz"));
  EXPECT_EQ(missing->length(), 0u);
  EXPECT_EQ(missing->targetObject(), x);
  // Index 0 is the value itself, 1 undefined; storing by index fails.
  EXPECT_EQ(obj(x)->getUintProperty(0), x);
  EXPECT_EQ(obj(x)->getUintProperty(1), kUndefinedAtom);
  EXPECT_EQ(raised([&] { obj(x)->setUintProperty(1, str("v")); }), "1087");
  EXPECT_EQ(raised([&] { set(x, "0", str("v")); }), "1087");
  EXPECT_TRUE(obj(x)->hasMultinameProperty(publicName("b")));
  EXPECT_FALSE(obj(x)->hasMultinameProperty(publicName("zz")));
  EXPECT_TRUE(obj(x)->hasMultinameProperty(publicName("@a")));
  // Descendants in document order, attributes too.
  Atom d = xml("<r><a><a x='1'/></a><b><a x='2'/></b></r>");
  Atom all = obj(d)->getDescendants(publicName("a"));
  EXPECT_EQ(XMLListObject::asXMLList(all)->length(), 3u);
  EXPECT_EQ(text(obj(d)->getDescendants(publicName("@x"))), "12");
}

TEST_F(XmlClassTest, AssignmentsCreateReplaceAndDelete) {
  Atom x = xml("<x><a>1</a><c/><a>2</a></x>");
  set(x, "a", str("v"));  // the second a goes, the first holds the text
  EXPECT_EQ(xmlText(x), "<x>\n  <a>v</a>\n  <c/>\n</x>");
  set(x, "b", str("w"));  // a new element at the end
  EXPECT_EQ(text(get(x, "b")), "w");
  EXPECT_EQ(XMLListObject::asXMLList(get(x, "*"))->length(), 3u);
  // Attributes: created, changed, a list joined by spaces.
  set(x, "@id", str("7"));
  set(x, "@id", str("8"));
  EXPECT_EQ(text(get(x, "@id")), "8");
  set(x, "@t", call(xml("<t>p<b/>q</t>"), "text", {}));
  EXPECT_EQ(text(get(x, "@t")), "p q");
  EXPECT_TRUE(obj(x)->deleteMultinameProperty(publicName("b")));
  EXPECT_FALSE(obj(x)->hasMultinameProperty(publicName("b")));
  EXPECT_TRUE(obj(x)->deleteMultinameProperty(publicName("@id")));
  EXPECT_EQ(text(get(x, "@id")), "");
  // An XML value is stored as a deep copy.
  Atom y = xml("<y/>");
  set(x, "c", y);
  EXPECT_EQ(text(call(get(x, "y"), "localName", {})), "y");
  EXPECT_NE(XMLObject::asXML(obj(get(x, "y"))->getUintProperty(0))->node(), XMLObject::asXML(y)->node());
}

// Assignments through lists read from missing names create the nodes where
// they were read.
TEST_F(XmlClassTest, ListsAssignThroughTheirTarget) {
  Atom x = xml("<x><k/></x>");
  // x.a.b = "v": both levels are made.
  obj(get(x, "a"))->setMultinameProperty(publicName("b"), str("v"));
  EXPECT_EQ(xmlText(x), "<x>\n  <k/>\n  <a>\n    <b>v</b>\n  </a>\n</x>");
  // x.c[0] = "t": the child named as read, as the last child.
  obj(get(x, "c"))->setUintProperty(0, str("t"));
  EXPECT_EQ(text(call(call(x, "children", {}), "length", {})), "3");
  EXPECT_EQ(text(get(x, "c")), "t");
  // An attribute list: x.@n[0] = "1" creates the attribute.
  Atom attrs = get(x, "@n");
  obj(attrs)->setUintProperty(0, str("1"));
  EXPECT_EQ(text(get(x, "@n")), "1");
  // Storing by name through a list of two items fails; through an empty list
  // without a target nothing happens.
  Atom two = list("<a/><b/>");
  EXPECT_EQ(raised([&] { obj(two)->setMultinameProperty(publicName("q"), str("v")); }), "1089");
  Atom empty = list("");
  obj(empty)->setMultinameProperty(publicName("q"), str("v"));
  EXPECT_EQ(XMLListObject::asXMLList(empty)->length(), 0u);
  // Deleting index 0 of a list read from an element removes the child.
  Atom y = xml("<y><a/><b/></y>");
  EXPECT_TRUE(obj(get(y, "a"))->delUintProperty(0));
  EXPECT_EQ(xmlText(y), "<y>\n  <b/>\n</y>");
}

// A chain of reads that runs into a level where nothing can be made (a
// name that is no XML name, a text node): storing through its end makes
// the levels before that one and nothing more, whatever its length. (Each
// such level re-resolved the one before it: 60 links took about 2^60
// steps.)
TEST_F(XmlClassTest, LongChainsThroughALevelThatMakesNothing) {
  const struct {
    const char* doc;
    std::vector<const char*> start;  // the first reads; 60 reads of "c" follow
    const char* after;
  } rows[] = {
      {"<r/>", {"a", "b", "1x"}, "<r>\n  <a>\n    <b/>\n  </a>\n</r>"},
      {"<r>t</r>", {"*"}, "<r>t</r>"},
      {"<r><k/></r>", {"k", "@n"}, "<r>\n  <k/>\n</r>"},
  };
  for (const auto& row : rows) {
    Atom x = xml(row.doc);
    Atom l = x;
    for (const char* n : row.start) l = get(l, n);
    for (int i = 0; i < 60; ++i) l = get(l, "c");
    EXPECT_EQ(raised([&] { set(l, "z", str("v")); }), "(nothing raised)") << row.doc;
    EXPECT_EQ(raised([&] { obj(l)->setUintProperty(0, str("v")); }), "(nothing raised)") << row.doc;
    EXPECT_EQ(xmlText(x), row.after);
  }
}

// A list holding the same text node several times in a row (t + t + ...)
// normalizes to that node once, its text and its place in the tree kept;
// absorbing it into itself doubled the text per repeat (2^40 repeats of a
// short text ended the process) and detached it.
TEST_F(XmlClassTest, ListNormalizeKeepsARepeatedNodeOnce) {
  Atom x = xml("<x>t<y/>u</x>");
  Atom t = obj(call(x, "text", {}))->getUintProperty(0);
  Atom l = atomAdd(core_.get(), t, t);
  for (int i = 0; i < 40; ++i) l = atomAdd(core_.get(), l, t);
  l = atomAdd(core_.get(), l, obj(call(x, "text", {}))->getUintProperty(1));
  call(l, "normalize", {});
  EXPECT_EQ(XMLListObject::asXMLList(l)->length(), 1u);
  EXPECT_EQ(text(l), "tu");
  // The second text was not the same node: absorbed and taken from its parent.
  top()->setPublicProperty(cls(40)->toAtom(), "prettyPrinting", kFalseAtom);
  EXPECT_EQ(xmlText(x), "<x>tu<y/></x>");
}

TEST_F(XmlClassTest, ListConversionsAndOneItemNatives) {
  // "<>...</>" holds the top-level nodes, each without parent.
  Atom l = list("<><a/><b/>t</>");
  XMLListObject* lo = XMLListObject::asXMLList(l);
  ASSERT_EQ(lo->length(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(lo->getNode(i)->parent(), nullptr);
  EXPECT_EQ(text(call(l, "length", {})), "3");
  EXPECT_EQ(raised([&] { call(l, "nodeKind", {}); }), "1086");
  EXPECT_EQ(text(call(list("<a/>"), "nodeKind", {})), "element");
  // Lists mapped over the items have the list as their target.
  Atom nested = list("<><a><x/></a><b><x/></b></>");
  Atom xs = call(nested, "child", {str("x")});
  EXPECT_EQ(XMLListObject::asXMLList(xs)->length(), 2u);
  EXPECT_EQ(XMLListObject::asXMLList(xs)->targetObject(), nested);
  // An XML value with a parent: the parent is the target, the name the property.
  Atom x = xml("<x><a/></x>");
  Atom a = obj(get(x, "a"))->getUintProperty(0);
  Atom argv[2] = {kUndefinedAtom, a};
  XMLListObject* la = XMLListObject::asXMLList(cls(41)->call(1, argv));
  EXPECT_EQ(XMLObject::asXML(la->targetObject())->node(), XMLObject::asXML(x)->node());
  EXPECT_EQ(utf8Text(la->targetProperty().name()), "a");
  // Enumeration: names "0".."2" and the items.
  std::string names;
  for (int32_t i = lo->nextNameIndex(0); i; i = lo->nextNameIndex(i))
    names += text(lo->nextName(i)) + ":" + text(call(lo->nextValue(i), "nodeKind", {})) + " ";
  EXPECT_EQ(names, "0:element 1:element 2:text ");
  // normalize merges texts that are not siblings and drops the second from its tree.
  Atom p = xml("<p>a</p>"), q = xml("<q>b</q>");
  Atom both = atomAdd(core_.get(), call(p, "text", {}), call(q, "text", {}));
  ASSERT_NE(XMLListObject::asXMLList(both), nullptr);
  call(both, "normalize", {});
  EXPECT_EQ(XMLListObject::asXMLList(both)->length(), 1u);
  EXPECT_EQ(text(both), "ab");
  EXPECT_EQ(xmlText(q), "<q/>");
}

TEST_F(XmlClassTest, EqualityAndAddition) {
  Atom a = xml("<a x='1'><b>t</b></a>"), b = xml("<a x='1'><b>t</b></a>"), c = xml("<a x='2'/>");
  EXPECT_EQ(atomEquals(core_.get(), a, b), kTrueAtom);
  EXPECT_EQ(atomEquals(core_.get(), a, c), kFalseAtom);
  EXPECT_EQ(atomStrictEquals(a, b), kFalseAtom);
  // A text node equals an element with simple content by string value.
  Atom t = obj(get(a, "@x"))->getUintProperty(0);
  EXPECT_EQ(atomEquals(core_.get(), t, xml("<n>1</n>")), kTrueAtom);
  // XML + XML is a two-item list; a list compares item by item.
  Atom sum = atomAdd(core_.get(), a, c);
  ASSERT_NE(XMLListObject::asXMLList(sum), nullptr);
  EXPECT_EQ(XMLListObject::asXMLList(sum)->length(), 2u);
  EXPECT_EQ(atomEquals(core_.get(), sum, atomAdd(core_.get(), b, c)), kTrueAtom);
  EXPECT_EQ(atomEquals(core_.get(), list(""), kUndefinedAtom), kTrueAtom);
  EXPECT_EQ(atomEquals(core_.get(), list("<a x='1'><b>t</b></a>"), a), kTrueAtom);
}

TEST_F(XmlClassTest, QNameFormsAndText) {
  auto q = [&](std::initializer_list<Atom> args) {
    Atom argv[4] = {kUndefinedAtom};
    int32_t n = 0;
    for (Atom a : args) argv[++n] = a;
    return cls(42)->construct(n, argv);
  };
  auto shown = [&](Atom name) {
    Atom uri = top()->getPublicProperty(name, "uri");
    return (atomIsNull(uri) ? std::string("null") : text(uri)) + "|" +
           text(top()->getPublicProperty(name, "localName")) + "|" + text(call(name, "toString", {}));
  };
  Namespace* ns = core_->newNamespaceForUri(core_->internStringLatin1("u"), Namespace::kNamespace);
  EXPECT_EQ(shown(q({})), "||");
  EXPECT_EQ(shown(q({str("a")})), "|a|a");
  EXPECT_EQ(shown(q({kNullObjectAtom, str("a")})), "null|a|*::a");
  EXPECT_EQ(shown(q({ns->toAtom(), str("*")})), "u|*|u::*");
  EXPECT_EQ(shown(q({str("v"), str("b")})), "v|b|v::b");
  EXPECT_EQ(shown(q({str("v\xee\x80\x81"), str("b")})), "v\xee\x80\x81|b|v::b");
  EXPECT_EQ(shown(q({str("\xee\x80\x81"), str("b")})), "\xee\x80\x81|b|b");
  // One QName argument: that very object, constructed or called.
  Atom one = q({str("a")});
  Atom argv[2] = {kUndefinedAtom, one};
  EXPECT_EQ(cls(42)->construct(1, argv), one);
  EXPECT_EQ(cls(42)->call(1, argv), one);
  // Enumeration pairs "uri" with the local name and "localName" with the URI.
  ScriptObject* o = obj(q({ns->toAtom(), str("n")}));
  std::string seen;
  for (int32_t i = o->nextNameIndex(0); i; i = o->nextNameIndex(i))
    seen += text(o->nextName(i)) + "=" + text(o->nextValue(i)) + " ";
  EXPECT_EQ(seen, "uri=n localName=u ");
  // XML's name() is a QName; attribute names through the seam.
  Atom x = xml("<p:e xmlns:p='urn:p' p:a='1'/>");
  EXPECT_EQ(shown(call(x, "name", {})), "urn:p|e|urn:p::e");
  EXPECT_EQ(text(call(x, "attribute", {q({str("urn:p"), str("a")})})), "1");
  EXPECT_EQ(text(call(x, "attribute", {str("a")})), "");
  EXPECT_EQ(raised([&] { call(x, "attribute", {kNullObjectAtom}); }), "1010");
}

TEST_F(XmlClassTest, SettingsFunctions) {
  Atom c = cls(40)->toAtom();
  auto settingsText = [&](Atom o) {
    std::string r;
    for (const char* n : {"ignoreComments", "ignoreProcessingInstructions", "ignoreWhitespace", "prettyPrinting",
                          "prettyIndent"})
      r += text(top()->getPublicProperty(o, n)) + " ";
    return r;
  };
  EXPECT_EQ(settingsText(call(c, "settings", {})), "true true true true 2 ");
  EXPECT_EQ(settingsText(call(c, "defaultSettings", {})), "true true true true 2 ");
  const struct {
    const char* name;
    Atom value;
    const char* want;
  } rows[] = {
      {"prettyIndent", atomFromDouble(heap_->c(), 4.7), "true true true true 4 "},
      {"prettyIndent", 0, "true true true true 2 "},  // the string "4"
      {"ignoreComments", atomFromInt32(0), "true true true true 2 "},
      {"ignoreWhitespace", kFalseAtom, "true true false true 2 "},
  };
  for (const auto& row : rows) {
    call(c, "setSettings", {kNullObjectAtom});
    Atom o = top()->builtinClass(0)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
    top()->setPublicProperty(o, row.name, row.value ? row.value : str("4"));
    call(c, "setSettings", {o});
    EXPECT_EQ(settingsText(call(c, "settings", {})), row.want) << row.name;
  }
  // Inherited settings count.
  call(c, "setSettings", {kNullObjectAtom});
  Atom proto = top()->builtinClass(0)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
  top()->setPublicProperty(proto, "prettyPrinting", kFalseAtom);
  Atom child = top()->builtinClass(0)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
  obj(child)->setDelegate(obj(proto));
  call(c, "setSettings", {child});
  EXPECT_EQ(settingsText(call(c, "settings", {})), "true true true false 2 ");
  EXPECT_EQ(xmlText(xml("<a><b/></a>")), "<a><b/></a>");
  call(c, "setSettings", {kUndefinedAtom});
  EXPECT_EQ(settingsText(call(c, "settings", {})), "true true true true 2 ");
}

TEST_F(XmlClassTest, ChildNatives) {
  Atom x = xml("<r><a i='1'/>t<b/><a i='2'/></r>");
  const struct {
    const char* method;
    Atom arg;
    const char* want;  // toXMLString of the result
  } rows[] = {
      {"children", 0, "<a i=\"1\"/>\nt\n<b/>\n<a i=\"2\"/>"},
      {"elements", str("a"), "<a i=\"1\"/>\n<a i=\"2\"/>"},
      {"elements", str("*"), "<a i=\"1\"/>\n<b/>\n<a i=\"2\"/>"},
      {"child", atomFromInt32(2), "<b/>"},
      {"child", str("3"), "<a i=\"2\"/>"},
      {"child", str("a"), "<a i=\"1\"/>\n<a i=\"2\"/>"},
      {"text", 0, "t"},
      {"descendants", str("@i"), "1\n2"},
      {"attributes", 0, ""},
  };
  for (const auto& row : rows) {
    Atom r = row.arg ? call(x, row.method, {row.arg}) : call(x, row.method, {});
    EXPECT_EQ(xmlText(r), row.want) << row.method;
  }
  Atom b = obj(get(x, "b"))->getUintProperty(0);
  EXPECT_EQ(text(call(b, "childIndex", {})), "2");
  EXPECT_EQ(xmlText(call(b, "parent", {})), xmlText(x));
  EXPECT_EQ(call(x, "parent", {}), kUndefinedAtom);
  EXPECT_EQ(call(x, "contains", {x}), kTrueAtom);
  EXPECT_EQ(call(x, "contains", {xml("<r><a i='1'/>t<b/><a i='2'/></r>")}), kTrueAtom);
  EXPECT_EQ(call(x, "contains", {str("x")}), kFalseAtom);
  EXPECT_EQ(call(x, "hasComplexContent", {}), kTrueAtom);
  EXPECT_EQ(call(b, "hasSimpleContent", {}), kTrueAtom);
  Atom copy = call(x, "copy", {});
  EXPECT_EQ(call(copy, "parent", {}), kUndefinedAtom);
  EXPECT_EQ(atomEquals(core_.get(), copy, x), kTrueAtom);
}

TEST_F(XmlClassTest, InsertionAndReplacement) {
  Atom x = xml("<r><a/><c/></r>");
  Atom c = obj(get(x, "c"))->getUintProperty(0);
  call(x, "insertChildBefore", {c, xml("<b/>")});
  call(x, "insertChildAfter", {kNullObjectAtom, xml("<first/>")});
  call(x, "appendChild", {str("<last/>")});
  call(x, "prependChild", {str("text")});
  EXPECT_EQ(xmlText(x), "<r>\n  text\n  <first/>\n  <a/>\n  <b/>\n  <c/>\n  <last/>\n</r>");
  // A reference that is no child of this element: undefined, nothing changed.
  EXPECT_EQ(call(x, "insertChildAfter", {xml("<c/>"), xml("<z/>")}), kUndefinedAtom);
  EXPECT_EQ(call(x, "insertChildAfter", {kUndefinedAtom, xml("<z/>")}), kUndefinedAtom);
  // replace by name keeps the lowest match, by index replaces that child.
  Atom y = xml("<y><a>1</a><b/><a>2</a></y>");
  call(y, "replace", {str("a"), xml("<n/>")});
  EXPECT_EQ(xmlText(y), "<y>\n  <n/>\n  <b/>\n</y>");
  call(y, "replace", {atomFromInt32(1), str("s")});
  EXPECT_EQ(xmlText(y), "<y>\n  <n/>\n  s\n</y>");
  call(y, "setChildren", {xml("<only/>")});
  EXPECT_EQ(xmlText(y), "<y>\n  <only/>\n</y>");
  // Appending an ancestor is refused and leaves the element whole.
  Atom only = obj(get(y, "only"))->getUintProperty(0);
  EXPECT_EQ(raised([&] { call(only, "appendChild", {y}); }), "1118");
  EXPECT_EQ(xmlText(y), "<y>\n  <only/>\n</y>");
  // normalize: text a, CDATA b, an element, spaces -> "ab", the element.
  XMLSettings keep;
  Atom n = xml("<n/>");
  XMLTreeElement* e = XMLObject::asXML(n)->node()->asElement();
  e->appendChild(XMLTreeText::create(core_.get(), e, core_->newStringUTF8("a")));
  e->appendChild(XMLTreeCData::create(core_.get(), e, core_->newStringUTF8("b")));
  e->appendChild(XMLTreeElement::create(heap_->c(), e));
  e->appendChild(XMLTreeText::create(core_.get(), e, core_->newStringUTF8("   ")));
  call(n, "normalize", {});
  ASSERT_EQ(e->numChildren(), 2u);
  EXPECT_EQ(utf8Text(e->childAt(0)->value()), "ab");
  EXPECT_TRUE(e->childAt(1)->isElement());
}

TEST_F(XmlClassTest, NamesAndNamespaces) {
  EXPECT_EQ(raised([&] { NamesAndNamespacesBody(); }), "(nothing raised)");
}

void XmlClassTest::NamesAndNamespacesBody() {
  Atom x = xml("<p:e xmlns:p='urn:p' xmlns:q='urn:q'><p:c/></p:e>");
  EXPECT_EQ(text(call(x, "localName", {})), "e");
  EXPECT_EQ(text(call(x, "namespace", {})), "urn:p");
  EXPECT_EQ(text(call(x, "namespace", {str("q")})), "urn:q");
  EXPECT_EQ(call(x, "namespace", {str("zz")}), kUndefinedAtom);
  EXPECT_EQ(text(top()->getPublicProperty(call(x, "namespaceDeclarations", {}), "length")), "2");
  Atom c = obj(call(x, "children", {}))->getUintProperty(0);
  EXPECT_EQ(text(top()->getPublicProperty(call(c, "namespaceDeclarations", {}), "length")), "0");
  EXPECT_EQ(text(top()->getPublicProperty(call(c, "inScopeNamespaces", {}), "length")), "2");
  call(x, "setLocalName", {str("f")});
  EXPECT_EQ(xmlText(x).substr(0, 5), "<p:f ");
  EXPECT_EQ(raised([&] { call(x, "setLocalName", {str("1bad")}); }), "1117");
  EXPECT_EQ(raised([&] { call(x, "setName", {str("a b")}); }), "1117");
  call(x, "setName", {str("plain")});
  EXPECT_EQ(text(call(x, "localName", {})), "plain");
  Namespace* u = core_->newNamespaceFromPrefixUri(str("u"), str("urn:u"), Namespace::kNamespace);
  call(c, "setNamespace", {u->toAtom()});
  EXPECT_EQ(text(call(c, "namespace", {})), "urn:u");
  // A text node answers null for its namespace and has no name.
  Atom t = obj(call(xml("<a>t</a>"), "text", {}))->getUintProperty(0);
  EXPECT_EQ(call(t, "namespace", {}), kNullObjectAtom);
  EXPECT_EQ(call(t, "name", {}), kNullObjectAtom);
  EXPECT_EQ(text(call(t, "nodeKind", {})), "text");
}

// Listeners see the change after it is made and may change the tree again.
TEST_F(XmlClassTest, NotificationsDuringAssignment) {
  Atom x = xml("<x><a>1</a><b/><a>2</a><c/></x>");
  std::vector<std::string> log;
  Atom f = listener([&](Atom* argv) {
    log.push_back(text(argv[2]) + " " + (XMLObject::asXML(argv[4]) ? xmlText(argv[4]) : text(argv[4])));
    // Delete every sibling after the first child while the put goes on.
    if (log.size() == 1) obj(x)->deleteMultinameProperty(publicName("c"));
  });
  EXPECT_EQ(raised([&] { call(x, "setNotification", {str("no")}); }), "1508");
  call(x, "setNotification", {f});
  EXPECT_EQ(call(x, "notification", {}), f);
  set(x, "a", str("v"));
  set(x, "@n", str("1"));
  set(x, "@n", str("2"));
  obj(x)->deleteMultinameProperty(publicName("@n"));
  call(x, "appendChild", {xml("<d/>")});
  EXPECT_EQ(xmlText(x), "<x>\n  <a>v</a>\n  <b/>\n  <d/>\n</x>");
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[0], "nodeRemoved <a>2</a>");
  EXPECT_EQ(log[1], "nodeRemoved <c/>");
  EXPECT_EQ(log[log.size() - 4], "attributeAdded n");
  EXPECT_EQ(log[log.size() - 3], "attributeChanged n");
  EXPECT_EQ(log[log.size() - 2], "attributeRemoved n");
  EXPECT_EQ(log.back(), "nodeAdded <d/>");
  // Through an empty attribute list: "attributeAdded" first without, then
  // with the value.
  log.clear();
  obj(get(x, "@m"))->setUintProperty(0, str("5"));
  EXPECT_EQ(log, (std::vector<std::string>{"attributeAdded m", "attributeAdded m"}));
  EXPECT_EQ(text(get(x, "@m")), "5");
  call(x, "setNotification", {kNullObjectAtom});
  EXPECT_EQ(call(x, "notification", {}), kNullObjectAtom);
}

TEST_F(XmlClassTest, StringMethodsOnSimpleContent) {
  Atom t = xml("<a>hello</a>");
  Multiname charAt(NamespaceSet::createSingle(heap_->c(), top()->publicNamespace()),
                   core_->internStringLatin1("charAt"));
  Atom argv[2] = {t, atomFromInt32(1)};
  EXPECT_EQ(text(obj(t)->callProperty(charAt, 1, argv)), "e");
  Atom complex = xml("<a><b/></a>");
  Atom argv2[2] = {complex, atomFromInt32(1)};
  EXPECT_EQ(raised([&] { obj(complex)->callProperty(charAt, 1, argv2); }), "1006");
}

// Untyped calls reach the prototype functions, which coerce the receiver.
TEST_F(XmlClassTest, PrototypeFunctions) {
  Atom x = xml("<a><b/><b/></a>");
  auto untyped = [&](Atom receiver, const char* name, std::initializer_list<Atom> args) {
    Atom argv[4] = {receiver};
    int32_t n = 0;
    for (Atom a : args) argv[++n] = a;
    return obj(receiver)->callProperty(publicName(name), n, argv);
  };
  EXPECT_EQ(text(untyped(untyped(x, "children", {}), "length", {})), "2");
  EXPECT_EQ(text(untyped(x, "length", {})), "1");
  EXPECT_EQ(text(untyped(x, "toJSON", {str("k")})), "XML");
  EXPECT_EQ(text(untyped(list("<a/><b/>"), "toJSON", {})), "XMLList");
  EXPECT_EQ(text(untyped(x, "elements", {})), text(untyped(x, "elements", {str("*")})));
  EXPECT_EQ(untyped(x, "valueOf", {}), x);
  EXPECT_TRUE(atomIsNamespace(untyped(x, "namespace", {})));
  // namespace() counts its arguments: an explicit undefined or null is a
  // prefix ("undefined", "null": none in scope), a missing one asks for the
  // name's namespace; the prototype function passes its own argument list on.
  Atom px = xml("<p:e xmlns:p='urn:p' xmlns:undefined='urn:u'/>");
  EXPECT_EQ(text(call(px, "namespace", {})), "urn:p");
  EXPECT_EQ(text(call(px, "namespace", {kUndefinedAtom})), "urn:u");
  EXPECT_EQ(call(px, "namespace", {kNullObjectAtom}), kUndefinedAtom);
  EXPECT_EQ(text(untyped(px, "namespace", {})), "urn:p");
  EXPECT_EQ(text(untyped(px, "namespace", {kUndefinedAtom})), "urn:u");
  Atom pl = call(px, "attributes", {});  // an empty list: one-item natives raise 1086
  EXPECT_EQ(raised([&] { untyped(pl, "namespace", {}); }), "1086");
  Atom one = list("<p:e xmlns:p='urn:p'/>");
  EXPECT_EQ(text(untyped(one, "namespace", {})), "urn:p");
  EXPECT_EQ(untyped(one, "namespace", {kUndefinedAtom}), kUndefinedAtom);
  // The prototype itself: "" for toString, Object's hasOwnProperty.
  Atom proto = cls(40)->prototype()->toAtom();
  Atom fn = top()->getPublicProperty(proto, "toString");
  Atom argv[2] = {proto};
  EXPECT_EQ(text(obj(fn)->call(0, argv)), "");
  argv[0] = list("<a/><b/>");
  EXPECT_EQ(raised([&] { obj(fn)->call(0, argv); }), "1034");
  EXPECT_EQ(obj(proto)->nextNameIndex(0), 0);  // nothing enumerable
  // QName's prototype toString: 1004 on anything but a QName.
  Atom qfn = top()->getPublicProperty(cls(42)->prototype()->toAtom(), "toString");
  argv[0] = x;
  EXPECT_EQ(raised([&] { obj(qfn)->call(0, argv); }), "1004");
  // The public settings functions on the class object: functions of their
  // own (not closures of the K3 statics), the same whatever the receiver;
  // setSettings takes its argument as an Object, so a missing one or
  // undefined restores the defaults.
  Atom c = cls(40)->toAtom();
  auto classFn = [&](const char* name) {
    Atom fn = top()->getPublicProperty(c, name);
    EXPECT_TRUE(atomIsObject(fn)) << name;
    EXPECT_EQ(obj(fn)->asMethodClosure(), nullptr) << name;
    return obj(fn);
  };
  Atom recv[2] = {kUndefinedAtom, kUndefinedAtom};
  EXPECT_EQ(text(top()->getPublicProperty(classFn("settings")->call(0, recv), "prettyIndent")), "2");
  Atom o = top()->builtinClass(0)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
  top()->setPublicProperty(o, "prettyIndent", atomFromInt32(5));
  Atom withO[2] = {str("any receiver"), o};
  classFn("setSettings")->call(1, withO);
  EXPECT_EQ(text(top()->getPublicProperty(classFn("settings")->call(0, recv), "prettyIndent")), "5");
  EXPECT_EQ(text(top()->getPublicProperty(classFn("defaultSettings")->call(0, recv), "prettyIndent")), "2");
  classFn("setSettings")->call(0, recv);
  EXPECT_EQ(text(top()->getPublicProperty(call(c, "settings", {}), "prettyIndent")), "2");
  classFn("setSettings")->call(1, withO);
  classFn("setSettings")->call(1, recv);  // undefined
  EXPECT_EQ(text(top()->getPublicProperty(call(c, "settings", {}), "prettyIndent")), "2");
}

// Lists hold bare nodes whose trees nothing else reaches; collections with
// the heap verifier on between reads and writes lose nothing.
TEST_F(XmlClassTest, ListsAndTreesSurviveCollection) {
  Collector* c = heap_->c();
  c->setVerifyHeap(true);
  testing::RcRoot<ScriptObject> keep(c, obj(list("")));
  for (int round = 0; round < 20; ++round) {
    std::string doc = "<r>";
    for (int i = 0; i < 30; ++i) doc += "<a k='" + std::to_string(i) + "'>t" + std::to_string(round) + "</a>";
    doc += "</r>";
    Atom children = call(xml(doc.c_str()), "children", {});  // the tree is reachable only through the list
    XMLListObject::asXMLList(keep->toAtom())->append(obj(children)->getUintProperty(uint32_t(round)));
    if (round % 4 == 0) c->collect(true, false);
    EXPECT_EQ(text(get(obj(children)->getUintProperty(29), "@k")), "29");
    EXPECT_EQ(text(obj(children)->getUintProperty(3)), "t" + std::to_string(round));
  }
  c->collect(true, false);
  XMLListObject* kept = XMLListObject::asXMLList(keep->toAtom());
  ASSERT_EQ(kept->length(), 20u);
  EXPECT_EQ(xmlText(kept->getItem(19)->toAtom()), "<a k=\"19\">t19</a>");
  EXPECT_EQ(xmlText(call(kept->getItem(5)->toAtom(), "parent", {})).substr(0, 14), "<r>\n  <a k=\"0\"");
  EXPECT_EQ(c->verifierFailures(), 0u);
  c->setVerifyHeap(false);
}

// 200,000 nested elements through the classes: the parse succeeds; every
// operation that walks the whole tree (printing, copying, comparing,
// descendants, normalize, the string conversions, a list over the tree)
// gives its result or Error 1023, never a native stack overflow.
TEST_F(XmlClassTest, TwoHundredThousandLevelsThroughTheClasses) {
  top()->setPublicProperty(cls(40)->toAtom(), "prettyPrinting", kFalseAtom);  // pretty output grows with the depth squared
  constexpr int kDepth = 200000;
  std::string doc;
  doc.reserve(size_t(kDepth) * 7 + 1);
  for (int i = 0; i < kDepth; ++i) doc += "<a>";
  doc += "x";
  for (int i = 0; i < kDepth; ++i) doc += "</a>";
  Atom x = xml(doc.c_str());
  auto either = [&](const char* what, std::function<void()> fn) {
    std::string r = raised(fn);
    EXPECT_TRUE(r == "(nothing raised)" || r == "1023") << what << ": " << r;
    return r == "(nothing raised)";
  };
  std::string printed;
  if (either("toXMLString", [&] { printed = xmlText(x); })) {
    EXPECT_EQ(printed, doc);
  }
  Atom copy = kUndefinedAtom;
  if (either("copy", [&] { copy = call(x, "copy", {}); })) {
    either("equality", [&] { EXPECT_EQ(atomEquals(core_.get(), x, copy), kTrueAtom); });
  }
  either("descendants", [&] {
    Atom d = obj(x)->getDescendants(publicName("a"));
    ASSERT_EQ(XMLListObject::asXMLList(d)->length(), uint32_t(kDepth - 1));
    Atom deepest = obj(d)->getUintProperty(uint32_t(kDepth - 2));
    EXPECT_EQ(text(deepest), "x");
    EXPECT_EQ(text(call(deepest, "childIndex", {})), "0");
    EXPECT_TRUE(atomIsNamespace(call(deepest, "namespace", {})));
    EXPECT_EQ(text(top()->getPublicProperty(call(deepest, "inScopeNamespaces", {}), "length")), "1");
  });
  either("text", [&] { EXPECT_EQ(text(call(x, "text", {})), ""); });
  either("hasSimpleContent", [&] { EXPECT_EQ(call(x, "hasSimpleContent", {}), kFalseAtom); });
  either("toString", [&] { EXPECT_EQ(text(x).size(), doc.size()); });
  either("normalize", [&] { call(x, "normalize", {}); });
  either("contains", [&] { EXPECT_EQ(call(x, "contains", {x}), kTrueAtom); });
  either("list", [&] {
    Atom l = atomAdd(core_.get(), x, xml("<b/>"));
    EXPECT_EQ(utf8Text(core_->toXMLString(l)).size(), doc.size() + 5);
    EXPECT_EQ(atomEquals(core_.get(), l, atomAdd(core_.get(), x, xml("<b/>"))), kTrueAtom);
  });
  either("elements", [&] { EXPECT_EQ(XMLListObject::asXMLList(call(x, "elements", {}))->length(), 1u); });
  // Pretty output whose indentation alone passes the printer's cap (2^30
  // units: here one line of a huge prettyIndent) ends in 1023, catchable,
  // and the tree prints again once the setting is sane.
  top()->setPublicProperty(cls(40)->toAtom(), "prettyPrinting", kTrueAtom);
  top()->setPublicProperty(cls(40)->toAtom(), "prettyIndent", atomFromInt32(0x7FFFFFFF));
  Atom small = xml("<a><b><c/></b></a>");
  EXPECT_EQ(raised([&] { xmlText(small); }), "1023");
  top()->setPublicProperty(cls(40)->toAtom(), "prettyIndent", atomFromInt32(1));
  EXPECT_EQ(xmlText(small), "<a>\n <b>\n  <c/>\n </b>\n</a>");
  heap_->c()->collect(true, false);
  EXPECT_EQ(text(obj(obj(x)->getDescendants(publicName("a")))->getUintProperty(uint32_t(kDepth - 2))), "x");
}

// E4X from precompiled bodies (testdata/xmlbody, read as a library loader
// reads one, in a domain under the builtins): names as public QNames, reads
// of missing names give lists whose target creates them on assignment,
// 1089 caught as a TypeError, a delete through a list index.
TEST_F(XmlClassTest, E4xFromPrecompiledBodies) {
  Collector* c = heap_->c();
  const pc::AotAbcInfo& record = xmlbody::gen::kRecord;
  DomainEnv* builtinDomain = top()->builtinEnv()->domainEnv();
  Domain* domain = Domain::create(c, builtinDomain->domain());
  GCRoot<DomainEnv> domainEnv(c, DomainEnv::create(c, domain, builtinDomain));
  TypeEnv env(core_.get(), domain);
  AbcLoadContext ctx = AbcLoadContext::forRecord(record, /*withNatives=*/true);
  std::span<const uint8_t> block(record.block, size_t(record.blockLength));
  GCRoot<ScriptEnv> script(c, loadAndInitBlock(&env, block, top(), domainEnv.get(), nullptr, 82, &ctx));
  ScriptObject* global = script->initGlobal();
  auto run = [&](const char* name, Atom x) {
    String* n = core_->internStringLatin1(name);
    Namespace* ns = nullptr;
    EXPECT_NE(global->traits()->fetchBindings()->findByName(n, &ns), 0u) << name;
    Atom fn = top()->getProperty(global->toAtom(), Multiname(ns, n), top()->vtableOf(global->toAtom()));
    Atom argv[2] = {global->toAtom(), x};
    try {
      return text(obj(fn)->call(1, argv));
    } catch (const ScriptException& e) {
      return "uncaught: " + text(top()->getPublicProperty(e.exception->value(), "message"));
    }
  };
  top()->setPublicProperty(cls(40)->toAtom(), "prettyPrinting", kFalseAtom);
  EXPECT_EQ(run("e4xAssign", xml("<x><k/></x>")),
            "<x><k/><a><b>v</b></a></x>|0|"
            "<x><k/><a><b>v</b></a><c>t</c></x>|"
            "<x n=\"1\"><k/><a><b>v</b></a><c>t</c></x>|"
            "<x n=\"1\"><a><b>v</b></a><c>t</c></x>|");
  EXPECT_EQ(run("e4xErrors", xml("<x><k/><k/></x>")), "1089 5");
}

// describeType builds the XML form from describeTypeJSON's tree: the class
// side, then one factory element for the instance side.
TEST_F(XmlClassTest, DescribeTypeXmlForm) {
  Atom g = top()->builtinGlobal()->toAtom();
  String* n = core_->internStringLatin1("describeType");
  Namespace* ns = nullptr;
  Binding b = top()->builtinGlobal()->traits()->fetchBindings()->findByName(n, &ns);
  ASSERT_NE(b, 0u);
  Atom fn = top()->getProperty(g, Multiname(ns, n), top()->vtableOf(g));
  ASSERT_TRUE(atomIsObject(fn));
  auto describe = [&](Atom v, uint32_t flags) {
    Atom argv[3] = {kUndefinedAtom, v, atomFromInt32(int32_t(flags))};
    return obj(fn)->call(2, argv);
  };
  call(cls(40)->toAtom(), "setSettings", {kNullObjectAtom});
  Atom q = describe(cls(42)->toAtom(), 1535);
  EXPECT_EQ(xmlText(q),
            "<type name=\"QName\" base=\"Class\" isDynamic=\"true\" isFinal=\"true\" isStatic=\"true\">\n"
            "  <extendsClass type=\"Class\"/>\n"
            "  <extendsClass type=\"Object\"/>\n"
            "  <constant name=\"length\" type=\"int\"/>\n"
            "  <accessor name=\"prototype\" access=\"readonly\" type=\"*\" declaredBy=\"Class\"/>\n"
            "  <factory type=\"QName\">\n"
            "    <extendsClass type=\"Object\"/>\n"
            "    <constructor>\n"
            "      <parameter index=\"1\" type=\"*\" optional=\"true\"/>\n"
            "      <parameter index=\"2\" type=\"*\" optional=\"true\"/>\n"
            "    </constructor>\n"
            "    <accessor name=\"localName\" access=\"readonly\" type=\"String\" declaredBy=\"QName\"/>\n"
            "    <accessor name=\"uri\" access=\"readonly\" type=\"*\" declaredBy=\"QName\"/>\n"
            "  </factory>\n"
            "</type>");
  // Every element is a copy of one of script S22's templates: two
  // descriptions are independent, and a mark put on a template (which
  // nothing else ever changes) shows in the next description only.
  Atom q2 = describe(cls(42)->toAtom(), 1535);
  set(q2, "@name", str("changed"));
  EXPECT_EQ(xmlText(describe(cls(42)->toAtom(), 1535)), xmlText(q));
  String* an = core_->internStringLatin1("accessorXml");
  Namespace* ans = nullptr;
  ASSERT_NE(top()->builtinGlobal()->traits()->fetchBindings()->findByName(an, &ans), 0u);
  Atom accessorTemplate = top()->getProperty(g, Multiname(ans, an), top()->vtableOf(g));
  set(accessorTemplate, "@mark", str("m"));
  std::string marked = xmlText(describe(cls(42)->toAtom(), 1535));
  EXPECT_NE(marked.find("<accessor mark=\"m\" name=\"localName\""), std::string::npos) << marked;
  EXPECT_EQ(xmlText(accessorTemplate), "<accessor mark=\"m\"/>");
  obj(accessorTemplate)->deleteMultinameProperty(publicName("@mark"));
  EXPECT_EQ(xmlText(describe(cls(42)->toAtom(), 1535)), xmlText(q));
  // An instance describes its class's instance side; its factory is absent.
  Atom inst = describe(xml("<a/>"), 1535);
  EXPECT_EQ(text(get(inst, "@name")), "XML");
  EXPECT_EQ(XMLListObject::asXMLList(get(inst, "factory"))->length(), 0u);
  EXPECT_EQ(raised([&] { describe(kUndefinedAtom, 1535); }), "(nothing raised)");
  // Without INCLUDE_TRAITS the description has no traits: 1009.
  EXPECT_EQ(raised([&] { describe(cls(42)->toAtom(), 0); }), "1009");
  // An Object has no base: no base attribute, no extendsClass child.
  Atom argv0[1] = {top()->objectClass()->toAtom()};
  Atom plain = describe(top()->objectClass()->construct(0, argv0), 1535);
  const std::string head = "<type name=\"Object\" isDynamic=\"true\" isFinal=\"false\" ";
  EXPECT_EQ(xmlText(plain).substr(0, head.size()), head);
  EXPECT_EQ(XMLListObject::asXMLList(get(plain, "extendsClass"))->length(), 0u);
}


// The natives whose result is always of one class say so in their
// signatures (the binding layer coerces what they answer); those that may
// answer undefined stay untyped.
TEST_F(XmlClassTest, NativesDeclareTheirResultClasses) {
  struct Row {
    uint32_t cls;
    const char* method;
    const char* result;  // "*": untyped
  };
  const Row rows[] = {
      {40, "appendChild", "XML"},     {40, "copy", "XML"},           {40, "normalize", "XML"},
      {40, "setChildren", "XML"},     {40, "attribute", "XMLList"},  {40, "children", "XMLList"},
      {40, "descendants", "XMLList"}, {40, "text", "XMLList"},       {40, "name", "QName"},
      {40, "inScopeNamespaces", "Array"}, {40, "notification", "Function"}, {40, "parent", "*"},
      {40, "insertChildAfter", "*"},  {40, "localName", "*"},        {41, "copy", "XMLList"},
      {41, "normalize", "XMLList"},   {41, "appendChild", "XML"},    {41, "elements", "XMLList"},
      {41, "parent", "*"},            {41, "namespaceDeclarations", "Array"},
  };
  for (const Row& r : rows) {
    Traits* t = cls(r.cls)->instanceVTable()->traits();
    TraitsBindings* b = t->fetchBindings();
    Binding m = b->findByName(core_->internStringLatin1(r.method));
    ASSERT_EQ(bindingKind(m), BindingKind::Method) << r.method;
    const MethodSignature* sig = b->methods[bindingIndex(m)]->getSignature();
    const Traits* result = sig->returnType.get();
    EXPECT_EQ(result ? utf8Text(result->name()) : std::string("*"), r.result) << r.cls << " " << r.method;
  }
  // The coercion passes what the natives answer.
  Atom x = xml("<a><b/></a>");
  EXPECT_EQ(xmlText(call(x, "appendChild", {str("<c/>")})), "<a>\n  <b/>\n  <c/>\n</a>");
  EXPECT_EQ(call(x, "parent", {}), kUndefinedAtom);
  EXPECT_NE(XMLListObject::asXMLList(call(get(x, "b"), "copy", {})), nullptr);
}

// The package-internal helpers describeType is made of, called on their
// own: the parameter, metadata, member and traits steps, with the checks
// each makes of its arguments.
TEST_F(XmlClassTest, DescribeHelpers) {
  Atom g = top()->builtinGlobal()->toAtom();
  auto helper = [&](const char* name) {
    String* n = core_->internStringLatin1(name);
    Namespace* ns = nullptr;
    EXPECT_NE(top()->builtinGlobal()->traits()->fetchBindings()->findByName(n, &ns), 0u) << name;
    Atom fn = top()->getProperty(g, Multiname(ns, n), top()->vtableOf(g));
    EXPECT_TRUE(atomIsObject(fn)) << name;
    return [this, fn](Atom x, Atom arg) {
      Atom argv[3] = {kUndefinedAtom, x, arg};
      obj(fn)->call(2, argv);
    };
  };
  auto plain = [&] { return top()->builtinClass(0)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data()); };
  auto array = [&](std::initializer_list<Atom> items) {
    Atom a = top()->builtinClass(10)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
    uint32_t i = 0;
    for (Atom v : items) obj(a)->setUintProperty(i++, v);
    return a;
  };
  auto record = [&](std::initializer_list<std::pair<const char*, Atom>> fields) {
    Atom o = plain();
    for (auto& [k, v] : fields) top()->setPublicProperty(o, k, v);
    return o;
  };
  call(cls(40)->toAtom(), "setSettings", {kNullObjectAtom});
  auto params = helper("describeParams");
  auto metadata = helper("describeMetadata");
  auto finish = helper("finish");
  auto traits = helper("describeTraits");

  Atom x = xml("<m/>");
  params(x, array({record({{"type", str("int")}, {"optional", kFalseAtom}}),
                   record({{"type", str("*")}, {"optional", kTrueAtom}})}));
  EXPECT_EQ(xmlText(x),
            "<m>\n  <parameter index=\"1\" type=\"int\" optional=\"false\"/>\n"
            "  <parameter index=\"2\" type=\"*\" optional=\"true\"/>\n</m>");
  Atom md = array({record({{"name", str("Event")}, {"value", array({record({{"key", str("k")}, {"value", str("v")}})})}})});
  Atom y = xml("<v/>");
  finish(y, record({{"uri", str("urn:u")}, {"metadata", md}}));
  EXPECT_EQ(xmlText(y),
            "<v uri=\"urn:u\">\n  <metadata name=\"Event\">\n    <arg key=\"k\" value=\"v\"/>\n  </metadata>\n</v>");
  Atom z = xml("<t/>");
  traits(z, record({{"bases", array({str("Object")})},
                    {"constructor", kNullObjectAtom},
                    {"methods", array({record({{"name", str("f")},
                                               {"declaredBy", str("C")},
                                               {"returnType", str("void")},
                                               {"parameters", array({})},
                                               {"uri", kNullObjectAtom},
                                               {"metadata", kNullObjectAtom}})})}}));
  EXPECT_EQ(xmlText(z),
            "<t>\n  <extendsClass type=\"Object\"/>\n"
            "  <method name=\"f\" declaredBy=\"C\" returnType=\"void\"/>\n</t>");
  // Null metadata and parameter lists add nothing.
  Atom w = xml("<w/>");
  metadata(w, kNullObjectAtom);
  params(w, kNullObjectAtom);
  finish(w, record({{"uri", kNullObjectAtom}, {"metadata", kNullObjectAtom}}));
  EXPECT_EQ(xmlText(w), "<w/>");
  // Only a strict null means none: a member without a uri field gets the
  // text of undefined (describeTypeJSON always gives one).
  Atom u = xml("<u/>");
  finish(u, plain());
  EXPECT_EQ(xmlText(u), "<u uri=\"undefined\"/>");
  const struct {
    const char* what;
    std::function<void()> run;
    const char* id;
  } errors[] = {
      {"metadata no Array", [&] { metadata(xml("<a/>"), plain()); }, "1034"},
      {"null element", [&] { params(kNullObjectAtom, array({})); }, "1009"},
      {"null traits", [&] { traits(xml("<a/>"), kNullObjectAtom); }, "1009"},
      // traits is an Object parameter: undefined arrives as null.
      {"undefined traits", [&] { traits(xml("<a/>"), kUndefinedAtom); }, "1009"},
      {"null member", [&] { finish(xml("<a/>"), kNullObjectAtom); }, "1009"},
      {"undefined parameter", [&] { params(xml("<a/>"), array({kUndefinedAtom})); }, "1010"},
      {"member metadata no Array", [&] { finish(xml("<a/>"), record({{"metadata", str("x")}})); }, "1034"},
  };
  for (const auto& e : errors) EXPECT_EQ(raised(e.run), e.id) << e.what;
}

// The child insertions' compatibility rules: old content (level 11 and
// below) links an XML value that has a parent into the new place as well;
// from level 12 it moves. Values other than XML read as XML text at every
// level (level 1 and below convert them before the insertion).
template <int Level>
class XmlAtLevel : public XmlClassTest {
 protected:
  int32_t compatibilityLevel() const override { return Level; }
  void insertionRules(bool detaches) {
    Atom p = xml("<p><a/><b/></p>");
    Atom q = xml("<q/>");
    call(q, "appendChild", {obj(get(p, "a"))->getUintProperty(0)});
    call(q, "prependChild", {obj(get(p, "b"))->getUintProperty(0)});
    EXPECT_EQ(xmlText(q), "<q>\n  <b/>\n  <a/>\n</q>");
    EXPECT_EQ(xmlText(p), detaches ? "<p/>" : "<p>\n  <a/>\n  <b/>\n</p>");
    // Within one parent: the reference index follows the removal.
    Atom r = xml("<r><a/><b/><c/></r>");
    Atom a = obj(get(r, "a"))->getUintProperty(0);
    call(r, "insertChildAfter", {obj(get(r, "c"))->getUintProperty(0), a});
    EXPECT_EQ(xmlText(r), detaches ? "<r>\n  <b/>\n  <c/>\n  <a/>\n</r>"
                                   : "<r>\n  <a/>\n  <b/>\n  <c/>\n  <a/>\n</r>");
    Atom s = xml("<s/>");
    call(s, "appendChild", {str("<e x=\"1\"/>")});
    call(s, "appendChild", {atomFromInt32(5)});
    call(s, "insertChildBefore", {kNullObjectAtom, str("t")});
    EXPECT_EQ(xmlText(s), "<s>\n  <e x=\"1\"/>\n  5\n  t\n</s>");
  }
  // The value the insertions take: converted to XML only for the oldest
  // content, and not once the core says its root movie is above version 9.
  void preparedValues(bool convertsWhenFlagClear) {
    Atom text = str("<e/>");
    for (bool above : {false, true}) {
      core_->setRootMovieAboveVersion9(above);
      Atom v = xmlcls::prepareChildValue(top(), text, nullptr, nullptr);
      core_->setRootMovieAboveVersion9(false);
      if (convertsWhenFlagClear && !above) {
        ASSERT_NE(XMLObject::asXML(v), nullptr);
        EXPECT_EQ(xmlText(v), "<e/>");
      } else {
        EXPECT_EQ(v, text) << above;
      }
    }
  }
};
// Text read by code of level 1 and below follows the old rules: cut at the
// first NUL, and an end tag naming the local name of an element in another
// namespace than the default closes it.
using namespace std::literals;
struct ParseRow {
  std::u16string_view text;
  const char* legacy;   // expected at level 1: printed result or error number
  const char* current;  // expected from level 2 on
};
const ParseRow kParseRows[] = {
    {u"<a/>\0<b/>"sv, "<a/>", "1088"},
    {u"<a>x\0y</a>"sv, "1085", "<a>x&#x0;y</a>"},
    {u"\0<a/>"sv, "", "1088"},
    {u"<p:a xmlns:p='urn:p'>t</a>"sv, "<p:a xmlns:p=\"urn:p\">t</p:a>", "1085"},
    // The old test: a mismatch only when the names differ and the URIs agree.
    {u"<p:a xmlns:p='urn:p'>t</b>"sv, "<p:a xmlns:p=\"urn:p\">t</p:a>", "1085"},
    {u"<a>t</b>"sv, "1085", "1085"},
};
template <int Level>
class XmlParseAtLevel : public XmlClassTest {
 protected:
  int32_t compatibilityLevel() const override { return Level; }
  void parseRules(bool legacy) {
    for (const ParseRow& row : kParseRows) {
      Atom argv[2] = {kUndefinedAtom, core_->newStringUTF16(row.text.data(), int32_t(row.text.size()))->toAtom()};
      std::string got;
      std::string err = raised([&] { got = xmlText(cls(XMLClass::kClassNumber)->construct(1, argv)); });
      if (err != "(nothing raised)") got = err;
      EXPECT_EQ(got, legacy ? row.legacy : row.current) << int(&row - kParseRows);
    }
  }
};
using XmlParseAtLevel1 = XmlParseAtLevel<1>;
using XmlParseAtLevel2 = XmlParseAtLevel<2>;
using XmlParseAtCurrentLevel = XmlParseAtLevel<-1>;
TEST_F(XmlParseAtLevel1, OldRulesCutAtNulAndLooserEndTags) { parseRules(true); }
TEST_F(XmlParseAtLevel2, NulKeptAndEndTagsExact) { parseRules(false); }
TEST_F(XmlParseAtCurrentLevel, NulKeptAndEndTagsExact) { parseRules(false); }

// With a sampler attached, parsing and making XML values run under a
// native "XML" frame, gone afterwards; without one nothing is asked.
TEST_F(XmlClassTest, SamplerSeesAnXmlFrame) {
  static std::vector<std::string> asked;
  asked.clear();
  auto previous = diagnosticsHooks().pseudoFrameName.exchange([](ScriptCore* c, const char* label) -> String* {
    asked.push_back(label);
    return c->internStringUTF8(label);
  });
  CallStackEntry* before = static_cast<CallStackEntry*>(core_->debugCallStack());
  Atom x = xml("<a><b/></a>");
  obj(get(x, "b"))->getUintProperty(0);
  diagnosticsHooks().pseudoFrameName.store(previous);
  EXPECT_EQ(core_->debugCallStack(), before);
  ASSERT_GE(asked.size(), 2u);
  for (const std::string& l : asked) EXPECT_EQ(l, "XML");
  asked.clear();
  xml("<c/>");
  EXPECT_TRUE(asked.empty());
}

// Asked deep sizes, an XML value counts its whole tree (from the root)
// and a list every item's tree once; otherwise each counts itself only.
TEST_F(XmlClassTest, DeepSizesCountWholeTreesOnce) {
  static bool deep = false;
  auto previous = diagnosticsHooks().deepSizes.exchange([](ScriptCore*) { return deep; });
  Atom x = xml("<a><b>t</b><c k='v'/></a>");
  Atom y = xml("<d>u</d>");
  const size_t treeX = XMLObject::asXML(x)->node()->bytesUsed();
  const size_t treeY = XMLObject::asXML(y)->node()->bytesUsed();
  Atom b = obj(get(x, "b"))->getUintProperty(0);
  Atom both = call(x, "children", {});  // two items of one tree
  XMLListObject* two = XMLListObject::create(top(), kNullObjectAtom, nullptr);
  two->append(obj(get(x, "c"))->getUintProperty(0));
  two->append(y);  // a second tree
  Atom mixed = two->toAtom();
  struct Row {
    Atom value;
    size_t extra;  // what a deep size adds
  } rows[] = {{x, treeX}, {b, treeX}, {both, treeX}, {mixed, treeX + treeY}};
  for (const Row& r : rows) {
    deep = false;
    const size_t shallow = obj(r.value)->bytesUsed();
    deep = true;
    EXPECT_EQ(obj(r.value)->bytesUsed(), shallow + r.extra) << int(&r - rows);
  }
  deep = false;
  diagnosticsHooks().deepSizes.store(previous);
}

// The core's own sampler answers the hooks: sizes it measures are deep,
// every other size asked stays shallow; a list handed over once made gets
// its size into its typed record when that record carries none, and a
// record that has one keeps it.
TEST_F(XmlClassTest, TheCoresSamplerMeasuresDeepAndTakesConstructedLists) {
  const auto previousDeep = diagnosticsHooks().deepSizes.load();
  const auto previousTake = diagnosticsHooks().objectConstructed.load();
  {
    ScriptSampler sampler(nullptr);
    sampler.setTimerTicks(false);
    sampler.attachToCore(core_.get());
    Atom x = xml("<a><b>t</b><c k='v'/></a>");
    const size_t tree = XMLObject::asXML(x)->node()->bytesUsed();
    const size_t shallow = obj(x)->bytesUsed();
    EXPECT_EQ(sampler.measureSize(obj(x)), shallow + tree);
    EXPECT_EQ(obj(x)->bytesUsed(), shallow);
    EXPECT_FALSE(sampler.deepSizes());

    sampler.startSampling();
    XMLListObject* unsized = XMLListObject::create(top(), kNullObjectAtom, nullptr);
    sampler.setSampleInternalAllocs(true);
    XMLListObject* sized = XMLListObject::create(top(), kNullObjectAtom, nullptr);
    sampler.setSampleInternalAllocs(false);
    unsized->append(x);
    sized->append(x);
    samplerTakeConstructed(core_.get(), unsized);
    samplerTakeConstructed(core_.get(), sized);
    uint64_t unsizedSize = ~uint64_t{0}, sizedSize = ~uint64_t{0};
    size_t at = 0;
    SampleRecord r;
    while (sampler.readSample(&at, &r)) {
      if (r.type != SampleRecord::kNewObjectTyped) continue;
      if (r.address == reinterpret_cast<uintptr_t>(unsized)) unsizedSize = r.size;
      if (r.address == reinterpret_cast<uintptr_t>(sized)) sizedSize = r.size;
    }
    EXPECT_EQ(unsizedSize, sampler.measureSize(unsized));
    EXPECT_GT(unsizedSize, unsized->bytesUsed() + tree - 1);
    // The allocation's own size, kept.
    EXPECT_NE(sizedSize, 0u);
    EXPECT_LT(sizedSize, sampler.measureSize(sized));
    sampler.stopSampling();
  }
  diagnosticsHooks().deepSizes.store(previousDeep);
  diagnosticsHooks().objectConstructed.store(previousTake);
}

namespace {
// A clock that asks for a sample each time it is read while armed: the
// allocation samples read it, so the next sampling point inside a native
// (its next allocation) takes a stack sample there.
ScriptSampler* armedSampler = nullptr;
uint64_t armedNow = 1000000;
uint64_t armedClock() {
  if (armedSampler) armedSampler->markSampleDue();
  return armedNow += 1000;
}
}  // namespace

TEST_F(XmlClassTest, SamplesTakenInsideANativeNameItsFrame) {
  const auto previousName = diagnosticsHooks().pseudoFrameName.load();
  diagnosticsHooks().pseudoFrameName.store(nullptr);
  {
    ScriptSampler sampler(nullptr, mmapSampleBufferAllocator(), armedClock);
    sampler.setTimerTicks(false);
    sampler.attachToCore(core_.get());
    sampler.startSampling();
    sampler.setSampleInternalAllocs(true);
    armedSampler = &sampler;
    xml("<a><b>t</b><c k='v'/></a>");
    armedSampler = nullptr;
    sampler.setSampleInternalAllocs(false);
    // Stack samples and allocation records made while the XML value was
    // built carry the named frame innermost: 1 and its name's index.
    int stacks = 0, allocations = 0;
    size_t at = 0;
    SampleRecord r;
    while (sampler.readSample(&at, &r)) {
      if (r.depth == 0 || r.frame(0).methodOrOne != 1) continue;
      const char* name = sampler.frameFileName(r.frame(0).nameOrScope);
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, "XML");
      EXPECT_EQ(r.frame(0).line, 0);
      (r.type == SampleRecord::kStack ? stacks : allocations) += 1;
    }
    EXPECT_GT(stacks, 0);
    EXPECT_GT(allocations, 0);

    // A named frame sits inside the script call that was innermost when it
    // was pushed (here none: the stack is the frame alone).
    {
      CallStackEntry named(core_.get(), samplerPseudoFrameName(core_.get(), "Array"));
      ASSERT_TRUE(named.linked());
      const int32_t before = sampler.sampleCount();
      sampler.markSampleDue();
      sampler.sampleCheck();
      ASSERT_EQ(sampler.sampleCount(), before + 1);
      size_t pos = 0;
      SampleRecord last;
      while (sampler.readSample(&pos, &r)) last = r;
      ASSERT_EQ(last.type, SampleRecord::kStack);
      ASSERT_EQ(last.depth, 1u);
      EXPECT_STREQ(sampler.frameFileName(last.frame(0).nameOrScope), "Array");
    }
    sampler.stopSampling();
  }
  {
    // Without a sampler no named frame is pushed.
    CallStackEntry unnamed(core_.get(), samplerPseudoFrameName(core_.get(), "Array"));
    EXPECT_FALSE(unnamed.linked());
  }
  diagnosticsHooks().pseudoFrameName.store(previousName);
}

using XmlAtLevel1 = XmlAtLevel<1>;
using XmlAtLevel11 = XmlAtLevel<11>;
using XmlAtLevel12 = XmlAtLevel<12>;
using XmlAtCurrentLevel = XmlAtLevel<-1>;
TEST_F(XmlAtLevel1, InsertedValuesConvertAndLink) {
  insertionRules(false);
  preparedValues(true);
}
TEST_F(XmlAtLevel11, InsertedValuesLink) {
  insertionRules(false);
  preparedValues(false);
}
TEST_F(XmlAtLevel12, InsertedValuesMove) { insertionRules(true); }
TEST_F(XmlAtCurrentLevel, InsertedValuesMove) { insertionRules(true); }

// Script S22 in a fresh core: the 18 core classes in their order, then
// XML, XMLList and QName, made by script S8 running nested inside step 4;
// the twelve templates hold their literals and describing leaves them as
// they were.
TEST(XmlScriptS22, CreationLogAndTemplates) {
  installRecordBuiltinLibraryLoader();
  testing::ThreadHeap heap;
  exec::ExecutionManager exec;
  testing::WorkerTestCore core(heap.c(), nullptr, &exec);
  builtin_library::initBuiltinsOf(core);
  std::vector<std::string> log;
  GCRoot<Toplevel> top(heap.c(), nullptr);
  {
    ClassCreationWatch watch(
        [](void* context, ClassClosure* made) {
          static_cast<std::vector<std::string>*>(context)->push_back(
              utf8Text(made->vtable()->traits()->instanceTraits()->name()));
        },
        &log);
    top = createBuiltinToplevel(&core, nullptr);
  }
  const std::vector<std::string> expected = {
      "Object", "Class", "Function", "MethodClosure", "Namespace", "Boolean", "Number",
      "int", "uint", "float", "String", "Array", "Vector", "Vector$object",
      "Vector$int", "Vector$uint", "Vector$double", "Vector$float", "XML", "XMLList", "QName"};
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + ptrdiff_t(expected.size())), expected);

  ScriptObject* global = top->builtinGlobal();
  auto read = [&](const char* name) {
    String* n = core.internStringLatin1(name);
    Namespace* ns = nullptr;
    EXPECT_NE(global->traits()->fetchBindings()->findByName(n, &ns), 0u) << name;
    return ns ? top->getProperty(global->toAtom(), Multiname(ns, n), top->vtableOf(global->toAtom()))
              : kUndefinedAtom;
  };
  const char* const templates[][2] = {
      {"extendsXml", "<extendsClass/>"}, {"implementsXml", "<implementsInterface/>"},
      {"constructorXml", "<constructor/>"}, {"constantXml", "<constant/>"},
      {"variableXml", "<variable/>"}, {"accessorXml", "<accessor/>"},
      {"methodXml", "<method/>"}, {"parameterXml", "<parameter/>"},
      {"metadataXml", "<metadata/>"}, {"argXml", "<arg/>"},
      {"typeXml", "<type/>"}, {"factoryXml", "<factory/>"}};
  Atom describeType = read("describeType");
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [name, literal] : templates) {
      Atom x = read(name);
      ASSERT_TRUE(Toplevel::isXMLValue(x)) << name;
      EXPECT_EQ(utf8Text(core.toXMLString(x)), literal) << name;
    }
    // A full description (metadata, parameters, a factory) between passes.
    Atom argv[3] = {kUndefinedAtom, top->builtinClass(XMLClass::kClassNumber)->toAtom(), atomFromInt32(1535)};
    if (pass == 0) static_cast<ScriptObject*>(atomPointer(describeType))->call(2, argv);
  }
}

}  // namespace
}  // namespace tq
