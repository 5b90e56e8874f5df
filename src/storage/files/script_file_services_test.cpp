/*
 * Checks the script file services against a real directory tree under /tmp: which names and links
 * they refuse, when buffered writes reach the disk, and when dialogs and frame clients are served.
 * The fixture gives each test a fresh root with an application folder, a storage folder and a
 * folder outside both, and builds the services on the first two. Deferred work runs when a test
 * calls runPostedWork, so the tests can count passes exactly. The containment test judges refusals
 * twice, by the returned error and by what std::filesystem then finds on disk.
 */
#include "storage/files/script_file_services.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files/file_errors.h"
#include "platform/files/platform_file_system.h"

namespace tq {
namespace {

namespace sfs = std::filesystem;

// The error starts at 0 and each report overwrites it, so a final 0 means that no flush failure
// was reported.
struct FlushFailures final : ScriptFileStreamOwner {
  void streamFlushFailed(int32_t error) override { last = error; }
  int32_t last = 0;
};

// files_ is declared before services_ because the services are handed a pointer to it and members
// are destroyed in reverse order.
class ScriptFileServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array, not a pointer to a literal.
    char tmpl[] = "/tmp/tq-script-files-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    sfs::create_directories(root_ + "/app");
    sfs::create_directories(root_ + "/storage");
    sfs::create_directories(root_ + "/outside");
    std::ofstream(root_ + "/app/data.txt") << "app";
    std::ofstream(root_ + "/outside/secret") << "secret";
    services_ = std::make_unique<PlayerFileServices>(&files_, root_ + "/app", root_ + "/storage");
  }
  void TearDown() override {
    // The services go before the tree they were built on is removed.
    services_.reset();
    // With an error_code, remove_all reports a failed removal here instead of throwing out of the
    // teardown.
    std::error_code ec;
    sfs::remove_all(root_, ec);
  }
  // Resolves the path below the storage folder the services report. This must succeed even for a
  // path that runs through a link leading out, because the tests expect the refusal from the later
  // operation. A failure is recorded without stopping the test, since a fatal assertion cannot be
  // used in a function that returns a value.
  ScriptFile storageFile(const std::string& path) {
    ScriptFile folder, file;
    EXPECT_FALSE(services_->applicationStorageDirectory(&folder).failed());
    EXPECT_FALSE(services_->resolvePath(folder, path, &file).failed()) << path;
    return file;
  }
  // Converts an absolute path, inside the two folders or not. Even a name with a 256-byte
  // component must convert here; checkAccess is what refuses it.
  ScriptFile nativeFile(const std::string& path) {
    ScriptFile file;
    EXPECT_FALSE(services_->fromNativePath(path, &file).failed()) << path;
    return file;
  }

  std::string root_;
  PlatformFileSystem files_;
  std::unique_ptr<PlayerFileServices> services_;
};

// Names the system never sees, and the errors they are raised with.
TEST_F(ScriptFileServicesTest, HostileNamesAreRefusedBeforeAnySystemCall) {
  ScriptFile out;
  struct Case {
    const char* what;
    ScriptFileResult result;
    ScriptFileErrorKind kind;
    int32_t number;
  };
  // The length is given because the string holds a NUL: without it the constructor would stop
  // after the 6 bytes of "/tmp/a" and the case would test an ordinary path.
  const std::string nul("/tmp/a\0b", 8);
  // One byte more than the 255 a component may have, so this sits right at the limit.
  const std::string longComponent = root_ + "/storage/" + std::string(256, 'a');
  // 40 components of 120 bytes plus a slash make 4,840 bytes. Each component stays under 255, so
  // the total length is the one limit this path breaks.
  const std::string longPath = root_ + "/storage/" + [] {
    std::string p;
    for (int i = 0; i < 40; ++i) p += std::string(120, 'b') + "/";
    return p;
  }();
  // The calls run while the array is being built, in the order listed; the loop below just
  // compares the stored results.
  const Case cases[] = {
      {"NUL in a native path", services_->fromNativePath(nul, &out), ScriptFileErrorKind::kArgument, 2004},
      {"escaped NUL in a URL", services_->fromUrl("app-storage:/a%00b", &out), ScriptFileErrorKind::kArgument, 2004},
      {"relative native path", services_->fromNativePath("a/b", &out), ScriptFileErrorKind::kArgument, 2004},
      {"component over 255 bytes", services_->checkAccess(nativeFile(longComponent), false),
       ScriptFileErrorKind::kIO, kFileIllegalPath},
      {"path over 4,095 bytes", services_->checkAccess(nativeFile(longPath), true), ScriptFileErrorKind::kIO,
       kFileIllegalPath},
      {"no path", services_->checkAccess(ScriptFile(), false), ScriptFileErrorKind::kIllegalOperation, 2037},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int(c.result.kind), int(c.kind)) << c.what;
    EXPECT_EQ(c.result.number, c.number) << c.what;
  }
}

// The application folder is never written, however a file reaches it; a
// storage file never leaves the storage folder by a link.
TEST_F(ScriptFileServicesTest, ContainmentHoldsForEveryOperation) {
  // Three ways out of the storage folder: a folder link to a place outside both roots, a folder
  // link into the application folder, and a link to a single file.
  sfs::create_directory_symlink(root_ + "/outside", root_ + "/storage/out");
  sfs::create_directory_symlink(root_ + "/app", root_ + "/storage/applink");
  sfs::create_symlink(root_ + "/outside/secret", root_ + "/storage/secretlink");
  const ScriptFile appData = nativeFile(root_ + "/app/data.txt");
  const ScriptFile viaLink = storageFile("applink/data.txt");
  const ScriptFile outFile = storageFile("out/secret");
  const ScriptFile fileLink = storageFile("secretlink");
  const ScriptFile target = storageFile("copy");
  // A save dialog's target carries only its own flag, which no privilege
  // check asks about.
  ScriptFile saveTarget = nativeFile(root_ + "/app/saved.txt");
  saveTarget.flags = 0x04;
  std::unique_ptr<ScriptFileStream> stream;
  std::vector<std::string> names;
  struct Case {
    const char* what;
    ScriptFileResult result;
    ScriptFileErrorKind kind;
    int32_t number;
  };
  // Two refusals are told apart here. A write that would land in the application folder is a
  // security error with number 0, even when reached through a link in storage; leaving storage for
  // the outside folder is an I/O error with kFileAccessDenied. The cases share one tree, so the
  // delete comes last: the earlier ones need the secret to be there.
  const Case cases[] = {
      {"write an application file by native path", services_->checkAccess(appData, true),
       ScriptFileErrorKind::kSecurity, 0},
      {"write through a link to the application folder", services_->checkAccess(viaLink, true),
       ScriptFileErrorKind::kSecurity, 0},
      {"delete an application file", services_->deleteFile(appData), ScriptFileErrorKind::kSecurity, 0},
      {"save into the application folder", services_->openStream(saveTarget, ScriptFileMode::kWrite, nullptr, &stream),
       ScriptFileErrorKind::kSecurity, 0},
      {"copy into the application folder", services_->copyTo(target, nativeFile(root_ + "/app/x"), false),
       ScriptFileErrorKind::kSecurity, 0},
      {"open out through a folder link", services_->openStream(outFile, ScriptFileMode::kRead, nullptr, &stream),
       ScriptFileErrorKind::kIO, kFileAccessDenied},
      {"open out through a file link", services_->openStream(fileLink, ScriptFileMode::kRead, nullptr, &stream),
       ScriptFileErrorKind::kIO, kFileAccessDenied},
      {"write out through a link", services_->openStream(storageFile("out/new"), ScriptFileMode::kWrite, nullptr,
                                                         &stream),
       ScriptFileErrorKind::kIO, kFileAccessDenied},
      {"copy from outside", services_->copyTo(outFile, target, false), ScriptFileErrorKind::kIO, kFileAccessDenied},
      {"move outside in", services_->moveTo(outFile, target, false), ScriptFileErrorKind::kIO, kFileAccessDenied},
      {"list outside", services_->listDirectory(storageFile("out"), &names), ScriptFileErrorKind::kIO,
       kFileAccessDenied},
      {"make a folder outside", services_->createDirectory(storageFile("out/made")), ScriptFileErrorKind::kIO,
       kFileAccessDenied},
      {"delete outside", services_->deleteFile(outFile), ScriptFileErrorKind::kIO, kFileAccessDenied},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int(c.result.kind), int(c.kind)) << c.what;
    EXPECT_EQ(c.result.number, c.number) << c.what;
    if (c.kind == ScriptFileErrorKind::kSecurity) {
      EXPECT_EQ(c.result.message, "fileWriteResource") << c.what;
    }
  }
  // All the open cases share this pointer, so it must still be null after the last of them.
  EXPECT_FALSE(stream);
  // A file behind a link out of storage is reported as not existing, although its target is on the
  // disk, while the same data.txt named by its native path does exist.
  EXPECT_FALSE(services_->stateOf(outFile).exists);
  EXPECT_FALSE(services_->stateOf(fileLink).exists);
  EXPECT_FALSE(services_->stateOf(viaLink).exists) << "a storage file leaves its folder for no other";
  EXPECT_TRUE(services_->stateOf(appData).exists);
  // An error code alone would not show a side effect, such as a file created before the refusal,
  // so the disk is checked as well.
  EXPECT_TRUE(sfs::exists(root_ + "/outside/secret"));
  EXPECT_FALSE(sfs::exists(root_ + "/outside/new"));
  EXPECT_FALSE(sfs::exists(root_ + "/outside/made"));
  EXPECT_FALSE(sfs::exists(root_ + "/storage/copy"));
  EXPECT_FALSE(sfs::exists(root_ + "/app/saved.txt"));
}

// Stream writes reach the file at the posted flush without a close, and a
// stream still open when the services go keeps working and is closed whole.
TEST_F(ScriptFileServicesTest, PostedFlushesWriteAndStreamsOutliveTheServices) {
  // Declared before the stream so that it is destroyed after it: the stream may still report to
  // its owner while closing.
  FlushFailures owner;
  std::unique_ptr<ScriptFileStream> stream;
  // The folder "a" does not exist yet; opening for writing has to make it.
  ASSERT_FALSE(services_->openStream(storageFile("a/b.bin"), ScriptFileMode::kWrite, &owner, &stream).failed());
  ASSERT_EQ(stream->write("abc", 3), 0);
  EXPECT_EQ(sfs::file_size(root_ + "/storage/a/b.bin"), 0u) << "buffered until the flush";
  services_->runPostedWork();
  EXPECT_EQ(sfs::file_size(root_ + "/storage/a/b.bin"), 3u);
  // These two bytes are still buffered when the services are reset, so the size of 5 after the
  // close (3 flushed plus 2) shows that the stream wrote them without the services.
  ASSERT_EQ(stream->write("de", 2), 0);
  services_.reset();
  EXPECT_EQ(stream->close(), 0);
  EXPECT_EQ(sfs::file_size(root_ + "/storage/a/b.bin"), 5u);
  EXPECT_EQ(owner.last, 0);
}

// A plain open of a pipe for reading waits until a writer appears. None ever does here, so a
// blocking open would hang the test instead of failing it.
TEST_F(ScriptFileServicesTest, PipesAreRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo((root_ + "/storage/fifo").c_str(), 0600), 0);
  std::unique_ptr<ScriptFileStream> stream;
  ScriptFileResult r = services_->openStream(storageFile("fifo"), ScriptFileMode::kRead, nullptr, &stream);
  EXPECT_EQ(int(r.kind), int(ScriptFileErrorKind::kIO));
  EXPECT_EQ(r.number, kFileNotAFile);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Counting the ends, not just noting one, lets the test catch a dialog that ends twice.
struct DialogEnds final : ScriptDialogClient {
  void dialogEnded(const std::vector<ScriptFile>& chosen) override {
    ++ends;
    last = chosen;
  }
  int ends = 0;
  std::vector<ScriptFile> last;
};

// An empty list stands for a user who has not answered: the host returns false and leaves the
// output untouched.
struct Answers final : ScriptDialogHost {
  bool answerDialog(const ScriptDialogRequest&, std::vector<std::string>* chosen) override {
    if (next.empty()) return false;
    *chosen = next;
    return true;
  }
  std::vector<std::string> next;
};

// The poll a dialog ends at (an unanswered save at the first, every other
// at the second), which answers are taken (only app: and app-storage: URLs,
// kept in their folders), and one dialog at a time.
TEST_F(ScriptFileServicesTest, DialogsEndAtTheirPollWithTheAnswersTheyMayTake) {
  Answers host;
  services_->setDialogHost(&host);
  struct Case {
    const char* what;
    ScriptDialogKind kind;
    std::vector<std::string> answer;
    int endsAt;
    std::vector<std::string> chosen;  // paths below the test root
  };
  // A refused answer counts as no answer, so the save given a file URL ends at poll 1 with nothing
  // chosen, like the unanswered save. A single open given two answers keeps the first. Climbing
  // stops at the storage root: /x/../../../etc/passwd becomes /storage/etc/passwd.
  const Case cases[] = {
      {"open, unanswered", ScriptDialogKind::kOpen, {}, 2, {}},
      {"save, unanswered", ScriptDialogKind::kSave, {}, 1, {}},
      {"folder, unanswered", ScriptDialogKind::kFolder, {}, 2, {}},
      {"open, answered", ScriptDialogKind::kOpen, {"app-storage:/a.txt", "app-storage:/b.txt"}, 2, {"/storage/a.txt"}},
      {"several", ScriptDialogKind::kOpenMultiple, {"app-storage:/a.txt", "app:/data.txt"}, 2,
       {"/storage/a.txt", "/app/data.txt"}},
      {"save, answered", ScriptDialogKind::kSave, {"app-storage:/s.txt"}, 2, {"/storage/s.txt"}},
      {"climbing", ScriptDialogKind::kOpen, {"app-storage:/x/../../../etc/passwd"}, 2, {"/storage/etc/passwd"}},
      {"native path", ScriptDialogKind::kOpen, {root_ + "/outside/secret"}, 2, {}},
      {"file url", ScriptDialogKind::kSave, {"file://" + root_ + "/outside/secret"}, 1, {}},
      {"bad escape", ScriptDialogKind::kOpen, {"app-storage:/%zz"}, 2, {}},
  };
  for (const Case& c : cases) {
    host.next = c.answer;
    DialogEnds client;
    ScriptDialogRequest request;
    request.kind = c.kind;
    ASSERT_TRUE(services_->startDialog(request, &client)) << c.what;
    DialogEnds other;
    EXPECT_FALSE(services_->startDialog(request, &other)) << c.what;
    EXPECT_TRUE(services_->dialogActive());
    int polls = 0;
    // The cap of 5 turns a dialog that never ends into a failed comparison instead of an endless
    // loop.
    while (client.ends == 0 && polls < 5) {
      ++polls;
      services_->runPostedWork();
    }
    EXPECT_EQ(polls, c.endsAt) << c.what;
    EXPECT_EQ(client.ends, 1) << c.what;
    EXPECT_FALSE(services_->dialogActive()) << c.what;
    std::vector<std::string> chosen;
    // Cutting off the root's length leaves paths such as /storage/a.txt, which can be compared
    // although the root's name differs on each run.
    for (const ScriptFile& f : client.last) chosen.push_back(f.path.substr(root_.size()));
    EXPECT_EQ(chosen, c.chosen) << c.what;
  }
  // A client that goes away is told nothing; the next dialog may start.
  DialogEnds gone;
  ASSERT_TRUE(services_->startDialog(ScriptDialogRequest(), &gone));
  services_->forgetDialogClient(&gone);
  // Two passes, because the slowest dialogs above end at the second; one pass could miss a late
  // call.
  services_->runPostedWork();
  services_->runPostedWork();
  EXPECT_EQ(gone.ends, 0);
  EXPECT_FALSE(services_->dialogActive());
}

// Frame clients are polled once per pass; one that leaves during the poll
// (itself or another) is not polled after it.
TEST_F(ScriptFileServicesTest, FrameClientsMayLeaveWhilePolled) {
  struct Client final : ScriptFrameClient {
    PlayerFileServices* services = nullptr;
    ScriptFrameClient* removes = nullptr;
    int polls = 0;
    // The poll is counted before anyone is removed, so a client that removes itself still counts
    // the poll in which it left.
    void framePoll() override {
      ++polls;
      if (removes) services->removeFrameClient(removes);
    }
  };
  Client a, b;
  a.services = b.services = services_.get();
  a.removes = &b;
  services_->addFrameClient(&a);
  services_->addFrameClient(&b);
  services_->addFrameClient(&a);  // once only
  services_->runPostedWork();
  // One poll although a was added twice. It removed b before b's turn came in the same pass, so b
  // stays at 0.
  EXPECT_EQ(a.polls, 1);
  EXPECT_EQ(b.polls, 0);
  // In the second pass a is polled and removes itself, and the third pass finds nobody, which
  // leaves its count at 2. By then both clients have left, before they go out of scope.
  a.removes = &a;
  services_->runPostedWork();
  services_->runPostedWork();
  EXPECT_EQ(a.polls, 2);
}

}  // namespace
}  // namespace tq
