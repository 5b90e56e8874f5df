// What the generated native thunk files include: the authoring API (frame,
// argument checks, buffer encoding) and the native receivers.
#pragma once

#include "vm/exec/pc/generated.h"
#include "vm/exec/pc/natives.h"
