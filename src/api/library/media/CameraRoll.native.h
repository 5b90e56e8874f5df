// The native halves of CameraRoll, CameraRollBrowseOptions and
// MediaPromise. The camera roll class owns the platform's media manager;
// each request makes one platform operation, owned by the instance that
// asked, which holds itself alive (a root) until every operation of its
// own has reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/glint/geom/Rectangle.h"
#include "api/library/events/Events.native.h"
#include "gc/collector/gc_object.h"
#include "ios/media/media_manager.h"
#include "ios/media/platform_camera_ui.h"
#include "vm/core/model/class_closure.h"

namespace api::glint_display {
struct BitmapData;
}
namespace api::glint_media {
struct CameraRollBrowseOptions;
}

namespace api::natives {

class CameraRollObject final : public EventDispatcherObject, public tq::ios::MediaOperationClient {
 public:
  CameraRollObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~CameraRollObject() override;

  void _init();
  void requestPermission();
  void addBitmapData(api::glint_display::BitmapData bitmapData);
  void browseForImage(api::glint_media::CameraRollBrowseOptions value);

  void onSaveResult(int32_t code) override;
  void onBrowseResult(int32_t code, bool selected, std::unique_ptr<tq::ios::MediaBufferSource> picked,
                      const std::string& mediaType) override;
  void onPermissionResult(int32_t status) override;
  void onOperationClosed(tq::ios::MediaManagerOperation* operation) override;

 private:
  tq::ios::MediaManagerOperation* newOperation();
  void dispatchError(int32_t code);
  void dispatchPlain(const char* type);

  std::vector<std::unique_ptr<tq::ios::MediaManagerOperation>> operations_;
  struct SelfHold {
    SelfHold(tq::Collector* c, CameraRollObject* o) : self(c, o) {}
    tq::GCRootRC<CameraRollObject> self;
  };
  std::unique_ptr<SelfHold> selfHold_;
};

class CameraRollClass final : public tq::ClassClosure {
 public:
  CameraRollClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool get_supportsAddBitmapData();
  bool get_supportsBrowseForImage();
  tq::String* get_permissionStatus();
  // Made on first use; null in a worker.
  tq::ios::MediaManager* manager();

 private:
  std::unique_ptr<tq::ios::MediaManager> manager_;
};

class CameraRollBrowseOptionsObject final : public tq::ScriptObject {
 public:
  CameraRollBrowseOptionsObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ScriptObject(table, delegate) {}
  void _init();
  double get_width() { return options_.width; }
  void set_width(double value);
  double get_height() { return options_.height; }
  void set_height(double value);
  api::glint_geom::Rectangle get_origin();
  void set_origin(api::glint_geom::Rectangle value);
  const tq::ios::BrowseOptions& options() const { return options_; }

 private:
  // The origin all zero until set (a zero rectangle, not none).
  tq::ios::BrowseOptions options_{tq::SRECT{0, 0, 0, 0}, 0, 0};
};

class CameraRollBrowseOptionsClass final : public tq::ClassClosure {
 public:
  CameraRollBrowseOptionsClass(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ClassClosure(table, delegate) {}
};

class MediaPromiseObject final : public EventDispatcherObject {
 public:
  MediaPromiseObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  tq::String* get_relativePath() { return relativePath_.get(); }
  tq::String* get_mediaType() { return mediaType_.get(); }
  tq::String* getURI() { return uri_.get(); }
  tq::pc::Value getMediaStreamObject();

  // The player's setters, when it dispatches a media event.
  void setFile(tq::String* uri, tq::String* mediaType, tq::String* relativePath);
  void setStream(tq::ScriptObject* stream, tq::String* mediaType);

 private:
  tq::GCMemberRC<tq::String> relativePath_;
  tq::GCMemberRC<tq::String> mediaType_;
  tq::GCMemberRC<tq::String> uri_;
  tq::GCMemberRC<tq::ScriptObject> mediaStream_;
};

class MediaPromiseClass final : public tq::ClassClosure {
 public:
  MediaPromiseClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// The camera interface: the platform object it owns, and a root on
// itself while the picker shows.
class CameraUIObject final : public EventDispatcherObject, public tq::ios::CameraUiClient {
 public:
  CameraUIObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~CameraUIObject() override;

  void _init();
  void requestPermission();
  void internalLaunch(tq::String* mediaType);

  void onCameraPermission(int32_t status) override;
  void onCameraError(int32_t code) override;
  void onCameraCancel() override;
  void onCameraFile(const std::string& uri, const std::string& mediaType, const std::string& relativePath) override;
  void holdScriptObject(bool hold) override;

 private:
  std::unique_ptr<tq::ios::PlatformCameraUI> platform_;
  struct SelfHold {
    SelfHold(tq::Collector* c, CameraUIObject* o) : self(c, o) {}
    tq::GCRootRC<CameraUIObject> self;
  };
  std::unique_ptr<SelfHold> selfHold_;
};

class InputMediaStreamCore;

// The readable byte stream over a picked picture's data source: `open`
// starts a reader thread that makes the bytes available 8,192 at a time
// ("progress" for each step script has not yet read past, "complete" at
// the end, "close" after a close during the reading, "ioError" 2032 when
// the source cannot be read), and the data-input reads take from what is
// available. Reads before the source is loaded are IOError 2029, reads
// past what is available EOFError 2030 (nothing consumed).
class InputMediaStreamObject final : public EventDispatcherObject {
 public:
  InputMediaStreamObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  ~InputMediaStreamObject() override;

  // The platform's hand-over: from now on the stream reads `source` (an
  // empty one fails at the open).
  void attachSource(std::unique_ptr<tq::ios::MediaBufferSource> source);

  void open();
  void close();
  uint32_t get_bytesAvailable();
  uint32_t get_objectEncoding() { return objectEncoding_; }
  void set_objectEncoding(uint32_t version);
  tq::String* get_endian();
  void set_endian(tq::String* type);
  void readBytes(tq::pc::ObjectHandle bytes, uint32_t offset, uint32_t length);
  bool readBoolean();
  int32_t readByte();
  uint32_t readUnsignedByte();
  int32_t readShort();
  uint32_t readUnsignedShort();
  int32_t readInt();
  uint32_t readUnsignedInt();
  double readFloat();
  double readDouble();
  tq::String* readMultiByte(uint32_t length, tq::String* charSet);
  tq::String* readUTF();
  tq::String* readUTFBytes(uint32_t length);
  tq::pc::Value readObject();

  // The core's deliveries (the player's thread).
  void dispatchPlain(const char* type);
  void dispatchProgress(uint32_t loaded, uint32_t total);
  void dispatchStreamError();

  InputMediaStreamCore* streamCore() const { return core_.get(); }

 private:
  class Reader;
  std::unique_ptr<InputMediaStreamCore> core_;
  uint32_t endian_ = 0;
  uint32_t objectEncoding_ = 3;
};

class InputMediaStreamClass final : public tq::ClassClosure {
 public:
  InputMediaStreamClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class CameraUIClass final : public tq::ClassClosure {
 public:
  CameraUIClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool get_isSupported();
  tq::String* get_permissionStatus();
};

}  // namespace api::natives
