// Tests only: a private X server (Xvfb) for windowed runs, programs run
// against it (a program that has not answered in time leaves every
// thread's stack in the test's output before it is killed), and window
// screenshots taken with xwd from the server itself (what a user would
// see, not what the program meant to draw).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tq::standin::host::testing {

// The program's path on PATH, or "".
inline std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= all.size();) {
    size_t end = all.find(':', at);
    if (end == std::string::npos) end = all.size();
    std::string candidate = all.substr(at, end - at) + "/" + name;
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// A process of the table in /proc: its number, parent and group.
struct ProcessEntry {
  pid_t pid = 0, parent = 0, group = 0;
};

// A file of /proc read whole, or "" where it cannot be. A process may end
// between the open and the read, which then fails with ESRCH: a stream
// iterator would throw there (and leave whatever it was walking open).
inline std::string readProcFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, size_t(got));
  }
  ::close(fd);
  return text;
}

inline std::vector<ProcessEntry> processTable() {
  std::vector<ProcessEntry> table;
  DIR* proc = opendir("/proc");
  if (!proc) return table;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string stat = readProcFile(std::string("/proc/") + e->d_name + "/stat");
    // The command name, in parentheses, may hold spaces and parentheses of
    // its own: the fields go on after the last ")".
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    ProcessEntry p;
    char state = 0;
    int parent = 0, group = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3) continue;
    p.pid = pid_t(std::atoi(e->d_name));
    p.parent = parent;
    p.group = group;
    table.push_back(p);
  }
  closedir(proc);
  return table;
}

// The process and every process below it (a child it forked may be the
// one that holds it up), the process first.
inline std::vector<pid_t> processTree(pid_t root) {
  const std::vector<ProcessEntry> table = processTable();
  std::vector<pid_t> tree{root};
  for (size_t at = 0; at < tree.size(); ++at)
    for (const ProcessEntry& p : table)
      if (p.parent == tree[at] && std::find(tree.begin(), tree.end(), p.pid) == tree.end()) tree.push_back(p.pid);
  return tree;
}

// Every thread's stack of each process, by gdb attached to it in turn,
// each attach given `seconds` of its own (killed after that: a hung
// process must not hang the report too). Without gdb, says so.
inline std::string threadStacks(const std::vector<pid_t>& pids, int seconds = 60) {
  const std::string gdb = findProgram("gdb");
  if (gdb.empty()) return "(no stacks: gdb is not installed)\n";
  std::string report;
  for (pid_t pid : pids) {
    report += "--- stacks of process " + std::to_string(pid) + "\n";
    const std::string line = "timeout -s KILL " + std::to_string(seconds) + " " + gdb +
                             " -nx -batch -iex 'set debuginfod enabled off' -p " + std::to_string(pid) +
                             " -ex 'thread apply all bt' </dev/null 2>&1";
    FILE* p = popen(line.c_str(), "r");
    if (!p) {
      report += "(gdb did not start)\n";
      continue;
    }
    char buffer[4096];
    std::string text;
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    const int raw = pclose(p);
    // One line a thread as gdb meets them says nothing the stacks do not.
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      const std::string row = text.substr(at, end - at);
      if (row.rfind("[New LWP", 0) != 0 && row.rfind("[New Thread", 0) != 0) report += row;
      at = end;
    }
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 137) report += "(gdb was stopped after " + std::to_string(seconds) + " s)\n";
  }
  return report;
}

// A program started with extra environment entries, its output to a file.
// A program that outlives the test's patience is killed by
// killUnanswered() (or wait()), which first gathers its stacks.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& outPath) {
    std::vector<std::string> entries = env;
    for (char** e = environ; *e; ++e) entries.emplace_back(*e);  // the first entry of a name wins
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : entries) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    // Not once running() has reaped it: its number may be another
    // process's by now (a busy machine reuses them).
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  bool running() const {
    if (pid_ <= 0 || exited_) return false;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return true;
    exited_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return false;
  }
  // Waits for the end (killing it after the timeout, its stacks then in
  // stacks()); the exit code, or -1. A timeout of 0 stops it at once,
  // without stacks: nothing was waited for.
  int wait(int timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (timeoutSeconds > 0 && running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (timeoutSeconds > 0) {
      killUnanswered();
    } else if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
      status_ = -1;
    }
    pid_ = -1;
    return status_;
  }
  // Kills a program still running, with what it started, after gathering
  // every thread's stack of each (returned, and kept in stacks()); "" when
  // it had ended.
  std::string killUnanswered(int gdbSeconds = 60) {
    if (!running()) return "";
    const std::vector<pid_t> tree = processTree(pid_);
    stacks_ = "the program had not answered; its threads when it was killed:\n" + threadStacks(tree, gdbSeconds);
    for (pid_t p : tree) kill(p, SIGKILL);
    waitpid(pid_, nullptr, 0);
    exited_ = true;
    status_ = -1;
    return stacks_;
  }
  const std::string& stacks() const { return stacks_; }

 private:
  pid_t pid_ = -1;
  mutable bool exited_ = false;
  mutable int status_ = -1;
  std::string stacks_;
};

// A shell command line run with its standard output and error gathered
// together, and its exit status (-1 when a signal ended it).
struct ShellRun {
  std::string out;
  int status = -1;
  bool killed = false;  // it outlived killAfter: out ends with its stacks
};

// Runs `line` under /bin/sh in a process group of its own. With
// `killAfter` seconds a run still going then has every thread's stack of
// each process in its group appended to out, and is killed (status 137,
// as a KILL signal's).
inline ShellRun runShell(const std::string& line, int killAfter = 0) {
  ShellRun r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char**>(argv), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (pid <= 0) {
    close(fds[0]);
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(killAfter);
  pollfd p{fds[0], POLLIN, 0};
  char buffer[4096];
  for (;;) {
    int wait = -1;
    if (killAfter > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        r.killed = true;
        break;
      }
      wait = int(std::min<long long>(left.count(), 1000));
    }
    const int ready = poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer has closed it: the run has ended
    r.out.append(buffer, size_t(n));
  }
  if (r.killed) {
    std::vector<pid_t> group;
    for (const ProcessEntry& e : processTable())
      if (e.group == pid) group.push_back(e.pid);
    r.out += "\n--- killed after " + std::to_string(killAfter) + " s without an end; its threads then:\n" +
             threadStacks(group);
    kill(-pid, SIGKILL);
  }
  close(fds[0]);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  r.status = r.killed ? 137 : WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// An Xvfb server on a display number it picks itself (-displayfd), so
// copies of a test run side by side. ok() is false, with the reason, when
// Xvfb is missing or does not start.
class XvfbDisplay {
 public:
  explicit XvfbDisplay(const char* screen = "1400x900x24") {
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty()) {
      why_ = "Xvfb is not installed (scripts/deps.sh installs it)";
      return;
    }
    // Servers started side by side can race for one display number and the
    // loser exits: try again a few times before calling it a failure.
    for (int attempt = 0; attempt < 4 && name_.empty(); ++attempt) {
      if (attempt > 0) {
        if (pid_ > 0) {
          kill(pid_, SIGTERM);
          waitpid(pid_, nullptr, 0);
          pid_ = -1;
        }
        usleep(50000 * attempt);
      }
      start(xvfb, screen);
    }
  }
  ~XvfbDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  bool ok() const { return !name_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& name() const { return name_; }  // ":N"

 private:
  void start(const std::string& xvfb, const char* screen) {
    int fds[2];
    if (pipe(fds) != 0) {
      why_ = "no pipe";
      return;
    }
    const std::string fd = std::to_string(fds[1]);
    // -noreset: by default the server resets when its last client leaves,
    // and a client connecting during the reset is refused. Programs and
    // tests open and close connections of their own before and beside the
    // one they keep (a probe, xwd, XOpenDisplay in the test), so on a busy
    // machine a second connection failed most of the time without it.
    const char* argv[] = {xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen,
                          "-nolisten", "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, xvfb.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      why_ = "Xvfb did not start";
      return;
    }
    why_.clear();
    name_ = ":" + number;
  }

  pid_t pid_ = -1;
  std::string name_, why_;
};

struct WindowShot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width x height x 3, top row first
  std::string error;         // "" when taken
};

inline uint32_t xwdWord(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | p[2] << 8 | p[3]; }

// The contents of the top-level window named `title`, read from the server
// by xwd and decoded (true or direct colour, 24 or 32 bits a pixel: the
// pixel values, as the program wrote them).
inline WindowShot xwdWindow(const std::string& display, const std::string& title, const std::string& scratch) {
  WindowShot shot;
  const std::string xwd = findProgram("xwd");
  if (xwd.empty()) {
    shot.error = "xwd is not installed";
    return shot;
  }
  const std::string command = xwd + " -silent -display " + display + " -name '" + title + "' -out '" + scratch +
                              "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) {
    shot.error = "xwd found no window named " + title;
    return shot;
  }
  std::ifstream in(scratch, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < 100) {
    shot.error = "xwd wrote no header";
    return shot;
  }
  auto field = [&](int i) { return xwdWord(f.data() + 4 * i); };
  const uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
  const uint32_t bitsPerPixel = field(11), bytesPerLine = field(12), visualClass = field(13);
  const uint32_t masks[3] = {field(14), field(15), field(16)};
  const uint32_t colours = field(19);
  const size_t image = size_t(headerSize) + size_t(colours) * 12;
  if ((bitsPerPixel != 32 && bitsPerPixel != 24) || (visualClass != 4 && visualClass != 5) /* true or direct colour */ || width > 16384 ||
      height > 16384 || image + size_t(bytesPerLine) * height > f.size()) {
    shot.error = "xwd image not in true or direct colour, or cut short";
    return shot;
  }
  shot.width = int(width);
  shot.height = int(height);
  shot.rgb.resize(size_t(width) * height * 3);
  const uint32_t bytes = bitsPerPixel / 8;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = f.data() + image + size_t(y) * bytesPerLine + size_t(x) * bytes;
      uint32_t v = 0;
      for (uint32_t b = 0; b < bytes; ++b) v |= uint32_t(p[b]) << (byteOrder == 0 ? 8 * b : 8 * (bytes - 1 - b));
      for (int c = 0; c < 3; ++c) {
        uint32_t m = masks[c], shift = 0;
        while (m && !(m & 1)) m >>= 1, ++shift;
        shot.rgb[(size_t(y) * width + x) * 3 + size_t(c)] = uint8_t((v >> shift) & 0xff);
      }
    }
  }
  return shot;
}

// The largest difference of a colour channel between a shot and RGBA rows
// of the same size (alpha ignored: the window has none); 256 for another size.
inline int largestDifference(const WindowShot& shot, int width, int height, const std::vector<uint8_t>& rgba) {
  if (shot.width != width || shot.height != height || rgba.size() != size_t(width) * height * 4) return 256;
  int worst = 0;
  for (size_t i = 0; i < size_t(width) * height; ++i)
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(shot.rgb[i * 3 + c]) - int(rgba[i * 4 + c])));
  return worst;
}

}  // namespace tq::standin::host::testing
