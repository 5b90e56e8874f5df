/*
 * Runs copies and moves on real files below a fresh folder in /tmp and looks at the result code
 * and at what is left on disk. The fixture makes the folder before each test, offers short names
 * relative to it and removes it afterwards. Failures in the middle of a copy come from a subclass
 * that overrides writeAll, so a full disk or a device error needs no special file system.
 */
#include "storage/files/file_transfer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files/file_errors.h"

namespace tq {
namespace {

namespace fst = std::filesystem;

// Fails the n-th write (from 1) with the error.
class FailingTransfer final : public FileTransfer {
 public:
  FailingTransfer(int n, int error) : n_(n), error_(error) {}
  int writeAll(int fd, const void* data, size_t count) override {
    // The count runs over all files this object copies. Earlier calls really write, so a failure
    // at the second or third leaves a partial copy on disk for the transfer to clear away.
    if (++calls_ == n_) return error_;
    return FileTransfer::writeAll(fd, data, count);
  }

 private:
  int n_;
  int error_;
  int calls_ = 0;
};

// Each test gets its own folder, so the exact listings in the tests are not disturbed by another
// one.
class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tq-transfer-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fst::remove_all(root_, ec);
  }
  std::string at(const std::string& name) const { return root_ + "/" + name; }
  void put(const std::string& name, const std::string& data) {
    fst::create_directories(fst::path(at(name)).parent_path());
    // The stream is a temporary: it is flushed and closed at the end of the statement, before a
    // test reads or copies the file.
    std::ofstream(at(name), std::ios::binary) << data;
  }
  // A missing file reads as empty text, so a comparison with text that is not empty also shows
  // that the file exists.
  std::string contents(const std::string& name) {
    std::ifstream in(at(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Nothing but the named entries in the folder (no temporaries left).
  std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fst::directory_iterator(at(folder))) names.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The confining folders stay empty, which means no confinement; tests that want it set them
  // afterwards.
  TransferRequest request(const std::string& from, const std::string& to, bool overwrite) {
    TransferRequest r;
    r.source = at(from);
    r.destination = at(to);
    r.overwrite = overwrite;
    return r;
  }

  std::string root_;
};

TEST_F(FileTransferTest, ContainmentAndExistingDestinations) {
  put("a/b", "B");
  put("a/sub/c", "C");
  put("x", "X");
  FileTransfer t;
  struct Case {
    const char* from;
    const char* to;
    bool overwrite;
    int32_t result;
  };
  // "a/../a/z" is inside "a" only once resolved, so comparing the given text is not enough. "a/bc"
  // begins with the text "a/b" but is a sibling and must be copied.
  const Case cases[] = {
      {"a/b", "a", true, kFileCopyIntoItself},       // onto the folder holding it
      {"a/b", "a/b", true, kFileCopyIntoItself},     // onto itself
      {"a", "a/sub/deeper", true, kFileCopyIntoItself},  // into itself: would recurse without end
      {"a", "a/../a/z", false, kFileCopyIntoItself},
      {"a/b", "x", false, kFileCannotDelete},
      {"missing", "y", false, kFileNotFound},
      {"a/b", "a/bc", false, 0},                     // a sibling with a longer name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.copy(request(c.from, c.to, c.overwrite)), c.result) << c.from << " -> " << c.to;
    // Only refused rows are tried as a move too: one that worked would take away the source. The
    // successful move follows on its own below.
    if (c.result) {
      EXPECT_EQ(t.move(request(c.from, c.to, c.overwrite)), c.result) << c.from << " -> " << c.to;
    }
  }
  EXPECT_FALSE(fst::exists(at("a/sub/deeper")));
  EXPECT_EQ(contents("a/bc"), "B");
  EXPECT_EQ(t.move(request("a/bc", "a/bd", false)), 0);
  EXPECT_EQ(contents("a/bd"), "B");
  EXPECT_FALSE(fst::exists(at("a/bc")));
}

TEST_F(FileTransferTest, AFailedCopyLeavesTheDestinationAsItWas) {
  // 200000 bytes need four writes with the 65536-byte buffer: three full ones and 3392 bytes. With
  // "two" the folder takes five, so the third falls inside "one" in whichever order the files are
  // listed.
  put("src/one", std::string(200000, '1'));
  put("src/two", "2");
  put("file", "NEW");
  put("dest/old", "OLD FOLDER");
  put("target", "OLD");
  struct Case {
    const char* from;
    const char* to;
    int failAt;
    int error;
  };
  const Case cases[] = {
      {"file", "target", 1, ENOSPC}, {"src", "dest", 1, EIO}, {"src", "dest", 3, ENOSPC}, {"src", "target", 2, EIO},
  };
  for (const Case& c : cases) {
    // A new object for each row starts the count of writes again.
    FailingTransfer t(c.failAt, c.error);
    EXPECT_EQ(t.copy(request(c.from, c.to, true)), errnoToFileError(c.error)) << c.from << " " << c.failAt;
    EXPECT_EQ(contents("target"), "OLD");
    EXPECT_EQ(contents("dest/old"), "OLD FOLDER");
    EXPECT_EQ(entries(""), (std::vector<std::string>{"dest", "file", "src", "target"})) << "no temporaries left";
  }
  // Then the same copies succeed and replace the destinations whole.
  FileTransfer t;
  ASSERT_EQ(t.copy(request("file", "target", true)), 0);
  EXPECT_EQ(contents("target"), "NEW");
  ASSERT_EQ(t.copy(request("src", "dest", true)), 0);
  // The old folder is replaced, not merged into: "old" is gone from the listing.
  EXPECT_EQ(entries("dest"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(contents("dest/one"), std::string(200000, '1'));
  ASSERT_EQ(t.move(request("src", "target", true)), 0);
  EXPECT_FALSE(fst::exists(at("src")));
  EXPECT_EQ(contents("target/two"), "2");
  EXPECT_EQ(entries(""), (std::vector<std::string>{"dest", "file", "target"}));
}

TEST_F(FileTransferTest, ConfinedTransfersNeitherReadNorWriteOutside) {
  put("store/tree/a", "A");
  put("outside/secret", "SECRET");
  // Link texts count from the folder holding the link: two steps up from "store/tree", one from
  // "store" for the link below.
  ASSERT_EQ(symlink("../../outside/secret", at("store/tree/link").c_str()), 0);
  ASSERT_EQ(symlink("../outside", at("store/out").c_str()), 0);
  FileTransfer t;
  TransferRequest r = request("store/tree", "store/copy", false);
  r.sourceFolder = r.destinationFolder = at("store");
  ASSERT_EQ(t.copy(r), 0);
  EXPECT_EQ(contents("store/copy/a"), "A");
  EXPECT_TRUE(fst::is_symlink(at("store/copy/link"))) << "links are copied as links, not read";
  // The text of this destination lies in "store", but "out" leads to the folder beside it, so the
  // real path decides.
  r = request("store/tree", "store/out/stolen", false);
  r.sourceFolder = r.destinationFolder = at("store");
  EXPECT_EQ(t.copy(r), kFileAccessDenied);
  EXPECT_FALSE(fst::exists(at("outside/stolen")));
  // The same link on the source's side: neither copying nor moving may reach the secret through
  // it.
  r = request("store/out/secret", "store/got", false);
  r.sourceFolder = r.destinationFolder = at("store");
  EXPECT_EQ(t.copy(r), kFileAccessDenied);
  EXPECT_EQ(t.move(r), kFileAccessDenied);
  EXPECT_EQ(contents("outside/secret"), "SECRET");
  // A name of 300 letters is longer than the 255 bytes common file systems take, and is answered
  // as an illegal path.
  r = request("store/tree", "store/" + std::string(300, 'n'), false);
  EXPECT_EQ(t.copy(r), kFileIllegalPath);
}

}  // namespace
}  // namespace tq
