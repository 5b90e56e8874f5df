// A player running one precompiled test movie's document class, and the
// small toplevel helpers the movie-library tests share: make, call, get and
// set through the movie's toplevel, strings in and out, the error number a
// call raises, and code run as the movie's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/library/api_library.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/headless_player_test.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/exec/pc/record.h"
#include "vm/exec/loader/block_loader.h"

using tq::testing::RootedAtoms;

namespace tq::testing {

class MovieToplevelTest : public HeadlessPlayerTest {
 protected:
  // Loads a one-frame movie whose frame 0 binds `documentClass` from the
  // precompiled `record`, and runs it to frame 0.
  void startMovie(pc::AotAbcInfo& record, const char* documentClass) {
    api_library::registerWithPlayer();
    registerMovieRecord(&record);
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    std::vector<uint8_t> stub(4, 0);
    stub.insert(stub.end(), record.digest.bytes, record.digest.bytes + 20);
    moviewriter::MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).doScriptBlock(0, "", stub);
    w.symbolClass({{0, documentClass}}).showFrame().end();
    std::vector<uint8_t> file = w.file(moviewriter::BodyForm::kPlain);
    ASSERT_EQ(player_->loadRootMovie(file.data(), file.size()), 0);
    movie_ = player_->rootTimeline();
    runToFrame(*movie_, 0);
    ASSERT_NE(core()->movieToplevel(movie_), nullptr);
  }
  void TearDown() override {
    stopPlayer();
    afterPlayerDeleted();
    endGlobals();
  }
  // What a fixture keeps until the player's heap has been finalized.
  virtual void afterPlayerDeleted() {}

  Toplevel* top() { return core()->movieToplevel(movie_); }
  Atom str(const std::string& s) { return core()->newStringUTF8(s.data(), int32_t(s.size()))->toAtom(); }
  std::string text(Atom a) { return atomIsNull(a) ? "<null>" : utf8Text(core()->atomToString(a)); }
  // Calls fn(argc, argv) with `first` then args in argv. Up to kMaxArgs
  // arguments are copied onto the stack for the call; longer lists go to a
  // second list in root memory.
  static constexpr size_t kMaxArgs = 31;
  template <class F>
  static Atom withArgs(Atom first, const RootedAtoms& args, F&& fn) {
    if (args.size() <= kMaxArgs) {
      Atom argv[kMaxArgs + 1] = {first};
      std::copy(args.begin(), args.end(), argv + 1);
      return fn(int32_t(args.size()), argv);
    }
    RootedAtoms all;
    all.reserve(args.size() + 1);
    all.push_back(first);
    all.insert(all.end(), args.begin(), args.end());
    return fn(int32_t(args.size()), all.data());
  }
  // The class or method is looked up once the arguments are on the stack:
  // the lookup may allocate, and until then the arguments are only in the
  // vector's block.
  Atom make(uint32_t cls, const RootedAtoms& args = {}) {
    return withArgs(kNullObjectAtom, args, [&](int32_t argc, Atom* argv) {
      return core()->apiClass(top(), cls)->construct(argc, argv);
    });
  }
  Atom call(Atom object, const char* name, const RootedAtoms& args = {}) {
    return withArgs(object, args, [&](int32_t argc, Atom* argv) {
      return static_cast<ScriptObject*>(atomPointer(top()->getPublicProperty(object, name)))->call(argc, argv);
    });
  }
  Atom get(Atom object, const char* name) { return top()->getPublicProperty(object, name); }
  void set(Atom object, const char* name, Atom value) { top()->setPublicProperty(object, name, value); }
  uint32_t arrayLength(Atom a) { return static_cast<ScriptObject*>(atomPointer(a))->getLengthProperty(); }
  // The error number fn raises (0: none); an uncatchable one is -1.
  template <class F>
  int32_t raised(F&& fn) {
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    try {
      fn();
    } catch (const ScriptException& x) {
      frame.beginCatch();
      int32_t id = x.exception->flags() & Exception::kNotCatchableByScript
                       ? -1
                       : int32_t(atomGetInt(top()->getPublicProperty(x.exception->value(), "errorID")));
      core()->setCurrentException(nullptr);
      frame.endTry();
      return id;
    }
    frame.endTry();
    return 0;
  }
  // Runs fn as the movie's own code (what calls checking the caller need).
  template <class F>
  void asMovieCode(F&& fn) {
    void* code = core()->movieCodeContext(movie_);
    CallFrameScope running(core(), reinterpret_cast<uintptr_t>(code) | CallFrameLink::kHostContextBit);
    fn();
  }

  LoadedMovie* movie_ = nullptr;
};

// Records the telemetry spans opened and closed while it lives ("+name",
// "-name"), with the core's telemetry on between on() and off().
class TelemetrySpanRecorder {
 public:
  TelemetrySpanRecorder() {
    events().clear();
    DiagnosticsHooks& hooks = diagnosticsHooks();
    hooks.beginSpan.store([](void*, const char* name) -> void* {
      events().push_back(std::string("+") + name);
      return const_cast<char*>(name);
    });
    hooks.endSpan.store(
        [](void*, void* token) { events().push_back(std::string("-") + static_cast<const char*>(token)); });
  }
  ~TelemetrySpanRecorder() {
    diagnosticsHooks().beginSpan.store(nullptr);
    diagnosticsHooks().endSpan.store(nullptr);
  }
  TelemetrySpanRecorder(const TelemetrySpanRecorder&) = delete;
  TelemetrySpanRecorder& operator=(const TelemetrySpanRecorder&) = delete;
  static void on(ScriptCore* core) {
    static int telemetryObject;
    core->setTelemetryHook(&telemetryObject);
  }
  static void off(ScriptCore* core) { core->setTelemetryHook(nullptr); }
  static std::vector<std::string>& events() {
    static std::vector<std::string> recorded;
    return recorded;
  }
};

}  // namespace tq::testing
