#include "media/stream/file_stream_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "media/stream/test_support.h"

namespace tq::stream {
namespace {

using testing::KdvWriter;

struct TempFile {
  std::FILE* f = std::tmpfile();
  explicit TempFile(const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
  }
  ~TempFile() { std::fclose(f); }
};

// A file of `n` tags, one every 10 ms, alternating sound and pictures;
// `offsets` gets where each tag starts.
KdvWriter tags(uint32_t n, std::vector<uint64_t>* offsets = nullptr) {
  KdvWriter w;
  for (uint32_t i = 0; i < n; ++i) {
    if (offsets) offsets->push_back(w.bytes.size());
    if (i % 2)
      w.video(i * 10, i % 10 == 1 ? 1 : 2);
    else
      w.audio(i * 10);
  }
  return w;
}

// Takes everything to the end: the tags' times, and how it ended.
FileStreamSource::Take drain(FileStreamSource& s, std::vector<uint32_t>* times) {
  for (;;) {
    MediaMessage* m = nullptr;
    const FileStreamSource::Take t = s.take(&m);
    if (t != FileStreamSource::Take::kMessage) return t;
    times->push_back(m->timestamp());
    m->release();
  }
}

// Until the thread filled the ring and waits for room.
void waitUntilFull(FileStreamSource& s) {
  for (int i = 0; i < 5000 && !(s.waitingForRoom() && s.queued() == FileStreamSource::kRingSlots - 1); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(FileStreamSource, FillsItsRingAheadAndWaitsForRoom) {
  const KdvWriter w = tags(600);
  TempFile file(w.bytes);
  FileStreamSource s(file.f, nullptr, w.bytes.size());
  // The thread reads ahead on its own until the ring is full, then waits.
  waitUntilFull(s);
  ASSERT_TRUE(s.waitingForRoom());
  EXPECT_EQ(s.queued(), FileStreamSource::kRingSlots - 1);
  // The reading thread goes by its name.
  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == "File stream";
  }
  EXPECT_TRUE(named);
  std::vector<uint32_t> times;
  for (int i = 0; i < 10; ++i) {
    MediaMessage* m = nullptr;
    ASSERT_EQ(s.take(&m), FileStreamSource::Take::kMessage);
    times.push_back(m->timestamp());
    m->release();
  }
  // Taking makes room, which the thread fills again.
  waitUntilFull(s);
  EXPECT_EQ(s.queued(), FileStreamSource::kRingSlots - 1);
  EXPECT_EQ(drain(s, &times), FileStreamSource::Take::kEnd);
  ASSERT_EQ(times.size(), 600u);
  for (uint32_t i = 0; i < 600; ++i) EXPECT_EQ(times[i], i * 10) << i;
}

// Large tags: the ring holds the payload bytes of its bound and one tag
// more, not 256 tags.
TEST(FileStreamSource, BoundsTheBytesItHoldsAhead) {
  KdvWriter w;
  const std::vector<uint8_t> megabyte(1 << 20, 0x22);
  for (uint32_t i = 0; i < 40; ++i) w.tag(18, i * 10, megabyte);
  TempFile file(w.bytes);
  FileStreamSource s(file.f, nullptr, w.bytes.size());
  const uint32_t bound = uint32_t(FileStreamSource::kRingBytes >> 20);
  for (int i = 0; i < 5000 && !(s.waitingForRoom() && s.queued() == bound); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(s.waitingForRoom());
  EXPECT_EQ(s.queued(), bound);
  std::vector<uint32_t> times;
  EXPECT_EQ(drain(s, &times), FileStreamSource::Take::kEnd);
  EXPECT_EQ(times.size(), 40u);
}

TEST(FileStreamSource, EndsWhereTheLastWholeTagEnds) {
  const KdvWriter whole = tags(5);
  KdvWriter lying = tags(5);
  // A tag that says it is 1 MB long in a file that ends after it.
  lying.bytes.insert(lying.bytes.end(), {9, 0x10, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0x12, 1, 2});
  std::vector<uint8_t> cut = whole.bytes;
  cut.resize(cut.size() - 9);
  KdvWriter early(true, 1, 5);
  early.audio(0);
  std::vector<uint8_t> foreign = {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'g', ' ', 'f', 'i', 'l', 'e'};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t tags;
    FileStreamSource::Take end;
  } cases[] = {
      {"whole", whole.bytes, 5, FileStreamSource::Take::kEnd},
      {"lying size", lying.bytes, 5, FileStreamSource::Take::kEnd},
      {"cut in the last tag", cut, 4, FileStreamSource::Take::kEnd},
      {"shorter than a header", {'K', 'D', 'V'}, 0, FileStreamSource::Take::kEnd},
      {"empty", {}, 0, FileStreamSource::Take::kEnd},
      {"foreign", foreign, 0, FileStreamSource::Take::kNotKdv},
      {"data offset inside the header", early.bytes, 0, FileStreamSource::Take::kNotKdv},
  };
  for (const Case& c : cases) {
    TempFile file(c.bytes);
    for (const uint64_t size : {uint64_t(c.bytes.size()), uint64_t(0)}) {
      FileStreamSource s(file.f, nullptr, size);
      std::vector<uint32_t> times;
      EXPECT_EQ(drain(s, &times), c.end) << c.name;
      EXPECT_EQ(times.size(), c.tags) << c.name << " size " << size;
      // The end stays the end.
      MediaMessage* m = nullptr;
      EXPECT_EQ(s.take(&m), c.end) << c.name;
    }
  }
}

TEST(FileStreamSource, SeeksBetweenReadsOnItsThread) {
  std::vector<uint64_t> offsets;
  const KdvWriter w = tags(600, &offsets);
  TempFile file(w.bytes);
  FileStreamSource s(file.f, nullptr, w.bytes.size());
  std::vector<uint32_t> times;
  for (int i = 0; i < 3; ++i) {
    MediaMessage* m = nullptr;
    ASSERT_EQ(s.take(&m), FileStreamSource::Take::kMessage);
    m->release();
  }
  // A request that leaves the position keeps what was read ahead.
  std::thread::id ranOn;
  EXPECT_FALSE(s.runBetweenReads([&] {
    ranOn = std::this_thread::get_id();
    return false;
  }));
  EXPECT_NE(ranOn, std::this_thread::get_id());
  MediaMessage* m = nullptr;
  ASSERT_EQ(s.take(&m), FileStreamSource::Take::kMessage);
  EXPECT_EQ(m->timestamp(), 30u);
  m->release();
  // To tag 400: nothing read ahead of the seek comes out.
  EXPECT_TRUE(s.runBetweenReads([&] {
    s.setPosition(offsets[400]);
    return true;
  }));
  ASSERT_EQ(s.take(&m), FileStreamSource::Take::kMessage);
  EXPECT_EQ(m->timestamp(), 4000u);
  m->release();
  // Back to the start after the end was reached: reading goes on.
  EXPECT_EQ(drain(s, &times), FileStreamSource::Take::kEnd);
  EXPECT_TRUE(s.runBetweenReads([&] {
    s.setPosition(offsets[0]);
    return true;
  }));
  times.clear();
  EXPECT_EQ(drain(s, &times), FileStreamSource::Take::kEnd);
  EXPECT_EQ(times.size(), 600u);
}

// Closing at any point of the reading (mid-read, ring full, after the
// end, with a seek just made) joins the thread and frees what it queued.
TEST(FileStreamSource, ClosesAtAnyPoint) {
  std::vector<uint64_t> offsets;
  const KdvWriter w = tags(2000, &offsets);
  TempFile file(w.bytes);
  for (int round = 0; round < 40; ++round) {
    auto s = std::make_unique<FileStreamSource>(file.f, nullptr, w.bytes.size());
    for (int i = 0; i < round * 13; ++i) {
      MediaMessage* m = nullptr;
      if (s->take(&m) != FileStreamSource::Take::kMessage) break;
      m->release();
      if (i == round * 7)
        s->runBetweenReads([&] {
          s->setPosition(offsets[size_t(round) * 37 % offsets.size()]);
          return true;
        });
    }
    s.reset();
  }
}

}  // namespace
}  // namespace tq::stream
