/*
 * Reads members through lookupMember on script objects and on clips of a fake display tree, and
 * checks both the answer and the traces a read leaves behind. Two versions steer the reads and are
 * set apart: the movie's (host().version), which picks the case rule, and the context's, which is
 * set through the fixture. With access checks off, an inherited answer may be remembered, so those
 * tests read, change the chain and read again. Getter, chain and __resolve recursion are driven to
 * their limits, where calls and faults are counted. The last test parses level names without any
 * object.
 */
#include "script2/core/lookup.h"

#include <cmath>
#include <functional>

#include "script2/core/test_tree_host.h"

namespace tq::script2 {
namespace {

using testing::FakeNode;
using testing::TreeTest;

class LookupTest : public TreeTest {
 protected:
  Script2Value fn(testing::TestFunction f) { return host().makeFunction(std::move(f)); }
  // Version 0 means no context at all, which is a case of its own and not a very old version.
  // oldSyntax is set for 1 to 4, so context(5) leaves it false.
  void context(int version) {
    host().hasContext = version > 0;
    host().context.version = uint8_t(version);
    host().context.oldSyntax = version > 0 && version < 5;
  }
  // The start value goes through toObject, so a clip value works as well as a plain object. No
  // owner slot is passed; a test that wants the owner calls lookupMember itself.
  bool read(const Script2Value& o, const char* n, Script2Value* out, uint32_t flags = 0) {
    return lookupMember(rt(), toObject(rt(), o), name(n), out, flags, nullptr);
  }
};

TEST_F(LookupTest, VisibilityByAttributeAndVersion) {
  // A missing context doesn't act like a low version: 0x80 hides the member from context 5 but not
  // when there is none, while 0x100 does the opposite. The movie version matters too: 0x80 with
  // context 5 is hidden in movie 6 and visible in movie 7.
  struct Case {
    uint32_t attribute;
    int context;  // 0: none
    int movie;
    bool found;
  } cases[] = {
      {0x100, 5, 6, true},   {0x100, 6, 6, false},  {0x100, 0, 6, false}, {0x80, 5, 6, false},
      {0x80, 6, 6, true},    {0x80, 0, 6, true},    {0x400, 6, 6, false}, {0x400, 7, 6, true},
      {0x1000, 7, 7, false}, {0x1000, 8, 7, true},  {0x1000, 0, 7, true}, {0x2000, 8, 7, false},
      {0x4000, 9, 7, false}, {0x4000, 10, 7, true}, {0x80, 5, 7, true},  // not tested when cs
  };
  for (const Case& k : cases) {
    host().version = k.movie;
    context(k.context);
    Script2Value o = newObject();
    // setMember returns the member record, which addAttributes needs; the attributes belong to
    // that one member, not to the object.
    Script2Member* m = o.object()->setMember(name("p"), num(1));
    ASSERT_NE(m, nullptr);
    o.object()->addAttributes(m, k.attribute);
    Script2Value out;
    EXPECT_EQ(read(o, "p", &out), k.found)
        << std::hex << k.attribute << std::dec << " ctx " << k.context << " v" << k.movie;
  }
}

TEST_F(LookupTest, InheritedAndOwner) {
  Script2Value base = newObject(), mid = newObject(), top = newObject();
  base.object()->setMember(name("x"), num(1));
  mid.object()->setProto(base);
  top.object()->setProto(mid);
  Script2Value out;
  Script2Object* owner = nullptr;
  // x sits two levels up, so the owner must be base, neither the start object nor the level
  // between.
  ASSERT_TRUE(lookupMember(rt(), top.object(), name("x"), &out, kLookupOwner, &owner));
  EXPECT_EQ(out.doubleValue(), 1.0);
  EXPECT_EQ(owner, base.object());
  EXPECT_FALSE(read(top, "y", &out));
  host().version = 6;
  ASSERT_TRUE(read(top, "X", &out));  // case ignored below 7
  host().version = 7;
  // The same chain has just answered "X" under version 6, so this miss also shows that the earlier
  // answer doesn't outlive the change of case rule.
  EXPECT_FALSE(read(top, "X", &out));
}

// Inherited answers are remembered in the start object while access checks
// are off; after each change below, a read must answer what a full walk
// (checks on, so nothing remembered) answers, and the case's value.
TEST_F(LookupTest, RememberedInheritedReadsSeeEveryChange) {
  // The chain read is top -> mid -> base, with x = 1 on base. other stands apart with x = 9, so a
  // 9 proves the walk was redirected there. extra is a spare slot for rows that need one more
  // object. These values also keep the objects alive between the steps.
  struct Chain {
    Script2Value top, mid, base, other, extra;
  };
  using Step = std::function<void(Chain&)>;
  // Finds the member by exact case whatever the movie version, since the rows need the record
  // itself to change its attributes.
  auto member = [&](const Script2Value& o, const char* n) {
    return o.object()->findMemberCaseSensitive(name(n).string());
  };
  // v is captured by value because the function object is called long after constant has returned.
  auto constant = [&](double v) {
    return fn([this, v](Script2Object*, Script2Value*, uint32_t) { return num(v); });
  };
  const Step none = [](Chain&) {};
  // NaN marks "not found". It is unequal even to itself, so the loop tests it with isnan and
  // compares numbers only after a hit.
  const double kMissing = std::nan("");
  struct Case {
    const char* what;
    Step prepare, change;
    double expected;
    // False for a chain whose prototype can change without a store on the object that holds it;
    // the first read must then leave mid unmarked.
    bool remembered = true;  // whether the first read leaves a memo
  } cases[] = {
      {"store on the middle object", none,
       [&](Chain& k) { k.mid.object()->setMember(name("x"), num(2)); }, 2},
      {"store on the start object", none,
       [&](Chain& k) { k.top.object()->setMember(name("x"), num(3)); }, 3},
      {"new value at the holder", none,
       [&](Chain& k) { k.base.object()->setMember(name("x"), num(4)); }, 4},
      {"delete at the holder", none,
       [&](Chain& k) { k.base.object()->deleteMember(name("x")); }, kMissing},
      {"holder hidden from the context", [&](Chain&) { context(7); },
       [&](Chain& k) {
         k.base.object()->addAttributes(member(k.base, "x"), kAttrHidden7);
       },
       kMissing},
      {"middle prototype replaced", none,
       [&](Chain& k) { k.mid.object()->setProto(k.other); }, 9},
      {"middle prototype stored as a member", none,
       [&](Chain& k) { k.mid.object()->setMember(name("__proto__"), k.other); },
       9},
      {"prototype member deleted on a level",
       [&](Chain& k) {
         // A plain member (setProto's is kept from deletion).
         k.extra = newObject();
         // The chain becomes top -> extra -> mid -> base, and deleting extra's prototype member
         // cuts it before mid, so x is lost although base still has it.
         k.extra.object()->setMember(name("__proto__"), k.mid);
         k.top.object()->setProto(k.extra);
       },
       [&](Chain& k) { EXPECT_TRUE(k.extra.object()->deleteMember(name("__proto__"))); },
       kMissing},
      {"middle prototype set to null", none,
       [&](Chain& k) { k.mid.object()->setProto(Script2Value::null()); }, kMissing},
      {"middle prototype hidden (attributes already extended)",
       [&](Chain& k) {
         // This attribute doesn't hide the prototype at version 7, so the first read still reaches
         // base. The later change then adds a bit to attributes that already exist.
         k.mid.object()->addAttributes(member(k.mid, "__proto__"), kAttrHidden9);
       },
       [&](Chain& k) {
         k.mid.object()->addAttributes(member(k.mid, "__proto__"), kAttrHidden7);
       },
       kMissing},
      {"movie version lowered under a prototype's hiding",
       [&](Chain& k) {
         // With no context, the hiding of a prototype member follows the movie version: at 8 the
         // walk passes mid, at 7 it ends there. No object is touched by the change, so the version
         // itself has to void the memo.
         host().version = 8;
         k.mid.object()->addAttributes(member(k.mid, "__proto__"), kAttrHidden7);
       },
       [&](Chain&) { host().version = 7; }, kMissing},
      {"bound prototype changed through another member sharing its cell",
       [&](Chain& k) {
         Script2Member* proto = member(k.mid, "__proto__");
         // Rebinding comes before the word is copied into extra's p, so that both members share
         // one cell. Storing to p then switches mid's prototype from base to other without any
         // store on mid, and x goes from 1 to 9.
         k.mid.object()->rebindMember(proto, name("_level0:chain"));
         k.extra = newObject();
         k.extra.object()->setMember(name("p"), Script2Value::fromWord(proto->value.word()));
       },
       [&](Chain& k) { k.extra.object()->setMember(name("p"), k.other); }, 9, false},
      {"start re-parented", none, [&](Chain& k) { k.top.object()->setProto(k.other); },
       9},
      {"level inserted", none,
       [&](Chain& k) {
         // between gets its own x and its link to mid before top points to it. Its 10 then shadows
         // base's 1.
         Script2Value between = newObject();
         between.object()->setMember(name("x"), num(10));
         between.object()->setProto(k.mid);
         k.top.object()->setProto(between);
       },
       10},
      {"hidden middle member revealed",
       [&](Chain& k) {
         context(7);
         // mid's x = 5 is hidden from context 7, so the first read steps over it to base's 1.
         // Clearing the attribute must bring the nearer 5 forward.
         Script2Member* m = k.mid.object()->setMember(name("x"), num(5));
         k.mid.object()->addAttributes(m, kAttrHidden7);
       },
       [&](Chain& k) {
         k.mid.object()->clearAttributes(member(k.mid, "x"), kAttrHidden7);
       },
       5},
      {"context version raised past the hiding",
       [&](Chain& k) {
         context(7);
         Script2Member* m = k.mid.object()->setMember(name("x"), num(5));
         k.mid.object()->addAttributes(m, kAttrHidden7);
       },
       [&](Chain&) { context(8); }, 5},
      {"movie version lowered (case rule)",
       [&](Chain& k) { k.mid.object()->setMember(name("X"), num(6)); },
       [&](Chain&) { host().version = 6; }, 6},
      {"case variant stored on the middle under version 6",
       [&](Chain&) { host().version = 6; },
       [&](Chain& k) { k.mid.object()->setMember(name("X"), num(11)); }, 11},
      {"getter added at the holder", none,
       [&](Chain& k) {
         // The plain value turns into an accessor, so a remembered 1 would be wrong: the read has
         // to call the getter and answer 7.
         k.base.object()->addProperty(name("x"), constant(7), constant(0), 0);
       },
       7},
      {"__resolve answers once the holder lost the member", none,
       [&](Chain& k) {
         // Both changes are needed: while base still held x, __resolve would not be asked. The
         // reads after the change pass kLookupResolve for this row.
         k.base.object()->deleteMember(name("x"));
         k.top.object()->setMember(name("__resolve"), constant(8));
       },
       8},
      {"middle torn down", none, [&](Chain& k) { k.mid.object()->teardown(); },
       kMissing},
      {"holder torn down", none, [&](Chain& k) { k.base.object()->teardown(); },
       kMissing},
      {"old chain dropped and collected", none,
       [&](Chain& k) {
         // top is moved away first, then the test's own references go, so the collection is free
         // to reclaim the old holder. The next read must not reach for it.
         k.top.object()->setProto(k.other);
         k.mid = Script2Value();
         k.base = Script2Value();
         c()->collect(true, true);
       },
       9},
      {"unrelated value stored on the middle",
       [&](Chain& k) { k.mid.object()->setMember(name("y"), num(1)); },
       [&](Chain& k) { k.mid.object()->setMember(name("y"), num(2)); }, 1},
  };
  // Inside this loop c is the current case and hides the fixture's c(), which the rows above use
  // for the collector.
  for (const Case& c : cases) {
    // Rows change the versions and the context, so each pass sets them back before it builds a new
    // chain.
    host().version = 7;
    context(0);
    rt().setAccessChecked(false);
    Chain k{newObject(), newObject(), newObject(), newObject(), Script2Value()};
    k.base.object()->setMember(name("x"), num(1));
    k.other.object()->setMember(name("x"), num(9));
    k.mid.object()->setProto(k.base);
    k.top.object()->setProto(k.mid);
    c.prepare(k);
    Script2Value out;
    // This read fills the memo. It must still give 1, so a row's prepare step may set the scene
    // but not alter the answer.
    ASSERT_TRUE(read(k.top, "x", &out)) << c.what;
    ASSERT_EQ(out.doubleValue(), 1.0) << c.what;
    // The mark is looked for on mid, a level passed on the way and not the start object, because a
    // change there has to void what top remembers.
    ASSERT_EQ((k.mid.object()->flags() & kFlagOnCachedChain) != 0, c.remembered) << c.what;
    c.change(k);
    // The first round meets the memo made before the change, the second whatever the first round
    // left behind.
    for (int again = 0; again < 2; ++again) {
      Script2Value remembered, walked;
      bool found = read(k.top, "x", &remembered, kLookupResolve);
      // The checks go on for the walk alone and off again at once, or the second round would have
      // nothing remembered to test.
      rt().setAccessChecked(true);
      bool walkFound = read(k.top, "x", &walked, kLookupResolve);
      rt().setAccessChecked(false);
      EXPECT_EQ(found, walkFound) << c.what;
      EXPECT_EQ(found, !std::isnan(c.expected)) << c.what;
      if (found) {
        EXPECT_EQ(remembered.doubleValue(), c.expected) << c.what;
        EXPECT_EQ(walked.doubleValue(), c.expected) << c.what;
      }
    }
  }
}

// Elements pushed onto an array are kept without records until read; an
// inherited read remembered through the array, or a __resolve up its chain,
// must still see them as members.
TEST_F(LookupTest, PushedElementsAreMembersToInheritedReads) {
  rt().setAccessChecked(false);
  Script2Value base = newObject();
  base.object()->setMember(name("0"), num(1));
  std::string asked;
  base.object()->setMember(name("__resolve"),
                           fn([&](Script2Object*, Script2Value* args, uint32_t) {
                             // toCString hands over a malloc'd string, so the callback copies the
                             // text and frees it.
                             char* t = toCString(rt(), args[0]);
                             asked = t;
                             std::free(t);
                             return num(-1);
                           }));
  Script2Value array = Script2Value::newArray(rt());
  array.object()->setProto(base);
  Script2Value top = newObject();
  top.object()->setProto(array);
  Script2Value out;
  // The array is still empty, so "0" comes from base as 1, and the read marks the array as part of
  // a remembered chain.
  ASSERT_TRUE(read(top, "0", &out));
  EXPECT_EQ(out.doubleValue(), 1.0);
  ASSERT_NE(array.object()->flags() & kFlagOnCachedChain, 0);
  array.object()->push(num(2));
  array.object()->push(num(3));
  // Checked before any read, as a read may turn pending elements into records and the case would
  // no longer be tested.
  ASSERT_EQ(array.object()->pendingElements(), 2u);
  ASSERT_TRUE(read(top, "0", &out));
  EXPECT_EQ(out.doubleValue(), 2.0);
  // The pushed values 2 and 3 have indices 0 and 1, so "1" is an own member and __resolve must
  // stay unasked. "2" is past the end and does reach it.
  ASSERT_TRUE(read(array, "1", &out, kLookupResolve));
  EXPECT_EQ(out.doubleValue(), 3.0);
  EXPECT_EQ(asked, "");
  ASSERT_TRUE(read(array, "2", &out, kLookupResolve));
  EXPECT_EQ(asked, "2");
  EXPECT_EQ(out.doubleValue(), -1.0);
}

TEST_F(LookupTest, GetterDepthAgainstNoReentry) {
  for (int version : {6, 7}) {
    host().version = version;
    context(version);
    Script2Value o = newObject();
    int calls = 0;
    // The getter has no stop of its own: it reads the property it serves, so it is the lookup that
    // must end the recursion.
    Script2Value getter = fn([&](Script2Object* self, Script2Value*, uint32_t) {
      ++calls;
      Script2Value inner;
      lookupMember(rt(), self, name("p"), &inner, 0, nullptr);
      return num(inner.kind() == kKindUndefined ? 100 : inner.doubleValue() + 1);
    });
    Script2Value setter = fn([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
    ASSERT_TRUE(o.object()->addProperty(name("p"), getter, setter, 0));
    Script2Value out;
    ASSERT_TRUE(read(o, "p", &out));
    if (version == 7) {
      EXPECT_EQ(calls, kGetterDepthLimit);
    } else {
      EXPECT_EQ(calls, 1);  // the inner read sees the stored value
    }
    // Reaching the getter limit is not a fault: the read still succeeds and the script goes on,
    // unlike with a chain that is too long.
    EXPECT_FALSE(rt().abortFlag);
  }
}

TEST_F(LookupTest, LongChainsAbort) {
  // first alone keeps the whole chain alive, each object being held by the prototype link of the
  // one before it.
  Script2Value first = newObject();
  Script2Value cur = first;
  for (int i = 0; i < 300; ++i) {
    Script2Value next = newObject();
    cur.object()->setProto(next);
    cur = next;
  }
  Script2Value out;
  // An absent name forces the walk on until the limit: 300 links exceed kLookupChainLimit (256).
  // The fault must be reported once, not once per level left.
  EXPECT_FALSE(read(first, "missing", &out));
  EXPECT_TRUE(rt().abortFlag);
  EXPECT_EQ(host().faults, 1);
}

TEST_F(LookupTest, ResolveFallback) {
  Script2Value proto = newObject();
  std::string asked;
  proto.object()->setMember(name("__resolve"),
                            fn([&](Script2Object*, Script2Value* args, uint32_t argc) {
                              char* t = toCString(rt(), args[0]);
                              asked = t;
                              std::free(t);
                              // Returning argc lets the caller check that __resolve gets exactly
                              // one argument, the name.
                              return num(argc);
                            }));
  Script2Value o = newObject();
  o.object()->setProto(proto);
  Script2Value out;
  EXPECT_FALSE(read(o, "q", &out));  // flag bit 0 not given
  ASSERT_TRUE(read(o, "q", &out, kLookupResolve));
  EXPECT_EQ(asked, "q");
  EXPECT_EQ(out.doubleValue(), 1.0);

  // A __resolve that recurses into itself ends with the abort flag.
  Script2Value loop = newObject();
  loop.object()->setMember(name("__resolve"), fn([&](Script2Object* self, Script2Value*, uint32_t) {
                             Script2Value inner;
                             lookupMember(rt(), self, name("z"), &inner, kLookupResolve, nullptr);
                             return inner;
                           }));
  read(loop, "z", &out, kLookupResolve);
  EXPECT_TRUE(rt().abortFlag);
  // Each nested call puts its argument on this stack, so an empty stack shows that the aborted
  // calls were unwound in full.
  EXPECT_EQ(rt().argumentStack().length(), 0u);
}

TEST_F(LookupTest, GetterThatDestroysItsObject) {
  Script2Value o = newObject();
  Script2Value getter = fn([&](Script2Object* self, Script2Value*, uint32_t) {
    self->teardown();
    return num(1);
  });
  Script2Value setter = fn([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
  o.object()->addProperty(name("p"), getter, setter, 0);
  Script2Value out;
  // The getter does return 1, but its object was torn down during the call, so the read reports
  // failure instead of that value.
  EXPECT_FALSE(read(o, "p", &out));
}

TEST_F(LookupTest, ClipNames) {
  FakeNode* a = tree().add(level0, "a");
  FakeNode* b = tree().add(a, "b");
  FakeNode* level3 = tree().add(stage, "_level3");
  tree().levels.push_back({3, level3});
  Script2Value out;

  // found with a null clip means the name is known but its value is undefined, as for _parent of
  // level0. "_levelabc" has no digits and therefore reads as level 0.
  struct Case {
    int context;
    int movie;
    FakeNode* from;
    const char* name;
    bool found;
    FakeNode* clip;  // the clip expected, null for a non-clip answer
  } cases[] = {
      {7, 7, b, "_parent", true, a},          {7, 7, level0, "_parent", true, nullptr},
      {7, 7, b, "_root", true, level0},       {7, 7, a, "b", true, b},
      {6, 6, a, "B", true, b},                {7, 7, a, "B", false, nullptr},
      {7, 7, b, "_level0", true, level0},     {7, 7, b, "_level3", true, level3},
      {7, 7, b, "_level4", false, nullptr},   {7, 7, b, "_levelabc", true, level0},
      {7, 7, b, "_level99999999999", false, nullptr},
  };
  for (const Case& k : cases) {
    context(k.context);
    host().version = k.movie;
    // Cleared so that a clip left by the previous case can't pass for this one's answer.
    out = Script2Value();
    EXPECT_EQ(read(clip(k.from), k.name, &out), k.found) << k.name << " from " << k.from->name;
    if (k.clip) {
      EXPECT_EQ(toObject(rt(), out), tree().objectOf(k.clip)) << k.name;
    } else if (k.found) {
      EXPECT_EQ(out.kind(), kKindUndefined) << k.name;
    }
  }

  // _global: an ordinary member for version-5 code, the global object above.
  context(5);
  // The movie stays at 6 for both reads, so it is the context's version that decides whether
  // _global is special.
  host().version = 6;
  EXPECT_FALSE(read(clip(a), "_global", &out));
  context(6);
  ASSERT_TRUE(read(clip(a), "_global", &out));
  EXPECT_EQ(out.object(), tree().globalObject(false));

  // Clip properties ignore case below 7.
  ASSERT_TRUE(read(clip(a), "_X", &out));
  EXPECT_EQ(out.doubleValue(), 0.0);
  ASSERT_TRUE(read(clip(a), "_alpha", &out));
  EXPECT_EQ(out.doubleValue(), 60.0);

  // Levels beyond the highest open one need the application sandbox.
  FakeNode* far = tree().add(stage, "far");
  // The level is found by its registered number, not by the node's name "far". The number is one
  // above kHighestOpenLevel, so the read is refused although the level exists, until the sandbox
  // flag is set.
  tree().levels.push_back({2130706429, far});
  EXPECT_FALSE(read(clip(a), "_level2130706429", &out));
  tree().sandbox = true;
  EXPECT_TRUE(read(clip(a), "_level2130706429", &out));
  // The sandbox flag is still on here, so blocking wins over it, even for level 0.
  tree().blocked = true;
  EXPECT_FALSE(read(clip(a), "_level0", &out));
}

TEST_F(LookupTest, RootStopsAtALockedRoot) {
  FakeNode* holder = tree().add(level0, "holder");
  FakeNode* loaded = tree().add(holder, "loaded", 7);
  FakeNode* inner = tree().add(loaded, "inner", 7);
  Script2Value out;
  context(7);
  ASSERT_TRUE(read(clip(inner), "_root", &out));
  EXPECT_EQ(toObject(rt(), out), tree().objectOf(level0));
  // The climb from inner now ends at loaded instead of going on to level0.
  loaded->lockRoot = true;
  ASSERT_TRUE(read(clip(inner), "_root", &out));
  EXPECT_EQ(toObject(rt(), out), tree().objectOf(loaded));
  // lockRoot stays set, but at version 6 it no longer counts, though inner and the context are
  // still at 7. What matters is the version of the locked clip.
  loaded->version = 6;
  holder->version = 6;
  ASSERT_TRUE(read(clip(inner), "_root", &out));
  EXPECT_EQ(toObject(rt(), out), tree().objectOf(level0));
}

TEST_F(LookupTest, LevelNumbers) {
  // Strict form takes "_level1/" as 1 and refuses "_level1/x", since a slash may only come last.
  // "_level1.5" gives 1, the part before the point, and a second point is refused.
  struct Case {
    const char* text;
    bool lenient;
    int movie;
    int32_t level;
  } cases[] = {
      {"_level0", true, 7, 0},          {"_level12", true, 7, 12},
      {"_levelabc", true, 7, 0},        {"_level-3", true, 7, -3},
      {"_glint5", true, 7, 5},          {"_LEVEL5", true, 7, -1},
      {"_LEVEL5", true, 6, 5},          {"_level1/x", false, 7, -1},
      {"_level1/", false, 7, 1},        {"_level1.5", false, 7, 1},
      {"_level1.5.5", false, 7, -1},    {"level1", true, 7, -1},
      {"_level99999999999", true, 7, INT32_MAX},
  };
  for (const Case& k : cases) {
    host().version = k.movie;
    EXPECT_EQ(levelNumberOfName(rt(), k.text, k.lenient), k.level) << k.text;
  }
  // Ten thousand digits saturate (never wrap to a level in use), in
  // either form; a letter after them still refuses the strict one.
  const std::string digits = "_level" + std::string(10000, '9');
  // The digits are plain ASCII, so widening them one by one gives the same text for the UTF-16
  // overload, which takes a length.
  const std::u16string wide(digits.begin(), digits.end());
  for (bool lenient : {true, false}) {
    EXPECT_EQ(levelNumberOfName(rt(), digits.c_str(), lenient), INT32_MAX) << lenient;
    EXPECT_EQ(levelNumberOfName(rt(), wide.c_str(), uint32_t(wide.size()), lenient), INT32_MAX) << lenient;
  }
  // The strict scan must go on after the number has saturated, or it would miss the letter at the
  // very end and accept the name.
  const std::u16string tail = wide + u"x";
  EXPECT_EQ(levelNumberOfName(rt(), tail.c_str(), uint32_t(tail.size()), false), -1);
}

}  // namespace
}  // namespace tq::script2
