// The library's decoder in its own process: the streams that crash the
// library end a decode with the sticky error and the process lives on; a
// killed or hung child ends its decode only; the pixels equal the library's
// own in-process path; several threads decode at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/jpegxr/codec.h"
#include "bitmap/jpegxr/container.h"
#include "bitmap/jpegxr/isolated_decode.h"
#include "bitmap/jpegxr/pixel_formats.h"

namespace tq {
namespace jxr_isolated_test {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened reads as zero bytes and not as an error, so a missing fixture shows
// only in what the caller checks next.
Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Every macroblock as delivered, padding included.
struct Delivered {
  // 256 * channels values per macroblock, appended in the order of delivery, so entry i of order
  // owns the i-th such run.
  std::vector<int32_t> values;
  std::vector<std::pair<int32_t, int32_t>> order;
  // -1 matches no row, so by default nothing is killed.
  int killAtRow = -1;
  // Overwritten with each macroblock; stays 0 when nothing was delivered or the decode ran in
  // process.
  pid_t child = 0;
  // Must be set before the decode starts: the callback uses it to tell how much of the buffer to
  // copy.
  size_t channels = 0;
};

void keep(JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer) {
  auto* d = static_cast<Delivered*>(codec->userData());
  d->order.push_back({column, row});
  d->values.insert(d->values.end(), buffer, buffer + 256 * d->channels);
  d->child = jxr::IsolationTesting::currentChild();
  // The signal goes out during the first macroblock of the row, while the decode is still running;
  // macroblocks the parent already holds may still arrive after it.
  if (row == d->killAtRow && column == 0) kill(d->child, SIGKILL);
}

// Image 0 of a container as the texture decoder and the fuzz target do.
int32_t decodeContainer(const Bytes& file, Delivered& out, bool inProcess = false) {
  JpegXrContainer container;
  if (container.parse(file.data(), file.size()) != 0 || container.imageCount() < 1) return container.error();
  int format = container.pixelFormat(0);
  uint32_t offset = container.imageOffset(0), count = container.imageByteCount(0);
  // Added in 64 bits, so that an offset and a count near 4 GiB cannot wrap around and pass the
  // check.
  if (uint64_t(offset) + count > file.size()) return -4;
  if (format < 0) return -5;
  // Formats with colorFormat 8 deliver four values a pixel whatever their sample count says; the
  // bridge's layoutOf makes the same choice.
  out.channels = kJpegXrPixelFormats[format].colorFormat == 8 ? 4 : kJpegXrPixelFormats[format].samples;
  JpegXrCodec* codec = JpegXrCodec::createDecoder();
  codec->setUserData(&out)->setOutputCallback(keep)->setUnsafeInProcessDecoding(inProcess);
  codec->setExpectedImage(format, container.imageWidth(0), container.imageHeight(0), container.alphaOffset(0) != 0,
                          false);
  // The alpha length is cut to what the file holds past its offset, so a container that claims too
  // much still gives the codec a range inside the buffer.
  if (container.alphaOffset(0) && container.alphaOffset(0) < file.size())
    codec->setAlphaCodestream(file.data() + container.alphaOffset(0),
                              std::min<size_t>(container.alphaByteCount(0), file.size() - container.alphaOffset(0)));
  int32_t r = codec->decode(file.data() + offset, count, false);
  // The return value and the codec's sticky error must agree on success and on failure.
  EXPECT_EQ(r, codec->error());
  JpegXrCodec::destroy(codec);
  return r;
}

std::string fixture(const char* name) { return std::string(TQ_JXR_TESTDATA) + "/" + name + ".jxr"; }

const char* const kFixtures[] = {
    "rgb20x17_lossless",      "rgb100x40_tiled2x2",       "bgra20x17_interleaved",
    "rgb100x40_q30_420_freq_o2", "grey40x24_q12",         "bgra100x40_planar_q10",
};

TEST(JpegXrIsolatedDecode, SameMacroblocksAsTheLibraryInProcess) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    Bytes file = readFile(fixture(name));
    Delivered isolated, direct;
    ASSERT_EQ(decodeContainer(file, isolated), 0);
    ASSERT_EQ(decodeContainer(file, direct, true), 0);
    EXPECT_NE(isolated.child, 0);
    EXPECT_EQ(direct.child, 0);
    EXPECT_EQ(isolated.order, direct.order);
    EXPECT_TRUE(isolated.values == direct.values);
  }
  // A waiting child serves the next decode.
  EXPECT_GE(jxr::IsolationTesting::idleChildren(), 1);
  // Two decodes in a row on one thread must report the same pid: the child went back to the idle
  // ones after the first and was picked again.
  Delivered a, b;
  ASSERT_EQ(decodeContainer(readFile(fixture("grey40x24_q12")), a), 0);
  ASSERT_EQ(decodeContainer(readFile(fixture("grey40x24_q12")), b), 0);
  EXPECT_EQ(a.child, b.child);
}

TEST(JpegXrIsolatedDecode, AStreamThatCrashesTheLibraryIsAnErrorAndTheProcessLivesOn) {
  // The first byte of this input is a selector and not image data: its low bit says that a
  // container follows, which starts at byte 1.
  Bytes input = readFile(std::string(TQ_JXR_LIBRARY_FAULTS) + "/jpegxr_highpass_run_segv");
  ASSERT_GT(input.size(), 1u);
  ASSERT_EQ(input[0] & 1, 1);  // a container
  Bytes file(input.begin() + 1, input.end());
  // The second round shows that a crash does not keep the next decode from reaching a child of its
  // own and failing in the same way.
  for (int round = 0; round < 2; ++round) {
    Delivered crashed;
    EXPECT_EQ(decodeContainer(file, crashed), -4);
  }
  // The crashed child was replaced.
  Delivered good;
  EXPECT_EQ(decodeContainer(readFile(fixture("rgb100x40_tiled2x2")), good), 0);
  // 100x40 pixels pad to 112x48, which is 7 columns by 3 rows of macroblocks, or 21.
  EXPECT_EQ(good.order.size(), 21u);
}

TEST(JpegXrIsolatedDecode, AKilledChildEndsItsDecodeOnly) {
  Bytes file = readFile(fixture("rgb100x40_q30_420_freq_o2"));  // three macroblock rows
  Delivered killed;
  killed.killAtRow = 0;
  EXPECT_EQ(decodeContainer(file, killed), -4);
  // The kill comes in row 0 of three, so the later rows cannot all arrive.
  EXPECT_LT(killed.order.size(), 21u);
  Delivered after;
  EXPECT_EQ(decodeContainer(file, after), 0);
  // A different pid shows that the dead child was not handed out again.
  EXPECT_NE(after.child, killed.child);
  EXPECT_EQ(after.order.size(), 21u);
}

TEST(JpegXrIsolatedDecode, AHungChildTimesOut) {
  Bytes file = readFile(fixture("grey40x24_q12"));
  // The limit holds for the whole process, so it is set back to 0 right after the timed decode;
  // otherwise the later decodes would run under 300 ms too.
  jxr::IsolationTesting::setTimeoutMs(300);
  jxr::IsolationTesting::hangNextDecode();
  auto start = std::chrono::steady_clock::now();
  Delivered hung;
  EXPECT_EQ(decodeContainer(file, hung), -4);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  jxr::IsolationTesting::setTimeoutMs(0);
  EXPECT_TRUE(hung.order.empty());
  // Far above the 300 ms limit to leave room for a slow machine, yet it still fails if the wait
  // was not cut short.
  EXPECT_LT(seconds, 30.0);
  Delivered after;
  EXPECT_EQ(decodeContainer(file, after), 0);
}

TEST(JpegXrIsolatedDecode, AChildThatReportsTheWrongRowIsKilled) {
  Bytes file = readFile(fixture("rgb100x40_q30_420_freq_o2"));
  // The hook acts on one request only, which is why the second decode below succeeds without any
  // reset.
  jxr::IsolationTesting::misreportNextDecode();
  Delivered lying;
  EXPECT_EQ(decodeContainer(file, lying), -4);
  EXPECT_TRUE(lying.order.empty());  // its first row is already the wrong one
  Delivered after;
  EXPECT_EQ(decodeContainer(file, after), 0);
  EXPECT_EQ(after.order.size(), 21u);
}

TEST(JpegXrIsolatedDecode, FourThreadsDecodeAtOnce) {
  std::vector<Bytes> files;
  // Filled in process before any thread starts and only read afterwards, so the threads share it
  // without a lock.
  std::vector<Delivered> want(std::size(kFixtures));
  for (size_t i = 0; i < std::size(kFixtures); ++i) {
    files.push_back(readFile(fixture(kFixtures[i])));
    ASSERT_EQ(decodeContainer(files[i], want[i], true), 0);
  }
  // One counter per thread: no two threads write the same element, and the main thread reads them
  // only after the joins.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        // Each thread starts at another file: thread 0 runs files 0 to 5, thread 3 runs 3, 4, 5,
        // 0, 1, 2. Six rounds over six files take every thread through all of them, with different
        // files in flight at the same time.
        size_t i = size_t(t + round) % files.size();
        Delivered got;
        if (decodeContainer(files[i], got) != 0 || got.values != want[i].values || got.order != want[i].order)
          ++mismatches[size_t(t)];
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace jxr_isolated_test
}  // namespace tq
