// The VM's own types of the vector classes (vm/builtins/vector).
#pragma once

#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_natives.h"
