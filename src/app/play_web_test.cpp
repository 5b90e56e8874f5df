// tq-play's stage web view and the HTML classes: a movie whose document
// class meets the engine-less HTMLLoader and HTMLHost and the script
// bridge's Package and PropertyEnumHelper, then shows
// app:/page.html in a StageWebView, meets the natives' errors of misuse,
// hears the page's events and draws its view port into a Bitmap, which the
// captured frame shows (the view itself is never composited into frames).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace webdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

class PlayWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tq-play-web-" + std::to_string(::getpid()));
    fs::remove_all(root);
    bundle = root / "webapp";
    fs::create_directories(bundle);
    fs::create_directories(root / "storage");
    MovieWriter w(14);
    w.frameHeader(0, 4000, 0, 3000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(webdoc::gen::kRecord));
    w.symbolClass({{0, "tq.webdoc.Doc"}});
    w.showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    std::ofstream(bundle / "web.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::ofstream(bundle / "page.html")
        << "<html><head><title>First</title></head><body style=\"margin:0;background:#ffffff\">"
           "<h1 style=\"margin:0;font-size:20px;color:#000000\">Hello</h1>"
           "<div style=\"width:80px;height:40px;background:#2060c0\"></div>"
           "<a href=\"page2.html\" style=\"font-size:16px\">next</a></body></html>";
    std::ofstream(bundle / "page2.html") << "<html><head><title>Second</title></head><body>two</body></html>";
  }
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(root);
  }
  testing::CommandRun play(const std::string& args) {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --storage '" + (root / "storage").string() +
                                   "' " + args,
                               120);
  }
  fs::path root, bundle;
};

// On the first "complete" the movie also shows an HTMLPopupWindow over the
// stage: the pop-up keeps the HTML control it made (one more child of the
// stage until it closes) rather than losing it and failing with 1009, and
// a choice reaches the owner's dismissal closure.
TEST_F(PlayWebTest, AnAppPageLoadsTracesItsEventsAndDrawsIntoABitmap) {
  const fs::path frames = root / "frames";
  testing::CommandRun r = play("--frames 20 --capture-dir '" + frames.string() + "' --size 200x150 '" +
                               bundle.string() + "' app:/web.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string expected =
      "html supported false null\n"
      "html host null null null NaN true\n"
      "html capabilities 3221 3201 true true 0 3222 0 3202 3203 3204 true\n"
      "html loader 0 null false\n"
      "html second control caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "html control replaced\n"
      "package null Sprite glint.display.Sprite true null\n"
      "package null name caught ArgumentError: Only the root package may have null name.\n"
      "enum 1 3 0 a b a! null\n"
      "enum none 0\n"
      "supported true\n"
      "options two booleans false\n"
      "options caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "viewPort 10,0,100,50\n"
      "viewPort null\n"
      "viewPort NaN caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "viewPort negative caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "viewPort 8192 8192,0,10,10\n"
      "loadURL caught TypeError: Error #2007: Parameter url must be non-null.\n"
      "loadString caught TypeError: Error #2007: Parameter mimeType must be non-null.\n"
      "postMessage caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "assignFocus off stage nothing\n"
      "on stage true\n"
      "assignFocus caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "draw size caught ArgumentError: Error #2004: One of the parameters is invalid.\n";
  const std::string got = testing::joinedLines(testing::traceLines(r.out));
  EXPECT_EQ(got.substr(0, expected.size()), expected) << r.out;
  EXPECT_NE(got.find("error 3229 The protocol is not supported.: tel:123\n"), std::string::npos) << got;
  const std::string loaded =
      "locationChange app:/page.html\n"
      "complete app:/page.html First\n"
      "popup escape a&lt;b &amp; &quot;c&quot;&gt; plain\n"
      "popup owner on stage true\n"
      "popup shown 3 4 false\n"
      "popup dismissed\n"
      "popup closed 3\n"
      "popup escape null caught TypeError: Error #1009: Cannot access a property or method of a null object reference.\n"
      "drawn 16777215\n";
  EXPECT_EQ(got.substr(got.size() - std::min(got.size(), loaded.size())), loaded) << got;
  // The last captured frame shows the drawn page: heading, box and link.
  std::vector<fs::path> shots;
  for (const auto& e : fs::directory_iterator(frames)) shots.push_back(e.path());
  ASSERT_FALSE(shots.empty());
  std::sort(shots.begin(), shots.end());
  GoldenImage shot;
  ASSERT_TRUE(readGoldenPng(shots.back().string(), shot)) << shots.back();
  checkGoldenImage(TQ_WEB_GOLDEN_DIR, "web_view_page", shot);
}

// Tables nested 20 and 30,000 deep: the page loads, lays out and is drawn
// (the layout library's table pass took over a minute at 20 levels and
// never ended at 30,000; the clean-up before it writes tables past a small
// depth as blocks).
TEST_F(PlayWebTest, DeeplyNestedTablesLoadAndDraw) {
  for (int levels : {20, 30000}) {
    std::string html = "<html><head><title>Deep</title></head><body style=\"margin:0;background:#ffffff\">";
    for (int i = 0; i < levels; ++i) html += "<table><tr><td>x</td><td>";
    html += "end";
    for (int i = 0; i < levels; ++i) html += "</td></tr></table>";
    std::ofstream(bundle / "page.html") << html << "</body></html>";
    testing::CommandRun r = play("--frames 20 --capture-dir '" + (root / "frames").string() + "' --size 200x150 '" +
                                 bundle.string() + "' app:/web.qpv");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string got = testing::joinedLines(testing::traceLines(r.out));
    EXPECT_NE(got.find("complete app:/page.html Deep\n"), std::string::npos) << levels << ": " << got;
    EXPECT_NE(got.find("drawn 16777215\n"), std::string::npos) << levels << ": " << got;
  }
}

// cairo is opened on first draw: a library that opens without its entries
// leaves the page loading as before, and its drawing leaves the bitmap as
// it was instead of failing the run.
TEST_F(PlayWebTest, WithoutItsDrawingLibraryAPageLoadsAndDrawsNothing) {
  testing::CommandRun r = testing::runCommand(
      "env LD_LIBRARY_PATH='" TQ_ENTRYLESS_CAIRO_DIR "' " + std::string(TQ_PLAY_PATH) +
          " --headless --storage '" + (root / "storage").string() +
          "' --frames 20 --capture-dir '" + (root / "frames").string() + "' --size 200x150 '" +
          bundle.string() + "' app:/web.qpv",
      120);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string got = testing::joinedLines(testing::traceLines(r.out));
  EXPECT_NE(got.find("complete app:/page.html First\n"), std::string::npos) << got;
  // The pixel the page paints white keeps the bitmap's black fill.
  EXPECT_NE(got.find("drawn 0\n"), std::string::npos) << got;
}

// A touch on the link: script is asked first, then the view moves to the
// linked page; the page that starts loading as the view is disposed of
// sends nothing, and the disposed view refuses its members.
TEST_F(PlayWebTest, ATouchOnTheLinkNavigatesWithItsEvents) {
  std::ofstream(root / "link.scenario") << "at 200 touch down 0 10 70\n"
                                           "at 250 touch up 0 10 70\n";
  testing::CommandRun r = play("--frames 40 --capture-dir '" + (root / "frames").string() +
                               "' --size 200x150 --scenario '" + (root / "link.scenario").string() + "' '" +
                               bundle.string() + "' app:/web.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string got = testing::joinedLines(testing::traceLines(r.out));
  const std::string expected =
      "complete app:/page.html First\n"
      "popup escape a&lt;b &amp; &quot;c&quot;&gt; plain\n"
      "popup owner on stage true\n"
      "popup shown 3 4 false\n"
      "popup dismissed\n"
      "popup closed 3\n"
      "popup escape null caught TypeError: Error #1009: Cannot access a property or method of a null object reference.\n"
      "drawn 16777215\n"
      "locationChanging app:/page2.html\n"
      "locationChange app:/page2.html\n"
      "complete app:/page2.html Second\n"
      "after dispose caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "dispose twice caught ArgumentError: Error #2004: One of the parameters is invalid.\n";
  EXPECT_EQ(got.substr(got.size() - std::min(got.size(), expected.size())), expected) << got;
}

}  // namespace
}  // namespace tq
