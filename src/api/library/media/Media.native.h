// Native halves of the media pipeline elements.
//
// MediaElementObject: an event dispatcher's native object with the
// element's native core (state, wake flags, worker thread, wake event,
// lock, pending list: player/script/media/media_element.h) and the
// element's collected vectors: input and output types (Vector.<String>),
// input and output connections (Vector.<*>, one Vector.<MediaElement> per
// type), the output and input buffer queues and the pipeline it is bound
// to. The MediaElement class object keeps the registry of thread bodies
// by class display name.
//
// VideoOutputObject: a media element with the video output's native half
// (video_output.h) over the same element core: `processInput` offers the
// input queue's buffers to the platform output (none on this platform),
// `release` lets the output finish before the element's thread stops.
//
// Threads: everything here runs on the player's thread; only the element
// core's own thread runs beside it, and it never touches a collected
// vector (the queue is read by `processInput` on the player's thread).
//
// MediaBufferObject: a byte array, bitmap data or an embedded resource's
// bytes (a pointer into its movie, and its length) with a format text and
// a property dictionary, each made on need. The buffer queues stay
// Vector.<*> until the pipeline that fills them exists.
//
// ZoaMediaPipelineObject / ZoaMediaPipelineClass: the Pipeline class's
// native halves (states, elements, the per-frame tick; the class keeps the
// pipelines createPipeline made and ticks them).
//
// Not built yet: the StageVideo side of the video output (`isStageVideo`
// is false).
#pragma once

#include <cstdint>
#include <string>

#include <memory>
#include <mutex>

#include "api/library/events/Events.native.h"
#include "api/library/files/file_services.h"
#include "api_handles.h"
#include "gc/collector/gc_object.h"
#include "player/script/media/file_source.h"
#include "player/script/media/media_element.h"
#include "standin/host/host_clock.h"
#include "player/script/media/video_output.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace tq {
class VectorInstanceBase;
}

namespace api::natives {

class ZoaMediaPipelineObject;
class MediaBufferObject;

class MediaElementObject : public EventDispatcherObject {
 public:
  MediaElementObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  // The thread ends before the members it reads go.
  ~MediaElementObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // The constructor's native half: the six empty vectors.
  void ctor();
  uint32_t get_category() { return category_; }
  void setCategory(uint32_t value) { category_ = value; }
  uint32_t get_maxBufferCount() { return maxBufferCount_; }
  void set_maxBufferCount(uint32_t value) { maxBufferCount_ = value; }
  uint32_t get_maxBufferSize() { return maxBufferSize_; }
  void set_maxBufferSize(uint32_t value) { maxBufferSize_ = value; }
  api::zoa_media::Pipeline get_pipeline();
  uint32_t get_state() { return uint32_t(core_.state()); }
  void set_state(uint32_t value) { core_.setState(int32_t(value)); }
  tq::pc::ObjectHandle get_inputTypes();
  tq::pc::ObjectHandle get_outputTypes();
  // No buffer pool on this platform.
  uint32_t getBufferCount() { return 0; }
  uint32_t getBufferSize() { return 0; }
  // A format and its (empty) connection vector; ArgumentError 1507 for a
  // null format.
  void _addInputType(tq::String* format);
  void _addOutputType(tq::String* format);
  // The oldest buffer received (first in, first out), or null.
  api::zoa_media::MediaBuffer _getInputBuffer();
  // Hands a buffer to the elements the output of its format feeds, each
  // once every one of them can take it; true when it was handed on. It
  // waits (with every later buffer behind it) while an earlier one waits,
  // when an element cannot take it, or when no output has its format; an
  // output of the format that feeds nothing drops it.
  bool _setOutputBuffer(api::zoa_media::MediaBuffer buffer);
  // Whether an output of the format (any output for null) feeds an element.
  bool hasOutputConnection(tq::String* format);

  // --- for the pipeline --------------------------------------------------
  tq::MediaElementCore& element() { return core_; }
  tq::VectorInstanceBase* inputQueue() const { return inputQueue_.get(); }
  tq::VectorInstanceBase* outputQueue() const { return outputQueue_.get(); }
  tq::VectorInstanceBase* inputConnections() const { return inputConnections_.get(); }
  tq::ScriptObject* pipeline() const { return pipeline_.get(); }
  // Binding to a pipeline: the pipeline is kept, the thread started with
  // the body registered for the element's class (else the default body)
  // and woken. False when the thread does not start.
  bool bindToPipeline(tq::ScriptObject* pipeline);
  // Connects this element's output of a format to a sink's input of it
  // (no duplicate: a second connection of the same pair changes nothing
  // and asks nothing), tells both sides' threads and wakes them. False when
  // either side lacks the format.
  bool connectOutput(tq::String* format, MediaElementObject* sink);
  // The connection list of an output format (the last of equal names), or
  // null.
  tq::VectorInstanceBase* outputConnectionsOf(tq::String* format) const;
  tq::VectorInstanceBase* inputConnectionsOf(tq::String* format) const;
  // A buffer received from an upstream element: into the input queue,
  // "inputAvailable" owed and the thread woken.
  virtual void receiveBuffer(tq::ScriptObject* buffer);
  // Whether a buffer of that many data bytes can be taken now.
  virtual bool canReceiveBuffer(uint32_t) { return true; }
  // Buffers wait in the input (the player's thread, from the tick).
  virtual void process() {}
  // What the element thread's connection passes are told.
  virtual void outputConnectionsChanged() {}
  // Out of its pipeline: the thread stopped (joined), the queued items
  // released, this element taken out of every connected element's lists
  // (each told), its own lists and queues emptied, no pipeline.
  virtual void disconnectAll();
  // The player's thread, once a tick: what the thread and the upstream
  // elements raised ("connectionChange", "stateChange", the queued items
  // handed on as buffers, "inputAvailable"), then the processing owed.
  void pumpEvents();

  // The thread asked to stop and joined (true when within 2000 ms); the
  // host clock no longer waits for it.
  bool stop();
  // What the pipeline's dispose does to each element.
  virtual void release() { stop(); }

 protected:
  // Wakes the thread with reasons; while it has them the host clock waits
  // for its pass (a run on the virtual clock sees each event at the same
  // frame).
  void wakeThread(uint32_t reasons);
  // A plain Event of the type, when anything listens for it.
  void dispatchPlain(const char* type);
  // The queued items in queue order, each made into its buffer on this
  // (the player's) thread and handed to the outputs (_setOutputBuffer); an
  // item that makes none delivers nothing. Every item is released, also
  // when a buffer's construction throws (the error goes on to the caller).
  void deliverQueuedItems();

 private:
  void addType(tq::String* format, tq::GCMemberRC<tq::VectorInstanceBase>& types,
               tq::GCMemberRC<tq::VectorInstanceBase>& connections);
  void noteInputConnections();

  tq::MediaElementCore core_;
  uint32_t category_ = 0, maxBufferCount_ = 0, maxBufferSize_ = 0;
  tq::GCMemberRC<tq::VectorInstanceBase> inputTypes_;
  tq::GCMemberRC<tq::VectorInstanceBase> outputTypes_;
  tq::GCMemberRC<tq::VectorInstanceBase> inputConnections_;
  tq::GCMemberRC<tq::VectorInstanceBase> outputConnections_;
  tq::GCMemberRC<tq::VectorInstanceBase> outputQueue_;
  tq::GCMemberRC<tq::VectorInstanceBase> inputQueue_;
  tq::GCMemberRC<tq::ScriptObject> pipeline_;
  std::mutex busyLock_;
  tq::standin::host::BusyToken busy_;  // under busyLock_: the thread has work
};

class MediaElementClass : public tq::ClassClosure {
 public:
  MediaElementClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  // Element classes register their thread bodies here.
  tq::MediaThreadRegistry& threadBodies() { return threadBodies_; }

 private:
  tq::MediaThreadRegistry threadBodies_;  // names and functions: nothing collected
};

// The file source: `file` stores the file's native path for the element's
// thread (file_source.h), which checks it and queues it for the "raw/url"
// output as a UrlMediaItem; each frame, while its thread runs, the
// player's thread turns what the thread raised into "stateChange" and
// "inputAvailable" and the queued items into "raw/url" buffers (through
// MediaBuffer's constructor) for the elements the output feeds.
// The thread starts with the first file set. While a pass is due the
// virtual clock waits for it, so a run on that clock sees each event at
// the same frame. The object polls (and holds itself) only from a wake of
// its thread until the frame that finds nothing more owed, so a source
// nobody holds goes once it is quiet.
class FileSourceObject final : public MediaElementObject, public tq::ScriptFrameClient {
 public:
  FileSourceObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  ~FileSourceObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  void set_file(api::glint_filesystem::File value);
  void framePoll() override;
  void outputConnectionsChanged() override;
  void release() override;

  tq::FileSourceElement& source() { return source_; }

 private:
  // Holds the host clock for the pass a wake asks for, and polls until
  // the frame that finds it done.
  void expectPass();
  void stopPolling();

  struct SelfHold {
    SelfHold(tq::Collector* c, FileSourceObject* o) : self(c, o) {}
    tq::GCRootRC<FileSourceObject> self;
  };
  tq::FileSourceElement source_;
  tq::GCMemberRC<tq::ScriptObject> file_;
  tq::ScriptFileServices* polledBy_ = nullptr;
  void frameServicesGone() override { polledBy_ = nullptr; }
  std::unique_ptr<SelfHold> selfHold_;
  std::mutex busyLock_;
  tq::standin::host::BusyToken busy_;  // under busyLock_: a pass is due
};

class FileSourceClass final : public tq::ClassClosure {
 public:
  // Registers the file source's thread body with the MediaElement class.
  FileSourceClass(tq::DispatchTable* table, tq::ScriptObject* delegate);
};

class VideoOutputObject final : public MediaElementObject {
 public:
  VideoOutputObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : MediaElementObject(table, delegate), video_(element()) {}

  // Clears the platform output, then Error 5000: there is none here.
  void initVideo();
  bool get_isStageVideo() { return false; }

  tq::VideoOutputElement& video() { return video_; }
  // Buffers arrived: the input queue's buffers offered in order until the
  // output refuses one; answers how many it took.
  uint32_t processInput();
  void process() override { processInput(); }
  void release() override { video_.release(); }

 private:
  tq::VideoOutputElement video_;  // over element(); destroyed first
};

class VideoOutputClass final : public tq::ClassClosure {
 public:
  VideoOutputClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// The platform's audio output for one element: offered the element's
// input buffers in order; false refuses one (it stays first in the input).
class PlatformAudioOutput {
 public:
  virtual ~PlatformAudioOutput() = default;
  virtual bool initialise() { return true; }
  virtual bool offer(MediaBufferObject* buffer) = 0;
};

// The audio output: the platform output it was made with, its volume
// (kept only) and descriptor. A "raw/url" buffer's sound (a native path
// by the file's URL, other text as a URL) is loaded as a script Sound and played once its samples are there: the object polls
// once per frame (the file services' frame clients), holding itself and
// the loading sounds, until none is left (a load that ends without
// samples plays nothing).
class AudioOutputObject final : public MediaElementObject, public tq::ScriptFrameClient {
 public:
  AudioOutputObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : MediaElementObject(table, delegate) {}
  // The output goes before the element's members it plays from.
  ~AudioOutputObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  // A sound loading for the output: played when its samples are there.
  void addLoadingSound(tq::ScriptObject* sound);
  // The code that made the output (null outside movie code).
  void* creatorContext() const { return creatorContext_; }
  void framePoll() override;

  // Keeps the descriptor and makes the platform output; Error 5000 when it
  // cannot be made or initialised.
  void audioOutputCtor(tq::String* name);
  int32_t get_volume() { return volume_; }
  void set_volume(int32_t value);
  // The input's buffers offered in order until one is refused.
  void process() override;

 private:
  void stopPolling();
  struct SelfHold {
    SelfHold(tq::Collector* c, AudioOutputObject* o) : self(c, o) {}
    tq::GCRootRC<AudioOutputObject> self;
  };
  std::unique_ptr<PlatformAudioOutput> platform_;
  int32_t volume_ = 100;
  tq::GCMemberRC<tq::String> descriptor_;
  // The code that made the output: its sounds load as that code's would
  // (its sandbox and checks; without one nothing loads).
  void* creatorContext_ = nullptr;
  tq::GCMember<tq::GCTraceableObject> creatorCode_;  // keeps creatorContext_
  tq::GCMemberRC<tq::VectorInstanceBase> loading_;  // Sounds not yet played
  tq::ScriptFileServices* polledBy_ = nullptr;
  void frameServicesGone() override { polledBy_ = nullptr; }
  std::unique_ptr<SelfHold> selfHold_;
};

class AudioOutputClass final : public tq::ClassClosure {
 public:
  AudioOutputClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  tq::pc::ObjectHandle getAudioDescriptors();
};

// What a platform adds to a pipeline; this platform's plays and pauses
// nothing, and its prepare only makes READY the pipeline's target.
class PlatformMediaPipeline {
 public:
  virtual ~PlatformMediaPipeline() = default;
  virtual void dispose() {}
  virtual bool initialise() { return true; }
  virtual bool prepare(ZoaMediaPipelineObject& pipeline);
  virtual bool play() { return false; }
  virtual bool pause() { return false; }
};

// The pipeline: its elements in order (the first a source feeding every
// other), the ready state moving to its target once no element is
// INVALID, the play state to the one asked for, each at a tick.
class ZoaMediaPipelineObject final : public EventDispatcherObject {
 public:
  static constexpr uint32_t kNoAudio = 2, kNoVideo = 4, kComplete = 8;

  ZoaMediaPipelineObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : EventDispatcherObject(table, delegate) {}
  ~ZoaMediaPipelineObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // The elements vector and the platform pipeline; Error 5000 when the
  // platform refuses.
  void ctor();
  // Every element's thread stopped first, then each disconnected; the
  // platform pipeline let go.
  void dispose();
  uint32_t get_elementCount();
  api::zoa_media::MediaElement elementAt(uint32_t index);
  uint32_t get_readyState() { return uint32_t(readyState_); }
  uint32_t get_playState() { return uint32_t(playState_); }
  // Nothing on this platform.
  void insertElement(api::zoa_media::MediaElement, uint32_t) {}
  void removeElement(api::zoa_media::MediaElement element);
  bool prepare();
  // Error 5000 outside READY and PROCESSING (play), outside PROCESSING
  // (pause); else the platform's answer, which asks for PLAYING (PAUSED)
  // from the next tick on.
  bool play(int32_t count, const uint64_t* args);
  bool pause(int32_t count, const uint64_t* args);
  bool seek(uint32_t) { return false; }
  bool flush() { return false; }

  // --- for the class and the platform ----------------------------------------
  // Adds the elements (ArgumentError 2005 for one that is not an element),
  // binds each and connects them: the source's output types offered to
  // every other element's canAcceptInput; with every other element
  // connected the platform prepares, else the target is INVALID.
  void build(int32_t count, const tq::Atom* elements);
  void setTargetReadyState(int32_t s) { targetReadyState_ = s; }
  void raiseStatus(uint32_t flags);
  // The frame's tick: "tick", each element's events, the states, then the
  // status the platform raised.
  void tick();

 private:
  bool connectElements();
  void dispatchStatus(const char* code, const char* level);
  void dispatchPlainEvent(const char* type);

  int32_t playState_ = 0, requestedPlayState_ = 0, readyState_ = 0, targetReadyState_ = 0;
  std::mutex statusLock_;
  uint32_t statusFlags_ = 0;  // under statusLock_
  std::unique_ptr<PlatformMediaPipeline> platform_;
  tq::GCMemberRC<tq::VectorInstanceBase> elements_;
};

// Keeps every pipeline createPipeline made and ticks them, in the order
// made, once a frame (a frame client of the player's file services from
// the first one on).
class ZoaMediaPipelineClass final : public tq::ClassClosure, public tq::ScriptFrameClient {
 public:
  ZoaMediaPipelineClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  ~ZoaMediaPipelineClass() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  api::zoa_media::Pipeline createPipeline(int32_t count, const uint64_t* args);
  void framePoll() override;
  uint32_t pipelineCount() const;

 private:
  tq::GCMemberRC<tq::VectorInstanceBase> pipelines_;
  tq::ScriptFileServices* polledBy_ = nullptr;
  void frameServicesGone() override { polledBy_ = nullptr; }
};

class MediaBufferObject final : public tq::ScriptObject {
 public:
  MediaBufferObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  tq::String* get_format();
  void set_format(tq::String* value);
  tq::String* get_stringData();
  void set_stringData(tq::String* value);
  tq::pc::ObjectHandle get_data();
  tq::pc::ObjectHandle get_properties();
  void dispose() {}

  // --- for the factories and the other media parts ---------------------------
  void setFormat(std::string format) { format_ = std::move(format); }
  const std::string& format() const { return format_; }
  const std::string& stringFormat() const { return stringFormat_; }
  void setByteArray(tq::ScriptObject* bytes) { data_ = bytes; }
  void setBitmap(tq::ScriptObject* bitmap) { bitmap_ = bitmap; }
  tq::ScriptObject* bitmap() const { return bitmap_.get(); }
  void setRaw(const uint8_t* data, uint32_t length) {
    raw_ = data;
    rawLength_ = length;
  }
  // The raw bytes' length: 0 when only raw data is asked for and the flag
  // is clear.
  uint32_t rawLength(bool rawOnly) const { return rawOnly && !flag_ ? 0 : rawLength_; }
  const uint8_t* rawData() const { return raw_; }
  // The bytes its data holds (a byte array's, raw bytes, else its text's).
  uint32_t dataLength() const;
  tq::ScriptObject* properties();

 private:
  const uint8_t* raw_ = nullptr;  // into a movie's image, which its movie keeps
  uint32_t rawLength_ = 0;
  uint8_t flag_ = 0;
  std::string format_, stringFormat_;
  tq::GCMemberRC<tq::ScriptObject> data_;
  tq::GCMemberRC<tq::ScriptObject> properties_;
  tq::GCMemberRC<tq::ScriptObject> bitmap_;
  tq::GCMemberRC<tq::ScriptObject> resourceOwner_;  // keeps the movie of raw_ (its bound class)

  friend class MediaBufferClass;
};

class MediaBufferClass final : public tq::ClassClosure {
 public:
  MediaBufferClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  api::zoa_media::MediaBuffer createFromByteArray(tq::pc::ObjectHandle bytes);
  api::zoa_media::MediaBuffer createFromBitmapData(api::glint_display::BitmapData bitmap);
  api::zoa_media::MediaBuffer createFromResource(tq::pc::ObjectHandle resource);
  // A buffer of a format whose string data is text (an element's output).
  MediaBufferObject* createWithText(const std::string& format, const std::string& text);

 private:
  MediaBufferObject* make();
};

}  // namespace api::natives
