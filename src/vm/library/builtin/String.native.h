// String natives and the global text functions (vm/builtins/string).
#pragma once

#include "vm/builtins/core/core_classes.h"
#include "vm/builtins/string/string_natives.h"
