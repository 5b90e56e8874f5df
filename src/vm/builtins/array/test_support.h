// The object model's test world with Array bound as class 10 through its
// native class record, a constructor standing in for the script half
// (new Array(n) sets the length, any other arguments become the elements),
// and helpers to build and print arrays.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include "gc/collector/heap_graph.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/model_world.h"

namespace tq::testing {

class ArrayWorld : public ModelWorld {
 public:
  void setUpArrays(const CollectorConfig& config = CollectorConfig(), bool poisonFrees = false,
                   const std::vector<std::pair<uint32_t, const NativeClassRecord*>>& more = {}) {
    nativeClassRecords = {{ArrayClass::kClassNumber, &kArrayNativeClassRecord}};
    nativeClassRecords.insert(nativeClassRecords.end(), more.begin(), more.end());
    setUp(config, poisonFrees);
    on(builtins_, builtins_->instanceTraits[ArrayClass::kClassNumber]->init(), arrayConstructor);
    // A block of free functions the tests give C++ entries.
    bw::BlockWriter w;
    for (uint32_t k = 0; k < kFunctions; ++k) w.addMethod(bw::MethodDesc());
    w.addScript(bw::ScriptDesc(w.addMethod(bw::MethodDesc())));
    functionPool_ = read(w.finish());
    functionEnv_ = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(functionPool_, domainEnv_->get()));
    nextFunction_ = 0;
  }
  void tearDownArrays() {
    functionEnv_.reset();
    tearDown();
  }

  // A new function whose calls run `impl` (argv[0] the receiver).
  FunctionObject* function(MethodImpl impl) {
    EXPECT_LT(nextFunction_, kFunctions);
    MethodInfo* m = functionPool_->methods[nextFunction_++];
    on(functionPool_, m, impl);
    FunctionEnv* env = FunctionEnv::create(m, top()->builtinScope());
    ClassClosure* fc = top()->functionClass();
    return FunctionObject::create(fc->instanceVTable(), env, fc->prototype());
  }

  static Atom arrayConstructor(MethodEnv*, int32_t argc, Atom* argv) {
    auto* a = static_cast<ScriptObject*>(atomPointer(argv[0]))->toArrayObject();
    if (argc == 1 && atomIsNumber(argv[1]))
      a->setLength(uint32_t(atomToInt32(argv[1])));
    else
      a->push(argc, argv + 1);
    return kUndefinedAtom;
  }

  ArrayClass* arrays() { return arrayClassOf(top()); }
  ArrayObject* arr(std::initializer_list<Atom> values) {
    return arrays()->newArrayFromValues(values.begin(), uint32_t(values.size()));
  }
  // new Array(n)
  ArrayObject* sized(uint32_t n) {
    ArrayObject* a = arrays()->newArray();
    a->setLength(n);
    return a;
  }
  Atom i(int32_t v) { return atomFromInt32(v); }

  // Elements as text: "1,2,_,x" with "_" for a missing element and "u" for
  // undefined (the length decides how many are shown).
  std::string elements(ScriptObject* o) {
    std::string out;
    uint32_t len = o->getLengthProperty();
    for (uint32_t k = 0; k < len; ++k) {
      if (k) out += ",";
      if (!o->hasUintProperty(k)) {
        out += "_";
        continue;
      }
      Atom v = o->getUintProperty(k);
      out += atomIsUndefined(v) ? "u" : text(v);
    }
    return out;
  }
  // The representation: "start/used/denseLength/length".
  static constexpr uint32_t kFunctions = 16;
  ConstantPool* functionPool_ = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> functionEnv_;
  uint32_t nextFunction_ = 0;

  static std::string shape(const ArrayObject* a) {
    return std::to_string(a->denseStart()) + "/" + std::to_string(a->denseUsed()) + "/" +
           std::to_string(a->denseLength()) + "/" + std::to_string(a->getLength());
  }
};

// Runs the enclosed code as content of a compatibility level: a host context
// link whose compatibility set is made for that level.
class CompatLevelScope {
 public:
  CompatLevelScope(Collector* c, ScriptCore* core, int32_t level)
      : context_{nullptr, CompatibilityFlags::create(c, level)},
        scope_(core, reinterpret_cast<uintptr_t>(context_) | CallFrameLink::kHostContextBit) {}

 private:
  void* context_[2];
  CallFrameScope scope_;
};

// What one object reports to a heap-graph walk: its owned blocks and its
// value words, strong and weak, in report order, kept inline so that the
// recorder (on the test's stack) holds them where the collector looks.
class HeapGraphRecorder : public HeapGraphVisitor {
 public:
  struct Words {
    uintptr_t at[16] = {};
    size_t count = 0;
    void push(uintptr_t w) {
      ASSERT_LT(count, 16u);
      at[count++] = w;
    }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    bool operator==(std::initializer_list<uintptr_t> want) const {
      return std::equal(at, at + count, want.begin(), want.end());
    }
  };
  explicit HeapGraphRecorder(const RcObjectBase* owner) : owner_(owner) {}
  void visitBlock(const RcObjectBase* owner, const void* block) override {
    EXPECT_EQ(owner, owner_);
    EXPECT_NE(block, nullptr);
    blocks.push(reinterpret_cast<uintptr_t>(block));
  }
  void visitValue(const RcObjectBase* owner, uintptr_t word, bool weak) override {
    EXPECT_EQ(owner, owner_);
    (weak ? weakValues : values).push(word);
  }
  bool holds(Atom a) const { return std::count(values.at, values.at + values.count, a) != 0; }

  Words blocks, values, weakValues;

 private:
  const RcObjectBase* owner_;
};

class ArrayTest : public ::testing::Test, public ArrayWorld {
 protected:
  void SetUp() override { setUpArrays(); }
  void TearDown() override {
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    tearDownArrays();
  }
};

}  // namespace tq::testing
