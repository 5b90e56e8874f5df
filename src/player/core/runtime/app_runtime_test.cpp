/*
 * Runs the process-wide runtime against a temporary folder, with a headless platform and a clock
 * moved by hand. The fixture makes the heap, starts the runtime through one helper and takes it
 * down again, so each of its tests begins with a fresh singleton. The tests compare the recorded
 * steps, the security contexts and the version rules, then play a small movie built in memory. The
 * registry test runs without a runtime and must leave the registry empty, because the start-up
 * test counts its entries.
 */
#include "player/core/runtime/app_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gc/collector/test_support.h"
#include "netbase/security/context_table.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_host.h"
#include "player/core/runtime/shutdown_registry.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureHeap();
    dir_ = fs::temp_directory_path() / ("tq-runtime-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Goes first so that the runtime is gone before its application folder is deleted; after a
    // test that already shut down, this call does nothing.
    shutdownAppRuntime();
    fs::remove_all(dir_);
  }
  AppRuntime* start() {
    AppRuntime* r = getAppRuntime();
    r->setPlatform(&platform_);
    r->init(dir_.string(), "app:/main.qpv", false, false, nullptr);
    return r;
  }
  // Writes a bare eight-byte head whose fourth byte is the version, the one the version check
  // reads. The explicit length keeps the zero bytes, at which a C string would end.
  void writeMovieHead(const char* name, const char* magic, uint8_t version) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(magic, 3);
    out.put(char(version));
    out.write("\x10\0\0\0", 4);
  }

  fs::path dir_;
  // Declared before platform_, which takes its address, and so destroyed after it.
  VirtualClock clock_;
  HeadlessPlatformPlayer platform_{&clock_};
};

TEST_F(RuntimeTest, StartUpAndShutdownOrder) {
  AppRuntime* r = start();
  ASSERT_TRUE(r->started());
  EXPECT_EQ(r->lifecycle(), (std::vector<std::string>{"runtime collector", "player host", "root movie",
                                                      "script core", "runtime context", "paths",
                                                      "configured", "started"}));
  ASSERT_NE(r->player(), nullptr);
  EXPECT_EQ(r->player()->runtime(), r);
  EXPECT_EQ(r->rootMovie(), r->player()->rootTimeline());
  EXPECT_EQ(r->player()->scriptCore(), r->getScriptCore());
  ASSERT_NE(r->runtimeContext(), nullptr);
  EXPECT_EQ(r->runtimeContext()->sandboxType(), kSandboxRuntime);
  EXPECT_TRUE(r->runtimeContext()->exactDomain->runtimePrivileges);
  // A URL below the runtime's own URI must find the very context made at start-up, so the pointers
  // are compared.
  EXPECT_EQ(r->securityContexts()->getContextForUrl(ParsedUrl("app-runtime:/tq/x", nullptr, false), 9, false, 1),
            r->runtimeContext());
  r->createRootContentContext("app:/main.qpv");
  ASSERT_NE(r->rootContentContext(), nullptr);
  EXPECT_EQ(r->rootContentContext()->sandboxType(), kSandboxApplication);
  // Script-2 asks the player, which answers from the current contexts.
  EXPECT_EQ(r->player()->scriptContext(), nullptr);
  {
    SecurityContextScope scope(r->securityContexts(), r->rootContentContext());
    ASSERT_NE(r->player()->scriptContext(), nullptr);
    EXPECT_EQ(r->player()->scriptContext()->version, r->rootContentContext()->version);
  }
  EXPECT_EQ(r->player()->scriptContext(), nullptr);
  // Under the application folder, a file URL is the application's; one
  // that climbs out of it is not.
  std::string inside = "file://" + dir_.string() + "/data/m.qpv";
  // The text still begins with the application folder, but the ".." leads to its parent, so a
  // plain prefix comparison would give the wrong answer.
  std::string climbing = "file://" + dir_.string() + "/../m.qpv";
  EXPECT_EQ(r->securityContexts()->getContextForUrl(ParsedUrl(inside.c_str(), nullptr, false), 9, false, 1)
                ->sandboxType(),
            kSandboxApplication);
  SecurityContext* out = r->securityContexts()->getContextForUrl(ParsedUrl(climbing.c_str(), nullptr, false), 9, false, 1);
  EXPECT_TRUE(out == nullptr || out->sandboxType() != kSandboxApplication);
  // A movie the player loads is bound to its URL's context from this table.
  {
    moviewriter::MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1).fileAttributes(8).showFrame().end();
    std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
    ASSERT_EQ(r->player()->loadRootMovie(movie.data(), movie.size()), 0);
    ASSERT_NE(r->player()->rootSecurityContext(), nullptr);
    EXPECT_EQ(r->player()->rootSecurityContext()->sandboxType(), kSandboxApplication);
  }
  // Taken now because the player is gone after the shutdown: its number can still be looked up
  // then, its pointer must not be used.
  uint64_t serial = r->player()->serial();
  // The initial content path lives until shutdown, in the registry.
  PathString* path = const_cast<PathString*>(initialContentPath());
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path->utf8(), "app:/main.qpv");
  EXPECT_EQ(ShutdownRegistry::size(), 1u);

  shutdownAppRuntime();
  EXPECT_EQ(initialContentPath(), nullptr);
  EXPECT_EQ(ShutdownRegistry::size(), 0u);
  EXPECT_FALSE(appRuntimeExists());
  EXPECT_FALSE(CorePlayer::isAlive(serial));
  EXPECT_EQ(AppRuntime::shutdownRecord(),
            (std::vector<std::string>{"runtime being destroyed", "shutdown in progress", "state reset",
                                      "runtime root deleted", "runtime collected",
                                      "shutdown registry emptied", "host deleted",
                                      "runtime collector deleted", "runtime destroyed"}));
  // A copy, since shutdownRecord returns a reference and comparing that with itself would prove
  // nothing.
  std::vector<std::string> first = AppRuntime::shutdownRecord();
  shutdownAppRuntime();  // the exit routine twice: nothing the second time
  EXPECT_EQ(AppRuntime::shutdownRecord(), first);
}

// Every registered object is deleted once, also one registered by another's
// destructor; the first initial content path stays until then.
TEST(ShutdownRegistryTest, DestroyAllDeletesEveryEntryOnce) {
  // Static because the local struct's destructor writes to it and cannot use an automatic
  // variable; cleared in case the test is repeated in one process.
  static std::vector<std::string> deleted;
  deleted.clear();
  struct Entry final : ShutdownRegistered {
    explicit Entry(std::string n, bool spawn = false) : name(std::move(n)), spawns(spawn) {}
    ~Entry() override {
      deleted.push_back(name);
      // Runs while destroyAll walks its array, so the new entry lands in a fresh array and goes in
      // the next round.
      if (spawns) new Entry("late");
    }
    std::string name;
    bool spawns;
  };
  new Entry("a");
  new Entry("b", true);
  setInitialContentPath("app:/first.qpv");
  setInitialContentPath("app:/second.qpv");
  EXPECT_STREQ(const_cast<PathString*>(initialContentPath())->utf8(), "app:/first.qpv");
  // These are a, b and one path holder: the second path was ignored and registered nothing.
  EXPECT_EQ(ShutdownRegistry::size(), 3u);
  ShutdownRegistry::destroyAll();
  EXPECT_EQ(deleted, (std::vector<std::string>{"a", "b", "late"}));
  EXPECT_EQ(initialContentPath(), nullptr);
  EXPECT_EQ(ShutdownRegistry::size(), 0u);
  ShutdownRegistry::destroyAll();  // empty: nothing
  EXPECT_EQ(deleted.size(), 3u);
}

TEST_F(RuntimeTest, RecreationRegistersTheExitRoutineOnce) {
  start();
  shutdownAppRuntime();
  AppRuntime* again = start();
  EXPECT_TRUE(again->started());
  // The count belongs to the process, not to a runtime, so earlier tests do not change it.
  EXPECT_EQ(appRuntimeExitRegistrations(), 1);
}

TEST(ApiVersions, Table) {
  struct Case {
    int movie, api;
  };
  // The mapping does not rise steadily: 49 gives 81, 50 drops to 79 and 51 is back at 81.
  // Neighbours such as 9 and 10 pin the places where it jumps.
  for (Case c : {Case{6, 1}, {9, 1}, {10, 9}, {11, 11}, {44, 77}, {45, 81}, {49, 81}, {50, 79},
                 {51, 81}, {255, 81}})
    EXPECT_EQ(apiVersionForMovieVersion(c.movie), c.api) << c.movie;
}

TEST_F(RuntimeTest, RootContentVersionCheck) {
  writeMovieHead("v50.qpv", "CPQ", 50);
  writeMovieHead("v255.qpv", "ZPQ", 255);
  writeMovieHead("v60.qpv", "VPQ", 60);
  writeMovieHead("bad.qpv", "XYZ", 10);
  // A movie beside the application folder, named by a climbing URL.
  fs::path outside = dir_.string() + "-outside";
  fs::create_directories(outside);
  { std::ofstream(outside / "v20.qpv", std::ios::binary).write("CPQ\x14\x10\0\0\0", 8); }
  const std::string climbing = "app:/../" + outside.filename().string() + "/v20.qpv";
  struct Case {
    const char* url;
    int32_t descriptor;
    bool accepted;
    int32_t api;  // the player's API version afterwards (it starts at 82)
  };
  // The API version ends as the smallest of 82, the movie's and the descriptor's: v50 with 100
  // gives min(82, 79, 100) = 79, with 40 it gives 40. Version 255 passes although 60 is refused
  // against the maximum of 51, and the refusal leaves 82 in place.
  const Case cases[] = {
      {"app:/v50.qpv", 100, true, 79},
      {"app:/v255.qpv", 100, true, 81},
      {"app:/v60.qpv", 100, false, 82},       // newer than the maximum: refused
      {"app:/bad.qpv", 100, true, 81},        // no magic: the maximum is used
      {"http://example.invalid/v50.qpv", 100, true, 81},
      {"app:/v50.qpv", 40, true, 40},         // a smaller descriptor version wins
      {climbing.c_str(), 100, true, 81},      // outside the folder: not read, the maximum
  };
  for (const Case& c : cases) {
    // Each row needs a new runtime because the API version only goes down: after the first row's
    // 79, a shared player could not reach the second row's 81.
    AppRuntime* r = start();
    EXPECT_EQ(r->checkRootContentVersion(c.url, c.descriptor), c.accepted) << c.url;
    EXPECT_EQ(r->player()->apiVersion(), c.api) << c.url;
    shutdownAppRuntime();
  }
  // One runtime is kept here to follow the lowering: 82 to 81, then 79, and still 79 when version
  // 255 would give 81.
  AppRuntime* r = start();
  r->setAcceptNewerMovies(true);
  EXPECT_TRUE(r->checkRootContentVersion("app:/v60.qpv", 100));
  EXPECT_EQ(r->player()->apiVersion(), 81);
  r->checkRootContentVersion("app:/v50.qpv", 100);
  EXPECT_EQ(r->player()->apiVersion(), 79);
  r->checkRootContentVersion("app:/v255.qpv", 100);
  EXPECT_EQ(r->player()->apiVersion(), 79);  // never raised
  shutdownAppRuntime();
  // This folder lies beside dir_, where TearDown's removal does not reach.
  fs::remove_all(outside);
}

TEST_F(RuntimeTest, FirstFrameWithThePlainCore) {
  AppRuntime* r = start();
  moviewriter::MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000)
      .fileAttributes(8)
      .tag(82, std::vector<uint8_t>(24 + 8, 0))
      .symbolClass({{0, "Main"}})
      .showFrame()
      .end();
  std::vector<uint8_t> file = w.file(moviewriter::BodyForm::kPlain);
  CorePlayer* p = r->player();
  ASSERT_EQ(p->loadRootMovie(file.data(), file.size()), 0);
  // Time moves only here, by 4 x 16667 = 66668 microseconds. The movie has a single frame, so
  // playing on must leave it at index 0.
  for (int i = 0; i < 4; ++i) {
    clock_.advanceMicroseconds(16667);
    p->DoPlay(true);
  }
  EXPECT_EQ(r->rootMovie()->currentFrame(), 0);
}

}  // namespace
}  // namespace tq
