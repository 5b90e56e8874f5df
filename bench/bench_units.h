// The benchmark programs compiled together (bench/CMakeLists.txt, the
// compile-only build): several benchmark files share one translation unit and
// one program, and each file's benchmarks register only when the program runs
// under that file's name (build/bench/tq_bench_<name>, a link to it), so every
// benchmark keeps the command line it had as a program of its own.
//
// Forced into every such translation unit after the library's header: each
// registration names the file it is written in, and the files' own mains
// give way to the one shared main.
#pragma once
#include <benchmark/benchmark.h>

namespace benchmark::internal {
// Registers `bench` when the running program is the one `file`
// (".../<name>_bench.cpp") builds; otherwise only keeps it. Returns `bench`.
Benchmark* tqRegisterInUnit(const char* file, Benchmark* bench);
}  // namespace benchmark::internal

#define RegisterBenchmarkInternal(bench) tqRegisterInUnit(__FILE__, bench)
#undef BENCHMARK_MAIN
#define BENCHMARK_MAIN() static_assert(true, "the shared program's main runs the benchmarks")
