// The native classes of TextEngine.decl.
#pragma once

#include "text_engine_natives.h"
