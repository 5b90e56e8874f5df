#include "vm/exec/loader/script_init.h"

#include "vm/core/model/model_fixture.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pc/record.h"

namespace tq {
namespace {

namespace bw = tq::blockwriter;

// A library block with `scripts` scripts, script i defining the slot "s<i>".
std::vector<uint8_t> blockWithScripts(int scripts) {
  bw::BlockWriter w;
  auto& p = w.pool();
  for (int i = 0; i < scripts; ++i) {
    std::string name = "s" + std::to_string(i);
    w.addScript(bw::ScriptDesc(w.addMethod(bw::MethodDesc()))
                    .trait(bw::Trait::slot(p.publicName(name), 1)));
  }
  return w.finish();
}

// The world's test entries, counting the methods a load announces.
class AnnouncedMethods final : public ExecutionManager {
 public:
  explicit AnnouncedMethods(testing::TestExecution* entries) : entries_(entries) {}
  MethodImpl prepareEnv(MethodEnv* env) override { return entries_->prepareEnv(env); }
  void registerMethod(MethodInfo*) override { ++count; }
  int count = 0;

 private:
  testing::TestExecution* entries_;
};

class ScriptInitTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    execution_ = &announced_;
    ModelTest::SetUp();
  }
  AnnouncedMethods announced_{&exec_};
  ScriptEnv* load(const std::vector<uint8_t>& block, pc::AotAbcInfo& record, void* context) {
    record.block = block.data();
    record.blockLength = block.size();
    AbcLoadContext ctx = AbcLoadContext::forRecord(record, false);
    return loadAndInitBlock(env_.get(), block, top(), domainEnv_->get(), context, 82, &ctx);
  }
};

// The entry script is the last; every script is registered with the domain
// environment, its block environment carries the code context, and a second
// load of the record finds the same environments.
TEST_F(ScriptInitTest, EveryScriptGetsAnEnvironmentAndTheLastIsTheEntry) {
  static const std::vector<uint8_t> block = blockWithScripts(3);
  static pc::AotAbcInfo record;
  int context = 0;
  ScriptEnv* entry = load(block, record, &context);
  ASSERT_NE(entry, nullptr);
  ConstantPool* pool = entry->method()->pool();
  ASSERT_EQ(pool->scriptTraits.size(), 3u);
  EXPECT_EQ(entry->method(), pool->scriptTraits[2]->init());
  EXPECT_EQ(entry->abcEnv()->codeContext(), &context);
  for (Traits* st : pool->scriptTraits)
    EXPECT_NE(domainEnv_->get()->lookupScriptEnvironment(st->init(), nullptr), nullptr);
  EXPECT_FALSE(entry->initialized()) << "running the entry is the caller's business";
  EXPECT_EQ(announced_.count, 3) << "each method read is announced to the execution manager once";
  EXPECT_EQ(load(block, record, &context), entry);
  EXPECT_EQ(announced_.count, 3);
  // A definition of a script that has not run is found, and running it
  // makes its global; the script environment is its table's initializer
  // environment, before and after the run (no second one is made for it).
  MethodEnv* first = domainEnv_->get()->lookupScriptEnvironment(pool->scriptTraits[0]->init(), nullptr);
  EXPECT_EQ(first->vtable()->init(), first);
  core()->config().verbose |= kVerboseTraits;
  EXPECT_NE(static_cast<ScriptEnv*>(first)->initGlobal(), nullptr);
  core()->config().verbose &= ~kVerboseTraits;
  EXPECT_EQ(first->vtable()->init(), first);
  EXPECT_EQ(consoleText().find("re-register"), std::string::npos) << consoleText();
}

TEST_F(ScriptInitTest, BlockWithoutScriptsHasNoEntryPoint) {
  static const std::vector<uint8_t> block = blockWithScripts(0);
  static pc::AotAbcInfo record;
  int context = 0;
  EXPECT_EQ(raised([&] { load(block, record, &context); }),
            std::make_pair(1047, std::string("VerifyError")));
}

uint64_t activationInit(MethodEnv*, int32_t, uint64_t*) {
  return kUndefinedAtom;
}

// A script initializer needing an activation takes the activation
// initializer its record gives, as a precompiled method under the record's
// number; the script and activation traits are completed before anything
// runs.
TEST_F(ScriptInitTest, ScriptActivationTakesTheRecordsInitializer) {
  static const std::vector<uint8_t> block = [] {
    bw::BlockWriter w;
    auto& p = w.pool();
    bw::MethodDesc init;
    init.flags = uint8_t(mflags::kNeedActivation);
    uint32_t id = w.addMethod(init);
    bw::BodyDesc body(id, {});
    body.traits.push_back(bw::Trait::slot(p.publicName("local"), 1));
    w.addBody(body);
    w.addScript(bw::ScriptDesc(id));
    return w.finish();
  }();
  static const pc::ActivationInit inits[1] = {{5, 0, activationInit}};
  static pc::AotAbcInfo record;
  record.methodCount = 1;
  record.activationInits = inits;
  int context = 0;
  ScriptEnv* entry = load(block, record, &context);
  Traits* activation = entry->method()->activationTraits();
  ASSERT_NE(activation, nullptr);
  MethodInfo* m = activation->init();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->id(), 5);
  EXPECT_EQ(m->thunk(), &activationInit);
  EXPECT_TRUE(m->extraFlags() & mextra::kPrecompiled);
  EXPECT_TRUE(activation->hasFlag(tflags::kResolvedHookRan));
  EXPECT_TRUE(entry->method()->declarer()->hasFlag(tflags::kResolvedHookRan));
}

// A movie's record names dependents: the first load reads each one the
// core has not read, depth first (a dependent's own dependents too), and
// makes their scripts' environments; a record read before is skipped, so a
// cycle ends, and a second call reads nothing. A record read with native
// tables (a library's) brings no dependents in.
TEST_F(ScriptInitTest, DependentRecordsLoadOnceDepthFirst) {
  static const std::vector<uint8_t> movie = blockWithScripts(1), dep = blockWithScripts(2),
                                    nested = blockWithScripts(1), library = blockWithScripts(1),
                                    unused = blockWithScripts(1);
  static pc::AotAbcInfo movieRec, depRec, nestedRec, libraryRec, unusedRec;
  static const pc::AotAbcInfo* const movieDeps[] = {&depRec, nullptr};
  static const pc::AotAbcInfo* const depDeps[] = {&nestedRec, &movieRec, nullptr};  // back to the movie
  static const pc::AotAbcInfo* const libraryDeps[] = {&unusedRec, nullptr};
  movieRec.dependents = movieDeps;
  depRec.dependents = depDeps;
  libraryRec.dependents = libraryDeps;
  for (auto [rec, block] : {std::pair{&depRec, &dep}, {&nestedRec, &nested}, {&unusedRec, &unused}}) {
    rec->block = block->data();
    rec->blockLength = block->size();
  }
  int context = 0;
  ASSERT_NE(load(movie, movieRec, &context), nullptr);
  libraryRec.block = library.data();
  libraryRec.blockLength = library.size();
  static const NativeClassRecord noClasses[] = {{.classNumber = -1}};
  libraryRec.nativeClasses = noClasses;
  libraryRec.classCount = 1;
  AbcLoadContext libraryCtx = AbcLoadContext::forRecord(libraryRec, true);
  ASSERT_TRUE(libraryCtx.hasNatives());
  ASSERT_NE(loadAbcBlock(env_.get(), library, top()->raiser(), &libraryCtx, 82), nullptr);
  EXPECT_EQ(loadedRecordsWithoutNatives(core()), (std::vector<const pc::AotAbcInfo*>{&movieRec}));

  loadDependentBlocks(env_.get(), top(), domainEnv_->get(), &context);
  EXPECT_EQ(loadedRecordsWithoutNatives(core()),
            (std::vector<const pc::AotAbcInfo*>{&movieRec, &depRec, &nestedRec}));
  EXPECT_EQ(libraryPool(core(), unusedRec), nullptr) << "a library's dependents are not loaded";
  for (const pc::AotAbcInfo* rec : {&depRec, &nestedRec}) {
    ConstantPool* pool = libraryPool(core(), *rec);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->hookContext, rec);
    for (Traits* st : pool->scriptTraits) {
      MethodEnv* env = domainEnv_->get()->lookupScriptEnvironment(st->init(), nullptr);
      ASSERT_NE(env, nullptr);
      EXPECT_EQ(static_cast<ScriptEnv*>(env)->abcEnv()->codeContext(), &context);
    }
  }
  int methods = announced_.count;
  loadDependentBlocks(env_.get(), top(), domainEnv_->get(), &context);
  EXPECT_EQ(announced_.count, methods) << "nothing is read twice";
  EXPECT_EQ(depRec.pools.size(), 1u);
}

}  // namespace
}  // namespace tq
