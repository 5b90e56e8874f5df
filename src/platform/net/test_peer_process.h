// Starts a test's loopback peer (a python3 script) with its standard output
// on a pipe the test reads the peer's port from. The peer is killed when the
// test process ends, however it ends: a test that aborts (a sanitizer
// finding, a failed ASSERT in a fixture's constructor) never runs the
// peer's owner's destructor, and a peer left serving would hold the test
// runner's output pipe open until its time-out.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tq::testing {

// The peer's pid, or -1. `stdoutFd` becomes the peer's standard output; the
// caller closes its own copy. The death signal follows the forking thread,
// so peers are started from the test's own thread, which lives as long as
// the test.
inline pid_t spawnTestPeer(std::vector<std::string> args, int stdoutFd, int closeInChild) {
  // The search happens before fork: between fork and exec a threaded
  // process may only make async-signal-safe calls.
  std::string program;
  if (const char* path = std::getenv("PATH")) {
    std::string dirs = path;
    for (size_t start = 0; start <= dirs.size();) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string candidate = dirs.substr(start, end - start) + "/" + args[0];
      if (end > start && access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
      start = end + 1;
    }
  }
  if (program.empty()) return -1;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid < 0 ? -1 : pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the test ended before the signal was set
  if (stdoutFd != 1) dup2(stdoutFd, 1);
  if (closeInChild >= 0) close(closeInChild);
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace tq::testing
