// Mutex's and Condition's native classes and instances, and the domain
// memory intrinsics (vm/builtins/concurrent).
#pragma once

#include "vm/builtins/concurrent/concurrent_objects.h"
