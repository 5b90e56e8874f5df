#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/files/failing_file_system.h"
#include "platform/files/file_errors.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

class Replace : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tq-replace-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void spit(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Everything in the folder except the target itself.
  int leftovers(const std::string& folder, const std::string& keep) {
    int n = 0;
    for (auto& e : fs::directory_iterator(folder))
      if (e.path().filename() != keep) ++n;
    return n;
  }
  bool replace(FileSystem& f, const std::string& target, const std::string& bytes,
               std::string* failure = nullptr) {
    PathString p;
    p.setUtf8(target.c_str());
    return f.replaceFile(p, bytes.data(), bytes.size(), failure);
  }
  std::string root_;
};

TEST_F(Replace, WritesThroughNewFoldersAndLeavesNoTemporary) {
  FailingFileSystem f;
  const std::string target = root_ + "/a/b/game.sol";
  ASSERT_TRUE(replace(f, target, "first"));
  EXPECT_EQ(slurp(target), "first");
  ASSERT_TRUE(replace(f, target, std::string(70000, 'x')));
  EXPECT_EQ(slurp(target), std::string(70000, 'x'));
  EXPECT_EQ(leftovers(root_ + "/a/b", "game.sol"), 0);
  EXPECT_EQ(FileSystem::replaceTemporaryStem("/x/game.sol"), "game.sxx");
}

// A folder the replace makes has its entry in the folder above, which must
// be synced too for the file to last; a folder that already existed gets
// only its own sync, after the rename.
TEST_F(Replace, SyncsTheFolderOfEachEntryItChanges) {
  FailingFileSystem f;
  f.failAt(FailingFileSystem::kSyncFolder, 1000);
  ASSERT_TRUE(replace(f, root_ + "/a/b/game.sol", "first"));
  EXPECT_EQ(f.calls(), 3);  // root_ (for a), a (for b), b (the rename)
  f.failAt(FailingFileSystem::kSyncFolder, 1000);
  ASSERT_TRUE(replace(f, root_ + "/a/b/game.sol", "second"));
  EXPECT_EQ(f.calls(), 1);
  // A failed sync of a new folder's parent fails the replace and takes the
  // new folder away; the next replace makes it again.
  f.failAt(FailingFileSystem::kSyncFolder, 1);
  std::string failure;
  EXPECT_FALSE(replace(f, root_ + "/c/game.sol", "x", &failure));
  EXPECT_NE(failure.find("cannot sync folder " + root_ + ":"), std::string::npos) << failure;
  EXPECT_FALSE(fs::exists(root_ + "/c"));
  EXPECT_TRUE(replace(f, root_ + "/c/game.sol", "x"));
  EXPECT_EQ(slurp(root_ + "/c/game.sol"), "x");
}

TEST_F(Replace, EachFailingStepKeepsTheOldFileAndALaterReplaceWorks) {
  struct Case {
    FailingFileSystem::Step step;
    int error;
    const char* words;
    bool oldKept;  // a failed folder sync comes after the rename
  } cases[] = {
      {FailingFileSystem::kCreate, EACCES, "cannot create", true},
      {FailingFileSystem::kWrite, ENOSPC, "cannot write", true},
      {FailingFileSystem::kSyncFile, EIO, "cannot sync", true},
      {FailingFileSystem::kRename, EXDEV, "cannot rename", true},
      {FailingFileSystem::kSyncFolder, EIO, "cannot sync folder", false},
  };
  const std::string target = root_ + "/game.sol";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    FailingFileSystem f;
    spit(target, "old bytes");
    f.failAt(c.step, 1, c.error);
    std::string failure;
    EXPECT_FALSE(replace(f, target, "new bytes", &failure));
    EXPECT_NE(failure.find(c.words), std::string::npos) << failure;
    EXPECT_NE(failure.find(std::strerror(c.error)), std::string::npos) << failure;
    // A refused rename names the file it could not replace.
    if (c.step == FailingFileSystem::kRename) {
      EXPECT_NE(failure.find("cannot rename onto " + target + ": "), std::string::npos) << failure;
    }
    EXPECT_NE(f.getLastError(), 0);
    if (c.oldKept) {
      EXPECT_EQ(slurp(target), "old bytes");
    }
    EXPECT_EQ(leftovers(root_, "game.sol"), 0);
    EXPECT_TRUE(replace(f, target, "later"));
    EXPECT_EQ(slurp(target), "later");
  }
}

TEST_F(Replace, RefusesAtOneHundredMebibytesFree) {
  FailingFileSystem f;
  const std::string target = root_ + "/game.sol";
  spit(target, "old");
  f.setFreeSpace(104857600.0);
  EXPECT_FALSE(replace(f, target, "new"));
  EXPECT_EQ(f.getLastError(), kFileNoSpace);
  EXPECT_EQ(slurp(target), "old");
  f.setFreeSpace(104857601.0);
  EXPECT_TRUE(replace(f, target, "new"));
}

TEST_F(Replace, PlantedItemsAreNotWrittenThrough) {
  FailingFileSystem f;
  // A folder at the target: refused, the folder kept.
  fs::create_directory(root_ + "/dir.sol");
  EXPECT_FALSE(replace(f, root_ + "/dir.sol", "x"));
  EXPECT_TRUE(fs::is_directory(root_ + "/dir.sol"));
  // A link at the target is replaced, never followed.
  spit(root_ + "/outside", "secret");
  fs::create_symlink(root_ + "/outside", root_ + "/link.sol");
  EXPECT_TRUE(replace(f, root_ + "/link.sol", "mine"));
  EXPECT_EQ(slurp(root_ + "/outside"), "secret");
  EXPECT_FALSE(fs::is_symlink(root_ + "/link.sol"));
  // A folder that cannot be made (a file in the way) fails.
  spit(root_ + "/file", "");
  EXPECT_FALSE(replace(f, root_ + "/file/sub/game.sol", "x"));
}

TEST_F(Replace, RemovesTemporariesOfDeadWritersOnly) {
  FailingFileSystem f;
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string dead = root_ + "/game.sxx." + std::to_string(child) + "-3";
  const std::string live = root_ + "/game.sxx." + std::to_string(getpid()) + "-999999";
  const std::string other = root_ + "/other.sxx." + std::to_string(child) + "-1";
  spit(dead, "torn");
  spit(live, "in progress");
  spit(other, "another object");
  ASSERT_TRUE(replace(f, root_ + "/game.sol", "good"));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));
}

// A child replaces the file with two versions in turn while the parent kills
// it at random moments: every reopen finds one whole version.
TEST_F(Replace, SurvivesKillsAtRandomMoments) {
  const std::string target = root_ + "/game.sol";
  const std::string a(20000, 'a'), b(33000, 'b');
  {
    PlatformFileSystem f;
    ASSERT_TRUE(replace(f, target, a));
  }
  std::mt19937 rng(84);
  const int kills = std::getenv("TQ_REPLACE_KILLS") ? std::atoi(std::getenv("TQ_REPLACE_KILLS"))
                                                    : 1000;
  for (int i = 0; i < kills; ++i) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PlatformFileSystem f;
      for (unsigned n = 0;; ++n) replace(f, target, n % 2 ? a : b);
    }
    usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::string got = slurp(target);
    ASSERT_TRUE(got == a || got == b) << "kill " << i << ": " << got.size() << " bytes";
  }
  PlatformFileSystem f;
  ASSERT_TRUE(replace(f, target, a));
  EXPECT_EQ(leftovers(root_, "game.sol"), 0);
}

}  // namespace
}  // namespace tq
