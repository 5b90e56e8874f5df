// Tests only: a private X server (Xvfb) for windowed runs, programs run
// against it, and window screenshots taken with xwd from the server itself
// (what a user would see, not what the program meant to draw).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

// A program started with extra environment entries, its output to a file.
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
  // Waits for the end (killing it after the timeout); the exit code, or -1.
  int wait(int timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
      status_ = -1;
    }
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  mutable bool exited_ = false;
  mutable int status_ = -1;
};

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
