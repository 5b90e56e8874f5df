#include "media/stream/file_playback_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "media/file/byte_source.h"
#include "media/stream/mp4_tag_source.h"
#include "media/stream/test_support.h"

namespace tq::stream {
namespace {

using testing::KdvWriter;
using Take = FilePlaybackSource::Take;

constexpr uint32_t kNewest = 51;

// A file of `n` tags, one every 10 ms, alternating sound and pictures (a
// key frame every tenth tag).
KdvWriter tags(uint32_t n) {
  KdvWriter w;
  for (uint32_t i = 0; i < n; ++i) {
    if (i % 2)
      w.video(i * 10, i % 10 == 1 ? 1 : 2);
    else
      w.audio(i * 10);
  }
  return w;
}

std::vector<uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(TQ_MEDIA_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The ways bytes reach a source: a file by path (opened by the caller, as
// the player does), a data-input object's bytes, a URL's data arriving in
// pieces.
enum class Via { kPath, kBytes, kUrl };
const char* name(Via v) { return v == Via::kPath ? "path" : v == Via::kBytes ? "bytes" : "url"; }

struct TempPath {
  std::string path = std::filesystem::temp_directory_path() / ("fps_" + std::to_string(::getpid()) + "_" +
                                                               std::to_string(reinterpret_cast<uintptr_t>(this)));
  explicit TempPath(const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  ~TempPath() { std::filesystem::remove(path); }
};

void open(FilePlaybackSource& s, Via via, const std::vector<uint8_t>& bytes, size_t piece = 1000) {
  if (via == Via::kPath) {
    TempPath file(bytes);
    s.openPath(PathString(), ::open(file.path.c_str(), O_RDONLY));
    // (Opened on the thread from the descriptor; the name may go.)
    s.settle();
  } else if (via == Via::kBytes) {
    s.openBytes(bytes.data(), bytes.size());
  } else {
    s.openUrl();
    for (size_t at = 0; at < bytes.size(); at += piece)
      s.appendData(bytes.data() + at, std::min(piece, bytes.size() - at), int64_t(bytes.size()));
    s.appendData(nullptr, 0, 0);
  }
  s.settle();
}

// Takes everything to the end: the tags' times, and how it ended.
Take drain(FilePlaybackSource& s, std::vector<uint32_t>* times) {
  for (;;) {
    MediaMessage* m = nullptr;
    const Take t = s.take(&m);
    if (t != Take::kMessage) return t;
    times->push_back(m->timestamp());
    m->release();
  }
}

TEST(FilePlaybackSource, FillsItsRingAheadAndWaitsForRoom) {
  const KdvWriter w = tags(600);
  FilePlaybackSource s(kNewest, true);
  open(s, Via::kBytes, w.bytes);
  EXPECT_EQ(s.takeEvents() & FilePlaybackSource::kPlayStart, FilePlaybackSource::kPlayStart);
  EXPECT_EQ(s.format(), FilePlaybackSource::Format::kKdv);
  // The thread read ahead on its own until the ring was full.
  EXPECT_TRUE(s.waitingForRoom());
  const uint32_t full = s.queued();
  EXPECT_GE(full, FilePlaybackSource::kRingSlots - 3);
  // The reading thread goes by its name.
  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    named = named || n == "File stream";
  }
  EXPECT_TRUE(named);
  std::vector<uint32_t> times;
  for (int i = 0; i < 10; ++i) {
    MediaMessage* m = nullptr;
    ASSERT_EQ(s.take(&m), Take::kMessage);
    times.push_back(m->timestamp());
    m->release();
  }
  // Taking makes room, which the thread fills again.
  s.settle();
  EXPECT_EQ(s.queued(), full);
  EXPECT_EQ(drain(s, &times), Take::kEnd);
  ASSERT_EQ(times.size(), 600u);
  for (uint32_t i = 0; i < 600; ++i) EXPECT_EQ(times[i], i * 10) << i;
}

// Large tags: the ring holds the payload bytes of its bound and one tag
// more, not 256 tags.
TEST(FilePlaybackSource, BoundsTheBytesItHoldsAhead) {
  KdvWriter w;
  const std::vector<uint8_t> megabyte(1 << 20, 0x22);
  for (uint32_t i = 0; i < 40; ++i) w.tag(18, i * 10, megabyte);
  FilePlaybackSource s(kNewest, true);
  open(s, Via::kPath, w.bytes);
  EXPECT_TRUE(s.waitingForRoom());
  EXPECT_EQ(s.queued(), uint32_t(FilePlaybackSource::kRingBytes >> 20));
  std::vector<uint32_t> times;
  EXPECT_EQ(drain(s, &times), Take::kEnd);
  EXPECT_EQ(times.size(), 40u);
}

// Good and damaged files through each byte source: what plays, and the
// events the thread raised.
TEST(FilePlaybackSource, RecognisesGoodAndDamagedFilesThroughEachSource) {
  const KdvWriter whole = tags(5);
  KdvWriter lying = tags(5);
  // A tag that says it is 1 MB long in a file that ends after it.
  lying.bytes.insert(lying.bytes.end(), {9, 0x10, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0x12, 1, 2});
  std::vector<uint8_t> cut = whole.bytes;
  cut.resize(cut.size() - 9);
  KdvWriter early(true, 1, 5);
  early.audio(0);
  const std::vector<uint8_t> foreign = {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'g', ' ', 'f', 'i', 'l', 'e'};
  const std::vector<uint8_t> mp4 = fixture("av_plain.mp4");
  std::vector<uint8_t> mp4Cut(mp4.begin(), mp4.begin() + 2000);
  std::vector<uint8_t> huge = mp4;
  // The first box claims four gigabytes.
  huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
  const std::vector<uint8_t> playlist = {'#', 'E', 'X', 'T', 'M', '3', 'U', '\n', 'a', '.', 't', 's', '\n'};
  using F = FilePlaybackSource;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t messages;
    uint32_t events;
    // What a URL's data gives instead, when it differs.
    uint32_t urlEvents = ~0u;
  } cases[] = {
      {"whole", whole.bytes, 5, F::kPlayStart},
      {"lying size", lying.bytes, 5, F::kPlayStart},
      {"cut in the last tag", cut, 4, F::kPlayStart},
      {"header alone", KdvWriter().bytes, 0, F::kPlayStart},
      // Too little for any header: an empty stream, not a foreign one.
      // (A URL that brings so little brought no stream.)
      {"shorter than a header", {'K', 'D', 'V'}, 0, F::kPlayStart, F::kStreamNotFound},
      {"empty", {}, 0, F::kPlayStart, F::kStreamNotFound},
      {"foreign", foreign, 0, F::kStreamNotFound},
      {"data offset inside the header", early.bytes, 0, F::kStreamNotFound},
      {"mp4 cut in its movie box", mp4Cut, 0, F::kStructureInvalid},
      {"mp4 claiming a huge box", huge, 0, F::kStructureInvalid},
      {"playlist", playlist, 0, 0},
  };
  for (const Via via : {Via::kPath, Via::kBytes, Via::kUrl}) {
    for (const Case& c : cases) {
      FilePlaybackSource s(kNewest, true);
      open(s, via, c.bytes, 7);
      const uint32_t want = via == Via::kUrl && c.urlEvents != ~0u ? c.urlEvents : c.events;
      EXPECT_EQ(s.takeEvents() & F::kEventBits, want) << c.name << " via " << name(via);
      std::vector<uint32_t> times;
      const Take end = drain(s, &times);
      EXPECT_EQ(times.size(), c.messages) << c.name << " via " << name(via);
      if (want == F::kPlayStart) {
        EXPECT_EQ(end, Take::kEnd) << c.name << " via " << name(via);
        // The end stays the end.
        MediaMessage* m = nullptr;
        EXPECT_EQ(s.take(&m), Take::kEnd) << c.name;
      }
    }
  }
}

// An MP4 file is recognised and its movie box read on the thread; its
// messages are those of its sample index read directly.
TEST(FilePlaybackSource, PlaysAnMp4FileAsItsSampleIndexDoes) {
  for (const char* file : {"av_plain.mp4", "av_frag.mp4"}) {
    const std::vector<uint8_t> bytes = fixture(file);
    PagedMemoryByteSource direct;
    direct.write(bytes.data(), bytes.size());
    Mp4TagSource index(&direct, true);
    ASSERT_EQ(index.open(int64_t(bytes.size())), Mp4TagSource::Open::kReady) << file;
    std::vector<std::vector<uint8_t>> expected;
    for (std::vector<uint8_t> tag; index.next(&tag, int64_t(bytes.size()), false) == Mp4TagSource::Next::kTag;)
      expected.push_back(tag);
    for (const Via via : {Via::kPath, Via::kBytes, Via::kUrl}) {
      FilePlaybackSource s(kNewest, true);
      open(s, via, bytes, 4096);
      EXPECT_EQ(s.takeEvents() & FilePlaybackSource::kEventBits, FilePlaybackSource::kPlayStart);
      EXPECT_EQ(s.format(), FilePlaybackSource::Format::kMp4);
      size_t n = 0;
      for (MediaMessage* m = nullptr; s.take(&m) == Take::kMessage; ++n) {
        ASSERT_LT(n, expected.size()) << file;
        const std::vector<uint8_t>& e = expected[n];
        EXPECT_EQ(std::vector<uint8_t>(m->header, m->header + 11), std::vector<uint8_t>(e.begin(), e.begin() + 11));
        EXPECT_TRUE(std::equal(m->data(), m->data() + m->length(), e.begin() + 11)) << file << " message " << n;
        m->release();
      }
      EXPECT_EQ(n, expected.size()) << file << " via " << name(via);
    }
  }
}

// A stream that played a file of no known kind plays a good one next.
TEST(FilePlaybackSource, AnUnknownFileThenAGoodOneOnTheSameSource) {
  FilePlaybackSource s(kNewest, true);
  const std::vector<uint8_t> foreign(64, 'x');
  const KdvWriter good = tags(20);
  for (const Via via : {Via::kPath, Via::kBytes, Via::kUrl}) {
    open(s, via, foreign);
    EXPECT_EQ(s.takeEvents() & FilePlaybackSource::kEventBits, FilePlaybackSource::kStreamNotFound) << name(via);
    open(s, via, good.bytes);
    EXPECT_EQ(s.takeEvents() & FilePlaybackSource::kEventBits, FilePlaybackSource::kPlayStart) << name(via);
    std::vector<uint32_t> times;
    EXPECT_EQ(drain(s, &times), Take::kEnd);
    EXPECT_EQ(times.size(), 20u) << name(via);
  }
}

// URL data: the end of the stream before any byte is not found at once;
// data comes in pieces and reading waits for a tag's last byte.
TEST(FilePlaybackSource, UrlDataArrivesInPieces) {
  {
    FilePlaybackSource s(kNewest, true);
    s.openUrl();
    s.appendData(nullptr, 0, -1);
    s.settle();
    EXPECT_EQ(s.takeEvents() & FilePlaybackSource::kEventBits, FilePlaybackSource::kStreamNotFound);
  }
  const KdvWriter w = tags(30);
  FilePlaybackSource s(kNewest, true);
  s.openUrl();
  // Half the file: the tags that came whole, then a wait.
  const size_t half = w.bytes.size() / 2;
  s.appendData(w.bytes.data(), half, int64_t(w.bytes.size()));
  s.settle();
  EXPECT_EQ(s.takeEvents() & FilePlaybackSource::kEventBits, FilePlaybackSource::kPlayStart);
  std::vector<uint32_t> times;
  EXPECT_EQ(drain(s, &times), Take::kNone);
  const size_t first = times.size();
  EXPECT_GT(first, 5u);
  EXPECT_LT(first, 30u);
  EXPECT_EQ(s.availableSize(), int64_t(half));
  EXPECT_EQ(s.expectedSize(), int64_t(w.bytes.size()));
  s.appendData(w.bytes.data() + half, w.bytes.size() - half, int64_t(w.bytes.size()));
  s.appendData(nullptr, 0, 0);
  s.settle();
  EXPECT_EQ(s.pendingBytes(), 0u);
  EXPECT_EQ(drain(s, &times), Take::kEnd);
  ASSERT_EQ(times.size(), 30u);
  for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(times[i], i * 10);
}

uint32_t seekTo(FilePlaybackSource& s, uint32_t ms, uint32_t* events) {
  s.seek(ms);
  s.settle();
  *events = s.takeEvents();
  return s.landing();
}

// Seeks in a KDV file: the first key frame from the last tag at or before
// the time on, indexed as read or scanned forward from the tag headers;
// past the data refused with the newest key frame's time, the file
// reading on where it was.
TEST(FilePlaybackSource, SeeksInAKdvFile) {
  // Key frames at 10, 110, 210, ...; 600 tags to 5990 ms.
  const KdvWriter w = tags(600);
  using F = FilePlaybackSource;
  struct Case {
    uint32_t target;
    bool landed;
    uint32_t at;
  } cases[] = {
      // The last tag at or before the time, then its first key frame on.
      {0, true, 10},      {10, true, 10},     {15, true, 10},     {25, true, 110},   {110, true, 110},
      {4000, true, 4010}, {4095, true, 4110}, {5911, true, 5910}, {5921, false, 0},  {99999, false, 0},
  };
  for (const Via via : {Via::kPath, Via::kBytes, Via::kUrl}) {
    FilePlaybackSource s(kNewest, true);
    open(s, via, w.bytes);
    s.takeEvents();
    for (const Case& c : cases) {
      uint32_t events = 0;
      const uint32_t at = seekTo(s, c.target, &events);
      if (c.landed) {
        EXPECT_EQ(events & (F::kSeekNotify | F::kInvalidTime), F::kSeekNotify) << c.target;
        EXPECT_EQ(at, c.at) << c.target << " via " << name(via);
        MediaMessage* m = nullptr;
        ASSERT_EQ(s.take(&m), Take::kMessage);
        EXPECT_EQ(m->timestamp(), c.at);
        m->release();
      } else {
        EXPECT_EQ(events & (F::kSeekNotify | F::kInvalidTime), F::kInvalidTime) << c.target;
        EXPECT_EQ(s.invalidSeekTime(), 5910u);
        EXPECT_FALSE(s.seeking());
      }
    }
    // After a refused seek the file reads on from the last landing.
    std::vector<uint32_t> times;
    EXPECT_EQ(drain(s, &times), Take::kEnd);
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), 5920u);
    EXPECT_EQ(times.back(), 5990u);
  }
}

// A URL's first eight bytes hold the signature but not the whole data
// offset: detection waits for the ninth instead of judging an offset it
// has not read (which refused the download at random, from whatever the
// unread byte held), and the file then plays.
TEST(FilePlaybackSource, AKdvHeaderCutBeforeItsLastByteWaitsForIt) {
  const KdvWriter w = tags(20);
  for (const size_t first : {size_t(8), size_t(5), size_t(1)}) {
    FilePlaybackSource s(kNewest, true);
    s.openUrl();
    s.appendData(w.bytes.data(), first, int64_t(w.bytes.size()));
    s.settle();
    EXPECT_EQ(s.takeEvents() & (FilePlaybackSource::kStreamNotFound | FilePlaybackSource::kPlayStart), 0u) << first;
    for (size_t at = first; at < w.bytes.size(); ++at) s.appendData(w.bytes.data() + at, 1, int64_t(w.bytes.size()));
    s.appendData(nullptr, 0, 0);
    s.settle();
    EXPECT_EQ(s.takeEvents() & (FilePlaybackSource::kStreamNotFound | FilePlaybackSource::kPlayStart),
              FilePlaybackSource::kPlayStart)
        << first;
    std::vector<uint32_t> times;
    EXPECT_EQ(drain(s, &times), Take::kEnd) << first;
    EXPECT_EQ(times.size(), 20u) << first;
  }
}

// A file read to its end, then a seek past its data: the refusal leaves
// reading where it stood, and that was the end (before, the seek's clear
// of the end bit stuck and the stream never ended). A URL's end marker
// that comes while the seek is asked counts the same.
TEST(FilePlaybackSource, ARefusedSeekAfterTheLastTagStillEnds) {
  const KdvWriter w = tags(50);
  const std::vector<uint8_t> mp4 = fixture("av_plain.mp4");
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    Via via;
  } cases[] = {
      {"kdv path", &w.bytes, Via::kPath}, {"kdv bytes", &w.bytes, Via::kBytes}, {"kdv url", &w.bytes, Via::kUrl},
      {"mp4 path", &mp4, Via::kPath},     {"mp4 url", &mp4, Via::kUrl},
  };
  for (const Case& c : cases) {
    FilePlaybackSource s(kNewest, true);
    open(s, c.via, *c.bytes);
    s.takeEvents();
    std::vector<uint32_t> times;
    ASSERT_EQ(drain(s, &times), Take::kEnd) << c.what;
    uint32_t events = 0;
    seekTo(s, 9999999, &events);
    EXPECT_EQ(events & (FilePlaybackSource::kInvalidTime | FilePlaybackSource::kSeekNotify),
              FilePlaybackSource::kInvalidTime)
        << c.what;
    MediaMessage* m = nullptr;
    EXPECT_EQ(s.take(&m), Take::kEnd) << c.what;
  }
  // The data's end arrives after the last tag was read, with a seek asked
  // before the thread saw it.
  FilePlaybackSource s(kNewest, true);
  s.openUrl();
  s.appendData(w.bytes.data(), w.bytes.size(), -1);
  s.settle();
  s.takeEvents();
  std::vector<uint32_t> times;
  ASSERT_EQ(drain(s, &times), Take::kNone);
  s.appendData(nullptr, 0, 0);
  uint32_t events = 0;
  seekTo(s, 9999999, &events);
  EXPECT_TRUE(events & FilePlaybackSource::kInvalidTime);
  MediaMessage* m = nullptr;
  EXPECT_EQ(s.take(&m), Take::kEnd);
}

// A movie below version 8: a seek past what has arrived waits for bytes
// while they can still come, and is refused once the file is whole.
TEST(FilePlaybackSource, AnOlderMovieSeekPastTheDataWaitsOnlyWhileBytesCanCome) {
  const KdvWriter w = tags(100);
  using F = FilePlaybackSource;
  {
    FilePlaybackSource s(7, true);
    open(s, Via::kBytes, w.bytes);
    uint32_t events = 0;
    seekTo(s, 5000, &events);
    EXPECT_EQ(events & (F::kInvalidTime | F::kSeekRequested), F::kInvalidTime);
  }
  FilePlaybackSource s(7, true);
  s.openUrl();
  const size_t half = w.bytes.size() / 2;
  s.appendData(w.bytes.data(), half, -1);
  s.settle();
  uint32_t events = 0;
  seekTo(s, 800, &events);
  EXPECT_EQ(events & (F::kInvalidTime | F::kSeekRequested | F::kSeekNotify), F::kSeekRequested);
  MediaMessage* m = nullptr;
  EXPECT_EQ(s.take(&m), Take::kNone);
  // The bytes come: the seek lands.
  s.appendData(w.bytes.data() + half, w.bytes.size() - half, -1);
  s.settle();
  events = s.takeEvents();
  EXPECT_EQ(events & (F::kInvalidTime | F::kSeekRequested | F::kSeekNotify), F::kSeekNotify);
  EXPECT_EQ(s.landing(), 810u);
  // Past the end of a download that then ends: refused.
  seekTo(s, 5000, &events);
  EXPECT_EQ(events & (F::kInvalidTime | F::kSeekRequested), F::kSeekRequested);
  s.appendData(nullptr, 0, 0);
  s.settle();
  EXPECT_EQ(s.takeEvents() & (F::kInvalidTime | F::kSeekRequested), F::kInvalidTime);
}

// AVC: the first key frame after a seek comes after the newest AVC and AAC
// configurations at or before it, stamped with its time; a file whose last
// picture is no end of sequence gets one (movies above version 10).
TEST(FilePlaybackSource, RestatesConfigurationsAfterASeekAndEndsAnAvcStream) {
  KdvWriter w;
  w.tag(9, 0, {0x17, 0, 0, 0, 0, 1, 0x64});
  w.tag(8, 0, {0xAF, 0, 0x12, 0x10});
  for (uint32_t i = 0; i < 30; ++i) {
    w.tag(9, 40 * i, {uint8_t(i % 10 == 0 ? 0x17 : 0x27), 1, 0, 0, 0, 5});
    w.tag(8, 40 * i, {0xAF, 1, 7});
  }
  for (const uint32_t version : {kNewest, 10u}) {
    FilePlaybackSource s(version, true);
    open(s, Via::kBytes, w.bytes);
    s.takeEvents();
    std::vector<uint32_t> all;
    drain(s, &all);
    uint32_t events = 0;
    EXPECT_EQ(seekTo(s, 700, &events), 800u);
    std::vector<std::vector<uint8_t>> firsts;
    MediaMessage* m = nullptr;
    for (int i = 0; i < 3 && s.take(&m) == Take::kMessage; ++i) {
      firsts.push_back({m->type(), m->data()[0], m->data()[1]});
      EXPECT_EQ(m->timestamp(), 800u);
      m->release();
    }
    const std::vector<std::vector<uint8_t>> expected = {{9, 0x17, 0}, {8, 0xAF, 0}, {9, 0x17, 1}};
    EXPECT_EQ(firsts, expected);
    // To the end: an end of sequence after the last picture, newest only.
    std::vector<uint8_t> last;
    uint32_t lastTime = 0;
    while (s.take(&m) == Take::kMessage) {
      last = {m->type(), m->data()[0], m->data()[1]};
      lastTime = m->timestamp();
      m->release();
    }
    if (version > 10) {
      EXPECT_EQ(last, (std::vector<uint8_t>{9, 0x17, 2}));
      EXPECT_EQ(lastTime, 40u * 29 + 1);
    } else {
      EXPECT_EQ(last, (std::vector<uint8_t>{8, 0xAF, 1}));
    }
  }
}

TEST(FilePlaybackSource, SeeksInAnMp4FileToTheKeyFrameAtOrBefore) {
  const std::vector<uint8_t> bytes = fixture("av_plain.mp4");
  PagedMemoryByteSource direct;
  direct.write(bytes.data(), bytes.size());
  Mp4TagSource index(&direct, true);
  ASSERT_EQ(index.open(int64_t(bytes.size())), Mp4TagSource::Open::kReady);
  FilePlaybackSource s(kNewest, true);
  open(s, Via::kPath, bytes);
  s.takeEvents();
  for (const uint32_t target : {0u, 300u, 700u, 1500u}) {
    uint32_t expected = 0;
    ASSERT_TRUE(index.seek(target, &expected));
    uint32_t events = 0;
    EXPECT_EQ(seekTo(s, target, &events), expected) << target;
    EXPECT_TRUE(events & FilePlaybackSource::kSeekNotify);
  }
  uint32_t events = 0;
  seekTo(s, 999999, &events);
  EXPECT_EQ(events & (FilePlaybackSource::kInvalidTime | FilePlaybackSource::kSeekNotify),
            FilePlaybackSource::kInvalidTime);
}

// Closing and reopening at any point of the reading (mid-read, ring full,
// after the end, with a seek just made) joins the thread and frees what
// it queued.
TEST(FilePlaybackSource, ClosesAtAnyPoint) {
  const KdvWriter w = tags(2000);
  for (int round = 0; round < 30; ++round) {
    auto s = std::make_unique<FilePlaybackSource>(kNewest, true);
    s->openBytes(w.bytes.data(), w.bytes.size());
    for (int i = 0; i < round * 13; ++i) {
      MediaMessage* m = nullptr;
      if (s->take(&m) != Take::kMessage) break;
      m->release();
      if (i == round * 7) s->seek(uint32_t(round) * 370);
      if (i == round * 11) s->openBytes(w.bytes.data(), w.bytes.size() / 2);
    }
    if (round % 3 == 0) s->close();
    s.reset();
  }
}

}  // namespace
}  // namespace tq::stream
