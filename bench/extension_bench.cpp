// Native extension calls beside their peers, as ratios (run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true so
// the two sides alternate):
// - ExtensionCall/add and /fill: ExtensionContext.call of the test
//   extension's "add" (two ints, 1,000,000 calls) and of "fill" (a 1 MB
//   byte array through the acquire interface, 2,000 calls) in tq-app-exttest
//   (the BenchDoc movies), beside CPython's ctypes calling the same C work
//   (extension_ctypes_peer.py). The player's clock is the host's (virtual
//   under tq-app), so both sides are timed alike from outside: the CPU
//   time (user + system) of the whole process doing the calls less that of
//   the same process doing none, over the number of calls; the manual time
//   of an iteration is one call's. Every run, idle ones too, fills the 1 MB
//   buffer once before its count: the first writes to fresh pages (256 page
//   faults, which the peer pays in its idle run when it zeroes the buffer
//   and ours would pay in the busy run) are then in both runs of each side.
// - TaskEcho: a CTTask echo round trip (launch, one byte each way, the end
//   of output, exit) beside a posix_spawn of /bin/cat with one exchange.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "standin/foundation/task.h"
#include "vm/exec/pc/record.h"

extern char** environ;

namespace extdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace extlib::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace {

namespace fs = std::filesystem;
using tq::moviewriter::BodyForm;
using tq::moviewriter::MovieWriter;

std::vector<uint8_t> stubOf(const tq::pc::AotAbcInfo& record) {
  std::vector<uint8_t> stub(4, 0);
  stub.insert(stub.end(), record.digest.bytes, record.digest.bytes + 20);
  return stub;
}

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string movieText(MovieWriter& w) {
  const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
  return std::string(bytes.begin(), bytes.end());
}

// A bench bundle (the first-light bundle's files with the test package)
// whose root movie's document class is `docClass`, made once per class.
fs::path benchBundle(const std::string& docClass) {
  const fs::path b =
      fs::temp_directory_path() / ("tq-extension-bench-" + std::to_string(getpid()) + "-" + docClass);
  if (fs::exists(b)) return b;
  fs::copy(TQ_FIRSTLIGHT_BUNDLE, b, fs::copy_options::recursive);
  MovieWriter root(14);
  root.frameHeader(0, 2000, 0, 2000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "", stubOf(extdoc::gen::kRecord));
  root.symbolClass({{0, "tq.extdoc." + docClass}}).showFrame().showFrame().end();
  writeFile(b / "first.qpv", movieText(root));
  std::ifstream in(b / "Info.plist");
  std::string plist((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  plist.insert(plist.rfind("</dict>"), "<key>Extensions</key><array><string>com.example.present</string></array>");
  writeFile(b / "Info.plist", plist);
  const fs::path pkg = b / "META-INF/ZOA/extensions/com.example.present/META-INF/ZNE";
  writeFile(pkg / "extension.xml",
            "<extension xmlns=\"http://ns.kelvo.com/zoa/extension/3.5\"><id>com.example.present</id><platforms>"
            "<platform name=\"iPhone-ARM\"><applicationDeployment><nativeLibrary>libext.a</nativeLibrary>"
            "<initializer>TestExtInit</initializer></applicationDeployment></platform></platforms></extension>");
  MovieWriter lib(14);
  lib.frameHeader(0, 2000, 0, 2000, 60 << 8, 1).fileAttributes(8).doScriptBlock(0, "", stubOf(extlib::gen::kRecord));
  lib.showFrame().end();
  writeFile(pkg / "iPhone-ARM/library.qpv", movieText(lib));
  return b;
}

// The CPU seconds (user + system) of a command run to its end, its output
// discarded; -1 when it did not run or failed.
double cpuSecondsOf(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  struct rusage use {};
  if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

const std::string& peerLibrary() {
  static const std::string lib = [] {
    const std::string path = (fs::temp_directory_path() / ("tq-extension-peer-" + std::to_string(getpid()) + ".so")).string();
    run("cc -O2 -shared -fPIC -o '" + path + "' '" TQ_BENCH_SOURCE_DIR "/extension_peer.c' 2>&1");
    return path;
  }();
  return lib;
}

// One iteration: the process with `count` calls less the idle one.
void timeCalls(benchmark::State& state, const std::vector<std::string>& busy, const std::vector<std::string>& idle,
               double count) {
  for (auto _ : state) {
    const double a = cpuSecondsOf(busy), b = cpuSecondsOf(idle);
    if (a < 0 || b < 0) {
      state.SkipWithError("a run failed");
      return;
    }
    state.SetIterationTime(std::max(a - b, 0.0) / count);
  }
}

void BM_ExtensionCallOurs(benchmark::State& state, const char* docClass, double count) {
  timeCalls(state, {TQ_APP_EXTTEST_PATH, benchBundle(docClass).string()},
            {TQ_APP_EXTTEST_PATH, benchBundle("BenchIdleDoc").string()}, count);
}

void BM_ExtensionCallCtypes(benchmark::State& state, const char* mode, double count) {
  const std::string python = "/usr/bin/env";
  timeCalls(state, {python, "python3", TQ_BENCH_SOURCE_DIR "/extension_ctypes_peer.py", peerLibrary(), mode},
            {python, "python3", TQ_BENCH_SOURCE_DIR "/extension_ctypes_peer.py", peerLibrary(), "idle"}, count);
}

BENCHMARK_CAPTURE(BM_ExtensionCallOurs, add, "BenchAddDoc", 1e6)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_ExtensionCallCtypes, add, "add", 1e6)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_ExtensionCallOurs, fill, "BenchFillDoc", 2000)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_ExtensionCallCtypes, fill, "fill", 2000)->UseManualTime()->Iterations(1);

namespace foundation = tq::standin::foundation;

foundation::NativeExtensionTaskHandler gEchoHandler = {
    [](foundation::NativeExtensionTaskHandler*, const char* path) { return std::strcmp(path, "/bench/echo") == 0; },
    [](foundation::NativeExtensionTaskHandler*, const char*, int in, int out, int, int, const char* const*) -> int32_t {
      char buffer[4096];
      for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;)
        if (write(out, buffer, size_t(n)) != n) return 1;
      return 0;
    }};

// One byte out, the byte back, the end of output.
bool exchangeOne(int to, int from) {
  const char x = 'x';
  char back = 0;
  if (write(to, &x, 1) != 1 || read(from, &back, 1) != 1) return false;
  return back == x;
}

void BM_TaskEcho(benchmark::State& state) {
  foundation::addTaskHandler(&gEchoHandler);
  for (auto _ : state) {
    tq::standin::Ref<foundation::CTTask> task = tq::standin::make<foundation::CTTask>();
    tq::standin::Ref<foundation::NSPipe> in = foundation::NSPipe::pipe(), out = foundation::NSPipe::pipe();
    task->setLaunchPath("/bench/echo");
    task->setStandardInput(in);
    task->setStandardOutput(out);
    task->launch();
    if (!exchangeOne(in->writeDescriptor(), out->readDescriptor())) state.SkipWithError("no echo");
    in->closeWrite();
    char rest;
    while (read(out->readDescriptor(), &rest, 1) > 0) {
    }
    task->waitUntilExit();
  }
  foundation::removeTaskHandler(&gEchoHandler);
}
BENCHMARK(BM_TaskEcho)->UseRealTime();

void BM_SpawnCatEcho(benchmark::State& state) {
  for (auto _ : state) {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) || pipe2(from, O_CLOEXEC)) state.SkipWithError("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("/bin/cat"), nullptr};
    if (posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv, environ) != 0) state.SkipWithError("no spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(to[0]);
    close(from[1]);
    if (!exchangeOne(to[1], from[0])) state.SkipWithError("no echo");
    close(to[1]);
    char rest;
    while (read(from[0], &rest, 1) > 0) {
    }
    close(from[0]);
    int status = 0;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_SpawnCatEcho)->UseRealTime();

}  // namespace
