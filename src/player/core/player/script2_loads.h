// What script-2 loads carry besides the request: the clip loader's record,
// whose listener object hears how a load into a clip went.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gc/collector/gc_object.h"
#include "player/movie/loading/movie_loading.h"
#include "player/core/player/url_requests.h"

namespace tq {

namespace script2 {
class Script2Object;
}  // namespace script2

// The loader record a clip loader gives its requests (owned by the
// request). The listener object is held for as long as the record lives;
// a refused request sends it "onLoadError".
class ClipLoadListener final : public UrlRequestLoaderRecord {
 public:
  explicit ClipLoadListener(Collector* c, std::string text = std::string());
  ~ClipLoadListener() override;
  ClipLoadListener(const ClipLoadListener&) = delete;
  ClipLoadListener& operator=(const ClipLoadListener&) = delete;
  // Holds the new object and lets the old one go (null: none).
  void setListener(script2::Script2Object* object);
  script2::Script2Object* listener() const { return listener_.get(); }
  const std::string& text() const { return text_; }

 private:
  // A counted reference: no reap takes the object while the record holds it.
  GCRootRC<script2::Script2Object> listener_;
  std::string text_;
};

class CorePlayer;
class LoadedMovie;
class MovieLoadConsumer;

// One movie load into a clip's place: the new movie and its consumer, and
// the clip loader's record of the request, whose listener hears the
// load's events with the clip first. The consumer tells it the load's
// length, which becomes the clip's "_bytesTotal".
class ClipMovieLoad final : public MovieLoaderSeam {
 public:
  ClipMovieLoad(CorePlayer* player, LoadedMovie* movie, MovieLoadConsumer* consumer,
                std::unique_ptr<UrlRequestLoaderRecord> record);
  ~ClipMovieLoad();
  ClipMovieLoad(const ClipMovieLoad&) = delete;
  ClipMovieLoad& operator=(const ClipMovieLoad&) = delete;

  bool listened() const { return listener() != nullptr; }
  // "onLoadStart" and the others from the loader: (clip), (clip, loaded,
  // total), (clip, status), (clip, error text, status).
  void loadEvent(const char* name, const char* text, int64_t a, int64_t b);
  bool finished() const;
  // The load completed and its listener has not heard "onLoadInit" yet.
  bool initDue() const { return completed_ && !initSent_; }
  // "onLoadInit" with the clip, once (nothing when the clip is gone).
  void sendInit();

  // MovieLoaderSeam.
  void setBytesTotal(int64_t total) override;
  // The clip shows a loaded image as a movie's shape, not a bitmap object.
  bool imageAsBitmap() const override { return false; }

 private:
  script2::Script2Object* listener() const;
  script2::Script2Object* clipObject() const;

  CorePlayer* player_;
  GCRoot<LoadedMovie> movie_;
  GCRoot<MovieLoadConsumer> consumer_;
  std::unique_ptr<UrlRequestLoaderRecord> record_;
  bool completed_ = false;
  bool initSent_ = false;
};

}  // namespace tq
