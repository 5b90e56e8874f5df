// Small player operations the clip natives, the stop path and the remote
// debugger share: duplicating and removing clips, the debugger's frame
// command and the console messages of refused accesses; the movie's jitter
// settings.
#include <cstdint>
#include <string>

#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/core/player/script2_clip_tree.h"
#include "player/movie/timeline/timeline_thread.h"

namespace tq {

namespace {
// Depths past this one are reserved.
constexpr int64_t kMaxClipDepth = 0x7EFFFFFC;
}  // namespace

const CorePlayer::JitterSettings& CorePlayer::jitterSettings() {
  if (jitterRead_) return jitter_;
  const char* url = rootUrl_.empty() ? nullptr : rootUrl_.c_str();
  jitter_.timerUs = globals_->timerJitterFor(url);
  jitter_.eventUs = globals_->eventJitterFor(url);
  jitterRead_ = url != nullptr;
  return jitter_;
}

TimelineThread* CorePlayer::duplicateClip(TimelineThread* clip, const std::string& name, int64_t depth,
                                          GCTraceableObject* initObject) {
  if (!clip || !clipTree_ || depth < 0 || depth > kMaxClipDepth) return nullptr;
  // A movie's own root is no placed clip.
  if (clip->movie() == clip) return nullptr;
  return reinterpret_cast<TimelineThread*>(
      clipTree_->duplicateClip(script2TimelineOf(clip), name, int32_t(depth), initObject));
}

void CorePlayer::removeClip(TimelineThread* clip) {
  if (!clip || !clipTree_) return;
  const int32_t level = clipTree_->levelOfClip(script2TimelineOf(clip));
  if (level >= 0) {
    closeLevel(level);
    return;
  }
  clipTree_->removeClip(script2TimelineOf(clip));
}

void CorePlayer::debuggerGotoFrame(int32_t frame) {
  LoadedMovie* root = rootTimeline();
  if (!root) return;
  root->gotoFrameAndStop(frame);
  if (!broadcastTimeFrozen_) invalidateLookupCaches(false);
  updateScreen();
}

void CorePlayer::traceSecurityViolation(const char* requestingUrl, const char* targetUrl, int32_t detail) {
  SecurityContextTable* table = securityContexts_;
  SecurityAccessHost* host = table ? table->access.host : nullptr;
  if (!host || !table->access.reporting || !host->debuggerConnected()) return;
  reportViolation(table, kReportNotPermitted, requestingUrl, targetUrl);
  if (detail) host->trace(detail, nullptr, nullptr);
}

}  // namespace tq
