// InputMediaStream: the byte stream over a picked picture's data source.
//
// A reader thread ("Input media stream") loads the source, then makes its
// bytes available in steps of 8,192, each step one posted update; the
// player's thread turns an update into events and serves the reads. One
// update is posted at a time and carries every pending flag; the reader
// lets at most three passes go by without the player taking its last step
// before it waits on the player. Everything the two threads share is under
// the core's lock; the source is loaded outside it and read under it on the
// player's thread.
//
// On the virtual clock the reading holds time still from the open until
// its last update is posted, so a run replays alike whatever the thread's
// speed.
//
// The collector is touched on the player's thread only: the root that
// keeps the script object alive while the reader still has something to
// deliver is taken at the open and dropped when an update finds nothing
// left to come.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "CameraRoll.native.h"
#include "api/library/net/Net.native.h"
#include "platform/threads/async_message_target.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "standin/host/host_clock.h"
#include "vm/builtins/bytearray/byte_array.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kMediaStreamEventClass = 315;
constexpr uint32_t kMediaStreamIOErrorEventClass = 321;
constexpr uint32_t kMediaStreamProgressEventClass = 324;
constexpr int32_t kMediaStreamNotOpen = 2029;
constexpr int32_t kMediaStreamError = 2032;
constexpr uint32_t kMediaStreamStep = 8192;
constexpr int kMediaStreamPassesBeforeWaiting = 3;

}  // namespace

// What the core and its message target know of each other; the target is
// deleted by the player's target list, the core by its script object.
struct MediaStreamLink {
  std::mutex lock;
  AsyncMessageTarget* target = nullptr;  // null once the target list deleted it
  InputMediaStreamCore* core = nullptr;  // null once the core is gone
};

class InputMediaStreamCore {
 public:
  InputMediaStreamCore(InputMediaStreamObject* object, std::unique_ptr<ios::MediaBufferSource> source);
  ~InputMediaStreamCore();

  void open();
  void close();
  // The player's thread: the posted update.
  void deliver();
  // The player stops: the reader ends without posting more.
  void stop();

  bool sourceLoaded() const { return source_ && source_->isLoaded(); }
  uint32_t available() {
    std::lock_guard<std::mutex> hold(lock_);
    return loaded_ - position_;
  }
  // Copies count bytes at the read position and advances; false (nothing
  // consumed) past the available bytes or when the source cannot read.
  bool readAt(void* buffer, uint32_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    if (loaded_ - position_ < count) return false;
    if (count && !source_->read(static_cast<uint8_t*>(buffer), position_, count)) return false;
    position_ += count;
    return true;
  }

 private:
  void run();
  // Under lock_.
  void post();
  // The player's thread.
  void refreshHold();

  InputMediaStreamObject* object_;  // owns this core
  std::unique_ptr<ios::MediaBufferSource> source_;
  std::shared_ptr<MediaStreamLink> link_;

  std::mutex lock_;
  std::condition_variable wake_;
  bool closeRequested_ = false;
  bool opening_ = false;
  bool messagePosted_ = false;
  bool loaderWaiting_ = false;
  bool progressPending_ = false;
  bool closePending_ = false;
  bool completePending_ = false;
  bool failed_ = false;
  bool posting_ = true;
  bool stopped_ = false;
  bool abandoned_ = false;  // a new open ends this reader
  bool idle_ = true;
  uint32_t loaded_ = 0;
  uint32_t position_ = 0;
  uint32_t total_ = 0;
  // Held while the reader has work the player is owed (its load and each
  // step, from the moment it is due until its update is posted), never
  // while it waits for the player: a virtual clock waits for the reading
  // instead of racing past it, and never for a delivery that needs time
  // to move.
  standin::host::BusyToken busy_;
  bool readerRunning_ = false;
  std::thread reader_;

  struct Hold {
    Hold(Collector* c, InputMediaStreamObject* o) : self(c, o) {}
    GCRootRC<InputMediaStreamObject> self;
  };
  std::unique_ptr<Hold> hold_;
};

namespace {

// The player-side end of the updates; the player's target list owns it.
class MediaStreamTarget final : public AsyncMessageTarget {
 public:
  MediaStreamTarget(MessageTargetOwner* owner, std::shared_ptr<MediaStreamLink> link)
      : AsyncMessageTarget(owner), link_(std::move(link)) {
    link_->target = this;
  }
  ~MediaStreamTarget() override {
    std::lock_guard<std::mutex> hold(link_->lock);
    link_->target = nullptr;
  }
  // The player stops: the reader posts nothing more and ends.
  void stopWork() override {
    InputMediaStreamCore* core;
    {
      std::lock_guard<std::mutex> hold(link_->lock);
      core = link_->core;
    }
    if (core) core->stop();
  }

 private:
  std::shared_ptr<MediaStreamLink> link_;
};

class MediaStreamUpdate final : public NetworkASyncMessageImpl {
 public:
  explicit MediaStreamUpdate(std::shared_ptr<MediaStreamLink> link) : link_(std::move(link)) {}
  void run(AsyncMessageTarget*) override {
    // The player's thread, where the core is deleted: read without a race.
    if (InputMediaStreamCore* core = link_->core) core->deliver();
  }

 private:
  std::shared_ptr<MediaStreamLink> link_;
};

PlayerScriptCore* mediaStreamPlayerCore(ScriptObject* o) { return static_cast<PlayerScriptCore*>(o->core()); }

uint32_t mediaStreamLength(uint64_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n); }

}  // namespace

InputMediaStreamCore::InputMediaStreamCore(InputMediaStreamObject* object,
                                           std::unique_ptr<ios::MediaBufferSource> source)
    : object_(object), source_(std::move(source)), link_(std::make_shared<MediaStreamLink>()) {
  link_->core = this;
  total_ = source_ ? mediaStreamLength(source_->availableSize()) : 0;
  if (CorePlayer* player = mediaStreamPlayerCore(object)->player())
    new MediaStreamTarget(player, link_);  // the player's target list owns it
}

InputMediaStreamCore::~InputMediaStreamCore() {
  stop();
  if (reader_.joinable()) reader_.join();
  AsyncMessageTarget* target;
  {
    std::lock_guard<std::mutex> hold(link_->lock);
    link_->core = nullptr;
    target = link_->target;
  }
  // The player's thread, where the list deletes targets: still alive here.
  if (target) target->close();
}

void InputMediaStreamCore::stop() {
  std::lock_guard<std::mutex> hold(lock_);
  stopped_ = true;
  wake_.notify_all();
}

void InputMediaStreamCore::post() {
  if (messagePosted_ || !posting_) return;
  messagePosted_ = true;
  std::lock_guard<std::mutex> hold(link_->lock);
  if (link_->target) link_->target->postMessage(new MediaStreamUpdate(link_));
}

void InputMediaStreamCore::refreshHold() {
  bool wanted;
  {
    std::lock_guard<std::mutex> hold(lock_);
    wanted = posting_ && !stopped_ && (messagePosted_ || closeRequested_ || opening_);
  }
  if (wanted && !hold_) {
    hold_ = std::make_unique<Hold>(object_->core()->collector(), object_);
  } else if (!wanted && hold_) {
    std::unique_ptr<Hold> gone = std::move(hold_);
  }
}

void InputMediaStreamCore::open() {
  bool restart;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!idle_ || stopped_) return;
    posting_ = true;
    closeRequested_ = false;
    // A reader still loading goes on for this open; one past its loading
    // (it may wait for an update script will never take) is ended first,
    // so that two readers never step the same stream.
    restart = !opening_;
    if (restart) {
      abandoned_ = true;
      wake_.notify_all();
    } else {
      idle_ = false;
    }
  }
  if (restart) {
    if (reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> hold(lock_);
    abandoned_ = false;
    loaded_ = position_ = 0;
    progressPending_ = completePending_ = closePending_ = failed_ = false;
    opening_ = true;
    idle_ = false;
    busy_ = standin::host::BusyToken(standin::host::hostClock());
    readerRunning_ = true;
    try {
      reader_ = std::thread([this] {
        run();
        std::lock_guard<std::mutex> hold(lock_);
        readerRunning_ = false;
        busy_.release();
      });
    } catch (const std::system_error&) {
      opening_ = false;
      failed_ = true;
      readerRunning_ = false;
      post();
      busy_.release();
    }
  }
  refreshHold();
}

void InputMediaStreamCore::close() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (idle_) return;
    closeRequested_ = true;
    // The reader owes the answer now.
    if (readerRunning_ && !busy_.held()) busy_ = standin::host::BusyToken(standin::host::hostClock());
    wake_.notify_all();
  }
  refreshHold();
  std::lock_guard<std::mutex> hold(lock_);
  idle_ = true;
}

void InputMediaStreamCore::run() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!source_) {
      opening_ = false;
      failed_ = true;
      post();
      return;
    }
  }
  const bool loadedWell = source_->load();
  std::unique_lock<std::mutex> hold(lock_);
  opening_ = false;
  if (stopped_) return;
  if (!loadedWell) {
    failed_ = true;
    post();
    return;
  }
  total_ = mediaStreamLength(source_->availableSize());
  int passes = 0;
  for (;;) {
    if (stopped_ || abandoned_) return;
    if (closeRequested_) {
      closeRequested_ = false;
      closePending_ = true;
      post();
      return;
    }
    if (progressPending_) {
      // The player has not taken the last step yet.
      if (++passes >= kMediaStreamPassesBeforeWaiting) {
        loaderWaiting_ = true;
        wake_.wait(hold, [&] { return !progressPending_ || closeRequested_ || stopped_ || abandoned_; });
        loaderWaiting_ = false;
      } else {
        hold.unlock();
        std::this_thread::yield();
        hold.lock();
      }
      continue;
    }
    // A source with nothing in it completes at once: there is no step to
    // make, and a stream that never ends would leave script waiting.
    progressPending_ = true;
    if (total_ - loaded_ <= kMediaStreamStep) {
      loaded_ = total_;
      completePending_ = true;
    } else {
      loaded_ += kMediaStreamStep;
    }
    post();
    passes = 0;
    if (completePending_) return;
    busy_.release();
  }
}

void InputMediaStreamCore::deliver() {
  bool error = false, progress = false, complete = false, closed = false;
  uint32_t loaded = 0, total = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    messagePosted_ = false;
    if (failed_) {
      failed_ = false;
      completePending_ = false;
      progressPending_ = false;
      error = true;
    } else if (progressPending_) {
      loaded = loaded_;
      progress = loaded_ != position_ || completePending_;
      progressPending_ = false;
      // The reader's next step is due now.
      if (readerRunning_ && !completePending_ && !closePending_ && !busy_.held())
        busy_ = standin::host::BusyToken(standin::host::hostClock());
    }
    total = total_;
    complete = completePending_;
    closed = closePending_;
    completePending_ = closePending_ = false;
    // The reader has ended: a close asked meanwhile has nothing to answer
    // it, and must not keep the object alive.
    if (complete || closed) idle_ = true, closeRequested_ = false;
  }
  if (error) {
    std::unique_ptr<Hold> gone = std::move(hold_);
    object_->dispatchStreamError();
  }
  if (progress) object_->dispatchProgress(loaded, total);
  if (complete) object_->dispatchPlain("complete");
  if (closed) object_->dispatchPlain("close");
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (loaderWaiting_) wake_.notify_all();
    if (error) {
      // The stream is closed after an error: nothing more is posted until
      // script opens it again.
      posting_ = false;
      idle_ = true;
    }
  }
  refreshHold();
}

// ---- the script object ---------------------------------------------------------

// The available bytes as the data input of one read: the reads' rules and
// errors are the shared ones (data_io.h).
class InputMediaStreamObject::Reader final : public DataInput {
 public:
  explicit Reader(InputMediaStreamObject* s) : s_(s) {
    // Every read checks the stream first, then its arguments.
    if (!s->core_ || !s->core_->sourceLoaded()) s->toplevel()->throwIOError(kMediaStreamNotOpen);
    endian = s->endian_;
    objectEncoding = s->objectEncoding_;
  }
  Toplevel* toplevel() const override { return s_->toplevel(); }
  ScriptObject* streamObject() const override { return s_; }
  uint32_t available() override { return s_->core_->available(); }
  void read(void* buffer, uint32_t count) override {
    if (!s_->core_->readAt(buffer, count)) throwEOFError();
  }

 private:
  InputMediaStreamObject* s_;
};

InputMediaStreamObject::InputMediaStreamObject(DispatchTable* table, ScriptObject* delegate)
    : EventDispatcherObject(table, delegate) {}

// The core stops its reader before the object's fields go.
InputMediaStreamObject::~InputMediaStreamObject() = default;

void InputMediaStreamObject::attachSource(std::unique_ptr<ios::MediaBufferSource> source) {
  core_ = std::make_unique<InputMediaStreamCore>(this, std::move(source));
}

void InputMediaStreamObject::open() {
  if (core_) core_->open();
}

void InputMediaStreamObject::close() {
  if (core_) core_->close();
}

uint32_t InputMediaStreamObject::get_bytesAvailable() { return Reader(this).available(); }

void InputMediaStreamObject::set_objectEncoding(uint32_t version) {
  throwIfNotEither(this, version, 0, 3, "objectEncoding");
  objectEncoding_ = version;
}

String* InputMediaStreamObject::get_endian() {
  return core()->internStringUTF8(endianName(endian_));
}

void InputMediaStreamObject::set_endian(String* type) {
  endian_ = endianByName(this, type, "endian");
}

void InputMediaStreamObject::readBytes(pc::ObjectHandle bytes, uint32_t offset, uint32_t length) {
  Reader r(this);
  ByteArrayObject* target = ByteArrayObject::asByteArray(pc::Value::ofObject(bytes.p).word());
  throwIfNull(this, target, "bytes");
  r.readBytes(target->bytes(), offset, length);
}
bool InputMediaStreamObject::readBoolean() { return Reader(this).readBoolean(); }
int32_t InputMediaStreamObject::readByte() { return int8_t(Reader(this).readUnsignedByte()); }
uint32_t InputMediaStreamObject::readUnsignedByte() { return Reader(this).readUnsignedByte(); }
int32_t InputMediaStreamObject::readShort() { return int16_t(Reader(this).readUnsignedShort()); }
uint32_t InputMediaStreamObject::readUnsignedShort() { return Reader(this).readUnsignedShort(); }
int32_t InputMediaStreamObject::readInt() { return int32_t(Reader(this).readUnsignedInt()); }
uint32_t InputMediaStreamObject::readUnsignedInt() { return Reader(this).readUnsignedInt(); }
double InputMediaStreamObject::readFloat() { return Reader(this).readFloat(); }
double InputMediaStreamObject::readDouble() { return Reader(this).readDouble(); }
String* InputMediaStreamObject::readMultiByte(uint32_t length, String* charSet) {
  Reader r(this);
  throwIfNull(this, charSet, "charSet");
  return r.readMultiByte(length, charSet);
}
String* InputMediaStreamObject::readUTF() { return Reader(this).readUTF(); }
String* InputMediaStreamObject::readUTFBytes(uint32_t length) { return Reader(this).readUTFBytes(length); }
pc::Value InputMediaStreamObject::readObject() { return pc::Value::fromWord(Reader(this).readObject()); }

void InputMediaStreamObject::dispatchPlain(const char* type) {
  if (!dispatcher()->hasEventListener(internEventType(type))) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(kMediaStreamEventClass, 3, argv);
}

void InputMediaStreamObject::dispatchProgress(uint32_t loaded, uint32_t total) {
  if (!dispatcher()->hasEventListener(internEventType("progress"))) return;
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("progress")->toAtom(), kFalseAtom, kFalseAtom,
                  atomBoxDouble(core()->collector(), double(loaded)), atomBoxDouble(core()->collector(), double(total))};
  dispatchFromPlayer(kMediaStreamProgressEventClass, 5, argv);
}

void InputMediaStreamObject::dispatchStreamError() {
  const std::string text = scriptLoadErrorText(kMediaStreamError, nullptr, nullptr);
  // Without listeners the player reports the error (the event's text).
  if (!dispatcher()->hasEventListener(internEventType("ioError"))) {
    mediaStreamPlayerCore(this)->traceText(scriptLoadErrorText(2044, "ioError", nullptr) + " text=" + text);
    return;
  }
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("ioError")->toAtom(), kFalseAtom, kFalseAtom,
                  core()->newStringUTF8(text.data(), int32_t(text.size()))->toAtom(),
                  atomFromDouble(core()->collector(), double(kMediaStreamError))};
  dispatchFromPlayer(kMediaStreamIOErrorEventClass, 5, argv);
}

}  // namespace api::natives
