// KeyboardEvent's native half is the input events' (PointerEvents.native.h);
// Keyboard's queries are static natives of the UI classes (UI.native.h).
#pragma once

#include "PointerEvents.native.h"
#include "api/library/ui/UI.native.h"
