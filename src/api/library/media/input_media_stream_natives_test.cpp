// The input media stream in a player toplevel, fed by data sources made
// here: the steps of 8,192 bytes, the reads' checks (2029 before the
// source is loaded, 2030 past what is available, nothing consumed), the
// byte order, a source that is missing, fails to load or is empty, and a
// close and a new open while the reader runs. Events need script
// listeners; the tq-play runs of the camera roll hear them. Here what a
// missing listener makes of an error (the player's trace) is checked.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/library/api_player_fixture.h"
#include "api/library/media/CameraRoll.native.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/class_closure.h"

namespace tq {
namespace {

using api::natives::InputMediaStreamObject;

class FailingSource final : public ios::MediaBufferSource {
 public:
  FailingSource() : MediaBufferSource({1, 2, 3}) {}
  bool load() override { return false; }
};

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + 3);
  return bytes;
}

class InputMediaStreamTest : public ApiPlayerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    makeToplevel();
    core()->setTraceSink([this](std::string_view line) { traced.emplace_back(line); });
  }
  void TearDown() override {
    hold_.reset();
    top_.reset();
    stopPlayer();
    endGlobals();
  }
  InputMediaStreamObject* make(std::unique_ptr<ios::MediaBufferSource> source) {
    Atom argv[1] = {kNullObjectAtom};
    auto* s = static_cast<InputMediaStreamObject*>(atomPointer(core()->apiClass(top(), 808)->construct(0, argv)));
    hold_ = std::make_unique<GCRootRC<InputMediaStreamObject>>(player_->collector(), s);
    s->attachSource(std::move(source));
    return s;
  }
  // Delivers the player's messages until `done` holds (bounded in real
  // time: the reader is a thread), recording each new bytesAvailable.
  void pumpUntil(InputMediaStreamObject* s, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      player_->deliverQueuedMessages();
      if (s->streamCore() && raised([&] { s->get_bytesAvailable(); }) == 0) {
        const uint32_t n = s->get_bytesAvailable();
        if (seen.empty() || seen.back() != n) seen.push_back(n);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  bool tracedLine(const std::string& text) const {
    for (const std::string& line : traced)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> traced;
  std::vector<uint32_t> seen;
  std::unique_ptr<GCRootRC<InputMediaStreamObject>> hold_;
};

TEST_F(InputMediaStreamTest, BytesComeInStepsAndReadsTakeOnlyWhatIsThere) {
  const std::vector<uint8_t> data = pattern(20000);
  InputMediaStreamObject* s = make(std::make_unique<ios::MediaBufferSource>(data));
  // Nothing is loaded before the open: every read is 2029.
  EXPECT_EQ(raised([&] { s->get_bytesAvailable(); }), 2029);
  EXPECT_EQ(raised([&] { s->readByte(); }), 2029);
  s->open();
  pumpUntil(s, [&] { return !seen.empty() && seen.back() == 20000; });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 20000u);
  // Every step seen is one of the reader's (a step may pass between polls).
  for (uint32_t n : seen) EXPECT_TRUE(n == 0 || n == 8192 || n == 16384 || n == 20000) << n;

  EXPECT_EQ(raised([&] { s->readUTFBytes(19996); }), 0);
  EXPECT_EQ(s->get_bytesAvailable(), 4u);
  // Ten bytes with four there: 2030, and the four are still there.
  EXPECT_EQ(raised([&] { s->readUTFBytes(10); }), 2030);
  EXPECT_EQ(s->get_bytesAvailable(), 4u);
  const uint32_t bigEndian = uint32_t(data[19996]) << 24 | uint32_t(data[19997]) << 16 |
                             uint32_t(data[19998]) << 8 | data[19999];
  EXPECT_EQ(s->readUnsignedInt(), bigEndian);
  EXPECT_EQ(raised([&] { s->readBoolean(); }), 2030);
  // A refused setting keeps the old one.
  EXPECT_EQ(raised([&] { s->set_endian(core()->internStringUTF8("middle")); }), 2008);
  EXPECT_EQ(raised([&] { s->set_endian(nullptr); }), 2007);
  EXPECT_EQ(raised([&] { s->set_objectEncoding(1); }), 2008);
  EXPECT_EQ(s->get_objectEncoding(), 3u);
  EXPECT_FALSE(tracedLine("Error #"));
}

TEST_F(InputMediaStreamTest, ALittleEndianStreamReadsItsWordsSo) {
  const std::vector<uint8_t> data = pattern(8);
  InputMediaStreamObject* s = make(std::make_unique<ios::MediaBufferSource>(data));
  s->set_endian(core()->internStringUTF8("littleEndian"));
  s->open();
  pumpUntil(s, [&] { return !seen.empty() && seen.back() == 8; });
  EXPECT_EQ(s->readUnsignedShort(), uint32_t(data[1]) << 8 | data[0]);
  EXPECT_EQ(s->readShort(), int32_t(int16_t(uint16_t(data[3]) << 8 | data[2])));
  EXPECT_EQ(s->readInt(), int32_t(uint32_t(data[7]) << 24 | uint32_t(data[6]) << 16 | uint32_t(data[5]) << 8 | data[4]));
}

// A source that is missing or cannot be loaded: one "ioError" 2032 (with
// no listener, the player's trace says so) and reads stay 2029. An empty
// source completes at once with nothing to read.
TEST_F(InputMediaStreamTest, SourcesThatGiveNothingEndTheStream) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<ios::MediaBufferSource>()> source;
    bool error;
  } cases[] = {
      {"no source", [] { return nullptr; }, true},
      {"a failing load", [] { return std::make_unique<FailingSource>(); }, true},
      {"an empty source", [] { return std::make_unique<ios::MediaBufferSource>(std::vector<uint8_t>{}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    traced.clear();
    seen.clear();
    InputMediaStreamObject* s = make(c.source());
    s->open();
    if (c.error) {
      pumpUntil(s, [&] { return tracedLine("Error #2032"); });
      EXPECT_TRUE(tracedLine("Error #2044: Unhandled ioError:. text=Error #2032: Stream Error.")) << c.what;
      EXPECT_EQ(raised([&] { s->readByte(); }), 2029);
    } else {
      pumpUntil(s, [&] { return !seen.empty(); });
      ASSERT_EQ(seen, std::vector<uint32_t>{0});
      EXPECT_EQ(raised([&] { s->readByte(); }), 2030);
      EXPECT_FALSE(tracedLine("Error #"));
    }
    // Closing a stream that has ended does nothing.
    s->close();
  }
}

// A close while the reader runs, then a new open: the bytes are announced
// again from the start and can all be read; an open while the stream reads
// changes nothing.
TEST_F(InputMediaStreamTest, ACloseWhileReadingAndANewOpenStartOver) {
  const std::vector<uint8_t> data = pattern(100000);
  InputMediaStreamObject* s = make(std::make_unique<ios::MediaBufferSource>(data));
  s->open();
  s->open();
  pumpUntil(s, [&] { return !seen.empty() && seen.back() > 0; });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(raised([&] { s->readUTFBytes(100); }), 0);
  s->close();
  s->close();
  player_->deliverQueuedMessages();
  s->open();
  seen.clear();
  pumpUntil(s, [&] { return !seen.empty() && seen.back() == 100000; });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100000u) << "the read position went back to the start";
  EXPECT_EQ(raised([&] { s->readUTFBytes(100000); }), 0);
  EXPECT_FALSE(tracedLine("Error #"));
}

// The stream goes while its reader runs (its last reference dropped and
// the player stopped): the reader ends, nothing is delivered after.
TEST_F(InputMediaStreamTest, AStreamDroppedWhileReadingEndsItsReader) {
  InputMediaStreamObject* s = make(std::make_unique<ios::MediaBufferSource>(pattern(1 << 20)));
  s->open();
  player_->deliverQueuedMessages();
  hold_.reset();
}

}  // namespace
}  // namespace tq
