// The one hand-over point of script-2 work. A queued action record or a
// script-defined function body is "run" by handing it to the player's
// ActionExecutor. This runtime never interprets script-2 bytecode, so the
// only implementation is RecordingActionExecutor: it appends what would
// have run to a bounded ring and executes nothing. It stays so: there is no
// interpreter and no action code table to put behind this interface.
//
// Records hold no collected pointer: the owner is named by its target path
// and the security context by an opaque identity that is never
// dereferenced (only compared, for logs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tq {

// Where a run comes from: one of the player's four action lists (same
// values as ActionListKind) or a script-defined function body.
enum class ActionSource : int {
  kInit = 0,
  kConstruct = 1,
  kActions = 2,
  kDeferred = 3,
  kFunctionBody = 4,
};

// "init", "construct", "actions", "deferred", "function".
const char* actionSourceName(ActionSource source);

struct ActionRun {
  ActionSource list = ActionSource::kActions;
  std::string target;   // the owner timeline's target path, "" without one
  int32_t event = -1;   // the handler's event index, -1 an action block
  int32_t offset = 0;   // of the action bytes in the movie image
  int32_t length = 0;   // of the bytes from there (the record's length)
  uintptr_t scope = 0;  // identity of the security context (0 none)
  // The movie context the run was handed over in (movie_context_scope.h):
  // the version the script-2 rules followed, and identities of the code
  // movie and of the movie whose image holds the bytes (0 none). `bytesIn`
  // is the URL of the latter when it is a movie other than the code movie
  // (initialisation actions imported from a source), else empty.
  int32_t codeVersion = -1;
  uintptr_t codeMovie = 0;
  uintptr_t actionMovie = 0;
  std::string bytesIn;
};

class ActionExecutor {
 public:
  virtual ~ActionExecutor() = default;
  // Hands one record or body over. Called on the player's thread only.
  virtual void run(const ActionRun& run) = 0;
};

// Keeps the last `capacity` runs; when full the oldest is overwritten and
// counted as dropped. The ring grows as runs arrive (every player has one,
// and most never fill it).
class RecordingActionExecutor final : public ActionExecutor {
 public:
  static constexpr size_t kDefaultCapacity = 65536;
  explicit RecordingActionExecutor(size_t capacity = kDefaultCapacity);

  void run(const ActionRun& run) override;

  size_t capacity() const { return capacity_; }
  size_t size() const { return count_; }
  // Every run handed over since creation (kept or dropped).
  uint64_t total() const { return total_; }
  uint64_t dropped() const { return dropped_; }
  // The kept runs, oldest first; `take` also empties the ring (the counts
  // stay).
  std::vector<ActionRun> records() const;
  std::vector<ActionRun> take();
  void clear();

 private:
  std::vector<ActionRun> ring_;
  size_t capacity_;
  size_t first_ = 0;
  size_t count_ = 0;
  uint64_t total_ = 0;
  uint64_t dropped_ = 0;
};

// One log line (no newline): "<list> <target> event <n> offset <o> length
// <l> scope <s>", the scope given as a number the caller chose (an ordinal,
// so logs compare across runs), then " bytes <url>" when the bytes lie in
// another movie than the code's.
std::string formatActionRun(const ActionRun& run, uint32_t scopeNumber);

}  // namespace tq
