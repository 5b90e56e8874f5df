// Native halves of the small utility classes.
//
// Timer: a running Timer holds its player timer record and its tick
// function; the record (a PlayerTimer in the player's timer table) holds
// the Timer, so a running Timer that nothing else holds keeps firing. A
// stopped Timer's record leaves the table and the Timer can be collected.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/library/events/Events.native.h"
#include "api/library/files/file_services.h"
#include "api/library/utils/zip_services.h"
#include "platform/threads/safe_thread.h"
#include "standin/host/host_clock.h"
#include "gc/collector/gc_object.h"
#include "netbase/security/context_table.h"
#include "player/core/player/timer_manager.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace api::natives {

class TimerObject : public EventDispatcherObject {
 public:
  TimerObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  bool get_running() { return record_.get() != nullptr; }
  // Cancels the record (the player drops it); the tick count stays.
  void stop();
  // Schedules `tick` every `delay` ms; a running timer is not restarted.
  // SecurityError 2000 outside script code.
  void start(double delay, tq::ScriptObject* tick);
  // "timer" to the listeners, when there are any (no event is made
  // otherwise).
  void timerDispatch();
  tq::ScriptObject* tickFunction() const { return static_cast<tq::ScriptObject*>(tick_.get()); }
  // The player took the record away (its movie stopped, a clear of all
  // timers or by id): the table frees it, so the Timer no longer names it.
  void recordRemoved(tq::PlayerTimer* record) {
    if (record_.get() == record) record_ = nullptr;
  }

 private:
  tq::GCMember<tq::PlayerTimer> record_;
  tq::GCMember<void> tick_;
};

class TimerClass : public tq::ClassClosure {
 public:
  TimerClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives

// Responder's native object: besides its two functions (script slots) it
// keeps the security context of the code that created it, taken when the
// object is made (null outside movie code), so a remote call's answer runs
// its callbacks with the creator's rights, not those of whoever delivers
// it.
namespace api {

class ResponderObject final : public tq::ScriptObject {
 public:
  ResponderObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {
    auto* core = static_cast<tq::PlayerScriptCore*>(this->core());
    creatorContext_ = core->securityContextOfCode(core->currentCodeContext());
  }
  bool gcTrace(tq::Collector* c, size_t cursor) override {
    creatorContext_.trace(c);
    return ScriptObject::gcTrace(c, cursor);
  }
  tq::SecurityContext* creatorContext() const { return creatorContext_.get(); }

 private:
  tq::GCMember<tq::SecurityContext> creatorContext_;
};

class ResponderClass final : public tq::ClassClosure {
 public:
  ResponderClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api

// ZipArchive's native half: the parsed archive the entries read their data
// from (api/library/utils/zip_services.h), and a background job ("Zip add
// files", "Zip extract files"). A job works only on plain data copied out
// of the script objects before it starts; the player's thread polls it once
// a frame (a frame client of the file services), makes the entries of an
// add job when it is done and dispatches "progress" and "complete". While
// a job runs the archive holds itself and the virtual clock, so its events
// are due even when no script holds it, and a run under that clock sees
// the end at the same frame each time.
namespace api::natives {

// A job's plain data: what the player's thread hands the job thread before
// it starts, and what it takes back once `done` is set.
struct ZipJob {
  bool add = false;
  tq::ScriptZipServices* services = nullptr;
  // An add job: the files whose bytes it reads, by entry ("" for none).
  std::vector<std::string> paths;
  std::vector<std::vector<uint8_t>> read;
  // An extract job: the entries, from the archive or with their bytes.
  struct Item {
    std::shared_ptr<const tq::ScriptZipArchive> archive;
    size_t index = 0;
    tq::ScriptZipEntry as;
    std::vector<uint8_t> data;
  };
  std::vector<Item> items;
  std::unique_ptr<tq::ScriptZipFolder> folder;
  uint32_t total = 0;
  std::atomic<uint32_t> processed{0};
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> lostWrite{false};
  tq::standin::host::BusyToken busy;
  // Runs the job's work on its thread (or at once when there is none).
  void run();
};

class ZipArchiveObject final : public EventDispatcherObject, public tq::ScriptFrameClient {
 public:
  ZipArchiveObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~ZipArchiveObject() override;

  const std::shared_ptr<const tq::ScriptZipArchive>& archive() const { return archive_; }
  void setArchive(std::shared_ptr<const tq::ScriptZipArchive> archive) { archive_ = std::move(archive); }
  bool busy() const { return job_ != nullptr; }
  // Starts the job on its thread and polls it; false (nothing changed)
  // when the thread does not start.
  // `data` (an add job's): the entries' data ByteArrays, filled in order
  // from what the job read once it is done.
  bool startJob(std::shared_ptr<ZipJob> job, tq::ScriptObject* data);
  bool gcTrace(tq::Collector* c, size_t cursor) override;

 private:
  void framePoll() override;
  void finishJob();
  tq::GCMember<void> jobData_;
  std::shared_ptr<const tq::ScriptZipArchive> archive_;
  std::shared_ptr<ZipJob> job_;
  std::unique_ptr<tq::TSafeThread> thread_;
  tq::ScriptFileServices* polledBy_ = nullptr;
  void frameServicesGone() override { polledBy_ = nullptr; }
  uint32_t reported_ = 0;
  struct SelfHold {
    SelfHold(tq::Collector* c, ZipArchiveObject* o) : self(c, o) {}
    tq::GCRootRC<ZipArchiveObject> self;
  };
  std::unique_ptr<SelfHold> selfHold_;
};

// At most one job runs per class object.
class ZipArchiveClass final : public tq::ClassClosure {
 public:
  ZipArchiveClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool jobRunning = false;
};

}  // namespace api::natives
