// The player as its movie loads see it (movie_requests.cpp).
#pragma once

#include "player/movie/loading/movie_loading.h"

namespace tq {

// Passes a MovieLoadConsumer's questions and reports on to one CorePlayer, which makes this host
// when first needed and shares it among its root, level and library loads.
class CorePlayer;

class PlayerMovieLoads final : public MovieLoadHost {
 public:
  explicit PlayerMovieLoads(CorePlayer* player) : player_(player) {}
  bool playerClosing() const override;
  void abortPlayer() override;
  void abortPlayerBecause(const std::string& reason) override;
  bool playerAborting() const override;
  bool workerPlayer() const override;
  // Returns 0 when telemetry is absent or inactive, so a clock reading of 0 becomes 1.
  uint64_t loadSpanStart() override;
  // A negative value records a span without one; larger values are capped at UINT32_MAX.
  void loadSpanEnd(const char* name, uint64_t start, int64_t value) override;
  void loadPreloadedMovies() override;
  void rootMovieReady(LoadedMovie& movie) override;
  void rootFirstFrameShown(LoadedMovie& movie) override;
  void rootLoadFailed(const char* url, const std::string& cause) override;
  void loadError(const char* url, const char* reason) override;
  void attachmentRefused(const char* url) override;
  int32_t clockMs() const override;
  bool fileLogging() const override;
  void logLine(const std::string& line) override;
  // Allocated pages times 4096: 10 pages give 40960. Without a process heap, 0.
  double heapBytes() const override;
  void bindMovie(LoadedMovie& movie, const ParsedUrl& url, int32_t sandboxKind, bool root,
                 uint32_t loadFlags) override;
  // The root player's stage window and its root content script.
  bool rootContentShell(int32_t* windowWidth, int32_t* windowHeight, std::vector<uint8_t>* script) const override;

 private:
  // Not owned; the player itself holds this object, in movieLoads_.
  CorePlayer* player_;
};

}  // namespace tq
