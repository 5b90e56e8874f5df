#include "platform/port/loaded_libraries.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <chrono>
#include <thread>

namespace tq {
namespace {

// A library of the system's that this test does not load otherwise, so
// each dlopen maps it anew (and each dlclose unmaps it).
const char* unloadedLibrary() {
  for (const char* name : {"libgdbm.so.6", "libbz2.so.1.0", "libexpat.so.1", "liblzma.so.5", "libz.so.1"}) {
    if (void* loaded = dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {
      dlclose(loaded);
      continue;
    }
    if (void* h = dlopen(name, RTLD_LAZY)) {
      dlclose(h);
      return name;
    }
  }
  return nullptr;
}

// Keeping the GL drivers loaded while another thread loads a library: the
// loader's two locks are taken in one order by a load and must never be
// taken in the other by the walk over the loaded libraries (the launch
// hung for ever when its GL context's thread did so while the main thread
// loaded a library on first use). Run in a child, which fails by not
// ending.
TEST(LoadedLibraries, KeepingDriversLoadedBesideALoadEnds) {
  const char* driver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
  if (access(driver, R_OK) != 0) GTEST_SKIP() << "no software GL driver at " << driver;
  const char* other = unloadedLibrary();
  if (!other) GTEST_SKIP() << "no system library to load";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!dlopen(driver, RTLD_LAZY)) _exit(3);
    std::atomic<bool> done{false};
    std::thread loads([&] {
      while (!done.load()) {
        if (void* h = dlopen(other, RTLD_LAZY)) dlclose(h);
      }
    });
    // A second of walks beside the loads (the waits came within the first
    // few before the mend).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) keepGlDriversLoaded();
    done = true;
    loads.join();
    _exit(0);
  }
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t got = 0;
  while ((got = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (got == 0) {
    // Where each thread waits, for the failure's text.
    std::string stacks;
    const std::string command = "gdb -nx -batch -p " + std::to_string(child) + " -ex 'thread apply all bt' 2>&1";
    if (FILE* gdb = popen(command.c_str(), "r")) {
      char line[512];
      while (fgets(line, sizeof line, gdb)) stacks += line;
      pclose(gdb);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the walk and the load waited for each other\n" << stacks;
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tq
