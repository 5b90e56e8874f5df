#include "player/movie/timeline/timeline_thread.h"

#include "player/movie/timeline/timeline_sound.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

#include "player/movie/timeline/loaded_movie.h"

namespace tq {

uintptr_t objectArrayCookie() {
  static const uintptr_t cookie = [] {
    std::random_device device;
    return (uintptr_t(device()) << 32) ^ uintptr_t(device()) ^ 0x5a5a5a5au;
  }();
  return cookie;
}

void TimelineHandle::release() {
  if (--count_ == 0) delete this;
}

TimelineThread::TimelineThread(TimelineHost* host) : host_(host) {
  resetPlayState();
  flags_ &= uint16_t(~kTimelineLoadDelivered);
  if (host_) host_->timelines().add(this);
}

TimelineThread::~TimelineThread() { destroyImpl(true, true); }

uint32_t TimelineThread::beginDestroyPass() {
  // Passes are told apart by number, so a timeline destroyed in an earlier
  // pass keeps the records that were left to it then.
  static std::atomic<uint32_t> lastPass{0};
  uint32_t pass = lastPass.fetch_add(1, std::memory_order_relaxed) + 1;
  if (pass == 0) pass = lastPass.fetch_add(1, std::memory_order_relaxed) + 1;
  return pass;
}

void TimelineThread::destroyInPass(uint32_t pass) {
  if (destroyed_) return;
  destroyBatch_ = pass;
  destroyImpl(false, false);
}

void TimelineThread::endDestroyPass(TimelineHost& host, uint32_t pass) {
  // Nothing queues a record for a timeline that went, so one walk after
  // them marks exactly the records each timeline's own walk would have.
  for (int k = 0; k < 4; ++k)
    if (ActionList* list = host.actionList(ActionListKind(k)))
      for (QueuedAction* r = list->head(); r; r = r->next) neutraliseForBatch(*r, pass);
}

void TimelineThread::destroyAll(TimelineHost& host) {
  const uint32_t pass = beginDestroyPass();
  {
    ObjectArray<TimelineThread>::Iterator it(host.timelines());
    while (TimelineThread* t = it.next()) {
      t->stop();
      t->destroyInPass(pass);
    }
  }
  endDestroyPass(host, pass);
}

void TimelineThread::neutraliseForBatch(QueuedAction& r, uint32_t batch) {
  TimelineThread* owner = r.owner.get();
  if (!owner || owner->destroyBatch_ != batch) return;
  const bool keep = owner->clipActions_.isLoadOrUnloadAction(r.data, r.event);
  owner->recordsOutliveIt_ |= keep;
  if (!keep) r.neutralised = true;
}

void TimelineThread::destroyImpl(bool finalizing, bool neutraliseRecords) {
  if (destroyed_) return;
  destroyed_ = true;
  dataEnd_ = 0;
  stopStreamSound();
  soundState_.reset();
  audioSource_.reset();
  if (host_) host_->timelines().remove(this);
  // A record keeps its owner alive, so a finalized timeline has none.
  if (host_ && !finalizing && neutraliseRecords) {
    for (int k = 0; k < 4; ++k) {
      if (ActionList* list = host_->actionList(ActionListKind(k))) {
        list->neutraliseOwner(this, [&](const QueuedAction& r) {
          const bool keep = clipActions_.isLoadOrUnloadAction(r.data, r.event);
          recordsOutliveIt_ |= keep;
          return keep;
        });
      }
    }
  }
  // A finalized timeline's object may be dying with it: only a live
  // timeline tells its object (held by the link until told).
  if (RcObjectBase* peer = script2Peer_.get(); peer && host_ && !finalizing) {
    host_->timelineScriptPeerGone(peer);
    script2Peer_ = nullptr;
  }
  if (handle_) {
    handle_->timeline_ = nullptr;
    TimelineHandle* h = handle_;
    handle_ = nullptr;
    h->release();  // the timeline's own count; holders keep theirs
  }
}

void TimelineThread::resetPlayState() {
  currentFrame_ = -1;
  frameLabel_ = nullptr;
  frameLabelLength_ = 0;
  flags_ &= uint16_t(~(kTimelineEnded | kTimelineSkipAdvance | kTimelineSilent));
  dataEnd_ = 0;
  stream_.reset(nullptr, 0, 0);
  if (soundState_) {
    stopStreamSound();
    soundState_->playbackFormat = 11;
  }
  frameCount_ = 0;
  status_ = 0;
  flags_ |= kTimelineLoop | kTimelinePlaying | kTimelinePlaying2;
}

TimelineHandle* TimelineThread::getHandle() {
  if (destroyed_) return nullptr;
  if (!handle_) handle_ = new TimelineHandle(this);
  handle_->retain();
  return handle_;
}

void TimelineThread::rewind() {
  stream_.setPosition(tagsStart_);
  currentFrame_ = -1;
  frameLabel_ = nullptr;
  frameLabelLength_ = 0;
  flags_ &= uint16_t(~kTimelineEnded);
}

namespace {

constexpr uint16_t kRootCharacterId = 0xfffe;
constexpr uint8_t kCharMovieRoot = 98;

bool equalsWithCaseFlag(const char* a, size_t aLength, const char* b, size_t bLength, uint32_t caseFlag) {
  if (aLength != bLength) return false;
  for (size_t i = 0; i < aLength; ++i) {
    char x = a[i], y = b[i];
    if (!(caseFlag & 1)) {
      if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    }
    if (x != y) return false;
  }
  return true;
}

// The text of the frame-label tag the stream is in (up to its NUL, which
// must lie inside the tag), or false.
bool labelText(TagStream& scan, const char** text, size_t* length) {
  const uint8_t* data = scan.buffer()->data();
  const int32_t start = scan.position(), end = scan.tagEnd();
  const void* nul = start < end ? std::memchr(data + start, 0, size_t(end - start)) : nullptr;
  if (!nul) return false;
  *text = reinterpret_cast<const char*>(data + start);
  *length = size_t(static_cast<const uint8_t*>(nul) - (data + start));
  return true;
}

}  // namespace

void TimelineThread::resumePendingSeek() {
  if (status_ != 0 || destroyed_) return;
  if (pendingFrame_ >= 0 && (flags_ & kTimelineStoppedForData)) {
    const int32_t target = pendingFrame_;
    pendingFrame_ = -1;
    flags_ &= uint16_t(~kTimelineStoppedForData);
    runToFrame(*this, target);  // waiting again sets both once more
    return;
  }
  // A movie started on its frame header (a plain body) places its first
  // frame at once, as far as the data goes; the frame step after it shows
  // what stands without advancing. The rest of that frame is placed as it
  // arrives, so a first frame cut by a chunk boundary is whole when shown.
  if (currentFrame_ < 0 && (flags_ & kTimelineOwnRoot) && movie() == this) runToFrame(*this, 0);
}

int TimelineThread::seekFrame(int32_t frame, bool rewindAllowed) {
  if (status_ != 0) return status_;
  LoadedMovie* m = movie();
  if (!m || !host_) return -3;
  if (int16_t check = host_->seekCheck(*this)) {
    status_ = check;
    return check;
  }
  if (!m->frameHeaderRead()) return kDispatchWait;
  const bool libraryRoot = m == this && m->libraryMovie();
  if (libraryRoot && !m->streamingSoundLoad()) return 0;
  if (flags_ & kTimelineFrozen) return 0;
  DisplayListOps* list = host_->displayList();
  if (!displayObject_ && list && m == this && !libraryRoot) {
    // The movie's root object: character 0xfffe of its own dictionary.
    CharacterDef* root = m->defineCharacter(kRootCharacterId);
    if (root)
      root->kind = kCharMovieRoot;
    else
      root = m->findCharacterById(kRootCharacterId);
    if (!root) return -2;
    PlaceObjectRecord r;
    r.character = root;
    r.source = this;
    r.depth = uint16_t(depth_);
    r.flags = kPlaceCharacter;
    r.movieVersion = m->movieVersion();
    if (m->script3()) r.name = "root" + std::to_string(host_->takeRootNumber());
    displayObject_ = list->placeObject(renderParent_, r);
    if (!displayObject_) return -2;
    flags_ |= kTimelineOwnRoot;
  }
  if (!rewindAllowed) return runToFrame(*this, frame);
  const bool backward = frame < currentFrame_;
  // A library root is placed nowhere: its rebuild would be the stage
  // root's (every level's).
  const bool rebuild = backward && list && !libraryRoot;
  if (backward) {
    rewind();
    if (rebuild) list->beginSeekRebuild(displayObject_);
  }
  flags_ |= kTimelineSilent | kTimelineSoundResync;
  int r = runToFrame(*this, frame - 1);
  flags_ &= uint16_t(~kTimelineSilent);
  if (r == 0) r = runToFrame(*this, frame);
  if (rebuild) list->endSeekRebuild();
  return r;
}

void TimelineThread::advance(int32_t n) {
  if (flags_ & kTimelineSkipAdvance) {
    flags_ &= uint16_t(~kTimelineSkipAdvance);
    return;
  }
  if (flags_ & kTimelineFrozen) return;
  deliverClipEvent(kClipEnterFrame, 0, false, false, nullptr);
  if (!(flags_ & kTimelinePlaying)) return;
  int32_t target = currentFrame_ + n;
  LoadedMovie* m = movie();
  if (m == this) target = std::min(target, m->lastCompleteFrame());
  int r = seekFrame(target, false);
  if (r == kDispatchWait) return;
  if (r < 0) {
    stop();
    return;
  }
  if (r == kDispatchEnded) {
    stopStreamSound();
    // A sound file plays once (its Sound's start plays it again).
    const bool soundFile = m == this && m->streamingSoundLoad();
    if ((flags_ & kTimelineLoop) && currentFrame_ != 0 && !soundFile) {
      seekFrame(0, true);
      return;
    }
    stop();
  }
}

void TimelineThread::stop() {
  flags_ &= uint16_t(~(kTimelinePlaying | kTimelinePlaying2));
  stopStreamSound();
}

SoundStreamState& TimelineThread::getSoundState() {
  if (!soundState_) soundState_ = std::make_unique<SoundStreamState>();
  return *soundState_;
}

void TimelineThread::stopStreamSound() {
  if (!soundState_) return;
  SoundStreamState& st = *soundState_;
  if (st.channel) {
    TimelineStreamChannel* channel = st.channel;
    st.channel = nullptr;
    if (host_) {
      if (TimelineSoundSink* sink = host_->soundSink()) sink->stopStreamChannel(channel);
      host_->removeStreamingTimeline(*this);
    }
  }
  st.throttled = movie() == this;
}

void TimelineThread::gotoFrameAndStop(int32_t frame) {
  stop();
  seekFrame(std::max(frame, 0), true);
  LoadedMovie* m = movie();
  // Children placed by the seek do not advance in the same frame.
  if (m && m->script3() && m->movieVersion() <= 9) flags_ |= kTimelineSkipAdvance;
}

void TimelineThread::play(bool rewindFirst) {
  flags_ |= kTimelineSoundResync;
  if (rewindFirst && !(flags_ & kTimelineLoop) && currentFrame_ >= frameCount_ - 1) gotoFrameAndStop(0);
  flags_ |= kTimelinePlaying | kTimelinePlaying2;
}

int32_t TimelineThread::findFrameLabel(const char* label, int32_t firstFrame, uint32_t caseFlag) {
  if (!label || !stream_.buffer()) return -1;
  const size_t labelLength = std::strlen(label);
  TagStream scan;
  scan.reset(stream_.buffer(), tagsStart_, -1);
  int32_t frame = 0;
  for (;;) {
    int code = scan.readTagHeader(dataEnd_);
    if (code == -1 || code == 0) return -1;
    if (code == -2) {
      if (host_) host_->abortPlayerBecause(tagOverrunText(scan.tagStart()));
      return -1;
    }
    if (code == 1) {
      ++frame;
    } else if (code == 43 && frame >= firstFrame) {
      const char* text;
      size_t n;
      if (labelText(scan, &text, &n) && equalsWithCaseFlag(text, n, label, labelLength, caseFlag)) return frame;
    }
    scan.setPosition(scan.tagEnd());
  }
}

std::string TimelineThread::frameLabelAt(int32_t frame) {
  if (!stream_.buffer()) return {};
  TagStream scan;
  scan.reset(stream_.buffer(), tagsStart_, -1);
  int32_t count = 0;
  for (;;) {
    int code = scan.readTagHeader(dataEnd_);
    if (code < 0 || code == 0) {
      if (code == -2 && host_) host_->abortPlayerBecause(tagOverrunText(scan.tagStart()));
      return {};
    }
    if (code == 1) {
      if (count == frame) return {};
      ++count;
    } else if (code == 43 && count == frame) {
      const char* text;
      size_t n;
      if (labelText(scan, &text, &n)) return std::string(text, n);
    }
    scan.setPosition(scan.tagEnd());
  }
}

}  // namespace tq

namespace tq {

void TimelineThread::setInitObject(GCTraceableObject* handle) {
  initObject_.set(host_->timelineCollector(), this, handle);
}

bool TimelineThread::deliverClipEvent(uint32_t event, uint8_t keyCode, bool labelFlag,
                                      bool deferred, ActionList* targetList) {
  LoadedMovie* m = movie();
  if (m && m->script3() && event != kClipLoad && event != kClipData) return false;
  if (event == kClipEnterFrame) deliveredEvents_ = 0;
  if (event & kClipOncePerFrame) {
    if (deliveredEvents_ & event) return false;
    deliveredEvents_ |= event;
  } else if (!(event & kClipRepeatable)) {
    return false;
  }
  if (clipActions_.attached())
    return clipActions_.runClipActions(*this, event, keyCode, deferred, targetList);
  if (!m || m->movieVersion() < 6 || !host_ || event == kClipKeyPress) return false;
  const int index = __builtin_ctz(event);
  if (index > 21 || (event & (event - 1))) return false;
  // Button frames: a clip with a frame labelled for the pointer state it
  // enters shows that frame (and stops there).
  const char* label = nullptr;
  switch (event) {
    case 0x400: case 0x8000: label = "_down"; break;       // press, drag over
    case 0x800: case 0x2000: label = "_over"; break;       // release, roll over
    case 0x1000: case 0x4000: label = "_up"; break;        // release outside, roll out
    case 0x10000: label = labelFlag ? "_up" : "_over"; break;  // drag out
    default: break;
  }
  if (label) {
    int32_t frame = findFrameLabel(label, 0, 0);
    if (frame >= 0) gotoFrameAndStop(frame);
  }
  bool wanted = event == kClipLoad || (host_->scriptEventMask(*this) & event);
  // Key events reach an on-screen clip only while it has the focus.
  if (wanted && (event == 0x40 || event == 0x80)) wanted = host_->keyFocusAllows(*this);
  if (!wanted) return false;
  ActionList* list = targetList;
  if (!list)
    list = host_->actionList(event == kClipInitialize ? ActionListKind::kInit
                                                      : ActionListKind::kActions);
  // Without a bound script object nothing is queued, and nothing reports
  // so (a broadcast would otherwise run a frame step for nothing).
  return queueActionBlock(list, host_, nullptr, 0, this, index, nullptr, nullptr, 0x7fffffff,
                          nullptr);
}

}  // namespace tq
