// The values that cross between workers, made in one toplevel and
// materialized in another (and on another thread's core): copied numbers
// and booleans with the integral-double rule, AMF3 copies of everything
// else (a fresh copy per materialization, functions dropped, cycles kept,
// floats kept), byte arrays shared or copied by their flag, mutexes by
// state, and the encoder's error raised in the sender with no item made.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/channel/value_items.h"
#include "vm/builtins/concurrent/concurrent_objects.h"
#include "vm/core/errors/exception.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/workers/item_queue.h"
#include "vm/library/builtin/builtin_test_core.h"

namespace tq {
namespace {

class ChannelItemsTest : public BuiltinLibraryCoreTest {
 protected:
  void SetUp() override {
    BuiltinLibraryCoreTest::SetUp();
    other_ = std::make_unique<GCRoot<Toplevel>>(heap_->c(), createBuiltinToplevel(core_.get(), nullptr));
  }
  void TearDown() override {
    other_.reset();
    BuiltinLibraryCoreTest::TearDown();
  }
  Toplevel* there() { return other_->get(); }
  // What `value` becomes in the other toplevel.
  Atom cross(Atom value) {
    std::unique_ptr<ChannelItem> item(makeValueItem(top(), value));
    return item ? item->materialize(there()) : kUndefinedAtom;
  }
  Atom str(const char* s) { return core_->internStringUTF8(s)->toAtom(); }
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  Atom get(Atom o, const char* name) { return there()->getPublicProperty(o, name); }
  ScriptObject* newObject() {
    ClassClosure* o = top()->objectClass();
    return ScriptObject::create(o->instanceVTable(), o->prototype());
  }
  ArrayObject* newArray(std::initializer_list<Atom> values) {
    ClassClosure* a = top()->builtinClass(builtin_classes::kArray);
    ArrayObject* array = ArrayObject::create(a->instanceVTable(), a->prototype());
    uint32_t i = 0;
    for (Atom v : values) array->setUintProperty(i++, v);
    return array;
  }
  MutexObject* mutex() {
    Atom argv[1] = {cls(MutexObject::kClassNumber)->toAtom()};
    return static_cast<MutexObject*>(atomPointer(cls(MutexObject::kClassNumber)->construct(0, argv)));
  }
  std::unique_ptr<GCRoot<Toplevel>> other_;
};

TEST_F(ChannelItemsTest, PlainValuesAndTheIntegralDoubleRule) {
  Collector* c = heap_->c();
  EXPECT_EQ(makeValueItem(top(), kUndefinedAtom), nullptr);
  EXPECT_EQ(cross(kUndefinedAtom), kUndefinedAtom);
  EXPECT_EQ(cross(kNullObjectAtom), kNullObjectAtom);  // crosses serialized
  EXPECT_EQ(cross(atomFromInt32(7)), atomFromInt32(7));
  EXPECT_EQ(cross(atomFromInt64(int64_t(1) << 40)), atomFromInt64(int64_t(1) << 40));
  EXPECT_EQ(cross(kTrueAtom), kTrueAtom);
  EXPECT_EQ(cross(kFalseAtom), kFalseAtom);
  Atom half = cross(atomBoxDouble(c, 2.5));
  ASSERT_TRUE(atomIsDouble(half));
  EXPECT_EQ(atomDoubleValue(half), 2.5);
  // A boxed 3.0 arrives as the integer 3; -0 stays a double.
  EXPECT_EQ(cross(atomBoxDouble(c, 3.0)), atomFromInt32(3));
  Atom negZero = cross(atomBoxDouble(c, -0.0));
  ASSERT_TRUE(atomIsDouble(negZero));
  EXPECT_TRUE(std::signbit(atomDoubleValue(negZero)));
  Atom big = cross(atomBoxDouble(c, 4294967296.0));
  ASSERT_TRUE(atomIsDouble(big));
  EXPECT_EQ(atomDoubleValue(big), 4294967296.0);
  EXPECT_TRUE(std::isnan(atomDoubleValue(cross(atomBoxDouble(c, NAN)))));
  // A float is a value: it crosses (serialized) rather than arriving undefined.
  Atom f = cross(atomBoxFloat(c, 1.5f));
  ASSERT_TRUE(atomIsFloat(f));
  EXPECT_EQ(atomFloatValue(f), 1.5f);
  EXPECT_EQ(text(cross(str("h\xc3\xa9llo"))), "h\xc3\xa9llo");
}

// Objects arrive as copies: a cycle stays a cycle, a function in an array
// leaves a hole, and each materialization is a new object.
TEST_F(ChannelItemsTest, ObjectsArriveAsIndependentCopies) {
  ScriptObject* o = newObject();
  top()->setPublicProperty(o->toAtom(), "n", atomFromInt32(5));
  top()->setPublicProperty(o->toAtom(), "self", o->toAtom());
  std::unique_ptr<ChannelItem> item(makeValueItem(top(), o->toAtom()));
  ASSERT_NE(item, nullptr);
  Atom a = item->materialize(there());
  Atom b = item->materialize(there());
  EXPECT_NE(a, o->toAtom());
  EXPECT_NE(a, b);
  EXPECT_EQ(get(a, "n"), atomFromInt32(5));
  EXPECT_EQ(get(a, "self"), a);
  EXPECT_EQ(get(b, "self"), b);
  // Changing the sender's object after the item was made changes nothing.
  top()->setPublicProperty(o->toAtom(), "n", atomFromInt32(6));
  EXPECT_EQ(get(item->materialize(there()), "n"), atomFromInt32(5));

  Atom fn = top()->getPublicProperty(top()->objectClass()->prototype()->toAtom(), "toString");
  Atom withFn = cross(newArray({atomFromInt32(1), fn, atomFromInt32(3)})->toAtom());
  EXPECT_EQ(text(withFn), "1,,3");
  EXPECT_EQ(get(withFn, "1"), kUndefinedAtom);
  // A hundred levels deep.
  ScriptObject* deep = newObject();
  ScriptObject* at = deep;
  for (int i = 0; i < 100; ++i) {
    ScriptObject* next = newObject();
    top()->setPublicProperty(at->toAtom(), "next", next->toAtom());
    at = next;
  }
  top()->setPublicProperty(at->toAtom(), "end", kTrueAtom);
  Atom walk = cross(deep->toAtom());
  for (int i = 0; i < 100; ++i) walk = get(walk, "next");
  EXPECT_EQ(get(walk, "end"), kTrueAtom);
}

// The encoder's refusal is the sender's error and makes no item.
TEST_F(ChannelItemsTest, ANamespaceIsRefusedInTheSender) {
  int32_t id = 0;
  try {
    std::unique_ptr<ChannelItem> item(makeValueItem(top(), top()->publicNamespace()->toAtom()));
    ADD_FAILURE() << "an item was made";
  } catch (const ScriptException& x) {
    id = int32_t(atomToNumber(top()->getPublicProperty(x.exception->value(), "errorID")));
  }
  EXPECT_EQ(id, 2004);
}

// A shareable array arrives over the same bytes, a plain one as a copy;
// the same Mutex twice arrives as one object in the receiving toplevel.
TEST_F(ChannelItemsTest, ByteArraysByFlagAndMutexesByState) {
  ByteArrayObject* shared = byteArrayClassOf(top())->constructNoArgs();
  shared->set_shareable(true);
  shared->bytes().writeByte(1);
  ByteArrayObject* plain = byteArrayClassOf(top())->constructNoArgs();
  plain->bytes().writeByte(1);
  auto* sharedThere = static_cast<ByteArrayObject*>(atomPointer(cross(shared->toAtom())));
  auto* plainThere = static_cast<ByteArrayObject*>(atomPointer(cross(plain->toAtom())));
  shared->set_position(0);
  shared->bytes().writeByte(9);
  plain->set_position(0);
  plain->bytes().writeByte(9);
  EXPECT_EQ(sharedThere->bytes().buffer()->data()[0], 9);
  EXPECT_EQ(plainThere->bytes().buffer()->data()[0], 1);

  MutexObject* m = mutex();
  Atom first = cross(m->toAtom());
  Atom second = cross(m->toAtom());
  EXPECT_NE(first, m->toAtom());
  EXPECT_EQ(first, second);
  EXPECT_EQ(static_cast<MutexObject*>(atomPointer(first))->state(), m->state());
}

// Items made here, queued, and materialized by another thread's core in a
// heap of its own: the queue hands over items, never collected pointers.
TEST_F(ChannelItemsTest, QueuedItemsMaterializeOnAnotherThreadsCore) {
  ItemQueue queue;
  ScriptObject* o = newObject();
  top()->setPublicProperty(o->toAtom(), "answer", atomFromInt32(49));
  queue.enqueue(makeValueItem(top(), atomFromInt32(7)));
  queue.enqueue(makeValueItem(top(), kUndefinedAtom));
  queue.enqueue(makeValueItem(top(), o->toAtom()));
  std::string seen;
  std::thread receiver([&] {
    installRecordBuiltinLibraryLoader();
    testing::ThreadHeap heap;
    exec::ExecutionManager exec;
    testing::WorkerTestCore core(heap.c(), nullptr, &exec);
    builtin_library::initBuiltinsOf(core);
    GCRoot<Toplevel> far(heap.c(), createBuiltinToplevel(&core, nullptr));
    ChannelItem* item = nullptr;
    while (queue.dequeue(&item)) {
      Atom v = item ? item->materialize(far.get()) : kUndefinedAtom;
      delete item;
      if (atomIsObject(v)) v = far->getPublicProperty(v, "answer");
      seen += utf8Text(core.atomToString(v)) + ";";
    }
  });
  receiver.join();
  EXPECT_EQ(seen, "7;undefined;49;");
}

}  // namespace
}  // namespace tq
