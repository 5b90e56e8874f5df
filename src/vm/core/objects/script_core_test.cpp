/*
 * Exercises a ScriptCore mostly through its public calls: constants, compatibility sets, string
 * and namespace interning, bounded caches, live pools and number decoding. Interned results are
 * compared by pointer, since equal text must give one object. Pure rules such as the rehash
 * threshold and the version mapping run from tables of cases without touching the live core. The
 * collection tests follow a fixed order: make garbage in a separate noinline function, wipe the
 * stack, collect, then count what is left. The pool test also changes the process-wide object
 * model hooks and puts them back at its end.
 */
#include "vm/core/objects/script_core.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "vm/core/objects/core_test_support.h"
#include "vm/core/objects/script_object.h"
#include "vm/core/strings/string_numbers.h"

namespace tq {
namespace {

using testing::CoreTest;

TEST_F(CoreTest, FreshCoreHasItsConstants) {
  ScriptCore* k = core();
  // The one-character constants are the very objects charString hands out, so code may compare
  // them by pointer.
  EXPECT_EQ(k->charString('0'), k->constant(kStrZero));
  EXPECT_EQ(k->charString('*'), k->constant(kStrAsterisk));
  EXPECT_TRUE(k->constant(kStrUndefined)->equalsLatin1("undefined"));
  EXPECT_TRUE(k->constant(kStrXmlUri)->isInterned());
  EXPECT_EQ(k->booleanString(true), k->constant(kStrTrue));
  EXPECT_TRUE(k->emptyString()->isInterned());
  EXPECT_EQ(k->internStringLatin1("", 0), k->emptyString());
  // The anonymous name is a static string kept out of the intern table: it has no slot, and
  // interning the same text makes a second object. A pointer comparison between the two therefore
  // fails although the text is equal.
  String* anon = k->anonymousString();
  EXPECT_TRUE(anon->equalsLatin1("<anonymous>"));
  EXPECT_TRUE(anon->isStatic());
  EXPECT_FALSE(anon->isInterned());
  EXPECT_EQ(k->stringSlotOf(anon), -1);
  EXPECT_EQ(k->internStringLatin1("<anonymous>")->isInterned(), true);
  EXPECT_NE(k->internStringLatin1("<anonymous>"), anon);

  // NaN compares unequal to itself, so the boxed value is tested with isnan and not with
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(atomDoubleValue(k->nanAtom())));
  EXPECT_EQ(atomFloatValue(k->floatOneAtom()), 1.0f);
  EXPECT_EQ(atomFloatValue(k->floatMinusOneAtom()), -1.0f);
  EXPECT_TRUE(atomIsFloat(k->floatNanAtom()));

  EXPECT_EQ(k->messageLanguage(), 0);
  EXPECT_TRUE(k->getErrorMessage(1009)->equalsLatin1("Error #1009")) << "no debugger: number only";
  EXPECT_EQ(k->domainName(nullptr), nullptr);
  EXPECT_EQ(currentScriptCore(), k);
}

TEST_F(CoreTest, CompatibilityLevels) {
  struct Case {
    int32_t level;
    uint32_t mask;
  } cases[] = {{1, 0},       {2, 0xEEDF},  {3, 0xEEDF},   {4, 0x1FFDF},   {5, 0x5FFDF},
               {8, 0x7FFFF}, {9, 0xFFFFF}, {11, 0xFFFFF}, {12, 0x3FFFFF}, {37, 0x3FFFFF}};
  // A level with no change of its own keeps the mask of the level below: 3 answers what 2 does, 11
  // what 9 does. Levels above 12 get all 22 bits, as 37 shows.
  for (const Case& k : cases) {
    CompatibilityFlags* f = core()->createCompatibility(k.level);
    EXPECT_EQ(f->bits(), k.mask) << k.level;
  }
  // 0x5FFDF has 5 (binary 101) in its top digit, so bits 16 and 18 are on and bit 17 is off. Bit
  // 18 therefore arrives at level 5, one level before 17 is on in this table's next row.
  CompatibilityFlags* five = core()->createCompatibility(5);
  EXPECT_TRUE(five->has(18));
  EXPECT_FALSE(five->has(17));
  // The builtin set exists only after initBuiltins. No script runs here, so the current bits fall
  // back to that set, which has all 22 flags on.
  core()->initBuiltins(nullptr);
  EXPECT_EQ(core()->currentCompatibilityBits(), 0x3FFFFFu);
}

TEST_F(CoreTest, EveryMakerInternsToTheSameString) {
  ScriptCore* k = core();
  String* a = k->internStringLatin1("abc");
  EXPECT_TRUE(a->isInterned());
  EXPECT_EQ(k->internStringUTF16(u"abc"), a);
  EXPECT_EQ(k->internStringUTF8("abc"), a);
  EXPECT_EQ(k->internString(k->newStringLatin1("abc")), a);
  EXPECT_EQ(k->internString(k->newStringUTF16(u"abc", 3)), a);
  EXPECT_EQ(k->internConstantString("abc"), a);
  // The end index is exclusive: characters 2, 3 and 4 of the text are "abc".
  EXPECT_EQ(k->internSubstring(k->newStringLatin1("xxabcxx"), 2, 5), a);
  EXPECT_EQ(k->findInternedUTF8("abc", 3), a);
  // A find never enters the text it looks for; a miss answers null.
  EXPECT_EQ(k->findInternedUTF8("abd", 3), nullptr);

  // The text mixes U+00E9, which fits one Latin-1 byte, with U+20AC, which does not, so UTF-8 and
  // UTF-16 input must meet at one string with 16-bit units.
  String* e = k->internStringUTF8("caf\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(k->internStringUTF16(u"caf\u00E9\u20AC"), e);
  EXPECT_EQ(k->findInternedUTF8("caf\xC3\xA9\xE2\x82\xAC", -1), e);

  // Numbers: by value and by text alike.
  String* n = k->intToInternedString(-42);
  EXPECT_EQ(k->internStringLatin1("-42"), n);
  String* u = k->internUint32(123456);
  String* found = nullptr;
  EXPECT_TRUE(k->findInternedUint32(123456, found));
  EXPECT_EQ(found, u);
  EXPECT_FALSE(k->findInternedUint32(654321, found));
  // 3000000000 is above the largest int32_t (2147483647), so a signed conversion on the way would
  // give a negative text.
  String* big = k->internUint32(3000000000u);
  EXPECT_TRUE(big->equalsLatin1("3000000000"));
  EXPECT_TRUE(k->findInternedUint32(3000000000u, found));
  EXPECT_EQ(found, big);
  EXPECT_EQ(k->internDouble(0.5), k->internStringLatin1("0.5"));
  EXPECT_EQ(k->internAtomString(k->newStringLatin1("0.5")->toAtom()), k->internDouble(0.5));

  // The same three-letter text through a larger dependent string is cut to
  // its own buffer before the table keeps it.
  String* longText =
      k->newStringLatin1("0123456789012345678901234567890123456789012345678901234567");
  String* piece = longText->substring(k, 3, 9);
  String* interned = k->internString(piece);
  // No equal text was in the table, so the string passed in becomes the entry itself; it is made
  // independent in place and not replaced by a copy.
  EXPECT_EQ(interned, piece);
  EXPECT_FALSE(interned->isDependent());
}

TEST_F(CoreTest, RehashThresholds) {
  struct Case {
    int32_t capacity, interned, deleted, expected;
  } cases[] = {
      {1024, 820, 0, 2048},                       // 5 * 820 + 5 > 4096
      {1024, 819, 0, 2048},   {1024, 818, 0, 0},  // 5 * 818 + 5 <= 4096: no rehash yet
      {1024, 300, 520, 1024},  // mostly deleted: same size, deleted slots dropped
      {1024, 511, 309, 1024}, {1024, 513, 307, 2048},
  };
  // The last three cases each have 820 used slots, so all of them rehash (5 * 820 + 5 = 4105 >
  // 4096). The live count then picks the size: 511 live entries keep 1024 slots, 513 double them.
  for (const Case& k : cases)
    EXPECT_EQ(ScriptCore::stringTableRehashCapacity(k.capacity, k.interned, k.deleted), k.expected)
        << k.interned << "/" << k.deleted;

  // The live table follows the rule: the insertion made with 819 entries
  // grows it, and the strings stay reachable through it.
  ScriptCore* k = core();
  int i = 0;
  char text[32];
  // The core's own constants already count, so the loop runs to a population and not for a fixed
  // number of names. Afterwards text still holds the last name entered, which is looked up again
  // below.
  while (k->internedStringCount() < 819) {
    std::snprintf(text, sizeof text, "grow-%d", i++);
    k->internStringLatin1(text);
  }
  // The last insertion was made with 818 entries, and 5 * 818 + 5 = 4095 does not pass 4096, so
  // the table has not grown yet.
  EXPECT_EQ(k->stringTableCapacity(), 1024);
  k->internStringLatin1("one more");
  EXPECT_EQ(k->stringTableCapacity(), 2048);
  EXPECT_NE(k->findInternedUTF8("grow-0", -1), nullptr);
  EXPECT_NE(k->findInternedUTF8(text, -1), nullptr);
}

// Names that differ only in digits (a block's classes C1..Cn) must not
// cluster in the intern table: inserting them with the table's probe rule
// (start, then steps 7, 8, 9, ...) at its fullest load costs a few probes a
// name (starting at the hash's low bits cost about 60 at 50,000 names, and
// grew with n), and the live table still finds every name after it grew.
TEST_F(CoreTest, DigitNamesSpreadInTheInternTable) {
  constexpr int kNames = 50000;
  constexpr uint32_t kCapacity = 65536;  // 76% full: below the 80% rehash point
  std::vector<bool> used(kCapacity);
  uint64_t probes = 0;
  char text[32];
  for (int i = 1; i <= kNames; ++i) {
    int n = std::snprintf(text, sizeof text, "C%d", i);
    uint32_t h = String::hashLatin1(reinterpret_cast<const uint8_t*>(text), n);
    uint32_t at = ScriptCore::stringSlotStart(h, kCapacity - 1);
    // Only occupied slots are counted, so a name whose first slot is free costs 0. The offsets
    // from the start are 7, 15, 24 and so on; the mask wraps them, which needs a power-of-two
    // capacity.
    for (uint32_t step = 7; used[at]; at = (at + step++) & (kCapacity - 1)) ++probes;
    used[at] = true;
  }
  EXPECT_LT(double(probes) / kNames, 4.0);

  ScriptCore* k = core();
  // By the threshold rule, 5000 live names take the table from 1024 slots through 2048 and 4096 to
  // 8192, so the early names are found only if each rehash carried them over.
  for (int i = 1; i <= 5000; ++i) {
    std::snprintf(text, sizeof text, "C%d", i);
    k->internStringLatin1(text);
  }
  for (int i : {1, 999, 4096, 5000}) {
    std::snprintf(text, sizeof text, "C%d", i);
    EXPECT_NE(k->findInternedUTF8(text, -1), nullptr) << text;
  }
}

// Interns texts whose strings nothing else references; returns their slots.
__attribute__((noinline)) void internUnreferenced(ScriptCore* k, int32_t* slots, int n) {
  char text[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "transient-%d", i);
    // Only the slot number is kept. A stored String pointer would keep the entry alive through the
    // collection.
    slots[i] = k->stringSlotOf(k->internStringLatin1(text));
  }
}

TEST_F(CoreTest, CollectionDeletesUnmarkedEntriesAndInsertionReusesTheSlot) {
  ScriptCore* k = core();
  constexpr int kCount = 40;
  int32_t slots[kCount];
  internUnreferenced(k, slots, kCount);
  int32_t before = k->internedStringCount();
  // Marking is conservative, so a stale pointer left on the stack by the call above could still
  // hold a string. For the same reason the test asks for some deletions, not for all 40.
  testing::wipeStack();
  c()->collect();
  int32_t deleted = k->deletedStringCount();
  ASSERT_GT(deleted, 0) << "some of the unreferenced strings were collected";
  // A removed entry moves from the interned count to the deleted count; its slot stays marked as
  // deleted so that probe paths running through it are not cut.
  EXPECT_EQ(k->internedStringCount(), before - deleted);
  // Constants survive: they are held by the core.
  EXPECT_EQ(k->findInternedUTF8("constructor", -1), k->constant(kStrConstructor));

  char text[32];
  for (int i = 0; i < kCount; ++i) {
    std::snprintf(text, sizeof text, "transient-%d", i);
    // A text that survived the collection is skipped, because interning it again would return the
    // old entry and reuse nothing.
    if (k->findInternedUTF8(text, -1)) continue;
    String* again = k->internStringLatin1(text);
    EXPECT_EQ(k->deletedStringCount(), deleted - 1);
    EXPECT_EQ(k->stringSlotOf(again), slots[i]) << "the deleted slot on its probe path is reused";
    // One reinsertion is enough: a second would lower the deleted count again and no longer match
    // deleted - 1.
    return;
  }
  FAIL() << "no deleted text found";
}

// A cached item: its link word is the first field, and it traces it.
class Cached final : public GCTraceableObject {
 public:
  explicit Cached(int v) : value(v) {}
  bool gcTrace(Collector* c, size_t) override {
    // The cache reaches its items through a chain of links, so each item must mark its successor;
    // without this everything behind the head could be swept.
    c->markPointer(link);
    return false;
  }
  CacheItem* link = nullptr;
  int value;
};

__attribute__((noinline)) void fillCache(BoundedCache* cache, Collector* c, int n, int* evicted) {
  for (int i = 0; i < n; ++i)
    if (cache->add(reinterpret_cast<CacheItem*>(new (c) Cached(i)))) ++*evicted;
}

TEST_F(CoreTest, BoundedCaches) {
  ScriptCore* k = core();
  Cached probe(0);
  // The items are cast to CacheItem, and the cache finds the link at kLinkOffset. If the field sat
  // elsewhere, every cast below would read or write the wrong word, so a mismatch ends the test
  // here.
  ASSERT_EQ(reinterpret_cast<char*>(&probe.link) - reinterpret_cast<char*>(&probe),
            ptrdiff_t(BoundedCache::kLinkOffset));
  EXPECT_EQ(k->bindingsCache()->capacity(), 32u);
  EXPECT_EQ(k->metadataCache()->capacity(), 1u);
  EXPECT_EQ(k->methodSignatureCache()->capacity(), 32u);
  int evicted = 0;
  fillCache(k->bindingsCache(), c(), 40, &evicted);
  // 40 items go into 32 places, so the last 8 additions each push one out.
  EXPECT_EQ(evicted, 8);
  EXPECT_EQ(k->bindingsCache()->count(), 32u);
  testing::wipeStack();
  c()->collect();
  // Every cached item survived through the chain from the core's cache.
  int seen = 0;
  for (CacheItem* i = k->bindingsCache()->head(); i; i = BoundedCache::nextOf(i)) {
    auto* item = reinterpret_cast<Cached*>(i);
    // Values outside 0 to 39 would show that an item's memory had been freed and used again while
    // still linked.
    EXPECT_GE(item->value, 0);
    EXPECT_LT(item->value, 40);
    ++seen;
  }
  EXPECT_EQ(seen, 32);
  k->setCacheSize(4, 2, 0);
  EXPECT_EQ(k->bindingsCache()->count(), 0u);
  EXPECT_EQ(k->bindingsCache()->capacity(), 4u);
  EXPECT_EQ(k->methodSignatureCache()->capacity(), 0xFFFFFFFFu) << "0 means unlimited";
  // The counter still holds 8 from the first fill. With the former limit of 32, these 100
  // additions would evict 68 items.
  evicted = 0;
  fillCache(k->methodSignatureCache(), c(), 100, &evicted);
  EXPECT_EQ(evicted, 0);
  k->flushCaches();
  EXPECT_EQ(k->methodSignatureCache()->count(), 0u);
}

// The hook is a lambda without captures, so it can report only through globals.
void* gDyingPool = nullptr;
int gDyingCalls = 0;

__attribute__((noinline)) void registerUnreachablePool(ScriptCore* k, Collector* c) {
  // registerLivePool takes an untyped pointer, so a plain 64-byte collected block will do. Its
  // address is dropped on return, leaving only the weak reference.
  void* pool = c->alloc(64, kGCZero | kGCContainsPointers);
  k->registerLivePool(pool);
}

TEST_F(CoreTest, LivePoolsAreToldWhenTheyDie) {
  // The hooks are shared by the whole process, so they are copied first and restored on the last
  // line. The checks in between are EXPECT and not ASSERT, so a failed one still reaches the
  // restore.
  ObjectModelHooks saved = objectModelHooks();
  objectModelHooks().poolDying = [](void* pool) {
    gDyingPool = pool;
    ++gDyingCalls;
  };
  gDyingCalls = 0;
  auto* kept = static_cast<void**>(c()->alloc(64, kGCZero | kGCContainsPointers));
  GCWeakRef* keptRef = core()->registerLivePool(kept);
  registerUnreachablePool(core(), c());
  EXPECT_EQ(core()->livePoolCount(), 2);
  testing::wipeStack();
  c()->collect();
  EXPECT_EQ(gDyingCalls, 1);
  EXPECT_NE(gDyingPool, static_cast<void*>(kept));
  EXPECT_EQ(core()->livePoolCount(), 1);
  EXPECT_EQ(keptRef->get(), static_cast<void*>(kept)) << "the live pool's weak reference survives";
  // The dead pool's holder is gone after the first collection, so a second one must not announce
  // it again.
  c()->collect();
  EXPECT_EQ(gDyingCalls, 1);
  // Uses the pointer after both collections; otherwise the compiler could drop it early and the
  // kept pool could die too.
  gcKeepAlive(kept);
  objectModelHooks() = saved;
}

TEST_F(CoreTest, Namespaces) {
  ScriptCore* k = core();
  Namespace* pub = k->publicNamespace();
  EXPECT_EQ(pub->kind(), Namespace::kNamespace);
  EXPECT_EQ(pub->uri(), k->emptyString());
  EXPECT_EQ(pub->apiVersion(), 0);
  NamespaceSet* all = k->publicNamespaces();
  EXPECT_EQ(all->count(), kApiVersionCount);
  EXPECT_TRUE(all->containsPublic());
  EXPECT_EQ(all->at(0), pub);
  EXPECT_EQ(all->at(2)->apiVersion(), 3) << "series 0 skips 2";
  EXPECT_EQ(all->at(3), all->at(2)) << "indexes of one version share the interned namespace";

  struct Row {
    int32_t index, series0, series1;
  } rows[] = {{0, 0, 0},    {1, 1, 82},   {2, 3, 2},    {5, 6, 5},   {10, 11, 10},
              {11, 11, 82}, {80, 81, 80}, {81, 81, 82}, {82, 82, 82}};
  // In each row the version is never below the index: one that the series lacks moves up, such as
  // index 2 to 3 in series 0 and index 11 to 82 in series 1.
  for (const Row& r : rows) {
    EXPECT_EQ(ScriptCore::apiVersionOf(r.index, 0), r.series0) << r.index;
    EXPECT_EQ(ScriptCore::apiVersionOf(r.index, 1), r.series1) << r.index;
  }

  String* uri = k->internStringLatin1("http://example.test/ns");
  // newNamespace makes a new object each time; interning then returns the first one entered for
  // the same URI and version.
  Namespace* a = k->internNamespace(k->newNamespace(uri, Namespace::kNamespace, 0));
  Namespace* b = k->internNamespace(k->newNamespace(uri, Namespace::kNamespace, 0));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->prefix(), kUndefinedAtom);
  EXPECT_EQ(k->findNamespace(a->uriWord(), 0), a);
  // The version is part of the lookup key, so the same URI at version 9 is a miss.
  EXPECT_EQ(k->findNamespace(a->uriWord(), 9), nullptr);
  EXPECT_EQ(k->versionedNamespace(a, 5), a) << "the URI is not versioned";
  const char* const uris[] = {"http://example.test/ns", nullptr};
  k->addVersionedUris(uris);
  // Once the URI is registered, index 5 maps to version 6 in series 0, giving a separate namespace
  // that is interned and returned again on the next call.
  Namespace* v5 = k->versionedNamespace(a, 5);
  EXPECT_NE(v5, a);
  EXPECT_EQ(v5->apiVersion(), 6);
  EXPECT_EQ(k->versionedNamespace(a, 5), v5);
  Namespace* prot = k->newNamespace(uri, Namespace::kProtected, 0);
  EXPECT_EQ(k->versionedNamespace(prot, 5), prot) << "only public namespaces are versioned";
  EXPECT_EQ(k->newNamespaceForUri(uri, Namespace::kNamespace)->apiVersion(), 82);
  EXPECT_EQ(k->newNamespaceForUri(uri, Namespace::kInternal)->apiVersion(), 0);

  // The last unit carries the index: 0xE295 - 0xE294 = 1. The call replaces the string with the
  // interned text before the marker.
  String* marked = k->newStringUTF16(u"glint\uE295");
  int32_t index = -1;
  EXPECT_TRUE(k->stripVersionMarker(marked, index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(marked, k->internStringLatin1("glint"));
  // 0xE2E7 is one past the last marker, so it counts as ordinary text and the string pointer must
  // stay as it was.
  String* notMarked = k->newStringUTF16(u"glint\uE2E7");
  String* original = notMarked;
  EXPECT_FALSE(k->stripVersionMarker(notMarked, index));
  EXPECT_EQ(notMarked, original);
  String* onlyMarker = k->newStringUTF16(u"\uE294");
  EXPECT_TRUE(k->stripVersionMarker(onlyMarker, index));
  EXPECT_EQ(onlyMarker, k->emptyString());
}

TEST_F(CoreTest, StringMakers) {
  ScriptCore* k = core();
  EXPECT_EQ(k->newStringFromCString(nullptr), k->emptyString());
  const char16_t be[] = {0x4100, 0xAC20};  // "A\u20AC" in big-endian order
  String* s = k->newStringUTF16Ordered(false, be, 2);
  EXPECT_TRUE(s->equalsUTF16(u"A\u20AC", 2));
  EXPECT_EQ(k->newStringUTF16Ordered(false, be, 0), k->emptyString());
  // Each unit 0x4200 swaps to 0x0042, the letter B. Checking the last of 3000 shows that a long
  // input is swapped to its end.
  std::u16string longBe(3000, char16_t(0x4200));
  String* l = k->newStringUTF16Ordered(false, longBe.data(), int32_t(longBe.size()));
  EXPECT_EQ(l->length(), 3000);
  EXPECT_EQ(l->charCodeAt(2999), uint32_t('B'));
  // A null String joins as the text "null", not as an empty string.
  EXPECT_TRUE(k->concatStrings(nullptr, k->newStringLatin1("x"))->equalsLatin1("nullx"));
  EXPECT_TRUE(k->uintToString(4294967295u)->equalsLatin1("4294967295"));
  EXPECT_TRUE(k->intToString(-7)->equalsLatin1("-7"));
  // 1e21 is where ECMAScript number formatting changes to exponent form.
  EXPECT_TRUE(k->doubleToString(1e21)->equalsLatin1("1e+21"));
  EXPECT_TRUE(integerToString(k, 255, 16, false)->equalsLatin1("ff"));
  String* lit = k->newConstantStringLatin1("literal");
  EXPECT_TRUE(lit->isStatic());
}

TEST_F(CoreTest, ReadVarU32) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t value;
    size_t used;
  } cases[] = {
      {{0x05}, 5, 1},
      {{0x80, 0x01}, 128, 2},
      {{0xFF, 0xFF, 0x03}, 0xFFFF, 3},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF, 4},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFF, 5},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0xFFFFFFFF, 5},  // fifth byte always last
  };
  for (const Case& k : cases) {
    const uint8_t* p = k.bytes.data();
    // The cursor is passed by reference and ends just past the bytes read. In the last case the
    // fifth byte is 0xFF; only its low four bits fit above the 28 already read, and the sixth byte
    // is left unread.
    EXPECT_EQ(readVarU32(p), k.value);
    EXPECT_EQ(size_t(p - k.bytes.data()), k.used);
  }
}

}  // namespace
}  // namespace tq
