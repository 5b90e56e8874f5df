// The value classes' native class objects (vm/builtins/core).
#pragma once

#include "vm/builtins/core/core_classes.h"
