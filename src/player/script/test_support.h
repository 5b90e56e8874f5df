// What the check-layer and package-native tests share: a headless player
// on a virtual clock with the player's script core, a root movie whose code
// context stands for running script code, and the caught error's class,
// number and message.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/script/headless_player_test.h"
#include "player/script/player_script_core.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/exec/toplevel/builtin_toplevel.h"

namespace tq::testing {

class NativeTestSecurityConfiguration : public SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return "app:/"; }
  bool readLocalSandboxSwitch() override { return true; }
  bool isTrustedLocation(const char*) override { return false; }
  int32_t localSecurityLevel() const override { return 0; }
};

// What a raised error was: its class name, number and message (the
// debugger is attached, so messages carry their texts).
struct RaisedError {
  bool raised = false;
  std::string name;
  int32_t id = 0;
  std::string message;
};

class NativeTest : public HeadlessPlayerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    core()->setDebuggerAttachedForTest(true);
    core()->setTraceSink([this](std::string_view line) { trace_.emplace_back(line); });
    top_ = std::make_unique<GCRoot<Toplevel>>(player_->collector(), createBuiltinToplevel(core(), nullptr));
    moviewriter::MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).showFrame().end();
    movieBytes_ = w.file(moviewriter::BodyForm::kPlain);
    ASSERT_EQ(player_->loadRootMovie(movieBytes_.data(), movieBytes_.size()), 0);
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
  }
  void TearDown() override {
    top_.reset();
    table_.reset();
    stopPlayer();
    endGlobals();
  }
  Toplevel* top() { return top_->get(); }
  String* str(const char* s) { return core()->newStringUTF8(s); }
  SecurityContext* contextFor(const char* url) {
    return table_->getContextForUrl(ParsedUrl(url, nullptr, false), 14, false, 1);
  }
  // The root movie's code runs under `context` while the scope lives.
  struct Running {
    Running(NativeTest* t, SecurityContext* context) {
      LoadedMovie* m = t->player_->rootTimeline();
      t->core()->setMovieSecurityContext(m, context);
      code = t->core()->movieCodeContext(m);
      scope = std::make_unique<CallFrameScope>(t->core(),
                                               reinterpret_cast<uintptr_t>(code) | CallFrameLink::kHostContextBit);
    }
    void* code = nullptr;
    std::unique_ptr<CallFrameScope> scope;
  };
  // Runs fn and tells what it raised.
  template <class F>
  RaisedError raised(F&& fn) {
    RaisedError r;
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAll);
    try {
      fn();
      frame.endTry();
    } catch (const ScriptException& x) {
      frame.beginCatch();
      r.raised = true;
      Atom v = x.exception->value();
      r.name = utf8Text(core()->atomToString(top()->getPublicProperty(v, "name")));
      Atom id = top()->getPublicProperty(v, "errorID");
      r.id = atomIsInteger(id) ? int32_t(atomGetInt(id)) : -1;
      r.message = utf8Text(core()->atomToString(top()->getPublicProperty(v, "message")));
      core()->setCurrentException(nullptr);
      frame.endTry();
    }
    return r;
  }

  std::unique_ptr<GCRoot<Toplevel>> top_;
  std::vector<uint8_t> movieBytes_;
  NativeTestSecurityConfiguration config_;
  std::unique_ptr<SecurityContextTable> table_;
  std::vector<std::string> trace_;
};

}  // namespace tq::testing
