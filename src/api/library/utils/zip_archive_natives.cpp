// ZipArchive's background jobs: the thread's work on plain data, the
// per-frame poll on the player's thread, and the end of a job.
#include <utility>

#include "Utils.native.h"
#include "api/library/files/file_natives_support.h"
#include "api/library/net/Net.native.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kZipArchiveClass = 830;
constexpr int32_t kFileIoError = 2038;

void jobThreadBody(void* user) {
  auto* holder = static_cast<std::shared_ptr<ZipJob>*>(user);
  std::shared_ptr<ZipJob> job = std::move(*holder);
  delete holder;
  job->run();
}

}  // namespace

void ZipJob::run() {
  for (uint32_t i = 0; i < total && !stop.load(std::memory_order_relaxed); ++i) {
    if (add) {
      if (!paths[i].empty()) services->readFile(paths[i], &read[i]);
    } else {
      const Item& item = items[i];
      ScriptZipExtracted r = item.archive ? folder->extract(*item.archive, item.index, item.as)
                                          : folder->extractData(item.as, item.data.data(), item.data.size());
      if (r == ScriptZipExtracted::kWriteFailed) lostWrite.store(true, std::memory_order_relaxed);
    }
    processed.store(i + 1, std::memory_order_release);
  }
  folder.reset();
  done.store(true, std::memory_order_release);
  busy.release();
}

ZipArchiveObject::~ZipArchiveObject() {
  // A job still running (the collector's last sweep) stops at its next
  // entry; the thread's own reference keeps its data alive until then.
  if (job_) job_->stop.store(true);
}

bool ZipArchiveObject::gcTrace(Collector* c, size_t cursor) {
  jobData_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

bool ZipArchiveObject::startJob(std::shared_ptr<ZipJob> job, ScriptObject* data) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  ScriptFileServices* poller = core->fileServices();
  if (!poller) return false;
  if (job->total > 0) {
    job->busy = tq::standin::host::BusyToken(tq::standin::host::hostClock());
    auto thread = std::make_unique<TSafeThread>(0, "ZipArchive");
    auto* holder = new std::shared_ptr<ZipJob>(job);
    if (!thread->start(&jobThreadBody, holder, kThreadPriorityNormal, job->add ? "Zip add files" : "Zip extract files",
                       nullptr)) {
      delete holder;
      return false;
    }
    thread_ = std::move(thread);
  } else {
    // Nothing to do: "complete" at the next frame.
    job->done.store(true);
  }
  job_ = std::move(job);
  jobData_ = data;
  reported_ = 0;
  polledBy_ = poller;
  poller->addFrameClient(this);
  if (!selfHold_) selfHold_ = std::make_unique<SelfHold>(core->collector(), this);
  static_cast<ZipArchiveClass*>(core->apiClass(toplevel(), kZipArchiveClass))->jobRunning = true;
  return true;
}

void ZipArchiveObject::framePoll() {
  if (!job_) return;
  const bool done = job_->done.load(std::memory_order_acquire);
  const uint32_t processed = job_->processed.load(std::memory_order_acquire);
  if (processed != reported_) {
    reported_ = processed;
    if (processed < job_->total && dispatcher()->hasEventListener(internEventType("progress"))) {
      Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("progress")->toAtom(), kFalseAtom, kFalseAtom,
                      atomFromDouble(core()->collector(), double(processed)),
                      atomFromDouble(core()->collector(), double(job_->total))};
      dispatchFromPlayer(files::kProgressEventClass, 5, argv);
    }
  }
  if (done) finishJob();
}

void ZipArchiveObject::finishJob() {
  std::shared_ptr<ZipJob> job = std::move(job_);
  // The thread has set `done` as its last use of the job; it may still be
  // returning, which the thread object waits for.
  thread_.reset();
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  if (job->add) {
    // A byte array refused its bytes (memory): reported as uncaught, the
    // other entries still take theirs.
    auto* data = static_cast<ScriptObject*>(jobData_.get());
    for (uint32_t i = 0; data && i < job->total; ++i) {
      if (job->read[i].empty()) continue;
      TryFrame frame;
      frame.beginTry(core);
      try {
        ByteArrayObject* bytes = ByteArrayObject::asByteArray(data->getUintProperty(i));
        if (bytes) {
          ByteArray& b = bytes->bytes();
          b.setLength(0);
          b.write(job->read[i].data(), uint32_t(job->read[i].size()));
          b.setPosition(0);
        }
        frame.endTry();
      } catch (const ScriptException& x) {
        core->reportCaughtError(frame, x);
      }
      std::vector<uint8_t>().swap(job->read[i]);
    }
  }
  jobData_ = nullptr;
  if (polledBy_) polledBy_->removeFrameClient(this);
  polledBy_ = nullptr;
  static_cast<ZipArchiveClass*>(core->apiClass(toplevel(), kZipArchiveClass))->jobRunning = false;
  // The root goes once this call is done with the object.
  std::unique_ptr<SelfHold> gone = std::move(selfHold_);
  if (job->lostWrite.load()) {
    if (!dispatcher()->hasEventListener(internEventType("ioError"))) return;
    std::string text = scriptLoadErrorText(kFileIoError, nullptr, nullptr);
    Atom argv[6] = {kNullObjectAtom, core->internStringUTF8("ioError")->toAtom(), kFalseAtom, kFalseAtom,
                    files::utf8Text(core, text)->toAtom(), atomFromDouble(core->collector(), double(kFileIoError))};
    dispatchFromPlayer(files::kIOErrorEventClass, 5, argv);
    return;
  }
  if (!dispatcher()->hasEventListener(internEventType("complete"))) return;
  Atom argv[4] = {kNullObjectAtom, core->internStringUTF8("complete")->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(files::kEventClass, 3, argv);
}

}  // namespace api::natives
