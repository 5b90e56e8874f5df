// The game benches that run a test document under tq-play beside a peer
// transcription (Node or Python) making the same work from the same random
// sequence: both print "bench <count> <checksum> [<own wall ms>]", and the
// checksums must agree.
//
// tq-play's clock is virtual (getTimer does not move inside a frame), so
// both sides are timed the same way from outside: the CPU time (user and
// system) of the whole process, less that of the same process making only
// the set-up (the set-up document; the peer with a last argument 0).
// Rounds alternate ours, the peer, our set-up, the peer's (TQ_BENCH_ROUNDS,
// 9 by default); the report gives each side's median and spread (lowest to
// highest), the ratio of the medians and, when the peer prints it, its own
// wall time. TQ_BENCH_KEEP=1 keeps the movies (for a profiler run).
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/testdocs/game_doc_movie.h"

namespace tq::game_doc_bench {

namespace fs = std::filesystem;

struct Spec {
  std::string label;     // what is made ("first grade"); the count and unit follow
  std::string unit;      // "tasks", "operations"
  std::string dirName;   // the temporary folder's name part
  std::string assets;    // the game asset build the movies embed
  std::string play;      // tq-play
  std::string benchDoc, setupDoc;  // document classes
  std::string peer;      // the peer's command
  std::string peerName;  // "node", "python3": its lines and counter
  bool peerWall = false;  // the peer's bench line carries its own wall ms
  std::vector<std::string> keptMovies;  // written too with TQ_BENCH_KEEP
};

// The document's movie in dir/app/<class>.qpv, as the task documents'
// tests write theirs.
inline bool writeMovie(const std::string& assets, const fs::path& dir, const std::string& documentClass) {
  std::string error;
  const std::vector<uint8_t> movie = tq::gamedocs_movie::gameDocMovie(assets.c_str(), documentClass, &error);
  if (movie.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  fs::create_directories(dir / "app");
  std::ofstream(dir / "app" / (documentClass + ".qpv"), std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  return true;
}

// The bench line a command printed, and the CPU milliseconds (user and
// system) its process took.
struct Round {
  bool ok = false;
  std::string count, checksum;
  double ms = 0, cpuMs = 0;
};

inline double childCpuMs() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The wall milliseconds after the checksum are read when present.
inline Round run(const std::string& command, const fs::path& out) {
  Round r;
  const double before = childCpuMs();
  const int status = std::system((command + " >'" + out.string() + "' 2>&1").c_str());
  r.cpuMs = childCpuMs() - before;
  if (status != 0) return r;
  const std::string text = tq::gamedocs_movie::textOf(out);
  const size_t at = text.find("bench ");
  if (at == std::string::npos) return r;
  std::istringstream line(text.substr(at + 6, text.find('\n', at) - at - 6));
  r.ok = bool(line >> r.count >> r.checksum);
  if (r.ok && !(line >> r.ms)) r.ms = 0;
  return r;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) * 0.5;
}

inline void runBesidePeer(benchmark::State& state, const Spec& spec) {
  const fs::path dir = fs::temp_directory_path() / ("tq-bench-" + spec.dirName + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  bool written = writeMovie(spec.assets, dir, spec.benchDoc) && writeMovie(spec.assets, dir, spec.setupDoc);
  if (std::getenv("TQ_BENCH_KEEP"))
    for (const std::string& kept : spec.keptMovies) written = written && writeMovie(spec.assets, dir, kept);
  if (!written) {
    state.SkipWithError("the bench movies could not be written");
    return;
  }
  auto ours = [&](const std::string& documentClass) {
    return "cd '" + dir.string() + "' && XDG_DATA_HOME='" + (dir / "data").string() + "' '" + spec.play +
           "' --headless --frames 1 --random-seed 7 app 'app:/" + documentClass + ".qpv'";
  };
  const int rounds = std::getenv("TQ_BENCH_ROUNDS") ? std::atoi(std::getenv("TQ_BENCH_ROUNDS")) : 9;
  auto low = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  auto high = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  for (auto _ : state) {
    std::vector<double> a, b, peerWall;
    std::string checksum, count;
    for (int i = 0; i < rounds; ++i) {
      const Round x = run(ours(spec.benchDoc), dir / "ours.txt"), y = run(spec.peer, dir / "peer.txt"),
                  x0 = run(ours(spec.setupDoc), dir / "ours0.txt"), y0 = run(spec.peer + " 0", dir / "peer0.txt");
      if (!x.ok || !y.ok || !x0.ok || !y0.ok) {
        state.SkipWithError(!x.ok || !x0.ok ? "tq-play gave no bench line" : (spec.peerName + " gave no bench line").c_str());
        break;
      }
      if (x.count != y.count || x.checksum != y.checksum) {
        state.SkipWithError(("other results: " + x.count + " " + x.checksum + " beside " + y.count + " " + y.checksum).c_str());
        break;
      }
      checksum = x.checksum;
      count = x.count;
      a.push_back(x.cpuMs - x0.cpuMs);
      b.push_back(y.cpuMs - y0.cpuMs);
      peerWall.push_back(y.ms);
    }
    if (a.size() != size_t(rounds)) break;
    const double ma = median(a), mb = median(b);
    std::printf("%s, %s %s, checksum %s, CPU ms less the set-up: ours %.1f (%.1f..%.1f), %s %.1f (%.1f..%.1f), ratio %.2f",
                spec.label.c_str(), count.c_str(), spec.unit.c_str(), checksum.c_str(), ma, low(a), high(a),
                spec.peerName.c_str(), mb, low(b), high(b), ma / mb);
    if (spec.peerWall)
      std::printf("; %s's own wall time %.1f ms (%.1f..%.1f)", spec.peerName.c_str(), median(peerWall), low(peerWall),
                  high(peerWall));
    std::printf("\n");
    state.counters["ours_ms"] = ma;
    state.counters[spec.peerName + "_ms"] = mb;
    state.counters["ratio"] = ma / mb;
  }
  if (!std::getenv("TQ_BENCH_KEEP")) fs::remove_all(dir);
}

// The process's own CPU milliseconds, for a peer run inside this process.
inline double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Rounds of ours beside a peer run inside this process (cairo): ours as the
// bench document's process CPU less the set-up document's, the peer's as
// this process's CPU around `peer`, which returns its checksum text (the
// places it drew, printed as %.15g); the checksums must agree. Rounds
// alternate ours, the peer, our set-up. On a failure `why` says which.
struct InProcessRounds {
  std::vector<double> ours, peer;
  std::string checksum, why;
};
template <class Ours, class Peer>
InProcessRounds roundsBesideInProcessPeer(Ours ours, const fs::path& dir, const std::string& benchDoc,
                                         const std::string& setupDoc, Peer peer) {
  const int rounds = std::getenv("TQ_BENCH_ROUNDS") ? std::atoi(std::getenv("TQ_BENCH_ROUNDS")) : 9;
  InProcessRounds r;
  for (int i = 0; i < rounds; ++i) {
    const Round x = run(ours(benchDoc), dir / "ours.txt");
    const double before = processCpuMs();
    const std::string sum = peer();
    const double peerMs = processCpuMs() - before;
    const Round x0 = run(ours(setupDoc), dir / "ours0.txt");
    if (!x.ok || !x0.ok) {
      r.why = "tq-play gave no bench line";
      break;
    }
    if (x.checksum != sum) {
      r.why = "other places: " + x.checksum + " beside the peer's " + sum;
      break;
    }
    r.checksum = x.checksum;
    r.ours.push_back(x.cpuMs - x0.cpuMs);
    r.peer.push_back(peerMs);
  }
  return r;
}

}  // namespace tq::game_doc_bench
