#include "standin/foundation/task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "standin/foundation/foundation.h"

namespace tq::standin::foundation {

namespace {

struct HandlerList {
  std::mutex lock;
  std::vector<NativeExtensionTaskHandler*> handlers;  // in the order added
};

HandlerList& handlerList() {
  static HandlerList* list = new HandlerList;  // outlives every task thread
  return *list;
}

thread_local const std::atomic<bool>* tCancelled = nullptr;

void closeFd(std::atomic<int>& fd) {
  const int was = fd.exchange(-1);
  if (was >= 0) ::close(was);
}

}  // namespace

void addTaskHandler(NativeExtensionTaskHandler* handler) {
  if (!handler) return;
  HandlerList& list = handlerList();
  std::lock_guard<std::mutex> hold(list.lock);
  if (std::find(list.handlers.begin(), list.handlers.end(), handler) == list.handlers.end())
    list.handlers.push_back(handler);
}

void removeTaskHandler(NativeExtensionTaskHandler* handler) {
  HandlerList& list = handlerList();
  std::lock_guard<std::mutex> hold(list.lock);
  list.handlers.erase(std::remove(list.handlers.begin(), list.handlers.end(), handler), list.handlers.end());
}

Ref<NSPipe> NSPipe::pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  return Ref<NSPipe>(new NSPipe(fds[0], fds[1]));
}

NSPipe::~NSPipe() {
  closeRead();
  closeWrite();
}

void NSPipe::closeRead() { closeFd(read_); }
void NSPipe::closeWrite() { closeFd(write_); }

CTTask::~CTTask() { waitUntilExit(); }

void CTTask::setLaunchPath(std::string path) {
  std::lock_guard<std::mutex> hold(lock_);
  launchPath_ = std::move(path);
}
std::string CTTask::launchPath() const {
  std::lock_guard<std::mutex> hold(lock_);
  return launchPath_;
}
void CTTask::setArguments(std::vector<std::string> arguments) {
  std::lock_guard<std::mutex> hold(lock_);
  arguments_ = std::move(arguments);
}
std::vector<std::string> CTTask::arguments() const {
  std::lock_guard<std::mutex> hold(lock_);
  return arguments_;
}
void CTTask::setCurrentDirectoryPath(std::string path) {
  std::lock_guard<std::mutex> hold(lock_);
  directory_ = std::move(path);
}
std::string CTTask::currentDirectoryPath() const {
  std::lock_guard<std::mutex> hold(lock_);
  return directory_;
}
void CTTask::setStandardInput(Ref<NSPipe> pipe) {
  std::lock_guard<std::mutex> hold(lock_);
  input_ = std::move(pipe);
}
void CTTask::setStandardOutput(Ref<NSPipe> pipe) {
  std::lock_guard<std::mutex> hold(lock_);
  output_ = std::move(pipe);
}
void CTTask::setStandardError(Ref<NSPipe> pipe) {
  std::lock_guard<std::mutex> hold(lock_);
  error_ = std::move(pipe);
}
Ref<NSPipe> CTTask::standardInput() const {
  std::lock_guard<std::mutex> hold(lock_);
  return input_;
}
Ref<NSPipe> CTTask::standardOutput() const {
  std::lock_guard<std::mutex> hold(lock_);
  return output_;
}
Ref<NSPipe> CTTask::standardError() const {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

void CTTask::launch() {
  std::lock_guard<std::mutex> hold(lock_);
  if (launched_) throw NSInvalidArgumentException{"Task already launched"};
  NativeExtensionTaskHandler* chosen = nullptr;
  {
    HandlerList& list = handlerList();
    std::lock_guard<std::mutex> listHold(list.lock);
    for (NativeExtensionTaskHandler* h : list.handlers)
      if (h->match && h->match(h, launchPath_.c_str())) {
        chosen = h;
        break;
      }
  }
  handler_ = chosen;
  if (!chosen) throw NSInvalidArgumentException{"No task handler"};
  launched_ = true;
  running_.store(true);
  retain();  // the thread's own reference, dropped when its body ends
  thread_ = std::thread([this] { main(); });
}

void CTTask::main() {
  std::string directory;
  std::vector<std::string> texts;
  Ref<NSPipe> input, output, error;
  NativeExtensionTaskHandler* handler;
  {
    std::lock_guard<std::mutex> hold(lock_);
    directory = directory_;
    texts.push_back(launchPath_);
    texts.insert(texts.end(), arguments_.begin(), arguments_.end());
    input = input_;
    output = output_;
    error = error_;
    handler = handler_;
  }
  std::vector<const char*> argv;
  for (const std::string& t : texts) argv.push_back(t.c_str());
  argv.push_back(nullptr);
  tCancelled = &cancelled_;
  const int32_t code =
      handler->run(handler, directory.c_str(), input ? input->readDescriptor() : -1,
                   output ? output->writeDescriptor() : -1, error ? error->writeDescriptor() : -1, int(texts.size()),
                   argv.data());
  tCancelled = nullptr;
  exitCode_.store(code);
  // The task's ends go as a process's do at its exit.
  if (input) input->closeRead();
  if (output) output->closeWrite();
  if (error) error->closeWrite();
  running_.store(false);
  NSNotificationCenter::defaultCenter().postNotificationName(kDidTerminateNotification, this);
  release();
}

void CTTask::waitUntilExit() {
  std::thread t;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) {
      // The last reference dropped by the task's own thread: it ends itself.
      if (thread_.joinable()) thread_.detach();
      return;
    }
    t = std::move(thread_);
  }
  t.join();
}

bool CTTask::cancelled() { return tCancelled && tCancelled->load(); }

ZOA_OSXProcessExitResponder::ZOA_OSXProcessExitResponder(NativeProcessWakeTarget* process)
    : state_(std::make_shared<State>()) {
  state_->process = process;
  std::shared_ptr<State> state = state_;
  observer_ = NSNotificationCenter::defaultCenter().addObserver(
      CTTask::kDidTerminateNotification, nullptr, [state](const NSNotification& note) { wake(*state, note.object); });
}

ZOA_OSXProcessExitResponder::~ZOA_OSXProcessExitResponder() {
  NSNotificationCenter::defaultCenter().removeObserver(observer_);
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->process = nullptr;
}

void ZOA_OSXProcessExitResponder::exited(const Object* task) { wake(*state_, task); }

void ZOA_OSXProcessExitResponder::wake(State& state, const Object* task) {
  std::lock_guard<std::mutex> detach(state.lock);
  NativeProcessWakeTarget* process = state.process;
  if (!process || !task || task != process->task()) return;
  std::lock_guard<std::mutex> hold(process->lock());
  const int fd = process->wakeDescriptor();
  if (fd == 0) return;
  struct stat st {};
  const bool pipe = fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
  const uint64_t one = 1;
  const char x = 'x';
  ssize_t n;
  do {
    n = pipe ? ::write(fd, &x, 1) : ::write(fd, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

}  // namespace tq::standin::foundation
