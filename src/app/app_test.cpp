// tq-app as a program: the first-light bundle's frames before and after a
// press against reviewed goldens, the start-up order, the broken bundles
// that end start-up with one error line and exit code 1 before any frame,
// the first invoke's arguments, and closing through the idle close.
#include <gtest/gtest.h>

#include <png.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "pasting_movie_support.h"
#include "play_test_support.h"
#include "standin/host/capture.h"
#include "vm/exec/pc/record.h"

namespace camdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sensordoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace clipdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sqldoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace desktopdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace webdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace textdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace stagetextdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sodoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace navdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace extdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace extlib::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

std::string slurpFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class AppTest : public ::testing::Test {
 public:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("tq-app-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    bundle = root / "app";
    fs::create_directories(bundle);
    fs::copy(TQ_FIRSTLIGHT_BUNDLE, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    captures = root / "captures";
  }
  void TearDown() override { fs::remove_all(root); }
  testing::CommandRun app(const std::string& args) {
    return testing::runCommand(std::string(TQ_APP_PATH) + " --capture-dir '" + captures.string() + "' " + args, 120);
  }
  testing::CommandRun runBundle(const std::string& scenario = "", const char* program = TQ_APP_PATH) {
    std::string args;
    if (!scenario.empty()) {
      std::ofstream(root / "s.txt") << scenario;
      args = "--scenario '" + (root / "s.txt").string() + "' ";
    }
    return testing::runCommand(std::string(program) + " --capture-dir '" + captures.string() + "' " + args + "'" +
                                   bundle.string() + "'",
                               120);
  }
  void put(const std::string& name, const std::string& text) {
    fs::create_directories((bundle / name).parent_path());
    std::ofstream(bundle / name, std::ios::binary) << text;
  }
  // Replaces one value of the bundle's Info.plist.
  void plistValue(const std::string& key, const std::string& value) {
    std::string text = slurpFile(bundle / "Info.plist");
    const size_t k = text.find("<key>" + key + "</key>");
    ASSERT_NE(k, std::string::npos) << key;
    const size_t from = text.find('<', k + key.size() + 11);
    const size_t to = text.find('\n', from);
    text.replace(from, to - from, value);
    put("Info.plist", text);
  }
  // The bundle's Info.plist: `base` with `keys` added to its dictionary.
  void putInfoWith(std::string base, const std::string& keys) {
    base.insert(base.rfind("</dict>"), keys);
    put("Info.plist", base);
  }
  // The desktop test movie, of a format version, as the bundle's root.
  // With `debuggable`, the debugger tag (a password digest) comes first.
  void putDesktopDoc(int version, bool debuggable = false) {
    MovieWriter w(version);
    w.frameHeader(0, 25600, 0, 16000, 60 << 8, 2).fileAttributes(8);
    if (debuggable) {
      moviewriter::TagBody b;
      b.u16(0);
      const char digest[] = "$1$digest";
      b.bytes(std::vector<uint8_t>(digest, digest + sizeof digest));
      w.tag(64, b);
    }
    w.doScriptBlock(0, "", testing::recordStubOf(desktopdoc::gen::kRecord));
    w.symbolClass({{0, "tq.desktopdoc.Doc"}}).showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    put("first.qpv", std::string(bytes.begin(), bytes.end()));
  }
  // The placed stage text movie (200 x 300) as the bundle's root, in an
  // application that takes every orientation.
  void putPlacedStageText() {
    MovieWriter w(14);
    w.frameHeader(0, 4000, 0, 6000, 60 << 8, 2).fileAttributes(8);
    w.doScriptBlock(0, "", testing::recordStubOf(stagetextdoc::gen::kRecord));
    w.symbolClass({{0, "tq.stagetextdoc.Placed"}}).showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    put("first.qpv", std::string(bytes.begin(), bytes.end()));
    plistValue("CTAspectRatio", "<string>any</string>");
  }
  // The typing movie (550 x 400) as the bundle's root (the 1280 x 800
  // stage shows it at twice its size, 90 points in: movie point (x, y) is
  // screen point (90 + 2x, 2y)): its document class
  // focuses the first child, an input field, traces its keyboard events
  // and refuses the first "softKeyboardActivating"; the second child is a
  // read-only field.
  void putTypingMovie() {
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
    w.doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
    w.symbolClass({{0, "tq.textdoc.Typing"}});
    MovieWriter::EditText input;
    input.flags = 0x0001 | 0x0004 | 0x0800;  // font, colour, border: an input field
    input.fontId = 99;
    input.height = 320;
    w.defineEditText(2, 0, 4000, 0, 600, input);
    MovieWriter::EditText label = input;
    label.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080;  // read-only, with text
    label.initialText = "label";
    w.defineEditText(3, 0, 4000, 0, 600, label);
    MovieWriter::Placement at;
    at.character = 2;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, 400};
    w.placeObject2(at);
    at.depth = 2;
    at.character = 3;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, 2000};
    w.placeObject2(at);
    w.showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    put("first.qpv", std::string(bytes.begin(), bytes.end()));
    plistValue("CTAspectRatio", "<string>any</string>");
  }
  // The pasting movie (550 x 400, placed as the typing movie) as the
  // bundle's root: three input
  // fields ("rich", the timeline's multiline "lines", "line"), "rich"
  // focused; F1 to F4 select all, copy, cut and paste in the focused field,
  // F5 focuses the next one, and each command is traced with the field's
  // text and selection.
  // The desktop test movie as the bundle's root, its document class `cls`.
  void putDesktopDoc(const char* cls) {
    MovieWriter w(14);
    w.frameHeader(0, 25600, 0, 16000, 60 << 8, 2).fileAttributes(8);
    w.doScriptBlock(0, "", testing::recordStubOf(desktopdoc::gen::kRecord));
    w.symbolClass({{0, cls}}).showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    put("first.qpv", std::string(bytes.begin(), bytes.end()));
  }
  // The desktop document class played for half a second; it ends well.
  testing::CommandRun runDesktopDoc(const char* cls) {
    putDesktopDoc(cls);
    testing::CommandRun r = runBundle("at 500 quit\n");
    EXPECT_EQ(r.status, 0) << r.out;
    return r;
  }
  void putPastingMovie() {
    const std::vector<uint8_t> bytes = testing::pastingMovie(14);
    put("first.qpv", std::string(bytes.begin(), bytes.end()));
    plistValue("CTAspectRatio", "<string>any</string>");
  }
  bool anyCapture() const { return fs::exists(captures) && !fs::is_empty(captures); }
  // The extension test movie as the bundle's root, and the application
  // listing `ids` in its Info.plist.
  void putExtensionDoc(const std::vector<std::string>& ids) {
    MovieWriter w(14);
    w.frameHeader(0, 4000, 0, 3000, 60 << 8, 2).fileAttributes(8);
    w.doScriptBlock(0, "", testing::recordStubOf(extdoc::gen::kRecord));
    w.defineSound(7, 3, 5, {1, 2, 3, 4, 5});
    // Characters bound to the package's classes (its library movie binds
    // none): binary data of 4 bytes and a 3 x 2 bitmap.
    moviewriter::TagBody data;
    data.u16(8).u32(0).bytes(std::vector<uint8_t>{10, 20, 30, 40});
    w.tag(87, data);
    w.losslessBitmap(9, 3, 2, std::vector<uint32_t>(6, 0xff336699u), false);
    w.symbolClass({{0, "tq.extdoc.Doc"}, {7, "tq.extdoc.Chime"}, {8, "tq.extlib.Tone"}, {9, "tq.extlib.Picture"}})
        .showFrame()
        .showFrame()
        .end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    put("first.qpv", std::string(bytes.begin(), bytes.end()));
    std::string list;
    for (const std::string& id : ids) list += "<string>" + id + "</string>";
    putInfoWith(slurpFile(bundle / "Info.plist"), "<key>Extensions</key><array>" + list + "</array>");
  }
  // A package folder: its descriptor and, unless empty, its script movie
  // (the package class tq.extlib.Greeter) for the platform.
  static std::string extensionDescriptor(const std::string& id, const std::string& platform = "iPhone-ARM") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<extension xmlns=\"http://ns.kelvo.com/zoa/extension/3.5\">\n"
           "  <id>" + id + "</id>\n  <versionNumber>1.0.0</versionNumber>\n  <platforms>\n"
           "    <platform name=\"" + platform + "\"><applicationDeployment><nativeLibrary>libext.a</nativeLibrary>"
           "<initializer>TestExtInit</initializer><finalizer>TestExtFini</finalizer></applicationDeployment></platform>\n"
           "  </platforms>\n</extension>\n";
  }
  void putExtension(const std::string& id, const std::string& descriptorText, const std::string& platform = "iPhone-ARM") {
    const std::string folder = "META-INF/ZOA/extensions/" + id;
    put(folder + "/META-INF/ZNE/extension.xml", descriptorText);
    if (platform.empty()) return;
    MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 2000, 60 << 8, 1).fileAttributes(8);
    w.doScriptBlock(0, "", testing::recordStubOf(extlib::gen::kRecord));
    w.showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    put(folder + "/META-INF/ZNE/" + platform + "/library.qpv", std::string(bytes.begin(), bytes.end()));
  }
  fs::path root, bundle, captures;
};

const char kRunScenario[] =
    "frame 2 capture first-before.png\n"
    "frame 3 touch down 0 960 390\n"
    "frame 4 touch up 0 960 390\n"
    "frame 6 capture first-after.png\n"
    "frame 7 quit\n";

void expectGolden(const fs::path& got, const char* golden) {
  int w = 0, h = 0, gw = 0, gh = 0;
  std::vector<uint8_t> a, b;
  ASSERT_EQ(standin::host::readPng(got.string(), w, h, a), "") << got;
  ASSERT_EQ(standin::host::readPng(std::string(TQ_APP_GOLDEN_DIR) + "/" + golden, gw, gh, b), "") << golden;
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 800);
  EXPECT_TRUE(w == gw && h == gh && a == b) << got << " differs from " << golden;
}

// The bundle's scenario: the scene, then the press recolours the shape and
// nothing else; the files equal the reviewed goldens byte for byte.
TEST_F(AppTest, FirstLightFramesBeforeAndAfterAPressEqualTheGoldens) {
  testing::CommandRun r = runBundle(kRunScenario);
  ASSERT_EQ(r.status, 0) << r.out;
  expectGolden(captures / "first-before.png", "firstlight_before.png");
  expectGolden(captures / "first-after.png", "firstlight_after.png");
  EXPECT_EQ(slurpFile(captures / "first-before.png"), slurpFile(fs::path(TQ_APP_GOLDEN_DIR) / "firstlight_before.png"));
  // The start-up order on the virtual clock: the window before the root
  // load, activation, and the invoke once the root content arrived.
  const char* order[] = {"start-up: heap", "start-up: runtime", "start-up: descriptor", "start-up: registration",
                         "start-up: window", "start-up: root load", "start-up: activation", "start-up: invoke"};
  size_t last = 0;
  for (const char* s : order) {
    const size_t at = r.out.find(s);
    ASSERT_NE(at, std::string::npos) << s << "\n" << r.out;
    EXPECT_GE(at, last) << s << "\n" << r.out;
    last = at;
  }
  // Capabilities answer with the platform's device facts: the landscape
  // screen, the host's machine in the os, the language and density of the
  // default profile, and the server string ending in that density.
  EXPECT_TRUE(r.has("trace: capabilities iPhone OS 16.0 x86_64 en 132 1280 800 Kelvo iOS\n")) << r.out;
  EXPECT_TRUE(r.has("trace: serverString A=t&SA=t&SV=t&EV=t&MP3=t&AE=t&VE=t&ACC=f&PR=f&SP=f&SB=f&DEB=f"
                    "&V=IOS%2051%2C1%2C3%2C6&M=Kelvo%20iOS&R=1280x800&COL=color&AR=1&OS=iPhone%20OS%2016.0%20x86_64"
                    "&ARCH=ARM&L=en&IME=false&PR32=false&PR64=true&CAS=64&LS=en&PT=Desktop&AVD=f&LFD=f&WD=t&TLS=t&ML=5.1"
                    "&DP=132\n"))
      << r.out;
}

struct FrameDifference {
  int worst = 0;          // largest channel difference
  double overFour = 0;    // fraction of pixels with a channel off by more than 4/255
  double mean = 0;        // mean channel difference
};

FrameDifference differenceFromGolden(const fs::path& got, const char* golden) {
  int w = 0, h = 0, gw = 0, gh = 0;
  std::vector<uint8_t> a, b;
  FrameDifference d;
  EXPECT_EQ(standin::host::readPng(got.string(), w, h, a), "") << got;
  EXPECT_EQ(standin::host::readPng(std::string(TQ_APP_GOLDEN_DIR) + "/" + golden, gw, gh, b), "") << golden;
  if (w != gw || h != gh || a.size() != b.size() || a.empty()) {
    ADD_FAILURE() << got << " is not of the golden's size";
    d.worst = 255;
    return d;
  }
  size_t over = 0;
  double sum = 0;
  for (size_t p = 0; p < a.size(); p += 4) {
    int pixelWorst = 0;
    for (size_t c = 0; c < 4; ++c) {
      const int diff = std::abs(int(a[p + c]) - int(b[p + c]));
      pixelWorst = std::max(pixelWorst, diff);
      sum += diff;
    }
    d.worst = std::max(d.worst, pixelWorst);
    if (pixelWorst > 4) ++over;
  }
  d.overFour = double(over) / double(a.size() / 4);
  d.mean = sum / double(a.size());
  return d;
}

// The descriptor's render mode reaches the stage window. "direct" uploads
// the rasterizer's frames into a GL texture and draws them 1:1, so its
// captures equal the software goldens byte for byte; "gpu" draws every
// frame through the GL renderer, which covers edges by its own samples:
// interiors agree, and the press still recolours the shape.
TEST_F(AppTest, RenderModesCaptureAsTheSoftwareFrames) {
  plistValue("renderMode", "<string>direct</string>");
  testing::CommandRun direct = runBundle(kRunScenario);
  ASSERT_EQ(direct.status, 0) << direct.out;
  expectGolden(captures / "first-before.png", "firstlight_before.png");
  expectGolden(captures / "first-after.png", "firstlight_after.png");

  TearDown();
  SetUp();
  plistValue("renderMode", "<string>gpu</string>");
  testing::CommandRun gpu = runBundle(kRunScenario);
  ASSERT_EQ(gpu.status, 0) << gpu.out;
  for (const auto& [file, golden] : {std::pair{"first-before.png", "firstlight_before.png"},
                                     std::pair{"first-after.png", "firstlight_after.png"}}) {
    const FrameDifference d = differenceFromGolden(captures / file, golden);
    std::printf("%s: worst %d, %.3f%% of pixels over 4/255, mean %.3f\n", file, d.worst, d.overFour * 100, d.mean);
    EXPECT_LT(d.overFour, 0.01) << file;
    EXPECT_LT(d.mean, 0.2) << file;
  }
  // The GL frames themselves, reviewed (llvmpipe at 4 samples).
  for (const char* name : {"first-before", "first-after"}) {
    GoldenImage got;
    ASSERT_TRUE(readGoldenPng((captures / (std::string(name) + ".png")).string(), got)) << name;
    checkGoldenImage(TQ_APP_GOLDEN_DIR, std::string("firstlight_gl_") + (name + 6), got);
  }
  // Not the software output under another name: GL's edges differ.
  EXPECT_NE(slurpFile(captures / "first-before.png"), slurpFile(fs::path(TQ_APP_GOLDEN_DIR) / "firstlight_before.png"));
  // The press recoloured the shape in the GL frames too.
  int w = 0, h = 0;
  std::vector<uint8_t> before, after;
  ASSERT_EQ(standin::host::readPng((captures / "first-before.png").string(), w, h, before), "");
  ASSERT_EQ(standin::host::readPng((captures / "first-after.png").string(), w, h, after), "");
  const size_t at = (size_t(390) * size_t(w) + 960) * 4;
  EXPECT_NE(std::vector<uint8_t>(before.begin() + at, before.begin() + at + 4),
            std::vector<uint8_t>(after.begin() + at, after.begin() + at + 4));
}

std::string movieOfVersion(int version) {
  MovieWriter w(14);
  w.frameHeader(0, 2000, 0, 2000, 60 << 8, 1).showFrame().end();
  std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
  bytes[3] = uint8_t(version);
  return std::string(bytes.begin(), bytes.end());
}

// Each broken bundle prints one error line naming its file and exits 1,
// before any frame.
TEST_F(AppTest, BrokenBundlesEndStartUpWithOneErrorLine) {
  struct Case {
    const char* name;
    std::function<void(AppTest&)> breakIt;
    const char* line;
  };
  const std::string descriptor = "META-INF/ZOA/application.xml";
  std::vector<Case> cases = {
      {"no descriptor", [&](AppTest& t) { fs::remove(t.bundle / descriptor); },
       "/META-INF/ZOA/application.xml: no such file"},
      {"empty descriptor", [&](AppTest& t) { t.put(descriptor, ""); }, "application.xml: empty"},
      {"malformed descriptor", [&](AppTest& t) { t.put(descriptor, "<application xmlns=\"http://ns.kelvo.com/glint/application/51.1\"><id>x</id>"); },
       "application.xml: malformed XML"},
      {"wrong namespace", [&](AppTest& t) { t.put(descriptor, "<application xmlns=\"http://example.com/51.1\"><id>x</id></application>"); },
       "application.xml: not in the application descriptor namespace"},
      {"huge descriptor", [&](AppTest& t) {
         std::ofstream big(t.bundle / descriptor, std::ios::binary | std::ios::trunc);
         big.seekp(100 << 20);
         big.put('x');
       },
       "application.xml: larger than 1 MB"},
      // What only the script XML parse refuses: the descriptor is read
      // through script's own classes.
      {"unbound prefix", [&](AppTest& t) {
         std::string xml = slurpFile(t.bundle / descriptor);
         xml.replace(xml.rfind("</application>"), 14, "<x:a/></application>");
         t.put(descriptor, xml);
       },
       "application.xml: malformed XML (TypeError: Error #1083: The prefix \"x\" for element \"a\" is not bound.)"},
      {"attribute twice", [&](AppTest& t) {
         std::string xml = slurpFile(t.bundle / descriptor);
         xml.replace(xml.rfind("</application>"), 14, "<a b=\"1\" b=\"2\"/></application>");
         t.put(descriptor, xml);
       },
       "application.xml: malformed XML (TypeError: Error #1104"},
      {"nested descriptor", [&](AppTest& t) {
         std::string deep;
         for (int i = 0; i < 100; ++i) deep += "<a>";
         for (int i = 0; i < 100; ++i) deep += "</a>";
         t.put(descriptor, "<application xmlns=\"http://ns.kelvo.com/glint/application/51.1\"><id>x</id>" + deep +
                               "</application>");
       },
       "application.xml: nested deeper than 64 elements"},
      {"descriptor linked out", [&](AppTest& t) {
         fs::copy_file(t.bundle / descriptor, t.root / "outside.xml");
         fs::remove(t.bundle / descriptor);
         fs::create_symlink(t.root / "outside.xml", t.bundle / descriptor);
       },
       "application.xml: leaves the bundle"},
      {"malformed plist", [&](AppTest& t) { t.put("Info.plist", "<plist><dict><key>x</key></plist>"); }, "/Info.plist: property list"},
      {"remote content", [&](AppTest& t) { t.plistValue("CTInitialWindowContent", "<string>http://example.com/a.qpv</string>"); },
       "remote initial content http://example.com/a.qpv is refused"},
      {"content leaving", [&](AppTest& t) { t.plistValue("CTInitialWindowContent", "<string>../first.qpv</string>"); },
       "leaves the bundle"},
      {"content linked out", [&](AppTest& t) {
         std::ofstream(t.root / "out.qpv") << movieOfVersion(14);
         fs::create_symlink(t.root / "out.qpv", t.bundle / "linked.qpv");
         t.plistValue("CTInitialWindowContent", "<string>linked.qpv</string>");
       },
       "the initial content linked.qpv leaves the bundle"},
      {"missing content", [&](AppTest& t) { t.plistValue("CTInitialWindowContent", "<string>none.qpv</string>"); },
       "the initial content none.qpv is missing"},
      // A NUL cannot be written in a property list at all.
      {"content name with a NUL", [&](AppTest& t) { t.plistValue("CTInitialWindowContent", "<string>first.qpv&#0;.txt</string>"); },
       "/Info.plist: property list line 12: bad character reference"},
      {"version 200", [&](AppTest& t) { t.put("first.qpv", movieOfVersion(200)); }, "first.qpv: error 3311"},
      // The bundle's own maximum holds, not only the runtime's.
      {"version above the bundle's maximum", [&](AppTest& t) {
         t.plistValue("CTMaxQPVMajorVersion", "<integer>20</integer>");
         t.put("first.qpv", movieOfVersion(30));
       },
       "first.qpv: error 3311"},
      {"not a movie", [&](AppTest& t) { t.put("first.qpv", "not a movie at all"); }, "Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.breakIt(*this);
    testing::CommandRun r = runBundle(kRunScenario);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.has(c.line)) << r.out;
    EXPECT_TRUE(r.has("Error: ")) << r.out;
    EXPECT_FALSE(anyCapture()) << r.out;
    EXPECT_FALSE(r.has("start-up: activation") && std::string(c.name) != "not a movie") << r.out;
  }
}

// The packages the application lists register before the root movie
// loads: a present one's script class is in the application's domain, an
// absent one is passed over in silence, a damaged one is skipped with a
// line on stderr, and start-up goes on either way.
TEST_F(AppTest, ListedExtensionPackagesRegisterAndBringTheirScriptClasses) {
  putExtensionDoc({"com.example.present", "com.example.absent"});
  putExtension("com.example.present", extensionDescriptor("com.example.present"));
  // The descriptor's list adds its own ids.
  std::string xml = slurpFile(bundle / "META-INF/ZOA/application.xml");
  xml.replace(xml.rfind("</application>"), 14,
              "<extensions><extensionID>com.example.damaged</extensionID><extensionID>com.example.present</extensionID>"
              "</extensions></application>");
  put("META-INF/ZOA/application.xml", xml);
  putExtension("com.example.damaged", "<extension><id>com.example.damaged</id><platforms>");
  testing::CommandRun r = runBundle("frame 3 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: package class found greetings from the package")) << r.out;
  EXPECT_TRUE(r.has("native extension skipped: com.example.damaged: META-INF/ZNE/extension.xml malformed XML")) << r.out;
  EXPECT_FALSE(r.has("com.example.absent")) << r.out;
  EXPECT_EQ(r.count("native extension skipped"), 1u) << r.out;
  EXPECT_TRUE(r.has("start-up: extensions")) << r.out;
  EXPECT_LT(r.at("start-up: extensions"), r.at("start-up: window")) << r.out;
}

// The same bundle through both drivers: tq-app links no extension (the
// package registers, its class loads, its context has no functions);
// tq-app-exttest links the test extension: every kind of value echoed and
// remade, a byte array filled in place, a bitmap inverted and read back, a
// status event posted from another thread heard on a later frame, a C++
// exception and a foreign value (3502), a byte array and a bitmap left
// acquired (3503, then written from script), a value kept past its call,
// values asked for from another thread, on a disposed context and by a
// foreign handle (refused: 3 and 4 are the interface's invalid context and
// invalid value).
const std::string kPlainTraces =
      "trace: package class found greetings from the package\n"
      "trace: known com.example.present\n"
      "trace: absent null\n"
      "trace: null id caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: functions 0 \n"
      "trace: functions cached true\n"
      "trace: no echo\n"
      "trace: missing function caught ArgumentError: Error #3500: The extension context does not have a method with the name echo2.\n"
      "trace: info com.example.present true false false Present 1.0.0 none\n"
      "trace: info reused true\n"
      "trace: unknown info null false false\n"
      "trace: directory true com.example.present\n"
      "trace: directory absent caught ArgumentError: Error #1508: The value specified for argument extensionID is invalid.\n"
      "trace: load empty caught ArgumentError: Error #1508: The value specified for argument extensionID is invalid.\n"
      "trace: load no folder caught ArgumentError: Error #1508: The value specified for argument zneFolder is invalid.\n"
      "trace: load known true\n"
      "trace: load linked caught ArgumentError: Error #1508: The value specified for argument zneFolder is invalid.\n"
      "trace: Provided extension.xml is for a different extension ID\n"
      "trace: load other id caught Error: Error #1508: The value specified for argument zneFolder is invalid.\n"
      "trace: load dynamic true\n"
      "trace: dynamic info com.example.dynamic true com.example.present,com.example.dynamic\n"
      "trace: dynamic functions 0\n"
      "trace: buffer bitmap script3/glint.display.BitmapData 4 3\n"
      "trace: buffer bytes script3/glint.utils.ByteArray true\n"
      "trace: buffer bare null 0 true null\n"
      "trace: buffer other movie unknown/raw\n"
      "trace: buffer other bitmap script3/glint.display.BitmapData 3 2\n"
      "trace: buffer unbound null\n"
      "trace: constructed caught ArgumentError: Error #3500: The extension context does not have a method with the name echo.\n"
      "trace: after dispose caught Error: Error #3501: The extension context has already been disposed.\n"
      "trace: script data after dispose caught Error: Error #3501: The extension context has already been disposed.\n"
      "trace: frame 2\n";
const std::string kLinkedTraces =
      "trace: package class found greetings from the package\n"
      "trace: known com.example.present\n"
      "trace: absent null\n"
      "trace: null id caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: functions 16 echo,remake,add,fill,invert,post,throws,foreign,leaveByteArray,leaveBitmap,mediaBytes,leaveMediaBuffer,keep,returnKept,misuse,scriptData\n"
      "trace: functions cached true\n"
      "trace: echo int 42\n"
      "trace: echo negative -7\n"
      "trace: echo double 2.5\n"
      "trace: echo true true\n"
      "trace: echo false false\n"
      "trace: echo string hello\n"
      "trace: echo null null\n"
      "trace: echo undefined undefined\n"
      "trace: echo nothing null\n"
      "trace: echo object [object Object]\n"
      "trace: echo object same true 7\n"
      "trace: echo array 1,2\n"
      "trace: echo array same true\n"
      "trace: remake 3,-1.5,true,text \u00e9,\n"
      "trace: remake length 5 3|-1.5|true|text \u00e9|\n"
      "trace: add 42\n"
      "trace: fill 8\n"
      "trace: filled 7 8\n"
      "trace: invert true\n"
      "trace: inverted 32767 32767\n"
      "trace: post true\n"
      "trace: throws caught Error: Error #3502: The extension returned an invalid value.\n"
      "trace: foreign caught Error: Error #3502: The extension returned an invalid value.\n"
      "trace: leave bytes caught Error: Error #3503: The extension was left in an invalid state.\n"
      "trace: left bytes 16\n"
      "trace: leave bitmap caught Error: Error #3503: The extension was left in an invalid state.\n"
      "trace: left bitmap 1193046\n"
      "trace: buffer sound unknown/raw 0\n"
      "trace: media bytes 5 15\n"
      "trace: leave media caught Error: Error #3503: The extension was left in an invalid state.\n"
      "trace: media bytes again 5 15\n"
      "trace: media bytes of bytes 0 0\n"
      "trace: media bytes of object null\n"
      "trace: media bytes other movie 4 100\n"
      "trace: keep null\n"
      "trace: return kept caught Error: Error #3502: The extension returned an invalid value.\n"
      "trace: no such caught ArgumentError: Error #3500: The extension context does not have a method with the name noSuchFunction.\n"
      "trace: script data data\n"
      "trace: misuse before 3 3 3 4\n"
      "trace: misuse after 3 3 3 4\n"
      "trace: missing function caught ArgumentError: Error #3500: The extension context does not have a method with the name echo2.\n"
      "trace: info com.example.present true false false Present 1.0.0 none\n"
      "trace: info reused true\n"
      "trace: unknown info null false false\n"
      "trace: directory true com.example.present\n"
      "trace: directory absent caught ArgumentError: Error #1508: The value specified for argument extensionID is invalid.\n"
      "trace: load empty caught ArgumentError: Error #1508: The value specified for argument extensionID is invalid.\n"
      "trace: load no folder caught ArgumentError: Error #1508: The value specified for argument zneFolder is invalid.\n"
      "trace: load known true\n"
      "trace: load linked caught ArgumentError: Error #1508: The value specified for argument zneFolder is invalid.\n"
      "trace: Provided extension.xml is for a different extension ID\n"
      "trace: load other id caught Error: Error #1508: The value specified for argument zneFolder is invalid.\n"
      "trace: load dynamic true\n"
      "trace: dynamic info com.example.dynamic true com.example.present,com.example.dynamic\n"
      "trace: dynamic functions 16\n"
      "trace: buffer bitmap script3/glint.display.BitmapData 4 3\n"
      "trace: buffer bytes script3/glint.utils.ByteArray true\n"
      "trace: buffer bare null 0 true null\n"
      "trace: buffer other movie unknown/raw\n"
      "trace: buffer other bitmap script3/glint.display.BitmapData 3 2\n"
      "trace: buffer unbound null\n"
      "trace: constructed caught ArgumentError: Error #3500: The extension context does not have a method with the name echo.\n"
      "trace: status status from-thread status 0\n"
      "trace: after dispose caught Error: Error #3501: The extension context has already been disposed.\n"
      "trace: script data after dispose caught Error: Error #3501: The extension context has already been disposed.\n"
      "trace: frame 2\n";
TEST_F(AppTest, ExtensionContextsCallTheLinkedExtension) {
  putExtensionDoc({"com.example.present", "com.example.absent"});
  std::string xml = extensionDescriptor("com.example.present");
  xml.insert(xml.find("<platforms>"), "<name>Present</name><copyright>none</copyright>");
  putExtension("com.example.present", xml);
  // Folders for loadExtension: a package, one of another id, a link out.
  auto packageAt = [&](const fs::path& folder, const std::string& id) {
    fs::create_directories(folder / "META-INF/ZNE/iPhone-ARM");
    std::ofstream(folder / "META-INF/ZNE/extension.xml") << extensionDescriptor(id);
    fs::copy_file(bundle / "META-INF/ZOA/extensions/com.example.present/META-INF/ZNE/iPhone-ARM/library.qpv",
                  folder / "META-INF/ZNE/iPhone-ARM/library.qpv");
  };
  packageAt(bundle / "dyn", "com.example.dynamic");
  packageAt(bundle / "other", "com.example.present");
  packageAt(root / "outside", "com.example.linked");
  fs::create_symlink(root / "outside", bundle / "linked");
  testing::CommandRun plain = runBundle("frame 5 quit\n");
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(plain.traced(), kPlainTraces) << plain.out;
  testing::CommandRun linked = runBundle("frame 5 quit\n", TQ_APP_EXTTEST_PATH);
  EXPECT_EQ(linked.status, 0) << linked.out;
  EXPECT_EQ(linked.traced(), kLinkedTraces) << linked.out;
  // A damaged package beside it: skipped with its line, the rest the same;
  // the debug switch logs each context's functions to the player's log,
  // not to the console.
  putExtension("com.example.absent", "<extension><id>com.example.absent</id>");
  put("tqs.cfg", "EnableFileLogging=4\n");
  const std::string debugRun = "env XDG_DATA_HOME='" + (root / "data").string() + "' ZOA_DEBUG_ZNE=1 " + TQ_APP_EXTTEST_PATH;
  testing::CommandRun damaged = runBundle("frame 5 quit\n", debugRun.c_str());
  const std::string log = slurpFile(root / "data" / "tq" / "Logs" / "playerlifeevents.txt");
  EXPECT_EQ(countOf(log, "Initialising ZNE com.example.present (main): 17 functions\n  echo\n  remake\n"), 1u) << log;
  EXPECT_FALSE(damaged.has("Initialising ZNE")) << damaged.out;
  EXPECT_EQ(damaged.status, 0) << damaged.out;
  EXPECT_TRUE(damaged.has("native extension skipped: com.example.absent: META-INF/ZNE/extension.xml malformed XML"))
      << damaged.out;
  EXPECT_EQ(damaged.traced(), kLinkedTraces) << damaged.out;
  // With the application's symbols hidden, each package's entry points are
  // found under its id and "_": the present package names an initializer
  // that the program enters only in that form, and the dynamic one's
  // "TestExtInit" is found as "com.example.dynamic_TestExtInit".
  std::string hiddenXml = xml;
  hiddenXml.replace(hiddenXml.find("TestExtInit"), 11, "TestExtHiddenInit");
  putExtension("com.example.present", hiddenXml);
  putInfoWith(slurpFile(bundle / "Info.plist"), "<key>CTHideZneSymbols</key><true/>\n");
  testing::CommandRun hidden = runBundle("frame 5 quit\n", TQ_APP_EXTTEST_PATH);
  EXPECT_EQ(hidden.status, 0) << hidden.out;
  EXPECT_EQ(hidden.traced(), kLinkedTraces) << hidden.out;
}

// A worker of the application may not create a context or ask a
// package's directory (3731), and sees no package of the main player's.
TEST_F(AppTest, WorkersCannotCreateExtensionContexts) {
  putExtensionDoc({"com.example.present"});
  putExtension("com.example.present", extensionDescriptor("com.example.present"));
  MovieWriter inner(14);
  inner.frameHeader(0, 2000, 0, 2000, 60 << 8, 2).fileAttributes(8);
  inner.doScriptBlock(0, "", testing::recordStubOf(extdoc::gen::kRecord));
  inner.symbolClass({{0, "tq.extdoc.ContextWorker"}}).showFrame().showFrame().end();
  const std::vector<uint8_t> worker = inner.file(BodyForm::kPlain);
  MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 3000, 60 << 8, 2).fileAttributes(8);
  w.doScriptBlock(0, "", testing::recordStubOf(extdoc::gen::kRecord));
  moviewriter::TagBody b;
  b.u16(40).u32(0).bytes(worker);
  w.tag(87, b);
  w.symbolClass({{0, "tq.extdoc.WorkerDoc"}, {40, "tq.extdoc.WorkerMovie"}}).showFrame().showFrame().end();
  const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
  put("first.qpv", std::string(bytes.begin(), bytes.end()));
  testing::CommandRun r = runBundle("frame 20 quit\n", TQ_APP_EXTTEST_PATH);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: [worker 2] worker create caught Error: Error #3731: This feature is not available within this context."))
      << r.out;
  EXPECT_TRUE(r.has("trace: [worker 2] worker directory caught Error: Error #3731")) << r.out;
  EXPECT_TRUE(r.has("trace: [worker 2] worker known 0")) << r.out;
}

// Packages that cannot be used are skipped, each with its reason where it
// holds something wrong; the application starts without their classes.
TEST_F(AppTest, UnusableExtensionPackagesAreSkippedAndStartUpGoesOn) {
  struct Case {
    const char* name;
    std::string id;
    std::function<void(AppTest&)> make;
    const char* line;  // null: skipped without a line
  };
  const std::string base = "META-INF/ZOA/extensions/";
  const std::vector<Case> cases = {
      {"id climbing", "..", [](AppTest&) {}, "..: not a package name"},
      {"id with a slash", "../../outside", [](AppTest&) {}, "../../outside: not a package name"},
      {"missing package", "com.example.none", [](AppTest&) {}, nullptr},
      {"descriptor as a folder", "com.example.x",
       [&](AppTest& t) { fs::create_directories(t.bundle / base / "com.example.x/META-INF/ZNE/extension.xml"); },
       "com.example.x: META-INF/ZNE/extension.xml not a regular file"},
      {"no descriptor", "com.example.x", [&](AppTest& t) { fs::create_directories(t.bundle / base / "com.example.x"); },
       "com.example.x: no META-INF/ZNE/extension.xml"},
      {"descriptor linked out", "com.example.x",
       [&](AppTest& t) {
         t.putExtension("com.example.x", "");
         std::ofstream(t.root / "out.xml") << extensionDescriptor("com.example.x");
         const fs::path d = t.bundle / base / "com.example.x/META-INF/ZNE/extension.xml";
         fs::remove(d);
         fs::create_symlink(t.root / "out.xml", d);
       },
       "com.example.x: META-INF/ZNE/extension.xml leaves the bundle"},
      {"package linked out", "com.example.x",
       [&](AppTest& t) {
         t.putExtension("com.example.x", extensionDescriptor("com.example.x"));
         fs::rename(t.bundle / base / "com.example.x", t.root / "pkg");
         fs::create_symlink(t.root / "pkg", t.bundle / base / "com.example.x");
       },
       nullptr},
      {"library linked out", "com.example.x",
       [&](AppTest& t) {
         t.putExtension("com.example.x", extensionDescriptor("com.example.x"));
         const fs::path lib = t.bundle / base / "com.example.x/META-INF/ZNE/iPhone-ARM/library.qpv";
         fs::rename(lib, t.root / "library.qpv");
         fs::create_symlink(t.root / "library.qpv", lib);
       },
       nullptr},
      {"no library", "com.example.x",
       [&](AppTest& t) { t.putExtension("com.example.x", extensionDescriptor("com.example.x"), ""); }, nullptr},
      {"no platform of ours", "com.example.x",
       [&](AppTest& t) {
         t.putExtension("com.example.x", extensionDescriptor("com.example.x", "Android-ARM"), "Android-ARM");
       },
       "com.example.x: no platform entry for iPhone-ARM or default"},
      {"empty descriptor", "com.example.x", [&](AppTest& t) { t.putExtension("com.example.x", ""); },
       "com.example.x: META-INF/ZNE/extension.xml empty"},
      {"10 MB descriptor", "com.example.x",
       [&](AppTest& t) { t.putExtension("com.example.x", extensionDescriptor("com.example.x") + std::string(10 << 20, ' ')); },
       "com.example.x: META-INF/ZNE/extension.xml larger than 1 MB"},
      {"invalid UTF-8", "com.example.x",
       [&](AppTest& t) { t.putExtension("com.example.x", extensionDescriptor("com.\xff")); },
       "com.example.x: META-INF/ZNE/extension.xml not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    putExtensionDoc({c.id});
    c.make(*this);
    testing::CommandRun r = runBundle("frame 3 quit\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("trace: package class missing")) << r.out;
    if (c.line) {
      EXPECT_TRUE(r.has(std::string("native extension skipped: ") + c.line)) << r.out;
    }
    EXPECT_EQ(r.count("native extension skipped"), c.line ? 1u : 0u) << r.out;
  }
}

// A root movie of version 255 starts whatever the maximum.
TEST_F(AppTest, VersionByte255IsAccepted) {
  put("first.qpv", movieOfVersion(255));
  testing::CommandRun r = runBundle("frame 2 capture v.png\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(captures / "v.png")) << r.out;
}

// The bundle's two descriptors agree on what both carry.
TEST_F(AppTest, InfoPlistAndApplicationXmlAgree) {
  const std::string plist = slurpFile(bundle / "Info.plist"), xml = slurpFile(bundle / "META-INF/ZOA/application.xml");
  auto plistString = [&](const std::string& key) {
    const size_t k = plist.find("<key>" + key + "</key>");
    const size_t a = plist.find("<string>", k) + 8;
    return plist.substr(a, plist.find("</string>", a) - a);
  };
  auto element = [&](const std::string& name) {
    const size_t a = xml.find("<" + name + ">") + name.size() + 2;
    return xml.substr(a, xml.find("</" + name + ">", a) - a);
  };
  EXPECT_EQ(plistString("CFBundleIdentifier"), element("id"));
  EXPECT_EQ(plistString("CFBundleShortVersionString"), element("versionNumber"));
  EXPECT_EQ(plistString("CTInitialWindowContent"), element("content"));
  EXPECT_EQ(plistString("CTInitialWindowTitle"), element("title"));
  EXPECT_EQ(plistString("CTNamespaceURI"), xml.substr(xml.find("xmlns=\"") + 7, plistString("CTNamespaceURI").size()));
}

// Without a GL context nothing can be shown: one line with EGL's reason,
// before the stage, the root content or any frame.
TEST_F(AppTest, NoGlContextIsReported) {
  std::ofstream(root / "s.txt") << kRunScenario;
  testing::CommandRun r = testing::runCommand("env __EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json " + std::string(TQ_APP_PATH) +
                                                  " --scenario '" + (root / "s.txt").string() + "' --capture-dir '" +
                                                  captures.string() + "' '" + bundle.string() + "'",
                                              120);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.has("Error: " + bundle.string() + ": no GL context: EGL")) << r.out;
  EXPECT_FALSE(r.has("start-up: window")) << r.out;
  EXPECT_FALSE(r.has("start-up: root load")) << r.out;
  EXPECT_EQ(r.traced(), "") << r.out;
  EXPECT_FALSE(anyCapture()) << r.out;
}

// The desktop test movie in the bundle: the first invoke carries the words
// after "--"; a quit closes the window through the idle close ("closing",
// "close", then "exiting", which the movie refuses once), and the second
// quit ends the run with "exiting" once more.
TEST_F(AppTest, InvokeArgumentsAndTheIdleClose) {
  putDesktopDoc(14);
  std::ofstream(root / "s.txt") << "at 6500 touch down 0 10 10\nat 6550 touch up 0 10 10\nat 7500 quit\nat 7600 quit\n";
  testing::CommandRun r = app("--scenario '" + (root / "s.txt").string() + "' '" + bundle.string() + "' -- a b");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traces = r.traced();
  EXPECT_NE(traces.find("trace: invoke standard a,b"), std::string::npos) << r.out;
  const size_t closing = traces.find("trace: closing");
  const size_t prevented = traces.find("trace: exiting prevented true");
  ASSERT_NE(closing, std::string::npos) << r.out;
  ASSERT_NE(prevented, std::string::npos) << r.out;
  EXPECT_LT(closing, prevented);
  EXPECT_NE(traces.find("trace: exiting\n", prevented), std::string::npos) << r.out;
}

// The navigation test movie as the bundle's root, its URL list `urls`.
void putNavDoc(AppTest& t, const std::string& urls) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "", testing::recordStubOf(navdoc::gen::kRecord));
  moviewriter::TagBody data;
  data.u16(7).u32(0).bytes(std::vector<uint8_t>(urls.begin(), urls.end()));
  w.tag(87, data);
  w.symbolClass({{7, "tq.navdoc.UrlList"}, {0, "tq.navdoc.Doc"}});
  w.showFrame().showFrame().end();
  const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
  t.put("first.qpv", std::string(bytes.begin(), bytes.end()));
}

// The "platform: " lines of a run, in order.
std::string platformLines(const std::string& out) {
  std::string lines;
  for (size_t at = out.find("platform: "); at != std::string::npos; at = out.find("platform: ", at + 1))
    if (at == 0 || out[at - 1] == '\n') lines += out.substr(at, out.find('\n', at) + 1 - at);
  return lines;
}

// Pages the application opens go to the system, web and mail URLs only:
// headless, each is recorded and said ("platform: open URL"), other
// schemes are refused there. The application's own content needs no press
// to open a page.
TEST_F(AppTest, OpenedPagesAreRecordedHeadless) {
  const char* scenario = "frame 3 touch down 0 10 10\nframe 4 touch up 0 10 10\nframe 20 quit\n";
  putNavDoc(*this, "http://127.0.0.1:1/");
  testing::CommandRun r = runBundle(scenario);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(platformLines(r.out),
            "platform: open http://127.0.0.1:1/unasked.html\nplatform: open http://127.0.0.1:1/self.html\n"
            "platform: open http://127.0.0.1:1/page.html\nplatform: open http://127.0.0.1:1/other.html\n")
      << r.out;
  TearDown();
  SetUp();
  putNavDoc(*this, "ftp://127.0.0.1:1/");
  r = runBundle(scenario);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(platformLines(r.out),
            "platform: open refused ftp://127.0.0.1:1/unasked.html\nplatform: open refused ftp://127.0.0.1:1/self.html\n"
            "platform: open refused ftp://127.0.0.1:1/page.html\nplatform: open refused ftp://127.0.0.1:1/other.html\n")
      << r.out;
}

// Commands script sends the host reach the platform player, which records
// and says each ("platform: script command"), with or without its
// argument; they change nothing (a "quit" does not end the run). A null
// command is script's error and reaches nothing.
TEST_F(AppTest, ScriptsCommandsToTheHostAreRecorded) {
  putDesktopDoc(51);
  std::ofstream(root / "s.txt") << "frame 20 capture after.png\nframe 21 quit\n";
  struct Case {
    const char* args;
    const char* platform;  // the platform lines
    const char* trace;     // what script saw
  } cases[] = {
      {"fscommand quit now", "platform: script command FSCommand:quit now\n", "trace: fscommand sent\n"},
      {"fscommand allowscale", "platform: script command FSCommand:allowscale\n", "trace: fscommand sent\n"},
      {"fscommand trapAllKeys ''", "platform: script command FSCommand:trapAllKeys \n", "trace: fscommand sent\n"},
      // Not one of the host's own commands: the application may still send it.
      {"fscommand custom x", "platform: script command FSCommand:custom x\n", "trace: fscommand sent\n"},
      {"fscommand", "", "trace: fscommand caught TypeError: Error #2007: Parameter command must be non-null.\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args);
    testing::CommandRun r = app("--scenario '" + (root / "s.txt").string() + "' '" + bundle.string() + "' -- " + k.args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(platformLines(r.out), k.platform) << r.out;
    EXPECT_TRUE(r.has(k.trace)) << r.out;
    // The run went on to its last frame.
    EXPECT_TRUE(fs::exists(captures / "after.png")) << r.out;
    fs::remove_all(captures);
  }
}

// Hostile launches through tq-app, each ending with the answer start-up
// gives, in bounded time: 10^5 launch arguments all reach the first
// invoke; 10^4 device turns in one frame are each told to script and the
// scene still draws as before; key codes no key table knows move nothing;
// Info.plist values of other types are the default descriptor's.
TEST_F(AppTest, HostileLaunchesEndInTheirAnswers) {
  {
    SCOPED_TRACE("10^5 launch arguments");
    putDesktopDoc(14);
    std::ofstream(root / "s.txt") << "at 6500 terminate\n";
    std::string words;
    for (int i = 0; i < 100000; ++i) words += "w\n";
    std::ofstream(root / "words.txt") << words;
    // The shell splits the file into 10^5 words (one command-line word
    // could not hold them all).
    testing::CommandRun r = app("--scenario '" + (root / "s.txt").string() + "' '" + bundle.string() + "' -- $(cat '" +
                                (root / "words.txt").string() + "')");
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 4000);
    const size_t at = r.out.find("trace: invoke standard w,");
    ASSERT_NE(at, std::string::npos) << r.out.substr(0, 4000);
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_EQ(countOf(line, "w"), 100000u);
    EXPECT_LT(r.seconds, 60);
  }
  TearDown();
  SetUp();
  {
    SCOPED_TRACE("10^4 device turns");
    std::string turns = "frame 2 capture first-before.png\n";
    for (int i = 0; i < 10000; ++i) turns += i % 2 ? "frame 3 orientation landscape-right\n" : "frame 3 orientation landscape-left\n";
    turns += "frame 6 capture turned.png\nframe 7 quit\n";
    testing::CommandRun r = runBundle(turns);
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 4000);
    EXPECT_EQ(countOf(r.out, "trace: orientationChanging "), 10000u);
    EXPECT_EQ(countOf(r.out, "trace: orientationChange "), 10000u);
    expectGolden(captures / "first-before.png", "firstlight_before.png");
    expectGolden(captures / "turned.png", "firstlight_before.png");
    EXPECT_LT(r.seconds, 60);
  }
  TearDown();
  SetUp();
  {
    SCOPED_TRACE("unknown key codes");
    testing::CommandRun r = runBundle(
        "frame 3 key down 0\nframe 3 key up 0\nframe 3 key down 200\nframe 3 key down 1000\n"
        "frame 3 key down 65535\nframe 4 key up 65535\nframe 40 capture keys.png\nframe 41 quit\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.traced().find("trace: orientationChange"), std::string::npos) << r.out;
    expectGolden(captures / "keys.png", "firstlight_before.png");
  }
  TearDown();
  SetUp();
  {
    // Info.plist values of other types take the default descriptor's
    // values: the same scene starts and draws.
    SCOPED_TRACE("Info.plist values of wrong types");
    plistValue("CFBundleIdentifier", "<false/>");
    plistValue("CFBundleShortVersionString", "<array><string>2</string></array>");
    plistValue("CTInitialWindowTitle", "<integer>7</integer>");
    plistValue("CTMaxQPVMajorVersion", "<real>1e300</real>");
    plistValue("CTAutoOrients", "<string>YES</string>");
    plistValue("UIStatusBarHidden", "<dict/>");
    plistValue("renderMode", "<integer>3</integer>");
    testing::CommandRun r = runBundle(kRunScenario);
    EXPECT_EQ(r.status, 0) << r.out;
    expectGolden(captures / "first-before.png", "firstlight_before.png");
    expectGolden(captures / "first-after.png", "firstlight_after.png");
  }
  TearDown();
  SetUp();
  {
    // A content name that is no string is the default one, the
    // executable's movie in a folder of the bundle's name: missing here.
    SCOPED_TRACE("a content name of another type");
    plistValue("CTInitialWindowContent", "<integer>7</integer>");
    testing::CommandRun r = runBundle(kRunScenario);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.has("/Info.plist: the initial content app/first.qpv is missing")) << r.out;
    EXPECT_FALSE(anyCapture()) << r.out;
  }
}

// Each of `lines` is in the run's traces once, in the order given.
void expectEachOnceInOrder(const testing::CommandRun& r, const std::vector<const char*>& lines) {
  const std::string traces = r.traced();
  size_t at = 0;
  for (const char* line : lines) {
    EXPECT_EQ(countOf(traces, line), 1u) << line << "\n" << r.out;
    const size_t found = traces.find(line);
    EXPECT_TRUE(found != std::string::npos && found >= at) << line << "\n" << r.out;
    if (found != std::string::npos) at = found;
  }
}

// The application's descriptor is the XML object the start-up read from
// the bundle's application.xml: its root, id and version reach script.
TEST_F(AppTest, TheNativeApplicationsDescriptorIsTheOneStartUpRead) {
  putDesktopDoc(51);
  testing::CommandRun r = runBundle("at 6500 quit\nat 6600 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  expectEachOnceInOrder(r, {"trace: descriptor true application org.tq.firstlight 1.0.0\n"});
}

// Before the first invoke the stage hears "resize", the stage window is
// activated and the application reports the status "primary", each once,
// in that order.
TEST_F(AppTest, TheFirstInvokeFollowsTheStagesResizeTheWindowsActivationAndTheStatus) {
  putDesktopDoc(51);
  std::ofstream(root / "s.txt") << "at 6500 quit\nat 6600 quit\n";
  testing::CommandRun r = app("--scenario '" + (root / "s.txt").string() + "' '" + bundle.string() + "' -- a b");
  EXPECT_EQ(r.status, 0) << r.out;
  expectEachOnceInOrder(r, {"trace: stage resize\n", "trace: status primary status\n", "trace: invoke standard a,b /\n"});
  const std::string traces = r.traced();
  const size_t resize = traces.find("trace: stage resize\n");
  const size_t activated = traces.find("trace: activate false\n", resize);
  EXPECT_LT(activated, traces.find("trace: status primary status\n")) << r.out;
}

// The system ends the application: the window closes at once ("closing",
// "close") and script hears one "exiting" that it cannot refuse; the run
// ends with code 0 though the movie prevents its first "exiting".
TEST_F(AppTest, TheSystemEndingTheApplicationAsksOneExitingItCannotRefuse) {
  putDesktopDoc(51);
  std::ofstream(root / "s.txt") << "at 6500 terminate\n";
  testing::CommandRun r = app("--scenario '" + (root / "s.txt").string() + "' '" + bundle.string() + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traces = r.traced();
  const size_t closing = traces.find("trace: closing false\n");
  const size_t close = traces.find("trace: close true\n");
  const size_t exiting = traces.find("trace: exiting prevented false\n");
  ASSERT_NE(closing, std::string::npos) << r.out;
  ASSERT_NE(exiting, std::string::npos) << r.out;
  EXPECT_LT(closing, close) << r.out;
  EXPECT_LT(close, exiting) << r.out;
  EXPECT_EQ(countOf(traces, "trace: exiting"), 1u) << r.out;
}

// What the system hands over: a URL at launch is the first invoke's, once
// (API level below 25: "standard" with the URL; from 25 "openUrl" with the
// source and annotation, null when the system gave none); a URL after the
// entry step is an invoke of its own. Files at launch are the first
// invoke's arguments only after a desktop launch marker ("-psn_"), else the
// launch arguments stay; files later are one invoke of their paths.
TEST_F(AppTest, OpenedUrlsAndFilesReachTheInvoke) {
  std::ofstream(root / "s.txt") << "at 6500 open-url tq-two:x app.source\nat 6600 open-file /p /q\n"
                                   "at 7500 quit\nat 7600 quit\n";
  const std::string scenario = "--scenario '" + (root / "s.txt").string() + "' ";
  struct Case {
    int version;
    const char* options;
    std::vector<const char*> invokes;  // in order, each once
  } cases[] = {
      {51, "--open-url tq-one:a ", {"trace: invoke openUrl tq-one:a,, ", "trace: openUrl from null null\n",
                                     "trace: invoke openUrl tq-two:x,app.source, ",
                                     "trace: openUrl from app.source null\n", "trace: invoke standard /p,/q "}},
      {14, "--open-url tq-one:a ", {"trace: invoke standard tq-one:a ", "trace: invoke standard tq-two:x ",
                                     "trace: invoke standard /p,/q "}},
      {51, "--open-file /f1 --open-file /f2 ", {"trace: invoke standard /f1,/f2 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + std::to_string(c.version));
    putDesktopDoc(c.version);
    testing::CommandRun r = app(scenario + c.options + "'" + bundle.string() + "' -- -psn_0_1");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string traces = r.traced();
    expectEachOnceInOrder(r, c.invokes);
    EXPECT_EQ(countOf(traces, "trace: invoke standard -psn_0_1"), 0u) << r.out;
  }
  // Without the marker files at launch are not queued: the launch
  // arguments are the first invoke's.
  testing::CommandRun plain = app(scenario + "--open-file /f1 '" + bundle.string() + "' -- word");
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(countOf(plain.traced(), "trace: invoke standard word "), 1u) << plain.out;
  EXPECT_EQ(countOf(plain.traced(), "/f1"), 0u) << plain.out;
}

// A launch by a remote notification: from API level 25 the first invoke
// has reason "notification" and one plain object holding the payload's
// entries in order, once; below 25 the launch arguments as usual; an
// opened URL comes before the payload.
TEST_F(AppTest, ANotificationLaunchHandsItsPayloadToTheFirstInvoke) {
  std::ofstream(root / "s.txt") << "at 6500 resign\nat 6600 activate\nat 7500 quit\nat 7600 quit\n";
  const std::string options = "--scenario '" + (root / "s.txt").string() +
                              "' --launch-notification 'alert=Time to play' --launch-notification badge=3 "
                              "--launch-notification empty= ";
  struct Case {
    int version;
    const char* more;
    std::vector<const char*> lines;  // in order, each once
    int payloadLines;
  } cases[] = {
      {51, "", {"trace: invoke notification [object Object] ", "trace: payload alert Time to play\n",
                "trace: payload badge 3\n", "trace: payload empty \n"}, 3},
      {14, "", {"trace: invoke standard word "}, 0},
      {51, "--open-url tq-one:a ", {"trace: invoke openUrl tq-one:a,, "}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + c.more);
    putDesktopDoc(c.version);
    testing::CommandRun r = app(options + c.more + "'" + bundle.string() + "' -- word");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string traces = r.traced();
    expectEachOnceInOrder(r, c.lines);
    EXPECT_EQ(countOf(traces, "trace: payload "), size_t(c.payloadLines)) << r.out;
    // The activation's invoke carries nothing of the launch.
    EXPECT_EQ(countOf(traces, "trace: invoke notification"), c.payloadLines ? 1u : 0u) << r.out;
  }
  // A payload entry needs a key and "=".
  for (const char* bad : {"novalue", "=3"}) {
    testing::CommandRun r = app(std::string("--launch-notification '") + bad + "' '" + bundle.string() + "'");
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_TRUE(r.has("--launch-notification needs key=value")) << r.out;
  }
}

// Resigning and returning tell the stage's script window ("deactivate",
// "activate") and the player (off screen, back on screen: the life-events
// log), a memory warning is logged; the root window writes the two start-up
// times to the instance-management log when the configuration asks for
// that log.
TEST_F(AppTest, TheStageWindowHearsActivityAndLogsStartUpTimes) {
  putDesktopDoc(51);
  put("tqs.cfg", "EnableFileLogging=12\n");
  std::ofstream(root / "s.txt") << "at 6500 resign\nat 6600 activate\nat 6700 memory-warning\nat 7500 quit\nat 7600 quit\n";
  testing::CommandRun r = testing::runCommand("env XDG_DATA_HOME='" + (root / "data").string() + "' " + TQ_APP_PATH +
                                                  " --scenario '" + (root / "s.txt").string() + "' '" + bundle.string() + "'",
                                              120);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traces = r.traced();
  const size_t deactivate = traces.find("trace: deactivate false\n");
  ASSERT_NE(deactivate, std::string::npos) << r.out;
  EXPECT_NE(traces.find("trace: activate false\n", deactivate), std::string::npos) << r.out;
  // The document (a display object) hears the player's own activation.
  const size_t docDeactivate = traces.find("trace: stage deactivate\n");
  ASSERT_NE(docDeactivate, std::string::npos) << r.out;
  EXPECT_NE(traces.find("trace: stage activate\n", docDeactivate), std::string::npos) << r.out;
  EXPECT_EQ(traces.find("Error #1069"), std::string::npos) << r.out;
  // A memory warning gives the heap's free memory back; the run goes on.
  EXPECT_EQ(r.count("Application received a memory warning from the system.\n"), 1u) << r.out;
  EXPECT_NE(traces.find("trace: exiting\n"), std::string::npos) << r.out;
  const std::string log = slurpFile(root / "data" / "tq" / "Logs" / "playerinstancemanagement.txt");
  unsigned long long t1 = 0, t2 = 0;
  ASSERT_EQ(std::sscanf(log.c_str(), "StartupTime1: %llu\nStartupTime2: %llu\n", &t1, &t2), 2) << log;
  EXPECT_GT(t1, 1600000000000ull);
  EXPECT_LE(t1, t2);
  EXPECT_EQ(countOf(log, "StartupTime"), 2u) << log;
  // The player hears the resignation as going off screen and the return as
  // coming back, once each.
  const std::string life = slurpFile(root / "data" / "tq" / "Logs" / "playerlifeevents.txt");
  const size_t off = life.find("Player offscreen [first.qpv]\r\n");
  ASSERT_NE(off, std::string::npos) << life;
  EXPECT_NE(life.find("Player back onscreen [first.qpv]\r\n", off), std::string::npos) << life;
  EXPECT_EQ(countOf(life, "offscreen"), 1u) << life;
  EXPECT_EQ(countOf(life, "onscreen"), 1u) << life;
}

// Each time the application becomes active the stage's script window hears
// "activate", resigned before or not, and first; only a return from
// resignation reaches the player (back on screen, an invoke). The system's
// own resignation while the proximity sensor holds the application away
// leaves its return after "far" a plain activation.
TEST_F(AppTest, BecomingActiveTellsTheWindowBeforeReturningFromResignation) {
  putDesktopDoc(51);
  put("tqs.cfg", "EnableFileLogging=12\n");
  struct Case {
    const char* scenario;
    size_t activations, invokes, onscreen;
  } cases[] = {
      // The movie's own activation and the one before the first invoke.
      {"", 2, 1, 0},
      {"at 6500 resign\nat 6600 activate\n", 3, 2, 1},
      {"at 6500 proximity near\nat 6550 resign\nat 6600 proximity far\nat 6700 activate\n", 4, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    fs::remove_all(root / "data");
    std::ofstream(root / "s.txt") << c.scenario << "at 7500 quit\nat 7600 quit\n";
    testing::CommandRun r = testing::runCommand("env XDG_DATA_HOME='" + (root / "data").string() + "' " + TQ_APP_PATH +
                                                    " --scenario '" + (root / "s.txt").string() + "' '" +
                                                    bundle.string() + "'",
                                                120);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string traces = r.traced();
    EXPECT_EQ(countOf(traces, "trace: activate false\n"), c.activations) << r.out;
    EXPECT_EQ(countOf(traces, "trace: invoke standard  /\n"), c.invokes) << r.out;
    const std::string life = slurpFile(root / "data" / "tq" / "Logs" / "playerlifeevents.txt");
    EXPECT_EQ(countOf(life, "Player back onscreen"), c.onscreen) << life;
    if (c.invokes > 1) {
      const size_t back = traces.find("trace: activate false\n", traces.find("trace: deactivate false\n"));
      EXPECT_LT(back, traces.rfind("trace: invoke standard  /\n")) << r.out;
    }
  }
}

// Entering the background suspends the application ("suspend", then the
// player pauses), also with background audio while no sound plays; one
// that ends on suspension is not suspended.
TEST_F(AppTest, TheBackgroundSuspendsTheApplication) {
  putDesktopDoc(51);
  const std::string plist = slurpFile(bundle / "Info.plist");
  struct Case {
    const char* keys;
    size_t suspends;
  } cases[] = {
      {"", 1},
      {"<key>UIBackgroundModes</key><string>audio</string>", 1},
      {"<key>UIApplicationExitsOnSuspend</key><true/>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    putInfoWith(plist, c.keys);
    testing::CommandRun r = runBundle("at 6500 background\nat 6600 foreground\nat 6700 activate\nat 7500 quit\nat 7600 quit\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(countOf(r.traced(), "trace: suspend "), c.suspends) << r.out;
    EXPECT_EQ(countOf(r.traced(), "trace: deactivate false\n"), 1u) << r.out;
    // The document hears the player's pause and resume as ThrottleEvents
    // (an application that ends on suspension is never paused).
    if (!c.suspends) continue;
    const std::string traces = r.traced();
    const size_t pause = traces.find("trace: throttle pause 0\n");
    EXPECT_NE(pause, std::string::npos) << r.out;
    EXPECT_NE(traces.find("trace: throttle resume ", pause), std::string::npos) << r.out;
    EXPECT_EQ(countOf(traces, "trace: throttle resume "), 1u) << r.out;
  }
}

// Script that asks to run in the background keeps playing there as a
// system background task: no "suspend" while the task runs; the task ends,
// with the suspension, when the background time runs out or script stops
// asking, and a return to the foreground ends it without one.
TEST_F(AppTest, ScriptKeepsTheApplicationRunningInTheBackground) {
  putDesktopDoc(51);
  struct Case {
    const char* word;
    const char* scenario;
    size_t suspends;
  } cases[] = {
      {"background", "at 6500 background\nat 6800 activate\n", 0},
      {"background", "at 6500 background\nat 6700 expire-background\nat 6800 expire-background\nat 6900 activate\n", 1},
      {"background-once", "at 6500 background\nat 6800 activate\n", 1},
      {"word", "at 6500 background\nat 6800 activate\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + ": " + c.scenario);
    std::ofstream(root / "s.txt") << c.scenario << "at 7500 quit\nat 7600 quit\n";
    testing::CommandRun r =
        app("--scenario '" + (root / "s.txt").string() + "' '" + bundle.string() + "' -- " + c.word);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string traces = r.traced();
    const bool asks = std::string(c.word) != "word";
    EXPECT_EQ(countOf(traces, "trace: execute in background true\n"), asks ? 1u : 0u) << r.out;
    // Frames go on in the background only while script asks for it.
    const size_t inactive = traces.find("trace: frame while inactive\n");
    EXPECT_EQ(inactive != std::string::npos, asks) << r.out;
    EXPECT_EQ(countOf(traces, "trace: suspend "), c.suspends) << r.out;
    if (asks && c.suspends) {
      EXPECT_GT(traces.find("trace: suspend "), inactive) << r.out;
    }
    if (std::string(c.word) == "background-once") {
      // Clearing the flag suspends at once, inside the setter.
      const size_t cleared = traces.find("trace: execute in background false\n");
      EXPECT_NE(cleared, std::string::npos) << r.out;
      EXPECT_LT(traces.find("trace: suspend "), cleared) << r.out;
    }
    // The movie's own activation, the one before the first invoke, then
    // the return.
    EXPECT_EQ(countOf(traces, "trace: activate false\n"), 3u) << r.out;
  }
}

// The GPU belongs to the foreground: a GPU-drawn application that keeps
// running in the background has its Context3D calls refused there with
// error 3768, and the same call works again once it is active.
TEST_F(AppTest, ContextCallsInTheBackgroundRaiseTheBackgroundError) {
  putDesktopDoc(51);
  plistValue("renderMode", "<string>gpu</string>");
  std::ofstream(root / "s.txt") << "at 6500 background\nat 6800 activate\nat 7500 quit\nat 7600 quit\n";
  testing::CommandRun r = app("--scenario '" + (root / "s.txt").string() + "' '" + bundle.string() + "' -- background-3d");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traces = r.traced();
  const size_t made = traces.find("trace: 3d context baseline\n");
  const size_t refused = traces.find(
      "trace: 3d clear while inactive caught Error: Error #3768: The StageLayer3D API may not be used during "
      "background execution on this operating system.\n");
  const size_t again = traces.find("trace: 3d clear when active\n");
  ASSERT_NE(made, std::string::npos) << r.out;
  ASSERT_NE(refused, std::string::npos) << r.out;
  ASSERT_NE(again, std::string::npos) << r.out;
  EXPECT_LT(made, refused) << r.out;
  EXPECT_LT(traces.find("trace: frame while inactive\n"), refused) << r.out;
  EXPECT_LT(refused, again) << r.out;
  EXPECT_EQ(countOf(traces, "trace: 3d clear while inactive\n"), 0u) << r.out;
}

// The proximity sensor reporting "near" sends the application to the
// background once (resigned, suspended); becoming active changes nothing
// while it is near; once it reports "far" the application comes back.
TEST_F(AppTest, TheProximitySensorSendsTheApplicationAway) {
  putDesktopDoc(51);
  struct Case {
    const char* scenario;
    size_t activations;
  } cases[] = {
      {"at 6500 proximity near\nat 6550 proximity near\nat 6600 activate\n", 2},
      {"at 6500 proximity near\nat 6600 activate\nat 6700 proximity far\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    testing::CommandRun r = runBundle(std::string(c.scenario) + "at 7500 quit\nat 7600 quit\n");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string traces = r.traced();
    EXPECT_EQ(countOf(traces, "trace: deactivate false\n"), 1u) << r.out;
    EXPECT_EQ(countOf(traces, "trace: suspend "), 1u) << r.out;
    // The movie's own activation and the one before the first invoke, and
    // the return after "far".
    EXPECT_EQ(countOf(traces, "trace: activate false\n"), c.activations) << r.out;
    if (c.activations > 2) {
      EXPECT_GT(traces.rfind("trace: activate false\n"), traces.find("trace: suspend ")) << r.out;
    }
  }
}

// A browsing activity the system continues is an opened URL, alone
// ("openUrl" from API version 25); other activities are not.
TEST_F(AppTest, BrowsingActivitiesOpenTheirPage) {
  std::ofstream(root / "s.txt") << "at 6500 user-activity NSUserActivityTypeBrowsingWeb https://x.test/a\n"
                                   "at 6600 user-activity tq.custom https://x.test/b\n"
                                   "at 6700 user-activity NSUserActivityTypeBrowsingWeb\nat 7500 quit\nat 7600 quit\n";
  const std::pair<int, const char*> cases[] = {{51, "trace: invoke openUrl https://x.test/a "},
                                               {14, "trace: invoke standard https://x.test/a "}};
  for (const auto& [version, line] : cases) {
    SCOPED_TRACE(version);
    putDesktopDoc(version);
    testing::CommandRun r = app("--scenario '" + (root / "s.txt").string() + "' '" + bundle.string() + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(countOf(r.traced(), line), 1u) << r.out;
    EXPECT_EQ(countOf(r.traced(), "x.test/b"), 0u) << r.out;
  }
}

// The package functions: qualified names, describeType's alias attribute
// (none before the class alias is registered, none for a class without
// one), and the host command hook with its argument defaulting to "".
TEST_F(AppTest, PackageFunctionsDescribeTypesWithTheirAliasAndSendHostCommands) {
  testing::CommandRun r = runDesktopDoc("tq.desktopdoc.Types");
  EXPECT_EQ(r.traced(),
            "trace: names glint.geom::Point glint.display::Sprite int\n"
            "trace: alias before 0\n"
            "trace: alias tq.Point glint.geom::Point 0\n"
            "trace: commands sent\n")
      << r.out;
  EXPECT_TRUE(r.has("platform: script command FSCommand:allowscale \n")) << r.out;
  EXPECT_TRUE(r.has("platform: script command FSCommand:quit now\n")) << r.out;
}

// Printing and installing are not offered: the print job answers its
// queries with zeros, keeps its three texts (null until set), refuses to
// start (also after terminate), send, add a page or show the page setup;
// the print method keeps a refused value after its error; the installer
// installs nothing.
TEST_F(AppTest, PrintJobsAndTheInstallerAnswerAsUnsupported) {
  testing::CommandRun r = runDesktopDoc("tq.desktopdoc.Printing");
  EXPECT_EQ(r.traced(),
            "trace: print support false false false null\n"
            "trace: new job null null null\n"
            "trace: kept homework landscape null 0\n"
            "trace: pages 0 0 0 0 0 0 false 0 null null\n"
            "trace: start caught Error: Error #2055: The print job could not be started.\n"
            "trace: start after terminate caught Error: Error #2055: The print job could not be started.\n"
            "trace: start2 caught Error: Error #2055: The print job could not be started.\n"
            "trace: send caught Error: Error #2056: The print job could not be sent to the printer.\n"
            "trace: addPage caught Error: Error #2057: The page could not be added to the print job.\n"
            "trace: page setup caught Error: Error #2037: Functions called in incorrect sequence, or earlier call "
            "was unsuccessful.\n"
            "trace: new options false null NaN\n"
            "trace: bitmap options true\n"
            "trace: method vector\n"
            "trace: method draft caught ArgumentError: Error #2008: Parameter printMethod must be one of the "
            "accepted values.\n"
            "trace: method after draft\n"
            "trace: ui options 0 0 false\n"
            "trace: paper letter env_10 jis_b5 choukei4gou env_personal\n"
            "trace: methods auto vector bitmap portrait\n"
            "trace: installer false null null false\n")
      << r.out;
}

// No hosting container here: ExternalInterface is not available, has no
// object id, and refuses calls and callbacks with 2067.
TEST_F(AppTest, ExternalInterfaceRefusesWithoutAContainer) {
  testing::CommandRun r = runDesktopDoc("tq.desktopdoc.External");
  EXPECT_EQ(r.traced(),
            "trace: external false null false\n"
            "trace: call caught Error: Error #2067: The ExternalInterface is not available in this container.\n"
            "trace: addCallback caught Error: Error #2067: The ExternalInterface is not available in this "
            "container.\n")
      << r.out;
}

// Accessibility and automation through tq-app: the service is inactive and
// refuses events and updates in the main player; an implementation's
// defaults, the two getters that must be overridden (2143, 2144), the
// run-time look-up of the anchor (1069 without the property) and a
// subclass's overrides; the value classes; and a capture event's copy,
// whose pts is 0.
TEST_F(AppTest, AccessibilityAnswersItsDefaultsAndRefusesInTheMainPlayer) {
  testing::CommandRun r = runDesktopDoc("tq.desktopdoc.Access");
  EXPECT_EQ(r.traced(),
            "trace: active false\n"
            "trace: sendEvent caught Error: Error #2014: Feature is not available at this time.\n"
            "trace: updateProperties caught Error: Error #2014: Feature is not available at this time.\n"
            "trace: implementation false 0 null null null false null null null 0\n"
            "trace: role caught Error: Error #2143: AccessibilityImplementation.get_accRole() must be overridden from "
            "its default.\n"
            "trace: state caught Error: Error #2144: AccessibilityImplementation.get_accState() must be overridden "
            "from its default.\n"
            "trace: anchor caught ReferenceError: Error #1069: Property selectionAnchorIndex not found on "
            "glint.accessibility::AccessibilityImplementation and there is no default value.\n"
            "trace: active index caught ReferenceError: Error #1069: Property selectionActiveIndex not found on "
            "glint.accessibility::AccessibilityImplementation and there is no default value.\n"
            "trace: errno set 7\n"
            "trace: override 42 3 0\n"
            "trace: override state caught Error: Error #2144: AccessibilityImplementation.get_accState() must be "
            "overridden from its default.\n"
            "trace: properties    false false false\n"
            "trace: mouse mouseDown 10 20 0 mouseWheel rightMouseUp\n"
            "trace: key keyUp 65 keyDown mouseWheel -3\n"
            "trace: plain action true\n"
            "trace: generated\n"
            "trace: capture 12.5 0 shot.png 77 true\n"
            "trace: [StageCaptureEvent type=\"capture\" bubbles=true cancelable=false eventPhase=2 url=\"shot.png\" "
            "checksum=77]\n"
            "trace: configuration null null\n")
      << r.out;
}

// Digest and Encryption through tq-app: the published digests of "abc"
// and of nothing, a message written in parts and after reset, the byte
// array's endian in the writing methods, the AES-CBC vectors both ways
// with the iv read from its start, and every refused argument in order.
TEST_F(AppTest, DigestsAndAesCbcMatchThePublishedVectorsAndRefuseBadArguments) {
  testing::CommandRun r = runDesktopDoc("tq.desktopdoc.Crypto");
  EXPECT_EQ(r.traced(),
            "trace: names SHA-1 SHA-256 SHA-512 MD5\n"
            "trace: empty e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 "
            "d41d8cd98f00b204e9800998ecf8427e\n"
            "trace: abc a9993e364706816aba3e25717850c26c9cd0d89d "
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
            "trace: abc ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
            "454d4423643ce80e2a9ac94fa54ca49f 900150983cd24fb0d6963f7d28e17f72\n"
            "trace: lower case caught ArgumentError: Error #1508: The value specified for argument algorithm is "
            "invalid.\n"
            "trace: unknown caught ArgumentError: Error #1508: The value specified for argument algorithm is invalid.\n"
            "trace: null name caught TypeError: Error #2007: Parameter algorithm must be non-null.\n"
            "trace: hash null caught TypeError: Error #2007: Parameter bytes must be non-null.\n"
            "trace: parts ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
            "trace: again ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
            "trace: reset e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "trace: little endian littleEndian 3 1f441da61e510657371402772159f47277456188\n"
            "trace: aes-128 7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2 16 32 16\n"
            "trace: opened 6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51 0 16\n"
            "trace: aes-256 f58c4c04d6e5f1ba779eabfb5f7bfbd6\n"
            "trace: aes empty 0\n"
            "trace: data 15 caught ArgumentError: Error #1508: The value specified for argument data.length is "
            "invalid.\n"
            "trace: data 17 caught ArgumentError: Error #1508: The value specified for argument data.length is "
            "invalid.\n"
            "trace: key 20 iv 8 caught ArgumentError: Error #1508: The value specified for argument key.length is "
            "invalid.\n"
            "trace: iv 8 caught ArgumentError: Error #1508: The value specified for argument iv.length is invalid.\n"
            "trace: null data caught TypeError: Error #2007: Parameter data must be non-null.\n"
            "trace: null iv caught TypeError: Error #2007: Parameter iv must be non-null.\n"
            "trace: random 0 32 0 false\n")
      << r.out;
}

// A system cipher, digest or random call that fails (the preloaded
// fixture refuses one request size of each) raises IllegalOperationError
// 2014 and hands nothing back: not the bytes the cipher scribbled, not a
// zero-filled array. Other requests of the same run are untouched, and the
// same movie without the fixture gets real results.
TEST_F(AppTest, FailedSystemCryptoCallsRaiseAndHandNothingBack) {
  putDesktopDoc("tq.desktopdoc.CryptoFailure");
  std::ofstream(root / "s.txt") << "at 500 quit\n";
  const std::string run = std::string(TQ_APP_PATH) + " --capture-dir '" + captures.string() + "' --scenario '" +
                          (root / "s.txt").string() + "' '" + bundle.string() + "'";
  testing::CommandRun failing = testing::runCommand("env LD_PRELOAD='" TQ_CRYPTO_FAILURE_PRELOAD "' " + run, 120);
  EXPECT_EQ(failing.status, 0) << failing.out;
  const std::string unavailable = " caught Error: Error #2014: Feature is not available at this time. "
                                  "glint.errors::IllegalOperationError\n";
  EXPECT_EQ(failing.traced(), "trace: encrypt" + unavailable + "trace: decrypt" + unavailable + "trace: digest" +
                                  unavailable + "trace: random" + unavailable +
                                  "trace: result null\n"
                                  "trace: two blocks 7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2\n")
      << failing.out;
  testing::CommandRun plain = testing::runCommand(run, 120);
  EXPECT_EQ(plain.status, 0) << plain.out;
  const std::string traced = plain.traced();
  EXPECT_EQ(traced.find("caught"), std::string::npos) << traced;
  EXPECT_NE(traced.find("trace: result "), std::string::npos) << traced;
  EXPECT_EQ(traced.find("trace: result null"), std::string::npos) << traced;
}

// The encrypted local store through tq-app: a first run sets items and a
// second reads them back; the file holds none of the data in the clear;
// a damaged store file reads as no items and refuses a set (IOError, the
// file kept as it was). Names, data and binding are checked first.
TEST_F(AppTest, EncryptedLocalStoreKeepsItemsAcrossRunsAndRefusesADamagedFile) {
  putDesktopDoc("tq.desktopdoc.Els");
  std::ofstream(root / "s.txt") << "at 500 quit\n";
  const std::string run = "env XDG_DATA_HOME='" + (root / "data").string() + "' HOME='" + (root / "home").string() +
                          "' " + TQ_APP_PATH + " --capture-dir '" + captures.string() + "' --scenario '" +
                          (root / "s.txt").string() + "' '" + bundle.string() + "'";
  const std::string checks =
      "trace: null name caught ArgumentError: Error #2007: Parameter name must be non-null. ArgumentError\n"
      "trace: empty name caught ArgumentError: Error #2085: Parameter name must be non-empty string. ArgumentError\n"
      "trace: null data caught ArgumentError: Error #2007: Parameter data must be non-null. ArgumentError\n"
      "trace: strongly bound caught Error: An error was encountered while computing the application's digest. "
      "glint.errors::IllegalOperationError\n";
  testing::CommandRun first = testing::runCommand(run, 120);
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.traced(), "trace: store true 2 9\ntrace: before null\n" + checks +
                                "trace: nul null 02 03\ntrace: after 68656c6c6f null null null\n")
      << first.out;
  testing::CommandRun second = testing::runCommand(run, 120);
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.traced(), "trace: store true 2 9\ntrace: before 68656c6c6f\n" + checks +
                                 "trace: nul null 02 03\ntrace: after 68656c6c6f null null null\n")
      << second.out;

  fs::path store;
  for (const auto& e : fs::recursive_directory_iterator(root / "data"))
    if (e.path().extension() == ".dat") store = e.path();
  ASSERT_FALSE(store.empty());
  // The store key went to the keychain (the default storage mode).
  EXPECT_TRUE(fs::exists(root / "data" / "tq" / "keychain"));
  std::string file = slurpFile(store);
  EXPECT_EQ(file.find("hello"), std::string::npos);
  EXPECT_EQ(file.find("greeting"), std::string::npos);
  // One bit of the record area flipped: the file no longer loads.
  file[60] = char(file[60] ^ 1);
  std::ofstream(store, std::ios::binary | std::ios::trunc) << file;
  testing::CommandRun damaged = testing::runCommand(run, 120);
  EXPECT_EQ(damaged.status, 0) << damaged.out;
  EXPECT_EQ(damaged.traced(), "trace: store true 2 9\ntrace: before null\n" + checks +
                                  "trace: set caught Error: EncryptedLocalStore internal error glint.errors::IOError\n"
                                  "trace: nul caught Error: EncryptedLocalStore internal error glint.errors::IOError\n"
                                  "trace: after null null null null\n")
      << damaged.out;
  EXPECT_EQ(slurpFile(store), file);
}

// An application's own SQL databases under tq-app, across two starts of
// one bundle: the first makes a synchronous and an asynchronous database
// in the application's storage folder (1,000 rows in one transaction, read
// back paged by 100, the schema loaded) and writes an encrypted store item;
// the second finds the rows and the item and adds only its run's row. The
// stock sqlite3 tool then reads both files and finds them sound.
TEST_F(AppTest, SqlDatabasesAndTheEncryptedStoreKeepAnApplicationsDataAcrossStarts) {
  MovieWriter w(14);
  w.frameHeader(0, 25600, 0, 16000, 60 << 8, 2).fileAttributes(8);
  w.doScriptBlock(0, "", testing::recordStubOf(sqldoc::gen::kRecord));
  w.symbolClass({{0, "tq.sqldoc.BundleDoc"}}).showFrame().showFrame().end();
  const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
  put("first.qpv", std::string(bytes.begin(), bytes.end()));
  std::ofstream(root / "s.txt") << "at 2000 quit\n";
  const std::string run = "env XDG_DATA_HOME='" + (root / "data").string() + "' HOME='" + (root / "home").string() +
                          "' " + TQ_APP_PATH + " --capture-dir '" + captures.string() + "' --scenario '" +
                          (root / "s.txt").string() + "' '" + bundle.string() + "'";
  testing::CommandRun first = testing::runCommand(run, 120);
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.traced(),
            "trace: sync runs 1 1\n"
            "trace: store written 14\n"
            "trace: async open true\n"
            "trace: async rows before 0\n"
            "trace: async begin true\n"
            "trace: async inserted 1000\n"
            "trace: async commit false\n"
            "trace: async paged 11 1000 500500\n"
            "trace: async schema 1 n 2\n"
            "trace: async close\n"
            "trace: done\n")
      << first.out;
  testing::CommandRun second = testing::runCommand(run, 120);
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.traced(),
            "trace: sync runs 2 2\n"
            "trace: store read kept 1000 rows\n"
            "trace: async open true\n"
            "trace: async rows before 1000\n"
            "trace: async paged 11 1000 500500\n"
            "trace: async schema 1 n 2\n"
            "trace: async close\n"
            "trace: done\n")
      << second.out;
  fs::path rows, runs;
  for (const auto& e : fs::recursive_directory_iterator(root / "data")) {
    if (e.path().filename() == "rows.db") rows = e.path();
    if (e.path().filename() == "runs.db") runs = e.path();
  }
  ASSERT_FALSE(rows.empty());
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(testing::runCommand("sqlite3 '" + rows.string() + "' \"SELECT count(*), sum(v) FROM n; PRAGMA integrity_check;\"", 60).out,
            "1000|500500\nok\n");
  EXPECT_EQ(testing::runCommand("sqlite3 '" + runs.string() + "' \"SELECT count(*) FROM runs; PRAGMA integrity_check;\"", 60).out,
            "2\nok\n");
}

// The descriptor's store settings reach the store: in file mode with no
// fallback the key lives in the masked key file of the storage folder and
// the keychain is neither read nor made; the items still come back.
TEST_F(AppTest, EncryptedLocalStoreInFileModeKeepsItsKeyInTheStorageFolder) {
  putDesktopDoc("tq.desktopdoc.Els");
  std::string descriptor = slurpFile(bundle / "META-INF" / "ZOA" / "application.xml");
  const size_t end = descriptor.find("</application>");
  ASSERT_NE(end, std::string::npos);
  descriptor.insert(end, "  <encryptedLocalStorage><fallbackMode> never </fallbackMode>"
                         "<storageMode>file</storageMode></encryptedLocalStorage>\n");
  put("META-INF/ZOA/application.xml", descriptor);
  std::ofstream(root / "s.txt") << "at 500 quit\n";
  const std::string run = "env XDG_DATA_HOME='" + (root / "data").string() + "' HOME='" + (root / "home").string() +
                          "' " + TQ_APP_PATH + " --capture-dir '" + captures.string() + "' --scenario '" +
                          (root / "s.txt").string() + "' '" + bundle.string() + "'";
  testing::CommandRun first = testing::runCommand(run, 120);
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.traced().find("trace: before null\n"), std::string::npos) << first.out;
  testing::CommandRun second = testing::runCommand(run, 120);
  EXPECT_NE(second.traced().find("trace: before 68656c6c6f\n"), std::string::npos) << second.out;
  fs::path keyFile;
  for (const auto& e : fs::recursive_directory_iterator(root / "data"))
    if (e.path().filename() == ".kuser") keyFile = e.path();
  ASSERT_FALSE(keyFile.empty());
  EXPECT_EQ(fs::file_size(keyFile), 64u);
  EXPECT_EQ(keyFile.parent_path().filename(), ".els");
  EXPECT_FALSE(fs::exists(root / "data" / "tq" / "keychain"));
}

// An application that takes push notifications clears the icon's badge
// each time it becomes active (from resignation, the background, or the
// proximity sensor's "far"), but not while the sensor keeps it away; one
// that does not (or whose flag is no truth value) leaves the badge as the
// system set it.
// Remote notifications through tq-app: the supported styles, the styles
// subscription options keep, a subscription's registration (alert 4 and
// badge 1) answered by the stand-in's token on the next turn, the
// unsubscription's registration with no types, a notifier that stopped
// listening hearing nothing, and a remote notification's payload. Only the
// token's length is ever printed, not its text.
TEST_F(AppTest, RemoteNotifiersSubscribeAndHearTokensAndNotifications) {
  putDesktopDoc("tq.desktopdoc.Notify");
  testing::CommandRun r = runBundle("at 1000 remote-notification alert=Hello sound=chime badge=2\nat 1500 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = {"trace: styles alert,sound,badge", "trace: new options 0",
                                          "trace: kept badge,alert,badge", "trace: kept of null 0",
                                          "trace: kept of many 50000 sound",
                                          "trace: style names alert sound badge",
                                          "trace: status names unknown granted denied onlyWhenInUse",
                                          "trace: manager null unknown",
                                          "user notification types 5", "remote notifications registered",
                                          "remote notifications: device token of 32 bytes", "trace: token 64 true",
                                          "user notification types 0", "remote notifications registered",
                                          "remote notifications: device token of 32 bytes", "trace: token 64 true",
                                          "trace: notification Hello chime"};
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = r.out.find(line + "\n", at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << r.out;
    at = found + line.size();
  }
  EXPECT_EQ(r.count("trace: token"), 2u) << r.out;
  EXPECT_EQ(r.count("stray token"), 0u) << r.out;
  std::string token;
  for (int i = 0; i < 32; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", unsigned(0xA5 ^ ((i * 29) & 0xFF)));
    token += hex;
  }
  EXPECT_EQ(r.out.find(token.substr(0, 16)), std::string::npos) << "the token is printed";
}

// What the profiler companion left on the pasteboard (a keyed archive of
// its settings under its type) configures telemetry: a profiler listening
// at the address it names receives the stream from its first records. The
// same archive under another type, or no address, connects nothing.
TEST_F(AppTest, TheProfilerCompanionsSettingsOpenTelemetry) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  auto ref = [](int i) { return "<dict><key>CF$UID</key><integer>" + std::to_string(i) + "</integer></dict>"; };
  const std::string archive =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
      "<key>$archiver</key><string>NSKeyedArchiver</string><key>$top</key><dict><key>root</key>" + ref(1) +
      "</dict><key>$objects</key><array><string>$null</string><dict><key>NS.keys</key><array>" + ref(2) +
      "</array><key>NS.objects</key><array>" + ref(3) + "</array></dict><string>TelemetryAddress</string>"
      "<string>127.0.0.1:" + port + "</string></array></dict></plist>";
  std::ofstream(root / "settings.plist") << archive;
  const std::string pasted = "--scenario '" + (root / "s.txt").string() + "' --pasteboard '%s=" +
                             (root / "settings.plist").string() + "' '" + bundle.string() + "'";
  std::ofstream(root / "s.txt") << "at 500 quit\n";
  auto withType = [&](const char* type) {
    std::string args = pasted;
    args.replace(args.find("%s"), 2, type);
    return args;
  };

  // The profiler: every connection's bytes until it closes.
  std::string received;
  int connections = 0;
  std::thread profiler([&] {
    for (;;) {
      const int client = ::accept(server, nullptr, nullptr);
      if (client < 0) return;
      ++connections;
      char buffer[4096];
      for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;) received.append(buffer, size_t(n));
      ::close(client);
    }
  });
  testing::CommandRun r = app(withType("com.kelvo.profiler-companion.settings"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("no profiler")) << r.out;
  testing::CommandRun other = app(withType("public.utf8-plain-text"));
  EXPECT_EQ(other.status, 0) << other.out;
  ::shutdown(server, SHUT_RDWR);
  ::close(server);
  profiler.join();
  EXPECT_EQ(connections, 1);
  EXPECT_NE(received.find(".player.version"), std::string::npos) << received.size() << " bytes";

  testing::CommandRun unreadable = app("--pasteboard 't=" + (root / "none").string() + "' '" + bundle.string() + "'");
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_TRUE(unreadable.has("--pasteboard cannot read")) << unreadable.out;
}

TEST_F(AppTest, BecomingActiveClearsTheBadgeOfAPushApplication) {
  const std::string plist = slurpFile(bundle / "Info.plist");
  const std::string push = "<key>CTPushNotificationEnabled</key><true/>";
  struct Case {
    std::string keys;
    const char* scenario;
    size_t clears;
  } cases[] = {
      {push,
       "at 1000 badge 3\nat 1100 resign\nat 1200 activate\nat 1250 badge 2\nat 1300 background\n"
       "at 1350 foreground\nat 1400 activate\n",
       2},
      {push, "at 1000 badge 3\nat 1100 proximity near\nat 1200 activate\n", 0},
      {push, "at 1000 badge 3\nat 1100 proximity near\nat 1200 activate\nat 1300 proximity far\n", 1},
      {"", "at 1000 badge 3\nat 1100 resign\nat 1200 activate\n", 0},
      {"<key>CTPushNotificationEnabled</key><string>maybe</string>", "at 1000 badge 3\nat 1100 resign\nat 1200 activate\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys + " " + c.scenario);
    putInfoWith(plist, c.keys);
    testing::CommandRun r = runBundle(std::string(c.scenario) + "at 1500 quit\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.count("application badge 3\n"), 1u) << r.out;
    EXPECT_EQ(r.count("application badge 0\n"), c.clears) << r.out;
  }
}

// The system asks whether custom keyboards may serve the application: not
// when the descriptor's <iPhone><disableCustomKeyboard> is "true"; every
// other extension point is allowed whatever the descriptor says.
TEST_F(AppTest, TheDescriptorDecidesWhetherCustomKeyboardsServe) {
  const std::string xml = slurpFile(bundle / "META-INF/ZOA/application.xml");
  struct Case {
    const char* iPhone;
    const char* keyboard;
  } cases[] = {
      {"", "allowed"},
      {"<iPhone><disableCustomKeyboard>true</disableCustomKeyboard></iPhone>", "refused"},
      {"<iPhone><disableCustomKeyboard>false</disableCustomKeyboard></iPhone>", "allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iPhone);
    std::string text = xml;
    text.insert(text.rfind("</application>"), c.iPhone);
    put("META-INF/ZOA/application.xml", text);
    testing::CommandRun r =
        runBundle("at 500 extension-point keyboard\nat 600 extension-point tq.share\nat 700 quit\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.count("extension point keyboard: " + std::string(c.keyboard) + "\n"), 1u) << r.out;
    EXPECT_EQ(r.count("extension point tq.share: allowed\n"), 1u) << r.out;
  }
}

// The launch image the bundle holds shows from launch until the stage's
// first frame after the entry step; a bundle without one shows none.
TEST_F(AppTest, TheLaunchImageShowsUntilTheStageDoes) {
  testing::CommandRun none = runBundle("frame 3 quit\n");
  EXPECT_EQ(none.status, 0) << none.out;
  EXPECT_TRUE(none.has("start-up: launch image none\n")) << none.out;
  fs::copy_file(fs::path(TQ_APP_GOLDEN_DIR) / "firstlight_before.png", bundle / "Default-Landscape.png");
  testing::CommandRun r = runBundle("frame 3 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  const size_t image = r.at("start-up: launch image Default-Landscape.png\n");
  const size_t activation = r.at("start-up: activation\n");
  const size_t shown = r.at("start-up: stage shown\n");
  ASSERT_NE(image, std::string::npos) << r.out;
  ASSERT_NE(shown, std::string::npos) << r.out;
  EXPECT_LT(image, activation) << r.out;
  EXPECT_LT(activation, shown) << r.out;
  EXPECT_EQ(r.count("start-up: stage shown"), 1u) << r.out;
}

// A launch storyboard that loads shows instead of the launch image until
// the stage does; one that does not (no compiled folder, no entry point,
// an entry point it does not hold, a name that is no plain name), or an
// application that requires full screen, shows the launch image.
TEST_F(AppTest, TheLaunchStoryboardShowsInsteadOfTheImage) {
  fs::copy_file(fs::path(TQ_APP_GOLDEN_DIR) / "firstlight_before.png", bundle / "Default-Landscape.png");
  const std::string plist = slurpFile(bundle / "Info.plist");
  const std::string named = "<key>UILaunchStoryboardName</key><string>Launch</string>";
  const std::string nibs = "<key>UIViewControllerIdentifiersToNibNames</key><dict><key>Entry</key><string>Entry-v</string></dict>";
  const std::string entry = "<key>UIStoryboardDesignatedEntryPointIdentifier</key><string>Entry</string>";
  struct Case {
    std::string keys;
    const char* compiled;  // the compiled Info.plist's keys; null: no folder
    bool screen;
  } cases[] = {
      {named, "E N", true},
      {named, nullptr, false},
      {named, "N", false},
      {named, "O N", false},
      {named + "<key>UIRequiresFullScreen</key><true/>", "E N", false},
      {"<key>UILaunchStoryboardName</key><string>../app/Launch</string>", "E N", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys + " " + (c.compiled ? c.compiled : "none"));
    putInfoWith(plist, c.keys);
    fs::remove_all(bundle / "Launch.storyboardc");
    if (c.compiled) {
      std::string body;
      for (const char* k = c.compiled; *k; ++k) {
        if (*k == 'E') body += entry;
        if (*k == 'N') body += nibs;
        if (*k == 'O') body += "<key>UIStoryboardDesignatedEntryPointIdentifier</key><string>Other</string>";
      }
      put("Launch.storyboardc/Info.plist", "<plist version=\"1.0\"><dict>" + body + "</dict></plist>");
    }
    testing::CommandRun r = runBundle("frame 3 quit\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.count("start-up: launch screen Launch\n"), c.screen ? 1u : 0u) << r.out;
    EXPECT_EQ(r.count("start-up: launch image Default-Landscape.png\n"), c.screen ? 0u : 1u) << r.out;
    const size_t shown = r.at("start-up: stage shown\n");
    EXPECT_NE(shown, std::string::npos) << r.out;
    EXPECT_LT(r.at("start-up: activation\n"), shown) << r.out;
  }
}

// The stage window's first display request only makes the display
// context: the first refresh after the entry step presents nothing (a
// capture then has nothing to write), the next one shows the stage, and
// only then does the launch image go.
// A headless launch to the first frame loads none of the libraries that
// are opened on first use (HTTP, 2D drawing, windows and audio devices,
// codecs): linking any of them back in would slow every start. The
// dynamic linker names each file it loads.
TEST_F(AppTest, TheFirstFrameLoadsNoLibraryOpenedOnFirstUse) {
  std::ofstream(root / "s.txt") << "frame 2 capture first.png\nframe 3 quit\n";
  testing::CommandRun r = testing::runCommand("env LD_DEBUG=files " + std::string(TQ_APP_PATH) + " --capture-dir '" +
                                                  captures.string() + "' --scenario '" + (root / "s.txt").string() +
                                                  "' '" + bundle.string() + "'",
                                              120);
  ASSERT_EQ(r.status, 0) << r.out;
  expectGolden(captures / "first.png", "firstlight_before.png");
  ASSERT_NE(r.out.find("file=libc.so.6"), std::string::npos) << "no loading named: " << r.out.substr(0, 2000);
  for (const char* name : {"file=libcurl.so", "file=libcairo.so", "file=libSDL2", "file=libavcodec.so",
                           "file=libavutil.so", "file=libswresample.so"})
    EXPECT_EQ(r.out.find(name), std::string::npos) << name;
}

TEST_F(AppTest, TheFirstRefreshOnlyMakesTheDisplayContext) {
  testing::CommandRun r = runBundle("frame 1 capture early.png\nframe 2 capture next.png\nframe 3 quit\n");
  const size_t refused = r.at("scenario line 1: capture: nothing was presented yet");
  const size_t shown = r.at("start-up: stage shown\n");
  ASSERT_NE(refused, std::string::npos) << r.out;
  ASSERT_NE(shown, std::string::npos) << r.out;
  EXPECT_LT(refused, shown) << r.out;
  EXPECT_FALSE(fs::exists(captures / "early.png"));
  expectGolden(captures / "next.png", "firstlight_before.png");
}

// Resigning active updates the screen once: a press handled in the same
// turn is on screen before the next frame step (without the resignation
// the capture still shows the frame before it).
TEST_F(AppTest, ResigningActiveUpdatesTheScreen) {
  const char* press = "frame 3 touch down 0 960 390\nframe 3 touch up 0 960 390\n";
  testing::CommandRun resigned =
      runBundle(std::string(press) + "frame 3 resign\nframe 3 capture x.png\nframe 4 quit\n");
  ASSERT_EQ(resigned.status, 0) << resigned.out;
  expectGolden(captures / "x.png", "firstlight_after.png");
  testing::CommandRun active = runBundle(std::string(press) + "frame 3 capture y.png\nframe 4 quit\n");
  ASSERT_EQ(active.status, 0) << active.out;
  expectGolden(captures / "y.png", "firstlight_before.png");
}

// The API level of the root content follows its version byte (and the
// descriptor's namespace): a stage web view of content at level 80 or
// lower refuses a view port beyond 8191 with 2006; newer content (version
// 51 in a 51.1 descriptor: level 81) takes it.
TEST_F(AppTest, OldContentKeepsItsWebViewPortWithin8191) {
  // Below API level 69 media always wait for the user, whatever the second
  // of two booleans asks.
  struct Case {
    int version;
    const char* line;
    const char* playback;
  } cases[] = {
      {14, "trace: viewPort 8192 caught ArgumentError: Error #2006: The supplied index is out of bounds.\n",
       "trace: options two booleans true\n"},
      {50, "trace: viewPort 8192 caught ArgumentError: Error #2006: The supplied index is out of bounds.\n",
       "trace: options two booleans false\n"},
      {51, "trace: viewPort 8192 8192,0,10,10\n", "trace: options two booleans false\n"},
  };
  for (const Case& k : cases) {
    MovieWriter w(k.version);
    w.frameHeader(0, 4000, 0, 3000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "", testing::recordStubOf(webdoc::gen::kRecord));
    w.symbolClass({{0, "tq.webdoc.Doc"}}).showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    put("first.qpv", std::string(bytes.begin(), bytes.end()));
    testing::CommandRun r = runBundle("frame 3 quit\n");
    EXPECT_EQ(r.status, 0) << k.version << "\n" << r.out;
    const std::string traces = r.traced();
    EXPECT_NE(traces.find("trace: viewPort negative caught"), std::string::npos) << k.version << "\n" << r.out;
    EXPECT_NE(traces.find(k.line), std::string::npos) << k.version << "\n" << r.out;
    EXPECT_NE(traces.find(k.playback), std::string::npos) << k.version << "\n" << r.out;
  }
}

// A turn of the device turns the landscape stage: "orientationChanging"
// then "orientationChange" reach script, with Stage.deviceOrientation the
// device's turn ("unknown" before the device reported one); a portrait
// turn is not taken by a landscape application.
// With the descriptor's orientation animation "none" the application's
// orientations follow the device's last turn: the same turns reach script.
TEST_F(AppTest, OrientationEventsReachScript) {
  const std::string plist = slurpFile(bundle / "Info.plist");
  for (const char* keys : {"", "<key>CTOrientationAnimation</key><string>none</string>"}) {
    SCOPED_TRACE(keys);
    putInfoWith(plist, keys);
    testing::CommandRun r = runBundle("frame 3 orientation landscape-left\nframe 4 orientation portrait\nframe 6 quit\n");
    EXPECT_EQ(r.status, 0) << r.out;
    // No device turn was reported before the scene was made.
    EXPECT_TRUE(r.has("trace: deviceOrientation unknown\n")) << r.out;
    std::string turns = r.traced();
    turns.erase(0, turns.find("trace: orientation"));
    EXPECT_EQ(turns,
              "trace: orientationChanging rotatedRight rotatedLeft rotatedRight rotatedRight\n"
              "trace: orientationChange rotatedRight rotatedLeft rotatedLeft rotatedRight\n")
        << r.out;
  }
}

// Script turns the stage itself (the A key asks for the other landscape
// side, read from the KeyboardEvent the stage hears): the turn runs and
// ends in "orientationChange" with Stage.orientation the new one; a second
// ask while the first turn runs is only recorded, a device turn during it
// is not taken (the device's orientation is still recorded), and once it ended the next ask turns back; B turns nothing.
TEST_F(AppTest, ScriptTurnsTheStage) {
  testing::CommandRun r = runBundle(
      "frame 3 key down 4\nframe 3 key down 4\nframe 3 orientation landscape-left\n"
      "frame 40 key down 4\nframe 60 key down 5\nframe 80 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string turns = r.traced();
  turns.erase(0, turns.find("trace: orientation"));
  EXPECT_EQ(turns,
            "trace: orientationChange rotatedRight rotatedLeft rotatedLeft rotatedRight\n"
            "trace: orientationChange rotatedLeft rotatedRight rotatedRight rotatedRight\n")
      << r.out;
}

// A stage text placed before the stage was laid out follows the stage's
// view: its view port is applied again ("complete") once the stage is laid
// out, when the stage takes the root view's size as it shows (1280 x 800),
// after a turn to portrait, which gives the stage the turned root view's
// 800 x 1280 before script hears "orientationChange", and when the stage
// goes to full screen over its top half (the stage's script object hears
// the FullScreenEvent with that state as the platform changes it, before
// the setter returns).
TEST_F(AppTest, AStageTextFollowsTurnsAndFullScreen) {
  putPlacedStageText();
  testing::CommandRun r = runBundle("frame 5 orientation portrait\nframe 20 key down 22\nframe 40 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: complete 1 0 0 0 0\n"
            "trace: complete 2 10 240 100 20\n"
            "trace: complete 3 10 240 100 20\n"
            "trace: complete 4 10 240 100 20\n"
            "trace: complete 5 10 240 100 20\n"
            "trace: turned default 800 1280\n"
            "trace: full screen [FullScreenEvent type=\"fullScreen\" bubbles=false cancelable=false eventPhase=2 "
            "fullScreen=true interactive=false] true false\n"
            "trace: displayState fullScreen\n"
            "trace: complete 6 10 240 100 20\n")
      << r.out;
}

// Script's turn while the stage is in full screen over a 200 x 150
// source, on the tablet: the stage view takes the key window's 1280 x 800
// letterboxed to the source's shape, 1067 x 800, where a turn otherwise
// gives the turned 800 x 1280 (W traces the full-screen size).
TEST_F(AppTest, AFullScreenTurnOnATabletPlacesTheStageToTheSourcesShape) {
  putPlacedStageText();
  testing::CommandRun r = runBundle(
      "frame 5 key down 22\nframe 8 key down 26\nframe 10 key down 23\nframe 40 key down 26\nframe 42 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traces = r.traced();
  traces.erase(0, traces.find("trace: displayState"));
  EXPECT_EQ(traces,
            "trace: displayState fullScreen\n"
            "trace: complete 5 10 240 100 20\n"
            "trace: view 1280 800\n"
            "trace: turned default 200 150\n"
            "trace: view 1067 800\n")
      << r.out;
}

// The stage fills the root view: a 200 x 300 movie shows letterboxed on
// the 1280 x 800 screen with the borders in its background colour, and a
// turn to portrait gives 800 x 1280 frames. (The stage draws the borders
// itself; the root view behind it keeps the same colour.)
TEST_F(AppTest, TheStageFillsTheRootViewAndTurnsWithIt) {
  MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 6000, 60 << 8, 2).fileAttributes(8).backgroundColor(0x336699);
  w.doScriptBlock(0, "", testing::recordStubOf(stagetextdoc::gen::kRecord));
  w.symbolClass({{0, "tq.stagetextdoc.Placed"}}).showFrame().showFrame().end();
  const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
  put("first.qpv", std::string(bytes.begin(), bytes.end()));
  plistValue("CTAspectRatio", "<string>any</string>");
  testing::CommandRun r =
      runBundle("frame 4 capture wide.png\nframe 6 orientation portrait\nframe 10 capture tall.png\nframe 12 quit\n");
  ASSERT_EQ(r.status, 0) << r.out;
  struct Shot {
    const char* file;
    int width, height;
  } shots[] = {{"wide.png", 1280, 800}, {"tall.png", 800, 1280}};
  for (const Shot& s : shots) {
    SCOPED_TRACE(s.file);
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_EQ(standin::host::readPng((captures / s.file).string(), w, h, rgba), "");
    EXPECT_EQ(w, s.width);
    EXPECT_EQ(h, s.height);
    // The corners lie outside the shown movie: the stage's background.
    for (size_t at : {size_t(0), size_t(w * h - 1)}) {
      EXPECT_EQ(rgba[at * 4], 0x33);
      EXPECT_EQ(rgba[at * 4 + 1], 0x66);
      EXPECT_EQ(rgba[at * 4 + 2], 0x99);
    }
  }
  EXPECT_TRUE(r.has("trace: turned default 800 1280\n")) << r.out;
}

// A turn while a stage text has the keyboard: the keyboard goes for the
// turn and comes back by itself, and the stage text hears it go, then
// "softKeyboardActivating" again and "softKeyboardActivate".
TEST_F(AppTest, AStageTextsKeyboardComesBackAfterATurn) {
  putPlacedStageText();
  testing::CommandRun r = runBundle("frame 5 key down 9\nframe 10 orientation portrait\nframe 30 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced = r.traced();
  traced.erase(0, traced.find("trace: keyboard"));
  EXPECT_EQ(traced,
            "trace: keyboard softKeyboardActivating\n"
            "trace: keyboard softKeyboardActivate\n"
            "trace: keyboard softKeyboardDeactivate\n"
            "trace: complete 5 10 240 100 20\n"
            "trace: turned default 800 1280\n"
            "trace: keyboard softKeyboardActivating\n"
            "trace: keyboard softKeyboardActivate\n")
      << r.out;
}

// A text field's session through an interface turn: the keyboard goes as
// the turn starts ("softKeyboardDeactivate") and comes back once it has
// ended with "softKeyboardActivating" again but, on this system version,
// no "softKeyboardActivate"; the control keeps the keyboard, so typing
// after the turn reaches the field.
TEST_F(AppTest, ATextFieldsSessionSurvivesATurnAsTheSystemVersionSays) {
  putTypingMovie();
  testing::CommandRun r = runBundle(
      "frame 3 touch down 0 290 200\nframe 4 touch up 0 290 200\n"  // outside the field
      "frame 5 touch down 0 190 40\nframe 6 touch up 0 190 40\n"    // refused by the script
      "frame 7 touch down 0 190 40\nframe 8 touch up 0 190 40\n"
      "frame 10 text \"ab\"\n"
      "frame 12 orientation portrait\n"
      "frame 20 text \"c\"\n"
      "frame 30 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced = r.traced();
  traced.erase(0, traced.find("trace: stage press"));
  EXPECT_EQ(traced,
            "trace: stage press 100\n"
            "trace: keyboard softKeyboardActivating contentTriggered true false 0 0 0 0\n"
            "trace: stage press 20\n"
            "trace: keyboard softKeyboardActivating contentTriggered true false 0 0 0 0\n"
            "trace: keyboard softKeyboardActivate contentTriggered false false 0 448 1280 352\n"
            "trace: stage press 20\n"
            "trace: textInput ab\n"
            "trace: change change ab 2\n"
            "trace: keyboard softKeyboardDeactivate contentTriggered false true 0 0 0 0\n"
            "trace: keyboard softKeyboardActivating contentTriggered true false 0 0 0 0\n"
            "trace: textInput c\n"
            "trace: change change abc 3\n")
      << r.out;
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A descriptor's incoming debug port: a movie that may be debugged waits
// on that loopback port for the debugger, and plays on once it came and
// went; a movie without the debugger tag does not wait.
TEST_F(AppTest, TheIncomingDebugPortWaitsForTheDebugger) {
  int port = 0;
  {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
    ::close(probe);
  }
  std::string plist = slurpFile(bundle / "Info.plist");
  plist.insert(plist.rfind("</dict>"), "<key>incomingDebugPort</key><string>" + std::to_string(port) + "</string>\n");
  put("Info.plist", plist);
  putDesktopDoc(14, true);
  testing::CommandRun r;
  std::thread run([&] { r = runBundle("frame 4 quit\n"); });
  // The debugger: connects once the application listens (bounded tries),
  // then leaves.
  bool connected = false;
  for (int i = 0; i < 1200 && !connected; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    connected = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (!connected) ::usleep(50000);
  }
  run.join();
  EXPECT_TRUE(connected);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("waiting for a debugger on 127.0.0.1:" + std::to_string(port))) << r.out;
  EXPECT_TRUE(r.has("start-up: invoke")) << r.out;

  putDesktopDoc(14);
  testing::CommandRun plain = runBundle("frame 4 quit\n");
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_FALSE(plain.has("waiting for a debugger")) << plain.out;
}

// The dialogs of an incoming debug port nobody connects to end: only the
// scenario's alert lines can answer them (the window shows no alerts).
// While its next line is one, the countdown passes on the virtual clock
// alone, so its minute runs out at once; without one, a dialog only its
// buttons end (the listen error of a port in use) is cancelled at once.
// Either way the application goes on after them and the scenario ends it.
TEST_F(AppTest, TheIncomingDebugPortsDialogsEndWithoutADebugger) {
  const std::string waiting = "alert message: Kelvo ZOA: Waiting for Connection | The ZOA application is waiting "
                              "for the debugger to make a connection. This may take upto ";
  const std::string notConnected = "alert: Kelvo ZOA | Unable to connect to the debugger. | [Continue]";
  const std::string listenError = "alert: Kelvo ZOA: Listening for Port. | The ZOA application was unable to "
                                  "listen on the port ";
  struct Case {
    const char* lines;
    bool portInUse;
    size_t messages;  // countdown texts after the first
    bool timedOut;
  } cases[] = {
      // Continue on the time-out's alert, pressed once it shows.
      {"at 70000 press-alert 0\nat 70100 quit\n", false, 59, true},
      // Cancel on the countdown, the scenario's last line: the run ends
      // after it all the same.
      {"at 3000 press-alert 0\n", false, 2, false},
      {"frame 4 quit\n", true, 0, false},
  };
  putDesktopDoc(14, true);
  const std::string plist = slurpFile(bundle / "Info.plist");
  for (const Case& c : cases) {
    // A free port, or one a listener holds for the whole run.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int port = ntohs(a.sin_port);
    if (c.portInUse) {
      ASSERT_EQ(::listen(holder, 1), 0);
    } else {
      ::close(holder);
    }
    std::string info = plist;
    info.insert(info.rfind("</dict>"), "<key>incomingDebugPort</key><string>" + std::to_string(port) + "</string>\n");
    put("Info.plist", info);
    const auto started = std::chrono::steady_clock::now();
    testing::CommandRun r = runBundle(c.lines);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (c.portInUse) ::close(holder);
    EXPECT_EQ(r.status, 0) << c.lines << r.out;
    EXPECT_TRUE(r.has("waiting for a debugger on 127.0.0.1:" + std::to_string(port))) << r.out;
    EXPECT_EQ(r.count("alert: Kelvo ZOA: Waiting for Connection"), c.portInUse ? 0u : 1u) << r.out;
    EXPECT_EQ(r.count(waiting), c.messages) << c.lines << r.out;
    EXPECT_EQ(r.count(notConnected), c.timedOut ? 1u : 0u) << c.lines << r.out;
    EXPECT_EQ(r.count(listenError + std::to_string(port) + ". Please use another port. | [Continue]"),
              c.portInUse ? 1u : 0u)
        << r.out;
    EXPECT_FALSE(r.has("scenario line")) << r.out;
    // The application goes on after the dialogs.
    size_t lastAlert = r.out.rfind("alert: ");
    ASSERT_NE(lastAlert, std::string::npos) << r.out;
    if (const size_t message = r.out.rfind("alert message: "); message != std::string::npos)
      lastAlert = std::max(lastAlert, message);
    EXPECT_NE(r.out.find("start-up: invoke", lastAlert), std::string::npos) << c.lines << r.out;
    // Far less than the minute the countdown shows.
    EXPECT_LT(seconds, 45) << c.lines;
  }
}

// The application's text fields copy to and paste from the general
// pasteboard, the one script's general clipboard and other applications
// (a scenario's `pasteboard` line) use: what "rich" copied is pasted into
// "lines", then what another application put there; a rich form goes only
// to the field that takes rich forms, and a damaged one leaves its plain
// text. Each paste is typing: a "textInput" comes first.
TEST_F(AppTest, TextFieldsCopyToAndPasteFromTheGeneralPasteboard) {
  putPastingMovie();
  std::string scenario;
  int frame = 8;
  auto line = [&](const std::string& what) { scenario += "frame " + std::to_string(frame++) + " " + what + "\n"; };
  auto key = [&](int usage) {
    line("key down " + std::to_string(usage));
    line("key up " + std::to_string(usage));
  };
  const int selectAll = 58, copy = 59, paste = 61, next = 62;
  line("touch down 0 190 20");  // "rich": the keyboard comes up for it
  line("touch up 0 190 20");
  line(R"(text "hello")");
  key(selectAll);
  key(copy);
  key(next);
  key(paste);  // what "rich" copied
  line(R"(pasteboard "other")");
  key(paste);
  key(next);
  line(R"(pasteboard "plain" "<glintrichtext version=\"1\"><textformat bold=\"true\">(b)</textformat></glintrichtext>")");
  key(paste);
  key(next);
  line(R"(pasteboard "fallback" "<glintrichtext version=\"1\"><textformat>(x")");
  key(paste);  // back in "rich", which takes rich forms
  line("quit");
  testing::CommandRun r = runBundle(scenario);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(), "trace: textInput hello\n"
                        "trace: selectAll true rich hello 0 5\n"
                        "trace: copy true rich hello 0 5\n"
                        "trace: textInput hello\n"
                        "trace: paste true lines hello 5 5\n"
                        "trace: textInput other\n"
                        "trace: paste true lines helloother 10 10\n"
                        "trace: textInput plain\n"
                        "trace: paste true line plain 5 5\n"
                        "trace: textInput fallback\n"
                        "trace: paste true rich fallback 8 8\n")
      << r.out;
  EXPECT_FALSE(r.has("Error #")) << r.out;
  // Pasteboard lines that are not well formed stop the run before it
  // starts, naming the line.
  const std::pair<const char*, const char*> damaged[] = {
      {"frame 8 key down 61\nframe 9 pasteboard \"a\" b\n",
       "scenario line 2: pasteboard needs a quoted text and optionally a quoted rich form"},
      {"frame 9 pasteboard \"\xff\"\n", "scenario line 1: the quoted text is not UTF-8"},
  };
  for (const auto& [text, error] : damaged) {
    testing::CommandRun bad = runBundle(text);
    EXPECT_EQ(bad.status, 2) << bad.out;
    EXPECT_TRUE(bad.has(error)) << bad.out;
    EXPECT_EQ(bad.traced(), "") << bad.out;
  }
}

// --device is the screen Capabilities reports, --language the user's
// language, --random-seed Math.random's draws (tq-play's for the same seed:
// one generator rule in both drivers). Bad values end the run with one
// line naming the option, before anything starts (a value is shown in part:
// the largest one argument the system passes, 128 KiB, gives a short line).
TEST_F(AppTest, DeviceLanguageAndSeedOptionsReachTheMovie) {
  testing::CommandRun r = app("--device 1024x768@2 --language de-AT --random-seed 7 '" + bundle.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: capabilities iPhone OS 16.0 x86_64 de 132 1024 768 Kelvo iOS\n")) << r.out;
  EXPECT_TRUE(r.has("&L=de&") && r.has("&LS=de-AT&")) << r.out;
  EXPECT_TRUE(r.has("trace: random 0.9473399701528251 0.22906677890568972\n")) << r.out;
  testing::CommandRun phone = app("--device 812x375@3 --language ru '" + bundle.string() + "'");
  EXPECT_TRUE(phone.has("trace: capabilities iPhone OS 16.0 x86_64 ru ")) << phone.out;
  EXPECT_TRUE(phone.has(" 812 375 Kelvo iOS\n")) << phone.out;
  EXPECT_FALSE(phone.has("trace: random 0.9473399701528251 ")) << phone.out;

  const std::string wantsDevice =
      "tq-app: --device wants WxH[@S]: W x H points, S pixels per point from 1 to 4, each side 1 to 8192 pixels; got ";
  const std::pair<std::string, std::string> bad[] = {
      {"--device 0x0", wantsDevice + "'0x0'"},
      {"--device 1280x0", wantsDevice + "'1280x0'"},
      {"--device 1280", wantsDevice + "'1280'"},
      {"--device 1280x800@0.5", wantsDevice + "'1280x800@0.5'"},
      {"--device 1280x800@", wantsDevice + "'1280x800@'"},
      {"--device 4096x4096@3", wantsDevice + "'4096x4096@3'"},
      {"--device -5x800", wantsDevice + "'-5x800'"},
      {"--device 99999999999x1", wantsDevice + "'99999999999x1'"},
      {"--language de.AT", "tq-app: --language wants a language code such as de or de-AT, got 'de.AT'"},
      {"--language \"$(head -c 131000 /dev/zero | tr '\\0' x)\"",
       "tq-app: --language wants a language code such as de or de-AT, got 'xxxxxxxxxxxxxxxxxxxxxxxx...' (131000 "
       "bytes)"},
      {"--random-seed 12.5", "tq-app: --random-seed wants a whole number from 0 to 4294967295, got '12.5'"},
      {"--random-seed 4294967296",
       "tq-app: --random-seed wants a whole number from 0 to 4294967295, got '4294967296'"},
  };
  for (const auto& [args, said] : bad) {
    SCOPED_TRACE(said);
    testing::CommandRun b = testing::runCommand(std::string(TQ_APP_PATH) + " " + args + " '" + bundle.string() + "'");
    EXPECT_EQ(b.status, 2);
    EXPECT_EQ(b.out.substr(0, b.out.find('\n')), said) << b.out.substr(0, 400);
    EXPECT_LT(b.out.size(), 4096u);
    EXPECT_FALSE(b.has("trace:"));
  }
}

// --frame-log: one line per present, its clock time in microseconds. On
// the virtual clock every present falls on a display-link tick, so the
// times rise by whole frame periods; each press recolours the shape, so
// a frame with a press presents and the frames between them present
// nothing. A path that cannot be written is refused before anything
// starts (exit 2, no trace).
TEST_F(AppTest, TheFrameLogHoldsEachPresentsClockTime) {
  std::string scenario;
  for (int f = 10; f <= 40; f += 10)
    scenario += "frame " + std::to_string(f) + " touch down 0 960 390\nframe " + std::to_string(f + 1) +
                " touch up 0 960 390\n";
  std::ofstream(root / "s.txt") << scenario << "frame 50 quit\n";
  const fs::path log = root / "frames.log";
  testing::CommandRun r = app("--frame-log '" + log.string() + "' --scenario '" + (root / "s.txt").string() + "' '" +
                              bundle.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream in(log);
  std::vector<int64_t> times;
  for (std::string line; std::getline(in, line);) {
    ASSERT_FALSE(line.empty() || line.find_first_not_of("0123456789") != std::string::npos) << line;
    times.push_back(std::stoll(line));
  }
  // The first frame and one for each of the four presses, at least.
  ASSERT_GE(times.size(), 5u);
  ASSERT_LT(times.size(), 50u);
  for (size_t i = 1; i < times.size(); ++i) {
    const double periods = double(times[i] - times[i - 1]) / (1e6 / 60);
    EXPECT_GE(periods, 0.99) << "present " << i;
    EXPECT_NEAR(periods, std::round(periods), 0.01) << "present " << i;
  }
  // The presses' frames lie ten periods apart.
  EXPECT_NEAR(double(times.back() - times[times.size() - 2]) / (1e6 / 60), 10, 1.01);

  const std::pair<std::string, std::string> bad[] = {
      {"--frame-log '" + root.string() + "'", "tq-app: cannot write the frame log " + root.string() + ": Is a directory"},
      {"--frame-log '" + (root / "none" / "f.log").string() + "'",
       "tq-app: cannot write the frame log " + (root / "none" / "f.log").string() + ": No such file or directory"},
      {"--frame-log ''", "tq-app: --frame-log needs a value"},
  };
  for (const auto& [args, said] : bad) {
    SCOPED_TRACE(args);
    testing::CommandRun b = app(args + " --scenario '" + (root / "s.txt").string() + "' '" + bundle.string() + "'");
    EXPECT_EQ(b.status, 2);
    EXPECT_EQ(b.out.substr(0, b.out.find('\n')), said) << b.out.substr(0, 400);
    EXPECT_FALSE(b.has("trace:")) << b.out.substr(0, 400);
  }
  testing::CommandRun help = app("--help");
  EXPECT_TRUE(help.has("--frame-log FILE  one line per presented frame")) << help.out;
}

TEST_F(AppTest, CommandLineMistakes) {
  testing::CommandRun none = testing::runCommand(std::string(TQ_APP_PATH));
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.has("no bundle folder")) << none.out;
  testing::CommandRun unknown = testing::runCommand(std::string(TQ_APP_PATH) + " --bogus x");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.has("unknown option '--bogus'")) << unknown.out;
  testing::CommandRun missing = testing::runCommand(std::string(TQ_APP_PATH) + " /nonexistent/bundle");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.has("Error: /nonexistent/bundle: no such bundle folder")) << missing.out;
  testing::CommandRun help = testing::runCommand(std::string(TQ_APP_PATH) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.has("usage: tq-app")) << help.out;
  EXPECT_TRUE(help.has("--camera FILE")) << help.out;
  // A camera file is checked whole before the launch.
  const std::string cut = ::testing::TempDir() + "tq-app-cut-camera.y4m";
  std::ofstream(cut, std::ios::binary) << "YUV4MPEG2 W4 H2 F15:1\nFRAME\n" << std::string(5, 'y');
  testing::CommandRun camera = testing::runCommand(std::string(TQ_APP_PATH) + " --camera " + cut + " /nonexistent/bundle");
  EXPECT_EQ(camera.status, 2);
  EXPECT_TRUE(camera.has("tq-app: camera file '" + cut + "': picture 0 is cut short (5 of 12 bytes)")) << camera.out;
  testing::CommandRun noValue = testing::runCommand(std::string(TQ_APP_PATH) + " --camera");
  EXPECT_EQ(noValue.status, 2);
  EXPECT_TRUE(noValue.has("--camera needs a value")) << noValue.out;
  // So is the microphone's WAV file.
  EXPECT_TRUE(help.has("--mic-input FILE")) << help.out;
  const std::string cutWav = ::testing::TempDir() + "tq-app-cut-mic.wav";
  std::ofstream(cutWav, std::ios::binary) << std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0", 22);
  testing::CommandRun mic = testing::runCommand(std::string(TQ_APP_PATH) + " --mic-input " + cutWav + " /nonexistent/bundle");
  EXPECT_EQ(mic.status, 2);
  EXPECT_TRUE(mic.has("tq-app: microphone file '" + cutWav + "': fmt chunk cut short")) << mic.out;
  testing::CommandRun micNoValue = testing::runCommand(std::string(TQ_APP_PATH) + " --mic-input");
  EXPECT_EQ(micNoValue.status, 2);
  EXPECT_TRUE(micNoValue.has("--mic-input needs a value")) << micNoValue.out;
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The shared-object counter movie (sodoc's Doc) as the bundle's root under
// the content name `content` (Info.plist and the descriptor agreeing).
void putCounterMovie(AppTest& t, const std::string& content) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
  w.doScriptBlock(0, "", testing::recordStubOf(sodoc::gen::kRecord));
  w.symbolClass({{0, "tq.sodoc.Doc"}}).showFrame().showFrame().end();
  const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
  t.put(content, std::string(bytes.begin(), bytes.end()));
  t.plistValue("CTInitialWindowContent", "<string>" + content + "</string>");
  std::string xml = slurpFile(t.bundle / "META-INF" / "ZOA" / "application.xml");
  const size_t from = xml.find("<content>") + 9;
  xml.replace(from, xml.find("</content>") - from, content);
  t.put("META-INF/ZOA/application.xml", xml);
}

// An application keeps its shared objects in its local store across runs;
// once its root movie is renamed, the folder named after the older movie
// (the executable's name, "first.qpv") is linked under the new name and
// its count goes on. A planted link in the older folder's place (leading
// out of the store) is never linked to, and a damaged older file is
// reported and set aside beside itself.
TEST_F(AppTest, SharedObjectsCountAcrossRunsAndFollowTheRenamedMovie) {
  const fs::path data = root / "data";
  const fs::path objects = data / "org.tq.firstlight" / "Local Store" / "#SharedObjects";
  auto run = [&] {
    std::ofstream(root / "s.txt") << "frame 3 quit\n";
    return testing::runCommand("env XDG_DATA_HOME='" + data.string() + "' " + TQ_APP_PATH + " --scenario '" +
                                   (root / "s.txt").string() + "' '" + bundle.string() + "'",
                               120);
  };
  auto counted = [](const testing::CommandRun& r, int count) {
    return r.has("trace: count " + std::to_string(count) + "\n") &&
           r.has("trace: unflushed " + std::to_string(count - 1) + "\n");
  };
  putCounterMovie(*this, "first.qpv");
  for (int count = 1; count <= 2; ++count) {
    testing::CommandRun r = run();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(counted(r, count)) << r.out;
  }
  ASSERT_TRUE(fs::is_regular_file(objects / "first.qpv" / "progress.sol"));

  // The movie renamed: the older folder is linked and its count goes on.
  fs::remove(bundle / "first.qpv");
  putCounterMovie(*this, "renamed.qpv");
  testing::CommandRun renamed = run();
  EXPECT_EQ(renamed.status, 0) << renamed.out;
  EXPECT_TRUE(counted(renamed, 3)) << renamed.out;
  ASSERT_TRUE(fs::is_symlink(objects / "renamed.qpv"));
  EXPECT_EQ(fs::read_symlink(objects / "renamed.qpv"), fs::path("first.qpv"));
  testing::CommandRun again = run();
  EXPECT_TRUE(counted(again, 4)) << again.out;

  // A damaged older file: reported, set aside in the older folder, the
  // count starts again there.
  fs::remove(objects / "renamed.qpv");
  const fs::path older = objects / "first.qpv" / "progress.sol";
  fs::resize_file(older, fs::file_size(older) - 3);
  testing::CommandRun damaged = run();
  EXPECT_TRUE(counted(damaged, 1)) << damaged.out;
  EXPECT_TRUE(damaged.has("shared object file " + (objects / "renamed.qpv" / "progress.sol").string() +
                          " is damaged: "))
      << damaged.out;
  EXPECT_TRUE(fs::is_symlink(objects / "renamed.qpv"));
  EXPECT_TRUE(fs::is_regular_file(objects / "first.qpv" / "progress.sol.damaged"));

  // The older folder's place holds a link out of the store: no link is
  // made, the object starts empty in a folder of its own, and the file
  // outside is neither read nor written.
  fs::remove(objects / "renamed.qpv");
  fs::remove_all(objects / "first.qpv");
  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "progress.sol", std::ios::binary) << "outside";
  fs::create_directory_symlink(outside, objects / "first.qpv");
  testing::CommandRun planted = run();
  EXPECT_EQ(planted.status, 0) << planted.out;
  EXPECT_TRUE(counted(planted, 1)) << planted.out;
  EXPECT_FALSE(fs::is_symlink(objects / "renamed.qpv"));
  EXPECT_TRUE(fs::is_regular_file(objects / "renamed.qpv" / "progress.sol"));
  EXPECT_EQ(slurpFile(outside / "progress.sol"), "outside");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// The camera roll and the pasteboard through tq-app: the system's prompt
// answers, the album's saves and the picker's picks reach the document
// through the application's own run loop. `answer` is the camera-roll
// permission line's answer; the album is under the run's XDG data folder.
class AppSystemServicesTest : public AppTest {
 protected:
  void putClipDoc(int version, const char* documentClass) {
    MovieWriter w(version);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(clipdoc::gen::kRecord));
    w.symbolClass({{0, documentClass}}).showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    put("first.qpv", std::string(bytes.begin(), bytes.end()));
  }
  testing::CommandRun runWith(const std::string& scenario) {
    std::ofstream(root / "s.txt") << scenario;
    return testing::runCommand("env XDG_DATA_HOME='" + (root / "data").string() + "' " + TQ_APP_PATH + " --scenario '" +
                                   (root / "s.txt").string() + "' '" + bundle.string() + "'",
                               120);
  }
  testing::CommandRun roll(const std::string& answer) {
    putClipDoc(30, "tq.clipdoc.RollDoc");
    return runWith("at 300 permission camera-roll " + answer + "\nat 400 picker file://" + TQ_PICKED_JPEG +
                   "\nat 400 picker cancel\nat 2000 quit\n");
  }
  std::vector<fs::path> albumFiles() {
    std::vector<fs::path> saved;
    const fs::path album = root / "data" / "tq" / "SavedPhotos";
    if (fs::exists(album))
      for (const auto& e : fs::directory_iterator(album)) saved.push_back(e.path());
    return saved;
  }
};

// The document's own trace lines, in order, without "trace: ".
std::string documentLines(const std::string& traced) {
  std::string out;
  for (size_t at = 0; at < traced.size();) {
    size_t end = traced.find('\n', at);
    end = end == std::string::npos ? traced.size() : end + 1;
    const std::string line = traced.substr(at, end - at);
    at = end;
    if (line.rfind("trace: ", 0) == 0) out += line.substr(7);
  }
  return out;
}

TEST_F(AppSystemServicesTest, ThePermissionAnswerASaveAndAPickReachTheDocument) {
  testing::CommandRun r = roll("granted");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string lines = documentLines(r.traced());
  // No uncaught error: "Error #" appears only in the document's own lines.
  std::string untraced = r.out;
  for (size_t at = untraced.find("trace: "); at != std::string::npos; at = untraced.find("trace: ", at))
    untraced.erase(at, untraced.find('\n', at) - at);
  EXPECT_EQ(untraced.find("Error #"), std::string::npos) << r.out;
  // Before the answer the save and the browse are refused; the answer, the
  // save, the second browse's refusal, the pick and the cancel follow.
  std::vector<std::string> order = {
      "early save caught PermissionError: 'This call requires CameraRoll permission.' 3800\n",
      "asked\n",
      "permission granted granted\n",
      "save null caught TypeError: Error #2007: Parameter bitmapData must be non-null. 2007\n",
      "\nsaved\n",
      "error 2041 Error #2041: Only one file browsing session may be performed at a time.\n",
      "select image null true null\n",
      "read 6067 6067 true\n",
      "cancel\n"};
  size_t at = 0;
  for (const std::string& line : order) {
    const size_t found = lines.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << lines;
    at = found + line.size();
  }
  // The saved bitmap (it has alpha) is the album's one PNG, named by the library.
  const std::vector<fs::path> saved = albumFiles();
  ASSERT_EQ(saved.size(), 1u) << r.out;
  EXPECT_EQ(saved[0].filename(), "IMG_0001.png");
  // libpng reads the bitmap's own pixels back: premultiplied (as the
  // bitmap stores them) they agree exactly.
  std::vector<uint32_t> px;
  const size_t pixels = lines.find("pixels ");
  ASSERT_NE(pixels, std::string::npos) << lines;
  std::istringstream words(lines.substr(pixels + 7, lines.find('\n', pixels) - pixels - 7));
  for (std::string w; words >> w;) px.push_back(uint32_t(std::stoul(w, nullptr, 16)));
  ASSERT_EQ(px.size(), 32u) << lines;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, saved[0].c_str()));
  image.format = PNG_FORMAT_ARGB;
  std::vector<uint8_t> read(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr));
  ASSERT_EQ(image.width * image.height, 32u);
  auto premultiplied = [](int colour, int alpha) { return (colour * alpha + 127) / 255; };
  int worst = 0;
  for (size_t i = 0; i < px.size(); ++i) {
    const int alpha = int(px[i] >> 24);
    worst = std::max(worst, std::abs(alpha - int(read[i * 4])));
    for (int c = 1; c < 4; ++c)
      worst = std::max(worst, std::abs(premultiplied(int((px[i] >> (24 - 8 * c)) & 0xFF), alpha) -
                                       premultiplied(int(read[i * 4 + c]), alpha)));
  }
  EXPECT_EQ(worst, 0);
  // The pick read through its promise into app-storage, byte for byte.
  const std::string picked = slurpFile(TQ_PICKED_JPEG);
  bool copied = false;
  for (const auto& e : fs::recursive_directory_iterator(root / "data"))
    if (e.path().filename() == "readback.jpg") copied = slurpFile(e.path()) == picked;
  EXPECT_TRUE(copied) << r.out;
}

// On the first tablet model the camera interface is not supported; on a
// later one (or this machine's own name) it is. A name that is no model
// identifier stops the run before the launch.
TEST_F(AppSystemServicesTest, TheCameraInterfaceIsUnsupportedOnTheFirstTabletOnly) {
  putClipDoc(30, "tq.clipdoc.CameraDoc");
  std::ofstream(root / "s.txt") << "at 300 permission camera-ui granted\nat 2000 quit\n";
  auto run = [&](const std::string& machine) {
    return testing::runCommand("env XDG_DATA_HOME='" + (root / "data").string() + "' " + TQ_APP_PATH + " " + machine +
                                   " --scenario '" + (root / "s.txt").string() + "' '" + bundle.string() + "'",
                               120);
  };
  for (const char* machine : {"--machine iPad1,1", "--machine iPad2,1", ""}) {
    testing::CommandRun r = run(machine);
    EXPECT_EQ(r.status, 0) << machine << r.out;
    const std::string lines = documentLines(r.traced());
    const bool first = std::string(machine) == "--machine iPad1,1";
    EXPECT_EQ(lines.rfind(first ? "camera false unknown\n" : "camera true unknown\n", 0), 0u) << machine << lines;
  }
  testing::CommandRun bad = run("--machine 'iPad1,1;rm'");
  EXPECT_NE(bad.status, 0);
  EXPECT_TRUE(bad.has("--machine wants 1 to 32 letters, digits and commas")) << bad.out;
}

TEST_F(AppSystemServicesTest, ARefusedPermissionIsPermissionError3800) {
  testing::CommandRun r = roll("denied");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string lines = documentLines(r.traced());
  const size_t denied = lines.find("permission denied denied\n");
  ASSERT_NE(denied, std::string::npos) << lines;
  EXPECT_NE(lines.find("refused save caught PermissionError: 'This call requires CameraRoll permission.' 3800\n"
                       "refused browse caught PermissionError: 'This call requires CameraRoll permission.' 3800\n",
                       denied),
            std::string::npos)
      << lines;
  EXPECT_TRUE(albumFiles().empty());
}

// No camera on the headless host: granted launches end in one "error" 2014
// "unavailable" 20 ms later; "audio" and none are ArgumentError 2004.
TEST_F(AppSystemServicesTest, TheCameraInterfaceIsUnavailableWithoutACamera) {
  putClipDoc(30, "tq.clipdoc.CameraDoc");
  testing::CommandRun r = runWith("at 300 permission camera-ui granted\nat 1000 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(documentLines(r.traced()),
            "camera true unknown\n"
            "early launch caught PermissionError: 'This call requires CameraUI permission.' 3800\n"
            "asked\n"
            "permission granted granted\n"
            "audio caught ArgumentError: Error #2004: One of the parameters is invalid. 2004\n"
            "no type caught ArgumentError: Error #2004: One of the parameters is invalid. 2004\n"
            "launched 0\n"
            "error 2014 unavailable false false\n"
            "error 2014 unavailable false false\n");
}

// Another application's text on the pasteboard is pasted on a tap; the
// document's own copy on the first tap reads back.
TEST_F(AppSystemServicesTest, APasteboardLineIsPastedOnATap) {
  putClipDoc(14, "tq.clipdoc.Doc");
  testing::CommandRun r = runWith(
      "at 1000 touch down 0 10 10\nat 1050 touch up 0 10 10\n"
      "at 1500 pasteboard \"from another app\"\n"
      "at 2000 touch down 0 10 10\nat 2050 touch up 0 10 10\nat 3000 quit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string lines = documentLines(r.traced());
  const size_t copy = lines.find("tap copy true zoa:text\ntap read copied by tap\n");
  ASSERT_NE(copy, std::string::npos) << lines;
  EXPECT_NE(lines.find("paste from another app\ntap paste 2 false\n", copy), std::string::npos) << lines;
}


// The cameras through tq-app, as tq-play has them: with --camera (a Y4M
// file ffmpeg made) the camera document finds the device, shows it on a
// Video ("shown" follows a picture drawn) and copies its current picture;
// without --camera there is none; a damaged file refuses the launch.
TEST_F(AppTest, BundlesSeeTheCameraFiles) {
  MovieWriter w(26);
  w.frameHeader(0, 320 * 20, 0, 240 * 20, 30 << 8, 1)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(camdoc::gen::kRecord));
  w.symbolClass({{0, "tq.camdoc.Doc"}}).showFrame().end();
  const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
  put("first.qpv", std::string(bytes.begin(), bytes.end()));
  const fs::path clip = root / "clip.y4m";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=15 -frames:v 30 "
                         "-pix_fmt yuv420p '" + clip.string() + "'").c_str()),
            0);
  std::ofstream(root / "s.txt") << "at 100 permission camera granted\nat 3000 quit\n";
  const std::string app = std::string(TQ_APP_PATH) + " --scenario '" + (root / "s.txt").string() + "' ";
  testing::CommandRun r = testing::runCommand(app + "--camera '" + clip.string() + "' '" + bundle.string() + "'", 120);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("trace: names 1 clip.y4m true unknown\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("trace: mode 192 144 15 0 80 15 50 2000 false\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("trace: bytes 110592 110592\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("trace: shown\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;

  testing::CommandRun none = testing::runCommand(app + "'" + bundle.string() + "'", 120);
  EXPECT_EQ(none.status, 0) << none.out;
  EXPECT_NE(none.out.find("trace: names 0"), std::string::npos) << none.out;
  EXPECT_EQ(none.out.find("trace: shown"), std::string::npos) << none.out;

  std::ifstream in(clip, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(root / "cut.y4m", std::ios::binary) << whole.substr(0, whole.size() / 2 + 7);
  testing::CommandRun cut =
      testing::runCommand(app + "--camera '" + (root / "cut.y4m").string() + "' '" + bundle.string() + "'", 120);
  EXPECT_EQ(cut.status, 2) << cut.out;
  EXPECT_EQ(cut.out.find("trace: "), std::string::npos) << cut.out;
}

// The sensors and a game controller through tq-app: a document listening to
// the three sensors and a GameInput, fed by the scenario's readings, the
// location prompt's answer and a gamepad, on the virtual clock.
class AppSensorsTest : public AppTest {
 protected:
  void putSensorDoc(const std::string& infoKeys) {
    MovieWriter w(30);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(sensordoc::gen::kRecord));
    w.symbolClass({{0, "tq.sensordoc.Doc"}}).showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    put("first.qpv", std::string(bytes.begin(), bytes.end()));
    putInfoWith(slurpFile(bundle / "Info.plist"), infoKeys);
  }
  static std::string locationKeys() {
    return "<key>NSLocationWhenInUseUsageDescription</key><string>maps</string>\n"
           "<key>NSLocationAlwaysAndWhenInUseUsageDescription</key><string>maps</string>\n";
  }
  // The document's lines (without "trace: "), and whether an error nobody
  // caught was reported.
  static std::string lines(const testing::CommandRun& r) {
    std::string out;
    for (size_t at = 0; at < r.out.size();) {
      size_t end = r.out.find('\n', at);
      end = end == std::string::npos ? r.out.size() : end + 1;
      const std::string line = r.out.substr(at, end - at);
      at = end;
      if (line.rfind("trace: ", 0) == 0) out += line.substr(7);
    }
    return out;
  }
  static bool uncaughtError(const testing::CommandRun& r) {
    std::string untraced = r.out;
    for (size_t at = untraced.find("trace: "); at != std::string::npos; at = untraced.find("trace: ", at))
      untraced.erase(at, untraced.find('\n', at) - at);
    return untraced.find("Error #") != std::string::npos;
  }
  static void expectInOrder(const std::string& text, const std::vector<std::string>& order) {
    size_t at = 0;
    for (const std::string& line : order) {
      const size_t found = text.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << text;
      at = found + line.size();
    }
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  static constexpr const char* kScenario =
      "at 300 accelerometer 0.5 -0.25 1\n"
      "at 400 rotation 0.5 0.5 0.5 0.5\n"
      "at 500 permission location granted\n"
      "at 700 location 48.5 11.25 500 5 10 1.5 90\n"
      "at 900 location 48.75 11.5\n"
      "at 1000 heading 270\n"
      "at 1050 orientation landscape-left\n"
      "at 1100 gamepad connect pad1\n"
      "at 1300 gamepad pad1 buttonA 1\n"
      "at 1500 gamepad pad1 buttonA 0\n"
      "at 1700 gamepad disconnect pad1\n"
      "at 1800 accelerometer 0.5 0 1\n"
      "at 1900 accelerometer 1 1 1\n"
      // A quaternion with a component of 1 is no rotation to report.
      "at 1950 rotation 1 0 0 0\n"
      "at 2000 quit\n";
};

TEST_F(AppSensorsTest, SensorsAndAGamepadReachTheDocumentInFrameOrder) {
  putSensorDoc(locationKeys());
  std::ofstream(root / "s.txt") << kScenario;
  testing::CommandRun r =
      testing::runCommand(std::string(TQ_APP_PATH) + " --scenario '" + (root / "s.txt").string() + "' '" +
                              bundle.string() + "'",
                          120);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(uncaughtError(r)) << r.out;
  const std::string doc = lines(r);
  expectInOrder(doc, {
                         // Content of version 30 predates the controllers' API.
                         "supported true true true false\n",
                         "permission unknown\n",
                         "muted false false true\n",
                         "interval -1 caught ArgumentError: Error #1508: The value specified for argument interval is "
                         "invalid. 1508\n",
                         "geolocation interval caught PermissionError: 'This call requires Geolocation permission.' "
                         "3800\n",
                         "geolocation accuracy caught PermissionError: 'This call requires Geolocation permission.' "
                         "3800\n",
                         "asked\n",
                         "devices 0\n",
                         "device 0 caught RangeError: Error #1506: The specified range is invalid. 1506\n",
                         "static text caught ArgumentError: Error #2012: StaticText class cannot be instantiated. "
                         "2012\n",
                         "telemetry 0 false\n",
                         "encodings 3 0\n",
                         // The acceleration negated, turned for the stage's
                         // landscape (rotatedRight: (x, y) -> (-y, x)).
                         "accelerometer -0.25 -0.5 -1 ",
                         // The device lies in landscape left: X = -y, Y = x.
                         "rotation 90 0 0 0.5,-0.5,0.5,0.5\n",
                         "status Geolocation.Unmuted\n",
                         "permissionStatus granted granted\n",
                         "accuracy locationAccuracyBest false\n",
                         "location 48.5 11.25 500 5 10 1.5 NaN\n",
                         "location 48.75 11.5 0 0 0 -1 NaN\n",
                         "location 48.75 11.5 0 0 0 -1 270\n",
                         "deviceAdded MFi Device MFi Device_0 17 1\n",
                         "disabled cache caught Error: Error #2037: Functions called in incorrect sequence, or "
                         "earlier call was unsuccessful. 2037\n",
                         "control Button A 0 1 true\n",
                         "cache 4001 caught Error: Error #2006: The supplied index is out of bounds. 2006\n",
                         "cache 0 caught RangeError: Error #1125: The index 0 is out of range 4000. 1125\n",
                         "cache unknown caught ArgumentError: Error #1508: The value specified for argument controls "
                         "is invalid. 1508\n",
                         "limit 4000 cached\n",
                         "limit 500 cached\n",
                         "limit 501 caught 2006\n",
                         // 64-bit sizes: none of these wraps below the limit.
                         "limit 2147483647 caught 2006\n",
                         "limit 536870912 caught 2006\n",
                         "limit 268435456 caught 2006\n",
                         // An empty list is refused before the count.
                         "limit 0 caught 1508\n",
                         "limit 5 caught 1508\n",
                         "samples into null caught ArgumentError: Error #1508: The value specified for argument data "
                         "is invalid. 1508\n",
                         // The cache's rows since the last read: 3 at most (8
                         // bytes each).
                         "change Button A 1 3 24\n",
                         "change Button A 0 3 24\n",
                         "deviceRemoved MFi Device_0 true 0\n",
                         "removed value caught Error: Error #2037",
                         "removed cache caught Error: Error #2037",
                         // Disabled, not yet gone while the event is heard.
                         "removed answers 17 false Button A\n",
                         // The stage turned to landscape left meanwhile (rotatedLeft:
                         // (x, y) -> (y, -x)).
                         "accelerometer 0 0.5 -1 ",
                         // Gone: no pointer to it is left.
                         "kept value caught Error: Error #2037",
                         "kept enable caught Error: Error #2037",
                         "kept answers 0 null null null null\n",
                         "accelerometer left false\n",
                     });
  // Each reading once.
  // The third reading came after the listener left: two updates.
  EXPECT_EQ(count(doc, "\naccelerometer ") - count(doc, "\naccelerometer left"), 2u) << doc;
  // The unit quaternion gave no second one.
  EXPECT_EQ(count(doc, "\nrotation "), 1u) << doc;
  // Two fixes, and the heading's change of the second.
  EXPECT_EQ(count(doc, "\nlocation "), 3u) << doc;
  EXPECT_EQ(count(doc, "\nchange "), 2u) << doc;
}

}  // namespace
}  // namespace tq
