#include "platform/net/test_peer_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace tq {
namespace {

// Gone, or a zombie nobody has reaped yet: either way no longer serving.
bool peerEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(TestPeerProcess, APeerEndsWithATestThatAbortsAndWritesWhereItWasTold) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // The "test": starts a peer that would run for a minute, tells its pid,
  // then dies without any destructor running.
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    close(report[0]);
    int out[2];
    if (pipe(out) != 0) _exit(1);
    const pid_t peer = testing::spawnTestPeer({"sh", "-c", "echo ready; exec sleep 60"}, out[1], out[0]);
    close(out[1]);
    char ready[6] = {};
    if (peer <= 0 || read(out[0], ready, 5) != 5) _exit(1);
    if (write(report[1], &peer, sizeof peer) != sizeof peer) _exit(1);
    abort();
  }
  close(report[1]);
  pid_t peer = -1;
  ASSERT_EQ(read(report[0], &peer, sizeof peer), ssize_t(sizeof peer));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(test, &status, 0), test);
  ASSERT_TRUE(WIFSIGNALED(status));
  bool ended = false;
  for (int i = 0; i < 500 && !(ended = peerEnded(peer)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended);
  if (!ended) kill(peer, SIGKILL);
}

TEST(TestPeerProcess, AProgramNotOnThePathStartsNothing) {
  EXPECT_EQ(testing::spawnTestPeer({"tq-no-such-program-here"}, 1, -1), -1);
}

}  // namespace
}  // namespace tq
