// RegExp's native class and instances (vm/builtins/regexp).
#pragma once

#include "vm/builtins/regexp/regexp_object.h"
