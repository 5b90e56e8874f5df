// Raw clip-action data through ClipActionList: attach (any version), every
// event bit with every key code the input names, delivered to a list that
// is then emptied to a recording executor. Every queued record's bytes
// must lie inside the data; a malformed record may only abort.
//
// Input: byte 0 the movie version, byte 1 the key code, the rest the data.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie_writer.h"
#include "player/core/player/action_executor.h"
#include "player/movie/timeline/loaded_movie.h"

namespace {

class ClipHost final : public tq::TimelineHost {
 public:
  explicit ClipHost(tq::Collector* c) : c_(c) {
    for (auto& root : lists_) root = std::make_unique<tq::GCRoot<tq::ActionList>>(c_, new (c_) tq::ActionList());
  }
  tq::Collector* timelineCollector() override { return c_; }
  tq::ObjectArray<tq::TimelineThread>& timelines() override { return timelines_; }
  void abortPlayer() override { aborted = true; }
  bool isAborting() const override { return aborted; }
  void setStageBackground(uint32_t, int) override {}
  void setScriptLimits(int32_t, int32_t) override {}
  tq::ActionList* actionList(tq::ActionListKind kind) override { return lists_[int(kind)]->get(); }
  const void* scriptScopeOf(tq::TimelineThread&) override { return &scope_; }
  bool aborted = false;

 private:
  tq::Collector* c_;
  std::unique_ptr<tq::GCRoot<tq::ActionList>> lists_[4];
  int scope_ = 0;
  tq::ObjectArray<tq::TimelineThread> timelines_;
};

tq::Collector* clipCollector() {
  using namespace tq;
  static Collector* collector = [] {
    if (!processHeap()) {
      HeapConfig config;
      config.initialSize = 64;
      config.heapLimit = 16384;
      heapInit(config);
    }
    return new Collector(CollectorConfig());
  }();
  static CollectorEnterScope scope(collector);
  return collector;
}

// A one-frame movie of `version` for the clip's owner timeline.
const std::vector<uint8_t>& ownerMovie(int version) {
  static std::vector<uint8_t> files[256];
  std::vector<uint8_t>& f = files[version & 255];
  if (f.empty()) {
    tq::moviewriter::MovieWriter w(uint8_t(version & 255));
    w.frameHeader(0, 2000, 0, 2000).fileAttributes(0).showFrame().end();
    f = w.file(tq::moviewriter::BodyForm::kPlain);
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  using namespace tq;
  if (size < 2) return 0;
  const int version = input[0] % 16;
  const uint8_t key = input[1];
  // The data in a buffer of its own size, so a read past it is seen.
  std::vector<uint8_t> data(input + 2, input + size);
  Collector* c = clipCollector();
  ClipHost host(c);
  const std::vector<uint8_t>& file = ownerMovie(version);
  LoadedMovie* owner = new (c) LoadedMovie(&host);
  owner->receiveWhole(file.data(), file.size());
  RecordingActionExecutor executor(256);
  ClipActionList& clip = owner->clipActions();
  if (clip.attach(data.data(), int32_t(data.size()), 40, version, nullptr)) {
    const uint8_t* lo = data.data();
    const uint8_t* hi = lo + data.size();
    for (uint32_t bit = 1; bit <= 0x200000 && !host.aborted; bit <<= 1) {
      clip.runClipActions(*owner, bit, key, (bit & 0x100) != 0, nullptr);
      clip.isLoadOrUnloadAction(lo, -1);
      host.actionList(ActionListKind::kActions)->prependList(*host.actionList(ActionListKind::kDeferred));
      for (int k = 0; k < 3; ++k) {
        while (QueuedAction* r = host.actionList(ActionListKind(k))->popFront()) {
          fuzz::check(r->data >= lo && r->data <= hi && r->length >= 0 && r->length <= hi - r->data);
          fuzz::check(r->offset == 40 + (r->data - lo));
          ActionRun run;
          run.list = ActionSource(k);
          run.offset = r->offset;
          run.length = r->length;
          executor.run(run);
        }
      }
    }
  }
  owner->destroy();
  gcDelete(owner);
  return 0;
}
