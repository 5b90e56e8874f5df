#include "player/core/player/movie_context_scope.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "gc/collector/enter_scope.h"
#include "player/core/player/player_test_support.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

class MovieContextScopeTest : public testing::PlayerTest {
 protected:
  void SetUp() override {
    testing::PlayerTest::SetUp();
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
    Collector* c = player_->collector();
    for (auto& m : movies_)
      m = std::make_unique<GCRoot<LoadedMovie>>(c, new (c) LoadedMovie(player_));
  }
  void TearDown() override {
    for (auto& m : movies_) m.reset();
    scope_.reset();
    testing::PlayerTest::TearDown();
  }
  LoadedMovie* movie(int i) { return movies_[i]->get(); }
  void expectContext(LoadedMovie* code, LoadedMovie* action, int32_t position, const char* what) {
    EXPECT_EQ(player_->codeMovie(), code) << what;
    EXPECT_EQ(player_->actionMovie(), action) << what;
    EXPECT_EQ(player_->actionPosition(), position) << what;
  }
  std::unique_ptr<CollectorEnterScope> scope_;
  std::unique_ptr<GCRoot<LoadedMovie>> movies_[3];
};

// A scope makes its movie both current movies and puts the previous ones
// back when it ends, nested or left early; the action position is reset.
TEST_F(MovieContextScopeTest, SetsAndRestoresTheCurrentMovies) {
  player_->setCodeMovie(movie(0));
  player_->setActionMovie(movie(1));
  player_->setActionPosition(5);
  {
    MovieContextScope outer;
    outer.enter(player_, movie(2));
    EXPECT_TRUE(outer.active());
    expectContext(movie(2), movie(2), 5, "outer entered");
    {
      MovieContextScope inner;
      inner.enter(player_, movie(0));
      expectContext(movie(0), movie(0), 5, "inner entered");
    }
    expectContext(movie(2), movie(2), -1, "inner left");
    outer.leave();
    EXPECT_FALSE(outer.active());
    expectContext(movie(0), movie(1), -1, "outer left");
    player_->setActionPosition(7);
  }
  // Leaving twice restores once.
  expectContext(movie(0), movie(1), 7, "destructor after leave");
}

TEST_F(MovieContextScopeTest, RestoresWhenAnExceptionUnwinds) {
  player_->setCodeMovie(movie(0));
  player_->setActionMovie(movie(1));
  try {
    MovieContextScope scope;
    scope.enter(player_, movie(2));
    throw std::runtime_error("unwind");
  } catch (const std::runtime_error&) {
  }
  expectContext(movie(0), movie(1), -1, "after the unwind");
}

// Empty fields keep the scope's movie; a previous movie unloaded meanwhile
// gives way to the root movie (code) or to none (action).
TEST_F(MovieContextScopeTest, EmptyAndUnloadedPreviousMovies) {
  {
    MovieContextScope scope;
    scope.enter(player_, movie(2));
  }
  expectContext(movie(2), movie(2), -1, "empty at entry");

  player_->setCodeMovie(movie(0));
  player_->setActionMovie(movie(1));
  {
    MovieContextScope scope;
    scope.enter(player_, movie(2));
    movie(0)->destroy();
    movie(1)->destroy();
  }
  expectContext(player_->rootTimeline(), nullptr, -1, "unloaded meanwhile");
}

}  // namespace
}  // namespace tq
