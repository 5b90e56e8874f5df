/*
 * Checks the clip parser, the colour conversion, the device list and the paced session against
 * real files and handmade bytes. Clips from ffmpeg give an outside reference for pixels, while
 * small handmade ones are damaged in known places to reach particular error messages. The session
 * test drives a virtual clock by hand and waits for the capture thread after each step, so the
 * expected times are exact. Device list and clock are shared by the whole process, so the tests
 * using them reset them first.
 */
#include "standin/avfoundation/capture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "standin/host/host_clock.h"

namespace tq::standin::avfoundation {
namespace {

// A file that cannot be opened gives an empty string, which the size check in the caller then
// catches.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string tempDir() {
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not a
  // literal. On failure the result is an empty string.
  std::string pattern = testing::TempDir() + "y4mXXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// A clip written by hand: W x H 4:2:0 pictures whose planes hold `fill`.
std::string handClip(int w, int h, int frames, const std::string& extra = "") {
  std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F15:1 Ip A1:1" + extra + "\n";
  // For 8 x 6 this is 48 luma bytes plus two chroma planes of 12, 72 in all. The damage offsets in
  // the tests below depend on that number.
  const size_t planes = size_t(w) * h + 2 * size_t((w + 1) / 2) * size_t((h + 1) / 2);
  // Luma and chroma of picture f all hold the same value, 16 + f.
  for (int f = 0; f < frames; ++f) s += "FRAME\n" + std::string(planes, char(16 + f));
  return s;
}

// ffmpeg's own pictures (4:2:0 and grey), and its own conversion of them to
// BGRA: ours stays within 2 levels of libswscale's. At odd sizes the planes
// are read (chroma rounded up) but the pixels are not compared: libswscale
// then spreads 48 chroma columns over 95 pixels by its scale factor where
// each chroma sample covers two pixels here.
TEST(Y4mClip, MatchesFfmpegDecodeOfItsOwnFiles) {
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  const struct {
    int w, h;
    const char* pixFmt;
    bool comparePixels;
  } cases[] = {{96, 54, "yuv420p", true}, {95, 53, "yuv420p", false}, {64, 48, "gray", true}};
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    const std::string y4m = dir + "/clip-" + size + c.pixFmt + ".y4m", raw = y4m + ".bgra";
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + size +
                            ":rate=15 -frames:v 4 -pix_fmt " + c.pixFmt + " -strict -1 " + y4m +
                            " && ffmpeg -loglevel error -y -i " + y4m +
                            " -f rawvideo -pix_fmt bgra -sws_flags neighbor+accurate_rnd+full_chroma_int " + raw;
    // Needs an ffmpeg that the shell can find; without one the command returns non-zero and the
    // test fails here.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << size;
    std::string error;
    auto clip = Y4mClip::open(y4m, &error);
    ASSERT_TRUE(clip) << size << c.pixFmt << ": " << error;
    EXPECT_EQ(clip->width(), c.w);
    EXPECT_EQ(clip->height(), c.h);
    EXPECT_EQ(clip->fpsNum(), 15);
    EXPECT_EQ(clip->frameCount(), 4u);
    // The odd-sized case ends here, after its header and picture count have been checked.
    if (!c.comparePixels) continue;
    const std::string ref = readFile(raw);
    const size_t frameBytes = size_t(c.w) * c.h * 4;
    // Makes sure the reference holds four full pictures before the loops index into it.
    ASSERT_EQ(ref.size(), 4 * frameBytes);
    std::vector<uint8_t> ours(frameBytes);
    // Keeps the largest difference over all bytes of the four pictures, alpha included, so one bad
    // byte is enough to fail.
    int worst = 0;
    for (size_t f = 0; f < 4; ++f) {
      clip->copyBgra(f, ours.data(), size_t(c.w) * 4);
      for (size_t i = 0; i < frameBytes; ++i)
        worst = std::max(worst, std::abs(int(ours[i]) - int(uint8_t(ref[f * frameBytes + i]))));
    }
    EXPECT_LE(worst, 2) << size << " " << c.pixFmt;
  }
}

TEST(Y4mClip, RefusesDamagedFiles) {
  // Each picture takes 78 bytes: 6 for its FRAME line and 72 of planes. Cutting 5 leaves picture 1
  // with 67 of its 72 bytes; cutting 73 removes its planes and the newline, leaving a bare FRAME.
  // The zero-width case replaces the two bytes at offset 10, just after the magic, where "W8"
  // stands.
  const std::string good = handClip(8, 6, 2);
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"cut mid-picture", good.substr(0, good.size() - 5), "picture 1 is cut short"},
      {"cut in a FRAME line", good.substr(0, good.size() - 73), "picture 1 has no FRAME line"},
      {"header says larger", "YUV4MPEG2 W16 H6 F15:1" + handClip(8, 6, 1).substr(good.find('\n')),
       "picture 0 is cut short"},
      {"zero width", handClip(8, 6, 1).replace(10, 2, "W0"), "width '0'"},
      {"huge height", "YUV4MPEG2 W8 H99999999 F15:1\nFRAME\n", "height '99999999'"},
      {"zero rate", "YUV4MPEG2 W8 H6 F15:0\n", "frame rate '15:0'"},
      {"no rate", "YUV4MPEG2 W8 H6\n", "lacks"},
      {"4:4:4 10-bit", handClip(8, 6, 1, " C444p10"), "colour space '444p10'"},
      {"no pictures", "YUV4MPEG2 W8 H6 F15:1\n", "no pictures"},
      {"not y4m", "RIFF....", "not a YUV4MPEG2 file"},
      {"endless header", "YUV4MPEG2 " + std::string(5000, 'X'), "header line has no end"},
      {"garbage between", good + "JUNK\n", "picture 2 has no FRAME line"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Y4mClip::parse(c.bytes, &error)) << c.what;
    // Looks for a part of the message, so the wording around it can change without breaking the
    // case.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
  // The undamaged clip must still parse; otherwise the refusals above could come from a fault in
  // handClip itself.
  std::string error;
  auto clip = Y4mClip::parse(good, &error);
  ASSERT_TRUE(clip) << error;
  EXPECT_EQ(clip->frameCount(), 2u);
}

TEST(AVCaptureDevice, FilesBecomeDevicesAndBadOnesAreRefusedByName) {
  // The list belongs to the process, so devices left by earlier code would upset the count below.
  removeAllCaptureDevices();
  const std::string dir = tempDir();
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(dir + "/a.y4m", std::ios::binary) << handClip(8, 6, 1);
    std::ofstream(dir + "/bad.y4m", std::ios::binary) << handClip(8, 6, 1).substr(0, 40);
  }
  std::string error;
  EXPECT_TRUE(addCaptureDeviceFile(dir + "/a.y4m", &error)) << error;
  EXPECT_FALSE(addCaptureDeviceFile(dir + "/bad.y4m", &error));
  EXPECT_NE(error.find("bad.y4m': picture 0 is cut short"), std::string::npos) << error;
  const std::pair<std::string, const char*> unreadable[] = {
      {dir + "/missing.y4m", "cannot be read"}, {dir, "is not a file"}, {"/dev/zero", "is not a file"}};
  for (const auto& [path, why] : unreadable) {
    EXPECT_FALSE(addCaptureDeviceFile(path, &error)) << path;
    // The whole message is compared here, as the path and the reason are both known.
    EXPECT_EQ(error, "camera file '" + path + "': " + why);
  }
  // One device is expected: the refused files must not have left entries behind.
  auto devices = captureDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->localizedName(), "a.y4m");
  EXPECT_EQ(devices[0]->width(), 8);
  EXPECT_DOUBLE_EQ(devices[0]->frameRate(), 15.0);
  removeAllCaptureDevices();
}

// Pictures come at the clip's rate on the host clock, loop at its end, and
// a preset bounds their size.
TEST(AVCaptureSession, PacesPicturesByTheHostClockAndLoops) {
  host::hostClock().reset(host::ClockMode::Virtual);
  std::string error;
  auto clip = Y4mClip::parse(handClip(700, 500, 3), &error);
  ASSERT_TRUE(clip) << error;
  auto device = std::make_shared<AVCaptureDevice>("t", "t", std::move(clip));
  auto output = std::make_shared<AVCaptureVideoDataOutput>();
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::tuple<int64_t, uint8_t, int32_t, int32_t>> seen;
  output->setSampleBufferCallback([&](const SampleBuffer& s) {
    std::lock_guard<std::mutex> lock(m);
    // The bound keeps the centre: the sample starts 30 pixels in, 10 down.
    EXPECT_EQ(s.bytesPerRow, 700u * 4);
    // The negative index walks back from the cropped window to the first byte of the full picture,
    // 10 rows of 700 pixels and 30 more, 28120 bytes. It is valid because the sample points into
    // the session's full-size buffer.
    seen.emplace_back(s.timeMicros, s.bgra[-(10 * 700 + 30) * 4], s.width, s.height);
    cv.notify_all();
  });
  // Declared after the mutex, the condition variable and `seen`, so it is destroyed before them.
  // If an ASSERT returns early, its destructor joins the capture thread while the things the
  // callback uses still exist.
  AVCaptureSession session;
  EXPECT_FALSE(session.startRunning());  // no input, no output
  EXPECT_FALSE(session.setSessionPreset("AVCaptureSessionPreset123x45"));
  EXPECT_TRUE(session.setSessionPreset(AVCaptureSessionPreset640x480));
  ASSERT_TRUE(session.setInput(device));
  ASSERT_TRUE(session.setOutput(output));
  ASSERT_TRUE(session.startRunning());
  // A running session must refuse even a valid preset.
  EXPECT_FALSE(session.setSessionPreset(AVCaptureSessionPresetLow));
  auto waitFor = [&](size_t n) {
    std::unique_lock<std::mutex> lock(m);
    // The 20 seconds are real time and only keep a broken run from hanging. The predicate is
    // tested before waiting, so a picture that has already arrived is not missed.
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() >= n; });
  };
  // Picture 0 is due at the start itself and comes without moving the clock.
  ASSERT_TRUE(waitFor(1));
  for (int64_t step = 1; step <= 4; ++step) {
    // Only the main loop moves virtual time; wait for the capture thread's
    // busy token to go before the next step.
    while (host::hostClock().busyCount() > 0) std::this_thread::yield();
    // Integer division cuts off the fraction just as the session's due times do: 66666, 133333,
    // 200000, 266666. One microsecond less would leave the picture waiting.
    host::hostClock().advanceTo(step * 1000000 / 15);
    ASSERT_TRUE(waitFor(size_t(step) + 1));
  }
  // The capture thread is joined here, so `seen` can be read below without the lock.
  session.stopRunning();
  // Picture 0 and one for each of the four steps. The next would be due at 333333, which the clock
  // has not reached.
  ASSERT_EQ(seen.size(), 5u);
  // Y 16 + n is black-ish: the blue byte tells the pictures apart.
  for (size_t n = 0; n < seen.size(); ++n) {
    // No start time is added, so these values hold when the reset clock begins at 0.
    EXPECT_EQ(std::get<0>(seen[n]), int64_t(n) * 1000000 / 15);
    std::vector<uint8_t> px(700 * 500 * 4);
    // The clip has 3 pictures, so deliveries 3 and 4 are compared with pictures 0 and 1. The
    // expected byte comes from the same copyBgra that the session uses; the comparison with ffmpeg
    // above is what checks the conversion.
    Y4mClip::parse(handClip(700, 500, 3), &error)->copyBgra(n % 3, px.data(), 700 * 4);
    EXPECT_EQ(std::get<1>(seen[n]), px[0]) << n;
    EXPECT_EQ(std::get<2>(seen[n]), 640);
    EXPECT_EQ(std::get<3>(seen[n]), 480);
  }
}

}  // namespace
}  // namespace tq::standin::avfoundation
