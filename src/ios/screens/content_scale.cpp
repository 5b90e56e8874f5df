/*
 * Answers the content scale through a replaceable function pointer, or from the main screen while
 * that is null.
 */
#include "ios/screens/content_scale.h"

#include <atomic>

#include "standin/uikit/application.h"

namespace tq::ios {

namespace {
std::atomic<double (*)()> contentScaleSource{nullptr};
}

double platformContentScale() {
  // A single load into a local, so a concurrent change to null cannot fall between test and call.
  if (double (*source)() = contentScaleSource.load(std::memory_order_acquire)) return source();
  return standin::uikit::UIScreen::mainScreen()->scale();
}

void setPlatformContentScaleSource(double (*source)()) { contentScaleSource.store(source, std::memory_order_release); }

}  // namespace tq::ios
