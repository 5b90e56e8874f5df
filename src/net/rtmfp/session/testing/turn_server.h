#pragma once
// Test support: Debian's coturn `turnserver` on 127.0.0.1 without
// authentication, relaying to loopback peers, started in a child process
// and ended by its pid. `available()` is false where it is not installed
// (scripts/deps.sh installs it).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tq::rtmfp {

class TurnServerProcess {
 public:
  static bool available() { return access("/usr/bin/turnserver", X_OK) == 0; }
  explicit TurnServerProcess(uint16_t port) {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string listen = "--listening-port=" + std::to_string(port);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execl("/usr/bin/turnserver", "turnserver", "-n", "--no-auth", "--listening-ip=127.0.0.1", listen.c_str(),
            "--relay-ip=127.0.0.1", "--allow-loopback-peers", "--no-tcp", "--no-tls", "--no-dtls", "--no-cli",
            "--no-tcp-relay", "--log-file=stdout", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TurnServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  TurnServerProcess(const TurnServerProcess&) = delete;
  TurnServerProcess& operator=(const TurnServerProcess&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace tq::rtmfp
