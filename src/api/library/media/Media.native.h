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
// Not built yet (the stage video and media pipeline work): the Pipeline
// class, which binds an element (`bindToPipeline`: the thread starts),
// fills the queues, asks for processing and releases the elements; the
// StageVideo class (`isStageVideo` is false until then).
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

class MediaElementObject : public EventDispatcherObject {
 public:
  MediaElementObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : EventDispatcherObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // The constructor's native half: the six empty vectors.
  void ctor();
  uint32_t get_state() { return uint32_t(core_.state()); }
  void set_state(uint32_t value) { core_.setState(int32_t(value)); }
  tq::pc::ObjectHandle get_inputTypes();
  tq::pc::ObjectHandle get_outputTypes();
  // A format and its (empty) connection vector; ArgumentError 1507 for a
  // null format.
  void _addInputType(tq::String* format);
  void _addOutputType(tq::String* format);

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
  // (no duplicate: a second connection of the same pair changes nothing),
  // tells both sides' cores and wakes them. False when either side lacks
  // the format. The pipeline's connection step; no script class calls it
  // yet.
  bool connectOutput(tq::String* format, MediaElementObject* sink);
  // The connection list of an output format (the last of equal names), or
  // null.
  tq::VectorInstanceBase* outputConnectionsOf(tq::String* format) const;
  // A buffer received from an upstream element: into the input queue.
  void receiveBuffer(tq::ScriptObject* buffer);
  // What the element thread's connection passes are told.
  virtual void outputConnectionsChanged() {}

  // The thread asked to stop and waited for (up to 2000 ms).
  bool stop() { return core_.stop(); }
  // What the pipeline's dispose does to each element.
  virtual void release() { core_.stop(); }

 private:
  void addType(tq::String* format, tq::GCMemberRC<tq::VectorInstanceBase>& types,
               tq::GCMemberRC<tq::VectorInstanceBase>& connections);

  tq::MediaElementCore core_;
  tq::GCMemberRC<tq::VectorInstanceBase> inputTypes_;
  tq::GCMemberRC<tq::VectorInstanceBase> outputTypes_;
  tq::GCMemberRC<tq::VectorInstanceBase> inputConnections_;
  tq::GCMemberRC<tq::VectorInstanceBase> outputConnections_;
  tq::GCMemberRC<tq::VectorInstanceBase> outputQueue_;
  tq::GCMemberRC<tq::VectorInstanceBase> inputQueue_;
  tq::GCMemberRC<tq::ScriptObject> pipeline_;
};

class MediaElementClass : public tq::ClassClosure {
 public:
  MediaElementClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  // Element classes register their thread bodies here.
  tq::MediaThreadRegistry& threadBodies() { return threadBodies_; }

 private:
  tq::MediaThreadRegistry threadBodies_;  // names and functions: nothing collected
};

// The file source: `file` stores the file's path and URL for the element's
// thread (file_source.h), which checks it and queues the URL for the
// "raw/url" output; each frame, while its thread runs, the player's thread
// turns what the thread raised into "stateChange" and "inputAvailable" and
// the queued URLs into "raw/url" buffers for the elements the output feeds.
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
  void deliver(tq::MediaOutputItem* item);
  void dispatchPlain(const char* type);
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
  void release() override { video_.release(); }

 private:
  tq::VideoOutputElement video_;  // over element(); destroyed first
};

class VideoOutputClass final : public tq::ClassClosure {
 public:
  VideoOutputClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class MediaBufferObject final : public tq::ScriptObject {
 public:
  MediaBufferObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  tq::String* get_format();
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
