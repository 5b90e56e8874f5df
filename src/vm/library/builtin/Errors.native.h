// The error classes' native class objects and instances (vm/builtins/core).
#pragma once

#include "vm/builtins/core/error_classes.h"
