/*
 * Feeds literal configuration texts through the decoder, the line walker and the three files' line
 * handlers, then checks the resulting record. Most cases are rows of one table, each read into a
 * fresh record; the other tests cover several files read in order, callbacks to the collector and
 * the host, and forced tracing. The last test reads a large generated file through the platform
 * file service while replaced global allocation operators report to one shared counter. That
 * counter runs only around the read itself, and under a sanitizer both the operators and the body
 * of that test are compiled out.
 */
#include "player/core/globals/configuration.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "platform/files/platform_file_system.h"
#include "platform/text/path_string.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TQ_CONFIG_TEST_COUNTS_ALLOCATIONS 0
#else
#define TQ_CONFIG_TEST_COUNTS_ALLOCATIONS 1
#endif

namespace tq {
namespace {

// What operator new hands out while a test watches: the bytes live now, their
// peak and everything allocated.
struct AllocationWatch {
  // Atomic because the replaced operators run on whichever thread allocates, not just the one
  // running the test.
  std::atomic<bool> on{false};
  std::atomic<int64_t> live{0};
  std::atomic<int64_t> peak{0};
  std::atomic<int64_t> total{0};
  // Counting is switched on last, after the numbers are zeroed. Blocks allocated earlier but freed
  // while counting still lower `live`, so it is a net change since start() and can go below zero.
  void start() {
    live = 0;
    peak = 0;
    total = 0;
    on = true;
  }
  // Counts the block's usable size rather than the requested one, because freed() can ask for that
  // same number later without a header of its own. A 20-byte request may therefore count as 24.
  void allocated(void* p) {
    if (!on || !p) return;
    auto n = int64_t(malloc_usable_size(p));
    total += n;
    int64_t now = live += n;
    int64_t seen = peak;
    // A failed exchange reloads `seen`, so the loop ends either when this thread has stored its
    // value or when another thread has already recorded a peak at least as high.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  void freed(void* p) {
    if (on && p) live -= int64_t(malloc_usable_size(p));
  }
};
// Constant-initialised, so allocations made by other static initialisers before main() already
// find the flag false.
AllocationWatch gWatch;

enum class File { kUser, kSystem, kOem };

// Reads the texts in order (each one a file) into a fresh configuration.
PlayerConfiguration read(std::initializer_list<std::pair<File, std::string>> files,
                         ConfigurationEffects* effects = nullptr) {
  // One record and one effects object serve the whole list, so a later file acts on what the
  // earlier ones left, as in a real start.
  PlayerConfiguration c;
  ConfigurationEffects local;
  ConfigurationEffects& e = effects ? *effects : local;
  for (const auto& item : files) {
    const File file = item.first;
    const std::string& bytes = item.second;
    // The length is passed along with the bytes, so a NUL inside a case reaches the decoder
    // instead of cutting the text short here.
    std::string text = decodeConfigText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    forEachConfigLine(text.c_str(), text.size(), [&](const char* entry, const char* t, size_t n) {
      if (file == File::kUser) applyUserConfigLine(c, e, entry, t, n);
      if (file == File::kSystem) applySystemConfigLine(c, e, entry, t, n);
      if (file == File::kOem) applyOemConfigLine(c, e, entry, t, n);
    });
  }
  return c;
}

// Widens each ASCII character to two bytes after the matching byte-order mark: 'A' becomes 00 41
// in big-endian order and 41 00 in little-endian. `oddByte` adds half a unit at the end, which the
// decoder has to tolerate.
std::string utf16(const std::string& ascii, bool bigEndian, bool oddByte) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  if (oddByte) out += 'A';
  return out;
}

TEST(Configuration, ValuesTable) {
  using Check = std::function<bool(const PlayerConfiguration&)>;
  struct Case {
    const char* name;
    File file;
    // A std::string, so that a row can hold a NUL by giving its length: "AS3Trace=1", the NUL and
    // "MaxWarnings=9" are 10 + 1 + 13 = 24 bytes. Built from the literal alone, the text would
    // stop at the NUL and the row would prove nothing.
    std::string text;
    Check check;
  };
  // Some expected values are derived. 4294967297 is 2^32 + 1 and wraps to 1, as does -4294967295.
  // 99999999 seconds exceeds INT32_MAX once turned into milliseconds, so it saturates. 260 is 256
  // + 4, and dropping bit 8 leaves 4. Jitter of 5000 and of -5 both store the cap, 1000. Where a
  // row gives a key twice, the second value is often one that must be ignored, so the check sees
  // the first survive: a stuck timeout of 3 then 0 stays at 3000 ms.
  const Case cases[] = {
      {"lower-case key, blanks around '=', yes", File::kUser, "traceoutputfileenable  =  yes\n",
       [](auto& c) { return c.traceOutputFileEnable; }},
      {"True is not true", File::kUser, "TraceOutputFileEnable=True",
       [](auto& c) { return !c.traceOutputFileEnable; }},
      {"indented comment", File::kUser, "  \t# PolicyFileLog=1\n",
       [](auto& c) { return !c.policyFileLog; }},
      {"indented entry", File::kUser, "   PolicyFileLog=1\n", [](auto& c) { return c.policyFileLog; }},
      {"append is not its prefix key", File::kUser, "PolicyFileLogAppend=1",
       [](auto& c) { return c.policyFileLogAppend && !c.policyFileLog; }},
      {"two '=' and a blank alone", File::kUser, "MaxWarnings==3\nAS3Trace 4\n",
       [](auto& c) { return c.maxWarnings == 3 && c.as3Trace == 4; }},
      {"empty value above a digit line", File::kUser, "MaxWarnings=\n42\nAS3Trace =\r\n7\r\n",
       [](auto& c) { return c.maxWarnings == 0 && c.as3Trace == 0; }},
      {"junk, trailing junk, tab and sign", File::kUser,
       "MaxWarnings=abc\nAS3Trace= 12xyz\nUseBrokerProcess=\t-7\n",
       [](auto& c) { return c.maxWarnings == 0 && c.as3Trace == 12 && c.useBrokerProcess == -7; }},
      {"digits wrap modulo 2^32", File::kUser, "MaxWarnings=4294967297\nAS3Trace=-4294967295",
       [](auto& c) { return c.maxWarnings == 1 && c.as3Trace == 1; }},
      {"prefix key reads its continuation", File::kUser, "MaxWarningsX=5",
       [](auto& c) { return c.maxWarnings == 0; }},
      {"digits before a key", File::kUser, "12 MaxWarnings=9", [](auto& c) { return c.maxWarnings == 9; }},
      {"a NUL ends the text", File::kUser, std::string("AS3Trace=1\0MaxWarnings=9", 24),
       [](auto& c) { return c.as3Trace == 1 && c.maxWarnings == 100; }},
      {"inverted switches", File::kUser, "DisableIncrementalGC=1\nDisableDRC=yes",
       [](auto& c) { return !c.incrementalGC && !c.deferredRC; }},
      {"unsafe trace names ignored", File::kUser,
       "TraceOutputFileName=good_1.log\nTraceOutputFileName=../x\nTraceOutputFileName=a/b\n",
       [](auto& c) { return c.traceOutputFileName == "good_1.log"; }},
      {"text keeps tabs, drops trailing blanks", File::kUser, "TraceOutputFileName=a.log   \n",
       [](auto& c) { return c.traceOutputFileName == "a.log"; }},
      {"hex colour: set, empty keeps, junk zeroes", File::kUser,
       "GTEShowFontFallbackColor=00Ff00\nGTEShowFontFallbackColor=\n",
       [](auto& c) { return c.fontFallbackColor == 0xFF00; }},
      {"hex colour junk", File::kUser, "GTEShowFontFallbackColor=zz",
       [](auto& c) { return c.fontFallbackColor == 0; }},
      {"preload lists newest first, shared", File::kUser, "PreloadQpv=a.qpv\nPreloadQpv=b.qpv",
       [](auto& c) { return c.preloadMovies == std::vector<std::string>{"b.qpv", "a.qpv"}; }},
      {"storage limit range", File::kSystem, "LocalStorageLimit=6\nLocalStorageLimit=-1",
       [](auto& c) { return c.localStorageLimit == 0; }},
      {"storage limit 5", File::kSystem, "LocalStorageLimit=5", [](auto& c) { return c.localStorageLimit == 5; }},
      {"jitter caps", File::kSystem, "TimerJitterMicroseconds=5000\nEventJitterMicroseconds=-5",
       [](auto& c) { return c.timerJitterUs == 1000 && c.eventJitterUs == 1000; }},
      {"jitter in range", File::kSystem, "TimerJitterMicroseconds=300", [](auto& c) { return c.timerJitterUs == 300; }},
      {"jit 2", File::kSystem, "AS3JIT=2", [](auto& c) { return c.as3JitMode == 1; }},
      {"jit 0", File::kSystem, "AS3JIT=0", [](auto& c) { return c.as3JitMode == 2; }},
      {"jit 1", File::kSystem, "AS3JIT=1", [](auto& c) { return c.as3JitMode == 0; }},
      {"stuck timeout seconds, saturating", File::kSystem, "ScriptStuckTimeout=99999999",
       [](auto& c) { return c.scriptStuckTimeoutMs == INT32_MAX; }},
      {"stuck timeout 3 s", File::kSystem, "ScriptStuckTimeout=3\nScriptStuckTimeout=0",
       [](auto& c) { return c.scriptStuckTimeoutMs == 3000; }},
      {"file logging never sets bit 8", File::kSystem, "EnableFileLogging=260",
       [](auto& c) { return c.fileLoggingMask == 4; }},
      {"tri-states", File::kSystem,
       "LegacyDomainMatching=0\nLocalFileLegacyAction=1\nThirdPartyStorage=no\nDisableScript2Loading=true",
       [](auto& c) {
         // Two encodings are in play: the first two fields store true as 3, the last two store it
         // as 1. False is 2 in all four, which keeps it apart from 0, "not given".
         return c.legacyDomainMatching == 2 && c.localFileLegacyAction == 3 &&
                c.thirdPartyStorage == 2 && c.disableScript2Loading == 1;
       }},
      {"legacy matching ignores 7", File::kSystem, "LegacyDomainMatching=7",
       [](auto& c) { return c.legacyDomainMatching == 0; }},
      {"presence flag, base URL prefix", File::kSystem,
       "SilentAutoUpdateServerDomain\nProductDownloadBaseUrl=x\nProductDownloadBaseUrl=[y]z",
       [](auto& c) { return c.silentAutoUpdateServerDomain && c.productDownloadBaseUrl == "[default]x[y]z"; }},
      {"verbose words", File::kSystem, "AS3Verbose=parse,verify,memstats,bogus",
       [](auto& c) { return c.as3Verbose == 0x60000000u && c.gcMemoryStats; }},
      {"verbose all", File::kSystem, "AS3Verbose=1", [](auto& c) { return c.as3Verbose == 0xFFFFFFFFu; }},
      {"UTF-8 mark", File::kSystem, "\xEF\xBB\xBFLocalFileReadDisable=1",
       [](auto& c) { return c.localFileReadDisable; }},
      {"UTF-16 little-endian", File::kSystem, utf16("AVHardwareDisable=1\r\nLimitFramerate=0", false, false),
       [](auto& c) { return c.avHardwareDisable && !c.limitFramerate; }},
      {"UTF-16 big-endian, odd last byte", File::kSystem,
       utf16("FullScreenDisable=1\n", true, true), [](auto& c) { return c.fullScreenDisable; }},
      {"invalid UTF-8 comes from the code page", File::kSystem,
       "RTMFPTURNProxy=caf\xE9\nDisableSockets=1",
       [](auto& c) { return c.disableSockets && c.rtmfpTurnProxy.rfind("caf", 0) == 0; }},
      {"CPU usage host suffix", File::kSystem, "CPUUsageHostSuffix = .example.net  ",
       [](auto& c) { return c.cpuUsageHostSuffix == ".example.net"; }},
      {"asset cache: device-maker only lowers", File::kOem, "AssetCacheSize=200",
       [](auto& c) { return c.assetCacheSize == 200 && c.assetCacheSizeSet; }},
      {"negative GPU size", File::kOem, "GPUMinSizePixels=-4", [](auto& c) { return c.gpuMinSizePixels == 0; }},
  };
  for (const Case& c : cases) {
    // A non-fatal check, so one failing row reports its name and the remaining rows still run.
    EXPECT_TRUE(c.check(read({{c.file, c.text}}))) << c.name;
  }
}

TEST(Configuration, LaterFilesAndAssetCacheOrder) {
  // The smaller size wins whichever file names it: the device-maker's 200 cannot raise the
  // system's 100, while its 100 does lower the system's 200.
  EXPECT_EQ(read({{File::kSystem, "AssetCacheSize=100"}, {File::kOem, "AssetCacheSize=200"}}).assetCacheSize, 100);
  EXPECT_EQ(read({{File::kSystem, "AssetCacheSize=200"}, {File::kOem, "AssetCacheSize=100"}}).assetCacheSize, 100);
  PlayerConfiguration c = read({{File::kUser, "DisableDRC=1\nEnableIncrementalValidation=1"},
                                {File::kSystem, "DisableDRC=0\nEnableIncrementalValidation=0"}});
  // These two keys are accepted in both files, and the system file is read second. DisableDRC=0 is
  // stored inverted, hence true.
  EXPECT_TRUE(c.deferredRC);
  EXPECT_FALSE(c.enableIncrementalValidation);
}

TEST(Configuration, HeapLimitsTakeLowTwelveBits) {
  uint32_t collectorLimit = 5000;
  ConfigurationEffects e;
  // Keeps the same contract as the callback in CoreGlobals::readConfiguration(): 0 blocks asks for
  // the current limit, anything else sets one and is returned. 4096 has its low twelve bits clear,
  // so it arrives as 0 and the record receives 5000.
  e.applyHeapLimit = [&](bool hard, uint32_t blocks) {
    if (blocks == 0) return collectorLimit;
    if (hard) collectorLimit = blocks;
    return blocks;
  };
  PlayerConfiguration c = read({{File::kOem, "HeapHardLimit=4096"}}, &e);
  EXPECT_EQ(c.heapHardLimitBlocks, 5000u);  // keeps and records the collector's
  c = read({{File::kOem, "HeapHardLimit=300\nHeapSoftLimit=4097"}}, &e);
  // The file's number is in units of 256 blocks of 4 KB, that is megabytes: 300 * 256 = 76800.
  // Below, 4097 keeps only its lowest bit, giving 1 * 256 = 256.
  EXPECT_EQ(c.heapHardLimitBlocks, 76800u);
  EXPECT_EQ(collectorLimit, 76800u);
  EXPECT_EQ(c.heapSoftLimitBlocks, 256u);
}

TEST(Configuration, SettingsHostAndUnknownDeviceEntries) {
  struct Case {
    const char* host;
    bool accepted;
  };
  // The accepted domain has to begin at a label boundary, so "eu.example.com" passes and
  // "notexample.com" does not. Blanks, underscores and an empty name are refused as well.
  for (const Case& c : {Case{"eu.example.com", true}, Case{"example.net", true},
                        Case{"notexample.com", false}, Case{"evil.org", false},
                        Case{"a b.example.com", false}, Case{"", false},
                        Case{"x_y.example.com", false}}) {
    EXPECT_EQ(isAcceptedSettingsHost(c.host), c.accepted) << c.host;
  }
  ConfigurationEffects e;
  std::vector<std::string> unknown;
  e.unknownOemEntry = [&](const char* entry) { unknown.push_back(entry); };
  // The refused second host must leave the first in place. ScreenDPI is a known key, so only the
  // vendor's entry reaches the callback, with its trailing blanks removed.
  read({{File::kSystem, "SettingsHost=eu.example.com\nSettingsHost=evil.org"},
        {File::kOem, "VendorTweak=3  \nScreenDPI=160"}},
       &e);
  EXPECT_EQ(e.settingsHost, "eu.example.com");
  EXPECT_EQ(settingsPageUrl(e.settingsHost), "https://eu.example.com/zovududerud/");
  EXPECT_EQ(unknown, std::vector<std::string>{"VendorTweak=3"});
}

TEST(Configuration, ForcedTraceIgnoresItsKeys) {
  ConfigurationEffects e;
  e.forcedTraceFlag = true;
  e.forcedNameFlag = true;
  PlayerConfiguration c = read({{File::kUser, "TraceOutputFileEnable=1\nTraceOutputFileName=x.log"}}, &e);
  EXPECT_FALSE(c.traceOutputFileEnable);
  EXPECT_TRUE(c.traceOutputFileName.empty());
}

TEST(Configuration, ListsAndProductEntriesReadInLinearMemory) {
#if !TQ_CONFIG_TEST_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "the sanitizer owns operator new";
#else
  namespace fs = std::filesystem;
  // The process id keeps test runs that share the temporary folder apart.
  fs::path dir = fs::temp_directory_path() / ("tq-config-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "tqs.cfg";
  {
    std::ofstream out(file, std::ios::binary);
    // Counting from 100000 keeps every number at six digits, so all lines of a key have the same
    // length and the sizes below can be computed exactly.
    for (int i = 0; i < 40000; ++i) out << "EnableSocketsTo=host-" << 100000 + i << ".example.org\n";
    for (int i = 0; i < 20000; ++i) out << "ProductDisabled=p" << 100000 + i << "\n";
    out << "FileUploadEnabledDomain=first.example\nFileUploadEnabledDomain=second.example\n";
  }
  auto fileSize = int64_t(fs::file_size(file));
  PlatformFileSystem files;
  PathString path(file.c_str());
  PlayerConfiguration c;
  ConfigurationEffects e;
  // Started after the path, record and effects exist and stopped before the folder is removed, so
  // that only the read and the values it stores are counted.
  gWatch.start();
  bool read = readConfigFile(files, path, [&](const char* entry, const char* t, size_t n) {
    applySystemConfigLine(c, e, entry, t, n);
  });
  gWatch.on = false;
  fs::remove_all(dir);
  // Checked only after the folder is gone, so a failed read leaves nothing behind on disk.
  ASSERT_TRUE(read);
  ASSERT_EQ(c.enableSocketsTo.size(), 40000u);
  EXPECT_EQ(c.enableSocketsTo[0], "host-139999.example.org");
  EXPECT_EQ(*c.enableSocketsTo.begin(), "host-139999.example.org");
  EXPECT_EQ(c.enableSocketsTo[39999], "host-100000.example.org");
  EXPECT_TRUE(c.fileUploadEnabledDomains == (std::vector<std::string>{"second.example", "first.example"}));
  // Each name, such as "p100000", has 7 characters and is joined to the next by one separator:
  // 20000 * 8 - 1 = 159999.
  EXPECT_EQ(c.productDisabled.size(), 20000u * 8 - 1);
  // Beyond what the configuration keeps, the text is held at most twice at
  // once, and nothing is copied per entry.
  int64_t kept = gWatch.live;
  EXPECT_LE(gWatch.peak - kept, 2 * fileSize) << "peak " << gWatch.peak << " kept " << kept;
  // The file is about 2.08 MB, so the budget is near 12.5 MB, enough for buffers that grow
  // geometrically. Rebuilding the joined product list for each of its 20000 entries would allocate
  // about 1.6 GB.
  EXPECT_LE(gWatch.total, 6 * fileSize) << "total " << gWatch.total << " file " << fileSize;
#endif
}

}  // namespace
}  // namespace tq

#if TQ_CONFIG_TEST_COUNTS_ALLOCATIONS
void* operator new(size_t n) {
  // malloc(0) may return null, which operator new must not do, so an empty request takes one byte.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  tq::gWatch.allocated(p);
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  // Has to come before free(), because the usable size can only be asked of a live block.
  tq::gWatch.freed(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The size argument is not needed, since freed() measures the block itself.
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
#endif
