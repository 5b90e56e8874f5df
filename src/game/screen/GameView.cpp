// GameView, the game screen: only what the start-up, the loader and the
// task displays need is built here: a hidden screen whose bottom child
// keeps index 0 (displays insert their widgets at index 1), the worker's
// channels (its replies are dropped), the next task of the installed
// generator and display, and the re-anchoring of edge controls it does not
// have yet. Its boards, buttons and level flow are
// pending: the game screen's work builds them and replaces these bodies.
#include "bodies/GameView.bodies.h"

#include "api/glint/system/MessageChannel.h"
#include "api/glint/system/Worker.h"
#include "game/Main.h"
#include "game/games/ITaskManager.h"
#include "game/games/ITaskRenderer.h"

namespace game::impl {

using game::views::GameView;

void GameView_ctor(pc::FrameOf<GameView>& f, NN<GameView> self, game::Main app) {
  f.superConstruct<api::glint_display::Sprite>(self);
  set_mApp(self, app);
  self.addChild(f.construct<api::glint_display::Sprite>());
  self.set_visible(false);
}

// No edge controls are built yet, so nothing moves.
void GameView_updateOffset(pc::FrameOf<GameView>& f, NN<GameView> self) {}

// Two channels, worker to main and main to worker, published to the worker
// under "workerToMain" and "mainToWorker"; the first one's messages are the
// recognized answers. Then the worker starts.
void GameView_setupWorker(pc::FrameOf<GameView>& f, NN<GameView> self) {
  NN<api::glint_system::Worker> worker = f.deref(f.deref(mApp(self)).mVCWorker());
  pc::Value current = f.get(f.getDefinition("glint.system::Worker"_n), "current"_n);
  pc::Value toMain = f.call(worker, "createMessageChannel"_n, current);
  pc::Value toWorker = f.call(current, "createMessageChannel"_n, pc::Value(worker));
  set_mWorkerToMain(self, f.coerce<api::glint_system::MessageChannel>(toMain));
  self.set_mMainToWorker(f.coerce<api::glint_system::MessageChannel>(toWorker));
  f.call(worker, "setSharedProperty"_n, "workerToMain"_s, toMain);
  f.call(worker, "setSharedProperty"_n, "mainToWorker"_s, toWorker);
  auto act = f.newActivation<GameView_setupWorker_Act>();
  act.set_owner(self);
  f.call(toMain, "addEventListener"_n, "channelMessage"_s, f.newClosure(kFn_GameView_setupWorker_replied, act));
  f.call(worker, "start"_n);
}

void GameView_setupWorker_replied(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  // The answer flow is the game screen's work: until it lands, replies are
  // taken off the channel and dropped.
  NN<GameView> self = f.deref(f.closureScope<GameView_setupWorker_Act>().owner());
  if (api::glint_system::MessageChannel channel = mWorkerToMain(self); channel.p)
    while (f.toBoolean(f.get(pc::Value(channel), "messageAvailable"_n))) f.call(channel, "receive"_n);
}

// The display hides the line, the generator makes the next task, the
// display lays it out with the asked part empty.
void GameView_setNextTask(pc::FrameOf<GameView>& f, NN<GameView> self) {
  f.deref(self.mTaskRenderer()).step2HideTask();
  f.deref(self.mTaskManager()).step3GenerateTask();
  f.deref(self.mTaskRenderer()).step4PrepareConfiguredTaskForDisplay();
}

// Replies are dropped until the game screen's answer flow lands.
void GameView_onRecognitionComplete(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::Event event) {}

}  // namespace game::impl
