/*
 * Runs openBeneath and realPathIsWithin against a real folder tree whose links point inside,
 * outside, nowhere and at each other. The fixture builds a new tree for each test and removes it
 * afterwards; openIn opens a name beneath its store folder and hands back the result code and the
 * first bytes. These tests run once as the kernel allows and once with the component walk forced,
 * so both ways must give the same codes. A separate test at the end checks which application names
 * PlatformFileSystem accepts for its storage folder.
 */
#include "platform/files/open_beneath.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/files/file_errors.h"
#include "platform/files/platform_file_system.h"

namespace tq {
namespace {

namespace fsb = std::filesystem;

// A storage folder with links in every direction and a folder outside it.
class OpenBeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  // The folders come first because put cannot create a missing parent. Links can be made in any
  // order, since symlink stores its target as text without looking for it.
  void SetUp() override {
    char tmpl[] = "/tmp/tq-beneath-test.XXXXXX";
    // mkdtemp writes the unique name over the Xs, so the template must be a writable array and not
    // a string literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    store_ = root_ + "/store";
    fsb::create_directories(store_ + "/sub");
    fsb::create_directories(root_ + "/outside");
    // Shares the beginning of its name with "store": a plain comparison of path text would take
    // store2/x for something inside store.
    fsb::create_directories(root_ + "/store2");
    put("store/in.txt", "inside");
    put("store/sub/deep.txt", "deep");
    put("outside/secret", "SECRET");
    // A relative target counts from the folder that holds the link: "in.txt" here means
    // store/in.txt, and "../outside/secret" below means outside/secret under the root.
    link("in.txt", "store/link_in");
    link("sub", "store/link_sub");
    link("../outside/secret", "store/link_out");
    link(root_ + "/outside/secret", "store/link_abs");
    link("../outside", "store/dir_out");
    // The first hop stays inside and only the second leaves, so checking just the first link's
    // target would not be enough. chain_in1 takes two hops as well but ends at sub/deep.txt.
    link("chain2", "store/chain1");
    link("../outside/secret", "store/chain2");
    link("chain_in2", "store/chain_in1");
    link("sub/deep.txt", "store/chain_in2");
    link("missing_target", "store/dangling");
    link("../outside/new", "store/dangling_out");
    link("loop2", "store/loop1");
    link("loop1", "store/loop2");
    link("/proc/self/root", "store/magic");
    // Nothing ever writes to this pipe, so a blocking open for reading would hang the test.
    ASSERT_EQ(mkfifo((store_ + "/fifo").c_str(), 0600), 0);
    forceOpenBeneathWalkForTesting(GetParam());
  }
  // The walk setting lives outside the fixture and has to be switched off for later tests.
  // remove_all deletes links without following them, so the links out of the tree do no harm to
  // their targets.
  void TearDown() override {
    forceOpenBeneathWalkForTesting(false);
    std::error_code ec;
    fsb::remove_all(root_, ec);
  }
  // The stream is a temporary that closes at the end of the statement, so the data is in the file
  // when put returns.
  void put(const std::string& name, const std::string& data) {
    std::ofstream(root_ + "/" + name, std::ios::binary) << data;
  }
  // ASSERT_EQ leaves only this helper: after a failed symlink the calling test reports the failure
  // but runs on.
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (root_ + "/" + name).c_str()), 0) << name;
  }
  // The open's result; the first bytes read go to *content.
  int32_t openIn(const std::string& relative, int flags, std::string* content = nullptr) {
    int fd = -1;
    int32_t result = openBeneath(store_, relative, flags, 0600, &fd);
    if (result == 0) {
      EXPECT_GE(fd, 0);
      char buffer[64];
      // A write-only descriptor is not read. On a folder read gives -1, which becomes empty
      // content below.
      ssize_t n = (flags & O_ACCMODE) == O_WRONLY ? 0 : read(fd, buffer, sizeof buffer);
      if (content) content->assign(buffer, n > 0 ? size_t(n) : 0);
      close(fd);
    } else {
      EXPECT_EQ(fd, -1);
    }
    return result;
  }

  std::string root_;
  std::string store_;
};

TEST_P(OpenBeneathTest, HostilePathsAreRefusedAndInsideLinksResolve) {
  struct Case {
    std::string path;
    int32_t result;
    const char* content;  // for reads that succeed
  };
  // The string with the NUL is given its length, 28, or it would end at "in.txt" and open
  // normally. The long names sit on both sides of the limits: 255 bytes pass the name check and
  // are merely missing, 256 are refused, and so are 4,096 slashes against a limit of 4,095.
  const Case cases[] = {
      {"in.txt", 0, "inside"},
      {"/in.txt", 0, "inside"},
      {"sub/deep.txt", 0, "deep"},
      {"sub/../in.txt", 0, "inside"},
      {"./sub/./deep.txt", 0, "deep"},
      {"link_in", 0, "inside"},
      {"link_sub/deep.txt", 0, "deep"},
      {"chain_in1", 0, "deep"},
      {"../outside/secret", kFileAccessDenied, nullptr},
      {"sub/../../outside/secret", kFileAccessDenied, nullptr},
      {"link_out", kFileAccessDenied, nullptr},
      {"link_abs", kFileAccessDenied, nullptr},
      {"dir_out/secret", kFileAccessDenied, nullptr},
      {"chain1", kFileAccessDenied, nullptr},
      {"loop1", kFileAccessDenied, nullptr},
      {"magic/etc/passwd", kFileAccessDenied, nullptr},
      {"dangling", kFileNotFound, nullptr},
      {"missing", kFileNotFound, nullptr},
      {"%2e%2e/outside/secret", kFileNotFound, nullptr},  // names are not decoded here
      {"in.txt/x", kFileNotADirectory, nullptr},
      {"fifo", kFileNotAFile, nullptr},  // and the open does not wait for a writer
      {std::string("in.txt\0/../../outside/secret", 28), kFileIllegalPath, nullptr},
      {std::string(256, 'a'), kFileIllegalPath, nullptr},
      {std::string(255, 'a'), kFileNotFound, nullptr},
      {std::string(4096, '/'), kFileIllegalPath, nullptr},
      {std::string(100000, 'x'), kFileIllegalPath, nullptr},
  };
  for (const Case& c : cases) {
    std::string content;
    // Only the start of the path is printed, as one case is 100,000 bytes long.
    EXPECT_EQ(openIn(c.path, O_RDONLY, &content), c.result) << c.path.substr(0, 40);
    if (c.content) {
      EXPECT_EQ(content, c.content) << c.path;
    }
  }
}

TEST_P(OpenBeneathTest, WritesThroughLinksStayInside) {
  // O_CREAT through a dangling link would create the link's target, so the test also looks for the
  // file outside.
  EXPECT_EQ(openIn("dangling_out", O_WRONLY | O_CREAT), kFileAccessDenied);
  EXPECT_FALSE(fsb::exists(root_ + "/outside/new"));
  EXPECT_EQ(openIn("link_out", O_WRONLY | O_TRUNC), kFileAccessDenied);
  EXPECT_EQ(openIn("dir_out/made", O_WRONLY | O_CREAT), kFileAccessDenied);
  EXPECT_FALSE(fsb::exists(root_ + "/outside/made"));
  // O_TRUNC takes effect during the open itself, so a refusal reported too late would still have
  // emptied the file. Reading it back shows that it did not.
  std::ifstream secret(root_ + "/outside/secret");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "SECRET");
  // A dangling link whose target is inside creates that target.
  EXPECT_EQ(openIn("dangling", O_WRONLY | O_CREAT), 0);
  EXPECT_TRUE(fsb::exists(store_ + "/missing_target"));
  // The folder itself reads, but is never opened for writing.
  EXPECT_EQ(openIn("", O_RDONLY), 0);
  EXPECT_EQ(openIn("sub/..", O_RDONLY), 0);
  EXPECT_EQ(openIn("", O_WRONLY), kFileNotAFile);
  EXPECT_EQ(openIn("new.txt", O_WRONLY | O_CREAT | O_EXCL), 0);
  // O_EXCL fails on the file the line before has made; the expected code comes from the same errno
  // mapping the service uses.
  EXPECT_EQ(openIn("new.txt", O_WRONLY | O_CREAT | O_EXCL), errnoToFileError(EEXIST));
}

// Between check and open the path's text stays the same, but sub becomes a link to a folder with a
// deep.txt of its own. An open relying on the earlier check would read "SWAPPED".
TEST_P(OpenBeneathTest, AFolderSwappedForALinkAfterTheCheckIsRefused) {
  ASSERT_TRUE(realPathIsWithin(store_, store_ + "/sub/deep.txt"));
  fsb::rename(store_ + "/sub", root_ + "/moved");
  put("outside/deep.txt", "SWAPPED");
  link("../outside", "store/sub");
  std::string content;
  EXPECT_EQ(openIn("sub/deep.txt", O_RDONLY, &content), kFileAccessDenied);
  EXPECT_FALSE(realPathIsWithin(store_, store_ + "/sub/deep.txt"));
}

TEST_P(OpenBeneathTest, ALinkFlippingDuringOpensNeverLeaksTheOutside) {
  fsb::create_directories(store_ + "/flipdir");
  put("store/flipdir/secret", "inside");
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    const std::string flip = store_ + "/flip";
    const std::string out = "../outside";
    const std::string in = "flipdir";
    for (int i = 0; !stop.load(); ++i) {
      // The new link is made under another name and renamed over "flip", because rename replaces
      // it in one step: once the first is in place, an open finds one link or the other. Even
      // rounds point inside, odd rounds outside.
      std::string tmp = store_ + "/flip.tmp";
      unlink(tmp.c_str());
      if (symlink(i % 2 ? out.c_str() : in.c_str(), tmp.c_str()) == 0) rename(tmp.c_str(), flip.c_str());
    }
  });
  // Whichever way the link points at the moment of each open, what is read
  // is the inside file or nothing.
  for (int i = 0; i < 3000; ++i) {
    std::string content;
    // Failures are accepted here, as the link may point outside or not exist yet; only content
    // read successfully is judged.
    if (openIn("flip/secret", O_RDONLY, &content) == 0) {
      EXPECT_EQ(content, "inside");
    }
  }
  stop = true;
  // The thread uses this function's locals by reference, so it must have ended before they go
  // away.
  flipper.join();
}

TEST_P(OpenBeneathTest, RealPathContainment) {
  struct Case {
    std::string folder;
    std::string path;
    bool within;
  };
  // Parts that do not exist are applied as text: store/missing/../../outside comes to outside
  // under the root and is refused. The last case gives the folder itself as a link, which resolves
  // to store/sub before the comparison.
  const Case cases[] = {
      {store_, store_, true},
      {store_, store_ + "/in.txt", true},
      {store_, store_ + "/new/deeper/file", true},
      {store_, store_ + "/sub/../in.txt", true},
      {store_, store_ + "/link_sub/deep.txt", true},
      {store_, store_ + "/dangling", true},
      {store_, store_ + "/link_out", false},
      {store_, store_ + "/dir_out/new/file", false},
      {store_, store_ + "/dangling_out", false},
      {store_, store_ + "/missing/../../outside", false},
      {store_, root_ + "/store2/x", false},
      {store_, "store/in.txt", false},
      {store_, store_ + "/loop1", false},
      {root_ + "/store/link_sub", store_ + "/sub/deep.txt", true},
  };
  for (const Case& c : cases) EXPECT_EQ(realPathIsWithin(c.folder, c.path), c.within) << c.folder << " " << c.path;
}

INSTANTIATE_TEST_SUITE_P(KernelAndWalk, OpenBeneathTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Walk" : "Openat2"; });

// The application name is a folder name under the data folder: "..", a
// slash or a NUL in it used to lead the storage folder elsewhere.
TEST(ApplicationFolderName, OnlyAValidIdNamesTheStorageFolder) {
  struct Case {
    std::string id;
    bool valid;
  };
  // 212 characters is the longest accepted id. "..." is refused with "." and ".." because an id of
  // dots alone is not allowed.
  const Case cases[] = {
      {"tq-play", true},        {"com.example.app", true}, {std::string(212, 'a'), true},
      {std::string(213, 'a'), false}, {"", false},        {".", false},
      {"..", false},            {"...", false},            {"a/../..", false},
      {"a b", false},           {"a_b", false},            {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidApplicationFolderName(c.id), c.valid) << c.id;
    // A new service for each id, so the last error checked below comes from this id alone.
    PlatformFileSystem files(c.id, ".");
    PathString folder;
    EXPECT_EQ(files.getStorageDirectory(folder), c.valid) << c.id;
    if (!c.valid) {
      EXPECT_EQ(files.getLastError(), kFileIllegalPath) << c.id;
    }
  }
}

}  // namespace
}  // namespace tq
