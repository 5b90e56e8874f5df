// The frame's delivery of the queued action records to the executor, the
// construct event, and the dropping of a timeline's records.
#include <string>

#include "netbase/security/context_table.h"
#include "netbase/security/sandbox.h"
#include "player/core/player/clip_construction.h"
#include "player/core/player/core_player.h"
#include "player/core/player/movie_context_scope.h"
#include "player/core/player/script2_calls.h"
#include "player/movie/timeline/action_list.h"
#include "player/movie/timeline/display_list_ops.h"
#include "player/movie/timeline/loaded_movie.h"
#include "script2/objects/object.h"

namespace tq {

const void* CorePlayer::scriptScopeOf(TimelineThread& timeline) {
  LoadedMovie* movie = timeline.movie();
  // Script-3 timelines queue no script-2 actions.
  if (!movie || movie->script3() || timeline.destroyed()) return nullptr;
  // Script-2 clips have no script object of their own in this player: the
  // actions run under the level's context (the root's, the one level that
  // exists), or, before the runtime gave contexts, the movie stands for it.
  if (SecurityContext* context = rootSecurityContext()) return context;
  return movie;
}

int CorePlayer::rootMovieVersionOf(script2::Script2Timeline* t) {
  auto* timeline = reinterpret_cast<TimelineThread*>(t);
  LoadedMovie* movie = timeline && !timeline->destroyed() ? timeline->movie() : nullptr;
  return movie ? movie->movieVersion() : -1;
}

uint32_t CorePlayer::scriptEventMask(TimelineThread& timeline) {
  auto* o = static_cast<script2::Script2Object*>(timeline.script2Peer());
  if (!o || o->tornDown() || !hasScript2()) return 0;
  // A timeline is a sprite or a movie's root: every handler bit counts.
  return o->collectHandlerMask(6);
}

bool CorePlayer::keyFocusAllows(TimelineThread& timeline) {
  // Only a timeline drawn on the stage has a focus to test.
  if (!screen_ || !timeline.displayObject()) return true;
  return keyFocus_ != nullptr && keyFocus_ == timeline.displayObject();
}

bool CorePlayer::rawInputReaches(TimelineThread& timeline) {
  const void* scope = scriptScopeOf(timeline);
  if (!scope) return false;
  SecurityContext* root = rootSecurityContext();
  // The scope is the root's context when there is one (see scriptScopeOf).
  return root && scope == root && root->sandboxType() == kSandboxApplication;
}

std::string CorePlayer::targetPathOf(TimelineThread& timeline) {
  std::string path = "_level0";
  // A level's movie is the level; a movie loaded into a clip's place or
  // another level has its own path.
  if (timeline.movie() == &timeline && !timeline.destroyed() && !timeline.displayObject()) return path;
  std::string clip;
  if (timeline.destroyed()) {
    clip = timeline.lastTargetPath();
  } else if (DisplayListOps* list = displayList(); list && timeline.displayObject()) {
    const std::string whole = list->targetPath(timeline.displayObject(), '.');
    if (!whole.empty()) return whole;
    clip = list->targetPathOf(timeline.displayObject());
  }
  return clip.empty() ? path : path + "." + clip;
}

namespace {

// The executor's view of a record (no collected pointer leaves here).
ActionRun runOf(CorePlayer& player, ActionSource list, QueuedAction& r) {
  ActionRun run;
  run.list = list;
  if (TimelineThread* owner = r.owner.get()) run.target = player.targetPathOf(*owner);
  run.event = r.event;
  run.offset = r.offset;
  run.length = r.length;
  run.scope = reinterpret_cast<uintptr_t>(r.scope);
  return run;
}

// A queued record's code: its bytes, in its owner's movie (a handler call
// has no bytes).
Script2CodeRecord codeOf(QueuedAction& r) {
  TimelineThread* owner = r.owner.get();
  return Script2CodeRecord{r.data, owner ? owner->movie() : nullptr, false};
}

}  // namespace

void CorePlayer::handOverRun(ActionRun& run) {
  LoadedMovie* code = codeMovie();
  LoadedMovie* action = actionMovie();
  run.codeVersion = movieVersion();
  run.codeMovie = reinterpret_cast<uintptr_t>(code);
  run.actionMovie = reinterpret_cast<uintptr_t>(action);
  if (action && action != code) run.bytesIn = action->requestedUrl().empty() ? "-" : action->requestedUrl();
  actionExecutor().run(run);
}

uint32_t CorePlayer::runActionLists() {
  // A delivery inside a delivery (a broadcast run at once) leaves the
  // records to the outer pass, which takes them in order.
  if (deliveringActions_) return 0;
  deliveringActions_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{deliveringActions_};
  static constexpr ActionListKind kOrder[] = {ActionListKind::kInit, ActionListKind::kConstruct,
                                              ActionListKind::kActions};
  uint32_t delivered = 0;
  for (;;) {
    if (isAborting() || closing_ || closed_) break;
    QueuedAction* r = nullptr;
    ActionListKind kind = ActionListKind::kActions;
    for (ActionListKind k : kOrder) {
      ActionList* list = actionList(k);
      if (list && !list->empty()) {
        r = list->popFront();
        kind = k;
        break;
      }
    }
    if (!r) break;
    // A neutralised record (its timeline went) is delivered as nothing.
    if (r->neutralised) continue;
    // The record's code runs in its movie's context, the initialisation
    // object's copy included.
    const Script2CodeRecord code = codeOf(*r);
    MovieContextScope context;
    context.enterForCode(this, code.movie, code);
    // A clip's construction copies in its initialisation object first,
    // then gives the clip its registered class and runs its constructor.
    if (kind == ActionListKind::kConstruct && r->event == -1) {
      if (TimelineThread* owner = r->owner.get(); owner && owner->initObject()) applyInitObject(*owner);
      if (TimelineThread* owner = r->owner.get(); owner && !owner->destroyed()) constructClipObject(*this, *owner);
      // A constructor that removed its clip leaves the record nothing to do.
      if (TimelineThread* owner = r->owner.get(); owner && owner->destroyed()) continue;
    }
    ActionRun run = runOf(*this, ActionSource(int(kind)), *r);
    handOverRun(run);
    ++delivered;
  }
  return delivered;
}

bool CorePlayer::deliverConstructEvent(TimelineThread& timeline) {
  // A list of its own, rooted while it is filled and emptied.
  GCRoot<ActionList> list(collector_, new (collector_) ActionList());
  if (!timeline.deliverClipEvent(kClipConstruct, 0, false, false, list.get())) return false;
  // The records run at once, before the player's lists, as construction,
  // in a context of their own: a frame acting for the timeline that holds
  // the list (so a dying timeline's records are dropped from it too).
  struct FrameScope {
    CorePlayer* player;
    ~FrameScope() { player->popFrame(); }
  };
  auto* frame = new (collector_) ActivationFrame(this, 0);
  frame->setTargets(&timeline, nullptr);
  frame->setOwnQueue(list.get(), false);
  pushFrame(frame);
  FrameScope scope{this};
  invalidateLookupCaches(false);
  while (QueuedAction* r = list->popFront()) {
    if (r->neutralised || isAborting()) continue;
    const Script2CodeRecord code = codeOf(*r);
    MovieContextScope context;
    context.enterForCode(this, code.movie, code);
    ActionRun run = runOf(*this, ActionSource::kConstruct, *r);
    handOverRun(run);
  }
  return true;
}

void CorePlayer::dropTimelineActions(TimelineThread& timeline) {
  auto none = [](const QueuedAction&) { return false; };
  for (int k = 0; k < 4; ++k)
    if (ActionList* list = actionList(ActionListKind(k))) list->dropTarget(&timeline, false, none);
  // Frames running for the timeline stop acting for it, and their own
  // queues lose its records.
  for (ActivationFrame* f = frameChain(); f; f = f->previous()) {
    if (f->firstTarget() == &timeline || f->secondTarget() == &timeline) f->forgetTimeline(&timeline);
    if (auto* q = static_cast<ActionList*>(f->ownQueue())) q->dropTarget(&timeline, false, none);
  }
}

void CorePlayer::forgetTimeline(TimelineThread& timeline) {
  dropTimelineActions(timeline);
  timelines_.remove(&timeline);
}

}  // namespace tq
