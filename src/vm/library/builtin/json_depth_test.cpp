// JSON on the declared builtin library's toplevel, whose core raises 1023
// when the stack passes its limit: nesting beyond the limit in parse and
// stringify ends with that error, never a crash, on a limit a test sets and
// on the one every core takes from its thread's stack; a typed object's
// text is the same in two processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/json/json.h"
#include "vm/builtins/json/json_class.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"
#include "vm/library/builtin/builtin_test_core.h"

namespace tq {
namespace {

class JsonDepthTest : public BuiltinLibraryCoreTest {
 protected:
  void SetUp() override {
    BuiltinLibraryCoreTest::SetUp();
    char probe;
    core_->setStackLimit(reinterpret_cast<uintptr_t>(&probe) - 512 * 1024);
  }
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  // "Class #id" of the error f raised, or "".
  template <class F>
  std::string raised(F&& f) {
    try {
      f();
    } catch (const ScriptException& x) {
      Atom v = x.exception->value();
      return text(top()->getPublicProperty(v, "name")) + " #" + text(top()->getPublicProperty(v, "errorID"));
    }
    return "";
  }

};

TEST_F(JsonDepthTest, DeepNestingRaisesStackOverflow) {
  const size_t n = 1000000;
  EXPECT_EQ(raised([&] { parseJSONText(top(), std::string(n, '[')); }), "Error #1023");
  EXPECT_EQ(raised([&] { parseJSONText(top(), std::string(n / 2, '[') + std::string(n / 2, ']')); }), "Error #1023");
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_EQ(raised([&] { parseJSONText(top(), objects); }), "Error #1023");
  // A nest built without recursion, written.
  ArrayClass* arrays = arrayClassOf(top());
  ArrayObject* outer = arrays->newArray();
  ArrayObject* a = outer;
  for (int i = 0; i < 100000; ++i) {
    ArrayObject* next = arrays->newArray();
    Atom v = next->toAtom();
    a->push(1, &v);
    a = next;
  }
  EXPECT_EQ(raised([&] { stringifyJSONText(top(), outer->toAtom()); }), "Error #1023");
  // The core is usable afterwards and a modest nest works.
  EXPECT_EQ(stringifyJSONText(top(), parseJSONText(top(), std::string(100, '[') + std::string(100, ']'))),
            std::string(100, '[') + std::string(100, ']'));
}

// A core nobody gave a limit: the one it took from its thread's stack when
// it was made stops a 10^6-deep input in each recursive walk of the public
// functions with Error 1023, and the core works on afterwards.
class BareCoreDepthTest : public BuiltinLibraryCoreTest {
 protected:
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  Atom call(Atom receiver, const char* name, Atom arg) {
    Atom fn = top()->getPublicProperty(receiver, name);
    Atom argv[2] = {receiver, arg};
    return static_cast<ScriptObject*>(atomPointer(fn))->call(arg ? 1 : 0, argv);
  }
  Atom json() { return top()->builtinClass(JSONClass::kClassNumber)->toAtom(); }
  Atom str(const std::string& s) { return core_->newStringLatin1(s.data(), int32_t(s.size()))->toAtom(); }
};

TEST_F(BareCoreDepthTest, DeepInputRaisesStackOverflowWithoutALimitSet) {
  const int n = 1000000;
  std::string objects;
  for (int i = 0; i < n; ++i) objects += "{\"a\":";
  ArrayClass* arrays = arrayClassOf(top());
  ArrayObject* deep = arrays->newArray();
  for (int i = 0; i < n; ++i) {
    ArrayObject* outer = arrays->newArray();
    Atom v = deep->toAtom();
    outer->push(1, &v);
    deep = outer;
  }
  GCRootRC<ArrayObject> keep(heap_->c(), deep);
  struct Case {
    const char* what;
    std::function<Atom()> run;
  } cases[] = {
      {"parse open arrays", [&] { return call(json(), "parse", str(std::string(n, '['))); }},
      {"parse closed arrays",
       [&] { return call(json(), "parse", str(std::string(n / 2, '[') + std::string(n / 2, ']'))); }},
      {"parse open objects", [&] { return call(json(), "parse", str(objects)); }},
      {"stringify", [&] { return call(json(), "stringify", deep->toAtom()); }},
      {"join", [&] { return call(deep->toAtom(), "join", 0); }},
      {"toString", [&] { return call(deep->toAtom(), "toString", 0); }},
  };
  EXPECT_NE(core_->stackLimit(), 0u);
  for (const Case& c : cases) {
    std::string got;
    try {
      c.run();
    } catch (const ScriptException& x) {
      got = text(top()->getPublicProperty(x.exception->value(), "errorID"));
    }
    EXPECT_EQ(got, "1023") << c.what;
  }
  std::string modest = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(text(call(json(), "stringify", call(json(), "parse", str(modest)))), modest);
}

// Plain objects keep their members in the order they were made: JSON text
// read and written again is the same text at every level, and a for-in walk
// gives the names in that order (integer names first).
TEST_F(JsonDepthTest, MembersKeepTheirInsertionOrder) {
  std::string doc = "{\"zeta\":1,\"alpha\":{\"y\":2,\"b\":[{\"q\":1,\"c\":2}]},\"mid\":true";
  std::string want = "7 zeta alpha mid ";
  for (int i = 39; i >= 0; --i) {
    std::string k = "k" + std::to_string((i * 7) % 40);
    doc += ",\"" + k + "\":" + std::to_string(i);
    want += k + " ";
  }
  doc += "}";
  Atom parsed = parseJSONText(top(), doc);
  EXPECT_EQ(stringifyJSONText(top(), parsed), doc);
  auto* o = static_cast<ScriptObject*>(atomPointer(parsed));
  o->setUintProperty(7, kTrueAtom);
  std::string names;
  for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i))
    names += text(o->nextName(i)) + " ";
  EXPECT_EQ(names, want);
}

// A typed object (an Error: its variables, its errorID accessor) with
// dynamic members writes the same text in two processes.
TEST_F(JsonDepthTest, StableAcrossProcesses) {
  ClassClosure* errorClass = top()->builtinClass(builtin_classes::kError);
  Atom argv[3] = {errorClass->toAtom(), core_->newStringLatin1("m")->toAtom(), atomFromInt32(7)};
  Atom e = errorClass->construct(2, argv);
  for (const char* k : {"zeta", "alpha", "mid", "b2", "a1"}) top()->setPublicProperty(e, k, core_->newStringLatin1(k)->toAtom());
  std::string mine = stringifyJSONText(top(), e);
  if (std::getenv("TQ_JSON_STABLE_CHILD")) {
    std::printf("JSON<%s>\n", mine.c_str());
    return;
  }
  // The declared members, then the dynamic ones in the order they were set.
  EXPECT_EQ(mine,
            "{\"message\":\"m\",\"name\":\"Error\",\"errorID\":7,"
            "\"zeta\":\"zeta\",\"alpha\":\"alpha\",\"mid\":\"mid\",\"b2\":\"b2\",\"a1\":\"a1\"}");
  std::string command = "TQ_JSON_STABLE_CHILD=1 /proc/" + std::to_string(::getpid()) +
                        "/exe --gtest_filter=JsonDepthTest.StableAcrossProcesses";
  // Two fresh processes doing the same work write the same text as this one,
  // which may have run other tests first.
  std::string texts[2];
  for (std::string& text : texts) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    size_t at = out.find("JSON<");
    ASSERT_NE(at, std::string::npos) << out;
    text = out.substr(at + 5, out.find(">\n", at) - at - 5);
  }
  EXPECT_EQ(texts[0], mine);
  EXPECT_EQ(texts[1], mine);
}

}  // namespace
}  // namespace tq
