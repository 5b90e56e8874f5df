// Zip archive listing: the parse of a 65,535-entry archive from memory, and
// the same listing beside Python's zipfile (from a BytesIO of the same
// bytes), in alternated rounds, both timed by their own process CPU clock.
// Counters: ratio_median (ours / zipfile), ratio_min, ratio_max.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "storage/zip/zip_archive.h"

namespace zip_bench {

constexpr int kParses = 10;

const std::vector<uint8_t>& manyEntries() {
  static std::vector<uint8_t> archive = [] {
    static const uint8_t data[] = "ten bytes!";
    std::vector<std::string> names;
    char name[64];
    for (size_t i = 0; i < tq::zip::kMaxEntries; ++i) {
      snprintf(name, sizeof name, "folder-%03zu/file-%05zu.txt", i / 1000, i);
      names.push_back(name);
    }
    std::vector<tq::zip::WriteEntry> entries;
    for (const std::string& n : names) {
      tq::zip::WriteEntry e;
      e.name = n;
      e.data = data;
      e.size = 10;
      e.compress = false;
      entries.push_back(e);
    }
    std::vector<uint8_t> out;
    tq::zip::writeArchive(entries, out);
    return out;
  }();
  return archive;
}

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void BM_ZipListing65535(benchmark::State& state) {
  const std::vector<uint8_t>& archive = manyEntries();
  for (auto _ : state) {
    tq::zip::Listing listing;
    benchmark::DoNotOptimize(tq::zip::parseArchive(archive.data(), archive.size(), listing));
    benchmark::DoNotOptimize(listing.entries.size());
  }
}
BENCHMARK(BM_ZipListing65535)->Unit(benchmark::kMillisecond);

void BM_ZipListingBesideZipfile(benchmark::State& state) {
  const std::vector<uint8_t>& archive = manyEntries();
  std::string path = "/tmp/tq-zip-bench-" + std::to_string(getpid()) + ".zip";
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(archive.data(), 1, archive.size(), f);
    fclose(f);
  }
  std::string peer = "python3 -c \"import zipfile,io,sys,time\nd=open(sys.argv[1],'rb').read()\nt=time.process_time()\n"
                     "for _ in range(" + std::to_string(kParses) +
                     "): n=len(zipfile.ZipFile(io.BytesIO(d)).infolist())\nprint(time.process_time()-t)\" " + path;
  std::vector<double> ratios;
  for (auto _ : state) {
    double t0 = cpuSeconds();
    for (int i = 0; i < kParses; ++i) {
      tq::zip::Listing listing;
      benchmark::DoNotOptimize(tq::zip::parseArchive(archive.data(), archive.size(), listing));
    }
    double ours = cpuSeconds() - t0;
    double theirs = 0;
    if (FILE* p = popen(peer.c_str(), "r")) {
      if (fscanf(p, "%lf", &theirs) != 1) theirs = 0;
      pclose(p);
    }
    if (theirs > 0) ratios.push_back(ours / theirs);
  }
  remove(path.c_str());
  if (ratios.empty()) return state.SkipWithError("python3 gave no time");
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_max"] = ratios.back();
}
BENCHMARK(BM_ZipListingBesideZipfile)->Iterations(11)->Unit(benchmark::kMillisecond);

}  // namespace zip_bench
