// JSON's script half on the declared builtin library: parse's checks and
// the reviver walk (order, receiver, deleting and replacing members, holes),
// stringify's replacer check, indentation text and property list, and the
// namespace the class initializer stores for toJSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "vm/builtins/json/json_class.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/pc/value.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"
#include "vm/library/builtin/builtin_test_core.h"

namespace tq {
namespace {

using Callback = std::function<Atom(Atom receiver, Atom key, Atom value)>;

// The callbacks of this thread's test functions, by the index each
// function carries in its dynamic property "cb" (the native object has no
// room for more members).
thread_local std::vector<Callback*> tCallbacks;

// A Function whose calls run a C++ callback: script functions are out of
// reach here (nothing compiles script in this test).
class CallbackFunction final : public FunctionObject {
 public:
  CallbackFunction(DispatchTable* t, ScriptObject* d) : FunctionObject(t, nullptr, d) { callEntry_ = &run; }

  static Atom run(FunctionObject* self, int32_t argc, Atom* argv) {
    Atom index = self->toplevel()->getPublicProperty(self->toAtom(), "cb");
    Callback* fn = tCallbacks.at(size_t(atomToInt32(index)));
    return (*fn)(argv[0], argc >= 1 ? argv[1] : kUndefinedAtom, argc >= 2 ? argv[2] : kUndefinedAtom);
  }
};

class JsonClassTest : public BuiltinLibraryCoreTest {
 protected:
  void TearDown() override {
    tCallbacks.clear();
    BuiltinLibraryCoreTest::TearDown();
  }
  ClassClosure* json() { return top()->builtinClass(JSONClass::kClassNumber); }
  Atom str(const char* s) { return core_->newStringUTF8(s)->toAtom(); }
  Atom num(double d) { return atomFromDouble(heap_->c(), d); }
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  Atom call(Atom receiver, const char* name, std::initializer_list<Atom> args) {
    Atom fn = top()->getPublicProperty(receiver, name);
    Atom argv[8] = {receiver};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return static_cast<ScriptObject*>(atomPointer(fn))->call(argc, argv);
  }
  Atom parse(std::initializer_list<Atom> args) { return call(json()->toAtom(), "parse", args); }
  std::string stringify(std::initializer_list<Atom> args) {
    return text(call(json()->toAtom(), "stringify", args));
  }
  Atom function(Callback* fn) {
    ClassClosure* fc = top()->functionClass();
    DispatchTable* t = fc->instanceVTable();
    void* mem = ScriptObject::allocate(t, sizeof(CallbackFunction));
    Atom f = (::new (mem) CallbackFunction(t, fc->prototype()))->toAtom();
    tCallbacks.push_back(fn);
    top()->setPublicProperty(f, "cb", atomFromInt32(int32_t(tCallbacks.size() - 1)));
    return f;
  }
  Atom array(std::initializer_list<Atom> values) {
    ClassClosure* ac = top()->builtinClass(builtin_classes::kArray);
    Atom argv[8] = {kNullObjectAtom};
    int32_t argc = 0;
    for (Atom a : values) argv[++argc] = a;
    if (argc == 1) {  // new Array(x) would read a number as the length
      Atom a = ac->construct(0, argv);
      static_cast<ScriptObject*>(atomPointer(a))->setUintProperty(0, argv[1]);
      return a;
    }
    return ac->construct(argc, argv);
  }
  // "Class #id" of the error fn raised, or "".
  template <class F>
  std::string raised(F&& fn) {
    try {
      fn();
    } catch (const ScriptException& x) {
      Atom v = x.exception->value();
      return text(top()->getPublicProperty(v, "name")) + " #" + text(top()->getPublicProperty(v, "errorID"));
    }
    return "";
  }

};

TEST_F(JsonClassTest, ParseChecksItsText) {
  EXPECT_EQ(raised([&] { parse({kNullObjectAtom}); }), "SyntaxError #1132");
  EXPECT_EQ(raised([&] { parse({kUndefinedAtom}); }), "SyntaxError #1132");
  for (const char* bad : {"", "[1,]", "{a:1}", "nullx", "'x'"})
    EXPECT_EQ(raised([&] { parse({str(bad)}); }), "SyntaxError #1132") << bad;
  // Without a reviver (null or none) the value is the parser's.
  EXPECT_EQ(stringify({parse({str(" [1, 2.5e1, \"x\", {}] ")})}), "[1,25,\"x\",{}]");
  EXPECT_EQ(stringify({parse({str("007"), kNullObjectAtom})}), "7");
}

// Post-order, holder as receiver, undefined deletes (a hole in an array,
// later elements keep their indexes), anything else replaces.
TEST_F(JsonClassTest, ReviverWalk) {
  std::vector<std::string> seen;
  Atom doc = kUndefinedAtom;
  Callback revive = [&](Atom holder, Atom key, Atom value) -> Atom {
    std::string k = text(key);
    // The receiver is the holder: the value is its member under key.
    EXPECT_EQ(top()->getPublicProperty(holder, k.c_str()), value) << k;
    seen.push_back(k);
    if (k == "1" || k == "d") return kUndefinedAtom;
    if (k == "a") return atomFromInt32(10);
    if (k.empty()) doc = value;
    return value;
  };
  Atom r = parse({str(R"({"a":1,"b":[5,6,7],"c":{"d":true,"e":null}})"), function(&revive)});
  EXPECT_EQ(r, doc);
  EXPECT_EQ(stringify({r}).size(), std::string(R"({"a":10,"b":[5,null,7],"c":{"e":null}})").size());
  Atom b = top()->getPublicProperty(r, "b");
  auto* bo = static_cast<ScriptObject*>(atomPointer(b));
  EXPECT_EQ(bo->getLengthProperty(), 3u);
  EXPECT_FALSE(bo->hasUintProperty(1));
  EXPECT_EQ(text(bo->getUintProperty(2)), "7");
  Atom c = top()->getPublicProperty(r, "c");
  EXPECT_EQ(stringify({c}), R"({"e":null})");
  EXPECT_EQ(text(top()->getPublicProperty(r, "a")), "10");
  // Children before their parent, the top value last under "".
  auto at = [&](const std::string& k) { return std::find(seen.begin(), seen.end(), k) - seen.begin(); };
  ASSERT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen.back(), "");
  EXPECT_LT(at("0"), at("b"));
  EXPECT_LT(at("2"), at("b"));
  EXPECT_LT(at("d"), at("c"));
  EXPECT_LT(at("e"), at("c"));

  // A reviver answering undefined at the top makes parse answer null.
  Callback gone = [](Atom, Atom, Atom) { return kUndefinedAtom; };
  EXPECT_EQ(parse({str("[1,{\"x\":2}]"), function(&gone)}), kNullObjectAtom);
  // Primitive tops are revived once, under "".
  seen.clear();
  Callback keep = [&](Atom, Atom key, Atom value) {
    seen.push_back(text(key) + "=" + text(value));
    return value;
  };
  EXPECT_EQ(text(parse({str("\"s\""), function(&keep)})), "s");
  EXPECT_EQ(seen, std::vector<std::string>{"=s"});
  // The reviver's errors pass through unchanged.
  Callback thrower = [&](Atom, Atom, Atom) -> Atom { top()->throwRangeError(1005); };
  EXPECT_EQ(raised([&] { parse({str("[1]"), function(&thrower)}); }), "RangeError #1005");
}

// Revivers that allocate and force full collections while the walk holds
// its parsed objects only through the stack and the holder.
TEST_F(JsonClassTest, CollectionsInsideTheReviver) {
  Callback churn = [&](Atom, Atom key, Atom value) -> Atom {
    for (int i = 0; i < 20; ++i) array({str("garbage"), num(i + 0.5)});
    heap_->c()->collect(true, false);
    return text(key) == "n" ? str("replaced") : value;
  };
  Atom r = parse({str(R"([{"n":1,"m":[1,2,{"n":3}]},{"n":2}])"), function(&churn)});
  heap_->c()->collect(true, false);
  EXPECT_EQ(stringify({r}).size(),
            std::string(R"([{"n":"replaced","m":[1,2,{"n":"replaced"}]},{"n":"replaced"}])").size());
  EXPECT_EQ(heap_->c()->verifierFailures(), 0u);
}

TEST_F(JsonClassTest, ReplacerMustBeNullAFunctionOrAnArray) {
  Atom one = array({atomFromInt32(1)});
  EXPECT_EQ(raised([&] { stringify({one, kUndefinedAtom}); }), "TypeError #1131");
  for (Atom bad : {atomFromInt32(3), str("a"), kTrueAtom, json()->toAtom()})
    EXPECT_EQ(raised([&] { stringify({one, bad}); }), "TypeError #1131");
  EXPECT_EQ(stringify({one, kNullObjectAtom}), "[1]");
  // A function of any parameter count is a replacer; it sees (key, value).
  std::vector<std::string> keys;
  Callback replacer = [&](Atom, Atom key, Atom value) {
    keys.push_back(text(key));
    return value;
  };
  EXPECT_EQ(stringify({one, function(&replacer)}), "[1]");
  EXPECT_EQ(keys, (std::vector<std::string>{"", "0"}));
  // A skipped top value (a function) answers null; undefined arrives as
  // null through the Object parameter.
  EXPECT_TRUE(pc::Value::fromWord(call(json()->toAtom(), "stringify", {function(&replacer)})).isNull());
  EXPECT_EQ(stringify({kUndefinedAtom}), "null");
}

TEST_F(JsonClassTest, IndentationText) {
  struct Row {
    Atom space;
    const char* gap;
  };
  const Row rows[] = {
      {atomFromInt32(4), "    "},   {atomFromInt32(25), "          "},
      {atomFromInt32(0), ""},       {atomFromInt32(-3), ""},
      {num(std::nan("")), ""},      {num(3.9), "   "},
      {num(-0.5), ""},              {str("abcdefghijklmn"), "abcdefghij"},
      {str("\t"), "\t"},            {str(""), ""},
      {kTrueAtom, ""},              {kUndefinedAtom, ""},
      {kNullObjectAtom, ""},        {array({atomFromInt32(2)}), ""},
  };
  Atom doc = parse({str(R"({"a":[1]})")});
  for (const Row& row : rows) {
    std::string g = row.gap;
    std::string want = g.empty() ? R"({"a":[1]})" : "{\n" + g + "\"a\": [\n" + g + g + "1\n" + g + "]\n}";
    EXPECT_EQ(stringify({doc, kNullObjectAtom, row.space}), want) << text(row.space);
  }
}

// Strings and numbers name members, first appearance only, in order; holes
// and other elements name nothing.
TEST_F(JsonClassTest, PropertyList) {
  Atom doc = parse({str(R"({"a":1,"1":2,"2.5":3,"true":4,"b":5,"x":6})")});
  Atom names = array({str("a"), atomFromInt32(1), str("a"), kTrueAtom, num(2.5), kNullObjectAtom,
                      str("1")});
  EXPECT_EQ(stringify({doc, names}), R"({"a":1,"1":2,"2.5":3})");
  // A hole is skipped even where the prototype answers for its index.
  Atom sparse = array({str("b"), str("a")});
  auto* so = static_cast<ScriptObject*>(atomPointer(sparse));
  so->setUintProperty(3, str("x"));
  so->delUintProperty(1);
  Atom arrayProto = top()->builtinClass(builtin_classes::kArray)->prototype()->toAtom();
  static_cast<ScriptObject*>(atomPointer(arrayProto))->setUintProperty(1, str("a"));
  EXPECT_EQ(stringify({doc, sparse}), R"({"b":5,"x":6})");
  // Missing names are left out, a list applies at every level, and an empty list writes {}.
  Atom nested = parse({str(R"({"b":{"b":1,"c":2},"c":3})")});
  EXPECT_EQ(stringify({nested, array({str("b"), str("zz")})}), R"({"b":{"b":1}})");
  EXPECT_EQ(stringify({doc, array({})}), "{}");
}

TEST_F(JsonClassTest, InitializerStoresTheToJSONNamespace) {
  auto* cls = dynamic_cast<JSONClass*>(json());
  ASSERT_NE(cls, nullptr);
  Namespace* ns = cls->toJSONNamespace();
  ASSERT_NE(ns, nullptr);
  EXPECT_EQ(utf8Text(ns->uri()), "tq.builtin.k3");
  // The class makes no instances.
  Atom receiver[1] = {kNullObjectAtom};
  EXPECT_EQ(raised([&] { json()->construct(0, receiver); }), "TypeError #1107");
}

}  // namespace
}  // namespace tq
