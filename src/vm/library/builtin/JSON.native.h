// JSON's native class object (vm/builtins/json).
#pragma once

#include "vm/builtins/json/json_class.h"
