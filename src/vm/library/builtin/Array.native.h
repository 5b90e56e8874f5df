// The VM's own types of Array (vm/builtins/array): the class object, its
// instances and the instance natives as free functions.
#pragma once

#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_natives.h"
