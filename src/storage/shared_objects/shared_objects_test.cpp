/*
 * Runs the shared object storage against real files in a temporary folder, from the naming of
 * paths down to the bytes on disk. A request is turned into paths under two roots, a core is set
 * over a body of named numbers with those paths, and load and flush move the data between the body
 * and the file. The fixture's file system can be told to fail at one step, which shows what
 * survives a write that stops halfway. Paths depend on what is on disk when they are built, so
 * several tests build them again after planting or writing a file. Later tests widen this to
 * deletion by domain, protected folders, killed processes and concurrent writers.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/failing_file_system.h"
#include "storage/shared_objects/shared_object_core.h"
#include "storage/shared_objects/shared_object_paths.h"
#include "storage/shared_objects/sol_file.h"
#include "storage/shared_objects/test_body.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::NumberBody;

// Collects the reported lines so that a test can count them as well as search them; an empty list
// is how the tests assert that nothing went wrong.
class Lines : public SharedObjectReporter {
 public:
  void report(const std::string& line) override { lines.push_back(line); }
  bool any(const std::string& words) const {
    for (const std::string& l : lines)
      if (l.find(words) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
};

// Returns an empty string for a missing file as well as for an empty one, so a test that cares
// about the difference has to check for existence separately.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// Makes the parent folders first and replaces earlier content. The stream is a temporary, closed
// at the end of its statement, so the bytes can be read back as soon as this returns.
void spit(const std::string& p, const std::string& bytes) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Gives each test its own temporary tree, with the two roots side by side in it and the data
// folder of the environment pointing into it, so that tests share no files.
class SharedObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tq-so-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    const char* old = std::getenv("XDG_DATA_HOME");
    hadData_ = old != nullptr;
    // Copied because the pointer from getenv may stop being valid once setenv changes the variable
    // below.
    if (old) oldData_ = old;
    // The tests that compute default roots or an application store get their folders from this
    // variable, so it must be set before they run.
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    roots_.root0 = root_ + "/r0";
    roots_.root1 = root_ + "/r1";
  }
  void TearDown() override {
    // A variable that was unset is removed again and not set to an empty text, because the two are
    // different states for whoever reads the environment next.
    if (hadData_)
      setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    // The overload taking an error code does not throw for a file system error, so a failed
    // removal cannot end the test run from inside the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Builds paths that are expected to be valid. It returns a value, so it can use EXPECT but not
  // ASSERT, and a refusal is recorded with its reason while the test goes on. The builder looks at
  // the disk, so two calls with equal arguments may differ once a file has appeared between them.
  SharedObjectPaths paths(const std::string& url, const std::string& name, bool secure = false) {
    SharedObjectRequest r;
    r.contentUrl = url;
    r.name = name;
    r.secure = secure;
    SharedObjectPaths p;
    std::string why;
    EXPECT_TRUE(buildSharedObjectPaths(files_, roots_, r, p, &why)) << url << " " << name << ": " << why;
    return p;
  }
  // Fills in a request without building it, for the tests that expect a refusal or set further
  // fields. A null localPath leaves hasLocalPath false, which is a different request from one with
  // an empty local path.
  static SharedObjectRequest request(const std::string& url, const std::string& name, const char* localPath,
                                     bool secure = false) {
    SharedObjectRequest q;
    q.contentUrl = url;
    q.name = name;
    q.secure = secure;
    if (localPath) {
      q.hasLocalPath = true;
      q.localPath = localPath;
    }
    return q;
  }
  // A core over a fresh body, loaded as getLocal would.
  SharedObjectCore* open(SharedObjectManager& m, NumberBody& body, const std::string& name = "progress") {
    auto* core = new SharedObjectCore(m, paths("http://h.example/dir/movie.qpv", name),
                                      kSharedObjectPersistent | kSharedObjectLocal, &body);
    core->load();
    return core;
  }

  // oldData_ means something only while hadData_ is true.
  std::string root_, oldData_;
  bool hadData_ = false;
  // New files are expected under root1, while root0 is where files with the older naming are
  // looked for.
  SharedObjectRoots roots_;
  // Works on the real disk until failAt arms a step. The armed step stays set until failAt is
  // called with kNone, so tests disarm it before they go on with ordinary writes.
  FailingFileSystem files_;
};

TEST_F(SharedObjects, PathsFollowTheNamingRules) {
  // The host is put in lower case, the query is dropped, and the folder part of a name with a
  // slash gets a leading "#", which keeps the object folder "#game" apart from the folders of the
  // content's path.
  SharedObjectPaths p = paths("http://H.example/dir/movie.qpv?x=1", "game/progress");
  EXPECT_EQ(p.relativePath, "h.example/dir/movie.qpv/#game/progress.sol");
  EXPECT_EQ(p.filePath, roots_.root1 + "/h.example/dir/movie.qpv/#game/progress.sol");
  // The key puts the host first, then the object name, then a double slash and the content's path;
  // the extension and the root are not part of it.
  EXPECT_EQ(p.key, "/h.example/#game/progress//dir/movie.qpv");
  // A secure object differs from a plain one by its extension, ".ssl" in place of ".sol", so both
  // can stand in one folder.
  EXPECT_EQ(paths("https://h.example/m.qpv", "n", true).filePath, roots_.root1 + "/h.example/m.qpv/n.ssl");
  EXPECT_EQ(paths("app:/Main.qpv", "N").relativePath, "#SharedObjects/Main.qpv/N.sol");
  // File content is stored under "localhost" and loses the first folder of its path: /home/u/m.qpv
  // becomes u/m.qpv.
  EXPECT_EQ(paths("file:///home/u/m.qpv", "n").relativePath, "localhost/u/m.qpv/n.sol");
  // A web host that is really called localhost gets a "#", otherwise it would share its folder
  // with the file content of the line before.
  EXPECT_EQ(paths("http://localhost/m.qpv", "n").relativePath, "#localhost/m.qpv/n.sol");
  // The port is dropped and the colons of the address become underscores, so [::1]:8080 is stored
  // as [__1].
  EXPECT_EQ(paths("http://[::1]:8080/m.qpv", "n").relativePath, "[__1]/m.qpv/n.sol");
  // Escaping and splitting in the stored form only.
  SharedObjectPaths high = paths("http://h/m.qpv", "caf\xC3\xA9");
  // Each byte outside ASCII is written as its two hex digits with "#" between them: C3 A9 becomes
  // C#3A#9. The path in the older root keeps the raw bytes.
  EXPECT_EQ(high.filePath, roots_.root1 + "/h/m.qpv/cafC#3A#9.sol");
  EXPECT_EQ(high.legacyFile, roots_.root0 + "/h/m.qpv/caf\xC3\xA9.sol");
  std::string s40(40, 'a');
  splitLongPathComponents(s40);
  // A component holds at most 31 characters. The last piece is filled to 31 and the rest goes in
  // front with "#" as the mark of a continued piece: 40 is 9 + 31.
  EXPECT_EQ(s40, std::string(9, 'a') + "#/" + std::string(31, 'a'));
  std::string s70 = std::string(70, 'b') + "/c";
  splitLongPathComponents(s70);
  // With 70 characters the middle piece has 30 of them plus its "#", again 31 in all: 9 + 30 + 31
  // = 70. The component after the slash is short and stays as it is.
  EXPECT_EQ(s70, std::string(9, 'b') + "#/" + std::string(30, 'b') + "#/" + std::string(31, 'b') + "/c");
  // The hash ignores letter case, so names that differ only in case lead to one hash folder.
  EXPECT_EQ(hashedSharedObjectName("Ab"), hashedSharedObjectName("aB"));
  EXPECT_EQ(hashedSharedObjectName("a").size(), 18u);

  // The name is a std::string because one row has a zero byte inside it, which a plain C string
  // would cut off. The rows cover forbidden characters, empty and climbing names, a secure object
  // asked for by http content, a local path that does not lead to the content, and escaped dots in
  // the URL.
  struct Refused {
    const char* url;
    std::string name;
    bool secure;
    const char* localPath;
  } refused[] = {
      {"http://h/m.qpv", "", false, nullptr},        {"http://h/m.qpv", "a b", false, nullptr},
      {"http://h/m.qpv", "a#b", false, nullptr},     {"http://h/m.qpv", "a:b", false, nullptr},
      {"http://h/m.qpv", "a~b", false, nullptr},     {"http://h/m.qpv", "a//b", false, nullptr},
      {"http://h/m.qpv", "../a", false, nullptr},    {"http://h/m.qpv", "a/../../b", false, nullptr},
      {"http://h/m.qpv", "a/..", false, nullptr},    {"http://h/m.qpv", std::string("a\0b", 3), false, nullptr},
      {"http://h/m.qpv", "a\nb", false, nullptr},    {"http://h/m.qpv", "n", true, nullptr},
      {"http://h/dir/m.qpv", "n", false, "/other"},  {"http://h/%2e%2e/%2E%2e/%2e%2e/m.qpv", "n", false, nullptr},
  };
  for (const Refused& r : refused) {
    // c_str() ends the name at a zero byte, so the trace of that row shows just the part before
    // it.
    SCOPED_TRACE(std::string(r.url) + " " + r.name.c_str());
    SharedObjectRequest q = request(r.url, r.name, r.localPath, r.secure);
    SharedObjectPaths out;
    EXPECT_FALSE(buildSharedObjectPaths(files_, roots_, q, out));
  }
  SharedObjectRequest q;
  q.contentUrl = "http://h/dir/m.qpv";
  q.name = "n";
  q.hasLocalPath = true;
  // The accepted counterpart of the "/other" row: "/dir" is a folder above the content, and the
  // object is then stored in that folder itself, without the movie's name in its path.
  q.localPath = "/dir";
  SharedObjectPaths out;
  ASSERT_TRUE(buildSharedObjectPaths(files_, roots_, q, out));
  EXPECT_EQ(out.relativePath, "h/dir/n.sol");
  // The same request that was just accepted fails when there are no roots, so the refusal comes
  // from the empty roots alone.
  EXPECT_FALSE(buildSharedObjectPaths(files_, SharedObjectRoots{}, q, out));
}

// With a reserved vendor domain set, that domain's pages below
// "/zovududerud/" get no object outside the application, nor does a key of
// the domain naming such a page (a local path leading there); other pages
// of the domain, other hosts and application content are unaffected, and
// without the setting nothing is refused.
TEST_F(SharedObjects, TheReservedVendorPagesGetNoObjects) {
  // An empty vendor text stands for the setting being absent. made is the expected result of the
  // build; the rows with one URL and different vendor or application values show that the rule,
  // and not the URL, decides.
  struct Case {
    const char* url;
    const char* vendor;
    bool application;
    const char* localPath;
    bool made;
  } cases[] = {
      {"http://Vendor.Example/ZovuDuDerud/m.qpv", "vendor.example", false, nullptr, false},
      {"http://vendor.example/zovududerud/a/m.qpv", "VENDOR.example", false, nullptr, false},
      {"http://vendor.example/zovududerud/m.qpv", "", false, nullptr, true},
      {"http://vendor.example/games/m.qpv", "vendor.example", false, nullptr, true},
      {"http://other.example/zovududerud/m.qpv", "vendor.example", false, nullptr, true},
      {"http://vendor.example/zovududerud/m.qpv", "vendor.example", true, nullptr, true},
      // The page itself is elsewhere; its key names the vendor's pages.
      {"http://vendor.example/x/zovududerud2/m.qpv", "vendor.example", false, nullptr, false},
      {"http://vendor.example/x/zovududerud2/m.qpv", "vendor.example", false, "/x", true},
      // Dots do not lead round the rule: through ".." (plain or escaped) the
      // key still names the pages; from another domain the path climbs out.
      {"http://vendor.example/a/../zovududerud/m.qpv", "vendor.example", false, nullptr, false},
      {"http://vendor.example/a/%2E%2e/ZOVUDUDERUD/m.qpv", "vendor.example", false, nullptr, false},
      {"http://other.example/../vendor.example/zovududerud/m.qpv", "vendor.example", false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.vendor + (c.localPath ? c.localPath : ""));
    SharedObjectRequest q = request(c.url, "n", c.localPath);
    q.reservedVendorDomain = c.vendor;
    q.applicationContent = c.application;
    SharedObjectPaths out;
    // Each request must come out exactly as its row says, because a rule that refuses too much
    // would take objects away from ordinary pages of the same domain.
    EXPECT_EQ(buildSharedObjectPaths(files_, roots_, q, out), c.made);
  }
}

// An application whose root movie was renamed finds the objects an older
// release kept in the folder named after its executable: the movie-named
// folder becomes a link to it, once, and only when that folder is missing,
// its name is the initial content's (not compared when the bundle names
// none) and the older folder is a real folder beside it.
TEST_F(SharedObjects, AnOlderReleasesExecutableFolderIsLinkedForTheRenamedMovie) {
  // hasContent and content describe the movie named by the bundle, and linked is true just for the
  // rows where every condition for the link holds. Each other row breaks one condition and leaves
  // the rest in place.
  struct Case {
    const char* what;
    bool hasContent;
    const char* content;
    const char* executable;
    const char* sibling;  // "dir", "file", "link" (to a folder outside) or ""
    bool folderThere;
    bool linked;
  } cases[] = {
      {"renamed movie", true, "Main.qpv", "game", "dir", false, true},
      {"no initial content named", false, "", "game", "dir", false, true},
      {"another movie's folder", true, "Other.qpv", "game", "dir", false, false},
      {"folder already there", true, "Main.qpv", "game", "dir", true, false},
      {"no older folder", true, "Main.qpv", "game", "", false, false},
      {"older folder is a file", true, "Main.qpv", "game", "file", false, false},
      {"older folder is a link", true, "Main.qpv", "game", "link", false, false},
      {"executable with a slash", true, "Main.qpv", "../game", "dir", false, false},
      {"executable is the movie", true, "Main.qpv", "Main", "dir", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The distance from the start of the array is the row's index, which gives every row a store
    // of its own. A link made for one row would otherwise count as an existing folder for the
    // next.
    const std::string store = root_ + "/store-" + std::to_string(&c - cases);
    // Both roots are the same folder here, as they are for an application's local store.
    SharedObjectRoots roots{store, store};
    const std::string objects = store + "/#SharedObjects";
    // For the executable "../game" this leads to a real folder one level up, outside
    // #SharedObjects, so that row is turned down for the slash and not for a missing folder.
    const std::string older = objects + "/" + std::string(c.executable) + ".qpv";
    fs::create_directories(objects);
    if (std::string(c.sibling) == "dir") spit(older + "/progress.sol", "older");
    if (std::string(c.sibling) == "file") spit(older, "x");
    if (std::string(c.sibling) == "link") {
      // The link's target is a real folder with a file of the right name, so following it would be
      // noticed as an existing file below.
      fs::create_directories(root_ + "/outside");
      spit(root_ + "/outside/progress.sol", "outside");
      fs::create_directory_symlink(root_ + "/outside", older);
    }
    if (c.folderThere) fs::create_directories(objects + "/Main.qpv");
    // The request holds just the address of these names, so they have to stay alive until the
    // paths are built.
    LegacyFolderNames names{c.hasContent, c.content, c.executable};
    SharedObjectRequest q = request("app:/Main.qpv", "progress", nullptr);
    q.applicationContent = true;
    q.legacyFolder = &names;
    SharedObjectPaths out;
    // The build succeeds whether or not a link is made, and the link is a side effect of it: the
    // folder names are looked at while the paths are worked out, before the existing file is
    // searched.
    ASSERT_TRUE(buildSharedObjectPaths(files_, roots, q, out));
    const fs::path at = objects + "/Main.qpv";
    EXPECT_EQ(fs::is_symlink(at), c.linked);
    if (c.linked) {
      // The target is a bare folder name and not a full path, so the link still leads to its
      // neighbour when the whole store is moved.
      EXPECT_EQ(fs::read_symlink(at), fs::path(std::string(c.executable) + ".qpv"));
      // The older file is this object's existing file, through the link.
      EXPECT_EQ(out.existingFile, objects + "/Main.qpv/progress.sol");
      EXPECT_EQ(slurp(out.existingFile), "older");
    } else if (std::string(c.executable) != "Main") {
      EXPECT_EQ(out.existingFile, "");
    }
  }
}

// A remote object's local copy: the connection URI's path follows the
// content's path, ".sor" (".ssr" secure), and the key tells it apart from
// the local object of the same name; URIs that name no RTMP server or whose
// path is not a valid name are refused.
TEST_F(SharedObjects, LocalCopiesOfRemoteObjectsAreNamedByTheirConnection) {
  // The accepted rows show that the scheme may be in any letter case, that the port and the query
  // are dropped, and that the connection's path is added after the movie's name.
  struct Row {
    const char* url;
    bool secure;
    const char* uri;
    const char* relative;  // nullptr: refused
  } rows[] = {
      {"http://h.example/dir/m.qpv", false, "rtmp://server.example/app/room", "h.example/dir/m.qpv/app/room/n.sor"},
      {"https://h.example/m.qpv", true, "rtmps://server.example:443/app", "h.example/m.qpv/app/n.ssr"},
      {"app:/Main.qpv", false, "RTMPT://s/app/i?x=1", "#SharedObjects/Main.qpv/app/i/n.sor"},
      {"http://h/m.qpv", false, "rtmfp://s/a", "h/m.qpv/a/n.sor"},
      {"http://h/m.qpv", false, "http://s/app", nullptr},
      {"http://h/m.qpv", false, "/app/room", nullptr},
      {"http://h/m.qpv", false, "rtmp:///app", nullptr},
      {"http://h/m.qpv", false, "rtmp://s/", nullptr},
      {"http://h/m.qpv", false, "rtmp://s", nullptr},
      {"http://h/m.qpv", false, "rtmp://s/../../../x", nullptr},
      {"http://h/m.qpv", false, "rtmp://s/a/%2e%2e/%2e%2e/%2e%2e/%2e%2e/x", nullptr},
      {"http://h/m.qpv", false, "rtmp://s/a b", nullptr},
      {"http://h/m.qpv", false, "rtmp://s/a//b", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.url) + " " + row.uri);
    SharedObjectRequest q;
    q.contentUrl = row.url;
    q.name = "n";
    q.secure = row.secure;
    q.hasPersistenceUri = true;
    q.persistenceUri = row.uri;
    SharedObjectPaths out;
    std::string why;
    const bool built = buildSharedObjectPaths(files_, roots_, q, out, &why);
    // A refused row has no paths to compare. The message prints what was built, in case a URI is
    // accepted that should not be.
    if (!row.relative) {
      EXPECT_FALSE(built) << out.relativePath;
      continue;
    }
    ASSERT_TRUE(built) << why;
    EXPECT_EQ(out.relativePath, row.relative);
    EXPECT_EQ(out.filePath, roots_.root1 + "/" + row.relative);
  }
  SharedObjectRequest local;
  local.contentUrl = "http://h/m.qpv";
  local.name = "n";
  // Same content and same name as the local request, so the keys can differ through the connection
  // alone.
  SharedObjectRequest copy = local;
  copy.hasPersistenceUri = true;
  copy.persistenceUri = "rtmp://s/app";
  SharedObjectPaths a, b;
  ASSERT_TRUE(buildSharedObjectPaths(files_, roots_, local, a));
  ASSERT_TRUE(buildSharedObjectPaths(files_, roots_, copy, b));
  EXPECT_NE(a.key, b.key);
  // In the key of a copy, the connection's path stands after the double slash, where the key of a
  // local object has the content's path.
  EXPECT_EQ(b.key, "/h/n//app");
}

// An identifier becomes one folder name, so anything that could split it, hide it or climb out of
// it is refused, including two dots in the middle as in "a..b".
TEST_F(SharedObjects, StoreIdsThatWouldNameAPathAreRefused) {
  for (const char* bad : {"", "..", ".hidden", "a/b", "a\\b", "a b", "../x", "a..b"})
    EXPECT_FALSE(isValidStoreId(bad)) << bad;
  // The limit is checked from both sides: 212 characters are accepted and 213 are not.
  EXPECT_FALSE(isValidStoreId(std::string(213, 'a')));
  EXPECT_TRUE(isValidStoreId(std::string(212, 'a')));
  EXPECT_TRUE(isValidStoreId("com.example.game-1"));
  SharedObjectRoots r;
  // The second part is held to the same rule as the first, because both go into one folder name.
  EXPECT_FALSE(applicationLocalStore(files_, "com.example", "../../etc", r));
  ASSERT_TRUE(applicationLocalStore(files_, "com.example", "Pub1", r));
  // The two parts are joined with a dot under the data folder. Application content has one store,
  // so both roots name it.
  EXPECT_EQ(r.root0, root_ + "/data/com.example.Pub1/Local Store");
  EXPECT_EQ(r.root1, r.root0);
}

// root1 contains a folder name of eight characters that has to be found again the second time; a
// fresh one on each run would make every earlier object unreachable.
TEST_F(SharedObjects, RootsAreKeptAcrossRuns) {
  SharedObjectRoots a, b;
  ASSERT_TRUE(computeSharedObjectRoots(files_, a));
  ASSERT_TRUE(computeSharedObjectRoots(files_, b));
  EXPECT_EQ(a.root1, b.root1);
  // "/#SharedObjects/" has 16 characters, so root1 is root0, these 16 and the eight characters of
  // the folder name.
  EXPECT_EQ(a.root1.substr(0, a.root0.size() + 16), a.root0 + "/#SharedObjects/");
  EXPECT_EQ(a.root1.size(), a.root0.size() + 16 + 8);
  EXPECT_EQ(a.root0.find(root_ + "/data/"), 0u);
}

TEST_F(SharedObjects, LongPathsGoToNumberedFilesOfTheHashFolder) {
  SharedObjectManager m(files_, nullptr);
  // Five components of 40 characters, a last one of 3 and five slashes make 208 characters, enough
  // for the path to be replaced by a numbered file in a folder named after the hash of the
  // relative path.
  const std::string longName = std::string(40, 'x') + "/" + std::string(40, 'y') + "/" +
                               std::string(40, 'z') + "/" + std::string(40, 'w') + "/" +
                               std::string(40, 'v') + "/end";
  SharedObjectPaths p = paths("http://h/m.qpv", longName);
  // A filled fullName is the sign that the hash folder is in use; ordinary paths do not go through
  // it.
  ASSERT_FALSE(p.fullName.empty());
  const std::string hashFolder = p.domainFolder + "/" + hashedSharedObjectName(p.relativePath);
  EXPECT_EQ(p.filePath, hashFolder + "/00000001.sol");
  // A colliding object already holds index 7: this one takes 8.
  spit(hashFolder + "/00000007.sol", encodeSolFile("other", 0, std::string(4, '\0'), "h/other.sol"));
  // The new number is one above the highest in use, 7 + 1 = 8, although 1 to 6 are free. The paths
  // must be built again because the number is chosen when they are built.
  p = paths("http://h/m.qpv", longName);
  EXPECT_EQ(p.filePath, hashFolder + "/00000008.sol");
  EXPECT_TRUE(p.existingFile.empty());
  NumberBody body;
  body.set("a", 1);
  auto* core = new SharedObjectCore(m, p, kSharedObjectPersistent | kSharedObjectLocal, &body);
  ASSERT_EQ(core->flush(), 1);
  SolFileView view;
  std::string reason;
  ASSERT_TRUE(parseSolFile(slurp(p.filePath), view, reason)) << reason;
  // The number says nothing about the object, so the full relative path is stored in the file; it
  // is what tells colliding objects apart when the folder is searched.
  EXPECT_EQ(view.fullName, p.relativePath);
  {
    // The layout byte for byte, spelt out: the data block, then the
    // full-name block.
    auto u16 = [](size_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; };
    auto u32 = [&](size_t v) { return u16(v >> 16) + u16(v & 0xFFFF); };
    std::string entries;
    bool any = false;
    ASSERT_TRUE(body.write(entries, &any, nullptr));
    // Each block starts with a two-byte mark and a four-byte length that counts what follows it,
    // not itself. The signature therefore begins at offset 6 and the low byte of the version is at
    // offset 11.
    const std::string data = "TCSO" + u16(4) + u32(0) + u16(p.storedName.size()) + p.storedName + entries;
    const std::string full = u16(p.relativePath.size()) + p.relativePath;
    // The marks begin with a zero byte, so their length of 2 is given explicitly; without it each
    // would become an empty string.
    EXPECT_EQ(slurp(p.filePath), std::string("\x00\xBF", 2) + u32(data.size()) + data + std::string("\x00\xFF", 2) +
                                     u32(full.size()) + full);
  }
  // Found again by its full-name block.
  EXPECT_EQ(paths("http://h/m.qpv", longName).existingFile, p.filePath);
  NumberBody again;
  auto* reopened = new SharedObjectCore(m, paths("http://h/m.qpv", longName),
                                        kSharedObjectPersistent | kSharedObjectLocal, &again);
  reopened->load();
  ASSERT_EQ(again.entries.size(), 1u);
}

// The flush result 1 covers three outcomes here: written, nothing to write, and removed because
// there was nothing to keep. The tests tell them apart by the file and by the count of calls.
TEST_F(SharedObjects, FlushWritesOnlyChangesAndEmptyDataRemoveTheFile) {
  Lines lines;
  SharedObjectManager m(files_, &lines);
  NumberBody body;
  SharedObjectCore* core = open(m, body);
  const std::string file = core->paths().filePath;
  EXPECT_EQ(core->size(), 0);
  body.set("level", 3);
  EXPECT_GT(core->size(), 0);
  ASSERT_EQ(core->flush(), 1);
  // size() gives the number of bytes the file really takes, headers included, not an estimate of
  // the data.
  EXPECT_EQ(int64_t(slurp(file).size()), core->size());
  // Unchanged: nothing is written (a failing rename is never reached).
  files_.failAt(FailingFileSystem::kRename, 1);
  EXPECT_EQ(core->flush(), 1);
  EXPECT_EQ(files_.calls(), 0);
  files_.failAt(FailingFileSystem::kNone, 0);
  // Reopened unchanged: no write either.
  NumberBody again;
  SharedObjectManager m2(files_, &lines);
  SharedObjectCore* reopened = open(m2, again);
  ASSERT_NE(again.get("level"), nullptr);
  EXPECT_EQ(again.get("level")->value, 3);
  files_.failAt(FailingFileSystem::kRename, 1);
  EXPECT_EQ(reopened->flush(), 1);
  EXPECT_EQ(files_.calls(), 0);
  files_.failAt(FailingFileSystem::kNone, 0);
  // Only a function: empty, the file goes.
  again.entries[0].function = true;
  EXPECT_EQ(reopened->flush(), 1);
  EXPECT_FALSE(fs::exists(file));
  // clear empties and removes.
  body.set("x", 1);
  ASSERT_EQ(core->flush(), 1);
  ASSERT_TRUE(fs::exists(file));
  // clear acts on the body and on the disk in one call, with no flush needed after it.
  EXPECT_EQ(core->clear(), 1);
  EXPECT_TRUE(body.entries.empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(lines.lines.empty());
}

TEST_F(SharedObjects, AFailedFlushKeepsTheOldFileAndTheDirtyMark) {
  // Each row stops the write at a different step, in the order in which a write goes through them,
  // and the last one stops it for lack of space. The words must appear in the single line that is
  // reported.
  struct Case {
    FailingFileSystem::Step step;
    double freeBytes;
    const char* words;
  } cases[] = {
      {FailingFileSystem::kCreate, -1, "cannot create"},
      {FailingFileSystem::kWrite, -1, "cannot write"},
      {FailingFileSystem::kSyncFile, -1, "cannot sync"},
      {FailingFileSystem::kRename, -1, "cannot rename"},
      {FailingFileSystem::kNone, 104857600.0, "not enough free space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    Lines lines;
    SharedObjectManager m(files_, &lines);
    NumberBody body;
    SharedObjectCore* core = open(m, body);
    body.set("level", 1);
    ASSERT_EQ(core->flush(), 1);
    const std::string file = core->paths().filePath;
    const std::string before = slurp(file);
    body.set("level", 2);
    // Armed after the first flush, so that a good file with level 1 exists and can be compared
    // afterwards. In the row with kNone no call fails and the free space alone causes the refusal.
    files_.failAt(c.step, 1, EIO);
    files_.setFreeSpace(c.freeBytes);
    EXPECT_EQ(core->flush(), 0);
    // The mark has to survive the failure: without it the next flush would see nothing to do,
    // report success and lose level 2.
    EXPECT_TRUE(core->dirty());
    EXPECT_EQ(slurp(file), before);
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_NE(lines.lines[0].find(c.words), std::string::npos) << lines.lines[0];
    // The four characters of ".sol" are left off because a message about a temporary file may end
    // differently from the final name.
    EXPECT_NE(lines.lines[0].find(file.substr(0, file.size() - 4)), std::string::npos);
    files_.failAt(FailingFileSystem::kNone, 0);
    // A negative value takes the imposed free space away again.
    files_.setFreeSpace(-1);
    EXPECT_EQ(core->flush(), 1);
    EXPECT_FALSE(core->dirty());
    NumberBody check;
    // Reads the value back from the disk through a separate manager, so the check does not rely on
    // what the first core remembers.
    SharedObjectManager m2(files_, nullptr);
    open(m2, check);
    ASSERT_NE(check.get("level"), nullptr);
    EXPECT_EQ(check.get("level")->value, 2);
    m.destroyAll();
  }
}

TEST_F(SharedObjects, AFolderThatCannotBeMadeFailsTheFlush) {
  Lines lines;
  SharedObjectManager m(files_, &lines);
  NumberBody body;
  SharedObjectCore* core = open(m, body);
  // Put in place after the core is open, so the paths are built normally and the obstacle is first
  // met when flush makes the folders.
  spit(roots_.root1 + "/h.example", "a file where the domain folder goes");
  body.set("a", 1);
  EXPECT_EQ(core->flush(), 0);
  EXPECT_TRUE(core->dirty());
  EXPECT_TRUE(lines.any("cannot create folder"));
}

TEST_F(SharedObjects, AValueThatCannotBeEncodedWritesNothing) {
  Lines lines;
  SharedObjectManager m(files_, &lines);
  NumberBody body;
  SharedObjectCore* core = open(m, body);
  body.set("ok", 1);
  ASSERT_EQ(core->flush(), 1);
  const std::string before = slurp(core->paths().filePath);
  // Name lengths are stored in 16 bits, so 65535 is the longest that fits and 65536 is one too
  // many.
  body.set(std::string(65536, 'n'), 2);
  EXPECT_EQ(core->flush(), 0);
  // The body is encoded as a whole before the disk is touched, so the one bad name keeps even the
  // valid entry from being written again, and the old file stays.
  EXPECT_EQ(slurp(core->paths().filePath), before);
  EXPECT_TRUE(lines.any("cannot be encoded"));
  // A body that cannot be encoded has no size, and 0 is also what an empty one gives; a caller
  // cannot tell the two apart from size() alone.
  EXPECT_EQ(core->size(), 0);
}

// Starts from one good file and derives many broken ones from it, so each row differs from a
// readable file in a single respect.
TEST_F(SharedObjects, DamagedFilesAreRefusedReportedAndSetAside) {
  NumberBody good;
  good.set("level", 7);
  good.set("score", 120);
  std::string body;
  bool any = false;
  good.write(body, &any, nullptr);
  const std::string whole = encodeSolFile("progress", 0, body, "");
  std::vector<std::pair<std::string, std::string>> kinds;
  // Every length from 0 to one byte short is tried. The empty file belongs to it: a file that
  // exists with no bytes is reported, unlike one that is missing.
  for (size_t cut = 0; cut < whole.size(); ++cut)
    kinds.push_back({"cut at " + std::to_string(cut), whole.substr(0, cut)});
  std::string v = whole;
  // Offset 11 is the low byte of the version: 2 bytes of mark, 4 of length and 4 of signature come
  // first, then the high byte.
  v[11] = 5;
  kinds.push_back({"version 5", v});
  v[11] = 1;
  kinds.push_back({"version 1", v});
  // This file is well formed, but the name stored in it is not the name of the object that opens
  // it.
  kinds.push_back({"other name", encodeSolFile("another", 0, body, "")});
  kinds.push_back({"trailing bytes", whole + "x"});
  std::string bad = whole;
  // Offset 6 is the first letter of the signature, right after the mark and the length.
  bad[6] = 'X';
  kinds.push_back({"signature", bad});
  std::string longer = whole;
  // Offset 5 is the low byte of the block length, so the block claims one byte more than the file
  // has.
  longer[5] = char(longer[5] + 1);
  kinds.push_back({"length past the end", longer});
  // Here the outer length is right, because it is computed for the shortened body, and the break
  // is found when the entries are read.
  kinds.push_back({"body", encodeSolFile("progress", 0, body.substr(0, body.size() - 3), "")});
  // Replaces the first four bytes of the body and leaves the rest as it was. The length 4 is given
  // because the text begins with zero bytes.
  kinds.push_back({"encoding", encodeSolFile("progress", 0, std::string("\0\0\0\3", 4) + body.substr(4), "")});
  for (const auto& [kind, bytes] : kinds) {
    SCOPED_TRACE(kind);
    Lines lines;
    SharedObjectManager m(files_, &lines);
    const std::string file = paths("http://h.example/dir/movie.qpv", "progress").filePath;
    std::error_code ec;
    // Clears what the row before left, above all its ".damaged" file, which would push this row's
    // copy to another name.
    fs::remove_all(roots_.root1, ec);
    spit(file, bytes);
    NumberBody loaded;
    SharedObjectCore* core = open(m, loaded);
    EXPECT_TRUE(loaded.entries.empty());
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_EQ(lines.lines[0].find("shared object file " + file + " is damaged: "), 0u) << lines.lines[0];
    EXPECT_EQ(slurp(file), bytes);  // nothing happens before a write
    loaded.set("level", 1);
    ASSERT_EQ(core->flush(), 1);
    // The unreadable bytes are kept under a new name when the first write needs the place, so
    // damage does not turn into a loss without a trace.
    EXPECT_EQ(slurp(file + ".damaged"), bytes);
    NumberBody check;
    SharedObjectManager m2(files_, &lines);
    open(m2, check);
    ASSERT_EQ(check.entries.size(), 1u);
    // Still the one line from the first load: the file written in place of the damaged one is read
    // without a report.
    EXPECT_EQ(lines.lines.size(), 1u);
  }
}

TEST_F(SharedObjects, AnEarlierDamagedCopyIsNeverOverwritten) {
  Lines lines;
  const std::string file = paths("http://h.example/dir/movie.qpv", "progress").filePath;
  spit(file, "broken one");
  // With ".damaged" already taken, the next copy gets a number, ".damaged.1", and both earlier
  // contents stay available.
  spit(file + ".damaged", "broken before");
  SharedObjectManager m(files_, &lines);
  NumberBody body;
  SharedObjectCore* core = open(m, body);
  body.set("a", 1);
  ASSERT_EQ(core->flush(), 1);
  EXPECT_EQ(slurp(file + ".damaged"), "broken before");
  EXPECT_EQ(slurp(file + ".damaged.1"), "broken one");
}

TEST_F(SharedObjects, LinksAndFoldersPlantedAtTheFileAreNotReadThrough) {
  Lines lines;
  const std::string file = paths("http://h.example/dir/movie.qpv", "progress").filePath;
  NumberBody other;
  other.set("secret", 1);
  std::string body;
  bool any;
  other.write(body, &any, nullptr);
  // The target is a valid file for this very object, so if the link were followed, its entry would
  // be loaded and the check for an empty body would fail.
  spit(root_ + "/outside.sol", encodeSolFile("progress", 0, body, ""));
  fs::create_directories(fs::path(file).parent_path());
  fs::create_symlink(root_ + "/outside.sol", file);
  SharedObjectManager m(files_, &lines);
  NumberBody loaded;
  SharedObjectCore* core = open(m, loaded);
  EXPECT_TRUE(loaded.entries.empty());
  loaded.set("mine", 2);
  ASSERT_EQ(core->flush(), 1);
  // Flush succeeds and the target is unchanged, so the write replaced the name in the folder and
  // did not go through the link.
  EXPECT_EQ(slurp(root_ + "/outside.sol"), encodeSolFile("progress", 0, body, ""));
}

TEST_F(SharedObjects, LegacyFilesMoveAndAreRemovedOnlyWhenTheNewOneIsDurable) {
  const std::string name = "caf\xC3\xA9";
  SharedObjectPaths p = paths("http://h/m.qpv", name);
  NumberBody seed;
  seed.set("a", 5);
  std::string body;
  bool any;
  seed.write(body, &any, nullptr);
  // The failing round comes first because it leaves no new file behind, so the second one starts
  // from the same state: an old file and nothing at the new path.
  for (bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "failing" : "working");
    spit(p.legacyFile, encodeSolFile(name, 0, body, ""));
    // Armed before load, because load itself carries the old file over to the new path; no flush
    // is called in this test.
    files_.failAt(fail ? FailingFileSystem::kRename : FailingFileSystem::kNone, 1);
    SharedObjectManager m(files_, nullptr);
    NumberBody loaded;
    auto* core = new SharedObjectCore(m, paths("http://h/m.qpv", name),
                                      kSharedObjectPersistent | kSharedObjectLocal, &loaded);
    core->load();
    ASSERT_EQ(loaded.entries.size(), 1u);
    // The old file may go only after the new one is in place. If the rename fails, the data are
    // still loaded, the old file stays and the core is dirty, so a later flush can try again.
    EXPECT_EQ(fs::exists(p.legacyFile), fail);
    EXPECT_EQ(fs::exists(p.filePath), !fail);
    EXPECT_EQ(core->dirty(), fail);
    files_.failAt(FailingFileSystem::kNone, 0);
  }
}

TEST_F(SharedObjects, ManagerFindsOneObjectPerKeyAndCloseWrites) {
  Lines lines;
  // Held by pointer so that the test can end the manager at a chosen moment, while the bodies and
  // the collected lines still exist.
  auto m = std::make_unique<SharedObjectManager>(files_, &lines);
  NumberBody a, b;
  SharedObjectCore* plain = open(*m, a);
  auto* secure = new SharedObjectCore(*m, paths("https://h.example/dir/movie.qpv", "progress", true),
                                      kSharedObjectPersistent | kSharedObjectLocal | kSharedObjectSecure, &b);
  EXPECT_EQ(m->find(plain->paths().key, false), plain);
  // The secure flag is part of the search, so a plain and a secure object of one name remain two
  // objects.
  EXPECT_EQ(m->find(secure->paths().key, true), secure);
  // The search ignores letter case in the key.
  EXPECT_EQ(m->find("/H.EXAMPLE/progress//dir/movie.qpv", false), plain);
  EXPECT_EQ(m->find("/other", false), nullptr);
  // Quitting while dirty writes; the destructor alone writes nothing.
  a.set("level", 9);
  EXPECT_TRUE(m->closeAll());
  EXPECT_TRUE(fs::exists(plain->paths().filePath));
  b.set("x", 1);
  const std::string secureFile = secure->paths().filePath;
  // This core is dirty and is deleted without a close. Data reach the disk through flush or close,
  // so anything that drops a core has to call one of them first if the changes matter.
  delete secure;
  EXPECT_FALSE(fs::exists(secureFile));
  // A failing close is reported.
  a.set("level", 10);
  files_.failAt(FailingFileSystem::kWrite, 1);
  // close gives the caller no result to check here, so the reported line is the way a lost write
  // becomes known.
  plain->close();
  EXPECT_TRUE(lines.any("was not written"));
  m.reset();
}

// Disk usage counts every file at least 1,024 bytes; deleteAll removes the
// domain folders of the URL in both roots, marks the live objects there
// dirty (their next flush writes them again), removes planted links
// without following them, and never leaves the roots.
TEST_F(SharedObjects, DeleteAllAndDiskUsageStayInTheDomainFolders) {
  Lines lines;
  SharedObjectManager m(files_, &lines);
  NumberBody a;
  SharedObjectCore* live = open(m, a);
  a.set("level", 3);
  ASSERT_EQ(live->flush(), 1);
  const std::string domain = live->paths().domainFolder;
  const std::string url = "http://h.example/dir/movie.qpv";
  spit(domain + "/dir/ten/a.sol", "0123456789");
  spit(domain + "/dir/ten/b.sol", "0123456789");
  // Two files of 10 bytes count 1024 each, which gives 2048.
  EXPECT_EQ(sharedObjectDiskUsage(files_, roots_, domain + "/dir/ten", nullptr, false), 2048);
  // The excluded file is recognised although its path is written in other letter cases; leaving it
  // out takes 1024 from the sum.
  const std::string excluded = domain + "/DIR/TEN/A.SOL";
  EXPECT_EQ(sharedObjectDiskUsage(files_, roots_, domain + "/dir/ten", &excluded, false), 1024);
  const int64_t big = int64_t(fs::file_size(live->paths().filePath));
  // The live object's own file lies in the same domain folder, so it adds its size, or 1024 if it
  // is smaller.
  EXPECT_EQ(m.diskUsage(roots_, url), 2048 + std::max<int64_t>(big, 1024));
  // A link planted in the domain folder to a folder outside the roots.
  fs::create_directories(root_ + "/outside");
  // At 5000 bytes this file is well above the minimum, so a count that followed the link would be
  // visibly higher.
  spit(root_ + "/outside/keep.txt", std::string(5000, 'k'));
  fs::create_directory_symlink(root_ + "/outside", domain + "/dir/link");
  EXPECT_EQ(m.diskUsage(roots_, url), 2048 + std::max<int64_t>(big, 1024));  // not followed
  // One file in the older root of the same domain and one of another domain: the first has to go
  // with the delete, the second must stay.
  spit(roots_.root0 + "/h.example/old.sol", "legacy");
  spit(roots_.root1 + "/other.example/x.sol", "kept");
  EXPECT_EQ(m.deleteAll(roots_, url), 0);
  EXPECT_FALSE(fs::exists(domain));
  EXPECT_FALSE(fs::exists(roots_.root0 + "/h.example"));
  EXPECT_TRUE(fs::exists(root_ + "/outside/keep.txt"));
  EXPECT_TRUE(fs::exists(roots_.root1 + "/other.example/x.sol"));
  // The live object writes its file again though its data did not change.
  EXPECT_TRUE(live->dirty());
  ASSERT_EQ(live->flush(), 1);
  EXPECT_TRUE(fs::exists(live->paths().filePath));
  // Folders that are not strictly below a root are left alone.
  EXPECT_FALSE(deleteSharedObjectFolder(files_, roots_, roots_.root1, true));
  EXPECT_FALSE(deleteSharedObjectFolder(files_, roots_, roots_.root1 + "/../outside", true));
  EXPECT_FALSE(deleteSharedObjectFolder(files_, roots_, root_ + "/outside", true));
  EXPECT_EQ(sharedObjectDiskUsage(files_, roots_, root_ + "/outside", nullptr, true), 0);
  EXPECT_TRUE(fs::exists(root_ + "/outside/keep.txt"));
  // URLs from script that try to name other folders delete nothing else.
  spit(roots_.root1 + "/keep.sol", "kept");
  // These texts have empty, dotted, escaped or missing hosts. The return value is not checked,
  // since what matters is that files outside the named domain are still there after each call.
  for (const char* hostile : {"http://../", "http://./x", "http://a%2F..%2F../", "http://", "nonsense",
                              "http://h.example/../../../outside", "file:///../../outside"}) {
    m.deleteAll(roots_, hostile);
    EXPECT_TRUE(fs::exists(root_ + "/outside/keep.txt")) << hostile;
    EXPECT_TRUE(fs::exists(roots_.root1 + "/keep.sol")) << hostile;
    EXPECT_TRUE(fs::exists(roots_.root1 + "/other.example/x.sol")) << hostile;
  }
  m.closeAll();
}

// deleteAll and disk usage leave the protected folders alone at any depth:
// the folder holding the root content's own object folder, and below
// either root the vendor domain's page folders (host and path prefix
// ASCII case-insensitive, the prefix ending in "/"). A link to a
// protected folder from another domain is removed as a link.
TEST_F(SharedObjects, DeleteAllAndDiskUsageLeaveProtectedFolders) {
  // The object's name has no effect on the protection; the folders come from the content's path.
  SharedObjectRequest root = request("http://h.example/dir/movie.qpv", "ignored", nullptr);
  root.reservedVendorDomain = "Vendor.example";
  const SharedObjectProtection protection = sharedObjectProtectionFor(files_, roots_, root);
  // The own folder is the one above the movie, h.example/dir, so the objects of its neighbours in
  // that folder are kept too. It is listed for both roots.
  EXPECT_EQ(protection.ownFolders,
            (std::vector<std::string>{roots_.root1 + "/h.example/dir", roots_.root0 + "/h.example/dir"}));
  EXPECT_EQ(protection.vendorDomain, "Vendor.example");
  // kept says whether the file must still exist after both domains have been deleted with the
  // protection on.
  struct Planted {
    std::string file;
    bool kept;
  } planted[] = {
      {roots_.root1 + "/vendor.example/zovududerud/settings.qpv/s.sol", true},
      {roots_.root0 + "/vendor.example/ZovuDuDerud/x/s.sol", true},
      {roots_.root1 + "/vendor.example/zovududerud/top.sol", false},  // not below the prefix
      {roots_.root1 + "/vendor.example/zovududerud2/a/s.sol", false},
      {roots_.root1 + "/vendor.example/games/g.qpv/g.sol", false},
      {roots_.root1 + "/h.example/dir/movie.qpv/own.sol", true},
      {roots_.root0 + "/h.example/dir/movie.qpv/own.sol", true},
      {roots_.root1 + "/h.example/dir2/m.qpv/o.sol", false},
      {roots_.root1 + "/h.example/o.sol", false},
  };
  for (const Planted& p : planted) spit(p.file, "0123456789");
  // The link gives the pages a second path under an unprotected domain, so the delete of h.example
  // meets it.
  fs::create_directory_symlink(roots_.root1 + "/vendor.example/zovududerud/settings.qpv",
                               roots_.root1 + "/h.example/link");
  Lines lines;
  SharedObjectManager m(files_, &lines);
  // Unprotected: all five vendor files; protected: the three outside the pages.
  EXPECT_EQ(m.diskUsage(roots_, "http://vendor.example/"), 5 * 1024);
  EXPECT_EQ(m.diskUsage(roots_, "http://vendor.example/", &protection), 3 * 1024);
  // Under h.example the files in dir2 and directly in the domain folder count, two at 1024 each;
  // the own folders and the link add nothing.
  EXPECT_EQ(m.diskUsage(roots_, "http://h.example/", &protection), 2 * 1024);
  EXPECT_EQ(m.deleteAll(roots_, "http://vendor.example/", &protection), 0);
  EXPECT_EQ(m.deleteAll(roots_, "http://h.example/", &protection), 0);
  for (const Planted& p : planted) EXPECT_EQ(fs::exists(p.file), p.kept) << p.file;
  EXPECT_FALSE(fs::is_symlink(roots_.root1 + "/h.example/link"));
  // The folders above a protected one stay (not empty); nothing else does.
  EXPECT_TRUE(fs::is_directory(roots_.root1 + "/vendor.example/zovududerud"));
  EXPECT_FALSE(fs::exists(roots_.root1 + "/vendor.example/games"));
  // A root content whose paths cannot be built protects only the vendor pages.
  SharedObjectRequest unbuilt = request("nonsense", "x", nullptr);
  unbuilt.reservedVendorDomain = "vendor.example";
  const SharedObjectProtection vendorOnly = sharedObjectProtectionFor(files_, roots_, unbuilt);
  EXPECT_TRUE(vendorOnly.ownFolders.empty());
  EXPECT_TRUE(isProtectedSharedObjectFolder(roots_, vendorOnly, roots_.root1 + "/VENDOR.example/zovududerud/a"));
  // The same path outside both roots is not protected: the rule applies to folders inside the
  // store.
  EXPECT_FALSE(isProtectedSharedObjectFolder(roots_, vendorOnly, root_ + "/vendor.example/zovududerud/a"));
  // An empty protection names no domain and no folders, so it keeps nothing.
  EXPECT_FALSE(isProtectedSharedObjectFolder(roots_, {}, roots_.root1 + "/vendor.example/zovududerud/a"));
  EXPECT_EQ(m.deleteAll(roots_, "http://h.example/", &vendorOnly), 0);
  // With the own folders no longer listed, the files that survived the earlier delete go as well,
  // and the domain folder with them.
  EXPECT_FALSE(fs::exists(roots_.root1 + "/h.example"));
  EXPECT_TRUE(fs::exists(planted[0].file));
}

// The protection holds against hostile texts and planted links: a vendor
// domain long enough to be stored split over several components, the
// pages' folders and the domain in other letter cases, folders named
// through "." or ".." (left alone whatever they name), a link planted at
// another domain's folder that names the pages, and a link out of the
// store (removed, never followed).
TEST_F(SharedObjects, ProtectedFoldersHoldAgainstLinksDotsCaseAndLongHosts) {
  // The name has 44 characters, more than the 31 of one component, so its folder is stored in two
  // pieces and a plain comparison with the host would not match.
  const std::string vendor = "settings.a-rather-long-vendor-domain.example";
  SharedObjectRequest root = request("http://h.example/dir/movie.qpv", "ignored", nullptr);
  root.reservedVendorDomain = vendor;
  const SharedObjectProtection protection = sharedObjectProtectionFor(files_, roots_, root);
  // A page outside the reserved ones is used because the build would refuse a reserved page, and
  // the test needs the stored form of the domain.
  SharedObjectRequest game = request("http://" + vendor + "/games/g.qpv", "n", nullptr);
  game.reservedVendorDomain = vendor;
  SharedObjectPaths gamePaths;
  ASSERT_TRUE(buildSharedObjectPaths(files_, roots_, game, gamePaths));
  // Takes the stored form from the builder so that the test does not repeat the splitting rule;
  // the extra 1 skips the slash after the root.
  const std::string stored = gamePaths.domainFolder.substr(roots_.root1.size() + 1);
  // Makes sure the host really was split, since the rest of the test would prove nothing about
  // long hosts otherwise.
  ASSERT_NE(stored.find("#/"), std::string::npos) << stored;
  std::string upper = stored;
  // The cast is needed because toupper is undefined for a negative value, which a plain char may
  // have.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  struct Planted {
    std::string file;
    bool kept;
  } planted[] = {
      {roots_.root1 + "/" + stored + "/zovududerud/p.qpv/s.sol", true},
      {roots_.root0 + "/" + stored + "/ZovuDuDerud/p.qpv/s.sol", true},
      {roots_.root1 + "/" + upper + "/ZOVUDUDERUD/p.qpv/s.sol", true},
      {roots_.root1 + "/" + stored + "/games/g.qpv/n.sol", false},
      {root_ + "/outside/o.sol", true},
  };
  for (const Planted& p : planted) spit(p.file, "0123456789");
  const std::string pages = roots_.root1 + "/" + stored + "/zovududerud";
  // This link stands where a domain folder is expected, so a delete by the URL of link.example
  // starts at the link itself.
  fs::create_directory_symlink(pages, roots_.root1 + "/link.example");
  fs::create_directory(roots_.root1 + "/h.example");
  fs::create_directory_symlink(root_ + "/outside", roots_.root1 + "/h.example/out");

  const std::string dotted[] = {
      roots_.root1 + "/h.example/../" + stored + "/zovududerud",
      roots_.root1 + "/h.example/%2E%2E/x",
      roots_.root1 + "/./" + stored + "/zovududerud/p.qpv",
      roots_.root1 + "//" + stored,
      roots_.root1 + "/h.example/..",
  };
  for (const std::string& d : dotted) {
    SCOPED_TRACE(d);
    // The rows with real dots or an empty component must be refused by all three functions. The
    // calls pass no protection, so the refusal holds without one.
    if (d.find("%2E") == std::string::npos) {
      EXPECT_TRUE(isProtectedSharedObjectFolder(roots_, protection, d));
      EXPECT_FALSE(deleteSharedObjectFolder(files_, roots_, d, true, nullptr));
      EXPECT_EQ(sharedObjectDiskUsage(files_, roots_, d, nullptr, true, nullptr), 0);
    } else {
      // An escaped dot is a name of its own on disk, not the folder above.
      EXPECT_FALSE(isProtectedSharedObjectFolder(roots_, protection, d));
    }
  }
  EXPECT_TRUE(isProtectedSharedObjectFolder(roots_, protection, roots_.root1 + "/" + upper + "/zovududerud/x"));
  // The protected prefix ends in a slash, so the pages' folder itself does not count, just what
  // lies below it.
  EXPECT_FALSE(isProtectedSharedObjectFolder(roots_, protection, roots_.root1 + "/" + stored + "/zovududerud"));

  Lines lines;
  SharedObjectManager m(files_, &lines);
  for (const std::string& url : {"http://" + vendor + "/", std::string("http://SETTINGS.A-RATHER-LONG-VENDOR-DOMAIN.EXAMPLE/"),
                                 std::string("http://link.example/"), std::string("http://h.example/")}) {
    SCOPED_TRACE(url);
    m.deleteAll(roots_, url, &protection);
    // A usage of 0 after the delete has a different cause in each case: the kept pages are left
    // out of the sum, the link is not followed, and the rest is gone.
    EXPECT_EQ(m.diskUsage(roots_, url, &protection), 0);
  }
  for (const Planted& p : planted) EXPECT_EQ(fs::exists(p.file), p.kept) << p.file;
  EXPECT_TRUE(fs::is_symlink(roots_.root1 + "/link.example")) << "a link at a domain folder is not followed";
  EXPECT_FALSE(fs::exists(fs::symlink_status(roots_.root1 + "/h.example/out")));
  // Without the protection the split host's pages are an ordinary folder.
  EXPECT_GT(m.diskUsage(roots_, "http://" + vendor + "/"), 0);
}

// Application content's files are written (and removed) through the
// script file-system object, other content's through the player's own.
TEST_F(SharedObjects, ApplicationObjectsAreWrittenThroughTheScriptFiles) {
  FailingFileSystem scriptFiles;
  Lines lines;
  SharedObjectManager m(files_, &lines);
  // The manager has two file systems from here on, and which one a core writes through depends on
  // whether its paths belong to application content.
  m.setScriptFiles(&scriptFiles);
  SharedObjectRequest app = request("app:/Main.qpv", "progress", nullptr);
  app.applicationContent = true;
  SharedObjectPaths appPaths;
  ASSERT_TRUE(buildSharedObjectPaths(files_, roots_, app, appPaths));
  NumberBody appBody, webBody;
  auto* appCore = new SharedObjectCore(m, appPaths, kSharedObjectPersistent | kSharedObjectLocal, &appBody);
  appCore->load();
  SharedObjectCore* webCore = open(m, webBody);
  // One file system fails in each row, and just the core that writes through it may fail with it.
  // The second row swaps the roles, so both directions are checked.
  struct Case {
    FailingFileSystem* failing;
    int appResult, webResult;
  } cases[] = {{&scriptFiles, 0, 1}, {&files_, 1, 0}};
  int level = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing == &files_ ? "the player's own fails" : "the script files fail");
    // Both bodies need a new value in each row, because an unchanged one would flush successfully
    // without touching any file system.
    appBody.set("level", ++level);
    webBody.set("level", level);
    c.failing->failAt(FailingFileSystem::kRename, 1);
    EXPECT_EQ(appCore->flush(), c.appResult);
    EXPECT_EQ(webCore->flush(), c.webResult);
    // Exactly one rename reached the failing file system, so the other core did not use it.
    EXPECT_EQ(c.failing->calls(), 1);
    c.failing->failAt(FailingFileSystem::kNone, 0);
  }
  // The web core failed in the last row and is still dirty, so it writes here; the application
  // core has nothing left to write.
  EXPECT_EQ(appCore->flush(), 1);
  EXPECT_EQ(webCore->flush(), 1);
  NumberBody check;
  SharedObjectManager reader(files_, nullptr);
  ASSERT_TRUE(buildSharedObjectPaths(files_, roots_, app, appPaths));  // the file exists now
  auto* again = new SharedObjectCore(reader, appPaths, kSharedObjectPersistent | kSharedObjectLocal, &check);
  again->load();
  ASSERT_NE(check.get("level"), nullptr);
  // Level 2 comes from the second row. The reader has no script files set and still finds it, as
  // both file systems work on the same disk.
  EXPECT_EQ(check.get("level")->value, 2);
  m.closeAll();
}

// A child flushes an object alternating between two versions while the
// parent kills it at random moments; every reopen loads one whole version.
TEST_F(SharedObjects, KillsDuringFlushLeaveOneWholeVersion) {
  // Entry i gets base + i, so every entry shows which version it came from, and a mix of two
  // versions would be found at the first entry that does not fit.
  auto fill = [](NumberBody& body, double base) {
    body.entries.clear();
    for (int i = 0; i < 200; ++i) body.set("property" + std::to_string(i), base + i);
  };
  {
    // Writes the first version before any child exists, so that a child killed before its first
    // flush still leaves a file to read.
    SharedObjectManager m(files_, nullptr);
    NumberBody body;
    fill(body, 0);
    ASSERT_EQ(open(m, body)->flush(), 1);
  }
  // The fixed seed repeats the same series of delays from run to run, though the point at which a
  // kill lands still depends on the machine.
  std::mt19937 rng(1984);
  // The number of kills can be set from the environment; a text that is not a number gives 0, and
  // the loop is then skipped.
  const int kills = std::getenv("TQ_SO_KILLS") ? std::atoi(std::getenv("TQ_SO_KILLS")) : 1000;
  for (int i = 0; i < kills; ++i) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child works with objects of its own, and its loop has no end, so it never returns into
      // the test framework or runs the fixture's teardown; the kill is its way out.
      PlatformFileSystem files;
      SharedObjectManager m(files, nullptr);
      NumberBody body;
      SharedObjectCore* core = open(m, body);
      for (unsigned n = 1;; ++n) {
        // The first flush uses 1000, which differs from the seeded version, and then the two
        // alternate. Equal data in two flushes would skip the write and leave nothing to
        // interrupt.
        fill(body, n % 2 ? 1000 : 0);
        core->flush();
      }
    }
    // Between 0 and 4 milliseconds, so that kills may fall before, during and after a write.
    usleep(std::uniform_int_distribution<int>(0, 4000)(rng));
    kill(child, SIGKILL);
    // Waits until the child is gone, which avoids a leftover process and makes sure that nobody
    // writes while the file is read.
    waitpid(child, nullptr, 0);
    Lines lines;
    SharedObjectManager m(files_, &lines);
    NumberBody body;
    open(m, body);
    // A half-written file would be reported as damaged, so an empty list means the file was read
    // without complaint. The line in the message is looked up only if the check fails.
    ASSERT_TRUE(lines.lines.empty()) << "kill " << i << ": " << lines.lines[0];
    ASSERT_EQ(body.entries.size(), 200u) << "kill " << i;
    const double base = body.entries[0].value;
    ASSERT_TRUE(base == 0 || base == 1000) << "kill " << i;
    for (int k = 0; k < 200; ++k) ASSERT_EQ(body.entries[size_t(k)].value, base + k);
    m.destroyAll();
  }
  SharedObjectManager m(files_, nullptr);
  NumberBody body;
  SharedObjectCore* core = open(m, body);
  fill(body, 7);
  ASSERT_EQ(core->flush(), 1);
  int others = 0;
  for (auto& e : fs::directory_iterator(fs::path(core->paths().filePath).parent_path()))
    if (e.path() != core->paths().filePath) ++others;
  // After one undisturbed flush the folder holds the object's file and nothing else, so the
  // temporaries left by killed children do not pile up.
  EXPECT_EQ(others, 0);
}

// The main player and a worker hold cores of one file and flush at once:
// each temporary is their own, the last rename wins, and the file is
// always one whole version.
TEST_F(SharedObjects, TwoPlayersFlushingOneFileLeaveOneWholeVersion) {
  // Each thread has its own file system, manager and body, so the two cores know nothing of each
  // other and meet only at the file.
  auto writer = [&](double base) {
    PlatformFileSystem files;
    Lines lines;
    SharedObjectManager m(files, &lines);
    NumberBody body;
    SharedObjectCore* core = open(m, body);
    for (int n = 0; n < 150; ++n) {
      body.entries.clear();
      // All 50 entries of one version have the same value, and it changes with each pass so that
      // every flush has something to write. The two writers use 0 to 149 and 10000 to 10149, so
      // their values cannot be confused.
      for (int i = 0; i < 50; ++i) body.set("p" + std::to_string(i), base + n);
      EXPECT_EQ(core->flush(), 1) << (lines.lines.empty() ? "" : lines.lines.back());
    }
  };
  std::thread main([&] { writer(0); });
  std::thread worker([&] { writer(10000); });
  // Both writers must be finished before the file is judged, as a flush still running would have
  // its temporary in the folder.
  main.join();
  worker.join();
  Lines lines;
  SharedObjectManager m(files_, &lines);
  NumberBody body;
  SharedObjectCore* core = open(m, body);
  EXPECT_TRUE(lines.lines.empty());
  ASSERT_EQ(body.entries.size(), 50u);
  // Which writer came last is left open; the test asks only that all entries agree with the first,
  // so that the file comes from a single flush.
  for (const auto& e : body.entries) EXPECT_EQ(e.value, body.entries[0].value);
  int others = 0;
  for (auto& e : fs::directory_iterator(fs::path(core->paths().filePath).parent_path()))
    if (e.path() != core->paths().filePath) ++others;
  EXPECT_EQ(others, 0);
}

}  // namespace
}  // namespace tq
