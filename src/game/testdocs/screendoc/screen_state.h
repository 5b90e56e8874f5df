// The game screen's state as the scenario documents trace it on each
// change: "screen <task answered> <progress> <board reset button shown>
// <won panel shown> <lost panel shown> <screen shown>".
#pragma once

#include "game/views/GameView.h"

namespace gamedocs::impl {

pc::Value gameScreenState(pc::Frame& f, NN<game::views::GameView> view);

}  // namespace gamedocs::impl
