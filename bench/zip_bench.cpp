// Zip archive listing: the parse of a 65,535-entry archive from memory, and
// the same listing beside Python's zipfile (from a BytesIO of the same
// bytes), in alternated rounds, both timed by their own process CPU clock.
// Extraction of a 50 MB deflated archive (400 files of text-like bytes,
// level 6) beside Info-ZIP's unzip, alternated, each into a fresh folder:
// ours timed by process CPU from reading the file to the last entry, unzip
// by its own CPU (user + system, from wait4). Counters as above.
// Building an archive of a 200 MB folder tree (1,600 files of 128 KiB of
// text-like bytes in 32 folders) as ZipArchive's createFromFolder and save
// do it (the folder walk, each file read, deflate at level 6, the archive
// written to a file) beside Info-ZIP's `zip -r -q -6`, alternated, timed
// the same two ways; then that archive extracted beside unzip (the
// extract_ratio counters).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "storage/zip/script_zip_services.h"
#include "storage/zip/zip_archive.h"
#include "storage/zip/zip_extract.h"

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

// The CPU seconds (user + system, from wait4) of a peer program run to its
// end, in `dir` when one is given; 0 when it did not run or failed.
double peerSeconds(std::vector<const char*> argv, const char* dir = nullptr) {
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (dir && chdir(dir) != 0) _exit(126);
    execvp(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const double seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                         usage.ru_stime.tv_usec * 1e-6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : 0;
}

// The ratios' median, least and most as the counters <name>_median, _min
// and _max.
void countRatios(benchmark::State& state, std::vector<double>& ratios, const std::string& name) {
  std::sort(ratios.begin(), ratios.end());
  state.counters[name + "_median"] = ratios[ratios.size() / 2];
  state.counters[name + "_min"] = ratios.front();
  state.counters[name + "_max"] = ratios.back();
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
  countRatios(state, ratios, "ratio");
}
BENCHMARK(BM_ZipListingBesideZipfile)->Iterations(11)->Unit(benchmark::kMillisecond);

void BM_ZipExtractBesideUnzip(benchmark::State& state) {
  namespace fst = std::filesystem;
  fst::path root = "/tmp/tq-zip-extract-bench-" + std::to_string(getpid());
  fst::create_directories(root);
  {
    std::vector<std::vector<uint8_t>> files(400);
    uint32_t seed = 12345;
    static const char* words[] = {"seven ", "plus ", "eight ", "is ", "fifteen ", "minus ", "three\n", "times "};
    for (auto& f : files) {
      while (f.size() < 128 * 1024) {
        seed = seed * 1103515245u + 12345u;
        const char* w = words[(seed >> 16) & 7];
        f.insert(f.end(), w, w + strlen(w));
        if (((seed >> 8) & 31) == 0) f.push_back(static_cast<uint8_t>(seed >> 24));
      }
    }
    std::vector<tq::zip::WriteEntry> entries;
    for (size_t i = 0; i < files.size(); ++i) {
      tq::zip::WriteEntry e;
      e.name = "tree/part-" + std::to_string(i / 50) + "/file-" + std::to_string(i) + ".txt";
      e.data = files[i].data();
      e.size = files[i].size();
      entries.push_back(e);
    }
    std::vector<uint8_t> archive;
    tq::zip::writeArchive(entries, archive);
    std::ofstream(root / "a.zip", std::ios::binary).write(reinterpret_cast<const char*>(archive.data()),
                                                           static_cast<std::streamsize>(archive.size()));
  }
  std::string archivePath = (root / "a.zip").string();
  std::vector<double> ratios;
  int round = 0;
  for (auto _ : state) {
    fst::path ours = root / ("ours-" + std::to_string(round));
    fst::path theirs = root / ("theirs-" + std::to_string(round++));
    fst::create_directories(ours);
    double t0 = cpuSeconds();
    {
      std::ifstream in(archivePath, std::ios::binary | std::ios::ate);
      std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
      in.seekg(0);
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      tq::zip::Listing listing;
      tq::zip::parseArchive(bytes.data(), bytes.size(), listing);
      tq::zip::Extractor x;
      x.open(ours.string());
      for (const auto& e : listing.entries) x.extract(bytes.data(), bytes.size(), e);
    }
    double mine = cpuSeconds() - t0;
    const double peer = peerSeconds({"unzip", "-q", "-o", archivePath.c_str(), "-d", theirs.c_str()});
    if (peer > 0) ratios.push_back(mine / peer);
    fst::remove_all(ours);
    fst::remove_all(theirs);
  }
  fst::remove_all(root);
  if (ratios.empty()) return state.SkipWithError("unzip did not run");
  countRatios(state, ratios, "ratio");
}
BENCHMARK(BM_ZipExtractBesideUnzip)->Iterations(7)->Unit(benchmark::kMillisecond);

void BM_ZipBuildFromFolderBesideZipR(benchmark::State& state) {
  namespace fst = std::filesystem;
  fst::path root = "/tmp/tq-zip-build-bench-" + std::to_string(getpid());
  fst::create_directories(root);
  uint32_t seed = 54321;
  static const char* words[] = {"seven ", "plus ", "eight ", "is ", "fifteen ", "minus ", "three\n", "times "};
  for (int i = 0; i < 1600; ++i) {
    std::string f;
    while (f.size() < 128 * 1024) {
      seed = seed * 1103515245u + 12345u;
      f += words[(seed >> 16) & 7];
      if (((seed >> 8) & 31) == 0) f.push_back(static_cast<char>(seed >> 24));
    }
    fst::path dir = root / "tree" / ("part-" + std::to_string(i / 50));
    fst::create_directories(dir);
    std::ofstream(dir / ("file-" + std::to_string(i) + ".txt"), std::ios::binary) << f;
  }
  tq::ScriptZipServices& zip = tq::zip::scriptZipServices();
  std::vector<double> ratios;
  for (auto _ : state) {
    double t0 = cpuSeconds();
    {
      std::vector<tq::ScriptZipWalkItem> items;
      zip.walk((root / "tree").string(), true, false, false, &items);
      std::vector<tq::ScriptZipEntry> entries(items.size());
      std::vector<std::vector<uint8_t>> data(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        entries[i].name = items[i].name;
        entries[i].flags = items[i].flags;
        zip.dosTimeOf(items[i].modified, &entries[i].dosDate, &entries[i].dosTime);
        zip.readFile(items[i].path, &data[i]);
      }
      std::vector<uint8_t> out;
      zip.write(entries, data, &out);
      std::ofstream(root / "ours.zip", std::ios::binary)
          .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    }
    double mine = cpuSeconds() - t0;
    fst::remove(root / "theirs.zip");
    const double peer = peerSeconds({"zip", "-r", "-q", "-6", "theirs.zip", "tree"}, root.c_str());
    if (peer > 0) ratios.push_back(mine / peer);
    state.counters["ours_bytes"] = double(fst::file_size(root / "ours.zip"));
    state.counters["theirs_bytes"] = double(fst::file_size(root / "theirs.zip"));
  }
  // The archive built here extracted back beside unzip, as ZipArchive's
  // load and extractFiles do it (read whole, parsed, each entry extracted
  // inside the folder), alternated, timed the same two ways.
  std::vector<double> extractRatios;
  const std::string archivePath = (root / "ours.zip").string();
  for (int round = 0; round < 5; ++round) {
    fst::path ours = root / "x-ours";
    fst::path theirs = root / "x-theirs";
    fst::create_directories(ours);
    double t0 = cpuSeconds();
    {
      std::vector<uint8_t> bytes;
      zip.readFile(archivePath, &bytes);
      std::shared_ptr<const tq::ScriptZipArchive> archive = zip.parse(std::move(bytes));
      std::unique_ptr<tq::ScriptZipFolder> folder = zip.openFolder(ours.string());
      for (size_t i = 0; archive && folder && i < archive->entryCount(); ++i)
        folder->extract(*archive, i, archive->entry(i));
    }
    double mine = cpuSeconds() - t0;
    const double peer = peerSeconds({"unzip", "-q", "-o", archivePath.c_str(), "-d", theirs.c_str()});
    if (peer > 0) extractRatios.push_back(mine / peer);
    fst::remove_all(ours);
    fst::remove_all(theirs);
  }
  fst::remove_all(root);
  if (ratios.empty()) return state.SkipWithError("zip did not run");
  countRatios(state, ratios, "ratio");
  if (extractRatios.empty()) return;
  countRatios(state, extractRatios, "extract_ratio");
}
BENCHMARK(BM_ZipBuildFromFolderBesideZipR)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace zip_bench
