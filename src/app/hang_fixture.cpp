// Tests only: a program that hangs on purpose, with a thread of its own
// and a forked child that hang too, so the tests can see the watchdog
// leave every stack of a program that has not answered before it kills it.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::mutex gLock;
std::condition_variable gNever;

[[gnu::noinline]] void hangFixtureWaitsOnAThread() {
  std::unique_lock<std::mutex> hold(gLock);
  gNever.wait(hold, [] { return false; });
}

[[gnu::noinline]] void hangFixtureChildPauses() {
  for (;;) pause();
}

}  // namespace

int main() {
  const pid_t child = fork();
  if (child == 0) hangFixtureChildPauses();
  std::thread waiting(hangFixtureWaitsOnAThread);
  std::printf("hanging, child %d\n", int(child));
  std::fflush(stdout);
  waiting.join();
  return 0;
}
