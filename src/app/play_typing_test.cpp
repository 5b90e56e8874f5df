// tq-play with a movie that embeds DejaVu Sans (the writer's DefineFont3
// of the file, outlines read by FreeType) and places two fields: an input
// field that takes keys typed through --scenario, and a field drawn in the
// embedded font, captured and compared with FreeType drawing the same
// outlines at the same size and pen positions. A movie with a damaged font
// tag is refused.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "font_writer.h"
#include "movie_writer.h"
#include "pasting_movie_support.h"
#include "play_test_support.h"
#include "text_settings_test_support.h"
#include "text_peer_test_support.h"
#include "vm/exec/pc/record.h"

namespace textdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::MovieWriter;

const char kDejaVuFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kEmbeddedText[] = "Embedded glyphs: Wavy 0123";
constexpr int32_t kFieldX = 400, kFieldY = 2000;  // twips
constexpr int32_t kTextTwips = 480;               // 24 px

std::vector<uint16_t> printableAscii() {
  std::vector<uint16_t> codes;
  for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
  return codes;
}

// Version 14 with the Typing document: the input field (depth 1, the
// device face) and the embedded-font field (depth 2); `font` is the tag
// 75 body written for font id 1.
// `secondInput`: one more input field (a tab stop) below the others.
// `version`: the movie's version; `inputY`: the input field's top (twips);
// `multiline`: the input field is a multi-line one (edited in a text view).
std::vector<uint8_t> typingMovie(const std::vector<uint8_t>& font, int32_t heightTwips = 8000, bool secondInput = false,
                                 int version = 14, int32_t inputY = 400, bool multiline = false) {
  MovieWriter w(version);
  w.frameHeader(0, 11000, 0, heightTwips, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "",
                                                                             testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Typing"}});
  w.tag(75, font);
  MovieWriter::EditText input;
  input.flags = 0x0001 | 0x0004 | 0x0800;  // font, colour, border: an input field
  if (multiline) input.flags |= 0x0020;
  input.fontId = 99;
  input.height = 320;
  w.defineEditText(2, 0, 4000, 0, 600, input);
  MovieWriter::EditText embedded;
  embedded.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0100;  // font, colour, read-only, text, outlines
  embedded.fontId = 1;
  embedded.height = kTextTwips;
  embedded.initialText = kEmbeddedText;
  w.defineEditText(3, 0, 9000, 0, 800, embedded);
  testing::textSettingsTag(w, 3, 0);  // the normal renderer, as FreeType draws it
  MovieWriter::Placement at;
  at.character = 2;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, inputY};
  w.placeObject2(at);
  at.depth = 2;
  at.character = 3;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, kFieldX, kFieldY};
  w.placeObject2(at);
  if (secondInput) {
    w.defineEditText(4, 0, 4000, 0, 600, input);
    at.depth = 3;
    at.character = 4;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, 5000};
    w.placeObject2(at);
  }
  w.showFrame().showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

struct Played {
  testing::CommandRun run;
  GoldenImage frame, last;
  GoldenImage previous;  // the frame written before the last (none: empty)
};

// `descriptor`: the bundle's application descriptor ("" : none).
// `others`: more files for the bundle's app folder (name, bytes).
Played play(const std::vector<uint8_t>& movie, const std::string& scenario, const std::string& options = "",
            const std::string& descriptor = "",
            const std::vector<std::pair<std::string, std::vector<uint8_t>>>& others = {}) {
  const fs::path bundle = fs::temp_directory_path() / ("tq-play-typing-" + std::to_string(::getpid()));
  fs::remove_all(bundle);
  fs::create_directories(bundle / "app");
  fs::create_directories(bundle / "frames");
  if (!descriptor.empty()) {
    fs::create_directories(bundle / "app" / "META-INF" / "ZOA");
    std::ofstream(bundle / "app" / "META-INF" / "ZOA" / "application.xml") << descriptor;
  }
  {
    std::ofstream out(bundle / "app" / "typing.qpv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  }
  for (const auto& [name, bytes] : others) {
    std::ofstream out(bundle / "app" / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::string extra;
  if (!scenario.empty()) {
    std::ofstream(bundle / "s.txt") << scenario;
    extra = " --scenario " + (bundle / "s.txt").string();
  }
  Played p;
  p.run = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --capture-dir " + (bundle / "frames").string() +
                              " --frames 12" + extra + (options.empty() ? "" : " " + options) + " " + (bundle / "app").string() + " app:/typing.qpv");
  readGoldenPng((bundle / "frames" / "frame_00001.png").string(), p.frame);
  // Frames are written when presented (when something changed): the last
  // one shows the end of the scenario.
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(bundle / "frames")) written.push_back(entry.path().string());
  std::sort(written.begin(), written.end());
  if (!written.empty()) readGoldenPng(written.back(), p.last);
  if (written.size() >= 2) readGoldenPng(written[written.size() - 2], p.previous);
  if (std::getenv("TQ_PLAY_KEEP_BUNDLE") == nullptr) fs::remove_all(bundle);
  return p;
}

TEST(PlayTypingTest, AnEmbeddedFontFieldDrawsAsFreeTypeDrawsItsOutlinesAndTypedKeysChangeTheInputField) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const moviewriter::FontDefinition font =
      moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded");
  // h, i, space, shift+3 ("#": refused by the listener), '.' (not in the
  // restrict set), then a to f (the eighth character fills maxChars),
  // Backspace, and g. Then caret keys: Shift+Left twice and Backspace
  // take "dg"; Home and z; End, Left and y; Command+Up (the text's
  // start), Right, Shift+End and 1 replace all but the z.
  const char* scenario =
      "at 16 key down 11\nat 16 key down 12\nat 16 key down 44\n"
      "at 33 key down 225\nat 33 key down 32\nat 33 key up 32\nat 33 key up 225\nat 33 key down 55\n"
      "at 50 key down 4\nat 50 key down 5\nat 50 key down 6\nat 50 key down 7\nat 50 key down 8\nat 50 key down 9\n"
      "at 66 key down 42\nat 66 key down 10\n"
      "at 83 key down 225\nat 83 key down 80\nat 83 key down 80\nat 83 key up 225\nat 83 key down 42\n"
      "at 100 key down 74\nat 100 key down 29\n"
      "at 116 key down 77\nat 116 key down 80\nat 116 key down 28\n"
      "at 133 key down 82 command\nat 133 key down 79\nat 133 key down 225\nat 133 key down 77\nat 133 key up 225\n"
      "at 133 key down 30\n";
  Played p = play(typingMovie(moviewriter::fontDefinition(1, font)), scenario);
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  const std::string traced = p.run.traced();
  EXPECT_NE(traced.find("trace: typing input  true"), std::string::npos) << traced;
  EXPECT_NE(traced.find("trace: embedded " + std::string(kEmbeddedText) + " true 1"), std::string::npos) << traced;
  const char* expected[] = {
      "trace: textInput h", "trace: change change h 1", "trace: textInput i", "trace: change change hi 2",
      "trace: textInput  ", "trace: change change hi  3", "trace: textInput #", "trace: textInput .",
      "trace: textInput a", "trace: change change hi a 4", "trace: change change hi abcde 8",
      "trace: textInput f", "trace: change change hi abcd 7", "trace: change change hi abcdg 8",
      "trace: change change hi abc 6", "trace: change change zhi abc 7", "trace: change change zhi abyc 8",
      "trace: textInput 1", "trace: change change z1 2",
  };
  size_t from = 0;
  for (const char* line : expected) {
    const size_t at = traced.find(std::string(line) + "\n", from);
    ASSERT_NE(at, std::string::npos) << line << "\n" << traced;
    from = at + 1;
  }
  EXPECT_EQ(traced.find("trace: change change hi #"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("trace: change change hi ."), std::string::npos) << traced;
  // The focused input field (box 20..220 x 20..50 px) shows its caret
  // after "z1": a dark column the height of the line (taller than any
  // glyph), away from the border.
  ASSERT_EQ(p.last.w, 550);
  int caretColumns = 0;
  for (int x = 23; x < 218; ++x) {
    int run = 0, longest = 0;
    for (int y = 21; y < 50; ++y) {
      const uint8_t* px = &p.last.rgba[(size_t(y) * p.last.w + x) * 4];
      run = (px[0] + px[1] + px[2]) / 3 < 96 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    caretColumns += longest >= 15;  // the line is 16 px, the "1" 12
  }
  EXPECT_EQ(caretColumns, 1);

  // The embedded line against FreeType: the text area starts 2 px inside
  // the box, the baseline one ascent (the font's, at 480 twips) below it.
  ASSERT_EQ(p.frame.w, 550);
  const int x0 = 0, y0 = kFieldY / 20, w = 550, h = 40;
  const int64_t ascent = int64_t(uint16_t(font.ascent)) * kTextTwips / 20480;
  const std::vector<uint8_t> peer =
      testing::peerEmbeddedText(kDejaVuFile, kEmbeddedText, kTextTwips, (kFieldX + 40) / 20.0,
                                (kFieldY + 40 + ascent) / 20.0 - y0, w, h);
  // Over the text band: the mean difference (the stage's 4 x 4 samples
  // give coverage in steps of 16 levels, so edge pixels differ by up to 8
  // and more), the same amount of ink, and the inked pixels' figures.
  double sum = 0, inkOurs = 0, inkPeer = 0, inkedSum = 0;
  int worst = 0, above8 = 0, inked = 0;
  for (int y = 0; y < h; ++y)
    for (int x = x0; x < w; ++x) {
      const uint8_t* px = &p.frame.rgba[(size_t(y + y0) * p.frame.w + x) * 4];
      const int ours = (px[0] + px[1] + px[2]) / 3, theirs = peer[size_t(y) * w + x];
      const int d = std::abs(ours - theirs);
      sum += d;
      inkOurs += 255 - ours;
      inkPeer += 255 - theirs;
      if (ours < 250 || theirs < 250) {
        ++inked;
        inkedSum += d;
      }
      worst = std::max(worst, d);
      above8 += d > 8;
    }
  ASSERT_GT(inked, 500) << "nothing drawn";
  const double mean = sum / (double(w - x0) * h);
  std::printf("embedded text vs FreeType: mean %.2f levels over the band, %.2f over %d inked pixels, worst %d, "
              "%d pixels above 8 (%.1f%% of the inked)\n",
              mean, inkedSum / inked, inked, worst, above8, 100.0 * above8 / inked);
  EXPECT_LE(mean, 4.0);
  EXPECT_NEAR(inkOurs / inkPeer, 1.0, 0.02);
}

// The two-field frame against its committed golden: an embedded-font field
// of three HTML lines in two sizes and colours, and a multiline, word-wrapped
// device-font field in "_sans" with the stage's focus (its caret shows).
// TQ_UPDATE_GOLDENS=1 rewrites testdata/text_fields.png (review it).
// Where "_sans" is not DejaVu Sans only the rows below the device field's
// box are compared.
TEST(PlayTypingTest, TwoFieldsDrawAsTheirGoldenFrame) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const testing::CommandRun sans = testing::runCommand("fc-match -f '%{family}' sans-serif");
  const bool deviceHalf = sans.out.find("DejaVu Sans") != std::string::npos;
  const moviewriter::FontDefinition font =
      moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded");
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "",
                                                                             testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Typing"}});
  w.tag(75, moviewriter::fontDefinition(1, font));
  MovieWriter::EditText device;
  device.flags = 0x0080 | 0x0200 | 0x0020 | 0x0040 | 0x0800;  // text, html, multiline, word wrap, border
  device.initialText = "<font face='_sans' size='16'>Device text wraps inside its box, word by word.</font>";
  w.defineEditText(2, 0, 3600, 0, 1400, device);
  MovieWriter::EditText embedded;
  embedded.flags = 0x0001 | 0x0008 | 0x0080 | 0x0100 | 0x0200 | 0x0020;  // font, read-only, text, outlines, html
  embedded.fontId = 1;
  embedded.height = 480;
  embedded.initialText =
      "<p><font color='#c00000' size='24'>Red and large</font></p><p><font color='#0000c0' size='14'>Blue and "
      "small</font></p><p><font size='24'>Black 0123</font></p>";
  w.defineEditText(3, 0, 9000, 0, 2400, embedded);
  testing::textSettingsTag(w, 3, 0);  // the golden shows the normal renderer
  MovieWriter::Placement at;
  at.character = 2;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, 400};
  w.placeObject2(at);
  at.depth = 2;
  at.character = 3;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, 2400};
  w.placeObject2(at);
  w.showFrame().showFrame().end();
  Played p = play(w.file(moviewriter::BodyForm::kPlain), "");
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  ASSERT_EQ(p.frame.w, 550) << p.run.out;
  if (deviceHalf) {
    checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "text_fields", p.frame);
    return;
  }
  std::printf("\"_sans\" resolves to %s here, not DejaVu Sans: the device field's half is skipped\n",
              sans.out.c_str());
  // The device field's box (20..200 x 20..91 px) ends above row 100; the
  // embedded field's lies below it.
  GoldenImage want;
  ASSERT_TRUE(readGoldenPng(std::string(TQ_PLAY_GOLDEN_DIR) + "/text_fields.png", want));
  ASSERT_EQ(want.w, p.frame.w);
  ASSERT_EQ(want.h, p.frame.h);
  const size_t from = size_t(100) * size_t(want.w) * 4;
  size_t differing = 0;
  for (size_t i = from; i < want.rgba.size(); ++i) differing += want.rgba[i] != p.frame.rgba[i];
  EXPECT_EQ(differing, 0u) << differing << " bytes of the embedded field's rows differ";
}

// The column of the caret in a field box (x0..x1, y0..y1 px): the one dark
// column as tall as the line; -1 without one, -2 with more than one.
int caretColumn(const GoldenImage& img, int x0, int x1, int y0, int y1, int tall) {
  int found = -1;
  for (int x = x0; x < x1; ++x) {
    int run = 0, longest = 0;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* px = &img.rgba[(size_t(y) * img.w + x) * 4];
      run = (px[0] + px[1] + px[2]) / 3 < 96 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    if (longest >= tall) found = found == -1 ? x : -2;
  }
  return found;
}

// Dark pixels inside the box.
int inkIn(const GoldenImage& img, int x0, int x1, int y0, int y1) {
  int ink = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* px = &img.rgba[(size_t(y) * img.w + x) * 4];
      ink += (px[0] + px[1] + px[2]) / 3 < 160;
    }
  return ink;
}

// No script gives the focus: an input field (box 20..220 x 20..50 px,
// holding "mmm") takes it when pressed, its caret goes where it was
// pressed, and keys typed then land in it. Keys typed before any press
// reach no field.
TEST(PlayTypingTest, APressedInputFieldTakesTheFocusAndTheCaretAndTheTypedKeys) {
  MovieWriter w(14);
  // Script code but no document class: the root is a plain clip.
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "",
                                                                             testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "glint.display.MovieClip"}});
  MovieWriter::EditText input;
  input.flags = 0x0001 | 0x0004 | 0x0080 | 0x0800;  // font, colour, text, border: an input field
  input.fontId = 99;
  input.height = 320;
  input.initialText = "mmm";
  w.defineEditText(2, 0, 4000, 0, 600, input);
  MovieWriter::Placement at;
  at.character = 2;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, 400};
  w.placeObject2(at);
  w.showFrame().showFrame().end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  const int x0 = 23, x1 = 218, y0 = 21, y1 = 50;

  Played untouched = play(movie, "at 16 key down 4\nat 16 key down 5\n");  // a, b
  ASSERT_EQ(untouched.run.status, 0) << untouched.run.out;
  ASSERT_EQ(untouched.last.w, 550) << untouched.run.out;
  EXPECT_EQ(caretColumn(untouched.last, x0, x1, y0, y1, 15), -1) << "no focus, no caret";
  const int mmm = inkIn(untouched.last, x0, x1, y0, y1);
  ASSERT_GT(mmm, 40) << "the text is drawn";

  // Pressed past the end of the text, or at its start, then "a" typed.
  struct Case {
    const char* name;
    int pressX;
  } cases[] = {{"past the end", 180}, {"at the start", 23}};
  int carets[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const std::string px = std::to_string(cases[k].pressX);
    Played p = play(movie, "at 16 touch down 0 " + px + " 35\nat 33 touch up 0 " + px + " 35 1\nat 50 key down 4\n");
    ASSERT_EQ(p.run.status, 0) << cases[k].name << p.run.out;
    ASSERT_EQ(p.last.w, 550) << cases[k].name;
    carets[k] = caretColumn(p.last, x0, x1, y0, y1, 15);
    EXPECT_GE(carets[k], 0) << cases[k].name << ": one caret shows";
    EXPECT_GT(inkIn(p.last, x0, x1, y0, y1), mmm + 20) << cases[k].name << ": the typed a is drawn";
  }
  // After "a" at the start the caret stands one letter in; at the end, after all four.
  EXPECT_LT(carets[1], x0 + 14);
  EXPECT_GT(carets[0], carets[1] + 20);
}

// A script-2 movie's placed input field (no script object wraps it; box
// 20..220 x 20..50 px, holding "mmm"): pressed, it takes the focus and
// shows its caret, and typed keys edit it; unpressed it takes none. A
// field the timeline removes while it has the focus takes no more keys,
// and the player plays on. A read-only one pressed takes neither focus
// nor keys.
TEST(PlayTypingTest, AScript2MoviesPlacedInputFieldTakesTheFocusAndTheTypedKeys) {
  auto movie = [](bool removeAtFrame6, bool readOnly = false) {
    MovieWriter w(8);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 30);
    MovieWriter::EditText input;
    input.flags = 0x0001 | 0x0004 | 0x0080 | 0x0800;  // font, colour, text, border: an input field
    if (readOnly) input.flags |= 0x0008;
    input.fontId = 99;
    input.height = 320;
    input.initialText = "mmm";
    w.defineEditText(2, 0, 4000, 0, 600, input);
    MovieWriter::Placement at;
    at.character = 2;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, 400};
    w.placeObject2(at);
    // Thirty frames: the twelve played never loop back to the placement.
    for (int f = 1; f <= 30; ++f) {
      if (f == 6 && removeAtFrame6) w.removeObject2(1);
      w.showFrame();
    }
    w.end();
    return w.file(moviewriter::BodyForm::kPlain);
  };
  const int x0 = 23, x1 = 218, y0 = 21, y1 = 50;
  const std::string press = "at 16 touch down 0 180 35\nat 33 touch up 0 180 35 1\n";
  const std::string typed = "at 50 key down 4\nat 50 key down 5\nat 66 key down 42\n";  // a, b, Backspace
  struct Case {
    const char* name;
    bool removed, readOnly;
    std::string scenario;
  } cases[] = {
      {"keys without a press", false, false, typed},
      {"pressed, then a b Backspace", false, false, press + typed},
      {"the same, then Left", false, false, press + typed + "at 83 key down 80\n"},
      {"removed at frame 6, keys after", true, false,
       press + "at 150 key down 5\nat 150 key down 42\nat 166 key down 6\n"},
      {"read-only, pressed, then a b Backspace", false, true, press + typed},
  };
  int ink[5] = {}, caret[5] = {-1, -1, -1, -1, -1};
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(cases[k].name);
    Played p = play(movie(cases[k].removed, cases[k].readOnly), cases[k].scenario);
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    ASSERT_EQ(p.last.w, 550) << p.run.out;
    ink[k] = inkIn(p.last, x0 - 3, x1 + 3, y0 - 1, y1 + 1);
    caret[k] = caretColumn(p.last, x0, x1, y0, y1, 15);
  }
  EXPECT_EQ(caret[0], -1) << "no focus, no caret";
  ASSERT_GT(ink[0], 40) << "the text and border are drawn";
  EXPECT_GE(caret[1], 0) << "the focused field shows one caret";
  EXPECT_GT(ink[1], ink[0] + 20) << "the typed a is drawn, the b deleted";
  EXPECT_GE(caret[2], 0);
  EXPECT_LT(caret[2], caret[1]) << "Left moves the caret back over the a";
  EXPECT_GT(caret[2], x0 + 20) << "past the three m";
  EXPECT_EQ(ink[3], 0) << "the removed field is gone and nothing was typed elsewhere";
  EXPECT_EQ(caret[4], -1) << "a read-only field takes no focus";
  EXPECT_EQ(ink[4], ink[0]) << "nor keys";
}

// A script-2 edit text of font 99 bound to `variable` (initial text when
// given; read-only or typed into).
MovieWriter::EditText boundField(const char* variable, const char* text, bool readOnly) {
  MovieWriter::EditText f;
  f.flags = 0x0001 | 0x0004 | 0x0800 | (text ? 0x0080 : 0) | (readOnly ? 0x0008 : 0);
  f.fontId = 99;
  f.height = 320;
  f.variableName = variable;
  if (text) f.initialText = text;
  return f;
}

// Fields of a script-2 movie bound to one variable by different paths: the
// input field (variable "v", box 20..220 x 20..50 px, "mmm") finds v
// missing and gives it its text; a read-only field bound to "_root.v"
// (y 70..100) and one in clip "a" bound to "_parent.v" (y 140..170) show
// that value. Text typed into the input field goes to v, and both show
// it from the next frame, as an unbound field holding "mmma" (y 200..230)
// draws it. A root field bound to "_root.a:w" shows clip a's own w.
TEST(PlayTypingTest, Script2FieldsBoundToAVariableShowItAndTypingSetsIt) {
  MovieWriter w(8);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 30);
  w.defineEditText(2, 0, 4000, 0, 600, boundField("v", "mmm", false));
  w.defineEditText(3, 0, 4000, 0, 600, boundField("_root.v", nullptr, true));
  w.defineEditText(4, 0, 4000, 0, 600, boundField("_parent.v", nullptr, true));
  w.defineEditText(5, 0, 4000, 0, 600, boundField("", "mmma", true));
  // Clip a's own variable w, given by a field off the stage's view, read
  // by a root field through "_root.a:w" (y 260..290).
  w.defineEditText(7, 0, 4000, 0, 600, boundField("w", "mmma", true));
  w.defineEditText(8, 0, 4000, 0, 600, boundField("_root.a:w", nullptr, true));
  MovieWriter inner(8);
  MovieWriter::Placement inClip;
  inClip.character = 4;
  inClip.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, 400};
  inner.placeObject2(inClip);
  MovieWriter::Placement offView;
  offView.character = 7;
  offView.depth = 2;
  offView.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, 20000};
  inner.placeObject2(offView).showFrame();
  w.defineSprite(6, inner);
  const int32_t ys[] = {400, 1400, 2400, 4000, 5200};
  const uint16_t chars[] = {2, 3, 6, 5, 8};
  for (int k = 0; k < 5; ++k) {
    MovieWriter::Placement at;
    at.character = chars[k];
    at.depth = uint16_t(k + 1);
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, chars[k] == 6 ? 0 : 400, chars[k] == 6 ? 2400 : ys[k]};
    if (chars[k] == 6) at.name = "a";
    w.placeObject2(at);
  }
  for (int f = 0; f < 30; ++f) w.showFrame();
  w.end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  auto inkAt = [](const GoldenImage& img, int top) { return inkIn(img, 20, 221, top, top + 31); };

  Played untouched = play(movie, "");
  ASSERT_EQ(untouched.run.status, 0) << untouched.run.out;
  ASSERT_EQ(untouched.last.w, 550) << untouched.run.out;
  const int mmm = inkAt(untouched.last, 20), mmma = inkAt(untouched.last, 200);
  ASSERT_GT(mmm, 60) << "the input field shows its text";
  EXPECT_GT(mmma, mmm + 20);
  EXPECT_EQ(inkAt(untouched.last, 70), mmm) << "_root.v shows v, which the input field gave its text";
  EXPECT_EQ(inkAt(untouched.last, 140), mmm) << "_parent.v from clip a shows v";
  EXPECT_EQ(inkAt(untouched.last, 260), mmma) << "_root.a:w shows clip a's w";

  Played typed = play(movie, "at 16 touch down 0 180 35\nat 33 touch up 0 180 35 1\nat 50 key down 4\n");
  ASSERT_EQ(typed.run.status, 0) << typed.run.out;
  ASSERT_EQ(typed.last.w, 550) << typed.run.out;
  EXPECT_EQ(inkAt(typed.last, 70), mmma) << "the typed a reached v and the field bound to _root.v";
  EXPECT_EQ(inkAt(typed.last, 140), mmma) << "and the one bound to _parent.v";
  EXPECT_EQ(inkAt(typed.last, 200), mmma);
}

// A focused input field bound to v (y 20..50) that the timeline removes
// (frame 5) and places again (frame 6) takes the focus back: a key typed
// afterwards reaches the field made again, and through v the read-only
// field bound to it (y 70..100) shows what an unbound "mmma" (y 140..170)
// does. Without the touch, nothing is focused and the key changes nothing.
TEST(PlayTypingTest, AFocusedBoundFieldMadeAgainTakesTheFocusBack) {
  MovieWriter w(8);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 30);
  w.defineEditText(2, 0, 4000, 0, 600, boundField("v", "mmm", false));
  w.defineEditText(3, 0, 4000, 0, 600, boundField("_root.v", nullptr, true));
  w.defineEditText(4, 0, 4000, 0, 600, boundField("", "mmma", true));
  auto place = [&](uint16_t character, uint16_t depth, int32_t y) {
    MovieWriter::Placement at;
    at.character = character;
    at.depth = depth;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, y};
    w.placeObject2(at);
  };
  place(2, 1, 400);
  place(3, 2, 1400);
  place(4, 3, 2800);
  for (int f = 0; f < 4; ++f) w.showFrame();
  w.removeObject2(1).showFrame();
  place(2, 1, 400);
  for (int f = 0; f < 25; ++f) w.showFrame();
  w.end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  auto inkAt = [](const GoldenImage& img, int top) { return inkIn(img, 20, 221, top, top + 31); };

  Played unfocused = play(movie, "at 150 key down 4\n");
  ASSERT_EQ(unfocused.run.status, 0) << unfocused.run.out;
  ASSERT_EQ(unfocused.last.w, 550) << unfocused.run.out;
  const int mmm = inkAt(unfocused.last, 20), mmma = inkAt(unfocused.last, 140);
  ASSERT_GT(mmm, 60) << "the field made again shows v";
  EXPECT_GT(mmma, mmm + 20);
  EXPECT_EQ(inkAt(unfocused.last, 70), mmm) << "no field had the focus: the key typed nothing";

  Played focused = play(movie, "at 16 touch down 0 180 35\nat 33 touch up 0 180 35 1\nat 150 key down 4\n");
  ASSERT_EQ(focused.run.status, 0) << focused.run.out;
  ASSERT_EQ(focused.last.w, 550) << focused.run.out;
  EXPECT_GT(inkAt(focused.last, 20), mmma) << "the key went to the field made again, which shows its caret";
  EXPECT_EQ(inkAt(focused.last, 70), mmma) << "and through v to the field bound to it";
}

// A script-2 movie shown through a script-3 Loader: its input field bound
// to v ("mmm", y 20..50) and a read-only field bound to v (y 70..100).
// Pressed, the input field takes the focus, and the document's reading of
// the stage's focus gives it a script object, so a typed key takes the
// script-3 path ("change" and all): the edit still goes to v, and the
// read-only field shows what an unbound "mmma" (y 140..170) does.
TEST(PlayTypingTest, AWrappedFieldOfALoadedScript2MovieSetsItsVariableWhenTyped) {
  MovieWriter old(8);
  old.frameHeader(0, 11000, 0, 8000, 60 << 8, 30);
  old.defineEditText(2, 0, 4000, 0, 600, boundField("v", "mmm", false));
  old.defineEditText(3, 0, 4000, 0, 600, boundField("v", nullptr, true));
  old.defineEditText(4, 0, 4000, 0, 600, boundField("", "mmma", true));
  const int32_t ys[] = {400, 1400, 2800};
  for (uint16_t k = 0; k < 3; ++k) {
    MovieWriter::Placement at;
    at.character = uint16_t(2 + k);
    at.depth = uint16_t(k + 1);
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, ys[k]};
    old.placeObject2(at);
  }
  for (int f = 0; f < 30; ++f) old.showFrame();
  old.end();
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 30).fileAttributes(8).doScriptBlock(
      0, "", testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Holding"}});
  for (int f = 0; f < 30; ++f) w.showFrame();
  w.end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> others = {
      {"old.qpv", old.file(moviewriter::BodyForm::kPlain)}};
  auto inkAt = [](const GoldenImage& img, int top) { return inkIn(img, 20, 221, top, top + 31); };

  Played untouched = play(movie, "", "", "", others);
  ASSERT_EQ(untouched.run.status, 0) << untouched.run.out;
  ASSERT_EQ(untouched.last.w, 550) << untouched.run.out;
  const int mmm = inkAt(untouched.last, 20), mmma = inkAt(untouched.last, 140);
  ASSERT_GT(mmm, 60) << "the loaded movie's input field shows its text" << untouched.run.out;
  EXPECT_GT(mmma, mmm + 20);
  EXPECT_EQ(inkAt(untouched.last, 70), mmm) << "the read-only field shows v, which the input field gave its text";

  // The edit as a key, as committed input text, as a confirmed composition.
  const std::string press = "at 16 touch down 0 180 35\nat 33 touch up 0 180 35 1\n";
  struct Case {
    const char* name;
    std::string edit;
  } cases[] = {{"key", "at 150 key down 4\n"},
               {"input text", "at 150 text \"a\"\n"},
               {"composition", "at 100 compose \"a\" 1\nat 150 text \"a\"\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Played typed = play(movie, press + c.edit, "", "", others);
    ASSERT_EQ(typed.run.status, 0) << typed.run.out;
    const std::string traced = typed.run.traced();
    EXPECT_NE(traced.find("trace: focus input mmm\n"), std::string::npos) << "the field got a script object\n" << traced;
    EXPECT_NE(traced.find("trace: focus input mmma\n"), std::string::npos) << "and took the edit\n" << traced;
    EXPECT_EQ(inkAt(typed.last, 70), mmma) << "the typed a reached v and the field bound to it";
  }
}

// A timeline move that puts another edit-text character on a field's
// depth (frame 3): the field shows that character's text, as the same
// character placed beside it (y 70..100) does.
TEST(PlayTypingTest, AFieldMovedOntoAnotherEditTextShowsThatOne) {
  MovieWriter w(8);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 30);
  auto field = [](const char* text) {
    MovieWriter::EditText f;
    f.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0800;  // read-only, with a border
    f.fontId = 99;
    f.height = 320;
    f.initialText = text;
    return f;
  };
  w.defineEditText(2, 0, 4000, 0, 600, field("mmm"));
  w.defineEditText(3, 0, 4000, 0, 600, field("mmmmmm"));
  for (int k = 0; k < 2; ++k) {
    MovieWriter::Placement at;
    at.character = uint16_t(2 + k);
    at.depth = uint16_t(k + 1);
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, k ? 1400 : 400};
    w.placeObject2(at);
  }
  w.showFrame().showFrame();
  MovieWriter::Placement moved;
  moved.move = true;
  moved.depth = 1;
  moved.character = 3;
  w.placeObject2(moved);
  for (int f = 2; f < 30; ++f) w.showFrame();
  w.end();
  Played p = play(w.file(moviewriter::BodyForm::kPlain), "");
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  ASSERT_EQ(p.last.w, 550) << p.run.out;
  const int reference = inkIn(p.last, 20, 221, 70, 101);
  ASSERT_GT(reference, 60);
  EXPECT_EQ(inkIn(p.last, 20, 221, 20, 51), reference);
}

// The same field in a script-2 movie a script-3 movie loaded: pressed and
// typed into, then its movie unloaded (six frames after "complete") while
// it has the focus; keys typed after reach nothing, and the player plays
// on with the field gone.
TEST(PlayTypingTest, KeysToAFieldWhoseScript2MovieWasUnloadedReachNothing) {
  MovieWriter host(14);
  host.frameHeader(0, 11000, 0, 8000, 60 << 8, 1).fileAttributes(8).doScriptBlock(
      0, "", testing::recordStubOf(textdoc::gen::kRecord));
  host.symbolClass({{0, "tq.textdoc.Script2Host"}});
  host.showFrame().end();
  MovieWriter old(8);
  old.frameHeader(0, 11000, 0, 8000, 60 << 8, 60);
  MovieWriter::EditText input;
  input.flags = 0x0001 | 0x0004 | 0x0080 | 0x0800;  // font, colour, text, border: an input field
  input.fontId = 99;
  input.height = 320;
  input.initialText = "mmm";
  old.defineEditText(2, 0, 4000, 0, 600, input);
  MovieWriter::Placement at;
  at.character = 2;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, 400};
  old.placeObject2(at);
  for (int f = 0; f < 60; ++f) old.showFrame();
  old.end();
  const std::string scenario =
      "at 50 touch down 0 180 35\nat 66 touch up 0 180 35 1\nat 83 key down 4\n"
      "at 300 key down 5\nat 300 key down 42\nat 316 key down 6\nat 316 key down 80\n";
  Played p = play(host.file(moviewriter::BodyForm::kPlain), scenario, "--frames 24", "",
                  {{"s2field.qpv", old.file(moviewriter::BodyForm::kPlain)}});
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  const std::string traced = p.run.traced();
  const size_t loaded = traced.find("trace: loaded [object");
  ASSERT_NE(loaded, std::string::npos) << traced;
  EXPECT_NE(traced.find("trace: unloaded null\n", loaded), std::string::npos) << traced;
  // Before the unload: the loaded field focused, its caret after the
  // typed "a"; after it, nothing where it was.
  ASSERT_EQ(p.previous.w, 550) << p.run.out;
  EXPECT_GT(caretColumn(p.previous, 23, 218, 21, 50, 15), 23 + 30) << "the caret after mmma";
  ASSERT_EQ(p.last.w, 550) << p.run.out;
  EXPECT_EQ(inkIn(p.last, 17, 224, 17, 54), 0) << "the unloaded field is gone";
}

// An input method's text without a native control (the field was focused
// by script, never pressed): compositions and committed text reach the
// focused field through the window's text input, a refused "textInput"
// drops the composition; then the focus moves to a sprite, whose input
// goes through the client its "imeStartComposition" listener handed over
// (a client's error is dropped), and without a client the text arrives
// as "textInput" alone. A dynamic field takes neither.
TEST(PlayTypingTest, AnInputMethodComposesIntoTheFocusedFieldAndThroughASpritesClient) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "",
                                                                             testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Composing"}});
  w.showFrame().showFrame().end();
  const char* scenario =
      "at 50 compose \"k\" 1\n"
      "at 100 compose \"ka\" 2\n"
      "at 150 text \"x\"\n"
      "at 200 compose \"n\" 1\n"
      "at 250 text \"no\"\n"
      "at 300 select 0 0\n"
      "at 350 text \"abc\"\n"
      "at 400 compose \"ne\" 2\n"
      "at 450 text \"\xE3\x81\xAD\"\n"
      "at 500 text \"z\"\n"
      "at 550 compose \"q\" 1\n"
      "at 600 text \"q\"\n"
      "at 650 compose \"r\" 1\n"
      "at 700 text \"r\"\n"
      "at 750 text \"s\"\n";
  Played p = play(w.file(moviewriter::BodyForm::kPlain), scenario, "--frames 60");
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  const std::vector<std::string> expected = {
      "composing input 0",
      "field  0-0",
      "field k 1-1",
      "field ka 2-2",
      "textInput x true true",
      "change x",
      "field x 1-1",
      "field xn 2-2",
      "textInput no true true",
      "field x 1-1",
      "field x 0-0",
      "change abcx",
      "focus on pad true",
      "field abcx 0-0",  // a field losing the focus collapses its selection at 0
      "start imeStartComposition 1 true",
      "client selectionAnchorIndex",
      "client selectionActiveIndex",
      "client getTextInRange 0 3",
      "client updateComposition ne 1 0 2 true false 2 2",
      "client compositionStartIndex",
      "client compositionEndIndex",
      "client getTextBounds 3 5",
      "client confirmComposition \xE3\x81\xAD false",
      "pad textInput \xE3\x81\xAD",
      "pad textInput z",
      "start imeStartComposition 2 true",
      "pad textInput q",
      "focus on label",
  };
  EXPECT_EQ(testing::joinedLines(testing::traceLines(p.run.out)), testing::joinedLines(expected)) << p.run.out;
}

// A field class bound to a shape the timeline places: the field is not
// made (InvalidQPVError 2136) and the player aborts, drawing no more.
TEST(PlayTypingTest, AFieldClassOverAShapeAbortsThePlayer) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "",
                                                                             testing::recordStubOf(textdoc::gen::kRecord));
  w.rectangleShape(5, 0, 400, 0, 400, 0x00FF00FFu);
  w.symbolClass({{0, "glint.display.MovieClip"}, {5, "tq.textdoc.NotAField"}});
  MovieWriter::Placement at;
  at.character = 5;
  w.placeObject2(at);
  w.showFrame().showFrame().end();
  Played p = play(w.file(moviewriter::BodyForm::kPlain), "");
  const std::string traced = p.run.traced();
  EXPECT_NE(traced.find("trace: not a field\n"), std::string::npos) << p.run.out;
  EXPECT_EQ(traced.find("made anyway"), std::string::npos) << p.run.out;
  EXPECT_NE(traced.find("Error #2136: The QPV file app:/typing.qpv contains invalid data."), std::string::npos)
      << p.run.out;
  EXPECT_NE(p.run.out.find("player aborted"), std::string::npos) << p.run.out;
}

// A press on the input field (not focused by script) opens the platform's
// native editing session over it: what the keyboard sends the control
// (scenario text, hardware keys) passes the field's restrict, maxChars and
// "textInput" before it becomes the field's text with one "change" for
// each real change. The paste of 10 MB is refused whole by maxChars 8 (no
// "textInput" for it); Return ends the session and the focus, after which
// typed text reaches nothing. The field hears its soft keyboard: the first
// "softKeyboardActivating" is refused by the document (no session: the
// second press opens it), "softKeyboardActivate" comes with the stage's
// keyboard area, and Return's "softKeyboardDeactivate" is user triggered.
TEST(PlayTypingTest, APressedInputFieldIsEditedThroughTheNativeControl) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const moviewriter::FontDefinition font =
      moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded");
  const std::string paste(10u << 20, 'q');
  // The document class focuses the field by script; a press on the stage
  // outside the field takes that focus away first, so the field's own press
  // is what gives it the focus and the native session.
  const std::string scenario = "at 16 touch down 0 300 300\nat 20 touch up 0 300 300 1\n"
                               "at 33 touch down 0 100 35\nat 40 touch up 0 100 35 1\n"  // refused by script
                               "at 43 touch down 0 100 35\nat 46 touch up 0 100 35 1\n"
                               "at 50 text \"hi\"\n"               // two characters at once: only a control types so
                               "at 66 text \"#\"\n"                // refused by the listener
                               "at 83 text \".\"\n"                // refused by the restrict
                               "at 100 text \"" + paste + "\"\n"  // refused by maxChars
                               "at 116 key down 4\n"               // a hardware "a" goes to the control
                               "at 133 key down 42\n"              // Backspace
                               "at 150 key down 40\n"              // Return: the session ends
                               "at 166 text \"z\"\n";
  Played p = play(typingMovie(moviewriter::fontDefinition(1, font)), scenario);
  ASSERT_EQ(p.run.status, 0) << p.run.out.substr(0, 4000);
  const std::string traced = p.run.traced();
  ASSERT_LT(traced.size(), size_t(1) << 16) << "the paste reached a listener";
  const char* expected[] = {
      "trace: keyboard softKeyboardActivating contentTriggered true false 0 0 0 0",
      "trace: keyboard softKeyboardActivating contentTriggered true false 0 0 0 0",
      "trace: keyboard softKeyboardActivate contentTriggered false false 0 448 1280 352",
      "trace: textInput hi",
      "trace: change change hi 2",
      "trace: textInput #",
      "trace: textInput a",
      "trace: change change hia 3",
      "trace: change change hi 2",
      "trace: keyboard softKeyboardDeactivate userTriggered false true 0 0 0 0",
  };
  size_t from = 0;
  for (const char* line : expected) {
    const size_t at = traced.find(std::string(line) + "\n", from);
    ASSERT_NE(at, std::string::npos) << line << "\n" << traced;
    from = at + 1;
  }
  for (const char* absent : {"trace: textInput .", "trace: textInput qq", "trace: change change hi#",
                             "trace: textInput z", "trace: change change hiz"})
    EXPECT_EQ(traced.find(absent), std::string::npos) << absent << "\n" << traced;
  // One "change" for each real change: three.
  size_t changes = 0;
  for (size_t at = traced.find("trace: change "); at != std::string::npos; at = traced.find("trace: change ", at + 1))
    ++changes;
  EXPECT_EQ(changes, 3u) << traced;
  // The refused activation opened nothing: one keyboard, one deactivation.
  size_t activations = 0;
  for (size_t at = traced.find("trace: keyboard softKeyboardActivate "); at != std::string::npos;
       at = traced.find("trace: keyboard softKeyboardActivate ", at + 1))
    ++activations;
  EXPECT_EQ(activations, 1u) << traced;
  EXPECT_EQ(traced.find("softKeyboardDeactivate"), traced.rfind("softKeyboardDeactivate")) << traced;
}

// Enter handled by a focused field is heard as a "change" from version 9
// on even when the text stays as it was: in a single-line field (no line
// break) and in a multi-line field that is full (maxChars 8); script-3
// movies start at version 9, so no such movie plays without it. Other keys
// that change nothing (a refused "#") dispatch none. Keys: h, Enter, "#",
// a to g, Enter.
TEST(PlayTypingTest, EnterInAFocusedFieldIsAChangeEvenWhenTheTextStays) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const moviewriter::FontDefinition font =
      moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded");
  const char* scenario =
      "at 16 key down 11\nat 33 key down 40\n"
      "at 50 key down 225\nat 50 key down 32\nat 50 key up 32\nat 50 key up 225\n"
      "at 66 key down 4\nat 66 key down 5\nat 66 key down 6\nat 66 key down 7\nat 66 key down 8\n"
      "at 66 key down 9\nat 66 key down 10\nat 83 key down 40\n";
  const std::string single = "trace: textInput h\n"
                             "trace: change change h 1\n"
                             "trace: change change h 1\n"
                             "trace: textInput #\n"
                             "trace: textInput a\n"
                             "trace: change change ha 2\n"
                             "trace: textInput b\n"
                             "trace: change change hab 3\n"
                             "trace: textInput c\n"
                             "trace: change change habc 4\n"
                             "trace: textInput d\n"
                             "trace: change change habcd 5\n"
                             "trace: textInput e\n"
                             "trace: change change habcde 6\n"
                             "trace: textInput f\n"
                             "trace: change change habcdef 7\n"
                             "trace: textInput g\n"
                             "trace: change change habcdefg 8\n";
  const struct {
    int version;
    bool multiline;
    std::string expected;  // from the first "textInput"
  } cases[] = {
      {14, false, single + "trace: change change habcdefg 8\n"},
      {9, false, single + "trace: change change habcdefg 8\n"},
      // The multi-line field takes the first Enter as a line break (an LF,
      // which the text reads as CR; the trace puts a line break as a
      // line of its own); the full field refuses "g" and the second.
      {14, true,
       "trace: textInput h\ntrace: selection 0 0\ntrace: change change h 1\n"
       "trace: textInput \ntrace: \ntrace: selection 1 1\ntrace: change change h\r 2\n"
       "trace: textInput #\ntrace: selection 2 2\n"
       "trace: textInput a\ntrace: selection 2 2\ntrace: change change h\ra 3\n"
       "trace: textInput b\ntrace: selection 3 3\ntrace: change change h\rab 4\n"
       "trace: textInput c\ntrace: selection 4 4\ntrace: change change h\rabc 5\n"
       "trace: textInput d\ntrace: selection 5 5\ntrace: change change h\rabcd 6\n"
       "trace: textInput e\ntrace: selection 6 6\ntrace: change change h\rabcde 7\n"
       "trace: textInput f\ntrace: selection 7 7\ntrace: change change h\rabcdef 8\n"
       "trace: textInput g\ntrace: selection 8 8\n"
       "trace: textInput \ntrace: \ntrace: selection 8 8\ntrace: change change h\rabcdef 8\n"},
  };
  for (const auto& k : cases) {
    Played p = play(typingMovie(moviewriter::fontDefinition(1, font), 8000, false, k.version, 400, k.multiline), scenario);
    ASSERT_EQ(p.run.status, 0) << k.version << "\n" << p.run.out.substr(0, 4000);
    const std::string traced = p.run.traced();
    const size_t from = traced.find("trace: textInput ");
    ASSERT_NE(from, std::string::npos) << k.version << "\n" << traced;
    EXPECT_EQ(traced.substr(from), k.expected) << k.version << " " << k.multiline << "\n" << traced;
  }
}

// Editing a multi-line input field by the key bindings, the keys as a
// scenario gives them with their modifiers: "ab cd", Enter, "ef"; Option+
// Left (to the start of "ef"), Up (the first line at that x), Option+Right
// (past "ab "), Shift+Option+Right (selects "cd" and the line end after
// it), Backspace; Home, Shift+Command+Right (the line selected), Left
// (collapsed at its start), End and Option+Backspace (the last word); the
// edit menu's select-all and clear empty the field; Control+Up and
// Shift+Option+Command+Left are no one's. Every change traces the text.
TEST(PlayTypingTest, KeyBindingsWithModifiersMoveSelectAndDeleteInAnInputField) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const moviewriter::FontDefinition font =
      moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded");
  const char* scenario =
      "at 16 key down 4\nat 16 key down 5\nat 16 key down 44\nat 16 key down 6\nat 16 key down 7\n"
      "at 33 key down 40\nat 33 key down 8\nat 33 key down 9\n"
      "at 50 key down 80 option\nat 50 key down 82\nat 50 key down 79 option\n"
      "at 66 key down 79 shift option\nat 66 key down 42\n"
      "at 83 key down 74\nat 83 key down 79 shift command\nat 83 key down 80\nat 83 key down 77\n"
      "at 83 key down 42 option\n"
      "at 100 key down select-all\nat 100 key down clear\n"
      "at 116 key down 82 control\nat 116 key down 80 shift option command\n";
  Played p = play(typingMovie(moviewriter::fontDefinition(1, font), 8000, false, 14, 400, true), scenario);
  ASSERT_EQ(p.run.status, 0) << p.run.out.substr(0, 4000);
  const std::string traced = p.run.traced();
  std::string changes;
  for (size_t at = traced.find("trace: change change "); at != std::string::npos;
       at = traced.find("trace: change change ", at + 1))
    changes += traced.substr(at + 21, traced.find('\n', at) - at - 21) + "|";
  EXPECT_EQ(changes,
            "a 1|ab 2|ab  3|ab c 4|ab cd 5|ab cd\r 6|ab cd\re 7|ab cd\ref 8|"
            "ab ef 5|ab  3| 0|")
      << traced;
  EXPECT_EQ(traced.find("Error #"), std::string::npos) << traced;

  // A flood of keys, every binding's key with every modifier set among
  // them, on the full field: the player plays on and the text stays in
  // the field's limits.
  std::string flood = "at 16 key down 4\nat 16 key down 40\nat 16 key down 5\n";
  const char* const kMods[] = {"", " shift", " option", " shift option", " command", " shift command", " control",
                               " shift control", " shift option command", " control option"};
  const char* const kKeys[] = {"80", "79", "82", "81", "74", "77", "75", "78", "76", "42", "40", "73", "44", "6",
                               "clear", "cut", "copy", "paste", "select-all", "space"};
  for (int round = 0; round < 10; ++round)
    for (const char* k : kKeys)
      for (const char* m : kMods) flood += "at " + std::to_string(33 + round) + " key down " + k + m + "\n";
  Played many = play(typingMovie(moviewriter::fontDefinition(1, font), 8000, false, 14, 400, true), flood);
  ASSERT_EQ(many.run.status, 0) << many.run.out.substr(0, 4000);
  EXPECT_EQ(many.run.traced().find("Error #"), std::string::npos) << many.run.traced().substr(0, 4000);

  // Key lines that are not well formed stop the run before it starts,
  // naming the line.
  const std::pair<const char*, const char*> damaged[] = {
      {"at 16 key down 4\nat 20 key down 80 alt\n", "scenario line 2: unknown key modifier 'alt'"},
      {"at 16 key down 80 shift shift\n", "scenario line 1: key modifier 'shift' given twice"},
      {"at 16 key down home\n", "scenario line 1: key code must be 0 to 65535 or a key name"},
  };
  for (const auto& [text, error] : damaged) {
    Played bad = play(typingMovie(moviewriter::fontDefinition(1, font)), text);
    EXPECT_NE(bad.run.status, 0) << bad.run.out;
    EXPECT_NE(bad.run.out.find(error), std::string::npos) << bad.run.out;
    EXPECT_EQ(bad.run.traced(), "") << bad.run.out;
  }
}

// A multi-line field is edited in a text view: where the user moves the
// selection there, the field's selection follows (traced as each text
// arrives), limited to the view's text.
TEST(PlayTypingTest, TheSelectionMovedInTheTextViewIsTheFields) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const moviewriter::FontDefinition font =
      moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded");
  const std::string scenario = "at 33 touch down 0 100 35\nat 40 touch up 0 100 35 1\n"  // refused by script
                               "at 43 touch down 0 100 35\nat 46 touch up 0 100 35 1\n"
                               "at 50 text \"hello\"\n"
                               "at 66 select 1 3\n"
                               "at 83 text \"z\"\n"
                               "at 100 select 9 12\n"  // past the end of "hzlo"
                               "at 116 text \"q\"\n";
  Played p = play(typingMovie(moviewriter::fontDefinition(1, font), 8000, false, 14, 400, true), scenario);
  ASSERT_EQ(p.run.status, 0) << p.run.out.substr(0, 4000);
  const std::string traced = p.run.traced();
  const size_t from = traced.find("trace: textInput hello\n");
  ASSERT_NE(from, std::string::npos) << traced;
  EXPECT_EQ(traced.substr(from),
            "trace: textInput hello\n"
            "trace: selection 0 0\n"
            "trace: change change hello 5\n"
            "trace: textInput z\n"
            "trace: selection 1 3\n"
            "trace: change change hzlo 4\n"
            "trace: textInput q\n"
            "trace: selection 4 4\n"
            "trace: change change hzloq 5\n")
      << traced;
}

// The focus leaves the field during its session, by script from inside the
// field's own "change" (the native control still writing back) or by Tab
// to the next input field: the session ends at that frame's end, after the
// focus change has finished, and the field hears its keyboard go (content
// triggered; the related object is the new focus or null, not the field)
// before the next input; text typed after it reaches no field.
TEST(PlayTypingTest, TheSessionEndsAtTheFrameAfterTheFocusMovedAway) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const moviewriter::FontDefinition font =
      moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded");
  // Content before version 16 does not hear the keyboard go once its field
  // has lost the focus.
  struct Case {
    const char* name;
    bool secondInput;
    const char* move;     // scenario lines at 50 ms and after
    const char* changed;  // the field's last "change"
    int version;
  } cases[] = {
      {"script", false, "at 50 text \"bye\"\n", "trace: change change bye 3", 16},  // the listener moves it
      {"tab", true, "at 50 text \"ab\"\nat 66 key down 43\nat 70 key up 43\n", "trace: change change ab 2", 16},
      {"script 15", false, "at 50 text \"bye\"\n", "trace: change change bye 3", 15},
      {"tab 14", true, "at 50 text \"ab\"\nat 66 key down 43\nat 70 key up 43\n", "trace: change change ab 2", 14},
  };
  for (const Case& k : cases) {
    const std::string scenario = std::string("at 16 touch down 0 300 300\nat 20 touch up 0 300 300 1\n"
                                             "at 33 touch down 0 100 35\nat 40 touch up 0 100 35 1\n"  // refused
                                             "at 43 touch down 0 100 35\nat 46 touch up 0 100 35 1\n") +
                                 k.move + "at 83 touch down 0 300 200\nat 90 touch up 0 300 200 1\nat 100 text \"z\"\n";
    Played p = play(typingMovie(moviewriter::fontDefinition(1, font), 8000, k.secondInput, k.version), scenario);
    ASSERT_EQ(p.run.status, 0) << k.name << "\n" << p.run.out.substr(0, 4000);
    const std::string traced = p.run.traced();
    const bool hears = k.version >= 16;
    std::vector<std::string> expected = {"trace: keyboard softKeyboardActivate contentTriggered false false 0 448 1280 352",
                                         k.changed};
    if (hears) expected.push_back("trace: keyboard softKeyboardDeactivate contentTriggered false false 0 0 0 0");
    expected.push_back("trace: stage press 200");
    size_t from = 0;
    for (const std::string& line : expected) {
      const size_t at = traced.find(line + "\n", from);
      ASSERT_NE(at, std::string::npos) << k.name << ": " << line << "\n" << traced;
      from = at + 1;
    }
    if (hears)
      EXPECT_EQ(traced.find("softKeyboardDeactivate"), traced.rfind("softKeyboardDeactivate")) << k.name << "\n" << traced;
    else
      EXPECT_EQ(traced.find("softKeyboardDeactivate"), std::string::npos) << k.name << "\n" << traced;
    EXPECT_EQ(traced.find("trace: textInput z"), std::string::npos) << k.name << "\n" << traced;
  }
}

// An input field low on a stage 600 px tall (its box 500 to 531 px, the
// border's row included) that gets the keyboard (448 px down: an 800-point
// screen, a 352-point keyboard) moves the stage up so that the field sits in
// the middle of what the keyboard leaves: 500 - (448 - 31) / 2 = 291.5
// points. A touch at 150 then lands on the stage at 441.5; after Return
// the session and the keyboard end and the stage is back (once its first
// move, a quarter of a second, has ended). The descriptor's "none" keeps
// the stage still.
TEST(PlayTypingTest, TheStagePansOverTheKeyboardAndBack) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const moviewriter::FontDefinition font =
      moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded");
  auto scenario = [](const char* end) {
    return std::string("at 16 touch down 0 300 300\nat 20 touch up 0 300 300 1\n"
                       "at 33 touch down 0 100 510\nat 40 touch up 0 100 510 1\n"  // refused by script
                       "at 43 touch down 0 100 510\nat 46 touch up 0 100 510 1\n"
                       "at 60 touch down 0 300 150\nat 66 touch up 0 300 150 1\n") +
           end +  // the session and its keyboard end
           // after the stage's first move (0.25 s) has ended
           "at 450 touch down 0 300 151\nat 460 touch up 0 300 151 1\n";
  };
  const char* kReturn = "at 100 key down 40\n";
  const char* kTab = "at 100 key down 43\nat 104 key up 43\n";  // to the second input field
  const std::string still = "<?xml version=\"1.0\"?>\n<application xmlns=\"http://ns.kelvo.com/glint/application/50.0\">"
                            "<id>pan.none</id><initialWindow><content>typing.qpv</content>"
                            "<softKeyboardBehavior>none</softKeyboardBehavior></initialWindow></application>\n";
  // Tab takes the focus away first: content of version 14 does not hear
  // that keyboard go, but the stage comes back down all the same.
  struct Case {
    const char* name;
    const char* end;
    std::string descriptor;
    const char* pressed;  // the press while the keyboard is up
    const char* gone;     // the keyboard's going, or null: not heard
  } cases[] = {
      {"pan", kReturn, "", "trace: stage press 441", "trace: keyboard softKeyboardDeactivate userTriggered false true 0 0 0 0"},
      {"no pan", kReturn, still, "trace: stage press 150",
       "trace: keyboard softKeyboardDeactivate userTriggered false true 0 0 0 0"},
      {"tab", kTab, "", "trace: stage press 441", nullptr},
  };
  for (const Case& k : cases) {
    Played p = play(typingMovie(moviewriter::fontDefinition(1, font), 12000, k.end == kTab, 14, 10000), scenario(k.end),
                    "--frames 40", k.descriptor);
    ASSERT_EQ(p.run.status, 0) << k.name << "\n" << p.run.out.substr(0, 4000);
    const std::string traced = p.run.traced();
    std::vector<std::string> expected = {"trace: keyboard softKeyboardActivate contentTriggered false false 0 448 1280 352",
                                         k.pressed};
    if (k.gone) expected.push_back(k.gone);
    expected.push_back("trace: stage press 151");
    size_t from = 0;
    for (const std::string& line : expected) {
      const size_t at = traced.find(line + "\n", from);
      ASSERT_NE(at, std::string::npos) << k.name << ": " << line << "\n" << traced;
      from = at + 1;
    }
    if (!k.gone) {
      EXPECT_EQ(traced.find("softKeyboardDeactivate"), std::string::npos) << k.name << "\n" << traced;
    }
  }
}

// On a stage 600 px tall the soft keyboard covers it from 448 px down (an
// 800-point screen with a 352-point keyboard): a touch there is the
// keyboard's, never a press of the stage, and typing goes on; a touch above
// the keyboard is the stage's.
TEST(PlayTypingTest, ATouchOnTheSoftKeyboardIsNotTheStages) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const moviewriter::FontDefinition font =
      moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded");
  const std::string scenario = "at 16 touch down 0 300 300\nat 20 touch up 0 300 300 1\n"
                               "at 33 touch down 0 100 35\nat 40 touch up 0 100 35 1\n"  // refused by script
                               "at 43 touch down 0 100 35\nat 46 touch up 0 100 35 1\n"
                               "at 50 touch down 0 300 500\nat 55 touch up 0 300 500 1\n"  // on the keyboard
                               "at 60 text \"ok\"\n"
                               "at 66 touch down 0 300 400\nat 70 touch up 0 300 400 1\n";  // above it
  Played p = play(typingMovie(moviewriter::fontDefinition(1, font), 12000), scenario);
  ASSERT_EQ(p.run.status, 0) << p.run.out.substr(0, 4000);
  const std::string traced = p.run.traced();
  EXPECT_NE(traced.find("trace: change change ok 2\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find("trace: stage press 400\n"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("trace: stage press 500"), std::string::npos) << traced;
}

// A version-14 movie with the text document `document` and the font tag
// 75 body `font`; the timeline is the caller's.
MovieWriter textDocMovie(const char* document, const std::vector<uint8_t>& font) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
  w.doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, document}});
  w.tag(75, font);
  return w;
}

// Places characters 2 and 3 at depths `depth` and the one above, at the
// given twips.
void placeTwo(MovieWriter& w, int32_t x2, int32_t y2, int32_t x3, int32_t y3, uint16_t depth = 1) {
  MovieWriter::Placement at;
  at.depth = depth;
  at.character = 2;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, x2, y2};
  w.placeObject2(at);
  at.depth = uint16_t(depth + 1);
  at.character = 3;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, x3, y3};
  w.placeObject2(at);
}

// Two tall multiline fields, embedded (DejaVu outlines) and device
// ("_sans"), seen whole, with the Scrolled document through a scroll
// window over rows 40 to 100 px, or under a clip-depth layer over the same
// rows; window and layer cut lines off above and below.
enum class TallView { kWhole, kScrolled, kClipped };
std::vector<uint8_t> tallFieldsMovie(const std::vector<uint8_t>& font, TallView view) {
  MovieWriter w = textDocMovie(view == TallView::kScrolled ? "tq.textdoc.Scrolled" : "tq.textdoc.Unscrolled", font);
  const char* text = "Line one\rLine two\rLine three\rLine four\rLine five\rLine six";
  MovieWriter::EditText embedded;
  embedded.flags = 0x0001 | 0x0004 | 0x0008 | 0x0020 | 0x0080 | 0x0100;  // + multiline, outlines
  embedded.fontId = 1;
  embedded.height = kTextTwips;
  embedded.initialText = text;
  w.defineEditText(2, 0, 1900, 0, 4000, embedded);
  MovieWriter::EditText device = embedded;
  device.flags = 0x0001 | 0x0004 | 0x0008 | 0x0020 | 0x0080;
  device.fontId = 99;
  w.defineEditText(3, 0, 1900, 0, 4000, device);
  if (view == TallView::kClipped) {
    w.rectangleShape(4, 0, 11000, 800, 2000, 0x00FF00FFu);
    MovieWriter::Placement layer;
    layer.character = 4;
    layer.clipDepth = 3;
    w.placeObject2(layer);
  }
  placeTwo(w, 0, 0, 4000, 0, view == TallView::kClipped ? 2 : 1);
  w.showFrame().showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

uint32_t pixelAt(const GoldenImage& g, int x, int y) {
  const uint8_t* p = &g.rgba[(size_t(y) * g.w + x) * 4];
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

int channelGap(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int k = 0; k < 32; k += 8) worst = std::max(worst, std::abs(int(a >> k & 255) - int(b >> k & 255)));
  return worst;
}

// The fields' rows 40 to 100 px of `shown` against the whole fields: the
// worst level apart inside, the ink inside each field's half, and what
// shows outside (the fields' 300 x 200 px corner).
struct RowsCompared {
  int worst = 0, inkLeft = 0, inkRight = 0, outside = 0, beyondWhole = 0;
};
RowsCompared compareVisibleRows(const GoldenImage& whole, const GoldenImage& shown) {
  auto px = [](const GoldenImage& g, int x, int y) {
    const uint8_t* p = &g.rgba[(size_t(y) * g.w + x) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  RowsCompared c;
  const uint32_t background = px(whole, 540, 390);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      if (y >= 40 && y < 100) {
        const uint32_t a = px(whole, x, y), b = px(shown, x, y);
        for (int k = 0; k < 32; k += 8) c.worst = std::max(c.worst, std::abs(int(a >> k & 255) - int(b >> k & 255)));
        (x < 200 ? c.inkLeft : c.inkRight) += b != background;
      } else {
        c.outside += px(shown, x, y) != background;
        if (y >= 100) c.beyondWhole += px(whole, x, y) != background;
      }
    }
  return c;
}

TEST(PlayTypingTest, FieldsInAScrollWindowShowTheirUnclippedPixels) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const std::vector<uint8_t> font =
      moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded"));
  // A still movie presents one frame: the last written.
  Played whole = play(tallFieldsMovie(font, TallView::kWhole), "");
  Played windowed = play(tallFieldsMovie(font, TallView::kScrolled), "");
  ASSERT_EQ(whole.run.status, 0) << whole.run.out;
  ASSERT_EQ(whole.last.w, 550) << whole.run.out;
  ASSERT_EQ(windowed.run.status, 0) << windowed.run.out;
  EXPECT_NE(windowed.run.traced().find("trace: window 2 40 60"), std::string::npos) << windowed.run.traced();
  ASSERT_EQ(windowed.last.w, 550);
  const RowsCompared c = compareVisibleRows(whole.last, windowed.last);
  // The window is drawn through its own image and composited: a level of
  // rounding apart at most, never a missing line.
  EXPECT_LE(c.worst, 1);
  EXPECT_GT(c.inkLeft, 100) << "embedded lines show in the window";
  EXPECT_GT(c.inkRight, 100) << "device lines show in the window";
  EXPECT_EQ(c.outside, 0) << "nothing of the fields shows outside the window";
  EXPECT_GT(c.beyondWhole, 100) << "the whole fields do reach beyond the window";
}

// Under a clip-depth layer the lines it leaves visible show as the
// unmasked fields draw them (the glyphs of lines outside it are not
// drawn), and nothing outside: in software and on the GPU, where the
// layer is a stencil mask.
TEST(PlayTypingTest, FieldsUnderAClipLayerShowTheirPixelsInsideIt) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const std::vector<uint8_t> font =
      moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded"));
  GoldenImage software;
  for (const char* renderer : {"", "--renderer gl"}) {
    SCOPED_TRACE(*renderer ? renderer : "software");
    Played whole = play(tallFieldsMovie(font, TallView::kWhole), "", renderer);
    Played masked = play(tallFieldsMovie(font, TallView::kClipped), "", renderer);
    ASSERT_EQ(whole.run.status, 0) << whole.run.out;
    ASSERT_EQ(masked.run.status, 0) << masked.run.out;
    ASSERT_EQ(whole.last.w, 550) << whole.run.out;
    ASSERT_EQ(masked.last.w, 550) << masked.run.out;
    const RowsCompared c = compareVisibleRows(whole.last, masked.last);
    EXPECT_LE(c.worst, 1);
    EXPECT_GT(c.inkLeft, 100) << "embedded lines show inside the layer";
    EXPECT_GT(c.inkRight, 100) << "device lines show inside the layer";
    EXPECT_EQ(c.outside, 0) << "nothing shows outside the layer";
    if (!*renderer) {
      software = masked.last;
      continue;
    }
    // Against the software frame: the device half is the same field image
    // (the same pixels); the embedded half is outlines filled with other
    // samples (4 per pixel against 16), so its edges differ by a fraction.
    // Mean over the pixels either frame inks.
    const uint32_t background = pixelAt(software, 540, 390);
    double left = 0;
    int inked = 0, rightWorst = 0;
    for (int y = 40; y < 100; ++y)
      for (int x = 0; x < 300; ++x) {
        const uint32_t a = pixelAt(software, x, y), b = pixelAt(masked.last, x, y);
        const int gap = channelGap(a, b);
        if (x >= 200) {
          rightWorst = std::max(rightWorst, gap);
        } else if (a != background || b != background) {
          left += gap;
          ++inked;
        }
      }
    ASSERT_GT(inked, 100);
    EXPECT_LE(rightWorst, 1) << "device lines as in software";
    EXPECT_LE(left / inked, 16.0) << "embedded lines near the software's";
  }
}

// One embedded-font field whose line is taller than its box (a 10-px box,
// 24-px glyphs: the first line is drawn whole, and with no horizontal
// scroll the field sets no text clip), placed straight on the stage or
// inside a sprite that caches itself as a bitmap.
// `text` and `width` (twips) make a line that can scroll sideways.
// `blend`: the sprite draws in that blend mode instead of caching itself.
std::vector<uint8_t> overhangingFieldMovie(const std::vector<uint8_t>& font, bool cached, const char* text = "Tall Wg",
                                           int32_t width = 3000, std::optional<uint8_t> blend = {}) {
  MovieWriter w = textDocMovie("tq.textdoc.Unscrolled", font);
  MovieWriter::EditText field;
  field.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0100;  // font, colour, read-only, text, outlines
  field.fontId = 1;
  field.height = kTextTwips;
  field.initialText = text;
  w.defineEditText(2, 0, width, 0, 200, field);
  MovieWriter::Placement at;
  at.character = 2;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, 400};
  if (!cached) {
    w.placeObject2(at);
  } else {
    MovieWriter sprite(14);
    sprite.placeObject2(at).showFrame();
    w.defineSprite(3, sprite);
    MovieWriter::Placement holder;
    holder.character = 3;
    holder.matrix = moviewriter::TagBody::Matrix{{}, {}, 0, 0};
    if (blend) {
      holder.blendMode = blend;
    } else {
      holder.cacheAsBitmap = 1;
    }
    w.placeObject3(holder);
  }
  w.showFrame().showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

// The overhanging field played straight and cached, in the writer's
// DejaVu Sans; `ok` when both ran and captured their frames.
struct BothWays {
  Played straight, cached;
  bool ok = false;
};

BothWays playBothWays(const char* text = "Tall Wg", int32_t width = 3000) {
  const std::vector<uint8_t> font =
      moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded"));
  BothWays b;
  b.straight = play(overhangingFieldMovie(font, false, text, width), "");
  b.cached = play(overhangingFieldMovie(font, true, text, width), "");
  EXPECT_EQ(b.straight.run.status, 0) << b.straight.run.out;
  EXPECT_EQ(b.cached.run.status, 0) << b.cached.run.out;
  EXPECT_EQ(b.straight.last.w, 550) << b.straight.run.out;
  EXPECT_EQ(b.cached.last.w, 550) << b.cached.run.out;
  b.ok = b.straight.run.status == 0 && b.cached.run.status == 0 && b.straight.last.w == 550 && b.cached.last.w == 550;
  return b;
}

TEST(PlayTypingTest, InkPastAnEmbeddedFieldsBoxShowsAlikeStraightOrThroughACachedAncestor) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const BothWays both = playBothWays();
  ASSERT_TRUE(both.ok);
  const GoldenImage &straight = both.straight.last, &cached = both.cached.last;
  const uint32_t background = pixelAt(straight, 540, 390);
  // The box covers rows 20-30 px; the glyphs reach to about row 48.
  int worst = 0, belowStraight = 0, belowCached = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 200; ++x) {
      const uint32_t a = pixelAt(straight, x, y), b = pixelAt(cached, x, y);
      worst = std::max(worst, channelGap(a, b));
      if (y >= 31) {
        belowStraight += a != background;
        belowCached += b != background;
      }
    }
  EXPECT_GT(belowStraight, 50) << "ink below the box shows when drawn straight";
  EXPECT_GT(belowCached, 50) << "ink below the box shows through the cached image";
  EXPECT_LE(worst, 1);
}

// The GPU renderer composites a blended group over its subtree's bounds:
// those count the overhanging glyphs too, so they show as drawn straight.
TEST(PlayTypingTest, InkPastAnEmbeddedFieldsBoxShowsThroughABlendedGroupOnTheGpu) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const std::vector<uint8_t> font =
      moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded"));
  // Blend mode 2 (layer) draws what a straight field draws.
  Played straight = play(overhangingFieldMovie(font, false), "", "--renderer gl");
  Played layered = play(overhangingFieldMovie(font, true, "Tall Wg", 3000, uint8_t(2)), "", "--renderer gl");
  ASSERT_EQ(straight.run.status, 0) << straight.run.out;
  ASSERT_EQ(layered.run.status, 0) << layered.run.out;
  ASSERT_EQ(straight.last.w, 550) << straight.run.out;
  ASSERT_EQ(layered.last.w, 550) << layered.run.out;
  const uint32_t background = pixelAt(straight.last, 540, 390);
  int worst = 0, below = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 200; ++x) {
      worst = std::max(worst, channelGap(pixelAt(straight.last, x, y), pixelAt(layered.last, x, y)));
      if (y >= 31) below += pixelAt(layered.last, x, y) != background;
    }
  EXPECT_GT(below, 50) << "ink below the box shows through the group";
  EXPECT_LE(worst, 3);
}

// The same tall glyphs in a box too narrow for the line: a field that can
// scroll sideways cuts its text to the text area (the box less its 2-px
// gutter, columns 22-78 and rows 22-28 px here), straight or cached.
TEST(PlayTypingTest, AnEmbeddedFieldThatScrollsSidewaysShowsNoInkPastItsTextArea) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const BothWays both = playBothWays("Tall Wg Tall Wg Tall Wg", 1200);
  ASSERT_TRUE(both.ok);
  const GoldenImage &straight = both.straight.last, &cached = both.cached.last;
  const uint32_t background = pixelAt(straight, 540, 390);
  int worst = 0, inside = 0, outside = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 300; ++x) {
      const uint32_t a = pixelAt(straight, x, y), b = pixelAt(cached, x, y);
      worst = std::max(worst, channelGap(a, b));
      const bool area = x >= 22 && x < 79 && y >= 22 && y < 29;
      (area ? inside : outside) += (a != background) + (b != background);
    }
  EXPECT_GT(inside, 40) << "the line shows in its text area";
  EXPECT_EQ(outside, 0) << "nothing of it past the text area";
  EXPECT_LE(worst, 1);
}

// A text document movie defining two bordered 150 x 40 px fields saying
// "Hi" at 12 px: character 2 in a device font, 3 in DejaVu outlines.
MovieWriter hiFieldsMovie(const char* document) {
  const std::vector<uint8_t> font =
      moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded"));
  MovieWriter w = textDocMovie(document, font);
  MovieWriter::EditText device;
  device.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0800;  // font, colour, read-only, text, border
  device.fontId = 99;
  device.height = 240;
  device.initialText = "Hi";
  w.defineEditText(2, 0, 3000, 0, 800, device);
  MovieWriter::EditText embedded = device;
  embedded.flags |= 0x0100;  // outlines
  embedded.fontId = 1;
  w.defineEditText(3, 0, 3000, 0, 800, embedded);
  return w;
}

// A placed field given a new width and height by script draws its box at
// the new size and lays its text out in it, whether it lays out in pixels
// (device font) or in twips (embedded font): both 150 by 40 px boxes
// become 60 by 20, their old right edges (x 170) show nothing.
TEST(PlayTypingTest, APlacedFieldResizedByScriptDrawsItsBoxAtTheNewSize) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  MovieWriter w = hiFieldsMovie("tq.textdoc.Resized");
  placeTwo(w, 400, 400, 400, 2000);
  w.showFrame().showFrame().end();
  const Played p = play(w.file(moviewriter::BodyForm::kPlain), "");
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  ASSERT_EQ(p.last.w, 550) << p.run.out;
  for (const char* line : {"trace: placed 0 150 40", "trace: resized 0 60 20 true", "trace: placed 1 150 40",
                           "trace: resized 1 60 20 true"})
    EXPECT_NE(p.run.traced().find(line), std::string::npos) << line << "\n" << p.run.traced();
  const uint32_t background = pixelAt(p.last, 540, 390);
  for (const int top : {20, 100}) {
    SCOPED_TRACE(top);
    int newEdge = 0, oldEdge = 0, outside = 0;
    for (int y = top - 4; y < top + 44; ++y) {
      for (int x = 76; x < 84; ++x) newEdge += y >= top + 4 && y < top + 16 && pixelAt(p.last, x, y) != background;
      for (int x = 166; x < 174; ++x) oldEdge += pixelAt(p.last, x, y) != background;
      for (int x = 10; x < 200; ++x)
        outside += (x >= 84 || y >= top + 24) && pixelAt(p.last, x, y) != background;
    }
    EXPECT_GT(newEdge, 8) << "the right border is drawn at x 80";
    EXPECT_EQ(oldEdge, 0) << "nothing at the old right edge";
    EXPECT_EQ(outside, 0) << "nothing past the new box";
  }
}

// A scaled field's width and height are its box as the parent sees it:
// a box of 150 x 40 pixels at scales 2 and 0.5 reads 300 x 20, and set to
// 120 x 30 it keeps its scale and gets a box of 60 x 60 of its own pixels,
// drawn 120 x 30 on the stage with unstretched text; points of the line
// queries stay in the field's own pixels. A quarter-turned field reads
// its height as its width, and a width set there leaves its box alone.
TEST(PlayTypingTest, AScaledFieldsWidthAndHeightAreItsBoxAsItsParentSeesIt) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  MovieWriter w = hiFieldsMovie("tq.textdoc.ScaledResized");
  for (const int depth : {1, 2}) {
    MovieWriter::Placement at;
    at.depth = depth;
    at.character = depth + 1;
    at.matrix = moviewriter::TagBody::Matrix{std::pair<int32_t, int32_t>{2 << 16, 1 << 15}, {}, 400, depth == 1 ? 400 : 2000};
    w.placeObject2(at);
  }
  w.showFrame().showFrame().end();
  const Played p = play(w.file(moviewriter::BodyForm::kPlain), "");
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  ASSERT_EQ(p.last.w, 550) << p.run.out;
  for (const char* line : {"trace: scaled 0 300 20\n", "trace: rescaled 0 120 30 0 -1\n", "trace: scaled 1 300 20\n",
                           "trace: rescaled 1 120 30 0 -1\n", "trace: turned 40 100\ntrace: turned 40 100\n"})
    EXPECT_NE(p.run.traced().find(line), std::string::npos) << line << "\n" << p.run.traced();
  const uint32_t background = pixelAt(p.last, 540, 390);
  for (const int top : {20, 100}) {
    SCOPED_TRACE(top);
    int newEdge = 0, bottomEdge = 0, oldEdge = 0, outside = 0;
    for (int y = top - 4; y < top + 44; ++y)
      for (int x = 10; x < 340; ++x) {
        const bool inked = pixelAt(p.last, x, y) != background;
        newEdge += x >= 138 && x < 143 && y >= top + 4 && y < top + 26 && inked;
        bottomEdge += y >= top + 28 && y < top + 33 && x >= 24 && x < 136 && inked;
        oldEdge += x >= 300 && inked;
        outside += (x >= 143 || y >= top + 33) && inked;
      }
    EXPECT_GT(newEdge, 8) << "the right border is drawn at x 140";
    EXPECT_GT(bottomEdge, 40) << "the bottom border is drawn at y " << top + 30;
    EXPECT_EQ(oldEdge, 0) << "nothing at the old right edge";
    EXPECT_EQ(outside, 0) << "nothing past the new box";
  }
}

// A device-font field scaled by 2 lays its text out again in device
// pixels: its 16-px text is shaped and drawn at 32 px, as an unscaled
// field of 32-px text draws it, not its 16-px image stretched (the text
// area starts 2 field pixels, 4 device pixels, inside the box).
TEST(PlayTypingTest, AScaledDeviceFieldLaysOutAtItsDeviceScale) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "",
                                                                             testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "glint.display.MovieClip"}});
  MovieWriter::EditText field;
  field.flags = 0x0008 | 0x0080 | 0x0200;  // read-only, text, html
  field.initialText = "<font face='_sans' size='16'>Wavy text, 0123</font>";
  w.defineEditText(2, 0, 4000, 0, 800, field);
  field.initialText = "<font face='_sans' size='32'>Wavy text, 0123</font>";
  w.defineEditText(3, 0, 8000, 0, 1600, field);
  MovieWriter::Placement at;
  at.character = 2;
  at.matrix = moviewriter::TagBody::Matrix{std::pair<int32_t, int32_t>{2 << 16, 2 << 16}, {}, 400, 400};
  w.placeObject2(at);
  at.depth = 2;
  at.character = 3;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, 3000};
  w.placeObject2(at);
  w.showFrame().showFrame().end();
  const Played p = play(w.file(moviewriter::BodyForm::kPlain), "");
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  ASSERT_EQ(p.last.w, 550) << p.run.out;
  auto grey = [&](int x, int y) {
    const uint8_t* px = &p.last.rgba[(size_t(y) * p.last.w + x) * 4];
    return (px[0] + px[1] + px[2]) / 3;
  };
  double sum = 0;
  int worst = 0, inkScaled = 0, inkPlain = 0;
  const int w0 = 380, h0 = 70;
  for (int y = 0; y < h0; ++y)
    for (int x = 0; x < w0; ++x) {
      const int a = grey(24 + x, 24 + y), b = grey(22 + x, 152 + y);
      sum += std::abs(a - b);
      worst = std::max(worst, std::abs(a - b));
      inkScaled += a < 160;
      inkPlain += b < 160;
    }
  const double mean = sum / (w0 * h0);
  std::printf("scaled field vs 32-px field: mean %.3f levels, worst %d, ink %d against %d\n", mean, worst, inkScaled,
              inkPlain);
  ASSERT_GT(inkPlain, 500) << "the 32-px text is drawn";
  EXPECT_LE(mean, 0.25);
  EXPECT_NEAR(double(inkScaled) / inkPlain, 1.0, 0.03);
}

// The package's enumerations give their words (a field answers in them).
// TextRenderer's movie-wide switch reads "on", "off" or "default" (any
// other name is off) and comes before a field's own anti-alias type; the
// maximum level takes 3, 4 or 7 only; the display mode stays "crt"; a
// table is installed from CSMSettings rows, and null names or a row of
// another type are refused.
TEST(PlayTypingTest, TextRenderersSettingsAreMovieWideAndChecked) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const std::vector<uint8_t> font =
      moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded"));
  MovieWriter w = textDocMovie("tq.textdoc.Renderer", font);
  w.showFrame().showFrame().end();
  const Played p = play(w.file(moviewriter::BodyForm::kPlain), "");
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  EXPECT_EQ(p.run.traced(),
            "trace: names none left center right normal advanced\n"
            "trace: names input dynamic left center right justify start end inline block normal selection\n"
            "trace: names none pixel subpixel dark light lcd crt default regular bold italic boldItalic embedded "
            "embeddedCFF device\n"
            "trace: field words true true\n"
            "trace: switch default advanced\n"
            "trace: switch advanced off normal\n"
            "trace: switch on on advanced\n"
            "trace: switch off off normal\n"
            "trace: switch default default advanced\n"
            "trace: switch over the field advanced\n"
            "trace: switch over the field normal\n"
            "trace: switch null caught TypeError: Error #2007: Parameter antialiasType must be non-null.\n"
            "trace: level 4\n"
            "trace: level 5 4\n"
            "trace: level 7 7\n"
            "trace: level 3 3\n"
            "trace: level 0 3\n"
            "trace: mode crt\n"
            "trace: row 10 0.5 -0.5\n"
            "trace: table style null caught TypeError: Error #2007: Parameter fontStyle must be non-null.\n"
            "trace: table name null caught TypeError: Error #2007: Parameter fontName must be non-null.\n"
            "trace: table set\n"
            "trace: table damaged caught ArgumentError: Error #2005: Parameter 4 is of the incorrect type. Should be type "
            "CSMSettings.\n");
}

// The rich-text clipboard form through tq-play: a run out and back in,
// markup characters escaped, ranges and the selection, forms without runs
// and with flags, a paste that keeps to maxChars, and the forms refused.
// The clipboard's commands through the key path, with the pasteboard
// filled as another application would fill it (the scenario's
// `pasteboard` lines) and read back by pasting what the fields copied.
// Each F key is an edit command sent by the document's key listener (F1
// select all, F2 copy, F3 cut, F4 paste, F5 the next field, F6 the bold
// characters of "rich"). A single-line field drops every line end of the
// pasted text; a multiline one of a version 13 movie or later turns a
// lone CR into LF, an older movie's takes the text as it is. A refused
// "textInput" pastes nothing and answers false. The rich field takes a
// rich form through pasteRichText; a damaged one, or one of another
// version, leaves the plain text to be pasted. Copying from the rich
// field writes both forms (the paste back keeps its bold run); a cut from
// a plain field writes plain text alone, so the old rich form is gone.
// A version 9 movie's fields take the same commands (they have no edit
// command events, but the keys are the focused field's).
TEST(PlayTypingTest, TheClipboardKeysCopyCutAndPastePlainAndRichText) {
  // HID usages: F1 58 .. F6 63.
  int ms = 20;
  std::string scenario;
  auto key = [&](int usage) {
    scenario += "at " + std::to_string(ms++) + " key down " + std::to_string(usage) + "\n";
    scenario += "at " + std::to_string(ms++) + " key up " + std::to_string(usage) + "\n";
  };
  auto board = [&](const std::string& quoted) { scenario += "at " + std::to_string(ms++) + " pasteboard " + quoted + "\n"; };
  const int selectAll = 58, copy = 59, cut = 60, paste = 61, next = 62, bold = 63;
  board(R"("one\rtwo\r\nthree")");
  key(paste);  // into rich: no line ends
  key(next);
  key(paste);  // into lines
  key(next);
  board(R"("no")");
  key(paste);  // into line: refused by its listener (the key is still the field's)
  key(next);
  board(R"("plain" "<glintrichtext version=\"1\"><textformat bold=\"true\">(bold)</textformat></glintrichtext>")");
  key(paste);  // the rich form
  key(bold);
  board(R"("fallback" "<glintrichtext version=\"1\"><textformat>(x")");
  key(paste);  // damaged: the plain text
  board(R"("v2" "<glintrichtext version=\"2\"><textformat>(x)</textformat></glintrichtext>")");
  key(paste);  // another version: the plain text
  key(selectAll);
  key(copy);
  key(next);
  key(next);
  key(paste);  // into line: the plain text of rich
  key(next);
  key(paste);  // back into rich over its whole text: the bold run stays
  key(bold);
  key(next);
  key(next);
  key(selectAll);
  key(cut);
  key(next);
  key(selectAll);
  key(paste);  // the cut's plain text over rich's whole text: nothing bold
  key(bold);
  const std::string whole = "onetwothreeboldfallbackv2";
  // A trace line's line feeds start new trace lines; the field's text
  // reads its paragraph ends as CR (a CR cell itself reads as nothing).
  auto expected = [&](const std::string& pasted, const std::string& field) {
    return "trace: textInput onetwothree\n"
           "trace: paste true rich onetwothree 11 11\n"
           "trace: textInput " + pasted + "\n"
           "trace: paste true lines " + field + " 14 14\n"
           "trace: textInput no\n"
           "trace: paste true line  0 0\n"
           "trace: textInput plain\n"
           "trace: paste true rich onetwothreebold 15 15\n"
           "trace: bold onetwothreebold -----------BBBB\n"
           "trace: textInput fallback\n"
           "trace: paste true rich onetwothreeboldfallback 23 23\n"
           "trace: textInput v2\n"
           "trace: paste true rich " + whole + " 25 25\n"
           "trace: selectAll true rich " + whole + " 0 25\n"
           "trace: copy true rich " + whole + " 0 25\n"
           "trace: textInput " + whole + "\n"
           "trace: paste true line " + whole + " 25 25\n"
           "trace: textInput " + whole + "\n"
           "trace: paste true rich " + whole + " 25 25\n"
           "trace: bold " + whole + " -----------BBBB----------\n"
           "trace: selectAll true line " + whole + " 0 25\n"
           "trace: cut true line  0 0\n"
           "trace: selectAll true rich " + whole + " 0 25\n"
           "trace: textInput " + whole + "\n"
           "trace: paste true rich " + whole + " 25 25\n"
           "trace: bold " + whole + " -------------------------\n";
  };
  const struct {
    int version;
    std::string pasted, field;  // the multiline field's "textInput" and text
  } runs[] = {{14, "one\ntrace: two\r\ntrace: three", "one\rtwo\rthree"},
              {9, "one\rtwo\r\ntrace: three", "onetwo\rthree"}};
  for (const auto& run : runs) {
    Played p = play(testing::pastingMovie(run.version), scenario, "--frames 40");
    EXPECT_EQ(p.run.status, 0) << run.version << p.run.out;
    EXPECT_EQ(p.run.traced(), expected(run.pasted, run.field)) << run.version << p.run.out;
    EXPECT_FALSE(p.run.has("Error #")) << run.version << p.run.out;
  }
}

// A field whose own rich-text clipboard methods throw: copyRichText passes
// on the native's ArgumentError (a range starting past the text), the
// override of pasteRichText throws an Error. Each error goes to the
// uncaught-error report, as a listener's would (it was dropped before),
// and the command goes on with the plain text: the copy stores it alone,
// the paste inserts it.
TEST(PlayTypingTest, ErrorsOfAFieldsRichClipboardMethodsAreReportedAndThePlainTextGoesOn) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 1).fileAttributes(8);
  w.doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Throwing"}});
  w.showFrame().end();
  int ms = 20;
  std::string scenario;
  auto key = [&](int usage) {
    scenario += "at " + std::to_string(ms++) + " key down " + std::to_string(usage) + "\n";
    scenario += "at " + std::to_string(ms++) + " key up " + std::to_string(usage) + "\n";
  };
  const int selectAll = 58, copy = 59, paste = 61;  // F1, F2, F4
  key(selectAll);
  key(copy);
  key(paste);  // the copy's plain text over the selection
  scenario += "at " + std::to_string(ms++) + " pasteboard \"xyz\" \"<glintrichtext version=\\\"1\\\"/>\"\n";
  key(paste);
  Played p = play(w.file(moviewriter::BodyForm::kPlain), scenario, "--frames 30");
  EXPECT_EQ(p.run.status, 0) << p.run.out;
  // The reports are the trace's, each before its command's answer.
  EXPECT_EQ(p.run.traced(),
            "trace: selectAll true abc 0 3\n"
            "trace: ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type TextField.\n"
            "trace: copy true abc 0 3\n"
            "trace: paste true abc 3 3\n"
            "trace: Error: no rich paste\n"
            "trace: paste true abcxyz 6 6\n")
      << p.run.out;
}

TEST(PlayTypingTest, FieldsMoveTheirTextThroughTheRichTextForm) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const std::vector<uint8_t> font =
      moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded"));
  MovieWriter w = textDocMovie("tq.textdoc.Clipboard", font);
  w.showFrame().showFrame().end();
  const Played p = play(w.file(moviewriter::BodyForm::kPlain), "");
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  // A script-made field's runs carry every one of the 17 properties. The
  // "()" run is refused by setTextFormat's empty range at the text's end.
  EXPECT_EQ(p.run.traced(),
            "trace: fields 17 font display\n"
            "trace: form <glintrichtext version=\"1\">\n"
            "trace:   <textformat font=\"Times Roman\" size=\"20\" color=\"0\" bold=\"true\" italic=\"false\" underline=\"false\" url=\"\" target=\"\" align=\"left\" leftMargin=\"0\" rightMargin=\"0\" indent=\"0\" leading=\"0\" blockIndent=\"0\" kerning=\"false\" letterSpacing=\"0\" display=\"block\">(a b)</textformat>\n"
            "trace: </glintrichtext>\n"
            "trace: back a b true\n"
            "trace: empty <glintrichtext version=\"1\"/>\n"
            "trace: two runs <glintrichtext version=\"1\">\n"
            "trace:   <textformat font=\"Times Roman\" size=\"20\" color=\"0\" bold=\"true\" italic=\"false\" underline=\"false\" url=\"\" target=\"\" align=\"left\" leftMargin=\"0\" rightMargin=\"0\" indent=\"0\" leading=\"0\" blockIndent=\"0\" kerning=\"false\" letterSpacing=\"0\" display=\"block\">(x&lt;)</textformat>\n"
            "trace:   <textformat font=\"Times Roman\" size=\"12\" color=\"0\" bold=\"false\" italic=\"false\" underline=\"false\" url=\"\" target=\"\" align=\"left\" leftMargin=\"0\" rightMargin=\"0\" indent=\"0\" leading=\"0\" blockIndent=\"0\" kerning=\"false\" letterSpacing=\"0\" display=\"block\">(&amp;&gt;\"y)</textformat>\n"
            "trace: </glintrichtext>\n"
            "trace: range <glintrichtext version=\"1\">\n"
            "trace:   <textformat font=\"Times Roman\" size=\"20\" color=\"0\" bold=\"true\" italic=\"false\" underline=\"false\" url=\"\" target=\"\" align=\"left\" leftMargin=\"0\" rightMargin=\"0\" indent=\"0\" leading=\"0\" blockIndent=\"0\" kerning=\"false\" letterSpacing=\"0\" display=\"block\">(&lt;)</textformat>\n"
            "trace:   <textformat font=\"Times Roman\" size=\"12\" color=\"0\" bold=\"false\" italic=\"false\" underline=\"false\" url=\"\" target=\"\" align=\"left\" leftMargin=\"0\" rightMargin=\"0\" indent=\"0\" leading=\"0\" blockIndent=\"0\" kerning=\"false\" letterSpacing=\"0\" display=\"block\">(&amp;)</textformat>\n"
            "trace: </glintrichtext>\n"
            "trace: copy <glintrichtext version=\"1\">\n"
            "trace:   <textformat font=\"Times Roman\" size=\"12\" color=\"0\" bold=\"false\" italic=\"false\" underline=\"false\" url=\"\" target=\"\" align=\"left\" leftMargin=\"0\" rightMargin=\"0\" indent=\"0\" leading=\"0\" blockIndent=\"0\" kerning=\"false\" letterSpacing=\"0\" display=\"block\">(&gt;\")</textformat>\n"
            "trace: </glintrichtext>\n"
            "trace: no runs Ho\n"
            "trace: inserted Hell!o false true 12 false 0\n"
            "trace: paste true 12345678ab 10\n"
            "trace: refused false keep\n"
            "trace: refused false keep\n"
            "trace: refused false keep\n"
            "trace: refused false keep\n"
            "trace: version caught Error: Error #2138: Rich text XML could not be parsed.\n"
            "trace: name caught ReferenceError: Error #1056: Cannot create property foo on glint.text.TextFormat.\n"
            "trace: null caught TypeError: Error #2007: Parameter richText must be non-null.\n"
            "trace: after keep\n"
            "trace: switches false false normal false\n"
            "trace: switches true true normal false\n"
            "trace: domains 0 true\n"
            "trace: domains 0 false\n"
            "trace: domains example.org\n");
}

// StyleSheet through tq-play: names lower-cased, styles kept as given and
// turned into TextFormats, CSS text parsed to raw values, texts with a
// syntax error adding nothing, and the errors; damaged and huge texts (a
// 10 MB value kept whole, 10^5 selectors refused, a block left open kept,
// a value left open refused); a subclass's own transform makes the
// formats a field takes (green, and no size from the CSS).
TEST(PlayTypingTest, StyleSheetsKeepStylesAndTheirFormats) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const std::vector<uint8_t> font =
      moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded"));
  MovieWriter w = textDocMovie("tq.textdoc.Sheets", font);
  w.showFrame().showFrame().end();
  const Played p = play(w.file(moviewriter::BodyForm::kPlain), "");
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  EXPECT_EQ(p.run.traced(),
            "trace: new  0 false true\n"
            "trace: set heading 14px\n"
            "trace: heading null 14 16711680 true null null null null null false null block\n"
            "trace: odd Times New Roman,_serif,_typewriter null 0 null true true null 16 7 true 1.5 inline\n"
            "trace: empty null null null null null null null null null false null block\n"
            "trace: null style true\n"
            "trace: css .note h1 heading p q Arial 12 | #00ff00 #00ff00\n"
            "trace: css p Arial 12 null null null null null null null false null block\n"
            "trace: css align caught ArgumentError: Error #2008: Parameter align must be one of the accepted values.\n"
            "trace: css align kept left |\n"
            "trace: refused .note h1 heading p q r\n"
            "trace: refused .note h1 heading p q r\n"
            "trace: refused .note h1 heading p q r\n"
            "trace: refused .note h1 heading p q r\n"
            "trace: refused .note h1 heading p q r\n"
            "trace: align caught ArgumentError: Error #2008: Parameter align must be one of the accepted values.\n"
            "trace: kept before the error .note h1 heading p q r wrong\n"
            "trace: null name caught TypeError: Error #1009: Cannot access a property or method of a null object reference.\n"
            "trace: cleared \n"
            "trace: hostile huge open 10485760 9\n"
            "trace: own transform 65280 12\n");
}

// A field with a style sheet: tag, class and link styles give its formats
// (a class over the paragraph's, "a:link" for a link without a class, a
// block of another tag name ends its line, "none" drops its text); the
// markup reads back as given, assigned text is read as markup, edits and
// formats are refused (2009) while reading goes on; a style set on the
// attached sheet restyles the field; detached, it keeps its formats. A
// field a "scroll" listener takes off the list during a restyle leaves
// the other fields of the sheet restyled all the same.
TEST(PlayTypingTest, AFieldTakesItsFormatsFromItsStyleSheet) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const std::vector<uint8_t> font =
      moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded"));
  MovieWriter w = textDocMovie("tq.textdoc.StyledFields", font);
  w.showFrame().showFrame().end();
  const Played p = play(w.file(moviewriter::BodyForm::kPlain), "");
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  const std::string refused = " caught Error: Error #2009: This method cannot be used on a text field with a style sheet.\n";
  EXPECT_EQ(p.run.traced(),
            "trace: attached true\n"
            "trace: text one hot go\rT\r\rx 4\n"
            "trace: markup kept true\n"
            "trace: plain 16711680 false false 12 \n"
            "trace: class 16711680 true false 12 \n"
            "trace: link 16711680 false true 12 u\n"
            "trace: tag 0 false false 20 \n"
            "trace: after 0 false false 12 \n"
            "trace: text as markup ab\r <p>a<span class='hot'>b</span></p>\n"
            "trace: text a 16711680 false false 12 \n"
            "trace: text b 16711680 true false 12 \n"
            "trace: replaceText" + refused + "trace: replaceSelectedText" + refused + "trace: setTextFormat" + refused +
                "trace: defaultTextFormat" + refused +
                "trace: read still 12 ab\r\n"
                "trace: restyled 255 false false 12 \n"
                "trace: detached true ab\r\n"
                "trace: kept 255 false false 12 \n"
                "trace: formatted 255 false false 30 \n"
                "trace: own markup <P ALIGN=\"LEFT\"><FONT FACE=\"Times Roman\" SIZE=\"30\" COLOR=\"#0000FF\" "
                "LETTERSPACING=\"0\" KERNING=\"0\">a<FONT SIZE=\"12\"><B>b</B></FONT></FONT></P>\n"
                "trace: scrolled aa bb cc dd ee\r\n"
                "trace: first on the list false\n"
                "trace: first restyled 65280 false false 30 \n"
                "trace: second restyled 65280 false false 30 \n");
}

// Pixels of the image inside a box whose red (r) or blue (b) channel
// stands out: the colour a link is drawn in.
int tintedIn(const GoldenImage& img, int x0, int x1, int y0, int y1, char tint) {
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, img.h); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, img.w); ++x) {
      const uint8_t* px = &img.rgba[(size_t(y) * img.w + x) * 4];
      const int r = px[0], g = px[1], b = px[2];
      n += tint == 'r' ? (r > g + 80 && r > b + 80) : (b > r + 80 && b > g + 80);
    }
  return n;
}

// The links of a field with a style sheet follow the pointer of a
// scenario: pressed on the first it is active (green, bold), dragged to
// the second that one is and the first is blue again in the same step,
// over plain text neither, back and released over the second it hovers
// (red) and stays so once the finger is gone. The last frame draws it so.
TEST(PlayTypingTest, LinksTakeTheirHoverAndActiveStylesUnderThePointer) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const std::vector<uint8_t> font =
      moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded"));
  MovieWriter w = textDocMovie("tq.textdoc.LinkStates", font);
  w.showFrame().showFrame().end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  // Where the characters lie: the document says (its first trace).
  const Played untouched = play(movie, "");
  ASSERT_EQ(untouched.run.status, 0) << untouched.run.out;
  int x1 = 0, x2 = 0, xp = 0, y = 0, y2 = 0, y3 = 0;
  const std::string traced0 = untouched.run.traced();
  ASSERT_EQ(std::sscanf(traced0.c_str(), "trace: places %d %d %d %d %d %d", &x1, &y, &x2, &y2, &xp, &y3), 6) << traced0;
  EXPECT_EQ(traced0, "trace: places " + std::to_string(x1) + " " + std::to_string(y) + " " + std::to_string(x2) + " " +
                         std::to_string(y2) + " " + std::to_string(xp) + " " + std::to_string(y3) +
                         "\ntrace: links 255 false 255 false\n");
  auto at = [&](int x) { return std::to_string(x) + " " + std::to_string(y); };
  const std::string scenario = "at 16 touch down 0 " + at(x1) + "\nat 33 touch move 0 " + at(x2) +
                               "\nat 50 touch move 0 " + at(xp) + "\nat 66 touch move 0 " + at(x2) +
                               "\nat 83 touch up 0 " + at(x2) + " 1\n";
  const Played p = play(movie, scenario);
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  EXPECT_EQ(p.run.traced().substr(p.run.traced().find("trace: links")),
            "trace: links 255 false 255 false\n"
            "trace: links 49152 true 255 false\n"
            "trace: links 255 false 49152 true\n"
            "trace: links 255 false 255 false\n"
            "trace: links 255 false 49152 true\n"
            "trace: links 255 false 16711680 false\n")
      << scenario;
  // Drawn: "first" (x 20 px left of its middle character on) blue, the
  // second link red, nothing red over the first.
  ASSERT_EQ(p.last.w, 550) << p.run.out;
  EXPECT_GT(tintedIn(p.last, x2 - 12, x2 + 12, y - 12, y + 12, 'r'), 10);
  EXPECT_GT(tintedIn(p.last, x1 - 12, x1 + 12, y - 12, y + 12, 'b'), 10);
  EXPECT_EQ(tintedIn(p.last, x1 - 12, x1 + 12, y - 12, y + 12, 'r'), 0);
  EXPECT_EQ(tintedIn(untouched.last, 0, 550, 0, 400, 'r'), 0);
}

// Pointer editing of an HTML field through the touch-as-mouse path: a
// click on an "event:" link dispatches "link" and places the caret; a
// double tap selects the word under it; a drag below the field selects on
// and scrolls the field while it is held; damaged and far-away pointer
// input plays on.
TEST(PlayTypingTest, PointerClicksDragsAndLinksEditAnHtmlField) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const std::vector<uint8_t> font =
      moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded"));
  MovieWriter w = textDocMovie("tq.textdoc.Editing", font);
  for (int i = 0; i < 4; ++i) w.showFrame();
  w.end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  const Played untouched = play(movie, "");
  ASSERT_EQ(untouched.run.status, 0) << untouched.run.out;
  int lx = 0, ly = 0, wx = 0, wy = 0, fx = 0, fy = 0, lines = 0, maxScroll = 0;
  const std::string traced0 = untouched.run.traced();
  ASSERT_EQ(std::sscanf(traced0.c_str(), "trace: places %d %d %d %d %d %d %d %d", &lx, &ly, &wx, &wy, &fx, &fy, &lines,
                        &maxScroll),
            8)
      << traced0;
  ASSERT_EQ(lines, 6);
  ASSERT_GE(maxScroll, 3);
  EXPECT_NE(traced0.find("trace: selection 0 0 1\n"), std::string::npos) << traced0;
  auto pt = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
  const int below = 20 + 56 + 120;
  const std::string scenario =
      "at 16 touch down 0 " + pt(lx, ly) + "\nat 33 touch up 0 " + pt(lx, ly) + " 1\n" +
      // Pressed on the link, let go 10 pixels away: no link.
      "at 66 touch down 0 " + pt(lx, ly) + "\nat 83 touch up 0 " + pt(lx + 10, ly) + " 1\n" +
      "at 116 touch down 0 " + pt(wx, wy) + "\nat 133 touch up 0 " + pt(wx, wy) + " 1\n" +
      "at 150 touch down 0 " + pt(wx, wy) + "\nat 166 touch up 0 " + pt(wx, wy) + " 2\n" +
      "at 250 touch down 0 " + pt(fx, fy) + "\nat 266 touch move 0 " + pt(fx, below) + "\nat 1200 touch up 0 " +
      pt(fx, below) + " 1\n";
  const Played p = play(movie, scenario, "--frames 90");
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  const std::string traced = p.run.traced();
  EXPECT_EQ(traced.find("Error #"), std::string::npos) << traced;
  // One link event, from the first click only.
  const size_t link = traced.find("trace: link next true false\n");
  EXPECT_NE(link, std::string::npos) << traced;
  EXPECT_EQ(traced.find("trace: link", link + 1), std::string::npos) << traced;
  EXPECT_NE(traced.find("trace: selection 7 7 1\n"), std::string::npos) << traced;
  // The double tap: "then" (11..15) without the space after it.
  EXPECT_NE(traced.find("trace: selection 11 15 1\n"), std::string::npos) << traced;
  // The drag from the field's start: selected on past the lines shown,
  // scrolled down to the last line while held below the field.
  const size_t last = traced.rfind("trace: selection 0 ");
  ASSERT_NE(last, std::string::npos) << traced;
  int begin = -1, end = -1, scrollV = -1;
  ASSERT_EQ(std::sscanf(traced.c_str() + last, "trace: selection %d %d %d", &begin, &end, &scrollV), 3) << traced;
  EXPECT_EQ(begin, 0);
  EXPECT_EQ(scrollV, maxScroll) << traced;
  EXPECT_GT(end, 50) << traced;

  // Damaged pointer input: releases and moves without a press, presses far
  // outside, a cancel in a drag, taps of every count.
  const std::string damaged =
      "at 16 touch up 0 " + pt(lx, ly) + " 1\nat 20 touch move 0 " + pt(lx, ly) +
      "\nat 33 touch down 0 " + pt(fx, fy) + "\nat 40 touch move 0 -100000 9000000\nat 50 touch move 0 9000000 -100000"
      "\nat 66 touch cancel 0 0 0\nat 83 touch down 0 " + pt(wx, wy) + "\nat 90 touch up 0 " + pt(wx, wy) + " 3" +
      "\nat 100 touch down 0 " + pt(wx, wy) + "\nat 110 touch up 0 " + pt(wx, wy) + " 100\n";
  const Played bad = play(movie, damaged, "--frames 20");
  ASSERT_EQ(bad.run.status, 0) << bad.run.out;
  EXPECT_EQ(bad.run.traced().find("Error #"), std::string::npos) << bad.run.traced();
}

// A PNG of w x h pixels in one opaque colour.
std::vector<uint8_t> solidPng(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  GoldenImage img;
  img.w = w;
  img.h = h;
  for (int i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), {r, g, b, 255});
  const fs::path at = fs::temp_directory_path() / ("tq-solid-" + std::to_string(::getpid()) + ".png");
  writeGoldenPng(at.string(), img);
  std::ifstream in(at, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(at);
  return bytes;
}

// Pixels of one dominant channel ('r', 'g' or 'b') in the rectangle.
int channelIn(const GoldenImage& img, int x0, int x1, int y0, int y1, char tint) {
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, img.h); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, img.w); ++x) {
      const uint8_t* px = &img.rgba[(size_t(y) * img.w + x) * 4];
      const int r = px[0], g = px[1], b = px[2];
      n += tint == 'r' ? (r > g + 80 && r > b + 80) : tint == 'g' ? (g > r + 80 && g > b + 80) : (b > r + 80 && b > g + 80);
    }
  return n;
}

// Inline images through tq-play: a picture file, 20 x 15 pixels shown at
// the 40 x 30 its tag gives, is loaded into a Loader child of the field
// and drawn left of the text; an instance of a library class (a red
// square of its own 24 x 24 size) is made at once and floats right. The
// lines beside the picture start right of it (its width and both of its
// 8-pixel spaces), the last line at the field's left; the frame shows the
// picture (green) and the square (red) where the field says they are, and
// no text over them (the golden holds the frame). A second field of
// damaged sources plays on: failed loads are heard as any Loader's.
TEST(PlayTypingTest, InlineImagesShowBesideTheTextThatFlowsRoundThem) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const std::vector<uint8_t> font =
      moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded"));
  MovieWriter w = textDocMovie("tq.textdoc.Images", font);
  for (int i = 0; i < 6; ++i) w.showFrame();
  w.end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  const Played p = play(movie, "", "--frames 20", "",
                        {{"pic.png", solidPng(20, 15, 0, 200, 0)}, {"bad.png", {0x89, 'P', 'N', 'G', 1, 2, 3}}});
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  const std::string traced = p.run.traced();
  // The damaged field's seven images and its word are all there; the
  // loads that fail are heard as any Loader's nobody listens to (a file:
  // URL is application content's to read: no picture there), and one the
  // network rules refuse at once (out of the bundle's folder) not at all.
  EXPECT_EQ(traced.rfind("trace: damaged 1 14\n", 0), 0u) << traced;
  for (const char* failed : {"2035: URL Not Found. URL: app:/missing.png\n", "2124: Loaded file is an unknown type. URL: app:/bad.png\n",
                             "2035: URL Not Found. URL: app:/NoSuchClass\n", "2124: Loaded file is an unknown type. URL: file:///etc/passwd\n"})
    EXPECT_NE(traced.find(std::string("trace: Error #2044: Unhandled ioError:. text=Error #") + failed), std::string::npos)
        << failed << traced;
  size_t errors = 0;
  for (size_t at = traced.find("Error #"); at != std::string::npos; at = traced.find("Error #", at + 1)) ++errors;
  EXPECT_EQ(errors, 8u) << traced;  // four lines of two numbers each
  EXPECT_EQ(traced.find("SecurityError"), std::string::npos) << traced;
  const size_t swatch = traced.find("trace: swatch ");
  ASSERT_NE(swatch, std::string::npos) << traced;
  int sx = 0, sy = 0, sw = 0, sh = 0;
  ASSERT_EQ(std::sscanf(traced.c_str() + swatch, "trace: swatch %d %d %d %d sw none", &sx, &sy, &sw, &sh), 4) << traced;
  EXPECT_EQ(sw, 24);
  EXPECT_EQ(sh, 24);
  // Right-aligned: the field's right edge less the size and the space.
  EXPECT_EQ(sx, 400 - 24 - 8) << traced;
  // The last state: the content is in.
  const size_t at = traced.rfind("trace: picture ");
  ASSERT_NE(at, std::string::npos) << traced;
  int px = 0, py = 0, pw = 0, ph = 0, qx = 0, qy = 0, qw = 0, qh = 0, beside = 0, below = 0, lines = 0;
  ASSERT_EQ(std::sscanf(traced.c_str() + at, "trace: picture %d %d %d %d pic %d %d %d %d sw %d %d %d", &px, &py, &pw,
                        &ph, &qx, &qy, &qw, &qh, &beside, &below, &lines),
            11)
      << traced;
  EXPECT_EQ(px, 8 + 2);
  EXPECT_EQ(py, 8 + 2);
  EXPECT_EQ(pw, 40);
  EXPECT_EQ(ph, 30);
  EXPECT_EQ(qx, sx);
  EXPECT_GE(beside, 40 + 16) << traced;
  EXPECT_LE(below, 4) << traced;
  EXPECT_GE(lines, 4) << traced;
  // The content came with its size given: the text keeps its layout.
  EXPECT_EQ(traced.find("trace: change"), std::string::npos) << traced;
  // Drawn: the field sits at (20, 20) on the stage.
  ASSERT_EQ(p.last.w, 550) << p.run.out;
  const int gx = 20 + px, gy = 20 + py;
  EXPECT_GT(channelIn(p.last, gx + 2, gx + 38, gy + 2, gy + 28, 'g'), 36 * 26 * 9 / 10);
  EXPECT_EQ(channelIn(p.last, gx + 44, gx + 60, gy, gy + 30, 'g'), 0);
  const int rx = 20 + qx, ry = 20 + qy;
  EXPECT_GT(channelIn(p.last, rx + 2, rx + 22, ry + 2, ry + 22, 'r'), 20 * 20 * 9 / 10);
  // The square lent the record its size before the lines beside it were
  // wrapped again: no text runs into it.
  EXPECT_EQ(inkIn(p.last, rx - 6, rx, ry, ry + 24), 0);
  checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "typing_inline_images", p.last);
}

// A script-made field switched to the movie's fonts keeps its box, lays
// its text out with the outlines' advances and draws them; switched back it
// measures as before.
TEST(PlayTypingTest, EmbedFontsSwitchesAScriptMadeFieldToTheMoviesFonts) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  const std::vector<uint8_t> font =
      moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded"));
  MovieWriter w = textDocMovie("tq.textdoc.EmbeddedSwitch", font);
  w.showFrame().showFrame().end();
  const Played p = play(w.file(moviewriter::BodyForm::kPlain), "");
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  EXPECT_EQ(p.run.traced(),
            "trace: embedded true 200 40 1 Hi Hi\n"
            "trace: widths 47.45 false\n"
            "trace: back false 200 40 true\n");
  // Both draw inside their boxes: outlines at x 10, device glyphs at 300.
  ASSERT_EQ(p.last.w, 550) << p.run.out;
  EXPECT_GT(inkIn(p.last, 10, 210, 10, 50), 40);
  EXPECT_EQ(inkIn(p.last, 0, 550, 50, 400), 0);
  EXPECT_GT(inkIn(p.last, 300, 500, 10, 50), 40);
}

// A movie defining two fonts lists them sorted by name ignoring case
// ("aardvark" before "DejaVu Embedded"), each with its style and type, and
// tests its glyphs against each font's own codes: DejaVu has printable
// ASCII, the bold font only "W" and "a". The platform's families come on
// top when asked; a plain Font describes nothing; a null string and a font
// from bytes are refused. A class bound to the bold font describes it and
// registers once however often registered; a class bound to no font and
// null are refused.
TEST(PlayTypingTest, TheFontsOfAMovieAreListedWithTheirGlyphs) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  moviewriter::FontDefinition dejavu = moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded");
  moviewriter::FontDefinition few = moviewriter::fontFromFile(kDejaVuFile, {'W', 'a'}, 20480, "aardvark");
  few.bold = true;
  MovieWriter w = textDocMovie("tq.textdoc.Fonts", moviewriter::fontDefinition(1, dejavu));
  w.tag(75, moviewriter::fontDefinition(2, few));
  w.symbolClass({{2, "tq.textdoc.BoundFont"}});
  w.showFrame().showFrame().end();
  const Played p = play(w.file(moviewriter::BodyForm::kPlain), "");
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  const std::string traced = p.run.traced();
  for (const char* line : {"trace: fonts 2\n", "trace: font aardvark bold embedded false true false\n",
                           "trace: font DejaVu Embedded regular embedded true true false\n",
                           "trace: plain null null null false\n",
                           "trace: null TypeError: Error #2007: Parameter string must be non-null.\n",
                           "Error #2014: Feature is not available at this time.\n", "trace: bound aardvark bold true\n",
                           "trace: registered 3\n", "trace: extent 1.5 2 3 4 5 6\n",
                           "trace: compatible true false true false false false\n",
                           "trace: refused TypeError: Error #2007: Parameter font must be non-null.\n",
                           "trace: refused ArgumentError: Error #1508: The value specified for argument font is invalid.\n"})
    EXPECT_NE(traced.find(line), std::string::npos) << line << traced;
  EXPECT_LT(traced.find("trace: font aardvark"), traced.find("trace: font DejaVu")) << traced;
  const size_t at = traced.find("trace: with device ");
  ASSERT_NE(at, std::string::npos) << traced;
  EXPECT_GT(std::stoi(traced.substr(at + 19)), 2) << "the platform's families are listed too";
  // The configuration's switch keeps the platform's families from content
  // outside the application (here from storage), not from the application's.
  const fs::path root = fs::temp_directory_path() / ("tq-play-fonts-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "app");
  fs::create_directories(root / "storage");
  std::ofstream(root / "app" / "tqs.cfg") << "DisableDeviceFontEnumeration=1\n";
  const std::vector<uint8_t> bytes = w.file(moviewriter::BodyForm::kPlain);
  for (const fs::path& dir : {root / "app", root / "storage"}) {
    std::ofstream out(dir / "fonts.qpv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  for (const char* url : {"app-storage:/fonts.qpv", "app:/fonts.qpv"}) {
    SCOPED_TRACE(url);
    const testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 4 --storage '" +
                                                      (root / "storage").string() + "' '" + (root / "app").string() +
                                                      "' " + url);
    ASSERT_EQ(r.status, 0) << r.out;
    const size_t device = r.out.find("trace: with device ");
    ASSERT_NE(device, std::string::npos) << r.out;
    if (std::string(url).rfind("app-storage:", 0) == 0)
      EXPECT_EQ(std::stoi(r.out.substr(device + 19)), 2) << "the movie's fonts only";
    else
      EXPECT_GT(std::stoi(r.out.substr(device + 19)), 2) << "the application's content lists the families";
  }
  fs::remove_all(root);
}

// The fonts of the movies a script-3 movie imports from are listed beside
// its own, once however often the movie imports from one; a source that
// never loads lists nothing and the run goes on.
TEST(PlayTypingTest, TheFontsOfImportedMoviesAreListedOnce) {
  if (!fs::exists(kDejaVuFile)) GTEST_SKIP() << kDejaVuFile << " is not installed";
  // A script-3 library defining one font and exporting it.
  auto library = [&](const char* fontName, const char* exportName) {
    MovieWriter lib(14);
    lib.frameHeader(0, 2000, 0, 2000, 60 << 8, 1).fileAttributes(8);
    lib.tag(75, moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, {'L'}, 20480, fontName)));
    lib.exportAssets({{1, exportName}});
    lib.showFrame().end();
    return lib.file(moviewriter::BodyForm::kPlain);
  };
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> libraries = {
      {"lib1.qpv", library("library one", "one")}, {"lib2.qpv", library("library two", "two")}};
  const struct {
    std::vector<const char*> sources;
    const char* last;
  } cases[] = {
      {{"lib2.qpv", "lib1.qpv", "lib2.qpv"}, "trace: listed 3 DejaVu Embedded,library one,library two\n"},
      {{"none.qpv"}, "trace: listed 1 DejaVu Embedded\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sources.front());
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
    for (const char* source : c.sources) w.importAssets(source, {{40, "one"}}, true);
    w.doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
    w.symbolClass({{0, "tq.textdoc.ListedFonts"}});
    w.tag(75, moviewriter::fontDefinition(
                  1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Embedded")));
    w.showFrame().showFrame().end();
    const Played p = play(w.file(moviewriter::BodyForm::kPlain), "", "", "", libraries);
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    const std::string traced = p.run.traced();
    const size_t last = traced.rfind("trace: listed ");
    ASSERT_NE(last, std::string::npos) << p.run.out;
    EXPECT_EQ(traced.substr(last), c.last) << p.run.out;
  }
}

// A font tag whose glyph offsets point past the tag: the movie stops
// (the player's abort state), no field is drawn, tq-play reports it.
TEST(PlayTypingTest, AMovieWithADamagedFontTagIsRefused) {
  moviewriter::FontDefinition font;
  font.name = "Broken";
  moviewriter::ShapeRecords r(1, 0);
  r.change(std::make_pair(0, 0), 1).line(100, 0).line(0, -100).end();
  font.glyphs = {{'a', r.finish(), 512, {0, 100, -100, 0}}};
  std::vector<uint8_t> body = moviewriter::fontDefinition(1, font);
  // The first glyph offset (after id, flags, language, name and count).
  const size_t offsets = 2 + 1 + 1 + 1 + font.name.size() + 2;
  body[offsets] = 0xf0;
  body[offsets + 1] = 0x7f;
  Played p = play(typingMovie(body), "");
  EXPECT_EQ(p.run.traced().find("trace: embedded"), std::string::npos) << p.run.out;
  EXPECT_TRUE(p.run.has("app:/typing.qpv: the player stopped while it loaded")) << p.run.out;
  EXPECT_EQ(p.frame.w, 0) << "no frame is drawn";
}

// Hostile field records through the player: boxes 2^27 twips wide, text
// 65,535 twips high and 0 high, in the device face and the embedded font,
// placed on one stage. Each either draws or is left out, and the player
// shows its frames and ends normally with bounded memory; a sane field
// beside them still draws.
TEST(PlayTypingTest, HostileFieldSizesDrawOrAreLeftOutWithMemoryBounded) {
  const std::vector<uint8_t> font =
      moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVuFile, printableAscii(), 20480, "DejaVu Sans"));
  constexpr int32_t kWide = int32_t{1} << 27;
  // The document only gives the timeline's fields their script objects.
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Unscrolled"}});
  w.tag(75, font);
  MovieWriter::EditText device;
  device.flags = 0x0001 | 0x0004 | 0x0080 | 0x0800;  // font, colour, text, border
  device.fontId = 99;
  MovieWriter::EditText outlines = device;
  outlines.flags |= 0x0100;
  outlines.fontId = 1;
  struct Field {
    const MovieWriter::EditText* kind;
    int32_t xmax, ymax;
    uint16_t height;
    const char* text;
  };
  const Field fields[] = {
      {&device, kWide, 600, 320, "wide device"},   {&outlines, kWide, 600, 320, "wide outlines"},
      {&device, 4000, 1000, 65535, "Tall"},        {&outlines, 4000, 1000, 65535, "Tall"},
      {&device, 4000, 600, 0, "none high"},        {&outlines, 4000, 600, 0, "none high"},
      {&device, kWide, kWide, 65535, "huge"},      {&outlines, kWide, kWide, 65535, "huge"},
      {&outlines, 4000, 800, 480, "Sane"},
  };
  uint16_t id = 2, depth = 1;
  for (const Field& f : fields) {
    MovieWriter::EditText e = *f.kind;
    e.height = f.height;
    e.initialText = f.text;
    w.defineEditText(id, 0, f.xmax, 0, f.ymax, e);
    MovieWriter::Placement at;
    at.depth = depth++;
    at.character = id++;
    // The sane field alone at the bottom; the others over the top rows.
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, f.text == std::string("Sane") ? 6000 : 200};
    w.placeObject2(at);
  }
  w.showFrame().showFrame().end();
  Played p = play(w.file(moviewriter::BodyForm::kPlain), "");
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  EXPECT_EQ(p.run.status, 0) << p.run.out;
  ASSERT_GT(p.last.w, 0) << p.run.out;
  // Ink of the sane field: dark pixels inside its border (rows 300-340,
  // columns 20-220).
  int inked = 0;
  for (int y = 302; y < 338 && y < p.last.h; ++y)
    for (int x = 22; x < 218 && x < p.last.w; ++x) inked += p.last.rgba[(size_t(y) * size_t(p.last.w) + size_t(x)) * 4] < 128;
  EXPECT_GT(inked, 50);
  // The wide embedded boxes are outlines: their top border runs across
  // the whole stage (the wide device box, whose image would be too large,
  // is left out).
  int border = 0;
  for (int x = 20; x < p.last.w; ++x) border += p.last.rgba[(size_t(10) * size_t(p.last.w) + size_t(x)) * 4] < 128;
  EXPECT_EQ(border, p.last.w - 20);
  // Peak resident size of the player (kilobytes, the largest child so
  // far): far below what any of the fields' full images would take.
  EXPECT_LT(after.ru_maxrss, std::getenv("ASAN_OPTIONS") ? 1500 * 1024 : 600 * 1024) << p.run.seconds << " s";
}

}  // namespace
}  // namespace tq
