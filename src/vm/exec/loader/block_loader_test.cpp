/*
 * Exercises block loading end to end: small blocks are generated in memory, wrapped in registered
 * records, and loaded through stubs or contexts into a core that BlockFixture supplies. Errors
 * surface as RaisedError exceptions, which the fixture class turns into values to compare. The
 * tests watch three pieces of state together: the record's own pool list, the core's list behind
 * libraryPool, and the environment's pool count. Records register on construction and unregister
 * on destruction in a process-wide list, so a test's outcome depends on which records are alive
 * and in what order they were made.
 */
#include "vm/exec/loader/block_loader.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "vm/exec/reader/block_fixture.h"

namespace tq {
namespace {

using testing::BlockFixture;
namespace bw = tq::blockwriter;

// A small library block: one class and a script.
const std::vector<uint8_t>& libraryBlock() {
  // Built once and kept for the whole process, because a record stores only the pointer and length
  // of its block.
  static const std::vector<uint8_t> bytes = [] {
    bw::BlockWriter w;
    w.addClass(BlockFixture::newClass(w, "Widget", "Object"));
    BlockFixture::addScript(w);
    return w.finish();
  }();
  return bytes;
}

// The same block cut short: its version word is fine, its body is not.
const std::vector<uint8_t>& brokenBlock() {
  // Twelve bytes are the 4-byte version word plus 8 bytes of body, so the failure comes from
  // reading the body and not from the version check.
  static const std::vector<uint8_t> bytes(libraryBlock().begin(), libraryBlock().begin() + 12);
  return bytes;
}

// Forty hex digits for the 20 digest bytes. Records made without an explicit digest all share this
// one, so a stub for any of them finds whichever was registered first.
constexpr const char* kDigestHex = "00112233445566778899aabbccddeeff01234567";

// A record over a block (no functions: every method runs nowhere, which
// loading does not care about).
struct TestRecord {
  // The movie record list keeps the address of `record`, so a TestRecord has to stay where it was
  // constructed; a copy or move would not be registered.
  explicit TestRecord(const std::vector<uint8_t>& block, const char* hex = kDigestHex) {
    record.digest = pc::Digest::fromHex(hex);
    record.block = block.data();
    record.blockLength = block.size();
    registerMovieRecord(&record);
  }
  ~TestRecord() { unregisterMovieRecord(&record); }
  // Four zero bytes as the version word and then the digest: 4 + 20 = 24 bytes, exactly
  // kStubLength.
  std::vector<uint8_t> stub() const {
    std::vector<uint8_t> s(4, 0);
    s.insert(s.end(), record.digest.bytes, record.digest.bytes + 20);
    return s;
  }
  pc::AotAbcInfo record;
};

class BlockLoaderTest : public ::testing::Test {
 protected:
  // Records outlive cores (they are static in a build), so they come first.
  std::deque<TestRecord> records;
  // Members are destroyed in reverse order, so the core goes first. Its teardown calls
  // `pools.remove` on each record it read, which needs those records still alive.
  BlockFixture fx;
  // A deque's emplace_back leaves existing elements in place, so earlier references and registered
  // addresses stay valid as records are added.
  TestRecord& record(const std::vector<uint8_t>& block) { return records.emplace_back(block); }
  ConstantPool* load(const std::vector<uint8_t>& bytes, const AbcLoadContext* ctx = nullptr) {
    return loadAbcBlock(&fx.env, bytes, &fx.raiser, ctx, 82);
  }
  // Returns an empty optional when the load succeeds. Only RaisedError is caught; another
  // exception type would escape and fail the test.
  std::optional<RaisedError> loadError(const std::vector<uint8_t>& bytes,
                                       const AbcLoadContext* ctx = nullptr) {
    try {
      load(bytes, ctx);
    } catch (const RaisedError& e) {
      return e;
    }
    return std::nullopt;
  }
};

TEST_F(BlockLoaderTest, StubLoadsItsRecordOncePerCore) {
  TestRecord& lib = record(libraryBlock());
  // Compared as a difference, so the result doesn't depend on how many pools the fixture starts
  // with.
  size_t before = fx.env.poolCount();
  ConstantPool* first = load(lib.stub());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(load(lib.stub()), first);
  EXPECT_EQ(fx.env.poolCount(), before + 1);  // read once
  EXPECT_EQ(lib.record.pools.size(), 1u);
  EXPECT_EQ(libraryPool(fx.core.get(), lib.record), first);
  // The resolved-type hook gets this pointer as its context and casts it back to the record to
  // reach `linkHook`.
  EXPECT_EQ(first->hookContext, &lib.record);
  // The total grows only when a new cell is added, so the second load must not have counted the
  // methods again.
  EXPECT_EQ(loadedMethodTotal(fx.core.get()), first->methodCount());
  EXPECT_NE(fx.env.findType(fx.env.publicNamespace(), "Widget"), nullptr);
}

TEST_F(BlockLoaderTest, FirstMatchingRecordInListOrderWins) {
  TestRecord& a = record(libraryBlock());
  // If the search reached this record, its truncated block would raise. Being a local, it dies
  // before the fixture's core, which works because the core made no cell for it.
  TestRecord b(brokenBlock());  // same digest, registered later: never read
  EXPECT_NE(load(a.stub()), nullptr);
  EXPECT_EQ(b.record.pools.size(), 0u);
}

TEST_F(BlockLoaderTest, BadBlocksAndStubs) {
  TestRecord& lib = record(libraryBlock());
  std::vector<uint8_t> offByOne = lib.stub();
  // Byte 23 is the last digest byte (4 + 19); 0x67 becomes 0x66, so the comparison must cover the
  // full digest.
  offByOne[23] ^= 1;
  std::vector<uint8_t> longStub = lib.stub();
  longStub.push_back(0);
  std::vector<uint8_t> realNoContext = lib.stub();
  // The version word is little-endian, minor in bytes 0 and 1, major in bytes 2 and 3. The length
  // stays 24, so the nonzero version alone causes the refusal.
  realNoContext[0] = 16, realNoContext[2] = 46;  // 46.16, 24 bytes
  // The version check runs before the missing context is noticed, hence 1042 here and not 1107.
  std::vector<uint8_t> v4717 = {17, 0, 47, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int id;
    std::vector<std::string> args;
  } cases[] = {
      {"three bytes", {0, 0, 0}, 1107, {}},
      {"digest one byte off", offByOne, 1107, {}},
      {"version 0 of 25 bytes", longStub, 1107, {}},
      {"real bytecode without context", realNoContext, 1107, {}},
      {"the whole library block without context", libraryBlock(), 1107, {}},
      {"47.17", v4717, 1042, {"47", "17"}},
  };
  for (const Case& c : cases) {
    auto e = loadError(c.bytes);
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e->errorClass(), ErrorClass::VerifyError) << c.what;
    EXPECT_EQ(e->id(), c.id) << c.what;
    EXPECT_EQ(e->args(), c.args) << c.what;
  }
  EXPECT_EQ(lib.record.pools.size(), 0u);
}

TEST_F(BlockLoaderTest, UnmatchedStubLogsItsDigest) {
  TestRecord& lib = record(libraryBlock());
  std::vector<uint8_t> stub = lib.stub();
  // Index 4 is the first digest byte, just after the version word, so the logged hex starts with
  // "fe" instead of "00".
  stub[4] = 0xfe;
  ASSERT_TRUE(loadError(stub));
  EXPECT_NE(fx.consoleText().find("digest fe112233445566778899aabbccddeeff01234567"),
            std::string::npos)
      << fx.consoleText();
}

TEST_F(BlockLoaderTest, VerboseTracesTheVersion) {
  TestRecord& lib = record(libraryBlock());
  fx.env.core()->config().verbose |= kVerboseParse;
  load(lib.stub());
  // `rfind` with position 0 tests for a prefix. The zeros come from the stub's own version word,
  // which is traced before the record is looked up.
  EXPECT_EQ(fx.consoleText().rfind("major=0 minor=0\n", 0), 0u)
      << fx.consoleText();
}

// A failed read must not leave a pool a later load would hand out.
TEST_F(BlockLoaderTest, FailedReadLeavesNoEntry) {
  TestRecord& broken = record(brokenBlock());
  // The second attempt matters: an entry left by the first would be returned as a pool instead of
  // raising again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto e = loadError(broken.stub());
    ASSERT_TRUE(e) << attempt;
    EXPECT_EQ(e->id(), 1107);
    EXPECT_EQ(broken.record.pools.size(), 0u);
    EXPECT_EQ(libraryPool(fx.core.get(), broken.record), nullptr);
  }
  EXPECT_EQ(loadedMethodTotal(fx.core.get()), 0u);
}

// An attached debugger hears of each new pool once, with the bytes read and
// the loader's cookie; without one, or for a pool the core had, nothing is
// announced. A failed read announces nothing.
TEST_F(BlockLoaderTest, ReadAndAnnounceTellsTheDebuggerOfNewPools) {
  TestRecord& quiet = record(libraryBlock());
  // Distinct digests keep the stub further down from matching `quiet`, which is registered first
  // and whose pool is already loaded.
  TestRecord& lib = records.emplace_back(libraryBlock(), "1111111111111111111111111111111111111111");
  TestRecord& broken = records.emplace_back(brokenBlock(), "2222222222222222222222222222222222222222");
  int cookie = 0;
  AbcLoadContext quietCtx = AbcLoadContext::forRecord(quiet.record, false);
  ASSERT_NE(readAndAnnounceBlock(&fx.env, libraryBlock(), &fx.raiser, &quietCtx, 82, &cookie), nullptr);
  EXPECT_EQ(fx.core->announcedBlocks, 0) << "no debugger attached";

  fx.core->debuggerAttached = true;
  AbcLoadContext ctx = AbcLoadContext::forRecord(lib.record, false);
  ConstantPool* pool = readAndAnnounceBlock(&fx.env, libraryBlock(), &fx.raiser, &ctx, 82, &cookie);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(fx.core->announcedBlocks, 1);
  EXPECT_EQ(fx.core->lastAnnounced.pool, reinterpret_cast<uintptr_t>(pool));
  EXPECT_EQ(fx.core->lastAnnounced.bytes, libraryBlock().data());
  EXPECT_EQ(fx.core->lastAnnounced.length, libraryBlock().size());
  EXPECT_EQ(fx.core->lastAnnounced.cookie, &cookie);
  EXPECT_EQ(readAndAnnounceBlock(&fx.env, libraryBlock(), &fx.raiser, &ctx, 82, &cookie), pool);
  EXPECT_EQ(fx.core->announcedBlocks, 1) << "a pool the core had is no news";

  TestRecord& movie = records.emplace_back(libraryBlock(), "3333333333333333333333333333333333333333");
  std::vector<uint8_t> stub = movie.stub();
  // With no context, a rise in the core's pool count is what marks this as a new pool. The
  // repeated load leaves the count alone.
  ConstantPool* moviePool = readAndAnnounceBlock(&fx.env, stub, &fx.raiser, nullptr, 82, nullptr);
  EXPECT_EQ(fx.core->announcedBlocks, 2);
  EXPECT_EQ(fx.core->lastAnnounced.pool, reinterpret_cast<uintptr_t>(moviePool));
  EXPECT_EQ(readAndAnnounceBlock(&fx.env, stub, &fx.raiser, nullptr, 82, nullptr), moviePool);
  EXPECT_EQ(fx.core->announcedBlocks, 2) << "a stub's record read before is no news";

  AbcLoadContext brokenCtx = AbcLoadContext::forRecord(broken.record, false);
  // The exception leaves readAndAnnounceBlock before it reaches the announcement.
  EXPECT_THROW(readAndAnnounceBlock(&fx.env, brokenBlock(), &fx.raiser, &brokenCtx, 82, nullptr), RaisedError);
  EXPECT_EQ(fx.core->announcedBlocks, 2);
}

TEST(BlockLoaderCores, TeardownDropsTheCoreEntry) {
  TestRecord lib(libraryBlock());
  uint64_t firstSerial;
  {
    BlockFixture fx;
    // Copied out because the core is gone by the time the serials are compared.
    firstSerial = fx.core->serial();
    loadAbcBlock(&fx.env, lib.stub(), &fx.raiser, nullptr, 82);
    EXPECT_EQ(lib.record.pools.size(), 1u);
  }
  EXPECT_EQ(lib.record.pools.size(), 0u);
  BlockFixture next;  // may sit at the freed core's address; its serial is new
  EXPECT_NE(next.core->serial(), firstSerial);
  // The lookup walks the new core's own list, which is still empty, so the earlier core's pool
  // can't turn up.
  EXPECT_EQ(libraryPool(next.core.get(), lib.record), nullptr);
  size_t before = next.env.poolCount();
  ConstantPool* pool = loadAbcBlock(&next.env, lib.stub(), &next.raiser, nullptr, 82);
  EXPECT_EQ(next.env.poolCount(), before + 1);
  EXPECT_EQ(libraryPool(next.core.get(), lib.record), pool);
}

// Two worker cores loading one record at once each get a pool of their own.
TEST(BlockLoaderCores, TwoCoresOnTwoThreads) {
  TestRecord lib(libraryBlock());
  // The process heap is made once, before either thread could race to make it.
  testing::ProcessHeapReady heapReady;
  std::atomic<int> loaded{0};
  // Waits until `all` arrivals have been counted. The counter isn't reset, so the second meeting
  // of two threads waits for 4.
  auto meet = [](std::atomic<int>& n, int all) {
    ++n;
    while (n.load() < all) std::this_thread::yield();
  };
  auto worker = [&](ConstantPool** out) {
    BlockFixture fx;
    for (int i = 0; i < 20; ++i) {
      ConstantPool* p = loadAbcBlock(&fx.env, lib.stub(), &fx.raiser, nullptr, 82);
      if (i == 0) *out = p;
      EXPECT_EQ(p, *out);
      EXPECT_EQ(libraryPool(fx.core.get(), lib.record), p);
    }
    // Both entries are live between the two meetings; the cores go after.
    meet(loaded, 2);
    // EXPECT rather than ASSERT: an early return here would skip the second meeting and leave the
    // other thread spinning.
    EXPECT_EQ(lib.record.pools.size(), 2u);
    meet(loaded, 4);
  };
  ConstantPool* a = nullptr;
  ConstantPool* b = nullptr;
  std::thread t1(worker, &a), t2(worker, &b);
  t1.join();
  t2.join();
  // Only the addresses are compared, as both pools are gone. They must differ because both pools
  // were alive at the same time between the meetings.
  EXPECT_NE(a, b);
  EXPECT_EQ(lib.record.pools.size(), 0u);
}

// Native tables are applied by number; a number outside the counts is a
// build fault that must never write past a table.
TEST(BlockLoaderContext, RecordTablesByNumber) {
  static uint64_t (*const kFns[3])(MethodEnv*, int32_t, uint64_t*) = {
      nullptr, [](MethodEnv*, int32_t, uint64_t*) -> uint64_t { return 0; }, nullptr};
  // The record receives a bare pointer, so the list closes with an extra entry numbered -1 instead
  // of carrying a length.
  static const NativeMethodRecord kMethods[] = {{2, kFns[1]}, {-1, nullptr}};
  static const NativeClassRecord kClasses[] = {{.classNumber = 1, .instanceSize = 48}, {}};
  // With a count of 3 the valid numbers are 0 to 2, so 3 is the first one out of range; likewise
  // class 2 with a count of 2.
  static const NativeMethodRecord kBadMethods[] = {{3, kFns[1]}, {-1, nullptr}};
  static const NativeClassRecord kBadClasses[] = {{.classNumber = 2}, {}};
  pc::AotAbcInfo r;
  r.functions = kFns;
  r.methodCount = 3;
  r.classCount = 2;
  r.nativeMethods = kMethods;
  r.nativeClasses = kClasses;
  AbcLoadContext ctx = AbcLoadContext::forRecord(r, true);
  EXPECT_EQ(ctx.methodCount, 3u);
  EXPECT_TRUE(ctx.isPrecompiled(1));
  EXPECT_FALSE(ctx.isPrecompiled(0));
  EXPECT_TRUE(ctx.hasNativeMethod(2));
  EXPECT_EQ(ctx.nativeMethod(2), &kMethods[0]);
  ASSERT_EQ(ctx.nativeClasses.size(), 2u);
  EXPECT_EQ(ctx.nativeClasses[1], &kClasses[0]);
  // Without natives the function table still applies, but the counts stay zero. loadRecordBlock
  // relies on this to tell a movie's or dependent record's pool from a library loader's.
  AbcLoadContext movie = AbcLoadContext::forRecord(r, false);
  EXPECT_FALSE(movie.hasNatives());
  EXPECT_EQ(movie.methodCount, 0u);
  EXPECT_TRUE(movie.isPrecompiled(1));

  r.nativeMethods = kBadMethods;
  // The death test runs the call in a child process, so this process carries on with `r` intact.
  EXPECT_DEATH(AbcLoadContext::forRecord(r, true), "native method record 3 is outside the count 3");
  // The valid method list is put back so that the class record is what stops the next call.
  r.nativeMethods = kMethods;
  r.nativeClasses = kBadClasses;
  EXPECT_DEATH(AbcLoadContext::forRecord(r, true), "native class record 2 is outside the count 2");
}

}  // namespace
}  // namespace tq
