// tq-play's clipboards: a document class writes and reads private
// clipboards (formats, transfer modes, clearData's prefix, null and
// mistyped data, text data handlers) and meets the general clipboard's
// access checks; a scenario taps (a copy to the general pasteboard), fills
// the pasteboard as another application would and taps twice more, each
// time pasting (the "paste" listener reads the general clipboard). Run as
// a plain file it is outside the application, so reading outside a paste
// and writing outside input are refused; from a bundle it is the
// application's own content, which may do both.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

#include <iterator>
#include <sstream>

#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace sensordoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace miscdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace clipdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

class PlayClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tq-play-clipboard-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bundle");
    fs::create_directories(root / "storage");
    writeMovie(root / "doc.qpv", 14);
    writeMovie(root / "bundle" / "x.qpv", 14);
    writeMovie(root / "doc9.qpv", 9);
    writeMovie(root / "bundle" / "promise.qpv", 14, "tq.clipdoc.PromiseDoc");
    // Permission answers with no prompt showing wait for one, harmlessly.
    std::ofstream(root / "taps.scenario") << "at 500 permission camera granted\n"
                                             "at 600 permission location denied\n"
                                             "at 1000 touch down 0 10 10\n"
                                             "at 1050 touch up 0 10 10\n"
                                             "at 1500 pasteboard \"from another app\"\n"
                                             "at 2000 touch down 0 10 10\n"
                                             "at 2050 touch up 0 10 10\n"
                                             "at 3000 touch down 0 10 10\n"
                                             "at 3050 touch up 0 10 10\n";
  }
  void TearDown() override { fs::remove_all(root); }
  void writeMovie(const fs::path& path, int version, const char* documentClass = "tq.clipdoc.Doc") {
    MovieWriter w(version);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(clipdoc::gen::kRecord));
    w.symbolClass({{0, documentClass}});
    w.showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  testing::CommandRun play(const std::string& args) {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --storage '" +
                                   (root / "storage").string() + "' --frames 300 --capture-dir '" +
                                   (root / "frames").string() + "' --size 32x24 --scenario '" +
                                   (root / "taps.scenario").string() + "' " + args,
                               120);
  }
  fs::path root;
};

// The document's trace lines, as tq-play prints each once after "trace: ";
// the driver's own progress lines go.
std::string tracedLines(const std::string& all) {
  std::string out;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    end = end == std::string::npos ? all.size() : end + 1;
    const std::string line = all.substr(at, end - at);
    at = end;
    if (line.rfind("trace: ", 0) == 0) out += line.substr(7);
  }
  return out;
}

// What every run traces first: the private clipboards.
const char* const kPrivateLines =
    "private empty  false\n"
    "text true some text zoa:text\n"
    "unstored false false false false false false false false false zoa:text\n"
    "reads null null null null null  null\n"
    "modes undefined undefined null some text\n"
    "mode bogus caught Error: Illegal value for transferMode: bogus\n"
    "mode null caught Error: Illegal value for transferMode: null\n"
    "has true false\n"
    "clear html zoa:text\n"
    "clear textual  null\n"
    "cleared \n";

// Then the null and mistyped data (a version 10 movie or later), the data
// handlers, and JSClipboard: read-only (writes refused, clearAllData still
// clears), not for dragging (the effects ignored), for dragging (the
// effect names as bit sets, the drop actions), uri-lists (two lines and a
// comment line, a single URL stores nothing here), mistyped data.
const char* const kCheckedLines =
    "null format caught TypeError: Error #2007: Parameter format must be non-null.\n"
    "null data caught TypeError: Error #2007: Parameter data must be non-null.\n"
    "null handler caught TypeError: Error #2007: Parameter handler must be non-null.\n"
    "rtf string caught TypeError: Error #1034: Type Coercion failed: cannot convert text to "
    "glint.utils::ByteArray.\n"
    "bitmap string caught TypeError: Error #1034: Type Coercion failed: cannot convert text to "
    "glint.display::BitmapData.\n"
    "bitmap disposed caught ArgumentError: Error #2015: Invalid BitmapData.\n"
    "file list strings caught TypeError: Data for file list format must be an array of Files\n"
    "handler true handled 1 handled 2 zoa:text\n"
    "handler html false false\n"
    "handler throws handled 2\n"
    "handler rereads reread handled 2\n"
    "handler clears null \n"
    "two other 5\n"
    "js readonly false held text/plain  null all\n"
    "js not dragging all null\n"
    "js drag none all\n"
    "js copyLink copyLink true false true\n"
    "js ignored copyLink move\n"
    "js uri false false b|c\n"
    "js text number caught TypeError: Data for text/plain must be of type String\n"
    "js bitmap string caught TypeError: Data for image/x-vnd.kelvo.zoa.bitmap must be of type "
    "glint.display.BitmapData\n"
    "js files caught TypeError: Data for application/x-vnd.kelvo.zoa.file-list must be an array "
    "containing "
    "objects of type glint.filesystem.File\n"
    "js files null caught TypeError: Error #1009: Cannot access a property or method of a null "
    "object "
    "reference.\n"
    "js text true t text/plain\n";

TEST_F(PlayClipboardTest, PrivateAndGeneralClipboardsOutsideTheApplication) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  std::ofstream(root / "serve.py") << testing::kFolderServer;
  testing::PeerProcess server("python3 '" + (root / "serve.py").string() + "' '" + root.string() +
                              "'");
  const std::vector<int> ports = server.ports(1);
  ASSERT_EQ(ports.size(), 1u);
  testing::CommandRun r = play("'" + (root / "bundle").string() +
                               "' http://127.0.0.1:" + std::to_string(ports[0]) + "/doc.qpv");
  server.stop();
  const std::string expected =
      std::string(kPrivateLines) + kCheckedLines +
      "general true false\n"
      "general caught SecurityError: Error #2179: The Clipboard.generalClipboard object may only "
      "be read while "
      "processing a glint.events.Event.PASTE event.\n"
      "general caught SecurityError: Error #2191: The Clipboard.generalClipboard object may only "
      "be written to as the "
      "result of user interaction, for example by a mouse click or button press.\n"
      "general caught SecurityError: Error #2191: The Clipboard.generalClipboard object may only "
      "be written to as the "
      "result of user interaction, for example by a mouse click or button press.\n"
      "tap copy true zoa:text\n"
      "tap read caught SecurityError: Error #2179: The Clipboard.generalClipboard object may only "
      "be read while "
      "processing a glint.events.Event.PASTE event.\n"
      "tap paste caught Error: Only Application content can access the NativeApplication object.\n"
      "tap handler true\n"
      "tap paste caught Error: Only Application content can access the NativeApplication object.\n"
      "later true false\n"
      "later caught SecurityError: Error #2179: The Clipboard.generalClipboard object may only be "
      "read while "
      "processing a glint.events.Event.PASTE event.\n"
      "later caught SecurityError: Error #2191: The Clipboard.generalClipboard object may only be "
      "written to as the "
      "result of user interaction, for example by a mouse click or button press.\n"
      "later caught SecurityError: Error #2191: The Clipboard.generalClipboard object may only be "
      "written to as the "
      "result of user interaction, for example by a mouse click or button press.\n"
      "done\n";
  EXPECT_EQ(tracedLines(r.out), expected);
}

// The application's own content reads and writes the general clipboard at
// any time: the tap's copy reaches the pasteboard (read back), the paste
// command's listener reads what another application copied, and the text
// handler registered on the second tap runs before each later read (its
// null result fails to store, and the text stays).
TEST_F(PlayClipboardTest, TheApplicationsOwnContentReadsAndWritesTheGeneralClipboard) {
  testing::CommandRun r = play("'" + (root / "bundle").string() + "' app:/x.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out), std::string(kPrivateLines) + kCheckedLines +
                                    "general true false\n"
                                    "general read null\n"
                                    "general write true\n"
                                    "general clear\n"
                                    "tap copy true zoa:text\n"
                                    "tap read copied by tap\n"
                                    "paste from another app\n"
                                    "tap paste 2 false\n"
                                    "tap handler true\n"
                                    "paste from another app\n"
                                    "tap paste 3 false\n"
                                    "later true false\n"
                                    "later read from another app\n"
                                    "later write true\n"
                                    "later clear\n"
                                    "done\n");
}

// A movie older than version 10 answers a null format with false and lets
// null data and a null handler through to the natives' own null checks.
TEST_F(PlayClipboardTest, MoviesBeforeVersion10AnswerANullFormatWithFalse) {
  testing::CommandRun r = play("'" + root.string() + "' app:/doc9.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string out = tracedLines(r.out);
  EXPECT_NE(out.find("null format false\n"), std::string::npos) << out;
  EXPECT_NE(
      out.find("null data caught TypeError: Error #2007: Parameter string must be non-null.\n"),
      std::string::npos)
      << out;
  EXPECT_NE(
      out.find("null handler caught TypeError: Error #2007: Parameter handler must be non-null.\n"),
      std::string::npos)
      << out;
}

// Hostile input: 64 MB of text and text with lone surrogates go to the
// pasteboard and back, 100000 application formats store nothing, and a
// handler's own setData stands until its result replaces it.
TEST_F(PlayClipboardTest, HostileTextFormatsAndHandlersStayBounded) {
  writeMovie(root / "bundle" / "hostile.qpv", 14, "tq.clipdoc.HostileDoc");
  testing::CommandRun r = play("'" + (root / "bundle").string() + "' app:/hostile.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            "big true 67108864\n"
            "surrogates true 4 65533 65533\n"
            "formats 0 1\n"
            "rewrite true outer after inner\n");
}

// File promises wrapped for the native side as the clipboard would: a
// synchronous source gets no listeners, an asynchronous one the nine while
// it is open (its events pass through the natives without effect), a source
// that dispatches nothing is the cast's error after the promise opened it,
// and a wrapper without a promise is 1009. The automation configuration
// has no text here and keeps no device configuration.
TEST_F(PlayClipboardTest, FilePromiseWrappersListenOnlyWhileAnAsynchronousSourceIsOpen) {
  testing::CommandRun r = play("'" + (root / "bundle").string() + "' app:/promise.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            "promise relativePath\n"
            "wrapped true drop/here.txt false\n"
            "promise open\n"
            "sync open true 0\n"
            "promise close\n"
            "sync closed 0\n"
            "promise reportError lost\n"
            "promise open\n"
            "async open 9\n"
            "async events delivered\n"
            "promise close\n"
            "async closed 0\n"
            "promise open\n"
            "async bytes caught TypeError: Error #1034: Type Coercion failed: cannot convert [object glint.utils::ByteArray] to "
            "glint.events::IEventDispatcher.\n"
            "no promise caught TypeError: Error #1009: Cannot access a property or method of a null object reference.\n"
            "automation null null\n")
      << r.out;
}

// The camera roll through tq-play (a version 30 movie, so permission is
// asked): the permission check before the answer, the user's grant, a
// saved bitmap against libpng's reading of the album's file, a browse while
// the picker shows (2041), a pick read back byte for byte through its
// input media stream (with the reads and settings it refuses), a cancel, and
// picks that are cut, not pictures, or too large for memory.
class PlayCameraRollTest : public PlayClipboardTest {
 protected:
  testing::CommandRun roll(const std::string& answer) {
    writeMovie(root / "bundle" / "roll.qpv", 30, "tq.clipdoc.RollDoc");
    std::ifstream in(TQ_PICKED_JPEG, std::ios::binary);
    jpeg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::ofstream(root / "cut.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size() / 2));
    std::ofstream(root / "text.jpg") << "not a picture";
    // 30000 x 30000: refused before its data is read.
    std::vector<uint8_t> big = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    auto chunk = [&](const char* type, std::vector<uint8_t> data) {
      const uint32_t n = uint32_t(data.size());
      for (int i = 3; i >= 0; --i) big.push_back(uint8_t(n >> (8 * i)));
      std::vector<uint8_t> body(type, type + 4);
      body.insert(body.end(), data.begin(), data.end());
      big.insert(big.end(), body.begin(), body.end());
      const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
      for (int i = 3; i >= 0; --i) big.push_back(uint8_t(crc >> (8 * i)));
    };
    chunk("IHDR", {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 6, 0, 0, 0});
    chunk("IDAT", {0x78, 0x9C, 0x03, 0x00});
    chunk("IEND", {});
    std::ofstream(root / "big.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(big.data()), std::streamsize(big.size()));
    const std::string dir = "file://" + root.string();
    std::ofstream(root / "roll.scenario") << "at 300 permission camera-roll " << answer << "\n"
                                          << "at 400 picker file://" << TQ_PICKED_JPEG << "\n"
                                          << "at 400 picker cancel\n"
                                          << "at 400 picker " << dir << "/cut.jpg\n"
                                          << "at 400 picker " << dir << "/text.jpg\n"
                                          << "at 400 picker " << dir << "/big.png\n";
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --storage '" + (root / "storage").string() +
                                   "' --frames 120 --free-memory 1073741824 --scenario '" + (root / "roll.scenario").string() +
                                   "' '" + (root / "bundle").string() + "' app:/roll.qpv",
                               120);
  }
  std::vector<uint8_t> jpeg;
};

const char* const kRollStart =
    "roll true true unknown\n"
    "options 0 0 0 0 0 0\n"
    "bare promise true null null\n"
    "media types image video front back unknown\n"
    "width -1 caught ArgumentError: Error #2004: One of the parameters is invalid. 2004\n"
    "width NaN caught ArgumentError: Error #2004: One of the parameters is invalid. 2004\n"
    "height NaN caught ArgumentError: Error #2004: One of the parameters is invalid. 2004\n"
    "kept 50 1e+308\n"
    "origin 2 2 0\n"
    "origin NaN caught ArgumentError: Error #2004: One of the parameters is invalid. 2004\n"
    "origin -1 caught ArgumentError: Error #2004: One of the parameters is invalid. 2004\n"
    "huge -1073741823 1073741823 1073741823\n"
    "early save caught PermissionError: 'This call requires CameraRoll permission.' 3800\n"
    "early browse caught PermissionError: 'This call requires CameraRoll permission.' 3800\n"
    "asked\n";

// The pixels the document traced ("pixels" and 32 hex words, rows of 8).
std::vector<uint32_t> tracedPixels(const std::string& out) {
  std::vector<uint32_t> px;
  const size_t at = out.find("pixels ");
  if (at == std::string::npos) return px;
  std::istringstream words(out.substr(at + 7, out.find('\n', at) - at - 7));
  std::string w;
  while (words >> w) px.push_back(uint32_t(std::stoul(w, nullptr, 16)));
  return px;
}

TEST_F(PlayCameraRollTest, SavesBrowsesAndRefusesBadPicksThroughThePlayer) {
  testing::CommandRun r = roll("granted");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string out = tracedLines(r.out);
  const std::vector<uint32_t> px = tracedPixels(out);
  ASSERT_EQ(px.size(), 32u) << out;
  std::string pixelLine = "pixels";
  for (uint32_t p : px) {
    char hex[16];
    std::snprintf(hex, sizeof hex, " %x", p);
    pixelLine += hex;
  }
  EXPECT_EQ(out, std::string(kRollStart) +
                     "permission granted granted\n"
                     "save null caught TypeError: Error #2007: Parameter bitmapData must be non-null. 2007\n"
                     "save disposed caught ArgumentError: Error #2015: Invalid BitmapData. 2015\n" +
                     pixelLine +
                     "\n"
                     "saved\n"
                     "error 2041 Error #2041: Only one file browsing session may be performed at a time.\n"
                     "select image null true null\n"
                     "stream [object glint.media::InputMediaStream] true\n"
                     "progress " + std::to_string(jpeg.size()) + " " + std::to_string(jpeg.size()) + "\n"
                     "read " + std::to_string(jpeg.size()) + " " + std::to_string(jpeg.size()) + " true\n"
                     "past the end caught Error: Error #2030: End of file was encountered. 2030\n"
                     "null bytes caught TypeError: Error #2007: Parameter bytes must be non-null. 2007\n"
                     "null charset caught TypeError: Error #2007: Parameter charSet must be non-null. 2007\n"
                     "endian middle caught ArgumentError: Error #2008: Parameter type must be one of the accepted "
                     "values. 2008\n"
                     "encoding 1 caught ArgumentError: Error #2008: Parameter objectEncoding must be one of the "
                     "accepted values. 2008\n"
                     "settings littleEndian 0 0\n"
                     "cancel\n"
                     "error 2038 Error #2038: File I/O Error.\n"
                     "error 2038 Error #2038: File I/O Error.\n"
                     "error 3004 Error #3004: Insufficient file space.\n"
                     "done\n");
  // The album holds one PNG (the bitmap has alpha): libpng reads the
  // bitmap's own pixels back. The bitmap keeps premultiplied colours, and
  // there the two agree exactly (worst 0); unpremultiplied, getPixel32
  // rounds down where the encoder rounds to nearest, so a half-clear
  // pixel's colour may read one apart.
  const fs::path album = root / "storage" / "SavedPhotos";
  std::vector<fs::path> saved;
  if (fs::exists(album))
    for (const auto& e : fs::directory_iterator(album)) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].filename(), "IMG_0001.png");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, saved[0].c_str()));
  image.format = PNG_FORMAT_ARGB;
  std::vector<uint8_t> read(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr));
  ASSERT_EQ(image.width, 8u);
  ASSERT_EQ(image.height, 4u);
  auto premultiplied = [](int colour, int alpha) { return (colour * alpha + 127) / 255; };
  int worstStored = 0, worstPlain = 0;
  for (size_t i = 0; i < px.size(); ++i) {
    const int alpha = int(px[i] >> 24);
    worstStored = std::max(worstStored, std::abs(alpha - int(read[i * 4])));
    for (int c = 1; c < 4; ++c) {
      const int mine = int((px[i] >> (24 - 8 * c)) & 0xFF), theirs = int(read[i * 4 + c]);
      worstStored = std::max(worstStored, std::abs(premultiplied(mine, alpha) - premultiplied(theirs, alpha)));
      if (alpha == 255) worstPlain = std::max(worstPlain, std::abs(mine - theirs));
    }
  }
  EXPECT_EQ(worstStored, 0);
  EXPECT_EQ(worstPlain, 0);
  // The pick read through its promise, byte for byte.
  std::ifstream back(root / "storage" / "readback.jpg", std::ios::binary);
  const std::vector<uint8_t> copy((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
  EXPECT_EQ(copy, jpeg);
}

// The user refuses: every save and browse is PermissionError 3800, and the
// album stays empty.
TEST_F(PlayCameraRollTest, ARefusedPermissionIsPermissionError3800) {
  testing::CommandRun r = roll("denied");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
            std::string(kRollStart) +
                "permission denied denied\n"
                "refused save caught PermissionError: 'This call requires CameraRoll permission.' 3800\n"
                "refused browse caught PermissionError: 'This call requires CameraRoll permission.' 3800\n");
  EXPECT_FALSE(fs::exists(root / "storage" / "SavedPhotos" / "IMG_0001.png"));
}

// The camera interface through tq-play: before the answer a launch is
// PermissionError 3800; granted, a media type that is neither "image" nor
// "video" (or none) is ArgumentError 2004 at once. No camera on the
// headless host: two launches in one handler end in one "error" 2014
// "unavailable" 20 ms later, never thrown; a launch from that listener
// waits again and ends in a second.
TEST_F(PlayCameraRollTest, TheCameraInterfaceIsUnavailableWithoutACamera) {
  writeMovie(root / "bundle" / "camera.qpv", 30, "tq.clipdoc.CameraDoc");
  std::ofstream(root / "camera.scenario") << "at 300 permission camera-ui granted\n";
  testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --storage '" +
                                                  (root / "storage").string() + "' --frames 60 --scenario '" +
                                                  (root / "camera.scenario").string() + "' '" +
                                                  (root / "bundle").string() + "' app:/camera.qpv",
                                              120);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracedLines(r.out),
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

// The miscellany document through tq-play, the scenario granting the camera
// roll, picking a committed PNG and granting the camera interface.
testing::CommandRun runMiscDoc(const fs::path& root, const std::string& picture = TQ_PICKED_PNG) {
  MovieWriter w(30);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "", testing::recordStubOf(miscdoc::gen::kRecord));
  w.symbolClass({{0, "tq.miscdoc.Doc"}});
  w.showFrame().showFrame().end();
  const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
  std::ofstream(root / "bundle" / "misc.qpv", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::ofstream(root / "misc.scenario") << "at 300 permission camera-roll granted\n"
                                        << "at 400 picker file://" << picture << "\n"
                                        << "at 800 permission camera-ui granted\n";
  return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --storage '" + (root / "storage").string() +
                                 "' --frames 90 --scenario '" + (root / "misc.scenario").string() + "' '" +
                                 (root / "bundle").string() + "' app:/misc.qpv",
                             120);
}

// A picture of several steps: the promise opened twice binds its one
// input media stream; closed at its first step, the stream reports "close"
// while still reading; opened again it announces the bytes from the start
// (the first step again) and is read whole, byte count equal to the file's.
TEST_F(PlayCameraRollTest, APickedStreamClosedWhileReadingStartsOverWhenOpenedAgain) {
  // 96 x 96 pixels of noise: a PNG of several 8,192-byte steps.
  std::vector<uint8_t> pixels(96 * 96 * 4);
  uint32_t seed = 12345;
  for (uint8_t& b : pixels) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  const fs::path picture = root / "noise.png";
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 96;
  image.height = 96;
  image.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&image, picture.c_str(), 0, pixels.data(), 0, nullptr));
  const uintmax_t size = fs::file_size(picture);
  ASSERT_GT(size, 3u * 8192u);
  testing::CommandRun r = runMiscDoc(root, picture.string());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string total = std::to_string(size);
  EXPECT_NE(tracedLines(r.out).find("select image null true\nsame stream true\nfirst step 8192 " + total +
                                    "\nclosed 1\nfirst step 8192 " + total + "\nread " + total +
                                    " true\ncamera permission granted\n"),
            std::string::npos)
      << r.out;
}

// One run through tq-play of the external interface (2067, for hostile
// values too), accessibility,
// printing (2055), a registered alias in the type description, the camera
// roll's permission, a pick of a committed PNG (one step) read whole
// through its promise's stream, and the camera interface with no camera:
// one "unavailable".
TEST_F(PlayCameraRollTest, OneDocumentMeetsTheExternalInterfaceAccessibilityPrintingAndTheCamera) {
  testing::CommandRun r = runMiscDoc(root);
  EXPECT_EQ(r.status, 0) << r.out;
  const auto png = fs::file_size(TQ_PICKED_PNG);
  EXPECT_EQ(tracedLines(r.out),
            "external false\n"
            "call caught Error: Error #2067: The ExternalInterface is not available in this container. 2067\n"
            "refused cyclic 2067\n"
            "refused deep 2067\n"
            "refused getter 2067\n"
            "refused length 2067\n"
            "refused callback 2067\n"
            "accessibility false\n"
            "print caught Error: Error #2055: The print job could not be started. 2055\n"
            "described tq.miscdoc::Point3 tq.Point3\n"
            "asked roll\n"
            "roll permission granted\n"
            "select image null true\n"
            "same stream true\n"
            "first step " + std::to_string(png) + " " + std::to_string(png) + "\n"
            "read " + std::to_string(png) + " true\n"
            "camera permission granted\n"
            "camera error 2014 unavailable\n"
            "done\n")
      << r.out;
  // No uncaught error: "Error #" appears only in the document's own lines.
  std::string untraced = r.out;
  for (size_t at = untraced.find("trace: "); at != std::string::npos; at = untraced.find("trace: ", at))
    untraced.erase(at, untraced.find('\n', at) - at);
  EXPECT_EQ(untraced.find("Error #"), std::string::npos) << r.out;
}

// Content served over HTTP is outside the application sandbox: the camera
// classes refuse to be made (SecurityError 3205).
TEST_F(PlayCameraRollTest, ContentOutsideTheApplicationCannotMakeTheCameraClasses) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  writeMovie(root / "sandbox.qpv", 30, "tq.clipdoc.SandboxDoc");
  std::ofstream(root / "serve.py") << testing::kFolderServer;
  testing::PeerProcess server("python3 '" + (root / "serve.py").string() + "' '" + root.string() + "'");
  const std::vector<int> ports = server.ports(1);
  ASSERT_EQ(ports.size(), 1u);
  testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --storage '" +
                                                  (root / "storage").string() + "' --frames 10 '" +
                                                  (root / "bundle").string() + "' http://127.0.0.1:" +
                                                  std::to_string(ports[0]) + "/sandbox.qpv",
                                              120);
  server.stop();
  const std::string refused =
      " caught SecurityError: Error #3205: Only application-sandbox content can access this feature. 3205\n";
  EXPECT_EQ(tracedLines(r.out), "roll" + refused + "options" + refused + "camera" + refused) << r.out;
}


// The sensor classes refuse content outside the application sandbox the
// same way (SecurityError 3205 from each constructor).
TEST_F(PlayCameraRollTest, ContentOutsideTheApplicationCannotMakeTheSensors) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  MovieWriter w(30);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(sensordoc::gen::kRecord));
  w.symbolClass({{0, "tq.sensordoc.SandboxDoc"}});
  w.showFrame().showFrame().end();
  const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
  std::ofstream(root / "sensors.qpv", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::ofstream(root / "serve.py") << testing::kFolderServer;
  testing::PeerProcess server("python3 '" + (root / "serve.py").string() + "' '" + root.string() + "'");
  const std::vector<int> ports = server.ports(1);
  ASSERT_EQ(ports.size(), 1u);
  testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --storage '" +
                                                  (root / "storage").string() + "' --frames 10 '" +
                                                  (root / "bundle").string() + "' http://127.0.0.1:" +
                                                  std::to_string(ports[0]) + "/sensors.qpv",
                                              120);
  server.stop();
  const std::string refused =
      " caught SecurityError: Error #3205: Only application-sandbox content can access this feature. 3205\n";
  EXPECT_EQ(tracedLines(r.out), "accelerometer" + refused + "rotation" + refused + "geolocation" + refused) << r.out;
}

}  // namespace
}  // namespace tq
