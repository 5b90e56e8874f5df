/*
 * Checks the conversions between script values and native types: equality, strings, rectangles,
 * matrices, color transforms, boxing and object creation. The tests build script values through
 * the fixture's helpers, pass them to a conversion, then look at its answer, at what a failure
 * left in the output or argument, and at the warnings the host collected. Strict and lenient
 * rectangle reads get the same input, which pins down where they differ. Host and runtime settings
 * (version, contexts, debugger flag) steer the calls that follow, so they must be set before the
 * conversion they are meant to affect.
 */
#include "script2/core/coerce.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "script2/core/test_tree_host.h"

namespace tq::script2 {
namespace {

using testing::FakeNode;
using testing::TreeTest;

// The helpers build on one another: object() and valueOf() make script objects with newObject(),
// and valueOf() attaches a native function made by fn().
class CoerceTest : public TreeTest {
 protected:
  Script2Value fn(testing::TestFunction f) { return host().makeFunction(std::move(f)); }
  Script2Value object(std::initializer_list<std::pair<const char*, Script2Value>> members) {
    Script2Value o = newObject();
    for (auto& [n, v] : members) o.object()->setMember(name(n), v);
    return o;
  }
  // Makes an object whose valueOf method returns x, so a test can tell whether a conversion runs
  // script methods. The function captures the fixture, so the object must not be converted after
  // the test has ended.
  Script2Value valueOf(double x) {
    Script2Value o = newObject();
    o.object()->setMember(name("valueOf"),
                          fn([this, x](Script2Object*, Script2Value*, uint32_t) { return num(x); }));
    return o;
  }
};

TEST_F(CoerceTest, EqualityMatrix) {
  Script2Value a = newObject(), b = newObject();
  // Kept in a variable so that one case can pass the very same value on both sides: a shortcut
  // that answers true for identical values would break NaN != NaN.
  Script2Value nan = num(NAN);
  FakeNode* c = tree().add(level0, "c");
  Script2Value ref1 = clip(c), ref2 = clip(c);
  Script2Value date = newObject(4, kObjectDate);
  // The two methods give different answers to show which one ran: valueOf yields 7, which equals
  // the text "7", while toString would yield "x", which does not.
  date.object()->setMember(name("valueOf"),
                           fn([&](Script2Object*, Script2Value*, uint32_t) { return num(7); }));
  date.object()->setMember(name("toString"),
                           fn([&](Script2Object*, Script2Value*, uint32_t) { return str("x"); }));
  struct Case {
    Script2Value l, r;
    bool equal;
    const char* what;
  } cases[] = {
      {num(1), str("1"), true, "1 == '1'"},
      {Script2Value::fromBoolean(true), num(1), true, "true == 1"},
      {str("1"), Script2Value::fromBoolean(true), true, "'1' == true"},
      {Script2Value::null(), Script2Value(), true, "null == undefined"},
      {Script2Value::null(), num(0), false, "null != 0"},
      {Script2Value(), num(0), false, "undefined != 0"},
      {num(NAN), num(NAN), false, "NaN != NaN"},
      {nan, nan, false, "one NaN box against itself"},
      {num(INFINITY), num(INFINITY), true, "Infinity == Infinity"},
      {num(0.0), num(-0.0), true, "0 == -0"},
      {a, b, false, "two objects"},
      {a, a, true, "the same object"},
      {ref1, ref2, true, "two references to one clip"},
      {ref1, clip(level0), false, "references to two clips"},
      {str("abc"), name("abc"), true, "string and name"},
      {date, str("7"), true, "a date against a string uses valueOf"},
      {valueOf(5), num(5), true, "object with valueOf"},
      {valueOf(5), Script2Value::null(), false, "object against null"},
      {Script2Value::fromBoolean(false), str(""), false, "false == '' (empty text is NaN)"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(script2Equals(rt(), k.l, k.r), k.equal) << k.what;
    // Equality must not depend on operand order, so the conversion of a date, a boolean or an
    // object is exercised on the right side as well as the left.
    EXPECT_EQ(script2Equals(rt(), k.r, k.l), k.equal) << k.what << " (swapped)";
  }
}

TEST_F(CoerceTest, StringObjectsFollowTheGoverningVersion) {
  // The version is read when the string is made: the same number 7 gives a legacy string under
  // version 5 and a non-legacy one under version 7.
  host().version = 5;
  Script2String* s = toStringObject(rt(), num(7));
  EXPECT_TRUE(s->legacy());
  host().version = 7;
  Script2String* t = toStringObject(rt(), num(7));
  EXPECT_FALSE(t->legacy());
  Script2Value text = str("same");
  // These are pointer comparisons. A value that is already a string comes back as the same string
  // object, not as an equal copy.
  EXPECT_EQ(toStringObject(rt(), text), text.string());
  // An object is not turned into text here. The result is the runtime's shared empty string, and
  // the refusal shows up as a warning.
  EXPECT_EQ(toStringValueParameter(rt(), newObject()).string(), rt().emptyString());
  EXPECT_EQ(host().warnings.back(),
            "Parameters of type Object are no longer coerced into the required primitive type - "
            "string.\n");
}

TEST_F(CoerceTest, Rectangles) {
  // The fractions show that each part is truncated before the addition: x 1.9 becomes 1 and width
  // 3.5 becomes 3, so xmax is 4. Truncating the sum 5.4 would give 5.
  Script2Value r = object({{"x", num(1.9)}, {"y", num(2)}, {"width", num(3.5)}, {"height", num(4)}});
  SRECT out;
  ASSERT_TRUE(toRectangle(rt(), r, &out));
  EXPECT_EQ(out.xmin, 1);
  EXPECT_EQ(out.xmax, 4);
  EXPECT_EQ(out.ymin, 2);
  EXPECT_EQ(out.ymax, 6);
  ASSERT_TRUE(safeToRect(rt(), r, &out));
  EXPECT_EQ(out.xmax, 4);

  // A Number object as width: refused by the strict form, read by the other.
  Script2Value boxed = object({{"x", num(1)}, {"y", num(2)}, {"width", valueOf(3)}, {"height", num(4)}});
  SRECT strict;
  EXPECT_FALSE(safeToRect(rt(), boxed, &strict));
  // The width fails after x and y were acceptable, yet the output still equals a default
  // rectangle: the strict form hands out no partial result.
  EXPECT_EQ(strict, SRECT());
  EXPECT_EQ(host().warnings.back(),
            "SafeToRect(): 'width' must be numeric. Object.valueOf() is not supported.\n");
  // The lenient form calls valueOf on the width, gets 3, and adds it to x 1 for an xmax of 4.
  ASSERT_TRUE(toRectangle(rt(), boxed, &out));
  EXPECT_EQ(out.xmax, 4);

  // Missing height: both fail; the lenient one has written the rest.
  Script2Value partial = object({{"x", num(5)}, {"y", num(6)}, {"width", num(1)}});
  SRECT p;
  EXPECT_FALSE(toRectangle(rt(), partial, &p));
  // A false answer from the lenient form does not mean the output is unchanged: xmin 5, xmax 5 + 1
  // = 6 and ymin 6 are already stored when the height turns out to be missing.
  EXPECT_EQ(p.xmin, 5);
  EXPECT_EQ(p.xmax, 6);
  EXPECT_EQ(p.ymin, 6);
  EXPECT_FALSE(safeToRect(rt(), partial, &p));

  // Sums at the integer limit saturate instead of wrapping.
  Script2Value huge = object({{"x", num(INT_MAX)}, {"y", num(-2147483648.0)},
                              {"width", num(INT_MAX)}, {"height", num(-1e10)}});
  // INT_MAX + INT_MAX stays at INT_MAX. On the other axis y is already INT_MIN and the height of
  // -1e10 does not fit an int, so ymax stays at INT_MIN.
  ASSERT_TRUE(safeToRect(rt(), huge, &out));
  EXPECT_EQ(out.xmax, INT_MAX);
  EXPECT_EQ(out.ymax, INT_MIN);
  ASSERT_TRUE(toRectangle(rt(), huge, &out));
  EXPECT_EQ(out.xmax, INT_MAX);
}

TEST_F(CoerceTest, PointsAndMatrices) {
  SPOINT p;
  // Truncation goes toward zero: -1.7 becomes -1, where rounding down would give -2.
  EXPECT_TRUE(toPoint(rt(), object({{"x", num(-1.7)}, {"y", num(2.2)}}), &p));
  EXPECT_EQ(p, (SPOINT{-1, 2}));
  EXPECT_FALSE(toPoint(rt(), num(3), &p));

  Script2Value m = object({{"a", num(2)}, {"b", num(0)}, {"c", num(0)}, {"d", num(2)},
                           {"tx", num(1.5)}, {"ty", num(-1.5)}});
  MATRIX out;
  ASSERT_TRUE(toMatrix(rt(), m, &out));
  // The translation is scaled by 20 on the way in, 1.5 to 30 and -1.5 to -30, while the factor a
  // passes through unscaled as 2.
  EXPECT_EQ(out.tx, 30);
  EXPECT_EQ(out.ty, -30);
  EXPECT_EQ(out.getA(), 2.0);
  MATRIX kept;
  // A marker value: an incomplete matrix must leave the caller's matrix as it was, so 99 survives
  // the failed call and is replaced by 30 once a complete one is read.
  kept.tx = 99;
  EXPECT_FALSE(toMatrixInto(rt(), object({{"a", num(1)}}), &kept));
  EXPECT_EQ(kept.tx, 99);
  EXPECT_TRUE(toMatrixInto(rt(), m, &kept));
  EXPECT_EQ(kept.tx, 30);
}

TEST_F(CoerceTest, SnapshotsAndNumberLists) {
  Script2Value r = object({{"x", str("3")}, {"y", valueOf(4)}, {"width", num(5)}});
  // The argument is replaced by settled numbers: the text "3" reads back as 3 and the valueOf
  // object as 4. A missing height becomes undefined and does not make the snapshot fail.
  snapshotRectangleArgument(rt(), r);
  ASSERT_NE(r.object(), nullptr);
  EXPECT_EQ(get(r.object(), "x").doubleValue(), 3.0);
  EXPECT_EQ(get(r.object(), "y").doubleValue(), 4.0);
  EXPECT_EQ(get(r.object(), "height").kind(), kKindUndefined);

  // A source that dies mid-snapshot leaves undefined.
  Script2Value source = newObject();
  Script2Value killer = newObject();
  // Reading member a runs this function, which tears down the object being read before the
  // snapshot is finished. The conversion has to notice that after running script.
  killer.object()->setMember(name("valueOf"), fn([&](Script2Object*, Script2Value*, uint32_t) {
                               source.object()->teardown();
                               return num(1);
                             }));
  source.object()->setMember(name("a"), killer);
  source.object()->setMember(name("b"), num(2));
  // A second value for the same object, because the call overwrites its argument while the
  // function above still needs source.
  Script2Value arg = source;
  snapshotMatrixArgument(rt(), arg);
  EXPECT_EQ(arg.kind(), kKindUndefined);

  Script2Value list = newArray();
  for (double x : {1.0, 2.0, 3.0}) list.object()->push(num(x));
  Script2Value first = list;
  // A limit of -1 copies the whole list, and the answer is the number of elements. The argument
  // then refers to a new array, while list still holds the original.
  EXPECT_EQ(copyNumberArray(rt(), first, -1), 3);
  EXPECT_NE(first.object(), list.object());
  Script2Value five = newArray();
  for (double x : {1.0, 2.0, 3.0, 4.0, 5.0}) five.object()->push(num(x));
  // With a limit of 3 the five elements are cut: both the answer and the length of the array left
  // in the argument are 3.
  EXPECT_EQ(copyNumberArray(rt(), five, 3), 3);
  EXPECT_EQ(five.object()->getLength(), 3);

  // A length script controls above the ceiling copies nothing and warns.
  Script2Value big = newArray();
  // Sets a huge length without storing any elements, so a copy that trusted the length would try
  // to allocate for INT32_MAX entries.
  big.object()->setLength(INT32_MAX, true);
  Script2Value before = big;
  size_t warnings = host().warnings.size();
  EXPECT_EQ(copyNumberArray(rt(), big, -1), -1);
  // On refusal the answer is -1 and the argument still refers to the original array, so a caller
  // has to check the answer to know whether it holds a copy.
  EXPECT_EQ(big.object(), before.object());
  EXPECT_EQ(host().warnings.size(), warnings + 1);
  copyFileFilterList(rt(), big);
  EXPECT_EQ(big.object(), before.object());

  float floats[] = {0.5f, 2.0f};
  Script2Value made = makeNumberArray(rt(), floats, 2);
  EXPECT_EQ(made.object()->getLength(), 2);
}

TEST_F(CoerceTest, FileFilters) {
  Script2Value list = newArray();
  list.object()->push(object({{"description", str("Images")}, {"extension", str("*.png")},
                              {"macType", str("PNGf")}}));
  // Has an extension but lacks a description, and such an entry loses its extension too. The
  // number pushed next is no object and comes through unchanged.
  list.object()->push(object({{"extension", str("*.txt")}}));
  list.object()->push(num(3));
  copyFileFilterList(rt(), list);
  Script2Value e0, e1, e2;
  ASSERT_TRUE(list.object()->getElement(0, &e0));
  ASSERT_TRUE(list.object()->getElement(1, &e1));
  ASSERT_TRUE(list.object()->getElement(2, &e2));
  EXPECT_EQ(text(get(e0.object(), "extension")), "*.png");
  EXPECT_EQ(text(get(e0.object(), "macType")), "PNGf");
  EXPECT_EQ(get(e1.object(), "extension").kind(), kKindUndefined);  // no description
  EXPECT_EQ(e2.doubleValue(), 3.0);
}

TEST_F(CoerceTest, NewObjects) {
  // The 10 is not a length: the new array is empty.
  Script2Object* a = newArrayObject(rt(), 10);
  Script2Value hold = Script2Value::fromObject(rt(), a);
  EXPECT_EQ(a->kind(), kObjectArray);
  EXPECT_EQ(a->getLength(), 0);
  EXPECT_EQ(tree().classesSet.back(), "Array");
  Script2Object* o = createObject(rt(), 0);
  Script2Value holdO = Script2Value::fromObject(rt(), o);
  EXPECT_TRUE(isPlainObject(o));
  // A native peer alone decides this: the same object counts as plain before the call and no
  // longer does after it.
  o->setNativePeer(1);
  EXPECT_FALSE(isPlainObject(o));
  Script2Value boxed;
  EXPECT_TRUE(boxPrimitive(rt(), num(2), &boxed));
  EXPECT_EQ(boxed.object()->kind(), kObjectNumber);
  // Null has no object form. The call answers false and also overwrites the output with null, so
  // the Number object from the previous call does not linger there.
  EXPECT_FALSE(boxPrimitive(rt(), Script2Value::null(), &boxed));
  EXPECT_EQ(boxed.kind(), kKindNull);
  Script2Value v = str("s");
  ensureObjectValue(rt(), v);
  EXPECT_EQ(v.object()->kind(), kObjectString);
}

TEST_F(CoerceTest, NewObjectsRecordContextsAndReachTheDebugger) {
  // Two separate contexts, so that storing the creator in the place of the effective one, or the
  // reverse, would be caught. The roots keep both alive while the test allocates.
  GCRoot<testing::FakeSecurityContext> creator(c(), new (c()) testing::FakeSecurityContext());
  GCRoot<testing::FakeSecurityContext> effective(c(), new (c()) testing::FakeSecurityContext());
  // Without a current context nothing is recorded and, with no debugger
  // attached, nothing is announced.
  Script2Value bare = Script2Value::fromObject(rt(), createObject(rt(), 4));
  EXPECT_EQ(bare.object()->securityContext(), nullptr);
  EXPECT_EQ(bare.object()->effectiveContext(), nullptr);
  EXPECT_TRUE(host().announced.empty());

  host().creatorContext = creator.get();
  host().effectiveContext = effective.get();
  rt().debuggerAttached = true;
  // Covers four ways of creating an object. A braced list is evaluated left to right, which is why
  // announced[i] can be compared with made[i] below.
  Script2Value made[] = {Script2Value::fromObject(rt(), createObject(rt(), 4)),
                         Script2Value::fromObject(rt(), newArrayObject(rt(), 2)),
                         Script2Value::newObject(rt()), Script2Value::newArray(rt())};
  ASSERT_EQ(host().announced.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(made[i].object()->securityContext(), creator.get()) << i;
    EXPECT_EQ(made[i].object()->effectiveContext(), effective.get()) << i;
    EXPECT_EQ(host().announced[i], made[i].object()) << i;
  }
}

TEST_F(CoerceTest, AnObjectKeepsItsContextsAlive) {
  GCRootRC<Script2Object> keep(c());
  // Weak references let the test see whether the contexts still exist without keeping them alive
  // itself.
  GCRoot<GCWeakRef> weakCreator(c());
  GCRoot<GCWeakRef> weakEffective(c());
  // The raw pointers live in a separate frame, and the stack is wiped afterwards, so that no
  // leftover pointer can keep the contexts alive and hide a missing reference in the object.
  tq::testing::inFreshFrame([&] {
    auto* creator = new (c()) testing::FakeSecurityContext();
    auto* effective = new (c()) testing::FakeSecurityContext();
    weakCreator = gcGetWeakRef(creator);
    weakEffective = gcGetWeakRef(effective);
    host().creatorContext = creator;
    host().effectiveContext = effective;
    keep = createObject(rt(), 4);
    // With the host's fields cleared, the object in keep is what must hold the contexts through
    // the collection.
    host().creatorContext = nullptr;
    host().effectiveContext = nullptr;
  });
  tq::testing::wipeStack();
  c()->collect(false, true);
  ASSERT_NE(weakCreator->get(), nullptr);
  EXPECT_EQ(keep->securityContext(), weakCreator->get());
  EXPECT_EQ(keep->effectiveContext(), weakEffective->get());
  keep = nullptr;
  tq::testing::wipeStack();
  c()->collect(false, true);
  c()->collect(false, true);
  EXPECT_EQ(weakCreator->get(), nullptr);  // and no longer than the object
}

TEST_F(CoerceTest, ColorTransformRecords) {
  Script2ColorTransform state;
  state.redMultiplier = 0.5;
  state.alphaOffset = -10;
  Script2Value ct = newObject(4, kObjectColorTransform);
  auto* peer = static_cast<Script2ColorTransform*>(std::malloc(sizeof(Script2ColorTransform)));
  *peer = state;
  ct.object()->setNativePeer(reinterpret_cast<uintptr_t>(peer));
  // The object owns the peer: this callback releases the malloc'd block, so the test must not free
  // it as well.
  ct.object()->setNativeDestroyCallback(
      [](Script2Object*, uintptr_t p) { std::free(reinterpret_cast<void*>(p)); });
  // Has the right kind but no native peer, and is refused like the plain object below, whose
  // redMultiplier member is not consulted: the record comes from the peer.
  Script2Value withoutState = newObject(4, kObjectColorTransform);
  Script2Value plain = object({{"redMultiplier", num(2)}});
  Script2ColorTransform out;
  // A leftover value that must vanish: a successful read replaces the whole record, so 99 becomes
  // the peer's 0.
  out.blueOffset = 99;
  EXPECT_TRUE(toColorTransformRecord(rt(), ct, &out));
  EXPECT_EQ(out.redMultiplier, 0.5);
  EXPECT_EQ(out.alphaOffset, -10);
  EXPECT_EQ(out.blueOffset, 0);  // copied whole
  EXPECT_EQ(out.greenMultiplier, 1);
  Script2Value refused[] = {withoutState, plain, num(1), str("ct"), Script2Value::null(), Script2Value()};
  for (const Script2Value& v : refused) {
    Script2ColorTransform untouched;
    untouched.redOffset = 7;
    EXPECT_FALSE(toColorTransformRecord(rt(), v, &untouched));
    EXPECT_EQ(untouched.redOffset, 7);
  }
  // A null output is allowed and simply answers false, even though the source is valid.
  EXPECT_FALSE(toColorTransformRecord(rt(), ct, nullptr));
}

TEST_F(CoerceTest, BoxingABoundValueKeepsItsPath) {
  Script2Value path = name("_root.field");
  struct Case {
    Script2Value value;
    uint8_t kind;
  } cases[] = {{num(3), kObjectNumber}, {str("t"), kObjectString},
               {Script2Value::fromBoolean(true), kObjectBoolean}};
  for (Case& k : cases) {
    // Binding is done on a copy, so k.value stays unbound for the plain case further down.
    Script2Value bound = k.value;
    bindVariablePath(rt(), bound, path);
    ASSERT_EQ(bound.getBoundPath().word(), path.word());
    Script2Value boxed;
    ASSERT_TRUE(boxPrimitive(rt(), bound, &boxed));
    ASSERT_EQ(boxed.kind(), kKindObject);
    EXPECT_EQ(boxed.object()->kind(), k.kind);
    // The path has to arrive in two places: on the boxed value itself and in the extras of the new
    // object.
    EXPECT_EQ(boxed.getBoundPath().word(), path.word());
    ASSERT_NE(boxed.object()->extras(), nullptr);
    EXPECT_EQ(boxed.object()->extras()->boundPath.word(), path.word());
    // An unbound value boxes plainly.
    Script2Value plainBox;
    ASSERT_TRUE(boxPrimitive(rt(), k.value, &plainBox));
    EXPECT_EQ(plainBox.getBoundPath().kind(), kKindUndefined);
    // The low three bits of a value's word are its tag, so an unbound value must not come out of
    // boxing tagged as bound.
    EXPECT_NE(plainBox.word() & 7, uintptr_t(kTagBound));
  }
  // Objects and clip references stand as they are, bound or not.
  Script2Value o = newObject();
  Script2Value boundObject = o;
  bindVariablePath(rt(), boundObject, path);
  Script2Value out;
  ASSERT_TRUE(boxPrimitive(rt(), boundObject, &out));
  EXPECT_EQ(out.object(), o.object());
}

}  // namespace
}  // namespace tq::script2
