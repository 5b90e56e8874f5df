#pragma once
// Test support: Debian's coturn `turnserver` on 127.0.0.1 without
// authentication, relaying to loopback peers, started in a child process
// and ended by its pid. `available()` is false where it is not installed
// (scripts/deps.sh installs it).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tq::rtmfp {

class TurnServerProcess {
 public:
  static bool available() { return access("/usr/bin/turnserver", X_OK) == 0; }
  // `extra`: further options (e.g. "--max-allocate-lifetime=120").
  explicit TurnServerProcess(uint16_t port, std::vector<std::string> extra = {}) : port_(port) {
    std::vector<std::string> args{"turnserver", "-n", "--no-auth", "--listening-ip=127.0.0.1",
                                  "--listening-port=" + std::to_string(port), "--relay-ip=127.0.0.1",
                                  "--allow-loopback-peers", "--no-tcp", "--no-tls", "--no-dtls", "--no-cli",
                                  "--no-tcp-relay", "--log-file=stdout"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execv("/usr/bin/turnserver", argv.data());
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

  // Waits (at most 50 tries of 100 ms) until a Binding request is answered.
  bool ready() {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0) return false;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port_);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t binding[20] = {0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    bool up = false;
    for (int i = 0; i < 50 && !up; ++i) {
      sendto(probe, binding, sizeof binding, 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
      pollfd p{probe, POLLIN, 0};
      if (poll(&p, 1, 100) == 1) {
        uint8_t reply[1500];
        up = recv(probe, reply, sizeof reply, 0) > 0;
      }
    }
    ::close(probe);
    return up;
  }

 private:
  uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace tq::rtmfp
