// tq-play's text fields against HarfBuzz: the text movie traces the left
// edge and width of every character of a kerned line in the default sans
// face; HarfBuzz shapes the same string with the font fontconfig gives for
// "sans-serif" at the same pixel size. Without HarfBuzz, or where the sans
// face is not DejaVu Sans, the comparison is skipped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

#if defined(TQ_HAVE_HARFBUZZ)
#include <hb.h>
#endif

namespace textdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::MovieWriter;

const char kTextDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint8_t> textMovie() {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "",
                                                                             testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Doc"}});
  w.showFrame().showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

std::string sansFamilyFile() {
  FILE* p = ::popen("fc-match -f '%{file}' sans-serif 2>/dev/null", "r");
  if (!p) return "";
  char buffer[512] = {};
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, p);
  ::pclose(p);
  return std::string(buffer, n);
}

#if defined(TQ_HAVE_HARFBUZZ)
// Left edges (1/64 px, cumulative) of each character as HarfBuzz places it.
std::vector<int32_t> peerEdges(const std::string& file, const std::u16string& text, int px, bool kerning) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  hb_blob_t* blob = hb_blob_create(bytes.data(), unsigned(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_font_set_scale(font, px * 64, px * 64);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), 0, int(text.size()));
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer);
  hb_feature_t noKern;
  hb_feature_from_string("-kern", -1, &noKern);
  hb_shape(font, buffer, kerning ? nullptr : &noKern, kerning ? 0 : 1);
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
  std::vector<int32_t> advance(text.size(), 0);
  for (unsigned k = 0; k < n; ++k) advance[info[k].cluster] += pos[k].x_advance;
  std::vector<int32_t> edges;
  int32_t x = 0;
  for (int32_t a : advance) {
    edges.push_back(x);
    x += a;
  }
  edges.push_back(x);
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return edges;
}
#endif

TEST(PlayTextTest, CharacterEdgesOfAKernedLineFollowHarfBuzz) {
#if !defined(TQ_HAVE_HARFBUZZ)
  GTEST_SKIP() << "HarfBuzz is not installed";
#else
  const std::string file = sansFamilyFile();
  if (file.find("DejaVuSans.ttf") == std::string::npos || !fs::exists(kTextDejaVu))
    GTEST_SKIP() << "sans-serif is not DejaVu Sans here (" << file << ")";
  const fs::path bundle = fs::temp_directory_path() / ("tq-play-text-" + std::to_string(::getpid()));
  fs::remove_all(bundle);
  fs::create_directories(bundle / "app");
  fs::create_directories(bundle / "frames");
  {
    const std::vector<uint8_t> movie = textMovie();
    std::ofstream out(bundle / "app" / "text.qpv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  }
  const testing::CommandRun r =
      testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --capture-dir " + (bundle / "frames").string() +
                          " --frames 2 " + (bundle / "app").string() + " app:/text.qpv");
  fs::remove_all(bundle);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  const size_t at = traced.find("trace: peer ");
  ASSERT_NE(at, std::string::npos) << traced;
  std::istringstream line(traced.substr(at + 12, traced.find('\n', at) - at - 12));
  std::vector<int32_t> left, width;
  std::string item;
  double textWidth = 0;
  while (line >> item) {
    const size_t colon = item.find(':');
    if (colon == std::string::npos) {
      textWidth = std::stod(item);
      break;
    }
    left.push_back(std::stoi(item.substr(0, colon)));
    width.push_back(std::stoi(item.substr(colon + 1)));
  }
  const std::u16string text = u"AVATAR Wave, To";
  ASSERT_EQ(left.size(), text.size()) << traced;
  const std::vector<int32_t> edges = peerEdges(kTextDejaVu, text, 16, true);
  const std::vector<int32_t> plain = peerEdges(kTextDejaVu, text, 16, false);
  // The field's text starts after its 2-pixel gutter; its positions are
  // whole pixels of the 1/64-pixel sums.
  // The line is one where kerning moves characters by a pixel or more.
  bool kerned = false;
  for (size_t i = 0; i < edges.size(); ++i) kerned = kerned || std::abs(edges[i] - plain[i]) >= 64;
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_NEAR(left[i] - 2, edges[i] / 64.0, 1.0) << "character " << i;
    EXPECT_NEAR(width[i], (edges[i + 1] - edges[i]) / 64.0, 1.0) << "character " << i;
  }
  EXPECT_TRUE(kerned);
  EXPECT_NEAR(textWidth, edges.back() / 64.0, 1.0);
#endif
}

}  // namespace
}  // namespace tq
