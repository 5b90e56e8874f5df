// The typed vector entries as a body calls them, and the lookup of a
// specialised vector type by its name.
#include <functional>
#include <string>

#include "vm/builtins/vector/aot_vector.h"
#include "vm/builtins/vector/test_support.h"

namespace tq {
namespace {

using namespace testing::vector_families;
using testing::CompatLevelScope;
using AotVectorTest = testing::VectorTest;

// Each entry on a vector of 10, 11, 12: what it answers (or the vector
// after a store), or the error's message. Content of level 1 (compatibility
// bit 2 clear) unless `flag2`.
TEST_F(AotVectorTest, AotEntries) {
  // Rows pair entries that differ only in how the index arrives. The same bits print as 4294967295
  // through the unsigned entry and as -1 through the signed one. Stores by Number report a range
  // of length + 1, so index 7 is out of range 4 there and out of range 3 in the unsigned store.
  struct Case {
    const char* what;
    // Must agree with the entry called in run, because the entries cast the object without
    // checking.
    uint32_t family;
    // Matters for Number indices: reading at 1.5 raises 1069 without the bit and 1125 with it.
    bool flag2;
    // Reads return the element as text, and std::to_string prints doubles with six decimals, hence
    // "11.000000". Stores return "-", which asks the loop to print the whole vector instead.
    std::function<std::string(ScriptObject*)> run;
    const char* expected;
  } const cases[] = {
      {"int get", kInt, false, [&](ScriptObject* v) { return std::to_string(aotIntVectorGet(nullptr, v, 2)); }, "12"},
      {"int get past the end", kInt, false, [&](ScriptObject* v) { return std::to_string(aotIntVectorGet(nullptr, v, 3)); },
       "Error #1125: The index 3 is out of range 3."},
      {"int get -1 unsigned", kInt, false,
       [&](ScriptObject* v) { return std::to_string(aotIntVectorGet(nullptr, v, uint32_t(-1))); },
       "Error #1125: The index 4294967295 is out of range 3."},
      {"int get -1 signed", kInt, false,
       [&](ScriptObject* v) { return std::to_string(aotIntVectorGetSigned(nullptr, v, -1)); },
       "Error #1125: The index -1 is out of range 3."},
      {"int get by 1.0", kInt, false, [&](ScriptObject* v) { return std::to_string(aotIntVectorGetByNumber(nullptr, v, 1.0)); }, "11"},
      {"int get by 1.5", kInt, false, [&](ScriptObject* v) { return std::to_string(aotIntVectorGetByNumber(nullptr, v, 1.5)); },
       "Error #1069: Property 1.5 not found on Vector.<int> and there is no default value."},
      {"int get by 1.5, bit 2", kInt, true,
       [&](ScriptObject* v) { return std::to_string(aotIntVectorGetByNumber(nullptr, v, 1.5)); },
       "Error #1125: The index 1.5 is out of range 3."},
      {"uint get signed", kUint, false, [&](ScriptObject* v) { return std::to_string(aotUintVectorGetSigned(nullptr, v, 0)); }, "10"},
      {"double get", kDbl, false, [&](ScriptObject* v) { return std::to_string(aotDoubleVectorGet(nullptr, v, 1)); }, "11.000000"},
      {"double get signed", kDbl, false, [&](ScriptObject* v) { return std::to_string(aotDoubleVectorGetSigned(nullptr, v, -2)); },
       "Error #1125: The index -2 is out of range 3."},
      {"double get by 4294967295", kDbl, false,
       [&](ScriptObject* v) { return std::to_string(aotDoubleVectorGetByNumber(nullptr, v, 4294967295.0)); },
       "Error #1069: Property 4294967295 not found on Vector.<Number> and there is no default value."},
      {"int set appends at the length", kInt, false, [&](ScriptObject* v) { aotIntVectorSet(nullptr, v, 3, 7); return std::string("-"); }, "10,11,12,7"},
      {"int set beyond", kInt, false, [&](ScriptObject* v) { aotIntVectorSet(nullptr, v, 7, 7); return std::string("-"); },
       "Error #1125: The index 7 is out of range 3."},
      {"int set signed -1", kInt, false, [&](ScriptObject* v) { aotIntVectorSetSigned(nullptr, v, -1, 7); return std::string("-"); },
       "Error #1125: The index -1 is out of range 3."},
      {"int set by number 7 reports length + 1", kInt, true,
       [&](ScriptObject* v) { aotIntVectorSetByNumber(nullptr, v, 7, 1); return std::string("-"); },
       "Error #1125: The index 7 is out of range 4."},
      {"int set by number 1.5", kInt, false,
       [&](ScriptObject* v) { aotIntVectorSetByNumber(nullptr, v, 1.5, 1); return std::string("-"); },
       "Error #1056: Cannot create property 1.5 on Vector.<int>."},
      {"int set by number 4294967295 is a range error", kInt, false,
       [&](ScriptObject* v) { aotIntVectorSetByNumber(nullptr, v, 4294967295.0, 1); return std::string("-"); },
       "Error #1125: The index 4294967295 is out of range 4."},
      {"uint set", kUint, false, [&](ScriptObject* v) { aotUintVectorSet(nullptr, v, 0, 4000000000u); return std::string("-"); }, "4000000000,11,12"},
      {"double set", kDbl, false, [&](ScriptObject* v) { aotDoubleVectorSet(nullptr, v, 0, 0.5); return std::string("-"); }, "0.5,11,12"},
      {"double set signed", kDbl, false, [&](ScriptObject* v) { aotDoubleVectorSetSigned(nullptr, v, 3, 0.5); return std::string("-"); }, "10,11,12,0.5"},
  };
  for (const Case& k : cases) {
    // Has to be alive while the entry runs, since the compatibility bits pick the error. It ends
    // with the iteration, so no row's level leaks into the next.
    CompatLevelScope level(c(), core(), k.flag2 ? 2 : 1);
    // Made anew for each row, so an append or overwrite in one cannot change what another sees.
    VectorInstanceBase* v = vec(k.family, {i(10), i(11), i(12)});
    std::string got;
    // When the entry raises, the assignment never happens and got stays empty; the message then
    // takes its place.
    std::string message = raisedMessage([&] { got = k.run(v); });
    if (!message.empty())
      got = message;
    else if (got == "-")
      got = items(v);
    // The row's label is printed on failure, since all rows share this one line.
    EXPECT_EQ(got, k.expected) << k.what;
  }
  // A fixed vector takes no store at its length.
  VectorInstanceBase* fixed = vec(kDbl, {i(1)}, true);
  // On a growable vector a store at the length appends, as the row for index 3 shows; fixed to one
  // element, index 1 has to raise and the range printed is the length itself.
  EXPECT_EQ(raisedMessage([&] { aotDoubleVectorSet(nullptr, fixed, 1, 2.0); }),
            "Error #1125: The index 1 is out of range 1.");
}

// The order is the point of the test: the first lookup must run before the type arguments are
// applied, because applying them creates the type. The null answer also shows that the lookup does
// not create it by itself.
TEST_F(AotVectorTest, AotFindVectorTraits) {
  Traits* array = top()->builtinClass(builtin_classes::kArray)->instanceTraits();
  // The specialised type is looked up in the namespace of the generic Vector class, so it is taken
  // from there.
  Namespace* ns = generic()->instanceTraits()->ns();
  EXPECT_EQ(aotFindVectorTraits(nullptr, array, ns), nullptr);
  Atom a = top()->builtinClass(builtin_classes::kArray)->toAtom();
  // The result is an atom, so its pointer is extracted before the cast to the class.
  auto* cls = static_cast<ClassClosure*>(atomPointer(generic()->applyTypeArgs(1, &a)));
  // Compares pointers: the lookup must find the very traits the new class uses, not an equal copy.
  EXPECT_EQ(aotFindVectorTraits(nullptr, array, ns), cls->instanceTraits());
}

}  // namespace
}  // namespace tq
