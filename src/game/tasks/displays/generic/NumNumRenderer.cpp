// NumNumRenderer: the number to round centred on the screen, the child's
// answer centred below it. No sign, no shift while the child writes.
#include "bodies/NumNumRenderer.bodies.h"

#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/games/generic/NumNumManager.h"
#include "game/views/GameView.h"
#include "tasks/displays/fraction_layout.h"

namespace game::impl {

using game::Operand;
using game::games_generic::NumNumManager;
using game::games_generic::NumNumRenderer;

namespace {
// Centres a number on the screen and the child's answer under it, each centred by its own width.
// Step4 fixes the number's place and the height of the answer line; the answer's x can be found
// only in step9, after step8 has drawn it and its width is known. Step10 clears the answer again,
// and the number stays where it was.
constexpr double kNumNumTop = 200, kNumNumAnswerGap = 20;
}  // namespace

void NumNumRenderer_ctor(pc::FrameOf<NumNumRenderer>& f, NN<NumNumRenderer> self, NumNumManager taskManager) {
  f.superConstruct<builtin::Object>(self);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameView(self, f.deref(mApp(self)).mGameView());
  set_mNativeTaskManager(self, taskManager);
  // Uses mApp and mGameView, so both must be set before it; step2 then hides the two widgets it
  // creates.
  NumNumRenderer_step1Initialize(f, self);
  NumNumRenderer_step2HideTask(f, self);
}

void NumNumRenderer_step1Initialize(pc::FrameOf<NumNumRenderer>& f, NN<NumNumRenderer> self) {
  NN<game::views::GameView> view = f.deref(mGameView(self));
  NN<Operand> given = f.construct<Operand>(mApp(self)), answer = f.construct<Operand>(mApp(self));
  set_mOperand1(self, given);
  set_mResult(self, answer);
  view.addChildAt(given, 1);
  view.addChildAt(answer, 1);
}

void NumNumRenderer_step2HideTask(pc::FrameOf<NumNumRenderer>& f, NN<NumNumRenderer> self) {
  f.deref(mOperand1(self)).set_visible(false);
  f.deref(mResult(self)).set_visible(false);
}

void NumNumRenderer_step3SetOperatorSign(pc::FrameOf<NumNumRenderer>& f, NN<NumNumRenderer> self, int32_t) {}

void NumNumRenderer_step4PrepareConfiguredTaskForDisplay(pc::FrameOf<NumNumRenderer>& f, NN<NumNumRenderer> self) {
  set_TASK_POSITION_TOP(self, kNumNumTop);
  NN<Operand> given = f.deref(mOperand1(self)), answer = f.deref(mResult(self));
  // Filled before its width and height are read, as both the centring and the answer's y depend on
  // them.
  given.setFloatValue(f.deref(mNativeTaskManager(self)).mNumOperand1());
  const double width = f.deref(mApp(self)).GAME_WIDTH();
  // Half of the space left over goes to each side: a width of 800 and a number 200 wide give x =
  // 300.
  given.set_x((width - given.width()) * 0.5);
  given.set_y(TASK_POSITION_TOP(self));
  // Provisional, since the answer is empty and has no final width yet.
  answer.set_x(0);
  // A number 60 high puts the answer at 200 + 60 + 20 = 280.
  answer.set_y(TASK_POSITION_TOP(self) + given.height() + kNumNumAnswerGap);
  // Drops the previous task's answer before step5 shows the widget again.
  answer.clear();
  answer.set_visible(false);
}

void NumNumRenderer_step5ShowTask(pc::FrameOf<NumNumRenderer>& f, NN<NumNumRenderer> self) {
  f.deref(mOperand1(self)).set_visible(true);
  f.deref(mResult(self)).set_visible(true);
}

void NumNumRenderer_step6OnBoardPaint(pc::FrameOf<NumNumRenderer>& f, NN<NumNumRenderer> self, double) {}

void NumNumRenderer_step7PositionShiftableObjects(pc::FrameOf<NumNumRenderer>& f, NN<NumNumRenderer> self) {}

void NumNumRenderer_step8SetAnswerValue(pc::FrameOf<NumNumRenderer>& f, NN<NumNumRenderer> self,
                                        builtin::Array result, bool showInRed, bool showInGreen) {
  game::tasks::drawReply(f, f.deref(mResult(self)), pc::Value(result), showInRed, showInGreen);
}

void NumNumRenderer_step9SetFinalPositionAndShowAnswer(pc::FrameOf<NumNumRenderer>& f, NN<NumNumRenderer> self) {
  NN<Operand> answer = f.deref(mResult(self));
  // Computed anew on each call, because the width changes with every answer drawn by step8. The y
  // from step4 is kept.
  answer.set_x((f.deref(mApp(self)).GAME_WIDTH() - answer.width()) * 0.5);
  answer.set_visible(true);
}

void NumNumRenderer_step10HideIncorrectAnswer(pc::FrameOf<NumNumRenderer>& f, NN<NumNumRenderer> self) {
  NN<Operand> answer = f.deref(mResult(self));
  answer.clear();
  answer.set_visible(false);
}

}  // namespace game::impl
