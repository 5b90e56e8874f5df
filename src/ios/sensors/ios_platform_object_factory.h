// The platform's object factory: the player globals' maker of sensor
// sources on this platform. The three sensors are supported; each slot
// makes the platform's source, and a released accelerometer source is made
// anew on the next demand (the other two stay cached while idle). Touch is
// the platform's own (no emulation) and streams read through the file
// reader. The screen DPI is the device's, whatever "ScreenDPI" says.
//
// tq-app and tq-play install it before the runtime starts
// (`CoreGlobals::installPlatformFactory`).
#pragma once

#include <memory>

#include "player/core/globals/platform_object_factory.h"

namespace tq {
class CoreGlobals;
}

namespace tq::ios {

class SensorEventSource;

// What the sources ask of the factory that made them.
class PlatformSensorFactory {
 public:
  virtual bool accelerometerSupported() const = 0;
  virtual bool deviceRotationSupported() const = 0;
  virtual bool geolocationSupported() const = 0;
  // The configuration's MuteAccelerometer: 255 unset, 1 on, 0 off.
  virtual uint8_t muteAccelerometerSetting() const = 0;
  // Deletes the source and clears its cache slot.
  virtual void releaseSensorSource(SensorEventSource* source) = 0;

 protected:
  ~PlatformSensorFactory() = default;
};

class IosPlatformObjectFactory final : public PlatformObjectFactory, public PlatformSensorFactory {
 public:
  // `screenDpi` as for the generic factory (the globals' setting).
  IosPlatformObjectFactory(CoreGlobals* globals, int32_t* screenDpi);
  ~IosPlatformObjectFactory() override;

  bool accelerometerSupported() const override { return true; }
  bool geolocationSupported() const override { return true; }
  bool deviceRotationSupported() const override { return true; }
  // The device's DPI (the function given at install), else the globals'
  // setting.
  int32_t screenDpi() const override { return deviceDpi_ ? deviceDpi_() : PlatformObjectFactory::screenDpi(); }
  void setDeviceDpi(int32_t (*deviceDpi)()) { deviceDpi_ = deviceDpi; }
  std::unique_ptr<GlobalsService> createAccelerometerSource() override;
  std::unique_ptr<GlobalsService> createGeolocationSource() override;
  std::unique_ptr<GlobalsService> createDeviceRotationSource() override;

  uint8_t muteAccelerometerSetting() const override;
  void releaseSensorSource(SensorEventSource* source) override;

 private:
  CoreGlobals* coreGlobals_;
  int32_t (*deviceDpi_)() = nullptr;
};

// Installs the factory into the globals (before their first acquisition);
// `deviceDpi` answers the device's screen DPI (ios/app).
void installIosPlatformObjectFactory(CoreGlobals* globals, int32_t (*deviceDpi)() = nullptr);

}  // namespace tq::ios
