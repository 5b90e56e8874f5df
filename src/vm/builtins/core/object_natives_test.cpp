// Object's native statics and Error's throw path over the object model's
// test world.
#include <gtest/gtest.h>

#include "vm/builtins/core/object_natives.h"
#include "vm/core/model/model_world.h"

namespace tq {
namespace {

class ObjectNativesTest : public ::testing::Test, public testing::ModelWorld {
 protected:
  void SetUp() override { setUp(); }
  void TearDown() override { tearDown(); }

  // The argument array needs its receiver slot even for a call without arguments, hence one null
  // atom and a count of 0.
  ScriptObject* plain() {
    Atom argv[1] = {kNullObjectAtom};
    return static_cast<ScriptObject*>(atomPointer(top()->objectClass()->construct(0, argv)));
  }
  // Gives the String* that the natives take as a name, where str gives the Atom that
  // setAtomProperty takes.
  String* s(const char* text) { return name(text); }
};

TEST_F(ObjectNativesTest, OwnPropertiesAndTheirEnumerableFlag) {
  ScriptObject* o = plain();
  o->setAtomProperty(str("a"), atomFromInt32(1));
  const Atom obj = o->toAtom();
  EXPECT_TRUE(objectHasOwnProperty(top(), obj, s("a")));
  EXPECT_FALSE(objectHasOwnProperty(top(), obj, s("b")));
  // Inherited dynamic properties are not own ones.
  top()->objectClass()->prototype()->setAtomProperty(str("inherited"), atomFromInt32(2));
  // The lookup must stop at the object itself: the name is set on Object's prototype, which is on
  // o's chain.
  EXPECT_FALSE(objectHasOwnProperty(top(), obj, s("inherited")));
  // A null name is the name "null".
  o->setAtomProperty(str("null"), atomFromInt32(3));
  EXPECT_TRUE(objectHasOwnProperty(top(), obj, nullptr));
  // Null and undefined are turned away at once. The int and the string are looked up through their
  // traits, which bind no public "a", and they have no dynamic properties to fall back on.
  for (Atom none : {kNullObjectAtom, kUndefinedAtom, atomFromInt32(5), str("text")}) {
    EXPECT_FALSE(objectHasOwnProperty(top(), none, s("a")));
  }

  EXPECT_TRUE(objectPropertyIsEnumerable(top(), obj, s("a")));
  objectSetPropertyIsEnumerable(top(), obj, s("a"), false);
  EXPECT_FALSE(objectPropertyIsEnumerable(top(), obj, s("a")));
  // Clearing the flag hides the property from enumeration but does not remove it.
  EXPECT_TRUE(objectHasOwnProperty(top(), obj, s("a")));
  objectSetPropertyIsEnumerable(top(), obj, s("a"), true);
  EXPECT_TRUE(objectPropertyIsEnumerable(top(), obj, s("a")));
  // A namespace's uri and prefix are enumerable, nothing else of it.
  const Atom ns = top()->publicNamespace()->toAtom();
  EXPECT_TRUE(objectPropertyIsEnumerable(top(), ns, s("uri")));
  EXPECT_TRUE(objectPropertyIsEnumerable(top(), ns, s("prefix")));
  EXPECT_FALSE(objectPropertyIsEnumerable(top(), ns, s("a")));
  // Asking about a primitive gives false, while setting the flag on one raises an error, as
  // checked below.
  EXPECT_FALSE(objectPropertyIsEnumerable(top(), atomFromInt32(5), s("a")));

  // Only objects take the flag.
  auto [id, cls] = raised([&] { objectSetPropertyIsEnumerable(top(), atomFromInt32(5), s("a"), false); });
  EXPECT_EQ(id, 1056);
  EXPECT_EQ(cls, "ReferenceError");
}

TEST_F(ObjectNativesTest, PrototypeChains) {
  ScriptObject* o = plain();
  const Atom proto = top()->objectClass()->prototype()->toAtom();
  EXPECT_TRUE(objectIsPrototypeOf(top(), proto, o->toAtom()));
  EXPECT_FALSE(objectIsPrototypeOf(top(), o->toAtom(), o->toAtom()));  // not itself
  EXPECT_TRUE(objectIsPrototypeOf(top(), proto, atomFromInt32(5)));    // int's chain
  EXPECT_TRUE(objectIsPrototypeOf(top(), proto, str("x")));
  // The null string is a typed null, a word of its own beside the plain null, and is caught by the
  // comparison with 5.
  for (Atom none : {kNullObjectAtom, kUndefinedAtom, kNullStringAtom}) {
    EXPECT_FALSE(objectIsPrototypeOf(top(), proto, none));
  }
  // A primitive cannot be a link of a chain, so as the prototype argument it gives false without
  // an error.
  EXPECT_FALSE(objectIsPrototypeOf(top(), atomFromInt32(5), o->toAtom()));
}

TEST_F(ObjectNativesTest, ClassNameText) {
  EXPECT_EQ(utf8Text(objectToString(top(), plain()->toAtom())), "[object Object]");
  EXPECT_EQ(utf8Text(objectToString(top(), atomFromInt32(5))), "[object Number]");  // an int word is a Number
  EXPECT_EQ(utf8Text(objectToString(top(), num(1.5))), "[object Number]");
  EXPECT_EQ(utf8Text(objectToString(top(), str("x"))), "[object String]");
  EXPECT_EQ(utf8Text(objectToString(top(), kTrueAtom)), "[object Boolean]");
}

TEST_F(ObjectNativesTest, PrototypeGetterAndSetter) {
  ClassClosure* error = top()->builtinClassNamed("Error");
  ASSERT_NE(error, nullptr);
  // Kept so that the class can be given its own prototype back at the end of the test.
  ScriptObject* original = error->prototype();
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(classGetPrototype(error), original->toAtom());

  // Null (or undefined) clears it: the getter answers undefined and the
  // next instance takes Object's prototype.
  functionSetPrototype(error, kNullObjectAtom);
  EXPECT_EQ(classGetPrototype(error), kUndefinedAtom);
  // Construction reads the class's prototype at that moment, so a change shows in the next
  // instance; the same is checked with a prototype of the test's own below.
  ScriptObject* made = error->constructNoArgsChecked();
  EXPECT_EQ(made->delegate(), top()->objectClass()->prototype());

  ScriptObject* mine = plain();
  functionSetPrototype(error, mine->toAtom());
  EXPECT_EQ(classGetPrototype(error), mine->toAtom());
  EXPECT_EQ(error->constructNoArgsChecked()->delegate(), mine);
  functionSetPrototype(error, kUndefinedAtom);
  EXPECT_EQ(classGetPrototype(error), kUndefinedAtom);

  // The refused values are primitives of three kinds; the class's prototype stays cleared while
  // they are tried.
  for (Atom bad : {atomFromInt32(5), str("p"), kTrueAtom}) {
    auto [id, cls] = raised([&] { functionSetPrototype(error, bad); });
    EXPECT_EQ(id, 1049);
    EXPECT_EQ(cls, "TypeError");
  }
  functionSetPrototype(error, original->toAtom());
}

TEST_F(ObjectNativesTest, ThrowErrorFillsTheTemplate) {
  ClassClosure* rangeError = top()->builtinClassNamed("RangeError");
  ASSERT_NE(rangeError, nullptr);
  Atom args[] = {atomFromInt32(5), atomFromInt32(3)};
  String* tmpl = core()->getErrorMessage(1125);
  // The message table may hold texts with or without placeholders, so the template itself decides
  // whether the filled-in values are looked for.
  const std::string expected =
      utf8Text(tmpl).find("%1") != std::string::npos ? "5" : "";  // long texts or not
  // The throw is run twice, once for the id and class and once for the text, because each helper
  // catches the error itself.
  auto [id, cls] = raised([&] { throwErrorWithArguments(top(), rangeError, 1125, args, 2); });
  EXPECT_EQ(id, 1125);
  EXPECT_EQ(cls, "RangeError");
  std::string message =
      raisedMessage([&] { throwErrorWithArguments(top(), rangeError, 1125, args, 2); });
  // Holds for either form of the text: with both arguments supplied no placeholder may be left
  // over.
  EXPECT_EQ(message.find('%'), std::string::npos) << message;
  if (!expected.empty()) {
    // The spaces matter: a bare 5 would also be found in the number 1125 if the message contained
    // it.
    EXPECT_NE(message.find(" 5 "), std::string::npos) << message;
    EXPECT_NE(message.find(" 3."), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace tq
