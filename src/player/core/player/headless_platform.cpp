#include <chrono>
#include <cstring>
#include <thread>

#include "platform/time/clock.h"
#include "player/core/player/host_services.h"
#include "player/core/player/platform_player.h"

namespace tq {

std::unique_ptr<HostServices> PlatformPlayer::makeHostServices() { return nullptr; }

bool PlatformPlayer::runModalStep(double seconds, bool) {
  std::this_thread::sleep_for(std::chrono::microseconds(int64_t(seconds * 1e6)));
  return true;
}

bool HeadlessPlatformPlayer::runModalStep(double seconds, bool outsideMayAnswer) {
  if (modalLoop_) return modalLoop_->runModalStep(seconds, outsideMayAnswer);
  return PlatformPlayer::runModalStep(seconds, outsideMayAnswer);
}

std::unique_ptr<HostServices> HeadlessPlatformPlayer::makeHostServices() {
  return std::make_unique<IosHostServices>();
}

int32_t HeadlessPlatformPlayer::currentTimeMs() {
  if (!clock_) return getTimerMilliseconds();
  return timerMillisecondsFromElapsed(clock_->monotonicMicroseconds());
}

void HeadlessPlatformPlayer::record(std::string line) {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.push_back(std::move(line));
}

void HeadlessPlatformPlayer::scheduleAsyncService(CorePlayer*, int32_t maxProcessingMs) {
  std::lock_guard<std::mutex> hold(lock_);
  ++serviceRequests_;
  lastBudget_ = maxProcessingMs;
}

void HeadlessPlatformPlayer::fsCommand(const char* command, const char* arguments) {
  if (std::strcmp(command, "FSCommand:quit") == 0) {
    std::lock_guard<std::mutex> hold(lock_);
    ++quits_;
  }
  record(std::string("command ") + command + " " + (arguments ? arguments : ""));
}

void HeadlessPlatformPlayer::scriptCommandDropped(const char* command, const char* arguments) {
  record(std::string("script command ") + command + " " + (arguments ? arguments : ""));
}

void HeadlessPlatformPlayer::applySystemIdleMode(bool keepAwake) {
  record(keepAwake ? "system idle mode keepAwake" : "system idle mode normal");
}

void HeadlessPlatformPlayer::showAlert(const char* title, const char* message) {
  record(std::string("alert ") + title + ": " + message);
}

bool HeadlessPlatformPlayer::openUrl(const char* url) {
  record(std::string("open ") + url);
  return true;
}

bool HeadlessPlatformPlayer::openUrlInWindow(const char* url, const char* window) {
  if (!window || !*window) return openUrl(url);
  record(std::string("open ") + url + " in " + window);
  return true;
}

bool HeadlessPlatformPlayer::restartFrameTimer() {
  std::lock_guard<std::mutex> hold(lock_);
  ++timerRestarts_;
  return true;
}

void HeadlessPlatformPlayer::stopFrameTimer() {
  std::lock_guard<std::mutex> hold(lock_);
  ++timerStops_;
}

void HeadlessPlatformPlayer::setCursorVisible(bool visible) { record(visible ? "cursor shown" : "cursor hidden"); }

int HeadlessPlatformPlayer::frameTimerStops() const {
  std::lock_guard<std::mutex> hold(lock_);
  return timerStops_;
}

void HeadlessPlatformPlayer::serviceRequest(const char* name) {
  record(std::string("service ") + name);
}

std::vector<std::string> HeadlessPlatformPlayer::log() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}
int HeadlessPlatformPlayer::serviceRequests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return serviceRequests_;
}
int HeadlessPlatformPlayer::lastServiceBudget() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lastBudget_;
}
int HeadlessPlatformPlayer::frameTimerRestarts() const {
  std::lock_guard<std::mutex> hold(lock_);
  return timerRestarts_;
}
int HeadlessPlatformPlayer::quitCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return quits_;
}

}  // namespace tq
