// The sound tags of a timeline's frames and the streaming-sound feeder.
//
// Frames passed over in silence (a seek's replay) start no event sound and
// no stream: the target frame runs in full. Event sounds are started by the
// frame's own tags only; the feeder, which reads the same tags ahead of the
// frames for the stream's blocks, makes definitions it meets but starts no
// event sound, or every event sound of a streaming timeline would play
// twice.
#include "player/movie/timeline/timeline_sound.h"

#include <cmath>
#include <cstring>
#include <string>

#include "platform/numeric/double_to_int_core.h"
#include "player/movie/timeline/definition_tags.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

// The feeder's own bit in the timeline's flags: an MP3 block turns a pending resync into it, and
// it stays set until a block with samples and a non-negative seek count uses it up.
constexpr uint16_t kTimelineSoundCatchUp = 0x0100;

// An alias keeps a pointer to another definition in its data. Eight hops at most are followed, so
// a cycle of aliases ends as null, as does a null or a definition of another kind.
const CharacterDef* soundCharacter(const CharacterDef* d) {
  for (int hops = 0; d && d->kind == CharacterDef::kAlias && hops < 8; ++hops)
    d = reinterpret_cast<const CharacterDef*>(d->data);
  return d && d->kind == kCharSound ? d : nullptr;
}

// The sink when the player takes sound for this movie, else null.
TimelineSoundSink* sinkFor(TimelineThread& t) {
  TimelineHost* host = t.host();
  LoadedMovie* movie = t.movie();
  if (!host || !movie) return nullptr;
  TimelineSoundSink* sink = host->soundSink();
  if (!sink || !host->soundsEnabled(*movie)) return nullptr;
  return sink;
}

bool silent(const TimelineThread& t) { return (t.flags() & kTimelineSilent) != 0; }

}  // namespace

// The first byte's low nibble says which fields follow, in this order; the high nibble is kept as
// flags. 0x25 gives flags 2, then an in-point and a loop count. Fields left out keep the defaults
// already in `out`, and after a failure it may be partly filled.
bool readSoundStartInfo(TagStream& s, SoundStartInfo* out) {
  const uint8_t b = s.readU8();
  out->flags = uint8_t(b >> 4);
  if (b & 0x01) {
    out->hasInPoint = true;
    out->inPoint = s.readU32();
  }
  if (b & 0x02) {
    out->hasOutPoint = true;
    out->outPoint = s.readU32();
  }
  if (b & 0x04) out->loops = s.readU16();
  if (b & 0x08) {
    const int count = s.readU8();
    out->envelopeCount = count > 8 ? 8 : count;
    // Envelope points past the eighth are read but dropped, so that the position ends after the
    // record; startButtonSound reads the next record from there.
    for (int i = 0; i < count && !s.hasError(); ++i) {
      SoundEnvelopeRecord p;
      p.position = s.readU32();
      p.left = s.readU16();
      p.right = s.readU16();
      if (i < 8) out->envelope[i] = p;
    }
  }
  if (s.hasError() || s.position() > s.tagEnd()) {
    s.setError();
    return false;
  }
  return true;
}

int64_t streamStartSample(const SoundStreamState& st, int32_t frame) {
  if (frame <= 0) return 0;
  // Scales the stream's own rate up to 44.1 kHz: rate code 3 shifts by 0, code 0 by 3. Frame 10
  // with 500 samples per block at code 2 gives 5000 << 1 = 10000. The product is widened first so
  // that it cannot overflow 32 bits.
  return (int64_t(frame) * st.positioningSamples) << (3 - st.rateCode());
}

void startSoundTag(TimelineThread& t, TagStream& s) {
  if (silent(t)) return;
  const uint16_t id = s.readU16();
  if (s.hasError()) return;
  // The sound and the sink are settled before the sound information is read; when either is
  // missing, the rest of the tag stays unread.
  const CharacterDef* d = soundCharacter(t.movie() ? t.movie()->findCharacterById(id) : nullptr);
  TimelineSoundSink* sink = d ? sinkFor(t) : nullptr;
  if (!sink) return;
  SoundStartInfo info;
  if (!readSoundStartInfo(s, &info)) return;
  sink->startEventSound(t, *d, info);
}

// Differs from startSoundTag in naming the sound by class, which the host resolves to a character.
// The name must end in a NUL inside the tag, or the stream's error flag is set.
void startSoundByClassTag(TimelineThread& t, TagStream& s) {
  LoadedMovie* movie = t.movie();
  if (silent(t) || !movie || !movie->script3()) return;
  const int32_t start = s.position();
  const int32_t end = s.tagEnd();
  if (start >= end || end > s.bufferLength()) {
    s.setError();
    return;
  }
  const uint8_t* p = s.buffer()->data() + start;
  const void* nul = std::memchr(p, 0, size_t(end - start));
  if (!nul) {
    s.setError();
    return;
  }
  const std::string name(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(nul) - p);
  s.setPosition(start + int32_t(name.size()) + 1);
  const CharacterDef* d = soundCharacter(t.host()->characterForClass(t, name.c_str()));
  TimelineSoundSink* sink = d ? sinkFor(t) : nullptr;
  if (!sink) return;
  SoundStartInfo info;
  if (!readSoundStartInfo(s, &info)) return;
  sink->startEventSound(t, *d, info);
}

void startButtonSound(TimelineThread& t, const CharacterDef& button, int32_t slot) {
  if (silent(t) || !button.soundData || button.soundLength <= 0 || slot < 0 || slot > 3) return;
  TagStream s;
  s.init(button.soundData, 0, button.soundLength);
  // Records vary in length, so those before the slot must be parsed to find it. For slot 2 and ids
  // 5, 0, 7, the first record is read and dropped, the second is its id alone, and the third
  // starts. A zero id in the slot itself starts nothing.
  for (int32_t i = 0; i <= slot; ++i) {
    const uint16_t id = s.readU16();
    if (s.hasError()) return;
    if (id == 0) continue;
    SoundStartInfo info;
    if (!readSoundStartInfo(s, &info)) return;
    if (i < slot) continue;
    info.buttonSound = true;
    const CharacterDef* d = soundCharacter(t.movie() ? t.movie()->findCharacterById(id) : nullptr);
    if (TimelineSoundSink* sink = d ? sinkFor(t) : nullptr) sink->startEventSound(t, *d, info);
  }
}

// Unlike the tag handlers this does not test the silent flag, so a script's start goes through
// during a replay too.
void startTimelineSound(TimelineThread& t, uint16_t id, int32_t loops, double startSeconds,
                        const void* scriptSound, script2::SampleCountCell* positionCell) {
  const CharacterDef* d = soundCharacter(t.movie() ? t.movie()->findCharacterById(id) : nullptr);
  TimelineSoundSink* sink = d ? sinkFor(t) : nullptr;
  if (!sink) return;
  SoundStartInfo info;
  info.scriptSound = scriptSound;
  info.positionCell = positionCell;
  if (startSeconds > 0) {
    info.hasInPoint = true;
    // Half a second becomes 22050; an offset too large for 32 bits saturates instead of wrapping.
    info.inPoint = numeric::saturatingDoubleToUint32(startSeconds * 44100);
  }
  if (loops > 0) info.loops = loops;
  sink->startEventSound(t, *d, info);
}

void soundStreamHeadTag(TimelineThread& t, TagStream& s, int code) {
  SoundStreamState& st = t.getSoundState();
  st.playbackFormat = s.readU8();
  st.streamFormat = s.readU8();
  st.samplesPerBlock = s.readU16();
  if (s.hasError()) return;
  st.blockData = nullptr;
  st.blockLength = 0;
  st.firstBlock = true;
  // Zero makes streamStartSample answer 0 for a wrapped sound, whatever the frame.
  st.positioningSamples = st.wrappedSound ? 0 : st.samplesPerBlock;
  if (st.codec() == 2 && s.tagEnd() - s.position() >= 2) st.latencySeek = int16_t(s.readU16());
  (void)code;  // 18 and 45 read alike
}

// Opens the channel at the first block met while playing and decodes nothing itself. Once a
// channel exists, later block tags return early and the feeder alone reads them. If the sink
// refuses, the channel stays null and the next block tag tries again.
void soundStreamBlockTag(TimelineThread& t, TagStream& s) {
  if (silent(t) || !t.isPlaying()) return;
  SoundStreamState& st = t.getSoundState();
  if (st.channel || st.codec() > 6) return;
  TimelineSoundSink* sink = sinkFor(t);
  if (!sink || !sink->soundOutputAvailable()) return;
  // The feeder's starting state is set before the channel starts, because the channel's pulls
  // depend on it.
  st.ended = false;
  st.framesFed = t.currentFrame();
  st.nextBlock = s.tagStart();  // the feeder reads this block first
  st.channel = sink->startStreamChannel(t, st, streamStartSample(st, t.currentFrame()));
  if (st.channel) t.host()->addStreamingTimeline(t);
}

// Reads ahead from nextBlock with a stream of its own, so the timeline's read position does not
// move. One call handles tags up to the next show-frame, the end tag, or the point where complete
// tags run out.
bool feedStreamSound(TimelineThread& t) {
  SoundStreamState* stp = t.soundState();
  LoadedMovie* movie = t.movie();
  TimelineHost* host = t.host();
  if (!stp || stp->ended || !movie || !host) return false;
  SoundStreamState& st = *stp;

  // Set when an earlier call ran out of tags. A wrapped sound then waits for the buffer time to
  // pass on the player's clock, others for enough loaded frames.
  if (st.throttled) {
    const double lookAheadMs = host->soundBufferTimeSeconds() * 1000;
    if (st.wrappedSound) {
      if (st.lastFeedTimeMs >= 0 && double(host->playerClockMs() - st.lastFeedTimeMs) < lookAheadMs) return false;
    } else {
      const double period = movie->framePeriod();
      // A buffer time of 5000 ms at a 40 ms period asks for 125 frames: with 10 fed, 135 must be
      // loaded. Without a usable period, 100 are asked for.
      const int64_t lookAheadFrames = period > 0 ? numeric::saturatingDoubleToInt32(std::round(lookAheadMs / period)) : 100;
      const int64_t loaded = int64_t(movie->lastCompleteFrame()) + 1;
      if (loaded < st.framesFed + lookAheadFrames) return false;
    }
    st.throttled = false;
  }

  TagStream r;
  r.reset(t.stream().buffer(), st.nextBlock, -1);
  bool blockFed = false;
  auto paused = [&] {
    if (!blockFed && st.channel)
      if (TimelineSoundSink* sink = host->soundSink()) sink->streamPaused(st.channel);
  };
  for (;;) {
    const int code = r.readTagHeader(t.dataEnd());
    // nextBlock still points at this incomplete tag, so a later call tries it again. Other
    // negative codes abort the player.
    if (code == -1) break;
    if (code < 0) {
      host->abortPlayerBecause(tagOverrunText(r.tagStart()));
      return false;
    }
    // Moved before the tag is handled, so that a return from the switch resumes at the following
    // tag.
    st.nextBlock = r.tagEnd();
    switch (code) {
      case 0:
        // No block follows the end: the newest one given is the last, even
        // when it came in this same call (a generated stream's last block
        // stands right before the end tag). Otherwise the channel would
        // wait for more and, as the sound lead, hold every frame.
        st.ended = true;
        if (st.channel)
          if (TimelineSoundSink* sink = host->soundSink()) sink->streamPaused(st.channel);
        // Further calls return false at the `ended` test until soundStreamBlockTag clears it for a
        // new channel.
        return true;
      case 1:
        ++st.framesFed;
        paused();
        return true;
      case 14:
      case 1022:
        dispatchDefinitionTag(*movie, r, code);
        break;
      case 19: {
        StreamSoundBlock b;
        b.resync = (t.flags() & kTimelineSoundResync) != 0;
        b.wrappedSound = st.wrappedSound;
        const int codec = st.codec();
        if (codec == 2) {
          b.hasSeek = true;
          b.samples = r.readU16();
          b.seekSamples = int16_t(r.readU16());
        } else if (codec >= 4 && codec <= 6) {
          // Here the sample count comes from the size, four to a byte: 100 bytes give 400.
          b.samples = (r.tagEnd() - r.position()) * 4;
        } else {
          b.samples = st.samplesPerBlock;
        }
        if (r.hasError() || r.position() > r.tagEnd()) {
          // A block too short for its own counts: nothing to decode.
          r.setPosition(r.tagEnd());
          break;
        }
        b.data = r.buffer()->data() + r.position();
        b.length = r.tagEnd() - r.position();
        if (codec == 2) {
          uint16_t flags = t.flags();
          // A resync becomes a catch-up when the block has samples or a negative seek count.
          while (flags & kTimelineSoundResync) {
            flags &= uint16_t(~kTimelineSoundResync);
            if (b.samples > 0 || b.seekSamples < 0) flags |= kTimelineSoundCatchUp;
          }
          // With 1152 samples and a seek count of 200, the decoder drops 200 and 952 remain. A
          // negative seek count leaves the bit set, and the block goes out whole.
          if ((flags & kTimelineSoundCatchUp) && b.samples > 0 && b.seekSamples >= 0) {
            flags &= uint16_t(~kTimelineSoundCatchUp);
            b.samples -= b.seekSamples;
            b.skipSamples = b.seekSamples;
          }
          // Stored on the timeline, so a catch-up still pending reaches the next block, even in a
          // later call.
          t.setFlags(flags);
        }
        st.blockData = b.data;
        st.blockLength = b.length;
        st.firstBlock = false;
        if (st.channel)
          if (TimelineSoundSink* sink = host->soundSink()) sink->streamBlock(st.channel, b);
        blockFed = true;
        break;
      }
      default:
        break;  // event sounds are the frames' (see the file comment)
    }
    r.setPosition(r.tagEnd());
  }
  // Reached when no complete tag is left: the next call must pass the throttle first.
  st.lastFeedTimeMs = host->playerClockMs();
  st.throttled = true;
  return movie->wholeFilePresent();
}

}  // namespace tq
