#include "ios/sensors/ios_platform_object_factory.h"

#include "ios/sensors/sensor_sources.h"
#include "player/core/globals/core_globals.h"

namespace tq::ios {

IosPlatformObjectFactory::IosPlatformObjectFactory(CoreGlobals* globals, int32_t* screenDpi)
    : PlatformObjectFactory(globals, screenDpi), coreGlobals_(globals) {
  defaultAccelerometer_ = defaultGeolocation_ = defaultRotation_ = true;
}

IosPlatformObjectFactory::~IosPlatformObjectFactory() = default;

std::unique_ptr<GlobalsService> IosPlatformObjectFactory::createAccelerometerSource() {
  return std::make_unique<CTAccelerometerEventSource>(coreGlobals_, this);
}

std::unique_ptr<GlobalsService> IosPlatformObjectFactory::createGeolocationSource() {
  return std::make_unique<CTGeolocationEventSource>(coreGlobals_, this);
}

std::unique_ptr<GlobalsService> IosPlatformObjectFactory::createDeviceRotationSource() {
  return std::make_unique<CTDeviceRotationEventSource>(coreGlobals_, this);
}

uint8_t IosPlatformObjectFactory::muteAccelerometerSetting() const {
  return coreGlobals_ ? coreGlobals_->config().muteAccelerometer : 255;
}

// Only the accelerometer's source goes when idle; the others keep their
// peers for the next registration.
void IosPlatformObjectFactory::releaseSensorSource(SensorEventSource* source) {
  if (dynamic_cast<CTAccelerometerEventSource*>(source)) releaseService(source);
}

void installIosPlatformObjectFactory(CoreGlobals* globals, int32_t (*deviceDpi)()) {
  // The globals' own DPI setting, as the generic factory gets it (what a
  // DPI set on the factory writes).
  auto* dpi = const_cast<int32_t*>(&globals->config().screenDpi);
  auto factory = std::make_unique<IosPlatformObjectFactory>(globals, dpi);
  factory->setDeviceDpi(deviceDpi);
  globals->installPlatformFactory(std::move(factory));
}

}  // namespace tq::ios
