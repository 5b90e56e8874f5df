// The platform video player stand-in against ffmpeg, CPU time beside CPU
// time:
//
// BM_PlayMp4_1080p_Ours: a 1080p H.264 + AAC MP4 of two seconds (ffmpeg's
// test sources, written once per run) played through the player as its
// display link would, as fast as its thread decodes: each tick moves the
// item time one picture on and takes the picture due (BGRA) and the sound
// due (44.1 kHz stereo). The iteration time is the process's CPU time of
// all its threads.
// BM_PlayMp4_1080p_Ffmpeg: `ffmpeg -threads 1` decoding the same file,
// pictures to BGRA and sound, to nothing; the child's CPU time.
// The rows' ratio is the goal's (below 1.0x). Rounds alternate when run
// with --benchmark_repetitions and --benchmark_enable_random_interleaving.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "standin/avfoundation/video_player.h"

namespace bench_video_player {
namespace {

namespace av = tq::standin::avfoundation;

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The clip's path, "" when ffmpeg cannot write it.
const std::string& clipFile() {
  static const std::string file = [] {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("tq-video-player-bench-" + std::to_string(::getpid()) + ".mp4"))
            .string();
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1920x1080:rate=30 -f lavfi "
                            "-i sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
                            "-g 30 -c:a aac '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return std::string();
    std::atexit([] { std::filesystem::remove(clipFile()); });
    return path;
  }();
  return file;
}

struct Ends final : av::VideoPlayerObserver, av::VideoSoundOutput {
  bool ended = false, failed = false;
  size_t soundFrames = 0;
  void itemStatusChanged(av::ItemStatus s) override { failed = s == av::ItemStatus::kFailed; }
  void itemDidPlayToEnd() override { ended = true; }
  void soundSamples(double, const int16_t* samples, size_t frames) override {
    benchmark::DoNotOptimize(samples);
    soundFrames += frames;
  }
  void soundReset() override {}
  void soundPaused(bool) override {}
};

void BM_PlayMp4_1080p_Ours(benchmark::State& state) {
  const std::string& file = clipFile();
  if (file.empty()) {
    state.SkipWithError("ffmpeg missing");
    return;
  }
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t pictures = 0, sound = 0;
  for (auto _ : state) {
    const double start = cpuSeconds(RUSAGE_SELF);
    tq::standin::host::HostClock clock;
    Ends ends;
    size_t shown = 0;
    {
      av::VideoPlayer p(
          "clip.mp4",
          [&](const std::string&) { return std::make_unique<av::MemoryVideoInput>(bytes.data(), bytes.size()); },
          &ends, clock);
      p.setSoundOutput(&ends);
      double now = 0;
      for (int tick = 0; tick < 2000 && !ends.ended && !ends.failed; ++tick) {
        // The thread has decoded what it may ahead of the item time.
        while (clock.busyCount() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        p.tick(now);
        if (tick == 0) p.play();
        if (p.hasNewPixelBuffer()) {
          benchmark::DoNotOptimize(p.copyPixelBuffer()->bgra.data());
          ++shown;
        }
        now += 1.0 / 30;
      }
    }
    state.SetIterationTime(cpuSeconds(RUSAGE_SELF) - start);
    pictures = shown;
    sound = ends.soundFrames;
  }
  state.counters["pictures"] = double(pictures);
  state.counters["sound_frames"] = double(sound);
}
BENCHMARK(BM_PlayMp4_1080p_Ours)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlayMp4_1080p_Ffmpeg(benchmark::State& state) {
  const std::string& file = clipFile();
  if (file.empty()) {
    state.SkipWithError("ffmpeg missing");
    return;
  }
  for (auto _ : state) {
    const double start = cpuSeconds(RUSAGE_CHILDREN);
    const pid_t child = fork();
    if (child == 0) {
      execlp("ffmpeg", "ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", file.c_str(), "-pix_fmt",
             "bgra", "-f", "null", "-", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    state.SetIterationTime(cpuSeconds(RUSAGE_CHILDREN) - start);
  }
}
BENCHMARK(BM_PlayMp4_1080p_Ffmpeg)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_video_player
