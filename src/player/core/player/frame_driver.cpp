// The frame step: message servicing, idle work, the frame-due decision on
// the player clock, the timelines' advance, the screen update, quality
// adaptation and throttle changes. Player time is compared only through
// wrap-aware differences (player_time.h), so the schedule keeps running
// when the clock wraps at 2^31 ms.
#include "platform/net/tcp_connection.h"
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "player/core/globals/core_globals.h"
#include "player/core/globals/frame_start_hook.h"
#include "player/core/player/core_player.h"
#include "player/core/player/local_connection_transport.h"
#include "player/core/player/player_net_service.h"
#include "player/core/player/player_sound.h"
#include "sound/mixer/sound_mixer_output.h"
#include "player/core/player/sampler_frame.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/platform_player.h"
#include "surface/window/platform_field_editor.h"
#include "surface/window/player_window_host.h"
#include "script2/objects/runtime.h"
#include "netbase/policy/policy_file_manager.h"

namespace tq {
namespace {

constexpr uint32_t kSampleCap = 30000;
constexpr double kMinimumPeriod = 16.666666666666668;

int32_t roundToInt(double x) { return int32_t(std::nearbyint(x)); }  // ties to even
// A schedule time rounded onto the clock, which wraps at 2^31.
int32_t roundToClock(double x) { return int32_t(int64_t(std::nearbyint(x)) & 0x7fffffff); }

}  // namespace

void CorePlayer::DoPlay(bool timeCheck) {
  const uint64_t serial = serial_;
  playerEntry(this, kCallbackEntry, [&] {
    if (checkAbortAndQuit()) return;
    ++frameDepth_;
    struct DepthClose {
      CorePlayer* p;
      uint64_t serial;
      ~DepthClose() {
        if (CorePlayer::isAlive(serial)) --p->frameDepth_;
      }
    } depthClose{this, serial};
    // The sounds a frame step starts (the data it places, its frames'
    // tags, actions and scripts) are held while it runs and released at
    // its end, however it ends, to start together.
    struct SoundStarts {
      CorePlayer* p;
      uint64_t serial;
      ~SoundStarts() {
        if (CorePlayer::isAlive(serial)) p->holdSoundStarts(false);
      }
    } soundStarts{this, serial};
    holdSoundStarts(true);
    if (platform_ && !platform_->inForeground() &&
        !(apiVersion_ >= 32 && platform_->mayRunInBackground()))
      return;  // the stage window's skip query answers 1 for a hidden stage
    if (!enterFrame()) return;
    {
      PlayerTelemetrySpan doplay(telemetry_.get(), ".tlm.doplay");
      if (telemetry_) telemetry_->frameService();
    }
    // A profiler reads a frame as the time from the ".enter" marker to the
    // end of the ".exit" span, written whatever the span threshold; a step
    // run inside another span is no frame of its own. The step may end with
    // the player (and its outlet) gone: the span then closes on nothing.
    if (telemetry_ && telemetry_->active() && telemetry_->spanDepth == 0) telemetry_->marker(".enter");
    struct ExitSpan {
      CorePlayer* p;
      uint64_t serial;
      PlayerTelemetryOutlet* outlet;
      uint64_t start = 0;
      ~ExitSpan() {
        if (!outlet || !CorePlayer::isAlive(serial) || p->telemetry_.get() != outlet) return;
        outlet->span(".exit", start, true);
        if (outlet->spanDepth > 0) --outlet->spanDepth;
      }
    } exit{this, serial, telemetry_ && telemetry_->active() ? telemetry_.get() : nullptr};
    if (exit.outlet) {
      exit.start = exit.outlet->now();
      ++exit.outlet->spanDepth;
    }
    // A debugger that has not acknowledged the last frame holds the next.
    if (debugger_ && debugger_->frameService()) return;
    bool due = idleAndFrameDue(timeCheck);
    if (due) processFrame();
    if (!redrawSuppressed_) {
      PlayerTelemetrySpan render(telemetry_.get(), ".rend.screen");
      updateScreen();
    }
    if (debugger_) debugger_->frameProcessed();
    if (due) {
      adaptQuality();
      dispatchThrottleChange();
    }
  });
}

bool CorePlayer::enterFrame() {
  if (busyCount_ > 0 || paused_ || suspensionCount_ > 0) return false;
  processAsyncMessages(int32_t(framePeriod() * 0.33));
  if (closed_ || shutdownDone_) return false;
  if (AsyncMessageTargetList* list = globals_->messageTargets()) list->sweep(this);
  if (!hasContent_) return false;
  if (memoryRestored_.load()) finishMemoryRestore();
  return true;
}

bool CorePlayer::idleAndFrameDue(bool timeCheck) {
  if (checkAbortAndQuit()) return false;
  // A debugger player carries out what other threads stored for its halts.
  if (globals_->debugger() && !serveHaltRequests()) return false;
  // A pending double click expires after 501 ms.
  if (pointer_) pointer_->expireClick(currentTime());
  frameStart_ = currentTime();
  framesToAdvance_ = paused_ ? 0 : 1;
  soundLeadTimeline_ = nullptr;
  // The mixer keeps the players' time: a block's due time and a stream's
  // position are then on the clock the frames are scheduled by.
  if (sound_ && sound_->mixer()) sound_->mixer()->passTime(frameStart_);
  // Idle work of the absent services (sockets, media, windows) goes here.
  // A playing streaming sound leads: the frames are due as its blocks play
  // (held while it is behind, skipped while it runs ahead), whatever the
  // schedule says.
  if (!paused_ && sound_) {
    int32_t ahead = 0, blockSamples = 0;
    uint32_t format = 0;
    if (TimelineThread* lead = sound_->soundLead(&ahead, &blockSamples, &format)) {
      framesToAdvance_ = ahead;
      LoadedMovie* root = rootTimeline();
      if (root && root->movieVersion() >= 6) {
        // Frames that keep coming late against the schedule add what the
        // sound would otherwise lose to them.
        soundLateness_[soundLatenessAt_] = playerTimeDiff(frameStart_, roundToClock(nextFrameDue_));
        soundLatenessAt_ = (soundLatenessAt_ + 1) % 5;
        int64_t most = 0, sum = 0;
        for (int32_t v : soundLateness_) {
          most = std::max<int64_t>(most, v);
          sum += v;
        }
        sum -= most;
        if (sum >= 44 && sum < 4000) {
          const int32_t rateIndex = int32_t((format >> 2) & 3);
          const int64_t block = (int64_t(blockSamples) << (3 - rateIndex)) * 10 / 441;
          if (block != 0)
            framesToAdvance_ += int32_t((int64_t(framePeriod()) + (sum >> 2) +
                                         int64_t(std::nearbyint(framePeriod() * 0.5))) / block);
        } else if (most >= 1) {
          for (int32_t& v : soundLateness_) v = 0;
        }
      }
      soundLeadTimeline_ = lead;
      return framesToAdvance_ > 0;
    }
  }
  if (timeCheck && playerTimeDiff(frameStart_, roundToClock(nextFrameDue_)) < 0) {
    // Between frames only the timers faster than the frame rate fire.
    timers_->fireFastTimers();
    return false;
  }
  return true;
}

void CorePlayer::setLocalConnectionTransport(bool perUser, std::unique_ptr<LocalConnectionTransport> transport) {
  localConnections_[perUser ? 1 : 0] = std::move(transport);
}

void CorePlayer::processFrame() {
  // Process-wide caches of higher layers age by this player's time.
  if (globals_) runFrameStartHook(globals_, frameStart_);
  // Image memory ages by processed frames (and a recorded warning purges).
  imageHost_.frameProcessed();
  publishMemoryFigure();
  adaptFrameRate();
  lastFrameTime_ = frameStart_;
  scheduleNextFrame();
  // Network connections deliver what arrived (status events, server
  // calls, answers) before the frame's scripts run.
  if (netService_) {
    {
      PlayerTelemetrySpan network(telemetry_.get(), ".network");
      PlayerSamplerFrame tincan(*this, "[tincan]");
      netService_->serviceFrame();
    }
    if (closing_ || closed_) return;
  }
  // Local connections post and take their messages: the global channel,
  // then the per-user one.
  if (localConnections_[0]) {
    PlayerTelemetrySpan local(telemetry_.get(), ".network.localconnection.idle");
    localConnections_[0]->idle();
  }
  if (localConnections_[1]) localConnections_[1]->idle();
  if (closing_ || closed_) return;
  // Finished shader jobs deliver their results and "complete" events.
  if (shaderJobs_) {
    shaderJobs_->serviceFrame();
    if (closing_ || closed_) return;
  }
  // Controllers' values reach script once per processed frame.
  if (frameInput_) {
    frameInput_->pollFrame();
    if (closing_ || closed_) return;
  }
  int32_t n = framesToAdvance_;
  if (n < 2) {
    framesCounted_ += n;  // with none to advance, straight to the requests
  } else {
    framesSkipped_ += n - 1;
    framesCounted_ += n;
  }
  while (n > 0) {
    framesToAdvance_ = n - 1;
    runSoundCompletions();
    {
      PlayerTelemetrySpan tags(telemetry_.get(), ".qpvtags");
      ObjectArray<TimelineThread>::Iterator it(timelines_);
      while (TimelineThread* t = it.next()) {
        // A timeline whose stream is behind its frame waits for its sound.
        if (sound_ && t != soundLeadTimeline_ && sound_->streamHoldsTimeline(*t)) continue;
        t->advance(1);
      }
    }
    if (scriptBlocks_) scriptBlocks_->broadcastFrameEntered();
    if (closing_ || closed_) return;
    timers_->fireTimers();
    if (closing_ || closed_) return;
    // The deferred events go first; then the lists are emptied to the
    // executor (initialisation, construction, actions).
    actionList(ActionListKind::kActions)->prependList(*actionList(ActionListKind::kDeferred));
    runActionLists();
    if (closing_ || closed_) return;
    // The frame's script phase: constructions and frame scripts.
    if (scriptBlocks_) scriptBlocks_->runQueuedWork();
    // Clip loads that completed tell their listeners once the actions ran.
    runLoadInits();
    if (closing_ || closed_) return;
    n = framesToAdvance_;
  }
  // Bound text fields show what the frame's scripts stored.
  if (!closing_ && !closed_) refreshBoundFields();
  // Remote calls the frame made over HTTP go out with its requests.
  if (netService_ && !closing_ && !closed_) netService_->afterFrameScripts();
  // Finished script streams hear of their end here, after the frame's
  // scripts; then the requests and script loads the frame made start.
  if (!closing_ && !closed_) {
    PlayerTelemetrySpan responses(telemetry_.get(), ".network.processurls");
    processUrlResponses(false);
  }
  processUrlRequests(false);
  // Script loads asked for during the frame open here, in the order asked.
  if (!closing_ && !closed_) openQueuedLoads(false);
  if (policyFiles_ && !closing_ && !closed_) policyFiles_->service();
  // Script sockets: connect results, sends and reads, their events.
  if (!closing_ && !closed_)
    if (AsyncMessageTargetList* list = globals_->messageTargets()) serviceSocketConnections(*list, this);
  // Then the per-frame handlers (the network delegate's checks).
  if (!closing_ && !closed_) frameHandlers_.run();
  // The native text editing session catches up with what the frame did to
  // its field (the focus moved away, the field moved): here, not inside the
  // focus change or the display list's update, so that the keyboard's
  // events reach script only once those have finished.
  if (!closing_ && !closed_)
    if (PlatformFieldEditor* editor = platformFieldEditor()) editor->frameService();
  // Roll-over follows objects that moved under a still pointer.
  if (!closing_ && !closed_) retestPointer();
}

BoundFieldTable& CorePlayer::boundFields() {
  if (!boundFields_) {
    boundFields_ = std::make_unique<BoundFieldTable>(collector_);
    if (script2_) boundFields_->setLiveFlag(&script2_->textFieldsBound);
  }
  return *boundFields_;
}

void CorePlayer::scheduleNextFrame() {
  double period = std::max(framePeriod(), kMinimumPeriod);
  ideal_ = foldPlayerTime(ideal_ + framesToAdvance_ * period);
  double ahead = scheduleDiff(ideal_, frameStart_);  // ideal - frame start
  if (ahead + 2 * period < 0 || ahead - 2 * period > 0) {
    // Drifted more than two periods: resynchronise to the current phase
    // instead of catching up.
    double f = std::fmod(ahead, period);
    ideal_ = foldPlayerTime(f + (f < 0 ? period : -0.0) + frameStart_);
  }
  nextFrameDue_ = ideal_;
}

void CorePlayer::adaptFrameRate() {
  const PlayerConfiguration& config = globals_->config();
  if (!config.adaptRateEnable) {
    adaptiveRenderInterval_ = 0;
    return;
  }
  frameIntervals_.add(playerTimeDiff(frameStart_, lastFrameTime_), kSampleCap);
  if (framesToAdvance_ >= 2) {
    adaptiveRenderInterval_ = 0;
    adaptationLevel_ = 8;
    return;
  }
  if (playerTimeDiff(frameStart_, nextAdaptationTime_) <= 0) return;
  nextAdaptationTime_ = playerTimeAdd(frameStart_, 500);
  const int32_t A = frameIntervals_.sum / 8;
  const int32_t A8 = frameIntervals_.sum & ~7;
  const int32_t M = std::max(config.adaptRateMax, roundToInt(framePeriod()));
  const int32_t R = renderTimes_.sum / 8;
  const int32_t R8 = renderTimes_.sum & ~7;
  const int32_t S8 = 8 * std::max(scriptTimes_.sum / 8, 1);
  if (adaptiveRenderInterval_ == 0 && A <= config.adaptRateTrigger) return;
  int32_t h = 8, T = R8 + S8, k = 0, o = 0;
  const int32_t base = S8 + 7 * R;
  for (;;) {
    if (T / h >= config.adaptRateMinRender) {
      o = R8 + k;
      break;
    }
    if (h - 1 == 0) {
      o = R;
      T = R + S8;
      break;
    }
    int32_t c = (base + k) / 8;
    k -= R;
    if (M <= c) {
      --h;
      continue;
    }
    o = 9 * R + k;
    T = o + S8;
    break;
  }
  if (R8 > o && (A8 - T) > 2 * A) adaptiveRenderInterval_ = T / h;
  else if (adaptationLevel_ < h) adaptiveRenderInterval_ = h == 8 ? 0 : T / h;
  adaptationLevel_ = int16_t(h);
}

void CorePlayer::updateScreen() {
  renderStart_ = currentTime();
  int32_t sinceRender = playerTimeDiff(renderStart_, lastRenderTime_);
  if (sinceRender < minimumRedrawInterval_) return;
  if (sinceRender < adaptiveRenderInterval_) {
    ++framesSkipped_;
  } else {
    lastRenderTime_ = renderStart_;
    ++stage_.redraws;
    if (screen_) screen_->renderFrame();
    // The stage's 3D layer shows its frame with the stage's.
    if (PlayerWindowHost* host = windowHost()) host->presentLayer();
    renderTimes_.add(playerTimeDiff(currentTime(), renderStart_), kSampleCap);
  }
  scriptTimes_.add(playerTimeDiff(renderStart_, frameStart_), kSampleCap);
  if (globals_->fileLoggingMask() & 1) collectFrameStatistics();
}

void CorePlayer::collectFrameStatistics() {
  int32_t now = currentTime();
  if (firstRenderTime_ == 0) firstRenderTime_ = now;
  renderTimeTotal_ += playerTimeDiff(now, renderStart_);
  scriptTimeTotal_ += playerTimeDiff(renderStart_, frameStart_);
  if (playerTimeDiff(frameStart_, statisticsLogTime_) >= 10001) {
    logFrameStatistics();
    statisticsLogTime_ = frameStart_;
  }
}

void CorePlayer::logFrameStatistics() {
  int32_t span = playerTimeDiff(frameStart_, firstRenderTime_);
  if (span <= 0 || firstRenderTime_ == 0) return;  // nothing measured yet
  LoadedMovie* m = rootTimeline();
  double avg = std::floor((framesCounted_ * 1000.0 / span + 0.005) * 100) / 100;
  const SRECT r = m ? m->frameRect() : SRECT{0, 0, 0, 0};
  globals_->logMessage(kLogPlayerStats,
                       "ver=%d,mode=%s,vm=%d,w=%d,h=%d,expfps=%f,avgfps=%f,time=%d,frames=%d,"
                       "skips=%d,heap=%d,script=%d,render=%d,url=\"%s\"\r\n",
                       getRootMovieVersion(), "cpu", m && m->script3() ? 3 : 2,
                       (r.xmax - r.xmin) / 20, (r.ymax - r.ymin) / 20, m ? m->frameRate() : 0.0,
                       avg, span, framesCounted_, framesSkipped_, 0, scriptTimeTotal_,
                       renderTimeTotal_, rootUrl_.c_str());
}

void CorePlayer::adaptQuality() {
  if (!qualityAdaptation_) return;
  int32_t elapsed = playerTimeDiff(currentTime(), frameStart_);
  double period = framePeriod();
  if (elapsed > period || framesToAdvance_ >= 2) ++lateFrames_;
  else if (elapsed < roundToInt(period * 0.25)) ++earlyFrames_;
  int32_t c = countedFrames_;
  countedFrames_ = c + 1;
  if (c >= 4 && framesMeasured_ >= 11) {
    if (displayQuality_ == 2 && 3 * lateFrames_ > countedFrames_) {
      displayQuality_ = 0;
      framesMeasured_ = 0;
      ++qualityRedraws_;
    } else if (displayQuality_ != 2 && 3 * earlyFrames_ > countedFrames_) {
      displayQuality_ = 1;
      framesMeasured_ = 0;
      ++qualityRedraws_;
    }
  }
  ++framesMeasured_;
}

void CorePlayer::dispatchThrottleChange() {
  if (throttleRequest_ == 2) {
    if (throttleState_ == 1 && scriptCore_) ++throttleEvents_;  // "resume"
    throttleState_ = 2;
  } else if (throttleRequest_ == 1 && throttleState_ != 1) {
    if (scriptCore_) ++throttleEvents_;  // "throttle"
    throttleState_ = 1;
  }
}

void CorePlayer::startPlaying() {
  if (playing_ || !platform_ || !platform_->restartFrameTimer()) return;
  playing_ = true;
  if (platformTimers_ == 0) platformTimers_ = 1;
  frameStart_ = currentTime();
  ideal_ = nextFrameDue_ = frameStart_;
  lastRenderTime_ = currentTime();
  lastFrameTime_ = roundToClock(ideal_);
  nextAdaptationTime_ = playerTimeAdd(lastFrameTime_, 500);
  adaptationLevel_ = 8;
  adaptiveRenderInterval_ = 0;
  framesToAdvance_ = 1;
  scheduleNextFrame();
  framesToAdvance_ = 0;
}

}  // namespace tq
