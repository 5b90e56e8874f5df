#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "standin/foundation/task.h"

extern char** environ;

namespace tq::standin::foundation {
namespace {

// stdin to stdout until the end of input, then exit code 7.
NativeExtensionTaskHandler gCat = {
    [](NativeExtensionTaskHandler*, const char* path) { return std::strcmp(path, "/bin/cat") == 0; },
    [](NativeExtensionTaskHandler*, const char*, int in, int out, int, int, const char* const*) -> int32_t {
      std::vector<char> buffer(1 << 16);
      for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n <= 0) return n == 0 ? 7 : 1;
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = write(out, buffer.data() + done, size_t(n - done));
          if (w <= 0) return 2;
          done += w;
        }
      }
    }};

struct Exchange {
  std::string output;
  size_t bytesBeforeEnd = 0;  // bytes read when the end of the output came
  bool endAfterInputClosed = false;
};

// Writes `input` to the writing end and closes it while another thread
// reads the reading end to its end.
Exchange exchange(int toChild, int fromChild, const std::string& input, const std::function<void()>& closeInput) {
  Exchange e;
  std::atomic<bool> inputClosed{false};
  std::thread reader([&] {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = read(fromChild, buffer.data(), buffer.size());
      if (n <= 0) break;
      e.output.append(buffer.data(), size_t(n));
    }
    e.bytesBeforeEnd = e.output.size();
    e.endAfterInputClosed = inputClosed.load();
  });
  for (size_t done = 0; done < input.size();) {
    const ssize_t w = write(toChild, input.data() + done, std::min<size_t>(input.size() - done, 1 << 20));
    if (w <= 0) break;
    done += size_t(w);
  }
  inputClosed.store(true);
  closeInput();
  reader.join();
  return e;
}

std::string sixtyFourMegabytes() {
  std::string s(64u << 20, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

// The same protocol against the in-process handler and a real /bin/cat:
// the same bytes back, the end of output after stdin closed, an exit code.
TEST(CTTaskTest, PipeProtocolMatchesARealProcess) {
  const std::string input = sixtyFourMegabytes();
  addTaskHandler(&gCat);
  Ref<CTTask> task = make<CTTask>();
  task->setLaunchPath("/bin/cat");
  Ref<NSPipe> in = NSPipe::pipe(), out = NSPipe::pipe(), err = NSPipe::pipe();
  ASSERT_TRUE(in && out && err);
  task->setStandardInput(in);
  task->setStandardOutput(out);
  task->setStandardError(err);
  task->launch();
  EXPECT_TRUE(task->isRunning());
  // The writing end is ours now: the exchange closes it.
  const Exchange ours = exchange(in->writeDescriptor(), out->readDescriptor(), input, [&] { in->closeWrite(); });
  task->waitUntilExit();
  EXPECT_FALSE(task->isRunning());
  EXPECT_EQ(task->terminationStatus(), 7);
  removeTaskHandler(&gCat);

  int toCat[2], fromCat[2];
  ASSERT_EQ(pipe2(toCat, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromCat, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toCat[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromCat[1], 1);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("/bin/cat"), nullptr};
  ASSERT_EQ(posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(toCat[0]);
  close(fromCat[1]);
  const Exchange real = exchange(toCat[1], fromCat[0], input, [&] { close(toCat[1]); });
  close(fromCat[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(ours.output.size(), input.size());
  EXPECT_TRUE(ours.output == input);
  EXPECT_TRUE(real.output == ours.output);
  EXPECT_EQ(ours.bytesBeforeEnd, real.bytesBeforeEnd);
  EXPECT_TRUE(ours.endAfterInputClosed);
  EXPECT_TRUE(real.endAfterInputClosed);
}

struct Seen {
  std::vector<std::string> argv;
  std::string directory;
  int which = 0;
};
Seen gSeen;

int32_t recordRun(int which, const char* dir, int argc, const char* const* argv) {
  gSeen.which = which;
  gSeen.directory = dir;
  gSeen.argv.assign(argv, argv + argc);
  return which;
}

NativeExtensionTaskHandler gFirst = {
    [](NativeExtensionTaskHandler*, const char* path) { return std::strncmp(path, "/tool", 5) == 0; },
    [](NativeExtensionTaskHandler*, const char* dir, int, int, int, int argc, const char* const* argv) -> int32_t {
      return recordRun(1, dir, argc, argv);
    }};
NativeExtensionTaskHandler gSecond = {
    [](NativeExtensionTaskHandler*, const char*) { return true; },
    [](NativeExtensionTaskHandler*, const char* dir, int, int, int, int argc, const char* const* argv) -> int32_t {
      return recordRun(2, dir, argc, argv);
    }};

TEST(CTTaskTest, FirstMatchingHandlerRunsWithTheLaunchPathFirst) {
  addTaskHandler(&gFirst);
  addTaskHandler(&gSecond);
  addTaskHandler(&gFirst);  // listed once, where it was
  struct Case {
    const char* path;
    std::vector<std::string> arguments;
    int which;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"/tool/a", {}, 1, {"/tool/a"}},
      {"/tool/b", {"x", "", "y z"}, 1, {"/tool/b", "x", "", "y z"}},
      {"/other", {"1"}, 2, {"/other", "1"}},
  };
  for (const Case& c : cases) {
    Ref<CTTask> task = make<CTTask>();
    task->setLaunchPath(c.path);
    task->setArguments(c.arguments);
    task->setCurrentDirectoryPath("/work/dir");
    task->launch();
    task->waitUntilExit();
    EXPECT_EQ(task->terminationStatus(), c.which) << c.path;
    EXPECT_EQ(gSeen.which, c.which);
    EXPECT_EQ(gSeen.argv, c.argv);
    EXPECT_EQ(gSeen.directory, "/work/dir");
  }
  // Launched once only.
  Ref<CTTask> twice = make<CTTask>();
  twice->setLaunchPath("/tool");
  twice->launch();
  try {
    twice->launch();
    ADD_FAILURE() << "a second launch ran";
  } catch (const NSInvalidArgumentException& e) {
    EXPECT_EQ(e.reason, "Task already launched");
  }
  twice->waitUntilExit();
  removeTaskHandler(&gFirst);
  removeTaskHandler(&gSecond);
  // Without a match nothing runs.
  Ref<CTTask> none = make<CTTask>();
  none->setLaunchPath("/tool");
  try {
    none->launch();
    ADD_FAILURE() << "launched without a handler";
  } catch (const NSInvalidArgumentException& e) {
    EXPECT_EQ(e.reason, "No task handler");
  }
  EXPECT_FALSE(none->isRunning());
}

std::atomic<bool> gRelease{false};
NativeExtensionTaskHandler gWaits = {
    [](NativeExtensionTaskHandler*, const char* path) { return std::strcmp(path, "/wait") == 0; },
    [](NativeExtensionTaskHandler*, const char*, int, int, int, int, const char* const*) -> int32_t {
      while (!CTTask::cancelled() && !gRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return CTTask::cancelled() ? 15 : 0;
    }};

struct Process final : NativeProcessWakeTarget {
  const CTTask* task() const override { return taskOf; }
  std::mutex& lock() override { return mutex; }
  int wakeDescriptor() const override { return fd; }
  const CTTask* taskOf = nullptr;
  std::mutex mutex;
  int fd = 0;
};

// The exit observer wakes only its own process object, through an eventfd
// (a count) or a pipe (the byte "x"); an interrupted handler that asks
// sees it.
TEST(CTTaskTest, ExitResponderWakesItsProcessOnce) {
  addTaskHandler(&gWaits);
  Ref<CTTask> task = make<CTTask>(), other = make<CTTask>();
  task->setLaunchPath("/wait");
  other->setLaunchPath("/wait");
  Process process, unrelated;
  process.taskOf = task.get();
  process.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
  unrelated.taskOf = task.get();
  unrelated.fd = pipeFds[1];
  Process elsewhere;
  elsewhere.taskOf = other.get();
  elsewhere.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    Ref<ZOA_OSXProcessExitResponder> a = make<ZOA_OSXProcessExitResponder>(&process);
    Ref<ZOA_OSXProcessExitResponder> b = make<ZOA_OSXProcessExitResponder>(&unrelated);
    Ref<ZOA_OSXProcessExitResponder> c = make<ZOA_OSXProcessExitResponder>(&elsewhere);
    task->launch();
    other->launch();
    task->interrupt();
    task->waitUntilExit();
    EXPECT_EQ(task->terminationStatus(), 15);
    uint64_t count = 0;
    ASSERT_EQ(read(process.fd, &count, sizeof count), ssize_t(sizeof count));
    EXPECT_EQ(count, 1u);
    char x = 0;
    ASSERT_EQ(read(pipeFds[0], &x, 1), 1);
    EXPECT_EQ(x, 'x');
    // The other task still runs: its process heard nothing.
    EXPECT_LT(read(elsewhere.fd, &count, sizeof count), 0);
    gRelease.store(true);
    other->waitUntilExit();
    EXPECT_EQ(other->terminationStatus(), 0);
    ASSERT_EQ(read(elsewhere.fd, &count, sizeof count), ssize_t(sizeof count));
  }
  removeTaskHandler(&gWaits);
  close(process.fd);
  close(elsewhere.fd);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
}  // namespace tq::standin::foundation
