// A Node peer of a benchmark: `node <script> <args...>` in a child process
// whose standard input is a pipe (closing it ends the peer) and whose first
// printed number is the port it listens on. Nothing is started until
// start(); `ok` says whether the port was read.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tq::bench {

struct NodeServerPeer {
  int port = 0;
  FILE* out = nullptr;
  int input = -1;
  pid_t pid = -1;
  bool ok = false;

  // `nodePath`, when given, becomes the child's NODE_PATH (installed modules).
  void start(const std::string& script, const std::vector<std::string>& args, const char* nodePath = nullptr) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      if (nodePath) setenv("NODE_PATH", nodePath, 1);
      std::vector<char*> argv{const_cast<char*>("node"), const_cast<char*>(script.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp("node", argv.data());
      _exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input = toChild[1];
    out = fdopen(fromChild[0], "r");
    ok = out && std::fscanf(out, "%d", &port) == 1;
  }
  // Ends the peer (its input closes) and waits for it; once only.
  void stop() {
    if (input >= 0) ::close(input);
    if (out) std::fclose(out);
    if (pid > 0) waitpid(pid, nullptr, 0);
    input = -1;
    out = nullptr;
    pid = -1;
  }
  ~NodeServerPeer() { stop(); }
};

}  // namespace tq::bench
