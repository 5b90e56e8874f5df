/*
 * Runs the file-system service on real files and compares its results with what the standard
 * library and plain system calls see. Tests built on the fixture work in a new folder under /tmp
 * that also holds their TMPDIR, so expected paths can be spelled out in full and everything goes
 * in one removal. Where the error code matters, it is read right after the failing call, before
 * another call on the same object can replace it. Outcomes that depend on the machine, such as
 * root rights, free space, extended attributes and cached reads, are branched on and not assumed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/files/file_errors.h"
#include "platform/files/platform_file.h"
#include "platform/files/platform_file_system.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each TEST_F, so files, last error and root folder do not
// carry over between tests. The environment belongs to the whole process, though, which is why
// TMPDIR has to be put back by hand.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tq-files-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    const char* old = std::getenv("TMPDIR");
    // The text is copied at once, because the pointer from getenv may become invalid when setenv
    // changes the variable below.
    if (old) oldTmp_ = old;
    hadTmp_ = old != nullptr;
    fs::create_directory(root_ + "/tmp");
    setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_)
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    // With an error_code, remove_all reports a failure there and does not throw out of TearDown.
    // It removes symbolic links themselves and does not follow them, so the links made by the
    // tests do no harm here.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string at(const std::string& name) const { return root_ + "/" + name; }
  PathString path(const std::string& name) const { return PathString(at(name).c_str()); }
  void writeFile(const std::string& name, const std::string& data) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // next line of a test already finds the data on disk.
    std::ofstream(at(name), std::ios::binary) << data;
  }
  std::string readFile(const std::string& name) {
    // A file that cannot be opened reads as no text, so a missing file and an empty one look the
    // same here. Tests that care about existence ask fs::exists.
    std::ifstream in(at(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Built before SetUp runs, when TMPDIR still has its old value. The tests expect temporary paths
  // below root_, so the service has to look the variable up when it is called and not in its
  // constructor.
  PlatformFileSystem service_{"tq-test", "."};
  std::string root_;
  std::string oldTmp_;
  // Tells a variable that was unset from one that had a value, so that TearDown can restore either
  // state.
  bool hadTmp_ = false;
};

// Several errno values share one code: EINVAL, ELOOP and ENAMETOOLONG all give 3000, ENOSPC and
// EDQUOT both give 3004. The errno therefore cannot be recovered from the code.
TEST(FileErrors, ErrnoMapping) {
  struct Case {
    int error;
    int32_t code;
  } cases[] = {{EPERM, 3006},        {ENOENT, 3003},  {EACCES, 3001}, {EBUSY, 3013},
               {EEXIST, 3011},       {ENOTDIR, 3007}, {EINVAL, 3000}, {ELOOP, 3000},
               {ENAMETOOLONG, 3000}, {ENOSPC, 3004},  {EDQUOT, 3004}, {EROFS, 3008},
               {ENOTEMPTY, 3010},    {EIO, 2038}};
  for (const Case& c : cases) EXPECT_EQ(errnoToFileError(c.error), c.code) << c.error;
  EXPECT_STREQ(fileErrorMessage(3004), "Insufficient file space.");
}

// The bits depend on each other: 0x12 passes, but 0x10 alone and 0x11 fail because 0x02 is absent.
// 0x103 is the valid 0x03 with 0x100 added, and that one extra bit is enough to refuse it.
TEST(OpenFlags, Validity) {
  struct Case {
    uint32_t flags;
    bool valid;
  } cases[] = {{0x01, true},  {0x02, true},  {0x03, true},  {0x12, true},
               {0x72, true},  {0x93, true},  {0x00, false}, {0x10, false},
               {0x11, false}, {0x41, false}, {0x04, false}, {0x103, false}};
  for (const Case& c : cases) EXPECT_EQ(isValidOpenFlags(c.flags), c.valid) << c.flags;
}

TEST_F(Files, OpeningSetsTheSpecifiedErrors) {
  PathString missing = path("missing.txt");
  EXPECT_EQ(service_.openForReading(missing), nullptr);
  EXPECT_EQ(service_.getLastError(), kFileNotFound);

  // The failed open above left kFileNotFound behind. Without this reset the check for 0 below
  // could not show that invalid flags leave the last error alone.
  service_.setLastError(0);
  EXPECT_EQ(service_.openFile(missing, 0x10), nullptr);  // no write bit: invalid, no error
  EXPECT_EQ(service_.getLastError(), 0);

  // The same missing path now succeeds because 0x12 creates the file. It stays on disk, and the
  // getAccess check near the end relies on it.
  PlatformFile* created = service_.openFile(missing, 0x12);
  ASSERT_NE(created, nullptr);
  delete created;
  EXPECT_TRUE(fs::exists(at("missing.txt")));

  PathString dir(root_.c_str());
  EXPECT_EQ(service_.openFile(dir, 0x01), nullptr);
  EXPECT_EQ(service_.getLastError(), kFileNotAFile);

  // An old colon-separated name is never rewritten into another path.
  writeFile("x", "secret");
  PathString colon((root_ + "/a:b:..:x").c_str());
  EXPECT_EQ(service_.openForReading(colon), nullptr);
  EXPECT_EQ(service_.getLastError(), kFileNotFound);

  if (geteuid() != 0) {  // root passes every permission check
    writeFile("ro", "r");
    // Mode 0444 leaves the owner reading only, for which getAccess gives 2. The file created
    // earlier gives 3, and a name that does not exist gives 0.
    chmod(at("ro").c_str(), 0444);
    PathString ro = path("ro");
    EXPECT_EQ(service_.openFile(ro, 0x02), nullptr);
    EXPECT_EQ(service_.getLastError(), kFileAccessDenied);
    EXPECT_EQ(service_.getAccess(ro), 2);
  }
  EXPECT_EQ(service_.getAccess(missing), 3);
  PathString gone = path("gone");
  EXPECT_EQ(service_.getAccess(gone), 0);
}

TEST_F(Files, SeekReadWriteTruncateAndAppend) {
  writeFile("f", "abcd");
  PathString p = path("f");
  PlatformFile* f = service_.openFile(p, 0x03);
  ASSERT_NE(f, nullptr);
  // 99 is a value no seek here produces, so finding 0 afterwards proves that even the refused seek
  // reports the unchanged position.
  int64_t pos = 99, len = 0;
  EXPECT_FALSE(f->seek(-1, PlatformFile::kFromStart, &pos));
  EXPECT_EQ(f->getLastError(), kFileIoError);
  EXPECT_EQ(pos, 0);
  f->getPosition(&pos);
  EXPECT_EQ(pos, 0);

  char buf[8];
  size_t n = 0;
  EXPECT_TRUE(f->read(buf, 2, &n));
  EXPECT_EQ(std::string(buf, n), "ab");

  // Seek beyond the end, then write: the gap is filled and the data follows.
  EXPECT_TRUE(f->seek(10, PlatformFile::kFromEnd, &pos));
  // The end is at 4, so 4 + 10 = 14. The seek alone does not lengthen the file; the two bytes
  // written there do, to 16.
  EXPECT_EQ(pos, 14);
  EXPECT_TRUE(f->write("XY", 2));
  f->getLength(&len);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(readFile("f"), std::string("abcd") + std::string(10, '\0') + "XY");

  // Reading at the end gives nothing and succeeds.
  EXPECT_TRUE(f->read(buf, 8, &n));
  // The write left the position at 16, which is the end of the file.
  EXPECT_EQ(n, 0u);

  // Overwrite in the middle, then append after a seek to the start.
  EXPECT_TRUE(f->seek(1, PlatformFile::kFromStart, &pos));
  EXPECT_TRUE(f->write("BC", 2));
  // Reads and writes share one position: writing two bytes at 1 moves it to 3, so this read
  // returns the fourth letter.
  EXPECT_TRUE(f->read(buf, 1, &n));
  EXPECT_EQ(std::string(buf, n), "d");
  EXPECT_TRUE(f->seek(0, PlatformFile::kFromStart, &pos));
  // The position is 0 here, yet the byte must land behind the existing data. The two checks below
  // look at both ends of the file to show that nothing at the start was overwritten.
  EXPECT_TRUE(f->append("!", 1));
  EXPECT_EQ(readFile("f").substr(0, 4), "aBCd");
  EXPECT_EQ(readFile("f").back(), '!');

  EXPECT_TRUE(f->seek(2, PlatformFile::kFromStart, &pos));
  // Cuts at the current position, 2, and not at 0. The position stays there, so the next read is
  // at the new end and returns nothing until the file is rewound.
  EXPECT_TRUE(f->truncate());
  f->getLength(&len);
  EXPECT_EQ(len, 2);
  EXPECT_TRUE(f->read(buf, 8, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(f->seek(0, PlatformFile::kFromStart, &pos));
  EXPECT_TRUE(f->read(buf, 8, &n));
  EXPECT_EQ(std::string(buf, n), "aB");
  EXPECT_TRUE(f->flush());
  delete f;
  EXPECT_EQ(readFile("f"), "aB");
}

// A read that must not wait: a file just written is in the system's cache,
// so it reads as read() would (where the file system cannot tell, nothing
// is read and the position stays); the end gives 0, ready.
TEST_F(Files, AReadIfReadyReadsCachedBytesOrNothing) {
  writeFile("r", "abcdefgh");
  PathString p = path("r");
  PlatformFile* f = service_.openFile(p, 0x03);
  ASSERT_NE(f, nullptr);
  char buf[8];
  // Both start values differ from a ready read of three bytes, so the checks below cannot pass on
  // untouched variables.
  size_t n = 99;
  bool ready = false;
  // The return value only says that nothing failed. Whether bytes were delivered is told by ready,
  // so a caller has to look at both.
  ASSERT_TRUE(f->readIfReady(buf, 3, &n, &ready));
  int64_t pos = -1;
  f->getPosition(&pos);
  if (ready) {
    EXPECT_EQ(std::string(buf, n), "abc");
    EXPECT_EQ(pos, 3);
  } else {
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(pos, 0);
    // The plain read catches up when nothing was ready. Both branches thus leave the position at
    // 3, and the common check below can expect the next two letters.
    ASSERT_TRUE(f->read(buf, 3, &n));
  }
  // Plain reads and seeks go on from where it left the file.
  ASSERT_TRUE(f->read(buf, 2, &n));
  EXPECT_EQ(std::string(buf, n), "de");
  EXPECT_TRUE(f->seek(6, PlatformFile::kFromStart, &pos));
  // Eight bytes are asked for but only two remain after position 6. A short read up to the end
  // still counts as ready.
  ASSERT_TRUE(f->readIfReady(buf, 8, &n, &ready));
  if (ready) {
    EXPECT_EQ(std::string(buf, n), "gh");
  }
  EXPECT_TRUE(f->seek(0, PlatformFile::kFromEnd, &pos));
  ASSERT_TRUE(f->readIfReady(buf, 8, &n, &ready));
  EXPECT_TRUE(ready);
  EXPECT_EQ(n, 0u);
  delete f;
}

TEST_F(Files, AFullDiskFailsTheWriteWithInsufficientSpace) {
  // On Linux this device opens normally and fails writes with ENOSPC, which gives a full disk
  // without filling one.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  PathString full("/dev/full");
  PlatformFile* f = service_.openFile(full, 0x02);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->write("data", 4));
  EXPECT_EQ(f->getLastError(), kFileNoSpace);
  EXPECT_FALSE(f->append("data", 4));
  EXPECT_EQ(f->getLastError(), kFileNoSpace);
  delete f;
}

TEST_F(Files, OutputStreamReplacesOrAppends) {
  PathString p = path("logs/out.txt");
  // The logs folder does not exist yet; it is made first so that opening the stream does not
  // depend on it.
  service_.createParentDirectory(p);
  // Mode 1 replaces the file and mode 0 appends. In this order the file ends with two lines; the
  // reverse order would leave one.
  for (int mode : {1, 0}) {
    OutputStream* s = service_.openOutputStream(p, mode);
    ASSERT_NE(s, nullptr);
    double freeBytes = 0;
    service_.getFreeSpace(p, &freeBytes);
    // The stream is expected to refuse writing unless more than kMinimumFreeBytes is free.
    // Computing the expectation from the real free space lets the test pass on a nearly full disk
    // too.
    bool roomy = freeBytes > PlatformFile::kMinimumFreeBytes;
    EXPECT_EQ(s->writeBytes("line\n", 5), roomy);
    delete s;
  }
  double freeBytes = 0;
  service_.getFreeSpace(p, &freeBytes);
  if (freeBytes > PlatformFile::kMinimumFreeBytes) {
    EXPECT_EQ(readFile("logs/out.txt"), "line\nline\n");
  }
}

TEST_F(Files, TemporaryItemsArePrivateAndNamed) {
  PathString dir = path("tmp");
  PathString file, folder;
  // The last argument chooses the kind of item: false makes a file, true a folder.
  ASSERT_TRUE(makeTempItem(&service_, dir, file, false));
  ASSERT_TRUE(makeTempItem(&service_, dir, folder, true));
  struct stat st;
  ASSERT_EQ(stat(file.utf8(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder.utf8(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::path(file.utf8()).parent_path(), fs::path(at("tmp")));
  // Searching backwards from index 0 can only match at the very start, so this is a "starts with"
  // test.
  EXPECT_EQ(fs::path(file.utf8()).filename().string().rfind("GlintTmp.", 0), 0u);
  EXPECT_EQ(fs::path(folder.utf8()).filename().string().rfind("GlintTmp.", 0), 0u);

  PathString inNew = path("made/here"), made;
  ASSERT_TRUE(service_.createTempFileIn(inNew, made));
  EXPECT_TRUE(fs::is_directory(at("made/here")));

  // The anonymous file has no name to look for, so the entries are counted before it is opened and
  // again after it is deleted. Equal counts mean that it left nothing behind.
  size_t before = std::distance(fs::directory_iterator(at("tmp")), {});
  PlatformFile* anon = service_.openTemporaryFile();
  ASSERT_NE(anon, nullptr);
  EXPECT_TRUE(anon->write("scratch", 7));
  delete anon;
  EXPECT_EQ(size_t(std::distance(fs::directory_iterator(at("tmp")), {})), before);

  // The given path is ignored: the file is named as makeTemporaryFileName
  // names its files, and the open file is the one under that name.
  PathString named = path("ignored.txt");
  PlatformFile* t = openWithFlags(&service_, named, 0x83);
  ASSERT_NE(t, nullptr);
  // fstat asks about the open descriptor, while the stat further down goes by name. Equal inode
  // numbers then show that the name leads to the very file that is open.
  ASSERT_EQ(fstat(t->descriptor(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  PathString opened(t->getPath());
  const std::string name = opened.utf8();
  EXPECT_EQ(name.rfind(at("tmp/temp."), 0), 0u) << name;
  // Only the length is compared, as the last six characters differ from run to run.
  EXPECT_EQ(name.size(), at("tmp/temp.XXXXXX").size()) << name;
  struct stat byName;
  ASSERT_EQ(stat(name.c_str(), &byName), 0);
  EXPECT_EQ(byName.st_ino, st.st_ino);
  EXPECT_FALSE(fs::exists(at("ignored.txt")));
  delete t;
}

TEST_F(Files, PlayerDataDirectoryIsPrivateAndRefusesAPlantedLink) {
  PathString data;
  ASSERT_TRUE(service_.getPlayerDataDirectory(data));
  struct stat st;
  // lstat does not follow links, so the folder test below proves a real folder and not a link to
  // one.
  ASSERT_EQ(lstat(data.utf8(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::string(data.utf8()).find(at("tmp/.kelvo-")), 0u);

  // Someone else's link in place of the folder is refused.
  fs::remove_all(at("tmp"));
  fs::create_directory(at("tmp"));
  fs::create_directory(at("elsewhere"));
  // The folder name ends in the effective user id. The link has to carry exactly that name, or the
  // service would not meet it and would simply make its own folder.
  fs::create_directory_symlink(at("elsewhere"), at("tmp/.kelvo-" + std::to_string(geteuid())));
  EXPECT_FALSE(service_.getPlayerDataDirectory(data));
  // So is a folder with rights for others.
  fs::remove(at("tmp/.kelvo-" + std::to_string(geteuid())));
  fs::create_directory(at("tmp/.kelvo-" + std::to_string(geteuid())));
  // create_directory applies the process mask, which would usually strip the write bits for
  // others. The explicit chmod makes sure they are there.
  chmod(at("tmp/.kelvo-" + std::to_string(geteuid())).c_str(), 0777);
  EXPECT_FALSE(service_.getPlayerDataDirectory(data));
}

TEST_F(Files, EnumerationStaysOneLevelDeep) {
  PathString empty = path("empty");
  ASSERT_TRUE(service_.createDirectory(empty));
  FileEntry entry;
  // An empty folder gives a null enumerator, so there is nothing to step through or close.
  EXPECT_EQ(service_.findFirst(empty, &entry), nullptr);

  fs::create_directories(at("d/sub/deeper"));
  writeFile("d/a.txt", "a");
  writeFile("d/sub/inner.txt", "i");
  PathString d = path("d");
  // Directories are listed in no fixed order, so the entries are gathered in a set before
  // comparing.
  std::set<std::pair<std::string, int>> seen;
  DirectoryEnumerator* e = service_.findFirst(d, &entry);
  ASSERT_NE(e, nullptr);
  // findFirst has already filled the first entry. Testing findNext at the top of the loop would
  // lose it.
  do {
    seen.insert({entry.name.utf8(), entry.isDirectory});
  } while (service_.findNext(e, &entry));
  EXPECT_TRUE(service_.findClose(e));
  // Neither the contents of sub nor the "." and ".." entries may appear.
  EXPECT_EQ(seen, (std::set<std::pair<std::string, int>>{{"a.txt", 0}, {"sub", 1}}));

  DirectoryEnumerator* v = service_.findFirstVolume(&entry);
  EXPECT_STREQ(entry.name.utf8(), "/");
  EXPECT_EQ(entry.isDirectory, 1);
  // The root is the single volume, so the first step already finds no more.
  EXPECT_FALSE(v->next(&entry));
  delete v;
}

TEST_F(Files, RenameCopyMoveAndDelete) {
  fs::create_directories(at("d"));
  writeFile("d/a.txt", "A");
  PathString target("b.txt"), source = path("d/a.txt");
  // The new name comes first and the existing path second. A bare name is taken in the source's
  // folder, so b.txt becomes d/b.txt and not a file in the working directory.
  ASSERT_TRUE(service_.rename(target, source));
  EXPECT_EQ(readFile("d/b.txt"), "A");
  fs::create_directories(at("e"));
  PathString absolute = path("e/b.txt"), from = path("d/b.txt");
  ASSERT_TRUE(service_.rename(absolute, from));
  EXPECT_EQ(readFile("e/b.txt"), "A");
  PathString empty("");
  EXPECT_FALSE(service_.rename(empty, absolute));

  writeFile("one", "1");
  writeFile("two", "2");
  PathString one = path("one"), two = path("two"), none = path("none");
  // Without the overwrite argument an existing target makes the copy fail, and the code reported
  // is kFileCannotDelete.
  EXPECT_FALSE(service_.copy(one, two, false));
  EXPECT_EQ(service_.getLastError(), kFileCannotDelete);
  EXPECT_TRUE(service_.copy(one, two, true));
  EXPECT_EQ(readFile("two"), "1");
  EXPECT_FALSE(service_.copy(none, two, true));
  EXPECT_EQ(service_.getLastError(), kFileNotFound);
  PathString deepCopy = path("x/y/copy");
  EXPECT_TRUE(service_.copy(one, deepCopy, false));  // parents are made
  PathString moved = path("moved/one");
  // The folder moved does not exist beforehand, so a move makes missing parents just as a copy
  // does.
  EXPECT_TRUE(service_.move(one, moved, false));
  EXPECT_FALSE(fs::exists(at("one")));

  PathString full = path("e");
  // The folder e still holds b.txt from the rename above, and deletePath removes only empty
  // folders; deleteTree below takes the contents along.
  EXPECT_FALSE(service_.deletePath(full));
  EXPECT_EQ(service_.getLastError(), kFileDirectoryNotEmpty);
  PathString accented = path("\xC3\xA9t\xC3\xA9");
  fs::create_directories(at("\xC3\xA9t\xC3\xA9/z"));
  EXPECT_FALSE(service_.deletePath(accented));
  EXPECT_EQ(service_.getLastError(), kFileDirectoryNotEmpty);
  PathString file = path("two");
  // deletePath refuses a plain file and leaves it in place, so deleteIfPresent still finds it a
  // few lines down.
  EXPECT_FALSE(service_.deletePath(file));
  EXPECT_EQ(service_.getLastError(), kFileNotADirectory);
  EXPECT_TRUE(service_.deleteTree(full));
  EXPECT_FALSE(service_.deleteTree(full));
  EXPECT_EQ(service_.getLastError(), kFileNotFound);
  EXPECT_TRUE(service_.deleteIfPresent(file));
  // For a missing file both calls return false; deleteFile is the one checked for setting an
  // error.
  EXPECT_FALSE(service_.deleteIfPresent(file));
  EXPECT_FALSE(service_.deleteFile(file));
  EXPECT_EQ(service_.getLastError(), kFileNotFound);
}

TEST_F(Files, AttributesLinksAndCanonicalPaths) {
  fs::create_directories(at("Documents/Sub"));
  writeFile("Documents/.git", "");
  writeFile("Documents/x", "12345");
  PathString hidden = path("Documents/.git"), plain = path("Documents/x"), gone = path("gone");
  EXPECT_TRUE(service_.isHidden(hidden));
  EXPECT_FALSE(service_.isHidden(plain));
  // False is also the answer for a file that is not hidden. Only the last error tells the two
  // apart.
  EXPECT_FALSE(service_.isHidden(gone));
  EXPECT_EQ(service_.getLastError(), kFileNotFound);

  uint64_t size = 0;
  EXPECT_TRUE(service_.getFileSize(plain, &size));
  EXPECT_EQ(size, 5u);
  PathString docs = path("Documents");
  EXPECT_TRUE(service_.getLength(docs, &size));
  // A folder is no failure here: the call succeeds and gives a length of 0.
  EXPECT_EQ(size, 0u);
  double created = 0, modified = 0;
  EXPECT_TRUE(service_.getFileTimes(plain, &created, &modified));
  // Times are in milliseconds since 1970, where 1e12 falls in the year 2001. A value in seconds,
  // about 1.7e9, would fail this check.
  EXPECT_GT(modified, 1e12);
  EXPECT_GT(created, 0);

  PathString link = path("link"), linkTarget("Documents/x");
  ASSERT_TRUE(service_.createSymbolicLink(linkTarget, link));
  EXPECT_TRUE(service_.isSymbolicLink(link));
  PathString read;
  EXPECT_TRUE(service_.readSymbolicLink(link, read));
  // The link's text comes back exactly as stored, still relative and not resolved against the
  // link's folder.
  EXPECT_STREQ(read.utf8(), "Documents/x");
  PathString longLink = path("long"), longTarget(std::string(1100, 'a').c_str());
  ASSERT_TRUE(service_.createSymbolicLink(longTarget, longLink));
  // The system accepts a target of 1100 bytes, but reading it back is refused, so a caller must
  // expect failure on a valid link.
  EXPECT_FALSE(service_.readSymbolicLink(longLink, read));

  PathString spelled = path("DOCUMENTS/X"), sub = path("documents/./SUB");
  // The path is both input and result. The cases cover wrong letter case, a "." component and a
  // link; a path that does not exist fails and keeps its text.
  ASSERT_TRUE(service_.getCanonicalPath(spelled));
  EXPECT_EQ(std::string(spelled.utf8()), at("Documents/x"));
  ASSERT_TRUE(service_.getCanonicalPath(sub));
  EXPECT_EQ(std::string(sub.utf8()), at("Documents/Sub"));
  PathString viaLink = path("link");
  ASSERT_TRUE(service_.getCanonicalPath(viaLink));
  EXPECT_EQ(std::string(viaLink.utf8()), at("Documents/x"));
  PathString nowhere = path("Documents/nothing");
  EXPECT_FALSE(service_.getCanonicalPath(nowhere));
  EXPECT_EQ(std::string(nowhere.utf8()), at("Documents/nothing"));

  if (service_.setExcludedFromBackup(plain, true)) {  // where extended attributes exist
    EXPECT_TRUE(service_.isExcludedFromBackup(plain));
    EXPECT_TRUE(service_.setExcludedFromBackup(plain, false));
    // Clearing a mark that is already gone must succeed as well.
    EXPECT_TRUE(service_.setExcludedFromBackup(plain, false));
  }
  EXPECT_FALSE(service_.isExcludedFromBackup(plain));

  double freeBytes = 0, total = 0;
  EXPECT_TRUE(service_.getSpace(plain, &freeBytes, &total));
  EXPECT_GT(total, 0);

  PathString made = path("p/q/r");
  EXPECT_TRUE(service_.createDirectory(made));
  EXPECT_TRUE(service_.isDirectory(made));
  // Documents/x is a regular file, so no folder can be made below it.
  PathString blocked = path("Documents/x/sub");
  EXPECT_FALSE(service_.createDirectory(blocked));
}

TEST_F(Files, FileUrls) {
  struct Case {
    const char* path;
    const char* url;
    const char* native;
  } cases[] = {{"/a b/x#y", "file:///a%20b/x%23y", "file:///a%20b/x%23y"},
               {"/d/", "file:///d/", "file:///d"},
               {"/", "file:///", "file:///"},
               {"/\xC3\xA9", "file:///%C3%A9", "file:///%C3%A9"}};
  for (const Case& c : cases) {
    PathString p(c.path), url, native, back;
    ASSERT_TRUE(service_.pathToFileUrl(p, url));
    EXPECT_STREQ(url.utf8(), c.url);
    ASSERT_TRUE(service_.pathToFileUrlNative(p, native));
    EXPECT_STREQ(native.utf8(), c.native);
    ASSERT_TRUE(service_.fileUrlToPath(url, back));
    EXPECT_STREQ(back.utf8(), c.path);
  }
  PathString withQuestion("file:///dir/what?.txt"), out;
  ASSERT_TRUE(service_.urlToPath(withQuestion, out));
  EXPECT_STREQ(out.utf8(), "/dir/what?.txt");
  PathString home("~/x"), homeUrl;
  service_.pathToFileUrl(home, homeUrl);
  // encodeFilePath would leave "~" as it is, so its absence shows that the home folder was put in
  // its place.
  EXPECT_EQ(std::string(homeUrl.utf8()).find("~"), std::string::npos);
  // An escaped NUL would silently shorten the path to another file.
  for (const char* bad : {"file:///dir/secret%00.txt", "/dir/secret%00.txt"}) {
    PathString url(bad), got;
    // The two texts cover a URL with a scheme and a bare path, since escapes are decoded in both.
    EXPECT_FALSE(service_.fileUrlToPath(url, got)) << bad;
    EXPECT_FALSE(service_.urlToPath(url, got)) << bad;
  }
}

TEST_F(Files, StandardErrorRedirectionRefusesAPlantedSymlink) {
  writeFile("victim.txt", "keep");
  fs::create_symlink(at("victim.txt"), at("trace.txt"));
  // Keeps the real standard error open under another number. Results are held in variables and
  // checked only after it is back in place.
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  PathString planted = path("trace.txt");
  bool followed = service_.redirectStandardError(planted, true);
  PathString plain = path("plain.txt");
  bool redirected = service_.redirectStandardError(plain, true);
  std::fputs("to the log\n", stderr);
  // Buffered text has to reach plain.txt before the descriptor is switched back, or it would go to
  // the restored stream.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_FALSE(followed);
  EXPECT_EQ(readFile("victim.txt"), "keep");
  EXPECT_TRUE(redirected);
  EXPECT_EQ(readFile("plain.txt"), "to the log\n");
}

TEST_F(Files, StandardFoldersFollowTheEnvironment) {
  setenv("XDG_DATA_HOME", at("data").c_str(), 1);
  PathString storage, logs;
  EXPECT_TRUE(service_.getStorageDirectory(storage));
  // The last part is the name given to the service's constructor.
  EXPECT_EQ(std::string(storage.utf8()), at("data/tq-test"));
  EXPECT_TRUE(service_.getLogsDirectory(logs));
  EXPECT_TRUE(fs::is_directory(at("data/tq-test/Logs")));
  unsetenv("XDG_DATA_HOME");
  PathString temp;
  service_.getTemporaryDirectory(temp);
  EXPECT_EQ(std::string(temp.utf8()), at("tmp"));
  PathString name;
  ASSERT_TRUE(service_.makeTemporaryFileName(name));
  EXPECT_EQ(std::string(name.utf8()).rfind(at("tmp/temp."), 0), 0u);
}

// Making folders must never change the process's file-creation mask, not
// even for an instant: another thread creating a file meanwhile would get
// rights the mask is there to withhold.
TEST_F(Files, CreateDirectoryLeavesTheMaskAloneForOtherThreads) {
  // A known mask makes the expected rights certain: 0666 without 022 is 0644.
  const mode_t saved = umask(022);
  fs::create_directory(at("dirs"));
  fs::create_directory(at("files"));
  std::atomic<bool> done{false};
  std::atomic<int> wrongModes{0};
  std::thread maker([&] {
    // The maker thread has a service of its own, so the two threads share only the process state,
    // the folder tree and the two atomics.
    PlatformFileSystem service("tq-test", ".");
    for (int i = 0; i < 1500; ++i) {
      PathString made(at("dirs/d" + std::to_string(i) + "/e").c_str());
      EXPECT_TRUE(service.createDirectory(made));
    }
    done = true;
  });
  for (int i = 0; !done.load(); ++i) {
    std::string name = at("files/f" + std::to_string(i));
    // O_EXCL makes sure the file is new, because the mode and the mask matter only at creation.
    int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    ::close(fd);
    ::unlink(name.c_str());
    // If the mask were cleared for a moment, the file would get 0666 and be counted here.
    if ((st.st_mode & 0777) != 0644) ++wrongModes;
  }
  // The thread has to finish before the mask is put back, or it could still be making folders
  // under another one.
  maker.join();
  umask(saved);
  EXPECT_EQ(wrongModes.load(), 0);
  // The folders still take their parent's rights through the mask.
  struct stat st;
  ASSERT_EQ(::stat(at("dirs/d0/e").c_str(), &st), 0);
  // The parent is opened up to 0777 so that the mask has bits to take away: with 022, 0777 becomes
  // 0755.
  fs::permissions(at("dirs"), fs::perms(0777));
  PathString late(at("dirs/late").c_str());
  ASSERT_TRUE(service_.createDirectory(late));
  ASSERT_EQ(::stat(at("dirs/late").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// The operations implemented once over the virtual ones.
TEST_F(Files, TextFilesCanonicalPathsAndWholeWrites) {
  struct Case {
    std::string bytes, text;
  };
  // A mark at the start selects the encoding and is not part of the text; bytes without one pass
  // through unchanged. Rows with zero bytes give their length, because a plain literal would end
  // at the first zero.
  const Case cases[] = {
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBFplain", "plain"},
      {std::string("\xFF\xFE\x41\x00", 4), "A"},
      {std::string("\xFE\xFF\x00\x41\x00\x42", 6), "AB"},
      {std::string("\xFF\xFE\xAC\x20", 4), "\xE2\x82\xAC"},
      {"ascii text", "ascii text"},
      {"", ""},
  };
  for (const Case& c : cases) {
    writeFile("t.txt", c.bytes);
    PathString p = path("t.txt");
    // Starting from "x" shows that the result replaces the old content, also when the file has no
    // text.
    std::string out = "x";
    ASSERT_TRUE(service_.readTextFile(p, out));
    EXPECT_EQ(out, c.text);
  }
  PathString missing = path("none.txt");
  std::string out;
  EXPECT_FALSE(service_.readTextFile(missing, out));

  PathString w = path("w.bin");
  // The last argument works like the stream mode: 1 replaces the file, 0 appends to it.
  ASSERT_TRUE(service_.writeFile(w, "abc", 3, 1));
  ASSERT_TRUE(service_.writeFile(w, "de", 2, 0));
  EXPECT_EQ(readFile("w.bin"), "abcde");
  ASSERT_TRUE(service_.writeFile(w, "z", 1, 1));
  EXPECT_EQ(readFile("w.bin"), "z");
  char buf[3] = {};
  writeFile("w.bin", "xyz");
  EXPECT_TRUE(service_.readFileExact(w, buf, 3));
  // The file has three bytes, so a request for four cannot be met and fails; a short read does not
  // count as success.
  EXPECT_FALSE(service_.readFileExact(w, buf, 4));

  // A chain of links and a wrong letter case reach their fixed points.
  fs::create_directories(at("Real/Inner"));
  fs::create_directory_symlink(at("Real"), at("link"));
  // This target is relative to the link's own folder, so second leads to link and that leads to
  // Real, two steps in all.
  fs::create_directory_symlink("link", at("second"));
  PathString c = path("second");
  ASSERT_TRUE(service_.canonicalizePath(c));
  EXPECT_EQ(std::string(c.utf8()), at("Real"));
  PathString cased = path("real/inner");
  ASSERT_TRUE(service_.canonicalizePath(cased));
  EXPECT_EQ(std::string(cased.utf8()), at("Real/Inner"));
  // A loop of links has no fixed point: refused, the path unchanged.
  fs::create_symlink(at("loopB"), at("loopA"));
  fs::create_symlink(at("loopA"), at("loopB"));
  PathString loop = path("loopA");
  EXPECT_FALSE(service_.canonicalizePath(loop));
  EXPECT_EQ(std::string(loop.utf8()), at("loopA"));
  PathString none = path("nothing/here");
  // Copied before the call, because canonicalizePath works on its argument in place.
  const std::string before = none.utf8();
  EXPECT_FALSE(service_.canonicalizePath(none));
  EXPECT_EQ(std::string(none.utf8()), before);

  int32_t i = 7;
  uint32_t u = 7;
  // True means the value did not fit and was moved to the nearest limit: -5 gives 0 and 2^40 gives
  // 2147483647. A value that fits, such as 12, is stored as it is and gives false.
  EXPECT_TRUE(narrowToInt32(-5, &i));
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(narrowToInt32(int64_t(1) << 40, &i));
  EXPECT_EQ(i, 2147483647);
  EXPECT_FALSE(narrowToInt32(12, &i));
  EXPECT_EQ(i, 12);
  EXPECT_TRUE(narrowToUint32(int64_t(1) << 33, &u));
  EXPECT_EQ(u, 4294967295u);
  service_.attachThread(kFileSystemThreadTag);
  EXPECT_EQ(service_.attachedTag(), kFileSystemThreadTag);
}

}  // namespace
}  // namespace tq
