// Math's native class object (vm/builtins/core).
#pragma once

#include "vm/builtins/core/core_classes.h"
