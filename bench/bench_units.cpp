// Which benchmark file's benchmarks a shared benchmark program runs: those of
// the name it was started under (bench/bench_units.h).
#include "bench_units.h"

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

namespace benchmark::internal {
namespace {

// "tq_bench_<name>" for a link named after one file; the shared program's own
// name ("tq_bench_units") runs every file's benchmarks.
bool runsFile(std::string_view file) {
  std::string_view program = program_invocation_short_name;
  if (program == "tq_bench_units") {
    return true;
  }
  constexpr std::string_view kPrefix = "tq_bench_";
  constexpr std::string_view kSuffix = "_bench.cpp";
  if (!program.starts_with(kPrefix) || !file.ends_with(kSuffix)) {
    return false;
  }
  auto slash = file.find_last_of('/');
  std::string_view stem = file.substr(slash == std::string_view::npos ? 0 : slash + 1);
  stem.remove_suffix(kSuffix.size());
  return program.substr(kPrefix.size()) == stem;
}

// Benchmarks of the other files: the registration's chained settings
// (->Arg(), ->Unit()) still write to them, so they live to the exit.
std::vector<std::unique_ptr<Benchmark>>& dropped() {
  static std::vector<std::unique_ptr<Benchmark>> benches;
  return benches;
}

}  // namespace

Benchmark* tqRegisterInUnit(const char* file, Benchmark* bench) {
  if (!runsFile(file)) {
    dropped().emplace_back(bench);
    return bench;
  }
  // Parenthesized: the library's own function, not the macro of the header.
  return (RegisterBenchmarkInternal)(bench);
}

}  // namespace benchmark::internal
