// tq-play's script Loader: a movie whose document class (loaderdoc's Doc)
// loads, one after the other, a movie of its own folder (its document
// class draws a red square), a PNG libpng wrote, a missing file, a text
// file, a movie cut short and the first movie again from bytes it
// carries, tracing every loader-info event. The traced lines are checked
// whole (order, texts, counts); the last captured frame shows the loaded
// movie and the image, each under its Loader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bitmap/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "play_test_support.h"

namespace loaderdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;
using Bytes = std::vector<uint8_t>;

class PlayLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-loader-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  // TQ_PLAY_KEEP_BUNDLE=1 keeps the folder.
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(bundle);
  }
  void put(const std::string& name, const Bytes& bytes) {
    std::ofstream out(bundle / "app" / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The loaded movie: 100 x 75 pixels at 30 frames a second, two frames,
  // its document class Child.
  static Bytes childMovie() {
    MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 1500, 30 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(loaderdoc::gen::kRecord));
    w.symbolClass({{0, "tq.loaderdoc.Child"}});
    w.showFrame().showFrame().end();
    return w.file(BodyForm::kPlain);
  }
  static Bytes mainMovie(const Bytes& child) {
    MovieWriter w(14);
    w.frameHeader(0, 4000, 0, 3000, 30 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(loaderdoc::gen::kRecord));
    TagBody data;
    data.u16(7).u32(0).bytes(child);
    w.tag(87, data);
    w.symbolClass({{7, "tq.loaderdoc.ChildBytes"}, {0, "tq.loaderdoc.Doc"}});
    w.showFrame().showFrame().end();
    return w.file(BodyForm::kPlain);
  }
  fs::path bundle;
};

TEST_F(PlayLoaderTest, ALoaderPlaysAMovieAndAnImageAndReportsEachFailedLoad) {
  const Bytes child = childMovie();
  put("main.qpv", mainMovie(child));
  put("child.qpv", child);
  // Cut inside its first frame: the header reads, no frame is whole.
  put("cut.qpv", Bytes(child.begin(), child.begin() + long(child.size() / 2)));
  const std::string text = "plain words, no kind of content\n";
  put("notes.txt", Bytes(text.begin(), text.end()));
  // A 16 x 16 blue PNG, written by libpng.
  GoldenImage pic;
  pic.w = pic.h = 16;
  for (int i = 0; i < 16 * 16; ++i) pic.rgba.insert(pic.rgba.end(), {0x20, 0x60, 0xE0, 0xFF});
  ASSERT_TRUE(writeGoldenPng((bundle / "app" / "pic.png").string(), pic));
  const auto picSize = fs::file_size(bundle / "app" / "pic.png");

  const fs::path frames = bundle / "frames";
  testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 40 --capture-dir " +
                                                  frames.string() + " " + (bundle / "app").string() +
                                                  " 'app:/main.qpv'",
                                              120);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string error2029 = "caught Error: Error #2029: This URLStream object does not have a stream opened.\n";
  const std::string refused = "caught Error: Error #2069: The Loader class does not implement this method.\n";
  const std::string expected =
      "trace: idle null null null 0 true true\n"
      "trace: idle width caught Error: Error #2099: The loading object is not sufficiently loaded to provide this "
      "information.\n"
      "trace: idle close " + error2029 +
      "trace: add child " + refused +
      "trace: remove child at " + refused +
      "trace: null request caught TypeError: Error #2007: Parameter request must be non-null.\n"
      "trace: null bytes caught TypeError: Error #2007: Parameter bytes must be non-null.\n"
      "trace: empty bytes caught ArgumentError: Error #2100: The ByteArray parameter in Loader.loadBytes() must "
      "have length greater than 0.\n"
      // The movie: its document class is built before "init".
      "trace: load child.qpv\n"
      "trace: started null 0\n"
      "trace: open app:/child.qpv\n"
      "trace: child constructed 0\n"
      "trace: init application/x-tidewater-glint 100 75 true true\n"
      "trace: movie 14 3 30 true\n"
      "trace: complete " + std::to_string(child.size()) + " " + std::to_string(child.size()) +
      " true app:/child.qpv\n"
      "trace: close after " + error2029 +
      // The image, wrapped into a movie of its own.
      "trace: load pic.png\n"
      "trace: started null 0\n"
      "trace: open app:/pic.png\n"
      "trace: init image/png 16 16 true true\n"
      "trace: image version caught Error: Error #2098: The loading object is not a .qpv file, you cannot request QPV "
      "properties from it.\n"
      "trace: complete " + std::to_string(picSize) + " " + std::to_string(picSize) + " true app:/pic.png\n"
      "trace: close after " + error2029 +
      // Nothing there: never opened.
      "trace: load missing.png\n"
      "trace: started null 0\n"
      "trace: ioError 2035 Error #2035: URL Not Found. URL: app:/missing.png null\n"
      // Data of no kind: opened, then refused.
      "trace: load notes.txt\n"
      "trace: started null 0\n"
      "trace: open app:/notes.txt\n"
      "trace: ioError 2036 Error #2036: Load Never Completed. URL: app:/notes.txt null\n"
      // A movie cut inside its first frame shows what arrived.
      "trace: load cut.qpv\n"
      "trace: started null 0\n"
      "trace: open app:/cut.qpv\n"
      "trace: init application/x-tidewater-glint 100 75 true true\n"
      "trace: complete " + std::to_string(child.size() / 2) + " " + std::to_string(child.size() / 2) +
      " true app:/cut.qpv\n"
      "trace: close after " + error2029 +
      // The bytes at hand: no "open"; the content's URL is the loader's.
      "trace: load bytes\n"
      "trace: started null\n"
      "trace: child constructed 0\n"
      "trace: init application/x-tidewater-glint 100 75 true true\n"
      "trace: movie 14 3 30 true\n"
      "trace: complete " + std::to_string(child.size()) + " " + std::to_string(child.size()) +
      " true app:/main.qpv\n"
      "trace: close after " + error2029 +
      "trace: unload\n"
      "trace: unloaded null null\n"
      "trace: done\n";
  EXPECT_EQ(r.traced(), expected) << r.out;
  EXPECT_FALSE(r.has("Error: app:/")) << r.out;  // the script heard its failures

  // The last frame: the movie's red square at the origin, the blue image
  // 60 pixels to the right, the stage's white elsewhere.
  GoldenImage last;
  int count = 0;
  for (;; ++count) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.png", count);
    GoldenImage g;
    if (!readGoldenPng((frames / name).string(), g)) break;
    last = std::move(g);
  }
  ASSERT_GT(count, 0) << r.out;
  ASSERT_EQ(last.w, 200);
  ASSERT_EQ(last.h, 150);
  auto rgb = [&](int x, int y) {
    const uint8_t* p = &last.rgba[(size_t(y) * size_t(last.w) + size_t(x)) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  for (int y : {0, 20, 39})
    for (int x : {0, 20, 39}) EXPECT_EQ(rgb(x, y), 0xE02020u) << x << "," << y;
  for (int y : {0, 8, 15})
    for (int x : {60, 68, 75}) EXPECT_EQ(rgb(x, y), 0x2060E0u) << x << "," << y;
  for (auto [x, y] : {std::pair{45, 20}, {80, 8}, {150, 100}, {20, 45}}) EXPECT_EQ(rgb(x, y), 0xFFFFFFu) << x << "," << y;
}

}  // namespace
}  // namespace tq
