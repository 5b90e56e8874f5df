/*
 * Drives a PlayBuffer through its public calls: tests build small messages with chosen times and
 * first bytes, insert them through a FakeStream, and read back queue counts, posted events or
 * clock values. Inserting gives a message away even when it is refused, while a popped one belongs
 * to the test, which has to release it. Tests move time by adding to the stream's now field, and
 * events show up only in a report made at least 100 ms after the last look. The later tests add
 * fake sounds that steer the clock and a prepared stream whose played messages are kept for
 * seeking and stepping.
 */
#include "media/stream/play_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/stream/test_support.h"

namespace tq::stream {
namespace {

using testing::FakeStream;

// The payload size sets both the allocation and the length field, so an empty vector gives a real
// message of length 0, which the tests of empty audio rely on. The caller owns the result until it
// is inserted or released.
MediaMessage* msg(uint8_t type, uint32_t time, std::vector<uint8_t> payload) {
  MediaMessage* m = rtmp::MessageBuffer::create(uint32_t(payload.size()));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!payload.empty()) std::memcpy(m->data(), payload.data(), payload.size());
  m->setType(type);
  m->setLengthField(uint32_t(payload.size()));
  m->setTimestamp(time);
  m->setStreamId(1);
  return m;
}
// The high four bits of the first byte are the audio format, here 2, which admission accepts, so a
// refusal in a test comes from some other rule.
MediaMessage* audioAt(uint32_t t) {
  return msg(8, t, {0x2F, 1});
}
// The frame type goes into the high four bits: 1 gives 0x12, a key frame, and 2 gives 0x22, an
// inter frame. On a new buffer the first picture must be a key frame, or it is refused.
MediaMessage* videoAt(uint32_t t, int frame) {
  return msg(9, t, {uint8_t(frame << 4 | 2), 0});
}

// Summing over the kinds shows whether a message got in without the test having to know its queue.
size_t total(FakeStream& s) {
  size_t n = 0;
  for (int k = 0; k < PlayBuffer::kKinds; ++k) n += s.buffer.queuedCount(k);
  return n;
}

// A buffer time of 0 keeps out both kinds, even a key frame; the force argument overrides that.
TEST(PlayBufferTest, ZeroBufferTimeRefusesUnlessForced) {
  FakeStream s;
  s.buffer.setBufferTime(0);
  s.buffer.insert(audioAt(0));
  s.buffer.insert(videoAt(0, 1));
  EXPECT_EQ(total(s), 0u);
  s.buffer.insert(audioAt(0), true);
  EXPECT_EQ(total(s), 1u);
}

TEST(PlayBufferTest, AdmissionByContent) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    uint8_t type;
    bool admitted;
  };
  // After a full flush: video waits for a key frame, info frames pass;
  // audio must be a format the decoders take.
  const Case cases[] = {
      {"inter before key", {0x22, 0}, 9, false},
      {"disposable before key", {0x32, 0}, 9, false},
      {"info frame", {0x52, 0}, 9, true},
      {"empty video", {}, 9, true},
      {"pcm", {0x0F, 0}, 8, true},
      {"speech 8", {0x8F, 0}, 8, true},
      {"format 9", {0x9F, 0}, 8, false},
      {"aac", {0xAF, 1}, 8, true},
      {"speex", {0xBF, 0}, 8, true},
      {"format 12", {0xCF, 0}, 8, false},
      {"format 15", {0xFF, 0}, 8, false},
      {"empty audio", {}, 8, true},
      {"data", {2, 0, 1, 'a'}, 18, true},
      {"type 23", {1}, 23, true},
  };
  // A new stream for each case keeps the total at 0 or 1 and leaves the wait for a key frame in
  // force.
  for (const Case& c : cases) {
    FakeStream s;
    s.buffer.insert(msg(c.type, 10, c.payload));
    EXPECT_EQ(total(s), c.admitted ? 1u : 0u) << c.name;
  }
  // The inter frame at 0 is refused, the key frame at 33 ends the wait, and the inter frame at 66
  // may then follow, so 2 of the 3 are queued.
  FakeStream s;
  s.buffer.insert(videoAt(0, 2));
  s.buffer.insert(videoAt(33, 1));
  s.buffer.insert(videoAt(66, 2));
  EXPECT_EQ(s.buffer.queuedCount(1), 2u);
  // This audio format is accepted otherwise, so the flag alone causes the refusal.
  s.state.audioUnplayable = true;
  s.buffer.insert(audioAt(70));
  EXPECT_EQ(s.buffer.queuedCount(0), 0u);
}

// Equal time alone does not make a resend: the bytes must match too.
TEST(PlayBufferTest, InBufferSeekingRefusesResentAndOlderMessages) {
  FakeStream s;
  s.state.inBufferSeek = s.state.connectionAllowsInBufferSeek = true;
  s.buffer.insert(msg(8, 100, {0x2F, 1, 2}));
  s.buffer.insert(msg(8, 100, {0x2F, 1, 2}));  // the same bytes again
  EXPECT_EQ(s.buffer.queuedCount(0), 1u);
  s.buffer.insert(msg(8, 100, {0x2F, 1, 3}));  // same time, other bytes
  EXPECT_EQ(s.buffer.queuedCount(0), 2u);
  s.buffer.insert(msg(8, 90, {0x2F, 9}));  // older than the tail
  EXPECT_EQ(s.buffer.queuedCount(0), 2u);
  // Without in-buffer seeking a resend is just another message.
  FakeStream plain;
  plain.buffer.insert(msg(8, 100, {0x2F, 1, 2}));
  plain.buffer.insert(msg(8, 100, {0x2F, 1, 2}));
  EXPECT_EQ(plain.buffer.queuedCount(0), 2u);
}

TEST(PlayBufferTest, TrimDropsTheTailAndGatesOldAudio) {
  FakeStream s;
  for (uint32_t t = 0; t < 10; ++t) {
    s.buffer.insert(audioAt(t * 100));
    s.buffer.insert(videoAt(t * 100, t == 0 ? 1 : 2));
  }
  // The cut is inclusive: of the times 0 to 900 those from 500 on go, leaving 0 to 400, five of
  // each kind. The trim also arms the audio gate.
  s.buffer.trim(500, false);
  EXPECT_EQ(s.buffer.queuedCount(0), 5u);
  EXPECT_EQ(s.buffer.queuedCount(1), 5u);
  EXPECT_EQ(s.buffer.newestQueued(), 400);
  // The gate compares new audio with this value, so 420 lies before 450 and is refused.
  s.state.lastAudioDispatched = 450;
  s.buffer.insert(audioAt(420));
  EXPECT_EQ(s.buffer.queuedCount(0), 5u);
  // A configuration passes the gate in spite of its old time, since AAC data cannot be decoded
  // without it.
  s.buffer.insert(msg(8, 420, {0xAF, 0, 0x12, 0x10}));  // AAC configuration
  EXPECT_EQ(s.buffer.queuedCount(0), 6u);
  s.buffer.insert(audioAt(450));  // at the dispatched time: the gate opens
  EXPECT_FALSE(s.buffer.audioGate());
  // 430 is before 450 as well, but with the gate open it is queued: 6 + 2 = 8.
  s.buffer.insert(audioAt(430));
  EXPECT_EQ(s.buffer.queuedCount(0), 8u);
}

TEST(PlayBufferTest, TrimWithEndSequenceClosesAvc) {
  FakeStream s;
  s.buffer.insert(msg(9, 0, {0x17, 1, 0, 0, 0}));
  s.buffer.insert(msg(9, 40, {0x27, 1, 0, 0, 0}));
  // The trim removes the frame at 40 and then appends a closing message with the same time, so the
  // count is 2 again although the tail is a different message.
  s.buffer.trim(40, true);
  ASSERT_EQ(s.buffer.queuedCount(1), 2u);
  s.buffer.pop(1)->release();
  MediaMessage* end = s.buffer.pop(1);
  EXPECT_EQ(end->timestamp(), 40u);
  EXPECT_EQ(end->length(), 5u);
  // Byte 1 of an AVC message is its packet type: 1 for frames, 2 for the end of the sequence.
  EXPECT_EQ(end->data()[1], 2);
  // -1 means no last video time; it does not fall back to the kept frame at 0.
  EXPECT_EQ(s.buffer.lastVideoTime(), -1);
  end->release();
}

TEST(PlayBufferTest, HoldAdmitsOnlyTheFrameAtTheLastVideoTime) {
  FakeStream s;
  s.buffer.insert(videoAt(200, 1));
  // The last video time is 200, so the video at 233 and the audio at 210 are refused, while the
  // audio at 200 gets in beside the key frame.
  s.state.hold = true;
  s.buffer.insert(videoAt(233, 2));
  s.buffer.insert(audioAt(210));
  s.buffer.insert(audioAt(200));
  EXPECT_EQ(total(s), 2u);
  s.buffer.flush(true, false);
  EXPECT_TRUE(s.state.hold);
  EXPECT_EQ(total(s), 0u);
  s.buffer.flush(false, false);
  EXPECT_FALSE(s.state.hold);
}

TEST(PlayBufferTest, BufferingEndsAtTheBufferTime) {
  FakeStream s;
  s.buffer.setBufferTime(2000);
  s.buffer.insert(videoAt(0, 1));
  // The loop ends at 1960. The length runs from the oldest queued time, 0, to the newest, so 1999
  // is still short of the limit and 2000 meets it exactly.
  for (uint32_t t = 40; t < 2000; t += 40) s.buffer.insert(audioAt(t));
  s.buffer.insert(audioAt(1999));
  EXPECT_TRUE(s.buffer.isBuffering());
  EXPECT_EQ(s.buffer.bufferLength(false), 1999u);
  s.buffer.insert(audioAt(2000));
  EXPECT_FALSE(s.buffer.isBuffering());
  EXPECT_EQ(s.serviced, 1);
  s.now += 99;
  s.buffer.reportStatus();
  EXPECT_TRUE(s.events.empty()) << "status is looked at once per 100 ms";
  s.now += 1;
  s.buffer.reportStatus();
  EXPECT_EQ(s.events, (std::vector<std::string>{"NetStream.Buffer.Full"}));
  // Another interval passes without a second Full, because one end of buffering yields one event.
  s.now += 100;
  s.buffer.reportStatus();
  EXPECT_EQ(s.events.size(), 1u);
}

TEST(PlayBufferTest, EmptyAudioEndsBufferingEarlyOnlyFromAServer) {
  for (bool local : {false, true}) {
    FakeStream s;
    s.state.localSource = local;
    s.buffer.setBufferTime(2000);
    s.buffer.insert(audioAt(0));
    s.buffer.insert(audioAt(40));
    s.buffer.insert(msg(8, 40, {}));
    // The marker works only with at least 40 ms queued and a source that is not local. Here 0 to
    // 40 is just enough, though far below the 2000 asked for, so the result equals the local flag.
    EXPECT_EQ(s.buffer.isBuffering(), local);
  }
  // Less than 40 ms buffered: a server's marker does not end it either.
  FakeStream s;
  s.buffer.setBufferTime(2000);
  s.buffer.insert(audioAt(0));
  s.buffer.insert(msg(8, 39, {}));
  EXPECT_TRUE(s.buffer.isBuffering());
}

TEST(PlayBufferTest, EmptyIsReportedOnlyAfterAFullAndInOrder) {
  // Running dry before any Full: nothing.
  {
    FakeStream s;
    s.buffer.setBufferTime(100);
    s.buffer.insert(audioAt(0));
    s.buffer.insert(audioAt(100));
    // This Empty is dropped rather than delayed: a Full was due but had not been reported when the
    // queue ran dry.
    s.buffer.ranDry();
    s.now += 100;
    s.buffer.reportStatus();
    EXPECT_EQ(s.events, (std::vector<std::string>{"NetStream.Buffer.Full"}));
  }
  struct Case {
    const char* name;
    // Decides whether the buffer stays dry: false adds a message at 300 afterwards, so buffering
    // ends again before the report. An earlier Full has been reported in both cases.
    bool fullReportedFirst;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      // Full reported, then dry: Empty alone.
      {"after a report", true, {"NetStream.Buffer.Empty"}},
      // Full (reported earlier), dry, full again within one report: in order.
      {"both since the report", false, {"NetStream.Buffer.Empty", "NetStream.Buffer.Full"}},
  };
  for (const Case& c : cases) {
    FakeStream s;
    s.buffer.insert(audioAt(0));
    s.buffer.insert(audioAt(100));
    s.now += 100;
    s.buffer.reportStatus();
    s.events.clear();
    s.now += 10;
    s.buffer.ranDry();
    if (!c.fullReportedFirst) {
      // The extra 10 ms date the new Full after the Empty, and the report follows those times.
      s.now += 10;
      s.buffer.insert(audioAt(300));
    }
    s.now += 100;
    s.buffer.reportStatus();
    EXPECT_EQ(s.events, c.events) << c.name;
  }
  // Full then Empty since the last report (the Full of this run not yet
  // reported, but an earlier one was): Full first.
  FakeStream s;
  s.buffer.insert(audioAt(0));
  s.buffer.insert(audioAt(100));
  s.now += 100;
  s.buffer.reportStatus();
  s.buffer.ranDry();
  s.buffer.insert(audioAt(300));
  // The second dry spell now lies 10 ms after the Full, which turns the order round. The first one
  // leaves no event of its own.
  s.now += 10;
  s.buffer.ranDry();
  s.events.clear();
  s.now += 100;
  s.buffer.reportStatus();
  EXPECT_EQ(s.events, (std::vector<std::string>{"NetStream.Buffer.Full", "NetStream.Buffer.Empty"}));
}

TEST(PlayBufferTest, EndOfInputFlushesOnceAndCountsAsFull) {
  FakeStream s;
  s.state.localSource = true;
  s.buffer.setBufferTime(5000);
  s.buffer.insert(audioAt(0));
  s.buffer.insert(audioAt(300));
  EXPECT_TRUE(s.buffer.isBuffering());
  // Only 300 of the 5000 ms are held, so the end of input is what stops the buffering. The
  // repeated call must not add a second Flush.
  s.buffer.markInputEnded();
  s.buffer.markInputEnded();
  EXPECT_FALSE(s.buffer.isBuffering());
  s.now += 100;
  s.buffer.reportStatus();
  s.now += 100;
  s.buffer.reportStatus();
  EXPECT_EQ(s.events, (std::vector<std::string>{"NetStream.Buffer.Full", "NetStream.Buffer.Flush"}));
}

TEST(PlayBufferTest, NotificationsComeInTheirOrder) {
  FakeStream s;
  s.buffer.insert(audioAt(0));
  s.buffer.insert(audioAt(100));  // Full due
  s.buffer.markPause();
  s.buffer.markUnpause();
  s.buffer.markSeek(1500);
  s.buffer.markStep();
  // Full became due before any of these marks yet is posted after them: the report has its own
  // order, not that of the calls. The true argument asks for Play.Stop as well.
  s.buffer.markPlayStart(true);
  s.now += 100;
  s.buffer.reportStatus();
  EXPECT_EQ(s.events, (std::vector<std::string>{"NetStream.Pause.Notify", "NetStream.Unpause.Notify",
                                                "NetStream.Seek.Notify", "NetStream.Step.Notify",
                                                "NetStream.Play.Start", "NetStream.Play.Stop",
                                                "NetStream.Buffer.Full", "NetStream.Buffer.Flush"}));
  // Index 2 is the third event, the seek; the time given to markSeek appears in its text.
  EXPECT_EQ(s.descriptions[2], "Seeking 1500;client-inBufferSeek");
  EXPECT_TRUE(s.state.stopped);
  // An unbuffered stream reports nothing from its buffer.
  FakeStream u;
  u.state.unbuffered = true;
  u.buffer.markPlayStart(false);
  u.now += 500;
  u.buffer.reportStatus();
  EXPECT_TRUE(u.events.empty());
}

TEST(PlayBufferTest, CatchUpIntervalFollowsTheExcess) {
  struct Case {
    uint32_t length;
    int interval;
  };
  // The excess over the 1000 ms maximum picks the interval: 1200 gives 16, 800 gives 32 and 300
  // gives 64. A length equal to the maximum still gives 64, and anything shorter gives 0.
  const Case cases[] = {{2200, 16}, {1800, 32}, {1300, 64}, {1000, 64}, {900, 0}};
  for (const Case& c : cases) {
    FakeStream s;
    s.state.bufferTimeMaxMs = 1000;
    s.buffer.setBufferTime(500);
    s.buffer.insert(audioAt(0));
    s.buffer.insert(audioAt(c.length));
    EXPECT_EQ(s.buffer.catchUpInterval(), c.interval) << c.length;
    s.state.localSource = true;  // a local file never catches up
    EXPECT_EQ(s.buffer.catchUpInterval(), 0) << c.length;
  }
}

TEST(PlayBufferTest, ClockWithoutAudioFollowsThePlayerAndCatchesUp) {
  FakeStream s;
  s.buffer.insert(videoAt(0, 1));
  s.buffer.insert(videoAt(100, 2));
  EXPECT_EQ(s.buffer.currentTime(), 0) << "stopped clock: the stream's time";
  // The clock starts from this time, so 250 ms of player time later it reads 100 + 250 = 350.
  s.state.timeSeconds = 0.1;
  s.state.timePending = false;
  s.buffer.startClock();
  s.now += 250;
  EXPECT_EQ(s.buffer.currentTime(), 350);
  // The answer drops from 350 back to 100, the stream's own time, not the last clock reading.
  s.buffer.ranDry();
  EXPECT_TRUE(s.state.timePending);
  EXPECT_EQ(s.buffer.currentTime(), 100) << "running dry stops the clock";

  // A live stream 2000 ms over its maximum steps 1 ms ahead every 16 ms.
  FakeStream live;
  live.state.bufferTimeMaxMs = 1000;
  live.buffer.setBufferTime(500);
  live.buffer.insert(videoAt(0, 1));
  live.buffer.insert(videoAt(3000, 2));
  live.state.timePending = false;
  live.buffer.startClock();
  int64_t t = 0;
  // Each round adds 16 ms of player time and one catch-up step of 1 ms, so ten rounds give 170.
  for (int i = 0; i < 10; ++i) {
    live.now += 16;
    t = live.buffer.currentTime();
  }
  EXPECT_EQ(t, 160 + 10);
}

// Leaves heardAt at its default, kNotFollowed, so the clock must work from the sample count and
// step times that the test sets by hand.
struct FakeSound final : StreamSoundClock {
  uint64_t samplesPlayed44k() const override { return samples; }
  double lastStepAt() const override { return last; }
  double previousStepAt() const override { return previous; }
  bool finished() const override { return done; }
  uint64_t samples = 0;
  double last = 0, previous = 0;
  bool done = false;
};

struct SoundStream : FakeStream {
  const StreamSoundClock* streamSound() override { return &sound; }
  FakeSound sound;
};

TEST(PlayBufferTest, ClockWithAudioFollowsTheSoundThenThePlayerAtTheEnd) {
  SoundStream s;
  s.state.audioFormat = 2;
  s.state.timePending = false;
  s.buffer.insert(audioAt(0));
  s.buffer.startClock();
  // 44100 samples at 44.1 kHz make one second, and a last step at the current time adds nothing to
  // it.
  s.sound.samples = 44100;
  s.sound.last = s.sound.previous = s.now;
  EXPECT_EQ(s.buffer.currentTime(), 1000);
  // Only the 5 ms since the last step are added; the 20 ms between the two steps are not.
  s.sound.previous = s.now - 20;
  s.now += 5;
  EXPECT_EQ(s.buffer.currentTime(), 1005) << "plus the time since the mixer's last step";
  // End of input, sound done, no audio left: the player clock carries on.
  s.buffer.pop(0)->release();
  s.buffer.markInputEnded();
  s.sound.done = true;
  // The last step is now 20 ms before the start, so counting from it would give 1325. The clock
  // instead goes on from 1005 by the 300 ms of player time.
  s.sound.last = s.sound.previous;
  s.now += 300;
  EXPECT_EQ(s.buffer.currentTime(), 1305);
}

}  // namespace
}  // namespace tq::stream

namespace tq::stream {
namespace {

// One marker byte, two length bytes and ten letters put the tag at index 13, where the seek test
// reads it to tell the two metadata messages apart.
MediaMessage* metaAt(uint32_t t, char tag) {
  return msg(18, t, {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a', uint8_t(tag)});
}

// Plays messages 0..1000 ms through a buffer with in-buffer seeking: each
// taken message is kept behind.
struct SeekingStream : FakeStream {
  SeekingStream() {
    state.inBufferSeek = state.connectionAllowsInBufferSeek = true;
    state.backBufferMs = 60000;
    state.audioFormat = 10;
    buffer.setBufferTime(5000);
    buffer.insert(metaAt(0, 'a'));
    buffer.insert(msg(8, 0, {0xAF, 0, 0x12, 0x10}));  // AAC configuration
    // Eleven frames, with key frames at 0, 400 and 800. Audio data starts at 100, since the
    // configuration already holds time 0.
    for (uint32_t t = 0; t <= 1000; t += 100) {
      buffer.insert(videoAt(t, t % 400 == 0 ? 1 : 2));
      if (t) buffer.insert(msg(8, t, {0xAF, 1, uint8_t(t / 100)}));
    }
    buffer.insert(metaAt(500, 'b'));
  }
  // Plays each queue separately up to and including t; the break leaves only the loop of the
  // current queue. keepPlayed does not take the message over, so the popped one is still released
  // here.
  void playUntil(uint32_t t) {
    for (int k = 0; k < PlayBuffer::kKinds; ++k)
      while (const MediaMessage* h = buffer.head(k)) {
        if (h->timestamp() > t) break;
        MediaMessage* m = buffer.pop(k);
        buffer.keepPlayed(m);
        m->release();
      }
    state.timeSeconds = t / 1000.0;
    state.timePending = false;
  }
};

TEST(PlayBufferBackTest, SeekBetweenKeyFramesRestartsAtTheEarlierOne) {
  SeekingStream s;
  s.playUntil(900);
  EXPECT_EQ(s.buffer.queuedCount(1), 1u);
  // The target is in the kept part, while the frame at 1000 is still queued. Restarting at 400
  // joins the two into 400 to 1000, seven frames, because inter frames cannot be decoded without
  // their key frame.
  ASSERT_EQ(s.buffer.seekInBuffer(650), 1);
  EXPECT_DOUBLE_EQ(s.state.timeSeconds, 0.65);
  // Video from the key frame at 400.
  EXPECT_EQ(s.buffer.head(1)->timestamp(), 400u);
  EXPECT_EQ(s.buffer.queuedCount(1), 7u);
  // Audio: the empty marker and the AAC configuration at 650, then 700.
  MediaMessage* a = s.buffer.pop(0);
  EXPECT_EQ(a->length(), 0u);
  EXPECT_EQ(a->timestamp(), 650u);
  a->release();
  a = s.buffer.pop(0);
  EXPECT_TRUE(isAacSequenceHeader(a));
  EXPECT_EQ(a->timestamp(), 650u);
  a->release();
  EXPECT_EQ(s.buffer.head(0)->timestamp(), 700u);
  // The newest metadata before 650 comes again, stamped 650.
  MediaMessage* d = s.buffer.pop(2);
  EXPECT_EQ(d->timestamp(), 650u);
  // The message tagged b was sent at 500 and the other at 0, so b is the newest one before the
  // target.
  EXPECT_EQ(d->data()[13], 'b');
  d->release();
  // Outside what is kept and queued: no in-buffer seek.
  EXPECT_EQ(s.buffer.seekInBuffer(5000), 0);
}

TEST(PlayBufferBackTest, BackBufferLengthAndAgeLimit) {
  FakeStream s;
  s.state.inBufferSeek = s.state.connectionAllowsInBufferSeek = true;
  s.state.backBufferMs = 250;
  s.buffer.setBufferTime(1000);
  EXPECT_EQ(s.buffer.backBufferLength(), 0u);
  MediaMessage* one = audioAt(100);
  s.buffer.keepPlayed(one);
  one->release();
  s.state.timeSeconds = 0.1;
  s.state.timePending = false;
  EXPECT_EQ(s.buffer.backBufferLength(), 1u) << "one kept message";
  // Video: key frames every 200 ms; at 1000 only what is within 250 ms of
  // the stream's time is kept, from a key frame on.
  for (uint32_t t = 0; t <= 1000; t += 100) {
    // Age is measured against the stream's time, so it moves first. At 1000 the limit is 750, but
    // the kept part must begin on a key frame, so the cut falls at 600 and 400 ms remain.
    s.state.timeSeconds = t / 1000.0;
    MediaMessage* v = videoAt(t, t % 200 == 0 ? 1 : 2);
    s.buffer.keepPlayed(v);
    v->release();
  }
  ASSERT_NE(s.buffer.oldestBehind(), nullptr);
  EXPECT_EQ(s.buffer.oldestBehind()->timestamp(), 600u);
  EXPECT_EQ(s.buffer.keptCount(0), 0u) << "audio cut at the same point";
  EXPECT_EQ(s.buffer.backBufferLength(), 400u);
  // Without in-buffer seeking nothing is kept.
  FakeStream plain;
  MediaMessage* v = videoAt(0, 1);
  plain.buffer.keepPlayed(v);
  v->release();
  EXPECT_EQ(plain.buffer.longestBehind(), 0u);
}

TEST(PlayBufferBackTest, StepFindsFramesBothWays) {
  SeekingStream s;
  s.playUntil(500);
  struct Case {
    int count;
    int64_t time;
  };
  // Playing to 500 leaves 600 to 1000 ahead and 0 to 400 before the current frame, five each way,
  // so a sixth step finds nothing.
  const Case cases[] = {{1, 600}, {3, 800}, {5, 1000}, {6, -1}, {-1, 400}, {-5, 0}, {-6, -1}};
  for (const Case& c : cases) EXPECT_EQ(s.buffer.findStep(c.count), c.time) << c.count;
  // The step time replaces the stream's 500 as the origin. Two frames back from 900 is 700, which
  // is found in the queue, not behind.
  s.state.stepTimeMs = 900;
  EXPECT_EQ(s.buffer.findStep(1), 1000);
  EXPECT_EQ(s.buffer.findStep(-2), 700);
}

// A sound the clock follows as heard: the clock waits while it is coming
// (at most half a second), takes its position while it is heard, never goes
// back, and runs on the player's clock from there while none plays.
struct HeardSound final : StreamSoundClock {
  // Zero counts and a finished sound carry no position, so a right answer can only come from
  // heardAt.
  uint64_t samplesPlayed44k() const override { return 0; }
  double lastStepAt() const override { return 0; }
  double previousStepAt() const override { return 0; }
  bool finished() const override { return true; }
  Heard heardAt(double* ms) const override {
    *ms = at;
    return heard;
  }
  Heard heard = Heard::kSilent;
  double at = 0;
};

struct HeardStream : FakeStream {
  const StreamSoundClock* streamSound() override { return &sound; }
  HeardSound sound;
};

TEST(PlayBufferTest, ClockKeepsToTheSoundAsHeard) {
  using Heard = StreamSoundClock::Heard;
  HeardStream s;
  s.buffer.insert(videoAt(0, 1));
  s.state.timeSeconds = 1.0;
  s.state.timePending = false;
  s.buffer.startClock();
  EXPECT_EQ(s.buffer.currentTime(), 1000) << "silent: the player's clock";
  // The second wait begins at 1140. 600 ms later it has passed the limit and the clock reads 1140
  // + 600 = 1740, while the 16 ms before that wait began are not made up.
  struct Step {
    uint32_t advance;
    Heard heard;
    double at;
    int64_t time;
    const char* why;
  } steps[] = {
      {16, Heard::kWaiting, 0, 1000, "sound coming: the clock waits"},
      {300, Heard::kWaiting, 0, 1000, "still within the wait"},
      {16, Heard::kAt, 1010.4, 1010, "heard: its position"},
      {16, Heard::kAt, 990, 1010, "never back"},
      {16, Heard::kAt, 1040, 1040, ""},
      {100, Heard::kSilent, 0, 1140, "none plays: the player's clock from there"},
      {16, Heard::kWaiting, 0, 1140, "coming again"},
      {600, Heard::kWaiting, 0, 1740, "waited past half a second: the player's clock"},
      {16, Heard::kNotFollowed, 0, 1756, "a sound not followed leaves the player's clock"},
  };
  // The clock's state carries over from row to row, so changing one advance shifts the times
  // expected after it.
  for (const Step& st : steps) {
    s.now += st.advance;
    s.sound.heard = st.heard;
    s.sound.at = st.at;
    EXPECT_EQ(s.buffer.currentTime(), st.time) << st.why;
  }
}

}  // namespace
}  // namespace tq::stream
