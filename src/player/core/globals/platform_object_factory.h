// PlatformObjectFactory: the platform's maker of sensor sources, owned by the
// player globals. A platform layer installs its subclass; otherwise the
// globals create this generic one, which makes no sources and answers the
// supported-queries from its default flags.
//
// The get operations return the cached source, else ask the creating slot
// and cache its answer. The platform's factory (`ios/sensors`,
// IosPlatformObjectFactory) makes the three sensor sources; this generic
// one makes none, and a slot that makes none answers null.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/globals/globals_platform.h"

namespace tq {

// The remote-notification record: the globals and a list, room for 128 at
// the start, of the remote notifier objects listening; made by the generic
// get when the platform's slot makes none (so every platform has one).
class RemoteNotificationSource : public GlobalsService {
 public:
  explicit RemoteNotificationSource(void* globals) : globals(globals) { notifiers.reserve(128); }
  void* globals;
  std::vector<void*> notifiers;
};

class PlatformObjectFactory {
 public:
  // screenDpi is the globals' "ScreenDPI" setting.
  PlatformObjectFactory(void* globals, int32_t* screenDpi);
  virtual ~PlatformObjectFactory();
  PlatformObjectFactory(const PlatformObjectFactory&) = delete;
  PlatformObjectFactory& operator=(const PlatformObjectFactory&) = delete;

  // An entry of the device-maker file that matched no key.
  virtual void configurationEntry(const char* entry) {}
  virtual bool accelerometerSupported() const { return defaultAccelerometer_; }
  virtual bool geolocationSupported() const { return defaultGeolocation_; }
  virtual bool deviceRotationSupported() const { return defaultRotation_; }
  // Whether the player's own touch answers stand in for the platform's
  // (the Multitouch natives' choice).
  virtual bool emulatesTouch() const { return touch_; }
  // Whether a stream's file source skips the platform's file reader.
  virtual bool bypassesFileStreamReader() const { return false; }
  // Clears the cache slot holding the service and releases it.
  virtual void releaseService(GlobalsService* service);
  virtual int32_t screenDpi() const { return *screenDpi_; }
  virtual void setScreenDpi(int32_t dpi) { *screenDpi_ = dpi; }
  virtual int32_t query() const { return 0; }
  virtual std::unique_ptr<GlobalsService> createAccelerometerSource() { return nullptr; }
  virtual std::unique_ptr<GlobalsService> createGeolocationSource() { return nullptr; }
  virtual std::unique_ptr<GlobalsService> createDeviceRotationSource() { return nullptr; }
  virtual std::unique_ptr<RemoteNotificationSource> createRemoteNotificationSource() { return nullptr; }

  GlobalsService* getAccelerometerSource();
  GlobalsService* getGeolocationSource();
  GlobalsService* getDeviceRotationSource();
  RemoteNotificationSource* getRemoteNotificationSource();

  void* globals() const { return globals_; }

 protected:
  bool defaultRotation_ = false;
  bool defaultAccelerometer_ = false;
  bool defaultGeolocation_ = false;
  bool touch_ = false;

 private:
  void* globals_;
  int32_t* screenDpi_;
  std::unique_ptr<GlobalsService> rotation_;
  std::unique_ptr<RemoteNotificationSource> remoteNotifications_;
  std::unique_ptr<GlobalsService> accelerometer_;
  std::unique_ptr<GlobalsService> geolocation_;
};

}  // namespace tq
