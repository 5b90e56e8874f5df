// The player's import sources (movie_imports.cpp): every movie an import
// tag names is loaded once per player, keyed by its resolved URL (without
// case), into a library movie that plays nothing; importers that ask while
// it loads wait, and bind when it and its own imports are done. A source
// asked for again, loaded or loading, is never loaded twice, so import
// cycles end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gc/collector/gc_object.h"
#include "player/movie/loading/movie_loading.h"

namespace tq {

class CorePlayer;
class LoadedMovie;

class ActionList;
class NetworkAccessCheck;

// An importer waiting for its source, with the records it had queued on
// the player's four action lists, held back until it binds.
struct ImportWaiter {
  ImportWaiter(Collector* c, LoadedMovie* m) : movie(c, m) {}
  GCRoot<LoadedMovie> movie;
  std::unique_ptr<GCRoot<ActionList>> held[4];
};

// An importer whose source has loaded, waiting for the network check
// between the two movies (its records held as a waiter's are).
struct ImportCheck {
  ImportCheck(Collector* c, LoadedMovie* importer, LoadedMovie* exporter, std::string sourceKey)
      : waiter(c, importer), exporter(c, exporter), key(std::move(sourceKey)) {}
  ImportWaiter waiter;
  GCRoot<LoadedMovie> exporter;
  std::string key;
  std::shared_ptr<NetworkAccessCheck> check;
  bool answered = false;
  bool allowed = false;
  bool waiting = false;
};

class ImportSource final : public MovieLoaderSeam {
 public:
  ImportSource(CorePlayer* player, std::string key, LoadedMovie* movie, MovieLoadConsumer* consumer);
  ~ImportSource();
  ImportSource(const ImportSource&) = delete;
  ImportSource& operator=(const ImportSource&) = delete;

  const std::string& key() const { return key_; }
  LoadedMovie* movie() const { return movie_.get(); }
  // The data has all come (or the load failed).
  bool ended() const { return ended_; }
  // The movie loaded (false for a failed load).
  bool loaded() const { return loaded_; }
  // An importer that waits for this source.
  ImportWaiter& addWaiter(LoadedMovie* importer);
  // Takes the waiters (the list is left empty).
  std::vector<std::unique_ptr<ImportWaiter>> takeWaiters() { return std::move(waiters_); }
  // Lets go of the consumer (the player's stop).
  void detach();

  // MovieLoaderSeam.
  void dispatchComplete() override;
  void failWithIOError(int32_t error) override;

 private:
  void end(bool success);

  CorePlayer* player_;
  std::string key_;
  GCRoot<LoadedMovie> movie_;
  GCRoot<MovieLoadConsumer> consumer_;
  std::vector<std::unique_ptr<ImportWaiter>> waiters_;
  bool ended_ = false;
  bool loaded_ = false;
};

}  // namespace tq
