/*
 * Runs the shared globals and the player registry through their whole life and checks what
 * survives each step. The fixture gives each test its own bundle folder and data folder. A test
 * writes configuration text there first, then acquires, because the files are read when the holder
 * count goes from zero to one; a changed file or debugger flag therefore needs a release to zero
 * and a new acquisition. Registry tests drive walks and removals with fake players, on one thread
 * and on two. The last tests follow shared services from first need to last release, using
 * counters that live outside the objects to see each deletion.
 */
#include "player/core/globals/core_globals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "platform/files/platform_file_system.h"
#include "platform/threads/background_pool.h"
#include "player/core/globals/shared_services.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

// A bundle folder and an application storage folder of the test's own.
class GlobalsTest : public ::testing::Test {
 protected:
  // The process id and test name in the path keep tests that run at the same time in separate
  // processes apart. XDG_DATA_HOME has to point into the root before anything is logged, since
  // logs() looks for the log folder below it.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tq-globals-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids get reused, so a folder left by an interrupted run could still be here with old
    // configuration or log files in it.
    fs::remove_all(root_);
    fs::create_directories(root_ / "bundle");
    fs::create_directories(root_ / "data");
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Opening the stream truncates, so a second call with the same name replaces the file instead of
  // adding to it. The temporary stream closes at the end of the statement, so the text is on disk
  // before a following acquire() reads it.
  void writeBundle(const char* name, const std::string& text) {
    std::ofstream(root_ / "bundle" / name, std::ios::binary) << text;
  }
  std::string bundle() const { return (root_ / "bundle").string(); }
  fs::path logs() const { return root_ / "data" / "tq" / "Logs"; }
  // A missing file reads as an empty string, the same as an empty file. Tests that need a file to
  // be absent ask fs::exists instead.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
};

TEST_F(GlobalsTest, AcquisitionCountingRebuildsAndRereads) {
  writeBundle("tqs.cfg", "MaxWarnings=1\nFileUploadEnabledDomain=Upload.Example.com\n");
  CoreGlobals globals;
  globals.setBundleFolder(bundle());
  globals.acquire();
  globals.acquire();
  EXPECT_EQ(globals.referenceCount(), 2u);
  ASSERT_NE(globals.messageTargets(), nullptr);
  EXPECT_EQ(CoreGlobals::current(), &globals);
  EXPECT_EQ(globals.configFolder(), bundle());
  // Upload hosts compare without regard to case: the file says "Upload.Example.com" and the query
  // "upload.example.COM". matchHostPattern differs here and compares byte for byte.
  EXPECT_TRUE(globals.isUploadDomainEnabled("upload.example.COM"));
  EXPECT_FALSE(globals.isUploadDomainEnabled(nullptr));
  EXPECT_EQ(globals.settingsPageUrl(), "https://settings.example.com/zovududerud/");
  globals.release();
  EXPECT_NE(globals.messageTargets(), nullptr);  // one holder left
  globals.release();
  EXPECT_EQ(globals.messageTargets(), nullptr);
  EXPECT_EQ(CoreGlobals::current(), nullptr);
  EXPECT_EQ(globals.platformFactory(), nullptr);
  // A third acquisition builds everything again from the files as they are now.
  writeBundle("tqs.cfg", "FileUploadEnabledDomain=other.example.com\nSettingsHost=eu.example.net\n");
  globals.acquire();
  EXPECT_NE(globals.messageTargets(), nullptr);
  // The host from the first reading must be gone: a rebuild starts from fresh lists and does not
  // append to the old ones.
  EXPECT_FALSE(globals.isUploadDomainEnabled("upload.example.com"));
  EXPECT_TRUE(globals.isUploadDomainEnabled("other.example.com"));
  EXPECT_EQ(globals.settingsBaseUrl(), "https://eu.example.net");
  // With no oem.cfg in the bundle the factory reports 72; a ScreenDPI line there replaces it, as
  // the 132 in the debugger test shows.
  EXPECT_EQ(globals.platformFactory()->screenDpi(), 72);
  globals.release();
}

// The job pool starts no thread until it is asked for, and without globals
// there is none to make.
TEST_F(GlobalsTest, TheJobPoolIsMadeWhenFirstAskedFor) {
  CoreGlobals globals;
  EXPECT_EQ(globals.backgroundPool(), nullptr);
  globals.setBundleFolder(bundle());
  globals.acquire();
  BackgroundThreadPool* pool = globals.backgroundPool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(globals.backgroundPool(), pool);
  // The pool object exists even on a machine with one processor, but is disabled there. Comparing
  // with the processor count lets the test hold on either kind of machine.
  EXPECT_EQ(pool->disabled(), getProcessorCount() < 2);
  globals.release();
  EXPECT_EQ(globals.backgroundPool(), nullptr);
}

TEST_F(GlobalsTest, UserFileOnlyInADebuggerPlayerAndSystemFileWins) {
  writeBundle("tq.cfg", "AS3Trace=5\nDisableDRC=1\n");
  writeBundle("tqs.cfg", "DisableDRC=0\n");
  writeBundle("oem.cfg", "ScreenDPI=132\n");
  CoreGlobals globals;
  globals.setBundleFolder(bundle());
  globals.acquire();
  // tq.cfg asks for 5, but without the debugger flag that file is not read, so the value stays 0.
  EXPECT_EQ(globals.config().as3Trace, 0);
  EXPECT_EQ(globals.platformFactory()->screenDpi(), 132);
  globals.release();
  // Set while nobody holds the globals, because the flag is looked at when the next acquisition
  // reads the files.
  globals.setDebugger(true);
  globals.acquire();
  EXPECT_EQ(globals.config().as3Trace, 5);
  // tq.cfg's DisableDRC=1 alone would leave deferredRC false; the 0 in tqs.cfg is applied after it
  // and turns it back on.
  EXPECT_TRUE(globals.config().deferredRC);  // the system file came later
  globals.release();
}

TEST_F(GlobalsTest, PrivilegedContentIsExemptFromTheFlags) {
  writeBundle("tqs.cfg", "LocalFileReadDisable=1\nFileDownloadDisable=1\n");
  struct Context : PrivilegeQuery {
    bool privileged;
    explicit Context(bool p) : privileged(p) {}
    bool isApplicationOrRuntimePrivileged() const override { return privileged; }
  };
  CoreGlobals globals;
  globals.setBundleFolder(bundle());
  globals.acquire();
  Context app(true), remote(false);
  // A null context counts as unprivileged, so the flag applies to it just as it does to the remote
  // one.
  EXPECT_TRUE(globals.isLocalFileReadDisabled(nullptr));
  EXPECT_FALSE(globals.isLocalFileReadDisabled(&app));
  EXPECT_TRUE(globals.isLocalFileReadDisabled(&remote));
  EXPECT_TRUE(globals.isFileDownloadDisabled(&remote));
  EXPECT_FALSE(globals.isFileUploadDisabled(nullptr));
  EXPECT_TRUE(globals.shouldSuppressErrorDialogs(true));
  EXPECT_FALSE(globals.shouldSuppressErrorDialogs(false));
  PlatformFileSystem files;
  EXPECT_EQ(globals.isTrustedLocalPath(files, "file:///tmp/movie.qpv"), 0);  // no trust lists
  EXPECT_FALSE(globals.hasTrustConfiguration());
  ::testing::internal::CaptureStderr();
  // The argument itself contains "%d". It has to come out unchanged, which shows that inserted
  // text is not formatted a second time.
  globals.reportError("Error #%d: %s\n", 1009, "text from outside %d");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error #1009: text from outside %d\n");
  globals.release();
}

// The mixer output's seam is the globals' own lock and their kSoundMixer
// slot, which the last release empties with the other device services.
TEST_F(GlobalsTest, TheMixerSeamIsTheGlobalsLockAndSlot) {
  // Reports its own deletion through a pointer, since the test cannot look into the object once
  // the globals have freed it.
  struct Service : GlobalsService {
    explicit Service(bool* gone) : gone(gone) {}
    ~Service() override { *gone = true; }
    bool* gone;
  };
  CoreGlobals globals;
  globals.setBundleFolder(bundle());
  globals.acquire();
  // Calls go through the base class, so the overrides the mixer sees are tested rather than the
  // globals' own accessors.
  SoundMixerHost& seam = globals;
  EXPECT_EQ(&seam.soundMixerLock(), &globals.lock());
  EXPECT_EQ(seam.soundMixerService(), nullptr);
  bool gone = false;
  auto owned = std::make_unique<Service>(&gone);
  GlobalsService* mixer = owned.get();
  seam.setSoundMixerService(std::move(owned));
  EXPECT_EQ(seam.soundMixerService(), mixer);
  EXPECT_EQ(globals.service(GlobalsSlot::kSoundMixer), mixer);
  // This release has to empty the slot before the scope ends: gone is declared after globals and
  // so dies first, and a service deleted later would write to a dead variable.
  globals.release();
  EXPECT_TRUE(gone);
  EXPECT_EQ(seam.soundMixerService(), nullptr);
}

TEST(HostPatterns, Table) {
  struct Case {
    const char* host;
    std::vector<std::string> patterns;
    bool match;
  };
  // A leading "*" leaves ".example.com" to match as a tail, dot included, which rules out both
  // "example.com" and "badexample.com". For "prefix*" the tail is empty, so any host fits and the
  // text before the star does not count. A skipped IPv4 wildcard does not end the search:
  // "x.example.com" still matches the second pattern of its list. 300 is above 255, so "300.*.1.1"
  // is treated as a name, and "host" does not end in ".1.1".
  const Case cases[] = {
      {"a.example.com", {"*.example.com"}, true},
      {"example.com", {"*.example.com"}, false},
      {"badexample.com", {"*.example.com"}, false},
      {"example.com", {"example.com"}, true},
      {"www.example.com", {"example.com"}, false},
      {"EXAMPLE.com", {"example.com"}, false},  // byte for byte
      {"anything", {"prefix*"}, true},
      {"anything", {""}, true},
      {"", {"example.com"}, true},
      {"", {"10.*.0.1"}, false},  // wildcard IPv4 patterns are skipped
      {"10.1.0.1", {"10.*.0.1"}, false},
      {"10.1.0.1", {"10.1.0.1"}, true},
      {"x.example.com", {"10.*.0.1", "*.example.com"}, true},
      {"host", {"300.*.1.1"}, false},  // not an address: compared as a name
  };
  // The failure message prints patterns[0], so every row needs at least one pattern.
  for (const Case& c : cases) {
    EXPECT_EQ(matchHostPattern(c.host, c.patterns), c.match) << c.host << " " << c.patterns[0];
  }
  // The empty pattern accepts any host in the table, but a null host is still refused.
  EXPECT_FALSE(matchHostPattern(nullptr, {""}));
  // User, password and port are dropped while the case is kept. This matters because the pattern
  // match is case-sensitive.
  EXPECT_EQ(hostOfUrl("https://user:pw@Host.example.com:8080/a?b"), "Host.example.com");
  EXPECT_EQ(hostOfUrl("file:///tmp/x.qpv"), "");
  EXPECT_EQ(hostOfUrl("http://[::1]:80/"), "::1");
}

// The two InsecureJitterDisabledDomain lines add up to one list instead of the second replacing
// the first. A host that matches gets 0, any other gets the configured value: "a.example.com" fits
// "*.example.com" and gets 0, "example.org" gets 400.
TEST_F(GlobalsTest, JitterExemptions) {
  writeBundle("tqs.cfg",
              "TimerJitterMicroseconds=400\nEventJitterMicroseconds=0\n"
              "InsecureJitterDisabledDomain=*.example.com\nInsecureJitterDisabledDomain=10.*.0.1\n");
  CoreGlobals globals;
  globals.setBundleFolder(bundle());
  globals.acquire();
  EXPECT_EQ(globals.timerJitterFor("https://a.example.com/m.qpv"), 0);
  EXPECT_EQ(globals.timerJitterFor("https://example.org/m.qpv"), 400);
  EXPECT_EQ(globals.timerJitterFor("file:///local.qpv"), 0);  // empty host
  // A null URL is not the same as a URL with an empty host: it gets the full jitter, not the
  // exemption.
  EXPECT_EQ(globals.timerJitterFor(nullptr), 400);
  EXPECT_EQ(globals.eventJitterFor("https://example.org/"), 0);
  globals.release();
}

TEST_F(GlobalsTest, LogMasksPickFilesAndCutLongLines) {
  // Each log kind is a bit position in the mask: 4 is 1 << 2, which is kLogPlayerLifeEvents.
  // kLogPlayerStats is bit 0, so its line below must not even create a file.
  writeBundle("tqs.cfg", "EnableFileLogging=4\n");
  CoreGlobals globals;
  globals.setBundleFolder(bundle());
  globals.acquire();
  globals.logMessage(kLogPlayerLifeEvents, "Player paused [%s]\r\n", "game.qpv");
  globals.logMessage(kLogPlayerStats, "frame %d\n", 1);
  std::string longText(3000, 'x');
  globals.logMessage(kLogPlayerLifeEvents, "%s", longText.c_str());
  std::string life = slurp(logs() / "playerlifeevents.txt");
  // The 3000 characters are cut to 2047, the 2048-byte line buffer less its terminator. No line
  // end is added: the first message brings its own "\r\n" and the cut one has none.
  EXPECT_EQ(life, "Player paused [game.qpv]\r\n" + std::string(2047, 'x'));
  EXPECT_FALSE(fs::exists(logs() / "playerstats.txt"));
  globals.release();
  // Bit 8 can never be switched on; after the last release nothing logs.
  globals.logMessage(kLogPlayerLifeEvents, "late\n");
  EXPECT_EQ(slurp(logs() / "playerlifeevents.txt").size(), life.size());
  // 256 is 1 << 8, the bit of kLogInstaback, yet the mask is expected to read 0 after the files
  // are loaded.
  writeBundle("tqs.cfg", "EnableFileLogging=256\n");
  globals.acquire();
  EXPECT_EQ(globals.fileLoggingMask(), 0u);
  globals.logMessage(kLogInstaback, "never\n");
  EXPECT_FALSE(fs::exists(logs() / "instaback.txt"));
  globals.release();
}

// The heap must exist before the globals, and ownership must be set before the first acquisition.
// EnableLeakFile stands in the user file, so the debugger flag is needed for it to be read. The
// report is written by destroy(), not by the last release.
TEST_F(GlobalsTest, LeakReportWithoutLeaks) {
  HeapConfig config;
  config.initialSize = 64;
  heapInit(config);
  {
    writeBundle("tq.cfg", "EnableLeakFile=1\n");
    CoreGlobals globals;
    globals.setBundleFolder(bundle());
    globals.setDebugger(true);
    globals.setOwnsHeapManager(true);
    globals.acquire();
    globals.release();
    globals.destroy();
  }
  // Because the globals own the heap manager, destroying them also takes the process heap down. A
  // later test that needs a heap has to call heapInit itself.
  EXPECT_EQ(processHeap(), nullptr);
  EXPECT_EQ(slurp(logs() / "leaks.txt"), "Leaked bytes: 0");
}

TEST_F(GlobalsTest, LogFilesNeverFollowAPlantedSymlink) {
  std::ofstream(root_ / "victim.txt") << "keep";
  fs::create_directories(logs());
  // One link for each way of writing: playerlifeevents.txt through logMessage, leaks.txt through
  // destroy(). Both point at the same file, so one comparison covers both.
  for (const char* name : {"playerlifeevents.txt", "leaks.txt"}) {
    fs::create_symlink(root_ / "victim.txt", logs() / name);
  }
  HeapConfig config;
  config.initialSize = 64;
  heapInit(config);
  {
    writeBundle("tq.cfg", "EnableLeakFile=1\n");
    writeBundle("tqs.cfg", "EnableFileLogging=4\n");
    CoreGlobals globals;
    globals.setBundleFolder(bundle());
    globals.setDebugger(true);
    globals.setOwnsHeapManager(true);
    globals.acquire();
    globals.logMessage(kLogPlayerLifeEvents, "Player paused\n");
    globals.release();
    globals.destroy();
  }
  EXPECT_EQ(slurp(root_ / "victim.txt"), "keep");
  PlatformFileSystem files;
  // Truncating is the harsher case, since following the link would empty the target before writing
  // a byte. The call returns false because the text was not written.
  EXPECT_FALSE(writeLogText(files, "playerlifeevents.txt", "direct\n", true));
  EXPECT_EQ(slurp(root_ / "victim.txt"), "keep");
}

// Idle by default: not paused, with both counts zero, so a fresh player adds nothing to the power
// state.
struct FakePlayer : RegisteredPlayer {
  bool paused = false;
  int32_t fullRate = 0;
  int32_t sound = 0;
  bool isPaused() const override { return paused; }
  int32_t fullRateCount() const override { return fullRate; }
  int32_t soundCount() const override { return sound; }
};

TEST(PlayerRegistry, RemovalsDuringAWalkLeaveHolesUntilItEnds) {
  PlayerRegistry registry;
  FakePlayer players[6];
  for (FakePlayer& p : players) registry.add(&p);
  EXPECT_EQ(registry.capacity(), 8u);
  std::vector<RegisteredPlayer*> seen;
  registry.forEach([&](RegisteredPlayer* p) {
    seen.push_back(p);
    // Removal from inside the callback must neither block on the walk's own lock nor shift the
    // slots. If slot 0 were closed up at once, the walk would step over a player it has not
    // visited yet.
    if (p == &players[1]) {
      registry.remove(&players[3]);  // ahead of the walk: skipped
      registry.remove(&players[0]);  // behind it
      EXPECT_TRUE(registry.hasHoles());
    }
  });
  EXPECT_EQ(seen, (std::vector<RegisteredPlayer*>{&players[0], &players[1], &players[2], &players[4],
                                                  &players[5]}));
  EXPECT_FALSE(registry.hasHoles());  // compacted when the walk ended
  // Six added less the two removed during the walk.
  EXPECT_EQ(registry.count(), 4u);
  EXPECT_FALSE(registry.contains(&players[3]));
  EXPECT_TRUE(registry.contains(&players[5]));
  registry.remove(&players[3]);  // absent: nothing happens
  EXPECT_EQ(registry.count(), 4u);
}

TEST(PlayerRegistry, AnotherThreadWaitsForTheWalk) {
  PlayerRegistry registry;
  std::vector<std::unique_ptr<FakePlayer>> players;
  for (int i = 0; i < 4; ++i) {
    players.push_back(std::make_unique<FakePlayer>());
    registry.add(players.back().get());
  }
  std::atomic<bool> walking{false}, release{false}, removed{false};
  std::thread walker([&] {
    int visits = 0;
    // The first visit parks the walk until the test sets release, so the remover surely meets a
    // walk in progress. All four players must still be visited, although the remover is waiting to
    // take one out.
    registry.forEach([&](RegisteredPlayer*) {
      if (visits++ == 0) {
        walking = true;
        while (!release) std::this_thread::yield();
      }
    });
    EXPECT_EQ(visits, 4);  // nothing vanished under the walk
  });
  while (!walking) std::this_thread::yield();
  std::thread remover([&] {
    registry.remove(players[2].get());
    for (int i = 0; i < 8; ++i) registry.add(new FakePlayer);  // regrows the slots
    removed = true;
  });
  // Gives the remover time to reach remove() and wait there.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(removed.load());
  // Must come before the joins: the walker spins on this flag and the remover waits for the
  // walker, so joining first would hang.
  release = true;
  walker.join();
  remover.join();
  // Four players, less one removed, plus eight added.
  EXPECT_EQ(registry.count(), 11u);
  std::vector<RegisteredPlayer*> extra;
  registry.forEach([&](RegisteredPlayer* p) {
    bool ours = false;
    for (auto& q : players) ours |= q.get() == p;
    if (!ours) extra.push_back(p);
  });
  // The registry holds plain pointers and frees nothing, so the eight extra players are deleted
  // here. They are collected first and removed after the walk; each leaves the registry before its
  // memory goes.
  for (RegisteredPlayer* p : extra) {
    registry.remove(p);
    delete p;
  }
}

TEST_F(GlobalsTest, PowerStateAndExclusiveSection) {
  CoreGlobals globals;
  globals.acquire();
  FakePlayer a, b;
  globals.registerPlayer(&a);
  globals.registerPlayer(&b);
  EXPECT_TRUE(globals.isPlayerAlive(&a));
  // Both players are idle, giving 0. With b playing a sound the state is 2, and a needing full
  // rate raises it to 1, which outranks sound. Pausing a cancels its claim although its count is
  // still 2, so b's sound decides again.
  EXPECT_EQ(globals.updatePowerState(), 0);
  b.sound = 1;
  EXPECT_EQ(globals.updatePowerState(), 2);
  a.fullRate = 2;
  EXPECT_EQ(globals.updatePowerState(), 1);
  a.paused = true;
  EXPECT_EQ(globals.updatePowerState(), 2);
  globals.unregisterPlayer(&a);
  EXPECT_FALSE(globals.isPlayerAlive(&a));
  // The font engine's section, taken from several threads at once.
  int counter = 0;
  std::vector<std::thread> threads;
  // The counter is a plain int, so 4 threads times 200 rounds give 800 only if the section really
  // keeps the threads apart.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ExclusiveSectionScope scope;
        ASSERT_TRUE(scope.held());
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 800);
  // The players live on the stack and die before globals, so each is taken out of the registry
  // first.
  globals.unregisterPlayer(&b);
  globals.release();
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// A renderer's table as the globals see it: counts its resets and its
// deletion.
struct CountedCacheTable : RendererCacheTable {
  // The counters belong to the test and outlive the table, so deletions can still be read after
  // the object is gone.
  CountedCacheTable(int* resets, int* deleted) : resets(resets), deleted(deleted) {}
  ~CountedCacheTable() override { ++*deleted; }
  void reset() override {
    ++*resets;
    entries = 0;
  }
  int32_t count() const override { return entries; }
  int32_t bucketCount() const override { return 16; }
  int* resets;
  int* deleted;
  // Starts above zero so that a reset shows as a change from 3 to 0.
  int32_t entries = 3;
};

// What a renderer does for its table: under the host's lock, the held one
// or a new one held.
RendererCacheTable* tableOf(RendererCacheHost& host, int* resets, int* deleted) {
  // Held across both the look and the installation. Otherwise two threads could each find no table
  // and each make one. The lock is recursive, so calls below may take it again.
  MutexLocker hold(&host.rendererCacheLock());
  if (RendererCacheTable* held = host.rendererCacheTable()) return held;
  auto made = std::make_unique<CountedCacheTable>(resets, deleted);
  RendererCacheTable* raw = made.get();
  // The raw pointer was taken before the move emptied made. When the host refuses the table it is
  // deleted, so null is returned in place of a dangling pointer.
  return host.holdRendererCacheTable(std::move(made)) ? raw : nullptr;
}

// Follows the services through no holder, two holders, one, none and one again. The deleted
// counter tells the story: 1 for a second table refused, 2 when the last release frees the held
// one, 3 for a table offered with no holder, 4 after the later holder's release.
TEST_F(GlobalsTest, SharedServicesAreMadeOnNeedAndFreedAtTheLastRelease) {
  CoreGlobals globals;
  // No holder, no services: nothing to free them later.
  EXPECT_EQ(globals.getEncodingConverter(), nullptr);
  EXPECT_EQ(globals.createExtensionRegistry(), nullptr);
  EXPECT_EQ(globals.rendererCache(), nullptr);
  globals.clearRendererCache();

  globals.acquire();
  globals.acquire();
  EXPECT_EQ(globals.service(GlobalsSlot::kEncodingConverter), nullptr);
  EXPECT_EQ(globals.extensionRegistry(), nullptr);
  EXPECT_EQ(globals.service(GlobalsSlot::kRendererCache), nullptr);

  EncodingConverter* converter = globals.getEncodingConverter();
  ASSERT_NE(converter, nullptr);
  EXPECT_EQ(globals.getEncodingConverter(), converter);
  EXPECT_EQ(converter->codePageOf("UTF-8"), converter->codePageOf("utf-8"));
  EXPECT_EQ(converter->codePageOf("no-such-charset"), -1);
  EXPECT_EQ(converter->codePageOf(nullptr), -1);
  // Byte 0xE9 in code page 1252 is U+00E9, and the way back must give the same byte. Both results
  // belong to the caller and are freed with std::free.
  char16_t* units = converter->toUtf16("caf\xe9", 1252);
  ASSERT_NE(units, nullptr);
  EXPECT_EQ(std::u16string(units), u"caf\u00e9");
  char* bytes = converter->fromUtf16(units, 1252);
  ASSERT_NE(bytes, nullptr);
  EXPECT_STREQ(bytes, "caf\xe9");
  std::free(units);
  std::free(bytes);
  EXPECT_EQ(converter->toUtf16(nullptr, 1252), nullptr);

  ExtensionRegistry* registry = globals.createExtensionRegistry();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(globals.createExtensionRegistry(), registry);
  EXPECT_EQ(globals.extensionRegistry(), registry);
  EXPECT_EQ(registry->table().bucketCount(), 127);
  // The first context set is kept and the second call changes nothing. The two addresses serve
  // merely as distinct pointers.
  globals.setFirstExtensionContext(&globals);
  globals.setFirstExtensionContext(registry);
  EXPECT_EQ(globals.firstExtensionContext(), &globals);

  // The renderer's table: made by the renderer, held here; clearing resets
  // it in place.
  int resets = 0, deleted = 0;
  EXPECT_EQ(rendererCacheHost(), &globals);
  RendererCacheTable* cache = tableOf(globals, &resets, &deleted);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(globals.rendererCache(), cache);
  EXPECT_EQ(tableOf(globals, &resets, &deleted), cache);
  EXPECT_FALSE(globals.holdRendererCacheTable(std::make_unique<CountedCacheTable>(&resets, &deleted)));
  EXPECT_EQ(deleted, 1);  // a second table is not taken
  EXPECT_EQ(cache->count(), 3);
  // The table is emptied but not replaced: the same pointer stays valid for renderers that hold
  // it, and its count falls from 3 to 0.
  globals.clearRendererCache();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(globals.rendererCache(), cache);
  EXPECT_EQ(cache->count(), 0);

  // One holder left: everything stays.
  globals.release();
  EXPECT_EQ(globals.getEncodingConverter(), converter);
  EXPECT_EQ(globals.extensionRegistry(), registry);
  EXPECT_EQ(globals.rendererCache(), cache);
  EXPECT_EQ(deleted, 1);

  // The last release frees all three, forgets the first context and stops
  // being the renderers' host.
  globals.release();
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(globals.service(GlobalsSlot::kEncodingConverter), nullptr);
  EXPECT_EQ(globals.extensionRegistry(), nullptr);
  EXPECT_EQ(globals.service(GlobalsSlot::kRendererCache), nullptr);
  EXPECT_EQ(globals.firstExtensionContext(), nullptr);
  EXPECT_EQ(rendererCacheHost(), nullptr);
  EXPECT_FALSE(globals.holdRendererCacheTable(std::make_unique<CountedCacheTable>(&resets, &deleted)));
  EXPECT_EQ(deleted, 3);

  // A later holder gets new ones.
  globals.acquire();
  EXPECT_NE(globals.getEncodingConverter(), nullptr);
  // Asking for the converter makes one, but asking for the table does not: it stays null until a
  // renderer supplies it through tableOf.
  EXPECT_EQ(globals.rendererCache(), nullptr);
  EXPECT_NE(tableOf(globals, &resets, &deleted), nullptr);
  globals.release();
  EXPECT_EQ(deleted, 4);
}

TEST_F(GlobalsTest, PlayersAskingAtOnceShareOneService) {
  CoreGlobals globals;
  globals.acquire();
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  EncodingConverter* converters[kThreads] = {};
  ExtensionRegistry* registries[kThreads] = {};
  RendererCacheTable* caches[kThreads] = {};
  int resets = 0, deleted = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread counts itself in and spins until all eight have arrived, so the first requests
    // collide as closely as possible. Each writes just its own array element, and the results are
    // read after the joins, so the arrays need no lock.
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      converters[i] = globals.getEncodingConverter();
      registries[i] = globals.createExtensionRegistry();
      caches[i] = tableOf(globals, &resets, &deleted);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(converters[i], converters[0]);
    EXPECT_EQ(registries[i], registries[0]);
    EXPECT_EQ(caches[i], caches[0]);
  }
  EXPECT_NE(converters[0], nullptr);
  EXPECT_NE(caches[0], nullptr);
  globals.release();
  // One deletion in total means that one table was made for all eight threads; an extra one would
  // have raised the count.
  EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace tq
