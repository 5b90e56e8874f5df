// tq-play's media pipeline: a movie (mediadoc's Doc) asks the zoa.media
// classes what they are, is refused by createPipeline and the format
// queries, then plays a file source into a null sink through a pipeline
// ticked once a frame and disposes it. The traced lines are checked
// whole (the elements' threads hold the virtual clock while they work,
// so each event falls at the same frame every run). A damaged movie of
// the same library (its document class names a class that is not
// there) ends the run with its error and nothing traced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"

namespace mediadoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;
using Bytes = std::vector<uint8_t>;

Bytes mediaMovie(const char* docClass) {
  MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 3000, 30 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(mediadoc::gen::kRecord));
  w.symbolClass({{0, docClass}});
  w.showFrame().showFrame().end();
  return w.file(BodyForm::kPlain);
}

struct MediaRun {
  explicit MediaRun(const char* docClass) {
    bundle = fs::temp_directory_path() / ("tq-play-media-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
    const Bytes movie = mediaMovie(docClass);
    std::ofstream out(bundle / "app" / "main.qpv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  }
  ~MediaRun() { fs::remove_all(bundle); }
  testing::CommandRun run(const std::string& options = "--frames 20") {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless " + options + " " +
                                   (bundle / "app").string() + " 'app:/main.qpv'",
                               120);
  }
  fs::path bundle;
};

TEST(PlayMediaTest, AFileSourceFeedsANullSinkThroughAPipeline) {
  MediaRun m("tq.mediadoc.Doc");
  testing::CommandRun r = m.run();
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string expected =
      "trace: source 1 raw/url,raw/unknown true false\n"
      "trace: empty format caught 0 ArgumentError: canAcceptInput: format argument must not be null\n"
      "trace: null format caught 0 ArgumentError: canProduceOutput: format argument must not be null\n"
      "trace: sink 2 any/any\n"
      "trace: NullSink accepting input type video/x-test\n"
      "trace: sink takes true any/any,video/x-test\n"
      "trace: buffers 0 0 0\n"
      "trace: buffers set 7 4096\n"
      "trace: buffer text/plain abc\n"
      "trace: states 1 2 32 48\n"
      "trace: empty pipeline 0 0 null\n"
      "trace: empty play caught 5000 Error: Error #5000\n"
      "trace: not an element caught 2005 ArgumentError: Error #2005: Parameter 1 is of the incorrect type. "
      "Should be type MediaElement.\n"
      "trace: sink first caught 5000 Error: Error #5000\n"
      // createPipeline offers the source's outputs to the sink.
      "trace: NullSink accepting input type raw/url\n"
      "trace: NullSink accepting input type raw/unknown\n"
      "trace: pipeline 2 true 0 0\n"
      // The first tick: the source found its file and handed its URL on;
      // the sink's thread made it READY, which script sees with its
      // "stateChange"; the sink drained what came.
      "trace: tick 1 0 0 0\n"
      "trace: source event stateChange 0\n"
      "trace: source event inputAvailable 0\n"
      "trace: sink event connectionChange 1\n"
      "trace: sink event stateChange 1\n"
      "trace: NullSink received data\n"
      "trace: sink event inputAvailable 1\n"
      "trace: tick 2 0 0 1\n"
      // The source made READY inside the third tick's listener: the
      // pipeline is ready at the end of that tick.
      "trace: tick 3 0 0 1\n"
      "trace: pipeline state 1 0\n"
      "trace: tick 4 1 1 1\n"
      // This platform plays nothing, and pausing needs PROCESSING.
      "trace: play false 0\n"
      "trace: pause caught 5000 Error: Error #5000\n"
      "trace: tick 5 1 1 1\n"
      "trace: tick 6 1 1 1\n"
      "trace: disposed 0 null null 1\n"
      "trace: done\n";
  EXPECT_EQ(r.traced(), expected) << r.out;
}

TEST(PlayMediaTest, AMovieNamingAMissingDocumentClassEndsWithoutAPipeline) {
  MediaRun m("tq.mediadoc.Missing");
  testing::CommandRun r = m.run();
  EXPECT_EQ(r.traced().find("trace: source"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Error #1065: Variable tq.mediadoc::Missing is not defined."), std::string::npos) << r.out;
}

std::vector<uint8_t> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Interleaved 16-bit stereo samples of a capture WAV or of raw s16le PCM.
std::vector<int16_t> samples(const std::vector<uint8_t>& b, size_t from) {
  std::vector<int16_t> out;
  for (size_t at = from; at + 2 <= b.size(); at += 2) out.push_back(int16_t(b[at] | b[at + 1] << 8));
  return out;
}

// The best signal-to-noise ratio in dB of `want` placed in `got` at a
// frame offset within `window` of `near`.
double bestSnrDb(const std::vector<int16_t>& got, const std::vector<int16_t>& want, size_t near, size_t window) {
  double best = -100;
  for (size_t at = near > window ? near - window : 0; at <= near + window; ++at) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < want.size() && at * 2 + i < got.size(); ++i) {
      signal += double(want[i]) * want[i];
      noise += double(got[at * 2 + i] - want[i]) * (got[at * 2 + i] - want[i]);
    }
    best = std::max(best, noise == 0 ? 200 : 10 * std::log10(signal / noise));
  }
  return best;
}

// An AudioOutput fed by a file source through a pipeline plays the file's
// sound into the mixer: the capture holds ffmpeg's own decode of the MP3
// (the committed fixture and its reference PCM); the volume's bounds, the
// empty route's descriptors and the device manager's refusal as script
// sees them.
TEST(PlayMediaTest, AnAudioOutputPlaysTheFileItIsFedIntoTheMixer) {
  MediaRun m("tq.mediadoc.AudioDoc");
  fs::create_directories(m.bundle / "app" / "sound files");
  fs::copy_file(fs::path(TQ_SOUND_FIXTURES) / "tagged_v23.mp3", m.bundle / "app" / "sound files" / "the tone.mp3");
  const fs::path wav = m.bundle / "out.wav";
  testing::CommandRun r = m.run("--frames 60 --audio-capture '" + wav.string() + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: output 2 raw/url 100\n"
            "trace: volume -1\n"
            "trace: volume 101 caught 1508 ArgumentError: Error #1508: The value specified for argument value is "
            "invalid.\n"
            "trace: volume -2 caught 1508 ArgumentError: Error #1508: The value specified for argument value is "
            "invalid.\n"
            "trace: volume kept -1\n"
            "trace: descriptors 0\n"
            "trace: devices false null\n"
            "trace: new devices caught 2012 ArgumentError: Error #2012: AudioDeviceManager class cannot be "
            "instantiated.\n"
            "trace: output input 1 1\n"
            "trace: done\n")
      << r.out;
  const std::vector<int16_t> got = samples(readFile(wav), 44);
  const std::vector<int16_t> want = samples(readFile(fs::path(TQ_SOUND_FIXTURES) / "tagged_v23.ffmpeg.pcm"), 0);
  ASSERT_EQ(want.size(), 13230u * 2);
  size_t first = 0;
  while (first * 2 < got.size() && std::abs(got[first * 2]) < 200) ++first;
  ASSERT_LT((first + 13230) * 2, got.size() + 2 * 2048) << r.out;
  EXPECT_GT(bestSnrDb(got, want, first, 2048), 40);
}

// What file sources hand on, as a script sink sees it: the native path
// of a file set before the connection, no string data for a source
// connected with no file (and nothing more once a file is set later), and
// the path of a file that is not there all the same.
TEST(PlayMediaTest, FileSourcesHandTheirFilesNativePathsOnAsUrlBuffers) {
  MediaRun m("tq.mediadoc.UrlDoc");
  fs::copy_file(fs::path(TQ_SOUND_FIXTURES) / "tagged_v23.mp3", m.bundle / "app" / "tone.mp3");
  testing::CommandRun r = m.run();
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string app = (m.bundle / "app").string();
  EXPECT_EQ(r.traced(),
            "trace: native " + app + "/tone.mp3\n"
            "trace: native " + app + "/missing.mp3\n"
            "trace: buffer raw/url " + app + "/tone.mp3\n"
            "trace: buffer raw/url null\n"
            "trace: buffer raw/url " + app + "/missing.mp3\n"
            "trace: late file set\n"
            "trace: done\n")
      << r.out;
}

// The audio output fed by a file source on damaged input: a file that is
// not there and one that holds no sound play nothing; a cut MP3 plays the
// frames it holds. Each run ends as the good one does.
TEST(PlayMediaTest, AnAudioOutputFedADamagedOrMissingFilePlaysWhatItHolds) {
  const std::vector<uint8_t> good = readFile(fs::path(TQ_SOUND_FIXTURES) / "tagged_v23.mp3");
  const std::vector<int16_t> want = samples(readFile(fs::path(TQ_SOUND_FIXTURES) / "tagged_v23.ffmpeg.pcm"), 0);
  ASSERT_GT(good.size(), 2000u);
  struct Case {
    const char* what;
    bool present;
    std::vector<uint8_t> bytes;
    bool sound;
  };
  const std::string text = "<html><body>not found</body></html>\n";
  const Case cases[] = {
      {"missing", false, {}, false},
      {"a text body", true, std::vector<uint8_t>(text.begin(), text.end()), false},
      {"empty", true, {}, false},
      {"cut in half", true, std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaRun m("tq.mediadoc.AudioDoc");
    fs::create_directories(m.bundle / "app" / "sound files");
    if (c.present)
      std::ofstream(m.bundle / "app" / "sound files" / "the tone.mp3", std::ios::binary)
          .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    const fs::path wav = m.bundle / "out.wav";
    testing::CommandRun r = m.run("--frames 60 --audio-capture '" + wav.string() + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string traced = r.traced();
    EXPECT_NE(traced.find("trace: output input 1 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(traced.substr(traced.size() - std::min<size_t>(traced.size(), 12)), "trace: done\n") << r.out;
    // The sound's load failure is script's to hear; nobody listens here.
    EXPECT_EQ(traced.find("Error #2044: Unhandled ioError") != std::string::npos, !c.present) << r.out;
    const std::vector<int16_t> got = samples(readFile(wav), 44);
    size_t first = 0;
    while (first * 2 < got.size() && std::abs(got[first * 2]) < 200) ++first;
    if (!c.sound) {
      EXPECT_EQ(first * 2, got.size()) << "sound where none should be";
      continue;
    }
    // The first quarter of ffmpeg's decode of the whole file.
    ASSERT_LT(first * 2 + want.size() / 4, got.size()) << r.out;
    const std::vector<int16_t> head(want.begin(), want.begin() + long(want.size() / 4));
    EXPECT_GT(bestSnrDb(got, head, first, 2048), 40);
  }
}

// A pipeline disposed inside its own tick, by the first sink's listener:
// every element's thread is joined there, the second sink hears the
// buffer it was handed before (its pipeline gone), and the ticks that
// follow deliver nothing more.
TEST(PlayMediaTest, APipelineDisposedInsideItsDeliveryEndsCleanly) {
  MediaRun m("tq.mediadoc.DisposeDoc");
  testing::CommandRun r = m.run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: NullSink accepting input type raw/url\n"
            "trace: NullSink accepting input type raw/unknown\n"
            "trace: NullSink accepting input type raw/url\n"
            "trace: NullSink accepting input type raw/unknown\n"
            "trace: tick 1 3\n"
            "trace: disposed inside 0 null null\n"
            "trace: NullSink received data\n"
            "trace: second input null\n"
            "trace: NullSink received data\n"
            "trace: tick 2 0\n"
            "trace: tick 3 0\n"
            "trace: done\n")
      << r.out;
}

}  // namespace
}  // namespace tq
