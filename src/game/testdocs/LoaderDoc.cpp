// The generator loader's test document: every routing row, and a load
// without a generator over an installed pair.
#include "bodies/LoaderDoc.bodies.h"

#include "game/AppSettings.h"
#include "game/GameManagerLoader.h"
#include "game/Main.h"
#include "game/views/GameView.h"
#include "gamedocs/tq/gamedocs/LoaderDoc.h"
#include "gamedocs/tq/gamedocs/StandInGenerator.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"

namespace gamedocs::impl {

using game::AppSettings;
using tq_gamedocs::LoaderDoc;
using tq_gamedocs::StandInGenerator;
using tq_gamedocs::StandInMain;

// A generator whose steps do nothing. The document below needs it only as a non-null object to put
// in the view's task manager slot.
void StandInGenerator_ctor(pc::FrameOf<StandInGenerator>& f, NN<StandInGenerator> self) {
  f.superConstruct<builtin::Object>(self);
}
void StandInGenerator_step2Start(pc::FrameOf<StandInGenerator>& f, NN<StandInGenerator> self, int32_t taskMode,
                                 int32_t taskType) {}
void StandInGenerator_step3GenerateTask(pc::FrameOf<StandInGenerator>& f, NN<StandInGenerator> self) {}
bool StandInGenerator_step4ProcessAnswer(pc::FrameOf<StandInGenerator>& f, NN<StandInGenerator> self,
                                         builtin::Array result) {
  // No answer counts as accepted, whatever the result array holds.
  return false;
}
void StandInGenerator_resetDontRepeatArray(pc::FrameOf<StandInGenerator>& f, NN<StandInGenerator> self) {}

namespace {

// Each row of the routing table as a game type and a mode that selects it;
// "other" rows with a mode named by no earlier row.
constexpr int32_t kRows[][2] = {
    {1, 0},    {1, 6},    {17, 7},   {17, 17},  {18, 17},  {18, 118}, {18, 11},  {19, 23},  {19, 18},
    {20, 28},  {20, 33},  {20, 26},  {21, 120}, {21, 35},  {22, 42},  {23, 51},  {23, 52},  {23, 121},
    {23, 119}, {23, 49},  {24, 123}, {24, 59},  {24, 55},  {25, 67},  {25, 60},  {26, 69},  {27, 88},
    {27, 89},  {27, 83},  {27, 84},  {27, 85},  {27, 124}, {27, 86},  {28, 97},  {28, 90},  {29, 98},
    {30, 108}, {34, 125}, {35, 141}, {35, 132}, {36, 144}, {36, 145}, {36, 146}, {36, 147}, {36, 148},
    {36, 149}, {36, 203}, {36, 142}, {37, 159}, {37, 158}, {37, 150}, {38, 160}, {39, 169}, {39, 171},
    {39, 174}, {39, 175}, {39, 170}, {40, 180}, {40, 181}, {40, 183}, {40, 184}, {41, 186}, {41, 192},
    {41, 194}, {41, 195}, {41, 187}, {42, 196}, {42, 197}, {42, 198}, {42, 199}, {42, 200}, {43, 215},
};

}  // namespace

// One app and one view serve every load, so what a load leaves in the view is still there when the
// next begins. The rows go first, then the selections without a generator.
void LoaderDoc_ctor(pc::FrameOf<LoaderDoc>& f, NN<LoaderDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<StandInMain> app = f.construct<StandInMain>();
  NN<game::views::GameView> view = f.deref(app.mGameView());
  for (const auto& row : kRows) {
    s.activateGameType(row[0], row[1]);
    // Each row has its own catch, so a load that throws an Error traces its message in place of
    // the manager and the remaining rows still run. activateGameType stands outside it, and an
    // error there would end the document.
    f.tryCatch(
        [&] {
          f.classOf<game::GameManagerLoader>().load();
          imports::trace(f, "route"_s, row[0], row[1], f.toString(pc::Value(view.mTaskManager())));
        },
        pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "route"_s, row[0], row[1], e.message()); }));
  }
  // No generator: the pair installed before is cleared, not kept.
  for (const auto& none : {std::pair{3, 0}, std::pair{40, 178}, std::pair{40, 185}, std::pair{99, 1}}) {
    // A new manager is installed on every turn. Without it the null left by the first selection
    // would make the later ones look cleared even if load() did nothing.
    NN<StandInGenerator> old = f.construct<StandInGenerator>();
    f.set(view, "mTaskManager"_n, old);
    // Types 3 and 99 have no row in the table at all. Type 40 does, with modes 180, 181, 183 and
    // 184, so 178 and 185 show that a known type with an unlisted mode clears as well.
    s.activateGameType(none.first, none.second);
    f.classOf<game::GameManagerLoader>().load();
    // Both flags read true when the load emptied the manager and the renderer. No catch surrounds
    // this loop, so an error in load() would also keep "done" from being traced.
    imports::trace(f, "cleared"_s, none.first, none.second, view.mTaskManager().p == nullptr,
                   view.mTaskRenderer().p == nullptr);
  }
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl
