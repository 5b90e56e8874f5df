/*
 * Checks the file operations in two ways: perform() called directly on the test's thread, for the
 * error numbers and what is left on disk, and start() through a real BackgroundWorker, for when
 * and on which thread the listener hears the result. Each test works in a temporary folder of its
 * own. The fixture's player stands for the main thread, so a completion reaches the listener only
 * while the test delivers the queued messages. The worker tests end in a fixed order:
 * closeWhenIdle(), delivery until releasable(), then the list's sweep.
 */
#include "storage/files/file_operations.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/files/file_errors.h"
#include "platform/threads/test_support.h"
#include "standin/host/host_clock.h"

namespace tq {
namespace {

namespace fso = std::filesystem;

// error starts at -1, which is not the success value, so a listener that was never called can't
// pass for one told of success. The names are copied because op.names() refers into the operation,
// and the tests read them after the callback has returned.
struct RecordingOperationListener final : FileOperationListener {
  void fileOperationDone(const FileOperation& op) override {
    ++calls;
    error = op.error();
    names = op.names();
    thread = std::this_thread::get_id();
  }
  int calls = 0;
  int32_t error = -1;
  std::vector<std::string> names;
  std::thread::id thread;
};

class FileOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique suffix over the X's, so the template has to be a writable array.
    char tmpl[] = "/tmp/tq-fileops-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fso::remove_all(root_, ec);
  }
  std::string at(const std::string& name) const { return root_ + "/" + name; }
  void put(const std::string& name, const std::string& data) {
    fso::create_directories(fso::path(at(name)).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the data is written out
    // before put() returns.
    std::ofstream(at(name), std::ios::binary) << data;
  }
  TransferRequest on(const std::string& name, const std::string& to = std::string()) {
    TransferRequest r;
    r.source = at(name);
    if (!to.empty()) r.destination = at(to);
    return r;
  }
  // Runs the worker's queue and the main thread's messages until the
  // operation has finished.
  bool finish(PendingFileOperation& pending) {
    // Delivery has to happen inside the polled condition: it is what finishes the operation, so
    // waiting on pending() alone would run into the time limit.
    return testing::eventually([&] {
      player_.deliverQueuedMessages();
      return !pending.pending();
    });
  }

  std::string root_;
  // Declared before player_, which is constructed from it; members are initialised in declaration
  // order.
  AsyncMessageTargetList list_;
  testing::FakePlayer player_{list_};
};

TEST_F(FileOperationsTest, EachKindsWorkAndFailures) {
  put("f", "x");
  put("full/a", "a");
  put("outside/keep", "keep");
  fso::create_directories(at("empty"));
  // The target is relative to the link's own folder, so full/link leads to the sibling folder
  // outside.
  ASSERT_EQ(symlink("../outside", at("full/link").c_str()), 0);
  struct Case {
    FileOperationKind kind;
    TransferRequest request;
    bool contents;
    int32_t error;
  };
  // The cases share one tree and depend on their order: f is copied to g, g moved to h, and h
  // deleted, so each of these needs the one before. The refused cases on full must leave it in
  // place, since the later delete with contents set has to find it.
  const Case cases[] = {
      {FileOperationKind::kDeleteFile, on("missing"), false, kFileNotFound},
      {FileOperationKind::kDeleteFile, on("empty"), false, kFileNotAFile},
      {FileOperationKind::kDeleteFolder, on("full"), false, kFileDirectoryNotEmpty},
      {FileOperationKind::kDeleteFolder, on("f"), false, kFileNotADirectory},
      {FileOperationKind::kListing, on("f"), false, kFileNotADirectory},
      {FileOperationKind::kListing, on("missing"), false, kFileNotFound},
      {FileOperationKind::kCopy, on("full", "full/inner"), false, kFileCopyIntoItself},
      {FileOperationKind::kCopy, on("f", "g"), false, 0},
      {FileOperationKind::kMove, on("g", "h"), false, 0},
      {FileOperationKind::kDeleteFile, on("h"), false, 0},
      {FileOperationKind::kDeleteFolder, on("full"), true, 0},
      {FileOperationKind::kDeleteFolder, on("empty"), false, 0},
  };
  for (const Case& c : cases) {
    FileOperation op(c.kind, c.request, c.contents);
    op.perform();
    EXPECT_EQ(op.error(), c.error) << int(c.kind) << " " << c.request.source;
  }
  EXPECT_FALSE(fso::exists(at("full")));
  EXPECT_TRUE(fso::exists(at("outside/keep"))) << "a link inside a deleted tree is removed, not followed";
  EXPECT_TRUE(fso::exists(at("f")));
  EXPECT_FALSE(fso::exists(at("h")));
}

TEST_F(FileOperationsTest, CompletionArrivesOnTheMainThreadAfterTheWork) {
  for (const char* name : {"d/b", "d/a", "d/c"}) put(name, name);
  auto* worker = new BackgroundWorker(&player_);
  ASSERT_TRUE(worker->start());
  RecordingOperationListener listener;
  PendingFileOperation pending;
  ASSERT_EQ(pending.start(worker, new FileOperation(FileOperationKind::kListing, on("d")), &listener), 0);
  // This can't race with a fast worker: the first operation stays pending until its completion is
  // delivered, and this thread has delivered nothing yet. The refused operation is deleted by
  // start(), so the test doesn't keep it.
  EXPECT_EQ(pending.start(worker, new FileOperation(FileOperationKind::kListing, on("d")), &listener), 2037)
      << "one operation at a time per file";
  EXPECT_EQ(listener.calls, 0) << "nothing before the main thread runs its messages";
  ASSERT_TRUE(finish(pending));
  EXPECT_EQ(listener.calls, 1);
  EXPECT_EQ(listener.error, 0);
  EXPECT_EQ(listener.thread, std::this_thread::get_id());
  std::vector<std::string> names = listener.names;
  // The order of a listing isn't part of what is tested, so a sorted copy is compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));

  // Cancelled: the work is done, nothing is told. A File finalised with an
  // operation pending is the same.
  ASSERT_EQ(pending.start(worker, new FileOperation(FileOperationKind::kDeleteFile, on("d/a")), &listener), 0);
  pending.cancel();
  EXPECT_FALSE(pending.pending());
  {
    // Goes out of scope with its operation still pending, so the destructor does the cancelling.
    PendingFileOperation gone;
    ASSERT_EQ(gone.start(worker, new FileOperation(FileOperationKind::kDeleteFile, on("d/b")), &listener), 0);
  }
  ASSERT_TRUE(testing::eventually([&] {
    player_.deliverQueuedMessages();
    return !fso::exists(at("d/a")) && !fso::exists(at("d/b")) && worker->isQueueEmpty();
  }));
  // Extra rounds give a late completion the chance to arrive; the count must still be the 1 from
  // the listing.
  for (int i = 0; i < 5; ++i) player_.deliverQueuedMessages();
  EXPECT_EQ(listener.calls, 1);
  worker->closeWhenIdle();
  ASSERT_TRUE(testing::eventually([&] {
    player_.deliverQueuedMessages();
    return worker->releasable();
  }));
  list_.sweep(&player_);
}

// A run loop that waits for the clock to be free before it delivers the
// player's messages must not wait for the completion it has yet to
// deliver: the clock is held for the work only.
TEST_F(FileOperationsTest, TheClockIsFreeOnceTheWorkIsDoneBeforeTheCompletion) {
  put("d/a", "a");
  auto* worker = new BackgroundWorker(&player_);
  ASSERT_TRUE(worker->start());
  RecordingOperationListener listener;
  PendingFileOperation pending;
  // Compared with the count from before the start, not with zero, so other holders of the clock
  // don't matter.
  const int before = standin::host::hostClock().busyCount();
  ASSERT_EQ(pending.start(worker, new FileOperation(FileOperationKind::kDeleteFile, on("d/a")), &listener), 0);
  // No messages are delivered in this loop on purpose. If they were, a token held until the
  // completion would be let go as well and the test could not tell the two apart.
  ASSERT_TRUE(testing::eventually([&] { return standin::host::hostClock().busyCount() == before; }))
      << "the clock stays held until the main thread delivers";
  EXPECT_FALSE(fso::exists(at("d/a")));
  EXPECT_EQ(listener.calls, 0);
  ASSERT_TRUE(finish(pending));
  EXPECT_EQ(listener.calls, 1);
  worker->closeWhenIdle();
  ASSERT_TRUE(testing::eventually([&] {
    player_.deliverQueuedMessages();
    return worker->releasable();
  }));
  list_.sweep(&player_);
}

TEST_F(FileOperationsTest, MoveToTrashUsesTheDesktopTrashOrRefuses) {
  const char* old = getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the string getenv returned; afterwards old only tells
  // whether the variable was set. The checks that follow are EXPECTs, so a failing one doesn't
  // return before the variable is restored for the rest of the process.
  const std::string saved = old ? old : "";
  put("data/.keep", "");
  setenv("XDG_DATA_HOME", at("data").c_str(), 1);
  put("doomed file", "bye");
  // The same file name from another folder, to force a clash in the trash: the second item is
  // stored as "doomed file.2".
  put("doomed2/doomed file", "bye too");
  FileOperation first(FileOperationKind::kMoveToTrash, on("doomed file"));
  first.perform();
  EXPECT_EQ(first.error(), 0);
  FileOperation second(FileOperationKind::kMoveToTrash, on("doomed2/doomed file"));
  second.perform();
  EXPECT_EQ(second.error(), 0);
  EXPECT_FALSE(fso::exists(at("doomed file")));
  EXPECT_TRUE(fso::exists(at("data/Trash/files/doomed file")));
  EXPECT_TRUE(fso::exists(at("data/Trash/files/doomed file.2")));
  std::ifstream info(at("data/Trash/info/doomed file.trashinfo"));
  std::string text(std::istreambuf_iterator<char>(info), {});
  // Path is the absolute original path with the space escaped and the slashes kept. The match
  // stops at "DeletionDate=", as the time differs with each run.
  EXPECT_NE(text.find("[Trash Info]\nPath=" + root_ + "/doomed%20file\nDeletionDate="), std::string::npos) << text;
  // Where no trash can be made the item stays.
  put("blocker", "a file where the data folder should be");
  // A regular file can't hold a Trash folder, so creating one fails whatever rights the test runs
  // with.
  setenv("XDG_DATA_HOME", at("blocker").c_str(), 1);
  put("kept", "k");
  FileOperation refused(FileOperationKind::kMoveToTrash, on("kept"));
  refused.perform();
  EXPECT_EQ(refused.error(), kFileCannotDelete);
  EXPECT_TRUE(fso::exists(at("kept")));
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tq
