// tq-play run as a program on what goes wrong: a script that never returns,
// damaged movies, a root served over loopback HTTP that is there, missing
// or refused. Every failure must be said in one line and end the program
// with a non-zero status; nothing may hang.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "standin/cfnetwork/loopback_server.h"
#include "vm/exec/pc/record.h"

namespace testdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;
using standin::cfnetwork::testing::LoopbackConnection;
using standin::cfnetwork::testing::LoopbackServer;
using standin::cfnetwork::testing::ReceivedRequest;

std::vector<uint8_t> recordStub() { return testing::recordStubOf(testdoc::gen::kRecord); }

// A script-3 movie of the test record with `documentClass` as symbol 0;
// a script-limits tag of `limitSeconds` when that is not 0.
MovieWriter recordMovie(const std::string& documentClass, uint16_t limitSeconds = 0) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
  if (limitSeconds) {
    moviewriter::TagBody limits;
    limits.u16(256).u16(limitSeconds);
    w.tag(65, limits);
  }
  w.doScriptBlock(0, "", recordStub()).symbolClass({{0, documentClass}});
  w.showFrame().showFrame().end();
  return w;
}

using FailRun = testing::CommandRun;
using testing::runCommand;

class PlayFailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-fail-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  void TearDown() override { fs::remove_all(bundle); }
  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(bundle / "app" / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  FailRun play(const std::string& url, int frames = 10, int killAfter = 60) {
    return runCommand(std::string(TQ_PLAY_PATH) + " --frames " + std::to_string(frames) + " " +
                          (bundle / "app").string() + " '" + url + "'",
                      killAfter);
  }
  fs::path bundle;
};

// A constructor that loops for ever under a 1 s script limit, through
// tq-play's own virtual-clock run loop: the catchable timeout comes after
// the limit, the script catches it and goes on, the uncatchable one ends
// it one more period later; both are said, once each, and the frames go on.
TEST_F(PlayFailTest, ARunawayDocumentClassIsTimedOutThenEnded) {
  put("runaway.qpv", recordMovie("tq.testdoc.Runaway", 1).file(BodyForm::kPlain));
  FailRun r = play("app:/runaway.qpv", 5);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.count("Error #1502: a script ran past the script limit of 1000 ms"), 1u) << r.out;
  EXPECT_EQ(r.count("Error #1503: a script ran past the script limit of 1000 ms"), 1u) << r.out;
  EXPECT_LT(r.at("Error #1502"), r.at("Error #1503")) << r.out;
  EXPECT_LT(r.at("Error #1503"), r.at("frame 1")) << r.out;
  EXPECT_FALSE(r.has("document class constructed")) << r.out;
  // Each timeout comes at most one watchdog wake (1 s) after its deadline:
  // about 4 s at worst, far below the kill.
  EXPECT_LT(r.seconds, 20.0) << r.out;
}

// A movie of the test record with `padding` bytes of binary data before
// its frames (a body to cut).
MovieWriter paddedMovie(size_t padding) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
  std::vector<uint8_t> bytes(padding);
  for (size_t i = 0; i < padding; ++i) bytes[i] = uint8_t(i * 131 + (i >> 7));
  moviewriter::TagBody data;
  data.u16(40).u32(0).bytes(bytes);
  w.tag(87, data);
  w.doScriptBlock(0, "", recordStub()).symbolClass({{0, "tq.testdoc.Doc"}}).showFrame().showFrame().end();
  return w;
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

// Damaged roots, each said in one line that names its cause, with a
// failing status (1: the load failed, 3: the player aborted) and no frame;
// the whole movie, in each body form, still plays.
TEST_F(PlayFailTest, DamagedRootsSayTheirCauseInOneLine) {
  const MovieWriter movie = paddedMovie(3000);
  const std::vector<uint8_t> plain = movie.file(BodyForm::kPlain), zlib = movie.file(BodyForm::kZlib),
                             lzma = movie.file(BodyForm::kLzma);
  const std::string whole = std::to_string(plain.size());
  struct Case {
    std::string name;
    std::vector<uint8_t> file;
    std::string line;  // the whole line, or its start
    int status;
  };
  const std::string bad = "Error: app:/bad.qpv: ";
  std::vector<Case> cases;
  for (size_t n : {1, 2, 3, 5, 7, 8, 12, 20, 21, 25, 29})
    cases.push_back({"plain cut at " + std::to_string(n), cut(plain, n), bad + "truncated header at byte " + std::to_string(n), 1});
  for (size_t n : {2, 5, 8, 12, 20, 29})
    cases.push_back({"zlib cut at " + std::to_string(n), cut(zlib, n), bad + "truncated header at byte " + std::to_string(n), 1});
  for (size_t n : {8, 12, 16, 17, 20})
    cases.push_back({"lzma cut at " + std::to_string(n), cut(lzma, n), bad + "truncated header at byte " + std::to_string(n), 1});
  cases.push_back({"empty", {}, bad + "no data", 1});
  cases.push_back({"plain body cut", cut(plain, 1500), bad + "body ends at 1500 of " + whole + " bytes", 1});
  cases.push_back({"zlib body cut", cut(zlib, zlib.size() / 2), bad + "body ends at ", 1});
  cases.push_back({"lzma body cut", cut(lzma, lzma.size() / 2), bad + "body ends at ", 1});
  {
    // A binary-data tag that claims more than the movie holds.
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
    const std::string at = std::to_string(w.image().size());
    w.tagWithLength(87, 100000, true, std::vector<uint8_t>(40, 7)).showFrame().end();
    cases.push_back({"tag past the end", w.file(BodyForm::kPlain), "player aborted: tag overruns its movie at offset " + at, 3});
    cases.push_back({"zlib tag past the end", w.file(BodyForm::kZlib), "player aborted: tag overruns its movie at offset " + at, 3});
  }
  {
    MovieWriter w(14);
    w.frameHeader(0, -2000, 0, 8000, 60 << 8, 1).fileAttributes(8).showFrame().end();
    const std::string line = bad + "bad frame rectangle (x 0 to -2000, y 0 to 8000 twips)";
    cases.push_back({"negative frame rectangle", w.file(BodyForm::kPlain), line, 1});
    cases.push_back({"zlib negative frame rectangle", w.file(BodyForm::kZlib), line, 1});
  }
  {
    MovieWriter w = paddedMovie(200);
    const int32_t real = int32_t(w.image().size());
    w.setDeclaredLength(real - 30);
    // A plain body is the file: its length says the declared one is short
    // (the player then aborts on the cut tag, but the first cause is said).
    cases.push_back({"declared length short", w.file(BodyForm::kPlain),
                     bad + "declared length " + std::to_string(real - 30) + " is shorter than the body (" +
                         std::to_string(real) + " bytes)",
                     3});
    // A compressed body ends where the declared length does: the cut tag
    // is what shows.
    cases.push_back({"zlib declared length short", w.file(BodyForm::kZlib),
                     "player aborted: tag overruns its movie at offset ", 3});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    put("bad.qpv", k.file);
    FailRun r = play("app:/bad.qpv", 3);
    EXPECT_EQ(r.status, k.status) << r.out;
    EXPECT_EQ(r.count("\n"), 1u) << r.out;
    EXPECT_EQ(r.out.rfind(k.line, 0), 0u) << r.out;
    EXPECT_FALSE(r.has("frame 0")) << r.out;
  }
  // Roots that never arrive say why, too.
  const std::pair<const char*, const char*> unreachable[] = {
      {"app:/missing.qpv", "Error: app:/missing.qpv: the file cannot be opened\n"},
      {"app:/../x.qpv", "Error: app:/../x.qpv: refused: the URL climbs out of its folder\n"},
  };
  for (const auto& [url, line] : unreachable) {
    FailRun r = play(url, 3);
    EXPECT_EQ(r.status, 1) << url;
    EXPECT_EQ(r.out, line) << url;
  }
  for (const auto* file : {&plain, &zlib, &lzma}) {
    put("good.qpv", *file);
    FailRun r = play("app:/good.qpv", 3);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("document class constructed")) << r.out;
  }
}

std::vector<uint8_t> readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Root content that is no movie, no whole image and no page is refused in
// one line with exit 1, however it is damaged: random bytes and a line of
// text (no movie signature, no page's opening tag), images cut inside
// their pictures (made by ffmpeg, and the system's own where present) and
// a movie whose stage has no pixel. The same images whole, and a page,
// still play.
TEST_F(PlayFailTest, RootContentThatCannotBeShownIsRefusedAloud) {
  struct Case {
    std::string name;
    std::vector<uint8_t> file;
    std::string line;  // the whole line, or its start; empty: it plays
  };
  const std::string bad = "Error: app:/bad: ";
  const std::string unknown = bad + "unknown content kind (neither a movie, an image nor an HTML page)\n";
  std::vector<Case> cases;
  std::vector<uint8_t> noise(200);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t((i * 151 + 7) ^ (i >> 3));
  noise[0] = 0x13;
  cases.push_back({"random bytes", noise, unknown});
  const std::string text = "hello there, this is one line of text\n";
  cases.push_back({"one line of text", std::vector<uint8_t>(text.begin(), text.end()), unknown});
  const std::string page = "<!DOCTYPE html>\n<html><body>hello</body></html>\n";
  cases.push_back({"a page", std::vector<uint8_t>(page.begin(), page.end()), ""});
  std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
  if (std::system("ffmpeg -version > /dev/null 2>&1") == 0) {
    for (const char* ext : {"png", "jpg", "gif"}) {
      const fs::path out = bundle / (std::string("peer.") + ext);
      const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=96x64 -frames:v 1 '" +
                              out.string() + "'";
      if (std::system(cmd.c_str()) == 0) images.push_back({std::string("ffmpeg ") + ext, readBytes(out)});
    }
  }
  for (const char* path : {"/usr/share/pixmaps/debian-logo.png", "/usr/share/doc/nodejs/full-white-stripe.jpg",
                           "/usr/share/doc/libxslt1-dev/html/node.gif"})
    if (fs::exists(path)) images.push_back({path, readBytes(path)});
  ASSERT_FALSE(images.empty()) << "no image file to cut: ffmpeg and the system's images are missing";
  for (const auto& [name, file] : images) {
    ASSERT_GT(file.size(), 100u) << name;
    const bool png = file[0] == 0x89, jpeg = file[0] == 0xFF;
    const std::string kind = png ? "a PNG image" : jpeg ? "a JPEG image" : "a GIF image";
    cases.push_back({name, file, ""});
    cases.push_back({name + " cut in half", cut(file, file.size() / 2), bad + kind + " that is cut or damaged: "});
    if (jpeg)
      cases.push_back({name + " without its end marker", cut(file, file.size() - 2),
                       bad + kind + " that is cut or damaged: the file ends before its end-of-image marker (" +
                           std::to_string(file.size() - 2) + " bytes)\n"});
  }
  {
    MovieWriter w(14);
    w.frameHeader(0, 0, 0, 0, 60 << 8, 1).fileAttributes(8).showFrame().end();
    cases.push_back({"a 0 x 0 stage", w.file(BodyForm::kPlain), bad + "empty frame rectangle (x 0 to 0, y 0 to 0 twips)\n"});
    MovieWriter thin(14);
    thin.frameHeader(0, 19, 0, 8000, 60 << 8, 1).fileAttributes(8).showFrame().end();
    cases.push_back({"a stage not a pixel wide", thin.file(BodyForm::kZlib),
                     bad + "empty frame rectangle (x 0 to 19, y 0 to 8000 twips)\n"});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    put("bad", k.file);
    FailRun r = play("app:/bad", 3);
    if (k.line.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(r.has("frame 0")) << r.out;
      EXPECT_FALSE(r.has("Error")) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.count("\n"), 1u) << r.out;
    EXPECT_EQ(r.out.rfind(k.line, 0), 0u) << r.out;
    EXPECT_FALSE(r.has("frame 0")) << r.out;
    EXPECT_FALSE(r.has("document class")) << r.out;
  }
}

// The root over loopback HTTP, through the network stream: the response
// arrives before the virtual-clock loop runs its frames, every time (the
// stream holds the host clock until its last event is posted). The movie
// is large enough to take many blocks and the queue's back-pressure.
TEST_F(PlayFailTest, AnHttpRootPlaysWithinSixtyFrames) {
  MovieWriter w = recordMovie("tq.testdoc.Doc");
  std::vector<uint8_t> padding(3 << 20);
  for (size_t i = 0; i < padding.size(); ++i) padding[i] = uint8_t(i * 131 + (i >> 9));
  moviewriter::TagBody data;
  data.u16(40).u32(0).bytes(padding);
  MovieWriter big(14);
  big.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).tag(87, data);
  big.doScriptBlock(0, "", recordStub()).symbolClass({{0, "tq.testdoc.Doc"}}).showFrame().showFrame().end();
  const std::vector<uint8_t> small = w.file(BodyForm::kZlib), large = big.file(BodyForm::kPlain);
  LoopbackServer server([&](const ReceivedRequest& r, LoopbackConnection& c) {
    const std::vector<uint8_t>* body = r.path() == "/m.qpv" ? &small : r.path() == "/big.qpv" ? &large : nullptr;
    if (!body) {
      c.write("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
      return;
    }
    c.write("HTTP/1.1 200 OK\r\nContent-Type: application/x-tidewater-glint\r\nContent-Length: " +
            std::to_string(body->size()) + "\r\n\r\n" + std::string(body->begin(), body->end()));
  });
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    const char* path = run % 4 == 3 ? "/big.qpv" : "/m.qpv";
    FailRun r = play(server.url(path), 60);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("frame 0")) << r.out;
    EXPECT_TRUE(r.has("document class constructed")) << r.out;
    EXPECT_FALSE(r.has("Error")) << r.out;
  }
  EXPECT_EQ(server.requests().size(), 20u);

  // Not there: one line naming the answer, a failing status.
  FailRun missing = play(server.url("/none.qpv"), 60);
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_EQ(missing.out, "Error: " + server.url("/none.qpv") + ": the server answered 404\n");
  EXPECT_FALSE(missing.has("frame 0")) << missing.out;
}

// No server at the port: the connection's failure is said.
TEST_F(PlayFailTest, AnHttpRootWithNoServerFailsAloud) {
  int port;
  {
    LoopbackServer gone([](const ReceivedRequest&, LoopbackConnection&) {});
    port = gone.port();
  }
  FailRun r = play("http://127.0.0.1:" + std::to_string(port) + "/m.qpv", 60);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, "Error: http://127.0.0.1:" + std::to_string(port) + "/m.qpv: could not connect to the server\n");
  EXPECT_FALSE(r.has("frame 0")) << r.out;
}

}  // namespace
}  // namespace tq
