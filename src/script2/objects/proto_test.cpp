/*
 * Checks prototypes, accessor properties, watches, native accessors, teardown and scope links on
 * script objects. Most tests define something through the object's methods, then look at the
 * member's attributes, the accessor record and the reference counts. The fixture makes callable
 * objects from lambdas, because addProperty and watch refuse anything that isn't a function. Tests
 * about lifetime compare counts before and after, or drop all holds and ask a weak reference what
 * survived.
 */
#include <string>

#include "script2/objects/test_host.h"

namespace tq::script2 {
namespace {

using testing::Script2Test;

class Script2ProtoTest : public Script2Test {
 protected:
  Script2Value fn(testing::TestFunction f) { return host().makeFunction(std::move(f)); }
  // A function that returns an empty value, for tests where it only has to pass the function
  // checks.
  Script2Value nop() {
    return fn([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
  }
};

// The attribute hides the member up to version 6, so getProto gives null at 5 and 6 and the object
// at 7 and 10.
TEST_F(Script2ProtoTest, ProtoVisibilityByVersion) {
  Script2Value o = newObject(), p = newObject();
  o.object()->setMember(name("__proto__"), p, 3 | kAttrHiddenUpTo6);
  for (int version : {5, 6, 7, 10}) {
    host().version = version;
    EXPECT_EQ(o.object()->getProto() != nullptr, version >= 7) << version;
  }
  EXPECT_EQ(o.object()->protoCache(), p.object());
  // Storing a number leaves no prototype object, so the cache must be cleared too; otherwise the
  // old one would still be used.
  o.object()->setMember(name("__proto__"), num(1));
  EXPECT_EQ(o.object()->protoCache(), nullptr);
}

// Null is allowed only as the setter. The refused calls must also leave no member behind, which
// the look-up of "bad" confirms.
TEST_F(Script2ProtoTest, AddPropertyChecksItsFunctions) {
  Script2Value o = newObject();
  EXPECT_TRUE(o.object()->addProperty(name("ro"), nop(), Script2Value::null(), 0));
  EXPECT_FALSE(o.object()->addProperty(name("bad"), nop(), num(3), 0));
  EXPECT_FALSE(o.object()->addProperty(name("bad2"), num(3), nop(), 0));
  EXPECT_FALSE(o.object()->addProperty(Script2Value::fromName(rt().emptyName()), nop(), nop(), 0));
  Script2Member* m = o.object()->findMemberCurrent(name("ro"));
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->attributes() & kAttrHasAccessor);
  EXPECT_EQ(o.object()->findMemberCurrent(name("bad")), nullptr);
  EXPECT_TRUE(o.object()->flags() & kFlagHasAccessors);
}

TEST_F(Script2ProtoTest, InheritedSetterTakesTheStore) {
  Script2Value proto = newObject(), o = newObject();
  std::string log;
  Script2Value setter = fn([&](Script2Object* self, Script2Value* args, uint32_t) {
    log += text(args[0]);
    // The setter is found on the prototype but runs for the object that was stored into.
    EXPECT_EQ(self, o.object());
    return Script2Value();
  });
  proto.object()->addProperty(name("p"), nop(), setter, 0);
  o.object()->setProto(proto);
  o.object()->setMember(name("p"), num(4));
  EXPECT_EQ(log, "4");
  EXPECT_EQ(o.object()->findMemberCurrent(name("p")), nullptr);  // no own member
  // 0x200 skips the search: the store makes an own member.
  o.object()->setMember(name("p"), num(5), kAttrSkipInheritedSetter);
  EXPECT_EQ(log, "4");
  // The log stayed at "4" and 5 is read back, so the store went to an own member that now hides
  // the inherited accessor.
  EXPECT_EQ(script2ToInt32(rt(), get(o.object(), "p")), 5);
}

TEST_F(Script2ProtoTest, UnwatchAndDropAccessor) {
  Script2Value o = newObject();
  Script2Object* obj = o.object();
  obj->setMember(name("both"), num(1));
  obj->addProperty(name("both"), nop(), nop(), 0);
  EXPECT_TRUE(obj->watch(name("both"), nop(), Script2Value(), true));
  // The record also has a getter, so unwatch refuses and leaves the accessor whole.
  EXPECT_FALSE(obj->unwatch(name("both")));
  obj->setMember(name("w"), num(1));
  EXPECT_TRUE(obj->watch(name("w"), nop(), Script2Value(), true));
  EXPECT_TRUE(obj->findMemberCurrent(name("w"))->attributes() & kAttrHasAccessor);
  EXPECT_TRUE(obj->unwatch(name("w")));
  // With neither accessor nor watch left, the flag has to go too.
  EXPECT_FALSE(obj->findMemberCurrent(name("w"))->attributes() & kAttrHasAccessor);
  // The first call removed the record, so the second finds nothing to unwatch.
  EXPECT_FALSE(obj->unwatch(name("w")));
  EXPECT_FALSE(obj->watch(name("x"), num(1), Script2Value(), true));
  // Deleting an accessor member drops its entry.
  obj->addProperty(name("acc"), nop(), nop(), 0);
  obj->deleteMember(name("acc"));
  EXPECT_EQ(obj->findAccessorRecord(name("acc")), nullptr);
}

// Does nothing: the tests need only an address to install and read the indexes back from the
// function objects.
void testDispatcher(NativeCallRecord*) {}

TEST_F(Script2ProtoTest, NativePropertiesInstallOncePerPrototype) {
  Script2Value proto = newObject();
  Script2Value a = newObject(), b = newObject();
  a.object()->setProto(proto);
  b.object()->setProto(proto);
  // The literal's own terminator follows the last written \0, which gives the empty string that
  // ends the list.
  const char names[] = "width\0height\0";
  EXPECT_TRUE(a.object()->installNativeProperties(names, &testDispatcher, 10));
  // b shares the prototype, and the flag set through a lives there, so the second install is
  // turned down.
  EXPECT_FALSE(b.object()->installNativeProperties(names, &testDispatcher, 10));
  PropertyRecord* h = proto.object()->findAccessorRecord(name("height"));
  ASSERT_NE(h, nullptr);
  Script2Object* getter = Script2Value::fromWord(h->getter.word()).object();
  Script2Object* setter = Script2Value::fromWord(h->setter.word()).object();
  // "width" took 10 and 11, so "height" has 12 for its getter and 13 for its setter.
  EXPECT_EQ(getter->extras()->nativePeer, 12u);
  EXPECT_EQ(setter->extras()->nativePeer, 13u);
  EXPECT_TRUE(getter->isFunction());
  Script2Value orphan = newObject();
  // Without a prototype there is nowhere to install.
  EXPECT_FALSE(orphan.object()->installNativeProperties(names, &testDispatcher, 0));
  // One accessor by its text name; an empty name defines nothing.
  EXPECT_TRUE(a.object()->addNativeProperty("depth", &testDispatcher, 20, 21, kAttrDontEnum));
  PropertyRecord* d = a.object()->findAccessorRecord(name("depth"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Script2Value::fromWord(d->setter.word()).object()->extras()->nativePeer, 21u);
  EXPECT_TRUE(a.object()->findMemberCurrent(name("depth"))->attributes() & kAttrDontEnum);
  EXPECT_FALSE(a.object()->addNativeProperty("", &testDispatcher, 0, 1, 0));
  EXPECT_FALSE(a.object()->addNativeProperty(nullptr, &testDispatcher, 0, 1, 0));
}

// Sums the peers passed in, so one total shows both how often the callback ran and with what: 5 is
// a single call with peer 5, while two calls would give 10.
int gDestroyed = 0;
void countDestroy(Script2Object*, uintptr_t peer) {
  gDestroyed += int(peer);
}

TEST_F(Script2ProtoTest, TeardownRunsOnceAndEmptiesTheObject) {
  gDestroyed = 0;
  Script2Value child = newObject();
  Script2Value o = newObject();
  o.object()->setMember(name("c"), child);
  o.object()->setNativePeer(5);
  o.object()->setNativeDestroyCallback(&countDestroy);
  // Counted with the member in place, so teardown has to bring it down by exactly one.
  uint32_t before = child.object()->refCount();
  o.object()->teardown();
  // A second teardown must neither run the callback nor release the member again.
  o.object()->teardown();
  EXPECT_EQ(gDestroyed, 5);
  EXPECT_EQ(child.object()->refCount(), before - 1);
  EXPECT_EQ(o.object()->used(), 0u);
  EXPECT_EQ(o.object()->findMemberCurrent(name("c")), nullptr);
  // A torn-down object takes no new members; setMember answers null, which callers have to expect.
  EXPECT_EQ(o.object()->setMember(name("d"), num(1)), nullptr);
  o.release();
  // Collecting the object must not repeat what teardown already did.
  c()->collect(true, true);
  EXPECT_EQ(gDestroyed, 5);
}

TEST_F(Script2ProtoTest, ArgumentsAccessorComesFromThePlayer) {
  Script2Value activation = newObject();
  // The host offers no accessors until its flag is set, so nothing is defined.
  EXPECT_FALSE(activation.object()->defineArgumentsAccessor());
  host().hasArgumentsAccessors = true;
  EXPECT_TRUE(activation.object()->defineArgumentsAccessor());
  EXPECT_NE(activation.object()->findAccessorRecord(name("arguments")), nullptr);
  Script2Value fixed = newObject();
  // A read-only member of that name is left as it is, even though the host now has accessors to
  // give.
  fixed.object()->setMember(name("arguments"), num(1), kAttrReadOnly);
  EXPECT_FALSE(fixed.object()->defineArgumentsAccessor());
}

TEST_F(Script2ProtoTest, Script3PeerIsCountedAndGivenBackAtTeardown) {
  Script2Value target = newObject();  // stands in for a counted script-3 object
  // The low bit tags the pointer as an object atom, which is what makes the peer counted.
  uintptr_t atom = reinterpret_cast<uintptr_t>(target.object()) | 1;
  uint32_t before = target.object()->refCount();
  Script2Value wrapper = newObject();
  wrapper.object()->setAs3Peer(atom);
  EXPECT_EQ(wrapper.object()->kind(), kObjectScript3Wrapper);
  EXPECT_EQ(target.object()->refCount(), before + 1);
  // Storing the same atom again must not take a second reference.
  wrapper.object()->setAs3Peer(atom);
  EXPECT_EQ(target.object()->refCount(), before + 1);
  c()->collect(true, true);
  // 4 is the peer value found in the shared extras, so it holds no object and the old reference is
  // given back.
  wrapper.object()->setAs3Peer(4);
  EXPECT_EQ(target.object()->refCount(), before);
  wrapper.object()->setAs3Peer(atom);
  wrapper.object()->teardown();
  EXPECT_EQ(target.object()->refCount(), before);
  EXPECT_EQ(rt().sharedExtras()->as3Peer, 4u);
}

// Depths run from 0 to 15. At the limit makeScopeLink adds nothing and returns the link it was
// given, so callers can't assume they got a new one.
TEST_F(Script2ProtoTest, ScopeChainsStopAtSixteenLinks) {
  Script2Value o = newObject();
  GCRootRC<ScopeLink> chain(c());
  ScopeLink* link = nullptr;
  for (int i = 0; i < 16; ++i) {
    link = o.object()->makeScopeLink(link, 0, 0);
    // The root moves to the newest link on each turn, so the chain built so far is not collected.
    chain = link;
  }
  EXPECT_EQ(link->depth(), 15u);
  EXPECT_EQ(o.object()->makeScopeLink(link, 0, 0), link);
}

// A link holds its own counted reference: after every other holder is gone
// the object is still the link's, and no other object can appear in its
// place.
TEST_F(Script2ProtoTest, ScopeLinkOwnsItsObject) {
  GCRootRC<ScopeLink> link(c());  // the call chain's hold
  GCRoot<GCWeakRef> weak(c());
  // The object is made in a frame of its own and the stack wiped afterwards, leaving the link as
  // its holder.
  tq::testing::inFreshFrame([&] {
    Script2Value o = newObject();
    o.object()->setMember(name("mark"), num(3));
    weak = gcGetWeakRef(o.object());
    link = o.object()->makeScopeLink(nullptr, 0, 0);
  });
  tq::testing::wipeStack();
  c()->collect(false, true);
  // Reaping frees objects whose count is zero, so the object survives here only if the link
  // counted it.
  c()->zct().reap(false);
  ASSERT_NE(weak->get(), nullptr);
  EXPECT_EQ(link->object(), weak->get());
  EXPECT_EQ(script2ToInt32(rt(), get(link->object(), "mark")), 3);
  link = nullptr;
  // More than one pass is run because the link has to go first; only then is its reference to the
  // object given back.
  c()->collect(false, true);
  c()->zct().reap(false);
  c()->collect(false, true);
  EXPECT_EQ(weak->get(), nullptr);
}

TEST_F(Script2ProtoTest, ScopeParentOfObjectsAndClips) {
  Script2Value outer = newObject(), inner = newObject();
  inner.object()->setScopeValue(outer);
  EXPECT_EQ(inner.object()->getScopeParent(), outer.object());
  // A scope value that is not an object gives no parent, and it also replaces the earlier one.
  inner.object()->setScopeValue(num(1));
  EXPECT_EQ(inner.object()->getScopeParent(), nullptr);
}

}  // namespace
}  // namespace tq::script2
