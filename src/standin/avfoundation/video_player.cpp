#include "standin/avfoundation/video_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/libav/libav_library.h"

namespace tq::standin::avfoundation {

namespace {

// The containers this player takes, and the formats of a playlist's
// segments (fragmented MP4, transport streams, raw AAC or MP3 audio).
constexpr const char* kFormats = "mov,mp4,m4a,3gp,3g2,mj2,hls,mpegts,aac,mp3";
constexpr int kIoBufferBytes = 64 * 1024;
// Pictures queued ahead stop at this many bytes too (one picture always).
constexpr size_t kQueuedBytes = size_t{64} << 20;

// What an AVIOContext reads: the input it owns, and the player's state
// that hears of each read.
struct IoOpaque {
  std::unique_ptr<VideoInput> in;
  VideoPlayer::Shared* shared = nullptr;
};

void noteRead(VideoPlayer::Shared* shared);

int readInput(void* opaque, uint8_t* buf, int size) {
  auto* o = static_cast<IoOpaque*>(opaque);
  noteRead(o->shared);
  const int n = o->in->read(buf, size);
  if (n == 0) return AVERROR_EOF;
  return n < 0 ? AVERROR(EIO) : n;
}

int64_t seekInput(void* opaque, int64_t offset, int whence) {
  VideoInput* in = static_cast<IoOpaque*>(opaque)->in.get();
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return in->size();
  if (whence == SEEK_END) {
    const int64_t size = in->size();
    if (size < 0) return -1;
    offset += size;
  } else if (whence != SEEK_SET) {
    return -1;
  }
  return offset >= 0 && in->seekTo(offset) ? offset : -1;
}

// An AVIOContext over an input it owns (in `opaque`).
AVIOContext* ioOver(const libav::FormatEntries& f, std::unique_ptr<VideoInput> in, VideoPlayer::Shared* shared) {
  auto* buffer = static_cast<unsigned char*>(f.av_malloc(kIoBufferBytes));
  if (!buffer) return nullptr;
  auto opaque = std::make_unique<IoOpaque>();
  opaque->in = std::move(in);
  opaque->shared = shared;
  AVIOContext* io = f.avio_alloc_context(buffer, kIoBufferBytes, 0, opaque.get(), readInput, nullptr, seekInput);
  if (!io) {
    f.av_freep(&buffer);
    return nullptr;
  }
  io->seekable = opaque->in->size() >= 0 ? AVIO_SEEKABLE_NORMAL : 0;
  opaque.release();
  return io;
}

void freeIo(const libav::FormatEntries& f, AVIOContext*& io) {
  if (!io) return;
  delete static_cast<IoOpaque*>(io->opaque);
  f.av_freep(&io->buffer);
  f.avio_context_free(&io);
}

}  // namespace

// A piece of the item's sound, 44,100 Hz 16-bit stereo.
struct SoundChunk {
  double seconds = 0;
  std::vector<int16_t> samples;
};

struct VideoPlayer::Shared {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  // Results of the opening.
  bool opened = false, failed = false;
  double duration = 0;
  int32_t width = 0, height = 0;
  bool hasVideo = false, hasAudio = false;
  int64_t sampleBytes = 0;
  // The pictures decoded ahead, and whether decoding reached the end.
  std::deque<std::shared_ptr<const PixelBuffer>> queue;
  size_t queuedBytes = 0;
  bool decodeEnded = false;
  // The sound decoded ahead, its seconds, and whether the reading of
  // packets ended (the sound then has all it will get).
  std::deque<SoundChunk> sound;
  double soundSeconds = 0;
  bool readEnded = false;
  // Compressed pictures held back while the sound is decoded ahead.
  size_t heldPacketBytes = 0;
  double seekTarget = -1;
  uint64_t serial = 0;  // moves with each seek: pictures of an older one are dropped
  // Held while the thread has work.
  host::BusyToken token;
  // Segment and playlist opens so far.
  int opens = 0;
  VideoInputOpener opener;
  host::HostClock* clock = nullptr;
  // The thread waits for an input's bytes: what it waits for gives it the
  // token back, not a picture taken meanwhile.
  bool ioWaiting = false;
  // A live playlist's reader sleeps between reloads on the wall clock,
  // asking only whether to stop: it reads nothing meanwhile. Three asks
  // in a row, each at least 50 ms after the one before with no read
  // between, give the token back (`quiet`) until the next read. (Asks
  // while packets are read and decoded come far closer, or with reads
  // between: a thread that is merely slow keeps its token.)
  uint64_t reads = 0, readsAtAsk = 0;
  int quietAsks = 0;
  std::chrono::steady_clock::time_point lastAsk{};
  bool quiet = false;

  // The input's wait hooks: the clock moves while the thread waits for
  // bytes.
  void hook(VideoInput& in) {
    in.setWaitHooks(
        [this] {
          std::lock_guard<std::mutex> lock(m);
          ioWaiting = true;
          token = host::BusyToken();
        },
        [this] {
          std::lock_guard<std::mutex> lock(m);
          ioWaiting = false;
          if (!stop && !token.held()) token = clock->busy();
        });
  }

  bool full() const {
    return !queue.empty() && (queue.size() >= VideoPlayer::kQueuedPictures || queuedBytes >= kQueuedBytes);
  }
  // The sound wants more packets read than the pictures do.
  bool soundBehind() const {
    return hasAudio && !readEnded && soundSeconds < VideoPlayer::kSoundAheadSeconds &&
           heldPacketBytes < VideoPlayer::kHeldPacketBytes;
  }
  // Enough decoded ahead to play on.
  bool ready() const { return (full() && !soundBehind()) || decodeEnded; }
  bool hasWork() const {
    return !stop && (seekTarget >= 0 || (opened && !decodeEnded && (!full() || soundBehind())));
  }
};

namespace {

void noteRead(VideoPlayer::Shared* shared) {
  std::lock_guard<std::mutex> lock(shared->m);
  ++shared->reads;
  if (shared->quiet && !shared->stop && !shared->ioWaiting && !shared->token.held())
    shared->token = shared->clock->busy();
  shared->quiet = false;
}

// libavformat's question at its waits: whether to give up (a stop).
int interrupted(void* opaque) {
  auto* shared = static_cast<VideoPlayer::Shared*>(opaque);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(shared->m);
  if (shared->stop) return 1;
  const bool quietAsk = shared->reads == shared->readsAtAsk && now - shared->lastAsk >= std::chrono::milliseconds(50);
  shared->quietAsks = quietAsk ? shared->quietAsks + 1 : 0;
  if (shared->quietAsks >= 3 && shared->token.held() && !shared->ioWaiting) {
    shared->token = host::BusyToken();
    shared->quiet = true;
  }
  shared->readsAtAsk = shared->reads;
  shared->lastAsk = now;
  return 0;
}

int openNested(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary**) {
  auto* shared = static_cast<VideoPlayer::Shared*>(s->opaque);
  const libav::FormatEntries* f = libav::formatEntries();
  if (!shared || !f || (flags & AVIO_FLAG_WRITE)) return AVERROR(EACCES);
  {
    std::lock_guard<std::mutex> lock(shared->m);
    if (shared->stop || ++shared->opens > VideoPlayer::kMaxOpens) return AVERROR(EIO);
  }
  std::unique_ptr<VideoInput> in = shared->opener ? shared->opener(url) : nullptr;
  if (!in) return AVERROR(ENOENT);
  shared->hook(*in);
  *pb = ioOver(*f, std::move(in), shared);
  return *pb ? 0 : AVERROR(ENOMEM);
}

int closeNested(AVFormatContext*, AVIOContext* pb) {
  if (const libav::FormatEntries* f = libav::formatEntries()) freeIo(*f, pb);
  return 0;
}

}  // namespace

VideoPlayer::VideoPlayer(std::string url, VideoInputOpener opener, VideoPlayerObserver* observer,
                         host::HostClock& clock)
    : url_(std::move(url)), observer_(observer), clock_(clock), shared_(std::make_shared<Shared>()) {
  shared_->opener = std::move(opener);
  shared_->clock = &clock_;
  shared_->token = clock_.busy();
  thread_ = std::thread([this] { run(); });
}

VideoPlayer::~VideoPlayer() {
  {
    std::lock_guard<std::mutex> lock(shared_->m);
    shared_->stop = true;
    shared_->token = host::BusyToken();
  }
  shared_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
  if (alive_) *alive_ = false;
}

void VideoPlayer::run() {
  if (!decodeAll()) {
    std::lock_guard<std::mutex> lock(shared_->m);
    if (!shared_->opened) shared_->failed = true;
    shared_->decodeEnded = true;
    shared_->token = host::BusyToken();
  }
}

// Opens the item, then decodes its pictures and sound into the queues
// until stopped. False when the item could not be opened or reading
// failed; true when stopped.
bool VideoPlayer::decodeAll() {
  const libav::Entries* c = libav::entries();
  const libav::FormatEntries* f = libav::formatEntries();
  if (!c || !f) return false;
  // Damaged input is told through the item's status, not the log.
  static const bool quiet = (f->av_log_set_level(AV_LOG_FATAL), true);
  (void)quiet;
  Shared& sh = *shared_;
  std::unique_ptr<VideoInput> top = sh.opener ? sh.opener(url_) : nullptr;
  if (!top) return false;
  sh.hook(*top);
  const int64_t topSize = top->size();
  AVFormatContext* fmt = f->avformat_alloc_context();
  if (!fmt) return false;
  AVIOContext* io = ioOver(*f, std::move(top), &sh);
  if (!io) {
    f->avformat_close_input(&fmt);
    return false;
  }
  fmt->pb = io;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  fmt->opaque = &sh;
  fmt->io_open = openNested;
  fmt->io_close2 = closeNested;
  fmt->interrupt_callback.callback = interrupted;
  fmt->interrupt_callback.opaque = &sh;
  AVDictionary* options = nullptr;
  f->av_dict_set(&options, "format_whitelist", kFormats, 0);
  // A playlist's reads are ours: no kept-alive connections of libavformat's
  // own to reuse.
  f->av_dict_set(&options, "http_persistent", "0", 0);
  f->av_dict_set(&options, "http_multiple", "0", 0);
  AVCodecContext* dec = nullptr;
  AVCodecContext* audio = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  // Compressed pictures read while the sound was decoded ahead of them.
  std::deque<AVPacket*> held;
  int swsW = 0, swsH = 0, swsFormat = -1;
  bool result = false;
  const auto dropHeld = [&] {
    for (AVPacket*& p : held) c->av_packet_free(&p);
    held.clear();
    std::lock_guard<std::mutex> lock(sh.m);
    sh.heldPacketBytes = 0;
  };
  const auto finish = [&] {
    dropHeld();
    if (sws) f->sws_freeContext(sws);
    if (swr) c->swr_free(&swr);
    if (frame) c->av_frame_free(&frame);
    if (packet) c->av_packet_free(&packet);
    if (audio) c->avcodec_free_context(&audio);
    if (dec) c->avcodec_free_context(&dec);
    f->av_dict_free(&options);
    f->avformat_close_input(&fmt);
    freeIo(*f, io);
    return result;
  };
  const int opened = f->avformat_open_input(&fmt, url_.c_str(), nullptr, &options);
  if (opened < 0) {
    // (avformat_open_input freed the context, not the custom I/O.)
    fmt = nullptr;
    return finish();
  }
  if (f->avformat_find_stream_info(fmt, nullptr) < 0) return finish();
  const int vs = f->av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vs < 0) return finish();
  AVStream* stream = fmt->streams[vs];
  const AVCodec* codec = c->avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec || stream->codecpar->width <= 0 || stream->codecpar->height <= 0 ||
      stream->codecpar->width > kMaxSide || stream->codecpar->height > kMaxSide)
    return finish();
  dec = c->avcodec_alloc_context3(codec);
  if (!dec || f->avcodec_parameters_to_context(dec, stream->codecpar) < 0) return finish();
  dec->thread_count = 1;
  if (c->avcodec_open2(dec, codec, nullptr) < 0) return finish();
  // The sound track beside the pictures; one that cannot be decoded
  // leaves the item silent, not failed.
  const int as = f->av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, vs, nullptr, 0);
  double audioTb = 0;
  if (as >= 0) {
    const AVCodecParameters* par = fmt->streams[as]->codecpar;
    const AVCodec* audioCodec = c->avcodec_find_decoder(par->codec_id);
    audio = audioCodec ? c->avcodec_alloc_context3(audioCodec) : nullptr;
    if (audio && (f->avcodec_parameters_to_context(audio, par) < 0 ||
                  (audio->thread_count = 1, c->avcodec_open2(audio, audioCodec, nullptr) < 0)))
      c->avcodec_free_context(&audio);
    audioTb = av_q2d(fmt->streams[as]->time_base);
  }
  packet = c->av_packet_alloc();
  frame = c->av_frame_alloc();
  if (!packet || !frame) return finish();
  const double tb = av_q2d(stream->time_base);
  const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  const double startSeconds = double(start) * tb;
  {
    std::lock_guard<std::mutex> lock(sh.m);
    sh.opened = true;
    sh.width = stream->codecpar->width;
    sh.height = stream->codecpar->height;
    sh.hasVideo = true;
    sh.hasAudio = audio != nullptr;
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
      sh.duration = double(fmt->duration) / AV_TIME_BASE;
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
      sh.duration = double(stream->duration) * tb;
    // What the container says its tracks hold, else the file's length.
    sh.sampleBytes = topSize > 0 ? topSize : 0;
  }
  double discardBefore = -1;
  // Sound before the item's start or a seek's target is cut off.
  double soundFrom = 0;
  uint64_t serial = 0;
  bool readEnded = false, videoFlushed = false;
  // Where the next sound frame falls on the item (negative: not known
  // yet, taken from the next decoded frame's time).
  double soundNext = -1;
  int swrRate = 0, swrFormat = -1, swrChannels = 0;
  uint64_t swrLayout = 0;
  std::vector<int16_t> converted;
  const auto deliver = [&]() -> bool {
    for (;;) {
      const int got = c->avcodec_receive_frame(dec, frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) return false;
      const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
      const double seconds = pts == AV_NOPTS_VALUE ? 0 : double(pts - start) * tb;
      if (frame->width <= 0 || frame->height <= 0 || frame->width > kMaxSide || frame->height > kMaxSide ||
          seconds < discardBefore) {
        c->av_frame_unref(frame);
        continue;
      }
      if (!sws || swsW != frame->width || swsH != frame->height || swsFormat != frame->format) {
        if (sws) f->sws_freeContext(sws);
        sws = f->sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                frame->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        swsW = frame->width, swsH = frame->height, swsFormat = frame->format;
      }
      if (!sws) return false;
      auto picture = std::make_shared<PixelBuffer>();
      picture->width = frame->width;
      picture->height = frame->height;
      picture->seconds = std::max(0.0, seconds);
      picture->bgra.resize(size_t(frame->width) * size_t(frame->height) * 4);
      uint8_t* dst[4] = {picture->bgra.data(), nullptr, nullptr, nullptr};
      int dstStride[4] = {frame->width * 4, 0, 0, 0};
      f->sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
      c->av_frame_unref(frame);
      std::lock_guard<std::mutex> lock(sh.m);
      if (sh.serial != serial) continue;
      sh.queuedBytes += picture->bgra.size();
      sh.queue.push_back(std::move(picture));
    }
  };
  // One decoded sound frame onto the sound queue, converted; what falls
  // before the item's start (or a seek's target) is cut off, to the frame.
  const auto convertSound = [&] {
    const int channels = frame->ch_layout.nb_channels;
    if (channels <= 0 || frame->sample_rate <= 0 || frame->sample_rate > 384000 || frame->nb_samples <= 0) return;
    const uint64_t layout = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    if (!swr || swrRate != frame->sample_rate || swrFormat != frame->format || swrLayout != layout ||
        swrChannels != channels) {
      if (swr) c->swr_free(&swr);
      AVChannelLayout out, in;
      c->av_channel_layout_default(&out, 2);
      if (c->av_channel_layout_copy(&in, &frame->ch_layout) < 0) return;
      const bool made = c->swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, 44100, &in,
                                               AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) >= 0 &&
                        c->swr_init(swr) >= 0;
      c->av_channel_layout_uninit(&in);
      c->av_channel_layout_uninit(&out);
      if (!made) {
        if (swr) c->swr_free(&swr);
        return;
      }
      swrRate = frame->sample_rate, swrFormat = frame->format, swrLayout = layout, swrChannels = channels;
    }
    const int room = c->swr_get_out_samples(swr, frame->nb_samples);
    if (room <= 0) return;
    converted.resize(size_t(room) * 2);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
    const int made = c->swr_convert(swr, out, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (made <= 0) return;
    const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    const double at = pts == AV_NOPTS_VALUE ? soundNext : double(pts) * audioTb - startSeconds;
    // The frames follow one another; a time far past where the last one
    // ended (a gap between segments) or the first frame places them anew.
    // A time that goes back (a damaged or restarted clock) does not: the
    // sound never goes back over what was handed.
    if (soundNext < 0 || (pts != AV_NOPTS_VALUE && at - soundNext > 0.2)) soundNext = std::max(0.0, at);
    SoundChunk chunk;
    chunk.seconds = soundNext;
    size_t skip = 0;
    if (soundNext < soundFrom) {
      skip = size_t(std::min(double(made), std::ceil((soundFrom - soundNext) * 44100 - 1e-6)));
      chunk.seconds = soundNext + double(skip) / 44100;
    }
    soundNext += double(made) / 44100;
    if (skip >= size_t(made)) return;
    chunk.samples.assign(converted.begin() + long(skip * 2), converted.begin() + long(size_t(made) * 2));
    std::lock_guard<std::mutex> lock(sh.m);
    if (sh.serial != serial) return;
    sh.soundSeconds += double(size_t(made) - skip) / 44100;
    sh.sound.push_back(std::move(chunk));
  };
  const auto receiveSound = [&] {
    while (c->avcodec_receive_frame(audio, frame) >= 0) {
      convertSound();
      c->av_frame_unref(frame);
    }
  };
  for (;;) {
    double target = -1;
    bool wantPictures = false;
    {
      std::unique_lock<std::mutex> lock(sh.m);
      while (!sh.hasWork()) {
        if (sh.stop) break;
        sh.token = host::BusyToken();
        sh.cv.wait(lock);
      }
      if (sh.stop) {
        result = true;
        break;
      }
      if (sh.seekTarget >= 0) {
        target = sh.seekTarget;
        sh.seekTarget = -1;
        serial = sh.serial;
        sh.readEnded = false;
      }
      wantPictures = !sh.full();
    }
    if (target >= 0) {
      // From the key picture at or before the target, showing nothing
      // before it.
      const int64_t ts = start + int64_t(target / tb);
      f->av_seek_frame(fmt, vs, ts, AVSEEK_FLAG_BACKWARD);
      c->avcodec_flush_buffers(dec);
      if (audio) c->avcodec_flush_buffers(audio);
      // (What the converter still held belongs before the seek.)
      if (swr) c->swr_free(&swr);
      dropHeld();
      discardBefore = target - 0.0005;
      soundFrom = target;
      soundNext = -1;
      readEnded = videoFlushed = false;
      continue;
    }
    bool ok = true;
    if (wantPictures && !held.empty()) {
      // The pictures read while the sound went ahead come first.
      AVPacket* p = held.front();
      held.pop_front();
      {
        std::lock_guard<std::mutex> lock(sh.m);
        sh.heldPacketBytes -= std::min(sh.heldPacketBytes, size_t(std::max(0, p->size)) + sizeof(AVPacket));
      }
      c->avcodec_send_packet(dec, p);
      c->av_packet_free(&p);
      ok = deliver();
    } else if (readEnded) {
      // The end, or a cut or failing file: what was decoded still plays.
      if (!videoFlushed) c->avcodec_send_packet(dec, nullptr);
      videoFlushed = true;
      ok = deliver();
      std::lock_guard<std::mutex> lock(sh.m);
      if (sh.serial == serial && sh.seekTarget < 0) sh.decodeEnded = true;
      continue;
    } else {
      const int read = f->av_read_frame(fmt, packet);
      if (read < 0) {
        readEnded = true;
        if (audio) {
          c->avcodec_send_packet(audio, nullptr);
          receiveSound();
        }
        std::lock_guard<std::mutex> lock(sh.m);
        if (sh.serial == serial) sh.readEnded = true;
        continue;
      }
      if (packet->stream_index == vs && wantPictures && held.empty()) {
        // A damaged packet is skipped, as a decoder skips it.
        c->avcodec_send_packet(dec, packet);
        c->av_packet_unref(packet);
        ok = deliver();
      } else if (packet->stream_index == vs) {
        // Kept for when the pictures want it; the next read goes into a
        // packet of its own.
        AVPacket* next = c->av_packet_alloc();
        if (!next) {
          c->av_packet_unref(packet);
          break;
        }
        {
          std::lock_guard<std::mutex> lock(sh.m);
          sh.heldPacketBytes += size_t(std::max(0, packet->size)) + sizeof(AVPacket);
        }
        held.push_back(packet);
        packet = next;
      } else if (audio && packet->stream_index == as) {
        if (c->avcodec_send_packet(audio, packet) >= 0) receiveSound();
        c->av_packet_unref(packet);
      } else {
        c->av_packet_unref(packet);
      }
    }
    if (!ok) {
      std::lock_guard<std::mutex> lock(sh.m);
      if (sh.serial == serial && sh.seekTarget < 0) sh.decodeEnded = true;
    }
  }
  return finish();
}

void VideoPlayer::play() {
  if (status_ == ItemStatus::kFailed) return;
  rate_ = 1;
}

void VideoPlayer::pause() { rate_ = 0; }

bool VideoPlayer::seek(double seconds) {
  if (!(seconds >= 0) || !(duration_ > seconds) || status_ != ItemStatus::kReadyToPlay) return false;
  {
    std::lock_guard<std::mutex> lock(shared_->m);
    shared_->seekTarget = seconds;
    ++shared_->serial;
    shared_->queue.clear();
    shared_->queuedBytes = 0;
    shared_->sound.clear();
    shared_->soundSeconds = 0;
    shared_->decodeEnded = false;
    if (!shared_->token.held() && !shared_->ioWaiting) shared_->token = clock_.busy();
  }
  shared_->cv.notify_all();
  itemTime_ = seconds;
  ended_ = false;
  full_ = false;
  empty_ = false;
  // What plays of the old place stops at once.
  if (sound_) sound_->soundReset();
  return true;
}

std::shared_ptr<const PixelBuffer> VideoPlayer::copyPixelBuffer() {
  fresh_ = false;
  return current_;
}

void VideoPlayer::tick(double nowSeconds) {
  std::shared_ptr<bool> alive = alive_;
  if (!alive) alive = alive_ = std::make_shared<bool>(true);
  enum Event { kReady, kFailed, kEmpty, kFull, kEnd };
  std::vector<Event> events;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(shared_->m);
    Shared& sh = *shared_;
    if (status_ == ItemStatus::kUnknown && sh.opened) {
      status_ = ItemStatus::kReadyToPlay;
      duration_ = sh.duration;
      width_ = sh.width, height_ = sh.height;
      hasVideo_ = sh.hasVideo;
      hasAudio_ = sh.hasAudio;
      sampleBytes_ = sh.sampleBytes;
      events.push_back(kReady);
    } else if (status_ == ItemStatus::kUnknown && sh.failed) {
      status_ = ItemStatus::kFailed;
      rate_ = 0;
      events.push_back(kFailed);
    }
    if (status_ == ItemStatus::kReadyToPlay) {
      // Full before this tick takes its picture.
      const bool enough = sh.ready();
      if (rate_ > 0 && lastNow_ >= 0 && !empty_) itemTime_ += std::max(0.0, nowSeconds - lastNow_);
      // The newest picture due becomes the output's.
      bool took = false;
      while (!sh.queue.empty() && (sh.queue.front()->seconds <= itemTime_ + 1e-6 || (!current_ && videoEnabled_))) {
        if (videoEnabled_) current_ = sh.queue.front();
        sh.queuedBytes -= sh.queue.front()->bgra.size();
        sh.queue.pop_front();
        took = true;
        // The first picture shows at once; later ones at their times.
        if (!current_ || current_->seconds > itemTime_ + 1e-6) break;
      }
      if (took && videoEnabled_) fresh_ = true;
      if (took && sh.hasWork() && !sh.token.held() && !sh.ioWaiting) {
        sh.token = clock_.busy();
        wake = true;
      }
      if (rate_ > 0 && !ended_ && sh.queue.empty() && sh.decodeEnded) {
        ended_ = true;
        rate_ = 0;
        events.push_back(kEnd);
      } else if (!full_ && enough) {
        full_ = true;
        empty_ = false;
        events.push_back(kFull);
      } else if (rate_ > 0 && full_ && sh.queue.empty() && !sh.decodeEnded) {
        full_ = false;
        empty_ = true;
        events.push_back(kEmpty);
      }
    }
  }
  lastNow_ = nowSeconds;
  if (wake) shared_->cv.notify_all();
  for (Event e : events) {
    switch (e) {
      case kReady:
        observer_->itemStatusChanged(ItemStatus::kReadyToPlay);
        break;
      case kFailed:
        observer_->itemStatusChanged(ItemStatus::kFailed);
        break;
      case kEmpty:
        observer_->playbackBufferEmpty();
        break;
      case kFull:
        observer_->playbackBufferFull();
        if (*alive) observer_->playbackLikelyToKeepUp();
        break;
      case kEnd:
        observer_->itemDidPlayToEnd();
        break;
    }
    // An observer may have dropped the player.
    if (!*alive) return;
  }
  // After the reports: the item that started playing at this tick hands
  // its first sound with its first picture.
  handSound();
}

void VideoPlayer::handSound() {
  if (!sound_ || status_ != ItemStatus::kReadyToPlay) return;
  std::vector<SoundChunk> due;
  bool wake = false;
  const bool flowing = (rate_ > 0 && !empty_) || ended_;
  {
    std::lock_guard<std::mutex> lock(shared_->m);
    Shared& sh = *shared_;
    // At the end what is left plays out.
    while (flowing && !sh.sound.empty() && (ended_ || sh.sound.front().seconds <= itemTime_ + kSoundLeadSeconds)) {
      sh.soundSeconds -= double(sh.sound.front().samples.size() / 2) / 44100;
      due.push_back(std::move(sh.sound.front()));
      sh.sound.pop_front();
    }
    if (sh.sound.empty()) sh.soundSeconds = 0;
    if (!due.empty() && sh.hasWork() && !sh.token.held() && !sh.ioWaiting) {
      sh.token = clock_.busy();
      wake = true;
    }
  }
  if (wake) shared_->cv.notify_all();
  const bool paused = !flowing;
  if (paused != soundPaused_) {
    soundPaused_ = paused;
    sound_->soundPaused(paused);
  }
  for (SoundChunk& chunk : due) {
    if (volume_ < 1) {
      const int32_t gain = int32_t(std::lround(volume_ * 65536));
      for (int16_t& v : chunk.samples) v = int16_t((int32_t(v) * gain) >> 16);
    }
    sound_->soundSamples(chunk.seconds, chunk.samples.data(), chunk.samples.size() / 2);
  }
}


int MemoryVideoInput::read(uint8_t* into, int n) {
  const size_t take = std::min(size_t(n < 0 ? 0 : n), size_ - at_);
  if (take) std::memcpy(into, data_ + at_, take);
  at_ += take;
  return int(take);
}

bool MemoryVideoInput::seekTo(int64_t position) {
  if (position < 0 || uint64_t(position) > size_) return false;
  at_ = size_t(position);
  return true;
}

}  // namespace tq::standin::avfoundation
