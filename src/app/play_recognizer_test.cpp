// tq-play running the recognizer worker's movie (the build's
// workers/vecl.qpv) as a background worker of a probe movie that posts area
// lists over "mainToWorker" and traces each reply from "workerToMain".
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "game/recognizer/pipeline_test_support.h"
#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace veclprobe::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
namespace rt = recognizer::testing;
using recognizer::RawRecord;

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The probe movie carrying the worker's movie and the messages to post.
std::vector<uint8_t> probeMovie(const std::vector<uint8_t>& worker, const std::string& messages) {
  moviewriter::MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(veclprobe::gen::kRecord));
  moviewriter::TagBody movie;
  movie.u16(40).u32(0).bytes(worker);
  w.tag(87, movie);
  moviewriter::TagBody text;
  text.u16(41).u32(0).bytes(std::vector<uint8_t>(messages.begin(), messages.end()));
  w.tag(87, text);
  w.symbolClass({{0, "tq.veclprobe.Probe"}, {40, "tq.veclprobe.VeclMovie"}, {41, "tq.veclprobe.Requests"}});
  w.showFrame().showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

class PlayRecognizer : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-vecl-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  void TearDown() override { fs::remove_all(bundle); }

  testing::CommandRun run(const std::vector<std::string>& messages, int frames = 30) {
    std::string json = "{\"messages\":[";
    for (size_t i = 0; i < messages.size(); ++i) json += (i ? "," : "") + messages[i];
    json += "]}";
    const std::vector<uint8_t> worker = readFile(TQ_VECL_MOVIE);
    EXPECT_FALSE(worker.empty()) << TQ_VECL_MOVIE;
    const std::vector<uint8_t> movie = probeMovie(worker, json);
    std::ofstream(bundle / "app" / "probe.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames " + std::to_string(frames) + " " +
                               (bundle / "app").string() + " 'app:/probe.qpv'");
  }

  // The traced lines of one side: the worker's (marked with its id, the mark
  // taken off) or the main movie's, each in its own order. The worker's end,
  // which the probe asks for after its last reply, is not held for: its
  // state can reach the main movie after the run's last frame, so the main
  // side leaves that last line out.
  static std::string side(const std::string& traced, bool worker) {
    std::istringstream in(traced);
    std::string line, out;
    const std::string mark = "trace: [worker 2] ";
    while (std::getline(in, line)) {
      const bool fromWorker = line.rfind(mark, 0) == 0;
      if (fromWorker != worker) continue;
      out += (fromWorker ? line.substr(mark.size()) : line.substr(7)) + "\n";
    }
    const std::string end = "workerState terminated\n";
    if (!worker && out.size() >= end.size() && out.compare(out.size() - end.size(), end.size(), end) == 0)
      out.resize(out.size() - end.size());
    return out;
  }

  fs::path bundle;
};

TEST_F(PlayRecognizer, TheWorkerAnswersEachAreaListInOrder) {
  std::vector<RawRecord> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(rt::digitAt(1, 3 + i, 100 + 90 * i, 100));
  const testing::CommandRun r = run({
      rt::listJsonOf({rt::digitAt(7, 2, 100, 100)}),
      rt::listJsonOf({rt::minusAt(40, 150), rt::digitAt(1, 4, 120, 100), rt::digitAt(2, 4, 210, 100)}),
      rt::listJsonOf({rt::digitAt(4, 1, 100, 100), rt::digitAt(3, 1, 200, 100), rt::digitAt(6, 1, 300, 100), rt::digitAt(8, 1, 400, 100)}),
      rt::listJsonOf({rt::digitAt(3, 5, 100, 100), rt::commaAt(195, 100), rt::digitAt(5, 5, 220, 100)}),
      rt::listJsonOf(seven),
      rt::listJsonOf({rt::digitAt(2, 6, 100, 100), rt::scribbleAt(220, 100)}),
      // Back to back: the same list again, answered again.
      rt::listJsonOf({rt::digitAt(7, 2, 100, 100)}),
  });
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  EXPECT_EQ(side(traced, false),
            "workerState running\n"
            "sent 7\n"
            "reply -1,7,-1,-1,-1,-1,-1,-1,-1\n"
            "reply -1,1,2,-1,-1,-1,-1,1,-1\n"
            "reply -1,4,3,6,8,-1,-1,-1,-1\n"
            "reply -1,3,5,-1,-1,-1,-1,-1,1\n"
            "reply 10,10,-1,-1,-1,-1,-1,-1,-1\n"
            "reply 10,2,10,-1,-1,-1,-1,-1,-1\n"
            "reply -1,7,-1,-1,-1,-1,-1,-1,-1\n"
            "answered 7\n"
            "")
      << r.out;
  EXPECT_EQ(side(traced, true),
            "Exit M: 001\nExit C: 001\n"
            "Exit C: 002\n"
            "Exit M: 003\nExit C: 002\n"
            "Exit M: 003\n"
            "Exit M: 003\nExit C: 002\n"
            "Exit M: 003\nExit C: 002\n"
            "Exit M: 001\nExit C: 001\n")
      << r.out;
  EXPECT_FALSE(r.has("Error #")) << r.out;
}

// Damaged and hostile messages: one reply each, in order, the unreadable
// ones with one error line each, and the worker answers the good list after
// them; 10^4 lists queued before the first is read are answered one by one.
TEST_F(PlayRecognizer, DamagedAndHostileMessagesGetOneReplyEachAndTheWorkerGoesOn) {
  const std::string seven = rt::listJsonOf({rt::digitAt(7, 2, 100, 100)});
  std::string nanStroke = seven;
  nanStroke.replace(nanStroke.find("\"strokes\":[[") + 12, 0, "\"NaN\",0,");
  const testing::CommandRun r = run({
      "{\"null\":1}",
      "{\"text\":\"12\"}",
      "{\"bytes\":1}",
      "{\"junk\":[[1,2],[3,[4,[5]]]]}",
      "{\"junk\":[[[], \"a\", 0, 30, 30, 999]]}",
      nanStroke,
      "[{\"box\":[0,0,10,10],\"strokes\":[[100,100,110,110]]}]",
      "[]",
      seven,
      "{\"repeat\":9999}",
  }, 120);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  EXPECT_EQ(side(traced, false),
            "workerState running\n"
            "sent 10008\n"
            "reply 10,10,-1,-1,-1,-1,-1,-1,-1\n"
            "repeated 6\n"
            "reply -1,-1,-1,-1,-1,-1,-1,-1,-1\n"
            "reply -1,7,-1,-1,-1,-1,-1,-1,-1\n"
            "repeated 9999\n"
            "answered 10008\n"
            "")
      << r.out;
  const std::string worker = side(traced, true);
  EXPECT_EQ(worker.substr(0, worker.find("Exit")),
            "Error: unreadable request: the message is not an area list\n"
            "Error: unreadable request: the message is not an area list\n"
            "Error: unreadable request: the message is not an area list\n"
            "Error: unreadable request: area 0 is not a six-element Array\n"
            "Error: unreadable request: area 0 has a box value that is not a finite number\n"
            "Error: unreadable request: area 0: stroke 0 has a coordinate that is not a finite number\n"
            "Error: unreadable request: area 0 has a reversed box\n")
      << r.out;
  EXPECT_FALSE(r.has("Error #")) << r.out;
}

// Hostile sizes through the worker: 10^5 equal flat areas in one list (the
// two list tests run over them: the first is a minus, the next the
// separator; then the count refuses) and one stroke of 10^6 points (drawn
// round a circle: a 0).
TEST_F(PlayRecognizer, HugeListsAndStrokesAreAnsweredOnce) {
  const testing::CommandRun r = run({"{\"many\":100000}", "{\"long\":1000000}"}, 60);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(side(r.traced(), false),
            "workerState running\n"
            "sent 2\n"
            "reply 10,10,-1,-1,-1,-1,-1,1,0\n"
            "reply -1,0,-1,-1,-1,-1,-1,-1,-1\n"
            "answered 2\n"
            "")
      << r.out.substr(0, 4000);
  EXPECT_FALSE(r.has("Error")) << r.out.substr(0, 4000);
}

// One request in flight at a time: each reply sends the next.
TEST_F(PlayRecognizer, EachReplyCanSendTheNextRequest) {
  const testing::CommandRun r = run({rt::listJsonOf({rt::digitAt(9, 2, 100, 100)}), "{\"pingpong\":50}"}, 2000);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(side(r.traced(), false),
            "workerState running\n"
            "sent 1\n"
            "reply -1,9,-1,-1,-1,-1,-1,-1,-1\n"
            "repeated 50\n"
            "answered 51\n"
            "")
      << r.out.substr(0, 4000);
}

}  // namespace
}  // namespace tq
