// GameManagerLoader: which task generator and display the game screen uses
// for the active game type and task mode. Each generator is made on its
// first use and kept for the run.
//
// A game type and mode without a generator (type 3, the modes of type 40
// that the three-numbers generator has no rules for, any unknown type)
// clears both of the game screen's fields and says so in one line: keeping
// the old pair would pose another type's tasks.
#include "bodies/GameManagerLoader.bodies.h"

#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/games/firstGrade/FirstGradeManager.h"
#include "game/games/firstGrade/FirstGradeRelationManager.h"
#include "game/games/firstGrade/FirstGradeThreeOperandsManager.h"
#include "game/games/fourthGrade/FourthGradeManager.h"
#include "game/games/fourthGrade/FourthGradeThreeOperandsManager.h"
#include "game/games/generic/FractionsToNumbersManager.h"
#include "game/games/generic/FractionsWholeNumbersManager.h"
#include "game/games/generic/NumNumManager.h"
#include "game/games/generic/NumbersToFractionsManager.h"
#include "game/games/generic/SimleMathTaskManager.h"
#include "game/games/generic/ThreeFractionsManager.h"
#include "game/games/generic/ThreeNumbersManager.h"
#include "game/games/kindergarten/KindergartenManager.h"
#include "game/games/secondGrade/SecondGradeBalanceEquationsManager.h"
#include "game/games/secondGrade/SecondGradeManager.h"
#include "game/games/secondGrade/SecondGradeThreeOperandsManager.h"
#include "game/games/thirdGrade/ThirdGradeBalanceEquationsManager.h"
#include "game/games/thirdGrade/ThirdGradeFractionsManager.h"
#include "game/games/thirdGrade/ThirdGradeManager.h"
#include "game/games/thirdGrade/ThirdGradeSimpleFractionsManager.h"
#include "game/games/thirdGrade/ThirdGradeThreeOperandsManager.h"
#include "game/views/GameView.h"

namespace game::impl {

using game::GameManagerLoader;

namespace {

// Every generator: its name here, its class and the field that keeps it.
#define TQ_GENERATORS(X)                                                               \
  X(Kindergarten, games_kindergarten::KindergartenManager, mKindergartenManager)      \
  X(FirstGrade, games_firstGrade::FirstGradeManager, mFirstGradeManager)              \
  X(FirstGradeThree, games_firstGrade::FirstGradeThreeOperandsManager, mFirstGradeThreeOperandsManager) \
  X(FirstGradeRelation, games_firstGrade::FirstGradeRelationManager, mFirstGradeRelationManager)        \
  X(SecondGrade, games_secondGrade::SecondGradeManager, mSecondGradeManager)                            \
  X(SecondGradeThree, games_secondGrade::SecondGradeThreeOperandsManager, mSecondGradeThreeOperandsManager) \
  X(SecondGradeBalance, games_secondGrade::SecondGradeBalanceEquationsManager,                          \
    mSecondGradeBalanceEquationsManager)                                                                \
  X(ThirdGradeFractions, games_thirdGrade::ThirdGradeFractionsManager, mThirdGradeFractionsManager)     \
  X(ThirdGradeSimpleFractions, games_thirdGrade::ThirdGradeSimpleFractionsManager, mThirdGradeSimpleFracManager) \
  X(ThirdGrade, games_thirdGrade::ThirdGradeManager, mThirdGradeManager)                                \
  X(ThirdGradeThree, games_thirdGrade::ThirdGradeThreeOperandsManager, mThirdGradeThreeOperandsManager) \
  X(ThirdGradeBalance, games_thirdGrade::ThirdGradeBalanceEquationsManager, mThirdGradeBalanceEquationsManager) \
  X(FourthGrade, games_fourthGrade::FourthGradeManager, mFourthGradeManager)                            \
  X(FourthGradeThree, games_fourthGrade::FourthGradeThreeOperandsManager, mFourthGradeThreeOperandsManager) \
  X(SimpleMath, games_generic::SimleMathTaskManager, mSimpleMathManager)                                \
  X(ThreeNumbers, games_generic::ThreeNumbersManager, mThreeNumbersManager)                             \
  X(ThreeFractions, games_generic::ThreeFractionsManager, mThreeFractionsManager)                       \
  X(FractionsWholeNumbers, games_generic::FractionsWholeNumbersManager, mFractionsWholeNumbersManager)   \
  X(NumbersToFractions, games_generic::NumbersToFractionsManager, mNumbersToFractionsManager)           \
  X(NumNum, games_generic::NumNumManager, mNumNumManager)                                               \
  X(FractionsToNumbers, games_generic::FractionsToNumbersManager, mFractionsToNumbersManager)

// The table above is expanded twice: here into one enumerator per row, and in the load function
// into one case per row, so a new row reaches both at once. It still needs a line in route() to be
// chosen. kNone stands outside the table and therefore has its own hand-written case.
enum class Generator {
  kNone,
#define TQ_ENUM(name, cls, field) k##name,
  TQ_GENERATORS(TQ_ENUM)
#undef TQ_ENUM
};

// Linear search over a short literal list: oneOf(33, {28, 33}) is true on the second element, and
// an empty list gives false.
bool oneOf(int32_t mode, std::initializer_list<int32_t> modes) {
  for (int32_t m : modes)
    if (m == mode) return true;
  return false;
}

// The first row of the routing table whose game type is `type` and whose
// mode condition holds.
Generator route(int32_t type, int32_t mode) {
  using G = Generator;
  // A mode number has meaning only inside its type's case: 23 picks the relation generator under
  // type 19 and nothing special under type 18. Where a case has several tests, its last return
  // takes every other mode, so route(27, 84) gives kThirdGradeFractions and route(27, 90) falls to
  // kThirdGrade.
  switch (type) {
    case 1: return G::kSimpleMath;
    case 17: return G::kKindergarten;
    // The 17 tested here is a mode and has nothing to do with game type 17 in the case above.
    case 18:
      if (mode == 17) return G::kFirstGradeThree;
      if (mode == 118) return G::kFirstGradeRelation;
      return G::kFirstGrade;
    case 19: return mode == 23 ? G::kFirstGradeRelation : G::kFirstGrade;
    case 20: return oneOf(mode, {28, 33}) ? G::kSecondGradeThree : G::kSecondGrade;
    // Mode 120 is the single mode that leads to the second grade balance generator; the modes 28
    // and 33 of type 20 have no effect here.
    case 21: return mode == 120 ? G::kSecondGradeBalance : G::kSecondGrade;
    case 22: return G::kSecondGrade;
    case 23:
      if (oneOf(mode, {51, 52})) return G::kThirdGradeThree;
      if (oneOf(mode, {121, 119})) return G::kThirdGradeBalance;
      return G::kThirdGrade;
    case 24: return oneOf(mode, {123, 59}) ? G::kThirdGradeBalance : G::kThirdGrade;
    case 25: return mode == 67 ? G::kThirdGradeThree : G::kThirdGrade;
    case 26: return G::kThirdGrade;
    case 27:
      if (mode == 88) return G::kThirdGradeThree;
      if (mode == 89) return G::kNumbersToFractions;
      if (oneOf(mode, {83, 84})) return G::kThirdGradeFractions;
      if (mode == 85) return G::kThirdGradeSimpleFractions;
      if (mode == 124) return G::kFractionsToNumbers;
      return G::kThirdGrade;
    case 28: return mode == 97 ? G::kFourthGradeThree : G::kFourthGrade;
    // Both types ignore the mode and share the generator that types 18 and 19 fall back to.
    case 29:
    case 30: return G::kFirstGrade;
    case 34: return G::kThreeNumbers;
    case 35: return mode == 141 ? G::kFractionsWholeNumbers : G::kThreeFractions;
    // A type is not bound to one grade's generators: this one draws on a third grade class and
    // three generic ones. Mode 203 goes to kNumNum along with 148 and 149, while 150 is not listed
    // and gets kThreeNumbers.
    case 36:
      if (mode == 144) return G::kThirdGradeThree;
      if (mode == 145) return G::kNumbersToFractions;
      if (oneOf(mode, {146, 147})) return G::kFractionsToNumbers;
      if (oneOf(mode, {148, 149, 203})) return G::kNumNum;
      return G::kThreeNumbers;
    case 37:
      if (mode == 159) return G::kFractionsToNumbers;
      if (mode == 158) return G::kNumbersToFractions;
      return G::kThreeNumbers;
    case 38: return G::kThreeFractions;
    case 39: return oneOf(mode, {169, 171, 174, 175}) ? G::kFractionsWholeNumbers : G::kThreeFractions;
    // Grade 6 decimals: the modes the three-numbers generator has rules for.
    case 40: return oneOf(mode, {180, 181, 183, 184}) ? G::kThreeNumbers : G::kNone;
    case 41:
      if (mode == 186) return G::kThirdGradeSimpleFractions;
      if (oneOf(mode, {192, 194})) return G::kFractionsWholeNumbers;
      if (mode == 195) return G::kFractionsToNumbers;
      return G::kThreeFractions;
    // The named modes go to the generic generator here, and every other mode goes to the fourth
    // grade one.
    case 42: return oneOf(mode, {196, 197, 198, 199}) ? G::kThreeNumbers : G::kFourthGradeThree;
    case 43: return G::kThreeNumbers;
    // Besides unknown numbers, types 2 to 16 and 31 to 33 end here, whatever the mode.
    default: return G::kNone;
  }
}

}  // namespace

// Reads type and mode from the settings at the moment of the call, so both must be set beforehand;
// a later change has no effect on the game screen until this runs again.
void GameManagerLoader_static_load(pc::Frame& f, NN<GameManagerLoader::Class> self) {
  NN<game::AppSettings::Class> settings = f.classOf<game::AppSettings>();
  const int32_t type = settings.ACTIVE_GAME_TYPE(), mode = settings.GAME_MODE();
  // Reached through the app object, so mApp and its game view must both exist, even on the path
  // that finds no generator. Main's constructor stores mApp at its start and makes the game view
  // much later.
  NN<game::views::GameView> view = f.deref(f.deref(settings.mApp()).mGameView());
  pc::Value generator;
  switch (route(type, mode)) {
    // Has to return at once: there is no generator object from which the lines after the switch
    // could read a renderer.
    case Generator::kNone:
      view.set_mTaskManager(game::games::ITaskManager{});
      view.set_mTaskRenderer(game::games::ITaskRenderer{});
      imports::trace(f, "GameManagerLoader: no task generator for game type"_s, type, "mode"_s, mode);
      return;
// One case per table row. The object is made only while its field is empty, then read back from
// the field, so types that share a row share one object: type 18 and then type 29 both use the
// same FirstGradeManager, with whatever state it still holds.
#define TQ_LOAD(name, cls, field)                          \
  case Generator::k##name:                                 \
    if (!field(self).p) set_##field(self, f.construct<game::cls>()); \
    generator = pc::Value(field(self));                    \
    break;
      TQ_GENERATORS(TQ_LOAD)
#undef TQ_LOAD
  }
  // The generators have different classes, so the value is untyped here and the field is set by
  // name.
  f.set(view, "mTaskManager"_n, generator);
  // The renderer is taken from the generator just stored, which keeps the two fields a matching
  // pair. Each class in the table must therefore offer mNativeTaskRenderer under exactly this
  // name.
  f.set(view, "mTaskRenderer"_n, f.get(generator, "mNativeTaskRenderer"_n));
}

}  // namespace game::impl
