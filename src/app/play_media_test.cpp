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
  testing::CommandRun run() {
    return testing::runCommand(
        std::string(TQ_PLAY_PATH) + " --headless --frames 20 " + (bundle / "app").string() + " 'app:/main.qpv'", 120);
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
      // the sink's thread made it READY; the sink drained what came.
      "trace: tick 1 0 0 1\n"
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

}  // namespace
}  // namespace tq
