// declgen: reads library.decl and its class files, checks them and writes
// the library's block, record, tables and C++ glue into --out, each file only
// when its content changed.
//
//   declgen --manifest <dir>/library.decl --out <dir> [--shards N]
//           [--no-pending] [--describe Class] [--depends-on <dir>/library.decl]...
//           [--batch NAME=A.cpp,B.cpp]...
//
// --depends-on names the manifest of each library this one depends on,
// directly or through another dependency: their classes are typed as their
// own libraries' handles.
//
// --batch names body files (relative to the manifest's folder) that the
// build compiles as one translation unit, bodies/NAME.cpp.
//
// Body files (<Class>.cpp beside each <Class>.decl) are scanned for literals
// and linted. Errors print as file:line and exit with status 1.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "analyze.h"
#include "body_scan.h"
#include "cpp_emit.h"
#include "diagnostics.h"
#include "json_emit.h"
#include "outputs.h"

namespace {

const char kUsage[] =
    "usage: declgen --manifest library.decl --out DIR [--shards N] [--no-pending] "
    "[--describe Class] [--depends-on library.decl]... [--batch NAME=A.cpp,B.cpp]...\n";

// What is wrong with the command line, then the synopsis; exit status 2.
int refuse(const std::string& why) {
  std::cerr << "declgen: " << why << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tq::declgen;
  // The outputs are built as large strings that grow by doubling: keep
  // freed blocks in the heap for the next one instead of mapping and
  // faulting in fresh pages for each (a large library's tool run is
  // otherwise mostly page faults).
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
  std::string manifest, out, describe;
  Options options;
  GenOptions gen;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    const bool takesValue = a == "--manifest" || a == "--out" || a == "--describe" || a == "--depends-on" ||
                            a == "--batch" || a == "--shards";
    if (a == "--no-pending") {
      options.noPending = true;
      continue;
    }
    if (!takesValue) return refuse(a.size() > 1 && a[0] == '-' ? "unknown option '" + a + "'"
                                                                : "unexpected argument '" + a + "'");
    if (i + 1 >= argc || !*argv[i + 1]) return refuse(a + " wants a value");
    std::string v = argv[++i];
    if (a == "--manifest") manifest = v;
    else if (a == "--out") out = v;
    else if (a == "--describe") describe = v;
    else if (a == "--depends-on") options.dependencyManifests.push_back(v);
    else if (a == "--batch") {
      size_t eq = v.find('=');
      const std::string wants = "--batch wants NAME=A.cpp,B.cpp, got '" + v + "'";
      if (eq == 0 || eq == std::string::npos || eq + 1 == v.size()) return refuse(wants);
      GenOptions::Batch batch{v.substr(0, eq), {}};
      for (size_t at = eq + 1; at <= v.size();) {
        size_t comma = std::min(v.find(',', at), v.size());
        if (comma == at) return refuse(wants);
        batch.files.push_back(v.substr(at, comma - at));
        at = comma + 1;
      }
      gen.batches.push_back(std::move(batch));
    } else {  // --shards
      if (v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos || std::stoi(v) < 1)
        return refuse("--shards wants a whole number from 1 to 999, got '" + v + "'");
      gen.shards = std::stoi(v);
    }
  }
  if (manifest.empty()) return refuse("missing --manifest");
  if (out.empty() && describe.empty()) return refuse("missing --out (or --describe)");
  try {
    Library lib = loadLibrary(manifest, readFileText, options);
    if (!describe.empty()) {
      std::cout << describeClass(lib, describe);
      return 0;
    }
    std::string dir = directoryOf(manifest);
    gen.bodyDir = std::filesystem::absolute(dir.empty() ? "." : dir).lexically_normal().string();
    while (gen.bodyDir.size() > 1 && gen.bodyDir.back() == '/') gen.bodyDir.pop_back();
    std::vector<BodyFile> bodies;
    for (const DeclFile& f : lib.files) {
      std::string cpp = f.path.substr(0, f.path.rfind('.')) + ".cpp";
      if (auto text = readFileText(dir + cpp)) bodies.push_back({cpp, *text});
    }
    // A batch may hold body files that declare nothing themselves (natives
    // of classes declared elsewhere): their literals are the library's
    // too, and the batch's check lists them, so they are read as well.
    for (const GenOptions::Batch& b : gen.batches)
      for (const std::string& file : b.files) {
        if (std::any_of(bodies.begin(), bodies.end(), [&](const BodyFile& f) { return f.path == file; })) continue;
        auto text = readFileText(dir + file);
        if (!text) throw std::runtime_error("batch " + b.name + ": cannot read " + dir + file);
        bodies.push_back({file, *text});
      }
    Literals lits = scanBodies(bodies, handleTypeNames(lib));
    // Writing overlaps building: a large library's files cost the kernel
    // about as long as the tool takes to build their texts.
    OutputWriter writer(out);
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::pair<std::string, std::string>> queue;
    bool done = false;
    std::exception_ptr failed;
    std::thread io([&] {
      std::unique_lock<std::mutex> held(lock);
      for (;;) {
        ready.wait(held, [&] { return done || !queue.empty(); });
        if (queue.empty()) return;
        auto [name, text] = std::move(queue.front());
        queue.pop_front();
        if (failed) continue;
        held.unlock();
        try {
          writer.write(name, text);
        } catch (...) {
          held.lock();
          failed = std::current_exception();
          continue;
        }
        held.lock();
      }
    });
    auto stop = [&] {
      {
        std::lock_guard<std::mutex> held(lock);
        done = true;
      }
      ready.notify_one();
      io.join();
    };
    try {
      generateOutputs(lib, lits, gen, [&](std::string name, std::string text) {
        {
          std::lock_guard<std::mutex> held(lock);
          queue.emplace_back(std::move(name), std::move(text));
        }
        ready.notify_one();
      });
    } catch (...) {
      stop();
      throw;
    }
    stop();
    if (failed) std::rethrow_exception(failed);
    writer.finish();
  } catch (const DeclError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "declgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
