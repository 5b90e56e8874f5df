// Shared fixture of the player tests: the page heap, a globals object, a
// virtual clock and a headless platform, and a player made by createPlayer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "platform/threads/async_message_target.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_host.h"

namespace tq::testing {

// A one-frame movie at the given 8.8 rate.
inline std::vector<uint8_t> oneFrameMovie(uint16_t rate, uint8_t version = 14) {
  moviewriter::MovieWriter w(version);
  w.frameHeader(0, 11000, 0, 8000, rate, 1).fileAttributes(8).showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

// A hosting container for SteppingPlatform::container: the platform
// operations do nothing; tests override the container ones they watch.
class StubContainer : public PlatformPlayer {
 public:
  int32_t currentTimeMs() override { return 0; }
  void scheduleAsyncService(CorePlayer*, int32_t) override {}
  void fsCommand(const char*, const char*) override {}
  void showAlert(const char*, const char*) override {}
  bool openUrl(const char*) override { return false; }
  bool restartFrameTimer() override { return true; }
};

// A platform whose clock moves by `step` ms on every reading (work that
// takes time), over a virtual clock.
class SteppingPlatform final : public PlatformPlayer {
 public:
  explicit SteppingPlatform(VirtualClock& clock) : clock_(clock), inner_(&clock) {}
  int32_t currentTimeMs() override {
    clock_.advanceMilliseconds(step);
    return inner_.currentTimeMs();
  }
  void scheduleAsyncService(CorePlayer* p, int32_t ms) override { inner_.scheduleAsyncService(p, ms); }
  void fsCommand(const char* c, const char* a) override { inner_.fsCommand(c, a); }
  void showAlert(const char* t, const char* m) override { inner_.showAlert(t, m); }
  bool openUrl(const char* url) override { return inner_.openUrl(url); }
  bool openUrlInWindow(const char* url, const char* window) override { return inner_.openUrlInWindow(url, window); }
  bool restartFrameTimer() override { return inner_.restartFrameTimer(); }
  void stopFrameTimer() override { inner_.stopFrameTimer(); }
  void setCursorVisible(bool visible) override { inner_.setCursorVisible(visible); }
  bool hostPageUrl(std::string* url, bool alternative) override { return inner_.hostPageUrl(url, alternative); }
  // The container operations go to `container` when a test sets one.
  std::optional<std::string> containerEvaluate(const char* e) override {
    return container ? container->containerEvaluate(e) : std::nullopt;
  }
  std::optional<std::string> containerRequest(const char* r) override {
    return container ? container->containerRequest(r) : std::nullopt;
  }
  void registerContainerCallback(const char* name) override {
    if (container) container->registerContainerCallback(name);
  }
  // The message texts and the key state too.
  std::string localizedText(int32_t id) override { return container ? container->localizedText(id) : std::string(); }
  bool isKeyDown(int32_t code) override { return container && container->isKeyDown(code); }
  bool keyToggled(int32_t code) override { return container && container->keyToggled(code); }
  PlatformPlayer* container = nullptr;
  HeadlessPlatformPlayer& inner() { return inner_; }
  uint64_t step = 0;

 private:
  VirtualClock& clock_;
  HeadlessPlatformPlayer inner_;
};

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureHeap();
    makePlayer();
  }
  void TearDown() override {
    if (player_ && CorePlayer::isAlive(serial_)) delete player_;
    player_ = nullptr;
    globals_->destroy();
  }
  void makePlayer(uint64_t startMicros = 1'000'000) {
    clock_ = std::make_unique<VirtualClock>(startMicros);
    platform_ = std::make_unique<SteppingPlatform>(*clock_);
    globals_ = std::make_unique<CoreGlobals>();
    player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlainScriptCore);
    ASSERT_NE(player_, nullptr);
    serial_ = player_->serial();
  }
  // The player again, its globals reading the configuration files in
  // `bundle` (the same clock and platform).
  void remakePlayerWithBundle(const std::string& bundle) {
    delete player_;
    globals_->destroy();
    globals_ = std::make_unique<CoreGlobals>();
    globals_->setBundleFolder(bundle);
    player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlainScriptCore);
    ASSERT_NE(player_, nullptr);
    serial_ = player_->serial();
  }
  HeadlessPlatformPlayer& headless() { return platform_->inner(); }
  void load(uint16_t rate) {
    std::vector<uint8_t> movie = oneFrameMovie(rate);
    ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
  }
  // Ticks for `ms` at `hz` ticks a second.
  void tick(int ms, int hz) {
    int ticks = ms * hz / 1000;
    for (int i = 0; i < ticks; ++i) {
      clock_->advanceMicroseconds(uint64_t(1'000'000 / hz));
      player_->DoPlay(true);
    }
  }

  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<SteppingPlatform> platform_;
  std::unique_ptr<CoreGlobals> globals_;
  CorePlayer* player_ = nullptr;
  uint64_t serial_ = 0;
};

// A bundle folder and a data folder of the test's own; XDG_DATA_HOME points
// at the data folder while it lives, so the player's logs go to `logs`.
class TempFolders {
 public:
  explicit TempFolders(const std::string& name)
      : root(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))),
        bundle(root / "bundle"),
        logs(root / "data" / "tq" / "Logs") {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(bundle);
    std::filesystem::create_directories(root / "data");
    if (const char* was = std::getenv("XDG_DATA_HOME")) previous_ = was;
    hadPrevious_ = std::getenv("XDG_DATA_HOME") != nullptr;
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  ~TempFolders() {
    if (hadPrevious_)
      ::setenv("XDG_DATA_HOME", previous_.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(root);
  }
  void writeBundle(const char* file, const std::string& text) const {
    std::ofstream(bundle / file, std::ios::binary) << text;
  }
  std::string readLog(const char* file) const {
    std::ifstream in(logs / file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  const std::filesystem::path root, bundle, logs;

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace tq::testing
