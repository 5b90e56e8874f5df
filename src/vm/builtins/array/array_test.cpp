// Array instances and the natives: representation rules, the edge cases of
// the two forms, the block shortcuts against their element-by-element forms,
// and the iteration natives.
#include <functional>
#include <string>
#include <vector>

#include "vm/builtins/array/test_support.h"

namespace tq {
namespace {

namespace bw = tq::blockwriter;
using testing::ArrayTest;
using testing::CompatLevelScope;

// Goes from class object to instance: construct and call answer an Atom, so each result is
// unpacked with atomPointer and narrowed with toArrayObject, which must not be null for a real
// array.
TEST_F(ArrayTest, ClassBindsAndConstructs) {
  ArrayClass* cls = arrays();
  ASSERT_NE(cls, nullptr);
  EXPECT_NE(cls->prototype()->toArrayObject(), nullptr);
  // Slot 0 is the receiver and argc leaves it out: a count of 3 goes with four atoms, and the
  // elements come from slots 1 to 3.
  Atom argv[4] = {0, i(1), i(2), i(3)};
  Atom made = cls->construct(3, argv);
  ArrayObject* a = static_cast<ScriptObject*>(atomPointer(made))->toArrayObject();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(elements(a), "1,2,3");
  EXPECT_EQ(a->delegate(), cls->prototype());
  // Calling the class constructs as well.
  Atom callArgv[2] = {kUndefinedAtom, i(5)};
  ArrayObject* b = static_cast<ScriptObject*>(atomPointer(cls->call(1, callArgv)))->toArrayObject();
  // A single numeric argument is a length, not an element: 5 gives an array of length 5 with
  // nothing stored, hence the dense part of zero slots in the shape 0/0/0/5.
  EXPECT_EQ(b->getLength(), 5u);
  EXPECT_EQ(shape(b), "0/0/0/5");
}

// The edge cases of arrays and their natives. Representation rows give the
// array's shape ("denseStart/denseUsed/denseLength/length") and elements;
// behaviour rows give their result as text.
TEST_F(ArrayTest, EdgeCases) {
  // A row is of one of two kinds. If result is set, only its text is compared with expected and
  // build may be null; otherwise build makes the array. An empty shape or elements string means
  // "not checked", not "expected to be empty", so rows for large or sparse arrays leave elements
  // blank.
  struct Case {
    const char* what;
    std::function<ArrayObject*()> build;
    std::string shape;
    std::string elements;
    std::function<std::string()> result = nullptr;
    std::string expected = "";
  };
  ArrayClass* cls = arrays();
  // Sorts and tells the two outcomes apart: when _sort answers the receiver itself only the
  // elements are given, otherwise the text names both the result and the array, so that a refused
  // sort also shows that nothing was moved.
  auto sorted = [&](ArrayObject* a, std::initializer_list<Atom> args) {
    Atom r = cls->_sort(a->toAtom(), arr(args));
    if (r == a->toAtom()) return elements(a);
    return "result " + text(r) + ", array " + elements(a);
  };
  // Gives the error number as text; raised answers the pair of number and error class name, and a
  // number of 0 when nothing was raised.
  auto error = [&](std::function<void()> f) { return std::to_string(raised(f).first); };
  // Compares argv[1] with argv[2] (argv[0] is the receiver) but answers only 0.5, -0.5 or 0. A
  // sort that cuts the answer down to an integer sees 0 for all pairs, while one that looks at the
  // sign orders them correctly.
  FunctionObject* half = function([](MethodEnv* env, int32_t, Atom* argv) {
    double d = atomToNumber(argv[1]) - atomToNumber(argv[2]);
    return atomFromDouble(Collector::collectorOf(env), d > 0 ? 0.5 : (d < 0 ? -0.5 : 0));
  });
  FunctionObject* yes = function([](MethodEnv*, int32_t, Atom*) { return kTrueAtom; });
  const Case cases[] = {
      {"a = []; a[40] = 1 starts the dense part at 40",
       [&] {
         // An empty array has no dense part to extend, so the first store may place it anywhere:
         // it starts at 40 with one slot, one element used, and the length becomes 41.
         ArrayObject* a = arr({});
         a->setUintProperty(40, i(1));
         return a;
       },
       "40/1/1/41", ""},
      {"a = [x]; a[40] = y converts to sparse",
       [&] {
         // The dense part already starts at 0, so reaching index 40 would take 41 slots for 2
         // elements. The array gives up its dense part instead, which the shape shows as a
         // denseStart of -1.
         ArrayObject* a = arr({i(7)});
         a->setUintProperty(40, i(8));
         return a;
       },
       "-1/0/0/41", ""},
      {"ten elements: a[40] extends the dense part with holes",
       [&] {
         // The same store as in the row above, but 11 of the 41 slots would be filled, which is
         // enough to stay dense. The 30 slots from 10 to 39 become holes: they count in
         // denseLength but not in denseUsed.
         ArrayObject* a = arr({i(0), i(1), i(2), i(3), i(4), i(5), i(6), i(7), i(8), i(9)});
         a->setUintProperty(40, i(40));
         return a;
       },
       "0/11/41/41", ""},
      {"index 2^31 converts a dense array",
       [&] {
         ArrayObject* a = arr({i(1), i(2)});
         // The length becomes 2147483649, which no longer fits a signed 32-bit integer, so it has
         // to be handled as unsigned throughout.
         a->setUintProperty(0x80000000u, i(3));
         return a;
       },
       "-1/0/0/2147483649", ""},
      {"index 4294967295 never changes the length",
       [&] {
         ArrayObject* a = arr({i(1), i(2)});
         // An element at 4294967295 would need a length of 2^32, one more than a uint32_t holds.
         // The value is therefore not an element and the length stays 2, although the store still
         // moves the array to the sparse form.
         a->setUintProperty(0xFFFFFFFFu, i(3));
         return a;
       },
       "-1/0/0/2", "1,2"},
      {"a sparse array shrunk to one element stays sparse",
       [&] {
         ArrayObject* a = arr({i(1)});
         // The far store makes the array sparse; cutting the length back to 1 then drops that
         // element. Going sparse is not undone, even though the one element left would fit a dense
         // part.
         a->setUintProperty(1000, i(2));
         a->setLength(1);
         return a;
       },
       "-1/0/0/1", "1"},
      {"new Array(100); a[99] = 1",
       [&] {
         ArrayObject* a = sized(100);
         // A set length alone stores nothing, so the dense part can start at the stored index: 99
         // plus one slot ends exactly at the length of 100.
         a->setUintProperty(99, i(1));
         return a;
       },
       "99/1/1/100", ""},
      {"length below denseStart empties the dense part",
       [&] {
         ArrayObject* a = arr({});
         a->setUintProperty(20, i(1));
         a->setUintProperty(21, i(2));
         // The dense part covers 20 and 21, both past the new length of 10. With nothing left in
         // it, denseStart returns to 0 instead of pointing beyond the length.
         a->setLength(10);
         return a;
       },
       "0/0/0/10", "_,_,_,_,_,_,_,_,_,_"},
      {"stores below the dense part prepend into spare capacity",
       [&] {
         ArrayObject* a = arr({});
         // Descending stores move denseStart down from 10 to 8. Only the elements are checked
         // here: eight missing ones, then 8, 9 and 10 in index order.
         a->setUintProperty(10, i(10));
         a->setUintProperty(9, i(9));
         a->setUintProperty(8, i(8));
         return a;
       },
       "", "_,_,_,_,_,_,_,_,8,9,10"},
      {"deleting every dense element resets denseStart",
       [&] {
         ArrayObject* a = arr({});
         a->setUintProperty(5, i(1));
         // Deleting never shortens an array: the length stays 6 while denseUsed drops to 0, and
         // denseStart goes from 5 back to 0.
         a->delUintProperty(5);
         return a;
       },
       "0/0/0/6", "_,_,_,_,_,_"},
      {"deleting most of a long dense part converts it",
       [&] {
         ArrayObject* a = arr({});
         for (uint32_t k = 0; k < 40; ++k) a->setUintProperty(k, i(int32_t(k)));
         // Five elements are left, at 35 to 39, in a part of 40 slots. Deletion can thus change
         // the form too, so code that deletes in a loop can't assume the array is still dense
         // afterwards.
         for (uint32_t k = 0; k < 35; ++k) a->delUintProperty(k);
         return a;
       },
       "-1/0/0/40", ""},
      {"growing the length far past a sparsely filled part converts it",
       [&] {
         ArrayObject* a = arr({i(1), i(2)});
         // Covering the new length would mean 100 slots for 2 elements, so the array turns sparse.
         // The row below grows to 5 only, and there the dense part is extended.
         a->setLength(100);
         return a;
       },
       "-1/0/0/100", ""},
      {"growing the length a little adds holes",
       [&] {
         ArrayObject* a = arr({i(1), i(2)});
         // denseLength follows the length to 5 while denseUsed stays 2; the difference of 3 is the
         // number of holes.
         a->setLength(5);
         return a;
       },
       "0/2/5/5", "1,2,_,_,_"},
      {"[3, undefined, 1].sort(NUMERIC) raises 1034", nullptr, "", "",
       [&] { return error([&] { sorted(arr({i(3), kUndefinedAtom, i(1)}), {i(array_sort::kNumeric)}); }); },
       "1034"},
      {"[3, undefined, 1].sort() puts undefined last", nullptr, "", "",
       [&] { return sorted(arr({i(3), kUndefinedAtom, i(1)}), {}); }, "1,3,u"},
      {"a missing element sorts after undefined and stays missing", nullptr, "", "",
       [&] {
         // The steps leave [_, undefined, 1, undefined, 2]: index 3 goes from missing to a stored
         // undefined, and index 0 from 3 to missing. Sorted, the values come first, then the two
         // stored undefineds, and the missing element ends up last.
         ArrayObject* a = arr({i(3), kUndefinedAtom, i(1)});
         a->setLength(5);
         a->setUintProperty(4, i(2));
         a->delUintProperty(3);
         a->setUintProperty(3, kUndefinedAtom);
         a->delUintProperty(0);
         return sorted(a, {});
       },
       "1,2,u,u,_"},
      {"sorting an empty array answers it, even with RETURNINDEXEDARRAY", nullptr, "", "",
       [&] {
         ArrayObject* a = arr({});
         // The answer is the receiver itself and not a new index array; the comparison of the two
         // atoms becomes the text "1".
         return std::to_string(cls->_sort(a->toAtom(), arr({i(array_sort::kReturnIndexedArray)})) ==
                               a->toAtom());
       },
       "1"},
      {"UNIQUESORT with two undefined elements answers 0 and changes nothing", nullptr, "", "",
       [&] { return sorted(arr({i(2), kUndefinedAtom, kUndefinedAtom}), {i(array_sort::kUniqueSort)}); },
       "result 0, array 2,u,u"},
      {"a comparison answering 0.5 means greater from level 4 on", nullptr, "", "",
       [&] { return sorted(arr({i(2), i(3), i(1)}), {half->toAtom()}); }, "1,2,3"},
      {"a comparison answering 0.5 means equal below level 4", nullptr, "", "",
       [&] {
         // The level applies while this scope lives, so the sort has to run inside it. UNIQUESORT
         // makes the equality visible: as soon as two elements compare equal the answer is 0 and
         // the array keeps its order 2,3,1.
         CompatLevelScope level(c(), core(), 3);
         return sorted(arr({i(2), i(3), i(1)}), {half->toAtom(), i(array_sort::kUniqueSort)});
       },
       "result 0, array 2,3,1"},
      {"_lastIndexOf(o, x, -100) on a short array still examines index 0", nullptr, "", "",
       [&] { return std::to_string(int64_t(cls->_lastIndexOf(arr({i(7), i(8)})->toAtom(), i(7), -100))); },
       "0"},
      {"iteration over a receiver that is not an object", nullptr, "", "",
       [&] {
         // Gives one digit for each native: every is true over nothing (1), some is false (0), and
         // filter and map answer empty arrays (0 and 0), not null.
         return std::to_string(cls->_every(i(1), yes, kNullObjectAtom)) +
                std::to_string(cls->_some(i(1), yes, kNullObjectAtom)) +
                std::to_string(cls->_filter(i(1), yes, kNullObjectAtom)->getLength()) +
                std::to_string(cls->_map(i(1), yes, kNullObjectAtom)->getLength());
       },
       "1000"},
      {"\"length\" by name on an array longer than 2^31 is unsigned", nullptr, "", "",
       [&] { return text(sized(3000000000u)->getAtomProperty(str("length"))); }, "3000000000"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Rows with a result function end here; their build is null and must not be called.
    if (k.result) {
      EXPECT_EQ(k.result(), k.expected);
      continue;
    }
    ArrayObject* a = k.build();
    if (!k.shape.empty()) {
      EXPECT_EQ(shape(a), k.shape);
    }
    if (!k.elements.empty()) {
      EXPECT_EQ(elements(a), k.elements);
    }
  }
}

// Follows elements through the change of form and through the keys a sparse array uses. Whichever
// key an element is stored under, access by integer and access by decimal name must reach the same
// one.
TEST_F(ArrayTest, ElementsSurviveTheMoveToSparseAndTheTableKeys) {
  ArrayObject* a = arr({i(1), str("two"), i(3)});
  a->setUintProperty(0x10000005u, str("big"));  // above 2^28: a String key
  a->setUintProperty(3000000000u, str("huge"));
  EXPECT_TRUE(a->isSparse());
  EXPECT_EQ(text(a->getUintProperty(1)), "two");
  EXPECT_EQ(text(a->getUintProperty(0x10000005u)), "big");
  // The element was stored by integer and is read by name: a decimal string that spells an index
  // is treated as that index.
  EXPECT_EQ(text(a->getAtomProperty(str("3000000000"))), "huge");
  // 268435461 is 0x10000005 in decimal, the element stored under a String key above.
  EXPECT_TRUE(a->hasAtomProperty(str("268435461")));
  // "length" by name answers the unsigned length.
  EXPECT_EQ(atomToNumber(a->getAtomProperty(str("length"))), 3000000001.0);
  // Writing "length" by name truncates just as setLength does. Both far elements must go, the one
  // under a String key included, and only indexes 0 and 1 remain.
  a->setAtomProperty(str("length"), num(2));
  EXPECT_EQ(a->getLength(), 2u);
  EXPECT_FALSE(a->hasUintProperty(3000000000u));
  EXPECT_FALSE(a->hasUintProperty(0x10000005u));
  EXPECT_EQ(elements(a), "1,two");
  // A name that is not an index is an ordinary dynamic property.
  a->setAtomProperty(str("01"), i(9));
  EXPECT_EQ(a->getLength(), 2u);
  EXPECT_EQ(a->getAtomProperty(str("01")), i(9));
}

// Names found through arrays on the prototype chain (as Array.prototype's
// methods are) come from the lookup cache; indexes still go through each
// array's dense part. Every step reads twice: the walk, then the cache.
TEST_F(ArrayTest, ChainLookupsThroughArrays) {
  // The chain is child, then mid, then holder. The child stays without own properties until the
  // last step, so until then what is read comes from further up.
  ArrayObject* child = arr({});
  ArrayObject* mid = arr({});
  ArrayObject* holder = arr({});
  child->setDelegate(mid);
  mid->setDelegate(holder);
  holder->setAtomProperty(str("k"), str("holder"));
  // A step makes its change and then reads the key through the child. A step with an empty change
  // checks that an earlier change to something else did not disturb this key.
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* key;
    const char* want;  // null: undefined
  };
  // The steps build on each other and their order matters: the element "5" stored while the middle
  // array is dense is read again after that array has turned sparse, and "missing" is first looked
  // up in vain so that a remembered failure would show once the middle array gains it.
  const Step steps[] = {
      {"found two arrays up", [] {}, "k", "holder"},
      {"shadowed by the middle array", [&] { mid->setAtomProperty(str("k"), str("mid")); }, "k", "mid"},
      {"shadow deleted", [&] { mid->deleteAtomProperty(str("k")); }, "k", "holder"},
      {"index in the middle's dense part", [&] { mid->setUintProperty(5, str("five")); }, "5", "five"},
      {"the name unchanged beside it", [] {}, "k", "holder"},
      {"middle made sparse", [&] { mid->setUintProperty(3000000000u, str("huge")); }, "3000000000", "huge"},
      {"the name after the move", [] {}, "k", "holder"},
      {"the dense index after the move", [] {}, "5", "five"},
      {"value replaced at the end", [&] { holder->setAtomProperty(str("k"), str("holder2")); }, "k",
       "holder2"},
      {"past the largest index: a name", [&] { mid->setAtomProperty(str("4294967295"), str("name")); },
       "4294967295", "name"},
      {"a name nobody has", [] {}, "missing", nullptr},
      {"then gained by the middle", [&] { mid->setAtomProperty(str("missing"), str("late")); }, "missing",
       "late"},
      {"the child's own", [&] { child->setAtomProperty(str("k"), str("own")); }, "k", "own"},
  };
  for (const Step& step : steps) {
    step.change();
    for (int read = 0; read < 2; ++read) {
      Atom got = child->getAtomProperty(str(step.key));
      // Undefined is compared as an atom, because a null want has no text to compare with.
      if (step.want)
        EXPECT_EQ(text(got), step.want) << step.what << " " << read;
      else
        EXPECT_EQ(got, kUndefinedAtom) << step.what << " " << read;
    }
  }
}

// Enumeration must skip the hole left at index 1 and still give the named property, which lives
// outside the dense part.
TEST_F(ArrayTest, EnumerationWalksTheDensePartThenTheTable) {
  ArrayObject* a = arr({i(10), i(11), i(12)});
  a->delUintProperty(1);
  a->setAtomProperty(str("name"), i(5));
  std::vector<std::string> names;
  // The value passed on is a cursor, not an index: 0 both starts the walk and ends it, so the
  // element at index 0 needs a cursor other than 0. nextName and nextValue take the same cursor.
  for (int32_t k = a->nextNameIndex(0); k; k = a->nextNameIndex(k))
    names.push_back(text(a->nextName(k)) + "=" + text(a->nextValue(k)));
  EXPECT_EQ(names, (std::vector<std::string>{"0=10", "2=12", "name=5"}));
}

TEST_F(ArrayTest, PushPopShiftUnshift) {
  ArrayObject* a = arr({});
  Atom vs[3] = {i(1), i(2), i(3)};
  EXPECT_EQ(a->push(3, vs), 3u);
  // The values go in as a block and keep their order: 1,2 in front of 1,2,3, not 2,1.
  EXPECT_EQ(a->unshift(2, vs), 5u);
  EXPECT_EQ(elements(a), "1,2,1,2,3");
  EXPECT_EQ(a->pop(), i(3));
  EXPECT_EQ(arrays()->_shift(a->toAtom()), i(1));
  EXPECT_EQ(elements(a), "2,1,2");
  // Missing elements between the dense part and the length become holes.
  ArrayObject* b = sized(3);
  // The dense part has one slot but the length is 3. The push has to write at index 3, the length,
  // and not at index 1 where the dense part ends.
  b->setUintProperty(0, i(0));
  b->push(1, vs);
  EXPECT_EQ(elements(b), "0,_,_,1");
  EXPECT_EQ(shape(b), "0/2/4/4");
  // A dense part that starts late takes its leading holes on unshift.
  ArrayObject* c = arr({});
  // The dense part starts at 3, so after the unshift the new element at 0 and the old one, now at
  // 4, are three holes apart.
  c->setUintProperty(3, i(3));
  c->unshift(1, vs);
  EXPECT_EQ(elements(c), "1,_,_,_,3");
  // Shift of a late-starting dense part moves it down.
  EXPECT_EQ(arrays()->_shift(c->toAtom()), i(1));
  // The first shift left [_, _, _, 3], so this one removes a missing element: it answers
  // undefined, yet the array still gets shorter by one.
  EXPECT_EQ(arrays()->_shift(c->toAtom()), kUndefinedAtom);
  EXPECT_EQ(elements(c), "_,_,3");
  // Sparse arrays take the element-by-element forms.
  ArrayObject* s = arr({i(1)});
  // Two elements spread over 101 indexes make the array sparse. The unshift by two moves 100 to
  // 102 and must leave 101 missing instead of storing undefined there.
  s->setUintProperty(100, i(100));
  s->unshift(2, vs);
  EXPECT_EQ(s->getLength(), 103u);
  EXPECT_EQ(s->getUintProperty(102), i(100));
  EXPECT_FALSE(s->hasUintProperty(101));
  EXPECT_EQ(s->pop(), i(100));
  EXPECT_EQ(s->getLength(), 102u);
  EXPECT_EQ(s->push(1, vs), 103u);
  EXPECT_EQ(s->getUintProperty(102), i(1));
}

// pop and reverse take their dense shortcuts only when the dense part ends
// at the length: new Array(100); a[5] = 1 has its last element missing.
TEST_F(ArrayTest, DenseShortcutsNeedTheDensePartToEndAtTheLength) {
  ArrayObject* a = sized(100);
  a->setUintProperty(5, i(1));
  // The last index is 99, which is missing, so pop answers undefined and only shortens the array.
  // Taking the end of the dense part instead would wrongly remove the 1 at index 5.
  EXPECT_EQ(a->pop(), kUndefinedAtom);
  EXPECT_EQ(a->getLength(), 99u);
  EXPECT_EQ(a->getUintProperty(5), i(1));
  // The static native has its own way to the shortcut and must make the same check; here the
  // length goes on from 99.
  EXPECT_EQ(arrays()->_pop(a->toAtom()), kUndefinedAtom);
  EXPECT_EQ(a->getUintProperty(5), i(1));

  ArrayObject* r = sized(10);
  r->setUintProperty(2, i(2));
  arrays()->_reverse(r->toAtom());
  // Reversal mirrors around the length and not around the dense part: index 2 of 10 goes to 10 - 1
  // - 2 = 7. Reversing the one-slot dense part in place would leave the element at 2.
  EXPECT_EQ(r->getUintProperty(7), i(2));
  EXPECT_EQ(r->getLength(), 10u);
  EXPECT_NE(r->getUintProperty(0), i(2));

  // The shortcut itself: a dense part ending at the length, with holes.
  ArrayObject* d = arr({});
  // The dense part runs from 2 to 4 and ends at the length of 5, with a hole at 3. Mirrored, 4
  // goes to index 0, 2 stays in the middle, and the missing elements in front end up at the back.
  d->setUintProperty(2, i(2));
  d->setUintProperty(4, i(4));
  arrays()->_reverse(d->toAtom());
  EXPECT_EQ(elements(d), "4,_,2,_,_");
}

TEST_F(ArrayTest, InsertAtAndRemoveAt) {
  ArrayObject* a = arr({i(1), i(2), i(3)});
  a->insertAt(1, i(9));
  // A negative position counts back from the length before the insertion: 4 - 1 = 3, so 8 lands in
  // front of the last element. The position 100 on the next line is cut down to the length and
  // appends.
  a->insertAt(-1, i(8));
  a->insertAt(100, i(7));
  EXPECT_EQ(elements(a), "1,9,2,8,3,7");
  // With six elements, -2 means index 4, which holds 3. The later removals count from the lengths
  // the earlier ones left behind.
  EXPECT_EQ(a->removeAt(-2), i(3));
  EXPECT_EQ(a->removeAt(0), i(1));
  // A position past the end removes nothing.
  EXPECT_EQ(a->removeAt(100), kUndefinedAtom);
  EXPECT_EQ(a->removeAt(-1), i(7));
  EXPECT_EQ(elements(a), "9,2,8");
  // The element-by-element form over a sparse array.
  ArrayObject* s = arr({i(1), i(2)});
  // The store at 50 makes the array sparse, so inserting at 1 has to carry that element to 51, and
  // removing at 1 has to bring it back to 50.
  s->setUintProperty(50, i(50));
  s->insertAt(1, i(5));
  EXPECT_EQ(s->getUintProperty(51), i(50));
  EXPECT_EQ(s->removeAt(1), i(5));
  EXPECT_EQ(s->getUintProperty(50), i(50));
  EXPECT_EQ(s->getLength(), 51u);
  EXPECT_EQ(arr({})->removeAt(0), kUndefinedAtom);
}

TEST_F(ArrayTest, ConcatSliceSplice) {
  ArrayClass* cls = arrays();
  ArrayObject* a = arr({i(1), i(2)});
  ArrayObject* holes = arr({});
  holes->setUintProperty(1, i(5));  // [_, 5]
  // An array among the arguments contributes its elements, other values are appended as they are.
  // The missing element in front of the 5 still takes up an index in the result.
  ArrayObject* args = arr({holes->toAtom(), i(9)});
  ArrayObject* r = cls->_concat(a->toAtom(), args);
  EXPECT_EQ(elements(r), "1,2,_,5,9");
  // Concatenating a sparse array goes element by element.
  ArrayObject* sp = arr({i(3)});
  sp->setUintProperty(40, i(4));
  ArrayObject* r2 = cls->_concat(a->toAtom(), arr({sp->toAtom()}));
  // The offsets come from lengths and not from stored elements: 2 + 41 = 43, so index 40 of the
  // sparse array lands at 42 and its index 0 at 2.
  EXPECT_EQ(r2->getLength(), 43u);
  EXPECT_EQ(r2->getUintProperty(42), i(4));
  EXPECT_EQ(r2->getUintProperty(2), i(3));

  ArrayObject* s = arr({i(0), i(1), i(2), i(3), i(4)});
  EXPECT_EQ(elements(cls->_slice(s->toAtom(), 1, 3)), "1,2");
  EXPECT_EQ(elements(cls->_slice(s->toAtom(), -2, 100)), "3,4");
  // NaN as a start counts as 0, and the end of -4 is 5 - 4 = 1, which leaves just the first
  // element. In the line above, the end of 100 is cut down to the length.
  EXPECT_EQ(elements(cls->_slice(s->toAtom(), std::nan(""), -4)), "0");
  EXPECT_EQ(cls->_slice(i(3), 0, 1), nullptr);

  // Block splice and the element-by-element form give the same results.
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    ArrayObject* t = arr({i(0), i(1), i(2), i(3), i(4)});
    if (sparse) {
      // The far store turns the array sparse and the shorter length then removes it again. The
      // contents equal those of the dense round, but the form remains sparse.
      t->setUintProperty(100, i(100));
      t->setLength(5);
    }
    // The arguments are start, delete count, then the values to insert: two elements go at index 1
    // and three come in, so the tail 3,4 has to move up by one.
    ArrayObject* removed = cls->_splice(t->toAtom(), arr({i(1), i(2), i(7), i(8), i(9)}));
    EXPECT_EQ(elements(removed), "1,2");
    EXPECT_EQ(elements(t), "0,7,8,9,3,4");
    // Without a delete count everything from the start on is removed; -2 on a length of 6 starts
    // at 4.
    removed = cls->_splice(t->toAtom(), arr({i(-2)}));
    EXPECT_EQ(elements(removed), "3,4");
    EXPECT_EQ(elements(t), "0,7,8,9");
    removed = cls->_splice(t->toAtom(), arr({i(0), i(3)}));
    EXPECT_EQ(elements(t), "9");
  }
  // No arguments at all answers null, which differs from a splice that removes nothing and answers
  // an array.
  EXPECT_EQ(cls->_splice(arr({i(1)})->toAtom(), arr({})), nullptr);
}

// An array whose length is already (or nearly) the largest there is:
// operations that would pass it raise RangeError 1005 before changing
// anything, rather than wrapping the length round (which drops every
// element) or letting elements fall off the top. Those that stay within it
// work, and unshift on such a sparse array moves only what is stored.
TEST_F(ArrayTest, InsertionsPastTheLargestLengthRaiseAndChangeNothing) {
  // The largest length a uint32_t can hold, 4294967295; the largest index is one less.
  constexpr uint32_t kTop = 0xFFFFFFFFu;
  ArrayClass* cls = arrays();
  struct Case {
    const char* what;
    uint32_t length;
    std::function<void(ArrayObject*)> op;
  };
  Atom two[2] = {i(7), i(8)};
  // The rows pass the limit by different sums: two pushed at kTop - 1 or two halves of 2^31 give
  // exactly 2^32, which would wrap to 0, and the splice that deletes 1 and inserts 3 at kTop - 1
  // gives kTop + 1. A check has to look at the final length, not just at the current one.
  const Case cases[] = {
      {"push", kTop, [&](ArrayObject* a) { a->push(1, two); }},
      {"push of two one below", kTop - 1, [&](ArrayObject* a) { a->push(2, two); }},
      {"unshift", kTop, [&](ArrayObject* a) { a->unshift(1, two); }},
      {"_unshift", kTop, [&](ArrayObject* a) { cls->_unshift(a->toAtom(), arr({i(7)})); }},
      {"_unshift of two one below", kTop - 1, [&](ArrayObject* a) { cls->_unshift(a->toAtom(), arr({i(7), i(8)})); }},
      {"insertAt in the dense part", kTop, [&](ArrayObject* a) { a->insertAt(0, i(7)); }},
      {"insertAt near the end", kTop, [&](ArrayObject* a) { a->insertAt(-1, i(7)); }},
      {"splice in the dense part", kTop, [&](ArrayObject* a) { cls->_splice(a->toAtom(), arr({i(0), i(0), i(7)})); }},
      {"splice near the end", kTop,
       [&](ArrayObject* a) { cls->_splice(a->toAtom(), arr({atomFromUint32(kTop - 1), i(0), i(7), i(8)})); }},
      {"splice deleting fewer than it inserts", kTop - 1,
       [&](ArrayObject* a) { cls->_splice(a->toAtom(), arr({i(0), i(1), i(7), i(8), i(9)})); }},
      {"concat", kTop, [&](ArrayObject* a) { cls->_concat(a->toAtom(), arr({i(7)})); }},
      {"concat with itself", 0x80000000u, [&](ArrayObject* a) { cls->_concat(a->toAtom(), arr({a->toAtom()})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArrayObject* a = sized(c.length);
    a->setUintProperty(0, i(10));
    a->setUintProperty(5, i(5));
    EXPECT_EQ(raised([&] { c.op(a); }), std::make_pair(1005, std::string("RangeError")));
    // The limit has to be checked before the first move. A partly done operation would show as the
    // element of 0 at index 1, the element of 5 at index 6, or a value stored at the very top.
    EXPECT_EQ(a->getLength(), c.length);
    EXPECT_EQ(a->getUintProperty(0), i(10));
    EXPECT_EQ(a->getUintProperty(5), i(5));
    EXPECT_FALSE(a->hasUintProperty(1));
    EXPECT_FALSE(a->hasUintProperty(6));
    EXPECT_FALSE(a->hasUintProperty(kTop - 1));
  }
  // Up to the largest length itself, insertions work; unshift moves the two
  // stored elements (a loop over every index would take minutes).
  ArrayObject* a = sized(kTop - 2);
  a->setUintProperty(0, i(10));
  a->setUintProperty(5, i(5));
  // kTop - 2 plus 2 is exactly the limit and still allowed. The stored elements move from 0 and 5
  // to 2 and 7 behind the new 7,8.
  EXPECT_EQ(a->unshift(2, two), kTop);
  std::string head;
  // Tests presence before reading, so a missing element shows as "_" and can't be confused with a
  // stored undefined.
  for (uint32_t k = 0; k < 9; ++k) head += a->hasUintProperty(k) ? text(a->getUintProperty(k)) + "," : "_,";
  EXPECT_EQ(head, "7,8,10,_,_,_,_,5,_,");
  ArrayObject* b = sized(kTop - 1);
  b->setUintProperty(3, i(3));
  EXPECT_EQ(cls->_unshift(b->toAtom(), arr({i(1)})), kTop);
  EXPECT_EQ(b->getUintProperty(4), i(3));
  // The old index must be vacated after the move; otherwise the 3 would appear twice.
  EXPECT_FALSE(b->hasUintProperty(3));
  ArrayObject* c = sized(kTop - 1);
  c->setUintProperty(2, i(2));
  EXPECT_EQ(c->push(1, two), kTop);
  // The push writes at the old length, kTop - 1, which is the largest index an element can have.
  EXPECT_EQ(c->getUintProperty(kTop - 1), i(7));
}

// The static native takes its values as one array, where the method takes a count and a pointer.
// Both the block move and a dense part that starts late must give the right order and keep the
// holes.
TEST_F(ArrayTest, UnshiftOfArgumentArrays) {
  ArrayClass* cls = arrays();
  ArrayObject* a = arr({i(3), i(4)});
  EXPECT_EQ(cls->_unshift(a->toAtom(), arr({i(1), i(2)})), 4u);
  EXPECT_EQ(elements(a), "1,2,3,4");
  ArrayObject* late = arr({});
  late->setUintProperty(2, i(2));
  EXPECT_EQ(cls->_unshift(late->toAtom(), arr({i(0)})), 4u);
  EXPECT_EQ(elements(late), "0,_,_,2");
}

// Checks where searches start and how they compare, then what the natives answer when the receiver
// is no object at all.
TEST_F(ArrayTest, SearchesAndGenericDefaults) {
  ArrayClass* cls = arrays();
  ArrayObject* a = arr({i(1), i(2), i(1)});
  EXPECT_EQ(cls->_indexOf(a->toAtom(), i(1), 1), 2);
  // The comparison is strict, but all numbers are one type: the double 1.0 finds the integer 1,
  // while the string "1" in the next line does not.
  EXPECT_EQ(cls->_indexOf(a->toAtom(), num(1.0), 0), 0);
  EXPECT_EQ(cls->_indexOf(a->toAtom(), str("1"), 0), -1);
  // A start past the end is cut back to the last element, which makes this a search of the whole
  // array.
  EXPECT_EQ(cls->_lastIndexOf(a->toAtom(), i(1), 0x7FFFFFFF), 2);
  // A start far before the front still examines index 0.
  EXPECT_EQ(cls->_lastIndexOf(a->toAtom(), i(1), -100), 0);
  EXPECT_EQ(cls->_lastIndexOf(arr({})->toAtom(), i(1), 0), -1);
  EXPECT_TRUE(a->includes(i(2)));
  EXPECT_FALSE(a->includes(i(5)));
  EXPECT_FALSE(a->isEmpty());

  // Receivers that are not objects give the defaults.
  FunctionObject* f = function([](MethodEnv*, int32_t, Atom*) { return kTrueAtom; });
  EXPECT_TRUE(cls->_every(i(3), f, kNullObjectAtom));
  EXPECT_FALSE(cls->_some(i(3), f, kNullObjectAtom));
  EXPECT_EQ(cls->_filter(i(3), f, kNullObjectAtom)->getLength(), 0u);
  EXPECT_EQ(cls->_map(kUndefinedAtom, f, kNullObjectAtom)->getLength(), 0u);
  EXPECT_EQ(cls->_indexOf(kNullObjectAtom, i(1), 0), -1);
  EXPECT_EQ(cls->_pop(i(3)), kUndefinedAtom);
  EXPECT_EQ(cls->_sort(i(3), arr({})), kUndefinedAtom);
  EXPECT_EQ(cls->_splice(str("x"), arr({i(0)})), nullptr);
}

// The static natives need only indexes and a "length" property. Here "length" is an ordinary
// dynamic property, so they have to read it, convert it and write it back themselves.
TEST_F(ArrayTest, GenericStaticsWorkOnPlainObjects) {
  ArrayClass* cls = arrays();
  ScriptObject* o = ScriptObject::create(top()->objectClass()->instanceVTable(),
                                         top()->objectClass()->prototype());
  o->setUintProperty(0, i(1));
  o->setUintProperty(1, i(2));
  o->setAtomProperty(str("length"), i(2));
  // Pop removes the element at length - 1 and then stores the new length; the next two lines check
  // both effects.
  EXPECT_EQ(cls->_pop(o->toAtom()), i(2));
  EXPECT_EQ(atomToInt32(o->getAtomProperty(str("length"))), 1);
  EXPECT_FALSE(o->hasUintProperty(1));
  EXPECT_EQ(cls->_indexOf(o->toAtom(), i(1), 0), 0);
  EXPECT_EQ(cls->_unshift(o->toAtom(), arr({i(0)})), 2u);
  EXPECT_EQ(elements(o), "0,1");
  EXPECT_EQ(cls->_shift(o->toAtom()), i(0));
  EXPECT_EQ(elements(o), "1");
}

TEST_F(ArrayTest, IterationCallbacks) {
  ArrayClass* cls = arrays();
  ArrayObject* a = arr({i(1), i(2), i(3)});
  // The callback captures nothing, so it reaches the local log through this static pointer, which
  // must be set before the first call.
  static std::vector<std::string>* seen;
  std::vector<std::string> log;
  seen = &log;
  // Answers true for odd elements; records (element, index, array length).
  FunctionObject* odd = function([](MethodEnv*, int32_t argc, Atom* argv) {
    EXPECT_EQ(argc, 3);
    auto* arr = static_cast<ScriptObject*>(atomPointer(argv[3]));
    seen->push_back(std::to_string(atomGetInt(argv[1])) + "@" + std::to_string(atomGetInt(argv[2])) +
                    "/" + std::to_string(arr->getLengthProperty()));
    // Even elements get the integer 1, which is truthy but not the boolean true, so that natives
    // testing for exactly true can be told from those that convert.
    return (atomGetInt(argv[1]) & 1) ? kTrueAtom : atomFromInt32(1);
  });
  EXPECT_FALSE(cls->_every(a->toAtom(), odd, kNullObjectAtom));
  // _every stops at the first answer that is not true: 2 gets the integer 1, so 3 is never
  // visited.
  EXPECT_EQ(log, (std::vector<std::string>{"1@0/3", "2@1/3"}));
  log.clear();
  EXPECT_TRUE(cls->_some(a->toAtom(), odd, kNullObjectAtom));
  EXPECT_EQ(log.size(), 1u);
  // Only the boolean true counts: the int 1 is not true.
  EXPECT_EQ(elements(cls->_filter(a->toAtom(), odd, kNullObjectAtom)), "1,3");
  // Map keeps the answers as they come, without turning the integer 1 into a boolean.
  EXPECT_EQ(elements(cls->_map(a->toAtom(), odd, kNullObjectAtom)), "true,1,true");
  EXPECT_TRUE(cls->_every(arr({})->toAtom(), odd, kNullObjectAtom));
  log.clear();
  cls->_forEach(a->toAtom(), odd, kUndefinedAtom);
  EXPECT_EQ(log.size(), 3u);

  // A method closure refuses a this argument; undefined counts as one.
  MethodClosure* mc = MethodClosure::create(odd->getMethodEnv(), a->toAtom());
  EXPECT_EQ(raised([&] { cls->_forEach(a->toAtom(), mc, kUndefinedAtom); }).first, 1510);
  EXPECT_EQ(raised([&] { cls->_map(a->toAtom(), mc, a->toAtom()); }).first, 1510);
  EXPECT_EQ(raised([&] { cls->_forEach(a->toAtom(), mc, kNullObjectAtom); }).first, 0);
}

// Instances of subclasses: dynamic ones are arrays; a non-dynamic one has no
// index properties for content of level 4 on, and is a sealed array before.
TEST_F(ArrayTest, SubclassInstances) {
  // The non-dynamic subclass reads its length through an accessor, as the
  // script half's classes do.
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t lengthGetter = 0;
  // The order of this list fixes the indexes used below: Dyn becomes instanceTraits[0] and Fixed
  // instanceTraits[1].
  for (const char* name : {"Dyn", "Fixed"}) {
    bw::ClassDesc d(p.publicName(name), w.addMethod(bw::MethodDesc()), w.addMethod(bw::MethodDesc()));
    d.extends(p.publicName("Array"));
    if (std::string(name) == "Fixed") {
      d.withFlags(bw::instance_flags::kSealed);
      lengthGetter = w.addMethod(bw::MethodDesc());
      d.instanceTrait(bw::Trait::getter(p.publicName("length"), lengthGetter));
    }
    w.addClass(d);
  }
  w.addScript(bw::ScriptDesc(w.addMethod(bw::MethodDesc())));
  ConstantPool* pool = read(w.finish());
  // Gives the getter a native body. The receiver is in argv[0], and getLength reads the array's
  // own length, so the accessor does not call itself.
  on(pool, pool->methods[lengthGetter], [](MethodEnv*, int32_t, Atom* argv) {
    return atomFromUint32(static_cast<ScriptObject*>(atomPointer(argv[0]))->toArrayObject()->getLength());
  });
  GCRoot<AbcEnv> env(c(), AbcEnv::create(pool, domainEnv_->get()));
  ArrayClass* base = arrays();
  ScopeChain* scope = top()->builtinScope();
  testing::RcRoot<ClassClosure> dyn(c(), top()->newClass(pool->instanceTraits[0], base, scope));
  testing::RcRoot<ClassClosure> fixed(c(), top()->newClass(pool->instanceTraits[1], base, scope));

  Atom argv[2] = {0, 0};
  auto* d = static_cast<ScriptObject*>(atomPointer(dyn->construct(0, argv)))->toArrayObject();
  ASSERT_NE(d, nullptr);
  d->setUintProperty(0, i(1));
  EXPECT_EQ(d->getUintProperty(0), i(1));

  ArrayObject* modern;
  {
    // Only the construction runs under this level; the checks come after the scope has ended, so
    // they see the form the array was given when it was made.
    CompatLevelScope level(c(), core(), 4);
    modern = static_cast<ScriptObject*>(atomPointer(fixed->construct(0, argv)))->toArrayObject();
  }
  ASSERT_NE(modern, nullptr);
  // Here denseStart holds a marker instead of a position, and stores of elements by index, push
  // and name are all refused with 1056.
  EXPECT_EQ(modern->denseStart(), ArrayObject::kIndexesDisabled);
  EXPECT_EQ(raised([&] { modern->setUintProperty(0, i(1)); }).first, 1056);
  EXPECT_EQ(raised([&] { modern->push(1, argv); }).first, 1056);
  // Index writes by name (the path of script stores with a computed name)
  // are refused as well, as an int key or as its decimal String.
  EXPECT_EQ(raised([&] { modern->setAtomProperty(i(3), i(1)); }).first, 1056);
  EXPECT_EQ(raised([&] { modern->setAtomProperty(str("3"), i(1)); }).first, 1056);
  EXPECT_FALSE(modern->hasAtomProperty(str("3")));
  modern->setLength(10);
  // Unlike the stores, setting the length raises nothing: it is ignored, and the length stays 0.
  EXPECT_EQ(modern->getLength(), 0u);

  ArrayObject* old;
  {
    CompatLevelScope level(c(), core(), 3);
    old = static_cast<ScriptObject*>(atomPointer(fixed->construct(0, argv)))->toArrayObject();
  }
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->denseStart(), 0);
  Atom vs[2] = {i(1), i(2)};
  // The natives work on the dense part; script access is sealed.
  EXPECT_EQ(old->push(2, vs), 2u);
  EXPECT_EQ(old->pop(), i(2));
  EXPECT_EQ(raised([&] { old->setUintProperty(0, i(1)); }).first, 1056);
  EXPECT_EQ(raised([&] { old->setAtomProperty(str("x"), i(1)); }).first, 1056);
  // The pop left the value 1 at index 0, yet access by index reports it as absent. Reads and
  // deletes answer quietly where stores raise.
  EXPECT_FALSE(old->hasUintProperty(0));
  EXPECT_FALSE(old->delUintProperty(0));
  EXPECT_EQ(old->getUintProperty(0), kUndefinedAtom);
  // A splice that would delete raises 1069; one that only inserts works.
  EXPECT_EQ(raised([&] { arrays()->_splice(old->toAtom(), arr({i(0), i(1)})); }).first, 1069);
  // The refused splice before this left the 1 in place, so inserting at 0 gives [5, 1]; the two
  // pops then take 1 first and 5 second.
  EXPECT_NE(arrays()->_splice(old->toAtom(), arr({i(0), i(0), i(5)})), nullptr);
  EXPECT_EQ(old->pop(), i(1));
  EXPECT_EQ(old->pop(), i(5));
}

// A subclass's length accessor is script code and may change the array's
// form: the first read either stores a far element (the array turns sparse
// and longer) or deletes most elements (it turns sparse, the length stays).
// The block shortcuts must look at the form after reading the length.
TEST_F(ArrayTest, ShortcutsLookAtTheFormAfterTheLengthAccessorRan) {
  bw::BlockWriter w;
  auto& p = w.pool();
  bw::ClassDesc d(p.publicName("Changing"), w.addMethod(bw::MethodDesc()), w.addMethod(bw::MethodDesc()));
  d.extends(p.publicName("Array"));
  uint32_t lengthGetter = w.addMethod(bw::MethodDesc());
  // The natives write the new length back through the property as well, so a getter without a
  // setter would not do for an operation that shortens the array.
  uint32_t lengthSetter = w.addMethod(bw::MethodDesc());
  d.instanceTrait(bw::Trait::getter(p.publicName("length"), lengthGetter));
  d.instanceTrait(bw::Trait::setter(p.publicName("length"), lengthSetter));
  w.addClass(d);
  w.addScript(bw::ScriptDesc(w.addMethod(bw::MethodDesc())));
  ConstantPool* pool = read(w.finish());
  enum Change { kNone, kGrow, kThin };
  // Static because the accessor bodies capture nothing. It is a one-shot: the getter acts on the
  // value and resets it to kNone, so later reads of the length leave the array alone.
  static Change change;
  on(pool, pool->methods[lengthGetter], [](MethodEnv*, int32_t, Atom* argv) {
    ArrayObject* a = static_cast<ScriptObject*>(atomPointer(argv[0]))->toArrayObject();
    if (change == kGrow) a->setUintProperty(1000, atomFromInt32(1000));
    if (change == kThin)
      for (uint32_t k = 1; k <= 32; ++k) a->delUintProperty(k);
    change = kNone;
    // Read after the change, so the caller gets the length that goes with the new form: 1001 after
    // kGrow, 40 after kThin.
    return atomFromUint32(a->getLength());
  });
  on(pool, pool->methods[lengthSetter], [](MethodEnv*, int32_t, Atom* argv) {
    static_cast<ScriptObject*>(atomPointer(argv[0]))->toArrayObject()->setLength(uint32_t(atomToNumber(argv[1])));
    return kUndefinedAtom;
  });
  GCRoot<AbcEnv> env(c(), AbcEnv::create(pool, domainEnv_->get()));
  testing::RcRoot<ClassClosure> cls(c(), top()->newClass(pool->instanceTraits[0], arrays(), top()->builtinScope()));

  struct Case {
    const char* what;
    Change change;
    std::function<Atom(ArrayObject*)> op;
    Atom result;
    std::vector<std::pair<uint32_t, int32_t>> expected;  // index, value
    uint32_t length;
  };
  // After growing, the length is 1001 and index n goes to 1000 - n: 39 to 961, 1000 to 0. After
  // thinning, the shift answers the 0 and moves 33 to 32 and 39 to 38, ending with a length of 39.
  // Using the old dense part would miss or misplace these.
  const Case cases[] = {
      {"_reverse", kGrow, [&](ArrayObject* a) { return i(arrays()->_reverse(a->toAtom()) == a->toAtom()); },
       i(1), {{0, 1000}, {961, 39}, {1000, 0}}, 1001},
      {"_shift", kThin, [&](ArrayObject* a) { return arrays()->_shift(a->toAtom()); }, i(0),
       {{32, 33}, {38, 39}}, 39},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Atom argv[1] = {0};
    ArrayObject* a = static_cast<ScriptObject*>(atomPointer(cls->construct(0, argv)))->toArrayObject();
    ASSERT_NE(a, nullptr);
    for (int32_t v = 0; v < 40; ++v) {
      Atom x = i(v);
      a->push(1, &x);
    }
    // Armed only after the 40 pushes, so that the change happens during the operation under test
    // and not while the array is being filled.
    change = k.change;
    EXPECT_EQ(k.op(a), k.result);
    EXPECT_TRUE(a->isSparse());
    for (auto [index, value] : k.expected) EXPECT_EQ(a->getUintProperty(index), i(value)) << index;
    EXPECT_EQ(a->getLength(), k.length);
    // Elements written afterwards and deleted again leave nothing behind.
    a->setUintProperty(0, i(7));
    a->delUintProperty(0);
    EXPECT_FALSE(a->hasUintProperty(0));
  }
}

// Integers and doubles that are not indexes become names, and those that are reach the elements.
TEST_F(ArrayTest, ElementAccessByIntAndDouble) {
  ArrayObject* a = arr({i(0), i(1)});
  // -1 is no index, so the value is kept under the name "-1" and the length stays 2; the store at
  // 2 is what raises it to 3.
  a->setIntIndex(-1, i(9));
  a->setIntIndex(2, i(2));
  EXPECT_EQ(a->getLength(), 3u);
  EXPECT_EQ(a->getIntIndex(-1), i(9));
  EXPECT_EQ(a->getAtomProperty(str("-1")), i(9));
  EXPECT_EQ(a->getDoubleIndex(2.0), i(2));
  a->setAtomProperty(str("1.5"), i(7));
  EXPECT_EQ(a->getDoubleIndex(1.5), i(7));
  // Negative zero compares equal to zero and must reach index 0, not a property with some other
  // name.
  EXPECT_EQ(a->getDoubleIndex(-0.0), i(0));
  // One past the largest index is a name even when given as a whole double, and nothing is stored
  // under it.
  EXPECT_EQ(a->getDoubleIndex(4294967295.0), kUndefinedAtom);
}

TEST_F(ArrayTest, AllocationAndDenseCopies) {
  Atom vs[3] = {i(1), str("x"), i(3)};
  ArrayObject* a = arrays()->newArrayFromValues(vs, 3);
  EXPECT_EQ(shape(a), "0/3/3/3");
  // The copy holds the same atoms as the source, so the string compares equal as an atom and not
  // just by its text.
  Atom* copy = a->copyDenseValues();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy[1], vs[1]);
  // A capacity of 10 reserves room but stores no values; with nothing to copy the answer is null,
  // which callers have to expect.
  EXPECT_EQ(arrays()->newArray(10)->copyDenseValues(), nullptr);
  EXPECT_GE(a->bytesUsed(), sizeof(ArrayObject));
  // A reservation is a hint, bounded whatever length it names.
  EXPECT_LT(arrays()->newArray(3000000000u)->bytesUsed(), size_t(16) << 20);
}

}  // namespace
}  // namespace tq
