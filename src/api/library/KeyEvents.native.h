// KeyboardEvent's native half is the input events' (PointerEvents.native.h).
#pragma once

#include "PointerEvents.native.h"
