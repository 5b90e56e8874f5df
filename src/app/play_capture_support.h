// What the tq-play capture tests share: a bundle folder of their own and a
// run of a movie written into it, captured as PNG frames.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/play_test_support.h"
#include "surface/image/golden_png_test_support.h"

namespace tq::testing {

struct CapturedRun {
  std::vector<GoldenImage> frames;
  std::string out;
  int status = -1;
  // The "trace: " lines of the output, as CommandRun::traced gives them.
  std::string traced() const {
    CommandRun run;
    run.out = out;
    return run.traced();
  }
};

// A bundle under the temporary folder, named by `tag` and the process, with
// its "app" folder; gone at the end unless TQ_PLAY_KEEP_BUNDLE is set.
class CaptureBundle {
 public:
  explicit CaptureBundle(const std::string& tag)
      : dir(std::filesystem::temp_directory_path() / ("tq-play-" + tag + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "app");
  }
  ~CaptureBundle() {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) std::filesystem::remove_all(dir);
  }
  CaptureBundle(const CaptureBundle&) = delete;
  CaptureBundle& operator=(const CaptureBundle&) = delete;

  // Writes the movie as app:/mN.qpv and plays `frames` frames of it with
  // the options given, capturing into the folder mN; the frames read back
  // stop at the first one missing. `query` follows the URL's file name.
  CapturedRun play(const char* tqPlay, const std::vector<uint8_t>& file, int frames, const std::string& options = "",
                   const std::string& query = "") {
    const std::string name = "m" + std::to_string(runs++);
    {
      std::ofstream out(dir / "app" / (name + ".qpv"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    return capture(tqPlay, "app:/" + name + ".qpv" + query, name, frames, options);
  }
  // The same for a movie at `url` (over http, say), the bundle's "app"
  // folder as the application's.
  CapturedRun playUrl(const char* tqPlay, const std::string& url, int frames, const std::string& options = "") {
    return capture(tqPlay, url, "u" + std::to_string(runs++), frames, options);
  }

  std::filesystem::path dir;
  int runs = 0;

 private:
  CapturedRun capture(const char* tqPlay, const std::string& url, const std::string& name, int frames,
                      const std::string& options) {
    const std::filesystem::path captured = dir / name;
    CommandRun r = runCommand(std::string(tqPlay) + " --headless " + options + " --frames " + std::to_string(frames) +
                              " --capture-dir " + captured.string() + " " + (dir / "app").string() + " '" + url + "'");
    CapturedRun run;
    run.status = r.status;
    run.out = r.out;
    for (int i = 0;; ++i) {
      char f[32];
      std::snprintf(f, sizeof f, "frame_%05d.png", i);
      GoldenImage g;
      if (!readGoldenPng((captured / f).string(), g)) break;
      run.frames.push_back(std::move(g));
    }
    return run;
  }
};

}  // namespace tq::testing
