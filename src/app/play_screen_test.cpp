// tq-play --renderer cpu: the rasterizer's frames reach the PNG files only
// through the GL screen output, the EAGL present and the host's screen
// image; every file equals the default (software) run's byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/play_test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

// Runs tq-play on one small movie with two renderers and compares the captures they leave. The
// fixture builds shapes.qpv into a bundle folder, play() runs it headless for 60 frames into a
// capture folder of its own, and expectSameCaptures() pairs the files of two such runs by name.
// The other tests use the same bundle for refused options, which end with status 2, and for a
// movie cut short. readFile() gives whole files as bytes, for comparing and for cutting.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PlayScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tq_play_screen_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bundle");
    testing::CommandRun w = testing::runCommand(std::string(TQ_MOVIEWRITER_PATH) + " build " +
                                                TQ_SHAPES_DEMO + " " + (dir_ / "bundle" / "shapes.qpv").string());
    ASSERT_EQ(w.status, 0) << w.out;
  }
  void TearDown() override { fs::remove_all(dir_); }

  testing::CommandRun play(const std::string& options, const std::string& capture) {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 60 " + options +
                               " --capture-dir " + (dir_ / capture).string() + " " +
                               (dir_ / "bundle").string() + " app:/shapes.qpv", 120);
  }

  // Both runs' folders hold the same files with the same bytes.
  void expectSameCaptures(const std::string& size, const std::string& renderer = "cpu") {
    // The folder name drops the seven characters of "--size ": "--size 1280x800" gives
    // soft1280x800 and cpu1280x800, while an empty size gives soft and cpu. One test can therefore
    // run two sizes without mixing their captures.
    testing::CommandRun soft = play(size, "soft" + size.substr(size.empty() ? 0 : 7));
    testing::CommandRun cpu =
        play("--renderer " + renderer + " " + size, "cpu" + size.substr(size.empty() ? 0 : 7));
    ASSERT_EQ(soft.status, 0) << soft.out;
    ASSERT_EQ(cpu.status, 0) << cpu.out;
    EXPECT_FALSE(cpu.has("Error #")) << cpu.out;
    fs::path a = dir_ / ("soft" + size.substr(size.empty() ? 0 : 7));
    fs::path b = dir_ / ("cpu" + size.substr(size.empty() ? 0 : 7));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(a)) names.push_back(e.path().filename().string());
    // Without a least number of files, two empty folders would pass. The equal counts below and
    // the look-up of each name together show that both folders hold the same names.
    ASSERT_GT(names.size(), 2u);
    EXPECT_EQ(names.size(), size_t(std::distance(fs::directory_iterator(b), fs::directory_iterator())));
    for (const std::string& n : names) {
      ASSERT_TRUE(fs::exists(b / n)) << n;
      // Compared as a plain bool, so a mismatch prints the file's name and not the bytes of two
      // PNGs.
      EXPECT_TRUE(readFile(a / n) == readFile(b / n)) << n << " differs" << size;
    }
  }

  fs::path dir_;
};

TEST_F(PlayScreen, CpuCapturesEqualTheSoftwareOnesAtTheMovieSizeAndLetterboxed) {
  expectSameCaptures("");
  expectSameCaptures("--size 1280x800");
}

// The direct context's frames go through a GL texture and a 1:1 draw and
// come back unchanged.
TEST_F(PlayScreen, DirectCapturesEqualTheSoftwareOnesAtTheStagesOwnSize) { expectSameCaptures("", "direct"); }

TEST_F(PlayScreen, RendererChoicesOutsideTheListAreRefused) {
  testing::CommandRun r = play("--renderer vulkan", "x");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.has("--renderer wants software, cpu, gl or direct")) << r.out;
  r = play("--renderer gl --gl-samples 3", "x");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.has("--gl-samples wants 0 or 4")) << r.out;
  // Run without play(), which would add --headless and --capture-dir and so avoid the refusal
  // asked for here.
  r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --window --renderer gl " + (dir_ / "bundle").string() +
                          " app:/shapes.qpv");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.has("needs --capture-dir, not --window")) << r.out;
  r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --window --renderer cpu " +
                          (dir_ / "bundle").string() + " app:/shapes.qpv");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.has("not with --window")) << r.out;
}

TEST_F(PlayScreen, ADamagedMovieEndsTheSameWayUnderBothRenderers) {
  std::string bytes = readFile(dir_ / "bundle" / "shapes.qpv");
  {
    std::ofstream out(dir_ / "bundle" / "shapes.qpv", std::ios::binary | std::ios::trunc);
    // A third of the file stays. The bytes were read before the truncating open, and the block
    // closes the stream, so both runs find the cut file fully written.
    out.write(bytes.data(), std::streamsize(bytes.size() / 3));
  }
  testing::CommandRun soft = play("", "soft_damaged");
  testing::CommandRun cpu = play("--renderer cpu", "cpu_damaged");
  EXPECT_EQ(soft.status, cpu.status) << soft.out << cpu.out;
  EXPECT_EQ(soft.count("frame "), cpu.count("frame "));
}

}  // namespace
}  // namespace tq
