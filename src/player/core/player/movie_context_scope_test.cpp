#include "player/core/player/movie_context_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "gc/collector/enter_scope.h"
#include "movie/file/movie_data_buffer.h"
#include "movie/file/movie_image.h"
#include "player/core/player/player_test_support.h"
#include "player/core/player/script2_calls.h"
#include "player/movie/timeline/action_list.h"
#include "player/movie/timeline/loaded_movie.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"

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
  // Gives movie i the image of a one-frame movie of that version.
  void loadImage(int i, uint8_t version) {
    std::vector<uint8_t> bytes = testing::oneFrameMovie(30 << 8, version);
    ASSERT_EQ(movie(i)->receiveWhole(bytes.data(), bytes.size()), 0);
    ASSERT_NE(movie(i)->imageData(), nullptr);
  }
  const uint8_t* image(int i) { return movie(i)->imageData(); }
  int32_t imageLength(int i) { return movie(i)->builder()->imageBuffer()->length(); }
  // The text of undefined under the rules in force.
  std::string undefinedText() {
    char* t = script2::toCString(player_->script2(), script2::Script2Value());
    std::string s = t;
    std::free(t);
    return s;
  }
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

// Entered for code, the action movie is the loaded movie whose image holds
// the action bytes strictly inside it: the current action movie, the
// record's own movie, then the player's movies in order; none without
// bytes, at the image's first byte or its end, from an unloaded movie, or
// when either no-lookup flag is set. The code movie is the one given.
TEST_F(MovieContextScopeTest, EnteredForCodeTheActionMovieHoldsTheBytes) {
  loadImage(0, 5);
  loadImage(1, 6);
  loadImage(2, 9);
  const uint8_t* in1 = image(1) + 12;
  const struct Row {
    const char* what;
    const uint8_t* actions;
    LoadedMovie* current;
    LoadedMovie* own;
    bool playerOff, recordOff;
    LoadedMovie* expected;
  } rows[] = {
      {"found in the list", in1, movie(0), movie(2), false, false, movie(1)},
      {"the current movie", in1, movie(1), movie(2), false, false, movie(1)},
      {"the record's own movie", image(2) + 12, movie(0), movie(2), false, false, movie(2)},
      {"the last byte", image(1) + imageLength(1) - 1, nullptr, nullptr, false, false, movie(1)},
      {"the first byte", image(1), movie(0), movie(1), false, false, nullptr},
      {"just past the end", image(1) + imageLength(1), movie(0), movie(1), false, false, nullptr},
      {"no bytes", nullptr, movie(0), movie(1), false, false, nullptr},
      {"the player's flag", in1, movie(1), movie(1), true, false, nullptr},
      {"the record's flag", in1, movie(1), movie(1), false, true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    player_->setCodeMovie(movie(2));
    player_->setActionMovie(row.current);
    player_->setNoActionMovieLookup(row.playerOff);
    EXPECT_EQ(MovieContextScope::actionMovieOf(player_, {row.actions, row.own, row.recordOff}), row.expected);
    {
      MovieContextScope scope;
      scope.enterForCode(player_, movie(0), {row.actions, row.own, row.recordOff});
      expectContext(movie(0), row.expected, -1, "entered");
      // An active scope stays as it is.
      scope.enterForCode(player_, movie(2), {image(2) + 12, movie(2), false});
      expectContext(movie(0), row.expected, -1, "entered again");
    }
    // An action movie that was empty keeps the scope's.
    expectContext(movie(2), row.current ? row.current : row.expected, -1, "left");
  }
  player_->setNoActionMovieLookup(false);
  movie(1)->destroy();
  EXPECT_EQ(MovieContextScope::actionMovieOf(player_, {in1, nullptr, false}), nullptr);
}

// While a scope is active the script-2 version rules follow its code
// movie (version 7 writes undefined as "undefined", 6 as nothing); with no
// scope left they follow the root movie again, even where the code movie
// kept the scope's movie. Names are still interned by the root's rules.
TEST_F(MovieContextScopeTest, VersionRulesFollowTheCodeMovieWhileAScopeIsActive) {
  loadImage(0, 6);
  loadImage(1, 7);
  const int rootVersion = player_->getRootMovieVersion();
  const std::string outside = undefinedText();
  {
    MovieContextScope scope;
    scope.enter(player_, movie(1));
    EXPECT_EQ(player_->movieVersion(), 7);
    EXPECT_EQ(player_->governingVersion(), rootVersion);
    EXPECT_EQ(undefinedText(), "undefined");
    {
      MovieContextScope inner;
      inner.enterForCode(player_, movie(0), {});
      EXPECT_EQ(player_->codeScopeDepth(), 2);
      EXPECT_EQ(undefinedText(), "");
    }
    EXPECT_EQ(undefinedText(), "undefined");
  }
  EXPECT_EQ(player_->codeScopeDepth(), 0);
  EXPECT_EQ(player_->codeMovie(), movie(1));
  EXPECT_EQ(player_->movieVersion(), rootVersion);
  EXPECT_EQ(undefinedText(), outside);
}

// Each queued record is handed over in its owner's movie context, its
// bytes' movie looked up (initialisation actions imported from a source
// lie in the source's image: the log line names it), and a script-defined
// body in its own movie's, seen by its bindings; the context is put back
// after each. A body whose movie went runs with no code movie.
TEST_F(MovieContextScopeTest, RecordsAndBodiesAreHandedOverInTheirMoviesContexts) {
  loadImage(0, 6);
  loadImage(1, 8);
  movie(1)->setRequestedUrl("app:/lib.qpv");
  player_->actionRecorder().clear();
  // (The images are of script-3 movies, so the records name their scope.)
  ASSERT_TRUE(queueActionBlock(player_->actionList(ActionListKind::kInit), player_, image(1) + 12, 12, movie(0), -1,
                               movie(0), nullptr, 3, nullptr));
  ASSERT_TRUE(queueActionBlock(player_->actionList(ActionListKind::kActions), player_, image(0) + 14, 14, movie(0),
                               -1, movie(0), nullptr, 2, nullptr));
  player_->runActionLists();
  std::vector<ActionRun> runs = player_->actionRecorder().take();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].codeMovie, reinterpret_cast<uintptr_t>(movie(0)));
  EXPECT_EQ(runs[0].actionMovie, reinterpret_cast<uintptr_t>(movie(1)));
  EXPECT_EQ(runs[0].codeVersion, 6);
  EXPECT_EQ(formatActionRun(runs[0], 1), "init _level0 event -1 offset 12 length 3 scope 1 bytes app:/lib.qpv");
  EXPECT_EQ(runs[1].actionMovie, reinterpret_cast<uintptr_t>(movie(0)));
  EXPECT_TRUE(runs[1].bytesIn.empty());
  EXPECT_EQ(player_->codeScopeDepth(), 0);
  EXPECT_EQ(player_->actionPosition(), -1);

  script2::Script2Runtime& rt = player_->script2();
  Script2FunctionBody* body = Script2FunctionBody::create(player_->collector(), 0);
  GCRoot<Script2FunctionBody> holdBody(player_->collector(), body);
  ASSERT_GT(imageLength(1), 16);
  body->offset = 16;
  body->length = 4;
  body->setMovie(movie(1));
  script2::Script2Object* fn = makeScriptFunction(rt, body);
  script2::Script2Value holdFn = script2::Script2Value::fromObject(rt, fn);
  LoadedMovie* seenCode = nullptr;
  LoadedMovie* seenAction = nullptr;
  std::string seenText;
  player_->setBodyObserver([&](ActivationFrame&) {
    seenCode = player_->codeMovie();
    seenAction = player_->actionMovie();
    seenText = undefinedText();
  });
  player_->setCodeMovie(movie(0));
  player_->setActionMovie(movie(0));
  EXPECT_TRUE(player_->callScript2Function(nullptr, nullptr, script2::Script2Value(), 0, false, fn, 0, 0));
  rt.argumentStack().drop(1);
  EXPECT_EQ(seenCode, movie(1));
  EXPECT_EQ(seenAction, movie(1));
  EXPECT_EQ(seenText, "undefined");
  runs = player_->actionRecorder().take();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].codeVersion, 8);
  EXPECT_EQ(runs[0].actionMovie, reinterpret_cast<uintptr_t>(movie(1)));
  EXPECT_TRUE(runs[0].bytesIn.empty());
  expectContext(movie(0), movie(0), -1, "after the call");

  movie(1)->destroy();
  EXPECT_EQ(body->movie(), nullptr);
  EXPECT_TRUE(player_->callScript2Function(nullptr, nullptr, script2::Script2Value(), 0, false, fn, 0, 0));
  rt.argumentStack().drop(1);
  EXPECT_EQ(seenCode, nullptr);
  EXPECT_EQ(seenAction, nullptr);
  runs = player_->actionRecorder().take();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].codeMovie, 0u);
  EXPECT_EQ(runs[0].codeVersion, player_->getRootMovieVersion());
  player_->setBodyObserver(nullptr);
}

}  // namespace
}  // namespace tq
