// The stage window and the application's start-up in a movie's toplevel
// (the events test movie's quiet document class at the root):
// - 100,000 script writes of NativeWindow.bounds a round, each resizing the
//   window, so each dispatches "resize" (a NativeWindowBoundsEvent with its
//   two Rectangles) to one script listener; Node peer:
//   bench/native_window_peer.js, EventEmitter.emit of an allocated event
//   object to one listener;
// - the start-up path: registering the application with a 10 KB
//   descriptor, parsing it with the runtime's XML, making the stage's
//   platform window and dispatching the first "invoke" (peer: the start of
//   `node -e 0`, measured outside).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "api/library/api_library.h"
#include "document_movie.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "headless_player_world.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/core/runtime/app_runtime.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "surface/window/native_window.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pc/record.h"

namespace eventsdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace bench_native_window {

namespace {

using namespace tq;

class WindowWorld : public HeadlessPlayerWorld {
 public:
  WindowWorld() : HeadlessPlayerWorld(&eventsdoc::gen::kRecord) {
    std::vector<uint8_t> file = tq::bench_support::documentMovie(eventsdoc::gen::kRecord, "tq.eventsdoc.Probes");
    player_->loadRootMovie(file.data(), file.size());
    movie_ = player_->rootTimeline();
    runToFrame(*movie_, 0);
    if (!root()) core()->executeQueuedActions();
  }
  ~WindowWorld() { getAppRuntime()->setStageWindow(nullptr); }
  Toplevel* top() { return core()->movieToplevel(movie_); }
  ScriptObject* root() { return core()->movieRootObject(movie_); }
  Atom str(const char* s) { return core()->internStringLatin1(s)->toAtom(); }
  Atom call(Atom object, const char* name, std::vector<Atom> args = {}) {
    Atom fn = top()->getPublicProperty(object, name);
    args.insert(args.begin(), object);
    return static_cast<ScriptObject*>(atomPointer(fn))->call(int32_t(args.size() - 1), args.data());
  }
  // The stage window's script object: start-up's platform window adopted
  // by the root movie's NativeWindow.
  ScriptObject* stageWindow() {
    api_library::makeStageWindow(1, "");
    api_library::bindStageWindow(player_);
    return dynamic_cast<ScriptObject*>(getAppRuntime()->stageWindow()->events());
  }
  template <class F>
  void asMovieCode(F&& fn) {
    void* code = core()->movieCodeContext(movie_);
    CallFrameScope running(core(), reinterpret_cast<uintptr_t>(code) | CallFrameLink::kHostContextBit);
    fn();
  }
  CorePlayer* player() { return player_; }

 private:
  LoadedMovie* movie_ = nullptr;
};

constexpr uint32_t kRectangle = 92;
constexpr int kWrites = 100000;

void BM_BoundsWritesWithAResizeListener(benchmark::State& state) {
  WindowWorld w;
  ScriptObject* window = w.stageWindow();
  if (!window) {
    state.SkipWithError("no stage window");
    return;
  }
  GCRootRC<ScriptObject> held(w.player()->collector(), window);
  w.call(window->toAtom(), "addEventListener", {w.str("resize"), w.top()->getPublicProperty(w.root()->toAtom(), "listen")});
  ClassClosure* rectangles = w.core()->apiClass(w.top(), kRectangle);
  Collector* c = w.player()->collector();
  // Inside one script-timeout guard, as a frame's script runs: each write's
  // dispatch then nests in it.
  PlayerScriptCore::TimeoutGuard running(w.core());
  for (auto _ : state)
    for (int i = 0; i < kWrites; ++i) {
      Atom args[5] = {kNullObjectAtom, atomFromDouble(c, 10), atomFromDouble(c, 20), atomFromDouble(c, 300 + (i & 1)),
                      atomFromDouble(c, 200)};
      w.top()->setPublicProperty(held.get()->toAtom(), "bounds", rectangles->construct(4, args));
    }
  state.counters["writes"] = kWrites;
}
BENCHMARK(BM_BoundsWritesWithAResizeListener)->Unit(benchmark::kMillisecond);

// A descriptor of about 10 KB: the usual elements and a long list of
// file types.
std::string tenKilobyteDescriptor() {
  std::string d =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<application xmlns=\"urn:app:51.1\">\n"
      "  <id>com.example.sums</id>\n  <versionNumber>1.2.3</versionNumber>\n  <filename>Sums</filename>\n"
      "  <initialWindow><title>Sums</title><content>sums.qpv</content><renderMode>cpu</renderMode></initialWindow>\n"
      "  <fileTypes>\n";
  for (int i = 0; d.size() < 10 * 1024 - 40; ++i)
    d += "    <fileType><name>Sums.Doc" + std::to_string(i) + "</name><extension>s" + std::to_string(i) +
         "</extension><contentType>application/x-sums</contentType></fileType>\n";
  return d + "  </fileTypes>\n</application>\n";
}

void BM_RegisterParseWindowAndFirstInvoke(benchmark::State& state) {
  WindowWorld w;
  const std::string descriptor = tenKilobyteDescriptor();
  const std::vector<std::string> arguments = {"a", "b"};
  GCRootRC<ScriptObject> xml(w.player()->collector(), w.top()->builtinClassNamed("XML"));
  for (auto _ : state) {
    getAppRuntime()->registerApplication({"com.example.sums", "", "1.2.3", descriptor, false, ""});
    Atom args[2] = {kNullObjectAtom,
                    w.core()->newStringUTF8(descriptor.data(), int32_t(descriptor.size()))->toAtom()};
    {
      // As running code parses it: a frame with the default XML namespace.
      CallFrameScope scriptFrame(w.core(), 0);
      scriptFrame.link().setDefaultXmlNamespace(w.top()->publicNamespace());
      benchmark::DoNotOptimize(static_cast<ClassClosure*>(xml.get())->construct(1, args));
    }
    api_library::makeStageWindow(1, "Sums");
    api_library::bindStageWindow(w.player());
    benchmark::DoNotOptimize(api_library::dispatchInvoke(w.player(), arguments));
  }
  state.counters["bytes"] = double(descriptor.size());
}
BENCHMARK(BM_RegisterParseWindowAndFirstInvoke)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_native_window
