// The stream playback core against ffmpeg, CPU time beside CPU time:
//
// BM_PlayCif_Ours: the 300-picture CIF file (352 x 288 Sorenson H.263 from
// ffmpeg's encoder, written once per run) played through the whole local
// pipeline (file reads, the appended-bytes reader, the play buffer, the
// video decode thread, the picture due at the clock) on a clock that moves
// 20 ms a step, as fast as the clock allows: every picture taken.
// BM_PlayCif_Ffmpeg: `ffmpeg -threads 1` demuxing and decoding the same
// file to nothing. Both report the CPU time of all their threads as the
// iteration time (ours: the process's, ffmpeg's: the child's), so the two
// rows' ratio is the goal's (at most 1.0x). Rounds alternate when run with
// --benchmark_repetitions (give --benchmark_enable_random_interleaving).
//
// BM_AppendBytes: 100 MB of KDV tags (4 KB video tags) fed to the
// appended-bytes reader in 4 KB chunks, each tag taken from the play
// buffer as it arrives; bytes per second (goal: above 1 GB/s), and the
// messages allocated per tag rather than reused (goal: none in the steady
// state).
//
// BM_FrameStep640x360/0 and /1: the player thread's share of a frame while
// a 640 x 360 stream (300 pictures at 30 a second from ffmpeg's Sorenson
// encoder) plays: the stream's frame service as tq-play's player runs it
// once a frame on a 60 a second clock (reading, status events, the wait for
// the feeder's round, the picture due), the feeder and decode threads left
// out. /1 also converts each picture shown to
// 32-bit RGB, as tq-play's capture and a display do. The iteration time is
// that thread's CPU time per frame; "budget_pct" is its share of the
// 16.67 ms budget (goal: under 20 %). Two plays a row: the iteration time
// is per frame, so the usual minimum time would ask for thousands.
//
// BM_Mp4Demux_Ours / _Ffmpeg, BM_MovieBox2h_Ours / _Ffprobe,
// BM_RandomSeeks_Ours / _Ffmpeg: the file playback source against ffmpeg
// and ffprobe on files ffmpeg writes once per run (see each row), CPU
// time of every thread on both sides.
//
// BM_FrameQueue: the decode host's sample queue in its steady state: 30
// samples a round (a key frame every 10) pushed, a skip to the time of the
// 15th, the rest popped. Time per sample, and the queue nodes allocated
// per round after the first (goal: none).
//
// Skipped without ffmpeg or its tag-file encoder (BM_FrameQueue and
// BM_AppendBytes need neither).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "media/codecs/yuv_converter.h"
#include "media/stream/file_playback_source.h"
#include "media/stream/local_playback.h"
#include "media/video/media_frame_queue.h"
#include "media/video/media_stage.h"
#include "media/video/yuv_frame.h"
#include "media/stream/test_support.h"
#include "net/rtmp/media_message.h"
#include "net/rtmp/tag_file_peer.h"

namespace bench_stream {

namespace {

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// This thread's CPU time, to the nanosecond.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A test-pattern file of that size as ffmpeg wrote it (ffmpeg reads this
// one).
std::string originalFile(const char* size) {
  return "/tmp/tq-stream-bench-" + std::to_string(getpid()) + "-" + size + ".tags";
}
std::string cifOriginal() { return originalFile("352x288"); }

// The same file with this system's container marker (the pipeline reads
// this one), made once per size: "" when ffmpeg cannot make it.
std::string makeTagFile(const char* size) {
  const tq::testing::TagFilePeer& peer = tq::testing::tagFilePeer();
  if (peer.sorenson.empty()) return std::string();
  const std::string made = originalFile(size);
  const std::string out = "/tmp/tq-stream-bench-" + std::to_string(getpid()) + "-" + size + ".kdv";
  const std::string cmd = std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=") + size +
                          ":rate=30 -frames:v 300 -c:v " + peer.sorenson + " -g 30 -an -f " + peer.muxer + " '" +
                          made + "'";
  if (std::system(cmd.c_str()) != 0) return std::string();
  std::ifstream in(made, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 13) return std::string();
  // This system's container marker; the rest of the file is ffmpeg's.
  bytes[0] = 'K', bytes[1] = 'D', bytes[2] = 'V';
  std::ofstream(out, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return out;
}

const std::string& cifFile() {
  static const std::string file = makeTagFile("352x288");
  return file;
}

void BM_PlayCif_Ours(benchmark::State& state) {
  const std::string& file = cifFile();
  if (file.empty()) {
    state.SkipWithError("ffmpeg missing");
    return;
  }
  size_t pictures = 0;
  for (auto _ : state) {
    const double start = cpuSeconds(RUSAGE_SELF);
    size_t shown = 0;
    tq::stream::LocalPlayback p([](const std::string&, const std::string&) {},
                                [&](uint32_t, const tq::YuvFrame& f) {
                                  benchmark::DoNotOptimize(f.y);
                                  ++shown;
                                });
    p.setBufferTime(100);
    p.play(file, 0);
    for (uint32_t now = 0; !p.ended() && now < 100000; now += 20) p.frame(now);
    p.close();
    state.SetIterationTime(cpuSeconds(RUSAGE_SELF) - start);
    pictures = shown;
  }
  state.counters["pictures"] = double(pictures);
}
BENCHMARK(BM_PlayCif_Ours)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlayCif_Ffmpeg(benchmark::State& state) {
  const std::string& file = cifFile();
  if (file.empty()) {
    state.SkipWithError("ffmpeg missing");
    return;
  }
  // Named before the fork: the child's process id differs.
  const std::string original = cifOriginal();
  for (auto _ : state) {
    const double start = cpuSeconds(RUSAGE_CHILDREN);
    const pid_t child = fork();
    if (child == 0) {
      execlp("ffmpeg", "ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", original.c_str(), "-f",
             "null", "-", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    state.SetIterationTime(cpuSeconds(RUSAGE_CHILDREN) - start);
  }
}
BENCHMARK(BM_PlayCif_Ffmpeg)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FrameStep640x360(benchmark::State& state) {
  static const std::string file = makeTagFile("640x360");
  if (file.empty()) {
    state.SkipWithError("ffmpeg missing");
    return;
  }
  const bool convert = state.range(0) != 0;
  tq::YuvConverter* converter = tq::yuvConverterCreate(0, false);
  std::vector<uint8_t> argb(size_t(640) * 360 * 4);
  size_t frames = 0, pictures = 0;
  for (auto _ : state) {
    size_t shown = 0;
    tq::stream::LocalPlayback p([](const std::string&, const std::string&) {},
                                [&](uint32_t, const tq::YuvFrame& f) {
                                  if (convert)
                                    tq::convertYuvFrame(f, f.width, f.height, converter, argb.data(), f.width * 4);
                                  benchmark::DoNotOptimize(argb.data());
                                  ++shown;
                                });
    p.setBufferTime(100);
    p.play(file, 0);
    // The player's clock: 60 frames a second, 16.67 ms a step.
    size_t steps = 0;
    const double before = threadCpuSeconds();
    for (uint32_t step = 0; !p.ended() && step < 6000; ++step, ++steps) p.frame(uint32_t(step * 1000 / 60));
    const double perFrame = (threadCpuSeconds() - before) / double(steps);
    p.close();
    state.SetIterationTime(perFrame);
    state.counters["budget_pct"] = perFrame / (1.0 / 60.0) * 100.0;
    frames = steps;
    pictures = shown;
  }
  tq::yuvConverterDestroy(converter);
  state.counters["frames"] = double(frames);
  state.counters["pictures"] = double(pictures);
}
BENCHMARK(BM_FrameStep640x360)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AppendBytes(benchmark::State& state) {
  // 4 KB video tags (a key frame, then inter frames) 33 ms apart, to
  // 100 MB.
  tq::stream::testing::KdvWriter w;
  const std::vector<uint8_t> payload(4096 - 15, 0x5A);
  uint32_t tags = 0;
  for (; w.bytes.size() < 100u * 1024 * 1024; ++tags) {
    std::vector<uint8_t> p = payload;
    p[0] = uint8_t((tags % 30 == 0 ? 1 : 2) << 4 | 2);
    w.tag(9, tags * 33, std::move(p));
  }
  const uint64_t allocationsBefore = tq::rtmp::MessageBuffer::allocations();
  for (auto _ : state) {
    tq::stream::testing::FakeStream s;
    s.buffer.setBufferTime(0);
    tq::stream::AppendedBytesReader r(s);
    for (size_t at = 0; at < w.bytes.size(); at += 4096) {
      r.feed(w.bytes.data() + at, uint32_t(std::min<size_t>(4096, w.bytes.size() - at)));
      for (int kind = 0; kind < 4; ++kind)
        while (tq::rtmp::MediaMessage* m = s.buffer.pop(kind)) m->release();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.bytes.size()));
  // Messages allocated rather than reused, per tag read (goal: none in the
  // steady state, so about 0).
  state.counters["message_allocs_per_tag"] =
      double(tq::rtmp::MessageBuffer::allocations() - allocationsBefore) /
      (double(tags) * double(state.iterations()));
}
BENCHMARK(BM_AppendBytes)->Unit(benchmark::kMillisecond);

void BM_FrameQueue(benchmark::State& state) {
  constexpr uint32_t kPerRound = 30;
  const uint8_t payload[64] = {};
  // The samples are made once and held by the bench, so only the queue's
  // own work is timed.
  std::vector<tq::MediaSample*> samples;
  for (uint32_t i = 0; i < kPerRound; ++i) {
    auto* s = new tq::MediaSample(tq::kSampleVideo, i * 33, payload, sizeof payload);
    s->frameClass = i % 10 == 0 ? 1 : 2;
    samples.push_back(s);
  }
  tq::MediaFrameQueue q;
  uint32_t nodesAfterFirst = 0;
  uint64_t rounds = 0;
  for (auto _ : state) {
    for (tq::MediaSample* s : samples) {
      s->addRef();
      q.push(s);
    }
    uint32_t passed = 0;
    if (tq::MediaSample* s = q.popUntil(14 * 33, &passed)) s->release();
    while (tq::MediaSample* s = q.popFront()) s->release();
    benchmark::DoNotOptimize(passed);
    if (++rounds == 1) nodesAfterFirst = q.pooledNodes();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPerRound);
  state.counters["nodes_allocated_per_round"] =
      rounds > 1 ? double(q.pooledNodes() - nodesAfterFirst) / double(rounds - 1) : 0.0;
  for (tq::MediaSample* s : samples) s->release();
}
BENCHMARK(BM_FrameQueue);

// ---- file playback source against ffmpeg and ffprobe ------------------------------

// Process CPU time of every thread (the source reads on a thread of its
// own), to the nanosecond.
double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// An H.264 + AAC MP4 of that many seconds from ffmpeg's test sources (a
// key frame every 2 s, the movie box first), made once per run; "" when
// ffmpeg cannot make it.
std::string makeMp4(int seconds, const char* size, int rate) {
  const std::string out =
      "/tmp/tq-stream-bench-" + std::to_string(getpid()) + "-" + std::to_string(seconds) + "s.mp4";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" + std::string(size) +
                          ":rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) +
                          " -f lavfi -i sine=frequency=440:sample_rate=22050:duration=" + std::to_string(seconds) +
                          " -c:v libx264 -preset ultrafast -g " + std::to_string(rate * 2) +
                          " -pix_fmt yuv420p -c:a aac -b:a 32k -movflags +faststart '" + out + "'";
  return std::system(cmd.c_str()) == 0 ? out : std::string();
}
// A file made for the run, removed when the run ends (the 2-hour one is
// about 70 MB).
struct RunFile {
  std::string path;
  ~RunFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};
const std::string& tenMinuteMp4() {
  static const RunFile file{makeMp4(600, "320x240", 24)};
  return file.path;
}
const std::string& twoHourMp4() {
  static const RunFile file{makeMp4(7200, "64x48", 10)};
  return file.path;
}

// The CPU time of one child run of the command line (its threads' too).
double childCpu(std::vector<std::string> args) {
  const double start = cpuSeconds(RUSAGE_CHILDREN);
  const pid_t child = fork();
  if (child == 0) {
    // What the peer prints is not the figure.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return cpuSeconds(RUSAGE_CHILDREN) - start;
}

void openFile(tq::stream::FilePlaybackSource& s, const std::string& file) {
  s.openPath(tq::PathString(), ::open(file.c_str(), O_RDONLY));
  s.settle();
}

// BM_Mp4Demux: every sample of a 10-minute 320 x 240 H.264 + AAC MP4 taken
// through the file playback source (its reading thread and the player's
// take), beside `ffmpeg -c copy -f null` on the same file. Goal: ours below
// 0.7x ffmpeg's CPU time.
void BM_Mp4Demux_Ours(benchmark::State& state) {
  const std::string& file = tenMinuteMp4();
  if (file.empty()) return state.SkipWithError("ffmpeg missing");
  size_t samples = 0;
  for (auto _ : state) {
    const double start = processCpuSeconds();
    tq::stream::FilePlaybackSource s(51, true);
    openFile(s, file);
    size_t n = 0;
    for (tq::rtmp::MediaMessage* m = nullptr; s.take(&m) == tq::stream::FilePlaybackSource::Take::kMessage; m = nullptr) {
      benchmark::DoNotOptimize(m->data());
      m->release();
      ++n;
    }
    state.SetIterationTime(processCpuSeconds() - start);
    samples = n;
  }
  state.counters["messages"] = double(samples);
}
BENCHMARK(BM_Mp4Demux_Ours)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Mp4Demux_Ffmpeg(benchmark::State& state) {
  const std::string& file = tenMinuteMp4();
  if (file.empty()) return state.SkipWithError("ffmpeg missing");
  for (auto _ : state)
    state.SetIterationTime(
        childCpu({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", file, "-c", "copy", "-f", "null", "-"}));
}
BENCHMARK(BM_Mp4Demux_Ffmpeg)->UseManualTime()->Unit(benchmark::kMillisecond);

// BM_MovieBox2h: a 2-hour MP4's movie box (about 100 000 samples in its
// tables) read until the source has its sample index and says it plays,
// beside `ffprobe -show_format` reading the same box. Goal: below 1.0x.
void BM_MovieBox2h_Ours(benchmark::State& state) {
  const std::string& file = twoHourMp4();
  if (file.empty()) return state.SkipWithError("ffmpeg missing");
  for (auto _ : state) {
    const double start = processCpuSeconds();
    tq::stream::FilePlaybackSource s(51, true);
    openFile(s, file);
    if (!(s.takeEvents() & tq::stream::FilePlaybackSource::kPlayStart)) state.SkipWithError("no start");
    s.close();
    state.SetIterationTime(processCpuSeconds() - start);
  }
}
BENCHMARK(BM_MovieBox2h_Ours)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MovieBox2h_Ffprobe(benchmark::State& state) {
  const std::string& file = twoHourMp4();
  if (file.empty()) return state.SkipWithError("ffmpeg missing");
  for (auto _ : state)
    state.SetIterationTime(childCpu({"ffprobe", "-hide_banner", "-loglevel", "error", "-show_format", file}));
}
BENCHMARK(BM_MovieBox2h_Ffprobe)->UseManualTime()->Unit(benchmark::kMillisecond);

// BM_RandomSeeks: 100 seeks to random times (the same 100 both sides) of
// the 10-minute file, each taken to its first picture's sample, beside 100
// runs of `ffmpeg -ss T -i F -map 0:v -c copy -frames:v 1 -f null` (each a
// process of its own: its start-up and movie box are in its figure, as the
// source's open is in ours). Goal: below 1.0x.
std::vector<uint32_t> seekTimes() {
  std::vector<uint32_t> t;
  uint32_t x = 12345;
  for (int i = 0; i < 100; ++i) {
    x = x * 1103515245u + 12345u;
    t.push_back((x >> 8) % 590000);
  }
  return t;
}

void BM_RandomSeeks_Ours(benchmark::State& state) {
  const std::string& file = tenMinuteMp4();
  if (file.empty()) return state.SkipWithError("ffmpeg missing");
  const std::vector<uint32_t> times = seekTimes();
  size_t landed = 0;
  for (auto _ : state) {
    const double start = processCpuSeconds();
    landed = 0;
    for (uint32_t at : times) {
      tq::stream::FilePlaybackSource s(51, true);
      openFile(s, file);
      s.seek(at);
      s.settle();
      for (tq::rtmp::MediaMessage* m = nullptr; s.take(&m) == tq::stream::FilePlaybackSource::Take::kMessage; m = nullptr) {
        // A picture, not the decoder configuration before it.
        const bool picture = m->type() == 9 && m->length() > 1 && m->data()[1] == 1;
        m->release();
        if (picture) {
          ++landed;
          break;
        }
      }
    }
    state.SetIterationTime(processCpuSeconds() - start);
  }
  state.counters["pictures"] = double(landed);
}
BENCHMARK(BM_RandomSeeks_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RandomSeeks_Ffmpeg(benchmark::State& state) {
  const std::string& file = tenMinuteMp4();
  if (file.empty()) return state.SkipWithError("ffmpeg missing");
  const std::vector<uint32_t> times = seekTimes();
  for (auto _ : state) {
    double cpu = 0;
    for (uint32_t at : times)
      cpu += childCpu({"ffmpeg", "-hide_banner", "-loglevel", "error", "-ss", std::to_string(at / 1000.0), "-i", file,
                       "-map", "0:v", "-c", "copy", "-frames:v", "1", "-f", "null", "-"});
    state.SetIterationTime(cpu);
  }
}
BENCHMARK(BM_RandomSeeks_Ffmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

}  // namespace bench_stream
