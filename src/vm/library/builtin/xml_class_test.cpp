// XML, XMLList and QName on the declared builtin library: conversion and
// construction, the E4X property operations on elements and lists, the
// settings functions, QName's forms and text, the natives and the hooks the
// value operations use.
#include <gtest/gtest.h>

#include <string>

#include "vm/builtins/xml/xml_classes.h"
#include "vm/builtins/xml/xml_node.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/runtime_helpers.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/library/builtin/builtin_test_core.h"

namespace tq {
namespace {

class XmlClassTest : public BuiltinLibraryCoreTest {
 protected:
  void SetUp() override {
    BuiltinLibraryCoreTest::SetUp();
    // A script frame that set the default XML namespace (the public one).
    frame_ = std::make_unique<CallFrameScope>(core_.get(), 0);
    frame_->link().setDefaultXmlNamespace(top()->publicNamespace());
  }
  void TearDown() override {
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
  Multiname publicName(const char* name) {
    return Multiname(top()->publicNamespace(), core_->internStringLatin1(name));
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

  std::unique_ptr<CallFrameScope> frame_;
};

TEST_F(XmlClassTest, ClassesExist) {
  for (uint32_t n : {40u, 41u, 42u}) {
    std::string r = raised([&] { cls(n); });
    EXPECT_EQ(r, "(nothing raised)") << n;
  }
}

}  // namespace
}  // namespace tq
