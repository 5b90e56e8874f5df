// tq-play's script Loader: a movie whose document class (loaderdoc's Doc)
// loads, one after the other, a movie of its own folder (its document
// class draws a red square), a PNG libpng wrote, a missing file, a text
// file, a movie cut short and the first movie again from bytes it
// carries, tracing every loader-info event. The traced lines are checked
// whole (order, texts, counts); the last captured frame shows the loaded
// movie and the image, each under its Loader. A KTF texture container
// loads as an image of its texture; then the PNG, a script-2 movie and the
// movie again go to requested content parents (the script-2 movie and the
// parent whose addChild throws leave their content with the Loader); a
// script-3 movie importing from a script-2 one tells its loader info of
// the refusal, and a movie URL's query becomes the content's parameters.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "bitmap/jpegxr/reference_pictures.h"
#include "movie_writer.h"
#include "play_test_support.h"

namespace loaderdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace loaderpeer::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;
using Bytes = std::vector<uint8_t>;

// The last frame a run captured into dir (empty when it wrote none) and
// an RGB reader of its pixels.
GoldenImage lastFrame(const fs::path& dir) {
  GoldenImage last;
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.png", i);
    GoldenImage g;
    if (!readGoldenPng((dir / name).string(), g)) break;
    last = std::move(g);
  }
  return last;
}

uint32_t rgbAt(const GoldenImage& g, int x, int y) {
  const uint8_t* p = &g.rgba[(size_t(y) * size_t(g.w) + size_t(x)) * 4];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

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
  // tq-play run headless on the bundle's app folder with `options`, to open
  // `url`, given `seconds`.
  testing::CommandRun play(const std::string& options, const std::string& url, int seconds = 120) const {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless " + options + " " + (bundle / "app").string() +
                                   " '" + url + "'",
                               seconds);
  }
  // The loaded movie: 100 x 75 pixels at 30 frames a second, two frames,
  // its document class Child.
  // `padding` bytes of binary data in its first frame make it larger.
  static Bytes childMovie(size_t padding = 0) {
    MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 1500, 30 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(loaderdoc::gen::kRecord));
    if (padding) {
      TagBody data;
      data.u16(900).u32(0).bytes(Bytes(padding, 0x5a));
      w.tag(87, data);
    }
    w.symbolClass({{0, "tq.loaderdoc.Child"}});
    w.showFrame().showFrame().end();
    return w.file(BodyForm::kPlain);
  }
  // A two-frame script-3 movie of `version` whose document class is
  // `documentClass` of `record` (none: a movie without code).
  static Bytes documentMovie(int version, const pc::AotAbcInfo* record, const char* documentClass) {
    MovieWriter w(static_cast<uint8_t>(version));
    w.frameHeader(0, 4000, 0, 3000, 30 << 8, 2).fileAttributes(8);
    if (record) {
      w.doScriptBlock(0, "", testing::recordStubOf(*record));
      w.symbolClass({{0, documentClass}});
    }
    w.showFrame().showFrame().end();
    return w.file(BodyForm::kPlain);
  }
  // The loading movie: child as its binary data ChildBytes, its document
  // class `documentClass`.
  static Bytes mainMovie(const Bytes& child, const char* documentClass = "tq.loaderdoc.Doc") {
    MovieWriter w(14);
    w.frameHeader(0, 4000, 0, 3000, 30 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(loaderdoc::gen::kRecord));
    TagBody data;
    data.u16(7).u32(0).bytes(child);
    w.tag(87, data);
    w.symbolClass({{7, "tq.loaderdoc.ChildBytes"}, {0, documentClass}});
    w.showFrame().showFrame().end();
    return w.file(BodyForm::kPlain);
  }
  // Puts the loaded files beside main.qpv (`child` the loaded movie).
  void putFiles(const Bytes& child) {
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
    // Its header whole, its pixel data cut short.
    std::ifstream in(bundle / "app" / "pic.png", std::ios::binary);
    const Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    put("cutpic.png", Bytes(png.begin(), png.begin() + 50));
    put("tex.ktf", testing::ktfTestContainer({}));
    std::ifstream jxr(std::string(TQ_JXR_TESTDATA) + "/rgb20x17_lossless.jxr", std::ios::binary);
    put("pic.jxr", Bytes((std::istreambuf_iterator<char>(jxr)), std::istreambuf_iterator<char>()));
    // A script-2 movie (no script-3 attribute): one empty frame.
    MovieWriter old(14);
    old.frameHeader(0, 2000, 0, 1500, 30 << 8, 1);
    old.showFrame().end();
    put("old.qpv", old.file(BodyForm::kPlain));
    // A script-2 library exporting a box, and a script-3 movie importing
    // it (refused across the boundary: nothing is bound, the movie plays).
    MovieWriter lib(8);
    lib.frameHeader(0, 2000, 0, 1500, 30 << 8, 1);
    lib.rectangleShape(1, 0, 400, 0, 400, 0x00ff00ff);
    lib.exportAssets({{1, "box"}});
    lib.showFrame().end();
    put("lib.qpv", lib.file(BodyForm::kPlain));
    MovieWriter rsl(10);
    rsl.frameHeader(0, 2000, 0, 1500, 30 << 8, 1).fileAttributes(8);
    rsl.importAssets("lib.qpv", {{5, "box"}}, true);
    rsl.showFrame().end();
    put("rsl.qpv", rsl.file(BodyForm::kPlain));
  }
  fs::path bundle;
};

// The loads of a child under 64 KB (read inside the stream's start) and of
// one over it (read on the stream factory's kept reading threads, a
// thousand of its loads started and stopped one after another among them):
// the same events in the same order.
class PlayLoaderSizes : public PlayLoaderTest, public ::testing::WithParamInterface<size_t> {};
INSTANTIATE_TEST_SUITE_P(ChildSizes, PlayLoaderSizes, ::testing::Values(size_t(0), size_t(200000)));

TEST_P(PlayLoaderSizes, ALoaderPlaysAMovieAndAnImageAndReportsEachFailedLoad) {
  const Bytes child = childMovie(GetParam());
  ASSERT_EQ(child.size() > 65536, GetParam() > 0);
  putFiles(child);
  const auto picSize = fs::file_size(bundle / "app" / "pic.png");
  const auto ktfSize = fs::file_size(bundle / "app" / "tex.ktf");
  const auto jxrSize = fs::file_size(bundle / "app" / "pic.jxr");
  const auto rslSize = fs::file_size(bundle / "app" / "rsl.qpv");
  const std::string queried = "child.qpv?a=1&b=two+words&c&=x&resourceModuleURLs=r#d=4";
  // The lossless file's pixel (3, 3) as the reference decoder gives it.
  const testing::ReferencePicture jxrPixels =
      testing::readReferencePicture(std::string(TQ_JXR_TESTDATA) + "/expected/rgb20x17_lossless.pnm");
  ASSERT_EQ(jxrPixels.width, 20);
  const auto oldSize = fs::file_size(bundle / "app" / "old.qpv");

  const fs::path frames = bundle / "frames";
  testing::CommandRun r = play("--frames 80 --capture-dir " + frames.string(), "app:/main.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string error2029 = "caught Error: Error #2029: This URLStream object does not have a stream opened.\n";
  const std::string refused = "caught Error: Error #2069: The Loader class does not implement this method.\n";
  const std::string notALoader =
      "caught Error: Error #2194: Parameter LoaderContext.requestedContentParent cannot be a Loader.\n";
  // The loaded movie's lines from "init" to the end of its load, with its
  // "parent" line and URL.
  auto childInit = [&](const std::string& parent, const std::string& url) {
    return "trace: init application/x-tidewater-glint 100 75 [object tq.loaderdoc::Child] true\n"
           "trace: parent " + parent + "\n"
           "trace: movie 14 3 30 true\n"
           "trace: perspective 55 (x=50, y=37.5)\n"
           "trace: complete " + std::to_string(child.size()) + " " + std::to_string(child.size()) + " true " + url +
           "\n"
           "trace: close after " + error2029;
  };
  // pic.png's lines, with its "parent" line: content under the Loader,
  // the Loader's child count, the Loader under the document, content in
  // the requested parent.
  auto picLoad = [&](const std::string& parent) {
    return "trace: load pic.png\n"
           "trace: started null 0\n"
           "trace: open app:/pic.png\n"
           "trace: init image/png 16 16 [object glint.display::Bitmap] true\n"
           "trace: parent " + parent + "\n"
           "trace: image version caught Error: Error #2098: The loading object is not a .qpv file, you cannot "
           "request QPV properties from it.\n"
           "trace: bitmap 0 16 16 16 " + std::to_string(0xFF2060E0u) + "\n"
           "trace: complete " + std::to_string(picSize) + " " + std::to_string(picSize) + " true app:/pic.png\n"
           "trace: close after " + error2029;
  };
  const std::string expected =
      // The document took the root's node although a Loader was made
      // first (as a field's initialiser is).
      "trace: document root1 false null\n"
      "trace: idle null null null 0 true true\n"
      "trace: idle width caught Error: Error #2099: The loading object is not sufficiently loaded to provide this "
      "information.\n"
      "trace: idle close " + error2029 +
      "trace: add child " + refused +
      "trace: remove child at " + refused +
      "trace: null request caught TypeError: Error #2007: Parameter request must be non-null.\n"
      "trace: digest caught Error: Error #2042: The digest property is not supported by this load operation.\n"
      "trace: null bytes caught TypeError: Error #2007: Parameter bytes must be non-null.\n"
      "trace: empty bytes caught ArgumentError: Error #2100: The ByteArray parameter in Loader.loadBytes() must "
      "have length greater than 0.\n"
      "trace: bytes policy caught Error: Error #2115: Parameter LoaderContext.checkPolicyFile must "
      "be false.\n"
      "trace: decoding policy caught ArgumentError: Error #2008: Parameter imageDecodingPolicy must be one of the "
      "accepted values.\n"
      "trace: null decoding policy caught ArgumentError\n"
      "trace: loader as parent " + notALoader +
      "trace: loader as parent of bytes " + notALoader +
      "trace: still idle null null\n"
      // The movie: its document class is built before "init".
      "trace: load child.qpv\n"
      "trace: started null 0\n"
      "trace: open app:/child.qpv\n"
      "trace: child constructed 0 app:/child.qpv 1\n" +
      childInit("true 1 true false", "app:/child.qpv") +
      // The image, wrapped into a movie of its own: the Bitmap it places is
      // the content, at the Loader's origin, its BitmapData the PNG's
      // pixels (opaque 0x2060E0).
      picLoad("true 1 true false") +
      // Nothing there: never opened.
      "trace: load missing.png\n"
      "trace: started null 0\n"
      "trace: ioError 2035 Error #2035: URL Not Found. URL: app:/missing.png null\n"
      // Data of no kind: it arrived whole, so the load completes and then
      // fails for its type (no "init", no "complete").
      "trace: load notes.txt\n"
      "trace: started null 0\n"
      "trace: open app:/notes.txt\n"
      "trace: ioError 2124 Error #2124: Loaded file is an unknown type. URL: app:/notes.txt null\n"
      // A movie cut inside its first frame never loaded: no "init", and
      // its end is a failure, not "complete".
      "trace: load cut.qpv\n"
      "trace: started null 0\n"
      "trace: open app:/cut.qpv\n"
      "trace: ioError 2036 Error #2036: Load Never Completed. URL: app:/cut.qpv null\n"
      // The bytes at hand: no "open"; the content's URL is the loader's.
      "trace: load bytes\n"
      "trace: started null\n"
      "trace: child constructed 0 app:/main.qpv 1\n" +
      childInit("true 1 false false", "app:/main.qpv") +
      "trace: unload\n"
      "trace: unloaded null null\n"
      // A thousand loads: one is heard.
      "trace: many loads null\n"
      "trace: open app:/child.qpv\n"
      "trace: child constructed 0 app:/child.qpv 1\n" +
      childInit("true 1 false false", "app:/child.qpv") +
      // Closed at once: no event.
      "trace: closed twice " + error2029 +
      // A texture container: an image of its texture's size.
      "trace: load tex.ktf\n"
      "trace: started null 0\n"
      "trace: open app:/tex.ktf\n"
      // Its Bitmap shows the container as a bitmap does: the sheet of every
      // level (24 x 12), level 0 at the top left.
      "trace: init image/ktf 8 8 [object glint.display::Bitmap] true\n"
      "trace: parent true 1 false false\n"
      "trace: image version caught Error: Error #2098: The loading object is not a .qpv file, you cannot request QPV "
      "properties from it.\n"
      "trace: bitmap 0 24 24 12 " + std::to_string(0xFFFF0000u) + "\n"
      "trace: complete " + std::to_string(ktfSize) + " " + std::to_string(ktfSize) + " true app:/tex.ktf\n"
      "trace: close after " + error2029 +
      // The image for a requested parent: the parent's addChild takes the
      // content before "init"; the Loader keeps no child.
      picLoad("false 0 false true") +
      // Script-2 content may not move (2180): it stays with the Loader and
      // "asyncError" 2195 carries the error, before "init".
      "trace: load old.qpv\n"
      "trace: started null 0\n"
      "trace: open app:/old.qpv\n"
      "trace: asyncError 2180 Error #2195: Error thrown as Loader called addChild. ArgumentError: Error #2180: It is "
      "illegal to move script-2 content to a different part of the displayList when it has been loaded into script-3 "
      "content. true\n"
      "trace: init application/x-tidewater-glint 100 75 [object glint.display::MovieClip] true\n"
      "trace: parent true 1 false false\n"
      "trace: complete " + std::to_string(oldSize) + " " + std::to_string(oldSize) + " true app:/old.qpv\n"
      "trace: close after " + error2029 +
      // A parent whose addChild throws: the same, with its error.
      "trace: load child.qpv\n"
      "trace: started null 0\n"
      "trace: open app:/child.qpv\n"
      "trace: child constructed 0 app:/child.qpv 1\n"
      "trace: asyncError 0 Error #2195: Error thrown as Loader called addChild. Error: no room true\n" +
      childInit("true 1 false false", "app:/child.qpv") +
      // A PNG whose header reads but whose pixels are cut short never
      // loaded: no "init", no content.
      "trace: load cutpic.png\n"
      "trace: started null 0\n"
      "trace: open app:/cutpic.png\n"
      "trace: ioError 2036 Error #2036: Load Never Completed. URL: app:/cutpic.png null\n"
      // A JPEG XR file: an image of its size showing its pixels.
      "trace: load pic.jxr\n"
      "trace: started null 0\n"
      "trace: open app:/pic.jxr\n"
      "trace: init image/jpegxr 20 17 [object glint.display::Bitmap] true\n"
      "trace: parent true 1 false false\n"
      "trace: image version caught Error: Error #2098: The loading object is not a .qpv file, you cannot request QPV "
      "properties from it.\n"
      "trace: bitmap 0 20 20 17 " + std::to_string(jxrPixels.argb[3 * 20 + 3]) + "\n"
      "trace: complete " + std::to_string(jxrSize) + " " + std::to_string(jxrSize) + " true app:/pic.jxr\n"
      "trace: close after " + error2029 +
      // A script-3 movie importing from a script-2 one: its loader info
      // hears the refusal before "init" (no content yet), nothing binds.
      "trace: load rsl.qpv\n"
      "trace: started null 0\n"
      "trace: open app:/rsl.qpv\n"
      "trace: securityError 2125 Error #2125: Security sandbox violation: app:/rsl.qpv cannot use Runtime Shared "
      "Library app:/lib.qpv because crossing the boundary between script-3 and script-2 objects is not allowed. "
      "null false\n"
      "trace: init application/x-tidewater-glint 100 75 [object glint.display::MovieClip] true\n"
      "trace: parent true 1 false false\n"
      "trace: complete " + std::to_string(rslSize) + " " + std::to_string(rslSize) + " true app:/rsl.qpv\n"
      "trace: close after " + error2029 +
      // A URL's query: its variables are the content's parameters ("c"
      // empty, a pair without a name and the system's own name left out,
      // nothing after "#").
      "trace: load " + queried + "\n"
      "trace: started null 0\n"
      "trace: open app:/" + queried + "\n"
      "trace: child constructed 0 app:/" + queried + " 1\n"
      "trace: init application/x-tidewater-glint 100 75 [object tq.loaderdoc::Child] true\n"
      "trace: parent true 1 false false\n"
      "trace: parameters 1 two words  undefined undefined\n"
      "trace: movie 14 3 30 true\n"
      "trace: perspective 55 (x=50, y=37.5)\n"
      "trace: complete " + std::to_string(child.size()) + " " + std::to_string(child.size()) + " true app:/" +
      queried + "\n"
      "trace: close after " + error2029 +
      "trace: done\n";
  EXPECT_EQ(r.traced(), expected) << r.out;
  EXPECT_FALSE(r.has("Error: app:/")) << r.out;  // the script heard its failures

  // The last frame: the movie's red square at the origin, the blue image
  // 60 pixels to the right and again in the requested parent at (120, 60),
  // the stage's white elsewhere.
  const GoldenImage last = lastFrame(frames);
  ASSERT_EQ(last.w, 200) << r.out;
  ASSERT_EQ(last.h, 150);
  auto rgb = [&](int x, int y) { return rgbAt(last, x, y); };
  for (int y : {0, 20, 39})
    for (int x : {0, 20, 39}) EXPECT_EQ(rgb(x, y), 0xE02020u) << x << "," << y;
  for (int y : {0, 8, 15})
    for (int x : {60, 68, 75}) EXPECT_EQ(rgb(x, y), 0x2060E0u) << x << "," << y;
  for (int y : {60, 68, 75})
    for (int x : {120, 128, 135}) EXPECT_EQ(rgb(x, y), 0x2060E0u) << x << "," << y;
  for (auto [x, y] : {std::pair{45, 20}, {80, 8}, {150, 100}, {20, 45}, {137, 68}, {128, 77}}) EXPECT_EQ(rgb(x, y), 0xFFFFFFu) << x << "," << y;
}

// A movie whose document class reads its own (root) loader info, then
// loads thrower.qpv with parameters and reads the loader info at each
// event; an error thrown by the loaded movie's "complete" listener travels
// the loaded content's loader info, the Loader and the root's loader info
// (which prevents it: no report), while the root's own unprevented error
// is reported.
TEST_F(PlayLoaderTest, LoaderInfoAtEachEventAndUncaughtErrorsTravelToTheRoot) {
  MovieWriter thrower(14);
  thrower.frameHeader(0, 1200, 0, 800, 24 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(loaderdoc::gen::kRecord));
  thrower.symbolClass({{0, "tq.loaderdoc.Thrower"}});
  thrower.showFrame().showFrame().end();
  const Bytes throwerFile = thrower.file(BodyForm::kPlain);
  MovieWriter main(20);
  main.frameHeader(0, 4000, 0, 3000, 30 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(loaderdoc::gen::kRecord));
  main.symbolClass({{0, "tq.loaderdoc.InfoDoc"}});
  main.showFrame().showFrame().end();
  const Bytes mainFile = main.file(BodyForm::kPlain);
  put("info.qpv", mainFile);
  put("thrower.qpv", throwerFile);

  testing::CommandRun r = play("--frames 10 --capture-dir " + (bundle / "frames").string(), "app:/info.qpv");
  const std::string size = std::to_string(throwerFile.size());
  const std::string one = "Multiple application domains are not supported on this operating system.\n";
  const std::string expected =
      // The root's own: no Loader, its whole file, the same object each
      // read; no definition lookup without a debugger.
      "trace: root app:/info.qpv null application/x-tidewater-glint 20 200 150 true true true\n"
      "trace: root relations true true false true null true\n"
      "trace: root dispatch caught Error: Error #2118: The LoaderInfo class does not implement this method.\n"
      "trace: idle relations null null true\n"
      "trace: idle same domain caught Error: Error #2099: The loading object is not sufficiently loaded to provide "
      "this information.\n"
      "trace: parent walk domain caught SecurityError: Error #2112: Provided parameter "
      "LoaderContext.ApplicationDomain is from a disallowed domain.\n"
      "trace: child domain caught Error: Error #3747: " + one +
      "trace: local security domain caught SecurityError: Error #2142: Security sandbox violation: local QPV "
      "files cannot use the LoaderContext.securityDomain property. app:/info.qpv was attempting to load "
      "app:/thrower.qpv.\n"
      "trace: no domain caught Error: Error #3747: " + one +
      "trace: child domain bytes caught Error: Error #3747: " + one +
      "trace: number parameter caught Error: Error #2196: Parameter LoaderContext.parameters must be an Object "
      "with only String values.\n"
      "trace: context parameters false 1 two\n"
      // The counts at each event: none known at "open", all from then on.
      "trace: open 0 0\n"
      "trace: progress " + size + " " + size + "\n"
      "trace: thrower constructed app:/thrower.qpv true\n"
      "trace: init " + size + " " + size + "\n"
      "trace: relations true true true false\n"
      "trace: parameters changed 1 two\n"
      "trace: domain [object tq.loaderdoc::Thrower] false false null true\n"
      "trace: bytes " + size + " true\n"
      "trace: complete " + size + " " + size + "\n"
      // An error event the root's code sends unheard on the content's
      // object: the content's chain (the root's capture listener, the
      // content's loader info as the target, the Loader, the root's),
      // then the report, nobody having prevented it.
      "trace: uncaught at root 1 sent by the root false\n"
      "trace: thrower heard 2 sent by the root true\n"
      "trace: uncaught at loader 3 sent by the root false\n"
      "trace: uncaught at root 3 sent by the root false\n"
      "trace: Error #2044: Unhandled error:. text=sent by the root\n"
      // The root's own error: heard at its loader info, not prevented,
      // reported.
      "trace: uncaught at root 2 unhandled true\n"
      "trace: Error: unhandled\n"
      // The content's: the root's capture listener, its loader info (the
      // target), then the Loader, then the root's, which prevents it (no
      // report).
      "trace: uncaught at root 1 handled false\n"
      "trace: thrower heard 2 handled true\n"
      "trace: uncaught at loader 3 handled false\n"
      "trace: uncaught at root 3 handled false\n";
  EXPECT_EQ(r.traced(), expected) << r.out;
  EXPECT_EQ(r.out.find("Error: handled"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
}

// A movie of another library (loaderpeer's Peer) loaded into a child of
// the document's domain, into a domain of its own and into the
// document's domain itself, then a movie of the document's own library
// into a domain of its own: each content's classes are defined in the
// domain it went to (also when its library was read before for another
// movie), its code sees the loading movie's classes only through a parent
// domain, and only the load into the document's domain adds to what the
// document's own lookups find; the classes a content defined there
// outlive its unloading and still make working objects.
TEST_F(PlayLoaderTest, EachLoadDefinesItsClassesInTheDomainItWasGiven) {
  put("domains.qpv", documentMovie(14, &loaderdoc::gen::kRecord, "tq.loaderdoc.DomainDoc"));
  put("peer.qpv", documentMovie(14, &loaderpeer::gen::kRecord, "tq.loaderpeer.Peer"));
  put("child.qpv", childMovie());
  testing::CommandRun r = play("--frames 40", "app:/domains.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            // A child of the document's domain: the peer sees the
            // document's class; only the content's domain defines Peer.
            "trace: load into peer.qpv 0\n"
            "trace: peer sees true true true\n"
            "trace: domain of content true true true true false\n"
            "trace: own domain false false\n"
            // A domain of its own: the document's classes are out of sight.
            "trace: load into peer.qpv 1\n"
            "trace: peer sees false true true\n"
            "trace: domain of content true true true true false\n"
            "trace: own domain false false\n"
            // The document's own domain: Peer joins its classes, and
            // the document's lookup by name finds the content's class.
            "trace: load into peer.qpv 2\n"
            "trace: peer sees true true true\n"
            "trace: domain of content true true true true true\n"
            "trace: own domain true true\n"
            // Unloaded and stopped, the content leaves its classes in the
            // document's domain.
            "trace: unloaded null true\n"
            // The document's own library again, in a domain of its own: its
            // classes (all but Peer) are defined there as their own class
            // objects.
            "trace: load into child.qpv 3\n"
            "trace: child constructed 0 app:/child.qpv 1\n"
            "trace: domain of content true true true true false\n"
            "trace: own domain true false\n"
            // A Peer made from the document's domain after its movie went:
            // its code runs (seeing both domains) and it draws.
            "trace: peer sees true true true\n"
            "trace: peer after unload true true 20 true\n"
            "trace: domains done\n")
      << r.out;
}

// Loaded movies without a document class: their roots are made before
// the objects of their first frames, which become the roots' properties of
// their names ("box" the content's, "inner" the holder's), once (the
// Loader hands out that object). A copy cut before its first frame ends
// fails to load; a child named for a read-only property ("parent") is
// reported and leaves the property as it was.
TEST_F(PlayLoaderTest, ALoadedRootsNamedChildrenAreItsProperties) {
  put("nameddoc.qpv", documentMovie(14, &loaderdoc::gen::kRecord, "tq.loaderdoc.NamedDoc"));
  auto movie = [](std::initializer_list<std::pair<uint16_t, const char*>> placed) {
    MovieWriter w(14);
    w.frameHeader(0, 4000, 0, 3000, 30 << 8, 2).fileAttributes(8);
    w.rectangleShape(1, 0, 400, 0, 400, 0x3366CCFF);
    MovieWriter inner(14);
    MovieWriter::Placement in;
    in.character = 1;
    in.name = "inner";
    inner.placeObject2(in).showFrame();
    w.defineSprite(3, inner);
    uint16_t depth = 1;
    for (const auto& [character, name] : placed) {
      MovieWriter::Placement p;
      p.depth = depth++;
      p.character = character;
      p.name = name;
      w.placeObject2(p);
    }
    w.showFrame().showFrame().end();
    return w.file(BodyForm::kPlain);
  };
  const Bytes named = movie({{1, "box"}, {3, "holder"}});
  put("named.qpv", named);
  // Its two frame ends and its end tag cut off.
  put("namedcut.qpv", Bytes(named.begin(), named.end() - 6));
  put("clash.qpv", movie({{1, "parent"}, {1, "box"}}));
  testing::CommandRun r = play("--frames 20", "app:/nameddoc.qpv");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: load named.qpv\n"
            "trace: content [object glint.display::MovieClip] true [object glint.display::Shape] true "
            "[object glint.display::MovieClip] true\n"
            "trace: holder [object glint.display::Shape] true\n"
            "trace: load namedcut.qpv\n"
            "trace: ioError 2036\n"
            "trace: load clash.qpv\n"
            "trace: ReferenceError: Error #1074: Illegal write to read-only property parent on glint.display::MovieClip.\n"
            "trace: content [object glint.display::MovieClip] true [object glint.display::Shape] true undefined false\n"
            "trace: clash [object glint.display::Shape] true\n"
            "trace: named done\n")
      << r.out;
}

// A loaded movie without a document class: its Loader builds its root as
// a MovieClip, and what its timeline placed gets script objects (a field
// on the root, a sprite holding another) that hold their records' text.
// Both draw under the Loader, 50 pixels down: their borders on the box
// edges (the right and bottom one pixel beyond the width and height),
// text inside where a font answers.
TEST_F(PlayLoaderTest, ALoadedMoviesPlacedFieldsGetObjectsAndDraw) {
  put("fieldsdoc.qpv", documentMovie(14, &loaderdoc::gen::kRecord, "tq.loaderdoc.FieldsDoc"));
  MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 3000, 30 << 8, 2).fileAttributes(8);
  MovieWriter::EditText field;
  field.flags = 0x0008 | 0x0080 | 0x0800;  // read-only, text, border
  field.initialText = "Root";
  w.defineEditText(1, 0, 150 * 20, 0, 30 * 20, field);
  field.initialText = "Inner";
  w.defineEditText(2, 0, 150 * 20, 0, 30 * 20, field);
  MovieWriter inner(14);
  MovieWriter::Placement at;
  at.character = 2;
  inner.placeObject2(at);
  inner.showFrame();
  w.defineSprite(3, inner);
  at.character = 1;
  at.matrix = TagBody::Matrix{{}, {}, 20 * 20, 5 * 20};
  w.placeObject2(at);
  at.depth = 2;
  at.character = 3;
  at.matrix = TagBody::Matrix{{}, {}, 20 * 20, 45 * 20};
  w.placeObject2(at);
  w.showFrame().showFrame().end();
  put("fields.qpv", w.file(BodyForm::kPlain));
  const fs::path frames = bundle / "frames";
  fs::create_directories(frames);
  testing::CommandRun r = play("--frames 12 --capture-dir " + frames.string(), "app:/fieldsdoc.qpv");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: content [object glint.display::MovieClip] 2\n"
            "trace: root field [object glint.text::TextField] Root\n"
            "trace: sprite field [object glint.display::MovieClip] [object glint.text::TextField] Inner\n")
      << r.out;
  const GoldenImage frame = lastFrame(frames);
  ASSERT_EQ(frame.w, 200) << r.out;
  const bool font = fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  for (int top : {55, 95}) {
    SCOPED_TRACE(top);
    EXPECT_EQ(rgbAt(frame, 20, top + 15), 0u);
    EXPECT_EQ(rgbAt(frame, 170, top + 15), 0u);
    EXPECT_EQ(rgbAt(frame, 90, top), 0u);
    EXPECT_EQ(rgbAt(frame, 90, top + 30), 0u);
    EXPECT_EQ(rgbAt(frame, 19, top + 15), 0xFFFFFFu);
    int inked = 0;
    for (int y = top + 1; y < top + 30; ++y)
      for (int x = 21; x < 170; ++x) inked += rgbAt(frame, x, y) != 0xFFFFFFu;
    if (font) {
      EXPECT_GT(inked, 20);
    }
  }
}

// LoaderContext.parameters reach the content only under a root movie above
// version 10 (the URL's query is the content's parameters otherwise); an
// image loaded with the "onLoad" decoding policy has no content before
// "init", its pixels decoded by then, and "complete" follows at once.
TEST_F(PlayLoaderTest, ContextParametersNeedARootAboveTenAndOnLoadImagesArriveDecoded) {
  const Bytes child = childMovie();
  putFiles(child);
  const struct {
    int version;
    const char* parameters;
  } cases[] = {{10, "undefined url"}, {11, "given undefined"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    put("context.qpv", documentMovie(c.version, &loaderdoc::gen::kRecord, "tq.loaderdoc.ContextDoc"));
    testing::CommandRun r = play("--frames 20", "app:/context.qpv");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.traced(), std::string("trace: open null\n"
                                      "trace: child constructed 0 app:/child.qpv?q=url 1\n"
                                      "trace: init [object tq.loaderdoc::Child]\n"
                                      "trace: parameters ") +
                              c.parameters +
                              "\n"
                              "trace: complete [object tq.loaderdoc::Child]\n"
                              "trace: open null\n"
                              "trace: init [object glint.display::Bitmap]\n"
                              "trace: decoded 16 4280312032\n"
                              "trace: complete [object glint.display::Bitmap]\n"
                              "trace: contexts done\n")
        << r.out;
  }
}

// Root content that is not a movie is shown, not refused: an HTML page
// given to tq-play as the root becomes a generated movie the size of the
// stage window whose document class puts the page in a web view over the
// stage (a native view, not in the captured frame): the run ends cleanly,
// its frame the window's size in the stage's colour.
TEST_F(PlayLoaderTest, AnHtmlRootIsShownThroughAGeneratedMovie) {
  const std::string page = "<html><body style=\"background:#2060c0\">Hello</body></html>";
  put("page.html", Bytes(page.begin(), page.end()));
  const fs::path frames = bundle / "frames";
  testing::CommandRun r = play("--frames 3 --capture-dir " + frames.string(), "app:/page.html");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("document class constructed")) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
  EXPECT_FALSE(r.has("not a movie")) << r.out;
  const GoldenImage last = lastFrame(frames);
  ASSERT_EQ(last.w, 1280) << r.out;
  ASSERT_EQ(last.h, 800) << r.out;
  for (int y = 0; y < last.h; y += 50)
    for (int x = 0; x < last.w; x += 50) ASSERT_EQ(rgbAt(last, x, y), 0xFFFFFFu) << x << "," << y;
}

// unload() takes the content away but leaves its code running: its own
// "enterFrame", its listener on the stage, its timer and the sound it
// generates go on. unloadAndStop() stops it for good: none is heard after
// it (the sound asks for no more samples), and the loading side's alias of
// a class the content bound to a character is gone, its alias of another
// class kept.
TEST_F(PlayLoaderTest, UnloadAndStopEndsTheContentsFramesAndTimers) {
  put("stops.qpv", documentMovie(14, &loaderdoc::gen::kRecord, "tq.loaderdoc.StopDoc"));
  MovieWriter child(14);
  child.frameHeader(0, 4000, 0, 3000, 30 << 8, 2).fileAttributes(8);
  child.doScriptBlock(0, "", testing::recordStubOf(loaderdoc::gen::kRecord));
  TagBody data;
  data.u16(7).u32(0).bytes(Bytes{1, 2, 3});
  child.tag(87, data);
  child.symbolClass({{7, "tq.loaderdoc.ChildBytes"}, {0, "tq.loaderdoc.StopChild"}});
  child.showFrame().showFrame().end();
  put("stopchild.qpv", child.file(BodyForm::kPlain));
  testing::CommandRun r =
      play("--frames 60 --audio-capture '" + (bundle / "stops.wav").string() + "'", "app:/stops.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: running true true true true\n"
            "trace: after unload true true true true\n"
            "trace: alias stop.bytes tq.loaderdoc::ChildBytes\n"
            "trace: by alias stop.bytes tq.loaderdoc::ChildBytes\n"
            "trace: alias stop.plain tq.loaderdoc::Greeter\n"
            "trace: by alias stop.plain tq.loaderdoc::Greeter\n"
            "trace: running true true true true\n"
            "trace: after unloadAndStop false false false false\n"
            "trace: alias stop.bytes Object\n"
            "trace: by alias caught ReferenceError: Error #1014: Class stop.bytes could not be found.\n"
            "trace: alias stop.plain tq.loaderdoc::Greeter\n"
            "trace: by alias stop.plain tq.loaderdoc::Greeter\n"
            "trace: stops done\n")
      << r.out;
}

// Hostile loads through tq-play: image headers that lie about their size,
// MP3-like garbage, loadBytes of one byte and of 2^24 bytes, ten thousand
// loads in one frame, and unload() called inside each event of a load.
// Each ends in the events (or errors) its load owes, none is heard after
// an unload, and the player runs on to the end.
TEST_F(PlayLoaderTest, HostileLoadsEndInCleanEventsAndThePlayerGoesOn) {
  const Bytes child = childMovie();
  put("hostile.qpv", mainMovie(child, "tq.loaderdoc.HostileDoc"));
  put("child.qpv", child);
  // A 4 x 4 PNG whose header says 2^31 - 1 x 1 pixels (its checksum made
  // right, so only the size lies).
  GoldenImage pic;
  pic.w = pic.h = 4;
  pic.rgba.assign(4 * 4 * 4, 0x80);
  ASSERT_TRUE(writeGoldenPng((bundle / "app" / "huge.png").string(), pic));
  std::ifstream in(bundle / "app" / "huge.png", std::ios::binary);
  Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const uint8_t size[8] = {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1};
  std::copy(size, size + 8, png.begin() + 16);
  const uint32_t crc = uint32_t(crc32(0, png.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
  put("huge.png", png);
  // A one-pixel GIF whose screen says 65535 x 65535.
  put("huge.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                        ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, ';'});
  // Three MPEG frame headers, each followed by noise.
  Bytes mp3;
  uint32_t seed = 7;
  for (int frame = 0; frame < 3; ++frame) {
    mp3.insert(mp3.end(), {0xFF, 0xFB, 0x90, 0x64});
    for (int i = 0; i < 413; ++i) mp3.push_back(uint8_t((seed = seed * 1103515245u + 12345u) >> 16));
  }
  put("noise.mp3", mp3);
  testing::CommandRun r = play("--frames 200", "app:/hostile.qpv", 300);
  EXPECT_EQ(r.status, 0) << r.out;
  // The lying images fail once their pixels are refused, the garbage and
  // the single byte (each chunk counted as it comes) as of no known type
  // once their data ends; the
  // grown movie loads whole; of the ten thousand loads only the last is
  // heard; an unload inside any event ends the load there (no content is
  // made after one inside "progress").
  EXPECT_EQ(r.traced(),
            "trace: load huge.png\n"
            "trace: open\n"
            "trace: progress\n"
            "trace: ioError 2036 Error #2036: Load Never Completed. URL: app:/huge.png\n"
            "trace: load huge.gif\n"
            "trace: open\n"
            "trace: progress\n"
            "trace: ioError 2036 Error #2036: Load Never Completed. URL: app:/huge.gif\n"
            "trace: load noise.mp3\n"
            "trace: open\n"
            "trace: progress\n"
            "trace: ioError 2124 Error #2124: Loaded file is an unknown type. URL: app:/noise.mp3\n"
            "trace: load bytes 1\n"
            "trace: progress\n"
            "trace: ioError 2124 Error #2124: Loaded file is an unknown type. URL: app:/hostile.qpv\n"
            "trace: load bytes 16777216\n"
            "trace: progress\n"
            "trace: child constructed 0 app:/hostile.qpv 1\n"
            "trace: init 16777216 16777216 application/x-tidewater-glint\n"
            "trace: complete 16777216 16777216 application/x-tidewater-glint\n"
            "trace: unload\n"
            "trace: ten thousand loads null\n"
            "trace: open\n"
            "trace: progress\n"
            "trace: child constructed 0 app:/child.qpv 1\n"
            "trace: init 87 87 application/x-tidewater-glint\n"
            "trace: complete 87 87 application/x-tidewater-glint\n"
            "trace: unload\n"
            "trace: load unloading at open\n"
            "trace: open\n"
            "trace: unloaded null 0\n"
            "trace: load unloading at progress\n"
            "trace: open\n"
            "trace: progress\n"
            "trace: unloaded null 0\n"
            "trace: load unloading at init\n"
            "trace: open\n"
            "trace: progress\n"
            "trace: child constructed 0 app:/child.qpv 1\n"
            "trace: init 87 87 application/x-tidewater-glint\n"
            "trace: unload\n"
            "trace: unloaded null 0\n"
            "trace: load unloading at complete\n"
            "trace: open\n"
            "trace: progress\n"
            "trace: child constructed 0 app:/child.qpv 1\n"
            "trace: init 87 87 application/x-tidewater-glint\n"
            "trace: complete 87 87 application/x-tidewater-glint\n"
            "trace: unload\n"
            "trace: unloaded null 0\n"
            "trace: load unloading at ioError\n"
            "trace: ioError 2035 Error #2035: URL Not Found. URL: app:/missing.png\n"
            "trace: unloaded null 0\n"
            "trace: hostile done\n")
      << r.out;
}

// Under a root that keeps one domain, the Loader class remembers each
// movie URL it loads: a movie that declares itself not reloadable, loaded
// a second time by the same URL, ends with "ioError" 3764 before any of
// it runs; a movie that allows it loads again.
TEST_F(PlayLoaderTest, AMovieThatRefusesReloadingLoadsOncePerUrl) {
  put("reload.qpv", documentMovie(20, &loaderdoc::gen::kRecord, "tq.loaderdoc.ReloadDoc"));
  auto plain = [](uint32_t attributes) {
    MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 1500, 30 << 8, 1).fileAttributes(attributes);
    w.showFrame().end();
    return w.file(BodyForm::kPlain);
  };
  put("once.qpv", plain(8 | 1u << 24));
  put("twice.qpv", plain(8));
  testing::CommandRun r = play("--frames 40", "app:/reload.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: reload once.qpv\ntrace: init\ntrace: complete\n"
            "trace: reload once.qpv\n"
            "trace: ioError 3764 Error #3764: Reloading a QPV is not supported on this operating system. URL: "
            "app:/once.qpv\n"
            "trace: reload twice.qpv\ntrace: init\ntrace: complete\n"
            "trace: reload twice.qpv\ntrace: init\ntrace: complete\n"
            "trace: reloads done\n")
      << r.out;
}

// Played from http://127.0.0.1, the document loads a courier movie from
// 127.0.0.2 (the same server under another address: another domain that
// grants nothing). The courier may not reach its Loader through its loader
// info (the SecurityError names LoaderInfo.loader) and sends its
// SecurityDomain over sharedEvents; loading into that security domain is
// refused (SecurityError 2113), into the document's own it loads; each
// side calls the other's sandbox bridge through a stand-in. Then
// the other address's image: its content and bytes stay out of reach
// until a load with a policy-file check hears its crossdomain.xml grant.
TEST_F(PlayLoaderTest, ALoadGoesOnlyIntoTheCallersOwnSecurityDomainAndReadsWhatPolicyFilesGrant) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  put("sec.qpv", documentMovie(14, &loaderdoc::gen::kRecord, "tq.loaderdoc.SecurityDoc"));
  put("courier.qpv", documentMovie(14, &loaderdoc::gen::kRecord, "tq.loaderdoc.Courier"));
  put("twin.qpv", documentMovie(14, nullptr, nullptr));
  GoldenImage pic;
  pic.w = pic.h = 4;
  for (int i = 0; i < 16; ++i) pic.rgba.insert(pic.rgba.end(), {0x20, 0x60, 0xE0, 0xFF});
  ASSERT_TRUE(writeGoldenPng((bundle / "app" / "pic.png").string(), pic));
  // Both addresses serve it: the document's own domain needs none, the
  // other one grants every domain.
  const std::string policy = "<cross-domain-policy><allow-access-from domain=\"*\"/></cross-domain-policy>";
  put("crossdomain.xml", Bytes(policy.begin(), policy.end()));
  const fs::path script = bundle / "server.py";
  std::ofstream(script) << testing::kFolderServer;
  // Every local address: 127.0.0.2 reaches the same server.
  testing::PeerProcess server("python3 '" + script.string() + "' '" + (bundle / "app").string() + "' ''");
  const std::vector<int> ports = server.ports(1);
  const bool started = !ports.empty();
  testing::CommandRun r;
  const std::string own = "http://127.0.0.1:" + std::to_string(started ? ports[0] : 0) + "/";
  const std::string other = "http://127.0.0.2:" + std::to_string(started ? ports[0] : 0) + "/";
  if (started)
    r = play("--frames 120 --capture-dir " + (bundle / "frames").string(), own + "sec.qpv");
  server.stop();
  ASSERT_TRUE(started) << "the server did not start";
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string t = r.traced();
  const size_t refused = t.find("trace: courier loader caught SecurityError: Error #");
  ASSERT_NE(refused, std::string::npos) << r.out;
  const std::string line = t.substr(refused, t.find('\n', refused) - refused);
  for (const std::string& part : {std::string("LoaderInfo.loader"), other + "courier.qpv", own + "sec.qpv"})
    EXPECT_NE(line.find(part), std::string::npos) << line;
  // The bridges: each side reads its own object and the other's through a
  // stand-in (reads and calls reach the object, a write and a delete do
  // nothing); only its own side may set a bridge (3206). What crosses is
  // copied: the parent's change to an argument stays on its side, its
  // result is another object (cycles kept among the copies), its thrown
  // Error arrives with its code.
  EXPECT_NE(t.find("trace: courier own bridge courier\n"
                   "trace: courier sees parent parent hello courier from parent parent false\n"
                   "trace: courier sees parent method hello courier from parent false\n"
                   "trace: courier sets parent caught SecurityError: Error #3206: Caller " + other +
                   "courier.qpv cannot set LoaderInfo property parentSandboxBridge.\n"
                   // Arguments, results and errors cross as copies.
                   "trace: echo parent 1 3 true true\n"
                   "trace: courier copies false 1 99 3 true true\n"
                   "trace: courier caught G1\n"
                   "trace: courier caught getter G1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(t.find("trace: parent sees courier courier hello parent from courier courier false\n"
                   "trace: parent sees courier method hello parent from courier false\n"
                   "trace: parent own bridge parent\n"
                   "trace: parent sets child caught SecurityError: Error #3206: Caller " + own +
                   "sec.qpv cannot set LoaderInfo property childSandboxBridge.\n"),
            std::string::npos)
      << r.out;
  const size_t after = t.find("trace: courier false false\n"
                              "trace: foreign security domain caught SecurityError: Error #2113: Provided parameter "
                              "LoaderContext.SecurityDomain is from a disallowed domain.\n"
                              "trace: own security domain started\n");
  ASSERT_NE(after, std::string::npos) << r.out;
  EXPECT_GT(after, refused) << r.out;
  EXPECT_NE(t.find("trace: event complete " + other + "courier.qpv\n"), std::string::npos) << r.out;
  EXPECT_NE(t.find("trace: event complete " + own + "twin.qpv\n"), std::string::npos) << r.out;
  // The other domain's image: unread without a policy-file check (its
  // content a SecurityError naming Loader.content, not drawn, its bytes
  // refused), read and drawn once its policy file granted the check.
  const size_t plain = t.find("trace: plain picture caught SecurityError: Error #");
  ASSERT_NE(plain, std::string::npos) << r.out;
  EXPECT_NE(t.substr(plain, t.find('\n', plain) - plain).find("Loader.content"), std::string::npos) << r.out;
  const size_t undrawn = t.find("trace: plain picture caught SecurityError: Error #", plain + 1);
  ASSERT_NE(undrawn, std::string::npos) << r.out;
  EXPECT_NE(t.substr(undrawn, t.find('\n', undrawn) - undrawn).find("BitmapData.draw"), std::string::npos) << r.out;
  EXPECT_NE(t.find("trace: plain picture bytes null\n", plain), std::string::npos) << r.out;
  EXPECT_NE(t.find("trace: checked picture [object glint.display::Bitmap]\n"
                   // Off the stage, the Loader draws its image's pixels.
                   "trace: checked picture drawn ff2060e0\n"
                   "trace: checked picture bytes true\n"
                   "trace: pictures done\n",
                   plain),
            std::string::npos)
      << r.out;
  // Then shown on the stage, at its origin: the last frame holds its 4 x 4
  // pixels there, the stage's white beside them.
  const GoldenImage last = lastFrame(bundle / "frames");
  ASSERT_GT(last.w, 10) << r.out;
  ASSERT_GT(last.h, 10) << r.out;
  EXPECT_EQ(rgbAt(last, 1, 1), 0x2060E0u);
  EXPECT_EQ(rgbAt(last, 3, 3), 0x2060E0u);
  EXPECT_EQ(rgbAt(last, 10, 10), 0xFFFFFFu);
}

// An uncaught error's chain across three domains of one server (127.0.0.1,
// .2 and .3): the root loads the middle movie from .2, which loads the leaf
// from .3 through a Loader it places in the root's content. The leaf
// grants .2 only and throws: its own loader info and the middle's Loader
// hear it; the next level is the root's content (where that Loader lies),
// whose loader info may not see the leaf and is left out; the middle's own
// loader info and the root's Loader are no level of this chain. Once the
// leaf grants .1 too, its second error reaches the root's loader info.
TEST_F(PlayLoaderTest, AnOuterLoaderInfoThatMayNotSeeTheErringContentIsLeftOutOfTheChain) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  put("chain.qpv", documentMovie(14, &loaderdoc::gen::kRecord, "tq.loaderdoc.ChainRoot"));
  put("chain-middle.qpv", documentMovie(14, &loaderdoc::gen::kRecord, "tq.loaderdoc.ChainMiddle"));
  put("chain-leaf.qpv", documentMovie(14, &loaderdoc::gen::kRecord, "tq.loaderdoc.ChainLeaf"));
  const fs::path script = bundle / "server.py";
  std::ofstream(script) << testing::kFolderServer;
  testing::PeerProcess server("python3 '" + script.string() + "' '" + (bundle / "app").string() + "' ''");
  const std::vector<int> ports = server.ports(1);
  const bool started = !ports.empty();
  testing::CommandRun r;
  if (started) r = play("--frames 60", "http://127.0.0.1:" + std::to_string(ports[0]) + "/chain.qpv");
  server.stop();
  ASSERT_TRUE(started) << "the server did not start";
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: middle placed its loader\n"
            "trace: leaf's loader info heard 2 first\n"
            "trace: middle's loader heard 3 first\n"
            "trace: Error: first\n"
            "trace: leaf's loader info heard 2 second\n"
            "trace: middle's loader heard 3 second\n"
            "trace: root's loader info heard 3 second\n"
            "trace: Error: second\n")
      << r.out;
}

// Redirects a Loader may not follow end its load with one "securityError"
// and nothing after it: 2170 when the request's custom headers would go to
// another domain that grants none, 2048 towards a URL that may not be
// loaded at all (file:). With its headers to its own domain, or without
// headers to another domain, the redirect is followed. Last, a redirect
// to an https server whose self-signed certificate (made here with
// openssl) nobody trusts: a cancelable "securityError" 2128 naming the
// host, then the load's "ioError", no byte of it read. A redirect that
// brought another domain's content leaves code that may not read it only
// the origin of its URL, and an image a redirect brought from another
// domain is not the loading code's to read. Played again with a policy
// file granting any header, the first redirect is followed.
TEST_F(PlayLoaderTest, ARefusedRedirectEndsTheLoadWithOneSecurityError) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  put("redirect.qpv", documentMovie(14, &loaderdoc::gen::kRecord, "tq.loaderdoc.RedirectDoc"));
  put("child.qpv", childMovie());
  put("plain.qpv", documentMovie(14, nullptr, nullptr));
  GoldenImage pic;
  pic.w = pic.h = 4;
  for (int i = 0; i < 16; ++i) pic.rgba.insert(pic.rgba.end(), {0x20, 0x60, 0xE0, 0xFF});
  ASSERT_TRUE(writeGoldenPng((bundle / "app" / "pic.png").string(), pic));
  const std::string key = (bundle / "key.pem").string(), cert = (bundle / "cert.pem").string();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext "
                         "subjectAltName=IP:127.0.0.1 -days 2 -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  const fs::path script = bundle / "server.py";
  std::ofstream(script) << testing::kFolderServer;
  testing::PeerProcess server("python3 '" + script.string() + "' '" + (bundle / "app").string() + "' '' '" + cert +
                              "' '" + key + "'");
  const std::vector<int> ports = server.ports(2);
  const bool started = ports.size() == 2;
  const std::string port = std::to_string(started ? ports[0] : 0);
  const std::string own = "http://127.0.0.1:" + port + "/";
  const std::string other = "http://127.0.0.2:" + port + "/";
  auto playRedirect = [&] {
    testing::CommandRun r;
    if (started)
      r = play("--frames 150", own + "redirect.qpv");
    EXPECT_EQ(r.status, 0) << r.out;
    std::string t = r.traced();
    // The child movie's own lines are not this test's.
    for (size_t at; (at = t.find("trace: child constructed")) != std::string::npos;) t.erase(at, t.find('\n', at) + 1 - at);
    return std::make_pair(t, r.out);
  };
  const auto [refused, refusedOut] = playRedirect();
  // Then the server's policy file grants every domain any header: the
  // first redirect is followed (its content, like the fourth's, read by
  // no policy-file check, shows only its origin).
  const std::string policy =
      "<cross-domain-policy><allow-access-from domain=\"*\"/>"
      "<allow-http-request-headers-from domain=\"*\" headers=\"*\"/></cross-domain-policy>";
  put("crossdomain.xml", Bytes(policy.begin(), policy.end()));
  const auto [granted, grantedOut] = playRedirect();
  server.stop();
  ASSERT_TRUE(started) << "the server did not start";
  const std::string rest =
      "trace: redirect 1 false\n"
      "trace: securityError 2048 Error #2048: Security sandbox violation: " + own +
      "redirect.qpv cannot load data from file:///etc/hostname.\n"
      "trace: redirect 2 true\n"
      "trace: httpStatus 200 true\n"
      // Content a redirect brought that the loading code may read: where
      // it ended (carrying the query asked, as its own loader info reads).
      "trace: complete " + own + "child.qpv?to=" + own + "child.qpv false\n"
      "trace: redirect 3 false\n"
      "trace: httpStatus 200 true\n";
  const std::string tls =
      "trace: redirect 4 false\n"
      "trace: certificate 2128 127.0.0.1 true\n"
      "trace: ioError 2035 Error #2035: URL Not Found. URL: " + own + "tls/child.qpv\n"
      "trace: redirect 5 false\n"
      "trace: httpStatus 200 true\n"
      "trace: complete " + other + " true\n";
  // The image is judged by where the redirect took it (before: by the URL
  // asked); its policy file, once on record, grants it.
  const std::string unread = "trace: redirected picture caught SecurityError: Error #2193: Security sandbox "
                             "violation: Loader.content: " + own + "redirect.qpv cannot access " + other + "pic.png?to=" +
                             other + "pic.png.\n";
  EXPECT_EQ(refused,
            "trace: redirect 0 true\n"
            "trace: securityError 2170 Error #2170: Security sandbox violation: " + own +
                "redirect.qpv cannot send HTTP headers to " + other + "plain.qpv.\n" + rest +
                // Another domain's content a redirect brought: only its origin.
                "trace: complete " + other + " true\n" + tls + unread + "trace: redirects done\n")
      << refusedOut;
  EXPECT_EQ(granted,
            "trace: redirect 0 true\n"
            "trace: httpStatus 200 true\n"
            "trace: complete " + other + " true\n" + rest + "trace: complete " + other + " true\n" + tls +
                "trace: redirects done\n")
      << grantedOut;
}

// The same movie from a loopback HTTP server: each response's status is
// heard ("httpStatus") before the load's end, a 404 before its "ioError".
TEST_F(PlayLoaderTest, OverHttpEachStatusIsHeardBeforeTheLoadEnds) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  const Bytes child = childMovie();
  putFiles(child);
  const std::string childSize = std::to_string(child.size());
  const std::string picSize = std::to_string(fs::file_size(bundle / "app" / "pic.png"));
  const fs::path script = bundle / "server.py";
  std::ofstream(script) << testing::kFolderServer;
  const std::string command = "python3 '" + script.string() + "' '" + (bundle / "app").string() + "'";
  testing::PeerProcess server(command);
  const std::vector<int> ports = server.ports(1);
  const bool started = !ports.empty();
  const int port = started ? ports[0] : 0;
  const std::string play = std::string(TQ_PLAY_PATH) + " --headless --frames 200 --capture-dir " +
                           (bundle / "frames").string() + " " + (bundle / "app").string() +
                           " 'http://127.0.0.1:" + std::to_string(port) + "/main.qpv'";
  testing::CommandRun r, unopened;
  if (started) {
    r = testing::runCommand(play, 120);
    // HTTP is opened on first use: a libcurl that opens without its
    // entries fails the load of the root movie itself, and nothing else.
    unopened = testing::runCommand("env LD_LIBRARY_PATH='" TQ_ENTRYLESS_CURL_DIR "' " + play, 120);
  }
  server.stop();
  ASSERT_TRUE(started) << "the server did not start";
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string root = "http://127.0.0.1:" + std::to_string(port) + "/";
  const std::string t = r.traced();
  // Each load's part of the trace, from its "load" line to the next.
  auto part = [&](const std::string& name) {
    const size_t at = t.find("trace: load " + name + "\n");
    return at == std::string::npos ? std::string() : t.substr(at, t.find("trace: load ", at + 1) - at);
  };
  EXPECT_EQ(part("child.qpv"),
            "trace: load child.qpv\ntrace: started null 0\ntrace: open " + root + "child.qpv\n"
            "trace: child constructed 0 " + root + "child.qpv 1\n"
            "trace: init application/x-tidewater-glint 100 75 [object tq.loaderdoc::Child] true\n"
            "trace: parent true 1 true false\n"
            "trace: movie 14 3 30 true\ntrace: perspective 55 (x=50, y=37.5)\ntrace: httpStatus 200 false\n"
            "trace: complete " + childSize + " " + childSize + " true " + root + "child.qpv\n"
            "trace: close after caught Error: Error #2029: This URLStream object does not have a stream opened.\n")
      << r.out;
  // The server's "not found" page opens the load; its status ends it.
  EXPECT_EQ(part("missing.png"),
            "trace: load missing.png\ntrace: started null 0\ntrace: open " + root + "missing.png\n"
            "trace: httpStatus 404 false\n"
            "trace: ioError 2036 Error #2036: Load Never Completed. URL: " + root + "missing.png null\n")
      << r.out;
  EXPECT_NE(part("pic.png").find("trace: httpStatus 200 false\ntrace: complete " + picSize + " " + picSize + " true " + root +
                                  "pic.png\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(part("notes.txt").find("trace: httpStatus 200 false\ntrace: ioError 2124 "), std::string::npos) << r.out;
  // Bytes at hand hear no status.
  const std::string bytes = part("bytes");
  EXPECT_EQ(bytes.substr(0, bytes.find("trace: many loads")).find("httpStatus"), std::string::npos) << r.out;
  EXPECT_NE(t.find("trace: done\n"), std::string::npos) << r.out;
  EXPECT_EQ(unopened.status, 1) << unopened.out;
  EXPECT_EQ(unopened.out.find("trace: "), std::string::npos) << unopened.out;
  EXPECT_NE(unopened.out.find("Error: " + root + "main.qpv: the connection was lost\n"),
            std::string::npos)
      << unopened.out;
}

// A file promise feeds its Loader from the stream it opens: a synchronous
// one at once, inside the call, in chunks of 200000 bytes and the rest
// (450000: 200000, 200000, 50000), an asynchronous one on each of its
// events (exactly 200000: one chunk). The promise's "ioError" is the
// load's with its number; one whose open gives null is "ioError" 2032;
// unload closes a promise being read, and close after that load has
// ended is 2029; a stream that always says 300000 bytes are left and
// gives none is read once more and the load ends with nothing (2124),
// the player going on; a null promise is 2007. The content plays as any
// load's.
TEST_F(PlayLoaderTest, AFilePromiseFeedsItsLoaderInChunksFromItsStream) {
  // The child movie padded with binary data to exactly 450000 bytes.
  auto padded = [](size_t pad) {
    MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 1500, 30 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(loaderdoc::gen::kRecord));
    TagBody data;
    data.u16(9).u32(0).bytes(Bytes(pad, 0x5A));
    w.tag(87, data);
    w.symbolClass({{0, "tq.loaderdoc.Child"}});
    w.showFrame().showFrame().end();
    return w.file(BodyForm::kPlain);
  };
  const Bytes child = padded(450000 - (padded(1000).size() - 1000));
  ASSERT_EQ(child.size(), 450000u);
  put("promise.qpv", mainMovie(child, "tq.loaderdoc.PromiseDoc"));
  testing::CommandRun r = play("--frames 40", "app:/promise.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: promise step 0\n"
            "trace: open null\n"
            "trace: promise open\n"
            "trace: progress 200000 200000\n"
            "trace: progress 400000 400000\n"
            "trace: progress 450000 450000\n"
            "trace: returned\n"
            "trace: child constructed 0 app:/promise.qpv 1\n"
            "trace: init [object tq.loaderdoc::Child]\n"
            "trace: complete [object tq.loaderdoc::Child]\n"
            "trace: promise step 1\n"
            "trace: unload null\n"
            "trace: open null\n"
            "trace: promise open\n"
            "trace: ioError 2032\n"
            "trace: returned\n"
            "trace: promise step 2\n"
            "trace: open null\n"
            "trace: promise open\n"
            "trace: returned\n"
            "trace: progress 200000 200000\n"
            "trace: progress 400000 400000\n"
            "trace: progress 450000 450000\n"
            "trace: child constructed 0 app:/promise.qpv 1\n"
            "trace: init [object tq.loaderdoc::Child]\n"
            "trace: complete [object tq.loaderdoc::Child]\n"
            "trace: promise step 3\n"
            "trace: unload null\n"
            "trace: open null\n"
            "trace: promise open\n"
            "trace: returned\n"
            "trace: progress 1000 1000\n"
            "trace: unload\n"
            "trace: promise closed\n"
            "trace: close caught Error: Error #2029: This URLStream object does not have a stream opened.\n"
            "trace: promise step 4\n"
            "trace: open null\n"
            "trace: promise open\n"
            "trace: returned\n"
            "trace: ioError 2038\n"
            "trace: promise step 5\n"
            "trace: open null\n"
            "trace: promise open\n"
            "trace: ioError 2124\n"
            "trace: returned\n"
            "trace: null promise caught ArgumentError: Error #2007: Parameter promise must be non-null.\n"
            "trace: promises done\n")
      << r.out;
}

// A movie above version 18 may not load a movie's code from a file
// promise into a second domain, as it may not from bytes: the refusal
// (3747) comes when the fourth byte arrives, inside the call for a
// synchronous promise, inside the promise's "progress" for an
// asynchronous one fed 2 bytes first (nothing reaches the content, the
// player goes on); into the current domain the same promise loads.
TEST_F(PlayLoaderTest, AFilePromiseOfAMovieIntoASecondDomainIsRefusedAboveVersion18) {
  MovieWriter w(20);
  w.frameHeader(0, 4000, 0, 3000, 30 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(loaderdoc::gen::kRecord));
  TagBody data;
  data.u16(7).u32(0).bytes(childMovie());
  w.tag(87, data);
  w.symbolClass({{7, "tq.loaderdoc.ChildBytes"}, {0, "tq.loaderdoc.PromiseDomainDoc"}});
  w.showFrame().showFrame().end();
  put("domains.qpv", w.file(BodyForm::kPlain));
  testing::CommandRun r = play("--frames 20", "app:/domains.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string one = "Error #3747: Multiple application domains are not supported on this operating system.\n";
  EXPECT_EQ(r.traced(),
            "trace: domain promise step 0\n"
            "trace: open null\n"
            "trace: promise open\n"
            "trace: domain promise load caught Error: " + one +
            "trace: returned\n"
            "trace: domain promise step 1\n"
            "trace: open null\n"
            "trace: promise open\n"
            "trace: returned\n"
            // The listener's error, reported as nobody caught it.
            "trace: Error: " + one +
            "trace: domain promise step 2\n"
            "trace: open null\n"
            "trace: promise open\n"
            "trace: progress 87 87\n"
            "trace: returned\n"
            "trace: child constructed 0 app:/domains.qpv 1\n"
            "trace: init [object tq.loaderdoc::Child]\n"
            "trace: complete [object tq.loaderdoc::Child]\n"
            "trace: domain promises done\n")
      << r.out;
}

// An image from bytes at hand: sniffed, wrapped and shown as a URL's
// image is, every event in its order (no "open" for bytes), its Bitmap
// the loading code's to read (the bytes were its own), each pixel where
// it belongs.
TEST_F(PlayLoaderTest, AnImageFromBytesAtHandShowsItsPixels) {
  GoldenImage pic;
  pic.w = pic.h = 16;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) pic.rgba.insert(pic.rgba.end(), {uint8_t(x * 16), uint8_t(y * 16), 0x80, 0xFF});
  const fs::path file = bundle / "gradient.png";
  ASSERT_TRUE(writeGoldenPng(file.string(), pic));
  std::ifstream in(file, std::ios::binary);
  const Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  put("bytes.qpv", mainMovie(png, "tq.loaderdoc.BytesImageDoc"));
  const fs::path frames = bundle / "frames";
  testing::CommandRun r = play("--frames 6 --capture-dir " + frames.string(), "app:/bytes.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string size = std::to_string(png.size());
  EXPECT_EQ(r.traced(),
            "trace: progress " + size + " null null\n"
            "trace: init " + size + " image/png [object glint.display::Bitmap]\n"
            "trace: complete " + size + " image/png [object glint.display::Bitmap]\n")
      << r.out;
  const GoldenImage last = lastFrame(frames);
  ASSERT_EQ(last.w, 200) << r.out;
  for (int y : {0, 5, 15})
    for (int x : {0, 7, 15})
      EXPECT_EQ(rgbAt(last, x, y), uint32_t(x * 16) << 16 | uint32_t(y * 16) << 8 | 0x80u) << x << "," << y;
  EXPECT_EQ(rgbAt(last, 16, 16), 0xFFFFFFu);
}

}  // namespace
}  // namespace tq
