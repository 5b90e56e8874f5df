// The stand-in for a launched process: this platform has no child
// processes, so CTTask runs an in-process task handler, chosen by the
// launch path, on a thread of its own, with the usual process properties
// (launch path, arguments, working directory) and three real OS pipes for
// its standard streams. ZOA_OSXProcessExitResponder is the observer that
// wakes a native process object through its wake-up descriptor (an
// eventfd) once its task has ended.
//
// The system registers no handler: C++ code adds them (nothing a script
// reaches starts a task). The handler list is process-wide and locked.
//
// A task's ends of the pipes (the reading end of standard input, the
// writing ends of standard output and error) are closed when its handler
// returns, as a process's are when it exits, so the other side reads the
// end of the output after the last byte written.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin/corefoundation/object.h"

namespace tq::standin::foundation {

// What a handler is: a match on the launch path, and the task's body,
// answering its exit code.
struct NativeExtensionTaskHandler {
  bool (*match)(NativeExtensionTaskHandler* handler, const char* launchPath);
  int32_t (*run)(NativeExtensionTaskHandler* handler, const char* workingDirectory, int standardInput,
                 int standardOutput, int standardError, int argc, const char* const* argv);
};

// Appends to the process-wide list (a handler already listed stays where
// it is); removes one (tests). Any thread.
void addTaskHandler(NativeExtensionTaskHandler* handler);
void removeTaskHandler(NativeExtensionTaskHandler* handler);

// A pipe made by pipe2 (close-on-exec). Each end may be closed once.
class NSPipe final : public Object {
 public:
  // Null when the system refuses a pipe.
  static Ref<NSPipe> pipe();
  ~NSPipe() override;
  int readDescriptor() const { return read_.load(); }
  int writeDescriptor() const { return write_.load(); }
  void closeRead();
  void closeWrite();

 private:
  NSPipe(int r, int w) : read_(r), write_(w) {}
  std::atomic<int> read_, write_;
};

// "No task handler": launch found none for the path.
struct NSInvalidArgumentException {
  std::string reason;
};

class CTTask final : public Object {
 public:
  CTTask() = default;
  // Waits for the thread: a task is never destroyed under its handler.
  ~CTTask() override;

  void setLaunchPath(std::string path);
  std::string launchPath() const;
  void setArguments(std::vector<std::string> arguments);
  std::vector<std::string> arguments() const;
  void setCurrentDirectoryPath(std::string path);
  std::string currentDirectoryPath() const;
  void setStandardInput(Ref<NSPipe> pipe);
  void setStandardOutput(Ref<NSPipe> pipe);
  void setStandardError(Ref<NSPipe> pipe);
  Ref<NSPipe> standardInput() const;
  Ref<NSPipe> standardOutput() const;
  Ref<NSPipe> standardError() const;

  // The first handler whose match accepts the launch path runs on a new
  // thread; without one NSInvalidArgumentException "No task handler" and
  // nothing runs. A task launches once (a second launch is the same
  // exception, "Task already launched").
  void launch();
  // Cancel the thread: the handler sees it only if it asks (cancelled()).
  void interrupt() { cancelled_.store(true); }
  void terminate() { cancelled_.store(true); }
  bool isRunning() const { return running_.load(); }
  int32_t terminationStatus() const { return exitCode_.load(); }
  void waitUntilExit();
  // True inside a handler whose task was interrupted or terminated.
  static bool cancelled();

  // Posted (on the task's thread, after its ends are closed) when the
  // handler has returned; the notification's object is the task.
  static constexpr const char* kDidTerminateNotification = "NSTaskDidTerminateNotification";

 private:
  void main();

  mutable std::mutex lock_;  // the properties
  std::string launchPath_, directory_;
  std::vector<std::string> arguments_;
  Ref<NSPipe> input_, output_, error_;
  NativeExtensionTaskHandler* handler_ = nullptr;
  std::thread thread_;
  bool launched_ = false;
  std::atomic<bool> running_{false}, cancelled_{false};
  std::atomic<int32_t> exitCode_{0};
};

// The native process object as the exit observer sees it: its task, its
// lock and its wake-up descriptor (0: none).
class NativeProcessWakeTarget {
 public:
  virtual ~NativeProcessWakeTarget() = default;
  virtual const CTTask* task() const = 0;
  virtual std::mutex& lock() = 0;
  virtual int wakeDescriptor() const = 0;
};

// Observes the termination of the process object's task (not retained)
// and wakes the object under its lock: an eventfd is added a count of 1, a
// pipe is written the single byte "x". A notification that races the
// responder's destruction finds it detached and does nothing.
class ZOA_OSXProcessExitResponder final : public Object {
 public:
  explicit ZOA_OSXProcessExitResponder(NativeProcessWakeTarget* process);
  ~ZOA_OSXProcessExitResponder() override;
  // The notification's object is the task that ended.
  void exited(const Object* task);

 private:
  struct State {
    std::mutex lock;
    NativeProcessWakeTarget* process;
  };
  static void wake(State& state, const Object* task);
  std::shared_ptr<State> state_;
  uint64_t observer_ = 0;
};

}  // namespace tq::standin::foundation
