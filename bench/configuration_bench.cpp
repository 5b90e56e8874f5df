// Reading a large system configuration file: 10 MB of list keys
// ("EnableSocketsTo", newest first) and "ProductDisabled" entries, through
// the file service as the globals read it. Time per input byte, and the
// process's peak resident memory against the file's size, should not grow
// with the file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files/platform_file_system.h"
#include "platform/text/path_string.h"
#include "player/core/globals/configuration.h"

namespace bench_configuration {

namespace {

namespace fs = std::filesystem;

fs::path writeFile(size_t bytes) {
  fs::path path = fs::temp_directory_path() / ("tq-config-bench-" + std::to_string(::getpid()) + ".cfg");
  std::ofstream out(path, std::ios::binary);
  size_t written = 0;
  for (int i = 0; written < bytes; ++i) {
    std::string line = i % 4 == 3 ? "ProductDisabled=product-" + std::to_string(i) + "\n"
                                  : "EnableSocketsTo=host-" + std::to_string(i) + ".example.org\n";
    out << line;
    written += line.size();
  }
  return path;
}

void BM_ReadConfigurationFile(benchmark::State& state) {
  fs::path path = writeFile(size_t(state.range(0)));
  auto size = double(fs::file_size(path));
  tq::PlatformFileSystem files;
  for (auto _ : state) {
    tq::PlayerConfiguration c;
    tq::ConfigurationEffects e;
    tq::PathString p(path.c_str());
    tq::readConfigFile(files, p, [&](const char* entry, const char* t, size_t n) {
      tq::applySystemConfigLine(c, e, entry, t, n);
    });
    benchmark::DoNotOptimize(c.enableSocketsTo.size());
  }
  fs::remove(path);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  state.counters["file_bytes"] = size;
  // Whole-process peak, so it includes the benchmark's own footprint.
  state.counters["peak_rss_per_file_byte"] = double(usage.ru_maxrss) * 1024.0 / size;
}

BENCHMARK(BM_ReadConfigurationFile)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_configuration
