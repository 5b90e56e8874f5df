/*
 * Holds the path functions to fixed tables of inputs and results: normalizing, prefix tests,
 * resolving against a base, parents, relative paths, URLs in both directions, and the privileges a
 * read or write needs. Most tests work on text alone with made-up folders. The last one builds
 * real folders and symbolic links under /tmp, because effectiveFileFlags judges a file by where
 * its path really leads, and passes the flags it gets on to requiredFilePrivileges. A row that
 * fails names its input in the message.
 */
#include "storage/files/file_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace tq {
namespace {

// The first line traces the rules together: "." is dropped, ".." takes "b" away and the closing
// slash goes, which leaves "/a/c". Empty text and a ".." at the root both end at "/".
TEST(FilePathsTest, NormalizeAndPrefixes) {
  EXPECT_EQ(normalizePath("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(normalizePath(""), "/");
  EXPECT_EQ(normalizePath("/.."), "/");
  // The flag decides whether these segments may climb above the path they are added to. With true
  // the two ".." stop at "/x/y" and only "z" is added; with false they take away "y" and "x",
  // which leaves "/z".
  std::vector<std::string> up{"..", "..", "z"};
  EXPECT_EQ(normalizePath("/x/y", &up, true), "/x/y/z");
  EXPECT_EQ(normalizePath("/x/y", &up, false), "/z");
  EXPECT_TRUE(pathIsRelative(""));
  EXPECT_TRUE(pathIsRelative("a/b"));
  EXPECT_FALSE(pathIsRelative("/a"));
  struct Case {
    const char* path;
    const char* prefix;
    bool has;
  };
  // A prefix counts by whole segments, so "/ab" is not under "/a" although the text begins alike.
  // An empty prefix holds everything, and a slash at the end of the prefix changes nothing.
  const Case cases[] = {{"/a", "/a", true},     {"/ab", "/a", false},    {"/a/b", "", true},
                        {"/a/bc", "/a/b", false}, {"/a/b/c", "/a/b", true}, {"/a/b/c", "/a/b/", true},
                        {"/a", "/a/b", false}};
  for (const Case& c : cases) EXPECT_EQ(pathHasPrefix(c.path, c.prefix), c.has) << c.path << " " << c.prefix;
}

// A relative path that climbs out of the storage folder ends at that folder itself and keeps its
// flags. "Local Store2" is the case a plain text comparison would let through, since it begins
// with the folder's own name. A path starting with "/" is not joined to the base and keeps only
// the programmatic flag.
TEST(FilePathsTest, ResolvingKeepsProtectedFilesInsideTheirFolder) {
  FileFolders folders = makeFileFolders("/app/bundle", "/data/store/Local Store");
  FileInfo plain = makeFileInfo("/a/b", kFilePermissionProgrammatic, 0);
  struct Case {
    const FileInfo* base;
    const char* relative;
    const char* path;
    uint32_t flags;
  };
  const uint32_t storeFlags = kFilePermissionLocalStore | kFilePermissionProgrammatic;
  const Case cases[] = {
      {&plain, "x/../../y", "/a/y", kFilePermissionProgrammatic},
      {&plain, "/abs", "/abs", kFilePermissionProgrammatic},
      {&folders.storage, "d/e.txt", "/data/store/Local Store/d/e.txt", storeFlags},
      {&folders.storage, "../../../etc/passwd", "/data/store/Local Store", storeFlags},
      {&folders.storage, "d/../../Local Store2", "/data/store/Local Store", storeFlags},
      {&folders.storage, "/etc/passwd", "/etc/passwd", kFilePermissionProgrammatic},
  };
  for (const Case& c : cases) {
    FileInfo out;
    ASSERT_EQ(resolvePath(*c.base, c.relative, &out), 0) << c.relative;
    EXPECT_EQ(out.path, c.path) << c.relative;
    EXPECT_EQ(out.flags, c.flags) << c.relative;
  }
  // A redlined temporary file that leaves loses its protection.
  FileInfo temp = makeFileInfo("/tmp/t1", kFilePermissionTemp, 0);
  FileInfo out;
  ASSERT_EQ(resolvePath(temp, "../t2", &out), 0);
  EXPECT_EQ(out.flags, kFilePermissionProgrammatic);
  EXPECT_EQ(out.redline, 0u);
  // A FileInfo nobody filled in cannot serve as a base, and the error differs from the one for bad
  // text.
  EXPECT_EQ(resolvePath(FileInfo{}, "x", &out), kFilePathInvalidCall);
  // The storage folder has no parent to give, so a script cannot walk up out of it; "/" has none
  // either.
  EXPECT_FALSE(parentOf(folders.storage, &out));
  EXPECT_FALSE(parentOf(makeFileInfo("/", 0, 0), &out));
  ASSERT_TRUE(parentOf(plain, &out));
  EXPECT_EQ(out.path, "/a");
}

TEST(FilePathsTest, RelativePaths) {
  auto file = [](const char* p) { return makeFileInfo(p, kFilePermissionProgrammatic, 0); };
  struct Case {
    const char* from;
    const char* to;
    bool dotDot;
    const char* result;  // null: none
  };
  // From "/a/b/c" to "/a" takes two steps up, so there is an answer only when ".." is allowed. Two
  // paths on different volumes, below /Volumes or /mnt, have none even then. Equal paths give an
  // empty text, which is a result and differs from having none.
  const Case cases[] = {
      {"/a", "/a/b/c", false, "b/c"},       {"/a/b/c", "/a", false, nullptr},
      {"/a/b/c", "/a", true, "../.."},      {"/Volumes/A/x", "/Volumes/B/y", true, nullptr},
      {"/mnt/A/x", "/mnt/B/y", true, nullptr}, {"/a/b", "/a/b", false, ""},
      {"/a/b", "/a/c", true, "../c"},
  };
  for (const Case& c : cases) {
    std::string out;
    bool has = getRelativePath(file(c.from), file(c.to), c.dotDot, &out);
    EXPECT_EQ(has, c.result != nullptr) << c.from << " " << c.to;
    // The text is compared only when the row expects one: a null result must not reach the string
    // comparison.
    if (c.result && has) {
      EXPECT_EQ(out, c.result) << c.from << " " << c.to;
    }
  }
  FileFolders folders = makeFileFolders("/app", "/store");
  std::string out;
  // By path alone the answer would be "x"; the storage folder's flags against the plain file's
  // prevent it.
  EXPECT_FALSE(getRelativePath(folders.storage, file("/store/x"), false, &out));  // flags differ
}

TEST(FilePathsTest, UrlsInAndOut) {
  FileFolders folders = makeFileFolders("/app/bundle", "/data/Local Store");
  struct Case {
    const char* url;
    int32_t error;
    const char* path;     // when no error
    const char* backUrl;  // the url getter afterwards
  };
  // Escapes are decoded before the path is normalized, so "%2e%2e" stops at the storage folder
  // just as ".." does. The way back gives the scheme in small letters, drops "localhost" and
  // escapes the space and "#" again. The refused rows cover another host, an unknown scheme, no
  // slash after the scheme, a zero byte, a cut or non-hex escape and text without a scheme.
  const Case cases[] = {
      {"app-storage:/a/../../b", 0, "/data/Local Store/b", "app-storage:/b"},
      {"app-storage:/", 0, "/data/Local Store", "app-storage:/"},
      {"app-storage:/%2e%2e/%2e%2e/etc/passwd", 0, "/data/Local Store/etc/passwd", "app-storage:/etc/passwd"},
      {"APP:/META-INF/ZOA/application.xml", 0, "/app/bundle/META-INF/ZOA/application.xml",
       "app:/META-INF/ZOA/application.xml"},
      {"app-storage:/my file%23.txt", 0, "/data/Local Store/my file#.txt", "app-storage:/my%20file%23.txt"},
      {"file://localhost/tmp/x", 0, "/tmp/x", "file:///tmp/x"},
      {"file:///tmp/a%20b", 0, "/tmp/a b", "file:///tmp/a%20b"},
      {"file://host/x", kFilePathInvalidParam, nullptr, nullptr},
      {"ftp:/x", kFilePathInvalidParam, nullptr, nullptr},
      {"app:x", kFilePathInvalidParam, nullptr, nullptr},
      {"app-storage:/a%00.txt", kFilePathInvalidParam, nullptr, nullptr},
      {"app-storage:/a%0", kFilePathInvalidParam, nullptr, nullptr},
      {"app-storage:/a%zz", kFilePathInvalidParam, nullptr, nullptr},
      {"nocolon", kFilePathInvalidParam, nullptr, nullptr},
      {"/a:b", kFilePathInvalidParam, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    FileInfo out;
    EXPECT_EQ(fileInfoFromUrl(c.url, folders, &out), c.error) << c.url;
    // Rows with an error hold null for both texts, so they must stop here.
    if (c.error) continue;
    EXPECT_EQ(out.path, c.path) << c.url;
    std::string back;
    ASSERT_EQ(urlOfFile(out, folders, &back), 0) << c.url;
    EXPECT_EQ(back, c.backUrl) << c.url;
  }
  FileInfo out;
  // The length is given because a string made from the literal alone would end at the zero byte,
  // and the test would see only "/a".
  EXPECT_EQ(fileInfoFromNativePath(std::string("/a\0b", 4), &out), kFilePathInvalidParam);
  EXPECT_EQ(fileInfoFromNativePath("", &out), kFilePathInvalidParam);
  EXPECT_EQ(fileInfoFromNativePath("rel/x", &out), kFilePathInvalidParam);
  ASSERT_EQ(fileInfoFromNativePath("/a//b/./c/..", &out), 0);
  EXPECT_EQ(out.path, "/a/b");
  EXPECT_EQ(out.flags, kFilePermissionProgrammatic);
  // With an empty application folder the URL itself is well formed, so the error is the one for a
  // call that cannot be made, not for a bad parameter.
  EXPECT_EQ(fileInfoFromUrl("app:/x", makeFileFolders("", "/s"), &out), kFilePathInvalidCall);
}

TEST(FilePathsTest, PrivilegesOfReadsAndWrites) {
  using V = std::vector<std::string>;
  struct Case {
    uint32_t flags;
    bool write;
    bool sandbox;
    V needed;
  };
  // The order of the names is part of the result. A write to an application file needs
  // "fileWriteResource" before "fileWrite", and a file both temporary and in storage asks for
  // "fileTemp" alone. Reading an application file needs nothing with the sandbox argument true,
  // and "fileRead" with it false.
  const Case cases[] = {
      {0x01, false, false, {}},
      {kFilePermissionTemp | 8, false, false, {"fileTemp"}},
      {kFilePermissionLocalStore | 8, false, false, {"fileAppstore"}},
      {kFilePermissionAppResource | 8, false, true, {}},
      {kFilePermissionAppResource | 8, false, false, {"fileRead"}},
      {8, false, true, {"fileRead"}},
      {0x04, true, true, {}},  // a download target
      {8, true, true, {"fileWrite"}},
      {kFilePermissionAppResource | 8, true, true, {"fileWriteResource", "fileWrite"}},
      {kFilePermissionLocalStore | 8, true, true, {"fileAppstore"}},
      {kFilePermissionTemp | kFilePermissionLocalStore | 8, true, true, {"fileTemp"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(requiredFilePrivileges(c.flags, c.write, c.sandbox), c.needed) << c.flags << " " << c.write;
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

TEST(FilePathsTest, TheApplicationFolderIsReadOnlyByRealPath) {
  // An array, not a pointer to the literal: mkdtemp writes the chosen name over the X letters.
  char tmpl[] = "/tmp/tq-appfolder-test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  const std::string app = root + "/app";
  std::filesystem::create_directories(app + "/META-INF");
  std::filesystem::create_directories(root + "/store");
  // A link's text is read from the folder that holds the link, so "../app" in "store" leads to the
  // "app" folder beside it.
  ASSERT_EQ(symlink("../app", (root + "/store/linked").c_str()), 0);
  ASSERT_EQ(symlink("../app/META-INF", (root + "/store/meta").c_str()), 0);
  struct Case {
    std::string path;
    bool inApplication;
  };
  // "linked/new.txt" does not exist, yet it counts as inside because its folder leads there.
  // "app2" only shares the beginning of the name and stays outside.
  const Case cases[] = {
      {app + "/META-INF/x", true},  {app, true},
      {root + "/store/linked/new.txt", true}, {root + "/store/meta", true},
      {root + "/store/own.txt", false}, {root + "/app2/x", false},
  };
  for (const Case& c : cases) {
    // Each file starts with the storage flag alone, so an application flag in the result can only
    // come from the real path.
    FileInfo file = makeFileInfo(c.path, kFilePermissionLocalStore, 0);
    uint32_t flags = effectiveFileFlags(file, app);
    EXPECT_EQ((flags & kFilePermissionAppResource) != 0, c.inApplication) << c.path;
    std::vector<std::string> needed = requiredFilePrivileges(flags, true, true);
    EXPECT_EQ(!needed.empty() && needed[0] == "fileWriteResource", c.inApplication) << c.path;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tq
