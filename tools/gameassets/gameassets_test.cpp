// The built game assets (the game-assets target's folder) against the
// committed list: every asset there with its kind and size, the task-line
// pictures on one canvas and baseline, the sounds decoded by our MP3
// decoder as ffmpeg decodes them, the packed worker movie as xz unpacks it,
// the fonts the DejaVu Sans file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cairo_pictures.h"
#include "pictures.h"
#include "platform/lzma/lzma_sdk.h"
#include "sound/codecs/mp3.h"
#include "sound/codecs/sound_format.h"
#include "standin/host/capture.h"

namespace {

namespace fs = std::filesystem;

const fs::path kAssets = TQ_GAME_ASSETS_DIR;

struct Asset {
  std::string kind, constant, name;
  std::vector<std::string> rest;  // the fields after the name
  std::string file;               // relative to the folder
};

std::vector<Asset> listed() {
  std::ifstream in(TQ_GAME_ASSET_LIST);
  std::vector<Asset> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    Asset a;
    words >> a.kind >> a.constant >> a.name;
    for (std::string w; words >> w;) a.rest.push_back(w);
    a.file = a.name;
    a.file[a.file.rfind('_')] = '.';
    if (a.kind == "sound" && a.rest[0] == "speak") a.file = a.rest[1] + "/" + a.file;
    out.push_back(a);
  }
  return out;
}

std::vector<uint8_t> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Rows [top, bottom] holding pixels of some alpha, or {-1, -1}.
std::pair<int, int> inkedRows(const std::vector<uint8_t>& rgba, int w, int h) {
  int top = -1, bottom = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (rgba[(size_t(y) * w + x) * 4 + 3] > 128) {
        if (top < 0) top = y;
        bottom = y;
      }
  return {top, bottom};
}

TEST(GameAssets, EveryAssetIsMadeWithItsKindAndSize) {
  const std::vector<Asset> assets = listed();
  std::map<std::string, int> kinds;
  for (const Asset& a : assets) ++kinds[a.kind];
  EXPECT_EQ(kinds["picture"], 198);  // the table's 194 and the notepad's four
  EXPECT_EQ(kinds["sound"], 52);
  EXPECT_EQ(kinds["data"], 1);
  EXPECT_EQ(kinds["font"], 2);
  const std::vector<uint8_t> dejavu = bytesOf(TQ_GAME_FONT);
  for (const Asset& a : assets) {
    SCOPED_TRACE(a.constant + " " + a.file);
    const fs::path path = kAssets / a.file;
    ASSERT_TRUE(fs::is_regular_file(path));
    if (a.kind == "picture") {
      int w = 0, h = 0;
      std::vector<uint8_t> rgba;
      ASSERT_EQ(tq::standin::host::readPng(path.string(), w, h, rgba), "");
      EXPECT_EQ(w, std::stoi(a.rest[0]));
      EXPECT_EQ(h, std::stoi(a.rest[1]));
      EXPECT_GE(inkedRows(rgba, w, h).first, 0) << "nothing drawn";
    } else if (a.kind == "sound") {
      const std::vector<uint8_t> mp3 = bytesOf(path);
      tq::Mp3FrameInfo info;
      ASSERT_GE(mp3.size(), 4u);
      ASSERT_TRUE(tq::mp3ParseFrameHeader(mp3.data(), &info));
      EXPECT_EQ(info.sampleRate, 22050);
      EXPECT_EQ(info.channels, 1);
    } else if (a.kind == "font") {
      EXPECT_EQ(bytesOf(path), dejavu);
    }
  }
  // The description embeds each once, bound to its constant's class.
  std::ifstream lines(kAssets / "assets.txt");
  std::map<std::string, int> tags;
  int symbols = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::string word = line.substr(0, line.find(' '));
    ++tags[word];
    if (word == "symbol") symbols += line.find(" AssetFactory_") != std::string::npos;
  }
  EXPECT_EQ(tags["image"], 198);
  EXPECT_EQ(tags["sound"], 52);
  EXPECT_EQ(tags["binary"], 1);
  EXPECT_EQ(tags["font"], 2);
  EXPECT_EQ(symbols, 253);
  const std::string versions = output("cat '" + (kAssets / "versions.txt").string() + "'");
  EXPECT_NE(versions.find("espeak-ng: eSpeak NG"), std::string::npos) << versions;
  EXPECT_NE(versions.find("libavcodec: Lavc"), std::string::npos) << versions;
}

// One canvas height and baseline for the task line: every digit, sign,
// bracket, comma and dot is 100 high, the digits' ink sits on the baseline
// at row 80 (what Operand's top alignment relies on) and the digits and signs are
// 60 wide.
TEST(GameAssets, TaskLinePicturesShareTheirCanvasAndBaseline) {
  for (const Asset& a : listed()) {
    if (a.kind != "picture" || a.rest[2] != "glyph") continue;
    SCOPED_TRACE(a.constant);
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_EQ(tq::standin::host::readPng((kAssets / a.file).string(), w, h, rgba), "");
    EXPECT_EQ(h, 100);
    const std::string& text = a.rest[3];
    const bool narrow = text == "," || text == "." || text == "(" || text == ")";
    EXPECT_EQ(w, narrow ? 30 : 60);
    const auto [top, bottom] = inkedRows(rgba, w, h);
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
      // Flat feet end on the row above the baseline; round ones overshoot
      // into it, as the font draws them.
      EXPECT_GE(bottom, 79);
      EXPECT_LE(bottom, 80);
      EXPECT_GE(top, 18);
      EXPECT_LE(top, 22);
    }
  }
}

// Every built picture beside cairo filling the same paths: edges differ by
// the coverage rules (our 4 x 4 samples, cairo's exact areas), the shapes
// and colours must coincide.
TEST(GameAssets, PicturesAgreeWithCairoDrawingTheSamePaths) {
  tq::gameassets::Face face(TQ_GAME_FONT);
  for (const Asset& a : listed()) {
    if (a.kind != "picture") continue;
    SCOPED_TRACE(a.constant);
    int w = 0, h = 0;
    std::vector<uint8_t> ours;
    ASSERT_EQ(tq::standin::host::readPng((kAssets / a.file).string(), w, h, ours), "");
    std::vector<std::string> fields = {a.kind, a.name};
    fields.insert(fields.end(), a.rest.begin(), a.rest.end());
    cairo_surface_t* surface = tq::gameassets::cairoPicture(tq::gameassets::describePicture(fields, face, w, h), w, h);
    const uint8_t* theirs = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int off = 0, far = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* o = &ours[(size_t(y) * w + x) * 4];
        const uint32_t t = *reinterpret_cast<const uint32_t*>(theirs + size_t(y) * stride + size_t(x) * 4);
        const int alpha = int(t >> 24);
        // cairo's premultiplied word, compared premultiplied.
        const int worst = std::max({std::abs(int(o[0]) * int(o[3]) / 255 - int((t >> 16) & 255)),
                                    std::abs(int(o[1]) * int(o[3]) / 255 - int((t >> 8) & 255)),
                                    std::abs(int(o[2]) * int(o[3]) / 255 - int(t & 255)), std::abs(int(o[3]) - alpha)});
        off += worst > 48;
        far += worst > 160;
      }
    cairo_surface_destroy(surface);
    // A picture a few pixels wide (a 4 x 4 dot) is mostly edge: up to
    // four of its edge pixels may differ by the coverage rules alone.
    EXPECT_LE(double(off), std::max(0.03 * w * h, 4.0)) << off;
    EXPECT_LT(double(far) / (w * h), 0.005) << far;
  }
}

// A translucent fill keeps its alpha over the empty canvas and blends over
// what an earlier path put down, as cairo composites the same paths: a
// builder that drew onto an opaque page gave (255, 127, 127, 255) for half
// red over nothing.
TEST(GameAssets, TranslucentFillsKeepTheirAlphaOverTheEmptyCanvas) {
  using tq::gameassets::FilledPath;
  using tq::gameassets::Segment;
  auto square = [](uint32_t rgb, int alpha, double x0, double y0, double x1, double y1) {
    FilledPath p;
    p.rgb = rgb;
    p.alpha = alpha;
    p.segments = {{0, x0, y0, 0, 0}, {1, x1, y0, 0, 0}, {1, x1, y1, 0, 0}, {1, x0, y1, 0, 0}, {1, x0, y0, 0, 0}};
    return p;
  };
  const int w = 40, h = 20;
  // Opaque blue on the right half; half red across the middle of both.
  const std::vector<FilledPath> paths = {square(0x0000ff, 255, 20, 0, 40, 20), square(0xff0000, 128, 4, 4, 36, 16)};
  const std::vector<uint8_t> png = tq::gameassets::drawPicture(paths, w, h);
  const fs::path file = fs::temp_directory_path() / ("tq-translucent-" + std::to_string(getpid()) + ".png");
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  int pw = 0, ph = 0;
  std::vector<uint8_t> ours;
  ASSERT_EQ(tq::standin::host::readPng(file.string(), pw, ph, ours), "");
  fs::remove(file);
  ASSERT_EQ(pw, w);
  ASSERT_EQ(ph, h);
  cairo_surface_t* surface = tq::gameassets::cairoPicture(paths, w, h);
  const uint8_t* theirs = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  struct Probe {
    int x, y;
    int a;  // expected alpha, within 2
  } probes[] = {{10, 10, 128}, {30, 10, 255}, {10, 1, 0}, {30, 1, 255}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    const uint8_t* o = &ours[(size_t(p.y) * w + p.x) * 4];
    const uint32_t t = *reinterpret_cast<const uint32_t*>(theirs + size_t(p.y) * stride + size_t(p.x) * 4);
    EXPECT_NEAR(int(o[3]), p.a, 2);
    EXPECT_NEAR(int(o[3]), int(t >> 24), 2);
    // Premultiplied channels against cairo's word.
    EXPECT_NEAR(int(o[0]) * int(o[3]) / 255, int((t >> 16) & 255), 2);
    EXPECT_NEAR(int(o[1]) * int(o[3]) / 255, int((t >> 8) & 255), 2);
    EXPECT_NEAR(int(o[2]) * int(o[3]) / 255, int(t & 255), 2);
  }
  cairo_surface_destroy(surface);
  // Half red over nothing is red at half alpha, not pink.
  const uint8_t* mid = &ours[(size_t(10) * w + 10) * 4];
  EXPECT_GE(int(mid[0]), 250);
  EXPECT_LE(int(mid[1]), 4);
}

// Our decoder (libmad, converted to the format word's rate) and ffmpeg's
// give the same samples of every sound, within the two decoders' rounding.
TEST(GameAssets, SoundsDecodeThroughOurDecoderAsFfmpegDecodesThem) {
  if (output("command -v ffmpeg").empty()) GTEST_SKIP() << "no ffmpeg";
  for (const Asset& a : listed()) {
    if (a.kind != "sound") continue;
    SCOPED_TRACE(a.constant + " " + a.file);
    const fs::path path = kAssets / a.file;
    std::vector<uint8_t> mp3 = bytesOf(path);
    tq::SoundData sound;
    sound.format = tq::soundFormatWord(tq::kCodecMp3, 2, true, false);
    sound.data = mp3.data();
    sound.dataLength = int32_t(mp3.size());
    sound.dataComplete = true;
    tq::Mp3SoundDecoder decoder;
    decoder.open(&sound, true, true);
    std::vector<int16_t> ours, block(1000);
    for (int idle = 0; idle < 3;) {
      const int32_t got = decoder.decode(block.data(), 1000);
      ours.insert(ours.end(), block.begin(), block.begin() + got);
      idle = got == 0 ? idle + 1 : 0;
    }
    const std::string raw = output("ffmpeg -v error -i '" + path.string() + "' -f s16le -ac 1 -ar 22050 -");
    std::vector<int16_t> theirs(raw.size() / 2);
    std::copy(raw.data(), raw.data() + theirs.size() * 2, reinterpret_cast<char*>(theirs.data()));
    ASSERT_GT(theirs.size(), 1000u);
    // ffmpeg drops the encoder's delay; our decoder leaves that to the
    // sound's seek count. Align on the delay ffprobe reports (or none).
    const size_t n = std::min(ours.size(), theirs.size());
    EXPECT_LE(std::max(ours.size(), theirs.size()) - n, 2u * 1152) << ours.size() << " " << theirs.size();
    double best = 1e300;
    size_t bestShift = 0;
    for (size_t shift = 0; shift <= 1152 && shift < ours.size(); ++shift) {
      double error = 0, energy = 0;
      const size_t m = std::min(ours.size() - shift, theirs.size());
      for (size_t i = 0; i < m; ++i) {
        const double d = double(ours[i + shift]) - theirs[i];
        error += d * d;
        energy += double(theirs[i]) * theirs[i];
      }
      const double relative = error / std::max(energy, 1.0);
      if (relative < best) best = relative, bestShift = shift;
    }
    EXPECT_LT(best, 1e-3) << "shift " << bestShift;
    double energy = 0;
    for (int16_t s : theirs) energy += double(s) * s;
    EXPECT_GT(std::sqrt(energy / theirs.size()), 300) << "silent";
  }
}

TEST(GameAssets, TheWorkerMovieUnpacksAsOurDecoderAndXzUnpackIt) {
  const std::vector<uint8_t> packed = bytesOf(kAssets / "vecl.dat");
  const std::vector<uint8_t> worker = bytesOf(TQ_GAME_WORKER_MOVIE);
  ASSERT_GE(packed.size(), 13u);
  ASSERT_FALSE(worker.empty());
  // The unpacked length in the header's low word, its high word 0.
  EXPECT_EQ(uint32_t(packed[5]) | uint32_t(packed[6]) << 8 | uint32_t(packed[7]) << 16 | uint32_t(packed[8]) << 24,
            worker.size());
  EXPECT_EQ(packed[9] | packed[10] | packed[11] | packed[12], 0);
  // Our decoder (the one behind ByteArray.uncompress) reads it whole.
  std::vector<uint8_t> ours(worker.size());
  size_t produced = ours.size(), consumed = packed.size() - 13;
  tq::lzma::Status status = tq::lzma::Status::kNotSpecified;
  EXPECT_EQ(tq::lzma::decodeOneShot(ours.data(), &produced, packed.data() + 13, &consumed, packed.data(),
                                    tq::lzma::Finish::kEnd, &status),
            tq::lzma::kOk);
  EXPECT_EQ(produced, worker.size());
  EXPECT_EQ(ours, worker);
  if (output("command -v xz").empty()) GTEST_SKIP() << "no xz";
  const std::string unpacked = output("xz --format=lzma -dc '" + (kAssets / "vecl.dat").string() + "'");
  EXPECT_EQ(std::vector<uint8_t>(unpacked.begin(), unpacked.end()), worker);
}

}  // namespace
