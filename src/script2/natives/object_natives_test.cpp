/*
 * Exercises the natives that script reaches by a class number and a method number, checking them
 * against fixed expectations and, in the last test, against a JavaScript runtime. Most checks go
 * through the fixture's call(class, method, receiver, arguments), where a final true marks a
 * construction; others build function objects and invoke them through callNativeFunction. Several
 * results depend on state held outside the call: the script version and code page setting in
 * host(), the system code page override and the debugger flag. A test sets that state before it
 * calls, since the same arguments can answer differently under another version.
 */
#include <climits>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "script2/core/lookup.h"
#include "script2/core/node_peer.h"
#include "script2/numbers/number_text.h"
#include "script2/natives/natives_test_support.h"

namespace tq::script2 {
namespace {

using testing::NativesTest;

TEST_F(NativesTest, TableAndNativeFunctions) {
  // Row 0 is a real answer, here for class 101, so an unknown class has to come back as -1 and
  // callers cannot test for zero.
  EXPECT_EQ(nativeClassRow(101), 0);
  EXPECT_EQ(nativeClassRow(15), 67);
  EXPECT_EQ(nativeClassRow(7777), -1);
  // Each row's class id must lead back to that same row. A class id entered twice would fail here,
  // because the lookup can return only one of the two rows.
  for (int i = 0; i < kNativeClassCount; ++i)
    EXPECT_EQ(nativeClassRow(kNativeClassTable[i].classId), i);

  // ASnative: exactly two arguments.
  Script2Value asNative;
  Script2Object* g = tree().globalObject(true);
  EXPECT_EQ(call(101, 4, newObject(), {}).kind(), kKindString);
  Script2Value asn = Script2Value::newObject(rt());
  asn.object()->setNativeDispatcher(&asNativeDispatch);
  // The peer number selects what asNativeDispatch does: 0 yields a bare function, while 1, set
  // further down, also gives the function a prototype.
  asn.object()->setNativePeer(0);
  // One array serves all the argument counts: the count passed beside it, 1, 3 or 2, is what
  // decides whether the request is accepted.
  Script2Value args3[3] = {num(101), num(4), num(1)};
  EXPECT_EQ(callNativeFunction(rt(), asn.object(), undef(), args3, 1, false).kind(), kKindUndefined);
  EXPECT_EQ(callNativeFunction(rt(), asn.object(), undef(), args3, 3, false).kind(), kKindUndefined);
  // The pair 101, 4 names the method called directly above, so running the returned function on a
  // plain object must give "[object Object]".
  Script2Value f = callNativeFunction(rt(), asn.object(), undef(), args3, 2, false);
  ASSERT_NE(f.object(), nullptr);
  EXPECT_EQ(s(callNativeFunction(rt(), f.object(), newObject(), nullptr, 0, false)),
            "[object Object]");
  Script2Value f2 = callNativeFunction(rt(), asn.object(), undef(), args3, 2, false);
  // Two requests for the same pair give two distinct function objects, so nothing may rely on
  // comparing them by identity.
  EXPECT_NE(f.object(), f2.object());
  EXPECT_EQ(get(f.object(), "prototype").kind(), kKindUndefined);
  Script2Value unknown[2] = {num(7777), num(0)};
  EXPECT_EQ(callNativeFunction(rt(), asn.object(), undef(), unknown, 2, false).kind(),
            kKindUndefined);
  // ASconstructor: a prototype whose constructor is the function.
  asn.object()->setNativePeer(1);
  Script2Value ctorArgs[2] = {num(1100), num(0)};
  Script2Value ctor = callNativeFunction(rt(), asn.object(), undef(), ctorArgs, 2, false);
  Script2Value proto = get(ctor.object(), "prototype");
  ASSERT_NE(proto.object(), nullptr);
  EXPECT_EQ(get(proto.object(), "constructor").object(), ctor.object());
  // Functions get the Function class; its __proto__ is hidden below 6.
  EXPECT_EQ(get(ctor.object(), "constructor").object(), get(g, "Function").object());
  (void)asNative;
}

TEST_F(NativesTest, BlendModesAndTrimming) {
  // Undefined and null select mode 1. Numbers are truncated before the range check, so 15.9
  // becomes 15, while 0 and 16 fall outside 1 to 15. Names match by exact case, which is why
  // "NORMAL" is refused.
  struct Case {
    Script2Value v;
    bool ok;
    int index;
  } cases[] = {{undef(), true, 1},        {Script2Value::null(), true, 1}, {num(15), true, 15},
               {num(15.9), true, 15},     {num(0), false, 0},              {num(16), false, 0},
               {str("layer"), true, 2},   {str("NORMAL"), false, 0},       {str("hardlight"), true, 14},
               {newObject(), false, 0},   {num(NAN), false, 0}};
  for (const Case& k : cases) {
    // The index is compared only when parsing succeeds, so the 0 in the refused rows is a filler
    // and not an expected output.
    int out = -1;
    EXPECT_EQ(parseBlendMode(rt(), k.v, &out), k.ok) << s(k.v);
    if (k.ok) {
      EXPECT_EQ(out, k.index) << s(k.v);
    }
  }
  // Mode 15 can be chosen by number but has no name. The string comparison also demands an empty
  // string here, since a null pointer would not match it.
  EXPECT_STREQ(blendModeName(15), "");
  // Trimming shortens the buffer in place, so the text must be a writable array and not a pointer
  // to a literal. The all-blank case checks that the backward walk stops at the start of the
  // buffer.
  char text[] = "abc \t\r\n";
  trimTrailingWhitespace(text);
  EXPECT_STREQ(text, "abc");
  char blank[] = "   ";
  trimTrailingWhitespace(blank);
  EXPECT_STREQ(blank, "");
}

TEST_F(NativesTest, ObjectMethods) {
  Script2Value fnv = fn([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
  EXPECT_EQ(s(call(101, 4, fnv, {})), "[type Function]");
  // Given a primitive, method 9 answers with its wrapper, here a number object. Without an
  // argument, or with null, it makes a plain object even when there is no receiver.
  Script2Value boxed = call(101, 9, newObject(), {num(5)}, true);
  ASSERT_NE(boxed.object(), nullptr);
  EXPECT_EQ(boxed.object()->kind(), kObjectNumber);
  Script2Value plain = call(101, 9, undef(), {});
  ASSERT_NE(plain.object(), nullptr);
  EXPECT_EQ(plain.object()->kind(), kObjectPlain);
  EXPECT_EQ(call(101, 9, undef(), {Script2Value::null()}).object()->kind(), kObjectPlain);

  Script2Value o = newObject();
  Script2Member* m = o.object()->setMember(name("hidden"), num(1));
  o.object()->addAttributes(m, kAttrDontEnum);
  o.object()->setMember(name("shown"), num(1));
  // Method 5 asks only whether the member exists, so it finds "hidden"; method 7 also requires
  // that it can be enumerated, so it answers false for the same name.
  EXPECT_EQ(call(101, 5, o, {str("hidden")}).unwrapped(), kWordTrue);
  EXPECT_EQ(call(101, 7, o, {str("hidden")}).unwrapped(), kWordFalse);
  EXPECT_EQ(call(101, 7, o, {str("shown")}).unwrapped(), kWordTrue);
  EXPECT_EQ(call(101, 5, o, {str("none")}).unwrapped(), kWordFalse);
  Script2Value child = newObject();
  child.object()->setProto(o);
  // Method 6 searches the prototype chain of its argument for the receiver. The search starts
  // above the argument itself, so an object is not its own prototype.
  EXPECT_EQ(call(101, 6, o, {child}).unwrapped(), kWordTrue);
  EXPECT_EQ(call(101, 6, child, {child}).unwrapped(), kWordFalse);
  EXPECT_EQ(call(101, 3, o, {}).object(), o.object());
  EXPECT_EQ(call(101, 2, o, {num(3), fnv, fnv}).unwrapped(), kWordFalse);  // not a name
  EXPECT_EQ(call(101, 2, o, {name("p"), fnv, fnv}).unwrapped(), kWordTrue);
  EXPECT_EQ(call(101, 8, o, {str("sym"), num(1)}).unwrapped(), kWordFalse);
  EXPECT_EQ(call(101, 13, o, {}).kind(), kKindUndefined);
}

TEST_F(NativesTest, CallAndApply) {
  std::vector<double> seen;
  Script2Object* seenSelf = nullptr;
  // The function returns its argument count and records receiver and values, so each check below
  // can tell how the arguments were passed on. Clearing the list first keeps values of an earlier
  // call out of the comparison.
  Script2Value f = fn([&](Script2Object* self, Script2Value* args, uint32_t argc) {
    seenSelf = self;
    seen.clear();
    for (uint32_t i = 0; i < argc; ++i) seen.push_back(args[i].doubleValue());
    return num(double(argc));
  });
  Script2Value self = newObject();
  // Method 10 takes the receiver as its first argument and passes on the rest: {self, 1, 2}
  // arrives as two arguments. Method 11 takes the same values spread out of an array.
  EXPECT_EQ(d(call(101, 10, f, {self, num(1), num(2)})), 2.0);
  EXPECT_EQ(seenSelf, self.object());
  EXPECT_EQ(seen, (std::vector<double>{1, 2}));
  EXPECT_EQ(d(call(101, 11, f, {self, array({num(3), num(4), num(5)})})), 3.0);
  EXPECT_EQ(seen, (std::vector<double>{3, 4, 5}));
  EXPECT_EQ(d(call(101, 11, f, {self, num(9)})), 0.0);  // not an object: no arguments
  // Without a receiver argument the function runs on the global object.
  call(101, 10, f, {});
  EXPECT_EQ(seenSelf, tree().globalObject(false));
  EXPECT_EQ(call(101, 10, newObject(), {self}).kind(), kKindUndefined);  // not a function
  // While the host refuses this object as a receiver, the call answers undefined instead of the
  // argument count. The refusal is lifted again because the checks below reuse the same object.
  host().refused = self.object();
  EXPECT_EQ(call(101, 10, f, {self}).kind(), kKindUndefined);
  host().refused = nullptr;

  // A length script controls beyond the ceiling: nothing is called.
  Script2Value huge = newArray();
  // Only the length is raised; no elements are stored. The length alone must stop the call, before
  // space for 2147483647 arguments is asked for.
  huge.object()->setLength(INT32_MAX, true);
  int calls = host().calls;
  size_t warnings = host().warnings.size();
  EXPECT_EQ(call(101, 11, f, {self, huge}).kind(), kKindUndefined);
  EXPECT_EQ(host().calls, calls);
  EXPECT_EQ(host().warnings.size(), warnings + 1);
  // A call given up early must leave the argument stack as balanced as a completed one, or its
  // leftovers would still lie there for the calls that follow.
  EXPECT_EQ(rt().argumentStack().length(), 0u);
}

// Listener 0 shifts the others down while the walk is at index 0, leaving {1, 2}. Version 6 then
// reads index 1 and finds listener 2, so listener 1 is skipped. Version 7 goes through the list as
// it stood at the start and reaches all three.
TEST_F(NativesTest, BroadcastWithASelfRemovingListener) {
  for (int version : {6, 7}) {
    host().version = version;
    std::vector<int> called;
    Script2Value source = newObject();
    Script2Value listeners = newArray();
    source.object()->setMember(name("_listeners"), listeners);
    for (int i = 0; i < 3; ++i) {
      Script2Value l = newObject();
      // The index is captured by value because the handler runs after the loop has ended; the list
      // and the record of calls are captured by reference because they outlive the broadcast.
      l.object()->setMember(name("onEvent"), fn([&, i](Script2Object*, Script2Value* args,
                                                       uint32_t argc) {
                              called.push_back(i);
                              // The event name only selects the handler and is not passed on, so
                              // two arguments to the broadcast arrive as one.
                              EXPECT_EQ(argc, 1u);
                              EXPECT_EQ(args[0].doubleValue(), 42.0);
                              if (i == 0) {  // removes itself
                                Script2Object* a = listeners.object();
                                Script2Value e1, e2;
                                a->getElement(1, &e1);
                                a->getElement(2, &e2);
                                a->setElement(0, e1);
                                a->setElement(1, e2);
                                a->setLength(2, false);
                              }
                              return Script2Value();
                            }));
      listeners.object()->push(l);
    }
    Script2Value r = call(101, 12, source, {name("onEvent"), num(42)});
    EXPECT_EQ(r.unwrapped(), kWordTrue);
    if (version == 7)
      EXPECT_EQ(called, (std::vector<int>{0, 1, 2}));
    else
      EXPECT_EQ(called, (std::vector<int>{0, 2}));  // the walk reads the array afresh
    // An empty listener list answers undefined and not false.
    Script2Value empty = newObject();
    empty.object()->setMember(name("_listeners"), newArray());
    EXPECT_EQ(call(101, 12, empty, {name("onEvent")}).kind(), kKindUndefined);
  }
}

// A handler that adds a listener and removes the next one, among elements
// that are no listener (a number, an object without the handler, a handler
// that is no object): version 7 walks the list as it was, version 6 the
// list as it becomes.
TEST_F(NativesTest, BroadcastOverAListChangedByItsFirstHandler) {
  for (int version : {6, 7}) {
    host().version = version;
    std::vector<int> called;
    Script2Value source = newObject();
    Script2Value listeners = newArray();
    source.object()->setMember(name("_listeners"), listeners);
    // A std::function is needed because the handler calls it again to make listener 3. It is
    // captured by reference, so it must stay alive until the broadcast ends. Only listener 0
    // changes the list, so the added listener does not add more.
    std::function<Script2Value(int)> listener = [&](int id) {
      Script2Value l = newObject();
      l.object()->setMember(name("onEvent"), fn([&, id](Script2Object*, Script2Value*, uint32_t) {
                              called.push_back(id);
                              if (id != 0) return Script2Value();
                              Script2Object* a = listeners.object();
                              const int32_t n = a->getLength();
                              // Elements from index 2 on move down by one, which drops listener 1.
                              // With six elements k runs from 1 to 4; the list is then cut to five
                              // and listener 3 appended, giving 0, 5, noHandler, numberHandler, 2,
                              // 3.
                              for (int32_t k = 1; k + 1 < n; ++k) {
                                Script2Value next;
                                a->getElement(k + 1, &next);
                                a->setElement(k, next);
                              }
                              a->setLength(n - 1, false);
                              a->push(listener(3));
                              return Script2Value();
                            }));
      return l;
    };
    Script2Value noHandler = newObject();
    Script2Value numberHandler = newObject();
    // A number stored under the handler's name cannot be called. The walk must pass over it and
    // still reach listener 2 behind it.
    numberHandler.object()->setMember(name("onEvent"), num(1));
    for (Script2Value e : {listener(0), listener(1), num(5), noHandler, numberHandler, listener(2)})
      listeners.object()->push(e);
    EXPECT_EQ(call(101, 12, source, {name("onEvent")}).unwrapped(), kWordTrue);
    if (version == 7)
      EXPECT_EQ(called, (std::vector<int>{0, 1, 2}));
    else
      EXPECT_EQ(called, (std::vector<int>{0, 2, 3}));
  }
}

// The answer is true once any listener object is reached, handler or not
// (a number is asked as its wrapper); null and undefined elements leave it
// undefined.
TEST_F(NativesTest, BroadcastAnswersWhetherAnyListenerWasReached) {
  for (int version : {6, 7}) {
    host().version = version;
    Script2Value noHandler = newObject();
    struct Case {
      std::vector<Script2Value> elements;
      bool reached;
    } cases[] = {{{Script2Value::null()}, false},
                 {{Script2Value::null(), Script2Value()}, false},
                 {{noHandler}, true},
                 {{Script2Value::null(), num(5)}, true}};
    for (const Case& k : cases) {
      Script2Value source = newObject();
      Script2Value listeners = newArray();
      for (const Script2Value& e : k.elements) listeners.object()->push(e);
      source.object()->setMember(name("_listeners"), listeners);
      Script2Value r = call(101, 12, source, {name("onEvent")});
      // The raw word is compared so that undefined cannot be mistaken for false. In the last row
      // null is passed over, and the number behind it is enough to make the answer true.
      EXPECT_EQ(r.unwrapped(), k.reached ? kWordTrue : kWordUndefined) << "v" << version;
      EXPECT_EQ(rt().argumentStack().length(), 0u);
    }
  }
}

TEST_F(NativesTest, MemberFlagsAndInstallation) {
  Script2Value a = array({num(1), num(2), num(3)});
  // Even with null for the names and both masks zero, the call has an effect on an array: its
  // length drops from 3 to 0.
  call(1, 0, undef(), {a, Script2Value::null(), num(0), num(0)});
  EXPECT_EQ(a.object()->getLength(), 0);

  Script2Value o = newObject();
  o.object()->setMember(name("p"), num(1));
  o.object()->setMember(name("q"), num(1));
  // The third argument holds the bits to set and the fourth the bits to clear. A listed name that
  // does not exist is ignored, and "q", which is not listed, keeps its attributes.
  call(1, 0, undef(), {o, str("p,none"), num(kAttrDontEnum), num(0)});
  EXPECT_TRUE(o.object()->findMemberByCString("p")->attributes() & kAttrDontEnum);
  EXPECT_FALSE(o.object()->findMemberByCString("q")->attributes() & kAttrDontEnum);
  // Null in place of the names addresses the members without listing them. "p" carried the
  // don't-enumerate bit from the call before, so finding read-only alone proves that one bit was
  // set and the other cleared.
  call(1, 0, undef(), {o, Script2Value::null(), num(kAttrReadOnly), num(kAttrDontEnum)});
  EXPECT_EQ(o.object()->findMemberByCString("p")->attributes() & 0xFF, kAttrReadOnly);

  Script2Value target = newObject();
  // Names receive consecutive method numbers counting from the last argument. Digits in front of a
  // name are removed and turned into a version attribute: 6 gives 0x80, 7 gives 0x400, 10 gives
  // 0x4000, while 1 and no digits give none.
  call(4, 0, undef(), {target, num(200), str("6foo,7bar,baz,10qux,1one"), num(0)});
  struct Want {
    const char* name;
    uintptr_t method;
    uint32_t attributes;
  } wants[] = {{"foo", 0, 0x80}, {"bar", 1, 0x400}, {"baz", 2, 0}, {"qux", 3, 0x4000},
               {"one", 4, 0}};
  for (const Want& w : wants) {
    Script2Member* m = target.object()->findMemberByCString(w.name);
    ASSERT_NE(m, nullptr) << w.name;
    EXPECT_EQ(m->attributes() & 0xFFFF, w.attributes) << w.name;
    Script2Object* f = Script2Value::fromWord(m->value.word()).object();
    EXPECT_EQ(f->extras()->nativePeer, w.method) << w.name;
  }
  // Math method 0 (abs) through the installed function.
  Script2Object* foo = get(target.object(), "foo").object();
  Script2Value args[1] = {num(-3)};
  EXPECT_EQ(d(callNativeFunction(rt(), foo, undef(), args, 1, false)), 3.0);

  // Method numbers never pass 2^31 - 1.
  Script2Value edge = newObject();
  // "a" takes the last permitted number, 2147483647, so "b" would need one more and is not
  // installed.
  call(4, 0, undef(), {edge, num(200), str("a,b,c"), num(2147483647.0)});
  EXPECT_NE(edge.object()->findMemberByCString("a"), nullptr);
  EXPECT_EQ(edge.object()->findMemberByCString("b"), nullptr);
  Script2Value accessors = newObject();
  // An accessor uses up two method numbers. "x" takes 2147483646 and 2147483647, which leaves none
  // for "y".
  call(4, 1, undef(), {accessors, num(200), str("x,y"), num(2147483646.0)});
  EXPECT_NE(accessors.object()->findAccessorRecord(name("x")), nullptr);
  EXPECT_EQ(accessors.object()->findAccessorRecord(name("y")), nullptr);
}

TEST_F(NativesTest, Conversions) {
  EXPECT_EQ(s(call(3, 0, undef(), {num(1.5)})), "1.5");
  // The conversion wants exactly one argument; a second one makes the result undefined instead of
  // being ignored.
  EXPECT_EQ(call(3, 0, undef(), {num(1), num(2)}).kind(), kKindUndefined);
  EXPECT_EQ(d(call(3, 1, undef(), {str("0x10")})), 16.0);
  EXPECT_EQ(call(3, 2, undef(), {str("")}).unwrapped(), kWordFalse);
  EXPECT_EQ(call(3, 3, undef(), {num(2)}).object()->kind(), kObjectNumber);
  // With a usable radix the number is cut to an integer first: 255.9 in base 36 is 7 * 36 + 3,
  // hence "73". The sign stands before the digits of the magnitude, 1e300 is held at 0x7fffffff,
  // and a radix of 1 or undefined falls back to the ordinary decimal text.
  struct Radix {
    double x;
    Script2Value radix;
    const char* text;
  } radixes[] = {{255, num(16), "ff"},      {255, num(10), "255"}, {255, num(1), "255"},
                 {-255, num(2), "-11111111"}, {255.9, num(36), "73"}, {0.5, undef(), "0.5"},
                 {1e300, num(16), "7fffffff"}};
  for (const Radix& k : radixes) {
    // Each row runs twice, through the method of a number wrapper and through the plain
    // conversion, so the two paths cannot drift apart.
    Script2Value boxed = call(106, 2, newObject(), {num(k.x)}, true);
    EXPECT_EQ(s(call(106, 1, boxed, {k.radix})), k.text) << k.x;
    EXPECT_EQ(s(call(3, 4, num(k.x), {k.radix})), k.text) << k.x;
  }
  Script2Value n = call(106, 2, newObject(), {num(2.5)}, true);
  EXPECT_EQ(d(call(106, 0, n, {})), 2.5);
  // With no value the number conversion gives 0, whereas the boolean one below gives undefined.
  EXPECT_EQ(d(call(106, 2, undef(), {})), 0.0);
  Script2Value b = call(107, 2, newObject(), {num(1)}, true);
  EXPECT_EQ(b.object()->kind(), kObjectBoolean);
  EXPECT_EQ(call(107, 0, b, {}).unwrapped(), kWordTrue);
  EXPECT_EQ(s(call(107, 1, b, {})), "true");
  EXPECT_EQ(call(107, 2, undef(), {}).kind(), kKindUndefined);
  EXPECT_EQ(call(107, 0, n, {}).kind(), kKindUndefined);  // wrong kind
}

TEST_F(NativesTest, GlobalFunctions) {
  // With no radix, "0x" means base 16 and a leading zero base 8, but only if the digits fit: "017"
  // is 15, while "019" is read as decimal 19. Parsing ends at the first character that is no
  // digit, a radix of 37 gives NaN, and values beyond 32 bits are kept.
  struct Int {
    const char* text;
    Script2Value radix;  // undefined: none
    double value;
  } ints[] = {{"0x1F", undef(), 31},  {"017", undef(), 15},   {"019", undef(), 19},
              {"12abc", undef(), 12}, {"abc", undef(), NAN},  {"12", num(37), NAN},
              {"-0x1F", undef(), -31}, {"+0x10", undef(), 16}, {"0x1F", num(16), 31},
              {"ff", num(16), 255},   {"  -12", undef(), -12}, {"-017", undef(), -15},
              {"99999999999", undef(), 99999999999.0}, {"", undef(), NAN}};
  for (const Int& k : ints) {
    // An absent radix is left out of the argument list rather than passed as undefined, so these
    // rows test the one-argument form.
    Script2Value r = k.radix.kind() == kKindUndefined ? call(100, 2, undef(), {str(k.text)})
                                                      : call(100, 2, undef(), {str(k.text), k.radix});
    if (std::isnan(k.value))
      EXPECT_TRUE(std::isnan(d(r))) << k.text;
    else
      EXPECT_EQ(d(r), k.value) << k.text;
  }
  EXPECT_EQ(d(call(100, 3, undef(), {str(" 1.5e2xyz")})), 150.0);
  EXPECT_TRUE(std::isnan(d(call(100, 3, undef(), {str("x1")}))));

  // Escaping (0) also encodes "-" and "."; unescaping (1) turns "+" into a space and leaves a "%"
  // without two hex digits as it stands. Method 5 replaces the markup characters by entities.
  struct Pair {
    int method;
    const char* in;
    const char* out;
  } texts[] = {{0, "a b", "a%20b"},      {0, "A-z.9", "A%2Dz%2E9"}, {0, "\xc3\xa9", "%C3%A9"},
               {1, "a%20b+c", "a b c"},  {1, "%", "%"},              {1, "%4", "%4"},
               {1, "ab%", "ab%"},        {1, "%zz", "%zz"},          {1, "%41", "A"},
               {5, "<a & 'b'>", "&lt;a &amp; &apos;b&apos;&gt;"},   {5, "plain", "plain"},
               {5, "\"", "&quot;"}};
  for (const Pair& k : texts) EXPECT_EQ(s(call(100, k.method, undef(), {str(k.in)})), k.out) << k.in;
  // Each "&" grows to five characters, so 1000 characters become 5000; an output buffer sized by
  // the input would be too small.
  std::string amps(1000, '&');
  std::string escaped;
  for (int i = 0; i < 1000; ++i) escaped += "&amp;";
  EXPECT_EQ(s(call(100, 5, undef(), {str(amps.c_str())})), escaped);
  EXPECT_EQ(call(100, 0, undef(), {}).kind(), kKindUndefined);
}

TEST_F(NativesTest, EscapeThroughTheCodePage) {
  // The same character shows which bytes were used: "\xc3\xa9" is the single byte E9 in
  // Windows-1252 and 8E in Mac Roman, but %C3%A9 when its UTF-8 bytes are escaped directly.
  struct Case {
    int version;
    bool codePage;
    int systemCodePage;  // 0: single-byte (Windows-1252), 1: double-byte (native)
    int method;
    const char* in;
    const char* out;
  } cases[] = {
      // The setting on, above 5: the bytes of the system code page.
      {7, true, 0, 0, "\xc3\xa9 x", "%E9%20x"},
      {7, true, 0, 0, "\xe2\x82\xac", "%80"},
      {7, true, 0, 1, "%E9+x", "\xc3\xa9 x"},
      {7, true, 0, 1, "%80", "\xe2\x82\xac"},
      {7, true, 0, 1, "%41%", "A%"},
      {6, true, 1, 0, "\xc3\xa9", "%8E"},  // the native page: Mac Roman here
      {6, true, 1, 1, "%8E", "\xc3\xa9"},
      // Off, or at 5 and below: the UTF-8 bytes as they stand.
      {7, false, 0, 0, "\xc3\xa9", "%C3%A9"},
      {7, false, 0, 1, "%C3%A9", "\xc3\xa9"},
      {5, true, 0, 0, "\xc3\xa9", "%C3%A9"},
      // From 6 a multi-byte character is copied whole.
      {7, false, 0, 1, "\xc3\xa9%41", "\xc3\xa9" "A"},
      {7, false, 0, 1, "a\xc3", "a"},  // cut off by the end: nothing past it
  };
  for (const Case& k : cases) {
    host().version = k.version;
    host().codePage = k.codePage;
    setSystemCodePageForTesting(k.systemCodePage ? 1 : 0);
    // The string is built for the row's version, after version and code page are set, so that the
    // text and the native agree on its encoding.
    Script2Value in = Script2Value::fromCString(rt(), k.in, k.version);
    Script2Value r = call(100, k.method, undef(), {in});
    EXPECT_EQ(s(r), k.out) << k.version << " " << k.codePage << " " << k.in;
  }
  // The override is set through a free function and not through the fixture, so it has to be
  // dropped here. The loop uses only EXPECT checks, so a failing row does not skip this line.
  setSystemCodePageForTesting(-1);
  host().codePage = false;
}

TEST_F(NativesTest, WrapperConstructorsReachTheDebugger) {
  Script2Value n = newObject();
  call(106, 2, n, {num(1)}, true);
  EXPECT_TRUE(host().changed.empty());  // no debugger attached
  rt().debuggerAttached = true;
  Script2Value n2 = newObject(), b2 = newObject(), t2 = newObject();
  // Notices recorded during the setup are dropped, so that the list below holds only what the
  // wrapper calls report.
  host().changed.clear();
  call(106, 2, n2, {num(1)}, true);
  call(107, 2, b2, {Script2Value::fromBoolean(true)}, true);
  call(251, 0, t2, {str("s")}, true);
  call(106, 2, undef(), {num(1)}, false);  // a call, not a construction
  // The three receivers are reported changed once each, in order (their
  // accessors are read again), and the plain call none; none of them is
  // announced as new a second time.
  std::string receivers;
  // Spelling the receivers as letters checks number, order and identity in one comparison: a
  // repeat adds a letter, and an unexpected object shows up as "?".
  for (Script2Object* o : host().changed)
    receivers += o == n2.object() ? "n" : o == b2.object() ? "b" : o == t2.object() ? "t" : "?";
  EXPECT_EQ(receivers, "nbt");
  for (Script2Object* o : host().announced) EXPECT_TRUE(o != n2.object() && o != b2.object() && o != t2.object());
  EXPECT_EQ(n2.object()->kind(), kObjectNumber);
  EXPECT_EQ(t2.object()->kind(), kObjectString);
  rt().debuggerAttached = false;
}

TEST_F(NativesTest, CaseConversion) {
  host().version = 7;
  // In version 7 only the ASCII letters change case here; the two-byte characters pass through
  // with their bytes untouched.
  EXPECT_EQ(s(call(102, 0, str("ab\xc3\xa9z"), {})), "AB\xc3\xa9Z");
  EXPECT_EQ(s(call(102, 1, str("AB\xc3\x89Z"), {})), "ab\xc3\x89z");
  // A lead byte at the very end is not followed past the terminator.
  for (const char* t : {"a\xc3", "b\xe2\x82", "c\xf0", "\xf0\x9f\x98"})
    EXPECT_NO_FATAL_FAILURE(call(102, 0, Script2Value::fromCString(rt(), t, 7), {}));
  host().version = 5;
  setSystemCodePageForTesting(1);  // a double-byte code page
  // In the double-byte page 0x82 leads a pair, so the "a" after it is a trail byte and must not be
  // raised, although the first "a" is. The literal is split because the hex escape would otherwise
  // take in the "a" as a further digit.
  Script2Value legacy = Script2Value::fromCString(rt(), "a\x82" "a", 5);
  EXPECT_EQ(s(call(102, 0, legacy, {})), "A\x82" "a");
  // Here the lead byte has no partner before the terminator. The result is not compared; the call
  // only has to finish.
  Script2Value trailingLead = Script2Value::fromCString(rt(), "a\x82", 5);
  call(102, 0, trailingLead, {});
  setSystemCodePageForTesting(-1);
}

TEST_F(NativesTest, MathTable) {
  // Method 1 is the minimum and method 2 the maximum. With no arguments each gives the value that
  // any number would replace, but a single argument gives NaN.
  EXPECT_EQ(d(call(200, 1, undef(), {})), INFINITY);
  EXPECT_EQ(d(call(200, 2, undef(), {})), -INFINITY);
  EXPECT_TRUE(std::isnan(d(call(200, 1, undef(), {num(3)}))));
  EXPECT_EQ(d(call(200, 1, undef(), {num(3), num(-1)})), -1.0);
  EXPECT_TRUE(std::isnan(d(call(200, 2, undef(), {num(NAN), num(1)}))));
  // Halves round towards positive infinity, so -2.5 becomes -2 and not -3, as std::round would
  // give.
  EXPECT_EQ(d(call(200, 10, undef(), {num(-2.5)})), -2.0);
  EXPECT_EQ(d(call(200, 10, undef(), {num(2.5)})), 3.0);
  EXPECT_EQ(d(call(200, 5, undef(), {num(1), num(0)})), std::atan2(1.0, 0.0));
  EXPECT_EQ(call(200, 18, undef(), {str("x")}).unwrapped(), kWordTrue);
  EXPECT_EQ(call(200, 19, undef(), {num(INFINITY)}).unwrapped(), kWordFalse);
  EXPECT_EQ(call(200, 19, undef(), {num(1)}).unwrapped(), kWordTrue);
  // The C library's pow answers 1 for a base of 1 whatever the exponent, so NaN here needs a case
  // of its own in the native.
  EXPECT_TRUE(std::isnan(d(call(200, 17, undef(), {num(1), num(INFINITY)}))));
  for (int i = 0; i < 1000; ++i) {
    double x = d(call(200, 11, undef(), {}));
    // The range includes 0 but not 1, which scripts rely on when they scale and floor the value to
    // get an index.
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
  }
  EXPECT_EQ(call(200, 20, undef(), {num(1)}).kind(), kKindUndefined);
}

}  // namespace
}  // namespace tq::script2

namespace tq::script2 {
namespace {

// Math (but min, max and round, whose rules differ) and parseFloat of
// decimal texts against the peer runtime on seeded inputs.
TEST_F(NativesTest, MathAndParseFloatAgainstPeer) {
  // The fixed seed makes the engine produce the same sequence on each run, so a mismatch can be
  // reproduced.
  std::mt19937 rng(99);
  // The names and the method numbers below are parallel: op indexes both. An added function needs
  // an entry in each table and a larger modulus where op is drawn.
  static const char* const kNames[] = {"abs", "sin", "cos", "atan2", "tan", "exp", "log", "sqrt",
                                       "floor", "ceil", "atan", "asin", "acos", "pow"};
  static const int kMethods[] = {0, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 17};
  struct Case {
    int op;
    double x, y;
  };
  std::vector<Case> cases;
  std::uniform_real_distribution<double> wide(-50, 50), unit(-1.2, 1.2);
  for (int i = 0; i < 700; ++i) {
    int op = int(rng() % 14);
    // Arc sine and arc cosine draw from -1.2 to 1.2, which covers their domain and also a margin
    // outside it where NaN is expected. For pow the exponent is a whole number from -4 to 4, so
    // that negative bases still have real results.
    double x = (op == 11 || op == 12) ? unit(rng) : wide(rng);
    double y = op == 13 ? double(int(rng() % 9) - 4) : wide(rng);
    cases.push_back({op, x, y});
  }
  std::string script = "const r = [];\n";
  char line[160];
  for (const Case& k : cases) {
    // Seventeen significant digits are enough to restore a double exactly, so both sides compute
    // from the same input. Functions of one argument ignore the second.
    std::snprintf(line, sizeof line, "r.push(Math.%s(%.17g, %.17g));\n", kNames[k.op], k.x, k.y);
    script += line;
  }
  std::vector<std::string> floats;
  for (int i = 0; i < 200; ++i) {
    // The "e3xyz" tail checks that the exponent is applied and the rest ignored: "12.5e3xyz" must
    // read as 12500.
    std::snprintf(line, sizeof line, "%s%u%s%s", rng() % 2 ? "-" : "", unsigned(rng() % 100000),
                  rng() % 2 ? ".5" : "", rng() % 3 ? "" : "e3xyz");
    floats.push_back(line);
    script += std::string("r.push(parseFloat('") + line + "'));\n";
  }
  script += "for (const x of r) console.log(x.toPrecision(17));\n";
  // All the expressions run in one process, and the answers come back one per line in the order
  // they were pushed. The loops below must therefore read the function cases first and the parsed
  // texts second.
  auto out = testing::runNode(script);
  if (!out) GTEST_SKIP() << "no peer runtime";
  std::istringstream lines(*out);
  for (const Case& k : cases) {
    std::string want;
    ASSERT_TRUE(std::getline(lines, want));
    double got = d(call(200, uint32_t(kMethods[k.op]), undef(), {num(k.x), num(k.y)}));
    std::snprintf(line, sizeof line, "%.16e", got);
    double w = std::strtod(want.c_str(), nullptr);
    // NaN compares unequal to itself, so it needs its own branch before the exact comparison.
    if (std::isnan(w)) {
      EXPECT_TRUE(std::isnan(got)) << kNames[k.op] << "(" << k.x << ", " << k.y << ")";
    } else if (k.op == 0 || k.op == 7 || k.op == 8 || k.op == 9) {
      // abs, sqrt, floor and ceil have one correctly rounded result, so no difference is allowed.
      EXPECT_EQ(got, w) << kNames[k.op] << "(" << k.x << ", " << k.y << ")";
    } else {
      // The transcendental functions come from the C library here and from
      // the peer's own port of another one: they may differ in the last
      // place, never more.
      double a = got, b = w;
      int steps = 0;
      // Counts the neighbouring doubles between the two results and gives up at 3, so a distance
      // of up to two passes. If only our result is NaN, stepping never reaches the target, the
      // count hits 3 and the check fails.
      while (a != b && steps < 3) {
        a = std::nextafter(a, b);
        ++steps;
      }
      EXPECT_LE(steps, 2) << kNames[k.op] << "(" << k.x << ", " << k.y << "): " << got << " vs " << w;
    }
  }
  for (const std::string& f : floats) {
    std::string want;
    ASSERT_TRUE(std::getline(lines, want));
    // Parsing a decimal text leaves no room for rounding differences, so the values must be equal
    // to the last bit.
    EXPECT_EQ(d(call(100, 3, undef(), {str(f.c_str())})), std::strtod(want.c_str(), nullptr)) << f;
  }
}

}  // namespace
}  // namespace tq::script2
