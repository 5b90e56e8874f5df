#include "player/movie/loading/component_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/crypto/digest.h"
#include "platform/files/platform_file_system.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

class ComponentCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tq-component-cache-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    if (const char* was = std::getenv("XDG_DATA_HOME")) previous = was, hadPrevious = true;
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  }
  void TearDown() override {
    if (hadPrevious)
      ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(root);
  }
  static std::vector<uint8_t> digestOf(const std::string& bytes) {
    std::vector<uint8_t> d(32);
    computeDigest(*findDigestAlgorithm("SHA-256"), bytes.data(), bytes.size(), d.data());
    return d;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<std::string> fields(const std::string& record) {
    std::vector<std::string> out;
    for (size_t start = 0; start < record.size();) {
      size_t end = record.find('\0', start);
      if (end == std::string::npos) end = record.size();
      out.push_back(record.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  // An entry of `size` bytes last used at `time`, shared or not.
  static void putEntry(const std::string& folder, int index, size_t size, double time, bool shared) {
    const std::vector<uint8_t> d = digestOf("entry " + std::to_string(index));
    const fs::path stem = fs::path(folder) / ComponentCache::stemOf(d.data());
    std::ofstream(fs::path(stem.string() + ".qvz"), std::ios::binary) << std::string(size, 'x');
    std::string record = std::string(shared ? "1" : "0") + '\0' + std::to_string(int64_t(time)) + '\0' + "1" + '\0';
    std::ofstream(fs::path(stem.string() + ".heu"), std::ios::binary) << record;
  }
  fs::path root;
  std::string previous;
  bool hadPrevious = false;
};

TEST_F(ComponentCacheTest, TheFolderIsMadeOnceAndLookupsTouchTheUseRecord) {
  PlatformFileSystem files("app");
  ComponentCache cache(&files, "AssetCache", nullptr);
  ASSERT_FALSE(cache.folder().empty());
  const fs::path folder = cache.folder();
  EXPECT_EQ(folder.parent_path(), root / "app" / "AssetCache");
  const std::string name = folder.filename().string();
  ASSERT_EQ(name.size(), 8u);
  EXPECT_EQ(name.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos) << name;
  // A second player finds the same subfolder.
  EXPECT_EQ(ComponentCache(&files, "AssetCache", nullptr).folder(), cache.folder());
  EXPECT_EQ(cache.maximumSize(), 20971520);
  // No file system: no folder, nothing found.
  ComponentCache none(nullptr, "AssetCache", nullptr);
  EXPECT_TRUE(none.folder().empty());

  const std::vector<uint8_t> d = digestOf("component");
  EXPECT_EQ(cache.lookup(d.data(), "http://a.example/x.qpv"), "");
  const std::string content = cache.folder() + "/" + ComponentCache::stemOf(d.data()) + ".qvz";
  EXPECT_EQ(fs::path(content).filename().string().size(), 44u);
  std::ofstream(content, std::ios::binary) << "component";
  EXPECT_EQ(cache.lookup(d.data(), "http://a.example/x.qpv"), content);
  const std::string use = cache.folder() + "/" + ComponentCache::stemOf(d.data()) + ".heu";
  std::vector<std::string> f = fields(slurp(use));
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0], "0");
  EXPECT_EQ(f[2], "1");
  EXPECT_EQ(f[3].size(), 64u);
  EXPECT_EQ(f[4].size(), 64u);
  // The same requester keeps it unshared; another one shares it for good.
  cache.lookup(d.data(), "http://a.example/x.qpv");
  EXPECT_EQ(fields(slurp(use))[0], "0");
  cache.lookup(d.data(), "http://b.example/y.qpv");
  cache.lookup(d.data(), nullptr);
  f = fields(slurp(use));
  EXPECT_EQ(f[0], "1");
  EXPECT_EQ(f[2], "4");
  EXPECT_EQ(f.size(), 4u);  // no requester, no hash

  // The bytes are served only while they match the digest.
  std::string bytes;
  EXPECT_TRUE(ComponentCache::readVerified(content, d.data(), bytes));
  EXPECT_EQ(bytes, "component");
  std::ofstream(content, std::ios::binary) << "c0mponent";
  EXPECT_FALSE(ComponentCache::readVerified(content, d.data(), bytes));
  EXPECT_FALSE(ComponentCache::readVerified(content + ".gone", d.data(), bytes));

  // A zero maximum (local reading switched off) finds nothing.
  ComponentCache off(&files, "AssetCache", [] { return int64_t(0); });
  EXPECT_EQ(off.lookup(d.data(), nullptr), "");
}

// Thirty 100 KB entries over a 2 MB limit: the oldest unshared ones go
// until at most 60 % of the limit is left; the shared ones stay unless
// only the forced pass can bring the cache within its limit. A stray file
// outlives the purge and goes with the stray pass.
TEST_F(ComponentCacheTest, TrimEvictsTheOldestUnsharedEntriesFirst) {
  PlatformFileSystem files("app");
  int64_t maximum = 2 << 20;
  ComponentCache cache(&files, "AssetCache", [&] { return maximum; });
  ASSERT_FALSE(cache.folder().empty());
  for (int i = 0; i < 30; ++i) putEntry(cache.folder(), i, 100 << 10, 1.0e12 + i, i < 3);
  std::ofstream(fs::path(cache.folder()) / "notes.txt") << "stray";
  const int64_t perEntry = ComponentCache::kBlockSize * ((100 << 10) / ComponentCache::kBlockSize + 2);
  EXPECT_EQ(cache.currentSize(), 30 * perEntry);
  EXPECT_EQ(cache.addToSize(0), 30 * perEntry);

  const int64_t after = cache.trim();
  EXPECT_LE(after, int64_t(maximum * 0.6));
  EXPECT_EQ(after, cache.currentSize());
  auto present = [&](int i) {
    const std::vector<uint8_t> d = digestOf("entry " + std::to_string(i));
    return fs::exists(fs::path(cache.folder()) / (ComponentCache::stemOf(d.data()) + ".qvz"));
  };
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(present(i)) << "shared entry " << i;
  EXPECT_FALSE(present(3));
  EXPECT_TRUE(present(29));
  EXPECT_TRUE(fs::exists(fs::path(cache.folder()) / "notes.txt"));

  EXPECT_EQ(cache.removeStrays(), after);
  EXPECT_FALSE(fs::exists(fs::path(cache.folder()) / "notes.txt"));

  // A limit below the shared entries: the forced pass takes them too.
  maximum = 200 << 10;
  EXPECT_LE(cache.trim(), maximum);
  EXPECT_FALSE(present(0));
}

}  // namespace
}  // namespace tq
